// The shooter's authoritative server object.
#include "shooter.h"

// Default master server (host, then the path prefix of its requests) when -m gives none.
static const char *const defaultmasterserver = "localhost/kestrelmoor/";

void *fpsserver::makeclientrecord() { return nullptr; }

void fpsserver::freeclientrecord(void *) {}

void fpsserver::serverstart() {}

void fpsserver::dropclient(int) {}

int fpsserver::admitclient(int, uint32_t) { return 0; }

void fpsserver::detachlocalclient(int) {}

void fpsserver::attachlocalclient(int) {}

void fpsserver::parseclientpacket(int, int, bool, bytecursor &) {}

bool fpsserver::sendworldupdate() { return false; }

int fpsserver::buildwelcome(bytecursor &, int) { return -1; }

void fpsserver::writepingreply(bytecursor &) {}

void fpsserver::servertick(int, int) {}

bool fpsserver::browsercompatible(const char *, const char *, const char *, int, const growarray<int> &attrs, int) {
    return attrs.length() > 0 && attrs[0] == 255;
}

void fpsserver::formatbrowserline(char *line, const char *, const char *, const char *, int, const growarray<int> &, int) { line[0] = '\0'; }

const char *fpsserver::standardmaster() { return defaultmasterserver; }

void fpsserver::broadcasttext(const char *) {}
