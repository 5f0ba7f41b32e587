// Planar model shadows, kept to the floor and to one darkening per pixel by the stencil buffer, and the
// outlines showboundingbox draws.
#include "rendermodel.h"

#include <cmath>

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../render/render.h"
#include "../render/worldrender.h"
#include "../world/dynent.h"
#include "../world/physics.h"

// Flattens a model onto the floor beneath it and blends it there as a dark patch, and draws line
// boxes and ellipses. drawplanarshadow finds the floor, picks a direction for the light, marks the
// floor that may be darkened with drawshadowmask, then draws the model itself through a second
// flattening matrix. Both matrices come from shadowprojection by way of projectonto. The mask must
// be drawn first, since the stencil test of the second draw reads it.
static shaderentry *dynshadowshader = nullptr;

// Shadow maps take over when both the shadowmap setting and the shader path are on. A dynshadow of
// 0 also turns planar shadows off.
bool wantsplanarshadow(modelcullflags cull) {
    return (!shadowmap || !shaderpath) && (cull & (MDL_SHADOW | MDL_DYNSHADOW)) && dynshadow && capstencil;
}

// The plane holds the points p with n.p + offset = 0. The matrix, in OpenGL's column order, moves
// p back along dir by (n.p + offset) / g, the division coming from w = g. With n (0,0,1), offset
// -10 and dir (0.6,0,0.8), the point (0,0,18) becomes (-4.8,0,8) with w 0.8, which is (-6,0,10). A
// dir parallel to the plane would make g 0.
void shadowprojection(const vec &n, float offset, const vec &dir, float m[16]) {
    float g = n.dot(dir);
    m[0] = g - n.x * dir.x;
    m[1] = -n.x * dir.y;
    m[2] = -n.x * dir.z;
    m[3] = 0;
    m[4] = -n.y * dir.x;
    m[5] = g - n.y * dir.y;
    m[6] = -n.y * dir.z;
    m[7] = 0;
    m[8] = -n.z * dir.x;
    m[9] = -n.z * dir.y;
    m[10] = g - n.z * dir.z;
    m[11] = 0;
    m[12] = -offset * dir.x;
    m[13] = -offset * dir.y;
    m[14] = -offset * dir.z;
    m[15] = g;
}

static vec normalised(const vec &v) {
    float l = v.magnitude();
    return l > 0 ? v * (1 / l) : v;
}

// Multiplies the modelview matrix by the projection onto the plane of normal n through p along dir.
static void projectonto(const vec &n, const vec &p, const vec &dir) {
    float m[16];
    shadowprojection(n, -n.dot(p), dir, m);
    glMultMatrixf(m);
}

// The three faces of the shadow's box that face away from the light, drawn into the stencil mask.
static void drawshadowmask(const vec &c, const vec &floor, float h, float radius, const vec &dir) {
    // The box is 1.5 radii wide on each side: around x 100 with radius 16 it runs from 76 to 124.
    // Its top is one radius above c, as floor.z + h is the height of c.
    float lo[3] = {c.x - 1.5f * radius, c.y - 1.5f * radius, floor.z - 1};
    float hi[3] = {c.x + 1.5f * radius, c.y + 1.5f * radius, floor.z + h + radius};
    glBegin(GL_QUADS);
    for (int a = 0; a < 3; a++) {
        int b = (a + 1) % 3, c2 = (a + 2) % 3;
        // One face per axis is enough: flattened along dir, the three cover the same area as the
        // whole box.
        float at = dir[a] > 0 ? hi[a] : lo[a];
        const float corners[4][2] = {{lo[b], lo[c2]}, {hi[b], lo[c2]}, {hi[b], hi[c2]}, {lo[b], hi[c2]}};
        for (const float *k : corners) {
            float v[3];
            v[a] = at;
            v[b] = k[0];
            v[c2] = k[1];
            glVertex3fv(v);
        }
    }
    glEnd();
    statextraverts += 12;
}

void drawplanarshadow(const vec &lightdir, model *m, int anim, int varseed, const vec &o, float cx, float cy, float cz,
                      float radius, float yaw, float pitch, float speed, int basetime, dynent *d,
                      modelcullflags cull, modelmount *attached) {
    const vec c(cx, cy, cz);
    vec n(0, 0, 1);
    float h = castrayfloor(c, n, 0, cz);
    if (h <= 0 || h >= cz) return;
    const vec floor(cx, cy, cz - h);
    if (refractpassz != 0 && (cull & MDL_CULL_VFC) && floor.z >= refractpassz) return;
    const vec camera = cameraent ? cameraent->position : vec();
    // From beneath the floor's plane the shadow would be seen through the floor, so nothing is
    // drawn.
    if ((floor - camera).dot(n) > 0) return;

    vec dir;
    if (cull & MDL_DYNSHADOW)
        dir = normalised(shadowmapdir);
    else {
        vec flat = normalised(vec(lightdir.x, lightdir.y, 0));
        // The z part stays between 0.75 and 2.25 for lightdir.z from -1 to 1, which limits how far
        // the shadow stretches. A level light gives 1 across to 1.5 up, a shift of two thirds of
        // the height.
        dir = normalised(vec(flat.x, flat.y, 1.5f * (1 + 0.5f * lightdir.z)));
    }

    bool blended = glIsEnabled(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    bool stencil = !capfbo || reflectpassz == 0 || capdepthstencil;
    if (stencil) glEnable(GL_STENCIL_TEST);
    if (stencil && bounddynshadows) {
        if (shaderpath) useshader(stdshadernocolor, nullptr);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glStencilFunc(GL_ALWAYS, 1, 1);
        // The flattened box lies one unit under the floor, so the depth test fails where floor
        // covers it and writes 1, and passes beyond a ledge and writes 0. This keeps the shadow
        // from hanging in the air past an edge.
        glStencilOp(GL_KEEP, GL_REPLACE, GL_ZERO);
        // Whichever way the faces wind, all three count.
        bool culling = glIsEnabled(GL_CULL_FACE);
        glDisable(GL_CULL_FACE);
        glPushMatrix();
        projectonto(n, vec(cx, cy, floor.z - 1), dir);
        drawshadowmask(c, floor, h, radius, dir);
        glPopMatrix();
        if (culling) glEnable(GL_CULL_FACE);
        bool alpha = !(refractpassz != 0 && shaderpath);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, alpha ? GL_TRUE : GL_FALSE);
    }

    float alpha = dynshadow / 100.0f;
    if (refractpassz != 0) {
        if (shaderpath)
            fogheightparams(0, std::max(0.1f, refractpassz - floor.z), false);
        else if (refractfog) {
            // The shadow fades with depth under water: 30 units down with a waterfog of 150 gives
            // t 0.2, turning an alpha of 0.6 into 0.48.
            float t = (refractpassz - floor.z) / waterfog;
            if (t > 1)
                alpha = 0;
            else if (t >= 0)
                alpha *= 1 - t;
        }
    }
    // The shadow is translucent black whatever the pass had for blending.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0, 0, 0, alpha);
    if (!dynshadowshader) dynshadowshader = findshader("dynshadow");
    if (dynshadowshader && shaderpath) useshader(dynshadowshader, nullptr);
    if (stencil) {
        // Each pixel drawn is set to the value this test rejects, so overlapping parts of the
        // model darken it once. With the mask that value is 0, without it 1.
        glStencilFunc(GL_NOTEQUAL, bounddynshadows ? 0 : 1, 1);
        glStencilOp(GL_KEEP, GL_REPLACE, GL_REPLACE);
    }
    glPushMatrix();
    // The quarter unit above the floor keeps the two surfaces from fighting for depth.
    projectonto(n, vec(cx, cy, floor.z + 0.25f), dir);
    m->drawinstance(anim | ANIM_NOSKIN | ANIM_SHADOW, varseed, speed, basetime, o, yaw, pitch, d, attached, vec(), vec());
    glPopMatrix();

    glEnable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
    if (stencil) glDisable(GL_STENCIL_TEST);
    if (!blended) glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    if (shaderpath) useshader(stdshaderdefault, nullptr);
}

// Lines are drawn untextured, and the texturing the pass had is given back.
static void beginoutline(float grey) {
    if (shaderpath) useshader(stdshadernotexture, nullptr);
    glDisable(GL_TEXTURE_2D);
    glColor3f(grey, grey, grey);
}

static void endoutline() {
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    if (shaderpath) useshader(stdshaderdefault, nullptr);
}

void drawboxoutline(const vec &o, float below, float above, float xr, float yr) {
    if (yr <= 0) yr = xr;
    float x0 = o.x - xr, x1 = o.x + xr, y0 = o.y - yr, y1 = o.y + yr, z0 = o.z - below, z1 = o.z + above;
    const float sides[4][4][3] = {
        {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}},
        {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
        {{x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {x0, y1, z0}},
        {{x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {x1, y0, z0}},
    };
    beginoutline(1);
    for (const auto &side : sides) {
        glBegin(GL_LINE_LOOP);
        for (const float *v : side) glVertex3fv(v);
        glEnd();
    }
    statextraverts += 16;
    endoutline();
}

void drawellipseoutline(const vec &o, float xr, float yr, float yaw) {
    beginoutline(0.5f);
    // At yaw 0 the added quarter turn lays the xr axis along world y. The 16 points are 22.5
    // degrees apart.
    float a = (yaw + 90) * float(M_PI / 180), ca = cosf(a), sa = sinf(a);
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 16; i++) {
        float t = 2 * float(M_PI) * i / 16, px = xr * cosf(t), py = yr * sinf(t);
        glVertex3f(o.x + px * ca - py * sa, o.y + px * sa + py * ca, o.z);
    }
    glEnd();
    statextraverts += 16;
    endoutline();
}
