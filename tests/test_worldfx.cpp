// The per-frame world effects: lens flares from lights and flare entities, the particles of
// emitter entities, edit mode's labels, and the flares' drawing.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "edit/edit.h"
#include "fakeentities.h"
#include "fxstate.h"
#include "glwindow.h"
#include "render/worldrender.h"
#include "testworld.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/lightcache.h"
#include "world/worldcommands.h"

namespace {

// Supplies the type names that edit mode's labels and the unknown-value labels are built from, so
// the tests can expect exact strings such as "@light" and "@particles".
struct namedentities : fakeentities {
    const char *entitytypename(int type) override {
        return type == ET_LIGHT ? "light" : (type == ET_PARTICLES ? "particles" : "other");
    }
};

// An empty world of 1024 units with the camera at (512, 900, 512) looking along -y.
struct worldfx : ::testing::Test {
    scopedworld world{10};
    fxstate state;
    namedentities handler;
    // These initialisers run when the fixture is constructed, before SetUp replaces the globals,
    // so they hold the values TearDown has to put back.
    icliententities *savedents = cliententities;
    bool savededit = ineditmode;
    growarray<int> savedselection;
    const vec camera{512, 900, 512};

    void SetUp() override {
        cliententities = &handler;
        ineditmode = false;
        // The selection is copied out and then emptied, because a leftover index would add a label
        // of its own in edit mode.
        for (int i = 0; i < selectedentities.length(); i++) savedselection.add(selectedentities[i]);
        selectedentities.setsize(0);
        state.camera.position = camera;
        state.camera.yaw = 0;
        state.camera.pitch = 0;
        setfrustumview(100, 100, 90);
        // The frustum gets the same yaw, pitch and position as the camera entity above. If the two
        // differed, culling and the view axis would disagree and the offsets used in the tests
        // would lose their meaning.
        setupfrustum(0, 0, camera);
        flushlightcache();
    }
    // The handler holds raw pointers to entities that add() allocated, so they are deleted here.
    // The light cache is flushed after that and before the previous handler returns, so nothing
    // cached from this test's entities outlives them.
    void TearDown() override {
        fxclearall();
        for (int i = 0; i < handler.ents.length(); i++) delete handler.ents[i];
        handler.ents.setsize(0);
        flushlightcache();
        cliententities = savedents;
        ineditmode = savededit;
        selectedentities.setsize(0);
        for (int i = 0; i < savedselection.length(); i++) selectedentities.add(savedselection[i]);
    }
    // The offset is relative to the camera, so (0, -300, 0) is 300 units straight ahead. The
    // handler stores pointers, so the returned reference stays valid when later calls grow the
    // array. An entity's index is its order of adding, which is what a selection refers to. The
    // light cache is flushed because the set of entities has changed.
    worldentity &add(int type, const vec &offset, int a1, int a2 = 0, int a3 = 0, int a4 = 0) {
        worldentity *e = new worldentity;
        e->type = (uint8_t)type;
        e->o = camera + offset;
        e->attr1 = (int16_t)a1;
        e->attr2 = (int16_t)a2;
        e->attr3 = (int16_t)a3;
        e->attr4 = (int16_t)a4;
        handler.ents.add(e);
        flushlightcache();
        return *e;
    }
    // Finds a flare by its source position, with a small tolerance for rounding. Two flares at one
    // spot could not be told apart, so tests that look flares up place their entities at different
    // positions.
    const lensflare *flareat(const vec &o) {
        for (int i = 0; i < lensflarecount; i++)
            if ((lensflares[i].o - o).magnitude() < 1e-3f) return &lensflares[i];
        return nullptr;
    }
    // A frame long enough after the last emit frame to be one.
    void frame() {
        gamemillis += 100;
        emitframe = false;
        lastemitmillis = gamemillis - 100;
        updateworldfx();
    }
};

void expectcolour(const lensflare &f, int r, int g, int b) {
    EXPECT_EQ(f.colour[0], r);
    EXPECT_EQ(f.colour[1], g);
    EXPECT_EQ(f.colour[2], b);
}

// The sun has radius 0 and no limit of reach, the lamp is within its radius, the small light is
// too far for its own, and the last one lies behind the camera. That leaves two flares once
// flarelights is set.
TEST_F(worldfx, LightsMakeFlaresOnlyWhenAskedAndInReach) {
    worldentity &sun = add(ET_LIGHT, vec(0, -300, 0), 0, 10, 20, 30);
    worldentity &lamp = add(ET_LIGHT, vec(0, -75, 0), 100, 200, 100, 40);
    worldentity &small = add(ET_LIGHT, vec(0, -75, 10), 50, 255, 255, 255);
    worldentity &behind = add(ET_LIGHT, vec(0, 100, 0), 0, 255, 255, 255);
    updateworldfx();
    EXPECT_EQ(lensflarecount, 0);

    flarelights = 1;
    updateworldfx();
    EXPECT_EQ(lensflarecount, 2);
    const lensflare *f = flareat(sun.o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sparkle, 1);
    EXPECT_FLOAT_EQ(f->size, 300); // grows with distance
    expectcolour(*f, 10, 20, 30);
    // The sun lies exactly on the view axis, so the flare's centre and its source coincide.
    EXPECT_NEAR((f->centre - sun.o).magnitude(), 0, 1e-3);
    f = flareat(lamp.o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sparkle, 0);
    EXPECT_FLOAT_EQ(f->size, 20);
    // The lamp is 75 units away with a radius of 100, so a quarter of its colour is left: 200,
    // 100, 40 become 50, 25, 10.
    expectcolour(*f, 50, 25, 10);
    // About 75.7 units away, beyond its radius of 50.
    EXPECT_FALSE(flareat(small.o));
    EXPECT_FALSE(flareat(behind.o));

    // flarelights is still set here, so edit mode alone must empty the list, including the two
    // flares of the previous update.
    ineditmode = true;
    updateworldfx();
    EXPECT_EQ(lensflarecount, 0);
}

// The fade compares the squared distance from the view axis with flarecutoff. At 29 units that is
// 841, which leaves 59 of 900; at 30 nothing is left but the flare is still listed, in black; at
// 31 the 961 exceeds the cutoff and there is no flare.
TEST_F(worldfx, FlareEntitiesFadeOffTheViewAxis) {
    flarecutoff = 900;
    worldentity &onaxis = add(ET_PARTICLES, vec(0, -100, 0), 32, 255, 128, 64);
    worldentity &sparkling = add(ET_PARTICLES, vec(0, -200, 0), 33, 255, 255, 255);
    worldentity &sun = add(ET_PARTICLES, vec(0, -200, 5), 34, 1, 2, 3);
    worldentity &near = add(ET_PARTICLES, vec(0, -100, 29), 32, 255, 255, 255);
    worldentity &edge = add(ET_PARTICLES, vec(0, -100, 30), 32, 255, 255, 255);
    worldentity &off = add(ET_PARTICLES, vec(0, -100, 31), 32, 255, 255, 255);
    updateworldfx(); // flarelights 0: entities still make theirs
    EXPECT_EQ(lensflarecount, 5);
    const lensflare *f = flareat(onaxis.o);
    ASSERT_TRUE(f);
    expectcolour(*f, 255, 128, 64);
    EXPECT_FLOAT_EQ(f->size, 20);
    EXPECT_EQ(f->sparkle, 0);
    // The assignment inside the assertion is intended: it looks up the next flare and stops the
    // test before a null pointer is read.
    ASSERT_TRUE(f = flareat(sparkling.o));
    EXPECT_EQ(f->sparkle, 1);
    ASSERT_TRUE(f = flareat(sun.o));
    EXPECT_NEAR(f->size, std::sqrt(200.0f * 200 + 5 * 5), 1e-3);
    // This one is 5 units off the axis and a fade would have truncated its 1 to 0, so the
    // unchanged colour shows that value 34 is exempt from fading.
    expectcolour(*f, 1, 2, 3);
    ASSERT_TRUE(f = flareat(near.o));
    expectcolour(*f, 16, 16, 16); // 255 * 59 / 900
    ASSERT_TRUE(f = flareat(edge.o));
    expectcolour(*f, 0, 0, 0);
    EXPECT_FALSE(flareat(off.o));

    flarecutoff = 0; // no room off the axis, and nothing to divide by
    updateworldfx();
    // With a cutoff of 0 even the flares exactly on the axis go, and the one that does not fade
    // remains.
    EXPECT_EQ(lensflarecount, 1);
    EXPECT_TRUE(flareat(sun.o));
}

TEST_F(worldfx, UnknownEmitterValuesShowTheirLabel) {
    add(ET_PARTICLES, vec(0, -20, 0), 12);
    add(ET_PARTICLES, vec(0, -20, 5), -3);
    add(ET_PARTICLES, vec(0, -20, 10), 36);
    updateworldfx();
    ASSERT_EQ(fxcount(11), 3);
    // The particle list has its newest entry first, so the labels come in the reverse order of
    // adding. The count asserted above keeps the index below within this array.
    const char *expected[] = {"@particles 36?", "@particles -3?", "@particles 12?"};
    int i = 0;
    for (fxparticle *p = fxlists[11]; p; p = p->next, i++) {
        EXPECT_STREQ(p->extra.text, expected[i]);
        EXPECT_TRUE(p->ownedtext);
        EXPECT_EQ(p->colour, 0x6496FF);
    }
}

TEST_F(worldfx, TwelveBitColoursExpand) {
    // Each 4-bit digit becomes the high half of a byte whose low half is F, so 0 gives 0x0F and F
    // gives 0xFF. Bits above the low twelve are ignored: 0x12345 is read as 0x345 and gives
    // 0x3F4F5F, and -1 is read as 0xFFF.
    const int cases[][2] = {
        {0x000, 0x0F0F0F}, {0xFFF, 0xFFFFFF}, {0xF00, 0xFF0F0F}, {0x12345, 0x3F4F5F}, {-1, 0xFFFFFF},
    };
    for (const auto &c : cases) EXPECT_EQ(expandentitycolour(c[0]), c[1]) << c[0];
}

// The meters take attr2 as a percentage, so 50 gives 0.5 and 250 is limited to 1. The sphere's
// size is attr2 + 1, here 10, and the streak's length is attr3 + 1, here 8. The colour is in
// attr3, except for the streak, which needs attr3 for its length and has it in attr4.
TEST_F(worldfx, OneFrameParticlesOfEmitterEntities) {
    worldentity &meter = add(ET_PARTICLES, vec(0, -50, 0), 5, 50, 0x000);
    add(ET_PARTICLES, vec(0, -50, 0), 6, 250, 0xFFF);
    worldentity &sphere = add(ET_PARTICLES, vec(0, -50, 0), 3, 9, 0xF00);
    worldentity &streak = add(ET_PARTICLES, vec(0, -50, 0), 4, 4, 7, 0x0F0);
    updateworldfx();
    ASSERT_EQ(fxcount(13), 1);
    EXPECT_EQ(fxlists[13]->colour, 0x0F0F0F);
    EXPECT_EQ(fxlists[13]->extra.value, 0.5f);
    EXPECT_EQ(fxlists[13]->fade, 1);
    EXPECT_EQ(fxlists[13]->o.y, meter.o.y);
    ASSERT_EQ(fxcount(14), 1);
    EXPECT_EQ(fxlists[14]->extra.value, 1);
    ASSERT_EQ(fxcount(16), 1);
    EXPECT_EQ(fxlists[16]->colour, 0xFF0F0F);
    EXPECT_EQ(fxlists[16]->extra.value, 10);
    EXPECT_EQ(fxlists[16]->o.x, sphere.o.x);
    ASSERT_EQ(fxcount(10), 1);
    // attr2 4: axis (4 + 2) mod 3 = x, backwards as attr2 > 2
    EXPECT_EQ(fxlists[10]->d.x, streak.o.x - 8);
    EXPECT_EQ(fxlists[10]->d.y, streak.o.y);
    EXPECT_EQ(fxlists[10]->colour, 0x0FFF0F);
}

TEST_F(worldfx, HostileAttributesStayInBounds) {
    worldentity &streak = add(ET_PARTICLES, vec(0, -50, 0), 4, -7, 5, 0x00F);
    add(ET_PARTICLES, vec(0, -50, 0), 9, -32768, -32768);
    worldentity &smoke = add(ET_PARTICLES, vec(0, -50, 0), 1, -5);
    for (int code = 0; code < 64; code += 3) add(ET_PARTICLES, vec(0, -60, 0), 8, 256 + code, -1);
    add(ET_PARTICLES, vec(0, -60, 0), 10, 32767, 32767, -1);
    add(ET_PARTICLES, vec(0, -60, 0), 2, -1);
    for (int i = 0; i < 5; i++) frame();
    ASSERT_GE(fxcount(10), 1);
    // attr2 -7: axis 1 (a non-negative (attr2 + 2) mod 3), forwards
    fxparticle *p = fxlists[10];
    // In C++ (-7 + 2) % 3 is -2, which is no valid axis, so the remainder has to be brought up to
    // 1, the y axis. The length is attr3 + 1 = 6, and it is added because attr2 is not above 2.
    EXPECT_EQ(p->d.y, streak.o.y + 6);
    EXPECT_EQ(p->d.x, streak.o.x);
    EXPECT_EQ(p->d.z, streak.o.z);
    // Smoke may be displaced from its entity along one axis at most, so the other coordinates must
    // match exactly even with a negative attr2.
    for (p = fxlists[17]; p; p = p->next) {
        int moved = 0;
        for (int k = 0; k < 3; k++) moved += p->o[k] != smoke.o[k];
        EXPECT_LE(moved, 1);
    }
    for (int t = 0; t < NUMFXTYPES; t++)
        for (p = fxlists[t]; p; p = p->next)
            for (int k = 0; k < 3; k++) {
                EXPECT_TRUE(std::isfinite(p->o[k])) << t;
                EXPECT_TRUE(std::isfinite(p->d[k])) << t;
            }
    // The loops above also pass on empty lists, so this makes sure that particles were really
    // emitted.
    EXPECT_GT(fxcount(20), 0);
}

TEST_F(worldfx, FireAndSmokeOutsideEditModeOnly) {
    add(ET_PARTICLES, vec(0, -20, 0), 0);
    add(ET_LIGHT, vec(0, -40, 0), 0, 255, 255, 255);
    add(ET_EMPTY, vec(0, -30, 0), 0);
    // Index 1 is the light, the second entity added. The empty entity at index 2 must produce
    // neither markers nor a label, which the counts below rely on.
    selectedentities.add(1);
    flarelights = 1;
    frame();
    ASSERT_EQ(fxcount(20), 1);
    EXPECT_EQ(fxlists[20]->colour, 0xFFC8C8);
    EXPECT_EQ(fxcount(11), 0);
    EXPECT_EQ(lensflarecount, 1);

    fxclearall();
    ineditmode = true;
    frame();
    EXPECT_EQ(fxcount(20) + fxcount(17), 0);
    EXPECT_EQ(lensflarecount, 0);
    // The emitter and the light give two markers each; the empty entity would have made it six.
    EXPECT_EQ(fxcount(4), 4); // two markers for each entity that is one
    for (fxparticle *p = fxlists[4]; p; p = p->next) EXPECT_EQ(p->colour, 0x3232FF);
    ASSERT_EQ(fxcount(11), 3);
    // The newest label is at the head, so labels[2] was made first. It belongs to the selected
    // light and has a different colour from the other two.
    fxparticle *labels[3] = {fxlists[11], fxlists[11]->next, fxlists[11]->next->next};
    // The selected light's own label comes first, then one per entity.
    EXPECT_STREQ(labels[2]->extra.text, "@light");
    EXPECT_EQ(labels[2]->colour, 0xFF4B19);
    EXPECT_STREQ(labels[1]->extra.text, "@particles");
    EXPECT_EQ(labels[1]->colour, 0x1EC850);
    EXPECT_STREQ(labels[0]->extra.text, "@light");
    EXPECT_EQ(labels[0]->colour, 0x1EC850);
    // The light is labelled twice, once as selected and once as an entity, and both labels stand
    // at the same height.
    EXPECT_EQ(labels[0]->o.y, labels[2]->o.y);

    // Not an emit frame: labels still, markers not.
    fxclearall();
    // No time has passed since the last emit, so updateworldfx must leave emitframe false.
    lastemitmillis = gamemillis;
    emitframe = false;
    updateworldfx();
    EXPECT_EQ(fxcount(11), 3);
    EXPECT_EQ(fxcount(4), 0);
}

// A flare of 200 units with its source 100 units right of its centre, in the x-y plane.
lensflare testflare(bool sparkle) {
    lensflare f;
    f.centre = vec(0, 0, 0);
    f.o = vec(100, 0, 0);
    f.size = 200;
    f.colour[0] = 200;
    f.colour[1] = 150;
    f.colour[2] = 100;
    f.sparkle = sparkle;
    return f;
}

// Points the view axes along x and y so that the quads lie in the x-y plane and their corners can
// be checked by hand. The array holds twelve elements of four corners, the size of a sparkling
// flare; a plain one has nine.
struct flarequads : ::testing::Test {
    vec savedright = viewright, savedup = viewup;
    int savedindex = sparkleindex;
    flarevertex v[48];
    flarequads() {
        viewright = vec(1, 0, 0);
        viewup = vec(0, 1, 0);
    }
    ~flarequads() override {
        viewright = savedright;
        viewup = savedup;
        sparkleindex = savedindex;
    }
    vec middle(int element) {
        vec m;
        for (int k = 0; k < 4; k++) m = m + v[element * 4 + k].pos * 0.25f;
        return m;
    }
    // Turns the texture coordinates of a corner back into a cell number of a 4 by 4 atlas. Adding
    // 0.5 rounds instead of truncating: u 0.75 and v 0.5 give column 3 of row 2, which is cell 11.
    int cell(int element) {
        const flarevertex &corner = v[element * 4 + 3]; // (tx, ty)
        return int(corner.u * 4 + 0.5f) + 4 * int(corner.v * 4 + 0.5f);
    }
};

TEST_F(flarequads, ElementsLieOnTheLineThroughTheCentre) {
    ASSERT_EQ(lensflarequads(testflare(false), 16, v), 36);
    EXPECT_NEAR((middle(1) - vec(100, 0, 0)).magnitude(), 0, 1e-4); // at the source
    EXPECT_NEAR(middle(4).magnitude(), 0, 1e-4);                     // at the centre
    EXPECT_NEAR((middle(8) - vec(-100, 0, 0)).magnitude(), 0, 1e-4); // mirrored
    // Element 0 lies past the source, at 1.3 times its distance of 100 from the centre.
    EXPECT_NEAR((middle(0) - vec(130, 0, 0)).magnitude(), 0, 1e-4);
    // element 1: 0.1 of the size each way from its middle
    EXPECT_NEAR(v[4].pos.x, 80, 1e-4);
    EXPECT_NEAR(v[4].pos.y, 20, 1e-4);
    EXPECT_EQ(cell(2), 1);
    EXPECT_EQ(v[2 * 4].colour[0], 200);
    // The red above is the flare's own 200, so the element's strength shows in the alpha byte and
    // not in the colour.
    EXPECT_EQ(v[2 * 4].colour[3], 77);
}

// The last three elements are the sparkles. Their cells run from 6 to 15 and wrap, as in 15, 6, 7,
// and sparkleindex ends as the last cell minus 6. Both calls start from 4 but enter the cycle at
// different cells, because the second argument differs.
TEST_F(flarequads, SparklesShowOneChannelAndStepThroughTheirCells) {
    sparkleindex = 4;
    ASSERT_EQ(lensflarequads(testflare(true), 0, v), 48);
    EXPECT_EQ(cell(9), 15);
    EXPECT_EQ(cell(10), 6);
    EXPECT_EQ(cell(11), 7);
    EXPECT_EQ(sparkleindex, 1);
    const int channels[3][3] = {{200, 0, 0}, {0, 150, 0}, {0, 0, 100}};
    for (int e = 0; e < 3; e++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(v[(9 + e) * 4].colour[k], channels[e][k]);
    EXPECT_EQ(v[9 * 4].colour[3], 255);

    // The first call left the index at 1, so it is set back to compare both calls from the same
    // start.
    sparkleindex = 4;
    lensflarequads(testflare(true), 16, v);
    EXPECT_EQ(cell(9), 11);
    EXPECT_EQ(cell(10), 12);
    EXPECT_EQ(cell(11), 13);
    EXPECT_EQ(sparkleindex, 7);
}

struct lensflaredraw : flarequads {
    // One window serves the whole suite, so it is static and opened before any fixture object
    // exists. It stays null without a display, and the test is then skipped.
    static glwindow *win;
    static void SetUpTestSuite() { win = opensuitewindow(320, 240); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    fxstate state;
};
glwindow *lensflaredraw::win = nullptr;

TEST_F(lensflaredraw, DrawsOverEverythingWithoutFogAndPutsTheStateBack) {
    if (!win) GTEST_SKIP() << "no display";
    win->clear(0, 0, 0);
    glViewport(0, 0, win->w, win->h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel in the 320 by 240 window, with the origin in the middle, so the
    // flare's world coordinates can be looked up directly in the image.
    glOrtho(-160, 160, -120, 120, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D); // the quads' own colours, whatever the atlas holds
    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    // A black fog that would hide everything, and a depth test nothing would pass.
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 0);
    glFogf(GL_FOG_END, 0.001f);
    const float black[4] = {0, 0, 0, 1};
    glFogfv(GL_FOG_COLOR, black);
    glDepthFunc(GL_NEVER);
    lensflares[0] = testflare(false);
    lensflares[0].colour[0] = lensflares[0].colour[1] = lensflares[0].colour[2] = 255;
    lensflarecount = 1;
    drawlensflares(0, false);
    glDepthFunc(GL_LESS);
    // These checks come before the test's own disabling of fog, so they see the state as
    // drawlensflares left it.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glDisable(GL_FOG);
    glEnable(GL_TEXTURE_2D);
    std::vector<unsigned char> img = win->read();
    // Screen x = 160 + world x, y = 120 - world y.
    auto lit = [&](int x, int y) { return pixelat(img, win->w, 160 + x, 120 - y).r > 20; };
    EXPECT_TRUE(lit(0, 0));      // centre
    EXPECT_TRUE(lit(100, 0));    // source
    EXPECT_TRUE(lit(-100, 0));   // mirrored element
    EXPECT_FALSE(lit(-140, 0));  // beyond the last element
    EXPECT_FALSE(lit(0, 90));    // off the line
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    // No flares, or not the main pass: nothing drawn.
    win->clear(0, 0, 0);
    glDisable(GL_TEXTURE_2D);
    // lensflarecount is still 1 here, so the nonzero reflectpassz alone must prevent the drawing.
    // The second call has the main pass back but no flares. A single read afterwards covers both,
    // since either would have lit the centre.
    reflectpassz = 30;
    drawlensflares(0, false);
    reflectpassz = 0;
    lensflarecount = 0;
    drawlensflares(0, false);
    glEnable(GL_TEXTURE_2D);
    img = win->read();
    EXPECT_FALSE(lit(0, 0));
}

} // namespace
