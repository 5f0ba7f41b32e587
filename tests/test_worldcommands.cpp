// World commands: the new-map guard and the world reset.
#include <gtest/gtest.h>

#include "core/engine.h"
#include "world/worldcommands.h"

namespace {

TEST(WorldCommands, NewMapNeedsEditModeUnlessForced) {
    testing::internal::CaptureStdout();
    bool was = ineditmode;
    ineditmode = false;
    EXPECT_FALSE(makeemptymap(10, false));
    EXPECT_STREQ(consolelines[0], "\f7newmap only allowed in edit mode");
    EXPECT_TRUE(editblocked(true));
    EXPECT_STREQ(consolelines[0], "\f7operation only allowed in edit mode");
    ineditmode = was;
    testing::internal::GetCapturedStdout();
}

TEST(WorldCommands, ResetRestoresSpeedWithoutHooksAndDropsOverrideSleeps) {
    testing::internal::CaptureStdout();
    gamespeed = 50;
    paused = 1;
    int before = queuedsleeps();
    bool was = overridemode;
    overridemode = true;
    runscript("sleep 1000 [echo never]");
    overridemode = was;
    runscript("sleep 1000 [echo kept]");
    ASSERT_EQ(queuedsleeps(), before + 2);
    resetworldstate();
    EXPECT_EQ(gamespeed, 100);
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(queuedsleeps(), before + 1);
    dropsleeps(false);
    testing::internal::GetCapturedStdout();
}

} // namespace

#include "world/mapfile.h"
#include "world/octree.h"

namespace {

TEST(WorldCommands, NewMapMakesRealWorldOfEveryScale) {
    struct scalecase {
        int scale, worldsize;
        int leafsize; // every leaf of the new world
    } cases[] = {
        {-5, 1024, 512}, {0, 1024, 512}, {9, 1024, 512}, {10, 1024, 512}, {12, 4096, 2048},
        {14, 16384, 8192}, {15, 32768, 8192}, {17, 131072, 8192}, {20, 1 << 20, 8192}, {31, 1 << 20, 8192},
    };
    for (const scalecase &sc : cases) {
        SCOPED_TRACE(sc.scale);
        worldheader.ambient = 77;
        ASSERT_TRUE(makeemptymap(sc.scale, true));
        EXPECT_EQ(memcmp(worldheader.magic, "VEVA", 4), 0);
        EXPECT_EQ(worldheader.version, 24);
        EXPECT_EQ(worldheader.headersize, 196);
        EXPECT_EQ(worldheader.worldsize, sc.worldsize);
        EXPECT_STREQ(worldheader.title, "Untitled Map by Unknown");
        EXPECT_EQ(worldheader.legacyword, -100000);
        EXPECT_EQ(worldheader.lighterror, 8);
        EXPECT_EQ(worldheader.lightprecision, 32);
        EXPECT_EQ(worldheader.lightmapcount, 0);
        ASSERT_NE(rootcubes, nullptr);
        int ws = sc.worldsize;
        // Below half the world is solid, above it air, in leaves no wider than 8192.
        struct probe {
            int x, y, z;
            bool solid;
        } probes[] = {{0, 0, 0, true}, {ws - 1, ws - 1, ws / 2 - 1, true}, {ws / 2, 0, ws / 2, false}, {ws - 1, ws - 1, ws - 1, false}};
        for (const probe &p : probes) {
            cube *c = findcubeat(p.x, p.y, p.z, 0);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->children, nullptr);
            EXPECT_EQ(lookupsize, sc.leafsize);
            EXPECT_EQ(isfullcube(*c), p.solid);
            EXPECT_EQ(isemptycube(*c), !p.solid);
        }
    }
    // The largest world holds the root group and six levels of groups below it; a new map frees them all.
    int groups = allocatedcubegroups;
    makeemptymap(10, true);
    EXPECT_EQ(groups - allocatedcubegroups, 8 + 64 + 512 + 4096 + 32768 + 262144);
}

TEST(WorldCommands, NewMapEmptiesRecentTexturesAndResetsFreshHeader) {
    recenttextures.add(5);
    recenttextures.add(9);
    worldheader.watercolour[0] = 40;
    worldheader.reserved[3] = 1;
    makeemptymap(12, true);
    EXPECT_EQ(recenttextures.length(), 0);
    EXPECT_EQ(worldheader.watercolour[0], 0);
    EXPECT_EQ(worldheader.reserved[3], 0);
    // The command in edit mode.
    bool was = ineditmode;
    ineditmode = true;
    runscript("newmap 13");
    ineditmode = was;
    EXPECT_EQ(worldheader.worldsize, 8192);
    makeemptymap(10, true);
}

} // namespace

#include <string>
#include <vector>

#include "consolecapture.h"
#include "edit/edit.h"
#include "fakeentities.h"
#include "fakegameclient.h"
#include "testworld.h"
#include "world/dynent.h"
#include "world/entity.h"

namespace {

// Records what the world commands tell the game; entering a level puts the player on a fixed spot.
struct mapclient : fakegameclient {
    std::vector<int> created;
    std::vector<std::string> entered;
    vec placeat = vec(100, 100, 600);
    void mapcreated(int size) override { created.push_back(size); }
    void enterlevel(const char *n) override {
        entered.push_back(n);
        if (localplayer) localplayer->position = placeat;
    }
};

struct ownedentities : fakeentities {
    ~ownedentities() override {
        while (!ents.empty()) delete ents.pop();
    }
    int add(int type, const vec &o, int attr1 = 0) {
        worldentity *e = new worldentity;
        e->type = (uint8_t)type;
        e->o = o;
        e->attr1 = (int16_t)attr1;
        ents.add(e);
        return ents.length() - 1;
    }
};

// In edit mode for the test's life, with the old flag back at the end.
struct scopededitmode {
    bool was = ineditmode;
    explicit scopededitmode(bool on) { ineditmode = on; }
    ~scopededitmode() { ineditmode = was; }
};

TEST(WorldCommands, NewMapHeaderBytesAndCreatedSize) {
    struct scalecase {
        int scale, worldsize, created;
    } cases[] = {{0, 1024, 0}, {9, 1024, 9}, {10, 1024, 10}, {11, 2048, 11}, {15, 32768, 15}, {25, 1 << 20, 25}, {-3, 1024, 0}};
    mapclient client;
    scopedgameclient installed(&client);
    scopededitmode edit(true);
    for (const scalecase &sc : cases) {
        SCOPED_TRACE(sc.scale);
        // What the last map left must not show through.
        memset(worldheader.title, 'x', sizeof(worldheader.title));
        worldheader.entitycount = 12;
        worldheader.lightlod = 3;
        worldheader.skylight[1] = 9;
        client.created.clear();
        char cmd[32];
        snprintf(cmd, sizeof(cmd), "newmap %d", sc.scale);
        consolecapture cap;
        runscript(cmd);
        cap.finish();
        ASSERT_EQ(client.created, std::vector<int>{sc.created});
        // Past the largest world the map is made at the largest, and that is said.
        if (sc.scale > 20)
            EXPECT_EQ(cap.lines, std::vector<std::string>{"newmap 25: the largest world is 2^20, made instead"});
        else
            EXPECT_TRUE(cap.lines.empty());
        const uint8_t *h = reinterpret_cast<const uint8_t *>(&worldheader);
        const uint8_t w[4] = {uint8_t(sc.worldsize), uint8_t(sc.worldsize >> 8), uint8_t(sc.worldsize >> 16), uint8_t(sc.worldsize >> 24)};
        const uint8_t head[40] = {'V', 'E', 'V', 'A', 24, 0, 0, 0, 196, 0, 0, 0, w[0], w[1], w[2], w[3], 0, 0, 0, 0,
                                  0x60, 0x79, 0xFE, 0xFF, 0, 0, 0, 0, 32, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(memcmp(h, head, 40), 0);
        const uint8_t zero[13] = {};
        EXPECT_EQ(memcmp(h + 41, zero, 3), 0); // water colour
        EXPECT_EQ(memcmp(h + 49, zero, 3), 0); // sky light
        EXPECT_EQ(memcmp(h + 55, zero, 13), 0); // reserved
        char title[128] = "Untitled Map by Unknown";
        EXPECT_EQ(memcmp(h + 68, title, 128), 0);
    }
    makeemptymap(10, true);
}

TEST(WorldCommands, NewMapRaisesPlayerAfterEnteringLevel) {
    mapclient client;
    scopedgameclient installed(&client);
    dynent player;
    localplayer = &player;
    consolecapture cap;
    ASSERT_TRUE(makeemptymap(10, true));
    ASSERT_EQ(client.entered, std::vector<std::string>{""});
    EXPECT_FLOAT_EQ(player.position.z, 600 + 14 + 1);
    EXPECT_FLOAT_EQ(player.position.x, 100);
    cap.finish();
    EXPECT_TRUE(cap.lines.empty());
    makeemptymap(10, true);
}

TEST(WorldCommands, GuardsRefuseOutsideEditModeAndTellTheGameNothing) {
    mapclient client;
    scopedgameclient installed(&client);
    scopededitmode edit(false);
    makeemptymap(10, true);
    client.entered.clear();
    consolecapture cap;
    runscript("newmap 11; mapenlarge");
    cap.finish();
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"newmap only allowed in edit mode", "mapenlarge only allowed in edit mode"}));
    EXPECT_TRUE(client.created.empty());
    EXPECT_TRUE(client.entered.empty());
    EXPECT_EQ(worldheader.worldsize, 1024);
}

TEST(WorldCommands, EnlargeKeepsOldWorldInLowerCorner) {
    mapclient client;
    scopedgameclient installed(&client);
    scopededitmode edit(true);
    makeemptymap(10, true);
    // A mark in the old world's air, which must stay where it was.
    setcubefull(worldcube(64, 64, 512, 64));
    ownedentities ents;
    cliententities = &ents;
    ents.add(ET_LIGHT, vec(10, 20, 600));
    runscript("mapenlarge");
    EXPECT_EQ(client.created, std::vector<int>{-1});
    EXPECT_EQ(worldheader.worldsize, 2048);
    struct probe {
        int x, y, z, size;
        bool solid;
    } probes[] = {
        {64, 64, 512, 64, true},       // the mark
        {0, 0, 512, 64, false},        // the old world's air
        {0, 0, 0, 512, true},          // the old ground
        {1024, 0, 0, 1024, true},      // cubes 1 to 3: ground beside it
        {0, 1024, 0, 1024, true},
        {1024, 1024, 1000, 1024, true},
        {0, 0, 1024, 1024, false},     // and air above
        {2047, 2047, 2047, 1024, false},
    };
    for (const probe &p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
        cube *c = findcubeat(p.x, p.y, p.z, 0);
        EXPECT_EQ(lookupsize, p.size);
        EXPECT_EQ(isfullcube(*c), p.solid);
    }
    // Entities are not touched.
    ASSERT_EQ(ents.ents.length(), 1);
    EXPECT_FLOAT_EQ(ents.ents[0]->o.z, 600);
}

} // namespace

namespace {

TEST(WorldCommands, NetworkNewMapIsCappedAndRefusalSaysSo) {
    mapclient client;
    scopedgameclient installed(&client);
    scopededitmode edit(false); // the network path needs no edit mode
    makeemptymap(10, true);
    struct netcase {
        int size;
        bool made;
        int worldsize; // afterwards
        const char *line;
    } cases[] = {
        {MAXREMOTEMAPSCALE + 1, false, 1024, "\f3refused a new map of size 2^18 from the server (at most 2^17)"},
        {1 << 30, false, 1024, "\f3refused a new map of size 2^1073741824 from the server (at most 2^17)"},
        {12, true, 4096, nullptr},
        {-1, true, 8192, nullptr},
        {MAXREMOTEMAPSCALE, true, 1 << MAXREMOTEMAPSCALE, nullptr},
        {-1, false, 1 << MAXREMOTEMAPSCALE, "\f3refused to enlarge the world past 2^17 for the server"},
        {0, true, 1024, nullptr},
    };
    for (const netcase &nc : cases) {
        SCOPED_TRACE(nc.size);
        consolecapture cap;
        EXPECT_EQ(remotenewmap(nc.size), nc.made);
        cap.finish();
        EXPECT_EQ(worldheader.worldsize, nc.worldsize);
        if (nc.line)
            EXPECT_EQ(cap.lines, std::vector<std::string>{nc.line});
        else
            EXPECT_TRUE(cap.lines.empty());
    }
    EXPECT_TRUE(client.created.empty()); // the message came from the server: nothing goes back
}

TEST(WorldCommands, EnlargeAtLargestSizeDoesNothing) {
    mapclient client;
    scopedgameclient installed(&client);
    scopededitmode edit(true);
    makeemptymap(10, true);
    // Only the header is read at the top size; no split of a real 2^20 world is needed.
    cube *root = rootcubes;
    worldheader.worldsize = 1 << 20;
    consolecapture cap;
    runscript("mapenlarge");
    cap.finish();
    EXPECT_TRUE(cap.lines.empty());
    EXPECT_TRUE(client.created.empty());
    EXPECT_EQ(rootcubes, root);
    EXPECT_EQ(worldheader.worldsize, 1 << 20);
    makeemptymap(10, true);
}

// An entity that notes when it is freed.
std::vector<int> freedorder;
struct notedentity : worldentity {
    int id;
    explicit notedentity(int i) : id(i) {}
    ~notedentity() override { freedorder.push_back(id); }
};

TEST(WorldCommands, ResetFreesEntitiesLastFirst) {
    fakeentities ents;
    fakegameclient client;
    scopedgameclient installed(&client, &ents);
    for (int i = 0; i < 3; i++) ents.ents.add(new notedentity(i));
    freedorder.clear();
    resetworldstate();
    EXPECT_EQ(freedorder, (std::vector<int>{2, 1, 0}));
    EXPECT_TRUE(ents.ents.empty());
}

TEST(WorldCommands, QueriesAndMapName) {
    mapclient client;
    client.name = "base/moor";
    scopedgameclient installed(&client);
    makeemptymap(11, true);
    EXPECT_EQ(worldsizeof(), 2048);
    EXPECT_EQ(mapfileversion(), 24);
    char *name = runscriptret("mapname");
    EXPECT_STREQ(name, "base/moor");
    delete[] name;
    announcemapchange("base/other");
    EXPECT_EQ(client.entered.back(), "base/other");
    makeemptymap(10, true);
}

// Two playerstarts A and B with other entities around them, on the ground of a new 1024 map.
struct SpawnPoint : testing::Test {
    dynent player;
    mapclient client;
    ownedentities ents;
    scopedgameclient installed{&client, &ents};
    int a = -1, b = -1;
    vec apos = vec(200, 200, 520), bpos = vec(700, 300, 520);
    void SetUp() override {
        makeemptymap(10, true);
        finishworld();
        ents.add(ET_LIGHT, vec(10, 10, 600));
        a = ents.add(ET_PLAYERSTART, apos, 90);
        ents.add(ET_MAPMODEL, vec(50, 50, 520));
        b = ents.add(ET_PLAYERSTART, bpos, 180);
        bumpbodygrid();
    }
    void TearDown() override { makeemptymap(10, true); }
    // Where placebody puts a body that spawns at o: its eye above the spot.
    static bool at(const dynent &d, const vec &o) { return (d.position - vec(o.x, o.y, o.z + d.eyeheight)).magnitude() < 0.01f; }
};

TEST_F(SpawnPoint, FirstRandomSpawnsStepSevenStarts) {
    spawnfixedpicks = 4;
    spawnpointer = -1;
    dynent d;
    d.pitch = 30;
    d.roll = 5;
    // From -1 seven steps: A, B, A, B, A, B, A. Then from A: ...B; from B: ...A; from A: ...B.
    const int expected[4] = {a, b, a, b};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        pickspawnpoint(&d, -1);
        EXPECT_EQ(spawnpointer, expected[i]);
        EXPECT_TRUE(at(d, expected[i] == a ? apos : bpos));
        EXPECT_FLOAT_EQ(d.yaw, expected[i] == a ? 90 : 180);
        EXPECT_EQ(d.pitch, 0);
        EXPECT_EQ(d.roll, 0);
    }
    EXPECT_EQ(spawnfixedpicks, 0);
    // Later picks step at random, but always onto a start.
    for (int i = 0; i < 8; i++) {
        pickspawnpoint(&d, -1);
        EXPECT_TRUE(spawnpointer == a || spawnpointer == b);
        EXPECT_TRUE(at(d, spawnpointer == a ? apos : bpos));
    }
    // A new map's list may be shorter than the pointer: the search wraps.
    spawnpointer = 1000;
    spawnfixedpicks = 1;
    pickspawnpoint(&d, -1);
    EXPECT_EQ(spawnpointer, a); // from the front again: A, B, A, B, A, B, A
}

TEST_F(SpawnPoint, BlockedStartPassesTheBodyOn) {
    dynent blockers[2];
    auto block = [&](dynent &o, const vec &start) {
        o.position = vec(start.x, start.y, start.z + o.eyeheight);
        client.bodies.add(&o);
        bumpbodygrid();
    };
    block(blockers[0], apos);
    dynent d;
    pickspawnpoint(&d, a);
    EXPECT_TRUE(at(d, bpos));
    EXPECT_FLOAT_EQ(d.yaw, 180);

    // Every start taken: the body goes to the one asked for, beside what stands there.
    block(blockers[1], bpos);
    consolecapture cap;
    pickspawnpoint(&d, a);
    EXPECT_LT((d.position - apos).magnitude(), 100);
    EXPECT_FLOAT_EQ(d.yaw, 90);
    // Asked for an entity that is no start, the round of the starts still ends.
    pickspawnpoint(&d, 0);
    EXPECT_LT((d.position - vec(10, 10, 600)).magnitude(), 100);
    cap.finish();
}

TEST_F(SpawnPoint, NoStartsMeansWorldCentre) {
    ents.ents[a]->type = ET_EMPTY;
    ents.ents[b]->type = ET_EMPTY;
    dynent d;
    pickspawnpoint(&d, -1);
    EXPECT_EQ(spawnpointer, -1);
    EXPECT_FLOAT_EQ(d.position.x, 512);
    EXPECT_FLOAT_EQ(d.position.y, 512);
    EXPECT_FLOAT_EQ(d.position.z, 512 + d.eyeheight);
    // A forced index past the list: the centre too.
    d.position = vec();
    pickspawnpoint(&d, 99);
    EXPECT_FLOAT_EQ(d.position.x, 512);
}

TEST_F(SpawnPoint, FindNextEntityOfTypeWraps) {
    struct findcase {
        int type, start, found;
    } cases[] = {
        {ET_PLAYERSTART, 0, 1}, {ET_PLAYERSTART, 1, 1}, {ET_PLAYERSTART, 2, 3}, {ET_PLAYERSTART, 4, 1},
        {ET_PLAYERSTART, 500, 1}, {ET_LIGHT, 1, 0}, {ET_SOUND, 0, -1},
    };
    for (const findcase &fc : cases) EXPECT_EQ(findnextentityoftype(fc.type, fc.start), fc.found) << fc.type << " " << fc.start;
}

TEST_F(SpawnPoint, EntAutoViewStepsThroughSelection) {
    player.position = vec(100, 100, 600);
    localplayer = &player;
    growarray<int> saved;
    for (int i = 0; i < selectedentities.length(); i++) saved.add(selectedentities[i]);
    selectedentities.setsize(0);
    selectedentities.add(0);
    selectedentities.add(a);
    selectedentities.add(b);
    int savedfocus = focusentity;
    // Each step looks along +y from where the player stands.
    auto step = [&](const char *cmd) {
        aimpoint = player.position + vec(0, 40, 0);
        runscript(cmd);
    };
    step("entautoview -1"); // from 0 back to the last
    EXPECT_EQ(focusentity, b);
    // entautoviewdist back from the entity, against the view direction
    EXPECT_NEAR(player.position.x, bpos.x, 1e-3);
    EXPECT_NEAR(player.position.y, bpos.y - 25, 1e-3);
    EXPECT_NEAR(player.position.z, bpos.z, 1e-3);
    step("entautoview 1");
    EXPECT_EQ(focusentity, 0);
    step("entautoviewdist 10; entautoview 1");
    EXPECT_EQ(focusentity, a);
    EXPECT_NEAR(player.position.y, apos.y - 10, 1e-3);
    step("entautoview 7"); // 1 + 7 = 8, the third
    EXPECT_EQ(focusentity, b);
    runscript("entautoviewdist 25");
    selectedentities.setsize(0);
    player.position = vec(1, 2, 3);
    runscript("entautoview 1"); // nothing selected: nothing
    EXPECT_FLOAT_EQ(player.position.x, 1);
    for (int i = 0; i < saved.length(); i++) selectedentities.add(saved[i]);
    focusentity = savedfocus;
}

} // namespace
