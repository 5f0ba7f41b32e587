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
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/mapfile.h"
#include "world/material.h"
#include "world/worldcommands.h"

namespace {

// The engine-wide values these tests change come back afterwards.
struct scopedwaterstate {
    // cameraent has to come back because the tests point it at dynents of their own, which are
    // gone once the test or loop pass ends.
    dynent *camera = cameraent;
    int subdiv = watersubdiv, lod = waterlod, millis = gamemillis;
    // Arrays can't be initialised from another array, so the colours are copied in the constructor
    // body instead of here.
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

// Each script runs through the console and the result is read back with watertint and lavatint,
// which turn a stored 0 0 0 into the default. Components keep their low byte: 300 & 255 is 44.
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
        // Both colours start at zero in each case, so the third script, which names no lava
        // colour, must yield the default lava and not the 44 4 5 of the case before.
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

// The step is 1 << (watersubdiv + distance / 64) with these settings. At 130 below, 130 / 64 is 2,
// so 1 << 4 = 16; at 990 away it is 15, so 1 << 17. The last case shows the shift stops at 30,
// where an int still holds the result.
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

// Points on the border give back t unchanged whatever the surface's place or size, so two surfaces
// that meet ripple alike along the shared edge and no gap opens between them.
TEST(water, rippleisthesamealongeveryedge) {
    const int x = 64, y = 32, size = 16;
    const float t = 1.25f;
    // The loop includes i == size, so the corners are checked from both of their edges.
    for (int i = 0; i <= size; i++) {
        float along = float(i);
        EXPECT_FLOAT_EQ(t, rippleangle(x + along, y, x, y, size, t));
        EXPECT_FLOAT_EQ(t, rippleangle(x + along, y + size, x, y, size, t));
        EXPECT_FLOAT_EQ(t, rippleangle(x, y + along, x, y, size, t));
        EXPECT_FLOAT_EQ(t, rippleangle(x + size, y + along, x, y, size, t));
    }
    // The centre must differ, or a function that returned t everywhere would pass the loop above.
    EXPECT_NE(t, rippleangle(x + 8, y + 8, x, y, size, t));
}

TEST(water, recordsshareaheightandholdsixteen) {
    scopedwaterstate keep;
    // scopedwaterstate does not cover these two, so the test saves them here and puts them back at
    // its end. The checks between are EXPECTs, which do not return early.
    int reflect = waterreflect, refract = waterrefract;
    waterreflect = waterrefract = 0; // records only, no images
    freereflections();
    reflectframe++;
    matsurface tops[18] = {};
    for (int i = 0; i < 18; i++) {
        // Heights are 64 twice, then 102 to 117: 17 different ones for 16 records, with 117
        // arriving last.
        tops[i].origin[2] = i < 2 ? 64 : 100 + i; // the first two share a height
        tops[i].material = MAT_WATER;
        tops[i].orientation = 5;
        tops[i].cspan = tops[i].rspan = 8;
        reflectionfor(tops[i]);
    }
    // 17 heights: the last does not fit this frame
    EXPECT_EQ(MAXREFLECTIONS, reflectpasscount);
    // Records are filled from the front, and the second surface at 64 joins the first one's list
    // instead of taking a record of its own.
    EXPECT_EQ(64, reflectbuffers[0].height);
    EXPECT_EQ(2, reflectbuffers[0].surfaces.length());
    for (const auto &r : reflectbuffers) EXPECT_NE(100 + 17, r.height);
    // A frame later the least recently used record takes a new height.
    reflectframe++;
    // The count belongs to one frame, so the test clears it along with each step of reflectframe.
    reflectpasscount = 0;
    reflectionfor(tops[17]);
    EXPECT_EQ(1, reflectpasscount);
    // All records were last used in the same frame, so the tie goes to the first. Its list holds
    // one surface, so the two from height 64 were dropped when it changed hands.
    EXPECT_EQ(117, reflectbuffers[0].height);
    EXPECT_EQ(1, reflectbuffers[0].surfaces.length());
    // The next frame counts it again, however little time passed.
    reflectframe++;
    reflectpasscount = 0;
    reflectionfor(tops[17]);
    EXPECT_EQ(1, reflectpasscount);
    // Still one: the list starts afresh in a new frame and does not grow by the same surface each
    // time.
    EXPECT_EQ(1, reflectbuffers[0].surfaces.length());
    // The surface lists hold pointers into tops, so the records are freed while that array still
    // exists. A height of -1 marks a free record.
    freereflections();
    for (const auto &r : reflectbuffers) EXPECT_EQ(-1, r.height);
    waterreflect = reflect;
    waterrefract = refract;
}

struct watergl : testing::Test {
    glwindow win;
    void SetUp() override {
        if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    }
    // Googletest calls TearDown after a skipped SetUp too, so this also runs when open returned
    // false.
    void TearDown() override { win.close(); }
};

// renderwaterlod returns the step it chose. A step larger than the surface draws nothing and is
// left to the caller, while a step equal to the size is still drawn, as the third case shows: 70 /
// 64 is 1, so the step is 1 << 3 = 8.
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
        // statextraverts is a running total, so it is cleared before each draw whose vertices are
        // counted.
        statextraverts = 0;
        EXPECT_EQ(c.result, renderwaterlod(0, 0, 0, c.size, MAT_WATER)) << c.what;
        EXPECT_EQ(c.verts, statextraverts) << c.what;
    }
    // A big surface seen from inside splits: the nearest quarter sets the result.
    dynent camera = testbody(8, 8, 10);
    cameraent = &camera;
    statextraverts = 0;
    // The camera is 10 above the corner quarter, which gives step 4. Quarters further off may use
    // larger steps, but the smallest one is returned.
    EXPECT_EQ(4, renderwaterlod(0, 0, 0, 256, MAT_WATER));
    EXPECT_GT(statextraverts, 0);
    // Materials without ripples draw nothing.
    statextraverts = 0;
    drawripplesurface(4, 0, 0, 0, 8, 3);
    EXPECT_EQ(0, statextraverts);
}

// The share is 0.75 x depth / fog, then clamped by mode. Depth 300 gives 1.5, cut to 0.95; depth 1
// gives 0.005, raised to 0.3 for reflection and 0.6 for plain water. Zero fog gives 1.0, above
// that cap, so it is settled apart from the clamp and before any division.
TEST(water, depthsharesfollowthefogdistance) {
    struct {
        int depth, fog, mode;
        float share;
    } cases[] = {
        {100, 150, WATERMODE_REFLECT, 0.5f},   // 100 x 0.75 / 150
        {100, 150, WATERMODE_PLAIN, 0.6f},     // the floor of plain water
        {300, 150, WATERMODE_REFLECT, 0.95f},  // deep water never hides the floor wholly
        {10000, 150, WATERMODE_PLAIN, 0.95f},  // bottomless
        {1, 150, WATERMODE_REFLECT, 0.3f},
        {1, 150, WATERMODE_PLAIN, 0.6f},
        {1, 150, WATERMODE_REFRACT, 0.005f},   // the fixed refraction has no floor
        {-20, 150, WATERMODE_REFRACT, 0.0f},   // nor goes below nothing
        {100, 0, WATERMODE_REFLECT, 1.0f},     // without fog the colour covers all
        {100, 0, WATERMODE_REFRACT, 1.0f},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(c.share, waterdepthalpha(c.depth, c.fog, c.mode), 1e-6f) << c.depth << " " << c.fog << " " << c.mode;
}

// --- the water pass on each path ---

const char *const PATHNAMES[3] = {"fixed", "assembly", "glsl"};
const char *const WATERSHADERS[4] = {"water", "waterreflect", "waterrefract", "waterfade"};

// Runs each test once per render path against one hand-made reflection record, so the pass can be
// checked without rendering any reflection. The window is shared by the suite; everything else is
// saved by the member initialisers, before SetUp changes it, and put back in TearDown.
struct WaterPass : testing::TestWithParam<int> {
    static glwindow *win;
    scopedwaterstate keep;
    dynent camera = testbody(4, 4, 80);
    int waspath = shaderpath, wasreflect = waterreflect, wasrefract = waterrefract, wasfade = waterfade;
    int wasvertwater = vertwater, wascount = reflectpasscount;
    bool wasfbo = capfbo, loaded = false;
    matsurface top = {};
    // Zero until SetUp reaches glGenTextures, which is how TearDown knows whether there is
    // anything to delete.
    unsigned int images[2] = {0, 0};

    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        int path = GetParam();
        if (!haspath(path)) GTEST_SKIP() << "no " << PATHNAMES[path] << " programs";
        // Programs are unbound while the old path is still current, and TearDown keeps the same
        // order: unbind first, then restore shaderpath.
        unbindprograms();
        shaderpath = path;
        if (path) {
            // Set before loading, so that a load that fails and skips the test is still followed
            // by an unbind.
            loaded = true;
            if (!loadpathshaders({WATERSHADERS[0], WATERSHADERS[1], WATERSHADERS[2], WATERSHADERS[3]}))
                GTEST_SKIP() << "shaders of another path";
        }
        cameraent = &camera;
        // With this off the 8 x 8 surface is drawn from its four corners, the count of 4 the tests
        // below expect.
        vertwater = 0;
        freereflections();
        reflectframe++;
        top.origin[0] = top.origin[1] = 0;
        top.origin[2] = 64;
        top.cspan = top.rspan = 8;
        top.depth = 100;
        top.material = MAT_WATER;
        top.orientation = 5;
        glGenTextures(2, images);
        reflectbuffer &r = reflectbuffers[0];
        r.height = 64;
        // Stamped with the current frame, as if the surface had just been seen.
        r.used = reflectframe;
        r.reflecttex = images[0];
        r.refracttex = images[1];
        // The list keeps the address of a fixture member, so TearDown must free the records before
        // the fixture goes.
        r.surfaces.add(&top);
        reflectpasscount = 1;
    }
    void TearDown() override {
        // The record's images are the test's own.
        reflectbuffers[0].reflecttex = reflectbuffers[0].refracttex = 0;
        freereflections();
        if (images[0]) glDeleteTextures(2, images);
        if (loaded) unbindprograms();
        shaderpath = waspath;
        waterreflect = wasreflect;
        waterrefract = wasrefract;
        waterfade = wasfade;
        vertwater = wasvertwater;
        reflectpasscount = wascount;
        capfbo = wasfbo;
        texturereset();
    }
    // GL reports the texture binding of the active unit, so the unit is switched for the query.
    // Unit 0 is active afterwards, whatever was active before.
    static int bound(int unit) {
        GLint id = 0;
        glActiveTexture_(GL_TEXTURE0_ARB + unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &id);
        glActiveTexture_(GL_TEXTURE0_ARB);
        return id;
    }
};
glwindow *WaterPass::win = nullptr;

// The GL state a pass could leave changed.
struct glsnapshot {
    // The texture binding, the 2D texturing flag and the texture matrix are those of the active
    // unit; changes left on other units do not show here.
    GLboolean cull, blend, depthmask, texturing;
    GLint matrixmode, active, texture, blendsrc, blenddst;
    GLfloat colour[4], texmatrix[16];
    void take() {
        cull = glIsEnabled(GL_CULL_FACE);
        blend = glIsEnabled(GL_BLEND);
        texturing = glIsEnabled(GL_TEXTURE_2D);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthmask);
        glGetIntegerv(GL_MATRIX_MODE, &matrixmode);
        glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_BLEND_SRC, &blendsrc);
        glGetIntegerv(GL_BLEND_DST, &blenddst);
        glGetFloatv(GL_CURRENT_COLOR, colour);
        glGetFloatv(GL_TEXTURE_MATRIX, texmatrix);
    }
    bool operator==(const glsnapshot &o) const {
        return cull == o.cull && blend == o.blend && depthmask == o.depthmask && texturing == o.texturing &&
               matrixmode == o.matrixmode && active == o.active && texture == o.texture && blendsrc == o.blendsrc &&
               blenddst == o.blenddst && !memcmp(colour, o.colour, sizeof(colour)) &&
               !memcmp(texmatrix, o.texmatrix, sizeof(texmatrix));
    }
};

TEST_P(WaterPass, novisiblewatertouchesnoglstate) {
    glEnable(GL_CULL_FACE);
    // These values differ from GL's defaults, so a pass that resets state to the defaults instead
    // of leaving it alone is caught too.
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    glColor4f(0.25f, 0.5f, 0.75f, 1);
    glBindTexture(GL_TEXTURE_2D, images[1]);
    shaderentry *before = boundshader;
    glsnapshot a, b;
    a.take();
    // The record stays filled; the zero count alone tells the pass there is no water to draw.
    reflectpasscount = 0;
    drawwaterpass();
    b.take();
    EXPECT_TRUE(a == b);
    EXPECT_EQ(before, boundshader);
    // The same frame with its water drawn puts back what it changed, but not the colour.
    reflectpasscount = 1;
    drawwaterpass();
    b.take();
    // Fields are compared one by one because the bound texture, the blend factors and the
    // texturing flag are not held to their old values after a drawn pass.
    EXPECT_EQ(a.cull, b.cull);
    EXPECT_EQ(a.blend, b.blend);
    EXPECT_EQ(a.depthmask, b.depthmask);
    EXPECT_EQ(a.matrixmode, b.matrixmode);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(0, memcmp(a.texmatrix, b.texmatrix, sizeof(a.texmatrix)));
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

// Refraction selects its shader with or without reflection. The fade counts only on top of both,
// and is ignored in the second case, where refraction is off.
TEST_P(WaterPass, shaderfollowsthesettings) {
    if (!shaderpath) GTEST_SKIP() << "combiners, no shaders";
    struct {
        int reflect, refract, fade;
        bool fbo;
        const char *shader;
    } cases[] = {
        {0, 0, 0, true, "water"},
        {1, 0, 1, true, "waterreflect"},
        {1, 1, 0, true, "waterrefract"},
        {0, 1, 0, true, "waterrefract"},
        {1, 1, 1, true, "waterfade"},
        {1, 1, 1, false, "waterrefract"}, // the fade needs the alpha of a framebuffer's refraction
    };
    for (const auto &c : cases) {
        waterreflect = c.reflect;
        waterrefract = c.refract;
        waterfade = c.fade;
        capfbo = c.fbo;
        // Binding another shader first means the name checked below comes from this pass and not
        // from the previous case.
        useshader(stdshaderdefault, nullptr);
        drawwaterpass();
        ASSERT_NE(boundshader, nullptr) << c.shader;
        EXPECT_STREQ(c.shader, boundshader->name) << c.reflect << c.refract << c.fade << c.fbo;
    }
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST_P(WaterPass, underthesurfacetherefractionisthereflection) {
    waterreflect = waterrefract = 1;
    // The refraction's unit: the fourth with shaders, the first with combiners.
    int unit = shaderpath ? 3 : 0;
    // The surface at 64 is drawn 1.1 lower, at 62.9. A camera exactly there still sees the
    // refraction in images[1]; at 60 it is below and the reflection in images[0] takes its place.
    struct {
        float z;
        unsigned int image;
    } cases[] = {
        {80, images[1]},
        {64 - 1.1f, images[1]}, // level with the drawn surface counts as above
        {60, images[0]},
    };
    for (const auto &c : cases) {
        // cameraent already points at this fixture member, so moving it is enough.
        camera.position.z = c.z;
        drawwaterpass();
        EXPECT_EQ(int(c.image), bound(unit)) << c.z;
    }
}

TEST_P(WaterPass, recordswithoutimagesareskipped) {
    waterreflect = waterrefract = 1;
    // The reflection image is still there: with both settings on, one missing image is enough to
    // skip the record.
    reflectbuffers[0].refracttex = 0;
    statextraverts = 0;
    drawwaterpass();
    EXPECT_EQ(0, statextraverts);
    reflectbuffers[0].refracttex = images[1];
    drawwaterpass();
    EXPECT_EQ(4, statextraverts);
    // Plain water needs none.
    waterreflect = waterrefract = 0;
    reflectbuffers[0].reflecttex = reflectbuffers[0].refracttex = 0;
    statextraverts = 0;
    drawwaterpass();
    EXPECT_EQ(4, statextraverts);
}

// No framebuffer format completes: said once, not tried again, and the water is drawn plain.
TEST_P(WaterPass, acardwhoseframebuffersnevercompletedrawsplainwater) {
    // The entry point is null where the framebuffer extension was not loaded, and then there is
    // nothing to replace.
    if (!glCheckFramebufferStatus_) GTEST_SKIP() << "no framebuffers";
    PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC real = glCheckFramebufferStatus_;
    // A lambda without captures converts to a plain function pointer, so it can stand in for the
    // GL entry and report every format as incomplete.
    glCheckFramebufferStatus_ = [](GLenum) -> GLenum { return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT; };
    // The names are cleared first so that freereflections leaves the fixture's images alone and
    // the record starts out free.
    reflectbuffers[0].reflecttex = reflectbuffers[0].refracttex = 0;
    freereflections();
    capfbo = true;
    waterreflect = waterrefract = 1;
    testing::internal::CaptureStdout();
    // Three frames give the code two chances to try again and repeat its message.
    for (int frame = 0; frame < 3; frame++) {
        reflectframe++;
        reflectpasscount = 0;
        reflectionfor(top);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Restored before the first ASSERT, which would return from the test and leave the replacement
    // in place for later ones.
    glCheckFramebufferStatus_ = real;
    const std::string said = "water reflections are off: no framebuffer format works on this card";
    size_t first = out.find(said);
    ASSERT_NE(first, std::string::npos) << out;
    // Searching from one past the first match finds any second copy of the message.
    EXPECT_EQ(out.find(said, first + 1), std::string::npos) << out;
    EXPECT_TRUE(reflectionsfailed());
    EXPECT_EQ(0u, reflectbuffers[0].reflecttex);
    statextraverts = 0;
    drawwaterpass();
    EXPECT_EQ(4, statextraverts);
    if (shaderpath) {
        ASSERT_NE(boundshader, nullptr);
        EXPECT_STREQ("water", boundshader->name);
    }
    // The failure is remembered apart from the settings, which keep the values they were given
    // even though plain water is drawn.
    EXPECT_EQ(1, waterreflect);
    EXPECT_EQ(1, waterrefract);
    // Freeing the records also clears the failure, so the next test, or a later reload, can try
    // framebuffers again.
    freereflections();
    EXPECT_FALSE(reflectionsfailed());
}

// The parameter is both the value given to shaderpath and the index into PATHNAMES, so the order
// of the names must match the path numbers.
INSTANTIATE_TEST_SUITE_P(paths, WaterPass, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &i) { return std::string(PATHNAMES[i.param]); });

} // namespace
