// OBJ export: the renderer's vertex arrays written as they are (one vertex line per vertex, one face
// per index triple), half units written exactly, names confined to the home directory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "consolecapture.h"
#include "testworld.h"

#include "core/engine.h"
#include "render/geometry.h"
#include "render/render.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/remip.h"
#include "world/worldcommands.h"

namespace {

typedef std::array<double, 3> point;

// An OBJ file read back: faces as 0-based vertex numbers; relative numbers resolved as they are read.
struct objdata {
    std::string header;
    std::vector<point> verts;
    std::vector<std::array<int, 3>> faces;
    bool wellformed = true; // every face names three vertices already written
};

objdata parseobj(const std::string &text) {
    objdata o;
    std::istringstream in(text);
    std::getline(in, o.header);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line.substr(2));
        if (line.rfind("v ", 0) == 0) {
            point p;
            l >> p[0] >> p[1] >> p[2];
            o.verts.push_back(p);
        } else if (line.rfind("f ", 0) == 0) {
            std::array<int, 3> f;
            for (int &i : f) {
                l >> i;
                i += (int)o.verts.size();
                if (i < 0 || i >= (int)o.verts.size()) o.wellformed = false;
            }
            std::string rest;
            if (l >> rest) o.wellformed = false;
            o.faces.push_back(f);
        } else o.wellformed = false;
    }
    return o;
}

// A vertex of an array in world units, whatever its format.
point arrayvertex(const vertexarray &va, int i) {
    vertexformat fmt = currentvertexformat();
    const unsigned char *p = va.vertexdata + (size_t)i * fmt.bytes;
    point out;
    for (int k = 0; k < 3; k++) {
        double raw;
        if (fmt.floatpos) {
            float f;
            memcpy(&f, p + 4 * k, 4);
            raw = f;
        } else {
            int16_t s;
            memcpy(&s, p + 2 * k, 2);
            raw = s;
        }
        out[k] = raw / 2 + (va.origin[k] & ~8191);
    }
    return out;
}

bool degenerate(const point &a, const point &b, const point &c) {
    double u[3], v[3];
    for (int k = 0; k < 3; k++) u[k] = b[k] - a[k], v[k] = c[k] - a[k];
    double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    return x == 0 && y == 0 && z == 0;
}

// The file holds the vertex arrays exactly: each array's vertices in order, then its triangles, which
// name only those vertices; no triangle is degenerate.
void expectarrays(const objdata &o) {
    ASSERT_TRUE(o.wellformed);
    int verts = 0, tris = 0;
    for (int i = 0; i < allvertexarrays.length(); i++) {
        const vertexarray &va = *allvertexarrays[i];
        ASSERT_TRUE(va.vertexdata);
        ASSERT_LE(verts + va.vertcount, (int)o.verts.size());
        ASSERT_LE(tris + va.full.tris, (int)o.faces.size());
        for (int v = 0; v < va.vertcount; v++) EXPECT_EQ(o.verts[verts + v], arrayvertex(va, v)) << "array " << i << " vertex " << v;
        for (int t = 0; t < va.full.tris; t++)
            for (int k = 0; k < 3; k++) EXPECT_EQ(o.faces[tris + t][k], verts + va.full.indices[3 * t + k]);
        verts += va.vertcount;
        tris += va.full.tris;
    }
    EXPECT_EQ((int)o.verts.size(), verts);
    EXPECT_EQ((int)o.faces.size(), tris);
    EXPECT_EQ(tris, statworldtris);
    for (const auto &f : o.faces) EXPECT_FALSE(degenerate(o.verts[f[0]], o.verts[f[1]], o.verts[f[2]]));
}

std::set<int> usedcorners(const objdata &o) {
    std::set<int> corners;
    for (const auto &f : o.faces) corners.insert(f.begin(), f.end());
    return corners;
}

// A world of its own with arrays of its own: the arrays of the world before are freed first, and
// this world's when it goes.
struct arrayworld {
    bool freedbefore = (freesubtreearrays(rootcubes), true);
    scopedworld world{10};
    ~arrayworld() { freesubtreearrays(rootcubes); }
};

struct objexport : ::testing::Test {
    fixedstring savedhome;
    std::string dir;
    bool savedvbo = capvbo;
    int savedfloat = floatvtx;
    void SetUp() override {
        copystring(savedhome, homedir);
        char tmpl[] = "/tmp/kmobjXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        usehomedir(dir.c_str());
        capvbo = false;
        makeemptymap(10, true);
    }
    void TearDown() override {
        capvbo = savedvbo;
        floatvtx = savedfloat;
        copystring(homedir, savedhome);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string read(const char *name) {
        std::ifstream f(dir + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    objdata exported(const char *name) {
        EXPECT_TRUE(writeobjfile(name));
        return parseobj(read((std::string(name) + ".obj").c_str()));
    }
};

} // namespace

TEST_F(objexport, EmptyMapWritesTheGroundAsOneSharedSurface) {
    objdata o = exported("ground");
    EXPECT_EQ(o.header, "# obj file of morvandelle level");
    expectarrays(o);
    // The lower four root cubes show their tops to the empty half above: two triangles over four
    // corners each, one array per root cube (the arrays' other vertices are the sky's).
    EXPECT_EQ(o.faces.size(), 8u);
    std::set<int> corners = usedcorners(o);
    EXPECT_EQ(corners.size(), 16u);
    for (int i : corners) EXPECT_EQ(o.verts[i][2], 512);
}

// Worlds of merged faces, slopes, triangular faces and half units: the file is the arrays in every
// vertex format.
TEST_F(objexport, FileHoldsTheVertexArraysInEveryFormat) {
    struct world {
        const char *what;
        void (*build)();
        int maxfaces; // merged faces keep the count below one quad per cube face
    } worlds[] = {
        {"floor of 256 cubes merged by remip",
         [] {
             fillbox(0, 0, 0, 1024, 1024, 64, 64);
             remipworld(true);
         },
         2 * (1024 / (2 << maxmerge)) * (1024 / (2 << maxmerge))},
        {"wedges with triangular sides",
         [] {
             for (int x = 128; x < 384; x += 64) {
                 cube &c = worldcube(x, 256, 512, 64);
                 setcubefull(c);
                 c.edges[9] = c.edges[11] = makeedge(0, 0);
             }
         },
         4 * 2 * 6},
        {"half-unit slopes",
         [] {
             for (int x = 0; x < 16; x++) {
                 cube &c = worldcube(x, 5, 512, 1);
                 setcubefull(c);
                 for (int k = 0; k < 4; k++) c.edges[8 + k] = makeedge(0, 1 + x % 7);
             }
         },
         16 * 2 * 6},
    };
    for (const world &w : worlds) {
        SCOPED_TRACE(w.what);
        arrayworld scoped;
        w.build();
        std::string first;
        for (int fv = 0; fv < 2; fv++) {
            floatvtx = fv;
            objdata o = exported("world");
            expectarrays(o);
            EXPECT_GT((int)o.faces.size(), 0);
            EXPECT_LE((int)o.faces.size(), w.maxfaces);
            // Corners are shared, not written once per face.
            EXPECT_LT(usedcorners(o).size(), 3 * o.faces.size());
            if (!fv) first = read("world.obj");
            else EXPECT_EQ(read("world.obj"), first) << "float positions wrote other text";
        }
    }
}

TEST_F(objexport, HalfUnitCornersAreWrittenWithDecimals) {
    // A 1-unit cube whose top sinks to half height above the ground.
    cube *c = findcubeat(3, 5, 512, 1, lookupsplit);
    ASSERT_TRUE(c);
    setcubefull(*c);
    for (int k = 0; k < 4; k++) c->edges[8 + k] = makeedge(0, 4);
    ASSERT_TRUE(writeobjfile("half"));
    std::string text = read("half.obj");
    EXPECT_NE(text.find("v 3 6 512.500\n"), std::string::npos) << text;
    EXPECT_NE(text.find("v 3 5 512.500\n"), std::string::npos) << text;
    expectarrays(parseobj(text));
}

TEST_F(objexport, NamesOutsideTheHomeAreRefused) {
    EXPECT_FALSE(writeobjfile("../escape"));
    EXPECT_FALSE(writeobjfile("/tmp/escape"));
    EXPECT_FALSE(writeobjfile(""));
    EXPECT_TRUE(writeobjfile("sub/dir/inside"));
    EXPECT_FALSE(read("sub/dir/inside.obj").empty());
}

// A file that cannot be written (a directory holds its name) gives one line and leaves the arrays built.
TEST_F(objexport, FailureGivesOneLine) {
    ASSERT_EQ(mkdir((dir + "/taken.obj").c_str(), 0755), 0);
    consolecapture con;
    EXPECT_FALSE(writeobjfile("taken"));
    con.finish();
    ASSERT_EQ(con.lines.size(), 1u);
    EXPECT_EQ(con.lines[0].rfind("could not write taken.obj", 0), 0u) << con.lines[0];
    EXPECT_GT(allvertexarrays.length(), 0);
}
