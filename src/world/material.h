// Materials of cubes and the visible surfaces of material volumes.
#ifndef KM_MATERIAL_H
#define KM_MATERIAL_H

#include <cstdint>

#include "../core/tools.h"

struct cube;
struct vec;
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

// --- what the surfaces need of the renderer (render provides these) ---
// The environment map of glass at p: the nearest one, 0 without cube maps.
int glassenvmap(const vec &p);
// Liquid tops are drawn as subdivided, waving vertices (vertwater), so they merge less.
bool vertexwater();
// Loads the caustics frames once, for a map with water.
void preloadcaustics();

#endif
