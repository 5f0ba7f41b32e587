// The map-model table. Model files come with the model loaders; until then no slot holds a model.
#include "model.h"

model *acquiremodel(const char *name, int slot, bool loadingscreen) {
    (void)name;
    (void)slot;
    (void)loadingscreen;
    return nullptr;
}

// Without a model there are no triangles to hit.
bool raymapmodel(worldentity &e, const vec &o, const vec &ray, float radius, int mode, float &dist) {
    (void)e;
    (void)o;
    (void)ray;
    (void)radius;
    (void)mode;
    (void)dist;
    return false;
}
