// Rays through a random world against a reference kept here: the walk as it was, with every volume
// built through the neighbour lookups and none taken from the cache or built as a box on the spot.
// Distances, normals and entity hits must agree to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <random>

#include "core/files.h"
#include "entityworld.h"
#include "trianglemodel.h"
#include "world/mapmodel.h"
#include "world/material.h"
#include "world/physics.h"
#include "world/planecache.h"

namespace {


// A world of at most 2^20 units is 21 levels deep, well within the stack.
enum { RAYSTACK = 32 };
static_assert((1 << (RAYSTACK - 2)) > (1 << 20), "the ray stacks must hold the deepest world");

cube *raylevels[RAYSTACK];
cube *shadowlevels[RAYSTACK];

const float nohit = 1e16f, noentities = 1e14f, entityhit = 1e15f;

inline bool finitevec(const vec &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline float missed(float radius) { return radius > 0 ? radius : -1; }

bool inlist(const growarray<int> *list, int i) {
    if (!list) return false;
    for (int k = 0; k < list->length(); k++)
        if ((*list)[k] == i) return true;
    return false;
}

// A map model with a trigger type takes part only while solid when triggered and not in motion.
bool triggerallows(const worldentity &e) {
    int type = e.attr3 & 15;
    if (!type) return true;
    return (triggertypeflags[type] & 1) && e.triggerstate != 2 && e.triggerstate != 4;
}

worldentity *testableentity(growarray<worldentity *> &ents, int i, const worldentity *skipent) {
    if (!ents.inrange(i)) return nullptr;
    worldentity *e = ents[i];
    if (!e || !e->linked || e == skipent) return nullptr;
    return e;
}

// Direction set-up shared by both walks. Components too small to invert keep a finite reciprocal so
// that no product of the step turns into NaN.
void setupray(const vec &ray, vec &invray, unsigned int mask[3]) {
    for (int i = 0; i < 3; i++) {
        float inv = ray[i] != 0 ? 1 / ray[i] : nohit;
        if (!std::isfinite(inv)) inv = ray[i] > 0 ? 3e38f : -3e38f;
        invray[i] = inv;
        mask[i] = inv > 0 ? 0x7fffffffu : 0;
    }
}

// Moves v onto the world when it starts outside: false when the ray never enters it. The entry is
// the largest of the per-axis entry distances, so the walk begins where the ray is inside on every
// axis (the smallest would leave it outside on another axis, where a border cube could stop it).
bool enterworld(vec &v, const vec &ray, const vec &invray, int ws, float &dist) {
    bool outside = false;
    for (int i = 0; i < 3; i++)
        if (v[i] < 0 || v[i] >= ws) outside = true;
    if (!outside) return true;
    float entry = -1e16f, exit = nohit;
    for (int i = 0; i < 3; i++) {
        if (v[i] < 0 || v[i] >= ws) {
            float d = ((invray[i] > 0 ? 0 : ws) - v[i]) * invray[i];
            if (d < 0) return false;
            entry = std::max(entry, d + 0.1f);
        } else {
            float d = ((invray[i] > 0 ? ws : 0) - v[i]) * invray[i];
            exit = std::min(exit, d);
        }
    }
    if (entry > exit) return false;
    vec from = v;
    v = v + ray * entry;
    dist += entry;
    // An axis the ray came in by is inside by now; where its component is too small for the sum to
    // show it (a ray along the world's face) the coordinate is put just inside.
    for (int i = 0; i < 3; i++) {
        if (from[i] < 0 && ray[i] > 0 && v[i] < 0) v[i] = 0;
        else if (from[i] >= ws && ray[i] < 0 && v[i] >= ws) v[i] = std::nextafter(float(ws), 0.0f);
        if (!(v[i] >= 0 && v[i] < ws)) return false;
    }
    return true;
}

// One step past the far side of the current cube; false when the ray stopped advancing or left the
// world, which is the walk's miss. The side is found by its distance from the origin, which rounding
// of the position along the way does not shift.
inline bool stepray(vec &v, const vec &o, const vec &ray, const vec &invray, const unsigned int mask[3],
                    const int corner[3], int lsize, int ws, float &dist) {
    float t = nohit;
    int axis = 0;
    for (int i = 0; i < 3; i++) {
        float ti = (float(corner[i] + int(lsize & mask[i])) - o[i]) * invray[i];
        if (ti < t) {
            t = ti;
            axis = i;
        }
    }
    // Below 0 only where rounding held the position back on a side the ray has already passed.
    t = std::max(t - dist, 0.0f) + 0.1f;
    vec next = v + ray * t;
    // Where the step past the side is below the coordinate's precision (a ray along a plane with a
    // tiny component across it, a grazing ray, or far from the origin) the sum rounds back onto the
    // cube: the crossing axis is put just over the side, without travelling on to where the ray's own
    // position would show it, which can lie tens of units on, past cubes the ray enters.
    if (ray[axis] > 0) next[axis] = std::max(next[axis], float(corner[axis] + lsize));
    else if (ray[axis] < 0 && next[axis] >= float(corner[axis])) next[axis] = std::nextafter(float(corner[axis]), -1.0f);
    dist += t;
    bool moved = next.x != v.x || next.y != v.y || next.z != v.z;
    v = next;
    if (!moved || !std::isfinite(t)) return false;
    for (int i = 0; i < 3; i++)
        if (!(v[i] >= 0 && v[i] < ws)) return false;
    return true;
}

// Back up the levels until the cube holds the new position (or the root is reached).
inline void climb(int &depth, int &lsize, int corner[3], const int ip[3]) {
    for (;;) {
        int old = lsize;
        lsize <<= 1;
        for (int i = 0; i < 3; i++) corner[i] &= ~old;
        if ((unsigned)(ip[0] - corner[0]) < (unsigned)lsize && (unsigned)(ip[1] - corner[1]) < (unsigned)lsize &&
            (unsigned)(ip[2] - corner[2]) < (unsigned)lsize)
            break;
        if (!depth) break;
        depth--;
    }
}

inline cube *descend(cube *group, int &lsize, int corner[3], const int ip[3]) {
    lsize >>= 1;
    int i = 0;
    if (corner[2] + lsize <= ip[2]) {
        i |= 4;
        corner[2] += lsize;
    }
    if (corner[1] + lsize <= ip[1]) {
        i |= 2;
        corner[1] += lsize;
    }
    if (corner[0] + lsize <= ip[0]) {
        i |= 1;
        corner[0] += lsize;
    }
    return &group[i];
}

inline void truncpos(const vec &v, int ip[3]) {
    for (int i = 0; i < 3; i++) ip[i] = int(v[i]);
}

// The world the walks may enter, or false (no cubes, or a size the stacks cannot hold).
inline bool walkableworld(int &ws) {
    ws = worldheader.worldsize;
    return rootcubes && isvalidworldsize(ws);
}

// The entity tests of castworldray for one cube's lists; returns the nearest hit (nohit for none).
float rayentities(const cubeentlists &lists, const cubeentlists *last, const vec &o, const vec &ray, float radius,
                  int mode, const worldentity *skipent, float closest) {
    growarray<worldentity *> &ents = cliententities->entitylist();
    const growarray<int> *lastmodels = last ? &last->mapmodels : nullptr;
    const growarray<int> *lastothers = last ? &last->others : nullptr;
    bool boxes = (mode & rayentboxes) == rayentboxes;
    auto improve = [&](float d, int i, int side) {
        if (d > 0 && d < closest) {
            closest = d;
            hitentdist = d;
            hitentindex = i;
            hitentorient = side;
        }
    };
    if ((mode & raymodelpolys) == raymodelpolys) {
        for (int k = 0; k < lists.mapmodels.length(); k++) {
            int i = lists.mapmodels[k];
            if (inlist(lastmodels, i)) continue;
            worldentity *e = testableentity(ents, i, skipent);
            if (!e || (!boxes && !triggerallows(*e))) continue;
            float d = 0;
            if (raymapmodel(*e, o, ray, radius, mode, d)) improve(d, i, 0);
        }
    }
    if (boxes) {
        for (int pass = 0; pass < 2; pass++) {
            const growarray<int> &list = pass ? lists.mapmodels : lists.others;
            const growarray<int> *lastlist = pass ? lastmodels : lastothers;
            for (int k = 0; k < list.length(); k++) {
                int i = list[k];
                if (inlist(lastlist, i)) continue;
                worldentity *e = testableentity(ents, i, skipent);
                if (!e) continue;
                vec bo, bs;
                entityselectionbox(*e, bo, bs);
                float d = 0;
                int side = 0;
                if (rayboxhit(bo, bs, o, ray, d, side)) improve(d, i, side);
            }
        }
    }
    return closest;
}

// The map models of castshadowray for one cube's lists; the nearest hit in front of o, or nohit.
float shadowentities(const cubeentlists &lists, const cubeentlists *last, const vec &o, const vec &ray, float radius,
                     int mode, const worldentity *skipent) {
    growarray<worldentity *> &ents = cliententities->entitylist();
    const growarray<int> *lastmodels = last ? &last->mapmodels : nullptr;
    float best = nohit;
    for (int k = 0; k < lists.mapmodels.length(); k++) {
        int i = lists.mapmodels[k];
        if (inlist(lastmodels, i)) continue;
        worldentity *e = testableentity(ents, i, skipent);
        if (!e || !triggerallows(*e)) continue;
        float d = 0;
        if (raymapmodel(*e, o, ray, radius, mode, d) && d > 0) best = std::min(best, d);
    }
    return best;
}

struct raywalk {
    int ws = 0;
    float dist = 0, closest = 0;
    vec invray, v;
    unsigned int mask[3] = {0, 0, 0};
    const cubeentlists *lastlists = nullptr;
    cube *lastcube = nullptr;
    int ip[3] = {0, 0, 0}, corner[3] = {0, 0, 0}, lsize = 0, depth = 0;
    // Enters the world from o; false when the ray never does (or there is no world to walk).
    bool begin(const vec &o, const vec &ray, int mode) {
        if (!walkableworld(ws)) return false;
        closest = (mode & rayents) ? nohit : noentities;
        setupray(ray, invray, mask);
        v = o;
        if (!enterworld(v, ray, invray, ws, dist)) return false;
        lsize = ws;
        truncpos(v, ip);
        return true;
    }
};

// The volume as it was built: every face's visibility asked first, through its neighbours.
void refclipplanes(const cube &c, int x, int y, int z, int size, planecacheentry &entry) {
    vec lo(float(x) + size, float(y) + size, float(z) + size), hi = vec(float(x), float(y), float(z));
    bool visible[6];
    for (int o = 0; o < 6; o++) visible[o] = faceisvisible(c, o, x, y, z, size, 0, 0, false);
    vec p[8];
    for (int i = 0; i < 8; i++) {
        int v[3];
        cubecornervertex(c, x, y, z, size, v, i, false);
        p[i] = cornervertexworld(v, x, y, z);
        for (int e = 0; e < 3; e++) {
            if (p[i][e] < lo[e]) lo[e] = p[i][e];
            if (p[i][e] > hi[e]) hi[e] = p[i][e];
        }
    }
    entry.centre = (lo + hi) * 0.5f;
    entry.halfsize = (hi - lo) * 0.5f;
    entry.numplanes = 0;
    for (int o = 0; o < 6; o++)
        if (visible[o] && !faceonbound(c, o)) entry.numplanes += faceplaneof(c, o, p, entry.planes + entry.numplanes);
}

bool refcube(const cube &c, const raywalk &w, const vec &ray, float &dist) {
    planecacheentry vol;
    refclipplanes(c, w.corner[0], w.corner[1], w.corner[2], w.lsize, vol);
    return rayvolume(vol, w.v, ray, dist);
}

float refworldray(const vec &o, const vec &ray, float radius, int mode, int size, worldentity *skipent) {
    if (ray.x == 0 && ray.y == 0 && ray.z == 0) return 0;
    if (!finitevec(o) || !finitevec(ray) || std::isnan(radius)) return missed(radius);
    raywalk w;
    if (!w.begin(o, ray, mode)) return missed(radius);

    bool skipstart = mode & rayskipstart;
    bool entities = (mode & rayents) && cliententities;
    raylevels[0] = rootcubes;
    for (;;) {
        cube *c = descend(raylevels[w.depth], w.lsize, w.corner, w.ip);
        if (entities && w.closest > entityhit && c->ext && c->ext->entities) {
            const cubeentlists *lists = c->ext->entities;
            w.closest = nohit;
            if (lists != w.lastlists) {
                w.closest = rayentities(*lists, w.lastlists, o, ray, radius, mode, skipent, w.closest);
                if (w.closest < entityhit && (mode & rayshadow)) return std::min(w.dist, w.closest);
                w.lastlists = lists;
            }
        }
        // A cube of edge 1 cannot hold children; such a tree is treated as its leaves.
        if (c->children && w.lsize > 1) {
            assert(w.depth + 1 < RAYSTACK);
            raylevels[++w.depth] = c->children;
            continue;
        }
        if (w.dist > 0 || !skipstart) {
            int mat = c->ext ? int(c->ext->material) : int(MAT_AIR);
            if ((mode & rayglass) && mat == MAT_GLASS) return std::min(w.dist, w.closest);
            if ((mode & raymaterials) && mat != MAT_AIR) return std::min(w.dist, w.closest);
            if (!(mode & raypass) && w.lsize == size) {
                if (!isemptycube(*c)) return std::min(w.dist, w.closest);
            } else if (isfullcube(*c)) return std::min(w.dist, w.closest);
            if (w.dist > w.closest) return w.closest;
        }
        if (c == w.lastcube) return std::min(w.closest, radius > 0 ? radius : w.dist);
        if (!isemptycube(*c)) {
            float f = 0;
            if (refcube(*c, w, ray, f) && (w.dist + f > 0 || !skipstart)) return std::min(w.dist + f, w.closest);
        }
        w.lastcube = c;
        if (!stepray(w.v, o, ray, w.invray, w.mask, w.corner, w.lsize, w.ws, w.dist)) {
            if (radius > 0 && w.dist >= radius) return std::min(w.dist, w.closest);
            return std::min(w.closest, radius > 0 ? radius : w.dist);
        }
        if (radius > 0 && w.dist >= radius) return std::min(w.dist, w.closest);
        truncpos(w.v, w.ip);
        climb(w.depth, w.lsize, w.corner, w.ip);
    }
}

float refshadowray(const vec &o, const vec &ray, float radius, int mode, worldentity *skipent) {
    if (!finitevec(o) || !finitevec(ray) || std::isnan(radius)) return missed(radius);
    if (ray.x == 0 && ray.y == 0 && ray.z == 0) return missed(radius);
    raywalk w;
    if (!w.begin(o, ray, mode)) return missed(radius);

    bool entities = (mode & rayents) && cliententities;
    shadowlevels[0] = rootcubes;
    for (;;) {
        cube *c = descend(shadowlevels[w.depth], w.lsize, w.corner, w.ip);
        if (entities && w.closest > entityhit && c->ext && c->ext->entities) {
            const cubeentlists *lists = c->ext->entities;
            w.closest = nohit;
            if (lists != w.lastlists) {
                float d = shadowentities(*lists, w.lastlists, o, ray, radius, mode, skipent);
                if (d < entityhit) return std::min(d, w.dist);
                w.lastlists = lists;
            }
        }
        if (c->children && w.lsize > 1) {
            assert(w.depth + 1 < RAYSTACK);
            shadowlevels[++w.depth] = c->children;
            continue;
        }
        if (isfullcube(*c)) return w.dist;
        if (c == w.lastcube) return radius;
        if (!isemptycube(*c)) {
            float f = 0;
            if (refcube(*c, w, ray, f)) return w.dist + f;
        }
        w.lastcube = c;
        if (!stepray(w.v, o, ray, w.invray, w.mask, w.corner, w.lsize, w.ws, w.dist)) return radius <= w.dist ? w.dist : radius;
        if (radius <= w.dist) return w.dist;
        truncpos(w.v, w.ip);
        climb(w.depth, w.lsize, w.corner, w.ip);
    }
}
bool samevolume(const planecacheentry &a, const planecacheentry &b) {
    if (std::memcmp(&a.centre, &b.centre, sizeof(vec)) || std::memcmp(&a.halfsize, &b.halfsize, sizeof(vec))) return false;
    if (a.numplanes != b.numplanes) return false;
    return !std::memcmp(a.planes, b.planes, sizeof(clipplane) * std::max(0, std::min(a.numplanes, int(MAXCLIPPLANES))));
}

bool samebits(float a, float b) { return !std::memcmp(&a, &b, sizeof(float)); }
bool samebits(const vec &a, const vec &b) { return !std::memcmp(&a, &b, sizeof(vec)); }

std::mt19937 rng;
int below(int n) { return int(rng() % unsigned(n)); }
float unitrandom() { return float(rng() >> 8) * (1.0f / 16777216.0f); }

// One leaf shape: empty, full, a box (flat tops and the like), a slope, or any corners at all.
void randomleaf(cube &c) {
    int kind = below(10);
    if (kind < 3) setcubeempty(c);
    else if (kind < 5) setcubefull(c);
    else if (kind < 8) {
        for (int d = 0; d < 3; d++) {
            int lo = kind == 5 && d < 2 ? 0 : below(8), hi = kind == 5 && d < 2 ? 8 : lo + 1 + below(8 - lo);
            setedgeword(c, d, makeedge(lo, hi) * 0x01010101u);
        }
    } else if (kind == 8) {
        setcubefull(c);
        for (int e = 8; e < 12; e++) c.edges[e] = makeedge(0, 1 + below(8));
    } else {
        for (int e = 0; e < 12; e++) {
            int lo = below(5), hi = lo + below(9 - lo);
            c.edges[e] = makeedge(lo, hi);
        }
        if (!validcubeshape(c)) setcubeempty(c);
    }
    if (below(12) == 0) ensurecubeinfo(c).material = (unsigned char)(below(2) ? MAT_GLASS : MAT_CLIP);
}

void randomtree(cube &c, int size) {
    if (size > 256 || (size > 4 && below(100) < 42)) {
        c.children = alloccubegroup(emptyedgeword);
        for (int i = 0; i < 8; i++) randomtree(c.children[i], size / 2);
    } else
        randomleaf(c);
}

template <class F> void eachleaf(cube *group, int x, int y, int z, int size, F f) {
    for (int i = 0; i < 8; i++) {
        int cx = x + octabit(i, 0) * size, cy = y + octabit(i, 1) * size, cz = z + octabit(i, 2) * size;
        if (group[i].children) eachleaf(group[i].children, cx, cy, cz, size / 2, f);
        else f(group[i], cx, cy, cz, size);
    }
}

// Twelve triangles of a box 8 units a side about the model's origin.
trianglemodel *boxmodel() {
    trianglemodel *m = new trianglemodel("refbox");
    m->centre = vec(0, 0, 4);
    m->half = vec(4, 4, 4);
    static const int faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 7, 5}, {4, 6, 7}, {0, 4, 5}, {0, 5, 1},
                                     {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const auto &f : faces) {
        raytreetri &t = m->tris.add();
        vec *corner[3] = {&t.v0, &t.e1, &t.e2};
        for (int k = 0; k < 3; k++) *corner[k] = vec(float(f[k] & 1) * 8 - 4, float((f[k] >> 1) & 1) * 8 - 4, float(f[k] >> 2) * 8);
    }
    return m;
}

struct RayReference : entityworldtest {
    trianglemodel *model = nullptr;
    void SetUp() override {
        entityworldtest::SetUp();
        model = boxmodel();
        mapmodelslots.add().m = model;
    }
    void TearDown() override {
        entityworldtest::TearDown();
        mapmodelslots.setsize(0);
        delete model;
    }
    void buildworld(unsigned seed) {
        rng.seed(seed);
        int half = worldheader.worldsize / 2;
        for (int i = 0; i < 8; i++) randomtree(rootcubes[i], half);
        for (int k = 0; k < 40; k++) {
            vec o(unitrandom() * 1024, unitrandom() * 1024, unitrandom() * 1024);
            int i = addentity(k & 1 ? ET_LIGHT : ET_MAPMODEL, o);
            worldentity &e = *handler.ents[i];
            if (e.type == ET_MAPMODEL) {
                e.attr1 = (int16_t)(below(24) * 15);
                e.attr2 = 0;
                if (below(4) == 0) e.attr3 = (int16_t)(1 + below(3)); // a trigger type
            }
            relinkentity(true, i);
        }
    }
};

} // namespace

// Every box shape builds on the spot the volume the cache would hold, to the bit; other shapes
// are refused. The world's own leaves, of every shape, get the volume they had before the
// neighbour lookups were dropped from the build.
TEST_F(RayReference, VolumesMatchTheirBuildThroughNeighbours) {
    struct place {
        int x, y, z, size;
    } places[] = {{0, 0, 0, 8}, {96, 512, 1000, 2}, {512, 256, 768, 256}};
    long boxes = 0;
    for (const place &p : places)
        for (int xl = 0; xl <= 8; xl += p.size == 8 ? 1 : 4)
            for (int xh = xl; xh <= 8; xh++)
                for (int yl = 0; yl <= 8; yl++)
                    for (int yh = yl; yh <= 8; yh++)
                        for (int zl = 0; zl <= 8; zl += p.size == 8 ? 1 : 4)
                            for (int zh = zl; zh <= 8; zh++) {
                                cube c{};
                                setedgeword(c, 0, makeedge(xl, xh) * 0x01010101u);
                                setedgeword(c, 1, makeedge(yl, yh) * 0x01010101u);
                                setedgeword(c, 2, makeedge(zl, zh) * 0x01010101u);
                                planecacheentry box, cached;
                                ASSERT_TRUE(buildboxplanes(c, p.x, p.y, p.z, p.size, box));
                                buildclipplanes(c, p.x, p.y, p.z, p.size, cached);
                                ASSERT_TRUE(samevolume(box, cached)) << std::hex << edgeword(c, 0) << " " << edgeword(c, 1) << " "
                                                                     << edgeword(c, 2) << std::dec << " at size " << p.size;
                                boxes++;
                            }
    EXPECT_GT(boxes, 90000);

    buildworld(99);
    long leaves = 0, boxleaves = 0;
    eachleaf(rootcubes, 0, 0, 0, worldheader.worldsize / 2, [&](const cube &c, int x, int y, int z, int size) {
        if (isemptycube(c)) return;
        planecacheentry now, before, box;
        buildclipplanes(c, x, y, z, size, now);
        refclipplanes(c, x, y, z, size, before);
        EXPECT_TRUE(samevolume(now, before)) << x << " " << y << " " << z << " " << size;
        bool isbox = true;
        for (int d = 0; d < 3; d++) isbox = isbox && edgeword(c, d) == (edgeword(c, d) & 0xFF) * 0x01010101u;
        EXPECT_EQ(buildboxplanes(c, x, y, z, size, box), isbox);
        if (isbox) {
            EXPECT_TRUE(samevolume(box, now));
        }
        leaves++;
        boxleaves += isbox;
    });
    EXPECT_GT(leaves - boxleaves, 1000);
    EXPECT_GT(boxleaves, 1000);
}

// Random rays, world and shadow, in every mode, from inside and outside the world, against the walk
// as it was: the same distance, surface normal and entity to the bit.
TEST_F(RayReference, RandomRaysMatchTheWalkAsItWas) {
    buildworld(4242);
    struct modecase {
        int mode, size;
        bool shadow;
    } modes[] = {
        {0, 0, false},
        {rayskipstart, 0, false},
        {rayglass | raymaterials, 0, false},
        {raypass | rayskipstart, 8, false},
        {0, 16, false},
        {rayents, 0, false},
        {raymodelpolys, 0, false},
        {rayentboxes | rayskipstart, 0, false},
        {rayents | raymodelpolys | rayglass, 0, false},
        {rayshadow | rayents, 0, false},
        {rayshadow, 0, true},
        {rayshadow | rayents, 0, true},
        {rayshadow | raymodelpolys, 0, true},
    };
    const vec marker(7, 7, 7);
    rng.seed(31337);
    long hits = 0, planehits = 0, enthits = 0, rays = 0;
    for (int n = 0; n < 4000; n++) {
        vec o(unitrandom() * 1100 - 38, unitrandom() * 1100 - 38, unitrandom() * 1100 - 38);
        vec d(unitrandom() * 2 - 1, unitrandom() * 2 - 1, unitrandom() * 2 - 1);
        // Rays along the axes and in the cube planes, where rounding is most at stake.
        if (n % 3 == 1) d = handler.ents[below(handler.ents.length())]->o + vec(0, 0, 2) - o; // at an entity
        if (n % 7 == 0) d[below(3)] = 0;
        if (n % 11 == 0) o[below(3)] = float(below(1024 / 8) * 8);
        if (d.magnitude() < 1e-3f) continue;
        d = d * (1 / d.magnitude());
        float radius = n % 3 ? 0 : unitrandom() * 600;
        for (const modecase &m : modes) {
            SCOPED_TRACE(testing::Message() << "ray " << n << " mode " << m.mode << " size " << m.size << (m.shadow ? " shadow" : ""));
            auto reset = [&] {
                hitsurfacenormal = marker;
                hitentdist = -5;
                hitentindex = -5;
                hitentorient = -5;
            };
            reset();
            float want = m.shadow ? refshadowray(o, d, radius, m.mode, nullptr) : refworldray(o, d, radius, m.mode, m.size, nullptr);
            vec wantnormal = hitsurfacenormal;
            float wantentdist = hitentdist;
            int wantent = hitentindex, wantorient = hitentorient;
            reset();
            float got = m.shadow ? castshadowray(o, d, radius, m.mode, nullptr) : castworldray(o, d, radius, m.mode, m.size, nullptr);
            ASSERT_TRUE(samebits(got, want)) << got << " != " << want;
            ASSERT_TRUE(samebits(hitsurfacenormal, wantnormal));
            ASSERT_TRUE(samebits(hitentdist, wantentdist));
            ASSERT_EQ(hitentindex, wantent);
            ASSERT_EQ(hitentorient, wantorient);
            rays++;
            hits += got >= 0 && (radius <= 0 || got < radius);
            planehits += !samebits(wantnormal, marker);
            enthits += wantent >= 0;
        }
    }
    // The rays meet every kind of thing the walk can stop at.
    EXPECT_GT(hits, rays / 4);
    EXPECT_GT(planehits, 200);
    EXPECT_GT(enthits, 50);
}
