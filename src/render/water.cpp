// Water and lava surfaces, their colours and the water pass.
#include "render.h"

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../world/mapfile.h"

static void mapcolour(const unsigned char stored[3], const unsigned char fallback[3], unsigned char colour[3]) {
    bool unset = !stored[0] && !stored[1] && !stored[2];
    memcpy(colour, unset ? fallback : stored, 3);
}

void watertint(unsigned char colour[3]) {
    static const unsigned char water[3] = {20, 70, 80};
    mapcolour(worldheader.watercolour, water, colour);
}

void lavatint(unsigned char colour[3]) {
    static const unsigned char lava[3] = {255, 64, 0};
    mapcolour(worldheader.lavacolour, lava, colour);
}

// No water surfaces exist before the world geometry does.
void drawwaterpass() {}

// Flat for now: one quad at the height the water falls' top edges meet, the texture scrolling.
void drawwatersurface(const matsurface &m, gltexture *texture, float scale) {
    if (scale <= 0) scale = 1;
    int tw = texture && texture->w > 0 ? texture->w : 1, th = texture && texture->h > 0 ? texture->h : 1;
    float xs = 8.0f / (scale * tw), ys = 8.0f / (scale * th), scroll = gamemillis / 1000.0f;
    // A top's first in-plane axis is x, its second y.
    float x1 = float(m.origin[0]), y1 = float(m.origin[1]), x2 = x1 + m.cspan, y2 = y1 + m.rspan;
    float z = m.origin[2] - 1.1f;
    const float corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    if (vertwater) glBegin(GL_QUADS);
    for (const auto &c : corners) {
        glTexCoord2f((c[0] + scroll) * xs, (c[1] + scroll) * ys);
        glVertex3f(c[0], c[1], z);
    }
    if (vertwater) glEnd();
    statextraverts += 4;
}
