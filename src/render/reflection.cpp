// Water reflections and refractions, and the water settings.
#include "render.h"

#include "../core/engine.h"
#include "../world/mapfile.h"
#include "../world/octree.h"
#include "../world/material.h"
#include "../world/worldcommands.h"

// The hooks free the reflection buffers once there are any.
VARFP(waterreflect, 0, 1, 1, {});
VARFP(waterrefract, 0, 1, 1, {});
VARFP(waterfade, 0, 1, 1, {});
VARFP(reflectsize, 6, 8, 10, {});
// Ripples need square water tops, which only a rebuild makes; the saved setting arrives before a world.
VARFP(vertwater, 0, 1, 1, if (rootcubes && screensurface) rebuildgeometry(0));
VAR(waterspec, 0, 150, 1000);
VARP(refractfog, 0, 1, 1);
VARP(watersubdiv, 0, 2, 3);
VARP(waterlod, 0, 1, 3);
VARP(reflectdist, 0, 2000, 10000);
VAR(waterfog, 0, 150, 10000);
VAR(lavafog, 0, 50, 10000);
VAR(oqwater, 0, 1, 1);
VARP(maxreflect, 1, 1, 8);
VAR(maskreflect, 0, 2, 16);

float reflectpassz = 0, refractpassz = 0;
int reflectpasscount = 0;

bool vertexwater() { return vertwater != 0; }

static void setmapcolour(unsigned char colour[3], int r, int g, int b) {
    colour[0] = (unsigned char)r;
    colour[1] = (unsigned char)g;
    colour[2] = (unsigned char)b;
}

static void watercolour(int *r, int *g, int *b) { setmapcolour(worldheader.watercolour, *r, *g, *b); }
COMMAND(watercolour, "iii");

static void lavacolour(int *r, int *g, int *b) { setmapcolour(worldheader.lavacolour, *r, *g, *b); }
COMMAND(lavacolour, "iii");

// Nothing reflects before there are water surfaces in view.
void markvisiblewater() { reflectpasscount = 0; }
void capturereflections() {}
// No buffers are made yet; the passes of the last map are forgotten.
void freereflections() { reflectpasscount = 0; }
// Nothing of the old geometry's water is kept between frames yet.
void resetwaterstate() {}
