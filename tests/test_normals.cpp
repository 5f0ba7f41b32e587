// Smooth normals: the normal table built over a world, the per-cube records and the polygon walkers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "testworld.h"
#include "world/faces.h"
#include "world/lighting.h"

namespace {

vec unit(const vec &v) { return v * (1.0f / v.magnitude()); }

void expectnear(const vec &got, const vec &want, float tolerance, const char *what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// A world of 64 units; the settings and the table come back as they were.
struct Normals : ::testing::Test {
    scopedworld world{6};
    int savedangle = lerpangle, savedsubdiv = lerpsubdiv, savedsubdivsize = lerpsubdivsize;
    void SetUp() override {
        bakeaborted = false;
        baketick = false;
        clearnormals();
    }
    void TearDown() override {
        clearnormals();
        lerpangle = savedangle;
        lerpsubdiv = savedsubdiv;
        lerpsubdivsize = savedsubdivsize;
    }
    // Fills the table for the current world with these settings.
    void build(int angle, int subdiv = 0, int subdivsize = 4) {
        clearnormals();
        lerpangle = angle;
        lerpsubdiv = subdiv;
        lerpsubdivsize = subdivsize;
        buildnormals();
    }
};

// A cube of edge 8 at (x, 8, 0) whose top falls from h0 at its low x side to h1 at its high x side.
void slopedcube(int x, int h0, int h1) {
    cube &c = worldcube(x, 8, 0, 8);
    setcubefull(c);
    c.edges[8] = c.edges[10] = makeedge(0, h0);
    c.edges[9] = c.edges[11] = makeedge(0, h1);
}

// A curve bending down a little more with each cube: tops 8-8, 8-7, 7-5, 5-2 along x.
const int curveheights[5] = {8, 8, 7, 5, 2};

void buildcurve() {
    for (int i = 0; i < 4; i++) slopedcube(8 * i, curveheights[i], curveheights[i + 1]);
}

vec curvetopnormal(int i) { return unit(vec(float(curveheights[i] - curveheights[i + 1]), 0, 8)); }

TEST_F(Normals, CurveOfSlopedCubesIsSmoothWithinLerpAngle) {
    buildcurve();
    struct row {
        int angle;
        bool smooth;
    } rows[] = {{44, true}, {5, false}}; // neighbouring tops meet at 6.6 to 7.1 degrees
    for (const row &r : rows) {
        build(r.angle);
        for (int i = 0; i < 3; i++) {
            // the vertex where the top of cube i meets the top of cube i + 1, at both y sides
            for (int y = 8; y <= 16; y += 8) {
                const int left[3] = {8 * i, 8, 0}, right[3] = {8 * i + 8, 8, 0};
                const int v[3] = {2 * (8 * i + 8), 2 * y, 2 * curveheights[i + 1]};
                vec a, b;
                ASSERT_TRUE(findnormal(left, 5, v, a, y > 8 ? 2 : 1)) << r.angle << " " << i;
                ASSERT_TRUE(findnormal(right, 5, v, b, -1)) << r.angle << " " << i;
                if (r.smooth) {
                    vec shared = unit(curvetopnormal(i) + curvetopnormal(i + 1));
                    expectnear(a, shared, 2e-3f, "left side shares the sum");
                    expectnear(b, shared, 2e-3f, "right side shares the sum");
                } else {
                    expectnear(a, curvetopnormal(i), 2e-3f, "left keeps its own");
                    expectnear(b, curvetopnormal(i + 1), 2e-3f, "right keeps its own");
                }
            }
        }
        // the crease at the end of the curve (69 degrees to the wall below it) stays hard
        const int last[3] = {24, 8, 0}, v[3] = {64, 16, 4};
        vec top, wall, side;
        ASSERT_TRUE(findnormal(last, 5, v, top, -1));
        ASSERT_TRUE(findnormal(last, 1, v, wall, -1));
        ASSERT_TRUE(findnormal(last, 2, v, side, -1));
        expectnear(top, curvetopnormal(3), 2e-3f, "top at the crease");
        expectnear(wall, vec(1, 0, 0), 2e-3f, "wall at the crease");
        expectnear(side, vec(0, -1, 0), 2e-3f, "side at the crease");
    }
}

TEST_F(Normals, LerpAngleZeroLeavesTheTableEmpty) {
    buildcurve();
    build(0, 2);
    const int origin[3] = {8, 8, 0}, v[3] = {32, 16, 14};
    vec n(7, 7, 7);
    for (int k = -1; k < 4; k++) EXPECT_FALSE(findnormal(origin, 5, v, n, k)) << k;
    EXPECT_EQ(n.x, 7);
}

TEST_F(Normals, UnknownPositionsAndRolesAreNotFound) {
    buildcurve();
    build(44);
    vec n;
    const int origin[3] = {8, 8, 0};
    const int nowhere[3] = {30, 16, 14}, known[3] = {32, 16, 14};
    EXPECT_FALSE(findnormal(origin, 5, nowhere, n, -1));
    EXPECT_TRUE(findnormal(origin, 5, known, n, -1));
    EXPECT_FALSE(findnormal(origin, 4, known, n, -1)); // no bottom face there
    EXPECT_FALSE(findnormal(origin, 5, known, n, 3));  // corner 3 of the top is at low x, high y
    EXPECT_FALSE(findnormal(origin, 6, known, n, -1));
    const int elsewhere[3] = {8 + 8192, 8, 0}; // the same vertex words in the next 8192 block
    EXPECT_FALSE(findnormal(elsewhere, 5, known, n, -1));
    clearnormals();
    EXPECT_FALSE(findnormal(origin, 5, known, n, -1));
}

// Corners of a big world on the 8-unit grid, in several 8192 blocks: far more positions than the
// table starts with buckets for, so it grows several times while being filled; every position keeps
// its own normal and none leaks into a neighbour, and after clearing (and filling again) only the new
// ones are there.
TEST_F(Normals, ManyGridPositionsSurviveTheTableGrowing) {
    enum { side = 72 };
    auto normalat = [](int i, int j) { return unit(vec(float(i % 7 - 3), float(j % 5 - 2), 8)); };
    auto origin = [](int i, int j, int o[3]) {
        o[0] = 8 * i + (i & 1) * 8192;
        o[1] = 8 * j;
        o[2] = (j & 1) * 8192;
    };
    auto vertex = [](int i, int j, int v[3]) {
        v[0] = 16 * i;
        v[1] = 16 * j;
        v[2] = 16;
    };
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < side; i++)
            for (int j = 0; j < side; j++) {
                if ((i + j) % 2 != pass) continue;
                int o[3], v[3];
                origin(i, j, o);
                vertex(i, j, v);
                addnormal(o, 5, v, normalat(i, j));
            }
        for (int i = 0; i < side; i++)
            for (int j = 0; j < side; j++) {
                int o[3], v[3];
                origin(i, j, o);
                vertex(i, j, v);
                vec n;
                bool found = findnormal(o, 5, v, n, -1);
                ASSERT_EQ(found, (i + j) % 2 == pass) << pass << ": " << i << " " << j;
                if (found) expectnear(n, normalat(i, j), 2e-3f, "own normal");
            }
        clearnormals();
    }
}

// Two faces of different cubes meeting at (16, 16, 16), at an angle to each other.
TEST_F(Normals, FacesShareWithinTheThreshold) {
    struct row {
        float degrees;
        int angle;
        bool shared;
    } rows[] = {{30, 44, true}, {60, 44, false}, {43, 44, true}, {45, 44, false}, {120, 180, true}, {0, 1, true}};
    const int a[3] = {8, 8, 8}, b[3] = {16, 8, 8}, v[3] = {32, 32, 32};
    for (const row &r : rows) {
        build(r.angle);
        float t = r.degrees * 0.017453292f;
        vec n1(0, 0, 1), n2(sinf(t), 0, cosf(t));
        addnormal(a, 5, v, n1);
        addnormal(b, 5, v, n2);
        vec got1, got2;
        ASSERT_TRUE(findnormal(a, 5, v, got1, -1));
        ASSERT_TRUE(findnormal(b, 5, v, got2, -1));
        vec want1 = r.shared ? unit(n1 + n2) : n1, want2 = r.shared ? unit(n1 + n2) : n2;
        expectnear(got1, want1, 2e-3f, "first face");
        expectnear(got2, want2, 2e-3f, "second face");
    }
}

TEST_F(Normals, OneFaceCornerCountsOnce) {
    build(44);
    const int a[3] = {8, 8, 8}, b[3] = {16, 8, 8}, v[3] = {32, 32, 32};
    addnormal(a, 5, v, vec(0, 0, 1));
    addnormal(a, 5, v, vec(1, 0, 0)); // same role: ignored
    addnormal(b, 5, v, unit(vec(0.5f, 0, 1)));
    vec n;
    ASSERT_TRUE(findnormal(b, 5, v, n, -1));
    expectnear(n, unit(vec(0, 0, 1) + unit(vec(0.5f, 0, 1))), 2e-3f, "added once");
}

// Every one of the 24 roles at one vertex, all facing the same way: 16-bit sums would wrap.
TEST_F(Normals, ManyFacesAtOneVertexDoNotOverflow) {
    build(180);
    const int v[3] = {32, 32, 32};
    vec up = unit(vec(0.1f, -0.05f, 1));
    for (int o = 0; o < 6; o++)
        for (int r = 0; r < 4; r++) {
            int d = o >> 1;
            int origin[3] = {8, 8, 8};
            if (r & 1) origin[(d + 1) % 3] = 16;
            if (r & 2) origin[(d + 2) % 3] = 16;
            addnormal(origin, o, v, up);
        }
    for (int o = 0; o < 6; o++) {
        const int origin[3] = {16, 16, 16};
        vec n;
        ASSERT_TRUE(findnormal(origin, o, v, n, -1)) << o;
        expectnear(n, up, 2e-3f, "sum of 24 equal normals");
    }
}

TEST_F(Normals, FaceNormalRecordsAndTheirEncoding) {
    cube &c = worldcube(0, 0, 0, 8);
    facenormals &fn = allocnormalslots(c);
    for (int f = 0; f < 6; f++)
        for (int i = 0; i < 12; i++) EXPECT_EQ(fn.face[f][i], 128);
    fn.face[2][4] = 9;
    EXPECT_EQ(&allocnormalslots(c), &fn);
    EXPECT_EQ(fn.face[2][4], 9);
    dropnormalslots(c);
    EXPECT_EQ(c.ext->normals, nullptr);
    dropnormalslots(c);
    cube bare = {};
    dropnormalslots(bare);
    EXPECT_EQ(bare.ext, nullptr);

    struct row {
        float c;
        unsigned char byte;
    } rows[] = {{-1, 0}, {0, 127}, {1, 255}, {0.5f, 191}, {-0.5f, 63}, {0.999f, 254}, {1.5f, 255}, {-3, 0}};
    for (const row &r : rows) {
        unsigned char out[3];
        encodefacenormal(vec(r.c, -r.c, 0), out);
        EXPECT_EQ(out[0], r.byte) << r.c;
        unsigned char neg[3];
        encodefacenormal(vec(-r.c, 0, 0), neg);
        EXPECT_EQ(out[1], neg[0]) << r.c;
        EXPECT_EQ(out[2], 127);
    }
}

// Points along the top edge from (x, y, z + s) to (x + s, y, z + s) of a lone cube of edge s.
TEST_F(Normals, LargeFacesGetSubdivisionPoints) {
    struct row {
        int size, subdiv, subdivsize, extra;
    } rows[] = {{8, 2, 4, 1}, {16, 2, 4, 3}, {4, 2, 4, 0}, {16, 0, 4, 0}, {16, 2, 8, 1}, {16, 4, 4, 3}, {32, 4, 4, 7}};
    for (const row &r : rows) {
        scopedworld w(7);
        const int o[3] = {32, 32, 32};
        setcubefull(worldcube(o[0], o[1], o[2], r.size));
        build(44, r.subdiv, r.subdivsize);
        int found = 0;
        for (int hx = 1; hx < 2 * r.size; hx++) {
            const int v[3] = {2 * o[0] + hx, 2 * o[1], 2 * (o[2] + r.size)};
            vec n;
            if (!findnormal(o, 5, v, n, -1)) continue;
            found++;
            EXPECT_EQ(hx * (r.extra + 1) % (2 * r.size), 0) << r.size << " at " << hx;
            expectnear(n, vec(0, 0, 1), 1e-3f, "flat top");
        }
        EXPECT_EQ(found, r.extra) << r.size << " " << r.subdiv << " " << r.subdivsize;
    }
}

TEST_F(Normals, BentFaceEdgePointsInterpolateCornerNormals) {
    scopedworld w(7);
    const int o[3] = {32, 32, 32};
    cube &c = worldcube(o[0], o[1], o[2], 8);
    setcubefull(c);
    c.edges[11] = makeedge(0, 4); // the top corner at high x and y lowered to half height
    build(10, 2, 4);
    int verts[8][3];
    vec pos[8];
    for (int i = 0; i < 8; i++) {
        cubecornervertex(c, o[0], o[1], o[2], 8, verts[i], i, false);
        pos[i] = cornervertexworld(verts[i], o[0], o[1], o[2]);
    }
    clipplane planes[2];
    ASSERT_EQ(faceplaneof(c, 5, pos, planes), 2);
    vec avg = unit(planes[0].n + planes[1].n);
    const vec corner[4] = {avg, planes[0].n, avg, planes[1].n};
    for (int k = 0; k < 4; k++) {
        const int *a = verts[facecornerindex(c, 5, k)], *b = verts[facecornerindex(c, 5, (k + 1) & 3)];
        const int mid[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
        vec n;
        ASSERT_TRUE(findnormal(o, 5, a, n, -1)) << k;
        expectnear(n, corner[k], 2e-3f, "corner");
        ASSERT_TRUE(findnormal(o, 5, mid, n, -1)) << k;
        expectnear(n, unit(corner[k] + corner[(k + 1) & 3]), 2e-3f, "edge midpoint");
    }
}

TEST_F(Normals, EscDuringThePassStopsIt) {
    buildcurve();
    bakeaborted = true;
    baketick = true;
    build(44);
    vec n;
    const int origin[3] = {8, 8, 0}, v[3] = {32, 16, 14};
    EXPECT_FALSE(findnormal(origin, 5, v, n, -1));
    bakeaborted = false;
    baketick = false;
}

TEST(NormalsLerp, InitLerpVertsDropsRepeatsAndScalesAxes) {
    const vec pos[4] = {vec(10, 0, 5), vec(18, 0, 5), vec(10, 0, 9), vec(10, 0, 5)};
    const vec normals[4] = {vec(0, 0, 1), vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1)};
    lerpvert lv[4];
    int count = 4;
    initlerpverts(vec(10, 0, 5), pos, normals, vec(2, 0, 0), vec(0, 0, 0.5f), lv, count);
    ASSERT_EQ(count, 3);
    EXPECT_FLOAT_EQ(lv[1].u, 4);
    EXPECT_FLOAT_EQ(lv[1].v, 0);
    EXPECT_FLOAT_EQ(lv[2].u, 0);
    EXPECT_FLOAT_EQ(lv[2].v, 8);
    EXPECT_EQ(lv[2].normal.y, 1);
    // a repeated middle corner goes, one with another normal stays
    const vec pos2[4] = {vec(0, 0, 0), vec(4, 0, 0), vec(4, 0, 0), vec(0, 0, 4)};
    const vec normals2[4] = {vec(0, 0, 1), vec(1, 0, 0), vec(1, 0, 0), vec(0, 1, 0)};
    count = 4;
    initlerpverts(vec(0, 0, 0), pos2, normals2, vec(1, 0, 0), vec(0, 0, 1), lv, count);
    EXPECT_EQ(count, 3);
    const vec normals3[4] = {vec(0, 0, 1), vec(1, 0, 0), vec(0, 0, 1), vec(0, 1, 0)};
    count = 4;
    initlerpverts(vec(0, 0, 0), pos2, normals3, vec(1, 0, 0), vec(0, 0, 1), lv, count);
    EXPECT_EQ(count, 4);
}

// The normal a row should have at u, from the polygon's two edges at that row (vertex indices).
struct rowedges {
    float v;
    int l0, l1, r0, r1;
};

vec edgenormal(const lerpvert &a, const lerpvert &b, float v, float &u) {
    float t = b.v > a.v ? (v - a.v) / (b.v - a.v) : 0;
    u = a.u + (b.u - a.u) * t;
    return a.normal + (b.normal - a.normal) * t;
}

TEST(NormalsLerp, WalkersFollowThePolygonEdges) {
    struct polycase {
        const char *name;
        int numv;
        lerpvert v[4];
        int numrows;
        rowedges rows[6];
    } cases[] = {
        {"square",
         4,
         {{vec(0, 0, 1), 0, 0}, {vec(1, 0, 0), 4, 0}, {vec(0, 1, 0), 4, 4}, {unit(vec(1, 1, 1)), 0, 4}},
         4,
         {{0, 0, 3, 1, 2}, {1, 0, 3, 1, 2}, {2, 0, 3, 1, 2}, {3, 0, 3, 1, 2}}},
        // the two lowest corners on one row: the left walker starts at the smaller u whichever comes first
        {"lowest pair out of order",
         4,
         {{vec(1, 0, 0), 6, 0}, {vec(0, 1, 0), 6, 5}, {vec(0, 0, 1), 1, 5}, {vec(0, 1, 1), 1, 0.5f}},
         4,
         {{0, 3, 2, 0, 1}, {1, 3, 2, 0, 1}, {2, 3, 2, 0, 1}, {4, 3, 2, 0, 1}}},
        // a diamond: both walkers move to their second edges at the middle row
        {"diamond",
         4,
         {{vec(0, 0, 1), 3, 0}, {vec(1, 0, 0), 6, 3}, {vec(0, 1, 0), 3, 6}, {vec(0.5f, 0.5f, 0.5f), 0, 3}},
         5,
         {{1, 0, 3, 0, 1}, {2, 0, 3, 0, 1}, {3, 3, 2, 1, 2}, {4, 3, 2, 1, 2}, {5, 3, 2, 1, 2}}},
        {"triangle",
         3,
         {{vec(0, 0, 1), 0, 0}, {vec(1, 0, 0), 8, 0}, {vec(0, 1, 0), 0, 4}},
         3,
         {{0, 0, 2, 1, 2}, {1, 0, 2, 1, 2}, {2, 0, 2, 1, 2}}},
    };
    for (const polycase &pc : cases) {
        lerpbounds start, end;
        initlerpbounds(pc.v, pc.numv, start, end);
        for (int i = 0; i < pc.numrows; i++) {
            const rowedges &r = pc.rows[i];
            // rows must be walked in order; fill the gaps in the table
            float v = i ? pc.rows[i - 1].v + 1 : 0;
            vec normal, nstep;
            for (; v < r.v; v++) lerpnormalrow(v, pc.v, pc.numv, start, end, normal, nstep);
            lerpnormalrow(r.v, pc.v, pc.numv, start, end, normal, nstep);
            float u1, u2;
            vec n1 = unit(edgenormal(pc.v[r.l0], pc.v[r.l1], r.v, u1));
            vec n2 = unit(edgenormal(pc.v[r.r0], pc.v[r.r1], r.v, u2));
            ASSERT_GT(u2 - u1, 1) << pc.name << " row " << r.v;
            vec step = (n2 - n1) * (1.0f / (u2 - u1));
            expectnear(nstep, step, 1e-4f, pc.name);
            // the row starts at u = 0, where the caller begins adding the step
            expectnear(normal, unit(n1 - step * u1), 1e-4f, pc.name);
        }
    }
}

TEST(NormalsLerp, NarrowRowsAndShortEdgesUseTheSum) {
    // a sliver: at row 0 the two edges are half a lumel apart
    const lerpvert tri[3] = {{vec(0, 0, 1), 0, 0}, {vec(1, 0, 0), 0.5f, 0}, {vec(0, 1, 0), 0, 3}};
    lerpbounds start, end;
    initlerpbounds(tri, 3, start, end);
    vec normal, nstep;
    lerpnormalrow(0, tri, 3, start, end, normal, nstep);
    EXPECT_EQ(nstep.x, 0);
    EXPECT_EQ(nstep.y, 0);
    EXPECT_EQ(nstep.z, 0);
    expectnear(normal, unit(vec(1, 0, 1)), 1e-5f, "sum of the edge normals");

    // an edge spanning less than one row takes the normalised sum of its ends, no step
    const lerpvert flat[3] = {{vec(0, 0, 1), 0, 0}, {vec(1, 0, 0), 4, 0.5f}, {vec(0, 1, 0), 0, 4}};
    lerpbounds b;
    b.min = &flat[0];
    b.max = &flat[1];
    updatelerpbounds(0, b);
    expectnear(b.normal, unit(vec(1, 0, 1)), 1e-5f, "short edge");
    EXPECT_EQ(b.ustep, 0);
    EXPECT_EQ(b.u, 0);
    b.max = &flat[2];
    updatelerpbounds(2, b);
    expectnear(b.normal, vec(0, 0.5f, 0.5f), 1e-5f, "half way up the long edge");
    EXPECT_FLOAT_EQ(b.nstep.y, 0.25f);
}

} // namespace
