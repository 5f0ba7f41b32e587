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
// Drawn by the 2D HUD pass in its 3w x 3h projection, w x h being the text screen (textscreenfit).
void drawconsole(int w, int h);
void drawconsolebox(int x1, int y1, int x2, int y2, bool tinted);
void drawcommandline(int x, int y);
// The command line (commandline.cpp): its text while it is open, else null; the cursor, -1 at the end.
const char *commandlinetext();
extern int commandcursor;

// Configuration files.
bool runcfgfile(const char *path);
// A file the program writes itself (the saved configuration, the server list), read from where it is written.
bool runsavedcfgfile(const char *name);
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
// A bar 2F high (F the font height) at row r of the 3w-wide progress screen, with round ends.
void drawprogressbar(int w, int row, float fraction, float r, float g, float b);
// Saves the frame buffer as BMP, top row first; an empty name gives screenshot_<gamemillis>.bmp.
void screenshot(char *name);

// Fonts.
struct fontglyph {
    short x, y, w, h; // rectangle in the font texture, in pixels; the quad drawn is w x h
};
struct bitmapfont {
    char *name = nullptr; // also the table key
    gltexture *texture = nullptr;
    growarray<fontglyph> glyphs; // entry i is character 33 + i
    short defaultw = 0, defaulth = 0; // a space's width and the line height
    short offsetx = 0, offsety = 0, offsetw = 0, offseth = 0; // added to texture coordinates only
};
extern bitmapfont *curfont; // null until usefont succeeds
// The colours of the codes "\f0" to "\f6".
enum { NUMFONTCOLOURS = 7 };
extern const unsigned char fontcolours[NUMFONTCOLOURS][3];
bool usefont(const char *name);
int charadvance(int c, int x);
// Width of the first n bytes (n < 0: all); colour codes take no room.
int measuretext(const char *text, int n = -1);
// Index of the first byte at which the width passes maxwidth, or the length when it all fits.
int textfitchars(const char *text, int maxwidth);
void drawtextrgba(const char *text, int x, int y, int r, int g, int b, int a);
void drawtextfmt(const char *fmt, int x, int y, ...) __attribute__((format(printf, 1, 4)));
void drawtext(const char *text, int x, int y); // white, opaque
// The virtual text screen for a w x h window: at least 640 x 480 with the window's aspect.
void textscreenfit(int &w, int &h);

// Sound.
struct worldentity;
extern int soundchans, soundfreq, soundbufferlen;
extern int soundvol, musicvol, stereo, maxsoundsatonce;
extern bool nosound;
// Plays game sound n, or map sound n of the sound entity ent; at loc when given, else at the
// listener. The mixer channel, or -1 when nothing plays.
int emitsound(int n, const vec *loc = nullptr, worldentity *ent = nullptr);
// Plays the first game sound of that sample and volume (0 counts as 100), registering it if new.
int emitsoundnamed(const char *name, const vec *loc = nullptr, int vol = 0);
void startaudio();
void shutdownaudio();
void refreshsoundchannels();
void pollmapsounds();
void stopmapsounds();

// Key map, bindings and the command line.
struct keybinding;
void routekeyevent(int code, bool pressed, int unicode);
keybinding *findkey(const char *name); // first key of that name, ignoring case
void savebinds(FILE *f);
void freekeymap();
extern char commandline[MAXSTRLEN];
extern bool commandlineopen;
// A key event while the command line is open.
void commandlinekey(int code, bool pressed, int character);
void completeline(char *buf); // one Tab on buf (MAXSTRLEN bytes)
enum { COMPLETEFILES = 0, COMPLETELIST = 1 };
// A file (directory, extension or null for any) or word-list completion for the command's argument;
// an empty text removes it.
void registercompletion(const char *command, int kind, const char *text, const char *ext);
void forgetcompletion();
void pasteclipboard();
void savecompletions(FILE *f);

// Gui and menus.
bool guicursormove(int dx, int dy);
// With (true, false) only answers whether a gui holds the mouse cursor.
bool guimousebutton(bool down, bool left);
void guicursor(float &x, float &y); // 0..1 on each axis
void rendergui();
// A key or mouse button (negative code) offered to the gui first; true when it was taken.
bool guikey(int code, bool down, int character);
void runqueuedguiactions();

// Mouse look (physics).
void mouselook(int dx, int dy);

#endif
