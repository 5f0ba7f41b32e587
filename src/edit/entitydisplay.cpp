// The edit-mode display of entities: their boxes, radius and direction guides and labels.
#include "edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <SDL_opengl.h>

#include "../core/command.h"
#include "../world/mapfile.h"
#include "../world/physics.h"

// Draws the edit-mode markup in immediate-mode OpenGL. The selection pass boxes the selected
// entities, then the hovered one with its optional drag shadow, and afterwards goes over the same
// entities again for their guides. Each guide is first worked out as plain data from the entity's
// type and attributes, then drawn twice with opposite depth tests. The passes leave focusentity at
// the entity boxed last, and the guides leave the depth test at GL_LESS and the polygon mode at
// GL_LINE.
VAR(entmovingshadow, 0, 1, 1);
VAR(showentradius, 0, 1, 1);

namespace {

const float degtorad = 0.017453292f;

// Gives null for an index outside the list, so callers can pass a stored index such as
// hoveredentity untested and check the result.
worldentity *entityat(int i) {
    if (!cliententities) return nullptr;
    growarray<worldentity *> &ents = cliententities->entitylist();
    return ents.inrange(i) ? ents[i] : nullptr;
}

// A zero vector comes back unchanged, which avoids dividing by zero.
vec normalised(const vec &v) {
    float m = v.magnitude();
    return m > 0 ? v * (1 / m) : v;
}

vec cross(const vec &a, const vec &b) { return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }

// Two unit vectors that span the plane across the unit axis d.
void acrossaxis(const vec &d, vec &u, vec &v) {
    // Crossing with an axis nearly parallel to d would give a vector too short to normalise well,
    // so steep directions use x instead of z. At d.z = 0.9 the product with z still has length
    // about 0.44.
    u = normalised(cross(d, std::fabs(d.z) < 0.9f ? vec(0, 0, 1) : vec(1, 0, 0)));
    // Needs no normalising: d and u are perpendicular unit vectors.
    v = cross(d, u);
}

void vertex(const vec &p) { glVertex3f(p.x, p.y, p.z); }

void line(const vec &a, const vec &b) {
    glBegin(GL_LINES);
    vertex(a);
    vertex(b);
    glEnd();
}

// A circle of 16 segments about o in the plane of axes a and b.
void circle(const vec &o, float r, int a, int b) {
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 16; i++) {
        float t = i * (2 * float(M_PI) / 16);
        vec p = o;
        p[a] += r * cosf(t);
        p[b] += r * sinf(t);
        vertex(p);
    }
    glEnd();
}

// What the radius display of an entity shows.
struct entityguide {
    float r = 0, angle = 0, triggerradius = 0;
    vec colour{0, 1, 1}, dir;
    bool hasdir = false;
};

entityguide guidefor(const worldentity &e) {
    entityguide g;
    switch (e.type) {
    case ET_LIGHT:
        g.r = e.attr1;
        g.colour = vec(e.attr2 / 255.0f, e.attr3 / 255.0f, e.attr4 / 255.0f);
        break;
    case ET_MAPMODEL:
    case ET_PLAYERSTART:
        g.r = 4;
        dirfromangles(e.attr1, 0, 1, 0, g.dir);
        g.hasdir = true;
        // The mask keeps the index within 16 entries, so attr3 = 17 reads entry 1.
        if (e.type == ET_MAPMODEL && e.attr3) g.triggerradius = triggertypeflags[e.attr3 & 15] & 0x01 ? 20 : 12;
        break;
    case ET_ENVMAP:
        // The renderer's default radius of environment maps, 128 while it has none of its own.
        g.r = e.attr1 ? std::max(0, std::min(10000, int(e.attr1)))
                      : (hasident("envmapradius") ? varvaluebyname("envmapradius") : 128);
        break;
    case ET_SOUND:
        g.r = e.attr2;
        break;
    case ET_SPOTLIGHT:
        // Without a partner the radius stays 0 and nothing is drawn.
        if (e.attached) {
            const worldentity &light = *e.attached;
            // A light with radius 0 gets twice its distance from the spotlight: 100 units apart
            // gives 200.
            g.r = light.attr1 ? light.attr1 : 2 * (e.o - light.o).magnitude();
            g.dir = normalised(e.o - light.o);
            // The lower limit of 1 keeps the angle positive, which is what selects the cone in
            // drawguide.
            g.angle = float(std::max(1, std::min(90, int(e.attr1))));
            g.hasdir = true;
        }
        break;
    default:
        if (e.type >= ET_GAMESPECIFIC && cliententities) {
            cliententities->entityarrow(e, g.r, g.angle, g.dir);
            g.hasdir = g.dir.squaredlen() > 0;
            if (g.hasdir) g.dir = normalised(g.dir);
        }
        break;
    }
    return g;
}

void drawguide(const worldentity &e, const entityguide &g) {
    if (e.attached) line(e.o, e.attached->o);
    if (g.triggerradius > 0) circle(e.o, g.triggerradius, 0, 1);
    // With no direction, one circle in each axis plane outlines a sphere.
    if (!g.hasdir) {
        circle(e.o, g.r, 0, 1);
        circle(e.o, g.r, 0, 2);
        circle(e.o, g.r, 1, 2);
        return;
    }
    vec u, v;
    acrossaxis(g.dir, u, v);
    if (g.angle > 0) {
        // A cone from the light (the entity itself when it has no partner) through a ring of 8.
        vec apex = e.attached ? e.attached->o : e.o;
        float a = g.angle * degtorad;
        // The ring lies on the sphere of radius r about the apex, so the cone's sides have length
        // r. With r = 100 and 60 degrees, the centre is 50 along the axis and the ring's radius
        // about 87.
        vec centre = apex + g.dir * (g.r * cosf(a));
        float ringr = g.r * sinf(a);
        vec ring[8];
        for (int i = 0; i < 8; i++) {
            float t = i * (2 * float(M_PI) / 8);
            ring[i] = centre + u * (ringr * cosf(t)) + v * (ringr * sinf(t));
        }
        glBegin(GL_LINES);
        for (const vec &p : ring) {
            vertex(apex);
            vertex(p);
        }
        glEnd();
        glBegin(GL_LINE_LOOP);
        for (const vec &p : ring) vertex(p);
        glEnd();
        return;
    }
    vec tip = e.o + g.dir * g.r;
    line(e.o, tip);
    // The head is an eighth of the arrow, at most 0.5: a length of 4 puts its base at 3.5.
    float h = std::min(g.r / 8, 0.5f);
    vec base = e.o + g.dir * (g.r - h);
    glBegin(GL_TRIANGLE_FAN);
    vertex(tip);
    // The fifth point repeats the first to close the four-sided head.
    for (int i = 0; i < 5; i++) {
        float t = i * (2 * float(M_PI) / 4);
        vertex(base + u * (h * cosf(t)) + v * (h * sinf(t)));
    }
    glEnd();
}

// The hovered entity's box stretched through the world along each axis in turn.
void drawmovingshadow(const vec &o, const vec &s) {
    float world = float(worldheader.worldsize);
    for (int a = 0; a < 3; a++) {
        // Fresh copies for each axis, or the stretch along the previous one would carry over.
        vec so = o, ss = s;
        so[a] = 0;
        ss[a] = world;
        drawbox(so, ss, 1);
    }
}

} // namespace

void drawentityradii(const worldentity &e) {
    if (!showentradius) return;
    entityguide g = guidefor(e);
    // This also drops the partner line and the trigger circle.
    if (g.r <= 0) return;
    // Filled mode makes the arrowhead solid.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Hidden parts first, dimmed; then what is in front in the guide's colour.
    glDepthFunc(GL_GREATER);
    glColor3f(0.25f, 0.25f, 0.25f);
    drawguide(e, g);
    glDepthFunc(GL_LESS);
    glColor3f(g.colour.x, g.colour.y, g.colour.z);
    drawguide(e, g);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

void drawentityselection(const vec &ray, bool moving) {
    (void)ray;
    if (entityeditblocked()) return;
    glColor3ub(0, 40, 0);
    vec o, s;
    for (int k = 0; k < selectedentities.length(); k++) {
        worldentity *e = entityat(selectedentities[k]);
        if (!e) continue;
        focusentity = selectedentities[k];
        entityselectionbox(*e, o, s);
        drawbox(o, s, 1);
    }
    worldentity *hovered = entityat(hoveredentity);
    if (hovered) {
        focusentity = hoveredentity;
        entityselectionbox(*hovered, o, s);
        drawbox(o, s, 1);
        if (moving && entmovingshadow == 1) {
            glColor3ub(20, 20, 20);
            drawmovingshadow(o, s);
            if (entorient >= 0 && entorient < 6) {
                glColor3ub(150, 0, 0);
                glLineWidth(5);
                drawboxface(entorient, o, s);
                glLineWidth(1);
            }
        }
    }
    // Guides wait until the boxes are done because they change the current colour, which the boxes
    // set just once at the start.
    for (int k = 0; k < selectedentities.length(); k++)
        if (worldentity *e = entityat(selectedentities[k])) drawentityradii(*e);
    if (hovered) drawentityradii(*hovered);
}

const char *describeentity(worldentity &e) {
    // The buffer is shared by all calls, so a result lasts until the next one; longer text is cut
    // to fit.
    static char label[260];
    if (!cliententities) {
        label[0] = '\0';
        return label;
    }
    const char *name = cliententities->entitytypename(e.type);
    const char *extra = cliententities->entityextrainfo(e);
    if (extra && extra[0]) snprintf(label, sizeof(label), "@%s: %s", name ? name : "", extra);
    else snprintf(label, sizeof(label), "@%s", name ? name : "");
    return label;
}
