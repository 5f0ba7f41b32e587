// Rays per second through a large random world, against the same rays in a reference ray tracer
// (Embree) over the world's OBJ export, as a ratio in the same run; then the medians of interleaved
// rounds of world rays, shadow rays and Embree, on the world as generated and after remip. Without
// Embree only our walk runs.
// Then rays against a scene of map models by their triangles, against the same rays meeting only the
// models' boxes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/engine.h"
#include "core/files.h"
#include "../tests/trianglemodel.h"
#include "models/models.h"
#include "randomworld.h"
#include "render/geometry.h"
#include "world/entity.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/physics.h"
#include "world/remip.h"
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

// --- a scene of map models ---

enum { SCENEMODELS = 64, SCENERAYS = 20000 };

// A checkerboard of 4-unit cubes filling 32 x 32 x 32, half of them missing: 3072 triangles with gaps.
trianglemodel *makelattice() {
    trianglemodel *m = new trianglemodel("lattice");
    m->centre = m->half = vec(16, 16, 16);
    static const int faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 7, 5}, {4, 6, 7}, {0, 4, 5}, {0, 5, 1},
                                     {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            for (int z = 0; z < 8; z++) {
                if ((x + y + z) & 1) continue;
                vec corner[8];
                for (int i = 0; i < 8; i++)
                    corner[i] = vec(float(x * 4 + (i & 1) * 4), float(y * 4 + (i >> 1 & 1) * 4), float(z * 4 + (i >> 2) * 4));
                for (const auto &f : faces) {
                    raytreetri &t = m->tris.add();
                    t.v0 = corner[f[0]];
                    t.e1 = corner[f[1]];
                    t.e2 = corner[f[2]];
                }
            }
    return m;
}

trianglemodel *lattice = nullptr;
std::vector<worldentity> scenemodels;
std::vector<benchray> scenerays;
std::vector<float> scenetris, sceneboxes;

// Models at random places and yaws in a 512-unit cube; rays from random points toward random models.
void setupscene() {
    lattice = makelattice();
    mapmodelslots.add().m = lattice;
    rng.seed(2024);
    for (int i = 0; i < SCENEMODELS; i++) {
        worldentity e;
        e.type = ET_MAPMODEL;
        e.o = vec(unitrandom() * 512, unitrandom() * 512, unitrandom() * 512);
        e.attr1 = (int16_t)(int(unitrandom() * 24) * 15);
        e.attr2 = (int16_t)(mapmodelslots.length() - 1);
        scenemodels.push_back(e);
    }
    while ((int)scenerays.size() < SCENERAYS) {
        vec o(unitrandom() * 512, unitrandom() * 512, unitrandom() * 512);
        const worldentity &target = scenemodels[rng() % SCENEMODELS];
        vec d = target.o + vec(unitrandom() * 32 - 16, unitrandom() * 32 - 16, unitrandom() * 32) - o;
        float len = d.magnitude();
        if (len < 1) continue;
        scenerays.push_back({o, d * (1 / len)});
    }
    scenetris.assign(scenerays.size(), 0);
    sceneboxes.assign(scenerays.size(), 0);
    lattice->buildcollidetree();
}

// The nearest model along the ray by its triangles, or -1.
float castscene(const benchray &r) {
    float best = -1;
    for (worldentity &e : scenemodels) {
        float d;
        if (raymapmodel(e, r.o, r.dir, 0, rayents, d) && (best < 0 || d < best)) best = d;
    }
    return best;
}

// The same, meeting each model's box in its own frame: the cost of a ray that knows only the box.
float castsceneboxes(const benchray &r) {
    const modelraytree &t = *lattice->collisiontree;
    float best = -1;
    for (const worldentity &e : scenemodels) {
        long long yaw = e.attr1, snapped = yaw - (yaw + 7) % 15 + 7, angle = (-180 - snapped) % 360;
        float a = angle * 0.017453292f, ca = cosf(a), sa = sinf(a);
        vec lo = r.o - e.o, d = r.dir;
        lo = vec(lo.x * ca - lo.y * sa, lo.y * ca + lo.x * sa, lo.z);
        d = vec(d.x * ca - d.y * sa, d.y * ca + d.x * sa, d.z);
        float tmin = -1e16f, tmax = 1e16f;
        for (int k = 0; k < 3; k++) {
            float inv = d[k] != 0 ? 1 / d[k] : 1e16f;
            float t0 = (t.bbmin[k] - lo[k]) * inv, t1 = (t.bbmax[k] - lo[k]) * inv;
            if (inv <= 0) std::swap(t0, t1);
            tmin = std::max(tmin, t0);
            tmax = std::min(tmax, t1);
        }
        if (tmin > tmax || tmax < 0) continue;
        float hit = tmin >= 0 ? tmin : tmax;
        if (best < 0 || hit < best) best = hit;
    }
    return best;
}

void BM_mapmodeltriangles(benchmark::State &state) {
    for (auto _ : state)
        for (size_t i = 0; i < scenerays.size(); i++) scenetris[i] = castscene(scenerays[i]);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scenerays.size()));
}
BENCHMARK(BM_mapmodeltriangles)->Unit(benchmark::kMillisecond);

void BM_mapmodelboxes(benchmark::State &state) {
    for (auto _ : state)
        for (size_t i = 0; i < scenerays.size(); i++) sceneboxes[i] = castsceneboxes(scenerays[i]);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scenerays.size()));
}
BENCHMARK(BM_mapmodelboxes)->Unit(benchmark::kMillisecond);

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

    if (scene) rtcReleaseScene(scene);
    if (!device) device = rtcNewDevice(nullptr);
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

// One pass of the Embree rays over every benchmark ray.
void castembree() {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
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
}

void BM_embree(benchmark::State &state) {
    for (auto _ : state) castembree();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.size()));
    state.counters["triangles"] = double(reftriangles);
}

// How far the two answers agree: both see the first surface (ours is 0.1 past it).
void printagreement() {
    long hits = 0, agree = 0;
    for (size_t i = 0; i < rays.size(); i++) {
        if (refdist[i] < 0) continue;
        hits++;
        if (std::fabs(ourdist[i] - refdist[i]) < 0.25f) agree++;
    }
    printf("agreement: %ld of %ld reference hits within 0.25 units\n", agree, hits);
}

enum { ROUNDS = 9 };

// CPU time of this thread: a busy machine takes the processor away between rounds, not within them.
double threadseconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

template <class F> double timepass(F f) {
    double start = threadseconds();
    f();
    return threadseconds() - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rounds of our world rays, our shadow rays and Embree's rays, one after another, and the median
// of each round's ratio of rates (ours / Embree).
void interleavedratios(const char *label) {
    std::vector<double> world, shadow;
    for (int r = 0; r < ROUNDS; r++) {
        double tw = timepass([] {
            for (size_t i = 0; i < rays.size(); i++) ourdist[i] = castworldray(rays[i].o, rays[i].dir, 0, 0);
        });
        double ts = timepass([] {
            for (size_t i = 0; i < rays.size(); i++) benchmark::DoNotOptimize(castshadowray(rays[i].o, rays[i].dir, 1e6f, rayshadow));
        });
        double te = timepass(castembree);
        world.push_back(te / tw);
        shadow.push_back(te / ts);
    }
    printf("%s, median of %d interleaved rounds: castworldray/embree %.3f, castshadowray/embree %.3f\n", label, ROUNDS,
           median(world), median(shadow));
    printagreement();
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
    setupscene();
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
    double tris = reporter.rates["BM_mapmodeltriangles"], boxes = reporter.rates["BM_mapmodelboxes"];
    if (tris > 0 && boxes > 0) {
        long hits = 0, boxhits = 0;
        for (size_t i = 0; i < scenerays.size(); i++) hits += scenetris[i] >= 0, boxhits += sceneboxes[i] >= 0;
        printf("map models: %d models of %d triangles, %d rays each against all of them\n", SCENEMODELS,
               lattice->collisiontree->tris.length(), SCENERAYS);
        printf("triangles %.0f rays/s (%ld hits), boxes %.0f rays/s (%ld hits), ratio triangles/boxes: %.3f\n", tris,
               hits, boxes, boxhits, tris / boxes);
    }
#ifdef KM_EMBREE
    double ref = reporter.rates["BM_embree"];
    if (reference && ref > 0) {
        printf("embree: %.0f rays/s over %ld triangles\n", ref, reftriangles);
        printf("ratio ours/embree: %.3f\n", ours / ref);
        printagreement();
    }
    if (reference) {
        interleavedratios("as generated");
        // Remip collapses the needless splits; the reference gets the OBJ export of the remipped world.
        remipworld(true);
        printf("after remip: %ld leaves\n", worldleaves());
        if (loadobjscene()) interleavedratios("after remip");
        else printf("reference ray tracer: the remipped world's OBJ export could not be loaded\n");
    }
    if (scene) rtcReleaseScene(scene);
    if (device) rtcReleaseDevice(device);
#endif
    mapmodelslots.setsize(0);
    delete lattice;
    benchmark::Shutdown();
    return 0;
}
