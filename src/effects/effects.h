// Particles, explosion spheres, lightning and lens flares.
#ifndef KM_EFFECTS_H
#define KM_EFFECTS_H

#include <cstdint>

#include "../core/geom.h"

struct worldentity;

enum { NUMFXTYPES = 22, NUMFXEFFECTS = 29, NUMFXTEXTURES = 10 };

// Drawing kinds: the low byte of a type word.
enum {
    FX_BILLBOARD = 0, FX_STREAK, FX_TRAIL, FX_TEXT, FX_FADETEXT, FX_METER, FX_METERVS, FX_SPHERE, FX_DECAL, FX_LIGHTNING
};
// Flags: the higher bits of a type word.
enum { fxfixedsize = 0x100, fxdarken = 0x200, fxquarters = 0x400, fxalphablend = 0x800, fxowned = 0x1000 };

struct fxparticle {
    vec o, d;
    int fade, millis, colour;
    fxparticle *next;
    // By use: the floor height of types with a decal type, a label's text, a meter's filled fraction,
    // a sphere's size less 4, the owner of an owned beam; 0 otherwise.
    union {
        float value;
        const char *text;
        const void *owner;
    } extra;
    bool ownedtext; // the label's text was copied when it was made and goes with the particle
};

struct fxparticletype {
    int type;    // drawing kind | flags
    int gravity; // 0: no motion
    int tex;     // index into the particle textures, -1 none
    float size;
    int decal;   // the type a falling particle becomes on the floor, 0 none
};

struct fxeffect {
    int type, colour;
};

extern const fxparticletype fxparticletypes[NUMFXTYPES];
extern const fxeffect fxeffects[NUMFXEFFECTS];
extern const char *const fxtexturefiles[NUMFXTEXTURES];
extern fxparticle *fxlists[NUMFXTYPES]; // newest first
extern fxparticle *fxfreelist;
struct gltexture;
extern gltexture *fxtextures[NUMFXTEXTURES];

extern int flarelights, flarecutoff, flaresize, explosion2d, particlesize, emitfps, outlinemeters, decalfade,
    lnjittermillis, lnjitterradius, maxparticledistance, particletext;
extern bool emitframe;
extern int lastemitmillis;

void fxloadtextures(); // once at start-up, after the standard shaders
void updateworldfx();  // once a frame, before the frame is drawn
void drawparticles(int elapsed);
void fxclearall(); // every particle back to the free list

// The emit-frame throttle; the first test of a frame decides it.
bool isemitframe();
// A record of the type from the pool, filled (millis now, extra 0) and pushed on its list; none when
// the pool is full or the type is not one.
fxparticle *fxaddparticle(int type, const vec &o, const vec &d, int fade, int colour);
// Frees a label's text when the particle owns it; the record itself stays where it is.
void freeparticletext(fxparticle &p);

// The emitters. Effect ids index fxeffects; positions are world points; fades in ms.
void fxburstcore(int type, int colour, int radius, int count, int fade, const vec &p);
void fxburstthrottled(int effect, int count, int fade, const vec &p, int chance);
void fxburst(int effect, int count, int fade, const vec &p);
void fxstreak(int effect, int fade, const vec &from, const vec &to);
void fxlabel(const vec &p, const char *text, int effect, int fade);
void fxmeter(const vec &p, float fraction, int effect, int fade);
void fxbeam(const vec &from, const vec &to, int fade, int effect, const void *owner);
void fxexplosion(const vec &p, float size, int effect);
void fxshapeemit(int type, int radius, int colour, int dircode, int count, int fade, const worldentity &e);
void fxdropowned(const void *owner); // null: every owned particle

// Limits on what callers (and through them, servers and maps) can make the pool grow to: particles
// per emitter call, and records in the whole pool (full: new particles are dropped).
enum { FXMAXCOUNT = 512, FXMAXPARTICLES = 65536 };
extern int fxpoolsize; // records taken from the heap so far

// The per-particle value of a record, fixed for its life: corner rotation, label offset, bolt jitter.
unsigned fxparticlehash(const fxparticle &p);

// A record as drawn at age t (gamemillis - millis) under a type's gravity: its moved position, its
// blend (255 new, 0 spent) and whether the main pass removes it after drawing.
struct fxage {
    vec p;
    int blend = 255;
    bool expired = false;
};
fxage fxparticleage(const fxparticle &p, int gravity, int t);

// Explosion spheres and lightning, drawn inside the particle loop. The sphere is drawn with the
// modelview already translated to its position p; t is its age over its fade.
void fxspherelistbegin();
void fxdrawsphere(const fxparticle &part, const vec &p, float t, int r, int g, int b, int blend);
void fxspherelistend();
void fxlightninglistbegin();
void fxdrawlightning(const fxparticle &part, const vec &from, const vec &to, float size, float tx, float ty,
                     float ts);
void fxlightninglistend();

// --- explosion meshes, radial alpha and bolt geometry (explosion.cpp) ---
enum {
    FXDOMEVERTS = 81, FXDOMEINDICES = 240, FXSPHEREVERTS = 91, FXSPHEREINDICES = 432, FXJITTERSIZE = 64,
    FXMAXBOLTSEGMENTS = 64, FXMAXBOLTVERTS = 2 * FXMAXBOLTSEGMENTS + 2
};
extern int lnjitterx[FXJITTERSIZE], lnjittery[FXJITTERSIZE], lastjittermillis;
// The bolts' part of the lightning list set-up: new jitter tables when they are due (no GL).
void fxrefilljitter();
struct shaderentry;
// The explosion shaders as looked up at the first sphere list (tests may set them after the look-up).
extern shaderentry *fxexplosion2dshader, *fxexplosion3dshader;
extern bool fxexplosionshaderslooked;
// fxdrawsphere returns with the modelview as it was given; the particle loop pops its own push.

// A unit half sphere over z >= 0: five triangles round the pole, each split twice, midpoints not shared.
struct fxdomemesh {
    vec verts[FXDOMEVERTS];
    unsigned short indices[FXDOMEINDICES];
    int numverts = 0, numindices = 0;
};
void fxbuilddome(fxdomemesh &m);
// A unit sphere of 7 rings of 13 points (the seam point repeats with u = 1): x, y, z, u, v per vertex.
struct fxspheremesh {
    float verts[FXSPHEREVERTS * 5];
    unsigned short indices[FXSPHEREINDICES];
    int numverts = 0, numindices = 0;
};
void fxbuildsphere(fxspheremesh &m);
// An n x n alpha texture, full in the middle, falling to minimum towards and beyond the rim (GL id).
unsigned makeradialalpha(int size, float minimum);
// Radial texture 0 (minimum 0, outside views) or 1 (minimum 0.25, inside views); 0 until the first
// sphere list made them.
unsigned fxradialalpha(int which);
// The bolt's quad strip from a to b as drawn (texture u, v and position per vertex): two vertices per
// segment plus the far pair, none for a bolt of no length. jitterstart picks the jitter tables' entry of
// the first segment; camera is the eye the band faces.
struct fxboltvertex {
    float u, v;
    vec pos;
};
int fxboltstrip(const vec &a, const vec &b, float size, const vec &camera, int jitterstart, float tx, float ty,
                float ts, fxboltvertex out[FXMAXBOLTVERTS]);

// The lens flares gathered by updateworldfx, drawn at the end of drawparticles (main pass only);
// listsdrawn: the particle loop has already set up blending.
void drawlensflares(int elapsed, bool listsdrawn);

enum { MAXLENSFLARES = 64 };
struct lensflare {
    vec o, centre; // the source, and the point of the view axis nearest to it
    float size;
    unsigned char colour[3];
    unsigned char sparkle;
};
extern lensflare lensflares[MAXLENSFLARES];
extern int lensflarecount, sparkleindex;
// One vertex of a flare's quads: texture coordinates, RGBA colour, position.
struct flarevertex {
    float u, v;
    unsigned char colour[4];
    vec pos;
};
// The quads of one flare (4 vertices per element, at most 12 elements), advancing sparkleindex as
// drawing does; the number of vertices written.
int lensflarequads(const lensflare &f, int elapsed, flarevertex *out);
// A 12-bit entity colour 0xRGB as 0xRRGGBB, each nibble n becoming 16n + 15.
int expandentitycolour(int c);

// What the editor tells the effects: the selected entity indices (edit provides these).
int fxselectedentitycount();
int fxselectedentity(int i);

#endif
