// A game server that does nothing, for tests of the engine's side of the server interface; a test
// overrides what it watches.
#ifndef KM_TESTS_FAKEGAMESERVER_H
#define KM_TESTS_FAKEGAMESERVER_H

#include "game/game.h"
#include "net/packet.h"

// Lets the engine's server side run with no game behind it: notifications are ignored and queries
// get fixed answers, apart from the two ports, which follow the port field. A test sets that field
// or overrides single methods.
struct fakegameserver : igameserver {
    int port = 0;
    void *makeclientrecord() override { return nullptr; }
    void freeclientrecord(void *) override {}
    void serverstart() override {}
    void dropclient(int) override {}
    int admitclient(int, uint32_t) override { return 0; }
    void detachlocalclient(int) override {}
    void attachlocalclient(int) override {}
    const char *masteragent() override { return "test"; }
    void parseclientpacket(int, int, bool, bytecursor &) override {}
    bool sendworldupdate() override { return false; }
    int buildwelcome(bytecursor &, int) override { return -1; }
    void writepingreply(bytecursor &) override {}
    void servertick(int, int) override {}
    bool browsercompatible(const char *, const char *, const char *, int, const growarray<int> &, int) override { return false; }
    // Ends the caller's buffer at once, so it reads as an empty string instead of keeping old
    // contents.
    void formatbrowserline(char *line, const char *, const char *, const char *, int, const growarray<int> &, int) override { line[0] = 0; }
    // One above the game port, so 5000 gives 5001; an unset port stays 0 rather than becoming 1.
    int infoport() override { return port ? port + 1 : 0; }
    int gameport() override { return port; }
    const char *standardmaster() override { return "localhost/"; }
    void broadcasttext(const char *) override {}
};

#endif
