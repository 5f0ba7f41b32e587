// Ray casting through the octree: the general walk, the lean shadow walk and their wrappers.
#include "physics.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "../core/files.h"
#include "../game/game.h"
#include "entity.h"
#include "entitylinks.h"
#include "mapfile.h"
#include "mapmodel.h"
#include "material.h"
#include "octree.h"
#include "planecache.h"

float hitentdist = 0;
int hitentindex = -1;
int hitentorient = 0;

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

// A ray that enters a group mostly goes on to more of its eight cubes: asking for all of the
// group's memory at once lets those misses overlap the first.
inline cube *prefetchgroup(cube *group) {
    const char *p = reinterpret_cast<const char *>(group);
    for (size_t k = 0; k < 8 * sizeof(cube); k += 64) __builtin_prefetch(p + k);
    return group;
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

// Unit length without overflow for huge components; a zero or non-finite vector is left as it is.
bool normaliseray(vec &ray) {
    if (!finitevec(ray)) return false;
    float m = std::max(std::fabs(ray.x), std::max(std::fabs(ray.y), std::fabs(ray.z)));
    if (m == 0) return false;
    vec r(ray.x / m, ray.y / m, ray.z / m);
    float len = r.magnitude();
    ray = r * (1 / len);
    return true;
}

// o + ray * d, or o where that is not a point.
vec hitpoint(const vec &o, const vec &ray, float d) {
    vec p = o + ray * d;
    return finitevec(p) ? p : o;
}

// The state of one walk down and along the octree; each walker keeps its own level stack.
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

// The ray from the walk's position against a leaf's volume. A box is built where it is needed,
// sparing the cache and the cube's extension (each a memory access of its own); other shapes come
// from the cache.
bool raycube(cube *c, const raywalk &w, const vec &ray, float &dist) {
    planecacheentry box;
    if (buildboxplanes(*c, w.corner[0], w.corner[1], w.corner[2], w.lsize, box)) return rayvolume(box, w.v, ray, dist);
    fetchcubeplanes(c, w.corner[0], w.corner[1], w.corner[2], w.lsize);
    return raycubeplanes(c, w.v, ray, dist);
}

} // namespace

float castworldray(const vec &o, const vec &ray, float radius, int mode, int size, worldentity *skipent) {
    if (ray.x == 0 && ray.y == 0 && ray.z == 0) return 0;
    if (!finitevec(o) || !finitevec(ray) || std::isnan(radius)) return missed(radius);
    raywalk w;
    if (!w.begin(o, ray, mode)) return missed(radius);

    bool skipstart = mode & rayskipstart;
    bool entities = (mode & rayents) && cliententities;
    bool materialmodes = mode & (rayglass | raymaterials);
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
            raylevels[++w.depth] = prefetchgroup(c->children);
            continue;
        }
        if (w.dist > 0 || !skipstart) {
            // The material lives in the cube's extension, a memory access of its own: only the modes
            // that stop at one read it.
            if (materialmodes) {
                int mat = c->ext ? int(c->ext->material) : int(MAT_AIR);
                if ((mode & rayglass) && mat == MAT_GLASS) return std::min(w.dist, w.closest);
                if ((mode & raymaterials) && mat != MAT_AIR) return std::min(w.dist, w.closest);
            }
            if (!(mode & raypass) && w.lsize == size) {
                if (!isemptycube(*c)) return std::min(w.dist, w.closest);
            } else if (isfullcube(*c)) return std::min(w.dist, w.closest);
            if (w.dist > w.closest) return w.closest;
        }
        if (c == w.lastcube) return std::min(w.closest, radius > 0 ? radius : w.dist);
        if (!isemptycube(*c)) {
            float f = 0;
            if (raycube(c, w, ray, f) && (w.dist + f > 0 || !skipstart)) return std::min(w.dist + f, w.closest);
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

float castshadowray(const vec &o, const vec &ray, float radius, int mode, worldentity *skipent) {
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
            shadowlevels[++w.depth] = prefetchgroup(c->children);
            continue;
        }
        if (isfullcube(*c)) return w.dist;
        if (c == w.lastcube) return radius;
        if (!isemptycube(*c)) {
            float f = 0;
            if (raycube(c, w, ray, f)) return w.dist + f;
        }
        w.lastcube = c;
        if (!stepray(w.v, o, ray, w.invray, w.mask, w.corner, w.lsize, w.ws, w.dist)) return radius <= w.dist ? w.dist : radius;
        if (radius <= w.dist) return w.dist;
        truncpos(w.v, w.ip);
        climb(w.depth, w.lsize, w.corner, w.ip);
    }
}

float castrayfrom(const vec &o, vec &ray, vec &hitpos, float radius, int mode, int size) {
    normaliseray(ray);
    float d = castworldray(o, ray, radius, mode, size, nullptr);
    hitpos = hitpoint(o, ray, d);
    return d;
}

float castraypick(const vec &o, vec &ray, vec &hitpos, float radius, int mode, int size, int &orient, int &entity) {
    hitentindex = -1;
    hitentdist = radius;
    normaliseray(ray);
    float d = castworldray(o, ray, radius, mode, size, nullptr);
    hitpos = hitpoint(o, ray, d);
    orient = hitentorient;
    entity = d == hitentdist ? hitentindex : -1;
    return d;
}

bool haslineofsight(const vec &from, const vec &to, vec &hitpos) {
    vec ray = to - from;
    float len = ray.magnitude();
    // A point that is not one is seen by nobody.
    if (!finitevec(from) || !finitevec(to) || !std::isfinite(len)) {
        hitpos = from;
        return false;
    }
    normaliseray(ray);
    float d = castworldray(from, ray, len, rayents | raymodelpolys | rayglass, 0, nullptr);
    hitpos = hitpoint(from, ray, d);
    return d >= len;
}

float castrayfloor(const vec &o, vec &floornormal, int mode, float radius) {
    if (o.z <= 0) return -1;
    hitsurfacenormal = vec(0, 0, 1);
    float d = castworldray(o, vec(0, 0, -1), radius, mode, 0, nullptr);
    if (d < 0 || (radius > 0 && d >= radius)) return d;
    floornormal = hitsurfacenormal;
    return d;
}

bool pointinworld(const vec &v) {
    int ws = worldheader.worldsize;
    return v.x >= 0 && v.x < ws && v.y >= 0 && v.y < ws && v.z >= 0 && v.z < ws;
}
