// The octree of cubes.
#ifndef KM_OCTREE_H
#define KM_OCTREE_H

struct cube;

extern cube *rootcubes; // the 8 top-level cubes; none until the cube tree exists
void freecubegroup(cube *c); // a group of 8 with everything below it; nothing for none

#endif
