// Merging coplanar faces of equal texture into rectangles.
#include "faces.h"

#include <algorithm>

#include "../core/command.h"
#include "../core/engine.h"

// Joins coplanar octree faces of equal texture into larger rectangles. mergesurfaces walks the
// tree, genmergeinfo turns a face into a plane and a rectangle, and faces in one plane gather in a
// static hash table until the cube of 1 << maxmerge units around them is complete; flushmergetable
// then merges each group and stores the survivors through addmerge. A face whose bit is set in
// mergedfaces but not in mergerects has been absorbed by another cube's rectangle. Rectangles use
// doubled coordinates relative to 8192-unit blocks. The shared table allows only one walk at a
// time.
VAR(maxmerge, 0, 8, 13);
VAR(minface, 0, 1, 1);

int mergeprogress = 0;

namespace {

// Doubled block-relative coordinates of one axis.
int blockcoord(int v) { return 2 * (v & 8191); }

mergerect torect(const mergeinfo &m) { return {m.u1, m.u2, m.v1, m.v2}; }

// Faces with equal keys share plane, direction and texture. The offset is block-relative, so faces
// 8192 units apart can have equal keys; the table must be emptied before the walk leaves a
// limit-sized cube.
struct mergekey {
    int orient, tex, n[3], offset;
    bool operator==(const mergekey &k) const {
        return orient == k.orient && tex == k.tex && n[0] == k.n[0] && n[1] == k.n[1] && n[2] == k.n[2] &&
               offset == k.offset;
    }
};

struct mergenode {
    mergekey key;
    growarray<mergeinfo> faces;
    mergenode *next = nullptr;
};

enum { mergebucketcount = 1024, mergepoolsize = 16 };

struct mergepool {
    mergenode nodes[mergepoolsize];
    int used = 0;
    mergepool *next = nullptr;
};

mergenode *mergebuckets[mergebucketcount];
mergepool *mergepools = nullptr;
bool mergetableused = false;

unsigned int mergebucket(const mergekey &k) {
    return (unsigned int)(k.n[0] ^ k.n[1] ^ k.n[2] ^ k.offset ^ k.tex ^ k.orient) & (mergebucketcount - 1);
}

void addtomergetable(const mergekey &k, const mergeinfo &m) {
    unsigned int b = mergebucket(k);
    for (mergenode *n = mergebuckets[b]; n; n = n->next)
        if (n->key == k) {
            n->faces.add(m);
            return;
        }
    if (!mergepools || mergepools->used >= mergepoolsize) {
        mergepool *p = new mergepool;
        p->next = mergepools;
        mergepools = p;
    }
    mergenode *n = &mergepools->nodes[mergepools->used++];
    n->key = k;
    n->faces.add(m);
    n->next = mergebuckets[b];
    mergebuckets[b] = n;
    mergetableused = true;
}

void clearmergetable() {
    for (mergenode *&b : mergebuckets) b = nullptr;
    while (mergepools) {
        mergepool *p = mergepools;
        mergepools = p->next;
        delete p;
    }
    mergetableused = false;
}

void flushmergetable() {
    for (mergenode *b : mergebuckets)
        for (mergenode *n = b; n; n = n->next) {
            int o = n->key.orient;
            int count = mergefacelist(o, n->faces.getbuf(), n->faces.length());
            for (int i = 0; i < count; i++) {
                const mergeinfo &m = n->faces[i];
                // Only the first count entries are live after the merge. One whose face bit is
                // clear was neither joined nor trimmed and needs no rectangle.
                if (m.c->ext && m.c->ext->mergedfaces & (1 << o)) addmerge(*m.c, o, torect(m));
            }
        }
    clearmergetable();
}

void markmerged(cube &c, int o) { ensurecubeinfo(c).mergedfaces |= 1 << o; }

void cuttorect(mergeinfo &x, const mergeinfo &m) {
    x.u1 = std::max(x.u1, m.u1);
    x.u2 = std::min(x.u2, m.u2);
    x.v1 = std::max(x.v1, m.v1);
    x.v2 = std::min(x.v2, m.v2);
}

void showmergeprogress() {
    if (mergeprogress++ % 2048) return;
    float f = allocatedcubegroups > 0 ? float(mergeprogress) / allocatedcubegroups : 0;
    showprogressbars(std::min(f, 1.0f), "merging surfaces...", 0, nullptr, 0);
}

} // namespace

// mergeface depends on this order: with v2 ascending its backward scan can stop at the first entry
// that ends before m begins, and with u1 ascending a left neighbour is handled before the face to
// its right.
bool comparemergeinfo(const mergeinfo &a, const mergeinfo &b) {
    if (a.v2 != b.v2) return a.v2 < b.v2;
    return a.u1 < b.u1;
}

// Grows r around the parts of m that the neighbour n leaves open. o is the neighbour's own face,
// opposite to the one m describes.
void gathertouchingfaces(const cube &n, int o, const int origin[3], int size, const mergeinfo &m, mergeinfo &r) {
    int d = o >> 1, a = (d + 1) % 3, b = (d + 2) % 3;
    if (n.children) {
        int h = size / 2;
        for (int i = 0; i < 8; i++) {
            if (octabit(i, d) != (o & 1)) continue;
            int co[3] = {origin[0] + octabit(i, 0) * h, origin[1] + octabit(i, 1) * h, origin[2] + octabit(i, 2) * h};
            gathertouchingfaces(n.children[i], o, co, h, m, r);
        }
        return;
    }
    // Wide leaves (larger than 8192) reach past the 16-bit rectangle range, so the cut is done in int.
    int U = blockcoord(origin[b]), V = blockcoord(origin[a]), S = 2 * size;
    int xu1 = std::max<int>(m.u1, U), xu2 = std::min<int>(m.u2, U + S);
    int xv1 = std::max<int>(m.v1, V), xv2 = std::min<int>(m.v2, V + S);
    if (!isemptycube(n) && faceonbound(n, o)) {
        const unsigned char *eb = faceedgesbyaxis[o];
        unsigned char e0 = n.edges[eb[0]], e1 = n.edges[eb[1]], e2 = n.edges[eb[2]], e3 = n.edges[eb[3]];
        long long w = size;
        // Where opposite edges differ, the larger low end and the smaller high end count, so cover
        // is not overstated. Edges are in eighths: on a 16-unit cube an end of 4 lies at U + 16 *
        // 4 / 4 = U + 16, half of the doubled width.
        int fu1 = U + int(w * std::max(edgelow(e2), edgelow(e3)) / 4),
            fu2 = U + int(w * std::min(edgehigh(e2), edgehigh(e3)) / 4),
            fv1 = V + int(w * std::max(edgelow(e0), edgelow(e1)) / 4),
            fv2 = V + int(w * std::min(edgehigh(e0), edgehigh(e1)) / 4);
        int ku1 = std::max<int>(fu1, m.u1), ku2 = std::min<int>(fu2, m.u2);
        int kv1 = std::max<int>(fv1, m.v1), kv2 = std::min<int>(fv2, m.v2);
        // A face that misses m covers nothing of it.
        if (ku1 < ku2 && kv1 < kv2) {
            // The open part has to stay a rectangle, so cover must span one direction and reach a
            // side in the other. In a cell of 0..32 each way, cover of u 0..16 over all v leaves u
            // 16..32; cover of a corner changes nothing.
            if (kv1 <= xv1 && kv2 >= xv2) {
                if (ku1 <= xu1 && ku2 >= xu2) return;
                if (ku1 <= xu1) xu1 = ku2;
                else if (ku2 >= xu2) xu2 = ku1;
            } else if (ku1 <= xu1 && ku2 >= xu2) {
                if (kv1 <= xv1) xv1 = kv2;
                else if (kv2 >= xv2) xv2 = kv1;
            }
        }
    }
    if (xu1 >= xu2 || xv1 >= xv2) return;
    r.u1 = short(std::min<int>(r.u1, xu1));
    r.u2 = short(std::max<int>(r.u2, xu2));
    r.v1 = short(std::min<int>(r.v1, xv1));
    r.v2 = short(std::max<int>(r.v2, xv2));
}

bool minfacebounds(int o, const int origin[3], int size, mergeinfo &m) {
    if (o < 0 || o > 5 || size <= 0) return false;
    const cube *n = findneighbourcube(origin[0], origin[1], origin[2], size, -size, o);
    if (!n || n == m.c) return false;
    int norigin[3] = {lookuporigin[0], lookuporigin[1], lookuporigin[2]};
    mergeinfo r = m;
    // Starts inside out, so the first open part sets all four sides, and bounds that are still
    // crossed afterwards mean full cover.
    r.u1 = m.u2;
    r.u2 = m.u1;
    r.v1 = m.v2;
    r.v2 = m.v1;
    gathertouchingfaces(*n, o ^ 1, norigin, lookupsize, m, r);
    // Nothing left uncovered: keep the rectangle rather than turn it inside out.
    if (r.u1 > r.u2 || r.v1 > r.v2) return false;
    mergeinfo old = m;
    cuttorect(m, r);
    return m.u1 != old.u1 || m.u2 != old.u2 || m.v1 != old.v1 || m.v2 != old.v2;
}

bool genmergeinfo(cube &c, int o, const int origin[3], int size, int n[3], int &offset, mergeinfo &m) {
    if (o < 0 || o > 5 || size <= 0) return false;
    const unsigned char *fe = faceedges[o];
    unsigned char e0 = c.edges[fe[0]], e1 = c.edges[fe[1]], e2 = c.edges[fe[2]], e3 = c.edges[fe[3]];
    if (e0 != e1 || e2 != e3) return false;
    if (edgelow(e0) == edgehigh(e0) || edgelow(e2) == edgehigh(e2)) return false;
    if (faceconvexity(c, o)) return false;

    int d = o >> 1, a = (d + 1) % 3, b = (d + 2) % 3;
    int p[4][3];
    for (int k = 0; k < 4; k++) readcornerat(cornercoords[facecorners[o][k]], c, p[k]);
    // size/4 per eighth loses cubes below 4 units, so positions are scaled before dividing.
    long long u1 = 8, u2 = 0, v1 = 8, v2 = 0;
    for (int k = 0; k < 4; k++) {
        u1 = std::min<long long>(u1, p[k][b]);
        u2 = std::max<long long>(u2, p[k][b]);
        v1 = std::min<long long>(v1, p[k][a]);
        v2 = std::max<long long>(v2, p[k][a]);
    }
    u1 = u1 * size / 4 + blockcoord(origin[b]);
    u2 = u2 * size / 4 + blockcoord(origin[b]);
    v1 = v1 * size / 4 + blockcoord(origin[a]);
    v2 = v2 * size / 4 + blockcoord(origin[a]);
    // Faces wider than the 16-bit rectangle range (cubes above 8192) stay unmerged.
    if (u2 > 32767 || v2 > 32767) return false;

    int e1v[3], e2v[3];
    for (int i = 0; i < 3; i++) {
        e1v[i] = p[1][i] - p[0][i];
        e2v[i] = p[2][i] - p[0][i];
    }
    n[0] = e1v[1] * e2v[2] - e1v[2] * e2v[1];
    n[1] = e1v[2] * e2v[0] - e1v[0] * e2v[2];
    n[2] = e1v[0] * e2v[1] - e1v[1] * e2v[0];
    // Brings the normal to a common form so that faces of different shape in one plane get one
    // key: (0, 0, 64) and (0, 0, 32) both become (0, 0, 1). The sign may flip, but the key also
    // holds the orientation.
    int smallest = 0;
    for (int i = 0; i < 3; i++)
        if (n[i] && (!smallest || std::abs(n[i]) < std::abs(smallest))) smallest = n[i];
    // A zero normal must leave here, as the halving loop below would not end on it.
    if (!smallest) return false;
    bool multiples = true;
    for (int i = 0; i < 3; i++)
        if (n[i] % smallest) multiples = false;
    if (multiples)
        for (int i = 0; i < 3; i++) n[i] /= smallest;
    while (!(n[0] & 1) && !(n[1] & 1) && !(n[2] & 1)) {
        for (int i = 0; i < 3; i++) n[i] /= 2;
    }
    long long off = 0;
    for (int i = 0; i < 3; i++) off += (long long)n[i] * ((long long)p[3][i] * size / 4 + blockcoord(origin[i]));
    offset = int(-off);

    m.c = &c;
    m.u1 = short(u1);
    m.u2 = short(u2);
    m.v1 = short(v1);
    m.v2 = short(v2);
    // m.c is set by now because minfacebounds compares the neighbour with it. A trimmed face is
    // marked even when nothing joins it, so that its smaller rectangle gets stored.
    if (minface && faceonbound(c, o) && minfacebounds(o, origin, size, m)) markmerged(c, o);
    return true;
}

// list[0..n) holds finished rectangles. m comes by value since it is read from the same array that
// is written here. A join keeps m.c, so the last face added owns the rectangle and the others are
// only marked.
int mergeface(int o, mergeinfo *list, int n, mergeinfo m) {
    bool hmerged = false;
    // Joins along v and u alternate. Take four squares 32 doubled units wide: the second joins the
    // first into a row, the third matches nothing, and the fourth joins the third into a second
    // row, which then joins the first to 64 by 64.
    for (;;) {
        bool vmerged = false;
        for (int i = n - 1; i >= 0 && list[i].v2 >= m.v1; i--) {
            const mergeinfo &e = list[i];
            if (e.v2 == m.v1 && e.u1 == m.u1 && e.u2 == m.u2) {
                if (e.c) markmerged(*e.c, o);
                if (m.c) markmerged(*m.c, o);
                m.v1 = e.v1;
                for (int j = i; j < n - 1; j++) list[j] = list[j + 1];
                n--;
                vmerged = true;
                break;
            }
        }
        if ((!vmerged && hmerged) || !n) break;
        const mergeinfo &e = list[n - 1];
        if (e.v1 != m.v1 || e.v2 != m.v2 || e.u2 != m.u1) break;
        if (e.c) markmerged(*e.c, o);
        if (m.c) markmerged(*m.c, o);
        m.u1 = e.u1;
        n--;
        hmerged = true;
        if (!n) break;
    }
    list[n] = m;
    return n + 1;
}

int mergefacelist(int o, mergeinfo *list, int n) {
    if (n <= 0) return 0;
    std::stable_sort(list, list + n, comparemergeinfo);
    int count = 0;
    for (int i = 0; i < n; i++) count = mergeface(o, list, count, list[i]);
    return count;
}

// merges is packed, one rectangle per bit of mergerects in ascending face order. With faces 0 and
// 4 stored, adding 2 gives the order 0, 2, 4.
void addmerge(cube &c, int o, const mergerect &m) {
    cubeinfo &ci = ensurecubeinfo(c);
    int bit = 1 << o;
    int existing = 0;
    for (int i = 0; i < 6; i++)
        if (ci.mergerects & (1 << i)) existing++;
    mergerect *rects = new mergerect[existing + 1];
    int n = 0, old = 0;
    for (int i = 0; i < 6; i++) {
        int b = 1 << i;
        if (i == o) {
            rects[n++] = m;
            if (ci.mergerects & b) old++; // a second rectangle for the face replaces the first
        } else if (ci.mergerects & b) {
            rects[n++] = ci.merges[old++];
        }
    }
    delete[] ci.merges;
    ci.merges = rects;
    // Set last, because the loop reads the old layout from the mask.
    ci.mergerects |= bit;
}

void facevertexpositions(const cube &c, int o, const int origin[3], int size, const mergerect &m, int out[4][3],
                         float *plane) {
    int d = o >> 1, a = (d + 1) % 3, b = (d + 2) % 3;
    int p[3][3];
    for (int k = 0; k < 3; k++) readcornerat(cornercoords[facecornerindex(c, o, k)], c, p[k]);
    long long e1[3], e2[3], n[3];
    for (int i = 0; i < 3; i++) {
        e1[i] = p[1][i] - p[0][i];
        e2[i] = p[2][i] - p[0][i];
    }
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    long long offset = 0;
    for (int i = 0; i < 3; i++) offset -= n[i] * ((long long)p[0][i] * size / 4 + blockcoord(origin[i]));
    for (int k = 0; k < 4; k++) {
        const int *cc = cornercoords[facecorners[o][k]];
        // A corner coordinate of 8 is the cube's high side and takes the rectangle's high end; the
        // plane equation then gives the height along d.
        int u = cc[b] == 8 ? m.u2 : m.u1, v = cc[a] == 8 ? m.v2 : m.v1;
        out[k][b] = u;
        out[k][a] = v;
        // A face with no extent along its own axis (collapsed) keeps the height of its first corner.
        out[k][d] = n[d] ? int((-offset - n[b] * u - n[a] * v) / n[d])
                         : int((long long)p[0][d] * size / 4 + blockcoord(origin[d]));
    }
    if (plane) {
        double len = std::sqrt(double(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
        if (len == 0) {
            for (int i = 0; i < 4; i++) plane[i] = 0;
            return;
        }
        double nb = 0;
        for (int i = 0; i < 3; i++) nb += double(n[i]) * (origin[i] & ~8191);
        for (int i = 0; i < 3; i++) plane[i] = float(n[i] / len);
        // Converts from doubled block units to world units. A flat top at 8256 lies at 128 in the
        // block at 8192; with normal (0, 0, 1) this gives (-128 - 2 * 8192) / 2 = -8256.
        plane[3] = float((offset - 2 * nb) / (2 * len));
    }
}

int facebounds(int o, const int origin[3], int size, const mergerect &m, const int verts[4][3]) {
    int d = o >> 1, a = (d + 1) % 3, b = (d + 2) % 3;
    int z1 = verts[0][d], z2 = verts[0][d];
    for (int k = 1; k < 4; k++) {
        z1 = std::min(z1, verts[k][d]);
        z2 = std::max(z2, verts[k][d]);
    }
    int k = 0;
    while (k < 31 && (1 << k) < size) k++;
    if (k + 1 > 13) return k > 13 ? 13 : k;
    // L is in doubled units and stands for a cube of L / 2. A 16-unit cube starts at i = 5; a
    // rectangle from 0 to 64 fits first at i = 6 and returns 5, for 32 units.
    for (int i = k + 1; i <= 13; i++) {
        int L = 1 << i;
        int O[3];
        for (int j = 0; j < 3; j++) O[j] = blockcoord(origin[j]) & ~(L - 1);
        if (z1 >= O[d] && z2 <= O[d] + L && m.u1 >= O[b] && m.u2 <= O[b] + L && m.v1 >= O[a] && m.v2 <= O[a] + L)
            return i - 1;
    }
    return 13;
}

void discardmerges(cube &c) {
    if (c.ext && c.ext->va) {
        // An array without merges ends the descent, leaving the cubes below it untouched.
        if (!arrayholdsmerges(c.ext->va)) return;
        freevertexarray(c.ext->va, 1);
        c.ext->va = nullptr;
    }
    if (c.ext && c.ext->mergedfaces) {
        markbrightsurfaces(c);
        c.ext->mergedfaces = 0;
        freemerges(c);
    }
    if (c.children)
        for (int i = 0; i < 8; i++) discardmerges(c.children[i]);
}

void mergesurfaces(cube *g, int x, int y, int z, int s) {
    if (!g || s <= 0) return;
    showmergeprogress();
    bool root = g == rootcubes;
    int limit = 1 << maxmerge;
    for (int i = 0; i < 8; i++) {
        cube &c = g[i];
        int origin[3] = {x + octabit(i, 0) * s, y + octabit(i, 1) * s, z + octabit(i, 2) * s};
        // Cleared before the faces are read, since later steps only add marks. A flush marks cubes
        // the walk has already passed, so this loses none of them.
        if (c.ext) {
            if (c.ext->mergerects) freemerges(c);
            c.ext->mergedfaces = 0;
        }
        if (c.children) {
            mergesurfaces(c.children, origin[0], origin[1], origin[2], s / 2);
        } else if (!isemptycube(c)) {
            for (int f = 0; f < 6; f++) {
                if (!faceisvisible(c, f, origin[0], origin[1], origin[2], s, 0, 0, false)) continue;
                int n[3], offset;
                mergeinfo m;
                if (!genmergeinfo(c, f, origin, s, n, offset, m)) continue;
                // Larger cubes and root cubes are not merged with others; they get a rectangle
                // only if trimming changed them.
                if (s < limit && !root) {
                    mergekey k = {f, c.tex[f], {n[0], n[1], n[2]}, offset};
                    addtomergetable(k, m);
                } else if (c.ext && c.ext->mergedfaces & (1 << f)) {
                    addmerge(c, f, torect(m));
                }
            }
        }
        // Flushing after each child keeps neighbouring limit-sized cubes apart. Root cubes smaller
        // than limit never meet the first test, so the root flushes too.
        if ((s == limit || root) && mergetableused) flushmergetable();
    }
}
