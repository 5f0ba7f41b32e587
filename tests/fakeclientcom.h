// A client network handler that does nothing, for tests and fuzz targets that stand in for the local
// client; a test overrides what it watches.
#ifndef KM_TESTS_FAKECLIENTCOM_H
#define KM_TESTS_FAKECLIENTCOM_H

#include "game/game.h"
#include "net/packet.h"

struct fakeclientcom : iclientcom {
    void ondisconnect() override {}
    void receivepacket(int, bytecursor &) override {}
    int buildpacket(bytecursor &, bool &, dynent *) override { return -1; }
    void onconnect(bool) override {}
    bool mayedit() override { return true; }
    void saveidentity(FILE *) override {}
    void saytext(const char *) override {}
    void requestmap(const char *) override {}
};

#endif
