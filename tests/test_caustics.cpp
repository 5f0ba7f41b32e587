// Caustics: the frame timing and projection, the generated frames, the units they are bound to, and
// the pattern on a lit floor on every rendering path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "consolecapture.h"
#include "glwindow.h"
#include "testworld.h"

#include "core/engine.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/lightmap.h"
#include "world/material.h"

namespace {

// --- timing and projection, without GL ---

TEST(CausticsTiming, FramesAndBlendLoopEvery32Frames) {
    // frame is the running index, which isn't wrapped, first is that index brought into 0 to 31,
    // and blend is the share of the next frame. For example, 2437 = 32 x 75 + 37 gives frame 32,
    // first 0 and blend 37 / 75.
    struct timingcase {
        int millis, framemillis, frame, first;
        float blend;
    } cases[] = {
        {2437, 75, 32, 0, 37 / 75.0f}, // 0.4933: the loop has just come round
        {0, 75, 0, 0, 0},
        {74, 75, 0, 0, 74 / 75.0f},
        {2399, 75, 31, 31, 74 / 75.0f}, // the last frame, about to mix fully into the first
        {2400, 75, 32, 0, 0},           // 32 x 75: back to the start
        {2400 + 600, 75, 40, 8, 0},
        {1500, 1000, 1, 1, 0.5f},      // one frame per second
        {-1, 75, -1, 31, 74 / 75.0f},  // a clock before zero still counts forwards
        {5, 0, 0, 0, 0},               // no frame time: no division by zero
    };
    for (const timingcase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.millis << " ms at " << c.framemillis << " ms a frame");
        // Both start at values that no case expects, so a call that returns without setting them,
        // for instance when the frame time is 0, fails.
        int frame = -99;
        float blend = -1;
        causticstiming(c.millis, c.framemillis, frame, blend);
        EXPECT_EQ(frame, c.frame);
        // The remainder of a negative number is negative in C++. Adding the count and taking the
        // remainder again turns frame -1 into 31.
        EXPECT_EQ(((frame % NUMCAUSTICS) + NUMCAUSTICS) % NUMCAUSTICS, c.first);
        EXPECT_NEAR(blend, c.blend, 1e-6f);
        EXPECT_GE(blend, 0);
        // The blend must stay below 1, because a full blend is the next frame with blend 0.
        EXPECT_LT(blend, 1);
    }
    int a, b;
    float ba, bb;
    causticstiming(2437, 75, a, ba);
    EXPECT_NEAR(ba, 0.4933f, 1e-4f);
    // One loop lasts 32 x 75 = 2400 ms. The frame number goes on counting by 32 while the blend
    // repeats.
    causticstiming(2437 + 32 * 75, 75, b, bb);
    EXPECT_EQ(b - a, 32);
    EXPECT_FLOAT_EQ(ba, bb);
}

TEST(CausticsTiming, PlanesShrinkWithTheScale) {
    float s[4], t[4];
    causticsplanes(100, s, t);
    // s follows x and t follows y, and both take a share of z. Without that share the pattern
    // would not change with height and would run down walls as streaks.
    const float ws[4] = {0.0055f, 0, 0.0033f, 0}, wt[4] = {0, 0.0055f, 0.0033f, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(s[i], ws[i], 1e-7f);
        EXPECT_NEAR(t[i], wt[i], 1e-7f);
    }
    // 100 times the scale: the pattern 100 times larger, so the coefficients 100 times smaller.
    float s2[4], t2[4];
    causticsplanes(10000, s2, t2);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(s2[i] * 100, s[i], 1e-7f);
        EXPECT_NEAR(t2[i] * 100, t[i], 1e-7f);
    }
}

// --- the generated frames ---

TEST(CausticsFrames, AllThirtyTwoAreGreyImagesOfOneSize) {
    // The path is relative, so the test must run from the directory that holds packages. The shell
    // sorts the names it expands, which the index check below relies on, and 2>&1 brings its error
    // message into the lines read.
    FILE *p = popen("identify -format '%f %w %h %[colorspace]\\n' packages/caustics/caust*.png 2>&1", "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char line[256];
    while (fgets(line, sizeof(line), p)) lines.push_back(line);
    int rc = pclose(p);
    // Only a missing tool skips the test: a failing exit code with a single line saying so.
    // Missing or unreadable images go on to fail the checks below.
    if (rc != 0 && lines.size() == 1 && lines[0].find("not found") != std::string::npos) GTEST_SKIP() << "no identify";
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(lines.size(), 32u);
    for (int i = 0; i < 32; i++) {
        char want[64];
        snprintf(want, sizeof(want), "caust%02d.png 128 128 ", i);
        // rfind with position 0 tests only the start of the line, so the name and size must match
        // while the text after them is left open.
        EXPECT_EQ(lines[i].rfind(want, 0), 0u) << lines[i];
    }
}

struct CausticsGL : testing::Test {
    // One window serves the whole suite. It stays null when none can be opened, and SetUp then
    // skips each test.
    static glwindow *win;
    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    // Taken when the fixture is constructed, before SetUp. TearDown also runs after a skip in
    // SetUp and then just writes the same values back.
    int waspath = shaderpath, wasmillis = gamemillis, wasscale = causticscale, wasframe = causticmillis;
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        if (!glActiveTexture_) GTEST_SKIP() << "no multitexture";
    }
    void TearDown() override {
        shaderpath = waspath;
        gamemillis = wasmillis;
        causticscale = wasscale;
        causticmillis = wasframe;
    }
    // The texels of a texture as loaded (level 0, luminance of red).
    static std::vector<unsigned char> texels(const gltexture *t) {
        std::vector<unsigned char> px(size_t(t->w) * t->h * 3);
        glBindTexture(GL_TEXTURE_2D, t->id);
        // Rows are otherwise padded to four bytes. With three bytes a pixel, some widths would
        // then write past the end of px, which has room for the pixels alone.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    // The mean absolute difference per byte. b must be at least as long as a, and a must not be
    // empty because its size is the divisor.
    static double meandifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
        double sum = 0;
        for (size_t i = 0; i < a.size(); i++) sum += std::abs(int(a[i]) - int(b[i]));
        return sum / a.size();
    }
    // What bindcausticunits leaves on units 0 and 1, as the extra pass takes it away.
    static void releaseunits() {
        // Counts down so that unit 0 is the active one at the end, and the glEnable after the loop
        // turns texturing back on there.
        for (int unit = 1; unit >= 0; unit--) {
            activeunit(unit);
            resettexunit(unit);
            texgen(false, true);
            glDisable(GL_TEXTURE_2D);
        }
        glEnable(GL_TEXTURE_2D);
        // bindcausticunits may have left the blend in the alpha of the current colour, which would
        // tint later drawing.
        glColor4f(1, 1, 1, 1);
    }
};
glwindow *CausticsGL::win = nullptr;

TEST_F(CausticsGL, FramesLoadWithTheModifierAndLoop) {
    consolecapture con;
    preloadcaustics();
    con.finish();
    ASSERT_NE(causticstextures[0], nullptr);
    for (int i = 0; i < NUMCAUSTICS; i++) {
        ASSERT_NE(causticstextures[i], nullptr);
        EXPECT_NE(causticstextures[i], fallbacktexture) << i;
        EXPECT_EQ(causticstextures[i]->w, 128);
        // Compares each frame with all earlier ones, so one image loaded under several numbers
        // would be noticed.
        for (int j = 0; j < i; j++) EXPECT_NE(causticstextures[i], causticstextures[j]);
    }
    // The modifier's own name gives the same record: nothing is loaded twice.
    EXPECT_EQ(gettexture("<mad:0.6,0.4>packages/caustics/caust07.png", 0, true, true), causticstextures[7]);
    // A second preload must keep the records it finds, so the pointer has to stay the same.
    gltexture *again = causticstextures[3];
    preloadcaustics();
    EXPECT_EQ(causticstextures[3], again);

    // x 0.6 + 0.4: dark stays at 0.4 or above, the lines reach full brightness.
    std::vector<unsigned char> first = texels(causticstextures[0]);
    int lo = 255, hi = 0;
    for (unsigned char v : first) lo = std::min(lo, int(v)), hi = std::max(hi, int(v));
    // Black becomes 0.4 x 255 = 102 through the modifier, and 101 leaves room for rounding.
    EXPECT_GE(lo, 101);
    EXPECT_LE(lo, 130);
    EXPECT_GE(hi, 250);
    // Neighbouring frames are close, frames half a loop apart are not, and the last flows into the first.
    std::vector<unsigned char> second = texels(causticstextures[1]), half = texels(causticstextures[16]),
                               last = texels(causticstextures[31]);
    double step = meandifference(first, second), wrap = meandifference(last, first), far = meandifference(first, half);
    // Makes sure that neighbouring frames differ at all. Identical frames would give a step of 0
    // and make the comparisons below meaningless.
    EXPECT_GT(step, 0.5);
    // The jump from frame 31 to frame 0 may be at most twice an ordinary step, or the loop would
    // show a visible break.
    EXPECT_LT(wrap, 2 * step);
    EXPECT_GT(far, 2 * step);
}

TEST_F(CausticsGL, MapsWithWaterPreloadTheFramesEvenWithCausticsOff) {
    scopedworld world(10);
    int was = caustics;
    caustics = 0;
    // The reference clears the array entries themselves. Earlier tests in this process may have
    // filled them, which would hide whether the call below loads anything.
    for (gltexture *&t : causticstextures) t = nullptr;
    matsurface lava = {}, water = {};
    lava.material = MAT_LAVA;
    lava.orientation = 5;
    lava.origin[2] = 64;
    lava.rspan = lava.cspan = 64;
    matsurface *lists[1] = {&lava};
    int counts[1] = {1};
    consolecapture con;
    prepmatsurflists(lists, counts, 1);
    EXPECT_EQ(causticstextures[0], nullptr);
    // The water surface is a copy of the lava one with only the material changed, so the material
    // alone decides whether the frames are loaded.
    water = lava;
    water.material = MAT_WATER;
    lists[0] = &water;
    prepmatsurflists(lists, counts, 1);
    con.finish();
    // Restored before the loop because a failing ASSERT leaves the function at once.
    caustics = was;
    for (gltexture *t : causticstextures) {
        ASSERT_NE(t, nullptr);
        EXPECT_NE(t, fallbacktexture);
    }
}

TEST_F(CausticsGL, UnitsCarryTheTwoFramesAndTheBlend) {
    shaderpath = 0;
    causticscale = 200;
    causticmillis = 75;
    gamemillis = 2437; // frame 32: frames 0 and 1, blend 37/75
    float colour[4] = {0.25f, 0.5f, 0.75f, 1};
    bindcausticunits(0, colour);
    // With a colour array given, the blend is returned in its alpha and the other components are
    // left alone.
    EXPECT_NEAR(colour[3], 37 / 75.0f, 1e-6f);
    EXPECT_EQ(colour[0], 0.25f);
    float s[4], t[4];
    // Object planes come back from GL just as they were set, without the modelview matrix applied,
    // so they can be compared directly.
    causticsplanes(200, s, t);
    // Unit 0 holds the current frame and unit 1 the next. Both need the same planes, or the two
    // patterns would not line up while they mix.
    for (int unit = 0; unit < 2; unit++) {
        SCOPED_TRACE(unit);
        activeunit(unit);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        ASSERT_NE(causticstextures[unit], nullptr);
        EXPECT_EQ(GLuint(bound), causticstextures[unit]->id);
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_T));
        float gs[4], gt[4];
        glGetTexGenfv(GL_S, GL_OBJECT_PLANE, gs);
        glGetTexGenfv(GL_T, GL_OBJECT_PLANE, gt);
        for (int i = 0; i < 4; i++) {
            EXPECT_FLOAT_EQ(gs[i], s[i]);
            EXPECT_FLOAT_EQ(gt[i], t[i]);
        }
    }
    releaseunits();

    // Without a colour the blend goes to the primary colour; frame 31 pairs with frame 0.
    gamemillis = 31 * 75 + 15;
    bindcausticunits(0, nullptr);
    float current[4];
    glGetFloatv(GL_CURRENT_COLOR, current);
    EXPECT_NEAR(current[3], 0.2f, 1e-3f);
    EXPECT_FLOAT_EQ(current[0], 1);
    GLint bound = 0;
    activeunit(0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), causticstextures[31]->id);
    activeunit(1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), causticstextures[0]->id);
    releaseunits();
}

TEST_F(CausticsGL, MissingShaderLeavesTheBoundOneAndStillSetsTheOffset) {
    // The test needs the lookup of the caustic shader to fail, which it can't once another test
    // has loaded the standard shaders.
    if (findshader("caustic")) GTEST_SKIP() << "the shaders were loaded earlier in this process";
    if (!glProgramEnvParameter4fv_) GTEST_SKIP() << "no assembly programs";
    shaderpath = 1;
    shaderentry previous;
    boundshader = &previous;
    causticmillis = 100;
    // At 100 ms a frame, 1025 ms is 25 ms into frame 10, which gives the offset of 0.25 expected
    // below.
    gamemillis = 1025;
    bindcausticunits(0, nullptr);
    EXPECT_EQ(boundshader, &previous);
    ASSERT_NE(pixelparams[0].name, nullptr);
    EXPECT_STREQ(pixelparams[0].name, "frameoffset");
    EXPECT_NEAR(pixelparams[0].values[0], 0.25f, 1e-6f);
    EXPECT_NEAR(pixelparams[0].values[2], 0.25f, 1e-6f);
    EXPECT_EQ(pixelparams[0].values[3], 0);
    // previous is a local variable, so the global pointer must let go of it before the function
    // ends.
    boundshader = nullptr;
    shaderpath = 0;
    releaseunits();
    // Drops the parameters queued by this test so that a shader bound later doesn't receive them.
    clearpendingparams();
}

// --- the pattern on a lit floor, on every path ---

struct pathcase {
    // Becomes the suffix of the test name, so it may hold only letters and digits.
    const char *name;
    // Path 0 is fixed function, 1 assembly programs and 2 GLSL.
    int path, tmus; // tmus 0: what the card has
};

struct CausticsScreen : testing::TestWithParam<pathcase> {
    static glwindow *win;
    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    int waspath = shaderpath, wastmus = maxtmus, wasdetail = shaderdetail, wasmillis = gamemillis,
        wasscale = causticscale, wasframe = causticmillis, waszpass = zpass, wasglow = glowpass, waslod = lodsize,
        wasvacube = vacubemin;
    dynent *wascamera = cameraent;
    float wasreflect = reflectpassz, wasrefract = refractpassz;
    dynent camera = testbody(512, 512, 300);
    // Held by pointer so that it is built only after the skips in SetUp and can be destroyed at a
    // chosen point in TearDown.
    std::unique_ptr<scopedworld> world;
    std::vector<unsigned int> savedglids;
    GLuint white = 0, grey = 0;
    gltexture whiterec;
    // TearDown also runs when SetUp skips. While this is false nothing global has been changed, so
    // there is nothing to undo.
    bool started = false;

    static GLuint solid(unsigned char v) {
        return solidtexture(v, v, v);
    }

    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        const pathcase &p = GetParam();
        if ((p.path == 2 && !glCreateProgramObject_) || (p.path == 1 && !glGenPrograms_) || !glActiveTexture_)
            GTEST_SKIP() << "the driver lacks the " << p.name << " path";
        // Without a forced unit count this case is meant to draw the caustics without an extra
        // pass, and that takes four units. The case with tmus 2 covers the extra pass.
        if (!p.path && !p.tmus && maxtmus < 4) GTEST_SKIP() << "fewer than four units";
        shaderpath = p.path;
        if (p.tmus) maxtmus = p.tmus;
        shaderdetail = 3;
        // Set before the shader check below, which can still skip, so that the settings changed
        // above are restored in that case too.
        started = true;
        if (p.path) {
            consolecapture con;
            loadstdshaders();
            con.finish();
            shaderentry *c = findshader("caustic"), *w = findshader("stdworld");
            // Shaders loaded earlier in the process may have been built for the other path.
            // Finding the names is therefore not enough, and the program objects for this path
            // must exist as well.
            bool built = c && w && (p.path == 2 ? c->programobject && w->programobject : c->vertexprogram && w->vertexprogram);
            if (!built) GTEST_SKIP() << "shaders of another path";
            if (p.path == 1) {
                glEnable(GL_VERTEX_PROGRAM_ARB);
                glEnable(GL_FRAGMENT_PROGRAM_ARB);
            }
        }
        texturereset();
        white = solid(200);
        grey = solid(128);
        // Wraps the plain texture in a record by hand, so the slot below has a loaded diffuse
        // layer without any image file.
        whiterec.id = white;
        whiterec.w = whiterec.h = 4;
        savedglids.assign(lightmapglids.getbuf(), lightmapglids.getbuf() + lightmapglids.length());
        lightmapglids.setsize(0);
        // Every reserved lightmap becomes the same grey of 128, so the brightness of the floor
        // doesn't depend on which one its surfaces use.
        for (int i = 0; i < LM_RESERVED; i++) lightmapglids.add(grey);
        texslot *s = slots.add(new texslot);
        texlayer &d = s->layers.add();
        d.kind = LAYER_DIFFUSE;
        d.tex = &whiterec;
        s->loaded = true;
        s->shader = p.path ? findshader("stdworld") : nullptr;
        slotcount = slots.length();

        lodsize = 0;
        vacubemin = 1;
        world.reset(new scopedworld(10));
        // The camera at height 300 looks straight down on this floor and sees nothing else, so the
        // pixels can be compared as one evenly lit surface.
        fillbox(0, 0, 0, 1024, 1024, 64, 64); // a floor with its top at 64
        rebuildgeometry(0);
        camera.yaw = 0;
        camera.pitch = -90; // straight down
        cameraent = &camera;
        reflectpassz = refractpassz = 0;
        zpass = 1;
        glowpass = 0;
        causticscale = 100;
        causticmillis = 75;
    }
    void TearDown() override {
        if (!started) return;
        unbindprograms();
        // The world goes first, while the slots and textures that its geometry was built with
        // still exist.
        world.reset();
        texturereset();
        lightmapglids.setsize(0);
        // Added in the old order, because lightmaps are found by their index in this list.
        for (unsigned int id : savedglids) lightmapglids.add(id);
        glDeleteTextures(1, &white);
        glDeleteTextures(1, &grey);
        clearpendingparams();
        shaderpath = waspath;
        maxtmus = wastmus;
        shaderdetail = wasdetail;
        gamemillis = wasmillis;
        causticscale = wasscale;
        causticmillis = wasframe;
        zpass = waszpass;
        glowpass = wasglow;
        lodsize = waslod;
        vacubemin = wasvacube;
        cameraent = wascamera;
        reflectpassz = wasreflect;
        refractpassz = wasrefract;
    }

    // Draws one complete picture of the floor at the given clock time. All the GL state it depends
    // on is set on every call, so pictures taken with different settings can be compared.
    std::vector<unsigned char> frame(bool causticspass, int millis) {
        gamemillis = millis;
        cameraview(win);
        glDisable(GL_BLEND);
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 0);
        // The floor is roughly 236 units away, so fog ending at 100000 changes the colour by only
        // about a quarter of one per cent.
        glFogf(GL_FOG_END, 100000);
        fogheightparams(0, 0, true);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        // Culling has to come before drawing, since it picks what drawworldgeom draws for this
        // view.
        cullworld(win->w, win->h, fov);
        drawworldgeom(causticspass, false);
        return win->read();
    }
    static double mean(const std::vector<unsigned char> &img) {
        double sum = 0;
        for (unsigned char v : img) sum += v;
        return sum / img.size();
    }
    static int changed(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
        int n = 0;
        // Steps over whole RGB pixels and compares only red, which is enough for a grey scene.
        // Differences of up to 8 levels count as rounding.
        for (size_t i = 0; i < a.size(); i += 3) n += std::abs(int(a[i]) - int(b[i])) > 8;
        return n;
    }
};
glwindow *CausticsScreen::win = nullptr;

TEST_P(CausticsScreen, PatternMovesOverTheLitFloorAndSwitchesOff) {
    std::vector<unsigned char> plain = frame(false, 0);
    int pixels = win->w * win->h;
    // The lit floor: 200 x 128 x 2 / 255, near 200.
    rgbpixel centre = pixelat(plain, win->w, win->w / 2, win->h / 2);
    ASSERT_NEAR(centre.r, 200, 12);

    // 600 ms is 8 frames of 75 ms, and the third picture is taken exactly one loop of 32 x 75 =
    // 2400 ms after the second.
    std::vector<unsigned char> early = frame(true, 0), later = frame(true, 600), again = frame(true, 600 + 32 * 75);
    // Multiplied in: never brighter than the lit floor, darker on the whole, with a visible pattern.
    EXPECT_LT(mean(early), mean(plain) - 10);
    // The modifier keeps the pattern at 0.4 or above, so the mean can't drop below that share of
    // the plain floor. 0.35 leaves some margin.
    EXPECT_GT(mean(early), mean(plain) * 0.35);
    int lo = 255, hi = 0;
    for (size_t i = 0; i < early.size(); i += 3) lo = std::min(lo, int(early[i])), hi = std::max(hi, int(early[i]));
    EXPECT_GT(hi - lo, 40);
    // Eight frames later the pattern has moved; a whole loop later it is the same.
    EXPECT_GT(changed(early, later), pixels / 10);
    // Allows one pixel in a hundred to differ, since the blend is worked out anew for the later
    // time.
    EXPECT_LE(changed(later, again), pixels / 100);

    // Scale 0 or frame time 0: no caustics pass at all.
    causticscale = 0;
    // Not a single pixel may differ from the plain floor by more than the 8 levels that changed
    // allows.
    EXPECT_LE(changed(frame(true, 600), plain), 0);
    // The scale goes back to a working value first, so that only the frame time of 0 can turn the
    // pass off below.
    causticscale = 100;
    causticmillis = 0;
    EXPECT_LE(changed(frame(true, 600), plain), 0);
}

// The two fixed cases differ only in the unit count: the second lowers maxtmus to 2, which forces
// the extra pass even on a card with more units.
INSTANTIATE_TEST_SUITE_P(Paths, CausticsScreen,
                         testing::Values(pathcase{"fixed", 0, 0}, pathcase{"fixedextrapass", 0, 2},
                                         pathcase{"assembly", 1, 0}, pathcase{"glsl", 2, 0}),
                         [](const testing::TestParamInfo<pathcase> &i) { return std::string(i.param.name); });

} // namespace
