// The per-array draw: what each pass kind draws of a hand-built array, what it binds, the state it
// leaves, and what the screen shows on the fixed-function and the high-level shader paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "consolecapture.h"
#include "glwindow.h"
#include "handarrays.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/lightmap.h"
#include "world/mapfile.h"

namespace {

// Indexes shared by `colours`, `textures` and `records`, so one name picks the RGB value, the GL
// texture made from it and the record that wraps it. NUMCOLOURS has to stay last, as it sizes the
// three arrays.
enum { RED = 0, GREEN, BLUE, WHITE, NUMCOLOURS };
const unsigned char colours[NUMCOLOURS][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Units exist only with multitexture; without it unit 0 is the only one.
void activeunit(GLenum unit) {
    if (glActiveTexture_) glActiveTexture_(unit);
}
// GL keeps the unit for client arrays apart from the one for texture state. Code that touches
// texture coordinate arrays has to switch both, or it would enable the array on the wrong unit.
void clientunit(GLenum unit) {
    if (glClientActiveTexture_) glClientActiveTexture_(unit);
}

// Buffer objects, float positions.
typedef std::tuple<bool, int> passparams;

// The member initialisers copy the global settings when the fixture is constructed, before SetUp
// overwrites them, and TearDown writes them back. Slot layers point into `records`, so the slots
// have to be reset while the fixture still exists.
struct ArrayPass : testing::TestWithParam<passparams> {
    static glwindow *win;
    bool wasvbo = capvbo, wasrange = caprangeelems;
    int waspath = shaderpath, wasfloat = floatvtx, wasdetail = shaderdetail;
    std::vector<unsigned int> savedglids;
    GLuint textures[NUMCOLOURS] = {}, lightmaps[LM_RESERVED] = {};
    gltexture records[NUMCOLOURS];
    // Carried from one draw to the next within a test, as between the arrays of a world pass. A
    // test assigns a new renderstate() when it needs the next draw to bind everything again.
    renderstate state;
    // gtest runs TearDown even after SetUp has skipped. This flag keeps it from making GL calls
    // without a window, or from restoring lightmap ids that were not saved yet.
    bool started = false;

    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    static GLuint solid(const unsigned char rgb[3]) {
        return solidtexture(rgb[0], rgb[1], rgb[2]);
    }
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        // Reads what the driver offers, so it has to come before the next line replaces capvbo
        // with the test's own choice.
        if (std::get<0>(GetParam()) && !capvbo) GTEST_SKIP() << "no buffer objects";
        capvbo = std::get<0>(GetParam());
        // Set before any array is made, because the vertex format is chosen when the vertices are
        // built.
        floatvtx = std::get<1>(GetParam());
        shaderpath = 0;
        started = true;
        texturereset();
        for (int i = 0; i < NUMCOLOURS; i++) {
            textures[i] = solid(colours[i]);
            records[i].id = textures[i];
            // The size goes into the texture planes: GlowUnitFollowsTheDiffuseUnitAndIsTurnedOff
            // expects a plane coefficient worked out from this 4.
            records[i].w = records[i].h = 4;
        }
        // Slot 0 stands for the sky; 1 red, 2 green, 3 blue with a glow layer, 4 blue with a merged one.
        addslot(BLUE, -1, false);
        addslot(RED, -1, false);
        addslot(GREEN, -1, false);
        addslot(BLUE, WHITE, false);
        addslot(BLUE, WHITE, true);
        // Lightmap ids 0..5 as grey levels, so a lit draw shows which one it used.
        savedglids.assign(lightmapglids.getbuf(), lightmapglids.getbuf() + lightmapglids.length());
        lightmapglids.setsize(0);
        for (int i = 0; i < LM_RESERVED; i++) {
            // Steps of 40 stay well outside the tolerance of expectcolour and within a byte: id 2
            // is grey 80, id 4 is 160, id 5 is 200. The ids are positions in lightmapglids, so the
            // textures are added in order.
            unsigned char grey[3] = {(unsigned char)(40 * i), (unsigned char)(40 * i), (unsigned char)(40 * i)};
            lightmaps[i] = solid(grey);
            lightmapglids.add(lightmaps[i]);
        }
        view();
        // The tests compare these counters with absolute numbers. The bind counters statslotbinds
        // and statlightmapbinds are not reset here, so tests take the difference around a draw.
        statdrawcalls = statextraverts = statextravaverts = statvisibletris = statvisibleverts = 0;
    }
    void TearDown() override {
        if (!started) return;
        texturereset();
        lightmapglids.setsize(0);
        for (unsigned int id : savedglids) lightmapglids.add(id);
        glDeleteTextures(NUMCOLOURS, textures);
        glDeleteTextures(LM_RESERVED, lightmaps);
        // The loop below measures the modelview stack, so its pops have to act on that same stack.
        // With another matrix mode selected the measured depth would not fall and the loop would
        // not end.
        glMatrixMode(GL_MODELVIEW);
        while (depth() > 1) glPopMatrix();
        leaveunits();
        // capvbo still holds the test's choice here; it is put back only after this check, so the
        // buffers are unbound in the variants that used them.
        if (capvbo) {
            glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
            glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        }
        glEnable(GL_FOG);
        capvbo = wasvbo;
        caprangeelems = wasrange;
        shaderpath = waspath;
        floatvtx = wasfloat;
        shaderdetail = wasdetail;
    }
    // Appends a loaded slot whose layers point at the colour records. A negative `glow` leaves the
    // glow layer out. A merged glow names layer 0, the diffuse one, in `mergedinto`, while -1
    // keeps it a layer of its own that the glow pass has to draw.
    void addslot(int diffuse, int glow, bool glowmerged) {
        texslot *s = slots.add(new texslot);
        slotcount = slots.length();
        texlayer &d = s->layers.add();
        d.kind = LAYER_DIFFUSE;
        d.tex = &records[diffuse];
        if (glow >= 0) {
            texlayer &g = s->layers.add();
            g.kind = LAYER_GLOW;
            g.tex = &records[glow];
            g.mergedinto = glowmerged ? 0 : -1;
        }
        s->loaded = true;
    }
    // The depth is 1 when only the base matrix is left.
    static GLint depth() {
        GLint d = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &d);
        return d;
    }
    // World units straight onto pixels, looking down; the fixed-function units as the world passes
    // set them: diffuse on 0 from texture planes, lightmap on 1 from the vertices.
    void view() {
        unbindprograms();
        topdownview(win);
        activeunit(GL_TEXTURE0_ARB);
        clientunit(GL_TEXTURE0_ARB);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // With GL_OBJECT_LINEAR, S and T come from each vertex's position and the unit's object
        // planes rather than from a coordinate array. The draw sets those planes, and some tests
        // read them back.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
    }
    // The lightmap on unit 1, multiplying, from the vertices' page coordinates.
    static void lightmapunit() {
        activeunit(GL_TEXTURE1_ARB);
        clientunit(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        // Page coordinates are shorts from 0 to 32767 and become 0 to 1 here. The hand-made
        // vertices use 16384, which gives about 0.5, the middle of the page.
        glScalef(1 / 32767.0f, 1 / 32767.0f, 1);
        // draw() pushes and pops whichever matrix is current, so the modelview mode has to be
        // selected again before any drawing.
        glMatrixMode(GL_MODELVIEW);
        activeunit(GL_TEXTURE0_ARB);
        clientunit(GL_TEXTURE0_ARB);
    }
    // Units 1 and 0 back to their defaults.
    void leaveunits() {
        activeunit(GL_TEXTURE1_ARB);
        clientunit(GL_TEXTURE1_ARB);
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        // Each unit has its own texture matrix, so the scale set by lightmapunit() has to be
        // cleared while unit 1 is still active.
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        activeunit(GL_TEXTURE0_ARB);
        clientunit(GL_TEXTURE0_ARB);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_2D);
        // The vertex and colour arrays belong to no unit, unlike the texture coordinate array, so
        // they are switched off once.
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    // One array drawn as a world pass draws it: inside a pushed matrix, from a fresh origin cache.
    void draw(vertexarray *va, int kind, bool fogpass = false) {
        glPushMatrix();
        // The pop below brings back the matrix from before the draw. An origin remembered from an
        // earlier draw would no longer match it, and the array could land in the wrong place.
        resetvaorigin();
        drawarraypass(state, va, currentdrawset(va), kind, fogpass);
        glPopMatrix();
    }
    // Takes world coordinates. The y is turned round because the picture's rows run the other way:
    // in a window 64 high, y = 1 is row 62. The whole window is read on each call, so the result
    // shows the latest draw.
    static rgbpixel at(int x, int y) {
        std::vector<unsigned char> img = win->read();
        return pixelat(img, win->w, x, win->h - 1 - y);
    }
    // Leaves unit 0 active, whichever unit was active before. A test that checks which unit a draw
    // left active has to query that first.
    static GLint boundon(int unit) {
        activeunit(GL_TEXTURE0_ARB + unit);
        // GL texture names are not negative, so a query that writes nothing cannot pass for a real
        // binding.
        GLint id = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &id);
        activeunit(GL_TEXTURE0_ARB);
        return id;
    }
};
// Stays null until the suite opens its window, and SetUp skips on null. The shader fixture below
// inherits this same pointer.
glwindow *ArrayPass::win = nullptr;

// The margin of 3 absorbs rounding in blending and in the framebuffer; a grey of 80 passes from 77
// to 83.
void expectcolour(rgbpixel p, int r, int g, int b, const char *what) {
    EXPECT_NEAR(p.r, r, 3) << what;
    EXPECT_NEAR(p.g, g, 3) << what;
    EXPECT_NEAR(p.b, b, 3) << what;
}

// The two quads leave a strip from x = 30 to x = 34 uncovered, so the pixel at 32 shows that
// neither wall spills over. Two quads of two triangles each give the 4 visible triangles.
TEST_P(ArrayPass, ColourPassShowsEachSlotsTexture) {
    handarrays a;
    a.quad(1, 0, 4, 4, 4, 30, 60);  // red on the left, facing up
    a.quad(2, 0, 5, 34, 4, 60, 60); // green on the right, in the shadow-facing list
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    ASSERT_EQ(va->full.texs, 2);
    int binds = statslotbinds;
    draw(va, PASS_COLOUR);
    EXPECT_EQ(statslotbinds - binds, 2);
    EXPECT_EQ(statdrawcalls, 2) << "one draw per face group";
    EXPECT_EQ(statvisibletris, 4);
    EXPECT_EQ(statvisibleverts, va->vertcount);
    expectcolour(at(16, 32), 255, 0, 0, "left wall");
    expectcolour(at(48, 32), 0, 255, 0, "right wall");
    expectcolour(at(32, 32), 0, 0, 0, "gap");
    expectcolour(at(1, 1), 0, 0, 0, "outside");
    // What the draw leaves for the next array.
    EXPECT_EQ(state.vbuf, capvbo ? va->vbuf : 0u);
    // Without buffer objects the arrays are drawn from client memory, so 0 is the right binding to
    // leave behind.
    EXPECT_EQ(state.ebuf, capvbo ? va->full.ibuf : 0u);
    EXPECT_TRUE(state.texturing && state.colormask && state.depthmask);
    if (glActiveTexture_) {
        GLint active = -1;
        glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
        EXPECT_EQ(active, GL_TEXTURE0_ARB + state.diffusetmu);
    }
}

// The expected counts include the first list, which binds both its slot and its lightmap because
// the state is new in each row. In the first row that makes 1 slot bind and 2 lightmap binds: the
// second list keeps the slot and changes only the lightmap.
TEST_P(ArrayPass, LitPassRebindsOnlyWhatChanges) {
    struct row {
        int slot[2], lmid[2];
        int slotbinds, lightmapbinds;
    } rows[] = {
        {{1, 1}, {2, 4}, 1, 2}, // same slot, other lightmap: only the lightmap is bound again
        {{1, 2}, {2, 2}, 2, 1}, // other slot, same lightmap
        {{1, 2}, {2, 4}, 2, 2},
    };
    if (!glActiveTexture_) GTEST_SKIP() << "no second texture unit";
    lightmapunit();
    for (const row &r : rows) {
        handarrays a;
        a.quad(r.slot[0], r.lmid[0], 4, 4, 4, 30, 60);
        a.quad(r.slot[1], r.lmid[1], 4, 34, 4, 60, 60);
        vertexarray *va = a.make();
        ASSERT_NE(va, nullptr);
        ASSERT_EQ(va->full.texs, 2);
        state = renderstate();
        int slotbinds = statslotbinds, lightmapbinds = statlightmapbinds;
        win->clear(0, 0, 0);
        draw(va, PASS_LIGHTMAP);
        EXPECT_EQ(statslotbinds - slotbinds, r.slotbinds) << r.slot[1] << " " << r.lmid[1];
        EXPECT_EQ(statlightmapbinds - lightmapbinds, r.lightmapbinds) << r.slot[1] << " " << r.lmid[1];
        // The bindings left over are those of the list drawn last. Its ids are read from the
        // array, so the check does not depend on the order in which the lists were sorted.
        const elementlist &last = va->full.lists[1];
        EXPECT_EQ(boundon(state.lightmaptmu), (GLint)lightmaps[last.lmid]);
        EXPECT_EQ(boundon(state.diffusetmu), (GLint)slots[last.texture]->layers[0].tex->id);
        // Diffuse times the lightmap's grey, on both halves.
        for (int half = 0; half < 2; half++) {
            const unsigned char *c = colours[r.slot[half] == 1 ? RED : GREEN];
            // For red under lightmap 4 the grey is 160, so the expected pixel is 255 * 160 / 255 =
            // 160 in red and 0 elsewhere.
            int grey = 40 * r.lmid[half];
            expectcolour(at(half ? 48 : 16, 32), c[0] * grey / 255, c[1] * grey / 255, c[2] * grey / 255,
                         half ? "right" : "left");
        }
    }
}

// Slot 3 has a glow layer of its own and slot 4 one merged into its diffuse layer, so only lists
// of slot 3 count as draws. The diffuse colours are red, green and blue, so a white pixel can come
// only from the glow texture.
TEST_P(ArrayPass, GlowPassDrawsOnlySlotsWithAnUnmergedGlowLayer) {
    struct row {
        const char *what;
        int slots[2]; // -1: no second list
        int draws;
    } rows[] = {
        {"merged glow only", {4, -1}, 0},
        {"no glow", {1, 2}, 0},
        {"glow", {3, -1}, 1},
        {"glow beside a plain slot", {1, 3}, 1},
        {"glow beside a merged one", {4, 3}, 1},
    };
    for (const row &r : rows) {
        handarrays a;
        a.quad(r.slots[0], 0, 4, 4, 4, 30, 60);
        if (r.slots[1] >= 0) a.quad(r.slots[1], 0, 4, 34, 4, 60, 60);
        vertexarray *va = a.make();
        ASSERT_NE(va, nullptr);
        state = renderstate();
        statdrawcalls = statvisibletris = 0;
        win->clear(0, 0, 0);
        draw(va, PASS_GLOW);
        EXPECT_EQ(statdrawcalls, r.draws) << r.what;
        if (!r.draws) {
            EXPECT_EQ(statvisibletris, 0) << r.what;
            // The state was new before the draw, so a buffer still at 0 means the pass gave up
            // before binding anything.
            EXPECT_EQ(state.vbuf, 0u) << r.what << ": nothing bound";
            continue;
        }
        // The glow texture (white) where the glow slot lies, nothing on the plain one.
        bool right = r.slots[1] == 3;
        expectcolour(at(right ? 48 : 16, 32), 255, 255, 255, r.what);
        if (right) expectcolour(at(16, 32), 0, 0, 0, r.what);
    }
}

// Arrays wholly in fog: beyond the far limit in a plain view, deeper than the fog reaches under water.
TEST_P(ArrayPass, FoggedArraysAreDrawnUntexturedAndCounted) {
    if (!glActiveTexture_) GTEST_SKIP() << "no second texture unit";
    struct row {
        const char *what;
        int frustumclass;
        bool fogpass;
        float refractz;
        bool fogged;
        int r, g, b; // untextured: the primary colour (grey) or the water colour
    } rows[] = {
        {"beyond the far limit", VIS_BEYOND, false, 0, true, 128, 128, 128},
        {"inside the view", VIS_INSIDE, false, 0, false, 0, 0, 0},
        {"below the fog reach", VIS_INSIDE, true, 64 + 150 + 1, true, 20, 70, 80},
        {"at the fog reach", VIS_INSIDE, true, 64 + 150, true, 20, 70, 80},
        {"within the fog reach", VIS_INSIDE, true, 64 + 149, false, 0, 0, 0},
        {"beyond the far limit under water is not fog", VIS_BEYOND, true, 64 + 149, false, 0, 0, 0},
    };
    float wasrefract = refractpassz;
    int wasfog = waterfog;
    // The arrays start at height 0 and are 64 high, so their top is at 64. With water at 64 + 150
    // the top is exactly 150 deep and counts as fogged; at 64 + 149 it does not.
    waterfog = 150;
    unsigned char savedwater[3];
    memcpy(savedwater, worldheader.watercolour, 3);
    memset(worldheader.watercolour, 0, 3); // the default water colour
    lightmapunit();
    for (const row &r : rows) {
        handarrays a;
        a.quad(1, 2, 4, 4, 4, 60, 60);
        a.quad(2, 2, 0, 4, 4, 60, 60); // a second list: a fogged array still takes one draw
        vertexarray *fogged = a.make();
        // make() has emptied the collector, so this quad goes into an array of its own. Lightmap 4
        // is grey 160, which is the red value expected when this array is drawn after the fogged
        // one.
        a.quad(1, 4, 4, 4, 4, 60, 60);
        vertexarray *clear = a.make();
        ASSERT_TRUE(fogged && clear);
        // No visibility pass runs in this test, so the class that would come from the view is
        // written by hand.
        fogged->frustumclass = (uint8_t)r.frustumclass;
        clear->frustumclass = VIS_INSIDE;
        refractpassz = r.refractz;
        state = renderstate();
        statdrawcalls = statvisibletris = statvisibleverts = 0;
        win->clear(0, 0, 0);
        // An untextured draw in the plain view shows this primary colour: half of 255 is 127.5,
        // which matches the expected 128 within the margin.
        glColor3f(0.5f, 0.5f, 0.5f);
        draw(fogged, PASS_LIGHTMAP, r.fogpass);
        // Triangles and vertices are counted the same whether or not the array is fogged. Only the
        // number of draws differs: one for the whole set, or one for each of the two lists.
        EXPECT_EQ(statvisibletris, fogged->full.tris) << r.what;
        EXPECT_EQ(statvisibleverts, fogged->vertcount) << r.what;
        EXPECT_EQ(statdrawcalls, r.fogged ? 1 : 2) << r.what;
        EXPECT_EQ(state.texturing, !r.fogged) << r.what;
        if (r.fogged) {
            expectcolour(at(32, 32), r.r, r.g, r.b, r.what);
            activeunit(GL_TEXTURE1_ARB);
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << r.what << ": no lightmap";
            activeunit(GL_TEXTURE0_ARB);
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << r.what;
        }
        // The next array in view gets its textures and its colour back.
        glColor3f(1, 1, 1);
        // The glColor3f call goes straight to GL, so the state's own copy of the colour is brought
        // into line by hand.
        state.colour[0] = state.colour[1] = state.colour[2] = 1;
        draw(clear, PASS_LIGHTMAP, false);
        EXPECT_TRUE(state.texturing) << r.what;
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << r.what;
        expectcolour(at(32, 32), 160, 0, 0, r.what);
    }
    refractpassz = wasrefract;
    waterfog = wasfog;
    memcpy(worldheader.watercolour, savedwater, 3);
}

// The fog ramp's plane: depth below the water over the fog reach, in the array's vertex units.
// A glow unit in the lit pass takes the glow layer with the diffuse unit's planes, and is off afterwards.
TEST_P(ArrayPass, GlowUnitFollowsTheDiffuseUnitAndIsTurnedOff) {
    GLint units = 0;
    // `units` starts at 0, so a query that fails leads to the skip below.
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    if (!glActiveTexture_ || units < 3) GTEST_SKIP() << "no third texture unit";
    handarrays a;
    // List 0 is the one for faces along x. The square itself lies flat, but the planes follow the
    // list number and not the vertices, which is why S is expected to run along y.
    a.quad(3, 2, 0, 4, 4, 60, 60); // glow, faces along x
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    lightmapunit();
    // Gives the lit pass a third unit for glow, next to diffuse on 0 and the lightmap on 1.
    state.glowtmu = 2;
    draw(va, PASS_LIGHTMAP);
    // Queried before boundon(), which makes unit 0 active and would hide what the draw left.
    GLint active = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    EXPECT_EQ(active, GL_TEXTURE0_ARB + state.diffusetmu);
    EXPECT_EQ(boundon(2), (GLint)textures[WHITE]);
    EXPECT_EQ(boundon(0), (GLint)textures[BLUE]);
    GLfloat diffuse[4], glow[4];
    glGetTexGenfv(GL_S, GL_OBJECT_PLANE, diffuse);
    activeunit(GL_TEXTURE2_ARB);
    glGetTexGenfv(GL_S, GL_OBJECT_PLANE, glow);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    activeunit(GL_TEXTURE0_ARB);
    for (int i = 0; i < 4; i++) EXPECT_EQ(diffuse[i], glow[i]) << i;
    EXPECT_FLOAT_EQ(diffuse[1], 8.0f / (2 * 4)) << "S along y for faces along x";
}

// Vertex units are half world units, hence 300 for a reach of 150. The squares lie at height 10,
// which is vertex z 20, so S is -20 / 300 + 100 / 150 = 0.6, the same as a depth of 90 over 150.
// With a reach of 1 the same point gives 90.
TEST_P(ArrayPass, FogPassPlaneFollowsTheWaterAndDrawsTheSetOnce) {
    struct row {
        int waterfog;
        float refractz;
        float plane[4];
    } rows[] = {
        {150, 100, {0, 0, -1 / 300.0f, 100 / 150.0f}},
        {0, 100, {0, 0, -0.5f, 100}}, // a zero reach is taken as 1, not divided by
    };
    float wasrefract = refractpassz;
    int wasfog = waterfog;
    for (const row &r : rows) {
        handarrays a;
        a.quad(1, 0, 4, 4, 4, 30, 60);
        a.quad(2, 0, 0, 34, 4, 60, 60);
        vertexarray *va = a.make();
        ASSERT_NE(va, nullptr);
        waterfog = r.waterfog;
        refractpassz = r.refractz;
        state = renderstate();
        statdrawcalls = statextravaverts = 0;
        draw(va, PASS_FOG, true);
        EXPECT_EQ(statdrawcalls, 1);
        EXPECT_EQ(statextravaverts, va->vertcount);
        // No row expects -9, so a plane that was not read back shows up as a failure.
        GLfloat plane[4] = {-9, -9, -9, -9};
        glGetTexGenfv(GL_S, GL_OBJECT_PLANE, plane);
        for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(plane[i], r.plane[i]) << r.waterfog << " " << i;
    }
    refractpassz = wasrefract;
    waterfog = wasfog;
}

// The state is not renewed between the draws, so the second array starts from the bindings the
// first one left. The arrays begin at different vertices of the shared buffer, and the two colours
// show that each draw reached its own.
TEST_P(ArrayPass, ArraysSharingABufferKeepItsBindings) {
    if (!capvbo) GTEST_SKIP() << "arrays share buffers only with buffer objects";
    handarrays a;
    vertexarray *left, *right;
    ASSERT_TRUE(a.makesharing([&] { a.quad(1, 0, 4, 4, 4, 30, 60); }, [&] { a.quad(2, 0, 4, 34, 4, 60, 60); }, left, right));
    draw(left, PASS_COLOUR);
    EXPECT_EQ(state.vbuf, left->vbuf);
    draw(right, PASS_COLOUR);
    EXPECT_EQ(state.vbuf, right->vbuf);
    expectcolour(at(16, 32), 255, 0, 0, "first array");
    expectcolour(at(48, 32), 0, 255, 0, "second array");
}

// The pass needs no textures, so three slots go out in one draw, counted under the extra vertices
// and not as visible triangles. The colour passes that follow then test against the depth it
// wrote.
TEST_P(ArrayPass, DepthPassDrawsTheWholeSetOnceWithoutColour) {
    handarrays a;
    a.quad(1, 0, 4, 4, 4, 30, 60);
    a.quad(2, 0, 0, 34, 4, 60, 60);
    a.quad(3, 0, 2, 4, 4, 60, 8);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    ASSERT_EQ(va->full.texs, 3);
    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, so the buffer is cleared before depth writing is turned off
    // below.
    glClear(GL_DEPTH_BUFFER_BIT);
    // Both the state and GL start with depth writing off, so the test shows that the pass turns it
    // on itself.
    state.depthmask = false;
    glDepthMask(GL_FALSE);
    draw(va, PASS_DEPTH);
    EXPECT_EQ(statdrawcalls, 1);
    EXPECT_EQ(statextravaverts, va->vertcount);
    EXPECT_EQ(statvisibletris, 0);
    EXPECT_FALSE(state.colormask);
    EXPECT_TRUE(state.depthmask);
    GLboolean mask[4] = {1, 1, 1, 1};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);
    expectcolour(at(16, 32), 0, 0, 0, "no colour written");
    // The depth it wrote holds a colour pass at the same depth back only with GL_LEQUAL.
    glDepthFunc(GL_LESS);
    draw(va, PASS_COLOUR);
    // The depth pass left colour writing off; the colour pass has to turn it on again even though
    // this draw fails the depth test.
    EXPECT_TRUE(state.colormask);
    expectcolour(at(16, 32), 0, 0, 0, "equal depth fails GL_LESS");
    glDepthFunc(GL_LEQUAL);
    draw(va, PASS_COLOUR);
    expectcolour(at(16, 32), 255, 0, 0, "equal depth passes GL_LEQUAL");
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
}

TEST_P(ArrayPass, ListsWithoutABoundAreDrawnWithTheArraysRange) {
    handarrays a;
    a.quad(1, 0, 4, 4, 4, 60, 60);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    elementlist &l = va->full.lists[0];
    // Makes sure the array came with a real range for this list, so that clearing it on the next
    // line changes something.
    ASSERT_GT(l.maxvert[4], l.minvert[4]);
    // Both bounds at 0 mean that no range is known, and the draw falls back to the range of the
    // whole array.
    l.minvert[4] = l.maxvert[4] = 0;
    draw(va, PASS_COLOUR);
    EXPECT_EQ(statdrawcalls, 1);
    expectcolour(at(32, 32), 255, 0, 0, "whole wall");
}

// Two buffer choices times two vertex formats give four variants, named like "vboshort" or
// "novbofloat".
INSTANTIATE_TEST_SUITE_P(Formats, ArrayPass, testing::Combine(testing::Bool(), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<passparams> &i) {
                             return std::string(std::get<0>(i.param) ? "vbo" : "novbo") +
                                    (std::get<1>(i.param) ? "float" : "short");
                         });

// The lit pass on the high-level shader path, with the shipped world shaders.
struct ArrayPassShaders : ArrayPass {
    // Set once the shaders have been loaded, so TearDown unbinds programs only on a path that
    // could have bound them.
    bool loaded = false;
    void SetUp() override {
        ArrayPass::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so this one has to notice
        // the skip and stop too.
        if (!started) return;
        if (!glCreateProgramObject_) GTEST_SKIP() << "no high-level shaders";
        // Replaces the 0 set by the base SetUp and has to come before the shaders are loaded and
        // any array is made. The base TearDown restores it.
        shaderpath = 2;
        shaderdetail = 3;
        consolecapture con;
        loadstdshaders();
        con.finish();
        // Comes before the check for missing shaders, so a skip there still unbinds programs
        // afterwards.
        loaded = true;
        if (!findshader("stdworld") || !findshader("fogworld") || !stdshadernocolor)
            GTEST_SKIP() << "world shaders missing";
        // Slots made afresh for the vertex format of this path, with the world shader.
        for (int i = 0; i < slots.length(); i++) slots[i]->shader = findshader("stdworld");
        const float none[4] = {0, 0, 0, 0};
        fogplaneparams(none, true);
        // The fog ends so far away that it does not noticeably tint the colours compared below.
        glFogf(GL_FOG_START, 0);
        glFogf(GL_FOG_END, 100000);
    }
    void TearDown() override {
        if (loaded) unbindprograms();
        ArrayPass::TearDown();
    }
};

// The fixed-function path shows grey 80 for lightmap 2, while these shaders double the product, so
// full green comes out as 160.
TEST_P(ArrayPassShaders, LitWallShowsTextureTimesLightmapWithTheSlotsOwnShader) {
    handarrays a;
    a.quad(2, 2, 4, 4, 4, 60, 60);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    lightmapunit();
    draw(va, PASS_LIGHTMAP);
    EXPECT_EQ(boundshader, findshader("stdworld")) << "no lights and no shadow map: the slot's own shader";
    EXPECT_EQ(statdrawcalls, 1);
    // Green times lightmap 2 (grey 80), doubled.
    expectcolour(at(32, 32), 0, 160, 0, "lit wall");
    expectcolour(at(1, 1), 0, 0, 0, "outside");
}

TEST_P(ArrayPassShaders, ArrayBeyondTheFarLimitIsDrawnWithTheFogWorldShader) {
    handarrays a;
    a.quad(2, 2, 4, 4, 4, 60, 60);
    vertexarray *far = a.make();
    a.quad(2, 2, 4, 4, 4, 60, 60);
    vertexarray *near = a.make();
    ASSERT_TRUE(far && near);
    far->frustumclass = VIS_BEYOND;
    lightmapunit();
    // The expected bytes are these values times 255: 63.75, 127.5 and 191.25 round to 64, 128 and
    // 191.
    const float fogcolour[4] = {0.25f, 0.5f, 0.75f, 1};
    glFogfv(GL_FOG_COLOR, fogcolour);
    draw(far, PASS_LIGHTMAP);
    EXPECT_EQ(boundshader, findshader("fogworld"));
    EXPECT_EQ(statdrawcalls, 1);
    EXPECT_EQ(statvisibletris, 2);
    EXPECT_EQ(statvisibleverts, far->vertcount);
    expectcolour(at(32, 32), 64, 128, 191, "the fog colour");
    // Uses the state left by the fogged draw, so the pass itself has to go back from the fog
    // shader to the slot's own.
    draw(near, PASS_LIGHTMAP);
    EXPECT_EQ(boundshader, findshader("stdworld"));
    expectcolour(at(32, 32), 0, 160, 0, "textured again");
}

TEST_P(ArrayPassShaders, DepthPassDrawsInRunsOfOneDepthShaderWhereTheDriverNeedsIt) {
    // Slot 2 without a high-level shader takes the plain depth shader; the lists are sorted by
    // shader, so slots 1 and 3 make one run.
    slots[2]->shader = nullptr;
    handarrays a;
    a.quad(1, 0, 4, 4, 4, 30, 60);
    a.quad(2, 0, 4, 34, 4, 60, 60);
    a.quad(3, 0, 4, 4, 4, 60, 8);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    ASSERT_EQ(va->full.texs, 3);
    // Saved because the rows below switch the flag both ways. With it off one shader serves the
    // whole set in 1 draw; with it on, slots 1 and 3 share a run and slot 2 needs its own, making
    // 2.
    int wasbug = apple_glsldepth_bug;
    struct row {
        int bug, draws;
    } rows[] = {{0, 1}, {1, 2}};
    for (const row &r : rows) {
        apple_glsldepth_bug = r.bug;
        statdrawcalls = 0;
        state = renderstate();
        draw(va, PASS_DEPTH);
        EXPECT_EQ(statdrawcalls, r.draws) << r.bug;
        if (!r.bug) {
            EXPECT_EQ(boundshader, stdshadernocolor);
        }
    }
    apple_glsldepth_bug = wasbug;
    // The last depth pass left colour writing off and TearDown does not touch the mask, so later
    // tests would draw nothing visible without this line.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Light directions next to the lightmap, then the slot's further layers; the slot's own cube map.
TEST_P(ArrayPassShaders, ExtraSamplersFollowTheLightmapUnit) {
    shaderentry *bump = findshader("bumpworld"), *env = findshader("envworld");
    if (!bump || !(bump->type & SHADER_BUMP)) GTEST_SKIP() << "no bump shader";
    texslot &bumped = *slots[1];
    bumped.shader = bump;
    texlayer &normal = bumped.layers.add();
    normal.kind = LAYER_NORMAL;
    // Any texture would do here, as the test checks which unit it is bound to and not what the
    // wall looks like.
    normal.tex = &records[BLUE];
    handarrays a;
    a.quad(1, 2, 4, 4, 4, 60, 60);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    lightmapunit();
    draw(va, PASS_LIGHTMAP);
    EXPECT_EQ(boundon(state.lightmaptmu), (GLint)lightmaps[2]);
    EXPECT_EQ(boundon(state.lightmaptmu + 1), (GLint)lightmaps[3]) << "light directions of a reserved id";
    EXPECT_EQ(boundon(state.lightmaptmu + 2), (GLint)textures[BLUE]) << "the normal layer after them";

    // The bump part has already been checked by now, so without an environment shader the test
    // simply ends and still counts as passed.
    if (!env || !(env->type & SHADER_ENVMAP) || !capcubemap) return;
    GLuint cube = 0;
    // The cube map gets no images, because only its binding is checked.
    glGenTextures(1, &cube);
    gltexture cuberecord;
    cuberecord.id = cube;
    texslot &shiny = *slots[2];
    shiny.shader = env;
    texlayer &envlayer = shiny.layers.add();
    envlayer.kind = LAYER_ENVMAP;
    envlayer.tex = &cuberecord;
    handarrays b;
    // The last argument gives the faces an environment map id other than 0 in their key.
    b.quad(2, 2, 4, 4, 4, 60, 60, 1);
    vertexarray *vb = b.make();
    ASSERT_NE(vb, nullptr);
    state = renderstate();
    draw(vb, PASS_LIGHTMAP);
    GLint active = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    EXPECT_EQ(active, GL_TEXTURE0_ARB + state.diffusetmu);
    // This slot's shader takes no light directions in the expected layout, so the environment
    // layer follows the lightmap directly. In the bump case above that unit held the directions.
    int unit = state.lightmaptmu + 1;
    activeunit(GL_TEXTURE0_ARB + unit);
    GLint bound = -1;
    // Cube maps have a binding point of their own on each unit, so boundon(), which asks for the
    // 2D one, cannot be used.
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP_ARB, &bound);
    EXPECT_EQ(bound, (GLint)cube) << "the slot's own environment layer";
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP_ARB)) << "cube-map texturing is off after the array";
    activeunit(GL_TEXTURE0_ARB);
    glDeleteTextures(1, &cube);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArrayPassShaders, testing::Combine(testing::Bool(), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<passparams> &i) {
                             return std::string(std::get<0>(i.param) ? "vbo" : "novbo") +
                                    (std::get<1>(i.param) ? "float" : "short");
                         });

// Calls facegrouprange directly on hand-filled records, so it needs neither a window nor the
// fixture.
TEST(ArrayPassRange, GroupRangeTakesTheWiderBoundsOrTheArrays) {
    vertexarray va;
    va.minvert = 100;
    va.maxvert = 200;
    struct row {
        int first, last;
        uint16_t minvert[2], maxvert[2];
        int lo, hi;
    } rows[] = {
        {0, 1, {120, 110}, {130, 140}, 110, 140},   // a pair: smaller minimum, larger maximum
        {2, 3, {0xFFFF, 150}, {0, 160}, 150, 160},  // an empty list's marks do not widen the pair
        {4, 4, {105, 0}, {107, 0}, 105, 107},       // one list
        {0, 0, {0, 0}, {0, 0}, 100, 200},           // both bounds 0: the array's range
        {0, 1, {0xFFFF, 0xFFFF}, {0, 0}, 100, 200}, // nothing but empty marks: the array's range
        {4, 5, {0, 0xFFFF}, {12, 0}, 0, 12},        // a real minimum of 0 stays
    };
    for (const row &r : rows) {
        elementlist l = {};
        // Starts each list with the mark of an empty one: the largest possible minimum and a
        // maximum of 0. Taking the smaller minimum and larger maximum then leaves the other list's
        // bounds unchanged.
        for (int i = 0; i < 6; i++) {
            l.minvert[i] = 0xFFFF;
            l.maxvert[i] = 0;
        }
        l.minvert[r.first] = r.minvert[0];
        l.maxvert[r.first] = r.maxvert[0];
        // For a group of one list the second pair of bounds is only filler. Writing it would
        // replace 105 to 107 in the {4, 4} row with 0 and 0, and the result would become the
        // array's 100 to 200.
        if (r.last != r.first) {
            l.minvert[r.last] = r.minvert[1];
            l.maxvert[r.last] = r.maxvert[1];
        }
        int lo = -1, hi = -1;
        facegrouprange(&va, l, r.first, r.last, lo, hi);
        EXPECT_EQ(lo, r.lo) << r.first << " " << r.minvert[0];
        EXPECT_EQ(hi, r.hi) << r.first << " " << r.maxvert[0];
    }
}

} // namespace
