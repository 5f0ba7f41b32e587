// Small hand-built worlds for the tests of the octree, rays, collision, movement, lighting and geometry.
#ifndef KM_TESTWORLD_H
#define KM_TESTWORLD_H

#include <gtest/gtest.h>

#include "world/dynent.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/physics.h"
#include "world/planecache.h"

// A world of 2^scale units whose 8 root cubes start with the given shape; the old world comes back
// at the end of the scope.
struct scopedworld {
    cube *savedroot;
    int savedsize;
    explicit scopedworld(int scale, unsigned int edge = emptyedgeword)
        : savedroot(rootcubes), savedsize(worldheader.worldsize) {
        rootcubes = alloccubegroup(edge);
        worldheader.worldsize = 1 << scale;
    }
    ~scopedworld() {
        freecubegroup(rootcubes);
        rootcubes = savedroot;
        worldheader.worldsize = savedsize;
    }
    scopedworld(const scopedworld &) = delete;
    scopedworld &operator=(const scopedworld &) = delete;
};

// The cube of edge grid at (x, y, z) (a multiple of grid), split out of the tree as needed.
inline cube &worldcube(int x, int y, int z, int grid) {
    cube *c = findcubeat(x, y, z, grid, lookupsplit);
    dropcubeplanes(c);
    return *c;
}

// Every cube of edge grid in the box [x, x + sx) x [y, y + sy) x [z, z + sz) gets the axis words edge.
inline void fillbox(int x, int y, int z, int sx, int sy, int sz, int grid, unsigned int edge = fulledgeword) {
    for (int i = x; i < x + sx; i += grid)
        for (int j = y; j < y + sy; j += grid)
            for (int k = z; k < z + sz; k += grid) setedgewords(worldcube(i, j, k, grid), edge);
}

// The material of every cube of edge grid in the box.
inline void fillmaterial(int x, int y, int z, int sx, int sy, int sz, int grid, int material) {
    for (int i = x; i < x + sx; i += grid)
        for (int j = y; j < y + sy; j += grid)
            for (int k = z; k < z + sz; k += grid) ensurecubeinfo(worldcube(i, j, k, grid)).material = (unsigned char)material;
}

// A body of the given type with its eye at (x, y, z), every other field at its default.
inline dynent testbody(float x, float y, float z, int type = BT_PLAYER) {
    dynent d;
    d.position = vec(x, y, z);
    d.bodytype = (uint8_t)type;
    return d;
}

// A test in a world of air of 2^10 units (makeworld makes another), with the old world back at the end.
struct airworldtest : testing::Test {
    cube *savedroot = nullptr;
    int savedsize = 0;
    void makeworld(int scale) {
        if (rootcubes != savedroot) freecubegroup(rootcubes);
        worldheader.worldsize = 1 << scale;
        rootcubes = alloccubegroup(emptyedgeword);
    }
    void SetUp() override {
        savedroot = rootcubes;
        savedsize = worldheader.worldsize;
        makeworld(10);
    }
    void TearDown() override {
        freecubegroup(rootcubes);
        rootcubes = savedroot;
        worldheader.worldsize = savedsize;
    }
    // The cube of that size at (x, y, z), split out, with the axis words shape and the material mat.
    cube &put(int x, int y, int z, int size, unsigned int shape, int mat = 0) {
        cube *c = findcubeat(x, y, z, size, lookupsplit);
        EXPECT_EQ(lookupsize, size);
        setedgewords(*c, shape);
        if (mat) ensurecubeinfo(*c).material = (unsigned char)mat;
        return *c;
    }
};

// Call once the shape is final: collision reads the open faces this computes.
inline void finishworld() { computeboundfaces(); }

#endif
