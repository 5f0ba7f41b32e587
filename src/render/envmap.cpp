// Environment maps: named cube maps loaded from six face images.
#include "worldrender.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <GL/glu.h>

#include "../core/engine.h"
#include "../core/files.h"

static const GLenum cubefaces[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
                                    GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Y};
static const char *const cubesuffixes[6] = {"ft", "bk", "lf", "rt", "dn", "up"};

gltexture *loadcubemap(const char *pattern, bool mipmap, bool warn) {
    if (!capcubemap) return nullptr;
    fixedstring key;
    copystring(key, pattern);
    fixpath(key);
    if (gltexture *t = findtexture(key)) return t;
    const char *star = strchr(key, '*');
    SDL_Surface *faces[6] = {};
    int side = 0;
    for (int i = 0; i < 6; i++) {
        fixedstring name;
        if (star) {
            formatstr(name, "%.*s%s%s", (int)(star - key), key, cubesuffixes[i], star + 1);
        } else copystring(name, key);
        faces[i] = loadimage(name, nullptr, warn);
        bool bad = !faces[i];
        if (!bad && imageformat(faces[i]->format->BitsPerPixel) != imageformat(faces[0]->format->BitsPerPixel)) {
            if (warn) consoleprint("cubemap texture %s doesn't match other sides' format", name);
            bad = true;
        }
        if (bad) {
            for (int j = 0; j <= i; j++)
                if (faces[j]) SDL_FreeSurface(faces[j]);
            return nullptr;
        }
        if (faces[i]->w > side) side = faces[i]->w;
        if (faces[i]->h > side) side = faces[i]->h;
    }
    gltexture *t = entertexture(key);
    t->bpp = faces[0]->format->BitsPerPixel;
    t->w = t->h = side;
    GLenum format = imageformat(t->bpp);
    int tw = side, th = side;
    fittexturesize(tw, th, mipmap, format, GL_TEXTURE_CUBE_MAP);
    glGenTextures(1, &t->id);
    unsigned char *scaled = nullptr;
    for (int i = 0; i < 6; i++) {
        SDL_Surface *f = faces[i];
        unsigned char *pixels = packpixels(f);
        const void *data = pixels;
        if (f->w != tw || f->h != th) {
            if (!scaled) scaled = new unsigned char[(size_t)tw * th * formatsize(format)];
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            gluScaleImage(format, f->w, f->h, GL_UNSIGNED_BYTE, pixels, tw, th, GL_UNSIGNED_BYTE, scaled);
            data = scaled;
        }
        sendtexels(i ? 0 : t->id, tw, th, data, 3, mipmap, format, cubefaces[i]);
        freepackedpixels(f, pixels);
        SDL_FreeSurface(f);
    }
    delete[] scaled;
    return t;
}

gltexture *fetchenvmap(const char *name, bool mipmap, bool warn) {
    if (!capcubemap) return nullptr;
    fixedstring path;
    formatstr(path, "packages/%s", name);
    fixpath(path);
    if (strchr(path, '*')) return loadcubemap(path, mipmap, warn);
    fixedstring pattern;
    formatstr(pattern, "%s_*.jpg", path);
    gltexture *t = loadcubemap(pattern, mipmap, false);
    if (!t) {
        formatstr(pattern, "%s_*.png", path);
        t = loadcubemap(pattern, mipmap, false);
    }
    if (!t && warn) consoleprint("could not load envmap %s", name);
    return t;
}

bool renderingenvmapface = false;

// Environment maps are not captured yet: every id has no cube map.
unsigned int envmaptexture(int id) {
    (void)id;
    return 0;
}
