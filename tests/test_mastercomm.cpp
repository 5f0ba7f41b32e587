// The master-server client: request bytes, reply bodies, the list taken as data, and the exchange with
// our own master server (tools/masterserver.cpp) and with hand-made masters on loopback port 80.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "core/engine.h"
#include "game/game.h"
#include "net/net.h"

namespace {

// The host callback receives just a name, so the results collect in this shared vector; it has to
// be cleared before each parse that is checked.
std::vector<std::string> taken;
void takehost(const char *name) { taken.push_back(name); }

// Each test gets loopback addresses of its own, so test processes can run side by side on port 80.
std::string loopback() {
    static int serial = 0;
    int pid = (int)getpid();
    // serial gives successive calls a new second octet from 100 to 199, and the process id fills
    // the last two. For pid 12345 these are (12345 / 250) % 250 + 1 = 50 and 12345 % 250 + 1 = 96.
    // Adding 1 keeps both between 1 and 250, away from 0 and 255.
    return "127." + std::to_string(100 + serial++ % 100) + "." + std::to_string((pid / 250) % 250 + 1) + "." +
           std::to_string(pid % 250 + 1);
}

uint32_t hostof(const std::string &dotted) {
    in_addr a;
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

// Runs the real master as a child process and reads its standard output through a pipe. start
// comes first, waitfor then reads on through the output, and stop or the destructor ends the
// child. log keeps what was read, for failure messages.
struct masterprocess {
    pid_t pid = -1;
    FILE *out = nullptr;
    std::string log;

    bool start(const std::string &address, const char *option = nullptr, const char *option2 = nullptr) {
        int fds[2];
        if (pipe(fds) < 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execl(KM_MASTER_BINARY, KM_MASTER_BINARY, address.c_str(), option, option2, (char *)nullptr);
            // Reached just when execl fails. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which would otherwise be run or written a second time.
            _exit(127);
        }
        // The parent's copy of the write end must be closed, or fgets would not see the end of the
        // output when the child dies, and start would hang.
        close(fds[1]);
        out = fdopen(fds[0], "r");
        return waitfor("master server listening on ");
    }
    // Reads the master's output until a line starting with text; false when it ends first.
    bool waitfor(const char *text) {
        char line[512];
        while (fgets(line, sizeof(line), out)) {
            log += line;
            if (!strncmp(line, text, strlen(text))) return true;
        }
        return false;
    }
    // Gives the exit code, or -1 when the child is not running or was killed by the signal. A
    // result of 0 thus shows that the master caught the signal and ended by itself. waitpid reaps
    // the child, and pid goes back to -1 so the destructor does not signal it again.
    int stop(int sig = SIGTERM) {
        if (pid < 0) return -1;
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        if (out) fclose(out);
        out = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~masterprocess() {
        if (pid >= 0) stop();
    }
};

// A master made by hand: one listening socket on port 80 and a thread that serves each connection
// with serve(fd, request).
struct fakemaster {
    int listener = -1;
    std::thread thread;
    // Atomic because the serving thread counts while the test thread reads. lastrequest has no
    // such protection and may be read once the thread is joined.
    std::atomic<int> connections{0};
    std::string lastrequest;
    std::vector<int> kept; // connections left open until the test ends

    bool open(const std::string &address) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        a.sin_addr.s_addr = hostof(address);
        // Listening starts here rather than in the thread, so a client can connect as soon as open
        // returns and waits in the backlog until serve accepts it. Port 80 usually needs extra
        // rights; without them bind fails and open gives false.
        return bind(listener, (sockaddr *)&a, sizeof(a)) == 0 && listen(listener, 4) == 0;
    }
    static std::string readrequest(int fd) {
        std::string in;
        char buf[512];
        // Requests end with a blank line made of bare LFs. Searching all the text so far finds it
        // even when its two bytes arrive in separate reads; a closed connection ends the loop too.
        while (in.find("\n\n") == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            in.append(buf, (size_t)n);
        }
        return in;
    }
    // handle returns true to have the connection closed, which ends the reply for a client that
    // reads until the close, or false to leave it open. Objects that handle captures by reference
    // must outlive the thread.
    template <class F> void serve(int count, F handle) {
        thread = std::thread([this, count, handle]() {
            for (int i = 0; i < count; i++) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) return;
                connections++;
                lastrequest = readrequest(fd);
                if (handle(fd)) close(fd);
                else kept.push_back(fd);
            }
        });
    }
    ~fakemaster() {
        // shutdown wakes a thread blocked in accept, which then returns. The kept connections and
        // the listener can be closed only after the join, since the thread uses both.
        if (listener >= 0) shutdown(listener, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        for (int fd : kept) close(fd);
        if (listener >= 0) close(listener);
    }
};

// send may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed peer into
// an error instead of SIGPIPE; the rest is then dropped, and the caller finds out from what it
// reads back.
void sendall(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += (size_t)n;
    }
}

int connectto(const std::string &address, const std::string &source = "") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    if (!source.empty()) {
        // The port is still zero here, so the system picks a free one while the address is fixed.
        // The peer then sees source as the client's address.
        a.sin_addr.s_addr = hostof(source);
        bind(fd, (sockaddr *)&a, sizeof(a));
    }
    a.sin_port = htons(80);
    a.sin_addr.s_addr = hostof(address);
    if (connect(fd, (sockaddr *)&a, sizeof(a)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string readall(int fd) {
    std::string in;
    char buf[1024];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        in.append(buf, (size_t)n);
    }
    return in;
}

// One request to a master and its whole reply.
std::string askmaster(const std::string &address, const std::string &request, const std::string &source = "") {
    int fd = connectto(address, source);
    if (fd < 0) return "(no connection)";
    sendall(fd, request);
    std::string reply = readall(fd);
    close(fd);
    return reply;
}

std::string bodyof(const std::string &reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

struct MasterTest : ::testing::Test {
    fixedstring savedhost, savedpath;
    uint32_t savedbind;
    void SetUp() override {
        if (!gameserver) startgamemodule("fps");
        copystring(savedhost, masterhost);
        copystring(savedpath, masterpath);
        savedbind = masterbindhost;
        taken.clear();
    }
    void TearDown() override {
        setmasteraddress((std::string(savedhost) + savedpath).c_str());
        masterbindhost = savedbind;
    }
    // Polls until the registration reply is complete; what it printed. A dead master ends it too.
    static std::string pollregistration() {
        testing::internal::CaptureStdout();
        // The bound keeps a silent master from hanging the test: 100000 rounds with a 1 ms sleep
        // are at least 100 seconds.
        for (int i = 0; i < 100000 && masterreplypending(); i++) {
            pollmasterreply();
            if (masterreplypending()) usleep(1000);
        }
        return testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST(MasterReply, BodyStartsAtTheBlankLine) {
    // The body keeps the line ends that close the header: with CR LF it starts at the LF of the
    // last header line, giving "\n\r\n" before the text. That is why the printed replies below
    // begin with two newlines. Without a blank line the whole text is the body.
    struct {
        const char *text, *body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\naddserver x\n", "\n\r\naddserver x\n"},
        {"HTTP/1.0 200 OK\nA: b\n\naddserver x\n", "\n\naddserver x\n"},
        {"no header at all", "no header at all"},
        {"", ""},
        // The CR LF form wins even when a bare blank line comes first.
        {"a\n\nb\n\r\nc", "\n\r\nc"},
    };
    for (auto &c : cases) EXPECT_STREQ(httpreplybody(c.text), c.body) << c.text;
}

TEST(MasterRequest, GoldenBytesAndCut) {
    char buf[MAXSTRLEN];
    int n = formatmasterrequest(buf, sizeof(buf), "/kestrelmoor/register.do?action=add", "localhost", "agent", "agent");
    const char *golden = "GET /kestrelmoor/register.do?action=add HTTP/1.0\nHost: localhost\nReferer: agent\nUser-Agent: agent\n\n";
    EXPECT_STREQ(buf, golden);
    EXPECT_EQ(n, (int)strlen(golden));

    // The request line alone overflows the buffer. The return value is the length after the cut,
    // MAXSTRLEN - 1, not the length the whole request would have had.
    std::string path = "/" + std::string(300, 'p');
    n = formatmasterrequest(buf, sizeof(buf), path.c_str(), "localhost", "agent", "agent");
    EXPECT_EQ(n, MAXSTRLEN - 1);
    EXPECT_EQ(strlen(buf), (size_t)MAXSTRLEN - 1);
    EXPECT_EQ(std::string(buf), ("GET " + path).substr(0, MAXSTRLEN - 1));
}

TEST(MasterList, OnlyAddserverLinesWithPlainHosts) {
    // 254 and 64 are each one past the limits for a host name and a label, 253 and 63. The name of
    // 253 below has dots at 63, 127 and 191, giving labels of 63, 63, 63 and 61 characters, so it
    // passes. longline has 618 characters and is refused for its length, though its host is fine.
    std::string longhost(254, 'a');
    std::string longlabel = std::string(64, 'b') + ".org";
    std::string longline = "addserver host.org" + std::string(600, ' ');
    struct {
        std::string text;
        std::vector<std::string> hosts;
        int ignored;
    } cases[] = {
        {"addserver 10.0.0.1\naddserver game.example.org\n", {"10.0.0.1", "game.example.org"}, 0},
        {"\n\r\naddserver a.b\r\n", {"a.b"}, 0},
        {"  addserver\t  a-b.c  \t\n", {"a-b.c"}, 0},
        {"addserver last.line", {"last.line"}, 0}, // no newline at the end
        {"\n\n   \n\t\r\n", {}, 0},
        {"quit\nexec x\nwritecfg x\naddserver ok\n", {"ok"}, 3},
        {"quit", {}, 1},
        {"addserver a; quit\naddserver a quit\naddserver [a]\naddserver \"a\"\n", {}, 4},
        {"addserver $x\naddserver a/b\naddserver a:1\naddserver\naddserver \naddserverx a\n", {}, 6},
        {"addserver .a\naddserver a.\naddserver a..b\naddserver -a\naddserver a-\naddserver a-.b\n", {}, 6},
        {"ADDSERVER a\n// addserver a\n", {}, 2},
        {"addserver " + longhost + "\naddserver " + std::string(253, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, ".") + "\n",
         {std::string(253, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, ".")}, 1},
        {"addserver " + longlabel + "\n", {}, 1},
        {longline + "\naddserver next\n", {"next"}, 1},
        {std::string("addserver a\0b\naddserver c\n", 26), {"c"}, 1},
        {"addserver caf\xc3\xa9.org\naddserver \x1b[2Jx\n", {}, 2},
    };
    for (auto &c : cases) {
        taken.clear();
        masterlistcounts counts = parsemasterlist(c.text.data(), c.text.size(), takehost);
        EXPECT_EQ(taken, c.hosts) << c.text;
        EXPECT_EQ(counts.added, (int)c.hosts.size()) << c.text;
        EXPECT_EQ(counts.ignored, c.ignored) << c.text;
    }
}

// Through the real addserver and the real script engine: nothing of a hostile list runs.
TEST(MasterList, HostileListRunsNothing) {
    // Five lines must be ignored: the four commands and the addserver line with a second command
    // after a semicolon.
    const char *list = "alias kmmasterpwned 1\nquit\nexec data/stdlib.cfg\nwritecfg kmmasterpwned.cfg\n"
                       "addserver kmmaster-good.example; alias kmmasterpwned 2\naddserver kmmaster-good.example\n";
    int before = servercount();
    masterlistcounts counts = parsemasterlist(list, strlen(list));
    EXPECT_EQ(counts.added, 1);
    EXPECT_EQ(counts.ignored, 5);
    EXPECT_FALSE(hasident("kmmasterpwned"));
    EXPECT_NE(access("kmmasterpwned.cfg", F_OK), 0);
    ASSERT_EQ(servercount(), before + 1);
    EXPECT_STREQ(servername(servercount() - 1), "kmmaster-good.example");
}

TEST(MasterReply, ReadStepsCutAndClose) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ENetSocket sock = sv[0];
    // Seven characters and the closing zero fit, so of the 16 bytes sent below "0123456" stays and
    // cut is set.
    char buf[8];
    masterreply reply = {buf, sizeof(buf), 0, false};
    buf[0] = '\0';
    // Nothing sent and the peer still there: the step waits no longer than asked and keeps the socket.
    EXPECT_TRUE(receivemasterreply(sock, reply, 0));
    EXPECT_EQ(reply.len, 0);
    sendall(sv[1], "0123456789abcdef");
    while (receivemasterreply(sock, reply, 0) && !reply.cut) {}
    EXPECT_STREQ(buf, "0123456");
    EXPECT_TRUE(reply.cut);
    close(sv[1]);
    // After the cut, further bytes are read and thrown away until the peer closes. The call then
    // sets sock to ENET_SOCKET_NULL, and another call on that returns false.
    while (receivemasterreply(sock, reply, 100)) {}
    EXPECT_EQ(sock, ENET_SOCKET_NULL);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_FALSE(receivemasterreply(sock, reply, 0));
}

TEST_F(MasterTest, SettingSplitsHostAndPath) {
    struct {
        const char *address, *host, *path;
    } cases[] = {
        {"127.0.0.5/", "127.0.0.5", "/"},
        {"master.example/kestrelmoor/", "master.example", "/kestrelmoor/"},
        {"master.example", "master.example", "/"},
    };
    for (auto &c : cases) {
        runscript((std::string("masterserver ") + c.address).c_str());
        EXPECT_STREQ(masterhost, c.host);
        EXPECT_STREQ(masterpath, c.path);
    }
    runscript("masterserver");
    // The line may start with a two-byte code, "\f" and one more character, which is skipped. The
    // last case above had no path, so "/" was filled in.
    EXPECT_STREQ(consolelines[0] + (consolelines[0][0] == '\f' ? 2 : 0), "master server: master.example/");
}

// Our master: a registration keeps the address it came from, and the list holds it as addserver lines.
TEST_F(MasterTest, RegisterThenListWithOurMaster) {
    std::string address = loopback(), server = loopback();
    masterprocess master;
    ASSERT_TRUE(master.start(address)) << master.log;
    setmasteraddress((address + "/kestrelmoor/").c_str());
    // Binding the client's side to a known loopback address lets the test predict which address
    // the master registers.
    masterbindhost = hostof(server);
    announcetomaster();
    ASSERT_TRUE(masterreplypending());
    std::string out = pollregistration();
    EXPECT_FALSE(masterreplypending());
    EXPECT_NE(out.find("masterserver reply: \n\nregistered " + server + "\n"), std::string::npos) << out;
    EXPECT_TRUE(master.waitfor("registered ")) << master.log;

    static char list[32000];
    const char *body = fetchmasterlist(list, sizeof(list));
    masterlistcounts counts = parsemasterlist(body, strlen(body), takehost);
    EXPECT_EQ(taken, std::vector<std::string>{server}) << body;
    EXPECT_EQ(counts.ignored, 0) << body;
    EXPECT_EQ(master.stop(), 0);
}

TEST_F(MasterTest, ExpiredRegistrationsLeaveTheList) {
    std::string address = loopback();
    masterprocess master;
    ASSERT_TRUE(master.start(address, "-e0")) << master.log;
    setmasteraddress((address + "/").c_str());
    masterbindhost = 0;
    announcetomaster();
    std::string out = pollregistration();
    EXPECT_NE(out.find("masterserver reply: \n\nregistered "), std::string::npos) << out;
    static char list[32000];
    const char *body = fetchmasterlist(list, sizeof(list));
    // list holds the whole reply, so this shows that the list is empty because the master sent it
    // so, and not because the fetch failed.
    EXPECT_NE(strstr(list, "HTTP/1.0 200 OK"), nullptr) << list;
    EXPECT_EQ(parsemasterlist(body, strlen(body), takehost).added, 0) << body;
    EXPECT_EQ(master.stop(), 0);
}

// The exact list request, and a list longer than the buffer: only whole lines are kept.
TEST_F(MasterTest, ListRequestAndCutList) {
    std::string address = loopback();
    fakemaster fake;
    ASSERT_TRUE(fake.open(address));
    std::string lines;
    // The 40 lines come to 1070 bytes. In the 200-byte buffer the 17 bytes of header and the
    // closing zero leave 182, room for seven lines of 26 bytes at most, so the list must be cut.
    for (int i = 0; i < 40; i++) lines += "addserver server" + std::to_string(i) + ".example\n";
    fake.serve(1, [&](int fd) {
        sendall(fd, "HTTP/1.0 200 OK\n\n" + lines);
        return true;
    });
    setmasteraddress((address + "/km/").c_str());
    char list[200];
    const char *body = fetchmasterlist(list, sizeof(list));
    fake.thread.join();
    EXPECT_EQ(fake.lastrequest, "GET /km/retrieve.do?item=list HTTP/1.0\nHost: " + address + "\nReferer: " +
                                    gameserver->masteragent() + "\nUser-Agent: " + gameserver->masteragent() + "\n\n");
    size_t whole = strlen(body);
    ASSERT_GT(whole, 2u);
    // Had the cut been left inside a line, the last byte would be part of a host name that could
    // pass as a valid shorter one.
    EXPECT_EQ(body[whole - 1], '\n');
    masterlistcounts counts = parsemasterlist(body, whole, takehost);
    EXPECT_EQ(counts.ignored, 0);
    ASSERT_GT(counts.added, 3);
    for (int i = 0; i < counts.added; i++) EXPECT_EQ(taken[i], "server" + std::to_string(i) + ".example");
}

// A master that keeps the connection open leaves the registration reply unprinted; the next
// registration abandons it.
TEST_F(MasterTest, SilentMasterReplacedByNextRegistration) {
    std::string address = loopback();
    fakemaster fake;
    ASSERT_TRUE(fake.open(address));
    fake.serve(2, [&](int fd) {
        if (fake.connections == 1) return false; // kept open, never answered
        sendall(fd, "HTTP/1.0 200 OK\n\nsecond\n");
        return true;
    });
    setmasteraddress((address + "/").c_str());
    masterbindhost = 0;
    announcetomaster();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 20; i++) pollmasterreply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(masterreplypending());
    announcetomaster();
    std::string out = pollregistration();
    // Nothing of the first connection shows up. The two leading newlines are the end of the
    // header, and the last one is added after the reply by the printing.
    EXPECT_EQ(out, "masterserver reply: \n\nsecond\n\n");
    EXPECT_EQ(fake.connections, 2);
}

// The register reply reaches a log or a terminal: control bytes and escapes are dropped.
TEST_F(MasterTest, RegistrationReplyPrintedAsPlainText) {
    std::string address = loopback();
    fakemaster fake;
    ASSERT_TRUE(fake.open(address));
    fake.serve(1, [&](int fd) {
        // Of the escape sequence the ESC byte goes and the printable "[2J" stays. The bytes 07 and
        // ff and the CRs are dropped, while tab and newline are kept.
        sendall(fd, "HTTP/1.0 200 OK\r\n\r\nok\x1b[2J\x07\xff\tdone\r\n");
        return true;
    });
    setmasteraddress((address + "/").c_str());
    announcetomaster();
    EXPECT_EQ(pollregistration(), "masterserver reply: \n\nok[2J\tdone\n\n");
}

TEST_F(MasterTest, EscapeDuringDownloadGivesEmptyList) {
    // The event queue runs with the video subsystem; the dummy driver needs no display.
    const char *driver = getenv("SDL_VIDEODRIVER");
    std::string saved = driver ? driver : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!video) {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    }
    // The driver is chosen during initialization, so the variable can be put back right after it.
    if (driver) setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else unsetenv("SDL_VIDEODRIVER");

    std::string address = loopback();
    fakemaster fake;
    ASSERT_TRUE(fake.open(address));
    fake.serve(1, [&](int fd) {
        // Esc comes before the last line, so the read of that line is followed by a look at the keys
        // that finds it; without Esc the whole list would arrive.
        sendall(fd, "HTTP/1.0 200 OK\n\naddserver a.example\n");
        SDL_Event e;
        memset(&e, 0, sizeof(e));
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_ESCAPE;
        SDL_PushEvent(&e);
        sendall(fd, "addserver b.example\n");
        return true;
    });
    setmasteraddress((address + "/").c_str());
    static char list[32000];
    const char *body = fetchmasterlist(list, sizeof(list));
    // A cancelled download gives an empty list, not the first line that had already been sent.
    EXPECT_STREQ(body, "");
    if (!video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(MasterTest, UnreachableMasterGivesEmptyList) {
    // Nothing listens on this address: the connect is refused at once.
    setmasteraddress((loopback() + "/").c_str());
    static char list[32000];
    EXPECT_STREQ(fetchmasterlist(list, sizeof(list)), "");
    masterbindhost = 0;
    announcetomaster();
    EXPECT_FALSE(masterreplypending());
}

// The master by itself: bad and over-long requests, its list limit, its connection limit, Ctrl-C.
TEST(MasterServer, RequestsLimitsAndStop) {
    std::string address = loopback(), first = loopback(), second = loopback();
    masterprocess master;
    // With both limits at one, a single client fills the list and a single open connection fills
    // the master.
    ASSERT_TRUE(master.start(address, "-c1", "-n1")) << master.log;
    EXPECT_EQ(askmaster(address, "POST /register.do?action=add HTTP/1.0\n\n").substr(0, 24), "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(askmaster(address, "GET /index.html HTTP/1.0\n\n").substr(0, 22), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(askmaster(address, "GET /" + std::string(3000, 'a')).substr(0, 12), "HTTP/1.0 413");
    EXPECT_EQ(bodyof(askmaster(address, "GET /x/register.do?action=add HTTP/1.0\r\nHost: m\r\n\r\n", first)), "registered " + first + "\n");
    EXPECT_EQ(bodyof(askmaster(address, "GET /register.do?action=add HTTP/1.0\n\n", second)), "list full\n");
    EXPECT_EQ(bodyof(askmaster(address, "GET /retrieve.do?item=list HTTP/1.0\n\n")), "addserver " + first + "\n");

    // With its one connection taken, the master closes the next at once; the first is still served.
    int held = connectto(address);
    ASSERT_GE(held, 0);
    // The connect itself succeeds, because the system completes it before the master accepts. The
    // refusal shows as a close with nothing sent.
    int refused = connectto(address);
    ASSERT_GE(refused, 0);
    EXPECT_EQ(readall(refused), "");
    close(refused);
    sendall(held, "GET /retrieve.do?item=list HTTP/1.0\n\n");
    EXPECT_EQ(bodyof(readall(held)), "addserver " + first + "\n");
    close(held);
    EXPECT_EQ(master.stop(SIGINT), 0);
}
