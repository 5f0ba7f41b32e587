// The view frustum: sphere and cube classes at the edges of the planes and the fog, the mirrored
// frustum, box distances; and the visible-array list of hand-made and of built worlds.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "testworld.h"

#include "core/engine.h"
#include "render/geometry.h"
#include "render/render.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/mapfile.h"

namespace {

// The camera, the fog and the level-of-detail settings the tests change come back afterwards.
struct scopedview {
    dynent body = testbody(0, 0, 0);
    dynent *savedcamera = cameraent;
    int savedfog = fog, savedlod = lodsize, saveddist = loddistance;
    scopedview() { cameraent = &body; }
    ~scopedview() {
        cameraent = savedcamera;
        fog = savedfog;
        lodsize = savedlod;
        loddistance = saveddist;
        visiblearrays = nullptr;
    }
    void place(float x, float y, float z, float yaw, float pitch) {
        body.position = vec(x, y, z);
        body.yaw = yaw;
        body.pitch = pitch;
    }
};

// A camera at the origin looking along -y (yaw 0), 90 degrees wide in a square window, fog at 110.
struct Frustum : testing::Test {
    scopedview view;
    void SetUp() override {
        fog = 110;
        setfrustumview(100, 100, 90);
        setupfrustum(0, 0, vec(0, 0, 0));
    }
};

TEST_F(Frustum, SpheresAtThePlanesAndTheFog) {
    // The plane of the right side (normal towards -x) is the nearest one to this centre; a sphere
    // reaching exactly to it is inside.
    vec side(30, -50, 0);
    float e = frustumplanes[FRUSTUM_RIGHT].n.dot(side) + frustumplanes[FRUSTUM_RIGHT].d;
    ASSERT_GT(e, 10);
    struct row {
        vec c;
        float r;
        int want;
        const char *what;
    } rows[] = {
        {vec(0, -50, 0), 1, VIS_INSIDE, "ahead"},
        {vec(0, 10, 0), 1, VIS_OUTSIDE, "behind the camera"},
        {vec(0, 0.5f, 0), 1, VIS_PARTIAL, "across the camera plane"},
        {vec(500, -50, 0), 1, VIS_OUTSIDE, "far to the side"},
        {side, e, VIS_INSIDE, "touching a side plane from inside"},
        {side, nextafterf(e, 1e9f), VIS_PARTIAL, "just across a side plane"},
        {vec(0, -100, 0), 10, VIS_INSIDE, "touching the fog from inside"},
        {vec(0, -100.5f, 0), 10, VIS_PARTIAL, "reaching into the fog"},
        {vec(0, -120, 0), 10, VIS_PARTIAL, "touching the fog from beyond"},
        {vec(0, -200, 0), 10, VIS_BEYOND, "beyond the fog"},
    };
    for (const row &r : rows) EXPECT_EQ(spherevisibility(r.r, r.c), r.want) << r.what;
}

TEST_F(Frustum, CubesAreTestedByTheirOuterSphere) {
    struct row {
        int o[3], size, want;
    } rows[] = {
        {{-8, -58, -8}, 16, VIS_INSIDE},
        {{-8, 20, -8}, 16, VIS_OUTSIDE},
        {{-8, -8, -8}, 16, VIS_PARTIAL},  // holds the camera
        {{-8, -108, -8}, 16, VIS_PARTIAL}, // centre 10 short of the fog, radius 13.9
        {{-8, -138, -8}, 16, VIS_BEYOND},
    };
    for (const row &r : rows) EXPECT_EQ(cubevisibility(r.o, r.size), r.want) << r.o[1];
}

TEST_F(Frustum, PlanesFollowTheWindowShapeAndTheCamera) {
    // A wide window narrows the vertical half-angle: the top normal tilts away from the view axis.
    setfrustumview(200, 100, 90);
    setupfrustum(0, 0, vec(0, 0, 0));
    EXPECT_NEAR(frustumplanes[FRUSTUM_TOP].n.z, cosf(22.5f * 0.017453292f), 1e-5);
    EXPECT_NEAR(frustumplanes[FRUSTUM_LEFT].n.x, sinf(45 * 0.017453292f), 1e-5);
    // Offsets put the planes through the camera.
    vec p(10, 20, 30);
    setupfrustum(30, 20, p);
    for (const frustumplane &f : frustumplanes) EXPECT_NEAR(f.n.dot(p) + f.d, 0, 1e-4);
    EXPECT_NEAR(frustumplanes[FRUSTUM_FORWARD].n.magnitude(), 1, 1e-5);
    EXPECT_EQ(frustumfar, 110);
    // A window of no size must not divide by zero.
    setfrustumview(0, 0, 90);
    setupfrustum(0, 0, vec(0, 0, 0));
    for (const frustumplane &f : frustumplanes) EXPECT_TRUE(std::isfinite(f.n.x + f.n.y + f.n.z + f.d));
}

TEST_F(Frustum, ReflectedFrustumMirrorsTheCameraAndIsRestored) {
    view.place(10, 20, 30, 30, 20);
    setupfrustum(30, 20, view.body.position);
    frustumplane before[NUMFRUSTUMPLANES];
    for (int i = 0; i < NUMFRUSTUMPLANES; i++) before[i] = frustumplanes[i];
    setreflectedfrustum(5);
    frustumplane mirrored[NUMFRUSTUMPLANES];
    for (int i = 0; i < NUMFRUSTUMPLANES; i++) mirrored[i] = frustumplanes[i];
    setupfrustum(30, -20, vec(10, 20, -20));
    for (int i = 0; i < NUMFRUSTUMPLANES; i++) {
        EXPECT_FLOAT_EQ(mirrored[i].n.z, frustumplanes[i].n.z) << i;
        EXPECT_FLOAT_EQ(mirrored[i].d, frustumplanes[i].d) << i;
    }
    setupfrustum(30, 20, view.body.position);
    setreflectedfrustum(5);
    restorefrustum();
    for (int i = 0; i < NUMFRUSTUMPLANES; i++) {
        EXPECT_EQ(frustumplanes[i].n.x, before[i].n.x);
        EXPECT_EQ(frustumplanes[i].n.z, before[i].n.z);
        EXPECT_EQ(frustumplanes[i].d, before[i].d);
    }
}

TEST(ArrayBox, DistanceUsesTheGeometryBoxWhenThereIsOne) {
    vertexarray va;
    va.origin[0] = 0, va.origin[1] = 0, va.origin[2] = 0;
    va.size = 100;
    va.geommin[0] = 1; // min x above max x: no geometry box
    va.geommax[0] = 0;
    struct row {
        vec p;
        float cube, geom;
    } rows[] = {
        {vec(50, 50, 50), 0, sqrtf(300)}, // inside the cube, beside the geometry
        {vec(-3, 50, 50), 3, sqrtf(23 * 23 + 200)},
        {vec(103, 104, 50), 5, sqrtf(63 * 63 + 64 * 64 + 100)},
        {vec(30, 30, 30), 0, 0}, // inside both
    };
    for (const row &r : rows) EXPECT_FLOAT_EQ(vaboxdistance(&va, r.p), r.cube) << r.p.x;
    for (int k = 0; k < 3; k++) {
        va.geommin[k] = 20;
        va.geommax[k] = 40;
    }
    for (const row &r : rows) EXPECT_NEAR(vaboxdistance(&va, r.p), r.geom, 1e-4) << r.p.x;

    EXPECT_TRUE(vacontainspoint(&va, vec(0, 0, 0)));
    EXPECT_TRUE(vacontainspoint(&va, vec(100, 100, 100)));
    EXPECT_FALSE(vacontainspoint(&va, vec(100.5f, 50, 50)));
    EXPECT_FALSE(vacontainspoint(&va, vec(50, -0.5f, 50)));
}

// Hand-made arrays as the top-level list, with the arrays that were listed back at the end.
struct CullHandMade : testing::Test {
    scopedview view;
    std::vector<vertexarray *> savedroots;
    int savedworldsize = worldheader.worldsize;
    vertexarray arrays[8];
    void SetUp() override {
        for (int i = 0; i < rootarrays.length(); i++) savedroots.push_back(rootarrays[i]);
        rootarrays.setsize(0);
        worldheader.worldsize = 1024; // buckets of 16 units
        fog = 4000;
        lodsize = 0;
        view.place(0, 0, 8, 0, 0); // looking along -y
    }
    void TearDown() override {
        rootarrays.setsize(0);
        for (vertexarray *va : savedroots) rootarrays.add(va);
        for (vertexarray &va : arrays) {
            delete va.children;
            va.children = nullptr;
        }
        worldheader.worldsize = savedworldsize;
    }
    // An array of a cube of 16 whose near face (high y) lies at distance ahead of the camera.
    vertexarray *at(int i, int x, int distance, vertexarray *parent = nullptr) {
        vertexarray &va = arrays[i];
        va.origin[0] = x;
        va.origin[1] = -distance - 16;
        va.origin[2] = 0;
        va.size = 16;
        va.geommin[0] = 1;
        va.geommax[0] = 0;
        va.children = new growarray<vertexarray *>;
        if (parent) {
            va.parent = parent;
            parent->children->add(&va);
        } else
            rootarrays.add(&va);
        return &va;
    }
    std::vector<vertexarray *> listed() {
        std::vector<vertexarray *> out;
        for (vertexarray *va = visiblearrays; va; va = va->nextvisible) out.push_back(va);
        return out;
    }
};

TEST_F(CullHandMade, NearToFarThroughBucketsWithTheLaterOfEqualsFirst) {
    vertexarray *a = at(0, -8, 40), *b = at(1, -8, 17), *c = at(2, -8, 20), *d = at(3, -40, 40);
    vertexarray *e = at(4, -8, 15), *behind = at(5, -8, -60), *far = at(6, -8, 3000);
    cullworld(100, 100, 90);
    std::vector<vertexarray *> got = listed();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(behind->frustumclass, VIS_OUTSIDE);
    EXPECT_EQ(far->frustumclass, VIS_INSIDE);
    fog = 1000;
    cullworld(100, 100, 90);
    got = listed();
    ASSERT_EQ(got.size(), 6u) << "beyond the fog is still listed";
    EXPECT_EQ(far->frustumclass, VIS_BEYOND);
    EXPECT_EQ(got.back(), far);
    EXPECT_EQ(far->distance, 3000);
    // e (15) is in bucket 0; b (17) and c (20) share bucket 1, sorted; a (40) and d (46, off to the
    // side) share bucket 2, though d was walked later.
    EXPECT_EQ(d->distance, 46);
    std::vector<vertexarray *> want = {e, b, c, a, d, far};
    EXPECT_EQ(got, want);
}

TEST_F(CullHandMade, OfEqualDistancesTheLaterWalkedComesFirst) {
    vertexarray *first = at(0, -20, 30), *second = at(1, 4, 30);
    cullworld(100, 100, 90);
    std::vector<vertexarray *> got = listed();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(first->distance, second->distance);
    EXPECT_EQ(got[0], second);
    EXPECT_EQ(got[1], first);
}

TEST_F(CullHandMade, CameraInsideAnArrayPutsItFirstAtDistanceZero) {
    vertexarray *near = at(0, -8, 5);
    vertexarray *around = at(1, -8, 0);
    around->origin[1] = -8; // holds the camera
    cullworld(100, 100, 90);
    std::vector<vertexarray *> got = listed();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], around);
    EXPECT_EQ(around->distance, 0);
    EXPECT_EQ(around->frustumclass, VIS_PARTIAL);
    EXPECT_EQ(got[1], near);
}

TEST_F(CullHandMade, ReturningIntoViewClearsTheOcclusionState) {
    int token = 0;
    vertexarray *back = at(0, -8, 30), *stayed = at(1, -8, 60);
    vertexarray *parent = at(2, -32, 100);
    parent->size = 64;
    vertexarray *child = at(3, -8, 60, parent);
    back->frustumclass = VIS_OUTSIDE;
    parent->frustumclass = VIS_OUTSIDE;
    child->frustumclass = VIS_INSIDE; // stale: not visited while its parent was outside
    for (vertexarray *va : {back, stayed, parent, child}) {
        va->occluded = 2;
        va->query = &token;
    }
    stayed->frustumclass = VIS_INSIDE;
    cullworld(100, 100, 90);
    for (vertexarray *va : {back, parent, child}) {
        EXPECT_EQ(va->occluded, 0);
        EXPECT_EQ(va->query, nullptr);
    }
    EXPECT_EQ(stayed->occluded, 2);
    EXPECT_EQ(stayed->query, &token);
}

TEST_F(CullHandMade, ChildrenOfAnOutsideArrayAreNotVisited) {
    vertexarray *parent = at(0, -8, -100);
    vertexarray *child = at(1, -8, -100, parent);
    child->frustumclass = VIS_PARTIAL;
    child->distance = 1234;
    cullworld(100, 100, 90);
    EXPECT_EQ(visiblearrays, nullptr);
    EXPECT_EQ(parent->frustumclass, VIS_OUTSIDE);
    EXPECT_EQ(child->frustumclass, VIS_PARTIAL);
    EXPECT_EQ(child->distance, 1234);
}

TEST_F(CullHandMade, LevelOfDetailFromTheDistance) {
    vertexarray *near = at(0, -8, 99), *edge = at(1, -8, 100), *farther = at(2, -8, 300);
    lodsize = 32;
    loddistance = 100;
    cullworld(100, 100, 90);
    EXPECT_FALSE(near->uselod);
    EXPECT_EQ(edge->distance, 100);
    EXPECT_TRUE(edge->uselod);
    EXPECT_TRUE(farther->uselod);
    lodsize = 0;
    cullworld(100, 100, 90);
    EXPECT_FALSE(farther->uselod);
}

bool insidebox(const vertexarray *va, const vec &p) {
    if (va->geommin[0] > va->geommax[0]) return vacontainspoint(va, p);
    for (int k = 0; k < 3; k++)
        if (p[k] < va->geommin[k] || p[k] > va->geommax[k]) return false;
    return true;
}

// A built world: pillars over a floor in a world of 1024, many arrays in a tree.
struct CullBuilt : testing::Test {
    scopedview view;
    scopedworld world{10};
    bool wascapvbo = capvbo;
    int waspath = shaderpath, wasvmin = vacubemin, wasvsize = vacubesize;
    void SetUp() override {
        capvbo = false;
        shaderpath = 0;
        lodsize = 0;
        vacubemin = 0; // many small arrays in a tree
        vacubesize = 128;
        fog = 4000;
        fillbox(0, 0, 0, 1024, 1024, 64, 64);
        for (int x = 0; x < 1024; x += 128)
            for (int y = 0; y < 1024; y += 128) fillbox(x, y, 64, 32, 32, 32 + (x + y) % 256, 32);
        rebuildgeometry(0);
    }
    void TearDown() override {
        visiblearrays = nullptr;
        capvbo = wascapvbo;
        shaderpath = waspath;
        vacubemin = wasvmin;
        vacubesize = wasvsize;
    }
};

TEST_F(CullBuilt, ListHoldsExactlyTheArraysNotOutsideNearestFirst) {
    ASSERT_GT(allvertexarrays.length(), 30);
    bool nested = false;
    for (int i = 0; i < allvertexarrays.length(); i++) nested |= allvertexarrays[i]->parent != nullptr;
    ASSERT_TRUE(nested);
    struct camera {
        float x, y, z, yaw, pitch;
    } cams[] = {{500, 500, 100, 0, 0}, {10, 10, 300, 315, -30}, {900, 200, 80, 270, 10}, {512, 512, 300, 0, -90}};
    int holders = 0;
    for (const camera &c : cams) {
        view.place(c.x, c.y, c.z, c.yaw, c.pitch);
        cullworld(640, 480, 100);
        std::vector<vertexarray *> got;
        int last = -1;
        for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
            got.push_back(va);
            EXPECT_GE(va->distance, last) << "not nearest first";
            last = va->distance;
            EXPECT_EQ(va->distance, (int)vaboxdistance(va, view.body.position));
        }
        // What should be there: every array reachable through arrays not outside.
        std::set<vertexarray *> want;
        std::vector<vertexarray *> stack(rootarrays.getbuf(), rootarrays.getbuf() + rootarrays.length());
        while (!stack.empty()) {
            vertexarray *va = stack.back();
            stack.pop_back();
            if (cubevisibility(va->origin, va->size) == VIS_OUTSIDE) continue;
            want.insert(va);
            for (int i = 0; i < va->children->length(); i++) stack.push_back((*va->children)[i]);
        }
        EXPECT_EQ(std::set<vertexarray *>(got.begin(), got.end()), want);
        EXPECT_EQ(got.size(), want.size()) << "listed twice";
        EXPECT_LT(want.size(), (size_t)allvertexarrays.length()) << "something should be out of view";
        // Arrays whose box holds the camera are at distance 0, so the list starts with them.
        for (vertexarray *va : got)
            if (insidebox(va, view.body.position)) {
                holders++;
                EXPECT_EQ(va->distance, 0);
                EXPECT_EQ(got[0]->distance, 0);
            }
    }
    EXPECT_GT(holders, 0) << "no camera was inside an array's box";
}

} // namespace
