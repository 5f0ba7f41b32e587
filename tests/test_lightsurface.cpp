// Lightmap surfaces: the faces of a cube baked into records, surface sizes and texture coordinates,
// degenerate faces, and the per-cube record operations.
#include <gtest/gtest.h>

#include <cstring>

#include "entityworld.h"
#include "world/entity.h"
#include "world/faces.h"
#include "world/lighting.h"
#include "world/mapfile.h"

namespace {

// A world with one light, sky and ambient fixed, empty pages; every setting comes back afterwards.
struct LightSurface : entityworldtest {
    int saved[8];
    unsigned char savedsky[3];
    void SetUp() override {
        entityworldtest::SetUp();
        int *vars[8] = {&lightprecision, &lightlod, &lighterror, &ambient, &lightaa, &lightshadows, &blurlms, &lightcompress};
        for (int i = 0; i < 8; i++) saved[i] = *vars[i];
        memcpy(savedsky, worldheader.skylight, 3);
        lightprecision = 32;
        lightlod = 0;
        lighterror = 8;
        ambient = 25;
        lightaa = 0;
        lightshadows = 1;
        blurlms = 0;
        lightcompress = 0;
        memset(worldheader.skylight, 0, 3);
        bakeaborted = false;
        baketick = false;
        resetlmstorage();
        flushlightcache();
    }
    void TearDown() override {
        int *vars[8] = {&lightprecision, &lightlod, &lighterror, &ambient, &lightaa, &lightshadows, &blurlms, &lightcompress};
        for (int i = 0; i < 8; i++) *vars[i] = saved[i];
        memcpy(worldheader.skylight, savedsky, 3);
        resetlmstorage();
        lightlist1.setsize(0);
        lightlist2.setsize(0);
        entityworldtest::TearDown();
        flushlightcache();
    }
    void addlight(const vec &o, int radius) {
        worldentity &e = *handler.ents[addentity(ET_LIGHT, o)];
        e.attr1 = (int16_t)radius;
        e.attr2 = e.attr3 = e.attr4 = 255;
        flushlightcache();
    }
    // A solid cube of that size at (x, y, z) in open air.
    cube &solidcube(int x, int y, int z, int size) {
        fillbox(x, y, z, size, size, size, size);
        return worldcube(x, y, z, size);
    }
    static const facelight *records(const cube &c) { return c.ext ? c.ext->surfaces : nullptr; }
};

clipplane planethrough(const vec &a, const vec &b, const vec &c) {
    vec e1 = b - a, e2 = c - a;
    vec n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
    float len = n.magnitude();
    clipplane p;
    p.n = len > 0 ? n * (1 / len) : vec(0, 0, 1);
    p.offset = -p.n.dot(a);
    return p;
}

TEST_F(LightSurface, LitFaceGetsRecordSizedByPrecisionAndLod) {
    struct sizecase {
        int size, precision, lod, lumels;
    } cases[] = {
        // larger cubes first: the smaller ones are split out of the emptied larger ones
        {16, 32, 0, 9},    // scale 0.5: ceil(17 x 0.5)
        {16, 32, 4, 9},    // not under 16: full precision
        {16, 16, 0, 17},   // scale 1
        {16, 1, 10, 128},  // precision 1 halves to 0: kept at 1 (scale 16), then capped
        {8, 32, 0, 5},     // ceil(9 x 0.5)
        {8, 32, 4, 9},     // smaller side under 16: half the precision
        {512, 32, 0, 128}, // longer than 255 units: capped
    };
    for (const sizecase &k : cases) {
        SCOPED_TRACE(testing::Message() << "size " << k.size << " precision " << k.precision << " lod " << k.lod);
        resetlmstorage();
        lightprecision = k.precision;
        lightlod = k.lod;
        int at = k.size == 512 ? 0 : 512;
        cube &c = solidcube(at, at, at, k.size);
        ASSERT_NE(c.tex[5], 0);
        addlight(vec(at + k.size / 2.0f, at + k.size / 2.0f, at + k.size + 2.0f), k.size * 2);
        bakecubefaces(c, at, at, at, k.size, false);
        const facelight *r = records(c);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[5].w, k.lumels);
        EXPECT_EQ(r[5].h, k.lumels);
        EXPECT_GE(r[5].lmid, LM_RESERVED);
        // the light is behind every other face's plane
        for (int o = 0; o < 5; o++) EXPECT_EQ(r[o].lmid, 0) << o;
        setcubeempty(c);
        freecubecontents(c);
        for (int i = 0; i < handler.ents.length(); i++) delete handler.ents[i];
        handler.ents.setsize(0);
        flushlightcache();
    }
}

TEST_F(LightSurface, SkipsSlotZeroBakedCubesAndDropsTheBrightMarker) {
    cube &c = solidcube(512, 512, 512, 16);
    addlight(vec(520, 520, 530), 64);

    c.tex[5] = 0;
    bakecubefaces(c, 512, 512, 512, 16, false);
    EXPECT_EQ(records(c), nullptr);
    EXPECT_TRUE(lmsheets.empty());

    // a bright cube is baked again and gets records of its own
    c.tex[5] = 1;
    markbrightsurfaces(c);
    bakecubefaces(c, 512, 512, 512, 16, false);
    ASSERT_NE(records(c), nullptr);
    ASSERT_NE(records(c), brightfacelights);
    EXPECT_GE(records(c)[5].lmid, LM_RESERVED);
    EXPECT_EQ(records(c)[4].lmid, 0);
    for (const facelight &b : brightfacelights) EXPECT_EQ(b.lmid, 2);

    // baked already: left alone, whatever moved since
    facelight before[6];
    memcpy(before, records(c), sizeof(before));
    int pages = lmsheets.length(), texels = lmsheets[0].texelsused;
    addlight(vec(520, 520, 500), 64);
    bakecubefaces(c, 512, 512, 512, 16, false);
    EXPECT_EQ(memcmp(before, records(c), sizeof(before)), 0);
    EXPECT_EQ(lmsheets.length(), pages);
    EXPECT_EQ(lmsheets[0].texelsused, texels);
}

TEST_F(LightSurface, NoLightNoSkyMakesNoRecord) {
    cube &c = solidcube(512, 512, 512, 16);
    bakecubefaces(c, 512, 512, 512, 16, false);
    EXPECT_EQ(records(c), nullptr);
    EXPECT_TRUE(lmsheets.empty());
}

TEST_F(LightSurface, MergedFaceIsBakedOnceByItsHolder) {
    int savedmaxmerge = maxmerge, savedminface = minface;
    maxmerge = 8;
    minface = 1;
    const int at[4][2] = {{512, 512}, {528, 512}, {512, 528}, {528, 528}};
    for (const auto &p : at) solidcube(p[0], p[1], 512, 16);
    mergesurfaces(rootcubes, 0, 0, 0, worldheader.worldsize / 2);
    addlight(vec(530, 526, 532), 64);
    int holders = 0;
    for (const auto &p : at) {
        cube &c = worldcube(p[0], p[1], 512, 16);
        ASSERT_TRUE(c.ext && (c.ext->mergedfaces & (1 << 5)));
        bakecubefaces(c, p[0], p[1], 512, 16, false);
        if (!(c.ext->mergerects & (1 << 5))) {
            EXPECT_EQ(records(c), nullptr); // covered by the holder's rectangle
            continue;
        }
        holders++;
        ASSERT_NE(records(c), nullptr);
        const facelight &r = records(c)[5];
        EXPECT_GE(r.lmid, LM_RESERVED);
        EXPECT_EQ(r.w, 17); // the whole 32 x 32 floor
        EXPECT_EQ(r.h, 17);
        const unsigned char whole[8] = {0, 0, 255, 0, 255, 255, 0, 255};
        EXPECT_EQ(memcmp(r.texcoords, whole, 8), 0);
    }
    EXPECT_EQ(holders, 1);
    maxmerge = savedmaxmerge;
    minface = savedminface;
}

// P0..P3 of a flat face on z = 528 (x, y pairs) and the texture coordinates expected.
struct flatcase {
    const char *what;
    float p[4][2];
    unsigned char tc[8];
    int w, h;
    int tolerance; // float rounding of sides that are not powers of two
};

TEST_F(LightSurface, TextureCoordinatesOfFlatFaces) {
    const flatcase cases[] = {
        {"square", {{512, 512}, {528, 512}, {528, 528}, {512, 528}}, {0, 0, 255, 0, 255, 255, 0, 255}, 9, 9, 0},
        {"square from another corner", {{528, 528}, {512, 528}, {512, 512}, {528, 512}}, {0, 0, 255, 0, 255, 255, 0, 255}, 9, 9, 0},
        {"long rectangle", {{512, 512}, {544, 512}, {544, 520}, {512, 520}}, {0, 0, 255, 0, 255, 255, 0, 255}, 17, 5, 0},
        {"leaning right", {{512, 512}, {528, 512}, {536, 528}, {520, 528}}, {0, 0, 170, 0, 255, 255, 85, 255}, 13, 9, 0},
        {"leaning left", {{512, 512}, {528, 512}, {520, 528}, {504, 528}}, {85, 0, 255, 0, 170, 255, 0, 255}, 13, 9, 0},
        {"triangle", {{512, 512}, {528, 512}, {528, 528}, {512, 512}}, {0, 0, 255, 0, 255, 255, 0, 0}, 9, 9, 0},
        // u along the diagonal to P2 (22.6 units), P3 11.3 units off it
        {"first side of no length", {{512, 512}, {512, 512}, {528, 528}, {512, 528}}, {0, 0, 0, 0, 255, 0, 127, 255}, 12, 7, 1},
    };
    addlight(vec(516, 514, 531), 80);
    for (const flatcase &k : cases) {
        SCOPED_TRACE(k.what);
        vec pos[4], normals[4];
        for (int i = 0; i < 4; i++) {
            pos[i] = vec(k.p[i][0], k.p[i][1], 528);
            normals[i] = vec(0, 0, 1);
        }
        clipplane planes[2];
        planes[0].n = vec(0, 0, 1);
        planes[0].offset = -528;
        ASSERT_TRUE(gatherlights(504, 512, 512, 32, planes, 1));
        bumpsurface = false;
        surfaceorient = 5;
        unsigned char tc[8];
        ASSERT_TRUE(setupsurface(planes, pos, normals, nullptr, tc));
        for (int i = 0; i < 8; i++) EXPECT_NEAR(tc[i], k.tc[i], k.tolerance) << "byte " << i;
        EXPECT_EQ(lmwidth, k.w);
        EXPECT_EQ(lmheight, k.h);
    }
}

TEST_F(LightSurface, BentFaceGetsTwoParts) {
    cube &c = solidcube(512, 512, 512, 16);
    c.edges[8] = makeedge(0, 4); // one top corner half way down: the top face folds along a diagonal
    addlight(vec(520, 520, 540), 80);
    bakecubefaces(c, 512, 512, 512, 16, false);
    ASSERT_NE(records(c), nullptr);
    const facelight &r = records(c)[5];
    ASSERT_GE(r.lmid, LM_RESERVED);
    // u runs along the diagonal (16 x sqrt 2 units); the two triangles share the height
    EXPECT_EQ(r.w, 12);
    EXPECT_GE(r.h, 13);
    // corner 1 is the far side of the first part, corners 0 and 2 lie on the fold, corner 3 in the second part
    EXPECT_EQ(r.texcoords[3], 0);
    EXPECT_NEAR(r.texcoords[1], r.texcoords[5], 1);
    EXPECT_GT(r.texcoords[7], r.texcoords[1] + 64);
    EXPECT_EQ(r.texcoords[0], 0);
    EXPECT_NEAR(r.texcoords[4], 255, 1);
}

TEST_F(LightSurface, BentSurfaceCoordinates) {
    // first triangle flat on z = 0 below the diagonal (0,0)-(16,16), second rising to P3
    const vec pos[4] = {vec(512, 512, 520), vec(528, 512, 520), vec(528, 528, 520), vec(512, 528, 528)};
    clipplane planes[2] = {planethrough(pos[0], pos[1], pos[2]), planethrough(pos[0], pos[2], pos[3])};
    vec n1[4] = {planes[0].n, planes[0].n, planes[0].n, planes[0].n}, n2[3] = {planes[1].n, planes[1].n, planes[1].n};
    addlight(vec(516, 520, 530), 80);
    ASSERT_TRUE(gatherlights(512, 512, 512, 16, planes, 2));
    bumpsurface = false;
    surfaceorient = 5;
    unsigned char tc[8];
    ASSERT_TRUE(setupsurface(planes, pos, n1, n2, tc));
    // ulen 22.6, first part 11.3 units high (7 rows), second 13.9 (8 rows): h1 = 7 of 15
    EXPECT_EQ(lmwidth, 12);
    EXPECT_EQ(lmheight, 15);
    const int fold = 7 * 255 / 15; // 119
    EXPECT_EQ(tc[0], 0);
    EXPECT_NEAR(tc[1], fold, 1);
    EXPECT_NEAR(tc[2], 127, 1);
    EXPECT_EQ(tc[3], 0);
    EXPECT_NEAR(tc[4], 255, 1);
    EXPECT_NEAR(tc[5], fold, 1);
    EXPECT_NEAR(tc[6], 127, 1);
    EXPECT_GE(tc[7], 254);
}

// Faces with sides of no length or parts too thin for two rows: sound sizes and coordinates, and
// the thin part still lit where it lies (a row step divided by zero would put its lumels at infinity).
TEST_F(LightSurface, SliverFacesDoNotBreak) {
    struct slivercase {
        const char *what;
        vec p[4];
        bool bent;
        int litrow; // a row of the thin part next to the light, -1 for none
    } cases[] = {
        {"a point", {vec(512, 512, 528), vec(512, 512, 528), vec(512, 512, 528), vec(512, 512, 528)}, false, -1},
        {"three corners together", {vec(512, 512, 528), vec(512, 512, 528), vec(512, 512, 528), vec(512, 528, 528)}, false, -1},
        {"a line", {vec(512, 512, 528), vec(528, 512, 528), vec(528, 512, 528), vec(512, 512, 528)}, false, -1},
        {"a hair wide", {vec(512, 512, 528), vec(528, 512, 528), vec(528, 512.001f, 528), vec(512, 512.001f, 528)}, false, -1},
        // 2 + 201 rows wanted: the first part would get 1 row
        {"thin first part, long second", {vec(512, 512, 528), vec(520, 511.999f, 528), vec(528, 512, 528), vec(512, 912, 528)}, true, 1},
        // 257 + 2 rows wanted: the second part would get 1 row
        {"long first part, thin second", {vec(512, 512, 528), vec(520, 0, 528), vec(528, 512, 528), vec(520, 512.001f, 528)}, true, 127},
    };
    addlight(vec(520, 512, 532), 1000);
    for (const slivercase &k : cases) {
        SCOPED_TRACE(k.what);
        clipplane planes[2];
        planes[0].n = planes[1].n = vec(0, 0, 1);
        planes[0].offset = planes[1].offset = -528;
        vec n1[4] = {planes[0].n, planes[0].n, planes[0].n, planes[0].n}, n2[3] = {planes[0].n, planes[0].n, planes[0].n};
        ASSERT_TRUE(gatherlights(0, 0, 512, 1024, planes, k.bent ? 2 : 1));
        bumpsurface = false;
        surfaceorient = 5;
        unsigned char tc[8];
        memset(tc, 0xAB, sizeof(tc));
        bool made = setupsurface(planes, k.p, n1, k.bent ? n2 : nullptr, tc);
        EXPECT_GE(lmwidth, 1);
        EXPECT_LE(lmwidth, LM_MAXSIZE);
        EXPECT_GE(lmheight, 1);
        EXPECT_LE(lmheight, LM_MAXSIZE);
        if (!k.bent) {
            for (int i = 0; made && i < 8; i++) EXPECT_NE(tc[i], 0xAB) << i;
            continue;
        }
        ASSERT_TRUE(made);
        ASSERT_EQ(lmheight, LM_MAXSIZE);
        ASSERT_EQ(lmwidth, 17); // the thin side halves the precision: 1 unit a lumel, column 8 under the light
        EXPECT_EQ(tc[3], 0);     // far side of the first part
        EXPECT_GE(tc[7], tc[1]); // corner 3 beyond the fold
        const unsigned char *lumel = &lumelbuffer[(k.litrow * lmwidth + 8) * 3];
        EXPECT_GT(lumel[0], ambient + 50);
    }
}

TEST(LightSurfaceRecords, EnsureFaceLightsReplacesTheBrightMarker) {
    cube *group = alloccubegroup(fulledgeword);
    cube &c = group[0];
    EXPECT_EQ(c.ext, nullptr);
    facelight *own = ensurefacelights(c); // no cubeinfo yet
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(c.ext->surfaces, own);
    own[2].lmid = 9;
    EXPECT_EQ(ensurefacelights(c), own); // an own array is kept as it is
    EXPECT_EQ(own[2].lmid, 9);

    markbrightsurfaces(c);
    EXPECT_EQ(c.ext->surfaces, brightfacelights);
    facelight *fresh = ensurefacelights(c);
    ASSERT_NE(fresh, brightfacelights);
    const facelight zero = {};
    for (int o = 0; o < 6; o++) EXPECT_EQ(memcmp(&fresh[o], &zero, sizeof(zero)), 0) << o;
    for (const facelight &b : brightfacelights) EXPECT_EQ(b.lmid, 2);
    freecubegroup(group);
}

TEST(LightSurfaceRecords, ClearLightRecordsFreesEveryLevel) {
    cube *group = alloccubegroup(fulledgeword);
    group[1].children = alloccubegroup(fulledgeword);
    group[1].children[3].children = alloccubegroup(fulledgeword);
    cube *deep = &group[1].children[3].children[6];
    ensurefacelights(group[0])[1].lmid = 7;
    allocnormalslots(group[0]);
    markbrightsurfaces(group[2]);
    allocnormalslots(group[2]);
    ensurefacelights(group[1].children[3])[4].lmid = 8;
    ensurefacelights(*deep)[0].lmid = 6;
    allocnormalslots(*deep);

    clearlightrecords(group);
    const cube *checked[] = {&group[0], &group[1].children[3], &group[2], deep};
    for (const cube *c : checked) {
        ASSERT_NE(c->ext, nullptr);
        EXPECT_EQ(c->ext->surfaces, nullptr);
        EXPECT_EQ(c->ext->normals, nullptr);
    }
    for (const facelight &b : brightfacelights) EXPECT_EQ(b.lmid, 2);
    clearlightrecords(nullptr);
    freecubegroup(group);
}

} // namespace
