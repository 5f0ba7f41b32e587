// The map-model pass: the map models of the visible holders through the model batches, one occlusion
// query per group of holders, box proxies for the hidden ones; and the map models of a water
// reflection or refraction.
#include "render.h"
#include "worldrender.h"

#include "../core/engine.h"
#include "../game/game.h"
#include "../models/rendermodel.h"
#include "../world/dynent.h"
#include "../world/entity.h"
#include "../world/entitylinks.h"
#include "glentrypoints.h"

// Draws map models in two steps and leaves a holder list for water views. drawmapmodels walks
// visiblemapmodels, submits the entities flagged drawnthisframe and records in mapmodelholderlist
// the holders that had one to draw; holders at a negative distance get at most a box query.
// drawreflectedmapmodels sets that flag itself, on entities from the recorded list or, for a
// mirrored view, from holders gathered off the reflected arrays. drawmapmodel clears the flag, so
// an entity shared by several holders is submitted once per pass. A water view that is not
// mirrored thus depends on an earlier drawmapmodels call.
growarray<cubeentlists *> mapmodelholderlist;
// Keeps counting from one call to the next: with oqmm at 4, the 4th, 8th and 12th eligible holders
// ask for a query.
int mapmodelquerycounter = 0;

// Only states 1 and 3 play from the time of the trigger and so pass back a base time. State 4
// would reach the looping default, but both passes drop such entities through triggeredaway.
int mapmodelanim(const worldentity &e, int &basetime) {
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

// Rounds a yaw of -7 or more to the nearest multiple of 15: 20 gives 20 - 12 + 7 = 15, and 23
// gives 23 - 0 + 7 = 30.
int mapmodelyaw(int yaw) { return yaw - ((yaw + 7) % 15) + 7; }

static bool triggeredaway(const worldentity &e) { return e.attr3 && e.triggerstate == 4; }

// One entity, lit by the light stored with it when the map was lit.
static void drawmapmodel(worldentity &e) {
    // Cleared before the slot test, so an entity without a model slot does not carry its mark into
    // a later pass.
    e.drawnthisframe = 0;
    mapmodelslot *slot = mapmodelat(e.attr2);
    if (!slot) return;
    int basetime, anim = mapmodelanim(e, basetime);
    vec colour = e.lightcolor, dir = e.lightdir;
    if (colour.x <= 0 && colour.y <= 0 && colour.z <= 0) colour = vec(1, 1, 1); // not lit yet
    submitmodel(colour, dir, slot->name, anim, 0, slot->texture, e.o, float(mapmodelyaw(e.attr1)), 0, 0, basetime,
                nullptr, MDL_CULL_VFC | MDL_CULL_DIST, nullptr);
}

static worldentity *mapmodelentity(growarray<worldentity *> &ents, int id) {
    return id >= 0 && id < ents.length() ? ents[id] : nullptr;
}

void drawmapmodels() {
    mapmodelholderlist.setsize(0);
    if (!cliententities) return;
    growarray<worldentity *> &ents = cliententities->entitylist();
    visiblemapmodels = nullptr;
    findvisiblemapmodels(ents.getbuf(), ents.length());
    bool usequeries = capocclusion && oqfrags && oqmm;
    useshader(stdshaderdefault, nullptr);
    beginmodelbatches();
    for (cubeentlists *rec = visiblemapmodels; rec; rec = rec->next) {
        if (rec->distance < 0) continue;
        for (int k = 0; k < rec->mapmodels.length(); k++) {
            worldentity *e = mapmodelentity(ents, rec->mapmodels[k]);
            if (!e || !e->drawnthisframe || triggeredaway(*e)) continue;
            // The holder is recorded, and its query opened, at its first drawable entity, so a
            // holder with nothing to draw costs no query.
            if (mapmodelholderlist.empty() || mapmodelholderlist.last() != rec) {
                mapmodelholderlist.add(rec);
                rec->query = nullptr;
                if (usequeries && rec->distance > 0 && ++mapmodelquerycounter % oqmm == 0) rec->query = allocquery(rec);
                if (rec->query) openmodelquery(rec->query);
            }
            drawmapmodel(*e);
        }
        // The last() test matters: a holder that drew nothing may still carry an old query pointer
        // that was never opened here.
        if (!mapmodelholderlist.empty() && mapmodelholderlist.last() == rec && rec->query) closemodelquery();
    }
    flushmodelbatches();

    bool boxes = false;
    for (cubeentlists *rec = visiblemapmodels; rec; rec = rec->next) {
        if (rec->distance >= 0) continue;
        rec->query = usequeries ? allocquery(rec) : nullptr;
        if (!rec->query) continue;
        // The masks are switched off at the first box only, so a frame without proxies makes no
        // state change; the boxes must leave neither colour nor depth.
        if (!boxes) {
            glDepthMask(GL_FALSE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            useshader(stdshadernocolor, nullptr);
            boxes = true;
        }
        const int size[3] = {rec->bbmax[0] - rec->bbmin[0], rec->bbmax[1] - rec->bbmin[1],
                             rec->bbmax[2] - rec->bbmin[2]};
        beginquery(rec->query);
        drawboxfaces(rec->bbmin, size, cameraent ? cameraent->position : vec());
        endquery(rec->query);
    }
    if (boxes) {
        glDepthMask(GL_TRUE);
        // Alpha writes stay off during a refraction pass with shaders, so restoring the mask must
        // not turn them on.
        bool alpha = !(refractpassz != 0 && shaderpath);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, alpha ? GL_TRUE : GL_FALSE);
        useshader(stdshaderdefault, nullptr);
    }
    glColor3f(1, 1, 1);
}

void drawreflectedmapmodels(float z, bool refract) {
    if (!cliententities || !cameraent) return;
    bool reflecting = !refract && cameraent->position.z >= z;
    growarray<cubeentlists *> reflected;
    growarray<cubeentlists *> &holders = reflecting ? reflected : mapmodelholderlist;
    growarray<worldentity *> &ents = cliententities->entitylist();
    frustumplane saved[NUMFRUSTUMPLANES];
    float savedfar = frustumfar;
    if (reflecting) {
        for (int i = 0; i < NUMFRUSTUMPLANES; i++) saved[i] = frustumplanes[i];
        const vec &o = cameraent->position;
        // The eye is mirrored in the water plane: at height 100 over water at 60 it moves to 60 -
        // 40 = 20, with the pitch negated.
        setupfrustum(cameraent->yaw, -cameraent->pitch, vec(o.x, o.y, z - (o.z - z)));
        for (vertexarray *va = reflectedarrays; va; va = va->nextreflected) {
            if (!va->mapmodelholders || va->distance > reflectdist) continue;
            for (int j = 0; j < va->mapmodelholders->length(); j++) reflected.add((*va->mapmodelholders)[j]);
        }
    }
    for (int i = 0; i < holders.length(); i++) {
        cubeentlists *rec = holders[i];
        if (!rec) continue;
        if (refract) {
            if (rec->origin[2] >= z) continue;
        } else if (z >= rec->origin[2] + rec->size)
            continue;
        // Only freshly gathered holders are tested against the mirrored frustum; the recorded ones
        // come from the visible list.
        if (reflecting && cubevisibility(rec->origin, rec->size) >= VIS_BEYOND) continue;
        for (int k = 0; k < rec->mapmodels.length(); k++) {
            worldentity *e = mapmodelentity(ents, rec->mapmodels[k]);
            if (!e || e->drawnthisframe || triggeredaway(*e)) continue;
            e->drawnthisframe = 1;
        }
    }
    if (!holders.empty()) {
        beginmodelbatches();
        for (int i = 0; i < holders.length(); i++) {
            cubeentlists *rec = holders[i];
            if (!rec) continue;
            for (int k = 0; k < rec->mapmodels.length(); k++) {
                worldentity *e = mapmodelentity(ents, rec->mapmodels[k]);
                if (e && e->drawnthisframe) drawmapmodel(*e);
            }
        }
        flushmodelbatches();
    }
    if (reflecting) {
        // The main view's planes and far distance are put back, since later culling reads the same
        // globals.
        for (int i = 0; i < NUMFRUSTUMPLANES; i++) frustumplanes[i] = saved[i];
        frustumfar = savedfar;
    }
}
