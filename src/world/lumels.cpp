// Lumel lighting: the texels of one surface's lightmap from the lights, the sky and ambient, with
// shadow rays, adaptive supersampling, the collapse of uniform surfaces and the optional blurs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "entity.h"
#include "lighting.h"
#include "mapfile.h"
#include "physics.h"

// bakecubefaces sets this per face; lumellight halves it to get the axis and picks the tangents
// for bump directions by it.
int surfaceorient = 0;
// When set, it replaces castshadowray for the shadow and sky rays of this code; null selects the
// normal caster.
float (*bakeshadowcaster)(const vec &o, const vec &ray, float radius, int mode) = nullptr;

namespace {

float bakeray(const vec &o, const vec &ray, float radius, int mode) {
    return bakeshadowcaster ? bakeshadowcaster(o, ray, radius, mode) : castshadowray(o, ray, radius, mode);
}

const int maxslots = 4;                // samples kept per lumel
const int samplecols = LM_MAXSIZE + 1; // one extra column and row feed the corner samples of the borders

// Each lumel owns n consecutive slots; rows are lmwidth + 1 lumels long, and there are lmheight + 1 rows.
vec lumelsamples[samplecols * samplecols * maxslots];
// Sums of light directions. Rows are LM_MAXSIZE apart whatever the surface's width, unlike the
// tightly packed lumelbuffer.
vec lumeldirf[LM_MAXSIZE * LM_MAXSIZE];
// The blur writes here first, because its neighbours must still be read unblurred.
unsigned char blurbuffer[LM_MAXSIZE * LM_MAXSIZE * 3];
// Normal at u = 0 of each row of the part being generated, and its step per lumel.
vec rownormal[LM_MAXSIZE + 1], rownstep[LM_MAXSIZE + 1];
// The ranges run over the whole surface, both parts of a folded one, and decide in finishlumels
// whether it can collapse.
unsigned char colourmin[3], colourmax[3], dirmin[3], dirmax[3];

// Offsets in lumel steps. Entry 0 is the centre, 1 a corner and 2 and 3 two sides; the opposite
// corners and sides come from the neighbours' slots. Entries 4 to 7 are extra points inside the
// lumel for the highest quality.
const float sampleu[8] = {0, -0.5f, 0, -0.5f, 0.3f, 0.6f, -0.3f, -0.6f};
const float samplev[8] = {0, -0.5f, -0.5f, 0, -0.6f, 0.3f, 0.6f, -0.3f};

// Sixteen directions in four rings of four, plus straight up, all at least 50 degrees above the
// horizon. The yaws are staggered between the rings so that the rays do not line up.
struct skydirections {
    vec d[17];
    skydirections() {
        static const struct { float pitch, yaw[4]; } rings[4] = {
            {50, {21, 111, 201, 291}}, {70, {66, 156, 246, 336}}, {60, {43, 133, 223, 313}}, {80, {88, 178, 268, 358}}};
        const float rad = 3.14159265358979f / 180;
        int k = 0;
        for (int r = 0; r < 4; r++) {
            if (r == 2) d[k++] = vec(0, 0, 1);
            float p = rings[r].pitch * rad;
            for (int i = 0; i < 4; i++) {
                float y = rings[r].yaw[i] * rad;
                d[k++] = vec(cosf(y) * cosf(p), sinf(y) * cosf(p), sinf(p));
            }
        }
    }
};

const vec *skydirs() {
    static const skydirections dirs;
    return dirs.d;
}

// Unit length, or false (v untouched) for a zero, tiny or non-finite vector.
bool normalise(vec &v) {
    float len = v.magnitude();
    if (!(len > 0) || !std::isfinite(len)) return false;
    v = v * (1 / len);
    return true;
}

bool skybrighter() {
    for (int i = 0; i < 3; i++)
        if (worldheader.skylight[i] > ambient) return true;
    return false;
}

int qualitylevel() { return std::max(0, std::min(lightaa, 3)); }

int samplesperlumel(int aa) { return aa >= 2 ? 4 : (aa == 1 ? 2 : 1); }

// The layout depends on lmwidth and n, so neither may change between filling the slots and
// combining them. x = lmwidth and y = lmheight are valid and address the extra column and row.
vec *sampleslot(int x, int y, int n, int i) { return &lumelsamples[(y * (lmwidth + 1) + x) * n + i]; }

// Maps -1..1 to 0..255 with the fraction cut off, so 0 becomes 127.
unsigned char encodedir(float c) {
    float v = (c + 1) * 255 * 0.5f;
    return (unsigned char)std::max(0.0f, std::min(v, 255.0f));
}

void widen(unsigned char lo[3], unsigned char hi[3], const unsigned char *b) {
    for (int i = 0; i < 3; i++) {
        lo[i] = std::min(lo[i], b[i]);
        hi[i] = std::max(hi[i], b[i]);
    }
}

// The normal at lumel x of row v of the part, unit length.
vec samplenormal(int v, int x) {
    vec n = rownormal[v] + rownstep[v] * (float)x;
    if (!normalise(n)) n = rownormal[v];
    return n;
}

// The mean of the polygon's normals, for parts the walk cannot cover.
vec polygonnormal(const lerpvert *lv, int numv) {
    vec n;
    for (int i = 0; i < numv; i++) n = n + lv[i].normal;
    if (!normalise(n)) n = vec(0, 0, 1);
    return n;
}

// Normals of rows 0..rows of the part, from the polygon walk.
void walknormals(const lerpvert *lv, int numv, int rows) {
    // Rows run to and including the given number: the last one supplies normals for the extra
    // sample row below the surface.
    vec fallback = polygonnormal(lv, numv);
    if (numv < 3) {
        for (int v = 0; v <= rows; v++) {
            rownormal[v] = fallback;
            rownstep[v] = vec();
        }
        return;
    }
    lerpbounds start, end;
    initlerpbounds(lv, numv, start, end);
    for (int v = 0; v <= rows; v++) {
        vec n, step;
        lerpnormalrow((float)v, lv, numv, start, end, n, step);
        if (!normalise(n)) {
            // A row without a usable normal repeats the row above it and stays constant across, so
            // a bad spot in the polygon cannot spread non-finite values into the lighting.
            n = v > 0 ? rownormal[v - 1] : fallback;
            step = vec();
        }
        if (!std::isfinite(step.x) || !std::isfinite(step.y) || !std::isfinite(step.z)) step = vec();
        rownormal[v] = n;
        rownstep[v] = step;
    }
}

// The flag is a cheap test made per lumel; checkbakeprogress runs just when it is set.
bool progressstop() { return baketick.load(std::memory_order_relaxed) && checkbakeprogress(); }

} // namespace

// Sums the lights that reach pos and clamps each channel to ambient..255. For a bump surface it
// also adds the mean light direction to the lumel's entry in lumeldirf, so x and y name the lumel
// that the sample counts for. tolerance is the distance kept clear before the surface.
void lumellight(float tolerance, const growarray<worldentity *> &lights, const vec &pos, const vec &normal, vec &colour,
                int x, int y) {
    vec sum, dirsum;
    for (int k = 0; k < lights.length(); k++) {
        const worldentity *e = lights[k];
        if (!e) continue;
        vec d = pos - e->o;
        float dist = d.magnitude();
        if (!std::isfinite(dist)) continue;
        float atten = 1;
        if (e->attr1 < 0) continue; // reaches nothing
        // attr1 is the radius, with linear falloff: at distance 64 and radius 256 the factor is
        // 0.75. A radius of 0 means no falloff.
        if (e->attr1 > 0) {
            atten = 1 - dist / e->attr1;
            if (atten <= 0) continue;
        }
        // A light exactly at the point has no direction; facing straight into the surface gives it
        // full strength.
        vec ray = dist > 0 ? d * (1 / dist) : normal * -1.0f;
        if (e->attached && e->attached->type == ET_SPOTLIGHT) {
            vec axis = e->attached->o - e->o;
            // with no axis the cone faces nowhere: the factor below would be at most 0
            if (!normalise(axis)) continue;
            // The lower bound keeps 1 - c above zero for the division. The factor is 1 on the axis
            // and 0 at the cone's edge: at 60 degrees c is 0.5, and a ray with cosine 0.75 gets 1
            // - 0.25 / 0.5 = 0.5.
            float angle = std::max(1.0f, std::min((float)e->attached->attr1, 90.0f));
            float c = cosf(angle * 3.14159265358979f / 180);
            float f = 1 - (1 - ray.dot(axis)) / (1 - c);
            if (f <= 0) continue;
            atten *= f;
        }
        if (lightshadows && dist > 0) {
            int mode = rayshadow;
            if (lightmodelshadows == 1) mode |= raymodelpolys;
            else if (lightmodelshadows >= 2) mode |= rayalphapolys;
            // The ray runs from the light to the surface and is measured just short of it, so the
            // lit surface does not shadow itself. A hit before that limit blocks the light.
            float limit = dist - tolerance;
            bakeshadowrays++;
            if (bakeray(e->o, ray, limit, mode) < limit) continue;
        }
        float intensity;
        // A bump surface keeps the intensity free of the surface angle and gathers the direction
        // towards the light instead. A plain one applies the angle here and drops lights behind
        // it.
        if (bumpsurface) {
            intensity = atten;
            dirsum = dirsum - ray * atten;
        } else {
            intensity = -ray.dot(normal) * atten;
            if (intensity < 0) continue;
        }
        // float arithmetic: three 16-bit attributes times a factor cannot overflow
        sum = sum + vec(e->attr2, e->attr3, e->attr4) * intensity;
    }
    if (bumpsurface && normalise(dirsum)) {
        static const vec tangents[3][2] = {
            {vec(0, 1, 0), vec(0, 0, -1)}, {vec(1, 0, 0), vec(0, 0, -1)}, {vec(1, 0, 0), vec(0, 1, 0)}};
        int dim = std::max(0, std::min(surfaceorient, 5)) / 2;
        const vec &tv = tangents[dim][0], &bv = tangents[dim][1];
        // The world axes are flattened into the surface's plane to form its tangents, and k takes
        // out of b its share along t. The direction is then stored relative to the surface.
        vec t = tv - normal * normal.dot(tv), b = bv - normal * normal.dot(bv);
        float k = t.dot(b);
        int lx = std::max(0, std::min(x, lmwidth - 1)), ly = std::max(0, std::min(y, lmheight - 1));
        vec &acc = lumeldirf[ly * LM_MAXSIZE + lx];
        // Samples of one lumel add up here without a count; finishlumels normalises the sum.
        acc = acc + vec(t.dot(dirsum), (b - t * k).dot(dirsum), normal.dot(dirsum));
    }
    float lo = (float)ambient;
    for (int i = 0; i < 3; i++) {
        float v = sum[i];
        colour[i] = v >= lo ? (v <= 255 ? v : 255) : lo; // a NaN sum ends at ambient
    }
}

// Writes ambient plus the part of the sky colour given by the open directions. It overwrites out;
// direct light is merged in later by finishlumels.
void lumelskylight(const vec &pos, const vec &normal, float tolerance, unsigned char out[3], int mode) {
    const vec *dirs = skydirs();
    int raymode = rayshadow;
    if (mmskylight && mode) raymode = mode == 1 ? rayshadow | raymodelpolys : rayshadow | rayalphapolys;
    int count = 0;
    for (int i = 0; i < 17; i++) {
        if (dirs[i].dot(normal) < 0) continue;
        bakeshadowrays++;
        // The start is lifted off the surface by tolerance, and a distance above 1e15 means that
        // nothing was hit.
        if (bakeray(pos + dirs[i] * tolerance, dirs[i], 1e16f, raymode) > 1e15f) count++;
    }
    for (int i = 0; i < 3; i++) {
        // The divisor stays 17 even for directions behind the surface, so a tilted face gets less
        // sky. With ambient 10, sky 95 and 8 open rays the result is 10 + 85 * 8 / 17 = 50.
        int s = std::max((int)worldheader.skylight[i], ambient);
        out[i] = (unsigned char)(ambient + (s - ambient) * count / 17);
    }
}

// Weighted mean over a 3 x 3 or 5 x 5 block of the current lumelbuffer. Sizes outside the buffers
// leave it untouched.
void blurlumels(int radius) {
    static const int kernel1[3 * 3] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    static const int kernel2[5 * 5] = {1, 1, 2, 1, 1, 1, 2, 4, 2, 1, 2, 4, 8, 4, 2, 1, 2, 4, 2, 1, 1, 1, 2, 1, 1};
    int w = lmwidth, h = lmheight;
    if (w < 1 || h < 1 || w > LM_MAXSIZE || h > LM_MAXSIZE) return;
    // The totals are the sums of the kernels' weights, so a uniform block keeps its value.
    int r = radius >= 2 ? 2 : 1, side = 2 * r + 1, total = r == 1 ? 16 : 52;
    const int *kernel = r == 1 ? kernel1 : kernel2;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                int centre = lumelbuffer[(y * w + x) * 3 + c], sum = 0;
                for (int j = -r; j <= r; j++)
                    for (int i = -r; i <= r; i++) {
                        int sx = x + i, sy = y + j;
                        // A neighbour past the border counts as the centre, which keeps the
                        // weights complete and the edges from darkening.
                        int v = sx >= 0 && sx < w && sy >= 0 && sy < h ? lumelbuffer[(sy * w + sx) * 3 + c] : centre;
                        sum += v * kernel[(j + r) * side + i + r];
                    }
                blurbuffer[(y * w + x) * 3 + c] = (unsigned char)(sum / total);
            }
    memcpy(lumelbuffer, blurbuffer, (size_t)w * h * 3);
}

namespace {

// Is any centre sample of the 3 x 3 block around a lumel above ambient?
bool lumelneighbourslit(const vec *centre, int colstride, int rowstride) {
    // lumellight does not go below ambient, so one step above it marks real light. The caller must
    // keep to lumels whose eight neighbours have been computed.
    float lit = (float)(ambient + 1);
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const vec &s = centre[dy * rowstride + dx * colstride];
            if (s.x >= lit || s.y >= lit || s.z >= lit) return true;
        }
    return false;
}

// The samples at offsets first..last of lumel (x, row) at pos, with the border tolerance rule.
void refinesamples(const growarray<worldentity *> &lights, const vec &pos, const vec &normal, const vec offsets[8],
                   float t, int x, int row, vec *slots, int first, int last, int slotbase) {
    for (int i = first; i <= last; i++) {
        // A sample that hangs over the surface's edge gets the larger tolerance, since it may lie
        // inside or behind an adjoining wall.
        bool out = (x == 0 && sampleu[i] < 0) || (x == lmwidth - 1 && sampleu[i] > 0) || (row == 0 && samplev[i] < 0) ||
                   (row == lmheight - 1 && samplev[i] > 0);
        lumellight(out ? t * edgetolerance : t, lights, pos + offsets[i], normal, slots[i - first + slotbase], x, row);
    }
}

// Combine, bump directions, collapse and blur of the finished surface; false when it needs no lightmap.
bool finishlumels(int n, int aa) {
    bool sky = skybrighter();
    // This must come before the direct light is merged, while lumelbuffer still holds sky and
    // ambient alone.
    if (sky && blurskylight && (lmwidth > 1 || lmheight > 1)) blurlumels(blurskylight);
    // The weights add up to 1: aa 1 has the centre and 4 corners at 1/5, and aa 2 has 9 samples at
    // 1/9. With aa 3 the centre slot is already a mean of five, so it weighs 5/13 beside eight
    // samples at 1/13.
    float f = 1.0f / (4 * aa + 1), cw = aa == 3 ? 5 * f : f;
    for (int y = 0; y < lmheight; y++)
        for (int x = 0; x < lmwidth; x++) {
            const vec *own = sampleslot(x, y, n, 0);
            vec sum;
            if (n > 1) {
                for (int i = 1; i < n; i++) sum = sum + own[i];
                // Corner and side samples on the right and below are borrowed from the neighbours'
                // slots, so shared positions are not lit twice. At the last column and row they
                // come from the extra ones.
                const vec *right = sampleslot(x + 1, y, n, 0), *down = sampleslot(x, y + 1, n, 0),
                          *diag = sampleslot(x + 1, y + 1, n, 0);
                sum = sum + right[1] + down[1] + diag[1];
                if (n > 2) sum = sum + right[3] + down[2];
            }
            unsigned char *b = &lumelbuffer[(y * lmwidth + x) * 3];
            int vmax = 0, skymax = 0;
            for (int c = 0; c < 3; c++) {
                float fv = cw * own[0][c] + f * sum[c];
                int v = fv >= 0 ? (fv <= 255 ? (int)fv : 255) : 0;
                vmax = std::max(vmax, v);
                skymax = std::max(skymax, (int)b[c]);
                // Light and sky are joined by taking the brighter, not the sum. skymax has to be
                // read first because this line overwrites the sky value.
                b[c] = (unsigned char)std::max(v, (int)b[c]);
            }
            widen(colourmin, colourmax, b);
            if (!bumpsurface) continue;
            vec d = lumeldirf[y * LM_MAXSIZE + x];
            unsigned char enc[3] = {128, 128, 255};
            if (d.x != 0 || d.y != 0 || d.z != 0) {
                if (!normalise(d)) d = vec(0, 0, 1);
                // Sky light counts as coming straight out of the surface. With vmax 200 and skymax
                // 50, the light's direction weighs 150 and the straight one 50.
                vec dd = d * (float)std::max(0, vmax - skymax) + vec(0, 0, (float)skymax);
                if (!normalise(dd)) dd = vec(0, 0, 1);
                for (int c = 0; c < 3; c++) enc[c] = encodedir(dd[c]);
            }
            memcpy(&lumeldirs[(y * lmwidth + x) * 3], enc, 3);
            widen(dirmin, dirmax, enc);
        }
    bool uniform = true;
    for (int c = 0; c < 3; c++)
        if (colourmax[c] - colourmin[c] > lighterror) uniform = false;
    if (uniform) {
        unsigned char mid[3];
        bool dark = true;
        for (int c = 0; c < 3; c++) {
            // The midpoint of the range stands for the surface. If no channel lies more than
            // lighterror above ambient, as with 28 at ambient 20 and error 8, the surface needs no
            // lightmap.
            mid[c] = (unsigned char)((colourmax[c] + colourmin[c]) / 2);
            if (mid[c] > ambient + lighterror) dark = false;
        }
        if (dark) return false;
        bool samedirs = true;
        if (bumpsurface)
            for (int c = 0; c < 3; c++)
                if (dirmax[c] - dirmin[c] > bumperror) samedirs = false;
        // An even colour is not enough on a bump surface: its directions must agree within
        // bumperror too. Then one lumel replaces the block, and setupsurface goes on with the
        // height it saved.
        if (samedirs) {
            memcpy(lumelbuffer, mid, 3);
            if (bumpsurface)
                for (int c = 0; c < 3; c++) lumeldirs[c] = (unsigned char)((dirmax[c] + dirmin[c]) / 2);
            lmwidth = lmheight = 1;
        }
    }
    // This runs after the collapse test, so blurring does not affect that choice. The directions
    // in lumeldirs are left unblurred.
    if (blurlms && (lmwidth > 1 || lmheight > 1)) blurlumels(blurlms);
    return true;
}

} // namespace

// Lights rows a to b - 1 of the block, with origin at row a. A surface in two parts needs two
// calls, first with a = 0 and last with b = lmheight. False means a bad range, a stopped bake or a
// surface that needs no lightmap.
bool generatelumels(float scale, int a, int b, const vec &origin, const lerpvert *lv, int numv, const vec &ustep,
                    const vec &vstep) {
    if (lmwidth < 1 || lmwidth > LM_MAXSIZE || lmheight < 1 || lmheight > LM_MAXSIZE || a < 0 || a >= b ||
        b > lmheight)
        return false;
    if (!lv) numv = 0;
    // Half the distance between lumels: a scale of 0.5 spaces them 2 units apart and gives a
    // tolerance of 1.
    float t = scale > 0 && std::isfinite(scale) ? 0.5f / scale : 0.5f;
    // The first part is lit by lightlist1 and a second part by lightlist2, which belong to the two
    // planes of a folded face.
    const growarray<worldentity *> &lights = a == 0 ? lightlist1 : lightlist2;
    vec offsets[8];
    for (int i = 0; i < 8; i++) offsets[i] = ustep * sampleu[i] + vstep * samplev[i];
    // Cleared for the first part alone, so that the second adds to the same ranges and directions.
    if (a == 0) {
        for (int c = 0; c < 3; c++) {
            colourmin[c] = dirmin[c] = 255;
            colourmax[c] = dirmax[c] = 0;
        }
        if (bumpsurface)
            for (int y = 0; y < lmheight; y++) memset((void *)&lumeldirf[y * LM_MAXSIZE], 0, lmwidth * sizeof(vec));
    }
    int aa = qualitylevel(), n = samplesperlumel(aa);
    int w = lmwidth, rowstride = (w + 1) * n;
    walknormals(lv, numv, b - a);

    bool sky = skybrighter();
    unsigned char skycolour[3], flat[3];
    for (int c = 0; c < 3; c++) {
        skycolour[c] = worldheader.skylight[c];
        flat[c] = (unsigned char)std::max((int)skycolour[c], ambient);
    }
    // The centres of the whole part are lit first, because the refining pass decides by neighbours
    // on all sides.
    for (int row = a; row < b; row++) {
        vec rowpos = origin + vstep * (float)(row - a);
        for (int x = 0; x < w; x++) {
            if (progressstop()) return false;
            vec pos = rowpos + ustep * (float)x, normal = samplenormal(row - a, x);
            vec &centre = *sampleslot(x, row, n, 0);
            lumellight(t, lights, pos, normal, centre, x, row);
            unsigned char *out = &lumelbuffer[(row * w + x) * 3];
            if (!sky) {
                memset(out, ambient, 3);
                continue;
            }
            // Light that already matches the sky in all channels would win over it at the centre,
            // so the sky rays can be saved. Bump surfaces trace them regardless, as the sky's
            // share also shapes the direction.
            bool dimmer = false;
            for (int c = 0; c < 3; c++)
                if (centre[c] < skycolour[c]) dimmer = true;
            if (bumpsurface || !adaptivesample || dimmer) lumelskylight(pos, normal, t, out, lightmodelshadows);
            else memcpy(out, flat, 3);
        }
    }

    if (n > 1)
        for (int row = a; row < b; row++) {
            vec rowpos = origin + vstep * (float)(row - a);
            for (int x = 0; x < w; x++) {
                if (progressstop()) return false;
                vec *slots = sampleslot(x, row, n, 0);
                // Border lumels are refined without this test, as their 3 x 3 block would reach
                // outside the part. An inner lumel with nothing lit around it copies its centre
                // into the other slots.
                if (adaptivesample && x > 0 && x < w - 1 && row > a && row < b - 1 &&
                    !lumelneighbourslit(slots, n, rowstride)) {
                    for (int i = 1; i < n; i++) slots[i] = slots[0];
                    continue;
                }
                vec pos = rowpos + ustep * (float)x, normal = samplenormal(row - a, x);
                refinesamples(lights, pos, normal, offsets, t, x, row, slots, 1, n - 1, 1);
                if (aa == 3) {
                    vec extra[4];
                    refinesamples(lights, pos, normal, offsets, t, x, row, extra, 4, 7, 0);
                    slots[0] = (slots[0] + extra[0] + extra[1] + extra[2] + extra[3]) * (1.0f / 5);
                }
            }
            vec pos = rowpos + ustep * (float)w, normal = samplenormal(row - a, w);
            // In the extra column just slots 1 and 3 are filled, the ones the last real column
            // borrows. Their directions are credited to that column.
            vec *slots = sampleslot(w, row, n, 0);
            lumellight(t, lights, pos + offsets[1], normal, slots[1], w - 1, row);
            if (n > 2) lumellight(t * edgetolerance, lights, pos + offsets[3], normal, slots[3], w - 1, row);
        }

    // The first part of a folded surface ends here; combining waits until the rows below it exist.
    if (b != lmheight) return true;

    if (n > 1) {
        // The extra row supplies slots 1 and 2 to the last real row, and its final entry is the
        // corner shared with the extra column.
        vec rowpos = origin + vstep * (float)(lmheight - a);
        for (int x = 0; x <= w; x++) {
            if (progressstop()) return false;
            vec pos = rowpos + ustep * (float)x, normal = samplenormal(lmheight - a, x);
            vec *slots = sampleslot(x, lmheight, n, 0);
            int lx = std::min(x, w - 1);
            lumellight(t * edgetolerance, lights, pos + offsets[1], normal, slots[1], lx, lmheight - 1);
            if (n > 2) lumellight(t * edgetolerance, lights, pos + offsets[2], normal, slots[2], lx, lmheight - 1);
        }
    }
    return finishlumels(n, aa);
}
