// The full geometry build of a large generated map (no GL: vertices in the arrays' own storage), with
// the vertex bytes it produced, against one visibility walk over the same world (computeboundfaces
// tests the faces of every leaf, the floor of any build), given as a ratio.
#include <chrono>
#include <cstdio>

#include "core/engine.h"
#include "randomworld.h"
#include "render/geometry.h"
#include "render/render.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/physics.h"
#include "world/remip.h"
#include "world/worldcommands.h"

namespace {

double seconds(void (*fn)()) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fullbuild() { rebuildgeometry(0); }

struct figures {
    double best;
    long long vertexbytes;
    int arrays, tris, verts;
};

figures measure(int runs) {
    figures f = {1e9, 0, 0, 0, 0};
    for (int r = 0; r < runs; r++) {
        double s = seconds(fullbuild);
        if (s < f.best) f.best = s;
    }
    f.vertexbytes = (long long)statworldverts * vertexsize();
    f.arrays = statarraycount;
    f.tris = statworldtris;
    f.verts = statworldverts;
    return f;
}

} // namespace

int main() {
    capvbo = false;
    makeemptymap(WORLDSCALE, true);
    rng.seed(12345);
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) build(rootcubes[i], half, false, 0);
    remipworld(true); // merges the surfaces
    printf("map: %d units, %ld leaves, %d cube groups\n", worldheader.worldsize, worldleaves(), allocatedcubegroups);

    double walk = 1e9;
    for (int r = 0; r < 3; r++) {
        double s = seconds(computeboundfaces);
        if (s < walk) walk = s;
    }
    printf("visibility walk (baseline): %.3f s\n", walk);

    struct row {
        const char *name;
        int floatpos, lod, vsize;
    } rows[] = {{"default (int16 positions, lodsize 32)", 0, 32, 128},
                {"float positions", 1, 32, 128},
                {"no level of detail", 0, 0, 128},
                {"vacubesize 512", 0, 32, 512}};
    for (const row &r : rows) {
        floatvtx = r.floatpos;
        lodsize = r.lod;
        vacubesize = r.vsize;
        figures f = measure(3);
        printf("%s: %.3f s (%.2f x the walk), %d arrays, %d triangles, %d vertices, %lld vertex bytes (%d per vertex)\n",
               r.name, f.best, walk > 0 ? f.best / walk : 0.0, f.arrays, f.tris, f.verts, f.vertexbytes, vertexsize());
    }
    floatvtx = 0;
    lodsize = 32;
    vacubesize = 128;
    makeemptymap(10, true);
    return 0;
}
