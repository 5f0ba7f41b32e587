// Writes the default map, packages/base/kestrelmoor.ogz, and its configuration script under
// <source root>: genmap <source root>
// The world is built with the engine's own octree, shapes, materials, entities and texture slots,
// lit with calclight and saved with the map writer. It runs without a window: no GL is touched, the
// shaders are only recorded (their types choose the lightmap kinds), and nothing here reads the clock,
// so the same build always writes the same bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/command.h"
#include "core/engine.h"
#include "game/game.h"
#include "render/shader.h"
#include "world/entity.h"
#include "world/lightcache.h"
#include "world/mapfile.h"
#include "world/material.h"
#include "world/octree.h"
#include "world/planecache.h"

namespace {

// Slots of data/textures.cfg.
enum { TSTONE = 1, TSTONEBUMP = 2, TBRICKBUMP = 3, TWOOD = 4, TMETALBUMP = 5, TLAVAROCK = 6, TGRASSBUMP = 7,
       TBRICK = 8, TMETAL = 9, TGRASS = 10 };

// Map-model slots of data/mapmodels.cfg.
enum { MMBARREL = 0, MMCRATE = 1, MMLAMP = 2, MMPLATFORM = 3 };

// Particle entities: attr1 the effect; a shaped emitter's attr2 is 256 plus its shape and axis code.
enum { PFIRE = 0, PSMOKE = 1, PTRAILS = 10, PSUNSPARKLE = 35, PSHAPE = 256, PCONEUP = 6 };

// Heights: every floor is at or above FLOORZ and the courtyard is open to the top of the world.
enum { WORLDSCALE = 10, FLOORZ = 960, TOPZ = 1024 };

struct box {
    int x0, y0, z0, x1, y1, z1; // [x0, x1) x [y0, y1) x [z0, z1)
};

// A space and the slots of the faces that bound it: those below it, around it and above it.
struct region {
    box b;
    int floor, wall, ceiling;
};

// First match wins, so the small places come before the rooms around them.
const region regions[] = {
    {{576, 464, 940, 672, 560, 960}, TSTONEBUMP, TSTONEBUMP, TSTONEBUMP},        // the pool
    {{304, 592, 960, 336, 640, 1008}, TWOOD, TSTONE, TSTONE},                    // the stairs
    {{416, 496, 960, 448, 528, 992}, TSTONEBUMP, TSTONEBUMP, TSTONEBUMP},        // hall to courtyard
    {{416, 448, 976, 448, 464, 992}, TSTONEBUMP, TSTONEBUMP, TSTONEBUMP},        // its windows
    {{416, 560, 976, 448, 576, 992}, TSTONEBUMP, TSTONEBUMP, TSTONEBUMP},
    {{224, 416, 960, 416, 608, 1008}, TWOOD, TBRICKBUMP, TSTONE},                // hall
    {{448, 384, 960, 704, 640, TOPZ}, TGRASSBUMP, TSTONEBUMP, TSTONE},           // courtyard
    {{224, 640, 984, 416, 800, 1016}, TWOOD, TMETALBUMP, TWOOD},                 // upper room
    {{288, 272, 960, 320, 416, 1008}, TMETAL, TSTONE, TSTONE},                   // ramp corridor
    {{192, 128, 976, 400, 272, 1016}, TSTONEBUMP, TBRICK, TMETAL},               // south room
};

const region *regionat(int x, int y, int z) {
    for (const region &r : regions)
        if (x >= r.b.x0 && x < r.b.x1 && y >= r.b.y0 && y < r.b.y1 && z >= r.b.z0 && z < r.b.z1) return &r;
    return nullptr;
}

// The cube of edge grid at (x, y, z), split out of the tree; whatever was below it is gone.
cube &cubeat(int x, int y, int z, int grid) {
    cube *c = findcubeat(x, y, z, grid, lookupsplit);
    if (c->children) {
        freecubegroup(c->children);
        c->children = nullptr;
    }
    dropcubeplanes(c);
    return *c;
}

// A box off its grid would quietly cover more than it says (a room open to the sky, say).
void checkgrid(const box &b, int grid) {
    const int v[6] = {b.x0, b.y0, b.z0, b.x1, b.y1, b.z1};
    for (int k : v)
        if (k % grid) {
            fprintf(stderr, "genmap: box %d %d %d .. %d %d %d is off its grid %d\n", b.x0, b.y0, b.z0, b.x1, b.y1, b.z1, grid);
            exit(1);
        }
}

void fill(const box &b, int grid, unsigned int edge, int material = MAT_AIR) {
    checkgrid(b, grid);
    for (int x = b.x0; x < b.x1; x += grid)
        for (int y = b.y0; y < b.y1; y += grid)
            for (int z = b.z0; z < b.z1; z += grid) {
                cube &c = cubeat(x, y, z, grid);
                setedgewords(c, edge);
                if (material || c.ext) ensurecubeinfo(c).material = (unsigned char)material;
            }
}

void carve(const box &b, int grid) { fill(b, grid, emptyedgeword); }
void solid(const box &b, int grid) { fill(b, grid, fulledgeword); }

// A solid cube whose top corners stand at these heights (eighths of its edge), by x and y side.
void slopedcube(int x, int y, int z, int size, int h00, int h10, int h01, int h11) {
    cube &c = cubeat(x, y, z, size);
    setcubefull(c);
    const int heights[2][2] = {{h00, h01}, {h10, h11}};
    for (int xb = 0; xb < 2; xb++)
        for (int yb = 0; yb < 2; yb++) {
            const int corner[3] = {xb * 8, yb * 8, 8};
            unsigned char &e = c.edges[edgeindex(2, corner)];
            e = makeedge(edgelow(e), heights[xb][yb]);
        }
}

bool airat(int x, int y, int z) {
    int ws = worldheader.worldsize;
    if (x < 0 || y < 0 || z < 0 || x >= ws || y >= ws || z >= ws) return false;
    const cube *c = findcubeat(x, y, z, 1);
    return c && !isfullcube(*c);
}

// The slot of face o of a cube: the region of the first open place in front of it.
int faceslot(int x, int y, int z, int size, int o) {
    int d = o / 2, a = (d + 1) % 3, b = (d + 2) % 3;
    int origin[3] = {x, y, z};
    int steps = size >= 8 ? 8 : size;
    for (int i = 0; i < steps; i++)
        for (int j = 0; j < steps; j++) {
            int p[3];
            p[d] = (o & 1) ? origin[d] + size : origin[d] - 1;
            p[a] = origin[a] + (2 * i + 1) * size / (2 * steps);
            p[b] = origin[b] + (2 * j + 1) * size / (2 * steps);
            if (!airat(p[0], p[1], p[2])) continue;
            const region *r = regionat(p[0], p[1], p[2]);
            if (!r) continue;
            return o == 5 ? r->floor : o == 4 ? r->ceiling : r->wall;
        }
    return TSTONE;
}

void paint(cube *group, int x, int y, int z, int size) {
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        int cx = x + octabit(i, 0) * size, cy = y + octabit(i, 1) * size, cz = z + octabit(i, 2) * size;
        if (c.children) {
            paint(c.children, cx, cy, cz, size / 2);
            continue;
        }
        if (isemptycube(c)) continue;
        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)faceslot(cx, cy, cz, size, o);
    }
}

void paintleaves(cube &c, int o, int slot) {
    if (c.children) {
        for (int i = 0; i < 8; i++) paintleaves(c.children[i], o, slot);
        return;
    }
    for (int f = 0; f < 6; f++)
        if (o < 0 || f == o) c.tex[f] = (unsigned short)slot;
}

// Faces o (or all with -1) of the cubes of the box, split to grid and below, take the slot.
void paintbox(const box &b, int grid, int o, int slot) {
    checkgrid(b, grid);
    for (int x = b.x0; x < b.x1; x += grid)
        for (int y = b.y0; y < b.y1; y += grid)
            for (int z = b.z0; z < b.z1; z += grid) paintleaves(*findcubeat(x, y, z, grid, lookupsplit), o, slot);
}

void addentity(int type, float x, float y, float z, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0) {
    worldentity *e = cliententities->makeentity();
    e->type = (uint8_t)type;
    e->o = vec(x, y, z);
    e->attr1 = (int16_t)a1;
    e->attr2 = (int16_t)a2;
    e->attr3 = (int16_t)a3;
    e->attr4 = (int16_t)a4;
    cliententities->entitylist().add(e);
}

// Solid rock with the rooms carved out of it near the top of the world.
void buildworld() {
    // The courtyard, open to the sky, with a pool of water sunk in its floor, brick columns in three
    // corners, and along its north side a terrace reached by a ramp, with two crates on it.
    carve({448, 384, FLOORZ, 704, 640, TOPZ}, 32);
    carve({576, 464, 944, 672, 560, FLOORZ}, 16);
    fill({576, 464, 944, 672, 560, 956}, 4, emptyedgeword, MAT_WATER);
    solid({448, 384, FLOORZ, 464, 400, TOPZ}, 16);
    solid({688, 384, FLOORZ, 704, 400, TOPZ}, 16);
    solid({448, 624, FLOORZ, 464, 640, TOPZ}, 16);
    solid({576, 592, FLOORZ, 704, 640, FLOORZ + 16}, 16);
    for (int y = 592; y < 640; y += 16) {
        slopedcube(544, y, FLOORZ, 16, 0, 4, 0, 4);
        slopedcube(560, y, FLOORZ, 16, 4, 8, 4, 8);
    }
    solid({672, 608, FLOORZ + 16, 688, 624, FLOORZ + 32}, 16);
    solid({656, 616, FLOORZ + 16, 664, 624, FLOORZ + 24}, 8);

    // The hall west of it, with two pillars, and a doorway and two windows between them.
    carve({224, 416, FLOORZ, 416, 608, 1008}, 16);
    solid({288, 504, FLOORZ, 304, 520, 1008}, 8);
    solid({336, 504, FLOORZ, 352, 520, 1008}, 8);
    carve({416, 496, FLOORZ, 448, 528, 992}, 16);
    carve({416, 448, 976, 448, 464, 992}, 16);
    carve({416, 560, 976, 448, 576, 992}, 16);

    // Stairs of six steps of 4 up to the room north of the hall, half of them in the wall's passage.
    carve({304, 608, FLOORZ, 336, 640, 1008}, 16);
    for (int i = 0; i < 6; i++) {
        int y = 592 + 8 * i, top = FLOORZ + 4 * (i + 1);
        for (int x = 304; x < 336; x += 8) {
            if (top - FLOORZ >= 8) solid({x, y, FLOORZ, x + 8, y + 8, FLOORZ + 8 * ((top - FLOORZ) / 8)}, 8);
            if (top % 8) slopedcube(x, y, top - 4, 8, 4, 4, 4, 4);
        }
    }
    carve({224, 640, 984, 416, 800, 1016}, 8);

    // A corridor south of the hall whose ramp climbs 16 into the south room.
    carve({288, 272, FLOORZ, 320, 416, 1008}, 16);
    solid({288, 272, FLOORZ, 320, 320, FLOORZ + 16}, 16);
    for (int k = 0; k < 4; k++) {
        int y = 384 - 16 * (k + 1);
        for (int x = 288; x < 320; x += 16) slopedcube(x, y, FLOORZ, 16, 2 * k + 2, 2 * k + 2, 2 * k, 2 * k);
    }
    carve({192, 128, 976, 400, 272, 1016}, 8);
    // The wall behind the glowing panel, in cubes small enough to carry it.
    solid({264, 120, 976, 328, 128, 1016}, 8);

    paint(rootcubes, 0, 0, 0, worldheader.worldsize / 2);
    paintbox({672, 608, FLOORZ + 16, 688, 624, FLOORZ + 32}, 16, -1, TWOOD);
    paintbox({656, 616, FLOORZ + 16, 664, 624, FLOORZ + 24}, 8, -1, TWOOD);
    paintbox({448, 384, FLOORZ, 464, 400, TOPZ}, 16, -1, TBRICKBUMP);
    paintbox({688, 384, FLOORZ, 704, 400, TOPZ}, 16, -1, TBRICKBUMP);
    paintbox({448, 624, FLOORZ, 464, 640, TOPZ}, 16, -1, TBRICKBUMP);
    paintbox({576, 592, FLOORZ, 704, 640, FLOORZ + 16}, 16, -1, TBRICKBUMP);
    paintbox({576, 592, FLOORZ, 704, 640, FLOORZ + 16}, 16, 5, TSTONEBUMP);
    paintbox({544, 592, FLOORZ, 576, 640, FLOORZ + 16}, 16, -1, TSTONEBUMP);
    // paving around the pool, and a brick band along the top of the courtyard's walls
    paintbox({560, 448, 944, 688, 464, FLOORZ}, 16, 5, TSTONEBUMP);
    paintbox({560, 560, 944, 688, 576, FLOORZ}, 16, 5, TSTONEBUMP);
    paintbox({560, 464, 944, 576, 560, FLOORZ}, 16, 5, TSTONEBUMP);
    paintbox({672, 464, 944, 688, 560, FLOORZ}, 16, 5, TSTONEBUMP);
    paintbox({432, 384, 1008, 448, 640, TOPZ}, 16, 1, TBRICKBUMP);
    paintbox({704, 384, 1008, 720, 640, TOPZ}, 16, 0, TBRICKBUMP);
    paintbox({448, 368, 1008, 704, 384, TOPZ}, 16, 3, TBRICKBUMP);
    paintbox({448, 640, 1008, 704, 656, TOPZ}, 16, 2, TBRICKBUMP);
    paintbox({264, 120, 984, 328, 128, 1000}, 8, 3, TLAVAROCK);

    // Facing the pool and the courtyard's far wall, with the sky above it.
    addentity(ET_PLAYERSTART, 472, 512, FLOORZ + 16, 90);
    addentity(ET_LIGHT, 256, 448, 1000, 176, 255, 214, 160);
    addentity(ET_LIGHT, 384, 576, 1000, 176, 255, 214, 160);
    addentity(ET_LIGHT, 620, 512, 990, 192, 150, 180, 230);
    addentity(ET_LIGHT, 480, 620, 1000, 128, 255, 190, 120);
    addentity(ET_LIGHT, 320, 624, 1002, 72, 255, 230, 190);
    addentity(ET_LIGHT, 272, 704, 1008, 160, 180, 190, 210);
    addentity(ET_LIGHT, 376, 760, 1008, 128, 180, 190, 210);
    addentity(ET_LIGHT, 304, 348, 1000, 96, 255, 200, 140);
    addentity(ET_LIGHT, 232, 240, 1008, 176, 210, 190, 255);
    addentity(ET_LIGHT, 360, 168, 1006, 160, 255, 150, 90);

    // In view of the player start: a barrel and a crate by the pool and a lamp near the south wall.
    // Their slots are those of data/mapmodels.cfg (attr1 the yaw, attr2 the slot).
    addentity(ET_MAPMODEL, 530, 452, FLOORZ, 0, MMBARREL);
    addentity(ET_MAPMODEL, 522, 578, FLOORZ, 20, MMCRATE);
    addentity(ET_MAPMODEL, 560, 408, FLOORZ, 0, MMLAMP);

    // Effects (attr1 the kind), in view of the player start but for the sun: a fire with a smoke vent
    // over it in the courtyard's south-east corner, and a fountain of sparks (trails thrown up a cone)
    // on the terrace.
    addentity(ET_PARTICLES, 632, 424, FLOORZ + 3, PFIRE);
    addentity(ET_PARTICLES, 632, 424, FLOORZ + 8, PSMOKE, 0);
    addentity(ET_PARTICLES, 616, 612, FLOORZ + 18, PTRAILS, PSHAPE + PCONEUP, 7, 0xFA4);
    // The sun's flare, with sparkles, near where the sky box paints the sun as seen from the start
    // (just left of its first view); a flare entity must be near the player and in open air, so it
    // hangs under the top of the courtyard.
    addentity(ET_PARTICLES, 550, 609, TOPZ - 4, PSUNSPARKLE, 255, 236, 200);
}

const char *mapcfg =
    "// Kestrel Moor: the settings of the default map, run each time it loads\n"
    "fogcolour 0x8FA3B8\n"
    "fog 1400\n"
    "watercolour 22 58 72\n"
    "waterfog 60\n";

// A temporary name of this process beside path: builds in several trees may run at once, and a reader
// never sees a half-written file.
std::string tempname(const char *path) { return std::string(path) + "." + std::to_string(getpid()) + ".tmp"; }

bool writetext(const char *path, const char *text) {
    std::string temp = tempname(path);
    FILE *f = fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = fputs(text, f) >= 0;
    ok = fclose(f) == 0 && ok && rename(temp.c_str(), path) == 0;
    if (!ok) remove(temp.c_str());
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: genmap <source root>\n");
        return 2;
    }
    mkdir("packages", 0755);
    mkdir("packages/base", 0755);

    // The shooter's entity handler, so the file carries its module name and every entity is kept.
    startgamemodule("fps");
    loadstdshaders();
    // The slots only: the rest of the default map settings (the sky) wants textures, so GL.
    if (!runcfgfile("data/textures.cfg")) {
        fprintf(stderr, "genmap: cannot read data/textures.cfg\n");
        return 1;
    }
    // The map-model slots, so the barrel, the crate and the lamp cast their shadows in the bake.
    if (!runcfgfile("data/mapmodels.cfg")) {
        fprintf(stderr, "genmap: cannot read data/mapmodels.cfg\n");
        return 1;
    }
    worldfileheader &h = worldheader;
    memset(&h, 0, sizeof(h));
    memcpy(h.magic, "VEVA", 4);
    h.version = MAPVERSION;
    h.headersize = MAPHEADERSIZE;
    h.worldsize = 1 << WORLDSCALE;
    h.legacyword = -100000;
    h.lerpangle = 44;
    h.lerpsubdiv = 2;
    h.lerpsubdivsize = 4;
    rootcubes = alloccubegroup(fulledgeword);
    setvarbyname("lighterror", 8, true);
    setvarbyname("bumperror", 3, true);
    setvarbyname("lightprecision", 16, true);
    setvarbyname("ambient", 20, true);
    worldheader.skylight[0] = 150;
    worldheader.skylight[1] = 158;
    worldheader.skylight[2] = 176;
    worldheader.watercolour[0] = 22;
    worldheader.watercolour[1] = 58;
    worldheader.watercolour[2] = 72;
    copystring(worldheader.title, "Kestrel Moor", sizeof(worldheader.title));

    buildworld();
    flushlightcache();
    runscript("calclight 0");

    const char *map = "packages/base/kestrelmoor.ogz";
    std::string temp = tempname(map);
    if (!savemapgz(temp.c_str(), false) || rename(temp.c_str(), map) != 0) {
        remove(temp.c_str());
        fprintf(stderr, "genmap: could not write %s\n", map);
        return 1;
    }
    if (!writetext("packages/base/kestrelmoor.cfg", mapcfg)) {
        fprintf(stderr, "genmap: could not write packages/base/kestrelmoor.cfg\n");
        return 1;
    }
    printf("genmap: wrote %s (%d entities, %d lightmaps)\n", map, worldheader.entitycount, worldheader.lightmapcount);
    return 0;
}
