// The clip-plane cache: a fixed ring of volumes reused least recently used first.
#include "planecache.h"

#include "octree.h"

// Links cubes to volumes from both ends: the cube's extension points at its entry, and the entry's
// owner points back at that field, so either side can break the link. A fetch must come before
// raycubeplanes, and the entry it returns holds that cube's volume only until later fetches reuse
// it. The point and ray tests treat a volume as the overlap of its box and planes, whether it is
// cached or was filled in by buildboxplanes.
planecacheentry planecache[PLANECACHESIZE];
planecacheentry *planecachehead = nullptr;
vec hitsurfacenormal;

static void setupplanecache() {
    for (int i = 0; i < PLANECACHESIZE; i++) {
        planecacheentry &e = planecache[i];
        e.next = &planecache[(i + 1) % PLANECACHESIZE];
        e.prev = &planecache[(i + PLANECACHESIZE - 1) % PLANECACHESIZE];
        e.owner = nullptr;
    }
    planecachehead = &planecache[0];
}

planecacheentry *fetchcubeplanes(cube *c, int x, int y, int z, int size) {
    if (!planecachehead) setupplanecache();
    planecacheentry *e = c->ext ? c->ext->clipplanes : nullptr;
    if (e) {
        // A hit on the head only moves the head on: otherwise the very next miss would take the
        // volume just handed out.
        if (e == planecachehead) planecachehead = e->next;
        else {
            // Unlinks the entry and puts it back just behind the head, the last place the
            // advancing head reaches.
            e->prev->next = e->next;
            e->next->prev = e->prev;
            e->next = planecachehead;
            e->prev = planecachehead->prev;
            planecachehead->prev->next = e;
            planecachehead->prev = e;
        }
        return e;
    }
    planecacheentry *h = planecachehead;
    // The previous cube must lose its pointer before the entry is refilled, or its next fetch
    // would return this cube's planes.
    if (h->owner) *h->owner = nullptr;
    cubeinfo &info = ensurecubeinfo(*c);
    h->owner = &info.clipplanes;
    info.clipplanes = h;
    buildclipplanes(*c, x, y, z, size, *h);
    planecachehead = h->next;
    return h;
}

void dropcubeplanes(cube *c) {
    if (!c->ext || !c->ext->clipplanes) return;
    // Both ends are cleared, so reusing the entry later does not write through a pointer into a
    // freed extension.
    c->ext->clipplanes->owner = nullptr;
    c->ext->clipplanes = nullptr;
}

bool pointinplanes(const planecacheentry &p, const vec &v) {
    for (int k = 0; k < 3; k++)
        if (v[k] < p.centre[k] - p.halfsize[k] || v[k] > p.centre[k] + p.halfsize[k]) return false;
    int n = p.numplanes < 0 ? 0 : (p.numplanes > MAXCLIPPLANES ? MAXCLIPPLANES : p.numplanes);
    // The tolerance counts points up to 0.001 outside a plane as inside, which absorbs rounding on
    // the surface.
    for (int i = 0; i < n; i++)
        if (p.planes[i].n.dot(v) + p.planes[i].offset > 0.001f) return false;
    return true;
}

// A box's eight corners take one of two values on each axis, read from the all-low and all-high
// corners; the planes come as buildclipplanes makes them, so the volume is the same to the bit.
bool buildboxplanes(const cube &c, int x, int y, int z, int size, planecacheentry &entry) {
    for (int d = 0; d < 3; d++) {
        unsigned int w = edgeword(c, d);
        // Passes only when all four bytes equal the lowest: 0x80 repeats to 0x80808080, so
        // 0x80808880 is refused.
        if (w != (w & 0xFFu) * 0x01010101u) return false;
    }
    int lowcorner = 0, highcorner = 0;
    for (int i = 0; i < 8; i++) {
        int sum = cornercoords[i][0] + cornercoords[i][1] + cornercoords[i][2];
        if (sum == 0) lowcorner = i;
        if (sum == 24) highcorner = i;
    }
    int lv[3], hv[3];
    cubecornervertex(c, x, y, z, size, lv, lowcorner, false);
    cubecornervertex(c, x, y, z, size, hv, highcorner, false);
    vec low = cornervertexworld(lv, x, y, z), high = cornervertexworld(hv, x, y, z);
    vec p[8];
    for (int i = 0; i < 8; i++)
        for (int e = 0; e < 3; e++) p[i][e] = cornercoords[i][e] ? high[e] : low[e];
    clipplanesfromcorners(c, x, y, z, size, p, entry);
    return true;
}

bool raycubeplanes(cube *c, const vec &o, const vec &ray, float &dist) {
    if (!c->ext || !c->ext->clipplanes) return false;
    return rayvolume(*c->ext->clipplanes, o, ray, dist);
}

bool rayvolume(const planecacheentry &e, const vec &o, const vec &ray, float &dist) {
    if (pointinplanes(e, o)) {
        dist = 0;
        return true;
    }
    int n = e.numplanes < 0 ? 0 : (e.numplanes > MAXCLIPPLANES ? MAXCLIPPLANES : e.numplanes);
    for (int i = 0; i < n; i++) {
        const clipplane &p = e.planes[i];
        float den = ray.dot(p.n);
        // Only planes facing against the ray can be entered. With n (0, 0, 1), offset -10, o.z 15
        // and ray (0, 0, -1), den is -1 and t is 5.
        if (den >= 0) continue;
        float t = -(p.n.dot(o) + p.offset) / den;
        // The incoming dist matters here: at 0, planes behind the origin are skipped.
        if (dist + t < 0) continue;
        // Testing 0.1 past the plane rejects crossings outside the volume's other sides; the
        // reported distance includes that step, 5.1 in the example.
        if (pointinplanes(e, o + ray * (t + 0.1f))) {
            hitsurfacenormal = p.n;
            dist = t + 0.1f;
            return true;
        }
    }
    return false;
}
