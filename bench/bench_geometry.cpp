// The full geometry build of large generated maps (no GL: vertices in the arrays' own storage), with
// the vertex bytes it produced, against one visibility walk over the same world (computeboundfaces
// tests the faces of every leaf, the floor of any build). Rounds of the two alternate and the median
// ratio is printed, as the machine is shared. Arguments: the world scales of the per-leaf rows
// (default 12 13; 14 needs some 10 GB), and "rows" to add the settings rows at the first scale.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct figures {
    double ratio, build, walk; // medians
    long long vertexbytes;
    int arrays, tris, verts;
};

figures measure(int rounds) {
    std::vector<double> ratios, builds, walks;
    for (int r = 0; r < rounds; r++) {
        double w = seconds(computeboundfaces), b = seconds(fullbuild);
        ratios.push_back(b / w);
        builds.push_back(b);
        walks.push_back(w);
    }
    figures f;
    f.ratio = median(ratios);
    f.build = median(builds);
    f.walk = median(walks);
    f.vertexbytes = (long long)statworldverts * vertexsize();
    f.arrays = statarraycount;
    f.tris = statworldtris;
    f.verts = statworldverts;
    return f;
}

void makeworld(int scale) {
    makeemptymap(scale, true);
    rng.seed(12345);
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) build(rootcubes[i], half, false, 0);
    remipworld(true); // merges the surfaces
}

} // namespace

int main(int argc, char **argv) {
    capvbo = false;
    std::vector<int> scales;
    bool rows = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "rows")) rows = true;
        else if (atoi(argv[i]) >= 10 && atoi(argv[i]) <= 16) scales.push_back(atoi(argv[i]));
    }
    if (scales.empty()) scales = {12, 13};

    printf("geometry build per leaf (default settings), median of interleaved rounds with the walk:\n");
    double first = 0;
    for (size_t k = 0; k < scales.size(); k++) {
        makeworld(scales[k]);
        long leaves = worldleaves();
        figures f = measure(5);
        double perleaf = f.build / leaves * 1e6;
        if (k == 0) first = perleaf;
        printf("  %d units, %ld leaves, %d cube groups: build %.3f s, %.3f us/leaf, %.2f x the walk (%.3f s, %.3f "
               "us/leaf)%s",
               worldheader.worldsize, leaves, allocatedcubegroups, f.build, perleaf, f.ratio, f.walk,
               f.walk / leaves * 1e6, k ? "" : "\n");
        if (k) printf(", %.2f x the per-leaf time of the first\n", perleaf / first);
        printf("    %d arrays, %d triangles, %d vertices, %lld vertex bytes\n", f.arrays, f.tris, f.verts,
               f.vertexbytes);
    }

    if (rows) {
        makeworld(scales[0]);
        struct row {
            const char *name;
            int floatpos, lod, vsize;
        } settings[] = {{"default (int16 positions, lodsize 32)", 0, 32, 128},
                        {"float positions", 1, 32, 128},
                        {"no level of detail", 0, 0, 128},
                        {"vacubesize 512", 0, 32, 512}};
        for (const row &r : settings) {
            floatvtx = r.floatpos;
            lodsize = r.lod;
            vacubesize = r.vsize;
            figures f = measure(3);
            printf("%s: %.3f s (%.2f x the walk), %d arrays, %d triangles, %d vertices, %lld vertex bytes (%d per "
                   "vertex)\n",
                   r.name, f.build, f.ratio, f.arrays, f.tris, f.verts, f.vertexbytes, vertexsize());
        }
        floatvtx = 0;
        lodsize = 32;
        vacubesize = 128;
    }
    makeemptymap(10, true);
    return 0;
}
