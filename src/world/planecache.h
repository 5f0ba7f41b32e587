// The clip-plane cache: the collision volumes of slanted cubes, shared by rays and collision.
#ifndef KM_PLANECACHE_H
#define KM_PLANECACHE_H

#include "../core/geom.h"

struct cube;

enum { MAXCLIPPLANES = 12, PLANECACHESIZE = 1000 };

struct clipplane {
    vec n;
    float offset; // a point p is on the solid side when n.dot(p) + offset <= 0
};

// One cube's volume: the box of its solid part and up to 12 planes.
struct planecacheentry {
    vec centre, halfsize;
    int numplanes;
    clipplane planes[MAXCLIPPLANES];
    planecacheentry *next; // towards the entries reused later
    planecacheentry *prev; // towards the entries used more recently
    planecacheentry **owner; // the cubeinfo field that points here, or null
};

extern planecacheentry planecache[PLANECACHESIZE];
extern planecacheentry *planecachehead; // least recently used, the next to be reused; null before the first fetch
extern vec hitsurfacenormal;            // the plane raycubeplanes hit last

// Caches c's volume (origin x, y, z and size as the octree walk knows them) and marks it most
// recently used; afterwards c->ext->clipplanes holds it.
planecacheentry *fetchcubeplanes(cube *c, int x, int y, int z, int size);
// Forgets c's volume; the entry stays in the ring. Must run before a cube's cubeinfo is freed.
void dropcubeplanes(cube *c);
bool pointinplanes(const planecacheentry &p, const vec &v);
// Ray from o along ray against c's fetched volume; on a hit sets dist (and for a plane hitsurfacenormal).
bool raycubeplanes(cube *c, const vec &o, const vec &ray, float &dist);
// The same against a volume held by the caller.
bool rayvolume(const planecacheentry &e, const vec &o, const vec &ray, float &dist);
// Builds the volume of a cube whose solid is a box (each axis's four edges alike) without the cache
// or any neighbour lookup, the same as buildclipplanes gives; false, and nothing built, for others.
bool buildboxplanes(const cube &c, int x, int y, int z, int size, planecacheentry &entry);

#endif
