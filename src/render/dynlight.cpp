// Dynamic lights: short-lived coloured point lights, kept sorted by expiry, chosen per view and per
// array for the shader paths, and summed at a point for models.
#include "worldrender.h"

#include <cstdio>

#include "shader.h"

#include "../core/engine.h"
#include "../world/dynent.h"

growarray<dynlightrec> dynlights;
growarray<dynlightrec *> nearbydynlights, arraylights;

float dynlightradius(const dynlightrec &l) {
    int remaining = l.expire - gamemillis;
    if (l.peak > 0 && remaining > l.fade) return l.radius * (l.peak - (remaining - l.fade)) / l.peak;
    return l.radius;
}

float dynlightintensity(const dynlightrec &l) {
    if (l.fade + l.peak == 0) return 1;
    int remaining = l.expire - gamemillis;
    // A record past its expiry that was not dropped yet gives nothing rather than dividing by a zero fade.
    if (remaining <= l.fade) return l.fade > 0 ? float(remaining) / l.fade : 0;
    return 1 - float(remaining - l.fade) / l.peak;
}

static vec dynlightcamera() { return cameraent ? cameraent->position : vec(); }

void spawndynlight(const vec &origin, float radius, const vec &colour, int fade, int peak) {
    if ((dynlightcamera() - origin).magnitude() > dynlightdist) return;
    dynlightrec l;
    l.origin = origin;
    l.radius = radius;
    l.colour = colour;
    l.fade = fade;
    l.peak = peak;
    l.expire = gamemillis + fade + peak;
    int at = dynlights.length();
    while (at > 0 && dynlights[at - 1].expire > l.expire) at--;
    // The insertion moves records under the chosen lists' pointers: they are chosen again by the next pass.
    nearbydynlights.setsize(0);
    arraylights.setsize(0);
    dynlights.insert(at, l);
}

void dynlightat(const vec &p, vec &colour) {
    vec sum;
    for (int i = 0; i < dynlights.length(); i++) {
        const dynlightrec &l = dynlights[i];
        float r = dynlightradius(l);
        if (r <= 0) continue;
        float d = (l.origin - p).magnitude();
        if (d >= r) continue;
        sum = sum + l.colour * (dynlightintensity(l) * (1 - d / r));
    }
    colour = colour + sum;
}

int selectdynlights() {
    nearbydynlights.setsize(0);
    arraylights.setsize(0);
    if (!maxdynlights) return 0;
    vec camera = dynlightcamera();
    for (int i = 0; i < dynlights.length(); i++) {
        dynlightrec &l = dynlights[i];
        l.distance = (camera - l.origin).magnitude() - dynlightradius(l);
        if (l.distance > dynlightdist) continue;
        int vis = spherevisibility(l.radius, l.origin);
        if (vis == VIS_OUTSIDE || vis == VIS_BEYOND) continue;
        int p = nearbydynlights.length();
        while (p > 0 && nearbydynlights[p - 1]->distance > l.distance) p--;
        if (nearbydynlights.length() >= maxdynlights) {
            if (p >= maxdynlights) continue;
            nearbydynlights.pop();
        }
        nearbydynlights.insert(p, &l);
    }
    return nearbydynlights.length();
}

static char dynlightposnames[MAXVARIANTLIGHTS][260], dynlightcolornames[MAXVARIANTLIGHTS][260];

// Staged parameters keep their names by pointer, so the names live as long as the program.
static void formatdynlightnames() {
    if (dynlightposnames[0][0]) return;
    for (int i = 0; i < MAXVARIANTLIGHTS; i++) {
        snprintf(dynlightposnames[i], sizeof(dynlightposnames[i]), "dynlight%dpos", i);
        snprintf(dynlightcolornames[i], sizeof(dynlightcolornames[i]), "dynlight%dcolor", i);
    }
}

void setarraylights(vertexarray *va) {
    arraylights.setsize(0);
    for (int i = 0; i < nearbydynlights.length(); i++) {
        dynlightrec *l = nearbydynlights[i];
        if (vaboxdistance(va, l->origin) < dynlightradius(*l)) arraylights.add(l);
    }
    if (arraylights.empty()) return;
    formatdynlightnames();
    float bx = float(va->origin[0] & ~0x1FFF), by = float(va->origin[1] & ~0x1FFF), bz = float(va->origin[2] & ~0x1FFF);
    for (int i = 0; i < arraylights.length() && i < MAXVARIANTLIGHTS; i++) {
        const dynlightrec &l = *arraylights[i];
        float r = dynlightradius(l), k = 2 * dynlightintensity(l);
        stageparam(dynlightposnames[i], false, 10 + i, 2 * (l.origin.x - bx), 2 * (l.origin.y - by),
                   2 * (l.origin.z - bz), 1);
        stageparam(dynlightcolornames[i], true, 10 + i, l.colour.x * k, l.colour.y * k, l.colour.z * k,
                   -1 / (4 * r * r));
    }
}
