// The widgets of a panel: text lines, buttons, images, sliders, bars, gaps and text fields.
#include "gui.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include "../render/render.h"
#include "ui.h"

// Widgets here are functions called anew on every pass over a panel, not stored objects. They work
// from guifill, which holds the cursor, the current list's size and its light: when guivisible()
// is true a widget tests the mouse and draws at the cursor, and then guiadvance takes its size.
// The advance also runs when nothing is drawn, so both kinds of pass see the same sizes. Text
// lines share textline, pictures share imagewidget, and the bars share barquad and baradvance. A
// text field being edited has to outlast a frame, so its state lives in the editfield globals
// below.
char editfieldname[MAXSTRLEN] = "";
char editfieldtext[MAXSTRLEN] = "";
// The caret's index in editfieldtext; -1 means no field is being edited, and -2 asks addfield to
// commit the text on its next visible call.
int editfieldpos = -1;
int editfieldmax = 0;
// Set by addfield while the pointer stays over the edited field in the hovered panel.
bool editfieldkept = false;

// Limits on sizes taken from callers, so a list's sums stay far from int overflow.
enum { MAXWIDGETUNITS = 1 << 20, MAXWIDGETCHARS = 4096 };

// Nested lists alternate direction: an odd depth runs across, an even one runs down.
static bool horizontal() { return guifill.curdepth & 1; }

static void setcolour(int c, float a) { glColor4f(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, a); }

static void texquad(float x, float y, float w, float h, float u1, float v1, float u2, float v2) {
    glBegin(GL_QUADS);
    texturedquad(x, y, x + w, y + h, u1, v1, u2, v2);
    glEnd();
}

// A bar across the list with the slider image turned a quarter (vertical list) or upright.
static void barquad(float x, float y, float w, float h, bool turned) {
    glBegin(GL_QUADS);
    if (turned) {
        // The image's v follows x and its u falls from 1 at the top to 0 at the bottom, which
        // makes the quarter turn.
        glTexCoord2f(1, 0);
        glVertex2f(x, y);
        glTexCoord2f(1, 1);
        glVertex2f(x + w, y);
        glTexCoord2f(0, 1);
        glVertex2f(x + w, y + h);
        glTexCoord2f(0, 0);
        glVertex2f(x, y + h);
    } else {
        glTexCoord2f(0, 0);
        glVertex2f(x, y);
        glTexCoord2f(1, 0);
        glVertex2f(x + w, y);
        glTexCoord2f(1, 1);
        glVertex2f(x + w, y + h);
        glTexCoord2f(0, 1);
        glVertex2f(x, y + h);
    }
    glEnd();
    statextraverts += 4;
}

// Calls come in pairs: textures and the default shader must be back on before the next text or
// image is drawn.
static void untextured(bool on) {
    if (on) {
        useshader(stdshadernotexture, nullptr);
        glDisable(GL_TEXTURE_2D);
    } else {
        glEnable(GL_TEXTURE_2D);
        useshader(stdshaderdefault, nullptr);
    }
}

static void plainquad(float x, float y, float w, float h) {
    glBegin(GL_QUADS);
    glVertex2f(x, y);
    glVertex2f(x + w, y);
    glVertex2f(x + w, y + h);
    glVertex2f(x, y + h);
    glEnd();
    statextraverts += 4;
}

static void bindtex(gltexture *t) {
    if (t) glBindTexture(GL_TEXTURE_2D, t->id);
}

static void drawguiicon(gltexture *t, bool overlaid, bool thumbnail, int x, int y, int size, bool hit) {
    if (!t) return;
    // A size of zero counts as 1, so the divisions below stay defined.
    int tw = t->w > 0 ? t->w : 1, th = t->h > 0 ? t->h : 1;
    float xs, ys, u = 1, v = 1;
    float fx = float(x), fy = float(y);
    if (thumbnail) {
        xs = ys = float(size);
        // A thumbnail fills the whole square, and the shorter side's coordinate runs past 1 to
        // keep the proportions: a 64 by 128 image gets u = 2, v = 1.
        if (th > tw) u = float(th) / tw;
        else v = float(tw) / th;
    } else {
        // An icon is fitted by its longer side and centred: 128 by 64 in a size of 60 becomes 60
        // by 30, moved down by 15.
        int side = tw > th ? tw : th;
        xs = float(tw * size / side);
        ys = float(th * size / side);
        fx += int((size - xs) / 2);
        fy += int((size - ys) / 2);
    }
    // The pressed shadow goes down first, so the picture covers all but its offset edge.
    if (hit && guileftdown) {
        untextured(true);
        glColor4f(0, 0, 0, 0.75f);
        plainquad(fx + 4, fy + 4, xs, ys);
        untextured(false);
    }
    static shaderentry *rgbonly = nullptr;
    // Kept apart from the pointer, so a lookup that finds nothing is not repeated for every
    // thumbnail.
    static bool looked = false;
    if (thumbnail && shaders) {
        if (!looked) {
            rgbonly = findshader("rgbonly");
            looked = true;
        }
        useshader(rgbonly, nullptr);
    }
    const vec &light = guifill.light;
    // Hover tint wins over the rest. An overlaid picture is drawn at full brightness, and the
    // panel's light goes on its overlay instead.
    if (hit) glColor3f(1, 0.5f, 0.5f);
    else if (overlaid) glColor3f(1, 1, 1);
    else glColor3f(light.x, light.y, light.z);
    bindtex(t);
    texquad(fx, fy, xs, ys, 0, 0, u, v);
    if (thumbnail && shaders) useshader(stdshaderdefault, nullptr);
    if (overlaid) {
        bindtex(guitexture("data/guioverlay.png"));
        glColor3f(light.x, light.y, light.z);
        // The overlay uses coordinates 0 to 1 whatever u and v are, so it spans the square once.
        texquad(fx, fy, xs, ys, 0, 0, 1, 1);
    }
}

static gltexture *icontexture(const char *icon) {
    fixedstring path;
    formatstr(path, "packages/icons/%s.jpg", icon);
    return guitexture(path);
}

enum { LINETEXT, LINETITLE, LINEBUTTON };

static int textline(int kind, const char *text, int colour, const char *icon) {
    guiautotabcheck();
    if (!text) text = "";
    bool hasicon = icon && *icon;
    int fh = guifonth();
    // The icon is 4 less than the font height, and the gap of 10 counts only between an icon and
    // text: height 64 and text 200 wide give 60 + 10 + 200 = 270.
    int w = (hasicon ? fh - 4 : 0) + (hasicon && *text ? 10 : 0) + measuretext(text);
    int hit = 0;
    if (guivisible()) {
        guifillstate &s = guifill;
        bool inside = guiwidgethit(w, fh);
        int x = s.curx;
        // Centring needs the list's full width, which is the room a title has only in a vertical
        // list.
        if (kind == LINETITLE && !horizontal()) x += (s.curw - w) / 2;
        if (kind == LINEBUTTON && inside) colour = 0xFF0000;
        int textx = x;
        if (hasicon) {
            drawguiicon(icontexture(icon), false, false, x, s.cury, fh - 4, kind == LINEBUTTON && inside);
            textx += fh - 4 + 10;
        }
        if (kind == LINETITLE || (kind == LINEBUTTON && inside && guileftdown)) drawtextrgba(text, textx + 4, s.cury + 4, 0, 0, 0, 192);
        drawtextrgba(text, textx, s.cury, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, 255);
        // Plain text and titles report hits too; the mouse bits let the caller tell a release from
        // mere hovering.
        if (inside) hit = hitrollover | guimousebits;
    }
    guiadvance(w, fh);
    return hit;
}

int gui::addtext(const char *text, int colour, const char *icon) { return textline(LINETEXT, text, colour, icon); }
int gui::addtitle(const char *text, int colour, const char *icon) { return textline(LINETITLE, text, colour, icon); }
int gui::addbutton(const char *text, int colour, const char *icon) { return textline(LINEBUTTON, text, colour, icon); }

// The values for the format follow icon, not fmt, because icon is the last named parameter.
int g3d_gui::addtextformatted(const char *fmt, int colour, const char *icon, ...) {
    fixedstring text;
    va_list args;
    va_start(args, icon);
    vformatstr(text, fmt, args);
    va_end(args);
    return addtext(text, colour, icon);
}

static int imagewidget(gltexture *t, float scale, bool overlaid, bool thumbnail) {
    guiautotabcheck();
    // Zero stands for the standard size, two font heights.
    if (scale == 0) scale = 1;
    // Scales come from scripts: a silly one gives a silly size, never an overflow.
    float fsize = 2 * scale * guifonth();
    // The range is checked before the cast, since converting an out-of-range float to int is
    // undefined. Negative and NaN sizes fail the first test and end as 0.
    int size = fsize >= 0 && fsize <= MAXWIDGETUNITS ? int(fsize) : (fsize > MAXWIDGETUNITS ? MAXWIDGETUNITS : 0);
    int hit = 0;
    if (guivisible()) {
        bool inside = guiwidgethit(size, size);
        // The 4 units held back leave room for the pressed shadow. A thumbnail that is still the
        // fallback texture is not drawn but keeps its space and its hits.
        if (!thumbnail || t != fallbacktexture) drawguiicon(t, overlaid, thumbnail, guifill.curx, guifill.cury, size - 4, inside);
        if (inside) hit = hitrollover | guimousebits;
    }
    guiadvance(size, size);
    return hit;
}

int gui::addimage(gltexture *t, float scale, bool overlaid) { return imagewidget(t, scale, overlaid, false); }
int gui::addthumbnail(gltexture *t, float scale) { return imagewidget(t, scale, true, true); }

// Slider, progress and separator: a bar across the list, fh along it.
static void baradvance() {
    // The zero leaves the list's cross size alone: a bar stretches to whatever the other widgets
    // need.
    int fh = guifonth();
    if (horizontal()) guiadvance(fh, 0);
    else guiadvance(0, fh);
}

void gui::addslider(int &value, int vmin, int vmax, int colour, const char *label) {
    guiautotabcheck();
    guifillstate &s = guifill;
    int fh = guifonth();
    bool visible = guivisible();
    // Copied now because baradvance moves the cursor before the label and the drag are worked out.
    int x = s.curx, y = s.cury, lw = s.curw, lh = s.curh;
    if (visible) {
        bindtex(guitexture("data/guislider.png"));
        glColor4f(s.light.x, s.light.y, s.light.z, 1);
        if (horizontal()) barquad(float(x + fh / 2 - 10), float(y), 20, float(lh), false);
        else barquad(float(x), float(y + fh / 2 - 10), float(lw), 20, true);
    }
    // The hit test uses the cursor, so it has to come before the advance.
    bool inside = visible && guiwidgethit(fh, fh);
    baradvance();
    if (!visible) return;
    fixedstring number;
    if (!label) {
        formatstr(number, "%d", value);
        label = number;
    }
    int labelw = measuretext(label);
    // Two ints can lie further apart than an int holds, hence 64 bits. The span of at least 1
    // avoids dividing by zero when vmin equals vmax.
    long long range = vmax - (long long)vmin, span = range > 1 ? range : 1;
    long long pos = (long long)value - vmin;
    int lx, ly;
    if (horizontal()) {
        lx = x + (fh - labelw) / 2;
        // The minimum sits at the bottom: with lh 300, fh 60 and value 5 of 0 to 10, the label is
        // at y + 240 - 120.
        ly = int(y + (lh - fh) - (lh - fh) * pos / span);
    } else {
        lx = int(x + (lw - labelw) * pos / span);
        ly = y;
    }
    if (inside) {
        colour = 0xFF0000;
        if (guileftdown) drawtextrgba(label, lx + 4, ly + 4, 0, 0, 0, 192);
    }
    drawtextrgba(label, lx, ly, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, 255);
    if (inside && guileftdown) {
        long long v;
        if (horizontal()) v = vmin + (long long)(((y + lh) - guihity) * (range + 1) / (lh > 0 ? lh : 1));
        else v = vmin + (long long)((guihitx - x) * (range + 1) / (lw > 0 ? lw : 1));
        if (v > vmax) v = vmax;
        if (v < vmin) v = vmin;
        // The label was drawn from the old value, so the default number catches up on the next
        // frame.
        if (v != value) value = int(v);
    }
}

void gui::addprogress(float fraction) {
    guiautotabcheck();
    guifillstate &s = guifill;
    int fh = guifonth(), t = (2 * fh) / 5;
    if (guivisible()) {
        float p = fraction >= 0 ? (fraction <= 1 ? fraction : 1) : 0; // NaN too
        bindtex(guitexture("data/guislider.png"));
        int x = s.curx, y = s.cury, lw = s.curw, lh = s.curh;
        bool vertical = !horizontal();
        // Pass 0 draws the full length faintly as a track and pass 1 the filled part over it; from
        // 0.99 up the track would be hidden, so it is skipped.
        for (int pass = p < 0.99f ? 0 : 1; pass < 2; pass++) {
            glColor4f(s.light.x, s.light.y, s.light.z, pass ? 1 : 0.375f);
            float f = pass ? p : 1;
            if (vertical) barquad(float(x), float(y + fh / 2 - t), lw * f, float(2 * t), true);
            else barquad(float(x + fh / 2 - t), y + (1 - f) * lh, float(2 * t), lh * f, false);
        }
    }
    baradvance();
}

void gui::addseparator() {
    guiautotabcheck();
    guifillstate &s = guifill;
    int fh = guifonth();
    if (guivisible()) {
        bindtex(guitexture("data/guislider.png"));
        glColor4f(s.light.x, s.light.y, s.light.z, 1);
        if (horizontal()) barquad(float(s.curx + fh / 2 - 5), float(s.cury), 10, float(s.curh), false);
        else barquad(float(s.curx), float(s.cury + fh / 2 - 5), float(s.curw), 10, true);
    }
    baradvance();
}

void gui::addgap(int size) {
    size = clampval(size, 0, int(MAXWIDGETCHARS));
    if (horizontal()) guiadvance(size * guifontw(), 0);
    else guiadvance(0, size * guifonth());
}

// Raises the list's cross size without moving the cursor, and never shrinks it. It acts in the
// layout pass, so later drawing sees the larger size.
void gui::addminsize(int size) {
    guifillstate &s = guifill;
    if (!layoutpass) return;
    size = clampval(size, 0, int(MAXWIDGETCHARS));
    if (horizontal()) {
        int h = size * guifonth();
        if (s.curh < h) s.curh = h;
    } else {
        int w = size * guifontw();
        if (s.curw < w) s.curw = w;
    }
}

// Does not advance the cursor, so widgets added afterwards are drawn on top of it.
void gui::addbackground(int colour, int levelw, int levelh) {
    if (layoutpass) return;
    guifillstate &s = guifill;
    // The size of the list that many levels up, stopping at the top-level list.
    auto levelsize = [&](int levels, bool width) {
        int i = s.curlist;
        for (int n = 0; n < levels && guilists.inrange(i) && guilists[i].parent >= 0; n++) i = guilists[i].parent;
        // The current list's size is read from guifill, an ancestor's from its entry in guilists.
        if (i == s.curlist || !guilists.inrange(i)) return width ? s.curw : s.curh;
        return width ? guilists[i].w : guilists[i].h;
    };
    // Width and height climb separately: levels 1 and 0 give the parent's width with this list's
    // own height.
    int w = levelsize(levelw, true), h = levelsize(levelh, false);
    untextured(true);
    setcolour(colour, 128 / 255.0f);
    plainquad(float(s.curx), float(s.cury), float(w), float(h));
    untextured(false);
}

// Holds the text addfield returns, so it stays valid after the call and after a new edit starts;
// the next commit overwrites it.
static char committedtext[MAXSTRLEN];

// Returns null except on the call that commits. A field is known by its name alone, so two with
// the same name share one edit.
const char *gui::addfield(const char *name, int colour, int maxlength, const char *initial) {
    guifillstate &s = guifill;
    if (!name) name = "";
    if (!initial) initial = "";
    // Leaves room for the terminating zero in the edit buffers.
    if (maxlength > MAXSTRLEN - 1) maxlength = MAXSTRLEN - 1;
    if (maxlength < 0) maxlength = 0;
    int fh = guifonth(), dw = guifontw();
    int w = charadvance('%', 0) * maxlength + dw;
    const char *result = nullptr;
    if (guivisible()) {
        bool inside = guiwidgethit(w, fh);
        bool editing = !strcmp(editfieldname, name) && editfieldpos != -1;
        // A press on a field already being edited must not get here, or the typed text would be
        // replaced by initial.
        if (inside && (guimousebits & hitpressed) && !editing) {
            copystring(editfieldname, name);
            copystring(editfieldtext, initial, size_t(maxlength) + 1);
            editfieldpos = int(strlen(editfieldtext));
            editfieldmax = maxlength;
            editing = true;
        }
        bool committed = false;
        // Moving off the field within its own panel drops the edit; while another panel is hovered
        // it is left as it is. The commit is tested first, so it works even with the pointer
        // elsewhere.
        if (editing && hoveredgui == s.panel) {
            if (editfieldpos == -2) {
                editfieldname[0] = '\0';
                copystring(committedtext, editfieldtext);
                result = committedtext;
                editfieldpos = -1;
                committed = true;
                editing = false;
            } else if (inside) editfieldkept = true;
            else editfieldpos = -1;
        }
        if (editing && inside && (guimousebits & hitheld) && editfieldpos >= 0) {
            // Walks the characters until one ends beyond the pointer. With text starting at 100
            // and characters 20 wide, a pointer at 150 stops at the third, giving caret 2.
            int len = int(strlen(editfieldtext)), x = s.curx + dw / 2, i = 0;
            while (i < len && i < editfieldmax) {
                // The cast keeps bytes above 127 from turning negative where char is signed.
                int next = charadvance((unsigned char)editfieldtext[i], x);
                if (next > guihitx) break;
                x = next;
                i++;
            }
            editfieldpos = i;
        }
        // The block above may have ended the edit, so the outline and caret must not rely on the
        // earlier answer.
        editing = editing && editfieldpos != -1;
        untextured(true);
        if (editing) glColor3f(1, 0, 0);
        else setcolour(colour, 1);
        glBegin(GL_LINE_LOOP);
        glVertex2f(float(s.curx), float(s.cury));
        glVertex2f(float(s.curx + w), float(s.cury));
        glVertex2f(float(s.curx + w), float(s.cury + fh));
        glVertex2f(float(s.curx), float(s.cury + fh));
        glEnd();
        statextraverts += 4;
        untextured(false);
        // Text longer than the field holds shows only what would fit if typed.
        fixedstring cut;
        copystring(cut, initial, size_t(maxlength) + 1);
        // On the committing frame initial still holds the old value, so the edited text is shown
        // once more to avoid a flicker.
        const char *shown = editing || committed ? editfieldtext : cut;
        drawtextrgba(shown, s.curx + dw / 2, s.cury, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, 255);
        // The caret blinks, 250 ms on and 250 ms off, and the 2 taken from its position centres
        // its width of 4 on the gap between characters.
        if (editing && inside && editfieldpos >= 0 && (realmillis / 250) & 1) {
            int cx = s.curx + dw / 2 + measuretext(editfieldtext, editfieldpos) - 2;
            untextured(true);
            glColor3f(1, 0, 0);
            plainquad(float(cx), float(s.cury), 4, float(fh));
            untextured(false);
        }
    }
    guiadvance(w, fh);
    return result;
}
