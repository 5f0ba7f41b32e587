// The frame driver: the camera, the standard shaders, the frame itself and the crosshair setting.
#include "render.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../world/dynent.h"

vec aimpoint;
static fixedstring crosshairpath = "data/crosshair.png";

void loadstdshaders() {
    fixedstring path = "data/stdshader.cfg";
    exec(path);
}

// Until ray casting exists the aim point is 10 units ahead of the camera (yaw 0 faces -y).
void updatecamvectors() {
    if (!cameraent) return;
    const float rad = float(M_PI / 180);
    float yaw = cameraent->yaw * rad, pitch = cameraent->pitch * rad;
    vec dir(sinf(yaw) * cosf(pitch), -cosf(yaw) * cosf(pitch), sinf(pitch));
    aimpoint = cameraent->position + dir * 10;
}

// World, models, effects, gui and HUD are drawn here as they arrive.
void renderframe(int w, int h) {
    glViewport(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The crosshair image is drawn with the HUD; the setting is kept so the saved configuration holds it.
static void loadcrosshair(char *path) {
    if (*path) copystring(crosshairpath, path);
}
COMMAND(loadcrosshair, "s");

void savecrosshairsetting(FILE *f) {
    // A path that could end the quotes early is written in the escaped form instead.
    if (!strpbrk(crosshairpath, "\"\r\n^")) fprintf(f, "loadcrosshair \"%s\"\n\n", crosshairpath);
    else {
        fprintf(f, "loadcrosshair ");
        writescriptword(f, crosshairpath);
        fprintf(f, "\n\n");
    }
}
