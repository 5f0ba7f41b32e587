// calclight and patchlight: quality, guards, skylight, and bakes of a small room with a pillar.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "core/command.h"
#include "core/engine.h"
#include "entityworld.h"
#include "glwindow.h"
#include "trianglemodel.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/lighting.h"
#include "world/mapfile.h"
#include "world/physics.h"
#include "world/worldcommands.h"

namespace {

std::string lastline() {
    if (consolelines.empty()) return "";
    const char *s = consolelines[0];
    if (s[0] == '\f' && s[1]) s += 2;
    return s;
}

TEST(CalcLight, QualityTableAndRange) {
    struct row {
        int q, shadows, aa, models;
    } rows[] = {{-2, 0, 0, 0}, {-1, 1, 1, 0}, {0, 1, 2, 0}, {1, 1, 3, 0}, {2, 1, 3, 1}, {3, 1, 3, 2}};
    for (const row &r : rows) {
        ASSERT_TRUE(setlightquality(r.q)) << r.q;
        EXPECT_EQ(lightshadows, r.shadows) << r.q;
        EXPECT_EQ(lightaa, r.aa) << r.q;
        EXPECT_EQ(lightmodelshadows, r.models) << r.q;
    }
    for (int bad : {-3, 4, 1000}) {
        EXPECT_FALSE(setlightquality(bad)) << bad;
        // nothing changed: still the quality 3 row
        EXPECT_EQ(lightaa, 3);
        EXPECT_EQ(lightmodelshadows, 2);
    }
    setlightquality(1);

    bool wasedit = ineditmode;
    int pages = lmsheets.length();
    std::vector<std::string> seen;
    testing::internal::CaptureStdout();
    runscript("calclight 4");
    seen.push_back(lastline());
    ineditmode = true;
    runscript("patchlight -3");
    seen.push_back(lastline());
    ineditmode = false;
    runscript("echo before; patchlight 0");
    seen.push_back(lastline());
    seen.push_back(consolelines.length() > 1 ? consolelines[1] : "");
    ineditmode = wasedit;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen[0], "valid range for calclight quality is -2..3");
    EXPECT_EQ(lmsheets.length(), pages);
    EXPECT_EQ(seen[1], "valid range for patchlight quality is -2..3");
    EXPECT_EQ(seen[2], "operation only allowed in edit mode");
    EXPECT_NE(seen[3].find("before"), std::string::npos) << seen[3];
}

TEST(CalcLight, SkylightArguments) {
    unsigned char saved[3];
    memcpy(saved, worldheader.skylight, 3);
    struct skycase {
        const char *script;
        int r, g, b;
    } cases[] = {
        {"skylight 128", 128, 128, 128},
        {"skylight 0x80 64", 128, 64, 64},
        {"skylight 1 2 3", 1, 2, 3},
        {"skylight 010 0x10 256", 8, 16, 0}, // octal, hexadecimal, only the low 8 bits
        {"skylight -1", 255, 255, 255},
    };
    for (const skycase &c : cases) {
        runscript(c.script);
        EXPECT_EQ(worldheader.skylight[0], c.r) << c.script;
        EXPECT_EQ(worldheader.skylight[1], c.g) << c.script;
        EXPECT_EQ(worldheader.skylight[2], c.b) << c.script;
    }
    runscript("skylight 0x80 64");
    char *res = runscriptret("skylight");
    ASSERT_TRUE(res);
    EXPECT_STREQ(res, "128 64 64");
    delete[] res;
    memcpy(worldheader.skylight, saved, 3);
}

TEST(CalcLight, WorldlodStoresTheLodByte) {
    unsigned char saved = worldheader.lodbyte;
    setvarbyname("worldlod", 1, true);
    EXPECT_EQ(worldheader.lodbyte, 1);
    setvarbyname("worldlod", 0, true);
    EXPECT_EQ(worldheader.lodbyte, 0);
    worldheader.lodbyte = saved;
}

void pushkey(SDLKey key) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

TEST(CalcLight, ProgressCheckSeesEscOnlyOnATick) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    pollbakeabort(); // whatever the window queued
    bakeaborted = false;
    baketick = false;
    EXPECT_FALSE(checkbakeprogress());

    pushkey(SDLK_a);
    baketick = true;
    EXPECT_FALSE(checkbakeprogress());
    EXPECT_FALSE(baketick) << "a tick without Esc is cleared";
    EXPECT_FALSE(bakeaborted);

    pushkey(SDLK_ESCAPE);
    EXPECT_FALSE(checkbakeprogress()) << "events are only drained when the timer ticked";
    EXPECT_FALSE(bakeaborted);
    baketick = true;
    EXPECT_TRUE(checkbakeprogress());
    EXPECT_TRUE(bakeaborted);
    EXPECT_TRUE(baketick) << "an aborted bake keeps its tick, so every level unwinds";
    EXPECT_TRUE(checkbakeprogress());

    bakeaborted = false;
    baketick = false;
    win.close();
}

// A room of 512 x 512 x 128 inside solid rock, its floor made of 32-unit cubes with alternating
// textures (so no floor face merges and each floor cube keeps its own lightmap), and a pillar from
// floor to ceiling in the middle.
enum { ROOMLO = 256, ROOMHI = 768, FLOORZ = 256, CEILZ = 384, GRID = 32 };

struct CalcLightRoom : entityworldtest {
    bool wasedit = ineditmode;
    int savedprecision = lightprecision, savedambient = ambient, savedlod = worldlod;
    unsigned char savedsky[3];

    void SetUp() override {
        entityworldtest::SetUp();
        memcpy(savedsky, worldheader.skylight, 3);
        memset(worldheader.skylight, 0, 3);
        setvarbyname("lightprecision", 64, true);
        setvarbyname("ambient", 25, true);
        setvarbyname("worldlod", 0, true);
        ineditmode = false;
        buildroom();
    }
    void TearDown() override {
        resetlmstorage();
        ineditmode = wasedit;
        setvarbyname("lightprecision", savedprecision, true);
        setvarbyname("ambient", savedambient, true);
        setvarbyname("worldlod", savedlod, true);
        memcpy(worldheader.skylight, savedsky, 3);
        setlightquality(1);
        entityworldtest::TearDown();
        flushlightcache();
    }

    void buildroom() {
        fillbox(0, 0, 0, 1024, 1024, 1024, 512);
        fillbox(ROOMLO, ROOMLO, FLOORZ, ROOMHI - ROOMLO, ROOMHI - ROOMLO, CEILZ - FLOORZ, GRID, emptyedgeword);
        for (int x = ROOMLO; x < ROOMHI; x += GRID)
            for (int y = ROOMLO; y < ROOMHI; y += GRID) {
                cube &c = worldcube(x, y, FLOORZ - GRID, GRID);
                setcubefull(c);
                for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(1 + ((x + y) / GRID) % 2);
            }
        fillbox(480, 480, FLOORZ, 64, 64, CEILZ - FLOORZ, GRID);
    }

    int addlinkedlight(const vec &o, int radius, int r, int g, int b) {
        int i = addlight(o, radius, r, g, b);
        relinkentity(true, i);
        flushlightcache();
        return i;
    }

    std::string bake(const char *script) {
        testing::internal::CaptureStdout();
        runscript(script);
        std::string line = lastline();
        testing::internal::GetCapturedStdout();
        return line;
    }

    static const facelight *floorrecord(int x, int y) {
        cube *c = findcubeat(x, y, FLOORZ - 1, GRID);
        if (!c || !c->ext || !c->ext->surfaces) return nullptr;
        return &c->ext->surfaces[5];
    }

    // The mean brightness (0..255, the mean of r, g, b) of the floor cube's lightmap.
    double floorlight(int x, int y) {
        const facelight *r = floorrecord(x, y);
        if (!r || r->lmid < LM_RESERVED) return worldheader.ambient;
        const lmsheet &p = lmsheets[r->lmid - LM_RESERVED];
        long long sum = 0;
        for (int v = 0; v < r->h; v++)
            for (int u = 0; u < r->w; u++)
                for (int k = 0; k < 3; k++) sum += p.texels[((r->y + v) * LM_PACKW + r->x + u) * 3 + k];
        return double(sum) / (3.0 * r->w * r->h);
    }

    static std::vector<unsigned char> pagebytes() {
        std::vector<unsigned char> all;
        for (int i = 0; i < lmsheets.length(); i++) all.insert(all.end(), lmsheets[i].texels, lmsheets[i].texels + LM_PAGEBYTES);
        return all;
    }

    struct record {
        int x, y, z, size, o;
        facelight f;
    };
    static void collect(const cube *group, int x, int y, int z, int size, std::vector<record> &out) {
        for (int i = 0; i < 8; i++) {
            const cube &c = group[i];
            int cx = x + octabit(i, 0) * size, cy = y + octabit(i, 1) * size, cz = z + octabit(i, 2) * size;
            if (c.ext && c.ext->surfaces)
                for (int o = 0; o < 6; o++) out.push_back({cx, cy, cz, size, o, c.ext->surfaces[o]});
            if (c.children) collect(c.children, cx, cy, cz, size / 2, out);
        }
    }
    static std::vector<record> records() {
        std::vector<record> out;
        collect(rootcubes, 0, 0, 0, worldheader.worldsize / 2, out);
        return out;
    }

    // Every record with a page block points inside its page at texels that were all written.
    static void expectwholeblocks() {
        for (const record &r : records()) {
            if (r.f.lmid < LM_RESERVED) continue;
            int page = r.f.lmid - LM_RESERVED;
            ASSERT_TRUE(lmsheets.inrange(page)) << r.x << " " << r.y << " " << r.z << " face " << r.o;
            ASSERT_GE(r.f.w, 1);
            ASSERT_GE(r.f.h, 1);
            ASSERT_LE(r.f.x + r.f.w, LM_PACKW);
            ASSERT_LE(r.f.y + r.f.h, LM_PACKH);
            const lmsheet &p = lmsheets[page];
            for (int v = 0; v < r.f.h; v++)
                for (int u = 0; u < r.f.w; u++) {
                    const unsigned char *t = &p.texels[((r.f.y + v) * LM_PACKW + r.f.x + u) * 3];
                    ASSERT_TRUE(t[0] || t[1] || t[2]) << "unwritten texel in the block of " << r.x << " " << r.y << " "
                                                      << r.z << " face " << r.o;
                }
        }
    }
};

const vec lightpos(400, 512, 320);

TEST_F(CalcLightRoom, LightAndShadow) {
    addlinkedlight(lightpos, 400, 255, 255, 255);
    std::string line = bake("calclight -1");
    EXPECT_EQ(line.rfind("generated ", 0), 0u) << line;
    EXPECT_NE(line.find(" textures ("), std::string::npos) << line;
    ASSERT_FALSE(lmsheets.empty());
    double beside = floorlight(400, 520), open = floorlight(400, 352), shadow = floorlight(568, 520);
    // (400, 352) and (568, 520) are as far from the light; the pillar stands between it and the latter
    EXPECT_GT(beside, open);
    EXPECT_GT(open, shadow + 20) << "open " << open << " shadow " << shadow;
    EXPECT_NEAR(shadow, 25, 3);
    expectwholeblocks();
    // after a bake outside edit mode every page is closed
    for (int i = 0; i < lmsheets.length(); i++) EXPECT_EQ(lmsheets[i].root.freeextent, 0) << i;
}

TEST_F(CalcLightRoom, SameMapBakesToIdenticalPages) {
    addlinkedlight(lightpos, 400, 255, 200, 100);
    addlinkedlight(vec(700, 700, 360), 200, 50, 255, 50);
    memset(worldheader.skylight, 90, 3);
    bake("calclight 0");
    std::vector<unsigned char> first = pagebytes();
    std::vector<record> firstrecords = records();
    ASSERT_FALSE(first.empty());
    bake("calclight 0");
    std::vector<unsigned char> second = pagebytes();
    std::vector<record> secondrecords = records();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second);
    ASSERT_EQ(firstrecords.size(), secondrecords.size());
    for (size_t i = 0; i < firstrecords.size(); i++)
        EXPECT_EQ(memcmp(&firstrecords[i].f, &secondrecords[i].f, sizeof(facelight)), 0) << i;
}

// A mound of sloped floor cubes, smooth within the lerp angle, baked under two lights: the pages,
// the face records and the face normals hash to the digest they had before the normal table and
// the bake's inner loops were reworked. Nothing there may change a byte of a baked map.
TEST_F(CalcLightRoom, MoundBakesToTheRecordedDigest) {
    // corner heights in eighths of a cube over a 5 x 5 grid of corners, highest in the middle
    auto height = [](int i, int j) { return std::max(1, 8 - ((i - 2) * (i - 2) + (j - 2) * (j - 2))); };
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++) {
            cube &c = worldcube(320 + a * GRID, 320 + b * GRID, FLOORZ, GRID);
            setcubefull(c);
            for (int o = 0; o < 6; o++) c.tex[o] = 3;
            c.edges[8] = makeedge(0, height(a, b));
            c.edges[9] = makeedge(0, height(a + 1, b));
            c.edges[10] = makeedge(0, height(a, b + 1));
            c.edges[11] = makeedge(0, height(a + 1, b + 1));
        }
    addlinkedlight(vec(300, 300, 340), 400, 255, 200, 100);
    addlinkedlight(vec(600, 420, 300), 300, 60, 120, 255);
    setvarbyname("lightprecision", 16, true);
    bake("calclight 0");
    ASSERT_FALSE(lmsheets.empty());
    unsigned long long h = 1469598103934665603ull;
    auto mix = [&h](const void *p, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ ((const unsigned char *)p)[i]) * 1099511628211ull;
    };
    for (int i = 0; i < lmsheets.length(); i++) mix(lmsheets[i].texels, LM_PAGEBYTES);
    for (const record &r : records()) {
        const int where[5] = {r.x, r.y, r.z, r.size, r.o};
        mix(where, sizeof(where));
        mix(&r.f, sizeof(r.f));
    }
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++) {
            cube *c = findcubeat(320 + a * GRID, 320 + b * GRID, FLOORZ, GRID);
            if (c && c->ext && c->ext->normals) mix(c->ext->normals->face, sizeof(c->ext->normals->face));
        }
    EXPECT_EQ(h, 0xc09277ac9087dec7ull) << std::hex << h;
}

// Every shadow ray of a bake, light or sky, goes through the swappable caster; the outcomes it
// passes on decide the bake, so replaying recorded ones (no ray cast) leaves the same pages.
std::vector<bool> caughtrays;
size_t replayed = 0;
float recordcaught(const vec &o, const vec &ray, float radius, int mode) {
    float d = castshadowray(o, ray, radius, mode);
    caughtrays.push_back(radius >= 1e16f ? d > 1e15f : !(d < radius));
    return d;
}
float replaycaught(const vec &, const vec &, float radius, int) {
    bool lit = replayed < caughtrays.size() && caughtrays[replayed];
    replayed++;
    return lit ? radius : -1e30f;
}

TEST_F(CalcLightRoom, ShadowRaysGoThroughTheCaster) {
    addlinkedlight(lightpos, 400, 255, 200, 100);
    memset(worldheader.skylight, 90, 3);
    // a hole in the ceiling, so some sky rays get through
    fillbox(640, 640, CEILZ, 64, 64, 1024 - CEILZ, GRID, emptyedgeword);
    bake("calclight 0");
    std::vector<unsigned char> plain = pagebytes();
    unsigned long long rays = bakeshadowrays;
    caughtrays.clear();
    bakeshadowcaster = recordcaught;
    bake("calclight 0");
    EXPECT_EQ(caughtrays.size(), rays);
    EXPECT_TRUE(pagebytes() == plain);
    size_t lit = std::count(caughtrays.begin(), caughtrays.end(), true);
    EXPECT_GT(lit, 0u);
    EXPECT_LT(lit, caughtrays.size());
    replayed = 0;
    bakeshadowcaster = replaycaught;
    bake("calclight 0");
    bakeshadowcaster = nullptr;
    EXPECT_EQ(replayed, caughtrays.size());
    EXPECT_TRUE(pagebytes() == plain);
}

// After calclight in edit mode patchlight fills the open pages; after one outside edit mode the
// pages are closed and it opens new ones. Either way only the changed place is new.
TEST_F(CalcLightRoom, PatchlightChangesOnlyWhereTheChangeWas) {
    addlinkedlight(lightpos, 400, 255, 255, 255);
    // a block on the lit floor, away from the pillar
    const int bx = 320, by = 320;
    for (bool editbake : {true, false}) {
        SCOPED_TRACE(editbake ? "calclight in edit mode" : "calclight outside edit mode");
        fillbox(bx, by, FLOORZ, GRID, GRID, GRID, GRID, emptyedgeword);
        ineditmode = editbake;
        bake("calclight -1");
        ineditmode = true;
        std::vector<unsigned char> before = pagebytes();
        std::vector<record> beforerecords = records();
        int pages = lmsheets.length();
        ASSERT_GT(pages, 0);

        fillbox(bx, by, FLOORZ, GRID, GRID, GRID, GRID);
        std::string line = bake("patchlight -1");
        EXPECT_EQ(line.rfind("patched ", 0), 0u) << line;
        EXPECT_EQ(line.find("patched 0 "), std::string::npos) << line;
        if (editbake) EXPECT_EQ(lmsheets.length(), pages);
        else EXPECT_GT(lmsheets.length(), pages);

        std::vector<unsigned char> after = pagebytes();
        ASSERT_GE(after.size(), before.size());
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); i++) {
            if (before[i] == after[i]) continue;
            changed++;
            // only room no block used before
            ASSERT_EQ(before[i], 0) << "byte " << i << " of the old pages was rewritten";
        }
        EXPECT_TRUE(changed > 0 || after.size() > before.size());

        // records of cubes away from the new block are as they were
        std::vector<record> afterrecords = records();
        int far = 0;
        for (const record &b : beforerecords) {
            if (b.x >= bx - 2 * GRID && b.x < bx + 3 * GRID && b.y >= by - 2 * GRID && b.y < by + 3 * GRID) continue;
            for (const record &a : afterrecords) {
                if (a.x != b.x || a.y != b.y || a.z != b.z || a.size != b.size || a.o != b.o) continue;
                EXPECT_EQ(memcmp(&a.f, &b.f, sizeof(facelight)), 0) << b.x << " " << b.y << " " << b.z << " face " << b.o;
                far++;
            }
        }
        EXPECT_GT(far, 100);
        // the new block's sides facing the light were baked
        cube *block = findcubeat(bx, by, FLOORZ, GRID);
        ASSERT_TRUE(block && block->ext && block->ext->surfaces);
        EXPECT_GE(block->ext->surfaces[1].lmid, LM_RESERVED);
        EXPECT_GE(block->ext->surfaces[3].lmid, LM_RESERVED);
        expectwholeblocks();
    }
}

// The bake's own abort path, driven by hand: half the walk, then Esc (bakeaborted) with a tick
// pending. What was stored is whole; nothing is stored after the abort.
TEST_F(CalcLightRoom, AbortKeepsWholeSurfacesOnly) {
    addlinkedlight(lightpos, 400, 255, 255, 255);
    bake("calclight -1");
    int fullpages = lmsheets.length();
    long long fulltexels = 0;
    for (int i = 0; i < lmsheets.length(); i++) fulltexels += lmsheets[i].texelsused;

    resetlmstorage();
    clearlightrecords(rootcubes);
    setlightquality(-1);
    bakeaborted = false;
    baketick = false;
    bakegroupsdone = 0;
    int half = worldheader.worldsize / 2;
    // the low-x half of the world, then the abort
    for (int i = 0; i < 8; i += 2) {
        cube &c = rootcubes[i];
        if (c.children) bakecubegroup(c.children, octabit(i, 0) * half, octabit(i, 1) * half, octabit(i, 2) * half, half / 2);
    }
    long long halftexels = 0;
    for (int i = 0; i < lmsheets.length(); i++) halftexels += lmsheets[i].texelsused;
    std::vector<record> halfrecords = records();
    std::vector<unsigned char> halfpages = pagebytes();

    bakeaborted = true;
    baketick = true;
    int groups = bakegroupsdone;
    bakecubegroup(rootcubes, 0, 0, 0, half);
    EXPECT_EQ(bakegroupsdone, groups) << "the walk went on after the abort";
    // a cube with faces to light, baked directly: its lumels stop at the first check
    cube *floor = findcubeat(656, 512, FLOORZ - 1, GRID);
    ASSERT_TRUE(floor);
    bakecubefaces(*floor, 640, 512, FLOORZ - GRID, GRID, false);
    EXPECT_TRUE(pagebytes() == halfpages);
    std::vector<record> after = records();
    for (const record &r : after) {
        if (r.x == 640 && r.y == 512 && r.z == FLOORZ - GRID && r.size == GRID) {
            EXPECT_LT(r.f.lmid, LM_RESERVED) << "a surface was stored after the abort, face " << r.o;
        }
    }
    EXPECT_GT(halftexels, 0);
    EXPECT_LT(halftexels, fulltexels);
    EXPECT_LE(lmsheets.length(), fullpages);
    expectwholeblocks();
    for (int i = 0; i < lmsheets.length(); i++) reserveunlittexel(i);
    bakeaborted = false;
    baketick = false;
}

// Esc through the real bake: a thread ticks as fast as it can (the timer's only job), so the first
// progress check drains the Esc. The bake unwinds, keeps what it made whole, and says only that.
TEST_F(CalcLightRoom, EscAbortsCalclight) {
    addlinkedlight(lightpos, 400, 255, 255, 255);
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    pollbakeabort();
    bakeaborted = false;
    pushkey(SDLK_ESCAPE);
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) baketick = true;
    });
    testing::internal::CaptureStdout();
    runscript("calclight 0");
    std::string line = lastline();
    std::string out = testing::internal::GetCapturedStdout();
    done = true;
    ticker.join();
    EXPECT_EQ(line, "calclight aborted");
    EXPECT_EQ(out.find("generated "), std::string::npos) << out;
    EXPECT_TRUE(bakeaborted);
    expectwholeblocks();
    for (int i = 0; i < lmsheets.length(); i++) EXPECT_EQ(lmsheets[i].root.freeextent, 0) << i;

    // the next bake starts afresh
    bakeaborted = false;
    baketick = false;
    EXPECT_EQ(bake("calclight -1").rfind("generated ", 0), 0u);
    resetlmstorage();
    win.close();
}

TEST_F(CalcLightRoom, NoLightsGiveAmbientOnly) {
    std::string line = bake("calclight 0");
    EXPECT_EQ(line.rfind("generated ", 0), 0u) << line;
    for (const record &r : records()) {
        if (r.f.lmid < LM_RESERVED) continue;
        const lmsheet &p = lmsheets[r.f.lmid - LM_RESERVED];
        for (int v = 0; v < r.f.h; v++)
            for (int u = 0; u < r.f.w; u++)
                for (int k = 0; k < 3; k++)
                    ASSERT_EQ(p.texels[((r.f.y + v) * LM_PACKW + r.f.x + u) * 3 + k], 25)
                        << r.x << " " << r.y << " " << r.z << " face " << r.o;
    }
    EXPECT_NEAR(floorlight(400, 520), 25, 0.01);
}

TEST_F(CalcLightRoom, BadLightsBakeWithoutCrash) {
    addlinkedlight(vec(300, 300, 300), 0, 255, 255, 255);       // no radius
    addlinkedlight(vec(320, 700, 300), 32767, 255, 255, 255);   // huge radius
    addlinkedlight(vec(700, 320, 300), -50, 255, 255, 255);     // negative radius
    addlinkedlight(vec(600, 600, 300), 200, -300, 1000, 32767); // colours out of range
    addlinkedlight(vec(700, 700, 300), 200, -32768, -1, 256);
    addlinkedlight(vec(100, 100, 100), 300, 255, 255, 255);     // inside the rock
    addlinkedlight(vec(5000, -5000, 99999), 300, 255, 0, 0);    // outside the world
    std::string line = bake("calclight 1");
    EXPECT_EQ(line.rfind("generated ", 0), 0u) << line;
    expectwholeblocks();
    // the light inside the rock lights nothing of the room's far corner
    EXPECT_GE(floorlight(ROOMLO + 8, ROOMLO + 8), 25);
}


// A flat square ring of map model, 128 across with a 40-unit hole.
void makering(trianglemodel &ring) {
    ring.half = vec(64, 64, 1);
    const float rects[4][4] = {{-64, 20, 64, 64}, {-64, -64, 64, -20}, {-64, -20, -20, 20}, {20, -20, 64, 20}};
    for (const auto &r : rects) {
        raytreetri a, b;
        a.v0 = b.v0 = vec(r[0], r[1], 0);
        a.e1 = vec(r[2], r[1], 0);
        a.e2 = b.e1 = vec(r[2], r[3], 0);
        b.e2 = vec(r[0], r[3], 0);
        ring.tris.add(a);
        ring.tris.add(b);
    }
}

TEST_F(CalcLightRoom, AMapModelLeavesItsSilhouette) {
    // The ring hangs 20 above the floor under a light 120 above it: its shadow is 1.2 times its size,
    // the hole's from 632 to 680 across one whole floor cube, the ring's out to 733.
    trianglemodel ring("ring");
    makering(ring);
    int slot = mapmodelslots.length();
    mapmodelslots.add().m = &ring;
    int e = addentity(ET_MAPMODEL, vec(656, 656, FLOORZ + 20));
    handler.ents[e]->attr1 = -190; // unturned
    handler.ents[e]->attr2 = (int16_t)slot;
    relinkentity(true, e);
    setvarbyname("lightprecision", 16, true);
    addlinkedlight(vec(656, 656, FLOORZ + 120), 400, 255, 255, 255);
    bake("calclight 2");
    double hole = floorlight(656, 656), ring1 = floorlight(720, 656), ring2 = floorlight(656, 600),
           outside = floorlight(750, 656);
    EXPECT_GT(hole, ring1 + 60) << "hole " << hole << " ring " << ring1;
    EXPECT_GT(hole, ring2 + 60) << "hole " << hole << " ring " << ring2;
    EXPECT_GT(outside, ring1 + 30) << "outside " << outside << " ring " << ring1;
    EXPECT_LT(ring2, 25 + 20) << "the ring's shadow is near the ambient level";
    relinkentity(false, e);
    mapmodelslots.setsize(slot);
}

} // namespace
