// The emitters: the operations that add particles to the pool.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "effects.h"

#include "../core/engine.h"
#include "../core/files.h"
#include "../render/render.h"
#include "../world/dynent.h"
#include "../world/entity.h"
#include "../world/physics.h"

namespace {

// Fades and radii from callers and maps are kept where the draws below neither divide by zero nor
// overflow.
enum { MAXFADE = 1 << 24, MAXRADIUS = 1 << 16 };

int clampint(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The next generator output reduced to 0..m-1 (m > 0).
int draw(int m) { return int((randomint() & 0xFFFFFF) % unsigned(m)); }

// Guards the index into fxeffects, so the emitters that take an effect number test it before they
// read the table.
bool effectok(int effect) { return effect >= 0 && effect < NUMFXEFFECTS; }

// No camera (a tool, a test without one) puts nothing out of reach.
bool withincamera(const vec &p, float limit) {
    // A distance that is not a number fails this comparison, so such a point counts as out of
    // reach.
    if (!cameraent) return true;
    return (p - cameraent->position).magnitude() <= limit;
}

// A negative count becomes 0, which makes the emission loops do nothing.
int capcount(int count) { return clampint(count, 0, FXMAXCOUNT); }

// Takes back the record just pushed on the type's list.
void dropnewest(int type) {
    // Works only straight after a successful fxaddparticle for the same type, while that record
    // still heads the list. It frees no text, so it must run before the record is given a copy of
    // its own.
    fxparticle *p = fxlists[type];
    fxlists[type] = p->next;
    p->next = fxfreelist;
    fxfreelist = p;
}

const vec up(0, 0, 1);

} // namespace

// Spawns particles at p with directions spread evenly through a ball of the given radius. The type
// is tested first because it indexes fxparticletypes below, and a full pool (null from
// fxaddparticle) ends the burst early.
void fxburstcore(int type, int colour, int radius, int count, int fade, const vec &p) {
    if (type < 0 || type >= NUMFXTYPES) return;
    if (!withincamera(p, (float)maxparticledistance)) return;
    count = capcount(count);
    if (!count) return;
    radius = clampint(radius, 1, MAXRADIUS);
    fade = clampint(fade, 1, MAXFADE);
    float floor = -1;
    // One downward cast serves the whole burst. With p.z 100 and a floor 6 below, the stored
    // height is 95, and drawparticles starts looking for a landing once the particle sinks under
    // it. Types without a decal keep -1.
    if (fxparticletypes[type].decal) floor = p.z - castworldray(p, vec(0, 0, -1), 8, rayglass) + 1;
    // Held in 64 bits because the largest radius, 65536, squares to 2^32.
    long long r2 = (long long)radius * radius;
    for (int i = 0; i < count; i++) {
        int x, y, z;
        // Points of the cube are redrawn until one lies in the ball, which accepts about half the
        // tries. Each coordinate runs from -radius to radius - 1, and (0, 0, 0) is always
        // acceptable, so the loop can end even at radius 1.
        do {
            x = draw(2 * radius) - radius;
            y = draw(2 * radius) - radius;
            z = draw(2 * radius) - radius;
        } while ((long long)x * x + (long long)y * y + (long long)z * z > r2);
        int life = draw(3 * fade) + 1;
        fxparticle *part = fxaddparticle(type, p, vec((float)x, (float)y, (float)z), life, colour);
        if (!part) return;
        part->extra.value = floor;
    }
}

// For sources that call this each frame: reflection passes and frames that are not emit frames add
// nothing, and a positive chance lets through about one call in that many. A chance of 0 or less
// skips the draw.
void fxburstthrottled(int effect, int count, int fade, const vec &p, int chance) {
    if (shadowmappass || !effectok(effect)) return;
    if (reflectpassz != 0 || !isemitframe()) return;
    if (chance > 0 && draw(chance) != 0) return;
    int radius = effect == 5 || effect == 24 ? 50 : 150;
    fxburstcore(fxeffects[effect].type, fxeffects[effect].colour, radius, count, fade, p);
}

// Unlike fxburstthrottled this has no frame or chance test, so one call gives one burst.
void fxburst(int effect, int count, int fade, const vec &p) {
    if (shadowmappass || !effectok(effect)) return;
    fxburstcore(fxeffects[effect].type, fxeffects[effect].colour, 150, count, fade, p);
}

// Lays particles every half unit along the segment. A length of 10.4 gives n = 20 and a step of
// 0.5, so they sit from 0.5 to 10 units after the start.
void fxstreak(int effect, int fade, const vec &from, const vec &to) {
    if (shadowmappass || !effectok(effect)) return;
    vec v = to - from;
    float len = v.magnitude();
    if (!(len >= 1)) return; // also a point that is not a number
    // A segment from far away makes at most the per-call count, from its start.
    int n = len >= FXMAXCOUNT ? FXMAXCOUNT : 2 * (int)len;
    if (n > FXMAXCOUNT) n = FXMAXCOUNT;
    // v divided by its length is one unit long; the extra 2 halves that, matching the two
    // particles per unit counted in n.
    vec step = v * (1 / (2 * len));
    fade = clampint(fade, 1, MAXFADE);
    const fxeffect &fx = fxeffects[effect];
    for (int i = 1; i <= n; i++) {
        vec d;
        d.x = (float)(draw(11) - 5);
        d.y = (float)(draw(11) - 5);
        d.z = (float)(draw(11) - 5);
        // Lives run from fade to 2 * fade - 1, so the streak thins out gradually instead of
        // vanishing at once.
        int life = fade + draw(fade);
        if (!fxaddparticle(fx.type, from + step * (float)i, d, life, fx.colour)) return;
    }
}

// Text without a leading '@' is stored as the caller's pointer, so it must stay valid until the
// particle is gone.
void fxlabel(const vec &p, const char *text, int effect, int fade) {
    if (shadowmappass || !effectok(effect) || !text) return;
    if (!particletext || !withincamera(p, 128)) return;
    const fxeffect &fx = fxeffects[effect];
    fxparticle *part = fxaddparticle(fx.type, p, up, fade, fx.colour);
    if (!part) return;
    if (text[0] == '@') {
        // The '@' marks a text the caller does not keep (a formatting buffer): the particle takes a copy.
        size_t n = strlen(text) + 1;
        char *copy = static_cast<char *>(malloc(n));
        if (!copy) {
            // The particle is already on its list with no text set, so it has to come off again
            // before anything draws it.
            dropnewest(fx.type);
            return;
        }
        memcpy(copy, text, n);
        part->extra.text = copy;
        // Marks the copy as belonging to the particle, so that it can be told apart from borrowed
        // text when the particle is removed.
        part->ownedtext = true;
    } else {
        part->extra.text = text;
    }
}

// The fraction is held to 0..1, and one that is not a number fails the first comparison and
// becomes 0.
void fxmeter(const vec &p, float fraction, int effect, int fade) {
    if (shadowmappass || !effectok(effect)) return;
    const fxeffect &fx = fxeffects[effect];
    fxparticle *part = fxaddparticle(fx.type, p, up, fade, fx.colour);
    if (!part) return;
    // A bar is never drawn past its ends.
    part->extra.value = fraction > 0 ? (fraction < 1 ? fraction : 1) : 0;
}

// The direction field carries the far end of the beam here, not a velocity. The owner is kept as a
// bare pointer that drawparticles hands on while the beam lives, so fxdropowned has to run before
// the owner is destroyed.
void fxbeam(const vec &from, const vec &to, int fade, int effect, const void *owner) {
    if (shadowmappass || !effectok(effect)) return;
    const fxeffect &fx = fxeffects[effect];
    fxparticle *part = fxaddparticle(fx.type, from, to, fade, fx.colour);
    if (part) part->extra.owner = owner;
}

// Life and growth both come from the whole part of size. Size 40 gives a fade of 900 and a stored
// growth of 36, which fxdrawsphere adds to the table's starting size as the particle ages. Size 4
// or less gives a fade of 0 or less, which fxparticleage treats as expired on its first draw.
void fxexplosion(const vec &p, float size, int effect) {
    if (shadowmappass || !effectok(effect)) return;
    // Within these bounds the truncation and the fade below stay in range.
    if (!(size > -1e6f)) size = 0;
    if (size > 1e6f) size = 1e6f;
    int n = (int)size;
    const fxeffect &fx = fxeffects[effect];
    fxparticle *part = fxaddparticle(fx.type, p, up, 25 * n - 100, fx.colour);
    if (part) part->extra.value = float(n - 4);
}

// Emits from or towards a shape round the entity. The low five bits of dircode pick shape and
// axis, and a value above 31 swaps the two ends: 5 is a cylinder along y, and 37 is the same one
// reversed.
void fxshapeemit(int type, int radius, int colour, int dircode, int count, int fade, const worldentity &e) {
    if (type < 0 || type >= NUMFXTYPES) return;
    if (reflectpassz != 0 || !isemitframe()) return;
    count = capcount(count);
    // Radius 0 from a map would make every shape a point, and a moving particle's direction 0 / 0.
    radius = clampint(radius, 1, MAXRADIUS);
    fade = clampint(fade, 1, MAXFADE);
    bool reverse = dircode > 31;
    // a and b span the plane of the shape and c is the axis across it. Going through unsigned
    // keeps k in 0..31 for a negative dircode as well.
    int k = int(unsigned(dircode) & 31), a = k % 3, b = (a + 1) % 3, c = (a + 2) % 3;
    int kind = fxparticletypes[type].type & 0xFF;
    bool streaklike = kind == FX_STREAK || kind == FX_LIGHTNING;
    const vec &E = e.o;
    float rad = (float)radius;
    for (int i = 0; i < count; i++) {
        vec p, q;
        // Ring shapes: below 3 a flat ring with its centre as the other end, below 6 a cylinder
        // wall from end to end, below 9 a cone opening towards +c, and below 12 one opening
        // towards -c.
        if (k < 12) {
            float theta = draw(1000) * 2 * (float)M_PI / 1000;
            vec ring = E;
            ring[a] += sinf(theta) * rad;
            ring[b] += cosf(theta) * rad;
            if (k < 3) {
                p = ring;
                q = E;
            } else if (k < 6) {
                p = ring;
                p[c] += rad;
                q = ring;
                q[c] -= rad;
            } else {
                p = ring;
                p[c] += k < 9 ? rad : -rad;
                q = E;
            }
        } else if (k < 15) {
            p = E;
            // Drawing in eighths of a unit gives offsets from -radius to radius - 1/8, finer than
            // whole units. This branch is a square sheet crossed along c; the next one is a line
            // along a or b.
            p[a] += (draw(16 * radius) - 8 * radius) / 8.0f;
            p[b] += (draw(16 * radius) - 8 * radius) / 8.0f;
            p[c] += rad;
            q = p;
            q[c] -= 2 * rad;
        } else if (k < 21) {
            q = E;
            q[k < 18 ? a : b] += (draw(16 * radius) - 8 * radius) / 8.0f;
            p = q;
            p[c] += rad;
        } else {
            float theta = draw(1000) * 2 * (float)M_PI / 1000;
            // Latitude from -90 to just under 90 degrees, so together with theta the points cover
            // the whole sphere.
            float phi = (draw(1000) - 500) * (float)M_PI / 1000;
            p = E + vec(sinf(theta) * cosf(phi), -cosf(theta) * cosf(phi), sinf(phi)) * rad;
            q = E;
        }
        // Unreversed, particles start at q and head for p; for the rings and the sphere that means
        // outwards from the centre.
        vec o = reverse ? p : q, d = reverse ? q : p;
        if (!streaklike) {
            vec dir = d - o;
            float len = dir.magnitude();
            // Other kinds need a velocity, so the offset is rescaled to length 200 whatever the
            // radius. Streaks and bolts keep d as an end point.
            d = len > 0 ? dir * (200 / len) : vec(0, 0, 0); // 0 only where floats run out, far away
        }
        if (!fxaddparticle(type, o, d, draw(3 * fade) + 1, colour)) return;
    }
}

// Recycles the particles tied to owner, or with a null owner those of every owned type. Types
// without the flag are skipped because their extra field holds a value or text instead.
void fxdropowned(const void *owner) {
    for (int t = 0; t < NUMFXTYPES; t++) {
        if (!(fxparticletypes[t].type & fxowned)) continue;
        // link points at whatever refers to the current record, head or next field, so unlinking
        // needs no special case. After a removal it stays put, since it already refers to the
        // following record.
        for (fxparticle **link = &fxlists[t]; *link;) {
            fxparticle *p = *link;
            if (owner && p->extra.owner != owner) {
                link = &p->next;
                continue;
            }
            *link = p->next;
            p->next = fxfreelist;
            fxfreelist = p;
        }
    }
}
