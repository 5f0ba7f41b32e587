// The server host: the client table, the local client, the dedicated server's network host and info
// socket, and the server slice.
#include "net.h"

#include <csignal>
#include <sys/resource.h>

#include <SDL.h>
#include <enet/enet.h>

#include "../core/engine.h"
#include "../game/game.h"
#include "packet.h"

// Connects the game module to its clients, local ones by direct calls and remote ones through
// ENet. startserverhost loads the module first, since ports, master and client records come from
// it; a dedicated server then opens its sockets and repeats serverframe until told to stop. A
// frame ticks the module, answers info requests and handles ENet events, finding the client slot
// through peer->data. A slot's number is its index in the table and is how the module names a
// client. Separate bookkeeping bounds the peers that have asked to connect but not finished.
int clientlimit = 6, uploadrate = 0;
const char *moduleoption = "fps", *serveraddress = "", *masteroption = nullptr;
fixedstring masterhost = "", masterpath = "";
int remoteclientcount = 0, localclientcount = 0;
ENetHost *listenhost = nullptr;
ENetSocket infosocket = ENET_SOCKET_NULL;

// clients[i]->number equals i, and slots stay at fixed addresses, which peer->data relies on.
static growarray<clientslot *> clients;
// Slots are reused, never freed while the program runs; the module frees its records when they leave.
static struct clientsowner {
    ~clientsowner() { clients.deletecontents(); }
} clientsowner;
// A signal handler may portably write little else than this type, so the handler just sets it and
// the main loop does the work.
static volatile sig_atomic_t stoprequested = 0;
static int bytessent = 0, bytesreceived = 0;
static int laststatus = 0, lastregistration = 0;
static inforatelimit inforate;

enum { PACKETSIZE = 5000, INFOPERSLICE = 256 };

// Indexed by the DISC_ codes, so the order must follow that enum. A code added there without a
// text here would leave a null entry.
static const char *const disconnectreasons[DISC_NUM] = {
    "normal", "end of packet", "client num", "kicked/banned", "tag type", "ip is banned", "server is in private mode",
    "server FULL (maxclients)",
};

const char *disconnectreason(int code) {
    return code >= 0 && code < DISC_NUM ? disconnectreasons[code] : disconnectreasons[0];
}

// The server's own lines go straight out, one at a time, so a log or a pipe sees each as it happens.
static void serverprint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void serverprint(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    fflush(stdout);
}

// The value follows the letter directly: -c12 sets a limit of 12, -c alone falls back to 6 and
// -c500 is held at 256. The string options keep pointers into arg, so it must outlive their use.
// False means the option is not one of these.
bool parsehostoption(const char *arg) {
    if (arg[0] != '-' || !arg[1]) return false;
    const char *value = arg + 2;
    switch (arg[1]) {
    case 'c': {
        int n = atoi(value);
        clientlimit = n <= 0 ? 6 : (n > 256 ? 256 : n);
        return true;
    }
    case 'g': moduleoption = value; return true;
    case 'i': serveraddress = value; return true;
    case 'm': masteroption = value; return true;
    case 'u': {
        int n = atoi(value);
        // Zero reaches ENet as an unlimited outgoing bandwidth.
        uploadrate = n < 0 ? 0 : n;
        return true;
    }
    default: return false;
    }
}

// An empty address (a bare -m) names no master at all, so nothing is registered.
static void choosemaster(const char *address) {
    // startserverhost and serverframe test masterpath before they register or poll, so an empty
    // one turns both off.
    if (*address)
        setmasteraddress(address);
    else
        masterhost[0] = masterpath[0] = 0;
}

// SDL opens no event loop without video, so the dedicated server catches the stop signals itself.
static void stopdedicated(int) { stoprequested = 1; }

// The zeroed flags leave out SA_RESTART, so a system call interrupted by the signal is not
// restarted, and the main loop soon sees the request.
static void catchstopsignals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = stopdedicated;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Also honours SDL's quit event, should SDL have turned a signal into one.
static bool stopwanted() {
    if (stoprequested) return true;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Event e;
        SDL_PumpEvents();
        // Takes just a quit event out of the queue and leaves other events for their readers.
        if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUITMASK) > 0) return true;
    }
    return false;
}

// Without the right to a higher priority the server simply runs at its normal one.
static void raisepriority() { (void)setpriority(PRIO_PROCESS, 0, -5); }

static void cleanupserver() { shutdownserverhost(); }

// What the bounds on half-open peers know of each peer of the game host: the request it answers, and
// the order and time in which it was first seen half-open.
struct halfopenpeer {
    bool seen = false;
    // connectid tells a new request on a reused peer from the old one. order ranks attempts that
    // were first seen in the same millisecond, which since cannot.
    enet_uint32 connectid = 0, order = 0, since = 0;
};
// The largest clientlimit, the spare peer and the half-open allowance, so each peer of the listen
// host has a record at its own index.
enum { MAXLISTENPEERS = 256 + 1 + HALFOPENTOTAL };
static halfopenpeer halfopen[MAXLISTENPEERS];
static enet_uint32 halfopenorder = 0;

static size_t listenpeercount(ENetHost *host) {
    return host->peerCount < (size_t)MAXLISTENPEERS ? host->peerCount : (size_t)MAXLISTENPEERS;
}

// Whether peer i still waits for the client's answer to our verify; keeps its record up to date.
static bool ishalfopen(ENetHost *host, size_t i, enet_uint32 now) {
    ENetPeer &p = host->peers[i];
    halfopenpeer &h = halfopen[i];
    if (p.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
        h.seen = false;
        return false;
    }
    // ENet can give a peer to another request between two scans. Without the connectid test the
    // new attempt would inherit the old one's age and be reset too early.
    if (!h.seen || h.connectid != p.connectID) {
        h.seen = true;
        h.connectid = p.connectID;
        h.order = ++halfopenorder;
        h.since = now;
    }
    return true;
}

// The signed difference keeps the ranking right when the counter wraps: 0xFFFFFFFF against 1 gives
// -2, so the first is older.
static bool seenbefore(size_t a, size_t b) { return (int32_t)(halfopen[a].order - halfopen[b].order) < 0; }

// Nothing is sent: an abandoned attempt has no one listening, and a forged one deserves no answer.
static void resethalfopen(ENetHost *host, size_t i) {
    // handleconnect has not run for a half-open peer, so no slot refers to it and there is nothing
    // else to release.
    enet_peer_reset(&host->peers[i]);
    halfopen[i].seen = false;
}

// A request about to take a peer: the oldest half-open peer of its address, or else of all, makes room
// when a bound is reached. The newest attempt is the one someone is still waiting on.
static void makeroomforconnect(ENetHost *host, const ENetAddress &from, enet_uint32 connectid) {
    enet_uint32 now = host->serviceTime;
    int fromhost = 0, total = 0;
    long oldestfromhost = -1, oldest = -1;
    bool free = false;
    for (size_t i = 0; i < listenpeercount(host); i++) {
        ENetPeer &p = host->peers[i];
        // ENet takes a disconnected peer for a new connection. With none free, an old attempt has
        // to go even below the total bound.
        if (p.state == ENET_PEER_STATE_DISCONNECTED) free = true;
        else if (p.address.host == from.host && p.address.port == from.port && p.connectID == connectid)
            return; // a repeated request, which ENet drops itself
        if (!ishalfopen(host, i, now)) continue;
        total++;
        if (oldest < 0 || seenbefore(i, (size_t)oldest)) oldest = (long)i;
        if (p.address.host != from.host) continue;
        fromhost++;
        if (oldestfromhost < 0 || seenbefore(i, (size_t)oldestfromhost)) oldestfromhost = (long)i;
    }
    // An address at its own bound loses its own oldest attempt, so it cannot push out those of
    // others. One reset is enough, as this runs before ENet handles each such request. If no peer
    // is half-open, nothing is reset.
    if (fromhost >= HALFOPENPERHOST)
        resethalfopen(host, (size_t)oldestfromhost);
    else if ((total >= HALFOPENTOTAL || !free) && oldest >= 0)
        resethalfopen(host, (size_t)oldest);
}

// Sees every datagram before ENet does; only a whole connect request, which comes without a peer,
// matters here. ENet then handles the datagram as ever.
static int ENET_CALLBACK screenconnect(ENetHost *host, ENetEvent *) {
    const enet_uint8 *data = host->receivedData;
    size_t len = host->receivedDataLength;
    if (len < 2) return 0;
    // The first two bytes, in network order, hold flags, a session number and a peer ID. In 0x8FFF
    // the sent-time flag is set and the ID is 0xFFF, the value for no peer yet, so the test below
    // lets it pass.
    enet_uint16 word = (enet_uint16)(data[0] << 8 | data[1]);
    if ((word & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) ||
        (word & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK)) != ENET_PROTOCOL_MAXIMUM_PEER_ID)
        return 0;
    // The sent time is present only when its flag is set, so the first command starts at byte 4 or
    // 2, plus four when the host uses checksums.
    size_t at = (word & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : sizeof(enet_uint16);
    if (host->checksum) at += sizeof(enet_uint32);
    ENetProtocolConnect request;
    if (len < at + sizeof(request) || (data[at] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) return 0;
    // Copied because the command may lie unaligned in the datagram. connectID stays in wire order,
    // the form in which ENet keeps it in the peer.
    memcpy(&request, data + at, sizeof(request));
    makeroomforconnect(host, host->receivedAddress, request.connectID);
    return 0;
}

// The unsigned difference holds across a wrap of the clock: since 0xFFFFFF00 and now 0x100 are 512
// ms apart. Run in each dedicated frame, so attempts expire even when no new request arrives.
static void expirehalfopen(ENetHost *host, enet_uint32 now) {
    for (size_t i = 0; i < listenpeercount(host); i++)
        if (ishalfopen(host, i, now) && now - halfopen[i].since >= (enet_uint32)HALFOPENTIME)
            resethalfopen(host, i);
}

// Returns null if ENet cannot create the host. With a clientlimit of 6 it asks for 7 peers plus
// HALFOPENTOTAL.
ENetHost *createlistenhost(const ENetAddress &address) {
    // One spare peer, so that one client too many can still be told that the server is full.
    size_t peers = (size_t)clientlimit + 1 + HALFOPENTOTAL;
    if (peers > (size_t)MAXLISTENPEERS) peers = MAXLISTENPEERS;
    // The zeros ask for ENet's maximum number of channels and no limit on incoming bandwidth.
    ENetHost *host = enet_host_create(&address, peers, 0, 0, (enet_uint32)uploadrate);
    if (!host) return nullptr;
    for (size_t i = 0; i < host->peerCount; i++) {
        host->peers[i].data = nullptr;
        // Records left from an earlier host would give the new peers a false age.
        halfopen[i] = halfopenpeer();
    }
    host->intercept = screenconnect;
    return host;
}

static void opennetwork() {
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = (enet_uint16)gameserver->gameport();
    if (*serveraddress) {
        // The lookup may fail after a bad option, and the server then listens on every interface.
        // masterbindhost is set only from an address that resolved.
        if (enet_address_set_host(&address, serveraddress) < 0) {
            address.host = ENET_HOST_ANY;
            serverprint("WARNING: server ip not resolved\n");
        } else
            masterbindhost = address.host;
    }
    listenhost = createlistenhost(address);
    if (!listenhost) dieerror("could not create server host");

    // The info socket binds to the same address as the game host, with only the port changed.
    address.port = (enet_uint16)gameserver->infoport();
    infosocket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (infosocket == ENET_SOCKET_NULL || enet_socket_bind(infosocket, &address) < 0)
        dieerror("could not create server info socket");
    // answerinforequests runs inside the frame, so a receive on this socket must not block.
    enet_socket_set_option(infosocket, ENET_SOCKOPT_NONBLOCK, 1);
}

// Returns after serverstart for a server inside the game, whose caller then drives serverframe. A
// dedicated server stays in the loop below and leaves through exit.
void startserverhost(bool dedicated) {
    startgamemodule(moduleoption);
    choosemaster(masteroption ? masteroption : gameserver->standardmaster());
    if (dedicated) {
        catchstopsignals();
        opennetwork();
    }
    gameserver->serverstart();
    if (!dedicated) return;

    raisepriority();
    serverprint("dedicated server started, waiting for clients...\nCtrl-C to exit\n");
    // Exit handlers run in reverse order, so cleanupserver closes the host and sockets before ENet
    // itself is shut down.
    atexit(enet_deinitialize);
    atexit(cleanupserver);
    // The frame takes its clocks from ENet time. Starting it at zero matches the zeroed laststatus
    // and lastregistration, so the first status line is due after a minute and the next
    // registration after an hour.
    enet_time_set(0);
    if (masterpath[0]) announcetomaster();
    while (!stopwanted()) serverframe(5);
    SDL_Quit();
    exit(0);
}

// expelclient does not touch the counters, so the count taken here brings them back in line with
// the slots at the start of each frame.
static void recountclients() {
    remoteclientcount = localclientcount = 0;
    for (int i = 0; i < clients.length(); i++) {
        if (clients[i]->kind == CLIENT_REMOTE) remoteclientcount++;
        else if (clients[i]->kind == CLIENT_LOCAL) localclientcount++;
    }
}

// ENet raises referenceCount for each peer a packet is queued on and frees the packet after the
// last send. At zero no queue holds it, and it is ours to free.
static void releasepacket(ENetPacket *packet) {
    if (!packet->referenceCount) enet_packet_destroy(packet);
}

static void freeslot(clientslot *c) {
    // Unlinked first, so an event that ENet still reports for this peer finds no slot. The slot
    // stays in the table for claimclientslot to reuse.
    if (c->peer) static_cast<ENetPeer *>(c->peer)->data = nullptr;
    c->kind = CLIENT_FREE;
    c->peer = nullptr;
    gameserver->freeclientrecord(c->record);
    c->record = nullptr;
}

// Sends to slot n, or to all when n is negative; excluded counts only then. With slots 0 to 3 and
// excluded 2, the packet goes to 0, 1 and 3, after the module has had its copy. Free slots and
// numbers past the table are passed over. The packet is not freed here: the caller checks
// referenceCount afterwards.
void deliverpacket(int n, int channel, ENetPacket *packet, int excluded) {
    if (n < 0) {
        gameserver->copybroadcast(channel, packet->data, (int)packet->dataLength);
        for (int i = 0; i < clients.length(); i++)
            if (i != excluded) deliverpacket(i, channel, packet, -1);
        return;
    }
    if (n >= clients.length()) return;
    clientslot *c = clients[n];
    if (c->kind == CLIENT_LOCAL)
        deliverlocal(channel, packet->data, (int)packet->dataLength);
    else if (c->kind == CLIENT_REMOTE && c->peer) {
        if (enet_peer_send(static_cast<ENetPeer *>(c->peer), (enet_uint8)channel, packet) == 0)
            bytessent += (int)packet->dataLength;
    }
}

// Ints per 'i': one, or the digit that follows.
static int intcount(const char *&f) {
    // For i3 this returns 3 and leaves f on the digit, so the caller's f++ moves to the next
    // letter. A plain i returns 1 and leaves f alone.
    if (f[1] >= '1' && f[1] <= '9') return *++f - '0';
    return 1;
}

// Letters are taken from left to right, each drawing its own arguments, so the argument order must
// match the format. For example, ri2sx makes a reliable packet from two ints and a string and
// takes a client to exclude. An unknown letter draws no argument. The packet comes back with no
// references, so the caller must send or destroy it.
ENetPacket *formatpacket(const char *format, int &excluded, va_list args) {
    excluded = -1;
    bool reliable = *format == 'r';
    if (reliable) format++;
    ENetPacket *packet = enet_packet_create(nullptr, PACKETSIZE, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (!packet) return nullptr;
    bytecursor p(packet->data, (int)packet->dataLength);
    for (const char *f = format; *f; f++) {
        switch (*f) {
        case 'i':
            for (int k = intcount(f); k > 0; k--) packint(p, va_arg(args, int));
            break;
        case 'v': {
            int count = va_arg(args, int);
            const int *values = va_arg(args, const int *);
            for (int k = 0; k < count; k++) packint(p, values[k]);
            break;
        }
        case 's': packtext(va_arg(args, const char *), p); break;
        case 'm': {
            int count = va_arg(args, int);
            const uint8_t *block = va_arg(args, const uint8_t *);
            // Tested after both arguments are drawn, so an empty block does not put the later ones
            // out of step.
            if (count <= 0) break;
            // Growing by the whole block keeps the room for other fields. The resize may move the
            // data, so the cursor is pointed at it again. If it fails, the old size stays and the
            // block is cut: at position 4990 of 5000, a block of 20 copies 10 bytes and sets the
            // write flag.
            if (enet_packet_resize(packet, packet->dataLength + count) == 0) {
                p.buf = packet->data;
                p.len = p.maxlen = (int)packet->dataLength;
            }
            int fits = p.maxlen - p.pos < count ? p.maxlen - p.pos : count;
            memcpy(p.buf + p.pos, block, fits);
            p.pos += fits;
            if (fits < count) p.overwrote = true;
            break;
        }
        case 'x': excluded = va_arg(args, int); break;
        default: break;
        }
    }
    // Drops the unused tail, so only the bytes written are sent.
    enet_packet_resize(packet, p.pos);
    return packet;
}

// Returns the packet only while ENet still holds it for sending. Null therefore also follows a
// delivery to local clients alone, and is not by itself a failure.
ENetPacket *sendformatted(int n, int channel, const char *format, ...) {
    int excluded;
    va_list args;
    va_start(args, format);
    ENetPacket *packet = formatpacket(format, excluded, args);
    va_end(args);
    if (!packet) return nullptr;
    deliverpacket(n, channel, packet, excluded);
    if (!packet->referenceCount) {
        enet_packet_destroy(packet);
        return nullptr;
    }
    return packet;
}

bool sendfilepacket(int n, int channel, FILE *file, const char *format, ...) {
    ENetPeer *peer = nullptr;
    if (n >= 0) {
        // A local client has no peer, so a file can go only to a remote one. A negative n sends
        // the other way, from this client to its server.
        if (n >= clients.length() || clients[n]->kind != CLIENT_REMOTE || !clients[n]->peer) return false;
        peer = static_cast<ENetPeer *>(clients[n]->peer);
    } else if (!checkmultiplayer(false))
        return false;
    if (!file || fseek(file, 0, SEEK_END) != 0) return false;
    long length = ftell(file);
    // The packet length, file plus PACKETSIZE, has to fit the int that the cursor takes.
    if (length < 0 || length > 0x7FFFFFFF - PACKETSIZE) return false;
    rewind(file);
    ENetPacket *packet = enet_packet_create(nullptr, (size_t)length + PACKETSIZE, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) return false;
    bytecursor p(packet->data, (int)packet->dataLength);
    // A file packet is created reliable, so the leading r is accepted and skipped.
    if (*format == 'r') format++;
    va_list args;
    va_start(args, format);
    for (const char *f = format; *f; f++) {
        switch (*f) {
        case 'i':
            for (int k = intcount(f); k > 0; k--) packint(p, va_arg(args, int));
            break;
        case 's': packtext(va_arg(args, const char *), p); break;
        // Writes the file's length, so that the receiver can tell how many raw bytes follow the
        // fields.
        case 'l': packint(p, (int)length); break;
        default: break;
        }
    }
    va_end(args);
    // A file that shrank under us goes out as far as it could be read.
    size_t got = fread(packet->data + p.pos, 1, (size_t)length, file);
    enet_packet_resize(packet, p.pos + got);
    // sendtoserver takes over the packet here, so it is not released afterwards.
    if (!peer) {
        sendtoserver(packet, channel);
        return true;
    }
    bool sent = enet_peer_send(peer, (enet_uint8)channel, packet) == 0;
    releasepacket(packet);
    return sent;
}

// The order matters. The peer is told the reason first, the module drops the client while its
// record still exists, and the slot is freed before the text is broadcast, so the message goes to
// the others. Local, free and out-of-range clients are ignored.
void expelclient(int n, int reason) {
    if (n < 0 || n >= clients.length() || clients[n]->kind != CLIENT_REMOTE) return;
    clientslot *c = clients[n];
    fixedstring text;
    formatstr(text, "client (%s) disconnected because: %s\n", c->hostname, disconnectreason(reason));
    serverprint("%s", text);
    if (c->peer) enet_peer_disconnect(static_cast<ENetPeer *>(c->peer), (enet_uint32)reason);
    gameserver->dropclient(n);
    freeslot(c);
    gameserver->broadcasttext(text);
}

// The module's welcome to one client, or to all when n is negative; a negative channel means none.
static void sendwelcome(int n) {
    ENetPacket *packet = enet_packet_create(nullptr, PACKETSIZE, ENET_PACKET_FLAG_RELIABLE);
    if (!packet) return;
    bytecursor p(packet->data, (int)packet->dataLength);
    int channel = gameserver->buildwelcome(p, n);
    enet_packet_resize(packet, p.pos);
    if (channel >= 0) {
        if (n < 0)
            deliverpacket(-1, channel, packet, -1);
        else
            deliverpacket(n, channel, packet, -1);
    }
    releasepacket(packet);
}

// Whatever the module did before the data ran out stands; the overread then costs the client its
// connection. If the module has already expelled it, expelclient finds a freed slot and does
// nothing.
static void processclientpacket(ENetPacket *packet, int n, int channel) {
    bytecursor p(packet->data, (int)packet->dataLength);
    gameserver->parseclientpacket(n, channel, (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0, p);
    if (p.overread) expelclient(n, DISC_EOP);
}

// Passes the packet to the first local client and releases it. With no local client the packet is
// dropped.
void localpacketin(int channel, ENetPacket *packet) {
    int local = -1;
    for (int i = 0; i < clients.length() && local < 0; i++)
        if (clients[i]->kind == CLIENT_LOCAL) local = i;
    if (local >= 0) {
        bytecursor p(packet->data, (int)packet->dataLength);
        gameserver->parseclientpacket(local, channel, (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0, p);
        // A local client is never expelled, so an overread simply ends the packet.
        if (p.overread) expelclient(local, DISC_EOP);
    }
    releasepacket(packet);
}

// Writes the reply behind the len request bytes already in buf, so the sender gets its own time
// back in front. A 5-byte request and a 40-byte reply return 45. A request that fills the buffer
// leaves no room and comes back alone.
int writeinforeply(uint8_t *buf, int len, int size) {
    if (len < 0) len = 0;
    if (len > size) len = size;
    bytecursor p(buf + len, size - len);
    gameserver->writepingreply(p);
    return len + p.pos;
}

// Counts replies in windows of one second, one for the whole server and one for each host, and
// allows a reply only if both have room. Refused requests are not counted. A window opened at 5000
// still holds at 5999 and is renewed at 6000.
bool allowinforeply(inforatelimit &limit, uint32_t host, uint32_t millis) {
    // Unsigned differences: a clock that wraps or steps back simply opens a new window.
    if (millis - limit.start >= 1000) {
        limit.start = millis;
        limit.total = 0;
    }
    if (limit.total >= INFOTOTAL) return false;
    inforatelimit::source *found = nullptr, *spare = nullptr;
    for (int i = 0; i < INFOSOURCES; i++) {
        inforatelimit::source &s = limit.sources[i];
        // A count of zero marks a slot as unused, so its old host is not compared.
        if (s.count && s.host == host) {
            found = &s;
            break;
        }
        if (!spare && (!s.count || millis - s.start >= 1000)) spare = &s;
    }
    // The host's window has run out, so it keeps its slot and starts counting anew.
    if (found && millis - found->start >= 1000) found->count = 0;
    if (!found) {
        // Every slot busy in this second: more sources than replies are allowed anyway.
        if (!spare) return false;
        found = spare;
        found->host = host;
        found->count = 0;
    }
    if (!found->count) found->start = millis;
    if (found->count >= INFOPERSOURCE) return false;
    found->count++;
    limit.total++;
    return true;
}

// The byte counts cover one minute: 614400 bytes show as 10.0 K/sec. An idle minute without remote
// clients returns false, and nothing is printed.
bool formatstatusline(char *line, int remote, int sentbytes, int receivedbytes) {
    if (!remote && !sentbytes && !receivedbytes) return false;
    formatstr(line, "status: %d remote clients, %.1f send, %.1f rec (K/sec)\n", remote, sentbytes / 60.0f / 1024,
              receivedbytes / 60.0f / 1024);
    return true;
}

static void answerinforequests() {
    // The bound keeps a burst of requests from holding up the game; what is left waits in the
    // socket for the next frame.
    for (int handled = 0; handled < INFOPERSLICE; handled++) {
        enet_uint32 events = ENET_SOCKET_WAIT_RECEIVE;
        if (enet_socket_wait(infosocket, &events, 0) < 0 || !(events & ENET_SOCKET_WAIT_RECEIVE)) break;
        uint8_t data[PACKETSIZE];
        ENetAddress from;
        ENetBuffer buf;
        buf.data = data;
        buf.dataLength = sizeof(data);
        int len = enet_socket_receive(infosocket, &from, &buf, 1);
        if (len < 0) break;
        if (len == 0 || !allowinforeply(inforate, from.host, (uint32_t)realmillis)) continue;
        // Request and reply share one buffer, so only the length changes before it goes back to
        // the sender.
        buf.dataLength = (size_t)writeinforeply(data, len, sizeof(data));
        enet_socket_send(infosocket, &from, &buf, 1);
    }
}

static void handleconnect(ENetPeer *peer) {
    // A slot is claimed even for a client about to be refused, because expelclient works by slot
    // number. The module's dropclient is then called for a client it has not admitted.
    clientslot *c = claimclientslot();
    c->kind = CLIENT_REMOTE;
    c->peer = peer;
    peer->data = c;
    if (enet_address_get_host_ip(&peer->address, c->hostname, MAXSTRLEN) < 0) copystring(c->hostname, "unknown");
    serverprint("client connected (%s)\n", c->hostname);
    // The newcomer is not yet counted: with a limit of 6 and six clients present, the seventh is
    // told that the server is full.
    if (remoteclientcount >= clientlimit) {
        expelclient(c->number, DISC_MAXCLIENTS);
        return;
    }
    int reason = gameserver->admitclient(c->number, peer->address.host);
    if (reason) {
        expelclient(c->number, reason);
        return;
    }
    remoteclientcount++;
    sendwelcome(c->number);
}

static void handleevent(ENetEvent &event) {
    clientslot *c = event.peer ? static_cast<clientslot *>(event.peer->data) : nullptr;
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: handleconnect(event.peer); break;
    case ENET_EVENT_TYPE_DISCONNECT:
        // No slot means that the client was expelled earlier and has already been dropped and
        // freed.
        if (!c) break;
        serverprint("disconnected client (%s)\n", c->hostname);
        gameserver->dropclient(c->number);
        remoteclientcount--;
        freeslot(c);
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        bytesreceived += (int)event.packet->dataLength;
        // A packet from a peer without a slot is counted and released but not parsed.
        if (c) processclientpacket(event.packet, c->number, event.channelID);
        releasepacket(event.packet);
        break;
    default: break;
    }
}

// Without a listen host only the module is ticked, on the clocks its caller maintains. A dedicated
// server sets both clocks itself, before the tick and the rate limits that read them. The timeout
// is the longest wait for network traffic in milliseconds.
void serverframe(int timeout) {
    recountclients();
    if (!listenhost) {
        gameserver->servertick(gamemillis, realmillis);
        return;
    }
    int t = (int)enet_time_get();
    realmillis = gamemillis = t;
    gameserver->servertick(t, t);

    answerinforequests();
    if (masterpath[0]) {
        pollmasterreply();
        if (realmillis - lastregistration > 3600000) {
            announcetomaster();
            lastregistration = realmillis;
        }
    }
    if (realmillis - laststatus > 60000) {
        laststatus = realmillis;
        fixedstring line;
        if (formatstatusline(line, remoteclientcount, bytessent, bytesreceived)) serverprint("%s", line);
        // Reset even when no line was printed, so the next figures again cover a single minute.
        bytessent = bytesreceived = 0;
    }

    expirehalfopen(listenhost, (enet_uint32)t);
    ENetEvent event;
    for (;;) {
        // Events already queued are handled first, without touching the network. Once none is
        // left, a single service call may wait for the timeout, and the frame ends after at most
        // one more event.
        if (enet_host_check_events(listenhost, &event) > 0) {
            handleevent(event);
            continue;
        }
        if (enet_host_service(listenhost, &event, timeout) > 0) handleevent(event);
        break;
    }
    // Sends the update now instead of leaving it for the next frame's service call.
    if (gameserver->sendworldupdate()) enet_host_flush(listenhost);
}

// Remote clients are told at once, so they need not wait for a time-out; no slot keeps a peer of the
// destroyed host.
void shutdownserverhost() {
    if (listenhost) {
        for (int i = 0; i < clients.length(); i++) {
            clientslot *c = clients[i];
            if (c->kind != CLIENT_REMOTE) continue;
            // This form sends the notice at once. A queued disconnect would be lost, because the
            // host is destroyed a few lines below.
            if (c->peer) enet_peer_disconnect_now(static_cast<ENetPeer *>(c->peer), DISC_NONE);
            gameserver->dropclient(i);
            freeslot(c);
        }
        remoteclientcount = 0;
        enet_host_destroy(listenhost);
        // Both handles are cleared after use, so a second call, such as the one at exit, finds
        // nothing left to close.
        listenhost = nullptr;
    }
    if (infosocket != ENET_SOCKET_NULL) {
        enet_socket_destroy(infosocket);
        infosocket = ENET_SOCKET_NULL;
    }
}

// Reuses the lowest free slot or adds one at the end. The caller must set kind at once, as a slot
// still marked free would be handed out again. freeslot gives the record back to the module.
clientslot *claimclientslot() {
    clientslot *c = nullptr;
    for (int i = 0; i < clients.length(); i++)
        if (clients[i]->kind == CLIENT_FREE) {
            c = clients[i];
            break;
        }
    if (!c) {
        c = new clientslot;
        c->number = clients.length();
        clients.add(c);
    }
    c->record = gameserver->makeclientrecord();
    return c;
}

// Null for a free slot or a number outside the table.
void *clientgamestate(int n) {
    if (n < 0 || n >= clients.length() || clients[n]->kind == CLIENT_FREE) return nullptr;
    return clients[n]->record;
}

int clientslotcount() { return clients.length(); }

// Zero stands for no remote peer, which includes local clients.
uint32_t clientpeerhost(int n) {
    if (n < 0 || n >= clients.length() || clients[n]->kind != CLIENT_REMOTE || !clients[n]->peer) return 0;
    return static_cast<ENetPeer *>(clients[n]->peer)->address.host;
}

void joinlocalclient() {
    clientslot *c = claimclientslot();
    // Set before the welcome, since deliverpacket chooses the route by kind.
    c->kind = CLIENT_LOCAL;
    copystring(c->hostname, "local");
    localclientcount++;
    gameserver->attachlocalclient(c->number);
    sendwelcome(c->number);
}

void droplocalclients() {
    for (int i = 0; i < clients.length(); i++) {
        clientslot *c = clients[i];
        if (c->kind != CLIENT_LOCAL) continue;
        // Detached while the slot still has its record, which freeslot gives back.
        gameserver->detachlocalclient(c->number);
        localclientcount--;
        freeslot(c);
    }
}

bool anyremoteclients() { return remoteclientcount != 0; }
bool anylocalclients() { return localclientcount != 0; }
