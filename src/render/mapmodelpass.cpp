// The map-model pass of the main view.
#include "render.h"
#include "worldrender.h"

growarray<cubeentlists *> mapmodelholderlist;

void drawmapmodels() {}
