// Rays against map models. For now a model stops a ray by the box of its collision triangles; the
// tree over the triangles will test them one by one.
#include <algorithm>
#include <cmath>

#include "../world/entity.h"
#include "../world/entitylinks.h"
#include "../world/physics.h"
#include "models.h"

modelraytree *buildmodeltree(const growarray<raytreetri> &tris) {
    modelraytree *t = new modelraytree;
    t->tris = tris;
    if (tris.empty()) return t;
    t->bbmin = vec(1e16f, 1e16f, 1e16f);
    t->bbmax = vec(-1e16f, -1e16f, -1e16f);
    for (int i = 0; i < tris.length(); i++) {
        const vec *corners[3] = {&tris[i].a, &tris[i].b, &tris[i].c};
        for (const vec *p : corners)
            for (int a = 0; a < 3; a++) {
                t->bbmin[a] = std::fmin(t->bbmin[a], (*p)[a]);
                t->bbmax[a] = std::fmax(t->bbmax[a], (*p)[a]);
            }
    }
    return t;
}

// The entry and exit distances of the ray in the box; false when it misses or the box lies behind.
static bool rayinbox(const vec &bbmin, const vec &bbmax, const vec &o, const vec &d, float &tmin, float &tmax) {
    tmin = -1e16f;
    tmax = 1e16f;
    for (int a = 0; a < 3; a++) {
        float inv = d[a] != 0 ? 1 / d[a] : 1e16f;
        float t0 = (bbmin[a] - o[a]) * inv, t1 = (bbmax[a] - o[a]) * inv;
        if (inv <= 0) std::swap(t0, t1);
        tmin = std::fmax(tmin, t0);
        tmax = std::fmin(tmax, t1);
    }
    return tmin <= tmax && tmax >= 0;
}

bool raymapmodel(worldentity &e, const vec &o, const vec &ray, float radius, int mode, float &dist) {
    model *m = acquiremodel(nullptr, e.attr2, false);
    if (!m) return false;
    if (mode & rayshadow) {
        if (!m->shadow || (triggertypeflags[e.attr3 & 15] & (1 | 8))) return false;
    } else if (!m->collide && (mode & rayentboxes) != rayentboxes)
        return false;
    modelraytree *tree = m->collisiontree ? m->collisiontree : m->buildcollidetree();
    if (!tree || tree->tris.empty()) return false;
    float limit = radius == 0 ? 1e16f : radius;
    // Into the model's frame: its position, its yaw snapped to 15 degrees (remainder with the dividend's sign).
    long long yaw = e.attr1;
    long long snapped = yaw - (yaw + 7) % 15 + 7;
    vec lo = o - e.o, d = ray;
    long long angle = (-180 - snapped) % 360;
    if (angle) {
        float a = angle * 0.017453292f, ca = cosf(a), sa = sinf(a);
        lo = vec(lo.x * ca - lo.y * sa, lo.y * ca + lo.x * sa, lo.z);
        d = vec(d.x * ca - d.y * sa, d.y * ca + d.x * sa, d.z);
        float len = d.magnitude();
        if (!(len > 0) || !std::isfinite(len)) return false;
        d = d * (1 / len);
    }
    float tmin, tmax;
    if (!rayinbox(tree->bbmin, tree->bbmax, lo, d, tmin, tmax)) return false;
    // From inside the box the ray meets the model's far side, as it would its triangles.
    float t = tmin >= 0 ? tmin : tmax;
    if (!(t <= limit)) return false;
    dist = t;
    return true;
}
