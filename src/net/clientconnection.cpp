// The client connection: local play against the built-in server, or one ENet connection to a server.
#include "net.h"

#include <enet/enet.h>

#include "../core/engine.h"
#include "../game/game.h"
#include "packet.h"

static ENetHost *connecthost = nullptr;
static ENetPeer *serverpeer = nullptr, *connectpeer = nullptr;
static int connectmillis = 0, connectattempts = 0;
// realmillis may well be 0 when the disconnect is sent, so the time alone cannot say whether one is pending.
static bool disconnecting = false;
static int disconnectmillis = 0;
static int lastupdatemillis = -1000;

static void applythrottle() {
    if (serverpeer)
        enet_peer_throttle_configure(serverpeer, enet_uint32(throttle_interval * 1000), enet_uint32(throttle_accel),
                                     enet_uint32(throttle_decel));
}

VARF(rate, 0, 0, 25000, if (connecthost) enet_host_bandwidth_limit(connecthost, enet_uint32(rate), enet_uint32(rate)));
VARF(throttle_interval, 0, 5, 30, applythrottle());
VARF(throttle_accel, 0, 2, 32, applythrottle());
VARF(throttle_decel, 0, 2, 32, applythrottle());

bool checkmultiplayer(bool print) {
    if (!serverpeer) return false;
    if (print) consoleprint("operation not available in multiplayer");
    return true;
}

bool connectingtoserver() { return connectpeer != nullptr; }

ENetPeer *connectedserverpeer() {
    return serverpeer && serverpeer->state == ENET_PEER_STATE_CONNECTED ? serverpeer : nullptr;
}

static void dropconnecthost() {
    if (connecthost && !serverpeer) {
        enet_host_destroy(connecthost);
        connecthost = nullptr;
    }
}

void cancelconnect() {
    if (!connectpeer) return;
    // Once the server's answer is in, a disconnect reaches it and frees its peer at once. Before that
    // the server cannot tell which of its peers this was (its own bound on half-open peers frees it),
    // so whatever has arrived is taken in first; events for the current server stay queued.
    pumpclienthost();
    if (connectpeer->state != ENET_PEER_STATE_DISCONNECTED) {
        if (connectpeer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID)
            enet_peer_disconnect_now(connectpeer, DISC_NONE);
        else
            enet_peer_reset(connectpeer);
    }
    connectpeer = nullptr;
    dropconnecthost();
}

static void connectfailed() {
    consoleprint("\f3could not connect to server");
    cancelconnect();
}

void connect(const char *name) {
    if (connectpeer) {
        consoleprint("aborting connection attempt");
        cancelconnect();
    }
    ENetAddress address;
    address.port = enet_uint16(gameserver ? gameserver->gameport() : 0);
    if (name && name[0]) {
        addserver(name);
        consoleprint("attempting to connect to %s", name);
        uint32_t host = 0;
        if (!resolveblocking(name, host)) {
            consoleprint("could not resolve server %s", name);
            return;
        }
        address.host = host;
    } else {
        consoleprint("attempting to connect over LAN");
        address.host = ENET_HOST_BROADCAST;
    }
    if (!connecthost) {
        connecthost = enet_host_create(nullptr, 2, 0, enet_uint32(rate), enet_uint32(rate));
        if (!connecthost) {
            consoleprint("\f3could not connect to server");
            return;
        }
    }
    int channels = clientnet ? clientnet->channelcount() : 1;
    connectpeer = enet_host_connect(connecthost, &address, size_t(channels), 0);
    if (!connectpeer) {
        // no free peer on the host (it holds at most the current server and one attempt)
        consoleprint("\f3could not connect to server");
        dropconnecthost();
        return;
    }
    enet_host_flush(connecthost);
    connectmillis = realmillis;
    connectattempts = 0;
}
COMMANDN(connect, static_cast<void (*)(const char *)>(connect), "s");

static void lanconnect() { connect(nullptr); }
COMMAND(lanconnect, "");

void closeconnection(bool cleanup, bool wait) {
    if (serverpeer) {
        if (!disconnecting) {
            enet_peer_disconnect(serverpeer, 0);
            enet_host_flush(connecthost);
            disconnecting = true;
            disconnectmillis = realmillis;
        }
        if (serverpeer->state != ENET_PEER_STATE_DISCONNECTED) {
            if (wait) return;
            enet_peer_reset(serverpeer);
        }
        serverpeer = nullptr;
        disconnecting = false;
        disconnectmillis = 0;
        consoleprint("disconnected");
        if (clientnet) clientnet->ondisconnect();
        droplocalclients();
    } else {
        // In local play too, so that rejoining below never leaves two local clients behind.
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

static void disconnect() {
    if (connectpeer) {
        consoleprint("aborting connection attempt");
        cancelconnect();
    } else if (!serverpeer) consoleprint("not connected");
    else {
        consoleprint("attempting to disconnect...");
        closeconnection(false, !disconnecting);
    }
}
COMMAND(disconnect, "");

void sendtoserver(ENetPacket *packet, int channel) {
    if (serverpeer) {
        // A packet ENet refused is still ours.
        if (enet_peer_send(serverpeer, enet_uint8(channel), packet) < 0 && !packet->referenceCount)
            enet_packet_destroy(packet);
    } else localpacketin(channel, packet);
}

void sendclientupdate(dynent *player, int interval) {
    if (realmillis - lastupdatemillis < interval) return;
    lastupdatemillis = realmillis;
    if (!clientnet) return;
    ENetPacket *packet = enet_packet_create(nullptr, 5000, 0);
    if (!packet) return;
    bytecursor p(packet->data, 5000);
    bool reliable = false;
    int channel = clientnet->buildpacket(p, reliable, player);
    if (!p.pos) {
        enet_packet_destroy(packet);
        return;
    }
    if (reliable) packet->flags |= ENET_PACKET_FLAG_RELIABLE;
    enet_packet_resize(packet, size_t(p.pos));
    sendtoserver(packet, channel);
    if (connecthost) enet_host_flush(connecthost);
}

void netmsgerror(const char *text) {
    consoleprint("\f3illegal network message (%s)", text);
    // Rejoining local play delivers the welcome again; a module that rejects that too must not recurse.
    static bool leaving = false;
    if (leaving) return;
    leaving = true;
    closeconnection(false, false);
    leaving = false;
}

void deliverlocal(int channel, unsigned char *data, int len) {
    if (!clientnet) return;
    bytecursor p(data, len);
    clientnet->receivepacket(channel, p);
}

void pumpclienthost() {
    if (connecthost) enet_host_service(connecthost, nullptr, 0);
}

static void serverconnected() {
    closeconnection(true, false);
    serverpeer = connectpeer;
    connectpeer = nullptr;
    consoleprint("connected to server");
    applythrottle();
    if (rate) enet_host_bandwidth_limit(connecthost, enet_uint32(rate), enet_uint32(rate));
    if (clientnet) clientnet->onconnect(true);
}

void serviceclient() {
    if (!connecthost) return;
    if (connectpeer && realmillis / 3000 > connectmillis / 3000) {
        consoleprint("attempting to connect...");
        connectmillis = realmillis;
        if (++connectattempts > 3) {
            connectfailed();
            return;
        }
    }
    ENetEvent event;
    // A handler may end the connection and with it the host.
    while (connecthost && enet_host_service(connecthost, &event, 0) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            if (event.peer == connectpeer) serverconnected();
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            if (disconnecting) consoleprint("attempting to disconnect...");
            else if (event.peer == serverpeer && clientnet) {
                bytecursor p(event.packet->data, int(event.packet->dataLength));
                clientnet->receivepacket(event.channelID, p);
            }
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT: {
            int reason = event.data > 7 ? 0 : int(event.data);
            if (event.peer == connectpeer) {
                connectfailed();
                return;
            }
            // The end of a peer already left behind changes nothing.
            if (event.peer != serverpeer) break;
            if (!disconnecting || reason)
                consoleprint("\f3server network error, disconnecting (%s) ...", disconnectreason(reason));
            closeconnection(false, false);
            return;
        }
        default: break;
        }
    }
}
