// Materials and their surfaces.
#include "octree.h"

// No cube holds a material before the cube tree exists.
void drawmaterials(float z, bool refract) {
    (void)z;
    (void)refract;
}
