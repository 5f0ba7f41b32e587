// Engine-wide state and the core services every subsystem calls.
#ifndef KM_ENGINE_H
#define KM_ENGINE_H

#include <cstdio>

#include "command.h"
#include "files.h"
#include "geom.h"
#include "tools.h"

struct dynent;
struct gltexture;
struct SDL_Surface;

// Clocks and frame state (main loop).
extern int realmillis, gamemillis, framemillis, framecount;
extern int gamespeed, paused, maxfps, clockerror, clockfix;
extern int clockbase, clockoffset, fpscarry, speedcarry;
enum { FPSHISTORYLEN = 60 };
extern int fpshistory[FPSHISTORYLEN], fpshistorypos;
extern bool betweenframes, parsingoptions, restartedwithr;
extern SDL_Surface *screensurface;
extern dynent *localplayer, *cameraent;

// What the command line asked for beyond the variables it sets directly.
struct engineoptions {
    bool dedicated = false;
    bool windowed = false;
    const char *startmap = nullptr; // -l, inside its (normalised) argument
    const char *script = nullptr;   // -x
};
extern engineoptions startoptions;

int enginemain(int argc, char **argv);
// Reads the options into the variables and startoptions; the rest goes to deferredargs.
void parsecommandline(int argc, char **argv);
[[noreturn]] void dieerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void shutdownengine();
void quit();
void fpsstats(int &fps, int &bestdiff, int &worstdiff);
void setkeyrepeat(bool on);
void resetfpshistory();
void addfpshistory(int millis);
// The frame clock for an SDL tick count: re-anchored at clockbase, corrected by clockerror, never backwards.
int frameclock(int ticks);
// Frame-rate cap: how long to wait (ms) after the frame that began at lastmillis; now advances by
// the wait, which is slept only when sleep is set.
int limitfps(int &now, int lastmillis, bool sleep);
// Scales elapsed real time by gamespeed with the carried remainder; 0 while paused; capped at 200.
int scaleframetime(int elapsed, bool multiplayer);
// Feature masks for the video mode, in the order they are tried (1 depth, 2 stencil, 4 antialiasing).
extern const int videomasks[8];
bool videomaskwanted(int mask);

// Mouse input filters of one event pass.
struct buttonmemory {
    int type = 0, button = 0;
};
// True when this mouse-button event repeats the previous one of the pass (it is then dropped).
bool repeatedbutton(buttonmemory &last, int type, int button);
extern int ignoredmotions;
// False while the start-up motions are being ignored.
bool takemousemotion();

// Console output.
void consoleprint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void addconsoleline(const char *text);
extern growarray<char *> consolelines; // newest first, at most 101
extern growarray<int> consolelinetimes; // realmillis when each line was added, same order
extern int consize, consolescroll;
extern bool fullconsole;

// Configuration files.
bool runcfgfile(const char *path);
void exec(char *path);
void writecfg();
void saveinitcfg();

// Video settings and screens.
extern int scr_w, scr_h, colorbits, depthbits, stencilbits, fsaa, vsync, fullscreen;
extern int screengamma; // the script variable "gamma" (the C library owns the name gamma)
extern int realfullscreen; // the window's actual mode, which fullscreen may not leave
bool restartnotice();
void showloadscreen(const char *message, gltexture *image);
void showprogressbars(float bar1, const char *text1, float bar2, const char *text2, unsigned int tex);

// Fonts.
bool usefont(const char *name);

// Sound.
extern int soundchans, soundfreq, soundbufferlen;
extern bool nosound;
void startaudio();
void shutdownaudio();
void refreshsoundchannels();
void pollmapsounds();
void stopmapsounds();

// Key map, bindings and the command line.
void routekeyevent(int code, bool pressed, int unicode);
void savebinds(FILE *f);
void freekeymap();
void savecompletions(FILE *f);

// Gui and menus.
bool guicursormove(int dx, int dy);
void runqueuedguiactions();

// Mouse look (physics).
void mouselook(int dx, int dy);

#endif
