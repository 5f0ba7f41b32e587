// Cube storage: groups, edge words, validation, corners and freeing.
#include <gtest/gtest.h>

#include "world/mapfile.h"
#include "world/octree.h"
#include "world/planecache.h"
#include "render/render.h"
#include "testworld.h"

namespace {

// A world of the given scale made of one fresh root group, put back as it was afterwards.
cube leafwith(const unsigned char e[12]) {
    cube c = {};
    for (int k = 0; k < 12; k++) c.edges[k] = e[k];
    return c;
}

TEST(Octree, GroupsCountAllocationsAndFreeingDescendants) {
    int before = allocatedcubegroups;
    cube *empty = alloccubegroup(emptyedgeword), *full = alloccubegroup(fulledgeword);
    EXPECT_EQ(allocatedcubegroups, before + 2);
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(isemptycube(empty[i]));
        EXPECT_TRUE(isfullcube(full[i]));
        EXPECT_EQ(full[i].children, nullptr);
        EXPECT_EQ(full[i].ext, nullptr);
        for (int o = 0; o < 6; o++) EXPECT_EQ(full[i].tex[o], o + 2);
    }
    EXPECT_EQ(countsubcubes(full[0]), 1);
    full[0].children = alloccubegroup(fulledgeword);
    full[0].children[3].children = alloccubegroup(emptyedgeword);
    EXPECT_EQ(countsubcubes(full[0]), 17);
    EXPECT_EQ(allocatedcubegroups, before + 4);
    freecubegroup(full);
    EXPECT_EQ(allocatedcubegroups, before + 1);
    freecubegroup(empty);
    freecubegroup(nullptr);
    EXPECT_EQ(allocatedcubegroups, before);
}

// Edge bytes and what they mean: corner positions (x, y, z) of corners 0 (0,0,0) and 7 (8,8,8).
TEST(Octree, EdgeBytesEncodeEmptyFullAndShearedCubes) {
    struct row {
        const char *name;
        unsigned char e[12];
        bool empty, full;
        int low[3], high[3];
    } rows[] = {
        {"empty", {0}, true, false, {0, 0, 0}, {0, 0, 0}},
        {"full", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, false, true, {0, 0, 0}, {8, 8, 8}},
        // the top face pushed along +x by 2: x edges at z = 8 run from 2 to 8
        {"sheared", {0x80, 0x80, 0x82, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, false, false, {0, 0, 0}, {8, 8, 8}},
        // the top lowered to 4 at the high x and y corner only
        {"pulled corner", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}, false, false, {0, 0, 0}, {8, 8, 4}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        cube c = leafwith(r.e);
        EXPECT_EQ(isemptycube(c), r.empty);
        EXPECT_EQ(isfullcube(c), r.full);
        int p[3];
        readcubecorner(c, 2, 0, 0, 0, p);
        EXPECT_EQ(p[0], r.low[0]);
        EXPECT_EQ(p[1], r.low[1]);
        EXPECT_EQ(p[2], r.low[2]);
        readcubecorner(c, 2, 1, 1, 1, p);
        EXPECT_EQ(p[0], r.high[0]);
        EXPECT_EQ(p[1], r.high[1]);
        EXPECT_EQ(p[2], r.high[2]);
        for (int d = 0; d < 3; d++) EXPECT_EQ(edgeword(c, d), unsigned(r.e[4 * d] | r.e[4 * d + 1] << 8 | r.e[4 * d + 2] << 16 | r.e[4 * d + 3] << 24));
    }
    // sheared: the top low-x corner sits at x = 2
    cube c = leafwith(rows[2].e);
    int p[3], corner[3] = {0, 0, 8};
    readcornerat(corner, c, p);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(edgeindex(0, corner), 2);
    EXPECT_EQ(edgeposition(c, 0, corner), 2);
    EXPECT_TRUE(validcubeshape(c));
}

TEST(Octree, CornerWriteReadsBackAndLeavesNeighbours) {
    for (int d = 0; d < 3; d++)
        for (int i = 0; i < 8; i++) {
            cube c = {};
            setcubefull(c);
            int a = i & 1, b = (i >> 1) & 1, h = (i >> 2) & 1;
            const int pos[3] = {3, 5, 6};
            writecubecorner(c, d, a, b, h, pos);
            int back[3];
            readcubecorner(c, d, a, b, h, back);
            EXPECT_EQ(back[0], 3);
            EXPECT_EQ(back[1], 5);
            EXPECT_EQ(back[2], 6);
            // the corners one step away along each axis are untouched
            for (int flip = 0; flip < 3; flip++) {
                int n[3] = {a, b, h};
                n[flip] ^= 1;
                readcubecorner(c, d, n[0], n[1], n[2], back);
                int bits[3];
                bits[d] = n[2];
                bits[(d + 1) % 3] = n[0];
                bits[(d + 2) % 3] = n[1];
                for (int e = 0; e < 3; e++) EXPECT_EQ(back[e], bits[e] * 8) << d << " " << i << " " << flip;
            }
        }
    // positions from outside are clamped into the cube, and a bad axis is folded into range
    cube c = {};
    setcubefull(c);
    const int wild[3] = {-7, 99, 8};
    writecubecorner(c, 5, 1, 0, 1, wild);
    int back[3];
    readcubecorner(c, 2, 1, 0, 1, back);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], 8);
    EXPECT_EQ(back[2], 8);
}

TEST(Octree, ValidationEmptiesBadShapesAndFlattensSmallParents) {
    struct row {
        const char *name;
        unsigned char x[4];
        bool staysempty;
    } rows[] = {
        {"end past 8", {0x91, 0x80, 0x80, 0x80}, true},
        {"end below start", {0x34, 0x80, 0x80, 0x80}, true},
        {"all x edges collapsed", {0x00, 0x44, 0x88, 0x33}, true},
        {"three collapsed", {0x00, 0x44, 0x88, 0x80}, false},
        {"corrupted byte", {0xFF, 0x80, 0x80, 0x80}, true},
        {"low nibble past 8", {0x8F, 0x80, 0x80, 0x80}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        cube *g = alloccubegroup(fulledgeword);
        for (int k = 0; k < 4; k++) g[5].edges[k] = r.x[k];
        g[5].tex[2] = 77;
        validatecubetree(g, 64);
        EXPECT_EQ(isemptycube(g[5]), r.staysempty);
        if (r.staysempty) {
            for (int d = 0; d < 3; d++) EXPECT_EQ(edgeword(g[5], d), 0u);
        }
        EXPECT_EQ(g[5].tex[2], 77);
        for (int i = 0; i < 8; i++) EXPECT_EQ(isfullcube(g[i]), i != 5);
        freecubegroup(g);
    }
    // a parent of size 4 becomes a full leaf with no children and no record; size 8 keeps its children
    int before = allocatedcubegroups;
    cube *g = alloccubegroup(emptyedgeword);
    g[0].children = alloccubegroup(emptyedgeword);
    ensurecubeinfo(g[0]).material = 1;
    validatecubetree(g, 4);
    EXPECT_EQ(g[0].children, nullptr);
    EXPECT_EQ(g[0].ext, nullptr);
    EXPECT_TRUE(isfullcube(g[0]));
    g[1].children = alloccubegroup(emptyedgeword);
    validatecubetree(g, 8);
    EXPECT_NE(g[1].children, nullptr);
    freecubegroup(g);
    EXPECT_EQ(allocatedcubegroups, before);
}

TEST(Octree, FreeingLetsGoOfPlaneCacheAndKeepsTheBrightMarker) {
    scopedworld w(10, fulledgeword);
    cube *g = alloccubegroup(fulledgeword);
    // a sloped cube so that it has clip planes worth caching
    g[0].edges[9] = g[0].edges[11] = 0x60;
    planecacheentry *entry = fetchcubeplanes(&g[0], 0, 0, 0, 64);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->owner, &g[0].ext->clipplanes);
    markbrightsurfaces(g[0]);
    cubeinfo &info = ensurecubeinfo(g[1]);
    info.surfaces = new facelight[6];
    info.mergerects = 0x21;
    info.merges = new mergerect[2];
    brightfacelights[3].lmid = 42;
    vertexarray *va = newvertexarray(0, 0, 0, 8); // from the empty collection state
    ASSERT_NE(va, nullptr);
    ensurecubeinfo(g[2]).va = va;
    int arrays = allvertexarrays.length();
    freecubegroup(g);
    EXPECT_EQ(allvertexarrays.length(), arrays - 1); // the renderer was told before the record went
    EXPECT_EQ(entry->owner, nullptr);
    EXPECT_EQ(brightfacelights[3].lmid, 42); // the marker is still there and was not freed
    brightfacelights[3].lmid = 0;
}

TEST(Octree, FreeMergesAndCubeInfoOnBareCubes) {
    cube c = {};
    freemerges(c);
    freecubeinfo(c);
    freecubecontents(c);
    EXPECT_EQ(c.ext, nullptr);
    cubeinfo &info = ensurecubeinfo(c);
    EXPECT_EQ(&ensurecubeinfo(c), &info);
    EXPECT_EQ(info.material, 0);
    EXPECT_EQ(info.va, nullptr);
    info.mergerects = 1;
    info.merges = new mergerect[1];
    freemerges(c);
    EXPECT_EQ(info.mergerects, 0);
    EXPECT_EQ(info.merges, nullptr);
    freecubeinfo(c);
    EXPECT_EQ(c.ext, nullptr);
}

} // namespace
