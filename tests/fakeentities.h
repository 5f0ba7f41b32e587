// An entity handler for tests and fuzz targets that need entities without a game module: it makes
// plain world entities and keeps them in one list.
#ifndef KM_FAKEENTITIES_H
#define KM_FAKEENTITIES_H

#include "game/game.h"
#include "world/entity.h"

struct fakeentities : icliententities {
    growarray<worldentity *> ents;
    void entityedited(int) override {}
    const char *entityextrainfo(worldentity &) override { return ""; }
    const char *entitytypename(int) override { return ""; }
    int entityextrasize() override { return 0; }
    void writeentityextra(const worldentity &, uint8_t *) override {}
    void readentityextra(worldentity &, const uint8_t *) override {}
    float dropoffset(const worldentity &) override { return 0; }
    void entitysound(worldentity &) override {}
    void triggerentity(worldentity &) override {}
    void initnewentity(worldentity &) override {}
    worldentity *makeentity() override { return new worldentity; }
    growarray<worldentity *> &entitylist() override { return ents; }
};

#endif
