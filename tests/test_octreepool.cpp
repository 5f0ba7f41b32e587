// Cube memory: groups and records from pooled slabs, reuse after freeing, slabs given back, and
// the sanitizer still seeing a freed group.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "game/game.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/worldcommands.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(CubePool, FreedGroupsAndRecordsAreReusedFresh) {
    cube *keep = alloccubegroup(emptyedgeword); // keeps the slabs from going back between rounds
    ensurecubeinfo(keep[0]);
    cube *first = alloccubegroup(fulledgeword);
    cube loose = {};
    cubeinfo *firstinfo = &ensurecubeinfo(loose);
    freecubeinfo(loose);
    freecubegroup(first);
    long long bytes = cubememorybytes();
    int groups = allocatedcubegroups, infos = allocatedcubeinfos;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        cube *g = alloccubegroup(fulledgeword);
        EXPECT_EQ(g, first);
        for (int i = 0; i < 8; i++) {
            EXPECT_TRUE(isfullcube(g[i]));
            EXPECT_EQ(g[i].children, nullptr);
            EXPECT_EQ(g[i].ext, nullptr);
            for (int o = 0; o < 6; o++) EXPECT_EQ(g[i].tex[o], o + 2);
        }
        cubeinfo &info = ensurecubeinfo(g[3]);
        EXPECT_EQ(&info, firstinfo);
        EXPECT_EQ(info.material, 0);
        EXPECT_EQ(info.surfaces, nullptr);
        // dirty everything, so that the next round shows the group and the record were reset
        info.material = 9;
        g[3].tex[1] = 99;
        setcubeempty(g[5]);
        EXPECT_EQ(allocatedcubegroups, groups + 1);
        EXPECT_EQ(allocatedcubeinfos, infos + 1);
        freecubegroup(g);
        EXPECT_EQ(cubememorybytes(), bytes);
    }
    freecubeinfo(keep[0]);
    freecubegroup(keep);
}

// More groups and records than one slab holds: every handle names its own group or record.
TEST(CubePool, HandlesNameGroupsAndRecordsAcrossSlabs) {
    enum { groupcount = 9000 };
    std::vector<cube *> groups;
    cube *holder = alloccubegroup(emptyedgeword);
    for (int i = 0; i < groupcount; i++) {
        cube *g = alloccubegroup(emptyedgeword);
        g[0].tex[0] = (unsigned short)i;
        groups.push_back(g);
    }
    for (int i = 0; i < groupcount; i++) {
        holder[0].children = groups[i];
        ASSERT_EQ((cube *)holder[0].children, groups[i]);
        ASSERT_EQ(holder[0].children[0].tex[0], i);
        // each group's own cubes hold a record each, far more records than a slab holds
        for (int k = 0; k < 4; k++) ensurecubeinfo(groups[i][k]).material = (unsigned char)(i + k);
    }
    holder[0].children = nullptr;
    EXPECT_FALSE(holder[0].children);
    for (int i = 0; i < groupcount; i++)
        for (int k = 0; k < 4; k++) ASSERT_EQ(groups[i][k].ext->material, (unsigned char)(i + k));
    int live = allocatedcubegroups;
    for (cube *g : groups) freecubegroup(g);
    EXPECT_EQ(allocatedcubegroups, live - groupcount);
    freecubegroup(holder);
}

// A world read beside the one it replaces: once the old one is freed, trimming gives its slabs back,
// and their numbers are taken again by the next slabs.
TEST(CubePool, TrimGivesBackTheSlabsOfAFreedWorld) {
    enum { groupcount = 5000 };
    // The free lists grow a little as groups are freed; slabs are what is counted here.
    const long long slab = 256 << 10, lists = 64 << 10;
    // Groups freed by earlier tests would take some of the groups below: use them up first, so that
    // keep opens a slab of its own.
    std::vector<cube *> fillers;
    long long before = cubememorybytes();
    cube *keep = alloccubegroup(emptyedgeword);
    while (cubememorybytes() == before) {
        fillers.push_back(keep);
        keep = alloccubegroup(emptyedgeword);
    }
    std::vector<cube *> old, fresh;
    for (int i = 0; i < groupcount; i++) old.push_back(alloccubegroup(emptyedgeword));
    long long one = cubememorybytes();
    for (int i = 0; i < groupcount; i++) {
        fresh.push_back(alloccubegroup(fulledgeword));
        fresh.back()[1].tex[2] = (unsigned short)i;
    }
    long long two = cubememorybytes();
    EXPECT_GE(two, one + 4 * slab);
    for (cube *g : old) freecubegroup(g);
    EXPECT_GE(cubememorybytes(), two); // kept for reuse until trimmed
    trimcubememory();
    // The old groups filled four slabs, the first shared with keep and the last with the new groups.
    EXPECT_LE(cubememorybytes(), two + lists - 3 * slab);
    for (int i = 0; i < groupcount; i++) {
        ASSERT_EQ(fresh[i][1].tex[2], i);
        keep[0].children = fresh[i];
        ASSERT_EQ((cube *)keep[0].children, fresh[i]);
    }
    keep[0].children = nullptr;
    for (int i = 0; i < groupcount; i++) old[i] = alloccubegroup(emptyedgeword);
    EXPECT_LE(cubememorybytes(), two + lists);
    for (int i = 0; i < groupcount; i++) {
        keep[0].children = old[i];
        ASSERT_EQ((cube *)keep[0].children, old[i]);
        ASSERT_TRUE(isemptycube(old[i][7]));
    }
    keep[0].children = nullptr;
    for (cube *g : old) freecubegroup(g);
    for (cube *g : fresh) freecubegroup(g);
    freecubegroup(keep);
    for (cube *g : fillers) freecubegroup(g);
    trimcubememory();
    EXPECT_LE(cubememorybytes(), before + slab + lists);
}

struct CubeMemory : testing::Test {
    void SetUp() override {
        if (!gameclient) startgamemodule("fps");
        makeemptymap(10, true);
    }
    void TearDown() override { makeemptymap(0, true); }

    // Random small cubes, shapes and materials, so that the map has groups and records at every depth.
    static void buildworld() {
        std::mt19937 rng(7);
        for (int i = 0; i < 3000; i++) {
            int size = 8 << (rng() % 4);
            cube *c = findcubeat(rng() % 1024 / size * size, rng() % 1024 / size * size, rng() % 512 / size * size, size,
                                 lookupsplit);
            if (!c) continue;
            if (rng() % 2) setcubeempty(*c);
            else setcubefull(*c);
            if (rng() % 5 == 0) ensurecubeinfo(*c).material = 1;
            c->tex[rng() % 6] = (unsigned short)(2 + rng() % 4);
        }
    }
    static void clearworld() {
        freecubegroup(rootcubes);
        rootcubes = nullptr;
    }
};

TEST_F(CubeMemory, ClearedAndLoadedAgainTheWorldTakesNoMore) {
    buildworld();
    growarray<uint8_t> saved;
    writemapdata(saved, true);
    clearworld();
    ASSERT_EQ(allocatedcubegroups, 0);
    ASSERT_EQ(allocatedcubeinfos, 0);
    EXPECT_EQ(cubememorybytes(), 0); // the slabs went back to the system
    ASSERT_EQ(readmapdata(saved.getbuf(), size_t(saved.length()), "packages/test.ogz"), MAPREAD_OK);
    int groups = allocatedcubegroups, infos = allocatedcubeinfos;
    ASSERT_GT(groups, 1000);
    ASSERT_GT(infos, 100);
    growarray<uint8_t> loaded;
    writemapdata(loaded, true);
    // a copy outside the world (an undo record) keeps the pool alive: the freed groups must be reused
    cube *held = alloccubegroup(emptyedgeword);
    ensurecubeinfo(held[0]);
    clearworld();
    long long steady = cubememorybytes();
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(readmapdata(saved.getbuf(), size_t(saved.length()), "packages/test.ogz"), MAPREAD_OK);
        EXPECT_EQ(allocatedcubegroups, groups + 1);
        EXPECT_EQ(allocatedcubeinfos, infos + 1);
        // The map is read while the one it replaces is still there; the loser's slabs go back.
        EXPECT_LE(cubememorybytes(), steady + 2 * (256 << 10) + (64 << 10));
        if (round == 0) steady = cubememorybytes();
        // reused groups and records come back as fresh as new ones
        growarray<uint8_t> again;
        writemapdata(again, true);
        ASSERT_EQ(again.length(), loaded.length());
        EXPECT_TRUE(std::equal(again.getbuf(), again.getbuf() + again.length(), loaded.getbuf()));
    }
    freecubeinfo(held[0]);
    freecubegroup(held);
}

// A map file loaded over the world it replaces frees the old tree from a walk made beside the
// reading: every group and record of it goes, and memory stays at one world and the slabs in reading.
TEST_F(CubeMemory, FilesLoadedOverTheWorldFreeAllOfIt) {
    buildworld();
    char dir[] = "/tmp/kmcubepool-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/m.ogz";
    ASSERT_TRUE(savemapgz(path.c_str(), true));
    clearworld();
    ASSERT_EQ(loadmapgz(path.c_str()), MAPREAD_OK);
    int groups = allocatedcubegroups, infos = allocatedcubeinfos;
    ASSERT_GT(groups, 1000);
    ASSERT_GT(infos, 100);
    growarray<uint8_t> loaded;
    writemapdata(loaded, true);
    long long steady = cubememorybytes();
    // Enough rounds for slabs shared by the two trees to pile up, were the reading to use the world's
    // free slots.
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        // the world being replaced holds more than the file: deeper groups, records with normals
        for (int i = 0; i < 8; i++) {
            cube &c = rootcubes[i];
            if (c.children) continue;
            c.children = alloccubegroup(fulledgeword);
            allocnormalslots(c.children[3]).face[1][2] = 9;
        }
        ASSERT_EQ(loadmapgz(path.c_str()), MAPREAD_OK);
        EXPECT_EQ(allocatedcubegroups, groups);
        EXPECT_EQ(allocatedcubeinfos, infos);
        EXPECT_LE(cubememorybytes(), steady + 2 * (256 << 10) + (64 << 10));
        growarray<uint8_t> again;
        writemapdata(again, true);
        ASSERT_EQ(again.length(), loaded.length());
        EXPECT_TRUE(std::equal(again.getbuf(), again.getbuf() + again.length(), loaded.getbuf()));
    }
    remove(path.c_str());
    rmdir(dir);
}

// A tree is gathered while many more groups are made, enough to move the slab table: let go, the
// tree is as it was; freed, all of it goes and nothing else.
TEST(CubePool, GatheredTreesFreeWholeWhileOthersAreMade) {
    int groups = allocatedcubegroups, infos = allocatedcubeinfos;
    cube *tree = alloccubegroup(fulledgeword);
    auto grow = [](auto &&self, cube *g, int depth) -> void {
        for (int i = 0; i < 8; i++) {
            if (i % 3 == 0) ensurecubeinfo(g[i]).material = (unsigned char)(depth * 8 + i);
            if (i == 5) allocnormalslots(g[i]);
            if (depth > 1) {
                g[i].children = alloccubegroup(emptyedgeword);
                self(self, g[i].children, depth - 1);
            }
        }
    };
    grow(grow, tree, 4);
    int treegroups = allocatedcubegroups - groups, treeinfos = allocatedcubeinfos - infos;
    std::vector<cube *> others;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        cubetreegather *g = startcubetreegather(tree);
        ASSERT_TRUE(g);
        EXPECT_EQ(gatheredtree(g), tree);
        // made as a map read makes them, beside the world
        readingcubetree(true);
        for (int i = 0; i < 10000; i++) others.push_back(alloccubegroup(emptyedgeword));
        readingcubetree(false);
        if (round == 0) {
            dropcubetreegather(g);
            EXPECT_EQ(countsubcubes(tree[0]), 1 + 8 + 64 + 512);
            EXPECT_EQ(tree[0].children[3].ext->material, 3 * 8 + 3);
            EXPECT_EQ(allocatedcubegroups, groups + treegroups + int(others.size()));
            EXPECT_EQ(allocatedcubeinfos, infos + treeinfos);
        } else {
            freegatheredtree(g);
            EXPECT_EQ(allocatedcubegroups, groups + int(others.size()));
            EXPECT_EQ(allocatedcubeinfos, infos);
        }
    }
    for (cube *o : others) freecubegroup(o);
    EXPECT_EQ(allocatedcubegroups, groups);
    EXPECT_EQ(startcubetreegather(nullptr), nullptr);
    finishcubetreegather(nullptr);
    dropcubetreegather(nullptr);
}

#ifdef __SANITIZE_ADDRESS__
TEST(CubePool, FreedGroupsStayPoisonedUntilReused) {
    cube *keep = alloccubegroup(emptyedgeword);
    cube *g = alloccubegroup(fulledgeword);
    g[2].children = alloccubegroup(emptyedgeword);
    cube *child = g[2].children;
    cubeinfo *info = &ensurecubeinfo(g[5]);
    EXPECT_EQ(__asan_region_is_poisoned(g, 8 * sizeof(cube)), nullptr);
    EXPECT_EQ(__asan_region_is_poisoned(info, sizeof(cubeinfo)), nullptr);
    freecubegroup(g);
    for (const void *p : {(const void *)g, (const void *)&g[7].ext, (const void *)child, (const void *)info})
        EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_DEATH(
        {
            volatile unsigned char e = g[1].edges[0];
            (void)e;
        },
        "use-after-poison");
    cube *again = alloccubegroup(emptyedgeword);
    EXPECT_EQ(again, g); // the last freed comes back first, whole
    EXPECT_EQ(__asan_region_is_poisoned(again, 8 * sizeof(cube)), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(child));
    freecubegroup(again);
    freecubegroup(keep);
}
#endif

} // namespace

// A gathered tree that gains or loses records after its walk (a setting's hook rebuilding the old
// world's geometry before it is freed) is still freed whole, and nothing else goes with it.
TEST(CubePool, GatheredTreesChangedAfterTheWalkFreeWhole) {
    int groups = allocatedcubegroups, infos = allocatedcubeinfos;
    for (int change = 0; change < 3; change++) {
        SCOPED_TRACE(change);
        cube *tree = alloccubegroup(fulledgeword);
        tree[2].children = alloccubegroup(emptyedgeword);
        ensurecubeinfo(tree[2].children[4]).material = 1;
        cube *keep = alloccubegroup(emptyedgeword);
        cubetreegather *g = startcubetreegather(tree);
        ASSERT_TRUE(g);
        finishcubetreegather(g);
        if (change == 0) ensurecubeinfo(tree[6]).material = 2;           // a record more
        if (change == 1) freecubeinfo(tree[2].children[4]);              // a record less
        if (change == 2) tree[7].children = alloccubegroup(fulledgeword); // a group more
        freegatheredtree(g);
        EXPECT_EQ(allocatedcubegroups, groups + 1);
        EXPECT_EQ(allocatedcubeinfos, infos);
        freecubegroup(keep);
    }
}
