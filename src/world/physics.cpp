// Physics: the movement keys, mouse look, its settings and the physics diagnostics.
#include <cmath>

#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "physics.h"

// Turns key presses and mouse motion into input state on localplayer and cameraent, and prints
// both bodies on request. Each movement command stores its own key's state, then derives move or
// strafe from both keys of the pair, so releasing one falls back to the other while that is held.
// No position changes here: the commands set inputs and mouselook sets angles.
VARP(sensitivity, 0, 3, 1000);
VARP(sensitivityscale, 1, 1, 100);
VARP(invmouse, 0, 0, 1);

const char *const contactstatenames[8] = {"float", "fall", "slide", "slope", "floor", "step up", "step down", "bounce"};

static void physline(const char *who, const dynent *d) {
    if (!d) return;
    const char *state = d->contactstate < 8 ? contactstatenames[d->contactstate] : "?";
    printf("PHYS(%s): %s, air %d, floor: (%f, %f, %f), vel: (%f, %f, %f), g: (%f, %f, %f)\n", who, state, d->airtime,
           d->floornormal.x, d->floornormal.y, d->floornormal.z, d->velocity.x, d->velocity.y, d->velocity.z,
           d->fallvelocity.x, d->fallvelocity.y, d->fallvelocity.z);
}

static void phystest() {
    physline("pl", localplayer);
    physline("cam", cameraent);
    fflush(stdout);
}
COMMAND(phystest, "");

// The local player's eye point, for scripts and tests.
static void playerpos() {
    if (!localplayer) return;
    fixedstring s;
    formatstr(s, "%g %g %g", localplayer->position.x, localplayer->position.y, localplayer->position.z);
    resultstring(s);
}
COMMAND(playerpos, "");

// The key commands take their key's state from the "D" argument. Backing up and strafing act in
// play as well as in edit mode: the game's protocol and animations expect bodies to do both.
static void setmove(dynent *d) { d->move = d->forwardkey ? 1 : d->backwardkey ? -1 : 0; }
// Differs from setmove only while both keys are down: forward, then backward, gives 1, then -1,
// and letting go of backward gives 1 again.
static void setbackmove(dynent *d) { d->move = d->backwardkey ? -1 : d->forwardkey ? 1 : 0; }

static void attack(int *down) {
    if (gameclient) gameclient->setattacking(*down != 0);
}
COMMAND(attack, "D");

static void forward(int *down) {
    if (!localplayer) return;
    localplayer->forwardkey = *down != 0;
    setmove(localplayer);
}
COMMAND(forward, "D");

static void backward(int *down) {
    if (!localplayer) return;
    localplayer->backwardkey = *down != 0;
    setbackmove(localplayer);
}
COMMAND(backward, "D");

static void left(int *down) {
    if (!localplayer) return;
    localplayer->leftkey = *down != 0;
    // Left is positive strafe; each side tests its own key first, so the later press wins.
    localplayer->strafe = localplayer->leftkey ? 1 : localplayer->rightkey ? -1 : 0;
}
COMMAND(left, "D");

static void right(int *down) {
    if (!localplayer) return;
    localplayer->rightkey = *down != 0;
    localplayer->strafe = localplayer->rightkey ? -1 : localplayer->leftkey ? 1 : 0;
}
COMMAND(right, "D");

void mouselook(int dx, int dy) {
    if (!cameraent) return;
    // At the defaults, 3 and 1, 33 counts turn the view 3 degrees. The scale's minimum of 1 keeps
    // the divisor above zero.
    float f = float(sensitivity) / sensitivityscale;
    cameraent->yaw += dx / 33.0f * f;
    float turn = dy / 33.0f * f;
    cameraent->pitch -= invmouse ? -turn : turn;
    // NaN fails every comparison, so it would pass the clamp and the wrap below unchanged.
    if (!std::isfinite(cameraent->yaw)) cameraent->yaw = 0;
    if (!std::isfinite(cameraent->pitch)) cameraent->pitch = 0;
    if (cameraent->pitch > 90) cameraent->pitch = 90;
    if (cameraent->pitch < -90) cameraent->pitch = -90;
    if (cameraent->yaw < 0 || cameraent->yaw >= 360) {
        // fmodf keeps the sign: -370 becomes -10, then 350. A tiny negative yaw plus 360 can round
        // to 360, which the last test turns into 0.
        cameraent->yaw = fmodf(cameraent->yaw, 360);
        if (cameraent->yaw < 0) cameraent->yaw += 360;
        if (cameraent->yaw >= 360) cameraent->yaw -= 360;
    }
    if (localplayer && cameraent != localplayer && localplayer->clientstate != CS_DEAD) {
        localplayer->yaw = cameraent->yaw;
        localplayer->pitch = cameraent->pitch;
    }
}
