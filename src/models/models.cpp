// The model manager.
#include "models.h"

#include <cstring>

#include "../core/engine.h"

model::model(const char *n) : name(newstring(n ? n : "")) {}

model::~model() {
    delete collisiontree;
    collisiontree = nullptr;
}

// Model files come with the model loaders; until then no slot holds a model and there is nothing to delete.
void freeallmodels() {}

VAR(testanims, 0, 0, 1);
VARP(lightmodels, 0, 1, 1);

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
