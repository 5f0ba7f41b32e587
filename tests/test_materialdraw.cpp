// Material drawing: the back-to-front order, what each pass gathers, the face and water-fall
// vertices, and what the drawing leaves on screen and in the GL state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <set>
#include <vector>

#include "glwindow.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "matrect.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/mapfile.h"
#include "world/material.h"
#include "world/worldcommands.h"

namespace {


// Every engine-wide value these tests change comes back afterwards.
struct scopedmatstate {
    dynent *camera = cameraent;
    vertexarray *visible = visiblearrays, *reflected = reflectedarrays;
    bool edit = ineditmode;
    int show = showmat, env = glassenv, vw = vertwater, millis = gamemillis, path = shaderpath;
    unsigned char water[3];
    matsortview sort = matsort;
    scopedmatstate() { memcpy(water, worldheader.watercolour, 3); }
    ~scopedmatstate() {
        cameraent = camera;
        visiblearrays = visible;
        reflectedarrays = reflected;
        ineditmode = edit;
        showmat = show;
        glassenv = env;
        vertwater = vw;
        gamemillis = millis;
        shaderpath = path;
        memcpy(worldheader.watercolour, water, 3);
        matsort = sort;
    }
};

// --- the order ---

struct ordercase {
    const char *what;
    int camera[3], axes[3];
    matsurface a, b;
    int expected;
};

TEST(MaterialOrder, CompareTable) {
    scopedmatstate saved;
    const ordercase cases[] = {
        // tops (x extent cspan, y extent rspan) apart along x, camera at the low end
        {"nearer along x", {0, 0, 50}, {0, 1, 2}, matrect(1, 5, 10, 0, 16, 8, 8), matrect(1, 5, 30, 0, 16, 8, 8), 1},
        {"farther along x", {0, 0, 50}, {0, 1, 2}, matrect(1, 5, 30, 0, 16, 8, 8), matrect(1, 5, 10, 0, 16, 8, 8), -1},
        // overlapping along x, so y decides
        {"overlap, then y", {8, 40, 50}, {0, 1, 2}, matrect(3, 5, 0, 0, 16, 8, 16), matrect(3, 5, 0, 20, 16, 8, 16), -1},
        {"camera inside a", {10, 0, 50}, {0, 1, 2}, matrect(3, 5, 0, 0, 16, 8, 32), matrect(3, 5, 40, 0, 16, 8, 8), 1},
        {"camera inside b", {44, 0, 50}, {0, 1, 2}, matrect(3, 5, 0, 0, 16, 8, 32), matrect(3, 5, 40, 0, 16, 8, 8), -1},
        // camera between them on x: neither is wholly nearer there, z decides
        {"undecided x, then z", {15, 0, 50}, {0, 2, 1}, matrect(5, 5, 0, 0, 16, 8, 10), matrect(5, 5, 20, 0, 40, 8, 10), -1},
        // a side face has no extent on its own axis
        {"side face plane", {0, 0, 50}, {0, 1, 2}, matrect(1, 0, 16, 0, 0, 8, 8), matrect(1, 5, 20, 0, 16, 8, 8), 1},
        // the axis order decides which disagreement counts
        {"x first", {0, 0, 50}, {0, 1, 2}, matrect(3, 5, 0, 40, 16, 8, 8), matrect(3, 5, 20, 0, 16, 8, 8), 1},
        {"y first", {0, 0, 50}, {1, 0, 2}, matrect(3, 5, 0, 40, 16, 8, 8), matrect(3, 5, 20, 0, 16, 8, 8), -1},
        // overlapping on every axis: higher surface code first
        // (a top crossing a side face; a face's own axis overlaps only strictly inside the other's extent)
        {"code below", {0, 0, 50}, {0, 1, 2}, matrect(1, 5, 0, 0, 16, 8, 8), matrect(3, 0, 4, 0, 8, 16, 8), 1},
        {"code above", {0, 0, 50}, {0, 1, 2}, matrect(5, 5, 0, 0, 16, 8, 8), matrect(3, 0, 4, 0, 8, 16, 8), -1},
        {"code equal", {0, 0, 50}, {0, 1, 2}, matrect(3, 5, 0, 0, 16, 8, 8), matrect(3, 0, 4, 0, 8, 16, 8), 0},
        // faces in one plane do not overlap on its axis, and the first counts as nearer
        {"coplanar", {0, 0, 50}, {2, 0, 1}, matrect(3, 5, 0, 0, 16, 8, 8), matrect(1, 5, 0, 0, 16, 8, 8), 1},
        {"coplanar swapped", {0, 0, 50}, {2, 0, 1}, matrect(1, 5, 0, 0, 16, 8, 8), matrect(3, 5, 0, 0, 16, 8, 8), 1},
    };
    for (const ordercase &c : cases) {
        memcpy(matsort.camera, c.camera, sizeof(c.camera));
        memcpy(matsort.axes, c.axes, sizeof(c.axes));
        EXPECT_EQ(comparematdraw(&c.a, &c.b), c.expected) << c.what;
    }
}

TEST(MaterialOrder, SortDrawsFarthestFirstAndSurvivesAnyComparator) {
    scopedmatstate saved;
    matsort = {{0, 0, 100}, {2, 0, 1}};
    matsurface m[3] = {matrect(3, 5, 0, 0, 40, 8, 8), matrect(3, 5, 0, 0, 10, 8, 8), matrect(3, 5, 0, 0, 70, 8, 8)};
    matsurface *list[3] = {&m[0], &m[1], &m[2]};
    sortmatsurfs(list, 3);
    EXPECT_EQ(list[0], &m[1]);
    EXPECT_EQ(list[1], &m[0]);
    EXPECT_EQ(list[2], &m[2]);

    // Crossing rectangles give no consistent order; the sort must still only permute.
    std::mt19937 rng(7);
    std::vector<matsurface> many;
    for (int i = 0; i < 300; i++)
        many.push_back(matrect(1 + rng() % 5, rng() % 6, rng() % 64, rng() % 64, rng() % 64, 1 + rng() % 48, 1 + rng() % 48));
    matsort = {{32, 32, 32}, {0, 1, 2}};
    std::vector<matsurface *> ptrs;
    for (auto &s : many) ptrs.push_back(&s);
    sortmatsurfs(ptrs.data(), (int)ptrs.size());
    std::set<matsurface *> seen(ptrs.begin(), ptrs.end());
    EXPECT_EQ(seen.size(), many.size());
}

// --- what a pass gathers ---

// Four arrays stacked in z (0, 32, 64, 96, each 32 high), each with one glass top at its middle; the
// visible list holds them all, the reflected list the lowest and the upper two.
struct MaterialGather : testing::Test {
    scopedmatstate saved;
    vertexarray arrays[4];
    matsurface surfaces[4];
    dynent camera = testbody(16, 16, 80);
    growarray<matsurface *> list;

    void SetUp() override {
        for (int i = 0; i < 4; i++) {
            arrays[i].origin[2] = 32 * i;
            arrays[i].size = 32;
            surfaces[i] = matrect(MAT_GLASS, 5, 0, 0, 32 * i + 16, 8, 8);
            arrays[i].full.matsurfs = &surfaces[i];
            arrays[i].full.matsurfcount = 1;
            arrays[i].nextvisible = i < 3 ? &arrays[i + 1] : nullptr;
        }
        arrays[0].nextreflected = &arrays[2];
        arrays[2].nextreflected = &arrays[3];
        visiblearrays = &arrays[0];
        reflectedarrays = &arrays[0];
        cameraent = &camera;
        ineditmode = false;
    }
    std::set<const vertexarray *> gatheredarrays(float z, bool refract) {
        list.setsize(0);
        gathermatsurfs(list, z, refract);
        std::set<const vertexarray *> from;
        for (int i = 0; i < list.length(); i++) from.insert(&arrays[(list[i] - surfaces)]);
        return from;
    }
};

TEST_F(MaterialGather, PassesChooseTheirArraysAndCamera) {
    // Main view: every array, the camera as it is.
    EXPECT_EQ(gatheredarrays(0, false).size(), 4u);
    EXPECT_EQ(matsort.camera[2], 80);

    // Reflection in water at 50 seen from 80: the camera mirrored to 20, the reflected list, and no
    // array lying wholly below the plane.
    auto reflected = gatheredarrays(50, false);
    EXPECT_EQ(matsort.camera[2], 20);
    EXPECT_EQ(reflected, (std::set<const vertexarray *>{&arrays[2], &arrays[3]}));
    arrays[1].size = 18; // 32 + 18 = 50: ends on the plane
    arrays[0].nextreflected = &arrays[1];
    arrays[1].nextreflected = &arrays[2];
    EXPECT_EQ(gatheredarrays(50, false).count(&arrays[1]), 0u);
    arrays[1].size = 19;
    EXPECT_EQ(gatheredarrays(50, false).count(&arrays[1]), 1u);

    // Refraction: the visible list, the camera unmirrored, no array starting at or above the plane.
    auto refracted = gatheredarrays(64, true);
    EXPECT_EQ(matsort.camera[2], 80);
    EXPECT_EQ(refracted, (std::set<const vertexarray *>{&arrays[0], &arrays[1]}));

    // A camera below the water does not mirror and keeps the visible list.
    camera.position.z = 40;
    EXPECT_EQ(gatheredarrays(50, false).size(), 3u);
    EXPECT_EQ(matsort.camera[2], 40);
}

TEST_F(MaterialGather, OccludedAndEmptyArraysAreSkipped) {
    arrays[0].occluded = 1; // hidden at its last query only: still drawn
    arrays[1].occluded = 2;
    arrays[2].occluded = 3;
    arrays[3].full.matsurfcount = 0;
    EXPECT_EQ(gatheredarrays(0, false), (std::set<const vertexarray *>{&arrays[0]}));
}

TEST_F(MaterialGather, AxisOrderFollowsTheView) {
    struct {
        float yaw, pitch;
        int first;
    } views[] = {{0, 0, 1}, {90, 0, 0}, {30, -80, 2}, {200, 10, 1}};
    for (const auto &v : views) {
        camera.yaw = v.yaw;
        camera.pitch = v.pitch;
        gatheredarrays(0, false);
        EXPECT_EQ(matsort.axes[0], v.first) << v.yaw << " " << v.pitch;
        std::set<int> all(matsort.axes, matsort.axes + 3);
        EXPECT_EQ(all.size(), 3u);
    }
}

TEST_F(MaterialGather, EditorMaterialsOnlyShowInEditModeWithShowmat) {
    matsurface kinds[] = {
        matrect(MAT_WATER, 5, 0, 0, 16, 8, 8),          matrect(MAT_WATER, 0, 0, 0, 8, 8, 8),
        matrect(MAT_WATER + MATTINT, 4, 0, 0, 8, 8, 8), matrect(MAT_LAVA, 5, 0, 0, 16, 8, 8),
        matrect(MAT_GLASS, 1, 8, 0, 0, 8, 8),           matrect(MAT_CLIP + MATTINT, 1, 8, 0, 0, 8, 8),
        matrect(MAT_NOCLIP + MATTINT, 1, 8, 0, 0, 8, 8), matrect(MAT_AICLIP + MATTINT, 1, 8, 0, 0, 8, 8),
    };
    arrays[0].full.matsurfs = kinds;
    arrays[0].full.matsurfcount = 8;
    arrays[0].nextvisible = nullptr;
    auto codes = [&]() {
        list.setsize(0);
        gathermatsurfs(list, 0, false);
        std::multiset<int> c;
        for (int i = 0; i < list.length(); i++) c.insert(list[i]->material);
        return c;
    };
    // Water tops are the water pass's; bottoms and clip volumes are tints only.
    const std::multiset<int> drawn = {MAT_WATER, MAT_LAVA, MAT_GLASS};
    EXPECT_EQ(codes(), drawn);
    ineditmode = true;
    showmat = 0;
    EXPECT_EQ(codes(), drawn);
    showmat = 1;
    EXPECT_EQ(codes().size(), 8u);
}

TEST(MaterialGatherWorld, PoolInOpenAirGivesItsSidesOutsideEditMode) {
    scopedmatstate saved;
    scopedworld world(10);
    bool wasvbo = capvbo;
    capvbo = false;
    shaderpath = 0;
    fillmaterial(512, 512, 512, 32, 16, 16, 16, MAT_WATER);
    rebuildgeometry(0);
    vertexarray *prev = nullptr;
    visiblearrays = nullptr;
    for (int i = allvertexarrays.length() - 1; i >= 0; i--) {
        allvertexarrays[i]->nextvisible = prev;
        prev = allvertexarrays[i];
    }
    visiblearrays = prev;
    dynent camera = testbody(500, 520, 600);
    cameraent = &camera;
    ineditmode = false;
    growarray<matsurface *> list;
    gathermatsurfs(list, 0, false);
    int sides = 0;
    for (int i = 0; i < list.length(); i++) {
        EXPECT_EQ(list[i]->material, MAT_WATER);
        EXPECT_LT(list[i]->orientation, 4);
        sides += list[i]->orientation < 4 ? 1 : 0;
    }
    EXPECT_GE(sides, 4);
    ineditmode = true;
    showmat = 1;
    growarray<matsurface *> all;
    gathermatsurfs(all, 0, false);
    EXPECT_GT(all.length(), list.length()) << "the top and bottom join in edit mode";
    capvbo = wasvbo;
}

// --- vertices ---

struct facecase {
    int o, x, y, z, rspan, cspan;
    float offset;
    float expected[4][3];
};

TEST(MaterialFaces, QuadCornersFollowTheFaceAxes) {
    const facecase cases[] = {
        // a top: x along cspan, y along rspan, pushed down into its cube
        {5, 0, 0, 16, 8, 16, 0.1f, {{0, 0, 15.9f}, {16, 0, 15.9f}, {16, 8, 15.9f}, {0, 8, 15.9f}}},
        // a -x side: z along rspan, y along cspan, pushed towards +x into its cube
        {0, 16, 0, 0, 8, 4, 0.1f, {{16.1f, 4, 8}, {16.1f, 4, 0}, {16.1f, 0, 0}, {16.1f, 0, 8}}},
        // the tint offset moves it out of the cube
        {0, 16, 0, 0, 8, 4, -0.1f, {{15.9f, 4, 8}, {15.9f, 4, 0}, {15.9f, 0, 0}, {15.9f, 0, 8}}},
        // a bottom: its plane at the cube's origin, pushed up
        {4, 8, 8, 0, 8, 8, 0.1f, {{8, 8, 0.1f}, {8, 16, 0.1f}, {16, 16, 0.1f}, {16, 8, 0.1f}}},
    };
    for (const facecase &c : cases) {
        vec v[4];
        matfacevertices(c.o, c.x, c.y, c.z, c.rspan, c.cspan, c.offset, v);
        for (int k = 0; k < 4; k++)
            for (int e = 0; e < 3; e++) EXPECT_NEAR(v[k][e], c.expected[k][e], 1e-4) << "o " << c.o << " corner " << k;
    }
}

struct fallcase {
    const char *what;
    matsurface m;
    int edgeflags, material, millis, vertwater;
    float scale;
    float pos[4][3];
    float tex[4][2];
};

TEST(MaterialFaces, WaterFallVerticesAndTextureCoordinates) {
    scopedmatstate saved;
    shaderpath = 0;
    const float s = 0.125f; // 8 / 64
    const fallcase cases[] = {
        {"-x side", matrect(1, 0, 16, 0, 0, 8, 16), 0, MAT_WATER, 0, 0, 1,
         {{16.1f, 0, 8}, {16.1f, 16, 8}, {16.1f, 16, 0}, {16.1f, 0, 0}},
         {{0, 8 * s}, {16 * s, 8 * s}, {16 * s, 0}, {0, 0}}},
        // +y side: x along rspan is horizontal, z along cspan vertical; scale 2 halves the rates
        {"+y side", matrect(1, 3, 0, 16, 0, 8, 4), 0, MAT_WATER, 0, 0, 2,
         {{0, 15.9f, 4}, {8, 15.9f, 4}, {8, 15.9f, 0}, {0, 15.9f, 0}},
         {{0, 4 * s / 2}, {8 * s / 2, 4 * s / 2}, {8 * s / 2, 0}, {0, 0}}},
        // water one second on scrolls 16 units; lava takes three seconds for that
        {"water scroll", matrect(1, 0, 16, 0, 0, 8, 16), 0, MAT_WATER, 1000, 0, 1,
         {{16.1f, 0, 8}, {16.1f, 16, 8}, {16.1f, 16, 0}, {16.1f, 0, 0}},
         {{0, 24 * s}, {16 * s, 24 * s}, {16 * s, 16 * s}, {0, 16 * s}}},
        {"lava scroll", matrect(5, 0, 16, 0, 0, 8, 16), 0, MAT_LAVA, 3000, 0, 1,
         {{16.1f, 0, 8}, {16.1f, 16, 8}, {16.1f, 16, 0}, {16.1f, 0, 0}},
         {{0, 24 * s}, {16 * s, 24 * s}, {16 * s, 16 * s}, {0, 16 * s}}},
        // a visible top edge drops to the flat surface, liquid below reaches down past the edge
        {"both edges", matrect(1, 0, 16, 0, 0, 8, 16), 3, MAT_WATER, 0, 0, 1,
         {{16.1f, 0, 6.9f}, {16.1f, 16, 6.9f}, {16.1f, 16, -1.9f}, {16.1f, 0, -1.9f}},
         {{0, 6.9f * s}, {16 * s, 6.9f * s}, {16 * s, -1.9f * s}, {0, -1.9f * s}}},
        // with vertwater the top edge follows the wave: lava's phase is pi / 2 at 3142 ms
        {"wave crest", matrect(5, 0, 16, 0, 0, 8, 16), 2, MAT_LAVA, 3142, 1, 1,
         {{16.1f, 0, 7.7f}, {16.1f, 16, 7.7f}, {16.1f, 16, 0}, {16.1f, 0, 0}},
         {{0, (7.7f + 3142 * 16 / 3000.0f) * s}, {16 * s, (7.7f + 3142 * 16 / 3000.0f) * s},
          {16 * s, 3142 * 16 / 3000.0f * s}, {0, 3142 * 16 / 3000.0f * s}}},
    };
    for (const fallcase &c : cases) {
        matsurface m = c.m;
        m.edgeflags = (uint8_t)c.edgeflags;
        vertwater = c.vertwater;
        waterfallvertex v[4];
        ASSERT_TRUE(waterfallvertices(m, 64, 64, c.scale, 0.1f, c.material, c.millis, v)) << c.what;
        for (int i = 0; i < 4; i++) {
            for (int e = 0; e < 3; e++) EXPECT_NEAR(v[i].pos[e], c.pos[i][e], 1e-3) << c.what << " vertex " << i;
            EXPECT_NEAR(v[i].s, c.tex[i][0], 1e-3) << c.what << " vertex " << i;
            EXPECT_NEAR(v[i].t, c.tex[i][1], 1e-3) << c.what << " vertex " << i;
        }
    }
    // Tops and bottoms are no falls; a texture of no size or a zero scale divide by nothing.
    waterfallvertex v[4];
    EXPECT_FALSE(waterfallvertices(matrect(5, 5, 0, 0, 16, 8, 8), 64, 64, 1, 0.1f, MAT_LAVA, 0, v));
    EXPECT_FALSE(waterfallvertices(matrect(8, 4, 0, 0, 16, 8, 8), 64, 64, 1, 0.1f, MAT_WATER, 0, v));
    ASSERT_TRUE(waterfallvertices(matrect(1, 0, 16, 0, 0, 8, 16), 0, 0, 0, 0.1f, MAT_WATER, 0, v));
    EXPECT_NEAR(v[1].s, 8 * 16, 1e-3);
}

TEST(MaterialDraw, LavaPulseAndWaterColour) {
    const struct {
        int millis;
        float grey;
    } pulses[] = {{0, 0.5f}, {2000, 0.5f}, {40000, 0.5f}, {1000, 1}, {3000, 1}, {500, 0.75f}, {1500, 0.75f}};
    for (const auto &p : pulses) EXPECT_NEAR(lavapulse(p.millis), p.grey, 1e-5) << p.millis;

    scopedmatstate saved;
    unsigned char c[4];
    memset(worldheader.watercolour, 0, 3);
    matwatercolour(c);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{128, 128, 128, 192}));
    worldheader.watercolour[2] = 7;
    matwatercolour(c);
    EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{0, 0, 7, 192}));
}

// --- on screen ---

// A 64 x 64 window looking straight down on z with x and y as pixels (y up), the fixed-function path,
// and liquid slots with textures of one colour.
struct MaterialScreen : testing::Test {
    scopedmatstate saved;
    glwindow window;
    bool opened = false;
    GLuint textures[2] = {0, 0};
    gltexture water, lava;
    vertexarray va;
    std::vector<matsurface> surfaces;
    dynent camera = testbody(32, 32, 200);

    void SetUp() override {
        opened = window.open(64, 64);
        if (!opened) GTEST_SKIP() << "no display";
        shaderpath = 0;
        if (glUseProgramObject_) glUseProgramObject_(0);
        if (glGenPrograms_) {
            glDisable(GL_VERTEX_PROGRAM_ARB);
            glDisable(GL_FRAGMENT_PROGRAM_ARB);
        }
        glGenTextures(2, textures);
        maketexture(water, textures[0], 255);
        maketexture(lava, textures[1], 100);
        materialreset();
        for (int mat : {MAT_WATER, MAT_LAVA}) {
            texslot &s = materialslots[mat];
            for (int i = 0; i < 2; i++) s.layers.add().tex = mat == MAT_WATER ? &water : &lava;
            s.loaded = true;
        }
        camera.pitch = -90;
        cameraent = &camera;
        ineditmode = false;
        memset(worldheader.watercolour, 0, 3);

        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 64, 0, 64, -1000, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_FOG);
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_CULL_FACE);
        glDepthMask(GL_TRUE);
        resettexunit(0);
    }
    void TearDown() override {
        if (!opened) return;
        materialreset();
        resettexunit(0);
        glDeleteTextures(2, textures);
        glEnable(GL_DEPTH_TEST);
        window.close();
    }
    void maketexture(gltexture &t, GLuint id, unsigned char grey) {
        unsigned char pixels[4 * 3];
        memset(pixels, grey, sizeof(pixels));
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        t.id = id;
        t.w = t.h = 2;
    }
    void show(std::vector<matsurface> s) {
        surfaces = std::move(s);
        va.full.matsurfs = surfaces.data();
        va.full.matsurfcount = (int)surfaces.size();
        visiblearrays = &va;
    }
    rgbpixel drawn(float r, float g, float b, int x = 32, int y = 32) {
        window.clear(r, g, b);
        drawmaterials(0, false);
        return pixelat(window.read(), 64, x, 63 - y);
    }
    // Whatever was drawn, the frame goes on with culling and 2D texturing on, blending off and depth writes on.
    void expectrestored() {
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLboolean depth = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
        EXPECT_TRUE(depth);
        GLint mode[2] = {0, 0};
        glGetIntegerv(GL_POLYGON_MODE, mode);
        EXPECT_EQ(mode[0], GL_FILL);
    }
};

testing::AssertionResult nearpixel(rgbpixel p, int r, int g, int b) {
    if (abs(p.r - r) <= 2 && abs(p.g - g) <= 2 && abs(p.b - b) <= 2) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (" << p.r << ", " << p.g << ", " << p.b << "), wanted (" << r << ", "
                                       << g << ", " << b << ")";
}

TEST_F(MaterialScreen, NothingToDrawLeavesFrameAndCulling) {
    statextraverts = 0;
    visiblearrays = nullptr;
    EXPECT_TRUE(nearpixel(drawn(0.2f, 0.4f, 0.6f), 51, 102, 153));
    // Only editor materials, outside edit mode, are nothing as well.
    show({matrect(MAT_CLIP + MATTINT, 5, 0, 0, 16, 64, 64), matrect(MAT_WATER, 5, 0, 0, 16, 64, 64)});
    EXPECT_TRUE(nearpixel(drawn(0.2f, 0.4f, 0.6f), 51, 102, 153));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(statextraverts, 0);
}

TEST_F(MaterialScreen, WaterFallIsGreyUntilTheMapSetsItsColour) {
    // a -y side at y 0 seen from -y: x across, z up
    glRotatef(-90, 1, 0, 0);
    show({matrect(MAT_WATER, 2, 0, 0, 0, 64, 64)});
    EXPECT_TRUE(nearpixel(drawn(0, 0, 0), 128, 128, 128));
    expectrestored();
    const unsigned char mapcolour[3] = {200, 100, 50};
    memcpy(worldheader.watercolour, mapcolour, 3);
    EXPECT_TRUE(nearpixel(drawn(0, 0, 0), 200, 100, 50));
    // blended (one, one minus source colour) over what is behind
    EXPECT_TRUE(nearpixel(drawn(1, 1, 1), 255, 255, 255));
}

TEST_F(MaterialScreen, LavaPulsesOnTheFixedPath) {
    show({matrect(MAT_LAVA, 5, 0, 0, 16, 64, 64)});
    // Without the combine extension there is no doubling.
    int k = capcombine && maxtmus > 0 ? 2 : 1;
    for (int v : {0, 1}) {
        vertwater = v;
        gamemillis = 4000;
        EXPECT_TRUE(nearpixel(drawn(0, 0, 1), 50 * k, 50 * k, 50 * k)) << "texture 100 x 0.5 x " << k << ", opaque";
        gamemillis = 5000;
        EXPECT_TRUE(nearpixel(drawn(0, 0, 1), 100 * k, 100 * k, 100 * k));
        expectrestored();
    }
}

TEST_F(MaterialScreen, GlassWithoutEnvironmentMapIsATint) {
    matsurface g = matrect(MAT_GLASS, 5, 0, 0, 16, 64, 64);
    g.envmap = 1;
    show({g});
    glassenv = 0;
    // keeps 70 % red, 85 % green, all blue
    EXPECT_TRUE(nearpixel(drawn(1, 1, 1), 179, 217, 255));
    expectrestored();
    surfaces[0].envmap = 0;
    glassenv = 1;
    EXPECT_TRUE(nearpixel(drawn(1, 1, 1), 179, 217, 255));
}

TEST_F(MaterialScreen, EditModeTintsEverythingWithOutlines) {
    show({matrect(MAT_CLIP + MATTINT, 5, 8, 8, 16, 16, 16), matrect(MAT_WATER, 5, 32, 32, 16, 16, 16)});
    EXPECT_TRUE(nearpixel(drawn(1, 1, 1, 16, 16), 255, 255, 255));
    ineditmode = true;
    showmat = 1;
    window.clear(1, 1, 1);
    drawmaterials(0, false);
    std::vector<unsigned char> img = window.read();
    auto at = [&](int x, int y) { return pixelat(img, 64, x, 63 - y); };
    EXPECT_TRUE(nearpixel(at(16, 16), 255, 0, 0)) << "clip looks red";
    EXPECT_TRUE(nearpixel(at(40, 40), 0, 127, 255)) << "water looks blue";
    EXPECT_TRUE(nearpixel(at(4, 4), 255, 255, 255));
    // the outline runs along the clip square's edge, in its darker outline colour
    bool outlined = false;
    for (int x = 10; x < 22; x++)
        for (int y : {7, 8}) {
            rgbpixel p = at(x, y);
            outlined |= p.r == 85 && p.g == 0 && p.b == 0;
        }
    EXPECT_TRUE(outlined);
    expectrestored();
}

// The same scenes on the high-level path with the shipped shaders.
struct MaterialScreenGlsl : MaterialScreen {
    bool loaded = false;
    void SetUp() override {
        MaterialScreen::SetUp();
        if (!opened) return;
        if (!glCreateProgramObject_) GTEST_SKIP() << "no high-level shaders";
        shaderpath = 2;
        int detail = shaderdetail;
        shaderdetail = 3;
        testing::internal::CaptureStdout();
        loadstdshaders();
        testing::internal::GetCapturedStdout();
        shaderdetail = detail;
        loaded = true;
        shaderentry *lava = findshader("lava");
        // Records made earlier in this process on another path have no programs to draw with.
        if (!lava || !lava->programobject || !stdshaderfogged || !stdshaderfogged->programobject)
            GTEST_SKIP() << "shaders of another path";
        fogheightparams(0, 0, true);
        glFogf(GL_FOG_START, 0);
        glFogf(GL_FOG_END, 100000);
    }
    void TearDown() override {
        if (loaded) {
            glUseProgramObject_(0);
            boundshader = nullptr;
        }
        MaterialScreen::TearDown();
    }
};

TEST_F(MaterialScreenGlsl, LavaAndWaterFallDrawWithTheirShaders) {
    show({matrect(MAT_LAVA, 5, 0, 0, 16, 64, 64)});
    vertwater = 0;
    gamemillis = 4000;
    EXPECT_TRUE(nearpixel(drawn(0, 0, 1), 100, 100, 100));
    gamemillis = 5000;
    EXPECT_TRUE(nearpixel(drawn(0, 0, 1), 200, 200, 200));
    expectrestored();
    glRotatef(-90, 1, 0, 0);
    show({matrect(MAT_WATER, 2, 0, 0, 0, 64, 64)});
    EXPECT_TRUE(nearpixel(drawn(0, 0, 0), 128, 128, 128));
    expectrestored();
}

// The quads and lines of one drawmaterials call, in the order GL received them.
struct feedbackprim {
    bool line;
    float colour[3];
    std::vector<std::array<float, 2>> points;
};

std::vector<feedbackprim> feedback() {
    std::vector<GLfloat> buf(1 << 16);
    glFeedbackBuffer((GLsizei)buf.size(), GL_3D_COLOR, buf.data());
    glRenderMode(GL_FEEDBACK);
    drawmaterials(0, false);
    int n = glRenderMode(GL_RENDER);
    std::vector<feedbackprim> prims;
    auto vertex = [&](int &i, feedbackprim &p) {
        p.points.push_back({buf[i], buf[i + 1]});
        memcpy(p.colour, &buf[i + 3], sizeof(p.colour));
        i += 7;
    };
    for (int i = 0; i < n;) {
        int token = (int)buf[i++];
        feedbackprim p;
        if (token == GL_POLYGON_TOKEN) {
            int count = (int)buf[i++];
            p.line = false;
            for (int k = 0; k < count; k++) vertex(i, p);
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            p.line = true;
            vertex(i, p);
            vertex(i, p);
        } else break;
        prims.push_back(p);
    }
    return prims;
}

TEST_F(MaterialScreen, EditModeDrawsNearestFirstThenOutlinesInOrder) {
    // a clip top far below the camera, a noclip top nearer, over the same square
    show({matrect(MAT_NOCLIP + MATTINT, 5, 8, 8, 40, 16, 32), matrect(MAT_CLIP + MATTINT, 5, 8, 8, 16, 16, 32)});
    ineditmode = true;
    showmat = 1;
    std::vector<feedbackprim> prims = feedback();
    // GL may hand a quad back as triangles: take runs of one colour as one face.
    struct run {
        bool line;
        std::array<int, 3> colour;
        std::set<std::pair<int, int>> points;
    };
    std::vector<run> fills, lines;
    for (auto &p : prims) {
        std::array<int, 3> c = {(int)lroundf(p.colour[0] * 255), (int)lroundf(p.colour[1] * 255),
                                (int)lroundf(p.colour[2] * 255)};
        std::vector<run> &to = p.line ? lines : fills;
        if (to.empty() || to.back().colour != c) to.push_back({p.line, c, {}});
        for (auto &pt : p.points) to.back().points.insert({(int)lroundf(pt[0]), (int)lroundf(pt[1])});
    }
    // reversed: the nearer noclip tint first
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].colour, (std::array<int, 3>{255, 0, 255}));
    EXPECT_EQ(fills[1].colour, (std::array<int, 3>{0, 255, 255}));
    // the quad covers x 8..40 (cspan) and y 8..24 (rspan)
    EXPECT_EQ(fills[0].points, (std::set<std::pair<int, int>>{{8, 8}, {40, 8}, {40, 24}, {8, 24}}));
    // outlines in list order, farthest first: clip's dark red, then noclip's dark green
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].colour, (std::array<int, 3>{85, 0, 0}));
    EXPECT_EQ(lines[1].colour, (std::array<int, 3>{0, 85, 0}));
    EXPECT_EQ(lines[1].points, fills[0].points);
}

TEST_F(MaterialScreen, GlassMapsChangeBetweenSurfacesOnTheFixedPath) {
    if (!capcubemap) GTEST_SKIP() << "no cube maps";
    matsurface a = matrect(MAT_GLASS, 5, 0, 0, 16, 32, 64), b = matrect(MAT_GLASS, 5, 0, 32, 16, 32, 64);
    a.envmap = 1;
    b.envmap = 2;
    show({a, b});
    statextraverts = 0;
    drawn(1, 1, 1);
    EXPECT_EQ(statextraverts, 8);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
    expectrestored();
}

// --- the lava and glass shaders, on the program paths ---

// The file's definitions of one shader, renamed, as script lines.
std::string shipped(const std::string &name, const std::string &rename) {
    std::ifstream f("data/stdshader.cfg", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str(), out, head = " \"" + name + "\" [";
    for (size_t pos = 0; (pos = text.find("\nshader ", pos)) != std::string::npos;) {
        size_t start = pos + 1, open = text.find('[', start);
        if (text.compare(open - head.size() + 1, head.size(), head)) {
            pos = open;
            continue;
        }
        // both bracketed texts
        size_t end = open;
        for (int part = 0; part < 2; part++) {
            end = text.find('[', end);
            for (int depth = 0; end < text.size(); end++) {
                depth += text[end] == '[' ? 1 : text[end] == ']' ? -1 : 0;
                if (!depth) break;
            }
            end++;
        }
        std::string def = text.substr(start, end - start);
        def.replace(def.find(head), head.size(), " \"" + rename + "\" [");
        out += def + "\n";
        pos = end;
    }
    return out;
}

struct MaterialShaders : testing::TestWithParam<int> {
    scopedmatstate saved;
    glwindow window;
    bool opened = false, started = false;
    GLuint textures[2] = {0, 0};
    static int serial;

    void SetUp() override {
        opened = window.open(32, 32);
        if (!opened) GTEST_SKIP() << "no display";
        bool supported = GetParam() == 2 ? glCreateProgramObject_ != nullptr : glGenPrograms_ != nullptr;
        if (!supported) GTEST_SKIP() << "no such path";
        shaderpath = GetParam();
        glEnable(GL_VERTEX_PROGRAM_ARB);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        glGenTextures(2, textures);
        glViewport(0, 0, window.w, window.h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 0);
        glFogf(GL_FOG_END, 1000);
        stageparam("fogselect", false, 8, 1, 1, 1, 1);
        stageparam("fogplane", false, 9, 0, 0, 0, 0);
        started = true;
    }
    void TearDown() override {
        if (started) {
            if (glUseProgramObject_) glUseProgramObject_(0);
            glBindProgram_(GL_VERTEX_PROGRAM_ARB, 0);
            glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, 0);
            glDisable(GL_VERTEX_PROGRAM_ARB);
            glDisable(GL_FRAGMENT_PROGRAM_ARB);
            glDisable(GL_BLEND);
            glEnable(GL_DEPTH_TEST);
            glEnable(GL_CULL_FACE);
            glDeleteTextures(2, textures);
            boundshader = nullptr;
            clearpendingparams();
        }
        if (opened) window.close();
    }
    shaderentry *load(const char *name) {
        std::string fresh = "materialtest" + std::to_string(++serial) + name;
        testing::internal::CaptureStdout();
        runscript(shipped(name, fresh).c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;
        return findshader(fresh.c_str());
    }
    rgbpixel quad(shaderentry *s, float r, float g, float b) {
        window.clear(0, 0, 0);
        useshader(s, nullptr);
        glColor3f(r, g, b);
        glNormal3f(0, 0, 1);
        glBegin(GL_QUADS);
        glTexCoord2f(0.5f, 0.5f);
        glVertex2f(-1, -1);
        glVertex2f(1, -1);
        glVertex2f(1, 1);
        glVertex2f(-1, 1);
        glEnd();
        return pixelat(window.read(), window.w, window.w / 2, window.h / 2);
    }
};
int MaterialShaders::serial = 0;

TEST_P(MaterialShaders, LavaDoublesItsTextureByThePulse) {
    shaderentry *lava = load("lava");
    ASSERT_NE(lava, nullptr);
    unsigned char grey[3] = {100, 100, 100};
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, grey);
    EXPECT_TRUE(nearpixel(quad(lava, lavapulse(0), lavapulse(0), lavapulse(0)), 100, 100, 100));
    EXPECT_TRUE(nearpixel(quad(lava, lavapulse(1000), lavapulse(1000), lavapulse(1000)), 200, 200, 200));
}

TEST_P(MaterialShaders, GlassReflectsHalfHeadOn) {
    if (!capcubemap) GTEST_SKIP() << "no cube maps";
    shaderentry *glass = load("glass");
    ASSERT_NE(glass, nullptr);
    unsigned char env[3] = {200, 100, 50};
    glBindTexture(GL_TEXTURE_CUBE_MAP, textures[1]);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int face = 0; face < 6; face++)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, env);
    stageparam("camera", false, 4, 0, 0, -10, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_SRC_ALPHA);
    // half the environment over a black background; at grazing angles the blue share, all of it
    EXPECT_TRUE(nearpixel(quad(glass, 0, 0.5f, 1), 100, 50, 25));
    stageparam("camera", false, 4, 0, 0, -0.001f, 0);
    useshader(glass, nullptr);
    rgbpixel edge = quad(glass, 0, 0.5f, 1);
    EXPECT_GT(edge.r, 100);
}

INSTANTIATE_TEST_SUITE_P(Paths, MaterialShaders, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int> &i) { return i.param == 1 ? "assembly" : "glsl"; });

} // namespace
