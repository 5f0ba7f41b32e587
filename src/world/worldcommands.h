// World commands: edit mode and its selection as world code reads them, new maps and the reset before
// every map.
#ifndef KM_WORLDCOMMANDS_H
#define KM_WORLDCOMMANDS_H

#include "../core/tools.h"

// A box of cubes on the edit grid with its face and corner selection: 13 ints in this order, the last
// eight (o, s, grid, orient) being the block header that a copied block starts with.
struct editselection {
    int corner = 0;          // cursor corner 0..3 on the selected face (bit 0 along R, bit 1 along C)
    int cx = 0, cxs = 0;     // corner selection start and extent along R, half cubes
    int cy = 0, cys = 0;     // the same along C
    int o[3] = {0, 0, 0};    // origin, world units
    int s[3] = {0, 0, 0};    // size, cubes of grid
    int grid = 8;            // cube size, world units
    int orient = 0;          // selected face 0..5: axis orient >> 1, side orient & 1
};
static_assert(sizeof(editselection) == 13 * sizeof(int), "a selection is 13 ints");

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

// What the world reset forgets above the world (provided by ui, render, effects and edit).
void stopmapsounds();
void cancelsel();              // the cube and entity selections
void trimundolists(int budget); // budget 0 frees every undo and redo record

#endif
