// Script menus: definitions made with newgui, the stack of open menus, the menu commands that fill
// the top one, and the actions its clicks queue for runqueuedguiactions.
#include "gui.h"

#include "../net/net.h"
#include "../render/render.h"
#include "../world/dynent.h"
#include "../world/worldcommands.h"
#include "ui.h"

VARP(menudistance, 16, 40, 256);
VARP(menuautoclose, 32, 120, 4096);

struct menudef {
    char *name;
    char *contents;
};

static nametable<menudef> menus;
static growarray<char *> menustack, menuactions;
static vec menupos;
static int menuworld; // worldresets when menupos was chosen
static int menustart = 0, menutab = 1;
static bool closemenuonclick = true, closemenupending = false;
static g3d_gui *menugui = nullptr;
static bool menulayout = false;
// Widgets the top menu has added in this pass; the rest of a huge menu is left out.
static int menuitems = 0;
// Set while a field's commit action runs: the one place a menu's contents may open menus.
static bool menucommitting = false;
// The menu already told about opening menus from its contents or being too long, so it says so once.
static fixedstring menuwarned = "";
// The full stack was reported; said again only after it has shrunk.
static bool menustackfull = false;

static struct menuowner {
    ~menuowner() {
        menus.each([](const char *, menudef &m) {
            freestring(m.name);
            freestring(m.contents);
        });
        menustack.deletearrays();
        menuactions.deletearrays();
    }
} menuowner;

static void warnmenuonce(const char *name, const char *message) {
    if (!strcmp(menuwarned, name)) return;
    copystring(menuwarned, name);
    consoleprint("\f3menu %s %s", name, message);
}

void guiworldpos(vec &out) {
    if (!cameraent) {
        out = vec();
        return;
    }
    float yaw = cameraent->yaw * float(M_PI) / 180.0f;
    out = cameraent->position + vec(sinf(yaw), -cosf(yaw), 0) * float(menudistance);
    if (localplayer) out.z -= localplayer->eyeheight - 1;
}

static void newgui(char *name, char *contents) {
    if (menudef *m = menus.find(name)) {
        freestring(m->contents);
        m->contents = newstring(contents);
        return;
    }
    menudef m;
    m.name = newstring(name);
    m.contents = newstring(contents);
    menus.access(m.name, m);
}
COMMAND(newgui, "ss");

int openmenucount() { return menustack.length(); }
const char *topmenu() { return menustack.empty() ? nullptr : menustack.last(); }

static void showmenu(const char *name) {
    int open = -1;
    for (int i = 0; i < menustack.length(); i++)
        if (!strcmp(menustack[i], name)) open = i;
    if (open >= 0) {
        while (menustack.length() > open + 1) freestring(menustack.pop());
    } else {
        if (!menus.find(name)) return;
        if (menustack.length() >= MAXOPENMENUS) {
            if (!menustackfull) consoleprint("\f3too many menus open (%d): %s is not shown", MAXOPENMENUS, name);
            menustackfull = true;
            return;
        }
        if (menustack.empty()) {
            guiworldpos(menupos);
            menuworld = worldresets;
            guicursorcenter();
        }
        menustack.add(newstring(name));
    }
    menutab = 1;
    menustart = realmillis;
    menuwarned[0] = '\0';
}

// A menu's contents run every frame, twice; opening menus from there would change the stack in the
// middle of the pass and replay the open animation for ever.
static bool menufilling(const char *command) {
    if (!menugui || menucommitting) return false;
    const char *top = topmenu();
    fixedstring message;
    formatstr(message, "runs %s from its contents; only buttons and fields may open or close menus", command);
    warnmenuonce(top ? top : "", message);
    return true;
}

void showgui(const char *name) {
    if (menufilling("showgui")) return;
    showmenu(name);
}
static void showguicommand(char *name) { showgui(name); }
COMMANDN(showgui, showguicommand, "s");

int guipopn(int n) {
    int open = menustack.length();
    if (n <= 0 || n >= open) n = open;
    for (int i = 0; i < n; i++) freestring(menustack.pop());
    if (n) menustackfull = false;
    if (!menustack.empty()) {
        // showmenu of the top only resets its tab and animation, so its name can be passed.
        showmenu(menustack.last());
    }
    return n;
}

static void cleargui(int *n) {
    if (menufilling("cleargui")) {
        resultint(0);
        return;
    }
    resultint(guipopn(*n));
}
COMMAND(cleargui, "i");

struct mainmenucallback : g3d_callback {
    void fillgui(g3d_gui &g, bool layout) override {
        if (menustack.empty()) return;
        menudef *m = menus.find(menustack.last());
        if (!m) return;
        menugui = &g;
        menulayout = layout;
        menuitems = 0;
        g.opengui(menustart, 0.03f, &menutab, true);
        g.addtab(m->name, 0xFFDD88);
        // A copy, since the contents may replace their own definition while they run.
        char *contents = newstring(m->contents);
        runscript(contents);
        freestring(contents);
        g.closegui();
        menugui = nullptr;
    }
};
static mainmenucallback menucallback;
g3d_callback *scriptmenucallback() { return &menucallback; }

void guiautoclosecheck() {
    if (menustack.empty()) return;
    // A new map moves the player (the start-up menu opens before the first map): the menus come along.
    if (menuworld != worldresets) {
        guiworldpos(menupos);
        menuworld = worldresets;
    }
    if (!gui2d && cameraent && (cameraent->position - menupos).magnitude() > menuautoclose) {
        guipopn(0);
        return;
    }
    queuegui(&menucallback, menupos, true);
}

static void queuemenuaction(const char *action) {
    menuactions.add(newstring(action));
    if (closemenuonclick) closemenupending = true;
}

void queuemenuassign(const char *name, int value, const char *action) {
    ident *id = findident(name);
    if (!id || (id->kind != ID_VAR && id->kind != ID_ALIAS)) return;
    fixedstring assign;
    formatstr(assign, id->kind == ID_VAR ? "%s %d" : "%s = %d", name, value);
    menuactions.add(newstring(assign));
    if (action && *action) menuactions.add(newstring(action));
}

void runqueuedguiactions() {
    int open = menustack.length();
    // Indexed afresh each time: an action may queue more, which run in this call too.
    for (int i = 0; i < menuactions.length(); i++) {
        char *action = newstring(menuactions[i]);
        runscript(action);
        freestring(action);
    }
    menuactions.deletearrays();
    if (closemenupending && menustack.length() == open) guipopn(0);
    closemenupending = false;
}

// Menu commands: each does nothing outside a menu, and a menu past MAXMENUITEMS widgets shows no more.
static bool menuitem() {
    if (!menugui) return false;
    if (++menuitems <= MAXMENUITEMS) return true;
    if (menuitems == MAXMENUITEMS + 1) {
        const char *top = topmenu();
        fixedstring message;
        formatstr(message, "has more than %d items; the rest are not shown", MAXMENUITEMS);
        warnmenuonce(top ? top : "", message);
    }
    return false;
}

static int menuvalue(const char *name) {
    ident *id = findident(name);
    if (!id) return 0;
    if (id->kind == ID_VAR) return *id->storage;
    if (id->kind == ID_ALIAS) return parseint(id->action ? id->action : "");
    return 0;
}

static void guitext(char *text, char *icon) {
    if (!menuitem()) return;
    if (*icon) menugui->addtext(text, 0xFFFFFF, icon);
    else menugui->addtext(text, 0xDDFFDD, "info");
}
COMMAND(guitext, "ss");

static void guititle(char *text) {
    if (menuitem()) menugui->addtitle(text, 0xFFDD88, nullptr);
}
COMMAND(guititle, "s");

static void guitab(char *name) {
    if (menuitem()) menugui->addtab(name, 0xFFDD88);
}
COMMAND(guitab, "s");

static void guibar() {
    if (menuitem()) menugui->addseparator();
}
COMMAND(guibar, "");

static void guilist(char *body) {
    if (!menugui) return;
    menugui->beginlist();
    runscript(body);
    // The body may have closed the menu's gui only in a broken script; the list still pairs up.
    if (menugui) menugui->endlist();
}
COMMAND(guilist, "s");

static void guistayopen(char *body) {
    bool was = closemenuonclick;
    closemenuonclick = false;
    runscript(body);
    closemenuonclick = was;
}
COMMAND(guistayopen, "s");

static void guibutton(char *text, char *action, char *icon) {
    if (!menuitem()) return;
    const char *shown = *icon ? icon : (strstr(action, "showgui") ? "menu" : "action");
    int hit = menugui->addbutton(text, 0xFFFFFF, shown);
    if (hit & hitreleased) queuemenuaction(*action ? action : text);
    else if (hit & hitrollover) {
        setalias("guirollovername", newstring(text));
        setalias("guirolloveraction", newstring(action));
    }
}
COMMAND(guibutton, "sss");

static void guiimage(char *path, char *action, float *scale, int *overlaid, char *alternative) {
    if (!menuitem()) return;
    gltexture *t = gettexture(path, 0, true, false);
    if (t == fallbacktexture && *alternative) t = gettexture(alternative, 0, true, false);
    if (!t || t == fallbacktexture) return;
    int hit = menugui->addimage(t, *scale, *overlaid != 0);
    if (hit & hitreleased) {
        if (*action) queuemenuaction(action);
    } else if (hit & hitrollover) {
        setalias("guirolloverimgpath", newstring(path));
        setalias("guirolloverimgaction", newstring(action));
    }
}
COMMAND(guiimage, "ssfis");

static void guislider(char *var, int *min, int *max, char *action) {
    if (!menuitem()) return;
    int v = menuvalue(var), vmin = *min, vmax = *max;
    if (!vmax) {
        vmin = varminbyname(var);
        vmax = varmaxbyname(var);
    }
    int old = v;
    menugui->addslider(v, vmin, vmax, 0xFFDD88, nullptr);
    if (v != old) queuemenuassign(var, v, action);
}
COMMAND(guislider, "siis");

static void guilistslider(char *var, char *list, char *action) {
    if (!menuitem()) return;
    growarray<int> values;
    for (const char *s = list;;) {
        s += strspn(s, " \t\n\r");
        if (!*s) break;
        values.add(parseint(s));
        s += strcspn(s, " \t\n\r");
    }
    if (values.empty()) return;
    int cur = menuvalue(var), index = values.length() - 1;
    for (int i = 0; i < values.length(); i++)
        if (values[i] >= cur) {
            index = i;
            break;
        }
    int old = index;
    fixedstring label;
    formatstr(label, "%d", cur);
    menugui->addslider(index, 0, values.length() - 1, 0xFFDD88, label);
    if (index != old && values.inrange(index)) queuemenuassign(var, values[index], action);
}
COMMAND(guilistslider, "sss");

static void guiradio(char *text, char *var, int *value, char *action) {
    if (!menuitem()) return;
    bool on = menuvalue(var) == *value;
    int hit = menugui->addbutton(text, 0xFFFFFF, on ? "radio_on" : "radio_off");
    if ((hit & hitreleased) && !on) queuemenuassign(var, *value, action);
}
COMMAND(guiradio, "ssis");

static void guicheckbox(char *text, char *var, int *onvalue, int *offvalue, char *action) {
    if (!menuitem()) return;
    bool off = menuvalue(var) == *offvalue;
    int hit = menugui->addbutton(text, 0xFFFFFF, off ? "checkbox_off" : "checkbox_on");
    if (!(hit & hitreleased)) return;
    int next = off ? (*onvalue || *offvalue ? *onvalue : 1) : *offvalue;
    queuemenuassign(var, next, action);
}
COMMAND(guicheckbox, "ssiis");

static void guifield(char *name, int *maxlength, char *commit, char *refresh) {
    if (!menugui) return;
    int length = *maxlength > 0 ? *maxlength : 12;
    const char *initial = "";
    if (!menulayout && strcmp(guifocustext(), name)) {
        if (*refresh) runscript(refresh);
        // The refresh may have closed the menu (cleargui is refused there, but be safe).
        if (!menugui) return;
        const char *value = aliasvalue(name);
        initial = value ? value : "";
    }
    // The value may change while the field draws (a commit), so the field gets its own copy.
    char *text = newstring(initial);
    const char *committed = menugui->addfield(name, 0xFFFFFF, length, text);
    freestring(text);
    if (!committed) return;
    setalias(name, newstring(committed));
    if (*commit) {
        menucommitting = true;
        runscript(commit);
        menucommitting = false;
    }
}
COMMAND(guifield, "siss");

const char *serverlistgui(g3d_gui *g) {
    refreshserverlist();
    const char *clicked = nullptr;
    for (int i = 0; i < servercount(); i++) {
        listedserver *s = serverat(i);
        if (g->addbutton(s->line, 0xFFFFDD, "server") & hitreleased) clicked = s->name;
    }
    return clicked;
}

// The least of the server browser: one button per listed server, connecting to it when clicked.
static void guiservers(char *) {
    if (!menugui) return;
    if (!menuitem()) return;
    // The browser refreshes, resolves and pings while its list is shown.
    const char *clicked = serverlistgui(menugui);
    if (!clicked) return;
    // Server names come from the saved list and the master server: written as one script word, so
    // a name can never run anything but connect.
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    if (!f) return;
    fputs("connect ", f);
    writescriptword(f, clicked);
    fclose(f);
    queuemenuaction(text);
    free(text);
}
COMMAND(guiservers, "s");
