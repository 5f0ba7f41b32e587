// The octree of cubes: storage, shape encoding, faces, corners, lookup, subdivision, clip planes.
#ifndef KM_OCTREE_H
#define KM_OCTREE_H

#include <cstddef>

#include "../core/geom.h"
#include "planecache.h"

struct vertexarray;   // the renderer's geometry rooted at a cube
// Smoothed corner normals of a cube: 6 faces x 4 corners x 3 bytes, a component c stored as
// (c + 1) * 255 * 0.5 truncated; a new record holds 128 everywhere.
struct facenormals {
    unsigned char face[6][12];
};
struct cubeentlists;  // entity lists of a cube

// The 16-byte lightmap record of one face, the same in memory and in map files.
struct facelight {
    unsigned char texcoords[8]; // four corners, (u, v) each
    unsigned char w, h;
    unsigned short x, y;
    unsigned short lmid;
};
static_assert(sizeof(facelight) == 16, "a face's lightmap record is 16 bytes");

// The shared bright marker (six records): cubes point at it and never free it.
extern facelight brightfacelights[6];

struct mergerect {
    short u1, u2, v1, v2;
};

struct cubeinfo {
    unsigned char material;
    unsigned char boundfaces;
    unsigned char mergedfaces;
    unsigned char mergerects;
    vertexarray *va;
    planecacheentry *clipplanes;
    facelight *surfaces; // six records, brightfacelights, or none
    facenormals *normals;
    cubeentlists *entities;
    mergerect *merges; // one per set bit of mergerects, in orientation order
};

// Cube groups and cube records live in large slabs taken from the system and are named by 32-bit
// indices, 0 for none: the slab in the high bits, the place within it in the low bits. The handles
// below read like the pointers they stand for.
enum { cubegroupshift = 10, cubeinfoshift = 11 };
extern unsigned char **cubegroupslabs, **cubeinfoslabs;

struct cube;

// A cube's group of 8 children, or none.
struct cubegroupref {
    unsigned int index;
    cubegroupref() = default;
    cubegroupref(std::nullptr_t) : index(0) {}
    cubegroupref(cube *group); // a group from alloccubegroup, or none
    inline cube *get() const;
    operator cube *() const { return get(); }
    explicit operator bool() const { return index != 0; }
    bool operator==(std::nullptr_t) const { return index == 0; }
    bool operator!=(std::nullptr_t) const { return index != 0; }
};

// A cube's record (ensurecubeinfo makes it, freecubeinfo lets it go), or none.
struct cubeinforef {
    unsigned int index;
    cubeinforef() = default;
    cubeinforef(std::nullptr_t) : index(0) {}
    cubeinfo *get() const {
        return index ? reinterpret_cast<cubeinfo *>(cubeinfoslabs[index >> cubeinfoshift]) + (index & ((1u << cubeinfoshift) - 1))
                     : nullptr;
    }
    operator cubeinfo *() const { return get(); }
    cubeinfo *operator->() const { return get(); }
    cubeinfo &operator*() const { return *get(); }
    explicit operator bool() const { return index != 0; }
    bool operator==(std::nullptr_t) const { return index == 0; }
    bool operator!=(std::nullptr_t) const { return index != 0; }
};

struct cube {
    cubegroupref children;      // group of 8, or none
    unsigned char edges[12];    // axis word d is bytes 4d..4d+3, little-endian
    unsigned short tex[6];
    cubeinforef ext;
};
static_assert(sizeof(cube) == 32, "eight cubes fill one 256-byte slot of a slab");

inline cube *cubegroupref::get() const {
    return index ? reinterpret_cast<cube *>(cubegroupslabs[index >> cubegroupshift]) + 8 * (index & ((1u << cubegroupshift) - 1))
                 : nullptr;
}

enum : unsigned int { emptyedgeword = 0u, fulledgeword = 0x80808080u };

inline unsigned int edgeword(const cube &c, int d) {
    const unsigned char *e = c.edges + 4 * d;
    return e[0] | (e[1] << 8) | (e[2] << 16) | ((unsigned int)e[3] << 24);
}
inline void setedgeword(cube &c, int d, unsigned int w) {
    unsigned char *e = c.edges + 4 * d;
    e[0] = w & 0xFF;
    e[1] = (w >> 8) & 0xFF;
    e[2] = (w >> 16) & 0xFF;
    e[3] = w >> 24;
}
inline void setedgewords(cube &c, unsigned int w) {
    for (int d = 0; d < 3; d++) setedgeword(c, d, w);
}
inline bool isemptycube(const cube &c) { return edgeword(c, 0) == emptyedgeword; }
inline bool isfullcube(const cube &c) {
    return edgeword(c, 0) == fulledgeword && edgeword(c, 1) == fulledgeword && edgeword(c, 2) == fulledgeword;
}
inline void setcubeempty(cube &c) { setedgewords(c, emptyedgeword); }
inline void setcubefull(cube &c) { setedgewords(c, fulledgeword); }
inline int edgelow(unsigned char e) { return e & 0xF; }
inline int edgehigh(unsigned char e) { return e >> 4; }
inline unsigned char makeedge(int low, int high) { return (unsigned char)((low & 0xF) | ((high & 0xF) << 4)); }
// Child index bits: x + 2y + 4z.
inline int octabit(int i, int axis) { return (i >> axis) & 1; }
inline bool isvalidworldsize(int s) { return s >= 2 && s <= (1 << 20) && (s & (s - 1)) == 0; }

// --- storage ---
extern cube *rootcubes;          // the 8 top-level cubes
extern int allocatedcubegroups;  // live groups of 8
extern int allocatedcubeinfos;   // live cube records
// Bytes the cube groups and records hold from the system: slabs, their table and the free lists.
// Freed groups and records are reused; the slabs go back when the last group or record is freed.
long long cubememorybytes();
void trimcubememory(); // gives back the storage no live group or record uses, after a world is replaced
// While on, new groups and records come from slabs of their own: a tree read beside the world then
// shares no slab with it, so that every slab of the world goes back once it is freed and trimmed.
void readingcubetree(bool on);
cube *alloccubegroup(unsigned int edgevalue); // 8 leaves with these axis words, textures 2..7
cubegroupref alloccubegroupref(unsigned int edgevalue); // the same as the handle a cube keeps
cubeinfo &ensurecubeinfo(cube &c);
void freecubeinfo(cube &c);      // the record itself, not its contents
void freemerges(cube &c);
void freecubecontents(cube &c);  // everything hanging off the cube; shape and textures stay
void freecubegroup(cube *c);     // a group of 8 with everything below it; nothing for none
int countsubcubes(const cube &c);
// Walks a tree on a thread of its own, gathering what freeing it takes, while the caller goes on with
// other groups: the tree must stay as it is until it is freed with freegatheredtree or the gathering
// is dropped. None when no thread could start (free the tree as usual then).
struct cubetreegather;
cubetreegather *startcubetreegather(cube *group);
void finishcubetreegather(cubetreegather *g); // waits for the walk; none is fine
cube *gatheredtree(const cubetreegather *g);  // the group it was started on; none for none
void freegatheredtree(cubetreegather *g);     // frees the tree as freecubegroup would, and g
void dropcubetreegather(cubetreegather *g);   // the tree stays; none is fine
// Corner positions (0..8, out x y z) of the corner with bits a, b on the in-plane axes of d and h on d.
void readcubecorner(const cube &c, int d, int a, int b, int h, int out[3]);
void writecubecorner(cube &c, int d, int a, int b, int h, const int pos[3]);
void readcornerat(const int corner[3], const cube &c, int out[3]); // corner as coordinates 0 or 8
int edgeindex(int d, const int corner[3]);
int edgeposition(const cube &c, int d, const int corner[3]); // the nibble for that corner's end
void emptyifcollapsed(const unsigned char e[4], cube &c);
void validatecubetree(cube *group, int size); // size of the group's cubes
// Out-of-range edge nibbles, not from the Parts' rules: the cube becomes empty (any stored byte is
// accepted by the other operations, this is where bad bytes are refused).
bool validcubeshape(const cube &c);

// --- faces and corners ---
extern const int cornercoords[8][3];
extern const unsigned short facecorners[6][4];
extern const unsigned char faceedges[6][4];
extern const unsigned char faceedgesbyaxis[6][4];
unsigned int faceedgebytes(const cube &c, int o);
bool faceonbound(const cube &c, int o);
bool faceflat(const cube &c, int o);
int faceconvexity(const cube &c, int o);
int faceflipsdiagonal(const cube &c, int o);
int facecornerindex(const cube &c, int o, int k);
// Doubled units relative to the 8192-aligned block of the cube; 32-bit so that cubes above 8192 fit.
void cubecornervertex(const cube &c, int x, int y, int z, int size, int out[3], int i, bool solid);
// World position of a corner vertex of a cube at that origin.
vec cornervertexworld(const int v[3], int x, int y, int z);
int octantmask(const int origin[3], int h, const int boxorigin[3], const int boxsize[3]);
int collapsededgeof(const cube &c, int o);
bool edgecollapsedat(unsigned char e, int side);
bool facecollapsed(unsigned int faceword);
void convertoldcubes();
void convertoldcube(cube &c);
struct oldplane {
    vec n;
    float offset;
};
bool oldcornerposition(const int p[3], const cube &c, vec &out);
oldplane oldfaceplane(const cube &c, const int p1[3], const int p2[3], const int p3[3]);
bool intersectplanes(const oldplane &a, const oldplane &b, const oldplane &c, vec &out);

// --- clip descriptions (the cache itself: planecache.h) ---
struct planecacheentry;
struct clipplane;

// --- lookup and subdivision ---
extern int lookuporigin[3], lookupsize;
// Only findcubeat with splitmode grows the tree; every other lookup is read-only whatever the size.
enum lookupmode { lookupreadonly = 0, lookupsplit = 1 };
// The cube containing the point no larger than |size| (or the leaf on the way); none without a world.
cube *findcubeat(int x, int y, int z, int size, lookupmode mode = lookupreadonly);
cube *findneighbourcube(int x, int y, int z, int step, int size, int o, lookupmode mode = lookupreadonly);
// The material of the smallest cube holding the point; 0 (air) outside the world.
int materialatpoint(const vec &p);
bool splitcube(cube &c, bool checkconvex);
// Doubled positions 0..16 of two corners (3 ints each).
int edgemidheight(const int a[3], const int b[3], int e, int d, bool &exact);
int faceplaneof(const cube &c, int o, const vec p[8], clipplane out[2]);
void buildclipplanes(const cube &c, int x, int y, int z, int size, planecacheentry &entry);
// The same from the cube's eight corners as cornervertexworld gives them.
void clipplanesfromcorners(const cube &c, int x, int y, int z, int size, const vec p[8], planecacheentry &entry);
bool cubeisconvex(const cube &c);

// --- face visibility (visibility) ---
bool faceisvisible(const cube &c, int o, int x, int y, int z, int size, int mat, int nmat, bool lodcube);

// --- lightmap records (lightmap surfaces) ---
void markbrightsurfaces(cube &c);
void freefacelights(cube &c); // its own records; the bright marker is only let go
void setupflatlighting(); // grey lighting for a map without lightmaps (render provides it)
void resetlmstorage();    // frees every lightmap page

// --- other records a cubeinfo owns ---
void dropnormalslots(cube &c);
// The cube's normals record, made (filled with 128) when it has none.
facenormals &allocnormalslots(cube &c);
void freecubeentities(cube &c);

// --- the renderer's geometry of the cubes (render provides these) ---
// Rebuilds the vertex arrays after the cubes changed; full (after a load) also loads their textures
// and relinks the entities.
void rebuildgeometry(int full);
void freevertexarray(vertexarray *va, int reparent);
// Whether the array was built with merged faces (any BUILD_ flag); discarding merges then frees it.
bool arrayholdsmerges(const vertexarray *va);

#endif
