// Materials of cubes and the visible surfaces of material volumes.
#ifndef KM_MATERIAL_H
#define KM_MATERIAL_H

#include <cstdint>

#include "../core/tools.h"

struct cube;
struct worldentity;

enum { MAT_AIR = 0, MAT_WATER, MAT_CLIP, MAT_GLASS, MAT_NOCLIP, MAT_LAVA, MAT_AICLIP, NUMMATERIALS };
// Surface codes at or above this are editor tints; code - MATTINT is the material.
enum { MATTINT = 7 };
// The largest span a record holds; larger faces are cut into squares of this size.
enum { MAXMATSPAN = 32768 };

// One visible face, or merged rectangle, of a material volume.
struct matsurface {
    int origin[3];      // lowest corner; on the face's axis its plane coordinate
    uint16_t rspan;     // along the second in-plane axis (d+2) mod 3
    uint16_t cspan;     // along the first in-plane axis (d+1) mod 3
    int16_t depth;      // water tops: index, then mean depth of the body after prepmatsurfs
    uint8_t material;   // surface code
    uint8_t orientation;
    union {
        uint8_t edgeflags;  // liquid side faces: bit 0 liquid below outside, bit 1 visible top edge
        worldentity *light; // water tops: the light of the body, or none
        uint16_t envmap;    // glass
    };
};

extern int optmats, showmat, glassenv;

// 0..6, or -1 for an unknown name (case-sensitive).
int materialbyname(const char *name);
// The surface code of face o of a cube of material mat.
int matsurfacecode(int mat, int o);
// 0: no material or face hidden; 1: drawn surface; 2: editor tint only.
int visiblematerial(cube &c, int o, int x, int y, int z, int size);
// Appends the cube's visible material faces.
void cubematsurfs(cube &c, int x, int y, int z, int size, growarray<matsurface> &list);
// Sorts, and with optmats merges, in place; returns the new count.
int mergematsurfs(matsurface *m, int n);
// Prepares the surfaces of lists[i] (counts[i] records each): water bodies, liquid edges, glass maps.
void prepmatsurflists(matsurface *const *lists, const int *counts, int n);
// The same over the surfaces of every vertex array.
void prepmatsurfs();
// The visible water, lava and glass surfaces; (0, false) in the main view.
void drawmaterials(float z, bool refract);

// --- material drawing (materialdraw.cpp) ---

struct gltexture;
struct vec;
// Indexed by material code; a surface code at or above MATTINT uses code - MATTINT.
extern const unsigned char matoutlinecolours[NUMMATERIALS][3], mattintcolours[NUMMATERIALS][3];
// What gathermatsurfs leaves for comparematdraw: the camera truncated (mirrored in a reflection) and
// the axes by decreasing view-direction component.
struct matsortview {
    int camera[3];
    int axes[3];
};
extern matsortview matsort;
// The surfaces to draw this pass, farthest first; reflectz 0 outside the water passes.
void gathermatsurfs(growarray<matsurface *> &list, float reflectz, bool refract);
// -1, 0 or 1; 1 when a is nearer along the first deciding axis of matsort.
int comparematdraw(const matsurface *a, const matsurface *b);
// A stable merge sort by comparematdraw (the order need not be transitive, so no sort that relies on it).
void sortmatsurfs(matsurface **list, int n);
// The quad of face o; a positive offset moves it into the material's cube.
void matfacevertices(int o, int x, int y, int z, int rspan, int cspan, float offset, vec out[4]);
struct waterfallvertex {
    float pos[3];
    float s, t;
};
// A water (1) or lava (5) side face at time millis; false for a face that is not a side.
bool waterfallvertices(const matsurface &m, int texw, int texh, float scale, float offset, int material, int millis,
                       waterfallvertex out[4]);
// The grey level of lava on the fixed-function path: 0.5 at multiples of 2 s, 1 halfway.
float lavapulse(int millis);
// The colour of water falls: the map's water colour, (128, 128, 128) while unset; alpha 192.
void matwatercolour(unsigned char out[4]);
void drawmatface(int o, int x, int y, int z, int rspan, int cspan, float offset);
void drawwaterfallface(const matsurface &m, gltexture *texture, float scale, float offset, int material);
void drawglassface(int o, int x, int y, int z, int rspan, int cspan, float offset);
void showmatoutlines(growarray<matsurface *> &list);

#endif
