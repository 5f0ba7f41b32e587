// Water and lava surfaces, their colours and the water pass.
#include "worldrender.h"
#include "shader.h"
#include "glentrypoints.h"

#include <SDL_opengl.h>

#include <cmath>

#include "../core/engine.h"
#include "../world/dynent.h"
#include "../world/entity.h"
#include "../world/mapfile.h"
#include "../world/material.h"
#include "../world/worldcommands.h"

// Draws water and lava tops in immediate mode, as rippling grids or flat quads, and runs the water
// pass over the reflection records. drawwaterpass uses shaders or hands over to
// drawfixedwaterpass; both set up GL state, go through reflectbuffers, send the surfaces through
// waterbatch and then put the state back. The vertex helpers read file-level state, so the ripple
// square, the lava scale and fixedwatermode have to be set before vertices are sent.
// renderwaterlod coarsens the grid with distance from the camera. Colours that are all zero in the
// map header fall back to built-in ones.
static void mapcolour(const unsigned char stored[3], const unsigned char fallback[3], unsigned char colour[3]) {
    bool unset = !stored[0] && !stored[1] && !stored[2];
    memcpy(colour, unset ? fallback : stored, 3);
}

void watertint(unsigned char colour[3]) {
    static const unsigned char water[3] = {20, 70, 80};
    mapcolour(worldheader.watercolour, water, colour);
}

void lavatint(unsigned char colour[3]) {
    static const unsigned char lava[3] = {255, 64, 0};
    mapcolour(worldheader.lavacolour, lava, colour);
}

// The surface being rippled, the lava texture's scale and scroll, and the fixed-function colour.
static int ripx1, ripy1, ripsize = 1;
static float lavaxscale = 1, lavayscale = 1, lavascroll = 0;
static float fixedwatercolour[3] = {0, 0, 0}, fixedwateralpha = 1;
// What the fixed-function units expect of each water vertex; the water pass sets it.
static int fixedwatermode = WATERMODE_PLAIN;

// The product is zero on the four edges, so there the angle is t alone and neighbouring surfaces
// of different sizes meet without a gap. In the middle of a square of 32 it is 16 * 16 * 16 * 16 /
// 1024 * 59 / 23, about 164, plus t.
float rippleangle(float vx, float vy, int x1, int y1, int size, float t) {
    float x2 = float(x1 + size), y2 = float(y1 + size), s = float(size > 0 ? size : 1);
    return (vx - x1) * (vy - y1) * (vx - x2) * (vy - y2) / (s * s) * 59 / 23 + t;
}

static float rippletime(int material) {
    if (material == MAT_LAVA) return gamemillis / 2000.0f;
    return gamemillis / (shaderpath ? 600.0f : 300.0f);
}

// One vertex with the attributes its material and path need; w and c are the wave's sine and half
// cosine (0 for flat quads).
static void watervertex(float vx, float vy, float h, float w, float c, int material) {
    if (material == MAT_LAVA)
        glTexCoord2f((vx + lavascroll) * lavaxscale, (vy + lavascroll) * lavayscale);
    else if (shaderpath)
        glTexCoord2f(vx * 0.125f, vy * 0.125f);
    else if (fixedwatermode == WATERMODE_REFRACT) {
        // Alpha runs from 0.2 to 0.3 with the wave. The two units shift their coordinates by c in
        // opposite directions along x, so the two images waver against each other.
        glColor4f(1, 1, 1, fabsf(w) * 0.1f + 0.2f);
        glMultiTexCoord3f_(GL_TEXTURE0_ARB, vx - c, vy + c, h);
        glMultiTexCoord3f_(GL_TEXTURE1_ARB, vx + c, vy + c, h);
    } else if (fixedwatermode == WATERMODE_REFLECT)
        glTexCoord3f(vx + c, vy + c, h);
    else
        glColor4f(fixedwatercolour[0], fixedwatercolour[1], fixedwatercolour[2], fixedwateralpha + fabsf(w) * 0.1f);
    // Has to come last, because GL sends the vertex with the attributes that are current at this
    // call.
    glVertex3f(vx, vy, h);
}

static void ripplevertex(float vx, float vy, float z, float t, int material) {
    float angle = rippleangle(vx, vy, ripx1, ripy1, ripsize, t);
    float w = sinf(angle), c = cosf(angle) * 0.5f;
    // The height runs from z - 1.9 to z - 0.3, so a wave stays below z and swings around the z -
    // 1.1 of flat surfaces.
    watervertex(vx, vy, z + 0.8f * w - 1.1f, w, c, material);
}

// Sends one strip for each column of width step. The step has to divide size, or the grid would
// not end on the far edge. It opens its own strips, so no batch may be open when it is called.
void drawripplesurface(int step, int x, int y, int z, int size, int material) {
    if ((material != MAT_WATER && material != MAT_LAVA) || step <= 0 || size <= 0) return;
    ripx1 = x;
    ripy1 = y;
    ripsize = size;
    float t = rippletime(material);
    for (int cx = x; cx < x + size; cx += step) {
        glBegin(GL_TRIANGLE_STRIP);
        for (int ry = y; ry <= y + size; ry += step) {
            ripplevertex(float(cx), float(ry), float(z), t, material);
            ripplevertex(float(cx + step), float(ry), float(z), t, material);
        }
        glEnd();
        // Vertices of one strip: size 32 at step 8 has 5 rows of 2, and 2 * (31 / 8) + 4 is 10.
        statextraverts += 2 * ((size - 1) / step) + 4;
    }
}

// Sends only the four corners; the caller must have a GL_QUADS batch open.
void drawflatsurface(int x, int y, int z, int xsize, int ysize, int material) {
    float h = z - 1.1f, x1 = float(x), y1 = float(y), x2 = float(x + xsize), y2 = float(y + ysize);
    const float corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    for (const auto &c : corners) watervertex(c[0], c[1], h, 0, 0, material);
    statextraverts += 4;
}

// Returns the grid step, a power of two that grows with distance. With watersubdiv 2, waterlod 1
// and distance 200 the level is 2 + 200 / 64 = 5, so the step is 32.
int calcwatersubdiv(int x, int y, int z, int size) {
    vec cam = cameraent ? cameraent->position : vec();
    float dist;
    if (cam.x >= x && cam.x < x + size && cam.y >= y && cam.y < y + size)
        dist = fabsf(cam.z - z);
    else {
        vec centre(x + size / 2.0f, y + size / 2.0f, z + size / 2.0f);
        vec d(cam.x - centre.x, cam.y - centre.y, cam.z - centre.z);
        // Takes off about half the square's diagonal, so that a large square is judged by its near
        // side rather than its centre.
        dist = sqrtf(d.dot(d)) - size * 1.42f * 0.5f;
    }
    long level = watersubdiv + long(dist) / (32L << waterlod);
    // A shift by such a level would be undefined or overflow, so the step becomes the coarsest one
    // instead.
    if (level < 0 || level > 30) return 1 << 30;
    return 1 << level;
}

// A result of at least 2 * size means that nothing was drawn and the caller may cover this square
// with a coarser cell. A smaller result means that the square is done. A caller that ignores this
// leaves holes in the water.
int renderwaterlod(int x, int y, int z, int size, int material) {
    if (size <= (32 << waterlod)) {
        int step = calcwatersubdiv(x, y, z, size);
        // The step is capped at size, which makes the coarsest grid a single cell.
        if (step < 2 * size) drawripplesurface(step < size ? step : size, x, y, z, size, material);
        return step;
    }
    int step = calcwatersubdiv(x, y, z, size);
    if (step >= 2 * size) return step;
    // A single cell is fine enough here, so the square is not split further.
    if (step >= size) {
        drawripplesurface(size, x, y, z, size, material);
        return step;
    }
    int h = size / 2;
    const int quads[4][2] = {{x, y}, {x + h, y}, {x + h, y + h}, {x, y + h}};
    int steps[4], least = 1 << 30;
    for (int i = 0; i < 4; i++) {
        steps[i] = renderwaterlod(quads[i][0], quads[i][1], z, h, material);
        if (steps[i] < least) least = steps[i];
    }
    // None of the quarters was drawn, and the caller is told so by the same rule.
    if (least >= 2 * size) return least;
    // Fills in the quarters that were left undrawn. With size 128 and steps 64, 128, 64, 128, the
    // first and third drew themselves, the other two are drawn here as one cell each, and the 64
    // returned marks the square as done.
    for (int i = 0; i < 4; i++)
        if (steps[i] >= size) drawripplesurface(h, quads[i][0], quads[i][1], z, h, material);
    return least;
}

static bool ripples(const matsurface &m) { return vertwater && m.cspan == m.rspan; }

// A liquid top drawn as ripples, or as one quad in the caller's batch; ripples need a square.
static void drawliquidtop(const matsurface &m, int material) {
    int x = m.origin[0], y = m.origin[1], z = m.origin[2], size = m.cspan;
    if (ripples(m)) {
        // The outermost square has no larger one to merge into, so if it was left undrawn it is
        // drawn here as one cell.
        if (renderwaterlod(x, y, z, size, material) >= 2 * size) drawripplesurface(size, x, y, z, size, material);
    } else
        drawflatsurface(x, y, z, m.cspan, m.rspan, material);
}

// A water top, opening or closing the batch of flat quads as the surface needs.
static void drawwatertop(const matsurface &m, bool &batch) {
    bool flat = !ripples(m);
    // Ripples begin their own strips and glBegin cannot nest, so an open batch ends before them
    // and a new one begins at the next flat quad.
    if (flat != batch) {
        if (batch) glEnd(); else glBegin(GL_QUADS);
        batch = flat;
    }
    drawliquidtop(m, MAT_WATER);
}

void drawlavasurface(const matsurface &m, gltexture *texture, float scale) {
    if (scale <= 0) scale = 1;
    // A missing texture or a size of zero counts as 1, which keeps the divisions below valid.
    int tw = texture && texture->w > 0 ? texture->w : 1, th = texture && texture->h > 0 ? texture->h : 1;
    // At scale 1 a texture 256 wide gives 8 / 256, one repeat in 32 units. The scroll moves it by
    // one unit a second.
    lavaxscale = 8.0f / (scale * tw);
    lavayscale = 8.0f / (scale * th);
    lavascroll = gamemillis / 1000.0f;
    // With vertwater the material pass opens no batch for lava tops.
    bool ownbatch = vertwater && !ripples(m);
    if (ownbatch) glBegin(GL_QUADS);
    drawliquidtop(m, MAT_LAVA);
    if (ownbatch) glEnd();
}

// Depth 50 with fogdist 150 gives 50 * 0.75 / 150 = 0.25, which plain water raises to 0.6 and
// reflecting water to 0.3, while the other modes keep it. A fogdist of 0 gives 1 at once.
float waterdepthalpha(int depth, int fogdist, int mode) {
    float a = 1;
    if (fogdist) {
        a = depth * 0.75f / fogdist;
        if (a > 0.95f) a = 0.95f;
    }
    float floor = mode == WATERMODE_PLAIN ? 0.6f : mode == WATERMODE_REFLECT ? 0.3f : 0.0f;
    return a < floor ? floor : a;
}

// The result indexes the shader table in drawwaterpass, so the names there have to stand in the
// order of these values. Refraction outranks reflection, and fade counts only together with
// refraction.
int watershadermode(bool reflect, bool refract, bool fade) {
    if (refract) return fade ? WATERMODE_FADE : WATERMODE_REFRACT;
    return reflect ? WATERMODE_REFLECT : WATERMODE_PLAIN;
}

// Needs GL_TEXTURE as the matrix mode and the intended unit active. For an image captured this
// frame it builds the projection from the current view and stores it; otherwise it loads the
// stored one, so an older image stays aligned with the view it belongs to.
void reflecttexmatrix(reflectbuffer &r, bool capturing) {
    if (capturing && r.captured == reflectframe) {
        float projection[16], modelview[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
        glLoadIdentity();
        // Maps clip coordinates from -1..1 to the 0..1 of a texture: -1 becomes 0 and 1 becomes 1.
        // GL applies the last multiplied matrix first, so a vertex passes through modelview and
        // projection before this.
        glTranslatef(0.5f, 0.5f, 0);
        glScalef(0.5f, 0.5f, 1);
        glMultMatrixf(projection);
        glMultMatrixf(modelview);
        glGetFloatv(GL_TEXTURE_MATRIX, r.texmatrix);
    } else
        glLoadMatrixf(r.texmatrix);
}

// Records the pass draws: heights seen this frame with surfaces and, when the pass projects images,
// those images (a card on which no framebuffer completes has none).
static bool drawablerecord(const reflectbuffer &r, bool images) {
    if (r.height < 0 || r.used != reflectframe || r.surfaces.empty()) return false;
    return !images || (r.reflecttex && (!waterrefract || r.refracttex));
}

// An index out of range or a layer without a texture yields fallbacktexture.
static gltexture *slottexture(texslot &slot, int layer) {
    return slot.layers.inrange(layer) && slot.layers[layer].tex ? slot.layers[layer].tex : fallbacktexture;
}

static void bindtexture(unsigned int id) { glBindTexture(GL_TEXTURE_2D, id); }

// Tracks an open batch of flat quads across the surfaces of a record.
struct waterbatch {
    bool open = false;
    void close() {
        if (open) glEnd();
        open = false;
    }
    void draw(const matsurface &m) { drawwatertop(m, open); }
};

// Without a light, the source sits above the middle of the map at the height of the world size and
// takes the ambient colour. waterspec is a percentage: 150 multiplies the colour by 1.5.
static void setlightparams(const worldentity *light, const unsigned char ambient[3]) {
    float ws = float(worldheader.worldsize), spec = waterspec / 100.0f;
    if (light) {
        putparam("lightpos", false, 2, light->o.x, light->o.y, light->o.z, 0);
        putparam("lightcolor", true, 3, light->attr2 / 255.0f * spec, light->attr3 / 255.0f * spec,
                 light->attr4 / 255.0f * spec, 0);
    } else {
        putparam("lightpos", false, 2, ws / 2, ws / 2, ws, 0);
        putparam("lightcolor", true, 3, ambient[0] / 255.0f * spec, ambient[1] / 255.0f * spec,
                 ambient[2] / 255.0f * spec, 0);
    }
    float radius = light && light->attr1 ? float(light->attr1) : ws * 8;
    putparam("lightradius", true, 4, radius, radius, radius, 0);
}

static void drawfixedwaterpass();

// A card with no images to project draws its water plain, as with both switches off, for the pass.
struct plainwaterscope {
    // Member initialisers run before the constructor body clears the switches, so these hold the
    // values the destructor has to put back.
    int reflect = waterreflect, refract = waterrefract;
    bool on = reflectionsfailed();
    plainwaterscope() {
        if (on) waterreflect = waterrefract = 0;
    }
    ~plainwaterscope() {
        if (on) {
            waterreflect = reflect;
            waterrefract = refract;
        }
    }
};

void drawwaterpass() {
    if ((ineditmode && showmat) || !reflectpasscount) return;
    // Lives until the function returns, so the switches also come back after the fixed-function
    // branch. It has to stand before the switches are read below.
    plainwaterscope plainscope;
    if (!shaderpath) {
        drawfixedwaterpass();
        return;
    }
    static shaderentry *shaders[4] = {nullptr, nullptr, nullptr, nullptr};
    static const char *const names[4] = {"water", "waterreflect", "waterrefract", "waterfade"};
    for (int i = 0; i < 4; i++)
        if (!shaders[i]) shaders[i] = findshader(names[i]);
    bool images = waterreflect || waterrefract, fade = waterrefract && waterfade && capfbo;
    vec camera = cameraent ? cameraent->position : vec();

    // The camera may be under the surface as well as above it, so both faces are drawn.
    glDisable(GL_CULL_FACE);
    unsigned char colour[3];
    watertint(colour);
    glColor3ubv(colour);
    texslot &slot = useslot(-MAT_WATER, true);
    activeunit(1);
    glEnable(GL_TEXTURE_2D);
    bindtexture(slottexture(slot, 2)->id);
    activeunit(2);
    glEnable(GL_TEXTURE_2D);
    bindtexture(slottexture(slot, 3)->id);
    // Refracting water blends only when it fades and keeps writing depth. Otherwise the surface is
    // laid over the scene, as its own colour plus the background times its alpha, with depth
    // writes off.
    if (waterrefract) {
        activeunit(3);
        glEnable(GL_TEXTURE_2D);
        if (fade) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
    } else {
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_SRC_ALPHA);
    }
    // The loop expects unit 0 to be active when it binds images and loads their matrices, and it
    // returns to unit 0 after touching unit 3.
    activeunit(0);
    stageparam("camera", false, 0, camera.x, camera.y, camera.z, 0);
    // A high-level program binds the name once: the world's "camera" at 4 must not feed it another value.
    stageparam("camera", false, 4, camera.x, camera.y, camera.z, 0);
    float seconds = gamemillis / 1000.0f;
    stageparam("millis", false, 1, seconds, seconds, seconds, 0);
    useshader(shaders[watershadermode(waterreflect, waterrefract, fade)], nullptr);

    float fogc[4] = {0, 0, 0, 0};
    unsigned char ambient[3];
    if (images) glMatrixMode(GL_TEXTURE);
    glGetFloatv(GL_FOG_COLOR, fogc);
    for (int i = 0; i < 3; i++)
        ambient[i] = worldheader.ambient > worldheader.skylight[i] ? worldheader.ambient : worldheader.skylight[i];

    int blended = -1; // reflection alone: whether the last record blended
    for (auto &r : reflectbuffers) {
        if (!drawablerecord(r, images)) continue;
        float surface = r.height - 1.1f;
        bool below = camera.z < surface;
        if (images) {
            if (reflectionhidden(r)) continue;
            // Without reflections the reflection image is never taken; the refraction stands in.
            unsigned int refraction = below ? r.reflecttex : r.refracttex;
            // From below, reflecttex serves as the refraction image. With waterreflect off and
            // refraction on, unit 0 gets that same image.
            bindtexture(waterreflect || !waterrefract ? r.reflecttex : refraction);
            reflecttexmatrix(r, true);
            if (waterrefract) {
                activeunit(3);
                bindtexture(refraction);
                activeunit(0);
                if (fade) putparam("waterheight", false, 7, surface + 2, surface + 2, surface + 2, 0);
            }
        }
        // With reflection alone the two sides differ: from below the water takes the current fog
        // colour, is opaque and writes depth; from above it blends. As blended starts at -1, the
        // first record drawn sets the state whichever side it is on.
        if (!waterrefract && waterreflect) {
            if (below) putparam("rgbafog", true, 6, fogc[0], fogc[1], fogc[2], 1);
            else putparam("rgbafog", true, 6, 0, 0, 0, 1);
            if (blended != int(!below)) {
                glDepthMask(below ? GL_TRUE : GL_FALSE);
                if (below) glDisable(GL_BLEND); else glEnable(GL_BLEND);
                blended = !below;
            }
        }
        waterbatch batch;
        const worldentity *lastlight = nullptr;
        int lastdepth = -1;
        // Forces the parameters out once for each record. Without it, a first surface that has no
        // light would match the initial null and keep the light of the record before.
        bool first = true;
        for (int i = 0; i < r.surfaces.length(); i++) {
            const matsurface &m = *r.surfaces[i];
            const worldentity *light = m.light && m.light->type == ET_LIGHT ? m.light : nullptr;
            if (first || light != lastlight) {
                // GL allows no such parameter change between glBegin and glEnd, so the quads
                // already begun are finished with their old values.
                batch.close();
                setlightparams(light, ambient);
                lastlight = light;
            }
            if (!waterrefract && (first || m.depth != lastdepth)) {
                batch.close();
                float d = waterdepthalpha(m.depth, waterfog, waterreflect ? WATERMODE_REFLECT : WATERMODE_PLAIN);
                putparam("depth", true, 5, d, 1 - d, 0, 0);
                lastdepth = m.depth;
            }
            first = false;
            batch.draw(m);
        }
        batch.close();
    }

    if (images) {
        // Clears the image projection from unit 0 and leaves the texture stack, so that later
        // transforms do not land on it.
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
    }
    if (waterrefract) {
        activeunit(3);
        glDisable(GL_TEXTURE_2D);
        if (fade) glDisable(GL_BLEND);
    } else {
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }
    activeunit(2);
    glDisable(GL_TEXTURE_2D);
    activeunit(1);
    glDisable(GL_TEXTURE_2D);
    activeunit(0);
    glEnable(GL_CULL_FACE);
    glColor4f(1, 1, 1, 1);
}

// The fixed-function pass: the images mixed by combiners, or plain blended water.
static void drawfixedwaterpass() {
    // nowater forces plain water whatever the two switches say, and refraction outranks
    // reflection.
    bool plain = nowater || (!waterreflect && !waterrefract), refract = !plain && waterrefract;
    vec camera = cameraent ? cameraent->position : vec();
    glDisable(GL_CULL_FACE);
    if (plain) {
        fixedwatermode = WATERMODE_PLAIN;
        glDisable(GL_TEXTURE_2D);
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else if (refract) {
        fixedwatermode = WATERMODE_REFRACT;
        if (!refractfog) configuretexunit(0, "K , T @ Ka", nullptr);
        activeunit(1);
        glEnable(GL_TEXTURE_2D);
        configuretexunit(1, "P , T @ C~a", nullptr);
        activeunit(0);
        glMatrixMode(GL_TEXTURE);
    } else {
        fixedwatermode = WATERMODE_REFLECT;
        configuretexunit(0, "T , K @ Ca", "Ka * P~a");
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_SRC_ALPHA);
        glMatrixMode(GL_TEXTURE);
        // The share of the reflection: the vertices carry no colour of their own here.
        glColor4f(1, 1, 1, 0.5f);
    }
    unsigned char colour[3];
    watertint(colour);
    for (int i = 0; i < 3; i++) fixedwatercolour[i] = colour[i] / 255.0f;

    int blended = -1;
    for (auto &r : reflectbuffers) {
        if (!drawablerecord(r, !plain)) continue;
        float surface = r.height - 1.1f;
        bool below = camera.z < surface;
        if (!plain) {
            if (reflectionhidden(r)) continue;
            if (refract) {
                // Each unit has its own texture matrix, so both are set. With waterreflect on, the
                // first call leaves the wanted matrix in r and the second only has to load it.
                activeunit(1);
                bindtexture(waterreflect ? r.reflecttex : r.refracttex);
                reflecttexmatrix(r, true);
                activeunit(0);
                bindtexture(below ? r.reflecttex : r.refracttex);
                reflecttexmatrix(r, !waterreflect);
            } else {
                bindtexture(r.reflecttex);
                reflecttexmatrix(r, true);
                // The same rule as in the shader pass: opaque with depth writes from below,
                // blended from above, switched only when the side changes.
                if (blended != int(!below)) {
                    glDepthMask(below ? GL_TRUE : GL_FALSE);
                    if (below) glDisable(GL_BLEND); else glEnable(GL_BLEND);
                    blended = !below;
                }
            }
        }
        waterbatch batch;
        int lastdepth = -1;
        for (int i = 0; i < r.surfaces.length(); i++) {
            const matsurface &m = *r.surfaces[i];
            if (!i || m.depth != lastdepth) {
                int mode = plain ? WATERMODE_PLAIN : refract ? WATERMODE_REFRACT : WATERMODE_REFLECT;
                float a = waterdepthalpha(m.depth, waterfog, mode);
                fixedwateralpha = a;
                // Plain water carries its alpha in the vertex colour, which may change inside a
                // batch. The other modes keep it in a texture unit, which may not, so the batch
                // ends first. For reflection a share of 0.3 scales the tint by 0.3 and passes 0.7
                // as alpha.
                if (!plain) {
                    batch.close();
                    if (refract) tinttexunit(0, fixedwatercolour[0], fixedwatercolour[1], fixedwatercolour[2], a);
                    else tinttexunit(0, fixedwatercolour[0] * a, fixedwatercolour[1] * a, fixedwatercolour[2] * a, 1 - a);
                }
                lastdepth = m.depth;
            }
            batch.draw(m);
        }
        batch.close();
    }

    // Each branch undoes what its setup changed; refraction touched neither blending nor depth
    // writes, so it restores only the units and their matrices.
    if (plain) {
        glEnable(GL_TEXTURE_2D);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    } else if (refract) {
        resettexunit(0);
        activeunit(1);
        resettexunit(1);
        glLoadIdentity();
        glDisable(GL_TEXTURE_2D);
        activeunit(0);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
    } else {
        resettexunit(0);
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
    }
    glEnable(GL_CULL_FACE);
    // The water vertices may have left their own colour and alpha current, so plain white is set
    // for whatever is drawn next.
    glColor4f(1, 1, 1, 1);
}
