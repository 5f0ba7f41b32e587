// The server's packet parser: which messages a sender may send, the game messages, the relay of what
// the other clients must see, and the map upload.
#include "../../core/files.h"
#include "../../net/net.h"
#include "modes.h"
#include "servercontrol.h"

// Texts are read whole into a buffer as large as any packet's text, then cut to what is kept, so a long
// honest line never leaves the rest of the packet misread.
void readcleantext(bytecursor &p, char *out, bool blanks, int n) {
    char text[MESSAGESCRATCH];
    unpacktext(text, p, sizeof(text));
    cleanuptext(out, text, blanks, n);
}

// Copies from the message's type up to wherever the cursor stands now. Called before the fields
// are read it relays the type alone, so a handler can append cleaned fields; called after them it
// relays the message as it came.
void relaymessage(messagecontext &m) {
    if (m.ci->local) return;
    for (int i = m.start; i < m.p.pos; i++) m.ci->messages.add(m.p.buf[i]);
}

// A fixed-length message the server does not interpret: exactly its length's ints.
void skipfixed(messagecontext &m, int type) {
    // The length includes the type, so a length of 6 reads 5 ints. A variable length of 0 reads
    // nothing, which is why such types need a handler of their own.
    for (int k = messagelength(type) - 1; k > 0; k--) unpackint(m.p);
}

static int clampgun(int gun) { return gun < 0 ? 0 : (gun > GUN_PISTOL ? GUN_PISTOL : gun); }

// Connected clients are searched before the departed scores, and the first match of host and name
// wins. The caller must have stored ci->name already.
bool fpsserver::restorescore(clientrecord *ci) {
    uint32_t host = clientpeerhost(ci->clientnum);
    // A host of 0 identifies nobody, so no score is looked up.
    if (!host) return false;
    bool found = false;
    for (int i = 0; i < clients.length() && !found; i++) {
        clientrecord *o = clients[i];
        if (o == ci || o->clientnum == ci->clientnum || clientpeerhost(o->clientnum) != host || strcmp(o->name, ci->name))
            continue;
        // Brings the other record's played time up to now, so the copy below is not short by the
        // time since its mark.
        bringtimeplayed(o);
        ci->maxhealth = o->maxhealth;
        ci->frags = o->frags;
        ci->timeplayed = o->timeplayed;
        ci->effectiveness = o->effectiveness;
        found = true;
    }
    for (int i = 0; i < departed.length() && !found; i++) {
        departedscore &d = departed[i];
        if (d.host != host || strcmp(d.name, ci->name)) continue;
        ci->maxhealth = d.maxhealth;
        ci->frags = d.frags;
        ci->timeplayed = d.timeplayed;
        ci->effectiveness = d.effectiveness;
        found = true;
    }
    // The others learn the restored values through a roster with a single row; the closing -1 ends
    // the list.
    if (found)
        sendformatted(-1, 1, "ri8", msg::playerroster, ci->clientnum, ci->state, ci->lifesequence, ci->gunselect,
                      ci->maxhealth, ci->frags, -1);
    return found;
}

// Sums each team's effectiveness per unit of time played. Capture modes compare head counts first
// and use the rank to break a tie, other modes the reverse; a tie on both gives "evil".
const char *fpsserver::pickweakerteam() {
    struct candidate {
        const char *name;
        float rank;
        int count;
    } teams[2] = {{"good", 0, 0}, {"evil", 0, 0}};
    for (int i = 0; i < clients.length(); i++) {
        clientrecord *ci = clients[i];
        if (!ci->team[0]) continue;
        // The played time must be current before it serves as the divisor below.
        bringtimeplayed(ci);
        for (candidate &t : teams)
            if (!strcmp(ci->team, t.name)) {
                t.count++;
                // The floor of 1 avoids a division by zero for a player who has only just joined.
                t.rank += ci->effectiveness / (ci->timeplayed > 1 ? ci->timeplayed : 1);
            }
    }
    candidate &good = teams[0], &evil = teams[1];
    // With 2 good against 3 evil players, a capture mode picks good whatever the ranks are;
    // elsewhere the lower rank decides.
    bool pickgood = iscapturemode(gamemode)
                        ? good.count < evil.count || (good.count == evil.count && good.rank < evil.rank)
                        : good.rank < evil.rank || (good.rank == evil.rank && good.count < evil.count);
    return pickgood ? "good" : "evil";
}

// Relays the type, then the name and team as the server settled them rather than as they were
// sent. The old name and team stay in the record until their last use, since both are compared
// with the new ones.
static void playerinfo(messagecontext &m) {
    fpsserver &s = m.server;
    clientrecord *ci = m.ci;
    relaymessage(m);
    // Taken before the name is stored. An empty name marks a client that has not introduced
    // itself, and the "unnamed" fallback below keeps a later playerinfo from looking like the
    // first.
    bool first = !ci->name[0];
    char name[MAXNAMELEN + 1];
    readcleantext(m.p, name, false, MAXNAMELEN);
    if (!name[0]) copystring(name, "unnamed");
    if (!ci->local) appendtext(ci->messages, name);
    copystring(ci->name, name);
    if (first && !ci->local) s.restorescore(ci);

    char team[MAXTEAMLEN + 1];
    readcleantext(m.p, team, false, MAXTEAMLEN);
    // On joining a team mode the server's choice replaces the team the client asked for, and the
    // client is told. ci->team is not yet written, so the newcomer does not weigh in the choice.
    if (first && !ci->local && isteammode(s.gamemode)) {
        copystring(team, s.pickweakerteam(), sizeof(team));
        sendformatted(m.sender, 1, "ri2s", msg::teamchange, m.sender, team);
    }
    if (!ci->local) appendtext(ci->messages, team);
    // The mode's hook needs both teams, so it runs before ci->team is overwritten.
    if (s.currentmode && ci->state == CS_ALIVE && strcmp(team, ci->team))
        s.currentmode->onteamswitch(ci, ci->team, team);
    copystring(ci->team, team);
}

// Reads the same fields in the same order as getpositionrecord, but keeps the raw bytes so they
// can be relayed with the last word replaced by the server's own.
static void positionupdate(messagecontext &m) {
    fpsserver &s = m.server;
    clientrecord *ci = m.ci;
    bytecursor &p = m.p;
    int cn = unpackint(p);
    // A client may report only its own position; another number gets it expelled, and stop makes
    // the packet loop leave without touching the record again.
    if (cn < 0 || cn >= clientslotcount() || cn != m.sender) {
        expelclient(m.sender, DISC_CN);
        m.stop = true;
        return;
    }
    vec oldpos = ci->o, newpos;
    // Coordinates travel in sixteenths: 1600 on the wire is 100.0.
    for (int k = 0; k < 3; k++) newpos[k] = unpackvarint(p) / 16.0f;
    unpackvarint(p); // yaw
    for (int k = 0; k < 5; k++) unpackint(p); // pitch, roll, velocity
    int flags = unpackvarint(p);
    if (flags & 0x20) {
        unpackint(p);
        unpackint(p);
    }
    if (flags & 0x10) unpackint(p);
    // Marks the end of the bytes that are relayed unchanged; the state word after it is rebuilt.
    int recordend = p.pos;
    int word = unpackvarint(p);
    // A truncated record changes nothing, neither the position nor the relay buffer.
    if (p.overread) return;
    ci->o = newpos;
    if (!ci->local && (ci->state == CS_ALIVE || ci->state == CS_EDITING)) {
        // Replaced rather than appended, so just the newest position waits for the next world
        // update.
        ci->position.setsize(0);
        for (int i = m.start; i < recordend; i++) ci->position.add(p.buf[i]);
        // Only the low four bits are taken from the client; armour, quad and health boost come
        // from the server's record.
        int out = word & 0xF;
        if (ci->armour > 0 && ci->armourtype == 1) out |= 0x10;
        if (ci->armour > 0 && ci->armourtype == 2) out |= 0x20;
        if (ci->quadmillis > 0) out |= 0x40;
        // Counts steps of 10 above 100: a maxhealth of 120 gives 2 << 7, which adds 256.
        if (ci->maxhealth > 100) out |= ((ci->maxhealth - 100) / 10) << 7;
        appendvarint(ci->position, out);
    }
    if (s.currentmode && ci->state == CS_ALIVE) s.currentmode->onplayermove(ci, oldpos, newpos);
}

static void chattext(messagecontext &m) {
    relaymessage(m);
    char text[MAXSTRLEN];
    readcleantext(m.p, text, true, MAXSTRLEN - 1);
    if (!m.ci->local) appendtext(m.ci->messages, text);
}

// Appends a timed event while the queue has room; the fields are read either way.
static void queueevent(clientrecord *ci, const queuedevent &e) {
    // The test admits an event at a length of 100, so a queue can reach 101 entries.
    if (ci->events.length() <= MAXQUEUEDEVENTS) ci->events.add(e);
}

// The server time of a shot or explosion from the client's own stamp; an idle client is synchronised
// afresh, so one that paused or lagged is not judged by a stale offset.
static int eventtime(fpsserver &s, clientrecord *ci, int stamp) {
    bool kept = ci->events.length() <= MAXQUEUEDEVENTS;
    // Synchronising at gametime 5000 with stamp 1200 stores an offset of 3800, so a later stamp of
    // 1300 maps to 5100. A fresh sync needs an empty queue and the last shot's gunwait to have
    // passed.
    if (!ci->timesync || (kept && ci->events.empty() && s.gametime - ci->lastshot >= ci->gunwait)) {
        ci->timesync = true;
        ci->gameoffset = s.gametime - stamp;
        return s.gametime;
    }
    return stamp + ci->gameoffset;
}

// Each hit takes at least 6 bytes, so no honest count is larger than what is left over a sixth.
static void queuehits(messagecontext &m, bool explosion) {
    int n = unpackcount(m.p, m.p.remaining() / 6);
    for (int i = 0; i < n; i++) {
        hitrecord h = gethitrecord(m.p);
        queuedevent e;
        e.kind = EVENT_HIT;
        e.hit.target = h.target;
        e.hit.lifesequence = h.lifesequence;
        // rays and dist share storage, so a reader of the event must know whether a shot or an
        // explosion came before it. An info of 40 becomes a distance of 2.5 for an explosion and
        // stays 40 rays for a shot.
        if (explosion)
            e.hit.dist = h.info / 16.0f;
        else
            e.hit.rays = h.info;
        for (int k = 0; k < 3; k++) e.hit.dir[k] = h.dir[k] / 100.0f;
        queueevent(m.ci, e);
    }
}

static void shotfired(messagecontext &m) {
    bytecursor &p = m.p;
    queuedevent e;
    e.kind = EVENT_SHOT;
    int stamp = unpackint(p);
    e.shot.timestamp = stamp;
    e.shot.gun = unpackint(p);
    for (float &c : e.shot.from) c = unpackint(p) / 16.0f;
    for (float &c : e.shot.to) c = unpackint(p) / 16.0f;
    // Must come before queueevent, because eventtime looks at whether the queue is empty.
    e.shot.time = eventtime(m.server, m.ci, stamp);
    queueevent(m.ci, e);
    queuehits(m, false);
}

static void explosionhits(messagecontext &m) {
    bytecursor &p = m.p;
    queuedevent e;
    e.kind = EVENT_EXPLOSION;
    int stamp = unpackint(p);
    e.explosion.gun = unpackint(p);
    e.explosion.id = unpackint(p);
    e.explosion.time = eventtime(m.server, m.ci, stamp);
    queueevent(m.ci, e);
    // The hits follow their explosion in the queue, as they do behind a shot.
    queuehits(m, true);
}

// Queued instead of applied at once, so it keeps its place behind the shots the client sent
// earlier.
static void selfkill(messagecontext &m) {
    queuedevent e;
    e.kind = EVENT_SUICIDE;
    queueevent(m.ci, e);
}

static void itemgrab(messagecontext &m) {
    queuedevent e;
    e.kind = EVENT_PICKUP;
    e.pickup.item = unpackint(m.p);
    queueevent(m.ci, e);
}

static void spawnrequest(messagecontext &m) {
    fpsserver &s = m.server;
    clientrecord *ci = m.ci;
    // Needs a dead player with no grant outstanding; a lastspawn of 0 or more means one still
    // awaits its spawnconfirm.
    if (ci->state != CS_DEAD || ci->lastspawn >= 0) return;
    if (s.currentmode && !s.currentmode->allowspawn(ci, false)) return;
    // With no death recorded the state is granted as it stands.
    if (ci->lastdeath) s.resetlife(ci);
    s.grantspawn(ci);
}

static void spawnconfirm(messagecontext &m) {
    clientrecord *ci = m.ci;
    // Both ints are read before the checks, so an ignored confirmation still leaves the cursor at
    // the next message.
    int lifesequence = unpackint(m.p);
    int gun = clampgun(unpackint(m.p));
    // The life sequence must match, so a late confirmation of an earlier life is dropped.
    if ((ci->state != CS_ALIVE && ci->state != CS_DEAD) || lifesequence != ci->lifesequence || ci->lastspawn < 0)
        return;
    ci->gunselect = gun;
    ci->state = CS_ALIVE;
    // Closes the grant; a repeated confirmation then fails the check above.
    ci->lastspawn = -1;
    if (m.server.currentmode) m.server.currentmode->onspawned(ci);
    if (ci->local) return;
    appendint(ci->messages, msg::spawnconfirm);
    appendint(ci->messages, lifesequence);
    appendint(ci->messages, gun);
}

// The relayed message is built afresh so the others get the clamped gun, not the number the client
// sent.
static void gunswitch(messagecontext &m) {
    clientrecord *ci = m.ci;
    ci->gunselect = clampgun(unpackint(m.p));
    if (ci->local) return;
    appendint(ci->messages, msg::gunswitch);
    appendint(ci->messages, ci->gunselect);
}

static void pingrequest(messagecontext &m) {
    // Echoes the client's own number to that client alone.
    sendformatted(m.sender, 1, "i2", msg::pingreply, unpackint(m.p));
}

// The first list after a map switch tells the server where the map's items are; later ones are read
// past. Indices and types outside what a map can hold are passed over.
static void itemroster(messagecontext &m) {
    fpsserver &s = m.server;
    bytecursor &p = m.p;
    while (p.remaining() > 0) {
        int index = unpackint(p);
        if (index == -1) break;
        int type = unpackint(p);
        // The type has been read by now, so passing over an entry leaves the cursor at the next
        // pair.
        if (!s.itemsunknown || index < 0 || index > MAXITEMINDEX || type < ITEM_FIRSTTYPE || type > ITEM_LASTTYPE)
            continue;
        while (s.items.length() <= index) s.items.add().type = type;
        // Indices may skip ahead: index 5 on an empty list has just created entries 0 to 5, and
        // this sets up the last of them.
        serveritem &item = s.items[index];
        item.type = type;
        // From mode 0 upwards the health boost and quad start on their countdown, while other
        // items are there at once.
        if (s.gamemode >= 0 && (type == ITEM_HEALTHBOOST || type == ITEM_QUAD)) {
            item.spawned = false;
            item.countdown = s.itemspawndelay(type);
        } else {
            item.spawned = true;
            item.countdown = 0;
        }
    }
    // An empty list counts as an answer too, and closes the roster until the next map switch.
    s.itemsunknown = false;
}

// Entering needs a living player and leaving an editing one. A refused toggle returns before the
// relay, so the other clients never see it.
static void editmodeflag(messagecontext &m) {
    fpsserver &s = m.server;
    clientrecord *ci = m.ci;
    int on = unpackint(m.p);
    bool allowed = on ? ci->state == CS_ALIVE : ci->state == CS_EDITING;
    if (!allowed || !(ci->local || iscoopeditmode(s.gamemode))) return;
    // The mode is told before the state changes, so its hooks still see the old one.
    if (s.currentmode) {
        if (on)
            s.currentmode->onleaveplay(ci, false);
        else
            s.currentmode->onjoinplay(ci);
    }
    ci->state = on ? CS_EDITING : CS_ALIVE;
    if (on) {
        // Shots and missiles from before editing must not take effect afterwards.
        ci->events.setsize(0);
        ci->rockets.reset();
        ci->grenades.reset();
    }
    relaymessage(m);
}

static void newmapsize(messagecontext &m) {
    fpsserver &s = m.server;
    int size = unpackint(m.p);
    // A size of 0 or more starts an empty map without a name. Clearing itemsunknown makes later
    // item lists be read past; a negative size leaves the server's state alone and is just
    // relayed.
    if (size >= 0) {
        s.mapname[0] = 0;
        s.items.setsize(0);
        s.itemsunknown = false;
        if (s.currentmode) s.currentmode->resetmode(true);
    }
    relaymessage(m);
}

static void maprequest(messagecontext &m) {
    fpsserver &s = m.server;
    if (!s.uploadedmap) {
        sendformatted(m.sender, 1, "ris", msg::servertext, "no map to send");
        return;
    }
    sendformatted(m.sender, 1, "ris", msg::servertext, "server sending map...");
    // Sent on channel 2, the same channel on which parseclientpacket takes uploads.
    sendfilepacket(m.sender, 2, s.uploadedmap, "ri", msg::mapdata);
}

// Capture messages that only the local client's own server sends itself; read and kept local.
static void basestate(messagecontext &m) {
    char text[MAXSTRLEN];
    unpackint(m.p);
    readcleantext(m.p, text, true, MAXSTRLEN - 1);
    readcleantext(m.p, text, true, MAXSTRLEN - 1);
    unpackint(m.p);
    relaymessage(m);
}

// As with basestate, acceptmessage lets this type through from the local client alone, for whom
// relaymessage copies nothing. The reads serve to move the cursor past the message.
static void teampoints(messagecontext &m) {
    char text[MAXSTRLEN];
    readcleantext(m.p, text, true, MAXSTRLEN - 1);
    unpackint(m.p);
    relaymessage(m);
}

static void levelexit(messagecontext &m) {
    fpsserver &s = m.server;
    if (!isspmode(s.gamemode)) return;
    // Pulling the limit down to the present makes the minutes below come out as 0, which announces
    // the end and starts the intermission.
    if (s.gametime < s.timelimit) s.timelimit = s.gametime;
    if (s.minutesleft > 0) {
        s.minutesleft = s.gametime >= s.timelimit ? 0 : (s.timelimit - s.gametime + 59999) / 60000;
        sendformatted(-1, 1, "ri2", msg::timeleft, s.minutesleft);
        if (!s.minutesleft && s.currentmode) s.currentmode->onintermission();
    }
    // Set once, 10 seconds ahead, so a repeated levelexit does not postpone the end.
    if (!s.intermissionend && s.minutesleft <= 0) s.intermissionend = s.gametime + 10000;
}

// One row per message type the server interprets; every other listed type is skipped and relayed.
static const struct {
    int type;
    messagehandler handler;
} handlerrows[] = {
    {msg::playerinfo, playerinfo},       {msg::positionupdate, positionupdate},
    {msg::chattext, chattext},           {msg::shotfired, shotfired},
    {msg::explosionhits, explosionhits}, {msg::selfkill, selfkill},
    {msg::spawnrequest, spawnrequest},   {msg::spawnconfirm, spawnconfirm},
    {msg::gunswitch, gunswitch},         {msg::itemgrab, itemgrab},
    {msg::pingrequest, pingrequest},     {msg::itemroster, itemroster},
    {msg::editmodeflag, editmodeflag},   {msg::newmapsize, newmapsize},
    {msg::maprequest, maprequest},       {msg::basestate, basestate},
    {msg::teampoints, teampoints},       {msg::levelexit, levelexit},
};

// Null from both tables means the message is skipped by its length and relayed untouched.
static messagehandler findhandler(int type) {
    for (auto &row : handlerrows)
        if (row.type == type) return row.handler;
    return controlhandler(type);
}

// Whether this sender may send this type at all; the local client may send anything listed.
static bool acceptmessage(fpsserver &s, clientrecord *ci, int type) {
    // An unlisted type has no known length, so the rest of the packet could not be parsed; this
    // holds for the local client as well.
    if (messagelength(type) < 0) return false;
    if (ci->local) return true;
    // An unprivileged spectator is judged by its short list alone and never reaches the tests
    // below.
    if (ci->state == CS_SPECTATOR && !ci->privilege) return isspectatormessage(type);
    // Relies on the editing messages standing side by side in the enum, from entityedit (35) to
    // maprequest (47).
    if (type >= msg::entityedit && type <= msg::maprequest && !iscoopeditmode(s.gamemode)) return false;
    return !isserveronlymessage(type);
}

// The whole packet is the map, with no type in front. The server owns the one stored file and
// closes the old one before the new one is written, so an empty or failed upload leaves no map.
static void receivemap(fpsserver &s, clientrecord *ci, bytecursor &p) {
    if (!iscoopeditmode(s.gamemode) || p.len > MAPUPLOADMAX) return;
    if (ci->state == CS_SPECTATOR && !ci->privilege) return;
    if (s.uploadedmap) {
        fclose(s.uploadedmap);
        s.uploadedmap = nullptr;
    }
    if (p.len <= 0) return;
    // A temporary file vanishes when closed, so the fclose calls are all the cleanup it needs.
    FILE *f = tmpfile();
    if (!f) return;
    if (fwrite(p.buf, 1, (size_t)p.len, f) != (size_t)p.len) {
        fclose(f);
        return;
    }
    s.uploadedmap = f;
    fixedstring text;
    formatstr(text, "[%s uploaded map to server, \"/getmap\" to receive it]", s.displayname(ci));
    s.broadcasttext(text);
}

// Walks the packet message by message: check the type, then let a handler read its fields or skip
// them by length. A handler must consume exactly its own message, since the next type is read from
// where it stops.
void fpsserver::parseclientpacket(int sender, int channel, bool reliable, bytecursor &p) {
    if (sender < 0) return;
    clientrecord *ci = record(sender);
    if (!ci) return;
    if (channel == 2) {
        receivemap(*this, ci, p);
        return;
    }
    if (reliable) reliablemessages = true;
    messagecontext m{*this, ci, sender, p, 0, 0, false};
    while (p.remaining() > 0) {
        m.start = p.pos;
        int type = m.type = unpackint(p);
        // One refused type expels the sender and abandons the rest of the packet.
        if (!acceptmessage(*this, ci, type)) {
            expelclient(sender, DISC_TAGT);
            return;
        }
        if (messagehandler h = findhandler(type)) {
            h(m);
            if (m.stop) return; // the sender may be gone with its record
            continue;
        }
        skipfixed(m, type);
        // A message cut short is not passed on, so the other clients do not receive half of it.
        if (!p.overread) relaymessage(m);
    }
}
