// Lookup at any position and size, subdivision, material at a point and clip planes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "core/command.h"
#include "core/engine.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/planecache.h"
#include "testworld.h"

namespace {

// The +z face sloping evenly from height 8 at x = 0 to 6 at x = 8.
cube slopedcube() {
    cube c = {};
    setcubefull(c);
    c.edges[9] = c.edges[11] = 0x60;
    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(10 + o);
    return c;
}

TEST(Lookup, RootLookupAndSplittingDescent) {
    scopedworld w(10, fulledgeword);
    int before = allocatedcubegroups;
    EXPECT_EQ(findcubeat(0, 0, 0, 512), &rootcubes[0]);
    EXPECT_EQ(findcubeat(600, 0, 700, 512), &rootcubes[5]);
    EXPECT_EQ(lookuporigin[0], 512);
    EXPECT_EQ(lookuporigin[2], 512);
    EXPECT_EQ(lookupsize, 512);
    // read-only whatever the size: a positive size alone never grows the tree
    EXPECT_EQ(findcubeat(3, 5, 7, 1), &rootcubes[0]);
    EXPECT_EQ(findcubeat(3, 5, 7, -1), &rootcubes[0]);
    EXPECT_EQ(lookupsize, 512);
    EXPECT_EQ(allocatedcubegroups, before);
    cube *c = findcubeat(3, 5, 7, 1, lookupsplit);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lookupsize, 1);
    EXPECT_EQ(lookuporigin[0], 3);
    EXPECT_EQ(lookuporigin[1], 5);
    EXPECT_EQ(lookuporigin[2], 7);
    EXPECT_EQ(allocatedcubegroups, before + 9); // 512 down to 1, one group per step
    EXPECT_TRUE(isfullcube(*c));
    // a split mode with a size of zero or less still never splits
    EXPECT_EQ(findcubeat(900, 900, 900, 0, lookupsplit), &rootcubes[7]);
    EXPECT_EQ(findcubeat(900, 900, 900, -4, lookupsplit), &rootcubes[7]);
    EXPECT_EQ(allocatedcubegroups, before + 9);
    // a negative size stops at a leaf larger than asked for
    findcubeat(3, 5, 7, 2, lookupsplit);
    findcubeat(100, 5, 7, -4);
    EXPECT_EQ(lookupsize, 64);
    EXPECT_EQ(findcubeat(3, 5, 7, -1), c);
}

// Positions and sizes from outside: every lookup ends on a real cube of the world, never below size 1.
TEST(Lookup, OutOfRangeInputIsClampedInBothWorldExtremes) {
    for (int scale : {10, 20}) {
        scopedworld w(scale, fulledgeword);
        int ws = 1 << scale;
        findcubeat(1, 1, 1, 1, lookupsplit); // a deep path to walk
        int groups = allocatedcubegroups;
        struct row {
            int x, y, z, size;
        } rows[] = {
            {-5, -5, -5, 1}, {ws, ws, ws, 1}, {INT_MIN, INT_MAX, 0, 0}, {INT_MAX, INT_MIN, INT_MAX, -1},
            {0, 0, 0, 3}, {1, 1, 1, 0}, {1, 1, 1, ws * 4}, {1, 1, 1, INT_MIN}, {1, 1, 1, -INT_MAX},
            {ws - 1, ws - 1, ws - 1, 7}, {ws / 2, ws / 2, ws / 2, ws},
        };
        for (const row &r : rows) {
            SCOPED_TRACE(testing::Message() << scale << ": " << r.x << " " << r.y << " " << r.z << " @ " << r.size);
            cube *c = findcubeat(r.x, r.y, r.z, r.size);
            ASSERT_NE(c, nullptr);
            EXPECT_GE(lookupsize, 1);
            EXPECT_LE(lookupsize, ws / 2);
            EXPECT_EQ(lookupsize & (lookupsize - 1), 0);
            for (int e = 0; e < 3; e++) {
                EXPECT_GE(lookuporigin[e], 0);
                EXPECT_LE(lookuporigin[e] + lookupsize, ws);
                EXPECT_EQ(lookuporigin[e] % lookupsize, 0);
            }
            for (int o = -1; o <= 6; o++) {
                cube *n = findneighbourcube(r.x, r.y, r.z, INT_MAX, r.size, o);
                EXPECT_EQ(n == nullptr, o < 0 || o > 5);
            }
        }
        EXPECT_EQ(allocatedcubegroups, groups);
        // the smallest cube and its neighbour one unit over
        EXPECT_EQ(findneighbourcube(0, 1, 1, 1, 1, 1), findcubeat(1, 1, 1, 1));
        EXPECT_EQ(lookupsize, 1);
        EXPECT_EQ(findneighbourcube(1, 1, 1, 1, 1, 1), findcubeat(2, 1, 1, 1));
        EXPECT_EQ(lookupsize, 2); // the split path at size 2 ends there
        EXPECT_EQ(lookuporigin[0], 2);
    }
    // no usable world: a defined refusal
    cube *saved = rootcubes;
    int savedsize = worldheader.worldsize;
    worldheader.worldsize = 1000;
    EXPECT_EQ(findcubeat(0, 0, 0, 1, lookupsplit), nullptr);
    worldheader.worldsize = 1024;
    rootcubes = nullptr;
    EXPECT_EQ(findcubeat(0, 0, 0, 1, lookupsplit), nullptr);
    EXPECT_EQ(materialatpoint(vec(1, 1, 1)), 0);
    rootcubes = saved;
    worldheader.worldsize = savedsize;
}

TEST(Lookup, MaterialAtPoint) {
    scopedworld w(10, emptyedgeword);
    findcubeat(64, 64, 64, 16, lookupsplit);
    cube *c = findcubeat(64, 64, 64, 16);
    ensurecubeinfo(*c).material = 1;
    EXPECT_EQ(materialatpoint(vec(70.5f, 79.9f, 64)), 1);
    EXPECT_EQ(lookupsize, 16);
    EXPECT_EQ(materialatpoint(vec(80, 70, 70)), 0);
    lookupsize = -7;
    for (vec p : {vec(-0.5f, 70, 70), vec(70, 70, 1024), vec(NAN, 70, 70), vec(70, INFINITY, 70), vec(1e30f, 0, 0)}) {
        EXPECT_EQ(materialatpoint(p), 0);
        EXPECT_EQ(lookupsize, -7); // outside the world nothing is descended
    }
}

TEST(Lookup, SplittingPlainCubesCarriesTexturesAndMaterial) {
    scopedworld w(10, fulledgeword);
    int before = allocatedcubegroups;
    for (unsigned int edge : {fulledgeword, emptyedgeword}) {
        cube c = {};
        setedgewords(c, edge);
        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(20 + o);
        ensurecubeinfo(c).material = 3;
        EXPECT_TRUE(splitcube(c, true));
        ASSERT_NE(c.children, nullptr);
        cube *kids = c.children;
        EXPECT_TRUE(splitcube(c, true)); // already split: left alone
        EXPECT_EQ(c.children, kids);
        for (int i = 0; i < 8; i++) {
            for (int d = 0; d < 3; d++) EXPECT_EQ(edgeword(kids[i], d), edge);
            for (int o = 0; o < 6; o++) EXPECT_EQ(kids[i].tex[o], 20 + o);
            ASSERT_NE(kids[i].ext, nullptr);
            EXPECT_EQ(kids[i].ext->material, 3);
        }
        EXPECT_EQ(edgeword(c, 0), edge); // the parent keeps its own shape
        freecubecontents(c);
    }
    EXPECT_EQ(allocatedcubegroups, before);
}

TEST(Lookup, SplittingAnEvenSlopeIsExact) {
    scopedworld w(10, fulledgeword);
    cube c = slopedcube();
    EXPECT_TRUE(splitcube(c, true));
    for (int i = 0; i < 4; i++) EXPECT_TRUE(isfullcube(c.children[i])) << i;
    // upper children: +z heights per z edge (bytes 8..11: x bit + 2 y bit)
    const int heights[2][2] = {{8, 6}, {6, 4}};
    for (int i = 4; i < 8; i++) {
        cube &k = c.children[i];
        int cx = i & 1;
        for (int e = 0; e < 4; e++) EXPECT_EQ(edgehigh(k.edges[8 + e]), heights[cx][e & 1]) << i << " " << e;
        for (int e = 0; e < 4; e++) EXPECT_EQ(edgelow(k.edges[8 + e]), 0);
        EXPECT_EQ(edgeword(k, 0), fulledgeword);
        EXPECT_EQ(k.tex[5], 15);
        ASSERT_NE(k.ext, nullptr);
        EXPECT_EQ(k.ext->surfaces, brightfacelights);
    }
    EXPECT_EQ(edgeword(c, 2), 0x60806080u);
    freecubecontents(c);
    // a bent top with an odd corner height cannot be reproduced exactly by children
    cube b = slopedcube();
    b.edges[9] = 0x80;
    b.edges[11] = 0x30;
    EXPECT_FALSE(splitcube(b, true));
    freecubecontents(b);
}

TEST(Lookup, EdgeMidHeight) {
    struct row {
        int a[3], b[3], e, d;
        int h;
        bool exact;
    } rows[] = {
        {{0, 0, 16}, {16, 0, 16}, 0, 2, 16, true},  // level
        {{0, 0, 16}, {16, 0, 12}, 0, 2, 14, true},  // even slope through the middle
        {{0, 0, 16}, {16, 0, 13}, 0, 2, 15, false}, // 14.5 is not on the lattice
        {{0, 0, 16}, {0, 0, 12}, 0, 2, 16, false},  // no extent along e
        {{0, 0, 10}, {8, 0, 12}, 0, 2, 12, true},   // both at or below the middle: the later one
        {{8, 0, 10}, {16, 0, 12}, 0, 2, 10, true},  // both at or above it: the earlier one
        {{0, 0, 4}, {8, 0, 12}, 0, 2, 8, true},     // crosses the middle height only
        {{0, 0, 4}, {16, 0, 12}, 0, 2, 8, true},    // crosses both exactly at 8
        {{0, 0, 0}, {16, 0, 10}, 0, 2, 8, false},   // crosses both, away from 8
    };
    for (const row &r : rows) {
        bool exact = true;
        EXPECT_EQ(edgemidheight(r.a, r.b, r.e, r.d, exact), r.h) << r.b[2];
        EXPECT_EQ(exact, r.exact) << r.b[2];
    }
}

TEST(Lookup, FacePlanesOfSlantedBentAndCollapsedFaces) {
    auto corners = [](const cube &c, vec p[8]) {
        for (int i = 0; i < 8; i++) {
            int v[3];
            cubecornervertex(c, 0, 0, 0, 8, v, i, false);
            p[i] = cornervertexworld(v, 0, 0, 0);
        }
    };
    vec p[8];
    clipplane out[2];
    cube s = slopedcube();
    corners(s, p);
    EXPECT_EQ(faceplaneof(s, 5, p, out), 1);
    cube b = slopedcube();
    b.edges[9] = 0x80;
    corners(b, p);
    EXPECT_EQ(faceplaneof(b, 5, p, out), 2);
    // top x edges collapsed onto x = 8 leave the +z face a line
    cube l = {};
    setcubefull(l);
    l.edges[2] = l.edges[3] = 0x88;
    corners(l, p);
    EXPECT_EQ(faceplaneof(l, 5, p, out), 0);
    EXPECT_EQ(faceplaneof(l, 6, p, out), 0);
}

// Clip descriptions: box, planes and which points they hold, for sloped cubes.
TEST(Lookup, ClipPlanesOfSlopedCubes) {
    scopedworld w(10, fulledgeword);
    const float s17 = sqrtf(17.0f);
    struct row {
        const char *name;
        unsigned char edges[4][2]; // (byte, value) changes to a full cube, byte 0 ends the list
        int count;
        vec centre, half;
        vec normal; // of the first plane
        vec inside, outside;
    } rows[] = {
        {"slope along x", {{9, 0x60}, {11, 0x60}, {0, 0}, {0, 0}}, 1, vec(4, 4, 4), vec(4, 4, 4), vec(1 / s17, 0, 4 / s17),
         vec(7.9f, 4, 6.0f), vec(7.9f, 4, 6.4f)},
        {"slope along y", {{10, 0x40}, {11, 0x40}, {0, 0}, {0, 0}}, 1, vec(4, 4, 4), vec(4, 4, 4),
         vec(0, 1 / sqrtf(5.0f), 2 / sqrtf(5.0f)), vec(4, 7.9f, 3.9f), vec(4, 7.9f, 4.6f)},
        {"bent top", {{11, 0x40}, {0, 0}, {0, 0}, {0, 0}}, 2, vec(4, 4, 4), vec(4, 4, 4), vec(0, 0, 0), vec(1, 1, 7.9f),
         vec(7.5f, 7.5f, 7)},
        {"wedge", {{9, 0x00}, {11, 0x00}, {0, 0}, {0, 0}}, 1, vec(4, 4, 4), vec(4, 4, 4),
         vec(1 / sqrtf(2.0f), 0, 1 / sqrtf(2.0f)), vec(1, 4, 6.9f), vec(2, 4, 6.5f)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        cube c = slopedcube();
        setcubefull(c);
        for (auto &e : r.edges)
            if (e[0]) c.edges[e[0]] = e[1];
        planecacheentry entry;
        buildclipplanes(c, 0, 0, 0, 8, entry);
        EXPECT_EQ(entry.numplanes, r.count);
        for (int e = 0; e < 3; e++) {
            EXPECT_FLOAT_EQ(entry.centre[e], r.centre[e]);
            EXPECT_FLOAT_EQ(entry.halfsize[e], r.half[e]);
        }
        if (r.normal.squaredlen() > 0) {
            for (int e = 0; e < 3; e++) EXPECT_NEAR(entry.planes[0].n[e], r.normal[e], 1e-5f);
        }
        for (int i = 0; i < 8; i++) {
            int v[3];
            cubecornervertex(c, 0, 0, 0, 8, v, i, false);
            EXPECT_TRUE(pointinplanes(entry, cornervertexworld(v, 0, 0, 0))) << i;
        }
        EXPECT_TRUE(pointinplanes(entry, r.inside));
        EXPECT_FALSE(pointinplanes(entry, r.outside));
        EXPECT_TRUE(cubeisconvex(c));
    }
    // a cube above 8192 units (a root of a large world) keeps its exact box
    scopedworld big(20, fulledgeword);
    cube s = slopedcube();
    planecacheentry entry;
    buildclipplanes(s, 524288, 0, 0, 524288, entry);
    EXPECT_FLOAT_EQ(entry.centre.x, 524288 + 262144);
    EXPECT_FLOAT_EQ(entry.halfsize.z, 262144);
    EXPECT_EQ(entry.numplanes, 1);
    EXPECT_TRUE(pointinplanes(entry, vec(524288 + 1000, 10, 524288 - 1000)));
    EXPECT_FALSE(pointinplanes(entry, vec(524288 * 2 - 10, 10, 524288 - 10)));
}

TEST(Lookup, PrintCubeShowsTheTreeWithoutGrowingIt) {
    testing::internal::CaptureStdout();
    scopedworld w(10, fulledgeword);
    int before = allocatedcubegroups;
    findcubeat(0, 0, 0, 512);
    runscript("printcube");
    char expect[64];
    snprintf(expect, sizeof(expect), "\f7= %p = (0, 0, 0) @ 512", (void *)&rootcubes[0]);
    EXPECT_STREQ(consolelines[3], expect);
    EXPECT_STREQ(consolelines[2], "\f7 x  80808080");
    EXPECT_STREQ(consolelines[1], "\f7 y  80808080");
    EXPECT_STREQ(consolelines[0], "\f7 z  80808080");
    setcubeempty(rootcubes[7]);
    runscript("printcube 1000 1000 1000 1");
    snprintf(expect, sizeof(expect), "\f7= %p = (512, 512, 512) @ 512", (void *)&rootcubes[7]);
    EXPECT_STREQ(consolelines[3], expect);
    EXPECT_STREQ(consolelines[0], "\f7 z  00000000");
    EXPECT_EQ(allocatedcubegroups, before);
    char *r = runscriptret("cubeedges 5 5 5");
    EXPECT_STREQ(r, "80808080 80808080 80808080 512");
    delete[] r;
    r = runscriptret("cubegroups");
    EXPECT_EQ(atoi(r), allocatedcubegroups);
    delete[] r;
    testing::internal::GetCapturedStdout();
}

} // namespace
