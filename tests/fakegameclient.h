// A game client for tests that need bodies and the events physics reports, without a game module.
#ifndef KM_FAKEGAMECLIENT_H
#define KM_FAKEGAMECLIENT_H

#include <string>
#include <vector>

#include "core/engine.h"
#include "game/game.h"
#include "world/dynent.h"
#include "world/worldcommands.h"

// Stands in for the game module by recording what physics reports and answering from fields a test
// sets. Body events and kills are appended in call order, while the remaining notifications are
// dropped. A scopedgameclient makes it the global client and puts the earlier globals back at the
// end of the scope.
struct fakegameclient : igameclient {
    const char *name = "";
    // Not owned: nothing here deletes the bodies, so the test keeps them alive while they are
    // listed.
    growarray<dynent *> bodies; // dynentat(i) is bodies[i]
    struct bodyeventrecord {
        dynent *d;
        bool local;
        int floorchange, liquidchange;
    };
    std::vector<bodyeventrecord> events;
    std::vector<dynent *> kills;
    bool allowmove = true;
    int attacking = -1; // last setattacking value, -1 before any

    const char *moduleident() override { return "test"; }
    const char *startmapname() override { return ""; }
    const char *userconfigfile() override { return ""; }
    const char *defaultsconfigfile() override { return ""; }
    const char *autoexecfile() override { return ""; }
    // Null here, so a test that needs entities passes its handler as the second argument of
    // scopedgameclient.
    icliententities *entityhandler() override { return nullptr; }
    iclientcom *networkhandler() override { return nullptr; }
    void advanceworld(const vec &, int, int) override {}
    void moduleinit() override {}
    void bodyevent(dynent *d, bool local, int floorchange, int liquidchange) override {
        events.push_back({d, local, floorchange, liquidchange});
    }
    void editnotify(const editselection &, editopcode, int, int) override {}
    // Hands out the pointer itself, so the string a test puts in name must outlive its use.
    const char *currentmap() override { return name; }
    void editentered() override {}
    void worldkill(dynent *d) override { kills.push_back(d); }
    void mapcreated(int) override {}
    void enterlevel(const char *) override {}
    void drawhudoverlay(int, int) override {}
    void drawhandmodel() override {}
    bool requestrespawn() override { return false; }
    bool canmove(dynent *) override { return allowmove; }
    // Stored as 1 or 0, which keeps a call with false distinct from the initial -1.
    void setattacking(bool on) override { attacking = on; }
    dynent *dynentat(int i) override { return bodies.inrange(i) ? bodies[i] : nullptr; }
    int dynentcount() override { return bodies.length(); }
    void drawactors() override {}
    void writemapextra(bytelist &) override {}
    void readmapextra(bytelist &) override {}
    void addgameguis() override {}
};

// Installs a client (and optionally an entity handler) for the life of a test.
struct scopedgameclient {
    igameclient *savedclient;
    icliententities *savedents;
    // The constructor leaves both as they are; they are saved so that a test may point them at its
    // own body, which can be gone after the scope.
    dynent *savedplayer, *savedcamera;
    scopedgameclient(igameclient *c, icliententities *e = nullptr)
        : savedclient(gameclient), savedents(cliententities), savedplayer(localplayer), savedcamera(cameraent) {
        gameclient = c;
        // Without a handler the current one stays installed.
        if (e) cliententities = e;
    }
    ~scopedgameclient() {
        gameclient = savedclient;
        cliententities = savedents;
        localplayer = savedplayer;
        cameraent = savedcamera;
    }
};

#endif
