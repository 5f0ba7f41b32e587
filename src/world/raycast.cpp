// Ray casting through the octree.
#include "physics.h"

// There are no cubes to hit until the cube tree exists.
float castrayfrom(const vec &o, vec &ray, vec &hit, float radius, int mode, int size) {
    (void)radius;
    (void)mode;
    (void)size;
    float len = ray.magnitude();
    if (len > 0) ray = ray * (1 / len);
    hit = o;
    return -1;
}
