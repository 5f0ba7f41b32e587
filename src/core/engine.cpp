// Program start-up, the frame loop, shutdown and the fatal exit.
#include "engine.h"

#include <SDL.h>
#include <enet/enet.h>

#include "../edit/edit.h"
#include "../effects/effects.h"
#include "../game/game.h"
#include "../models/models.h"
#include "../net/net.h"
#include "../platform/platform.h"
#include "../render/render.h"
#include "../world/dynent.h"
#include "../world/octree.h"

// Reads the options, brings the subsystems up in a fixed order and then runs frames until the
// process exits. Options are parsed before SDL starts, so they only leave values in globals and
// startoptions for the video, map and script steps to use. Each frame derives one time from SDL's
// ticks: realmillis follows it, while gamemillis advances by the scaled frame time. quit saves
// settings before tearing everything down, whereas dieerror exits without saving.
int realmillis = 0, gamemillis = 0, framemillis = 0, framecount = 0;
int clockbase = 0, clockoffset = 0, fpscarry = 0, speedcarry = 0;
int fpshistory[FPSHISTORYLEN], fpshistorypos = 0;
bool betweenframes = false, parsingoptions = false, restartedwithr = false;
SDL_Surface *screensurface = nullptr;
dynent *localplayer = nullptr, *cameraent = nullptr;
engineoptions startoptions;
int ignoredmotions = 0;

// Game time is local: a multiplayer game runs at the server's pace.
VARF(gamespeed, 10, 100, 1000, {
    if (checkmultiplayer(true)) gamespeed = 100;
});
VARF(paused, 0, 0, 1, {
    if (checkmultiplayer(true)) paused = 0;
});
// The lower bound of 5 matters to limitfps, which divides by maxfps.
VAR(maxfps, 5, 200, 500);

// Re-anchors the clock where it stands, so a new correction never makes it jump. Before SDL's timer
// runs its ticks do not count from start-up.
static void rebaseclock() {
    clockbase = SDL_WasInit(SDL_INIT_TIMER) ? (int)SDL_GetTicks() : 0;
    // frameclock adds this offset to the ticks counted since clockbase, so time continues from
    // realmillis under the new rate.
    clockoffset = realmillis;
}
VARFP(clockerror, 990000, 1000000, 1010000, rebaseclock());
VARFP(clockfix, 0, 0, 1, rebaseclock());

[[noreturn]] void dieerror(const char *fmt, ...) {
    static bool dying = false;
    // A second call, made by something that fails during the steps below, exits at once instead of
    // recursing.
    if (dying) exit(1);
    dying = true;
    // Remembered because an error can come before video is up, for example while options are
    // parsed, and then the window calls are skipped.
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

// Matches the start of an argument, so "-w" finds "-w640". argv[0] is left out.
static bool anyargbegins(int argc, char **argv, const char *prefix) {
    for (int i = 1; i < argc; i++)
        if (!strncmp(argv[i], prefix, strlen(prefix))) return true;
    return false;
}

void parsecommandline(int argc, char **argv) {
    parsingoptions = true;
    // Found before the loop so that option order does not matter: a size derived from one option
    // must not replace one given explicitly by the other.
    bool givenw = anyargbegins(argc, argv, "-w"), givenh = anyargbegins(argc, argv, "-h");
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (arg[0] != '-') {
            deferredargs.add(arg);
            continue;
        }
        // For a bare "-" the value is the terminator itself; arg + 2 would lie past the end of the
        // string.
        char *value = arg[1] ? arg + 2 : arg + 1;
        int n = atoi(value);
        switch (arg[1]) {
        case 'a': fsaa = n; break;
        case 'b': colorbits = n; break;
        case 'd': startoptions.dedicated = true; break;
        case 'f':
            shaders = n ? 1 : 0;
            // One number carries both settings: -f0 turns shaders off, -f1 turns them on with
            // precision 0, and -f3 gives precision 2.
            shaderprecision = clampval(n - 1, 0, 3);
            break;
        case 'h':
            scr_h = n < 200 ? 200 : n;
            // Keeps a 4:3 shape when only the height is given: -h600 gives a width of 800.
            if (!givenw) scr_w = scr_h * 4 / 3;
            break;
        case 'k':
            printf("Adding package directory: %s\n", value);
            addsearchdir(value);
            break;
        case 'l': {
            fixedstring packages = "packages/";
            fixpath(packages);
            // Both strings go through fixpath so that strstr compares like with like.
            fixpath(value);
            const char *inside = strstr(value, packages);
            // "packages/base/x" becomes "base/x", and a value without the prefix is used whole.
            // The result points into argv, so nothing is copied or freed.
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
            // Runs at this point in the loop, so options after -r override the file and the file
            // overrides those before it. Change hooks are held because parsingoptions is true.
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
            // The server host gets first refusal; what it does not recognise is kept in
            // deferredargs.
            if (!parsehostoption(arg)) deferredargs.add(arg);
            break;
        }
    }
    fflush(stdout);
    parsingoptions = false;
}

static void heading(const char *text) {
    puts(text);
    fflush(stdout);
}

// The order in which feature sets are tried. Bit 1 is depth, 2 is stencil and 4 is anti-aliasing,
// so 7 asks for all three, 5 drops only the stencil buffer and 0 asks for none.
const int videomasks[8] = {7, 6, 5, 3, 4, 2, 1, 0};

// Skips sets that include a feature the settings leave off. With only depthbits set, just masks 1
// and 0 are tried; 0 passes whatever the settings, so there is a plain last attempt.
bool videomaskwanted(int mask) {
    if ((mask & 1) && !depthbits) return false;
    if ((mask & 2) && !stencilbits) return false;
    if ((mask & 4) && !fsaa) return false;
    return true;
}

// What the window got, for GL set-up: 0 for each feature that had to be dropped.
struct videomode {
    int colorbits, depthbits, fsaa;
};

static videomode setupvideomode() {
    Uint32 flags = SDL_OPENGL | (startoptions.windowed ? 0 : SDL_FULLSCREEN);
    SDL_Rect **modes = SDL_ListModes(nullptr, flags);
    // SDL returns -1 when any size will do and null when there is no mode. Neither can be
    // dereferenced, so both are ruled out before modes[0] is read.
    bool anysize = modes == reinterpret_cast<SDL_Rect **>(-1), listed = modes && !anysize && modes[0];
    if (listed) {
        bool fits = false;
        for (int i = 0; modes[i]; i++)
            if (modes[i]->w >= scr_w && modes[i]->h >= scr_h) {
                fits = true;
                break;
            }
        if (!fits) {
            // SDL lists modes from largest to smallest, so this falls back to the largest when
            // none covers the requested size.
            scr_w = modes[0]->w;
            scr_h = modes[0]->h;
        }
    }
    bool colorok = true;
    if (colorbits && (listed || anysize)) {
        int w = listed ? modes[0]->w : scr_w, h = listed ? modes[0]->h : scr_h;
        // SDL_VideoModeOK returns the closest depth it can offer, or 0, so anything but an exact
        // match counts as unsupported and the window is then requested with depth 0.
        colorok = SDL_VideoModeOK(w, h, colorbits, flags) == colorbits;
    }

    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // A negative vsync leaves the swap interval as the driver has it.
    if (vsync >= 0) SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, vsync);
    int mask = 0;
    for (int i = 0; i < 8 && !screensurface; i++) {
        mask = videomasks[i];
        if (!videomaskwanted(mask)) continue;
        // SDL keeps attributes between attempts, so a dropped feature has to be set back to 0
        // explicitly. After mask 7 fails, mask 6 must clear the depth size.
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

    // mask still holds the set that succeeded, so each message names a requested feature whose bit
    // is missing from it.
    if (!colorok) consoleprint("%d bit color buffer not supported - disabling", colorbits);
    if (depthbits && !(mask & 1)) consoleprint("%d bit z-buffer not supported - disabling", depthbits);
    if (stencilbits && !(mask & 2)) consoleprint("Stencil buffer not supported - disabling");
    if (fsaa && !(mask & 4)) consoleprint("%dx anti-aliasing not supported - disabling", fsaa);

    // The window can differ from the request, so the real size is read back before GL is set up
    // with it.
    scr_w = screensurface->w;
    scr_h = screensurface->h;
    fullscreen = realfullscreen = startoptions.windowed ? 0 : 1;
    videomode got;
    got.colorbits = colorok ? colorbits : 0;
    got.depthbits = mask & 1 ? depthbits : 0;
    got.fsaa = mask & 4 ? fsaa : 0;
    return got;
}

// A delay of 0 is SDL's way of turning key repeat off.
void setkeyrepeat(bool on) { SDL_EnableKeyRepeat(on ? SDL_DEFAULT_REPEAT_DELAY : 0, SDL_DEFAULT_REPEAT_INTERVAL); }

void resetfpshistory() {
    // Filled with 1 rather than 0 because fpsstats divides by these entries.
    for (int i = 0; i < FPSHISTORYLEN; i++) fpshistory[i] = 1;
    fpshistorypos = 0;
}

void addfpshistory(int millis) {
    fpshistory[fpshistorypos++] = clampval(millis, 1, 1000);
    if (fpshistorypos >= FPSHISTORYLEN) fpshistorypos = 0;
}

// resetfpshistory must have run first, or the divisions below would meet zeros. The shortest frame
// gives the best rate: with best at 4 ms and fps at 200, bestdiff is 250 - 200 = 50.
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

// With clockfix on, clockerror is the rate in millionths. At 1010000, 1000 ticks after a rebase at
// 5000 give 1010 + 5000 = 6010. The result never falls below realmillis, so elapsed time cannot be
// negative.
int frameclock(int ticks) {
    long long now = (long long)ticks - clockbase;
    if (clockfix) now = (long long)(now * (clockerror / 1000000.0));
    now += clockoffset;
    return now < realmillis ? realmillis : (int)now;
}

int limitfps(int &now, int lastmillis, bool sleep) {
    int wait = 1000 / maxfps - (now - lastmillis);
    if (wait < 0) {
        // A late frame drops the carry, so lost time is not added to later waits.
        fpscarry = 0;
        return 0;
    }
    // Spreads the part of 1000 / maxfps lost to integer division. At 300 the base wait is 3 ms
    // with 100 left over, so three quick frames take 3, 3 and 4 ms, 10 ms in all.
    fpscarry += 1000 % maxfps;
    if (fpscarry >= maxfps) {
        fpscarry -= maxfps;
        wait++;
    }
    if (wait > 0) {
        if (sleep) SDL_Delay(wait);
        // now is moved on by the planned wait instead of reading the clock again, so the caller's
        // elapsed time includes the sleep.
        now += wait;
    }
    return wait;
}

// Wide arithmetic: a long stall (a suspended machine) times gamespeed does not fit an int.
int scaleframetime(int elapsed, bool multiplayer) {
    if (multiplayer) return elapsed;
    // speedcarry keeps the hundredths that do not make a whole millisecond. At gamespeed 50, two 5
    // ms frames give 250, so 2 ms with 50 carried, then 300, so 3 ms.
    long long v = (long long)elapsed * gamespeed + speedcarry;
    speedcarry = (int)(v % 100);
    if (paused) return 0;
    // Caps a local game's step at 200 ms after a stall. The multiplayer return above has no such
    // cap.
    return v / 100 < 200 ? (int)(v / 100) : 200;
}

// Drops an event that matches the one before it in both type and button. The caller starts with a
// fresh buttonmemory on each pass, so a repeat is caught only within one batch of events.
bool repeatedbutton(buttonmemory &last, int type, int button) {
    if (last.type == type && last.button == button) return true;
    last.type = type;
    last.button = button;
    return false;
}

bool takemousemotion() {
    if (ignoredmotions > 0) {
        ignoredmotions--;
        return false;
    }
    return true;
}

void shutdownengine() {
    freetextures();
    shutdownserverhost();
    SDL_ShowCursor(SDL_ENABLE);
    freecubegroup(rootcubes);
    rootcubes = nullptr;
    freeidents();
    freekeymap();
    freeallmodels();
    shutdownaudio();
    SDL_Quit();
}

void quit() {
    saveinitcfg();
    saveserverlist();
    cancelconnect();
    closeconnection(true, false);
    // Has to come before shutdownengine, which frees the identifier table that writecfg walks.
    writecfg();
    shutdownengine();
    exit(0);
}
COMMAND(quit, "");

static void handleevents() {
    buttonmemory lastbutton;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: routekeyevent(e.key.keysym.sym, e.key.state == SDL_PRESSED, e.key.keysym.unicode); break;
        case SDL_MOUSEMOTION:
            if (!takemousemotion()) break;
            // The GUI cursor is offered the movement first, and the view turns only when it
            // declines.
            if (!guicursormove(e.motion.xrel, e.motion.yrel)) mouselook(e.motion.xrel, e.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (repeatedbutton(lastbutton, e.type, e.button.button)) break;
            // Mouse buttons are passed as negative codes, button 1 as -1, which keeps them apart
            // from SDL's key symbols.
            routekeyevent(-e.button.button, e.button.state == SDL_PRESSED, 0);
            break;
        case SDL_QUIT: quit();
        }
    }
}

static void runframe() {
    int now = frameclock((int)SDL_GetTicks());
    limitfps(now, realmillis, true);
    int elapsed = now - realmillis;
    framemillis = scaleframetime(elapsed, checkmultiplayer(false));
    // Skipped while gamemillis is 0. The world receives the time before this frame's step, which
    // is added only after the queued GUI actions have run.
    if (gamemillis) gameclient->advanceworld(aimpoint, framemillis, gamemillis);
    runqueuedguiactions();
    realmillis = now;
    gamemillis += framemillis;
    // Sleeps are measured in game time, so they stand still while a local game is paused.
    runduesleeps(gamemillis);
    serverframe(0);
    // The first frame is left out because its elapsed time covers the whole start-up.
    if (framecount > 0) addfpshistory(elapsed);
    framecount++;
    updatecamvectors();
    updateworldfx();
    refreshsoundchannels();
    pollmapsounds();
    // The frame drawn now is shown by the next pass's swap.
    betweenframes = false;
    SDL_GL_SwapBuffers();
    if (framecount > 2) renderframe(screensurface->w, screensurface->h);
    betweenframes = true;
    handleevents();
}

// exec takes a writable path, so the constant name is copied first. An unreadable file only prints
// a message, unlike the core files that end in dieerror.
static void execdatafile(const char *name) {
    fixedstring path;
    copystring(path, name);
    exec(path);
}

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

    heading("init: console");
    // Aliases defined by the stock files must not be marked persistent, or writecfg would save
    // them into the user's configuration.
    persistaliases = false;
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

    heading("init: cfg");
    execdatafile("data/keymap.cfg");
    execdatafile("data/stdedit.cfg");
    execdatafile("data/menus.cfg");
    execdatafile("data/sounds.cfg");
    execdatafile("data/brush.cfg");
    runcfgfile("mybrushes.cfg");
    if (const char *servers = gameclient->serverlistfile()) runsavedcfgfile(servers);
    persistaliases = true;
    // The defaults run only when no saved configuration could be read. The autoexec file follows
    // either one, so its settings win.
    if (!runsavedcfgfile(gameclient->userconfigfile())) execdatafile(gameclient->defaultsconfigfile());
    runcfgfile(gameclient->autoexecfile());
    // The game's own file counts as stock too; the flag goes back on afterwards for aliases made
    // during play.
    persistaliases = false;
    fixedstring gamecfg;
    formatstr(gamecfg, "data/game_%s.cfg", gameclient->moduleident());
    exec(gamecfg);
    persistaliases = true;

    heading("init: localconnect");
    joinlocalclient();
    clientnet->onconnect(false);
    clientnet->requestmap(startoptions.startmap ? startoptions.startmap : gameclient->startmapname());
    if (startoptions.script) runscript(startoptions.script);

    heading("init: mainloop");
    resetfpshistory();
    // Makes takemousemotion discard the first five motion events, so they do not turn the view.
    ignoredmotions = 5;
    // Never returns; the process ends through exit in quit or dieerror.
    for (;;) runframe();
}
