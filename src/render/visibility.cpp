// The view frustum and the list of visible vertex arrays.
#include <cmath>

#include "worldrender.h"

#include "../core/engine.h"
#include "../world/dynent.h"
#include "../world/mapfile.h"

// Decides which vertex arrays the camera can see and chains them, nearest first, from
// visiblearrays through nextvisible. cullworld sets up the view and planes, then cullarrays
// descends from rootarrays, classes each cube by its bounding sphere and skips what lies below an
// array outside the view. addvisible sorts the others into distance buckets, which cullworld
// joins. The planes are shared state, so after setreflectedfrustum the normal view returns only
// through restorefrustum or a new setup.
frustumplane frustumplanes[NUMFRUSTUMPLANES], savedfrustumplanes[NUMFRUSTUMPLANES];
float frustumfar = 0;
vertexarray *visiblearrays = nullptr;

static const int DISTANCEBUCKETS = 64;
static vertexarray *buckets[DISTANCEBUCKETS];
static int frustumw = 1, frustumh = 1, frustumfov = 90;

static const float RAD = 0.017453292f;

// Unit vector from two angles in radians; 0 and 0 give (0, -1, 0).
static vec frustumdir(float a, float b) { return vec(sinf(a) * cosf(b), -cosf(a) * cosf(b), sinf(b)); }

void setfrustumview(int w, int h, int fov) {
    // A window not yet sized must not divide by zero.
    frustumw = w < 1 ? 1 : w;
    frustumh = h < 1 ? 1 : h;
    frustumfov = fov;
}

void setupfrustum(float yaw, float pitch, const vec &position) {
    // Angle between the forward direction and the inward side normals: 90 - 45 = 45 degrees at a
    // fov of 90. The vertical one scales with height over width, so 1600 by 900 gives 90 - 25.3 =
    // 64.7.
    float yawd = (90 - frustumfov / 2.0f) * RAD;
    float pitchd = (90 - frustumfov * float(frustumh) / float(frustumw) / 2.0f) * RAD;
    yaw *= RAD;
    pitch *= RAD;
    frustumplanes[FRUSTUM_LEFT].n = frustumdir(yaw + yawd, pitch);
    frustumplanes[FRUSTUM_RIGHT].n = frustumdir(yaw - yawd, pitch);
    frustumplanes[FRUSTUM_TOP].n = frustumdir(yaw, pitch + pitchd);
    frustumplanes[FRUSTUM_BOTTOM].n = frustumdir(yaw, pitch - pitchd);
    frustumplanes[FRUSTUM_FORWARD].n = frustumdir(yaw, pitch);
    // With this d, n.dot(p) + d is the signed distance of p from the plane, positive on the
    // visible side.
    for (frustumplane &p : frustumplanes) p.d = -p.n.dot(position);
    frustumfar = (float)fog;
}

void setreflectedfrustum(float z) {
    // Saved before the camera test, so restorefrustum works either way. There is one set of saved
    // planes, so calls must not nest.
    for (int i = 0; i < NUMFRUSTUMPLANES; i++) savedfrustumplanes[i] = frustumplanes[i];
    if (!cameraent) return;
    const vec &o = cameraent->position;
    // Mirrors the eye in the plane at z: height 130 over a plane at 100 becomes 70, with the pitch
    // reversed.
    setupfrustum(cameraent->yaw, -cameraent->pitch, vec(o.x, o.y, 2 * z - o.z));
}

void restorefrustum() {
    for (int i = 0; i < NUMFRUSTUMPLANES; i++) frustumplanes[i] = savedfrustumplanes[i];
}

int spherevisibility(float radius, const vec &centre) {
    bool partial = false;
    float e = 0;
    // The forward plane has to stay last, because its distance is still used after the loop.
    for (const frustumplane &p : frustumplanes) {
        e = p.n.dot(centre) + p.d;
        if (e < -radius) return VIS_OUTSIDE;
        if (e < radius) partial = true;
    }
    // e is now the distance along the view direction.
    if (e - frustumfar > radius) return VIS_BEYOND;
    if (e - frustumfar > -radius) partial = true;
    return partial ? VIS_PARTIAL : VIS_INSIDE;
}

int cubevisibility(const int origin[3], int size) {
    float half = size / 2.0f;
    vec centre(origin[0] + half, origin[1] + half, origin[2] + half);
    // Half the cube's diagonal, about 55.4 for size 64. The sphere encloses the cube, so a cube
    // just off the view may still count as visible.
    return spherevisibility(size * 1.7320508f * 0.5f, centre);
}

static float boxdistance(const int bmin[3], const int bmax[3], const vec &p) {
    float sum = 0;
    for (int k = 0; k < 3; k++) {
        float d = 0;
        if (p[k] < bmin[k])
            d = bmin[k] - p[k];
        else if (p[k] > bmax[k])
            d = p[k] - bmax[k];
        // Gaps of 3, 4 and 0 along the axes give 5; a point inside the box gives 0.
        sum += d * d;
    }
    return sqrtf(sum);
}

float vaboxdistance(const vertexarray *va, const vec &p) {
    // A minimum above the maximum marks empty geometry bounds, and then the whole cube is
    // measured.
    if (va->geommin[0] <= va->geommax[0]) return boxdistance(va->geommin, va->geommax, p);
    int bmax[3] = {va->origin[0] + va->size, va->origin[1] + va->size, va->origin[2] + va->size};
    return boxdistance(va->origin, bmax, p);
}

bool vacontainspoint(const vertexarray *va, const vec &p) {
    for (int k = 0; k < 3; k++)
        if (p[k] < va->origin[k] || p[k] > va->origin[k] + va->size) return false;
    return true;
}

static void addvisible(vertexarray *va) {
    int ws = worldheader.worldsize;
    // In a world of 1024, distance 200 lands in bucket 200 * 64 / 1024 = 12. The wide type keeps
    // the product from overflowing, and a world size of 0 puts everything in bucket 0.
    long long b = ws > 0 ? (long long)va->distance * DISTANCEBUCKETS / ws : 0;
    if (b > DISTANCEBUCKETS - 1) b = DISTANCEBUCKETS - 1;
    if (b < 0) b = 0;
    // Before the first not nearer one, so of equal distances the later array comes first.
    vertexarray **link = &buckets[b];
    while (*link && (*link)->distance < va->distance) link = &(*link)->nextvisible;
    va->nextvisible = *link;
    *link = va;
}

static void cullarrays(vertexarray *const *list, int count, bool parentoutside, const vec &camera) {
    for (int i = 0; i < count; i++) {
        vertexarray *va = list[i];
        if (!va) continue;
        // Children of an array outside the view are not visited and keep an old frustumclass, so
        // the parent's former state overrides theirs.
        int prev = parentoutside ? (int)VIS_OUTSIDE : va->frustumclass;
        int state = cubevisibility(va->origin, va->size);
        va->frustumclass = (uint8_t)state;
        // Only VIS_OUTSIDE is dropped; arrays classed VIS_BEYOND still enter the list and carry
        // that class.
        if (state == VIS_OUTSIDE) continue;
        va->distance = (int)vaboxdistance(va, camera);
        va->uselod = lodsize && va->distance >= loddistance;
        addvisible(va);
        if (va->children && !va->children->empty())
            cullarrays(va->children->getbuf(), va->children->length(), prev == VIS_OUTSIDE, camera);
        if (prev == VIS_OUTSIDE) {
            // What was learnt before it left the view says nothing now.
            va->occluded = 0;
            va->query = nullptr;
        }
    }
}

void cullworld(int w, int h, int fov) {
    for (vertexarray *&b : buckets) b = nullptr;
    visiblearrays = nullptr;
    setfrustumview(w, h, fov);
    // Without a camera the visible list stays empty.
    if (!cameraent) return;
    const vec camera = cameraent->position;
    setupfrustum(cameraent->yaw, cameraent->pitch, camera);
    cullarrays(rootarrays.getbuf(), rootarrays.length(), false, camera);
    vertexarray **tail = &visiblearrays;
    for (vertexarray *b : buckets) {
        if (!b) continue;
        *tail = b;
        while (*tail) tail = &(*tail)->nextvisible;
    }
}
