// The shooter client's side of the protocol: queue entries, the client packet with its position record,
// rosters, player info and ping, the spectator filter, and the least reading of the server's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consolecapture.h"
#include "core/engine.h"
#include "fakegameserver.h"
#include "game/shooter/modes.h"
#include "game/shooter/shooter.h"
#include "net/net.h"
#include "testworld.h"

namespace {

// Drives the client's protocol code directly and compares raw bytes in both directions. The
// fixture installs a recording server and joins the one local client. Tests then queue messages
// and build a packet, or hand received bytes to receivepacket. Channel-1 bytes come back from the
// build, while the position record reaches the recording server on channel 0 during that same
// build. The game client and its player outlive a test, so the fixture resets the state that tests
// share, and expectations depend on those starting values.
typedef std::vector<uint8_t> bytes;

// Keeps what the local client sends, by channel, and welcomes it with the given bytes.
struct packetsink : fakegameserver {
    std::vector<std::pair<int, bytes>> packets;
    // Kept in step with packets: reliable[i] is the flag that arrived with packets[i].
    std::vector<bool> reliable;
    // Read when a local client joins, so a test must fill it before calling joinlocalclient.
    bytes welcome;
    void parseclientpacket(int, int channel, bool isreliable, bytecursor &p) override {
        bytes b;
        while (p.remaining() > 0) b.push_back((uint8_t)p.getbyte());
        // The packet is copied byte by byte until the cursor is empty, because the cursor's buffer
        // belongs to the caller.
        packets.push_back({channel, b});
        reliable.push_back(isreliable);
    }
    int buildwelcome(bytecursor &p, int) override {
        for (uint8_t b : welcome) p.putbyte(b);
        // An empty welcome returns -1, which is what the fixture's own join gets; a filled one
        // returns 1.
        return welcome.empty() ? -1 : 1;
    }
};

// Lines may carry colour codes ahead of the text.
bool printed(const consolecapture &c, const char *text) {
    // A substring match, so a colour code or other prefix does not matter; the text itself must
    // lie within one captured line.
    for (const std::string &l : c.lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The sink is a member and dies with the fixture, while gameserver is a global, so the old pointer
// is saved here and put back in TearDown.
struct ShooterProtocolTest : ::testing::Test {
    packetsink sink;
    igameserver *oldserver = nullptr;
    fpsclient *client = nullptr;
    fpsclient::clientcom *com = nullptr;
    fpsplayer *player = nullptr;

    void SetUp() override {
        if (!gameclient || strcmp(gameclient->moduleident(), "fps")) startgamemodule("fps");
        client = static_cast<fpsclient *>(gameclient);
        com = &client->com;
        player = client->player1;
        oldserver = gameserver;
        // The sink has to be installed before the drop and join below, so that the join is made
        // with it and not with the previous server.
        gameserver = &sink;
        droplocalclients();
        joinlocalclient();
        // These fields are set after the join, so a test starts from known values and not from
        // what joining or an earlier test left. Player info counts as already sent and no roster
        // is due, which keeps both out of packets unless a test asks for them.
        com->pending.setsize(0);
        com->playerinfosent = true;
        com->senditemroster = false;
        com->connected = true;
        com->remote = com->spectator = false;
        // With both clocks at 0 no ping is due; a test that moves lastmillis more than 250 past
        // lastping gets one at the end of its packet.
        com->lastping = 0;
        client->lastmillis = 0;
        client->gamemode = client->nextmode = 0;
        // A negative number suppresses the position record, so tests that want one must assign a
        // number first.
        player->clientnum = -1;
        player->privilege = 0;
        player->clientstate = CS_ALIVE;
    }
    void TearDown() override {
        // Local clients are dropped while the sink is still the server; only then is the old
        // server restored.
        droplocalclients();
        gameserver = oldserver;
        // The list holds raw pointers made by addentity, so they are deleted here; otherwise the
        // next test would find these entities at the low indices it expects for its own.
        growarray<worldentity *> &ents = client->ents.ents;
        while (!ents.empty()) delete ents.pop();
    }
    bytes pending() const { return bytes(com->pending.getbuf(), com->pending.getbuf() + com->pending.length()); }
    // Runs buildpacket into a packet of the given room; the channel-1 bytes.
    bytes build(bool &reliable, int room = 5000) {
        std::vector<uint8_t> buf(room);
        bytecursor p(buf.data(), 0, room);
        reliable = false;
        // The return value is the channel for the filled buffer. The position record is not in it:
        // it has gone to the sink by the time this returns.
        EXPECT_EQ(com->buildpacket(p, reliable, player), 1);
        return bytes(buf.begin(), buf.begin() + p.pos);
    }
    // Feeds one whole packet on channel 1. State that lasts for a single packet, such as having
    // seen a map switch, therefore ends with each call.
    void read(const bytes &b) {
        bytecursor p(b.data(), (int)b.size());
        com->receivepacket(1, p);
    }
    // Entities are numbered in the order they are added, and rosters refer to them by that index,
    // so the order of calls in a test matters.
    void addentity(int type, vec o = vec(), int attr1 = 0) {
        worldentity *e = client->ents.makeentity();
        e->type = (uint8_t)type;
        e->o = o;
        e->attr1 = (int16_t)attr1;
        client->ents.ents.add(e);
    }
};

// An entry is a two-byte header and the encoded message. The header holds the length, low byte
// first, with the top bit of the second byte marking a reliable entry; a leading "r" in the format
// sets that bit. The length counts the type byte but not the header.
TEST_F(ShooterProtocolTest, QueueEntriesCarryLengthReliabilityAndTheEncodedMessage) {
    com->queuemessage(msg::gunswitch, "ri", 3);
    com->queuemessage(msg::soundevent, "i", 200);
    com->queuemessage(msg::chattext, "rs", "hi");
    // "v" with no hits writes nothing after the count the sender wrote itself
    com->queuemessage(msg::shotfired, "ri2i6iv", 1000, 1, 16, 32, 48, -16, 0, 300, 0, 0, (const int *)nullptr);
    // One hit of six values. The 1 before the 6 in the call is the hit count that goes on the
    // wire; the 6 only tells "v" how many ints to copy and is not written.
    const int hit[6] = {2, 5, 1, 100, 0, -100};
    com->queuemessage(msg::explosionhits, "ri3iv", 50, 3, 7, 1, 6, hit);
    com->queuemessage(msg::spawnconfirm, "ii", 1, 1000);
    // Small integers take one byte, negatives in two's complement: -16 is 0xF0 and -100 is 0x9C.
    // Larger ones take 0x80 and two bytes, low first: 1000 is 0x80 0xE8 0x03. So 200 needs three
    // bytes, and its entry has length 4 with the type.
    bytes want = {
        0x02, 0x80, 0x12, 0x03,                   // gunswitch 3
        0x04, 0x00, 0x04, 0x80, 0xC8, 0x00,       // soundevent 200, unreliable
        0x04, 0x80, 0x03, 'h', 'i', 0x00,         // chattext "hi"
        0x0E, 0x80, 0x06, 0x80, 0xE8, 0x03, 0x01, 0x10, 0x20, 0x30, 0xF0, 0x00, 0x80, 0x2C, 0x01, 0x00,
        0x0B, 0x80, 0x07, 0x32, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x64, 0x00, 0x9C,
        0x05, 0x00, 0x0F, 0x01, 0x80, 0xE8, 0x03, // a 5-byte unreliable entry
    };
    EXPECT_EQ(pending(), want);
}

TEST_F(ShooterProtocolTest, LongEntriesUseBothHeaderBytesAndStopAtTheScratchBuffer) {
    std::string line(298, 'a'); // type, 298 characters and the terminator: 300 bytes
    com->queuemessage(msg::chattext, "rs", line.c_str());
    bytes got = pending();
    ASSERT_EQ(got.size(), 302u);
    // 300 is 0x12C: the low byte is 0x2C, and the high byte 0x01 with the reliable bit gives 0x81.
    EXPECT_EQ(got[0], 0x2C);
    EXPECT_EQ(got[1], 0x81);
    EXPECT_EQ(got[301], 0x00);

    com->pending.setsize(0);
    std::string huge(6000, 'b');
    com->queuemessage(msg::chattext, "rs", huge.c_str());
    got = pending();
    // The scratch buffer holds 5000 bytes: the type and 4999 characters. With the two header bytes
    // that makes 5002, and the last character is at index 5001.
    ASSERT_EQ(got.size(), 5002u);
    EXPECT_EQ(got[0], 5000 & 0xFF);
    EXPECT_EQ(got[1], 0x80 | (5000 >> 8));
    EXPECT_EQ(got[2], msg::chattext);
    EXPECT_EQ(got[5001], 'b') << "cut where the scratch buffer ends, without a terminator";
}

TEST_F(ShooterProtocolTest, AMessageThatDisagreesWithTheLengthTableIsFatal) {
    // The child process starts the test binary afresh instead of continuing from a fork, which
    // matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT matches only standard error, so the child first points standard output there.
    // The table gives gunswitch two bytes, type included, and two arguments make three. The table
    // has no row for msg::count, hence the -1.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            com->queuemessage(msg::gunswitch, "rii", 1, 2);
        },
        ::testing::ExitedWithCode(1), "inconsistent msg size for 18 \\(3 != 2\\)");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            com->queuemessage(msg::count, "r");
        },
        ::testing::ExitedWithCode(1), "inconsistent msg size for 79 \\(1 != -1\\)");
}

TEST_F(ShooterProtocolTest, SpectatorsOfARemoteServerSendOnlyWhatTheyMay) {
    const struct {
        bool remote, spectator;
        int privilege, type;
        bool sent;
    } cases[] = {
        {true, true, 0, msg::gunswitch, false},        {true, true, 0, msg::chattext, true},
        {true, true, 0, msg::votemap, true},           {true, true, 0, msg::maprequest, true},
        {true, true, 0, msg::masterclaim, true},       {true, true, 0, msg::mastermodechange, false},
        {true, true, 1, msg::mastermodechange, true},  {true, true, 1, msg::editmodeflag, false},
        {false, true, 0, msg::gunswitch, true},        {true, false, 0, msg::gunswitch, true},
    };
    // The filter applies only when the server is remote and the player is a spectator. Chat, map
    // votes, map requests and the master claim then pass, and privilege adds the master mode
    // change but not the edit flag.
    for (const auto &c : cases) {
        com->pending.setsize(0);
        com->remote = c.remote;
        com->spectator = c.spectator;
        player->privilege = c.privilege;
        // The arguments must agree with the length table or queuing is fatal. Length 0 marks a
        // variable length and gets a string, 1 is a bare type, and the remaining types in this
        // table have one single-byte argument.
        switch (messagelength(c.type)) {
        case 0: com->queuemessage(c.type, "rs", "x"); break;
        case 1: com->queuemessage(c.type, "r"); break;
        default: com->queuemessage(c.type, "ri", 1); break;
        }
        EXPECT_EQ(!com->pending.empty(), c.sent) << "type " << c.type << " remote " << c.remote << " privilege " << c.privilege;
    }
}

TEST_F(ShooterProtocolTest, PacketHoldsPlayerInfoQueuedMessagesAndPingWithThePositionOnItsOwn) {
    player->clientnum = 3;
    player->position = vec(10.5f, 20.25f, 30);
    player->yaw = 90.7f;
    player->pitch = -10.9f;
    player->roll = 0;
    player->velocity = vec(1.9f, -2.5f, 0);
    player->contactstate = CONTACT_FLOOR;
    player->fallvelocity = vec(0, 0, -3.7f);
    player->lifesequence = 1;
    player->strafe = -1;
    player->move = 1;
    copystring(player->name, "ann");
    copystring(player->team, "red");
    com->playerinfosent = false;
    client->lastmillis = 1000;
    com->queuemessage(msg::gunswitch, "ri", 3);
    bool reliable;
    bytes got = build(reliable);
    // In order: player info with name and team, the queued gunswitch, then the ping carrying
    // lastmillis, 1000.
    bytes want = {0x01, 'a', 'n', 'n', 0, 'r', 'e', 'd', 0, 0x12, 0x03, 0x19, 0x80, 0xE8, 0x03};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(reliable);
    EXPECT_TRUE(com->pending.empty());
    EXPECT_EQ(com->lastping, 1000);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].first, 0);
    // Coordinates are sent in sixteenths, seven bits per byte with the low bits first: 10.5 * 16 =
    // 168 becomes 0xA8 0x01. Angles and velocities lose their fraction toward zero, so -10.9 is
    // sent as -10 (0xF6) and -2.5 as -2 (0xFE). The vertical fall of -3.7 follows the flags as
    // 0xFD. The last byte packs strafe in the low two bits and move in the next two: 3 + (1 << 2)
    // = 7.
    bytes position = {0x02, 0x03, 0xA8, 0x01, 0xC4, 0x02, 0xE0, 0x03, 0x5A, 0xF6, 0x00,
                      0x01, 0xFE, 0x00, 0x54, 0xFD, 0x07};
    EXPECT_EQ(sink.packets[0].second, position);

    // Info goes once; the ping waits 250 ms; an unreliable entry leaves the packet unreliable.
    client->lastmillis = 1250;
    com->queuemessage(msg::soundevent, "i", 5);
    got = build(reliable);
    EXPECT_EQ(got, (bytes{0x04, 0x05}));
    EXPECT_FALSE(reliable);
    // At 1250 exactly 250 ms had passed and no ping went out; the wait must be exceeded, so 1251
    // is the first time that sends one.
    client->lastmillis = 1251;
    EXPECT_EQ(build(reliable), (bytes{0x19, 0x80, 0xE3, 0x04}));
}

TEST_F(ShooterProtocolTest, PositionRecordFlagsFollowTheFallAndTheState) {
    player->clientnum = 0;
    player->position = vec(1, 2, 3);
    player->yaw = player->pitch = player->roll = 0;
    player->velocity = vec();
    player->contactstate = CONTACT_FALL;
    player->lifesequence = 2;
    player->strafe = 1;
    player->move = -1;
    // A horizontal fall sets 0x20 and adds x and y, here 2 and 0 after truncation; a component
    // that is zero, like z here, adds no byte. Strafe 1 and move -1 pack to 1 + (3 << 2) = 0x0D.
    // Dead players and spectators send no record.
    const struct {
        int state;
        vec fall;
        bytes tail; // from the flags on; empty: no record at all
    } cases[] = {
        {CS_ALIVE, vec(2.5f, -0.5f, 0), {0x21, 0x02, 0x00, 0x0D}},
        {CS_EDITING, vec(0, 0, 0), {0x01, 0x0D}},
        {CS_DEAD, vec(0, 0, 0), {}},
        {CS_SPECTATOR, vec(0, 0, 0), {}},
    };
    for (const auto &c : cases) {
        sink.packets.clear();
        player->clientstate = (uint8_t)c.state;
        player->fallvelocity = c.fall;
        bool reliable;
        build(reliable);
        if (c.tail.empty()) {
            EXPECT_TRUE(sink.packets.empty()) << "state " << c.state;
            continue;
        }
        ASSERT_EQ(sink.packets.size(), 1u) << "state " << c.state;
        // The part shared by the cases: type, number 0, the position 1, 2, 3 as 16, 32, 48, then
        // three zero angles and three zero velocities.
        bytes want = {0x02, 0x00, 0x10, 0x20, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(sink.packets[0].second, want) << "state " << c.state;
    }
    // Before the server gave us a number there is nobody to describe.
    sink.packets.clear();
    player->clientstate = CS_ALIVE;
    player->clientnum = -1;
    bool reliable;
    build(reliable);
    EXPECT_TRUE(sink.packets.empty());
}

TEST_F(ShooterProtocolTest, RostersAfterAMapChangeByMode) {
    // Takes index 0 and is no item, so the rosters below must start at index 1 and not renumber
    // the items.
    addentity(ET_PLAYERSTART);
    addentity(8);  // shells
    addentity(15); // health boost
    addentity(18); // quad damage
    addentity(24, vec(8, 16, 4), 3); // capture base
    addentity(24, vec(0, 0, 0), -2);
    const struct {
        int mode;
        bytes want;
        int flags[3]; // shells, boost, quad
    } cases[] = {
        {0, {0x20, 0x01, 0x08, 0x02, 0x0F, 0x03, 0x12, 0xFF}, {1, 0, 0}},
        {-1, {0x20, 0x01, 0x08, 0x02, 0x0F, 0x03, 0x12, 0xFF}, {1, 1, 1}},
        {4, {0x20, 0xFF}, {9, 9, 9}},
        {12, {0x20, 0x02, 0x0F, 0x03, 0x12, 0xFF, 0x39, 0x03, 0x80, 0x80, 0x00, 0x80, 0x00, 0x01, 0x40,
              0x00, 0x00, 0x00, 0x00, 0xFF}, {9, 0, 0}},
        {14, {0x20, 0xFF, 0x39, 0x03, 0x80, 0x80, 0x00, 0x80, 0x00, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00, 0xFF},
         {9, 9, 9}},
    };
    for (const auto &c : cases) {
        // 9 is a value the client does not set, so finding it afterwards proves that the item was
        // left alone.
        for (worldentity *e : {client->ents.ents[1], client->ents.ents[2], client->ents.ents[3]}) e->flags = 9;
        client->gamemode = c.mode;
        com->senditemroster = true;
        bool reliable;
        EXPECT_EQ(build(reliable), c.want) << "mode " << c.mode;
        EXPECT_TRUE(reliable);
        EXPECT_FALSE(com->senditemroster);
        for (int i = 0; i < 3; i++) EXPECT_EQ(client->ents.ents[i + 1]->flags, c.flags[i]) << "mode " << c.mode << " item " << i;
        client->lastmillis += 1000; // the next packet's ping is left out below
        com->lastping = client->lastmillis;
    }
}

TEST_F(ShooterProtocolTest, AnEntryThatDoesNotFitStaysFirstAndKeepsTheOthersBehindIt) {
    com->lastping = client->lastmillis = 100;
    com->queuemessage(msg::gunswitch, "ri", 1);
    com->queuemessage(msg::chattext, "rs", std::string(200, 'c').c_str());
    com->queuemessage(msg::soundevent, "i", 2);
    bool reliable;
    // The chat entry needs 202 bytes and the room is 100, so building stops there. The sound
    // behind it would have fit, but sending it early would change the order of messages.
    EXPECT_EQ(build(reliable, 100), (bytes{0x12, 0x01}));
    bytes left = pending();
    // What stays is a header and 202 bytes for the chat, then a header and 2 bytes for the sound.
    ASSERT_EQ(left.size(), 2u + 202 + 2 + 2);
    EXPECT_EQ(left[0], 202);
    EXPECT_EQ(left[2], msg::chattext);
    bytes got = build(reliable);
    ASSERT_EQ(got.size(), 204u);
    EXPECT_EQ(got[0], msg::chattext);
    EXPECT_EQ(got[202], msg::soundevent);
    EXPECT_TRUE(com->pending.empty());
}

TEST_F(ShooterProtocolTest, SaytextPrintsAndQueuesALineCappedToWhatReceiversShow) {
    copystring(player->name, "ann");
    consolecapture capture;
    com->saytext(std::string(1000, 'z').c_str());
    capture.finish();
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(printed(capture, "ann:\f0 zzzzzzzz"));
    bytes got = pending();
    // The 1000 characters are cut to 259. With the type and terminator the message is 261 bytes,
    // 0x105, so the header reads 0x05 0x81.
    ASSERT_EQ(got.size(), 2u + 1 + 259 + 1);
    EXPECT_EQ(got[0], 261 & 0xFF);
    EXPECT_EQ(got[1], 0x81);
    EXPECT_EQ(got[2], msg::chattext);
    EXPECT_EQ(got.back(), 0);
}

TEST_F(ShooterProtocolTest, RemoteMapRequestsAreVotesAndUnprivilegedSpectatorsSendNone) {
    com->remote = true;
    client->nextmode = 3;
    com->requestmap("somewhere");
    // The vote carries nextmode, the mode chosen for the next map, not the one being played: 1 + 9
    // + 1 + 1 = 12 bytes.
    bytes want = {0x0C, 0x80, 0x15, 's', 'o', 'm', 'e', 'w', 'h', 'e', 'r', 'e', 0, 0x03};
    EXPECT_EQ(pending(), want);
    com->pending.setsize(0);
    com->spectator = true;
    com->requestmap("somewhere");
    EXPECT_TRUE(com->pending.empty());
    player->privilege = 1;
    com->requestmap("somewhere");
    EXPECT_EQ(pending(), want);
}

TEST_F(ShooterProtocolTest, ServerHelloGivesOurNumberAndAnotherProtocolIsRefused) {
    // The fields are our number, the protocol version (255 in three bytes) and whether the server
    // has a map.
    read({0x00, 0x05, 0x80, 0xFF, 0x00, 0x01});
    EXPECT_EQ(player->clientnum, 5);
    consolecapture capture;
    // The protocol is now 256. The refused hello also offers number 7, which must not replace the
    // 5 already held.
    read({0x00, 0x07, 0x80, 0x00, 0x01, 0x01});
    capture.finish();
    EXPECT_EQ(player->clientnum, 5);
    EXPECT_TRUE(printed(capture, "you are using a different game protocol (you: 255, server: 256)"));
}

TEST_F(ShooterProtocolTest, AServerWithoutAMapIsAskedForOurs) {
    com->remote = true;
    // An empty map name is still sent when the mode is not 0; with no map and mode 0 there is
    // nothing to ask for.
    const struct {
        const char *map;
        int mode;
        bytes want;
    } cases[] = {
        {"here", 0, {0x07, 0x80, 0x15, 'h', 'e', 'r', 'e', 0, 0x00}},
        {"", 0, {}},
        {"", 1, {0x03, 0x80, 0x15, 0, 0x01}},
    };
    for (const auto &c : cases) {
        com->pending.setsize(0);
        copystring(client->mapname, c.map);
        client->gamemode = client->nextmode = c.mode;
        read({0x00, 0x01, 0x80, 0xFF, 0x00, 0x00});
        EXPECT_EQ(pending(), c.want) << "map \"" << c.map << "\" mode " << c.mode;
    }
}

TEST_F(ShooterProtocolTest, FixedLengthMessagesAreSkippedAndReadingStopsWhereItCannotGoOn) {
    const struct {
        const char *what;
        bytes packet; // a serverhello giving number 9 ends each, reached only when reading goes on
        bool reached;
    } cases[] = {
        {"timeleft, itemtaken, damagedone", {28, 5, 30, 1, 2, 10, 1, 2, 3, 4, 5}, true},
        {"the server's baseammo carries a gun", {60, 3}, true},
        {"relay block skipped whole", {78, 2, 3, 0x12, 0x01, 0x05}, true},
        {"relay block longer than the packet", {78, 2, 0x7F, 0x12}, false},
        {"player roster is not read yet", {33, 1, 0, 0, 6, 100, 0, 0xFF}, false},
        {"a sender's message at the top level", {18, 2}, false},
        {"type without a row", {0x50}, false},
    };
    for (const auto &c : cases) {
        // Reset for each case, since a 9 left by the previous one would look like success.
        player->clientnum = -1;
        bytes b = c.packet;
        b.insert(b.end(), {0x00, 0x09, 0x80, 0xFF, 0x00, 0x01});
        read(b);
        EXPECT_EQ(player->clientnum == 9, c.reached) << c.what;
    }
}

TEST_F(ShooterProtocolTest, AClientMessageFromTheServerIsAnError) {
    consolecapture capture;
    // Type 6 is a shot, which a client sends. A hello giving number 9 lies behind it and must stay
    // unread.
    read({0x06, 0x00, 0x00, 0x09, 0x80, 0xFF, 0x00, 0x01});
    capture.finish();
    EXPECT_TRUE(printed(capture, "illegal network message (type)"));
    EXPECT_NE(player->clientnum, 9);
}

TEST_F(ShooterProtocolTest, MapSwitchSetsTheModesAndItemsOnlyInItsOwnPacket) {
    addentity(8);
    addentity(14);
    addentity(16);
    // Demo playback touches no world: the server's demo brings it.
    client->minutesremaining = 5;
    // Set beforehand so that the roster has something to clear: it lists items 0 and 2 only, and
    // item 1 must end at 0.
    client->ents.ents[1]->flags = 1;
    com->senditemroster = true;
    // An empty map name, mode -3 (0xFD), then a roster in the same packet. The switch also clears
    // the client's own pending roster.
    read({0x14, 0x00, 0xFD, 0x20, 0x00, 0x08, 0x02, 0x10, 0xFF});
    EXPECT_FALSE(com->senditemroster);
    EXPECT_EQ(client->gamemode, -3);
    EXPECT_EQ(client->nextmode, -3);
    EXPECT_EQ(client->minutesremaining, -1);
    EXPECT_EQ(client->ents.ents[0]->flags, 1);
    EXPECT_EQ(client->ents.ents[1]->flags, 0);
    EXPECT_EQ(client->ents.ents[2]->flags, 1);
    com->senditemroster = true;
    // There is no map switch in this packet, so item 1 is not turned on and the pending roster
    // stays due. The hello behind it shows that the roster was still read to its end.
    read({0x20, 0x01, 0x0E, 0xFF, 0x00, 0x02, 0x80, 0xFF, 0x00, 0x01});
    EXPECT_EQ(client->ents.ents[1]->flags, 0) << "a roster in a later packet is read and dropped";
    EXPECT_EQ(player->clientnum, 2);
    EXPECT_TRUE(com->senditemroster);
}

TEST_F(ShooterProtocolTest, ARemoteMapSwitchPlaysUnknownModesAsZeroAndNamesStayInThePackages) {
    com->remote = true;
    bytes b = {0x14};
    for (const char *c = "../../x"; *c; c++) b.push_back((uint8_t)*c);
    // The name's terminator, then mode 40, which the client does not know and plays as 0.
    b.insert(b.end(), {0x00, 0x28});
    consolecapture capture;
    read(b);
    capture.finish();
    EXPECT_EQ(client->gamemode, 0);
    EXPECT_TRUE(printed(capture, "invalid map name: ../../x"));
}

TEST_F(ShooterProtocolTest, SpawnGrantAndPingReplyAnswerTheServer) {
    scopedworld world{8};
    player->ping = 60;
    client->lastmillis = 1000;
    player->clientstate = CS_DEAD;
    // The grant gives life 3, health 100, gun 9 and six ammo counts for guns 1 to 6. The ping
    // reply behind it echoes time 880, which is 120 ms before lastmillis.
    read({0x0E, 0x03, 0x64, 0x64, 0x00, 0x00, 0x09, 10, 20, 5, 5, 10, 40, 0x1A, 0x80, 0x70, 0x03});
    EXPECT_EQ(player->lifesequence, 3);
    EXPECT_EQ(player->health, 100);
    EXPECT_EQ(player->gunselect, GUN_PISTOL) << "a gun past the last is not kept";
    EXPECT_EQ(player->ammo[1], 10);
    EXPECT_EQ(player->ammo[6], 40);
    EXPECT_EQ(player->clientstate, CS_ALIVE);
    // The ping is smoothed, moving a sixth of the way to the new sample: (60 * 5 + 120) / 6 = 70.
    EXPECT_EQ(player->ping, 70);
    // A reliable spawn confirmation with life 3 and gun 6, then an unreliable report of the new
    // ping, 70 (0x46).
    bytes want = {0x03, 0x80, 0x0F, 0x03, 0x06, 0x02, 0x00, 0x1B, 0x46};
    EXPECT_EQ(pending(), want);
}

TEST_F(ShooterProtocolTest, ALocalJoinThroughTheEngineWelcomesThenSendsPositionAndInfo) {
    // The fixture joined with an empty welcome, so the client is dropped and joined again once the
    // welcome is filled.
    droplocalclients();
    sink.welcome = {0x00, 0x04, 0x80, 0xFF, 0x00, 0x01, 0x14, 0x00, 0xFD}; // hello as 4, mapswitch "" demo
    joinlocalclient();
    EXPECT_EQ(player->clientnum, 4);
    EXPECT_EQ(client->gamemode, -3);
    copystring(player->name, "bo");
    player->team[0] = '\0';
    com->playerinfosent = false;
    // Keeps a ping out of the packet, so that the info is the only content on channel 1.
    com->lastping = client->lastmillis;
    realmillis += 1000;
    sendclientupdate(player, 33);
    // The position arrives first because it is sent while the packet is being built; the packet
    // itself follows once complete. An empty team still sends its terminator, hence the two zeros
    // at the end.
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[0].first, 0);
    EXPECT_EQ(sink.packets[0].second[1], 4) << "the record names the number the welcome gave";
    EXPECT_FALSE(sink.reliable[0]);
    EXPECT_EQ(sink.packets[1].first, 1);
    EXPECT_EQ(sink.packets[1].second, (bytes{0x01, 'b', 'o', 0, 0}));
    EXPECT_TRUE(sink.reliable[1]);
}

} // namespace
