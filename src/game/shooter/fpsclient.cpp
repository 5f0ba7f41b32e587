// The shooter's client object: identity, file names, the local player and the map name.
#include "shooter.h"

fpsclient::fpsclient() : player1(new fpsplayer), ents(*this), com(*this) { mapname[0] = '\0'; }

void fpsclient::advanceworld(const vec &, int, int) {}

void fpsclient::moduleinit() { mapname[0] = '\0'; }

void fpsclient::bodyevent(dynent *, bool, int, int) {}

void fpsclient::editnotify(const editselection &, editopcode, int, int) {}

void fpsclient::editentered() {}

void fpsclient::worldkill(dynent *) {}

void fpsclient::mapcreated(int) {}

void fpsclient::enterlevel(const char *name) { copystring(mapname, name); }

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
