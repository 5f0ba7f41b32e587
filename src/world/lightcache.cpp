// The light reaching points of the world.
#include "lightcache.h"

#include "../game/game.h"
#include "entity.h"

// Until the light cache and shadow rays exist every light of the map is tried, unshadowed.
worldentity *brightestlight(const vec &pos, const vec &normal) {
    if (!cliententities) return nullptr;
    growarray<worldentity *> &ents = cliententities->entitylist();
    worldentity *best = nullptr;
    float bestlevel = 0;
    for (int i = 0; i < ents.length(); i++) {
        worldentity *e = ents[i];
        if (!e || e->type != ET_LIGHT) continue;
        if ((e->o - pos).dot(normal) < 0) continue;
        float d = (pos - e->o).magnitude();
        if (e->attr1 && d >= e->attr1) continue;
        float level = e->attr1 ? 1 - d / e->attr1 : 1;
        if (!best || level > bestlevel) {
            best = e;
            bestlevel = level;
        }
    }
    return best;
}
