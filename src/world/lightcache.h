// The light reaching points of the world.
#ifndef KM_LIGHTCACHE_H
#define KM_LIGHTCACHE_H

#include "../core/geom.h"

struct worldentity;

// The light that lights a point of a surface with this normal most strongly, or none.
worldentity *brightestlight(const vec &pos, const vec &normal);

#endif
