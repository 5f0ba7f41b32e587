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
// Normalises ray, casts it from o and writes o + ray * distance to hit; -1 when nothing is hit.
float castrayfrom(const vec &o, vec &ray, vec &hit, float radius, int mode, int size);

#endif
