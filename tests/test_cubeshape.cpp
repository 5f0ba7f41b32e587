// Faces and corners of cubes, and the conversion of cubes from old maps.
#include <gtest/gtest.h>

#include "core/engine.h"
#include "world/mapfile.h"
#include "world/octree.h"

namespace {

cube fullcube() {
    cube c = {};
    setcubefull(c);
    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(o + 2);
    return c;
}

TEST(CubeShape, FullCubeFacesAreOnBoundFlatAndUnrotated) {
    cube c = fullcube();
    for (int o = 0; o < 6; o++) {
        EXPECT_TRUE(faceonbound(c, o)) << o;
        EXPECT_TRUE(faceflat(c, o)) << o;
        EXPECT_EQ(faceconvexity(c, o), 0) << o;
        EXPECT_EQ(faceedgebytes(c, o), 0x80808080u) << o;
        EXPECT_FALSE(facecollapsed(faceedgebytes(c, o)));
        for (int k = 0; k < 4; k++) EXPECT_EQ(facecornerindex(c, o, k), facecorners[o][k]);
    }
}

// Every face's corners lie in its plane, wind so that their normal points out of the cube, and
// faceedges holds exactly the edges of that plane.
TEST(CubeShape, CornersOfEachFace) {
    const int expected[6][4][3] = {
        {{0, 8, 8}, {0, 8, 0}, {0, 0, 0}, {0, 0, 8}}, {{8, 8, 8}, {8, 0, 8}, {8, 0, 0}, {8, 8, 0}},
        {{8, 0, 8}, {0, 0, 8}, {0, 0, 0}, {8, 0, 0}}, {{0, 8, 0}, {0, 8, 8}, {8, 8, 8}, {8, 8, 0}},
        {{0, 0, 0}, {0, 8, 0}, {8, 8, 0}, {8, 0, 0}}, {{0, 0, 8}, {8, 0, 8}, {8, 8, 8}, {0, 8, 8}},
    };
    cube c = fullcube();
    for (int o = 0; o < 6; o++) {
        int d = o / 2, side = o & 1, v[4][3];
        for (int k = 0; k < 4; k++) {
            for (int e = 0; e < 3; e++) EXPECT_EQ(cornercoords[facecorners[o][k]][e], expected[o][k][e]) << o << k;
            int out[3];
            cubecornervertex(c, 0, 0, 0, 8, out, facecorners[o][k], false);
            for (int e = 0; e < 3; e++) {
                v[k][e] = out[e] / 2;
                EXPECT_EQ(v[k][e], expected[o][k][e]);
            }
        }
        int a[3], b[3];
        for (int e = 0; e < 3; e++) {
            a[e] = v[1][e] - v[0][e];
            b[e] = v[2][e] - v[0][e];
        }
        int n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        EXPECT_EQ(n[d] > 0, side == 1) << "face " << o << " winds inward";
        EXPECT_EQ(n[(d + 1) % 3], 0);
        EXPECT_EQ(n[(d + 2) % 3], 0);
        for (int k = 0; k < 4; k++) {
            int edge = faceedges[o][k], axis = edge / 4, bits = edge & 3;
            EXPECT_NE(axis, d);
            // the edge's bit on axis d is the face's side
            int bitond = (d == (axis + 1) % 3) ? (bits & 1) : (bits >> 1);
            EXPECT_EQ(bitond, side) << o << k;
            EXPECT_NE(std::find(faceedgesbyaxis[o], faceedgesbyaxis[o] + 4, edge), faceedgesbyaxis[o] + 4);
        }
        EXPECT_EQ(faceedgesbyaxis[o][0] / 4, (d + 1) % 3);
        EXPECT_EQ(faceedgesbyaxis[o][2] / 4, (d + 2) % 3);
    }
}

TEST(CubeShape, PulledCornerBendsTheTopAndRotatesOnlyNegative) {
    // each z edge byte 8..11 holds one top corner; lowering its high nibble bends the +z face
    int seen[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
        cube c = fullcube();
        c.edges[8 + k] = 0x40;
        EXPECT_FALSE(faceflat(c, 5));
        EXPECT_FALSE(faceonbound(c, 5));
        EXPECT_TRUE(faceonbound(c, 4));
        int conv = faceconvexity(c, 5);
        ASSERT_NE(conv, 0) << k;
        seen[conv + 1]++;
        EXPECT_EQ(faceflipsdiagonal(c, 5), conv < 0 ? 1 : 0);
        for (int j = 0; j < 4; j++) EXPECT_EQ(facecornerindex(c, 5, j), facecorners[5][(j + (conv < 0)) & 3]);
        // the other faces are planar
        EXPECT_EQ(faceconvexity(c, 4), 0);
    }
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[2], 2);
    // an even slope is not flat but planar
    cube s = fullcube();
    s.edges[9] = s.edges[11] = 0x60;
    EXPECT_FALSE(faceflat(s, 5));
    EXPECT_EQ(faceconvexity(s, 5), 0);
}

TEST(CubeShape, CornerVertexIsDoubledBlockRelativeAndNeverOverflows) {
    cube c = fullcube();
    struct row {
        int x, y, z, size, corner;
        int v[3];
        float world[3];
    } rows[] = {
        {8192, 0, 16, 16, 3, {32, 32, 64}, {8192 + 16, 16, 32}},
        {0, 0, 0, 1, 3, {2, 2, 2}, {1, 1, 1}},
        {6, 2, 4, 2, 3, {16, 8, 12}, {8, 4, 6}},
        {8188, 0, 0, 4, 0, {16384, 8, 0}, {8192, 4, 0}},
        // root cubes of large worlds: 16-bit arithmetic would wrap here
        {16384, 0, 0, 16384, 3, {32768, 32768, 32768}, {32768, 16384, 16384}},
        {524288, 524288, 0, 524288, 3, {1048576, 1048576, 1048576}, {1048576, 1048576, 524288}},
        {0, 0, 0, 524288, 6, {0, 0, 0}, {0, 0, 0}},
    };
    for (const row &r : rows) {
        int v[3];
        cubecornervertex(c, r.x, r.y, r.z, r.size, v, r.corner, false);
        vec w = cornervertexworld(v, r.x, r.y, r.z);
        for (int e = 0; e < 3; e++) {
            EXPECT_EQ(v[e], r.v[e]) << r.size << " " << e;
            EXPECT_FLOAT_EQ(w[e], r.world[e]) << r.size << " " << e;
        }
    }
    // the solid flag ignores the edges; bad sizes and corner numbers stay in range
    cube s = fullcube();
    s.edges[11] = 0x40;
    int v[3];
    cubecornervertex(s, 0, 0, 0, 8, v, 3, false);
    EXPECT_EQ(v[2], 8);
    cubecornervertex(s, 0, 0, 0, 8, v, 3, true);
    EXPECT_EQ(v[2], 16);
    cubecornervertex(s, 0, 0, 0, 0, v, 3 + 8, true);
    EXPECT_EQ(v[0], 2);
    cubecornervertex(s, 0, 0, 0, 0x7fffffff, v, -5, true); // corner 3 of the largest cube
    EXPECT_EQ(v[0], 1 << 21);
}

TEST(CubeShape, OctantMask) {
    const int origin[3] = {0, 0, 0};
    struct row {
        int bo[3], bs[3], mask;
    } rows[] = {
        {{0, 0, 0}, {8, 16, 16}, 0x55},   // low-x half
        {{0, 0, 0}, {16, 16, 16}, 0xFF},  // the whole cube
        {{8, 8, 8}, {8, 8, 8}, 0x80},     // the top corner child
        {{0, 0, 0}, {4, 4, 4}, 0x01},
        {{-100, -100, 8}, {1000, 1000, 2}, 0xF0},
        {{2147483000, 0, 0}, {2147483000, 16, 16}, 0xAA},
    };
    for (const row &r : rows) EXPECT_EQ(octantmask(origin, 8, r.bo, r.bs), r.mask) << r.mask;
}

TEST(CubeShape, CollapsedEdgesAndFaces) {
    cube c = fullcube();
    // +z face: its first pair (bytes 2, 3, x edges) pushed to x = 8
    c.edges[2] = c.edges[3] = 0x88;
    EXPECT_EQ(collapsededgeof(c, 5), 0);
    EXPECT_TRUE(facecollapsed(faceedgebytes(c, 5)));
    c.edges[2] = c.edges[3] = 0x00;
    EXPECT_EQ(collapsededgeof(c, 5), 1);
    // the second pair (bytes 5, 7, y edges)
    cube d = fullcube();
    d.edges[5] = d.edges[7] = 0x88;
    EXPECT_EQ(collapsededgeof(d, 5), 2);
    EXPECT_EQ(collapsededgeof(fullcube(), 5), 5);
    // not on its bound: the face itself is kept
    d.edges[11] = 0x70;
    EXPECT_EQ(collapsededgeof(d, 5), 5);
    EXPECT_EQ(collapsededgeof(d, 99), 5);
    EXPECT_TRUE(edgecollapsedat(0x88, 0));
    EXPECT_FALSE(edgecollapsedat(0x88, 1));
    EXPECT_TRUE(edgecollapsedat(0x00, 1));
    EXPECT_FALSE(facecollapsed(0x80808080u));
    EXPECT_FALSE(facecollapsed(0x80448044u));
    EXPECT_TRUE(facecollapsed(0x44338080u));
}

TEST(CubeShape, OldCubeConversionKeepsPlainCubesAndWarnsOnce) {
    testing::internal::CaptureStdout();
    cube *saved = rootcubes;
    rootcubes = alloccubegroup(fulledgeword);
    setcubeempty(rootcubes[1]);
    // an old slope whose three plane families meet exactly at the corners converts to itself
    rootcubes[2].edges[9] = rootcubes[2].edges[11] = 0x60;
    rootcubes[3].children = alloccubegroup(fulledgeword);
    rootcubes[3].children[7].edges[9] = rootcubes[3].children[7].edges[11] = 0x60;
    int lines = consolelines.length();
    convertoldcubes();
    EXPECT_STREQ(consolelines[0], "\f7WARNING: old map, use savecurrentmap");
    EXPECT_EQ(consolelines.length() <= 100 ? consolelines.length() - lines : 1, 1);
    EXPECT_TRUE(isfullcube(rootcubes[0]));
    EXPECT_TRUE(isemptycube(rootcubes[1]));
    for (cube *c : {&rootcubes[2], &rootcubes[3].children[7]}) {
        EXPECT_EQ(edgeword(*c, 0), fulledgeword);
        EXPECT_EQ(edgeword(*c, 1), fulledgeword);
        EXPECT_EQ(edgeword(*c, 2), 0x60806080u);
    }
    freecubegroup(rootcubes);
    rootcubes = saved;
    testing::internal::GetCapturedStdout();
}

TEST(CubeShape, OldPlanesAndTheirIntersection) {
    oldplane x{vec(1, 0, 0), -2}, y{vec(0, 1, 0), -3}, z{vec(0, 0, 1), -4};
    vec p(9, 9, 9);
    ASSERT_TRUE(intersectplanes(x, y, z, p));
    EXPECT_FLOAT_EQ(p.x, 2);
    EXPECT_FLOAT_EQ(p.y, 3);
    EXPECT_FLOAT_EQ(p.z, 4);
    // parallel planes meet nowhere: nothing is written
    vec q(9, 9, 9);
    EXPECT_FALSE(intersectplanes(x, x, z, q));
    EXPECT_FLOAT_EQ(q.x, 9);
    // a corrupt old cube with garbage nibbles converts to positions inside the cube
    cube c = {};
    for (int k = 0; k < 12; k++) c.edges[k] = (unsigned char)(0x3F + 37 * k);
    convertoldcube(c);
    for (int k = 0; k < 12; k++) {
        EXPECT_LE(edgelow(c.edges[k]), 8);
        EXPECT_LE(edgehigh(c.edges[k]), 8);
    }
}

} // namespace
