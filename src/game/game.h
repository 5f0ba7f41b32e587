// The interfaces between the engine and a game module, and the module registry.
#ifndef KM_GAME_H
#define KM_GAME_H

#include <cstdint>
#include <cstdio>

#include "../core/geom.h"
#include "../core/tools.h"

struct bytecursor;
struct dynent;
struct editselection;
struct worldentity;

// What a local edit did, as the edit notice tells the module.
enum editopcode { EDIT_FACE = 0, EDIT_TEX, EDIT_MAT, EDIT_FLIP, EDIT_COPY, EDIT_PASTE, EDIT_ROTATE, EDIT_REPLACE, EDIT_DELCUBE, EDIT_REMIP };

struct igameclient;
struct igameserver;
struct iclientcom;
struct icliententities;

typedef growarray<uint8_t> bytelist;

struct igame {
    virtual ~igame() {}
    virtual igameclient *makeclient() = 0;
    virtual igameserver *makeserver() = 0; // never null
};

struct igameclient {
    virtual ~igameclient() {}
    virtual const char *moduleident() = 0; // short identity ("fps"); start-up runs data/game_<ident>.cfg
    virtual const char *startmapname() = 0;
    virtual const char *userconfigfile() = 0;
    virtual const char *defaultsconfigfile() = 0;
    virtual const char *autoexecfile() = 0;
    virtual const char *serverlistfile() { return nullptr; } // null: no server list is read or written
    virtual icliententities *entityhandler() = 0;
    virtual iclientcom *networkhandler() = 0;
    virtual bool parseclientarg(const char *) { return false; } // true when the argument is consumed
    // Once a frame: all game logic; gamemillis is the game clock before this frame's advance.
    virtual void advanceworld(const vec &aimpoint, int framemillis, int gamemillis) = 0;
    virtual void moduleinit() = 0;
    // Jump (1, 0), hard landing (-1, 0), leaving liquid (0, 1), entering it (0, -1).
    virtual void bodyevent(dynent *d, bool local, int floorchange, int liquidchange) = 0;
    virtual void editnotify(const editselection &sel, editopcode op, int arg1, int arg2) = 0; // local edits only
    virtual const char *currentmap() = 0;
    virtual void editentered() = 0;
    virtual void worldkill(dynent *d) = 0; // a live body is in lava or fell below height 0
    virtual void mapcreated(int size) = 0; // the new map's size exponent, -1 after an enlargement
    virtual void enterlevel(const char *name) = 0; // "" for a new empty map
    virtual void preloadgamemodels() {}
    virtual void drawhudoverlay(int w, int h) = 0;
    virtual void drawhandmodel() = 0;
    virtual bool requestrespawn() = 0;
    virtual bool canmove(dynent *) { return true; }
    virtual void setattacking(bool pressed) = 0;
    virtual dynent *dynentat(int i) = 0; // 0 is the local player; null past the end
    virtual int dynentcount() = 0;
    virtual void drawactors() = 0;
    virtual void writemapextra(bytelist &data) = 0;
    virtual void readmapextra(bytelist &data) = 0;
    virtual void addgameguis() = 0;
    virtual void crosshairtint(float &, float &, float &) {}
    virtual void modelrenderhook(dynent *, vec &, vec &) {}
    virtual void camerahook() {}
    virtual void framehook() {}
    virtual void shotstart(dynent *, vec &, const vec &) {}
};

struct iclientcom {
    virtual ~iclientcom() {}
    virtual void ondisconnect() = 0;
    virtual void receivepacket(int channel, bytecursor &p) = 0;
    // Fills the periodic packet and returns its channel; nothing written means nothing is sent.
    virtual int buildpacket(bytecursor &p, bool &reliable, dynent *player) = 0;
    virtual void onconnect(bool remote) = 0;
    virtual bool mayedit() = 0;
    virtual void sendeditmode(bool) {}
    virtual void saveidentity(FILE *f) = 0;
    virtual void saytext(const char *text) = 0;
    virtual void requestmap(const char *name) = 0;
    virtual int channelcount() { return 1; }
};

struct icliententities {
    virtual ~icliententities() {}
    virtual void entityedited(int i) = 0;
    virtual const char *entityextrainfo(worldentity &e) = 0;
    virtual const char *entitytypename(int type) = 0; // "" ends the list of types
    virtual int entityextrasize() = 0; // bytes of module data per entity in map files
    virtual void writeentityextra(const worldentity &e, uint8_t *buf) = 0;
    virtual void readentityextra(worldentity &e, const uint8_t *buf) = 0;
    virtual float dropoffset(const worldentity &e) = 0;
    virtual void entitysound(worldentity &e) = 0;
    virtual void triggerentity(worldentity &e) = 0;
    virtual void initnewentity(worldentity &e) = 0;
    // Radius, spread angle (degrees) and direction of the arrow drawn at the entity; radius 0 draws none.
    virtual void entityarrow(const worldentity &, float &, float &, vec &) {}
    virtual bool canattach(const worldentity &) { return false; }
    virtual bool canattachto(const worldentity &, const worldentity &) { return false; }
    virtual worldentity *makeentity() = 0;
    virtual growarray<worldentity *> &entitylist() = 0;
};

struct igameserver {
    virtual ~igameserver() {}
    virtual bool parseserverarg(const char *) { return false; }
    virtual void *makeclientrecord() = 0;
    virtual void freeclientrecord(void *record) = 0;
    virtual void serverstart() = 0;
    virtual void dropclient(int cn) = 0;
    virtual int admitclient(int cn, uint32_t host) = 0; // 0 admits, else a disconnect reason
    virtual void detachlocalclient(int cn) = 0;
    virtual void attachlocalclient(int cn) = 0;
    virtual const char *masteragent() = 0; // referer and user agent of master-server requests
    virtual void copybroadcast(int, const uint8_t *, int) {} // every all-clients packet, for demo recording
    virtual void parseclientpacket(int cn, int channel, bool reliable, bytecursor &p) = 0;
    virtual bool sendworldupdate() = 0; // true asks the host to flush
    virtual int buildwelcome(bytecursor &p, int cn) = 0;
    virtual void writepingreply(bytecursor &p) = 0;
    virtual void servertick(int gamemillis, int realmillis) = 0;
    virtual bool browsercompatible(const char *name, const char *desc, const char *map, int ping, const growarray<int> &attrs, int players) = 0;
    virtual void formatbrowserline(char *line, const char *name, const char *desc, const char *map, int ping, const growarray<int> &attrs, int players) = 0;
    virtual int infoport() = 0;
    virtual int gameport() = 0;
    virtual const char *standardmaster() = 0; // master server when -m gives none: host, then path prefix
    virtual void broadcasttext(const char *text) = 0;
};

extern igameserver *gameserver;
extern igameclient *gameclient;
extern iclientcom *clientnet;
extern icliententities *cliententities;

// Command-line arguments the engine did not take, in order; the strings belong to the command line.
extern growarray<char *> deferredargs;

// Called by each module's static initialiser; a second registration under a name replaces the first.
// The name is kept by pointer.
int registergamemodule(const char *name, igame *module);
igame *findgamemodule(const char *name); // null when no module has the name
// Starts the named module and offers it the deferred command-line arguments; an unknown name is fatal.
void startgamemodule(const char *name);

#endif
