// Pixels to GL textures, and the registry that shares them by key.
#include "worldrender.h"

#include <climits>

#include <SDL.h>
#include <SDL_opengl.h>
#include <GL/glu.h>

#include "../core/engine.h"
#include "../world/mapload.h"

// A minimum above the maximum keeps a variable out of the scripts' reach; setupgl writes these.
VAR(hwtexsize, 1, 0, 0);
VAR(hwcubetexsize, 1, 0, 0);
VAR(hwmaxaniso, 1, 0, 0);
VARP(maxtexsize, 0, 0, 4096);
VARP(texcompress, 0, 1024, 4096);
VARP(trilinear, 0, 1, 1);
VARP(bilinear, 0, 1, 1);
VARP(aniso, 0, 0, 16);
VARP(texreduce, 0, 0, 12);

static nametable<gltexture> *textures = nullptr;
gltexture *fallbacktexture = nullptr;

unsigned int imageformat(int bpp) {
    switch (bpp) {
    case 8: return GL_LUMINANCE;
    case 16: return GL_LUMINANCE_ALPHA;
    case 24: return GL_RGB;
    case 32: return GL_RGBA;
    default: return 0;
    }
}

int formatsize(unsigned int format) {
    switch (format) {
    case GL_ALPHA:
    case GL_LUMINANCE: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB: return 3;
    default: return 4;
    }
}

unsigned int compressedformat(unsigned int format, int w, int h) {
    if (!caps3tc || texcompress <= 0 || (w > h ? w : h) < texcompress) return format;
    switch (format) {
    case GL_RGB:
    case GL_RGB5:
    case GL_RGB8: return GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    case GL_RGBA: return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    default: return format;
    }
}

// Before set-up has read the hardware's limits there are none to keep to.
static int sizelimit(int hw) { return hw > 0 ? hw : INT_MAX; }

static bool ispow2(int n) { return n > 0 && !(n & (n - 1)); }

void fittexturesize(int &w, int &h, bool mipmap, unsigned int format, unsigned int target) {
    (void)format;
    if (mipmap) return;
    int limit = sizelimit(target == GL_TEXTURE_CUBE_MAP ? hwcubetexsize : hwtexsize);
    if (!capnpot && !(ispow2(w) && ispow2(h))) {
        for (int *d : {&w, &h}) {
            int p = 1;
            while (p < *d && p < (1 << 30)) p <<= 1;
            if (p > 1 && (p > limit || p - *d >= 2)) p /= 2;
            *d = p;
        }
    }
    // A very thin side stops at 1 rather than vanishing.
    while (w > limit || h > limit) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
}

static void uploadformat(unsigned int internal, GLenum &format, GLenum &type) {
    type = GL_UNSIGNED_BYTE;
    switch (internal) {
    case GL_DEPTH_COMPONENT: format = GL_DEPTH_COMPONENT, type = GL_FLOAT; break;
    case GL_RGB5:
    case GL_RGB8:
    case GL_RGB16: format = GL_RGB; break;
    case GL_RGBA8:
    case GL_RGBA16: format = GL_RGBA; break;
    case GL_RGBA32F_ARB:
    case GL_RGBA16F_ARB: format = GL_RGBA, type = GL_FLOAT; break;
    case GL_RGB32F_ARB:
    case GL_RGB16F_ARB: format = GL_RGB, type = GL_FLOAT; break;
    default: format = internal; break;
    }
}

void sendtexels(unsigned int id, int w, int h, const void *pixels, int clamp, bool mipmap, unsigned int internal, unsigned int target) {
    bool cubeface = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    GLenum bindtarget = cubeface ? GL_TEXTURE_CUBE_MAP : target;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (id) {
        glBindTexture(bindtarget, id);
        glTexParameteri(bindtarget, GL_TEXTURE_WRAP_S, clamp & 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        if (target != GL_TEXTURE_1D) glTexParameteri(bindtarget, GL_TEXTURE_WRAP_T, clamp & 2 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
        int anisolevel = aniso < hwmaxaniso ? aniso : hwmaxaniso;
        if (target == GL_TEXTURE_2D && capaniso && anisolevel > 0) glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisolevel);
        GLenum mag = bilinear ? GL_LINEAR : GL_NEAREST, min = mag;
        if (mipmap) {
            if (trilinear) min = bilinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
            else min = bilinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        }
        glTexParameteri(bindtarget, GL_TEXTURE_MAG_FILTER, mag);
        glTexParameteri(bindtarget, GL_TEXTURE_MIN_FILTER, min);
    }
    GLenum format, type;
    uploadformat(internal, format, type);

    int hwlimit = sizelimit(cubeface ? hwcubetexsize : hwtexsize);
    int limit = mipmap && maxtexsize > 0 && maxtexsize < hwlimit ? maxtexsize : hwlimit;
    unsigned char *scaled = nullptr;
    // A mipmapped texture only over the hardware's limit is left to GLU, which halves it anyway.
    if (pixels && (w > limit || h > limit) && (!mipmap || limit < hwlimit)) {
        int sw = w, sh = h;
        while (sw > limit || sh > limit) {
            sw = sw > 1 ? sw / 2 : 1;
            sh = sh > 1 ? sh / 2 : 1;
        }
        size_t texelbytes = (size_t)formatsize(format) * (type == GL_FLOAT ? sizeof(float) : 1);
        scaled = new unsigned char[(size_t)sw * sh * texelbytes];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gluScaleImage(format, w, h, type, pixels, sw, sh, type, scaled);
        w = sw;
        h = sh;
        pixels = scaled;
    }
    if (!mipmap || !pixels) {
        if (target == GL_TEXTURE_1D) glTexImage1D(target, 0, internal, w, 0, format, type, pixels);
        else glTexImage2D(target, 0, internal, w, h, 0, format, type, pixels);
    } else {
        GLenum compressed = compressedformat(internal, w, h);
        auto build = [&](GLenum fmt) {
            return target == GL_TEXTURE_1D ? gluBuild1DMipmaps(target, fmt, w, format, type, pixels)
                                           : gluBuild2DMipmaps(target, fmt, w, h, format, type, pixels);
        };
        int err = build(compressed);
        if (err && compressed != internal) err = build(internal);
        if (err) consoleprint("could not build mipmaps");
    }
    delete[] scaled;
}

gltexture *entertexture(const char *key) {
    if (!textures) textures = new nametable<gltexture>;
    gltexture *t = textures->find(key);
    if (!t) {
        char *name = newstring(key);
        t = &textures->access(name, gltexture());
        t->name = name;
    }
    return t;
}

static void freerecord(gltexture &t) {
    freestring(t.name);
    t.name = nullptr;
    delete[] t.alphamask;
    t.alphamask = nullptr;
}

gltexture *registertexture(const char *key, SDL_Surface *image, int clamp, bool mipmap, bool reducible) {
    gltexture *t = entertexture(key);
    // A replaced image makes any old mask wrong.
    delete[] t->alphamask;
    t->alphamask = nullptr;
    t->bpp = image->format->BitsPerPixel;
    t->w = image->w;
    t->h = image->h;
    glGenTextures(1, &t->id);

    int tw = t->w, th = t->h;
    if (reducible)
        for (int i = 0; i < texreduce; i++) {
            tw = tw > 1 ? tw / 2 : 1;
            th = th > 1 ? th / 2 : 1;
        }
    GLenum format = imageformat(t->bpp);
    fittexturesize(tw, th, mipmap, format, GL_TEXTURE_2D);

    unsigned char *pixels = packpixels(image), *scaled = nullptr;
    if (tw != t->w || th != t->h) {
        scaled = new unsigned char[(size_t)tw * th * formatsize(format)];
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gluScaleImage(format, t->w, t->h, GL_UNSIGNED_BYTE, pixels, tw, th, GL_UNSIGNED_BYTE, scaled);
    }
    sendtexels(t->id, tw, th, scaled ? scaled : pixels, clamp, mipmap, format, GL_TEXTURE_2D);
    delete[] scaled;
    freepackedpixels(image, pixels);
    SDL_FreeSurface(image);
    return t;
}

// The file part is normalised alone, so a "dir/.." in it cannot eat into a modifier in front.
static void normalisetexname(char *name) {
    char *file = name;
    if (name[0] == '<') {
        char *end = strchr(name, '>');
        if (end) file = end + 1;
    }
    fixpath(file);
}

// Textures asked for while the command line is read (a -r file defining a font) come before the GL
// context: their records are made at once and filled when the context exists.
struct heldtexture {
    gltexture *t;
    int clamp;
    bool mipmap, warn;
};
static growarray<heldtexture> heldtextures;

void uploadheldtextures() {
    for (int i = 0; i < heldtextures.length(); i++) {
        heldtexture &h = heldtextures[i];
        if (SDL_Surface *image = loadimage(h.t->name, nullptr, h.warn)) registertexture(h.t->name, image, h.clamp, h.mipmap, false);
    }
    heldtextures.setsize(0);
}

gltexture *gettexture(const char *path, int clamp, bool mipmap, bool warn) {
    fixedstring name;
    copystring(name, path);
    normalisetexname(name);
    if (textures) {
        if (gltexture *t = textures->find(name)) return t;
    }
    if (parsingoptions) {
        heldtexture h = {entertexture(name), clamp, mipmap, warn};
        heldtextures.add(h);
        return h.t;
    }
    SDL_Surface *image = loadimage(name, nullptr, warn);
    if (!image) return fallbacktexture;
    if (!screensurface) {
        // Without a window there is no GL to upload to (a model's skin found by world code in a
        // server or a tool): the record is kept and filled if a window comes.
        SDL_FreeSurface(image);
        heldtexture h = {entertexture(name), clamp, mipmap, warn};
        heldtextures.add(h);
        return h.t;
    }
    return registertexture(name, image, clamp, mipmap, false);
}

gltexture *findtexture(const char *key) { return textures ? textures->find(key) : nullptr; }

gltexture *loadmappreview(const char *path) {
    gltexture *t = gettexture(path, 0, true, false);
    return t != fallbacktexture ? t : nullptr;
}

void bindtexturefile(const char *path, int clamp) {
    gltexture *t = gettexture(path, clamp, true, false);
    if (t) glBindTexture(GL_TEXTURE_2D, t->id);
}

void makealphabits(gltexture &t) {
    if (t.alphamask || t.bpp != 32 || !t.name || t.name[0] == '<') return;
    SDL_Surface *s = readimage(t.name);
    if (!s) return;
    // The mask is indexed by the record's size, so a file changed since then gets none.
    if (s->format->BytesPerPixel == 4 && s->w == t.w && s->h == t.h) {
        int rowbytes = (t.w + 7) / 8;
        t.alphamask = new unsigned char[(size_t)rowbytes * t.h]();
        for (int y = 0; y < t.h; y++) {
            const unsigned char *p = static_cast<unsigned char *>(s->pixels) + (size_t)y * s->pitch;
            unsigned char *bits = t.alphamask + (size_t)y * rowbytes;
            for (int x = 0; x < t.w; x++)
                if (p[x * 4 + 3]) bits[x / 8] |= 1 << (x % 8);
        }
    }
    SDL_FreeSurface(s);
}

// The GL objects end with the context; only the records go.
void freetextures() {
    if (!textures) return;
    textures->each([](const char *, gltexture &t) { freerecord(t); });
    delete textures;
    textures = nullptr;
    fallbacktexture = nullptr;
    // The sky keeps its name and loads its faces again when next drawn.
    for (gltexture *&f : skyfaces) f = nullptr;
    for (gltexture *&c : causticstextures) c = nullptr;
}
