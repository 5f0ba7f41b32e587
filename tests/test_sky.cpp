// The sky box: loading and its messages, the choice of drawing it first or last, which face the camera
// sees in each direction (also spun, mirrored and clipped for a reflection), the masking by the world's
// sky faces, and the shipped moorland sky meeting itself at every face edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "../tools/pngwrite.h"
#include "consolecapture.h"
#include "glwindow.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "core/files.h"
#include "render/geometry.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/mapfile.h"
#include "world/worldcommands.h"

namespace {

const char *const SUFFIXES[6] = {"ft", "bk", "lf", "rt", "dn", "up"};
enum { FT = 0, BK, LF, RT, DN, UP, CLEAR = -1 };
// One colour per face, in face order; the clear colour is black.
const unsigned char FACECOLOURS[6][3] = {{220, 40, 40}, {40, 200, 40}, {40, 40, 220}, {220, 220, 40}, {40, 220, 220}, {220, 40, 220}};

// The sky state of the engine comes back after each test: faces, name, spin and the switches read.
struct scopedsky {
    gltexture *faces[6];
    char name[260];
    float spin = skyspin;
    int ati = ati_skybox_bug, sparkly = sparklyfix, show = showsky, explicittotal = explicitskytotal, ws = worldheader.worldsize;
    int millis = gamemillis;
    double area = skyareatotal;
    bool edit = ineditmode;
    dynent *camera = cameraent;
    gltexture *fallback = fallbacktexture;
    scopedsky() {
        for (int i = 0; i < 6; i++) faces[i] = skyfaces[i];
        copystring(name, lastskyname, sizeof(name));
    }
    ~scopedsky() {
        for (int i = 0; i < 6; i++) skyfaces[i] = faces[i];
        copystring(lastskyname, name, sizeof(lastskyname));
        skyspin = spin;
        ati_skybox_bug = ati;
        sparklyfix = sparkly;
        showsky = show;
        explicitskytotal = explicittotal;
        skyareatotal = area;
        worldheader.worldsize = ws;
        gamemillis = millis;
        ineditmode = edit;
        cameraent = camera;
        fallbacktexture = fallback;
    }
};

// Explicit sky triangles, open boundary as a share of the box's faces, ati_skybox_bug, sparklyfix.
struct limitcase {
    int explicittris;
    double share;
    int ati, sparkly;
    bool first;
};

TEST(SkyLimited, ExplicitSkyOrLittleOpenBoundaryDrawsTheSkyFirst) {
    scopedsky saved;
    worldheader.worldsize = 1024;
    const double box = 6.0 * 1024 * 1024;
    const limitcase cases[] = {
        {0, 0.5, 0, 1, true},     {0, 0.8999, 0, 1, true}, {0, 0.9, 0, 1, false}, {0, 1.0, 0, 1, false},
        {0, 0.0, 1, 1, false},    {0, 0.5, 0, 0, false},   {2, 0.5, 1, 1, true},  {2, 1.0, 0, 0, true},
        {2, 1.0, 1, 0, true},
    };
    for (const limitcase &c : cases) {
        explicitskytotal = c.explicittris;
        skyareatotal = c.share * box;
        ati_skybox_bug = c.ati;
        sparklyfix = c.sparkly;
        EXPECT_EQ(skylimited(), c.first) << "explicit " << c.explicittris << ", share " << c.share << ", ati " << c.ati
                                         << ", sparklyfix " << c.sparkly;
    }
}

TEST(LoadSky, TheSameNameAgainChangesOnlyTheSpin) {
    scopedsky saved;
    gltexture fakes[6];
    for (int i = 0; i < 6; i++) skyfaces[i] = &fakes[i];
    copystring(lastskyname, "somewhere/moor", sizeof(lastskyname));
    skyspin = 1;
    consolecapture c;
    runscript("loadsky somewhere/moor 7.5");
    c.finish();
    EXPECT_FLOAT_EQ(skyspin, 7.5f);
    for (int i = 0; i < 6; i++) EXPECT_EQ(skyfaces[i], &fakes[i]) << SUFFIXES[i];
    EXPECT_STREQ(lastskyname, "somewhere/moor");
    EXPECT_TRUE(c.lines.empty());
}

TEST(LoadSky, WithoutAWindowNothingLoadsUntilTheFirstDraw) {
    scopedsky saved;
    SDL_Surface *screen = screensurface;
    screensurface = nullptr;
    gltexture old;
    for (gltexture *&f : skyfaces) f = &old;
    consolecapture c;
    runscript("loadsky nosuchsky/gone 2");
    c.finish();
    screensurface = screen;
    EXPECT_TRUE(c.lines.empty());
    EXPECT_STREQ(lastskyname, "nosuchsky/gone");
    EXPECT_FLOAT_EQ(skyspin, 2.0f);
    // The old faces may belong to a context that is gone.
    for (int i = 0; i < 6; i++) EXPECT_EQ(skyfaces[i], nullptr) << SUFFIXES[i];
}

TEST(SkyBoxDeathTest, DrawingBeforeAnySkyEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    skyfaces[0] = nullptr;
    EXPECT_EXIT(
        {
            setenv("KM_MESSAGEBOX", "0", 1);
            // The fatal message goes to standard output; the death test reads standard error.
            dup2(2, 1);
            drawskybox(64, 0);
        },
        testing::ExitedWithCode(1), "no skybox");
}

// A window with fixed-function drawing, a camera, and sky images in a scratch home directory.
struct SkyGL : testing::Test {
    static glwindow *win;
    scopedsky saved;
    dynent camera;
    std::string home;
    int waspath = shaderpath;
    shaderentry *wasdefault = stdshaderdefault, *wasnotexture = stdshadernotexture, *wasnocolor = stdshadernocolor;

    static void SetUpTestSuite() { win = opensuitewindow(128, 128); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        shaderpath = 0;
        stdshaderdefault = stdshadernotexture = stdshadernocolor = nullptr;
        for (gltexture *&f : skyfaces) f = nullptr;
        lastskyname[0] = '\0';
        skyspin = 0;
        gamemillis = 0;
        ineditmode = false;
        ati_skybox_bug = 0;
        worldheader.worldsize = 1024;
        camera = testbody(512, 512, 600);
        cameraent = &camera;
        char tmpl[] = "/tmp/km_sky_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        usehomedir(home.c_str());
    }
    void TearDown() override {
        usehomedir("");
        if (!home.empty()) std::filesystem::remove_all(home);
        shaderpath = waspath;
        stdshaderdefault = wasdefault;
        stdshadernotexture = wasnotexture;
        stdshadernocolor = wasnocolor;
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
    }

    // Solid faces under a name no other test used (the texture registry keeps names for the run).
    std::string solidsky(int skip = -1) {
        static int serial = 0;
        std::string name = "skytest" + std::to_string(++serial) + "/solid";
        std::filesystem::create_directories(home + "/packages/skytest" + std::to_string(serial));
        for (int f = 0; f < 6; f++) {
            if (f == skip) continue;
            std::vector<uint8_t> px;
            for (int i = 0; i < 16; i++) px.insert(px.end(), FACECOLOURS[f], FACECOLOURS[f] + 3);
            EXPECT_TRUE(pngwrite::writepng(home + "/packages/" + name + "_" + SUFFIXES[f] + ".png", 4, 4, 3, px));
        }
        return name;
    }
    void loadsky(const std::string &name, float spin = 0) {
        testing::internal::CaptureStdout();
        runscript(("loadsky \"" + name + "\" " + std::to_string(spin)).c_str());
        testing::internal::GetCapturedStdout();
    }

    // Clears to black with depth 1, looks along (yaw, pitch) and sets the frame's GL state.
    void view(float yaw, float pitch, float fovy = 90) {
        camera.yaw = yaw;
        camera.pitch = pitch;
        glViewport(0, 0, win->w, win->h);
        setperspective(fovy, 1, 2048, false, false);
        setcameramatrix();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        glEnable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_FOG);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The face whose colour the pixel shows, or CLEAR for black; -2 for anything else.
    static int faceat(const std::vector<unsigned char> &img, int x, int y) {
        rgbpixel p = pixelat(img, win->w, x, y);
        if (p.r < 8 && p.g < 8 && p.b < 8) return CLEAR;
        for (int f = 0; f < 6; f++)
            if (abs(p.r - FACECOLOURS[f][0]) <= 3 && abs(p.g - FACECOLOURS[f][1]) <= 3 && abs(p.b - FACECOLOURS[f][2]) <= 3) return f;
        return -2;
    }
    int centreface() {
        std::vector<unsigned char> img = win->read();
        return faceat(img, win->w / 2, win->h / 2);
    }
};
glwindow *SkyGL::win = nullptr;

TEST_F(SkyGL, EachDirectionShowsItsFace) {
    loadsky(solidsky());
    struct dircase {
        float yaw, pitch;
        int millis;
        float spin;
        int face;
    };
    // Yaw 0 looks along -y, 90 along +x; the spin turns the sky with the view's yaw.
    const dircase cases[] = {
        {0, 0, 0, 0, FT},    {180, 0, 0, 0, BK},  {270, 0, 0, 0, LF},    {90, 0, 0, 0, RT},   {0, 89, 0, 0, UP},
        {0, -89, 0, 0, DN},  {130, 80, 0, 0, UP}, {300, -75, 0, 0, DN}, {0, 0, 1000, 90, RT}, {0, 0, 2000, 90, BK},
        {270, 0, 4000, 45, RT},
    };
    for (const dircase &c : cases) {
        gamemillis = c.millis;
        skyspin = c.spin;
        view(c.yaw, c.pitch);
        drawskycube(2048, false, 0);
        EXPECT_EQ(centreface(), c.face) << "yaw " << c.yaw << ", pitch " << c.pitch << ", at " << c.millis << " ms spinning " << c.spin;
    }
    // The whole view is sky: the box has no gap and no face is culled away.
    view(45, 30);
    drawskycube(2048, false, 0);
    std::vector<unsigned char> img = win->read();
    for (int y = 0; y < win->h; y += 9)
        for (int x = 0; x < win->w; x += 9) ASSERT_GE(faceat(img, x, y), 0) << x << ", " << y;
}

TEST_F(SkyGL, AMissingFaceShowsTheFallback) {
    std::string name = solidsky(DN);
    consolecapture c;
    runscript(("loadsky " + name + " 0").c_str());
    c.finish();
    EXPECT_EQ(c.lines, std::vector<std::string>{"could not load sky texture packages/" + name + "_dn"});
    EXPECT_EQ(skyfaces[DN], fallbacktexture);
    for (int f = 0; f < 6; f++) {
        if (f == DN) continue;
        EXPECT_NE(skyfaces[f], fallbacktexture) << SUFFIXES[f];
    }
    view(0, -89);
    drawskycube(2048, false, 0);
    EXPECT_EQ(centreface(), -2) << "the fallback image, not a face colour or nothing";
}

TEST_F(SkyGL, ASkyNamedWithoutAWindowLoadsAtTheFirstDraw) {
    std::string name = solidsky();
    SDL_Surface *screen = screensurface;
    screensurface = nullptr;
    loadsky(name);
    screensurface = screen;
    EXPECT_EQ(skyfaces[FT], nullptr);
    view(90, 0);
    drawskycube(2048, false, 0);
    EXPECT_EQ(centreface(), RT);
    for (int f = 0; f < 6; f++) EXPECT_NE(skyfaces[f], fallbacktexture) << SUFFIXES[f];
}

TEST_F(SkyGL, AReflectionFromAboveIsMirroredAndCutAtTheWater) {
    loadsky(solidsky());
    struct clipcase {
        float camz, pitch;
        int face;
    };
    // Water at 300 in a world of 1024 with far plane 2048: the side faces end a little above (mirrored)
    // or below (not mirrored) the horizon, and the bottom face is left out.
    const clipcase cases[] = {
        {600, -89, UP}, {600, 89, CLEAR}, {600, 30, CLEAR}, {600, -30, FT}, {600, 0, FT},
        {300, -89, UP}, {200, 89, UP},    {200, -89, CLEAR}, {200, -30, CLEAR}, {200, 30, FT},
    };
    for (const clipcase &c : cases) {
        camera.position.z = c.camz;
        view(0, c.pitch);
        drawskycube(2048, false, 300);
        EXPECT_EQ(centreface(), c.face) << "camera at " << c.camz << ", pitch " << c.pitch;
    }
    // The main view still has its bottom face.
    camera.position.z = 600;
    view(0, -89);
    drawskycube(2048, false, 0);
    EXPECT_EQ(centreface(), DN);
}

// Worlds built for real, so the world's own sky faces mask the box.
struct SkyMaskGL : SkyGL {
    scopedworld world{10};
    bool wasvbo = capvbo;
    void SetUp() override {
        SkyGL::SetUp();
        if (IsSkipped()) return;
        capvbo = false;
        // Arrays an earlier test left for the world put aside would count in the sky totals.
        if (world.savedroot) freesubtreearrays(world.savedroot);
        fillbox(0, 0, 0, 1024, 1024, 1024, 512);
    }
    void TearDown() override {
        visiblearrays = nullptr;
        freesubtreearrays(rootcubes);
        rootarrays.setsize(0);
        capvbo = wasvbo;
        SkyGL::TearDown();
    }
    void build() {
        testing::internal::CaptureStdout();
        rebuildgeometry(0);
        testing::internal::GetCapturedStdout();
    }
    // Culls for the view and draws the sky first; the faces seen at the centre and in a corner.
    std::pair<int, int> drawfirst(float yaw, float pitch) {
        view(yaw, pitch);
        cullworld(win->w, win->h, 90);
        drawskycube(2048, true, 0);
        std::vector<unsigned char> img = win->read();
        return {faceat(img, win->w / 2, win->h / 2), faceat(img, 2, 2)};
    }
};

TEST_F(SkyMaskGL, AShaftToTheTopShowsTheSkyOnlyThroughItsOpening) {
    fillbox(448, 448, 512, 128, 128, 512, 64, emptyedgeword);
    build();
    EXPECT_EQ(explicitskytotal, 0);
    EXPECT_DOUBLE_EQ(skyareatotal, 128.0 * 128.0);
    EXPECT_TRUE(skylimited());
    loadsky(solidsky());
    EXPECT_EQ(drawfirst(0, 89), std::make_pair(int(UP), int(CLEAR)));
    // Depth left at 1 passes GL_ALWAYS: the whole view is sky.
    ati_skybox_bug = 1;
    EXPECT_EQ(drawfirst(0, 89), std::make_pair(int(UP), int(UP)));
    ati_skybox_bug = 0;
    ineditmode = true;
    EXPECT_EQ(drawfirst(0, 89), std::make_pair(int(UP), int(UP)));
}

TEST_F(SkyMaskGL, AClosedRoomShowsNoSkyOutsideEditMode) {
    fillbox(448, 448, 512, 128, 128, 128, 64, emptyedgeword);
    build();
    EXPECT_EQ(skyareatotal, 0);
    loadsky(solidsky());
    EXPECT_EQ(drawfirst(0, 0), std::make_pair(int(CLEAR), int(CLEAR)));
    ineditmode = true;
    EXPECT_EQ(drawfirst(0, 0), std::make_pair(int(FT), int(FT)));
    // From outside the world the sky can show anywhere.
    ineditmode = false;
    camera.position = vec(512, 512, 1100);
    EXPECT_EQ(drawfirst(0, 0), std::make_pair(int(FT), int(FT)));
}

TEST_F(SkyMaskGL, ExplicitSkyFacesMaskTheSkyAndAreOutlinedInEditMode) {
    fillbox(448, 448, 512, 128, 128, 128, 64, emptyedgeword);
    // The cubes over the room carry the sky slot, so the room's ceiling is explicit sky.
    for (int x = 448; x < 576; x += 64)
        for (int y = 448; y < 576; y += 64)
            for (unsigned short &t : worldcube(x, y, 640, 64).tex) t = 0;
    build();
    EXPECT_GT(explicitskytotal, 0);
    ati_skybox_bug = 1;
    EXPECT_TRUE(skylimited());
    loadsky(solidsky());
    camera.position.z = 520;
    // With the driver switch the box goes over everything; without it only over the ceiling.
    EXPECT_EQ(drawfirst(0, 89), std::make_pair(int(UP), int(UP)));
    ati_skybox_bug = 0;
    EXPECT_EQ(drawfirst(0, 89), std::make_pair(int(UP), int(CLEAR)));

    ineditmode = true;
    auto purple = [&](bool show) {
        showsky = show;
        view(0, 89);
        cullworld(win->w, win->h, 90);
        drawskycube(2048, true, 0);
        std::vector<unsigned char> img = win->read();
        int n = 0;
        for (int y = 0; y < win->h; y++)
            for (int x = 0; x < win->w; x++) {
                rgbpixel p = pixelat(img, win->w, x, y);
                if (abs(p.r - 128) <= 2 && p.g <= 2 && abs(p.b - 128) <= 2) n++;
            }
        return n;
    };
    EXPECT_GT(purple(true), 0);
    EXPECT_EQ(purple(false), 0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint mode[2];
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_FILL);
}

TEST_F(SkyMaskGL, AnOpenWorldDrawsTheSkyLast) {
    fillbox(0, 0, 0, 1024, 1024, 1024, 512, emptyedgeword);
    build();
    EXPECT_DOUBLE_EQ(skyareatotal, 6.0 * 1024 * 1024);
    EXPECT_FALSE(skylimited());
}

// The shipped sky, from the source tree.
struct MoorSkyGL : SkyGL {
    void SetUp() override {
        SkyGL::SetUp();
        if (IsSkipped()) return;
        usehomedir("");
        loadsky("skyboxes/moor");
        for (int f = 0; f < 6; f++) ASSERT_NE(skyfaces[f], fallbacktexture) << SUFFIXES[f];
    }
    std::vector<unsigned char> look(float yaw, float pitch, float fovy) {
        view(yaw, pitch, fovy);
        drawskycube(2048, false, 0);
        return win->read();
    }
    // Summed channel difference of two pixels.
    int diff(const std::vector<unsigned char> &img, int x0, int y0, int x1, int y1) {
        rgbpixel a = pixelat(img, win->w, x0, y0), b = pixelat(img, win->w, x1, y1);
        return abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b);
    }
};

TEST_F(MoorSkyGL, SkyIsAboveGroundAndTheSunWhereItWasPut) {
    int c = win->w / 2;
    std::vector<unsigned char> img = look(0, 0, 90);
    rgbpixel sky = pixelat(img, win->w, c, 2), ground = pixelat(img, win->w, c, win->h - 3);
    EXPECT_GT(sky.b, sky.r + 20);
    EXPECT_LT(ground.r + ground.g + ground.b, sky.r + sky.g + sky.b - 150);
    img = look(0, 89, 90);
    rgbpixel zenith = pixelat(img, win->w, c, c);
    EXPECT_GT(zenith.b, zenith.r);
    img = look(0, -89, 90);
    rgbpixel nadir = pixelat(img, win->w, c, c);
    EXPECT_LT(nadir.r + nadir.g + nadir.b, 300);

    // The generator's sun direction; a face mirrored or turned would put the disc elsewhere.
    const float sx = 0.55f, sy = 0.62f, sz = 0.36f, len = sqrtf(sx * sx + sy * sy + sz * sz);
    const float deg = 57.29578f, yaw = atan2f(sx, -sy) * deg, pitch = asinf(sz / len) * deg;
    img = look(yaw, pitch, 4);
    rgbpixel sun = pixelat(img, win->w, c, c);
    EXPECT_GE(sun.r, 245);
    EXPECT_GE(sun.g, 240);
    for (float other : {-yaw, 180 - yaw}) {
        img = look(other, pitch, 4);
        EXPECT_LT(pixelat(img, win->w, c, c).r, 235) << "yaw " << other;
    }
}

TEST_F(MoorSkyGL, FacesMeetWithoutSeams) {
    // Each view has a face edge through the centre of the screen: a column for the side edges, a row
    // for the edges of the top and bottom faces.
    struct seamcase {
        float yaw, pitch;
        bool column;
    };
    const seamcase cases[] = {
        {45, 20, true},  {135, 20, true},  {225, 20, true},  {315, 20, true},  {45, -20, true},   {135, -20, true},
        {225, -20, true}, {315, -20, true}, {0, 45, false},   {90, 45, false},  {180, 45, false},  {270, 45, false},
        {0, -45, false}, {90, -45, false}, {180, -45, false}, {270, -45, false},
    };
    int w = win->w, h = win->h;
    for (const seamcase &s : cases) {
        std::vector<unsigned char> img = look(s.yaw, s.pitch, 40);
        // Mean difference between neighbours across the seam, and across every other neighbouring pair.
        double seam = 0, others = 0;
        int seamn = 0, othern = 0;
        for (int i = 8; i < (s.column ? h : w) - 8; i++)
            for (int j = w / 4; j < w * 3 / 4; j++) {
                int d = s.column ? diff(img, j, i, j + 1, i) : diff(img, i, j, i, j + 1);
                if (j == w / 2 - 1) {
                    seam += d;
                    seamn++;
                } else {
                    others += d;
                    othern++;
                }
            }
        seam /= seamn;
        others /= othern;
        // A view with nothing in it would pass whatever the faces did.
        EXPECT_GT(others, 0.3) << "yaw " << s.yaw << ", pitch " << s.pitch;
        EXPECT_LT(seam, 2.5 * others + 3) << "yaw " << s.yaw << ", pitch " << s.pitch << ": " << seam << " against " << others;
    }
}

} // namespace
