// Ray casting through the octree.
#include "physics.h"

#include <algorithm>

#include "mapfile.h"
#include "octree.h"

// There are no cubes to hit until the cube tree exists.
float castrayfrom(const vec &o, vec &ray, vec &hit, float radius, int mode, int size) {
    (void)radius;
    (void)mode;
    (void)size;
    float len = ray.magnitude();
    if (len > 0) ray = ray * (1 / len);
    hit = o;
    return -1;
}

// Least walk until the ray Part comes: leaf by leaf, any cube that is not empty stops the ray at its
// entry (no clip planes yet), glass with rayglass and any material with raymaterials.
float castworldray(const vec &o, const vec &ray, float radius, int mode, int size, worldentity *skipent) {
    (void)size;
    (void)skipent;
    if (ray.x == 0 && ray.y == 0 && ray.z == 0) return 0;
    float miss = radius > 0 ? radius : -1;
    int ws = worldheader.worldsize;
    if (!rootcubes || ws <= 0) return miss;
    vec v = o;
    float dist = 0;
    for (;;) {
        for (int i = 0; i < 3; i++)
            if (!(v[i] >= 0 && v[i] < ws)) return miss;
        cube *c = findcubeat(int(v.x), int(v.y), int(v.z), 0);
        if (!c || lookupsize <= 0) return miss;
        int mat = c->ext ? c->ext->material : 0;
        if ((mode & 0x10) && mat == 3) return dist;
        if ((mode & 0x40) && mat) return dist;
        if (!isemptycube(*c)) return dist;
        float t = 1e16f;
        for (int i = 0; i < 3; i++) {
            if (ray[i] == 0) continue;
            float side = ray[i] > 0 ? lookuporigin[i] + lookupsize : lookuporigin[i];
            t = std::min(t, (side - v[i]) / ray[i]);
        }
        t += 0.1f;
        v = v + ray * t;
        dist += t;
        if (radius > 0 && dist >= radius) return dist;
    }
}
