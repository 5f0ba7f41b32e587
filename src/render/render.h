// The renderer as the rest of the engine sees it: GL set-up, textures, the frame and the camera.
#ifndef KM_RENDER_H
#define KM_RENDER_H

#include <cstdio>

#include "../core/geom.h"
#include "../core/tools.h"
#include "geometry.h"

// A texture made from an image file, registered under its normalised path; never moved or freed
// before shutdown.
struct gltexture {
    char *name = nullptr;
    int w = 0, h = 0; // of the image, before any fitting for upload
    int bpp = 0;
    unsigned int id = 0;
    unsigned char *alphamask = nullptr; // owned; one bit per pixel, rows of (w + 7) / 8 bytes, once made
};

extern int shaderpath; // 0 fixed function, 1 assembly programs, 2 high-level shaders
extern bool capstencil;
extern int hwtexsize;
extern gltexture *fallbacktexture;
extern vec aimpoint;
// Vertices drawn this frame outside the world's arrays (text, HUD, console box, gui); zeroed each frame.
extern int statextraverts;
// One textured rectangle of an open GL_QUADS batch, counted in statextraverts.
void texturedquad(float x1, float y1, float x2, float y2, float u1, float v1, float u2, float v2);

// Called once after the video mode is set, with what the mode actually has (0 for a dropped feature).
void setupgl(int w, int h, int colorbits, int depthbits, int fsaa);
void loadstdshaders();

// clamp: bit 0 clamps s, bit 1 clamps t. Answers fallbacktexture when the image cannot be loaded.
gltexture *gettexture(const char *path, int clamp, bool mipmap, bool warn);
// Fills the textures asked for before the GL context existed; start-up calls it once the context does.
void uploadheldtextures();
void bindtexturefile(const char *path, int clamp);
// The record under key, or none; nothing is loaded.
gltexture *findtexture(const char *key);
// The record under key, entered empty when absent (for textures made other than by registertexture).
gltexture *entertexture(const char *key);
// A named cube map from packages/ (name with "*" for the face suffix, else "_*.jpg" then "_*.png"); none without one.
gltexture *fetchenvmap(const char *name, bool mipmap, bool warn);
gltexture *loadcubemap(const char *pattern, bool mipmap, bool warn);
void freetextures();

// Images and texture upload (image.cpp, texture.cpp). GL enums are passed as unsigned int.
struct SDL_Surface;

// One layer of a texture slot, as far as image loading reads it.
struct texlayer {
    int kind = 0; // 3 is a normal map
    gltexture *tex = nullptr;
    char name[260] = "";
    int rotation = 0, xoffset = 0, yoffset = 0;
    float scale = 0;
    int mergedinto = -1;
};

// Texture settings, registered as script variables in texture.cpp; setupgl fills the hw ones.
extern int hwtexsize, hwcubetexsize, hwmaxaniso;
extern int maxtexsize, texcompress, trilinear, bilinear, aniso, texreduce;
// Capability flags set by setupgl.
extern bool capnpot, caps3tc, capaniso;

enum { MAXIMAGESIDE = 8192, MAXIMAGEPIXELS = 4096 * 4096, MAXIMAGEFILE = 64 << 20 };
enum imagefault { IMAGEFAULT_NONE, IMAGEFAULT_FILE, IMAGEFAULT_FORMAT, IMAGEFAULT_DAMAGED, IMAGEFAULT_SIZE, IMAGEFAULT_DEPTH };
// Decodes BMP, TGA, PNG or JPG bytes; the name's extension tells TGA apart. The result has 8
// (luminance), 24 (R, G, B) or 32 (R, G, B, A) bits per pixel in byte order, whatever the file held,
// in rows of its pitch. Null for damaged, unsupported or oversized data, with the reason in fault.
SDL_Surface *decodeimage(const unsigned char *data, size_t len, const char *name, imagefault *fault = nullptr);
// The bytes of a data file (new[]), null when missing, empty, too large or outside the data folders.
unsigned char *readimagefile(const char *name, size_t &len);
SDL_Surface *readimage(const char *name, imagefault *fault = nullptr);
// Reads a file with an optional <modifier> in front of its name; a layer without a name supplies one.
SDL_Surface *loadimage(const char *name, const texlayer *layer, bool warn);
// Images past decodeimage hold 8 (luminance), 16 (luminance, alpha), 24 or 32 bits per pixel in byte
// order. Each of these frees the image it is given when it answers another.
SDL_Surface *texrotate(SDL_Surface *s, int rotation, int kind);
SDL_Surface *texoffset(SDL_Surface *s, int xoffset, int yoffset);
void texmad(SDL_Surface *s, const float mul[3], const float add[3]);
void texdup(SDL_Surface *s, int srcchan, int dstchan);
SDL_Surface *texffmask(SDL_Surface *s, int value);
SDL_Surface *creatergbsurface(SDL_Surface *s);
SDL_Surface *scalesurface(SDL_Surface *s, int w, int h); // needs a GL context (GLU)
// A copy of the pixels as tight rows, or the surface's own when they already are; free with
// freepackedpixels.
unsigned char *packpixels(SDL_Surface *s);
void freepackedpixels(SDL_Surface *s, unsigned char *pixels);

unsigned int imageformat(int bpp); // GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA or 0
int formatsize(unsigned int format);
unsigned int compressedformat(unsigned int format, int w, int h);
void fittexturesize(int &w, int &h, bool mipmap, unsigned int format, unsigned int target);
// The one way pixels enter a GL texture; id 0 uploads into the texture already bound.
void sendtexels(unsigned int id, int w, int h, const void *pixels, int clamp, bool mipmap, unsigned int internalformat, unsigned int target);
// Takes the image and frees it; a key already present gets a new GL texture in its old record.
gltexture *registertexture(const char *key, SDL_Surface *image, int clamp, bool mipmap, bool reducible);
void makealphabits(gltexture &t);

// Lightmap textures (lightmaptextures.cpp).
extern growarray<unsigned int> lightmapglids; // GL texture name per lightmap id
int ensurelmglids(); // returns page count + reserved ids

// Normal-map tools (normalmaptools.cpp). TGA output is bottom row first, BGR or BGRA.
void writetgaheader(FILE *f, int width, int height, int bpp);
bool tgatargetallowed(const char *name); // a confined name ending in ".tga"
bool writetgafile(const char *name, int width, int height, int bpp, const unsigned char *rgb); // rgb(a) rows top first
void mergenormalpixel(const unsigned char first[3], const unsigned char second[3], unsigned char out[3]);

// Capability flags, set once by setupgl (capstencil by the video mode) and never changed after.
extern bool capcombine, capdot3, capmultitex, capvbo, caprangeelems, capocclusion, caprecttex, capfbo;
extern bool capdepthstencil, capminmax, capfloattex, capcubemap;

// What the set-up learns from the driver and the settings. The two questions that need GL are asked
// only when the decision reaches them; a null one answers 0 or false.
struct glprobe {
    const char *vendor = "", *renderer = "", *version = "", *extensions = "";
    int shaders = -1;
    // Switches that may already be on when the set-up runs; they only decide warnings.
    bool atioqbug = false, appleglsldepthbug = false, atitexgenbug = false, nvidiatexgenbug = false;
    int (*querycounterbits)() = nullptr; // asked when the occlusion-query extension is there
    bool (*probeglsl)() = nullptr;       // asked when the high-level shader path is within reach
};

enum { MAXGLMESSAGES = 24 };

// The decision: flags, the rendering path, the switches to turn on and the lines to print, in order.
struct glcapabilities {
    bool combine = false, dot3 = false, multitex = false, vbo = false, rangeelems = false, occlusion = false;
    bool recttex = false, fbo = false, depthstencil = false, minmax = false, floattex = false, cubemap = false;
    bool npot = false, s3tc = false, aniso = false;
    bool programs = false; // the assembly entry points are wanted
    int shaderpath = 0;
    bool slowcard = false;
    // Switches to turn on; a false one is left as it is.
    bool floatvtx = false, emulatefog = false, minimizetcusage = false, intelquadricbug = false, mesadrebug = false;
    bool atitexgenbug = false, nvidiatexgenbug = false, shadowmap = false;
    bool nozpass = false, nowaterpasses = false; // clear zpass; clear waterrefract and waterreflect
    int reservedynlighttc = 0, reserveshadowmaptc = 0, maxtexsize = 0; // 0: unchanged
    int nummessages = 0;
    char messages[MAXGLMESSAGES][260];
    void say(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};
glcapabilities choosecapabilities(const glprobe &p);
// Stores the decision into the flags and switches (directly, without change hooks).
void applycapabilities(const glcapabilities &c);

// Frame driver (renderframe.cpp) and the renderer-wide settings it registers.
extern int statdrawcalls, statextravaverts;
extern int wireframe, fov, fog, fogcolour, thirdperson, thirdpersondistance, reflectclip, reflectmms, hudgunfov;
extern int crosshairsize, cursorsize, damageblendfactor, hidestats, hidehud, crosshairfx, showfpsrange;
extern int ati_skybox_bug, ati_texgen_bug, ati_oq_bug, nvidia_texgen_bug, apple_glsldepth_bug, apple_minmax_bug;
extern int apple_ff_bug, intel_quadric_bug, mesa_dre_bug, minimizetcusage, emulatefog;
// The projection of one frame; w and h below 1 count as 1.
struct frameview {
    float fovy, aspect;
    int farplane;
};
frameview computeframeview(int w, int h, int medium, int millis);
// The medium of the eye: water (1), lava (5) or air (0).
int eyemedium();
// Drops the dynamic lights whose expiry time is not later than now.
void expiredynlights(int now);
void renderframe(int w, int h);

// Camera, projection and fog (camera.cpp).
extern vec viewright, viewup;
void updatecamvectors();
void choosecamera();
bool externalview();
struct mediumfog {
    int start, end;
    float colour[4], clearcolour[4];
};
mediumfog computemediumfog(int medium);
void applymediumfog(int medium);
void fogplaneparams(const float plane[4], bool upload);
void fogheightparams(float scale, float height, bool upload);
void setperspective(float fovy, float aspect, float farplane, bool flipx, bool flipy);
void setcameramatrix();
void pushprojection(const float matrix[16]);
void popprojection();
// Replaces the near plane of the current projection by the plane a x + b y + c z + d = 0.
void obliqueclipmatrix(float a, float b, float c, float d, float matrix[16]);
// The same for a plane already in eye coordinates, on the given column-major projection.
void obliqueclip(const double plane[4], float matrix[16]);

// HUD (hud.cpp).
extern int damageblendamount;
extern gltexture *crosshairtexture, *guicursortexture;
void drawhud2d(int w, int h, int medium);
void adddamageblend(int n);
void drawcrosshair(int w, int h);
void savecrosshairsetting(FILE *f);
// The full-screen tint of this frame, if any: damage first, then water or lava.
bool hudtint(int medium, float colour[3]);
void fadedamageblend(int millis);
// The y of the HUD's text lines in the 3w x 3h space of a w x h text screen.
int hudtexty(int h, int fh);
// Edit mode's cursor and selection, and its texture panel, drawn with the HUD (edit provides them).
void drawedithelpers();
void drawtexturepanel(int w, int h);

// Passes and services of the other renderer units, called by the frame driver and the HUD.
struct shaderentry;
struct texslot;
extern shaderentry *stdshaderdefault, *stdshadernotexture, *stdshadernocolor, *stdshaderfogged, *stdshaderfoggednotexture;
extern int shaderdetail, reserveshadowmaptc, reservedynlighttc, nativeshaders, maxtmus, nowater, nomasks;
shaderentry *findshader(const char *name);
// Draw with s from here on; nothing on the fixed-function path or when s is none.
void useshader(shaderentry *s, texslot *slot);
void stageparam(const char *name, bool pixel, int index, float x, float y, float z, float w);
void flushparam(bool pixel, int index, bool local);
bool probeglslloops();
void inittexunits();
// The full-screen post-process (fullscreenshader.cpp): the chosen shader, its reduction shaders, the
// chain of fslevels levels fsshift halvings apart, and the rectangle textures and framebuffers.
enum { FSTEXTURES = 7, FSFRAMEBUFFERS = 6 };
extern shaderentry *fullscreenshader, *fsscaleshader, *fsinitshader;
extern float fsparamvalues[4];
extern int fslevels, fsshift, fstexturew, fstextureh;
extern unsigned int fstextures[FSTEXTURES], fsframebuffers[FSFRAMEBUFFERS];
// Levels and shift within what the textures can hold: a 0 stands for 1.
void limitfschain(int &levels, int &shift);
void setfullscreenshader(const char *name, int *a, int *b, int *c, int *d);
// After the 3D scene: copies the frame (and its reductions) and draws it back through the shader.
void fullscreenpass(int w, int h);
// One quad over the viewport (0, 0, w, h), texture coordinates in texels of the level it reads.
void drawfullscreenquad(int w, int h, shaderentry *s);

bool skylimited();
void drawskycube(int farplane, bool limited, float clipz);
void cullworld(int w, int h, int fov);
void drawoutlines();
int usedquerycount();

extern int waterspec, waterreflect, waterrefract, refractfog, watersubdiv, waterlod, vertwater, reflectdist;
extern int waterfog, lavafog, oqwater, waterfade, reflectsize, maxreflect, maskreflect;
extern float reflectpassz, refractpassz;
extern int reflectpasscount;
// Counts the frames markvisiblewater ran in; the records' used and captured hold its values.
extern int reflectframe;
void watertint(unsigned char colour[3]);
void lavatint(unsigned char colour[3]);
void markvisiblewater();
void capturereflections();
// After the geometry changed: forgets the water surfaces found in the old one.
void resetwaterstate();
void drawwaterpass();
// How water is shaded: plain colour, reflection alone, reflection and refraction, refraction with faded
// edges (the shader path only).
enum { WATERMODE_PLAIN = 0, WATERMODE_REFLECT, WATERMODE_REFRACT, WATERMODE_FADE };
// The water colour's share over the floor for a surface of that depth under fog distance fogdist.
float waterdepthalpha(int depth, int fogdist, int mode);
// The shader path's mode for the settings; fade only counts with refraction.
int watershadermode(bool reflect, bool refract, bool fade);
// A lava top with its texture scroll: a quad inside the caller's open quad batch, or its own strips
// with vertwater.
void drawlavasurface(const matsurface &m, gltexture *texture, float scale);
// The wave's phase at (vx, vy) of a square surface at (x1, y1) at time t; the same t on every edge.
float rippleangle(float vx, float vy, int x1, int y1, int size, float t);
// The ripple grid step (a power of two) for a surface at its distance from the camera.
int calcwatersubdiv(int x, int y, int z, int size);
// Draws the surface's ripples by level of detail; a result of 2 x size or more means the caller draws.
int renderwaterlod(int x, int y, int z, int size, int material);
void drawripplesurface(int step, int x, int y, int z, int size, int material);
// One flat quad at z - 1.1 inside the caller's quad batch.
void drawflatsurface(int x, int y, int z, int xsize, int ysize, int material);

// The environment map nearest to o within its radius, else the default one.
int nearestenvmap(const vec &o);
extern int zpass, caustics, maxdynlights, dynlightdist, statvisibletris, statvisibleverts;
void drawworldgeom(bool caustics, bool fogpass);
void drawallgrass();
void drawmapmodels();
// The map models of a water reflection (refract false) or refraction at height z.
void drawreflectedmapmodels(float z, bool refract);

struct dynlightrec {
    vec origin;
    float radius = 0, distance = 0;
    vec colour;
    int fade = 0, peak = 0, expire = 0;
};
extern growarray<dynlightrec> dynlights; // sorted by expire, soonest first
// A light at origin for fade + peak milliseconds; none farther than dynlightdist from the camera.
void spawndynlight(const vec &origin, float radius, const vec &colour, int fade, int peak);

extern int shadowmap, debugsm;
extern vec shadowmapdir; // unit direction the shadow map looks along (from the lights); read by the face collection
extern unsigned int shadowframebuffer;
extern bool shadowmappass;
void drawshadowmap();
void drawshadowmapdebug();

#endif
