// The main loop: one frame after another, the events between them, shutdown and quit.
#include "app.h"

#include <SDL.h>

#include "../core/engine.h"
#include "../effects/effects.h"
#include "../game/game.h"
#include "../models/models.h"
#include "../net/net.h"
#include "../render/render.h"
#include "../ui/ui.h"
#include "../world/octree.h"
#include "../world/physics.h"
#include "../world/worldcommands.h"

int ignoredmotions = 0;

// A press and the release of the same button differ in type, so both pass; a press straight after
// an equal press does not.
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
    // The undo and redo records own copies of cubes.
    trimundolists(0);
    freeidents();
    freekeymap();
    freeallmodels();
    shutdownaudio();
    // SDL_Quit stays last: it closes the video subsystem, which SDL_ShowCursor above still needs.
    SDL_Quit();
}

// The files are written before shutdownengine frees the identifiers and the key map. Control never
// comes back, because exit ends the process.
void quit() {
    saveinitcfg();
    saveserverlist();
    cancelconnect();
    closeconnection(true, false);
    writecfg();
    shutdownengine();
    exit(0);
}
COMMAND(quit, "");

static void handleevents() {
    // Made anew for each pass, so an event is compared only with the previous button event of the
    // same pass.
    buttonmemory lastbutton;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: routekeyevent(e.key.keysym.sym, e.key.state == SDL_PRESSED, e.key.keysym.unicode); break;
        case SDL_MOUSEMOTION:
            if (!takemousemotion()) break;
            if (!guicursormove(e.motion.xrel, e.motion.yrel)) mouselook(e.motion.xrel, e.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (repeatedbutton(lastbutton, e.type, e.button.button)) break;
            // Negative codes keep mouse buttons apart from key symbols: button 1 is routed as -1.
            routekeyevent(-e.button.button, e.button.state == SDL_PRESSED, 0);
            break;
        case SDL_QUIT: quit();
        }
    }
}

static void runframe() {
    int now = frameclock((int)SDL_GetTicks());
    limitfps(now, realmillis, true);
    // realmillis still holds the previous frame's time here, so it must not be set to now any
    // earlier than it is below.
    int elapsed = now - realmillis;
    framemillis = scaleframetime(elapsed, checkmultiplayer(false));
    if (gamemillis) gameclient->advanceworld(aimpoint, framemillis, gamemillis);
    runqueuedguiactions();
    realmillis = now;
    // Raised only after advanceworld, which gets the game time from before this step; the sleeps
    // below are checked against the new time.
    gamemillis += framemillis;
    runduesleeps(gamemillis);
    serverframe(0);
    if (framecount > 0) addfpshistory(elapsed);
    framecount++;
    updatecamvectors();
    updateworldfx();
    refreshsoundchannels();
    pollmapsounds();
    // The frame drawn now is shown by the next pass's swap.
    betweenframes = false;
    SDL_GL_SwapBuffers();
    // framecount was raised above, so 3 is the first value that draws.
    if (framecount > 2) renderframe(screensurface->w, screensurface->h);
    betweenframes = true;
    handleevents();
}

void mainloop() {
    resetfpshistory();
    ignoredmotions = 5;
    for (;;) runframe();
}
