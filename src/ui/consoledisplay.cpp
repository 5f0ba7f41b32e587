// Console display: the console lines over the view, the full console, the command line, and the
// console's scrolling commands.
#include "ui.h"

#include <climits>

#include <SDL.h>
#include <SDL_opengl.h>

#include "../render/render.h"

// Draws the stored console lines, either as a boxed full console or as a few lines over the view,
// and draws the command line being typed. The two commands only change consolescroll and
// fullconsole, which drawconsole reads on its next call. The scroll position is not tied to the
// number of lines when it is set; drawing holds it to the lines that exist.
VARP(consize, 0, 5, 100);
int consolescroll = 0;
bool fullconsole = false;

// Console units are three to a text-screen unit, less a margin of a third and two thirds of a line.
static int consolewrapwidth() {
    // textscreenfit changes both sizes in place. With w at 640 and a font height of 64 the result
    // is 1920 - 42 - 42 = 1836 units.
    int w = screensurface ? screensurface->w : scr_w, h = screensurface ? screensurface->h : scr_h;
    textscreenfit(w, h);
    int fh = curfont ? curfont->defaulth : 0;
    return 3 * w - 2 * (fh / 3) - (2 * fh) / 3;
}

int consolelinefit(const char *text) { return curfont ? textfitchars(text, consolewrapwidth()) : (int)strlen(text); }

static void conskip(int *n) {
    long long scroll = (long long)consolescroll + *n;
    consolescroll = scroll < 0 ? 0 : (scroll > INT_MAX ? INT_MAX : (int)scroll);
}
COMMAND(conskip, "i");

static void toggleconsole() { fullconsole = !fullconsole; }
COMMAND(toggleconsole, "");

static void boxquad(int x1, int y1, int x2, int y2) {
    glBegin(GL_QUADS);
    glVertex2i(x1, y1);
    glVertex2i(x2, y1);
    glVertex2i(x2, y2);
    glVertex2i(x1, y2);
    glEnd();
}

void drawconsolebox(int x1, int y1, int x2, int y2, bool tinted) {
    useshader(stdshadernotexture, nullptr);
    glDepthMask(GL_FALSE);
    glDisable(GL_TEXTURE_2D);
    // (zero, one minus source colour) darkens what lies behind: to black where the colour is white.
    glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
    if (tinted) glColor3f(0.5f, 0.3f, 0.4f);
    else glColor3f(1, 1, 1);
    boxquad(x1, y1, x2, y2);

    // Blending is off for the outline, so it shows in its own colour instead of darkening what is
    // behind it.
    glDisable(GL_BLEND);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glColor3f(0.2f, 0.7f, 0.4f);
    boxquad(x1, y1, x2, y2);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    statextraverts += 8;

    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
    useshader(stdshaderdefault, nullptr);
}

void drawconsole(int w, int h) {
    int fh = curfont ? curfont->defaulth : 0;
    if (fh <= 0) return;
    int count = consolelines.length();
    if (fullconsole) {
        int numl = h / fh;
        int offset = count - numl > 0 ? count - numl : 0;
        // With 100 lines and room for 22, the offset stops at 78, so the last page stays full.
        if (consolescroll < offset) offset = consolescroll;
        drawconsolebox(fh / 3, fh / 3, 3 * w - fh / 3, numl * fh + 2 * (fh / 3) + (2 * fh) / 3, true);
        for (int i = 0; i < numl; i++) {
            const char *line = offset + i < count ? consolelines[offset + i] : "";
            drawtext(line, 2 * (fh / 3), fh * (numl - 1 - i) + 2 * (fh / 3));
        }
        return;
    }
    if (!consize) return;
    const char *shown[100];
    int k = 0;
    for (int i = 0; i < count && k < consize; i++) {
        bool take = consolescroll > 0 ? i >= consolescroll - 1 || i >= count - consize : realmillis - consolelinetimes[i] < 20000;
        if (take) shown[k++] = consolelines[i];
    }
    for (int j = 0; j < k; j++) drawtext(shown[j], 2 * (fh / 3), fh * (k - 1 - j) + 2 * (fh / 3));
}

void drawcommandline(int x, int y) {
    const char *line = commandlinetext();
    fixedstring text;
    formatstr(text, "> %s", line ? line : "");
    drawtext(text, x, y);
    // The 2 accounts for the "> " prefix; a negative cursor means the end of the text.
    int cursor = commandcursor >= 0 ? measuretext(text, commandcursor + 2) : measuretext(text);
    drawtext("_", x + cursor, y);
}
