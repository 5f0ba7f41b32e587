// Vertex arrays of the world geometry and their statistics.
#include "render.h"

#include "../core/engine.h"

// Arrays built later take the new format; the rebuild of existing ones comes with the geometry build.
VARF(floatvtx, 0, 0, 1, {});

int statworldtris = 0, statworldverts = 0, statarraycount = 0;
