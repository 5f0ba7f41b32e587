// The full-screen post-process shader.
#include "render.h"

// No full-screen shader can be chosen until shaders are defined.
void fullscreenpass(int w, int h) {
    (void)w;
    (void)h;
}
