// Script files and the two configuration files the program writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filesizelimit.h"
#include "core/engine.h"
#include "game/game.h"
#include "ui/ui.h"

// A persistent and an ordinary variable with the same range and default, so the tests can check
// that only the first reaches the saved file.
VARP(cfgtestsaved, 0, 5, 100);
VAR(cfgtestunsaved, 0, 5, 100);

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for comparisons. A file that can't be opened gives an empty
// string.
std::string readtext(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The newline that ends the last line adds no extra element, while an empty line in between gives
// an empty string. The line counts below depend on both.
std::vector<std::string> splitlines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

// Returns the first line equal to the whole text, or -1, so tests can compare the order in which
// lines were written.
int indexof(const std::vector<std::string> &lines, const std::string &line) {
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == line) return int(i);
    return -1;
}

// Console lines are newest first; marking the console lets a test look only at what came after.
void markconsole() { consoleprint("cfgtest mark"); }

// Walks from the newest line back to the latest mark, so output from before markconsole is
// ignored. Without a mark it searches the whole console.
bool consolehas(const char *text) {
    for (int i = 0; i < consolelines.length() && !strstr(consolelines[i], "cfgtest mark"); i++)
        if (strstr(consolelines[i], text)) return true;
    return false;
}

// Defines an alias as if from a particular source: persist false stands for data files, inoverride
// true for a map script. Both globals are put back afterwards, so one definition does not affect
// the next. setalias is handed a fresh heap copy of the action.
void definealias(const char *name, const char *action, bool persist, bool inoverride = false) {
    bool oldpersist = persistaliases, oldoverride = overridemode;
    persistaliases = persist;
    overridemode = inoverride;
    setalias(name, newstring(action));
    persistaliases = oldpersist;
    overridemode = oldoverride;
}

struct ConfigTest : ::testing::Test {
    fs::path home;

    void SetUp() override {
        // The module is started only if no earlier test has done so, and it stays running for the
        // tests that follow.
        if (!gameclient) startgamemodule("fps");
        char tmpl[] = "/tmp/kmcfgtest-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home = tmpl;
        usehomedir(tmpl);
    }
    void TearDown() override {
        // Stops using the directory before it is deleted.
        usehomedir("");
        fs::remove_all(home);
    }
    std::vector<std::string> savedlines() {
        writecfg();
        return splitlines(readtext(home / "config.cfg"));
    }
    // The saved configuration with only this file's persistent variables: the others' hooks need a window
    // when the file is read back.
    std::string savedtext() {
        // Remembers exactly the variables whose flag is about to be cleared, so that restoring
        // does not make others persistent. They are gathered first and changed after the walk.
        std::vector<ident *> others;
        identtable->each([&](const char *, ident &id) {
            if (id.kind == ID_VAR && id.persist && strncmp(id.name, "cfgtest", 7)) others.push_back(&id);
        });
        for (ident *id : others) id->persist = false;
        writecfg();
        for (ident *id : others) id->persist = true;
        return readtext(home / "config.cfg");
    }
};

// Binds through the script, with every word escaped the way the configuration writes it.
std::string scriptword(const char *text) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    writescriptword(f, text);
    fclose(f);
    std::string word(buf, len);
    free(buf);
    return word;
}

void setbind(const char *key, const char *action, const char *editaction) {
    runscript(("bind " + scriptword(key) + " " + scriptword(action)).c_str());
    runscript(("editbind " + scriptword(key) + " " + scriptword(editaction)).c_str());
}

// Returns the action bound to the key in the normal or the edit set, with an empty string for a
// null result. The script result belongs to the caller and is released with delete[].
std::string bindof(const char *key, bool edit) {
    char *r = runscriptret(((edit ? "geteditbind " : "getbind ") + scriptword(key)).c_str());
    std::string value = r ? r : "";
    delete[] r;
    return value;
}

TEST_F(ConfigTest, SavedConfigurationLayout) {
    runscript("name cfgplayer; team cfgt");
    definealias("cfgkept", "echo kept", true);
    cfgtestsaved = 7;
    writecfg();
    std::string text = readtext(home / "config.cfg");
    std::vector<std::string> lines = splitlines(text);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "// automatically written on exit, DO NOT MODIFY");
    EXPECT_EQ(lines[1], "// delete this file to have data/defaults.cfg overwrite these settings");
    EXPECT_EQ(lines[2], "// modify settings in game, or put settings in autoexec.cfg to override anything");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "name \"cfgplayer\"");
    EXPECT_EQ(lines[5], "team \"cfgt\"");
    EXPECT_EQ(lines[6], "");
    int var = indexof(lines, "cfgtestsaved 7");
    int alias = indexof(lines, "\"cfgkept\" = [echo kept]");
    // Index 6 is the empty line after name and team, so the variables must come later, and the
    // aliases after them.
    ASSERT_GT(var, 6) << text;
    ASSERT_GT(alias, var) << text;
    // Variables, then an empty line before the bindings, and another before the aliases.
    int blanks = 0;
    for (int i = var; i < alias; i++) blanks += lines[i].empty();
    EXPECT_GE(blanks, 2) << text;
    EXPECT_EQ(text.back(), '\n');
}

// An empty name or team is left out: "team \"\"" read back would print the team instead of setting it.
TEST_F(ConfigTest, IdentityIsSavedOnlyWhenSet) {
    struct {
        const char *set, *lines;
    } cases[] = {
        {"name \" \"; team \" \"", ""},
        {"name cfgplayer; team \" \"", "name \"cfgplayer\"\n"},
        {"name \" \"; team red", "team \"red\"\n"},
        {"name cfgplayer; team red", "name \"cfgplayer\"\nteam \"red\"\n"},
    };
    for (auto &c : cases) {
        runscript(c.set);
        writecfg();
        std::string text = readtext(home / "config.cfg");
        // Between the header's empty line and the one before the crosshair.
        size_t start = text.find("anything\n\n") + 10, end = text.find("\nloadcrosshair");
        ASSERT_LE(start, end) << text;
        // start skips the 10 characters of "anything" and two newlines. end is the newline of the
        // empty line before loadcrosshair, so the slice keeps the newline of the last identity
        // line. With neither value set, start equals end and the slice is empty.
        EXPECT_EQ(text.substr(start, end - start), c.lines) << c.set;
    }
}

TEST_F(ConfigTest, PersistenceRules) {
    definealias("cfgfromdata", "echo data", false);
    definealias("cfguser", "echo user", true);
    // This name and the next show that "nextmap_" keeps an alias out of the file wherever it
    // stands in the name, even if the alias is persistent.
    definealias("cfgnextmap_x", "echo vote", true);
    definealias("nextmap_y", "echo vote", true);
    definealias("cfgempty", "", true);
    // Defined only in override mode, so there is no user definition underneath and nothing may be
    // saved.
    definealias("cfgmaponly", "echo map", true, true);
    // A map script overriding the user's alias must not cost the user's own definition.
    definealias("cfgusermacro", "echo mine", true);
    definealias("cfgusermacro", "echo the map's", true, true);
    std::string text;
    for (const std::string &l : savedlines()) text += l + "\n";

    EXPECT_NE(text.find("\"cfguser\" = [echo user]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"cfgusermacro\" = [echo mine]\n"), std::string::npos) << text;
    for (const char *absent : {"cfgfromdata", "nextmap_", "cfgempty", "cfgmaponly", "the map's", "cfgtestunsaved"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
    // The newline in front ties the match to the start of a line. The value is left open, since
    // other tests change it.
    EXPECT_NE(text.find("\ncfgtestsaved "), std::string::npos) << text;
}

// Everything writecfg writes, read back into a reset state, gives the same identifiers with the same
// values, and saving again writes the same file.
TEST_F(ConfigTest, SavedConfigurationReadsBackExactly) {
    // Names and actions with characters that mean something to the script reader. A lone "]" would
    // close the bracket block that plain actions are saved in, and a line end or quote could cut a
    // word short. Most of the tricky actions contain "echo injected", which reaches the console
    // only if part of the action is run as code.
    struct {
        const char *name, *action;
    } aliases[] = {
        {"cfgplain", "echo plain"},
        {"cfgbrackets", "]; echo injected; ["},
        {"cfgquote", "say \"hi\" // echo injected"},
        {"cfglines", "echo one\necho injected\r"},
        {"cfgblocklines", "echo one\n\necho two"},
        {"cfgsubst", "@cfgplain @(echo injected) $cfgplain"},
        {"cfgcaret", "^\" ^^ ^n"},
        {"cfg odd\"name", "x"},
        {"/ab", "echo slash"},
        {"//cfgcomment", "x"},
        {"", "echo empty"},
        {"/cfg\"quote\nline", "x"},
        {"cfg;semi", "x"},
        {"$cfgdollar", "x"},
        {"@cfgat", "x"},
        {"cfg[open", "[ ] ]"},
        {" ", "  "},
    };
    struct {
        const char *key, *action, *editaction;
    } binds[] = {
        {"CFGKEY", "echo injected\"", "]"},
        {"/", "say // x", ""},
        {";", "", "@@cfgplain"},
        {"", "echo empty key", ""},
    };
    // The row with "/" matters because slashes at the end of longer directories are dropped when
    // saved, and here nothing else would remain.
    struct {
        const char *command;
        int kind;
        const char *text, *ext;
    } completions[] = {
        {"cfgmap", COMPLETEFILES, "packages/base", "ogz"},
        {"cfgany", COMPLETEFILES, "data", nullptr},
        {"cfgroot", COMPLETEFILES, "/", "cfg"},
        {"/cfgslash", COMPLETELIST, "a \"b\" [c", nullptr},
        {"", COMPLETELIST, "x y", nullptr},
    };
    for (auto &a : aliases) definealias(a.name, a.action, true);
    for (int i = 0; i < int(sizeof(binds) / sizeof(binds[0])); i++) {
        // Registers each key name under a code of its own, -9000 to -9003, so that bind can find
        // keys that don't otherwise exist.
        std::string keymap = "keymap " + std::to_string(-9000 - i) + " \"" + binds[i].key + "\"";
        runscript(keymap.c_str());
        setbind(binds[i].key, binds[i].action, binds[i].editaction);
    }
    for (auto &c : completions) registercompletion(c.command, c.kind, c.text, c.ext);
    cfgtestsaved = 42;
    std::string saved = savedtext();

    // Replaces everything that was saved with other values, so that the checks after reading can
    // only pass with what the file brings back.
    for (auto &a : aliases) definealias(a.name, "changed", true);
    for (auto &b : binds) setbind(b.key, "", "");
    for (auto &c : completions) registercompletion(c.command, c.kind, "", nullptr);
    cfgtestsaved = 1;
    markconsole();
    ASSERT_TRUE(runcfgfile("config.cfg"));
    for (auto &a : aliases) EXPECT_STREQ(aliasvalue(a.name), a.action) << '"' << a.name << '"';
    // These are the names that "/ab", "//cfgcomment" and the quoted one would get if reading
    // dropped their leading slash.
    for (const char *stray : {"ab", "/cfgcomment", "cfg\"quote\nline"}) EXPECT_FALSE(hasident(stray)) << stray;
    for (auto &b : binds) {
        EXPECT_EQ(bindof(b.key, false), b.action) << b.key;
        EXPECT_EQ(bindof(b.key, true), b.editaction) << b.key;
    }
    EXPECT_EQ(cfgtestsaved, 42);
    EXPECT_FALSE(consolehas("injected"));
    EXPECT_FALSE(consolehas("unknown"));
    // Saving the restored state must give the same bytes, which also covers the completions that
    // have no check of their own above.
    EXPECT_EQ(savedtext(), saved);
}

TEST_F(ConfigTest, FailedWriteKeepsTheOldConfiguration) {
    { std::ofstream(home / "config.cfg") << "old\n"; }
    {
        // A disk that fills up halfway through the configuration.
        filesizelimit full(64);
        writecfg();
        saveinitcfg();
    }
    // The old file survives and no partial init.cfg appears, so a failed write must not touch the
    // final name.
    EXPECT_EQ(readtext(home / "config.cfg"), "old\n");
    EXPECT_FALSE(fs::exists(home / "init.cfg"));

    writecfg();
    EXPECT_NE(readtext(home / "config.cfg"), "old\n");
    // Only config.cfg may remain, after the two failed writes as well as the successful one.
    EXPECT_EQ(std::distance(fs::directory_iterator(home), {}), 1) << "a temporary file was left";
}

TEST_F(ConfigTest, InitCfgHasTheSettingsInOrder) {
    saveinitcfg();
    std::vector<std::string> lines = splitlines(readtext(home / "init.cfg"));
    // Two header lines and twelve settings. The names below must stay in the order in which they
    // are written, since entry i is compared with line i + 2.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "// automatically written on exit, DO NOT MODIFY");
    EXPECT_EQ(lines[1], "// modify settings in game");
    const char *names[] = {"scr_w", "scr_h", "colorbits", "depthbits", "stencilbits", "fsaa", "vsync",
                           "shaders", "shaderprecision", "soundchans", "soundfreq", "soundbufferlen"};
    for (int i = 0; i < 12; i++) {
        // The expected number is read from the running variable, so the test does not depend on
        // defaults or on the machine.
        std::string expect = std::string(names[i]) + " " + std::to_string(varvaluebyname(names[i]));
        EXPECT_EQ(lines[i + 2], expect);
    }
}

TEST_F(ConfigTest, MissingAndEmptyFilesAreNotRead) {
    { std::ofstream(home / "cfgempty.cfg"); }
    { std::ofstream(home / "cfgset.cfg") << "cfgtestunsaved 9\n"; }
    // An empty file is reported like a missing one: both return false.
    EXPECT_FALSE(runcfgfile("cfgmissing.cfg"));
    EXPECT_FALSE(runcfgfile("cfgempty.cfg"));
    EXPECT_TRUE(runcfgfile("./cfgset.cfg"));
    EXPECT_EQ(cfgtestunsaved, 9);

    markconsole();
    runscript("exec \"./sub/../cfgmissing.cfg\"; exec cfgempty.cfg");
    EXPECT_TRUE(consolehas("could not read \"./sub/../cfgmissing.cfg\""));
    EXPECT_TRUE(consolehas("could not read \"cfgempty.cfg\""));
    // A new mark hides the two messages just checked, so the next check sees only what the
    // successful exec prints.
    markconsole();
    runscript("exec cfgset.cfg");
    EXPECT_FALSE(consolehas("could not read"));
}

} // namespace
