// The animation a part of a vertex model shows: ranges, frame times, the cross-fade kept in the
// body, pitch, lights, and the parts linked at tags.
#include "vertdraw.h"

#include <cmath>

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../render/render.h"
#include "../render/shader.h"

// A range list of the part's table; ids past the table have none.
static const growarray<animrange> *rangelist(const vertpart &p, int id) {
    // An empty list counts as none, so callers may read the first entry and divide by the length
    // without a check.
    if (!p.anims || id < 0 || id >= NUMANIMS || p.anims[id].empty()) return nullptr;
    return &p.anims[id];
}

// Picks between the two halves of anim, then settles frame time, start time and a range inside the
// mesh. It returns false when the first frame lies outside the mesh, and drawpart then draws
// nothing for the part.
bool choosepartframes(vertpart &p, int anim, int varseed, float speed, int basetime, dynent *d, animchoice &choice) {
    choice = animchoice();
    choice.anim = anim;
    choice.speed = speed;
    const growarray<animrange> *list = nullptr;
    if (p.anims) {
        const growarray<animrange> *primary = rangelist(p, anim & ANIM_INDEX);
        const growarray<animrange> *secondary = rangelist(p, (anim >> ANIM_SECONDARY) & ANIM_INDEX);
        // The second half wins only with a strictly higher priority or when the first has no list;
        // on a tie the first stays.
        if ((anim >> ANIM_SECONDARY) & ANIM_INDEX && secondary &&
            (!primary || (*primary)[0].priority < (*secondary)[0].priority)) {
            list = secondary;
            choice.anim = anim >> ANIM_SECONDARY;
        } else list = primary;
    }
    if (!list) p.defaultframes(choice, anim, varseed, d);
    else {
        // The unsigned remainder keeps a negative seed inside the list; seed 7 with three ranges
        // picks index 1.
        const animrange &r = (*list)[int(unsigned(varseed) % unsigned(list->length()))];
        choice.frame = r.frame;
        choice.range = r.range;
        // The table holds frames per second, while choice.speed is milliseconds per frame: 10
        // becomes 100.
        if (r.speed > 0) choice.speed = 1000.0f / r.speed;
    }
    // Written as a negation so that a NaN is replaced along with zero and negative times.
    if (!(choice.speed > 0)) {
        int id = choice.anim & ANIM_INDEX;
        // Walking steps keep pace with the body: a topspeed of 55 gives 100 ms per frame, and 110
        // gives 50.
        bool moving = id == ANIM_FORWARD || id == ANIM_BACKWARD || id == ANIM_LEFT || id == ANIM_RIGHT || id == ANIM_SWIM;
        // Without a body (or one that cannot move) the walking ids get the common frame time.
        choice.speed = moving && d && d->topspeed > 0 ? 5500.0f / d->topspeed : 100.0f;
    }
    // Keeps the id and flags of the chosen half and the high flags of the whole; the other half is
    // dropped.
    int w = (choice.anim & 0xFFF) | (anim & 0x7F000000);
    int base = basetime;
    if (w & (ANIM_LOOP | ANIM_START | ANIM_END) && (anim >> ANIM_SECONDARY) & ANIM_INDEX) {
        w &= ~ANIM_SETTIME;
        // Shifts the start by up to 4095 ms according to the body's identity, so bodies with the
        // same animation do not step together. ANIM_SETTIME is cleared because the base must now
        // be read as a start time.
        base = basetime - (d ? int(d->identity & 0xFFF) : 0);
    }
    choice.anim = w;
    choice.basetime = base;
    if (w & (ANIM_START | ANIM_END)) {
        // Frame 10 with range 8 becomes the single frame 17.
        if (w & ANIM_END) choice.frame += choice.range - 1;
        choice.range = 1;
    }
    // A range of no frames still shows its first one.
    if (choice.range < 1) choice.range = 1;
    int numframes = p.meshes ? p.meshes->numframes : 0;
    if (choice.frame >= 0 && choice.frame < numframes) {
        // The range is cut at the mesh's end: frame 30 with range 20 in a mesh of 40 frames keeps
        // 10.
        if (choice.range > numframes - choice.frame) choice.range = numframes - choice.frame;
        return true;
    }
    return false;
}

static bool samechoice(const animchoice &a, const animchoice &b) {
    if (a.frame != b.frame || a.range != b.range || (a.anim & 0x10000F00) != (b.anim & 0x10000F00) || a.speed != b.speed)
        return false;
    // With ANIM_SETTIME the basetime is the position within the animation, so a change in it is no
    // switch to another one.
    return a.anim & ANIM_SETTIME || a.basetime == b.basetime;
}

// Records in the body what each of its first two parts shows, so that fadepose can blend from the
// animation before. It must run before fadepose in a draw, as drawpart does.
void notefadeswitch(vertpart &p, dynent &d, const animchoice &choice) {
    int i = p.index;
    if (i < 0 || i > 1) return;
    animfade &f = d.fade;
    // A fade makes sense only if this same part was shown here a short while ago; otherwise the
    // slot is restarted.
    if (f.lastpart[i] == &p && f.switchmillis[i] != -1 && gamemillis - d.lastrendered <= animationinterpolationtime) {
        if (!samechoice(f.current[i], choice)) {
            // A change within half the fade keeps the older animation to fade from.
            if (gamemillis - f.switchmillis[i] > animationinterpolationtime / 2) f.prev[i] = f.current[i];
            f.current[i] = choice;
            f.switchmillis[i] = gamemillis;
        } else if (choice.anim & ANIM_SETTIME) f.current[i].basetime = choice.basetime;
    } else {
        f.current[i] = choice;
        f.prev[i] = choice;
        // Two fade times in the past, so fadepose finds the fade already over.
        f.switchmillis[i] = gamemillis - 2 * animationinterpolationtime;
    }
    f.lastpart[i] = &p;
}

// Turns elapsed time into two neighbouring frames and the share t between them. Looping frames 10
// to 13 at 100 ms, 650 ms gives frames 12 and 13 with t 0.5; at 750 ms it is 13 and 10.
frameblend animationpose(const animchoice &a) {
    frameblend b;
    // Subtracting as doubles avoids integer overflow between distant times.
    double e = a.anim & ANIM_SETTIME ? double(a.basetime) : double(gamemillis) - double(a.basetime);
    // A start in the future shows the first frame rather than one before the range.
    if (!(e > 0)) e = 0;
    double speed = a.speed > 0 ? a.speed : 100.0;
    double n = std::trunc(e / speed);
    double t = (e - n * speed) / speed;
    if (!(t >= 0 && t <= 1)) t = 0;
    int range = a.range > 0 ? a.range : 1;
    if (a.anim & ANIM_LOOP) {
        // The remainder is taken before the conversion to int, which a very large step count would
        // not fit.
        b.frame1 = a.frame + int(std::fmod(n, double(range)));
        b.frame2 = b.frame1 + 1;
        if (b.frame2 >= a.frame + range) b.frame2 = a.frame;
    } else {
        // Without looping both frames end up on the last one, so a finished animation holds still.
        b.frame1 = a.frame + int(std::fmin(n, double(range - 1)));
        b.frame2 = b.frame1 + 1 < a.frame + range - 1 ? b.frame1 + 1 : a.frame + range - 1;
    }
    if (a.anim & ANIM_REVERSE) {
        // Mirrors the frame within its range: for frames 10 to 13, frame 12 becomes 11 and 13
        // becomes 10.
        b.frame1 = 2 * a.frame + range - 1 - b.frame1;
        b.frame2 = 2 * a.frame + range - 1 - b.frame2;
    }
    b.t = float(t);
    return b;
}

// The older animation keeps running while it fades out. Fade is the share of the new one: 50 ms
// into 200 gives 0.25.
bool fadepose(vertpart &p, dynent *d, frameblend &prev, float &fade) {
    fade = 0;
    int i = p.index;
    if (!d || i < 0 || i > 1) return false;
    const animfade &f = d->fade;
    int since = gamemillis - f.switchmillis[i];
    // A clock that went back (a new game) shows no fade rather than one past its ends.
    if (since < 0 || since >= animationinterpolationtime || f.prev[i].range <= 0) return false;
    prev = animationpose(f.prev[i]);
    fade = float(since) / float(animationinterpolationtime);
    return true;
}

// Rotation of v by degrees about the unit axis.
static vec rotated(const vec &v, float degrees, const vec &axis) {
    float a = degrees * 0.017453292f, c = cosf(a), s = sinf(a);
    vec cross(axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z, axis.x * v.y - axis.y * v.x);
    // The component along the axis is unchanged by the turn; the last term restores what scaling v
    // by the cosine took from it.
    float along = axis.x * v.x + axis.y * v.y + axis.z * v.z;
    return v * c + cross * s + axis * (along * (1 - c));
}

static bool partlit(const vertpart &p) {
    for (int i = 0; i < p.skins.length(); i++)
        if (p.skins[i].fullbright == 0) return true;
    return false;
}

// Leaves the matrix mode at GL_MODELVIEW, as popmatrices does; each call needs its counterpart
// with the same argument.
static void pushmatrices(bool texture) {
    glPushMatrix();
    if (texture) {
        glMatrixMode(GL_TEXTURE);
        glPushMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
}

static void popmatrices(bool texture) {
    if (texture) {
        glMatrixMode(GL_TEXTURE);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    glPopMatrix();
}

// The axes are blended by component and not rescaled, so between two frames they can be a little
// shorter than unit length.
static meshtag lerptag(const meshtag &a, const meshtag &b, float t) {
    meshtag r;
    r.origin = a.origin + (b.origin - a.origin) * t;
    r.axis1 = a.axis1 + (b.axis1 - a.axis1) * t;
    r.axis2 = a.axis2 + (b.axis2 - a.axis2) * t;
    r.axis3 = a.axis3 + (b.axis3 - a.axis3) * t;
    return r;
}

static float dot(const vec &a, const vec &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Draws a part and then, recursively, the parts at its tags. Direction, camera and fog plane come
// in the part's own space and are converted for each child, so links must not form a loop.
void drawpart(vertpart &p, int anim, int varseed, float speed, int basetime, float pitch, const vec &axis, dynent *d,
              const vec &dir, const vec &campos, const float fogplane[4]) {
    meshgroup *g = p.meshes;
    if (!g) return;
    animchoice choice;
    if (!choosepartframes(p, anim, varseed, speed, basetime, d, choice)) return;
    bool slotted = d && p.index >= 0 && p.index < 2;
    if (slotted) notefadeswitch(p, *d, choice);
    // Read after notefadeswitch has stored the choice; parts beyond the first two have no slot and
    // use their choice directly.
    frameblend cur = animationpose(slotted ? d->fade.current[p.index] : choice), prev;
    float fade = 0;
    bool fading = fadepose(p, d, prev, fade);

    // The setting is changed only when it differs from modelstate, so other code that switches
    // culling must keep that field true.
    if (p.model->cullface && !modelstate.cullfaceon) {
        glEnable(GL_CULL_FACE);
        modelstate.cullfaceon = true;
    } else if (!p.model->cullface && modelstate.cullfaceon) {
        glDisable(GL_CULL_FACE);
        modelstate.cullfaceon = false;
    }

    bool noskin = (anim & ANIM_NOSKIN) != 0, envtexture = shaderpath && anim & ANIM_ENVMAP;
    vec pdir = dir, pcam = campos;
    // No plane given: the level plane at height 0.
    float plane[4] = {0, 0, 1, 0};
    if (fogplane)
        for (int k = 0; k < 4; k++) plane[k] = fogplane[k];
    float pitched = pitch * p.pitchscale + p.pitchoffset;
    // Both limits at zero mean no limits. If they are crossed, the minimum wins.
    if (p.pitchmin || p.pitchmax) {
        if ((pitched < p.pitchmax ? pitched : p.pitchmax) < p.pitchmin) pitched = p.pitchmin;
        else if (pitched > p.pitchmax) pitched = p.pitchmax;
    }
    if (pitched) {
        if (!noskin) {
            // The matrix below turns the part by pitched, so these vectors turn the other way to
            // stay right in its space. The plane's offset is unchanged by a turn about the origin.
            pdir = rotated(pdir, -pitched, axis);
            pcam = rotated(pcam, -pitched, axis);
            vec n = rotated(vec(plane[0], plane[1], plane[2]), -pitched, axis);
            plane[0] = n.x, plane[1] = n.y, plane[2] = n.z;
        }
        pushmatrices(envtexture);
        glRotatef(pitched, axis.x, axis.y, axis.z);
        if (envtexture) {
            glMatrixMode(GL_TEXTURE);
            glRotatef(pitched, axis.x, axis.y, axis.z);
            glMatrixMode(GL_MODELVIEW);
        }
    }

    if (!noskin) {
        if (shaderpath) {
            if (refractpassz) fogplaneparams(plane, false);
            stageparam("direction", false, 0, pdir.x, pdir.y, pdir.z, 0);
            stageparam("camera", false, 1, pcam.x, pcam.y, pcam.z, 1);
        } else {
            if (refractpassz && refractfog)
                for (int k = 0; k < 4; k++) modelstate.fogplane[k] = plane[k];
            if (lightmodels && partlit(p)) {
                // The zero w makes it a directional light. OpenGL applies the current modelview
                // matrix to it, so it has to be set after the rotation above.
                GLfloat pos[4] = {pdir.x * 1000, pdir.y * 1000, pdir.z * 1000, 0};
                glLightfv(GL_LIGHT0, GL_POSITION, pos);
            }
        }
    }

    // Drawn before the links, since the children replace the light, parameters and fog plane set
    // above.
    drawmeshes(*g, choice, cur, fading ? &prev : nullptr, fade, p.skins.getbuf());

    for (int i = 0; i < p.links.length(); i++) {
        const partlink &link = p.links[i];
        if (!link.part || !g->tags || i >= g->numtags) continue;
        auto frameat = [&](int f) { return f < 0 ? 0 : f >= g->numframes ? g->numframes - 1 : f; };
        meshtag tag = lerptag(g->tag(frameat(cur.frame1), i), g->tag(frameat(cur.frame2), i), cur.t);
        // The tags fade with the same weights as the vertices, so a child stays at its place on
        // the moving mesh.
        if (fading) {
            meshtag was = lerptag(g->tag(frameat(prev.frame1), i), g->tag(frameat(prev.frame2), i), prev.t);
            tag = lerptag(was, tag, fade);
        }
        // Column-major, as OpenGL expects: the three axes, then the origin.
        GLfloat m[16] = {tag.axis1.x, tag.axis1.y, tag.axis1.z, 0, tag.axis2.x, tag.axis2.y, tag.axis2.z, 0,
                         tag.axis3.x, tag.axis3.y, tag.axis3.z, 0, tag.origin.x, tag.origin.y, tag.origin.z, 1};
        // Dot products with the tag's axes undo its rotation, which holds for perpendicular unit
        // axes.
        vec laxis(dot(axis, tag.axis1), dot(axis, tag.axis2), dot(axis, tag.axis3)), ldir = pdir, lcam = pcam;
        float lplane[4] = {plane[0], plane[1], plane[2], plane[3]};
        if (!noskin) {
            ldir = vec(dot(pdir, tag.axis1), dot(pdir, tag.axis2), dot(pdir, tag.axis3));
            // The camera is a point, so the tag's origin is taken off first; the light direction
            // needs only the turn.
            vec rel = pcam - tag.origin;
            lcam = vec(dot(rel, tag.axis1), dot(rel, tag.axis2), dot(rel, tag.axis3));
            vec n(plane[0], plane[1], plane[2]);
            lplane[0] = dot(n, tag.axis1), lplane[1] = dot(n, tag.axis2), lplane[2] = dot(n, tag.axis3);
            // For the normal (0, 0, 1), a tag 5 up and an offset of -3, the child's offset is 2.
            lplane[3] = dot(n, tag.origin) + plane[3];
        }
        pushmatrices(envtexture);
        glMultMatrixf(m);
        if (envtexture) {
            glMatrixMode(GL_TEXTURE);
            glMultMatrixf(m);
            glMatrixMode(GL_MODELVIEW);
        }
        int childanim = anim, childbase = basetime;
        if (link.anim >= 0) {
            // A link's own animation replaces both halves but keeps the high flags; a negative
            // link anim means the parent's animation and base time.
            childanim = (anim & 0x7F000000) | link.anim;
            childbase = link.basetime;
        }
        // The unscaled pitch is handed on, because each part applies its own scale, offset and
        // limits.
        drawpart(*link.part, childanim, varseed, speed, childbase, pitch, laxis, d, ldir, lcam, lplane);
        popmatrices(envtexture);
    }
    if (pitched) popmatrices(envtexture);
}
