// The shooter's map entities: the entity list and the type names.
#include "shooter.h"

// Names the map entity types and answers the engine's questions about them; a type's number is its
// position in this table. The sound, trigger, edit and extra-data hooks do nothing for this game.
static const char *const entitytypenames[] = {
    "none?", "light", "mapmodel", "playerstart", "envmap", "particles", "sound", "spotlight",
    "shells", "bullets", "rockets", "riflerounds", "grenades", "cartridges",
    "health", "healthboost", "greenarmour", "yellowarmour", "quaddamage",
    "teleport", "teledest", "monster", "carrot", "jumppad", "base", "respawnpoint",
    "box", "barrel", "platform", "elevator",
    "", "", "", "",
};
enum { NUMENTITYTYPES = sizeof(entitytypenames) / sizeof(entitytypenames[0]) };

// Must stay the position of "base" in the table above.
enum { ET_BASE = 24 };

void fpsclient::entities::entityedited(int) {}

const char *fpsclient::entities::entityextrainfo(worldentity &) { return ""; }

// Numbers outside the table give an empty string instead of reading past its end.
const char *fpsclient::entities::entitytypename(int type) { return type >= 0 && type < NUMENTITYTYPES ? entitytypenames[type] : ""; }

void fpsclient::entities::writeentityextra(const worldentity &, uint8_t *) {}

void fpsclient::entities::readentityextra(worldentity &, const uint8_t *) {}

// Map models and bases rest at the drop point itself; other types are held 4 units off it.
float fpsclient::entities::dropoffset(const worldentity &e) { return e.type == ET_MAPMODEL || e.type == ET_BASE ? 0 : 4; }

void fpsclient::entities::entitysound(worldentity &) {}

void fpsclient::entities::triggerentity(worldentity &) {}

void fpsclient::entities::initnewentity(worldentity &) {}

// The caller receives a fresh heap object.
worldentity *fpsclient::entities::makeentity() { return new worldentity; }
