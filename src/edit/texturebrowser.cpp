// The recently used textures and the texture browser.
#include "edit.h"

#include "../core/engine.h"
#include "../render/shader.h"
#include "../ui/gui.h"
#include "../world/dynent.h"
#include "../world/mapfile.h"

#include <algorithm>

// Picks textures from a most-recently-used list: by stepping through it, by copying from the
// selected face or by clicking in a paged browser. The stepping and face commands and the
// browser's update run syncrecenttextures before they use the list. recenttexpos is the shared
// cursor: edittex and the browser set it, the browser's page and the side panel are drawn around
// it, and movetexturetofront uses it up and puts it back to -1. A pick is applied at once but
// moves to the front only later, so the list keeps its order while one selection is being stepped
// through.
extern int menuautoclose;

// A recenttexpos of -1 means no position is chosen. texcycletime is the time in milliseconds for
// which the side panel still shows.
int recenttexpos = -1, texcycletime = 0;

VAR(thumbtime, 0, 50, 1000);

static int slotnumber() { return slots.length(); }

// The list comes from the map file: a number past the slots or a second copy is dropped even when
// the length already matches, so every entry indexes a real slot once.
void syncrecenttextures() {
    int n = slotnumber();
    growarray<bool> present;
    for (int i = 0; i < n; i++) present.add(false);
    // Survivors are packed in place; kept never passes i, so no unread entry is overwritten. With
    // 4 slots, {2, 9, 2, 0} becomes {2, 0} here and {2, 0, 1, 3} after the loop below.
    int kept = 0;
    for (int i = 0; i < recenttextures.length(); i++) {
        int t = recenttextures[i];
        if (t >= n || present[t]) continue;
        present[t] = true;
        recenttextures[kept++] = (unsigned short)t;
    }
    recenttextures.setsize(kept);
    // Slots that the list lacked go to the end in slot order, which brings the length to exactly
    // n.
    for (int i = 0; i < n; i++)
        if (!present[i]) recenttextures.add((unsigned short)i);
}

// Rotates the chosen entry to index 0 and shifts the ones before it up by one: {5, 6, 7, 8} with
// position 2 becomes {7, 5, 6, 8}. The position is cleared even when it lay past the end, so a
// second call changes nothing.
void movetexturetofront() {
    if (recenttexpos < 0) return;
    if (recenttexpos < recenttextures.length()) {
        unsigned short t = recenttextures[recenttexpos];
        for (int i = recenttexpos; i > 0; i--) recenttextures[i] = recenttextures[i - 1];
        recenttextures[0] = t;
    }
    recenttexpos = -1;
}

static bool sameselection(const editselection &a, const editselection &b) {
    for (int i = 0; i < 3; i++)
        if (a.o[i] != b.o[i] || a.s[i] != b.s[i]) return false;
    return a.grid == b.grid && a.orient == b.orient;
}

// p must be a valid index into recenttextures; both callers clamp it to the slot count first.
static void picktexture(int p) {
    lastappliedtex = recenttextures[p];
    applytexture(lastappliedtex, allfaces, currentselection, true);
}

static void edittex(int *dir) {
    if (editblocked(false)) return;
    syncrecenttextures();
    texcycletime = 5000;
    // A different selection ends the previous round of stepping: its texture goes to the front and
    // the position returns to -1, so the new round starts at index 0 whatever the direction.
    if (!sameselection(currentselection, lastundoselection)) movetexturetofront();
    int n = slotnumber();
    // The sum is taken in 64 bits because *dir comes straight from the command and could overflow
    // an int. The upper clamp runs first, so with no slots p goes to -1 and then to 0.
    long long p = recenttexpos < 0 ? 0 : (long long)recenttexpos + *dir;
    if (p > n - 1) p = n - 1;
    if (p < 0) p = 0;
    recenttexpos = int(p);
    if (n <= 0) return;
    picktexture(recenttexpos);
}
COMMAND(edittex, "i");

int selectionfacetexture(const editselection &sel) {
    if (!rootcubes || !isvalidworldsize(worldheader.worldsize) || sel.orient < 0 || sel.orient > 5) return -1;
    int d = sel.orient >> 1;
    if (sel.s[0] <= 0 || sel.s[1] <= 0 || sel.s[2] <= 0) return -1;
    // Read-only lookups change nothing, so the walk's last cube is the one that counts.
    const cube &c = selectioncube(sel, sel.s[raxis[d]] - 1, sel.s[caxis[d]] - 1, sel.s[d] - 1, -sel.grid);
    return c.tex[sel.orient];
}

// Where tex stands among the reconciled list's first slot-count entries; -1 when not there.
static int recentposition(int tex) {
    int n = slotnumber();
    for (int i = 0; i < n && i < recenttextures.length(); i++)
        if (recenttextures[i] == tex) return i;
    return -1;
}

// The selected face's texture and its place in the reconciled list; -1 when either is missing.
static int selectedrecentposition(int &tex) {
    syncrecenttextures();
    tex = selectionfacetexture(currentselection);
    return tex < 0 ? -1 : recentposition(tex);
}

static void gettex() {
    if (editblocked(false)) return;
    int tex, i = selectedrecentposition(tex);
    if (i < 0) return;
    recenttexpos = i;
    // The position set just above is what this call moves. Afterwards it is -1, so the next
    // edittex begins with the copied texture at index 0.
    movetexturetofront();
}
COMMAND(gettex, "");

static void gettexname() {
    if (editblocked(false)) return;
    int tex, i = selectedrecentposition(tex);
    if (i < 0) return;
    texslot &s = useslot(tex, false);
    if (!s.loaded || s.layers.empty()) return;
    // The number printed is the place in the recent list, not the slot number.
    consoleprint("%d : %s", i, s.layers[0].name);
}
COMMAND(gettexname, "");

// The browser: seven rows of ten thumbnails a page, one tab a page.
struct texturebrowser : g3d_callback {
    bool shown = false;
    vec pos = vec(0, 0, 0);
    int opentime = 0;
    void fillgui(g3d_gui &g, bool layoutpass) override;
};
static texturebrowser texturegui;
// The gamemillis of the last preview made; one value for the whole browser, so thumbtime spaces
// out the previews of all slots together.
static int lastthumbnail = 0;

bool texturebrowsershown() { return texturegui.shown; }
g3d_callback &texturebrowsergui() { return texturegui; }

void texturebrowser::fillgui(g3d_gui &g, bool) {
    enum { PERPAGE = 70, ROWS = 7, COLUMNS = 10 };
    int n = slotnumber();
    // Pages count from 1. Position 75 gives page 2, and -1 divides to 0 and so gives page 1.
    int origpage = recenttexpos / PERPAGE + 1, curpage = origpage;
    g.opengui(opentime, 0.04f, &curpage, true);
    for (int k = 0; k <= n / PERPAGE; k++) {
        g.addtab(k == 0 ? "Textures" : nullptr, 0xAAFFAA);
        // Every page gets its tab, but thumbnails are laid out for the open page alone.
        if (k != origpage - 1) continue;
        for (int row = 0; row < ROWS; row++) {
            g.beginlist();
            for (int col = 0; col < COLUMNS; col++) {
                int d = PERPAGE * k + COLUMNS * row + col;
                if (d >= n || d >= recenttextures.length()) {
                    g.addthumbnail(fallbacktexture, 1);
                    continue;
                }
                texslot &s = useslot(recenttextures[d], false);
                if (s.layers.empty()) continue;
                gltexture *picture = fallbacktexture;
                bool unloadedfallback = false;
                if (s.loaded && s.layers[0].tex) picture = s.layers[0].tex;
                else if (s.preview) picture = s.preview;
                else if (gamemillis - lastthumbnail >= thumbtime) {
                    gltexture *made = slotpreview(s);
                    lastthumbnail = gamemillis;
                    if (made) picture = made;
                    else unloadedfallback = true;
                } else unloadedfallback = true;
                // A slot that shows the fallback only because its preview is not there yet cannot
                // be picked.
                if ((g.addthumbnail(picture, 1) & 2) && !unloadedfallback) {
                    recenttexpos = d < 0 ? 0 : d > n - 1 ? n - 1 : d;
                    picktexture(recenttexpos);
                }
            }
            g.endlist();
        }
    }
    g.closegui();
    // A tab change moves the cursor to the first entry of the new page, for example 70 for page 2,
    // which makes the next pass open that page.
    if (curpage != origpage) recenttexpos = PERPAGE * curpage - PERPAGE;
}

static void showtexgui(int *n) {
    if (!ineditmode) {
        consoleprint("operation only allowed in edit mode");
        return;
    }
    // 0 toggles, 1 opens and any other number closes. Asking for the present state returns early,
    // so an open browser keeps its place and opening time.
    bool want = *n == 0 ? !texturegui.shown : *n == 1;
    if (want == texturegui.shown) return;
    texturegui.shown = want;
    if (want) {
        guiworldpos(texturegui.pos);
        texturegui.opentime = realmillis;
    }
}
COMMAND(showtexgui, "i");

void updatetexturebrowser() {
    if (!texturegui.shown) return;
    syncrecenttextures();
    // The browser closes itself on leaving edit mode, without a camera entity, or once the camera
    // is further than menuautoclose from where it was opened.
    if (ineditmode && cameraent && (cameraent->position - texturegui.pos).magnitude() <= menuautoclose)
        queuegui(&texturegui, texturegui.pos, false);
    else texturegui.shown = false;
}

static void drawpanelquad(float x, float y, float r, float tx, float ty) {
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x, y);
    glTexCoord2f(tx, 0);
    glVertex2f(x + r, y);
    glTexCoord2f(tx, ty);
    glVertex2f(x + r, y + r);
    glTexCoord2f(0, ty);
    glVertex2f(x, y + r);
    glEnd();
}

// Fades the panel out over its last second: 500 ms left gives 0.5, while larger times give values
// above 1, which GL clamps to opaque.
float texturepanelalpha() { return texcycletime / 1000.0f; }

void drawtexturepanel(int w, int h) {
    // The countdown comes before the tests, so the time runs on outside edit mode too.
    texcycletime -= framemillis;
    if (texcycletime <= 0 || !ineditmode || w <= 0 || h <= 0) return;
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The panel is laid out 1800 units high at any resolution, with the width following the
    // window's shape: 1600 x 900 gives 3200.
    int width = int((long long)w * 1800 / h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 1800, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (shaderpath) {
        static shaderentry *rgbonly = findshader("rgbonly");
        if (rgbonly) bindshader(rgbonly);
    }
    int n = slotnumber(), y = 50;
    float alpha = texturepanelalpha();
    for (int i = 0; i < 7; i++) {
        // The current position sits in the fourth, larger place. At position 0 the first three
        // places give -3 to -1 and only advance y. With all seven drawn, y ends at 50 + 6 * 240 +
        // 305 = 1795, inside the 1800 units.
        long long q = (long long)i + recenttexpos - 3;
        int r = i == 3 ? 285 : 220;
        if (q < 0 || q >= n || q >= recenttextures.length()) {
            y += r + 10;
            continue;
        }
        texslot &s = useslot(recenttextures[int(q)], true);
        gltexture *t = s.layers.length() && s.layers[0].tex ? s.layers[0].tex : fallbacktexture;
        float tx = 1, ty = 1;
        if (t) {
            glBindTexture(GL_TEXTURE_2D, t->id);
            if (t->w > 0 && t->h > 0) {
                // The shorter side repeats rather than stretching the picture.
                tx = 1 / std::min(float(t->w) / t->h, 1.0f);
                ty = 1 / std::min(float(t->h) / t->w, 1.0f);
            }
        }
        float x = float(width - r - 50);
        // The black square goes first and the picture over it is 5 units smaller on each side,
        // which leaves a border.
        glColor4f(0, 0, 0, alpha);
        drawpanelquad(x, float(y), float(r), tx, ty);
        glColor4f(1, 1, 1, alpha);
        drawpanelquad(x + 5, float(y + 5), float(r - 10), tx, ty);
        y += r + 20;
    }
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
}
