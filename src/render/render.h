// The renderer as the rest of the engine sees it: GL set-up, textures, the frame and the camera.
#ifndef KM_RENDER_H
#define KM_RENDER_H

#include <cstdio>

#include "../core/geom.h"

// A texture made from an image file, registered under its normalised path; never moved or freed
// before shutdown.
struct gltexture {
    char *name = nullptr;
    int w = 0, h = 0; // of the image, before any fitting for upload
    int bpp = 0;
    unsigned int id = 0;
};

extern int shaders, shaderprecision;
extern int shaderpath; // 0 fixed function, 1 assembly programs, 2 high-level shaders
extern bool capstencil;
extern int hwtexsize;
extern gltexture *fallbacktexture;
extern vec aimpoint;

// Called once after the video mode is set, with what the mode actually has (0 for a dropped feature).
void setupgl(int w, int h, int colorbits, int depthbits, int fsaa);
void loadstdshaders();

// clamp: bit 0 clamps s, bit 1 clamps t. Answers fallbacktexture when the image cannot be loaded.
gltexture *gettexture(const char *path, int clamp, bool mipmap, bool warn);
void bindtexturefile(const char *path, int clamp);
void freetextures();

void updatecamvectors();
void renderframe(int w, int h);
void savecrosshairsetting(FILE *f);

#endif
