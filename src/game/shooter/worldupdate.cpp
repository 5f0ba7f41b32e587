// World updates: every client gets what all the others sent since the last update, positions on
// channel 0 and relay blocks on channel 1, as windows into one shared copy of the bytes.
#include <enet/enet.h>

#include "../../net/net.h"
#include "server.h"

bool fpsserver::sendworldupdate() {
    if (clients.empty()) return false;
    int now = (int)enet_time_get();
    if (now - lastworldupdate < WORLDUPDATEMS) return false;
    bool inuse = assembleworldupdate();
    // Whole steps, so the rhythm keeps to its grid however late a slice comes.
    lastworldupdate += (now - lastworldupdate) / WORLDUPDATEMS * WORLDUPDATEMS;
    return inuse;
}

// Appends a list to itself, so that a window of up to its old length may start anywhere in the first copy.
static void doubled(bytelist &b) {
    int n = b.length();
    for (int i = 0; i < n; i++) {
        uint8_t c = b[i]; // add may move the buffer
        b.add(c);
    }
}

// One window packet over the bundle's bytes; the bundle is counted while the network layer holds it.
static void sendwindow(broadcastbundle *b, int cn, int channel, const uint8_t *data, int len, bool reliable) {
    enet_uint32 flags = ENET_PACKET_FLAG_NO_ALLOCATE | (reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    ENetPacket *packet = enet_packet_create(data, (size_t)len, flags);
    if (!packet) return;
    deliverpacket(cn, channel, packet);
    if (packet->referenceCount) {
        b->refs++;
        packet->userData = b;
        packet->freeCallback = releaseworldbuffer;
    } else
        enet_packet_destroy(packet);
}

bool fpsserver::assembleworldupdate() {
    broadcastbundle *b = new broadcastbundle;
    b->owner = this;
    struct chunk {
        int posstart = -1, poslen = 0, msgstart = -1, msglen = 0;
    };
    growarray<chunk> chunks;
    for (int k = 0; k < clients.length(); k++) {
        clientrecord *ci = clients[k];
        chunk &c = chunks.add();
        if (!ci->position.empty()) {
            c.posstart = b->positions.length();
            c.poslen = ci->position.length();
            for (int i = 0; i < ci->position.length(); i++) b->positions.add(ci->position[i]);
        }
        if (!ci->messages.empty()) {
            c.msgstart = b->messages.length();
            appendint(b->messages, msg::relayblock);
            appendint(b->messages, ci->clientnum);
            appendvarint(b->messages, ci->messages.length());
            for (int i = 0; i < ci->messages.length(); i++) b->messages.add(ci->messages[i]);
            c.msglen = b->messages.length() - c.msgstart;
        }
    }
    int positions = b->positions.length(), messages = b->messages.length();
    if (positions > 0) copybroadcast(0, b->positions.getbuf(), positions);
    if (messages > 0) copybroadcast(1, b->messages.getbuf(), messages);
    doubled(b->positions);
    doubled(b->messages);

    for (int k = 0; k < clients.length(); k++) {
        clientrecord *ci = clients[k];
        const chunk &c = chunks[k];
        // Everyone else's bytes: what follows the client's own chunk, wrapping into the copy.
        if (positions > 0 && (c.posstart < 0 || positions > c.poslen)) {
            int start = c.posstart < 0 ? 0 : c.posstart + c.poslen;
            sendwindow(b, ci->clientnum, 0, b->positions.getbuf() + start, positions - c.poslen, false);
        }
        ci->position.setsize(0);
        if (messages > 0 && (c.msgstart < 0 || messages > c.msglen)) {
            int start = c.msgstart < 0 ? 0 : c.msgstart + c.msglen;
            sendwindow(b, ci->clientnum, 1, b->messages.getbuf() + start, messages - c.msglen, reliablemessages);
        }
        ci->messages.setsize(0);
    }
    reliablemessages = false;
    if (!b->refs) {
        delete b;
        return false;
    }
    bundles.add(b);
    return true;
}

void fpsserver::releasebundle(broadcastbundle *b) {
    if (--b->refs > 0) return;
    for (int i = 0; i < bundles.length(); i++)
        if (bundles[i] == b) {
            bundles.remove(i);
            break;
        }
    delete b;
}

void releaseworldbuffer(ENetPacket *packet) {
    broadcastbundle *b = static_cast<broadcastbundle *>(packet->userData);
    packet->userData = nullptr;
    if (!b) return;
    if (b->owner)
        b->owner->releasebundle(b);
    else if (--b->refs <= 0)
        delete b;
}
