// Lightmap records of cube faces.
#include "octree.h"

facelight brightfacelights[6];

void freefacelights(cube &c) {
    if (!c.ext || !c.ext->surfaces) return;
    if (c.ext->surfaces != brightfacelights) delete[] c.ext->surfaces;
    c.ext->surfaces = nullptr;
}

void markbrightsurfaces(cube &c) {
    cubeinfo &info = ensurecubeinfo(c);
    if (info.surfaces == brightfacelights) return;
    freefacelights(c);
    info.surfaces = brightfacelights;
}

// Lightmap pages and their textures come with lighting; a new map has none to set up or free.
void setupflatlighting() {}
void resetlmstorage() {}
