// Face collection: interned vertices, element lists by key, sky faces, unlit regrouping and the 16-bit limits.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "testworld.h"
#include "render/geometry.h"
#include "render/render.h"
#include "world/lightmap.h"

namespace {

struct FaceCollect : testing::Test {
    int savedpath = 0, savedlod = 0, savednolights = 0;
    int savedglids = 0;
    void SetUp() override {
        savedpath = shaderpath;
        savedlod = lodsize;
        savednolights = nolights;
        savedglids = lightmapglids.length();
        shaderpath = 0;
        lodsize = 0;
        nolights = 0;
        // countfaces() adds up the whole table, so counts left by an earlier test would be
        // included.
        for (auto &row : geomstats) row = {};
        clearcollection();
    }
    void TearDown() override {
        clearcollection();
        shaderpath = savedpath;
        lodsize = savedlod;
        nolights = savednolights;
        lightmapglids.setsize(savedglids);
        resetlmstorage();
    }
    // Lightmap ids 0..5 plus the given number of pages, as if their textures had been made.
    void fakepages(int pages) {
        resetlmstorage();
        for (int i = 0; i < pages; i++) newlmsheet(LM_PLAIN);
        lightmapglids.setsize(0);
        for (int i = 0; i < LM_RESERVED + pages; i++) lightmapglids.add(100 + i);
    }
};

// Collects the whole group the way a region build does: sky rectangles of every leaf, faces of the non-empty ones.
void gathergroup(cube *cubes, int x, int y, int z, int size, bool boundfaces = true) {
    // Ends as the power of two of the cube's edge, so 64 gives 6.
    int level = 0;
    while ((1 << level) < size) level++;
    for (int i = 0; i < 8; i++) {
        cube &c = cubes[i];
        int o[3] = {x + octabit(i, 0) * size, y + octabit(i, 1) * size, z + octabit(i, 2) * size};
        if (c.children) {
            gathergroup(c.children, o[0], o[1], o[2], size / 2, boundfaces);
            continue;
        }
        if (boundfaces) collectboundfaces(c, o, size, false);
        if (!isemptycube(c)) gathercubefaces(c, o[0], o[1], o[2], size, level, false);
    }
}

int countfaces() {
    int n = 0;
    for (auto &row : geomstats) n += row.faces;
    return n;
}

// Adds the lists of all directions under one key. A whole square face counts 6, two triangles of
// three.
int keyindices(const slotfaces *f) {
    int n = 0;
    for (auto &l : f->dims) n += l.length();
    return n;
}

// A square face of edge 2 (half units) at height z, corners counter-clockwise seen from above.
struct quad {
    int16_t p[4][3];
    quad(int x, int y, int z) {
        const int16_t c[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
        for (int k = 0; k < 4; k++) {
            p[k][0] = int16_t(x + c[k][0]);
            p[k][1] = int16_t(y + c[k][1]);
            p[k][2] = int16_t(z);
        }
    }
};

TEST_F(FaceCollect, SingleCubeInAirGivesSixFacesOnEightVertices) {
    scopedworld w(10);
    // One cube of edge 64, with its corner at 256 on each axis and air all around.
    fillbox(256, 256, 256, 64, 64, 64, 64);
    gathergroup(rootcubes, 0, 0, 0, 512, false);
    EXPECT_EQ(countfaces(), 6);
    // Six faces have 24 corners, but on the fixed path the normals do not set them apart, so the
    // three faces that meet at a corner share one vertex.
    EXPECT_EQ(buildverts.length(), 8);
    EXPECT_EQ(fullcollector.tris, 12);
    // new cubes carry textures 2..7, one per face: six keys of one face each
    for (int t = 2; t <= 7; t++) {
        slotfaces *f = fullcollector.find((uint16_t)t, 0, 0, false);
        ASSERT_NE(f, nullptr) << t;
        EXPECT_EQ(keyindices(f), 6) << t;
    }
    int mn[3], mx[3];
    // The box comes out in whole world units, 256 to 320, although the vertices are stored in half
    // units.
    geombounds(0, 0, 0, 512, mn, mx);
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(mn[a], 256);
        EXPECT_EQ(mx[a], 320);
    }
}

TEST_F(FaceCollect, AdjacentCubesShareCornerVertices) {
    scopedworld w(10);
    fillbox(256, 256, 256, 128, 64, 64, 64);
    gathergroup(rootcubes, 0, 0, 0, 512, false);
    // Two cubes have 12 faces, and the two that touch are hidden.
    EXPECT_EQ(countfaces(), 10);
    EXPECT_EQ(buildverts.length(), 12); // the corners of a 2 x 1 x 1 box
    slotfaces *bottom = fullcollector.find(worldcube(256, 256, 256, 64).tex[4], 0, 0, false);
    ASSERT_NE(bottom, nullptr);
    // Both undersides carry the same texture and so fall under one key, 6 indices each.
    EXPECT_EQ(keyindices(bottom), 12);
}

TEST_F(FaceCollect, InternVertexMatchesPositionNormalAndLightmapCoordinates) {
    // The two positions differ by a single half unit in z, the smallest step there is.
    const int16_t p[3] = {10, 20, 30}, q[3] = {10, 20, 31};
    const uint8_t n[3] = {128, 128, 255}, m[3] = {128, 255, 128};
    int a = internvertex(buildhash, p, 100, 200, n);
    EXPECT_EQ(internvertex(buildhash, p, 100, 200, n), a);
    EXPECT_EQ(internvertex(buildhash, p, 0, 0, n), a); // no coordinates of its own: reuses the lit one
    EXPECT_NE(internvertex(buildhash, p, 101, 200, n), a);
    EXPECT_NE(internvertex(buildhash, p, 100, 200, m), a);
    EXPECT_NE(internvertex(buildhash, q, 100, 200, n), a);
    // The first vertex and the three that differ in one thing each. The two repeated calls added
    // nothing.
    EXPECT_EQ(buildverts.length(), 4);
    // The hash has one link for each vertex, so a reused vertex must not add one either.
    EXPECT_EQ(buildhash.links.length(), 4);
}

TEST_F(FaceCollect, QuadTrianglesSkipDegenerateOnes) {
    // Bit 1 of which asks for the triangle of corners 0, 1, 2 and bit 2 for 0, 2, 3. One with a
    // repeated index is left out: 0, 1, 1, 3 loses the first and keeps the second, while 0, 1, 0,
    // 3 loses both.
    struct {
        int idx[4], which, tris;
    } cases[] = {
        {{0, 1, 2, 3}, 3, 2}, {{0, 1, 2, 3}, 1, 1}, {{0, 1, 2, 3}, 2, 1}, {{0, 1, 1, 3}, 3, 1},
        {{0, 1, 2, 2}, 3, 1}, {{0, 1, 0, 3}, 3, 0}, {{0, 1, 2, 3}, 0, 0},
    };
    for (auto &c : cases) {
        growarray<uint16_t> l;
        EXPECT_EQ(addquadtris(l, c.idx, c.which), c.tris);
        EXPECT_EQ(l.length(), 3 * c.tris);
    }
    // p0 = p2: no triangle faces anything
    int16_t flat[4][3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 2, 0}};
    EXPECT_EQ(shadowfacingtris(flat), 0);
}

TEST_F(FaceCollect, KeysOfSlotLightmapAndEnvMapLandInSeparateLists) {
    fakepages(2);
    facelight lit = {}, other = {};
    lit.lmid = LM_RESERVED;
    other.lmid = LM_RESERVED + 1;
    // The third and the last face agree in slot, lightmap and environment map, so they share a
    // list of 12 indices. Each of the others differs in at least one and gets a list of 6.
    struct {
        int slot;
        const facelight *fl;
        int envmap;
    } faces[] = {{10, nullptr, 0}, {11, nullptr, 0}, {10, &lit, 0}, {10, &other, 0}, {10, &lit, 3}, {10, &lit, 0}};
    // The squares are 4 half units apart and 2 wide, so no two share a corner.
    for (int i = 0; i < 6; i++) addfacegeometry(5, 64, false, quad(4 * i, 0, 8).p, faces[i].slot, faces[i].fl, nullptr, faces[i].envmap);
    EXPECT_EQ(keyindices(fullcollector.find(10, 0, 0, false)), 6);
    EXPECT_EQ(keyindices(fullcollector.find(11, 0, 0, false)), 6);
    EXPECT_EQ(keyindices(fullcollector.find(10, LM_RESERVED, 0, false)), 12);
    EXPECT_EQ(keyindices(fullcollector.find(10, LM_RESERVED + 1, 0, false)), 6);
    EXPECT_EQ(keyindices(fullcollector.find(10, LM_RESERVED, 3, false)), 6);
    EXPECT_EQ(fullcollector.tris, 12);
    // faces pointing up go to the z lists
    EXPECT_EQ(fullcollector.find(11, 0, 0, false)->dims[4].length(), 6);

    // slot 0 is explicit sky, outside the keys
    addfacegeometry(5, 64, false, quad(40, 0, 8).p, 0, nullptr, nullptr, 0);
    EXPECT_EQ(fullcollector.explicitskyindices.length(), 6);
    // This total counts triangles, not faces or indices.
    EXPECT_EQ(explicitskytotal, 2);
    EXPECT_EQ(fullcollector.find(0, 0, 0, false), nullptr);
}

TEST_F(FaceCollect, ShadowFacingListsAndNormalsOnlyOnShaderPaths) {
    const uint8_t normals[12] = {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30};
    for (int path = 0; path <= 1; path++) {
        clearcollection();
        shaderpath = path;
        // The box starts inside out, so the first face that is added to it sets its limits. If
        // none is, the starting values remain, which is what the fixed path must show.
        for (int a = 0; a < 3; a++) {
            shadowboxmin[a] = 1000;
            shadowboxmax[a] = -1000;
        }
        quad q(0, 0, 6);
        // facing up, towards the light of shadowmapdir
        addfacegeometry(4, 64, false, q.p, 10, nullptr, normals, 0);
        // The same face goes to list 4 on the fixed path and to list 5, for faces towards the
        // light, on a shader path. Its key stays the same.
        slotfaces *f = fullcollector.find(10, 0, 0, false);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->dims[4].length(), path ? 0 : 6) << path;
        EXPECT_EQ(f->dims[5].length(), path ? 6 : 0) << path;
        EXPECT_EQ(fullcollector.tris, 2);
        // The fixed path stores the neutral 128 in place of the normal it was given.
        EXPECT_EQ(buildverts[0].n[0], path ? 10 : 128);
        EXPECT_EQ(shadowboxmax[2], path ? 6 : -1000);
    }
}

TEST_F(FaceCollect, LevelOfDetailTakesFacesOfLargeCubesOnly) {
    lodsize = 32;
    // Size 16 is below the limit and goes to the full list only, size 32 just reaches it and goes
    // to both, and the last face, with the flag set, goes to the simplified list only. Each
    // collector ends up with two faces.
    addfacegeometry(5, 16, false, quad(0, 0, 0).p, 10, nullptr, nullptr, 0);
    addfacegeometry(5, 32, false, quad(4, 0, 0).p, 10, nullptr, nullptr, 0);
    addfacegeometry(5, 64, true, quad(8, 0, 0).p, 10, nullptr, nullptr, 0);
    EXPECT_EQ(keyindices(fullcollector.find(10, 0, 0, false)), 12);
    EXPECT_EQ(keyindices(lodcollector.find(10, 0, 0, false)), 12);
    EXPECT_EQ(fullcollector.tris, 4);
    EXPECT_EQ(lodcollector.tris, 4);
}

TEST_F(FaceCollect, BadLightmapIdFallsBackToAmbient) {
    fakepages(1);
    facelight f = {};
    // 255 stands for the far edge of the block, so with a width of 4 each corner lands on the
    // texel at offset 3.
    for (int k = 0; k < 8; k++) f.texcoords[k] = 255;
    f.w = f.h = 4;
    struct {
        unsigned short lmid, x, y;
        int keylmid;
        bool coords;
    } cases[] = {
        {LM_RESERVED, 10, 20, LM_RESERVED, true}, // the one real page
        {LM_RESERVED + 1, 10, 20, 0, false},      // one past the pages
        {60000, 10, 20, 0, false},
        {3, 10, 20, 3, false},                    // a reserved one-texel texture: no coordinates
        {LM_RESERVED, 65535, 65535, LM_RESERVED, true}, // block far off the page: clamped, not wrapped
    };
    for (auto &c : cases) {
        clearcollection();
        f.lmid = c.lmid;
        f.x = c.x;
        f.y = c.y;
        addfacegeometry(5, 64, false, quad(0, 0, 0).p, 12, &f, nullptr, 0);
        ASSERT_NE(fullcollector.find(12, (uint16_t)c.keylmid, 0, false), nullptr) << c.lmid;
        ASSERT_EQ(buildverts.length(), 4);
        const buildvertex &v = buildverts[0];
        if (!c.coords) {
            // A pair of zeros is also what internvertex() takes to mean no coordinates of its own.
            EXPECT_EQ(v.u, 0);
            EXPECT_EQ(v.v, 0);
        } else if (c.x < 512) {
            // The block starts at texel 10, the corner lies 3 further and half a texel leads to
            // its centre. That makes 13.5 of 512, stored as 863 on a scale where 32767 is the
            // whole page.
            EXPECT_EQ(v.u, int16_t((10 + 3 + 0.5f) * 32767 / 512));
            EXPECT_EQ(v.v, int16_t((20 + 3 + 0.5f) * 32767 / 512));
        } else {
            // The sum is far beyond what 16 bits hold. Without the clamp it would wrap to some
            // unrelated place on the page.
            EXPECT_EQ(v.u, 32767);
            EXPECT_EQ(v.v, 32767);
        }
    }
    // no lightmap textures at all (no window): every key is id 0
    lightmapglids.setsize(0);
    clearcollection();
    f.lmid = LM_RESERVED;
    addfacegeometry(5, 64, false, quad(0, 0, 0).p, 12, &f, nullptr, 0);
    EXPECT_NE(fullcollector.find(12, 0, 0, false), nullptr);
}

TEST_F(FaceCollect, UnlitFacesMoveIntoTheLitGroupOfTheirSlot) {
    fakepages(2);
    lmsheets[0].unlitx = 3;
    lmsheets[0].unlity = 4;
    facelight lit = {}, nounlit = {};
    lit.lmid = LM_RESERVED;
    lit.w = lit.h = 2;
    nounlit.lmid = LM_RESERVED + 1; // a page without an unlit texel
    // The unlit face goes in first, so its corners are vertices 0 to 3, which the check of the
    // moved coordinates below relies on.
    addfacegeometry(5, 64, false, quad(0, 0, 0).p, 10, nullptr, nullptr, 0);
    addfacegeometry(5, 64, false, quad(8, 0, 0).p, 10, &lit, nullptr, 0);
    addfacegeometry(5, 64, false, quad(16, 0, 0).p, 20, nullptr, nullptr, 0);
    addfacegeometry(5, 64, false, quad(24, 0, 0).p, 20, &nounlit, nullptr, 0);
    genarraylists(fullcollector);

    // Searches the list of keys left to draw. find() would not do, because it still returns the
    // entry whose faces have moved, as the check of lmoverride shows.
    auto haskey = [](int slot, int lmid) {
        for (int i = 0; i < fullcollector.texs.length(); i++)
            if (fullcollector.texs[i].texture == slot && fullcollector.texs[i].lmid == lmid) return true;
        return false;
    };
    EXPECT_EQ(fullcollector.texs.length(), 3);
    EXPECT_FALSE(haskey(10, 0));
    EXPECT_TRUE(haskey(10, LM_RESERVED));
    EXPECT_TRUE(haskey(20, 0)); // its slot's page has no unlit texel: it stays
    EXPECT_TRUE(haskey(20, LM_RESERVED + 1));
    slotfaces *group = fullcollector.find(10, LM_RESERVED, 0, false);
    EXPECT_EQ(keyindices(group), 12);
    // The emptied entry keeps the id of the lightmap its faces went to.
    EXPECT_EQ(fullcollector.find(10, 0, 0, false)->lmoverride, LM_RESERVED);
    // the moved face reads the unlit texel
    int16_t u = int16_t(3.5f * 32767 / 512), v = int16_t(4.5f * 32767 / 512);
    // The texel at 3, 4 is read at its centre, so u is 3.5 of 512, stored as 223, and v is 4.5,
    // stored as 287.
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(buildverts[k].u, u);
        EXPECT_EQ(buildverts[k].v, v);
    }
    // Four faces of two triangles each; moving them changes no totals.
    EXPECT_EQ(fullcollector.tris, 8);
}

TEST_F(FaceCollect, OpenWorldBoundaryBecomesSky) {
    // The world is 1024 on a side. A solid corner cube touches three of its sides and takes a
    // square of 512 from each.
    struct {
        bool cornerblock;
        double area;
    } cases[] = {{false, 6.0 * 1024 * 1024}, {true, 6.0 * 1024 * 1024 - 3.0 * 512 * 512}};
    for (auto &c : cases) {
        scopedworld w(10);
        if (c.cornerblock) setedgewords(rootcubes[0], fulledgeword);
        double area = 0;
        int skyquads = 0;
        for (int i = 0; i < 8; i++) {
            int o[3] = {octabit(i, 0) * 512, octabit(i, 1) * 512, octabit(i, 2) * 512};
            // The collection starts again for each root cube, so the sky area read below belongs
            // to that cube alone and can be added up.
            clearcollection();
            collectboundfaces(rootcubes[i], o, 512, false);
            area += skyareatotal;
            // Collecting only notes rectangles. This step turns them into vertices and indices, so
            // it has to come second.
            emitboundfaces(o, 512);
            EXPECT_EQ(fullcollector.skyindices.length() % 6, 0);
            skyquads += fullcollector.skyindices.length() / 6;
            // every sky vertex lies on the world's boundary
            for (int k = 0; k < buildverts.length(); k++) {
                // Vertices are in half units, so the far side of the world is at 2048.
                const buildvertex &b = buildverts[k];
                bool onbound = b.x == 0 || b.x == 2048 || b.y == 0 || b.y == 2048 || b.z == 0 || b.z == 2048;
                EXPECT_TRUE(onbound);
            }
        }
        EXPECT_EQ(area, c.area);
        // Each of the eight root cubes has three sides on the boundary, one rectangle each, which
        // makes 24. A solid cube removes its three.
        EXPECT_EQ(skyquads, c.cornerblock ? 21 : 24);
    }
}

TEST_F(FaceCollect, PartlyOpenBoundaryFaceGivesTheOpenRectangle) {
    scopedworld w(10);
    // the -x face of a cube at the world edge, solid over its lower half only
    cube &c = worldcube(0, 0, 0, 512);
    setedgewords(c, fulledgeword);
    setedgeword(c, 2, 0x40404040u); // z runs 0..4 of 8: the top half is open
    int o[3] = {0, 0, 0}, faces[6];
    int n = openworldfaces(c, 0, 0, 0, 512, faces);
    EXPECT_EQ(n, 2); // -x and -y; the flat bottom closes -z
    collectboundfaces(c, o, 512, false);
    ASSERT_EQ(boundrects[0][0].length(), 1);
    const mergeinfo &m = boundrects[0][0][0];
    // -x face: u runs along z, v along y
    EXPECT_EQ(m.u1, 512);
    EXPECT_EQ(m.u2, 1024);
    EXPECT_EQ(m.v1, 0);
    EXPECT_EQ(m.v2, 1024);
}

TEST_F(FaceCollect, RegionNeverPassesSixteenBitLimits) {
    // one key: the element list fills first
    for (int i = 0; i < 12000 && !collectfull; i++) addfacegeometry(5, 64, false, quad(4 * (i % 1000), 4 * (i / 1000), 0).p, 10, nullptr, nullptr, 0);
    EXPECT_TRUE(collectfull);
    EXPECT_LE(keyindices(fullcollector.find(10, 0, 0, false)), MAXLISTINDICES);
    // The face that no longer fits is left out whole, not cut after its first triangle.
    EXPECT_EQ(keyindices(fullcollector.find(10, 0, 0, false)) % 6, 0);

    // many keys: the vertex list fills first
    clearcollection();
    EXPECT_FALSE(collectfull);
    // Spread over eight keys, 20000 faces need only 15000 indices in each list but 80000 vertices
    // in all.
    for (int i = 0; i < 20000 && !collectfull; i++) addfacegeometry(5, 64, false, quad(4 * (i % 2000), 4 * (i / 2000), 0).p, 10 + i % 8, nullptr, nullptr, 0);
    EXPECT_TRUE(collectfull);
    EXPECT_LE(buildverts.length(), MAXARRAYVERTS);
    EXPECT_EQ(buildverts.length() % 4, 0); // whole faces only
    // This position lies off the grid of squares, and the loop gives each vertex a different u, so
    // each call adds a vertex until the list is full.
    const int16_t p[3] = {-1, -1, -1};
    const uint8_t nrm[3] = {128, 128, 128};
    while (buildverts.length() < MAXARRAYVERTS) internvertex(buildhash, p, int16_t(buildverts.length()), 1, nrm);
    // These coordinates match no stored vertex and are not the 0, 0 that would reuse one, so a new
    // vertex is needed and the full list refuses it with -1.
    EXPECT_EQ(internvertex(buildhash, p, 0, 2, nrm), -1);
    clearcollection();
    EXPECT_FALSE(collectfull);
    EXPECT_EQ(buildverts.length(), 0);
}

TEST_F(FaceCollect, EmptyRegionBoxIsInverted) {
    int mn[3], mx[3];
    // Without vertices the smallest corner stays at the region's far side, 8064 + 128, and the
    // largest at its near side. A caller can tell an empty region by the minimum being above the
    // maximum.
    geombounds(8064, 0, 128, 128, mn, mx);
    EXPECT_GT(mn[0], mx[0]);
    EXPECT_EQ(mn[0], 8192);
    EXPECT_EQ(mx[0], 8064);
    EXPECT_EQ(mn[2], 256);
}

} // namespace
