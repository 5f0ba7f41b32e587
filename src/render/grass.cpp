// Grass on the world's grass textures.
#include "render.h"

void drawallgrass() {}
