// The shooter client's network handler and the player's network commands.
#include "shooter.h"

#include <cctype>

#include "../../core/engine.h"
#include "../../world/mapload.h"

// Keeps printable characters other than blanks and drops colour escapes, at most maxlen of them.
static void cleanplayertext(char *dst, const char *src, int maxlen) {
    int n = 0;
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(src); *s && n < maxlen; s++) {
        if (*s == '\f') {
            if (!s[1]) break;
            s++;
            continue;
        }
        if (isprint(*s) && !isspace(*s)) dst[n++] = char(*s);
    }
    dst[n] = '\0';
}

static void name(fpsclient::clientcom *c, char *text) {
    if (text[0]) {
        c->playerinfosent = false;
        cleanplayertext(c->player1->name, text, 15);
    } else consoleprint("your name is: %s", c->clientdisplayname(c->player1));
}

static void team(fpsclient::clientcom *c, char *text) {
    if (text[0]) {
        c->playerinfosent = false;
        cleanplayertext(c->player1->team, text, 4);
    } else consoleprint("your team is: %s", c->player1->team);
}

static void map(fpsclient::clientcom *c, char *text) { c->requestmap(text); }

static void getname(fpsclient::clientcom *c) { resultstring(c->player1->name); }

static void getteam(fpsclient::clientcom *c) { resultstring(c->player1->team); }

fpsclient::clientcom::clientcom(fpsclient &owner) : owner(owner), player1(owner.player1) {
    registerownedcommand("name", name, this, "s");
    registerownedcommand("team", team, this, "s");
    registerownedcommand("map", map, this, "s");
    registerownedcommand("getname", getname, this, "");
    registerownedcommand("getteam", getteam, this, "");
}

void fpsclient::clientcom::ondisconnect() {
    connected = false;
    player1->clientnum = -1;
    playerinfosent = false;
    player1->lifesequence = 0;
    player1->privilege = 0;
    spectator = false;
    for (int i = 0; i < owner.players.length(); i++) {
        delete owner.players[i];
        owner.players[i] = nullptr;
    }
}

void fpsclient::clientcom::receivepacket(int, bytecursor &) {}

int fpsclient::clientcom::buildpacket(bytecursor &, bool &, dynent *) { return 1; }

void fpsclient::clientcom::onconnect(bool isremote) {
    connected = true;
    remote = isremote;
}

bool fpsclient::clientcom::mayedit() {
    if (remote && owner.gamemode != 1) {
        consoleprint("editing in multiplayer requires coopedit mode (1)");
        return false;
    }
    return !spectator;
}

void fpsclient::clientcom::sendeditmode(bool) {}

// Through writescriptword, so a name holding a quote or ";" reads back as itself and runs nothing.
// An empty one is left out: the command given nothing prints the current value instead of setting it.
void fpsclient::clientcom::saveidentity(FILE *f) {
    const char *commands[] = {"name", "team"}, *values[] = {player1->name, player1->team};
    for (int i = 0; i < 2; i++) {
        if (!values[i][0]) continue;
        fprintf(f, "%s ", commands[i]);
        writescriptword(f, values[i]);
        fputc('\n', f);
    }
}

void fpsclient::clientcom::saytext(const char *text) { consoleprint("%s:\f0 %s", clientdisplayname(player1), text); }

// Until the protocol exists the request is granted at once. The start map stays the empty world
// while no file of that name exists.
void fpsclient::clientcom::requestmap(const char *mapname) {
    if (!strcmp(mapname, owner.startmapname()) && !mapfileexists(mapname)) return;
    readmapfile(mapname);
}

const char *fpsclient::clientcom::clientdisplayname(fpsplayer *d) {
    static fixedstring buf;
    bool clash = !d->name[0];
    for (int i = 0; !clash && i < owner.players.length(); i++) {
        fpsplayer *o = owner.players[i];
        if (o && o != d && !strcmp(o->name, d->name)) clash = true;
    }
    if (!clash && d != player1 && !strcmp(player1->name, d->name)) clash = true;
    if (!clash) return d->name;
    formatstr(buf, "%s%s \fs\f5(%d)\fr", "", d->name, d->clientnum);
    return buf;
}
