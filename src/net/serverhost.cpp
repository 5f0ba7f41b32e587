// The server host: the client table, the local client's join and leave, and the server slice.
#include "net.h"

#include <csignal>

#include <SDL.h>
#include <enet/enet.h>

#include "../core/engine.h"
#include "../game/game.h"

int clientlimit = 6, uploadrate = 0;
const char *moduleoption = "fps", *serveraddress = "", *masteroption = nullptr;
fixedstring masterhost = "", masterpath = "";
int remoteclientcount = 0, localclientcount = 0;

static growarray<clientslot *> clients;
// Slots are reused, never freed while the program runs; the module frees its records when they leave.
static struct clientsowner {
    ~clientsowner() { clients.deletecontents(); }
} clientsowner;
static bool dedicatedserver = false;
static volatile sig_atomic_t stoprequested = 0;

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
    case 'u': uploadrate = atoi(value); return true;
    default: return false;
    }
}

// An address without a path names the master's host; its requests then go to the root.
static void splitmasteraddress(const char *address) {
    const char *slash = strchr(address, '/');
    if (!slash) {
        copystring(masterhost, address);
        copystring(masterpath, "/");
        return;
    }
    copystring(masterpath, slash);
    size_t hostlen = (size_t)(slash - address);
    copystring(masterhost, address, (hostlen < MAXSTRLEN - 1 ? hostlen : MAXSTRLEN - 1) + 1);
}

static void stopdedicated(int) { stoprequested = 1; }

static void cleanupserver() { shutdownserverhost(); }

void startserverhost(bool dedicated) {
    startgamemodule(moduleoption);
    splitmasteraddress(masteroption ? masteroption : gameserver->standardmaster());
    dedicatedserver = dedicated;
    gameserver->serverstart();
    if (!dedicated) return;

    // The network host, the info socket and the master registration come with remote play;
    // until then the dedicated server only runs its module's ticks.
    printf("dedicated server started, waiting for clients...\nCtrl-C to exit\n");
    fflush(stdout);
    atexit(enet_deinitialize);
    atexit(cleanupserver);
    enet_time_set(0);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = stopdedicated;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    while (!stoprequested) serverframe(5);
    SDL_Quit();
    exit(0);
}

static void recountclients() {
    remoteclientcount = localclientcount = 0;
    for (int i = 0; i < clients.length(); i++) {
        if (clients[i]->kind == CLIENT_REMOTE) remoteclientcount++;
        else if (clients[i]->kind == CLIENT_LOCAL) localclientcount++;
    }
}

void serverframe(int timeout) {
    recountclients();
    if (!dedicatedserver) {
        gameserver->servertick(gamemillis, realmillis);
        return;
    }
    int t = (int)enet_time_get();
    realmillis = gamemillis = t;
    gameserver->servertick(t, t);
    if (timeout > 0) SDL_Delay(timeout);
}

void shutdownserverhost() {}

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

void *clientgamestate(int n) {
    if (n < 0 || n >= clients.length() || clients[n]->kind == CLIENT_FREE) return nullptr;
    return clients[n]->record;
}

int clientslotcount() { return clients.length(); }

static void freeslot(clientslot *c) {
    c->kind = CLIENT_FREE;
    c->peer = nullptr;
    gameserver->freeclientrecord(c->record);
    c->record = nullptr;
}

// Sends the module's welcome to one client, or to all when n is negative.
static void sendwelcome(int n) {
    uint8_t data[5000];
    bytecursor p(data, sizeof(data));
    int channel = gameserver->buildwelcome(p, n);
    int len = p.pos;
    for (int i = 0; i < clients.length(); i++) {
        if (n >= 0 && i != n) continue;
        if (clients[i]->kind == CLIENT_LOCAL) deliverlocal(channel, data, len);
    }
}

void joinlocalclient() {
    clientslot *c = claimclientslot();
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
        gameserver->detachlocalclient(c->number);
        localclientcount--;
        freeslot(c);
    }
}

bool anyremoteclients() { return remoteclientcount != 0; }
bool anylocalclients() { return localclientcount != 0; }
