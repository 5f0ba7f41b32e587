// The octree of cubes.
#ifndef KM_OCTREE_H
#define KM_OCTREE_H

#include "../core/geom.h"

struct cube;

extern cube *rootcubes; // the 8 top-level cubes; none until the cube tree exists
void freecubegroup(cube *c); // a group of 8 with everything below it; nothing for none
extern int allocatedcubegroups; // live groups of 8
// The material of the smallest cube holding the point; 0 (air) outside the world.
int materialatpoint(const vec &p);
// The visible water, lava and glass surfaces; (0, false) in the main view.
void drawmaterials(float z, bool refract);

#endif
