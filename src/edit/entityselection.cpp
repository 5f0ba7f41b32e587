// The entity selection, the hovered entity and entity undo.
#include "edit.h"

#include "../core/command.h"
#include "../core/engine.h"

growarray<int> selectedentities;
int focusentity = -1, hoveredentity = -1, entorient = -1, entmoving = 0;
// Edit mode turns it on and off with itself; 0 keeps entities out of the cursor's picking.
VAR(entediting, 0, 0, 1);

bool entityeditblocked() {
    if (!ineditmode) {
        consoleprint("operation only allowed in edit mode");
        return true;
    }
    return !entediting;
}

void entcancel() { selectedentities.setsize(0); }
COMMAND(entcancel, "");

// Inclusive on both ends of every axis.
bool pointinselection(const editselection &sel, const vec &p) {
    for (int i = 0; i < 3; i++)
        if (p[i] < sel.o[i] || p[i] > sel.o[i] + sel.s[i] * sel.grid) return false;
    return true;
}

// No entity is hovered or dragged until entity editing comes.
bool sethoverentity(int entity, int orient) {
    (void)entity;
    (void)orient;
    return false;
}
void dragentities(const vec &ray) { (void)ray; }
void applyentityundo(undorecord &inverse, const undorecord &r) { (void)inverse; (void)r; }
void pasteundoentities(const undorecord &r) { (void)r; }
