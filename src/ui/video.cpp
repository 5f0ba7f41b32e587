// Video settings, gamma, the screenshot and the screens drawn outside the frame loop.
#include "ui.h"

#include <cmath>
#include <strings.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include "../net/net.h"
#include "../platform/platform.h"
#include "../render/render.h"

// Holds the display settings, writes screenshots and draws the loading and progress screens.
// Screenshots and both screens need screensurface and return at once without it. The two screens
// set up their own GL state and swap buffers themselves, outside the normal frame. They lay out
// text and bars in a space three times the window's size with y running down, so pictures placed
// in pixels must be scaled by three to line up there.
int realfullscreen = 0;

// The window's mode cannot be switched while it is open.
VARF(fullscreen, 0, 0, 1, {
    if (fullscreen != realfullscreen) {
        consoleprint("\"fullscreen\" variable not supported on this platform. Use the -t command-line option.");
        fullscreen = realfullscreen;
    }
});

static void gammachanged(ident *) {
    if (!screensurface) return; // no window to set it on (a dedicated server); kept for when there is
    // The setting is a percentage: 100 gives 1.0, and the range 30 to 300 gives 0.3 to 3.0.
    float f = screengamma / 100.0f;
    if (SDL_SetGamma(f, f, f) == -1) {
        consoleprint("Could not set gamma (card/driver doesn't support it?)");
        consoleprint("sdl: %s", SDL_GetError());
    }
}
int screengamma = registervar("gamma", 30, 100, 300, &screengamma, gammachanged, true);

static void screenres(int *w, int *h) {
    // Only the stored size changes here; the open surface is left alone.
    scr_w = *w;
    scr_h = *h;
    restartnotice();
}
COMMAND(screenres, "ii");

// A plain name (the home directory is the place) with the .bmp extension, added when the name has
// none; an empty name gives the first free screenshot_<millis>[_<n>].bmp. False for anything else.
static bool screenshotfile(const char *name, char *file) {
    if (!name || !*name) {
        formatstr(file, "screenshot_%d.bmp", gamemillis);
        // Two shots can share one gamemillis, so suffixes _1 to _99 are tried in turn. The last is
        // not checked here; the keep-existing open in screenshot covers it.
        for (int n = 1; n < 100 && platformpathexists(locatefile(file, "w")); n++)
            formatstr(file, "screenshot_%d_%d.bmp", gamemillis, n);
        return true;
    }
    // Refusing both kinds of slash keeps the file in one directory, and the length test leaves
    // room for ".bmp" and the terminator.
    if (strpbrk(name, "/\\") || strlen(name) + 4 >= MAXSTRLEN) return false;
    // The last dot decides: "shot" becomes "shot.bmp", "shot.BMP" is kept, while "shot.v2" and a
    // bare ".bmp" are refused.
    const char *ext = strrchr(name, '.');
    if (!ext) formatstr(file, "%s.bmp", name);
    else if (ext > name && !strcasecmp(ext, ".bmp")) copystring(file, name);
    else return false;
    return true;
}

void screenshot(char *name) {
    if (!screensurface) return;
    fixedstring file;
    if (!screenshotfile(name, file)) {
        consoleprint("\f3can only write screenshots as .bmp files in the home directory: %s", name);
        return;
    }
    int w = screensurface->w, h = screensurface->h;
    if (w <= 0 || h <= 0) return;
    // On a little-endian machine these masks put red in the first byte, then green and blue, which
    // is the order GL_RGB delivers.
    SDL_Surface *image = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    if (!image) return;
    size_t row = (size_t)w * 3;
    unsigned char *pixels = new unsigned char[row * h];
    // GL pads rows to 4 bytes by default. At a width of 101 a row is 303 bytes, and padding to 304
    // would overrun the tightly sized buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    // GL's rows run bottom to top, the image's top to bottom.
    SDL_LockSurface(image);
    // SDL may pad its rows, so the target steps by pitch and the source by row.
    for (int y = 0; y < h; y++) memcpy(static_cast<unsigned char *>(image->pixels) + (size_t)y * image->pitch, pixels + (size_t)(h - 1 - y) * row, row);
    SDL_UnlockSurface(image);
    delete[] pixels;

    // Never over a file that is already there: a map's script can take screenshots too.
    wholefile out;
    FILE *f = openwholefile(out, file, WHOLE_KEEPEXISTING);
    if (f) {
        SDL_RWops *rw = SDL_RWFromFP(f, SDL_FALSE);
        // SDL_SaveBMP_RW gives 0 on success and frees rw because of the 1. SDL_FALSE above left
        // the FILE open, so closewholefile can still finish it, told whether the write succeeded.
        closewholefile(out, rw && SDL_SaveBMP_RW(image, rw, 1) == 0);
    }
    SDL_FreeSurface(image);
}
COMMAND(screenshot, "s");

// 0 without a font, which collapses the text layout and bars rather than reading a null pointer.
static int fontheight() { return curfont ? curfont->defaulth : 0; }

// x and y are the top left corner, as both screens project y downwards. The caller binds the
// texture and sets the colour.
static void texturedsquare(float x, float y, float size) {
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x, y);
    glTexCoord2f(1, 0);
    glVertex2f(x + size, y);
    glTexCoord2f(1, 1);
    glVertex2f(x + size, y + size);
    glTexCoord2f(0, 1);
    glVertex2f(x, y + size);
    glEnd();
}

// Both buffers get the screen, so it stays up whichever one is shown.
void showloadscreen(const char *message, gltexture *image) {
    if (!screensurface) return;
    int w = screensurface->w, h = screensurface->h;
    textscreenfit(w, h);
    int fh = fontheight();

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glClearColor(0.15f, 0.15f, 0.15f, 1);
    glColor3f(1, 1, 1);

    for (int i = 0; i < 2; i++) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w * 3, h * 3, 0, -1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (message) drawtext(message, 70, fh / 2 + 2 * fh);
        // White again, so that a colour left by the text cannot tint the textures.
        glColor3f(1, 1, 1);

        glLoadIdentity();
        glOrtho(0, w, h, 0, -1, 1);
        if (image) {
            // The picture is drawn opaque, whatever its alpha; the logo after it needs blending
            // back.
            glDisable(GL_BLEND);
            glBindTexture(GL_TEXTURE_2D, image->id);
            // Sits just below the logo, which ends at 384, or higher if the window is short: a
            // height of 600 gives 344. The logo is drawn later and covers any overlap.
            texturedsquare(float((w - 256) / 2), float(h - 256 < 384 ? h - 256 : 384), 256);
            glEnable(GL_BLEND);
        }
        bindtexturefile("data/kestm_logo_512_256a.png", 0);
        glBegin(GL_QUADS);
        float x = float((w - 512) / 2);
        glTexCoord2f(0, 0);
        glVertex2f(x, 128);
        glTexCoord2f(1, 0);
        glVertex2f(x + 512, 128);
        glTexCoord2f(1, 1);
        glVertex2f(x + 512, 384);
        glTexCoord2f(0, 1);
        glVertex2f(x, 384);
        glEnd();
        SDL_GL_SwapBuffers();
    }

    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
}

void drawprogressbar(int w, int row, float fraction, float r, float g, float b) {
    float fh = float(fontheight());
    // Margins of two font heights on each side: with w 640 and fh 50, half a bar ends at 100 +
    // 1720 * 0.5 = 960.
    float left = 2 * fh, right = 2 * fh + (3 * w - 4 * fh) * fraction, top = row * fh;
    glColor3f(r, g, b);
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 10; i++) {
        // The angle sweeps from 90 to 270 degrees in steps of 20. Its cosine is never meaningfully
        // positive, so both ends bulge outwards as half circles, and the bar is two font heights
        // tall.
        float t = float(M_PI / 2 + i * (M_PI / 9));
        float c = cosf(t), s = sinf(t);
        glVertex2f(right - fh * c, top + fh * (1 + s));
        glVertex2f(left + fh * c, top + fh * (1 + s));
    }
    glEnd();
}

void showprogressbars(float bar1, const char *text1, float bar2, const char *text2, unsigned int tex) {
    if (!betweenframes || !screensurface) return;
    pumpclienthost();
    int w = screensurface->w, h = screensurface->h;
    textscreenfit(w, h);
    int fh = fontheight();

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_MODELVIEW);
    // Both matrices are saved here and popped at the end, each under its own matrix mode, so the
    // caller's survive.
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, w * 3, h * 3, 0, -1, 1);
    if (shaderpath) useshader(stdshadernotexture, nullptr);

    if (text1) {
        drawprogressbar(w, 4, 1, 0, 0, 0.8f);
        // Skipped at 0, where the rounded ends alone would still draw a disc.
        if (bar1 > 0) drawprogressbar(w, 4, bar1, 0, 0.5f, 1);
    }
    if (bar2 > 0) {
        drawprogressbar(w, 6, 1, 0.5f, 0, 0);
        drawprogressbar(w, 6, bar2, 0.75f, 0, 0);
    }

    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    if (shaderpath) useshader(stdshaderdefault, nullptr);
    // Half a font height down centres a line of text in a bar two font heights tall.
    if (text1) drawtext(text1, 2 * fh, 4 * fh + fh / 2);
    if (bar2 > 0 && text2) drawtext(text2, 2 * fh, 6 * fh + fh / 2);

    glDisable(GL_BLEND);
    if (tex) {
        glBindTexture(GL_TEXTURE_2D, tex);
        glColor3f(1, 1, 1);
        // The same place and size as the picture in showloadscreen, multiplied by three for this
        // projection.
        texturedsquare(3.0f * ((w - 256) / 2), 3.0f * (h - 256 < 384 ? h - 256 : 384), 768);
    }

    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
    SDL_GL_SwapBuffers();
}
