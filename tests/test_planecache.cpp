// The clip-plane cache: reuse order of its 1000 entries, detaching, point and ray tests.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "world/octree.h"
#include "world/planecache.h"
#include "world/worldcommands.h"

namespace {

// Enough loose cubes (not in the world) to overflow the cache; their volumes are built at made-up origins.
struct loosecubes {
    std::vector<cube *> groups;
    std::vector<cube *> cubes;
    explicit loosecubes(int n) {
        for (int i = 0; i < n; i += 8) {
            cube *g = alloccubegroup(fulledgeword);
            groups.push_back(g);
            for (int k = 0; k < 8 && i + k < n; k++) cubes.push_back(&g[k]);
        }
    }
    ~loosecubes() {
        for (cube *g : groups) freecubegroup(g);
    }
    planecacheentry *fetch(int i) { return fetchcubeplanes(cubes[i], 64 * (i % 16), 64 * (i / 16 % 16), 64, 64); }
    bool cached(int i) const { return cubes[i]->ext && cubes[i]->ext->clipplanes; }
};

class PlaneCache : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeemptymap(10, true); }
};

TEST_F(PlaneCache, ThousandEntriesAreReusedInRing) {
    loosecubes lc(PLANECACHESIZE + 1);
    std::set<planecacheentry *> used;
    for (int i = 0; i < PLANECACHESIZE; i++) used.insert(lc.fetch(i));
    EXPECT_EQ(used.size(), size_t(PLANECACHESIZE));
    for (int i = 0; i < PLANECACHESIZE; i++) {
        ASSERT_TRUE(lc.cached(i));
        EXPECT_EQ(lc.cubes[i]->ext->clipplanes->owner, &lc.cubes[i]->ext->clipplanes);
    }
    planecacheentry *first = lc.cubes[0]->ext->clipplanes;
    // The 1001st cube takes the entry of the first one, which loses its volume.
    EXPECT_EQ(lc.fetch(PLANECACHESIZE), first);
    EXPECT_FALSE(lc.cached(0));
    EXPECT_TRUE(lc.cached(1));
    // Its next fetch builds it again in the next entry in line, taken from the second cube.
    planecacheentry *second = lc.cubes[1]->ext->clipplanes;
    EXPECT_EQ(lc.fetch(0), second);
    EXPECT_FALSE(lc.cached(1));
}

TEST_F(PlaneCache, HitMakesEntryMostRecentlyUsed) {
    // After 1000 misses the head is the first cube's entry again.
    struct hitcase {
        int hit;     // cube fetched again before the miss, -1 for none
        int evicted; // cube that loses its volume to the miss
    } cases[] = {{-1, 0}, {0, 1}, {5, 0}, {999, 0}};
    for (const hitcase &hc : cases) {
        SCOPED_TRACE(hc.hit);
        loosecubes lc(PLANECACHESIZE + 1);
        for (int i = 0; i < PLANECACHESIZE; i++) lc.fetch(i);
        if (hc.hit >= 0) {
            planecacheentry *e = lc.cubes[hc.hit]->ext->clipplanes;
            EXPECT_EQ(lc.fetch(hc.hit), e); // a hit keeps its entry
        }
        lc.fetch(PLANECACHESIZE);
        for (int i = 0; i < PLANECACHESIZE; i++) EXPECT_EQ(lc.cached(i), i != hc.evicted) << i;
        if (hc.hit >= 0) {
            EXPECT_TRUE(lc.cached(hc.hit));
        }
        // The ring stays one cycle of all entries.
        int n = 0;
        planecacheentry *e = planecachehead;
        do {
            EXPECT_EQ(e->next->prev, e);
            e = e->next;
            n++;
        } while (e != planecachehead && n <= PLANECACHESIZE);
        EXPECT_EQ(n, PLANECACHESIZE);
    }
}

TEST_F(PlaneCache, DropAndFreeDetachEntries) {
    cube *g = alloccubegroup(fulledgeword);
    dropcubeplanes(&g[0]); // no cubeinfo
    ensurecubeinfo(g[0]);
    dropcubeplanes(&g[0]); // no entry
    EXPECT_EQ(g[0].ext->clipplanes, nullptr);
    planecacheentry *e = fetchcubeplanes(&g[0], 0, 0, 0, 64);
    dropcubeplanes(&g[0]);
    EXPECT_EQ(g[0].ext->clipplanes, nullptr);
    EXPECT_EQ(e->owner, nullptr);
    // Freed cubes leave no owner behind: reusing every entry afterwards must not touch them (ASan).
    fetchcubeplanes(&g[1], 0, 0, 0, 64);
    fetchcubeplanes(&g[2], 64, 0, 0, 64);
    freecubegroup(g);
    loosecubes lc(PLANECACHESIZE);
    for (int i = 0; i < PLANECACHESIZE; i++) lc.fetch(i);
    for (int i = 0; i < PLANECACHESIZE; i++) EXPECT_TRUE(lc.cached(i));
}

planecacheentry boxentry() {
    planecacheentry p{};
    p.centre = vec(8, 8, 8);
    p.halfsize = vec(8, 8, 8);
    // One slanted plane: solid where x + z <= 16.
    float s = 1 / sqrtf(2);
    p.numplanes = 1;
    p.planes[0].n = vec(s, 0, s);
    p.planes[0].offset = -16 * s;
    return p;
}

TEST_F(PlaneCache, PointInsideVolume) {
    planecacheentry p = boxentry();
    float s = 1 / sqrtf(2);
    struct pointcase {
        vec v;
        bool inside;
    } cases[] = {
        {vec(0, 0, 0), true},                                  // box corner
        {vec(16, 16, 0), true},                                // on the box boundary
        {vec(-0.01f, 8, 8), false},                            // just outside the box
        {vec(4, 8, 4), true},                                  // deep inside
        {vec(8 + 0.001f * s, 8, 8 + 0.001f * s), true},        // 0.001 past the plane
        {vec(8 + 0.0011f * s, 8, 8 + 0.0011f * s), false},     // 0.0011 past it
    };
    for (const pointcase &pc : cases) EXPECT_EQ(pointinplanes(p, pc.v), pc.inside) << pc.v.x << " " << pc.v.z;
    p.numplanes = 0;
    EXPECT_TRUE(pointinplanes(p, vec(16, 16, 16))); // box alone
    p.numplanes = 1000;                             // a bad count is clamped, never read past the planes
    EXPECT_FALSE(pointinplanes(p, vec(16, 16, 16)));
}

TEST_F(PlaneCache, RayAgainstVolume) {
    cube *g = alloccubegroup(fulledgeword);
    planecacheentry *e = fetchcubeplanes(&g[0], 0, 0, 0, 16);
    *e = [&] {
        planecacheentry p = boxentry();
        p.next = e->next;
        p.prev = e->prev;
        p.owner = e->owner;
        return p;
    }();
    float s = 1 / sqrtf(2);
    vec marker(9, 9, 9);
    struct raycase {
        vec o, ray;
        bool hit;
        float dist;  // expected when hit
        bool normal; // hitsurfacenormal becomes the plane's
    } cases[] = {
        {vec(4, 8, 4), vec(1, 0, 0), true, 0, false},                    // starts inside
        {vec(20, 8, 20), vec(-s, 0, -s), true, 20 * sqrtf(2) - 8 * sqrtf(2) + 0.1f, true}, // through the plane
        {vec(20, 8, 20), vec(s, 0, s), false, 0, false},                 // pointing away
        {vec(40, 8, -4), vec(-1, 0, 0), false, 0, false},                // crosses the plane outside the box
        {vec(8, 30, 8), vec(0, -1, 0), false, 0, false},                 // through the box, no plane faces it
    };
    for (const raycase &rc : cases) {
        hitsurfacenormal = marker;
        float dist = 0;
        EXPECT_EQ(raycubeplanes(&g[0], rc.o, rc.ray, dist), rc.hit) << rc.o.x << " " << rc.o.z;
        if (rc.hit) {
            EXPECT_NEAR(dist, rc.dist, 1e-3);
        }
        vec want = rc.normal ? vec(s, 0, s) : marker;
        EXPECT_NEAR(hitsurfacenormal.x, want.x, 1e-6);
        EXPECT_NEAR(hitsurfacenormal.z, want.z, 1e-6);
    }
    float dist = 0;
    EXPECT_FALSE(raycubeplanes(&g[1], vec(4, 4, 4), vec(1, 0, 0), dist)); // never fetched
    freecubegroup(g);
}

} // namespace
