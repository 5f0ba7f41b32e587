// Whole frames on a real window: a room that ends at a wall, and behind the wall a closed room full
// of pillars. The frame driver's occlusion queries cull the hidden room, so the statistics count
// fewer triangles, while the picture is the one drawn with culling off or without the depth prepass;
// the sky box seen along each axis, and open sky that no sky face covers showing the clear colour.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "glwindow.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/lightmap.h"
#include "world/mapfile.h"

namespace {

// The fixed-function path, whatever programs an earlier test left bound or enabled on the context.
void usefixedfunction() {
    shaderpath = 0;
    if (glUseProgramObject_) glUseProgramObject_(0);
    if (glGenPrograms_) {
        glDisable(GL_VERTEX_PROGRAM_ARB);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
    }
    boundshader = nullptr;
}

// Every setting the tests change comes back afterwards.
struct scopedframesettings {
    int oqf = oqfrags, zp = zpass, path = shaderpath, lod = lodsize, vmin = vacubemin, vsize = vacubesize,
        hud = hidehud, fv = fov, fvtx = floatvtx, fc = fogcolour;
    dynent *player = localplayer, *cam = cameraent;
    ~scopedframesettings() {
        oqfrags = oqf;
        zpass = zp;
        shaderpath = path;
        lodsize = lod;
        vacubemin = vmin;
        vacubesize = vsize;
        hidehud = hud;
        fov = fv;
        floatvtx = fvtx;
        fogcolour = fc;
        localplayer = player;
        cameraent = cam;
    }
};

// The hidden room: x from 512 on, behind the wall at 448..512.
const int hiddenx = 512;

struct WorldFrame : testing::Test {
    scopedframesettings settings;
    glwindow win;
    dynent player = testbody(100, 512, 384);
    std::unique_ptr<scopedworld> world;

    void SetUp() override {
        if (!win.open(160, 120)) GTEST_SKIP() << "no display";
        // The fixed-function path needs no shader scripts loaded.
        usefixedfunction();
        lodsize = 0;
        vacubemin = 1; // one array per 128-unit region that has geometry
        vacubesize = 128;
        hidehud = 1;
        fov = 105;
        // The default slots, so each side of a cube shows its own image.
        testing::internal::CaptureStdout();
        runscript("exec \"data/default_map_settings.cfg\"");
        testing::internal::GetCapturedStdout();
        // The arrays of whatever world was loaded go before that world is set aside.
        if (rootcubes) freesubtreearrays(rootcubes);
        world.reset(new scopedworld(10, fulledgeword));
        fillbox(64, 320, 320, 384, 384, 128, 64, emptyedgeword);  // the room the camera is in
        fillbox(hiddenx, 320, 320, 448, 384, 128, 64, emptyedgeword); // the hidden room
        for (int x = hiddenx; x < 960; x += 64)
            for (int y = 320; y < 704; y += 64) fillbox(x, y, 320, 32, 32, 32, 32);
        rebuildgeometry(0);
        buildlmtextures();
        player.yaw = 90; // looking along +x, at the wall
        player.pitch = 0;
        localplayer = &player;
    }
    void TearDown() override {
        world.reset();
        rebuildgeometry(0);
        texturereset();
        materialreset();
        win.close();
    }

    // Draws frames frames and returns the last one's picture.
    std::vector<unsigned char> frames(int count) {
        for (int i = 0; i < count; i++) {
            glViewport(0, 0, win.w, win.h);
            renderframe(win.w, win.h);
        }
        glFinish();
        return win.read();
    }

    static int colours(const std::vector<unsigned char> &img) {
        std::vector<int> seen;
        for (size_t i = 0; i + 2 < img.size() && seen.size() < 1000; i += 3) {
            int c = img[i] << 16 | img[i + 1] << 8 | img[i + 2];
            bool known = false;
            for (int s : seen) known = known || s == c;
            if (!known) seen.push_back(c);
        }
        return int(seen.size());
    }

    std::vector<vertexarray *> hiddenarrays() {
        std::vector<vertexarray *> out;
        for (int i = 0; i < allvertexarrays.length(); i++) {
            vertexarray *va = allvertexarrays[i];
            if (va->origin[0] >= hiddenx && va->full.texs) out.push_back(va);
        }
        return out;
    }
};

TEST_F(WorldFrame, HiddenRoomIsCulledWithoutChangingThePicture) {
    std::vector<vertexarray *> hidden = hiddenarrays();
    ASSERT_FALSE(hidden.empty());
    int hiddentris = 0;
    for (vertexarray *va : hidden) hiddentris += va->full.tris;
    ASSERT_GT(hiddentris, 500);

    // Without culling every array in the frustum is drawn.
    oqfrags = 0;
    std::vector<unsigned char> unculled = frames(3);
    int alltris = statvisibletris;
    EXPECT_GT(colours(unculled), 50) << "the room's textured walls fill the view";
    for (vertexarray *va : hidden) {
        EXPECT_EQ(va->occluded, 0);
        EXPECT_NE(va->frustumclass, VIS_OUTSIDE) << "the hidden room lies in the view";
    }
    EXPECT_GE(alltris, hiddentris);

    if (!capocclusion) GTEST_SKIP() << "no occlusion queries";
    struct row {
        const char *what;
        int zpass;
    };
    const row rows[] = {{"depth prepass", 1}, {"queries on the lit loop", 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        oqfrags = 8;
        zpass = r.zpass;
        std::vector<unsigned char> culled = frames(4);
        int occluded = 0;
        for (vertexarray *va : hidden)
            if (va->occluded) occluded++;
        EXPECT_EQ(occluded, int(hidden.size()));
        // With the prepass hidden arrays are still counted in it (inside their queries) until they are
        // found hidden; after that only the room in view is drawn.
        EXPECT_LE(statvisibletris, alltris - hiddentris);
        EXPECT_GT(statvisibletris, 0);
        EXPECT_TRUE(culled == unculled) << "culling changed the picture";
    }

    // Looking the other way the hidden room leaves the frustum and comes back unoccluded.
    player.yaw = 270;
    frames(1);
    for (vertexarray *va : hidden) EXPECT_EQ(va->frustumclass, VIS_OUTSIDE);
    player.yaw = 90;
    zpass = 1;
    std::vector<unsigned char> back = frames(4);
    EXPECT_TRUE(back == unculled);
}

TEST_F(WorldFrame, GeometrySettingsDoNotChangeThePicture) {
    oqfrags = 8;
    zpass = 1;
    std::vector<unsigned char> base = frames(3);
    // The change hooks rebuild the geometry; the frame after must look the same.
    struct row {
        const char *name;
        int value;
    };
    const row rows[] = {{"floatvtx", 1}, {"vacubesize", 512}, {"vbosize", 4096}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        int old = varvaluebyname(r.name);
        setvarbyname(r.name, r.value, true);
        EXPECT_TRUE(frames(3) == base);
        setvarbyname(r.name, old, true);
    }
}

// Where the queries hide nothing the frames after go without them and without the prepass, and the
// picture stays the one drawn with every frame's queries; facing what they do hide, they come back at
// the next frame that asks again and cull as before.
TEST_F(WorldFrame, QueriesThatHideNothingAreLeftOutWithoutChangingThePicture) {
    if (!capocclusion) GTEST_SKIP() << "no occlusion queries";
    struct restorerule {
        ~restorerule() { occlusionrule = true; }
    } restore;
    std::vector<vertexarray *> hidden = hiddenarrays();
    int hiddentris = 0;
    for (vertexarray *va : hidden) hiddentris += va->full.tris;
    occlusionrule = false;
    oqfrags = 0;
    std::vector<unsigned char> unculled = frames(3);
    int alltris = statvisibletris;

    oqfrags = 8;
    zpass = 1;
    player.yaw = 270; // the hidden room behind the camera: the queries hide little
    std::vector<unsigned char> old = frames(3);
    EXPECT_GT(usedquerycount(), 0);

    occlusionrule = true;
    frames(1); // asks, and finds less hidden than drawn
    EXPECT_GT(usedquerycount(), 0);
    std::vector<unsigned char> now = frames(1);
    EXPECT_EQ(usedquerycount(), 0);
    EXPECT_TRUE(now == old) << "leaving the queries out changed the picture";
    int intris = 0;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        intris += va->full.tris;
        EXPECT_EQ(va->occluded, 0);
        EXPECT_EQ(va->query, nullptr);
    }
    EXPECT_EQ(statvisibletris, intris) << "everything in the frustum is drawn";

    // The world pass called on its own, outside the frame driver, issues what the settings ask.
    cullworld(win.w, win.h, fov);
    drawworldgeom(false, false);
    EXPECT_GT(usedquerycount(), 0);

    // Turned to the wall while they are left out: a later frame asks again, and from then on every
    // frame queries and the hidden room stays culled.
    player.yaw = 90;
    int asked = -1;
    for (int i = 0; i < 40 && asked < 0; i++) {
        frames(1);
        if (usedquerycount() > 0) asked = i;
    }
    ASSERT_GE(asked, 0) << "no frame asked again";
    EXPECT_GT(asked, 0) << "the frames right after one that hid nothing still asked";
    std::vector<unsigned char> culled = frames(4);
    EXPECT_GT(usedquerycount(), 0);
    EXPECT_LE(statvisibletris, alltris - hiddentris);
    for (vertexarray *va : hidden) EXPECT_NE(va->occluded, 0);
    EXPECT_TRUE(culled == unculled) << "culling changed the picture";
}

// One plain colour per sky face, in face order, put in place of the loaded sky for a test.
const unsigned char skycolours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
const char *const skynames[6] = {"ft", "bk", "lf", "rt", "dn", "up"};

struct plainsky {
    gltexture *saved[6];
    plainsky() {
        for (int i = 0; i < 6; i++) {
            saved[i] = skyfaces[i];
            SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 4, 24, 0xFF, 0xFF00, 0xFF0000, 0);
            if (!s) continue;
            SDL_LockSurface(s);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    memcpy(static_cast<unsigned char *>(s->pixels) + y * s->pitch + x * 3, skycolours[i], 3);
            SDL_UnlockSurface(s);
            fixedstring key;
            formatstr(key, "test sky %s", skynames[i]);
            skyfaces[i] = registertexture(key, s, 3, false, false);
        }
    }
    ~plainsky() {
        for (int i = 0; i < 6; i++) skyfaces[i] = saved[i];
    }
};

// A window on the fixed-function path with a plain sky, for whole frames of worlds built in a test.
struct WorldFrameSky : testing::Test {
    scopedframesettings settings;
    glwindow win;
    std::unique_ptr<plainsky> sky;
    void SetUp() override {
        if (!win.open(96, 72)) GTEST_SKIP() << "no display";
        usefixedfunction();
        hidehud = 1;
        sky.reset(new plainsky);
        // The arrays of whatever world was loaded go before the test sets that world aside.
        if (rootcubes) freesubtreearrays(rootcubes);
    }
    void TearDown() override {
        sky.reset();
        rebuildgeometry(0);
        win.close();
    }
};

// The sky box seen from the middle of a world of air, straight along each axis: every face lies in
// its own direction. No command sets the pitch, so this is checked here rather than end to end.
TEST_F(WorldFrameSky, EachFaceLiesInItsDirection) {
    fov = 90;
    // All air: the open boundary covers the box, so the sky is drawn after the world, everywhere.
    scopedworld world(10);
    rebuildgeometry(0);
    ASSERT_FALSE(skylimited());
    dynent player = testbody(512, 512, 512);
    localplayer = &player;
    struct view {
        float yaw, pitch;
        int face;
    };
    // yaw 0 looks along -y, 90 along +x
    const view views[] = {{0, 0, 0}, {180, 0, 1}, {270, 0, 2}, {90, 0, 3}, {0, -89, 4}, {0, 89, 5}, {90, 89, 5}};
    for (const view &v : views) {
        SCOPED_TRACE(testing::Message() << "yaw " << v.yaw << " pitch " << v.pitch << ": the " << skynames[v.face]
                                        << " face");
        player.yaw = v.yaw;
        player.pitch = v.pitch;
        for (int i = 0; i < 2; i++) {
            glViewport(0, 0, win.w, win.h);
            renderframe(win.w, win.h);
        }
        glFinish();
        std::vector<unsigned char> img = win.read();
        rgbpixel p = pixelat(img, win.w, win.w / 2, win.h / 2);
        EXPECT_NEAR(p.r, skycolours[v.face][0], 8);
        EXPECT_NEAR(p.g, skycolours[v.face][1], 8);
        EXPECT_NEAR(p.b, skycolours[v.face][2], 8);
    }
}

// The sky drawn first shows only where sky faces are; a view where none covers the open sky (here
// the faces at the top of the world lie nearer than the near plane) shows the clear colour there,
// not what the frame before left.
TEST_F(WorldFrameSky, OpenSkyNoSkyFaceCoversShowsTheClearColour) {
    fov = 105;
    fogcolour = 0x4080C0;
    const unsigned char clear[3] = {0x40, 0x80, 0xC0}, old[3] = {255, 128, 0};
    scopedworld world(10, fulledgeword);
    fillbox(448, 448, 512, 128, 128, 512, 64, emptyedgeword); // a shaft up to the top of the world
    rebuildgeometry(0);
    ASSERT_TRUE(skylimited());
    dynent player = testbody(512, 512, 1023.8f);
    localplayer = &player;
    struct view {
        const char *what;
        float pitch;
        bool open; // some sky in view lies nearer than the near plane
    };
    const view views[] = {{"level", 0, true}, {"up", 30, true}, {"down", -30, false}};
    for (const view &v : views) {
        SCOPED_TRACE(v.what);
        player.yaw = 0;
        player.pitch = v.pitch;
        glClearColor(old[0] / 255.0f, old[1] / 255.0f, old[2] / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glViewport(0, 0, win.w, win.h);
        renderframe(win.w, win.h);
        glFinish();
        std::vector<unsigned char> img = win.read();
        int stale = 0, cleared = 0, skyface = 0;
        for (int y = 0; y < win.h; y++)
            for (int x = 0; x < win.w; x++) {
                rgbpixel p = pixelat(img, win.w, x, y);
                auto is = [&](const unsigned char c[3]) {
                    return abs(p.r - c[0]) <= 8 && abs(p.g - c[1]) <= 8 && abs(p.b - c[2]) <= 8;
                };
                stale += is(old);
                cleared += is(clear);
                skyface += is(skycolours[0]);
            }
        EXPECT_EQ(stale, 0) << "pixels left from the frame before";
        EXPECT_EQ(cleared > 0, v.open) << "open sky that no sky face covers";
        // Just above the horizon the faces are far enough to mask the box in.
        EXPECT_GT(skyface, 0) << "the sky shows where its faces are";
    }
}

} // namespace
