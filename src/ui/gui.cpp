// The once-a-frame gui pass, and the mouse and keys that reach the panels before anything else.
#include "gui.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include "../game/game.h"
#include "../render/render.h"
#include "../world/dynent.h"
#include "ui.h"

// Runs the gui once a frame and takes mouse and key input for it between frames. rendergui
// rebuilds the panel list, has each panel's callback fill it twice, first to measure and then to
// draw, and ends with the input state the widgets have used. The input functions gather button
// bits and edit the active text field directly. They judge whether the gui has the mouse by what
// the last pass left in hoveredgui and inputguishown.
VARP(gui2d, 0, 0, 1);
VARP(guiautotab, 6, 16, 40);

bool guileftdown = false;
int guimousebits = 0;
bool inputguishown = false;
float guicursorx = 0.5f, guicursory = 0.5f;

// This frame's panels, by value; destroyed at the start of the next pass.
static growarray<gui> guis;

void queuegui(g3d_callback *cb, vec &pos, bool playerheight) {
    if (playerheight && localplayer) pos.z = localplayer->position.z - (localplayer->eyeheight - 1);
    gui &g = guis.add();
    g.origin = pos;
    g.distance = cameraent ? (pos - cameraent->position).magnitude() : 0;
    g.callback = cb;
}

int queuedguicount() { return guis.length(); }

// Insertion sort, nearest first: panels at the same distance keep their queuing order.
static void sortguis() {
    for (int i = 1; i < guis.length(); i++)
        for (int j = i; j > 0 && guis[j].distance < guis[j - 1].distance; j--) {
            gui t = guis[j];
            guis[j] = guis[j - 1];
            guis[j - 1] = t;
        }
}

void rendergui() {
    // This points into the panel list, so it is cleared before the list is emptied.
    hoveredgui = nullptr;
    if (guileftdown) guimousebits |= hitheld;
    clearguilists();
    guis.setsize(0);

    updatetexturebrowser();
    guiautoclosecheck();
    if (gameclient) gameclient->addgameguis();
    sortguis();

    editfieldkept = false;
    inputguishown = false;
    bool wasediting = editfieldpos >= 0;
    bool any = !guis.empty();
    if (any) {
        if (gui2d) {
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadIdentity();
            glOrtho(0, 1, 1, 0, -1, 1);
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
            glDisable(GL_DEPTH_TEST);
        } else {
            glDepthFunc(GL_ALWAYS);
            glDepthMask(GL_FALSE);
        }
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }

    layoutpass = true;
    for (int i = 0; i < guis.length(); i++) guis[i].callback->fillgui(guis[i], true);
    layoutpass = false;
    // Depth testing does not hide panels from each other, so the nearest is drawn last to end up
    // on top.
    for (int i = guis.length() - 1; i >= 0; i--) guis[i].callback->fillgui(guis[i], false);

    if (any) {
        glDisable(GL_BLEND);
        if (gui2d) {
            glEnable(GL_DEPTH_TEST);
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
        } else {
            glDepthFunc(GL_LESS);
            glDepthMask(GL_TRUE);
        }
    }

    // An edit the draw pass did not keep is over: the field's name goes too, so a click there starts afresh.
    if (!editfieldkept) {
        editfieldpos = -1;
        editfieldname[0] = '\0';
    }
    bool editing = editfieldpos >= 0;
    // SDL fills in a key's character only while this is on. It is switched only when editing
    // starts or stops, and left alone while the command line is open.
    if (editing != wasediting && !commandlineopen) SDL_EnableUNICODE(editing ? 1 : 0);
    // Presses and releases gather here between frames, so a quick click still shows both bits, and
    // clearing them lets each count for one pass only.
    guimousebits = 0;
}

// The gui has the mouse: in 2D while an input panel is shown, in 3D while the crosshair is on a panel.
static bool guihasmouse() { return gui2d ? inputguishown : hoveredgui != nullptr; }

bool guicursormove(int dx, int dy) {
    if (!gui2d || !inputguishown) return false;
    // A movement of 500 crosses the whole screen, so 50 moves the cursor by a tenth.
    guicursorx = clampval(guicursorx + dx / 500.0f, 0.0f, 1.0f);
    guicursory = clampval(guicursory + dy / 500.0f, 0.0f, 1.0f);
    return true;
}

void guicursor(float &x, float &y) {
    if (gui2d) {
        x = guicursorx;
        y = guicursory;
    } else x = y = 0.5f;
}

void guicursorcenter() { guicursorx = guicursory = 0.5f; }

const char *guifocustext() { return editfieldname; }

bool guimousebutton(bool down, bool left) {
    if (left) {
        guileftdown = down;
        guimousebits |= down ? hitpressed : hitreleased;
    } else if (!down && hoveredgui) guipopn(1);
    return guihasmouse();
}

bool guikey(int code, bool down, int character) {
    if (code == -1 || code == -3) {
        if (code == -1) {
            guileftdown = down;
            guimousebits |= down ? hitpressed : hitreleased;
        } else if (!down && hoveredgui) guipopn(1);
        if (guihasmouse()) return true;
    }
    // This covers both -1, no editing, and -2, where Enter has already been pressed and the text
    // must stay as it is.
    if (editfieldpos < 0) return false;
    if (code == SDLK_RETURN || code == SDLK_KP_ENTER) {
        // The next draw pass can still see that Enter was pressed; returning false lets the key go
        // on to the caller.
        editfieldpos = -2;
        return false;
    }
    bool taken = code == SDLK_BACKSPACE || code == SDLK_TAB || code == SDLK_DELETE || code == SDLK_RIGHT || code == SDLK_LEFT ||
                 code == SDLK_HOME || code == SDLK_END || (code >= 32 && code <= 127 && character);
    if (!taken) return false;
    // The release of a key the field takes is swallowed too, without editing again.
    if (!down) return true;
    int len = (int)strlen(editfieldtext);
    // The text may have become shorter than the cursor position, and the moves below need a length
    // that is not negative.
    if (editfieldpos > len) editfieldpos = len;
    switch (code) {
    case SDLK_RIGHT:
    case SDLK_TAB:
        if (editfieldpos < len) editfieldpos++;
        break;
    case SDLK_LEFT:
        if (editfieldpos > 0) editfieldpos--;
        break;
    case SDLK_HOME: editfieldpos = 0; break;
    case SDLK_END: editfieldpos = len; break;
    case SDLK_DELETE:
        // The count includes the terminator: deleting at 1 in "abcd" moves the three bytes "cd"
        // and the zero.
        if (editfieldpos < len) memmove(&editfieldtext[editfieldpos], &editfieldtext[editfieldpos + 1], len - editfieldpos);
        break;
    case SDLK_BACKSPACE:
        if (editfieldpos > 0) {
            editfieldpos--;
            memmove(&editfieldtext[editfieldpos], &editfieldtext[editfieldpos + 1], len - editfieldpos);
        }
        break;
    default: {
        // Only printable characters: a control code or the colour escape has no place in a field.
        int c = character & 0xFF;
        if (c < 32 || c > 126) break;
        // The smaller limit wins, which leaves room for the terminator that the move below shifts
        // along with the tail.
        int limit = editfieldmax < MAXSTRLEN - 1 ? editfieldmax : MAXSTRLEN - 1;
        if (len >= limit) break;
        memmove(&editfieldtext[editfieldpos + 1], &editfieldtext[editfieldpos], len - editfieldpos + 1);
        editfieldtext[editfieldpos++] = (char)c;
        break;
    }
    }
    return true;
}
