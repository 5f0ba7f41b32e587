// Map stream: golden layout, round trip, damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../src/core/engine.h"
#include "../src/game/game.h"
#include "../src/world/entity.h"
#include "../src/world/lightmap.h"
#include "../src/world/mapfile.h"
#include "../src/world/octree.h"
#include "../src/world/worldcommands.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

typedef std::vector<uint8_t> bytes;

void b8(bytes &b, int v) { b.push_back(uint8_t(v)); }
void b16(bytes &b, int v) {
    b8(b, v & 0xFF);
    b8(b, (v >> 8) & 0xFF);
}
void b32(bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b8(b, (v >> (8 * i)) & 0xFF);
}
void bfloat(bytes &b, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    b32(b, u);
}
void bstr(bytes &b, const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) b8(b, (uint8_t)s[i]);
}
void put32at(bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (v >> (8 * i)) & 0xFF;
}

const unsigned char shapededges[12] = {0x80, 0x80, 0x80, 0x40, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
const int pagebyte0 = 0x5A; // texel pattern seed

uint8_t texelat(int i) { return uint8_t((i * 7 + pagebyte0) & 0xFF); }

struct MapFile : ::testing::Test {
    void SetUp() override {
        if (!gameclient) startgamemodule("fps");
        clearworld();
    }
    void TearDown() override { clearworld(); }

    static void clearworld() {
        freecubegroup(rootcubes);
        rootcubes = nullptr;
        if (cliententities) cliententities->entitylist().deletecontents();
        resetlmstorage();
        recenttextures.setsize(0);
    }

    static void settex(cube &c, int base) {
        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(base + o);
    }

    // The small world the golden layout describes.
    static void buildworld() {
        worldfileheader &h = worldheader;
        memset(&h, 0, sizeof(h));
        memcpy(h.magic, "VEVA", 4);
        h.version = 24;
        h.headersize = 196;
        h.worldsize = 1024;
        h.legacyword = -100000;
        h.lightprecision = 32;
        h.lighterror = 8;
        h.ambient = 25;
        h.watercolour[0] = 1, h.watercolour[1] = 2, h.watercolour[2] = 3;
        h.lerpangle = 44, h.lerpsubdiv = 2, h.lerpsubdivsize = 4, h.bumperror = 3;
        h.skylight[0] = 4, h.skylight[1] = 5, h.skylight[2] = 6;
        h.lavacolour[0] = 7, h.lavacolour[1] = 8, h.lavacolour[2] = 9;
        strcpy(h.title, "golden");

        recenttextures.add(5);
        recenttextures.add(9);

        worldentity *e = cliententities->makeentity();
        e->o = vec(1, 2, 3);
        e->attr1 = 1, e->attr2 = 2, e->attr3 = 3, e->attr4 = 4, e->attr5 = -5;
        e->type = ET_LIGHT;
        cliententities->entitylist().add(e);
        cliententities->entitylist().add(cliententities->makeentity()); // type 0: not written

        rootcubes = alloccubegroup(emptyedgeword);
        for (int i = 0; i < 8; i++) settex(rootcubes[i], 10 * i);
        setcubefull(rootcubes[1]);
        memcpy(rootcubes[2].edges, shapededges, 12);
        ensurecubeinfo(rootcubes[2]).material = 1;

        cube &lit = rootcubes[3];
        lit.children = alloccubegroup(emptyedgeword);
        cubeinfo &li = ensurecubeinfo(lit);
        li.surfaces = new facelight[6]();
        facelight &f = li.surfaces[0];
        for (int k = 0; k < 8; k++) f.texcoords[k] = (unsigned char)(k + 1);
        f.w = 2, f.h = 3, f.x = 4, f.y = 8, f.lmid = LM_RESERVED;
        li.surfaces[1].lmid = 2; // reserved id: not written

        rootcubes[4].children = alloccubegroup(fulledgeword);

        cube &m = rootcubes[5];
        setcubefull(m);
        cubeinfo &mi = ensurecubeinfo(m);
        mi.mergedfaces = 1;
        mi.mergerects = 1;
        mi.merges = new mergerect[1];
        mi.merges[0] = mergerect{0, 8, 0, 8};

        int p = newlmsheet(LM_PLAIN);
        lmsheet &page = lmsheets[p];
        for (int i = 0; i < LM_PAGEBYTES; i++) page.texels[i] = texelat(i);
        page.unlitx = 10, page.unlity = 11;
    }

    static void emptyleaf(bytes &b, int texbase) {
        b8(b, 1);
        for (int o = 0; o < 6; o++) b16(b, texbase + o);
        b8(b, 0);
    }

    // The same world laid out byte by byte from the format's tables.
    static bytes goldenbytes() {
        bytes b;
        bstr(b, "VEVA", 4);
        for (int v : {24, 196, 1024, 1, -100000, 1, 32, 8, 0}) b32(b, uint32_t(v));
        for (int v : {25, 1, 2, 3, 0, 44, 2, 4, 3, 4, 5, 6, 7, 8, 9}) b8(b, v);
        for (int i = 0; i < 13; i++) b8(b, 0);
        char title[128] = "golden";
        bstr(b, title, 128);
        EXPECT_EQ(b.size(), 196u);
        b8(b, 3);
        bstr(b, "fps", 4);
        b16(b, 0); // entity extra size
        b16(b, 0); // game data
        b16(b, 2), b16(b, 5), b16(b, 9);
        bfloat(b, 1), bfloat(b, 2), bfloat(b, 3);
        for (int v : {1, 2, 3, 4, -5}) b16(b, v);
        b8(b, ET_LIGHT), b8(b, 0);
        // root 0 empty
        emptyleaf(b, 0);
        // 1 full
        b8(b, 2);
        for (int o = 0; o < 6; o++) b16(b, 10 + o);
        b8(b, 0);
        // 2 shaped, water
        b8(b, 3);
        for (unsigned char e : shapededges) b8(b, e);
        for (int o = 0; o < 6; o++) b16(b, 20 + o);
        b8(b, 0x80), b8(b, 1);
        // 3 children after its own data, one lightmap record
        b8(b, 4);
        for (int o = 0; o < 6; o++) b16(b, 30 + o);
        b8(b, 0x01);
        for (int k = 1; k <= 8; k++) b8(b, k);
        b8(b, 2), b8(b, 3), b16(b, 4), b16(b, 8), b16(b, 6);
        for (int i = 0; i < 8; i++) emptyleaf(b, 2);
        // 4 children only
        b8(b, 0);
        for (int i = 0; i < 8; i++) {
            b8(b, 2);
            for (int o = 0; o < 6; o++) b16(b, 2 + o);
            b8(b, 0);
        }
        // 5 full with a merge rectangle
        b8(b, 0x82);
        for (int o = 0; o < 6; o++) b16(b, 50 + o);
        b8(b, 0), b8(b, 0x81), b8(b, 0x01);
        b16(b, 0), b16(b, 8), b16(b, 0), b16(b, 8);
        emptyleaf(b, 60);
        emptyleaf(b, 70);
        // the page: plain with an unlit texel
        b8(b, 0x80), b16(b, 10), b16(b, 11);
        for (int i = 0; i < LM_PAGEBYTES; i++) b8(b, texelat(i));
        return b;
    }

    static bytes written(bool nolightmaps = false) {
        bytelist out;
        writemapdata(out, nolightmaps);
        return bytes(out.getbuf(), out.getbuf() + out.length());
    }
    static int read(const bytes &b) { return readmapdata(b.data(), b.size(), "packages/test.ogz"); }
    static std::string lastline() { return consolelines.empty() ? "" : consolelines[0]; }
};

TEST_F(MapFile, WritesTheGoldenLayout) {
    buildworld();
    bytes got = written(), want = goldenbytes();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(got[i], want[i]) << "first difference at byte " << i;
}

TEST_F(MapFile, RoundTripGivesIdenticalBytes) {
    buildworld();
    bytes first = written();
    clearworld();
    ASSERT_EQ(read(first), MAPREAD_OK);
    EXPECT_STREQ(worldheader.title, "golden");
    ASSERT_EQ(cliententities->entitylist().length(), 1);
    EXPECT_EQ(cliententities->entitylist()[0]->attr5, -5);
    ASSERT_EQ(recenttextures.length(), 2);
    EXPECT_EQ(recenttextures[1], 9);
    ASSERT_EQ(lmsheets.length(), 1);
    EXPECT_EQ(lmsheets[0].unlity, 11);
    EXPECT_EQ(lmsheets[0].root.freeextent, 0); // never packed into
    ASSERT_TRUE(rootcubes[3].ext && rootcubes[3].ext->surfaces);
    EXPECT_EQ(rootcubes[3].ext->surfaces[0].lmid, LM_RESERVED);
    EXPECT_EQ(rootcubes[2].ext->material, 1);
    bytes second = written();
    EXPECT_TRUE(first == second);
}

// Normals travel behind each face record: with the face's real record, or 16 zero bytes when the
// cube has no lightmap records at all.
TEST_F(MapFile, NormalsRoundTrip) {
    buildworld();
    allocnormalslots(rootcubes[3]).face[0][5] = 7; // lit face
    allocnormalslots(rootcubes[1]).face[4][11] = 200; // full cube without records, last corner only
    bytes first = written();
    clearworld();
    ASSERT_EQ(read(first), MAPREAD_OK);
    ASSERT_TRUE(rootcubes[3].ext && rootcubes[3].ext->normals);
    EXPECT_EQ(rootcubes[3].ext->normals->face[0][5], 7);
    EXPECT_EQ(rootcubes[3].ext->normals->face[1][0], 128);
    EXPECT_EQ(rootcubes[3].ext->surfaces[0].lmid, LM_RESERVED);
    ASSERT_TRUE(rootcubes[1].ext && rootcubes[1].ext->normals);
    EXPECT_EQ(rootcubes[1].ext->normals->face[4][11], 200);
    EXPECT_TRUE(written() == first);
    // Without lightmaps nothing of them is written.
    bytes bare = written(true);
    clearworld();
    ASSERT_EQ(read(bare), MAPREAD_OK);
    EXPECT_FALSE(rootcubes[1].ext && rootcubes[1].ext->normals);
}

TEST_F(MapFile, WithoutLightmapsCarriesNoRecordsOrPages) {
    buildworld();
    bytes b = written(true);
    EXPECT_EQ(worldheader.lightmapcount, 0);
    clearworld();
    ASSERT_EQ(read(b), MAPREAD_OK);
    EXPECT_EQ(lmsheets.length(), 0);
    EXPECT_FALSE(rootcubes[3].ext && rootcubes[3].ext->surfaces);
    // Cube 3 kept its children but lost its records, so it is written as children only from now on.
    bytes second = written(true);
    clearworld();
    ASSERT_EQ(read(second), MAPREAD_OK);
    EXPECT_TRUE(written(true) == second);
}

// 0 in a header means "never set": the defaults, not the lowest setting.
TEST_F(MapFile, BakingSettingsOfTheHeader) {
    buildworld();
    const bytes good = written();
    struct row {
        int precision, error, bump;   // in the file
        int wprecision, werror, wbump; // loaded
    } rows[] = {{0, 0, 0, 32, 8, 3}, {1, 1, 1, 1, 1, 1}, {300, 20, 40, 256, 16, 16}, {64, 4, 5, 64, 4, 5}};
    for (const row &r : rows) {
        bytes b = good;
        put32at(b, 28, uint32_t(r.precision));
        put32at(b, 32, uint32_t(r.error));
        b[48] = uint8_t(r.bump);
        clearworld();
        ASSERT_EQ(read(b), MAPREAD_OK) << r.precision;
        EXPECT_EQ(worldheader.lightprecision, r.wprecision) << r.precision;
        EXPECT_EQ(worldheader.lighterror, r.werror) << r.precision;
        EXPECT_EQ(worldheader.bumperror, r.wbump) << r.precision;
    }
}

TEST_F(MapFile, EntitiesWithoutAFinitePositionAreSkipped) {
    buildworld();
    const vec places[] = {vec(NAN, 10, 10), vec(20, 20, 20), vec(10, INFINITY, 10), vec(10, 10, -INFINITY)};
    for (const vec &o : places) {
        worldentity *e = cliententities->makeentity();
        e->o = o;
        e->type = ET_PLAYERSTART;
        cliententities->entitylist().add(e);
    }
    bytes b = written();
    clearworld();
    ASSERT_EQ(read(b), MAPREAD_OK);
    growarray<worldentity *> &ents = cliententities->entitylist();
    ASSERT_EQ(ents.length(), 2);
    EXPECT_EQ(ents[0]->type, ET_LIGHT);
    EXPECT_EQ(ents[1]->type, ET_PLAYERSTART);
    EXPECT_FLOAT_EQ(ents[1]->o.z, 20);
    bool told = false;
    for (int i = 0; i < consolelines.length() && i < 5; i++)
        told |= !strcmp(consolelines[i], "\f7map packages/test.ogz: 3 entities without a finite position were skipped");
    EXPECT_TRUE(told);
}

// What a map announces in its header is limited before anything is made for it.
TEST_F(MapFile, CountsBeyondWhatAMapHoldsAreRefused) {
    buildworld();
    const bytes small = written(true);
    clearworld();
    // The entity records are there, all of them: the limit, not the data, refuses it.
    bytes b(small.begin(), small.begin() + 196 + 5 + 4 + 6);
    put32at(b, 16, MAPMAXENTITIES + 1);
    b.insert(b.end(), size_t(MAPMAXENTITIES + 1) * 24 + 8 * 14, 0);
    buildworld();
    cube *before = rootcubes;
    EXPECT_EQ(read(b), MAPREAD_REFUSED);
    EXPECT_EQ(lastline(), "\f7map packages/test.ogz has too many entities (65537, at most 65536)");
    EXPECT_EQ(rootcubes, before);
    EXPECT_EQ(cliententities->entitylist().length(), 2);

    // From a file the header is judged before the rest is decompressed: the pages need not be there.
    char dir[] = "/tmp/kmmapfile-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/m.ogz";
    struct row {
        int at, value;
        const char *message;
    } rows[] = {{24, 1300, "has too many lightmap pages (1300, at most 256)"},
                {16, 70000, "has too many entities (70000, at most 65536)"}};
    for (const row &r : rows) {
        bytes h(small.begin(), small.begin() + 196);
        put32at(h, size_t(r.at), uint32_t(r.value));
        ASSERT_TRUE(writegzfile(path.c_str(), h.data(), h.size()));
        EXPECT_EQ(loadmapgz(path.c_str()), MAPREAD_REFUSED) << r.message;
        EXPECT_EQ(lastline(), "\f7map " + path + " " + r.message);
        EXPECT_EQ(rootcubes, before);
    }
    remove(path.c_str());
    rmdir(dir);
}

TEST_F(MapFile, OlderVersionFixups) {
    struct idcase {
        int version, stored, loaded;
    } cases[] = {{17, 1, 2}, {17, 3, 7}, {18, 5, 7}, {17, 0, 0}};
    for (const idcase &c : cases) {
        bytes b;
        bstr(b, "VEVA", 4);
        for (int v : {c.version, 196, 64, 0, 0, 5, 32, 8, 0}) b32(b, uint32_t(v));
        for (int i = 0; i < 156; i++) b8(b, 0);
        b8(b, 3), bstr(b, "fps", 4), b16(b, 0), b16(b, 0), b16(b, 0);
        b8(b, 2);
        for (int o = 0; o < 6; o++) b16(b, 1);
        b8(b, 0x03); // two faces so that one stays lit
        for (int f = 0; f < 2; f++) {
            for (int k = 0; k < 10; k++) b8(b, 0);
            b16(b, 0), b16(b, 0), b16(b, f ? 6 : c.stored);
        }
        for (int i = 0; i < 7; i++) emptyleaf(b, 0);
        for (int p = 0; p < 5; p++) {
            b8(b, 0);
            b.insert(b.end(), LM_PAGEBYTES, 0);
        }
        clearworld();
        ASSERT_EQ(read(b), MAPREAD_OK) << c.version << " " << c.stored;
        ASSERT_TRUE(rootcubes[0].ext && rootcubes[0].ext->surfaces);
        EXPECT_EQ(rootcubes[0].ext->surfaces[0].lmid, c.loaded) << c.version << " " << c.stored;
        EXPECT_EQ(worldheader.lerpangle, 44); // default for a zero lerpsubdivsize
        EXPECT_EQ(worldheader.ambient, 25);
    }
}

TEST_F(MapFile, Version14EntitiesAndForeignMaps) {
    auto mapwith = [](int version, const char *ident, int type) {
        bytes b;
        bstr(b, "VEVA", 4);
        for (int v : {version, 196, 1024, 1, 0, 0, 32, 8, 0}) b32(b, uint32_t(v));
        for (int i = 0; i < 156; i++) b8(b, 0);
        if (version >= 16) b8(b, int(strlen(ident))), bstr(b, ident, strlen(ident) + 1), b16(b, 0), b16(b, 0);
        if (version >= 14) b16(b, 0);
        else b.insert(b.end(), 256, 0);
        bfloat(b, 10), bfloat(b, 10), bfloat(b, 100);
        for (int v : {0, 0, 10, 0, 0}) b16(b, v);
        b8(b, type), b8(b, 0);
        for (int i = 0; i < 8; i++) {
            b8(b, 1);
            for (int o = 0; o < 6; o++) version >= 14 ? b16(b, 0) : b8(b, 0);
            if (version >= 7) b8(b, 0);
            else b8(b, 0), b8(b, 0), b8(b, 0);
        }
        return b;
    };
    ASSERT_EQ(read(mapwith(14, "", 16)), MAPREAD_OK);
    ASSERT_EQ(cliententities->entitylist().length(), 1);
    worldentity &e = *cliententities->entitylist()[0];
    EXPECT_EQ(e.type, ET_MAPMODEL);
    EXPECT_FLOAT_EQ(e.o.z, 110);
    EXPECT_EQ(e.attr3, 0);
    clearworld();
    ASSERT_EQ(read(mapwith(13, "", 3)), MAPREAD_OK); // one-byte textures, 256-entry list
    EXPECT_EQ(cliententities->entitylist()[0]->type, 8); // each renumbering up to version 23 moves it
    EXPECT_EQ(recenttextures.length(), 256);
    clearworld();
    ASSERT_EQ(read(mapwith(6, "", 1)), MAPREAD_OK); // no face masks, no pages
    clearworld();
    ASSERT_EQ(read(mapwith(24, "rpg", ET_LIGHT)), MAPREAD_OK);
    EXPECT_EQ(cliententities->entitylist().length(), 1);
    clearworld();
    ASSERT_EQ(read(mapwith(24, "rpg", 20)), MAPREAD_OK);
    EXPECT_EQ(cliententities->entitylist().length(), 0);
}

TEST_F(MapFile, DamagedInputIsRefusedCleanly) {
    buildworld();
    const bytes good = written(), small = written(true);
    clearworld();
    const size_t body = 196 + 5 + 4 + 6; // header, identity, sizes, textures
    const size_t page = good.size() - LM_PAGEBYTES - 5;
    struct damage {
        const char *name;
        size_t at;     // where to write value (32-bit) or, with cut set, the new length
        uint32_t value;
        bool cut, nopages;
        int result;
        const char *message;
    } cases[] = {
        {"empty", 0, 0, true, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"short header", 100, 0, true, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"magic", 0, 0x42564556, false, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"newer", 4, 25, false, false, MAPREAD_REFUSED, "map packages/test.ogz requires a newer version of brindle 2"},
        {"negative version", 4, 0xFFFFFFFF, false, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"size not a power of two", 12, 1000, false, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"size too large", 12, 1u << 30, false, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"size zero", 12, 0, false, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"entity count", 16, 1u << 28, false, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"negative entity count", 16, 0x80000000u, false, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"page count", 24, 2, false, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
        {"cube kind 5", body + 24, 5, false, false, MAPREAD_DAMAGED, "garbage in map"},
        {"inside the tree", body + 30, 0, true, true, MAPREAD_DAMAGED, "garbage in map"},
        {"inside the page", page + 1000, 0, true, false, MAPREAD_REFUSED, "map packages/test.ogz has malformatted header"},
    };
    for (const damage &d : cases) {
        bytes b = d.nopages ? small : good;
        if (d.cut) b.resize(d.at);
        else if (d.at == body + 24) b[d.at] = uint8_t(d.value);
        else put32at(b, d.at, d.value);
        buildworld();
        cube *before = rootcubes;
        int res = read(b);
        EXPECT_EQ(res, d.result) << d.name;
        if (d.message) {
            EXPECT_EQ(lastline(), std::string("\f7") + d.message) << d.name;
        }
        if (res == MAPREAD_REFUSED) {
            EXPECT_EQ(rootcubes, before) << d.name << ": world kept";
        } else {
            EXPECT_EQ(rootcubes, nullptr) << d.name;
            EXPECT_EQ(cliententities->entitylist().length(), 0) << d.name;
            EXPECT_EQ(lmsheets.length(), 0) << d.name;
        }
        clearworld();
    }
    // No cut point short of the end loads (without pages, so that the header's count still fits).
    for (size_t n = 0; n < small.size(); n++) {
        bytes b(small.begin(), small.begin() + n);
        EXPECT_NE(read(b), MAPREAD_OK) << n;
        clearworld();
    }
}

TEST_F(MapFile, NestingAndLightmapRecordsAreBounded) {
    buildworld();
    bytes good = written(), small = written(true);
    clearworld();
    const size_t tree = 196 + 5 + 4 + 6 + 24;
    // Children-only tags without end: refused once cubes would be smaller than one unit.
    bytes deep(small.begin(), small.begin() + tree);
    deep.insert(deep.end(), 4000, 0);
    EXPECT_EQ(read(deep), MAPREAD_DAMAGED);
    EXPECT_EQ(lastline(), "\f7garbage in map");
    clearworld();

    // An unknown material code becomes air.
    bytes badmat = good;
    badmat[tree + 14 + 14 + 26] = 200;
    ASSERT_EQ(read(badmat), MAPREAD_OK);
    EXPECT_EQ(rootcubes[2].ext->material, 0);
    clearworld();

    // Root cube 3's record: tag, textures, mask, then the facelight's x, w, lmid.
    size_t rec = tree + 14 + 14 + 27 + 14;
    struct badrecord {
        const char *name;
        size_t offset;
        int value;
    } cases[] = {{"page past the last", 14, 7}, {"rectangle past the right edge", 10, 511}, {"rectangle past the bottom", 12, 510}};
    for (const badrecord &c : cases) {
        bytes b = good;
        b[rec + c.offset] = uint8_t(c.value & 0xFF);
        b[rec + c.offset + 1] = uint8_t(c.value >> 8);
        ASSERT_EQ(read(b), MAPREAD_OK) << c.name;
        EXPECT_FALSE(rootcubes[3].ext && rootcubes[3].ext->surfaces) << c.name << ": record dropped";
        clearworld();
    }
}

TEST_F(MapFile, GzipFilesRoundTrip) {
    buildworld();
    bytes want = written();
    char dir[] = "/tmp/kmmapfile-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/m.ogz";
    ASSERT_TRUE(savemapgz(path.c_str(), false));
    clearworld();
    ASSERT_EQ(loadmapgz(path.c_str()), MAPREAD_OK);
    EXPECT_EQ(lastline(), "\f7golden");
    EXPECT_TRUE(written() == want);
    // A plain (uncompressed) or missing file is not a map.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(want.data(), 1, 300, f);
    fclose(f);
    EXPECT_EQ(loadmapgz(path.c_str()), MAPREAD_REFUSED);
    EXPECT_EQ(lastline(), "\f7could not read map " + path);
    remove(path.c_str());
    EXPECT_EQ(loadmapgz(path.c_str()), MAPREAD_REFUSED);
    EXPECT_FALSE(writegzfile((std::string(dir) + "/no/such/dir.ogz").c_str(), want.data(), want.size()));
    rmdir(dir);
}

// Every chunk size the reader is handed must give the same world, whether the map comes from memory
// or from a file; the tiny sizes put a chunk boundary at every offset, inside every field.
struct chunking {
    size_t saved = mapchunkbytes;
    ~chunking() { mapchunkbytes = saved; }
};
const size_t chunksizes[] = {1, 2, 3, 5, 7, 13, 196, 4096, size_t(256) << 10};

std::string tempdir() {
    char dir[] = "/tmp/kmmapfile-XXXXXX";
    return mkdtemp(dir) ? dir : "";
}

bytes filebytes(const std::string &path) {
    bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return b;
    int c;
    while ((c = fgetc(f)) != EOF) b.push_back(uint8_t(c));
    fclose(f);
    return b;
}

void writefile(const std::string &path, const bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

TEST_F(MapFile, ChunkBoundariesAnywhereGiveTheSameWorld) {
    chunking restore;
    buildworld();
    allocnormalslots(rootcubes[3]).face[0][5] = 7;
    // Both bytes of every kind of 16-bit field count.
    for (int i = 0; i < 8; i++) settex(rootcubes[4].children[i], 0x1200 + 0x11 * i);
    rootcubes[5].ext->merges[0] = mergerect{-300, 700, 260, 1000};
    rootcubes[3].ext->surfaces[0].x = 300;
    cliententities->entitylist()[0]->attr2 = 0x1234;
    const bytes want = written();
    std::string dir = tempdir(), path = dir + "/m.ogz";
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(savemapgz(path.c_str(), false));
    for (size_t n : chunksizes) {
        mapchunkbytes = n;
        clearworld();
        ASSERT_EQ(read(want), MAPREAD_OK) << n;
        EXPECT_TRUE(written() == want) << "from memory in chunks of " << n;
        clearworld();
        ASSERT_EQ(loadmapgz(path.c_str()), MAPREAD_OK) << n;
        EXPECT_TRUE(written() == want) << "from a file in chunks of " << n;
        EXPECT_EQ(cliententities->entitylist().length(), 1) << n;
    }
    remove(path.c_str());
    rmdir(dir.c_str());
}

// Cubes are checked as they are read: the loaded tree is the one the walk over the whole tree gives.
TEST_F(MapFile, CubesAreCheckedAsTheyAreRead) {
    chunking restore;
    buildworld();
    worldheader.worldsize = 16; // root cubes of 8, so that groups of 4 can hold children
    cube &bad = rootcubes[0];
    memset(bad.edges, 0x44, 12); // collapsed on every axis
    cube &deep = rootcubes[6];
    deep.children = alloccubegroup(fulledgeword);
    deep.children[2].children = alloccubegroup(emptyedgeword); // children of a cube of 4
    ensurecubeinfo(deep.children[2]).material = 1;
    memset(deep.children[5].edges, 0x90, 12); // high beyond the cube
    const bytes stored = written();
    validatecubetree(rootcubes, worldheader.worldsize / 2);
    const bytes want = written();
    ASSERT_FALSE(want == stored);
    for (size_t n : chunksizes) {
        mapchunkbytes = n;
        clearworld();
        ASSERT_EQ(read(stored), MAPREAD_OK) << n;
        EXPECT_TRUE(isemptycube(rootcubes[0])) << n;
        EXPECT_FALSE(rootcubes[6].children[2].children) << n;
        EXPECT_TRUE(written() == want) << n;
    }
}

// Cut or damaged anywhere, a stream gets the same answer, message and world in every chunking.
TEST_F(MapFile, DamageIsJudgedTheSameInEveryChunking) {
    chunking restore;
    buildworld();
    const bytes small = written(true), good = written();
    clearworld();
    struct outcome {
        int result;
        std::string line;
        bool kept;
    };
    auto judge = [&](const bytes &b) {
        rootcubes = alloccubegroup(emptyedgeword); // a world to keep or lose
        cube *before = rootcubes;
        outcome o;
        o.result = read(b);
        o.line = lastline();
        o.kept = rootcubes == before;
        clearworld();
        return o;
    };
    std::vector<bytes> streams;
    for (size_t n = 0; n < small.size(); n++) streams.push_back(bytes(small.begin(), small.begin() + n));
    // With the page: cut before it, inside it and one byte short of the end.
    for (size_t n : {good.size() - LM_PAGEBYTES - 2, good.size() - LM_PAGEBYTES / 2, good.size() - 1})
        streams.push_back(bytes(good.begin(), good.begin() + n));
    const size_t tree = 196 + 5 + 4 + 6 + 24;
    for (size_t at = tree; at < small.size(); at++) {
        bytes b = small;
        b[at] ^= 0x05;
        streams.push_back(b);
    }
    for (const bytes &b : streams) {
        mapchunkbytes = size_t(256) << 10;
        outcome whole = judge(b);
        for (size_t n : {size_t(1), size_t(3), size_t(8)}) {
            mapchunkbytes = n;
            outcome o = judge(b);
            EXPECT_EQ(o.result, whole.result) << b.size() << " bytes in chunks of " << n;
            EXPECT_EQ(o.line, whole.line) << b.size() << " bytes in chunks of " << n;
            EXPECT_EQ(o.kept, whole.kept) << b.size() << " bytes in chunks of " << n;
        }
    }
}

// Gives c a tree of that depth below it, of empty, full and shaped cubes with varied textures.
void splitrandomly(cube &c, int depth, unsigned seed = 7) {
    auto split = [&](auto &&self, cube &at, int left) -> void {
        at.children = alloccubegroup(fulledgeword);
        for (int i = 0; i < 8; i++) {
            cube &k = at.children[i];
            seed = seed * 1103515245u + 12345u;
            for (int o = 0; o < 6; o++) k.tex[o] = (unsigned short)((seed >> (8 + o)) & 0x3FF);
            if ((seed >> 20) & 1) setcubeempty(k);
            else if ((seed >> 21) & 1) memcpy(k.edges, shapededges, 12);
            if (left > 1) self(self, k, left - 1);
        }
    };
    split(split, c, depth);
}

// A save streams while it compresses; the file still holds exactly the bytes of the stream writer,
// also once the stream is many times the block it is handed out in.
TEST_F(MapFile, SavedFilesHoldTheStreamByteForByte) {
    buildworld();
    splitrandomly(rootcubes[0], 6);
    const bytes want = written();
    ASSERT_GT(want.size(), size_t(4) << 20);
    std::string dir = tempdir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/m.ogz", fdpath = dir + "/fd.ogz";
    ASSERT_TRUE(savemapgz(path.c_str(), false));
    int fd = open(fdpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(savemapgzfd(fd, false));
    for (const std::string &p : {path, fdpath}) {
        bytelist got;
        ASSERT_TRUE(readgzfile(p.c_str(), got)) << p;
        ASSERT_EQ(size_t(got.length()), want.size()) << p;
        EXPECT_TRUE(!memcmp(got.getbuf(), want.data(), want.size())) << p;
        remove(p.c_str());
    }
    rmdir(dir.c_str());
}

// A gzip file cut short or with one byte inverted.
struct gzdamage {
    const char *name;
    size_t cutto; // 0: keep the length
    size_t flip;  // byte to invert, or none
    bytes applied(bytes b) const {
        if (cutto) b.resize(cutto);
        if (flip != SIZE_MAX) b[flip] ^= 0xFF;
        return b;
    }
};

// The whole file is read before the world is touched: a file damaged near its end is refused with
// the world as it was, however much of it parsed.
TEST_F(MapFile, DamagedGzipFilesLeaveTheWorld) {
    chunking restore;
    buildworld();
    std::string dir = tempdir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/m.ogz";
    ASSERT_TRUE(savemapgz(path.c_str(), false));
    const bytes file = filebytes(path);
    ASSERT_GT(file.size(), size_t(100));
    const gzdamage cases[] = {{"cut short", file.size() - 3, SIZE_MAX},
                 {"half the file", file.size() / 2, SIZE_MAX},
                 {"checksum", 0, file.size() - 6},
                 {"length", 0, file.size() - 2}};
    for (size_t n : {size_t(1), size_t(256) << 10}) {
        mapchunkbytes = n;
        for (const gzdamage &d : cases) {
            writefile(path, d.applied(file));
            cube *before = rootcubes;
            EXPECT_EQ(loadmapgz(path.c_str()), MAPREAD_REFUSED) << d.name;
            EXPECT_EQ(lastline(), "\f7could not read map " + path) << d.name;
            EXPECT_EQ(rootcubes, before) << d.name;
            EXPECT_EQ(cliententities->entitylist().length(), 2) << d.name;
            EXPECT_EQ(lmsheets.length(), 1) << d.name;
        }
    }

    // Past what a map may hold, the file is refused without the rest being kept or parsed.
    mapchunkbytes = size_t(256) << 10;
    const bytes small = written(true);
    gzFile f = gzopen(path.c_str(), "wb1");
    ASSERT_TRUE(f);
    ASSERT_EQ(gzwrite(f, small.data(), unsigned(small.size())), int(small.size()));
    std::vector<uint8_t> zeros(1 << 20);
    for (size_t done = small.size(); done <= MAPMAXBYTES; done += zeros.size())
        ASSERT_EQ(gzwrite(f, zeros.data(), unsigned(zeros.size())), int(zeros.size()));
    ASSERT_EQ(gzclose(f), Z_OK);
    cube *before = rootcubes;
    EXPECT_EQ(loadmapgz(path.c_str()), MAPREAD_REFUSED);
    EXPECT_EQ(lastline(), "\f7map " + path + " is too large (more than 384 MB decompressed)");
    EXPECT_EQ(rootcubes, before);
    remove(path.c_str());
    rmdir(dir.c_str());
}

// A file many chunks long is inflated ahead of the parse into a ring of a few chunks: cut or damaged
// anywhere, after the ring has gone round many times, it is refused with the world and the cube
// storage as they were, and the next good file loads whole.
TEST_F(MapFile, LongFilesDamagedFarInLeaveTheWorld) {
    chunking restore;
    buildworld();
    splitrandomly(rootcubes[0], 6);
    const bytes want = written();
    std::string dir = tempdir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/m.ogz";
    ASSERT_TRUE(savemapgz(path.c_str(), false));
    const bytes file = filebytes(path);
    ASSERT_GT(want.size(), size_t(64) * 4096); // many times the ring at the smaller chunk size
    const gzdamage cases[] = {{"cut in the first chunks", 200, SIZE_MAX},
                 {"cut a third in", file.size() / 3, SIZE_MAX},
                 {"cut before the trailer", file.size() - 8, SIZE_MAX},
                 {"deflate data halfway", 0, file.size() / 2},
                 {"checksum", 0, file.size() - 6}};
    for (size_t n : {size_t(4096), size_t(256) << 10}) {
        mapchunkbytes = n;
        for (const gzdamage &d : cases) {
            writefile(path, d.applied(file));
            cube *before = rootcubes;
            int groups = allocatedcubegroups, infos = allocatedcubeinfos;
            EXPECT_EQ(loadmapgz(path.c_str()), MAPREAD_REFUSED) << d.name << " in chunks of " << n;
            EXPECT_EQ(lastline(), "\f7could not read map " + path) << d.name;
            EXPECT_EQ(rootcubes, before) << d.name;
            EXPECT_EQ(allocatedcubegroups, groups) << d.name;
            EXPECT_EQ(allocatedcubeinfos, infos) << d.name;
            EXPECT_TRUE(written() == want) << d.name << " in chunks of " << n;
        }
        writefile(path, file);
        clearworld();
        ASSERT_EQ(loadmapgz(path.c_str()), MAPREAD_OK) << n;
        EXPECT_TRUE(written() == want) << "in chunks of " << n;
    }
    remove(path.c_str());
    rmdir(dir.c_str());
}

} // namespace

namespace {

// The fuzzing seeds are real maps of several versions: each loads and writes a stream that reloads.
TEST(MapFileSeeds, EverySeedLoads) {
    if (!gameclient) startgamemodule("fps");
    for (const char *v : {"v24", "v20", "v17", "v14", "v13", "v11", "v8", "v6", "foreign"}) {
        std::string path = std::string("fuzz/seeds/fuzz_mapfile/") + v + ".bin";
        FILE *f = fopen(path.c_str(), "rb");
        ASSERT_TRUE(f) << path;
        std::vector<uint8_t> b(1 << 16);
        b.resize(fread(b.data(), 1, b.size(), f));
        fclose(f);
        EXPECT_EQ(readmapdata(b.data(), b.size(), path.c_str()), MAPREAD_OK) << path;
        bytelist out;
        writemapdata(out, false);
        EXPECT_EQ(readmapdata(out.getbuf(), size_t(out.length()), path.c_str()), MAPREAD_OK) << path;
        freecubegroup(rootcubes);
        rootcubes = nullptr;
        cliententities->entitylist().deletecontents();
        resetlmstorage();
    }
}

} // namespace
