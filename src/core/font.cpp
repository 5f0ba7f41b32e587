// Bitmap fonts: the font table defined from script and the current font.
#include "engine.h"

// Script defines a font in two steps: font creates or resets a table entry and makes it the target
// in fontdef, then each fontchar appends one glyph to that target, so call order decides the
// character. usefont picks a defined font as curfont without changing the target.
struct gltexture;

struct fontglyph {
    short x, y, w, h;
};

struct bitmapfont {
    char *name = nullptr; // also the table key
    char *texturepath = nullptr;
    gltexture *texture = nullptr; // loaded when text drawing arrives
    growarray<fontglyph> glyphs;  // entry i is character 33 + i
    short defaultw = 0, defaulth = 0;
    short offsetx = 0, offsety = 0, offsetw = 0, offseth = 0;
};

static nametable<bitmapfont> *fonts = nullptr;
static bitmapfont *curfont = nullptr, *fontdef = nullptr;

static void font(char *name, char *texture, int *dw, int *dh, int *ox, int *oy, int *ow, int *oh) {
    if (!fonts) fonts = new nametable<bitmapfont>;
    bitmapfont *f = fonts->find(name);
    if (!f) {
        char *key = newstring(name);
        f = &fonts->access(key, bitmapfont());
        f->name = key;
    }
    freestring(f->texturepath);
    f->texturepath = newstring(texture);
    // A repeated definition reuses the entry, so old glyphs must go or new ones would land after
    // them.
    f->glyphs.setsize(0);
    f->defaultw = short(*dw);
    f->defaulth = short(*dh);
    f->offsetx = short(*ox);
    f->offsety = short(*oy);
    f->offsetw = short(*ow);
    f->offseth = short(*oh);
    fontdef = f;
}
COMMAND(font, "ssiiiiii");

static void fontchar(int *x, int *y, int *w, int *h) {
    if (!fontdef) return;
    fontglyph g;
    g.x = short(*x);
    g.y = short(*y);
    // Zero takes the font's default: with defaultw 16, w 0 gives 16 and w 9 stays 9.
    g.w = short(*w ? *w : fontdef->defaultw);
    g.h = short(*h ? *h : fontdef->defaulth);
    fontdef->glyphs.add(g);
}
COMMAND(fontchar, "iiii");

bool usefont(const char *name) {
    bitmapfont *f = fonts ? fonts->find(name) : nullptr;
    // An unknown name leaves the current font selected.
    if (!f) return false;
    curfont = f;
    return true;
}
