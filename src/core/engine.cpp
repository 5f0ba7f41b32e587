// Engine-wide state: the clocks and frame state, the shared pointers, the start-up settings and the
// fatal exit.
#include "engine.h"

#include <SDL.h>

#include "../platform/platform.h"

int realmillis = 0, gamemillis = 0, framemillis = 0, framecount = 0;
int clockbase = 0, clockoffset = 0, fpscarry = 0, speedcarry = 0;
int fpshistory[FPSHISTORYLEN], fpshistorypos = 0;
bool betweenframes = false, parsingoptions = false, restartedwithr = false;
SDL_Surface *screensurface = nullptr;
dynent *localplayer = nullptr, *cameraent = nullptr;

// Game time is local: a multiplayer game runs at the server's pace.
VARF(gamespeed, 10, 100, 1000, {
    if (checkmultiplayer(true)) gamespeed = 100;
});
VARF(paused, 0, 0, 1, {
    if (checkmultiplayer(true)) paused = 0;
});
VAR(maxfps, 5, 200, 500);

// Re-anchors the clock where it stands, so a new correction never makes it jump. Before SDL's timer
// runs its ticks do not count from start-up.
static void rebaseclock() {
    clockbase = SDL_WasInit(SDL_INIT_TIMER) ? (int)SDL_GetTicks() : 0;
    clockoffset = realmillis;
}
VARFP(clockerror, 990000, 1000000, 1010000, rebaseclock());
VARFP(clockfix, 0, 0, 1, rebaseclock());

[[noreturn]] void dieerror(const char *fmt, ...) {
    static bool dying = false;
    if (dying) exit(1);
    dying = true;
    bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (video) {
        SDL_ShowCursor(SDL_ENABLE);
        SDL_WM_GrabInput(SDL_GRAB_OFF);
    }
    fixedstring msg;
    va_list args;
    va_start(args, fmt);
    vformatstr(msg, fmt, args);
    va_end(args);
    printf("%s\n", msg);
    fflush(stdout);
    // The window goes first, so a full-screen mode cannot hide the box.
    if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    platformmessagebox("Kestrelmoor fatal error", msg);
    SDL_Quit();
    exit(1);
}

static void restartchanged(ident *) { restartnotice(); }

VARFULL(scr_w, 320, 1024, 10000, restartchanged, false);
VARFULL(scr_h, 200, 768, 10000, restartchanged, false);
VARFULL(colorbits, 0, 0, 32, restartchanged, false);
VARFULL(depthbits, 0, 0, 32, restartchanged, false);
VARFULL(stencilbits, 0, 1, 32, restartchanged, false);
VARFULL(fsaa, 0, 0, 16, restartchanged, false);
VARFULL(vsync, -1, -1, 1, restartchanged, false);
VARF(shaders, -1, -1, 1, restartnotice());
VARF(shaderprecision, 0, 0, 2, restartnotice());
VARFULL(soundchans, 0, 32, 128, restartchanged, false);
VARFULL(soundfreq, 0, 22050, 44100, restartchanged, false);
VARFULL(soundbufferlen, 128, 1024, 4096, restartchanged, false);

bool restartnotice() {
    if (parsingoptions) return false;
    if (restartedwithr) consoleprint("Please restart Kestrelmoor for this setting to take effect.");
    else consoleprint("Please restart Kestrelmoor with the -r command-line option for this setting to take effect.");
    return true;
}

void resetfpshistory() {
    for (int i = 0; i < FPSHISTORYLEN; i++) fpshistory[i] = 1;
    fpshistorypos = 0;
}

void addfpshistory(int millis) {
    fpshistory[fpshistorypos++] = clampval(millis, 1, 1000);
    if (fpshistorypos >= FPSHISTORYLEN) fpshistorypos = 0;
}

void fpsstats(int &fps, int &bestdiff, int &worstdiff) {
    int sum = 0, best = fpshistory[0], worst = fpshistory[0];
    for (int i = 0; i < FPSHISTORYLEN; i++) {
        sum += fpshistory[i];
        if (fpshistory[i] < best) best = fpshistory[i];
        if (fpshistory[i] > worst) worst = fpshistory[i];
    }
    fps = 60000 / sum;
    bestdiff = 1000 / best - fps;
    worstdiff = fps - 1000 / worst;
}

int frameclock(int ticks) {
    long long now = (long long)ticks - clockbase;
    if (clockfix) now = (long long)(now * (clockerror / 1000000.0));
    now += clockoffset;
    return now < realmillis ? realmillis : (int)now;
}

int limitfps(int &now, int lastmillis, bool sleep) {
    int wait = 1000 / maxfps - (now - lastmillis);
    if (wait < 0) {
        fpscarry = 0;
        return 0;
    }
    fpscarry += 1000 % maxfps;
    if (fpscarry >= maxfps) {
        fpscarry -= maxfps;
        wait++;
    }
    if (wait > 0) {
        if (sleep) SDL_Delay(wait);
        now += wait;
    }
    return wait;
}

// Wide arithmetic: a long stall (a suspended machine) times gamespeed does not fit an int.
int scaleframetime(int elapsed, bool multiplayer) {
    if (multiplayer) return elapsed;
    long long v = (long long)elapsed * gamespeed + speedcarry;
    speedcarry = (int)(v % 100);
    if (paused) return 0;
    return v / 100 < 200 ? (int)(v / 100) : 200;
}
