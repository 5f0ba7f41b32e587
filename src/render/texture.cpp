// Images to GL textures, and the registry that shares them by path.
#include "render.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_opengl.h>
#include <GL/glu.h>

#include "../core/engine.h"

static nametable<gltexture> *textures = nullptr;
gltexture *fallbacktexture = nullptr;

static SDL_Surface *loadimage(const char *name, bool warn) {
    SDL_Surface *s = IMG_Load(locatefile(name, "rb"));
    if (!s) {
        if (warn) consoleprint("could not load texture %s", name);
        return nullptr;
    }
    int bpp = s->format->BitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        consoleprint("texture must be 8, 24, or 32 bpp: %s", name);
        SDL_FreeSurface(s);
        return nullptr;
    }
    return s;
}

// Anything but byte-ordered RGB or RGBA (palettes, BGR, 16-bit) is converted to RGBA first.
static SDL_Surface *uploadable(SDL_Surface *s, GLenum &format) {
    SDL_PixelFormat *f = s->format;
    if (f->BytesPerPixel == 3 && f->Rmask == 0xFF && f->Gmask == 0xFF00 && f->Bmask == 0xFF0000) {
        format = GL_RGB;
        return s;
    }
    if (f->BytesPerPixel == 4 && f->Rmask == 0xFF && f->Gmask == 0xFF00 && f->Bmask == 0xFF0000 && f->Amask == 0xFF000000u) {
        format = GL_RGBA;
        return s;
    }
    SDL_PixelFormat rgba;
    memset(&rgba, 0, sizeof(rgba));
    rgba.BitsPerPixel = 32;
    rgba.BytesPerPixel = 4;
    rgba.Rmask = 0xFF;
    rgba.Gmask = 0xFF00;
    rgba.Bmask = 0xFF0000;
    rgba.Amask = 0xFF000000u;
    rgba.Gshift = 8;
    rgba.Bshift = 16;
    rgba.Ashift = 24;
    rgba.alpha = 255;
    format = GL_RGBA;
    return SDL_ConvertSurface(s, &rgba, SDL_SWSURFACE);
}

static void uploadtexture(gltexture &t, SDL_Surface *image, int clamp, bool mipmap) {
    GLenum format = GL_RGBA;
    SDL_Surface *s = uploadable(image, format);
    if (!s) return;
    int bytes = s->format->BytesPerPixel, rowlen = s->w * bytes;
    // GL wants tight rows; SDL pads them to four bytes.
    unsigned char *tight = new unsigned char[(size_t)rowlen * s->h];
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y++) memcpy(tight + (size_t)y * rowlen, static_cast<unsigned char *>(s->pixels) + (size_t)y * s->pitch, rowlen);
    SDL_UnlockSurface(s);

    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, clamp & 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, clamp & 2 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    if (mipmap) {
        if (gluBuild2DMipmaps(GL_TEXTURE_2D, format, s->w, s->h, format, GL_UNSIGNED_BYTE, tight)) consoleprint("could not build mipmaps");
    } else glTexImage2D(GL_TEXTURE_2D, 0, format, s->w, s->h, 0, format, GL_UNSIGNED_BYTE, tight);

    delete[] tight;
    if (s != image) SDL_FreeSurface(s);
}

gltexture *gettexture(const char *path, int clamp, bool mipmap, bool warn) {
    fixedstring name;
    copystring(name, path);
    fixpath(name);
    if (textures) {
        if (gltexture *t = textures->find(name)) return t;
    }
    SDL_Surface *image = loadimage(name, warn);
    if (!image) return fallbacktexture;
    if (!textures) textures = new nametable<gltexture>;
    char *key = newstring(name);
    gltexture &t = textures->access(key, gltexture());
    t.name = key;
    t.w = image->w;
    t.h = image->h;
    t.bpp = image->format->BitsPerPixel;
    glGenTextures(1, &t.id);
    uploadtexture(t, image, clamp, mipmap);
    SDL_FreeSurface(image);
    return &t;
}

void bindtexturefile(const char *path, int clamp) {
    gltexture *t = gettexture(path, clamp, true, false);
    if (t) glBindTexture(GL_TEXTURE_2D, t->id);
}

// The GL objects end with the context; only the records go.
void freetextures() {
    if (!textures) return;
    textures->each([](const char *, gltexture &t) { freestring(t.name); });
    textures->clear();
    fallbacktexture = nullptr;
}
