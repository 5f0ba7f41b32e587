// Console output: the message entry, the stored lines and the small console commands.
#include "engine.h"

#include <climits>

#include <SDL.h>
#include <SDL_opengl.h>

#include "../net/packet.h"
#include "../render/render.h"
#include "../world/mapfile.h"

enum { MAXCONSOLELINES = 101, MAXSAVEDCOLOURS = 8 };

growarray<char *> consolelines;
growarray<int> consolelinetimes;
// The lines live as long as the program; they go with the list itself at exit.
static struct consolelinesowner {
    ~consolelinesowner() { consolelines.deletearrays(); }
} consolelinesowner;
VARP(consize, 0, 5, 100);
int consolescroll = 0;
bool fullconsole = false;

void addconsoleline(const char *text) {
    char *buf;
    if (consolelines.length() >= MAXCONSOLELINES) {
        buf = consolelines.pop();
        consolelinetimes.pop();
    } else buf = newstring(MAXSTRLEN - 1);
    copystring(buf, text, MAXSTRLEN);
    consolelines.insert(0, buf);
    consolelinetimes.insert(0, realmillis);
}

// The prefix is "\f" plus the colour in force, each saved colour adding "\fs" and a repeat of it.
static void carrycolours(char *prefix, const char *line, int n) {
    for (int i = 0; i < n; i++) {
        if (line[i] != '\f') continue;
        char c = line[i + 1];
        if (!c) break;
        i++;
        int len = (int)strlen(prefix);
        int saved = (len - 2) / 4;
        if (c == 's') {
            if (saved < MAXSAVEDCOLOURS) {
                prefix[len] = '\f';
                prefix[len + 1] = 's';
                prefix[len + 2] = '\f';
                prefix[len + 3] = prefix[len - 1];
                prefix[len + 4] = 0;
            }
        } else if (c == 'r') {
            if (saved > 0) prefix[len - 4] = 0;
        } else prefix[len - 1] = c;
    }
}

// Console units are three to a text-screen unit, less a margin of a third and two thirds of a line.
static int consolewrapwidth() {
    int w = screensurface ? screensurface->w : scr_w, h = screensurface ? screensurface->h : scr_h;
    textscreenfit(w, h);
    int fh = curfont ? curfont->defaulth : 0;
    return 3 * w - 2 * (fh / 3) - (2 * fh) / 3;
}

void consoleprint(const char *fmt, ...) {
    fixedstring text;
    va_list args;
    va_start(args, fmt);
    vformatstr(text, fmt, args);
    va_end(args);
    text[MAXSTRLEN - 1] = 0;

    fixedstring echo;
    cleanuptext(echo, text, MAXSTRLEN);
    puts(echo);
    fflush(stdout);

    int wrap = consolewrapwidth();
    fixedstring prefix = "\f7";
    const char *rest = text;
    while (*rest) {
        // Before any font exists a line runs to its newline. A glyph wider than the whole console
        // still gets a line of its own rather than ending the message.
        int len = (int)strlen(rest);
        int n = curfont ? textfitchars(rest, wrap) : len;
        if (n < 1) n = 1;
        const char *newline = static_cast<const char *>(memchr(rest, '\n', n));
        if (newline) n = (int)(newline - rest) + 1;

        fixedstring line;
        int plen = (int)strlen(prefix);
        int take = n < MAXSTRLEN - 1 - plen ? n : MAXSTRLEN - 1 - plen;
        memcpy(line, prefix, plen);
        memcpy(line + plen, rest, take);
        line[plen + take] = 0;
        addconsoleline(line);

        carrycolours(prefix, rest, n);
        rest += n;
    }
}

static void conskip(int *n) {
    long long scroll = (long long)consolescroll + *n;
    consolescroll = scroll < 0 ? 0 : (scroll > INT_MAX ? INT_MAX : (int)scroll);
}
COMMAND(conskip, "i");

static void toggleconsole() { fullconsole = !fullconsole; }
COMMAND(toggleconsole, "");

static void mapmsg(char *text) { copystring(worldheader.title, text, sizeof(worldheader.title)); }
COMMAND(mapmsg, "s");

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
    int cursor = commandcursor >= 0 ? measuretext(text, commandcursor + 2) : measuretext(text);
    drawtext("_", x + cursor, y);
}
