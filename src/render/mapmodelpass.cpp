// The map-model pass of the main view.
#include "render.h"
#include "worldrender.h"

#include "../game/game.h"
#include "../models/models.h"
#include "../world/entity.h"
#include "../world/entitylinks.h"
#include "glentrypoints.h"

growarray<cubeentlists *> mapmodelholderlist;

// The animation a map model shows for its trigger state, and its base time.
static int mapmodelanim(const worldentity &e, int &basetime) {
    basetime = 0;
    if (!e.attr3) return ANIM_MAPMODEL | ANIM_LOOP;
    switch (e.triggerstate) {
    case 0: return ANIM_TRIGGER | ANIM_START;
    case 1: basetime = e.lasttrigger; return ANIM_TRIGGER;
    case 2: return ANIM_TRIGGER | ANIM_END;
    case 3: basetime = e.lasttrigger; return ANIM_TRIGGER | ANIM_REVERSE;
    default: return ANIM_MAPMODEL | ANIM_LOOP;
    }
}

// One entity, lit by the light stored with it when the map was lit; drawn directly until the model
// batches come.
static void drawmapmodel(worldentity &e) {
    e.drawnthisframe = 0;
    mapmodelslot *slot = mapmodelat(e.attr2);
    if (!slot) return;
    model *m = acquiremodel(nullptr, e.attr2, false);
    if (!m) return;
    int basetime, anim = mapmodelanim(e, basetime);
    int yaw = e.attr1 - ((e.attr1 + 7) % 15) + 7;
    vec colour = e.lightcolor;
    if (colour.x <= 0 && colour.y <= 0 && colour.z <= 0) colour = vec(1, 1, 1); // not lit yet
    m->overridetexture(slot->texture);
    glColor3f(colour.x, colour.y, colour.z);
    m->drawinstance(anim, 0, 0, basetime, e.o, float(yaw), 0, nullptr, nullptr, colour, e.lightdir);
}

void drawmapmodels() {
    mapmodelholderlist.setsize(0);
    if (!cliententities) return;
    growarray<worldentity *> &ents = cliententities->entitylist();
    visiblemapmodels = nullptr;
    findvisiblemapmodels(ents.getbuf(), ents.length());
    useshader(stdshaderdefault, nullptr);
    for (cubeentlists *rec = visiblemapmodels; rec; rec = rec->next) {
        if (rec->distance < 0) continue;
        for (int k = 0; k < rec->mapmodels.length(); k++) {
            int id = rec->mapmodels[k];
            if (id < 0 || id >= ents.length() || !ents[id]) continue;
            worldentity &e = *ents[id];
            if (!e.drawnthisframe || (e.attr3 && e.triggerstate == 4)) continue;
            drawmapmodel(e);
        }
        if (mapmodelholderlist.empty() || mapmodelholderlist.last() != rec) mapmodelholderlist.add(rec);
    }
    glColor3f(1, 1, 1);
}
