// Shadow maps.
#include "worldrender.h"

#include "../core/engine.h"

// GL set-up turns shadow maps on where the card has float textures; script can turn them off, and on
// again only there, so the saved value reads back on the next start.
VARFP(shadowmap, 0, 0, 1, {
    if (!capfloattex) shadowmap = 0;
});
VAR(debugsm, 0, 0, 1);

unsigned int shadowframebuffer = 0;
bool shadowmappass = false;

void drawshadowmap() {}
void drawshadowmapdebug() {}

// Without a shadow map no array receives one.
bool isshadowreceiver(vertexarray *va) {
    (void)va;
    return false;
}
void bindshadowmaptexture() {}
void unbindshadowmaptexture() {}
void setshadowmaporigin(const int origin[3]) { (void)origin; }

// Nothing draws the shadow map yet, so nothing is in its range.
bool inshadowrange(const vec &centre, float radius) {
    (void)centre, (void)radius;
    return false;
}
bool noteshadowcaster(const vec &centre, float xyradius, float zradius) {
    (void)centre, (void)xyradius, (void)zradius;
    return false;
}
