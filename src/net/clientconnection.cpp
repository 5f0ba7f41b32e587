// The client connection: local play against the built-in server, or one ENet connection to a server.
#include "net.h"

#include <enet/enet.h>

#include "../core/engine.h"
#include "../game/game.h"

static ENetHost *connecthost = nullptr;
static ENetPeer *serverpeer = nullptr, *connectpeer = nullptr;
static int disconnectmillis = 0;

bool checkmultiplayer(bool print) {
    if (!serverpeer) return false;
    if (print) consoleprint("operation not available in multiplayer");
    return true;
}

static void dropconnecthost() {
    if (connecthost && !serverpeer) {
        enet_host_destroy(connecthost);
        connecthost = nullptr;
    }
}

void cancelconnect() {
    if (!connectpeer) return;
    if (connectpeer->state != ENET_PEER_STATE_DISCONNECTED) enet_peer_reset(connectpeer);
    connectpeer = nullptr;
    dropconnecthost();
}

void closeconnection(bool cleanup, bool wait) {
    if (serverpeer) {
        if (!disconnectmillis) {
            enet_peer_disconnect(serverpeer, 0);
            enet_host_flush(connecthost);
            disconnectmillis = realmillis;
        }
        if (serverpeer->state != ENET_PEER_STATE_DISCONNECTED) {
            if (wait) return;
            enet_peer_reset(serverpeer);
        }
        serverpeer = nullptr;
        disconnectmillis = 0;
        consoleprint("disconnected");
        if (clientnet) clientnet->ondisconnect();
        droplocalclients();
    } else if (cleanup) {
        if (clientnet) clientnet->ondisconnect();
        droplocalclients();
    }
    if (!connectpeer && connecthost) {
        enet_host_destroy(connecthost);
        connecthost = nullptr;
    }
    if (!cleanup) {
        joinlocalclient();
        if (clientnet) clientnet->onconnect(false);
    }
}

void deliverlocal(int channel, unsigned char *data, int len) {
    if (!clientnet) return;
    bytecursor p(data, len);
    clientnet->receivepacket(channel, p);
}

void pumpclienthost() {
    if (connecthost) enet_host_service(connecthost, nullptr, 0);
}
