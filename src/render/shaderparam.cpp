// Shader parameters: the staged environment parameters and their sending.
#include "render.h"

#include <SDL_opengl.h>

#include "glentrypoints.h"

struct paramcacheentry {
    const char *name = nullptr;
    float values[4] = {0, 0, 0, 0};
    bool dirty = false, local = false;
};

static paramcacheentry vertexparams[24], pixelparams[24];
static int dirtyparams = 0;

static paramcacheentry *paramentry(bool pixel, int index) {
    if (index < 0 || index >= 16) return nullptr;
    return &(pixel ? pixelparams : vertexparams)[index];
}

void stageparam(const char *name, bool pixel, int index, float x, float y, float z, float w) {
    paramcacheentry *e = paramentry(pixel, index);
    if (!e) return;
    e->name = name;
    if (e->values[0] == x && e->values[1] == y && e->values[2] == z && e->values[3] == w && !e->local) return;
    e->values[0] = x;
    e->values[1] = y;
    e->values[2] = z;
    e->values[3] = w;
    e->local = false;
    if (!e->dirty) {
        e->dirty = true;
        dirtyparams++;
    }
}

// Assembly programs share their environment parameters; high-level programs take them as uniforms
// of the bound shader, and none is bound until shaders are defined.
void flushparam(bool pixel, int index, bool local) {
    paramcacheentry *e = paramentry(pixel, index);
    if (!e) return;
    if (shaderpath == 1 && glProgramEnvParameter4fv_) {
        glProgramEnvParameter4fv_(pixel ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB, index, e->values);
        if (e->dirty) {
            e->dirty = false;
            dirtyparams--;
        }
    }
    e->local = local;
}
