// Lumel lighting of hand-built surfaces: lights, shadows, sky, ambient, collapse, blur.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testworld.h"
#include "world/entity.h"
#include "world/lighting.h"

namespace {

// A 256-unit world with a solid floor up to z 64; the surfaces below lie on it, facing up.
struct lumels : ::testing::Test {
    scopedworld world{8};
    worldfileheader savedheader = worldheader;
    int savedambient = ambient, savedaa = lightaa, savedshadows = lightshadows, savedmodels = lightmodelshadows;
    int savedadaptive = adaptivesample, savedblurlms = blurlms, savedblursky = blurskylight, savederror = lighterror;
    std::vector<worldentity *> ents;

    void SetUp() override {
        fillbox(0, 0, 0, 256, 256, 64, 64);
        finishworld();
        ambient = 25;
        memset(worldheader.skylight, 0, 3);
        lightaa = 3;
        lightshadows = 1;
        lightmodelshadows = 0;
        adaptivesample = 1;
        blurlms = blurskylight = 0;
        lighterror = 8;
        lightlist1.setsize(0);
        lightlist2.setsize(0);
    }
    void TearDown() override {
        lightlist1.setsize(0);
        lightlist2.setsize(0);
        for (worldentity *e : ents) delete e;
        int worldsize = worldheader.worldsize;
        worldheader = savedheader;
        worldheader.worldsize = worldsize; // scopedworld puts its own back
        ambient = savedambient;
        lightaa = savedaa;
        lightshadows = savedshadows;
        lightmodelshadows = savedmodels;
        adaptivesample = savedadaptive;
        blurlms = savedblurlms;
        blurskylight = savedblursky;
        lighterror = savederror;
        bumpsurface = false;
    }

    worldentity *addlight(const vec &o, int radius, int r, int g, int b) {
        worldentity *e = new worldentity;
        e->type = ET_LIGHT;
        e->o = o;
        e->attr1 = (int16_t)radius;
        e->attr2 = (int16_t)r;
        e->attr3 = (int16_t)g;
        e->attr4 = (int16_t)b;
        ents.push_back(e);
        lightlist1.add(e);
        return e;
    }

    // An upward-facing surface of w x h lumels from origin, step units apart, in one part.
    bool bake(const vec &origin, int w, int h, float step, bool bump = false) {
        lmwidth = w;
        lmheight = h;
        bumpsurface = bump;
        surfaceorient = 5;
        vec up(0, 0, 1);
        lerpvert lv[4] = {{up, 0, 0}, {up, float(w - 1), 0}, {up, float(w - 1), float(h - 1)}, {up, 0, float(h - 1)}};
        return generatelumels(1 / step, 0, h, origin, lv, 4, vec(step, 0, 0), vec(0, step, 0));
    }
    int lumel(int x, int y, int c = 0) const { return lumelbuffer[(y * lmwidth + x) * 3 + c]; }
    int mindiff() const {
        int lo = 255;
        for (int i = 0; i < lmwidth * lmheight * 3; i++) lo = std::min(lo, (int)lumelbuffer[i]);
        return lo;
    }
};

// 17 x 5 lumels 4 units apart over x 64..128, y 64..80; a wall at x 96..100 shadows the far side from
// a light at x 80.
struct lumelswall : lumels {
    void SetUp() override {
        lumels::SetUp();
        fillbox(96, 64, 64, 4, 16, 16, 4);
        finishworld();
    }
};

TEST_F(lumelswall, LitBesideTheLightAndAmbientInTheShadowAtEveryQuality) {
    addlight(vec(80, 72, 72), 0, 2000, 2000, 100);
    for (int aa = 0; aa <= 3; aa++) {
        SCOPED_TRACE(aa);
        lightaa = aa;
        ASSERT_TRUE(bake(vec(64, 64, 64), 17, 5, 4));
        ASSERT_EQ(17, lmwidth);
        EXPECT_EQ(255, lumel(4, 2, 0)); // straight below the light
        EXPECT_EQ(255, lumel(4, 2, 1));
        EXPECT_GE(lumel(4, 2, 2), 85);
        EXPECT_LE(lumel(4, 2, 2), 100);
        EXPECT_GT(lumel(2, 2), 200);
        for (int x = 11; x < 17; x++) EXPECT_EQ(25, lumel(x, 2)) << x;
        EXPECT_EQ(25, mindiff());
    }
}

TEST_F(lumelswall, NoShadowsWithShadowRaysOff) {
    addlight(vec(80, 72, 72), 0, 255, 255, 255);
    lightshadows = 0;
    ASSERT_TRUE(bake(vec(64, 64, 64), 17, 5, 4));
    EXPECT_GT(lumel(14, 2), 25);
}

TEST_F(lumelswall, LightInsideASolidCubeIsShadowed) {
    addlight(vec(98, 72, 72), 0, 255, 255, 255); // in the wall
    EXPECT_FALSE(bake(vec(64, 64, 64), 17, 5, 4));
}

TEST_F(lumels, NothingBeyondTheRadius) {
    addlight(vec(80, 72, 72), 12, 255, 255, 255);
    ASSERT_TRUE(bake(vec(64, 64, 64), 17, 5, 4));
    EXPECT_GT(lumel(4, 2), 25);
    for (int x = 8; x < 17; x++) EXPECT_EQ(25, lumel(x, 2)) << x;
    // a light whose reach ends above the surface adds nothing: ambient only, no lightmap
    lightlist1.setsize(0);
    addlight(vec(80, 72, 72), 6, 255, 255, 255);
    EXPECT_FALSE(bake(vec(64, 64, 64), 17, 5, 4));
    // nor does one with a negative radius
    lightlist1.setsize(0);
    addlight(vec(80, 72, 66), -50, 255, 255, 255);
    EXPECT_FALSE(bake(vec(64, 64, 64), 17, 5, 4));
}

TEST_F(lumels, NoLightsIsAmbientOnly) { EXPECT_FALSE(bake(vec(64, 64, 64), 9, 9, 2)); }

TEST_F(lumels, ExtremeLightsStayWithinAmbientAnd255) {
    struct {
        vec o;
        int radius, r, g, b;
    } lights[] = {
        {vec(70, 70, 66), 32767, 32767, -32768, 0}, {vec(90, 70, 66), 0, -32768, -32768, -32768},
        {vec(70, 80, 64), 0, 300, 300, 300},         // on the surface itself
        {vec(72, 72, 64), 1, 255, 255, 255},         // on a lumel, with the smallest radius
        {vec(1e30f, 0, 0), 0, 255, 255, 255},        // far outside the world
        {vec(80, 80, 32), 0, 255, 255, 255},         // inside the floor
        {vec(80, 72, 66), -1, 255, 255, 255},
    };
    for (auto &l : lights) addlight(l.o, l.radius, l.r, l.g, l.b);
    for (int bump = 0; bump <= 1; bump++) {
        bake(vec(64, 64, 64), 17, 9, 2, bump);
        for (int i = 0; i < lmwidth * lmheight * 3; i++) ASSERT_GE(lumelbuffer[i], 25) << i;
    }
}

TEST_F(lumels, SpotConeAngleIsClampedTo1And90) {
    worldentity *l = addlight(vec(80, 72, 96), 0, 255, 255, 255);
    worldentity spot;
    spot.type = ET_SPOTLIGHT;
    spot.o = vec(80, 72, 0); // straight down
    l->attached = &spot;
    lightaa = 0; // the centre samples alone
    for (int angle : {0, 1, 120, 90}) {
        SCOPED_TRACE(angle);
        spot.attr1 = (int16_t)angle;
        ASSERT_TRUE(bake(vec(64, 64, 64), 17, 5, 4));
        EXPECT_EQ(255, lumel(4, 2)); // on the axis
        if (angle <= 1) EXPECT_EQ(25, lumel(8, 2));
        else EXPECT_GT(lumel(8, 2), 25);
    }
    spot.o = l->o; // no axis: lights nothing
    EXPECT_FALSE(bake(vec(64, 64, 64), 17, 5, 4));
}

TEST_F(lumels, SampleWeightsPerQuality) {
    // a 1-degree spot lights only the centre sample of lumel (4, 2); every other sample is ambient
    worldentity *l = addlight(vec(80, 72, 96), 0, 255, 255, 255);
    worldentity spot;
    spot.type = ET_SPOTLIGHT;
    spot.o = vec(80, 72, 0);
    spot.attr1 = 1;
    l->attached = &spot;
    struct {
        int aa, expect;
    } cases[] = {{0, 255}, {1, (255 + 4 * 25) / 5}, {2, (255 + 8 * 25) / 9}, {3, 42}}; // 3: 5/13 x 71 + 8/13 x 25
    for (auto &c : cases) {
        lightaa = c.aa;
        ASSERT_TRUE(bake(vec(64, 64, 64), 17, 5, 4));
        EXPECT_EQ(c.expect, lumel(4, 2)) << c.aa;
        EXPECT_EQ(25, lumel(3, 2)) << c.aa;
    }
}

TEST_F(lumels, UniformSurfaceCollapsesToOneLumel) {
    addlight(vec(2000, 2000, 2000), 0, 120, 120, 120); // far above: the same on every lumel
    lightshadows = 0;
    ASSERT_TRUE(bake(vec(64, 64, 64), 9, 9, 2));
    EXPECT_EQ(1, lmwidth);
    EXPECT_EQ(1, lmheight);
    EXPECT_NEAR(lumelbuffer[0], 69, 1); // 120 x cos 54.7 degrees
    // a spread above lighterror keeps the full size
    addlight(vec(66, 66, 66), 8, 255, 255, 255);
    ASSERT_TRUE(bake(vec(64, 64, 64), 9, 9, 2));
    EXPECT_EQ(9, lmwidth);
    EXPECT_EQ(9, lmheight);
}

TEST_F(lumels, SkyReachesAnOpenFaceNotACoveredOne) {
    worldheader.skylight[0] = 100;
    worldheader.skylight[1] = 80;
    worldheader.skylight[2] = 10; // below ambient: ambient
    unsigned char out[3];
    lumelskylight(vec(80, 80, 64), vec(0, 0, 1), 0.5f, out, 0);
    EXPECT_EQ(100, out[0]);
    EXPECT_EQ(80, out[1]);
    EXPECT_EQ(25, out[2]);
    lumelskylight(vec(80, 80, 64), vec(0, 0, -1), 0.5f, out, 0); // no direction faces it
    EXPECT_EQ(25, out[0]);

    ASSERT_TRUE(bake(vec(64, 64, 64), 9, 9, 2));
    EXPECT_EQ(1, lmwidth);
    EXPECT_EQ(100, lumel(0, 0, 0));
    EXPECT_EQ(80, lumel(0, 0, 1));

    fillbox(0, 0, 96, 256, 256, 32, 32); // a lid over the whole world
    finishworld();
    lumelskylight(vec(80, 80, 64), vec(0, 0, 1), 0.5f, out, 0);
    EXPECT_EQ(25, out[0]);
    EXPECT_FALSE(bake(vec(64, 64, 64), 9, 9, 2));
}

TEST_F(lumels, SkyUnderAnOverhangIsPartial) {
    worldheader.skylight[0] = worldheader.skylight[1] = worldheader.skylight[2] = 200;
    fillbox(0, 0, 80, 128, 256, 16, 16); // a low roof over x < 128
    finishworld();
    ASSERT_TRUE(bake(vec(96, 64, 64), 17, 3, 4)); // x 96..160
    EXPECT_EQ(25, lumel(0, 1));   // deep under the roof
    EXPECT_EQ(200, lumel(16, 1)); // far out in the open
    EXPECT_GT(lumel(9, 1), 25);   // just outside the edge: some rays blocked
    EXPECT_LT(lumel(9, 1), 200);
}

TEST_F(lumels, SkyRaysOnlyWhereTheLightsDoNotReachTheSky) {
    lightshadows = 0; // every ray counted is a sky ray
    worldentity *light = addlight(vec(2000, 2000, 2000), 0, 1000, 1000, 1000);
    struct {
        int sky, adaptive;
        bool light;
        unsigned long long rays;
    } cases[] = {
        {20, 1, false, 0},          // sky not above ambient
        {100, 1, true, 0},          // the light is brighter than the sky everywhere
        {100, 0, true, 81 * 17},    // without adaptive sampling every lumel casts
        {100, 1, false, 81 * 17},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sky << " " << c.adaptive << " " << c.light);
        memset(worldheader.skylight, c.sky, 3);
        adaptivesample = c.adaptive;
        lightlist1.setsize(0);
        if (c.light) lightlist1.add(light);
        unsigned long long before = bakeshadowrays;
        bake(vec(64, 64, 64), 9, 9, 2);
        EXPECT_EQ(c.rays, bakeshadowrays - before);
        for (int i = 0; i < lmwidth * lmheight * 3; i++) ASSERT_GE(lumelbuffer[i], c.light ? 255 : 25);
    }
}

TEST_F(lumels, BlurKernels) {
    lmwidth = lmheight = 5;
    struct {
        int radius, x, y, expect;
    } cases[] = {
        {1, 2, 2, 52}, {1, 2, 1, 26}, {1, 1, 1, 13}, {1, 0, 0, 0},
        {2, 2, 2, 32}, {2, 2, 1, 16}, {2, 1, 1, 8}, {2, 2, 0, 8}, {2, 0, 0, 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.radius << " " << c.x << "," << c.y);
        memset(lumelbuffer, 0, 5 * 5 * 3);
        lumelbuffer[(2 * 5 + 2) * 3] = 208;
        blurlumels(c.radius);
        EXPECT_EQ(c.expect, lumelbuffer[(c.y * 5 + c.x) * 3]);
        EXPECT_EQ(0, lumelbuffer[(c.y * 5 + c.x) * 3 + 1]);
    }
    // outside the lightmap counts as the centre value
    for (int radius = 1; radius <= 2; radius++) {
        memset(lumelbuffer, 0, 5 * 5 * 3);
        lumelbuffer[0] = 160;
        blurlumels(radius);
        EXPECT_EQ(radius == 1 ? (4 + 7) * 160 / 16 : (8 + 27) * 160 / 52, lumelbuffer[0]) << radius;
        memset(lumelbuffer, 100, 5 * 5 * 3);
        blurlumels(radius);
        for (int i = 0; i < 5 * 5 * 3; i++) ASSERT_EQ(100, lumelbuffer[i]);
    }
}

TEST_F(lumels, BlurOfFinishedLightmap) {
    addlight(vec(80, 72, 66), 20, 255, 255, 255);
    ASSERT_TRUE(bake(vec(64, 64, 64), 17, 5, 4));
    ASSERT_EQ(17, lmwidth);
    blurlumels(2);
    std::vector<unsigned char> expect(lumelbuffer, lumelbuffer + 17 * 5 * 3);
    blurlms = 2;
    ASSERT_TRUE(bake(vec(64, 64, 64), 17, 5, 4));
    EXPECT_EQ(0, memcmp(lumelbuffer, expect.data(), expect.size()));
}

TEST_F(lumels, BumpDirectionsPointAtTheLight) {
    addlight(vec(80, 72, 72), 0, 255, 255, 255);
    ASSERT_TRUE(bake(vec(64, 64, 64), 17, 5, 4, true));
    // colours are uniform (no facing term) but the directions spread: full size
    ASSERT_EQ(17, lmwidth);
    const unsigned char *below = &lumeldirs[(2 * 17 + 4) * 3];
    EXPECT_NEAR(below[0], 127, 12);
    EXPECT_NEAR(below[1], 127, 12);
    EXPECT_GE(below[2], 250);
    EXPECT_LT(lumeldirs[(2 * 17 + 8) * 3], 120); // the light is towards -x of this lumel
    EXPECT_GT(lumeldirs[(2 * 17 + 0) * 3], 135);
}

TEST_F(lumels, LargestSurfaceInTwoPartsIsDeterministic) {
    worldheader.skylight[0] = worldheader.skylight[1] = worldheader.skylight[2] = 60;
    fillbox(128, 0, 64, 16, 256, 32, 16);
    finishworld();
    addlight(vec(100, 100, 80), 0, 255, 128, 64);
    worldentity *second = addlight(vec(200, 200, 70), 100, 50, 255, 50);
    lightlist2.add(second);
    for (int bump = 0; bump <= 1; bump++) {
        std::vector<unsigned char> first;
        for (int run = 0; run < 2; run++) {
            lmwidth = lmheight = 128;
            bumpsurface = bump;
            surfaceorient = 5;
            vec up(0, 0, 1);
            lerpvert lv1[4] = {{up, 0, 0}, {up, 127, 0}, {up, 127, 59}, {up, 0, 59}};
            lerpvert lv2[4] = {{up, 0, 0}, {up, 127, 0}, {up, 127, 67}, {up, 0, 67}};
            ASSERT_TRUE(generatelumels(1, 0, 60, vec(64, 64, 64), lv1, 4, vec(1.5f, 0, 0), vec(0, 1.5f, 0)));
            ASSERT_TRUE(generatelumels(1, 60, 128, vec(64, 154, 64), lv2, 4, vec(1.5f, 0, 0), vec(0, 1.5f, 0)));
            ASSERT_EQ(128, lmwidth);
            std::vector<unsigned char> bytes(lumelbuffer, lumelbuffer + sizeof(lumelbuffer));
            if (bump) bytes.insert(bytes.end(), lumeldirs, lumeldirs + sizeof(lumeldirs));
            if (run == 0) first = bytes;
            else EXPECT_TRUE(first == bytes) << bump;
        }
        EXPECT_GT(lumel(5, 20), lumel(100, 20)); // in front of the wall, behind it
        EXPECT_GT(lumel(91, 91, 1), 60);         // the second part has its own light
    }
}

TEST_F(lumels, AbortStopsGeneration) {
    addlight(vec(80, 72, 72), 0, 255, 255, 255);
    bakeaborted = true;
    baketick = true;
    bool made = bake(vec(64, 64, 64), 17, 5, 4);
    bakeaborted = false;
    baketick = false;
    EXPECT_FALSE(made);
    EXPECT_TRUE(bake(vec(64, 64, 64), 17, 5, 4));
}

TEST_F(lumels, RefusesBadSizes) {
    addlight(vec(80, 72, 72), 0, 255, 255, 255);
    struct {
        int w, h, a, b;
    } cases[] = {{0, 5, 0, 5}, {129, 5, 0, 5}, {5, 200, 0, 200}, {5, 5, 3, 3}, {5, 5, -1, 5}, {5, 5, 0, 6}};
    vec up(0, 0, 1);
    lerpvert lv[3] = {{up, 0, 0}, {up, 4, 0}, {up, 0, 4}};
    for (auto &c : cases) {
        lmwidth = c.w;
        lmheight = c.h;
        EXPECT_FALSE(generatelumels(0.5f, c.a, c.b, vec(64, 64, 64), lv, 3, vec(2, 0, 0), vec(0, 2, 0)));
    }
    // no polygon, zero scale and zero steps still bake
    lmwidth = lmheight = 4;
    EXPECT_TRUE(generatelumels(0, 0, 4, vec(80, 72, 64), nullptr, 0, vec(), vec()));
}

} // namespace
