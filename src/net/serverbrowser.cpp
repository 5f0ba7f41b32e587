// The server browser's list of servers, its pings over the info port and the server-list file.
#include "net.h"

#include <enet/enet.h>

#include <algorithm>
#include <cctype>

#include "../core/engine.h"
#include "../game/game.h"
#include "packet.h"

// Keeps the list of servers for the browser and refreshes it at most once per value of realmillis.
// A refresh hands new names to the resolver, takes in waiting info replies, pings the known
// addresses about every five seconds, then sorts the records and rebuilds their text lines.
// Replies are matched to records by host address, and a ping carries the send time that the reply
// echoes. The list owns its records and their names, but the resolver holds pointers to those
// names while a lookup is pending, so clearserverlist flushes it before freeing them.
enum { INFOBUFSIZE = 5000, MASTERLISTSIZE = 32000, LINECHARS = 60 };

// Sorting moves the pointers and not the records, so a record keeps its address while its index
// may change at the next refresh.
static growarray<listedserver *> serverlist;
static ENetSocket pingsocket = ENET_SOCKET_NULL;
static int lastping = 0, lastrefresh = 0;
// Zero is a valid realmillis, so these flags, not the times, tell the first refresh and the first
// ping from later ones.
static bool pingedonce = false, refreshedonce = false;

static void freeserver(listedserver *s) {
    freestring(s->name);
    delete s;
}

static void freeserverlist() {
    for (int i = 0; i < serverlist.length(); i++) freeserver(serverlist[i]);
    serverlist.setsize(0);
}

static struct serverlistowner {
    ~serverlistowner() { freeserverlist(); }
} serverlistowner;

void clearserverlist() {
    // Queued names are the records' own strings: the resolver forgets them before they are freed.
    flushresolver();
    freeserverlist();
}

// Names are compared as exact text, so a repeated name leaves the list unchanged. The name is
// copied, and the caller keeps its own string.
void addserver(const char *name) {
    for (int i = 0; i < serverlist.length(); i++)
        if (!strcmp(serverlist[i]->name, name)) return;
    listedserver *s = new listedserver;
    s->name = newstring(name);
    s->port = gameserver ? gameserver->infoport() : 0;
    serverlist.add(s);
}
COMMAND(addserver, "s");

const char *servername(int i) { return serverlist.inrange(i) ? serverlist[i]->name : nullptr; }
int servercount() { return serverlist.length(); }
listedserver *serverat(int i) { return serverlist.inrange(i) ? serverlist[i] : nullptr; }

// Reads the echoed time, the player count, the attributes, the map and the description, in that
// order. On false, r may be partly filled, so applyinforeply parses into a local and copies only a
// complete reply.
bool parseinforeply(const uint8_t *data, int len, int now, inforeply &r) {
    if (!data || len <= 0) return false;
    bytecursor p(data, len);
    // The difference is taken in 64 bits because an extreme echo would overflow an int. With now
    // at 5000, an echo of 4950 gives 50 and one of 6000 gives 0.
    int echoed = unpackint(p);
    // The echo is whatever the sender put there: keep the difference in range and off the 999 marker.
    r.ping = int(clampval((long long)now - echoed, 0LL, 998LL));
    r.players = unpackint(p);
    // Every attribute takes at least one byte, so a count beyond the bytes left is a lie.
    int n = unpackcount(p, p.remaining());
    if (p.flags()) return false;
    r.attributes.setsize(0);
    // An attribute can take three or five bytes, so this loop may still run off the end. It then
    // adds zeros, and the flag test at the end rejects the reply.
    for (int i = 0; i < n; i++) r.attributes.add(unpackint(p));
    // Each string is read whole into this larger buffer and shortened afterwards, so a long map
    // name does not shift the start of the description.
    char *text = new char[INFOBUFSIZE];
    unpacktext(text, p, INFOBUFSIZE);
    cleanuptext(r.map, text, true, MAXSTRLEN - 1);
    unpacktext(text, p, INFOBUFSIZE);
    cleanuptext(r.description, text, true, MAXSTRLEN - 1);
    delete[] text;
    return !p.flags();
}

bool applyinforeply(uint32_t host, const uint8_t *data, int len, int now) {
    listedserver *s = nullptr;
    for (int i = 0; i < serverlist.length() && !s; i++)
        if (serverlist[i]->host == host) s = serverlist[i];
    if (!s) return false;
    inforeply r;
    if (!parseinforeply(data, len, now, r)) return false;
    s->ping = r.ping;
    s->players = r.players;
    s->attributes = r.attributes;
    copystring(s->map, r.map);
    copystring(s->description, r.description);
    return true;
}

static bool compatible(const listedserver *s) {
    return !gameserver ||
           gameserver->browsercompatible(s->name, s->description, s->map, s->ping, s->attributes, s->players);
}

// Compatible servers come first, then more players, then lower ping, then the name. With equal
// players, a ping of 80 precedes 120, and the 999 marker follows every parsed ping, since those
// stop at 998.
int compareservers(const listedserver *a, const listedserver *b) {
    bool ca = compatible(a), cb = compatible(b);
    if (ca != cb) return ca ? -1 : 1;
    if (a->players != b->players) return a->players > b->players ? -1 : 1;
    if (a->ping != b->ping) return a->ping < b->ping ? -1 : 1;
    return strcmp(a->name, b->name);
}

void sortserverlist() {
    std::stable_sort(serverlist.getbuf(), serverlist.getbuf() + serverlist.length(),
                     [](const listedserver *a, const listedserver *b) { return compareservers(a, b) < 0; });
}

void formatserverline(listedserver &s) {
    if (s.host && s.ping != 999 && gameserver) {
        // Cleared first so that a module that writes nothing leaves an empty line, not the
        // previous one.
        s.line[0] = '\0';
        gameserver->formatbrowserline(s.line, s.name, s.description, s.map, s.ping, s.attributes, s.players);
        s.line[MAXSTRLEN - 1] = '\0';
    } else if (s.host)
        formatstr(s.line, "[waiting for response] %s", s.name);
    else
        formatstr(s.line, "[unknown host] %s\t", s.name);
    if (strlen(s.line) > LINECHARS) s.line[LINECHARS] = '\0';
}

// In resolvestate, 0 is not yet queued, 1 is queued and 2 is answered. A failed lookup also ends
// at 2, with host 0, so it is not queued again and the record keeps its unknown host line.
static void resolveservers() {
    bool pending = false;
    for (int i = 0; i < serverlist.length(); i++) {
        listedserver *s = serverlist[i];
        if (s->resolvestate == 2 || s->host) continue;
        pending = true;
        if (s->resolvestate == 0) {
            queueresolve(s->name);
            s->resolvestate = 1;
        }
    }
    if (!pending) return;
    const char *name;
    ENetAddress address;
    while (pollresolved(name, address)) {
        // The resolver hands back the string it was given; a copy of it is matched by its text.
        listedserver *found = nullptr;
        // Comparing pointers first picks the exact record that queued the name.
        for (int i = 0; i < serverlist.length() && !found; i++)
            if (serverlist[i]->name == name) found = serverlist[i];
        for (int i = 0; i < serverlist.length() && !found; i++)
            if (serverlist[i]->resolvestate == 1 && !strcmp(serverlist[i]->name, name)) found = serverlist[i];
        if (!found) continue;
        found->resolvestate = 2;
        found->host = address.host;
        found->port = gameserver ? gameserver->infoport() : found->port;
    }
}

static void receivereplies() {
    if (pingsocket == ENET_SOCKET_NULL) return;
    uint8_t *data = new uint8_t[INFOBUFSIZE];
    // Bounded, so a flood of datagrams cannot hold up the frame.
    for (int i = 0; i < 256; i++) {
        enet_uint32 events = ENET_SOCKET_WAIT_RECEIVE;
        // The zero timeout makes this a poll, so an idle socket ends the loop at once.
        if (enet_socket_wait(pingsocket, &events, 0) < 0 || !events) break;
        ENetAddress from;
        ENetBuffer buf;
        buf.data = data;
        buf.dataLength = INFOBUFSIZE;
        int len = enet_socket_receive(pingsocket, &from, &buf, 1);
        if (len == 0) break;
        if (len < 0) continue; // an oversized datagram is dropped with the error
        applyinforeply(from.host, data, len, realmillis);
    }
    delete[] data;
}

// The socket is made on the first ping. If that fails, the next attempt comes with the next ping,
// as refreshserverlist notes the time either way.
static void pingservers() {
    if (pingsocket == ENET_SOCKET_NULL) {
        pingsocket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        if (pingsocket == ENET_SOCKET_NULL) return;
        enet_socket_set_option(pingsocket, ENET_SOCKOPT_NONBLOCK, 1);
    }
    // packint writes at most five bytes, so eight are enough. A realmillis of 300 becomes 0x80
    // 0x2C 0x01, and p.pos sends just those three.
    uint8_t ping[8];
    bytecursor p(ping, sizeof(ping));
    packint(p, realmillis);
    ENetBuffer buf;
    buf.data = ping;
    buf.dataLength = p.pos;
    for (int i = 0; i < serverlist.length(); i++) {
        listedserver *s = serverlist[i];
        if (!s->host) continue;
        ENetAddress address;
        address.host = s->host;
        address.port = enet_uint16(s->port);
        enet_socket_send(pingsocket, &address, &buf, 1);
    }
}

// The order matters: an address resolved in this pass can be pinged in it, and replies are applied
// before the sort and the lines that show them.
void refreshserverlist() {
    if (refreshedonce && lastrefresh == realmillis) return;
    refreshedonce = true;
    lastrefresh = realmillis;
    resolveservers();
    receivereplies();
    if (!pingedonce || realmillis - lastping > 4999) {
        pingservers();
        pingedonce = true;
        lastping = realmillis;
    }
    sortserverlist();
    for (int i = 0; i < serverlist.length(); i++) formatserverline(*serverlist[i]);
}

bool applymasterlist(const char *text) {
    // Tested before the list is cleared, so a failed fetch or a web page in place of the list
    // keeps the servers already known.
    if (!text || !*text || strstr(text, "<html>") || strstr(text, "<HTML>")) {
        consoleprint("master server not replying");
        return false;
    }
    clearserverlist();
    // The list is data, never script: only its addserver lines are taken.
    masterlistcounts counts = parsemasterlist(text, strlen(text), addserver);
    if (counts.ignored) consoleprint("ignored %d lines of the master server list", int(counts.ignored));
    return true;
}

static void updatefrommaster() {
    char *buf = new char[MASTERLISTSIZE];
    const char *text = fetchmasterlist(buf, MASTERLISTSIZE);
    applymasterlist(text);
    delete[] buf;
    refreshserverlist();
}
COMMAND(updatefrommaster, "");

// A name that is not a plain host name (one typed with blanks or brackets, say) is written quoted, so
// reading the list back cannot run anything but addserver.
static bool plainhostname(const char *name) {
    // An empty name goes out quoted, so addserver still gets an argument when the file is read
    // back.
    if (!*name) return false;
    for (const char *c = name; *c; c++)
        if (!isalnum((unsigned char)*c) && !strchr(".-_:", *c)) return false;
    return true;
}

void saveserverlist() {
    const char *file = gameclient ? gameclient->serverlistfile() : nullptr;
    if (!file) return;
    wholefile out;
    FILE *f = openwholefile(out, file);
    if (!f) return;
    fprintf(f, "// servers connected to are added here automatically\n\n");
    // Runs from the last record to the first, so reading the file into an empty list adds the
    // names in the reverse of their present order.
    for (int i = serverlist.length() - 1; i >= 0; i--) {
        const char *name = serverlist[i]->name;
        if (plainhostname(name)) fprintf(f, "addserver %s\n", name);
        else {
            fprintf(f, "addserver ");
            writescriptword(f, name);
            fprintf(f, "\n");
        }
    }
    closewholefile(out);
}
