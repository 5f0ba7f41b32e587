// Lightmap surfaces: the visible faces of a cube turned into lightmaps, and the per-cube records.
#include <climits>
#include <cmath>
#include <cstring>

#include "faces.h"
#include "lighting.h"
#include "mapfile.h"
#include "octree.h"

// Type bits of a face's shader: 1 reads a lightmap direction (bump), 2 uses an environment map.
static int faceshadertype(const cube &c, int o) { return slotshadertype(c.tex[o]); }

static vec crossv(const vec &a, const vec &b) {
    return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// A zero vector comes back unchanged instead of being divided by its length; planeaxis relies on
// this when it tests the result.
static vec unitv(const vec &a) {
    float len = a.magnitude();
    return len > 0 ? a * (1.0f / len) : a;
}

// Any unit vector in the plane of n, for a face whose sides give no direction.
static vec planeaxis(const vec &n) {
    // The axis on which n is smallest lies farthest from n's direction, so the cross product
    // cannot vanish for a real normal. For n = (0, 0, 1) that axis is x and the result is (0, 1,
    // 0); a zero n ends at (1, 0, 0).
    vec a = fabsf(n.x) <= fabsf(n.y) && fabsf(n.x) <= fabsf(n.z) ? vec(1, 0, 0)
            : fabsf(n.y) <= fabsf(n.z)                             ? vec(0, 1, 0)
                                                                   : vec(0, 0, 1);
    vec u = unitv(crossv(n, a));
    return u.squaredlen() > 0 ? u : vec(1, 0, 0);
}

// Fractions are cut off, not rounded, and the range test comes before the conversion because a
// float outside the target type has no defined result.
static unsigned char texcoordbyte(float t) {
    if (!(t > 0)) return 0; // also NaN
    if (t >= 255) return 255;
    return (unsigned char)(int)t;
}

// A part of one lumel row or column has no step to take.
static vec stepalong(const vec &axis, float extent, int steps) { return steps > 0 ? axis * (extent / steps) : vec(); }

// Lays a lumel grid over the face, lights it through generatelumels and turns the corners into
// texture bytes. Without normals2 the face is one plane. With it the face is folded along the
// diagonal 0-2: triangle 0, 1, 2 fills the first rows, triangle 0, 2, 3 the rows after them, and
// normals2 holds the normals of corners 0, 2 and 3. When it returns false, texcoords has not been
// written.
bool setupsurface(const clipplane planes[2], const vec pos[4], const vec normals[4], const vec *normals2,
                  unsigned char texcoords[8]) {
    bool bent = normals2 != nullptr;
    const vec &p0 = pos[0];
    vec u, v, w2;
    float umin = 0, umax = 0, vmin = 0, vmax = 0, vmin2 = 0, vmax2 = 0;
    if (!bent) {
        vec d = pos[1] - p0;
        if (pos[1].x == p0.x && pos[1].y == p0.y && pos[1].z == p0.z) d = pos[2] - p0;
        u = d.squaredlen() > 0 ? unitv(d) : planeaxis(planes[0].n);
        v = crossv(planes[0].n, u);
        for (int k = 1; k < 4; k++) {
            vec r = pos[k] - p0;
            float pu = u.dot(r), pv = v.dot(r);
            umin = fminf(umin, pu);
            umax = fmaxf(umax, pu);
            vmin = fminf(vmin, pv);
            vmax = fmaxf(vmax, pv);
        }
    } else {
        // Both triangles share the diagonal, so taking u along it gives them common columns. v
        // then points from the diagonal towards corner 1, and w2 towards corner 3.
        vec d = pos[2] - p0;
        u = d.squaredlen() > 0 ? unitv(d) : planeaxis(planes[0].n);
        v = crossv(u, planes[0].n); // w1 until the origin is placed
        w2 = crossv(planes[1].n, u);
        for (int k = 1; k < 4; k++) {
            float pu = u.dot(pos[k] - p0);
            umin = fminf(umin, pu);
            umax = fmaxf(umax, pu);
        }
        for (int k = 1; k <= 2; k++) {
            float pv = v.dot(pos[k] - p0);
            vmin = fminf(vmin, pv);
            vmax = fmaxf(vmax, pv);
        }
        for (int k = 2; k <= 3; k++) {
            float pv = w2.dot(pos[k] - p0);
            vmin2 = fminf(vmin2, pv);
            vmax2 = fmaxf(vmax2, pv);
        }
    }
    float ulen = umax - umin, vlen = vmax - vmin;

    float smaller = fminf(ulen, vlen);
    if (bent) smaller = fminf(smaller, truncf(vmax2));
    int smallest = (int)fminf(truncf(smaller), float(INT_MAX / 2));
    int precision = lightprecision;
    int lod = lightlod < 0 ? 0 : lightlod > 30 ? 30 : lightlod;
    // A face with a side under 2^lightlod gets half the precision value, which doubles its lumel
    // density. At precision 32 the scale is 0.5, so a side of 63 gives ceil(64 * 0.5) = 32 lumels;
    // at precision 16 it gives 64.
    if (smallest < (1 << lod)) precision /= 2;
    if (precision < 1) precision = 1; // halving a precision of 1 would make the scale infinite
    float scale = 16.0f / precision;

    // Bounded before the float becomes an int; far above any world so the part ratio below holds.
    auto lumels = [&](float len) {
        float n = ceilf((len + 1) * scale);
        return !(n > 0) ? 0 : n > float(1 << 24) ? 1 << 24 : (int)n;
    };
    int w = lumels(ulen), h = lumels(vlen), h2 = 0;
    if (h < 2) h = 2;
    if (bent) {
        h2 = lumels(vmax2);
        if (h2 < 2) h2 = 2;
    }
    lmwidth = w <= 1 ? 2 : w < LM_MAXSIZE ? w : LM_MAXSIZE;
    lmheight = h + h2 < LM_MAXSIZE ? h + h2 : LM_MAXSIZE;
    // generatelumels may shrink lmheight to 1 for a uniform surface, while the coordinates below
    // need the height the grid was laid out with.
    int height = lmheight;
    // Rows are shared in proportion when the cap cuts them: h = 100 and h2 = 60 give lmheight 128,
    // h1 = 100 * 128 / 160 = 80 and 48 rows for the second triangle. The product can reach 2^31,
    // hence the long long.
    int h1 = int((long long)h * lmheight / (h + h2));
    // Each part needs two rows of its own, or its row step divides by zero.
    if (bent) {
        if (h1 < 2) h1 = 2;
        if (h1 > lmheight - 2) h1 = lmheight - 2;
    }

    vec origin, origin2, vstep2;
    vec ustep = stepalong(u, ulen, lmwidth - 1);
    vec vstep;
    if (!bent) {
        origin = p0 + u * umin + v * vmin;
        vstep = stepalong(v, vlen, h1 - 1);
    } else {
        // The first triangle is walked from corner 1's side down to the diagonal and the second
        // from the diagonal out to corner 3, so the two parts meet at the fold inside the block.
        origin = p0 + u * umin + v * vmax;
        v = v * -1.0f;
        vstep = stepalong(v, vlen, h1 - 1);
        origin2 = p0 + u * umin;
        vstep2 = stepalong(w2, vmax2, lmheight - h1 - 1);
    }

    if (!bent) {
        lerpvert lv[4];
        int numv = 4;
        initlerpverts(origin, pos, normals, ustep, vstep, lv, numv);
        if (!generatelumels(scale, 0, lmheight, origin, lv, numv, ustep, vstep)) return false;
    } else {
        const vec pos1[3] = {pos[0], pos[1], pos[2]}, pos2[3] = {pos[0], pos[2], pos[3]};
        lerpvert lv1[3], lv2[3];
        int numv1 = 3, numv2 = 3;
        initlerpverts(origin, pos1, normals, ustep, vstep, lv1, numv1);
        initlerpverts(origin2, pos2, normals2, ustep, vstep2, lv2, numv2);
        // The order matters: the part at row 0 resets the ranges gathered over the surface, and
        // the part that ends at lmheight finishes it.
        if (!generatelumels(scale, 0, h1, origin, lv1, numv1, ustep, vstep)) return false;
        if (!generatelumels(scale, h1, height, origin2, lv2, numv2, ustep, vstep2)) return false;
    }

    // A side of no length maps every corner to coordinate 0 along it.
    float U = ulen > 0 ? 255 / ulen : 0;
    // The first part takes h1 / height of the byte range: with 80 of 128 rows the diagonal lands
    // on 159. Corner 3 adds its own share to that, 95 + 159 = 254.
    float V = vlen > 0 ? 255 / vlen * h1 / height : 0;
    for (int k = 0; k < 4; k++) {
        if (bent && k == 3) continue;
        vec r = pos[k] - origin;
        texcoords[2 * k] = texcoordbyte(u.dot(r) * U);
        texcoords[2 * k + 1] = texcoordbyte(v.dot(r) * V);
    }
    if (bent) {
        vec r = pos[3] - origin2;
        float len2 = vmax2 - vmin2;
        float V2 = len2 > 0 ? 255 / len2 * (height - h1) / height : 0;
        texcoords[6] = texcoordbyte(u.dot(r) * U);
        texcoords[7] = texcoordbyte(float((int)(V2 * w2.dot(r)) + h1 * 255 / height));
    }
    return true;
}

// brightfacelights is one common array, so a cube pointing at it gets six zeroed records of its
// own before anything is written.
facelight *ensurefacelights(cube &c) {
    cubeinfo &info = ensurecubeinfo(c);
    if (!info.surfaces || info.surfaces == brightfacelights) info.surfaces = new facelight[6]();
    return info.surfaces;
}

void clearlightrecords(cube *group) {
    if (!group) return;
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        freefacelights(c);
        if (c.ext && c.ext->normals) dropnormalslots(c);
        clearlightrecords(c.children);
    }
}

// The plane's normal stays where no smoothed normal is found.
static void lookupnormal(const int origin[3], int o, const int vertex[3], vec &n, int corner) {
    vec found;
    if (findnormal(origin, o, vertex, found, corner)) n = found;
}

static bool skybrighter() {
    for (int i = 0; i < 3; i++)
        if (worldheader.skylight[i] > ambient) return true;
    return false;
}

// For a visible, textured face this finds planes, corners and corner normals, gathers the lights,
// and has setupsurface fill the working block, which must be stored before the next face
// overwrites it. With lod set, merged rectangles, smoothed normals and shader normals are left
// out.
void bakecubefaces(cube &c, int x, int y, int z, int size, bool lod) {
    // A cube with a page lightmap on some face counts as done and is kept; records holding just
    // reserved ids are dropped and built again.
    if (c.ext && c.ext->surfaces) {
        for (int o = 0; o < 6; o++)
            if (c.ext->surfaces[o].lmid >= LM_RESERVED) return;
        freefacelights(c);
        if (c.ext->normals) dropnormalslots(c);
    }
    const int origin[3] = {x, y, z};
    int verts[8][3];
    bool visible[6];
    int usecount[8];
    cubefacevisibility(c, origin, size, verts, visible, usecount, lod);
    vec corners[8];
    for (int i = 0; i < 8; i++)
        if (usecount[i]) corners[i] = cornervertexworld(verts[i], x, y, z);

    for (int o = 0; o < 6; o++) {
        if (!visible[o]) continue;
        if (checkbakeprogress()) return;
        if (!c.tex[o]) continue;
        int shader = faceshadertype(c, o);
        clipplane planes[2];
        int numplanes = 0;
        vec pos[4], n[4], n2[3];
        bool bent = false;
        if (!lod && c.ext && (c.ext->mergedfaces & (1 << o))) {
            int bit = 1 << o;
            if (!(c.ext->mergerects & bit) || !c.ext->merges) continue;
            // merges is packed without gaps, so the index is the number of set bits below o: with
            // bits 1 and 4 set, face 4 uses merges[1].
            int index = 0;
            for (int k = 0; k < o; k++)
                if (c.ext->mergerects & (1 << k)) index++;
            const mergerect &m = c.ext->merges[index];
            int mv[4][3];
            float plane[4];
            facevertexpositions(c, o, origin, size, m, mv, plane);
            planes[0].n = vec(plane[0], plane[1], plane[2]);
            planes[0].offset = plane[3];
            if (planes[0].n.squaredlen() == 0) continue; // a collapsed rectangle has no plane to light
            numplanes = 1;
            int S = 1 << facebounds(o, origin, size, m, mv);
            // S is a power of two, so the mask rounds down to the block around the rectangle: x =
            // 72 with S = 64 gives 64.
            int bo[3] = {x & ~(S - 1), y & ~(S - 1), z & ~(S - 1)};
            if (!gatherlights(bo[0], bo[1], bo[2], S, planes, 1) && !(shader & 2)) continue;
            for (int k = 0; k < 4; k++) {
                pos[k] = cornervertexworld(mv[k], bo[0], bo[1], bo[2]);
                n[k] = planes[0].n;
                lookupnormal(origin, o, mv[k], n[k], k);
            }
        } else {
            numplanes = faceplaneof(c, o, corners, planes);
            if (!numplanes) continue;
            if (!gatherlights(x, y, z, size, planes, numplanes) && (lod || !(shader & 3))) continue;
            bent = numplanes == 2;
            for (int k = 0; k < 4; k++) n[k] = planes[0].n;
            if (bent)
                for (int k = 0; k < 3; k++) n2[k] = planes[1].n;
            int flip = faceflipsdiagonal(c, o);
            for (int k = 0; k < 4; k++) {
                int ci = facecornerindex(c, o, k);
                pos[k] = corners[ci];
                if (lod) continue;
                int slot = (k + flip) & 3;
                if (!bent) lookupnormal(origin, o, verts[ci], n[k], slot);
                else if (k == 1) lookupnormal(origin, o, verts[ci], n[1], slot);
                else lookupnormal(origin, o, verts[ci], n2[k == 0 ? 0 : k - 1], slot);
            }
            // Corners 0 and 2 belong to both triangles; equal normals there keep the shading
            // continuous across the fold.
            if (bent && !lod) {
                n[0] = n2[0];
                n[2] = n2[1];
            }
        }

        // lumellight reads these two globals, so they must be set before setupsurface runs.
        bumpsurface = false;
        surfaceorient = o;
        // The normals are encoded before the test for light, so a face that ends without a
        // lightmap still has them for its shader.
        if (!lod && (shader & 3)) {
            bumpsurface = (shader & 1) != 0;
            facenormals &fn = allocnormalslots(c);
            for (int k = 0; k < 4; k++) {
                const vec &cn = k < 3 ? n[k] : bent ? n2[2] : n[3];
                encodefacenormal(cn, &fn.face[o][3 * k]);
            }
        }

        if (lightlist1.empty() && lightlist2.empty() && !skybrighter()) continue;
        unsigned char texcoords[8];
        if (!setupsurface(planes, pos, n, bent ? n2 : nullptr, texcoords)) {
            // False can mean an aborted bake, which ends the cube, or a surface too dark to need a
            // lightmap, which just leads on to the next face.
            if (bakeaborted) return;
            continue;
        }
        if (checkbakeprogress()) return;
        facelight &r = ensurefacelights(c)[o];
        memcpy(r.texcoords, texcoords, sizeof(r.texcoords));
        // The size is read after lighting, so a collapsed surface is recorded as 1 x 1. LM_MAXSIZE
        // is 128, which fits the byte.
        r.w = (unsigned char)lmwidth;
        r.h = (unsigned char)lmheight;
        storesurfacelightmap(bumpsurface, r);
    }
}
