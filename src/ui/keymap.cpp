// The key map, bindings and the routing of key events.
#include "ui.h"

#include <SDL.h>

#include "../world/worldcommands.h"

struct keybinding {
    int code; // SDL key symbol, or minus the mouse-button number
    char *name;
    char *action;
    char *editaction; // "" runs the action in edit mode too
};

struct releaseaction {
    keybinding *key;
    char *action;
};

// Each record is allocated on its own so that keypressed and the pending release actions stay valid
// when keymap grows the table from inside a key action.
static growarray<keybinding *> keymaptable;
static growarray<releaseaction> releaseactions;
static keybinding *keypressed = nullptr;
static char *keyaction = nullptr; // the text being executed for keypressed

// Test binaries never reach the quit sequence, so the table also goes at exit.
static struct keymapowner {
    ~keymapowner() { freekeymap(); }
} keymapowner;

void setkeyrepeat(bool on) { SDL_EnableKeyRepeat(on ? SDL_DEFAULT_REPEAT_DELAY : 0, SDL_DEFAULT_REPEAT_INTERVAL); }

keybinding *findkey(const char *name) {
    for (int i = 0; i < keymaptable.length(); i++)
        if (!strcasecmp(keymaptable[i]->name, name)) return keymaptable[i];
    return nullptr;
}

static keybinding *findkeycode(int code) {
    for (int i = 0; i < keymaptable.length(); i++)
        if (keymaptable[i]->code == code) return keymaptable[i];
    return nullptr;
}

static void keymap(char *code, char *name) {
    if (overridemode) {
        consoleprint("cannot override keymap %s", code);
        return;
    }
    keybinding *k = new keybinding;
    k->code = (int)strtol(code, nullptr, 10);
    k->name = newstring(name);
    k->action = newstring("");
    k->editaction = newstring("");
    keymaptable.add(k);
}
COMMAND(keymap, "ss");

static void bindkey(const char *key, const char *action, bool edit) {
    if (overridemode) {
        consoleprint("cannot override %s \"%s\"", edit ? "editbind" : "bind", key);
        return;
    }
    keybinding *k = findkey(key);
    if (!k) {
        consoleprint("unknown key \"%s\"", key);
        return;
    }
    char *&slot = edit ? k->editaction : k->action;
    // A key whose action rebinds it: the router frees the old text once it has finished running.
    if (slot != keyaction) freestring(slot);
    slot = newstring(action);
}

static void bind(char *key, char *action) { bindkey(key, action, false); }
COMMAND(bind, "ss");
static void editbind(char *key, char *action) { bindkey(key, action, true); }
COMMAND(editbind, "ss");

static void getbind(char *key) {
    keybinding *k = findkey(key);
    resultstring(k ? k->action : "");
}
COMMAND(getbind, "s");

static void geteditbind(char *key) {
    keybinding *k = findkey(key);
    resultstring(k ? k->editaction : "");
}
COMMAND(geteditbind, "s");

static void addrelease(const char *action) {
    releaseaction &r = releaseactions.add();
    r.key = keypressed;
    r.action = newstring(action);
}

static void onrelease(char *action) {
    if (keypressed) addrelease(action);
}
COMMAND(onrelease, "s");

void attachrelease(const char *commandname) {
    if (keypressed) addrelease(commandname);
}

void routekeyevent(int code, bool pressed, int unicode) {
    if (guikey(code, pressed, unicode)) return;
    if (commandlineopen) {
        commandlinekey(code, pressed, unicode);
        return;
    }
    keybinding *k = findkeycode(code);
    if (!k) return;
    // Taken out before running, so whatever the action does to the list the walk stays in bounds.
    for (int i = 0; i < releaseactions.length();) {
        if (releaseactions[i].key != k) {
            i++;
            continue;
        }
        char *action = releaseactions.remove(i).action;
        if (!pressed) runscript(action);
        freestring(action);
    }
    if (!pressed) return;
    char *action = ineditmode && k->editaction[0] ? k->editaction : k->action;
    keypressed = k;
    keyaction = action;
    keypressedstate = true;
    keyactionname = k->name;
    runscript(action);
    keypressed = nullptr;
    keyaction = nullptr;
    keypressedstate = false;
    keyactionname = nullptr;
    if (action != k->action && action != k->editaction) freestring(action);
}

// Name and action go through the script writers, so no character in either can end the line early,
// unbalance a block or run anything when the configuration is read back.
static void savebinding(FILE *f, const char *command, const char *name, const char *action) {
    fprintf(f, "%s ", command);
    writescriptword(f, name);
    fputc(' ', f);
    writescriptblock(f, action);
    fputc('\n', f);
}

void savebinds(FILE *f) {
    for (int i = 0; i < keymaptable.length(); i++) {
        keybinding *k = keymaptable[i];
        if (k->action[0]) savebinding(f, "bind", k->name, k->action);
        if (k->editaction[0]) savebinding(f, "editbind", k->name, k->editaction);
    }
}

void freekeymap() {
    for (int i = 0; i < releaseactions.length(); i++) freestring(releaseactions[i].action);
    releaseactions.setsize(0);
    for (int i = 0; i < keymaptable.length(); i++) {
        keybinding *k = keymaptable[i];
        freestring(k->name);
        freestring(k->action);
        freestring(k->editaction);
        delete k;
    }
    keymaptable.setsize(0);
    keypressed = nullptr;
}
