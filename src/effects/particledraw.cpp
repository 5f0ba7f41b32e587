// Drawing, ageing and removal of the particles, and the floor decals falling particles leave.
#include "effects.h"

#include <SDL_opengl.h>

#include <cmath>
#include <cstdint>

#include "../core/engine.h"
#include "../game/game.h"
#include "../render/render.h"
#include "../ui/ui.h"
#include "../world/dynent.h"
#include "../world/physics.h"

namespace {

vec cross(const vec &a, const vec &b) {
    return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// A zero vector stays zero rather than turning into NaNs that would poison the whole batch.
vec normalised(const vec &v) {
    float m = v.magnitude();
    return m > 0 ? v * (1 / m) : v;
}

// What one drawing call keeps between lists.
struct drawstate {
    // Set once GL state has been changed, so a call with no particles touches and restores
    // nothing.
    bool setup = false;
    float savedfog[4] = {0, 0, 0, 1};
    bool mainpass = true, refracting = false;
};

// Under additive blending fog has to fade a particle towards black, which adds nothing; the
// scene's own fog colour would make distant particles glow.
const float blackfog[4] = {0, 0, 0, 1};

// Runs at the first list that has particles. The fog colour is read before it is replaced, since
// the alpha blended lists and the end of the call need it back.
void setupframe(drawstate &st) {
    if (st.setup) return;
    st.setup = true;
    // Particles still test against depth but do not write it, so they cannot cut holes in one
    // another.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    if (shaderpath) useshader(stdshaderfogged, nullptr);
    glGetFloatv(GL_FOG_COLOR, st.savedfog);
    glFogfv(GL_FOG_COLOR, blackfog);
}

// The fixed-function path has no water fog of its own in a refraction pass, so a particle is
// faded by its depth below the water plane instead.
int refractfade(const drawstate &st, int value, const vec &p) {
    if (shaderpath || !st.refracting || !refractfog) return value;
    float f;
    // With waterfog 100, a particle 25 below the plane keeps a quarter of its value, and one at or
    // above it keeps none. Zero waterfog would divide by zero, hence the plain above or below
    // test.
    if (waterfog > 0) f = clampval((refractpassz - p.z) / waterfog, 0.0f, 1.0f);
    else f = p.z < refractpassz ? 1.0f : 0.0f;
    return int(value * f);
}

// The hash decides which corner gets the first texture coordinate, turning the picture by quarter
// turns so that particles of a type don't look alike. A particle keeps its turn while it lives.
void corners(const vec c[4], unsigned h, float tx, float ty, float ts) {
    const float tc[4][2] = {{tx, ty + ts}, {tx + ts, ty + ts}, {tx + ts, ty}, {tx, ty}};
    int rot = int(h % 11);
    for (int k = 0; k < 4; k++) {
        const vec &v = c[(rot + k) % 4];
        glTexCoord2f(tc[k][0], tc[k][1]);
        glVertex3f(v.x, v.y, v.z);
    }
}

void streak(const vec &from, const vec &to, float size, float tx, float ty, float ts) {
    vec camera = cameraent ? cameraent->position : vec(0, 0, 0);
    // At right angles to both the line and the view, so the ribbon shows its full width of twice
    // size. Seen exactly end on, the cross product is zero and the quad collapses.
    vec side = normalised(cross(to - camera, to - from)) * size;
    vec a = to - side, b = from - side, c = from + side, d = to + side;
    glTexCoord2f(tx, ty + ts);
    glVertex3f(a.x, a.y, a.z);
    glTexCoord2f(tx + ts, ty + ts);
    glVertex3f(b.x, b.y, b.z);
    glTexCoord2f(tx + ts, ty);
    glVertex3f(c.x, c.y, c.z);
    glTexCoord2f(tx, ty);
    glVertex3f(d.x, d.y, d.z);
}

// Lays a square flat against a surface with unit normal n. Starting from the largest component
// keeps u from being zero: for n = (0, 0, 1), u points along -x and w along -y. Corners lie size
// from the centre, so the sides are about 1.41 times size.
void decal(const vec &p, const vec &n, float size, unsigned h, float tx, float ty, float ts) {
    float ax = fabsf(n.x), ay = fabsf(n.y), az = fabsf(n.z);
    int m;
    if (ax > ay && ax > az) m = 0;
    else if (ax > ay) m = 2;
    else if (ay > az) m = 1;
    else m = 2;
    vec u;
    u[m] = n[(m + 1) % 3];
    u[(m + 1) % 3] = -n[m];
    u[(m + 2) % 3] = 0;
    u = normalised(u) * size;
    vec w = cross(n, u);
    vec c[4] = {p + u, p + w, p - u, p - w};
    corners(c, h, tx, ty, ts);
}

// Labels and meters face the camera at a size of their own, not scaled by particlesize.
void facecamera(float tablesize) {
    float yaw = cameraent ? cameraent->yaw : 0, pitch = cameraent ? cameraent->pitch : 0;
    glRotatef(yaw - 180, 0, 0, 1);
    glRotatef(pitch - 90, 1, 0, 0);
    // A table size of 80 makes one text unit equal one world unit.
    float k = tablesize / 80;
    glScalef(-k, k, -k);
}

void label(const fxparticle &part, int kind, unsigned h, int r, int g, int b, int blend) {
    const char *text = part.extra.text;
    if (!text) return;
    // The '@' is the ownership mark read by fxlabel, not part of the text to show.
    if (text[0] == '@') text++;
    int w = measuretext(text);
    // This kind is centred and stays opaque for its whole life. The other is shifted by the hash,
    // up to 50 units sideways and 100 upwards, and fades, so labels raised at one spot don't cover
    // each other.
    if (kind == FX_TEXT) {
        glTranslatef(float(-(w / 2)), 0, 50);
        drawtextrgba(text, 0, 0, r, g, b, 255);
    } else {
        glTranslatef(float(-(w / 2) + int(h % 100) - 50), -float(h % 101), 50);
        drawtextrgba(text, 0, 0, r, g, b, blend);
    }
}

// Draws a bar eight text heights long with round ends: first the filled part up to f, then the
// rest up to w.
void meter(const fxparticle &part, int kind, int r, int g, int b) {
    if (!curfont) return;
    float fh = curfont->defaulth, w = 8 * fh;
    float f = w * clampval(part.extra.value, 0.0f, 1.0f);
    glTranslatef(-w / 2, 0, 0);
    float ca[10], sa[10];
    for (int i = 0; i < 10; i++) {
        // Angles from 90 to 270 degrees trace a half circle with cosines at or below zero. Adding
        // ca therefore bulges left and subtracting it bulges right, and one table serves both
        // caps.
        float a = float(M_PI / 2 + M_PI * i / 9);
        ca[i] = 0.5f * fh * cosf(a);
        sa[i] = 0.5f * fh * sinf(a);
    }
    float half = 0.5f * fh;
    glColor3ub((unsigned char)r, (unsigned char)g, (unsigned char)b);
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 10; i++) {
        glVertex2f(f - ca[i], half + sa[i]);
        glVertex2f(ca[i], half + sa[i]);
    }
    glEnd();
    if (kind == FX_METER) glColor3ub(0, 0, 0);
    else glColor3ub((unsigned char)b, (unsigned char)g, (unsigned char)r);
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 10; i++) {
        glVertex2f(f - ca[i], half - sa[i]);
        glVertex2f(w - ca[i], half - sa[i]);
    }
    glEnd();
    if (outlinemeters == 1) {
        glColor3f(0, 0.8f, 0);
        glBegin(GL_LINE_LOOP);
        for (int i = 0; i < 10; i++) glVertex2f(ca[i], half + sa[i]);
        // Minus sa walks the right cap from bottom to top, carrying on from the left cap's end so
        // the loop doesn't cross itself.
        for (int i = 0; i < 10; i++) glVertex2f(w - ca[i], half - sa[i]);
        glEnd();
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < 10; i++) glVertex2f(f - ca[i], half - sa[i]);
        glEnd();
    }
}

void beginlist(const drawstate &st, int kind) {
    switch (kind) {
        case FX_BILLBOARD:
        case FX_STREAK:
        case FX_TRAIL:
        case FX_DECAL:
            // Stays open until endlist, so between the two these kinds may send colours, texture
            // coordinates and vertices but no other GL state.
            glBegin(GL_QUADS);
            break;
        case FX_METER:
        case FX_METERVS:
            // Meters are solid colour, so blending and texturing go off and the real fog colour
            // comes back.
            glDisable(GL_BLEND);
            glDisable(GL_TEXTURE_2D);
            if (shaderpath) useshader(stdshaderfoggednotexture, nullptr);
            glFogfv(GL_FOG_COLOR, st.savedfog);
            break;
        case FX_SPHERE:
            fxspherelistbegin();
            break;
        case FX_LIGHTNING:
            fxlightninglistbegin();
            glDisable(GL_CULL_FACE);
            break;
        default: // labels and any kind without drawing of its own
            glFogfv(GL_FOG_COLOR, st.savedfog);
            break;
    }
}

// Mirrors beginlist case by case; a state changed there has to be put back here, or the next list
// inherits it.
void endlist(const drawstate &st, int kind) {
    switch (kind) {
        case FX_BILLBOARD:
        case FX_STREAK:
        case FX_TRAIL:
        case FX_DECAL:
            glEnd();
            break;
        case FX_METER:
        case FX_METERVS:
            glEnable(GL_BLEND);
            glEnable(GL_TEXTURE_2D);
            if (shaderpath && st.refracting) fogheightparams(1, refractpassz, false);
            if (shaderpath) useshader(stdshaderfogged, nullptr);
            glFogfv(GL_FOG_COLOR, blackfog);
            break;
        case FX_SPHERE:
            fxspherelistend();
            break;
        case FX_LIGHTNING:
            fxlightninglistend();
            glEnable(GL_CULL_FACE);
            break;
        default:
            // drawtextrgba leaves its own blend function behind
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            glFogfv(GL_FOG_COLOR, blackfog);
            if (shaderpath && st.refracting) fogheightparams(1, refractpassz, true);
            break;
    }
}

// Where a falling particle below its recorded floor height lands. False: the floor lies lower than
// recorded, and the particle's floor height has been lowered so it keeps falling.
bool landonfloor(fxparticle &part, const vec &p, vec &landed, vec &normal) {
    float floor = part.extra.value;
    normal = vec(0, 0, 1); // when no cast writes one
    // A negative distance here puts the floor 8 below p, so the recorded height drops to p.z - 7
    // and the particle falls on. Otherwise the second cast starts from the recorded height, since
    // the particle may already have sunk through the surface.
    float d1 = castrayfloor(p, normal, rayglass, 8), f;
    if (d1 < 0) f = p.z - 8;
    else f = floor - castrayfloor(vec(p.x, p.y, floor), normal, rayglass, 8);
    if (p.z >= f + 1) {
        // With the floor found at 60 and the particle at 64, the new height is 61 and the next
        // test waits until it sinks below that.
        part.extra.value = f + 1;
        return false;
    }
    // The small lift keeps the decal from flickering against the surface it lies on.
    landed = vec(p.x, p.y, f + 0.25f);
    return true;
}

} // namespace

// Derived from the record's address, so it needs no storage and holds steady while the record
// stays in place, even when it moves to another list. The result fits 16 bits, and the unsigned
// arithmetic may wrap.
unsigned fxparticlehash(const fxparticle &p) {
    uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(&p));
    uint32_t identity = uint32_t(address ^ (address >> 32));
    return (identity * 1103515245u + 12345u) >> 16;
}

fxage fxparticleage(const fxparticle &p, int gravity, int t) {
    fxage a;
    a.p = p.o;
    // Very short lives count as expired at once but at full strength, so they show until a main
    // pass removes them. This also keeps zero and negative fades out of the division below.
    if (p.fade <= 5) {
        a.blend = 255;
        a.expired = true;
        return a;
    }
    // Gravity 0 means the particle stays where it was made. With gravity 2, after 250 milliseconds
    // it has moved a twentieth of d and dropped 3.125 units.
    if (gravity) {
        a.p = a.p + p.d * (float(t) / 5000);
        a.p.z -= float(t) * float(t) / (float(gravity) * 10000);
    }
    // Wide, so long-lived particles cannot overflow; a particle from the future is new.
    int64_t q = int64_t(t) * 256 / p.fade;
    // A fade of 1000 at age 250 gives q = 64 and a blend of 191.
    a.blend = q < 0 ? 255 : q < 256 ? 255 - int(q) : 0;
    a.expired = t >= p.fade;
    return a;
}

// Draws the lists in type order, each between its own begin and end steps. Extra passes for
// reflection and refraction show the same particles, so landing and removal wait for the main
// pass; otherwise a particle could vanish before the main view had drawn it.
void drawparticles(int elapsed) {
    drawstate st;
    st.mainpass = reflectpassz == 0 && refractpassz == 0;
    st.refracting = refractpassz != 0;
    for (int i = 0; i < NUMFXTYPES; i++) {
        if (!fxlists[i]) continue;
        setupframe(st);
        const fxparticletype &pt = fxparticletypes[i];
        int kind = pt.type & 0xFF;
        // particlesize is a percentage, so 100 leaves the table size as it is.
        float size = pt.type & fxfixedsize ? pt.size : particlesize * pt.size / 100;
        // Darkening scales what is already on screen by one minus the particle's colour, so black
        // fog correctly fades it to no effect.
        if (pt.type & fxdarken) glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
        else if (pt.type & fxalphablend) {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glFogfv(GL_FOG_COLOR, st.savedfog);
        }
        // The texture has to be bound before beginlist, which may open a glBegin block.
        if (pt.tex >= 0 && pt.tex < NUMFXTEXTURES) {
            gltexture *tex = fxtextures[pt.tex] ? fxtextures[pt.tex] : fallbacktexture;
            if (tex) glBindTexture(GL_TEXTURE_2D, tex->id);
        }
        beginlist(st, kind);
        for (fxparticle **link = &fxlists[i]; *link;) {
            fxparticle &part = **link;
            int t = gamemillis - part.millis;
            fxage age = fxparticleage(part, pt.gravity, t);
            // Local copies are passed to shotstart below, so the record keeps its own ends.
            vec p = age.p, v = part.d;
            if (pt.type & fxowned && part.extra.owner && gameclient)
                gameclient->shotstart(static_cast<dynent *>(const_cast<void *>(part.extra.owner)), p, v);
            int r = (part.colour >> 16) & 0xFF, g = (part.colour >> 8) & 0xFF, b = part.colour & 0xFF;
            int blend = age.blend;
            unsigned h = fxparticlehash(part);
            float tx = 0, ty = 0, ts = 1;
            if (pt.type & fxquarters) {
                // The two low hash bits choose one quarter of the texture: 2 gives the quarter at
                // (0, 0.5) and 3 the one at (0.5, 0.5).
                tx = (h & 1) * 0.5f;
                ty = ((h & 3) >> 1) * 0.5f;
                ts = 0.5f;
            }
            // Relies on the order of the kind values: those up to FX_TRAIL are coloured here, and
            // those from FX_TEXT to FX_SPHERE set their colour when drawn.
            if (kind <= FX_TRAIL || kind == FX_DECAL || kind == FX_LIGHTNING) {
                // Streaks fade over their whole life. The others hold full strength until blend
                // drops below 64, the last quarter, and then fade quickly: a blend of 40 gives
                // 160.
                int alpha = kind == FX_STREAK ? blend : (4 * blend < 255 ? 4 * blend : 255);
                if (kind != FX_LIGHTNING) alpha = refractfade(st, alpha, p);
                // The darkening blend ignores alpha, so fading has to be done by scaling the
                // colour.
                if (pt.type & fxdarken)
                    glColor3ub((unsigned char)(r * alpha >> 8), (unsigned char)(g * alpha >> 8),
                               (unsigned char)(b * alpha >> 8));
                else glColor4ub((unsigned char)r, (unsigned char)g, (unsigned char)b, (unsigned char)alpha);
            } else if (kind >= FX_TEXT && kind <= FX_SPHERE) blend = refractfade(st, blend, p);
            switch (kind) {
                case FX_BILLBOARD: {
                    vec c[4] = {p + (viewup - viewright) * size, p + (viewup + viewright) * size,
                                p + (viewright - viewup) * size, p - (viewright + viewup) * size};
                    corners(c, h, tx, ty, ts);
                    break;
                }
                case FX_DECAL: decal(p, v, size, h, tx, ty, ts); break;
                case FX_STREAK: streak(p, v, size, tx, ty, ts); break;
                case FX_TRAIL: {
                    vec vel = v;
                    // This is the velocity belonging to the path in fxparticleage, so the tail
                    // follows the curve. Dividing by 75 makes it about 67 milliseconds of travel
                    // long.
                    if (pt.gravity) vel.z -= float(t) / pt.gravity;
                    streak(p, p - vel * (1.0f / 75), size, tx, ty, ts);
                    break;
                }
                case FX_TEXT:
                case FX_FADETEXT:
                case FX_METER:
                case FX_METERVS:
                case FX_SPHERE: {
                    if (shaderpath && st.refracting) fogheightparams(0, refractpassz - p.z, true);
                    GLint depth = 0;
                    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
                    glPushMatrix();
                    glTranslatef(p.x, p.y, p.z);
                    // A life of zero or less cannot be divided by, so such a ball is drawn at its
                    // full size.
                    if (kind == FX_SPHERE) fxdrawsphere(part, p, part.fade > 0 ? float(t) / part.fade : 1, r, g, b, blend);
                    else {
                        facecamera(pt.size);
                        if (kind <= FX_FADETEXT) label(part, kind, h, r, g, b, blend);
                        else meter(part, kind, r, g, b);
                    }
                    // The sphere step may pop the matrix itself.
                    GLint now = 0;
                    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &now);
                    if (now > depth) glPopMatrix();
                    break;
                }
                case FX_LIGHTNING: fxdrawlightning(part, p, v, size, tx, ty, ts); break;
                default: break;
            }
            // Tried before expiry, so a particle that lands as it runs out still leaves its mark.
            // A type that names itself as its decal is left out, as its record would return to the
            // list being walked.
            if (pt.decal > 0 && pt.decal < NUMFXTYPES && pt.decal != i && st.mainpass && part.extra.value > p.z) {
                vec landed, normal;
                if (landonfloor(part, p, landed, normal)) {
                    *link = part.next;
                    // The same record turns into the decal, so landing needs nothing from the pool
                    // and cannot fail. The direction now holds the surface normal that decal()
                    // expects.
                    part.o = landed;
                    part.d = normal;
                    part.millis = gamemillis;
                    part.fade = decalfade;
                    part.next = fxlists[pt.decal];
                    fxlists[pt.decal] = &part;
                    continue;
                }
            }
            if (age.expired && st.mainpass) {
                *link = part.next;
                // The text goes before the record joins the free list, where the next emitter may
                // take it.
                if (kind == FX_TEXT || kind == FX_FADETEXT) freeparticletext(part);
                part.next = fxfreelist;
                fxfreelist = &part;
                continue;
            }
            link = &part.next;
        }
        endlist(st, kind);
        // Waits for endlist, because blend and fog calls are not allowed inside the glBegin block
        // it closes.
        if (pt.type & fxdarken) glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        else if (pt.type & fxalphablend) {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            glFogfv(GL_FOG_COLOR, blackfog);
        }
    }
    // Told whether the particle state is already set up, since with empty lists nothing has been
    // changed yet.
    drawlensflares(elapsed, st.setup);
    // Puts back the fog colour, blending and depth writes; left off, depth writes would also spoil
    // whatever is drawn next.
    if (st.setup) {
        glFogfv(GL_FOG_COLOR, st.savedfog);
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
}
