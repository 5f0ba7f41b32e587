// Spawning bodies, dropping entities to the floor, bouncing pieces and platforms that carry riders.
#include "physics.h"

#include <cmath>

#include "../core/engine.h"
#include "../core/files.h"
#include "../game/game.h"
#include "dynent.h"
#include "entity.h"
#include "mapfile.h"
#include "material.h"
#include "octree.h"

namespace {

// Beyond any world: coordinates past this would overflow the whole-unit boxes of collision.
const float positionlimit = 1e7f;

bool finitevec(const vec &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The compares are strict, so a coordinate of exactly 1e7 is refused, as are NaN and infinity. The
// functions below call this before they search or step from a position.
bool saneposition(const vec &v) {
    return finitevec(v) && fabsf(v.x) < positionlimit && fabsf(v.y) < positionlimit && fabsf(v.z) < positionlimit;
}

// As for walking bodies: faster than any piece is thrown, slow enough not to jump through a wall in one step.
const float maxbouncespeed = 1000;

void clampspeed(vec &v) {
    double l = sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (l <= maxbouncespeed) return;
    double k = maxbouncespeed / l;
    v = vec(float(v.x * k), float(v.y * k), float(v.z * k));
}

// A whole offset that widens with the attempt: the draw lies in -10..10, and the division
// truncates toward zero. Attempt 0 gives 0, attempt 1 at most 2 either way, and attempt 3 with a
// draw of 7 gives 21 / 5 = 4.
int jitter(int attempt) { return attempt * (int((randomint() & 0xFFFFFF) % 21) - 10) / 5; }

} // namespace

// Takes d->position as the point for the feet and raises it by eyeheight. After that it stays
// raised, even on failure, so a caller that tries again must set the position anew, as each call
// adds the height once more.
bool placebody(dynent *d, bool avoidbodies) {
    if (!d) return false;
    // A spot from the network or a broken map: nothing sensible to search around.
    if (!saneposition(d->position) || !std::isfinite(d->eyeheight) || fabsf(d->eyeheight) >= positionlimit) {
        consoleprint("can't place a body at (%g, %g, %g): not a position in any world", d->position.x, d->position.y,
                     d->position.z);
        return false;
    }
    d->position.z += d->eyeheight;
    const vec start = d->position;
    vec tried = start;
    for (int i = 0; i < 100; i++) {
        tried = d->position;
        // A spot counts only when collide reports it free and collideinside is clear as well.
        if (collide(d, vec(0, 0, 0), 0, true) && !collideinside) return true;
        // Each new offset is taken from start, not from the spot that just failed, so the search
        // spreads around the start instead of wandering off.
        d->position = start;
        // With avoidbodies set, a spot taken by another body ends the search at once, so the
        // caller can turn to another place.
        if (hitbody && avoidbodies) return false;
        d->position.x += jitter(i);
        d->position.y += jitter(i);
        d->position.z += jitter(i);
    }
    consoleprint("can't find entity spawn spot! (%d, %d)", int(tried.x), int(tried.y));
    d->position = start;
    return false;
}

void dropentitypoint(worldentity &e) {
    int ws = worldheader.worldsize;
    if (ws <= 0) return;
    for (int i = 0; i < 3; i++)
        if (!(e.o[i] >= 0 && e.o[i] < ws)) return; // NaN fails too
    const vec down(0.0001f, 0.0001f, -1);
    // Without a surface below, within the world's size, the entity keeps its place; the probe
    // would otherwise just fall for all its steps.
    if (!(castworldray(e.o, down, float(ws), rayglass) < ws)) return;

    // A throwaway body stands in for the entity, so that movestep can do the falling. Its fields
    // are set by hand here because no game code has prepared it.
    dynent probe;
    probe.position = e.o;
    probe.velocity = vec(0, 0, -1);
    probe.fallvelocity = vec(0, 0, 0);
    probe.yaw = 270;
    probe.pitch = probe.roll = 0;
    probe.topspeed = 100;
    probe.airtime = 0;
    probe.radius = 1;
    float offset = cliententities ? cliententities->dropoffset(e) : 0;
    // The drop offset serves as the probe's extent below its position, so the entity comes to rest
    // that far above the floor. An offset that is not finite counts as 0.
    probe.eyeheight = std::isfinite(offset) ? offset : 0;
    probe.headroom = 1;
    probe.extentx = probe.extenty = 4.1f;
    probe.floornormal = vec(0, 0, 0);
    probe.inliquid = probe.jumprequested = probe.blocked = 0;
    probe.moving = 1;
    probe.standingon = nullptr;
    probe.lastmovetime = probe.laststeptime = 0;
    probe.carrylinkpush = probe.carrylinkstack = 0;
    probe.move = probe.strafe = 0;
    probe.contactstate = CONTACT_FALL;
    probe.clientstate = CS_ALIVE;
    probe.bodytype = BT_CAMERA;
    probe.collisionshape = SHAPE_ELLIPSE;
    // Each step goes about one unit down, so ws steps span the world's height and the loop ends
    // even if no step is ever refused.
    for (int i = 0; i < ws; i++) {
        vec step = down;
        if (!movestep(&probe, step)) break;
    }
    e.o = probe.position;
}

// Finds the normal of the surface under a body whose contact state is already set. The position is
// lowered just for the collision tests and put back at the end; only airtime and floornormal are
// changed.
void settlebody(dynent *d) {
    if (!d || d->contactstate == CONTACT_FALL) return;
    d->airtime = 0;
    const vec old = d->position;
    const vec down(0, 0, -1);
    if (saneposition(d->position)) switch (d->contactstate) {
        case CONTACT_SLIDE:
            d->position.z -= d->radius + 0.1f;
            if (!collide(d, down, 0, true) && collidewall.z < 0.5f) d->floornormal = collidewall;
            break;
        case CONTACT_SLOPE:
        case CONTACT_FLOOR: {
            bool slope = d->contactstate == CONTACT_SLOPE;
            d->position.z -= 0.1f;
            if (!collide(d, down, slope ? 0.5f : 0.867f, true))
                d->floornormal = collidewall;
            else if (slope) {
                // Nothing lay within 0.1 below, so on a slope a second test goes deeper by the
                // radius: the round underside can touch the incline well to the side of its lowest
                // point.
                d->position.z -= d->radius;
                if (!collide(d, down, 0.5f, true)) d->floornormal = collidewall;
            }
            break;
        }
        case CONTACT_STEPUP:
            d->position.z -= 4.2f;
            if (!collide(d, down, 0.5f, true)) d->floornormal = collidewall;
            break;
        default: break;
        }
    // The normal may have come over the network: anything unusable is taken as flat.
    if (d->contactstate > CONTACT_FALL && (!finitevec(d->floornormal) || !(d->floornormal.z > 0)))
        d->floornormal = vec(0, 0, 1);
    d->position = old;
}

bool movebouncer(dynent *d, float seconds, float elasticity, float liquidfriction) {
    if (!d) return true;
    // A piece whose state cannot be stepped is stopped rather than sent through the world.
    if (!saneposition(d->position) || !finitevec(d->velocity) || !finitevec(d->fallvelocity) || !std::isfinite(seconds))
        return true;
    int mat = materialatpoint(d->position);
    bool inliquid = mat == MAT_WATER || mat == MAT_LAVA;
    if (inliquid) {
        // Once the fall outweighs the upward speed, that speed is dropped, so the piece sinks
        // instead of working against it.
        if (d->velocity.z > 0 && d->velocity.z + d->fallvelocity.z < 0) d->velocity.z = 0;
        // Zero or negative friction would make the factor infinite; a factor below 0 would reverse the piece.
        float slow = liquidfriction > 0 ? 1 - seconds / liquidfriction : 0;
        d->velocity = d->velocity * (slow > 0 ? slow : 0);
        // In liquid the fall speed is set anew each step instead of gathering: a step of 0.05
        // seconds gives -80 every time, while in air each such step adds another -20.
        d->fallvelocity.z = -1600 * seconds;
    } else
        d->fallvelocity.z -= 400 * seconds;
    // Clamped before the step is made, so that the speed gathered over a long fall is limited too.
    clampspeed(d->velocity);
    clampspeed(d->fallvelocity);

    const vec start = d->position;
    bool hitone = false;
    // The first try moves the piece. If a wall stops it, the speeds are reflected and the second
    // try moves from start with the new ones; a second wall leaves the piece at start with the
    // speeds reflected again.
    for (int tries = 0; tries < 2; tries++) {
        // Liquid halves the distance covered, not the stored velocity, so the halving does not
        // build up from step to step.
        vec v = inliquid ? d->velocity * 0.5f : d->velocity;
        vec step = (v + d->fallvelocity) * seconds;
        d->position = d->position + step;
        if (!saneposition(d->position)) {
            d->position = start;
            return true;
        }
        if (collide(d, step, 0, true)) {
            // The move is free but the piece is inside something: it goes back and both speeds are
            // reversed, scaled by elasticity.
            if (collideinside) {
                d->position = start;
                d->fallvelocity = d->fallvelocity * -elasticity;
                d->velocity = d->velocity * -elasticity;
            }
            break;
        }
        if (hitbody) {
            hitone = true;
            break;
        }
        vec n = collidewall;
        d->position = start;
        vec k = d->velocity + d->fallvelocity;
        // c is the speed along the wall's normal, negative when moving into it. With elasticity
        // 0.5, normal (0, 0, 1), velocity (30, 0, 0) and fall (0, 0, -40), c is -40, len 50 and z
        // 0.6. The fall becomes (0, 0, -24) and the velocity (18, 0, 40), together (18, 0, 16): a
        // slower piece, now rising. A glancing hit has a small c and loses little.
        float c = n.dot(k);
        float len = k.magnitude();
        // A piece at rest touching a surface has no speed to scale by.
        float z = len > 0 ? 1 + c * (1 - elasticity) / len : 1;
        d->fallvelocity = d->fallvelocity * z;
        d->velocity = d->velocity * z - n * (2 * elasticity * c);
    }
    bool still = d->position.x == start.x && d->position.y == start.y && d->position.z == start.z;
    if (d->contactstate != CONTACT_BOUNCE && still) return !hitone;
    d->contactstate = CONTACT_BOUNCE;
    return hitone;
}

namespace {

// A node of the lists kept in carrylinks. next is an index into that array, so it stays good when
// the array grows; -1 ends a list.
struct carrylink {
    dynent *body;
    int next;
};

// Working lists shared by all calls of carryriders, which empties them at its start, so one call
// must finish before another begins.
growarray<dynent *> carrycandidates, carryriderlist, carryblocked;
growarray<carrylink> carrylinks;

bool listed(growarray<dynent *> &list, dynent *d) {
    for (int i = 0; i < list.length(); i++)
        if (list[i] == d) return true;
    return false;
}

void addonce(growarray<dynent *> &list, dynent *d) {
    if (!listed(list, d)) list.add(d);
}

// Puts d at the front of the list. From a head of -1, the first link gets index 0 and next -1, the
// second index 1 and next 0, and head ends as 1.
void linkbody(int32_t &head, dynent *d) {
    carrylinks.add(carrylink{d, head});
    head = carrylinks.length() - 1;
}

// Callers run this on the list they are looping over, so bodies added here are visited later in
// the same loop. Adding each body just once makes that loop end even when links form a circle.
void addlinked(growarray<dynent *> &list, int head) {
    for (int i = head; i >= 0; i = carrylinks[i].next) addonce(list, carrylinks[i].body);
}

// Free when the mover, moving along dir, does not touch o with o's extent below its eye taken as below.
bool freeofbody(dynent *mover, const vec &dir, dynent *o, float below) {
    // Two ellipses are tested as such; in any other pairing an elliptical o becomes a square box
    // of its radius.
    if (mover->collisionshape == SHAPE_ELLIPSE && o->collisionshape == SHAPE_ELLIPSE)
        return collideellipse(mover, dir, o->position, o->yaw, o->extentx, o->extenty, o->headroom, below);
    bool round = o->collisionshape == SHAPE_ELLIPSE;
    return collidebox(mover, dir, o->position, round ? o->radius : o->extentx, round ? o->radius : o->extenty,
                      o->headroom, below, 0x3F, true);
}

// Positions outside the world fall into the border cells, so the result can index the grid: with
// ws 1024, a v of 1500 is treated as 1023.
int cellof(float v, int ws) {
    if (v <= 0) return 0;
    if (v > ws - 1) v = float(ws - 1);
    return int(v) >> dynentsize;
}

void moverider(dynent *d, const vec &displacement) {
    d->position = d->position + displacement;
    d->lastmovetime = gamemillis;
    // The grid's cells are laid out in x and y, so a purely vertical move cannot change which ones
    // the body is in.
    if (displacement.x != 0 || displacement.y != 0) addtobodygrid(d);
}

} // namespace

// Moves the platform with what rests on it, directly or in stacks. False means that nothing has
// moved: the platform itself is blocked, or it is rising and a body it carries is.
bool carryriders(dynent *platform, const vec &displacement) {
    if (!platform || !saneposition(platform->position) || !saneposition(platform->position + displacement))
        return false;
    const vec start = platform->position;
    platform->position = start + displacement;
    bool free = collide(platform, displacement, 0, displacement.z <= 0);
    // Back in place until the riders have been judged, since they are tested against where the
    // platform stands now.
    platform->position = start;
    if (!free) return false;

    carrycandidates.setsize(0);
    carryriderlist.setsize(0);
    carryblocked.setsize(0);
    carrylinks.setsize(0);

    const vec &p = platform->position;
    int ws = worldheader.worldsize;
    float reach = platform->radius + 10;
    float top = p.z + platform->headroom;
    int x0 = cellof(p.x - reach, ws), x1 = cellof(p.x + reach, ws);
    int y0 = cellof(p.y - reach, ws), y1 = cellof(p.y + reach, ws);
    for (int cx = x0; cx <= x1; cx++)
        for (int cy = y0; cy <= y1; cy++) {
            growarray<dynent *> &cell = bodycellat(cx, cy);
            for (int i = 0; i < cell.length(); i++) {
                dynent *c = cell[i];
                // Only bodies whose feet are at or above the platform's top can ride.
                if (c == platform || !saneposition(c->position) || !(c->position.z - c->eyeheight >= top)) continue;
                float r = reach + c->radius;
                if (fabsf(c->position.x - p.x) > r || fabsf(c->position.y - p.y) > r) continue;
                // Neighbouring cells may list the same body, and a second entry would reset and
                // double its links.
                if (listed(carrycandidates, c)) continue;
                carrycandidates.add(c);
                // Heads left from an earlier call would point into the list just emptied.
                c->carrylinkpush = c->carrylinkstack = -1;
            }
        }

    const vec up(0, 0, 1);
    for (int i = 0; i < carrycandidates.length(); i++) {
        dynent *c = carrycandidates[i];
        // The extra 0.2 below the feet lets a body hovering just above the top still count as
        // resting on it.
        if (!freeofbody(platform, up, c, c->eyeheight + 0.2f)) carryriderlist.add(c);
        const vec cstart = c->position;
        c->position = cstart + displacement;
        if (!collide(c, displacement, 0, false)) carryblocked.add(c);
        // Pushing is judged where c would end up; resting on is judged where it stands.
        for (int j = 0; j < carrycandidates.length(); j++) {
            dynent *o = carrycandidates[j];
            // The link is kept with o, the body in the way: if o turns out to be blocked, its list
            // names those that are blocked behind it.
            if (o != c && !freeofbody(c, displacement, o, o->eyeheight)) linkbody(o->carrylinkpush, c);
        }
        c->position = cstart;
        for (int j = 0; j < carrycandidates.length(); j++) {
            dynent *o = carrycandidates[j];
            // Only a higher body can rest on c, so two bodies never carry each other.
            if (o != c && o->position.z > c->position.z && !freeofbody(c, up, o, o->eyeheight + 0.2f))
                linkbody(c->carrylinkstack, o);
        }
    }

    // Spreads blocking backwards through the pushes. If A meets a wall, B runs into A and C into
    // B, the list grows from A to A, B and then A, B, C.
    for (int i = 0; i < carryblocked.length(); i++) addlinked(carryblocked, carryblocked[i]->carrylinkpush);

    if (displacement.z > 0) {
        for (int i = 0; i < carryriderlist.length(); i++) {
            dynent *r = carryriderlist[i];
            // A rising platform would pass into a rider that cannot rise, so one blocked body
            // anywhere in the stacks stops it all. The whole list is therefore checked before the
            // first body is moved.
            if (listed(carryblocked, r)) return false;
            addlinked(carryriderlist, r->carrylinkstack);
        }
        for (int i = 0; i < carryriderlist.length(); i++) moverider(carryriderlist[i], displacement);
    } else {
        for (int i = 0; i < carryriderlist.length(); i++) {
            dynent *r = carryriderlist[i];
            // On a level or sinking move a blocked rider is left behind, and what stands on it is
            // not carried through it, though another rider may still bring it along.
            if (listed(carryblocked, r)) continue;
            moverider(r, displacement);
            addlinked(carryriderlist, r->carrylinkstack);
        }
    }

    moverider(platform, displacement);
    return true;
}
