// The light reaching points of the world: the light cache, light at a point, lights of a face.
#ifndef KM_LIGHTCACHE_H
#define KM_LIGHTCACHE_H

#include "../core/geom.h"
#include "../core/tools.h"
#include "planecache.h"

struct worldentity;

extern int lightcachesize; // columns of 2^lightcachesize units

// Indices (into the entity list) of the lights that can reach the column holding (x, y).
growarray<int> &lightcachecell(int x, int y);
// Empties every cell (entity < 0 or a light of unlimited radius) or the cells that light reaches.
void flushlightcache(int entity = -1);
// The light that lights a point of a surface with this normal most strongly, or none.
worldentity *brightestlight(const vec &pos, const vec &normal);
// Colour (0..1.5 per channel, at least minimum) and unit direction towards the light reaching pos.
void pointlighting(const vec &pos, vec &colour, vec &dir, worldentity *skipent, float minimum);
void relightentity(worldentity &e, float height);
void relightentities();

// Lights reaching the first and second plane of the face being baked.
extern growarray<worldentity *> lightlist1, lightlist2;
// Fills the two lists for the face of the cube at (x, y, z) of edge size; false when only ambient
// light reaches it. The lit side of a plane is where n . p + offset >= 0.
bool gatherlights(int x, int y, int z, int size, const clipplane planes[2], int numplanes);

#endif
