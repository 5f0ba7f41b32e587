#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/engine.h"

// Test-only identifiers, named so nothing else in the program can clash with them.
VAR(sttestvar, 5, 200, 500);
VAR(sttestreadonly, 1, 7, 0);
VARP(sttestpersist, 0, 3, 10);
static int sthookcalls = 0;
VARF(sttesthooked, 0, 0, 100, sthookcalls++);

static int stcanarycount = 0;
static void stcanary() { stcanarycount++; }
COMMAND(stcanary, "");

static std::string stlast[4];
static int stints[2];
static float stfloat;
static void stspec(char *a, int *b, float *c, char *d) {
    stlast[0] = a;
    stints[0] = *b;
    stfloat = *c;
    stlast[1] = d;
    d[0] = '\0'; // an s argument is the word's own writable storage, also when the word is missing
}
COMMAND(stspec, "sifs");

static std::vector<std::string> stwords;
static void stvargs(char **words, int *count) {
    stwords.assign(words, words + *count);
}
COMMAND(stvargs, "V");

static void stjoined(char *s, char *a, char *b) {
    stlast[0] = s;
    stlast[1] = a;
    stlast[2] = b;
}
COMMAND(stjoined, "sCC");

static void stkey(int *down) { stints[1] = *down; }
COMMAND(stkey, "D");

static void strecord(char *key, char *action) {
    stlast[2] = key;
    stlast[3] = action;
}
COMMAND(strecord, "ss");

static void stbadletter(char *) {}
COMMAND(stbadletter, "x");
static void sttoomany(char *, char *, char *, char *, char *, char *, char *, char *, char *) {}
COMMAND(sttoomany, "sssssssss");

struct stowner {
    int calls = 0;
    int last = 0;
};
static stowner stownerobj;
static void stownedcmd(stowner *o, int *v) {
    o->calls++;
    o->last = *v;
}
static int stownedreg = (registerownedcommand("stowned", stownedcmd, &stownerobj, "i"), 0);

static std::string run(const char *script) {
    char *r = runscriptret(script);
    std::string out = r ? r : "<none>";
    delete[] r;
    return out;
}

static std::string stripcolours(const char *line) {
    while (line[0] == '\f' && line[1]) line += 2;
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Runs script and returns what it printed, oldest line first, without colour prefixes.
static std::vector<std::string> printed(const char *script, std::string *result = nullptr) {
    static int seq = 0;
    char mark[64];
    snprintf(mark, sizeof(mark), "\f7<<test mark %d>>", ++seq);
    addconsoleline(mark);
    std::string r = run(script);
    if (result) *result = r;
    std::vector<std::string> lines;
    for (int i = 0; i < consolelines.length() && strcmp(consolelines[i], mark); i++) lines.insert(lines.begin(), stripcolours(consolelines[i]));
    return lines;
}

typedef std::vector<std::string> lines;

struct script : ::testing::Test {
    void SetUp() override {
        overridemode = false;
        persistaliases = true;
        keypressedstate = false;
        scriptsteplimit = scriptlengthlimit = 0;
        sttestvar = 200;
        sttestpersist = 3;
        sttesthooked = 0;
        sthookcalls = 0;
        stcanarycount = 0;
        undooverrides();
        dropsleeps(false);
        gamemillis = 0;
    }
    void TearDown() override {
        overridemode = false;
        undooverrides();
        dropsleeps(false);
        gamemillis = 0;
    }
};

TEST_F(script, statementsandwords) {
    struct {
        const char *script, *result;
        lines out;
    } cases[] = {
        {"", "<none>", {}},
        {"// only a comment\n   // and another", "<none>", {}},
        {"42", "42", {}},
        {"0", "0", {}},
        {"0x0", "0x0", {}},
        {"-5", "-5", {}},
        {"abc", "abc", {"unknown command: abc"}},
        {"42; \"\" ignored", "42", {}},
        {"42\n\n;;", "42", {}},
        {"echo a;b", "b", {"a", "unknown command: b"}},
        {"echo \"a;b\"", "<none>", {"a;b"}},
        {"echo a/;b", "<none>", {"a/;b"}},
        {"echo a//b c", "<none>", {"a"}},
        {"echo a // comment ; echo hidden\necho next", "<none>", {"a", "next"}},
        {"/echo slash", "<none>", {"slash"}},
        {"echo \"\" \"unclosed\necho x", "<none>", {" unclosed", "x"}},
        {"echo (+ 1 2)", "<none>", {"3"}},
        {"echo (foo)", "<none>", {"unknown command: foo", "foo"}},
        {"(+ 40 2)", "42", {}},
        {"echo [abc", "<none>", {"missing \"]\"", ""}},
        {"echo [abc; echo after\necho more", "<none>", {"missing \"]\"", ""}},
        {"echo (abc", "<none>", {"missing \")\"", ""}},
        {"echo x (echo [in) y; echo z", "<none>", {"missing \"]\"", "", "x  y", "z"}},
        {"echo [a [b] c] [(d)]", "<none>", {"a [b] c (d)"}},
        {"echo [\"]\" x]", "<none>", {"\"]\" x"}},
        {"echo [a // ] gone\nb]", "<none>", {"a ", "b"}},
        {"echo [a\r\nb]", "<none>", {"a", "b"}},
        {"echo $nosuchname", "<none>", {"unknown alias lookup: nosuchname", "$nosuchname"}},
        {"echo $sttestvar", "<none>", {"200"}},
        {"echo $echo", "<none>", {"unknown alias lookup: echo", "$echo"}},
        // 25 words at most; the rest of the statement is dropped unread, blocks included.
        {"echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26", "<none>",
         {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24"}},
        {"echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 [x; echo leaked]; echo next", "<none>",
         {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24", "next"}},
    };
    for (auto &c : cases) {
        std::string result;
        EXPECT_EQ(printed(c.script, &result), c.out) << c.script;
        EXPECT_EQ(result, c.result) << c.script;
    }
}

TEST_F(script, aliasesandsubstitution) {
    EXPECT_EQ(printed("stx = [hello world]; echo $stx; echo \"$stx\""), (lines{"hello world", "$stx"}));
    run("stx =");
    ASSERT_NE(findident("stx"), nullptr);
    EXPECT_STREQ(aliasvalue("stx"), "");

    run("stfive = 5");
    struct {
        const char *block, *value;
    } cases[] = {
        {"[echo @stfive]", "echo 5"},
        {"[a [echo @stfive]]", "a [echo @stfive]"},
        {"[a [echo @@stfive]]", "a [echo 5]"},
        {"[[[@@@stfive @@stfive]]]", "[[5 @@stfive]]"},
        {"[(@stfive)]", "(5)"},
        {"[@(+ 2 3)x]", "5x"},
        {"[a [@@(+ 2 3)] [@(+ 2 3)]]", "a [5] [@(+ 2 3)]"},
        {"[@nosuchalias.]", "."},
        {"[@sttestvar]", ""},
        {"[@ x]", " x"},
        {"[\"@stfive\"]", "\"@stfive\""},
    };
    for (auto &c : cases) {
        std::string s = std::string("sty = ") + c.block;
        run(s.c_str());
        EXPECT_STREQ(aliasvalue("sty"), c.value) << c.block;
    }
    EXPECT_EQ(run("getalias stfive"), "5");
    EXPECT_EQ(run("getalias sttestvar"), "");
    EXPECT_EQ(run("getalias nosuchalias"), "");
    EXPECT_EQ(printed("alias stz [echo made]; stz"), (lines{"made"}));
}

TEST_F(script, aliascallarguments) {
    run("arg1 = old1; arg2 = old2; arg3 = old3; arg4 = old4");
    run("stf = [echo $numargs $arg1 $arg2 $arg3 $arg4; result [body]]");
    std::string result;
    EXPECT_EQ(printed("stf a b c", &result), (lines{"3 a b c old4"}));
    EXPECT_EQ(result, "body");
    EXPECT_EQ(numargs, 3);
    EXPECT_STREQ(aliasvalue("arg1"), "old1");
    EXPECT_STREQ(aliasvalue("arg3"), "old3");
    // Arguments beyond the count keep whatever they had.
    EXPECT_EQ(printed("stf x"), (lines{"1 x old2 old3 old4"}));
    EXPECT_EQ(numargs, 1);
    // Nested calls see their own arguments and give the outer ones back.
    EXPECT_EQ(printed("stg = [echo $arg1; stf inner; echo $arg1]; stg outer"), (lines{"outer", "1 inner old2 old3 old4", "outer"}));
}

TEST_F(script, redefiningarunningalias) {
    EXPECT_EQ(printed("str = [str = [echo second]; echo first]; str; str"), (lines{"first", "second"}));
    // Recursive and redefined at the inner level: the outer run keeps reading its text until it ends.
    run("strd = 0");
    EXPECT_EQ(printed("strc = [if (= $strd 0) [strd = 1; strc] [strc = [echo new]; echo inner]; echo tail]; strc; strc"),
              (lines{"inner", "tail", "tail", "new"}));
}

TEST_F(script, controlcommands) {
    struct {
        const char *script, *result;
        lines out;
    } cases[] = {
        {"if 0 [echo a] [echo b]", "<none>", {"b"}},
        {"if \"\" [echo a] [echo b]", "<none>", {"a"}},
        {"if 00 [echo a] [echo b]", "<none>", {"b"}},
        {"if 1 [result yes] [result no]", "yes", {}},
        {"if 0 [result yes]", "<none>", {}},
        {"loop sti 3 [echo $sti]", "<none>", {"0", "1", "2"}},
        {"sti = untouched; loop sti 0 [echo $sti]; loop sti -4 [echo $sti]; echo $sti", "<none>", {"untouched"}},
        {"stn = 0; while [< $stn 3] [echo $stn; stn = (+ $stn 1)]", "<none>", {"0", "1", "2"}},
        {"while [] [echo never]", "<none>", {}},
        {"&& 1 0", "0", {}},
        {"&& [1] [2]", "1", {}},
        {"&& [0] [echo no]", "0", {}},
        {"&& [abc] [echo no]", "0", {"unknown command: abc"}},
        {"|| [1] [echo no]", "1", {}},
        {"|| 0 [2]", "1", {}},
        {"|| 0 0", "0", {}},
        {"echo", "<none>", {""}},
        {"echo a   b", "<none>", {"a b"}},
    };
    for (auto &c : cases) {
        std::string result;
        EXPECT_EQ(printed(c.script, &result), c.out) << c.script;
        EXPECT_EQ(result, c.result) << c.script;
    }
    EXPECT_STREQ(aliasvalue("sti"), "untouched");
    run("loop sti 3 []");
    EXPECT_STREQ(aliasvalue("sti"), "2");
    EXPECT_EQ(runscript("0x10"), 16);
    EXPECT_EQ(runscript(""), 0);
    EXPECT_EQ(runscript("abc"), 0);
}

TEST_F(script, argumentspecs) {
    run("stspec word 0x1f 2.5 last");
    EXPECT_EQ(stlast[0], "word");
    EXPECT_EQ(stints[0], 31);
    EXPECT_FLOAT_EQ(stfloat, 2.5f);
    EXPECT_EQ(stlast[1], "last");
    run("stspec");
    EXPECT_EQ(stlast[0], "");
    EXPECT_EQ(stints[0], 0);
    EXPECT_EQ(stfloat, 0.0f);
    EXPECT_EQ(stlast[1], "");
    run("stspec a 99999999999");
    EXPECT_EQ(stints[0], (int)(99999999999LL & 0xffffffffLL)); // wraps to 32 bits, defined

    run("stvargs a \"b c\" [d]");
    EXPECT_EQ(stwords, (std::vector<std::string>{"a", "b c", "d"}));
    run("stvargs");
    EXPECT_TRUE(stwords.empty());

    run("stjoined x y z");
    EXPECT_EQ(stlast[0], "x");
    EXPECT_EQ(stlast[1], "x y z");
    EXPECT_EQ(stlast[2], "x y z");

    run("stkey");
    EXPECT_EQ(stints[1], 0);
    keypressedstate = true;
    run("stkey");
    keypressedstate = false;
    EXPECT_EQ(stints[1], 1);

    run("stowned 17");
    EXPECT_EQ(stownerobj.calls, 1);
    EXPECT_EQ(stownerobj.last, 17);
}

TEST(scriptdeath, badargumentspecsarefatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fatal message goes to standard output; send it where the death test looks.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            runscriptret("stbadletter a");
        },
        ::testing::ExitedWithCode(1), "builtin declared with illegal type");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            runscriptret("sttoomany");
        },
        ::testing::ExitedWithCode(1), "builtin declared with too many args \\(use V\\?\\)");
}

TEST_F(script, variables) {
    struct {
        const char *script;
        int value;
        lines out;
    } cases[] = {
        {"sttestvar 1000", 500, {"valid range for sttestvar is 5..500"}},
        {"sttestvar abc", 5, {"valid range for sttestvar is 5..500"}},
        {"sttestvar 0x20", 32, {}},
        {"sttestvar 010", 8, {}},
        {"sttestvar 0x100000020", 32, {}},
        {"sttestvar -9999999999999999999999", 5, {"valid range for sttestvar is 5..500"}},
        {"sttestvar", 200, {"sttestvar = 200"}},
        {"sttestvar \"\"", 200, {"sttestvar = 200"}},
        {"/sttestvar", 200, {"sttestvar = 200"}},
        {"sttestvar = 5", 200, {"cannot redefine builtin sttestvar with an alias"}},
        {"alias sttestvar 5", 200, {"cannot redefine builtin sttestvar with an alias"}},
    };
    for (auto &c : cases) {
        sttestvar = 200;
        EXPECT_EQ(printed(c.script), c.out) << c.script;
        EXPECT_EQ(sttestvar, c.value) << c.script;
    }
    EXPECT_EQ(printed("sttestreadonly 3"), (lines{"variable sttestreadonly is read-only"}));
    EXPECT_EQ(sttestreadonly, 7);
    run("sttesthooked 5");
    EXPECT_EQ(sthookcalls, 1);
    EXPECT_EQ(varvaluebyname("sttesthooked"), 5);
    EXPECT_EQ(varminbyname("sttestvar"), 5);
    EXPECT_EQ(varmaxbyname("sttestvar"), 500);
    EXPECT_EQ(varvaluebyname("stcanary"), 0);
    setvarbyname("sttesthooked", 1000, false);
    EXPECT_EQ(sttesthooked, 1000);
    EXPECT_EQ(sthookcalls, 1);
    setvarbyname("sttesthooked", 7, true);
    EXPECT_EQ(sthookcalls, 2);
}

TEST_F(script, pushandpop) {
    run("push stpushed first");
    EXPECT_STREQ(aliasvalue("stpushed"), "first");
    run("push stpushed second; pop stpushed");
    EXPECT_STREQ(aliasvalue("stpushed"), "first");
    run("pop stpushed; pop stpushed; pop stpushed");
    EXPECT_STREQ(aliasvalue("stpushed"), "");
    run("pop echo; push echo x");
    EXPECT_EQ(findident("echo")->kind, (int)ID_COMMAND);
    // Pushing over the running text copies it, so the run and the stack both stay valid.
    EXPECT_EQ(printed("stps = [push stps [echo pushed]; echo running]; stps; stps; pop stps; stps"), (lines{"running", "pushed", "running"}));
}

TEST_F(script, overridesofvariables) {
    overridemode = true;
    run("sttesthooked 10; sttesthooked 20");
    EXPECT_EQ(printed("sttestpersist 9"), (lines{"cannot override persistent variable sttestpersist"}));
    overridemode = false;
    EXPECT_EQ(sttesthooked, 20);
    EXPECT_EQ(sttestpersist, 3);
    sthookcalls = 0;
    undooverrides();
    EXPECT_EQ(sttesthooked, 0);
    EXPECT_EQ(sthookcalls, 1);

    // A change outside override mode in between makes the value the variable's own.
    overridemode = true;
    run("sttesthooked 10");
    overridemode = false;
    run("sttesthooked 30");
    undooverrides();
    EXPECT_EQ(sttesthooked, 30);

    // An alias defined in override mode runs in override mode.
    overridemode = true;
    run("stmapalias = [sttestvar 42]");
    overridemode = false;
    run("stmapalias");
    EXPECT_EQ(sttestvar, 42);
    undooverrides();
    EXPECT_EQ(sttestvar, 200);
}

TEST_F(script, overridesofaliases) {
    run("stuser = [user action]");
    overridemode = true;
    run("stuser = [map action]; stuser = [map again]; stmaponly = [map only]");
    overridemode = false;
    EXPECT_STREQ(aliasvalue("stuser"), "map again");
    EXPECT_STREQ(persistentaction(*findident("stuser")), "user action");
    EXPECT_EQ(persistentaction(*findident("stmaponly")), nullptr);
    undooverrides();
    EXPECT_STREQ(aliasvalue("stuser"), "user action");
    EXPECT_TRUE(findident("stuser")->persist);
    EXPECT_STREQ(persistentaction(*findident("stuser")), "user action");
    EXPECT_STREQ(aliasvalue("stmaponly"), "");

    // Overridden while it runs: the saved action is a copy, the running text is freed when the run ends.
    run("strunning = [strunning = [replaced]; stcanary]");
    overridemode = true;
    run("strunning");
    overridemode = false;
    EXPECT_EQ(stcanarycount, 1);
    EXPECT_STREQ(aliasvalue("strunning"), "replaced");
    undooverrides();
    EXPECT_STREQ(aliasvalue("strunning"), "strunning = [replaced]; stcanary");

    // Redefined outside override mode afterwards: an ordinary alias again, kept by undooverrides.
    overridemode = true;
    run("stuser = [map]");
    overridemode = false;
    run("stuser = [user again]");
    undooverrides();
    EXPECT_STREQ(aliasvalue("stuser"), "user again");

    persistaliases = false;
    run("stnotsaved = [x]");
    persistaliases = true;
    run("nextmap_st = [x]; stempty = []");
    EXPECT_EQ(persistentaction(*findident("stnotsaved")), nullptr);
    EXPECT_EQ(persistentaction(*findident("nextmap_st")), nullptr);
    EXPECT_EQ(persistentaction(*findident("stempty")), nullptr);
    EXPECT_EQ(persistentaction(*findident("sttestpersist")), nullptr);
}

TEST_F(script, sleeps) {
    run("sleep 0 [echo never]");
    EXPECT_EQ(printed("") , lines{});
    runduesleeps(1000000);
    EXPECT_EQ(queuedsleeps(), 1); // due time 0 never comes
    dropsleeps(false);

    gamemillis = 100;
    run("sleep 0 [echo hi]");
    EXPECT_EQ(printed(""), lines{});
    runduesleeps(100);
    EXPECT_EQ(queuedsleeps(), 1);
    addconsoleline("\f7<<sleep mark>>");
    runduesleeps(101);
    EXPECT_EQ(queuedsleeps(), 0);
    EXPECT_STREQ(stripcolours(consolelines[0]).c_str(), "hi");

    // Queued during a scan: waits for the next one.
    run("sleep 1 [stcanary; sleep 1 [stcanary]]");
    runduesleeps(1000);
    EXPECT_EQ(stcanarycount, 1);
    EXPECT_EQ(queuedsleeps(), 1);
    runduesleeps(1000);
    EXPECT_EQ(stcanarycount, 2);

    // A sleeping command that clears the queue: its own entry is already out.
    run("sleep 1 [stcanary; clearsleep 0]; sleep 1 [stcanary]; sleep 5000 [stcanary]");
    runduesleeps(1000);
    EXPECT_EQ(stcanarycount, 3);
    EXPECT_EQ(queuedsleeps(), 0);

    overridemode = true;
    run("sleep 10 [stcanary]");
    overridemode = false;
    run("sleep 10 [stcanary]; sleep 10 [stcanary]");
    dropsleeps(true);
    EXPECT_EQ(queuedsleeps(), 2);
    overridemode = true;
    run("sleep 10 [stcanary]; clearsleep 0");
    overridemode = false;
    EXPECT_EQ(queuedsleeps(), 2);
    run("clearsleep 0");
    EXPECT_EQ(queuedsleeps(), 0);

    // Due entries run in the order queued; the rest keep their places.
    run("sleep 1 [echo a]; sleep 5000 [echo late]; sleep 1 [echo b]; sleep 6000 [echo later]");
    addconsoleline("\f7<<order mark>>");
    runduesleeps(1000);
    EXPECT_EQ(stripcolours(consolelines[1]), "a");
    EXPECT_EQ(stripcolours(consolelines[0]), "b");
    runduesleeps(5500);
    EXPECT_EQ(stripcolours(consolelines[0]), "late");
    EXPECT_EQ(queuedsleeps(), 1);
    dropsleeps(false);
    run("loop i 50000 [sleep 1 [stcanary]]");
    stcanarycount = 0;
    runduesleeps(1000);
    EXPECT_EQ(stcanarycount, 50000);

    // A huge delay saturates instead of wrapping round to due now.
    run("sleep 2147483647 [stcanary]");
    runduesleeps(2147483647);
    EXPECT_EQ(queuedsleeps(), 1);
}

TEST_F(script, nestinglimit) {
    const std::string toodeep = "script nesting too deep (limit " + std::to_string(MAXSCRIPTDEPTH) + ")";
    std::vector<std::string> deep = {
        "sta = [sta]; sta",
        "stb = [if 1 [stb]]; stb",
        "stc = [loop i 2 [stc]]; stc",
        "std = [echo (std)]; std",
        "ste = [x = [@(ste)]]; ste",
        "echo " + std::string(100000, '(') + std::string(100000, ')'),
    };
    for (auto &s : deep) {
        lines out = printed((s + "\necho not reached").c_str());
        ASSERT_FALSE(out.empty()) << s.substr(0, 40);
        EXPECT_EQ(out, (lines{toodeep})) << s.substr(0, 40);
        EXPECT_EQ(scriptdepth(), 0);
        EXPECT_EQ(printed("echo next run"), (lines{"next run"}));
    }
    // Unclosed or block nesting runs nothing deep.
    EXPECT_EQ(printed(("echo " + std::string(100000, '(')).c_str()), (lines{"missing \")\"", ""}));
    EXPECT_EQ(printed(("echo " + std::string(100000, '[')).c_str()), (lines{"missing \"]\"", ""}));
    std::string blocks = "stblocks = " + std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(printed(blocks.c_str()), lines{});
    EXPECT_EQ(strlen(aliasvalue("stblocks")), 2 * 99999u);
    // Just under the limit works.
    std::string fine = "echo ";
    for (int i = 0; i < MAXSCRIPTDEPTH - 1; i++) fine += "(result ";
    fine += "ok" + std::string(MAXSCRIPTDEPTH - 1, ')');
    EXPECT_EQ(printed(fine.c_str()), (lines{"ok"}));
}

TEST_F(script, runlimits) {
    scriptsteplimit = 100;
    EXPECT_EQ(printed("loop i 1000000 []; echo after"), (lines{"script run too long (limit 100 steps)"}));
    EXPECT_EQ(printed("loop i 10 []; echo fits"), (lines{"fits"}));
    scriptsteplimit = 0;
    scriptlengthlimit = 100;
    EXPECT_EQ(printed("stgrow = a; loop i 20 [stgrow = (concatword $stgrow $stgrow)]; echo after"), (lines{"script text too long (limit 100 bytes)"}));
    EXPECT_EQ(printed("stgrow = a; loop i 20 [stgrow = [@stgrow@stgrow]]; echo after"), (lines{"script text too long (limit 100 bytes)"}));
    scriptlengthlimit = 0;
}

TEST_F(script, writtenwordsreadback) {
    run("stsub = SUBST");
    const char *texts[] = {
        "", "plain", "two words", "semi;colon", "a // not a comment", "quote\"inside", "\"", "\"\"", "[", "]", "[[]",
        "]; stcanary; [", "\"]; stcanary; [\"", "line\nbreak", "cr\rhere", "crlf\r\n", "@stsub", "@@stsub", "a\n@stsub",
        "a\n[@stsub]", "a\n[@@stsub]", "a\n@(stcanary)", "[@(stcanary)]\n", "(stcanary)", "$stsub\n", "unbalanced \"quote\n",
        "^", "^n", "^^\"", "trailing/", "tab\there", "//", "[//]\n", "\"//\"\n", "\n; stcanary\n", "]\n(stcanary)\n[",
        "[\"]\"]\n", "a\"b]c\"\n", "a]\n", ")\n", "(\n", "\"\n]", "x = [1]\nstcanary", "^\"\n^",
    };
    for (const char *text : texts) {
        // As an alias definition, as a command argument, and in the block-preferring form of saved actions.
        for (int form = 0; form < 3; form++) {
            FILE *f = tmpfile();
            ASSERT_NE(f, nullptr);
            fputs(form == 1 ? "strecord \"k\" " : "\"stround\" = ", f);
            if (form == 2)
                writescriptblock(f, text);
            else
                writescriptword(f, text);
            fputs("\n", f);
            long len = ftell(f);
            rewind(f);
            std::string script(len, '\0');
            ASSERT_EQ(fread(&script[0], 1, len, f), (size_t)len);
            fclose(f);
            stlast[3] = "<unset>";
            lines out = printed(script.c_str());
            EXPECT_EQ(out, lines{}) << script;
            EXPECT_EQ(stcanarycount, 0) << script;
            EXPECT_STREQ(form == 1 ? stlast[3].c_str() : aliasvalue("stround"), text) << script;
        }
    }
    // The plainest form that holds the text.
    struct {
        const char *text, *written;
    } forms[] = {
        {"a b", "\"a b\""},
        {"a \"b\"", "[a \"b\"]"},
        {"a\n[b]", "[a\n[b]]"},
        {"a\"]", "(unescape \"a^q]\")"},
        {"x\r^", "(unescape \"x^r^^\")"},
    };
    for (auto &c : forms) {
        char buf[256] = {};
        FILE *f = fmemopen(buf, sizeof(buf) - 1, "w");
        writescriptword(f, c.text);
        fclose(f);
        EXPECT_STREQ(buf, c.written);
    }
    EXPECT_EQ(run("unescape [a^nb^q^^^x^]"), "a\nb\"^^x^");
}

// Compiled text is reused by its content: each case runs the same text more than once, or changes what it
// reads between runs, and must see exactly what a fresh reading would.
TEST_F(script, compiledtextreused) {
    // The body changes between runs of the same loop statement, and a block's @ substitution reads the alias each run.
    run("stbody = [echo one]");
    EXPECT_EQ(printed("loop sti 2 $stbody"), (lines{"one", "one"}));
    run("stbody = [echo two]");
    EXPECT_EQ(printed("loop sti 2 $stbody"), (lines{"two", "two"}));
    run("stpart = a");
    EXPECT_EQ(printed("stmade = [echo @stpart]; stmade; stpart = b; stmade = [echo @stpart]; stmade"), (lines{"a", "b"}));
    // A name defined only after the text first ran, then redefined as an alias and as a variable lookup.
    EXPECT_EQ(printed("stlate = [loop sti 2 [stlatecmd $sti]]; stlate"), (lines{"unknown command: stlatecmd", "unknown command: stlatecmd"}));
    run("stlatecmd = [echo got $arg1]");
    EXPECT_EQ(printed("stlate"), (lines{"got 0", "got 1"}));
    EXPECT_EQ(printed("loop sti 2 [echo $stlatevar]"), (lines{"unknown alias lookup: stlatevar", "$stlatevar", "unknown alias lookup: stlatevar", "$stlatevar"}));
    // An alias redefining itself mid-loop: each call runs the text it had when called.
    run("stself = [stself = [echo later $arg1]; echo first $arg1]");
    EXPECT_EQ(printed("loop sti 3 [stself $sti]"), (lines{"first 0", "later 1", "later 2"}));
    // Its text freed while it runs, by a redefinition and by pushes and pops of its name.
    run("stfree = [stfree = []; stfree = [echo replaced]; echo still $arg1]");
    EXPECT_EQ(printed("stfree x; stfree y"), (lines{"still x", "replaced"}));
    run("stpop = [echo base]");
    EXPECT_EQ(printed("push stpop [pop stpop; echo popped]; stpop; stpop"), (lines{"popped", "base"}));
    // The loop variable's text is written over in place: earlier values kept elsewhere stay as they were.
    run("stkeep = \"\"");
    EXPECT_EQ(run("loop sti 12 [push stkept $sti]; getalias stkept"), "11");
    std::string popped;
    for (int i = 0; i < 12; i++) {
        popped += aliasvalue("stkept");
        popped += ' ';
        run("pop stkept");
    }
    EXPECT_EQ(popped, "11 10 9 8 7 6 5 4 3 2 1 0 ");
}

static void stlatebuiltin() { resultstring("builtin"); }

TEST_F(script, aliasreplacedbyregistration) {
    run("stbecomes = [result alias]");
    EXPECT_EQ(run("loop sti 2 [stgot = (stbecomes)]; getalias stgot"), "alias");
    registercommand("stbecomes", stlatebuiltin, "");
    EXPECT_EQ(run("loop sti 2 [stgot = (stbecomes)]; getalias stgot"), "builtin");
    EXPECT_EQ(printed("stbecomes = 1"), (lines{"cannot redefine builtin stbecomes with an alias"}));
}

TEST_F(script, integerwords) {
    // Integers kept as ints must read as the text would: parseint's reading, wrapping, the "%d" form.
    struct {
        const char *script, *result;
    } cases[] = {
        {"+ 1.5 1", "2"},
        {"+ 0x10 0", "16"},
        {"+ \" 7\" 0", "7"},
        {"+ 010 0", "8"},
        {"+ -0 0", "0"},
        {"+ - 0", "0"},
        {"+ 123456789 1", "123456790"},
        {"+ 1234567890 1", "1234567891"},
        {"+ 2147483647 1", "-2147483648"},
        {"+ 4294967297 0", "1"},
        {"+ 99999999999999999999 0", "-1"},
        {"+ 12abc 0", "12"},
        {"stv = 1.5; + $stv 1", "2"},
        {"stv = \" 7\"; + $stv $stv", "14"},
        {"stv = 0x10; stv = (+ $stv $stv); getalias stv", "32"},
        {"stv = 2147483647; loop sti 3 [stv = (+ $stv 1)]; getalias stv", "-2147483646"},
        {"stv = -2147483648; stv = (- $stv 1); concatword $stv x", "2147483647x"},
        {"stv = (* 65536 65536); strcmp $stv 0", "1"},
        {"stv = (+ -5 0); strcmp $stv -5", "1"},
        {"concat (+ 1 1) (div 7 2) $sttestvar", "2 3 200"},
        {"if (= 1 1) [+ 2 3]", "5"},
        {"&& (+ 0 1) [- 1 1]", "0"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.script), c.result) << c.script;
        EXPECT_EQ(run(c.script), c.result) << c.script << " (again)";
    }
    EXPECT_EQ(runscript("+ 40 2"), 42);
    EXPECT_EQ(runscript("result 0x2a"), 42);
    // The decimal writer against printf, at every digit count and both ends.
    std::vector<int> values = {0, 2147483647, -2147483647 - 1};
    for (long long p = 1; p <= 1000000000; p *= 10)
        for (long long v : {p - 1, p, p + 1, -p + 1, -p, -p - 1, 7 * p, -7 * p}) values.push_back((int)v);
    for (int v : values) {
        char ours[12], theirs[16];
        snprintf(theirs, sizeof(theirs), "%d", v);
        EXPECT_EQ(formatint(ours, v), (int)strlen(theirs)) << v;
        EXPECT_STREQ(ours, theirs);
    }
}

TEST_F(script, deeprecursionrepeated) {
    // The nesting limit reached through the same compiled text each time, then normal runs again.
    run("strec = [strdepth = (+ $strdepth 1); strec]");
    for (int round = 0; round < 2; round++) {
        run("strdepth = 0");
        EXPECT_EQ(printed("strec; echo unreached"), (lines{"script nesting too deep (limit 255)"}));
        EXPECT_EQ(aliasvalue("strdepth"), std::to_string(MAXSCRIPTDEPTH - 2)); // the last level fails in its group
        EXPECT_EQ(scriptdepth(), 0);
    }
    run("strcount = [if (< $arg1 60) [strcount (+ $arg1 1)] [result $arg1]]");
    EXPECT_EQ(run("strcount 0"), "60");
    EXPECT_EQ(run("strcount 0"), "60");
    EXPECT_EQ(printed("echo (strcount 10)"), (lines{"60"}));
}

TEST_F(script, compiledtextcacheoverflows) {
    // More distinct texts than the cache keeps, run while the loop's own body and the alias running are
    // held: the cache empties under them and they go on.
    run("stcount = 0");
    EXPECT_EQ(run("loop sti 17000 [stdistinct = [stcount = (+ $stcount 1); result @sti]; stdistinct]; getalias stcount"), "17000");
    EXPECT_EQ(run("stdistinct"), "16999");
    // Text too long to keep is compiled for each run and still runs the same.
    std::string longtext = "stcount = 0; " + std::string(70000, ' ') + "stcount = (+ $stcount 1)";
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(printed(longtext.c_str()), lines{});
        EXPECT_STREQ(aliasvalue("stcount"), "1");
    }
}

TEST_F(script, onestatementgroups) {
    // A group of one statement of plain and lookup words runs in place: each case must give the same
    // value and print the same lines as the same statement run as a group of two (after an empty one).
    run("stv = 40; stargs = [result (concat $numargs $arg1 $arg2)]");
    const char *cases[] = {
        "+ 1 2",
        "+ $stv 2",
        "+ $sttestvar 1",
        "concat $stmissing x",
        "stnocommand 1",
        "12 x",
        "result abc",
        "getalias stv",
        "",
        "/+ 1 2",
        "echo in a group",
        "stargs a $stv",
        "stv = 41",
        "stv =",
        "stv",
        "sttestvar 300",
        "sttestvar 9999",
        "sttestreadonly 2",
        "stspec a 2 1.5",
        "stvargs a $stv c",
        "stjoined a b c",
        "stbadnumber = 0x7fffffff; + $stbadnumber 1",
    };
    for (const char *c : cases) {
        std::string single = std::string("stres = (") + c + "); getalias stres";
        std::string split = std::string("stres = (;") + c + "); getalias stres";
        run("stv = 40");
        sttestvar = 200;
        std::string r1, r2;
        lines out1 = printed(single.c_str(), &r1);
        std::string after1 = aliasvalue("stv") + std::string(" ") + std::to_string(sttestvar);
        run("stv = 40");
        sttestvar = 200;
        lines out2 = printed(split.c_str(), &r2);
        std::string after2 = aliasvalue("stv") + std::string(" ") + std::to_string(sttestvar);
        EXPECT_EQ(r1, r2) << c;
        EXPECT_EQ(out1, out2) << c;
        EXPECT_EQ(after1, after2) << c;
    }
    run("stv = 40");
    EXPECT_EQ(run("+ (+ $stv 1) (* 2 (+ 1 1))"), "45");
    EXPECT_EQ(run("stb = [x @(+ $stv 2) @(result y)]; getalias stb"), "x 42 y");
    EXPECT_EQ(printed("echo (stnocommand) (concat $stmissing)"), (lines{"unknown command: stnocommand", "unknown alias lookup: stmissing", "stnocommand $stmissing"}));
    // A name that became a builtin, an alias or a variable since the group last ran is looked up again.
    run("stlater = [result (stlatename 3)]");
    EXPECT_EQ(printed("stlater"), (lines{"unknown command: stlatename"}));
    run("stlatename = [result (* $arg1 2)]");
    EXPECT_EQ(run("stlater"), "6");
}

TEST_F(script, onestatementgroupsatthelimits) {
    // Each group counts as a step, as a run of its own would: one step over the limit fails in the last group.
    run("stx = 0");
    scriptsteplimit = 12; // the assignment, the loop, and a body and a group each round
    EXPECT_EQ(printed("stx = 0; loop sti 5 [stx = (+ $stx 1)]"), lines{});
    EXPECT_STREQ(aliasvalue("stx"), "5");
    scriptsteplimit = 11;
    EXPECT_EQ(printed("stx = 0; loop sti 5 [stx = (+ $stx 1)]; echo after"), (lines{"script run too long (limit 11 steps)"}));
    EXPECT_STREQ(aliasvalue("stx"), "4");
    scriptsteplimit = 0;
    EXPECT_EQ(printed("echo next run"), (lines{"next run"}));
    // A group at the nesting limit fails as a nested run would, and the depth is given back.
    for (int depth : {MAXSCRIPTDEPTH - 2, MAXSCRIPTDEPTH - 1}) {
        std::string s = "echo ";
        for (int i = 0; i < depth; i++) s += "(result ";
        s += "(+ 1 2)" + std::string(depth, ')');
        lines want = depth < MAXSCRIPTDEPTH - 1 ? lines{"3"} : lines{"script nesting too deep (limit " + std::to_string(MAXSCRIPTDEPTH) + ")"};
        EXPECT_EQ(printed(s.c_str()), want) << depth;
        EXPECT_EQ(scriptdepth(), 0);
    }
    // Text too long inside the group fails there.
    scriptlengthlimit = 20;
    EXPECT_EQ(printed("stl = (concatword abcdefghijk abcdefghijk); echo after"), (lines{"script text too long (limit 20 bytes)"}));
    scriptlengthlimit = 0;
}

TEST_F(script, intswrittentoaliases) {
    // Ints written into an alias read back as the "%d" text whatever the alias held before: text that
    // fits (written over in place), text much longer or shorter (replaced), and text that is running.
    struct {
        const char *before;
        int value;
    } cases[] = {
        {"abcdefgh", 2}, {"1", 1234567}, {"", -5}, {"a much longer text than the number needs here", 7}, {"99", -2147483647 - 1},
    };
    for (auto &c : cases) {
        setalias("stint", newstring(c.before));
        setaliasint("stint", c.value);
        EXPECT_EQ(aliasvalue("stint"), std::to_string(c.value)) << c.before;
        EXPECT_EQ(run("getalias stint"), std::to_string(c.value));
        EXPECT_EQ(run("concatword $stint x"), std::to_string(c.value) + "x");
        EXPECT_EQ(printed("echo $stint"), (lines{std::to_string(c.value)}));
        EXPECT_STREQ(persistentaction(*findident("stint")), std::to_string(c.value).c_str());
    }
    EXPECT_EQ(run("stint = (+ 1 1); stint = text; getalias stint"), "text");
    EXPECT_EQ(run("stint = [stint = (+ 2 3); result (concatword $stint x)]; stint"), "5x");
    EXPECT_STREQ(aliasvalue("stint"), "5");
    // Pushed and popped around an int write; the loop variable likewise.
    EXPECT_EQ(run("stint = 5; push stint 7; stint = (+ $stint 1); getalias stint"), "8");
    EXPECT_EQ(run("pop stint; getalias stint"), "5");
    EXPECT_EQ(run("sti = before; push sti keep; loop sti 3 []; getalias sti"), "2");
    EXPECT_EQ(run("pop sti; getalias sti"), "before");
    // Not persistent when written while aliases are not, and an override is undone.
    persistaliases = false;
    run("stint = (+ 1 1)");
    EXPECT_EQ(persistentaction(*findident("stint")), nullptr);
    persistaliases = true;
    run("stint = (+ 1 2)");
    overridemode = true;
    run("stint = (+ 1 3); loop stint 2 []");
    EXPECT_STREQ(aliasvalue("stint"), "1");
    EXPECT_STREQ(persistentaction(*findident("stint")), "3");
    overridemode = false;
    undooverrides();
    EXPECT_STREQ(aliasvalue("stint"), "3");
    // A builtin's name is not made an alias.
    EXPECT_EQ(printed("loop sttestvar 1 []; echo (sttestvar = (+ 1 1))"), (lines{"cannot redefine builtin sttestvar with an alias", "cannot redefine builtin sttestvar with an alias", ""}));
}
