// Particle effects.
#include "effects.h"

// The particle textures and lists arrive with the particle system.
void fxloadtextures() {}
void updateworldfx() {}

void drawparticles(int millis) { (void)millis; }
