// Water and lava surfaces, their colours and the water pass.
#include "worldrender.h"
#include "shader.h"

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

// Until reflections and refractions come, the tops of water are one blended layer of the water texture
// in the water colour.
void drawwaterpass() {
    if (nowater) return;
    bool any = false;
    for (vertexarray *va = visiblearrays; va && !any; va = va->nextvisible) {
        drawset &set = va->full;
        for (int i = 0; i < set.matsurfcount && !any; i++) any = set.matsurfs[i].material == MAT_WATER && set.matsurfs[i].orientation == 5;
    }
    if (!any) return;
    texslot &slot = useslot(-MAT_WATER, true);
    gltexture *tex = slot.layers.empty() || !slot.layers[0].tex ? fallbacktexture : slot.layers[0].tex;
    float scale = slot.layers.empty() ? 1 : slot.layers[0].scale;
    unsigned char colour[3];
    watertint(colour);
    useshader(stdshaderdefault, nullptr);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (tex) glBindTexture(GL_TEXTURE_2D, tex->id);
    // Tinted towards the water colour, so a dark map colour still shows the texture's ripples.
    glColor4f(0.5f + colour[0] / 510.0f, 0.5f + colour[1] / 510.0f, 0.5f + colour[2] / 510.0f, 0.75f);
    if (!vertwater) glBegin(GL_QUADS);
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        if (va->occluded >= 2) continue;
        drawset &set = va->full;
        for (int i = 0; i < set.matsurfcount; i++) {
            const matsurface &m = set.matsurfs[i];
            if (m.material == MAT_WATER && m.orientation == 5) drawwatersurface(m, tex, scale);
        }
    }
    if (!vertwater) glEnd();
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glColor4f(1, 1, 1, 1);
}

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
