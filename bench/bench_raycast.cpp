// Rays per second through a large random world, against the same rays in a reference ray tracer
// (Embree) over the world's OBJ export, as a ratio in the same run. Without Embree only our walk runs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/engine.h"
#include "core/files.h"
#include "randomworld.h"
#include "render/geometry.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/physics.h"
#include "world/worldcommands.h"

#ifdef KM_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

enum { RAYCOUNT = 100000 };

struct benchray {
    vec o, dir;
};
std::vector<benchray> rays;
std::vector<float> ourdist;

float unitrandom() { return float(rng() >> 8) * (1.0f / 16777216.0f); }

// The world of the octree benchmark, and rays from random empty leaves in random directions.
void setupworld() {
    makeemptymap(WORLDSCALE, true);
    rng.seed(12345);
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) build(rootcubes[i], half, false, 0);
    float ws = float(worldheader.worldsize);
    rng.seed(777);
    while ((int)rays.size() < RAYCOUNT) {
        vec o(unitrandom() * ws, unitrandom() * ws, unitrandom() * ws);
        cube *c = findcubeat(int(o.x), int(o.y), int(o.z), 0);
        if (!c || !isemptycube(*c)) continue;
        vec d;
        float len;
        do {
            d = vec(unitrandom() * 2 - 1, unitrandom() * 2 - 1, unitrandom() * 2 - 1);
            len = d.magnitude();
        } while (len > 1 || len < 1e-3f);
        rays.push_back({o, d * (1 / len)});
    }
    ourdist.assign(rays.size(), 0);
}

void BM_castworldray(benchmark::State &state) {
    for (auto _ : state)
        for (size_t i = 0; i < rays.size(); i++) ourdist[i] = castworldray(rays[i].o, rays[i].dir, 0, 0);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.size()));
}
BENCHMARK(BM_castworldray)->Unit(benchmark::kMillisecond);

void BM_castshadowray(benchmark::State &state) {
    for (auto _ : state)
        for (size_t i = 0; i < rays.size(); i++) benchmark::DoNotOptimize(castshadowray(rays[i].o, rays[i].dir, 1e6f, rayshadow));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.size()));
}
BENCHMARK(BM_castshadowray)->Unit(benchmark::kMillisecond);

#ifdef KM_EMBREE
RTCDevice device = nullptr;
RTCScene scene = nullptr;
std::vector<float> refdist;
long reftriangles = 0;

// Writes the world's OBJ into a scratch home directory and reads its triangles back.
bool loadobjscene() {
    fixedstring savedhome;
    copystring(savedhome, homedir);
    char tmpl[] = "/tmp/kmraybenchXXXXXX";
    if (!mkdtemp(tmpl)) return false;
    usehomedir(tmpl);
    bool written = writeobjfile("raybench");
    copystring(homedir, savedhome);
    std::string path = std::string(tmpl) + "/raybench.obj";
    std::vector<float> verts;
    std::vector<unsigned> tris;
    FILE *f = written ? fopen(path.c_str(), "r") : nullptr;
    if (f) {
        char line[256];
        while (fgets(line, sizeof(line), f)) {
            char *p = line + 2;
            if (line[0] == 'v' && line[1] == ' ') {
                for (int k = 0; k < 3; k++) verts.push_back(strtof(p, &p));
            } else if (line[0] == 'f' && line[1] == ' ') {
                long n = long(verts.size() / 3);
                for (int k = 0; k < 3; k++) {
                    long idx = strtol(p, &p, 10);
                    tris.push_back(unsigned(idx < 0 ? n + idx : idx - 1));
                }
            }
        }
        fclose(f);
    }
    unlink(path.c_str());
    rmdir(tmpl);
    if (tris.empty()) return false;

    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float *vb = (float *)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                 verts.size() / 3);
    unsigned *ib = (unsigned *)rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                       3 * sizeof(unsigned), tris.size() / 3);
    std::copy(verts.begin(), verts.end(), vb);
    std::copy(tris.begin(), tris.end(), ib);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    reftriangles = long(tris.size() / 3);
    refdist.assign(rays.size(), 0);
    return true;
}

void BM_embree(benchmark::State &state) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (auto _ : state)
        for (size_t i = 0; i < rays.size(); i++) {
            RTCRayHit rh;
            rh.ray.org_x = rays[i].o.x;
            rh.ray.org_y = rays[i].o.y;
            rh.ray.org_z = rays[i].o.z;
            rh.ray.dir_x = rays[i].dir.x;
            rh.ray.dir_y = rays[i].dir.y;
            rh.ray.dir_z = rays[i].dir.z;
            rh.ray.tnear = 0;
            rh.ray.tfar = INFINITY;
            rh.ray.mask = ~0u;
            rh.ray.flags = 0;
            rh.ray.time = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            refdist[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : rh.ray.tfar;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.size()));
    state.counters["triangles"] = double(reftriangles);
}
#endif

// Keeps each benchmark's rays per second for the closing ratio: the median of repetitions
// (--benchmark_repetitions=N) where there are several, else the last run.
struct ratereporter : benchmark::ConsoleReporter {
    std::map<std::string, double> rates;
    std::map<std::string, bool> median;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) continue;
            std::string name = r.run_name.str();
            bool ismedian = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !ismedian) continue;
            if (median[name] && !ismedian) continue;
            rates[name] = it->second;
            median[name] = ismedian;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setupworld();
    printf("world %d units, %ld leaves, %d rays\n", worldheader.worldsize, worldleaves(), RAYCOUNT);
#ifdef KM_EMBREE
    bool reference = loadobjscene();
    if (reference) benchmark::RegisterBenchmark("BM_embree", BM_embree)->Unit(benchmark::kMillisecond);
    else printf("reference ray tracer: the world's OBJ export could not be loaded\n");
#else
    printf("reference ray tracer missing (built without Embree): only our rays are timed\n");
#endif
    ratereporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.rates["BM_castworldray"];
    printf("castworldray: %.0f rays/s\n", ours);
#ifdef KM_EMBREE
    double ref = reporter.rates["BM_embree"];
    if (reference && ref > 0) {
        printf("embree: %.0f rays/s over %ld triangles\n", ref, reftriangles);
        printf("ratio ours/embree: %.3f\n", ours / ref);
        // How far the two answers agree: both see the first surface (ours is 0.1 past it).
        long hits = 0, agree = 0;
        for (size_t i = 0; i < rays.size(); i++) {
            if (refdist[i] < 0) continue;
            hits++;
            if (std::fabs(ourdist[i] - refdist[i]) < 0.25f) agree++;
        }
        printf("agreement: %ld of %ld reference hits within 0.25 units\n", agree, hits);
    }
    if (scene) rtcReleaseScene(scene);
    if (device) rtcReleaseDevice(device);
#endif
    benchmark::Shutdown();
    return 0;
}
