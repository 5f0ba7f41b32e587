// A small world with entities kept by a fake entity handler, for the tests that link entities into cubes.
#ifndef KM_ENTITYWORLD_H
#define KM_ENTITYWORLD_H

#include <gtest/gtest.h>

#include "fakeentities.h"
#include "testworld.h"
#include "world/entity.h"
#include "world/entitylinks.h"

struct entityworldtest : ::testing::Test {
    scopedworld world{10};
    fakeentities handler;
    icliententities *savedents = cliententities;
    int savedoctaentsize = octaentsize;
    void SetUp() override { cliententities = &handler; }
    void TearDown() override {
        // The cubes' lists go while the entities still exist, then the entities.
        for (int i = 0; i < handler.ents.length(); i++) relinkentity(false, i);
        for (int i = 0; i < handler.ents.length(); i++) delete handler.ents[i];
        handler.ents.setsize(0);
        cliententities = savedents;
        octaentsize = savedoctaentsize;
    }
    // A new entity at o, not yet linked; its index.
    int addentity(int type, const vec &o) {
        worldentity *e = new worldentity;
        e->type = (uint8_t)type;
        e->o = o;
        handler.ents.add(e);
        return handler.ents.length() - 1;
    }
    // A light of that radius and colour, not yet linked; its index.
    int addlight(const vec &o, int radius, int r = 255, int g = 255, int b = 255) {
        int i = addentity(ET_LIGHT, o);
        worldentity &e = *handler.ents[i];
        e.attr1 = (int16_t)radius;
        e.attr2 = (int16_t)r;
        e.attr3 = (int16_t)g;
        e.attr4 = (int16_t)b;
        return i;
    }
};

#endif
