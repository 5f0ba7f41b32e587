// A large random world (a few million leaves): bytes per leaf, and the time of remip and of merging,
// against a plain walk of the same tree as the baseline.
#include <benchmark/benchmark.h>

#include <random>

#include "edit/edit.h"
#include "world/faces.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/remip.h"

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

void buildworld(benchmark::State &state) {
    makeemptymap(WORLDSCALE, true);
    rng.seed(12345);
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) build(rootcubes[i], half, false, 0);
    long leaves = worldleaves(), exts = 0;
    for (int i = 0; i < 8; i++) exts += extcount(rootcubes[i]);
    state.counters["leaves"] = double(leaves);
    state.counters["bytes/leaf"] = double(allocatedcubegroups) * 8 * sizeof(cube) / leaves +
                                   double(exts) * sizeof(cubeinfo) / leaves;
}

void remiproots() {
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++)
        collapsechildren(rootcubes[i], octabit(i, 0) * half, octabit(i, 1) * half, octabit(i, 2) * half, half / 2);
}

void BM_walkbaseline(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        buildworld(state);
        state.ResumeTiming();
        benchmark::DoNotOptimize(worldleaves());
    }
}
BENCHMARK(BM_walkbaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_remip(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        buildworld(state);
        int groups = allocatedcubegroups;
        state.ResumeTiming();
        remiproots();
        state.PauseTiming();
        long leaves = worldleaves();
        state.counters["leaves after"] = double(leaves);
        state.counters["groups freed"] = groups - allocatedcubegroups;
        state.counters["bytes/leaf after"] = double(allocatedcubegroups) * 8 * sizeof(cube) / leaves;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_remip)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_merge(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        buildworld(state);
        remiproots();
        state.ResumeTiming();
        mergeprogress = 0;
        mergesurfaces(rootcubes, 0, 0, 0, worldheader.worldsize / 2);
        state.PauseTiming();
        long exts = 0;
        for (int i = 0; i < 8; i++) exts += extcount(rootcubes[i]);
        state.counters["cubeinfos"] = double(exts);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_merge)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
