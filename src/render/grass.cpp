// Grass on the world's grass textures: blades laid on a lattice over each grass face the first time its
// array is drawn near enough, kept as compact records in the array, and drawn as textured quads.
#include "worldrender.h"
#include "shader.h"

#include <SDL_opengl.h>
#include <cmath>

#include "../core/command.h"
#include "../core/engine.h"
#include "../world/dynent.h"
#include "../world/lightmap.h"
#include "../world/mapfile.h"
#include "../world/physics.h"
#include "../world/worldcommands.h"

// Turns a vertex array's grass surfaces into a flat list of small records, then walks that list on
// each draw to emit textured quads. The order of a list matters: a texture record applies to the
// blades after it, and a group record holds a bounding sphere and the number of blades directly
// behind it, so a whole triangle can be skipped at once. drawallgrass builds missing lists, calls
// begingrass at the first array that qualifies and endgrass after the last. In between, one
// glBegin batch stays open across arrays and is broken to change texture.
VARP(grass, 0, 1, 1);
VARP(grassdist, 0, 500, 10000);
VARP(grassanimdist, 0, 500, 10000);
VARP(grassfalloff, 0, 100, 1000);
VAR(grasswidth, 1, 6, 64);
VAR(grassheight, 1, 8, 64);
// Blades stand on world multiples of this step, so a change drops the stored lists and
// genarraygrass lays them again at the next draw.
VARF(grassgrid, 1, 6, 32, freeallgrass());
VAR(grasstest, 0, 0, 3);
VARP(grasslod, 0, 25, 1000);
VARP(grasslodz, 0, 150, 10000);
VAR(grassrand, 0, 30, 90);
VARP(grasssamples, 0, 50, 10000);
VARP(grassbillboard, 0, 1, 100);
VARP(grassbbcorrect, 0, 1, 1);
VARP(grasstaper, 0, 200, 10000);
VAR(grassblend, 0, 0, 100);

static gltexture *currentgrasstex = nullptr;
static bool grassslotmissing = false; // the last switch named a slot without grass: its blades are left out
static shaderentry *grassshader = nullptr;
// True between glBegin and glEnd, so that bindgrasstexture and endgrass can pair the two calls.
static bool grassbatchopen = false;
static GLint savedalphafunc = GL_ALWAYS;
static GLfloat savedalpharef = 0, savedoffsetfactor = 0, savedoffsetunits = 0;

void freeallgrass() {
    for (int i = 0; i < allvertexarrays.length(); i++) {
        vertexarray *va = allvertexarrays[i];
        if (!va) continue;
        delete va->grassrecords;
        // The null pointer is what makes genarraygrass build the list again.
        va->grassrecords = nullptr;
    }
}

// Values out of range are clamped, not wrapped, so a point slightly outside the array moves to its
// border. The limit 0x3FFF used for x leaves the top two bits of that word free for the record
// kind.
static uint16_t offsetword(float v, int origin, int limit) {
    int o = int(v - origin); // toward zero, as the records keep whole units
    return (uint16_t)clampval(o, 0, limit);
}

// Bounds a triangle with a sphere round its centroid. If the radius is under two grid steps (12
// units at the default 6) no group is added and the blades are tested one by one. The count starts
// as 0 and is filled in by gengrasstri once the blades are laid.
bool addgrassgroup(vertexarray *va, const vec tri[3]) {
    vec centre = (tri[0] + tri[1] + tri[2]) * (1.0f / 3);
    float r = 0;
    for (int k = 0; k < 3; k++) r = std::max(r, (tri[k] - centre).magnitude());
    if (r < 2 * grassgrid) return false;
    grassrecord &g = va->grassrecords->add();
    g.w[0] = (uint16_t)(GRASS_GROUP | offsetword(centre.x, va->origin[0], 0x3FFF));
    g.w[1] = offsetword(centre.y, va->origin[1], 0xFFFF);
    // Heights are kept in quarter units: 10.3 above the origin becomes 41 and is read back as
    // 10.25.
    g.w[2] = offsetword(4 * centre.z, 4 * va->origin[2], 0xFFFF);
    uint16_t radius = (uint16_t)clampval(int(grasswidth + r), 0, 0xFFFF), count = 0;
    memcpy(&g.b[0], &radius, 2);
    memcpy(&g.b[2], &count, 2);
    return true;
}

// The colour is copied from the lightmap into the record, so a change to the page shows only after
// the list is rebuilt.
void addgrassblade(vertexarray *va, const vec &p, float u, float v, const lmsheet *page) {
    grassrecord &b = va->grassrecords->add();
    b.w[0] = offsetword(p.x, va->origin[0], 0x3FFF);
    b.w[1] = offsetword(p.y, va->origin[1], 0xFFFF);
    b.w[2] = offsetword(4 * p.z, 4 * va->origin[2], 0xFFFF);
    b.b[3] = 0;
    if (page) {
        // Coordinates come from the map's lightmap records: keep them on the page.
        int x = int(clampval(u, 0.0f, LM_PACKW - 0.01f)), y = int(clampval(v, 0.0f, LM_PACKH - 0.01f));
        memcpy(b.b, &page->texels[(y * LM_PACKW + x) * 3], 3);
    } else {
        b.b[0] = b.b[1] = b.b[2] = worldheader.ambient;
    }
}

namespace {

// A point of a triangle's edge at some height, with its lightmap coordinates.
struct grasspoint {
    float x, z, u, v;
};

// Interpolates between corners a and b at the given y. A level edge has no slope to divide by, so
// t becomes 1 and b is returned.
grasspoint edgepoint(const vec tri[3], const float tc[3][2], int a, int b, float y) {
    float span = tri[b].y - tri[a].y, t = span != 0 ? (y - tri[a].y) / span : 1;
    float s = 1 - t;
    return {tri[a].x * s + tri[b].x * t, tri[a].z * s + tri[b].z * t, tc[a][0] * s + tc[b][0] * t,
            tc[a][1] * s + tc[b][1] * t};
}

// The point at height y of a chain of edges from start through mid to top.
grasspoint chainpoint(const vec tri[3], const float tc[3][2], int start, int mid, int top, float y) {
    if (mid == top || y <= tri[mid].y) return edgepoint(tri, tc, start, mid, y);
    return edgepoint(tri, tc, mid, top, y);
}

} // namespace

// Scans the triangle, seen from above, in rows of constant y and lays a blade at each lattice
// point between its left and right sides. The lattice lies on world multiples of the grid, so
// neighbouring faces continue one pattern. Nothing but blades may follow the group record here,
// because drawarraygrass skips them by count.
void gengrasstri(vertexarray *va, const vec tri[3], const float tc[3][2], const lmsheet *page) {
    const float grid = float(grassgrid);
    if (tri[0].x == tri[1].x && tri[1].x == tri[2].x) return;
    if (tri[0].y == tri[1].y && tri[1].y == tri[2].y) return;
    float area = (tri[1].x - tri[0].x) * (tri[2].y - tri[0].y) - (tri[1].y - tri[0].y) * (tri[2].x - tri[0].x);
    if (area == 0) return; // seen edge-on from above: nothing to stand on

    int start = 0;
    for (int k = 1; k < 3; k++)
        if (tri[k].y < tri[start].y || (tri[k].y == tri[start].y && tri[k].x < tri[start].x)) start = k;
    int a = (start + 1) % 3, b = (start + 2) % 3;
    // The left edge is the one the other lies to the right of.
    float cross = (tri[a].x - tri[start].x) * (tri[b].y - tri[start].y) - (tri[a].y - tri[start].y) * (tri[b].x - tri[start].x);
    int left = cross > 0 ? b : a, right = cross > 0 ? a : b;
    int top = tri[left].y >= tri[right].y ? left : right;

    int groupat = -1, laid = 0;
    bool tried = false, grouped = false;
    // The first row lies strictly above the lowest corner: with a grid of 6, a corner at y 12 or
    // 13 gives 18.
    for (float y = (floorf(tri[start].y / grid) + 1) * grid; y <= tri[top].y; y += grid) {
        grasspoint l = chainpoint(tri, tc, start, left, top, y), r = chainpoint(tri, tc, start, right, top, y);
        // Half open on the left as on the bottom, with no exception for a lone apex: every lattice
        // point of a face and of its neighbours then belongs to exactly one triangle.
        for (float x = (floorf(l.x / grid) + 1) * grid; x <= r.x; x += grid) {
            // Making the group at the first blade means that a triangle which misses the lattice
            // adds no record.
            if (!tried) {
                tried = true;
                grouped = addgrassgroup(va, tri);
                if (grouped) groupat = va->grassrecords->length() - 1;
            }
            // The count field has 16 bits. More blades would wrap it, and a skip would then land
            // among this triangle's own blades.
            if (grouped && laid >= 0xFFFF) break;
            float t = r.x != l.x ? (x - l.x) / (r.x - l.x) : 0, s = 1 - t;
            addgrassblade(va, vec(x, y, l.z * s + r.z * t), l.u * s + r.u * t, l.v * s + r.v * t, page);
            laid++;
        }
        if (grouped && laid >= 0xFFFF) break;
    }
    if (grouped) {
        uint16_t count = (uint16_t)laid;
        memcpy(&(*va->grassrecords)[groupat].b[2], &count, 2);
    }
}

// Builds the list once per array; an array without surfaces gets an empty list, which also counts
// as built.
void genarraygrass(vertexarray *va) {
    if (va->grassrecords) return;
    va->grassrecords = new growarray<grassrecord>;
    if (!va->grasssurfaces) return;
    // Surface vertices are half units from the origin rounded down to a multiple of 8192: origin
    // 9000 gives base 8192, and a stored 1616 is then 808 + 8192 = 9000.
    const int base[3] = {va->origin[0] & ~8191, va->origin[1] & ~8191, va->origin[2] & ~8191};
    // Starting at -1 puts a texture record at the head of the list, so the blades do not depend on
    // the array drawn before.
    int lastslot = -1;
    for (int n = 0; n < va->grasssurfaces->length(); n++) {
        const grasssurface &g = (*va->grasssurfaces)[n];
        if (g.texture != lastslot) {
            grassrecord &s = va->grassrecords->add();
            memset(&s, 0, sizeof(s));
            s.w[0] = GRASS_TEXTURE;
            memcpy(s.b, &g.texture, 2);
            lastslot = g.texture;
        }
        // Puts vertices 2 and 0 in the middle, so corners 0, 1, 2 and corners 1, 2, 3 form two
        // triangles that share this diagonal.
        static const int order[4] = {1, 2, 0, 3};
        vec corners[4];
        float tc[4][2];
        const facelight *f = g.surface;
        for (int k = 0; k < 4; k++) {
            int c = order[k];
            corners[k] = vec(g.v[c][0] / 2.0f + base[0], g.v[c][1] / 2.0f + base[1], g.v[c][2] / 2.0f + base[2]);
            if (f) {
                // The byte coordinates run from texel centre to texel centre: with x 10 and w 5, 0
                // gives 10.5 and 255 gives 14.5, inside the last of the five texels.
                tc[k][0] = f->x + (f->w - 1) * f->texcoords[2 * c] / 255.0f + 0.5f;
                tc[k][1] = f->y + (f->h - 1) * f->texcoords[2 * c + 1] / 255.0f + 0.5f;
            } else {
                tc[k][0] = tc[k][1] = 0;
            }
        }
        // The id comes from the map file: a page that is not there gives the ambient colour.
        const lmsheet *page = f && f->lmid >= LM_RESERVED && lmsheets.inrange(f->lmid - LM_RESERVED) ? &lmsheets[f->lmid - LM_RESERVED] : nullptr;
        const vec first[3] = {corners[0], corners[1], corners[2]}, second[3] = {corners[1], corners[2], corners[3]};
        const float tcfirst[3][2] = {{tc[0][0], tc[0][1]}, {tc[1][0], tc[1][1]}, {tc[2][0], tc[2][1]}};
        const float tcsecond[3][2] = {{tc[1][0], tc[1][1]}, {tc[2][0], tc[2][1]}, {tc[3][0], tc[3][1]}};
        gengrasstri(va, first, tcfirst, page);
        gengrasstri(va, second, tcsecond, page);
    }
}

// Gives the number of quad pairs at a lattice point. With the defaults, lod 0 gives 6 * 50 / 100 =
// 3 and lod 50 gives (6 - 2) * 50 / 100 = 2.
int grasssamplecount(float lod) {
    if (grasssamples <= 0) return 0;
    // With grasslod 0 the lattice is never thinned out.
    float n = grasslod > 0 ? grassgrid - lod / grasslod : float(grassgrid);
    // This lower bound keeps distant grass from thinning out to nothing: for 50 samples it is 2,
    // so lod 150 still gives 1 although the line above has reached 0.
    n = std::max(n, 100.0f / grasssamples);
    return int(n * grasssamples / 100);
}

// From the blade's place, so an array rebuilt along other lines draws the same blades.
static uint32_t grassidentity(const vec &p) {
    // Uses the precision of the records, whole units in x and y and quarters in z. Unsigned
    // arithmetic makes the overflow well defined.
    uint32_t h = uint32_t(int(p.x)) * 0x9e3779b1u ^ uint32_t(int(p.y)) * 0x85ebca6bu ^ uint32_t(int(4 * p.z)) * 0xc2b2ae35u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    return h ^ (h >> 12);
}

// Loading uploads texels, which GL refuses inside a batch: close it first.
static void bindgrasstexture(texslot &s) {
    if (grassbatchopen) glEnd();
    grassbatchopen = false;
    // The slot keeps its texture after the first use. On a null result the former binding stays,
    // and drawgrassblade works with a texture width of 1.
    if (!s.grasstex) s.grasstex = gettexture(s.grass, 2, true, true);
    gltexture *t = s.grasstex;
    if (t) glBindTexture(GL_TEXTURE_2D, t->id);
    glBegin(GL_QUADS);
    grassbatchopen = true;
    currentgrasstex = t;
}

// Draws quad i of the 2 * samples at one lattice point. Even quads run along y and odd ones along
// x before the random turn, so a pair crosses. Randomness comes from identity and i alone, which
// keeps turn, sway phase and texture strip the same from frame to frame.
void drawgrassblade(const grassrecord &record, uint32_t identity, const vec &p, float dist, int i, float fade, int samples) {
    if (grasstest == 3 || i < 0 || i >= 2 * samples) return;
    const float RAD = float(M_PI) / 180;
    const uint32_t R = identity, ui = uint32_t(i);
    // With this few samples one quad turned to the viewer replaces the crossing pair, so odd i
    // draws nothing.
    bool facing = samples <= grassbillboard;
    if (facing && (i & 1)) return;
    vec dir = facing ? viewright : ((i & 1) ? vec(1, 0, 0) : vec(0, 1, 0));
    dir.z = 0;
    float width = float(grasswidth);
    if (grassrand) {
        // Whole degrees from -grassrand to grassrand - 1, which is -30 to 29 by default. The test
        // above also prevents a remainder by 0.
        int angle = int(((((ui + 1) * 1103515245u * R + 12345u) >> 16) % uint32_t(2 * grassrand))) - grassrand;
        float c = cosf(angle * RAD), s = sinf(angle * RAD), x = dir.x * c - dir.y * s, y = dir.x * s + dir.y * c;
        dir.x = x;
        dir.y = y;
    }
    if (facing && grassbbcorrect) {
        // Widens the quad the more it slants between the axes: by 1 along an axis, by about 1.41
        // at 45 degrees.
        float a = std::min(fabsf(dir.x), fabsf(dir.y)), b = std::max(fabsf(dir.x), fabsf(dir.y));
        if (b > 0) width *= sqrtf(1 + (a / b) * (a / b));
    }
    vec ll = p - dir * (width / 2);
    // The whole-number division i / 2 gives both quads of a pair the same step. A grid of 6 with 3
    // samples gives shifts of -3, -1 and 1.
    float shift = float(i / 2) * grassgrid / samples - grassgrid / 2.0f;
    if (i & 1) ll.y += shift;
    else ll.x += shift;
    vec lr = ll + dir * width;
    float rise = grassheight * fade;
    vec ul = vec(ll.x, ll.y, ll.z + rise), ur = vec(lr.x, lr.y, lr.z + rise);
    // Only the upper corners move, so the foot stays planted. The left one swings by up to a
    // quarter of grassheight in x and y, the right one by 0.4 of that with its own phase.
    if (grasstest == 0 && dist < grassanimdist) {
        float t = gamemillis * 0.0015f, sway = grassheight * 0.25f;
        float a1 = float(((((ui * 157645035u - 865327877u) * R + 12345u) >> 16) % 360u)) * RAD;
        float s1 = sinf(a1 + ul.x * 0.4f + ul.y * 0.5f + t) * sway;
        ul.x += s1;
        ul.y += s1;
        ul.z += 0.5f * s1;
        float a2 = float((((((11 * ui + 11) * R) * 1103515245u + 12345u) >> 16) % 360u)) * RAD;
        float s2 = sinf(a2 + ur.x * 0.55f + ur.y * 0.45f + t) * sway;
        ur.x += 0.4f * s2;
        ur.y += 0.4f * s2;
        ur.z += 0.2f * s2;
    } else if (grasstest == 1) {
        // Collapses the upper edge, so the quad is still sent but covers no area.
        ul = ur = ll;
    }
    if (grasstest == 2) return;
    // begingrass sets colour times texture times 2, so 128 shows the texture at about its own
    // brightness.
    if (nolights || (fullbright && ineditmode)) glColor3ub(128, 128, 128);
    else glColor3ub(record.b[0], record.b[1], record.b[2]);
    int tw = currentgrasstex && currentgrasstex->w > 0 ? currentgrasstex->w : 1;
    // Starts at a random whole texel and spans 64 texels per unit of blade width: 6 * 64 = 384, or
    // 1.5 repeats of a texture 256 wide.
    float u0 = float(((((13 * ui + 13) * R) * 1103515245u + 12345u) >> 16) % uint32_t(tw)) / tw;
    float u1 = u0 + float(grasswidth * 64) / tw;
    glTexCoord2f(u0, 1);
    glVertex3f(ll.x, ll.y, ll.z);
    glTexCoord2f(u0, 0);
    glVertex3f(ul.x, ul.y, ul.z);
    glTexCoord2f(u1, 0);
    glVertex3f(ur.x, ur.y, ur.z);
    glTexCoord2f(u1, 1);
    glVertex3f(lr.x, lr.y, lr.z);
    statextraverts += 4;
}

// Must run between begingrass and endgrass, since blades go straight into the open batch.
void drawarraygrass(vertexarray *va, const vec &forward) {
    if (!va->grassrecords || !cameraent) return;
    const vec &K = cameraent->position;
    // Records behind the camera are still kept within this distance: forward has no pitch, so a
    // view turned downwards can show blades behind the eye.
    float E = 2.0f * (grassgrid + (localplayer ? localplayer->eyeheight : 0));
    growarray<grassrecord> &list = *va->grassrecords;
    for (int n = 0; n < list.length(); n++) {
        const grassrecord &r = list[n];
        vec p(float(va->origin[0] + (r.w[0] & 0x3FFF)), float(va->origin[1] + r.w[1]), va->origin[2] + r.w[2] / 4.0f);
        vec rel = p - K;
        float w = rel.magnitude();
        bool behind = forward.dot(rel) < 0;
        switch (r.w[0] & 0xC000) {
        case GRASS_GROUP: {
            uint16_t radius, count;
            memcpy(&radius, &r.b[0], 2);
            memcpy(&count, &r.b[2], 2);
            bool keep = true;
            if (refractpassz) keep = p.z - radius < refractpassz;
            else if (reflectpassz) keep = reflectpassz <= p.z + radius;
            if (keep && (w > radius + grassdist || (behind && w > E + radius))) keep = false;
            // The loop's own n++ steps over the group itself: at index 10 with count 3, n becomes
            // 13 and the next record read is 14.
            if (!keep) n += count;
            break;
        }
        case GRASS_TEXTURE: {
            uint16_t slot;
            memcpy(&slot, r.b, 2);
            texslot &s = useslot(slot, false);
            // Without this flag, the blades after a slot that has no grass would be drawn with the
            // texture still bound.
            grassslotmissing = !s.grass;
            if (grassslotmissing) break;
            if (!s.grasstex || s.grasstex != currentgrasstex) bindgrasstexture(s);
            break;
        }
        case 0: {
            if (grassslotmissing) break;
            if (refractpassz) {
                if (reflectpassz <= p.z) break;
            } else if (reflectpassz && p.z + grassheight <= reflectpassz) break;
            if (w > grassdist || (behind && w > E + grasswidth / 2)) break;
            float flat = sqrtf(rel.x * rel.x + rel.y * rel.y);
            // Height above the blade is taken off the flat distance, so grass seen from above
            // stays denser: 100 away and 40 up gives 100 - 40 * 1.5 = 40, which is 2 samples by
            // default.
            float lod = std::max(0.0f, flat - std::max(0.0f, K.z - p.z) * grasslodz / 100);
            int samples = grasssamplecount(lod);
            // Shortens blades over the last grasstaper units so that they do not pop into view: at
            // 400 of 500 with a taper of 200 the factor is 1 - 100 / 200 = 0.5, and at 500 it is
            // 0.
            float fade = grasstaper ? std::min(1.0f, 1 - (w + grasstaper - grassdist) / grasstaper) : 1.0f;
            uint32_t id = grassidentity(p);
            for (int i = 0; i < 2 * samples; i++) drawgrassblade(r, id, p, w, i, fade, samples);
            break;
        }
        default: break; // kind 11: not a record this program writes
        }
    }
}

// Makes its state changes before glBegin, as GL refuses them inside a batch. Culling goes off
// because a blade can be seen from both sides.
void begingrass() {
    glDisable(GL_CULL_FACE);
    glEnable(GL_ALPHA_TEST);
    // Later passes turn the alpha test on expecting the function they found.
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &savedalphafunc);
    glGetFloatv(GL_ALPHA_TEST_REF, &savedalpharef);
    // With blending on, the setting is also the alpha cutoff: 40 drops texels with alpha of 0.4 or
    // less.
    glAlphaFunc(GL_GREATER, grassblend ? grassblend / 100.0f : 0.6f);
    // A blade's foot lies in its face, and blades by a wall cut into it: without a nudge away from
    // the eye, which of the two shows there is left to rounding and changes from frame to frame.
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &savedoffsetfactor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &savedoffsetunits);
    glPolygonOffset(1, 1);
    glEnable(GL_POLYGON_OFFSET_FILL);
    if (grassblend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (!grassshader) grassshader = findshader("grass");
    if (grassshader && shaderpath) useshader(grassshader, nullptr);
    // Other passes bind textures of their own, so the first switch has to bind even if it names
    // the texture used last time.
    currentgrasstex = nullptr;
    grassslotmissing = false;
    configuretexunit(0, "C * T x 2", nullptr);
    glBegin(GL_QUADS);
    grassbatchopen = true;
}

void endgrass() {
    if (grassbatchopen) glEnd();
    grassbatchopen = false;
    resettexunit(0);
    if (shaderpath) useshader(stdshaderdefault, nullptr);
    if (grassblend) glDisable(GL_BLEND);
    glAlphaFunc(GLenum(savedalphafunc), savedalpharef);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(savedoffsetfactor, savedoffsetunits);
    glEnable(GL_CULL_FACE);
    // The blades' glColor3ub calls changed the current colour, which later drawing would otherwise
    // inherit.
    glColor4f(1, 1, 1, 1);
}

void drawallgrass() {
    if (!grass || !grasssamples || !grassdist || !cameraent) return;
    vec forward;
    dirfromangles(cameraent->yaw, 0, 1, 0, forward);
    bool drawn = false;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        if (!va->grasssurfaces || va->occluded || va->uselod || va->distance > grassdist) continue;
        // Drops whole arrays before their lists are built: for refraction those starting at or
        // above the plane, for reflection those ending below it.
        if (refractpassz) {
            if (refractpassz <= va->origin[2]) continue;
        } else if (reflectpassz && reflectpassz > va->origin[2] + va->size) continue;
        // From the second array on this runs with the batch open, so building a list must make no
        // GL calls.
        genarraygrass(va);
        if (!drawn) begingrass();
        drawn = true;
        drawarraygrass(va, forward);
    }
    if (drawn) endgrass();
}
