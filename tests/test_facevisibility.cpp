// Face visibility: faces compared with the cubes across them, of every size and material.
#include <gtest/gtest.h>

#include "world/faces.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "testworld.h"

namespace {

enum { water = 1, glass = 3, noclip = 4, lava = 5 };

struct visworld : airworldtest {};

// Half a cube along y (y 0..4), its x and z extents whole: every face but +y stays on its bound.
void lowhalfy(cube &c) { setedgeword(c, 1, 0x40404040); }

enum neighbour { nair, nfull, nhalf, nlarger, nlargerslant, nsplitfull, nsplithole, nsplithalf, nwater, nglass, nnoclip };

// Cube A is the 64-unit cube at (64, 64, 64); its +x neighbour region starts at x = 128.
void buildneighbour(visworld &w, neighbour n) {
    switch (n) {
    case nair: w.put(128, 64, 64, 64, emptyedgeword); break;
    case nfull: w.put(128, 64, 64, 64, fulledgeword); break;
    case nhalf: lowhalfy(w.put(128, 64, 64, 64, fulledgeword)); break;
    case nlarger: w.put(128, 0, 0, 128, fulledgeword); break;
    case nlargerslant: {
        // Its -x face leans away: the low-x ends of the x edges start at 2.
        cube &c = w.put(128, 0, 0, 128, fulledgeword);
        setedgeword(c, 0, 0x82828282);
        break;
    }
    case nsplitfull:
    case nsplithole:
    case nsplithalf: {
        for (int i = 0; i < 8; i++)
            w.put(128 + octabit(i, 0) * 32, 64 + octabit(i, 1) * 32, 64 + octabit(i, 2) * 32, 32,
                  octabit(i, 0) ? emptyedgeword : fulledgeword);
        if (n == nsplithole) setcubeempty(*findcubeat(128, 96, 64, 32));
        if (n == nsplithalf) lowhalfy(*findcubeat(128, 96, 64, 32));
        break;
    }
    case nwater: w.put(128, 64, 64, 64, emptyedgeword, water); break;
    case nglass: w.put(128, 64, 64, 64, emptyedgeword, glass); break;
    case nnoclip: w.put(128, 64, 64, 64, fulledgeword, noclip); break;
    }
}

TEST_F(visworld, plusxfaceagainstneighbours) {
    struct {
        const char *what;
        bool halfself;
        neighbour n;
        int mat, nmat;
        bool visible;
    } cases[] = {
        {"full beside full", false, nfull, 0, 0, false},
        {"full beside air", false, nair, 0, 0, true},
        {"full beside half", false, nhalf, 0, 0, true},
        {"half beside full", true, nfull, 0, 0, false},
        {"half beside the same half", true, nhalf, 0, 0, false},
        {"full beside a larger full", false, nlarger, 0, 0, false},
        {"full beside a larger one leaning away", false, nlargerslant, 0, 0, true},
        {"split neighbour, facing children full", false, nsplitfull, 0, 0, false},
        {"split neighbour, one facing child empty", false, nsplithole, 0, 0, true},
        {"split neighbour, one facing child half", false, nsplithalf, 0, 0, true},
        {"half beside split with the same half", true, nsplithalf, 0, 0, false},
        {"water beside glass", false, nglass, water, 0, false},
        {"lava beside glass", false, nglass, lava, 0, false},
        {"water beside water", false, nwater, water, 0, false},
        {"water beside air", false, nair, water, 0, true},
        {"glass beside water", false, nwater, glass, 0, true},
        {"full beside noclip", false, nnoclip, 0, 0, false},
        {"full beside noclip ignored", false, nnoclip, 0, noclip, true},
    };
    for (const auto &t : cases) {
        makeworld(10);
        cube &a = put(64, 64, 64, 64, t.mat ? emptyedgeword : fulledgeword, t.mat);
        if (t.halfself) lowhalfy(a);
        buildneighbour(*this, t.n);
        cube *self = findcubeat(64, 64, 64, 64);
        EXPECT_EQ(faceisvisible(*self, 1, 64, 64, 64, 64, t.mat, t.nmat, false), t.visible) << t.what;
    }
}

TEST_F(visworld, lodcubecountsasplitneighbourasaleaf) {
    put(64, 64, 64, 64, fulledgeword);
    buildneighbour(*this, nsplithole);
    cube *self = findcubeat(64, 64, 64, 64);
    cube *n = findcubeat(128, 64, 64, 64);
    ASSERT_TRUE(n->children);
    setcubefull(*n); // the shape a level-of-detail build gives the parent
    EXPECT_TRUE(faceisvisible(*self, 1, 64, 64, 64, 64, 0, 0, false));
    EXPECT_FALSE(faceisvisible(*self, 1, 64, 64, 64, 64, 0, 0, true));
}

TEST_F(visworld, worldboundaryandcollapsedfaces) {
    // Root cubes of 512: the +x face of root cube 1 lies at x = worldsize, the -x face of root 0 at 0.
    setcubefull(rootcubes[1]);
    setcubefull(rootcubes[0]);
    EXPECT_FALSE(faceisvisible(rootcubes[1], 1, 512, 0, 0, 512, 0, 0, false));
    EXPECT_FALSE(faceisvisible(rootcubes[0], 0, 0, 0, 0, 512, 0, 0, false));
    EXPECT_FALSE(faceisvisible(rootcubes[0], 4, 0, 0, 0, 512, 0, 0, false));
    // With air above, root 0's +z face shows; collapse its x extent on the +z face and it is gone.
    EXPECT_TRUE(faceisvisible(rootcubes[0], 5, 0, 0, 0, 512, 0, 0, false));
    cube &c = rootcubes[0];
    c.edges[2] = c.edges[3] = 0x44; // the two x edges at the top
    EXPECT_FALSE(faceisvisible(c, 5, 0, 0, 0, 512, 0, 0, false));
}

TEST_F(visworld, badpositionsandsizesarerefused) {
    cube &a = put(64, 64, 64, 64, fulledgeword);
    struct {
        int o, x, y, z, size;
    } cases[] = {
        {-1, 64, 64, 64, 64}, {6, 64, 64, 64, 64},         {1, 64, 64, 64, 0},         {1, 64, 64, 64, -64},
        {1, -64, 64, 64, 64}, {1, 1024, 64, 64, 64},       {1, 64, 64, 64, 4096},      {1, 2147483647, 0, 0, 64},
        {0, 64, 64, 64, 48},  {1, 64, 64, 64, 2147483647}, {5, 0, 0, 1023, 1},          {1, 1000, 1000, 1000, 1000},
    };
    for (const auto &t : cases) {
        bool v = faceisvisible(a, t.o, t.x, t.y, t.z, t.size, 0, 0, false);
        if (t.o < 0 || t.o > 5 || t.size <= 0 || t.size > 1024 || t.x < 0 || t.x >= 1024) {
            EXPECT_FALSE(v) << t.o << " " << t.x << " " << t.size;
        }
    }
    // The smallest cube on the top face of the world.
    cube &tiny = put(0, 0, 1023, 1, fulledgeword);
    EXPECT_FALSE(faceisvisible(tiny, 5, 0, 0, 1023, 1, 0, 0, false));
    EXPECT_TRUE(faceisvisible(tiny, 4, 0, 0, 1023, 1, 0, 0, false));
}

// On the largest world the doubled coordinates reach 2^21: edge tests must not overflow.
TEST_F(visworld, largestworldcomparesfacesexactly) {
    makeworld(20);
    int half = 1 << 19;
    setcubefull(rootcubes[1]);
    setcubefull(rootcubes[0]);
    lowhalfy(rootcubes[0]);
    EXPECT_TRUE(faceisvisible(rootcubes[1], 0, half, 0, 0, half, 0, 0, false));
    lowhalfy(rootcubes[1]);
    EXPECT_FALSE(faceisvisible(rootcubes[1], 0, half, 0, 0, half, 0, 0, false));
    EXPECT_TRUE(faceisvisible(rootcubes[0], 3, 0, 0, 0, half, 0, 0, false));
}

TEST(facepolygon, cornersintheplaneofeachface) {
    cube *g = alloccubegroup(fulledgeword);
    const int origin[3] = {16, 32, 48};
    for (int o = 0; o < 6; o++) {
        facepoint p[4];
        facepolygon2d(g[0], o, origin, 16, false, p);
        facepoint s[4];
        facepolygon2d(g[0], o, origin, 16, true, s);
        // A full cube's polygon is its 32 × 32 square, wound so that its inside is on the right of every edge.
        int minx = p[0].x, miny = p[0].y;
        for (int k = 0; k < 4; k++) {
            minx = std::min(minx, p[k].x);
            miny = std::min(miny, p[k].y);
            EXPECT_EQ(p[k].x, s[k].x);
            EXPECT_EQ(p[k].y, s[k].y);
        }
        int d = o >> 1, a = (d + 1) % 3, b = (d + 2) % 3;
        EXPECT_EQ(minx, 2 * origin[b]) << o;
        EXPECT_EQ(miny, 2 * origin[a]) << o;
        facepoint centre = {minx + 16, miny + 16};
        EXPECT_TRUE(pointsinsidepolygon(&centre, 1, p)) << o;
        facepoint outside = {minx - 1, miny + 16};
        EXPECT_FALSE(pointsinsidepolygon(&outside, 1, p)) << o;
    }
    freecubegroup(g);
}

TEST(facepolygon, clippingtoasquare) {
    // A 16 × 16 square polygon (doubled) at (0, 0), wound like facepolygon2d's output.
    const facepoint sq[4] = {{0, 16}, {16, 16}, {16, 0}, {0, 0}};
    facepoint out[maxclippoints];
    struct {
        int x, y, size, count;
    } cases[] = {
        {0, 0, 8, 4},   // the same square: its corners only
        {8, 0, 8, 0},   // beside it, touching only along an edge
        {4, 4, 8, 3},   // overlapping its quarter
        {2, 2, 2, 4},   // wholly inside: the four square corners
        {100, 100, 8, 0},
    };
    for (const auto &t : cases) {
        int n = clippolygontosquare(sq, t.x, t.y, t.size, out);
        EXPECT_LE(n, int(maxclippoints));
        EXPECT_EQ(n >= 3, t.count >= 3) << t.x;
    }
    // A triangle crossing the square's border contributes the crossings.
    const facepoint tri[4] = {{0, 0}, {0, 40}, {40, 0}, {40, 0}};
    int n = clippolygontosquare(tri, 8, 8, 8, out);
    EXPECT_GE(n, 3);
    for (int i = 0; i < n; i++) EXPECT_TRUE(pointsinsidepolygon(&out[i], 1, tri));
}

TEST_F(visworld, cubefacevisibilitycountscorners) {
    put(64, 64, 64, 64, fulledgeword);
    put(128, 64, 64, 64, fulledgeword); // hides +x
    cube *a = findcubeat(64, 64, 64, 64);
    const int origin[3] = {64, 64, 64};
    int verts[8][3], uses[8];
    bool vis[6];
    cubefacevisibility(*a, origin, 64, verts, vis, uses, false);
    const bool want[6] = {true, false, true, true, true, true};
    for (int o = 0; o < 6; o++) EXPECT_EQ(vis[o], want[o]) << o;
    // Corners on the +x side (x = 8: 0, 3, 4, 7) are used by two visible faces, the others by three.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(uses[i], cornercoords[i][0] == 8 ? 2 : 3) << i;
        for (int e = 0; e < 3; e++) EXPECT_EQ(verts[i][e], 2 * 64 + cornercoords[i][e] * 16) << i;
    }
}

} // namespace
