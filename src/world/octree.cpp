// Octree cube storage.
#include "octree.h"

cube *rootcubes = nullptr;

// Groups are allocated once the cube records exist; until then there is never one to free.
void freecubegroup(cube *c) { (void)c; }
