// Whole bakes of generated rooms with pillars, five lights each and sky through a shaft in the roof:
// one room in a 1024 world, and 4 x 4 of them in a 4096 world (16 times the area).
// - the 1024 room at quality 0 and 2: time, shadow rays, and the bake's rate of shadow rays (rays over
//   the bake's time less that of a ray-free bake) against the bare rate of the same rays cast alone;
// - interleaved rounds on both worlds at quality 0, printing the medians of bake time 4096 / 1024
//   and of the rate of shadow rays inside the 4096 bake / their bare rate.
// The ray-free bake replays the outcomes recorded from a real bake, so it does all the same work but
// the ray walks; the bare rate casts the recorded rays alone, in order, in batches.
// Times are the process's CPU time, which a busy machine's other work does not inflate.
// Usage: bench_calclight [rounds] (default 3; 0 bakes the 4096 world once, for a profiler).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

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
double baresecs = 0;
volatile float baresink = 0;

// What the callers read from a result: a light ray is blocked below its radius, a sky ray (radius
// 1e16) is open beyond 1e15.
bool litresult(float radius, float result) { return radius >= 1e16f ? result > 1e15f : !(result < radius); }

void castpending() {
    double start = cpuseconds();
    float sum = 0;
    for (const loggedray &r : pending) sum += castshadowray(r.o, r.ray, r.radius, r.mode);
    baresecs += cpuseconds() - start;
    baresink = baresink + sum;
    pending.clear();
}

float recordray(const vec &o, const vec &ray, float radius, int mode) {
    float r = castshadowray(o, ray, radius, mode);
    outcomes.push_back(litresult(radius, r));
    pending.push_back({o, ray, radius, mode});
    if (pending.size() >= (1u << 20)) castpending();
    return r;
}

float replayray(const vec &, const vec &, float radius, int) {
    bool lit = replaynext < outcomes.size() && outcomes[replaynext];
    replaynext++;
    return lit ? radius : -HUGE_VALF;
}

float (*const realcaster)(const vec &, const vec &, float, int) = bakeshadowcaster;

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

// A bake that records its rays' outcomes, then casts them alone: the bare seconds of those rays.
double recordbake(int quality) {
    outcomes.clear();
    pending.clear();
    baresecs = 0;
    bakeshadowcaster = recordray;
    bake(quality);
    castpending();
    bakeshadowcaster = realcaster;
    return baresecs;
}

// The recorded bake again with every ray's outcome read back, not cast.
bakefigures replaybake(int quality, const bakefigures &real) {
    replaynext = 0;
    bakeshadowcaster = replayray;
    bakefigures f = bake(quality);
    bakeshadowcaster = realcaster;
    if (replaynext != outcomes.size() || f.digest != real.digest)
        printf("warning: the ray-free bake did not follow the real one (%zu of %zu rays)\n", replaynext,
               outcomes.size());
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Shadow rays per second inside the bake over their bare rate.
double rayratio(double bare, const bakefigures &real, const bakefigures &free) {
    double inside = real.seconds - free.seconds;
    return inside > 0 ? bare / inside : 0;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::max(0, atoi(argv[1])) : 3;
    cliententities = &ents;
    if (!rounds) {
        buildmap(4);
        bakefigures f = bake(0);
        printf("4096 world: %.3f s, %llu shadow rays, %d pages, digest %016llx\n", f.seconds, f.rays, f.pages,
               f.digest);
        clearlights();
        return 0;
    }
    buildmap(1);
    printf("map: %d units, 5 lights, sky %d %d %d, %d cube groups\n", worldheader.worldsize, worldheader.skylight[0],
           worldheader.skylight[1], worldheader.skylight[2], allocatedcubegroups);
    for (int q : {0, 2}) {
        double bare = recordbake(q);
        bakefigures f = bake(q), free = replaybake(q, f);
        double inside = f.seconds - free.seconds;
        printf("quality %d: %.3f s, %llu shadow rays, %d pages (digest %016llx); ray-free bake %.3f s; %.0f rays/s "
               "inside the bake, %.0f bare, ratio %.2f\n",
               q, f.seconds, f.rays, f.pages, f.digest, free.seconds, inside > 0 ? f.rays / inside : 0.0,
               bare > 0 ? f.rays / bare : 0.0, rayratio(bare, f, free));
    }

    std::vector<double> arearatios, rayratios;
    for (int r = 0; r < rounds; r++) {
        buildmap(1);
        bakefigures small = bake(0);
        buildmap(4);
        double bare = recordbake(0);
        bakefigures big = bake(0), free = replaybake(0, big);
        arearatios.push_back(big.seconds / small.seconds);
        rayratios.push_back(rayratio(bare, big, free));
        printf("round %d: 1024 world %.3f s; 4096 world %.3f s, %llu shadow rays, %d pages, ray-free %.3f s, "
               "bare rays %.3f s\n",
               r + 1, small.seconds, big.seconds, big.rays, big.pages, free.seconds, bare);
    }
    printf("bake time 4096 world / 1024 world (quality 0, median of %d): %.2f\n", rounds, median(arearatios));
    printf("shadow rays per second inside calclight / bare shadow-ray rate, 4096 world (median of %d): %.2f\n", rounds,
           median(rayratios));
    resetlmstorage();
    clearlights();
    cliententities = nullptr;
    return 0;
}
