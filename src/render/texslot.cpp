// Texture slots: the texture command, the material slots, and loading a slot's layers on first use,
// merged into as few textures as the rendering path needs and shared through combined registry keys.
#include "shader.h"

#include <SDL.h>

#include "../core/command.h"
#include "../core/engine.h"
#include "../core/files.h"
#include "../world/lighting.h"
#include "../world/material.h"

// Scripts read it; only the texture commands change it.
VAR(slotcount, 1, 0, 0);
// Each regular slot is allocated on its own, so a reference from useslot stays valid while the
// list grows, until texturereset deletes the slot.
growarray<texslot *> slots;
// Indexed by material number; useslot and slotshader reach entry n as slot -n.
texslot materialslots[NUMMATERIALSLOTS];

// The material whose slot the layers after its "c" line go to; -1 after a regular slot.
static int lastmaterial = -1;
static texslot *defaultslot = nullptr;

// Frees the strings and declarations the slot owns but only drops its texture pointers, because
// the registry may share those textures with other slots.
static void clearslot(texslot &s) {
    s.layers.setsize(0);
    s.shader = nullptr;
    for (int i = 0; i < s.params.length(); i++) freeparamdecl(s.params[i]);
    s.params.setsize(0);
    s.loaded = false;
    freestring(s.grass);
    s.grass = nullptr;
    s.grasstex = nullptr;
    s.preview = nullptr;
}

void texturereset() {
    for (int i = 0; i < slots.length(); i++) {
        clearslot(*slots[i]);
        delete slots[i];
    }
    slots.setsize(0);
    slotcount = 0;
}
COMMAND(texturereset, "");

void materialreset() {
    for (texslot &s : materialslots) clearslot(s);
}
COMMAND(materialreset, "");

// The slots are the program's until it ends; let them go before the lists do.
static struct slotowner {
    // Statics of one file are destroyed in reverse order, so this object has to stay declared
    // below slots and materialslots.
    ~slotowner() {
        texturereset();
        materialreset();
        delete defaultslot;
        defaultslot = nullptr;
    }
} slotowner;

// A letter's position is the layer kind it stands for, as "n" gives 3, so the order must match the
// LAYER_ values.
static const char layerletters[] = "cudngsze";

static int layerkind(const char *arg) {
    if (arg[0] && !arg[1])
        for (int i = 0; layerletters[i]; i++)
            if (arg[0] == layerletters[i]) return i;
    return parseint(arg);
}

// A diffuse layer opens a slot and any other kind joins the slot opened last, so the order of the
// script's lines decides where a layer lands. A material's diffuse line returns to that material's
// slot without emptying it; materialreset does that.
static void texture(char *kindname, char *file, int *rotation, int *xoffset, int *yoffset, float *scale) {
    if (slots.length() >= MAXSLOTS) return;
    int kind = layerkind(kindname), mat = materialbyname(kindname);
    texslot *s;
    if (kind == LAYER_DIFFUSE) {
        if (mat >= 0) {
            lastmaterial = mat;
            s = &materialslots[mat];
        } else {
            lastmaterial = -1;
            s = slots.add(new texslot);
            slotcount = slots.length();
        }
        assignslotshader(*s);
    } else if (lastmaterial >= 0) s = &materialslots[lastmaterial];
    else if (!slots.empty()) s = slots.last();
    else return;
    // Makes the next loading useslot run loadslot again, so the new layer gets its texture and its
    // merges.
    s->loaded = false;
    if (s->layers.length() >= MAXSLOTLAYERS) consoleprint("warning: too many textures in slot %d", slotcount);
    texlayer &l = s->layers.add();
    l.kind = kind;
    l.tex = nullptr;
    l.rotation = *rotation > 0 ? *rotation : 0;
    l.xoffset = *xoffset > 0 ? *xoffset : 0;
    l.yoffset = *yoffset > 0 ? *yoffset : 0;
    l.scale = *scale > 0 ? *scale : 0;
    l.mergedinto = -1;
    copystring(l.name, file, sizeof(l.name));
    fixpath(l.name);
}
COMMAND(texture, "ssiiif");

static void autograss(char *file) {
    // Without a regular slot there is nothing the name could belong to.
    if (slots.empty()) return;
    texslot &s = *slots.last();
    freestring(s.grass);
    fixedstring name;
    if (file[0]) formatstr(name, "packages/%s", file);
    else copystring(name, "data/grass.png");
    s.grass = newstring(name);
}
COMMAND(autograss, "s");

static void loadslot(texslot &s);

static bool ismaterialslot(const texslot &s) { return &s >= materialslots && &s < materialslots + NUMMATERIALSLOTS; }

// Some slot is always returned: -3 is materialslots[3], a number out of range falls back to slot
// 0, and with no slots at all one empty default is made and kept. Without load the layers may
// still have no textures.
texslot &useslot(int n, bool load) {
    texslot *s;
    if (n < 0 && n > -NUMMATERIALSLOTS) s = &materialslots[-n];
    else if (slots.inrange(n)) s = slots[n];
    else if (!slots.empty()) s = slots[0];
    else {
        if (!defaultslot) defaultslot = new texslot;
        s = defaultslot;
    }
    if (load && !s->loaded) loadslot(*s);
    return *s;
}

// Loads nothing and, unlike useslot, answers a number out of range with the default shader. The
// result can be null, since clearslot leaves a slot without a shader.
shaderentry *slotshader(int n) {
    if (n < 0 && n > -NUMMATERIALSLOTS) return materialslots[-n].shader;
    if (slots.inrange(n)) return slots[n]->shader;
    return stdshaderdefault;
}

int slotshadertype(int n) {
    shaderentry *s = slotshader(n);
    return s ? s->type : 0;
}

// --- combined keys ---

static void appendkey(growarray<char> &key, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void appendkey(growarray<char> &key, const char *fmt, ...) {
    char part[MAXSTRLEN + 16];
    va_list args;
    va_start(args, fmt);
    vsnprintf(part, sizeof(part), fmt, args);
    va_end(args);
    // The key stays a terminated string between calls, so the old terminator goes first: "a.jpg"
    // and then "#1" must read "a.jpg#1".
    if (!key.empty() && !key.last()) key.pop();
    for (const char *c = part; *c; c++) key.add(*c);
    key.add('\0');
}

static void glowscale(texslot &slot, float v[3]) {
    const paramdecl *p = findslotparam(slot, "glowscale", PARAM_PIXEL, 0);
    if (!p) p = findslotparam(slot, "glowscale", PARAM_VERTEX, 0);
    for (int i = 0; i < 3; i++) v[i] = p ? p->values[i] : 1;
}

// Spells out the file and its modifiers, so layers that agree in them can share a texture:
// wall.jpg with rotation 1 and offsets 8 and 0 gives "packages/wall.jpg#1+8,0". A merged layer
// starts with "&", so mergedinto has to be set before the call.
void addlayerkey(growarray<char> &key, texslot &slot, const texlayer &l) {
    if (l.mergedinto >= 0) appendkey(key, "&");
    fixedstring file;
    formatstr(file, "packages/%s", l.name);
    fixpath(file);
    appendkey(key, "%s", file);
    if (l.rotation) appendkey(key, "#%d", l.rotation);
    if (l.xoffset || l.yoffset) appendkey(key, "+%d,%d", l.xoffset, l.yoffset);
    // On the fixed path loadslot multiplies the glow into the pixels, so the factors belong in the
    // key; with shaders the pixels do not depend on them.
    if (l.kind == LAYER_GLOW && (!shaderpath || l.mergedinto >= 0)) {
        float g[3];
        glowscale(slot, g);
        appendkey(key, "?%.2f,%.2f,%.2f", g[0], g[1], g[2]);
    }
}

// --- loading ---

static inline unsigned char *pixelrow(SDL_Surface *s, int y) { return static_cast<unsigned char *>(s->pixels) + (size_t)y * s->pitch; }

// Results below 0 are kept at 0: a texel never wraps round to bright.
static inline unsigned char clampbyte(int v) { return (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// What a merged image contributes is read from its first three bytes, which a grey image lacks.
static SDL_Surface *atleastrgb(SDL_Surface *s) { return s->format->BytesPerPixel < 3 ? creatergbsurface(s) : s; }

// Frees m and may return a surface other than base, so the caller has to go on with the result.
static SDL_Surface *mergelayer(SDL_Surface *base, int basekind, SDL_Surface *m, int kind) {
    if (m->w != base->w || m->h != base->h) m = scalesurface(m, base->w, base->h);
    // With shaders the merged layer becomes the base's alpha: a specular texel of 30, 60, 90 is
    // stored as 60, while a depth map gives its first byte.
    if (shaderpath) {
        if (base->format->BitsPerPixel != 32) base = creatergbsurface(base);
        if (kind == LAYER_SPEC) m = atleastrgb(m);
        int mb = m->format->BytesPerPixel;
        for (int y = 0; y < base->h; y++) {
            unsigned char *d = pixelrow(base, y);
            const unsigned char *src = pixelrow(m, y);
            for (int x = 0; x < base->w; x++, d += 4, src += mb)
                d[3] = kind == LAYER_SPEC ? (unsigned char)((src[0] + src[1] + src[2]) / 3) : src[0];
        }
    } else if (basekind == LAYER_DIFFUSE && (kind == LAYER_NORMAL || (kind == LAYER_DECAL && m->format->BytesPerPixel == 4))) {
        // A decal without alpha never gets here, having no coverage to blend by; it is freed below
        // and the base stays unchanged.
        base = atleastrgb(base);
        if (kind == LAYER_NORMAL) m = atleastrgb(m);
        int bb = base->format->BytesPerPixel, mb = m->format->BytesPerPixel;
        for (int y = 0; y < base->h; y++) {
            unsigned char *d = pixelrow(base, y);
            const unsigned char *src = pixelrow(m, y);
            for (int x = 0; x < base->w; x++, d += bb, src += mb)
                for (int c = 0; c < 3; c++) {
                    // The third byte is the normal's z, and 255 keeps the colour: 200 with a z of
                    // 200 becomes 200 * 145 / 255 = 113. Below 128 the factor is negative and the
                    // texel turns black.
                    if (kind == LAYER_NORMAL) d[c] = clampbyte(d[c] * (2 * src[2] - 255) / 255);
                    else d[c] = (unsigned char)((src[c] * src[3] + d[c] * (255 - src[3])) / 255);
                }
        }
    }
    SDL_FreeSurface(m);
    return base;
}

static void scaleglow(SDL_Surface *s, const float g[3]) {
    int bytes = s->format->BytesPerPixel, chans = bytes < 3 ? bytes : 3;
    for (int y = 0; y < s->h; y++) {
        unsigned char *p = pixelrow(s, y);
        for (int x = 0; x < s->w; x++, p += bytes)
            for (int c = 0; c < chans; c++) {
                float v = p[c] * g[chans == 3 ? c : 0];
                // Converting a float outside a byte's range is undefined, so it is clamped first;
                // the negated test also sends a NaN to 0.
                p[c] = !(v > 0) ? 0 : (v >= 255 ? 255 : (unsigned char)v);
            }
    }
}

// Which layers a base layer takes in on this path: all decals and normal maps on the fixed path, the
// first specular map into a diffuse and the first depth map into a normal map with shaders.
static bool mergesinto(int basekind, int kind) {
    if (!shaderpath) return basekind == LAYER_DIFFUSE && (kind == LAYER_DECAL || kind == LAYER_NORMAL);
    return (basekind == LAYER_DIFFUSE && kind == LAYER_SPEC) || (basekind == LAYER_NORMAL && kind == LAYER_DEPTH);
}

// Each layer that no other has taken in writes its whole key, merged layers included, before
// looking it up; only a miss reads images and merges them.
static void loadslot(texslot &s) {
    bool material = ismaterialslot(s);
    // Merges are worked out afresh, so a slot loaded again after a new layer keeps its keys whole.
    for (int i = 0; i < s.layers.length(); i++) {
        s.layers[i].mergedinto = -1;
        s.layers[i].tex = nullptr;
    }
    for (int i = 0; i < s.layers.length(); i++) {
        texlayer &l = s.layers[i];
        if (l.mergedinto >= 0) continue;
        if (l.kind == LAYER_ENVMAP) {
            if (capcubemap && (shaderpath || material)) l.tex = fetchenvmap(l.name, true, true);
            continue;
        }
        // On this path a regular slot loads only diffuse and glow layers; a decal or normal map
        // keeps the fallback unless a diffuse layer takes it in.
        if (!shaderpath && !material && l.kind != LAYER_DIFFUSE && l.kind != LAYER_GLOW) {
            l.tex = fallbacktexture;
            continue;
        }
        growarray<char> key;
        addlayerkey(key, s, l);
        for (int j = 0; j < s.layers.length(); j++) {
            texlayer &m = s.layers[j];
            if (j == i || m.mergedinto >= 0 || !mergesinto(l.kind, m.kind)) continue;
            m.mergedinto = i;
            // A layer listed before its base has already been given a texture of its own, which is
            // dropped here.
            m.tex = nullptr;
            addlayerkey(key, s, m);
            // With shaders a base has one alpha channel to fill, so further matches stay layers of
            // their own.
            if (shaderpath) break;
        }
        if ((l.tex = findtexture(key.getbuf()))) continue;
        SDL_Surface *image = loadimage(nullptr, &l, true);
        if (!image) {
            l.tex = fallbacktexture;
            continue;
        }
        // Follows the order the key was written in, which shows in the pixels: a later decal
        // covers an earlier one.
        for (int j = 0; j < s.layers.length(); j++) {
            if (s.layers[j].mergedinto != i) continue;
            SDL_Surface *m = loadimage(nullptr, &s.layers[j], true);
            if (m) image = mergelayer(image, l.kind, m, s.layers[j].kind);
        }
        if (!shaderpath && l.kind == LAYER_GLOW) {
            float g[3];
            glowscale(s, g);
            scaleglow(image, g);
        }
        l.tex = registertexture(key.getbuf(), image, 0, true, true);
    }
    // Set even when an image failed, so the fallback stays and the file is not tried again at
    // every use.
    s.loaded = true;
}

// Shows the first layer alone, without loading the slot. The key's prefix keeps the small image
// apart from the full texture of the same file.
gltexture *slotpreview(texslot &s) {
    if (s.preview) return s.preview;
    if (s.layers.empty()) return fallbacktexture;
    growarray<char> key;
    appendkey(key, "<thumbnail>");
    addlayerkey(key, s, s.layers[0]);
    fixpath(key.getbuf() + strlen("<thumbnail>"));
    if ((s.preview = findtexture(key.getbuf()))) return s.preview;
    SDL_Surface *image = loadimage(nullptr, &s.layers[0], false);
    if (!image) return s.preview = fallbacktexture;
    // Taken before scaling: a 512 by 256 image is uploaded at 64 by 64, yet its record ends up
    // holding 512 by 256.
    int w = image->w, h = image->h;
    if (w > 64 || h > 64) image = scalesurface(image, w < 64 ? w : 64, h < 64 ? h : 64);
    gltexture *t = registertexture(key.getbuf(), image, 0, false, false);
    t->w = w;
    t->h = h;
    return s.preview = t;
}
