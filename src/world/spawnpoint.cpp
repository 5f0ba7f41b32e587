// Where bodies enter the world: the map's playerstarts, in turn or at random.
#include "worldcommands.h"

#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "entity.h"
#include "mapfile.h"
#include "physics.h"

// The first spawns of a run step a fixed 7 starts through the map, so they differ from map to map
// but not from run to run; later ones step at random.
int spawnfixedpicks = 4, spawnpointer = -1;

int findnextentityoftype(int type, int start) {
    if (!cliententities) return -1;
    growarray<worldentity *> &ents = cliententities->entitylist();
    if (start < 0) start = 0;
    for (int i = start; i < ents.length(); i++)
        if (ents[i] && ents[i]->type == type) return i;
    for (int i = 0; i < start && i < ents.length(); i++)
        if (ents[i] && ents[i]->type == type) return i;
    return -1;
}

static void spawnat(dynent *d, const worldentity &e) {
    d->position = e.o;
    d->yaw = e.attr1;
}

void pickspawnpoint(dynent *d, int forced) {
    if (!d) return;
    if (forced < 0) {
        int steps = 7;
        if (spawnfixedpicks > 0)
            spawnfixedpicks--;
        else
            steps = int((randomint() & 0xFFFFFF) % 10) + 1;
        for (int i = 0; i < steps; i++) {
            // the pointer may be past the end of this map's list: the search wraps
            spawnpointer = findnextentityoftype(ET_PLAYERSTART, spawnpointer + 1);
        }
        forced = spawnpointer;
    }
    growarray<worldentity *> *ents = cliententities ? &cliententities->entitylist() : nullptr;
    if (forced < 0 || !ents || !ents->inrange(forced) || !(*ents)[forced]) {
        float mid = worldheader.worldsize / 2.0f;
        d->position = vec(mid, mid, mid);
        placebody(d, false);
        return;
    }
    d->pitch = d->roll = 0;
    // Round the starts once from the chosen one; a forced index that is no start itself must not
    // make the round endless.
    int first = -1;
    for (int a = forced;;) {
        spawnat(d, *(*ents)[a]);
        if (placebody(d, true)) return;
        a = findnextentityoftype(ET_PLAYERSTART, a + 1);
        if (a < 0 || a == forced || a == first) break;
        if (first < 0) first = a;
    }
    spawnat(d, *(*ents)[forced]);
    placebody(d, false);
}
