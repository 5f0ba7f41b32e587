// Editing a large selection of a 4096-unit world: filled layer by layer, rotated and undone in one
// step (all in one frame), timed and with the heap's peak per cube touched, against a plain walk over
// the same cubes in the same run, given as a ratio. Without the edit operations it times the undo
// capture and the undo of the unchanged box alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/command.h"
#include "core/engine.h"
#include "edit/edit.h"
#include "randomworld.h"
#include "render/render.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/worldcommands.h"

namespace {

size_t heapnow = 0, heappeak = 0;

// Every allocation carries its size in front (16 bytes keep the alignment), so the heap in use and
// its peak are known exactly.
void *counted(size_t n) {
    size_t *p = static_cast<size_t *>(malloc(n + 16));
    if (!p) return nullptr;
    *p = n;
    heapnow += n;
    if (heapnow > heappeak) heappeak = heapnow;
    return reinterpret_cast<char *>(p) + 16;
}

void uncounted(void *q) {
    if (!q) return;
    size_t *p = reinterpret_cast<size_t *>(static_cast<char *>(q) - 16);
    heapnow -= *p;
    free(p);
}

void *countedorabort(size_t n) {
    void *p = counted(n);
    if (!p) abort();
    return p;
}

} // namespace

void *operator new(size_t n) { return countedorabort(n); }
void *operator new[](size_t n) { return countedorabort(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void operator delete(void *p) noexcept { uncounted(p); }
void operator delete[](void *p) noexcept { uncounted(p); }
void operator delete(void *p, size_t) noexcept { uncounted(p); }
void operator delete[](void *p, size_t) noexcept { uncounted(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { uncounted(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { uncounted(p); }

namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct walked {
    long long nodes = 0;
    unsigned long long hash = 1469598103934665603ull;
};

void walktree(const cube &c, walked &w) {
    w.nodes++;
    for (unsigned char e : c.edges) w.hash = (w.hash ^ e) * 1099511628211ull;
    for (unsigned short t : c.tex) w.hash = (w.hash ^ t) * 1099511628211ull;
    if (c.children)
        for (int i = 0; i < 8; i++) walktree(c.children[i], w);
}

// The plain walk: every cube of the box looked up without subdividing, and its subtree visited.
walked walkbox(const editselection &sel) {
    walked w;
    int g = sel.grid;
    for (int k = 0; k < sel.s[2]; k++)
        for (int j = 0; j < sel.s[1]; j++)
            for (int i = 0; i < sel.s[0]; i++) walktree(*findcubeat(sel.o[0] + i * g, sel.o[1] + j * g, sel.o[2] + k * g, -g), w);
    return w;
}

void makeworld() {
    makeemptymap(WORLDSCALE, true);
    rng.seed(12345);
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) build(rootcubes[i], half, false, 0);
    rebuildgeometry(0);
    printf("world: %d units, %ld leaves\n", worldheader.worldsize, worldleaves());
}

void run(int n, int grid, bool haveops) {
    makeworld();
    editselection sel;
    sel.o[0] = sel.o[1] = sel.o[2] = 1024;
    sel.s[0] = sel.s[1] = n;
    sel.s[2] = n / 2;
    sel.grid = grid;
    sel.orient = 5;
    sel.cxs = 2 * n, sel.cys = 2 * n;
    long long cubes = (long long)sel.s[0] * sel.s[1] * sel.s[2];

    double walktime = 1e9;
    walked before;
    for (int r = 0; r < 3; r++) {
        auto start = std::chrono::steady_clock::now();
        before = walkbox(sel);
        double t = since(start);
        if (t < walktime) walktime = t;
    }

    trimundolists(0);
    forgetundoselection();
    size_t heapstart = heapnow;
    heappeak = heapnow;
    double filltime = 0, rotatetime = 0;
    auto start = std::chrono::steady_clock::now();
    if (haveops) {
        // each fill pushes the layer above the selection up into it
        editselection layer = sel;
        layer.s[2] = 1;
        layer.o[2] = sel.o[2] - sel.grid;
        currentselection = layer;
        for (int k = 0; k < sel.s[2]; k++) runscript("editface -1 1");
        filltime = since(start);
        auto rotatestart = std::chrono::steady_clock::now();
        currentselection = sel;
        runscript("rotate 1");
        rotatetime = since(rotatestart);
    } else {
        currentselection = sel;
        captureundo();
        filltime = since(start);
    }
    int records = undostack.length();
    auto undostart = std::chrono::steady_clock::now();
    runscript("undo");
    double undotime = since(undostart), edittime = since(start);
    size_t peak = heappeak - heapstart;
    walked after = walkbox(sel);

    printf("box %d x %d x %d at grid %d: %lld cubes, %lld nodes in their subtrees\n", sel.s[0], sel.s[1], sel.s[2], sel.grid,
           cubes, before.nodes);
    printf("  walk (reference): %.3f ms, %.1f ns per cube\n", walktime * 1e3, walktime * 1e9 / cubes);
    if (haveops)
        printf("  fill %.3f ms, rotate %.3f ms, undo of %d records %.3f ms\n", filltime * 1e3, rotatetime * 1e3, records,
               undotime * 1e3);
    else
        printf("  capture %.3f ms, undo %.3f ms\n", filltime * 1e3, undotime * 1e3);
    printf("  all: %.3f ms, %.1f ns per cube, %.1f x the walk\n", edittime * 1e3, edittime * 1e9 / cubes,
           walktime > 0 ? edittime / walktime : 0.0);
    printf("  peak heap above the start: %zu bytes, %.1f per cube; world restored: %s\n", peak, double(peak) / cubes,
           after.hash == before.hash && after.nodes == before.nodes ? "yes" : "NO");
    trimundolists(0);
}

} // namespace

int main() {
    capvbo = false; // geometry in the arrays' own storage: no GL
    ineditmode = true;
    undomegs = 100;
    realmillis = 1; // the clock stands still: every record is of one frame
    bool haveops = hasident("editface") && hasident("rotate");
    if (!haveops) printf("the edit operations are not built: capture and undo of the unchanged box only\n");
    // grid 16 boxes hold subtrees (the world's leaves go down to 8); the grid 8 box is the large one
    run(32, 16, haveops);
    run(64, 16, haveops);
    run(128, 8, haveops);
    ineditmode = false;
    makeemptymap(10, true);
    return 0;
}
