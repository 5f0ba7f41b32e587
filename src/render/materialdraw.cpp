// Drawing the material surfaces of the visible arrays: water falls, lava, glass and the editor tints.
#include "worldrender.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../world/dynent.h"
#include "../world/mapfile.h"
#include "../world/material.h"
#include "../world/octree.h"
#include "../world/physics.h"
#include "../world/worldcommands.h"
#include "shader.h"

// Collects the material surfaces of the visible or reflected arrays, orders them far to near and
// draws them as quads with as few state changes as it can. drawmaterials calls gathermatsurfs,
// which fills the shared matsort with the camera and the axis order before sorting, because
// comparematdraw reads both from there. It then walks the list, letting a matdrawstate track the
// GL state and the open batch, while the face functions only emit vertices into that batch. With
// showmat in edit mode the surfaces become flat tints, drawn near to far and followed by outlines.
const unsigned char matoutlinecolours[NUMMATERIALS][3] = {
    {0, 0, 0}, {0, 0, 85}, {85, 0, 0}, {0, 85, 85}, {0, 85, 0}, {85, 40, 0}, {85, 85, 0},
};
// Drawn with the blend (zero, one minus source colour): each darkens the channels it holds.
const unsigned char mattintcolours[NUMMATERIALS][3] = {
    {0, 0, 0}, {255, 128, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255}, {0, 128, 255}, {0, 0, 255},
};

// Shared because the comparator receives only two surfaces. It holds the eye in whole units and
// the axes from the strongest view direction to the weakest.
matsortview matsort = {{0, 0, 0}, {0, 1, 2}};

// An orientation holds its axis in the upper bits and its side in bit 0: 5 is axis 2, positive
// side, so a face looking up.
static bool istop(int orient) { return orient == 5; }
// A plain code and the same code raised by MATTINT give the same table index.
static int tintindex(int code) { return code % MATTINT; }

// --- sorting ---

void gathermatsurfs(growarray<matsurface *> &list, float reflectz, bool refract) {
    vec campos;
    float yaw = 0, pitch = 0;
    if (cameraent) {
        campos = cameraent->position;
        yaw = cameraent->yaw;
        pitch = cameraent->pitch;
    }
    // A reflectz of 0 stands for the main view; a reflection is mirrored only while the eye is at
    // or above the surface.
    bool mirrored = reflectz != 0 && !refract && campos.z >= reflectz;
    matsort.camera[0] = int(campos.x);
    matsort.camera[1] = int(campos.y);
    // With the eye at 90 and the surface at 64, the sort uses a height of 64 - 26 = 38.
    matsort.camera[2] = mirrored ? int(reflectz - (campos.z - reflectz)) : int(campos.z);

    vec dir;
    dirfromangles(yaw, mirrored ? -pitch : pitch, 1, 0, dir);
    float weight[3] = {fabsf(dir.x), fabsf(dir.y), fabsf(dir.z)};
    int *axes = matsort.axes;
    axes[0] = 0;
    axes[1] = 1;
    axes[2] = 2;
    // Three compare-and-swap steps are enough to order three axes. Weights 0.2, 0.5, 0.8 take the
    // axes from 0,1,2 through 0,2,1 and 2,0,1 to 2,1,0.
    static const int exchanges[3][2] = {{1, 2}, {0, 1}, {1, 2}};
    for (const auto &e : exchanges)
        if (weight[axes[e[1]]] > weight[axes[e[0]]]) {
            int t = axes[e[0]];
            axes[e[0]] = axes[e[1]];
            axes[e[1]] = t;
        }

    bool showall = ineditmode && showmat;
    for (vertexarray *va = mirrored ? reflectedarrays : visiblearrays; va;
         va = mirrored ? va->nextreflected : va->nextvisible) {
        drawset &set = va->full;
        if (!set.matsurfcount || !set.matsurfs || va->occluded >= 2) continue;
        if (reflectz != 0) {
            // Refraction keeps arrays that start below the surface, other water views those that
            // reach above it; an array across the plane passes both tests.
            if (refract ? va->origin[2] >= reflectz : va->origin[2] + va->size <= reflectz) continue;
        }
        for (int i = 0; i < set.matsurfcount; i++) {
            matsurface &m = set.matsurfs[i];
            bool watertop = m.material == MAT_WATER && istop(m.orientation);
            // In the normal view, water tops and codes from MATTINT up are left out; showall takes
            // everything.
            if (showall || (!watertop && m.material < MATTINT)) list.add(&m);
        }
    }
    sortmatsurfs(list.getbuf(), list.length());
}

// A surface is flat on its own axis, so lo equals hi there. For orientation 5, y extends by rspan,
// x by cspan and z not at all.
static void matextent(const matsurface &m, int k, int &lo, int &hi) {
    int d = m.orientation >> 1;
    lo = m.origin[k];
    hi = lo + (k == (d + 2) % 3 ? m.rspan : k == (d + 1) % 3 ? m.cspan : 0);
}

// A result of 1 puts a after b, which means a is the nearer one and is drawn over b. The first
// axis that separates the two decides.
int comparematdraw(const matsurface *a, const matsurface *b) {
    for (int i = 0; i < 3; i++) {
        int k = matsort.axes[i], p = matsort.camera[k];
        int a1, a2, b1, b2;
        matextent(*a, k, a1, a2);
        matextent(*b, k, b1, b2);
        // Extents that overlap on this axis give no order, so the next axis is tried; extents that
        // merely touch do not count as overlapping.
        if (a2 > b1 && b2 > a1) continue;
        // A surface whose extent spans the eye on this axis counts as the nearer one.
        if (a1 < p && p < a2) return 1;
        if (b1 < p && p < b2) return -1;
        // The extents become distance ranges from the eye. With the eye at 100, a at 110 to 120
        // gives 10 to 20 and b at 140 to 160 gives 40 to 60; 20 <= 40, so a is drawn later.
        int da1 = abs(a1 - p), da2 = abs(a2 - p), db1 = abs(b1 - p), db2 = abs(b2 - p);
        int amax = da1 > da2 ? da1 : da2, amin = da1 > da2 ? da2 : da1;
        int bmax = db1 > db2 ? db1 : db2, bmin = db1 > db2 ? db2 : db1;
        if (amax <= bmin) return 1;
        if (bmax <= amin) return -1;
    }
    // When no axis decides, the lower material code is drawn later.
    if (a->material < b->material) return 1;
    if (a->material > b->material) return -1;
    return 0;
}

// Bottom-up merge sort: every loop is bounded by the run lengths, whatever the comparator answers.
void sortmatsurfs(matsurface **list, int n) {
    if (n < 2) return;
    matsurface **spare = new matsurface *[n];
    matsurface **from = list, **to = spare;
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are clamped to n, so a short tail still merges: with n = 5, width 2 and
            // lo = 4, mid and hi are both 5 and the single entry is just copied.
            int mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = comparematdraw(from[i], from[j]) <= 0 ? from[i++] : from[j++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        matsurface **t = from;
        from = to;
        to = t;
    }
    // After an odd number of passes the result lies in the spare buffer: 5 entries take widths 1,
    // 2 and 4, three passes, and need the copy back.
    if (from != list) memcpy(list, from, sizeof(matsurface *) * n);
    delete[] spare;
}

// --- faces ---

void matfacevertices(int o, int x, int y, int z, int rspan, int cspan, float offset, vec out[4]) {
    // Orientations 6 and 7 are treated as 5, which keeps the facecorners index within 0 to 5.
    o &= 7;
    if (o > 5) o = 5;
    int d = o >> 1, r = (d + 2) % 3, c = (d + 1) % 3;
    for (int k = 0; k < 4; k++) {
        const int *corner = cornercoords[facecorners[o][k]];
        vec v((float)x, (float)y, (float)z);
        // Corner coordinates are in eighths of the span, so 8 lands on the far edge.
        v[r] += corner[r] / 8.0f * rspan;
        v[c] += corner[c] / 8.0f * cspan;
        // Odd faces look along the positive axis, so a positive offset sinks a face into its
        // volume and a negative one lifts it out.
        v[d] += o & 1 ? -offset : offset;
        out[k] = v;
    }
}

// Emits vertices only; the caller must have a GL_QUADS batch open.
void drawmatface(int o, int x, int y, int z, int rspan, int cspan, float offset) {
    vec v[4];
    matfacevertices(o, x, y, z, rspan, cspan, offset, v);
    for (int k = 0; k < 4; k++) glVertex3f(v[k].x, v[k].y, v[k].z);
    statextraverts += 4;
}

bool waterfallvertices(const matsurface &m, int texw, int texh, float scale, float offset, int material, int millis,
                       waterfallvertex out[4]) {
    int d = m.orientation >> 1;
    // Only side faces have a horizontal axis beside their own.
    if (d > 1) return false;
    if (scale <= 0) scale = 1;
    // One repeat of the texture covers its size times scale over 8 units: 256 texels at scale 1
    // cover 32.
    float sx = 8.0f / ((texw > 0 ? texw : 1) * scale), sy = 8.0f / ((texh > 0 ? texh : 1) * scale);
    float scroll, phase;
    if (material == MAT_LAVA) {
        // The lava texture moves 16 units in three seconds, the water texture 16 in one.
        scroll = millis * 16.0f / 3000;
        phase = millis / 2000.0f;
    } else {
        scroll = millis * 16.0f / 1000;
        phase = millis / (shaderpath ? 600.0f : 300.0f);
    }
    float topoffset = 0;
    // Under a liquid surface the top edge drops by 1.1 and, with vertwater, swings by 0.8 around
    // that, so it lies 0.3 to 1.9 below the block's edge.
    if (m.edgeflags & 2) topoffset = vertwater ? sinf(phase) * 0.8f - 1.1f : -1.1f;
    // For d = 0 the horizontal axis is y and rspan runs upwards; for d = 1 it is x and cspan runs
    // upwards.
    int h = d ^ 1, r = (d + 2) % 3;
    int hspan = r == 2 ? m.cspan : m.rspan, vspan = r == 2 ? m.rspan : m.cspan;
    // Corners 0 and 1 form the top edge, 1 and 2 the far side, which walks round the quad in
    // order. The bottom edge can reach down 1.9, the lowest point of the wave above.
    for (int i = 0; i < 4; i++) {
        float v[3] = {float(m.origin[0]), float(m.origin[1]), float(m.origin[2])};
        v[d] += m.orientation & 1 ? -offset : offset;
        if (i == 1 || i == 2) v[h] += hspan;
        if (i < 2) v[2] += vspan + topoffset;
        else if (m.edgeflags & 1) v[2] -= 1.9f;
        memcpy(out[i].pos, v, sizeof(v));
        // Texture coordinates come from world positions, so neighbouring faces continue the
        // pattern. Adding the scroll to the height makes it run downwards as time passes.
        out[i].s = sx * v[h];
        out[i].t = (v[2] + scroll) * sy;
    }
    return true;
}

void drawwaterfallface(const matsurface &m, gltexture *texture, float scale, float offset, int material) {
    waterfallvertex v[4];
    if (!waterfallvertices(m, texture ? texture->w : 1, texture ? texture->h : 1, scale, offset, material, gamemillis, v))
        return;
    for (int i = 0; i < 4; i++) {
        glTexCoord2f(v[i].s, v[i].t);
        glVertex3fv(v[i].pos);
    }
    statextraverts += 4;
}

void drawglassface(int o, int x, int y, int z, int rspan, int cspan, float offset) {
    vec v[4];
    matfacevertices(o, x, y, z, rspan, cspan, offset, v);
    vec camera = cameraent ? cameraent->position : vec();
    int d = (o > 5 ? 5 : o) >> 1;
    for (int k = 0; k < 4; k++) {
        // The view ray mirrored in the face plane, in the cube map's axes.
        vec dir = v[k] - camera;
        dir[d] = -dir[d];
        glTexCoord3f(-dir.y, dir.z, dir.x);
        glVertex3f(v[k].x, v[k].y, v[k].z);
    }
    statextraverts += 4;
}

void showmatoutlines(growarray<matsurface *> &list) {
    // Line mode and offset must be set before glBegin, as GL accepts no such change inside a
    // batch; both are undone after glEnd.
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glBegin(GL_QUADS);
    int last = -1;
    for (int i = 0; i < list.length(); i++) {
        const matsurface &m = *list[i];
        int code = tintindex(m.material);
        if (code != last) {
            glColor3ubv(matoutlinecolours[code]);
            last = code;
        }
        drawmatface(m.orientation, m.origin[0], m.origin[1], m.origin[2], m.rspan, m.cspan, -0.1f);
    }
    glEnd();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
}

// --- drawing ---

float lavapulse(int millis) {
    // Repeats every 2000 ms between 0.5 and 1: 0.5 at 0 ms, 0.75 at 500 ms and 1 at 1000 ms.
    float f = millis / 2000.0f;
    f -= floorf(f);
    return 1 - fabsf(f - 0.5f);
}

void matwatercolour(unsigned char out[4]) {
    const unsigned char *w = worldheader.watercolour;
    // Three zero bytes count as unset and give a mid grey of 128; one non-zero channel is enough
    // for the header's colour to be used as it is.
    bool set = w[0] || w[1] || w[2];
    for (int i = 0; i < 3; i++) out[i] = set ? w[i] : 128;
    out[3] = 192;
}

namespace {

// A layer of a liquid slot: the texture (the fallback when the slot lacks it) and its scale.
struct liquidlayer {
    gltexture *tex;
    float scale;
};

liquidlayer slotlayer(texslot &slot, int layer) {
    // These defaults survive an empty slot, a layer without a texture and a scale of zero or less,
    // so the result can be used without checks.
    liquidlayer l = {fallbacktexture, 1};
    // A slot given only its top texture uses it for the sides as well.
    if (!slot.layers.inrange(layer)) layer = 0;
    if (slot.layers.inrange(layer)) {
        const texlayer &t = slot.layers[layer];
        if (t.tex) l.tex = t.tex;
        if (t.scale > 0) l.scale = t.scale;
    }
    return l;
}

// Mirrors the GL state so that repeated settings cost nothing. The initial values must match the
// real state on entry: depth writes and 2D texturing on, blending off. The setters do not close
// the batch, so callers do that first.
struct matdrawstate {
    bool batch = false, depthmask = true, blend = false, overbright = false;
    GLenum target = GL_TEXTURE_2D;
    int lastmat = -1, lastorient = -1, lastenvmap = 0;
    bool lastenvmapped = false; // of the last glass surface
    bool fogblack = false;
    float fogcolour[4] = {0, 0, 0, 1};
    float normal[3] = {0, 0, 0};

    void closebatch() {
        if (!batch) return;
        glEnd();
        batch = false;
    }
    void openbatch() {
        if (batch) return;
        glBegin(GL_QUADS);
        batch = true;
    }
    void setdepthmask(bool on) {
        if (on == depthmask) return;
        glDepthMask(on ? GL_TRUE : GL_FALSE);
        depthmask = on;
    }
    void setblend(bool on) {
        if (on == blend) return;
        if (on) glEnable(GL_BLEND);
        else glDisable(GL_BLEND);
        blend = on;
    }
    void setoverbright(bool on) {
        if (on == overbright) return;
        if (on) configuretexunit(0, "C * T x 2", nullptr);
        else resettexunit(0);
        overbright = on;
    }
    // 0 for no texturing.
    void settarget(GLenum t) {
        // Without cube-map support, texturing is switched off rather than enabling a target GL
        // does not know.
        if (t == GL_TEXTURE_CUBE_MAP && !capcubemap) t = 0;
        if (t == target) return;
        if (target) glDisable(target);
        if (t) glEnable(t);
        target = t;
    }
    // With blend modes where a black source leaves the background unchanged, black fog lets
    // distant surfaces fade out instead of adding the fog colour a second time.
    void setfog(bool black) {
        if (black == fogblack) return;
        static const float none[4] = {0, 0, 0, 1};
        glFogfv(GL_FOG_COLOR, black ? none : fogcolour);
        fogblack = black;
    }
};

void bindliquid(gltexture *t) { glBindTexture(GL_TEXTURE_2D, t ? t->id : 0); }

} // namespace

void drawmaterials(float reflectz, bool refract) {
    growarray<matsurface *> list;
    gathermatsurfs(list, reflectz, refract);
    // Returns before touching GL, so an empty list needs no clean-up.
    if (list.empty()) return;

    glDisable(GL_CULL_FACE);
    texslot &waterslot = useslot(-MAT_WATER, true);
    liquidlayer watertop = slotlayer(waterslot, 0), waterside = slotlayer(waterslot, 1);
    texslot &lavaslot = useslot(-MAT_LAVA, true);
    liquidlayer lavatop = slotlayer(lavaslot, 0), lavaside = slotlayer(lavaslot, 1);
    unsigned char watercolour[4];
    matwatercolour(watercolour);
    static shaderentry *lavashader = nullptr, *glassshader = nullptr;
    if (!lavashader) lavashader = findshader("lava");
    if (!glassshader) glassshader = findshader("glass");

    matdrawstate st;
    // Must be read before the first setfog, which replaces GL's colour and later restores it from
    // this copy.
    glGetFloatv(GL_FOG_COLOR, st.fogcolour);
    bool showall = ineditmode && showmat;
    vec camera = cameraent ? cameraent->position : vec();

    for (int n = 0; n < list.length(); n++) {
        // The tints write depth, so they go near to far: under the usual depth test a nearer one
        // hides those behind it instead of darkening on top of them.
        matsurface &m = *list[showall ? list.length() - 1 - n : n];
        int mat = m.material, orient = m.orientation;
        // The raised code sends all materials to the default branches, as tints.
        if (showall && mat < MATTINT) mat += MATTINT;
        bool envmapped = mat == MAT_GLASS && m.envmap && glassenv;
        if (mat != st.lastmat || orient != st.lastorient ||
            (st.lastenvmap && mat == MAT_GLASS && m.envmap != st.lastenvmap)) {
            bool fogblack = st.fogblack;
            switch (mat) {
            case MAT_WATER:
                // Side faces of different orientations share a texture, so the open batch simply
                // goes on.
                if (st.lastmat == MAT_WATER && istop(st.lastorient) == istop(orient)) break;
                st.closebatch();
                if (st.lastmat != MAT_WATER) {
                    st.setdepthmask(false);
                    st.setblend(true);
                    st.setoverbright(false);
                    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR);
                    glColor3ubv(watercolour);
                    useshader(stdshaderfogged, nullptr);
                    fogblack = true;
                }
                st.settarget(GL_TEXTURE_2D);
                bindliquid(istop(orient) ? watertop.tex : waterside.tex);
                break;
            case MAT_LAVA:
                if (st.lastmat == MAT_LAVA && !istop(st.lastorient) && !istop(orient)) break;
                st.closebatch();
                if (st.lastmat != MAT_LAVA) {
                    // Lava is opaque, so it writes depth and does not blend.
                    st.setdepthmask(true);
                    st.setblend(false);
                    // The fixed pipeline doubles colour times texture: a pulse of 0.5 shows the
                    // plain texture and 1 shows it twice as bright.
                    if (!shaderpath) st.setoverbright(true);
                    // The lava shader reads the pulse from the colour as well.
                    float grey = lavapulse(gamemillis);
                    glColor3f(grey, grey, grey);
                    useshader(lavashader, nullptr);
                    fogblack = false;
                }
                st.settarget(GL_TEXTURE_2D);
                bindliquid(istop(orient) ? lavatop.tex : lavaside.tex);
                break;
            case MAT_GLASS: {
                // A change between mapped and unmapped glass needs the whole set-up again.
                bool lastglass = st.lastmat == MAT_GLASS && st.lastenvmapped == envmapped;
                if (envmapped && (!lastglass || orient != st.lastorient)) {
                    int d = orient >> 1;
                    // Orientation 5 gives (0, 0, 1) and orientation 2 gives (0, -1, 0).
                    for (int k = 0; k < 3; k++) st.normal[k] = k == d ? (orient & 1 ? 1.0f : -1.0f) : 0.0f;
                    glNormal3fv(st.normal);
                }
                if ((envmapped && (st.target != GL_TEXTURE_CUBE_MAP || m.envmap != st.lastenvmap)) || !lastglass) {
                    st.closebatch();
                    if (envmapped) {
                        st.settarget(GL_TEXTURE_CUBE_MAP);
                        if (m.envmap != st.lastenvmap) glBindTexture(GL_TEXTURE_CUBE_MAP, envmaptexture(m.envmap));
                        if (!st.lastenvmap && shaderpath) stageparam("camera", false, 4, camera.x, camera.y, camera.z, 0);
                        st.lastenvmap = m.envmap;
                    }
                    if (!lastglass) {
                        st.setblend(true);
                        st.setoverbright(false);
                        st.setdepthmask(false);
                        if (envmapped) {
                            if (shaderpath) {
                                glBlendFunc(GL_ONE, GL_SRC_ALPHA);
                                glColor3f(0, 0.5f, 1);
                                useshader(glassshader, nullptr);
                            } else {
                                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                                glColor4f(0.8f, 0.9f, 1.0f, 0.25f);
                                // Ordinary alpha blending needs the real fog colour; black fog
                                // would darken distant glass.
                                fogblack = false;
                            }
                        } else {
                            st.settarget(0);
                            glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
                            // With this blend the glass keeps 70 percent of the red behind it, 85
                            // percent of the green and all the blue.
                            glColor3f(0.3f, 0.15f, 0);
                            useshader(stdshaderfoggednotexture, nullptr);
                            fogblack = true;
                        }
                    }
                }
                st.lastenvmapped = envmapped;
                break;
            }
            default:
                if (mat == st.lastmat) break;
                // Going from one tint to another changes only the colour, which GL allows inside
                // an open batch.
                if (st.lastmat < MATTINT) {
                    st.closebatch();
                    st.setdepthmask(true);
                    st.setblend(true);
                    st.setoverbright(false);
                    glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
                    st.settarget(0);
                    useshader(stdshaderfoggednotexture, nullptr);
                    fogblack = true;
                }
                glColor3ubv(mattintcolours[tintindex(mat)]);
                break;
            }
            st.lastmat = mat;
            st.lastorient = orient;
            st.setfog(fogblack);
        }

        switch (mat) {
        case MAT_GLASS:
            st.openbatch();
            if (envmapped) {
                if (shaderpath) glNormal3fv(st.normal);
                drawglassface(orient, m.origin[0], m.origin[1], m.origin[2], m.rspan, m.cspan, 0.1f);
            } else drawmatface(orient, m.origin[0], m.origin[1], m.origin[2], m.rspan, m.cspan, 0.1f);
            break;
        case MAT_WATER:
            // Water tops belong to the water pass.
            if (istop(orient)) break;
            st.openbatch();
            drawwaterfallface(m, waterside.tex, waterside.scale, 0.1f, MAT_WATER);
            break;
        case MAT_LAVA:
            if (istop(orient)) {
                // With vertwater the lava top is drawn with no batch open here; a change from side
                // faces to tops has already closed theirs.
                if (!vertwater) st.openbatch();
                drawlavasurface(m, lavatop.tex, lavatop.scale);
            } else {
                st.openbatch();
                drawwaterfallface(m, lavaside.tex, lavaside.scale, 0.1f, MAT_LAVA);
            }
            break;
        default:
            st.openbatch();
            drawmatface(orient, m.origin[0], m.origin[1], m.origin[2], m.rspan, m.cspan, -0.1f);
            break;
        }
    }

    // The batch has to end first, because the state changes that follow are not allowed inside it.
    st.closebatch();
    st.setdepthmask(true);
    st.setblend(false);
    st.setoverbright(false);
    st.setfog(false);

    if (showall) {
        useshader(stdshaderfoggednotexture, nullptr);
        showmatoutlines(list);
    }

    glEnable(GL_CULL_FACE);
    // Comes after the outlines, which rely on the tints having left texturing off.
    st.settarget(GL_TEXTURE_2D);
}
