// Map entities: the 24-byte record of map files and the engine's entity state.
#ifndef KM_ENTITY_H
#define KM_ENTITY_H

#include <cstdint>

#include "../core/geom.h"

enum { ET_EMPTY = 0, ET_LIGHT, ET_MAPMODEL, ET_PLAYERSTART, ET_ENVMAP, ET_PARTICLES, ET_SOUND, ET_SPOTLIGHT, ET_GAMESPECIFIC };

struct mapentity {
    vec o;
    int16_t attr1 = 0, attr2 = 0, attr3 = 0, attr4 = 0, attr5 = 0;
    uint8_t type = ET_EMPTY;
    uint8_t reserved = 0;
};

struct worldentity : mapentity {
    uint8_t flags = 0;
    uint8_t linked = 0; // filed in the cube entity lists
    uint8_t soundplaying = 0; // set while a map sound of this sound entity plays
    uint8_t drawnthisframe = 0; // a map model listed for this frame's map-model pass
    uint8_t triggerstate = 0;
    int32_t lasttrigger = 0;
    vec lightcolor, lightdir;
    worldentity *attached = nullptr;
    // How it was filed while linked: unlinking visits that box and that list even when the entity's
    // model slot or entselradius changed since.
    uint8_t linkedasmodel = 0;
    int32_t linkorigin[3] = {0, 0, 0}, linksize[3] = {0, 0, 0};
    virtual ~worldentity() {}
};

#endif
