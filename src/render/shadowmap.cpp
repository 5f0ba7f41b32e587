// Shadow maps: the models drawn from the light into a colour texture holding depths, which the world
// passes read through the shadow-map shader variants on the faces that face the light.
#include "worldrender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <SDL.h>
#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../game/game.h"
#include "../world/dynent.h"
#include "../world/mapfile.h"
#include "../world/physics.h"
#include "glentrypoints.h"
#include "shader.h"

#ifndef GL_RGB16F_ARB
#define GL_RGB16F_ARB 0x881B
#endif

static void blurshadowmapchanged();
static void blursmsigmachanged();
static void shadowmapanglechanged();

// GL set-up turns shadow maps on where the card has float textures; script can turn them off, and on
// again only there, so the saved value reads back on the next start.
VARFP(shadowmap, 0, 0, 1, {
    if (!capfloattex) shadowmap = 0;
});
// The value is a power of two: 7 to 11 give maps of 128 to 2048 texels a side, and the default 9
// gives 512. A change frees the targets, and drawshadowmap makes them again at the new size.
VARFP(shadowmapsize, 7, 9, 11, freeshadowmap());
VARP(shadowmapradius, 64, 96, 256);
VAR(shadowmapheight, 0, 32, 128);
VARP(shadowmapdist, 128, 256, 512);
VARFP(fpshadowmap, 0, 0, 1, freeshadowmap());
VARFP(shadowmapprecision, 0, 0, 1, freeshadowmap());
// Zero derives the colour from the world's own light, 1 to 255 is a grey level, and larger values
// are packed red, green and blue; see shadowmapambientcolour.
VAR(shadowmapambient, 0, 0, 0xFFFFFF);
VARFP(blurshadowmap, 0, 1, 3, blurshadowmapchanged());
VARFP(blursmsigma, 1, 100, 200, blursmsigmachanged());
VAR(blurtile, 0, 1, 1);
// Both biases are divided by shadowmapdist before they reach the shaders: 5 over a distance of 256
// is a depth offset of about 0.02.
VARP(shadowmapbias, 0, 5, 1024);
VARP(shadowmappeelbias, 0, 20, 1024);
VAR(shadowmapcasters, 1, 0, 0);
VAR(smscissor, 0, 1, 1);
VAR(smdepthpeel, 0, 1, 1);
VARF(shadowmapangle, 0, 0, 360, shadowmapanglechanged());
VAR(debugsm, 0, 0, 1);

// A zero shadowframebuffer while shadowtexture is set means the map is drawn in a corner of the
// window and copied out. The code tests for that throughout.
unsigned int shadowtexture = 0, shadowframebuffer = 0, shadowdepthbuffer = 0, blurtexture = 0, blurframebuffer = 0;
int shadowtexsize = 0;
vec shadowfocus;
// The camera's remainder within one texel, set by drawshadowmap. projectshadowbox must add the
// same values as the light's view matrix, or boxes and drawn models would drift apart.
float shadowsnapoffset[2] = {0, 0};
double shadowprojmatrix[16], shadowviewmatrix[16];
bool shadowmappass = false;
// Left, bottom, right and top in map coordinates. It starts inside out, so the first caster's min
// and max replace all four values.
float shadowmapcasterrect[4] = {1, 1, -1, -1};
// One bit per tile of a 32 by 32 grid, one word per row. The 33rd word stays zero as the end mark
// tileruns relies on.
unsigned int blurtilemask[33];
float blurtapweights[4], blurtapoffsets[4];

// The light stays straight above: the faces were split by that direction when the arrays were built.
static void shadowmapanglechanged() { shadowmapdir = vec(0, 0, 1); }

// A nonzero shadowmapangle leaves the direction as shadowmapanglechanged set it, which is also
// straight up.
void shadowdirfromlights() {
    if (shadowmapangle) return;
    shadowmapdir = vec(0, 0, 1);
}

// Builds half of a symmetric Gaussian: one centre weight and n outer weights, each standing for a
// pair of taps. A radius of 0 returns early and keeps the previous kernel.
void makeblurkernel() {
    int n = blurshadowmap;
    if (n < 1 || n > 3) return;
    memset(blurtapweights, 0, sizeof(blurtapweights));
    memset(blurtapoffsets, 0, sizeof(blurtapoffsets));
    float sigma = 2 * n * blursmsigma / 100.0f;
    blurtapweights[0] = 1 / sigma;
    float total = 1 / sigma;
    for (int i = 0; i < n; i++) {
        // With n = 1 and blursmsigma 100, sigma is 2, so a = 0.5 and b = 0.441. The outer weight
        // is 0.941 and its offset 1 + 0.441 / 0.941 = 1.469 texels.
        float a = float(std::exp(-double(2 * i) * (2 * i) / (2.0 * sigma * sigma)) / sigma);
        float b = float(std::exp(-double(2 * i + 1) * (2 * i + 1) / (2.0 * sigma * sigma)) / sigma);
        blurtapweights[i + 1] = a + b;
        blurtapoffsets[i + 1] = (2 * i + 1) + b / (a + b) - blurtapoffsets[i];
        // Outer weights count twice, once for each side. In the example the total is 2.383, and
        // the weights end as 0.210 and 0.395, where 0.210 + 2 * 0.395 = 1, so the blur keeps the
        // overall level.
        total += 2 * (a + b);
    }
    for (int i = 0; i <= n; i++) blurtapweights[i] /= total;
}

static void blurshadowmapchanged() { makeblurkernel(); }
static void blursmsigmachanged() { makeblurkernel(); }

// The zeroed names matter as much as the deletes: drawshadowmap takes a zero shadowtexture as the
// order to build everything again, and a second call here finds nothing to delete.
void freeshadowmap() {
    if (shadowframebuffer) glDeleteFramebuffers_(1, &shadowframebuffer);
    if (shadowtexture) glDeleteTextures(1, &shadowtexture);
    if (shadowdepthbuffer) glDeleteRenderbuffers_(1, &shadowdepthbuffer);
    if (blurframebuffer) glDeleteFramebuffers_(1, &blurframebuffer);
    if (blurtexture) glDeleteTextures(1, &blurtexture);
    shadowframebuffer = shadowtexture = shadowdepthbuffer = blurframebuffer = blurtexture = 0;
}

namespace {

// Both shader paths draw the map; the fixed path keeps the models' planar shadows.
bool shadowmappath() { return shaderpath != 0; }

int windowsmallside() { return screensurface ? std::min(screensurface->w, screensurface->h) : 0; }

// Halving keeps a power of two: 1024 in an 800 by 600 window becomes 512. Without a window the
// side is 0 and the result falls to 1.
int fitwindow(int size) {
    int side = windowsmallside();
    while (size > 1 && size > side) size /= 2;
    return size;
}

bool framebuffercomplete() { return glCheckFramebufferStatus_(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT; }

// Tries framebuffer objects first, going down the format lists until the driver reports a complete
// set, then falls back to a texture filled from the window. Does nothing while a texture exists,
// so freeshadowmap must come first when settings change.
void makeshadowmaptargets() {
    if (shadowtexture || !shadowmappath()) return;
    shadowtexsize = std::min(1 << shadowmapsize, hwtexsize);
    glGenTextures(1, &shadowtexture);
    static const GLenum colourformats[] = {GL_RGB16F_ARB, GL_RGB16, GL_RGB, GL_RGB8};
    static const GLenum depthformats[] = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16,
                                          GL_DEPTH_COMPONENT32};
    int s = shadowtexsize;
    if (capfbo && glGenFramebuffers_) {
        glGenFramebuffers_(1, &shadowframebuffer);
        glBindFramebuffer_(GL_FRAMEBUFFER_EXT, shadowframebuffer);
        // The settings pick where the list is entered: 0 for floating point, 1 for 16-bit
        // channels, 2 for plain GL_RGB. Later entries serve as fallbacks, so a refused format
        // costs precision and not the shadows.
        int start = fpshadowmap && capfloattex ? 0 : (shadowmapprecision ? 1 : 2);
        GLenum colour = 0;
        for (int i = start; i < 4 && !colour; i++) {
            sendtexels(shadowtexture, s, s, nullptr, 3, false, colourformats[i], GL_TEXTURE_2D);
            glFramebufferTexture2D_(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, shadowtexture, 0);
            if (framebuffercomplete()) colour = colourformats[i];
        }
        bool depth = false;
        if (colour) {
            glGenRenderbuffers_(1, &shadowdepthbuffer);
            glBindRenderbuffer_(GL_RENDERBUFFER_EXT, shadowdepthbuffer);
            for (int i = 0; i < 4 && !depth; i++) {
                glRenderbufferStorage_(GL_RENDERBUFFER_EXT, depthformats[i], s, s);
                glFramebufferRenderbuffer_(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                           shadowdepthbuffer);
                depth = framebuffercomplete();
            }
        }
        if (colour && depth) {
            // The blur target takes the colour format that was just accepted and shares the depth
            // buffer. With a depth buffer on both, either framebuffer can receive the caster pass
            // after the swap in drawshadowmap.
            glGenTextures(1, &blurtexture);
            sendtexels(blurtexture, s, s, nullptr, 3, false, colour, GL_TEXTURE_2D);
            glGenFramebuffers_(1, &blurframebuffer);
            glBindFramebuffer_(GL_FRAMEBUFFER_EXT, blurframebuffer);
            glFramebufferTexture2D_(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, blurtexture, 0);
            glFramebufferRenderbuffer_(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                       shadowdepthbuffer);
            glBindFramebuffer_(GL_FRAMEBUFFER_EXT, 0);
            return;
        }
        // One of the two searches failed. The framebuffer names go back to zero so later code
        // takes the window path, but the texture name is kept and filled again below.
        glBindFramebuffer_(GL_FRAMEBUFFER_EXT, 0);
        glDeleteFramebuffers_(1, &shadowframebuffer);
        shadowframebuffer = 0;
        if (shadowdepthbuffer) glDeleteRenderbuffers_(1, &shadowdepthbuffer);
        shadowdepthbuffer = 0;
    }
    // The window path can draw no larger than the window, so the size shrinks to fit.
    shadowtexsize = fitwindow(shadowtexsize);
    sendtexels(shadowtexture, shadowtexsize, shadowtexsize, nullptr, 3, false, GL_RGB, GL_TEXTURE_2D);
}

// The light direction's horizontal part in the camera's frame.
void lightslant(float &x, float &y) {
    float yaw = cameraent ? cameraent->yaw * float(M_PI) / 180 : 0, c = cosf(-yaw), s = sinf(-yaw);
    // Turned by minus the yaw, as the view matrix turns the world. With the light straight up both
    // results are zero and the map is a plain view from above.
    float dx = -shadowmapdir.x, dy = -shadowmapdir.y;
    x = dx * c - dy * s;
    y = dx * s + dy * c;
}

// A box of horizontal radius k and half-height z about centre, in map coordinates -1..1.
void projectshadowbox(const vec &centre, float k, float z, float &x1, float &y1, float &x2, float &y2) {
    vec c = cameraent ? cameraent->position : vec();
    float yaw = cameraent ? cameraent->yaw * float(M_PI) / 180 : 0, pitch = cameraent ? cameraent->pitch : 0;
    float cs = cosf(-yaw), sn = sinf(-yaw), X, Y;
    lightslant(X, Y);
    vec d = centre - c;
    float R = float(shadowmapradius);
    float lx = d.x * cs - d.y * sn + X * d.z + shadowsnapoffset[0];
    float ly = d.x * sn + d.y * cs + Y * d.z + shadowsnapoffset[1] + R * cosf(pitch * float(M_PI) / 180);
    // A slanted light shifts the top and bottom of the box apart, so both ends are projected and
    // the outer ones kept. With radius 96, a box centred at lx = 0 with k = 8 and no slant spans
    // -0.083 to 0.083.
    float ax = lx - X * z, bx = lx + X * z, ay = ly - Y * z, by = ly + Y * z;
    x1 = (std::min(ax, bx) - k) / R;
    x2 = (std::max(ax, bx) + k) / R;
    y1 = (std::min(ay, by) - k) / R;
    y2 = (std::max(ay, by) + k) / R;
}

// -1 gives tile 0, 0 gives 16, and 1 would give 32 but is clamped to 31. Values off the map land
// on the edge tiles, so callers rule out boxes that miss the map first.
int tileof(float v) { return std::clamp(int((v + 1) * 16), 0, 31); }

// The blur's reach of 2n texels plus two spare, in map coordinates where a texel is 2 / size.
// Radius 1 on a 512 map gives 8 / 512, or four texels. The max avoids dividing by zero before a
// map exists.
float blurmargin() { return 2.0f * (2 * blurshadowmap + 2) / std::max(shadowtexsize, 1); }

// The caster and receiver shaders, then the blur shaders by axis and radius; looked up on first use,
// since the shader file defines them after start-up.
shaderentry *shadowmapshaders[2 + 2 * 3];

shaderentry *shadowmapshader(int which, const char *name) {
    shaderentry *&s = shadowmapshaders[which];
    // A failed lookup leaves the slot null, so the next call tries again.
    if (!s) s = findshader(name);
    return s;
}

shaderentry *blurshader(int axis, int n) {
    fixedstring name;
    formatstr(name, "blur%c%d", axis ? 'y' : 'x', n);
    // Slots 0 and 1 hold the caster and receiver. Radius 1 in x lands in slot 2 and radius 3 in y
    // in slot 7, the last one, so n must stay within 1 to 3.
    return shadowmapshader(2 + axis * 3 + n - 1, name);
}

void drawshadowcasters() {
    if (shaderentry *caster = shadowmapshader(0, "shadowmapcaster")) useshader(caster, nullptr);
    // The count, rectangle and tiles describe one frame's casters and must be emptied before the
    // actors draw, since noteshadowcaster only adds to them. isshadowreceiver reads them for the
    // rest of the frame.
    shadowmapcasters = 0;
    shadowmapcasterrect[0] = shadowmapcasterrect[1] = 1;
    shadowmapcasterrect[2] = shadowmapcasterrect[3] = -1;
    memset(blurtilemask, 0, sizeof(blurtilemask));
    // inshadowrange answers false outside this flag, so it has to be up for the whole of
    // drawactors and down again before the normal view is drawn.
    shadowmappass = true;
    int size = shadowtexsize;
    if (smscissor) {
        int ox = shadowframebuffer ? 0 : screensurface->w - size, oy = shadowframebuffer ? 0 : screensurface->h - size;
        // Holds drawing two texels inside the map, so the border keeps its cleared zeros. In the
        // window path the map sits in the corner at the far end of both axes, hence ox and oy.
        glScissor(ox + 2, oy + 2, size - 4, size - 4);
        glEnable(GL_SCISSOR_TEST);
    }
    if (gameclient) gameclient->drawactors();
    if (smscissor) glDisable(GL_SCISSOR_TEST);
    shadowmappass = false;
}

// The runs of marked tiles, each as few rectangles as the rows allow: calls f(x0, y0, x1, y1) in tiles,
// the far edges exclusive. Clears the mask it is given.
template <class F> void tileruns(unsigned int mask[33], F f) {
    // Takes the lowest run of set bits in a row, then extends it down through rows that hold the
    // whole run. If rows 3 and 4 both have tiles 5 to 7 set, f gets (5, 3, 8, 5) once.
    for (int r = 0; r < 32; r++)
        while (mask[r]) {
            int x0 = __builtin_ctz(mask[r]), x1 = x0;
            while (x1 < 31 && mask[r] & (1u << (x1 + 1))) x1++;
            // A run ending at bit 31 is handled apart because shifting a 32-bit value by 32 is
            // undefined.
            unsigned int run = (x1 == 31 ? ~0u : (1u << (x1 + 1)) - 1) & ~((1u << x0) - 1);
            int r1 = r;
            for (; (mask[r1] & run) == run; r1++) mask[r1] &= ~run; // word 32 stays empty and ends it
            f(x0, r, x1 + 1, r1);
        }
}

// A quad over map coordinates u0..u1, v0..v1 (0..1), at positions -1..1.
void mapquad(float u0, float v0, float u1, float v1) {
    texturedquad(2 * u0 - 1, 2 * v0 - 1, 2 * u1 - 1, 2 * v1 - 1, u0, v0, u1, v1);
}

// The corners of a rectangle, inside the caller's glBegin.
void rectvertices(float x0, float y0, float x1, float y1) {
    // The corners go round the rectangle, so the same order serves GL_QUADS and GL_LINE_LOOP.
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
}

// The receivers under the casters, into the map's blue: where the casters' depths stand, the nearest
// world surface below them, so shadows stop at the first floor they meet.
void peelreceivers() {
    // Blending by maximum is needed below; without it the step is skipped and the map keeps the
    // casters' values alone. The light's matrices and the casters' depth buffer must still be in
    // place.
    if (!capminmax || !glBlendEquation_) return;
    if (shaderentry *receiver = shadowmapshader(1, "shadowmapreceiver")) useshader(receiver, nullptr);
    activeunit(0);
    glDisable(GL_TEXTURE_2D);
    if (capvbo) {
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    // The world passes cull front faces; whoever calls with culling off gets it back off.
    GLboolean culling = glIsEnabled(GL_CULL_FACE);
    GLint cullmode = GL_FRONT;
    glGetIntegerv(GL_CULL_FACE_MODE, &cullmode);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // Depth writes stay off so that every receiver is tested against the casters' depths and not
    // against another receiver's. GL_GREATER passes surfaces farther from the light than the
    // caster, and where no caster drew, nothing is beyond the default cleared depth of 1.
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_GREATER);
    if (!apple_minmax_bug) glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_FALSE);
    glEnable(GL_BLEND);
    // Taking the maximum makes the result independent of the order in which the arrays are drawn.
    glBlendEquation_(GL_MAX_EXT);
    glBlendFunc(GL_ONE, GL_ONE);
    glPushMatrix();
    resetvaorigin();
    renderstate state;
    vertexformat fmt = currentvertexformat();
    bool first = true;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        // isshadowreceiver depends on the rectangle and tiles of this frame's casters, so this
        // loop has to follow drawshadowcasters.
        if (va->frustumclass > VIS_PARTIAL || !isshadowreceiver(va)) continue;
        drawset &d = currentdrawset(va);
        if (!d.tris) continue;
        setvaorigin(va, false);
        // The pointer is set again only when the vertices moved.
        bool changed = first || !capvbo || !va->vbuf;
        if (capvbo) {
            if (va->vbuf != state.vbuf) {
                glBindBuffer_(GL_ARRAY_BUFFER_ARB, va->vbuf);
                state.vbuf = va->vbuf;
                changed = true;
            }
            if (d.ibuf != state.ebuf) {
                glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, d.ibuf);
                state.ebuf = d.ibuf;
            }
        }
        if (changed) {
            uintptr_t vertices = capvbo && va->vbuf ? 0 : (uintptr_t)va->vertexdata;
            glVertexPointer(3, fmt.floatpos ? GL_FLOAT : GL_SHORT, fmt.bytes, (const void *)vertices);
            first = false;
        }
        drawvaelements(va, d.tris * 3, d.indices, va->minvert, va->maxvert);
        statextravaverts += va->vertcount;
    }
    glPopMatrix();
    resetvaorigin(); // the cached origin belonged to the light's view
    glDisable(GL_BLEND);
    glBlendEquation_(GL_FUNC_ADD_EXT);
    glCullFace(cullmode);
    if (!culling) glDisable(GL_CULL_FACE);
    // Depth and colour state return to fixed values, not to saved ones; just the culling state is
    // read back from before.
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    if (!apple_minmax_bug) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (capvbo) {
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glEnable(GL_TEXTURE_2D);
}

// Both blur passes over the casters' area (x, y, w, h in texels of the map): x into the blur target,
// y back into the map; without framebuffers each pass is drawn in the window and copied back.
void blurmap(int x0, int y0, int w, int h) {
    int n = blurshadowmap, size = shadowtexsize;
    // The kernel is otherwise made by changes to its settings, so it may still be empty at the
    // first blur.
    if (blurtapweights[0] == 0) makeblurkernel();
    GLboolean depth = glIsEnabled(GL_DEPTH_TEST), culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // Grown by the blur's reach on each side: x0 = 192 and w = 128 with radius 1 become x = 190
    // and bw = 132. The clamps then keep the two-texel border out, moving the near edge and
    // shortening the width together so the far edge stays put.
    int x = x0 - 2 * n, y = y0 - 2 * n, bw = w + 4 * n, bh = h + 4 * n;
    if (x < 2) {
        bw -= 2 - x;
        x = 2;
    }
    if (y < 2) {
        bh -= 2 - y;
        y = 2;
    }
    bw = std::min(bw, size - 2 - x);
    bh = std::min(bh, size - 2 - y);
    int ox = shadowframebuffer ? 0 : screensurface->w - size, oy = shadowframebuffer ? 0 : screensurface->h - size;
    if (smscissor) {
        // A caster area lying wholly in the border can leave a negative size, which glScissor
        // rejects as an error.
        glScissor(x + ox, y + oy, std::max(bw, 0), std::max(bh, 0));
        glEnable(GL_SCISSOR_TEST);
    }
    activeunit(0);
    for (int axis = 0; axis < 2; axis++) {
        if (shaderentry *b = blurshader(axis, n)) useshader(b, nullptr);
        const float *wt = blurtapweights, *o = blurtapoffsets;
        putparam("blurweights", true, 0, wt[0], wt[1], wt[2], wt[3]);
        // Divided by the map size to turn texels into texture coordinates. The first pair holds
        // the step along the blurred axis and zero along the other, so swapping them turns the x
        // pass into the y pass.
        float first = o[1] / size, zero = o[0] / size;
        putparam("bluroffsets", true, 1, axis ? zero : first, axis ? first : zero, o[2] / size, o[3] / size);
        if (shadowframebuffer) {
            glBindFramebuffer_(GL_FRAMEBUFFER_EXT, axis ? shadowframebuffer : blurframebuffer);
            glBindTexture(GL_TEXTURE_2D, axis ? blurtexture : shadowtexture);
        } else
            glBindTexture(GL_TEXTURE_2D, shadowtexture);
        glBegin(GL_QUADS);
        if (blurtile) {
            unsigned int mask[33];
            // tileruns clears what it is given, while the second pass and isshadowreceiver still
            // need the tiles, so each pass works on a copy.
            memcpy(mask, blurtilemask, sizeof(mask));
            tileruns(mask, [](int tx0, int ty0, int tx1, int ty1) {
                mapquad(tx0 / 32.0f, ty0 / 32.0f, tx1 / 32.0f, ty1 / 32.0f);
            });
        } else
            mapquad(0, 0, 1, 1);
        glEnd();
        if (!shadowframebuffer && bw > 0 && bh > 0)
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x, y, x + ox, y + oy, bw, bh);
    }
    if (smscissor) glDisable(GL_SCISSOR_TEST);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (culling) glEnable(GL_CULL_FACE);
}

} // namespace

// Fills the map for the current camera. It must run before the world passes, which use the
// matrices, texture and caster tiles it leaves behind. With no casters the copy and blur are
// skipped, and isshadowreceiver then turns every array down.
void drawshadowmap() {
    if (!shadowmap || !shadowmappath() || !screensurface) return;
    int size = std::min(1 << shadowmapsize, hwtexsize);
    if (!shadowframebuffer) size = fitwindow(size);
    // In the window path the size also follows the window, so a resize can outdate the texture
    // without any setting changing.
    if (shadowtexture && size != shadowtexsize && !shadowframebuffer) freeshadowmap();
    if (!shadowtexture) makeshadowmaptargets();
    if (!shadowtexture) return;
    size = shadowtexsize;
    int ww = screensurface->w, wh = screensurface->h;

    if (shadowframebuffer) {
        if (blurframebuffer) {
            // Framebuffers and textures are swapped together so each framebuffer still names the
            // texture attached to it.
            std::swap(shadowframebuffer, blurframebuffer);
            std::swap(shadowtexture, blurtexture);
        }
        glBindFramebuffer_(GL_FRAMEBUFFER_EXT, shadowframebuffer);
        glViewport(0, 0, size, size);
    } else
        glViewport(ww - size, wh - size, size, size);

    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    float R = float(shadowmapradius), D = float(shadowmapdist), H = float(shadowmapheight);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The view's depth runs from -D to D around shadowfocus.z. The range tests use the half below
    // it: with the camera at height 100, H 32 and D 256, that is from 132 down to -124.
    glOrtho(-R, R, -R, R, -D, D);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();

    vec c = cameraent ? cameraent->position : vec();
    float yaw = cameraent ? cameraent->yaw : 0, pitch = cameraent ? cameraent->pitch : 0, X, Y;
    lightslant(X, Y);
    vec f, right, flat;
    dirfromangles(yaw, pitch, 1, 0, f);
    dirfromangles(yaw, 0, 0, 1, right);
    dirfromangles(yaw, 0, 1, 0, flat);
    vec ahead(R * f.x, R * f.y, 0);
    // Whole texels only, so shadow edges do not crawl as the camera moves.
    float t = 2 * R / size;
    // At the defaults a texel is 2 * 96 / 512 = 0.375 units. If the dot product is 100 and the
    // slant zero, the remainder is 0.25 and the offset -0.25.
    shadowsnapoffset[0] = -fmodf(right.dot(c) - c.z * X, t);
    shadowsnapoffset[1] = -fmodf(flat.dot(c) - c.z * Y, t);
    // Stored by columns, so X and Y multiply z: a point moves sideways in proportion to its
    // height, which makes the vertical view follow a slanted light.
    GLfloat slant[16] = {1, 0, 0, 0, 0, 1, 0, 0, X, Y, 1, 0, 0, 0, 0, 1};
    glLoadMatrixf(slant);
    glTranslatef(H * X + shadowsnapoffset[0], H * Y + shadowsnapoffset[1] + ahead.magnitude(), -H);
    glRotatef(yaw, 0, 0, -1);
    glTranslatef(-c.x, -c.y, -c.z);
    // The same centre in world space, for tests that skip the matrices. It has to gain every shift
    // the view matrix gets, the snap included.
    shadowfocus = c + ahead + vec(-H * shadowmapdir.x, -H * shadowmapdir.y, H) + right * shadowsnapoffset[0] +
                  flat * shadowsnapoffset[1];
    glGetDoublev(GL_PROJECTION_MATRIX, shadowprojmatrix);
    glGetDoublev(GL_MODELVIEW_MATRIX, shadowviewmatrix);
    stageparam("shadowmapbias", false, 0, -shadowmapbias / D, 1 - (shadowmapbias + shadowmappeelbias) / D, 0, 0);

    drawshadowcasters();
    if (shadowmapcasters > 0 && smdepthpeel) peelreceivers();

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();

    if (shadowmapcasters > 0) {
        // The blur reads the texture, so the casters have to be copied out of the window before it
        // starts.
        if (!shadowframebuffer) {
            glBindTexture(GL_TEXTURE_2D, shadowtexture);
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ww - size, wh - size, size, size);
        }
        if (blurshadowmap > 0) {
            const float *r = shadowmapcasterrect;
            // Turns -1..1 into texels: on a 512 map, -0.25 to 0.25 becomes a start of 192 and a
            // width of 128.
            blurmap(int(size * (r[0] + 1) / 2), int(size * (r[1] + 1) / 2), int(size * (r[2] - r[0]) / 2),
                    int(size * (r[3] - r[1]) / 2));
        }
    }
    if (shadowframebuffer) glBindFramebuffer_(GL_FRAMEBUFFER_EXT, 0);
    glViewport(0, 0, ww, wh);
}

// Tells whether a caster's shadow can reach this array, going from the cheapest test to the
// finest: height range, caster rectangle, then tiles. It may say yes to an array that gets no
// shadow.
bool isshadowreceiver(vertexarray *va) {
    if (!shadowmap || !shadowtexture || shadowmapcasters <= 0) return false;
    float D = float(shadowmapdist);
    if (shadowfocus.z - D >= va->shadowmax[2] || shadowfocus.z <= va->shadowmin[2]) return false;
    // Half the diagonal of a square on the longer side, so the box is covered at any camera yaw: a
    // side of 64 gives 45.3. An inside-out box, as an array without receivers may have, comes out
    // negative and is refused.
    float k = std::max(va->shadowmax[0] - va->shadowmin[0], va->shadowmax[1] - va->shadowmin[1]) * 0.7071068f,
          z = (va->shadowmax[2] - va->shadowmin[2]) / 2.0f;
    if (k < 0 || z < 0) return false;
    vec centre((va->shadowmin[0] + va->shadowmax[0]) / 2.0f, (va->shadowmin[1] + va->shadowmax[1]) / 2.0f,
               (va->shadowmin[2] + va->shadowmax[2]) / 2.0f);
    float x1, y1, x2, y2, m = blurmargin();
    projectshadowbox(centre, k, z, x1, y1, x2, y2);
    const float *r = shadowmapcasterrect;
    if (r[0] > x2 + m || r[1] > y2 + m || x1 - m > r[2] || y1 - m > r[3]) return false;
    if (!blurtile) return true;
    unsigned int bits = 0;
    // No margin is added here because noteshadowcaster already widened the tiles by it; the
    // rectangle above was not widened, so its test adds m.
    for (int x = tileof(x1), x2t = tileof(x2); x <= x2t; x++) bits |= 1u << x;
    for (int y = tileof(y1), y2t = tileof(y2); y <= y2t; y++)
        if (blurtilemask[y] & bits) return true;
    return false;
}

// A quick world-space check with a sphere of radius r. The map's centre is moved along the light
// to the sphere's height before comparing: with focus x 200, radius 96, r 8 and no slant, x must
// lie between 96 and 304.
bool inshadowrange(const vec &centre, float r) {
    if (!shadowmappass) return false;
    float D = float(shadowmapdist), R = float(shadowmapradius);
    if (shadowfocus.z - D >= centre.z + r || shadowfocus.z <= centre.z - r) return false;
    float cx = shadowfocus.x - shadowmapdir.x * (centre.z - shadowfocus.z),
          cy = shadowfocus.y - shadowmapdir.y * (centre.z - shadowfocus.z);
    if (cx - R >= centre.x + r || centre.x - r >= cx + R) return false;
    if (cy - R >= centre.y + r || centre.y - r >= cy + R) return false;
    return true;
}

// Records a caster for the current map, or returns false with nothing changed when its box misses
// the map. The count it raises decides whether the peel, copy and blur run at all.
bool noteshadowcaster(const vec &centre, float k, float z) {
    float D = float(shadowmapdist);
    if (shadowfocus.z - D >= centre.z + z || shadowfocus.z <= centre.z - z) return false;
    float x1, y1, x2, y2;
    projectshadowbox(centre, k, z, x1, y1, x2, y2);
    if (x1 >= 1 || y1 >= 1 || x2 <= -1 || y2 <= -1) return false;
    float *r = shadowmapcasterrect;
    // Clamped to the map, so the texel area worked out from the rectangle cannot run past the
    // texture.
    r[0] = std::min(r[0], std::max(x1, -1.0f));
    r[1] = std::min(r[1], std::max(y1, -1.0f));
    r[2] = std::max(r[2], std::min(x2, 1.0f));
    r[3] = std::max(r[3], std::min(y2, 1.0f));
    float m = blurmargin();
    // Widened so blurred edges fall inside marked tiles. A box from -0.25 to 0.25 with a margin of
    // 0.0156 marks columns 11 to 20.
    int tx0 = tileof(x1 - m), ty0 = tileof(y1 - m), tx1 = tileof(x2 + m), ty1 = tileof(y2 + m);
    unsigned int bits = 0;
    for (int x = tx0; x <= tx1; x++) bits |= 1u << x;
    for (int y = ty0; y <= ty1; y++) blurtilemask[y] |= bits;
    shadowmapcasters++;
    return true;
}

void shadowmapambientcolour(int out[3]) {
    int a = shadowmapambient;
    // Values below 256 are grey, so 0x0000FF means white and not blue; 0x402010 gives 64, 32 and
    // 16.
    if (a && a < 256)
        out[0] = out[1] = out[2] = a;
    else if (a >= 256) {
        out[0] = (a >> 16) & 255;
        out[1] = (a >> 8) & 255;
        out[2] = a & 255;
    } else {
        int amb = worldheader.ambient;
        const unsigned char *sky = worldheader.skylight;
        bool black = !sky[0] && !sky[1] && !sky[2];
        for (int i = 0; i < 3; i++)
            out[i] = black ? std::max(2 * amb, 25)
                           : std::max(int(0.4f * amb + 0.6f * std::max(int(sky[i]), amb)), 25);
    }
}

void bindshadowmaptexture() {
    if (!shadowmap || !shadowtexture) return;
    activeunit(7);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, shadowtexture);
    activeunit(2);
    glEnable(GL_TEXTURE_2D);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Maps -1..1 to texture coordinates 0..1 and shifts depth by the bias less one: a point at the
    // far end of the range, depth 1, gets 5 / 256 = 0.02, and one at the focus height gets -0.98.
    glTranslatef(0.5f, 0.5f, shadowmapbias / float(shadowmapdist) - 1);
    glScalef(0.5f, 0.5f, 1);
    glMultMatrixd(shadowprojmatrix);
    glMultMatrixd(shadowviewmatrix);
    // Keeps the world-space matrix as a base under the working copy. setshadowmaporigin goes back
    // to it for each origin and unbindshadowmaptexture takes it off, so calls must run in that
    // order with the map's settings unchanged between them.
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    activeunit(0);
    int c[3];
    shadowmapambientcolour(c);
    stageparam("shadowmapambient", true, 7, c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 0);
}

void setshadowmaporigin(const int origin[3]) {
    if (!shadowmap || !shadowtexture) return;
    activeunit(2);
    glMatrixMode(GL_TEXTURE);
    // Pop then push restores the base without changing the stack depth, so one origin does not add
    // to the last.
    glPopMatrix();
    glPushMatrix();
    glTranslatef(float(origin[0]), float(origin[1]), float(origin[2]));
    // Array vertices are in half units from their origin: a stored 10 with origin 512 is world
    // 517.
    glScalef(0.5f, 0.5f, 0.5f);
    glMatrixMode(GL_MODELVIEW);
    activeunit(0);
}

void unbindshadowmaptexture() {
    if (!shadowmap || !shadowtexture) return;
    activeunit(7);
    glDisable(GL_TEXTURE_2D);
    activeunit(2);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    activeunit(0);
}

// Draws the map in a corner at half the window's shorter side. It returns with texturing off and,
// when casters were found, the no-texture shader still in use.
void drawshadowmapdebug() {
    if (!shadowmap || !shadowtexture || !screensurface) return;
    float s = std::min(screensurface->w, screensurface->h) / 2;
    activeunit(0);
    useshader(stdshaderdefault, nullptr);
    glColor3f(1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, shadowtexture);
    glBegin(GL_QUADS);
    texturedquad(0, 0, s, s, 0, 0, 1, 1);
    glEnd();
    useshader(stdshadernotexture, nullptr);
    glDisable(GL_TEXTURE_2D);
    if (shadowmapcasters <= 0) return;
    if (smscissor) {
        // Where the caster pass was scissored to: red.
        const float *r = shadowmapcasterrect;
        float x = int((r[0] + 1) / 2 * s), y = int((r[1] + 1) / 2 * s), w = int((r[2] - r[0]) / 2 * s),
              h = int((r[3] - r[1]) / 2 * s);
        glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
        glBegin(GL_QUADS);
        rectvertices(x, y, x + w, y + h);
        glEnd();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    if (blurtile) {
        // The blurred tiles: blue, each run outlined. A copy, so the frame's mask stays as it was.
        glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_FALSE);
        unsigned int mask[33];
        memcpy(mask, blurtilemask, sizeof(mask));
        float t = s / 32;
        tileruns(mask, [t](int x0, int y0, int x1, int y1) {
            // Just blue gets through the mask, so the fill writes half blue and the outline full
            // blue, which keeps neighbouring runs apart to the eye.
            glColor3f(1, 1, 0.5f);
            glBegin(GL_QUADS);
            rectvertices(x0 * t, y0 * t, x1 * t, y1 * t);
            glEnd();
            glColor3f(1, 1, 1);
            glBegin(GL_LINE_LOOP);
            rectvertices(x0 * t, y0 * t, x1 * t, y1 * t);
            glEnd();
        });
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}
