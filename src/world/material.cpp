// Materials and their surfaces: codes, the visible faces of material volumes, merging and water bodies.
#include "material.h"

#include <algorithm>

#include "../core/command.h"
#include "entity.h"
#include "lightcache.h"
#include "mapfile.h"
#include "octree.h"
#include "physics.h"

// Turns the material volumes of the octree into flat rectangles for drawing. cubematsurfs collects
// visible faces cube by cube, mergematsurfs sorts the records and joins neighbours in place, and
// prepmatsurflists works on the finished rectangles, because light, edge flags and depth are
// measured over each record's whole span. It also joins touching water tops, across lists, into
// bodies with one light and one mean depth. The records belong to the caller throughout.
VARF(optmats, 0, 1, 1, rebuildgeometry(0));
VARP(showmat, 0, 1, 1);
VARP(glassenv, 0, 1, 1);

// Indexed by material code, so the order must follow the MAT_ enum.
static const char *const materialnames[NUMMATERIALS] = {"air", "water", "clip", "glass", "noclip", "lava", "aiclip"};

int materialbyname(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < NUMMATERIALS; i++)
        if (!strcmp(materialnames[i], name)) return i;
    return -1;
}

// Face 4, the bottom, of a liquid gets the tint code: water gives 1 + 7 = 8 there and 1 elsewhere.
// visiblematerial makes the same split with its results 1 and 2, so the two must change together.
int matsurfacecode(int mat, int o) {
    switch (mat) {
        case MAT_WATER:
        case MAT_LAVA: return o == 4 ? mat + MATTINT : mat;
        case MAT_GLASS: return MAT_GLASS;
        default: return mat + MATTINT;
    }
}

static int cubematerial(const cube &c) { return c.ext ? c.ext->material : 0; }

int visiblematerial(cube &c, int o, int x, int y, int z, int size) {
    int mat = cubematerial(c);
    if (mat == MAT_AIR || o < 0 || o > 5) return 0;
    if (!faceisvisible(c, o, x, y, z, size, mat, 0, false)) return 0;
    switch (mat) {
        case MAT_WATER:
        case MAT_LAVA: return o == 4 ? 2 : 1;
        case MAT_GLASS: return 1;
        default: return 2;
    }
}

void cubematsurfs(cube &c, int x, int y, int z, int size, growarray<matsurface> &list) {
    int mat = cubematerial(c), ws = worldheader.worldsize;
    // Only cubes of the world: a size or origin from elsewhere must not make records without end.
    if (mat == MAT_AIR || size <= 0 || size > ws || x < 0 || y < 0 || z < 0 || x > ws - size || y > ws - size ||
        z > ws - size)
        return;
    for (int o = 0; o < 6; o++) {
        if (!faceisvisible(c, o, x, y, z, size, mat, 0, false)) continue;
        // The face lies across axis d, with rspan along r and cspan along cc. For a top (o = 5)
        // these are z, y and x.
        int d = o >> 1, r = (d + 2) % 3, cc = (d + 1) % 3;
        int base[3] = {x, y, z};
        if (o & 1) base[d] += size;
        // Root cubes of large worlds are wider than a span holds: cut the face into squares.
        int step = std::min(size, (int)MAXMATSPAN);
        for (int ro = 0; ro < size; ro += step)
            for (int co = 0; co < size; co += step) {
                matsurface &m = list.add();
                memset(&m, 0, sizeof(m));
                m.origin[0] = base[0];
                m.origin[1] = base[1];
                m.origin[2] = base[2];
                m.origin[r] += ro;
                m.origin[cc] += co;
                m.rspan = m.cspan = (uint16_t)step;
                m.material = (uint8_t)matsurfacecode(mat, o);
                m.orientation = (uint8_t)o;
            }
    }
}

static int planecoord(const matsurface &m) { return m.origin[(m.orientation >> 1) % 3]; }

// Puts the records that samegroup accepts next to each other. mergematsurfs cuts the sorted array
// into such runs, so both functions must compare the same three keys.
static bool comparematsort(const matsurface &a, const matsurface &b) {
    if (a.material != b.material) return a.material < b.material;
    if (a.orientation != b.orientation) return a.orientation > b.orientation;
    return planecoord(a) < planecoord(b);
}

static bool samegroup(const matsurface &a, const matsurface &b) {
    return a.material == b.material && a.orientation == b.orientation && planecoord(a) == planecoord(b);
}

// Greedy merge of one group already at the front of m; returns the records produced.
static int mergematgroup(matsurface *m, int sz) {
    int d = (m[0].orientation >> 1) % 3, r = (d + 2) % 3, c = (d + 1) % 3;
    // Ordering by the far end along c also keeps the finished records at the front in that order:
    // a join along c keeps cur's end, and one along r needs equal ends. The backward scan below
    // relies on it to stop early.
    std::sort(m, m + sz, [c, r](const matsurface &a, const matsurface &b) {
        long long ae = (long long)a.origin[c] + a.cspan, be = (long long)b.origin[c] + b.cspan;
        if (ae != be) return ae < be;
        return a.origin[r] < b.origin[r];
    });
    int n = 0;
    for (int i = 0; i < sz; i++) {
        matsurface cur = m[i];
        bool mergedb = false;
        // Joins along c and r alternate, as growth one way can create a match the other way. For
        // four 16-unit squares forming a block, the last joins its neighbour along r to 16 by 32,
        // which then joins the finished other half along c to 32 by 32.
        for (;;) {
            if (n == 0) break;
            bool mergeda = false;
            for (int j = n - 1; j >= 0; j--) {
                const matsurface &p = m[j];
                long long e = (long long)p.origin[c] + p.cspan;
                if (e < cur.origin[c]) break;
                // Spans have 16 bits, so two records of 32768 stay apart: 65536 does not fit.
                if (e == cur.origin[c] && p.origin[r] == cur.origin[r] && p.rspan == cur.rspan &&
                    p.cspan + cur.cspan <= 0xFFFF) {
                    cur.origin[c] = p.origin[c];
                    cur.cspan = (uint16_t)(cur.cspan + p.cspan);
                    memmove(&m[j], &m[j + 1], (n - j - 1) * sizeof(matsurface));
                    n--;
                    mergeda = true;
                    break;
                }
            }
            if ((!mergeda && mergedb) || n == 0) break;
            const matsurface &q = m[n - 1];
            if (q.origin[c] == cur.origin[c] && q.cspan == cur.cspan && (long long)q.origin[r] + q.rspan == cur.origin[r] &&
                q.rspan + cur.rspan <= 0xFFFF) {
                cur.origin[r] = q.origin[r];
                cur.rspan = (uint16_t)(cur.rspan + q.rspan);
                n--;
                mergedb = true;
            } else
                break;
        }
        m[n++] = cur;
    }
    return n;
}

// Bit i of filled means that quadrant i is wholly covered, and 15 that the whole square is; a
// partly covered quadrant gets a child. In a quadrant number bit 0 picks the upper half along r,
// bit 1 the upper half along c.
struct waterquad {
    int r, c, size, filled;
    waterquad *child[4];
};

static waterquad *newwaterquad(int r, int c, int size) {
    waterquad *q = new waterquad;
    q->r = r;
    q->c = c;
    q->size = size;
    q->filled = 0;
    for (int i = 0; i < 4; i++) q->child[i] = nullptr;
    return q;
}

static void freewaterquads(waterquad *q) {
    if (!q) return;
    for (int i = 0; i < 4; i++) freewaterquads(q->child[i]);
    delete q;
}

// Halves the square until a quadrant is as large as s. This ends only when s is a power of two no
// larger than the node, which mergewaterquads checks before it builds the tree.
static void insertwaterquad(waterquad *q, int r, int c, int s) {
    if (s == q->size) {
        q->filled = 15;
        return;
    }
    int half = q->size / 2;
    int i = (r >= q->r + half ? 1 : 0) + (c >= q->c + half ? 2 : 0);
    if (s == half) {
        q->filled |= 1 << i;
        return;
    }
    if (!q->child[i]) q->child[i] = newwaterquad(q->r + (i & 1 ? half : 0), q->c + (i & 2 ? half : 0), half);
    insertwaterquad(q->child[i], r, c, s);
    // A child that became full turns into one bit of its parent, and this repeats on the way back
    // up. Four 16-unit squares in a 32-unit node thus leave as one 32-unit square.
    for (int k = 0; k < 4; k++)
        if (q->child[k] && q->child[k]->filled == 15) {
            freewaterquads(q->child[k]);
            q->child[k] = nullptr;
            q->filled |= 1 << k;
        }
}

// One square of the tree as records no wider than a span holds.
static void emitwatersquare(const matsurface &proto, int r, int c, int s, int ra, int ca, growarray<matsurface> &out) {
    if (s > MAXMATSPAN) {
        int h = s / 2;
        for (int i = 0; i < 4; i++) emitwatersquare(proto, r + (i & 1 ? h : 0), c + (i & 2 ? h : 0), h, ra, ca, out);
        return;
    }
    matsurface &m = out.add(proto);
    m.origin[ra] = r;
    m.origin[ca] = c;
    m.rspan = m.cspan = (uint16_t)s;
}

static void emitwaterquads(const waterquad *q, const matsurface &proto, int ra, int ca, growarray<matsurface> &out) {
    if (q->filled == 15) {
        emitwatersquare(proto, q->r, q->c, q->size, ra, ca, out);
        return;
    }
    int half = q->size / 2;
    for (int i = 0; i < 4; i++)
        if (q->filled & (1 << i)) emitwatersquare(proto, q->r + (i & 1 ? half : 0), q->c + (i & 2 ? half : 0), half, ra, ca, out);
    for (int i = 0; i < 4; i++)
        if (q->child[i]) emitwaterquads(q->child[i], proto, ra, ca, out);
}

// Square-tree merge of liquid tops at the front of m; the group stays as it is when its squares do
// not fit the tree (not aligned powers of two inside the world) or would come out as more records.
static int mergewaterquads(matsurface *m, int sz) {
    int ws = worldheader.worldsize;
    if (ws <= 0 || (ws & (ws - 1))) return sz;
    int ra = 1, ca = 0; // tops: r is y, c is x
    for (int i = 0; i < sz; i++) {
        int s = m[i].rspan, r = m[i].origin[ra], c = m[i].origin[ca];
        if (s != m[i].cspan || s <= 0 || (s & (s - 1)) || s > ws || r < 0 || c < 0 || r > ws - s || c > ws - s ||
            r % s || c % s)
            return sz;
    }
    waterquad *root = newwaterquad(0, 0, ws);
    for (int i = 0; i < sz; i++) insertwaterquad(root, m[i].origin[ra], m[i].origin[ca], m[i].rspan);
    growarray<matsurface> out;
    emitwaterquads(root, m[0], ra, ca, out);
    freewaterquads(root);
    // m has room for sz records only, so a longer result cannot be copied back.
    if (out.length() > sz) return sz;
    memcpy(m, out.getbuf(), out.length() * sizeof(matsurface));
    return out.length();
}

int mergematsurfs(matsurface *m, int n) {
    if (!m || n <= 0) return 0;
    std::sort(m, m + n, comparematsort);
    if (!optmats) return n;
    int out = 0;
    for (int start = 0; start < n;) {
        int end = start + 1;
        while (end < n && samegroup(m[start], m[end])) end++;
        int len = end - start;
        if (out != start) memmove(&m[out], &m[start], len * sizeof(matsurface));
        const matsurface &first = m[out];
        bool liquidtop = (first.material == MAT_WATER || first.material == MAT_LAVA) && first.orientation == 5;
        // The square tree keeps waving tops square where mergematgroup could make strips of them.
        // It takes four equal squares to form a larger one, so groups of up to three stay as they
        // are.
        if (liquidtop && vertexwater())
            out += len <= 3 ? len : mergewaterquads(&m[out], len);
        else
            out += mergematgroup(&m[out], len);
        start = end;
    }
    return out;
}

// One entry per water top. depth is weighted by area so that the sums of a body divide to its
// mean; surface points into the caller's lists.
struct watergroup {
    matsurface *surface;
    double depth, area;
};
struct matgroupnode {
    int rank, parent;
};

static int matgrouproot(growarray<matgroupnode> &nodes, int i) {
    // Iterative with path compression: long chains of water must not run the stack out.
    int root = i;
    while (nodes[root].parent >= 0) root = nodes[root].parent;
    while (nodes[i].parent >= 0) {
        int next = nodes[i].parent;
        nodes[i].parent = root;
        i = next;
    }
    return root;
}

static void matgroupunion(growarray<matgroupnode> &nodes, int a, int b) {
    a = matgrouproot(nodes, a);
    b = matgrouproot(nodes, b);
    if (a == b) return;
    if (nodes[a].rank < nodes[b].rank)
        nodes[a].parent = b;
    else if (nodes[b].rank < nodes[a].rank)
        nodes[b].parent = a;
    else {
        nodes[b].parent = a;
        nodes[a].rank++;
    }
}

// Tops touch when they share an edge of some length at one height. x ranges 0..16 and 16..32 touch
// if their y ranges overlap; squares that meet only at a corner fail the strict comparisons.
static bool watertopstouch(const matsurface &s, const matsurface &k) {
    if (s.origin[2] != k.origin[2]) return false;
    long long sx = s.origin[0], sy = s.origin[1], kx = k.origin[0], ky = k.origin[1];
    bool alongx = (kx + k.cspan == sx || kx == sx + s.cspan) && sy < ky + k.rspan && ky < sy + s.rspan;
    bool alongy = (ky + k.rspan == sy || ky == sy + s.rspan) && sx < kx + k.cspan && kx < sx + s.cspan;
    return alongx || alongy;
}

// The root without compressing paths; indices beyond the array are their own roots.
static int findwaterroot(const growarray<matgroupnode> &nodes, int j) {
    while (j < nodes.length() && nodes[j].parent >= 0) j = nodes[j].parent;
    return j;
}

static uint8_t liquidedgeflags(const matsurface &s) {
    uint8_t flags = 0;
    // On x faces (d = 0) cspan runs along y and rspan along z; on y faces cspan runs along z and
    // rspan along x, so the horizontal and vertical spans trade places.
    int d = s.orientation >> 1, h = d ^ 1;
    int hspan = d == 0 ? s.cspan : s.rspan, vspan = d == 0 ? s.rspan : s.cspan;
    int ws = worldheader.worldsize;
    for (int i = 0; i < 3; i++)
        if (s.origin[i] < 0 || s.origin[i] > ws) return 0;
    // Probe one unit outside below the bottom edge, then one unit inside below the top edge.
    for (int pass = 0; pass < 2; pass++) {
        int p[3] = {s.origin[0], s.origin[1], s.origin[2] - 1 + (pass ? vspan : 0)};
        // Outside in pass 0, inside in pass 1: an odd face at plane 64 is probed at 65 and then
        // 63, an even one at 63 and then 65.
        p[d] += (pass == 0) == bool(s.orientation & 1) ? 1 : -1;
        int hend = s.origin[h] + hspan;
        while (p[h] < hend) {
            if (p[0] < 0 || p[1] < 0 || p[2] < 0 || p[0] >= ws || p[1] >= ws || p[2] >= ws) break;
            cube *c = findcubeat(p[0], p[1], p[2], 0);
            if (!c || lookupsize <= 0) break;
            int mat = cubematerial(*c);
            if (pass == 0 && (mat == MAT_WATER || mat == MAT_LAVA)) {
                flags |= 1;
                break;
            }
            if (pass == 1 && mat != MAT_AIR) {
                // Copied before faceisvisible runs, so the step to the next cube does not depend
                // on what that call leaves in the lookup globals.
                int lo[3] = {lookuporigin[0], lookuporigin[1], lookuporigin[2]}, ls = lookupsize;
                if (faceisvisible(*c, 5, lo[0], lo[1], lo[2], ls, mat, 0, false)) {
                    flags |= 2;
                    break;
                }
                p[h] = lo[h] + ls;
                continue;
            }
            p[h] = lookuporigin[h] + lookupsize;
        }
    }
    return flags;
}

void prepmatsurflists(matsurface *const *lists, const int *counts, int n) {
    growarray<watergroup> water;
    growarray<matgroupnode> nodes;
    int seen = 0;
    for (int l = 0; l < n; l++) {
        if (!lists[l]) continue;
        for (int i = 0; i < counts[l]; i++) {
            matsurface &s = lists[l][i];
            if (s.material < 32) seen |= 1 << s.material;
            if (s.material == MAT_WATER && s.orientation == 5) {
                int idx = water.length();
                s.depth = (int16_t)std::min(idx, 0x7FFF);
                // Checks the earlier tops of all lists. Nodes are added only when a touch is
                // found; a top beyond the end of nodes is a body of its own.
                for (int j = 0; j < idx; j++) {
                    if (!watertopstouch(s, *water[j].surface)) continue;
                    while (nodes.length() <= idx) nodes.add(matgroupnode{0, -1});
                    matgroupunion(nodes, idx, j);
                }
                vec p(s.origin[0] + s.cspan / 2, s.origin[1] + s.rspan / 2, s.origin[2] - 1.1f);
                s.light = brightestlight(p, vec(0, 0, 1));
                float depth = castworldray(p, vec(0, 0, -1), 10000, 16);
                watergroup &g = water.add();
                g.surface = &s;
                g.depth = double(depth) * s.cspan * s.rspan;
                g.area = double(s.cspan) * s.rspan;
            } else if ((s.material == MAT_WATER || s.material == MAT_LAVA) && s.orientation < 4) {
                // Edge flags, light and environment map share a union, so each branch writes only
                // the member for its kind of face.
                s.edgeflags = 0;
                s.edgeflags = liquidedgeflags(s);
            } else if (s.material == MAT_GLASS) {
                int d = (s.orientation >> 1) % 3, r = (d + 2) % 3, c = (d + 1) % 3;
                vec p(s.origin[0], s.origin[1], s.origin[2]);
                p[c] += s.cspan / 2;
                p[r] += s.rspan / 2;
                s.envmap = (uint16_t)glassenvmap(p);
            }
        }
    }
    for (int j = 0; j < water.length(); j++) {
        int g = findwaterroot(nodes, j);
        if (g == j) continue;
        worldentity *jl = water[j].surface->light, *&gl = water[g].surface->light;
        // A light with attr1 of zero beats the others, and otherwise the larger attr1 wins. gl
        // refers to the root top's own light, so the choice builds up there.
        if (jl && (!jl->attr1 || !gl || (gl->attr1 && gl->attr1 < jl->attr1))) gl = jl;
        water[g].depth += water[j].depth;
        water[g].area += water[j].area;
    }
    for (int j = 0; j < water.length(); j++) {
        int g = findwaterroot(nodes, j);
        water[j].surface->light = water[g].surface->light;
        // Tops of 16 by 16 at depth 10 and 32 by 16 at depth 40 get (2560 + 20480) / 768 = 30
        // both.
        double mean = water[g].area > 0 ? water[g].depth / water[g].area : 0;
        water[j].surface->depth = (int16_t)std::max(-32768.0, std::min(32767.0, mean));
    }
    if (seen & (1 << MAT_WATER)) preloadcaustics();
    // Water and lava textures load with the texture slots; until they exist there is nothing to preload.
    (void)seen;
}
