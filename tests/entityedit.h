// Entity editing in edit mode: a world of 2^10 units with a floor, a game that knows the engine's entity
// types, a player, empty undo lists and an entity selection of nothing; everything put back after.
#ifndef KM_ENTITYEDIT_H
#define KM_ENTITYEDIT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consolecapture.h"
#include "fakeentities.h"
#include "fakegameclient.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "edit/edit.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/entitylinks.h"

// The engine's type names, and every entity the game is told about.
struct namedentities : fakeentities {
    std::vector<int> edited;
    const char *entitytypename(int t) override {
        static const char *names[] = {"none?", "light", "mapmodel", "playerstart", "envmap", "particles", "sound", "spotlight"};
        return t >= 0 && t < 8 ? names[t] : "";
    }
    void entityedited(int i) override { edited.push_back(i); }
};

struct entityedittest : testing::Test {
    scopedworld world{10};
    namedentities handler;
    fakegameclient client;
    scopedgameclient installed{&client, &handler};
    dynent player;
    bool wasediting = ineditmode;
    int wasentediting = entediting, wasmillis = realmillis, wasmegs = undomegs, wasdrop = entdrop;
    int wassnap = entselsnap, wassurf = entitysurf;
    editselection wassel = currentselection;

    void SetUp() override {
        // A floor whose top is at z 64.
        fillbox(0, 0, 0, 1024, 1024, 64, 64);
        finishworld();
        player.position = vec(100, 100, 200);
        player.yaw = 90;
        localplayer = cameraent = &player;
        ineditmode = true;
        entediting = 1;
        undomegs = 5;
        realmillis = 1000;
        trimundolists(0);
        forgetundoselection();
        selectedentities.setsize(0);
        hoveredentity = focusentity = entorient = entundohover = -1;
        entundopending = entdragstart = true;
        entloopdepth = 0;
        entmoving = 0;
        currentselection = selection(64, 64, 64, 1, 1, 1, 8, 5);
    }
    void TearDown() override {
        trimundolists(0);
        forgetundoselection();
        selectedentities.setsize(0);
        hoveredentity = focusentity = entorient = entundohover = -1;
        entmoving = 0;
        for (int i = 0; i < handler.ents.length(); i++) relinkentity(false, i);
        handler.ents.deletecontents();
        ineditmode = wasediting;
        entediting = wasentediting;
        realmillis = wasmillis;
        undomegs = wasmegs;
        entdrop = wasdrop;
        entselsnap = wassnap;
        entitysurf = wassurf;
        currentselection = wassel;
    }

    static editselection selection(int x, int y, int z, int sx, int sy, int sz, int grid, int orient) {
        editselection s;
        s.o[0] = x;
        s.o[1] = y;
        s.o[2] = z;
        s.s[0] = sx;
        s.s[1] = sy;
        s.s[2] = sz;
        s.grid = grid;
        s.orient = orient;
        return s;
    }
    // A new linked entity; its index.
    int add(int type, const vec &o, int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0) {
        worldentity *e = new worldentity;
        e->type = (uint8_t)type;
        e->o = o;
        e->attr1 = (int16_t)a1;
        e->attr2 = (int16_t)a2;
        e->attr3 = (int16_t)a3;
        e->attr4 = (int16_t)a4;
        handler.ents.add(e);
        int i = handler.ents.length() - 1;
        relinkentity(true, i);
        return i;
    }
    worldentity &ent(int i) { return *handler.ents[i]; }
    // What entget answers for entity i.
    std::string entget(int i) {
        focusentity = i;
        char *r = runscriptret("entget");
        std::string s = r ? r : "";
        delete[] r;
        return s;
    }
    std::vector<int> selected() {
        std::vector<int> v;
        for (int k = 0; k < selectedentities.length(); k++) v.push_back(selectedentities[k]);
        return v;
    }
    std::vector<std::string> console(const char *script) {
        consolecapture cap;
        runscript(script);
        cap.finish();
        return cap.lines;
    }
    // The cursor over entity i's face orient (-1: over nothing), as the edit cursor reports it.
    void hover(int i, int orient = 4) { sethoverentity(i, orient); }
};

inline void expectnear(const vec &a, const vec &b) {
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
    EXPECT_NEAR(a.z, b.z, 1e-3f);
}

#endif
