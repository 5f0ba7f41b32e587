// GL set-up: the fixed default state and the rendering path.
#include "render.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include "../core/engine.h"

VARF(shaders, -1, -1, 1, restartnotice());
VARF(shaderprecision, 0, 0, 2, restartnotice());

int shaderpath = 0;
bool capstencil = false;
int hwtexsize = 0;

static const char *glstring(GLenum which) {
    const char *s = reinterpret_cast<const char *>(glGetString(which));
    return s ? s : "";
}

// Extension detection and the choice of a shader path come with the shader system; until then
// everything draws on the fixed-function path.
void setupgl(int w, int h, int colorbits, int depthbits, int fsaa) {
    (void)colorbits;
    (void)depthbits;
    glViewport(0, 0, w, h);
    glClearColor(0.5f, 0.6f, 0.7f, 1);
    glClearDepth(1);
    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);

    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_DENSITY, 0.25f);
    glHint(GL_FOG_HINT, GL_NICEST);
    GLfloat fogcolor[4] = {0.5f, 0.6f, 0.7f, 1};
    glFogfv(GL_FOG_COLOR, fogcolor);

    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glPolygonOffset(-3, -3);
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);

    consoleprint("Renderer: %s (%s)", glstring(GL_RENDERER), glstring(GL_VENDOR));
    consoleprint("Driver: %s", glstring(GL_VERSION));

    shaderpath = 0;
    if (fsaa) glEnable(GL_MULTISAMPLE);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &hwtexsize);
}
