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
