// Physics: body movement, angles and ray casts.
#ifndef KM_PHYSICS_H
#define KM_PHYSICS_H

#include "../core/geom.h"

struct dynent;

// The direction of yaw and pitch (degrees) for the move and strafe inputs; yaw 0 faces -y. Unit length
// only for a single input.
void dirfromangles(float yaw, float pitch, int move, int strafe, vec &out);
// One physics frame of millis for the body; false only when a camera body was blocked.
bool stepbody(dynent *d, int substeps, bool local, int millis);
struct worldentity;
// Distance along ray (unit length) from o to the first thing hit; radius (or -1 when it is 0) when
// nothing is hit. mode is a raymode bit set.
float castworldray(const vec &o, const vec &ray, float radius, int mode, int size = 0, worldentity *skipent = nullptr);
// Normalises ray, casts it from o and writes o + ray * distance to hit; -1 when nothing is hit.
float castrayfrom(const vec &o, vec &ray, vec &hit, float radius, int mode, int size);

#endif
