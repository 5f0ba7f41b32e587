// The shooter's wire protocol: message numbers, the length table both ends check against, the hit
// record, the position record and which messages a client may send.
#ifndef KM_SHOOTER_PROTOCOL_H
#define KM_SHOOTER_PROTOCOL_H

#include "../../net/packet.h"

enum { PROTOCOL_VERSION = 255, MESSAGESCRATCH = 5000, MAPUPLOADMAX = 1048576 };

// Message numbers; every message starts with one as an int.
namespace msg {
enum : int {
    serverhello = 0, playerinfo, positionupdate, chattext, soundevent, playerleft, shotfired, explosionhits,
    selfkill, playerdied, damagedone, knockback, shoteffect, spawnrequest, spawngrant, spawnconfirm,
    forcedead, roundover, gunswitch, tauntnotice, mapswitch, votemap, itemrespawn, itemgrab,
    unusedmessage, pingrequest, pingreply, pingreport, timeleft, asknextmap, itemtaken, servertext,
    itemroster, playerroster, editmodeflag, entityedit, editopface, editoptexture, editopmaterial,
    editopflip, editopcopy, editoppaste, editoprotate, editopreplace, editopdelete, editopremip,
    newmapsize, maprequest, mapdata, mastermodechange, kickrequest, banreset, masterinfo, spectatorflag,
    masterclaim, teamchange, masterapproval, baseroster, basestate, teampoints, baseammo, regenpulse,
    levelexit, spawnwarning, targetsclear, huntersclear, targetadd, targetdrop, hunteradd, hunterdrop,
    demolistrequest, demolist, demorequest, demodata, playbackstate, demorecordtoggle, demostop,
    democlear, relayblock,
    count
};
} // namespace msg

// (type, length) pairs in type order, ended by a type of -1. The length counts ints including the
// type; 0 is a variable length (a text or a counted list).
extern const signed char messagelengths[];
int messagelength(int type); // -1 for a type without a row
const char *messagename(int type); // "" for a type without a row

// Types a remote client may never send, and those an unprivileged spectator may.
bool isserveronlymessage(int type);
bool isspectatormessage(int type);
// What the client still sends while it is a spectator of a remote server.
bool isspectatorsendable(int type);

// A hit inside shotfired and explosionhits, 6 ints on the wire.
struct hitrecord {
    int target = 0, lifesequence = 0;
    int info = 0;     // rays that struck (shots) or distance x 16 (explosions)
    int dir[3] = {};  // unit vector x 100
};
void puthitrecord(bytecursor &p, const hitrecord &h);
hitrecord gethitrecord(bytecursor &p);

// One positionupdate record, as the client encodes it and the server keeps it.
struct positionrecord {
    int clientnum = 0;
    int o[3] = {};       // position x 16
    int yaw = 0, pitch = 0, roll = 0;
    int velocity[3] = {};
    int flags = 0;       // contact state, fall bits, life sequence bit
    int fall[3] = {};
    int stateword = 0;   // strafe, move and, from the server, armour, quad and health-boost bits
};
void putpositionrecord(bytecursor &p, const positionrecord &r); // type included
// Reads one record after its type; false when the cursor ran out.
bool getpositionrecord(bytecursor &p, positionrecord &r);

#endif
