// Water and lava surfaces, their colours and the water pass.
#include "worldrender.h"
#include "shader.h"
#include "glentrypoints.h"

#include <SDL_opengl.h>

#include <cmath>

#include "../core/engine.h"
#include "../world/dynent.h"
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

// The surface being rippled, the lava texture's scale and scroll, and the fixed-function colour.
static int ripx1, ripy1, ripsize = 1;
static float lavaxscale = 1, lavayscale = 1, lavascroll = 0;
static float fixedwatercolour[3] = {0, 0, 0}, fixedwateralpha = 1;
// What the fixed-function units expect of each water vertex; the water pass sets it.
enum { FIXEDWATER_PLAIN, FIXEDWATER_REFLECT, FIXEDWATER_REFRACT };
static int fixedwatermode = FIXEDWATER_PLAIN;

float rippleangle(float vx, float vy, int x1, int y1, int size, float t) {
    float x2 = float(x1 + size), y2 = float(y1 + size), s = float(size > 0 ? size : 1);
    return (vx - x1) * (vy - y1) * (vx - x2) * (vy - y2) / (s * s) * 59 / 23 + t;
}

static float rippletime(int material) {
    if (material == MAT_LAVA) return gamemillis / 2000.0f;
    return gamemillis / (shaderpath ? 600.0f : 300.0f);
}

// One vertex with the attributes its material and path need; w and c are the wave's sine and half
// cosine (0 for flat quads).
static void watervertex(float vx, float vy, float h, float w, float c, int material) {
    if (material == MAT_LAVA)
        glTexCoord2f((vx + lavascroll) * lavaxscale, (vy + lavascroll) * lavayscale);
    else if (shaderpath)
        glTexCoord2f(vx * 0.125f, vy * 0.125f);
    else if (fixedwatermode == FIXEDWATER_REFRACT) {
        glColor4f(1, 1, 1, fabsf(w) * 0.1f + 0.2f);
        glMultiTexCoord3f_(GL_TEXTURE0_ARB, vx - c, vy + c, h);
        glMultiTexCoord3f_(GL_TEXTURE1_ARB, vx + c, vy + c, h);
    } else if (fixedwatermode == FIXEDWATER_REFLECT)
        glTexCoord3f(vx + c, vy + c, h);
    else
        glColor4f(fixedwatercolour[0], fixedwatercolour[1], fixedwatercolour[2], fixedwateralpha + fabsf(w) * 0.1f);
    glVertex3f(vx, vy, h);
}

static void ripplevertex(float vx, float vy, float z, float t, int material) {
    float angle = rippleangle(vx, vy, ripx1, ripy1, ripsize, t);
    float w = sinf(angle), c = cosf(angle) * 0.5f;
    watervertex(vx, vy, z + 0.8f * w - 1.1f, w, c, material);
}

void drawripplesurface(int step, int x, int y, int z, int size, int material) {
    if ((material != MAT_WATER && material != MAT_LAVA) || step <= 0 || size <= 0) return;
    ripx1 = x;
    ripy1 = y;
    ripsize = size;
    float t = rippletime(material);
    for (int cx = x; cx < x + size; cx += step) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int ry = y; ry <= y + size; ry += step) {
            ripplevertex(float(cx), float(ry), float(z), t, material);
            ripplevertex(float(cx + step), float(ry), float(z), t, material);
        }
        glEnd();
        statextraverts += 2 * ((size - 1) / step) + 4;
    }
}

void drawflatsurface(int x, int y, int z, int xsize, int ysize, int material) {
    float h = z - 1.1f, x1 = float(x), y1 = float(y), x2 = float(x + xsize), y2 = float(y + ysize);
    const float corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    for (const auto &c : corners) watervertex(c[0], c[1], h, 0, 0, material);
    statextraverts += 4;
}

int calcwatersubdiv(int x, int y, int z, int size) {
    vec cam = cameraent ? cameraent->position : vec();
    float dist;
    if (cam.x >= x && cam.x < x + size && cam.y >= y && cam.y < y + size)
        dist = fabsf(cam.z - z);
    else {
        vec centre(x + size / 2.0f, y + size / 2.0f, z + size / 2.0f);
        vec d(cam.x - centre.x, cam.y - centre.y, cam.z - centre.z);
        dist = sqrtf(d.dot(d)) - size * 1.42f * 0.5f;
    }
    long level = watersubdiv + long(dist) / (32L << waterlod);
    if (level < 0 || level > 30) return 1 << 30;
    return 1 << level;
}

int renderwaterlod(int x, int y, int z, int size, int material) {
    if (size <= (32 << waterlod)) {
        int step = calcwatersubdiv(x, y, z, size);
        if (step < 2 * size) drawripplesurface(step < size ? step : size, x, y, z, size, material);
        return step;
    }
    int step = calcwatersubdiv(x, y, z, size);
    if (step >= 2 * size) return step;
    if (step >= size) {
        drawripplesurface(size, x, y, z, size, material);
        return step;
    }
    int h = size / 2;
    const int quads[4][2] = {{x, y}, {x + h, y}, {x + h, y + h}, {x, y + h}};
    int steps[4], least = 1 << 30;
    for (int i = 0; i < 4; i++) {
        steps[i] = renderwaterlod(quads[i][0], quads[i][1], z, h, material);
        if (steps[i] < least) least = steps[i];
    }
    if (least >= 2 * size) return least;
    for (int i = 0; i < 4; i++)
        if (steps[i] >= size) drawripplesurface(h, quads[i][0], quads[i][1], z, h, material);
    return least;
}

static bool ripples(const matsurface &m) { return vertwater && m.cspan == m.rspan; }

// A liquid top drawn as ripples, or as one quad in the caller's batch; ripples need a square.
static void drawliquidtop(const matsurface &m, int material) {
    int x = m.origin[0], y = m.origin[1], z = m.origin[2], size = m.cspan;
    if (ripples(m)) {
        if (renderwaterlod(x, y, z, size, material) >= 2 * size) drawripplesurface(size, x, y, z, size, material);
    } else
        drawflatsurface(x, y, z, m.cspan, m.rspan, material);
}

// A water top, opening or closing the batch of flat quads as the surface needs.
static void drawwatertop(const matsurface &m, bool &batch) {
    bool flat = !ripples(m);
    if (flat != batch) {
        if (batch) glEnd(); else glBegin(GL_QUADS);
        batch = flat;
    }
    drawliquidtop(m, MAT_WATER);
}

void drawlavasurface(const matsurface &m, gltexture *texture, float scale) {
    if (scale <= 0) scale = 1;
    int tw = texture && texture->w > 0 ? texture->w : 1, th = texture && texture->h > 0 ? texture->h : 1;
    lavaxscale = 8.0f / (scale * tw);
    lavayscale = 8.0f / (scale * th);
    lavascroll = gamemillis / 1000.0f;
    // With vertwater the material pass opens no batch for lava tops.
    bool ownbatch = vertwater && !ripples(m);
    if (ownbatch) glBegin(GL_QUADS);
    drawliquidtop(m, MAT_LAVA);
    if (ownbatch) glEnd();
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
    unsigned char colour[3];
    watertint(colour);
    useshader(stdshaderdefault, nullptr);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (tex) glBindTexture(GL_TEXTURE_2D, tex->id);
    // Tinted towards the water colour, so a dark map colour still shows the texture's ripples.
    for (int i = 0; i < 3; i++) fixedwatercolour[i] = 0.5f + colour[i] / 510.0f;
    fixedwateralpha = 0.75f;
    fixedwatermode = FIXEDWATER_PLAIN;
    glColor4f(fixedwatercolour[0], fixedwatercolour[1], fixedwatercolour[2], fixedwateralpha);
    bool batch = false;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        if (va->occluded >= 2) continue;
        drawset &set = va->full;
        for (int i = 0; i < set.matsurfcount; i++) {
            const matsurface &m = set.matsurfs[i];
            if (m.material != MAT_WATER || m.orientation != 5) continue;
            drawwatertop(m, batch);
        }
    }
    if (batch) glEnd();
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glColor4f(1, 1, 1, 1);
}
