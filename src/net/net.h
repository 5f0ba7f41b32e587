// The engine's networking: server host, client connection and server browser.
#ifndef KM_NET_H
#define KM_NET_H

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
// True while connected to a remote server; with print set it then says so.
bool checkmultiplayer(bool print);
void cancelconnect();
// Leaves the server; cleanup is set only at exit (nothing is rejoined), wait lets the server answer.
void closeconnection(bool cleanup, bool wait);
// A packet for the local client, handed straight to the module's network handler.
void deliverlocal(int channel, unsigned char *data, int len);
// Keeps a connection alive while a long operation holds up the main loop; handles no events.
void pumpclienthost();

// Server browser.
void addserver(const char *name);
const char *servername(int i); // null out of range
int servercount();
void saveserverlist();

#endif
