// The sky faces of the world arrays: drawn untextured, with the shader and depth state the sky box set.
#include "worldrender.h"

#include <SDL_opengl.h>

#include "glentrypoints.h"

// Buffers bound by the current drawworldsky call (0 none).
static uint32_t skyvbuf = 0, skyibuf = 0;

void drawarraysky(vertexarray *va, drawset &set, bool explicitonly) {
    setvaorigin(va, false);
    bool setpointer = true;
    if (capvbo) {
        setpointer = va->vbuf != skyvbuf || !va->vbuf;
        if (va->vbuf != skyvbuf) {
            glBindBuffer_(GL_ARRAY_BUFFER_ARB, va->vbuf);
            skyvbuf = va->vbuf;
        }
        if (set.skybuf != skyibuf) {
            glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, set.skybuf);
            skyibuf = set.skybuf;
        }
    }
    vertexformat fmt = currentvertexformat();
    if (setpointer)
        glVertexPointer(3, fmt.floatpos ? GL_FLOAT : GL_SHORT, fmt.bytes,
                        capvbo && va->vbuf ? nullptr : va->vertexdata);
    int first = explicitonly ? set.skycount : 0;
    int count = explicitonly ? set.explicitskycount : set.skycount + set.explicitskycount;
    // With buffer objects the index pointer is a byte offset, so it is stepped as a number.
    const void *indices = (const void *)((uintptr_t)set.skyindices + (uintptr_t)first * sizeof(uint16_t));
    if (caprangeelems && glDrawRangeElements_)
        glDrawRangeElements_(GL_TRIANGLES, va->minvert, va->maxvert, count, GL_UNSIGNED_SHORT, indices);
    else
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, indices);
    statdrawcalls++;
    statextraverts += explicitonly ? set.explicitskycount / 3 : set.skycount / 3 + set.explicitskycount / 3;
}

bool drawworldsky(bool explicitonly) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glPushMatrix();
    resetvaorigin();
    skyvbuf = skyibuf = 0;
    int drawn = 0;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        if (va->occluded >= 2) continue;
        drawset &set = currentdrawset(va);
        int n = explicitonly ? set.explicitskycount : set.skycount + set.explicitskycount;
        if (!n) continue;
        drawarraysky(va, set, explicitonly);
        drawn++;
    }
    glPopMatrix();
    if (capvbo) {
        if (skyvbuf) glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
        if (skyibuf) glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    return drawn > 0;
}
