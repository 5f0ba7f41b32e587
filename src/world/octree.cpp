// Octree cube storage: groups of eight, cube records, freeing, corners and validation.
#include "octree.h"

cube *rootcubes = nullptr;
int allocatedcubegroups = 0;

cube *alloccubegroup(unsigned int edgevalue) {
    cube *group = new cube[8];
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        c.children = nullptr;
        c.ext = nullptr;
        setedgewords(c, edgevalue);
        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(o + 2);
    }
    allocatedcubegroups++;
    return group;
}

// The world starts as one group of full cubes so that there is always a tree to walk.
static int makestartroot() {
    rootcubes = alloccubegroup(fulledgeword);
    return 0;
}
[[maybe_unused]] static int startroot = makestartroot();

cubeinfo &ensurecubeinfo(cube &c) {
    if (!c.ext) c.ext = new cubeinfo();
    return *c.ext;
}

void freecubeinfo(cube &c) {
    delete c.ext;
    c.ext = nullptr;
}

void freemerges(cube &c) {
    if (!c.ext) return;
    c.ext->mergerects = 0;
    delete[] c.ext->merges;
    c.ext->merges = nullptr;
}

void freecubecontents(cube &c) {
    if (c.ext) {
        cubeinfo &info = *c.ext;
        // The renderer and the plane cache point into this record: let go of them first.
        if (info.va) {
            freevertexarray(info.va, 1);
            info.va = nullptr;
        }
        info.mergedfaces = 0;
        freefacelights(c);
        dropnormalslots(c);
        dropcubeplanes(&c);
        freecubeentities(c);
        freemerges(c);
        freecubeinfo(c);
    }
    if (c.children) {
        for (int i = 0; i < 8; i++) freecubecontents(c.children[i]);
        delete[] c.children;
        c.children = nullptr;
        allocatedcubegroups--;
    }
}

void freecubegroup(cube *group) {
    if (!group) return;
    for (int i = 0; i < 8; i++) freecubecontents(group[i]);
    delete[] group;
    allocatedcubegroups--;
}

int countsubcubes(const cube &c) {
    if (!c.children) return 1;
    int n = 1;
    for (int i = 0; i < 8; i++) n += countsubcubes(c.children[i]);
    return n;
}

// Edge byte and nibble holding the position along axis e of the corner with these bits.
static int corneredge(int e, const int bits[3]) { return 4 * e + bits[(e + 1) % 3] + 2 * bits[(e + 2) % 3]; }

static void cornerbits(int d, int a, int b, int h, int bits[3]) {
    bits[d] = h ? 1 : 0;
    bits[(d + 1) % 3] = a ? 1 : 0;
    bits[(d + 2) % 3] = b ? 1 : 0;
}

static void readcornerbits(const cube &c, const int bits[3], int out[3]) {
    for (int e = 0; e < 3; e++) {
        unsigned char v = c.edges[corneredge(e, bits)];
        out[e] = bits[e] ? edgehigh(v) : edgelow(v);
    }
}

void readcubecorner(const cube &c, int d, int a, int b, int h, int out[3]) {
    int bits[3];
    cornerbits(((d % 3) + 3) % 3, a, b, h, bits);
    readcornerbits(c, bits, out);
}

void writecubecorner(cube &c, int d, int a, int b, int h, const int pos[3]) {
    int bits[3];
    cornerbits(((d % 3) + 3) % 3, a, b, h, bits);
    for (int e = 0; e < 3; e++) {
        unsigned char &v = c.edges[corneredge(e, bits)];
        int p = pos[e] < 0 ? 0 : pos[e] > 8 ? 8 : pos[e];
        v = bits[e] ? makeedge(edgelow(v), p) : makeedge(p, edgehigh(v));
    }
}

void readcornerat(const int corner[3], const cube &c, int out[3]) {
    int bits[3] = {corner[0] ? 1 : 0, corner[1] ? 1 : 0, corner[2] ? 1 : 0};
    readcornerbits(c, bits, out);
}

int edgeindex(int d, const int corner[3]) {
    d = ((d % 3) + 3) % 3;
    int bits[3] = {corner[0] ? 1 : 0, corner[1] ? 1 : 0, corner[2] ? 1 : 0};
    return corneredge(d, bits);
}

int edgeposition(const cube &c, int d, const int corner[3]) {
    d = ((d % 3) + 3) % 3;
    unsigned char v = c.edges[edgeindex(d, corner)];
    return corner[d] ? edgehigh(v) : edgelow(v);
}

void emptyifcollapsed(const unsigned char e[4], cube &c) {
    for (int k = 0; k < 4; k++)
        if (edgelow(e[k]) != edgehigh(e[k])) return;
    setcubeempty(c);
}

bool validcubeshape(const cube &c) {
    for (int d = 0; d < 3; d++) {
        const unsigned char *e = c.edges + 4 * d;
        bool collapsed = true;
        for (int k = 0; k < 4; k++)
            if (edgelow(e[k]) != edgehigh(e[k])) collapsed = false;
        if (collapsed) return false;
    }
    for (int k = 0; k < 12; k++)
        if (edgehigh(c.edges[k]) > 8 || edgehigh(c.edges[k]) < edgelow(c.edges[k])) return false;
    return true;
}

void validatecubetree(cube *group, int size) {
    if (!group) return;
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        if (c.children) {
            if (size <= 4) {
                setcubefull(c);
                freecubecontents(c);
            } else
                validatecubetree(c.children, size / 2);
        } else if (!validcubeshape(c))
            setcubeempty(c);
    }
}
