// The camera: the body the view is drawn from, the view vectors, projection and fog.
#include "render.h"

#include <SDL_opengl.h>
#include <GL/glu.h>

#include "../core/engine.h"
#include "../game/game.h"
#include "../models/models.h"
#include "../world/dynent.h"
#include "../world/physics.h"
#include "../world/worldcommands.h"

// Picks the body the view is drawn from and turns its position and angles into view vectors, an
// aim point and the OpenGL camera matrix, next to helpers for projection and fog. choosecamera
// stores its choice in cameraent, which updatecamvectors, externalview and setcameramatrix read,
// so it has to run before them.
vec viewright, viewup, aimpoint;

static dynent camerabody;
// Set once the camera body was copied from a dead player, whose view then keeps its orientation.
static bool deadview = false;

void updatecamvectors() {
    if (!cameraent) return;
    vec dir;
    dirfromangles(cameraent->yaw, cameraent->pitch, 1, 0, dir);
    dirfromangles(cameraent->yaw, 0, 0, -1, viewright);
    dirfromangles(cameraent->yaw, cameraent->pitch + 90, 1, 0, viewup);
    // A negative result leaves no hit to aim at, so the aim point is put 10 units ahead: from
    // (0,0,0) along (1,0,0) it becomes (10,0,0).
    if (castrayfrom(cameraent->position, dir, aimpoint, 0, 48, 0) < 0) aimpoint = cameraent->position + dir * 10;
}

void choosecamera() {
    if (gameclient) gameclient->camerahook();
    dynent *player = localplayer;
    if (!player) return;
    bool dead = player->clientstate == CS_DEAD;
    if (deadview && !dead) deadview = false;
    if (!dead && (!thirdperson || (ineditmode && !testanims))) {
        cameraent = player;
        return;
    }
    cameraent = &camerabody;
    // The first dead frame copies the whole body, angles included; later ones take only the
    // position, so turning the dead player no longer turns the view.
    if (deadview) camerabody.position = player->position;
    else {
        static_cast<physbody &>(camerabody) = static_cast<const physbody &>(*player);
        if (dead) deadview = true;
    }
    // Backward movement pulls the camera out behind the player in at most ten steps. The
    // velocities copied from the player are cleared, or they would carry into those steps.
    camerabody.move = -1;
    camerabody.strafe = 0;
    camerabody.velocity = vec(0, 0, 0);
    camerabody.fallvelocity = vec(0, 0, 0);
    camerabody.airtime = 0;
    camerabody.inliquid = 0;
    camerabody.contactstate = CONTACT_FALL;
    camerabody.bodytype = BT_CAMERA;
    camerabody.eyeheight = 2;
    for (int i = 0; i < 10; i++)
        if (!stepbody(&camerabody, 10, true, thirdpersondistance)) break;
}

bool externalview() {
    if (cameraent != localplayer) return true;
    if (localplayer && localplayer->clientstate == CS_DEAD) return true;
    return reflectpassz != 0 && refractpassz == 0;
}

static void colourfloats(int packed, float out[4]) {
    out[0] = ((packed >> 16) & 0xFF) / 256.0f;
    out[1] = ((packed >> 8) & 0xFF) / 256.0f;
    out[2] = (packed & 0xFF) / 256.0f;
    out[3] = 1;
}

mediumfog computemediumfog(int medium) {
    mediumfog f;
    f.start = (fog + 64) / 8;
    f.end = fog;
    colourfloats(fogcolour, f.colour);
    memcpy(f.clearcolour, f.colour, sizeof(f.colour));
    if (medium == 1 || medium == 5) {
        unsigned char c[3];
        if (medium == 1) watertint(c);
        else lavatint(c);
        for (int i = 0; i < 3; i++) f.colour[i] = c[i] / 256.0f;
        f.start = 0;
        // The reach is at least 32 but never beyond the general fog: a waterfog of 5 gives 20,
        // raised to 32, and one of 150 gives 600, cut to 400 when fog is 400.
        int reach = 4 * (medium == 1 ? waterfog : lavafog);
        if (reach < 32) reach = 32;
        f.end = fog < reach ? fog : reach;
    }
    return f;
}

void applymediumfog(int medium) {
    mediumfog f = computemediumfog(medium);
    glFogi(GL_FOG_START, f.start);
    glFogi(GL_FOG_END, f.end);
    glFogfv(GL_FOG_COLOR, f.colour);
    glClearColor(f.clearcolour[0], f.clearcolour[1], f.clearcolour[2], f.clearcolour[3]);
    if (shaderpath) fogheightparams(0, 0, false);
}

static void stagefog(const float select[4], const float plane[4], bool upload) {
    stageparam("fogselect", false, 8, select[0], select[1], select[2], select[3]);
    stageparam("fogplane", false, 9, plane[0], plane[1], plane[2], plane[3]);
    if (upload) {
        flushparam(false, 8, false);
        flushparam(false, 9, false);
    }
}

void fogplaneparams(const float plane[4], bool upload) {
    static const float none[4] = {0, 0, 0, 0};
    stagefog(none, plane, upload);
}

void fogheightparams(float scale, float height, bool upload) {
    static const float distance[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 0};
    if (scale == 0 && height == 0) stagefog(distance, none, upload);
    else {
        float plane[4] = {0, 0, scale, -height};
        stagefog(none, plane, upload);
    }
}

void setperspective(float fovy, float aspect, float farplane, bool flipx, bool flipy) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (flipx || flipy) glScalef(flipx ? -1 : 1, flipy ? -1 : 1, 1);
    gluPerspective(fovy, aspect, 0.54, farplane);
    glMatrixMode(GL_MODELVIEW);
}

void setcameramatrix() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (!cameraent) return;
    // OpenGL applies the last call first: move the camera to the origin, mirror y, turn z-up into
    // y-up, then yaw, pitch and roll. With all angles zero, a point 5 above the camera lands at
    // (0,5,0) and the view looks along negative world y.
    glRotatef(cameraent->roll, 0, 0, 1);
    glRotatef(cameraent->pitch, -1, 0, 0);
    glRotatef(cameraent->yaw, 0, 1, 0);
    glRotatef(-90, 1, 0, 0);
    glScalef(1, -1, 1);
    glTranslatef(-cameraent->position.x, -cameraent->position.y, -cameraent->position.z);
}

void pushprojection(const float matrix[16]) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(matrix);
    glMatrixMode(GL_MODELVIEW);
}

void popprojection() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

static float signof(double v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

// Rewrites the depth row so that the near plane becomes p, given in eye space, while the far plane
// still touches the frustum corner opposite p. It expects a perspective matrix whose last row is
// (0,0,-1,0), hence the + 1 in m[10]. With near 1, far 3 and p = (0,0,-1,-1), d is 2/3 and scale
// 3, giving m[10] = -2 and m[14] = -3, the values it started with.
void obliqueclip(const double p[4], float m[16]) {
    if (m[0] == 0 || m[5] == 0 || m[14] == 0) return;
    double x = (signof(p[0]) + m[8]) / m[0], y = (signof(p[1]) + m[9]) / m[5], w = (1 + m[10]) / m[14];
    double d = x * p[0] + y * p[1] - p[2] + w * p[3];
    // A plane through the eye cannot be a near plane; the projection stays as it was.
    if (d == 0) return;
    float scale = float(2 / d);
    m[2] = float(p[0] * scale);
    m[6] = float(p[1] * scale);
    m[10] = float(p[2] * scale + 1);
    m[14] = float(p[3] * scale);
}

void obliqueclipmatrix(float a, float b, float c, float d, float matrix[16]) {
    GLdouble plane[4] = {a, b, c, d};
    // OpenGL transforms the plane by the current modelview matrix and hands it back in eye space,
    // so the camera matrix must be loaded before a world plane is passed. Clip plane 0 is
    // overwritten.
    glClipPlane(GL_CLIP_PLANE0, plane);
    glGetClipPlane(GL_CLIP_PLANE0, plane);
    glGetFloatv(GL_PROJECTION_MATRIX, matrix);
    obliqueclip(plane, matrix);
}
