// Body movement in physics frames and the conversions between angles and directions.
#include "physics.h"

#include "dynent.h"

void dirfromangles(float yaw, float pitch, int move, int strafe, vec &out) {
    const float rad = 0.017453292f;
    out = vec(0, 0, 0);
    if (move) {
        out.x = move * sinf(yaw * rad);
        out.y = -move * cosf(yaw * rad);
        if (pitch != 0) {
            out.x *= cosf(pitch * rad);
            out.y *= cosf(pitch * rad);
            out.z = move * sinf(pitch * rad);
        }
    }
    if (strafe) {
        out.x -= strafe * cosf(yaw * rad);
        out.y -= strafe * sinf(yaw * rad);
    }
}

// Until the world has cubes to collide with, a body moves freely along its input at its top speed.
bool stepbody(dynent *d, int substeps, bool local, int millis) {
    (void)substeps;
    (void)local;
    if (!d || millis <= 0 || (!d->move && !d->strafe)) return true;
    bool pitched = d->contactstate == CONTACT_FLOAT || d->inliquid || d->bodytype == BT_CAMERA;
    vec dir;
    dirfromangles(d->yaw, pitched ? d->pitch : 0, d->move, d->strafe, dir);
    float len = dir.magnitude();
    if (len <= 0) return true;
    d->position = d->position + dir * (d->topspeed * millis / 1000.0f / len);
    return true;
}
