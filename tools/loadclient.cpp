// A load and fuzz driver for the shooter server: opens many ENet connections and speaks the protocol as
// clients do (or hostile variants of it), or, with -i, sends exactly what stdin tells it to, so tests can
// pin the server's replies byte for byte. Every received packet can be dumped as channel + hex.
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <enet/enet.h>

#include "game/shooter/protocol.h"
#include "net/net.h"
#include "net/packet.h"

namespace {

// Drives many ENet client connections from a single thread, in one of two modes. A load run has
// loadstep open, pace and tick the connections, with ordinary traffic or malformed records; an
// interactive run has runcommands work through lines queued from stdin. Either way service then
// passes ENet's events to handleevent, and received decodes each packet so that onmessage can move
// its connection on from connected to welcomed and alive. ENet peers point straight at elements of
// conns, so that vector must never reallocate. Counters collect in stats until the closing
// summary.
enum { PACKETMAX = 5000, TICK = 33, CHANNELS = 3, MAXPENDING = 3, HEXMAX = 8192 };

struct options {
    const char *host = "127.0.0.1";
    int port = 28701;
    // hostile is a count, not a flag: connections with an index below it send the malformed
    // traffic.
    int clients = 1, hostile = 0;
    int duration = 10000; // ms; 0 runs until stdin closes (interactive) or forever
    unsigned seed = 1;
    const char *sends = "pcsr"; // p positions, c chat, s shots, r spawn requests
    int chatinterval = 2000, shotinterval = 500, leaveinterval = 0;
    const char *map = "";
    bool dump = false, interactive = false;
};

// One simulated client, kept across reconnects. Times are in ms on ENet's clock, and 0 in leaveat,
// reconnectat or respawnat means nothing is due.
struct connection {
    int index = 0;
    bool hostile = false;
    ENetPeer *peer = nullptr;
    // Set in this order: by ENet's connect event, by the server's hello, and by a spawn grant.
    // Interactive runs never set alive.
    bool connected = false, welcomed = false, alive = false;
    int clientnum = -1, lifesequence = 0, gun = 0;
    enet_uint32 connectedat = 0, nexttick = 0, nextchat = 0, nextshot = 0, nextping = 0, leaveat = 0;
    enet_uint32 reconnectat = 0, respawnat = 0;
    enet_uint32 lastupdate = 0; // last channel-0 packet
    // Channel-0 packets since the connection was opened; the first has no predecessor to measure a
    // gap from.
    int updates = 0;
    float angle = 0;
    unsigned rng = 1;
    bool leaving = false; // a disconnect we asked for
    // What an interactive repeat sends again and again until stopped.
    std::vector<uint8_t> repeatbytes;
    // An interval of 0 means no repeat is running.
    int repeatchannel = 0, repeatinterval = 0;
    bool repeatreliable = false;
    enet_uint32 nextrepeat = 0;
};

struct totals {
    int attempts = 0, connects = 0, failedconnects = 0;
    // Indexed by connection::hostile, so honest comes first; reasons follows the same order.
    int disconnects[2] = {};       // honest, hostile
    int reasons[2][DISC_NUM + 1] = {}; // the last slot counts codes outside the table
    int ownleaves = 0;
    long long bytesin = 0, bytesout = 0, packetsin = 0, packetsout = 0;
    long long relayedchats = 0, positionsin = 0;
    enet_uint32 largestgap = 0;
    // From the moment every connection was first welcomed: the steady part of a load run.
    enet_uint32 steadyfrom = 0;
    // Copies of the byte totals taken at steadyfrom; the summary subtracts them to leave out the
    // joining phase.
    long long steadybytesin = 0, steadybytesout = 0;
};

options opts;
totals stats;
// The signal handler does nothing but set this, as little else is allowed in one; the main loop
// checks it on each turn.
volatile sig_atomic_t stoprequested = 0;
// A stopped run still prints its summary.
void stoprun(int) { stoprequested = 1; }
ENetHost *host = nullptr;
ENetAddress serveraddr;
// Reserved once in main and never grown past that, since each peer's data holds the address of its
// element.
std::vector<connection> conns;

// A state of 0 would stay 0 for good, which is why parseoptions turns seed 0 into 1.
unsigned nextrandom(unsigned &state) {
    // xorshift: reproducible from the seed, which is all a load run needs
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
// Gives 0 to n - 1. For n of 0 or less it returns 0 and leaves the random sequence where it was.
int randomto(connection &c, int n) { return n > 0 ? int(nextrandom(c.rng) % unsigned(n)) : 0; }

void out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    // Flushed after each call, so a test reading through a pipe sees a line at once and not when a
    // buffer fills.
    fflush(stdout);
}

std::string hex(const uint8_t *data, int len) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // Longer packets are cut after HEXMAX bytes, that is 16384 digits, and marked with dots.
    int n = len > HEXMAX ? HEXMAX : len;
    for (int i = 0; i < n; i++) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    if (n < len) s += "...";
    return s;
}

// Server-side message forms for the dump: i an int (a digit repeats it), s a text, v a varint, and
// the lists R item roster, P player roster, B base roster, D demo list, L relay block, X the rest.
const char *const serverforms[msg::count] = {
    "iii", "ss", "", "s", "i", "i", "", "", "", "iii", "i5", "i5", "i8", "", "i9iii", "ii", "i", "i", "i",
    "", "si", "si", "i", "i", "i", "i", "i", "i", "i", "", "ii", "s", "R", "P", "i", "i9", "i9i6", "i9i6",
    "i9i5", "i9i4", "i9i4", "i9i4", "i9i5", "i9i6", "i9i4", "", "i", "", "X", "i", "i", "", "ii", "ii",
    "is", "is", "i", "B", "issii", "si", "i", "i4", "", "i", "", "", "i", "i", "i", "i", "", "D", "i", "X",
    "i", "i", "", "i", "L"};

// What a decoded message hands the client's own logic: its type, up to 16 ints, and the sender when it
// came inside a relay block (-1 otherwise).
struct decoded {
    // count can exceed 16: it tells how many ints the message held, while ints keeps the first 16.
    int type = 0, sender = -1, count = 0;
    int ints[16] = {};
};
typedef void (*messagehandler)(connection &c, const decoded &m);

// Appends the text in quotes. Quotes and backslashes get a backslash and control characters become
// \x0a and the like, so a message stays on one line of the dump.
void describetext(bytecursor &p, std::string &s) {
    char text[PACKETMAX];
    unpacktext(text, p, sizeof(text));
    s += '"';
    for (const char *t = text; *t; t++) {
        if (*t == '"' || *t == '\\') s += '\\';
        // The cast matters where char is signed: bytes from 128 up would be negative there and be
        // escaped as control characters.
        if ((unsigned char)*t < 32) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\x%02x", (unsigned char)*t);
            s += esc;
        } else
            s += *t;
    }
    s += '"';
}

void addint(std::string &s, decoded &m, int v) {
    // Later values still reach the printed line, they are only not kept for the handler.
    if (m.count < 16) m.ints[m.count] = v;
    m.count++;
    s += ' ';
    s += std::to_string(v);
}

// Decodes the channel-1 messages of p into s ("name args; name args"), calling handle for each.
void describemessages(connection &c, bytecursor &p, std::string &s, int sender, messagehandler handle) {
    // After a read past the end nothing more is decoded from this buffer.
    while (p.remaining() > 0 && !p.overread) {
        decoded m;
        m.sender = sender;
        m.type = unpackint(p);
        // No separator right after the bracket that opens a relay block, so nested messages read
        // as [a; b].
        if (!s.empty() && s.back() != '[') s += "; ";
        // The length of an unknown message is unknown too, so the rest of this buffer cannot be
        // split up. Inside a relay block this ends only the inner call.
        if (m.type < 0 || m.type >= msg::count) {
            s += "unknown " + std::to_string(m.type);
            return;
        }
        s += messagename(m.type);
        for (const char *f = serverforms[m.type]; *f; f++) {
            int n = 1;
            // A digit after a letter is its repeat count, so i9i6 reads 9 + 6 = 15 ints. The digit
            // itself is skipped at the foot of the loop.
            if (f[1] >= '1' && f[1] <= '9') n = f[1] - '0';
            switch (*f) {
            case 'i':
                for (int k = 0; k < n; k++) addint(s, m, unpackint(p));
                break;
            case 's': s += ' '; describetext(p, s); break;
            case 'R':
            case 'P':
                // Entries run until a negative first int. An item has one more int after the
                // first, a player five. The bound of 1024 ends the loop on data that never sends
                // the end mark.
                for (int k = 0; k < 1024 && !p.overread; k++) {
                    int first = unpackint(p);
                    addint(s, m, first);
                    if (first < 0) break;
                    for (int j = *f == 'R' ? 1 : 5; j > 0; j--) addint(s, m, unpackint(p));
                }
                break;
            case 'B':
                // Again closed by a negative first int; otherwise an entry is that int, two texts
                // and two more ints.
                for (int k = 0; k < 64 && !p.overread; k++) {
                    int ammo = unpackint(p);
                    addint(s, m, ammo);
                    if (ammo < 0) break;
                    s += ' ';
                    describetext(p, s);
                    s += ' ';
                    describetext(p, s);
                    addint(s, m, unpackint(p));
                    addint(s, m, unpackint(p));
                }
                break;
            case 'D': {
                // This list gives its length up front instead of an end mark.
                int count = unpackcount(p, 1024);
                addint(s, m, count);
                for (int k = 0; k < count && !p.overread; k++) {
                    s += ' ';
                    describetext(p, s);
                }
                break;
            }
            case 'X':
                s += " <" + std::to_string(p.remaining()) + " bytes>";
                // Moving to the end makes the outer loop stop, as what follows cannot be told
                // apart from this message.
                p.pos = p.len;
                break;
            case 'L': {
                int cn = unpackint(p);
                int len = unpackvarint(p);
                // A length that is negative or larger than what is left is cut to the remaining
                // bytes, so the inner cursor never reaches beyond this packet.
                if (len < 0 || len > p.remaining()) len = p.remaining();
                addint(s, m, cn);
                s += " [";
                bytecursor inner(p.buf + p.pos, len);
                // The block's messages are decoded by the same function with cn as their sender.
                // They reach the handler before the relay message itself does.
                describemessages(c, inner, s, cn, handle);
                s += "]";
                // Advances by the stated length however much the inner call consumed, so a bad
                // block does not throw off the messages after it.
                p.pos += len;
                break;
            }
            default: break;
            }
            if (n > 1) f++;
        }
        // Called once the whole message has been read, so the handler finds its ints filled in.
        if (handle) handle(c, m);
    }
}

// Sending.

void sendbytes(connection &c, int channel, bool reliable, const uint8_t *data, int len) {
    // Sending on a closed or not yet connected connection, or sending nothing, is silently
    // skipped, so callers need not check first.
    if (!c.peer || !c.connected || len <= 0) return;
    // Without the no-allocate flag ENet copies the data, so callers may pass buffers on their
    // stack.
    ENetPacket *packet = enet_packet_create(data, (size_t)len, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (!packet) return;
    if (enet_peer_send(c.peer, (enet_uint8)channel, packet) < 0) {
        // ENet takes the packet over only when the send succeeds; after a failure it is still ours
        // to free.
        enet_packet_destroy(packet);
        return;
    }
    // Counts the payload alone, without ENet's own headers or resends.
    stats.bytesout += len;
    stats.packetsout++;
}

void sendcursor(connection &c, int channel, bool reliable, const bytecursor &p) {
    // pos is the number of bytes written so far, hence the length to send.
    sendbytes(c, channel, reliable, p.buf, p.pos);
}

// Answers the server's hello with a name, a team by odd or even index and, when -m gave a map, a
// vote for it in the same packet.
void sendplayerinfo(connection &c) {
    uint8_t buf[256];
    bytecursor p(buf, 0, sizeof(buf));
    char name[32];
    snprintf(name, sizeof(name), "%s%d", c.hostile ? "rogue" : "load", c.index);
    packint(p, msg::playerinfo);
    packtext(name, p);
    packtext(c.index & 1 ? "evil" : "good", p);
    if (*opts.map) {
        packint(p, msg::votemap);
        packtext(opts.map, p);
        packint(p, 0);
    }
    sendcursor(c, 1, true, p);
}

void sendposition(connection &c) {
    // One step per tick: a full circle takes about 126 ticks, a little over 4 seconds at 33 ms
    // each.
    c.angle += 0.05f;
    positionrecord r;
    r.clientnum = c.clientnum;
    // Walking a circle of its own around the middle of the map.
    float radius = 64 + 8 * (c.index % 16);
    r.o[0] = int((512 + radius * std::cos(c.angle)) * 16);
    r.o[1] = int((512 + radius * std::sin(c.angle)) * 16);
    r.o[2] = 520 * 16;
    r.yaw = int(c.angle * 57.29578f) % 360;
    // The direction of travel along the circle, the derivative of the position above, so velocity
    // and movement agree.
    r.velocity[0] = int(-radius * std::sin(c.angle));
    r.velocity[1] = int(radius * std::cos(c.angle));
    // Bit 6 carries the lowest bit of the life sequence: sequence 3 gives 1 + 64 = 65.
    r.flags = 1 | ((c.lifesequence & 1) << 6);
    r.stateword = 1 << 2; // moving forward
    uint8_t buf[100];
    bytecursor p(buf, 0, sizeof(buf));
    putpositionrecord(p, r);
    sendcursor(c, 0, false, p);
}

void writeshot(connection &c, bytecursor &p, enet_uint32 now) {
    packint(p, msg::shotfired);
    // Times go out relative to this connection's own connect, as they do for pings.
    packint(p, int(now - c.connectedat));
    packint(p, c.gun);
    for (int k = 0; k < 6; k++) packint(p, 8192 + randomto(c, 1024));
    // None, one or two hits, on targets drawn from the number of connections, so some may name
    // nobody.
    int hits = randomto(c, 3);
    packint(p, hits);
    for (int k = 0; k < hits; k++) {
        hitrecord h;
        h.target = randomto(c, int(conns.size()));
        h.lifesequence = 1;
        h.info = 1;
        h.dir[0] = 100;
        puthitrecord(p, h);
    }
}

// One 33 ms packet of an honest client: its position on channel 0, then chat, shots, a spawn request
// and the ping on channel 1.
void honesttick(connection &c, enet_uint32 now) {
    // The position travels in its own unreliable packet; everything below shares one packet on
    // channel 1.
    if (c.alive && strchr(opts.sends, 'p')) sendposition(c);
    uint8_t buf[PACKETMAX];
    bytecursor p(buf, 0, sizeof(buf));
    // One reliable item makes the whole packet reliable; a ping alone goes unreliably.
    bool reliable = false;
    // The signed difference stays right when the 32-bit clock wraps: now = 5 against a deadline of
    // 0xFFFFFFFB gives 10, so it is due.
    if (strchr(opts.sends, 'c') && int(now - c.nextchat) >= 0) {
        c.nextchat = now + opts.chatinterval;
        char line[64];
        snprintf(line, sizeof(line), "hello from %d at %u", c.index, now);
        packint(p, msg::chattext);
        packtext(line, p);
        reliable = true;
    }
    if (c.alive && strchr(opts.sends, 's') && int(now - c.nextshot) >= 0) {
        c.nextshot = now + opts.shotinterval;
        writeshot(c, p, now);
        reliable = true;
    }
    // Death sets respawnat and a spawn grant clears it, so no request goes out before the first
    // death.
    if (!c.alive && c.respawnat && int(now - c.respawnat) >= 0 && strchr(opts.sends, 'r')) {
        c.respawnat = now + 2000; // asks again should the answer be lost or refused
        packint(p, msg::spawnrequest);
        reliable = true;
    }
    if (int(now - c.nextping) >= 0) {
        c.nextping = now + 250;
        packint(p, msg::pingrequest);
        packint(p, int(now - c.connectedat));
    }
    // When nothing was due the cursor is still at 0 and sendbytes drops the call.
    sendcursor(c, 1, reliable, p);
}

// Hostile records: bad lengths, out-of-range fields, unterminated and over-long texts, unknown types,
// floods. Most get the sender disconnected; it then connects again and goes on.
void hostiletick(connection &c, enet_uint32 now) {
    // One buffer serves all connections: there is a single thread, and ENet copies the bytes on
    // sending.
    static uint8_t buf[16384];
    bytecursor p(buf, 0, sizeof(buf));
    int channel = 1;
    // Draws 0 to 16. 15 has no case of its own and falls to the default.
    switch (randomto(c, 17)) {
    case 0: packint(p, msg::spawnconfirm); break; // fields missing: read past the end
    case 1:
        packint(p, msg::gunswitch);
        packint(p, randomto(c, 2) ? 1000000 : -7);
        break;
    case 2:
        packint(p, msg::itemgrab);
        packint(p, randomto(c, 2) ? 0x7fffffff : -1);
        break;
    case 3: // item indices and types out of range
        packint(p, msg::itemroster);
        packint(p, 100000 + randomto(c, 1000000));
        packint(p, 200);
        packint(p, 3);
        packint(p, -5);
        packint(p, -1);
        break;
    case 4: // an unterminated chat line
        packint(p, msg::chattext);
        for (int k = 0; k < 40; k++) packint(p, 'a' + k % 26);
        break;
    case 5: { // over-long texts
        packint(p, msg::chattext);
        std::string line(6000, 'x');
        packtext(line.c_str(), p);
        packint(p, msg::playerinfo);
        std::string name(300, 'n');
        packtext(name.c_str(), p);
        packtext(name.c_str(), p);
        break;
    }
    // From msg::count up to 99 above it, so just past the last valid type; the next case covers
    // negative types.
    case 6: packint(p, msg::count + randomto(c, 100)); break; // unknown types
    case 7: packint(p, -1 - randomto(c, 1000)); break;
    case 8: packint(p, msg::servertext); packtext("not from a client", p); break;
    case 9: { // somebody else's position
        positionrecord r;
        // Adding at least 1 ensures that the number is never the sender's own.
        r.clientnum = c.clientnum + 1 + randomto(c, 300);
        putpositionrecord(p, r);
        channel = 0;
        break;
    }
    case 10: // a shot with wild hit records and counts
        packint(p, msg::shotfired);
        packint(p, int(now));
        packint(p, 99);
        for (int k = 0; k < 6; k++) packint(p, -1000000);
        packint(p, 1000000);
        for (int k = 0; k < 30; k++) {
            hitrecord h;
            // Either -10 to -1 or 255 to 10254.
            h.target = randomto(c, 2) ? -1 - randomto(c, 10) : 255 + randomto(c, 10000);
            h.lifesequence = randomto(c, 100);
            h.info = -5;
            puthitrecord(p, h);
        }
        break;
    case 11: // flood: many chat lines and events in one packet
        // Stopping at 15000 leaves room in the 16384 byte buffer for the round in progress.
        for (int k = 0; k < 200 && p.pos < 15000; k++) {
            packint(p, msg::chattext);
            packtext("flood", p);
            packint(p, msg::selfkill);
            packint(p, msg::itemgrab);
            packint(p, k);
        }
        break;
    case 12: // kick and approval of client numbers that do not exist
        packint(p, msg::kickrequest);
        packint(p, 1000 + randomto(c, 1000));
        packint(p, msg::masterapproval);
        packint(p, -3);
        packint(p, msg::spectatorflag);
        packint(p, 9999);
        packint(p, 1);
        break;
    case 13: // a relay block naming another client
        packint(p, msg::relayblock);
        packint(p, 0);
        // Announces 1048576 bytes of content while a single message type follows.
        packvarint(p, 1 << 20);
        packint(p, msg::chattext);
        break;
    case 16: // a flood of packets in one tick
        packint(p, msg::pingrequest);
        packint(p, int(now));
        // Fifty copies, alternately unreliable and reliable; the common send at the end adds one
        // more.
        for (int k = 0; k < 50; k++) sendcursor(c, 1, k & 1, p);
        break;
    case 14: { // random bytes
        int n = 1 + randomto(c, 64);
        for (int k = 0; k < n; k++) p.putbyte(randomto(c, 256));
        break;
    }
    default: // a spawn confirmation with an out-of-range gun, and explosions of missiles never fired
        packint(p, msg::spawnconfirm);
        packint(p, c.lifesequence);
        packint(p, 77);
        packint(p, msg::explosionhits);
        packint(p, int(now));
        packint(p, -4);
        packint(p, 123456);
        packint(p, 0);
        break;
    }
    sendcursor(c, channel, randomto(c, 2) != 0, p);
}

// Receiving.

void onmessage(connection &c, const decoded &m) {
    // Relayed messages speak of another client, so they are only counted and must not change this
    // connection's state.
    if (m.sender >= 0) {
        if (m.type == msg::chattext) stats.relayedchats++;
        return;
    }
    switch (m.type) {
    case msg::serverhello:
        c.clientnum = m.ints[0];
        // A repeated hello updates the client number but does not send the player info again.
        if (!c.welcomed) {
            c.welcomed = true;
            if (!opts.interactive) sendplayerinfo(c);
        }
        break;
    case msg::spawngrant:
        c.lifesequence = m.ints[0];
        c.gun = m.ints[5];
        // Confirms with the life sequence and gun just granted. Only from here on does honesttick
        // send positions and shots. In interactive runs the test itself has to send the
        // confirmation.
        if (!opts.interactive) {
            uint8_t buf[32];
            bytecursor p(buf, 0, sizeof(buf));
            packint(p, msg::spawnconfirm);
            packint(p, c.lifesequence);
            packint(p, c.gun);
            sendcursor(c, 1, true, p);
            c.alive = true;
            c.respawnat = 0;
        }
        break;
    case msg::forcedead:
    case msg::playerdied:
        // Other players' deaths arrive here too; only our own schedules a spawn request, a second
        // later.
        if (m.ints[0] == c.clientnum) {
            c.alive = false;
            c.respawnat = enet_time_get() + 1000;
        }
        break;
    default: break;
    }
}

void received(connection &c, int channel, const uint8_t *data, int len, enet_uint32 now) {
    stats.bytesin += len;
    stats.packetsin++;
    std::string s;
    bytecursor p(data, len);
    if (channel == 0) {
        // Only honest connections count towards the largest gap. The counter comes first in the
        // condition, so it advances for hostile ones as well.
        if (c.updates++ > 0 && !c.hostile && now - c.lastupdate > stats.largestgap) stats.largestgap = now - c.lastupdate;
        c.lastupdate = now;
        while (p.remaining() > 0 && !p.overread) {
            positionrecord r;
            int type = unpackint(p);
            // Records carry no length of their own, so after a foreign type the rest of the packet
            // cannot be read.
            if (type != msg::positionupdate) {
                s += (s.empty() ? "" : "; ") + std::string("bad record ") + std::to_string(type);
                break;
            }
            getpositionrecord(p, r);
            stats.positionsin++;
            char line[160];
            snprintf(line, sizeof(line), "%sposition %d %d %d %d state %d", s.empty() ? "" : "; ", r.clientnum,
                     r.o[0], r.o[1], r.o[2], r.stateword);
            s += line;
        }
    } else if (channel == 1)
        describemessages(c, p, s, -1, onmessage);
    else {
        int type = unpackint(p);
        s = std::string(messagename(type)) + " <" + std::to_string(p.remaining()) + " bytes>";
    }
    // Two lines per packet: the raw bytes first, then their decoded form.
    if (opts.dump) {
        out("recv %d %d %s\n", c.index, channel, hex(data, len).c_str());
        out("msgs %d %d %s\n", c.index, channel, s.c_str());
    }
}

// Connections.

int pendingconnects() {
    // Counts connects that were started but not yet confirmed by ENet.
    int n = 0;
    for (connection &c : conns)
        if (c.peer && !c.connected) n++;
    return n;
}

void openconnection(connection &c) {
    c.peer = enet_host_connect(host, &serveraddr, CHANNELS, 0);
    // A null peer means ENet had no slot free. reconnectat is left as it was, so a load run tries
    // again on its next step.
    if (!c.peer) return;
    // handleevent finds the connection again through this pointer.
    c.peer->data = &c;
    c.connected = c.welcomed = c.alive = c.leaving = false;
    c.clientnum = -1;
    c.updates = 0;
    c.reconnectat = 0;
    stats.attempts++;
}

void closeconnection(connection &c, int reason) {
    // This only asks for the disconnect. The peer stays set until ENet reports the end, and
    // leaving keeps a second request from going out in between.
    if (!c.peer || c.leaving) return;
    c.leaving = true;
    enet_peer_disconnect(c.peer, (enet_uint32)reason);
}

const char *reasontext(int code) { return code >= 0 && code < DISC_NUM ? disconnectreason(code) : "unknown"; }

void ondisconnect(connection &c, int reason, enet_uint32 now) {
    bool wasconnected = c.connected;
    // Three outcomes: a connect that never came through, a close we asked for, and any other end,
    // which is booked by kind and reason. The flags have to be read before they are cleared below.
    if (!wasconnected && !c.leaving) stats.failedconnects++;
    else if (c.leaving) stats.ownleaves++;
    else {
        stats.disconnects[c.hostile]++;
        stats.reasons[c.hostile][reason >= 0 && reason < DISC_NUM ? reason : DISC_NUM]++;
    }
    out("disconnected %d reason %d (%s)%s\n", c.index, reason, reasontext(reason), c.leaving ? " on request" : "");
    // ENet may hand this slot to another connect once the event is out, so the pointer must not be
    // used any longer.
    c.peer = nullptr;
    c.connected = c.welcomed = c.alive = false;
    // Load runs come back; hostile connections quickly, honest ones after their pause.
    if (!opts.interactive) c.reconnectat = now + (c.hostile ? 100 : 500);
}

void handleevent(ENetEvent &e) {
    connection *c = e.peer ? static_cast<connection *>(e.peer->data) : nullptr;
    enet_uint32 now = enet_time_get();
    switch (e.type) {
    case ENET_EVENT_TYPE_CONNECT:
        if (!c) break;
        c->connected = true;
        c->connectedat = c->nexttick = now;
        // The first chat and shot fall at a random point within one interval, so that clients
        // which join together do not all act in the same tick.
        c->nextchat = now + randomto(*c, opts.chatinterval + 1);
        c->nextshot = now + randomto(*c, opts.shotinterval + 1);
        c->nextping = now;
        // Leaves after half to one and a half intervals: -l 10000 gives 5 to 15 seconds.
        if (opts.leaveinterval > 0 && !c->hostile)
            c->leaveat = now + opts.leaveinterval / 2 + randomto(*c, opts.leaveinterval + 1);
        stats.connects++;
        out("connected %d\n", c->index);
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        if (c) ondisconnect(*c, int(e.data), now);
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        if (c) received(*c, e.channelID, e.packet->data, int(e.packet->dataLength), now);
        // A received packet belongs to the caller, so it is freed even when no connection goes
        // with it.
        enet_packet_destroy(e.packet);
        break;
    default: break;
    }
}

void service(int timeout) {
    ENetEvent e;
    // Waits up to timeout ms for the first event, then empties ENet's queue without waiting or
    // touching the network again.
    if (enet_host_service(host, &e, (enet_uint32)timeout) > 0) {
        handleevent(e);
        while (enet_host_check_events(host, &e) > 0) handleevent(e);
    }
}

void loadstep(enet_uint32 now) {
    for (connection &c : conns) {
        if (!c.peer) {
            // At most MAXPENDING connects are under way at once; the others stay due and get their
            // turn in a later step.
            if (c.reconnectat && int(now - c.reconnectat) >= 0 && pendingconnects() < MAXPENDING) openconnection(c);
            continue;
        }
        if (!c.welcomed || c.leaving) continue;
        if (c.leaveat && int(now - c.leaveat) >= 0) {
            c.leaveat = 0;
            closeconnection(c, DISC_NONE);
            continue;
        }
        if (int(now - c.nexttick) < 0) continue;
        // Counting from the deadline and not from now keeps the average rate: due at 100 and
        // handled at 105, the next is 133. Handled at 140, 133 is already past, so it becomes 173.
        c.nexttick += TICK;
        if (int(now - c.nexttick) > 0) c.nexttick = now + TICK; // fell behind: no burst to catch up
        if (c.hostile) hostiletick(c, now);
        else honesttick(c, now);
    }
}

// Interactive commands, one a line:
//   open K                 opens K more connections, one at a time, each waiting for its welcome
//   send I CH r|u HEX      sends the bytes on channel CH of connection I, reliably (r) or not (u)
//   repeat I CH r|u MS HEX sends the bytes every MS ms until stopped
//   stop I                 ends connection I's repeat
//   close I [REASON]       disconnects connection I
//   mark TEXT              prints TEXT once everything before it has been done
//   quit                   prints the summary and ends
std::vector<std::string> commandqueue;
// Holds the unfinished last line between two reads.
std::string stdinbuffer;
bool stdinclosed = false;

void readstdin() {
    if (stdinclosed) return;
    pollfd fd = {0, POLLIN, 0};
    // A zero timeout: takes what is there and returns, so waiting for input never holds up the
    // network.
    while (poll(&fd, 1, 0) > 0) {
        char buf[4096];
        ssize_t n = read(0, buf, sizeof(buf));
        if (n <= 0) {
            stdinclosed = true;
            break;
        }
        stdinbuffer.append(buf, (size_t)n);
    }
    size_t at;
    while ((at = stdinbuffer.find('\n')) != std::string::npos) {
        commandqueue.push_back(stdinbuffer.substr(0, at));
        stdinbuffer.erase(0, at + 1);
    }
    // A last line without a newline still counts once the input has ended.
    if (stdinclosed && !stdinbuffer.empty()) {
        commandqueue.push_back(stdinbuffer);
        stdinbuffer.clear();
    }
}

// Appends to bytes and may have added some before it fails; both callers discard them in that
// case.
bool parsehex(const char *text, std::vector<uint8_t> &bytes) {
    size_t n = strlen(text);
    if (n % 2) return false;
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end;
        long v = strtol(pair, &end, 16);
        // strtol stops at the first character that is not a hex digit, so end short of the
        // terminator means a bad pair.
        if (*end) return false;
        bytes.push_back(uint8_t(v));
    }
    return true;
}

connection *connectionat(int i) { return i >= 0 && i < int(conns.size()) ? &conns[size_t(i)] : nullptr; }

// Runs queued commands until one has to wait; false once quit was asked for.
bool runcommands() {
    while (!commandqueue.empty()) {
        // An open waits for every earlier connection's welcome, so numbers are handed out in order.
        for (connection &c : conns)
            if (c.peer && !c.welcomed && !c.leaving) return true;
        // A copy, because open rewrites the queue's front while the line is still in use.
        std::string line = commandqueue.front();
        // 5000 * 2 + 64 = 10064 characters, which matches the %10063s below plus the terminator.
        // The two have to change together.
        char word[16] = "", arg[PACKETMAX * 2 + 64] = "";
        int i = -1, ch = 0, count = sscanf(line.c_str(), "%15s", word);
        if (count < 1) {
            commandqueue.erase(commandqueue.begin());
            continue;
        }
        if (!strcmp(word, "open")) {
            int k = 0;
            sscanf(line.c_str(), "%*s %d", &k);
            if (k > 0) {
                // The command counts itself down in the queue: open 2 becomes open 1, then open 0,
                // which opens nothing and is removed below.
                commandqueue.front() = "open " + std::to_string(k - 1);
                // Growing past the capacity would move the elements and leave every peer's pointer
                // dangling.
                if (conns.size() >= conns.capacity()) {
                    out("error: too many connections\n");
                    commandqueue.erase(commandqueue.begin());
                    continue;
                }
                // Room was reserved up front: the peers point at their connections, which never move.
                conns.emplace_back();
                connection &c = conns.back();
                c.index = int(conns.size()) - 1;
                c.rng = opts.seed + 7919u * unsigned(c.index);
                openconnection(c);
                // Back to the main loop, so that service can bring in the welcome the next command
                // waits for.
                return true;
            }
        } else if (!strcmp(word, "send")) {
            char mode[4] = "";
            if (sscanf(line.c_str(), "%*s %d %d %3s %10063s", &i, &ch, mode, arg) == 4) {
                std::vector<uint8_t> bytes;
                connection *c = connectionat(i);
                if (!c || !parsehex(arg, bytes) || ch < 0 || ch >= CHANNELS) out("error: %s\n", line.c_str());
                else sendbytes(*c, ch, mode[0] == 'r', bytes.data(), int(bytes.size()));
                // Puts the packet on the wire now rather than at the next service call.
                enet_host_flush(host);
            } else
                out("error: %s\n", line.c_str());
        } else if (!strcmp(word, "repeat")) {
            char mode[4] = "";
            int interval = 0;
            std::vector<uint8_t> bytes;
            connection *c = nullptr;
            if (sscanf(line.c_str(), "%*s %d %d %3s %d %10063s", &i, &ch, mode, &interval, arg) != 5 ||
                !(c = connectionat(i)) || !parsehex(arg, bytes) || ch < 0 || ch >= CHANNELS || interval <= 0)
                out("error: %s\n", line.c_str());
            else {
                c->repeatbytes = bytes;
                c->repeatchannel = ch;
                c->repeatreliable = mode[0] == 'r';
                c->repeatinterval = interval;
                // Due at once: the first copy goes out on the main loop's next turn.
                c->nextrepeat = enet_time_get();
            }
        } else if (!strcmp(word, "stop")) {
            sscanf(line.c_str(), "%*s %d", &i);
            if (connection *c = connectionat(i)) c->repeatinterval = 0;
        } else if (!strcmp(word, "close")) {
            int reason = 0;
            sscanf(line.c_str(), "%*s %d %d", &i, &reason);
            if (connection *c = connectionat(i)) closeconnection(*c, reason);
        } else if (!strcmp(word, "mark")) {
            const char *text = line.c_str() + 4;
            while (*text == ' ') text++;
            out("%s\n", text);
        } else if (!strcmp(word, "quit"))
            return false;
        else
            out("error: %s\n", line.c_str());
        commandqueue.erase(commandqueue.begin());
    }
    return true;
}

void printsummary() {
    int honest = 0, hostile = 0, honestup = 0, hostileup = 0;
    for (connection &c : conns) {
        (c.hostile ? hostile : honest)++;
        if (c.welcomed) (c.hostile ? hostileup : honestup)++;
    }
    out("summary: %d connections (%d honest, %d hostile), %d attempts, %d connects, %d failed\n", int(conns.size()),
        honest, hostile, stats.attempts, stats.connects, stats.failedconnects);
    out("honest still connected: %d/%d\n", honestup, honest);
    out("hostile still connected: %d/%d\n", hostileup, hostile);
    out("left on request: %d\n", stats.ownleaves);
    for (int kind = 0; kind < 2; kind++) {
        out("%s disconnected by the server: %d\n", kind ? "hostile" : "honest", stats.disconnects[kind]);
        // Runs up to and including DISC_NUM, the slot for codes outside the table.
        for (int r = 0; r <= DISC_NUM; r++)
            if (stats.reasons[kind][r]) out("  reason %s: %d\n", r < DISC_NUM ? disconnectreason(r) : "unknown", stats.reasons[kind][r]);
    }
    out("bytes in %lld out %lld, packets in %lld out %lld\n", stats.bytesin, stats.bytesout, stats.packetsin,
        stats.packetsout);
    out("positions received %lld, relayed chat lines %lld\n", stats.positionsin, stats.relayedchats);
    out("largest gap between world updates: %u ms\n", stats.largestgap);
    // steadyfrom is still 0 if the connections were never all welcomed at the same time; the rates
    // are then left out.
    enet_uint32 steady = stats.steadyfrom ? enet_time_get() - stats.steadyfrom : 0;
    if (steady > 0 && !conns.empty()) {
        // Turns a total into bytes per second and connection: 60000 bytes in 10000 ms over 4
        // connections give 1500.
        double scale = 1000.0 / steady / double(conns.size());
        out("steady for %u ms: per connection per second %.0f bytes in, %.0f bytes out\n", steady,
            double(stats.bytesin - stats.steadybytesin) * scale, double(stats.bytesout - stats.steadybytesout) * scale);
    }
}

void usage() {
    fprintf(stderr,
            "usage: loadclient [options]\n"
            "  -a HOST     server address (127.0.0.1)\n"
            "  -p PORT     game port (28701)\n"
            "  -n N        connections (1)\n"
            "  -H K        the first K of them are hostile (0)\n"
            "  -t MS       run time in ms (10000; 0 runs on)\n"
            "  -s SEED     random seed (1)\n"
            "  -w LETTERS  what honest clients send: p positions, c chat, s shots, r spawn requests (pcsr)\n"
            "  -c MS       chat interval (2000)   -f MS  shot interval (500)\n"
            "  -l MS       honest clients leave after about MS and come back (0: never)\n"
            "  -m MAP      map to vote for after joining\n"
            "  -d          dump every received packet as channel + hex and decoded messages\n"
            "  -i          interactive: connections send only what stdin commands say, one a line:\n"
            "              open K, send I CH r|u HEX, repeat I CH r|u MS HEX, stop I, close I [REASON],\n"
            "              mark TEXT, quit\n"
            "SIGINT or SIGTERM ends a run early, with its summary.\n");
}

bool parseoptions(int argc, char **argv) {
    int c;
    while ((c = getopt(argc, argv, "a:p:n:H:t:s:w:c:f:l:m:di")) != -1) {
        switch (c) {
        case 'a': opts.host = optarg; break;
        case 'p': opts.port = atoi(optarg); break;
        case 'n': opts.clients = atoi(optarg); break;
        case 'H': opts.hostile = atoi(optarg); break;
        case 't': opts.duration = atoi(optarg); break;
        case 's': opts.seed = unsigned(strtoul(optarg, nullptr, 10)); break;
        case 'w': opts.sends = optarg; break;
        case 'c': opts.chatinterval = atoi(optarg); break;
        case 'f': opts.shotinterval = atoi(optarg); break;
        case 'l': opts.leaveinterval = atoi(optarg); break;
        case 'm': opts.map = optarg; break;
        case 'd': opts.dump = true; break;
        case 'i': opts.interactive = true; break;
        default: return false;
        }
    }
    // The limit of 1024 equals the room reserved for interactive runs, and the hostile connections
    // are part of the total, not added to it.
    if (opts.clients < 0 || opts.clients > 1024 || opts.hostile < 0 || opts.hostile > opts.clients ||
        opts.port <= 0 || opts.port > 65535 || opts.chatinterval <= 0 || opts.shotinterval <= 0 || opts.duration < 0)
        return false;
    if (opts.seed == 0) opts.seed = 1;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (!parseoptions(argc, argv)) {
        usage();
        return 2;
    }
    if (enet_initialize() < 0) {
        fprintf(stderr, "loadclient: could not start ENet\n");
        return 1;
    }
    if (enet_address_set_host(&serveraddr, opts.host) < 0) {
        fprintf(stderr, "loadclient: cannot resolve %s\n", opts.host);
        return 1;
    }
    serveraddr.port = (enet_uint16)opts.port;
    // Our deadlines compare by signed difference, and 0 marks "none": start the clock near zero.
    enet_time_set(1);
    // Interactive runs grow one connection at a time, up to the same limit.
    int peers = opts.interactive ? 1024 : opts.clients;
    // A null address makes a host that only connects out. At least one peer slot is asked for,
    // even with -n 0.
    host = enet_host_create(nullptr, (size_t)(peers > 0 ? peers : 1), CHANNELS, 0, 0);
    if (!host) {
        fprintf(stderr, "loadclient: could not create the client host\n");
        return 1;
    }
    // This has to happen before the first connect, since peers keep addresses of elements from
    // then on.
    conns.reserve(opts.interactive ? 1024 : (size_t)opts.clients);
    if (!opts.interactive) {
        conns.resize((size_t)opts.clients);
        for (int i = 0; i < opts.clients; i++) {
            connection &c = conns[size_t(i)];
            c.index = i;
            c.hostile = i < opts.hostile;
            c.rng = opts.seed + 7919u * unsigned(i);
            c.reconnectat = 1; // due at once, a few at a time
        }
    }
    signal(SIGINT, stoprun);
    signal(SIGTERM, stoprun);
    enet_uint32 start = enet_time_get();
    bool announced = false;
    while (!stoprequested) {
        enet_uint32 now = enet_time_get();
        // The unsigned difference is the time elapsed since the start; a duration of 0 switches
        // the check off.
        if (opts.duration && now - start >= (enet_uint32)opts.duration) break;
        if (opts.interactive) {
            for (connection &c : conns)
                if (c.repeatinterval && int(now - c.nextrepeat) >= 0) {
                    // Counted from now, so a late turn delays the repeat instead of causing a
                    // burst.
                    c.nextrepeat = now + c.repeatinterval;
                    sendbytes(c, c.repeatchannel, c.repeatreliable, c.repeatbytes.data(), int(c.repeatbytes.size()));
                }
            readstdin();
            if (!runcommands()) break;
            // With a duration given, the run goes on after stdin closes until the time is up, so
            // replies still come in.
            if (stdinclosed && commandqueue.empty() && !opts.duration) break;
        } else {
            loadstep(now);
            if (!announced) {
                int up = 0;
                for (connection &c : conns) up += c.welcomed;
                // Holds once, on the first turn where all connections are welcomed together; the
                // byte totals taken here are the baseline for the steady rates.
                if (up == opts.clients) {
                    announced = true;
                    stats.steadyfrom = now;
                    stats.steadybytesin = stats.bytesin;
                    stats.steadybytesout = stats.bytesout;
                    out("all %d connected\n", up);
                }
            }
        }
        // The wait of up to 1 ms also paces the loop, which would otherwise spin.
        service(1);
    }
    // Comes before the disconnects below, so the connections still up are counted as such.
    printsummary();
    for (connection &c : conns)
        if (c.peer) enet_peer_disconnect_now(c.peer, DISC_NONE);
    enet_host_flush(host);
    enet_host_destroy(host);
    enet_deinitialize();
    return 0;
}
