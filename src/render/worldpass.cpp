// The world geometry passes and the settings of the world-pass unit.
#include "render.h"

#include "../core/engine.h"

VAR(zpass, 0, 1, 1);
VARP(caustics, 0, 1, 1);
VARP(maxdynlights, 0, 5, 5);
VARP(dynlightdist, 0, 1024, 10000);

int statvisibletris = 0, statvisibleverts = 0;

// There is no world geometry to draw yet.
void drawworldgeom(bool causticspass, bool fogpass) {
    (void)causticspass;
    (void)fogpass;
}
