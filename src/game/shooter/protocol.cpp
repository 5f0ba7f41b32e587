// The shooter's wire protocol tables and record coding.
#include "protocol.h"

// Holds the tables that describe the messages and the code that packs and unpacks hit and position
// records. messagelength scans the pairs until it meets a negative type, which is why the elements
// are signed and the list ends in -1. The name table and the three permission lists work on the
// same message numbers, the names by index and the lists by search. Each get function reads its
// fields in the order the matching put function writes them, since nothing on the wire marks a
// field.
const signed char messagelengths[] = {
    msg::serverhello, 4, msg::playerinfo, 0, msg::positionupdate, 0, msg::chattext, 0,
    msg::soundevent, 2, msg::playerleft, 2, msg::shotfired, 0, msg::explosionhits, 0,
    msg::selfkill, 1, msg::playerdied, 4, msg::damagedone, 6, msg::knockback, 6,
    msg::shoteffect, 9, msg::spawnrequest, 1, msg::spawngrant, 13, msg::spawnconfirm, 3,
    msg::forcedead, 2, msg::roundover, 2, msg::gunswitch, 2, msg::tauntnotice, 1,
    msg::mapswitch, 0, msg::votemap, 0, msg::itemrespawn, 2, msg::itemgrab, 2,
    msg::unusedmessage, 2, msg::pingrequest, 2, msg::pingreply, 2, msg::pingreport, 2,
    msg::timeleft, 2, msg::asknextmap, 1, msg::itemtaken, 3, msg::servertext, 0,
    msg::itemroster, 0, msg::playerroster, 0, msg::editmodeflag, 2, msg::entityedit, 10,
    msg::editopface, 16, msg::editoptexture, 16, msg::editopmaterial, 15, msg::editopflip, 14,
    msg::editopcopy, 14, msg::editoppaste, 14, msg::editoprotate, 15, msg::editopreplace, 16,
    msg::editopdelete, 14, msg::editopremip, 1, msg::newmapsize, 2, msg::maprequest, 1,
    msg::mapdata, 0, msg::mastermodechange, 2, msg::kickrequest, 2, msg::banreset, 1,
    msg::masterinfo, 3, msg::spectatorflag, 3, msg::masterclaim, 0, msg::teamchange, 0,
    msg::masterapproval, 2, msg::baseroster, 0, msg::basestate, 0, msg::teampoints, 0,
    msg::baseammo, 1, msg::regenpulse, 5, msg::levelexit, 1, msg::spawnwarning, 2,
    msg::targetsclear, 1, msg::huntersclear, 1, msg::targetadd, 2, msg::targetdrop, 2,
    msg::hunteradd, 2, msg::hunterdrop, 2, msg::demolistrequest, 1, msg::demolist, 0,
    msg::demorequest, 2, msg::demodata, 0, msg::playbackstate, 2, msg::demorecordtoggle, 2,
    msg::demostop, 1, msg::democlear, 2, msg::relayblock, 0,
    -1};

// Two entries for each message plus the terminator; this checks the number of rows, not their
// order or their lengths.
static_assert(sizeof(messagelengths) == 2 * msg::count + 1, "one row per message");

int messagelength(int type) {
    for (int i = 0; messagelengths[i] >= 0; i += 2)
        if (messagelengths[i] == type) return messagelengths[i + 1];
    return -1;
}

// Indexed by message number, so the order must follow the enum. A forgotten name would still
// compile, shifting the names after it and leaving a null in the last slot.
static const char *const messagenames[msg::count] = {
    "serverhello", "playerinfo", "positionupdate", "chattext", "soundevent", "playerleft", "shotfired",
    "explosionhits", "selfkill", "playerdied", "damagedone", "knockback", "shoteffect", "spawnrequest",
    "spawngrant", "spawnconfirm", "forcedead", "roundover", "gunswitch", "tauntnotice", "mapswitch",
    "votemap", "itemrespawn", "itemgrab", "unusedmessage", "pingrequest", "pingreply", "pingreport",
    "timeleft", "asknextmap", "itemtaken", "servertext", "itemroster", "playerroster", "editmodeflag",
    "entityedit", "editopface", "editoptexture", "editopmaterial", "editopflip", "editopcopy",
    "editoppaste", "editoprotate", "editopreplace", "editopdelete", "editopremip", "newmapsize",
    "maprequest", "mapdata", "mastermodechange", "kickrequest", "banreset", "masterinfo", "spectatorflag",
    "masterclaim", "teamchange", "masterapproval", "baseroster", "basestate", "teampoints", "baseammo",
    "regenpulse", "levelexit", "spawnwarning", "targetsclear", "huntersclear", "targetadd", "targetdrop",
    "hunteradd", "hunterdrop", "demolistrequest", "demolist", "demorequest", "demodata", "playbackstate",
    "demorecordtoggle", "demostop", "democlear", "relayblock"};

const char *messagename(int type) { return type >= 0 && type < msg::count ? messagenames[type] : ""; }

static bool listed(const int *list, int n, int type) {
    for (int i = 0; i < n; i++)
        if (list[i] == type) return true;
    return false;
}

bool isserveronlymessage(int type) {
    // Plain enum values, for example 28 is timeleft and 48 is mapdata; a message inserted into the
    // enum shifts the later numbers, and these lists must follow. The 32 passed below is the
    // element count and has to change with the list.
    static const int serveronlymessages[] = {0,  29, 31, 10, 11, 12, 9,  14, 16, 17, 30, 22, 28, 5,  52, 26,
                                             33, 59, 58, 61, 63, 64, 65, 66, 67, 68, 69, 71, 73, 74, 48, 78};
    return listed(serveronlymessages, 32, type);
}

bool isspectatormessage(int type) {
    // playerinfo, positionupdate, chattext, pingrequest, pingreport, maprequest and masterclaim.
    static const int spectatormessages[] = {1, 2, 3, 25, 27, 47, 54};
    return listed(spectatormessages, 7, type);
}

bool isspectatorsendable(int type) {
    // votemap, maprequest, chattext and masterclaim.
    static const int spectatorsendable[] = {21, 47, 3, 54};
    return listed(spectatorsendable, 4, type);
}

void puthitrecord(bytecursor &p, const hitrecord &h) {
    packint(p, h.target);
    packint(p, h.lifesequence);
    packint(p, h.info);
    for (int d : h.dir) packint(p, d);
}

hitrecord gethitrecord(bytecursor &p) {
    hitrecord h;
    h.target = unpackint(p);
    h.lifesequence = unpackint(p);
    h.info = unpackint(p);
    for (int &d : h.dir) d = unpackint(p);
    return h;
}

// Writes the type itself, while getpositionrecord expects a cursor already past it.
void putpositionrecord(bytecursor &p, const positionrecord &r) {
    packint(p, msg::positionupdate);
    packint(p, r.clientnum);
    for (int c : r.o) packvarint(p, c);
    packvarint(p, r.yaw);
    packint(p, r.pitch);
    packint(p, r.roll);
    for (int v : r.velocity) packint(p, v);
    packvarint(p, r.flags);
    // The flag bits decide which fall parts travel: 0x30 sends all three, 0x10 only fall[2]. A
    // part whose bit is clear is lost.
    if (r.flags & 0x20) {
        packint(p, r.fall[0]);
        packint(p, r.fall[1]);
    }
    if (r.flags & 0x10) packint(p, r.fall[2]);
    packvarint(p, r.stateword);
}

bool getpositionrecord(bytecursor &p, positionrecord &r) {
    r.clientnum = unpackint(p);
    for (int &c : r.o) c = unpackvarint(p);
    r.yaw = unpackvarint(p);
    r.pitch = unpackint(p);
    r.roll = unpackint(p);
    for (int &v : r.velocity) v = unpackint(p);
    r.flags = unpackvarint(p);
    // Parts without their flag bit are absent from the wire and must read as zero even when r is
    // reused.
    r.fall[0] = r.fall[1] = r.fall[2] = 0;
    if (r.flags & 0x20) {
        r.fall[0] = unpackint(p);
        r.fall[1] = unpackint(p);
    }
    if (r.flags & 0x10) r.fall[2] = unpackint(p);
    r.stateword = unpackvarint(p);
    // Checked once at the end, so on false r may be partly filled with meaningless values.
    return !p.overread;
}
