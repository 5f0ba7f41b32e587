// The engine's networking: server host, client connection and server browser.
#ifndef KM_NET_H
#define KM_NET_H

#include <cstdint>

#include <enet/enet.h>

#include "../core/tools.h"

// Server host.
enum { CLIENT_FREE = 0, CLIENT_LOCAL = 1, CLIENT_REMOTE = 2 };
struct clientslot {
    int kind = CLIENT_FREE;
    int number = 0;
    void *peer = nullptr; // the ENet peer of a remote client
    fixedstring hostname = "";
    void *record = nullptr; // the game server's per-client record
};

extern int clientlimit, uploadrate;
extern const char *moduleoption, *serveraddress, *masteroption;
extern fixedstring masterhost, masterpath;
extern int remoteclientcount, localclientcount;

// Takes -c, -g, -i, -m and -u (the whole argument, dash included); false for any other letter.
bool parsehostoption(const char *arg);
// Starts the game module and its server; a dedicated server then runs until SIGINT or SIGTERM.
void startserverhost(bool dedicated);
void serverframe(int timeout);
void shutdownserverhost();
clientslot *claimclientslot();
void *clientgamestate(int n); // the module's record of a used slot, else null
int clientslotcount();
void joinlocalclient(); // the welcome reaches the local client before this returns
void droplocalclients();
bool anyremoteclients();
bool anylocalclients();

// Client connection.
// checkmultiplayer, which core's clock and game-speed settings call, is declared in core/engine.h.
void cancelconnect();
// Leaves the server; cleanup is set only at exit (nothing is rejoined), wait lets the server answer.
void closeconnection(bool cleanup, bool wait);
// A packet for the local client, handed straight to the module's network handler.
void deliverlocal(int channel, unsigned char *data, int len);
// Keeps a connection alive while a long operation holds up the main loop; handles no events.
void pumpclienthost();
extern int rate, throttle_interval, throttle_accel, throttle_decel;
struct dynent;
// Connects to the named server (resolving it first), or by broadcast on the local network when the name
// is null or empty; the current connection stays up until the new one answers.
void connect(const char *name);
bool connectingtoserver(); // an attempt is in progress
ENetPeer *connectedserverpeer(); // the server's peer while it is connected, else null
// Sends to the server, or in local play hands the packet to the local server; takes the packet.
void sendtoserver(ENetPacket *packet, int channel);
// The module's periodic packet, at most once per interval (ms).
void sendclientupdate(dynent *player, int interval);
// A malformed message from the server: says so and leaves it.
void netmsgerror(const char *text);
// Once a frame: the attempt's time-out, then every event of the client host.
void serviceclient();

// Resolver and timed-connect threads.
struct resolverthread;
// Resolves on the worker with a progress bar for up to 3 s (Esc gives up); false on failure or time-out.
bool resolveblocking(const char *name, uint32_t &host);
// Queues a name without waiting; the string must stay valid until its result is polled or flushed.
void queueresolve(const char *name);
// One finished result (host 0 when it failed), or a query whose worker has been stuck for over 3 s.
bool pollresolved(const char *&name, ENetAddress &address);
void flushresolver(); // forgets every query and result and replaces busy workers
// Drains the event queue; true when Escape was pressed. A quit request is put back for the main loop.
bool escapepressed();
void restartresolver(resolverthread *worker);
// Connects socket on its own thread for up to 20 s with a progress bar (Esc gives up). The connect's
// result; -1 after a failure, time-out or Esc, and the socket is then closed (or will be, by the thread).
int timedconnect(int socket, const char *name, const ENetAddress &address);
// The blocking lookup (0 on failure), the blocking connect and the clock of the waits; tests replace them.
extern uint32_t (*resolvehostname)(const char *name);
extern int (*connectsocket)(int socket, const ENetAddress &address);
extern int (*resolverticks)();

// Server browser.
void addserver(const char *name);
const char *servername(int i); // null out of range
int servercount();
void saveserverlist();

// One entry of the browser's list; the records move when the list is sorted.
struct listedserver {
    char *name = nullptr; // owned
    fixedstring line = "", map = "", description = "";
    int players = 0, ping = 999; // 999: no reply yet
    int resolvestate = 0;        // 0 not queued, 1 queued, 2 resolved
    growarray<int> attributes;
    uint32_t host = 0; // network order, 0 unknown
    int port = 0;      // the module's info port
};
// What an info-port reply carries.
struct inforeply {
    int ping = 0, players = 0;
    growarray<int> attributes;
    fixedstring map = "", description = "";
};
listedserver *serverat(int i); // null out of range
// Forgets pending resolutions, then frees every record.
void clearserverlist();
// Reads the datagram of a reply sent back for our ping; false for a truncated or malformed one.
bool parseinforeply(const uint8_t *data, int len, int now, inforeply &reply);
// Applies a reply to the first server listed with this host; false when none is or it is malformed.
bool applyinforeply(uint32_t host, const uint8_t *data, int len, int now);
int compareservers(const listedserver *a, const listedserver *b); // < 0 when a is shown first
void sortserverlist();
void formatserverline(listedserver &s);
// Once per realmillis value: resolves, reads replies, pings every 5 s, sorts and formats the lines.
void refreshserverlist();
// Replaces the list with the master's addserver lines; false (list kept) for an empty or HTML reply.
bool applymasterlist(const char *text);

// Master-server client.
// What the master has sent so far: at most size - 1 bytes, kept terminated; cut once more arrived.
struct masterreply {
    char *buf;
    int size, len;
    bool cut;
};
struct masterlistcounts {
    int added = 0, ignored = 0; // ignored: lines that were not a valid addserver line (blank ones aside)
};
extern uint32_t masterbindhost; // the -i host when it resolved, so the master sees the server's own address
// Sets masterhost and masterpath from "host/path" (no '/': the path is "/") and forgets the resolved address.
void setmasteraddress(const char *address);
// The GET request into buf (cut to size - 1 characters); its length.
int formatmasterrequest(char *buf, int size, const char *path, const char *host, const char *referer, const char *agent);
ENetSocket masterhttpget(ENetAddress &address, const char *hostname, const char *path, const char *referer,
                         const char *agent, const ENetAddress *bind);
// One read step; false once the master closed the connection or it failed (the socket is then closed).
bool receivemasterreply(ENetSocket &sock, masterreply &reply, int timeout);
const char *httpreplybody(const char *text);
void announcetomaster();
void pollmasterreply();
bool masterreplypending(); // a registration reply is still being read
// Downloads the server list, blocking with a progress bar; "" on any failure, time-out or Esc.
const char *fetchmasterlist(char *buf, int size);
// The master's list as data, never as script: each "addserver <host>" line hands the host to add.
masterlistcounts parsemasterlist(const char *data, size_t len, void (*add)(const char *name) = addserver);
bool validmasterhost(const char *host, size_t len);


// Server host: the network side.
#include <enet/enet.h>
enum {
    DISC_NONE = 0, DISC_EOP, DISC_CN, DISC_KICK, DISC_TAGT, DISC_IPBAN, DISC_PRIVATE, DISC_MAXCLIENTS, DISC_NUM
};
const char *disconnectreason(int code); // "normal" for codes outside the table
extern ENetHost *listenhost; // the dedicated server's host, null otherwise
extern ENetSocket infosocket;
uint32_t clientpeerhost(int n); // a remote client's IPv4 host, 0 for other slots
// Builds a packet from the format and sends it (see sendformatted in serverhost.cpp); null once nothing
// holds the packet any more, else the packet, still queued.
ENetPacket *sendformatted(int n, int channel, const char *format, ...);
// The encoding half of sendformatted: a new packet, shrunk to its content; excluded gets the 'x' client.
ENetPacket *formatpacket(const char *format, int &excluded, va_list args);
// To client n, or to every client but excluded when n is negative; the caller destroys the packet when
// nothing holds it.
void deliverpacket(int n, int channel, ENetPacket *packet, int excluded = -1);
// A header and the whole file, reliably: to the server when n is negative, else to remote client n;
// false when there was no one to send to or the packet could not be made.
bool sendfilepacket(int n, int channel, FILE *file, const char *format, ...);
void expelclient(int n, int reason);
// A packet of the local client for the module's server; the packet is destroyed unless still held.
void localpacketin(int channel, ENetPacket *packet);
// The info-port answer in place: the request's len bytes stay, the module's reply follows within size.
int writeinforeply(uint8_t *buf, int len, int size);
// Replies to the info port are limited per source address and in total per second against reflection.
enum { INFOSOURCES = 256, INFOPERSOURCE = 5, INFOTOTAL = 100 };
struct inforatelimit {
    struct source {
        uint32_t host = 0;
        uint32_t start = 0; // ms; the one-second window began here
        int count = 0;      // 0: unused
    };
    source sources[INFOSOURCES];
    uint32_t start = 0;
    int total = 0;
};
// Whether a reply may go to host at this time; counts the reply when it may.
bool allowinforeply(inforatelimit &limit, uint32_t host, uint32_t millis);
// Connect requests hold an ENet peer until the handshake completes or ENet gives up, which can take half
// a minute. One address may hold this many half-open peers and all together this many more than the
// clients; a request beyond either bound, or any half-open peer older than the time (ms), is reset.
enum { HALFOPENPERHOST = 4, HALFOPENTOTAL = 16, HALFOPENTIME = 5000 };
// The dedicated server's game host: the clients, one spare and the half-open peers, with the bounds kept.
ENetHost *createlistenhost(const ENetAddress &address);
// The minute's status line; false when nothing happened in it.
bool formatstatusline(char *line, int remote, int sentbytes, int receivedbytes);

#endif
