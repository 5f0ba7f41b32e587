// The particle pool, the type and effect tables, and the emitters.
#include "effects.h"

#include "../world/worldcommands.h"

// The particle textures and lists arrive with the particle system.
void fxloadtextures() {}

void drawparticles(int millis) { (void)millis; }

// Nothing is alive to return until the particle lists exist.
void fxclearall() {}
