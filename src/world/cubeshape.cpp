// Faces and corners of cubes, and the conversion of cubes from very old maps.
#include "octree.h"

#include "../core/engine.h"

// Reads a cube's shape from its twelve edge bytes, four per axis, each holding two ends from 0 to
// 8 in its low and high nibble. Faces are numbered 2 * axis + side, so 0 is the low x side and 5
// the high z side, and the tables turn that number into corners or edges. The last part converts
// cubes of old maps: convertoldcubes walks the tree, and each corner is placed anew where the
// planes of its three faces meet.
const int cornercoords[8][3] = {{8, 8, 0}, {0, 8, 0}, {0, 8, 8}, {8, 8, 8}, {8, 0, 8}, {0, 0, 8}, {0, 0, 0}, {8, 0, 0}};

// The corners run round the face, so entries 0 and 2 lie on a diagonal; face 0 lists 2, 1, 6 and
// 5, all with x 0.
const unsigned short facecorners[6][4] = {{2, 1, 6, 5}, {3, 4, 7, 0}, {4, 5, 6, 7}, {1, 2, 3, 0}, {6, 1, 0, 7}, {5, 4, 3, 2}};

// Edge 4 * axis + a + 2 * b runs along axis, with a and b choosing its side on the next two axes.
// Each row holds two pairs of parallel edges.
const unsigned char faceedges[6][4] = {{4, 5, 8, 10}, {6, 7, 9, 11}, {0, 2, 8, 9}, {1, 3, 10, 11}, {0, 1, 4, 6}, {2, 3, 5, 7}};

const unsigned char faceedgesbyaxis[6][4] = {{4, 5, 8, 10}, {6, 7, 9, 11}, {8, 9, 0, 2}, {10, 11, 1, 3}, {0, 1, 4, 6}, {2, 3, 5, 7}};

static inline int faceof(int o) { return o < 0 ? 0 : o > 5 ? 5 : o; }

unsigned int faceedgebytes(const cube &c, int o) {
    o = faceof(o);
    unsigned int w = 0;
    for (int k = 0; k < 4; k++) w |= (unsigned int)c.edges[faceedges[o][k]] << (8 * k);
    return w;
}

bool faceonbound(const cube &c, int o) {
    o = faceof(o);
    unsigned int w = edgeword(c, o / 2);
    return (o & 1) ? (w & 0xF0F0F0F0u) == 0x80808080u : (w & 0x0F0F0F0Fu) == 0;
}

// Flat does not mean on the bound: four x edges of 0x60 make face 1 flat at 6, while faceonbound
// wants 8.
bool faceflat(const cube &c, int o) {
    o = faceof(o);
    const unsigned char *e = c.edges + 4 * (o / 2);
    int shift = (o & 1) ? 4 : 0;
    int first = (e[0] >> shift) & 0xF;
    for (int k = 1; k < 4; k++)
        if (((e[k] >> shift) & 0xF) != first) return false;
    return true;
}

static void cross(const int a[3], const int b[3], int out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

int faceconvexity(const cube &c, int o) {
    o = faceof(o);
    if (faceflat(c, o)) return 0;
    int v[4][3];
    for (int k = 0; k < 4; k++) readcornerat(cornercoords[facecorners[o][k]], c, v[k]);
    int e1[3], e2[3], n[3];
    for (int i = 0; i < 3; i++) {
        e1[i] = v[1][i] - v[0][i];
        e2[i] = v[2][i] - v[0][i];
    }
    cross(e1, e2, n);
    // The first three corners span a plane, and the fourth gives 1 when it lies behind it, -1 in
    // front. On face 1 of a full cube n is (64, 0, 0), so pulling the fourth corner from x 8 to 6
    // gives 384 < 512, hence 1.
    int p = n[0] * v[0][0] + n[1] * v[0][1] + n[2] * v[0][2];
    int q = n[0] * v[3][0] + n[1] * v[3][1] + n[2] * v[3][2];
    return q < p ? 1 : q == p ? 0 : -1;
}

int faceflipsdiagonal(const cube &c, int o) { return faceconvexity(c, o) < 0 ? 1 : 0; }

// The shift by one makes corners 0 and 2 name the other diagonal, and & 3 wraps the last corner
// back to the first.
int facecornerindex(const cube &c, int o, int k) {
    o = faceof(o);
    return facecorners[o][(k + faceflipsdiagonal(c, o)) & 3];
}

void cubecornervertex(const cube &c, int x, int y, int z, int size, int out[3], int i, bool solid) {
    i &= 7;
    // Sizes past the largest world come only from bad input; bound them so the products stay in range.
    if (size < 1) size = 1;
    if (size > (1 << 20)) size = 1 << 20;
    int pos[3];
    if (solid || isfullcube(c))
        for (int e = 0; e < 3; e++) pos[e] = cornercoords[i][e];
    else
        readcornerat(cornercoords[i], c, pos);
    const int origin[3] = {x, y, z};
    for (int e = 0; e < 3; e++) {
        int v = 2 * pos[e];
        v = size < 8 ? v / (8 / size) : v * (size / 8);
        // Results are half units within a block of 8192. Corner coordinate 8 of a size 16 cube at
        // 8200 gives 32 + 2 * 8 = 48, which cornervertexworld turns into 8192 + 24 = 8216.
        out[e] = v + 2 * (origin[e] & 8191);
    }
}

vec cornervertexworld(const int v[3], int x, int y, int z) {
    return vec(float(x & ~8191) + v[0] * 0.5f, float(y & ~8191) + v[1] * 0.5f, float(z & ~8191) + v[2] * 0.5f);
}

// Bit i stands for octant i. Only the middle planes are compared, so the box is taken to touch the
// node already. With the z middle at 512, a box starting at 600 leaves 0xF0, the upper four.
int octantmask(const int origin[3], int h, const int bo[3], const int bs[3]) {
    long long m[3];
    for (int e = 0; e < 3; e++) m[e] = (long long)origin[e] + h;
    int mask = 0xFF;
    if (m[2] <= bo[2]) mask = 0xF0;
    if (m[2] >= (long long)bo[2] + bs[2]) mask &= 0x0F;
    if (m[1] <= bo[1]) mask &= 0xCC;
    if (m[1] >= (long long)bo[1] + bs[1]) mask &= 0x33;
    if (m[0] <= bo[0]) mask &= 0xAA;
    if (m[0] >= (long long)bo[0] + bs[0]) mask &= 0x55;
    return mask;
}

// When two parallel edges have shrunk to points the face has no area, and the result is the face
// opposite the side where they shrank: face 4 with edges 0 and 1 at 0x88 gives 0.
int collapsededgeof(const cube &c, int o) {
    o = faceof(o);
    for (int p = 0; p < 2; p++) {
        int e1 = faceedges[o][2 * p], e2 = faceedges[o][2 * p + 1], a = e1 / 4;
        unsigned char b1 = c.edges[e1], b2 = c.edges[e2];
        if (b1 == 0x88 && b2 == 0x88 && faceonbound(c, o)) return 2 * a;
        if (b1 == 0x00 && b2 == 0x00 && faceonbound(c, o)) return 2 * a + 1;
    }
    return o;
}

bool edgecollapsedat(unsigned char e, int side) { return side ? e == 0x00 : e == 0x88; }

bool facecollapsed(unsigned int w) {
    auto collapsed = [](unsigned int b) { return (b & 0xF) == ((b >> 4) & 0xF); };
    return (collapsed(w & 0xFF) && collapsed((w >> 8) & 0xFF)) || (collapsed((w >> 16) & 0xFF) && collapsed(w >> 24));
}

// --- maps before version 9 ---

static vec crossv(const vec &a, const vec &b) { return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }

oldplane oldfaceplane(const cube &c, const int p1[3], const int p2[3], const int p3[3]) {
    int d = (p1[1] == p2[1] && p1[1] == p3[1]) ? 1 : (p1[2] == p2[2] && p1[2] == p3[2]) ? 2 : 0;
    const int *pts[3] = {p1, p2, p3};
    vec q[3];
    for (int k = 0; k < 3; k++) {
        int a = pts[k][(d + 1) % 3] ? 1 : 0, b = pts[k][(d + 2) % 3] ? 1 : 0;
        unsigned char e = c.edges[4 * d + a + 2 * b];
        for (int i = 0; i < 3; i++) q[k][i] = float(pts[k][i]);
        q[k][d] = float(p1[d] == 0 ? edgelow(e) : edgehigh(e));
    }
    oldplane pl;
    pl.n = crossv(q[1] - q[0], q[2] - q[0]);
    float len = pl.n.magnitude();
    if (len > 0) pl.n = pl.n * (1.0f / len);
    pl.offset = -pl.n.dot(q[0]);
    return pl;
}

bool intersectplanes(const oldplane &a, const oldplane &b, const oldplane &c, vec &out) {
    float det = c.n.dot(crossv(a.n, b.n));
    if (det == 0) return false;
    vec p = crossv(b.n, c.n) * a.offset + crossv(c.n, a.n) * b.offset + crossv(a.n, b.n) * c.offset;
    // Points on a plane satisfy n * p + offset = 0. The planes x = 2, y = 3 and z = 4 have offsets
    // -2, -3 and -4, and the factor -1 / det turns their sum into (2, 3, 4).
    out = p * (-1.0f / det);
    return true;
}

static bool sameplane(const oldplane &a, const oldplane &b) {
    return a.n.x == b.n.x && a.n.y == b.n.y && a.n.z == b.n.z && a.offset == b.offset;
}

bool oldcornerposition(const int p[3], const cube &c, vec &out) {
    int q[3][3];
    for (int e = 0; e < 3; e++) {
        for (int i = 0; i < 3; i++) q[e][i] = p[i];
        q[e][e] = 8 - p[e];
    }
    cube full = c;
    setcubefull(full);
    oldplane f1 = oldfaceplane(c, p, q[0], q[1]);
    oldplane f2 = oldfaceplane(c, p, q[1], q[2]);
    oldplane f3 = oldfaceplane(c, p, q[2], q[0]);
    // Two faces in one plane would meet the third in no single point, so one of them is replaced
    // by the full cube's face at this corner.
    if (sameplane(f1, f2)) f1 = oldfaceplane(full, p, q[0], q[1]);
    if (sameplane(f1, f3)) f1 = oldfaceplane(full, p, q[0], q[1]);
    if (sameplane(f2, f3)) f2 = oldfaceplane(full, p, q[1], q[2]);
    vec v;
    // Three planes through no single point: the corner keeps its stored position.
    if (!intersectplanes(f1, f2, f3, v)) return false;
    for (int i = 0; i < 3; i++) {
        if (!(v[i] >= 0)) v[i] = 0; // also catches NaN
        if (v[i] > 8) v[i] = 8;
    }
    out = v;
    return true;
}

void convertoldcube(cube &c) {
    if (c.children)
        for (int i = 0; i < 8; i++) convertoldcube(c.children[i]);
    if (isemptycube(c) || isfullcube(c)) return;
    // Corners are written into a copy, because each one is worked out from the unchanged edges of
    // c.
    cube converted = c;
    for (int i = 0; i < 8; i++) {
        int bits[3] = {i & 1, (i >> 1) & 1, (i >> 2) & 1};
        int p[3] = {bits[0] * 8, bits[1] * 8, bits[2] * 8};
        vec v;
        if (!oldcornerposition(p, c, v)) continue;
        int pos[3];
        // The position was clamped to 0..8, so truncating rounds to the nearest step: 2.6 becomes
        // 3, while exactly 2.5 becomes 2.
        for (int e = 0; e < 3; e++) pos[e] = int(v[e] + 0.49f);
        writecubecorner(converted, 2, bits[0], bits[1], bits[2], pos);
    }
    for (int k = 0; k < 12; k++) c.edges[k] = converted.edges[k];
}

void convertoldcubes() {
    consoleprint("WARNING: old map, use savecurrentmap");
    if (!rootcubes) return;
    for (int i = 0; i < 8; i++) convertoldcube(rootcubes[i]);
}
