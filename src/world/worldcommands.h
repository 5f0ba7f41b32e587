// World commands: edit mode and its selection as world code reads them, new maps and the reset before
// every map.
#ifndef KM_WORLDCOMMANDS_H
#define KM_WORLDCOMMANDS_H

#include "../core/tools.h"

// A box of cubes on the edit grid with its face and corner selection (13 integers).
struct editselection {
    int ox = 0, oy = 0, oz = 0;   // origin in grid units
    int sx = 0, sy = 0, sz = 0;   // size in grid units
    int cx = 0, cy = 0;           // corner selection origin
    int cxs = 0, cys = 0;         // corner selection size
    int corner = 0;
    int grid = 8;
    int orient = 0;
};

extern editselection currentselection;
extern bool ineditmode;
// Cubes in the selection, or minus the size ratio when it lies inside one larger cube.
extern int selectedcubecount;
// Recently used texture slots, most recent first; the map file stores it.
extern growarray<unsigned short> recenttextures;
// Outside edit mode prints the guard line and returns true.
bool editblocked(bool skipselection);

// Resets the world and makes a new empty map; without force only in edit mode.
bool makeemptymap(int scale, bool force);
// Everything that must be forgotten before a map is loaded or made.
void resetworldstate();
// How many times the world was reset: what stands in it (an open 3D menu) can tell a new map.
extern int worldresets;
void announcemapchange(const char *name);
struct cube;
// Gives fresh cubes of a group (of cubes of size s) children until no leaf is wider than 8192.
void splitlargeroot(cube *g, int s);

// The map's sounds stop with the world they belong to (ui provides it).
void stopmapsounds();

#endif
