// Light baking: smooth normals, lumel lighting, lightmap surfaces, calclight and patchlight, and the
// settings they share. The light cache and light at a point are in lightcache.h; the pages, the
// packer and the working block in lightmap.h.
#ifndef KM_LIGHTING_H
#define KM_LIGHTING_H

#include <atomic>

#include "../core/geom.h"
#include "../core/tools.h"
#include "lightcache.h"
#include "lightmap.h"
#include "planecache.h"

struct cube;
struct facelight;
struct facenormals;

// --- settings (lightsettings.cpp; ambient, lightcompress, fullbright, convertlms: lightmap.cpp) ---
extern int lightprecision, lighterror, bumperror, lightlod, worldlod, mmskylight, blurlms, blurskylight,
    edgetolerance, adaptivesample, patchnormals;
extern int lerpangle, lerpsubdiv, lerpsubdivsize;
// Chosen by the quality argument of calclight and patchlight.
extern int lightshadows, lightaa, lightmodelshadows;

// --- smooth normals (normals.cpp) ---
extern int normalgroupsdone;
void buildnormals();
void clearnormals();
// origin: the cube's corner; vertex: 2 x (coordinate mod 8192) per axis, as the face-visibility code gives it.
void addnormal(const int origin[3], int orient, const int vertex[3], const vec &normal);
// The smoothed normal of a face corner (0..3 of facecorners[orient], or -1 to derive it from the vertex).
bool findnormal(const int origin[3], int orient, const int vertex[3], vec &normal, int corner);
void normalsprogress();
facenormals &allocnormalslots(cube &c); // made and filled with 128 when missing
void dropnormalslots(cube &c);
// The three bytes of a facenormals corner: (c + 1) * 255 * 0.5 per component, truncated.
void encodefacenormal(const vec &n, unsigned char out[3]);

// A vertex of a face's normal interpolation polygon, in lumel coordinates.
struct lerpvert {
    vec normal;
    float u, v;
};
// One side of the polygon walk: the current edge, the u on it and the normal there, with their steps per row.
struct lerpbounds {
    const lerpvert *min, *max;
    float u, ustep;
    vec normal, nstep;
};
void initlerpverts(const vec &origin, const vec *pos, const vec *normals, const vec &uaxis, const vec &vaxis,
                   lerpvert *out, int &count);
void initlerpbounds(const lerpvert *lv, int numv, lerpbounds &start, lerpbounds &end);
void updatelerpbounds(float v, lerpbounds &b);
void steplerpbounds(float v, const lerpvert *lv, int numv, lerpbounds &start, lerpbounds &end);
void lerpnormalrow(float v, const lerpvert *lv, int numv, lerpbounds &start, lerpbounds &end, vec &normal, vec &nstep);

// --- lumel lighting (lumels.cpp) ---
extern int surfaceorient; // the face being baked, 0..5
// Rows a..b-1 of the working block; at b == lmheight also finishes it (combine, collapse, blur). False
// when the bake was aborted or the finished surface needs no lightmap.
bool generatelumels(float scale, int a, int b, const vec &origin, const lerpvert *lv, int numv, const vec &ustep,
                    const vec &vstep);
// The sky term at a point: normal (0, 0, 0) counts all sky directions; mode is the model-shadow mode.
void lumelskylight(const vec &pos, const vec &normal, float tolerance, unsigned char out[3], int mode);
// Light of the list at one sample point, clamped to ambient..255 per channel; on a bump surface the
// light direction is added to lumel (x, y).
void lumellight(float tolerance, const growarray<worldentity *> &lights, const vec &pos, const vec &normal,
                vec &colour, int x, int y);
// Blurs the working block in place (radius 1: 3 x 3, 2: 5 x 5 kernel).
void blurlumels(int radius);

// --- lightmap surfaces (lightsurface.cpp; freefacelights and markbrightsurfaces: lightmap.cpp) ---
void bakecubefaces(cube &c, int x, int y, int z, int size, bool lod);
// normals2 (three normals of corners 0, 2, 3) is set only for a face bent along its diagonal.
bool setupsurface(const clipplane planes[2], const vec pos[4], const vec normals[4], const vec *normals2,
                  unsigned char texcoords[8]);
facelight *ensurefacelights(cube &c); // the cube's own six records, made zeroed when missing
void clearlightrecords(cube *group);
// The type bits of texture slot n's shader, among them 1 reads a lightmap direction (bump) and 2 uses
// an environment map; 0 without a shader (render provides it).
int slotshadertype(int n);

// --- calclight and patchlight (calclight.cpp) ---
extern bool bakeaborted;
extern std::atomic<bool> baketick; // set by the timer thread, read and cleared by the bake
extern int bakegroupsdone, baketexelbase;
// Shadow rays cast by the current or last bake (lumels.cpp counts them, calclight resets them).
extern unsigned long long bakeshadowrays;
// When set, every shadow ray of a bake goes here instead of to castshadowray (no entity skipped): a
// benchmark records the rays or replays their outcomes.
extern float (*bakeshadowcaster)(const vec &o, const vec &ray, float radius, int mode);
bool setlightquality(int quality);
// The progress and Esc check of the bake: true when the bake is aborted and the caller must stop.
bool checkbakeprogress();
void bakecubegroup(cube *group, int x, int y, int z, int size);
void showbakeprogress();
void pollbakeabort();
// The texture of the progress screen's preview of the newest page (render provides these): made when
// there is a window that takes 512-texel textures, else 0; the upload takes a page's LM_PACKW x
// LM_PACKH RGB texels.
unsigned int makebakepreview();
void uploadbakepreview(unsigned int tex, const unsigned char *texels);

#endif
