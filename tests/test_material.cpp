// Materials: names and codes, the surfaces of material volumes, merging, water bodies and edges.
#include <gtest/gtest.h>

#include <vector>

#include "fakeentities.h"
#include "game/game.h"
#include "matrect.h"
#include "render/geometry.h"
#include "render/render.h"
#include "world/entity.h"
#include "world/mapfile.h"
#include "world/material.h"
#include "world/octree.h"
#include "world/physics.h"

namespace {

// A world of the given scale, all air, restored afterwards.
struct materialworld : testing::Test {
    cube *savedroot = nullptr;
    int savedsize = 0, savedoptmats = 1, savedvertwater = 1;
    // Base-two logarithm of the world's edge: 10 gives 1 << 10 = 1024 units. SetUp reads it, so a
    // derived fixture must change it in its constructor, which runs earlier.
    int scale = 10;
    void SetUp() override {
        savedroot = rootcubes;
        savedsize = worldheader.worldsize;
        savedoptmats = optmats;
        savedvertwater = vertwater;
        worldheader.worldsize = 1 << scale;
        rootcubes = alloccubegroup(emptyedgeword);
    }
    void TearDown() override {
        // The test tree has to be freed while rootcubes still points at it. Restoring the pointer
        // first would free the saved world and leak this one.
        freecubegroup(rootcubes);
        rootcubes = savedroot;
        worldheader.worldsize = savedsize;
        optmats = savedoptmats;
        vertwater = savedvertwater;
    }
    // Splits the tree down to a cube of the given size at the given place, fills or empties it,
    // and returns a reference into the tree, so changes through it change the world.
    cube &put(int x, int y, int z, int size, bool full, int mat) {
        cube *c = findcubeat(x, y, z, size, lookupsplit);
        // Makes sure the lookup ended on a cube of exactly the requested size. Otherwise the
        // material would cover a different volume from the one the test describes.
        EXPECT_EQ(lookupsize, size);
        if (full)
            setcubefull(*c);
        else
            setcubeempty(*c);
        // Material 0 skips this step, so putting air over a cube that already has a material
        // leaves that material in place.
        if (mat) ensurecubeinfo(*c).material = (unsigned char)mat;
        return *c;
    }
    // Collects the visible material faces of one cube. They are copied into a vector because the
    // growarray is gone on return, and the tests later pass the vector's own storage on to be
    // merged or prepared in place.
    std::vector<matsurface> surfs(cube &c, int x, int y, int z, int size) {
        growarray<matsurface> l;
        cubematsurfs(c, x, y, z, size, l);
        return std::vector<matsurface>(l.getbuf(), l.getbuf() + l.length());
    }
};


// Names match as a whole and by case: "Lava", "lava " with a trailing space and "waterx" give -1,
// as do the empty and the null name.
TEST(Material, NamesAndSurfaceCodes) {
    struct {
        const char *name;
        int code;
    } names[] = {{"air", 0},  {"water", 1}, {"clip", 2}, {"glass", 3}, {"noclip", 4},   {"lava", 5},
                 {"aiclip", 6}, {"Lava", -1}, {"", -1},   {"lava ", -1}, {"waterx", -1}};
    for (auto &n : names) EXPECT_EQ(materialbyname(n.name), n.code) << n.name;
    EXPECT_EQ(materialbyname(nullptr), -1);

    // Each row is material, orientation and expected code. Orientations run -x, +x, -y, +y, -z, +z
    // as 0 to 5. Glass and the tops and sides of liquids keep their material number. Liquid
    // bottoms and the faces of clip, noclip and aiclip get 7 more, for example water's bottom 1 +
    // 7 = 8 and clip 2 + 7 = 9.
    struct {
        int mat, o, code;
    } codes[] = {{1, 5, 1}, {1, 4, 8}, {1, 0, 1}, {5, 4, 12}, {5, 3, 5}, {3, 4, 3}, {3, 1, 3},
                 {2, 5, 9}, {2, 4, 9}, {4, 0, 11}, {6, 2, 13}};
    for (auto &c : codes) EXPECT_EQ(matsurfacecode(c.mat, c.o), c.code) << c.mat << " " << c.o;
}

// A cube owns its low faces but not its high ones: the water spans 64 up to but not including 96,
// so 95.9 is water and 96 is air. Points outside the 1024 world, negative or huge, read as air
// instead of indexing the tree.
TEST_F(materialworld, MaterialAtPoints) {
    put(64, 64, 64, 32, false, MAT_WATER);
    put(128, 0, 0, 64, false, MAT_LAVA);
    struct {
        vec p;
        int mat;
    } pts[] = {{vec(64, 64, 64), 1},      {vec(95.9f, 95.9f, 95.9f), 1}, {vec(96, 64, 64), 0},
               {vec(130, 5, 63), 5},      {vec(10, 10, 10), 0},         {vec(-1, 64, 64), 0},
               {vec(64, 64, 1024), 0},    {vec(1e9f, 0, 0), 0}};
    for (auto &t : pts) EXPECT_EQ(materialatpoint(t.p), t.mat) << t.p.x << " " << t.p.y << " " << t.p.z;
}

// The four solid neighbours cover the sides, leaving the open top and bottom as the two records.
TEST_F(materialworld, WaterBetweenWallsShowsTopAndBottom) {
    cube &w = put(64, 64, 64, 32, false, MAT_WATER);
    put(32, 64, 64, 32, true, 0);
    put(96, 64, 64, 32, true, 0);
    put(64, 32, 64, 32, true, 0);
    put(64, 96, 64, 32, true, 0);
    std::vector<matsurface> s = surfs(w, 64, 64, 64, 32);
    ASSERT_EQ(s.size(), 2u);
    // Faces come in orientation order: the bottom first.
    EXPECT_EQ(s[0].orientation, 4);
    EXPECT_EQ(s[0].material, 8);
    // The origin holds the plane of the face on its own axis: the bottom lies at the cube's z of
    // 64, the top below at 64 + 32 = 96.
    EXPECT_EQ(s[0].origin[2], 64);
    EXPECT_EQ(s[1].orientation, 5);
    EXPECT_EQ(s[1].material, 1);
    EXPECT_EQ(s[1].origin[2], 96);
    for (auto &m : s) {
        EXPECT_EQ(m.origin[0], 64);
        EXPECT_EQ(m.origin[1], 64);
        EXPECT_EQ(m.rspan, 32);
        EXPECT_EQ(m.cspan, 32);
    }
    // The result tells three cases apart: 1 for a face that is a real surface, 2 for one that has
    // just a tint code, 0 for a hidden one, here the side behind a wall.
    EXPECT_EQ(visiblematerial(w, 5, 64, 64, 64, 32), 1);
    EXPECT_EQ(visiblematerial(w, 4, 64, 64, 64, 32), 2);
    EXPECT_EQ(visiblematerial(w, 0, 64, 64, 64, 32), 0);
}

TEST_F(materialworld, CodesOfEveryMaterialInOpenAir) {
    struct {
        int mat;
        int codes[6];
        int visible[6];
    } cases[] = {
        {MAT_WATER, {1, 1, 1, 1, 8, 1}, {1, 1, 1, 1, 2, 1}},
        {MAT_LAVA, {5, 5, 5, 5, 12, 5}, {1, 1, 1, 1, 2, 1}},
        {MAT_GLASS, {3, 3, 3, 3, 3, 3}, {1, 1, 1, 1, 1, 1}},
        {MAT_CLIP, {9, 9, 9, 9, 9, 9}, {2, 2, 2, 2, 2, 2}},
        {MAT_NOCLIP, {11, 11, 11, 11, 11, 11}, {2, 2, 2, 2, 2, 2}},
        {MAT_AICLIP, {13, 13, 13, 13, 13, 13}, {2, 2, 2, 2, 2, 2}},
    };
    for (auto &t : cases) {
        // Each round reuses the same cube. This works because every material in the table is
        // non-zero and so overwrites the last one.
        cube &c = put(256, 256, 256, 16, false, t.mat);
        std::vector<matsurface> s = surfs(c, 256, 256, 256, 16);
        ASSERT_EQ(s.size(), 6u) << t.mat;
        for (int o = 0; o < 6; o++) {
            EXPECT_EQ(s[o].orientation, o);
            EXPECT_EQ(s[o].material, t.codes[o]) << t.mat << " face " << o;
            // o >> 1 is the axis and the low bit picks the high side, so odd orientations lie at
            // 256 + 16 = 272 and even ones at 256.
            EXPECT_EQ(s[o].origin[o >> 1], o & 1 ? 272 : 256);
            EXPECT_EQ(visiblematerial(c, o, 256, 256, 256, 16), t.visible[o]);
        }
    }
}

// The water sits in the world's corner, so three faces touch the boundary and three touch a
// neighbour. Each neighbour hides its face for a different reason, and no record may remain.
TEST_F(materialworld, FacesHiddenByLikeMaterialGlassSolidsAndTheWorldEdge) {
    cube &a = put(0, 0, 0, 32, false, MAT_WATER);
    put(32, 0, 0, 32, false, MAT_WATER); // same material: shared face hidden
    put(0, 32, 0, 32, false, MAT_GLASS); // glass hides water
    put(0, 0, 32, 32, true, 0);          // solid above
    std::vector<matsurface> s = surfs(a, 0, 0, 0, 32);
    // -x, -y and -z lie on the world's boundary, +x, +y and +z are covered.
    EXPECT_TRUE(s.empty());
    cube &air = put(512, 512, 512, 32, false, 0);
    EXPECT_TRUE(surfs(air, 512, 512, 512, 32).empty());
    EXPECT_EQ(visiblematerial(air, 5, 512, 512, 512, 32), 0);
    // Orientations outside 0 to 5 count as not visible.
    EXPECT_EQ(visiblematerial(a, -1, 0, 0, 0, 32), 0);
    EXPECT_EQ(visiblematerial(a, 6, 0, 0, 0, 32), 0);
    // Sizes and origins that are no cube of the world make no records.
    struct {
        int x, y, z, size;
    } bad[] = {{0, 0, 0, 0}, {0, 0, 0, -32}, {0, 0, 0, 1 << 30}, {0, 0, 0, 2048}, {-32, 0, 0, 32},
               {1024, 0, 0, 32}, {0, 1000, 0, 32}, {0, 0, 0x7FFFFFF0, 32}};
    // The cube passed is real water each time, so the numbers alone must cause the refusal. 2048
    // exceeds the 1024 world, 1000 is no multiple of 32, and 0x7FFFFFF0 + 32 would overflow an
    // int.
    for (auto &t : bad) EXPECT_TRUE(surfs(a, t.x, t.y, t.z, t.size).empty()) << t.x << " " << t.size;
}

// No fixture restores the settings here, so the test saves and puts back both itself.
TEST(Material, MergeSideBySideTopsOnlyInOnePlane) {
    int wasopt = optmats, wasvert = vertwater;
    // Turns the square tree off for liquid tops, so that water takes the greedy merge. With the
    // tree, two squares side by side would stay apart.
    vertwater = 0;
    optmats = 1;
    // The record at x 8 comes first on purpose: the merge has to sort before joining. The joined
    // rectangle starts at x 0 with cspan 8 + 8 = 16 and is left at the front of the array.
    matsurface same[] = {matrect(1, 5, 8, 0, 64, 8, 8), matrect(1, 5, 0, 0, 64, 8, 8)};
    ASSERT_EQ(mergematsurfs(same, 2), 1);
    EXPECT_EQ(same[0].origin[0], 0);
    EXPECT_EQ(same[0].origin[1], 0);
    EXPECT_EQ(same[0].cspan, 16); // c of a top is x
    EXPECT_EQ(same[0].rspan, 8);

    // These two touch along x but lie at z 64 and z 72, and faces in different planes must not
    // join.
    matsurface apart[] = {matrect(1, 5, 0, 0, 64, 8, 8), matrect(1, 5, 8, 0, 72, 8, 8)};
    EXPECT_EQ(mergematsurfs(apart, 2), 2);

    // A flat 4 x 4 floor of clip tops becomes one rectangle, whatever the order given.
    std::vector<matsurface> floor;
    // Counts down, so the squares arrive from the far corner (24, 24) to (0, 0). Four of 8 each
    // way give spans of 32.
    for (int i = 15; i >= 0; i--) floor.push_back(matrect(9, 5, (i % 4) * 8, (i / 4) * 8, 32, 8, 8));
    ASSERT_EQ(mergematsurfs(floor.data(), 16), 1);
    EXPECT_EQ(floor[0].origin[0], 0);
    EXPECT_EQ(floor[0].origin[1], 0);
    EXPECT_EQ(floor[0].rspan, 32);
    EXPECT_EQ(floor[0].cspan, 32);

    // An L of three squares cannot be one rectangle.
    matsurface ell[] = {matrect(9, 1, 64, 0, 0, 8, 8), matrect(9, 1, 64, 8, 0, 8, 8), matrect(9, 1, 64, 0, 8, 8, 8)};
    // Two of the squares join into an 8 by 16 strip and the third stays alone.
    EXPECT_EQ(mergematsurfs(ell, 3), 2);
    optmats = wasopt;
    vertwater = wasvert;
}

TEST(Material, WithoutOptmatsRecordsAreSortedNotMerged) {
    int wasopt = optmats;
    optmats = 0;
    matsurface m[] = {matrect(9, 5, 0, 0, 8, 8, 8), matrect(1, 4, 0, 0, 16, 8, 8), matrect(1, 5, 8, 0, 64, 8, 8),
                      matrect(1, 5, 0, 0, 64, 8, 8), matrect(1, 5, 0, 0, 32, 8, 8), matrect(3, 0, 4, 0, 0, 8, 8)};
    // With optmats off the count is unchanged, but the records are still reordered in place.
    ASSERT_EQ(mergematsurfs(m, 6), 6);
    // material ascending, orientation descending, plane ascending
    int expect[][3] = {{1, 5, 32}, {1, 5, 64}, {1, 5, 64}, {1, 4, 16}, {3, 0, 4}, {9, 5, 8}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(m[i].material, expect[i][0]) << i;
        EXPECT_EQ(m[i].orientation, expect[i][1]) << i;
        // Compares the plane, the origin on the face's own axis. The two water tops at z 64 tie in
        // all three keys, so their order is left open.
        EXPECT_EQ(m[i].origin[m[i].orientation >> 1], expect[i][2]) << i;
    }
    optmats = wasopt;
}

TEST_F(materialworld, SquareTreeMergesLiquidTopsWithVertwater) {
    optmats = 1;
    vertwater = 1;
    // The four quadrants of one aligned 32 square, given out of order. The tree joins squares into
    // the next larger square, so both spans double from 16 to 32.
    matsurface four[] = {matrect(1, 5, 16, 16, 64, 16, 16), matrect(1, 5, 0, 0, 64, 16, 16), matrect(1, 5, 16, 0, 64, 16, 16),
                         matrect(1, 5, 0, 16, 64, 16, 16)};
    ASSERT_EQ(mergematsurfs(four, 4), 1);
    EXPECT_EQ(four[0].origin[0], 0);
    EXPECT_EQ(four[0].origin[1], 0);
    EXPECT_EQ(four[0].rspan, 32);
    EXPECT_EQ(four[0].cspan, 32);

    matsurface three[] = {matrect(5, 5, 0, 0, 64, 16, 16), matrect(5, 5, 16, 0, 64, 16, 16), matrect(5, 5, 0, 16, 64, 16, 16)};
    // One quadrant is absent, and the tree makes no partial joins: the greedy merge could have
    // paired two of these.
    EXPECT_EQ(mergematsurfs(three, 3), 3);

    // Four of a square and three of the next: the full one merges, the rest stay squares.
    std::vector<matsurface> seven;
    for (int i = 0; i < 4; i++) seven.push_back(matrect(1, 5, (i & 1) * 8, (i >> 1) * 8, 0, 8, 8));
    for (int i = 0; i < 3; i++) seven.push_back(matrect(1, 5, 16 + (i & 1) * 8, (i >> 1) * 8, 0, 8, 8));
    int n = mergematsurfs(seven.data(), 7);
    // One merged square plus three single ones. Their area is 16 * 16 + 3 * 64 = 448, the same as
    // the seven inputs of 64.
    ASSERT_EQ(n, 4);
    int area = 0;
    for (int i = 0; i < n; i++) area += seven[i].rspan * seven[i].cspan;
    EXPECT_EQ(area, 7 * 64);

    // Clip tops are not liquid: they take the greedy merge even with vertwater.
    matsurface clip[] = {matrect(9, 5, 0, 0, 64, 8, 8), matrect(9, 5, 8, 0, 64, 8, 8)};
    EXPECT_EQ(mergematsurfs(clip, 2), 1);
}

TEST_F(materialworld, BadRecordsNeverLeaveTheArray) {
    optmats = 1;
    vertwater = 1;
    // A null array or a count of zero or less returns 0 without reading a record.
    EXPECT_EQ(mergematsurfs(nullptr, 4), 0);
    matsurface one = matrect(1, 5, 0, 0, 0, 8, 8);
    EXPECT_EQ(mergematsurfs(&one, 0), 0);
    EXPECT_EQ(mergematsurfs(&one, -3), 0);
    struct {
        int x, y, s, c;
    } bad[] = {
        {3, 0, 8, 8},         // not aligned to its size
        {-16, 0, 16, 16},     // outside the world
        {1024, 0, 16, 16},    // beyond the far edge
        {0, 0, 12, 12},       // not a power of two
        {0, 0, 16, 8},        // not square
        {0, 0, 0, 0},         // empty
        {0, 0, 2048, 2048},   // larger than the world
    };
    for (auto &b : bad) {
        std::vector<matsurface> v;
        v.push_back(matrect(1, 5, b.x, b.y, 64, b.s, b.c));
        for (int i = 0; i < 4; i++) v.push_back(matrect(1, 5, 512 + (i & 1) * 8, 512 + (i >> 1) * 8, 64, 8, 8));
        // The four good squares at 512 would merge into one by themselves. Sharing a plane with a
        // bad record keeps the whole group as it was, so all five come back.
        EXPECT_EQ(mergematsurfs(v.data(), (int)v.size()), (int)v.size()) << b.x << " " << b.s;
    }
    // Spans never wrap: two halves of 40000 stay two.
    vertwater = 0;
    matsurface wide[] = {matrect(9, 1, 0, 0, 0, 8, 40000), matrect(9, 1, 0, 40000, 0, 8, 40000)};
    // The joined span would be 80000, past the 65535 that an unsigned 16-bit number holds, so the
    // merge must refuse the pair.
    EXPECT_EQ(mergematsurfs(wide, 2), 2);
    EXPECT_EQ(wide[0].cspan, 40000);
}

struct largeworld : materialworld {
    // Set at construction, before SetUp sizes the world: 1 << 20 units, so a root cube is 1 << 19
    // wide.
    largeworld() { scale = 20; }
};

TEST_F(largeworld, RootCubeFacesAreCutToSpans) {
    int half = 1 << 19;
    cube &w = rootcubes[0];
    ensurecubeinfo(w).material = MAT_WATER;
    std::vector<matsurface> s = surfs(w, 0, 0, 0, half);
    // +x, +y, +z face air root cubes, the low faces lie on the world's edge.
    int per = (half / MAXMATSPAN) * (half / MAXMATSPAN);
    // Each of the three open faces is tiled with squares of MAXMATSPAN, per of them to a face,
    // since one record cannot span the whole root cube.
    ASSERT_EQ((int)s.size(), 3 * per);
    // One face covers 2 to the power of 38 square units, which overflows 32 bits.
    long long area[6] = {};
    for (auto &m : s) {
        EXPECT_EQ(m.rspan, MAXMATSPAN);
        EXPECT_EQ(m.cspan, MAXMATSPAN);
        area[m.orientation] += (long long)m.rspan * m.cspan;
    }
    for (int o : {1, 3, 5}) EXPECT_EQ(area[o], (long long)half * half);
    optmats = 1;
    vertwater = 1;
    // How far the pieces join again is left open. What must hold is that spans stay positive and
    // the total area is kept, which a wrapped span would break.
    int n = mergematsurfs(s.data(), (int)s.size());
    long long total = 0;
    for (int i = 0; i < n; i++) {
        EXPECT_GT(s[i].rspan, 0);
        EXPECT_GT(s[i].cspan, 0);
        total += (long long)s[i].rspan * s[i].cspan;
    }
    EXPECT_EQ(total, 3LL * half * half);
}

// Surfaces of the listed cubes in one vertex array each, prepared, and handed back.
struct preparedlists {
    std::vector<vertexarray> arrays;
    std::vector<std::vector<matsurface>> lists;
    // prepmatsurfs takes its work from the global list of vertex arrays, so the arrays are added
    // for the call and dropped after it. It writes its results into the records of lists, where
    // the tests read them.
    void prepare() {
        // Sized once before the loop, because growing it later would move the arrays whose
        // addresses the global list holds.
        arrays.resize(lists.size());
        int before = allvertexarrays.length();
        for (size_t i = 0; i < lists.size(); i++) {
            arrays[i].full.matsurfs = lists[i].data();
            arrays[i].full.matsurfcount = (int)lists[i].size();
            allvertexarrays.add(&arrays[i]);
        }
        prepmatsurfs();
        allvertexarrays.setsize(before);
        // The records belong to the vectors in lists, which are destroyed before arrays, so the
        // borrowed pointers are cleared.
        for (auto &a : arrays) a.full.matsurfs = nullptr;
    }
};

// Returns the first record of the given orientation, or null when the face was hidden, so callers
// check the result before using it.
const matsurface *find(const std::vector<matsurface> &l, int o) {
    for (auto &m : l)
        if (m.orientation == o) return &m;
    return nullptr;
}

TEST_F(materialworld, TouchingWaterTopsShareTheirBodysMeanDepth) {
    // Floor of 32 under A's column at z 0, under B's at z 32; C stands alone on the floor far away.
    put(0, 0, 0, 32, true, 0);
    put(32, 0, 32, 32, true, 0);
    put(512, 512, 0, 64, true, 0);
    cube &a = put(0, 0, 64, 32, false, MAT_WATER);
    cube &b = put(32, 0, 64, 32, false, MAT_WATER);
    cube &c = put(512, 512, 64, 32, false, MAT_WATER);
    preparedlists p;
    p.lists.push_back(surfs(a, 0, 0, 64, 32));
    p.lists.push_back(surfs(b, 32, 0, 64, 32));
    p.lists.push_back(surfs(c, 512, 512, 64, 32));
    // The expected depths are measured straight down from the middle of each top, 1.1 below its
    // plane. A's floor ends at z 32 and B's at 64, so the rays run about 62.9 and 30.9 units.
    float da = castworldray(vec(16, 16, 96 - 1.1f), vec(0, 0, -1), 10000, 16);
    float db = castworldray(vec(48, 16, 96 - 1.1f), vec(0, 0, -1), 10000, 16);
    float dc = castworldray(vec(528, 528, 96 - 1.1f), vec(0, 0, -1), 10000, 16);
    ASSERT_GT(da, db + 20); // A's floor lies deeper
    p.prepare();
    const matsurface *ta = find(p.lists[0], 5), *tb = find(p.lists[1], 5), *tc = find(p.lists[2], 5);
    ASSERT_TRUE(ta && tb && tc);
    // The mean is weighted by area and cut to an int at the end: (62.9 + 30.9) / 2 = 46.9 gives
    // 46. C touches neither and keeps its own depth.
    int mean = int((double(da) * 32 * 32 + double(db) * 32 * 32) / (2 * 32 * 32));
    EXPECT_EQ(ta->depth, mean);
    EXPECT_EQ(tb->depth, mean);
    EXPECT_EQ(ta->light, tb->light);
    EXPECT_EQ(tc->depth, int(dc));
}

// The flags are bits: 2 marks a top edge that is open to view, 1 marks liquid below the face on
// its outer side. W's +x side has both and gets 3, its other sides get 2, and V's covered sides
// get 0.
TEST_F(materialworld, LiquidSideEdgeFlags) {
    // W in open air with water below its +x side outside; V has water on top of it.
    cube &w = put(64, 64, 64, 32, false, MAT_WATER);
    put(96, 64, 32, 32, false, MAT_LAVA);
    cube &v = put(256, 256, 64, 32, false, MAT_WATER);
    put(256, 256, 96, 32, false, MAT_WATER);
    preparedlists p;
    p.lists.push_back(surfs(w, 64, 64, 64, 32));
    p.lists.push_back(surfs(v, 256, 256, 64, 32));
    // A damaged side record far outside the world, and one wider than the world.
    p.lists.push_back({matrect(1, 0, -5000, 70000, -9, 32, 32), matrect(5, 3, 1000, 1000, 0, 65535, 65535)});
    p.prepare();
    struct {
        int list, o, flags;
    } cases[] = {{0, 1, 3}, {0, 0, 2}, {0, 2, 2}, {0, 3, 2}, {1, 0, 0}, {1, 1, 0}, {1, 3, 0}};
    for (auto &t : cases) {
        const matsurface *m = find(p.lists[t.list], t.o);
        ASSERT_TRUE(m) << t.list << " " << t.o;
        EXPECT_EQ(m->edgeflags, t.flags) << t.list << " " << t.o;
    }
    // The damaged record must come through with no flags set. For the oversized one beside it, the
    // test asks just that preparing it does no harm.
    EXPECT_EQ(p.lists[2][0].edgeflags, 0);
}

struct lightlist : fakeentities {};

// Touching tops share one light. B alone would favour near, which hangs right over it, but the
// body takes wide for its radius of 300 against 100.
TEST_F(materialworld, WaterBodyKeepsTheLightOfLargestRadius) {
    put(0, 0, 0, 64, true, 0);
    cube &a = put(0, 0, 64, 32, false, MAT_WATER);
    cube &b = put(32, 0, 64, 32, false, MAT_WATER);
    worldentity wide, near, below;
    wide.type = near.type = below.type = ET_LIGHT;
    wide.o = vec(16, 16, 110); // brightest at A, reaches B
    wide.attr1 = 300;
    near.o = vec(48, 16, 100); // brightest at B
    near.attr1 = 100;
    below.o = vec(16, 16, 10); // under the surface: never chosen
    below.attr1 = 0;
    lightlist lights;
    // Added first, so a search that took the first light it met would wrongly pick the one under
    // the surface.
    lights.ents.add(&below);
    lights.ents.add(&wide);
    lights.ents.add(&near);
    icliententities *was = cliententities;
    cliententities = &lights;
    preparedlists p;
    p.lists.push_back(surfs(a, 0, 0, 64, 32));
    p.lists.push_back(surfs(b, 32, 0, 64, 32));
    // This third pool is centred at x 528, 512 units from wide and 480 from near, beyond both
    // radii.
    p.lists.push_back(surfs(put(512, 0, 64, 32, false, MAT_WATER), 512, 0, 64, 32));
    p.prepare();
    // Put back before the assertions, since a failing ASSERT leaves the function and the global
    // would keep pointing at a local list.
    cliententities = was;
    ASSERT_TRUE(find(p.lists[0], 5) && find(p.lists[1], 5) && find(p.lists[2], 5));
    EXPECT_EQ(find(p.lists[0], 5)->light, &wide);
    EXPECT_EQ(find(p.lists[1], 5)->light, &wide);
    EXPECT_EQ(find(p.lists[2], 5)->light, nullptr); // out of every radius
}

} // namespace
