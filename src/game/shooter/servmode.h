// The shooter server's mode hooks: what differs between game modes, each hook doing nothing by default.
#ifndef KM_SHOOTER_SERVMODE_H
#define KM_SHOOTER_SERVMODE_H

#include "../../net/packet.h"
#include "../../world/dynent.h"

struct fpsserver;
struct clientrecord;

struct servmode {
    fpsserver *server = nullptr;

    virtual ~servmode() {}
    // A client leaves edit mode (called while it is still editing).
    virtual void onjoinplay(clientrecord *) {}
    // A client enters edit mode or becomes a spectator, or disconnects.
    virtual void onleaveplay(clientrecord *, bool /*disconnecting*/) {}
    virtual void onplayermove(clientrecord *, const vec & /*oldpos*/, const vec & /*newpos*/) {}
    // Connecting: the welcome of a newcomer; else a spawn request or a return from spectator.
    virtual bool allowspawn(clientrecord *, bool /*connecting*/) { return true; }
    virtual void onspawned(clientrecord *) {}
    virtual void ondeath(clientrecord * /*target*/, clientrecord * /*actor*/) {}
    virtual void onteamswitch(clientrecord *, const char * /*oldteam*/, const char * /*newteam*/) {}
    // Adds the mode's state to a welcome packet.
    virtual void sendmodestate(clientrecord *, bytecursor &, bool /*connecting*/) {}
    virtual void modetick() {}
    // A map switch (false), or a new empty map made in cooperative editing (true).
    virtual void resetmode(bool /*emptyworld*/) {}
    virtual void onintermission() {}
};

#endif
