// Caustics under water: 32 grey frames blended two at a time and projected onto the world from above.
#include "worldrender.h"

#include <SDL_opengl.h>

#include "shader.h"

#include "../core/engine.h"

gltexture *causticstextures[NUMCAUSTICS] = {};

static shaderentry *causticshader = nullptr;

static void loadcausticframes() {
    if (causticstextures[0]) return;
    for (int i = 0; i < NUMCAUSTICS; i++) {
        fixedstring name;
        formatstr(name, "<mad:0.6,0.4>packages/caustics/caust%.2d.png", i);
        causticstextures[i] = gettexture(name, 0, true, true);
    }
}

void preloadcaustics() {
    // A server never draws them, and the first bind loads them where a window comes later.
    if (screensurface) loadcausticframes();
}

void causticstiming(int millis, int framemillis, int &frame, float &blend) {
    if (framemillis <= 0) {
        frame = 0;
        blend = 0;
        return;
    }
    // Floored, so a clock before zero still steps forwards through the frames.
    int q = millis / framemillis, r = millis % framemillis;
    if (r < 0) {
        q--;
        r += framemillis;
    }
    frame = q;
    blend = float(r) / framemillis;
}

void causticsplanes(int scale, float s[4], float t[4]) {
    float k = 100.0f / (2.0f * (scale > 0 ? scale : 1));
    s[0] = k * 0.011f, s[1] = 0, s[2] = k * 0.0066f, s[3] = 0;
    t[0] = 0, t[1] = k * 0.011f, t[2] = k * 0.0066f, t[3] = 0;
}

void bindcausticunits(int firstunit, float *colour) {
    loadcausticframes();
    float s[4], t[4], blend;
    int frame;
    causticsplanes(causticscale, s, t);
    causticstiming(gamemillis, causticmillis, frame, blend);
    if (colour)
        colour[3] = blend;
    else
        glColor4f(1, 1, 1, blend);
    for (int i = 0; i < 2; i++) {
        activeunit(firstunit + i);
        glEnable(GL_TEXTURE_2D);
        int shown = (frame + i) % NUMCAUSTICS;
        if (shown < 0) shown += NUMCAUSTICS;
        gltexture *tex = causticstextures[shown] ? causticstextures[shown] : fallbacktexture;
        glBindTexture(GL_TEXTURE_2D, tex ? tex->id : 0);
        if (!shaderpath || !i) {
            texgen(true, true);
            // The second frame is mixed over the first by the primary colour's alpha.
            configuretexunit(firstunit + i, i ? "T , P @ Ca" : "= T", nullptr);
            glTexGenfv(GL_S, GL_OBJECT_PLANE, s);
            glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
        }
    }
    if (shaderpath) {
        if (!causticshader) causticshader = findshader("caustic");
        if (causticshader) useshader(causticshader, nullptr);
        putparam("frameoffset", true, 0, blend, blend, blend, 0);
    }
}
