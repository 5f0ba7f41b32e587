// Links between entities and the cubes their boxes touch.
#include "../world/octree.h"

// Entities are linked into cubes by the entity editor; until then no cube holds lists.
void freecubeentities(cube &c) {
    if (c.ext) c.ext->entities = nullptr;
}
