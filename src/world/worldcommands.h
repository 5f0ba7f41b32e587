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

// The largest world is 2^20, made for any scale from 20 up (with a line past 20): its root split
// leaves 2097152 cubes of 8192, 2.4 s and 130 MB. A peer may ask for at most 2^17, whose split
// leaves 4096 cubes (7 ms).
enum { MAXMAPSCALE = 20, MAXREMOTEMAPSCALE = 17 };

// Resets the world and makes a new empty map; without force only in edit mode.
bool makeemptymap(int scale, bool force);
// Doubles the world, keeping the old one in the lower corner; without force only in edit mode. True
// when the world was enlarged (false too at the largest size).
bool enlargeworld(bool force);
// A new-map message from the server: a negative size enlarges, any other makes an empty map; a
// world past 2^MAXREMOTEMAPSCALE is refused with a line and the current one stays.
bool remotenewmap(int size);
// Everything that must be forgotten before a map is loaded or made.
void resetworldstate();
// How many times the world was reset: what stands in it (an open 3D menu) can tell a new map.
extern int worldresets;
// A map was read: the game module enters it.
void announcemapchange(const char *name);
struct cube;
// Gives fresh cubes of a group (of cubes of size s) children until no leaf is wider than 8192.
void splitlargeroot(cube *g, int s);
int worldsizeof();
int mapfileversion(); // the header version of the loaded map

// Spawn choice. Program-long state: fixed-step random picks left, and the last chosen playerstart.
extern int spawnfixedpicks, spawnpointer;
struct dynent;
// Places a body at a playerstart: forced < 0 picks one at random, else the start of that index; a
// blocked start passes the body on to the next one; a map without starts puts it at the centre.
void pickspawnpoint(dynent *d, int forced);
// The first index >= start holding an entity of the type, wrapping to the front; -1 when none does.
int findnextentityoftype(int type, int start);

// Map-model triggers: attr3 the trigger type, attr4 the tag, the entity's trigger state and time.
enum { TRIGGER_REST = 0, TRIGGER_OPENING, TRIGGER_HELD, TRIGGER_CLOSING, TRIGGER_FINISHED };
extern int triggerstate; // while a level_trigger_N alias runs: 1 opening, 0 closing, -1 tag-fired approach
// Once a frame: steps every map-model trigger against the local player.
void scantriggers();
// Moves the tag-fired triggers of a tag in state from to state to.
void firetrigger(int tag, int from, int to);
// Runs the map's level_trigger_<tag> alias with triggerstate set, when the map has one.
void runtriggeralias(int tag, int state);
void cleartriggerstates(); // every trigger back at rest

// What the world reset forgets above the world (provided by ui, render, effects and edit).
void stopmapsounds();
void freereflections();
void fxclearall();
void cancelsel();              // the cube and entity selections
void trimundolists(int budget); // budget 0 frees every undo and redo record

#endif
