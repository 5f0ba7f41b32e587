// Particles and lens flares.
#ifndef KM_EFFECTS_H
#define KM_EFFECTS_H

void fxloadtextures(); // once at start-up, after the standard shaders
void updateworldfx();  // once a frame
void drawparticles(int millis);
void fxclearall(); // every particle back to the free list

#endif
