// Environment maps: records from entities with their attributes bounded, the nearest map of a point
// or face, the textures of the ids, no cube maps at all, named cube maps from six files, and a
// capture where no sky face covers the sky.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>

#include "fakeentities.h"
#include "fixtures/imagewriters.h"
#include "glwindow.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "core/files.h"
#include "render/render.h"
#include "render/geometry.h"
#include "render/worldrender.h"
#include "world/entity.h"

using namespace imagewriters;

namespace {

// The record list is the renderer's; each test starts and ends with it empty.
struct scopedenvmaps {
    scopedenvmaps() { envmaps.setsize(0); }
    ~scopedenvmaps() { envmaps.setsize(0); }
    void add(vec o, int radius, unsigned int texture = 0) {
        envmaprec &r = envmaps.add();
        r.origin = o;
        r.radius = radius;
        r.texture = texture;
    }
};

TEST(EnvmapRecords, AttributesAreBoundedAndZeroMeansTheDefault) {
    struct recordcase {
        int attr1, attr2, radius, size;
    } cases[] = {
        {0, 0, 128, 0},          // envmapradius; size from envmapsize
        {300, 5, 300, 5},
        {20000, 0, 10000, 0},
        {-5, 0, 0, 0},           // never serves a point
        {-32768, -1, 0, 4},
        {1, 2, 1, 4},            // face side 16
        {1, 12, 1, 9},
        {1, 32767, 1, 9},
    };
    int savedradius = envmapradius;
    envmapradius = 128;
    for (const recordcase &c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << c.attr1 << ", " << c.attr2);
        mapentity e;
        e.type = ET_ENVMAP;
        e.o = vec(10, 20, 30);
        e.attr1 = int16_t(c.attr1);
        e.attr2 = int16_t(c.attr2);
        envmaprec r = makeenvmaprec(e);
        EXPECT_EQ(r.radius, c.radius);
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.origin.x, 10);
        EXPECT_EQ(r.origin.z, 30);
        EXPECT_EQ(r.texture, 0u);
    }
    envmapradius = savedradius;
}

TEST(EnvmapNearest, NearestRecordWithinItsRadiusElseTheDefault) {
    scopedenvmaps maps;
    maps.add(vec(0, 0, 0), 100);   // id 3
    maps.add(vec(50, 0, 0), 100);  // id 4
    maps.add(vec(500, 0, 0), 0);   // id 5: radius 0 serves nothing
    maps.add(vec(50, 0, 0), 100);  // id 6: the same place as 4, listed later
    maps.add(vec(1000, 0, 0), 10); // id 7
    struct pointcase {
        const char *what;
        vec p;
        int id;
    } cases[] = {
        {"at the first origin", vec(0, 0, 0), 3},
        {"nearer the second", vec(40, 0, 0), 4},
        {"a tie keeps the earlier record", vec(25, 0, 0), 3},
        {"only the second reaches", vec(120, 0, 0), 4},
        {"exactly at the radius is outside", vec(150, 0, 0), 2},
        {"at a radius 0 origin", vec(500, 0, 0), 2},
        {"inside a small radius", vec(1000, 0, 9.5f), 7},
        {"just past it", vec(1000, 10, 0), 2},
        {"far from all", vec(-5000, 0, 0), 2},
    };
    for (const pointcase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nearestenvmap(c.p), c.id);
    }
}

TEST(EnvmapNearest, FacesAreJudgedAtTheirCentre) {
    scopedenvmaps maps;
    // Face centres of the cube at (0, 0, 0), size 64: -x (0, 32, 32), +x (64, 32, 32), +z (32, 32, 64).
    maps.add(vec(0, 32, 32), 1);
    maps.add(vec(64, 32, 32), 1);
    maps.add(vec(32, 32, 64), 1);
    EXPECT_EQ(nearestfaceenvmap(0, 0, 0, 0, 64), 3);
    EXPECT_EQ(nearestfaceenvmap(1, 0, 0, 0, 64), 4);
    EXPECT_EQ(nearestfaceenvmap(5, 0, 0, 0, 64), 5);
    EXPECT_EQ(nearestfaceenvmap(4, 0, 0, 0, 64), 2);
    // Odd sizes halve as integers: the centre of +x of a size 3 cube at 61 is (64, 1, 1).
    envmaps[1].origin = vec(64, 1, 1);
    EXPECT_EQ(nearestfaceenvmap(1, 61, 0, 0, 3), 4);
}

TEST(EnvmapIds, EachIdGivesItsTextureOrTheDefault) {
    scopedenvmaps maps;
    maps.add(vec(0, 0, 0), 10, 77);
    maps.add(vec(0, 0, 0), 10, 0); // not captured: the default map, which is none here
    struct idcase {
        int id;
        unsigned int texture;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 77}, {4, 0}, {5, 0}, {65535, 0}, {-1, 0}};
    for (const idcase &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(envmaptexture(c.id), c.texture);
    }
}

// One record per env-map entity, in list order; no sky, so no default map and nothing drawn.
TEST(EnvmapRecords, SetupListsTheEnvMapEntitiesInOrder) {
    scopedenvmaps maps;
    bool savedcap = capcubemap;
    capcubemap = true;
    gltexture *savedsky[6];
    for (int i = 0; i < 6; i++) savedsky[i] = skyfaces[i], skyfaces[i] = nullptr;
    fakeentities ents;
    struct entcase {
        int type, attr1;
    } cases[] = {{ET_LIGHT, 50}, {ET_ENVMAP, 300}, {ET_MAPMODEL, 0}, {ET_ENVMAP, 20000}, {ET_ENVMAP, -5}};
    for (const entcase &c : cases) {
        worldentity *e = new worldentity;
        e->type = uint8_t(c.type);
        e->attr1 = int16_t(c.attr1);
        e->o = vec(float(ents.ents.length()), 0, 0);
        ents.ents.add(e);
    }
    icliententities *saved = cliententities;
    cliententities = &ents;
    setupenvmaps();
    ASSERT_EQ(envmaps.length(), 3);
    EXPECT_EQ(envmaps[0].radius, 300);
    EXPECT_EQ(envmaps[0].origin.x, 1);
    EXPECT_EQ(envmaps[1].radius, 10000);
    EXPECT_EQ(envmaps[2].radius, 0);
    EXPECT_EQ(envmaps[2].origin.x, 4);
    EXPECT_EQ(nearestenvmap(vec(1, 0, 0)), 3);
    EXPECT_EQ(envmaptexture(3), 0u);
    // A second set-up starts the list anew.
    setupenvmaps();
    EXPECT_EQ(envmaps.length(), 3);
    cliententities = saved;
    for (int i = 0; i < 6; i++) skyfaces[i] = savedsky[i];
    capcubemap = savedcap;
    for (int i = 0; i < ents.ents.length(); i++) delete ents.ents[i];
}

// Without cube-map support nothing is made, every point gets the default id and its texture is none.
TEST(EnvmapWithoutCubeMaps, EverythingAnswersNone) {
    scopedenvmaps maps;
    bool savedcap = capcubemap;
    capcubemap = false;
    fakeentities ents;
    worldentity *e = new worldentity;
    e->type = ET_ENVMAP;
    e->attr1 = 100;
    ents.ents.add(e);
    icliententities *saved = cliententities;
    cliententities = &ents;
    testing::internal::CaptureStdout();
    setupenvmaps();
    buildenvmaps();
    EXPECT_EQ(fetchenvmap("sky/missing", true, true), nullptr);
    EXPECT_EQ(loadcubemap("packages/sky/missing_*.png", true, true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(envmaps.length(), 0);
    EXPECT_EQ(nearestenvmap(e->o), 2);
    EXPECT_EQ(envmaptexture(2), 0u);
    cliententities = saved;
    capcubemap = savedcap;
    delete e;
}

// --- named cube maps, with a real GL context ---

const char *const suffixes[6] = {"ft", "bk", "lf", "rt", "dn", "up"};
const GLenum faces[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
                         GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Y};
const uint8_t colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};

bytes solidpng(int side, const uint8_t rgb[3], int channels = 3) {
    bytes pixels;
    for (int i = 0; i < side * side; i++) {
        pixels.insert(pixels.end(), rgb, rgb + 3);
        if (channels == 4) pixels.push_back(255);
    }
    return png(side, side, channels == 4 ? 6 : 2, pixels);
}

struct EnvmapGL : testing::Test {
    glwindow window;
    fixedstring savedhome;
    std::string dir;
    void SetUp() override {
        if (!window.open(64, 64)) GTEST_SKIP() << "no display";
        if (!capcubemap) GTEST_SKIP() << "no cube maps";
        copystring(savedhome, homedir);
        char tmpl[] = "/tmp/kmenvmapXXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/packages/kmcube");
        usehomedir(dir.c_str());
    }
    void TearDown() override {
        if (!dir.empty()) {
            copystring(homedir, savedhome);
            std::filesystem::remove_all(dir);
        }
        window.close();
    }
    // Six faces packages/kmcube/<name>_<suffix>.png; skip leaves one out, rgba makes one four-channel.
    void writefaces(const char *name, int skip = -1, int rgba = -1) {
        for (int i = 0; i < 6; i++) {
            if (i == skip) continue;
            std::string path = dir + "/packages/kmcube/" + name + "_" + suffixes[i] + ".png";
            // Sizes differ: every face is scaled to the largest.
            ASSERT_TRUE(writefile(path, solidpng(i == 3 ? 16 : 8, colours[i], i == rgba ? 4 : 3)));
        }
    }
};

TEST_F(EnvmapGL, NamedCubeMapHoldsEachFaceInItsPlace) {
    writefaces("six");
    testing::internal::CaptureStdout();
    gltexture *t = fetchenvmap("kmcube/six", false, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->w, 16);
    EXPECT_EQ(t->h, 16);
    // The registry hands the same record back, also for the pattern spelt out.
    EXPECT_EQ(fetchenvmap("kmcube/six", false, true), t);
    EXPECT_EQ(fetchenvmap("kmcube/six_*.png", false, true), t);
    glBindTexture(GL_TEXTURE_CUBE_MAP, t->id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(suffixes[i]);
        GLint w = 0;
        glGetTexLevelParameteriv(faces[i], 0, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(w, 16);
        std::vector<uint8_t> texels(16 * 16 * 3);
        glGetTexImage(faces[i], 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        for (int c = 0; c < 3; c++) EXPECT_NEAR(texels[(8 * 16 + 8) * 3 + c], colours[i][c], 8);
    }
}

TEST_F(EnvmapGL, MissingOrMismatchedFaceRefusesTheWholeMap) {
    writefaces("five", 4);
    writefaces("mixed", -1, 5);
    struct refusal {
        const char *name, *line;
    } cases[] = {
        {"kmcube/five", "could not load envmap kmcube/five\n"},
        {"kmcube/nothing", "could not load envmap kmcube/nothing\n"},
        {"kmcube/mixed_*.png", "cubemap texture packages/kmcube/mixed_up.png doesn't match other sides' format\n"},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(fetchenvmap(c.name, true, true), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        testing::internal::CaptureStdout();
        EXPECT_EQ(fetchenvmap(c.name, true, false), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // Once the missing face is there the map loads.
    writefaces("five");
    EXPECT_NE(fetchenvmap("kmcube/five", true, false), nullptr);
}

// A capture from just under the open top of the world: looking up, every sky face lies nearer than
// the near plane, so nothing covers that face of the map. It holds the clear colour, not what the
// frame buffer held before (the previous frame, or the face captured before it).
TEST_F(EnvmapGL, SkyThatNoFaceCoversIsCapturedAsTheClearColour) {
    struct restore {
        int path = shaderpath, fogc = fogcolour;
        gltexture *sky[6];
        fixedstring skyname;
        restore() {
            for (int i = 0; i < 6; i++) sky[i] = skyfaces[i];
            copystring(skyname, lastskyname);
        }
        ~restore() {
            shaderpath = path;
            fogcolour = fogc;
            for (int i = 0; i < 6; i++) skyfaces[i] = sky[i];
            copystring(lastskyname, skyname, sizeof(lastskyname));
        }
    } saved;
    shaderpath = 0;
    fogcolour = 0x4080C0;
    writefaces("sky");
    testing::internal::CaptureStdout();
    runscript("loadsky kmcube/sky");
    testing::internal::GetCapturedStdout();
    if (rootcubes) freesubtreearrays(rootcubes);
    scopedworld world(10, fulledgeword);
    fillbox(448, 448, 512, 128, 128, 512, 64, emptyedgeword); // a shaft up to the top of the world
    rebuildgeometry(0);
    ASSERT_TRUE(skylimited());

    glClearColor(1, 0.5f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned int tex = captureenvmap(vec(512, 512, 1023.8f), 4);
    ASSERT_NE(tex, 0u);
    glBindTexture(GL_TEXTURE_CUBE_MAP, tex);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(suffixes[i]);
        std::vector<uint8_t> texels(16 * 16 * 3);
        glGetTexImage(faces[i], 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        int stale = 0, cleared = 0;
        for (size_t k = 0; k < texels.size(); k += 3) {
            auto near = [&](int r, int g, int b) {
                return abs(texels[k] - r) <= 12 && abs(texels[k + 1] - g) <= 12 && abs(texels[k + 2] - b) <= 12;
            };
            stale += near(255, 128, 0);
            cleared += near(0x40, 0x80, 0xC0);
        }
        EXPECT_EQ(stale, 0) << "texels left from before the capture";
        // Straight up no sky face is far enough to show.
        if (i == 5) {
            EXPECT_EQ(cleared, 16 * 16);
        }
    }
    glDeleteTextures(1, &tex);
    rebuildgeometry(0);
}

} // namespace
