// Small hand-built worlds for the ray, collision and movement tests.
#ifndef KM_PHYSICSWORLD_H
#define KM_PHYSICSWORLD_H

#include "world/dynent.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/physics.h"
#include "world/planecache.h"

// A world of 2^scale units whose 8 root cubes start with the given shape; the old world comes back
// at the end of the scope.
struct scopedphysicsworld {
    cube *savedroot;
    int savedsize;
    explicit scopedphysicsworld(int scale, unsigned int edge = emptyedgeword)
        : savedroot(rootcubes), savedsize(worldheader.worldsize) {
        rootcubes = alloccubegroup(edge);
        worldheader.worldsize = 1 << scale;
    }
    ~scopedphysicsworld() {
        freecubegroup(rootcubes);
        rootcubes = savedroot;
        worldheader.worldsize = savedsize;
    }
    scopedphysicsworld(const scopedphysicsworld &) = delete;
    scopedphysicsworld &operator=(const scopedphysicsworld &) = delete;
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

// Call once the shape is final: collision reads the open faces this computes.
inline void finishworld() { computeboundfaces(); }

#endif
