// Dynamic lights: the expiry order and the spawn limit, growth and fading, the choice per view and
// per array with the parameters it stages, and what a light does to a wall on each rendering path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "consolecapture.h"
#include "glwindow.h"
#include "handarrays.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/lightmap.h"

namespace {

// The lights, the clock, the camera and the view as a test leaves them.
struct DynLights : testing::Test {
    int wasmillis = gamemillis, wasmax = maxdynlights, wasdist = dynlightdist;
    float wasfar = frustumfar;
    dynent *wascamera = cameraent;
    frustumplane wasplanes[NUMFRUSTUMPLANES];
    dynent camera;

    void SetUp() override {
        for (int i = 0; i < NUMFRUSTUMPLANES; i++) {
            wasplanes[i] = frustumplanes[i];
            // Planes through nothing: every sphere is in view.
            frustumplanes[i] = frustumplane();
        }
        frustumfar = 0;
        dynlights.setsize(0);
        gamemillis = 1000;
        camera.position = vec(0, 0, 0);
        cameraent = &camera;
        maxdynlights = 5;
        dynlightdist = 1024;
    }
    void TearDown() override {
        dynlights.setsize(0);
        nearbydynlights.setsize(0);
        arraylights.setsize(0);
        for (int i = 0; i < NUMFRUSTUMPLANES; i++) frustumplanes[i] = wasplanes[i];
        frustumfar = wasfar;
        gamemillis = wasmillis;
        cameraent = wascamera;
        maxdynlights = wasmax;
        dynlightdist = wasdist;
    }
    static vec lightat(const vec &p) {
        vec c;
        dynlightat(p, c);
        return c;
    }
};

TEST_F(DynLights, SpawnKeepsExpiryOrderAndDropsLightsBeyondTheDistance) {
    spawndynlight(vec(1, 0, 0), 10, vec(1, 1, 1), 300, 0);
    spawndynlight(vec(2, 0, 0), 10, vec(1, 1, 1), 100, 0);
    spawndynlight(vec(3, 0, 0), 10, vec(1, 1, 1), 200, 100); // the same expiry as the first, spawned later
    spawndynlight(vec(4, 0, 0), 10, vec(1, 1, 1), 0, 50);
    ASSERT_EQ(dynlights.length(), 4);
    const float order[4] = {4, 2, 1, 3};
    for (int i = 0; i < 4; i++) EXPECT_EQ(dynlights[i].origin.x, order[i]) << i;
    EXPECT_EQ(dynlights[2].expire, 1300);
    EXPECT_EQ(dynlights[0].expire, 1050);

    dynlights.setsize(0);
    dynlightdist = 100;
    camera.position = vec(10, 0, 0);
    spawndynlight(vec(110, 0, 0), 10, vec(1, 1, 1), 100, 0); // exactly at the limit: kept
    spawndynlight(vec(-90.5f, 0, 0), 10, vec(1, 1, 1), 100, 0);
    ASSERT_EQ(dynlights.length(), 1);
    EXPECT_EQ(dynlights[0].origin.x, 110);
}

TEST_F(DynLights, RadiusGrowsOverThePeakAndIntensityFadesOverTheFade) {
    struct row {
        int fade, peak, elapsed;
        float radius, intensity;
    } rows[] = {
        {100, 0, 0, 40, 1},        // no peak: full at once
        {100, 0, 50, 40, 0.5f},    // the fade takes the whole life
        {100, 0, 75, 40, 0.25f},
        {0, 0, 0, 40, 1},          // neither: full for as long as it lives
        {100, 200, 0, 0, 0},       // just spawned with a peak: nothing yet
        {100, 200, 100, 20, 0.5f}, // half way through the peak
        {100, 200, 200, 40, 1},    // peak reached
        {100, 200, 250, 40, 0.5f}, // half faded
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "fade " << r.fade << " peak " << r.peak << " at " << r.elapsed);
        dynlights.setsize(0);
        gamemillis = 1000;
        spawndynlight(vec(0, 0, 0), 40, vec(1, 0.5f, 0), r.fade, r.peak);
        gamemillis += r.elapsed;
        ASSERT_EQ(dynlights.length(), 1);
        EXPECT_FLOAT_EQ(dynlightradius(dynlights[0]), r.radius);
        if (r.radius > 0) {
            EXPECT_FLOAT_EQ(dynlightintensity(dynlights[0]), r.intensity);
            // A quarter of the way out: intensity x 3/4.
            vec c = lightat(vec(r.radius / 4, 0, 0));
            EXPECT_NEAR(c.x, r.intensity * 0.75f, 1e-5f);
            EXPECT_NEAR(c.y, r.intensity * 0.375f, 1e-5f);
            EXPECT_EQ(c.z, 0);
        }
        // Nothing at the radius itself, or anywhere from a light of radius 0.
        vec edge = lightat(vec(r.radius, 0, 0));
        EXPECT_EQ(edge.x, 0);
        EXPECT_EQ(lightat(vec(0, 0, 0)).x, r.radius > 0 ? r.intensity : 0);
    }
}

TEST_F(DynLights, AtAddsEveryReachingLightToTheColour) {
    spawndynlight(vec(0, 0, 0), 10, vec(1, 0, 0), 0, 0);
    spawndynlight(vec(10, 0, 0), 20, vec(0, 1, 0), 0, 0);
    vec c(0.5f, 0.5f, 0.5f);
    dynlightat(vec(5, 0, 0), c);
    EXPECT_FLOAT_EQ(c.x, 1.0f);  // 0.5 + 0.5
    EXPECT_FLOAT_EQ(c.y, 1.25f); // 0.5 + 0.75
    EXPECT_FLOAT_EQ(c.z, 0.5f);
}

TEST_F(DynLights, SelectionKeepsTheNearestInViewWhateverTheirOrder) {
    camera.position = vec(0, 0, 0);
    // Spawned far one first, with the sooner expiry: first in the list.
    spawndynlight(vec(500, 0, 0), 10, vec(1, 1, 1), 100, 0);
    spawndynlight(vec(100, 0, 0), 10, vec(1, 1, 1), 200, 0);
    maxdynlights = 1;
    ASSERT_EQ(selectdynlights(), 1);
    EXPECT_EQ(nearbydynlights[0]->origin.x, 100);
    EXPECT_FLOAT_EQ(nearbydynlights[0]->distance, 90);

    maxdynlights = 5;
    ASSERT_EQ(selectdynlights(), 2);
    EXPECT_EQ(nearbydynlights[0]->origin.x, 100);
    EXPECT_EQ(nearbydynlights[1]->origin.x, 500);

    maxdynlights = 0;
    EXPECT_EQ(selectdynlights(), 0);

    // Farther than dynlightdist less its radius: not chosen.
    maxdynlights = 5;
    dynlightdist = 400;
    ASSERT_EQ(selectdynlights(), 1);
    EXPECT_EQ(nearbydynlights[0]->origin.x, 100);

    // Behind a plane by more than its radius: out of view; by less: in view.
    dynlightdist = 1024;
    frustumplanes[FRUSTUM_LEFT].n = vec(-1, 0, 0);
    frustumplanes[FRUSTUM_LEFT].d = 105;
    ASSERT_EQ(selectdynlights(), 1);
    EXPECT_EQ(nearbydynlights[0]->origin.x, 100);
}

TEST_F(DynLights, ArrayGetsTheLightsReachingItsBoxAndTheirParameters) {
    vertexarray va;
    for (int k = 0; k < 3; k++) {
        va.origin[k] = 8192 + 512;
        va.geommin[k] = 8192 + 512;
        va.geommax[k] = 8192 + 512 + 64;
    }
    va.size = 512;
    vec corner(8192 + 512 + 64, 8192 + 512 + 64, 8192 + 512 + 64);
    camera.position = corner;
    // Each corner distance sqrt(3) * 6 ~ 10.39 beyond the box's upper corner.
    vec out = corner + vec(6, 6, 6);
    spawndynlight(out, 10.5f, vec(1, 0.5f, 0.25f), 100, 0); // reaches the corner
    spawndynlight(out, 10.3f, vec(1, 1, 1), 200, 0);        // just short of it
    spawndynlight(corner, 20, vec(0, 0, 1), 300, 100);      // radius 0 until its peak
    ASSERT_EQ(selectdynlights(), 3);
    setarraylights(&va);
    ASSERT_EQ(arraylights.length(), 1);
    EXPECT_EQ(arraylights[0]->radius, 10.5f);

    // Doubled offsets from the block (8192 on each axis); colour doubled, and -1 / (4 r^2).
    const paramcacheentry &pos = vertexparams[10], &col = pixelparams[10];
    ASSERT_NE(pos.name, nullptr);
    EXPECT_STREQ(pos.name, "dynlight0pos");
    EXPECT_STREQ(col.name, "dynlight0color");
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(pos.values[k], 2 * (out[k] - 8192));
    EXPECT_FLOAT_EQ(pos.values[3], 1);
    EXPECT_FLOAT_EQ(col.values[0], 2);
    EXPECT_FLOAT_EQ(col.values[1], 1);
    EXPECT_FLOAT_EQ(col.values[2], 0.5f);
    EXPECT_FLOAT_EQ(col.values[3], -1 / (4 * 10.5f * 10.5f));

    // Once grown, the third light reaches the array as well, in selection order (nearest first).
    gamemillis += 100;
    selectdynlights();
    setarraylights(&va);
    ASSERT_EQ(arraylights.length(), 2);
    EXPECT_EQ(arraylights[0]->radius, 20);
    EXPECT_STREQ(vertexparams[11].name, "dynlight1pos");
    clearpendingparams();
}

const char *PATHNAMES[3] = {"fixed", "assembly", "glsl"};

// A green wall with a grey lightmap, drawn by the lit pass on one rendering path, looking down onto
// it with world units as pixels.
struct DynLightWall : DynLights, testing::WithParamInterface<int> {
    static glwindow *win;
    int waspath = shaderpath, wasdetail = shaderdetail;
    std::vector<unsigned int> savedglids;
    GLuint green = 0, grey = 0;
    gltexture greenrec;
    bool started = false;

    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    static GLuint solid(unsigned char r, unsigned char g, unsigned char b) {
        return solidtexture(r, g, b);
    }
    void SetUp() override {
        DynLights::SetUp();
        if (!win) GTEST_SKIP() << "no display";
        int path = GetParam();
        if ((path == 2 && !glCreateProgramObject_) || (path == 1 && !glGenPrograms_) || !glActiveTexture_)
            GTEST_SKIP() << "the driver lacks the " << PATHNAMES[path] << " path";
        shaderpath = path;
        shaderdetail = 3;
        started = true;
        texturereset();
        green = solid(0, 255, 0);
        grey = solid(64, 64, 64);
        greenrec.id = green;
        greenrec.w = greenrec.h = 4;
        savedglids.assign(lightmapglids.getbuf(), lightmapglids.getbuf() + lightmapglids.length());
        lightmapglids.setsize(0);
        for (int i = 0; i < LM_RESERVED; i++) lightmapglids.add(grey);
        if (path) {
            consolecapture con;
            loadstdshaders();
            con.finish();
            if (!findshader("stdworld")) GTEST_SKIP() << "world shaders missing";
            const float none[4] = {0, 0, 0, 0};
            fogplaneparams(none, true);
        }
        for (int i = 0; i < 3; i++) {
            texslot *s = slots.add(new texslot);
            texlayer &d = s->layers.add();
            d.kind = LAYER_DIFFUSE;
            d.tex = &greenrec;
            s->loaded = true;
            s->shader = path ? findshader("stdworld") : nullptr;
        }
        slotcount = slots.length();
        camera.position = vec(32, 32, 100);
    }
    void TearDown() override {
        if (started) {
            unbindprograms();
            texturereset();
            lightmapglids.setsize(0);
            for (unsigned int id : savedglids) lightmapglids.add(id);
            glDeleteTextures(1, &green);
            glDeleteTextures(1, &grey);
            glActiveTexture_(GL_TEXTURE1_ARB);
            glClientActiveTexture_(GL_TEXTURE1_ARB);
            glDisable(GL_TEXTURE_2D);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glActiveTexture_(GL_TEXTURE0_ARB);
            glClientActiveTexture_(GL_TEXTURE0_ARB);
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
            glDisable(GL_TEXTURE_2D);
            glDisableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
            glEnable(GL_FOG);
            clearpendingparams();
            shaderpath = waspath;
            shaderdetail = wasdetail;
        }
        DynLights::TearDown();
    }
    // The lit pass of the array as a world pass draws it, read back.
    std::vector<unsigned char> draw(vertexarray *va) {
        unbindprograms();
        if (shaderpath) {
            glEnable(GL_VERTEX_PROGRAM_ARB);
            glEnable(GL_FRAGMENT_PROGRAM_ARB);
        }
        topdownview(win);
        glActiveTexture_(GL_TEXTURE0_ARB);
        glClientActiveTexture_(GL_TEXTURE0_ARB);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glActiveTexture_(GL_TEXTURE1_ARB);
        glClientActiveTexture_(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glScalef(1 / 32767.0f, 1 / 32767.0f, 1);
        glMatrixMode(GL_MODELVIEW);
        glActiveTexture_(GL_TEXTURE0_ARB);
        glClientActiveTexture_(GL_TEXTURE0_ARB);

        selectdynlights();
        renderstate state;
        glPushMatrix();
        resetvaorigin();
        drawarraypass(state, va, currentdrawset(va), PASS_LIGHTMAP, false);
        glPopMatrix();
        return win->read();
    }
    rgbpixel at(const std::vector<unsigned char> &img, int x, int y) const {
        return pixelat(img, win->w, x, win->h - 1 - y);
    }
};
glwindow *DynLightWall::win = nullptr;

TEST_P(DynLightWall, LightBrightensTheWallOnTheShaderPathsAndStopsAtItsRadius) {
    handarrays a;
    a.quad(1, 2, 4, 0, 0, 64, 64);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    // What the geometry build records of the faces.
    const int lo[3] = {0, 0, 10}, hi[3] = {64, 64, 10};
    for (int k = 0; k < 3; k++) {
        va->geommin[k] = lo[k];
        va->geommax[k] = hi[k];
    }
    std::vector<unsigned char> dark = draw(va);
    rgbpixel base = at(dark, 20, 32);
    ASSERT_GT(base.g, 20) << "the wall is drawn";

    // 4 units above the wall (at height 10), radius 16: reaches the wall within sqrt(16^2 - 4^2) ~ 15.5.
    spawndynlight(vec(20, 32, 14), 16, vec(0.1f, 0.1f, 0.1f), 0, 0);
    std::vector<unsigned char> lit = draw(va);
    EXPECT_EQ(arraylights.length(), shaderpath ? 1 : 0);
    const int xs[] = {20, 26, 33, 40, 50};
    for (int x : xs) {
        SCOPED_TRACE(testing::Message() << "x " << x);
        rgbpixel before = at(dark, x, 32), after = at(lit, x, 32);
        float d = sqrtf(float((x - 20) * (x - 20)) + 16);
        bool reached = shaderpath && d < 15;
        if (reached) {
            EXPECT_GT(after.g, before.g + 20);
        } else if (d > 17 || !shaderpath) {
            EXPECT_NEAR(after.g, before.g, 2);
            EXPECT_NEAR(after.r, before.r, 2);
        }
    }
    // Brighter in the middle than further out.
    if (shaderpath) {
        EXPECT_GT(at(lit, 20, 32).g, at(lit, 30, 32).g);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DynLightWall, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &i) { return std::string(PATHNAMES[i.param]); });

} // namespace
