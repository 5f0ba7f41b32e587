// Shadow maps: the blur kernel, the shadow ambient, which casters and arrays the map takes, and on a
// real window, on both shader paths, a model darkening the world floor under it through the shadow-map
// shader variants, blurred or not, with the depth peel, and the debug overlay.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "consolecapture.h"
#include "fakegameclient.h"
#include "glwindow.h"
#include "models/models.h"
#include "models/rendermodel.h"
#include "handarrays.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/lightmap.h"
#include "world/mapfile.h"

namespace {

TEST(ShadowMapKernel, WeightsSumToOneAndZeroRadiusMakesNone) {
    int saved[2] = {blurshadowmap, blursmsigma};
    for (int n = 1; n <= 3; n++) {
        blurshadowmap = n;
        blursmsigma = 100;
        makeblurkernel();
        // The centre tap once, each side tap twice.
        float total = blurtapweights[0];
        for (int i = 1; i <= n; i++) total += 2 * blurtapweights[i];
        EXPECT_NEAR(total, 1, 1e-5) << n;
        for (int i = n + 1; i < 4; i++) EXPECT_EQ(blurtapweights[i], 0) << n;
        // Each bilinear tap lies between its two texels.
        for (int i = 1; i <= n; i++) {
            float centre = blurtapoffsets[i] + blurtapoffsets[i - 1];
            EXPECT_GE(centre, 2 * i - 1) << n;
            EXPECT_LE(centre, 2 * i) << n;
        }
    }
    blurshadowmap = 1;
    makeblurkernel();
    float one[4];
    for (int i = 0; i < 4; i++) one[i] = blurtapweights[i];
    blurshadowmap = 0;
    makeblurkernel();
    for (int i = 0; i < 4; i++) EXPECT_EQ(blurtapweights[i], one[i]) << "radius 0 makes no kernel";
    blurshadowmap = saved[0];
    blursmsigma = saved[1];
    makeblurkernel();
}

TEST(ShadowMapAmbient, GreyPackedOrFromTheMapsLight) {
    int saved = shadowmapambient;
    worldfileheader savedheader = worldheader;
    struct row {
        int ambient, maplevel, sky[3], want[3];
    } rows[] = {
        {200, 0, {0, 0, 0}, {200, 200, 200}},
        {256, 0, {0, 0, 0}, {0, 1, 0}},
        {0x102030, 0, {0, 0, 0}, {16, 32, 48}},
        {0, 10, {0, 0, 0}, {25, 25, 25}},
        {0, 60, {0, 0, 0}, {120, 120, 120}},
        {0, 50, {100, 0, 200}, {80, 50, 140}},
    };
    for (const row &r : rows) {
        shadowmapambient = r.ambient;
        worldheader.ambient = (unsigned char)r.maplevel;
        for (int i = 0; i < 3; i++) worldheader.skylight[i] = (unsigned char)r.sky[i];
        int got[3];
        shadowmapambientcolour(got);
        for (int i = 0; i < 3; i++) EXPECT_EQ(got[i], r.want[i]) << r.ambient << " " << r.maplevel << " " << i;
    }
    shadowmapambient = saved;
    worldheader = savedheader;
}

// The map's frame around a camera looking straight down at (512, 512, 100): map coordinates are
// world offsets divided by the radius, the focus 32 above the camera.
struct ShadowMapFrame : testing::Test {
    dynent camera;
    dynent *savedcamera = cameraent;
    int saved[6] = {shadowmap, shadowmapcasters, shadowmapradius, blurtile, blurshadowmap, shadowtexsize};
    unsigned int savedtexture = shadowtexture;
    void SetUp() override {
        camera.position = vec(512, 512, 100);
        camera.yaw = 0;
        camera.pitch = -90;
        cameraent = &camera;
        shadowmapradius = 64;
        shadowtexsize = 512;
        shadowfocus = vec(512, 512, 132);
        shadowmapcasters = 0;
        shadowmapcasterrect[0] = shadowmapcasterrect[1] = 1;
        shadowmapcasterrect[2] = shadowmapcasterrect[3] = -1;
        memset(blurtilemask, 0, sizeof(blurtilemask));
    }
    void TearDown() override {
        cameraent = savedcamera;
        shadowmap = saved[0];
        shadowmapcasters = saved[1];
        shadowmapradius = saved[2];
        blurtile = saved[3];
        blurshadowmap = saved[4];
        shadowtexsize = saved[5];
        shadowtexture = savedtexture;
        shadowmappass = false;
    }
};

TEST_F(ShadowMapFrame, CastersAreTakenInRangeAndClampedAtTheEdge) {
    shadowmappass = true;
    EXPECT_TRUE(inshadowrange(vec(512, 512, 60), 4));
    EXPECT_FALSE(inshadowrange(vec(700, 512, 60), 4)) << "beyond the radius";
    EXPECT_FALSE(inshadowrange(vec(512, 512, 140), 4)) << "above the focus";
    shadowmappass = false;
    EXPECT_FALSE(inshadowrange(vec(512, 512, 60), 4)) << "only while the map is drawn";

    EXPECT_FALSE(noteshadowcaster(vec(700, 512, 60), 4, 4));
    EXPECT_EQ(shadowmapcasters, 0);
    // Half over the right edge: the rectangle stops at 1 and the tiles at 31.
    ASSERT_TRUE(noteshadowcaster(vec(574, 512, 60), 8, 4));
    EXPECT_EQ(shadowmapcasters, 1);
    EXPECT_FLOAT_EQ(shadowmapcasterrect[2], 1);
    EXPECT_NEAR(shadowmapcasterrect[0], 54.0f / 64, 1e-5);
    EXPECT_NEAR(shadowmapcasterrect[1], -8.0f / 64, 1e-5);
    EXPECT_NEAR(shadowmapcasterrect[3], 8.0f / 64, 1e-5);
    EXPECT_TRUE(blurtilemask[16] & (1u << 31));
    EXPECT_EQ(blurtilemask[16] & (1u << 20), 0u);
    EXPECT_EQ(blurtilemask[0], 0u);
    EXPECT_EQ(blurtilemask[32], 0u) << "the last word stays empty";
}

TEST_F(ShadowMapFrame, ArraysReceiveOnlyNearCasters) {
    shadowmap = 1;
    shadowtexture = 1; // stands for a made map; nothing here reaches GL
    vertexarray va;
    int lo[3] = {500, 500, 40}, hi[3] = {524, 524, 48};
    for (int k = 0; k < 3; k++) va.shadowmin[k] = lo[k], va.shadowmax[k] = hi[k];
    EXPECT_FALSE(isshadowreceiver(&va)) << "no casters this frame";
    ASSERT_TRUE(noteshadowcaster(vec(512, 512, 60), 4, 4));
    EXPECT_TRUE(isshadowreceiver(&va));
    for (int tile = 0; tile < 2; tile++) {
        blurtile = tile;
        vertexarray away = va;
        away.shadowmin[0] = 560, away.shadowmax[0] = 570;
        EXPECT_FALSE(isshadowreceiver(&away)) << tile;
    }
    vertexarray empty = va;
    empty.shadowmin[2] = 50, empty.shadowmax[2] = 40;
    EXPECT_FALSE(isshadowreceiver(&empty)) << "an empty box";
    shadowmap = 0;
    EXPECT_FALSE(isshadowreceiver(&va)) << "shadowmap 0";
}

// A model whose box is 16 x 16 x 10 above its position, drawn as a square 10 above the position.
struct squaremodel : model {
    explicit squaremodel(const char *n) : model(n) {}
    void framebox(int, vec &c, vec &h) override {
        c = vec(0, 0, 5);
        h = vec(8, 8, 5);
    }
    void drawinstance(int, int, float, int, const vec &o, float, float, dynent *, modelmount *, const vec &,
                      const vec &) override {
        glBegin(GL_QUADS);
        glVertex3f(o.x - 8, o.y - 8, o.z + 10);
        glVertex3f(o.x + 8, o.y - 8, o.z + 10);
        glVertex3f(o.x + 8, o.y + 8, o.z + 10);
        glVertex3f(o.x - 8, o.y + 8, o.z + 10);
        glEnd();
    }
    void overridetexture(int) override {}
    bool loadfiles() override { return loaded = true; }
    const char *modelname() override { return name; }
    int modelkind() override { return 1; }
    void enterdraw() override {}
    void leavedraw() override {}
};
model *makesquare(const char *name) { return new squaremodel(name); }

// The game's actors: one shadow-casting model standing on the floor at the middle of the view.
struct squarecaster : fakegameclient {
    bool cast = true;
    void drawactors() override {
        if (!cast) return;
        vec colour(1, 1, 1), dir(0, 0, 1);
        submitmodel(colour, dir, "square", ANIM_IDLE | ANIM_LOOP, 0, 0, vec(32, 32, 10), 0, 0, 0, 0, nullptr,
                    MDL_SHADOW, nullptr);
    }
};

// The floor of a hand-built array (white, lightmap grey 200) seen from above on a 64 x 64 window;
// the shaders of the path in the parameter.
struct ShadowMapScreen : testing::TestWithParam<int> {
    static glwindow *win;
    int savedpath = shaderpath, saveddetail = shaderdetail, savedmap = shadowmap, savedambient = shadowmapambient,
        savedradius = shadowmapradius;
    worldfileheader savedheader = worldheader;
    std::vector<unsigned int> savedglids;
    GLuint white = 0, grey = 0;
    gltexture record;
    renderstate state;
    dynent camera;
    squarecaster client;
    scopedgameclient *installed = nullptr;
    model *(*savedmakers[2])(const char *) = {nullptr, nullptr};
    bool started = false;

    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    static GLuint solid(unsigned char level) {
        return solidtexture(level, level, level);
    }
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        int path = GetParam();
        if (path == 2 && !glCreateProgramObject_) GTEST_SKIP() << "no high-level shaders";
        if (path == 1 && !glBindProgram_) GTEST_SKIP() << "no assembly programs";
        started = true;
        shaderpath = path;
        shaderdetail = 3;
        unbindprograms();
        consolecapture con;
        loadstdshaders();
        con.finish();
        texturereset();
        white = solid(255);
        grey = solid(100);
        record.id = white;
        record.w = record.h = 4;
        for (int i = 0; i < 2; i++) {
            texslot *s = slots.add(new texslot);
            texlayer &d = s->layers.add();
            d.kind = LAYER_DIFFUSE;
            d.tex = &record;
            s->loaded = true;
            s->shader = path ? findshader("stdworld") : nullptr;
        }
        slotcount = slots.length();
        savedglids.assign(lightmapglids.getbuf(), lightmapglids.getbuf() + lightmapglids.length());
        lightmapglids.setsize(0);
        for (int i = 0; i < LM_RESERVED; i++) lightmapglids.add(grey);
        camera.position = vec(32, 32, 40);
        camera.yaw = 0;
        camera.pitch = -90;
        installed = new scopedgameclient(&client);
        for (int i = 0; i < 2; i++) savedmakers[i] = modelmakers[i];
        modelmakers[0] = makesquare;
        modelmakers[1] = nullptr;
        cameraent = &camera;
        shadowmap = 1;
        shadowmapambient = 20;
        // The least area, so the window's 64-texel map still holds the caster whole under the blur.
        shadowmapradius = 64;
    }
    void TearDown() override {
        if (!started) return;
        freeshadowmap();
        freeallmodels();
        for (int i = 0; i < 2; i++) modelmakers[i] = savedmakers[i];
        delete installed;
        unbindprograms();
        texturereset();
        lightmapglids.setsize(0);
        for (unsigned int id : savedglids) lightmapglids.add(id);
        glDeleteTextures(1, &white);
        glDeleteTextures(1, &grey);
        shaderpath = savedpath;
        shaderdetail = saveddetail;
        shadowmap = savedmap;
        shadowmapambient = savedambient;
        shadowmapradius = savedradius;
        worldheader = savedheader;
    }
    // The map from the light, then the floor lit in the world pass's state (whose set-up draws the map
    // again when it has a framebuffer, as in the program).
    void frame(vertexarray *va) {
        glViewport(0, 0, win->w, win->h);
        drawshadowmap();
        topdownview(win);
        state = renderstate();
        setupworldtexunits(state, false, false);
        const float none[4] = {0, 0, 0, 0};
        fogplaneparams(none, true);
        glFogf(GL_FOG_START, 0);
        glFogf(GL_FOG_END, 100000);
        bindshadowmaptexture();
        glPushMatrix();
        resetvaorigin();
        drawarraypass(state, va, currentdrawset(va), PASS_LIGHTMAP, false);
        glPopMatrix();
        unbindshadowmaptexture();
        cleanupworldtexunits(state);
        glDisableClientState(GL_VERTEX_ARRAY);
        unbindprograms();
        // The program keeps the assembly programs enabled from start-up on.
        if (shaderpath && glBindProgram_) {
            glEnable(GL_VERTEX_PROGRAM_ARB);
            glEnable(GL_FRAGMENT_PROGRAM_ARB);
        }
    }
    // The middle row of the shadow map, three bytes a texel.
    static std::vector<unsigned char> maprow() {
        std::vector<unsigned char> px(shadowtexsize * shadowtexsize * 3);
        glBindTexture(GL_TEXTURE_2D, shadowtexture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        int mid = shadowtexsize / 2;
        auto row = px.begin() + mid * shadowtexsize * 3;
        return std::vector<unsigned char>(row, row + shadowtexsize * 3);
    }
    static rgbpixel at(int x, int y) {
        std::vector<unsigned char> img = win->read();
        return pixelat(img, win->w, x, win->h - 1 - y);
    }
};
glwindow *ShadowMapScreen::win = nullptr;

TEST_P(ShadowMapScreen, CasterDarkensTheFloorUnderItAndNothingElse) {
    handarrays a;
    a.quad(1, 2, 5, 0, 0, 64, 64); // z faces towards the light
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    // Hand-made arrays have no cubes to take their shadow box from.
    for (int k = 0; k < 3; k++) va->shadowmin[k] = 0, va->shadowmax[k] = k < 2 ? 64 : 12;
    va->frustumclass = VIS_INSIDE;
    handarrays::show({va});

    if (GetParam() == 0) {
        // No map without shaders (the models keep their planar shadows): the floor under the caster
        // is lit like the rest.
        frame(va);
        EXPECT_EQ(shadowtexture, 0u);
        EXPECT_FALSE(isshadowreceiver(va));
        EXPECT_GT(at(32, 32).r, 100);
        EXPECT_EQ(at(32, 32).r, at(8, 8).r);
        return;
    }
    bool savedfbo = capfbo;
    int savedblur = blurshadowmap, savedpeel = smdepthpeel;
    // Into a framebuffer where the card has them, else in the window's corner; blurred or not, with
    // the receivers peeled or not.
    struct setting {
        int fbo, blur, peel;
    } settings[] = {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 3, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}};
    for (const setting &c : settings) {
        if (c.fbo && !savedfbo) continue;
        SCOPED_TRACE(testing::Message() << (c.fbo ? "framebuffer" : "window") << " blur " << c.blur << " peel "
                                        << c.peel);
        capfbo = c.fbo != 0;
        blurshadowmap = c.blur;
        smdepthpeel = c.peel;
        makeblurkernel();
        freeshadowmap();
        shadowmap = 1;
        client.cast = false;
        frame(va);
        rgbpixel under0 = at(32, 32), beside0 = at(8, 8);
        EXPECT_EQ(shadowmapcasters, 0);
        EXPECT_FALSE(isshadowreceiver(va)) << "no casters, no receivers";
        EXPECT_GT(under0.r, 100) << "lit floor";

        client.cast = true;
        frame(va);
        ASSERT_NE(shadowtexture, 0u);
        EXPECT_EQ(shadowframebuffer != 0, c.fbo != 0);
        EXPECT_EQ(shadowmapcasters, 1);
        EXPECT_TRUE(isshadowreceiver(va));
        rgbpixel under = at(32, 32), beside = at(8, 8);
        EXPECT_LT(under.r, under0.r - 40) << "under the caster";
        EXPECT_NEAR(under.r, 40, 6) << "the light capped at the shadow ambient, doubled as the world shader does";
        EXPECT_EQ(beside.r, beside0.r) << "away from the caster";
        // Through the caster's middle row of the map: the blur leaves soft edges, the depth peel the
        // floor's depth in blue where the caster stands.
        std::vector<unsigned char> row = maprow();
        int mid = shadowtexsize / 2, soft = 0;
        for (int x = 0; x < shadowtexsize; x++) soft += row[3 * x + 1] > 0 && row[3 * x + 1] < 255;
        EXPECT_EQ(soft > 0, c.blur > 0) << soft;
        EXPECT_EQ(row[3 * mid + 2] > 100, c.peel != 0) << int(row[3 * mid + 2]);
        EXPECT_EQ(row[3 * 2 + 2], 0) << "no caster, no receiver depth";

        shadowmap = 0;
        frame(va);
        EXPECT_EQ(at(32, 32).r, under0.r) << "shadowmap 0";
        EXPECT_EQ(at(8, 8).r, beside0.r);
    }
    capfbo = savedfbo;
    blurshadowmap = savedblur;
    smdepthpeel = savedpeel;
    makeblurkernel();
}

// A ledge between the caster and the floor, seen only by the depth peel (the frame draws the floor
// alone): with the peel the floor under the ledge keeps its light, without it the shadow falls through.
TEST_P(ShadowMapScreen, DepthPeelStopsTheShadowAtTheFirstSurfaceBelowTheCaster) {
    if (GetParam() == 0) GTEST_SKIP() << "no map on this path";
    if (!capminmax) GTEST_SKIP() << "no blend min/max";
    handarrays a;
    a.quad(1, 2, 5, 0, 0, 64, 64);
    vertexarray *floor = a.make();
    // The ledge over x 0..30 at height 18, two below the caster.
    slotfaces *e = fullcollector.find(1, 2, 0, true);
    int c[4] = {handarrays::vertex(0, 0, 18), handarrays::vertex(30, 0, 18), handarrays::vertex(30, 64, 18),
                handarrays::vertex(0, 64, 18)};
    for (int i : {0, 1, 2, 0, 2, 3}) e->dims[5].add((uint16_t)c[i]);
    fullcollector.tris += 2;
    vertexarray *ledge = a.make();
    ASSERT_TRUE(floor && ledge);
    for (int k = 0; k < 3; k++) {
        floor->shadowmin[k] = 0, floor->shadowmax[k] = k < 2 ? 64 : 12;
        ledge->shadowmin[k] = k == 2 ? 18 : 0, ledge->shadowmax[k] = k == 0 ? 30 : k == 1 ? 64 : 18;
    }
    floor->frustumclass = ledge->frustumclass = VIS_INSIDE;
    handarrays::show({ledge, floor});
    int saved[3] = {smdepthpeel, shadowmappeelbias, blurshadowmap};
    shadowmappeelbias = 2;
    blurshadowmap = 0;
    for (int peel = 1; peel >= 0; peel--) {
        SCOPED_TRACE(peel ? "peeled" : "not peeled");
        smdepthpeel = peel;
        frame(floor);
        ASSERT_EQ(shadowmapcasters, 1);
        EXPECT_NEAR(at(37, 32).r, 40, 6) << "open floor under the caster";
        if (peel)
            EXPECT_GT(at(27, 32).r, 150) << "under the ledge";
        else
            EXPECT_NEAR(at(27, 32).r, 40, 6) << "under the ledge";
    }
    smdepthpeel = saved[0];
    shadowmappeelbias = saved[1];
    blurshadowmap = saved[2];
}

TEST_P(ShadowMapScreen, DebugOverlayShowsTheMapTheCastersAndTheBlurredTiles) {
    if (GetParam() == 0) GTEST_SKIP() << "no map on this path";
    handarrays a;
    a.quad(1, 2, 5, 0, 0, 64, 64);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    for (int k = 0; k < 3; k++) va->shadowmin[k] = 0, va->shadowmax[k] = k < 2 ? 64 : 12;
    handarrays::show({va});
    frame(va);
    ASSERT_EQ(shadowmapcasters, 1);
    unsigned int mask[33];
    memcpy(mask, blurtilemask, sizeof(mask));
    // The HUD's space: the overlay takes the top-left half of the 64 x 64 window.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, win->w, win->h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    win->clear(0, 0, 0);
    glEnable(GL_TEXTURE_2D);
    drawshadowmapdebug();
    rgbpixel centre = at(16, 64 - 16), corner = at(1, 64 - 1), outside = at(48, 64 - 48);
    EXPECT_EQ(centre.r, 255) << "the caster rectangle";
    EXPECT_EQ(centre.g, 255) << "the map where the caster stands";
    EXPECT_GE(centre.b, 127) << "a blurred tile";
    EXPECT_EQ(corner.r + corner.g + corner.b, 0) << "the map's empty corner";
    EXPECT_EQ(outside.r + outside.g + outside.b, 0) << "beyond the overlay";
    EXPECT_EQ(memcmp(mask, blurtilemask, sizeof(mask)), 0) << "the frame's tile mask is left as it was";
    unbindprograms();
}

TEST_P(ShadowMapScreen, MapSideIsCappedByTheCardAndTheWindow) {
    if (GetParam() == 0) GTEST_SKIP() << "no map on this path";
    int saved[2] = {hwtexsize, shadowmapsize};
    shadowmapsize = 11;
    for (int card : {1024, 256}) {
        hwtexsize = card;
        freeshadowmap();
        drawshadowmap();
        ASSERT_NE(shadowtexture, 0u);
        // Drawn in the 64 x 64 window's corner without framebuffers.
        EXPECT_EQ(shadowtexsize, shadowframebuffer ? card : 64) << card;
    }
    freeshadowmap();
    EXPECT_EQ(shadowtexture, 0u);
    hwtexsize = saved[0];
    shadowmapsize = saved[1];
}

INSTANTIATE_TEST_SUITE_P(Paths, ShadowMapScreen, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &i) {
                             return std::string(i.param == 0 ? "fixed" : i.param == 1 ? "assembly" : "glsl");
                         });

} // namespace
