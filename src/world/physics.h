// Physics: ray casts, collision, the body grid, body movement, spawning and platforms.
#ifndef KM_PHYSICS_H
#define KM_PHYSICS_H

#include <cstdint>

#include "../core/geom.h"
#include "../core/tools.h"

struct dynent;
struct worldentity;
struct cube;

// --- ray casting (raycast.cpp) ---

// What stops a ray; the composite values include the bits they build on.
enum {
    rayents = 0x01,
    raymodelpolys = 0x03,
    rayalphapolys = 0x07,
    rayentboxes = 0x09,
    rayglass = 0x10,
    rayskipstart = 0x20,
    raymaterials = 0x40,
    rayshadow = 0x80,
    raypass = 0x100,
};

extern float hitentdist;  // nearest entity or model hit of the last castworldray
extern int hitentindex;   // its index in the game module's entity list
extern int hitentorient;  // the box side hit, 0 for a model polygon

// Distance along ray (in units of its length) from o to the first thing that stops it; with nothing
// hit, radius when it is positive, else the distance to where the ray left the world (or -1 when it
// never enters it). A zero or non-finite ray, or a non-finite origin, hits nothing.
float castworldray(const vec &o, const vec &ray, float radius, int mode, int size = 0, worldentity *skipent = nullptr);
// The lean walk of shadow rays: full cubes, clip planes and shadow-casting map models only.
float castshadowray(const vec &o, const vec &ray, float radius, int mode, worldentity *skipent = nullptr);
// Normalises ray in place, casts it and writes o + ray * distance to hitpos.
float castrayfrom(const vec &o, vec &ray, vec &hitpos, float radius, int mode, int size);
// The edit cursor's cast: also the box side and the entity hit (-1 when the nearest hit is no entity).
float castraypick(const vec &o, vec &ray, vec &hitpos, float radius, int mode, int size, int &orient, int &entity);
bool haslineofsight(const vec &from, const vec &to, vec &hitpos);
// Distance straight down; floornormal is written only on a hit within radius.
float castrayfloor(const vec &o, vec &floornormal, int mode, float radius);
bool pointinworld(const vec &v);

// --- collision (collision.cpp) ---

extern vec collidewall;      // normal of the surface that stopped the last test, zero when none was chosen
extern float collidedepth;   // signed distance of the chosen box face; -1e10 when none
extern dynent *hitbody;      // the body that stopped the last test, none for world geometry
extern bool collideinside;   // the body is inside a solid with no face to push against

// True when the body is free where it stands, moving along dir. Planes whose normal n has
// n . dir >= -cutoff do not count. withbodies adds the other bodies of the body grid.
bool collide(dynent *d, const vec &dir, float cutoff, bool withbodies);
// The primitive tests (true for free). o is the obstacle's centre, above and below its extents;
// mask holds the box faces (bit f: 0 -x, 1 +x, 2 -y, 3 +y, 4 -z, 5 +z) that may stop the body.
bool collidebox(dynent *d, const vec &dir, const vec &o, float xr, float yr, float above, float below, int mask,
                bool insideok);
bool collideellipse(dynent *d, const vec &dir, const vec &o, float yaw, float xr, float yr, float above, float below);
// Turns a map model's box (centre relative to the model, half sizes) to its yaw, snapped to 15 degrees.
void orientbox(vec &centre, vec &half, int yaw);
// Sets the boundfaces bits of every leaf from face visibility, so collision works in a world whose
// vertex arrays were never built (dedicated server, tests).
void computeboundfaces();

// --- body grid (bodygrid.cpp) ---

enum { BODYGRIDSLOTS = 1024 };
struct bodygridcell {
    int32_t cx = 0, cy = 0;
    uint32_t stamp = 0;
    growarray<dynent *> bodies;
};
extern bodygridcell bodygrid[BODYGRIDSLOTS];
extern uint32_t bodygridstamp;
extern int dynentsize; // cell size 2^dynentsize units

void bumpbodygrid();
growarray<dynent *> &bodycellat(int cx, int cy);
void addtobodygrid(dynent *d);
bool collidebodies(dynent *d, const vec &dir);
bool boxhitsbody(const vec &p, float r);
bool segmenthitsbody(dynent *d, const vec &from, const vec &to);
void pushoutofbox(dynent *d, const vec &dir, dynent *other, float margin);

// --- body movement (movement.cpp) ---

extern int physframes, physremainder;
extern int minframetime, floatspeed, maxroll;

// The direction of yaw and pitch (degrees) for the move and strafe inputs; yaw 0 faces -y. Unit length
// only for a single input.
void dirfromangles(float yaw, float pitch, int move, int strafe, vec &out);
void anglesfromdir(const vec &dir, float &yaw, float &pitch);
void countphysframes();
void runbodyphysics(dynent *d, int substeps, bool local);
// One physics frame of millis for the body; false only when a camera body was blocked.
bool stepbody(dynent *d, int substeps, bool local, int millis);
void inputvelocity(dynent *d, bool local, bool inliquid, bool floating, int millis);
void applygravity(dynent *d, bool inliquid, float seconds);
bool movestep(dynent *d, vec &displacement);
bool climbstep(dynent *d, vec &displacement, float maxstep);
bool probefloor(dynent *d, bool stopped, const vec &obstacle, bool &slide, vec &floor);
void alignwithfloor(dynent *d, vec &displacement, bool landing, const vec &floor);
void slidealong(vec &displacement, dynent *d, const vec &n);

// --- spawning, dropping and platforms (spawning.cpp) ---

bool placebody(dynent *d, bool avoidbodies);
void dropentitypoint(worldentity &e);
void settlebody(dynent *d);
bool movebouncer(dynent *d, float seconds, float elasticity, float liquidfriction);
bool carryriders(dynent *platform, const vec &displacement);

// --- movement commands and mouse look (physics.cpp) ---

extern int sensitivity, sensitivityscale, invmouse;
void mouselook(int dx, int dy);
extern const char *const contactstatenames[8];

#endif
