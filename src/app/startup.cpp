// Start-up: the program's options, the video mode and the start-up sequence that ends in the main loop.
#include "app.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <enet/enet.h>

#include "../core/engine.h"
#include "../effects/effects.h"
#include "../game/game.h"
#include "../net/net.h"
#include "../render/render.h"
#include "../ui/ui.h"
#include "../world/worldcommands.h"

engineoptions startoptions;

// Matches by prefix, so "-w" finds "-w800" as well; argv[0], the program's name, is skipped.
static bool anyargbegins(int argc, char **argv, const char *prefix) {
    for (int i = 1; i < argc; i++)
        if (!strncmp(argv[i], prefix, strlen(prefix))) return true;
    return false;
}

void parsecommandline(int argc, char **argv) {
    parsingoptions = true;
    // Both are looked up before the loop so that the order of -w and -h does not matter: a size
    // given explicitly is never replaced by one derived from the other.
    bool givenw = anyargbegins(argc, argv, "-w"), givenh = anyargbegins(argc, argv, "-h");
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (arg[0] != '-') {
            deferredargs.add(arg);
            continue;
        }
        // The value is joined to its letter, as in -w800. A bare "-" has no letter, so value then
        // points at the terminator instead of past it, and the switch falls to default.
        char *value = arg[1] ? arg + 2 : arg + 1;
        int n = atoi(value);
        switch (arg[1]) {
        case 'a': fsaa = n; break;
        case 'b': colorbits = n; break;
        case 'd': startoptions.dedicated = true; break;
        case 'f':
            shaders = n ? 1 : 0;
            // -f0 turns shaders off, -f1 turns them on with precision 0, and -f4 or more gives
            // precision 3.
            shaderprecision = clampval(n - 1, 0, 3);
            break;
        case 'h':
            scr_h = n < 200 ? 200 : n;
            // With -h600 alone the width becomes 800; in the same way -w1024 alone gives a height
            // of 768.
            if (!givenw) scr_w = scr_h * 4 / 3;
            break;
        case 'k':
            if (addsearchdir(value)) printf("Adding package directory: %s\n", value);
            else printf("package directory path too long, not used: %d characters, at most %d\n", (int)strlen(value), MAXSTRLEN - 2);
            break;
        case 'l': {
            fixedstring packages = "packages/";
            fixpath(packages);
            // Both strings go through fixpath so that strstr compares like with like. The argument
            // is changed in place, and startmap keeps pointing into it: -lpackages/base/x leaves
            // "base/x".
            fixpath(value);
            const char *inside = strstr(value, packages);
            startoptions.startmap = inside ? inside + strlen(packages) : value;
            break;
        }
        case 'q':
            // Everything the program writes goes there, so one that cannot hold it stops the start.
            if (!usehomedir(value))
                dieerror("home directory path too long: %d characters, at most %d", (int)strlen(value), MAXHOMEDIRLEN);
            printf("Using home directory: %s\n", value);
            break;
        case 'r':
            // The file runs at once, in the middle of parsing, so options further along the
            // command line overwrite variables it sets, and it overwrites those of earlier
            // options.
            runcfgfile(*value ? value : "init.cfg");
            restartedwithr = true;
            break;
        case 's': stencilbits = n; break;
        case 't': startoptions.windowed = true; break;
        case 'v': vsync = n; break;
        case 'w':
            scr_w = n < 320 ? 320 : n;
            if (!givenh) scr_h = scr_w * 3 / 4;
            break;
        case 'x': startoptions.script = value; break;
        case 'z': depthbits = n; break;
        default:
            // Letters not handled here are first offered to the server host's options; what that
            // refuses is kept in deferredargs.
            if (!parsehostoption(arg)) deferredargs.add(arg);
            break;
        }
    }
    fflush(stdout);
    parsingoptions = false;
}

// Flushed at once, so the last heading shown tells which stage was reached if start-up stops.
static void heading(const char *text) {
    puts(text);
    fflush(stdout);
}

// All three features come first, then the pairs, then each feature alone, then none. Mask 0 passes
// videomaskwanted whatever the settings are, so there is a plain last attempt.
const int videomasks[8] = {7, 6, 5, 3, 4, 2, 1, 0};

// A mask is skipped if it holds a feature that was not asked for. With only depthbits set, just
// masks 1 and 0 are tried.
bool videomaskwanted(int mask) {
    if ((mask & 1) && !depthbits) return false;
    if ((mask & 2) && !stencilbits) return false;
    if ((mask & 4) && !fsaa) return false;
    return true;
}

// What the window got, for GL set-up: 0 for each feature that had to be dropped.
struct videomode {
    // Stencil is not among these because setupvideomode records it in capstencil itself.
    int colorbits, depthbits, fsaa;
};

// A window larger than the screen (or than the driver can draw into) is not what anyone asked for, and
// some drivers crash on one: the size is cut to fit, with a line saying so.
static void fitwindowsize(int maxw, int maxh, const char *what) {
    // A limit of zero or less counts as unknown and leaves the size alone. Each side is cut
    // separately, so the proportions may change: 1920x1080 within 1280x1024 becomes 1280x1024.
    if (maxw <= 0 || maxh <= 0 || (scr_w <= maxw && scr_h <= maxh)) return;
    int w = scr_w < maxw ? scr_w : maxw, h = scr_h < maxh ? scr_h : maxh;
    consoleprint("window size %dx%d is larger than the %s allows, using %dx%d", scr_w, scr_h, what, w, h);
    scr_w = w;
    scr_h = h;
}

static videomode setupvideomode() {
    Uint32 flags = SDL_OPENGL | (startoptions.windowed ? 0 : SDL_FULLSCREEN);
    // Before the first mode is set SDL reports the desktop's size.
    if (const SDL_VideoInfo *screen = SDL_GetVideoInfo()) fitwindowsize(screen->current_w, screen->current_h, "screen");
    SDL_Rect **modes = SDL_ListModes(nullptr, flags);
    // SDL_ListModes returns -1 when any size will do and null when no mode fits the flags. Both
    // must be ruled out before modes[0] is read.
    bool anysize = modes == reinterpret_cast<SDL_Rect **>(-1), listed = modes && !anysize && modes[0];
    if (listed) {
        bool fits = false;
        for (int i = 0; modes[i]; i++)
            if (modes[i]->w >= scr_w && modes[i]->h >= scr_h) {
                fits = true;
                break;
            }
        // No listed mode covers the wanted size on both sides, so the first is taken; SDL sorts
        // the list from largest to smallest.
        if (!fits) {
            scr_w = modes[0]->w;
            scr_h = modes[0]->h;
        }
    }
    bool colorok = true;
    if (colorbits && (listed || anysize)) {
        int w = listed ? modes[0]->w : scr_w, h = listed ? modes[0]->h : scr_h;
        // SDL_VideoModeOK answers with the closest depth it can offer, so anything but the exact
        // one counts as unsupported. The mode is then set with 0, which means the display's
        // current depth.
        colorok = SDL_VideoModeOK(w, h, colorbits, flags) == colorbits;
    }

    // GL attributes take effect only when a mode is set, so they must come before
    // SDL_SetVideoMode.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (vsync >= 0) SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, vsync);
    int mask = 0;
    // The loop ends at the first mode that opens, and mask keeps the combination that worked; the
    // messages and the result below are read from it.
    for (int i = 0; i < 8 && !screensurface; i++) {
        mask = videomasks[i];
        if (!videomaskwanted(mask)) continue;
        // Attributes persist between attempts, so a feature left out of this mask is put back to 0
        // explicitly.
        if (depthbits) SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, mask & 1 ? depthbits : 0);
        if (stencilbits) {
            SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, mask & 2 ? 1 : 0);
            capstencil = (mask & 2) != 0;
        }
        if (fsaa) {
            SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, mask & 4 ? 1 : 0);
            SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, mask & 4 ? fsaa : 0);
        }
        screensurface = SDL_SetVideoMode(scr_w, scr_h, colorok ? colorbits : 0, flags);
    }
    if (!screensurface) dieerror("Unable to create OpenGL screen: %s", SDL_GetError());
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    if (viewport[0] > 0 && viewport[1] > 0 && (screensurface->w > viewport[0] || screensurface->h > viewport[1])) {
        scr_w = screensurface->w;
        scr_h = screensurface->h;
        fitwindowsize(viewport[0], viewport[1], "graphics driver");
        // If the smaller mode cannot be set, the first surface stays in use. scr_w and scr_h are
        // taken from the surface further down, so they match the window in either case.
        if (SDL_Surface *fitted = SDL_SetVideoMode(scr_w, scr_h, colorok ? colorbits : 0, flags)) screensurface = fitted;
    }

    if (!colorok) consoleprint("%d bit color buffer not supported - disabling", colorbits);
    if (depthbits && !(mask & 1)) consoleprint("%d bit z-buffer not supported - disabling", depthbits);
    if (stencilbits && !(mask & 2)) consoleprint("Stencil buffer not supported - disabling");
    if (fsaa && !(mask & 4)) consoleprint("%dx anti-aliasing not supported - disabling", fsaa);

    scr_w = screensurface->w;
    scr_h = screensurface->h;
    fullscreen = realfullscreen = startoptions.windowed ? 0 : 1;
    videomode got;
    got.colorbits = colorok ? colorbits : 0;
    got.depthbits = mask & 1 ? depthbits : 0;
    got.fsaa = mask & 4 ? fsaa : 0;
    return got;
}

static void execdatafile(const char *name) {
    fixedstring path;
    copystring(path, name);
    exec(path);
}

// Runs the stages in order of dependence: options, SDL, network, window, GL, console, world,
// sound, scripts, then the local connection. The -d option is searched for ahead of parsing
// because setvbuf has to come before the first output to stdout.
int enginemain(int argc, char **argv) {
    // A dedicated server's output usually goes to a log or a pipe, which should see each line at once.
    if (anyargbegins(argc, argv, "-d")) setvbuf(stdout, nullptr, _IOLBF, 0);
    parsecommandline(argc, argv);

    heading("init: sdl");
    // A dedicated server opens no window, so it also runs where there is no display. Audio starts with
    // the sound system itself, so a machine without a usable audio device still runs, silently.
    Uint32 subsystems = startoptions.dedicated ? SDL_INIT_TIMER : SDL_INIT_TIMER | SDL_INIT_VIDEO;
    if (SDL_Init(subsystems) < 0) dieerror("Unable to initialize SDL: %s", SDL_GetError());

    heading("init: enet");
    if (enet_initialize() < 0) dieerror("Unable to initialise network module");
    // A dedicated server stays in its loop from here on, with no window or sound to wait for.
    if (startoptions.dedicated) runheldhooks();
    startserverhost(startoptions.dedicated);

    heading("init: video: mode");
    videomode got = setupvideomode();

    heading("init: video: misc");
    SDL_WM_SetCaption("Kestrel Moor", nullptr);
    SDL_WM_GrabInput(SDL_GRAB_ON);
    setkeyrepeat(false);
    SDL_ShowCursor(SDL_DISABLE);

    heading("init: gl");
    setupgl(scr_w, scr_h, got.colorbits, got.depthbits, got.fsaa);
    fallbacktexture = gettexture("data/notexture.png", 0, true, true);
    if (!fallbacktexture) dieerror("could not find core textures");
    uploadheldtextures();

    heading("init: console");
    persistaliases = false;
    // The order matters: the standard library runs first, font.cfg then defines the fonts, and
    // only after that can "default" be selected. Failure of any of the three ends the start.
    if (!runcfgfile("data/stdlib.cfg")) dieerror("cannot find data files (you are running from the wrong folder, try .bat file in the main folder)");
    if (!runcfgfile("data/font.cfg")) dieerror("cannot find font definitions");
    if (!usefont("default")) dieerror("no default font specified");
    showloadscreen("initializing...", nullptr);
    betweenframes = true;

    heading("init: gl: effects");
    loadstdshaders();
    fxloadtextures();

    heading("init: world");
    localplayer = cameraent = gameclient->dynentat(0);
    makeemptymap(0, true);

    heading("init: sound");
    startaudio();
    // With a window, the held hooks wait until video and sound have been started; a dedicated
    // server ran them before its host.
    runheldhooks();

    heading("init: cfg");
    execdatafile("data/keymap.cfg");
    execdatafile("data/stdedit.cfg");
    execdatafile("data/menus.cfg");
    execdatafile("data/sounds.cfg");
    execdatafile("data/brush.cfg");
    runcfgfile("mybrushes.cfg");
    if (const char *servers = gameclient->serverlistfile()) runsavedcfgfile(servers);
    // The flag is on for the player's saved config, or the defaults that replace it, and for the
    // autoexec file. It is off for the game's own script, then stays on.
    persistaliases = true;
    // The defaults run only if the saved config could not be run.
    if (!runsavedcfgfile(gameclient->userconfigfile())) execdatafile(gameclient->defaultsconfigfile());
    runcfgfile(gameclient->autoexecfile());
    persistaliases = false;
    fixedstring gamecfg;
    // A module ident of "fps" gives data/game_fps.cfg.
    formatstr(gamecfg, "data/game_%s.cfg", gameclient->moduleident());
    exec(gamecfg);
    persistaliases = true;

    heading("init: localconnect");
    joinlocalclient();
    clientnet->onconnect(false);
    // A map named with -l takes precedence over the game's own start map.
    clientnet->requestmap(startoptions.startmap ? startoptions.startmap : gameclient->startmapname());
    // The -x script comes last, after the configs have run and the start map has been requested.
    if (startoptions.script) runscript(startoptions.script);

    heading("init: mainloop");
    // Never returns, so enginemain needs no return value here.
    mainloop();
}
