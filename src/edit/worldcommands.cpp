// World commands: new maps and the reset before every map, with the edit-mode guard.
#include "edit.h"

#include "../core/engine.h"
#include "../game/game.h"
#include "../world/dynent.h"

editselection currentselection;
bool ineditmode = false;

bool editblocked(bool skipselection) {
    (void)skipselection;
    if (!ineditmode) {
        consoleprint("operation only allowed in edit mode");
        return true;
    }
    return false;
}

void resetworldstate() {
    undooverrides();
    stopmapsounds();
    dropsleeps(true);
    currentselection = editselection();
    setvarbyname("gamespeed", 100, false);
    setvarbyname("paused", 0, false);
    if (cliententities) {
        growarray<worldentity *> &ents = cliententities->entitylist();
        while (!ents.empty()) delete ents.pop();
    }
}

bool makeemptymap(int scale, bool force) {
    if (!force && !ineditmode) {
        consoleprint("newmap only allowed in edit mode");
        return false;
    }
    resetworldstate();
    // The world header, the root cube group, flat lighting and the geometry are made here once the
    // cube tree exists; the world is empty until then.
    (void)scale;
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

// The texture browser comes with edit mode.
void updatetexturebrowser() {}
