// Edit mode, the cube selection and the edit cursor.
#include "edit.h"

const int raxis[3] = {1, 2, 0};
const int caxis[3] = {2, 0, 1};

bool selactive = false;
int editgrid = 8;
int gridpower = 3, dragging = 0, moving = 0, passthroughsel = 0, selectcorners = 0, gridlookup = 0, passthroughcube = 1;
int cursorcube[3], cursorcorner[3], cursorface;
int dragstartcube[3], dragstartcorner[3];

bool editblocked(bool skipselection) {
    (void)skipselection;
    if (!ineditmode) {
        consoleprint("operation only allowed in edit mode");
        return true;
    }
    return false;
}

void cubecancel() { selactive = false; }
void cancelsel() { cubecancel(); }
void reorient() {}
void forgetundoselection() { lastundoselection.orient = -1; }

// The cursor needs the cube tree to find what it points at.
void drawedithelpers() {}
