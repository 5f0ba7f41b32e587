// Panel layout: nested lists, tabs, the skin around a panel, placement in the world or on the
// screen, and which panel the cursor is over.
#include "gui.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include "../render/render.h"
#include "../world/dynent.h"
#include "ui.h"

growarray<layoutlist> guilists;
bool layoutpass = false;
gui *hoveredgui = nullptr;
float guihitx = 0, guihity = 0;
guifillstate guifill;

void clearguilists() { guilists.setsize(0); }

// Names already found missing: warned about once, then answered with the fallback at once. Texture
// pointers themselves are not kept, since the registry may be freed and rebuilt under us.
static nametable<bool> missingguitextures;
static struct missingowner {
    ~missingowner() {
        missingguitextures.each([](const char *key, bool &) { delete[] key; });
    }
} missingowner;

gltexture *guitexture(const char *path) {
    if (missingguitextures.find(path)) return fallbacktexture;
    gltexture *t = gettexture(path, 0, true, true);
    if (!t || t == fallbacktexture) missingguitextures.access(newstring(path), true);
    return t;
}

int guifonth() { return curfont && curfont->defaulth > 0 ? curfont->defaulth : 64; }
int guifontw() { return curfont && curfont->defaultw > 0 ? curfont->defaultw : 32; }

static bool guihorizontal() { return guifill.curdepth & 1; }

bool guivisible() { return !layoutpass && (!guifill.tcurrent || guifill.tpos == *guifill.tcurrent); }

static bool hitinside(int x, int y, int w, int h) {
    return hoveredgui && hoveredgui == guifill.panel && guihitx >= x && guihity >= y && guihitx < x + w && guihity < y + h;
}

bool guiwidgethit(int w, int h) {
    if (!guivisible()) return false;
    if (guihorizontal()) return hitinside(guifill.curx, guifill.cury, w, guifill.curh);
    return hitinside(guifill.curx, guifill.cury, guifill.curw, h);
}

void guiadvance(int w, int h) {
    guifillstate &s = guifill;
    if (layoutpass) {
        if (guihorizontal()) {
            s.curw += w;
            s.curh = s.curh > h ? s.curh : h;
        } else {
            s.curw = s.curw > w ? s.curw : w;
            s.curh += h;
        }
    } else if (guihorizontal()) s.curx += w;
    else s.cury += h;
}

// The top-level list's record: its size is the panel's content size.
static layoutlist &toplist() {
    static layoutlist none;
    gui *g = guifill.panel;
    if (!g) return none;
    int i = layoutpass ? g->firstlist : -1;
    if (!layoutpass) {
        // The draw pass has moved firstlist on; the top-level list is the root of the current one.
        i = guifill.curlist;
        while (guilists.inrange(i) && guilists[i].parent >= 0) i = guilists[i].parent;
    }
    return guilists.inrange(i) ? guilists[i] : none;
}

void guiautotabcheck() {
    guifillstate &s = guifill;
    if (!s.tcurrent) return;
    // A tabbed panel must start with a tab; widgets before one mean the panel has none.
    if (!s.tpos) {
        s.tcurrent = nullptr;
        return;
    }
    if (s.curdepth != 0) return;
    int used = layoutpass ? s.curh : s.cury + toplist().h;
    if (used > guifonth() * guiautotab && s.panel) s.panel->addtab(nullptr, s.tcolour);
}

// The skin image on a 256 x 128 grid, 4 gui units per grid unit.
static const int skinx[] = {0, 11, 23, 37, 105, 119, 137, 151, 215, 229, 245, 256};
static const int skiny[] = {0, 7, 21, 34, 48, 56, 104, 111, 116, 128};
enum { SKINHREPEAT = 1, SKINVREPEAT = 16 };
struct guiskinpatch {
    int left, right, top, bottom, flags;
};
static const guiskinpatch skinpatches[] = {
    // the panel frame
    {1, 2, 3, 5, 0}, {2, 9, 3, 5, SKINHREPEAT}, {9, 10, 3, 5, 0},
    {1, 2, 5, 6, SKINVREPEAT}, {2, 9, 5, 6, SKINHREPEAT | SKINVREPEAT}, {9, 10, 5, 6, SKINVREPEAT},
    {1, 2, 6, 8, 0}, {2, 9, 6, 8, SKINHREPEAT}, {9, 10, 6, 8, 0},
    // the tab row filler
    {5, 6, 3, 4, SKINHREPEAT},
    // the current tab
    {2, 3, 1, 2, 0}, {3, 4, 1, 2, SKINHREPEAT}, {4, 5, 1, 2, 0},
    {2, 3, 2, 3, SKINVREPEAT}, {3, 4, 2, 3, SKINHREPEAT | SKINVREPEAT}, {4, 5, 2, 3, SKINVREPEAT},
    {2, 3, 3, 4, 0}, {3, 4, 3, 4, SKINHREPEAT}, {4, 5, 3, 4, 0},
    // any other tab
    {6, 7, 1, 2, 0}, {7, 8, 1, 2, SKINHREPEAT}, {8, 9, 1, 2, 0},
    {6, 7, 2, 3, SKINVREPEAT}, {7, 8, 2, 3, SKINHREPEAT | SKINVREPEAT}, {8, 9, 2, 3, SKINVREPEAT},
    {6, 7, 3, 4, 0}, {7, 8, 3, 4, SKINHREPEAT}, {8, 9, 3, 4, 0},
};
enum { NUMSKINPATCHES = sizeof(skinpatches) / sizeof(skinpatches[0]) };

static void skinrun(int start, int count, int x, int y, int w, int h) {
    // Extents of the last patch repeated in each direction; none yet.
    bool hrepeated = false, vrepeated = false;
    int hleft = 0, hright = 0, vtop = 0, vbottom = 0;
    glBegin(GL_QUADS);
    for (int i = start; i < start + count && i < NUMSKINPATCHES; i++) {
        const guiskinpatch &p = skinpatches[i];
        int l = skinx[p.left] * 4, r = skinx[p.right] * 4, t = skiny[p.top] * 4, b = skiny[p.bottom] * 4;
        float u1 = l / 1024.0f, u2 = r / 1024.0f, v1 = t / 512.0f, v2 = b / 512.0f;
        int pw = r - l, ph = b - t;
        int dx = 0, dy = 0;
        if (p.flags & SKINHREPEAT) {
            hrepeated = true;
            hleft = l;
            hright = r;
        } else if (hrepeated && l >= hright) dx = w - (hright - hleft);
        if (p.flags & SKINVREPEAT) {
            vrepeated = true;
            vtop = t;
            vbottom = b;
        } else if (vrepeated && t >= vbottom) dy = h - (vbottom - vtop);
        float sx = float(x + l + dx), sy = float(y + t + dy);
        int wspan = (p.flags & SKINHREPEAT) ? w : pw, hspan = (p.flags & SKINVREPEAT) ? h : ph;
        for (int oy = 0; oy < hspan && ph > 0; oy += ph) {
            int ch = hspan - oy < ph ? hspan - oy : ph;
            float cv2 = v1 + (v2 - v1) * ch / ph;
            for (int ox = 0; ox < wspan && pw > 0; ox += pw) {
                int cw = wspan - ox < pw ? wspan - ox : pw;
                float cu2 = u1 + (u2 - u1) * cw / pw;
                texturedquad(sx + ox, sy + oy, sx + ox + cw, sy + oy + ch, u1, v1, cu2, cv2);
            }
        }
    }
    glEnd();
}

void drawguiskin(int start, int count, int x, int y, int w, int h) {
    gltexture *skin = guitexture("data/guiskin.png");
    if (skin) glBindTexture(GL_TEXTURE_2D, skin->id);
    if (gui2d) {
        glColor4f(1, 1, 1, 0.8f);
        skinrun(start, count, x, y, w, h);
        return;
    }
    // Behind world geometry the panel shows faintly, in front in the light reaching it.
    glDepthFunc(GL_GREATER);
    glColor4f(1, 1, 1, 0.35f);
    skinrun(start, count, x, y, w, h);
    glDepthFunc(GL_LEQUAL);
    glColor4f(guifill.light.x, guifill.light.y, guifill.light.z, 0.8f);
    skinrun(start, count, x, y, w, h);
    glDepthFunc(GL_ALWAYS);
}

// The light at a panel standing in the world, and where it comes from. Until the world's light cache
// exists every panel is lit white from above.
static void panellight(const vec &, vec &colour, vec &dir) {
    colour = vec(1, 1, 1);
    dir = vec(0, 0, 1);
    for (int i = 0; i < 3; i++)
        if (colour[i] < 0.5f) colour[i] = 0.5f;
}

void gui::opengui(int starttime, float basescale, int *tab, bool allowinput) {
    guifillstate &s = guifill;
    s.panel = this;
    s.basescale = basescale * (gui2d ? 0.025f : 1.0f);
    if (layoutpass) {
        float t = (realmillis - starttime) / 300.0f;
        float sc = t < 1 ? s.basescale * (t > 0 ? t : 0) : s.basescale;
        scale = vec(sc, sc, sc);
    }
    if (allowinput) inputguishown = true;
    s.curlist = -1;
    s.curdepth = -1;
    s.tpos = s.tx = s.ty = 0;
    s.tcurrent = tab;
    s.tcolour = 0xFFFFFF;
    s.curx = s.cury = 0;
    beginlist();
    if (layoutpass) {
        firstlist = s.curlist;
        return;
    }
    if (s.tcurrent && !*s.tcurrent) s.tcurrent = nullptr;
    int xsize = s.curw, ysize = s.curh;
    s.cury = -ysize;
    s.curx = -xsize / 2;
    glPushMatrix();
    if (gui2d) {
        glTranslatef(origin.x, origin.y, origin.z);
        glScalef(scale.x, scale.y, scale.z);
        s.light = vec(1, 1, 1);
    } else {
        vec cam = cameraent ? cameraent->position : vec();
        float yaw = atan2f(origin.y - cam.y, origin.x - cam.x);
        glTranslatef(origin.x, origin.y, origin.z);
        glRotatef(yaw / float(M_PI) * 180.0f - 90.0f, 0, 0, 1);
        glRotatef(-90, 1, 0, 0);
        glScalef(-scale.x, scale.y, scale.z);
        vec dir;
        panellight(origin, s.light, dir);
        vec n(sinf(yaw), -cosf(yaw), 0);
        float facing = n.dot(dir);
        if (facing > 0) s.light = s.light * (1 + facing);
    }
    drawguiskin(0, 9, s.curx - 92, s.cury - 224, xsize, ysize);
    if (!s.tcurrent) drawguiskin(9, 1, s.curx - 476, s.cury - 224, xsize, 0);
}

// The 2D panel fitted and centred on the screen, and the cursor in its units.
static bool placepanel2d(gui &g, int xsize, int ysize) {
    int sw = screensurface ? screensurface->w : scr_w, sh = screensurface ? screensurface->h : scr_h;
    float aspect = sw > 0 ? float(sh) / sw : 0.75f;
    float bs = guifill.basescale;
    int full = ysize + (guifill.tcurrent ? 168 + guifonth() : 136);
    float f = 1;
    if ((xsize + 112) * aspect * bs > 1) f = 1 / ((xsize + 112) * aspect * bs);
    if (full * bs * f > 1) f /= full * bs * f;
    float sx = g.scale.x, sy = g.scale.y;
    g.origin = vec(0.5f - 8 * aspect * sx * f, (full / 2.0f - 48) * sy * f + 0.5f, 0);
    g.scale = vec(sx * aspect * f, sy * f, 1);
    if (g.scale.x == 0 || g.scale.y == 0) return false;
    guihitx = (guicursorx - g.origin.x) / g.scale.x;
    guihity = (guicursory - g.origin.y) / g.scale.y;
    return true;
}

// Where the crosshair's ray meets the plane of a panel standing in the world.
static bool hitpanel3d(gui &g) {
    if (!cameraent || g.scale.x == 0 || g.scale.y == 0) return false;
    vec cam = cameraent->position;
    vec n = g.origin - cam;
    n.z = 0;
    float len = n.magnitude();
    if (len <= 0) return false;
    n = n * (1 / len);
    vec p;
    int kind = segmentplanehit(cam, aimpoint, g.origin, n, p);
    if (kind != 3 && kind != 4) return false;
    guihitx = (-n.y * (p.x - g.origin.x) + n.x * (p.y - g.origin.y)) / g.scale.x;
    guihity = -(p.z - g.origin.z) / g.scale.y;
    return true;
}

void gui::closegui() {
    guifillstate &s = guifill;
    // Lists left open by a careless caller are closed, so the top-level list gets its size.
    while (s.curdepth > 0) endlist();
    if (layoutpass) {
        if (s.curw < s.tx) s.curw = s.tx;
        int tallest = s.ty > 192 ? s.ty : 192;
        if (s.curh < tallest) s.curh = tallest;
        int xsize = s.curw, ysize = s.curh;
        if (s.tcurrent) *s.tcurrent = clampval(*s.tcurrent, 1, s.tpos > 0 ? s.tpos : 1);
        bool hit = gui2d ? placepanel2d(*this, xsize, ysize) : hitpanel3d(*this);
        if (hit) {
            // The content runs from -xsize/2 (integer) to that plus xsize, which for an odd size is one
            // past xsize/2.
            bool over = !(guihitx < -(xsize / 2) || guihitx > xsize - xsize / 2 || guihity > 0);
            if (over && guihity < -ysize)
                over = s.tcurrent && guihity >= -ysize - guifonth() - 120 && guihitx <= s.tx - xsize / 2;
            if (over) hoveredgui = this;
        }
    } else {
        int xsize = toplist().w, ysize = toplist().h;
        if (s.tcurrent && s.tx < xsize) drawguiskin(9, 1, s.curx + s.tx - 476, -224 - ysize, xsize - s.tx, 0);
        glPopMatrix();
    }
    endlist();
    s.panel = nullptr;
}

void gui::beginlist() {
    guifillstate &s = guifill;
    if (layoutpass) {
        if (guilists.inrange(s.curlist)) {
            guilists[s.curlist].w = s.curw;
            guilists[s.curlist].h = s.curh;
        }
        layoutlist &l = guilists.add();
        l.parent = s.curlist;
        s.curlist = guilists.length() - 1;
        s.curw = s.curh = 0;
    } else {
        s.curlist = firstlist++;
        // More lists than the layout pass measured: a broken caller; such lists take no room.
        if (guilists.inrange(s.curlist)) {
            s.curw = guilists[s.curlist].w;
            s.curh = guilists[s.curlist].h;
        } else s.curw = s.curh = 0;
    }
    s.curdepth++;
}

void gui::endlist() {
    guifillstate &s = guifill;
    if (s.curdepth < 0) return;
    bool known = guilists.inrange(s.curlist);
    if (layoutpass && known) {
        guilists[s.curlist].w = s.curw;
        guilists[s.curlist].h = s.curh;
    }
    int childw = s.curw, childh = s.curh;
    s.curlist = known ? guilists[s.curlist].parent : -1;
    s.curdepth--;
    if (!guilists.inrange(s.curlist)) return;
    s.curw = guilists[s.curlist].w;
    s.curh = guilists[s.curlist].h;
    bool horizontal = guihorizontal();
    if (horizontal) s.cury -= childh;
    else s.curx -= childw;
    if (!layoutpass) {
        if (horizontal) s.curx += childw;
        else s.cury += childh;
        return;
    }
    if (horizontal) {
        s.curw += childw;
        s.curh = s.curh > childh ? s.curh : childh;
    } else {
        s.curw = s.curw > childw ? s.curw : childw;
        s.curh += childh;
    }
}

void gui::addtab(const char *name, int colour) {
    guifillstate &s = guifill;
    if (s.curdepth != 0) return;
    s.tcolour = colour;
    s.tpos++;
    fixedstring number;
    if (!name) {
        formatstr(number, "%d", s.tpos);
        name = number;
    }
    int fh = guifonth();
    int namew = measuretext(name), w = namew - 24;
    if (layoutpass) {
        if (s.ty < s.curh) s.ty = s.curh;
        s.curh = 0;
    } else {
        s.cury = -toplist().h;
        int x1 = s.tx + s.curx, y1 = s.cury - 120 - fh;
        bool hovered = false;
        if (s.tcurrent && hitinside(x1, y1, namew + 88, s.cury - y1)) {
            *s.tcurrent = s.tpos;
            hovered = true;
        }
        bool current = guivisible();
        if (current) drawguiskin(10, 9, x1 - 92, y1 - 28, w, fh - 24);
        else drawguiskin(19, 9, x1 - 548, y1 - 28, w, fh - 24);
        if (current) drawtextrgba(name, x1 + 48, y1 + 48, 0, 0, 0, 192);
        int c = hovered ? 0xFF0000 : s.tcolour;
        drawtextrgba(name, x1 + 44, y1 + 44, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
    }
    s.tx += w + 112;
}
