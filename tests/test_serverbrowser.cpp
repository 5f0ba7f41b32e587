// The server browser: info replies, sorting, display lines, the saved list and the master's list.
#include <gtest/gtest.h>

#include <enet/enet.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "consolecapture.h"
#include "fakegameserver.h"
#include "fakegui.h"
#include "filesizelimit.h"
#include "core/engine.h"
#include "ui/gui.h"
#include "game/game.h"
#include "net/net.h"
#include "net/packet.h"

namespace {

namespace fs = std::filesystem;
typedef std::vector<uint8_t> bytes;

// Packs the fields in the order parseinforeply reads them: echo, players, attribute count, the
// attributes, map, description. The buffer is larger than any text used here, a nonzero cursor
// flag fails the test, and the vector is then cut to the bytes written.
bytes reply(int echo, int players, const std::vector<int> &attrs, const char *map, const char *desc) {
    std::vector<uint8_t> buf(12000);
    bytecursor p(buf.data(), int(buf.size()));
    packint(p, echo);
    packint(p, players);
    packint(p, int(attrs.size()));
    for (int a : attrs) packint(p, a);
    packtext(map, p);
    packtext(desc, p);
    EXPECT_EQ(p.flags(), 0);
    buf.resize(p.pos);
    return buf;
}

// A module server whose browser hooks the tests control: attribute 0 equal to 1 is compatible.
struct browserserver : fakegameserver {
    // Only the first attribute counts, and an empty list is incompatible, so a test switches a
    // server with one number.
    bool browsercompatible(const char *, const char *, const char *, int, const growarray<int> &attrs, int) override {
        return attrs.length() > 0 && attrs[0] == 1;
    }
    // Puts ping, players, map, name and description in a fixed order, so a test can spell out the
    // line it expects.
    void formatbrowserline(char *line, const char *name, const char *desc, const char *map, int ping, const growarray<int> &,
                           int players) override {
        formatstr(line, "%d %d %s %s %s", ping, players, map, name, desc);
    }
    // addserver copies this port into the new entry, so a test has to set server.port before it
    // adds the server.
    int infoport() override { return port; }
    int gameport() override { return 0; }
    const char *standardmaster() override { return "127.0.0.1/"; }
};

// The server list, gameserver and realmillis are globals. The fixture empties the list at both
// ends and puts the other two back, so no test sees what another left.
struct ServerBrowserTest : ::testing::Test {
    browserserver server;
    igameserver *oldserver = nullptr;
    int oldmillis = 0;
    void SetUp() override {
        oldserver = gameserver;
        gameserver = &server;
        oldmillis = realmillis;
        clearserverlist();
    }
    void TearDown() override {
        clearserverlist();
        gameserver = oldserver;
        realmillis = oldmillis;
    }
    // Gives the names in list order, so one comparison checks content, duplicates and sorting
    // together.
    std::vector<std::string> names() {
        std::vector<std::string> n;
        for (int i = 0; i < servercount(); i++) n.push_back(servername(i));
        return n;
    }
};

TEST(InfoReply, FieldsAndFiltering) {
    // The expected ping is now minus the echoed clock, as in 1000 - 900 = 100. An echo ahead of
    // the clock gives 0, and the widest gap gives 998, one short of the 999 that marks a server
    // without a reply.
    struct replycase {
        const char *what;
        bytes data;
        int now;
        int ping, players;
        std::vector<int> attrs;
        std::string map, desc;
    };
    // Longer than the 259 characters that are kept. The description behind it must still come out
    // as "d", so the parser has to skip the rest of the map text.
    std::string longmap(400, 'm');
    // In the escape case a form feed goes together with the character after it, so "\f3red"
    // becomes "red"; the control byte and the byte above 127 vanish alone, and the tab stays.
    const replycase cases[] = {
        {"plain", reply(900, 3, {1, 5, -70000}, "dust", "a server"), 1000, 100, 3, {1, 5, -70000}, "dust", "a server"},
        {"no attributes, empty texts", reply(1000, 0, {}, "", ""), 1000, 0, 0, {}, "", ""},
        {"escapes, controls and high bytes dropped, blanks kept", reply(0, 1, {}, "\f3red\x01map", "d\xe9sc \f1two\tw"),
         5, 5, 1, {}, "redmap", "dsc two\tw"},
        {"long map cut at 259", reply(0, 0, {}, longmap.c_str(), "d"), 0, 0, 0, {}, longmap.substr(0, 259), "d"},
        {"echo ahead of the clock", reply(5000, 2, {}, "m", "d"), 1000, 0, 2, {}, "m", "d"},
        {"echo at the far end of the range", reply(INT_MIN, 2, {}, "m", "d"), INT_MAX, 998, 2, {}, "m", "d"},
        {"fields after the description are left for later", [] {
             bytes b = reply(10, 4, {7}, "m", "d");
             b.push_back(0x05);
             return b;
         }(), 20, 10, 4, {7}, "m", "d"},
    };
    for (const replycase &c : cases) {
        // A new reply for each case, so attributes or text from the case before cannot make this
        // one pass.
        inforeply r;
        ASSERT_TRUE(parseinforeply(c.data.data(), int(c.data.size()), c.now, r)) << c.what;
        EXPECT_EQ(r.ping, c.ping) << c.what;
        EXPECT_EQ(r.players, c.players) << c.what;
        EXPECT_EQ(std::vector<int>(r.attributes.getbuf(), r.attributes.getbuf() + r.attributes.length()), c.attrs) << c.what;
        EXPECT_EQ(r.map, c.map) << c.what;
        EXPECT_EQ(r.description, c.desc) << c.what;
    }
}

TEST(InfoReply, TruncatedAndMalformedAreDropped) {
    // 900 and 300 do not fit in one byte, so the cuts fall inside integers as well as between
    // fields. The loop stops one byte short of the whole reply, which is valid.
    bytes whole = reply(900, 3, {1, 2, 300}, "map", "desc");
    for (size_t n = 0; n < whole.size(); n++) {
        inforeply r;
        EXPECT_FALSE(parseinforeply(whole.data(), int(n), 1000, r)) << "cut to " << n << " bytes";
    }
    // Writes a count that need not match the attributes that follow. With a count of 50 and two
    // attributes given, six bytes remain after the count: two attributes and two one-letter texts
    // with their terminators.
    auto withcount = [](int count, int attrsgiven) {
        std::vector<uint8_t> buf(64);
        bytecursor p(buf.data(), int(buf.size()));
        packint(p, 0);
        packint(p, 1);
        packint(p, count);
        for (int i = 0; i < attrsgiven; i++) packint(p, i);
        packtext("m", p);
        packtext("d", p);
        buf.resize(p.pos);
        return buf;
    };
    // The literal rows spell out the wire form: echo 0, one player, no attributes, then the texts.
    // In the last row 0x81 announces a four-byte integer and one byte follows.
    const struct {
        const char *what;
        bytes data;
    } bad[] = {
        {"negative attribute count", withcount(-1, 0)},
        {"count beyond the bytes left", withcount(50, 2)},
        {"huge count", withcount(INT_MAX, 0)},
        {"no description", bytes{0, 1, 0, 'm', 0}},
        {"unterminated description", bytes{0, 1, 0, 'm', 0, 'd', 'd'}},
        {"cut inside a long integer", bytes{0x81, 0x10}},
    };
    for (auto &c : bad) {
        inforeply r;
        EXPECT_FALSE(parseinforeply(c.data.data(), int(c.data.size()), 0, r)) << c.what;
    }
    // Empty input has to be refused without reading through the pointer.
    inforeply r;
    EXPECT_FALSE(parseinforeply(nullptr, 0, 0, r));
}

TEST_F(ServerBrowserTest, AddserverKeepsNamesUnique) {
    // Four calls leave three entries: the second "alpha" is dropped, while "Alpha" stays because
    // names are compared with case.
    addserver("alpha");
    addserver("beta");
    addserver("alpha");
    addserver("Alpha");
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "beta", "Alpha"}));
    // Changed after three servers were added, so the fourth entry, index 3, shows that the port is
    // taken at the time of adding.
    server.port = 4321;
    addserver("gamma");
    listedserver *s = serverat(3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->port, 4321);
    // 999, a zero host and resolve state 0 are what an entry starts with; the display and the
    // network test tell an unanswered server by them.
    EXPECT_EQ(s->ping, 999);
    EXPECT_EQ(s->host, 0u);
    EXPECT_EQ(s->resolvestate, 0);
    EXPECT_EQ(serverat(4), nullptr);
    EXPECT_EQ(servername(-1), nullptr);
}

TEST_F(ServerBrowserTest, RepliesGoToTheFirstServerOfTheirHost) {
    addserver("one");
    addserver("two");
    addserver("three");
    serverat(0)->host = 0x0100007F;
    serverat(1)->host = 0x0100007F;
    serverat(2)->host = 0x0200007F;
    bytes good = reply(100, 6, {1, 9}, "keep", "first");
    // The clock is 150 and the echo 100, so the first entry gets a ping of 50 and the second keeps
    // 999.
    EXPECT_TRUE(applyinforeply(0x0100007F, good.data(), int(good.size()), 150));
    EXPECT_EQ(serverat(0)->players, 6);
    EXPECT_EQ(serverat(0)->ping, 50);
    EXPECT_STREQ(serverat(0)->map, "keep");
    EXPECT_EQ(serverat(1)->ping, 999);

    bytes other = reply(0, 1, {}, "x", "y");
    // The reply is well formed, but no entry has this host, so nothing takes it.
    EXPECT_FALSE(applyinforeply(0x0300007F, other.data(), int(other.size()), 150));
    // A malformed reply changes nothing it was matched to.
    bytes cut(good.begin(), good.end() - 1);
    // One byte short, the description has no terminator. Applied at clock 900 the ping would
    // become 800, so the 50 checked below shows that nothing was written before the parse failed.
    EXPECT_FALSE(applyinforeply(0x0100007F, cut.data(), int(cut.size()), 900));
    EXPECT_EQ(serverat(0)->players, 6);
    EXPECT_EQ(serverat(0)->ping, 50);
    EXPECT_STREQ(serverat(0)->description, "first");
    EXPECT_EQ(serverat(0)->attributes.length(), 2);
}

TEST_F(ServerBrowserTest, SortOrder) {
    struct entry {
        const char *name;
        bool compatible;
        int players, ping;
    };
    // Compatible servers come first, then more players, then lower ping, then the name in byte
    // order. Four servers tie at 2 players and ping 20 and come out as B, a, b, quick; slow
    // follows on ping, and old is last in spite of its 20 players.
    const entry entries[] = {
        {"zeta", true, 0, 999}, {"old", false, 20, 10}, {"busy", true, 8, 200}, {"quick", true, 2, 20},
        {"slow", true, 2, 300}, {"b", true, 2, 20},     {"B", true, 2, 20},     {"a", true, 2, 20},
    };
    for (const entry &e : entries) {
        addserver(e.name);
        // addserver appends, so the entry just added is the last one. This holds because sorting
        // waits until the loop is over.
        listedserver *s = serverat(servercount() - 1);
        s->players = e.players;
        s->ping = e.ping;
        s->attributes.add(e.compatible ? 1 : 0);
    }
    sortserverlist();
    EXPECT_EQ(names(), (std::vector<std::string>{"busy", "B", "a", "b", "quick", "slow", "zeta", "old"}));
    gameserver = nullptr; // without a module every server counts as compatible
    // With compatibility out of the comparison, the 20 players of old put it first.
    sortserverlist();
    EXPECT_EQ(names()[0], "old");
}

TEST_F(ServerBrowserTest, DisplayLines) {
    std::string longname(80, 'n');
    addserver("nowhere");
    addserver("waiting");
    addserver("answered");
    addserver(longname.c_str());
    // The host and ping select the line: no host gives "unknown host", a host with ping still 999
    // gives "waiting for response", and any other ping hands the formatting to the module.
    serverat(1)->host = 0x0100007F;
    serverat(2)->host = 0x0100007F;
    serverat(2)->ping = 42;
    serverat(2)->players = 3;
    copystring(serverat(2)->map, "dust");
    copystring(serverat(2)->description, std::string(100, 'd').c_str());
    for (int i = 0; i < servercount(); i++) formatserverline(*serverat(i));
    EXPECT_STREQ(serverat(0)->line, "[unknown host] nowhere\t");
    EXPECT_STREQ(serverat(1)->line, "[waiting for response] waiting");
    // Lines are cut to 60 characters. "42 3 dust answered " takes 19 of them, which leaves 41 of
    // the 100 letters.
    EXPECT_EQ(std::string(serverat(2)->line), ("42 3 dust answered " + std::string(100, 'd')).substr(0, 60));
    // The prefix takes 15 characters, so 45 of the name's 80 fit and the closing tab is lost.
    EXPECT_EQ(std::string(serverat(3)->line), ("[unknown host] " + longname).substr(0, 60));
}

// Records the buttons it is given and reports a release on the ones named in clicks.
struct buttongui : silentgui {
    struct button {
        std::string text, icon;
        int colour;
    };
    std::vector<button> buttons;
    std::vector<std::string> clicks;
    // Matches the full label, so several buttons can report a release in one pass. A null icon is
    // stored as an empty string.
    int addbutton(const char *text, int colour, const char *icon) override {
        buttons.push_back({text, icon ? icon : "", colour});
        for (auto &c : clicks)
            if (c == text) return hitreleased | hitrollover;
        return 0;
    }
};

TEST_F(ServerBrowserTest, ListGuiShowsLinesAndGivesTheClickedName) {
    // Added in reverse order, so finding a.example on the first button proves that the gui sorts
    // the list.
    addserver("b.example");
    addserver("a.example");
    serverat(1)->resolvestate = 2; // resolved, no address: nothing is left to resolve
    serverat(0)->resolvestate = 2;
    realmillis = 500;
    buttongui g;
    EXPECT_EQ(serverlistgui(&g), nullptr);
    ASSERT_EQ(g.buttons.size(), 2u);
    EXPECT_EQ(g.buttons[0].text, "[unknown host] a.example\t"); // sorted by name
    EXPECT_EQ(g.buttons[0].icon, "server");
    EXPECT_EQ(g.buttons[0].colour, 0xFFFFDD);
    g.buttons.clear();
    // Both rows report a release in the same pass. They are drawn as a, then b, so the later one
    // decides the result.
    g.clicks = {"[unknown host] a.example\t", "[unknown host] b.example\t"};
    realmillis++;
    const char *clicked = serverlistgui(&g);
    ASSERT_TRUE(clicked);
    EXPECT_STREQ(clicked, "b.example"); // the last one clicked
}

// Reads the bytes unchanged, so carriage returns survive for the checks. A file that cannot be
// opened gives an empty string.
std::string readtext(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ServerBrowserTest, SavedListKeepsHostileNamesAsData) {
    // The name of the saved file comes from gameclient, so a module must be running. Starting one
    // replaces gameserver, which is why the test's server is installed again afterwards.
    if (!gameclient) {
        startgamemodule("fps");
        oldserver = gameserver; // the module's own, given back at the end
    }
    gameserver = &server;
    ASSERT_TRUE(gameclient->serverlistfile());
    // mkdtemp writes the chosen name into its argument, so this must be an array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/kmbrowsertest-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    usehomedir(tmpl);
    // Each name is a separator, quote, bracket, substitution, line break, comment mark or escape
    // that script syntax could act on, or a plain or empty one. If any part ran as script,
    // browserpwned would come into being.
    const std::vector<std::string> hostile = {
        "plain.example.org",
        "10.0.0.1",
        "a; browserpwned = 1",
        "x\" ; browserpwned = 2 ; \"",
        "[browserpwned = 3]",
        "(browserpwned = 4)",
        "$browserpwned",
        "@browserpwned",
        "line\nbrowserpwned = 5",
        "cr\rbrowserpwned = 6",
        "// not a comment",
        "^q^n^",
        "\"",
        "]",
        "two words",
        "",
    };
    for (const std::string &n : hostile) addserver(n.c_str());
    saveserverlist();
    std::string text = readtext(fs::path(tmpl) / gameclient->serverlistfile());
    // rfind from position 0 tests for a prefix: the header, a blank line and then the first
    // addserver.
    EXPECT_EQ(text.rfind("// servers connected to are added here automatically\n\naddserver", 0), 0u) << text;
    EXPECT_NE(text.find("\naddserver plain.example.org\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\naddserver 10.0.0.1\n"), std::string::npos) << text;

    clearserverlist();
    ASSERT_TRUE(runcfgfile(gameclient->serverlistfile()));
    // The list comes back reversed. addserver appends, so the file must hold the last entry first.
    std::vector<std::string> expected(hostile.rbegin(), hostile.rend());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(findident("browserpwned"), nullptr);
    // The home directory is let go before the temporary one is removed.
    usehomedir("");
    fs::remove_all(tmpl);
}

// On a full disk the list saved before stays whole and one line says the new one was not written.
TEST_F(ServerBrowserTest, FullDiskKeepsTheSavedList) {
    if (!gameclient) {
        startgamemodule("fps");
        oldserver = gameserver;
    }
    gameserver = &server;
    char tmpl[] = "/tmp/kmbrowserfull-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    usehomedir(tmpl);
    addserver("first.example.org");
    addserver("second.example.org");
    saveserverlist();
    fs::path file = fs::path(tmpl) / gameclient->serverlistfile();
    std::string saved = readtext(file);
    ASSERT_NE(saved.find("addserver second.example.org\n"), std::string::npos);
    // Each new line takes at least 30 bytes, so 400 of them need over 12000, far past the 100
    // bytes of room given below.
    for (int i = 0; i < 400; i++) addserver(("server" + std::to_string(i) + ".example.org").c_str());
    consolecapture con;
    {
        // The limit lies above the size of the saved file, so the write fails partway and not at
        // its start. The block keeps the limit to this one save.
        filesizelimit full(saved.size() + 100);
        saveserverlist();
    }
    con.finish();
    EXPECT_EQ(readtext(file), saved);
    EXPECT_EQ(con.lines, std::vector<std::string>{"could not write servers.cfg: File too large"});
    // One directory entry means that the saved list is alone and the unfinished copy is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmpl), {}), 1) << "a temporary file was left";
    usehomedir("");
    fs::remove_all(tmpl);
}

TEST_F(ServerBrowserTest, MasterListIsDataNotScript) {
    addserver("kept");
    // An empty body and an HTML page, in either case and after blank lines, are refused as a
    // whole, so the old list stays.
    const char *rejected[] = {"", "<html><body>502</body></html>", "\n\n<HTML>oops</HTML>"};
    for (const char *r : rejected) {
        consolecapture c;
        EXPECT_FALSE(applymasterlist(r));
        c.finish();
        EXPECT_TRUE(c.hasprefix("master server not replying")) << r;
        EXPECT_EQ(names(), std::vector<std::string>{"kept"});
    }
    consolecapture c;
    // The five ignored lines are quit, exec, writecfg, the addserver with a semicolon and the one
    // with brackets. Blank lines are not counted, the carriage return is stripped, and "kept"
    // gives way to the two good names.
    EXPECT_TRUE(applymasterlist("\n\naddserver one.example\r\nquit\nexec evil.cfg\nwritecfg x\n"
                                "addserver two; browserpwned = 1\naddserver 127.0.0.9\n\naddserver [x]\n"));
    c.finish();
    EXPECT_EQ(names(), (std::vector<std::string>{"one.example", "127.0.0.9"}));
    EXPECT_TRUE(c.hasprefix("ignored 5 lines of the master server list"));
    EXPECT_EQ(findident("browserpwned"), nullptr);
}

// A UDP socket on loopback standing in for a server's info port.
struct udpsocket {
    ENetSocket s = ENET_SOCKET_NULL;
    ENetAddress address{};
    // Port 0 lets the system pick a free one; reading the address back puts the real port into
    // address for the caller.
    bool open(const char *host) {
        s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        if (s == ENET_SOCKET_NULL) return false;
        enet_address_set_host(&address, host);
        address.port = 0;
        if (enet_socket_bind(s, &address) < 0 || enet_socket_get_address(s, &address) < 0) return false;
        return true;
    }
    ~udpsocket() {
        if (s != ENET_SOCKET_NULL) enet_socket_destroy(s);
    }
    // Waits up to 10 s for one datagram.
    int receive(uint8_t *buf, int size, ENetAddress &from) {
        enet_uint32 events = ENET_SOCKET_WAIT_RECEIVE;
        // A timeout leaves events at zero and is reported as -1, like an error.
        if (enet_socket_wait(s, &events, 10000) < 0 || !events) return -1;
        ENetBuffer b{buf, size_t(size)};
        return enet_socket_receive(s, &from, &b, 1);
    }
    // Throws away what is queued without waiting. It stops once the socket has nothing to read or
    // a receive fails.
    void drain() {
        uint8_t buf[64];
        ENetAddress from;
        ENetBuffer b{buf, sizeof(buf)};
        for (;;) {
            enet_uint32 events = ENET_SOCKET_WAIT_RECEIVE;
            if (enet_socket_wait(s, &events, 0) < 0 || !events || enet_socket_receive(s, &from, &b, 1) <= 0) return;
        }
    }
    void send(const ENetAddress &to, const bytes &data) {
        ENetBuffer b{const_cast<uint8_t *>(data.data()), data.size()};
        enet_socket_send(s, &to, &b, 1);
    }
};

// Refreshes with a moving clock until done says so; false after 10 s of wall time.
template <class F> bool refreshuntil(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The browser's clock moves one millisecond a pass, while the sleep gives name lookup and
        // loopback traffic real time to finish.
        realmillis++;
        refreshserverlist();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(ServerBrowserTest, PingsOverTheInfoPortAndReadsReplies) {
    ASSERT_EQ(enet_initialize(), 0);
    udpsocket info, stranger;
    ASSERT_TRUE(info.open("127.0.0.1"));
    ASSERT_TRUE(stranger.open("127.0.0.2"));
    // The system picked this port, so it must be in place before addserver copies it.
    server.port = info.address.port;
    // The browser's ping clock outlives the test: a repeated run starts later than the last.
    static int clock = 100000;
    realmillis = clock;
    addserver("127.0.0.1");
    listedserver *local = serverat(0);
    ASSERT_TRUE(refreshuntil([&] { return local->resolvestate == 2; }));
    EXPECT_EQ(local->host, info.address.host);
    EXPECT_EQ(local->port, info.address.port);

    // Whatever an earlier round sent is gone; the next refresh starts a round.
    info.drain();
    // Ten seconds ahead on the browser's clock makes the next round of pings due.
    realmillis += 10000;
    clock = realmillis + 100000;
    refreshserverlist();
    uint8_t buf[64];
    ENetAddress from;
    int len = info.receive(buf, sizeof(buf), from);
    ASSERT_GT(len, 0);
    bytes ping(buf, buf + len);
    // A ping is just the packed clock. realmillis has not moved since the refresh, so it can be
    // packed again here to compare.
    bytes expected = [&] {
        uint8_t b[8];
        bytecursor p(b, sizeof(b));
        packint(p, realmillis);
        return bytes(b, b + p.pos);
    }();
    EXPECT_EQ(ping, expected);

    // A stranger's reply, garbage and an oversized datagram come first; only the server's own reply counts.
    stranger.send(from, reply(realmillis, 50, {1}, "fake", "fake"));
    info.send(from, bytes{0x81, 0x00});
    info.send(from, bytes(6000, 0x41));
    bytes answer = ping;
    bytes rest = reply(0, 7, {1, 2}, "\f2arena", "our desc");
    // The echo of 0 in rest takes one byte. Skipping it and putting the ping's own bytes in front
    // gives a reply that echoes the browser's clock.
    answer.insert(answer.end(), rest.begin() + 1, rest.end());
    info.send(from, answer);
    // The ping leaves 999 only when a reply was accepted. The clock moves meanwhile, so the exact
    // value is unknown and the line is compared using whatever was stored.
    ASSERT_TRUE(refreshuntil([&] { return local->ping != 999; }));
    EXPECT_EQ(local->players, 7);
    EXPECT_STREQ(local->map, "arena");
    EXPECT_STREQ(local->description, "our desc");
    EXPECT_GE(local->ping, 0);
    std::string line = local->line;
    EXPECT_EQ(line, std::to_string(local->ping) + " 7 arena 127.0.0.1 our desc");
}

} // namespace
