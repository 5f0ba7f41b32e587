// Building blocks of the model generator: vectors and rigid transforms, a small skeleton posed per
// frame, meshes made of parametric parts (boxes, tubes, ellipsoids, prisms, rings) bound to bones,
// the skin atlas the parts' faces are packed into, and the painting of those faces.
// Model space is the md2 file's: x forward, y to the model's left, z up, feet (or base) at z = 0.
#ifndef KM_TOOLS_MODELKIT_H
#define KM_TOOLS_MODELKIT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "md2write.h"

namespace kit {

const float PI = 3.14159265f;
inline float rad(float deg) { return deg * PI / 180; }
inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline float smoothstep(float a, float b, float x) {
    float t = clamp01((x - a) / (b - a));
    return t * t * (3 - 2 * t);
}
// 0 -> 1 easing that starts slowly: a body giving way to gravity.
inline float easein(float t) { return clamp01(t) * clamp01(t); }
inline float easeout(float t) { return 1 - (1 - clamp01(t)) * (1 - clamp01(t)); }
inline float easeinout(float t) { return smoothstep(0, 1, t); }

struct vec {
    float x = 0, y = 0, z = 0;
    vec() = default;
    vec(float a, float b, float c) : x(a), y(b), z(c) {}
    vec operator+(const vec &o) const { return {x + o.x, y + o.y, z + o.z}; }
    vec operator-(const vec &o) const { return {x - o.x, y - o.y, z - o.z}; }
    vec operator*(float k) const { return {x * k, y * k, z * k}; }
    vec operator-() const { return {-x, -y, -z}; }
    vec mul(const vec &o) const { return {x * o.x, y * o.y, z * o.z}; }
    float dot(const vec &o) const { return x * o.x + y * o.y + z * o.z; }
    vec cross(const vec &o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float len() const { return std::sqrt(dot(*this)); }
    vec unit() const {
        float l = len();
        return l > 0 ? *this * (1 / l) : vec(0, 0, 1);
    }
};

// A rotation (columns a, b, c) and a translation d.
struct xform {
    vec a{1, 0, 0}, b{0, 1, 0}, c{0, 0, 1}, d;
    vec apply(const vec &p) const { return a * p.x + b * p.y + c * p.z + d; }
    vec turn(const vec &p) const { return a * p.x + b * p.y + c * p.z; }
    xform operator*(const xform &o) const {
        xform r;
        r.a = turn(o.a), r.b = turn(o.b), r.c = turn(o.c), r.d = apply(o.d);
        return r;
    }
};
inline xform translate(const vec &v) {
    xform r;
    r.d = v;
    return r;
}
inline xform rotx(float deg) {
    float c = std::cos(rad(deg)), s = std::sin(rad(deg));
    xform r;
    r.b = {0, c, s}, r.c = {0, -s, c};
    return r;
}
inline xform roty(float deg) {
    float c = std::cos(rad(deg)), s = std::sin(rad(deg));
    xform r;
    r.a = {c, 0, -s}, r.c = {s, 0, c};
    return r;
}
inline xform rotz(float deg) {
    float c = std::cos(rad(deg)), s = std::sin(rad(deg));
    xform r;
    r.a = {c, s, 0}, r.b = {-s, c, 0};
    return r;
}
inline xform scaled(float k) {
    xform r;
    r.a = {k, 0, 0}, r.b = {0, k, 0}, r.c = {0, 0, k};
    return r;
}
// Turn about z, then tilt about y, then roll about x, applied to the rest direction in reverse.
inline xform euler(const vec &deg) { return rotz(deg.z) * roty(deg.y) * rotx(deg.x); }
// Positive pitch tips +x toward -z (a body falling forward, a head nodding), positive roll tips +z toward -y.
inline xform at(const vec &p, const vec &deg = vec()) { return translate(p) * euler(deg); }

// --- skeleton ---

struct bone {
    int parent = -1;
    vec joint; // in the parent's space at rest (the root's in model space)
};
struct pose {
    std::vector<vec> rot;    // per bone: roll (x), pitch (y), turn (z) in degrees
    std::vector<vec> offset; // per bone: a move of its joint (slides, pumps)
    vec shift;               // of the root, in model space
    xform body;              // the whole figure, about the model origin (falls, lying down)
    explicit pose(size_t bones = 0) : rot(bones), offset(bones) {}
};
inline std::vector<xform> posebones(const std::vector<bone> &bones, const pose &p) {
    std::vector<xform> w(bones.size());
    for (size_t i = 0; i < bones.size(); i++) {
        const bone &b = bones[i];
        vec joint = b.joint + (b.parent < 0 ? p.shift : vec()) + (i < p.offset.size() ? p.offset[i] : vec());
        xform local = at(joint, i < p.rot.size() ? p.rot[i] : vec());
        w[i] = b.parent < 0 ? p.body * local : w[b.parent] * local;
    }
    return w;
}

// --- colours and noise for the skins ---

struct rgb {
    float r = 0, g = 0, b = 0;
    rgb() = default;
    rgb(float a, float b_, float c) : r(a), g(b_), b(c) {}
    explicit rgb(uint32_t hex) : r(((hex >> 16) & 255) / 255.0f), g(((hex >> 8) & 255) / 255.0f), b((hex & 255) / 255.0f) {}
    rgb operator*(float k) const { return {r * k, g * k, b * k}; }
    rgb operator+(const rgb &o) const { return {r + o.r, g + o.g, b + o.b}; }
    rgb mul(const rgb &o) const { return {r * o.r, g * o.g, b * o.b}; }
};
inline rgb blend(const rgb &a, const rgb &b, float t) {
    t = clamp01(t);
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)};
}

// Each coordinate is folded in and stirred before the next, so neighbouring cells share nothing.
inline uint32_t mixbits(uint32_t h) {
    h = (h ^ (h >> 16)) * 0x7feb352du;
    h = (h ^ (h >> 15)) * 0x846ca68bu;
    return h ^ (h >> 16);
}
inline uint32_t hash3(int x, int y, int z, uint32_t seed) {
    uint32_t h = mixbits(seed + 0x9e3779b9u);
    for (int v : {x, y, z}) h = mixbits(h ^ uint32_t(v));
    return h;
}
inline float hashf(int x, int y, int z, uint32_t seed) { return (hash3(x, y, z, seed) & 0xFFFFFF) / float(0xFFFFFF); }
// Smooth value noise in 0..1 over the plane.
inline float noise(float x, float y, uint32_t seed) {
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    float tx = x - ix, ty = y - iy;
    tx = tx * tx * (3 - 2 * tx), ty = ty * ty * (3 - 2 * ty);
    float a = hashf(ix, iy, 0, seed), b = hashf(ix + 1, iy, 0, seed), c = hashf(ix, iy + 1, 0, seed),
          d = hashf(ix + 1, iy + 1, 0, seed);
    return mix(mix(a, b, tx), mix(c, d, tx), ty);
}
inline float fbm(float x, float y, int octaves, uint32_t seed) {
    float sum = 0, amp = 0.5f, total = 0;
    for (int o = 0; o < octaves; o++, x *= 2.03f, y *= 2.03f, amp *= 0.5f) {
        sum += amp * noise(x, y, seed + o * 131);
        total += amp;
    }
    return sum / total;
}
// The same in space, for shapes bumped by a direction (rocks, gibs).
inline float noise3(const vec &p, uint32_t seed) {
    int ix = int(std::floor(p.x)), iy = int(std::floor(p.y)), iz = int(std::floor(p.z));
    float tx = p.x - ix, ty = p.y - iy, tz = p.z - iz;
    tx = tx * tx * (3 - 2 * tx), ty = ty * ty * (3 - 2 * ty), tz = tz * tz * (3 - 2 * tz);
    float v[2][2][2];
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++)
            for (int c = 0; c < 2; c++) v[a][b][c] = hashf(ix + a, iy + b, iz + c, seed);
    auto l = [&](int b, int c) { return mix(v[0][b][c], v[1][b][c], tx); };
    return mix(mix(l(0, 0), l(1, 0), ty), mix(l(0, 1), l(1, 1), ty), tz);
}

// What a painter knows about one texel of a face.
enum { FRONT, BACK, LEFT, RIGHT, TOP, BOTTOM, SIDE, CAPTOP, CAPBOTTOM };
struct texel {
    float u = 0, v = 0;  // across the face, 0..1, v downwards as the face is seen upright from outside
    float x = 0, y = 0;  // the same in model units
    float w = 1, h = 1;  // the face's size in model units
    int face = FRONT;
    uint32_t seed = 0;   // differs between parts
};
using painter = std::function<rgb(const texel &)>;

// --- meshes ---

struct vertex {
    int bone = 0;
    vec p;          // in the bone's space
    int patch = -1; // the face it is painted from
    float u = 0, v = 0;
    int smooth = -1; // vertices with the same smooth number share a normal (seams of round parts)
    int s = 0, t = 0; // skin pixels, once the atlas is packed
};
struct patch {
    float w = 1, h = 1; // model units
    float detail = 1;   // texel density relative to the rest of the model
    int face = FRONT;
    painter paint;
    uint32_t seed = 0;
    int x = 0, y = 0, pw = 1, ph = 1; // in the skin, once packed
};

struct mesh {
    std::vector<vertex> verts;
    std::vector<md2write::glcommand> commands;
    std::vector<patch> patches;
    float detail = 1; // density for the parts added next

    int addpatch(float w, float h, int face, const painter &p) {
        patch pa;
        pa.w = std::max(w, 0.5f), pa.h = std::max(h, 0.5f), pa.detail = detail, pa.face = face, pa.paint = p;
        pa.seed = uint32_t(patches.size() * 7919 + 17);
        patches.push_back(pa);
        return int(patches.size()) - 1;
    }
    int addvert(int bone, const vec &p, int patchid, float u, float v, int smooth = -1) {
        vertex vx;
        vx.bone = bone, vx.p = p, vx.patch = patchid, vx.u = u, vx.v = v;
        vx.smooth = smooth < 0 ? int(verts.size()) : smooth;
        verts.push_back(vx);
        return int(verts.size()) - 1;
    }
    // A polygon whose corners run counter-clockwise seen from outside (the file wants them clockwise).
    void polygon(const std::vector<int> &ring) {
        md2write::glcommand c;
        c.fan = true;
        c.verts.push_back(ring[0]);
        for (size_t i = ring.size() - 1; i >= 1; i--) c.verts.push_back(ring[i]);
        commands.push_back(c);
    }
    // Quads (lo[k], lo[k+1], hi[k+1], hi[k]), counter-clockwise seen from outside.
    void band(const std::vector<int> &lo, const std::vector<int> &hi) {
        md2write::glcommand c;
        for (size_t k = 0; k < lo.size(); k++) c.verts.push_back(lo[k]), c.verts.push_back(hi[k]);
        commands.push_back(c);
    }
};

// Where a part sits in its bone's space.
struct place {
    int bone = 0;
    xform m;
    place(int b = 0, const xform &x = xform()) : bone(b), m(x) {}
};

// A box of half sizes h about the placement's origin; the top face can be scaled (taper) and shifted.
inline void box(mesh &me, const place &pl, const vec &h, const painter &p, float topx = 1, float topy = 1,
                float shiftx = 0, float shifty = 0) {
    vec c[8];
    for (int i = 0; i < 8; i++) {
        float sx = (i & 1) ? 1 : -1, sy = (i & 2) ? 1 : -1, sz = (i & 4) ? 1 : -1;
        bool top = sz > 0;
        c[i] = vec(sx * h.x * (top ? topx : 1) + (top ? shiftx : 0), sy * h.y * (top ? topy : 1) + (top ? shifty : 0),
                   sz * h.z);
    }
    // corners of each face counter-clockwise from outside, starting bottom-left as the face is seen
    const int faces[6][4] = {{1, 3, 7, 5}, {2, 0, 4, 6}, {3, 2, 6, 7}, {0, 1, 5, 4}, {6, 4, 5, 7}, {0, 2, 3, 1}};
    const int kinds[6] = {FRONT, BACK, LEFT, RIGHT, TOP, BOTTOM};
    for (int f = 0; f < 6; f++) {
        const vec &p0 = c[faces[f][0]], &p1 = c[faces[f][1]], &p3 = c[faces[f][3]];
        float w = (p1 - p0).len(), hh = (p3 - p0).len();
        int pa = me.addpatch(w, hh, kinds[f], p);
        const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        std::vector<int> ring;
        for (int k = 0; k < 4; k++) ring.push_back(me.addvert(pl.bone, pl.m.apply(c[faces[f][k]]), pa, uv[k][0], uv[k][1]));
        me.polygon(ring);
    }
}

// A tube along z from z0 to z1 with radii r0 and r1 (either may be 0 for a point), n sides, and
// optional caps; radius scales sx, sy make it oval.
inline void tube(mesh &me, const place &pl, float z0, float z1, float r0, float r1, int n, const painter &p,
                 bool caps = true, float sx = 1, float sy = 1) {
    if (z1 < z0) std::swap(z0, z1), std::swap(r0, r1);
    float len = std::fabs(z1 - z0), circ = 2 * PI * std::max(r0, r1) * (sx + sy) / 2;
    int side = me.addpatch(circ, std::max(len, 0.5f), SIDE, p);
    auto ring = [&](float z, float r, float v) {
        std::vector<int> out;
        int first = -1;
        for (int k = 0; k <= n; k++) {
            float a = 2 * PI * k / n;
            vec q(std::cos(a) * r * sx, std::sin(a) * r * sy, z);
            int i = me.addvert(pl.bone, pl.m.apply(q), side, float(k) / n, v, k == n ? first : -1);
            if (k == 0) first = i;
            out.push_back(i);
        }
        return out;
    };
    if (r0 > 0 && r1 > 0) me.band(ring(z0, r0, 1), ring(z1, r1, 0));
    else {
        // a cone: a fan about the tip
        bool tipup = r1 <= 0;
        std::vector<int> base = ring(tipup ? z0 : z1, tipup ? r0 : r1, tipup ? 1 : 0);
        int tip = me.addvert(pl.bone, pl.m.apply(vec(0, 0, tipup ? z1 : z0)), side, 0.5f, tipup ? 0 : 1);
        std::vector<int> fan{tip};
        if (tipup)
            for (int k = 0; k <= n; k++) fan.push_back(base[k]);
        else
            for (int k = n; k >= 0; k--) fan.push_back(base[k]);
        me.polygon(fan);
    }
    if (!caps) return;
    for (int end = 0; end < 2; end++) {
        float r = end ? r1 : r0, z = end ? z1 : z0;
        if (r <= 0) continue;
        int cap = me.addpatch(2 * r * sx, 2 * r * sy, end ? CAPTOP : CAPBOTTOM, p);
        std::vector<int> ringv;
        for (int k = 0; k < n; k++) {
            float a = 2 * PI * (end ? k : n - k) / n;
            vec q(std::cos(a) * r * sx, std::sin(a) * r * sy, z);
            ringv.push_back(me.addvert(pl.bone, pl.m.apply(q), cap, 0.5f + 0.5f * std::cos(a), 0.5f - 0.5f * std::sin(a)));
        }
        me.polygon(ringv);
    }
}

// An ellipsoid of radii r with the given rings and sides; bump pushes the surface out or in by a
// noise of the direction (0 = smooth).
inline void ellipsoid(mesh &me, const place &pl, const vec &r, int rings, int sides, const painter &p,
                      float bump = 0, uint32_t bumpseed = 1) {
    int pa = me.addpatch(2 * PI * std::max(r.x, r.y), PI * r.z, SIDE, p);
    auto surf = [&](float lat, float lon) {
        vec d(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
        float k = 1 + (bump ? bump * (noise3(d * 2.2f, bumpseed) * 2 - 1) : 0);
        return vec(d.x * r.x, d.y * r.y, d.z * r.z) * k;
    };
    int bottom = me.addvert(pl.bone, pl.m.apply(surf(-PI / 2, 0)), pa, 0.5f, 1);
    int top = me.addvert(pl.bone, pl.m.apply(surf(PI / 2, 0)), pa, 0.5f, 0);
    std::vector<std::vector<int>> rows;
    for (int i = 1; i < rings; i++) {
        float lat = -PI / 2 + PI * i / rings;
        std::vector<int> row;
        int first = -1;
        for (int k = 0; k <= sides; k++) {
            int v = me.addvert(pl.bone, pl.m.apply(surf(lat, 2 * PI * k / sides)), pa, float(k) / sides,
                               1 - float(i) / rings, k == sides ? first : -1);
            if (k == 0) first = v;
            row.push_back(v);
        }
        rows.push_back(row);
    }
    std::vector<int> fan{bottom};
    for (int k = sides; k >= 0; k--) fan.push_back(rows.front()[k]);
    me.polygon(fan);
    for (size_t i = 0; i + 1 < rows.size(); i++) me.band(rows[i], rows[i + 1]);
    fan = {top};
    for (int k = 0; k <= sides; k++) fan.push_back(rows.back()[k]);
    me.polygon(fan);
}

// A flat outline in the x-z plane (counter-clockwise seen from +y), extruded from -hy to +hy.
inline void prism(mesh &me, const place &pl, const std::vector<std::pair<float, float>> &outline, float hy,
                  const painter &p) {
    size_t n = outline.size();
    float minx = 1e9f, maxx = -1e9f, minz = 1e9f, maxz = -1e9f;
    for (auto &q : outline) minx = std::min(minx, q.first), maxx = std::max(maxx, q.first), minz = std::min(minz, q.second),
                           maxz = std::max(maxz, q.second);
    float w = maxx - minx, h = maxz - minz;
    for (int sidey = 0; sidey < 2; sidey++) {
        int pa = me.addpatch(w, h, sidey ? LEFT : RIGHT, p);
        std::vector<int> ring;
        for (size_t k = 0; k < n; k++) {
            size_t i = sidey ? k : n - 1 - k;
            float x = outline[i].first, z = outline[i].second;
            float u = sidey ? (maxx - x) / w : (x - minx) / w;
            ring.push_back(me.addvert(pl.bone, pl.m.apply(vec(x, sidey ? hy : -hy, z)), pa, u, (maxz - z) / h));
        }
        me.polygon(ring);
    }
    for (size_t k = 0; k < n; k++) {
        auto a = outline[k], b = outline[(k + 1) % n];
        float el = std::hypot(b.first - a.first, b.second - a.second);
        int pa = me.addpatch(el, 2 * hy, SIDE, p);
        // from the +y side the outline runs counter-clockwise, so this edge's outside face runs a, b at -y
        std::vector<int> ring{me.addvert(pl.bone, pl.m.apply(vec(a.first, -hy, a.second)), pa, 0, 1),
                              me.addvert(pl.bone, pl.m.apply(vec(b.first, -hy, b.second)), pa, 1, 1),
                              me.addvert(pl.bone, pl.m.apply(vec(b.first, hy, b.second)), pa, 1, 0),
                              me.addvert(pl.bone, pl.m.apply(vec(a.first, hy, a.second)), pa, 0, 0)};
        me.polygon(ring);
    }
}

// A ring about z of major radius big and tube radius small.
inline void torus(mesh &me, const place &pl, float big, float small, int n, int m, const painter &p) {
    int pa = me.addpatch(2 * PI * big, 2 * PI * small, SIDE, p);
    std::vector<std::vector<int>> rows;
    std::vector<int> firsts(n + 1, -1);
    for (int j = 0; j <= m; j++) {
        std::vector<int> row;
        float b = 2 * PI * j / m;
        for (int k = 0; k <= n; k++) {
            float a = 2 * PI * k / n;
            float rr = big + small * std::cos(b);
            vec q(std::cos(a) * rr, std::sin(a) * rr, small * std::sin(b));
            int smooth = j == m ? rows[0][k] : (k == n ? row[0] : -1);
            if (j == m && k == n) smooth = rows[0][0];
            row.push_back(me.addvert(pl.bone, pl.m.apply(q), pa, float(k) / n, float(j) / m, smooth));
        }
        rows.push_back(row);
    }
    for (int j = 0; j < m; j++) me.band(rows[j], rows[j + 1]);
}

// A thin sheet in the x-z plane from (0, 0) to (w, h), cut into nx by nz cells so it can bend, with a
// face on each side.
inline void sheet(mesh &me, const place &pl, float w, float h, int nx, int nz, const painter &p, float gap = 0.05f) {
    for (int sidey = 0; sidey < 2; sidey++) {
        int pa = me.addpatch(w, h, sidey ? LEFT : RIGHT, p);
        std::vector<std::vector<int>> rows;
        for (int j = 0; j <= nz; j++) {
            std::vector<int> row;
            for (int i = 0; i <= nx; i++) {
                float x = w * i / nx, z = h * j / nz;
                float u = sidey ? 1 - float(i) / nx : float(i) / nx;
                row.push_back(me.addvert(pl.bone, pl.m.apply(vec(x, sidey ? gap : -gap, z)), pa, u, 1 - float(j) / nz));
            }
            if (sidey) std::reverse(row.begin(), row.end());
            rows.push_back(row);
        }
        for (int j = 0; j < nz; j++) me.band(rows[j], rows[j + 1]);
    }
}

// --- the skin atlas ---

// Packs every face into a size x size skin, as large as fits: shelves, tallest first.
inline bool packatlas(mesh &me, int size) {
    float area = 0;
    for (const patch &p : me.patches) area += p.w * p.h * p.detail * p.detail;
    float density = std::sqrt(size * size * 0.62f / std::max(area, 1.0f));
    const int pad = 2;
    for (int attempt = 0; attempt < 40; attempt++, density *= 0.93f) {
        std::vector<int> order(me.patches.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = int(i);
        for (patch &p : me.patches) {
            p.pw = std::max(3, int(std::ceil(p.w * density * p.detail)));
            p.ph = std::max(3, int(std::ceil(p.h * density * p.detail)));
            p.pw = std::min(p.pw, size - 2 * pad), p.ph = std::min(p.ph, size - 2 * pad);
        }
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return me.patches[a].ph > me.patches[b].ph; });
        int x = pad, y = pad, shelf = 0;
        bool ok = true;
        for (int i : order) {
            patch &p = me.patches[i];
            if (x + p.pw + pad > size) x = pad, y += shelf + 2 * pad, shelf = 0;
            if (y + p.ph + pad > size) {
                ok = false;
                break;
            }
            p.x = x, p.y = y;
            x += p.pw + 2 * pad;
            shelf = std::max(shelf, p.ph);
        }
        if (!ok) continue;
        for (vertex &v : me.verts) {
            const patch &p = me.patches[v.patch];
            v.s = p.x + int(std::lround(v.u * p.pw));
            v.t = p.y + int(std::lround(v.v * p.ph));
        }
        return true;
    }
    return false;
}

// Paints every face with its painter, two texels past its edges so filtering never reaches the
// background, then darkens the last model unit toward each edge a little (worn, bevelled edges).
inline std::vector<uint8_t> paintskin(const mesh &me, int size, const rgb &background) {
    std::vector<uint8_t> px(size_t(size) * size * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = uint8_t(background.r * 255), px[i + 1] = uint8_t(background.g * 255), px[i + 2] = uint8_t(background.b * 255);
    }
    for (const patch &p : me.patches) {
        for (int y = p.y - 2; y < p.y + p.ph + 2; y++)
            for (int x = p.x - 2; x < p.x + p.pw + 2; x++) {
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                texel t;
                t.u = clamp01((x + 0.5f - p.x) / p.pw), t.v = clamp01((y + 0.5f - p.y) / p.ph);
                t.w = p.w, t.h = p.h, t.x = t.u * p.w, t.y = t.v * p.h, t.face = p.face, t.seed = p.seed;
                rgb c = p.paint(t);
                if (p.face < SIDE) {
                    float e = std::min(std::min(t.x, p.w - t.x), std::min(t.y, p.h - t.y));
                    c = c * (0.82f + 0.18f * smoothstep(0, 1.2f, e));
                }
                uint8_t *o = &px[(size_t(y) * size + x) * 3];
                o[0] = uint8_t(std::lround(clamp01(c.r) * 255));
                o[1] = uint8_t(std::lround(clamp01(c.g) * 255));
                o[2] = uint8_t(std::lround(clamp01(c.b) * 255));
            }
    }
    return px;
}

// --- frames ---

using deformer = std::function<vec(const vec &p, const vertex &v, int frame)>;

// Poses every vertex for one frame; normals come from the posed faces, shared across seams.
inline md2write::frame makeframe(const mesh &me, const std::vector<bone> &bones, const pose &p, int frameno,
                                 const std::string &name, const deformer &deform = nullptr) {
    std::vector<xform> w = posebones(bones, p);
    md2write::frame f;
    f.name = name;
    f.pos.resize(me.verts.size());
    std::vector<vec> pos(me.verts.size()), acc(me.verts.size());
    for (size_t i = 0; i < me.verts.size(); i++) {
        const vertex &v = me.verts[i];
        pos[i] = w[size_t(v.bone) < w.size() ? v.bone : 0].apply(v.p);
        if (deform) pos[i] = deform(pos[i], v, frameno);
    }
    std::vector<int> tris = md2write::triangles(me.commands);
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        const vec &a = pos[tris[i]], &b = pos[tris[i + 1]], &c = pos[tris[i + 2]];
        vec n = (c - a).cross(b - a); // clockwise from outside
        for (int k = 0; k < 3; k++) acc[me.verts[tris[i + k]].smooth] = acc[me.verts[tris[i + k]].smooth] + n;
    }
    f.normal.resize(me.verts.size());
    for (size_t i = 0; i < me.verts.size(); i++) {
        f.pos[i] = {pos[i].x, pos[i].y, pos[i].z};
        vec n = acc[me.verts[i].smooth].unit();
        f.normal[i] = {n.x, n.y, n.z};
    }
    return f;
}

} // namespace kit

#endif
