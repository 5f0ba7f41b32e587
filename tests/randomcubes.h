// A reproducible random tree for the tests that compare two ways of walking it: leaves full, empty,
// flat-topped or with random corners, some of water, glass or noclip, random textures, and uniform
// subtrees that remip can collapse.
#ifndef KM_RANDOMCUBES_H
#define KM_RANDOMCUBES_H

#include <random>

#include "world/mapfile.h"
#include "world/material.h"
#include "world/octree.h"

inline void randomleaf(cube &c, std::mt19937 &rng) {
    unsigned r = rng() % 10;
    if (r < 3) setcubefull(c);
    else if (r < 6) setcubeempty(c);
    else if (r < 8) {
        setcubefull(c);
        int h = 1 + rng() % 7;
        for (int e = 8; e < 12; e++) c.edges[e] = makeedge(0, h);
    } else {
        setcubefull(c);
        // Corners pulled in from one side only keep the cube convex.
        int d = rng() % 3;
        for (int e = 4 * d; e < 4 * d + 4; e++) c.edges[e] = makeedge(rng() % 3, 8 - rng() % 3);
    }
    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(1 + rng() % 3);
    unsigned m = rng() % 16;
    if (m == 0) ensurecubeinfo(c).material = MAT_WATER;
    else if (m == 1) ensurecubeinfo(c).material = MAT_GLASS;
    else if (m == 2) ensurecubeinfo(c).material = MAT_NOCLIP;
}

// Splits c of that size down to smallest at random; a uniform subtree repeats one leaf everywhere.
inline void randomsubtree(cube &c, int size, int smallest, std::mt19937 &rng, const cube *uniform = nullptr) {
    bool split = size > smallest && rng() % 100 < (uniform ? 50 : 70);
    if (!split) {
        if (uniform) {
            for (int e = 0; e < 12; e++) c.edges[e] = uniform->edges[e];
            for (int o = 0; o < 6; o++) c.tex[o] = uniform->tex[o];
        } else randomleaf(c, rng);
        return;
    }
    c.children = alloccubegroup(emptyedgeword);
    cube pattern = {};
    if (!uniform && rng() % 4 == 0) {
        if (rng() % 2) setcubefull(pattern);
        else setcubeempty(pattern);
        for (int o = 0; o < 6; o++) pattern.tex[o] = (unsigned short)(1 + rng() % 2);
        uniform = &pattern;
    }
    for (int i = 0; i < 8; i++) randomsubtree(c.children[i], size / 2, smallest, rng, uniform);
}

// Fills the current world's root cubes.
inline void randomworldcubes(unsigned seed, int smallest) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 8; i++) randomsubtree(rootcubes[i], worldheader.worldsize / 2, smallest, rng);
}

#endif
