// Saving and loading a large generated map, against the time zcat needs to decompress the same file
// (the floor for any loader), given as a ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "randomworld.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/worldcommands.h"

namespace {

std::string mappath() {
    static std::string path = std::string(P_tmpdir) + "/kmbench_" + std::to_string(getpid()) + ".ogz";
    return path;
}

void makebenchworld() {
    makeemptymap(WORLDSCALE, true);
    rng.seed(12345);
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) build(rootcubes[i], half, false, 0);
}

double zcatseconds() {
    std::string cmd = "zcat '" + mappath() + "' > /dev/null";
    auto start = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_savemap(benchmark::State &state) {
    makebenchworld();
    state.counters["leaves"] = double(worldleaves());
    for (auto _ : state)
        if (!savemapgz(mappath().c_str(), false)) state.SkipWithError("save failed");
}
BENCHMARK(BM_savemap)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_loadmap(benchmark::State &state) {
    makebenchworld();
    if (!savemapgz(mappath().c_str(), false)) {
        state.SkipWithError("save failed");
        return;
    }
    double loading = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (loadmapgz(mappath().c_str()) != MAPREAD_OK) state.SkipWithError("load failed");
        loading += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double zcat = zcatseconds();
    state.counters["zcat ms"] = zcat * 1000;
    if (zcat > 0) state.counters["load/zcat"] = loading / state.iterations() / zcat;
    unlink(mappath().c_str());
}
BENCHMARK(BM_loadmap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
