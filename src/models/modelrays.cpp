// Rays against map models: a binary tree over each model's frame-0 triangles, built on the first ray that
// needs it, and the ray tests through it.
#include <algorithm>
#include <cmath>

#include "../core/engine.h"
#include "../render/render.h"
#include "../world/entity.h"
#include "../world/entitylinks.h"
#include "../world/physics.h"
#include "models.h"

namespace {

// Working state for one build. The references lead into the tree being built, so the recursive
// calls of splittree append nodes and set the bounding box directly in the result.
struct treebuild {
    growarray<raytreetri> &tris;
    growarray<raytreenode> &nodes;
    vec &bbmin, &bbmax;
};

// During the build e1 and e2 still hold the second and third corner as positions, which is why
// these two can compare them with v0. They become edges only after the last split.
float trimin(const raytreetri &t, int a) { return std::min(t.v0[a], std::min(t.e1[a], t.e2[a])); }
float trimax(const raytreetri &t, int a) { return std::max(t.v0[a], std::max(t.e1[a], t.e2[a])); }

// Splits idx[0..n) (n >= 2) into a node and its subtrees, appending them in pre-order.
void splittree(treebuild &b, unsigned short *idx, int n, int depth) {
    vec lo(1e16f, 1e16f, 1e16f), hi(-1e16f, -1e16f, -1e16f);
    for (int i = 0; i < n; i++)
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], trimin(b.tris[idx[i]], a));
            hi[a] = std::max(hi[a], trimax(b.tris[idx[i]], a));
        }
    // Only the root call sees every triangle, so its bounds are those of the model.
    if (depth == 1) {
        b.bbmin = lo;
        b.bbmax = hi;
    }
    // The longest extent; z wins ties, then x over y.
    int axis = 2;
    for (int a = 0; a < 2; a++)
        if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
    float split = (lo[axis] + hi[axis]) / 2;
    // The starting values are the ends of the range that refusetree enforces, so the first
    // triangle on a side replaces them and the results fit a short.
    float lowmax = -32768, highmin = 32767;
    int left = 0, right = n;
    // Entries before left belong to the low side and entries from right on to the high side. A
    // swap brings an untested triangle to left, so left stays put in that case.
    while (left < right) {
        const raytreetri &t = b.tris[idx[left]];
        float tmin = trimin(t, axis), tmax = trimax(t, axis);
        // A triangle goes to the side it reaches into further: with the split at 10, one from 4 to
        // 12 has 6 below and 2 above, goes low and raises lowmax to 12. Sides may therefore
        // overlap.
        float below = std::max(split - tmin, 0.0f), above = std::max(tmax - split, 0.0f);
        if (below <= above) {
            highmin = std::min(highmin, tmin);
            std::swap(idx[left], idx[--right]);
        } else {
            lowmax = std::max(lowmax, tmax);
            left++;
        }
    }
    // With everything on one side, as with identical triangles, the recursion would not end.
    // Sorting and halving gives both sides at least one triangle, and the bounds are then measured
    // afresh.
    if (left == 0 || left == n) {
        std::sort(idx, idx + n, [&](unsigned short x, unsigned short y) {
            return trimin(b.tris[x], axis) < trimin(b.tris[y], axis);
        });
        left = n / 2;
        lowmax = -32768;
        highmin = 32767;
        for (int i = 0; i < left; i++) lowmax = std::max(lowmax, trimax(b.tris[idx[i]], axis));
        for (int i = left; i < n; i++) highmin = std::min(highmin, trimin(b.tris[idx[i]], axis));
    }
    int self = b.nodes.length();
    raytreenode &node = b.nodes.add();
    // Rounded outward, so that a triangle never sticks out of its side: 12.3 becomes 13 and a
    // highmin of 7.6 becomes 7.
    node.lowmax = (short)std::ceil(lowmax);
    node.highmin = (short)std::floor(highmin);
    // The node list grows while the subtrees are appended, so the node is written through its index.
    if (left == 1) {
        // The axis occupies the top two bits and the triangle or node number the bits below: axis
        // 2 with triangle 5 is 32768 + 5.
        b.nodes[self].lowchild = (unsigned short)(axis << 14 | idx[0]);
        b.nodes[self].highchild = RAYTREELOWLEAF;
    } else {
        // The low subtree is appended directly after this node, so its root is known to be self +
        // 1 before it exists.
        b.nodes[self].lowchild = (unsigned short)(axis << 14 | (self + 1));
        b.nodes[self].highchild = 0;
        splittree(b, idx, left, depth + 1);
    }
    // So far the field holds just the flag for the low side, which must survive when the high
    // child is written into it.
    unsigned short lowleaf = b.nodes[self].highchild;
    if (n - left == 1)
        b.nodes[self].highchild = (unsigned short)(idx[left] | RAYTREEHIGHLEAF | lowleaf);
    else {
        // The length is read after the low subtree is complete and before the high one starts,
        // which makes it the index of the high root.
        b.nodes[self].highchild = (unsigned short)(b.nodes.length() | lowleaf);
        splittree(b, idx + left, n - left, depth + 1);
    }
}

// Why a triangle list cannot be a tree, or none.
const char *refusetree(const growarray<raytreetri> &tris) {
    if (tris.length() > RAYTREELIMIT) return "too many triangles";
    // The comparison is written so that NaN is refused too; coordinates within these limits can be
    // stored as shorts in the nodes.
    for (int i = 0; i < tris.length(); i++)
        for (const vec *p : {&tris[i].v0, &tris[i].e1, &tris[i].e2})
            for (int a = 0; a < 3; a++)
                if (!((*p)[a] >= -32768 && (*p)[a] <= 32767)) return "coordinates beyond -32768..32767";
    return nullptr;
}

// A subtree put aside for later, with the stretch of the ray that lies in it.
struct raystackentry {
    int node;
    float tmin, tmax;
};
// Shared by every traversal; they all run on the main thread.
growarray<raystackentry> raystack;

vec cross(const vec &a, const vec &b) { return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }

// The texel a hit lands on, texture coordinates wrapping as the skin does when drawn.
int wraptexel(float c, int size) {
    // With 64 texels, 1.25 gives 80 and wraps to 16, while -0.25 gives -16 and wraps to 48. The
    // conversion to int waits until the value is within the texture.
    float f = std::floor(c * size);
    if (!std::isfinite(f)) return 0;
    double m = std::fmod((double)f, (double)size);
    if (m < 0) m += size;
    return std::min((int)m, size - 1);
}

} // namespace

modelraytree *buildmodeltree(const growarray<raytreetri> &tris, const char *name) {
    // The result is never null: a tree without nodes stands for an empty or refused model, and the
    // ray functions report no hit for it.
    modelraytree *t = new modelraytree;
    if (tris.empty()) return t;
    if (const char *why = refusetree(tris)) {
        consoleprint("model %s: no collision tree (%s)", name, why);
        return t;
    }
    t->tris = tris;
    int n = tris.length();
    if (n == 1) {
        // One triangle: one node whose two children are that triangle.
        raytreenode &node = t->nodes.add();
        node.lowmax = (short)std::ceil(trimax(t->tris[0], 2));
        node.highmin = (short)std::floor(trimin(t->tris[0], 2));
        node.lowchild = 2 << 14;
        node.highchild = RAYTREELOWLEAF | RAYTREEHIGHLEAF;
        for (int a = 0; a < 3; a++) {
            t->bbmin[a] = trimin(t->tris[0], a);
            t->bbmax[a] = trimax(t->tris[0], a);
        }
    } else {
        growarray<unsigned short> idx;
        for (int i = 0; i < n; i++) idx.add((unsigned short)i);
        treebuild b{t->tris, t->nodes, t->bbmin, t->bbmax};
        splittree(b, idx.getbuf(), n, 1);
    }
    // Must come after the splitting, which reads corners, and before any ray, as raytriangle
    // expects edges.
    for (int i = 0; i < n; i++) {
        raytreetri &r = t->tris[i];
        r.e1 = r.e1 - r.v0;
        r.e2 = r.e2 - r.v0;
    }
    return t;
}

// Finds the hit as v0 + u * e1 + v * e2 and its distance in lengths of d. For edges (4,0,0) and
// (0,4,0) from the origin, a ray from (1,1,5) along (0,0,-1) gives det 16, u and v 0.25 and
// distance 5. Triangles are hit from both sides, and dist is unchanged on a miss.
bool raytriangle(const raytreetri &t, const vec &o, const vec &d, float limit, float &dist, int mode) {
    vec p = cross(d, t.e2);
    float det = t.e1.dot(p);
    if (det == 0) return false;
    vec s = o - t.v0;
    float u = s.dot(p) / det;
    // Stated as a negated range so that NaN counts as a miss.
    if (!(u >= 0 && u <= 1)) return false;
    vec q = cross(s, t.e1);
    float v = d.dot(q) / det;
    if (!(v >= 0 && u + v <= 1)) return false;
    float hit = t.e2.dot(q) / det;
    if (!(hit >= 0 && hit <= limit)) return false;
    if (t.tex && (mode & 7) == 7) {
        gltexture &tex = *t.tex;
        makealphabits(tex);
        if (tex.alphamask && tex.w > 0 && tex.h > 0) {
            int x = wraptexel(t.tc[0] + u * (t.tc[2] - t.tc[0]) + v * (t.tc[4] - t.tc[0]), tex.w);
            int y = wraptexel(t.tc[1] + u * (t.tc[3] - t.tc[1]) + v * (t.tc[5] - t.tc[1]), tex.h);
            // One bit per texel, with rows padded to whole bytes: at width 10 a row takes 2 bytes,
            // so texel (9,1) is bit 1 of byte 3. A clear bit lets the ray pass through.
            if (!(tex.alphamask[(size_t)y * ((tex.w + 7) / 8) + x / 8] & (1 << (x % 8)))) return false;
        }
    }
    dist = hit;
    return true;
}

bool raymodeltree(const modelraytree &t, const vec &o, const vec &d, float limit, float &dist, int mode) {
    if (t.nodes.empty()) return false;
    vec inv;
    int nearside[3];
    for (int a = 0; a < 3; a++) {
        inv[a] = d[a] != 0 ? 1 / d[a] : 1e16f;
        // A zero component counts as a tiny positive one, as its reciprocal does.
        nearside[a] = inv[a] < 0 ? 1 : 0;
    }
    float tmin = -1e16f, tmax = 1e16f;
    // Clips the ray to the bounding box, axis by axis; what remains between tmin and tmax is the
    // stretch to search.
    for (int a = 0; a < 3; a++) {
        float t0 = (t.bbmin[a] - o[a]) * inv[a], t1 = (t.bbmax[a] - o[a]) * inv[a];
        if (inv[a] <= 0) std::swap(t0, t1);
        tmin = std::max(tmin, t0);
        tmax = std::min(tmax, t1);
    }
    if (!(limit > tmin) || !(tmax >= tmin)) return false;
    tmax = std::min(tmax, limit);
    // Children overlap, so the first hit met is not always the nearest: every slab that could hold a
    // nearer one is still visited, the search range shrinking to the best hit so far.
    float best = limit;
    bool found = false;
    auto test = [&](int tri) {
        float h;
        if (raytriangle(t.tris[tri], o, d, best, h, mode)) {
            best = h;
            found = true;
        }
    };
    raystack.setsize(0);
    int node = 0;
    for (;;) {
        tmax = std::min(tmax, best);
        int next = -1;
        float nextmin = 0, nextmax = 0;
        if (tmin <= tmax) {
            const raytreenode &n = t.nodes[node];
            int axis = std::min(n.lowchild >> 14, 2), nr = nearside[axis], fr = 1 - nr;
            float bound[2] = {(float)n.lowmax, (float)n.highmin};
            int child[2] = {n.lowchild & RAYTREEINDEX, n.highchild & RAYTREEINDEX};
            bool leaf[2] = {(n.highchild & RAYTREELOWLEAF) != 0, (n.highchild & RAYTREEHIGHLEAF) != 0};
            // neart is where the ray leaves the near child and fart where it enters the far one.
            // Going up the axis from 0 with lowmax 13 and highmin 7, the near child covers the ray
            // up to 13 and the far one from 7 on.
            float neart = (bound[nr] - o[axis]) * inv[axis], fart = (bound[fr] - o[axis]) * inv[axis];
            if (neart >= tmin) {
                if (leaf[nr])
                    test(child[nr]);
                else {
                    next = child[nr];
                    nextmin = tmin;
                    nextmax = std::min(neart, tmax);
                }
            }
            // A hit in the near leaf may have shortened the range enough to rule out the far
            // child.
            tmax = std::min(tmax, best);
            if (fart <= tmax) {
                if (leaf[fr])
                    test(child[fr]);
                else if (next < 0) {
                    next = child[fr];
                    nextmin = std::max(fart, tmin);
                    nextmax = tmax;
                } else
                    raystack.add({child[fr], std::max(fart, tmin), tmax});
            }
        }
        if (next >= 0) {
            node = next;
            tmin = nextmin;
            tmax = nextmax;
            continue;
        }
        if (raystack.empty()) break;
        raystackentry e = raystack.pop();
        node = e.node;
        tmin = e.tmin;
        tmax = e.tmax;
    }
    // dist is written only on a hit, so the caller's value survives a miss.
    if (found) dist = best;
    return found;
}

bool raymapmodel(worldentity &e, const vec &o, const vec &ray, float radius, int mode, float &dist) {
    model *m = acquiremodel(nullptr, e.attr2, false);
    if (!m) return false;
    // Shadow rays go by the model's shadow setting and its trigger type; other rays need a
    // colliding model unless the full rayentboxes mask is set.
    if (mode & rayshadow) {
        if (!m->shadow || (triggertypeflags[e.attr3 & 15] & (1 | 8))) return false;
    } else if (!m->collide && (mode & rayentboxes) != rayentboxes)
        return false;
    modelraytree *tree = m->collisiontree ? m->collisiontree : m->buildcollidetree();
    if (!tree || tree->nodes.empty()) return false;
    // A radius of 0 means no limit.
    float limit = radius == 0 ? 1e16f : radius;
    // Into the model's frame: its position, its yaw snapped to 15 degrees (remainder with the dividend's sign).
    long long yaw = e.attr1;
    // Rounds to the nearest step for a positive yaw: 97 gives 90 and 98 gives 105.
    long long snapped = yaw - (yaw + 7) % 15 + 7;
    vec lo = o - e.o, d = ray;
    // The ray is turned the opposite way instead of the model, so the tree stays valid for every
    // placement: a yaw of 105 turns it by -285 degrees.
    long long angle = (-180 - snapped) % 360;
    if (angle) {
        float a = angle * 0.017453292f, ca = cosf(a), sa = sinf(a);
        lo = vec(lo.x * ca - lo.y * sa, lo.y * ca + lo.x * sa, lo.z);
        d = vec(d.x * ca - d.y * sa, d.y * ca + d.x * sa, d.z);
        float len = d.magnitude();
        if (!(len > 0) || !std::isfinite(len)) return false;
        // Distances are measured in lengths of d, so rounding from the turn must not change that
        // length.
        d = d * (1 / len);
    }
    return raymodeltree(*tree, lo, d, limit, dist, mode);
}
