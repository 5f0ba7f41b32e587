// The shooter client's network handler and the player's network commands.
#include "shooter.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "../../core/engine.h"
#include "../../net/net.h"
#include "../../world/mapload.h"
#include "modes.h"

// Keeps printable characters other than blanks and drops colour escapes, at most maxlen of them.
static void cleanplayertext(char *dst, const char *src, int maxlen) {
    int n = 0;
    // The unsigned cast matters: isprint and isspace are undefined for negative char values. dst
    // needs room for maxlen + 1 bytes, since the terminator comes on top of the kept characters.
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(src); *s && n < maxlen; s++) {
        // An escape is two bytes, the form feed and its colour code, and both are skipped. With a
        // limit of 15, "a b\f3c" comes out as "abc".
        if (*s == '\f') {
            // A form feed at the very end has no code after it; stepping over one would carry s
            // past the terminator.
            if (!s[1]) break;
            s++;
            continue;
        }
        if (isprint(*s) && !isspace(*s)) dst[n++] = char(*s);
    }
    dst[n] = '\0';
}

static void name(fpsclient::clientcom *c, char *text) {
    if (text[0]) {
        // Clearing the flag makes the next buildpacket send name and team again, so a change needs
        // no message of its own.
        c->playerinfosent = false;
        cleanplayertext(c->player1->name, text, 15);
    } else consoleprint("your name is: %s", c->clientdisplayname(c->player1));
}

static void team(fpsclient::clientcom *c, char *text) {
    if (text[0]) {
        c->playerinfosent = false;
        cleanplayertext(c->player1->team, text, 4);
    } else consoleprint("your team is: %s", c->player1->team);
}

static void map(fpsclient::clientcom *c, char *text) { c->requestmap(text); }

static void getname(fpsclient::clientcom *c) { resultstring(c->player1->name); }

static void getteam(fpsclient::clientcom *c) { resultstring(c->player1->team); }

// Each handler gets this object back as its first argument, which is how the free functions above
// reach the player and requestmap.
fpsclient::clientcom::clientcom(fpsclient &owner) : owner(owner), player1(owner.player1) {
    registerownedcommand("name", name, this, "s");
    registerownedcommand("team", team, this, "s");
    registerownedcommand("map", map, this, "s");
    registerownedcommand("getname", getname, this, "");
    registerownedcommand("getteam", getteam, this, "");
}

// Resets what belonged to the connection. A clientnum of -1 stops buildpacket from sending
// positions, and a cleared playerinfosent makes the next connection introduce the player afresh.
void fpsclient::clientcom::ondisconnect() {
    connected = false;
    player1->clientnum = -1;
    playerinfosent = false;
    player1->lifesequence = 0;
    player1->privilege = 0;
    spectator = false;
    for (int i = 0; i < owner.players.length(); i++) {
        delete owner.players[i];
        // The slot stays in the list as null, so code walking owner.players has to test each
        // pointer, as clientdisplayname does.
        owner.players[i] = nullptr;
    }
}

void fpsclient::clientcom::receivepacket(int channel, bytecursor &p) {
    // No sender is passed, so readmessages stops at a type that needs one.
    if (channel == 1) readmessages(-1, nullptr, p);
}

// Packs one message and appends it to pending for buildpacket to send. In format, r marks it
// reliable, i takes one int or as many as the digit after it, s takes a string, and v takes a
// count and then a pointer to that many ints.
void fpsclient::clientcom::queuemessage(int type, const char *format, ...) {
    // A spectator's message to a remote server is dropped silently here, unless its type is
    // allowed to spectators or the player holds a privilege and the type is mastermodechange or
    // higher.
    if (remote && connected && spectator && !isspectatorsendable(type) && !(player1->privilege && type >= msg::mastermodechange))
        return;
    bytecursor p(messagescratch, 0, MESSAGESCRATCH);
    packint(p, type);
    bool reliable = false, hastext = false;
    // Starts at one because the type itself counts towards messagelength: "rii" ends at 3.
    int ints = 1;
    va_list args;
    va_start(args, format);
    for (const char *f = format; *f; f++) {
        switch (*f) {
        case 'r': reliable = true; break;
        case 'i': {
            int n = f[1] >= '1' && f[1] <= '9' ? *++f - '0' : 1;
            for (int i = 0; i < n; i++) packint(p, va_arg(args, int));
            ints += n;
            break;
        }
        case 's':
            packtext(va_arg(args, const char *), p);
            hastext = true;
            break;
        case 'v': {
            int n = va_arg(args, int);
            const int *v = va_arg(args, const int *);
            for (int i = 0; i < n; i++) packint(p, v[i]);
            ints += n;
            break;
        }
        default: break;
        }
    }
    va_end(args);
    // Text has no fixed size. A type sent with text must therefore have a messagelength of 0,
    // which skips the check; any other value ends in dieerror.
    if (hastext) ints = 0;
    int expected = messagelength(type);
    if (expected && ints != expected) dieerror("inconsistent msg size for %d (%d != %d)", type, ints, expected);
    int len = p.pos;
    // Two header bytes precede each message: the low 8 bits of the length, then 7 high bits with
    // the reliable mark on top. A reliable message of 300 bytes (0x12C) is stored as 0x2C, 0x81.
    pending.add(uint8_t(len & 0xFF));
    pending.add(uint8_t(((len >> 8) & 0x7F) | (reliable ? 0x80 : 0)));
    for (int i = 0; i < len; i++) pending.add(messagescratch[i]);
}

static int truncated(float f) { return int(f); }

// Sends the player's state as a packet of its own on channel 0, without the reliable flag; a lost
// record is simply followed by the next one.
void fpsclient::clientcom::sendposition() {
    fpsplayer *d = player1;
    positionrecord r;
    r.clientnum = d->clientnum;
    // Positions travel in sixteenths of a unit, cut towards zero: 10.53 becomes 168.
    r.o[0] = truncated(d->position.x * 16);
    r.o[1] = truncated(d->position.y * 16);
    r.o[2] = truncated(d->position.z * 16);
    r.yaw = truncated(d->yaw);
    r.pitch = truncated(d->pitch);
    r.roll = truncated(d->roll);
    r.velocity[0] = truncated(d->velocity.x);
    r.velocity[1] = truncated(d->velocity.y);
    r.velocity[2] = truncated(d->velocity.z);
    // The low four bits are the contact state. Above them come vertical fall, sideways fall and
    // the parity of the life sequence, which flips from one life to the next.
    r.flags = d->contactstate & 15;
    if (d->fallvelocity.z != 0) r.flags |= 0x10;
    if (d->fallvelocity.x != 0 || d->fallvelocity.y != 0) r.flags |= 0x20;
    if (d->lifesequence & 1) r.flags |= 0x40;
    r.fall[0] = truncated(d->fallvelocity.x);
    r.fall[1] = truncated(d->fallvelocity.y);
    r.fall[2] = truncated(d->fallvelocity.z);
    // Two bits each, so -1 is stored as 3: strafe -1 with move 1 gives 3 | 4 = 7.
    r.stateword = (d->strafe & 3) | ((d->move & 3) << 2);
    // 100 bytes is the room for writing; the packet is shrunk to the bytes used before it is sent.
    ENetPacket *packet = enet_packet_create(nullptr, 100, 0);
    if (!packet) return;
    bytecursor q(packet->data, 0, 100);
    putpositionrecord(q, r);
    enet_packet_resize(packet, size_t(q.pos));
    sendtoserver(packet, 0);
}

// These numbers are positions in entitytypenames, so both lists have to change together.
enum { ET_FIRSTITEM = 8, ET_LASTAMMO = 13, ET_HEALTHBOOST = 15, ET_QUAD = 18, ET_CAPTUREBASE = 24 };

// Writes the items as pairs of index and type and, in capture modes, the bases with their
// positions. Each list ends in -1, and a mode without items still sends the empty list.
void fpsclient::clientcom::putrosters(bytecursor &p) {
    growarray<worldentity *> &ents = owner.ents.ents;
    int mode = owner.gamemode;
    packint(p, msg::itemroster);
    if (!isnoitemsmode(mode)) {
        for (int i = 0; i < ents.length(); i++) {
            worldentity *e = ents[i];
            if (!e || e->type < ET_FIRSTITEM || e->type > ET_QUAD) continue;
            // Capture modes leave the ammunition pickups, types 8 to 13, out of the roster.
            if (iscapturemode(mode) && e->type <= ET_LASTAMMO) continue;
            packint(p, i);
            packint(p, e->type);
            // Boost and quad first appear on the server's word, outside single player.
            e->flags = isspmode(mode) || (e->type != ET_HEALTHBOOST && e->type != ET_QUAD);
        }
    }
    packint(p, -1);
    if (iscapturemode(mode)) {
        packint(p, msg::baseroster);
        for (int i = 0; i < ents.length(); i++) {
            worldentity *e = ents[i];
            if (!e || e->type != ET_CAPTUREBASE) continue;
            // A negative first field could be taken for the -1 that ends the list, so it is sent
            // as 0.
            packint(p, e->attr1 > 0 ? e->attr1 : 0);
            packint(p, truncated(e->o.x * 16));
            packint(p, truncated(e->o.y * 16));
            packint(p, truncated(e->o.z * 16));
        }
        packint(p, -1);
    }
}

// Fills one outgoing packet in a fixed order: rosters, identity, queued messages, ping. The
// position goes out separately, and reliable is raised as soon as one part needs it.
int fpsclient::clientcom::buildpacket(bytecursor &p, bool &reliable, dynent *) {
    // Until the server has given us a number a record could only name someone else.
    if ((player1->clientstate == CS_ALIVE || player1->clientstate == CS_EDITING) && player1->clientnum >= 0)
        sendposition();
    if (senditemroster) {
        reliable = true;
        putrosters(p);
        senditemroster = false;
    }
    if (!playerinfosent) {
        reliable = true;
        packint(p, msg::playerinfo);
        packtext(player1->name, p);
        packtext(player1->team, p);
        playerinfosent = true;
    }
    int taken = 0;
    while (pending.length() - taken >= 2) {
        int len = pending[taken] | ((pending[taken + 1] & 0x7F) << 8);
        // Messages leave whole and in order. The first one that does not fit ends the loop and
        // waits, with all behind it, for a later packet.
        if (len > p.maxlen - p.pos) break;
        // Reliability belongs to the whole packet, so one marked message makes everything beside
        // it reliable too.
        if (pending[taken + 1] & 0x80) reliable = true;
        for (int i = 0; i < len; i++) p.putbyte(pending[taken + 2 + i]);
        taken += 2 + len;
    }
    if (taken) {
        int left = pending.length() - taken;
        // The unsent rest moves to the front; the ranges can overlap, which memmove allows and
        // memcpy does not.
        memmove(pending.getbuf(), pending.getbuf() + taken, size_t(left));
        pending.setsize(left);
    }
    // At most one ping per 250 ms, and only with room to spare. The server returns the time sent,
    // and readmessages smooths the result: an old ping of 60 and a round trip of 120 give (300 +
    // 120) / 6 = 70.
    if (!spectator && p.maxlen - p.pos > 9 && owner.lastmillis - lastping > 250) {
        packint(p, msg::pingrequest);
        packint(p, owner.lastmillis);
        lastping = owner.lastmillis;
    }
    return 1;
}

void fpsclient::clientcom::onconnect(bool isremote) {
    connected = true;
    remote = isremote;
}

// Local play may edit in any mode, a remote game only in mode 1. Spectators are refused without a
// message.
bool fpsclient::clientcom::mayedit() {
    if (remote && owner.gamemode != 1) {
        consoleprint("editing in multiplayer requires coopedit mode (1)");
        return false;
    }
    return !spectator;
}

void fpsclient::clientcom::sendeditmode(bool) {}

// Through writescriptword, so a name holding a quote or ";" reads back as itself and runs nothing.
// An empty one is left out: the command given nothing prints the current value instead of setting it.
void fpsclient::clientcom::saveidentity(FILE *f) {
    const char *commands[] = {"name", "team"}, *values[] = {player1->name, player1->team};
    for (int i = 0; i < 2; i++) {
        if (!values[i][0]) continue;
        fprintf(f, "%s ", commands[i]);
        writescriptword(f, values[i]);
        fputc('\n', f);
    }
}

// Receivers show at most this much of a line; a longer one could only be cut on the way.
void fpsclient::clientcom::saytext(const char *text) {
    // The copy is cut to the buffer's size, so the player sees the same text that is sent.
    fixedstring line;
    copystring(line, text);
    consoleprint("%s:\f0 %s", clientdisplayname(player1), line);
    queuemessage(msg::chattext, "rs", line);
}

// A remote server is asked; local play still loads the map at once. The start map stays the empty
// world while no file of that name exists.
void fpsclient::clientcom::requestmap(const char *mapname) {
    if (spectator && !player1->privilege) return;
    if (remote) {
        queuemessage(msg::votemap, "rsi", mapname, owner.nextmode);
        return;
    }
    if (!strcmp(mapname, owner.startmapname()) && !mapfileexists(mapname)) return;
    readmapfile(mapname);
}

void fpsclient::clientcom::applymapchange(const char *name, int mode) {
    // A remote game cannot run a mode that is not for multiplayer; it falls back to 0.
    if (remote && !ismultiplayermode(mode)) mode = 0;
    owner.gamemode = owner.nextmode = mode;
    owner.minutesremaining = -1;
    // The mode is already set at this point, but a demo loads no map here.
    if (isdemomode(mode)) return;
    if (iscoopeditmode(mode) && !name[0]) makeemptymap(0, true);
    else readmapfile(name);
}

// Returns the plain name when it is unique, otherwise name and number, as in "bob (3)". The second
// form lives in one static buffer that the next such call overwrites, so use or copy it first.
const char *fpsclient::clientcom::clientdisplayname(fpsplayer *d) {
    static fixedstring buf;
    bool clash = !d->name[0];
    for (int i = 0; !clash && i < owner.players.length(); i++) {
        fpsplayer *o = owner.players[i];
        if (o && o != d && !strcmp(o->name, d->name)) clash = true;
    }
    // The local player is not in owner.players and has to be compared separately.
    if (!clash && d != player1 && !strcmp(player1->name, d->name)) clash = true;
    if (!clash) return d->name;
    formatstr(buf, "%s%s \fs\f5(%d)\fr", "", d->name, d->clientnum);
    return buf;
}

// Chat from script, so a line can be said without the command line.
static void say(char *text) {
    if (clientnet) clientnet->saytext(text);
}
COMMAND(say, "C");
