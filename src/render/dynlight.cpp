// Dynamic lights.
#include "worldrender.h"

#include "../core/engine.h"

growarray<dynlightrec> dynlights;
growarray<dynlightrec *> arraylights;

// No light reaches an array until dynamic lights are placed by the game.
void selectdynlights() { arraylights.setsize(0); }
void setarraylights(vertexarray *va) {
    (void)va;
    arraylights.setsize(0);
}

void dynlightat(const vec &p, vec &colour) {
    vec sum;
    for (int i = 0; i < dynlights.length(); i++) {
        const dynlightrec &l = dynlights[i];
        int remaining = l.expire - gamemillis;
        float r = l.peak > 0 && remaining > l.fade ? l.radius * (l.peak - (remaining - l.fade)) / l.peak : l.radius;
        if (r <= 0) continue;
        float d = (l.origin - p).magnitude();
        if (d >= r) continue;
        // A light past its expiry that was not dropped yet gives nothing rather than dividing by a zero fade.
        float intensity = l.fade + l.peak == 0 ? 1
                          : remaining <= l.fade ? (l.fade > 0 ? float(remaining) / l.fade : 0)
                                                : 1 - float(remaining - l.fade) / l.peak;
        sum = sum + l.colour * (intensity * (1 - d / r));
    }
    colour = colour + sum;
}
