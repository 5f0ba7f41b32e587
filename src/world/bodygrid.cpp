// The body grid: a coarse hash of the bodies over the world's x-y plane, rebuilt cell by cell on
// demand each frame, and the body-against-body tests built on it.
#include "physics.h"

#include <cmath>

#include "../core/command.h"
#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "mapfile.h"

// Finds the bodies near a point without scanning them all. A cell is filled when first asked for
// under the current bodygridstamp and reused until bumpbodygrid changes the stamp. Cells are
// hashed into a fixed array, so two can compete for a slot and the later one replaces the earlier.
// collidebodies and boxhitsbody walk the cells around a point and measure each listed body afresh,
// so a list may hold bodies that have since moved away. segmenthitsbody and pushoutofbox are plain
// geometry and do not use the grid.
bodygridcell bodygrid[BODYGRIDSLOTS];
uint32_t bodygridstamp = 1;

// A cell is 1 << dynentsize units wide, 256 at the default. A new size gives every cell index
// another meaning, so filled cells must be dropped.
VARF(dynentsize, 6, 8, 12, bumpbodygrid());

void bumpbodygrid() {
    bodygridstamp++;
    // After the counter wraps, old stamps could match again. Every slot is therefore reset to 0, a
    // value the counter itself skips.
    if (bodygridstamp <= 1) {
        for (bodygridcell &c : bodygrid) c.stamp = 0;
        if (!bodygridstamp) bodygridstamp = 1;
    }
}

static bodygridcell &gridslot(int cx, int cy) {
    // The hash is symmetric: cells (3,5) and (5,3) both give 6 and land in slot 192 before
    // masking, so callers must compare cx and cy. The mask needs BODYGRIDSLOTS to be a power of
    // two.
    int h = cx ^ cy;
    unsigned slot = ((unsigned)h << 5) + (unsigned)(h >> 5);
    return bodygrid[slot & (BODYGRIDSLOTS - 1)];
}

static bool alive(const dynent *d) { return d->clientstate == CS_ALIVE; }

// The reference points into a shared slot. Finish with the list before asking for another cell,
// which may refill the same slot.
growarray<dynent *> &bodycellat(int cx, int cy) {
    bodygridcell &slot = gridslot(cx, cy);
    if (slot.cx == cx && slot.cy == cy && slot.stamp == bodygridstamp) return slot.bodies;
    slot.cx = cx;
    slot.cy = cy;
    slot.stamp = bodygridstamp;
    slot.bodies.setsize(0);
    if (!gameclient) return slot.bodies;
    double span = double(1 << dynentsize), x0 = cx * span, y0 = cy * span;
    for (int i = 0, n = gameclient->dynentcount(); i < n; i++) {
        dynent *d = gameclient->dynentat(i);
        if (!d || !alive(d)) continue;
        double x = d->position.x, y = d->position.y, r = d->radius;
        // A body is listed in each cell its square overlaps. With cells of 256, one at x 250 with
        // radius 10 spans 240 to 260 and enters columns 0 and 1.
        if (x + r > x0 && x - r < x0 + span && y + r > y0 && y - r < y0 + span) slot.bodies.add(d);
    }
    return slot.bodies;
}

namespace {
// The cells around a point, clamped to the world; NaN lands on the low edge.
struct cellrange {
    int x1, x2, y1, y2;
    cellrange(const vec &p, float r) {
        // The last valid coordinate: a worldsize of 1024 gives 1023, so x 1100 falls in column 3
        // at the default cell size. An unset size leaves cell 0 alone.
        float far = float((worldheader.worldsize > 0 ? worldheader.worldsize : 1) - 1);
        x1 = cell(p.x - r, far);
        x2 = cell(p.x + r, far);
        y1 = cell(p.y - r, far);
        y2 = cell(p.y + r, far);
    }
    static int cell(float v, float far) {
        if (!(v > 0)) v = 0;
        if (!(v < far)) v = far;
        return int(v) >> dynentsize;
    }
};
} // namespace

void addtobodygrid(dynent *d) {
    if (!alive(d) || !std::isfinite(d->position.x) || !std::isfinite(d->position.y)) return;
    cellrange cr(d->position, d->radius);
    for (int cx = cr.x1; cx <= cr.x2; cx++)
        for (int cy = cr.y1; cy <= cr.y2; cy++) {
            bodygridcell &slot = gridslot(cx, cy);
            // Only cells already filled under this stamp need the body; others read its position
            // when they are filled. Cells it has left keep it listed.
            if (slot.cx != cx || slot.cy != cy || slot.stamp != bodygridstamp) continue;
            bool listed = false;
            for (int i = 0; i < slot.bodies.length() && !listed; i++) listed = slot.bodies[i] == d;
            if (!listed) slot.bodies.add(d);
        }
}

// True means free to move. The first hit ends the search and is left in hitbody.
bool collidebodies(dynent *d, const vec &dir) {
    if (d->bodytype == BT_CAMERA || !alive(d)) return true;
    cellrange cr(d->position, d->radius);
    for (int cx = cr.x1; cx <= cr.x2; cx++)
        for (int cy = cr.y1; cy <= cr.y2; cy++) {
            growarray<dynent *> &list = bodycellat(cx, cy);
            for (int i = 0; i < list.length(); i++) {
                dynent *o = list[i];
                if (o == d || !alive(o)) continue;
                // A cheap square test before the exact shapes. A body listed in several cells may
                // be tested more than once, without changing the result.
                float reach = o->radius + d->radius;
                // written so that a body without a sane position is never near
                if (!(fabsf(d->position.x - o->position.x) <= reach && fabsf(d->position.y - o->position.y) <= reach))
                    continue;
                bool free;
                if (d->collisionshape == SHAPE_ELLIPSE && o->collisionshape == SHAPE_ELLIPSE)
                    free = collideellipse(d, dir, o->position, o->yaw, o->extentx, o->extenty, o->headroom,
                                          o->eyeheight);
                else {
                    // Unless both are ellipses the other body is treated as a box, an ellipse
                    // using its radius for both half widths.
                    bool ell = o->collisionshape == SHAPE_ELLIPSE;
                    free = collidebox(d, dir, o->position, ell ? o->radius : o->extentx, ell ? o->radius : o->extenty,
                                      o->headroom, o->eyeheight, 0x3F, true);
                }
                if (free) continue;
                hitbody = o;
                // A positive z is taken as landing on top of the other body.
                if ((d->bodytype == BT_AI || d->bodytype == BT_INANIMATE) && collidewall.z > 0) d->standingon = o;
                return false;
            }
        }
    return true;
}

bool boxhitsbody(const vec &p, float r) {
    cellrange cr(p, r);
    for (int cx = cr.x1; cx <= cr.x2; cx++)
        for (int cy = cr.y1; cy <= cr.y2; cy++) {
            growarray<dynent *> &list = bodycellat(cx, cy);
            for (int i = 0; i < list.length(); i++) {
                dynent *o = list[i];
                // True means hit, the reverse of collidebodies. Bodies count as spheres around
                // their position: radius 4 at distance 7 leaves 3, which hits for r = 4.
                if (alive(o) && (p - o->position).magnitude() - o->radius < r) return true;
            }
        }
    return false;
}

bool segmenthitsbody(dynent *d, const vec &from, const vec &to) {
    vec seg = to - from;
    // Finds the point of the segment nearest the body. From x 0 to 10 with the body at 4, t is 40
    // of 100, giving x 4. A segment of no length has t = 0 and yields from, so nothing divides by
    // zero.
    float t = (d->position - from).dot(seg), len2 = seg.squaredlen();
    vec q = t <= 0 ? from : (t >= len2 ? to : from + seg * (t / len2));
    const vec &p = d->position;
    // The position lies at eye level: the body reaches eyeheight below it and headroom above.
    return fabsf(q.x - p.x) <= d->radius && fabsf(q.y - p.y) <= d->radius && p.z - d->eyeheight <= q.z &&
           q.z <= p.z + d->headroom;
}

void pushoutofbox(dynent *d, const vec &dir, dynent *other, float margin) {
    const vec &o = other->position;
    vec &p = d->position;
    float xy = d->radius + other->radius + margin;
    // The box is grown by the size of d, which can then be handled as a point. Below the other
    // body, d's headroom meets its eyeheight; above, the two swap roles.
    vec lo(o.x - xy, o.y - xy, o.z - (d->headroom + other->eyeheight) - margin);
    vec hi(o.x + xy, o.y + xy, o.z + (d->eyeheight + other->headroom) + margin);
    for (int k = 0; k < 3; k++)
        if (!(p[k] > lo[k] && p[k] < hi[k])) return;
    // The smallest t is the first face reached along dir. With dir (1,0,0), p.x 12 and hi.x 20, t
    // is 8 and the body moves to 20. A zero dir leaves t huge, so nothing moves.
    float t = 1e16f;
    for (int k = 0; k < 3; k++) {
        if (dir[k] == 0) continue;
        float bound = dir[k] > 0 ? hi[k] : lo[k];
        t = fminf(t, (bound - p[k]) / dir[k]);
    }
    if (t >= 0 && t < 1e15f) p = p + dir * t;
}
