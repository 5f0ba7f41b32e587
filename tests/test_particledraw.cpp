// The particle renderer: ageing, removal, floor decals, labels and meters, and what reaches the screen
// on the fixed-function and high-level shader paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "glwindow.h"
#include "testworld.h"
#include "core/engine.h"
#include "effects/effects.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "ui/ui.h"
#include "world/dynent.h"
#include "world/physics.h"

namespace {

// Each case gives a fade, an age and the expected blend. The blend falls in a straight line and is
// cut to a whole number: fade 6 at age 3 gives 255 * 3 / 6 = 127.5, so 127. Fades of 5 or less are
// one-frame particles, at full blend and expired at any age. Fade 1000 at age 999 has blend 0 but
// is not yet expired, so the two results have to be checked apart. With a fade of 10000000, 255
// times the fade no longer fits in 32 bits. A negative age stays at 255.
TEST(ParticleAge, BlendAndRemovalFollowTheFade) {
    struct agecase {
        int fade, t, blend;
        bool expired;
    } cases[] = {
        {6, 0, 255, false}, {6, 3, 127, false}, {6, 5, 42, false}, {6, 6, 0, true},   {6, 60, 0, true},
        {5, 0, 255, true},  {5, 900, 255, true}, {1, 0, 255, true},  {1000, 999, 0, false}, {1000, 1000, 0, true},
        {10000000, 9000000, 25, false}, {100, -50, 255, false},
    };
    for (const agecase &c : cases) {
        SCOPED_TRACE(testing::Message() << "fade " << c.fade << " t " << c.t);
        fxparticle p{};
        p.fade = c.fade;
        // The record's millis is 0, so the time passed in is also its age.
        fxage a = fxparticleage(p, 0, c.t);
        EXPECT_EQ(a.blend, c.blend);
        EXPECT_EQ(a.expired, c.expired);
    }
}

// Gravity works against its sign: after 1000 ms, 20 lowers z by 5 and -20 raises it by 5. With
// gravity 0 even a particle with a velocity stays put, which the third case pins down with d =
// (100, 50, 500).
TEST(ParticleAge, GravityMovesFromTheSpawnValues) {
    struct gravitycase {
        int gravity, fade;
        vec d, want;
    } cases[] = {
        {20, 5000, vec(0, 0, 0), vec(10, 20, 25)},
        {-20, 5000, vec(0, 0, 0), vec(10, 20, 35)},
        {0, 5000, vec(100, 50, 500), vec(10, 20, 30)},
        {20, 5000, vec(500, 0, 0), vec(110, 20, 25)}, // 500 per 5000 ms for 1000 ms
        {20, 5, vec(500, 0, 0), vec(10, 20, 30)},      // one-frame particles stay where they were made
    };
    for (const gravitycase &c : cases) {
        SCOPED_TRACE(testing::Message() << "gravity " << c.gravity << " fade " << c.fade);
        fxparticle p{};
        p.o = vec(10, 20, 30);
        p.d = c.d;
        p.fade = c.fade;
        // The position comes back in the result, worked out afresh from spawn point, velocity and
        // age. Drawing the same record twice at one time therefore gives the same place.
        fxage a = fxparticleage(p, c.gravity, 1000);
        EXPECT_NEAR(a.p.x, c.want.x, 1e-3f);
        EXPECT_NEAR(a.p.y, c.want.y, 1e-3f);
        EXPECT_NEAR(a.p.z, c.want.z, 1e-3f);
        EXPECT_EQ(p.o.z, 30); // the record itself is never moved
    }
}

// The first hash is taken while a and b hold equal contents, so a hash made from the fields would
// be the same for both. It has to depend on which record it is, and must stay the same once the
// fields are filled in.
TEST(ParticleAge, HashIsStablePerRecordAndDiffersBetweenRecords) {
    fxparticle a{}, b{};
    unsigned ha = fxparticlehash(a);
    a.o = vec(1, 2, 3);
    a.millis = 77;
    EXPECT_EQ(fxparticlehash(a), ha);
    EXPECT_NE(fxparticlehash(b), ha);
    EXPECT_LT(ha, 65536u);
}

// Types of the table the tests use.
enum { BLOOD = 0, DECAL = 1, SPARK = 17, STREAK = 10, LABEL = 11, FADELABEL = 9, METER = 13, METERVS = 14 };

int count(int type) {
    int n = 0;
    for (fxparticle *p = fxlists[type]; p; p = p->next) n++;
    return n;
}

// A 64 x 64 window over world x and y in [-8, 8], looking down z; the camera faces the view plane so
// labels and meters lie in it. Every particle texture is plain white.
struct ParticleDraw : testing::Test {
    // Shared by the tests of a suite, and null when no window could be opened. Code that draws or
    // reads pixels must run only after the drawing flag has been checked.
    static glwindow *win;
    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }

    dynent camera;
    // These initialisers run when the fixture is built, before SetUp changes the globals, so they
    // hold the values TearDown has to put back.
    dynent *savedcamera = cameraent;
    vec savedright = viewright, savedup = viewup;
    int savedmillis = gamemillis, savedpath = shaderpath, savedsize = particlesize, saveddecalfade = decalfade;
    int savedwaterfog = waterfog, savedrefractfog = refractfog, savedoutline = outlinemeters;
    float savedreflect = reflectpassz, savedrefract = refractpassz;
    gltexture *savedtextures[NUMFXTEXTURES];
    gltexture white;
    // True once SetUp has found a window and goes on to make the texture. It decides both whether
    // a test is skipped and whether TearDown has a texture to delete.
    bool drawing = false;

    // The globals are set before the window check, so TearDown can restore them whether or not
    // there is a display.
    void SetUp() override {
        fxclearall();
        // Must come before the early return below, since TearDown copies this array back in either
        // case.
        memcpy(savedtextures, fxtextures, sizeof(savedtextures));
        camera.position = vec(0, 0, 500);
        camera.yaw = 180;
        camera.pitch = 90;
        cameraent = &camera;
        viewright = vec(1, 0, 0);
        viewup = vec(0, 1, 0);
        // Well above zero, so a test can move a particle's birth into the past and still have a
        // positive time.
        gamemillis = 100000;
        particlesize = 100;
        reflectpassz = refractpassz = 0;
        shaderpath = 0;
        if (!win) return;
        drawing = true;
        // Two by two texels of four bytes each.
        unsigned char px[16];
        memset(px, 255, sizeof(px));
        glGenTextures(1, &white.id);
        glBindTexture(GL_TEXTURE_2D, white.id);
        // The default minifying filter needs mipmaps, and only level 0 is uploaded. Without this
        // the texture would be incomplete and not be applied.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        white.w = white.h = 2;
        // The table now points into this fixture. TearDown must restore it before the fixture
        // goes, or the pointers would dangle.
        for (gltexture *&t : fxtextures) t = &white;
        glViewport(0, 0, win->w, win->h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // 16 units across 64 pixels make 4 pixels per unit. The deep z range keeps particles at
        // heights such as -70 and 85 from being clipped.
        glOrtho(-8, 8, -8, 8, -1000, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_FOG);
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        // Programs an earlier test in this process left bound would stand in for the fixed path.
        if (glUseProgramObject_) glUseProgramObject_(0);
        glDisable(GL_VERTEX_PROGRAM_ARB);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        // Keeps the engine's note of the bound shader in step with the programs switched off just
        // above.
        boundshader = nullptr;
    }
    void TearDown() override {
        // Runs first, so that no record or text copy made by a test is left for the next one.
        fxclearall();
        memcpy(fxtextures, savedtextures, sizeof(savedtextures));
        if (drawing) glDeleteTextures(1, &white.id);
        cameraent = savedcamera;
        viewright = savedright;
        viewup = savedup;
        gamemillis = savedmillis;
        shaderpath = savedpath;
        particlesize = savedsize;
        decalfade = saveddecalfade;
        waterfog = savedwaterfog;
        refractfog = savedrefractfog;
        outlinemeters = savedoutline;
        reflectpassz = savedreflect;
        refractpassz = savedrefract;
    }

    // Clears, draws the particles as the main pass (elapsed 0) and reads the frame.
    std::vector<unsigned char> frame(float r = 0, float g = 0, float b = 0) {
        win->clear(r, g, b);
        // The particles are drawn straight over the cleared colour, so a pixel that differs from
        // that colour was touched by them.
        drawparticles(0);
        return win->read();
    }
    // Turns a world point into a pixel, with image rows counted from the top, hence 8 - y. For (4,
    // 0) that is column 12 / 16 * 64 = 48 and row 32. A coordinate of x = 8 or y = -8 would fall
    // one pixel outside the image.
    rgbpixel at(const std::vector<unsigned char> &img, float x, float y) const {
        int px = int((x + 8) / 16 * win->w), py = int((8 - y) / 16 * win->h);
        return pixelat(img, win->w, px, py);
    }
    // Pixels of the given colour (within 8 per channel) in the window.
    int pixels(const std::vector<unsigned char> &img, int r, int g, int b) const {
        int n = 0;
        for (int i = 0; i < win->w * win->h; i++)
            n += abs(img[i * 3] - r) <= 8 && abs(img[i * 3 + 1] - g) <= 8 && abs(img[i * 3 + 2] - b) <= 8;
        return n;
    }
    // With part 2 the square reaches 32 pixels each way from the centre, which is the whole
    // window.
    int lit(const std::vector<unsigned char> &img) const { return litnear(img, 0, 0, 2); }
    // Lit pixels in the square of 2/part of the window around world point (x, y).
    int litnear(const std::vector<unsigned char> &img, float x, float y, int part = 4) const {
        // With the default part of 4 the square reaches 16 pixels each way. Around (-4, 4) it
        // covers columns and rows 0 to 31, around (4, -4) it covers 32 to 63, so the two quarters
        // never share a pixel.
        int cx = int((x + 8) / 16 * win->w), cy = int((8 - y) / 16 * win->h), n = 0;
        for (int j = cy - win->h / part; j < cy + win->h / part; j++)
            for (int i = cx - win->w / part; i < cx + win->w / part; i++) {
                // A square around a point near the border may hang over the edge; those pixels are
                // left out.
                if (i < 0 || j < 0 || i >= win->w || j >= win->h) continue;
                rgbpixel p = pixelat(img, win->w, i, j);
                // The three channels are summed, so faint or coloured text counts too: 33 in each
                // channel, 99 in all, is already lit.
                n += p.r + p.g + p.b > 96;
            }
        return n;
    }
    // An owned text is a heap copy with ownedtext set, so it is freed with the particle. A
    // borrowed text is only pointed at and has to outlive the particle.
    fxparticle *label(int type, const char *text, bool owned, const vec &o, int fade = 10000) {
        fxparticle *p = fxaddparticle(type, o, vec(0, 0, 0), fade, 0xFFFFFF);
        if (owned) {
            p->extra.text = strdup(text);
            p->ownedtext = true;
        } else p->extra.text = text;
        return p;
    }
};
glwindow *ParticleDraw::win = nullptr;

// A macro because GTEST_SKIP returns from the function it stands in. Inside a helper function it
// would leave only the helper, and the test would go on without a window.
#define NEEDWINDOW() \
    if (!drawing) GTEST_SKIP() << "no display"

TEST_F(ParticleDraw, EmptyListsLeaveTheGlStateAloneAndDrawnOnesRestoreIt) {
    NEEDWINDOW();
    // Takes an error left by earlier calls, so that it is not blamed on this test at the end.
    glGetError();
    const float fog[4] = {0.25f, 0.5f, 0.75f, 1};
    glFogfv(GL_FOG_COLOR, fog);
    // Blending on and depth writes off are the opposite of what drawing leaves behind, so a call
    // that touched them with empty lists would show up.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDepthMask(GL_FALSE);
    drawparticles(0);
    GLint src = 0, dst = 0;
    GLboolean mask = GL_TRUE;
    float now[4];
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    glGetFloatv(GL_FOG_COLOR, now);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ZERO);
    EXPECT_EQ(mask, GL_FALSE);
    EXPECT_EQ(now[0], fog[0]);

    // With a list drawn: blending off, depth writes on and the fog colour back at the end.
    glDepthMask(GL_TRUE);
    // One billboard, one text and one meter, so the state changes of all three kinds of drawing
    // are run through before the final state is read.
    fxaddparticle(SPARK, vec(0, 0, 0), vec(0, 0, 0), 10000, 0xFFFFFF);
    fxaddparticle(LABEL, vec(0, 0, 0), vec(0, 0, 0), 10000, 0xFFFFFF)->extra.text = "x";
    fxaddparticle(METER, vec(0, 0, 0), vec(0, 0, 0), 10000, 0xFFFFFF);
    drawparticles(0);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    glGetFloatv(GL_FOG_COLOR, now);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(mask, GL_TRUE);
    for (int i = 0; i < 4; i++) EXPECT_EQ(now[i], fog[i]);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Fade 6 is the shortest that still ages and 5 the longest that lasts one frame, so the pair tests
// the border between the two.
TEST_F(ParticleDraw, TimedParticlesGoAfterTheirFadeAndOneFrameOnesAfterOneDrawing) {
    NEEDWINDOW();
    fxparticle *timed = fxaddparticle(SPARK, vec(-4, 0, 0), vec(0, 0, 0), 6, 0xFFFFFF);
    fxparticle *once = fxaddparticle(SPARK, vec(4, 0, 0), vec(0, 0, 0), 5, 0xFFFFFF);
    std::vector<unsigned char> img = frame();
    EXPECT_EQ(at(img, 4, 0).r, 255) << "a one-frame particle is drawn at full strength";
    EXPECT_EQ(at(img, -4, 0).r, 255);
    // New records go to the head of the list, so the one removed was the head. The list has to
    // start at the older record afterwards, with the removed one on the free list.
    ASSERT_EQ(fxlists[SPARK], timed);
    EXPECT_EQ(timed->next, nullptr);
    EXPECT_EQ(fxfreelist, once);
    // Age 5 of 6 is still kept. One more millisecond makes the age equal to the fade, and that is
    // enough for removal.
    gamemillis += 5;
    frame();
    EXPECT_EQ(fxlists[SPARK], timed);
    gamemillis += 1;
    frame();
    EXPECT_EQ(fxlists[SPARK], nullptr);
    EXPECT_EQ(fxfreelist, timed);
}

// Every record set up here is one the main pass would remove or change. The water passes draw the
// same lists earlier in a frame, so a removal there would take the particles from the main view.
TEST_F(ParticleDraw, WaterPassesRemoveMoveAndFreeNothing) {
    NEEDWINDOW();
    scopedworld world(10);
    // A block with its top at z 16 under the point (616, 616), which gives the blood a floor to
    // land on.
    fillbox(608, 608, 0, 16, 16, 16, 16);
    fxaddparticle(SPARK, vec(0, 0, 0), vec(0, 0, 0), 5, 0xFFFFFF);
    // Moved 100 ms into the past with a fade of 6, so it has long expired.
    fxaddparticle(SPARK, vec(0, 0, 0), vec(0, 0, 0), 6, 0xFFFFFF)->millis -= 100;
    fxparticle *blood = fxaddparticle(BLOOD, vec(616, 616, 16.5f), vec(0, 0, 0), 10000, 0x102030);
    blood->extra.value = 19;
    fxparticle *owned = label(LABEL, "@gone", true, vec(0, 0, 0), 5);
    const char *text = owned->extra.text;
    // Each pass is marked by its own global being non-zero. It is set for one frame and cleared
    // again, so the passes are tested one at a time.
    for (float *pass : {&reflectpassz, &refractpassz}) {
        *pass = 10;
        frame();
        *pass = 0;
        EXPECT_EQ(count(SPARK), 2);
        EXPECT_EQ(count(BLOOD), 1);
        EXPECT_EQ(count(DECAL), 0);
        EXPECT_EQ(blood->extra.value, 19);
        EXPECT_EQ(blood->o.z, 16.5f);
        EXPECT_EQ(fxlists[LABEL], owned);
        EXPECT_EQ(owned->extra.text, text);
        EXPECT_TRUE(owned->ownedtext);
    }
    // The same records in the main pass: both sparks and the label go, and the blood turns into a
    // decal. This shows that the water passes held them back, not the setup.
    frame();
    EXPECT_EQ(count(SPARK), 0);
    EXPECT_EQ(count(BLOOD), 0);
    EXPECT_EQ(count(DECAL), 1);
    EXPECT_EQ(count(LABEL), 0);
}

TEST_F(ParticleDraw, BloodBelowItsFloorBecomesADecalOnTheFloor) {
    NEEDWINDOW();
    scopedworld world(10);
    fillbox(608, 608, 0, 16, 16, 16, 16); // floor at z 16
    decalfade = 12345;
    fxparticle *blood = fxaddparticle(BLOOD, vec(616, 616, 16.5f), vec(0, 0, 0), 10000, 0x804020);
    blood->extra.value = 19;
    // The clock moves on so that the decal's new birth time can be told from the time the blood
    // was made.
    gamemillis += 1;
    vec n;
    // The same cast from the stored height of 19 gives the expected floor. It may be off 16 by a
    // little, so the first check is loose, while the decal is held tightly to this result.
    float floor = 19 - castrayfloor(vec(616, 616, 19), n, rayglass, 8);
    ASSERT_NEAR(floor, 16, 0.2f);
    frame();
    EXPECT_EQ(count(BLOOD), 0);
    // The record itself moves from one list to the other; none is freed or added.
    ASSERT_EQ(fxlists[DECAL], blood);
    EXPECT_EQ(blood->next, nullptr);
    EXPECT_NEAR(blood->o.x, 616, 1e-4f);
    EXPECT_NEAR(blood->o.y, 616, 1e-4f);
    EXPECT_NEAR(blood->o.z, floor + 0.25f, 1e-4f);
    // In a decal d holds the normal of the floor, not a velocity.
    EXPECT_NEAR(blood->d.x, 0, 1e-4f);
    EXPECT_NEAR(blood->d.y, 0, 1e-4f);
    EXPECT_NEAR(blood->d.z, 1, 1e-4f);
    // Life starts again with the decal's own fade and the current time; colour and extra value
    // carry over.
    EXPECT_EQ(blood->fade, 12345);
    EXPECT_EQ(blood->millis, gamemillis);
    EXPECT_EQ(blood->colour, 0x804020);
    EXPECT_EQ(blood->extra.value, 19);

    // No floor found below (the cast starts outside the world): the floor is taken 7 below and the
    // particle keeps falling.
    fxparticle *outside = fxaddparticle(BLOOD, vec(616, 616, -5), vec(0, 0, 0), 10000, 0x804020);
    outside->extra.value = 0;
    frame();
    EXPECT_EQ(fxlists[BLOOD], outside);
    // Counted from the particle's height: -5 - 7 = -12. That is below the particle, so it does not
    // land in this frame.
    EXPECT_NEAR(outside->extra.value, -12, 1e-4f);
    EXPECT_EQ(outside->o.z, -5);
}

TEST_F(ParticleDraw, LabelsDropTheirMarkAndOwnedTextsGoWithTheParticle) {
    NEEDWINDOW();
    ASSERT_NE(curfont, nullptr);
    for (int type : {LABEL, FADELABEL}) {
        SCOPED_TRACE(type);
        // The same record both times: a fading label's offset comes from the record.
        const char borrowed[] = "AB";
        fxparticle *owned = label(type, "@AB", true, vec(0, 0, 0));
        std::vector<unsigned char> marked = frame();
        // The copy has to go before the pointer is replaced. Otherwise it would be lost, and the
        // flag still set would have fxclearall free an array on the stack.
        freeparticletext(*owned);
        owned->extra.text = borrowed;
        std::vector<unsigned char> whole = frame();
        EXPECT_GT(lit(whole), 4);
        EXPECT_TRUE(marked == whole) << "the '@' is drawn";
        owned->extra.text = "@AB"; // borrowed with the mark: drawn without it, never freed
        EXPECT_TRUE(frame() == whole);
        fxclearall();

        // An owned and a borrowed text expire in the same frame: the first must be freed and
        // cleared, the second left alone.
        owned = label(type, "@AB", true, vec(0, 0, 0));
        fxparticle *plain = label(type, borrowed, false, vec(0, 0, 0));
        // The age now equals the default fade of 10000, which already counts as expired.
        gamemillis += 10000;
        frame();
        EXPECT_EQ(count(type), 0);
        // Removed records go back to the pool and stay readable, so their fields can still be
        // checked here.
        EXPECT_EQ(owned->extra.text, nullptr);
        EXPECT_FALSE(owned->ownedtext);
        EXPECT_FALSE(plain->ownedtext);
        EXPECT_STREQ(borrowed, "AB");
        // A label without text draws and frees nothing.
        fxaddparticle(type, vec(0, 0, 0), vec(0, 0, 0), 5, 0xFFFFFF);
        frame();
        EXPECT_EQ(count(type), 0);
    }
}

TEST_F(ParticleDraw, MeterFractionsSplitTheBar) {
    NEEDWINDOW();
    ASSERT_NE(curfont, nullptr);
    // Red filled part; the rest of a two-colour meter is red and blue exchanged.
    struct metercase {
        float fraction;
        // filledsmall marks the case where the filled part is only a sliver, restempty the one
        // where nothing is left over.
        bool filledsmall, restempty;
    } cases[] = {{0, true, false}, {1, false, true}, {0.5f, false, false}};
    // The first round draws without outlines, the second with them.
    for (int pass = 0; pass < 2; pass++)
        for (const metercase &c : cases) {
            SCOPED_TRACE(testing::Message() << "fraction " << c.fraction << " outlined " << pass);
            outlinemeters = pass;
            fxclearall();
            fxaddparticle(METERVS, vec(0, 0, 0), vec(0, 0, 0), 10000, 0xFF0000)->extra.value = c.fraction;
            // On a grey background neither black, red nor blue pixels can be mistaken for the
            // clear colour.
            std::vector<unsigned char> img = frame(0.5f, 0.5f, 0.5f);
            int red = pixels(img, 255, 0, 0), blue = pixels(img, 0, 0, 255);
            // Holds for fraction 0 as well: the filled part never shrinks to nothing.
            EXPECT_GT(red, 0);
            if (c.restempty) EXPECT_EQ(blue, 0);
            else if (c.filledsmall) EXPECT_GT(blue, 4 * red);
            else EXPECT_NEAR(red, blue, (red + blue) / 4);
            // This green appears only with the outline.
            if (pass) EXPECT_GT(pixels(img, 0, 204, 0), 0);
            else EXPECT_EQ(pixels(img, 0, 204, 0), 0);
        }
    // The one-colour meter leaves the rest black.
    fxclearall();
    fxaddparticle(METER, vec(0, 0, 0), vec(0, 0, 0), 10000, 0xFF0000)->extra.value = 0.5f;
    std::vector<unsigned char> img = frame(0.5f, 0.5f, 0.5f);
    EXPECT_GT(pixels(img, 0, 0, 0), 0);
    EXPECT_EQ(pixels(img, 0, 0, 255), 0);
}

// The expected brightness is 255 * (80 - z) / 150, held between 0 and 255. At z 5 that is 255 * 75
// / 150 = 127, at -70 the full 255, and at 85, above the water, it is 0.
TEST_F(ParticleDraw, FixedPathRefractionFadesByDepthBelowTheWater) {
    NEEDWINDOW();
    refractfog = 1;
    waterfog = 150;
    refractpassz = 80;
    struct fadecase {
        float z;
        int value;
    } cases[] = {{5, 127}, {-70, 255}, {85, 0}};
    for (const fadecase &c : cases) {
        SCOPED_TRACE(c.z);
        fxclearall();
        fxaddparticle(SPARK, vec(0, 0, c.z), vec(0, 0, 0), 10000, 0xFFFFFF);
        std::vector<unsigned char> img = frame();
        EXPECT_NEAR(at(img, 0, 0).r, c.value, 2);
    }
    // The particle at z 85 is still on the list. It was black a moment ago, so full white now must
    // come from the switch.
    refractfog = 0;
    std::vector<unsigned char> img = frame();
    EXPECT_NEAR(at(img, 0, 0).r, 255, 2) << "without refraction fog nothing fades";
}

TEST_F(ParticleDraw, DarkeningKindsTakeTheirColourOutOfWhatIsBehind) {
    NEEDWINDOW();
    for (int type : {BLOOD, DECAL}) {
        SCOPED_TRACE(type);
        fxclearall();
        // The d of (0, 0, 1) is the decal's normal and turns its face to the viewer.
        fxaddparticle(type, vec(0, 0, 0), vec(0, 0, 1), 10000, 0x804020);
        rgbpixel p = at(frame(1, 1, 1), 0, 0);
        // White less the colour at full alpha: 255 - (128, 64, 32) * 255 / 256.
        EXPECT_NEAR(p.r, 128, 2);
        EXPECT_NEAR(p.g, 192, 2);
        EXPECT_NEAR(p.b, 224, 2);
    }
}

// A billboard and a label where they are put, on the fixed-function path and with the shipped shaders.
struct ParticleScreen : ParticleDraw, testing::WithParamInterface<int> {
    // Set once the shaders have been loaded, so TearDown knows there is program state to undo even
    // if the test is then skipped.
    bool loaded = false;
    void SetUp() override {
        ParticleDraw::SetUp();
        if (!drawing) return;
        // Parameter 0 is the fixed-function path, for which the base SetUp is enough.
        if (!GetParam()) return;
        if (!glCreateProgramObject_) GTEST_SKIP() << "no high-level shaders";
        shaderpath = 2;
        // Raised only while loading and put back right after; the base fixture does not save it.
        int detail = shaderdetail;
        shaderdetail = 3;
        // Keeps what the loader prints out of the test log.
        testing::internal::CaptureStdout();
        loadstdshaders();
        testing::internal::GetCapturedStdout();
        shaderdetail = detail;
        loaded = true;
        // Loading may leave a standard shader without a program object, and then this path cannot
        // be tested.
        if (!stdshaderfogged || !stdshaderfogged->programobject) GTEST_SKIP() << "shaders of another path";
        fogheightparams(0, 0, true);
        glFogf(GL_FOG_START, 0);
        // With fog running from 0 to 100000, even a point 500 units away gets only half a percent
        // of it, so white stays white.
        glFogf(GL_FOG_END, 100000);
    }
    // Programs are unbound and waiting parameters dropped before the base class restores the
    // globals, so the next test starts on the fixed path.
    void TearDown() override {
        if (loaded) {
            glUseProgramObject_(0);
            glDisable(GL_VERTEX_PROGRAM_ARB);
            glDisable(GL_FRAGMENT_PROGRAM_ARB);
            boundshader = nullptr;
            clearpendingparams();
        }
        ParticleDraw::TearDown();
    }
};

TEST_P(ParticleScreen, BillboardAndLabelAppearWhereTheyAre) {
    NEEDWINDOW();
    // Shows that both quarters start dark, so light found later comes from the particle added in
    // between.
    std::vector<unsigned char> empty = frame();
    EXPECT_EQ(litnear(empty, -4, 4), 0);
    EXPECT_EQ(litnear(empty, 4, -4), 0);
    fxaddparticle(SPARK, vec(-4, 4, 0), vec(0, 0, 0), 10000, 0xFFFFFF);
    std::vector<unsigned char> spark = frame();
    rgbpixel centre = at(spark, -4, 4);
    EXPECT_GT(centre.r, 200);
    EXPECT_GT(centre.g, 200);
    EXPECT_GT(centre.b, 200);
    EXPECT_EQ(litnear(spark, 4, -4), 0);
    label(LABEL, "AB", false, vec(4, -4, 0));
    std::vector<unsigned char> both = frame();
    EXPECT_GT(litnear(both, 4, -4), 4);
    EXPECT_GT(at(both, -4, 4).r, 200);
    // A streak is a band from its start to its end point, across the line of sight.
    fxclearall();
    // For a streak d is the end point, not a velocity. The band runs from x -6 to 0 at y -4: (-3,
    // -4) lies on it, (3, -4) past its end, and (-3, -2) is 8 pixels to its side.
    fxaddparticle(STREAK, vec(-6, -4, 0), vec(0, -4, 0), 10000, 0xFFFFFF);
    std::vector<unsigned char> band = frame();
    EXPECT_GT(at(band, -3, -4).r, 100);
    EXPECT_EQ(at(band, 3, -4).r, 0);
    EXPECT_EQ(at(band, -3, -2).r, 0);
}

// The lambda names the two runs, so a failure shows which path it came from.
INSTANTIATE_TEST_SUITE_P(Paths, ParticleScreen, testing::Values(0, 2),
                         [](const testing::TestParamInfo<int> &i) { return i.param ? "glsl" : "fixed"; });

} // namespace
