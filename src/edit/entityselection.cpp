// The entity selection as the cube editor reads it; entity editing itself grows here.
#include "edit.h"

#include "../core/command.h"

growarray<int> selectedentities;
int focusentity = -1, hoveredentity = -1, entmoving = 0;
// Edit mode turns it on and off with itself; 0 keeps entities out of the cursor's picking.
VAR(entediting, 0, 0, 1);

void entcancel() { selectedentities.setsize(0); }
COMMAND(entcancel, "");

// Inclusive on both ends of every axis.
bool pointinselection(const editselection &sel, const vec &p) {
    for (int i = 0; i < 3; i++)
        if (p[i] < sel.o[i] || p[i] > sel.o[i] + sel.s[i] * sel.grid) return false;
    return true;
}

// No entity is hovered or dragged until entity editing comes.
bool hoverentity(int entity, int face) {
    (void)entity;
    (void)face;
    return false;
}
void dragentities(const vec &ray) { (void)ray; }
void drawentityselection(const vec &ray, bool moving) {
    (void)ray;
    (void)moving;
}
void pasteundoentities(const undorecord &r) { (void)r; }
