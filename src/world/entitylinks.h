// Entities filed in the cubes their boxes touch, their pick boxes and their pairing.
#ifndef KM_ENTITYLINKS_H
#define KM_ENTITYLINKS_H

#include "../core/geom.h"
#include "../core/tools.h"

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
extern int entselradius, octaentsize, attachradius;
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
// The edit-mode label of an entity: "@" and its type name, then ": " and the game's extra text when
// there is any; in a buffer of 260 bytes that the next call overwrites (edit provides it).
const char *describeentity(worldentity &e);

// The cube lists holding map models under a vertex array, which its map-model pass walks (render
// provides these; a null array holds nothing).
void addmapmodelholder(vertexarray *va, cubeentlists *rec);
void removemapmodelholder(vertexarray *va, cubeentlists *rec);

#endif
