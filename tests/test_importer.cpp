// Older square-grid maps: header, entities, square codes, the carved cubes, damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "core/engine.h"
#include "fakeentities.h"
#include "game/game.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/importer.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/worldcommands.h"

namespace {

// Builds an older map in memory, field by field as the old writer laid it out.
struct oldmapbytes {
    // The fixed header comes first and is patched by offset; everything else is appended in
    // reading order, entities before squares. version picks the square layout below.
    std::vector<unsigned char> b;
    int version;
    oldmapbytes(const char *magic, int version, int scale, int entities) : version(version) {
        b.assign(OLDMAPHEADERSIZE, 0);
        memcpy(b.data(), magic, 4);
        put32(4, version);
        put32(8, OLDMAPHEADERSIZE);
        put32(12, scale);
        put32(16, entities);
        // From version 4 on, 64 more header bytes precede the first entity. Without them the
        // reader would take entity or square bytes for header words.
        if (version >= 4) b.insert(b.end(), 64, 0);
    }
    // Overwrites four existing bytes, lowest first: put32(16, 12) leaves 12, 0, 0, 0 at offset 16.
    // It does not grow the buffer, so at + 4 must lie within b.
    void put32(size_t at, int v) {
        for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
    }
    void byte(int v) { b.push_back((unsigned char)v); }
    void short16(int v) {
        byte(v & 0xFF);
        byte((v >> 8) & 0xFF);
    }
    void entity(int x, int y, int z, int attr1, int type, int attr2, int attr3, int attr4) {
        short16(x), short16(y), short16(z), short16(attr1);
        byte(type), byte(attr2), byte(attr3), byte(attr4);
    }
    void solid(int wtex = 1, int delta = 0) {
        byte(0), byte(wtex), byte(delta);
        if (version < 3) byte(0), byte(0);
    }
    // The record length depends on the version: 9 bytes for version 1, 10 for 2, 8 for 3 and 4, 9
    // from 5 on. One byte too many or too few would shift every square after it. A negative floor
    // is stored as its low byte, so -2 becomes 0xFE.
    void square(int kind, int floor, int ceil, int delta = 0, int wtex = 5, int ftex = 6, int ctex = 7, int utex = 8) {
        byte(kind), byte(floor), byte(ceil), byte(wtex), byte(ftex), byte(ctex);
        if (version < 3) byte(0), byte(0);
        byte(delta);
        if (version >= 2) byte(utex);
        if (version >= 5) byte(0);
    }
    // count copies of the previous square, in runs of at most 255.
    void repeat(int count) {
        // Each run is the code 255 and a count, so 692 copies become runs of 255, 255 and 182. A
        // count of zero writes nothing.
        for (; count > 0; count -= 255) byte(255), byte(count > 255 ? 255 : count);
    }
    // Solid squares up to (not including) square index i, the previous square being solid.
    void solidto(int &filled, int i) {
        if (filled == i) return;
        solid();
        // solid() has already written one square: going from 0 to index 330 takes it and 329
        // copies. The caller must count the squares it adds afterwards.
        repeat(i - filled - 1);
        filled = i;
    }
    bool import(const char *cfg = nullptr) { return importoldmapdata(b.data(), b.size(), "packages/brindle/test.bgz", cfg); }
};

struct testents : fakeentities {};

struct importer : ::testing::Test {
    testents ents;
    icliententities *was = nullptr;
    void SetUp() override {
        was = cliententities;
        cliententities = &ents;
        makeemptymap(10, true);
    }
    void TearDown() override {
        // The cubes hold indices into ents, so the map is replaced before the previous entity
        // interface comes back.
        makeemptymap(10, true);
        cliententities = was;
    }
    // Old squares are 4 units wide and start at 1024, so square (10, 10) is found at x and y 1064;
    // old height 0 lies at 2048.
    static cube *at(int x, int y, int z) { return findcubeat(x, y, z, 4); }
    // Whether entity i is in the entity lists of a cube on the way down to p.
    static bool listedalongpath(const vec &p, int i) {
        cube *g = rootcubes;
        // s is the width of the children and o the corner of the cube being entered. For (1064,
        // 1064, 2048) in a 4096 world the first step picks child 4, since only z reaches 2048; the
        // next, with s 1024, picks child 3.
        int s = worldheader.worldsize / 2, o[3] = {0, 0, 0};
        while (g) {
            int k = 0;
            for (int a = 0; a < 3; a++)
                if (p[a] >= o[a] + s) k |= 1 << a, o[a] += s;
            cube &c = g[k];
            if (c.ext && c.ext->entities) {
                // a map model whose model loads is filed with the map models
                for (int j = 0; j < c.ext->entities->others.length(); j++)
                    if (c.ext->entities->others[j] == i) return true;
                for (int j = 0; j < c.ext->entities->mapmodels.length(); j++)
                    if (c.ext->entities->mapmodels[j] == i) return true;
            }
            g = c.children;
            s /= 2;
        }
        return false;
    }
};

} // namespace

TEST_F(importer, OpenSquareCarvesItsColumnAndLeavesTheRestSolid) {
    oldmapbytes m("BRDL", 5, 5, 0);
    int filled = 0;
    // Scale 5 means 32 squares a side, stored row by row, so square (10, 10) has index 10 + 10 *
    // 32 = 330.
    m.solidto(filled, 10 + 10 * 32);
    m.square(4, 0, 16);
    m.solid();
    m.repeat(32 * 32 - 10 - 10 * 32 - 2);
    ASSERT_TRUE(m.import());
    EXPECT_EQ(worldheader.worldsize, 4096);
    EXPECT_EQ(std::string(consolelines[0]).rfind("\f7read brindle map packages/brindle/test.bgz (", 0), 0u);
    for (int z = 2048; z < 2112; z += 4) {
        cube *c = at(1064, 1064, z);
        ASSERT_TRUE(c);
        EXPECT_TRUE(isemptycube(*c)) << z;
        EXPECT_TRUE(c->tex[0] == 5 && c->tex[4] == 7 && c->tex[5] == 6) << z;
    }
    EXPECT_TRUE(isfullcube(*at(1064, 1064, 2044)));
    EXPECT_TRUE(isfullcube(*at(1064, 1064, 2112)));
    EXPECT_TRUE(isfullcube(*at(1068, 1064, 2048)));
    EXPECT_TRUE(isfullcube(*at(1064, 1060, 2048)));
    EXPECT_TRUE(isfullcube(*at(100, 100, 100)));
}

TEST_F(importer, EntitiesAreConvertedPlacedAndDropped) {
    // Old type, new type; the map model is the spec's example of placement.
    const int types[][2] = {{0, 0}, {1, 1}, {2, 3}, {3, 8}, {7, 14}, {13, 20}, {14, 2}, {15, 21}, {16, 22}, {249, 255}, {250, 0}, {255, 0}};
    int n = sizeof(types) / sizeof(types[0]);
    oldmapbytes m("BRDL", 5, 5, n);
    for (int i = 0; i < n; i++)
        if (types[i][0] == 14) m.entity(10, 10, 2, 7, 14, 3, 5, 9);
        else m.entity(i, 1, 0, 0, types[i][0], 0, 0, 0);
    // Open squares (9..10, 9..10): the model stands at the middle of an 8-unit column, clear of its walls.
    int filled = 0;
    // Row 9 is solid up to index 297 and its open squares are 297 and 298, so filled becomes 299;
    // row 10 then needs 30 solid squares to reach 329.
    for (int y = 9; y <= 10; y++) {
        m.solidto(filled, 9 + y * 32);
        m.square(4, 0, 16);
        m.square(4, 0, 16);
        filled = 11 + y * 32;
    }
    m.solid();
    m.repeat(32 * 32 - filled - 1);
    ASSERT_TRUE(m.import());
    // Dropped types keep their slot as type 0, so index i still matches row i of the table.
    ASSERT_EQ(ents.ents.length(), n);
    for (int i = 0; i < n; i++) EXPECT_EQ(ents.ents[i]->type, types[i][1]) << "old type " << types[i][0];
    worldentity &model = *ents.ents[6];
    // created at 2076, dropped to the column's floor (the drop leans 0.0001 per unit so it never
    // falls exactly along a cube edge)
    EXPECT_NEAR(model.o.x, 1064, 0.01);
    EXPECT_NEAR(model.o.y, 1064, 0.01);
    EXPECT_FLOAT_EQ(model.o.z, 2048);
    EXPECT_EQ(model.attr1, 7);
    EXPECT_EQ(model.attr2, 3);
    // The created height 2076 is 2048 + 4 * (2 + 5), that is z plus the old attr3, and the
    // converted entity holds 0 there. The old attr4 of 9 is not kept either.
    EXPECT_EQ(model.attr3, 0);
    EXPECT_EQ(model.attr4, 0);
    worldentity &light = *ents.ents[1]; // lights stay where they are put, inside solid here
    EXPECT_EQ(light.o.z, 2048);
    EXPECT_EQ(light.o.x, 4 * 1 + 1024);
    // Every entity is filed in the cubes it stands in, where it was finally put.
    for (int i = 0; i < n; i++) EXPECT_EQ(bool(ents.ents[i]->linked), ents.ents[i]->type != ET_EMPTY) << i;
    EXPECT_TRUE(listedalongpath(model.o, 6));
}

TEST_F(importer, NewerAndOtherFormatMapsImportWithoutEntities) {
    struct {
        const char *magic;
        int version;
    } cases[] = {{"BRDL", 6}, {"VIRA", 1}, {"VIRA", 5}};
    for (auto &t : cases) {
        // The header still announces two entities. Their bytes must be skipped exactly to reach
        // the squares, or square 0 would not come out open and square 1 solid.
        oldmapbytes m(t.magic, t.version, 2, 2);
        m.entity(1, 1, 0, 0, 3, 0, 0, 0);
        m.entity(2, 2, 0, 0, 3, 0, 0, 0);
        m.square(4, 0, 8);
        m.solid();
        m.repeat(14);
        ASSERT_TRUE(m.import()) << t.magic << t.version;
        EXPECT_EQ(ents.ents.length(), 0) << t.magic << t.version;
        EXPECT_TRUE(isemptycube(*at(1024, 1024, 2048))) << t.magic << t.version;
        EXPECT_TRUE(isfullcube(*at(1028, 1024, 2048))) << t.magic << t.version;
    }
}

TEST_F(importer, EveryVersionReadsItsSquareLayout) {
    for (int version = 1; version <= 6; version++) {
        oldmapbytes m("BRDL", version, 2, 0);
        m.solid();
        m.repeat(4); // squares 0..4 solid
        // Index 5 is square (1, 1) in a grid 4 wide. The floor of -2 checks that the height byte
        // is read as signed.
        m.square(4, -2, 4, 0, 5, 6, 7, 8);
        m.byte(254), m.byte(0), m.byte(0); // square 6: a copy of 5
        m.solid();
        m.repeat(20); // runs stop at the last square
        ASSERT_TRUE(m.import()) << version;
        for (int x : {1, 2})
            for (int z = -2; z < 4; z++) {
                cube *c = at(1024 + 4 * x, 1028, 2048 + 4 * z);
                EXPECT_TRUE(isemptycube(*c)) << version << " " << x << " " << z;
                EXPECT_TRUE(c->tex[0] == 5 && c->tex[4] == 7 && c->tex[5] == 6) << version << " " << x;
            }
        for (int x : {1, 2}) {
            // The first cubes above the ceiling (16 is 4 * 4) and below the floor (-12 is 4 * -3)
            // stay solid, and so does the neighbouring row 0 at an open height.
            EXPECT_TRUE(isfullcube(*at(1024 + 4 * x, 1028, 2048 + 16))) << version;
            EXPECT_TRUE(isfullcube(*at(1024 + 4 * x, 1028, 2048 - 12))) << version;
            EXPECT_TRUE(isfullcube(*at(1024 + 4 * x, 1024, 2040))) << version;
        }
    }
}

TEST_F(importer, SlopesTiltTheCubeAtTheFloorOrCeiling) {
    oldmapbytes m("BRDL", 5, 2, 0);
    m.solid();
    m.repeat(4);
    m.square(2, 0, 16, 2);  // square 5 = (1, 1): floor slope, its own corner sinks by 2 quarters
    m.square(3, 0, 16, 2);  // square 6 = (2, 1): ceiling slope
    m.solid(1, 0);
    m.repeat(9);
    ASSERT_TRUE(m.import());
    // The floor at height 0 is shaped in the cube just under it, at 2044. Edge positions run from
    // 0 to 8, so 2 quarters lower the top from 8 to 4.
    cube *f = at(1028, 1028, 2044);
    unsigned char fe[4], ce[4];
    memcpy(fe, f->edges + 8, 4);
    // Corners (x,y),(x+1,y),(x,y+1),(x+1,y+1) of square (1,1) have deltas 2, 2, 0, 0: D = 0.
    EXPECT_EQ(edgehigh(fe[0]), 4);
    EXPECT_EQ(edgehigh(fe[1]), 4);
    EXPECT_EQ(edgehigh(fe[2]), 8);
    EXPECT_EQ(edgehigh(fe[3]), 8);
    EXPECT_EQ(edgelow(fe[0]), 0);
    // The ceiling is shaped in the cube just above the opening. Corner (2, 1) has delta 2, so its
    // low end rises to 4; corner (3, 1) takes 0 from solid square 7 and stays put.
    cube *c = at(1032, 1028, 2048 + 64);
    memcpy(ce, c->edges + 8, 4);
    EXPECT_EQ(edgelow(ce[0]), 4);
    EXPECT_EQ(edgelow(ce[1]), 0);
    EXPECT_EQ(edgehigh(ce[0]), 8);
}

TEST_F(importer, CornerBecomesAWedgeWhereTwoNeighboursAreOpen) {
    oldmapbytes m("BRDL", 5, 2, 0);
    m.solid();
    m.repeat(4);
    m.square(1, 2, 16); // (1, 1): corner open from z 2 up
    m.square(4, 0, 16); // (2, 1): E
    m.solid();
    m.repeat(1);
    m.square(4, 0, 16); // (1, 2): S
    m.solid();
    m.repeat(5);
    ASSERT_TRUE(m.import());
    // This height is below the corner's own floor at 2048 + 4 * 2 = 2056 but beside the two open
    // neighbours, so a wedge is left instead of a full cube.
    cube *k = at(1028, 1028, 2048);
    // 0x80 is an edge of full length and 0x00 one of none, so the cube narrows to nothing along
    // two of its four edges in this direction.
    const unsigned char want[4] = {0x80, 0x80, 0x00, 0x00};
    EXPECT_EQ(memcmp(k->edges + 4, want, 4), 0);
    EXPECT_EQ(edgeword(*k, 0), (unsigned)fulledgeword);
    EXPECT_TRUE(isemptycube(*at(1028, 1028, 2056)));
}

TEST_F(importer, DamagedMapsAreReportedAndChangeNothing) {
    struct damage {
        const char *name;
        void (*make)(oldmapbytes &);
        const char *message;
    };
    // The number after the @ is the index of the square: one solid square followed by code 7 gives
    // 7 @ 1. The cases with a damaged header write no squares, so their messages show that the
    // header is checked first.
    const damage cases[] = {
        {"bad square code", [](oldmapbytes &m) { m.solid(), m.byte(7); }, "while reading map: type out of range: 7 @ 1"},
        {"code 6", [](oldmapbytes &m) { m.byte(6); }, "while reading map: type out of range: 6 @ 0"},
        {"squares end early", [](oldmapbytes &m) { m.solid(), m.repeat(5); }, "brindle map packages/brindle/test.bgz ends before its squares do"},
        {"square cut in half", [](oldmapbytes &m) { m.solid(), m.repeat(14), m.byte(4), m.byte(0); }, "brindle map packages/brindle/test.bgz ends before its squares do"},
        {"bad magic", [](oldmapbytes &m) { memcpy(m.b.data(), "VEVA", 4); }, "map packages/brindle/test.bgz has malformatted header"},
        {"short header", [](oldmapbytes &m) { m.b.resize(900); }, "map packages/brindle/test.bgz has malformatted header"},
        {"grid too large", [](oldmapbytes &m) { m.put32(12, 10); }, "brindle map packages/brindle/test.bgz cannot be imported: its grid is too large"},
        {"negative scale", [](oldmapbytes &m) { m.put32(12, -1); }, "brindle map packages/brindle/test.bgz cannot be imported: its grid is too large"},
        {"huge entity count", [](oldmapbytes &m) { m.put32(16, 0x7FFFFFFF); }, "brindle map packages/brindle/test.bgz cannot be imported: its entity count is beyond the data"},
        {"negative entity count", [](oldmapbytes &m) { m.put32(16, -5); }, "brindle map packages/brindle/test.bgz cannot be imported: its entity count is beyond the data"},
        {"extra header words cut", [](oldmapbytes &m) { m.b.resize(OLDMAPHEADERSIZE + 10); }, "brindle map packages/brindle/test.bgz cannot be imported: its header is truncated"},
        {"more entities than a map holds", [](oldmapbytes &m) {
             m.put32(16, MAPMAXENTITIES + 1);
             // The entity bytes are really there, so the count passes the check against the data
             // size and the limit on entities is what fails.
             m.b.insert(m.b.end(), size_t(MAPMAXENTITIES + 1) * OLDMAPENTITYSIZE, 0);
             m.solid(), m.repeat(15);
         }, "brindle map packages/brindle/test.bgz cannot be imported: it has too many entities (65537, at most 65536)"},
    };
    for (const damage &d : cases) {
        makeemptymap(10, true);
        cube *before = rootcubes;
        oldmapbytes m("BRDL", 5, 2, 0);
        d.make(m);
        EXPECT_FALSE(m.import()) << d.name;
        EXPECT_EQ(std::string(consolelines[0]), std::string("\f7") + d.message) << d.name;
        EXPECT_EQ(rootcubes, before) << d.name;
        EXPECT_EQ(worldheader.worldsize, 1024) << d.name;
        EXPECT_EQ(ents.ents.length(), 0) << d.name;
    }
}

// Names that climb out or start at the root directory are refused with the name as typed; a plain
// missing name is reported with its expanded path.
TEST_F(importer, CommandRefusesNamesOutsideThePackagesAndMissingFiles) {
    const char *names[] = {"../../etc/passwd", "/etc/passwd", "a/../../b"};
    for (const char *n : names) {
        EXPECT_FALSE(importoldmap(n)) << n;
        EXPECT_EQ(std::string(consolelines[0]), std::string("\f7could not read brindle map ") + n) << n;
    }
    EXPECT_FALSE(importoldmap("nosuchmap"));
    EXPECT_STREQ(consolelines[0], "\f7could not read brindle map packages/brindle/nosuchmap.bgz");
}
