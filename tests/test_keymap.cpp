// Key map, bindings, release actions, key routing and the saved bind lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "ui/ui.h"
#include "world/worldcommands.h"

namespace {

// kmkeystate and kmlog append here, so the contents give the order in which actions ran.
std::vector<std::string> keylog;

// A command taking the key state, like the movement commands.
void kmkeystate(int *down) { keylog.push_back(*down ? "down" : "up"); }
COMMAND(kmkeystate, "D");
void kmlog(char *text) { keylog.push_back(text); }
COMMAND(kmlog, "s");
// Counts runs of a command that is named only inside bind texts; anything above 0 means saved text
// was executed instead of read back.
int canaryruns = 0;
void kmcanary() { canaryruns++; }
COMMAND(kmcanary, "");

// Codes far from SDL's, so no real key of the shipped key map is touched.
const int KEYA = 5001, KEYB = 5002, KEYC = 5003;

// consolelines[0] is the newest line, so counting down from n - 1 joins the last n lines oldest
// first. With fewer than n lines the loop ends at once and the result is empty.
std::string consoletail(int n = 1) {
    std::string s;
    for (int i = n - 1; i >= 0 && i < consolelines.length(); i--) s += consolelines[i];
    return s;
}

void press(int code) { routekeyevent(code, true, 0); }
void release(int code) { routekeyevent(code, false, 0); }
void tap(int code) {
    press(code);
    release(code);
}

// A null result becomes "(none)", which keeps it apart from the empty string that an unknown key
// gives. The returned string belongs to the caller, so it is copied before being freed.
std::string bindof(const char *key) {
    fixedstring cmd;
    formatstr(cmd, "getbind %s", key);
    char *r = runscriptret(cmd);
    std::string s = r ? r : "(none)";
    freestring(r);
    return s;
}

// The action goes through the script parser, so its brackets must balance; bindvalue avoids this.
void bindraw(const char *key, const char *action, bool edit = false) {
    std::string s = std::string(edit ? "editbind " : "bind ") + key + " [" + action + "]";
    runscript(s.c_str());
}

struct KeymapTest : ::testing::Test {
    void SetUp() override {
        static bool mapped = false;
        // The key map outlives a single test, so the three records are added once per process.
        if (!mapped) {
            runscript("keymap 5001 KMKEYA; keymap 5002 KMKEYB; keymap 5003 KMKEYC");
            mapped = true;
        }
        // Override mode must be off first, or the binds below would be refused and old actions
        // would stay.
        overridemode = false;
        ineditmode = false;
        for (const char *k : {"KMKEYA", "KMKEYB", "KMKEYC"}) {
            runscript((std::string("bind ") + k + " \"\"; editbind " + k + " \"\"").c_str());
        }
        // A key-down drops what is still pending from an earlier test.
        for (int k : {KEYA, KEYB, KEYC}) press(k);
        keylog.clear();
        canaryruns = 0;
    }
    void TearDown() override {
        overridemode = false;
        ineditmode = false;
    }
};

TEST_F(KeymapTest, BindAndGetbindIgnoreCaseAndReportUnknownKeys) {
    runscript("bind kmkeya [kmlog a]; editbind KmKeyA [kmlog ea]");
    EXPECT_EQ(bindof("KMKEYA"), "kmlog a");
    char *r = runscriptret("geteditbind kmkeya");
    EXPECT_STREQ(r, "kmlog ea");
    freestring(r);
    EXPECT_NE(findkey("kMkEyA"), nullptr);
    EXPECT_EQ(findkey("kmnosuchkey"), nullptr);

    runscript("bind kmnosuchkey [kmlog x]");
    EXPECT_EQ(consoletail(), "\f7unknown key \"kmnosuchkey\"");
    runscript("editbind kmnosuchkey [kmlog x]");
    EXPECT_EQ(consoletail(), "\f7unknown key \"kmnosuchkey\"");
    EXPECT_EQ(bindof("kmnosuchkey"), "");
    r = runscriptret("geteditbind kmnosuchkey");
    EXPECT_STREQ(r, "");
    freestring(r);

    // Events of codes without a record are ignored.
    tap(5999);
    EXPECT_TRUE(keylog.empty());
}

TEST_F(KeymapTest, OverrideModeRefusesChangesButNotGetters) {
    runscript("bind KMKEYA [kmlog before]");
    overridemode = true;
    runscript("bind KMKEYA [kmlog after]");
    EXPECT_EQ(consoletail(), "\f7cannot override bind \"KMKEYA\"");
    runscript("editbind KMKEYA [kmlog after]");
    EXPECT_EQ(consoletail(), "\f7cannot override editbind \"KMKEYA\"");
    runscript("keymap 5010 KMKEYOVERRIDE");
    EXPECT_EQ(consoletail(), "\f7cannot override keymap 5010");
    EXPECT_EQ(findkey("KMKEYOVERRIDE"), nullptr);
    EXPECT_EQ(bindof("KMKEYA"), "kmlog before");
    overridemode = false;
    tap(KEYA);
    EXPECT_EQ(keylog, (std::vector<std::string>{"before"}));
}

TEST_F(KeymapTest, EditActionRunsOnlyInEditMode) {
    // KMKEYB has no edit action, so in edit mode its normal one still runs.
    runscript("bind KMKEYA [kmlog play]; editbind KMKEYA [kmlog edit]; bind KMKEYB [kmlog onlyplay]");
    tap(KEYA);
    tap(KEYB);
    ineditmode = true;
    tap(KEYA);
    tap(KEYB);
    EXPECT_EQ(keylog, (std::vector<std::string>{"play", "onlyplay", "edit", "onlyplay"}));
}

TEST_F(KeymapTest, KeyStateCommandsAndReleaseActions) {
    // The D command runs with its key down and again, through its release action, with it up; the
    // bound action itself never runs on a key-up.
    runscript("bind KMKEYA [kmkeystate; kmlog pressed]");
    press(KEYA);
    EXPECT_EQ(keylog, (std::vector<std::string>{"down", "pressed"}));
    release(KEYA);
    EXPECT_EQ(keylog, (std::vector<std::string>{"down", "pressed", "up"}));
    // The first key-up used up the release action, so a second one adds nothing.
    release(KEYA);
    EXPECT_EQ(keylog.size(), 3u);

    // Two onrelease calls run in order; those of another key are left alone.
    keylog.clear();
    runscript("bind KMKEYB [onrelease [kmlog b1]; onrelease [kmlog b2]]; bind KMKEYC [onrelease [kmlog c]]");
    press(KEYB);
    press(KEYC);
    release(KEYB);
    EXPECT_EQ(keylog, (std::vector<std::string>{"b1", "b2"}));
    release(KEYC);
    EXPECT_EQ(keylog, (std::vector<std::string>{"b1", "b2", "c"}));

    // A second key-down discards the release action pending from the first.
    keylog.clear();
    press(KEYB);
    // Without the discard the log would read b1, b2, b1, b2.
    press(KEYB);
    release(KEYB);
    EXPECT_EQ(keylog, (std::vector<std::string>{"b1", "b2"}));

    // Outside a key action onrelease and the D argument attach nothing.
    keylog.clear();
    // With no key pressed the state is reported as up, which is the first entry below; stray never
    // shows up, even after a key is released.
    runscript("onrelease [kmlog stray]; kmkeystate");
    tap(KEYA);
    EXPECT_EQ(keylog, (std::vector<std::string>{"up", "down", "pressed", "up"}));
}

TEST_F(KeymapTest, ActionThatRebindsItsOwnKey) {
    // Under the sanitizers this also shows the running text is not freed while it runs.
    runscript("bind KMKEYA [bind KMKEYA [kmlog second]; kmlog first]");
    // The first tap finishes the old text, including the kmlog after the rebind; the new action
    // takes effect from the second tap.
    tap(KEYA);
    tap(KEYA);
    EXPECT_EQ(keylog, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(bindof("KMKEYA"), "kmlog second");

    keylog.clear();
    // Two rebinds within one run: the text being run must survive both, and the later one, y,
    // wins.
    runscript("bind KMKEYB [bind KMKEYB [kmlog x]; bind KMKEYB [kmlog y]; kmlog rebound_twice]");
    tap(KEYB);
    tap(KEYB);
    EXPECT_EQ(keylog, (std::vector<std::string>{"rebound_twice", "y"}));

    keylog.clear();
    ineditmode = true;
    // The edit action empties itself, so the second tap falls back to the normal one although edit
    // mode is still on.
    runscript("editbind KMKEYC [editbind KMKEYC \"\"; kmlog edit_once]; bind KMKEYC [kmlog plain]");
    tap(KEYC);
    tap(KEYC);
    EXPECT_EQ(keylog, (std::vector<std::string>{"edit_once", "plain"}));
}

TEST_F(KeymapTest, KeysAddedDuringAnActionKeepThePressedKey) {
    // Enough records to move the table's storage while KMKEYA's action runs.
    std::string action = "kmkeystate";
    // Static, so that repeating the test in one process adds new codes and names each time.
    static int next = 6000;
    for (int i = 0; i < 40; i++, next++) action += "; keymap " + std::to_string(next) + " kmgrow" + std::to_string(next);
    bindraw("KMKEYA", action.c_str());
    // up is logged only if the key-up still finds the release action that was attached before the
    // 40 new records were added.
    tap(KEYA);
    EXPECT_EQ(keylog, (std::vector<std::string>{"down", "up"}));
}

TEST_F(KeymapTest, OpenCommandLineTakesEveryKey) {
    runscript("bind KMKEYA [kmlog bound; onrelease [kmlog released]]");
    press(KEYA);
    runscript("saycommand");
    ASSERT_TRUE(commandlineopen);
    // The open line takes both events: the key-down neither runs the action nor discards the
    // release action pending from the first press, which fires at the release after the line has
    // closed.
    tap(KEYA);
    release(KEYA);
    EXPECT_EQ(keylog, (std::vector<std::string>{"bound"}));
    routekeyevent(27, false, 0); // Escape closes the line
    EXPECT_FALSE(commandlineopen);
    release(KEYA);
    EXPECT_EQ(keylog, (std::vector<std::string>{"bound", "released"}));
}

std::string savedbinds() {
    FILE *f = tmpfile();
    savebinds(f);
    std::string text;
    // Switching one stream from writing to reading needs a reposition in between.
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) text += (char)c;
    fclose(f);
    return text;
}

std::vector<std::string> linesabout(const std::string &text, const std::string &key) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // Matching with the quotes keeps out keys whose names merely contain this one.
        if (line.find("\"" + key + "\"") != std::string::npos) out.push_back(line);
        // A last line without a newline leaves end at npos, where end + 1 would wrap to 0 and
        // restart the scan.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

TEST_F(KeymapTest, SavedBindLines) {
    runscript("editbind KMKEYA [kmlog edit]; bind KMKEYA [kmlog \"quoted\" [nested]]; bind KMKEYC [kmlog c]");
    std::string text = savedbinds();
    // The normal bind comes before the edit one although it was set later, and KMKEYB, with both
    // actions empty, gets no line.
    EXPECT_EQ(linesabout(text, "KMKEYA"), (std::vector<std::string>{"bind \"KMKEYA\" [kmlog \"quoted\" [nested]]", "editbind \"KMKEYA\" [kmlog edit]"}));
    EXPECT_TRUE(linesabout(text, "KMKEYB").empty());
    EXPECT_EQ(linesabout(text, "KMKEYC"), (std::vector<std::string>{"bind \"KMKEYC\" [kmlog c]"}));
    EXPECT_EQ(text.back(), '\n');
}

// Binds through the command's own argument path, so the action is exactly the text, not script.
void bindvalue(const char *key, const char *action, bool edit) {
    ident *id = findident(edit ? "editbind" : "bind");
    // A failed ASSERT_NE leaves only this helper, not the test that called it.
    ASSERT_NE(id, nullptr);
    char *args[2] = {newstring(key), newstring(action)};
    void *argv[2] = {args[0], args[1]};
    // Called directly, the action skips parsing, so unbalanced brackets, quotes and line breaks
    // arrive unchanged.
    id->caller(id->fun, id->owner, argv, 2);
    freestring(args[0]);
    freestring(args[1]);
}

TEST_F(KeymapTest, SavedBindsReadBackExactlyAndRunNothing) {
    const char *actions[] = {
        "a ] kmcanary",     "kmcanary ]; [",   "x\" ; kmcanary; \"", "line\nkmcanary", "cr\rkmcanary",
        "// kmcanary",      "[echo @kmx] @@y", "^q ^^ ^",             "\"",             "]",
        "[[",               "(kmcanary)",      "$kmx",                 "tab\tend",       "a/;kmcanary",
    };
    for (const char *action : actions) {
        for (bool edit : {false, true}) {
            const char *get = edit ? "geteditbind KMKEYB" : "getbind KMKEYB";
            bindvalue("KMKEYB", action, edit);
            std::string saved = savedbinds();
            // Emptied first, so what the getter returns below can only come from the saved text.
            bindvalue("KMKEYB", "", edit);
            runscript(saved.c_str());
            char *r = runscriptret(get);
            EXPECT_STREQ(r, action) << saved;
            freestring(r);
            bindvalue("KMKEYB", "", edit);
        }
    }
    // No key is pressed in this test, so any run would come from reading the saved lines.
    EXPECT_EQ(canaryruns, 0);
}

}  // namespace
