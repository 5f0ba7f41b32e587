// Smooth normals of cube corners.
#include "octree.h"

// Records are made by the normal generator, which owns their layout; until it exists there are none.
void freenormals(cube &c) {
    if (c.ext) c.ext->normals = nullptr;
}
