// Collision of bodies against cubes, clip planes and map models.
#include "physics.h"

#include <cmath>

#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "entity.h"
#include "entitylinks.h"
#include "mapfile.h"
#include "mapmodel.h"
#include "material.h"
#include "octree.h"
#include "planecache.h"

// Finds out whether a body overlaps something solid at its position that stops it moving along
// dir. collide clears the shared results, then collideoctree visits the cubes around the body and
// tests their map models before their own shape. The tests return true for free and false for
// blocked, and the first block ends the search. collidewall is the normal of the blocking surface
// and is to be read only after a false, as a cube that let the body pass can leave a value behind.
// collideinside marks an overlap that no surface stopped.
vec collidewall;
float collidedepth = -1e10f;
dynent *hitbody = nullptr;
bool collideinside = false;

static const float nodepth = -1e10f;

static bool iszero(const vec &v) { return v.x == 0 && v.y == 0 && v.z == 0; }
static float bodyheight(const dynent *d) { return d->eyeheight + d->headroom; }

// Materials that make a cube solid for this kind of body, whatever its shape.
static bool solidmaterial(const dynent *d, int mat) {
    switch (mat) {
    case MAT_GLASS: return true;
    case MAT_CLIP: return d->bodytype < BT_CAMERA;
    case MAT_AICLIP: return d->bodytype == BT_AI;
    default: return false;
    }
}

// Gaps below zero are overlaps. The axis with the shallowest overlap is tried first, and the
// search moves on when its face is not in mask or the body is not moving into it. Mask bit 2 *
// axis + side names a face: bit 0 is the low x side, bit 5 the top.
bool collidebox(dynent *d, const vec &dir, const vec &o, float xr, float yr, float above, float below, int mask,
                bool insideok) {
    if (insideok && !mask) return true;
    const vec &p = d->position;
    float rx = d->collisionshape == SHAPE_ELLIPSE ? d->radius : d->extentx;
    float ry = d->collisionshape == SHAPE_ELLIPSE ? d->radius : d->extenty;
    collidedepth = nodepth;
    float ax = fabsf(p.x - o.x) - (rx + xr);
    float ay = fabsf(p.y - o.y) - (ry + yr);
    // position is the eye, so a body above the centre reaches down by eyeheight and one below it
    // reaches up by headroom.
    float az = fabsf(p.z - o.z) - (p.z - o.z > 0 ? above + d->eyeheight : below + d->headroom);
    if (ax > 0 || ay > 0 || az > 0) return true;
    collidewall = vec(0, 0, 0);
    bool still = iszero(dir), deepok = d->bodytype > BT_AI;
    float h = bodyheight(d);
    auto stops = [&](int bit, bool into, bool shallow) {
        // A body at rest is stopped by any enabled face. A moving one must head into the face, and
        // players and AI must also be only shallowly inside; deeper in, the face lets them
        // through.
        return (mask & (1 << bit)) && (still || (into && (deepok || shallow)));
    };
    if (ay < ax && az < ax) {
        bool plus = p.x - o.x >= 0;
        if (stops(plus ? 1 : 0, plus ? dir.x < 0 : dir.x > 0, ax > -rx)) {
            collidedepth = ax;
            collidewall = vec(plus ? 1 : -1, 0, 0);
            return false;
        }
    }
    if (az < ay) {
        bool plus = p.y - o.y >= 0;
        if (stops(plus ? 3 : 2, plus ? dir.y < 0 : dir.y > 0, ay > -ry)) {
            collidedepth = ay;
            collidewall = vec(0, plus ? 1 : -1, 0);
            return false;
        }
    }
    bool top = p.z - o.z >= 0;
    // With eyeheight 14 and headroom 1, h is 15: the top stops a player up to 5 units deep, the
    // underside up to 3.75.
    if (top ? stops(5, dir.z < 0, az >= -h / 3) : stops(4, dir.z > 0, az >= -h / 4)) {
        collidedepth = az;
        collidewall = vec(0, 0, top ? 1 : -1);
        return false;
    }
    // With insideok an overlap that no face stops is flagged and let pass. Without it the result
    // is a block with collidewall left zero, which collidecube then settles with the clip planes.
    if (insideok) {
        collideinside = true;
        return true;
    }
    return false;
}

bool collideellipse(dynent *d, const vec &dir, const vec &c, float yaw, float xr, float yr, float above, float below) {
    const vec &p = d->position;
    float h = bodyheight(d);
    float gapbelow = (c.z - below) - (p.z + d->headroom);
    float gapabove = (p.z - d->eyeheight) - (c.z + above);
    if (gapbelow >= 0 || gapabove >= 0) return true;
    const float rad = 0.017453292f;
    float dx = c.x - p.x, dy = c.y - p.y;
    float a = atan2f(dy, dx);
    float ab = a - (d->yaw + 90) * rad, ao = a - (yaw + 90) * rad;
    float r1 = sqrtf(powf(cosf(ab) * d->extentx, 2) + powf(sinf(ab) * d->extenty, 2));
    float r2 = sqrtf(powf(cosf(ao) * xr, 2) + powf(sinf(ao) * yr, 2));
    if (sqrtf(dx * dx + dy * dy) - r1 - r2 >= 0) return true;
    bool deepok = d->bodytype > BT_AI;
    if (iszero(dir) || ((deepok || gapbelow >= -h / 4) && dir.z > 0)) {
        collidewall = vec(0, 0, -1);
        return false;
    }
    if ((deepok || gapabove >= -h / 3) && dir.z < 0) {
        collidewall = vec(0, 0, 1);
        return false;
    }
    // Also catches two centres on the same vertical line, where the product is 0, so len below
    // cannot be zero.
    if (dx * dir.x + dy * dir.y <= 0) return true;
    float len = sqrtf(dx * dx + dy * dy);
    collidewall = vec(-dx / len, -dy / len, 0);
    return false;
}

// Yaw snapped to a multiple of 15 degrees, the remainder taking the dividend's sign.
static long long snapyaw(long long yaw) { return (yaw + 7) - ((yaw + 7) % 15); }

void orientbox(vec &centre, vec &half, int yaw) {
    // The turn the model is drawn with (yaw + 180), so the box stays on what is seen and hit by rays.
    long long angle = (180 + snapyaw(yaw)) % 360;
    if (angle < 0) angle += 360;
    switch (angle) {
    case 0: break;
    case 180:
        centre.x = -centre.x;
        centre.y = -centre.y;
        break;
    case 90: {
        float cx = centre.x;
        centre.x = -centre.y;
        centre.y = cx;
        float hx = half.x;
        half.x = half.y;
        half.y = hx;
        break;
    }
    case 270: {
        float cx = centre.x;
        centre.x = centre.y;
        centre.y = -cx;
        float hx = half.x;
        half.x = half.y;
        half.y = hx;
        break;
    }
    default: {
        // Other angles get a square about the model's origin: centre (3, 1) with half (2, 4) gives
        // r = 3 + 4 = 7 on both axes.
        float r = fmaxf(fabsf(centre.x), fabsf(centre.y)) + fmaxf(half.x, half.y);
        half.x = half.y = r;
        centre.x = centre.y = 0;
        break;
    }
    }
}

static bool collidemapmodels(dynent *d, const vec &dir, cubeentlists &lists) {
    if (!cliententities) return true;
    growarray<worldentity *> &ents = cliententities->entitylist();
    for (int k = 0; k < lists.mapmodels.length(); k++) {
        int index = lists.mapmodels[k];
        if (!ents.inrange(index) || !ents[index]) continue;
        worldentity &e = *ents[index];
        if (e.type != ET_MAPMODEL) continue;
        int trigger = e.attr3;
        // A finished trigger is gone, whatever its type; a solid one is open while held.
        bool takespart = trigger == 0 || (trigger == 15 && e.triggerstate != 4) ||
                         ((triggertypeflags[trigger & 15] & 1) && e.triggerstate != 2 && e.triggerstate != 4);
        if (!takespart) continue;
        model *m = acquiremodel(nullptr, e.attr2, false);
        if (!m || !m->collide) continue;
        vec centre, half;
        m->cachedbox(centre, half);
        if (m->collideradius) {
            centre.x = centre.y = 0;
            half.x = half.y = m->collideradius;
        }
        // A set height stands the box on the entity's origin: 20 gives centre 10 and half 10, a
        // span from 0 to 20.
        if (m->collideheight) half.z = centre.z = m->collideheight / 2;
        if (m->ellipsecollide && d->collisionshape == SHAPE_ELLIPSE) {
            centre = centre + e.o;
            if (!collideellipse(d, dir, centre, (float)snapyaw(e.attr1), half.x, half.y, half.z, half.z)) return false;
        } else {
            orientbox(centre, half, e.attr1);
            centre = centre + e.o;
            if (!collidebox(d, dir, centre, half.x, half.y, half.z, half.z, 0x3F, true)) return false;
        }
    }
    return true;
}

static bool collidecube(dynent *d, const vec &dir, float cutoff, cube &c, int x, int y, int z, int size) {
    int mat = c.ext ? c.ext->material : 0;
    bool full = isfullcube(c);
    if (full || solidmaterial(d, mat)) {
        float half = size / 2.0f;
        vec centre(x + half, y + half, z + half);
        // A full cube blocks only through the faces computeboundfaces marked, so one without ext
        // blocks nothing. A solid material on a cube that is not full stops bodies on all six
        // sides.
        int mask = full ? (c.ext ? c.ext->boundfaces : 0) : 0x3F;
        return collidebox(d, dir, centre, half, half, half, half, mask, true);
    }
    const planecacheentry &pc = *fetchcubeplanes(&c, x, y, z, size);
    const vec &cc = pc.centre, &hs = pc.halfsize;
    float h = bodyheight(d), r = d->radius, zr = h / 2;
    vec p(d->position.x, d->position.y, d->position.z - d->eyeheight + zr);
    int bound = c.ext ? c.ext->boundfaces : 0;
    if (collidebox(d, dir, cc, hs.x, hs.y, hs.z, hs.z, bound, pc.numplanes == 0)) return true;
    if (pc.numplanes == 0) return false;
    const vec ext(r, r, zr);
    // How far an ellipsoid with half axes e extends along n; for n (0, 0, 1) and a half height of
    // 7.5 that is 7.5.
    auto reachalong = [](const vec &n, const vec &e) {
        return sqrtf(n.x * e.x * n.x * e.x + n.y * e.y * n.y * e.y + n.z * e.z * n.z * e.z);
    };
    if (!iszero(collidewall)) {
        // A box face the planes cut away cannot be where the body touches.
        int i = collidewall.x != 0 ? 0 : (collidewall.y != 0 ? 1 : 2);
        vec q = p;
        q[i] = collidewall[i] * hs[i] + cc[i];
        vec e = ext;
        e[i] = 0;
        for (int k = 0; k < pc.numplanes; k++) {
            const clipplane &pl = pc.planes[k];
            if (pl.n.dot(collidewall) == 0) continue;
            if (reachalong(pl.n, e) <= pl.n.dot(q) + pl.offset) {
                collidewall = vec(0, 0, 0);
                collidedepth = nodepth;
                break;
            }
        }
    }
    // best is the shallowest depth so far, starting from the box's own; a plane takes over only
    // when it is nearer to its surface than that.
    float best = collidedepth;
    vec chosen = collidewall;
    bool moving = !iszero(dir);
    for (int k = 0; k < pc.numplanes; k++) {
        const clipplane &pl = pc.planes[k];
        const vec &n = pl.n;
        float dist = n.dot(p) + pl.offset - reachalong(n, ext);
        if (dist > 0) return true;
        if (dist <= best) continue;
        if (moving) {
            if (n.dot(dir) >= -cutoff) continue;
            if (d->bodytype < BT_CAMERA) {
                float t;
                // t limits how deep a plane still stops the body: r when moving sideways into it,
                // h / 4 when rising, h / 3 when falling. Falling onto a slope with h 15 therefore
                // ignores planes more than 5 units deep.
                if (n.z * dir.z >= 0)
                    t = (dir.x * n.x < 0 || dir.y * n.y < 0) ? -r : 0;
                else
                    t = dir.z >= 0 ? -h / 4 : -h / 3;
                if (dist < t) continue;
            }
        }
        bool outside = false;
        // A plane runs on beyond the cube. Where the body pokes out past the box side behind the
        // plane, its cross-section at that side is tested; if it is wholly in front of the plane,
        // the contact lies outside the solid and does not count.
        for (int a = 0; a < 3 && !outside; a++) {
            if (n[a] == 0) continue;
            float s = n[a] > 0 ? p[a] - cc[a] : cc[a] - p[a];
            if (s + hs[a] - ext[a] >= dist) continue;
            vec q = p;
            q[a] = n[a] > 0 ? cc[a] - hs[a] : cc[a] + hs[a];
            int b = (a + 1) % 3, e = (a + 2) % 3;
            float len = sqrtf(n[b] * ext[b] * n[b] * ext[b] + n[e] * ext[e] * n[e] * ext[e]);
            if (len <= n.dot(q) + pl.offset) outside = true;
        }
        if (outside) continue;
        best = dist;
        chosen = n;
    }
    collidewall = chosen;
    if (iszero(collidewall)) {
        collideinside = true;
        return true;
    }
    return false;
}

static bool collideoctree(dynent *d, const vec &dir, float cutoff, const int bo[3], const int bs[3], cube *cubes,
                          const int co[3], int size) {
    int mask = octantmask(co, size, bo, bs);
    for (int i = 0; i < 8; i++) {
        if (!(mask & (1 << i))) continue;
        cube &c = cubes[i];
        if (c.ext && c.ext->entities && !collidemapmodels(d, dir, *c.ext->entities)) return false;
        int o[3] = {co[0] + octabit(i, 0) * size, co[1] + octabit(i, 1) * size, co[2] + octabit(i, 2) * size};
        if (c.children) {
            if (!collideoctree(d, dir, cutoff, bo, bs, c.children, o, size / 2)) return false;
            continue;
        }
        // A leaf without ext has neither a material nor a face mask, so it is passed over; the
        // shape of a MAT_NOCLIP cube stops nobody.
        if (!c.ext || c.ext->material == MAT_NOCLIP) continue;
        if (isemptycube(c) && !solidmaterial(d, c.ext->material)) continue;
        if (!collidecube(d, dir, cutoff, c, o[0], o[1], o[2], size)) return false;
    }
    return true;
}

// Far beyond the largest world yet small enough that the body's box fits in int.
static const float farlimit = 1 << 24;

static bool sanebody(const dynent *d) {
    const vec &p = d->position;
    // The comparisons are negated so that NaN, for which they are false, is rejected before
    // collide casts these values to int.
    for (int k = 0; k < 3; k++)
        if (!(fabsf(p[k]) < farlimit)) return false;
    float sizes[3] = {d->radius, d->eyeheight, d->headroom};
    for (float s : sizes)
        if (!(s >= 0 && s < farlimit)) return false;
    return true;
}

bool collide(dynent *d, const vec &dir, float cutoff, bool withbodies) {
    hitbody = nullptr;
    collideinside = false;
    collidewall = vec(0, 0, 0);
    // A body with no sane place stands nowhere: reported as blocked with no surface to slide on.
    if (!sanebody(d)) return false;
    if (!rootcubes) return withbodies ? collidebodies(d, dir) : true;
    const vec &p = d->position;
    // The casts drop fractions, so the sizes are padded by 2: x 100.5 with radius 4.1 gives 96 to
    // 106 around a real span of 96.4 to 104.6.
    int bo[3] = {(int)(p.x - d->radius), (int)(p.y - d->radius), (int)(p.z - d->eyeheight)};
    int bs[3] = {2 * (int)d->radius + 2, 2 * (int)d->radius + 2, (int)(d->eyeheight + d->headroom) + 2};
    int co[3] = {0, 0, 0};
    if (!collideoctree(d, dir, cutoff, bo, bs, rootcubes, co, worldheader.worldsize / 2)) return false;
    if (!withbodies) return true;
    return collidebodies(d, dir);
}

// Marks for each leaf the outer faces a body can touch, with the bit numbers collidebox uses.
// collidecube relies on this mask, so it has to be renewed after cubes change and before bodies
// are tested against them.
void computeboundfaces() {
    if (!rootcubes) return;
    struct walker {
        static void walk(cube *cubes, int x0, int y0, int z0, int size) {
            for (int i = 0; i < 8; i++) {
                cube &c = cubes[i];
                int x = x0 + octabit(i, 0) * size, y = y0 + octabit(i, 1) * size, z = z0 + octabit(i, 2) * size;
                if (c.children) {
                    walk(c.children, x, y, z, size / 2);
                    continue;
                }
                int mask = 0;
                if (!isemptycube(c))
                    for (int o = 0; o < 6; o++)
                        if (faceonbound(c, o) && (faceisvisible(c, o, x, y, z, size, 0, 0, false) ||
                                                  faceisvisible(c, o, x, y, z, size, 0, MAT_NOCLIP, false)))
                            mask |= 1 << o;
                // An existing ext is written even for 0, to wipe an earlier mask; a leaf without
                // one gets it only when there is a bit to store.
                if (mask || c.ext) ensurecubeinfo(c).boundfaces = (unsigned char)mask;
            }
        }
    };
    walker::walk(rootcubes, 0, 0, 0, worldheader.worldsize / 2);
}
