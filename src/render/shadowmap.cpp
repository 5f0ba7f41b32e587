// Shadow maps.
#include "render.h"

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
