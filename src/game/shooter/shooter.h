// The shooter module: its factory, client object, player record and server object.
#ifndef KM_SHOOTER_H
#define KM_SHOOTER_H

#include "../../net/packet.h"
#include "../../world/dynent.h"
#include "../../world/entity.h"
#include "../../world/worldcommands.h"
#include "../game.h"
#include "protocol.h"

enum { MAXCLIENTNUM = 255, NUMGUNS = 12, GUN_PISTOL = 6 };

// What a spawn hands out and the game takes away; the server's client record carries the same block.
struct combatstate {
    int32_t health = 100, maxhealth = 100;
    int32_t armour = 0, armourtype = 0;
    int32_t quadmillis = 0;
    int32_t gunselect = GUN_PISTOL, gunwait = 0;
    int32_t ammo[NUMGUNS] = {1};
};

struct fpsplayer : dynent, combatstate {
    int32_t weight = 100;
    int32_t clientnum = -1;
    int32_t privilege = 0;
    int32_t lastupdate = 0, smoothedlag = 0, ping = 0;
    int32_t lifesequence = 0;
    int32_t lastpain = 0, lastaction = 0;
    int32_t lastattackgun = GUN_PISTOL;
    bool attacking = false;
    int32_t lasttaunt = 0;
    int32_t lastpickup = -1, lastpickupmillis = 0;
    int32_t overkill = 0;
    int32_t frags = 0, deaths = 0, totaldamage = 0, totalshots = 0;
    fixedstring name = "", team = "", label = "";
};

struct fpsclient : igameclient {
    // The network handler.
    struct clientcom : iclientcom {
        fpsclient &owner;
        bool playerinfosent = false;
        bool senditemroster = false;
        int32_t lastping = 0;
        bool connected = false, remote = false, demoplayback = false, spectator = false;
        fpsplayer *player1;
        bytelist pending;

        explicit clientcom(fpsclient &owner);
        void ondisconnect() override;
        void receivepacket(int channel, bytecursor &p) override;
        int buildpacket(bytecursor &p, bool &reliable, dynent *player) override;
        void onconnect(bool remote) override;
        bool mayedit() override;
        void sendeditmode(bool on) override;
        void saveidentity(FILE *f) override;
        void saytext(const char *text) override;
        void requestmap(const char *name) override;
        int channelcount() override { return 3; }
        // The name shown for a player in console texts; shares one buffer between calls.
        const char *clientdisplayname(fpsplayer *d);

        uint8_t messagescratch[MESSAGESCRATCH];
        // Encodes one message for the next packet. Format: "r" reliable, "i" or "i" and a digit n that
        // many ints, "s" a text, "v" a count and an int array (the count is not written).
        void queuemessage(int type, const char *format, ...);
        // The local player's position record, in its own packet on channel 0.
        void sendposition();
        // The map's items, and in capture its bases, as this client found them; once after a map start.
        void putrosters(bytecursor &p);
        // A map and mode the server switched to.
        void applymapchange(const char *name, int mode);
        // Channel-1 messages from the server, or from client cn inside a relay block (cn -1, d null).
        void readmessages(int cn, fpsplayer *d, bytecursor &p);
        // The new life the server granted; confirmed back to it.
        void readspawngrant(bytecursor &p);
    };

    // The map-entity handler.
    struct entities : icliententities {
        fpsclient &owner;
        growarray<worldentity *> ents;

        explicit entities(fpsclient &owner) : owner(owner) {}
        void entityedited(int i) override;
        const char *entityextrainfo(worldentity &e) override;
        const char *entitytypename(int type) override;
        int entityextrasize() override { return 0; }
        void writeentityextra(const worldentity &e, uint8_t *buf) override;
        void readentityextra(worldentity &e, const uint8_t *buf) override;
        float dropoffset(const worldentity &e) override;
        void entitysound(worldentity &e) override;
        void triggerentity(worldentity &e) override;
        void initnewentity(worldentity &e) override;
        worldentity *makeentity() override;
        growarray<worldentity *> &entitylist() override { return ents; }
    };

    int32_t nextmode = 0, gamemode = 0;
    bool intermission = false;
    int32_t lastmillis = 0;
    fixedstring mapname;
    int32_t maptime = 0, minutesremaining = 0;
    int32_t respawnent = -1;
    int32_t swaytime = 0;
    vec swaydir;
    int32_t respawned = -1, suicided = -1;
    int32_t lastslowmohealth = 0, maprealtime = 0;
    int32_t following = -1;
    fpsplayer *player1;
    growarray<fpsplayer *> players; // remote players by client number; entries may be null
    entities ents;
    clientcom com;

    fpsclient();

    const char *moduleident() override { return "fps"; }
    const char *startmapname() override { return "kestrelmoor"; }
    const char *userconfigfile() override { return "config.cfg"; }
    const char *defaultsconfigfile() override { return "data/defaults.cfg"; }
    const char *autoexecfile() override { return "autoexec.cfg"; }
    const char *serverlistfile() override { return "servers.cfg"; }
    icliententities *entityhandler() override { return &ents; }
    iclientcom *networkhandler() override { return &com; }
    void advanceworld(const vec &aimpoint, int framemillis, int gamemillis) override;
    void moduleinit() override;
    void bodyevent(dynent *d, bool local, int floorchange, int liquidchange) override;
    void editnotify(const editselection &sel, editopcode op, int arg1, int arg2) override;
    const char *currentmap() override { return mapname; }
    void editentered() override;
    void worldkill(dynent *d) override;
    void mapcreated(int size) override;
    void enterlevel(const char *name) override;
    void drawhudoverlay(int w, int h) override;
    void drawhandmodel() override;
    bool requestrespawn() override;
    void setattacking(bool pressed) override;
    dynent *dynentat(int i) override;
    int dynentcount() override;
    void drawactors() override;
    void writemapextra(bytelist &data) override;
    void readmapextra(bytelist &data) override;
    void addgameguis() override;
};

#include "server.h"

struct fpsgame : igame {
    igameclient *makeclient() override;
    igameserver *makeserver() override;
};

#endif
