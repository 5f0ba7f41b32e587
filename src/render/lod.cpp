// Level-of-detail shapes of parent cubes and the per-level geometry statistics.
#include "geometry.h"
#include "render.h"

#include "../core/command.h"
#include "../core/engine.h"
#include "../world/mapfile.h"
#include "../world/octree.h"
#include "../world/remip.h"

VARF(lodsize, 0, 32, 128, worldheader.lodbyte = (unsigned char)(lodsize & 0xFF));
VAR(loddistance, 0, 2000, 100000);
VAR(showcstats, 0, 0, 1);

geomstatsrow geomstats[32];

// What a shaped parent held before, put back when the build ends: the shapes are only the build's
// view of the tree, so saving, remip, collision and material lookup keep seeing the real cubes.
struct lodrestore {
    cube *c;
    unsigned char edges[12];
    unsigned short tex[6];
    bool hadinfo;
    unsigned char material, boundfaces;
};
static growarray<lodrestore> lodrestores;
static int lodvisited = 0;

static void lodprogress() {
    if (lodvisited++ % 2048 == 0)
        showprogressbars(allocatedcubegroups ? float(lodvisited) / allocatedcubegroups : 0, "generating LOD...", 0,
                         nullptr, 0);
}

static void shapeparent(cube &c) {
    lodrestore &r = lodrestores.add();
    r.c = &c;
    memcpy(r.edges, c.edges, sizeof(r.edges));
    memcpy(r.tex, c.tex, sizeof(r.tex));
    r.hadinfo = c.ext != nullptr;
    r.material = c.ext ? c.ext->material : 0;
    r.boundfaces = c.ext ? c.ext->boundfaces : 0;
    if (c.ext) c.ext->material = 0;
    bool any = false;
    for (int i = 0; i < 8; i++)
        if (!isemptycube(c.children[i])) any = true;
    if (any) shapefromchildren(c);
    else setcubeempty(c);
}

void lodshapes(cube &c, int size) {
    if (!c.children || (c.ext && c.ext->va)) return;
    lodprogress();
    for (int i = 0; i < 8; i++) lodshapes(c.children[i], size / 2);
    if (size > lodsize) return;
    shapeparent(c);
}

void makelodshapes() {
    if (!rootcubes || !lodsize) return;
    lodvisited = 0;
    int ws = worldheader.worldsize;
    for (int i = 0; i < 8; i++) {
        cube &c = rootcubes[i];
        if (!c.children || (c.ext && c.ext->va)) continue;
        lodprogress();
        for (int j = 0; j < 8; j++) lodshapes(c.children[j], ws / 4);
        if (lodsize >= ws / 2) shapeparent(c);
    }
}

void restorelodshapes() {
    for (int i = lodrestores.length() - 1; i >= 0; i--) {
        const lodrestore &r = lodrestores[i];
        cube &c = *r.c;
        memcpy(c.edges, r.edges, sizeof(r.edges));
        memcpy(c.tex, r.tex, sizeof(r.tex));
        // The collection may have made a record for the shape's clip bits; those describe nothing real.
        if (c.ext) {
            c.ext->material = r.hadinfo ? r.material : 0;
            c.ext->boundfaces = r.hadinfo ? r.boundfaces : 0;
        }
    }
    lodrestores.setsize(0);
}

void printcubestats() {
    for (int i = 0; i < 32; i++) {
        const geomstatsrow &s = geomstats[i];
        if (s.size) consoleprint("%d: %d faces, %d leafs, %d nodes", s.size, s.faces, s.leafs, s.nodes);
    }
}
