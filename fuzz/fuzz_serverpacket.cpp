// Feeds arbitrary packets to the shooter server's message handler, from a remote or the local client of
// a server with a few clients, then runs a world update and a tick over whatever the packet left, and
// checks that the records stay within their bounds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/shooter/modes.h"
#include "game/shooter/server.h"
#include "net/net.h"
#include "../tests/fakeclientcom.h"

#define CHECK(x) \
    do { \
        if (!(x)) abort(); \
    } while (0)

namespace {

struct sinkcom : fakeclientcom {
    void receivepacket(int, bytecursor &p) override { p.pos = p.len; }
};

// Remote clients without a network: their peers never connect, so nothing is sent to them.
struct fakepeers {
    ENetPeer peers[3];
    fakepeers() {
        for (int i = 0; i < 3; i++) {
            peers[i] = ENetPeer();
            peers[i].address.host = 0x0100000A + (uint32_t)(i % 2); // two share a host
        }
    }
};

int addremote(fpsserver &server, ENetPeer &peer) {
    clientslot *c = claimclientslot();
    c->kind = CLIENT_REMOTE;
    c->peer = &peer;
    peer.data = c;
    copystring(c->hostname, "10.0.0.1");
    remoteclientcount++;
    if (server.admitclient(c->number, peer.address.host)) {
        expelclient(c->number, DISC_KICK);
        return -1;
    }
    uint8_t buf[5000];
    bytecursor w(buf, 0, sizeof(buf));
    server.buildwelcome(w, c->number);
    return c->number;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static sinkcom sink;
    fakepeers fake;
    fpsserver server;
    gameserver = &server;
    clientnet = &sink;
    remoteclientcount = 0;

    // First byte: sender, channel and reliability; second: the game mode and whether a map runs.
    int who = data[0] & 3, channel = (data[0] >> 2) % 3;
    bool reliable = data[0] & 0x10;
    int mode = data[1] % (MODE_LAST - MODE_FIRST + 1) + MODE_FIRST;
    joinlocalclient();
    int cns[4] = {-1, -1, -1, -1};
    for (int i = 0; i < clientslotcount(); i++)
        if (clientgamestate(i) && !clientpeerhost(i)) cns[0] = i;
    for (int i = 0; i < 3; i++) cns[i + 1] = addremote(server, fake.peers[i]);
    if (data[1] & 0x80) server.switchmap("moor", mode);
    else server.gamemode = mode;
    for (int i = 1; i < 4; i++)
        if (clientrecord *ci = server.record(cns[i])) ci->state = (data[1] >> 5) & 1 ? CS_ALIVE : CS_DEAD;

    std::vector<uint8_t> packet(data + 2, data + size);
    bytecursor p(packet.data(), (int)packet.size());
    int sender = cns[who];
    if (sender >= 0 && clientgamestate(sender)) {
        server.parseclientpacket(sender, channel, reliable, p);
        CHECK(p.pos <= p.len);
        if (p.overread) expelclient(sender, DISC_EOP);
    }

    for (int i = 0; i < server.clients.length(); i++) {
        clientrecord *ci = server.clients[i];
        CHECK(strlen(ci->name) <= MAXNAMELEN && strlen(ci->team) <= MAXTEAMLEN);
        CHECK(ci->gunselect >= 0 && ci->gunselect <= GUN_PISTOL);
        CHECK(ci->events.length() <= MAXQUEUEDEVENTS + 1);
    }
    CHECK(server.items.length() <= MAXITEMINDEX + 1);
    for (int i = 0; i < server.items.length(); i++)
        CHECK(server.items[i].type >= ITEM_FIRSTTYPE && server.items[i].type <= ITEM_LASTTYPE);
    server.assembleworldupdate();
    CHECK(server.bundles.empty()); // nothing holds a packet without a network
    server.servertick(40, 40);

    for (int i = 1; i < 4; i++)
        if (cns[i] >= 0 && clientgamestate(cns[i])) expelclient(cns[i], DISC_NONE);
    droplocalclients();
    remoteclientcount = 0;
    gameserver = nullptr;
    clientnet = nullptr;
    return 0;
}
