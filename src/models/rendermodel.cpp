// The model render entry: culling, the light at a body, attachments, and drawing at once or queueing
// for the batches; the animation of bodies and the sizes they take from their models.
#include "rendermodel.h"

#include <cmath>
#include <cstdint>

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../game/game.h"
#include "../render/render.h"
#include "../render/worldrender.h"
#include "../world/dynent.h"
#include "../world/lightcache.h"
#include "../world/mapfile.h"
#include "../world/octree.h"
#include "../world/physics.h"

// Takes a model instance from a request to a draw or a queued batch entry, and sizes bodies from
// their models. For a body, drawanimatedent turns state and inputs into an animation and hands it
// to submitmodel, which culls, lights, and then either stores the instance or draws it between
// enterdraw and leavedraw. The body itself carries the culling memory: its occluded and query
// fields are written in the main view and read again in later frames and in the shadow-map pass,
// so the passes over water leave them alone.
int statmodelsdrawn = 0, statmodelsculled = 0;

// The radius is the half diagonal of the grown box: half sizes 3, 4 and 12 give 13. The attachment
// list ends at an entry with a null name, and entries whose m is not set add nothing.
float instancebox(model *m, modelmount *attached, const vec &o, vec &centre) {
    vec half;
    m->cachedbox(centre, half);
    if (attached)
        for (int i = 0; attached[i].name; i++)
            if (attached[i].m) m->growbox(0, centre, half, attached[i]);
    centre = centre + o;
    return half.magnitude();
}

static bool inwaterpass() { return reflectpassz != 0; }

// The query and the hidden count live in the body, so an instance without one cannot use them.
static bool usebodyqueries(dynent *d) { return d && capocclusion && oqdynent; }

// The instance is left out: counted, nothing drawn.
static void culled() { statmodelsculled++; }

// Steps of submitmodel's culling; false when the instance is not to be drawn.
static bool cullinstance(model *m, modelmount *attached, const vec &o, dynent *d, modelcullflags cull, bool planar,
                         vec &centre, float &radius) {
    radius = instancebox(m, attached, o, centre);
    const vec camera = cameraent ? cameraent->position : vec();
    float dist = (centre - camera).magnitude();
    // A point-sized model has no size to judge its distance by; it is kept unless it is at a distance.
    if (cull & MDL_CULL_DIST) {
        // With a radius of 4 and maxmodelradiusdistance at 100, the instance is dropped once its
        // centre is more than 400 away.
        if (radius > 0 ? dist > maxmodelradiusdistance * radius : dist > 0) return false;
    }
    if (cull & MDL_CULL_VFC) {
        if (inwaterpass()) {
            if (refractpassz == 0) {
                // Reflection pass: an instance whose top does not rise above the water plane has
                // nothing to mirror.
                if (centre.z + radius <= reflectpassz) return false;
            } else {
                // Refraction pass: an instance is dropped when its top lies more than waterfog
                // below the surface.
                if (centre.z + radius < refractpassz - waterfog) return false;
                // One wholly at or above the surface is dropped too, unless it throws a planar
                // shadow, which can fall below the instance.
                if (!planar && refractpassz <= centre.z - radius) return false;
            }
            if (dist - radius > reflectdist) return false;
        }
        if (spherevisibility(radius, centre) > VIS_PARTIAL) return false;
        if (shadowmappass && !inshadowrange(centre, radius)) return false;
    }
    // The shadow-map pass only reads what the main view left in the body; the count and the query
    // are not changed here.
    if (shadowmappass) {
        if (d) {
            // Only the octree test below sets 3, so this skips bodies hidden by the world but not
            // those hidden by a query alone.
            if ((cull & MDL_CULL_OCCLUDED) && d->occluded > 2) return false;
            if ((cull & MDL_CULL_QUERY) && usebodyqueries(d) && d->occluded >= 1 && d->query &&
                d->query->owner == d && queryhidden(d->query, false))
                return false;
        }
        return noteshadowcaster(centre, radius, radius);
    }
    if (cull & MDL_CULL_OCCLUDED) {
        // The extra unit makes up for truncation: centre 10.5 and radius 2 give 8 to 13, which
        // covers 8.5 to 12.5; a size of 4 would end at 12.
        int bbmin[3], bbmax[3], size = int(2 * radius) + 1;
        for (int k = 0; k < 3; k++) {
            bbmin[k] = int(centre[k] - radius);
            bbmax[k] = bbmin[k] + size;
        }
        const int origin[3] = {0, 0, 0};
        if (cubehidden(bbmin, bbmax, rootcubes, origin, worldheader.worldsize / 2)) {
            // A water pass must not record its result in the body, and without a body there is
            // nowhere to record it.
            if (inwaterpass() || !d) return false;
            d->occluded = 3;
            if ((cull & MDL_CULL_QUERY) && usebodyqueries(d)) queryentitybox(m, d, centre, radius);
            return false;
        }
    }
    // The owner is compared because a slot counts for this body only while it still names it.
    if ((cull & MDL_CULL_QUERY) && usebodyqueries(d) && d->query && d->query->owner == d &&
        queryhidden(d->query, false)) {
        if (inwaterpass()) return false;
        // Stops at 2, which keeps 3 as the mark of the octree test.
        if (d->occluded < 2) d->occluded++;
        // The box goes into a fresh query, so a later frame can learn that the body has come into
        // view again.
        queryentitybox(m, d, centre, radius);
        return false;
    }
    return true;
}

// The outlines showboundingbox asks for: a body's collision box and ellipse, or the model's box.
static void showinstancebox(model *m, const vec &o, float yaw, dynent *d) {
    if (d && showboundingbox == 1) {
        drawboxoutline(d->position, d->eyeheight, d->headroom, d->radius, d->radius);
        drawellipseoutline(d->position, d->extentx, d->extenty, d->yaw);
        return;
    }
    vec centre, half;
    m->cachedbox(centre, half);
    if (!d && showboundingbox == 1) {
        // The same replacement as in fitentitytomodel, so the outline agrees with the collision
        // sizes: a collideheight of 16 gives centre and half height 8, a box from 0 to 16.
        if (m->collideradius) {
            centre.x = centre.y = 0;
            half.x = half.y = m->collideradius;
        }
        if (m->collideheight) centre.z = half.z = m->collideheight / 2;
    }
    // Turned while the centre is still relative to the model's origin; with o added first, the box
    // would swing about the world's origin.
    orientbox(centre, half, int(yaw));
    centre = centre + o;
    drawboxoutline(centre, half.z, half.z, half.x, half.y);
}

// The order matters: culling comes before the costlier lighting and attachment lookups, and the
// instance is filled in once for both ways of drawing. A model that cannot be acquired ends the
// call without counting as culled.
void submitmodel(vec &lightcolour, vec &lightdir, const char *name, int anim, int varseed, int texture, const vec &o,
                 float yaw, float pitch, float speed, int basetime, dynent *d, modelcullflags cull,
                 modelmount *attached) {
    if (shadowmappass && !(cull & (MDL_SHADOW | MDL_DYNSHADOW))) return;
    model *m = acquiremodel(name, -1, false);
    if (!m) return;
    bool planar = wantsplanarshadow(cull);
    vec centre;
    float radius = 0;
    // With no cull flags every test is skipped, and centre and radius stay unused.
    if (cull && !cullinstance(m, attached, o, d, cull, planar, centre, radius)) {
        culled();
        return;
    }
    if (showboundingbox && !shadowmappass) showinstancebox(m, o, yaw, d);
    if (d && !shadowmappass) {
        // Getting this far in the main view means the body was not found hidden, so its count
        // starts over.
        if (!inwaterpass()) d->occluded = 0;
        pointlighting(d->position, lightcolour, lightdir, nullptr, 0);
        if (gameclient) gameclient->modelrenderhook(d, lightcolour, lightdir);
    }
    // Copies, so the dynamic lights added below do not reach the caller's references; the light at
    // the body and the hook's changes do.
    vec colour = lightcolour, dir = lightdir;
    if (!shadowmappass) dynlightat(o, colour);
    if (attached)
        for (int i = 0; attached[i].name; i++) {
            attached[i].m = acquiremodel(attached[i].name, -1, false);
            // An attachment of another model kind is cleared here and skipped by code that tests
            // m.
            if (attached[i].m && attached[i].m->modelkind() != m->modelkind()) attached[i].m = nullptr;
        }
    bool usequery = (cull & MDL_CULL_QUERY) && !inwaterpass() && !shadowmappass && usebodyqueries(d);

    batchedinstance one;
    // When batching is off, b names the local instance, so the lines below fill either target.
    batchedinstance &b = modelbatchcount >= 0 ? addbatchinstance(m) : one;
    b.pos = o;
    b.colour = colour;
    b.dir = dir;
    // These two flags are masked out, so a caller's anim cannot bring them into the instance.
    b.anim = anim & ~(ANIM_NOSKIN | ANIM_TRANSLUCENT);
    b.varseed = varseed;
    b.texture = texture;
    b.yaw = yaw;
    b.pitch = pitch;
    b.speed = speed;
    b.basetime = basetime;
    b.cull = cull;
    b.d = d;
    if (modelbatchcount >= 0) {
        if (attached) {
            // The terminating entry is copied as well: two attachments take three places, and a
            // reader starting at mountindex stops at the null name. Without attachments mountindex
            // stays -1.
            b.mountindex = mountcopies.length();
            for (int i = 0;; i++) {
                mountcopies.add(attached[i]);
                if (!attached[i].name) break;
            }
        }
        // Body and queued instance share one slot, so the result of the batch's draw is found
        // through d->query by the next culling.
        if (usequery) b.query = d->query = allocquery(d);
        return;
    }
    // Drawn at once; the instance's own query, when it gets one, holds its shadow too.
    m->enterdraw();
    queryslot *q = usequery ? (d->query = allocquery(d)) : nullptr;
    beginquery(q);
    drawmodelinstance(m, b, attached);
    endquery(q);
    m->leavedraw();
}

void smoothyawpitch(dynent *d, float &yaw, float &pitch) {
    int oit = orientinterpolationtime;
    if (!oit) {
        yaw = d->yaw;
        pitch = d->pitch;
        return;
    }
    // Eases at most once per value of gamemillis, so further calls at the same time get the same
    // angles.
    if (d->lastorient != gamemillis) {
        float y = d->yaw;
        // Turns the short way round: from a shown 10 to a yaw of 350, y becomes -10 and the turn
        // is -20 instead of 340.
        if (y - d->shownyaw >= 180)
            y -= 360;
        else if (d->shownyaw - y >= 180)
            y += 360;
        int elapsed = gamemillis - d->lastorient;
        // A clock that went back counts as no time, not as a turn the other way.
        float k = float(elapsed < 0 ? 0 : elapsed < oit ? elapsed : oit) / oit;
        // Moves by a share of what is left: 25 ms with an interpolation time of 100 covers a
        // quarter of the remaining turn.
        d->shownyaw += (y - d->shownyaw) * k;
        d->shownpitch += (d->pitch - d->shownpitch) * k;
        d->lastorient = gamemillis;
    }
    yaw = d->shownyaw;
    pitch = d->shownpitch;
}

// The lowest four bits are dropped because alignment makes them much alike between addresses.
int bodyvarseed(const dynent *d) { return int(uint32_t(uintptr_t(d) >> 4)); }

enum { CS_LAGGED = 3 };

// Builds anim in two halves: the main animation in the low bits and a second one shifted up by
// ANIM_SECONDARY, from which choosepartframes picks per part.
void drawanimatedent(dynent *d, const char *name, modelmount *attached, int attack, int attackdelay, int lastaction,
                     int lastpain, float sink) {
    float yaw = d->yaw, pitch = d->pitch;
    if (d->bodytype == BT_PLAYER && d != localplayer && orientinterpolationtime) smoothyawpitch(d, yaw, pitch);
    vec o = d->position;
    // The body's position is at eye height, while the model is placed by its base.
    o.z -= d->eyeheight + sink;
    int anim = ANIM_IDLE | ANIM_LOOP, basetime = 0;
    if (animoverride) {
        anim = animoverride | ANIM_LOOP;
    } else if (d->clientstate == CS_DEAD) {
        basetime = lastpain;
        // Unsigned, so a lastpain later than gamemillis wraps to a huge number and the body is not
        // drawn.
        unsigned int t = unsigned(gamemillis - lastpain);
        if (t > 20000) return;
        pitch = 0;
        if (t <= 500)
            anim = ANIM_DYING;
        else {
            anim = ANIM_DEAD | ANIM_LOOP;
            if (t > 1600) {
                float u = float(t - 1600);
                // The sinking starts slowly and speeds up with the cube of the time: 10000 ms
                // after it begins the body is 6.25 units down.
                o.z -= u * (u * u / 1e10f) * 0.0625f;
                if (o.z < -1000) return;
            }
        }
    } else if (d->clientstate == CS_EDITING || d->clientstate == CS_SPECTATOR) {
        anim = ANIM_EDIT | ANIM_LOOP;
    } else if (d->clientstate == CS_LAGGED) {
        anim = ANIM_LAG | ANIM_LOOP;
    } else {
        // Pain wins over any attack for 300 ms, even a forced one.
        if (gamemillis - lastpain < 300) {
            anim = ANIM_PAIN;
            basetime = lastpain;
        } else if (attack < 0 || (d->bodytype != BT_AI && gamemillis - lastaction < attackdelay)) {
            anim = attack < 0 ? -attack : attack;
            basetime = lastaction;
        }
        int move = 0;
        bool canmove = !gameclient || gameclient->canmove(d);
        if (d->inliquid && d->contactstate <= CONTACT_FALL) {
            if ((canmove && (d->move || d->strafe)) || d->velocity.z + d->fallvelocity.z > 0)
                move = ANIM_SWIM | ANIM_LOOP;
            else
                move = ANIM_SINK | ANIM_LOOP;
        } else if (d->airtime > 100) {
            // Over 100 ms in the air holds the last frame of the jump, since ANIM_END reduces the
            // range to that frame.
            move = ANIM_JUMP | ANIM_END;
        } else if (canmove) {
            // Forward wins over strafing and strafing over backward, so back and left together
            // show ANIM_LEFT.
            if (d->move > 0)
                move = ANIM_FORWARD | ANIM_LOOP;
            else if (d->strafe > 0)
                move = ANIM_LEFT | ANIM_LOOP;
            else if (d->strafe < 0)
                move = ANIM_RIGHT | ANIM_LOOP;
            else if (d->move < 0)
                move = ANIM_BACKWARD | ANIM_LOOP;
        }
        // Movement replaces idling outright; beside pain or an attack it becomes the second half,
        // so parts with separate ranges can keep walking.
        if ((anim & ANIM_INDEX) == ANIM_IDLE && move)
            anim = move;
        else if (move)
            anim |= move << ANIM_SECONDARY;
    }
    if (!((anim >> ANIM_SECONDARY) & 0xFFF)) anim |= (ANIM_IDLE | ANIM_LOOP) << ANIM_SECONDARY;
    // 13 is frustum, occlusion and query culling; 15 adds the distance test, which players are
    // thus spared.
    modelcullflags cull = d->bodytype == BT_PLAYER ? 13 : 15;
    if ((anim & ANIM_INDEX) != ANIM_DEAD) cull |= MDL_DYNSHADOW;
    if (d->clientstate == CS_LAGGED) cull |= MDL_TRANSLUCENT;
    vec colour, dir;
    float shownyaw = testanims && d == localplayer ? 0 : yaw + 90;
    // Adding basetime to the seed lets each new attack or pain pick another variant, yet keeps it
    // steady while that animation runs.
    submitmodel(colour, dir, name, anim, bodyvarseed(d) + basetime, 0, o, shownyaw, pitch, 0, basetime, d, cull,
                attached);
}

void fitentitytomodel(dynent *d, const char *name) {
    model *m = acquiremodel(name, -1, false);
    if (!m) return;
    vec c, h;
    m->cachedbox(c, h);
    if (m->collideradius) {
        c.x = c.y = 0;
        h.x = h.y = m->collideradius;
    }
    if (m->collideheight) c.z = h.z = m->collideheight * 0.5f;
    // The box is turned by the yaw at the time of the call, so the sizes fit only that yaw.
    if (d->bodytype == BT_INANIMATE && !m->ellipsecollide) {
        d->collisionshape = SHAPE_BOX;
        orientbox(c, h, int(d->yaw));
    }
    // The body is centred on its position, so an off-centre box must be covered by its far side:
    // centre 2 and half size 5 need 7.
    float xr = fabsf(c.x) + h.x, yr = fabsf(c.y) + h.y;
    d->radius = xr > yr ? xr : yr;
    if (d->collisionshape == SHAPE_ELLIPSE) {
        d->extentx = xr;
        d->extenty = yr;
    } else
        d->extentx = d->extenty = d->radius;
    // The eye sits at a fraction of the box height above its bottom: a box from 0 to 16 with a
    // model eyeheight of 0.75 gives 12 here and 4 of headroom.
    d->eyeheight = c.z - h.z + 2 * h.z * m->eyeheight;
    d->headroom = 2 * h.z * (1 - m->eyeheight);
}

// Leaves o as it was when the model cannot be acquired.
void raiseabovemodel(vec &o, const char *name) {
    model *m = acquiremodel(name, -1, false);
    if (!m) return;
    vec c, h;
    m->cachedbox(c, h);
    o.z += c.z + h.z;
}
