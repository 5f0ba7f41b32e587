// Loading and saving a large generated map, each against its floor timed in the same run: load against
// zlib inflating the same file in-process and against zcat, save against `gzip -6` of the same
// uncompressed bytes, and the in-game `map` (load and geometry build, no GL) against zcat. Rounds of
// ours and the reference alternate; each row prints the median of the per-round ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "randomworld.h"
#include "render/render.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/worldcommands.h"

namespace {

std::string temppath(const char *what) {
    return std::string(P_tmpdir) + "/kmbench_" + std::to_string(getpid()) + what;
}

void makebenchworld() {
    makeemptymap(WORLDSCALE, true);
    rng.seed(12345);
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) build(rootcubes[i], half, false, 0);
}

template <class F> double seconds(F fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool run(const std::string &cmd) { return system(cmd.c_str()) == 0; }

// zlib's own file inflate into one reused buffer: what any loader must spend at least.
size_t inflatefile(const std::string &path) {
    static std::vector<uint8_t> chunk(1 << 18);
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return 0;
    gzbuffer(f, 1 << 17);
    size_t total = 0;
    for (int n; (n = gzread(f, chunk.data(), unsigned(chunk.size()))) > 0;) total += size_t(n);
    gzclose(f);
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n ? (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) : 0;
}

struct row {
    const char *name, *goal;
    std::vector<double> ours, reference, ratio;
    void add(double a, double b) {
        ours.push_back(a);
        reference.push_back(b);
        ratio.push_back(b > 0 ? a / b : 0);
    }
    void print() const {
        printf("%-34s %8.1f ms / %8.1f ms   ratio %.2f (goal %s)\n", name, median(ours) * 1000,
               median(reference) * 1000, median(ratio), goal);
    }
};

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 7;
    if (rounds < 1) rounds = 1;
    capvbo = false;
    const std::string map = temppath(".ogz"), saved = temppath("_saved.ogz"), raw = temppath(".raw"),
                      gz = temppath("_raw.gz");
    makebenchworld();
    long leaves = worldleaves();
    growarray<uint8_t> bytes;
    writemapdata(bytes, false);
    FILE *f = fopen(raw.c_str(), "wb");
    bool ok = f && fwrite(bytes.getbuf(), 1, size_t(bytes.length()), f) == size_t(bytes.length());
    if (f && fclose(f) != 0) ok = false;
    if (!ok || !savemapgz(map.c_str(), false)) {
        fprintf(stderr, "could not write the benchmark map\n");
        return 1;
    }
    printf("map: %ld leaves, %d bytes uncompressed, %zu bytes inflated by zlib\n", leaves, bytes.length(),
           inflatefile(map));
    bytes.setsize(0);
    // "load" after the round count only loads, for a profiler to see the load alone.
    if (argc > 2 && !strcmp(argv[2], "load")) {
        for (int r = 0; r < rounds; r++) ok &= loadmapgz(map.c_str()) == MAPREAD_OK;
        for (const std::string &p : {map, saved, raw, gz}) unlink(p.c_str());
        return ok ? 0 : 1;
    }

    const std::string zcat = "zcat '" + map + "' > /dev/null", gzip6 = "gzip -6 -c '" + raw + "' > '" + gz + "'";
    row load{"load / in-process zlib inflate", "<= 2", {}, {}, {}}, loadz{"load / zcat", "-", {}, {}, {}},
        save{"save / gzip -6", "<= 1.3", {}, {}, {}}, ingame{"in-game map / zcat", "<= 8", {}, {}, {}};
    std::vector<double> ingameload; // of the in-game map, the load over a world with its geometry
    for (int r = 0; r < rounds; r++) {
        // The in-game map replaces a world with its geometry built; the plain load replaces the same
        // map as loaded, so that freeing vertex arrays is not counted against the file.
        double z = seconds([&] { ok &= run(zcat); });
        double replacing = 0;
        double mapping = seconds([&] {
            replacing = seconds([&] { ok &= loadmapgz(map.c_str()) == MAPREAD_OK; });
            rebuildgeometry(0);
        });
        ingameload.push_back(replacing);
        double saving = seconds([&] { ok &= savemapgz(saved.c_str(), false); });
        double g = seconds([&] { ok &= run(gzip6); });
        ok &= loadmapgz(map.c_str()) == MAPREAD_OK;
        double inflate = seconds([&] { inflatefile(map); });
        double loading = seconds([&] { ok &= loadmapgz(map.c_str()) == MAPREAD_OK; });
        load.add(loading, inflate);
        loadz.add(loading, z);
        ingame.add(mapping, z);
        save.add(saving, g);
    }
    if (!ok) fprintf(stderr, "a load, save or reference command failed\n");
    printf("median of %d interleaved rounds:\n", rounds);
    for (const row *w : {&load, &loadz, &ingame, &save}) w->print();
    printf("of the in-game map, the load:     %8.1f ms\n", median(ingameload) * 1000);
    for (const std::string &p : {map, saved, raw, gz}) unlink(p.c_str());
    makeemptymap(10, true);
    return ok ? 0 : 1;
}
