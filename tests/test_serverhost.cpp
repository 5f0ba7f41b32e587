// The server host in-process: host options, client slots and the local client, packet building and
// delivery, the info reply and its rate limit, the status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/engine.h"
#include "fakeclientcom.h"
#include "game/game.h"
#include "net/net.h"
#include "net/packet.h"
#include "world/dynent.h"

namespace {

typedef std::vector<uint8_t> bytes;

// A module server that records what the host asks of it.
struct recordingserver : igameserver {
    // One string for each recorded hook, in call order, so a single comparison checks which hooks
    // ran and in what sequence.
    std::vector<std::string> calls;
    // Numbers the client records, so a reused slot can be told from its former client by the
    // number.
    int records = 0;
    // buildwelcome returns this as the channel of the welcome; a negative value means that none is
    // sent.
    int welcomechannel = 1;
    bytes welcome = {0x10, 0x20};
    bytes pingreply = {0x02, 0x05, 0x7F};
    int readextra = 0; // bytes parseclientpacket reads past what the packet holds
    struct parsed {
        int cn, channel;
        bool reliable;
        bytes data;
    };
    std::vector<parsed> packets;
    std::vector<bytes> broadcasts;
    int ticks = 0, lastgamemillis = -1, lastrealmillis = -1;

    // The record is an int on the heap that the host keeps until it hands it to freeclientrecord.
    void *makeclientrecord() override { return new int(++records); }
    // The number is logged before the delete because it lives in the record. Null is accepted and
    // leaves no log entry.
    void freeclientrecord(void *record) override {
        if (record) calls.push_back("free " + std::to_string(*static_cast<int *>(record)));
        delete static_cast<int *>(record);
    }
    void serverstart() override { calls.push_back("start"); }
    void dropclient(int cn) override { calls.push_back("drop " + std::to_string(cn)); }
    int admitclient(int, uint32_t) override { return 0; }
    void detachlocalclient(int cn) override { calls.push_back("detach " + std::to_string(cn)); }
    void attachlocalclient(int cn) override { calls.push_back("attach " + std::to_string(cn)); }
    const char *masteragent() override { return "test"; }
    // Puts the channel in front of the payload, so {1, 4, 5} reads as bytes 4 and 5 on channel 1.
    void copybroadcast(int channel, const uint8_t *data, int len) override {
        broadcasts.push_back(bytes(data, data + len));
        broadcasts.back().insert(broadcasts.back().begin(), (uint8_t)channel);
    }
    // Empties the packet, then reads readextra bytes past its end to put the cursor into the
    // overread state the host looks for. The packet is recorded either way.
    void parseclientpacket(int cn, int channel, bool reliable, bytecursor &p) override {
        parsed r{cn, channel, reliable, {}};
        while (p.remaining() > 0) r.data.push_back((uint8_t)p.getbyte());
        for (int i = 0; i < readextra; i++) p.getbyte();
        packets.push_back(r);
    }
    bool sendworldupdate() override { return false; }
    int buildwelcome(bytecursor &p, int) override {
        for (uint8_t b : welcome) p.putbyte(b);
        return welcomechannel;
    }
    void writepingreply(bytecursor &p) override {
        for (uint8_t b : pingreply) p.putbyte(b);
    }
    void servertick(int gm, int rm) override {
        ticks++;
        lastgamemillis = gm;
        lastrealmillis = rm;
    }
    bool browsercompatible(const char *, const char *, const char *, int, const growarray<int> &, int) override {
        return false;
    }
    void formatbrowserline(char *line, const char *, const char *, const char *, int, const growarray<int> &,
                           int) override {
        line[0] = 0;
    }
    int infoport() override { return 0; }
    int gameport() override { return 0; }
    const char *standardmaster() override { return "master.example/kmpath/"; }
    void broadcasttext(const char *text) override { calls.push_back(std::string("text ") + text); }
};

// The local client's side: every packet delivered to it.
struct recordingcom : fakeclientcom {
    std::vector<std::pair<int, bytes>> received;
    // Drains the cursor into a copy, so the bytes outlast the packet they came from.
    void receivepacket(int channel, bytecursor &p) override {
        bytes b;
        while (p.remaining() > 0) b.push_back((uint8_t)p.getbyte());
        received.push_back({channel, b});
    }
};

// Swaps in the recording module and the recording client side, and puts the old ones back
// afterwards.
struct ServerHostTest : ::testing::Test {
    recordingserver server;
    recordingcom com;
    igameserver *oldserver = nullptr;
    iclientcom *oldnet = nullptr;

    void SetUp() override {
        oldserver = gameserver;
        oldnet = clientnet;
        gameserver = &server;
        clientnet = &com;
        // Local clients left from earlier are dropped first and the calls this causes are cleared,
        // so each test starts with an empty log.
        droplocalclients();
        server.calls.clear();
    }
    void TearDown() override {
        // Must come before gameserver is restored, because the records have to go back to the
        // module that made them.
        droplocalclients();
        gameserver = oldserver;
        clientnet = oldnet;
    }
    // Joining is not used to learn the slot; the table is searched from the top for one with a
    // game state. Gives -1 if there is none.
    int joinlocal() {
        joinlocalclient();
        for (int i = clientslotcount() - 1; i >= 0; i--)
            if (clientgamestate(i)) return i;
        return -1;
    }
};

bytes packetbytes(ENetPacket *p) { return bytes(p->data, p->data + p->dataLength); }

// Turns variable arguments into the va_list that formatpacket takes. excluded receives the client
// named by an x in the format, or -1, and the caller destroys the packet.
ENetPacket *format(int &excluded, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ENetPacket *p = formatpacket(fmt, excluded, args);
    va_end(args);
    return p;
}

TEST(ServerHostOptions, LettersAndValues) {
    // The options land in globals, so all five are saved here and written back at the end.
    int savedlimit = clientlimit, savedrate = uploadrate;
    const char *savedmodule = moduleoption, *savedaddress = serveraddress, *savedmaster = masteroption;
    struct limitcase {
        const char *arg;
        // Zero, negative and unreadable counts fall back to 6, and anything above 256 is held to
        // 256.
        int limit;
    } limits[] = {{"-c0", 6}, {"-c-5", 6}, {"-cx", 6}, {"-c1", 1}, {"-c7", 7}, {"-c256", 256}, {"-c1000", 256}};
    for (auto &c : limits) {
        EXPECT_TRUE(parsehostoption(c.arg)) << c.arg;
        EXPECT_EQ(clientlimit, c.limit) << c.arg;
    }
    struct ratecase {
        const char *arg;
        // A negative rate becomes 0, while 0 itself is accepted as given.
        int rate;
    } rates[] = {{"-u0", 0}, {"-u8000", 8000}, {"-u-1", 0}};
    for (auto &c : rates) {
        EXPECT_TRUE(parsehostoption(c.arg)) << c.arg;
        EXPECT_EQ(uploadrate, c.rate) << c.arg;
    }
    EXPECT_TRUE(parsehostoption("-grpg"));
    EXPECT_STREQ(moduleoption, "rpg");
    EXPECT_TRUE(parsehostoption("-i127.0.0.9"));
    EXPECT_STREQ(serveraddress, "127.0.0.9");
    EXPECT_TRUE(parsehostoption("-mhost.example/list/"));
    EXPECT_STREQ(masteroption, "host.example/list/");
    // Other letters, a capital C, a lone dash, a missing dash and an empty string are not host
    // options. The false result tells the caller that the argument was not used.
    for (const char *other : {"-d", "-x", "-n", "-C4", "-", "c4", ""}) EXPECT_FALSE(parsehostoption(other)) << other;
    clientlimit = savedlimit;
    uploadrate = savedrate;
    moduleoption = savedmodule;
    serveraddress = savedaddress;
    masteroption = savedmaster;
}

TEST(ServerHostReasons, TableAndOutOfRange) {
    const char *expect[] = {"normal", "end of packet", "client num", "kicked/banned", "tag type", "ip is banned",
                            "server is in private mode", "server FULL (maxclients)"};
    // The table has eight reasons, 0 to 7; the numbers just outside it on either side read as
    // "normal".
    for (int i = 0; i < 8; i++) EXPECT_STREQ(disconnectreason(i), expect[i]);
    EXPECT_STREQ(disconnectreason(8), "normal");
    EXPECT_STREQ(disconnectreason(-1), "normal");
}

TEST_F(ServerHostTest, LocalClientJoinsWithItsWelcomeAndLeaves) {
    int n = joinlocal();
    ASSERT_GE(n, 0);
    EXPECT_TRUE(anylocalclients());
    // The welcome arrives during the join itself, with no server slice in between.
    ASSERT_EQ(com.received.size(), 1u);
    EXPECT_EQ(com.received[0].first, 1);
    EXPECT_EQ(com.received[0].second, (bytes{0x10, 0x20}));
    ASSERT_NE(clientgamestate(n), nullptr);
    // Copied now, because the record is gone by the time the calls are compared.
    int record = *static_cast<int *>(clientgamestate(n));
    // A local client has no network peer, so its address is 0. The network test uses this to find
    // the remote one.
    EXPECT_EQ(clientpeerhost(n), 0u);
    int slots = clientslotcount();

    droplocalclients();
    EXPECT_FALSE(anylocalclients());
    EXPECT_EQ(clientgamestate(n), nullptr);
    // The module hears of the detach while the record still exists; freeing comes after it.
    EXPECT_EQ(server.calls, (std::vector<std::string>{"attach " + std::to_string(n), "detach " + std::to_string(n),
                                                       "free " + std::to_string(record)}));
    // The freed slot is the one the next client gets, with a new record.
    EXPECT_EQ(joinlocal(), n);
    // The table did not grow, so the slot was reused and not added.
    EXPECT_EQ(clientslotcount(), slots);
    EXPECT_NE(*static_cast<int *>(clientgamestate(n)), record);
}

TEST_F(ServerHostTest, SlotLookupsOutOfRange) {
    joinlocal();
    // One below the table, the first index past its end, and one far beyond it.
    for (int n : {-1, clientslotcount(), 1 << 20}) {
        EXPECT_EQ(clientgamestate(n), nullptr) << n;
        EXPECT_EQ(clientpeerhost(n), 0u) << n;
    }
}

TEST_F(ServerHostTest, NoWelcomeOnANegativeChannel) {
    // Set before the join, since the welcome is built while joining.
    server.welcomechannel = -1;
    joinlocal();
    EXPECT_TRUE(com.received.empty());
}

TEST_F(ServerHostTest, LocalPacketsReachTheServerAndAnOverreadKeepsTheLocalClient) {
    int n = joinlocal();
    server.calls.clear();
    uint8_t data[] = {1, 2, 3};
    // The packet's flag becomes the reliable argument of parseclientpacket, and the channel is
    // passed through.
    localpacketin(2, enet_packet_create(data, sizeof(data), ENET_PACKET_FLAG_RELIABLE));
    // From here on the module reads one byte more than the packet holds. A remote client is
    // expelled for this, but a local one keeps its slot and no drop or detach is logged.
    server.readextra = 1;
    localpacketin(1, enet_packet_create(data, 1, 0));
    ASSERT_EQ(server.packets.size(), 2u);
    EXPECT_EQ(server.packets[0].cn, n);
    EXPECT_EQ(server.packets[0].channel, 2);
    EXPECT_TRUE(server.packets[0].reliable);
    EXPECT_EQ(server.packets[0].data, (bytes{1, 2, 3}));
    EXPECT_FALSE(server.packets[1].reliable);
    EXPECT_NE(clientgamestate(n), nullptr);
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(ServerHostTest, LocalPacketWithoutALocalClientIsDropped) {
    uint8_t data[] = {9};
    // The fixture dropped the local clients and this test joins none, so there is no client number
    // to hand the packet over with.
    localpacketin(0, enet_packet_create(data, 1, 0));
    EXPECT_TRUE(server.packets.empty());
}

TEST_F(ServerHostTest, ExpellingALocalClientDoesNothing) {
    int n = joinlocal();
    server.calls.clear();
    // The three calls cover a local client, a negative number and the first number past the table.
    // The empty log shows that none of them reached the module.
    expelclient(n, DISC_KICK);
    expelclient(-1, DISC_KICK);
    expelclient(clientslotcount(), DISC_KICK);
    EXPECT_NE(clientgamestate(n), nullptr);
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(ServerHostTest, FormattedPacketBytes) {
    static const int values[] = {1, -1, 200};
    static const uint8_t block[] = {0xAA, 0xBB};
    // Small integers take one byte, -1 being 0xFF. 128 becomes 0x80 and two bytes, low byte first;
    // 40000 becomes 0x81 and four bytes, 40 9C 00 00. The letter r marks the packet reliable and x
    // names the excluded client, and neither adds bytes. A digit repeats the letter before it, and
    // an unknown letter takes no argument.
    struct formatcase {
        const char *name;
        bool reliable;
        bytes expect;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own argument list and build its packet when the loop gets there.
        ENetPacket *(*build)(int &excluded);
        int excluded;
    } cases[] = {
        {"ri3", true, {0x01, 0x80, 0x80, 0x00, 0x81, 0x40, 0x9C, 0x00, 0x00},
         [](int &x) { return format(x, "ri3", 1, 128, 40000); }, -1},
        {"unknown letters skipped", false, {0x05, 0x06}, [](int &x) { return format(x, "i?i", 5, 6); }, -1},
        {"v", false, {0x01, 0xFF, 0x80, 0xC8, 0x00}, [](int &x) { return format(x, "v", 3, values); }, -1},
        {"s", false, {0x61, 0x62, 0x00}, [](int &x) { return format(x, "s", "ab"); }, -1},
        {"m", false, {0x07, 0xAA, 0xBB}, [](int &x) { return format(x, "im", 7, 2, block); }, -1},
        {"x", true, {0x02}, [](int &x) { return format(x, "rxi", 3, 2); }, 3},
        {"empty", false, {}, [](int &x) { return format(x, ""); }, -1},
    };
    for (auto &c : cases) {
        // -9 is neither -1 nor a client used here, so the check below proves that formatpacket
        // sets excluded even when the format has no x.
        int excluded = -9;
        ENetPacket *p = c.build(excluded);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(packetbytes(p), c.expect) << c.name;
        EXPECT_EQ((p->flags & ENET_PACKET_FLAG_RELIABLE) != 0, c.reliable) << c.name;
        EXPECT_EQ(excluded, c.excluded) << c.name;
        enet_packet_destroy(p);
    }
}

TEST_F(ServerHostTest, RawBlocksGrowThePacket) {
    std::vector<uint8_t> big(6000, 0x5A);
    int excluded;
    ENetPacket *p = format(excluded, "imi", 1, (int)big.size(), big.data(), 2);
    ASSERT_NE(p, nullptr);
    // One byte for the 1, 6000 for the block and one for the 2 make 6002. The block ends at index
    // 6000 and the closing 2 sits at 6001, so growing lost nothing on either side.
    ASSERT_EQ(p->dataLength, big.size() + 2);
    EXPECT_EQ(p->data[0], 1);
    EXPECT_EQ(p->data[big.size()], 0x5A);
    EXPECT_EQ(p->data[big.size() + 1], 2);
    enet_packet_destroy(p);
}

TEST_F(ServerHostTest, SendToAllPassesTheBroadcastCopyAndSkipsTheExcluded) {
    int n = joinlocal();
    com.received.clear();
    // Client -1 means everyone. The result is null because no peer holds the packet once it has
    // gone to the local client.
    EXPECT_EQ(sendformatted(-1, 1, "ri2", 4, 5), nullptr);
    // Excluding n keeps the packet from that client, but the module still gets its broadcast copy.
    EXPECT_EQ(sendformatted(-1, 1, "xi", n, 6), nullptr);
    // Sent to a single client, so copybroadcast is not called. That makes two broadcasts and two
    // deliveries out of three sends.
    EXPECT_EQ(sendformatted(n, 2, "i", 7), nullptr);
    ASSERT_EQ(server.broadcasts.size(), 2u);
    EXPECT_EQ(server.broadcasts[0], (bytes{1, 4, 5}));
    EXPECT_EQ(server.broadcasts[1], (bytes{1, 6}));
    ASSERT_EQ(com.received.size(), 2u);
    EXPECT_EQ(com.received[0], (std::pair<int, bytes>{1, {4, 5}}));
    EXPECT_EQ(com.received[1], (std::pair<int, bytes>{2, {7}}));
}

TEST_F(ServerHostTest, SendingToAFreeOrMissingSlotDeliversNothing) {
    // n is kept past the drop, so it names a slot that exists in the table but is free.
    int n = joinlocal();
    droplocalclients();
    com.received.clear();
    EXPECT_EQ(sendformatted(n, 1, "i", 1), nullptr);
    EXPECT_EQ(sendformatted(clientslotcount() + 3, 1, "i", 1), nullptr);
    EXPECT_TRUE(com.received.empty());
    EXPECT_TRUE(server.broadcasts.empty());
}

TEST_F(ServerHostTest, FilesGoOnlyToRemoteClientsOrAConnectedServer) {
    int n = joinlocal();
    com.received.clear();
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("map", f);
    // The slot is in use but local, so the file is not sent. The next call means the server this
    // client is connected to, and there is none; the last one names a slot past the table. The
    // file stays the test's to close.
    EXPECT_FALSE(sendfilepacket(n, 2, f, "il", 48));
    EXPECT_FALSE(sendfilepacket(-1, 2, f, "il", 48));
    EXPECT_FALSE(sendfilepacket(clientslotcount(), 2, f, ""));
    fclose(f);
    EXPECT_TRUE(com.received.empty());
}

TEST_F(ServerHostTest, InfoReplyEchoesTheRequestThenTheModulesReply) {
    // len is the size of the request at the start of the buffer and size the room in total. With
    // 10 of 12 bytes used, two of the module's three reply bytes fit; with 10 of 10, none do.
    struct replycase {
        const char *name;
        int len, size;
        bytes expect;
    } cases[] = {
        {"ping", 1, 5000, {0x05, 0x02, 0x05, 0x7F}},
        {"ten bytes", 10, 5000, {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x02, 0x05, 0x7F}},
        {"room for part", 10, 12, {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x02, 0x05}},
        {"full buffer", 10, 10, {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (auto &c : cases) {
        uint8_t buf[5000 + 8];
        // The filler shows a write past the limit: buf[c.size] must keep it. The eight spare bytes
        // make that index valid when size is 5000.
        memset(buf, 0xEE, sizeof(buf));
        buf[0] = 0x05;
        for (int i = 1; i < 10; i++) buf[i] = (uint8_t)i;
        int len = writeinforeply(buf, c.len, c.size);
        EXPECT_EQ(bytes(buf, buf + len), c.expect) << c.name;
        EXPECT_EQ(buf[c.size], 0xEE) << c.name;
    }
}

TEST(InfoRateLimit, PerSourceAndTotalPerSecond) {
    struct step {
        uint32_t host, millis;
        int times;   // requests in a row
        int allowed; // how many of them are answered
    };
    // One source gets five answers a second, counted apart from the others. In the wrap case
    // 0xFFFFFF00 to 0xFFFFFFFF is 255 ms, still the same second, while on to 0x400 is 1280 ms and
    // opens a new one. A clock that steps back also starts afresh.
    struct limitcase {
        const char *name;
        std::vector<step> steps;
    } cases[] = {
        {"one source, one second", {{1, 0, 5, 5}, {1, 999, 3, 0}}},
        {"a new second", {{1, 100, 7, 5}, {1, 1100, 7, 5}}},
        {"sources apart", {{1, 0, 5, 5}, {2, 10, 5, 5}, {1, 20, 1, 0}}},
        {"clock wraps", {{1, 0xFFFFFF00u, 5, 5}, {1, 0xFFFFFFFFu, 1, 0}, {1, 0x00000400u, 5, 5}}},
        {"clock steps back", {{1, 50000, 5, 5}, {1, 1000, 5, 5}}},
    };
    for (auto &c : cases) {
        inforatelimit *limit = new inforatelimit;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const step &s = c.steps[i];
            int allowed = 0;
            // A true result adds one, so the sum is the number of requests answered.
            for (int k = 0; k < s.times; k++) allowed += allowinforeply(*limit, s.host, s.millis);
            EXPECT_EQ(allowed, s.allowed) << c.name << " step " << i;
        }
        delete limit;
    }

    // Many sources in one second: the total caps them all, then a new second opens again.
    inforatelimit *limit = new inforatelimit;
    int allowed = 0;
    // Each source asks twice, below its own limit of five, so only the shared total can stop any
    // of the 400 requests.
    for (uint32_t host = 1; host <= 200; host++)
        allowed += allowinforeply(*limit, host, 0) + allowinforeply(*limit, host, 0);
    EXPECT_EQ(allowed, INFOTOTAL);
    // A source not seen before is refused too while the total is used up. At 1000 ms, a full
    // second after the first request, the total starts again.
    EXPECT_FALSE(allowinforeply(*limit, 999, 999));
    EXPECT_TRUE(allowinforeply(*limit, 999, 1000));
    delete limit;

    // More sources in a second than the table holds: the unknown ones wait for a slot to expire.
    limit = new inforatelimit;
    for (uint32_t host = 1; host <= INFOSOURCES; host++) {
        // Resetting the total for each source keeps the shared cap out of the way while the table
        // fills.
        limit->total = 0;
        ASSERT_TRUE(allowinforeply(*limit, host, 500));
    }
    limit->total = 0;
    EXPECT_FALSE(allowinforeply(*limit, INFOSOURCES + 1, 600));
    // Source 3 already has a slot and has used one of its five answers, so a full table does not
    // hold it back.
    EXPECT_TRUE(allowinforeply(*limit, 3, 600));
    // The slots date from 500, so at 1500 they are a full second old and can be given to a new
    // source.
    EXPECT_TRUE(allowinforeply(*limit, INFOSOURCES + 1, 1500));
    delete limit;
}

TEST(ServerHostStatus, LineOnlyWhenSomethingHappened) {
    fixedstring line;
    EXPECT_FALSE(formatstatusline(line, 0, 0, 0));
    // The byte counts cover a minute: 61440 / 1024 / 60 is 1.0, and half of that is 0.5.
    ASSERT_TRUE(formatstatusline(line, 2, 61440, 30720));
    EXPECT_STREQ(line, "status: 2 remote clients, 1.0 send, 0.5 rec (K/sec)\n");
    // 100 bytes round to 0.0, yet the line is still written, since the test is for any traffic and
    // not for the rounded figure.
    ASSERT_TRUE(formatstatusline(line, 0, 0, 100));
    EXPECT_STREQ(line, "status: 0 remote clients, 0.0 send, 0.0 rec (K/sec)\n");
}

TEST_F(ServerHostTest, LocalSliceTicksTheModuleWithTheFrameClocks) {
    int savedgame = gamemillis, savedreal = realmillis;
    gamemillis = 1234;
    realmillis = 5678;
    joinlocal();
    localclientcount = 7; // recounted from the table at the start of the slice
    // The two clocks are set apart, so this shows that each reaches servertick in its own place
    // and is not mixed up with the other.
    serverframe(0);
    EXPECT_EQ(server.ticks, 1);
    EXPECT_EQ(server.lastgamemillis, 1234);
    EXPECT_EQ(server.lastrealmillis, 5678);
    EXPECT_EQ(localclientcount, 1);
    EXPECT_EQ(remoteclientcount, 0);
    gamemillis = savedgame;
    realmillis = savedreal;
}


// A module whose server is the test's own, so startserverhost can be run in-process without -d.
struct hostmodule : igame {
    // Set before each start. makeserver hands out this object, so the test can look at the calls
    // afterwards.
    recordingserver *server = nullptr;
    igameclient *makeclient() override { return nullptr; }
    igameserver *makeserver() override { return server; }
} testhostmodule;
// The initializer runs before main, so the name is known to startserverhost by the time any test
// runs; the variable exists to make the call.
int hostmoduleregistered = registergamemodule("kmtesthost", &testhostmodule);

// startserverhost replaces the module, the client side and the master address, all of them
// globals, so they are saved before the first case and restored after the last.
TEST(ServerHostStart, MasterAddressFromTheOptionOrTheModule) {
    igameserver *savedserver = gameserver;
    igameclient *savedclient = gameclient;
    iclientcom *savednet = clientnet;
    icliententities *savedents = cliententities;
    const char *savedmodule = moduleoption, *savedmaster = masteroption;
    growarray<char *> savedargs = deferredargs;
    // The deferred arguments are copied above and emptied here, so the starts run without them.
    deferredargs.setsize(0);
    fixedstring savedhost, savedpath;
    copystring(savedhost, masterhost);
    copystring(savedpath, masterpath);

    // The address is split at its first slash, which stays with the path: "other.example/a/b"
    // gives "other.example" and "/a/b". Without a slash the path is "/". With no option the
    // module's standardmaster is used.
    struct mastercase {
        const char *option, *host, *path;
    } cases[] = {
        {nullptr, "master.example", "/kmpath/"},
        {"other.example/a/b", "other.example", "/a/b"},
        {"plainhost", "plainhost", "/"},
        {"", "", ""}, // a bare -m: no master, nothing is registered
    };
    for (auto &c : cases) {
        // Lives for one case, so gameserver must be restored after the loop before anything else
        // uses it.
        recordingserver server;
        testhostmodule.server = &server;
        moduleoption = "kmtesthost";
        masteroption = c.option;
        startserverhost(false);
        EXPECT_EQ(gameserver, &server);
        EXPECT_EQ(server.calls, std::vector<std::string>{"start"});
        EXPECT_STREQ(masterhost, c.host) << (c.option ? c.option : "(none)");
        EXPECT_STREQ(masterpath, c.path) << (c.option ? c.option : "(none)");
        // Started with false, the host opens no listening socket, and the module sees its start
        // and nothing else.
        EXPECT_EQ(listenhost, nullptr);
    }

    gameserver = savedserver;
    gameclient = savedclient;
    clientnet = savednet;
    cliententities = savedents;
    moduleoption = savedmodule;
    masteroption = savedmaster;
    deferredargs = savedargs;
    copystring(masterhost, savedhost);
    copystring(masterpath, savedpath);
}


// The network side in-process over loopback: the test stands in for the dedicated start-up by opening
// the host and the info socket on ports the system picks, and drives both ends until what it waits for
// has happened (with a deadline, never a guessed delay).
struct ServerHostNetworkTest : ServerHostTest {
    // The addresses as bound, with the real ports, for the client ends to connect and send to.
    ENetAddress serveraddr, infoaddr;
    int savedlimit = 0, savedgame = 0, savedreal = 0;
    fixedstring savedpath;
    // Holds every ENet host the tests create, so TearDown can destroy them even after a failed
    // assertion.
    std::vector<ENetHost *> clienthosts;

    void SetUp() override {
        ServerHostTest::SetUp();
        ASSERT_EQ(enet_initialize(), 0);
        savedlimit = clientlimit;
        savedgame = gamemillis;
        savedreal = realmillis;
        copystring(savedpath, masterpath);
        // A bare -m leaves the same empty path. TearDown puts the saved one back.
        masterpath[0] = 0;
        // With room for one remote client, a second connection is already one too many.
        clientlimit = 1;
        ENetAddress any;
        enet_address_set_host(&any, "127.0.0.1");
        any.port = 0;
        listenhost = createlistenhost(any);
        ASSERT_NE(listenhost, nullptr);
        // Port 0 was asked for, so the real port has to be read back before a client can connect.
        ASSERT_EQ(enet_socket_get_address(listenhost->socket, &serveraddr), 0);
        infosocket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        ASSERT_EQ(enet_socket_bind(infosocket, &any), 0);
        // Without this, a slice with no ping waiting would block on the info socket.
        enet_socket_set_option(infosocket, ENET_SOCKOPT_NONBLOCK, 1);
        ASSERT_EQ(enet_socket_get_address(infosocket, &infoaddr), 0);
    }
    void TearDown() override {
        // The server goes first, while the recording module is still installed, then the client
        // hosts. ENet is shut down only after the hosts are gone, and the base class restores the
        // globals last.
        shutdownserverhost();
        for (ENetHost *h : clienthosts) enet_host_destroy(h);
        clientlimit = savedlimit;
        gamemillis = savedgame;
        realmillis = savedreal;
        copystring(masterpath, savedpath);
        enet_deinitialize();
        ServerHostTest::TearDown();
    }

    struct clientend {
        ENetHost *host = nullptr;
        ENetPeer *peer = nullptr;
        bool connected = false, disconnected = false;
        // The number sent with the disconnect, one of the DISC_ values when the server expels; -1
        // until then.
        int reason = -1;
        std::vector<std::pair<int, bytes>> received;
    };
    // Only begins the handshake. It finishes while rununtil services both ends, so a test has to
    // wait for connected.
    clientend connectclient() {
        clientend c;
        c.host = enet_host_create(nullptr, 1, 2, 0, 0);
        clienthosts.push_back(c.host);
        c.peer = enet_host_connect(c.host, &serveraddr, 2, 0);
        return c;
    }
    // Takes all events that are ready without waiting. A received packet belongs to the receiver,
    // so its bytes are copied and it is destroyed here.
    void service(clientend &c) {
        ENetEvent e;
        while (enet_host_service(c.host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) c.connected = true;
            if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                c.disconnected = true;
                c.reason = (int)e.data;
            }
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                c.received.push_back({e.channelID, packetbytes(e.packet)});
                enet_packet_destroy(e.packet);
            }
        }
    }
    // Connect requests that are never followed up, from a host of their own bound to source.
    ENetHost *abandonedattempts(const char *source, int count) {
        ENetAddress from;
        enet_address_set_host(&from, source);
        from.port = 0;
        // Every attempt occupies a peer of this host, so it needs as many peers as attempts.
        ENetHost *h = enet_host_create(&from, (size_t)count, 2, 0, 0);
        if (!h) return nullptr;
        clienthosts.push_back(h);
        for (int i = 0; i < count; i++) enet_host_connect(h, &serveraddr, 2, 0);
        // Sends the requests at once. The host is not serviced afterwards, so the server's answers
        // are never acknowledged.
        enet_host_flush(h);
        return h;
    }
    // The connect ids of the server's peers that still wait for the end of the handshake.
    std::vector<enet_uint32> halfopenids(const char *source = nullptr) {
        ENetAddress from = {0, 0};
        if (source) enet_address_set_host(&from, source);
        std::vector<enet_uint32> ids;
        for (size_t i = 0; i < listenhost->peerCount; i++) {
            ENetPeer &p = listenhost->peers[i];
            // In this state the server has answered a connect request and waits for the client to
            // acknowledge it. Without a source, peers from all addresses are taken.
            if (p.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && (!source || p.address.host == from.host))
                ids.push_back(p.connectID);
        }
        return ids;
    }
    // Runs server slices and services the clients until done() holds; false at the deadline.
    template <class F> bool rununtil(std::vector<clientend *> ends, F done) {
        uint32_t start = enet_time_get();
        // The unsigned difference stays right when ENet's clock wraps; after 20 seconds the wait
        // counts as failed.
        while (enet_time_get() - start < 20000) {
            // The server runs first and the clients second, so what a slice sends can be seen by
            // done in the same pass.
            serverframe(1);
            for (clientend *c : ends) service(*c);
            if (done()) return true;
        }
        return false;
    }
};

TEST_F(ServerHostNetworkTest, WelcomeThenAnOverreadPacketExpelsWithEndOfPacket) {
    clientend a = connectclient();
    // Waits for the welcome as well as the connection, since the packet may arrive later than the
    // connect event.
    ASSERT_TRUE(rununtil({&a}, [&] { return a.connected && !a.received.empty(); }));
    EXPECT_EQ(a.received[0], (std::pair<int, bytes>{1, {0x10, 0x20}}));
    EXPECT_TRUE(anyremoteclients());
    int n = -1;
    // Only a client with a network peer has a nonzero address, so this finds the slot the
    // connection was given.
    for (int i = 0; i < clientslotcount(); i++)
        if (clientpeerhost(i)) n = i;
    ASSERT_GE(n, 0);
    EXPECT_EQ(clientpeerhost(n), htonl(0x7F000001));
    ENetPacket *held = sendformatted(n, 1, "ri", 42);
    ASSERT_NE(held, nullptr); // queued on the peer until the next flush

    uint8_t data[] = {3, 4};
    enet_peer_send(a.peer, 0, enet_packet_create(data, sizeof(data), ENET_PACKET_FLAG_RELIABLE));
    ASSERT_TRUE(rununtil({&a}, [&] { return !server.packets.empty(); }));
    EXPECT_EQ(server.packets[0].cn, n);
    EXPECT_TRUE(server.packets[0].reliable);
    EXPECT_EQ(server.packets[0].data, (bytes{3, 4}));
    // An ordinary packet leaves the client in place, so the expulsion below comes from the
    // overread alone.
    EXPECT_NE(clientgamestate(n), nullptr);

    // The same client now sends a one-byte packet and the module reads two, which the host answers
    // with DISC_EOP.
    server.readextra = 1;
    server.calls.clear();
    enet_peer_send(a.peer, 1, enet_packet_create(data, 1, ENET_PACKET_FLAG_RELIABLE));
    ASSERT_TRUE(rununtil({&a}, [&] { return a.disconnected; }));
    EXPECT_EQ(a.reason, DISC_EOP);
    EXPECT_EQ(clientgamestate(n), nullptr);
    ASSERT_GE(server.calls.size(), 3u);
    // The module is told of the drop before the text goes out to those who remain.
    EXPECT_EQ(server.calls[0], "drop " + std::to_string(n));
    EXPECT_EQ(server.calls[2], "text client (127.0.0.1) disconnected because: end of packet\n");
    bool seen42 = false;
    // The 42 was sent before the expulsion, so it has to arrive in spite of it.
    for (auto &r : a.received) seen42 |= r == std::pair<int, bytes>{1, {42}};
    EXPECT_TRUE(seen42);
}

TEST_F(ServerHostNetworkTest, OneClientTooManyIsToldTheServerIsFull) {
    clientend a = connectclient();
    ASSERT_TRUE(rununtil({&a}, [&] { return a.connected && !a.received.empty(); }));
    clientend b = connectclient();
    ASSERT_TRUE(rununtil({&a, &b}, [&] { return b.disconnected; }));
    EXPECT_EQ(b.reason, DISC_MAXCLIENTS);
    // The refusal comes before any welcome, so the second client learns nothing but the reason,
    // and the first is left alone.
    EXPECT_TRUE(b.received.empty());
    EXPECT_FALSE(a.disconnected);
    EXPECT_EQ(remoteclientcount, 1);

    // When the first leaves, the host hears of it and the slot is free again.
    server.calls.clear();
    enet_peer_disconnect(a.peer, 0);
    // The log was emptied just before, so the first entry can only come from the client leaving.
    ASSERT_TRUE(rununtil({&a}, [&] { return !server.calls.empty(); }));
    EXPECT_EQ(remoteclientcount, 0);
    EXPECT_EQ(server.calls[0].rfind("drop ", 0), 0u);
}

TEST_F(ServerHostNetworkTest, InfoPingsAreAnsweredThroughTheSlice) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ASSERT_NE(s, ENET_SOCKET_NULL);
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    uint8_t request[10] = {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ENetBuffer buf;
    buf.data = request;
    buf.dataLength = sizeof(request);
    ASSERT_EQ(enet_socket_send(s, &infoaddr, &buf, 1), (int)sizeof(request));
    uint8_t reply[6000];
    int len = 0;
    ENetAddress from;
    // The socket does not block, so a pass without a reply gives no length and the loop runs
    // another slice.
    ASSERT_TRUE(rununtil({}, [&] {
        ENetBuffer in;
        in.data = reply;
        in.dataLength = sizeof(reply);
        len = enet_socket_receive(s, &from, &in, 1);
        return len > 0;
    }));
    EXPECT_EQ(bytes(reply, reply + len), (bytes{0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x02, 0x05, 0x7F}));
    // The reply must come from the info port that was asked, as a browser matches replies by their
    // sender.
    EXPECT_EQ(from.port, infoaddr.port);
    EXPECT_GT(server.ticks, 0);
    // With a listening host a slice hands the module one clock for both arguments, unlike the
    // local slice tested above.
    EXPECT_EQ(server.lastgamemillis, server.lastrealmillis);
    enet_socket_destroy(s);
}

// Connect requests nobody follows up must not keep a player out: one address holds only a few half-open
// peers, all of them together only a few more, and none of them for long.
TEST_F(ServerHostNetworkTest, AbandonedConnectRequestsKeepNoOneOut) {
    struct {
        // The first case presses on the limit for one address, 64 requests from a single source;
        // the second on the limit for all, with 8 requests from each of 6.
        int sources, attempts;
    } cases[] = {{1, 64}, {6, 8}};
    for (auto &k : cases) {
        SCOPED_TRACE(k.sources);
        std::vector<ENetHost *> floods;
        // Each request goes in a datagram of its own; the server has seen them all once it counted them.
        enet_uint32 received = listenhost->totalReceivedPackets + (enet_uint32)(k.sources * k.attempts);
        for (int s = 0; s < k.sources; s++) {
            std::string source = "127.0.0." + std::to_string(s + 1); // the player's own address first
            floods.push_back(abandonedattempts(source.c_str(), k.attempts));
            ASSERT_NE(floods.back(), nullptr);
        }
        ASSERT_TRUE(rununtil({}, [&] { return listenhost->totalReceivedPackets >= received; }));
        // What stays is the newest of each address, then the newest of all: with the sources sent one
        // after the other, the last few attempts of the last few sources.
        std::vector<enet_uint32> all = halfopenids(), newest;
        for (int s = 0; s < k.sources; s++) {
            std::string source = "127.0.0." + std::to_string(s + 1);
            EXPECT_LE(halfopenids(source.c_str()).size(), (size_t)HALFOPENPERHOST) << source;
            // The total has room for this many sources at their full share. The earlier ones were
            // pushed out by later requests, so none of their ids are expected.
            if (s < k.sources - HALFOPENTOTAL / HALFOPENPERHOST) continue;
            // ENet gives each connect the first free peer, so peers[i] is attempt i. The server
            // stores the connect id the client chose, which lets the two ends be compared.
            for (int i = k.attempts - HALFOPENPERHOST; i < k.attempts; i++) newest.push_back(floods[s]->peers[i].connectID);
        }
        EXPECT_LE(all.size(), (size_t)HALFOPENTOTAL);
        // The server's ids come in the order of its peer slots, which says nothing about age, so
        // both lists are sorted first.
        std::sort(all.begin(), all.end());
        std::sort(newest.begin(), newest.end());
        EXPECT_EQ(all, newest);

        clientend player = connectclient();
        ASSERT_TRUE(rununtil({&player}, [&] { return player.connected && !player.received.empty(); }));
        EXPECT_FALSE(player.disconnected);
        EXPECT_EQ(remoteclientcount, 1);
        enet_peer_disconnect(player.peer, 0);
        // The player has to be gone before the next case, because the limit of one would refuse
        // the next one.
        ASSERT_TRUE(rununtil({&player}, [&] { return remoteclientcount == 0; }));
    }

    // Half-open peers go once they are HALFOPENTIME old, not before.
    ASSERT_FALSE(halfopenids().empty());
    // Moving ENet's clock saves the real wait. It stops a second short of HALFOPENTIME, which
    // leaves room for the time the test itself takes; the second step then passes the limit.
    enet_time_set(enet_time_get() + HALFOPENTIME - 1000);
    serverframe(0);
    EXPECT_FALSE(halfopenids().empty());
    enet_time_set(enet_time_get() + 1000);
    serverframe(0);
    EXPECT_TRUE(halfopenids().empty());
}

} // namespace
