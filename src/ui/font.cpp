// Bitmap fonts: the font table defined from script, measuring, wrapping and drawing with colour codes.
#include "ui.h"

#include <climits>

#include <SDL_opengl.h>

#include "../render/render.h"

// Keeps named bitmap fonts and measures, fits and draws text with the current one. Script first
// names a font with font, then adds its glyphs in character order with fontchar; usefont makes it
// current. Measuring, fitting and drawing all move the pen through advance, so their widths agree,
// and all of them treat a form feed and the byte after it as a colour code without width. With no
// current font, nothing is drawn and text has no width.
enum { MAXSAVEDCOLOURS = 8 };

const unsigned char fontcolours[NUMFONTCOLOURS][3] = {
    {64, 255, 128},  // green
    {96, 160, 255},  // blue
    {255, 192, 64},  // yellow
    {255, 64, 64},   // red
    {128, 128, 128}, // grey
    {192, 64, 192},  // magenta
    {255, 128, 0},   // orange
};

static nametable<bitmapfont> *fonts = nullptr;
bitmapfont *curfont = nullptr;
static bitmapfont *fontdef = nullptr;

// Each name is one allocation, used both as table key and as the font's name, so it is freed once
// here, before the table goes. Clearing the pointers makes later calls see no font.
static struct fontsowner {
    ~fontsowner() {
        if (!fonts) return;
        fonts->each([](const char *, bitmapfont &f) { freestring(f.name); });
        delete fonts;
        fonts = nullptr;
        curfont = fontdef = nullptr;
    }
} fontsowner;

static void font(char *name, char *texture, int *dw, int *dh, int *ox, int *oy, int *ow, int *oh) {
    if (!fonts) fonts = new nametable<bitmapfont>;
    bitmapfont *f = fonts->find(name);
    if (!f) {
        char *key = newstring(name);
        f = &fonts->access(key, bitmapfont());
        f->name = key;
    }
    f->texture = gettexture(texture, 0, true, true);
    // Defining an existing font again reuses its entry, so the old glyphs must go before fontchar
    // appends the new ones.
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
    // A width or height of zero takes the font's default. Glyphs get no character code: the first
    // one added is '!', the next '"', and so on.
    g.w = short(*w ? *w : fontdef->defaultw);
    g.h = short(*h ? *h : fontdef->defaulth);
    fontdef->glyphs.add(g);
}
COMMAND(fontchar, "iiii");

bool usefont(const char *name) {
    bitmapfont *f = fonts ? fonts->find(name) : nullptr;
    if (!f) return false;
    curfont = f;
    return true;
}

// Character codes are signed bytes, so bytes of 128 and more have no glyph.
static const fontglyph *glyphof(int c) {
    // Glyph 0 is character 33, so 'A' (65) is glyph 32. Space and control codes give a negative
    // index and no glyph.
    int i = c - 33;
    if (!curfont || i < 0 || i >= curfont->glyphs.length()) return nullptr;
    return &curfont->glyphs[i];
}

static int clampint(long long v) { return v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : (int)v); }

// x after byte c, tab stops counted from start. Wide arithmetic, so no text can overflow it.
static long long advance(int c, long long x, long long start) {
    if (!curfont) return x;
    long long dw = curfont->defaultw;
    if (c == '\t') {
        long long stop = 8 * dw;
        // With a default width of 32 the stops are 256 apart: x 300 goes to 512, and x 256 also
        // goes to 512, since a tab always moves on.
        return stop > 0 ? start + ((x - start) / stop + 1) * stop : x;
    }
    if (c == ' ') return x + dw;
    if (const fontglyph *g = glyphof(c)) return x + g->w + 1;
    return x;
}

int charadvance(int c, int x) {
    // The cast gives bytes of 128 and more the same negative codes that the string functions read.
    c = (signed char)c;
    if (!curfont) return x;
    long long stop = 8LL * curfont->defaultw;
    if (c == '\t') return stop > 0 ? clampint((((long long)x + stop) / stop) * stop) : x;
    return clampint(advance(c, x, 0));
}

int measuretext(const char *text, int n) {
    if (!text || !n) return 0;
    long long x = 0;
    const signed char *p = reinterpret_cast<const signed char *>(text);
    // n counts bytes, not visible characters, and a colour code uses two of them; a negative n
    // measures the whole text.
    for (long long used = 0; *p && (n < 0 || used < n);) {
        if (*p == '\f') {
            if (!p[1]) break;
            p += 2;
            used += 2;
            continue;
        }
        x = advance(*p++, x, 0);
        used++;
    }
    return clampint(x);
}

int textfitchars(const char *text, int maxwidth) {
    if (!text) return 0;
    long long x = 0;
    int i = 0;
    while (text[i]) {
        if (text[i] == '\f') {
            // A lone escape at the end counts as fitting, so the result can still reach the full
            // length.
            if (!text[i + 1]) return i + 1;
            i += 2;
            continue;
        }
        x = advance((signed char)text[i], x, 0);
        // The character that crosses the limit is left out, while one ending exactly on it fits.
        // The result is 0 when even the first is too wide, so a caller that wraps in a loop must
        // make its own progress.
        if (x > maxwidth) return i;
        i++;
    }
    return i;
}

void textscreenfit(int &w, int &h) {
    // An unusable size (a minimised window) gets the smallest text screen; a huge one is held where
    // three times it still fits the 2D projection's arithmetic.
    const long long most = 1 << 24;
    if (w <= 0 || h <= 0) {
        w = 640;
        h = 480;
        return;
    }
    if (w >= 640 && h >= 480) {
        w = (int)(w < most ? w : most);
        h = (int)(h < most ? h : most);
        return;
    }
    // The smaller side is raised to its minimum and the shape is kept: 800 x 400 becomes 960 x
    // 480, while 400 x 800 would be only 240 wide and so becomes 640 x 1280.
    long long wide = (long long)w * 480 / h;
    if (wide >= 640) {
        w = (int)(wide < most ? wide : most);
        h = 480;
    } else {
        long long high = (long long)h * 640 / w;
        h = (int)(high < most ? high : most);
        w = 640;
    }
}

// Texture coordinates stay inside the image, so a glyph rectangle beyond it repeats no other glyph.
static float texcoord(int pixel, int size) {
    float t = float(pixel) / size;
    return t < 0 ? 0 : (t > 1 ? 1 : t);
}

void drawtextrgba(const char *text, int x, int y, int r, int g, int b, int a) {
    if (!curfont || !text) return;
    gltexture *tex = curfont->texture;
    bool textured = tex && tex->w > 0 && tex->h > 0;
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The texture has to be bound before glBegin, as OpenGL allows no binding between glBegin and
    // glEnd.
    if (textured) glBindTexture(GL_TEXTURE_2D, tex->id);
    unsigned char colour[3] = {(unsigned char)clampval(r, 0, 255), (unsigned char)clampval(g, 0, 255), (unsigned char)clampval(b, 0, 255)};
    unsigned char alpha = (unsigned char)clampval(a, 0, 255);
    unsigned char saved[MAXSAVEDCOLOURS][3];
    int numsaved = 0;
    unsigned char current[3] = {colour[0], colour[1], colour[2]};

    glBegin(GL_QUADS);
    glColor4ub(current[0], current[1], current[2], alpha);
    long long cx = x;
    for (const signed char *p = reinterpret_cast<const signed char *>(text); *p; p++) {
        if (*p == '\f') {
            int code = p[1];
            if (!code) break;
            p++;
            // A digit picks a table colour, 's' saves the current colour, 'r' brings back the last
            // one saved, and any other byte returns to the colour passed in. Saves beyond eight
            // are dropped, and alpha stays the same throughout.
            if (code >= '0' && code < '0' + NUMFONTCOLOURS) memcpy(current, fontcolours[code - '0'], 3);
            else if (code == 's') {
                if (numsaved < MAXSAVEDCOLOURS) memcpy(saved[numsaved++], current, 3);
                continue;
            } else if (code == 'r') {
                if (!numsaved) continue;
                memcpy(current, saved[--numsaved], 3);
            } else memcpy(current, colour, 3);
            glColor4ub(current[0], current[1], current[2], alpha);
            continue;
        }
        const fontglyph *gl = glyphof(*p);
        if (gl && textured) {
            int tw = tex->w, th = tex->h;
            float u1 = texcoord(gl->x + curfont->offsetx, tw), v1 = texcoord(gl->y + curfont->offsety, th);
            float u2 = texcoord(gl->x + gl->w + curfont->offsetw, tw), v2 = texcoord(gl->y + gl->h + curfont->offseth, th);
            float x1 = float(cx), y1 = float(y), x2 = float(cx + gl->w), y2 = float(y + gl->h);
            texturedquad(x1, y1, x2, y2, u1, v1, u2, v2);
        }
        // The pen moves even when no quad was drawn, so text keeps its spacing without a usable
        // texture. Tab stops count from x, where the text starts.
        cx = advance(*p, cx, x);
    }
    glEnd();
}

void drawtext(const char *text, int x, int y) { drawtextrgba(text, x, y, 255, 255, 255, 255); }

void drawtextfmt(const char *fmt, int x, int y, ...) {
    fixedstring text;
    va_list args;
    va_start(args, y);
    vformatstr(text, fmt, args);
    va_end(args);
    drawtext(text, x, y);
}
