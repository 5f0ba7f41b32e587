// World commands: new and enlarged maps, the reset before every map, the map's title and name, with
// the edit-mode guards.
#include "worldcommands.h"

#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "entity.h"
#include "lightmap.h"
#include "mapfile.h"
#include "octree.h"

// Makes, doubles and resets the octree world. The script commands and the server's new-map message
// both end in makeemptymap or enlargeworld: the commands pass force as false, so they need edit
// mode, and report a success through mapcreated, while the remote path passes true and reports
// nothing. Either way the header's worldsize is set first, because the root cubes are split and
// the geometry rebuilt from it.
editselection currentselection;
bool ineditmode = false;
int selectedcubecount = 0;
growarray<unsigned short> recenttextures;

int worldresets = 0;

void resetworldstate() {
    worldresets++;
    undooverrides();
    stopmapsounds();
    freereflections();
    resetlmstorage();
    fxclearall();
    dropsleeps(true);
    cancelsel();
    trimundolists(0);
    setvarbyname("gamespeed", 100, false);
    setvarbyname("paused", 0, false);
    if (cliententities) {
        // The list is taken by reference, so the handler's own list is emptied; each entity leaves
        // it before being deleted.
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
        // Cubes that already have children keep them, so enlargeworld can pass a root holding the
        // old world. A new group is full or empty like its parent: at s = 16384 each cube gets
        // eight children of 8192 and the recursion stops there.
        if (!c.children) c.children = alloccubegroup(edgeword(c, 0) ? fulledgeword : emptyedgeword);
        splitlargeroot(c.children, s / 2);
    }
}

static void writeemptyheader(int scale) {
    worldfileheader &h = worldheader;
    memcpy(h.magic, "VEVA", 4);
    h.version = 24;
    h.headersize = sizeof(worldfileheader);
    // Scales up to 9, negative ones included, give 1024; 12 gives 4096; 25 is held to 2^20.
    h.worldsize = scale <= 9 ? 1024 : 1 << (scale < MAXMAPSCALE ? scale : MAXMAPSCALE);
    memset(h.title, 0, sizeof(h.title)); // the old title's tail would be saved with the map
    copystring(h.title, "Untitled Map by Unknown", sizeof(h.title));
    h.entitycount = 0; // not the count of the map before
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
    if (scale > MAXMAPSCALE) consoleprint("newmap %d: the largest world is 2^%d, made instead", scale, MAXMAPSCALE);
    resetworldstate();
    writeemptyheader(scale);
    recenttextures.setsize(0);
    freecubegroup(rootcubes);
    rootcubes = alloccubegroup(emptyedgeword);
    for (int i = 0; i < 4; i++) setcubefull(rootcubes[i]);
    // Root cubes are half the world wide, hence worldsize / 2.
    splitlargeroot(rootcubes, worldheader.worldsize / 2);
    setupflatlighting();
    rebuildgeometry(0);
    // The earlier value is put back rather than false, since override mode may already be on when
    // this is called.
    bool wasoverriding = overridemode;
    overridemode = true;
    runcfgfile("data/default_map_settings.cfg");
    overridemode = wasoverriding;
    if (gameclient) gameclient->enterlevel("");
    if (localplayer) localplayer->position.z += localplayer->eyeheight + 1;
    return true;
}

static void newmap(int *scale) {
    // A negative scale is reported as 0, because a negative number means enlargement, as in
    // mapenlarge.
    if (makeemptymap(*scale, false) && gameclient) gameclient->mapcreated(*scale > 0 ? *scale : 0);
}
COMMAND(newmap, "i");

bool enlargeworld(bool force) {
    if (!force && !ineditmode) {
        consoleprint("mapenlarge only allowed in edit mode");
        return false;
    }
    if (worldheader.worldsize >= 1 << MAXMAPSCALE) return false;
    cube *old = rootcubes ? rootcubes : alloccubegroup(emptyedgeword);
    worldheader.worldsize *= 2;
    rootcubes = alloccubegroup(emptyedgeword);
    // The old root group is hung whole under the first cube, uncopied: a world of 1024 becomes one
    // of 2048, whose root cubes are 1024 wide.
    rootcubes[0].children = old;
    for (int i = 1; i < 4; i++) setcubefull(rootcubes[i]);
    splitlargeroot(rootcubes, worldheader.worldsize / 2);
    rebuildgeometry(0);
    return true;
}

static void mapenlarge() {
    if (enlargeworld(false) && gameclient) gameclient->mapcreated(-1);
}
COMMAND(mapenlarge, "");

bool remotenewmap(int size) {
    if (size < 0) {
        // Tests the size before doubling: 2^16 may still grow to 2^17, but 2^17 is refused.
        if (worldheader.worldsize >= 1 << MAXREMOTEMAPSCALE) {
            consoleprint("\f3refused to enlarge the world past 2^%d for the server", MAXREMOTEMAPSCALE);
            return false;
        }
        return enlargeworld(true);
    }
    if (size > MAXREMOTEMAPSCALE) {
        consoleprint("\f3refused a new map of size 2^%d from the server (at most 2^%d)", size, MAXREMOTEMAPSCALE);
        return false;
    }
    return makeemptymap(size, true);
}

int worldsizeof() { return worldheader.worldsize; }
int mapfileversion() { return worldheader.version; }

void announcemapchange(const char *name) {
    if (gameclient) gameclient->enterlevel(name);
}

static void mapname() { resultstring(gameclient ? gameclient->currentmap() : ""); }
COMMAND(mapname, "");

static void mapmsg(char *text) { copystring(worldheader.title, text, sizeof(worldheader.title)); }
COMMAND(mapmsg, "s");
