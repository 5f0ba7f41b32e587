// The game-module registry, the start of a module and the shooter module's shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "fakeclientcom.h"
#include "fakeentities.h"
#include "fakegameserver.h"
#include "game/game.h"
#include "net/packet.h"
#include "world/dynent.h"
#include "world/worldcommands.h"
#include "testworld.h"
#include "world/entity.h"

namespace {

std::vector<std::string> calls;

struct testentities : fakeentities {};

struct testcom : fakeclientcom {};

// A client that logs the calls whose order matters and leaves the rest empty. The handlers return
// addresses of its own members, so clientnet and cliententities are valid just as long as the
// client itself.
struct testclient : igameclient {
    testentities ents;
    testcom com;
    dynent player;
    const char *moduleident() override { return "test"; }
    const char *startmapname() override { return ""; }
    const char *userconfigfile() override { return "test_config.cfg"; }
    const char *defaultsconfigfile() override { return "data/defaults.cfg"; }
    const char *autoexecfile() override { return "test_autoexec.cfg"; }
    icliententities *entityhandler() override {
        calls.push_back("entityhandler");
        return &ents;
    }
    iclientcom *networkhandler() override {
        calls.push_back("networkhandler");
        return &com;
    }
    bool parseclientarg(const char *arg) override {
        calls.push_back(std::string("client ") + arg);
        // Claims arguments that begin with -C. An empty argument fails at the first comparison, so
        // the second character is not read.
        return arg[0] == '-' && arg[1] == 'C';
    }
    void advanceworld(const vec &, int, int) override {}
    void moduleinit() override { calls.push_back("moduleinit"); }
    void bodyevent(dynent *, bool, int, int) override {}
    void editnotify(const editselection &, editopcode, int, int) override {}
    const char *currentmap() override { return ""; }
    void editentered() override {}
    void worldkill(dynent *) override {}
    void mapcreated(int) override {}
    void enterlevel(const char *) override {}
    void drawhudoverlay(int, int) override {}
    void drawhandmodel() override {}
    bool requestrespawn() override { return false; }
    void setattacking(bool) override {}
    dynent *dynentat(int i) override { return i == 0 ? &player : nullptr; }
    int dynentcount() override { return 1; }
    void drawactors() override {}
    void writemapextra(bytelist &) override {}
    void readmapextra(bytelist &) override {}
    void addgameguis() override {}
};

// Claims arguments that begin with -S and logs each offer, whether it is taken or not.
struct testserver : fakegameserver {
    bool parseserverarg(const char *arg) override {
        calls.push_back(std::string("server ") + arg);
        return arg[0] == '-' && arg[1] == 'S';
    }
};

// Factory with a label, so the log shows which registration was used. The objects come from new,
// and the fixture's TearDown deletes them. With withclient false, makeclient still logs but
// returns null, which is how a server-only module is modelled.
struct testgame : igame {
    const char *label;
    bool withclient;
    testgame(const char *label, bool withclient) : label(label), withclient(withclient) {}
    igameclient *makeclient() override {
        calls.push_back(std::string(label) + " makeclient");
        return withclient ? new testclient : nullptr;
    }
    igameserver *makeserver() override {
        calls.push_back(std::string(label) + " makeserver");
        return new testserver;
    }
};

testgame firstmodule("first", true), secondmodule("second", true), serveronlymodule("serveronly", false);
// The comma expression runs the registrations during static initialisation, before main. The
// modules are defined above it in the same file, so they are already constructed. kmtestmodule is
// registered twice on purpose, to show that the later one wins.
int registered = (registergamemodule("kmtestmodule", &firstmodule), registergamemodule("kmtestmodule", &secondmodule),
                  registergamemodule("kmtestserveronly", &serveronlymodule));

// Console lines are newest first; the ones after the mark, oldest first.
std::vector<std::string> consolesince(const char *mark) {
    std::vector<std::string> lines;
    // Walks from the newest line back to the mark and inserts at the front, which turns the order
    // round: with c, b, mark, a in the console the result is b, c. Without a mark, the whole
    // console is returned.
    for (int i = 0; i < consolelines.length() && !strstr(consolelines[i], mark); i++) lines.insert(lines.begin(), consolelines[i]);
    return lines;
}

// Saves the engine's module globals around each test. argstore owns the argument text and argptrs
// points into it, so both have to live as long as the fixture while startgamemodule reads
// deferredargs.
struct GameModuleTest : ::testing::Test {
    igameserver *oldserver;
    igameclient *oldclient;
    iclientcom *oldnet;
    icliententities *oldents;
    growarray<char *> oldargs;
    std::vector<std::string> argstore;
    std::vector<char *> argptrs;

    void SetUp() override {
        oldserver = gameserver;
        oldclient = gameclient;
        oldnet = clientnet;
        oldents = cliententities;
        oldargs = deferredargs;
        // Empties the list so that a module started by a test sees no arguments but its own.
        deferredargs.setsize(0);
        calls.clear();
    }
    void TearDown() override {
        // Comes before the early return below, so the arguments are restored in both cases.
        deferredargs = oldargs;
        // A real module stays started and reachable, as it would for the program's whole run.
        if (gameserver != oldserver && !dynamic_cast<testserver *>(gameserver)) return;
        // Deletes just what the test created; a pointer equal to the saved one still belongs to
        // the earlier state. A null client, as the server-only module leaves, is harmless to
        // delete.
        if (gameserver != oldserver) delete gameserver;
        if (gameclient != oldclient) delete gameclient;
        gameserver = oldserver;
        gameclient = oldclient;
        clientnet = oldnet;
        cliententities = oldents;
    }
    void defer(std::initializer_list<const char *> args) {
        // All strings are stored before any address is taken. Adding strings while collecting
        // pointers could move the storage and leave the earlier pointers dangling.
        argstore.assign(args.begin(), args.end());
        for (std::string &a : argstore) argptrs.push_back(&a[0]);
        for (char *a : argptrs) deferredargs.add(a);
    }
};

TEST_F(GameModuleTest, LookupAndReplacement) {
    EXPECT_EQ(findgamemodule("kmtestmodule"), &secondmodule);
    EXPECT_NE(findgamemodule("fps"), nullptr);
    EXPECT_EQ(findgamemodule("kmnosuchmodule"), nullptr);
    EXPECT_EQ(findgamemodule(""), nullptr);
}

TEST_F(GameModuleTest, StartFillsThePointersInOrder) {
    startgamemodule("kmtestmodule");
    // The server is made before the client, and moduleinit comes last, when the network and entity
    // handlers have already been fetched.
    std::vector<std::string> expect = {"second makeserver", "second makeclient", "networkhandler", "entityhandler", "moduleinit"};
    EXPECT_EQ(calls, expect);
    testclient *client = dynamic_cast<testclient *>(gameclient);
    ASSERT_NE(client, nullptr);
    EXPECT_NE(dynamic_cast<testserver *>(gameserver), nullptr);
    EXPECT_EQ(clientnet, &client->com);
    EXPECT_EQ(cliententities, &client->ents);
}

// An argument goes to the client first and reaches the server if the client refuses it. So -Cone
// is offered once, -Stwo twice, and -y3 and stray, which both sides refuse, are also reported on
// the console.
TEST_F(GameModuleTest, DeferredArgumentsGoToClientThenServer) {
    defer({"-Cone", "-Stwo", "-y3", "stray", "-Sthree"});
    consoleprint("gamemoduletest mark");
    startgamemodule("kmtestmodule");
    // Skips the five start-up calls that the previous test checks, leaving the offers.
    std::vector<std::string> offered(calls.begin() + 5, calls.end());
    std::vector<std::string> expect = {"client -Cone", "client -Stwo", "server -Stwo", "client -y3", "server -y3",
                                       "client stray", "server stray", "client -Sthree", "server -Sthree"};
    EXPECT_EQ(offered, expect);
    std::vector<std::string> printed = consolesince("gamemoduletest mark");
    std::vector<std::string> reports;
    for (const std::string &l : printed) {
        // Compares from the known phrase onward, so anything the console puts in front of it does
        // not matter.
        size_t at = l.find("unknown command-line option");
        if (at != std::string::npos) reports.push_back(l.substr(at));
    }
    std::vector<std::string> expectreports = {"unknown command-line option: -y3", "unknown command-line option: stray"};
    EXPECT_EQ(reports, expectreports);
}

TEST_F(GameModuleTest, ModuleWithoutClientOffersArgumentsToTheServerOnly) {
    // Clears any client left by an earlier module, so the null checks below say something about
    // this start. The fixture holds the old pointer and puts it back.
    gameclient = nullptr;
    defer({"-Sx", "-Cy"});
    startgamemodule("kmtestserveronly");
    std::vector<std::string> expect = {"serveronly makeserver", "serveronly makeclient", "server -Sx", "server -Cy"};
    EXPECT_EQ(calls, expect);
    EXPECT_EQ(gameclient, nullptr);
    EXPECT_EQ(clientnet, nullptr);
    EXPECT_EQ(cliententities, nullptr);
}

TEST_F(GameModuleTest, ShooterShell) {
    // Reuses a shooter module that an earlier test left running, since TearDown keeps a real
    // module in place.
    if (!gameclient || strcmp(gameclient->moduleident(), "fps")) startgamemodule("fps");
    ASSERT_NE(gameclient, nullptr);
    EXPECT_STREQ(gameclient->moduleident(), "fps");
    EXPECT_STREQ(gameclient->startmapname(), "kestrelmoor");
    EXPECT_STREQ(gameclient->userconfigfile(), "config.cfg");
    EXPECT_STREQ(gameclient->defaultsconfigfile(), "data/defaults.cfg");
    EXPECT_STREQ(gameclient->autoexecfile(), "autoexec.cfg");
    EXPECT_STREQ(gameclient->serverlistfile(), "servers.cfg");
    gameclient->enterlevel("somewhere");
    EXPECT_STREQ(gameclient->currentmap(), "somewhere");
    // Initialising again forgets the level entered just above.
    gameclient->moduleinit();
    EXPECT_STREQ(gameclient->currentmap(), "");

    ASSERT_NE(gameclient->dynentat(0), nullptr);
    EXPECT_EQ(gameclient->dynentcount(), 1);
    // The count is one past the last valid index, and must give null instead of an object.
    EXPECT_EQ(gameclient->dynentat(gameclient->dynentcount()), nullptr);
    EXPECT_EQ(clientnet->channelcount(), 3);

    EXPECT_STREQ(cliententities->entitytypename(1), "light");
    EXPECT_STREQ(cliententities->entitytypename(29), "elevator");
    // Numbers outside the named types, including negative ones, give an empty string and not null;
    // EXPECT_STREQ would fail on null.
    EXPECT_STREQ(cliententities->entitytypename(30), "");
    EXPECT_STREQ(cliententities->entitytypename(34), "");
    EXPECT_STREQ(cliententities->entitytypename(-1), "");
    EXPECT_EQ(gameserver->gameport(), 28701);
    EXPECT_EQ(gameserver->infoport(), 28702);

    // The identity lines of the saved configuration set the name and team again.
    runscript("name \"my;name\"; team red");
    char *name = runscriptret("getname");
    EXPECT_STREQ(name, "my;name");
    freestring(name);
    FILE *f = tmpfile();
    ASSERT_TRUE(f);
    clientnet->saveidentity(f);
    // Changes both values, so that finding the old ones afterwards proves the saved text restored
    // them.
    runscript("name other; team blue");
    fflush(f);
    // The position after writing is the length of the text, so it must be taken before rewind.
    long len = ftell(f);
    rewind(f);
    std::string text(len, '\0');
    ASSERT_EQ(fread(&text[0], 1, len, f), size_t(len));
    fclose(f);
    runscript(text.c_str());
    name = runscriptret("getname");
    char *team = runscriptret("getteam");
    EXPECT_STREQ(name, "my;name");
    EXPECT_STREQ(team, "red");
    freestring(name);
    freestring(team);
}

} // namespace

// Two starts with a NaN or infinite y come first in the list, and the usable one is third. Taking
// the first start regardless would give x = 100 instead of 60. The yaw of 90 comes from attr1.
TEST_F(GameModuleTest, ShooterStartsAtTheFirstStartWithAPosition) {
    if (!gameclient || strcmp(gameclient->moduleident(), "fps")) startgamemodule("fps");
    scopedworld world{8};
    fillbox(0, 0, 0, 256, 256, 32, 32);
    finishworld();
    growarray<worldentity *> &ents = cliententities->entitylist();
    // A leftover entity would sit ahead of the ones added here and could be chosen instead.
    ASSERT_TRUE(ents.empty());
    const float nowhere[] = {NAN, INFINITY};
    for (float bad : nowhere) {
        worldentity *e = cliententities->makeentity();
        e->type = ET_PLAYERSTART;
        e->o = vec(100, bad, 40);
        ents.add(e);
    }
    worldentity *good = cliententities->makeentity();
    good->type = ET_PLAYERSTART;
    good->o = vec(60, 70, 40);
    good->attr1 = 90;
    ents.add(good);
    gameclient->enterlevel("starts");
    dynent *player = gameclient->dynentat(0);
    EXPECT_EQ(player->position.x, 60);
    EXPECT_EQ(player->position.y, 70);
    EXPECT_EQ(player->yaw, 90);
    while (!ents.empty()) delete ents.pop();
}
