// Video settings, the restart notice and the screens drawn outside the frame loop.
#include "engine.h"

#include <SDL.h>
#include <SDL_opengl.h>

static void videorestartchanged(ident *) { restartnotice(); }

VARFULL(scr_w, 320, 1024, 10000, videorestartchanged, false);
VARFULL(scr_h, 200, 768, 10000, videorestartchanged, false);
VARFULL(colorbits, 0, 0, 32, videorestartchanged, false);
VARFULL(depthbits, 0, 0, 32, videorestartchanged, false);
VARFULL(stencilbits, 0, 1, 32, videorestartchanged, false);
VARFULL(fsaa, 0, 0, 16, videorestartchanged, false);
VARFULL(vsync, -1, -1, 1, videorestartchanged, false);

int realfullscreen = 0;

// The window's mode cannot be switched while it is open.
VARF(fullscreen, 0, 0, 1, {
    if (fullscreen != realfullscreen) {
        consoleprint("\"fullscreen\" variable not supported on this platform. Use the -t command-line option.");
        fullscreen = realfullscreen;
    }
});

static void gammachanged(ident *) {
    float f = screengamma / 100.0f;
    if (SDL_SetGamma(f, f, f) == -1) {
        consoleprint("Could not set gamma (card/driver doesn't support it?)");
        consoleprint("sdl: %s", SDL_GetError());
    }
}
int screengamma = registervar("gamma", 30, 100, 300, &screengamma, gammachanged, true);

bool restartnotice() {
    if (parsingoptions) return false;
    if (restartedwithr) consoleprint("Please restart Kestrelmoor for this setting to take effect.");
    else consoleprint("Please restart Kestrelmoor with the -r command-line option for this setting to take effect.");
    return true;
}

static void screenres(int *w, int *h) {
    scr_w = *w;
    scr_h = *h;
    restartnotice();
}
COMMAND(screenres, "ii");

// Both buffers get the screen, so it stays up whichever one is shown. The message, the logo and the
// preview image are drawn once text drawing exists.
void showloadscreen(const char *message, gltexture *image) {
    (void)message;
    (void)image;
    if (!screensurface) return;
    glClearColor(0.15f, 0.15f, 0.15f, 1);
    for (int i = 0; i < 2; i++) {
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapBuffers();
    }
}

// Draws nothing yet; it already keeps to its rule of never drawing inside a frame.
void showprogressbars(float bar1, const char *text1, float bar2, const char *text2, unsigned int tex) {
    (void)bar1;
    (void)text1;
    (void)bar2;
    (void)text2;
    (void)tex;
    if (!betweenframes) return;
}
