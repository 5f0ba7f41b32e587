// World editing: selections, edit operations and the world commands.
#ifndef KM_EDIT_H
#define KM_EDIT_H

#include "../core/geom.h"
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

enum editopcode { EDIT_FACE = 0, EDIT_TEX, EDIT_MAT, EDIT_FLIP, EDIT_COPY, EDIT_PASTE, EDIT_ROTATE, EDIT_REPLACE, EDIT_DELCUBE, EDIT_REMIP };

extern editselection currentselection;
extern bool ineditmode;

// Resets the world and makes a new empty map; without force only in edit mode.
bool makeemptymap(int scale, bool force);
// Everything that must be forgotten before a map is loaded or made.
void resetworldstate();
void announcemapchange(const char *name);
struct cube;
// Gives fresh cubes of a group (of cubes of size s) children until no leaf is wider than 8192.
void splitlargeroot(cube *g, int s);
// Recently used texture slots, most recent first; the map file stores it.
extern growarray<unsigned short> recenttextures;
// Outside edit mode prints the guard line and returns true.
bool editblocked(bool skipselection);
void updatetexturebrowser();
// Cubes in the selection, or minus the size ratio when it lies inside one larger cube.
extern int selectedcubecount;
void drawedithelpers(); // the edit cursor and selection, with the HUD
void drawtexturepanel(int w, int h);

// --- entities linked into the cubes their boxes touch (entitylinks.cpp) ---
struct worldentity;
struct vertexarray;
struct queryslot;
struct cubeentlists {
    growarray<int> mapmodels; // indices of map-model entities
    growarray<int> others;    // indices of every other entity
    vertexarray *va = nullptr;
    int origin[3] = {0, 0, 0}, size = 0;
    int bbmin[3] = {0, 0, 0}, bbmax[3] = {0, 0, 0}; // extent of the listed map models within the cube
    queryslot *query = nullptr;        // occlusion query of the map-model pass
    int distance = 0;                  // in the visible map-model list; -1 when found hidden
    cubeentlists *next = nullptr;      // link of the visible map-model list
};
// Per trigger type (attr3 & 15): bit 0 solid when triggered, bit 3 no shadow; the rest the trigger code's.
extern const int triggertypeflags[16];
extern int entselradius, octaentsize;
// The box that picks an entity with the edit ray.
void entityselectionbox(const worldentity &e, vec &origin, vec &size);
// The box that files an entity in cube lists; false for an empty slot.
bool entitylinkbounds(const worldentity &e, int origin[3], int size[3]);
void relinkentity(bool add, int i);
void relinkallentities();
void detachentity(worldentity &e);
// Pairs a spotlight with its nearest light (or a game entity with the module's choice) within attachradius.
void attachnearest(worldentity &e);
void attachallentities();

#endif
