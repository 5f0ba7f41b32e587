// Executor speed on a loop-heavy script, against the same string work done directly in C++, and two
// loops against the same loops in tclsh8.6 inside a proc.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/engine.h"

// Times interpreter scripts and equivalent C++ string work with Google Benchmark, then times two
// scripts by hand against Tcl. The registered benchmarks run first, and a reporter keeps their
// times by name so that main can divide one by another. The Tcl comparison follows, alternating
// rounds in this process with rounds in a child process. The scripts share one interpreter, so x,
// y and f persist between runs and each measurement sets what it needs first.
enum { ITERATIONS = 100000 };

static void BM_scriptloop(benchmark::State &state) {
    char script[128];
    snprintf(script, sizeof(script), "x = 0; loop i %d [x = (+ $x 1); f $i]", ITERATIONS);
    // Defining f before the timed loop leaves only its calls in the measurement. The caller owns
    // the string runscriptret returns, hence the delete[].
    delete[] runscriptret("f = [y = $arg1]");
    for (auto _ : state) delete[] runscriptret(script);
    // The script resets x on each pass, so x holds one pass's count however many passes ran. The
    // literal must change together with ITERATIONS.
    if (strcmp(aliasvalue("x"), "100000")) state.SkipWithError("wrong result");
    state.SetItemsProcessed(state.iterations() * ITERATIONS);
}
BENCHMARK(BM_scriptloop)->Unit(benchmark::kMillisecond);

static void BM_scriptcount(benchmark::State &state) {
    char script[128];
    snprintf(script, sizeof(script), "x = 0; loop i %d [x = (+ $x 1)]", ITERATIONS);
    for (auto _ : state) delete[] runscriptret(script);
    if (strcmp(aliasvalue("x"), "100000")) state.SkipWithError("wrong result");
    state.SetItemsProcessed(state.iterations() * ITERATIONS);
}
BENCHMARK(BM_scriptcount)->Unit(benchmark::kMillisecond);

// Roughly the allocations and conversions one loop step of the script needs, with no interpreter.
static void BM_nativebaseline(benchmark::State &state) {
    for (auto _ : state) {
        char *x = newstring("0"), *y = newstring("");
        for (int i = 0; i < ITERATIONS; i++) {
            char buf[16];
            snprintf(buf, sizeof(buf), "%d", i);
            char *iv = newstring(buf);
            // x is parsed into buf before it is freed, so the old string is still alive when read.
            snprintf(buf, sizeof(buf), "%d", (int)strtol(x, nullptr, 0) + 1);
            delete[] x;
            x = newstring(buf);
            delete[] y;
            y = newstring(iv);
            delete[] iv;
        }
        // Makes the final string count as used, so the optimizer cannot discard the work that
        // built it.
        benchmark::DoNotOptimize(x);
        delete[] x;
        delete[] y;
    }
    state.SetItemsProcessed(state.iterations() * ITERATIONS);
}
BENCHMARK(BM_nativebaseline)->Unit(benchmark::kMillisecond);

// Times are in each benchmark's own unit, milliseconds here. A later run with the same name
// replaces the earlier time.
struct ratioreporter : benchmark::ConsoleReporter {
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

enum { TCLLOOPS = 1000000, TCLROUNDS = 9 };

// Microseconds tclsh8.6 takes for body, timed inside the proc so the interpreter's start is not counted;
// negative when tclsh8.6 cannot be run.
static double tclmicros(const char *setup, const char *body) {
    char path[] = "/tmp/benchscriptXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    FILE *f = fdopen(fd, "w");
    fprintf(f, "%s\nproc run {} {\n set x 0\n set t0 [clock microseconds]\n"
               " for {set i 0} {$i < %d} {incr i} { %s }\n"
               " puts [expr {[clock microseconds] - $t0}]\n}\nrun\n",
            setup, TCLLOOPS, body);
    // Closing flushes the buffered script to disk before tclsh opens it.
    fclose(f);
    std::string cmd = std::string("tclsh8.6 ") + path + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    double us = -1;
    if (p) {
        // If tclsh cannot start, the pipe is empty, the scan fails and the result stays negative.
        if (fscanf(p, "%lf", &us) != 1) us = -1;
        pclose(p);
    }
    unlink(path);
    return us;
}

static double scriptmicros(const char *setup, const char *loop) {
    delete[] runscriptret(setup);
    auto t0 = std::chrono::steady_clock::now();
    delete[] runscriptret(loop);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Rounds of ours and tclsh's interleaved, so both see the same load; the median of the rounds' ratios.
static void comparetcl(const char *label, const char *setup, const char *loop, const char *check, const char *expect,
                       const char *tclsetup, const char *tclbody) {
    char script[256];
    // loop serves as the format string, so it needs exactly one %d.
    snprintf(script, sizeof(script), loop, TCLLOOPS);
    std::vector<double> ratios;
    double ours = 0, tcl = 0;
    for (int r = 0; r < TCLROUNDS; r++) {
        ours = scriptmicros(setup, script);
        if (strcmp(aliasvalue(check), expect)) {
            printf("%s: wrong result %s\n", label, aliasvalue(check));
            return;
        }
        tcl = tclmicros(tclsetup, tclbody);
        if (tcl <= 0) {
            printf("%s: tclsh8.6 not run\n", label);
            return;
        }
        ratios.push_back(ours / tcl);
    }
    std::sort(ratios.begin(), ratios.end());
    // Nine sorted ratios put the median at index 4. Microseconds times 1000 over the step count
    // gives nanoseconds: 200000 us for 1000000 steps is 200 ns.
    printf("%s: %.1f ns / tclsh8.6 %.1f ns a step (last round); median of %d rounds %.2f\n", label, ours * 1000 / TCLLOOPS,
           tcl * 1000 / TCLLOOPS, TCLROUNDS, ratios[TCLROUNDS / 2]);
}

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    ratioreporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double script = reporter.times["BM_scriptloop"], native = reporter.times["BM_nativebaseline"];
    // A benchmark filtered out on the command line reads as 0 from the map, which skips this line.
    // 20 ms over 100000 steps prints as 200 ns.
    if (script > 0 && native > 0) printf("script loop step: %.0f ns; %.1f times the direct C++ string work\n", script * 1e6 / ITERATIONS, script / native);
    comparetcl("loop i N [x = (+ $x 1)]", "x = 0", "loop i %d [x = (+ $x 1)]", "x", "1000000", "", "set x [expr {$x + 1}]");
    // The last i is 999999, so the final call leaves y at 1000000.
    comparetcl("loop i N [f $i 1], f = [y = (+ $arg1 $arg2)]", "f = [y = (+ $arg1 $arg2)]", "loop i %d [f $i 1]", "y", "1000000",
               "proc f {a b} { global y; set y [expr {$a + $b}] }", "f $i 1");
    return 0;
}
