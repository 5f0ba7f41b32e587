// Map models as world code reads them: the boxes collision and lighting use and the ray test against
// a model. The models floor provides acquiremodel and raymapmodel.
#ifndef KM_MAPMODEL_H
#define KM_MAPMODEL_H

#include "../core/geom.h"

struct worldentity;

struct model {
    bool collide = true;         // takes part in collisions
    bool ellipsecollide = false; // collides as an upright ellipse rather than a box
    bool shadow = true;          // casts shadows in lightmaps
    vec bbcenter, bbradius;      // frame-0 box relative to the position; zero until computed
    float collideradius = 0;     // when set, the horizontal half size of a box about the position
    float collideheight = 0;     // when set, the height of the collision box starting at the position
    virtual ~model() {}
    virtual void framebox(int frame, vec &centre, vec &half) {
        (void)frame;
        centre = vec(0, 0, 0);
        half = vec(0, 0, 0);
    }
};

// The model bound to a map-model slot (or by name), loading it on first use; none when it cannot load.
model *acquiremodel(const char *name, int slot, bool loadingscreen);
// Ray against a map-model entity's model; on a hit writes the distance from o and returns true.
bool raymapmodel(worldentity &e, const vec &o, const vec &ray, float radius, int mode, float &dist);

#endif
