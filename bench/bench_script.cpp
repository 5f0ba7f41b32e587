// Executor speed on a loop-heavy script, against the same string work done directly in C++.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/engine.h"

enum { ITERATIONS = 100000 };

static void BM_scriptloop(benchmark::State &state) {
    char script[128];
    snprintf(script, sizeof(script), "x = 0; loop i %d [x = (+ $x 1); f $i]", ITERATIONS);
    delete[] runscriptret("f = [y = $arg1]");
    for (auto _ : state) delete[] runscriptret(script);
    if (strcmp(aliasvalue("x"), "100000")) state.SkipWithError("wrong result");
    state.SetItemsProcessed(state.iterations() * ITERATIONS);
}
BENCHMARK(BM_scriptloop)->Unit(benchmark::kMillisecond);

// Roughly the allocations and conversions one loop step of the script needs, with no interpreter.
static void BM_nativebaseline(benchmark::State &state) {
    for (auto _ : state) {
        char *x = newstring("0"), *y = newstring("");
        for (int i = 0; i < ITERATIONS; i++) {
            char buf[16];
            snprintf(buf, sizeof(buf), "%d", i);
            char *iv = newstring(buf);
            snprintf(buf, sizeof(buf), "%d", (int)strtol(x, nullptr, 0) + 1);
            delete[] x;
            x = newstring(buf);
            delete[] y;
            y = newstring(iv);
            delete[] iv;
        }
        benchmark::DoNotOptimize(x);
        delete[] x;
        delete[] y;
    }
    state.SetItemsProcessed(state.iterations() * ITERATIONS);
}
BENCHMARK(BM_nativebaseline)->Unit(benchmark::kMillisecond);

struct ratioreporter : benchmark::ConsoleReporter {
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    ratioreporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double script = reporter.times["BM_scriptloop"], native = reporter.times["BM_nativebaseline"];
    if (script > 0 && native > 0) printf("script loop step: %.0f ns; %.1f times the direct C++ string work\n", script * 1e6 / ITERATIONS, script / native);
    return 0;
}
