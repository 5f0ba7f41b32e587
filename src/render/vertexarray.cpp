// Vertex arrays of the world geometry and their statistics.
#include "render.h"

#include "../core/engine.h"
#include "../edit/edit.h"
#include "../world/physics.h"

// Arrays built later take the new format; the rebuild of existing ones comes with the geometry build.
VARF(floatvtx, 0, 0, 1, {});

int statworldtris = 0, statworldverts = 0, statarraycount = 0;
growarray<vertexarray *> allvertexarrays;

// Environment maps come with the world passes; until then every glass surface takes the default.
int nearestenvmap(const vec &o) {
    (void)o;
    return 0;
}

// Until the geometry build owns the arrays' storage, letting go of one only takes it off the list.
void freevertexarray(vertexarray *va, int reparent) {
    (void)reparent;
    for (int i = 0; i < allvertexarrays.length(); i++)
        if (allvertexarrays[i] == va) {
            allvertexarrays.remove(i);
            break;
        }
}

// The vertex arrays come with the world passes; until then a rebuild keeps what collision and the
// entity lists need, which must hold without a GL context too.
void rebuildgeometry(int full) {
    (void)full;
    computeboundfaces();
    relinkallentities();
}
