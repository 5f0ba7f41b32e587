// The entity selection, the hovered entity, group edits, entity undo and dragging entities.
#include "edit.h"

#include <cmath>

#include "../core/command.h"
#include "../core/engine.h"
#include "../effects/effects.h"

growarray<int> selectedentities;
int focusentity = -1, hoveredentity = -1, entorient = -1, entloopdepth = 0, entundohover = -1;
bool entundopending = true, entdragstart = true;
// Edit mode turns it on and off with itself; 0 keeps entities out of the cursor's picking.
VAR(entediting, 0, 0, 1);
VAR(entselsnap, 0, 0, 1);
VARF(entmoving, 0, 0, 2, entmovingchanged());

bool entityeditblocked() {
    if (!ineditmode) {
        consoleprint("operation only allowed in edit mode");
        return true;
    }
    return !entediting;
}

bool haveentityselection() { return !selectedentities.empty(); }

void selectentity(int i) {
    entundopending = true;
    selectedentities.add(i);
}

bool toggleentityselection(int i) {
    entundopending = true;
    for (int k = 0; k < selectedentities.length(); k++)
        if (selectedentities[k] == i) {
            selectedentities.remove(k);
            return false;
        }
    selectedentities.add(i);
    return true;
}

bool entityselected(int i) {
    for (int k = 0; k < selectedentities.length(); k++)
        if (selectedentities[k] == i) return true;
    return false;
}

void entcancel() { selectedentities.setsize(0); }
COMMAND(entcancel, "");

// Inclusive on both ends of every axis.
bool pointinselection(const editselection &sel, const vec &p) {
    for (int i = 0; i < 3; i++)
        if (p[i] < sel.o[i] || p[i] > sel.o[i] + sel.s[i] * sel.grid) return false;
    return true;
}

bool sethoverentity(int entity, int orient) {
    if (entityeditblocked()) return false;
    entorient = orient;
    if (entity >= 0) {
        hoveredentity = focusentity = entity;
        return true;
    }
    focusentity = selectedentities.empty() ? -1 : selectedentities.last();
    hoveredentity = -1;
    return false;
}

worldentity *editentity(int i) {
    if (!cliententities) return nullptr;
    growarray<worldentity *> &ents = cliententities->entitylist();
    return ents.inrange(i) ? ents[i] : nullptr;
}

void finishentityedit(int i, int oldtype) {
    worldentity *e = editentity(i);
    if (!e) return;
    bool changed = e->type != oldtype;
    if (changed) detachentity(*e);
    if (e->type != ET_EMPTY) {
        relinkentity(true, i);
        if (changed) attachnearest(*e);
    }
    cliententities->entityedited(i);
}

// --- undo ---

void captureentityundo(undorecord &r) {
    r.numents = selectedentities.length();
    if (r.numents <= 0) return;
    r.ents = new undoentity[r.numents];
    for (int k = 0; k < r.numents; k++) {
        undoentity &u = r.ents[k];
        u.index = selectedentities[k];
        u.e = mapentity();
        if (worldentity *e = editentity(u.index)) u.e = *e;
    }
}

void makeentityundo() {
    if (!entundopending) return;
    entundopending = false;
    entundohover = hoveredentity;
    // Nothing is kept while connected to a remote server, as for the cubes.
    if (checkmultiplayer(false)) return;
    undorecord r;
    r.timestamp = realmillis;
    captureentityundo(r);
    if (r.numents <= 0) {
        freeundorecord(r);
        return;
    }
    pushundorecord(r);
}

void applyentityundo(undorecord &inverse, const undorecord &r) {
    selectedentities.setsize(0);
    for (int k = 0; k < r.numents; k++) selectentity(r.ents[k].index);
    captureentityundo(inverse);
    // Entities the record empties leave the selection.
    for (int k = 0; k < r.numents; k++) {
        if (r.ents[k].e.type != ET_EMPTY) continue;
        for (int j = selectedentities.length() - 1; j >= 0; j--)
            if (selectedentities[j] == r.ents[k].index) selectedentities.remove(j);
    }
}

void pasteundoentities(const undorecord &r) {
    for (int k = 0; k < r.numents; k++) {
        const undoentity &u = r.ents[k];
        if (u.index < 0) continue;
        focusentity = u.index;
        wrapentityedit(u.index, [&](worldentity &e) { static_cast<mapentity &>(e) = u.e; });
    }
}

// --- group edits ---

bool beginentitygroup(int flags, int &substitute) {
    substitute = -1;
    if (entityeditblocked()) return false;
    // A hovered index left from before a new map names nothing.
    if ((flags & entedithover) && selectedentities.empty() && editentity(hoveredentity)) {
        substitute = hoveredentity;
        selectentity(substitute);
        // One record per hovered entity: a run of edits of the same one records only the first.
        entundopending = hoveredentity != entundohover;
        makeentityundo();
    } else if (flags & (entedithover | enteditundo))
        makeentityundo();
    return true;
}

void endentitygroup(int substitute) {
    if (substitute < 0) return;
    for (int k = selectedentities.length() - 1; k >= 0; k--)
        if (selectedentities[k] == substitute) {
            selectedentities.remove(k);
            return;
        }
}

// --- dragging ---

void entmovingchanged() {
    // Ending a drag needs nothing and is always allowed.
    if (!entmoving) return;
    if (entityeditblocked() || !editentity(hoveredentity)) {
        entmoving = 0;
        return;
    }
    if (entmoving == 1) {
        if (!toggleentityselection(hoveredentity)) entmoving = 0;
    } else if (!entityselected(hoveredentity))
        selectentity(hoveredentity);
    if (entmoving > 0) entdragstart = true;
}

// (trunc(v) + grid / 2) rounded down to a multiple of grid; v itself where no int holds it.
static float snaptogrid(float v, int grid) {
    if (!std::isfinite(v) || std::fabs(v) >= 1e9f || grid <= 0) return v;
    return float((int(v) + grid / 2) & -grid);
}

void dragentities(const vec &ray) {
    if (entityeditblocked() || selectedentities.empty()) return;
    if (entorient < 0 || entorient > 5) return;
    int d = entorient / 2, side = entorient & 1, u = raxis[d], v = caxis[d];
    float tu = 0, tv = 0;
    static vec handle, target;
    focusentity = selectedentities.last();
    if (worldentity *e = editentity(focusentity)) {
        // A ray along the plane meets it nowhere: the drag waits for one that does.
        if (!localplayer || ray[d] == 0) return;
        vec bo, bs;
        entityselectionbox(*e, bo, bs);
        dragplanehit(e->o, ray, d, bo[d] + (side ? bs[d] : 0), handle, target, entdragstart);
        if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z)) return;
        int g = currentselection.grid;
        tu = (entselsnap ? snaptogrid(target[u], g) : target[u]) - e->o[u];
        tv = (entselsnap ? snaptogrid(target[v], g) : target[v]) - e->o[v];
    }
    if (entdragstart) makeentityundo();
    applytoselectedentities([&](worldentity &e) {
        e.o[u] += tu;
        e.o[v] += tv;
    });
    entdragstart = false;
}

int fxselectedentitycount() { return selectedentities.length(); }
int fxselectedentity(int i) { return selectedentities.inrange(i) ? selectedentities[i] : -1; }
