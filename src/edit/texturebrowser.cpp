// The recently used textures and the texture browser.
#include "edit.h"

// No texture has been used yet, so the panel is empty.
void drawtexturepanel(int w, int h) {
    (void)w;
    (void)h;
}

// The texture browser comes with edit mode.
void updatetexturebrowser() {}
