// The shooter's client object: identity, file names, the local player and the map name.
#include "shooter.h"

#include "../../world/mapfile.h"
#include "../../world/physics.h"
#include "../../net/net.h"

fpsclient::fpsclient() : player1(new fpsplayer), ents(*this), com(*this) { mapname[0] = '\0'; }

void fpsclient::advanceworld(const vec &, int framemillis, int gamemillis) {
    lastmillis = gamemillis;
    // The connection is served every frame, even one in which the game clock stands still.
    serviceclient();
    if (!framemillis) return;
    countphysframes();
    if (player1->clientstate != CS_DEAD) runbodyphysics(player1, 20, true);
    sendclientupdate(player1, 33);
}

void fpsclient::moduleinit() { mapname[0] = '\0'; }

void fpsclient::bodyevent(dynent *, bool, int, int) {}

void fpsclient::editnotify(const editselection &, editopcode, int, int) {}

void fpsclient::editentered() {}

void fpsclient::worldkill(dynent *) {}

void fpsclient::mapcreated(int) {}

// At the first player start of the map, or the middle of the world when it has none; nothing of the
// old map's motion is carried into the new one.
static void placeplayer(fpsplayer *d, growarray<worldentity *> &ents) {
    d->velocity = d->fallvelocity = vec();
    d->airtime = 0;
    for (int i = 0; i < ents.length(); i++) {
        worldentity *e = ents[i];
        if (!e || e->type != ET_PLAYERSTART) continue;
        // an edited or received start may hold no position at all
        if (!std::isfinite(e->o.x) || !std::isfinite(e->o.y) || !std::isfinite(e->o.z)) continue;
        d->position = e->o;
        d->yaw = e->attr1;
        if (placebody(d, true)) return;
        // a failed try leaves the body raised: start again from the spawn point
        d->position = e->o;
        placebody(d, false);
        return;
    }
    float mid = worldheader.worldsize / 2.0f;
    d->position = vec(mid, mid, mid);
    placebody(d, false);
}

void fpsclient::enterlevel(const char *name) {
    copystring(mapname, name);
    placeplayer(player1, ents.ents);
}

void fpsclient::drawhudoverlay(int, int) {}

void fpsclient::drawhandmodel() {}

bool fpsclient::requestrespawn() { return false; }

void fpsclient::setattacking(bool) {}

dynent *fpsclient::dynentat(int i) {
    if (i == 0) return player1;
    i--;
    if (i >= 0 && i < players.length()) return players[i];
    return nullptr;
}

int fpsclient::dynentcount() { return 1 + players.length(); }

void fpsclient::drawactors() {}

void fpsclient::writemapextra(bytelist &) {}

void fpsclient::readmapextra(bytelist &) {}

void fpsclient::addgameguis() {}
