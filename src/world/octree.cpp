// Octree cube storage.
#include "octree.h"

cube *rootcubes = nullptr;
int allocatedcubegroups = 0;

// Groups are allocated once the cube records exist; until then there is never one to free.
void freecubegroup(cube *c) { (void)c; }

// Until the cube tree exists the whole world is air.
int materialatpoint(const vec &p) {
    (void)p;
    return 0;
}
