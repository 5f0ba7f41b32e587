// Rays through the octree: faces, gaps, slopes, materials, the cube-size stop, entity boxes, the
// wrappers, and rays that are not rays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "entityworld.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/lightcache.h"
#include "world/material.h"

namespace {

const float finf = std::numeric_limits<float>::infinity(), fnan = std::numeric_limits<float>::quiet_NaN();

// A cube of edge grid whose top slopes from full height at its low x side to half height at its high x side.
cube &slopedcube(int x, int y, int z, int grid) {
    cube &c = worldcube(x, y, z, grid);
    setcubefull(c);
    c.edges[8] = c.edges[10] = makeedge(0, 8);
    c.edges[9] = c.edges[11] = makeedge(0, 4);
    return c;
}

// A cube of edge grid solid up to h eighths of its height.
cube &flatcube(int x, int y, int z, int grid, int h) {
    cube &c = worldcube(x, y, z, grid);
    setcubefull(c);
    for (int e = 8; e < 12; e++) c.edges[e] = makeedge(0, h);
    return c;
}

struct raycase {
    const char *label;
    vec o, ray;
    float radius;
    int mode;
    float want;
    int size = 0; // the edit grid, 0 for none
};

void runcases(const raycase *cases, int n) {
    for (int i = 0; i < n; i++) {
        const raycase &rc = cases[i];
        SCOPED_TRACE(rc.label);
        EXPECT_NEAR(castworldray(rc.o, rc.ray, rc.radius, rc.mode, rc.size), rc.want, 0.01f);
    }
}

} // namespace

// A full block at 192..208; two full columns at x 304..320 with a gap at y 208..224 between them; a
// half-height cube at x 400..416.
TEST(RayWorld, FacesGapsAndPartialCubes) {
    scopedworld w(10);
    fillbox(192, 192, 192, 16, 16, 16, 16);
    fillbox(304, 192, 192, 16, 16, 16, 16);
    fillbox(304, 224, 192, 16, 16, 16, 16);
    flatcube(400, 192, 192, 16, 4); // solid z 192..200
    const raycase cases[] = {
        {"+x onto the low x face", vec(100, 200, 200), vec(1, 0, 0), 0, 0, 92.1f},
        {"-x onto the high x face", vec(290, 200, 200), vec(-1, 0, 0), 0, 0, 82.1f},
        {"+y onto the low y face", vec(200, 100, 200), vec(0, 1, 0), 0, 0, 92.1f},
        {"-z onto the top", vec(200, 200, 300), vec(0, 0, -1), 0, 0, 92.1f},
        {"+z onto the bottom", vec(200, 200, 100), vec(0, 0, 1), 0, 0, 92.1f},
        {"direction of any length: distances in its units", vec(100, 200, 200), vec(2, 0, 0), 0, 0, 46.1f},
        {"diagonal onto the edge", vec(150, 150, 200), vec(1, 1, 0), 0, 0, 42.1f},
        {"through the gap between columns, out of the world", vec(312, 216, 100), vec(0, 0, 1), 0, 0, 924.1f},
        {"along the gap", vec(250, 216, 200), vec(1, 0, 0), 0, 0, 774.1f},
        {"over the half-height cube's top", vec(350, 200, 204), vec(1, 0, 0), 0, 0, 674.1f},
        {"into the half-height cube's side", vec(350, 200, 196), vec(1, 0, 0), 0, 0, 50.1f},
        {"down onto its top plane", vec(408, 200, 300), vec(0, 0, -1), 0, 0, 100.1f},
    };
    runcases(cases, sizeof(cases) / sizeof(cases[0]));
}

// The edge cases: start and end of the walk, radius, rayskipstart, materials and the size stop.
TEST(RayWorld, WalkEdgeCases) {
    scopedworld w(10);
    fillbox(96, 96, 96, 16, 16, 16, 16); // the ray starts inside this one
    fillbox(192, 96, 96, 16, 16, 16, 16);
    fillmaterial(140, 96, 96, 4, 16, 16, 4, MAT_CLIP);
    fillmaterial(160, 96, 96, 4, 16, 16, 4, MAT_GLASS);
    flatcube(176, 104, 96, 8, 1); // an edge-8 cube, solid only below z 97
    fillbox(0, 0, 96, 16, 16, 16, 16); // at the world's border
    vec in(100, 108, 100), far(300, 300, 300);
    const raycase cases[] = {
        {"zero direction", in, vec(0, 0, 0), 50, 0, 0},
        {"outside, pointing away, radius", vec(-10, 500, 500), vec(-1, 0, 0), 50, 0, 50},
        {"outside, pointing away, no radius", vec(-10, 500, 500), vec(-1, 0, 0), 0, 0, -1},
        {"outside, entering", vec(-10, 8, 100), vec(1, 0, 0), 0, 0, 10.1f},
        {"outside on two axes, entering at the corner", vec(-10, -10, 100), vec(1, 1, 0), 0, 0, 10.1f},
        {"outside on two axes, entering by the later one", vec(-10, -12, 100), vec(1, 1, 0), 0, 0, 12.1f},
        {"outside on two axes, passing the world by", vec(-10, -100, 100), vec(1, 0.05f, 0), 0, 0, -1},
        {"leaves the world, no radius", far, vec(1, 0, 0), 0, 0, 724.1f},
        {"leaves the world within radius", far, vec(1, 0, 0), 5000, 0, 5000},
        {"inside a solid cube", in, vec(1, 0, 0), 0, 0, 0},
        {"inside a solid cube, rayskipstart", in, vec(1, 0, 0), 0, rayskipstart, 92.1f},
        {"clip and glass pass without rayglass", in, vec(1, 0, 0), 0, rayskipstart, 92.1f},
        {"rayglass: glass stops, clip does not", in, vec(1, 0, 0), 0, rayskipstart | rayglass, 60.1f},
        {"raymaterials: the clip stops", in, vec(1, 0, 0), 0, rayskipstart | raymaterials, 40.1f},
        {"edit cursor of size 8 stops at the non-empty edge-8 cube", in, vec(1, 0, 0), 0, rayskipstart, 76.1f, 8},
        {"raypass lets it through", in, vec(1, 0, 0), 0, rayskipstart | raypass, 92.1f, 8},
        {"another size passes it", in, vec(1, 0, 0), 0, rayskipstart, 92.1f, 4},
    };
    runcases(cases, sizeof(cases) / sizeof(cases[0]));

    // Radius 10 in an open stretch ends after the step that crossed it, beyond 10.
    float d = castworldray(vec(600, 600, 600), vec(1, 0, 0), 10, 0);
    EXPECT_GE(d, 10);
    vec hit;
    EXPECT_TRUE(haslineofsight(vec(600, 600, 600), vec(610, 600, 600), hit));
    EXPECT_FALSE(haslineofsight(vec(170, 104, 104), vec(250, 104, 104), hit));
    EXPECT_NEAR(hit.x, 192.1f, 0.01f);
    EXPECT_FALSE(haslineofsight(vec(150, 104, 104), vec(180, 104, 104), hit)); // glass blocks sight
}

// Origins, directions and radii that are not numbers hit nothing; degenerate walks end.
TEST(RayWorld, NonFiniteInputsMiss) {
    scopedworld w(10);
    fillbox(192, 192, 192, 16, 16, 16, 16);
    const raycase cases[] = {
        {"NaN origin", vec(fnan, 200, 200), vec(1, 0, 0), 0, 0, -1},
        {"infinite origin", vec(-finf, 200, 200), vec(1, 0, 0), 30, 0, 30},
        {"NaN direction", vec(100, 200, 200), vec(fnan, 0, 0), 0, 0, -1},
        {"infinite direction", vec(100, 200, 200), vec(finf, 0, 0), 25, 0, 25},
    };
    for (const raycase &rc : cases) {
        SCOPED_TRACE(rc.label);
        EXPECT_EQ(castworldray(rc.o, rc.ray, rc.radius, 0), rc.want);
        EXPECT_EQ(castshadowray(rc.o, rc.ray, rc.radius, 0), rc.want);
        // The same values as the direction, or as the origin.
        EXPECT_EQ(castworldray(rc.ray, rc.o, rc.radius, 0), rc.want);
    }
    // No walkable world: a size the level stacks do not cover, or no cubes.
    int savedsize = worldheader.worldsize;
    worldheader.worldsize = 3;
    EXPECT_EQ(castworldray(vec(100, 200, 200), vec(1, 0, 0), 0, 0), -1);
    EXPECT_EQ(castshadowray(vec(100, 200, 200), vec(1, 0, 0), 7, 0), 7);
    worldheader.worldsize = savedsize;
    // An origin so far out that its entry lies beyond any cube's reach.
    EXPECT_EQ(castworldray(vec(-1e30f, 200, 200), vec(1, 0, 0), 0, 0), -1);
    EXPECT_EQ(castshadowray(vec(100, 200, 200), vec(0, 0, 0), 40, 0), 40);

    // The wrappers keep hitpos a point and normalise huge directions without overflow.
    vec ray(1e30f, 0, 0), hit;
    EXPECT_NEAR(castrayfrom(vec(100, 200, 200), ray, hit, 0, 0, 0), 92.1f, 0.01f);
    EXPECT_NEAR(ray.x, 1, 1e-6f);
    ray = vec(fnan, 0, 0);
    EXPECT_EQ(castrayfrom(vec(100, 200, 200), ray, hit, 0, 0, 0), -1);
    EXPECT_EQ(hit.x, 100);
    ray = vec(0, 0, 0);
    EXPECT_EQ(castrayfrom(vec(100, 200, 200), ray, hit, 0, 0, 0), 0);
    EXPECT_FALSE(haslineofsight(vec(fnan, 0, 0), vec(1, 1, 1), hit));
    EXPECT_FALSE(haslineofsight(vec(1, 1, 1), vec(finf, 1, 1), hit));
}

// Far from the origin the 0.1 step past a side can round back onto the cube; the walk must still
// cross it, and a direction too small to move at all must end.
TEST(RayWorld, LargeCoordinatesAdvanceAndEnd) {
    scopedworld w(20);
    const int x = 1000000, y = 1000000, z = 1000;
    fillbox(x - 8, y, z, 1, 1, 1, 1);
    for (int i = x - 7; i < x; i++) worldcube(i, y, z, 1); // edge-1 empty cubes on the way
    float d = castworldray(vec(x + 0.5f, y + 0.5f, z + 0.5f), vec(-1e-3f, 0, 0), 0, 0);
    EXPECT_NEAR(d * 1e-3f, 7.6f, 0.1f);
    d = castworldray(vec(x + 0.5f, y + 0.5f, z + 0.5f), vec(-1e-30f, 0, 0), 0, 0);
    EXPECT_GT(d, 0);
}

namespace {

// A box of full cubes, kept as plain numbers too so that the reference walk needs no octree.
struct solidbox {
    int lo[3], hi[3];
};

// The distance to the first unit voxel inside a box, by a plain voxel walk in doubles along the exact
// direction; -1 when there is none within maxdist.
double voxelwalk(const std::vector<solidbox> &boxes, const vec &o, const vec &ray, double maxdist) {
    long cell[3];
    int step[3];
    double next[3], delta[3];
    for (int i = 0; i < 3; i++) {
        double oi = o[i], di = ray[i];
        cell[i] = long(std::floor(oi));
        step[i] = di > 0 ? 1 : (di < 0 ? -1 : 0);
        if (di > 0) next[i] = (double(cell[i]) + 1 - oi) / di;
        else if (di < 0) next[i] = (double(cell[i]) - oi) / di;
        else next[i] = HUGE_VAL;
        delta[i] = di != 0 ? 1 / std::fabs(di) : HUGE_VAL;
    }
    for (double t = 0; t <= maxdist;) {
        for (const solidbox &b : boxes) {
            bool in = true;
            for (int i = 0; i < 3; i++) in = in && cell[i] >= b.lo[i] && cell[i] < b.hi[i];
            if (in) return t;
        }
        int a = next[0] <= next[1] && next[0] <= next[2] ? 0 : (next[1] <= next[2] ? 1 : 2);
        t = next[a];
        cell[a] += step[a];
        next[a] += delta[a];
    }
    return -1;
}

} // namespace

// Around a grid-aligned centre, on each side of each axis, 2-unit walls: the first covers only the
// quarter below both other axes' planes through the centre, the next two the quarters above one of them,
// the last the whole way across. Rays along the axes with tiny components across the planes, from
// origins on the planes, their edges and corners, must stop where a plain voxel walk stops.
TEST(RayWorld, NearAxisRaysOnCubePlanesStopAtThinWalls) {
    scopedworld w(10);
    const int centre[3] = {512, 128, 256};
    std::vector<solidbox> boxes;
    for (int a = 0; a < 3; a++) {
        int b = (a + 1) % 3, c = (a + 2) % 3;
        for (int side = -1; side <= 1; side += 2)
            for (int q = 0; q < 4; q++) {
                int d = 20 + 6 * q;
                solidbox box;
                box.lo[a] = side > 0 ? centre[a] + d : centre[a] - d - 2;
                box.hi[a] = box.lo[a] + 2;
                for (int k : {b, c}) {
                    bool whole = q == 3, above = q & (k == b ? 1 : 2);
                    box.lo[k] = whole || !above ? centre[k] - 16 : centre[k];
                    box.hi[k] = whole || above ? centre[k] + 16 : centre[k];
                }
                boxes.push_back(box);
                fillbox(box.lo[0], box.lo[1], box.lo[2], box.hi[0] - box.lo[0], box.hi[1] - box.lo[1],
                        box.hi[2] - box.lo[2], 2);
            }
    }
    const float tiny[] = {0, -0.0f, 1.19e-8f, -1.19e-8f, 1e-30f, -1e-30f, -1e-6f, 1e-5f, -1e-3f};
    std::vector<vec> dirs;
    for (int a = 0; a < 3; a++)
        for (float sign : {1.0f, -1.0f})
            for (float across1 : tiny)
                for (float across2 : tiny) {
                    vec d;
                    d[a] = sign;
                    d[(a + 1) % 3] = across1;
                    d[(a + 2) % 3] = across2;
                    dirs.push_back(d);
                }
    // What bodies facing along the axes look and shoot along.
    for (float yaw : {0.0f, 90.0f, 180.0f, 270.0f}) {
        vec d;
        dirfromangles(yaw, 0, 1, 0, d);
        dirs.push_back(d);
    }
    for (float pitch : {90.0f, -90.0f}) {
        vec d;
        dirfromangles(270, pitch, 1, 0, d);
        dirs.push_back(d);
    }
    // The last two lie a hair above a plane, and the ray crosses it some way on.
    const vec offsets[] = {vec(0, 0, 0), vec(0, 0, 0.5f), vec(0.5f, 0.5f, 0), vec(-8, 0, 0), vec(0.25f, 0.5f, 0.75f),
                           vec(0, 1.6e-5f, 0), vec(0.5f, 0, 3.1e-5f)};
    int bad = 0, rays = 0;
    for (const vec &off : offsets)
        for (const vec &d : dirs) {
            vec o = vec(float(centre[0]), float(centre[1]), float(centre[2])) + off;
            double want = voxelwalk(boxes, o, d, 100);
            ASSERT_GT(want, 0) << "every ray meets a wall";
            float world = castworldray(o, d, 0, 0), shadow = castshadowray(o, d, 1000, 0);
            vec hit;
            bool seen = haslineofsight(o, o + d * 60, hit);
            rays++;
            // A full cube stops the walk 0.1 past its side.
            if (std::fabs(world - (want + 0.1)) > 0.01 || std::fabs(shadow - (want + 0.1)) > 0.01 || seen) {
                if (bad++ < 12)
                    ADD_FAILURE() << "from " << o.x << " " << o.y << " " << o.z << " along " << d.x << " " << d.y << " "
                                  << d.z << ": walls at " << want << ", castworldray " << world << ", castshadowray "
                                  << shadow << (seen ? ", seen through" : "");
            }
        }
    EXPECT_EQ(bad, 0) << "of " << rays << " rays";
}

// Along the world's top face from on its plane, from inside and from outside, with a tiny component into
// the world: the ray enters it at once and meets the cube in the top layer.
TEST(RayWorld, RaysAlongTheWorldsFaceEnterIt) {
    scopedworld w(10);
    fillbox(600, 1022, 500, 2, 2, 2, 2);
    EXPECT_NEAR(castworldray(vec(500, 1024, 501), vec(1, -1.19e-8f, 0), 0, 0), 100.1f, 0.01f);
    EXPECT_NEAR(castworldray(vec(-10, 1024, 501), vec(1, -1.19e-8f, 0), 0, 0), 610.1f, 0.01f);
    EXPECT_NEAR(castshadowray(vec(-10, 1024, 501), vec(1, -1e-30f, 0), 1000, 0), 610.1f, 0.01f);
    // Exactly along the face it stays outside.
    EXPECT_EQ(castworldray(vec(500, 1024, 501), vec(1, 0, 0), 0, 0), -1);
}

TEST(RayWorld, ShadowRaysAgainstFullAndSlopedCubes) {
    scopedworld w(10);
    fillbox(192, 192, 192, 16, 16, 16, 16);
    slopedcube(304, 192, 192, 16); // top from z 208 at x 304 to z 200 at x 320
    struct shadowcase {
        const char *label;
        vec o, ray;
        float radius, want; // want 0: a miss, at least radius
    } cases[] = {
        {"full cube", vec(200, 200, 300), vec(0, 0, -1), 1000, 92.1f},
        {"slope at its middle", vec(312, 200, 300), vec(0, 0, -1), 1000, 96.1f},
        {"level, over the slope's top", vec(350, 200, 209), vec(-1, 0, 0), 1000, 0},
        {"level, into the slope from its low side", vec(350, 200, 204), vec(-1, 0, 0), 1000, 38.1f},
        {"level, into its high side", vec(250, 200, 202), vec(1, 0, 0), 1000, 54.1f},
        {"nothing within radius", vec(500, 500, 500), vec(1, 0, 0), 10, 0},
    };
    for (const shadowcase &sc : cases) {
        SCOPED_TRACE(sc.label);
        float d = castshadowray(sc.o, sc.ray, sc.radius, rayshadow);
        if (sc.want == 0) {
            EXPECT_GE(d, sc.radius);
        } else {
            EXPECT_NEAR(d, sc.want, 0.01f);
            // The general walk agrees on the world's geometry.
            EXPECT_NEAR(castworldray(sc.o, sc.ray, sc.radius, 0), sc.want, 0.01f);
        }
    }
}

TEST(RayWorld, FloorBelow) {
    scopedworld w(10);
    fillbox(608, 608, 0, 16, 16, 16, 16);
    slopedcube(400, 400, 0, 16);
    struct floorcase {
        const char *label;
        vec o;
        float radius, want;
        vec normal; // the marker when untouched
    } cases[] = {
        {"from z 0", vec(616, 616, 0), 0, -1, vec(9, 9, 9)},
        {"over a full cube", vec(616, 616, 50), 0, 34.1f, vec(0, 0, 1)},
        {"over the slope", vec(408, 408, 50), 0, 38.1f, vec(1 / sqrtf(5), 0, 2 / sqrtf(5))},
        {"floor beyond radius", vec(616, 616, 50), 20, -2, vec(9, 9, 9)},
    };
    for (const floorcase &fc : cases) {
        SCOPED_TRACE(fc.label);
        vec n(9, 9, 9);
        hitsurfacenormal = vec(0, 1, 0);
        float d = castrayfloor(fc.o, n, rayglass, fc.radius);
        if (fc.want == -2) {
            EXPECT_GE(d, fc.radius);
        } else {
            EXPECT_NEAR(d, fc.want, 0.01f);
        }
        EXPECT_NEAR(n.x, fc.normal.x, 1e-4f);
        EXPECT_NEAR(n.y, fc.normal.y, 1e-4f);
        EXPECT_NEAR(n.z, fc.normal.z, 1e-4f);
    }
}

TEST(RayWorld, PointInWorld) {
    scopedworld w(10);
    struct { vec v; bool in; } cases[] = {
        {vec(0, 0, 0), true},           {vec(1023.9f, 1023.9f, 1023.9f), true}, {vec(1024, 5, 5), false},
        {vec(5, 1024, 5), false},       {vec(5, 5, 1024), false},               {vec(-0.001f, 5, 5), false},
        {vec(fnan, 5, 5), false},        {vec(5, finf, 5), false},
    };
    for (auto &c : cases) EXPECT_EQ(pointinworld(c.v), c.in) << c.v.x << " " << c.v.y << " " << c.v.z;
}

namespace {

// Entities linked into the cubes of a small world through a fake entity handler.
struct RayEntities : entityworldtest {
    int add(const vec &o, int type = ET_LIGHT) {
        int i = addentity(type, o);
        relinkentity(true, i);
        return i;
    }
    // The edit cursor's pick along +x from o.
    float pick(const vec &o, int mode, int &ent, int &orient) {
        vec ray(1, 0, 0), hit;
        return castraypick(o, ray, hit, 0, mode, 0, orient, ent);
    }
};

} // namespace

TEST_F(RayEntities, NearestBoxWinsAndModesDecide) {
    int farther = add(vec(330, 200, 200)), nearer = add(vec(300, 200, 200));
    ASSERT_TRUE(handler.ents[nearer]->linked);
    vec o(100, 200, 200);
    int ent = -2, orient = -2;
    // The box reaches entselradius either side: the nearer face is at 298.
    EXPECT_NEAR(pick(o, rayskipstart | rayentboxes, ent, orient), 198, 0.01f);
    EXPECT_EQ(ent, nearer);
    EXPECT_EQ(orient, 0); // its low x side
    EXPECT_NEAR(hitentdist, 198, 0.01f);

    // Without the box bit entities are no obstacle.
    float open = pick(o, rayskipstart, ent, orient);
    EXPECT_NEAR(open, 924.1f, 0.01f);
    EXPECT_EQ(ent, -1);
    EXPECT_NEAR(pick(o, rayskipstart | raymodelpolys, ent, orient), open, 0.01f);

    // The skipped entity is never tested; the other one is then the nearest.
    EXPECT_NEAR(castworldray(o, vec(1, 0, 0), 0, rayentboxes, 0, handler.ents[nearer]), 228, 0.01f);
    EXPECT_EQ(hitentindex, farther);

    // A box that no longer is linked is not tested.
    relinkentity(false, nearer);
    relinkentity(false, farther);
    EXPECT_NEAR(pick(o, rayentboxes, ent, orient), open, 0.01f);
    EXPECT_EQ(ent, -1);
}

TEST_F(RayEntities, BoxesBehindTheOriginOrBehindSolidDoNotCount) {
    // Filed in the root cube, so the walk tests them before it reaches the solid cube.
    octaentsize = 1024;
    int behind = add(vec(50, 200, 200)), around = add(vec(101, 200, 200));
    (void)behind;
    (void)around;
    int ent = -2, orient = 0;
    vec o(100, 200, 200);
    // One box lies behind the ray, the origin is inside the other: nothing in front.
    EXPECT_NEAR(pick(o, rayentboxes, ent, orient), 924.1f, 0.01f);
    EXPECT_EQ(ent, -1);

    fillbox(240, 192, 192, 16, 16, 16, 16);
    int hidden = add(vec(300, 200, 200));
    EXPECT_NEAR(pick(o, rayentboxes, ent, orient), 140.1f, 0.01f);
    EXPECT_EQ(ent, -1);
    EXPECT_EQ(hitentindex, hidden); // it was hit, behind the cube

    // No entity handler: no entity tests at all.
    cliententities = nullptr;
    EXPECT_NEAR(castworldray(o, vec(1, 0, 0), 0, rayentboxes), 140.1f, 0.01f);
    cliententities = &handler;
}

// A light on a cube plane does not shine through a 2-unit wall onto points of the next room that lie a
// hair off the plane, where the shadow ray runs along the plane with a tiny component across it.
TEST_F(RayEntities, NoLightThroughAThinWallAlongACubePlane) {
    fillbox(520, 96, 480, 2, 64, 64, 2);
    addlight(vec(512, 128, 512), 0);
    flushlightcache();
    const float below = std::nextafter(128.0f, 0.0f), above = std::nextafter(128.0f, 256.0f);
    const float zbelow = std::nextafter(512.0f, 0.0f);
    struct {
        const char *label;
        vec p;
        bool lit;
    } cases[] = {
        {"this side of the wall, a hair below", vec(519, below, 512), true},
        {"next room, on the plane", vec(560, 128, 512), false},
        {"next room, a hair below", vec(560, below, 512), false},
        {"next room, a hair above", vec(560, above, 512), false},
        {"next room, a hair below on both planes", vec(560, below, zbelow), false},
        {"far in the next room, a hair below", vec(700, below, 512), false},
        {"next room, a little below", vec(560, 127.999f, 512), false},
    };
    for (const auto &c : cases) EXPECT_EQ(brightestlight(c.p, vec(-1, 0, 0)) != nullptr, c.lit) << c.label;
    flushlightcache();
}
