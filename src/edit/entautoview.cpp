// Stepping the camera through the selected entities.
#include "edit.h"

#include "../core/engine.h"
#include "../world/dynent.h"

VAR(entautoviewdist, 0, 25, 100);

static int autoviewpos = 0; // where in the selection the last step landed

// The player moves to the next (or previous) selected entity and keeps its view direction, so the
// entity is seen under the crosshair at entautoviewdist.
static void entautoview(int *dir) {
    int n = selectedentities.length();
    if (!n || !localplayer) return;
    vec v = localplayer->position - aimpoint;
    float len = v.magnitude();
    v = len > 0 ? v * (entautoviewdist / len) : vec(0, 0, 0);
    // the selection may have shrunk since the last step; the sum is wide enough for any step
    long long p = ((long long)autoviewpos + *dir) % n;
    autoviewpos = int(p < 0 ? p + n : p);
    focusentity = selectedentities[autoviewpos];
    if (focusentity < 0 || !cliententities) return;
    growarray<worldentity *> &ents = cliententities->entitylist();
    if (ents.inrange(focusentity) && ents[focusentity]) localplayer->position = ents[focusentity]->o + v;
}
COMMAND(entautoview, "i");
