// The map-model pass of the main view.
#include "render.h"

void drawmapmodels() {}
