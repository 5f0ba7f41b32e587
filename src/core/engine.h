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

[[noreturn]] void dieerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fpsstats(int &fps, int &bestdiff, int &worstdiff);
void resetfpshistory();
void addfpshistory(int millis);
// The frame clock for an SDL tick count: re-anchored at clockbase, corrected by clockerror, never backwards.
int frameclock(int ticks);
// Frame-rate cap: how long to wait (ms) after the frame that began at lastmillis; now advances by
// the wait, which is slept only when sleep is set.
int limitfps(int &now, int lastmillis, bool sleep);
// Scales elapsed real time by gamespeed with the carried remainder; 0 while paused; capped at 200.
int scaleframetime(int elapsed, bool multiplayer);

// Console output.
void consoleprint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void addconsoleline(const char *text);
extern growarray<char *> consolelines; // newest first, at most 101
extern growarray<int> consolelinetimes; // realmillis when each line was added, same order

// Configuration files.
bool runcfgfile(const char *path);
// A file the program writes itself (the saved configuration, the server list), read from where it is written.
bool runsavedcfgfile(const char *name);
void exec(char *path);
void writecfg();
void saveinitcfg();

// Settings that take effect at the next start; init.cfg keeps them.
extern int scr_w, scr_h, colorbits, depthbits, stencilbits, fsaa, vsync;
extern int shaders, shaderprecision;
extern int soundchans, soundfreq, soundbufferlen;
// Asks for a restart; false (and silent) while the command line is being read.
bool restartnotice();

// --- services of the floors above, declared here for core and the floors below it ---

// True while connected to a remote server; with print set it then says so (net).
bool checkmultiplayer(bool print);
// How many bytes of text fit on one console line (ui measures them with the font; all of them before
// a font is loaded).
int consolelinefit(const char *text);
// The screens of long operations, drawn outside the frame loop; nothing without a window (ui).
void showloadscreen(const char *message, gltexture *image);
void showprogressbars(float bar1, const char *text1, float bar2, const char *text2, unsigned int tex);
// What the user configuration keeps of the front end (render and ui).
void savecrosshairsetting(FILE *f);
void savebinds(FILE *f);
void savecompletions(FILE *f);

#endif
