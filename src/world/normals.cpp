// Smooth normals: the table of face-corner normals built for a bake, the per-cube normal records,
// and the polygon walkers that interpolate corner normals across a face.
#include <cstring>

#include "../core/engine.h"
#include "faces.h"
#include "lighting.h"
#include "mapfile.h"
#include "octree.h"

namespace {

// Sums are 32-bit: up to 24 roles meet at one position, and 16 bits of 2048-scaled normals
// overflow after 16 of them.
struct normalentry {
    // Result of positionrole, which identifies a face direction and the corner's side of its cube.
    // It is unique within a group.
    unsigned char role;
    // The face's own normal scaled by 2048, kept apart from sum so that later faces add this and
    // not an already smoothed value.
    short face[3];
    int sum[3];
};

struct normalgroup {
    // Position in half units, as built by normalkey.
    int key[3];
    growarray<normalentry> entries;
    normalgroup *next;
};

enum { normalpoolblock = 16 };
const unsigned int minnormalbuckets = 1024;

struct normalpool {
    normalgroup nodes[normalpoolblock];
    normalpool *next;
};

// Chained buckets, a power of two in number, doubled whenever the groups outnumber them.
normalgroup **normalgroups = nullptr;
unsigned int normalbuckets = 0, normalgroupcount = 0;
normalpool *pools = nullptr;
// Starting at a full block makes the first newnormalgroup call allocate one, as pools is still
// null.
int poolused = normalpoolblock;
// The cosine is scaled by 2048 because addnormal compares it with the dot product of a unit normal
// and a scaled one. 44 degrees gives about 1473.
float normalthreshold = cosf(44 * 0.017453292f) * 2048;

normalgroup *newnormalgroup() {
    if (poolused >= normalpoolblock) {
        normalpool *p = new normalpool;
        p->next = pools;
        pools = p;
        poolused = 0;
    }
    return &pools->nodes[poolused++];
}

void normalkey(const int origin[3], const int vertex[3], int key[3]) {
    // Vertices count half units from the start of their 8192 block. Origin 8200 with vertex 16
    // gives 8192 * 2 + 16 = 16400, which is 8200 * 2, so cubes sharing a corner get the same key.
    for (int e = 0; e < 3; e++) key[e] = (origin[e] & ~8191) * 2 + vertex[e];
}

// Corners lie on coarse grids, so the low bits of a key say little: every bit is mixed into all.
unsigned int normalhash(const int key[3]) {
    unsigned long long h = (unsigned int)key[0] * 0x9E3779B97F4A7C15ull;
    h ^= (unsigned int)key[1] * 0xC2B2AE3D27D4EB4Full;
    h ^= (unsigned int)key[2] * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return (unsigned int)(h ^ (h >> 32));
}

normalgroup *findgroup(const int key[3]) {
    if (!normalbuckets) return nullptr;
    // The mask works as a modulo because the bucket count is a power of two.
    for (normalgroup *g = normalgroups[normalhash(key) & (normalbuckets - 1)]; g; g = g->next)
        if (g->key[0] == key[0] && g->key[1] == key[1] && g->key[2] == key[2]) return g;
    return nullptr;
}

void rehashnormals(unsigned int buckets) {
    // The trailing parentheses zero the table, so unused chains end at once.
    normalgroup **table = new normalgroup *[buckets]();
    for (unsigned int i = 0; i < normalbuckets; i++)
        for (normalgroup *g = normalgroups[i], *next; g; g = next) {
            // Groups are relinked, not copied, so pointers to them stay valid. The successor must
            // be read before next is overwritten.
            next = g->next;
            normalgroup *&head = table[normalhash(g->key) & (buckets - 1)];
            g->next = head;
            head = g;
        }
    delete[] normalgroups;
    normalgroups = table;
    normalbuckets = buckets;
}

void insertgroup(normalgroup *g) {
    // Growth comes before the bucket is chosen, since it changes the mask. The first insert
    // creates 1024 buckets and the 1025th doubles them.
    if (normalgroupcount >= normalbuckets) rehashnormals(normalbuckets ? normalbuckets * 2 : minnormalbuckets);
    normalgroupcount++;
    normalgroup *&head = normalgroups[normalhash(g->key) & (normalbuckets - 1)];
    g->next = head;
    head = g;
}

// Low-side bits on the face's two in-plane axes tell apart faces of different cubes meeting there.
int positionrole(const int origin[3], int orient, const int key[3]) {
    // The two axes after d lie in the face. For orient 4, d is 2, a is x and b is y; a corner on
    // the low x side but not the low y side gets role 4 * 8 + 1 = 33.
    int d = orient >> 1, a = (d + 1) % 3, b = (d + 2) % 3;
    int role = orient * 8;
    if (key[a] <= origin[a] * 2) role |= 1;
    if (key[b] <= origin[b] * 2) role |= 2;
    return role;
}

vec normalized(const vec &v) {
    float len = v.magnitude();
    return len > 0 ? v * (1.0f / len) : v;
}

bool samevec(const vec &a, const vec &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The progress and Esc check of the pass; true when the walk must stop.
bool normalsaborted() {
    if (!baketick) return false;
    if (bakeaborted) return true;
    normalsprogress();
    pollbakeabort();
    return bakeaborted;
}

// Walks the octree down to its leaves and records the corner normals of visible, textured faces,
// plus points along their edges when subdivision is on. An abort unwinds the recursion and leaves
// the table partly filled.
void addnormals(cube &c, const int origin[3], int size) {
    if (normalsaborted()) return;
    if (c.children) {
        normalgroupsdone++;
        int half = size / 2;
        for (int i = 0; i < 8; i++) {
            const int o[3] = {origin[0] + octabit(i, 0) * half, origin[1] + octabit(i, 1) * half,
                              origin[2] + octabit(i, 2) * half};
            addnormals(c.children[i], o, half);
            if (bakeaborted) return;
        }
        return;
    }
    if (isemptycube(c)) return;
    int verts[8][3];
    bool visible[6];
    int usecount[8];
    cubefacevisibility(c, origin, size, verts, visible, usecount, false);
    vec pos[8];
    // Corners that no visible face uses are not computed; their pos must not be read.
    for (int i = 0; i < 8; i++)
        if (usecount[i]) pos[i] = cornervertexworld(verts[i], origin[0], origin[1], origin[2]);
    for (int f = 0; f < 6; f++) {
        if (!visible[f]) continue;
        if (normalsaborted()) return;
        if (!c.tex[f]) continue;
        clipplane planes[2];
        int numplanes = faceplaneof(c, f, pos, planes);
        if (!numplanes) continue;
        int subdiv = 0;
        if (lerpsubdiv > 0 && lerpsubdivsize < size) {
            // Halves the subdivision until a piece is at least lerpsubdivsize long: size 8,
            // lerpsubdiv 2 and lerpsubdivsize 4 start at 4 pieces of 2 and end at 2 pieces of 4.
            subdiv = 1 << lerpsubdiv;
            while (size / subdiv < lerpsubdivsize) subdiv >>= 1;
        }
        vec n[4];
        if (numplanes == 1)
            for (int k = 0; k < 4; k++) n[k] = planes[0].n;
        else {
            // A face bent into two triangles shares corners 0 and 2, which take the average;
            // corners 1 and 3 belong to one triangle each.
            vec avg = normalized(planes[0].n + planes[1].n);
            n[0] = n[2] = avg;
            n[1] = planes[0].n;
            n[3] = planes[1].n;
        }
        const int *cv[4];
        for (int k = 0; k < 4; k++) cv[k] = verts[facecornerindex(c, f, k)];
        for (int k = 0; k < 4; k++) {
            addnormal(origin, f, cv[k], n[k]);
            if (subdiv <= 1) continue;
            const int *next = cv[(k + 1) & 3];
            int step[3];
            for (int e = 0; e < 3; e++) step[e] = (next[e] - cv[k][e]) / subdiv;
            // Integer division can reduce a short edge to a zero step, and then the points in
            // between would all fall on the corner.
            if (!step[0] && !step[1] && !step[2]) continue;
            const vec &nnext = n[(k + 1) & 3];
            for (int j = 1; j < subdiv; j++) {
                const int p[3] = {cv[k][0] + j * step[0], cv[k][1] + j * step[1], cv[k][2] + j * step[2]};
                vec pn = numplanes == 1 ? planes[0].n : normalized(n[k] + (nnext - n[k]) * (float(j) / subdiv));
                addnormal(origin, f, p, pn);
            }
        }
    }
}

} // namespace

int normalgroupsdone = 1;

void buildnormals() {
    if (!lerpangle) return;
    normalthreshold = cosf(lerpangle * 0.017453292f) * 2048;
    // Starts at 1 for the root group, which addnormals does not count because the walk begins at
    // its eight cubes.
    normalgroupsdone = 1;
    if (!rootcubes) return;
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) {
        const int o[3] = {octabit(i, 0) * half, octabit(i, 1) * half, octabit(i, 2) * half};
        addnormals(rootcubes[i], o, half);
        if (bakeaborted) return;
    }
}

// Stores one face's normal at a position and blends it with those already there. The first normal
// for a role wins, so repeated calls for the same corner do not weigh it twice.
void addnormal(const int origin[3], int orient, const int vertex[3], const vec &normal) {
    int key[3];
    normalkey(origin, vertex, key);
    normalgroup *g = findgroup(key);
    if (!g) {
        g = newnormalgroup();
        memcpy(g->key, key, sizeof(g->key));
        insertgroup(g);
    }
    int role = positionrole(origin, orient, key);
    for (int i = 0; i < g->entries.length(); i++)
        if (g->entries[i].role == role) return;
    normalentry n;
    n.role = (unsigned char)role;
    for (int e = 0; e < 3; e++) {
        // Clamping keeps the scaled value within a short even if rounding made a component
        // slightly longer than 1.
        float c = normal[e] < -1 ? -1 : normal[e] > 1 ? 1 : normal[e];
        n.face[e] = (short)(c * 2048);
        n.sum[e] = n.face[e];
    }
    for (int i = 0; i < g->entries.length(); i++) {
        normalentry &o = g->entries[i];
        // Only faces within the angle blend. At 44 degrees, faces 30 degrees apart give about 1774
        // and pass 1473, while a right angle gives 0 and keeps a hard edge.
        if (normal.dot(vec(o.face[0], o.face[1], o.face[2])) <= normalthreshold) continue;
        for (int e = 0; e < 3; e++) {
            // Both sides add the other's own normal, so the sums do not depend on the order in
            // which faces arrive.
            o.sum[e] += n.face[e];
            n.sum[e] += o.face[e];
        }
    }
    g->entries.add(n);
}

// Returns false and leaves normal untouched when nothing was stored. A negative corner derives the
// role from the vertex position; otherwise the role comes from that corner's place on the cube.
bool findnormal(const int origin[3], int orient, const int vertex[3], vec &normal, int corner) {
    if (orient < 0 || orient > 5) return false;
    int key[3];
    normalkey(origin, vertex, key);
    normalgroup *g = findgroup(key);
    if (!g) return false;
    int role;
    if (corner < 0)
        role = positionrole(origin, orient, key);
    else {
        const int *cc = cornercoords[facecorners[orient][corner & 3]];
        int d = orient >> 1;
        role = orient * 8 + (cc[(d + 1) % 3] == 0 ? 1 : 0) + (cc[(d + 2) % 3] == 0 ? 2 : 0);
    }
    for (int i = 0; i < g->entries.length(); i++) {
        const normalentry &n = g->entries[i];
        if (n.role != role) continue;
        vec sum(float(n.sum[0]), float(n.sum[1]), float(n.sum[2]));
        // Normals that cancel out leave the face's own.
        if (sum.squaredlen() <= 0) sum = vec(n.face[0], n.face[1], n.face[2]);
        normal = normalized(sum);
        return true;
    }
    return false;
}

void clearnormals() {
    delete[] normalgroups;
    normalgroups = nullptr;
    normalbuckets = normalgroupcount = 0;
    while (pools) {
        normalpool *p = pools;
        pools = p->next;
        delete p;
    }
    // Forces a new block on the next use; the old count would index into a null pool.
    poolused = normalpoolblock;
}

void normalsprogress() {
    float done = allocatedcubegroups > 0 ? float(normalgroupsdone) / allocatedcubegroups : 0;
    showprogressbars(done, "computing normals...", 0, nullptr, 0);
}

facenormals &allocnormalslots(cube &c) {
    cubeinfo &info = ensurecubeinfo(c);
    // An existing record is returned as it is; only a new one is filled, so repeated calls keep
    // stored normals.
    if (!info.normals) {
        info.normals = new facenormals;
        memset(info.normals->face, 128, sizeof(info.normals->face));
    }
    return *info.normals;
}

void dropnormalslots(cube &c) {
    if (!c.ext) return;
    delete c.ext->normals;
    c.ext->normals = nullptr;
}

void encodefacenormal(const vec &n, unsigned char out[3]) {
    for (int e = 0; e < 3; e++) {
        // Maps -1 to 0, 0 to 127 and 1 to 255, truncating fractions.
        int b = int((n[e] + 1) * 255 * 0.5f);
        out[e] = (unsigned char)(b < 0 ? 0 : b > 255 ? 255 : b);
    }
}

// --- interpolation across a face ---

void initlerpverts(const vec &origin, const vec *pos, const vec *normals, const vec &uaxis, const vec &vaxis,
                   lerpvert *out, int &count) {
    // Dividing by the squared length measures u and v in multiples of the axes: an offset of 8
    // along an axis of length 4 gives 32 / 16 = 2.
    float ulen = uaxis.squaredlen(), vlen = vaxis.squaredlen();
    int n = 0;
    for (int i = 0; i < count; i++) {
        // Repeated neighbours are dropped, also where the last point meets the first, so the
        // bounds get no empty edges. Points with equal positions but different normals stay.
        if (i > 0 && samevec(pos[i], pos[i - 1]) && samevec(normals[i], normals[i - 1])) continue;
        if (i > 0 && i == count - 1 && samevec(pos[i], pos[0]) && samevec(normals[i], normals[0])) continue;
        lerpvert &lv = out[n++];
        lv.normal = normals[i];
        vec d = pos[i] - origin;
        lv.u = ulen > 0 ? d.dot(uaxis) / ulen : 0;
        lv.v = vlen > 0 ? d.dot(vaxis) / vlen : 0;
    }
    count = n;
}

void initlerpbounds(const lerpvert *lv, int numv, lerpbounds &start, lerpbounds &end) {
    const lerpvert *lowest = nullptr, *second = nullptr;
    for (int i = 0; i < numv; i++)
        if (!lowest || lv[i].v < lowest->v) lowest = &lv[i];
    for (int i = 0; i < numv; i++)
        if (&lv[i] != lowest && (!second || lv[i].v < second->v)) second = &lv[i];
    if (!second) second = lowest;
    // A single lowest point starts both sides. When the two lowest share a row they form a bottom
    // edge, and the one with the smaller u goes to start. From there start walks down the indices
    // and end walks up, both wrapping around. At least one vertex is needed.
    if (int(lowest->v) < int(second->v)) start.min = end.min = lowest;
    else if (second->u < lowest->u) {
        start.min = second;
        end.min = lowest;
    } else {
        start.min = lowest;
        end.min = second;
    }
    start.max = start.min == lv ? &lv[numv - 1] : start.min - 1;
    end.max = end.min == &lv[numv - 1] ? lv : end.min + 1;
    updatelerpbounds(0, start);
    updatelerpbounds(0, end);
}

void updatelerpbounds(float v, lerpbounds &b) {
    // An edge spanning less than one row is not interpolated, which also avoids dividing by a zero
    // height.
    if (b.min->v + 1 > b.max->v) {
        b.nstep = vec();
        b.normal = samevec(b.min->normal, b.max->normal) ? b.min->normal : normalized(b.min->normal + b.max->normal);
        b.ustep = 0;
        b.u = b.min->u;
        return;
    }
    float dv = b.max->v - b.min->v;
    b.nstep = (b.max->normal - b.min->normal) * (1.0f / dv);
    b.normal = b.min->normal + b.nstep * (v - b.min->v);
    b.ustep = (b.max->u - b.min->u) / dv;
    b.u = b.min->u + b.ustep * (v - b.min->v);
}

void steplerpbounds(float v, const lerpvert *lv, int numv, lerpbounds &start, lerpbounds &end) {
    if (v >= start.max->v) {
        const lerpvert *next = start.max == lv ? &lv[numv - 1] : start.max - 1;
        // The side moves on only to a higher vertex; at the top of the polygon it stays on its
        // last edge.
        if (next->v > start.max->v) {
            start.min = start.max;
            start.max = next;
            updatelerpbounds(v, start);
        }
    }
    if (v >= end.max->v) {
        const lerpvert *next = end.max == &lv[numv - 1] ? lv : end.max + 1;
        if (next->v > end.max->v) {
            end.min = end.max;
            end.max = next;
            updatelerpbounds(v, end);
        }
    }
}

void lerpnormalrow(float v, const lerpvert *lv, int numv, lerpbounds &start, lerpbounds &end, vec &normal,
                   vec &nstep) {
    // Expects rows in rising order, one unit of v apart, because the bounds are advanced by one
    // row at the end of each call.
    steplerpbounds(v, lv, numv, start, end);
    if (start.u + 1 > end.u) {
        nstep = vec();
        normal = normalized(start.normal + end.normal);
    } else {
        vec n1 = normalized(start.normal), n2 = normalized(end.normal);
        nstep = (n2 - n1) * (1.0f / (end.u - start.u));
        // Steps back from start.u to give the normal at u = 0, from which nstep is added per unit
        // of u. With start.u 2 and end.u 6, nstep is a quarter of the difference and two steps are
        // taken back.
        normal = normalized(n1 - nstep * start.u);
    }
    start.normal = start.normal + start.nstep;
    start.u += start.ustep;
    end.normal = end.normal + end.nstep;
    end.u += end.ustep;
}
