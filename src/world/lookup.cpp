// Lookup of cubes at a position, subdivision, material at a point and the clip description of a cube.
#include "octree.h"

#include <cstdio>
#include <cstdlib>

#include "../core/command.h"
#include "../core/engine.h"
#include "faces.h"
#include "mapfile.h"

// Written at the end of a successful descent and overwritten by the next one, so a caller that
// needs them must read them before another lookup. A lookup that returns null leaves the old
// values.
int lookuporigin[3] = {0, 0, 0}, lookupsize = 0;

// From a group of cubes of half s at o down towards p; the cube found is the last lookup.
static cube *descend(cube *group, int s, int o[3], const long long p[3], long long want, bool grow) {
    cube *c = nullptr;
    for (;;) {
        // The halving comes first, so callers pass twice the size of the group's cubes. The
        // descent ends at the first size not above want: in a world of 1024 with want = 100 it
        // passes 512, 256 and 128 and stops at 64. With want = 0 it runs on to a leaf.
        s >>= 1;
        int i = 0;
        for (int e = 2; e >= 0; e--)
            if ((long long)o[e] + s <= p[e]) {
                i |= 1 << e;
                o[e] += s;
            }
        c = &group[i];
        // A tree that holds children below the smallest cube is cut off there.
        if (want >= s || s <= 1) break;
        // When growing, a leaf that is still too large is split on the spot and the descent goes
        // on into its new children; otherwise the larger leaf is the answer.
        if (!c->children) {
            if (!grow) break;
            splitcube(*c, true);
        }
        group = c->children;
    }
    for (int e = 0; e < 3; e++) lookuporigin[e] = o[e];
    lookupsize = s;
    return c;
}

// A positive size with lookupsplit may subdivide the tree to reach that size. A negative size sets
// the same limit but does not split, and 0 asks for the leaf. The result is null without a world.
cube *findcubeat(int x, int y, int z, int size, lookupmode mode) {
    int ws = worldheader.worldsize;
    if (!rootcubes || !isvalidworldsize(ws)) return nullptr;
    // Widened before the sign change, since the smallest int has no positive counterpart.
    long long want = size < 0 ? -(long long)size : size;
    int o[3] = {0, 0, 0};
    const long long p[3] = {x, y, z};
    return descend(rootcubes, ws, o, p, want, mode == lookupsplit && size > 0);
}

cube *findneighbourcube(int x, int y, int z, int step, int size, int o, lookupmode mode) {
    if (o < 0 || o > 5) return nullptr;
    long long p[3] = {x, y, z};
    // Face numbers hold the axis in o / 2 and the direction in the low bit: o = 5 moves the point
    // up along z by step, o = 4 down.
    p[o / 2] += (o & 1) ? (long long)step : -(long long)step;
    // Everything past the world's faces descends alike, so the moved point can be held in range.
    int ws = worldheader.worldsize;
    for (int e = 0; e < 3; e++) p[e] = p[e] < -1 ? -1 : p[e] > ws ? ws : p[e];
    return findcubeat(int(p[0]), int(p[1]), int(p[2]), size, mode);
}

// Records the groups from the root down to the one that holds the cube of exactly this origin and
// size, so findneighbourfrom can start low in the tree. Depth 0 marks failure: no world, a size of
// 0 or less, a tree deeper than the path can hold, or no such cube.
void findcubepath(int x, int y, int z, int size, cubepath &path) {
    path.depth = 0;
    int ws = worldheader.worldsize;
    if (!rootcubes || !isvalidworldsize(ws) || size <= 0) return;
    cube *group = rootcubes;
    int s = ws / 2, o[3] = {0, 0, 0};
    const int p[3] = {x, y, z};
    for (;;) {
        if (path.depth >= cubepath::maxdepth) break;
        path.push(group, o[0], o[1], o[2], s);
        int i = 0, co[3];
        for (int e = 0; e < 3; e++) {
            co[e] = o[e];
            if ((long long)o[e] + s <= p[e]) {
                i |= 1 << e;
                co[e] += s;
            }
        }
        // Sizes halve on the way down, so once s reaches size the search is decided. An origin off
        // the grid fails here: size 64 at x = 32 lands in the cube at x = 0.
        if (s <= size) {
            if (s == size && co[0] == x && co[1] == y && co[2] == z) return;
            break;
        }
        if (!group[i].children) break;
        group = group[i].children;
        for (int e = 0; e < 3; e++) o[e] = co[e];
        s /= 2;
    }
    path.depth = 0;
}

// Gives what findneighbourcube would give for a lookup that does not split, but starts from the
// deepest suitable group of the path. A path whose first group is not the current root falls back
// to the full descent.
cube *findneighbourfrom(const cubepath &path, int x, int y, int z, int step, int size, int o) {
    int ws = worldheader.worldsize;
    if (!path.usable() || o < 0 || o > 5 || !rootcubes || path.groups[0] != rootcubes || !isvalidworldsize(ws))
        return findneighbourcube(x, y, z, step, size, o);
    long long p[3] = {x, y, z}, q[3];
    p[o / 2] += (o & 1) ? (long long)step : -(long long)step;
    for (int e = 0; e < 3; e++) {
        p[e] = p[e] < -1 ? -1 : p[e] > ws ? ws : p[e];
        // A point past a face of the world descends as the nearest point inside does.
        q[e] = p[e] < 0 ? 0 : p[e] >= ws ? ws - 1 : p[e];
    }
    long long want = size < 0 ? -(long long)size : size;
    // The deepest group holding the point that a descent from the root would also enter.
    int k = path.depth - 1;
    for (; k > 0; k--) {
        int above = path.size[k - 1], span = 2 * path.size[k];
        // A descent from the root would have stopped at the cube above this group, so starting
        // inside it would return too small a cube. With sizes 512, 256, 128 and want = 300, the
        // 128 group is refused because 300 >= 256, and the 256 group may serve.
        if (want >= above || above <= 1) continue;
        const int *g = path.origin[k];
        if (q[0] >= g[0] && q[0] < (long long)g[0] + span && q[1] >= g[1] && q[1] < (long long)g[1] + span &&
            q[2] >= g[2] && q[2] < (long long)g[2] + span)
            break;
    }
    // descend moves the origin it is given, so it works on a copy and the path stays reusable.
    int org[3] = {path.origin[k][0], path.origin[k][1], path.origin[k][2]};
    return descend(path.groups[k], 2 * path.size[k], org, p, want, false);
}

int materialatpoint(const vec &v) {
    int ws = worldheader.worldsize;
    // The range is tested before the floats become ints, as a value that does not fit an int has
    // no defined conversion.
    for (int e = 0; e < 3; e++)
        if (!(v[e] >= 0 && v[e] < ws)) return 0; // NaN fails too
    cube *c = findcubeat(int(v.x), int(v.y), int(v.z), 0);
    return c && c->ext ? c->ext->material : 0;
}

// Finds the height along d where the line from a to b passes the middle, 8, of axis e, in the
// doubled 0..16 coordinates of splitcube. exact is cleared when whole numbers cannot express the
// result and is otherwise left as it was, so one flag can collect several calls.
int edgemidheight(const int a[3], const int b[3], int e, int d, bool &exact) {
    if (a[d] == b[d]) return a[d];
    if (a[e] == b[e]) {
        exact = false;
        return a[d];
    }
    bool crosse = (a[e] < 8 && b[e] > 8) || (a[e] > 8 && b[e] < 8);
    bool crossd = (a[d] < 8 && b[d] > 8) || (a[d] > 8 && b[d] < 8);
    // The line crosses the middle in height but not along e, so the child boundary itself is the
    // height. The swapped call is made for its effect on exact; its result is dropped.
    if (crossd && !crosse) {
        edgemidheight(a, b, d, e, exact);
        return 8;
    }
    // With both ends on the same side of the middle, the end nearer to it supplies the height.
    if (a[e] <= 8 && b[e] <= 8) return a[e] > b[e] ? a[d] : b[d];
    if (a[e] < 8 || b[e] < 8) {
        // Interpolated with 8 fraction bits. From height 0 at e = 0 to height 8 at e = 16, t is
        // 1024 and h is 4, exactly; to height 5, t is 640, h is 2 and the remainder of 128 clears
        // exact.
        int t = (b[d] - a[d]) * (8 - a[e]) * 256 / (b[e] - a[e]);
        int h = a[d] + t / 256;
        if (t % 256 != 0 || (crossd && h != 8) || h < 0 || h > 16) exact = false;
        if (crossd) return 8;
        return h < 0 ? 0 : h > 16 ? 16 : h;
    }
    return a[e] < b[e] ? a[d] : b[d];
}

// Returns whether the children reproduce the parent's shape. Empty and full cubes, and cubes
// already split, count as exact; a deformed one may lose detail to rounding, clamping or the
// convexity test, yet it is still split.
bool splitcube(cube &c, bool checkconvex) {
    if (c.children) return true;
    int mat = c.ext ? c.ext->material : 0;
    if (isemptycube(c) || isfullcube(c)) {
        cube *group = alloccubegroup(isemptycube(c) ? emptyedgeword : fulledgeword);
        for (int i = 0; i < 8; i++) {
            for (int o = 0; o < 6; o++) group[i].tex[o] = c.tex[o];
            if (mat) ensurecubeinfo(group[i]).material = (unsigned char)mat;
        }
        c.children = group;
        return true;
    }
    cube *group = alloccubegroup(fulledgeword);
    c.children = group;
    int corner[8][3];
    for (int i = 0; i < 8; i++) {
        readcubecorner(c, 2, i & 1, (i >> 1) & 1, (i >> 2) & 1, corner[i]);
        // Doubling puts the corners on a 0..16 scale, where each child spans 8 steps and the
        // parent's middle is a whole number.
        for (int e = 0; e < 3; e++) corner[i][e] *= 2;
        if (mat) ensurecubeinfo(group[i]).material = (unsigned char)mat;
    }
    bool exact = true;
    for (int o = 0; o < 6; o++) {
        int d = o / 2, s = o & 1, a = (d + 1) % 3, b = (d + 2) % 3;
        const int *r[4];
        for (int ba = 0; ba < 2; ba++)
            for (int bb = 0; bb < 2; bb++) r[bb + 2 * ba] = corner[(s << d) | (ba << a) | (bb << b)];
        int grid[3][3]; // [along b][along a]
        grid[0][0] = r[0][d];
        grid[2][0] = r[1][d];
        grid[0][2] = r[2][d];
        grid[2][2] = r[3][d];
        grid[0][1] = edgemidheight(r[0], r[2], a, d, exact);
        grid[2][1] = edgemidheight(r[1], r[3], a, d, exact);
        grid[1][0] = edgemidheight(r[0], r[1], b, d, exact);
        grid[1][2] = edgemidheight(r[2], r[3], b, d, exact);
        bool f1 = true, f2 = true;
        // The centre can lie on either diagonal of the face. The one reaching farther out wins,
        // the higher on a high side and the lower on a low side, and its exactness is the one that
        // counts.
        int c1 = edgemidheight(r[0], r[3], a, d, f1), c2 = edgemidheight(r[1], r[2], a, d, f2);
        bool firstwins = s ? c1 > c2 : c1 < c2;
        grid[1][1] = firstwins ? c1 : c2;
        if (!(firstwins || c1 == c2 ? f1 : f2)) exact = false;
        for (int i = 0; i < 8; i++) {
            cube &child = group[i];
            child.tex[o] = c.tex[o];
            int cd = octabit(i, d), ca = octabit(i, a), cb = octabit(i, b);
            for (int eb = 0; eb < 2; eb++)
                for (int ea = 0; ea < 2; ea++) {
                    // The parent height is cut to the child's own 8 steps: 12 becomes 8 in the
                    // lower child and 4 in the upper one.
                    int h = grid[cb + eb][ca + ea] - (cd ? 8 : 0);
                    h = h < 0 ? 0 : h > 8 ? 8 : h;
                    unsigned char &edge = child.edges[4 * d + ea + 2 * eb];
                    edge = s ? makeedge(edgelow(edge), h) : makeedge(h, edgehigh(edge));
                }
        }
    }
    validatecubetree(group, worldheader.worldsize);
    // A child with a corner outside its own planes is emptied rather than kept as a dented shape,
    // and the split no longer counts as exact.
    if (checkconvex)
        for (int i = 0; i < 8; i++) {
            cube &child = group[i];
            if (isemptycube(child)) continue;
            planecacheentry scratch;
            buildclipplanes(child, 0, 0, 0, 256, scratch);
            for (int k = 0; k < 8; k++) {
                int v[3];
                cubecornervertex(child, 0, 0, 0, 256, v, k, false);
                if (!pointinplanes(scratch, vec(v[0] * 0.5f, v[1] * 0.5f, v[2] * 0.5f))) {
                    setcubeempty(child);
                    exact = false;
                    break;
                }
            }
        }
    for (int i = 0; i < 8; i++)
        if (!isemptycube(group[i])) markbrightsurfaces(group[i]);
    return exact;
}

static bool samepoint(const vec &a, const vec &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

static vec crossv(const vec &a, const vec &b) { return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }

static void planethrough(const vec &p0, const vec &p1, const vec &p2, clipplane &pl) {
    pl.n = crossv(p1 - p0, p2 - p0);
    float len = pl.n.magnitude();
    if (len > 0) {
        pl.n = pl.n * (1.0f / len);
        pl.offset = -pl.n.dot(p0);
    } else
        pl.offset = 0;
}

// Splits the face along its corners 0 and 2 and returns how many planes it wrote, 0 to 2. A
// collapsed triangle gives none, and the second is added if the first is missing or the face is
// not flat. out needs room for two.
int faceplaneof(const cube &c, int o, const vec p[8], clipplane out[2]) {
    if (o < 0 || o > 5) return 0;
    vec q[4];
    for (int k = 0; k < 4; k++) q[k] = p[facecornerindex(c, o, k)];
    if (samepoint(q[0], q[2])) return 0;
    int n = 0;
    if (!samepoint(q[0], q[1]) && !samepoint(q[1], q[2])) planethrough(q[0], q[1], q[2], out[n++]);
    if (samepoint(q[0], q[3])) return n;
    if (!samepoint(q[2], q[3]) && (n == 0 || faceconvexity(c, o) != 0)) planethrough(q[0], q[2], q[3], out[n++]);
    return n;
}

void buildclipplanes(const cube &c, int x, int y, int z, int size, planecacheentry &entry) {
    vec p[8];
    for (int i = 0; i < 8; i++) {
        int v[3];
        cubecornervertex(c, x, y, z, size, v, i, false);
        p[i] = cornervertexworld(v, x, y, z);
    }
    clipplanesfromcorners(c, x, y, z, size, p, entry);
}

void clipplanesfromcorners(const cube &c, int x, int y, int z, int size, const vec p[8], planecacheentry &entry) {
    // The box starts inside out, low at the far corner and high at the near one, so the first
    // corner inside the cube already sets both bounds.
    vec lo(float(x) + size, float(y) + size, float(z) + size), hi = vec(float(x), float(y), float(z));
    for (int i = 0; i < 8; i++)
        for (int e = 0; e < 3; e++) {
            if (p[i][e] < lo[e]) lo[e] = p[i][e];
            if (p[i][e] > hi[e]) hi[e] = p[i][e];
        }
    entry.centre = (lo + hi) * 0.5f;
    entry.halfsize = (hi - lo) * 0.5f;
    entry.numplanes = 0;
    for (int o = 0; o < 6; o++)
        // Only a face off the cube's bound gives a plane, and such a face is never covered: asking
        // first spares the neighbour lookups of the faces on the bound.
        if (!faceonbound(c, o) && faceisvisible(c, o, x, y, z, size, 0, 0, false))
            entry.numplanes += faceplaneof(c, o, p, entry.planes + entry.numplanes);
}

// Corners are compared with the planes of the cube's own faces: a dent leaves some corner in front
// of a plane. The size is fixed at 256 at the origin because the shape alone matters.
bool cubeisconvex(const cube &c) {
    planecacheentry scratch;
    buildclipplanes(c, 0, 0, 0, 256, scratch);
    for (int i = 0; i < 8; i++) {
        int v[3];
        cubecornervertex(c, 0, 0, 0, 256, v, i, false);
        if (!pointinplanes(scratch, vec(v[0] * 0.5f, v[1] * 0.5f, v[2] * 0.5f))) return false;
    }
    return true;
}

// --- commands that show the tree ---

// printcube [x y z [size]]: the cube at that point no larger than size (the leaf without one), or
// without arguments the leaf holding the last lookup's origin. Never subdivides.
static void printcube(char **args, int *numargs) {
    // The defaults are read before findcubeat overwrites them.
    int x = lookuporigin[0], y = lookuporigin[1], z = lookuporigin[2], size = 0;
    if (*numargs >= 3) {
        x = atoi(args[0]);
        y = atoi(args[1]);
        z = atoi(args[2]);
        if (*numargs >= 4) size = atoi(args[3]);
    }
    cube *c = findcubeat(x, y, z, size);
    if (!c) {
        consoleprint("no world");
        return;
    }
    consoleprint("= %p = (%d, %d, %d) @ %d", (void *)c, lookuporigin[0], lookuporigin[1], lookuporigin[2], lookupsize);
    consoleprint(" x  %.8x", edgeword(*c, 0));
    consoleprint(" y  %.8x", edgeword(*c, 1));
    consoleprint(" z  %.8x", edgeword(*c, 2));
}
COMMAND(printcube, "V");

// cubeedges x y z [size]: the three axis words of that cube as the result, "" without a world.
static void cubeedges(char **args, int *numargs) {
    // With fewer than three arguments no result is set at all.
    if (*numargs < 3) return;
    cube *c = findcubeat(atoi(args[0]), atoi(args[1]), atoi(args[2]), *numargs >= 4 ? atoi(args[3]) : 0);
    if (!c) return;
    char buf[64];
    // The fourth number is the size of the cube really found, which can differ from the size asked
    // for.
    snprintf(buf, sizeof(buf), "%.8x %.8x %.8x %d", edgeword(*c, 0), edgeword(*c, 1), edgeword(*c, 2), lookupsize);
    resultstring(buf);
}
COMMAND(cubeedges, "V");

// The number of live groups of 8.
static void cubegroups() { resultint(allocatedcubegroups); }
COMMAND(cubegroups, "");
