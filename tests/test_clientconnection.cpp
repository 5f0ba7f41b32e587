// The client connection: local play through direct calls, and real ENet connections to servers run by
// the test itself on loopback, serviced in turn with the client so that nothing waits on a clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "consolecapture.h"
#include "core/engine.h"
#include "fakegameserver.h"
#include "game/game.h"
#include "net/net.h"
#include "net/packet.h"
#include "world/dynent.h"

namespace {

// Records what the connection code asks of the game module, so a test can compare whole lists,
// order included. Connect and disconnect callbacks go to calls and received packets to packets;
// what buildpacket delivers is set by the test through the build fields.
struct testcom : iclientcom {
    // Makes receivepacket raise a network error from inside the delivery of a packet, which is how
    // a test provokes an error while another one is being handled.
    bool rejecteverything = false;
    std::vector<std::string> calls;
    std::vector<std::string> packets; // "channel:bytes"
    int builds = 0;
    std::string build; // what buildpacket writes
    bool buildreliable = false;
    int buildchannel = 1;
    void ondisconnect() override { calls.push_back("ondisconnect"); }
    void receivepacket(int channel, bytecursor &p) override {
        // Takes the packet's p.len bytes from the start of the buffer, whatever the read position,
        // and leaves the cursor where it was.
        packets.push_back(std::to_string(channel) + ":" + std::string((const char *)p.buf, p.len));
        if (rejecteverything) netmsgerror("rejected");
    }
    int buildpacket(bytecursor &p, bool &reliable, dynent *) override {
        // Counted even when build is empty, so a test can tell "asked, but had nothing to write"
        // from "not asked at all".
        builds++;
        for (char c : build) p.putbyte(c);
        reliable = buildreliable;
        return buildchannel;
    }
    void onconnect(bool remote) override { calls.push_back(remote ? "onconnect remote" : "onconnect local"); }
    bool mayedit() override { return true; }
    void saveidentity(FILE *) override {}
    void saytext(const char *) override {}
    void requestmap(const char *) override {}
    int channelcount() override { return 3; }
};

// The in-process server of local play. Its inherited port field also decides where a connect
// command goes, since the tests name an address but no port.
struct testserver : fakegameserver {
    std::vector<std::string> calls, packets;
    void detachlocalclient(int) override { calls.push_back("detach"); }
    void attachlocalclient(int) override { calls.push_back("attach"); }
    void parseclientpacket(int, int channel, bool reliable, bytecursor &p) override {
        // An "r" after the channel marks a reliable packet: "pos" sent reliably on channel 1 is
        // recorded as "1r:pos", unreliably as "1:pos".
        packets.push_back(std::to_string(channel) + (reliable ? "r:" : ":") + std::string((const char *)p.buf, p.len));
        // Moves the read position to the end, so the packet counts as fully read and no bytes are
        // left over.
        p.pos = p.len;
    }
    int buildwelcome(bytecursor &p, int) override {
        // One recognisable byte: tests see the welcome reach testcom as "1:w".
        p.putbyte('w');
        return 1;
    }
    bool browsercompatible(const char *, const char *, const char *, int, const growarray<int> &, int) override { return true; }
    int infoport() override { return port + 1; }
};

// Ends the capture also when an assertion leaves the test early.
struct capture : consolecapture {
    bool finished = false;
    void finish() {
        // The flag lets a test finish early to look at the lines, while the destructor's later
        // call leaves the base class alone.
        if (!finished) consolecapture::finish();
        finished = true;
    }
    ~capture() { finish(); }
};

// A free UDP port on loopback (bound once, then given back).
int freeport() {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    // ENet wants the host in network byte order but the port in the machine's own order, so only
    // the address goes through htonl. Port 0 lets the system pick a free one, which
    // enet_socket_get_address then reads back.
    ENetAddress a = {htonl(0x7F000001), 0};
    int port = 0;
    // If any step fails the result stays 0.
    if (s != ENET_SOCKET_NULL && enet_socket_bind(s, &a) == 0 && enet_socket_get_address(s, &a) == 0) port = a.port;
    enet_socket_destroy(s);
    return port;
}

// A game server of the test's own, on 127.0.0.1.
struct loopserver {
    ENetHost *host = nullptr;
    // Points into host's own peer array, so it is not owned here. It is null until a client
    // connects and again after that client's disconnect event.
    ENetPeer *client = nullptr;
    int port = 0;
    std::vector<std::string> events; // "connect", "disconnect <data>", "receive <channel>:<bytes>"
    bool open() {
        port = freeport();
        ENetAddress a = {htonl(0x7F000001), enet_uint16(port)};
        // Room for 4 peers with 3 channels each, the same number testcom::channelcount gives; the
        // two zeros leave bandwidth unlimited.
        host = enet_host_create(&a, 4, 3, 0, 0);
        return host != nullptr;
    }
    void service() {
        ENetEvent e;
        // Waits at most 1 ms for an event and repeats until none is left, so one call drains the
        // queue and still returns quickly enough to take turns with the client.
        while (host && enet_host_service(host, &e, 1) > 0) {
            switch (e.type) {
            case ENET_EVENT_TYPE_CONNECT:
                client = e.peer;
                events.push_back("connect");
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                // ENet also reports 0 when a peer times out, so "disconnect 0" alone does not
                // prove that the client said goodbye.
                events.push_back("disconnect " + std::to_string(e.data));
                // The comparison keeps a newer client in place when the disconnect of an earlier
                // peer arrives late.
                if (e.peer == client) client = nullptr;
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                events.push_back("receive " + std::to_string(e.channelID) + (e.packet->flags & ENET_PACKET_FLAG_RELIABLE ? "r:" : ":") +
                                 std::string((const char *)e.packet->data, e.packet->dataLength));
                // A received packet belongs to the receiver. It is freed only after its bytes were
                // copied into the event string.
                enet_packet_destroy(e.packet);
                break;
            default: break;
            }
        }
    }
    // Wants the exact text, and events are not cleared, so a match may come from any earlier
    // moment of the test.
    bool has(const std::string &ev) const {
        for (auto &e : events)
            if (e == ev) return true;
        return false;
    }
    // Needs a connected client. The flush puts the packet on the wire at once instead of at the
    // next service call.
    void send(int channel, const std::string &bytes) {
        ENetPacket *p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(client, enet_uint8(channel), p);
        enet_host_flush(host);
    }
    // Frees the peers along with the host but tells them nothing; a client still connected gets no
    // disconnect message from this.
    ~loopserver() {
        if (host) enet_host_destroy(host);
    }
};

// Puts the recording module and server in place of the globals for one test and joins local play,
// so each test starts with one local client and empty call lists. The saved values are read when
// the fixture is constructed, before SetUp overwrites the globals.
struct ClientConnection : testing::Test {
    testcom com;
    testserver server;
    igameserver *savedserver = gameserver;
    iclientcom *savednet = clientnet;
    int savedmillis = realmillis;
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        gameserver = &server;
        clientnet = &com;
        // no attempt boundary passes while the clock stands still; it never runs backwards from test to test
        static int clock = 0;
        // The static keeps its value although TearDown restores realmillis: the first test starts
        // at 1000000, the second at 2000000.
        realmillis = clock += 1000000;
        joinlocalclient();
        // Cleared after the join, so the tests see only the callbacks and the welcome that they
        // cause themselves.
        com.calls.clear();
        com.packets.clear();
        server.calls.clear();
    }
    void TearDown() override {
        // Any attempt and connection must end while the globals still point at this fixture's
        // objects; after the next lines the callbacks would go to the saved ones instead.
        cancelconnect();
        closeconnection(true, false);
        gameserver = savedserver;
        clientnet = savednet;
        realmillis = savedmillis;
        // These variables outlive the fixture, so values set by a test would carry over into the
        // next one.
        setvarbyname("rate", 0, true);
        setvarbyname("throttle_interval", 5, true);
        setvarbyname("throttle_accel", 2, true);
    }
    // Services the client and the servers in turn until done, or fails after 10 s of real time.
    template <class F> bool pumpuntil(F done, loopserver *a, loopserver *b = nullptr) {
        // Uses the real clock because realmillis stands still while pumping and would never reach
        // a deadline.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before any servicing, so one that already holds succeeds without
        // moving a packet.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            serviceclient();
            if (a) a->service();
            if (b) b->service();
        }
        return true;
    }
    // Only starts the attempt; the caller has to pump before anything is connected. The port must
    // be set first, as the script command reads no port of its own.
    void connectto(loopserver &s) {
        server.port = s.port;
        runscript("connect 127.0.0.1");
    }
    bool connected(loopserver &s) {
        // Waits for both ends: the client may count as connected before the server has handled its
        // connect event, and s.client is needed for sending.
        return pumpuntil([&] { return checkmultiplayer(false) && s.client; }, &s);
    }
};

TEST_F(ClientConnection, LocalPlay) {
    EXPECT_FALSE(checkmultiplayer(true));
    capture cap;
    runscript("disconnect");
    cap.finish();
    EXPECT_EQ(cap.lines, std::vector<std::string>{"not connected"});
    EXPECT_EQ(localclientcount, 1);
}

TEST_F(ClientConnection, UpdatesGoToTheLocalServerAtTheInterval) {
    com.build = "";
    // The first call is due at once, and builds must rise even though the empty build sends
    // nothing.
    sendclientupdate(nullptr, 33);
    EXPECT_EQ(com.builds, 1);
    EXPECT_TRUE(server.packets.empty()); // nothing written, nothing sent, yet the interval restarts
    // 32 ms after the last update is still inside the interval of 33, so builds stays at 1; the
    // one further millisecond below makes the next update due.
    realmillis += 32;
    sendclientupdate(nullptr, 33);
    EXPECT_EQ(com.builds, 1);
    realmillis += 1;
    com.build = "pos";
    com.buildreliable = true;
    sendclientupdate(nullptr, 33);
    EXPECT_EQ(com.builds, 2);
    ASSERT_EQ(server.packets.size(), 1u);
    EXPECT_EQ(server.packets[0], "1r:pos");
}

TEST_F(ClientConnection, IllegalMessageInLocalPlayRejoinsOnce) {
    capture cap;
    netmsgerror("bad type");
    cap.finish();
    EXPECT_EQ(cap.lines, std::vector<std::string>{"\f3illegal network message (bad type)"});
    EXPECT_EQ(localclientcount, 1);
    // Detach comes before attach: the error leaves local play completely and then joins it again,
    // and the module sees the matching pair of callbacks.
    EXPECT_EQ(server.calls, (std::vector<std::string>{"detach", "attach"}));
    EXPECT_EQ(com.calls, (std::vector<std::string>{"ondisconnect", "onconnect local"}));
    EXPECT_EQ(com.packets, std::vector<std::string>{"1:w"}); // the welcome again
}

TEST_F(ClientConnection, ModuleRejectingItsWelcomeDoesNotRecurse) {
    // Set after SetUp, so the first welcome was accepted. The error below causes a rejoin, whose
    // welcome is rejected in turn; that second error is printed but must not start another rejoin,
    // hence a single "1:w".
    com.rejecteverything = true;
    capture cap;
    netmsgerror("bad type");
    cap.finish();
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"\f3illegal network message (bad type)", "\f3illegal network message (rejected)"}));
    EXPECT_EQ(localclientcount, 1);
    EXPECT_EQ(com.packets, std::vector<std::string>{"1:w"});
}

TEST_F(ClientConnection, UnansweredAttemptFailsOnTheFourthBoundary) {
    server.port = freeport(); // nobody listens there
    capture cap;
    runscript("connect 127.0.0.1");
    // Six steps of 3000 ms run past the end of the attempt, so the exact list of lines also shows
    // that nothing is printed after the failure.
    for (int i = 0; i < 6; i++) {
        realmillis += 3000;
        serviceclient();
    }
    cap.finish();
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"attempting to connect to 127.0.0.1", "attempting to connect...",
                                                   "attempting to connect...", "attempting to connect...",
                                                   "attempting to connect...", "\f3could not connect to server"}));
    EXPECT_FALSE(connectingtoserver());
    EXPECT_FALSE(checkmultiplayer(false));
    EXPECT_EQ(localclientcount, 1); // the attempt never left local play
    EXPECT_TRUE(com.calls.empty());
}

TEST_F(ClientConnection, AbortingAndUnresolvableNames) {
    server.port = freeport();
    capture cap;
    // The second connect aborts the first, and the first disconnect aborts the second, so the next
    // disconnect finds nothing to end. The unresolvable name leaves no attempt behind, while
    // lanconnect leaves one pending for the check below.
    runscript("connect 127.0.0.1; connect 127.0.0.1; disconnect; disconnect; connect no-such-host.invalid; lanconnect");
    EXPECT_TRUE(connectingtoserver());
    runscript("disconnect");
    cap.finish();
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"attempting to connect to 127.0.0.1", "aborting connection attempt",
                                                   "attempting to connect to 127.0.0.1", "aborting connection attempt",
                                                   "not connected", "attempting to connect to no-such-host.invalid",
                                                   "could not resolve server no-such-host.invalid",
                                                   "attempting to connect over LAN", "aborting connection attempt"}));
    EXPECT_FALSE(connectingtoserver());
}

TEST_F(ClientConnection, ConnectExchangeAndDisconnect) {
    loopserver s;
    ASSERT_TRUE(s.open());
    capture cap;
    connectto(s);
    ASSERT_TRUE(connected(s));
    EXPECT_EQ(localclientcount, 0);
    // Local play is left only when the server has answered, so the module hears ondisconnect
    // before the remote onconnect.
    EXPECT_EQ(com.calls, (std::vector<std::string>{"ondisconnect", "onconnect remote"}));
    EXPECT_TRUE(checkmultiplayer(false));
    EXPECT_EQ(connectedserverpeer()->channelCount, 3u);

    s.send(2, "hello");
    ASSERT_TRUE(pumpuntil([&] { return !com.packets.empty() && com.packets.back() == "2:hello"; }, &s));

    com.build = "pos";
    // With an interval of 0 the update is due although the clock has not moved.
    sendclientupdate(nullptr, 0);
    // No "r" here, because buildreliable kept its default of false.
    ASSERT_TRUE(pumpuntil([&] { return s.has("receive 1:pos"); }, &s));

    runscript("disconnect");
    // The first disconnect only asks the server, so both sides must be serviced before the
    // connection is over.
    ASSERT_TRUE(pumpuntil([&] { return !checkmultiplayer(false); }, &s));
    cap.finish();
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"attempting to connect to 127.0.0.1", "connected to server",
                                                   "attempting to disconnect...", "disconnected"}));
    EXPECT_TRUE(s.has("disconnect 0"));
    EXPECT_EQ(localclientcount, 1);
    EXPECT_EQ(com.calls.back(), "onconnect local");
}

TEST_F(ClientConnection, SecondDisconnectForcesTheEnd) {
    loopserver s;
    ASSERT_TRUE(s.open());
    connectto(s);
    ASSERT_TRUE(connected(s));
    capture cap;
    // Nothing is serviced between the two commands, so the second cannot rely on an answer from
    // the server and has to end the connection by itself.
    runscript("disconnect; disconnect");
    cap.finish();
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"attempting to disconnect...", "attempting to disconnect...", "disconnected"}));
    EXPECT_FALSE(checkmultiplayer(false));
    EXPECT_EQ(localclientcount, 1);
}

TEST_F(ClientConnection, ServerDisconnectReasons) {
    struct {
        int data;
        const char *text;
    } cases[] = {{7, "server FULL (maxclients)"}, {1, "end of packet"}, {9, "normal"}, {0, "normal"}};
    for (auto &c : cases) {
        loopserver s;
        ASSERT_TRUE(s.open());
        connectto(s);
        ASSERT_TRUE(connected(s));
        capture cap;
        // Only queues the request; the pump below sends it by servicing s.
        enet_peer_disconnect(s.client, enet_uint32(c.data));
        ASSERT_TRUE(pumpuntil([&] { return !checkmultiplayer(false); }, &s));
        cap.finish();
        EXPECT_EQ(cap.lines, (std::vector<std::string>{std::string("\f3server network error, disconnecting (") + c.text + ") ...",
                                                       "disconnected"}))
            << c.data;
        EXPECT_EQ(localclientcount, 1);
    }
}

TEST_F(ClientConnection, NewServerReplacesTheOldOnceItAnswers) {
    loopserver a, b;
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    connectto(a);
    ASSERT_TRUE(connected(a));
    capture cap;
    connectto(b);
    EXPECT_TRUE(checkmultiplayer(false)); // still on the old server
    // Server a is serviced as well, since the client is still connected to it until b answers.
    ASSERT_TRUE(pumpuntil([&] { return b.client && !connectingtoserver(); }, &a, &b));
    // A separate wait, because a may learn of the disconnect later than the client finishes
    // joining b.
    ASSERT_TRUE(pumpuntil([&] { return a.has("disconnect 0"); }, &a, &b));
    cap.finish();
    // The old connection is closed before the new one is announced, and no "connect local" step
    // comes between: localclientcount stays 0.
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"attempting to connect to 127.0.0.1", "disconnected", "connected to server"}));
    EXPECT_TRUE(checkmultiplayer(false));
    EXPECT_EQ(localclientcount, 0);
}

TEST_F(ClientConnection, SettingsApplyToALiveConnection) {
    // Set before connecting, to show that the new host starts with it; the later changes must
    // reach the existing host and peer.
    setvarbyname("rate", 4000, true);
    loopserver s;
    ASSERT_TRUE(s.open());
    connectto(s);
    ASSERT_TRUE(connected(s));
    ENetPeer *peer = connectedserverpeer();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->host->incomingBandwidth, 4000u);
    // The variable is in seconds and ENet's field in milliseconds: 5 becomes 5000, and 7 below
    // becomes 7000. The acceleration is passed on unscaled.
    EXPECT_EQ(peer->packetThrottleInterval, 5000u);
    setvarbyname("rate", 9000, true);
    EXPECT_EQ(peer->host->incomingBandwidth, 9000u);
    EXPECT_EQ(peer->host->outgoingBandwidth, 9000u);
    setvarbyname("throttle_interval", 7, true);
    setvarbyname("throttle_accel", 3, true);
    EXPECT_EQ(peer->packetThrottleInterval, 7000u);
    EXPECT_EQ(peer->packetThrottleAcceleration, 3u);
}

TEST_F(ClientConnection, IllegalMessageLeavesTheServer) {
    loopserver s;
    ASSERT_TRUE(s.open());
    connectto(s);
    ASSERT_TRUE(connected(s));
    capture cap;
    netmsgerror("bad type");
    // No pumping came before this, so the connection must be closed within the netmsgerror call
    // itself.
    cap.finish();
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"\f3illegal network message (bad type)", "disconnected"}));
    EXPECT_FALSE(checkmultiplayer(false));
    EXPECT_EQ(localclientcount, 1);
}

// An attempt given up after the server's answer came in (a long operation kept the host serviced, no
// frame ran) is ended at the server too, not left to its time-out.
TEST_F(ClientConnection, AbandonedAttemptTheServerAnsweredIsEndedThere) {
    loopserver s;
    ASSERT_TRUE(s.open());
    connectto(s);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!s.client && std::chrono::steady_clock::now() < deadline) {
        s.service();
        // Keeps the handshake going without serviceclient, so the server sees the client while the
        // client's side has not yet acted on the answer.
        pumpclienthost();
    }
    ASSERT_TRUE(s.client);
    EXPECT_TRUE(connectingtoserver());
    // Far longer than the wait below: only the client's word can end the peer in time.
    enet_peer_timeout(s.client, 0, 60000, 60000);
    capture cap;
    runscript("disconnect");
    cap.finish();
    EXPECT_EQ(cap.lines, std::vector<std::string>{"aborting connection attempt"});
    EXPECT_FALSE(connectingtoserver());
    EXPECT_FALSE(checkmultiplayer(false));
    // The 60 s time-out set above exceeds the pump's 10 s limit, so this event has to come from
    // the client's own disconnect message.
    ASSERT_TRUE(pumpuntil([&] { return s.has("disconnect 0"); }, &s));
    EXPECT_EQ(localclientcount, 1);
    EXPECT_TRUE(com.calls.empty()); // local play was never left
}

} // namespace
