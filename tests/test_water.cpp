// Water: the ripple grid and its level of detail, the colours, the reflection records and what the
// water pass leaves on screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "glwindow.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "render/render.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/mapfile.h"
#include "world/material.h"
#include "world/worldcommands.h"

namespace {

// The engine-wide values these tests change come back afterwards.
struct scopedwaterstate {
    dynent *camera = cameraent;
    int subdiv = watersubdiv, lod = waterlod, millis = gamemillis;
    unsigned char water[3], lava[3];
    scopedwaterstate() {
        memcpy(water, worldheader.watercolour, 3);
        memcpy(lava, worldheader.lavacolour, 3);
    }
    ~scopedwaterstate() {
        cameraent = camera;
        watersubdiv = subdiv;
        waterlod = lod;
        gamemillis = millis;
        memcpy(worldheader.watercolour, water, 3);
        memcpy(worldheader.lavacolour, lava, 3);
    }
};

TEST(water, colourcommandsstoreandzerorestoresdefault) {
    scopedwaterstate keep;
    struct {
        const char *script;
        unsigned char water[3], lava[3];
    } cases[] = {
        {"watercolour 0 0 0; lavacolour 0 0 0", {20, 70, 80}, {255, 64, 0}},
        {"watercolour 1 2 3; lavacolour 300 4 5", {1, 2, 3}, {300 & 255, 4, 5}},
        {"watercolour 9 9 9; watercolour 0 0 0", {20, 70, 80}, {255, 64, 0}},
    };
    for (const auto &c : cases) {
        memset(worldheader.watercolour, 0, 3);
        memset(worldheader.lavacolour, 0, 3);
        runscript(c.script);
        unsigned char w[3], l[3];
        watertint(w);
        lavatint(l);
        EXPECT_EQ(0, memcmp(w, c.water, 3)) << c.script;
        EXPECT_EQ(0, memcmp(l, c.lava, 3)) << c.script;
    }
}

TEST(water, subdivisionfollowsdistance) {
    scopedwaterstate keep;
    watersubdiv = 2;
    waterlod = 1; // one level more every 64 units
    struct {
        vec camera;
        int x, y, z, size, step;
    } cases[] = {
        {vec(4, 4, 10), 0, 0, 0, 8, 4},          // over the surface: the height above it counts
        {vec(4, 4, -130), 0, 0, 0, 8, 16},       // below it as well
        {vec(1000, 4, 4), 0, 0, 0, 8, 1 << 17},  // far off: 990 units from its bounding sphere
        {vec(1e9f, 0, 0), 0, 0, 0, 8, 1 << 30},  // beyond any level: the largest step
    };
    for (const auto &c : cases) {
        dynent camera = testbody(c.camera.x, c.camera.y, c.camera.z);
        cameraent = &camera;
        EXPECT_EQ(c.step, calcwatersubdiv(c.x, c.y, c.z, c.size)) << c.camera.x << " " << c.camera.z;
    }
}

TEST(water, rippleisthesamealongeveryedge) {
    const int x = 64, y = 32, size = 16;
    const float t = 1.25f;
    for (int i = 0; i <= size; i++) {
        float along = float(i);
        EXPECT_FLOAT_EQ(t, rippleangle(x + along, y, x, y, size, t));
        EXPECT_FLOAT_EQ(t, rippleangle(x + along, y + size, x, y, size, t));
        EXPECT_FLOAT_EQ(t, rippleangle(x, y + along, x, y, size, t));
        EXPECT_FLOAT_EQ(t, rippleangle(x + size, y + along, x, y, size, t));
    }
    EXPECT_NE(t, rippleangle(x + 8, y + 8, x, y, size, t));
}

TEST(water, recordsshareaheightandholdsixteen) {
    scopedwaterstate keep;
    int reflect = waterreflect, refract = waterrefract, millis = realmillis;
    waterreflect = waterrefract = 0; // records only, no images
    freereflections();
    realmillis = 1000;
    matsurface tops[18] = {};
    for (int i = 0; i < 18; i++) {
        tops[i].origin[2] = i < 2 ? 64 : 100 + i; // the first two share a height
        tops[i].material = MAT_WATER;
        tops[i].orientation = 5;
        tops[i].cspan = tops[i].rspan = 8;
        reflectionfor(tops[i]);
    }
    // 17 heights: the last does not fit this frame
    EXPECT_EQ(MAXREFLECTIONS, reflectpasscount);
    EXPECT_EQ(64, reflectbuffers[0].height);
    EXPECT_EQ(2, reflectbuffers[0].surfaces.length());
    for (const auto &r : reflectbuffers) EXPECT_NE(100 + 17, r.height);
    // A frame later the least recently used record takes a new height.
    realmillis = 2000;
    reflectpasscount = 0;
    reflectionfor(tops[17]);
    EXPECT_EQ(1, reflectpasscount);
    EXPECT_EQ(117, reflectbuffers[0].height);
    EXPECT_EQ(1, reflectbuffers[0].surfaces.length());
    freereflections();
    for (const auto &r : reflectbuffers) EXPECT_EQ(-1, r.height);
    waterreflect = reflect;
    waterrefract = refract;
    realmillis = millis;
}

struct watergl : testing::Test {
    glwindow win;
    void SetUp() override {
        if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    }
    void TearDown() override { win.close(); }
};

TEST_F(watergl, levelofdetaildrawsnearandleavesfartothecaller) {
    scopedwaterstate keep;
    watersubdiv = 2;
    waterlod = 1;
    struct {
        const char *what;
        vec camera;
        int size, result, verts;
    } cases[] = {
        // 8 wide seen from far: one cell, which the caller draws
        {"far small", vec(1000, 4, 4), 8, 1 << 17, 0},
        // 10 above: step 4, two strips of 2 x (7 / 4) + 4
        {"near small", vec(4, 4, 10), 8, 4, 12},
        // step 8 from 70 below covers it in one strip
        {"below small", vec(4, 4, -70), 8, 8, 4},
    };
    for (const auto &c : cases) {
        dynent camera = testbody(c.camera.x, c.camera.y, c.camera.z);
        cameraent = &camera;
        statextraverts = 0;
        EXPECT_EQ(c.result, renderwaterlod(0, 0, 0, c.size, MAT_WATER)) << c.what;
        EXPECT_EQ(c.verts, statextraverts) << c.what;
    }
    // A big surface seen from inside splits: the nearest quarter sets the result.
    dynent camera = testbody(8, 8, 10);
    cameraent = &camera;
    statextraverts = 0;
    EXPECT_EQ(4, renderwaterlod(0, 0, 0, 256, MAT_WATER));
    EXPECT_GT(statextraverts, 0);
    // Materials without ripples draw nothing.
    statextraverts = 0;
    drawripplesurface(4, 0, 0, 0, 8, 3);
    EXPECT_EQ(0, statextraverts);
}

} // namespace
