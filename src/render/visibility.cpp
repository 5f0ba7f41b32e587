// The view frustum and the list of visible vertex arrays.
#include "render.h"

// With no vertex arrays there is nothing to classify.
void cullworld(int w, int h, int fov) {
    (void)w;
    (void)h;
    (void)fov;
}
