// Octree cube storage: groups of eight and cube records from pooled slabs, freeing, corners and validation.
#include "octree.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

#include "../core/engine.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOLASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) // clang's spelling
#define POOLASAN 1
#endif
#endif
#ifdef POOLASAN
#include <sanitizer/asan_interface.h>
// Freed records stay poisoned, so a use after free is still caught although the memory stays ours.
#define poisonrecord(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define unpoisonrecord(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define poisonrecord(p, n) ((void)(p), (void)(n))
#define unpoisonrecord(p, n) ((void)(p), (void)(n))
#endif

cube *rootcubes = nullptr;
int allocatedcubegroups = 0, allocatedcubeinfos = 0;
unsigned char **cubegroupslabs = nullptr, **cubeinfoslabs = nullptr;

namespace {

// Records of one size carved from slabs aligned to their own size, so that an address finds its
// slab; slot 0 of every slab holds the slab's number, which also keeps index 0 free for none.
struct recordpool {
    unsigned char ***slabs;
    int *live;
    int recordbytes, shift, slabbytes;
    int slabcount, slabcapacity;
    int nextslot;               // first slot never handed out in the slab being carved
    unsigned int *freed;        // reused last freed first
    int freedcount, freedcapacity;
    int carving;                // the slab new slots come from
    int heldslabs;              // slabs in the table that are not given back
    int *slablive;              // live records per slab
};

// Group slabs of 256 KB hold 1023 groups; record slabs are small, since most worlds have few records.
recordpool grouppool = {&cubegroupslabs, &allocatedcubegroups, int(8 * sizeof(cube)), cubegroupshift, 1 << 18, 0, 0, 0, nullptr, 0, 0, 0, 0, nullptr};
recordpool infopool = {&cubeinfoslabs, &allocatedcubeinfos, int(sizeof(cubeinfo)), cubeinfoshift, 1 << 16, 0, 0, 0, nullptr, 0, 0, 0, 0, nullptr};

int slotsperslab(const recordpool &p) {
    int n = p.slabbytes / p.recordbytes;
    return n < (1 << p.shift) ? n : 1 << p.shift;
}

unsigned char *recordat(const recordpool &p, unsigned int index) {
    return (*p.slabs)[index >> p.shift] + size_t(index & ((1u << p.shift) - 1)) * p.recordbytes;
}

// A new slab to carve, in the first number a trimmed slab left free, else at the end of the table.
void addslab(recordpool &p) {
    int number = p.slabcount;
    if (p.heldslabs < p.slabcount)
        for (int i = 0; i < p.slabcount; i++)
            if (!(*p.slabs)[i]) {
                number = i;
                break;
            }
    if (number == p.slabcount) {
        if (p.slabcount >= (1 << (32 - p.shift)) - 1) dieerror("out of memory for the world");
        if (p.slabcount == p.slabcapacity) {
            int capacity = p.slabcapacity ? 2 * p.slabcapacity : 16;
            void *table = realloc(*p.slabs, size_t(capacity) * sizeof(unsigned char *));
            if (!table) dieerror("out of memory for the world");
            *p.slabs = static_cast<unsigned char **>(table);
            void *counts = realloc(p.slablive, size_t(capacity) * sizeof(int));
            if (!counts) dieerror("out of memory for the world");
            p.slablive = static_cast<int *>(counts);
            p.slabcapacity = capacity;
        }
        p.slabcount++;
    }
    unsigned char *slab = static_cast<unsigned char *>(aligned_alloc(p.slabbytes, p.slabbytes));
    if (!slab) dieerror("out of memory for the world");
    unsigned int tag = (unsigned int)number;
    memcpy(slab, &tag, sizeof(tag));
    poisonrecord(slab + p.recordbytes, p.slabbytes - p.recordbytes);
    (*p.slabs)[number] = slab;
    p.slablive[number] = 0;
    p.heldslabs++;
    p.carving = number;
    p.nextslot = 1;
}

// Everything goes back to the system once nothing is live.
void releasepool(recordpool &p) {
    for (int i = 0; i < p.slabcount; i++)
        if ((*p.slabs)[i]) {
            unpoisonrecord((*p.slabs)[i], p.slabbytes);
            free((*p.slabs)[i]);
        }
    free(*p.slabs);
    *p.slabs = nullptr;
    free(p.slablive);
    p.slablive = nullptr;
    free(p.freed);
    p.freed = nullptr;
    p.slabcount = p.slabcapacity = p.nextslot = p.freedcount = p.freedcapacity = p.carving = p.heldslabs = 0;
}

// Gives back every slab but the one being carved that holds nothing live, and drops its slots from
// the free list: a map is read before the one it replaces is freed, so the two are held side by side.
void trimpool(recordpool &p) {
    int empty = 0;
    for (int i = 0; i < p.slabcount; i++)
        if ((*p.slabs)[i] && i != p.carving && !p.slablive[i]) {
            p.slablive[i] = -1;
            empty++;
        }
    if (!empty) return;
    int kept = 0;
    for (int i = 0; i < p.freedcount; i++)
        if (p.slablive[p.freed[i] >> p.shift] >= 0) p.freed[kept++] = p.freed[i];
    p.freedcount = kept;
    for (int i = 0; i < p.slabcount; i++)
        if (p.slablive[i] < 0) {
            unpoisonrecord((*p.slabs)[i], p.slabbytes);
            free((*p.slabs)[i]);
            (*p.slabs)[i] = nullptr;
            p.slablive[i] = 0;
            p.heldslabs--;
        }
}

// While a tree is read beside the world, the free slots between the world's groups are left alone.
bool freshslabsonly = false;
// Counts every group or record taken or given back outside such a read: a gathered tree whose count
// moved may have changed since it was walked.
unsigned long long recordchanges = 0;

unsigned int takerecord(recordpool &p) {
    unsigned int index;
    if (!freshslabsonly) recordchanges++;
    if (p.freedcount && !freshslabsonly) index = p.freed[--p.freedcount];
    else {
        if (!p.heldslabs || p.nextslot == slotsperslab(p)) addslab(p);
        index = (unsigned int)p.carving << p.shift | (unsigned int)p.nextslot++;
    }
    unpoisonrecord(recordat(p, index), p.recordbytes);
    ++*p.live;
    p.slablive[index >> p.shift]++;
    return index;
}

void giverecord(recordpool &p, unsigned int index) {
    if (!freshslabsonly) recordchanges++;
    if (p.freedcount == p.freedcapacity) {
        int capacity = p.freedcapacity ? 2 * p.freedcapacity : 256;
        void *list = realloc(p.freed, size_t(capacity) * sizeof(unsigned int));
        if (!list) dieerror("out of memory for the world");
        p.freed = static_cast<unsigned int *>(list);
        p.freedcapacity = capacity;
    }
    poisonrecord(recordat(p, index), p.recordbytes);
    p.freed[p.freedcount++] = index;
    p.slablive[index >> p.shift]--;
    if (!--*p.live) releasepool(p);
}

unsigned int recordindex(const recordpool &p, const void *record) {
    uintptr_t at = reinterpret_cast<uintptr_t>(record), base = at & ~uintptr_t(p.slabbytes - 1);
    unsigned int number;
    memcpy(&number, reinterpret_cast<const void *>(base), sizeof(number));
    uintptr_t offset = at - base;
    // Only records handed out by this pool can be named by an index.
    if (int(number) >= p.slabcount || (*p.slabs)[number] != reinterpret_cast<unsigned char *>(base) ||
        offset % p.recordbytes || !offset)
        abort();
    return number << p.shift | (unsigned int)(offset / p.recordbytes);
}

long long poolbytes(const recordpool &p) {
    return (long long)p.heldslabs * p.slabbytes + (long long)p.slabcapacity * (sizeof(unsigned char *) + sizeof(int)) +
           (long long)p.freedcapacity * sizeof(unsigned int);
}

} // namespace

cubegroupref::cubegroupref(cube *group) : index(group ? recordindex(grouppool, group) : 0) {}

long long cubememorybytes() { return poolbytes(grouppool) + poolbytes(infopool); }

void readingcubetree(bool on) { freshslabsonly = on; }

void trimcubememory() {
    trimpool(grouppool);
    trimpool(infopool);
}

cube *alloccubegroup(unsigned int edgevalue) { return alloccubegroupref(edgevalue); }

cubegroupref alloccubegroupref(unsigned int edgevalue) {
    cubegroupref ref;
    ref.index = takerecord(grouppool);
    cube *group = reinterpret_cast<cube *>(recordat(grouppool, ref.index));
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        c.children = nullptr;
        c.ext = nullptr;
        setedgewords(c, edgevalue);
        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(o + 2);
    }
    return ref;
}

// The world starts as one group of full cubes so that there is always a tree to walk.
static int makestartroot() {
    rootcubes = alloccubegroup(fulledgeword);
    return 0;
}
[[maybe_unused]] static int startroot = makestartroot();

cubeinfo &ensurecubeinfo(cube &c) {
    if (!c.ext) {
        unsigned int index = takerecord(infopool);
        new (recordat(infopool, index)) cubeinfo();
        c.ext.index = index;
    }
    return *c.ext;
}

void freecubeinfo(cube &c) {
    if (c.ext) giverecord(infopool, c.ext.index);
    c.ext = nullptr;
}

void freemerges(cube &c) {
    if (!c.ext) return;
    c.ext->mergerects = 0;
    delete[] c.ext->merges;
    c.ext->merges = nullptr;
}

// Everything the cube's record owns, and the record.
static void freecuberecord(cube &c) {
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
}

void freecubecontents(cube &c) {
    freecuberecord(c);
    if (c.children) {
        cube *group = c.children;
        // A tree being freed is cold: ask for the groups below before walking into them.
        for (int i = 0; i < 8; i++)
            if (group[i].children) __builtin_prefetch(static_cast<cube *>(group[i].children));
        for (int i = 0; i < 8; i++) freecubecontents(group[i]);
        giverecord(grouppool, c.children.index);
        c.children = nullptr;
    }
}

void freecubegroup(cube *group) {
    if (!group) return;
    unsigned int index = recordindex(grouppool, group);
    for (int i = 0; i < 8; i++) freecubecontents(group[i]);
    giverecord(grouppool, index);
}

// What a walk of a tree found, gathered on a thread of its own: its groups and the cubes holding
// records, in the order freecubegroup frees them. The thread names groups through its own copy of
// the slab table, since new slabs may move the live one meanwhile.
struct cubetreegather {
    cube *root;
    unsigned int rootindex;
    unsigned char **slabs;
    growarray<unsigned int> groups;
    growarray<cube *> recorded;
    pthread_t worker;
    bool running;
    unsigned long long changes; // recordchanges when the walk began
};

static void gathergroup(cubetreegather &g, unsigned int index) {
    cube *group = reinterpret_cast<cube *>(g.slabs[index >> cubegroupshift]) + 8 * (index & ((1u << cubegroupshift) - 1));
    for (int i = 0; i < 8; i++)
        if (group[i].children)
            __builtin_prefetch(reinterpret_cast<cube *>(g.slabs[group[i].children.index >> cubegroupshift]) +
                               8 * (group[i].children.index & ((1u << cubegroupshift) - 1)));
    for (int i = 0; i < 8; i++) {
        if (group[i].ext) g.recorded.add(&group[i]);
        if (group[i].children) gathergroup(g, group[i].children.index);
    }
    g.groups.add(index);
}

static void *gatherall(void *arg) {
    cubetreegather &g = *static_cast<cubetreegather *>(arg);
    gathergroup(g, g.rootindex);
    return nullptr;
}

cubetreegather *startcubetreegather(cube *group) {
    if (!group) return nullptr;
    cubetreegather *g = new cubetreegather;
    g->root = group;
    g->rootindex = recordindex(grouppool, group);
    g->changes = recordchanges;
    size_t table = size_t(grouppool.slabcount) * sizeof(unsigned char *);
    g->slabs = static_cast<unsigned char **>(malloc(table ? table : 1));
    if (!g->slabs) dieerror("out of memory for the world");
    memcpy(g->slabs, cubegroupslabs, table);
    g->running = pthread_create(&g->worker, nullptr, gatherall, g) == 0;
    if (!g->running) {
        free(g->slabs);
        delete g;
        return nullptr;
    }
    return g;
}

void finishcubetreegather(cubetreegather *g) {
    if (!g || !g->running) return;
    pthread_join(g->worker, nullptr);
    g->running = false;
}

cube *gatheredtree(const cubetreegather *g) { return g ? g->root : nullptr; }

void dropcubetreegather(cubetreegather *g) {
    if (!g) return;
    finishcubetreegather(g);
    free(g->slabs);
    delete g;
}

void freegatheredtree(cubetreegather *g) {
    finishcubetreegather(g);
    // Something took or gave back cube storage since the walk (a setting's hook rebuilding geometry on
    // the old world, say): what was gathered may be stale, so the tree is walked again.
    if (g->changes != recordchanges) {
        freecubegroup(g->root);
        dropcubetreegather(g);
        return;
    }
    // The records go first, while their groups are still live; the groups then need no walk.
    for (int i = 0; i < g->recorded.length(); i++) freecuberecord(*g->recorded[i]);
    for (int i = 0; i < g->groups.length(); i++) giverecord(grouppool, g->groups[i]);
    dropcubetreegather(g);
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
