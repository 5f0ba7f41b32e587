// The per-frame effects of the world: lens flares and the particles of map entities.
#include <cmath>

#include "effects.h"

#include <SDL_opengl.h>

#include "../core/command.h"
#include "../core/engine.h"
#include "../core/files.h"
#include "../game/game.h"
#include "../render/render.h"
#include "../render/worldrender.h"
#include "../world/dynent.h"
#include "../world/entity.h"
#include "../world/entitylinks.h"
#include "../world/lightcache.h"
#include "../world/physics.h"
#include "../world/worldcommands.h"

// Turns map entities into particles and lens flares once a frame, and draws the flares.
// updateworldfx empties the flare list, then walks the entities: in edit mode it only labels and
// marks them, otherwise it runs the effect that each particle entity's attributes select. Flares
// from lights and entities gather in lensflares, and drawlensflares later expands each into
// textured quads, so the update must come before the drawing. sparkleindex is shared by both steps
// and picks the sparkle image.
VAR(flarelights, 0, 0, 1);
// The greatest squared distance between a flare and the view axis: 1000 allows about 31.6 units.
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

lensflare lensflares[MAXLENSFLARES];
int lensflarecount = 0, sparkleindex = 0;

namespace {

struct flareelement {
    int cell; // of the 4 x 4 atlas; -1, -2, -3: a sparkle in the red, green or blue channel
    float position, scale;
    int alpha;
};

// position runs along the line from the flare's centre to its light: 1 is at the light, 0 at the
// centre, and negative values lie on the far side. The first nine elements serve every flare; the
// three sparkles must stay last, as plain flares stop before them.
const flareelement flareelements[12] = {
    {2, 1.3f, 0.04f, 153},  {3, 1.0f, 0.1f, 102},   {1, 0.5f, 0.2f, 77},   {3, 0.2f, 0.05f, 77},
    {0, 0.0f, 0.04f, 77},   {5, -0.25f, 0.07f, 127}, {5, -0.4f, 0.02f, 153}, {5, -0.6f, 0.04f, 102},
    {5, -1.0f, 0.03f, 51},  {-1, 1.0f, 0.3f, 255},  {-2, 1.0f, 0.2f, 255}, {-3, 1.0f, 0.25f, 255},
};

const char *const flareatlasfile = "data/lensflares.png";

// A missing atlas is looked for once per set of textures, not every frame.
gltexture *flareatlas() {
    static gltexture *missingfallback = nullptr;
    if (gltexture *t = findtexture(flareatlasfile)) return t;
    if (missingfallback && missingfallback == fallbacktexture) return fallbacktexture;
    gltexture *t = gettexture(flareatlasfile, 0, true, true);
    missingfallback = t == fallbacktexture ? t : nullptr;
    return t;
}

// A coordinate truncated towards zero, 0 where no int holds it.
int truncint(float v) { return v > -2147483520.0f && v < 2147483520.0f ? (int)v : 0; }

// (attr + 2) mod 3, never negative: map data can hold any attr.
int entityaxis(int attr) { return ((attr + 2) % 3 + 3) % 3; }

// Does not check for room: callers must first see that lensflarecount is below MAXLENSFLARES.
// factor must lie in 0..1 for the colour to fit its bytes.
void addflare(const vec &o, const vec &centre, float size, int r, int g, int b, float factor, bool sparkle) {
    lensflare &f = lensflares[lensflarecount++];
    f.o = o;
    f.centre = centre;
    f.size = size;
    f.colour[0] = (unsigned char)(r * factor);
    f.colour[1] = (unsigned char)(g * factor);
    f.colour[2] = (unsigned char)(b * factor);
    f.sparkle = sparkle ? 1 : 0;
}

void lightflares(const vec &camera, const vec &dir) {
    growarray<worldentity *> &ents = cliententities->entitylist();
    growarray<int> &lights = lightcachecell(truncint(camera.x), truncint(camera.y));
    for (int i = 0; i < lights.length(); i++) {
        int index = lights[i];
        if (!ents.inrange(index) || !ents[index] || ents[index]->type != ET_LIGHT) continue;
        worldentity &e = *ents[index];
        int radius = e.attr1;
        vec v = e.o - camera;
        float len = v.magnitude();
        // A light with a radius flares only while the camera is within it; radius 0 means no limit
        // on distance.
        if (radius != 0 && !(len <= radius)) continue;
        int vis = spherevisibility(0, e.o);
        if (radius == 0 ? vis > VIS_BEYOND : vis != VIS_INSIDE) continue;
        // The point on the view axis nearest the light, which holds only while dir has unit
        // length. The flare's elements are strung through it.
        vec centre = camera + dir * v.dot(dir);
        vec hit;
        if (lensflarecount >= MAXLENSFLARES || !haslineofsight(e.o, camera, hit)) continue;
        int r = e.attr2 & 0xFF, g = e.attr3 & 0xFF, b = e.attr4 & 0xFF;
        // With flaresize 100 the size equals the distance, so a light without radius looks equally
        // large from afar. Others keep a fixed size and fade towards their edge: radius 100 at
        // distance 25 gives (100 - 25) / 100 = 0.75.
        if (radius == 0) addflare(e.o, centre, len * flaresize / 100, r, g, b, 1, true);
        else addflare(e.o, centre, flaresize / 5.0f, r, g, b, (radius - len) / radius, false);
    }
}

void entityflare(const worldentity &e, const vec &camera, const vec &dir) {
    // Of the attr1 values 32 to 35, 33 and 35 sparkle, while 34 and 35 are suns, which ignore the
    // cut-off and grow with distance.
    bool sparkle = e.attr1 & 1, sun = (e.attr1 >> 1) & 1;
    int vis = spherevisibility(0, e.o);
    if (sun ? vis > VIS_BEYOND : vis != VIS_INSIDE) return;
    vec v = e.o - camera;
    vec centre = camera + dir * v.dot(dir);
    float size, factor = 1;
    if (sun) size = v.magnitude() * flaresize / 100;
    else {
        // A cut-off of 0 leaves no room off the axis at all, and would divide by zero.
        if (flarecutoff <= 0) return;
        // Falls from 1 on the axis to 0 at the cut-off: a squared distance of 250 with a cut-off
        // of 1000 gives 0.75.
        factor = (flarecutoff - (e.o - centre).squaredlen()) / flarecutoff;
        if (factor < 0) return;
        size = flaresize / 5.0f;
    }
    vec hit;
    if (lensflarecount >= MAXLENSFLARES || !haslineofsight(e.o, camera, hit)) return;
    addflare(e.o, centre, size, e.attr2 & 0xFF, e.attr3 & 0xFF, e.attr4 & 0xFF, factor, sparkle);
}

// A particle of the type for this frame only, made without the emitters' checks.
fxparticle *oneframe(int type, const vec &o, const vec &d, int colour) {
    return fxaddparticle(type, o, d, 1, colour);
}

// E moved by 0..9 units along the entity's axis, backwards when attr2 > 2.
vec offsetpoint(const worldentity &e) {
    vec p = e.o;
    // The mask clears the sign bit, so the remainder cannot be negative.
    float r = float((randomint() & 0xFFFFFF) % 10);
    p[entityaxis(e.attr2)] += e.attr2 > 2 ? -r : r;
    return p;
}

// Reflection passes emit nothing, and testing them first keeps them from setting the emit flag.
bool emitnow() { return reflectpassz == 0 && isemitframe(); }

void entityeffect(const worldentity &e, const vec &camera, const vec &dir) {
    const vec &E = e.o;
    switch (e.attr1) {
    case 0: // fire
        if (emitnow() && !shadowmappass) {
            fxburstcore(fxeffects[27].type, fxeffects[27].colour, 150, 1, 40, E);
            if ((randomint() & 0xFFFFFF) % 3 == 0)
                fxburstcore(fxeffects[24].type, fxeffects[24].colour, 50, 1, 200, E + vec(0, 0, 3));
        }
        break;
    case 1: // smoke vent
        if (emitnow() && !shadowmappass)
            fxburstcore(fxeffects[24].type, fxeffects[24].colour, 50, 1, 200, offsetpoint(e));
        break;
    case 2: { // fountain
        unsigned char tint[3];
        watertint(tint);
        if (emitnow()) fxburstcore(19, (tint[0] << 16) | (tint[1] << 8) | tint[2], 150, 4, 200, offsetpoint(e));
        break;
    }
    case 3: // explosion sphere
        if (fxparticle *p = oneframe(16, E, vec(0, 0, 1), expandentitycolour(e.attr3)))
            p->extra.value = float(e.attr2 + 1);
        break;
    case 4:
    case 7:
    case 8:
    case 9:
    case 10: {
        // These are rows of fxparticletypes, not of fxeffects: 4 gives a streak, 7 lightning, 10 a
        // trail, and 8 and 9 fixed-size billboards.
        int type = e.attr1 == 4 ? 10 : (e.attr1 == 7 ? 21 : (e.attr1 == 8 ? 20 : (e.attr1 == 9 ? 17 : 19)));
        int colour = expandentitycolour(e.attr4);
        // Above 255, attr2 less 256 is passed on to the shape emitter. Below that, one particle
        // reaches attr3 + 1 units along an axis: attr2 5 and attr3 9 run 10 units backwards along
        // y.
        if (e.attr2 > 255) fxshapeemit(type, e.attr3 + 1, colour, e.attr2 - 256, 5, 200, e);
        else {
            vec d = E;
            d[entityaxis(e.attr2)] += e.attr2 > 2 ? -(e.attr3 + 1) : e.attr3 + 1;
            oneframe(type, E, d, colour);
        }
        break;
    }
    case 5:
    case 6:
        // Both meters take attr2 as a percentage and clamp it, so 150 shows as 1 and -20 as 0.
        if (fxparticle *p = oneframe(e.attr1 == 5 ? 13 : 14, E, vec(0, 0, 1), expandentitycolour(e.attr3))) {
            float fraction = e.attr2 / 100.0f;
            p->extra.value = fraction > 1 ? 1 : (fraction < 0 ? 0 : fraction);
        }
        break;
    case 32:
    case 33:
    case 34:
    case 35:
        entityflare(e, camera, dir);
        break;
    default: {
        // Shows a mistyped emitter in the world.
        fixedstring text;
        formatstr(text, "@particles %d?", e.attr1);
        fxlabel(E, text, 16, 1);
        break;
    }
    }
}

} // namespace

// Widens four bits per channel to eight: 0xF80 becomes 0xFF8F0F. The added 15 lets 15 reach 255,
// but also makes 0 come out as 0x0F0F0F.
int expandentitycolour(int c) {
    int r = 16 * ((c >> 8) & 15) + 15, g = 16 * ((c >> 4) & 15) + 15, b = 16 * (c & 15) + 15;
    return (r << 16) | (g << 8) | b;
}

void updateworldfx() {
    if (emitframe) {
        emitframe = false;
        int step = 1000 / emitfps;
        // Rounds down to a whole step so that emission keeps to a steady grid: at emitfps 60 the
        // step is 16, and 1000 becomes 992. The upper limit of 200 on emitfps keeps the step at 5
        // or more.
        lastemitmillis = gamemillis - gamemillis % step;
    }
    // Reset before the early returns below, so that flares of an earlier frame are not drawn
    // again.
    lensflarecount = 0;
    unsigned seed = unsigned(gamemillis) * 1103515245u + 12345u;
    // Moves the index by 0 to 9 places, chosen from the clock, and keeps it within 0..9.
    sparkleindex = (sparkleindex + int((seed >> 16) % 10)) % 10;
    if (!cliententities || !cameraent) return;
    vec camera = cameraent->position, dir;
    dirfromangles(cameraent->yaw, cameraent->pitch, 1, 0, dir);
    if (!ineditmode && flarelights) lightflares(camera, dir);
    growarray<worldentity *> &ents = cliententities->entitylist();
    if (ineditmode) {
        for (int i = 0, n = fxselectedentitycount(); i < n; i++) {
            int index = fxselectedentity(i);
            if (ents.inrange(index) && ents[index]) fxlabel(ents[index]->o, describeentity(*ents[index]), 13, 1);
        }
        for (int i = 0; i < ents.length(); i++) {
            worldentity *e = ents[i];
            if (!e || e->type == ET_EMPTY) continue;
            fxlabel(e->o, describeentity(*e), 11, 1);
            if (!shadowmappass && emitnow()) fxburstcore(fxeffects[2].type, fxeffects[2].colour, 150, 2, 40, e->o);
        }
        return;
    }
    for (int i = 0; i < ents.length(); i++) {
        worldentity *e = ents[i];
        if (!e || e->type != ET_PARTICLES) continue;
        // This also drops distant flare entities, suns included.
        if ((e->o - camera).magnitude() > maxparticledistance) continue;
        entityeffect(*e, camera, dir);
    }
}

// Writes four vertices per element and returns their count, 36 for a plain flare or 48 with
// sparkles; out must have room for them.
int lensflarequads(const lensflare &f, int elapsed, flarevertex *out) {
    vec dir = f.o - f.centre;
    unsigned char colour[3] = {f.colour[0], f.colour[1], f.colour[2]};
    int n = f.sparkle ? 12 : 9, written = 0;
    for (int j = 0; j < n; j++) {
        const flareelement &el = flareelements[j];
        vec pos = f.centre + dir * el.position;
        float sz = f.size * el.scale;
        int cell = el.cell;
        if (cell < 0) {
            int channel = -cell - 1;
            for (int k = 0; k < 3; k++) colour[k] = k == channel ? f.colour[k] : 0;
            // While time passes each sparkle steps the shared index; with elapsed 0 the three take
            // 9, 0 and 1, so the image holds still. The cells used are 6 to 15.
            int idx = elapsed ? (sparkleindex + 1) % 10 : j % 10;
            sparkleindex = idx;
            cell = 6 + idx;
        }
        // Column and row in quarters of the atlas: cell 9 is column 1, row 2, so (0.25, 0.5).
        float tx = (cell & 3) * 0.25f, ty = ((cell >> 2) & 3) * 0.25f;
        const vec corners[4] = {pos + (viewup - viewright) * sz, pos + (viewup + viewright) * sz,
                                pos + (viewright - viewup) * sz, pos - (viewright + viewup) * sz};
        const float uv[4][2] = {{tx, ty + 0.25f}, {tx + 0.25f, ty + 0.25f}, {tx + 0.25f, ty}, {tx, ty}};
        for (int k = 0; k < 4; k++) {
            flarevertex &v = out[written++];
            v.u = uv[k][0];
            v.v = uv[k][1];
            v.colour[0] = colour[0];
            v.colour[1] = colour[1];
            v.colour[2] = colour[2];
            v.colour[3] = (unsigned char)el.alpha;
            v.pos = corners[k];
        }
    }
    return written;
}

void drawlensflares(int elapsed, bool listsdrawn) {
    if (lensflarecount <= 0 || shadowmappass || reflectpassz != 0) return;
    // With listsdrawn set, blending is the caller's: it is neither set up here nor turned off at
    // the end.
    if (!listsdrawn) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    }
    bool fog = glIsEnabled(GL_FOG);
    if (fog) glDisable(GL_FOG);
    if (shaderpath) useshader(stdshaderdefault, nullptr);
    // The sight line already decided whether the flare shows; depth testing would let scenery cut
    // into its elements.
    glDisable(GL_DEPTH_TEST);
    if (gltexture *atlas = flareatlas()) glBindTexture(GL_TEXTURE_2D, atlas->id);
    flarevertex verts[12 * 4];
    glBegin(GL_QUADS);
    for (int i = 0; i < lensflarecount && i < MAXLENSFLARES; i++) {
        int n = lensflarequads(lensflares[i], elapsed, verts);
        for (int k = 0; k < n; k++) {
            glTexCoord2f(verts[k].u, verts[k].v);
            glColor4ubv(verts[k].colour);
            glVertex3f(verts[k].pos.x, verts[k].pos.y, verts[k].pos.z);
        }
    }
    glEnd();
    glEnable(GL_DEPTH_TEST);
    if (fog) glEnable(GL_FOG);
    if (!listsdrawn) glDisable(GL_BLEND);
}
