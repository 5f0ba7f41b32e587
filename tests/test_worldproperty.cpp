// Random edits followed by remip: the world keeps its shape and every face that could be seen.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "world/mapfile.h"
#include "world/octree.h"
#include "world/remip.h"
#include "world/worldcommands.h"

namespace {

enum { GRID = 64 }; // the finest edit size of the test

// What one grid cell looks like: its shape as if its leaf were split down to the cell, and for each
// face whether it shows and with which texture.
struct cellstate {
    bool empty;
    int corners[8][3];
    bool visible[6];
    int tex[6];
};

// The leaf holding the cell, split on a scratch copy down to the cell's size.
void cellshape(int x, int y, int z, cube &out) {
    cube *leaf = findcubeat(x, y, z, -GRID);
    int o[3] = {lookuporigin[0], lookuporigin[1], lookuporigin[2]}, size = lookupsize;
    cube s{};
    memcpy(s.edges, leaf->edges, 12);
    memcpy(s.tex, leaf->tex, sizeof(s.tex));
    const int p[3] = {x, y, z};
    while (size > GRID) {
        splitcube(s, false);
        size /= 2;
        int i = 0;
        for (int d = 0; d < 3; d++)
            if (p[d] >= o[d] + size) {
                i |= 1 << d;
                o[d] += size;
            }
        cube child{};
        memcpy(child.edges, s.children[i].edges, 12);
        memcpy(child.tex, s.children[i].tex, sizeof(child.tex));
        freecubegroup(s.children);
        s = child;
    }
    out = s;
}

std::vector<cellstate> snapshot() {
    int n = worldheader.worldsize / GRID;
    std::vector<cellstate> cells;
    for (int z = 0; z < n; z++)
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                cellstate cs{};
                cube s;
                cellshape(x * GRID, y * GRID, z * GRID, s);
                cs.empty = isemptycube(s);
                if (!cs.empty)
                    for (int i = 0; i < 8; i++) cubecornervertex(s, x * GRID, y * GRID, z * GRID, GRID, cs.corners[i], i, false);
                // Visibility is asked of the leaf itself, on the cell's part of its bound.
                cube *leaf = findcubeat(x * GRID, y * GRID, z * GRID, -GRID);
                int lo[3] = {lookuporigin[0], lookuporigin[1], lookuporigin[2]}, ls = lookupsize;
                int p[3] = {x * GRID, y * GRID, z * GRID};
                for (int f = 0; f < 6; f++) {
                    int d = f / 2;
                    bool onbound = (f & 1) ? p[d] + GRID == lo[d] + ls : p[d] == lo[d];
                    cs.tex[f] = leaf->tex[f];
                    // A slanted face of the cell is part of the surface wherever its leaf is; a leaf
                    // whose face is inset shows it across the cells it passes through.
                    bool leafface = onbound || !faceonbound(*leaf, f);
                    cs.visible[f] = !cs.empty && (!faceonbound(s, f) ||
                                                  (leafface && faceisvisible(*leaf, f, lo[0], lo[1], lo[2], ls, 0, 0, false)));
                }
                cells.push_back(cs);
            }
    return cells;
}

// Random edits on the edit grid: splits, solid and empty cubes, lowered flat tops, textures.
void randomedits(std::mt19937 &rng, int count) {
    int ws = worldheader.worldsize;
    for (int k = 0; k < count; k++) {
        int size = GRID << (rng() % 3);
        int x = rng() % (ws / size) * size, y = rng() % (ws / size) * size, z = rng() % (ws / size) * size;
        cube *c = findcubeat(x, y, z, size, lookupsplit);
        ASSERT_NE(c, nullptr);
        switch (rng() % 6) {
        case 0: break; // a split alone
        case 1:
            freecubecontents(*c);
            setcubefull(*c);
            break;
        case 2:
            freecubecontents(*c);
            setcubeempty(*c);
            break;
        case 3: { // a full cube with its top lowered, still flat
            freecubecontents(*c);
            setcubefull(*c);
            int h = 1 + rng() % 7;
            for (int e = 8; e < 12; e++) c->edges[e] = makeedge(0, h);
            break;
        }
        default:
            if (!c->children) c->tex[rng() % 6] = (unsigned short)(2 + rng() % 3);
            break;
        }
    }
}

TEST(WorldProperty, RemipKeepsShapeAndVisibleFaces) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        makeemptymap(10, true);
        std::mt19937 rng(seed);
        // Needless subdivisions everywhere, then real edits among them.
        for (int k = 0; k < 60; k++) {
            int x = rng() % 1024, y = rng() % 1024, z = rng() % 1024;
            findcubeat(x, y, z, GRID, lookupsplit);
        }
        randomedits(rng, 80);
        std::vector<cellstate> before = snapshot();
        int groups = allocatedcubegroups;
        remipworld(true);
        EXPECT_LT(allocatedcubegroups, groups); // something did collapse
        std::vector<cellstate> after = snapshot();
        ASSERT_EQ(before.size(), after.size());
        int n = worldheader.worldsize / GRID, shown = 0;
        for (size_t i = 0; i < before.size(); i++) {
            const cellstate &b = before[i], &a = after[i];
            SCOPED_TRACE(testing::Message() << "cell " << i % n << " " << i / n % n << " " << i / (n * n));
            ASSERT_EQ(b.empty, a.empty);
            if (!b.empty) {
                ASSERT_EQ(memcmp(b.corners, a.corners, sizeof(b.corners)), 0);
            }
            for (int f = 0; f < 6; f++) {
                if (!b.visible[f]) continue;
                shown++;
                EXPECT_TRUE(a.visible[f]) << "face " << f;
                EXPECT_EQ(a.tex[f], b.tex[f]) << "face " << f;
            }
        }
        EXPECT_GT(shown, 0);
    }
    makeemptymap(10, true);
}

} // namespace
