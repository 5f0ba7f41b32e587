// Body movement in physics frames and the conversions between angles and directions.
#include "physics.h"

#include <cmath>

#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "material.h"
#include "octree.h"
#include "worldcommands.h"

// Moves bodies through the world in short physics steps and works out what they stand on.
// countphysframes splits a frame into steps, runbodyphysics runs them for one body, and stepbody
// does one step: input becomes velocity, gravity is added, and movestep takes the displacement to
// collide, climb, slide and look for a floor. The contactstate and floornormal left by one step
// steer input and gravity in the next. Velocity is rebuilt from input in each step, while
// fallvelocity persists and carries jumps and falls.
VARP(maxroll, 0, 3, 20);
VAR(floatspeed, 10, 100, 1000);
// The lower bound of 5 keeps the divisions in countphysframes away from zero.
VARP(minframetime, 5, 10, 20);

// physremainder carries milliseconds that did not fill a step into a later frame. With
// minframetime 10, a 25 ms frame gives 2 steps and leaves 5; another 25 ms frame makes 30, so 3
// steps and nothing left.
int physframes = 0, physremainder = 0;

// A jump rises for about 125 / 400 = 0.31 seconds and peaks near 125 * 125 / 800 = 19.5 units.
static const float gravity = 400, jumpvelocity = 125;
// Limits on the z of a unit surface normal, so larger means flatter: floorz is about 30 degrees
// from level, slopez 60 and bendz about 78. sloperange equals floorz - slopez, so the slope pull
// in applygravity reaches full strength at slopez.
static const float floorz = 0.867f, slopez = 0.5f, sloperange = 0.367f, bendz = 0.2f;
static const float stepheight = 4.1f;
static const int hardlanding = 800;
// Faster than any body is driven or falls in a world of sane size; a body never crosses more than a
// few units in one physics frame, so it cannot pass through a floor.
static const float maxspeed = 1000;

static bool finite3(const vec &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
static bool iszero(const vec &v) { return v.x == 0 && v.y == 0 && v.z == 0; }
static bool isliquid(int m) { return m == MAT_WATER || m == MAT_LAVA; }

static void normalise(vec &v) {
    float l = v.magnitude();
    if (l > 0) v = v * (1 / l);
}

// Velocities may come from the network or from a fault elsewhere: NaN or infinity stops the body,
// anything faster than maxspeed is slowed to it.
static void clampvelocity(vec &v) {
    if (!finite3(v)) {
        v = vec();
        return;
    }
    // Doubles keep the squares of huge but finite floats from overflowing to infinity, which would
    // turn the velocity into zero.
    double l = sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (l > maxspeed) v = vec(float(v.x / l * maxspeed), float(v.y / l * maxspeed), float(v.z / l * maxspeed));
}

static float finiteangle(float a) { return std::isfinite(a) ? a : 0; }

// Yaw 0 points along -y, yaw 90 along +x, and a positive pitch looks up. Strafe ignores pitch, and
// forward plus strafe gives a vector longer than 1, so inputvelocity normalises the result.
void dirfromangles(float yaw, float pitch, int move, int strafe, vec &out) {
    const float rad = 0.017453292f;
    out = vec(0, 0, 0);
    if (move) {
        out.x = move * sinf(yaw * rad);
        out.y = -move * cosf(yaw * rad);
        if (pitch != 0) {
            out.x *= cosf(pitch * rad);
            out.y *= cosf(pitch * rad);
            out.z = move * sinf(pitch * rad);
        }
    }
    if (strafe) {
        out.x -= strafe * cosf(yaw * rad);
        out.y -= strafe * sinf(yaw * rad);
    }
}

void anglesfromdir(const vec &dir, float &yaw, float &pitch) {
    const float rad = 0.017453292f;
    // Undoes dirfromangles for plain forward movement: yaw 90 gives (1, 0, 0), atan2f yields 90
    // degrees, and -90 + 180 is 90 again.
    yaw = atan2f(dir.x, dir.y) / -rad + 180;
    float l = dir.magnitude();
    float s = l > 0 ? dir.z / l : 0;
    // Rounding can push the ratio just past 1, where asinf would return NaN.
    if (s > 1) s = 1;
    if (s < -1) s = -1;
    pitch = asinf(s) / rad;
}

void countphysframes() {
    // A frame shorter than minframetime runs as one step of its own length and leaves the
    // remainder alone.
    if (framemillis < minframetime) physframes = framemillis > 0 ? 1 : 0;
    else {
        int total = framemillis + physremainder;
        physframes = total / minframetime;
        physremainder = total % minframetime;
    }
    bumpbodygrid();
}

void runbodyphysics(dynent *d, int substeps, bool local) {
    if (!d) return;
    int millis = framemillis < minframetime ? framemillis : minframetime;
    for (int i = 0; i < physframes; i++) stepbody(d, substeps, local, millis);
    if (d->position.z < 0 && d->clientstate == CS_ALIVE && gameclient) gameclient->worldkill(d);
}

static bool isfloating(const dynent *d, bool local) {
    return (ineditmode && local) || d->clientstate == CS_EDITING || d->clientstate == CS_SPECTATOR;
}

// The yaw brought into [centre - 180, centre + 180]; far-off values are reduced first so the
// stepping by 360 stays short.
static float wrapyaw(float yaw, float centre) {
    if (fabsf(yaw - centre) > 3600) yaw = centre + fmodf(yaw - centre, 360);
    while (yaw < centre - 180) yaw += 360;
    while (yaw > centre + 180) yaw -= 360;
    return yaw;
}

static bool allowedtomove(dynent *d) { return !gameclient || gameclient->canmove(d); }

void inputvelocity(dynent *d, bool local, bool inliquid, bool floating, int millis) {
    bool jumped = false;
    // A request made in mid-air is kept and fires at the next contact; floating discards it.
    if (floating) d->jumprequested = 0;
    else if (d->contactstate >= CONTACT_SLOPE || inliquid) {
        if (inliquid && d->airtime > 0) d->airtime = 0;
        if (d->jumprequested) {
            d->jumprequested = 0;
            jumped = true;
            if (gameclient) gameclient->bodyevent(d, local, 1, 0);
        }
    } else d->airtime += millis;

    vec m;
    if (d->bodytype == BT_AI && d->turnrate != 0 && d->yaw != d->targetyaw && std::isfinite(d->turnrate) &&
        std::isfinite(d->targetyaw) && std::isfinite(d->yaw)) {
        float oldyaw = d->yaw;
        // turnrate is in degrees per second: 90 over 10 ms turns the body by 0.9 degrees. Once a
        // step covers the rest of the way, the yaw lands exactly on the target and the turn ends.
        float step = d->turnrate * millis / 1000.0f;
        float diff = d->targetyaw - d->yaw;
        float yaw;
        if (step >= fabsf(diff)) {
            yaw = d->targetyaw;
            d->turnrate = 0;
        } else yaw = d->yaw + (diff > 0 ? step : -step);
        d->yaw = wrapyaw(yaw, d->targetyaw);
        // Turning can swing the body into another one. The old yaw then comes back, and m points
        // away from that body, which replaces the input movement for this step.
        if (!collidebodies(d, vec())) {
            d->yaw = oldyaw;
            if (hitbody) {
                m = vec(d->position.x - hitbody->position.x, d->position.y - hitbody->position.y, 0);
                normalise(m);
            }
        }
    }

    bool camera = d->bodytype == BT_CAMERA;
    if (iszero(m) && allowedtomove(d) && (d->move || d->strafe)) {
        float pitch = floating || inliquid || camera ? d->pitch : 0;
        dirfromangles(d->yaw, pitch, d->move, d->strafe, m);
        const vec &n = d->floornormal;
        if (!floating && d->contactstate >= CONTACT_SLIDE && n.z > 0) {
            // The z that lays m in the plane of the floor: n = (-0.6, 0, 0.8) and m = (1, 0, 0)
            // give 0.75, so the body heads uphill. In liquid the larger z wins, which lets it swim
            // up off the floor but not into it.
            float t = -(m.x * n.x + m.y * n.y) / n.z;
            if (inliquid) m.z = m.z > t ? m.z : t;
            else if (n.z >= bendz) m.z = t;
        }
        normalise(m);
    }

    vec want = m * d->topspeed;
    if (floating) {
        if (d == localplayer) want = want * (floatspeed / 100.0f);
    } else if (!inliquid && allowedtomove(d)) {
        // The factors multiply: moving straight ahead while falling gives 1.3 * 1.3 = 1.69 times
        // topspeed.
        float f = d->move && !d->strafe ? 1.3f : 1.0f;
        if (d->contactstate <= CONTACT_SLIDE) f *= 1.3f;
        want = want * f;
    }
    d->velocity = want;

    // The jump is carried by the persistent vertical velocity, so gravity brings the body up and
    // down again; in liquid it is one frame's push upwards.
    if (jumped) {
        if (inliquid) {
            d->velocity.x *= 0.125f;
            d->velocity.y *= 0.125f;
            d->velocity.z = jumpvelocity;
        } else if (d->fallvelocity.z < jumpvelocity) d->fallvelocity.z = jumpvelocity;
    }
}

void applygravity(dynent *d, bool inliquid, float seconds) {
    vec g;
    if (d->contactstate == CONTACT_FALL) g = vec(0, 0, -gravity * seconds);
    else {
        const vec &n = d->floornormal;
        if (!iszero(n) && n.z < floorz) {
            // The pull grows from nothing at floorz to full gravity at slopez; a normal z of
            // 0.6835 gives half.
            float k = (floorz - n.z) / sloperange;
            if (k > 1) k = 1;
            float gz = gravity * seconds * k;
            float h = n.x * n.x + n.y * n.y;
            // Chosen so that g has no part along the normal: h * s - n.z * gz is zero, and the
            // body is drawn down the slope, not into it.
            float s = h > 0 ? n.z * gz / h : 0;
            g = vec(n.x * s, n.y * s, -gz);
        }
    }
    // In liquid the speed does not build up: an idle falling body sinks at 400 * 0.01 * 4 = 16
    // units per second in a 10 ms step, and movement input cancels the sinking.
    if (inliquid) d->fallvelocity = !d->move && !d->strafe ? g * 4 : vec();
    else d->fallvelocity = d->fallvelocity + g;
}

void slidealong(vec &displacement, dynent *d, const vec &n) {
    // Vertical motion is left alone except under an overhang while falling or sliding, so walls do
    // not lift a body or press it down.
    float w = d->contactstate <= CONTACT_SLIDE && n.z < 0 ? n.z : 0;
    float g = n.dot(displacement);
    displacement = displacement - vec(n.x * g, n.y * g, w * g);
    float l = n.dot(d->velocity);
    d->velocity = d->velocity - vec(n.x * l, n.y * l, w * l);
}

// Tilts v into the plane of n keeping its length.
static void bendonto(vec &v, const vec &n) {
    float len = v.magnitude();
    // Divides by n.z, so the caller must rule out near-vertical surfaces; alignwithfloor does so
    // with its bendz test.
    v.z = -(v.x * n.x + v.y * n.y) / n.z;
    float now = v.magnitude();
    if (now > 0) v = v * (len / now);
}

void alignwithfloor(dynent *d, vec &displacement, bool landing, const vec &floor) {
    // Has to run before contactstate is updated, because the old state decides whether this is a
    // landing.
    if (landing && (d->contactstate == CONTACT_FALL || d->floornormal.z < floorz)) {
        vec &fv = d->fallvelocity;
        if (floor.z >= floorz) {
            if (d->velocity.z + fv.z > 0) d->velocity = d->velocity + fv;
            else if (d->velocity.z > 0) d->velocity.z = 0;
            // The fall ends here; what is left of a landing would throw the body back up off the floor.
            fv = vec();
        } else if (fv.magnitude() > 0.0001f) {
            // On a slope the fall is turned to run down it. A body already on this very slope
            // keeps its vertical speed.
            float h = floor.x * floor.x + floor.y * floor.y;
            float s = h > 0 ? -fv.z * floor.z / h : 0;
            vec g(floor.x * s, floor.y * s, fv.z);
            const vec &n = d->floornormal;
            if (d->contactstate != CONTACT_FALL && floor.x == n.x && floor.y == n.y && floor.z == n.z) fv = g;
            else {
                float l = fv.magnitude();
                float c = fv.dot(floor) / l;
                // The harder the impact on the surface, the more speed is lost: falling straight
                // down at 100 onto a normal z of 0.6 gives c = -0.6 and leaves 40 along the slope.
                if (c < 0) l *= 1 + c;
                normalise(g);
                fv = g * l;
            }
        }
    }

    bool bend;
    switch (d->contactstate) {
    case CONTACT_FLOAT: bend = false; break;
    case CONTACT_FALL: bend = landing && floor.z < 1; break;
    case CONTACT_SLIDE: bend = landing; break;
    default: {
        float l = displacement.magnitude();
        // On firm ground the move is bent only if it already runs along the old floor to within 1
        // percent, so a jump keeps its direction.
        bend = l > 0 && fabsf(displacement.dot(d->floornormal)) / l < 0.01f;
    }
    }
    if (!bend || floor.z <= 0) return;
    if (floor.z < bendz) {
        slidealong(displacement, d, floor);
        return;
    }
    bendonto(displacement, floor);
    bendonto(d->velocity, floor);
}

bool climbstep(dynent *d, vec &displacement, float maxstep) {
    vec old = d->position;
    // Starting a climb needs room for the body at full step height over its destination. A climb
    // under way has passed this test and skips it.
    if (d->contactstate != CONTACT_STEPUP) {
        d->position = old + displacement;
        d->position.z += maxstep + 0.1f;
        bool room = collide(d, vec(), 0, true);
        d->position = old;
        if (!room) return false;
    }
    // Rises by the length of the move without advancing, so a step is climbed over several calls
    // while the displacement stays whole for later. A blocked rise restores the position.
    d->position.z += displacement.magnitude();
    if (!collide(d, vec(0, 0, 1), 0, true)) {
        d->position = old;
        return false;
    }
    if (d->contactstate == CONTACT_FALL) {
        d->airtime = 0;
        d->floornormal = vec(0, 0, 1);
        alignwithfloor(d, displacement, true, vec(0, 0, 1));
    }
    d->contactstate = CONTACT_STEPUP;
    return true;
}

// Returns whether there is ground to stand on. On false, floor may still hold a steep surface,
// which movestep uses to enter CONTACT_SLIDE. The position is moved only for probing and is put
// back.
bool probefloor(dynent *d, bool stopped, const vec &obstacle, bool &slide, vec &floor) {
    vec old = d->position;
    bool found = false;
    d->position.z -= 0.1f;
    const vec down(0, 0, -1);
    // A body already on a slope accepts ground down to slopez; otherwise this first probe wants
    // floorz.
    if (!collide(d, down, d->contactstate == CONTACT_SLOPE ? slopez : floorz, true)) {
        floor = collidewall;
        found = true;
    } else if (stopped && obstacle.z >= slopez) {
        floor = obstacle;
        slide = false;
        found = true;
    } else {
        if (d->contactstate == CONTACT_STEPUP || d->contactstate == CONTACT_SLIDE) {
            if (!collide(d, down, 0, true) && collidewall.z > 0) {
                floor = collidewall;
                found = floor.z > slopez;
            }
        } else {
            // Reaching a radius lower keeps a body walking down a ramp in contact with it instead
            // of launching it at each step.
            d->position.z -= d->radius;
            if (d->contactstate > CONTACT_SLIDE && d->floornormal.z < 1 && !collide(d, down, 0, true)) {
                floor = collidewall;
                found = floor.z >= slopez && floor.z < 1;
            }
        }
        if (stopped && (!found || obstacle.z > floor.z)) floor = obstacle;
    }
    d->position = old;
    return found;
}

bool movestep(dynent *d, vec &displacement) {
    vec old = d->position;
    bool stopped = false;
    bool camera = d->bodytype == BT_CAMERA;
    d->position = d->position + displacement;
    bool hit = !collide(d, camera ? vec() : displacement, 0, true);
    // Moving away from an overlap is no excuse for these to end up inside something.
    if (!hit && (d->bodytype == BT_AI || d->bodytype == BT_INANIMATE)) hit = !collide(d, vec(), 0, true);
    vec obstacle;
    if (hit) {
        // A blocked move is undone. False tells stepbody to try again with the displacement as
        // altered here, while true means the move or a climb succeeded.
        d->position = old;
        if (camera) return false;
        obstacle = collidewall;
        bool canclimb = true;
        float fz = 1;
        if (d->contactstate != CONTACT_SLOPE && d->contactstate != CONTACT_FLOOR) {
            d->position.z -= d->contactstate > CONTACT_SLIDE && d->floornormal.z < 1 ? d->radius + 0.1f : stepheight;
            // Climbing needs something underfoot, and unless a climb is under way that must be
            // perfectly level.
            if (collide(d, vec(0, 0, -1), slopez, true) || (d->contactstate != CONTACT_STEPUP && collidewall.z != 1)) {
                stopped = true;
                canclimb = false;
            } else fz = collidewall.z;
            d->position = old;
        } else fz = d->floornormal.z;
        if (canclimb) {
            float maxstep = fz < 1 ? d->radius + 0.1f : stepheight;
            if (climbstep(d, displacement, maxstep)) return true;
            stopped = true;
        }
    }

    vec floor;
    bool slide = stopped && obstacle.z < 1;
    bool found = probefloor(d, stopped, obstacle, slide, floor);
    if (slide) {
        slidealong(displacement, d, obstacle);
        // A jump that meets a ceiling ends there rather than pressing the body against it.
        if (obstacle.z < 0 && d->fallvelocity.z > 0) d->fallvelocity.z = 0;
        if (d->bodytype == BT_AI || d->bodytype == BT_INANIMATE) d->blocked = 1;
    }
    if (found) {
        if (camera) return false;
        if (d->contactstate == CONTACT_FALL) {
            d->airtime = 0;
            // The downward part is dropped so that the landing does not press into the floor.
            if (displacement.z < 0) {
                d->velocity.z = 0;
                displacement.z = 0;
            }
        }
        alignwithfloor(d, displacement, true, floor);
        d->contactstate = floor.z >= floorz ? CONTACT_FLOOR : CONTACT_SLOPE;
    } else if (floor.z > 0 && floor.z < slopez) {
        alignwithfloor(d, displacement, true, floor);
        if (d->airtime > 0) d->airtime = 0;
        d->contactstate = CONTACT_SLIDE;
    } else {
        alignwithfloor(d, displacement, false, vec(0, 0, 1));
        d->contactstate = CONTACT_FALL;
        // floornormal keeps the last floor while falling, since the assignment below is skipped.
        return !stopped;
    }
    d->floornormal = floor;
    return !stopped;
}

bool stepbody(dynent *d, int substeps, bool local, int millis) {
    if (!d || millis <= 0) return true;
    // A body with no sane place cannot be moved anywhere sensible: it stays until it is placed again.
    if (!finite3(d->position)) return true;
    d->yaw = finiteangle(d->yaw);
    d->pitch = finiteangle(d->pitch);
    d->roll = finiteangle(d->roll);
    if (substeps < 1) substeps = 1;
    clampvelocity(d->fallvelocity);

    vec start = d->position;
    int startmat = materialatpoint(d->position);
    bool inliquid = isliquid(startmat);
    bool floating = isfloating(d, local);
    bool camera = d->bodytype == BT_CAMERA;
    float seconds = millis / 1000.0f;

    inputvelocity(d, local, inliquid, floating, millis);
    if (!floating && !camera) applygravity(d, inliquid, seconds);
    clampvelocity(d->velocity);
    clampvelocity(d->fallvelocity);

    vec v = d->velocity;
    // Liquid halves the driven speed but not the sinking in fallvelocity.
    if (!floating && !camera && inliquid) v = v * 0.5f;
    vec displacement = (v + d->fallvelocity) * seconds;

    d->blocked = 0;
    d->standingon = nullptr;
    d->moving = 1;

    if (!floating) {
        int oldair = d->airtime;
        displacement = displacement * (1.0f / substeps);
        int failures = 0;
        for (int i = 0; i < substeps; i++) {
            if (movestep(d, displacement)) continue;
            if (camera) return false;
            // A failed substep is repeated with the slid displacement, at most four times over the
            // whole step. Later failures use up their substep, so a wedged body cannot loop
            // forever.
            if (++failures < 5) i--;
        }
        if (oldair > hardlanding && d->airtime == 0 && gameclient) gameclient->bodyevent(d, local, -1, 0);
    } else {
        // Floating moves without collision; entering it drops the airtime and any fall under way.
        if (d->contactstate != CONTACT_FLOAT) {
            d->contactstate = CONTACT_FLOAT;
            d->airtime = 0;
            d->fallvelocity = vec();
        }
        d->position = d->position + displacement;
    }
    if (!finite3(d->position)) d->position = start;

    if (!camera && d->clientstate == CS_ALIVE) addtobodygrid(d);

    if (d->airtime == 0 && d->contactstate > CONTACT_SLOPE && d->velocity.squaredlen() < 0.0001f && iszero(d->fallvelocity))
        d->moving = 0;

    d->laststeptime = gamemillis;
    if (d->position.x != start.x || d->position.y != start.y || d->position.z != start.z) d->lastmovetime = gamemillis;

    if (!d->strafe) d->roll = d->roll / (sqrtf(float(millis)) / 25 + 1);
    else {
        // Strafing tilts by one degree per 30 ms up to maxroll. Without strafe the roll decays, by
        // a factor of about 1.13 in a 10 ms step.
        d->roll += d->strafe * millis / -30.0f;
        if (d->roll > maxroll) d->roll = float(maxroll);
        if (d->roll < -maxroll) d->roll = float(-maxroll);
    }

    if (camera) return true;

    bool headinliquid = isliquid(materialatpoint(d->position + vec(0, 0, 1)));
    if (gameclient) {
        if (d->inliquid && !headinliquid) gameclient->bodyevent(d, local, 0, 1);
        else if (!d->inliquid && headinliquid) gameclient->bodyevent(d, local, 0, -1);
    }
    d->inliquid = headinliquid;

    // Uses the material at the start of the step, so a body that enters lava now is killed in its
    // next step.
    if (startmat == MAT_LAVA && d->clientstate == CS_ALIVE && gameclient) gameclient->worldkill(d);
    return true;
}
