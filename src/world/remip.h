// Remip: collapsing needless subdivisions.
#ifndef KM_REMIP_H
#define KM_REMIP_H

#include "octree.h"

extern int mipvis;

// The texture for c's face o from the children facing it (the first seen twice wins).
int facetexfromchildren(const cube &c, int o);
// c's edges and textures from its children; the children stay.
void shapefromchildren(cube &c);
// True when the subtree of c (children of size h, c at x, y, z) may stand as c; collapses it when it can.
bool collapsechildren(cube &c, int x, int y, int z, int h);
// Remips the whole world and merges its surfaces; a remote remip (local false) also rebuilds the geometry.
void remipworld(bool local);

#endif
