// Physics: mouse look and its settings.
#include "../core/engine.h"
#include "dynent.h"

VARP(sensitivity, 0, 3, 1000);
VARP(sensitivityscale, 1, 1, 100);
VARP(invmouse, 0, 0, 1);

void mouselook(int dx, int dy) {
    if (!cameraent) return;
    float f = float(sensitivity) / sensitivityscale;
    cameraent->yaw += dx / 33.0f * f;
    float turn = dy / 33.0f * f;
    cameraent->pitch -= invmouse ? -turn : turn;
    if (cameraent->pitch > 90) cameraent->pitch = 90;
    if (cameraent->pitch < -90) cameraent->pitch = -90;
    while (cameraent->yaw < 0) cameraent->yaw += 360;
    while (cameraent->yaw >= 360) cameraent->yaw -= 360;
    if (localplayer && cameraent != localplayer && localplayer->clientstate != CS_DEAD) {
        localplayer->yaw = cameraent->yaw;
        localplayer->pitch = cameraent->pitch;
    }
}
