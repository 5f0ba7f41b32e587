// A whole bake of a generated room with pillars, five lights and sky through a shaft in the roof:
// time, shadow rays and rays per second, at quality 0 and 2, against the same map baked without
// shadows (quality -2) in the same run.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "../tests/fakeentities.h"
#include "../tests/testworld.h"
#include "core/command.h"
#include "core/engine.h"
#include "world/entity.h"
#include "world/lighting.h"
#include "world/mapfile.h"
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

void buildmap() {
    makeemptymap(10, true);
    // rock everywhere, a hall of 768 x 768 x 256 with a floor of mixed textures, six pillars, a
    // step and a shaft from the roof to the top of the world
    fillbox(0, 0, 0, 1024, 1024, 1024, 512);
    fillbox(128, 128, 128, 768, 768, 256, 32, emptyedgeword);
    for (int x = 128; x < 896; x += 32)
        for (int y = 128; y < 896; y += 32) {
            cube &c = worldcube(x, y, 96, 32);
            setcubefull(c);
            for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(1 + ((x / 32) * 7 + (y / 32) * 3) % 4);
        }
    const int pillars[6][2] = {{256, 256}, {256, 640}, {480, 448}, {640, 256}, {640, 640}, {800, 448}};
    for (const auto &p : pillars) fillbox(p[0], p[1], 128, 64, 64, 256, 32);
    fillbox(160, 448, 128, 128, 96, 32, 32);
    fillbox(448, 448, 384, 128, 128, 640, 32, emptyedgeword);
    addlight(200, 200, 300, 400, 255, 230, 200);
    addlight(800, 200, 250, 350, 120, 160, 255);
    addlight(512, 800, 340, 500, 255, 255, 255);
    addlight(380, 520, 180, 250, 255, 80, 40);
    addlight(760, 760, 300, 300, 60, 255, 90);
    memset(worldheader.skylight, 128, 3);
    flushlightcache();
}

struct bakefigures {
    double seconds;
    unsigned long long rays;
    int pages;
};

bakefigures bake(int quality) {
    fixedstring cmd;
    formatstr(cmd, "calclight %d", quality);
    auto start = std::chrono::steady_clock::now();
    runscript(cmd);
    auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), bakeshadowrays, lmsheets.length()};
}

} // namespace

int main() {
    cliententities = &ents;
    buildmap();
    printf("map: %d units, 5 lights, sky %d %d %d, %d cube groups\n", worldheader.worldsize, worldheader.skylight[0],
           worldheader.skylight[1], worldheader.skylight[2], allocatedcubegroups);
    bakefigures base = bake(-2);
    printf("quality -2 (no shadows): %.3f s, %d pages\n", base.seconds, base.pages);
    for (int q : {0, 2}) {
        bakefigures f = bake(q);
        printf("quality %d: %.3f s, %llu shadow rays, %.0f rays/s, %d pages, %.2f x the unshadowed bake\n", q,
               f.seconds, f.rays, f.seconds > 0 ? f.rays / f.seconds : 0.0, f.pages,
               base.seconds > 0 ? f.seconds / base.seconds : 0.0);
    }
    resetlmstorage();
    for (int i = 0; i < ents.ents.length(); i++) delete ents.ents[i];
    ents.ents.setsize(0);
    cliententities = nullptr;
    return 0;
}
