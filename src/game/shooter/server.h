// The shooter's authoritative server: the server object, its client records and the records it keeps
// of bans, departed players, items and the world updates still in flight.
#ifndef KM_SHOOTER_SERVER_H
#define KM_SHOOTER_SERVER_H

#include <cstdio>

#include <enet/enet.h>

#include "protocol.h"
#include "servmode.h"
#include "shooter.h"

enum { PRIV_NONE = 0, PRIV_MASTER = 1, PRIV_ADMIN = 2 };
enum { EVENT_SHOT = 1, EVENT_EXPLOSION, EVENT_HIT, EVENT_SUICIDE, EVENT_PICKUP };
enum {
    MAXQUEUEDEVENTS = 100,   // a queue takes a new event while it holds at most this many
    MAXITEMINDEX = 10000,    // item lists from clients name no index above this
    ITEM_FIRSTTYPE = 8, ITEM_LASTTYPE = 18,
    ITEM_HEALTHBOOST = 15, ITEM_QUAD = 18,
    WORLDUPDATEMS = 33,
    MAXNAMELEN = 15, MAXTEAMLEN = 4,
};

// A timed event of a client, resolved by the tick in the client's time order; ten 32-bit words.
struct shotevent {
    int32_t time, timestamp, gun;
    float from[3], to[3];
};
struct explosionevent {
    int32_t time, id, gun;
};
struct hitevent {
    int32_t target, lifesequence;
    union {
        int32_t rays;  // shots
        float dist;    // explosions
    };
    float dir[3];
};
struct pickupevent {
    int32_t item;
};
struct queuedevent {
    int32_t kind = 0;
    union {
        shotevent shot;
        explosionevent explosion;
        hitevent hit;
        pickupevent pickup;
        int32_t words[9] = {};
    };
};
static_assert(sizeof(queuedevent) == 40, "ten words");

// Ids of a client's rockets or grenades in flight.
struct missilering {
    int32_t ids[8] = {};
    int32_t count = 0;
    void reset() { count = 0; }
};

struct clientrecord : combatstate {
    int32_t clientnum = -1;
    fixedstring name = "", team = "", mapvote = "";
    int32_t modevote = 0;
    int32_t privilege = PRIV_NONE;
    bool local = false, timesync = false, wantsmaster = false;
    int32_t gameoffset = 0, lastevent = 0;
    vec o = vec(-1e10f, -1e10f, -1e10f);
    int32_t state = CS_DEAD;
    int32_t lastdeath = 0, lastspawn = -1, lifesequence = 0, lastshot = 0;
    missilering rockets, grenades;
    int32_t frags = 0;
    int32_t timeplayedmark = 0, timeplayed = 0;
    float effectiveness = 0;
    growarray<queuedevent> events;
    bytelist position; // the last position record, ready for relaying
    bytelist messages; // messages for the other clients
    growarray<clientrecord *> targets;
};

struct banentry {
    int32_t time = 0; // the server's total clock when it was made
    uint32_t host = 0;
};

// What a player who left keeps for when it comes back under the same name from the same host.
struct departedscore {
    uint32_t host = 0;
    fixedstring name = "";
    int32_t maxhealth = 100, frags = 0, timeplayed = 0;
    float effectiveness = 0;
};

struct serveritem {
    int32_t type = 0;
    int32_t countdown = 0; // ms until it spawns again; 0 for none running
    bool spawned = false;
};

// One world update's bytes, shared by every client's packet; freed when the last of them is sent. A
// bundle whose server has gone frees itself alone.
struct broadcastbundle {
    int32_t refs = 0;
    bytelist positions, messages;
    fpsserver *owner = nullptr;
};

struct fpsserver : igameserver {
    bool itemsunknown = true;
    int32_t gamemode = 0;
    int32_t gametime = 0, timelimit = 0; // ms since the map started; when the match ends
    fixedstring description = "", mapname = "";
    int32_t tickmillis = 0, totalmillis = 0, elapsed = 0;
    int32_t intermissionend = 0;
    int32_t minutesleft = 0;
    bool awaitingnextmap = false;
    int32_t lastworldupdate = 0;
    int32_t mastermode = 0;
    int32_t allowedmastermodes = 4111;
    int32_t currentmaster = -1;
    bool masterchanged = false;
    fixedstring adminpass = "";
    FILE *uploadedmap = nullptr;
    growarray<banentry> bans;
    growarray<clientrecord *> clients;
    growarray<broadcastbundle *> bundles;
    bool reliablemessages = false;
    servmode *currentmode = nullptr;
    growarray<serveritem> items;
    growarray<departedscore> departed;

    fpsserver() {}
    ~fpsserver() override;
    fpsserver(const fpsserver &) = delete;
    fpsserver &operator=(const fpsserver &) = delete;

    bool parseserverarg(const char *arg) override;
    void *makeclientrecord() override;
    void freeclientrecord(void *record) override;
    void serverstart() override;
    void dropclient(int cn) override;
    int admitclient(int cn, uint32_t host) override;
    void detachlocalclient(int cn) override;
    void attachlocalclient(int cn) override;
    const char *masteragent() override { return "morvandelleserver"; }
    void parseclientpacket(int cn, int channel, bool reliable, bytecursor &p) override;
    bool sendworldupdate() override;
    int buildwelcome(bytecursor &p, int cn) override;
    void writepingreply(bytecursor &p) override;
    void servertick(int tickclock, int totalclock) override;
    bool browsercompatible(const char *name, const char *desc, const char *map, int ping, const growarray<int> &attrs, int players) override;
    void formatbrowserline(char *line, const char *name, const char *desc, const char *map, int ping, const growarray<int> &attrs, int players) override;
    int infoport() override { return 28702; }
    int gameport() override { return 28701; }
    const char *standardmaster() override;
    void broadcasttext(const char *text) override;

    // The record of a used slot, else null.
    clientrecord *record(int cn);
    // The name, or the name and number when it is empty or another client shares it; one shared buffer.
    const char *displayname(clientrecord *ci);
    int countplayers(); // clients that are not spectators
    void resetlife(clientrecord *ci); // a fresh life's state, no spawn pending
    int itemspawndelay(int type); // ms
    // The mode's loadout for a new life, and the spawngrant that tells the client; into p when given.
    void grantspawn(clientrecord *ci, bytecursor *p = nullptr);
    void bringtimeplayed(clientrecord *ci); // adds the time since its mark and moves the mark
    // True when values were found (another record of the host and name, else a departed score).
    bool restorescore(clientrecord *ci);
    const char *pickweakerteam(); // "good" or "evil", whichever a newcomer should strengthen
    // Starts a match on the named map.
    void switchmap(const char *name, int mode);
    // Switches the map when a vote has the majority, or (forced) the best vote or asks for the next map.
    void tallymapvotes(bool force);
    // Gathers and sends one world update; true when a bundle stays in use.
    bool assembleworldupdate();
    // A world update's bundle is no longer needed by one packet.
    void releasebundle(broadcastbundle *b);
};

// The free callback of every world-update packet.
void releaseworldbuffer(ENetPacket *packet);

// Appends one compressed int, varint or text to a byte list.
void appendint(bytelist &b, int n);
void appendvarint(bytelist &b, int n);
void appendtext(bytelist &b, const char *text);

#endif
