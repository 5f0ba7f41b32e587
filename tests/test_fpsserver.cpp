// The shooter's server in-process: options, admission and its refusals, the welcome, departure and
// restored scores, the info reply and browser line, the message filters and handlers, and the world
// update's windows and cadence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/engine.h"
#include "fakeclientcom.h"
#include "game/shooter/server.h"
#include "game/shooter/servercontrol.h"
#include "net/net.h"
#include "net/packet.h"

namespace {

// Expected packets are built with encode and text, joined with +, and compared byte for byte with
// what the server wrote, relayed or handed over, so a change in the order or width of a field
// shows up as a failure.
typedef std::vector<uint8_t> bytes;

// Packs the ints into a stack buffer and returns just the part that was written. The wire form has
// variable length, so the result may hold more bytes than there are ints: 255 takes a marker byte
// before its value.
bytes encode(std::initializer_list<int> ints) {
    uint8_t buf[1024];
    bytecursor p(buf, 0, sizeof(buf));
    for (int v : ints) packint(p, v);
    return bytes(buf, buf + p.pos);
}

// Text as the wire carries it: one int per character, then 0.
bytes text(const std::string &s) {
    std::vector<int> ints(s.begin(), s.end());
    ints.push_back(0);
    uint8_t buf[8192];
    bytecursor p(buf, 0, sizeof(buf));
    for (int v : ints) packint(p, v);
    return bytes(buf, buf + p.pos);
}

// The left side is taken by value, so the append works on a copy and the case tables can reuse the
// same packet on both sides.
bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes listbytes(const bytelist &b) { return bytes(b.buf, b.buf + b.length()); }

// The local client's side: every packet the server hands it.
struct observercom : fakeclientcom {
    // Each entry is a channel and a private copy of the unread bytes. The copy keeps it comparable
    // after the server's buffer is gone. The list grows until a test clears it.
    std::vector<std::pair<int, bytes>> received;
    void receivepacket(int channel, bytecursor &p) override {
        received.push_back({channel, bytes(p.buf + p.pos, p.buf + p.len)});
    }
    // Matches a whole packet, not a part of one, at any place in the list. A message that shared a
    // packet with others would not be found here, and order is not checked.
    bool got(int channel, const bytes &b) const {
        for (auto &r : received)
            if (r.first == channel && r.second == b) return true;
        return false;
    }
};

// A mode that turns every spawn away, as an arena round does.
struct refusingmode : servmode {
    bool allowspawn(clientrecord *, bool) override { return false; }
};

// Puts its own server and observer in place of the globals gameserver and clientnet for the length
// of one test. Remote clients are slots with fake peers, and the local client is the observer that
// records what the server sends. Tests drive the server through feed and then read its fields
// directly.
struct FpsServerTest : ::testing::Test {
    fpsserver server;
    observercom observer;
    igameserver *oldserver = nullptr;
    iclientcom *oldnet = nullptr;
    std::vector<ENetPeer *> peers;
    int observercn = -1;

    void SetUp() override {
        oldserver = gameserver;
        oldnet = clientnet;
        // Runs before the globals are swapped, so local clients left by earlier code are gone
        // before this test's server and observer are in place.
        droplocalclients();
        gameserver = &server;
        clientnet = &observer;
    }
    // Clients are expelled while the test's server is still installed and their peers still exist.
    // The peers are freed after that, since the slots point at them, and the old globals come back
    // last.
    void TearDown() override {
        for (int i = 0; i < clientslotcount(); i++)
            if (clientpeerhost(i)) expelclient(i, DISC_NONE);
        droplocalclients();
        remoteclientcount = 0;
        for (ENetPeer *p : peers) delete p;
        gameserver = oldserver;
        clientnet = oldnet;
    }
    // A remote client without a network: its peer is never connected, so nothing reaches it.
    int addremote(uint32_t host, int *reason = nullptr) {
        clientslot *c = claimclientslot();
        // The empty parentheses zero the peer, and zero is ENet's disconnected state, so ENet
        // refuses to queue packets on it.
        ENetPeer *peer = new ENetPeer();
        peer->address.host = host;
        peers.push_back(peer);
        c->kind = CLIENT_REMOTE;
        c->peer = peer;
        peer->data = c;
        copystring(c->hostname, "10.0.0.1");
        remoteclientcount++;
        // Admission comes after the slot is fully filled in. A nonzero result is a refusal reason:
        // the client is expelled with it and the caller gets -1. The peer stays in peers either
        // way, to be freed in TearDown.
        int r = server.admitclient(c->number, host);
        if (reason) *reason = r;
        if (r) {
            expelclient(c->number, r);
            return -1;
        }
        return c->number;
    }
    int addobserver() {
        joinlocalclient();
        // A local client is a slot that has game state but no peer host. The search runs
        // downwards, so observercn ends as the lowest such slot.
        for (int i = clientslotcount() - 1; i >= 0; i--)
            if (clientgamestate(i) && !clientpeerhost(i)) observercn = i;
        // Drops whatever joining produced, so a test sees only what happens after the observer is
        // in.
        observer.received.clear();
        return observercn;
    }
    clientrecord *rec(int cn) { return server.record(cn); }
    // Feeds a packet as the host would; true when it was read past its end.
    bool feed(int cn, const bytes &b, int channel = 1, bool reliable = true) {
        bytes copy = b;
        bytecursor p(copy.data(), (int)copy.size());
        server.parseclientpacket(cn, channel, reliable, p);
        return p.overread;
    }
    // Not a plain read: when the welcome grants a spawn it raises the client's lifesequence and
    // stamps lastspawn. A test that counts lives has to allow for every call.
    bytes welcome(int cn) {
        uint8_t buf[5000];
        bytecursor p(buf, 0, sizeof(buf));
        EXPECT_EQ(server.buildwelcome(p, cn), 1);
        return bytes(buf, buf + p.pos);
    }
};

// Both are nonzero because a zero clientpeerhost marks a slot as local, and TearDown would then
// pass it over. They differ in the top byte alone.
const uint32_t HOSTA = 0x0100000A, HOSTB = 0x0200000A;

TEST_F(FpsServerTest, ServerOptions) {
    // mkstemp replaces the six X characters in place, so the path must be a writable array and
    // fileopt can be built only after the call.
    char path[] = "/tmp/kmadminXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The text is 21 bytes, 9 for the first line and 12 for the second. The second line is there
    // to show that the password ends at the first line break.
    ASSERT_EQ(write(fd, "filepass\nsecond line\n", 21), 21);
    close(fd);
    std::string fileopt = std::string("-P") + path;
    struct optcase {
        std::string arg;
        bool handled;
        int mask;
        const char *pass, *desc;
    } cases[] = {
        {"-nMoor server", true, 4111, "", "Moor server"},
        {"-o0", true, 4111, "", ""},
        {"-o1", true, 3, "", ""},
        {"-psecret", true, 4111, "secret", ""},
        {fileopt, true, 4111, "filepass", ""},
        {"-P/nonexistent/pass", true, 4111, "", ""},
        {"-x", false, 4111, "", ""},
        {"n", false, 4111, "", ""},
    };
    // A fresh server for each row keeps one option from showing in the next. The mask 4111 is what
    // a server has without -o, and -o0 leaves it so. An unreadable password file still counts as a
    // handled option and leaves the password empty.
    for (auto &c : cases) {
        fpsserver s;
        EXPECT_EQ(s.parseserverarg(c.arg.c_str()), c.handled) << c.arg;
        EXPECT_EQ(s.allowedmastermodes, c.mask) << c.arg;
        EXPECT_STREQ(s.adminpass, c.pass) << c.arg;
        EXPECT_STREQ(s.description, c.desc) << c.arg;
    }
    unlink(path);

    // The environment fills in only what no option gave.
    setenv("KESTRELMOOR_ADMINPASS", "envpass", 1);
    fpsserver fromenv, fromoption;
    // The environment is read in serverstart, not in the constructor, so options parsed before the
    // start are already there to take precedence.
    fromenv.serverstart();
    EXPECT_STREQ(fromenv.adminpass, "envpass");
    fromoption.parseserverarg("-pgiven");
    fromoption.serverstart();
    EXPECT_STREQ(fromoption.adminpass, "given");
    // The variable belongs to the whole process, and a later serverstart would pick it up.
    unsetenv("KESTRELMOOR_ADMINPASS");
}

TEST_F(FpsServerTest, FirstWelcomeGoldenBytes) {
    int a = addremote(HOSTA);
    ASSERT_GE(a, 0);
    // No map yet: the client picks one; it spawns with the free-for-all loadout.
    bytes expect = encode({msg::serverhello, a, 255, 0, msg::spawngrant, 1, 100, 100, 0, 0, 6, 0, 0, 0, 0, 1, 40});
    EXPECT_EQ(welcome(a), expect);
    // Index 2 is where 255 begins only because the message type and the client number before it
    // take one byte each.
    EXPECT_EQ(expect[2], 0x80); // 255 takes the 16-bit form
    // A nonnegative lastspawn marks a grant that the client has not confirmed yet.
    // SpawnRequestGrantAndConfirm shows it going back to -1.
    EXPECT_EQ(rec(a)->lastspawn, server.gametime);
}

TEST_F(FpsServerTest, WelcomeVariants) {
    int obs = addobserver();
    server.switchmap("moor", 0);
    server.minutesleft = 10;
    server.items.add().type = 8;
    server.items.last().spawned = true;
    server.items.add().type = 9; // not spawned: left out of the roster

    // A newcomer in master mode 2 watches: no spawn grant, and everyone hears it is a spectator.
    server.mastermode = 2;
    observer.received.clear();
    int spec = addremote(HOSTA);
    EXPECT_EQ(rec(spec)->state, CS_SPECTATOR);
    // The item roster in the expected bytes is index and type pairs closed by -1. Only item 0 is
    // spawned, so it reads 0, 8, -1.
    bytes w = welcome(spec);
    bytes head = encode({msg::serverhello, spec, 255, 1, msg::mapswitch}) + text("moor") +
                 encode({0, msg::timeleft, 10, msg::itemroster, 0, 8, -1, msg::spectatorflag, spec, 1,
                         msg::playerroster, obs});
    // Stops the test before the slice below could run past the end of a short welcome. Only the
    // start is compared, up to the first number of the player roster, so the fields after it are
    // not pinned here.
    ASSERT_GE(w.size(), head.size());
    EXPECT_EQ(bytes(w.begin(), w.begin() + head.size()), head);
    EXPECT_TRUE(observer.got(1, encode({msg::spectatorflag, spec, 1})));

    // A mode that refuses the spawn makes the newcomer join dead, and says so to the others.
    server.mastermode = 0;
    refusingmode refuse;
    server.currentmode = &refuse;
    int dead = addremote(HOSTB);
    w = welcome(dead);
    bytes forced = encode({msg::forcedead, dead});
    // Searches the whole welcome, because only the presence of the message matters and not its
    // offset.
    EXPECT_NE(std::search(w.begin(), w.end(), forced.begin(), forced.end()), w.end());
    EXPECT_EQ(rec(dead)->state, CS_DEAD);
    // Still zero, as a refused spawn uses up no life.
    EXPECT_EQ(rec(dead)->lifesequence, 0);
    EXPECT_TRUE(observer.got(1, forced));
    // refuse dies with this scope, while TearDown still expels clients through the server, so the
    // pointer has to be cleared first.
    server.currentmode = nullptr;
}

TEST_F(FpsServerTest, AfterTheMatchANewcomerChoosesTheMap) {
    int a = addremote(HOSTA);
    server.switchmap("moor", 0);
    server.minutesleft = 0;
    // With the first client watching, the newcomer is the only one who could play. The time is up
    // as well, so its welcome carries 0 in the place where 1 announces a map.
    rec(a)->state = CS_SPECTATOR;
    int b = addremote(HOSTB);
    bytes w = welcome(b);
    bytes nomap = encode({msg::serverhello, b, 255, 0});
    EXPECT_EQ(bytes(w.begin(), w.begin() + nomap.size()), nomap);
    // A spectator newcomer still gets the map being shown.
    rec(b)->state = CS_SPECTATOR;
    w = welcome(b);
    bytes withmap = encode({msg::serverhello, b, 255, 1, msg::mapswitch});
    EXPECT_EQ(bytes(w.begin(), w.begin() + withmap.size()), withmap);
}

TEST_F(FpsServerTest, RefusalsJoinTheListAndLeaveIt) {
    int a = addremote(HOSTA);
    server.bans.add(banentry{0, HOSTB});
    int reason = 0;
    EXPECT_EQ(addremote(HOSTB, &reason), -1);
    EXPECT_EQ(reason, DISC_IPBAN);
    server.mastermode = 3;
    // This host is 0x0101000A, which is not on the ban list, so the refusal can come only from
    // master mode 3.
    EXPECT_EQ(addremote(HOSTA + 0x10000, &reason), -1);
    EXPECT_EQ(reason, DISC_PRIVATE);
    // Both refused clients are gone from the list again, and the one admitted earlier is
    // untouched.
    ASSERT_EQ(server.clients.length(), 1);
    EXPECT_EQ(server.clients[0], rec(a));

    // The last client leaving lifts every ban.
    EXPECT_EQ(server.bans.length(), 1);
    // The two refused clients left before this without lifting the ban, because this client was
    // still connected. Its own departure empties the list.
    expelclient(a, DISC_NONE);
    EXPECT_TRUE(server.clients.empty());
    EXPECT_TRUE(server.bans.empty());
}

TEST_F(FpsServerTest, DepartedScoreComesBackWithTheNameFromTheSameHost) {
    addobserver();
    server.switchmap("moor", 0);
    int a = addremote(HOSTA);
    // The name has to arrive first, since the departed score is matched by name and host together.
    feed(a, encode({msg::playerinfo}) + text("Wren") + text("good"));
    rec(a)->frags = 7;
    rec(a)->maxhealth = 120;
    expelclient(a, DISC_NONE);
    ASSERT_EQ(server.departed.length(), 1);
    EXPECT_EQ(server.departed[0].frags, 7);
    EXPECT_TRUE(observer.got(1, encode({msg::playerleft, a})));

    // The matching row comes last on purpose. The first two clients share only the name or only
    // the host and depart with scores of their own, and the stored 7 must survive them.
    struct comeback {
        uint32_t host;
        const char *name;
        int frags;
    } cases[] = {{HOSTB, "Wren", 0}, {HOSTA, "Rook", 0}, {HOSTA, "Wren", 7}};
    for (auto &c : cases) {
        int n = addremote(c.host);
        observer.received.clear();
        feed(n, encode({msg::playerinfo}) + text(c.name) + text("good"));
        EXPECT_EQ(rec(n)->frags, c.frags) << c.name;
        // The roster packet carries the restored values, 120 for maxhealth and 7 for frags, then
        // -1 as the end mark. It goes out only when something was restored, so its absence is
        // checked for the other rows.
        bool roster = observer.got(1, encode({msg::playerroster, n, rec(n)->state, rec(n)->lifesequence, 6, 120, 7, -1}));
        EXPECT_EQ(roster, c.frags != 0) << c.name;
        if (c.frags) {
            // A second playerinfo restores nothing more.
            rec(n)->frags = 1;
            feed(n, encode({msg::playerinfo}) + text(c.name) + text("good"));
            EXPECT_EQ(rec(n)->frags, 1);
        }
        expelclient(n, DISC_NONE);
    }
}

TEST_F(FpsServerTest, AMasterLeavingGivesUpThePrivilege) {
    addobserver();
    int a = addremote(HOSTA);
    // The announcement below uses this name, so it has to be known before the client leaves.
    feed(a, encode({msg::playerinfo}) + text("Wren") + text(""));
    rec(a)->privilege = PRIV_MASTER;
    // The privilege is kept twice, on the client's record and as the server's currentmaster, so
    // the test sets both by hand.
    server.currentmaster = a;
    server.mastermode = 2;
    observer.received.clear();
    expelclient(a, DISC_NONE);
    EXPECT_EQ(server.mastermode, 0);
    EXPECT_EQ(server.currentmaster, -1);
    EXPECT_TRUE(server.masterchanged);
    EXPECT_TRUE(observer.got(1, encode({msg::servertext}) + text("Wren relinquished master")));
}

TEST_F(FpsServerTest, PingReplyAndBrowserLine) {
    server.parseserverarg("-nThe moor");
    server.switchmap("moor", 3);
    int a = addremote(HOSTA);
    (void)a;
    uint8_t buf[256];
    bytecursor p(buf, 0, sizeof(buf));
    server.writepingreply(p);
    // The reply starts with the client count 1, then 5 for the number of attributes that follow:
    // protocol 255, mode 3, 15 minutes, the client limit and master mode 0. The map and the
    // description close it.
    EXPECT_EQ(bytes(buf, buf + p.pos), encode({1, 5, 255, 3, 15, clientlimit, 0}) + text("moor") + text("The moor"));

    // The attributes stand in the order of the ping reply and may stop early. Without a limit the
    // count is a bare 2, with limit 8 it is 2/8, and a fifth value of 2 or 3 adds L or P. A
    // missing first attribute reads as an older protocol.
    struct linecase {
        std::vector<int> attrs;
        const char *map, *line;
    } cases[] = {
        {{254}, "moor", "[older protocol] srv"},
        {{256}, "moor", "[newer protocol] srv"},
        {{}, "moor", "[older protocol] srv"},
        {{255, 0}, "", "12\t2\t[unknown], ffa/default: srv desc"},
        {{255, 3, 10, 8}, "moor", "12\t2/8\tmoor, teamplay: srv desc"},
        {{255, 0, 10, 8, 2}, "moor", "12\t2/8 L\tmoor, ffa/default: srv desc"},
        {{255, 99, 10, 8, 3}, "moor", "12\t2/8 P\tmoor, unknown: srv desc"},
    };
    for (auto &c : cases) {
        growarray<int> attrs;
        for (int v : c.attrs) attrs.add(v);
        fixedstring line;
        server.formatbrowserline(line, "srv", "desc", c.map, 12, attrs, 2);
        EXPECT_STREQ(line, c.line);
        // Only protocol 255 exactly is compatible, so the older, the newer and the empty attribute
        // lists all fail.
        EXPECT_EQ(server.browsercompatible("srv", "desc", c.map, 12, attrs, 2), !c.attrs.empty() && c.attrs[0] == 255);
    }
    // A peer's long description is cut to the line's buffer.
    std::string longdesc(600, 'd');
    growarray<int> attrs;
    attrs.add(255);
    attrs.add(0);
    fixedstring line;
    server.formatbrowserline(line, "srv", longdesc.c_str(), "moor", 12, attrs, 2);
    EXPECT_EQ(strlen(line), size_t(MAXSTRLEN - 1));
}

TEST_F(FpsServerTest, FiltersRefuseWithTagType) {
    int obs = addobserver();
    struct filtercase {
        const char *what;
        int mode, state;
        bytes packet;
        bool expelled;
    } cases[] = {
        {"servertext from a client", 0, CS_DEAD, encode({msg::servertext}) + text("hi"), true},
        {"unknown type", 0, CS_DEAD, encode({79}), true},
        {"negative type", 0, CS_DEAD, encode({-1}), true},
        {"edit outside coop", 0, CS_ALIVE, encode({msg::editopremip}), true},
        {"edit in coop", 1, CS_ALIVE, encode({msg::editopremip}), false},
        {"spectator spawn request", 0, CS_SPECTATOR, encode({msg::spawnrequest}), true},
        {"spectator map request", 0, CS_SPECTATOR, encode({msg::maprequest}), false},
        {"spectator master claim", 0, CS_SPECTATOR, encode({msg::masterclaim, 1}) + text("pw"), false},
        {"spectator chat", 0, CS_SPECTATOR, encode({msg::chattext}) + text("hello"), false},
    };
    for (auto &c : cases) {
        server.gamemode = c.mode;
        int n = addremote(HOSTA);
        // Set after admission, which chooses a state of its own.
        rec(n)->state = c.state;
        feed(n, c.packet);
        // A dropped client shows as missing game state. The reason is not visible here;
        // PingReplyAndDisconnectReasonOverTheWire compares it at the client's end.
        EXPECT_EQ(clientgamestate(n) == nullptr, c.expelled) << c.what;
        // Survivors are removed too, so each row starts with just the observer connected.
        if (clientgamestate(n)) expelclient(n, DISC_NONE);
    }
    // The local client is never dropped; a server-only type of its own is passed over.
    feed(obs, encode({msg::servertext}));
    EXPECT_NE(clientgamestate(obs), nullptr);
}

TEST_F(FpsServerTest, RelayedMessagesAndTheirRewrites) {
    // Mode 1 is coop, which the edit row needs, as the same kind of message drops its sender in
    // other modes.
    server.gamemode = 1;
    int a = addremote(HOSTA);
    clientrecord *ci = rec(a);
    ci->state = CS_ALIVE;
    bytes face = encode({msg::editopface, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1, 0});
    bytes sound = encode({msg::soundevent, 300});
    std::string longline(300, 'a');
    // The third column is what should end up in the sender's messages list, waiting to be relayed
    // to the others. An empty one means the server deals with the message itself. Spaces are taken
    // out of a name before it is cut to 15 characters, and a team is cut to 4.
    struct relaycase {
        const char *what;
        bytes in, relayed;
    } cases[] = {
        {"edit passes unchanged", face, face},
        {"sound passes unchanged", sound, sound},
        {"chat cut to 259", encode({msg::chattext}) + text(longline), encode({msg::chattext}) + text(longline.substr(0, 259))},
        {"colour codes dropped", encode({msg::chattext}) + text("\f3red"), encode({msg::chattext}) + text("red")},
        {"gun clamped", encode({msg::gunswitch, 99}), encode({msg::gunswitch, 6})},
        {"name and team cut", encode({msg::playerinfo}) + text("a very long player name") + text("goodies"),
         encode({msg::playerinfo}) + text("averylongplayer") + text("good")},
        {"ping request answered, not relayed", encode({msg::pingrequest, 5}), {}},
        {"a master claim's password stays on the server", encode({msg::masterclaim, 1}) + text("pw"), {}},
    };
    for (auto &c : cases) {
        // Without this, the text of earlier rows would still stand in front of the expected bytes.
        ci->messages.setsize(0);
        // Something after the message shows the stream stayed in step.
        EXPECT_FALSE(feed(a, c.in + encode({msg::gunswitch, 2}))) << c.what;
        EXPECT_EQ(listbytes(ci->messages), c.relayed + encode({msg::gunswitch, 2})) << c.what;
        EXPECT_EQ(ci->gunselect, 2) << c.what;
    }
    // A fixed-length message cut short relays nothing and reads past the end.
    ci->messages.setsize(0);
    // The message lacks its number. Nothing may be queued from it, since the receivers would then
    // read the next message as part of this one.
    EXPECT_TRUE(feed(a, encode({msg::soundevent})));
    EXPECT_TRUE(ci->messages.empty());
}

TEST_F(FpsServerTest, SpawnRequestGrantAndConfirm) {
    server.switchmap("moor", 0);
    int a = addremote(HOSTA);
    clientrecord *ci = rec(a);
    // A pending grant (from the welcome) makes further requests wait.
    welcome(a);
    EXPECT_EQ(ci->lifesequence, 1);
    feed(a, encode({msg::spawnrequest}));
    EXPECT_EQ(ci->lifesequence, 1);

    // A stale life sequence is ignored and not relayed; the current one brings it to life.
    feed(a, encode({msg::spawnconfirm, 0, 3}));
    EXPECT_EQ(ci->state, CS_DEAD);
    EXPECT_TRUE(ci->messages.empty());
    // Life 1 matches. Gun -4 is clamped to 0, and the clamped value is also what gets relayed.
    feed(a, encode({msg::spawnconfirm, 1, -4}));
    EXPECT_EQ(ci->state, CS_ALIVE);
    EXPECT_EQ(ci->gunselect, 0);
    EXPECT_EQ(ci->lastspawn, -1);
    EXPECT_EQ(listbytes(ci->messages), encode({msg::spawnconfirm, 1, 0}));

    // Dead again: a request resets the life and grants the next one.
    ci->state = CS_DEAD;
    // Leftovers of the last life, planted so that the reset done by the request can be seen.
    ci->lastdeath = 500;
    ci->armour = 50;
    feed(a, encode({msg::spawnrequest}));
    EXPECT_EQ(ci->lifesequence, 2);
    EXPECT_EQ(ci->armour, 0);
    EXPECT_EQ(ci->lastdeath, 0);
    // The new grant is pending again until the client confirms life 2.
    EXPECT_GE(ci->lastspawn, 0);
}

TEST_F(FpsServerTest, PositionKeptWithTheServersStateWord) {
    int a = addremote(HOSTA);
    clientrecord *ci = rec(a);
    positionrecord r;
    r.clientnum = a;
    // Wire coordinates are sixteenths of a unit, so the 320 below becomes 20.0 in the record.
    r.o[0] = 160;
    r.o[1] = 320;
    r.o[2] = 48;
    r.yaw = 90;
    r.flags = 0x30;
    r.fall[0] = 1;
    r.fall[1] = 2;
    r.fall[2] = 3;
    r.stateword = 0xFF; // a client's own upper bits are not believed
    uint8_t buf[100];
    bytecursor p(buf, 0, sizeof(buf));
    putpositionrecord(p, r);
    bytes in(buf, buf + p.pos);

    // A dead client's position is not kept for relaying.
    feed(a, in, 0, false);
    EXPECT_TRUE(ci->position.empty());
    EXPECT_FLOAT_EQ(ci->o.y, 20.0f);

    // These fields feed the upper bits of the state word that the server composes.
    ci->state = CS_ALIVE;
    ci->armour = 50;
    ci->armourtype = 2;
    ci->quadmillis = 1000;
    ci->maxhealth = 120;
    feed(a, in, 0, false);
    positionrecord expect = r;
    // The low four bits, 0xF, are kept from the client. The rest is rebuilt from the record, with
    // armour type 2 giving 2 << 7 = 256, so the word becomes 15 + 32 + 64 + 256 = 367 in place of
    // the 255 that was sent.
    expect.stateword = 0xF | 0x20 | 0x40 | (2 << 7);
    p = bytecursor(buf, 0, sizeof(buf));
    putpositionrecord(p, expect);
    EXPECT_EQ(listbytes(ci->position), bytes(buf, buf + p.pos));

    // Another client's number drops the sender.
    r.clientnum = a + 1;
    p = bytecursor(buf, 0, sizeof(buf));
    putpositionrecord(p, r);
    // This drops the client, so ci is stale from here on and only the slot may be asked.
    feed(a, bytes(buf, buf + p.pos), 0, false);
    EXPECT_EQ(clientgamestate(a), nullptr);
}

TEST_F(FpsServerTest, EventQueueCapAndTimeSync) {
    server.switchmap("moor", 0);
    int a = addremote(HOSTA);
    clientrecord *ci = rec(a);
    server.gametime = 5000;
    // The first shot synchronises the client's clock.
    bytes shot = encode({msg::shotfired, 1000, 6, 16, 16, 16, 32, 32, 32, 1, a + 1, 1, 1, 100, 0, 0});
    // The client's clock says 1000 and the server's 5000, so the offset becomes 4000 and the shot
    // is stored at 5000. One shot with one hit makes two events. Coordinates are divided by 16, 32
    // giving 2.0, and hit directions by 100.
    feed(a, shot);
    ASSERT_EQ(ci->events.length(), 2);
    EXPECT_EQ(ci->events[0].kind, EVENT_SHOT);
    EXPECT_EQ(ci->events[0].shot.time, 5000);
    EXPECT_FLOAT_EQ(ci->events[0].shot.to[0], 2.0f);
    EXPECT_EQ(ci->events[1].kind, EVENT_HIT);
    EXPECT_FLOAT_EQ(ci->events[1].hit.dir[0], 1.0f);
    // With events still queued the offset holds.
    server.gametime = 6000;
    feed(a, shot);
    // Index 2 is the second shot, after the first shot and its hit. With the offset still 4000,
    // its time is 1000 + 4000 = 5000 although the server is at 6000.
    EXPECT_EQ(ci->events[2].shot.time, 5000);
    // An empty queue and a gun ready again: synchronised afresh.
    ci->events.setsize(0);
    feed(a, shot);
    EXPECT_EQ(ci->events[0].shot.time, 6000);
    // The new offset is 6000 - 1000.
    EXPECT_EQ(ci->gameoffset, 5000);

    // The queue holds at most 101; what comes after is read and dropped.
    ci->events.setsize(0);
    bytes many;
    for (int i = 0; i < 150; i++) many = many + encode({msg::selfkill});
    // The grab finds the queue full and is dropped as well, but the gun switch after it must still
    // be read correctly.
    many = many + encode({msg::itemgrab, 3, msg::gunswitch, 1});
    EXPECT_FALSE(feed(a, many));
    EXPECT_EQ(ci->events.length(), MAXQUEUEDEVENTS + 1);
    EXPECT_EQ(ci->gunselect, 1);

    // A hit count larger than the packet could hold is an overread, not a long loop.
    EXPECT_TRUE(feed(a, encode({msg::shotfired, 1000, 6, 0, 0, 0, 0, 0, 0, 30000})));
}

TEST_F(FpsServerTest, ItemListBoundsAndOnlyTheFirstCounts) {
    server.switchmap("moor", 0);
    int a = addremote(HOSTA);
    // The list is index and type pairs up to -1. Indexes 20000 and -5 are skipped without growing
    // the array, so its length of 7 comes from index 6. The gun switch behind it shows that the
    // skipped pairs were still read.
    feed(a, encode({msg::itemroster, 2, 8, 20000, 8, -5, 8, 4, 3, 5, ITEM_QUAD, 6, 14, -1, msg::gunswitch, 1}));
    EXPECT_EQ(rec(a)->gunselect, 1);
    ASSERT_EQ(server.items.length(), 7);
    EXPECT_TRUE(server.items[2].spawned);
    EXPECT_EQ(server.items[2].type, 8);
    EXPECT_FALSE(server.items[4].spawned); // type 3 is no item
    EXPECT_FALSE(server.items[5].spawned); // quad damage waits for its first countdown
    EXPECT_GE(server.items[5].countdown, 40000);
    EXPECT_TRUE(server.items[6].spawned);
    EXPECT_FALSE(server.itemsunknown);
    // itemsunknown is already false, so this list is read but not applied. Otherwise index 9 would
    // make the length 10.
    feed(a, encode({msg::itemroster, 9, 8, -1}));
    EXPECT_EQ(server.items.length(), 7);
}

TEST_F(FpsServerTest, EditModeOnlyInCoopAndFromLife) {
    int a = addremote(HOSTA);
    clientrecord *ci = rec(a);
    ci->state = CS_ALIVE;
    server.gamemode = 0;
    feed(a, encode({msg::editmodeflag, 1}));
    EXPECT_EQ(ci->state, CS_ALIVE);
    EXPECT_TRUE(ci->messages.empty());
    server.gamemode = 1;
    // A queued event, planted to show that entering edit mode throws away what is still waiting.
    ci->events.add().kind = EVENT_SUICIDE;
    feed(a, encode({msg::editmodeflag, 1}));
    EXPECT_EQ(ci->state, CS_EDITING);
    EXPECT_TRUE(ci->events.empty());
    feed(a, encode({msg::editmodeflag, 0}));
    EXPECT_EQ(ci->state, CS_ALIVE);
    // Both accepted switches are relayed. The one refused in mode 0 left nothing behind.
    EXPECT_EQ(listbytes(ci->messages), encode({msg::editmodeflag, 1, msg::editmodeflag, 0}));
}

TEST_F(FpsServerTest, LevelExitEndsASinglePlayerMatchAndANewMapForgetsTheItems) {
    addobserver();
    server.switchmap("moor", 0);
    server.gametime = 5000;
    feed(observercn, encode({msg::levelexit}));
    EXPECT_EQ(server.minutesleft, 10); // not in multiplayer
    server.switchmap("moor", -1);
    server.gametime = 5000;
    observer.received.clear();
    feed(observercn, encode({msg::levelexit}));
    // The match ends at once: the limit moves to the current gametime, and the intermission lasts
    // 10000 ms from there, until 15000.
    EXPECT_EQ(server.timelimit, 5000);
    EXPECT_EQ(server.minutesleft, 0);
    EXPECT_EQ(server.intermissionend, 15000);
    EXPECT_TRUE(observer.got(1, encode({msg::timeleft, 0})));

    server.items.add().type = 8;
    feed(observercn, encode({msg::newmapsize, -1}));
    EXPECT_STREQ(server.mapname, "moor"); // an enlarged map is the same map
    feed(observercn, encode({msg::newmapsize, 10}));
    EXPECT_STREQ(server.mapname, "");
    EXPECT_TRUE(server.items.empty());
    // A new map has no item list to wait for, so the server does not ask for one.
    EXPECT_FALSE(server.itemsunknown);
}

TEST_F(FpsServerTest, MapUploadInCoopOnly) {
    int obs = addobserver();
    (void)obs;
    int a = addremote(HOSTA);
    feed(a, encode({msg::playerinfo}) + text("Wren") + text(""));
    bytes map = {1, 2, 3, 4};
    // Maps travel on channel 2. The server is not in coop mode yet, so the upload is ignored and
    // the sender stays connected.
    feed(a, map, 2);
    EXPECT_EQ(server.uploadedmap, nullptr);
    server.gamemode = 1;
    observer.received.clear();
    feed(a, map, 2);
    ASSERT_NE(server.uploadedmap, nullptr);
    EXPECT_TRUE(observer.got(1, encode({msg::servertext}) + text("[Wren uploaded map to server, \"/getmap\" to receive it]")));
    // An empty upload discards the stored map and keeps nothing in its place.
    feed(a, {}, 2);
    EXPECT_EQ(server.uploadedmap, nullptr);
}

TEST_F(FpsServerTest, TheFirstVoteStartsTheGame) {
    addobserver();
    observer.received.clear();
    // The local client's vote takes effect at once. The map switch also grants it a spawn, which
    // is why its life sequence is 1 below.
    feed(observercn, encode({msg::votemap}) + text("moor") + encode({3}));
    EXPECT_STREQ(server.mapname, "moor");
    EXPECT_EQ(server.gamemode, 3);
    EXPECT_EQ(server.minutesleft, 15);
    EXPECT_TRUE(observer.got(1, encode({msg::mapswitch}) + text("moor") + encode({3})));
    EXPECT_EQ(rec(observercn)->lifesequence, 1);

    // A lone remote client's suggestion passes by majority; a mode out of range becomes 0.
    droplocalclients();
    int a = addremote(HOSTA);
    feed(a, encode({msg::votemap}) + text("fen") + encode({40}));
    EXPECT_STREQ(server.mapname, "fen");
    EXPECT_EQ(server.gamemode, 0);
}

TEST_F(FpsServerTest, AClientLeavingCanMakeAVotePass) {
    int n[4];
    // Taken by reference, so the loop fills the array. All four share a host, which admission
    // allows.
    for (int &cn : n) cn = addremote(HOSTA);
    feed(n[0], encode({msg::votemap}) + text("moor") + encode({2}));
    feed(n[1], encode({msg::votemap}) + text("moor") + encode({2}));
    feed(n[2], encode({msg::votemap}) + text("fen") + encode({2}));
    EXPECT_STREQ(server.mapname, ""); // 2 of 4 is no majority
    // The silent client leaves and the votes are counted again: 2 of 3 is a majority, where 2 of 4
    // was not.
    expelclient(n[3], DISC_NONE);
    EXPECT_STREQ(server.mapname, "moor");
    EXPECT_EQ(server.gamemode, 2);
    // A passed vote clears every client's choice, including the losing one, so that old votes do
    // not count towards the next map.
    for (int k = 0; k < 3; k++) EXPECT_STREQ(rec(n[k])->mapvote, "") << k;
}

TEST_F(FpsServerTest, MatchClockCountsDownOnMinuteBoundaries) {
    int a = addremote(HOSTA);
    (void)a;
    // Sets the server's clock to zero before the match starts, so the ten minutes run from 0 to
    // 600000 ms.
    server.servertick(0, 0);
    server.switchmap("moor", 2);
    EXPECT_EQ(server.minutesleft, 10);
    server.servertick(59999, 59999);
    EXPECT_EQ(server.minutesleft, 10);
    server.servertick(60000, 60000);
    EXPECT_EQ(server.minutesleft, 9);
    // One long slice crosses all the remaining minutes. The count has to land on 0 and the
    // intermission still starts from the limit, ending at 600000 + 10000.
    server.servertick(600000, 600000);
    EXPECT_EQ(server.minutesleft, 0);
    EXPECT_EQ(server.intermissionend, 610000);
}

// Worldupdate windows over a clock the test sets.
struct WorldUpdateTest : FpsServerTest {
    void TearDown() override {
        // The ENet clock is shared by the process, so the times set by these tests are undone. The
        // base TearDown has to be called by name because this one overrides it.
        enet_time_set(0);
        FpsServerTest::TearDown();
    }
};

TEST_F(WorldUpdateTest, UpdatesKeepToThe33msGrid) {
    addobserver();
    int a = addremote(HOSTA);
    server.lastworldupdate = 0;
    struct slice {
        int now;
        bool update;
        int mark;
    } slices[] = {{0, false, 0}, {20, false, 0}, {40, true, 33}, {60, false, 33}, {80, true, 66}, {100, true, 99}};
    // The mark moves in steps of 33 and not to the current time, so lateness does not add up. At
    // 40 it becomes 33. At 60 only 27 ms have passed and nothing is sent. At 80 it becomes 66, and
    // at 100, 34 ms after that, it becomes 99.
    for (auto &s : slices) {
        // Each slice gets a fresh position, so an update that should go out has something to
        // carry.
        rec(a)->position.setsize(0);
        appendint(rec(a)->position, msg::positionupdate);
        observer.received.clear();
        enet_time_set((enet_uint32)s.now);
        server.sendworldupdate();
        EXPECT_EQ(server.lastworldupdate, s.mark) << s.now;
        EXPECT_EQ(observer.got(0, encode({msg::positionupdate})), s.update) << s.now;
    }
}

TEST_F(WorldUpdateTest, ARelayBlockGoesToTheOthersOnly) {
    addobserver();
    int a = addremote(HOSTA);
    appendint(rec(a)->messages, msg::tauntnotice);
    // The message was put in the list directly and not through feed, so the flag is set by hand.
    server.reliablemessages = true;
    // Nothing stays in flight: the local client's copy is made at once, and the sender gets nothing.
    EXPECT_FALSE(server.assembleworldupdate());
    // The block names its sender and the byte length of what follows, here 1.
    EXPECT_TRUE(observer.got(1, encode({msg::relayblock, a, 1, msg::tauntnotice})));
    EXPECT_FALSE(server.reliablemessages);
    EXPECT_TRUE(rec(a)->messages.empty());
    EXPECT_TRUE(server.bundles.empty());
}

// The network library may let go of a window packet after the server is gone (the host is destroyed
// at exit); the bundle then frees itself without reaching the server.
TEST(WorldUpdateBundles, ALateReleaseOutlivesTheServer) {
    fpsserver *server = new fpsserver;
    broadcastbundle *b = new broadcastbundle;
    b->owner = server;
    // One reference for each of the two packets below.
    b->refs = 2;
    b->positions.add(7);
    server->bundles.add(b);
    ENetPacket *packets[2];
    for (ENetPacket *&p : packets) {
        // ENET_PACKET_FLAG_NO_ALLOCATE makes the packet point into the bundle's buffer and copy
        // nothing, so the bundle must live until the last packet is released. userData is how the
        // callback finds it.
        p = enet_packet_create(b->positions.getbuf(), 1, ENET_PACKET_FLAG_NO_ALLOCATE);
        p->userData = b;
        p->freeCallback = releaseworldbuffer;
    }
    enet_packet_destroy(packets[0]);
    EXPECT_EQ(server->bundles.length(), 1);
    EXPECT_EQ(b->refs, 1);
    // One packet still refers to the bundle, so the server must detach from it here and leave the
    // freeing to the last release.
    delete server;
    enet_packet_destroy(packets[1]); // under ASan a stale server or bundle would show here
    // A packet of no bundle changes nothing.
    uint8_t byte = 0;
    ENetPacket *stray = enet_packet_create(&byte, 1, ENET_PACKET_FLAG_NO_ALLOCATE);
    stray->freeCallback = releaseworldbuffer;
    enet_packet_destroy(stray);
}

// Real ENet clients on loopback against the server host, to see what each one receives.
struct FpsServerNetworkTest : FpsServerTest {
    ENetAddress serveraddr;
    int savedlimit = 0;
    fixedstring savedpath;
    // cn and reason stay at -1 until the hello or the disconnect arrives, and the tests wait on
    // that.
    struct clientend {
        ENetHost *host = nullptr;
        ENetPeer *peer = nullptr;
        int cn = -1, reason = -1;
        struct packet {
            int channel;
            bool reliable;
            bytes data;
        };
        std::vector<packet> received;
    };
    std::vector<clientend *> ends;

    void SetUp() override {
        FpsServerTest::SetUp();
        ASSERT_EQ(enet_initialize(), 0);
        savedlimit = clientlimit;
        clientlimit = 8;
        copystring(savedpath, masterpath);
        masterpath[0] = 0;
        ENetAddress any;
        enet_address_set_host(&any, "127.0.0.1");
        // Port 0 lets the system pick a free one, so test runs do not collide. The real port is
        // read back from the socket below and used by the clients.
        any.port = 0;
        listenhost = createlistenhost(any);
        ASSERT_NE(listenhost, nullptr);
        ASSERT_EQ(enet_socket_get_address(listenhost->socket, &serveraddr), 0);
    }
    void TearDown() override {
        // The server host closes first and the clients' hosts after it, all before ENet is shut
        // down. The base TearDown comes last, so the test's server stays installed while its host
        // closes.
        shutdownserverhost();
        for (clientend *c : ends) {
            enet_host_destroy(c->host);
            delete c;
        }
        clientlimit = savedlimit;
        copystring(masterpath, savedpath);
        enet_deinitialize();
        FpsServerTest::TearDown();
    }
    // Only starts the connection, which completes as rununtil services both sides. ends holds
    // pointers, so the returned reference stays valid when more clients are added.
    clientend &connectclient() {
        clientend *c = new clientend;
        c->host = enet_host_create(nullptr, 1, 3, 0, 0);
        c->peer = enet_host_connect(c->host, &serveraddr, 3, 0);
        ends.push_back(c);
        return *c;
    }
    void service(clientend &c) {
        ENetEvent e;
        // A timeout of 0 drains what is there without waiting, so the server and all clients can
        // take turns on one thread.
        while (enet_host_service(c.host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_DISCONNECT) c.reason = (int)e.data;
            if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
            bytes data(e.packet->data, e.packet->data + e.packet->dataLength);
            // Reads the number straight from the second byte, which works while the message type
            // and the client number each fit the one-byte form.
            if (c.cn < 0 && data.size() > 1 && data[0] == msg::serverhello) c.cn = data[1];
            c.received.push_back({e.channelID, (e.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0, data});
            enet_packet_destroy(e.packet);
        }
    }
    // Server slices and client services until done() holds; false at the deadline.
    template <class F> bool rununtil(F done) {
        uint32_t start = enet_time_get();
        // The difference is unsigned, so the 20 second limit holds even if the clock wraps.
        while (enet_time_get() - start < 20000) {
            serverframe(1);
            for (clientend *c : ends) service(*c);
            if (done()) return true;
        }
        return false;
    }
    void send(clientend &c, int channel, const bytes &b, bool reliable) {
        enet_peer_send(c.peer, (enet_uint8)channel,
                       enet_packet_create(b.data(), b.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0));
        // Sends the packet now and not at the client's next service call.
        enet_host_flush(c.host);
    }
    // Puts the last update far in the future, so no time seems to have passed and messages from
    // several clients can pile up for one update. releaseupdates then sets it 100 ms back, well
    // over the 33 ms step.
    void holdupdates() { server.lastworldupdate = (int)enet_time_get() + 100000000; }
    void releaseupdates() { server.lastworldupdate = (int)enet_time_get() - 100; }
    // What each client received on the channel since its list was last cleared.
    std::vector<clientend::packet> on(clientend &c, int channel) {
        std::vector<clientend::packet> r;
        for (auto &p : c.received)
            if (p.channel == channel) r.push_back(p);
        return r;
    }
};

TEST_F(FpsServerNetworkTest, EachClientGetsTheOthersInListOrder) {
    for (int i = 0; i < 3; i++) connectclient();
    ASSERT_TRUE(rununtil([&] { return ends[0]->cn >= 0 && ends[1]->cn >= 0 && ends[2]->cn >= 0; }));
    ASSERT_EQ(server.clients.length(), 3);
    // A, B and C in the order of the server's list.
    std::vector<clientend *> abc;
    // The connections may be accepted in another order than they were started, so the ends are
    // matched to the server's list by client number.
    for (int k = 0; k < 3; k++)
        for (clientend *c : ends)
            if (c->cn == server.clients[k]->clientnum) abc.push_back(c);
    ASSERT_EQ(abc.size(), 3u);
    std::vector<bytes> pos;
    holdupdates();
    for (int k = 0; k < 3; k++) {
        // The server keeps positions for relaying only from living clients.
        server.clients[k]->state = CS_ALIVE;
        positionrecord r;
        r.clientnum = abc[k]->cn;
        r.o[0] = 16 * (k + 1);
        uint8_t buf[100];
        bytecursor p(buf, 0, sizeof(buf));
        putpositionrecord(p, r);
        pos.push_back(bytes(buf, buf + p.pos));
        // Sent reliably so that the test cannot lose it. The update that carries it on is still
        // unreliable, as checked below.
        send(*abc[k], 0, pos[k], true);
    }
    ASSERT_TRUE(rununtil([&] {
        for (int k = 0; k < 3; k++)
            if (server.clients[k]->position.empty()) return false;
        return true;
    }));
    for (clientend *c : abc) c->received.clear();
    releaseupdates();
    ASSERT_TRUE(rununtil([&] { return !on(*abc[0], 0).empty() && !on(*abc[1], 0).empty() && !on(*abc[2], 0).empty(); }));
    // Each client's packet starts with the one after it in the list and wraps round, leaving out
    // its own position: A gets B and C, B gets C and A, C gets A and B.
    EXPECT_EQ(on(*abc[0], 0)[0].data, pos[1] + pos[2]);
    EXPECT_EQ(on(*abc[1], 0)[0].data, pos[2] + pos[0]);
    EXPECT_EQ(on(*abc[2], 0)[0].data, pos[0] + pos[1]);
    EXPECT_FALSE(on(*abc[0], 0)[0].reliable);

    // Messages: A reliably, B not; the update is reliable for everyone, and C, who sent nothing,
    // gets both blocks.
    holdupdates();
    bytes chat = encode({msg::chattext}) + text("hi"), taunt = encode({msg::tauntnotice});
    send(*abc[0], 1, chat, true);
    send(*abc[1], 1, taunt, false);
    ASSERT_TRUE(rununtil([&] { return !server.clients[0]->messages.empty() && !server.clients[1]->messages.empty(); }));
    for (clientend *c : abc) c->received.clear();
    releaseupdates();
    ASSERT_TRUE(rununtil([&] { return !on(*abc[0], 1).empty() && !on(*abc[1], 1).empty() && !on(*abc[2], 1).empty(); }));
    // The block length is in bytes, so the chat's packed size is used and not its number of
    // characters.
    bytes blocka = encode({msg::relayblock, abc[0]->cn, (int)chat.size()}) + chat;
    bytes blockb = encode({msg::relayblock, abc[1]->cn, 1}) + taunt;
    EXPECT_EQ(on(*abc[0], 1)[0].data, blockb);
    EXPECT_EQ(on(*abc[1], 1)[0].data, blocka);
    EXPECT_EQ(on(*abc[2], 1)[0].data, blocka + blockb);
    for (clientend *c : abc) EXPECT_TRUE(on(*c, 1)[0].reliable);

    // The next update without a reliable packet is unreliable again.
    holdupdates();
    send(*abc[1], 1, taunt, false);
    ASSERT_TRUE(rununtil([&] { return !server.clients[1]->messages.empty(); }));
    for (clientend *c : abc) c->received.clear();
    releaseupdates();
    ASSERT_TRUE(rununtil([&] { return !on(*abc[0], 1).empty() && !on(*abc[2], 1).empty(); }));
    EXPECT_FALSE(on(*abc[0], 1)[0].reliable);
    EXPECT_EQ(on(*abc[2], 1)[0].data, blockb);
    // A and C already have their packets from this update, and B, the only sender, has nothing to
    // receive.
    EXPECT_TRUE(on(*abc[1], 1).empty());
    // Every bundle is released once its packets went out.
    ASSERT_TRUE(rununtil([&] { return server.bundles.empty(); }));
}

TEST_F(FpsServerNetworkTest, PingReplyAndDisconnectReasonOverTheWire) {
    clientend &a = connectclient();
    ASSERT_TRUE(rununtil([&] { return a.cn >= 0; }));
    send(a, 1, encode({msg::pingrequest, 1234}), false);
    bytes reply = encode({msg::pingreply, 1234});
    ASSERT_TRUE(rununtil([&] {
        // Other messages can arrive on channel 1 as well, so the whole list is searched.
        for (auto &p : on(a, 1))
            if (p.data == reply) return true;
        return false;
    }));
    // servertext from a client: dropped with "tag type".
    send(a, 1, encode({msg::servertext}) + text("x"), true);
    ASSERT_TRUE(rununtil([&] { return a.reason >= 0; }));
    EXPECT_EQ(a.reason, DISC_TAGT);
    EXPECT_TRUE(server.clients.empty());
}

} // namespace
