// The server browser's list of servers and the server-list file.
#include "net.h"

#include <cctype>

#include "../core/engine.h"
#include "../game/game.h"

struct listedserver {
    char *name = nullptr;
    fixedstring line = "", map = "", description = "";
    int players = 0, ping = 999;
    int resolvestate = 0;
    growarray<int> attributes;
    uint32_t host = 0;
    int port = 0;
};

static growarray<listedserver *> serverlist;
static struct serverlistowner {
    ~serverlistowner() {
        for (int i = 0; i < serverlist.length(); i++) freestring(serverlist[i]->name);
        serverlist.deletecontents();
    }
} serverlistowner;

void addserver(const char *name) {
    for (int i = 0; i < serverlist.length(); i++)
        if (!strcmp(serverlist[i]->name, name)) return;
    listedserver *s = new listedserver;
    s->name = newstring(name);
    s->port = gameserver ? gameserver->infoport() : 0;
    serverlist.add(s);
}
COMMAND(addserver, "s");

const char *servername(int i) { return serverlist.inrange(i) ? serverlist[i]->name : nullptr; }
int servercount() { return serverlist.length(); }

// A name that is not a plain host name (one typed with blanks or brackets, or given by a master
// server) is written quoted, so reading the list back cannot run anything but addserver.
static bool plainhostname(const char *name) {
    if (!*name) return false;
    for (const char *c = name; *c; c++)
        if (!isalnum((unsigned char)*c) && !strchr(".-_:", *c)) return false;
    return true;
}

void saveserverlist() {
    const char *file = gameclient ? gameclient->serverlistfile() : nullptr;
    if (!file) return;
    FILE *f = opendatafile(fixpathcopy(file), "w");
    if (!f) return;
    fprintf(f, "// servers connected to are added here automatically\n\n");
    for (int i = serverlist.length() - 1; i >= 0; i--) {
        const char *name = serverlist[i]->name;
        if (plainhostname(name)) fprintf(f, "addserver %s\n", name);
        else {
            fprintf(f, "addserver ");
            writescriptword(f, name);
            fprintf(f, "\n");
        }
    }
    fclose(f);
}
