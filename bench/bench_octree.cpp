// A large random world (a few million leaves): bytes per leaf, and the time of remip and of merging,
// against a plain walk of the same tree as the baseline (remip/walk: the median of rounds of both).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "randomworld.h"
#include "world/faces.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/remip.h"
#include "world/worldcommands.h"

namespace {

void buildworld(benchmark::State &state) {
    makeemptymap(WORLDSCALE, true);
    rng.seed(12345);
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) build(rootcubes[i], half, false, 0);
    long leaves = worldleaves(), exts = 0;
    for (int i = 0; i < 8; i++) exts += extcount(rootcubes[i]);
    state.counters["leaves"] = double(leaves);
    // What the pool holds from the system, against the layout it replaced: 40-byte cubes and
    // 56-byte records, each group and record its own heap block (16 and 8 bytes of allocator header).
    double pooled = double(cubememorybytes()) / leaves;
    double before = (double(allocatedcubegroups) * (8 * 40 + 16) + double(exts) * (56 + 8)) / leaves;
    state.counters["bytes/leaf"] = pooled;
    state.counters["bytes/leaf before"] = before;
    state.counters["bytes/leaf ratio"] = pooled / before;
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

double seconds(const std::chrono::steady_clock::time_point &start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each round times a plain walk of the fresh tree and then its remip; the median ratio of the rounds
// is the figure, as the machine is shared.
void BM_remip(benchmark::State &state) {
    std::vector<double> ratios;
    for (auto _ : state) {
        state.PauseTiming();
        buildworld(state);
        int groups = allocatedcubegroups;
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(worldleaves());
        double walk = seconds(start);
        start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        remiproots();
        state.PauseTiming();
        ratios.push_back(seconds(start) / walk);
        long leaves = worldleaves();
        state.counters["leaves after"] = double(leaves);
        state.counters["groups freed"] = groups - allocatedcubegroups;
        state.counters["bytes/leaf after"] = double(allocatedcubegroups) * 8 * sizeof(cube) / leaves;
        state.ResumeTiming();
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["remip/walk"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_remip)->Unit(benchmark::kMillisecond)->Iterations(5);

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
