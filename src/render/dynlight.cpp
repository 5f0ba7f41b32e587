// Dynamic lights.
#include "render.h"

growarray<dynlightrec> dynlights;
