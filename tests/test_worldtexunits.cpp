// The texture units of the world passes with nolights set: nothing points the lightmap unit's
// coordinates at the vertices then, so its coordinate array must stay off, whatever an earlier pass
// left bound on that unit or in its pointer.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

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

namespace {

const char *PATHNAMES[3] = {"fixed", "assembly", "glsl"};

struct NoLightsUnits : testing::TestWithParam<int> {
    static glwindow *win;
    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    int waspath = shaderpath, wasdetail = shaderdetail, wasnolights = nolights, waszpass = zpass, waslod = lodsize,
        wasvacube = vacubemin, wasshadowmap = shadowmap;
    dynent *wascamera = cameraent;
    dynent camera = testbody(512, 512, 300);
    std::unique_ptr<scopedworld> world;
    GLuint diffuse = 0, onunitone = 0;
    gltexture diffuserec;
    void *unmapped = MAP_FAILED;
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    bool started = false;

    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        int path = GetParam();
        if ((path == 2 && !glCreateProgramObject_) || (path == 1 && !glGenPrograms_) || !glActiveTexture_ ||
            !glClientActiveTexture_)
            GTEST_SKIP() << "the driver lacks the " << PATHNAMES[path] << " path";
        started = true;
        shaderpath = path;
        shaderdetail = 3;
        shadowmap = 0;
        if (path) {
            consolecapture con;
            loadstdshaders();
            con.finish();
            shaderentry *w = findshader("stdworld");
            if (!w || !(path == 2 ? w->programobject : w->vertexprogram)) GTEST_SKIP() << "shaders of another path";
        }
        texturereset();
        diffuse = solidtexture(200, 200, 200);
        onunitone = solidtexture(20, 220, 20);
        diffuserec.id = diffuse;
        diffuserec.w = diffuserec.h = 4;
        texslot *s = slots.add(new texslot);
        texlayer &d = s->layers.add();
        d.kind = LAYER_DIFFUSE;
        d.tex = &diffuserec;
        s->loaded = true;
        s->shader = path ? findshader("stdworld") : nullptr;
        slotcount = slots.length();

        // Reads through this address fault, where a stale pointer into freed vertices might not.
        unmapped = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(unmapped, MAP_FAILED);

        lodsize = 0;
        vacubemin = 1;
        zpass = 0;
        world.reset(new scopedworld(10));
        fillbox(0, 0, 0, 1024, 1024, 64, 64); // a floor with its top at 64
        camera.yaw = 0;
        camera.pitch = -90;
        cameraent = &camera;
    }
    void TearDown() override {
        if (!started) return;
        unbindprograms();
        world.reset();
        nolights = wasnolights;
        rebuildgeometry(0);
        texturereset();
        glDeleteTextures(1, &diffuse);
        glDeleteTextures(1, &onunitone);
        activeunit(1);
        glBindTexture(GL_TEXTURE_2D, 0);
        activeunit(0);
        if (unmapped != MAP_FAILED) munmap(unmapped, page);
        clearpendingparams();
        shaderpath = waspath;
        shaderdetail = wasdetail;
        zpass = waszpass;
        lodsize = waslod;
        vacubemin = wasvacube;
        shadowmap = wasshadowmap;
        cameraent = wascamera;
    }

    // What an earlier pass leaves on unit 1: a real texture, and coordinates pointing nowhere.
    void leavestaleunitone() {
        if (capvbo) glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
        activeunit(1);
        glBindTexture(GL_TEXTURE_2D, onunitone);
        clientunit(1);
        glTexCoordPointer(2, GL_SHORT, 0, unmapped);
        clientunit(0);
        activeunit(0);
    }
    static bool coordarrayon(int unit) {
        clientunit(unit);
        bool on = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
        clientunit(0);
        return on;
    }
};
glwindow *NoLightsUnits::win = nullptr;

TEST_P(NoLightsUnits, LightmapCoordinatesAreOnOnlyInTheLitPass) {
    struct row {
        int nolights;
        bool on;
    };
    const row rows[] = {{1, false}, {0, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "nolights " << r.nolights);
        nolights = r.nolights;
        leavestaleunitone();
        renderstate state;
        setupworldtexunits(state, false, false);
        EXPECT_EQ(coordarrayon(1), r.on);
        cleanupworldtexunits(state);
        EXPECT_FALSE(coordarrayon(1)) << "left on after the pass";
        if (GetParam()) unbindprograms();
    }
}

TEST_P(NoLightsUnits, WorldDrawsWithATextureAndAStalePointerOnUnitOne) {
    nolights = 1;
    rebuildgeometry(0);
    leavestaleunitone();
    // No program bound, as a pass may leave it: the card's own stages then read every unit that
    // has a texture and coordinates.
    unbindprograms();
    cameraview(win);
    glDisable(GL_FOG);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    cullworld(win->w, win->h, fov);
    drawworldgeom(false, false);
    std::vector<unsigned char> img = win->read();
    // Reaching here is most of it; the floor is there and shows nothing of unit 1's green.
    rgbpixel centre = pixelat(img, win->w, win->w / 2, win->h / 2);
    EXPECT_GT(centre.r, 40) << PATHNAMES[GetParam()];
    EXPECT_LT(std::abs(int(centre.g) - int(centre.r)), 16);
    EXPECT_FALSE(coordarrayon(1));
}

INSTANTIATE_TEST_SUITE_P(Paths, NoLightsUnits, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &i) { return std::string(PATHNAMES[i.param]); });

} // namespace
