// World commands: new maps and the reset before every map, the map's title, with the edit-mode guard.
#include "worldcommands.h"

#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "entity.h"
#include "lightmap.h"
#include "mapfile.h"
#include "octree.h"

editselection currentselection;
bool ineditmode = false;
int selectedcubecount = 0;
growarray<unsigned short> recenttextures;

int worldresets = 0;

void resetworldstate() {
    worldresets++;
    undooverrides();
    stopmapsounds();
    resetlmstorage();
    dropsleeps(true);
    currentselection = editselection();
    setvarbyname("gamespeed", 100, false);
    setvarbyname("paused", 0, false);
    if (cliententities) {
        growarray<worldentity *> &ents = cliententities->entitylist();
        while (!ents.empty()) delete ents.pop();
    }
}

// Subdivides fresh cubes (of size s) until no leaf is wider than 8192, the largest cube whose corners
// the vertex format holds.
void splitlargeroot(cube *g, int s) {
    if (!g || s <= 8192) return;
    for (int i = 0; i < 8; i++) {
        cube &c = g[i];
        if (!c.children) c.children = alloccubegroup(edgeword(c, 0) ? fulledgeword : emptyedgeword);
        splitlargeroot(c.children, s / 2);
    }
}

static void writeemptyheader(int scale) {
    worldfileheader &h = worldheader;
    memcpy(h.magic, "VEVA", 4);
    h.version = 24;
    h.headersize = sizeof(worldfileheader);
    h.worldsize = scale <= 9 ? 1024 : 1 << (scale < 20 ? scale : 20);
    copystring(h.title, "Untitled Map by Unknown", sizeof(h.title));
    h.legacyword = -100000;
    h.lighterror = 8;
    h.lightprecision = 32;
    h.lightlod = 0;
    h.lightmapcount = 0;
    memset(h.watercolour, 0, sizeof(h.watercolour));
    memset(h.skylight, 0, sizeof(h.skylight));
    memset(h.reserved, 0, sizeof(h.reserved));
}

bool makeemptymap(int scale, bool force) {
    if (!force && !ineditmode) {
        consoleprint("newmap only allowed in edit mode");
        return false;
    }
    resetworldstate();
    writeemptyheader(scale);
    recenttextures.setsize(0);
    freecubegroup(rootcubes);
    rootcubes = alloccubegroup(emptyedgeword);
    for (int i = 0; i < 4; i++) setcubefull(rootcubes[i]);
    int ws = worldheader.worldsize;
    if (ws / 2 > 8192)
        for (int i = 0; i < 8; i++) {
            cube &c = rootcubes[i];
            if (!c.children) c.children = alloccubegroup(edgeword(c, 0) ? fulledgeword : emptyedgeword);
            splitlargeroot(c.children, ws / 4);
        }
    setupflatlighting();
    rebuildgeometry(0);
    bool wasoverriding = overridemode;
    overridemode = true;
    runcfgfile("data/default_map_settings.cfg");
    overridemode = wasoverriding;
    if (gameclient) gameclient->enterlevel("");
    if (localplayer) localplayer->position.z += localplayer->eyeheight + 1;
    return true;
}

static void newmap(int *scale) {
    if (makeemptymap(*scale, false) && gameclient) gameclient->mapcreated(*scale > 0 ? *scale : 0);
}
COMMAND(newmap, "i");

void announcemapchange(const char *name) {
    if (gameclient) gameclient->enterlevel(name);
}

static void mapmsg(char *text) { copystring(worldheader.title, text, sizeof(worldheader.title)); }
COMMAND(mapmsg, "s");
