// Grass: where blades are laid on a face, what colours them, how many samples a blade gets, and blades
// standing above a grass face on screen on every rendering path.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "glwindow.h"
#include "slotroom.h"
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

// The grass settings these tests change come back afterwards.
struct scopedgrass {
    int saved[9] = {grass, grassgrid, grasslod, grasssamples, grassdist, grasstaper, grassrand, grasstest, grassbillboard};
    unsigned char ambient = worldheader.ambient;
    ~scopedgrass() {
        grass = saved[0];
        grassgrid = saved[1];
        grasslod = saved[2];
        grasssamples = saved[3];
        grassdist = saved[4];
        grasstaper = saved[5];
        grassrand = saved[6];
        grasstest = saved[7];
        grassbillboard = saved[8];
        worldheader.ambient = ambient;
    }
};

typedef std::tuple<int, int, int> point;

// An array at the origin with hand-made grass surfaces; corners in world units.
struct grassarray {
    vertexarray va;
    grassarray() {
        va.size = 64;
        va.grasssurfaces = new growarray<grasssurface>;
    }
    ~grassarray() {
        delete va.grasssurfaces;
        delete va.grassrecords;
    }
    void face(const int c[4][3], facelight *light = nullptr, int slot = 0) {
        grasssurface &g = va.grasssurfaces->add();
        for (int k = 0; k < 4; k++)
            for (int a = 0; a < 3; a++) g.v[k][a] = (int16_t)(2 * c[k][a]);
        g.surface = light;
        g.texture = (uint16_t)slot;
    }
    // A flat face over [x0, x1] x [y0, y1]; diagonal picks which corners the split runs between.
    void flat(int x0, int y0, int x1, int y1, int z, bool diagonal, facelight *light = nullptr) {
        const int a[4][3] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
        const int b[4][3] = {{x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
        face(diagonal ? a : b, light);
    }
    std::vector<point> blades() {
        std::vector<point> out;
        for (int i = 0; i < va.grassrecords->length(); i++) {
            const grassrecord &r = (*va.grassrecords)[i];
            if (!(r.w[0] & 0xC000)) out.push_back(point(r.w[0], r.w[1], r.w[2] / 4));
        }
        return out;
    }
    int count(int kind) {
        int n = 0;
        for (int i = 0; i < va.grassrecords->length(); i++) n += ((*va.grassrecords)[i].w[0] & 0xC000) == kind;
        return n;
    }
};

TEST(GrassLattice, FacesOnLatticeLinesShareNoBladesEitherWayTheyAreSplit) {
    scopedgrass saved;
    grassgrid = 6;
    for (bool diagonal : {false, true}) {
        grassarray g;
        g.flat(0, 0, 12, 12, 8, diagonal);
        g.flat(12, 0, 24, 12, 8, diagonal);
        g.flat(0, 12, 12, 24, 8, !diagonal);
        genarraygrass(&g.va);
        std::vector<point> got = g.blades();
        std::set<point> unique(got.begin(), got.end());
        EXPECT_EQ(unique.size(), got.size()) << "a blade laid twice, diagonal " << diagonal;
        // Lower and left borders are left out, upper and right borders taken.
        std::set<point> expected;
        for (int x = 6; x <= 24; x += 6)
            for (int y = 6; y <= 12; y += 6) expected.insert(point(x, y, 8));
        for (int x = 6; x <= 12; x += 6)
            for (int y = 18; y <= 24; y += 6) expected.insert(point(x, y, 8));
        EXPECT_EQ(unique, expected) << "diagonal " << diagonal;
        // Only the texture switch before the first surface: all three share slot 0.
        EXPECT_EQ(g.count(GRASS_TEXTURE), 1);
        EXPECT_EQ((*g.va.grassrecords)[0].w[0], GRASS_TEXTURE);
    }
}

TEST(GrassLattice, WallsSmallTrianglesAndGroups) {
    scopedgrass saved;
    grassgrid = 4;
    {
        // Upright walls (constant x, constant y) and a slanted wall seen edge-on grow nothing.
        grassarray g;
        const int wallx[4][3] = {{8, 0, 0}, {8, 16, 0}, {8, 16, 16}, {8, 0, 16}};
        const int wally[4][3] = {{0, 8, 0}, {16, 8, 0}, {16, 8, 16}, {0, 8, 16}};
        const int slant[4][3] = {{0, 0, 0}, {16, 16, 0}, {16, 16, 16}, {0, 0, 16}};
        g.face(wallx);
        g.face(wally);
        g.face(slant);
        genarraygrass(&g.va);
        EXPECT_EQ(g.count(0), 0);
        ASSERT_NE(g.va.grassrecords, nullptr) << "generated, even though empty";
    }
    {
        // 4 x 4 triangles have a radius below 2 x grassgrid: blades without a group.
        grassarray g;
        g.flat(0, 0, 4, 4, 2, true);
        genarraygrass(&g.va);
        EXPECT_EQ(g.count(GRASS_GROUP), 0);
        EXPECT_EQ(g.count(0), 1);
    }
    {
        // A large sloping face: each triangle a group counting the blades that follow it.
        grassarray g;
        const int slope[4][3] = {{0, 0, 0}, {40, 0, 0}, {40, 40, 20}, {0, 40, 20}};
        g.face(slope);
        genarraygrass(&g.va);
        ASSERT_EQ(g.count(GRASS_GROUP), 2);
        const growarray<grassrecord> &list = *g.va.grassrecords;
        int blades = 0;
        for (int i = 0; i < list.length(); i++) {
            if ((list[i].w[0] & 0xC000) != GRASS_GROUP) continue;
            uint16_t radius, count;
            memcpy(&radius, &list[i].b[0], 2);
            memcpy(&count, &list[i].b[2], 2);
            EXPECT_GT(radius, 2 * grassgrid + grasswidth - 1);
            for (int k = 1; k <= count; k++) ASSERT_EQ(list[i + k].w[0] & 0xC000, 0) << "group " << i << " blade " << k;
            blades += count;
        }
        EXPECT_EQ(blades, 100); // the 10 x 10 lattice points of (0, 40] squared
        // Heights follow the slope: z = y / 2, kept in quarter units.
        for (const point &p : g.blades()) EXPECT_EQ(std::get<2>(p), std::get<1>(p) / 2);
    }
}

TEST(GrassColour, LightmapPagesAreReadOnlyWhereThePageIs) {
    scopedgrass saved;
    grassgrid = 8;
    worldheader.ambient = 77;
    int wassheets = lmsheets.length();
    int page = newlmsheet(LM_PLAIN);
    lmsheet &sheet = lmsheets[page];
    for (int i = 0; i < LM_PAGEBYTES; i += 3) sheet.texels[i] = 200, sheet.texels[i + 1] = 100, sheet.texels[i + 2] = 50;
    // The last texel of the page, which coordinates past its edge are held to.
    unsigned char *corner = &sheet.texels[LM_PAGEBYTES - 3];
    corner[0] = 1, corner[1] = 2, corner[2] = 3;

    struct lightcase {
        const char *what;
        unsigned short lmid, x, y;
        unsigned char w, h;
        int rgb[3];
    } cases[] = {
        {"the page", (unsigned short)(LM_RESERVED + page), 10, 10, 4, 4, {200, 100, 50}},
        {"a reserved id", 3, 10, 10, 4, 4, {77, 77, 77}},
        {"an id past the pages", (unsigned short)(LM_RESERVED + page + 1), 10, 10, 4, 4, {77, 77, 77}},
        {"the largest id", 65535, 10, 10, 4, 4, {77, 77, 77}},
        {"coordinates past the page", (unsigned short)(LM_RESERVED + page), 60000, 60000, 255, 255, {1, 2, 3}},
        {"a block of no size", (unsigned short)(LM_RESERVED + page), 0, 0, 0, 0, {200, 100, 50}},
    };
    for (const lightcase &c : cases) {
        facelight light = {};
        light.lmid = c.lmid;
        light.x = c.x, light.y = c.y, light.w = c.w, light.h = c.h;
        for (int k = 0; k < 8; k++) light.texcoords[k] = 255;
        grassarray g;
        g.flat(0, 0, 8, 8, 4, true, &light);
        genarraygrass(&g.va);
        ASSERT_EQ(g.count(0), 1) << c.what;
        const grassrecord &b = g.va.grassrecords->last();
        EXPECT_EQ(b.b[0], c.rgb[0]) << c.what;
        EXPECT_EQ(b.b[1], c.rgb[1]) << c.what;
        EXPECT_EQ(b.b[2], c.rgb[2]) << c.what;
    }
    lmsheets.setsize(wassheets);
}

TEST(GrassSamples, LevelOfDetailAndZeroSteps) {
    scopedgrass saved;
    grassgrid = 6;
    struct samplecase {
        int lod, samples;
        float distance;
        int expected;
    } cases[] = {
        {25, 100, 0, 6},      // near: a sample per lattice unit
        {25, 100, 50, 4},     // 6 - 2
        {25, 100, 10000, 1},  // far: never below one
        {25, 50, 0, 3},
        {25, 97, 10000, 0},   // 100 / 97 x 97 / 100 falls just below 1: far blades vanish
        {0, 100, 10000, 6},   // no thinning at all, rather than a division by zero
        {0, 50, 0, 3},
        {25, 0, 0, 0},        // grass switched off
    };
    for (const samplecase &c : cases) {
        grasslod = c.lod;
        grasssamples = c.samples;
        EXPECT_EQ(grasssamplecount(c.distance), c.expected) << c.lod << " " << c.samples << " " << c.distance;
    }
}

TEST(GrassLattice, ChangingTheGridDropsGeneratedGrass) {
    scopedgrass saved;
    vertexarray *va = newvertexarray(0, 0, 0, 64);
    ASSERT_NE(va, nullptr);
    va->grassrecords = new growarray<grassrecord>;
    runscript("grassgrid 8");
    EXPECT_EQ(va->grassrecords, nullptr);
    freevertexarray(va, 0);
    clearcollection();
}

// The generated blades: RGBA, transparent at the top, blades standing on the bottom row, tiling across.
TEST(GrassTexture, GeneratedBladesStandOnTheBottomRow) {
    SDL_Surface *img = readimage("packages/textures/grass_blades.png");
    ASSERT_NE(img, nullptr) << "built by the assets target";
    ASSERT_EQ(img->format->BitsPerPixel, 32);
    const unsigned char *px = static_cast<const unsigned char *>(img->pixels);
    auto alphaofrow = [&](int y) {
        int sum = 0;
        for (int x = 0; x < img->w; x++) sum += px[y * img->pitch + x * 4 + 3];
        return sum / img->w;
    };
    EXPECT_LT(alphaofrow(0), 40);
    EXPECT_GT(alphaofrow(img->h - 1), 200);
    // Tiles across: the two side columns are as alike as neighbouring columns.
    int diff = 0;
    for (int y = 0; y < img->h; y++) diff += abs(px[y * img->pitch + 3] - px[y * img->pitch + (img->w - 1) * 4 + 3]);
    EXPECT_LT(diff / img->h, 96);
    SDL_FreeSurface(img);
}

// --- on screen ---

const char *PATHNAMES[3] = {"fixed", "assembly", "glsl"};

struct GrassScreen : testing::TestWithParam<int> {
    static glwindow *win;
    scopedgrass saved;
    dynent camera = testbody(32, -4, 12);
    dynent *wascamera = cameraent;
    vertexarray *wasvisible = visiblearrays;
    int waspath = shaderpath;
    bool loaded = false;

    static void SetUpTestSuite() { win = opensuitewindow(128, 128); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        int path = GetParam();
        if (!haspath(path)) GTEST_SKIP() << "no " << PATHNAMES[path] << " programs";
        unbindprograms();
        shaderpath = path;
        if (path) {
            int detail = shaderdetail;
            shaderdetail = 3;
            bool built = loadpathshaders({"grass"});
            shaderdetail = detail;
            loaded = true;
            if (!built) GTEST_SKIP() << "shaders of another path";
            fogheightparams(0, 0, true);
        }
        glFogf(GL_FOG_START, 0);
        glFogf(GL_FOG_END, 100000);
        glDisable(GL_FOG);
        texturereset();
        runscript("texture c \"textures/grass.png\"; autograss \"textures/grass_blades.png\"");
        camera.yaw = 180; // facing +y
        camera.pitch = 0;
        cameraent = &camera;
        grass = 1;
        grassdist = 500;
        grasssamples = 50;
        grassgrid = 6;
    }
    void TearDown() override {
        cameraent = wascamera;
        visiblearrays = wasvisible;
        if (loaded) unbindprograms();
        shaderpath = waspath;
        texturereset();
    }
    // Rows above the eye: nothing of a face at z 8 seen from z 12 can reach them, only what stands on it.
    int litabovetheeye(const std::vector<unsigned char> &img) {
        int n = 0;
        for (int y = 0; y < win->h / 2 - 2; y++)
            for (int x = 0; x < win->w; x++) {
                rgbpixel p = pixelat(img, win->w, x, y);
                n += p.g > 20 && p.g >= p.r && p.g > p.b;
            }
        return n;
    }
    std::vector<unsigned char> frame(vertexarray *va) {
        glViewport(0, 0, win->w, win->h);
        setperspective(90, 1, 1000, false, false);
        setcameramatrix();
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_TEXTURE_2D);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        visiblearrays = va;
        statextraverts = 0;
        drawallgrass();
        return win->read();
    }
};
glwindow *GrassScreen::win = nullptr;

TEST_P(GrassScreen, BladesStandAboveAGrassFace) {
    worldheader.ambient = 160;
    grassarray g;
    g.flat(8, 8, 56, 56, 8, true);
    grass = 0;
    std::vector<unsigned char> off = frame(&g.va);
    EXPECT_EQ(statextraverts, 0);
    EXPECT_EQ(litabovetheeye(off), 0);
    EXPECT_EQ(g.va.grassrecords, nullptr) << "nothing generated while grass is off";

    grass = 1;
    std::vector<unsigned char> on = frame(&g.va);
    EXPECT_GT(statextraverts, 0);
    EXPECT_GT(litabovetheeye(on), 20) << PATHNAMES[GetParam()];

    // The state it found is back: culling on, no alpha test, the default program.
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    if (GetParam()) {
        EXPECT_EQ(boundshader, stdshaderdefault);
    }

    // Beyond grassdist, or with a zero step anywhere, nothing is drawn and nothing divides by zero.
    grassdist = 5;
    EXPECT_EQ(litabovetheeye(frame(&g.va)), 0);
    grassdist = 500;
    grasslod = 0;
    grasstaper = 0;
    grassrand = 0;
    EXPECT_GT(litabovetheeye(frame(&g.va)), 20);
    grasstest = 3;
    EXPECT_EQ(litabovetheeye(frame(&g.va)), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, GrassScreen, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &i) { return std::string(PATHNAMES[i.param]); });

// --- whole frames over the default slots' lawn ---

// A room floored with the default slots' grass, seen through the frame driver on the fixed path: the
// blades stand along the walls and cut into them, where the frames must not disagree.
struct LawnFrame : testing::Test {
    scopedgrass saved;
    glwindow win;
    int path = shaderpath, vacube = vacubesize;
    bool opened = false;
    std::unique_ptr<slotroom> room;

    void SetUp() override {
        opened = win.open(160, 120);
        if (!opened) GTEST_SKIP() << "no display";
        shaderpath = 0;
        unbindprograms();
        room.reset(new slotroom);
    }
    void TearDown() override {
        if (!opened) return;
        if (vacubesize != vacube) setvarbyname("vacubesize", vacube, true);
        room.reset();
        shaderpath = path;
        win.close();
    }
    std::vector<unsigned char> frame() { return room->frame(win); }
    // Pixels that differ between two pictures in rows from..to.
    int differing(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int from, int to) {
        int n = 0;
        for (int y = from; y < to; y++)
            for (int x = 0; x < win.w; x++) {
                size_t i = (size_t(y) * win.w + x) * 3;
                n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
            }
        return n;
    }
};

TEST_F(LawnFrame, FirstFrameOfNewGrassDrawsLikeTheNext) {
    ASSERT_TRUE(useslot(7, false).grass) << "the floor slot names the blades";
    std::vector<unsigned char> first = frame();
    int arrays = 0;
    for (int i = 0; i < allvertexarrays.length(); i++) arrays += allvertexarrays[i]->grassrecords != nullptr;
    EXPECT_GT(arrays, 0) << "the first frame generates the lawn";
    // A view set up and cleared outside the frame driver in between, as a test drawing a model does.
    frameview fv = computeframeview(win.w, win.h, 0, gamemillis);
    setperspective(fv.fovy, fv.aspect, float(fv.farplane), false, false);
    setcameramatrix();
    glClear(GL_DEPTH_BUFFER_BIT);
    EXPECT_EQ(differing(frame(), first, 0, win.h), 0);
    // Grass generated again, in arrays laid out another way.
    grassgrid = 6;
    freeallgrass();
    EXPECT_EQ(differing(frame(), first, 0, win.h), 0);
    setvarbyname("vacubesize", 512, true);
    EXPECT_EQ(differing(frame(), first, 0, win.h), 0);
}

TEST_F(LawnFrame, TheLawnStandsOnTheFloorOnly) {
    std::vector<unsigned char> with = frame();
    grass = 0;
    std::vector<unsigned char> without = frame();
    // The floor fills the lower half of the view; the eye is far above the blades' tops.
    EXPECT_GT(differing(with, without, win.h / 2, win.h), win.w * win.h / 20);
    EXPECT_EQ(differing(with, without, 0, win.h / 3), 0);
}

} // namespace
