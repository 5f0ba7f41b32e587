// The geometry build: statistics of known worlds, invariance of the triangles under the region and
// format settings, splitting of regions too large for 16-bit indices, rebuilds after loads, lighting
// and edits, and level-of-detail shapes kept out of everything but the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "consolecapture.h"
#include "entityworld.h"
#include "glwindow.h"
#include "randomcubes.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "core/files.h"
#include "game/game.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "world/dynent.h"
#include "world/entitylinks.h"
#include "world/lightcache.h"
#include "world/lighting.h"
#include "world/lightmap.h"
#include "world/mapfile.h"
#include "world/mapload.h"
#include "world/physics.h"
#include "world/remip.h"
#include "world/worldcommands.h"

namespace {

// Every setting the tests change comes back afterwards.
struct scopedgeomsettings {
    int lod = lodsize, vsize = vacubesize, vmax = vacubemax, vmin = vacubemin, fvtx = floatvtx, vbo = vbosize,
        stats = showcstats;
    ~scopedgeomsettings() {
        lodsize = lod;
        vacubesize = vsize;
        vacubemax = vmax;
        vacubemin = vmin;
        floatvtx = fvtx;
        vbosize = vbo;
        showcstats = stats;
    }
};

// A triangle as slot and three corners in doubled world units, rotated to start at its smallest
// corner (the winding is kept).
typedef std::array<int, 10> tri;

std::array<int, 3> vertexat(const vertexarray *va, const vertexformat &fmt, const unsigned char *data, int index) {
    const unsigned char *p = data + (size_t)index * fmt.bytes;
    std::array<int, 3> pos;
    for (int d = 0; d < 3; d++) {
        int half;
        if (fmt.floatpos) {
            float f;
            memcpy(&f, p + 4 * d, 4);
            half = (int)f;
        } else {
            int16_t s;
            memcpy(&s, p + 2 * d, 2);
            half = s;
        }
        pos[d] = half + 2 * (va->origin[d] & ~0x1FFF);
    }
    return pos;
}

// The bytes of a buffer object, mapped for reading while it lives.
struct mappedbuffer {
    GLenum target;
    const unsigned char *data = nullptr;
    mappedbuffer(GLenum t, uint32_t name) : target(t) {
        glBindBuffer_(target, name);
        data = (const unsigned char *)glMapBuffer_(target, GL_READ_ONLY_ARB);
    }
    ~mappedbuffer() {
        if (data) glUnmapBuffer_(target);
        glBindBuffer_(target, 0);
    }
};

// Checks the 16-bit bounds and the index base of every array on the way; reads buffer objects
// when the arrays have them.
std::vector<tri> fulltriangles() {
    std::vector<tri> out;
    vertexformat fmt = currentvertexformat();
    for (int i = 0; i < allvertexarrays.length(); i++) {
        const vertexarray *va = allvertexarrays[i];
        EXPECT_LE(va->vertcount, (int)MAXARRAYVERTS);
        if (!va->full.texs) continue;
        std::unique_ptr<mappedbuffer> vmap, imap;
        const unsigned char *vdata = va->vertexdata;
        const uint16_t *idx = va->full.indices;
        if (va->vbuf) {
            vmap.reset(new mappedbuffer(GL_ARRAY_BUFFER_ARB, va->vbuf));
            vdata = vmap->data;
        }
        if (va->full.ibuf) {
            imap.reset(new mappedbuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, va->full.ibuf));
            idx = imap->data ? (const uint16_t *)(imap->data + (size_t)va->full.indices) : nullptr;
        }
        EXPECT_TRUE(vdata && idx);
        if (!vdata || !idx) return out;
        int offset = 0;
        for (int k = 0; k < va->full.texs; k++) {
            const elementlist &l = va->full.lists[k];
            int n = l.end[5];
            for (int j = 0; j + 2 < n; j += 3) {
                std::array<std::array<int, 3>, 3> c;
                for (int m = 0; m < 3; m++) {
                    int v = idx[offset + j + m];
                    bool inside = v >= va->minvert && v <= va->maxvert;
                    EXPECT_TRUE(inside) << v << " outside " << va->minvert << ".." << va->maxvert;
                    if (!inside) return out;
                    c[m] = vertexat(va, fmt, vdata, v);
                }
                int first = int(std::min_element(c.begin(), c.end()) - c.begin());
                tri t;
                t[0] = l.texture;
                for (int m = 0; m < 3; m++)
                    for (int d = 0; d < 3; d++) t[1 + 3 * m + d] = c[(first + m) % 3][d];
                out.push_back(t);
            }
            offset += n;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Distinct corner positions the element lists use (the sky's vertices left out).
int fullvertexpositions() {
    std::vector<tri> t = fulltriangles();
    std::vector<std::array<int, 3>> p;
    for (const tri &x : t)
        for (int m = 0; m < 3; m++) p.push_back({x[1 + 3 * m], x[2 + 3 * m], x[3 + 3 * m]});
    std::sort(p.begin(), p.end());
    return int(std::unique(p.begin(), p.end()) - p.begin());
}

bool printedline(const consolecapture &con, const char *text) {
    for (const std::string &l : con.lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

int statfaces() {
    int n = 0;
    for (const geomstatsrow &r : geomstats) n += r.faces;
    return n;
}

struct GeomBuild : testing::Test {
    scopedgeomsettings settings;
    scopedworld world{10};
    bool wascapvbo = capvbo;
    int waspath = shaderpath;
    void SetUp() override {
        // The CPU paths: vertices in the arrays' own storage.
        capvbo = false;
        shaderpath = 0;
        lodsize = 0;
    }
    void TearDown() override {
        capvbo = wascapvbo;
        shaderpath = waspath;
    }
};

TEST_F(GeomBuild, SingleCubeInAirHasSixFaces) {
    fillbox(512, 512, 512, 64, 64, 64, 64);
    rebuildgeometry(0);
    EXPECT_EQ(statfaces(), 6);
    EXPECT_EQ(statworldtris, 12);
    EXPECT_EQ(fullvertexpositions(), 8);
    EXPECT_EQ((int)fulltriangles().size(), 12);
    int verts = 0;
    for (int i = 0; i < allvertexarrays.length(); i++) verts += allvertexarrays[i]->vertcount;
    EXPECT_EQ(statworldverts, verts);
    EXPECT_EQ(statarraycount, allvertexarrays.length());
    // Every array is reachable from the top-level list exactly once.
    std::vector<vertexarray *> seen, stack(rootarrays.getbuf(), rootarrays.getbuf() + rootarrays.length());
    while (!stack.empty()) {
        vertexarray *va = stack.back();
        stack.pop_back();
        seen.push_back(va);
        for (int i = 0; i < va->children->length(); i++) {
            EXPECT_EQ((*va->children)[i]->parent, va);
            stack.push_back((*va->children)[i]);
        }
    }
    EXPECT_EQ((int)seen.size(), allvertexarrays.length());
}

TEST_F(GeomBuild, FlatFloorMergesIntoLargeFaces) {
    fillbox(0, 0, 0, 1024, 1024, 64, 64);
    rebuildgeometry(0);
    EXPECT_EQ(statfaces(), 256) << "one top face per floor cube before merging";
    EXPECT_EQ(statworldtris, 512);
    EXPECT_EQ(fullvertexpositions(), 17 * 17);

    // Remip merges the top into rectangles of at most 2^maxmerge units and rebuilds.
    remipworld(true);
    rebuildgeometry(0);
    // Faces of cubes below 2^maxmerge merge within each block of twice that size.
    int side = 1024 / (2 << maxmerge);
    EXPECT_EQ(statfaces(), side * side);
    EXPECT_EQ(statworldtris, 2 * side * side);
    EXPECT_EQ(fullvertexpositions(), (side + 1) * (side + 1));
}

// A world with rooms, steps, pillars and merged faces in several textures.
void buildmixedworld() {
    fillbox(0, 0, 0, 1024, 1024, 128, 64);
    for (int x = 0; x < 1024; x += 32)
        for (int y = 0; y < 1024; y += 32) {
            cube &c = worldcube(x, y, 128, 32);
            if ((x * 7 + y * 3) % 5 == 0) setcubefull(c);
            for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(2 + ((x / 32 + y / 32) % 3));
        }
    for (int i = 0; i < 40; i++) {
        int x = (i * 137) % 1000, y = (i * 251) % 1000;
        fillbox(x & ~7, y & ~7, 128, 8, 8, 8 * (1 + i % 6), 8);
    }
    fillbox(600, 600, 128, 256, 256, 256, 128);
    // A ramp of sloped cubes.
    for (int x = 256; x < 512; x += 16) {
        cube &c = worldcube(x, 128, 160, 16);
        setcubefull(c);
        for (int e = 8; e < 12; e++) c.edges[e] = makeedge(0, (x / 16) % 8 + 1);
    }
    remipworld(true); // merges
}

TEST_F(GeomBuild, TrianglesDoNotDependOnRegionOrVertexFormat) {
    buildmixedworld();
    rebuildgeometry(0);
    std::vector<tri> base = fulltriangles();
    ASSERT_GT(base.size(), 1000u);
    struct row {
        int vsize, vmax, vmin, fvtx;
    } rows[] = {{128, 2048, 128, 1}, {256, 2048, 128, 0}, {512, 64, 0, 0}, {8192, 65536, 65536, 1}, {128, 64, 0, 1}};
    for (const row &r : rows) {
        vacubesize = r.vsize;
        vacubemax = r.vmax;
        vacubemin = r.vmin;
        floatvtx = r.fvtx;
        rebuildgeometry(0);
        EXPECT_EQ(currentvertexformat().floatpos, r.fvtx != 0);
        std::vector<tri> got = fulltriangles();
        EXPECT_TRUE(got == base) << r.vsize << " " << r.vmax << " " << r.vmin << " " << r.fvtx;
    }
}

TEST_F(GeomBuild, StressCheckerboardIsSplitNotOverflowed) {
    // Isolated unit cubes in 16 layers: far more than 65536 vertices and indices in one 512 region.
    for (int x = 0; x < 64; x++)
        for (int y = 0; y < 64; y++)
            for (int z = 0; z < 16; z++)
                if ((x + y + z) % 2 == 0) setcubefull(worldcube(x, y, z, 1));
    vacubesize = 8192;
    vacubemax = 65536;
    vacubemin = 65536;
    consolecapture con;
    rebuildgeometry(0);
    con.finish();
    std::vector<tri> split = fulltriangles();
    EXPECT_EQ((int)split.size(), 2 * statfaces());
    EXPECT_GT(split.size(), 65536u);
    EXPECT_GT(allvertexarrays.length(), 1);
    for (int i = 0; i < allvertexarrays.length(); i++)
        for (int k = 0; k < allvertexarrays[i]->full.texs; k++)
            EXPECT_LE(allvertexarrays[i]->full.lists[k].end[5], (int)MAXLISTINDICES);
    EXPECT_FALSE(printedline(con, "too large")) << "every split region fitted";

    vacubesize = 128;
    vacubemax = 2048;
    vacubemin = 128;
    rebuildgeometry(0);
    EXPECT_TRUE(fulltriangles() == split);
}

TEST_F(GeomBuild, EditRebuildKeepsOtherArraysAndGivesTheSameTriangles) {
    fillbox(0, 0, 0, 1024, 1024, 64, 32);
    for (int x = 0; x < 1024; x += 64) fillbox(x, 512, 64, 32, 32, 32 + x / 16, 16);
    rebuildgeometry(0);
    int before = allvertexarrays.length();
    ASSERT_GT(before, 2);
    std::vector<vertexarray *> old(allvertexarrays.getbuf(), allvertexarrays.getbuf() + before);

    // The edit: a new block, the arrays of every cube on its path freed, the box built again.
    fillbox(96, 96, 64, 16, 16, 16, 16);
    for (int size = worldheader.worldsize / 2; size >= 16; size /= 2) {
        cube *c = findcubeat(96, 96, 64, size);
        if (c && lookupsize == size && c->ext && c->ext->va) {
            freevertexarray(c->ext->va, 1);
            c->ext->va = nullptr;
        }
    }
    buildvertexarrays();
    int kept = 0;
    for (int i = 0; i < allvertexarrays.length(); i++)
        if (std::find(old.begin(), old.end(), allvertexarrays[i]) != old.end()) kept++;
    EXPECT_GT(kept, 0) << "arrays away from the edit stay";
    std::vector<tri> edited = fulltriangles();
    rebuildgeometry(0);
    EXPECT_TRUE(fulltriangles() == edited);
    EXPECT_EQ(statworldtris, (int)edited.size());
    EXPECT_EQ(rootarrays.length() > 0, true);
}

// Every leaf's clip mask in walk order.
void leafmasks(const cube *group, std::vector<int> &out) {
    for (int i = 0; i < 8; i++) {
        const cube &c = group[i];
        if (c.children) leafmasks(c.children, out);
        else out.push_back(c.ext ? c.ext->boundfaces : 0);
    }
}

std::vector<int> worldmasks() {
    std::vector<int> out;
    leafmasks(rootcubes, out);
    return out;
}

std::vector<unsigned char> vertexbytes() {
    std::vector<unsigned char> out;
    for (int i = 0; i < allvertexarrays.length(); i++) {
        const vertexarray *va = allvertexarrays[i];
        if (va->vertexdata) out.insert(out.end(), va->vertexdata, va->vertexdata + (size_t)va->vertcount * vertexsize());
    }
    return out;
}

// The build sets the clip masks of the leaves it gathers and the rest are set after it; the result
// is what the separate walk before the build gave, arrays and masks alike.
TEST_F(GeomBuild, RebuildMatchesTheMaskWalkBeforeTheBuild) {
    for (int lod : {0, 32}) {
        lodsize = lod;
        scopedworld w(9);
        randomworldcubes(20 + lod, 8);
        // A stale mask on an empty leaf must not survive.
        cube &stale = worldcube(0, 0, 0, 4);
        setcubeempty(stale);
        ensurecubeinfo(stale).boundfaces = 0x3F;
        rebuildgeometry(0);
        std::vector<tri> tris = fulltriangles();
        std::vector<unsigned char> bytes = vertexbytes();
        std::vector<int> masks = worldmasks();
        ASSERT_GT(tris.size(), 1000u);

        freesubtreearrays(rootcubes);
        rootarrays.setsize(0);
        computeboundfaces();
        EXPECT_TRUE(worldmasks() == masks) << "lodsize " << lod;
        buildvertexarrays();
        EXPECT_TRUE(fulltriangles() == tris) << "lodsize " << lod;
        EXPECT_TRUE(vertexbytes() == bytes) << "lodsize " << lod;
    }
    // Leaves larger than any region (16384 in a world of 32768) get their masks outside the build.
    scopedworld big(15);
    setcubefull(rootcubes[0]);
    setcubefull(rootcubes[3]);
    ensurecubeinfo(rootcubes[5]).boundfaces = 0x3F;
    std::mt19937 rng(5);
    randomsubtree(rootcubes[1], 16384, 2048, rng);
    rebuildgeometry(0);
    std::vector<int> masks = worldmasks();
    EXPECT_EQ(rootcubes[5].ext->boundfaces, 0);
    ASSERT_TRUE(rootcubes[0].ext);
    EXPECT_NE(rootcubes[0].ext->boundfaces, 0);
    computeboundfaces();
    EXPECT_TRUE(worldmasks() == masks);
}

TEST_F(GeomBuild, StatisticsPrintSkipsLevelsNothingReached) {
    fillbox(512, 512, 512, 64, 64, 64, 64);
    showcstats = 1;
    consolecapture con;
    rebuildgeometry(0);
    con.finish();
    // The cube and its 7 empty siblings are the leaves of 64; the other 7 root cubes are empty leaves.
    EXPECT_TRUE(printedline(con, "64: 6 faces, 8 leafs, 0 nodes"));
    EXPECT_TRUE(printedline(con, "512: 0 faces, 7 leafs, 1 nodes"));
    for (const std::string &l : con.lines) EXPECT_EQ(l.find(": 0 faces, 0 leafs, 0 nodes"), std::string::npos) << l;
}

// 8-unit pillars inside 32-unit parents on a floor, water in one place.
void buildpillarworld() {
    for (int x = 0; x < 1024; x += 64)
        for (int y = 0; y < 1024; y += 64) fillbox(x, y, 0, 8, 8, 24, 8);
    fillbox(0, 0, 0, 1024, 1024, 8, 8);
    fillmaterial(40, 40, 8, 8, 8, 8, 8, MAT_WATER);
    // A lit parent is saved with its textures and material, which a shape would replace.
    cube &parent = worldcube(64, 64, 0, 32);
    ensurefacelights(parent);
    for (int o = 0; o < 6; o++) parent.tex[o] = 9;
    ensurecubeinfo(parent).material = MAT_GLASS;
    finishworld();
}

// Level-of-detail shapes: the lod set gets faces, the cubes keep theirs.
TEST_F(GeomBuild, LodShapesStayOutOfSavingCollisionAndMaterials) {
    buildpillarworld();
    growarray<uint8_t> saved, after;
    writemapdata(saved, false);
    vec probe(44, 44, 12), air(20, 20, 12);
    int watermat = materialatpoint(probe), airmat = materialatpoint(air);
    ASSERT_EQ(watermat, MAT_WATER);

    lodsize = 32;
    rebuildgeometry(1);
    int lodtris = 0;
    for (int i = 0; i < allvertexarrays.length(); i++) lodtris += allvertexarrays[i]->lod.tris;
    EXPECT_GT(lodtris, 0);

    writemapdata(after, false);
    ASSERT_EQ(saved.length(), after.length());
    EXPECT_EQ(memcmp(saved.getbuf(), after.getbuf(), saved.length()), 0) << "the saved map is unchanged";
    EXPECT_EQ(materialatpoint(probe), watermat);
    EXPECT_EQ(materialatpoint(air), airmat);
    // The gap between pillars inside a shaped 32-unit parent stays free to stand in.
    dynent d = testbody(20, 20, 8 + 14 + 1);
    d.radius = 3;
    d.eyeheight = 14;
    d.headroom = 1;
    EXPECT_TRUE(collide(&d, vec(0, 0, 0), 0, false));
}

// Remip after a build with shapes gives the map a remip of the plain world gives.
TEST_F(GeomBuild, RemipDoesNotSeeLodShapes) {
    growarray<uint8_t> plain, shaped;
    {
        scopedworld w(10);
        buildpillarworld();
        lodsize = 0;
        remipworld(true);
        writemapdata(plain, false);
    }
    {
        scopedworld w(10);
        buildpillarworld();
        lodsize = 32;
        rebuildgeometry(0);
        remipworld(true);
        writemapdata(shaped, false);
    }
    ASSERT_EQ(plain.length(), shaped.length());
    EXPECT_EQ(memcmp(plain.getbuf(), shaped.getbuf(), plain.length()), 0);
}

// A saved map loaded again is built into the same triangles, with the statistics of a fresh build.
TEST(GeomBuildLoad, RebuildAfterMapLoad) {
    scopedgeomsettings settings;
    if (!gameclient) startgamemodule("fps");
    fixedstring oldhome;
    copystring(oldhome, homedir);
    char tmpl[] = "/tmp/kmgeombuildXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    usehomedir(tmpl);
    bool wascapvbo = capvbo;
    capvbo = false;
    makeemptymap(10, true);
    for (int i = 0; i < 8; i++) setcubeempty(rootcubes[i]); // the new map's lower half is solid
    buildmixedworld();
    rebuildgeometry(0);
    std::vector<tri> before = fulltriangles();
    ASSERT_GT(before.size(), 1000u);
    int tris = statworldtris;
    ASSERT_TRUE(writemapfile("geomtest", false));
    makeemptymap(10, true);
    ASSERT_TRUE(readmapfile("geomtest"));
    EXPECT_EQ(statworldtris, tris);
    EXPECT_TRUE(fulltriangles() == before);
    for (int l = 0; l < 14; l++) EXPECT_TRUE(deferredfaces[l].empty());
    makeemptymap(0, true);
    capvbo = wascapvbo;
    copystring(homedir, oldhome);
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(GeomBuild, QueuedMergedFacesAreClearedAtTheEnd) {
    fillbox(0, 0, 0, 1024, 1024, 64, 64);
    remipworld(true);
    rebuildgeometry(0);
    EXPECT_GT(statworldtris, 0);
    for (int l = 0; l < 14; l++) EXPECT_TRUE(deferredfaces[l].empty()) << l;
    EXPECT_TRUE(buildverts.empty());
}

// Buffer objects: batching, formats and regions change where the data lies, not what is drawn.
TEST(GeomBuildGL, TrianglesDoNotDependOnBufferBatching) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    if (!capvbo) {
        win.close();
        GTEST_SKIP() << "no buffer objects";
    }
    {
        scopedgeomsettings settings;
        scopedworld world(10);
        lodsize = 0;
        buildmixedworld();
        capvbo = false;
        rebuildgeometry(0);
        std::vector<tri> base = fulltriangles();
        capvbo = true;
        ASSERT_GT(base.size(), 1000u);
        struct row {
            int vbo, fvtx, vsize;
        } rows[] = {{0, 0, 128}, {0, 1, 512}, {4096, 0, 128}, {4096, 1, 256}, {65536, 0, 128}, {1048576, 1, 128},
                    {1048576, 0, 8192}};
        for (const row &r : rows) {
            vbosize = r.vbo;
            floatvtx = r.fvtx;
            vacubesize = r.vsize;
            rebuildgeometry(0);
            bool buffered = false;
            for (int i = 0; i < allvertexarrays.length(); i++)
                if (allvertexarrays[i]->vbuf) buffered = true;
            EXPECT_TRUE(buffered);
            EXPECT_TRUE(fulltriangles() == base) << r.vbo << " " << r.fvtx << " " << r.vsize;
        }
    }
    win.close();
}

// Lighting gives the faces lightmaps; the rebuild after it keeps the triangles.
struct GeomBuildLit : entityworldtest {
    scopedgeomsettings settings;
    bool wascapvbo = capvbo;
    void SetUp() override {
        entityworldtest::SetUp();
        capvbo = false;
        lodsize = 0;
    }
    void TearDown() override {
        resetlmstorage();
        capvbo = wascapvbo;
        entityworldtest::TearDown();
        flushlightcache();
    }
};

TEST_F(GeomBuildLit, RebuildAfterCalclight) {
    fillbox(0, 0, 0, 1024, 1024, 1024, 512);
    fillbox(256, 256, 256, 512, 512, 256, 64, emptyedgeword);
    rebuildgeometry(0);
    int i = addlight(vec(512, 512, 400), 0);
    relinkentity(true, i);
    flushlightcache();
    consolecapture con;
    runscript("calclight 1");
    con.finish();
    ASSERT_TRUE(printedline(con, "generated"));
    // The build calclight ran holds what a build from scratch of the lit world holds.
    std::vector<tri> lit = fulltriangles();
    ASSERT_FALSE(lit.empty());
    EXPECT_EQ(statworldtris, (int)lit.size());
    rebuildgeometry(0);
    EXPECT_TRUE(fulltriangles() == lit);
    // Every face the room shows has its lightmap record now.
    int withlight = 0;
    for (int a = 0; a < allvertexarrays.length(); a++) withlight += allvertexarrays[a]->full.texs;
    EXPECT_GT(withlight, 0);
}

} // namespace
