// The recently used textures and the texture browser.
#include "edit.h"

#include "../render/shader.h"

// No texture has been used yet, so the panel is empty.
void drawtexturepanel(int w, int h) {
    (void)w;
    (void)h;
}

// The texture browser comes with edit mode.
void updatetexturebrowser() {}

// Steps through the texture slots, round at either end, and puts the slot on the selection.
static void edittex(int *dir) {
    if (editblocked(false)) return;
    int n = slots.length();
    if (n <= 0) return;
    long long p = ((long long)lastappliedtex + *dir) % n;
    lastappliedtex = int(p < 0 ? p + n : p);
    applytexture(lastappliedtex, allfaces, currentselection, true);
}
COMMAND(edittex, "i");
