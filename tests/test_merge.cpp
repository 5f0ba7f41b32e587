// Surface merging: coplanar faces of one texture become rectangles, shrunk where neighbours cover them.
#include <gtest/gtest.h>

#include "render/render.h"
#include "world/faces.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "testworld.h"

namespace {

// Builds small cube worlds by hand, merges their surfaces and compares the result with rectangles
// worked out on paper. Single faces go through genmergeinfo, plain lists through mergefacelist and
// whole octrees through mergesurfaces, while the remaining tests cover how rectangles are stored,
// measured and dropped again. A typical test calls floor64, then merge, then reads the outcome
// back from the cubes' ext data with floorstats. Tests change the globals maxmerge and minface
// freely, so this fixture saves them before the world is set up and restores them after it is torn
// down. Rectangle coordinates are in doubled units: a 16-unit cube spans 32.
struct mergeworld : airworldtest {
    int savedmaxmerge = 8, savedminface = 1;
    void SetUp() override {
        savedmaxmerge = maxmerge;
        savedminface = minface;
        airworldtest::SetUp();
    }
    void TearDown() override {
        airworldtest::TearDown();
        maxmerge = savedmaxmerge;
        minface = savedminface;
    }
    // An 8 × 8 floor of 16-unit full cubes on the world's bottom face.
    void floor64() {
        // Index i runs along x first, then y: cube 27 is column 3, row 3, so it sits at (48, 48).
        // floorcube relies on the same mapping.
        for (int i = 0; i < 64; i++) put((i % 8) * 16, (i / 8) * 16, 0, 16, fulledgeword);
    }
    // The lookup result is dereferenced unchecked, so the floor must have been built in the
    // current world first.
    cube &floorcube(int i) { return *findcubeat((i % 8) * 16, (i / 8) * 16, 0, 16); }
    void merge() {
        mergeprogress = 0;
        // The root cubes are the eight halves of the world, hence half of worldsize as their size.
        // Progress restarts at 0 so that it can be compared with groupsin after a single run.
        mergesurfaces(rootcubes, 0, 0, 0, worldheader.worldsize / 2);
    }
};

// Counts groups of eight cubes, not cubes: the given group itself plus those below it. An
// undivided world gives 1.
int groupsin(const cube *g) {
    int n = 1;
    for (int i = 0; i < 8; i++)
        if (g[i].children) n += groupsin(g[i].children);
    return n;
}

// marked counts cubes whose face was taken over by merging, rects counts cubes that hold a
// resulting rectangle. The two differ: 64 cubes merged into one rectangle give marked 64 and rects
// 1. area is in squared doubled units, 32 * 32 for one cube's face.
struct facestats {
    int marked = 0, rects = 0, area = 0;
};

// The stored rectangles of face o over the floor, and how many cubes took part.
facestats floorstats(mergeworld &w, int o) {
    facestats s;
    for (int i = 0; i < 64; i++) {
        const cube &c = w.floorcube(i);
        if (!c.ext) continue;
        if (c.ext->mergedfaces & (1 << o)) s.marked++;
        if (!(c.ext->mergerects & (1 << o))) continue;
        // merges is packed: it has one entry for each bit set in mergerects, in face order. The
        // slot is therefore the number of set bits below o; with bits 1 and 5 set, face 5 is at
        // slot 1.
        int slot = 0;
        for (int f = 0; f < o; f++)
            if (c.ext->mergerects & (1 << f)) slot++;
        const mergerect &r = c.ext->merges[slot];
        s.rects++;
        s.area += (r.u2 - r.u1) * (r.v2 - r.v1);
    }
    return s;
}

TEST_F(mergeworld, flatfloorof64cubes) {
    struct {
        // maxmerge is the power of two of the cell in which faces may join. At 5 the cells are 32
        // units, so the 128-unit floor gives 4 * 4 = 16 top rectangles and the wall 4. At 4 a cell
        // is no larger than one cube, so nothing has a partner.
        const char *what;
        int maxmerge, minface, oddtex; // oddtex: index of a cube with another +z texture, or -1
        facestats top, side; // +z, +x
    } cases[] = {
        // Doubled units: the floor is 256 × 256, one cube 32 × 32, the +x wall 256 × 32.
        {"one rectangle per face", 8, 1, -1, {64, 1, 256 * 256}, {8, 1, 256 * 32}},
        {"without minface", 8, 0, -1, {64, 1, 256 * 256}, {8, 1, 256 * 32}},
        {"merging inside 32-unit cells", 5, 1, -1, {64, 16, 256 * 256}, {8, 4, 256 * 32}},
        {"leaves as large as the merge cell", 4, 1, -1, {0, 0, 0}, {0, 0, 0}},
        {"maxmerge 0", 0, 1, -1, {0, 0, 0}, {0, 0, 0}},
        {"one cube of another texture", 8, 1, 27, {63, -1, 256 * 256 - 32 * 32}, {8, 1, 256 * 32}},
    };
    for (const auto &t : cases) {
        makeworld(10);
        floor64();
        // Cube 27 lies inside the floor and only its top texture changes, so the +x wall must
        // still merge as before.
        if (t.oddtex >= 0) floorcube(t.oddtex).tex[5] = 40;
        maxmerge = t.maxmerge;
        minface = t.minface;
        merge();
        facestats top = floorstats(*this, 5), side = floorstats(*this, 1);
        EXPECT_EQ(top.marked, t.top.marked) << t.what;
        // A negative count means the number of rectangles around the odd cube is left open; only
        // the marks and the covered area are fixed.
        if (t.top.rects >= 0) {
            EXPECT_EQ(top.rects, t.top.rects) << t.what;
        }
        EXPECT_EQ(top.area, t.top.area) << t.what;
        EXPECT_EQ(side.marked, t.side.marked) << t.what;
        EXPECT_EQ(side.rects, t.side.rects) << t.what;
        EXPECT_EQ(side.area, t.side.area) << t.what;
        // Faces on the world's boundary and faces between floor cubes are never merged.
        EXPECT_EQ(floorstats(*this, 0).marked + floorstats(*this, 2).marked + floorstats(*this, 4).marked, 0);
        if (t.oddtex >= 0) {
            const cube &odd = floorcube(t.oddtex);
            EXPECT_FALSE(odd.ext && odd.ext->mergedfaces & (1 << 5)) << t.what;
        }
    }
}

TEST_F(mergeworld, onerectanglecoversthewholefloor) {
    floor64();
    merge();
    int holders = 0;
    for (int i = 0; i < 64; i++) {
        const cube &c = floorcube(i);
        if (!c.ext || !(c.ext->mergerects & (1 << 5))) continue;
        holders++;
        // The mask 31 keeps bits 0 to 4, the faces stored ahead of face 5, which gives the same
        // slot as the loop in floorstats.
        const mergerect &r = c.ext->merges[__builtin_popcount(c.ext->mergerects & 31)];
        EXPECT_EQ(r.u1, 0);
        EXPECT_EQ(r.u2, 256);
        EXPECT_EQ(r.v1, 0);
        EXPECT_EQ(r.v2, 256);
        // Its vertices lie on the floor's top (z = 16) at the rectangle's corners; it fits a 128-unit cell.
        const int origin[3] = {(i % 8) * 16, (i / 8) * 16, 0};
        int verts[4][3];
        facevertexpositions(c, 5, origin, 16, r, verts, nullptr);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(verts[k][2], 32) << k;
            EXPECT_TRUE(verts[k][0] == 0 || verts[k][0] == 256) << k;
            EXPECT_TRUE(verts[k][1] == 0 || verts[k][1] == 256) << k;
        }
        // With coordinates of 0 or 256, x + 2y is 0, 256, 512 or 768, a different value at each
        // corner. Unequal sums thus prove that vertices 0 and 2 are different corners.
        EXPECT_NE(verts[0][0] + 2 * verts[0][1], verts[2][0] + 2 * verts[2][1]);
        // The result is a power of two: 7 stands for a 128-unit cell.
        EXPECT_EQ(facebounds(5, origin, 16, r, verts), 7);
        float plane[4];
        facevertexpositions(c, 5, origin, 16, r, verts, plane);
        EXPECT_FLOAT_EQ(plane[2], 1);
        // The plane is in world units, not doubled ones: z - 16 = 0 describes the same top whose
        // vertices have z = 32.
        EXPECT_FLOAT_EQ(plane[3], -16);
    }
    EXPECT_EQ(holders, 1);
    // Every group of the world was visited once.
    EXPECT_EQ(mergeprogress, groupsin(rootcubes));
    // Merging again gives the same data, not a second copy.
    merge();
    EXPECT_EQ(floorstats(*this, 5).rects, 1);
    EXPECT_EQ(floorstats(*this, 5).marked, 64);
}

TEST_F(mergeworld, planesthatdifferonlyinoffsetstayapart) {
    for (bool lowered : {false, true}) {
        makeworld(10);
        cube &a = put(0, 0, 0, 16, fulledgeword);
        cube &b = put(16, 0, 0, 16, fulledgeword);
        // The high half of each byte is the upper end of an edge, out of 8. 0x70 puts b's top at
        // 7/8 of 16, so 14 units against 16 for a: the normals agree and only the offset keeps the
        // faces apart.
        if (lowered) setedgeword(b, 2, 0x70707070);
        merge();
        bool am = a.ext && a.ext->mergedfaces & (1 << 5), bm = b.ext && b.ext->mergedfaces & (1 << 5);
        EXPECT_EQ(am, !lowered);
        EXPECT_EQ(bm, !lowered);
    }
}

TEST_F(mergeworld, minfaceshrinksahalfcoveredwall) {
    put(32, 0, 0, 32, fulledgeword);
    const int origin[3] = {32, 0, 0};
    int n[3], offset;
    mergeinfo m;
    struct {
        const char *what;
        bool lowerhalf, upperhalf; // which facing children of the +x neighbour are full
        bool marked;
        int u1, u2;
    } cases[] = {
        {"air beside it", false, false, false, 0, 64},
        {"lower half covered", true, false, true, 32, 64},
        {"upper half covered", false, true, true, 0, 32},
    };
    for (const auto &t : cases) {
        for (int i = 0; i < 8; i++) {
            // Only the children in the near x half touch the wall, so the far ones stay empty. For
            // a +x face u runs along z: covering z 0 to 16 leaves u from 32 to 64.
            bool facing = !octabit(i, 0), low = !octabit(i, 2);
            bool full = facing && (low ? t.lowerhalf : t.upperhalf);
            put(64 + octabit(i, 0) * 16, octabit(i, 1) * 16, octabit(i, 2) * 16, 16, full ? fulledgeword : emptyedgeword);
        }
        cube &c = *findcubeat(32, 0, 0, 32);
        // genmergeinfo itself marks a face it shrinks, so the mark from the previous case has to
        // go before this one is judged.
        if (c.ext) c.ext->mergedfaces = 0;
        ASSERT_TRUE(genmergeinfo(c, 1, origin, 32, n, offset, m)) << t.what;
        EXPECT_EQ(m.u1, t.u1) << t.what;
        EXPECT_EQ(m.u2, t.u2) << t.what;
        EXPECT_EQ(m.v1, 0) << t.what;
        EXPECT_EQ(m.v2, 64) << t.what;
        EXPECT_EQ(c.ext && c.ext->mergedfaces & 2, t.marked) << t.what;
    }
    // Through mergesurfaces the shrunk face is stored even though nothing merged with it.
    merge();
    cube &c = *findcubeat(32, 0, 0, 32);
    ASSERT_TRUE(c.ext && c.ext->mergerects & 2);
    // The world still has the upper half covered from the last case. Slot 0 is the +x rectangle as
    // long as face 0, the only one ahead of it, has none stored.
    EXPECT_EQ(c.ext->merges[0].u1, 0);
    EXPECT_EQ(c.ext->merges[0].u2, 32);
}

TEST_F(mergeworld, whichfacesaremergeable) {
    struct {
        const char *what;
        // Two negative values are not indices: -1 leaves the cube full and -2 lowers both z edges
        // at x = 8, which tilts the top but keeps it flat. Lowering byte 11 alone bends the face
        // out of one plane.
        int byte, value; // one edge byte changed on a full cube
        bool mergeable;
    } cases[] = {
        {"full face", -1, 0, true},
        {"planar slope", -2, 0, true},      // heights 8 at x = 0, 6 at x = 8
        {"one corner pulled down", 11, 0x60, false},
        {"unequal pair of edges", 2, 0x40, false},
        {"collapsed pair", 2, 0x44, false},
    };
    minface = 0; // the group is outside the world
    cube *g = alloccubegroup(fulledgeword);
    const int origin[3] = {0, 0, 0};
    for (const auto &t : cases) {
        cube &c = g[0];
        setcubefull(c);
        if (t.byte >= 0) c.edges[t.byte] = (unsigned char)t.value;
        if (t.byte == -2) c.edges[9] = c.edges[11] = 0x60;
        int n[3], offset;
        mergeinfo m;
        EXPECT_EQ(genmergeinfo(c, 5, origin, 64, n, offset, m), t.mergeable) << t.what;
        if (!t.mergeable) continue;
        // The plane holds every corner vertex of the face.
        for (int k = 0; k < 4; k++) {
            int v[3];
            cubecornervertex(c, 0, 0, 0, 64, v, facecorners[5][k], false);
            EXPECT_EQ(n[0] * v[0] + n[1] * v[1] + n[2] * v[2] + offset, 0) << t.what;
        }
        int verts[4][3];
        // The rectangle of a single face must lead back to the cube's own corners, on the slope
        // too, where the height changes across the face.
        facevertexpositions(c, 5, origin, 64, {m.u1, m.u2, m.v1, m.v2}, verts, nullptr);
        for (int k = 0; k < 4; k++) {
            int v[3];
            cubecornervertex(c, 0, 0, 0, 64, v, facecorners[5][k], false);
            for (int e = 0; e < 3; e++) EXPECT_EQ(verts[k][e], v[e]) << t.what << " corner " << k;
        }
    }
    int n[3], offset;
    mergeinfo m;
    EXPECT_FALSE(genmergeinfo(g[0], 6, origin, 64, n, offset, m));
    EXPECT_FALSE(genmergeinfo(g[0], -1, origin, 64, n, offset, m));
    EXPECT_FALSE(genmergeinfo(g[0], 5, origin, 0, n, offset, m));
    freecubegroup(g);
}

TEST(mergefaces, listmergesverticallyandhorizontally) {
    cube *g = alloccubegroup(fulledgeword);
    // Four 32 × 32 squares in a 2 × 2 block, given in scrambled order.
    mergeinfo list[4] = {
        {32, 64, 32, 64, &g[3]},
        {0, 32, 0, 32, &g[0]},
        {32, 64, 0, 32, &g[1]},
        {0, 32, 32, 64, &g[2]},
    };
    // The list is merged in place and the count says how many entries at its front remain. Getting
    // from four squares to one takes joins in both directions, for example two 32 × 64 strips
    // first and then the pair of them.
    int n = mergefacelist(5, list, 4);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(list[0].u1, 0);
    EXPECT_EQ(list[0].u2, 64);
    EXPECT_EQ(list[0].v1, 0);
    EXPECT_EQ(list[0].v2, 64);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(g[i].ext && g[i].ext->mergedfaces & (1 << 5)) << i;
    // Rectangles that only touch at a corner or differ in height stay apart.
    mergeinfo apart[3] = {{0, 32, 0, 32, &g[4]}, {32, 64, 32, 64, &g[5]}, {64, 96, 0, 16, &g[6]}};
    EXPECT_EQ(mergefacelist(5, apart, 3), 3);
    for (int i = 4; i < 7; i++) EXPECT_FALSE(g[i].ext && g[i].ext->mergedfaces) << i;
    EXPECT_EQ(mergefacelist(5, apart, 0), 0);
    freecubegroup(g);
}

TEST(mergefaces, addmergekeepsorientationorder) {
    cube *g = alloccubegroup(fulledgeword);
    addmerge(g[0], 4, {1, 2, 3, 4});
    // Face 1 arrives after face 4 but must be stored ahead of it, since readers find a slot by
    // counting lower bits. In the end slots 0, 1 and 2 belong to faces 1, 4 and 5.
    addmerge(g[0], 1, {5, 6, 7, 8});
    addmerge(g[0], 5, {9, 10, 11, 12});
    addmerge(g[0], 1, {13, 14, 15, 16}); // a second rectangle for the face replaces the first
    ASSERT_EQ(g[0].ext->mergerects, (1 << 1) | (1 << 4) | (1 << 5));
    EXPECT_EQ(g[0].ext->merges[0].u1, 13);
    EXPECT_EQ(g[0].ext->merges[1].u1, 1);
    EXPECT_EQ(g[0].ext->merges[2].u1, 9);
    freecubegroup(g);
}

TEST(mergefaces, facebounds) {
    // The level is that of the smallest aligned cell holding the face. Doubled v from 128 to 256
    // is x from 64 to 128, one 64-unit cell, level 6; v from 64 to 192 is x from 32 to 96, which
    // crosses 64 and needs level 7. The last row shows the limit: a cube of size 1 << 19 still
    // gives 13.
    struct {
        const char *what;
        int origin[3], size;
        mergerect m;
        int z, level;
    } cases[] = {
        {"an unmerged face of a 32-unit cube", {64, 0, 0}, 32, {0, 64, 128, 192}, 64, 5},
        {"two 32-unit faces inside one 64-unit cell", {64, 0, 0}, 32, {0, 64, 128, 256}, 64, 6},
        {"two faces across a 64-unit cell", {32, 0, 0}, 32, {0, 64, 64, 192}, 64, 7},
        {"a face of the block-sized cube", {0, 0, 0}, 8192, {0, 16384, 0, 16384}, 16384, 13},
        {"a root cube of a large world", {0, 0, 0}, 1 << 19, {0, 0, 0, 0}, 0, 13},
    };
    for (const auto &t : cases) {
        int verts[4][3];
        for (int k = 0; k < 4; k++) {
            // For a +z face v runs along x and u along y; the two bits of k choose the ends.
            verts[k][0] = k & 1 ? t.m.v2 : t.m.v1;
            verts[k][1] = k & 2 ? t.m.u2 : t.m.u1;
            verts[k][2] = t.z;
        }
        EXPECT_EQ(facebounds(5, t.origin, t.size, t.m, verts), t.level) << t.what;
    }
}

TEST_F(mergeworld, discardmergesdropsmergedata) {
    floor64();
    merge();
    vertexarray va;
    ensurecubeinfo(rootcubes[0]).va = &va; // an array of unmerged geometry keeps its subtree
    discardmerges(rootcubes[0]);
    EXPECT_EQ(floorstats(*this, 5).marked, 64);
    // va lives on this test's stack, so the cube must let go of it before the world is torn down.
    // Without it the second call reaches the floor.
    rootcubes[0].ext->va = nullptr;
    discardmerges(rootcubes[0]);
    EXPECT_EQ(floorstats(*this, 5).marked, 0);
    EXPECT_EQ(floorstats(*this, 5).rects, 0);
    for (int i = 0; i < 64; i++) EXPECT_EQ(floorcube(i).ext->surfaces, brightfacelights) << i;
}

// Root faces of the largest worlds reach past the 16-bit rectangle range: they stay unmerged.
TEST_F(mergeworld, largestworldleavesrootfacesunmerged) {
    makeworld(20);
    setcubefull(rootcubes[0]);
    const int origin[3] = {0, 0, 0};
    int n[3], offset;
    mergeinfo m;
    // Doubled, this side is 1 << 20 = 1048576, far above the 65535 that 16 bits can hold.
    EXPECT_FALSE(genmergeinfo(rootcubes[0], 5, origin, 1 << 19, n, offset, m));
    merge();
    EXPECT_FALSE(rootcubes[0].ext && rootcubes[0].ext->mergerects);
    // The smallest cube still gets a rectangle of its own size.
    cube &tiny = put(0, 0, 0, 1, fulledgeword);
    ASSERT_TRUE(genmergeinfo(tiny, 5, origin, 1, n, offset, m));
    EXPECT_EQ(m.u2 - m.u1, 2);
    EXPECT_EQ(m.v2 - m.v1, 2);
}

} // namespace
