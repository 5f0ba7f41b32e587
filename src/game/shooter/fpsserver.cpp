// The shooter's authoritative server object: options, client records, admission, the welcome,
// departure and what the browser and the master server ask of it.
#include <cstdlib>

#include "../../core/engine.h"
#include "../../core/files.h"
#include "../../net/net.h"
#include "modes.h"
#include "server.h"

// Default master server (host, then the path prefix of its requests) when -m gives none.
static const char *const defaultmasterserver = "localhost/kestrelmoor/";
// Where a dedicated server finds its admin password when neither -p nor -P gave one.
static const char *const adminpassenv = "KESTRELMOOR_ADMINPASS";

// Packs into a small buffer first, since packint writes to a cursor and not to a growing list. The
// number of bytes added depends on the value.
void appendint(bytelist &b, int n) {
    uint8_t buf[5];
    bytecursor c(buf, 0, sizeof(buf));
    packint(c, n);
    for (int i = 0; i < c.pos; i++) b.add(buf[i]);
}

void appendvarint(bytelist &b, int n) {
    uint8_t buf[5];
    bytecursor c(buf, 0, sizeof(buf));
    packvarint(c, n);
    for (int i = 0; i < c.pos; i++) b.add(buf[i]);
}

void appendtext(bytelist &b, const char *text) {
    // Each character becomes one packed int and a 0 ends the text. The cast keeps bytes above 127
    // from turning negative.
    for (const char *s = text; *s; s++) appendint(b, (unsigned char)*s);
    appendint(b, 0);
}

fpsserver::~fpsserver() {
    // Packets still queued in the network library outlive us; their bundles free themselves.
    for (int i = 0; i < bundles.length(); i++) bundles[i]->owner = nullptr;
    // fclose must not be given null, and there may be no uploaded map.
    if (uploadedmap) fclose(uploadedmap);
}

// The first line of the file; the password is never echoed, not even in the failure message.
static void readpasswordfile(char *pass, const char *path) {
    FILE *f = fopen(path, "r");
    bool ok = f && fgets(pass, MAXSTRLEN, f);
    if (f) fclose(f);
    if (!ok) {
        // An empty password lets serverstart fall back to the environment variable.
        pass[0] = 0;
        consoleprint("\f3could not read the admin password file %s", path);
        return;
    }
    // Cuts at the first CR or LF. Without either, strcspn returns the length and the write lands
    // on the terminator.
    pass[strcspn(pass, "\r\n")] = 0;
}

// The value follows its letter directly, as in "-nMy server". False means the argument is not one
// of this module's options.
bool fpsserver::parseserverarg(const char *arg) {
    if (arg[0] != '-' || !arg[1]) return false;
    const char *value = arg + 2;
    switch (arg[1]) {
    case 'n': copystring(description, value); return true;
    case 'o':
        if (atoi(value)) allowedmastermodes = 3;
        return true;
    case 'p': copystring(adminpass, value); return true;
    case 'P': readpasswordfile(adminpass, value); return true;
    default: return false;
    }
}

void *fpsserver::makeclientrecord() { return new clientrecord; }

void fpsserver::freeclientrecord(void *record) { delete static_cast<clientrecord *>(record); }

void fpsserver::serverstart() {
    mapname[0] = 0;
    items.setsize(0);
    // A password from the command line wins, so the options must be parsed before this runs.
    if (!adminpass[0]) {
        const char *pass = getenv(adminpassenv);
        if (pass) copystring(adminpass, pass);
    }
}

// Can be null, so callers taking a client number from outside test the result.
clientrecord *fpsserver::record(int cn) { return static_cast<clientrecord *>(clientgamestate(cn)); }

static int listindex(growarray<clientrecord *> &list, clientrecord *ci) {
    for (int i = 0; i < list.length(); i++)
        if (list[i] == ci) return i;
    return -1;
}

// Adds the client number when the name is empty or shared. That form sits in a static buffer,
// valid until the next such call.
const char *fpsserver::displayname(clientrecord *ci) {
    static fixedstring buf;
    bool shared = !ci->name[0];
    for (int i = 0; i < clients.length() && !shared; i++)
        if (clients[i] != ci && !strcmp(clients[i]->name, ci->name)) shared = true;
    if (!shared) return ci->name;
    formatstr(buf, "%s \fs\f5(%d)\fr", ci->name, ci->clientnum);
    return buf;
}

// Dead players count as well; only spectators are left out.
int fpsserver::countplayers() {
    int n = 0;
    for (int i = 0; i < clients.length(); i++)
        if (clients[i]->state != CS_SPECTATOR) n++;
    return n;
}

void fpsserver::resetlife(clientrecord *ci) {
    ci->health = ci->maxhealth;
    ci->armour = ci->armourtype = 0;
    ci->quadmillis = 0;
    ci->gunselect = GUN_PISTOL;
    ci->gunwait = 0;
    for (int &a : ci->ammo) a = 0;
    ci->ammo[0] = 1;
    // A position far outside the world, standing until a real one is known.
    ci->o = vec(-1e10f, -1e10f, -1e10f);
    ci->lastdeath = 0;
    ci->lastspawn = -1;
    ci->lastshot = 0;
}

// Milliseconds until an item returns. Ammunition and health come back faster as more people play.
int fpsserver::itemspawndelay(int type) {
    // The largest int, nearly 25 days in milliseconds: in practice the item does not return.
    if (isclassicspmode(gamemode)) return 2147483647;
    int players = countplayers();
    // For ammunition, 2 players wait 4 * 4000 = 16000 ms, 3 or 4 players 12000, and 5 or more
    // 8000.
    int f = players < 3 ? 4 : (players < 5 ? 3 : 2);
    if (type >= 8 && type <= 13) return f * 4000;
    if (type == 14) return f * 5000;
    if (type == 16 || type == 17) return 20000;
    // A random 40 to 79 seconds. The mask keeps the number from being negative, so the remainder
    // is 0 to 39.
    if (type == ITEM_HEALTHBOOST || type == ITEM_QUAD) return (40 + int((randomint() & 0xFFFFFF) % 40)) * 1000;
    return 0;
}

// Starts a new life and tells the client, either inside the welcome packet p or, when p is null,
// in a message of its own.
void fpsserver::grantspawn(clientrecord *ci, bytecursor *p) {
    spawnloadout(*ci, gamemode);
    // Raised before sending, because the client stores this number and repeats it in its
    // spawnconfirm.
    ci->lifesequence++;
    const int *a = ci->ammo;
    if (p) {
        // Order and count must match the sendformatted call below and readspawngrant, which reads
        // twelve ints after the type.
        int fields[] = {msg::spawngrant, ci->lifesequence, ci->health, ci->maxhealth, ci->armour, ci->armourtype,
                        ci->gunselect, a[1], a[2], a[3], a[4], a[5], a[6]};
        for (int v : fields) packint(*p, v);
    } else
        sendformatted(ci->clientnum, 1, "ri9i4", msg::spawngrant, ci->lifesequence, ci->health, ci->maxhealth,
                      ci->armour, ci->armourtype, ci->gunselect, a[1], a[2], a[3], a[4], a[5], a[6]);
    ci->lastspawn = gametime;
}

// Adds the time since the last mark and moves the mark, so a second call in the same tick adds
// nothing.
void fpsserver::bringtimeplayed(clientrecord *ci) {
    ci->timeplayed += tickmillis - ci->timeplayedmark;
    ci->timeplayedmark = tickmillis;
}

// Returns 0 to admit or a disconnect reason to refuse.
int fpsserver::admitclient(int cn, uint32_t host) {
    clientrecord *ci = record(cn);
    if (!ci) return 0;
    ci->clientnum = cn;
    // Listed before the checks, so dropclient finds even a client that is then refused.
    clients.add(ci);
    for (int i = 0; i < bans.length(); i++)
        if (bans[i].host == host) return DISC_IPBAN;
    if (mastermode > 2) return DISC_PRIVATE;
    // Master mode 2 still lets people in, but as spectators.
    if (mastermode == 2) ci->state = CS_SPECTATOR;
    if (currentmaster >= 0) masterchanged = true;
    ci->timeplayedmark = tickmillis;
    return 0;
}

// The local client skips the ban list and the master mode checks of admitclient.
void fpsserver::attachlocalclient(int cn) {
    clientrecord *ci = record(cn);
    if (!ci) return;
    ci->clientnum = cn;
    ci->local = true;
    ci->timeplayedmark = tickmillis;
    clients.add(ci);
}

void fpsserver::detachlocalclient(int cn) {
    clientrecord *ci = record(cn);
    int i = ci ? listindex(clients, ci) : -1;
    if (i < 0) return;
    // The mode is told while the client is still in the list, as in dropclient.
    if (currentmode) currentmode->onleaveplay(ci, true);
    clients.remove(i);
}

static const char *privilegename(int privilege) {
    return privilege == PRIV_MASTER ? "master" : (privilege == PRIV_ADMIN ? "admin" : "unknown");
}

// Takes a client out of the game: gives up its privilege, tells the mode, keeps its score, tells
// the others and last removes the record. The earlier steps still need the client in the list.
void fpsserver::dropclient(int cn) {
    clientrecord *ci = record(cn);
    // A client turned away before admission (server full) never joined the list.
    if (!ci || listindex(clients, ci) < 0) return;
    if (ci->privilege) {
        // The word is fetched first, since the next line clears the privilege it describes.
        const char *word = privilegename(ci->privilege);
        ci->privilege = PRIV_NONE;
        mastermode = 0;
        fixedstring text;
        formatstr(text, "%s %s %s", displayname(ci), "relinquished", word);
        broadcasttext(text);
        currentmaster = -1;
        masterchanged = true;
        // With the privilege goes the master mode, back to 0, and all standing claims to master
        // are withdrawn.
        for (int i = 0; i < clients.length(); i++) clients[i]->wantsmaster = false;
    }
    if (currentmode) currentmode->onleaveplay(ci, true);
    ci->timeplayed += tickmillis - ci->timeplayedmark;
    uint32_t host = clientpeerhost(cn);
    if (host) {
        departedscore *d = nullptr;
        // A score is found again by host and name together. A player leaving a second time
        // overwrites the old entry instead of adding another.
        for (int i = 0; i < departed.length() && !d; i++)
            if (departed[i].host == host && !strcmp(departed[i].name, ci->name)) d = &departed[i];
        if (!d) {
            d = &departed.add();
            d->host = host;
            copystring(d->name, ci->name);
        }
        d->maxhealth = ci->maxhealth;
        d->frags = ci->frags;
        d->timeplayed = ci->timeplayed;
        d->effectiveness = ci->effectiveness;
    }
    sendformatted(-1, 1, "ri2", msg::playerleft, cn);
    clients.remove(listindex(clients, ci));
    // The last one out clears the bans. Otherwise the map votes are counted again, since there is
    // now one voter fewer.
    if (clients.empty())
        bans.setsize(0);
    else
        tallymapvotes(false);
}

// Writes all that a joining client must know, in the order it has to read it. ci may be null, in
// which case the parts about the joiner's own state are skipped.
int fpsserver::buildwelcome(bytecursor &p, int cn) {
    clientrecord *ci = record(cn);
    bool hasmap = false;
    if (gamemode == 1 && clients.length() > 1)
        hasmap = true;
    else if (mapname[0]) {
        // With no time left, a player joining alone or among spectators is told there is no map;
        // its client then answers with a map request. One other player still in the game is enough
        // to keep the current map.
        hasmap = minutesleft > 0 || (ci && ci->state == CS_SPECTATOR);
        for (int i = 0; i < clients.length() && !hasmap; i++)
            if (clients[i] != ci && clients[i]->state != CS_SPECTATOR) hasmap = true;
    }
    packint(p, msg::serverhello);
    packint(p, cn);
    packint(p, PROTOCOL_VERSION);
    packint(p, hasmap ? 1 : 0);
    if (hasmap) {
        packint(p, msg::mapswitch);
        packtext(mapname, p);
        packint(p, gamemode);
        if (!ci || gamemode > 1 || (gamemode == 0 && anyremoteclients())) {
            packint(p, msg::timeleft);
            packint(p, minutesleft);
        }
        // Must follow mapswitch in the same packet: readmessages marks items as present only after
        // it has seen the switch.
        packint(p, msg::itemroster);
        for (int i = 0; i < items.length(); i++)
            if (items[i].spawned) {
                packint(p, i);
                packint(p, items[i].type);
            }
        packint(p, -1);
    }
    if (ci && ((gamemode >= 0 && gamemode <= MODE_LAST) || gamemode == -3) && ci->state != CS_SPECTATOR) {
        // The mode may refuse a spawn. The joiner then starts dead, learning it from the welcome
        // while the others get a separate message.
        if (currentmode && !currentmode->allowspawn(ci, true)) {
            ci->state = CS_DEAD;
            packint(p, msg::forcedead);
            packint(p, cn);
            sendformatted(-1, 1, "rxi2", cn, msg::forcedead, cn);
        } else
            grantspawn(ci, &p);
    }
    if (ci && ci->state == CS_SPECTATOR) {
        packint(p, msg::spectatorflag);
        packint(p, cn);
        packint(p, 1);
        sendformatted(-1, 1, "rxi3", cn, msg::spectatorflag, cn, 1);
    }
    // Six ints for each other client, closed by -1 where the next client number would stand.
    if (clients.length() > 1) {
        packint(p, msg::playerroster);
        for (int i = 0; i < clients.length(); i++) {
            clientrecord *o = clients[i];
            if (o == ci) continue;
            int fields[] = {o->clientnum, o->state, o->lifesequence, o->gunselect, o->maxhealth, o->frags};
            for (int v : fields) packint(p, v);
        }
        packint(p, -1);
    }
    if (currentmode) currentmode->sendmodestate(ci, p, true);
    return 1;
}

void fpsserver::writepingreply(bytecursor &p) {
    packint(p, clients.length());
    // The number of attributes that follow, protocol to mastermode. formatbrowserline picks them
    // by position, so a new one belongs after these five, with this count raised.
    packint(p, 5);
    packint(p, PROTOCOL_VERSION);
    packint(p, gamemode);
    packint(p, minutesleft);
    packint(p, clientlimit);
    packint(p, mastermode);
    packtext(mapname, p);
    packtext(description, p);
}

bool fpsserver::browsercompatible(const char *, const char *, const char *, int, const growarray<int> &attrs, int) {
    // An answer without attributes counts as incompatible; the length is tested before the first
    // one is read.
    return attrs.length() > 0 && attrs[0] == PROTOCOL_VERSION;
}

// Description and map come from the answering server; formatstr cuts the line to its buffer.
void fpsserver::formatbrowserline(char *line, const char *name, const char *desc, const char *map, int ping,
                                  const growarray<int> &attrs, int players) {
    if (attrs.empty() || attrs[0] != PROTOCOL_VERSION) {
        formatstr(line, "[%s protocol] %s", !attrs.empty() && attrs[0] > 254 ? "newer" : "older", name);
        return;
    }
    // Two ints, the slash and the two-character suffix take at most 26 bytes with the terminator,
    // so strcat has room.
    char playertext[64];
    if (attrs.length() > 3)
        snprintf(playertext, sizeof(playertext), "%d/%d", players, attrs[3]);
    else
        snprintf(playertext, sizeof(playertext), "%d", players);
    if (attrs.length() >= 5) {
        // Master mode is the fifth attribute: 8 players of 16 in mode 2 show as "8/16 L".
        if (attrs[4] == 2) strcat(playertext, " L");
        else if (attrs[4] == 3) strcat(playertext, " P");
    }
    // An answer too short to hold a mode passes a number just below the first one to modename.
    formatstr(line, "%d\t%s\t%s, %s: %s %s", ping, playertext, map[0] ? map : "[unknown]",
              modename(attrs.length() > 1 ? attrs[1] : MODE_FIRST - 1), name, desc);
}

const char *fpsserver::standardmaster() { return defaultmasterserver; }

void fpsserver::broadcasttext(const char *text) { sendformatted(-1, 1, "ris", msg::servertext, text); }
