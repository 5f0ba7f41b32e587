// Dynamic lights.
#include "worldrender.h"

growarray<dynlightrec> dynlights;
growarray<dynlightrec *> arraylights;

// No light reaches an array until dynamic lights are placed by the game.
void selectdynlights() { arraylights.setsize(0); }
void setarraylights(vertexarray *va) {
    (void)va;
    arraylights.setsize(0);
}
