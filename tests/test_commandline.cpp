// The command line: opening and closing, editing keys, entering lines, history, completion, the
// saved completion lines and pasting from the X clipboard.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "game/game.h"
#include "net/packet.h"
#include "platform/platform.h"
#include "ui/ui.h"
#include "world/dynent.h"

namespace {

namespace fs = std::filesystem;

// Collects the argument of each kmclrun call in order, so a test can tell which script lines ran
// and how often: "/kmclrun first" adds "first".
std::vector<std::string> ranlog;
void kmclrun(char *text) { ranlog.push_back(text); }
COMMAND(kmclrun, "s");
// Counts runs of kmclcanary. Its name is planted inside completion texts that must stay plain
// data, so a count above zero means some text was executed.
int canaryruns = 0;
void kmclcanary() { canaryruns++; }
COMMAND(kmclcanary, "");
// The bodies are empty because only the names matter: they give Tab two identifiers that share the
// prefix "kmcp".
void kmcpalpha() {}
COMMAND(kmcpalpha, "");
void kmcpbeta() {}
COMMAND(kmcpbeta, "");

// Takes the place of clientnet during a test and records what is said, so chat can be told apart
// from commands, which show up in ranlog. The remaining overrides are inert, except that mayedit
// allows editing.
struct chatcapture : iclientcom {
    std::vector<std::string> said;
    void ondisconnect() override {}
    void receivepacket(int, bytecursor &) override {}
    int buildpacket(bytecursor &, bool &, dynent *) override { return 0; }
    void onconnect(bool) override {}
    bool mayedit() override { return true; }
    void saveidentity(FILE *) override {}
    void saytext(const char *text) override { said.push_back(text); }
    void requestmap(const char *) override {}
};

enum { BS = SDLK_BACKSPACE, DEL = SDLK_DELETE, LEFT = SDLK_LEFT, RIGHT = SDLK_RIGHT, HOME = SDLK_HOME, END = SDLK_END, UP = SDLK_UP, DOWN = SDLK_DOWN, TAB = SDLK_TAB };

// Sends a press and then a release, because some keys act on the release: Escape does nothing
// until then. Only the press carries the character.
void key(int code, int character = 0) {
    routekeyevent(code, true, character);
    routekeyevent(code, false, 0);
}
// Reading the text as unsigned char keeps bytes above 127 positive when they become the int key
// code and character.
void type(const std::string &text) {
    for (unsigned char c : text) key(c, c);
}
void enter() { key(SDLK_RETURN); }
// Opens the line and types the text, so blanks at its end stay.
void open(const std::string &text = "") {
    runscript("saycommand");
    type(text);
}
// Passes the text as script arguments, so runs of blanks are lost on the way. Use open when the
// exact blanks matter.
void saycommand(const std::string &text) { runscript(("saycommand " + text).c_str()); }
// Copies the buffer into a string, so that comparisons are by content and a later edit can't
// change a result already taken.
std::string line() { return commandline; }

struct CommandLineTest : ::testing::Test {
    chatcapture chat;
    iclientcom *oldnet = nullptr;
    void SetUp() override {
        // Several tests end with the line still open. The release alone is enough to close it,
        // since Escape acts there.
        if (commandlineopen) routekeyevent(SDLK_ESCAPE, false, 0);
        overridemode = false;
        ranlog.clear();
        canaryruns = 0;
        oldnet = clientnet;
        // The engine now points into this fixture object, so TearDown has to put the old client
        // back before the fixture is destroyed.
        clientnet = &chat;
    }
    void TearDown() override {
        if (commandlineopen) routekeyevent(SDLK_ESCAPE, false, 0);
        clientnet = oldnet;
        overridemode = false;
    }
};

TEST_F(CommandLineTest, OpeningAndClosingClearTheMovementInput) {
    dynent player;
    dynent *oldplayer = localplayer;
    localplayer = &player;
    // Gives each input field a nonzero value, so that a zero seen later can only come from opening
    // or closing the line.
    auto hold = [&] {
        player.jumprequested = 1;
        player.move = 1;
        player.strafe = -1;
        player.leftkey = player.rightkey = player.forwardkey = player.backwardkey = 1;
        player.targetyaw = 90;
        player.turnrate = 45;
    };
    auto cleared = [&] {
        return !player.jumprequested && !player.move && !player.strafe && !player.leftkey && !player.rightkey && !player.forwardkey &&
               !player.backwardkey && player.targetyaw == 0 && player.turnrate == 0;
    };
    EXPECT_EQ(commandlinetext(), nullptr);
    hold();
    saycommand("hello   world");
    EXPECT_TRUE(cleared());
    ASSERT_NE(commandlinetext(), nullptr);
    // The script splits the text into words and they are joined again with single blanks, so three
    // blanks become one.
    EXPECT_STREQ(commandlinetext(), "hello world");
    // A cursor of -1 means the end of the text. Other values are the index of the character that
    // the cursor stands before.
    EXPECT_EQ(commandcursor, -1);

    // Opening has already cleared the fields, so they are set again to show that closing clears
    // them by itself.
    hold();
    routekeyevent(SDLK_ESCAPE, true, 27); // acts on release only, and inserts nothing
    EXPECT_TRUE(commandlineopen);
    EXPECT_EQ(line(), "hello world");
    routekeyevent(SDLK_ESCAPE, false, 0);
    EXPECT_FALSE(commandlineopen);
    EXPECT_TRUE(cleared());
    EXPECT_EQ(commandlinetext(), nullptr);
    EXPECT_EQ(line(), "");
    // The player is a local of this test, so the global must stop pointing at it before the test
    // returns.
    localplayer = oldplayer;
}

// The one-argument constructor converts implicitly, which lets the tables below mix bare codes
// such as HOME or 'x' with explicit {code, character} pairs.
struct keypress {
    int code, character;
    // The upper bound leaves out 127, the code of Delete, and the lower one leaves out Backspace
    // and Tab, so editing keys carry no character.
    keypress(int c) : code(c), character(c >= 32 && c < 127 ? c : 0) {} // printable keys type themselves
    keypress(int c, int ch) : code(c), character(ch) {}
};

// One row: the text typed first, the keys then pressed, and the text and cursor expected
// afterwards, with -1 for a cursor at the end.
struct editcase {
    const char *start;
    std::vector<keypress> keys;
    const char *text;
    int cursor;
};

TEST_F(CommandLineTest, EditingKeys) {
    // For {LEFT, 'x', 'y'} on "abc", LEFT moves from the end to 2, x gives "abxc" with cursor 3,
    // and y gives "abxyc" with cursor 4. A cursor that reaches the length turns back into -1:
    // after HOME, three RIGHTs go 1, 2, -1, and LEFT then DEL leaves "ab" with -1 instead of 2. An
    // empty line stays at -1 even after HOME. Byte 0xE9 is inserted although it lies beyond ASCII,
    // while 0x263A does not fit a byte and is dropped.
    const editcase cases[] = {
        {"abc", {BS}, "ab", -1},
        {"abc", {LEFT, LEFT, BS}, "bc", 0},
        {"abc", {HOME, BS}, "abc", 0},
        {"", {BS}, "", -1},
        {"abc", {HOME, DEL}, "bc", 0},
        {"abc", {LEFT, DEL}, "ab", -1},
        {"abc", {DEL}, "abc", -1},
        {"abc", {HOME, RIGHT, RIGHT}, "abc", 2},
        {"abc", {HOME, RIGHT, RIGHT, RIGHT}, "abc", -1},
        {"abc", {HOME, LEFT}, "abc", 0},
        {"abc", {LEFT, LEFT, LEFT, LEFT}, "abc", 0},
        {"abc", {LEFT, END}, "abc", -1},
        {"abc", {RIGHT}, "abc", -1},
        {"", {HOME}, "", -1},
        {"", {LEFT}, "", -1},
        {"abc", {HOME, 'x'}, "xabc", 1},
        {"abc", {LEFT, 'x', 'y'}, "abxyc", 4},
        {"abc", {'d'}, "abcd", -1},
        // Keys carrying control characters or characters beyond a byte insert nothing.
        {"abc", {{'l', 12}, {'j', 10}, {'w', 0x263A}, {SDLK_F1, 0}}, "abc", -1},
        {"abc", {{SDLK_SPACE, ' '}, {'e', 0xE9}}, "abc \xE9", -1},
    };
    for (const editcase &c : cases) {
        open(c.start);
        for (const keypress &k : c.keys) {
            routekeyevent(k.code, true, k.character);
            routekeyevent(k.code, false, 0);
        }
        EXPECT_EQ(line(), c.text) << "\"" << c.start << "\" with " << c.keys.size() << " keys";
        EXPECT_EQ(commandcursor, c.cursor) << "\"" << c.start << "\" with " << c.keys.size() << " keys";
        // Closes the line so that the next row starts from an empty one.
        routekeyevent(SDLK_ESCAPE, false, 0);
    }
}

TEST_F(CommandLineTest, LineHoldsAtMost259Characters) {
    saycommand(std::string(300, 'a'));
    EXPECT_EQ(line(), std::string(259, 'a'));
    // With the line full, a typed character is dropped both at the end and at the start. It must
    // not push out the last one.
    type("b");
    key(HOME);
    type("b");
    EXPECT_EQ(line(), std::string(259, 'a'));
    key(END);
    // Removing one character leaves 258 and room for exactly one more: b goes in at the start, c
    // is dropped, and the cursor stops at 1.
    key(BS);
    key(HOME);
    type("bc");
    EXPECT_EQ(line(), "b" + std::string(258, 'a'));
    EXPECT_EQ(commandcursor, 1);
}

TEST_F(CommandLineTest, EnterRunsCommandsSendsChatAndKeepsHistory) {
    open();
    type("/kmclrun first");
    enter();
    EXPECT_FALSE(commandlineopen);
    EXPECT_EQ(ranlog, (std::vector<std::string>{"first"}));
    // The text names a command but has no slash, so it must go out as chat and leave ranlog alone.
    // It is entered twice to check that both copies are sent while the history keeps one.
    for (int i = 0; i < 2; i++) {
        open();
        type("kmclrun chat");
        enter();
    }
    EXPECT_EQ(chat.said, (std::vector<std::string>{"kmclrun chat", "kmclrun chat"}));
    EXPECT_EQ(ranlog.size(), 1u);
    open();
    enter(); // an empty line only closes
    EXPECT_FALSE(commandlineopen);

    // The repeated line is in the history once; Up then Down shows the same line twice.
    open();
    key(UP);
    EXPECT_EQ(line(), "kmclrun chat");
    key(UP);
    EXPECT_EQ(line(), "/kmclrun first");
    key(DOWN);
    EXPECT_EQ(line(), "/kmclrun first");
    key(DOWN);
    EXPECT_EQ(line(), "kmclrun chat");
    key(DOWN);
    EXPECT_EQ(line(), "kmclrun chat");
    // Entering a recalled line sends it like a typed one, which makes three chat lines. It equals
    // the newest history entry, so the history does not grow.
    enter();
    EXPECT_EQ(chat.said.size(), 3u);

    // history runs chat lines as commands too.
    ranlog.clear();
    // Index 0 is the newest entry, "kmclrun chat", and 1 is "/kmclrun first", so ranlog gets
    // "chat" and then "first". The indexes -1 and 100000 are out of range and must run nothing.
    runscript("history 0; history 1; history -1; history 100000");
    EXPECT_EQ(ranlog, (std::vector<std::string>{"chat", "first"}));
    EXPECT_EQ(chat.said.size(), 3u);

    // A recalled line longer than the cursor position puts the cursor at the end.
    open("abcdefghijklmnopqrstuvwxyz");
    key(HOME);
    // Moves the cursor to 20 within 26 letters. The recalled "kmclrun chat" has only 12
    // characters, so position 20 would lie outside it and the cursor has to become -1.
    for (int i = 0; i < 20; i++) key(RIGHT);
    key(UP);
    EXPECT_EQ(commandcursor, -1);
}

TEST_F(CommandLineTest, HistoryLineThatCallsHistoryRunsOnce) {
    open();
    // The line is already the newest history entry when it runs, so its own "history 0" names the
    // line itself. One "again" comes from Enter and one from that call. The nested "history 0"
    // must do nothing, or the line would call itself without end.
    type("/kmclrun again; history 0");
    enter();
    EXPECT_EQ(ranlog, (std::vector<std::string>{"again", "again"}));
}

TEST_F(CommandLineTest, EnteredLineThatReopensTheLine) {
    open();
    // The line opens the command line again while Enter is still handling it. The rest of the line
    // must still run, and the line must end up closed and empty.
    type("/saycommand x; kmclrun ran");
    enter();
    EXPECT_EQ(ranlog, (std::vector<std::string>{"ran"}));
    EXPECT_FALSE(commandlineopen);
    EXPECT_EQ(line(), "");
}

// Presses Tab n times and returns the line as it stood after each press, so one comparison covers
// both the order of the matches and the wrap at the end.
std::vector<std::string> tabs(int n) {
    std::vector<std::string> seen;
    for (int i = 0; i < n; i++) {
        key(TAB);
        seen.push_back(line());
    }
    return seen;
}

TEST_F(CommandLineTest, TabCyclesThroughIdentifiers) {
    // An alias joins the two commands, which shows that Tab offers both kinds in one alphabetical
    // order. After the last match one Tab repeats it, and the next starts again at the first.
    runscript("kmcpgamma = [kmclrun g]");
    open("/kmcp");
    EXPECT_EQ(tabs(5), (std::vector<std::string>{"/kmcpalpha", "/kmcpbeta", "/kmcpgamma", "/kmcpgamma", "/kmcpalpha"}));
    EXPECT_EQ(commandcursor, -1);

    // An edit after a Tab makes the next one complete the edited text.
    for (int i = 0; i < 5; i++) key(BS);
    type("g");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmcpgamma"}));
    routekeyevent(SDLK_ESCAPE, false, 0);

    // Without a slash one is added; a lone slash completes nothing.
    open("kmcpb");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmcpbeta"}));
    routekeyevent(SDLK_ESCAPE, false, 0);
    open("");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/"}));
    routekeyevent(SDLK_ESCAPE, false, 0);

    // A command without a completion record: nothing begins with the whole text.
    open("/kmcpalpha x");
    EXPECT_EQ(tabs(2), (std::vector<std::string>{"/kmcpalpha x", "/kmcpalpha x"}));
}

TEST_F(CommandLineTest, ListCompletion) {
    // The entries are given out of order to show that they are offered sorted, and the quoted one
    // shows that an entry may contain a blank.
    runscript("listcomplete kmcllist [zeta alpha \"beta gamma\"]");
    // The blank at the end matters: it ends the command name, so Tab completes the argument.
    open("/kmcllist ");
    EXPECT_EQ(tabs(5), (std::vector<std::string>{"/kmcllist alpha", "/kmcllist beta gamma", "/kmcllist zeta", "/kmcllist zeta", "/kmcllist alpha"}));
    routekeyevent(SDLK_ESCAPE, false, 0);
    open("/kmcllist b");
    EXPECT_EQ(tabs(3), (std::vector<std::string>{"/kmcllist beta gamma", "/kmcllist beta gamma", "/kmcllist beta gamma"}));
    routekeyevent(SDLK_ESCAPE, false, 0);

    // Two commands completing the same way share one record.
    runscript("listcomplete kmcllist2 [zeta alpha \"beta gamma\"]");
    open("/kmcllist2 z");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmcllist2 zeta"}));
    routekeyevent(SDLK_ESCAPE, false, 0);

    // An empty list removes the completion; override mode refuses to change one.
    runscript("listcomplete kmcllist2 \"\"");
    open("/kmcllist2 z");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmcllist2 z"}));
    routekeyevent(SDLK_ESCAPE, false, 0);
    overridemode = true;
    runscript("listcomplete kmcllist [other]");
    EXPECT_STREQ(consolelines[0], "\f7cannot override complete kmcllist");
    runscript("complete kmcllist somewhere ogz");
    EXPECT_STREQ(consolelines[0], "\f7cannot override complete kmcllist");
    overridemode = false;
    open("/kmcllist ");
    // Shows that kmcllist kept its list through both refused changes, and also through the removal
    // for kmcllist2, which had the same entries.
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmcllist alpha"}));
}

// A directory of its own for one test, removed with its contents by the destructor, also when a
// failed ASSERT leaves the test early.
struct tempdir {
    fs::path path;
    tempdir() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kmcltest-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~tempdir() { fs::remove_all(path); }
    void touch(const std::string &rel) {
        // Creates the parent directories first, so a nested path such as
        // packages/kmcltestmaps/homemap.ogz works in one call.
        fs::create_directories((path / rel).parent_path());
        std::ofstream(path / rel) << "x";
    }
};

TEST_F(CommandLineTest, FileCompletion) {
    tempdir dir;
    for (const char *f : {"b.ogz", "a.ogz", "c.cfg", ".ogz"}) dir.touch(f);
    // One directory is given with a slash at its end and one without, and both must work. With
    // "ogz" the extension is cut from the names, and c.cfg and the nameless ".ogz" are left out.
    // With "*" all four files are offered under their full names.
    std::string cmd = "complete kmclmap \"" + dir.path.string() + "/\" ogz; complete kmclany \"" + dir.path.string() + "\" *";
    runscript(cmd.c_str());
    open("/kmclmap ");
    EXPECT_EQ(tabs(4), (std::vector<std::string>{"/kmclmap a", "/kmclmap b", "/kmclmap b", "/kmclmap a"}));
    routekeyevent(SDLK_ESCAPE, false, 0);
    open("/kmclany ");
    EXPECT_EQ(tabs(4), (std::vector<std::string>{"/kmclany .ogz", "/kmclany a.ogz", "/kmclany b.ogz", "/kmclany c.cfg"}));
    routekeyevent(SDLK_ESCAPE, false, 0);

    // The list is gathered once; an empty directory is looked at again.
    dir.touch("aa.ogz");
    tempdir empty;
    cmd = "complete kmclempty \"" + empty.path.string() + "\" ogz";
    runscript(cmd.c_str());
    open("/kmclempty ");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmclempty "}));
    routekeyevent(SDLK_ESCAPE, false, 0);
    // The earlier Tab found this directory empty, so the new file must show up. For kmclmap a list
    // already exists, so aa.ogz must stay unseen: with a fresh look the second Tab below would
    // give "aa".
    empty.touch("late.ogz");
    open("/kmclmap a");
    EXPECT_EQ(tabs(2), (std::vector<std::string>{"/kmclmap a", "/kmclmap a"}));
    routekeyevent(SDLK_ESCAPE, false, 0);
    open("/kmclempty ");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmclempty late"}));
    routekeyevent(SDLK_ESCAPE, false, 0);

    // A relative directory is looked for under the home directory as well as the working directory.
    tempdir home;
    home.touch("packages/kmcltestmaps/homemap.ogz");
    usehomedir(home.path.c_str());
    runscript("complete kmclhome packages/kmcltestmaps ogz");
    open("/kmclhome ");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmclhome homemap"}));
    // The home directory is global state and this one is deleted when the test ends, so it is
    // reset here.
    usehomedir("");

    routekeyevent(SDLK_ESCAPE, false, 0);

    // An empty directory removes the completion.
    runscript("complete kmclmap \"\" ogz");
    open("/kmclmap ");
    EXPECT_EQ(tabs(1), (std::vector<std::string>{"/kmclmap "}));
}

// savecompletions writes to a FILE, so a temporary one takes the output and is read back. The
// rewind is required between writing and reading the same stream, and c is an int so that byte
// 0xFF is not mistaken for EOF.
std::string savedcompletiontext() {
    FILE *f = tmpfile();
    savecompletions(f);
    std::string text;
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) text += (char)c;
    fclose(f);
    return text;
}

// Keeps the lines that contain the name in quotes. The quotes stop a name from matching a longer
// one that merely begins with it. A last line without a newline is still examined, and start then
// moves to the end of the text, which stops the loop.
std::vector<std::string> linesnaming(const std::string &text, const std::string &about) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string l = text.substr(start, end - start);
        if (l.find("\"" + about + "\"") != std::string::npos) lines.push_back(l);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> savedcompletions(const std::string &about) { return linesnaming(savedcompletiontext(), about); }

TEST_F(CommandLineTest, SavedCompletionLines) {
    // After C++ escaping, the first directory ends in a slash and two backslashes. All three are
    // gone from the saved line. An empty extension is saved as "*", and a list gets an empty third
    // word.
    runscript("complete kmclsavefiles \"packages/base/\\\\\" ogz; complete kmclsaveany packages \"\"; listcomplete kmclsavelist [one two]");
    EXPECT_EQ(savedcompletions("kmclsavefiles"), (std::vector<std::string>{"complete \"kmclsavefiles\" \"packages/base\" \"ogz\""}));
    EXPECT_EQ(savedcompletions("kmclsaveany"), (std::vector<std::string>{"complete \"kmclsaveany\" \"packages\" \"*\""}));
    EXPECT_EQ(savedcompletions("kmclsavelist"), (std::vector<std::string>{"listcomplete \"kmclsavelist\" \"one two\" \"\""}));
    runscript("complete kmclsaveany \"\" \"\"");
    EXPECT_TRUE(savedcompletions("kmclsaveany").empty());
}

TEST_F(CommandLineTest, SavedCompletionsReadBackExactlyAndRunNothing) {
    // Each text holds something with a meaning in scripts, such as quotes, brackets, line ends,
    // parentheses, a comment or @. Written without proper escaping, several of them would end
    // their word early and run kmclcanary.
    const char *texts[] = {"a \"b ] c\" ; kmclcanary", "x\" ; kmclcanary; \"", "[kmclcanary", "n\nkmclcanary", "(kmclcanary) // c", "@kmx", "cr\r"};
    for (const char *text : texts) {
        for (int kind : {COMPLETEFILES, COMPLETELIST}) {
            registercompletion("kmclhostile", kind, text, kind == COMPLETEFILES ? "o\"gz" : nullptr);
            std::string saved = savedcompletiontext();
            std::vector<std::string> lines = linesnaming(saved, "kmclhostile");
            ASSERT_FALSE(lines.empty()) << text;
            // The completion is removed before the saved text runs, so the comparison below can
            // only succeed if the script itself brings it back.
            registercompletion("kmclhostile", kind, "", nullptr);
            EXPECT_TRUE(linesnaming(savedcompletiontext(), "kmclhostile").empty());
            runscript(saved.c_str());
            // Compares the whole output, so running the lines must also leave the completions
            // registered by other tests unchanged.
            EXPECT_EQ(savedcompletiontext(), saved) << text;
        }
    }
    EXPECT_EQ(canaryruns, 0);
}

// Owns the X clipboard on a connection of its own and answers requests until stopped.
struct clipboardowner {
    Display *d = nullptr;
    Window w = 0;
    std::string text;
    // Set by the destroying thread and read by the server thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread server;

    // Sets up the text and the window before the thread starts. From then on the connection
    // belongs to the thread until it is joined. The destructor copes with a start that returned
    // false.
    bool start(const std::string &t) {
        text = t;
        d = XOpenDisplay(nullptr);
        if (!d) return false;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        // Asks the server who owns the selection, because XSetSelectionOwner does not report
        // whether it succeeded.
        if (XGetSelectionOwner(d, clipboard) != w) return false;
        server = std::thread([this] { serve(); });
        return true;
    }
    void serve() {
        Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        while (!stop) {
            // Empties Xlib's own queue before polling: events already read from the socket would
            // not make it readable again, so poll would not notice them.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != SelectionRequest) continue;
                XSelectionRequestEvent &r = e.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                // None tells the requestor that the conversion was refused. It is replaced only
                // for the two text targets, once the text has been stored in the requestor's
                // property.
                reply.xselection.property = None;
                if (r.target == utf8 || r.target == XA_STRING) {
                    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(text.data()), (int)text.size());
                    reply.xselection.property = r.property;
                }
                XSendEvent(d, r.requestor, False, 0, &reply);
                XFlush(d);
            }
            pollfd p = {ConnectionNumber(d), POLLIN, 0};
            // The 20 ms limit lets the loop notice stop even when no event arrives.
            poll(&p, 1, 20);
        }
    }
    ~clipboardowner() {
        // The order matters: the thread uses the connection until it has ended, so it must be
        // joined before the display is closed. If start failed there is no thread to join.
        stop = true;
        if (server.joinable()) server.join();
        if (d) XCloseDisplay(d);
    }
};

TEST_F(CommandLineTest, CtrlVPastesTheClipboard) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test run's X server";
    clipboardowner owner;
    ASSERT_TRUE(owner.start("pasted\ttext\n;" + std::string(300, 'x')));
    open("/echo ");
    key(HOME);
    SDL_SetModState(KMOD_LCTRL);
    // 22 is the control character that Ctrl+V produces. The modifier state is set by hand around
    // the key and reset at once, so later keys are not taken as Ctrl combinations.
    key(SDLK_v, 22);
    SDL_SetModState(KMOD_NONE);
    // Appended at the end whatever the cursor, without control characters, cut at 259.
    std::string expect = "/echo pastedtext;" + std::string(259 - 17, 'x');
    // "/echo pastedtext;" has 17 characters, which leaves room for 242 of the 300 x. The cursor
    // stays at 0, where HOME put it.
    EXPECT_EQ(line(), expect);
    EXPECT_EQ(commandcursor, 0);

    char *text = platformclipboardtext();
    ASSERT_NE(text, nullptr);
    // The platform call returns the text with its tab and newline, so dropping control characters
    // is the job of the paste. The caller owns the returned string and frees it.
    EXPECT_EQ(std::string(text), owner.text);
    freestring(text);
}

TEST(Clipboard, NothingWithoutADisplay) {
    const char *display = getenv("DISPLAY");
    bool had = display != nullptr;
    // Copied because the pointer from getenv may stop being valid once the environment is changed.
    std::string saved = had ? display : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(platformclipboardtext(), nullptr);
    setenv("DISPLAY", ":kmnosuchdisplay", 1);
    EXPECT_EQ(platformclipboardtext(), nullptr);
    if (had)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");

    // Pasting with nothing to paste leaves the line as it is.
    if (commandlineopen) routekeyevent(SDLK_ESCAPE, false, 0);
    // The variable was just restored, so it is taken away again for the paste. This test has no
    // fixture, which is why it also opens and closes the line itself.
    unsetenv("DISPLAY");
    runscript("saycommand kept");
    pasteclipboard();
    EXPECT_STREQ(commandline, "kept");
    routekeyevent(SDLK_ESCAPE, false, 0);
    if (had) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
