// A reproducible random world for the benchmarks: forced splits down to 256 units, then random
// splits with leaves full, empty or flat-topped; half the splits below the forced level are needless.
#ifndef KM_RANDOMWORLD_H
#define KM_RANDOMWORLD_H

#include <random>

#include "world/octree.h"

namespace {

enum { WORLDSCALE = 12, FORCEDSPLIT = 256, SMALLEST = 8 };

std::mt19937 rng;

void makeleaf(cube &c) {
    unsigned r = rng() % 10;
    if (r < 4) setcubefull(c);
    else if (r < 8) setcubeempty(c);
    else {
        setcubefull(c);
        int h = 1 + rng() % 7;
        for (int e = 8; e < 12; e++) c.edges[e] = makeedge(0, h);
    }
    c.tex[rng() % 6] = (unsigned short)(2 + rng() % 4);
}

// Half of the splits below the forced level are needless (children all alike), which remip undoes.
void build(cube &c, int size, bool uniform, unsigned int edge) {
    bool split = size > FORCEDSPLIT || (size > SMALLEST && rng() % 100 < 45);
    if (!split) {
        if (uniform) setedgewords(c, edge);
        else makeleaf(c);
        return;
    }
    if (!uniform && size <= FORCEDSPLIT && rng() % 2) {
        uniform = true;
        edge = rng() % 2 ? fulledgeword : emptyedgeword;
    }
    c.children = alloccubegroup(uniform ? edge : emptyedgeword);
    for (int i = 0; i < 8; i++) build(c.children[i], size / 2, uniform, edge);
}

long leafcount(const cube &c) {
    if (!c.children) return 1;
    long n = 0;
    for (int i = 0; i < 8; i++) n += leafcount(c.children[i]);
    return n;
}

long extcount(const cube &c) {
    long n = c.ext ? 1 : 0;
    if (c.children)
        for (int i = 0; i < 8; i++) n += extcount(c.children[i]);
    return n;
}

long worldleaves() {
    long n = 0;
    for (int i = 0; i < 8; i++) n += leafcount(rootcubes[i]);
    return n;
}

} // namespace

#endif
