// Whole bakes of generated rooms with pillars, five lights each and sky through a shaft in the roof:
// one room in a 1024 world, and 4 x 4 of them in a 4096 world (16 times the area).
// - the 1024 room at quality 0 and 2: time, shadow rays, the ray-free bake, and the rate of shadow
//   rays inside the bake against the bare rate of the same rays cast alone;
// - rounds of 1024, 4096 and 1024 world bakes at quality 0, and then rounds of recording, real and
//   ray-free bakes of the 4096 world, printing the medians of bake time 4096 / 1024 and of the rate
//   of shadow rays inside the 4096 bake / their bare rate; each 4096 bake is set against the mean of
//   the two 1024 bakes around it.
// A recording bake times one ray in 8 where the bake casts it and, every 2^20 rays, casts the batch
// again alone in the same order, the same rays timed the same way, and once more untimed as a whole;
// so the rates come from the same stretch of a busy machine. A timed ray that takes over a
// millisecond was preempted and counts in neither. The ray-free bake replays the outcomes the
// recording kept: all the same work but the ray walks (it must leave the same pages, or the bench
// says so); the bake's time less its time, against the untimed batches, is the other measure.
// Bake times are the process's CPU time, which other processes' work does not inflate.
// Usage: bench_calclight [rounds] (default 3, and two more of the short area rounds); for a
// profiler, bench_calclight 0 bakes the 4096 world once and bench_calclight 0 1 the 1024 world 16 times.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

#include "../tests/fakeentities.h"
#include "../tests/testworld.h"
#include "core/command.h"
#include "core/engine.h"
#include "world/entity.h"
#include "world/lighting.h"
#include "world/mapfile.h"
#include "world/physics.h"
#include "world/worldcommands.h"

namespace {

fakeentities ents;

void addlight(float x, float y, float z, int radius, int r, int g, int b) {
    worldentity *e = new worldentity;
    e->type = ET_LIGHT;
    e->o = vec(x, y, z);
    e->attr1 = (int16_t)radius;
    e->attr2 = (int16_t)r;
    e->attr3 = (int16_t)g;
    e->attr4 = (int16_t)b;
    ents.ents.add(e);
}

void clearlights() {
    for (int i = 0; i < ents.ents.length(); i++) delete ents.ents[i];
    ents.ents.setsize(0);
}

// A hall of 768 x 768 x 256 in a block of rock 1024 on a side at (ox, oy), with a floor of mixed
// textures, six pillars, a step, a shaft from the roof to the top of the rock, and five lights.
void buildroom(int ox, int oy) {
    fillbox(ox, oy, 0, 1024, 1024, 1024, 512);
    fillbox(ox + 128, oy + 128, 128, 768, 768, 256, 32, emptyedgeword);
    for (int x = 128; x < 896; x += 32)
        for (int y = 128; y < 896; y += 32) {
            cube &c = worldcube(ox + x, oy + y, 96, 32);
            setcubefull(c);
            for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(1 + ((x / 32) * 7 + (y / 32) * 3) % 4);
        }
    const int pillars[6][2] = {{256, 256}, {256, 640}, {480, 448}, {640, 256}, {640, 640}, {800, 448}};
    for (const auto &p : pillars) fillbox(ox + p[0], oy + p[1], 128, 64, 64, 256, 32);
    fillbox(ox + 160, oy + 448, 128, 128, 96, 32, 32);
    fillbox(ox + 448, oy + 448, 384, 128, 128, 640, 32, emptyedgeword);
    addlight(ox + 200, oy + 200, 300, 400, 255, 230, 200);
    addlight(ox + 800, oy + 200, 250, 350, 120, 160, 255);
    addlight(ox + 512, oy + 800, 340, 500, 255, 255, 255);
    addlight(ox + 380, oy + 520, 180, 250, 255, 80, 40);
    addlight(ox + 760, oy + 760, 300, 300, 60, 255, 90);
}

// rooms x rooms halls; open sky above the rock.
void buildmap(int rooms) {
    clearlights();
    int scale = 10;
    while ((1 << scale) < rooms * 1024) scale++;
    makeemptymap(scale, true);
    for (int i = 0; i < rooms; i++)
        for (int j = 0; j < rooms; j++) buildroom(i * 1024, j * 1024);
    memset(worldheader.skylight, 128, 3);
    flushlightcache();
}

// --- recording and replaying the bake's rays ---

double cpuseconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct loggedray {
    vec o, ray;
    float radius;
    int mode;
};

std::vector<loggedray> pending;
std::vector<bool> outcomes; // lit, per ray in the order of the bake
size_t replaynext = 0;
double inbakecycles = 0, barecycles = 0, batchsecs = 0; // cycles of the timed rays
unsigned long long inbakeslow = 0, bareslow = 0;
volatile float baresink = 0;

// What the callers read from a result: a light ray is blocked below its radius, a sky ray (radius
// 1e16) is open beyond 1e15.
bool litresult(float radius, float result) { return radius >= 1e16f ? result > 1e15f : !(result < radius); }

// One ray in 8 is timed, by the cycle counter: a clock read per ray would cost a good part of a ray.
enum { timedevery = 8 };
const unsigned long long preempted = 3000000; // cycles: a millisecond or so

unsigned long long cyclecount() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count();
#endif
}

float timedray(const loggedray &r, size_t index, double &cycles, unsigned long long &slow) {
    if (index % timedevery) return castshadowray(r.o, r.ray, r.radius, r.mode);
    unsigned long long start = cyclecount();
    float d = castshadowray(r.o, r.ray, r.radius, r.mode);
    unsigned long long t = cyclecount() - start;
    if (t < preempted) cycles += double(t);
    else slow++;
    return d;
}

// Each batch twice: each ray timed (as inside the bake), then the whole batch on one clock.
void castpending() {
    float sum = 0;
    for (size_t i = 0; i < pending.size(); i++) sum += timedray(pending[i], i, barecycles, bareslow);
    double start = cpuseconds();
    for (const loggedray &r : pending) sum += castshadowray(r.o, r.ray, r.radius, r.mode);
    batchsecs += cpuseconds() - start;
    baresink = baresink + sum;
    pending.clear();
}

float recordray(const vec &o, const vec &ray, float radius, int mode) {
    loggedray l = {o, ray, radius, mode};
    float r = timedray(l, pending.size(), inbakecycles, inbakeslow);
    outcomes.push_back(litresult(radius, r));
    pending.push_back(l);
    if (pending.size() >= (1u << 20)) castpending();
    return r;
}

float replayray(const vec &, const vec &, float radius, int) {
    bool lit = replaynext < outcomes.size() && outcomes[replaynext];
    replaynext++;
    return lit ? radius : -HUGE_VALF;
}


unsigned long long pagedigest() {
    unsigned long long h = 1469598103934665603ull;
    for (int i = 0; i < lmsheets.length(); i++)
        for (int k = 0; k < LM_PAGEBYTES; k++) h = (h ^ lmsheets[i].texels[k]) * 1099511628211ull;
    return h;
}

struct bakefigures {
    double seconds;
    unsigned long long rays, digest;
    int pages;
};

bakefigures bake(int quality) {
    fixedstring cmd;
    formatstr(cmd, "calclight %d", quality);
    double start = cpuseconds();
    runscript(cmd);
    double seconds = cpuseconds() - start;
    return {seconds, bakeshadowrays, pagedigest(), lmsheets.length()};
}

// A bake that records its rays' outcomes and times them inside the bake and alone.
struct rayfigures {
    double inbake, bare; // cycles of the timed rays inside the bake and alone
    double batch;        // seconds of all the rays alone, untimed
    unsigned long long slow;
    double ratio() const { return inbake > 0 ? bare / inbake : 0; } // rate inside / rate alone
};

rayfigures recordbake(int quality) {
    outcomes.clear();
    pending.clear();
    inbakecycles = barecycles = batchsecs = 0;
    inbakeslow = bareslow = 0;
    bakeshadowcaster = recordray;
    bake(quality);
    castpending();
    bakeshadowcaster = nullptr;
    return {inbakecycles, barecycles, batchsecs, inbakeslow + bareslow};
}

// The recorded bake again with every ray's outcome read back, not cast.
bakefigures replaybake(int quality, const bakefigures &real) {
    replaynext = 0;
    bakeshadowcaster = replayray;
    bakefigures f = bake(quality);
    bakeshadowcaster = nullptr;
    if (replaynext != outcomes.size() || f.digest != real.digest)
        printf("warning: the ray-free bake did not follow the real one (%zu of %zu rays)\n", replaynext,
               outcomes.size());
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The same ratio from the bake less the ray-free bake.
double subtractedratio(double bare, const bakefigures &real, const bakefigures &free) {
    double inside = real.seconds - free.seconds;
    return inside > 0 ? bare / inside : 0;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::max(0, atoi(argv[1])) : 3;
    cliententities = &ents;
    if (!rounds) {
        int rooms = argc > 2 && atoi(argv[2]) == 1 ? 1 : 4;
        buildmap(rooms);
        bakefigures f = bake(0);
        for (int i = 1; i < 16 / (rooms * rooms); i++) bake(0);
        printf("%d world: %.3f s, %llu shadow rays, %d pages, digest %016llx\n", worldheader.worldsize, f.seconds,
               f.rays, f.pages, f.digest);
        clearlights();
        return 0;
    }
    buildmap(1);
    printf("map: %d units, 5 lights, sky %d %d %d, %d cube groups\n", worldheader.worldsize, worldheader.skylight[0],
           worldheader.skylight[1], worldheader.skylight[2], allocatedcubegroups);
    for (int q : {0, 2}) {
        rayfigures rays = recordbake(q);
        bakefigures f = bake(q), free = replaybake(q, f);
        double timed = double(f.rays / timedevery);
        printf("quality %d: %.3f s, %llu shadow rays, %d pages (digest %016llx); ray-free bake %.3f s; cycles per ray "
               "inside the bake %.0f, alone %.0f: ratio %.2f (by the ray-free bake %.2f)\n",
               q, f.seconds, f.rays, f.pages, f.digest, free.seconds, rays.inbake / timed, rays.bare / timed,
               rays.ratio(), subtractedratio(rays.batch, f, free));
    }

    std::vector<double> arearatios, rayratios;
    unsigned long long smallrays = 0, bigrays = 0;
    for (int r = 0; r < rounds + 2; r++) {
        buildmap(1);
        bakefigures small1 = bake(0);
        buildmap(4);
        bakefigures big = bake(0);
        buildmap(1);
        bakefigures small2 = bake(0);
        double small = (small1.seconds + small2.seconds) / 2;
        smallrays = small1.rays;
        bigrays = big.rays;
        arearatios.push_back(big.seconds / small);
        printf("area round %d: 1024 world %.3f s and %.3f s; 4096 world %.3f s, %llu shadow rays, %d pages: %.2f\n",
               r + 1, small1.seconds, small2.seconds, big.seconds, big.rays, big.pages, arearatios.back());
    }
    buildmap(4);
    for (int r = 0; r < rounds; r++) {
        rayfigures rays = recordbake(0);
        bakefigures big = bake(0), free = replaybake(0, big);
        double timed = double(big.rays / timedevery);
        rayratios.push_back(rays.ratio());
        printf("ray round %d: 4096 world %.3f s, ray-free %.3f s; cycles per ray inside the bake %.0f, alone %.0f "
               "(%llu preempted): %.2f; by the ray-free bake %.2f\n",
               r + 1, big.seconds, free.seconds, rays.inbake / timed, rays.bare / timed, rays.slow, rays.ratio(),
               subtractedratio(rays.batch, big, free));
    }
    printf("bake time 4096 world / 1024 world (quality 0, median of %d): %.2f (shadow rays %.2f times as many)\n",
           rounds + 2, median(arearatios), smallrays ? double(bigrays) / smallrays : 0.0);
    printf("shadow rays per second inside calclight / bare shadow-ray rate, 4096 world (median of %d): %.2f\n", rounds,
           median(rayratios));
    resetlmstorage();
    clearlights();
    cliententities = nullptr;
    return 0;
}
