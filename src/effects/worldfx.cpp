// The per-frame effects of the world: lens flares and the particles of map entities.
#include "effects.h"

#include "../core/command.h"

VAR(flarelights, 0, 0, 1);
VARP(flarecutoff, 0, 1000, 10000);
VARP(flaresize, 20, 100, 500);
VARP(explosion2d, 0, 0, 1);
VARP(particlesize, 20, 100, 500);
VARP(emitfps, 1, 60, 200);
VARP(outlinemeters, 0, 0, 1);
VARP(decalfade, 1, 10000, 60000);
VAR(lnjittermillis, 0, 100, 1000);
VAR(lnjitterradius, 0, 2, 100);
VARP(maxparticledistance, 256, 512, 4096);
VARP(particletext, 0, 1, 1);

void updateworldfx() {}
void drawlensflares(int elapsed, bool listsdrawn) {
    (void)elapsed;
    (void)listsdrawn;
}
