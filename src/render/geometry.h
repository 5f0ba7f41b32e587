// World geometry in vertex arrays: records, face collection, the build, buffer objects, level of detail.
#ifndef KM_GEOMETRY_H
#define KM_GEOMETRY_H

#include <cstdint>

#include "../core/tools.h"
#include "../world/faces.h"
#include "../world/material.h"

struct texslot;

struct cube;
struct facelight;
struct cubeentlists;

// 16-bit indices: one array (and one vertex buffer) holds at most this many vertices, an element
// list at most MAXLISTINDICES indices.
enum { MAXARRAYVERTS = 65536, MAXLISTINDICES = 65535 };

// --- vertex arrays (vertexarray.cpp) ---

// The builder's record and the 14-byte drawing format. Positions are half units relative to the
// 8192 block; u and v span one 512-texel lightmap page with 32767; normal bytes have 128 as zero.
struct buildvertex {
    int16_t x, y, z;
    int16_t u, v;
    uint8_t n[3];
    uint8_t pad;
};
static_assert(sizeof(buildvertex) == 14, "buildvertex is the 14-byte drawing format");

// The drawing layout of vertices: float or int16 positions, then optionally u v, then optionally normals.
struct vertexformat {
    int bytes;
    bool floatpos, lightcoords, normals;
};
// The format for a path (0 fixed function, 1 or 2 shaders), floatvtx and nolights.
vertexformat vertexformatfor(int path, int floatpositions, int nolightcoords);
vertexformat currentvertexformat(); // from shaderpath, floatvtx and nolights
int vertexsize();                   // bytes of currentvertexformat()
// Writes one vertex in the format; dst must hold fmt.bytes.
void convertvertex(const vertexformat &fmt, const buildvertex &v, unsigned char *dst);

// Lists 2d and 2d + 1: faces of axis d not facing / facing shadowmapdir.
struct elementlist {
    uint16_t texture, lmid, envmap;
    uint16_t end[6];     // running totals of indices up to and including list i
    uint16_t minvert[6]; // 0xFFFF when the list is empty
    uint16_t maxvert[6]; // 0 when the list is empty
};
static_assert(sizeof(elementlist) == 42, "elementlist is 42 bytes");

struct drawset {
    elementlist *lists = nullptr;
    // Pointers into the array's storage, or (with buffer objects) byte offsets in ibuf/skybuf cast to pointers.
    const uint16_t *indices = nullptr;
    const uint16_t *skyindices = nullptr; // open-boundary sky, then explicit sky
    matsurface *matsurfs = nullptr;
    uint32_t ibuf = 0, skybuf = 0;
    int tris = 0, texs = 0, matsurfcount = 0, skycount = 0, explicitskycount = 0;
};

struct grasssurface {
    int16_t v[4][3]; // corners, half units
    facelight *surface;
    uint16_t texture;
};
// Generated grass of an array (10 bytes; the top two bits of w[0] give the kind).
struct grassrecord {
    uint16_t w[3];
    uint8_t b[4];
};

enum { BUILD_QUEUEDUP = 1, BUILD_MERGEDINTO = 2, BUILD_EMITTEDQUEUED = 4 };

struct vertexarray {
    vertexarray *parent = nullptr;
    growarray<vertexarray *> *children = nullptr;
    drawset full, lod;
    unsigned char *vertexdata = nullptr; // without buffer objects
    uint16_t minvert = 0, maxvert = 0;
    vertexarray *nextvisible = nullptr, *nextreflected = nullptr;
    int vertcount = 0, explicitskytris = 0, uselod = 0, distance = 0;
    double skyarea = 0;
    uint32_t vbuf = 0;
    int origin[3] = {0, 0, 0}, size = 0;
    int geommin[3] = {0, 0, 0}, geommax[3] = {0, 0, 0};
    int shadowmin[3] = {0, 0, 0}, shadowmax[3] = {0, 0, 0};
    uint8_t frustumclass = 3, occluded = 0;
    void *query = nullptr, *reflectquery = nullptr;
    growarray<cubeentlists *> *mapmodelholders = nullptr; // records owned by the cubes
    growarray<grasssurface> *grasssurfaces = nullptr;
    growarray<grassrecord> *grassrecords = nullptr;
    int buildflags = 0; // BUILD_*
    int listpos[2] = {-1, -1}; // places in allvertexarrays and rootarrays
};

// An ordered list of arrays. Freeing takes an array out in constant time (its slot is emptied) and
// the list closes up at its next use, so clearing a world of a million arrays stays linear.
struct arraylist {
    explicit arraylist(int slot) : slot(slot) {}
    int length() { return compacted().length(); }
    bool empty() { return compacted().empty(); }
    bool inrange(int i) { return compacted().inrange(i); }
    vertexarray *&operator[](int i) { return compacted()[i]; }
    vertexarray *&last() { return compacted().last(); }
    vertexarray **getbuf() { return compacted().getbuf(); }
    void add(vertexarray *va);
    void setsize(int n);
    vertexarray *remove(int i);
    vertexarray *pop() { return remove(length() - 1); }
    void unlink(vertexarray *va); // no-op for an array not listed

  private:
    growarray<vertexarray *> list;
    int slot, holes = 0;
    growarray<vertexarray *> &compacted();
};

extern int floatvtx, statworldtris, statworldverts, statarraycount;
extern arraylist allvertexarrays; // in creation order
extern arraylist rootarrays;      // top-level arrays; the adoption stack during a build
extern int explicitskytotal; // sums after a build, running counters of a region
extern double skyareatotal;

// Makes the array of a region from the collectors' content (which it uses, not resets). Returns none
// when the region's vertices or one key's indices exceed the 16-bit limits; the build must then
// split the region or leave it out.
vertexarray *newvertexarray(int x, int y, int z, int size);
struct geomcollector;
unsigned char *packelementlists(geomcollector &collector, vertexarray *va, drawset &set, unsigned char *start);
void convertvertices(unsigned char *destination);
// True when the collected geometry fits one array (vertices and every key's indices); exact only
// after genarraylists, which may add vertices and join lists.
bool collectionfits();

// --- face collection (facecollect.cpp, which also defines the collection state) ---

struct slotkey {
    uint16_t texture, lmid, envmap;
};
struct slotfaces {
    int lmoverride = 0; // 0 none, -1 lightmap-less group kept, > 0 the lightmap it moved to
    growarray<uint16_t> dims[6];
    slotkey key = {0, 0, 0};
    slotfaces *next = nullptr;
};
enum { SLOTFACEBUCKETS = 1024 };
struct geomcollector {
    slotfaces *table[SLOTFACEBUCKETS] = {};
    growarray<slotkey> texs; // sorted keys
    growarray<matsurface> matsurfs;
    growarray<uint16_t> skyindices, explicitskyindices;
    int tris = 0, vertbase = 0;
    int entries = 0; // records in the table, so clearing an empty one costs nothing
    slotfaces *find(uint16_t texture, uint16_t lmid, uint16_t envmap, bool insert);
    void clear();
};
struct vertexhash {
    int chains[65536];
    growarray<int> links; // parallel to the vertex list
};
extern growarray<buildvertex> buildverts;
extern vertexhash buildhash;
extern geomcollector fullcollector, lodcollector;
extern growarray<mergeinfo> boundrects[6][2]; // [orientation][0 full, 1 level of detail]
extern growarray<grasssurface> buildgrass;
extern int16_t shadowboxmin[3], shadowboxmax[3];

int internvertex(vertexhash &hash, const int16_t pos[3], int16_t u, int16_t v, const uint8_t normal[3]);
int addquadtris(growarray<uint16_t> &list, const int indices[4], int which);
int shadowfacingtris(const int16_t corners[4][3]);
void addfacegeometry(int orient, int size, bool lodonly, const int16_t corners[4][3], int slot, const facelight *surface,
                     const uint8_t *normals, int envmap);
// The groups down to the one the build is gathering, which gathercubefaces looks neighbours up from.
extern cubepath gatherpath;
void gathercubefaces(cube &c, int x, int y, int z, int size, int level, bool lodonly);
int openworldfaces(const cube &c, int x, int y, int z, int size, int faces[6]);
void collectboundfaces(cube &c, const int origin[3], int size, bool lodonly);
void emitboundfaces(const int origin[3], int size);
void genarraylists(geomcollector &collector);
bool sortslotkeys(const slotkey &a, const slotkey &b);
void geombounds(int x, int y, int z, int size, int min[3], int max[3]);
// Set when a face or sky rectangle was left out because the region reached the 16-bit limits.
extern bool collectfull;
// Empties every collector, the vertex list and hash, the grass and sky lists and the running counters.
void clearcollection();

// --- geometry build (geombuild.cpp) ---

struct deferredface {
    uint8_t orient;
    uint16_t texture, envmap;
    int16_t v[4][3]; // half units, 8192-block relative
    facelight *surface;
    const uint8_t *normals; // 12 bytes of the face, or none
};
extern growarray<deferredface> deferredfaces[14];
extern int vacubemax, vacubesize, vacubemin;
// The surfaces of every vertex array through prepmatsurflists.
void prepmatsurfs();
void buildvertexarrays();
// The environment-map id of face o of a cube: 0 unless the slot reflects, 1 when it has its own map.
int faceenvmap(const texslot &s, int o, int x, int y, int z, int size);
void freesubtreearrays(cube *cubes);
// The clip masks a full build leaves unset: empty leaves and leaves larger than any region.
void boundfacesbeyondregions();
int buildarraytree(cube *cubes, int x, int y, int z, int size, int level);
void makeregionarray(cube &c, int x, int y, int z, int size, int level);
void gatherregion(cube &c, int x, int y, int z, int size, int level);
void defermergedfaces(cube &c, const int origin[3], int size, int level);
void regathermerges(cube &c, const int origin[3], int size, int level, int target);
void emitdeferredfaces(int level);

// --- level of detail and statistics (geombuild.cpp) ---

struct geomstatsrow {
    int size, leafs, nodes, faces;
};
extern geomstatsrow geomstats[32];
extern int lodsize, loddistance, showcstats;
void lodshapes(cube &c, int size);
void makelodshapes();    // the level-of-detail step of a build (lod.cpp)
void restorelodshapes(); // puts back what the shapes replaced, at the end of a build
void printcubestats(); // the showcstats lines

// --- OBJ export (objexport.cpp) ---

// Writes the vertex arrays' positions and triangles to "<name>.obj", rebuilding them in memory first
// and as they were after; false when the file cannot be written.
bool writeobjfile(const char *name);

// --- buffer objects (vbo.cpp) ---

enum { BUF_VERTS = 0, BUF_FULLTRIS, BUF_LODTRIS, BUF_FULLSKY, BUF_LODSKY, NUMBUFKINDS };
struct pendingbuffer {
    unsigned char *data = nullptr;
    int length = 0, capacity = 0;
    growarray<vertexarray *> arrays;
};
struct bufferuse {
    int uses;
    uint32_t name;
    bufferuse *next;
};
extern int vbosize, printvbo;
extern pendingbuffer pendingbuffers[NUMBUFKINDS];
// Byte offset of the data within the buffer that will hold it; length > 0.
int addtobuffer(vertexarray *va, int kind, const void *data, int length);
void flushbuffers(int kind); // -1: all kinds, 0 to 4
void makebuffer(int kind, const void *data, int length, vertexarray **arrays, int count);
void releasebuffer(uint32_t name);
int bufferuses(uint32_t name); // 0 for an unknown or deleted buffer

#endif
