// Water reflections and refractions, and the water settings.
#include "render.h"
#include "glentrypoints.h"
#include "shader.h"
#include "worldrender.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../effects/effects.h"
#include "../game/game.h"
#include "../world/dynent.h"
#include "../world/mapfile.h"
#include "../world/material.h"
#include "../world/octree.h"
#include "../world/worldcommands.h"

// These settings decide which images exist, their size or their format, so a change drops them all
// and reflectionfor makes new ones when water is next seen.
static void settingschanged() { freereflections(); }

VARFP(waterreflect, 0, 1, 1, settingschanged());
VARFP(waterrefract, 0, 1, 1, settingschanged());
VARFP(waterfade, 0, 1, 1, settingschanged());
// An exponent: 8 gives textures of 256 x 256 texels, and the range runs from 64 to 1024.
VARFP(reflectsize, 6, 8, 10, settingschanged());
// Ripples need square water tops, which only a rebuild makes; the saved setting arrives before a world.
VARFP(vertwater, 0, 1, 1, if (rootcubes && screensurface) rebuildgeometry(0));
VAR(waterspec, 0, 150, 1000);
VARP(refractfog, 0, 1, 1);
VARP(watersubdiv, 0, 2, 3);
VARP(waterlod, 0, 1, 3);
VARP(reflectdist, 0, 2000, 10000);
VAR(waterfog, 0, 150, 10000);
VAR(lavafog, 0, 50, 10000);
VAR(oqwater, 0, 1, 1);
// The most records capturereflections redraws in one call; the others keep the image they have.
VARP(maxreflect, 1, 1, 8);
// How many units maskreflection widens the water outline on each side; 0 turns the outline mask
// off.
VAR(maskreflect, 0, 2, 16);

float reflectpassz = 0, refractpassz = 0;
int reflectpasscount = 0, reflectframe = 0;

bool vertexwater() { return vertwater != 0; }

static void setmapcolour(unsigned char colour[3], int r, int g, int b) {
    // The casts keep the low eight bits, so 256 becomes 0.
    colour[0] = (unsigned char)r;
    colour[1] = (unsigned char)g;
    colour[2] = (unsigned char)b;
}

static void watercolour(int *r, int *g, int *b) { setmapcolour(worldheader.watercolour, *r, *g, *b); }
COMMAND(watercolour, "iii");

static void lavacolour(int *r, int *g, int *b) { setmapcolour(worldheader.lavacolour, *r, *g, *b); }
COMMAND(lavacolour, "iii");

// One record per water height, shared by the surfaces at that height. A negative height marks a
// free record.
reflectbuffer reflectbuffers[MAXREFLECTIONS];
static int reflectiontexsize = 0, buffersize = 0;
// One depth buffer serves all the framebuffers, which works because their textures share one size.
static unsigned int depthbuffer = 0, depthformat = 0, stencilformat = 0;
// The formats that worked. They outlive freeallbuffers, so images made later go straight to them
// instead of trying the list again.
static unsigned int reflectformat = 0, refractformat = 0;
static int queryframe = 0, lastcaptured = 0;
// A framebuffer that no format completes is said once and then left alone until the buffers are freed.
static bool fbofailed = false;

bool reflectionsfailed() { return fbofailed; }

// Without framebuffers the pass drew into the top right corner of the window.
static void copyreflection(unsigned int tex, int size) {
    // GL counts window rows from the bottom, so the top right corner starts at (w - size, h -
    // size): for a 1024 x 768 window and size 512, at (512, 256). capturereflections puts its
    // viewport on the same square.
    glBindTexture(GL_TEXTURE_2D, tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, screensurface->w - size, screensurface->h - size, size, size);
}

static bool showingmaterials() { return ineditmode && showmat; }

// The texture size: the setting, halved without framebuffers until it fits the window.
static int reflectionsize() {
    // With reflectsize 10 and a 1024 x 768 window, 1024 is too tall and the result is 512.
    int size = 1 << reflectsize;
    if (!capfbo && screensurface)
        while (size > 1 && (size > screensurface->w || size > screensurface->h)) size /= 2;
    return size;
}

// Returns a record to its free state. The surface pointers are dropped but not deleted, as they
// belong to the arrays.
static void freebuffer(reflectbuffer &r) {
    if (r.reflectfb && glDeleteFramebuffers_) glDeleteFramebuffers_(1, &r.reflectfb);
    if (r.refractfb && glDeleteFramebuffers_) glDeleteFramebuffers_(1, &r.refractfb);
    if (r.reflecttex) glDeleteTextures(1, &r.reflecttex);
    if (r.refracttex) glDeleteTextures(1, &r.refracttex);
    r.reflectfb = r.refractfb = r.reflecttex = r.refracttex = 0;
    r.height = -1;
    r.captured = 0;
    r.query = nullptr;
    r.surfaces.setsize(0);
}

static void freeallbuffers() {
    for (auto &r : reflectbuffers) freebuffer(r);
    if (depthbuffer && glDeleteRenderbuffers_) glDeleteRenderbuffers_(1, &depthbuffer);
    depthbuffer = 0;
    // Lets the next water surface try the framebuffers again, for instance after a change of size.
    fbofailed = false;
}

void freereflections() {
    freeallbuffers();
    reflectpasscount = 0;
}

// The records point at surfaces inside the arrays. Without framebuffers the capture runs before
// this frame's surfaces are collected, so after a rebuild it would follow pointers into the old
// geometry; an empty list makes it skip the record.
void resetwaterstate() {
    if (capfbo) return;
    for (auto &r : reflectbuffers) r.surfaces.setsize(0);
}

static bool framebuffercomplete() {
    return glCheckFramebufferStatus_(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
}

// Uploads the texture in the remembered format or the first of the list that completes the bound
// framebuffer; false when none does.
static bool maketexture(unsigned int tex, int size, const unsigned char *zero, const unsigned int *formats, int count,
                        unsigned int &chosen) {
    for (int i = 0; i < count; i++) {
        unsigned int format = chosen ? chosen : formats[i];
        sendtexels(tex, size, size, zero, 3, false, format, GL_TEXTURE_2D);
        // Nothing can be tested without a framebuffer, so the first format is taken.
        if (!capfbo) {
            chosen = format;
            return true;
        }
        glFramebufferTexture2D_(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, tex, 0);
        if (framebuffercomplete()) {
            chosen = format;
            return true;
        }
        // The remembered format was the one just tried, and further rounds would only repeat it.
        if (chosen) return false;
    }
    return false;
}

static void attachdepth() {
    glFramebufferRenderbuffer_(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depthbuffer);
    // A packed format holds depth and stencil in one renderbuffer, which is then attached at both
    // points.
    if (stencilformat)
        glFramebufferRenderbuffer_(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depthbuffer);
}

// Expects a framebuffer bound with its colour texture attached, since completeness is judged for
// the whole set. Tries packed depth and stencil first where both are available, then plain depth,
// and remembers what completed.
static bool makedepth(int size) {
    if (!depthbuffer) glGenRenderbuffers_(1, &depthbuffer);
    glBindRenderbuffer_(GL_RENDERBUFFER_EXT, depthbuffer);
    if (depthformat) {
        glRenderbufferStorage_(GL_RENDERBUFFER_EXT, depthformat, size, size);
        attachdepth();
        return framebuffercomplete();
    }
    const unsigned int stencils[] = {GL_DEPTH_STENCIL_EXT, GL_DEPTH24_STENCIL8_EXT};
    const unsigned int depths[] = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16,
                                   GL_DEPTH_COMPONENT32};
    if (capstencil && capdepthstencil)
        for (unsigned int f : stencils) {
            glRenderbufferStorage_(GL_RENDERBUFFER_EXT, f, size, size);
            stencilformat = f;
            attachdepth();
            if (framebuffercomplete()) {
                depthformat = f;
                return true;
            }
        }
    // Formats that failed left the renderbuffer at the stencil point. It has to come off, or the
    // plain depth formats below would be judged with a stencil attachment they cannot serve.
    if (stencilformat) {
        glFramebufferRenderbuffer_(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);
        stencilformat = 0;
    }
    for (unsigned int f : depths) {
        glRenderbufferStorage_(GL_RENDERBUFFER_EXT, f, size, size);
        attachdepth();
        if (framebuffercomplete()) {
            depthformat = f;
            return true;
        }
    }
    return false;
}

// Gives a record the images it lacks; with framebuffers, false when one never completes.
static bool makeimages(reflectbuffer &r, int size) {
    static const unsigned int rgb[] = {GL_RGB, GL_RGB8}, rgba[] = {GL_RGBA, GL_RGBA8, GL_RGB, GL_RGB8};
    bool ok = true;
    unsigned char *zero = nullptr;
    if (!r.reflecttex) {
        // Four bytes per texel is enough for either image, so one zeroed block serves both; new
        // textures start black rather than with undefined content.
        zero = new unsigned char[size * size * 4]();
        glGenTextures(1, &r.reflecttex);
        if (capfbo) {
            if (!r.reflectfb) glGenFramebuffers_(1, &r.reflectfb);
            glBindFramebuffer_(GL_FRAMEBUFFER_EXT, r.reflectfb);
        }
        ok = maketexture(r.reflecttex, size, zero, rgb, 2, reflectformat) && ok;
        if (capfbo) {
            ok = makedepth(size) && ok;
            glBindFramebuffer_(GL_FRAMEBUFFER_EXT, 0);
        }
    }
    if (waterrefract && !r.refracttex) {
        if (!zero) zero = new unsigned char[size * size * 4]();
        glGenTextures(1, &r.refracttex);
        if (capfbo) {
            if (!r.refractfb) glGenFramebuffers_(1, &r.refractfb);
            glBindFramebuffer_(GL_FRAMEBUFFER_EXT, r.refractfb);
        }
        // The alpha channel is only wanted for faded edges on the shader path. The plain formats
        // stay at the end of that list as a fallback.
        bool alpha = capfbo && shaderpath && waterfade;
        ok = maketexture(r.refracttex, size, zero, alpha ? rgba : rgb, alpha ? 4 : 2, refractformat) && ok;
        if (capfbo) {
            // The depth buffer was made along with a reflection image, which is why that one comes
            // first even when only refraction is on.
            if (depthbuffer) attachdepth();
            ok = depthbuffer && framebuffercomplete() && ok;
            glBindFramebuffer_(GL_FRAMEBUFFER_EXT, 0);
        }
    }
    delete[] zero;
    return ok;
}

// Files the surface under the record for its height. A height not seen yet takes a free record, or
// else the one unused for longest; when all are in use this frame the surface gets none. The first
// surface of a height in a frame also starts a new list and makes missing images.
void reflectionfor(matsurface &m) {
    int h = m.origin[2];
    reflectbuffer *free = nullptr, *match = nullptr, *oldest = nullptr;
    for (auto &r : reflectbuffers) {
        if (r.height < 0) {
            if (!free) free = &r;
        } else if (r.height == h) {
            match = &r;
            break;
        } else if (!oldest || r.used < oldest->used)
            oldest = &r;
    }
    reflectbuffer *target = nullptr;
    if (match) {
        match->surfaces.add(&m);
        // Already started this frame, so adding the surface was enough. A match from an earlier
        // frame goes on below, where the old list is emptied and the surface added again.
        if (match->used == reflectframe) return;
        target = match;
    } else if (free)
        target = free;
    else if (oldest && oldest->used != reflectframe)
        target = oldest;
    else
        return; // every record holds a height seen this frame
    // A record taken over from another height keeps its textures, which have the right size
    // already.
    target->height = h;
    reflectpasscount++;
    target->used = reflectframe;
    target->surfaces.setsize(0);
    target->surfaces.add(&m);
    // The surfaces are recorded even when no image is wanted, so this test comes after the list is
    // filled.
    if (nowater || (!waterreflect && !waterrefract) || fbofailed) return;
    int size = reflectionsize();
    while (size > 1 && size > hwtexsize) size /= 2;
    if (!makeimages(*target, size) && capfbo) {
        // Drawing from an incomplete framebuffer shows garbage; leave this card without images.
        consoleprint("\f3water reflections are off: no framebuffer format works on this card");
        fbofailed = true;
        freebuffer(*target);
        // freebuffer also cleared the height and the list. They are put back so that further
        // surfaces at this height still find the record, now without images.
        target->height = h;
        target->used = reflectframe;
        target->surfaces.add(&m);
    }
}

// Collects the visible water tops into records by height, then issues one occlusion query per
// height. reflectionhidden reads the results, and capturereflections uses them to skip water that
// nothing shows of.
void markvisiblewater() {
    // Frames, not milliseconds: two frames within one millisecond must not share their records.
    reflectframe++;
    reflectpasscount = 0;
    int size = reflectionsize();
    if (size != buffersize) {
        // A size of 0 means no frame has run yet, so there is nothing to free. Otherwise all
        // images go together, because the depth buffer they share has one size.
        if (buffersize) freeallbuffers();
        buffersize = size;
    }
    reflectiontexsize = size;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        if (va->occluded > 1) continue;
        drawset &set = va->full;
        for (int i = 0; i < set.matsurfcount; i++) {
            matsurface &m = set.matsurfs[i];
            // Orientation 5 is the +z face, so only tops count; the sides of a water volume get no
            // record.
            if (m.material == MAT_WATER && m.orientation == 5) reflectionfor(m);
        }
    }
    queryframe = reflectframe;
    if (showingmaterials() || !capocclusion || !oqfrags || !oqwater || nowater || (!waterreflect && !waterrefract))
        return;
    bool any = false;
    for (auto &r : reflectbuffers) {
        if (r.height < 0 || r.used != reflectframe || r.surfaces.empty()) {
            // Drops the query of an earlier frame, so its result is not taken for this one.
            r.query = nullptr;
            continue;
        }
        r.query = allocquery(&r);
        if (!r.query) continue;
        // The state is changed at the first query that was really allocated and restored below
        // only in that case.
        if (!any) {
            useshader(stdshadernocolor, nullptr);
            // The quads are drawn to be counted, not seen: they are tested against the scene's
            // depth but write neither depth nor colour.
            glDepthMask(GL_FALSE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            // Water can be looked at from below too, where culling would drop the tops and make
            // them count as hidden.
            glDisable(GL_CULL_FACE);
            any = true;
        }
        beginquery(r.query);
        glBegin(GL_QUADS);
        for (int i = 0; i < r.surfaces.length(); i++) {
            matsurface *m = r.surfaces[i];
            drawmatface(m->orientation, m->origin[0], m->origin[1], m->origin[2], m->rspan, m->cspan, vertwater ? 0.1f : 1.1f);
        }
        glEnd();
        endquery(r.query);
    }
    if (any) {
        useshader(stdshaderdefault, nullptr);
        glDepthMask(GL_TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_CULL_FACE);
    }
}

// Waits for the result if it is not ready. With queries off, none issued, or the slot passed on to
// another owner, the water counts as visible.
bool reflectionhidden(reflectbuffer &r) {
    return capocclusion && oqfrags && oqwater && r.query && r.query->owner == &r && queryhidden(r.query, false);
}

// Limits the coming pass to the outline of the water: depth is cleared to 0, where nothing passes
// GL_LESS, and then set to 1 where the surfaces lie. What is drawn next lands only there.
void maskreflection(reflectbuffer &r, float offset, bool mirrored) {
    bool stencil = capstencil && capdepthstencil;
    if (!maskreflect) {
        glClear(GL_DEPTH_BUFFER_BIT | (stencil ? GL_STENCIL_BUFFER_BIT : 0));
        return;
    }
    glClearDepth(0);
    glClear(GL_DEPTH_BUFFER_BIT | (stencil ? GL_STENCIL_BUFFER_BIT : 0));
    // The clear value is global state, so the usual 1 is put back at once for later clears.
    glClearDepth(1);
    // This range gives the quads depth 1 whatever their distance, and GL_ALWAYS is needed because
    // 1 would fail against the cleared 0.
    glDepthRange(1, 1);
    glDepthFunc(GL_ALWAYS);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    useshader(stdshadernocolor, nullptr);
    if (mirrored) {
        glPushMatrix();
        // The same mirroring as renderreflectionpass uses, so that the outline matches the image.
        // For height 100 and offset -1.1 the plane is at 98.9, and a point at z = 90 goes to
        // 107.8.
        glTranslatef(0, 0, 2 * (r.height + offset));
        glScalef(1, 1, -1);
    }
    int grow = maskreflect;
    glBegin(GL_QUADS);
    for (int i = 0; i < r.surfaces.length(); i++) {
        matsurface *m = r.surfaces[i];
        int o[3] = {m->origin[0], m->origin[1], m->origin[2]};
        // d is the axis the face looks along, the other two span it: orientation 5 gives d = 2, c
        // = 0 and rr = 1, so x and y are widened. With grow 2, an origin of 64 and a span of 32
        // become 62 and 36.
        int d = m->orientation >> 1, c = (d + 1) % 3, rr = (d + 2) % 3;
        o[c] -= grow;
        o[rr] -= grow;
        drawmatface(m->orientation, o[0], o[1], o[2], m->rspan + 2 * grow, m->cspan + 2 * grow, -offset);
    }
    glEnd();
    if (mirrored) glPopMatrix();
    useshader(stdshaderdefault, nullptr);
    glEnable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(GL_LESS);
    glDepthRange(0, 1);
}

// Draws the world as seen through or mirrored in the plane at height z, into the framebuffer and
// viewport the caller has set up. The caller also prepares depth with maskreflection, as only
// colour is cleared here. Fog, matrices and culling are put back at the end.
void renderreflectionpass(float z, bool refract, bool clearcolour) {
    unsigned char tint[3];
    watertint(tint);
    float c[4] = {tint[0] / 256.0f, tint[1] / 256.0f, tint[2] / 256.0f, 1};
    // Without a water fog distance the refraction is just the water colour, so no scene is drawn
    // and reflectpassz stays untouched.
    if (refract && !waterfog) {
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    // While nonzero this tells other code that a water pass is running; queryhidden, for one,
    // switches to the threshold oqreflect.
    reflectpassz = z;
    if (refract) refractpassz = z;
    vec camera = cameraent ? cameraent->position : vec();
    // Fog is replaced in two cases: refraction on the shader path gets the water's fog, and an eye
    // below the surface gets the air's fog for the reflection. The fixed path with refractfog
    // turns fog off instead, and that takes precedence.
    bool savefog = (shaderpath && refract) || z > camera.z, fixedfogoff = !shaderpath && refract && refractfog;
    float oldstart = 0, oldend = 0, oldcolour[4] = {0, 0, 0, 0};
    if (fixedfogoff)
        glDisable(GL_FOG);
    else if (savefog) {
        glGetFloatv(GL_FOG_START, &oldstart);
        glGetFloatv(GL_FOG_END, &oldend);
        glGetFloatv(GL_FOG_COLOR, oldcolour);
        if (refract) {
            glFogf(GL_FOG_START, 0);
            glFogf(GL_FOG_END, float(waterfog));
            glFogfv(GL_FOG_COLOR, c);
        } else {
            float fc[4] = {((fogcolour >> 16) & 0xFF) / 256.0f, ((fogcolour >> 8) & 0xFF) / 256.0f,
                           (fogcolour & 0xFF) / 256.0f, 1};
            // For fog 4000 the start is (4000 + 64) / 8 = 508 and the end 4000.
            glFogf(GL_FOG_START, (fog + 64) / 8.0f);
            glFogf(GL_FOG_END, float(fog));
            glFogfv(GL_FOG_COLOR, fc);
        }
    }
    if (clearcolour) {
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // From below the surface the scene above is seen directly, so it is drawn without mirroring.
    bool mirror = !refract && camera.z >= z;
    if (mirror) {
        glPushMatrix();
        glTranslatef(0, 0, 2 * z);
        glScalef(1, 1, -1);
        // Mirroring in z reverses the winding of all faces, so the culled side must swap too;
        // GL_FRONT is restored with the matrix.
        glCullFace(GL_BACK);
    }
    // The largest of twice the fog distance, twice the world size and 384: fog 4000 and a world of
    // 1024 give 8000.
    int ws = worldheader.worldsize, farplane = 2 * fog;
    if (2 * ws > farplane) farplane = 2 * ws;
    if (farplane < 384) farplane = 384;
    bool clipped = reflectclip != 0;
    if (clipped) {
        // reflectclip counts quarter units: 6 gives d = 1.5. For z = 98.9 refraction then keeps
        // what is below 97.4 and reflection what is above 100.4. With the eye close to the surface
        // or on its far side, the reflection is cut at z itself, and refraction is when the eye is
        // between z - d and z + 4.
        float d = reflectclip * 0.25f, clip;
        if (refract) clip = camera.z > z - d && camera.z < z + 4 ? z : z - d;
        else clip = camera.z <= z + d ? z : z + d;
        float m[16];
        if (refract) obliqueclipmatrix(0, 0, -1, clip, m);
        else obliqueclipmatrix(0, 0, 1, -clip, m);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadMatrixf(m);
        glMatrixMode(GL_MODELVIEW);
    }
    drawreflectedgeom(z, refract, caustics && refract, refract && (shaderpath || refractfog));
    // From here to the end of the refraction's drawing alpha is locked, so that models, grass,
    // materials and particles do not overwrite what the geometry left there.
    if (refract && shaderpath) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    if (reflectmms) drawreflectedmapmodels(z, refract);
    if (gameclient) gameclient->drawactors();
    if (!refract) {
        // The sky is drawn with the ordinary projection, so the oblique one is taken off and then
        // rebuilt from the same values for the materials and particles.
        if (clipped) {
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
        }
        useshader(stdshaderdefault, nullptr);
        drawskycube(farplane, false, z);
        if (clipped) {
            float m[16];
            float d = reflectclip * 0.25f, clip = camera.z <= z + d ? z : z + d;
            obliqueclipmatrix(0, 0, 1, -clip, m);
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadMatrixf(m);
            glMatrixMode(GL_MODELVIEW);
        }
    }
    if (shaderpath) fogheightparams(1, z, false);
    if (refract) drawallgrass();
    drawmaterials(z, refract);
    drawparticles(0);
    if (refract && shaderpath) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (shaderpath) fogheightparams(0, 0, false);
    if (clipped) {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    if (mirror) {
        glPopMatrix();
        glCullFace(GL_FRONT);
    }
    if (fixedfogoff)
        glEnable(GL_FOG);
    else if (savefog) {
        glFogf(GL_FOG_START, oldstart);
        glFogf(GL_FOG_END, oldend);
        glFogfv(GL_FOG_COLOR, oldcolour);
    }
    reflectpassz = refractpassz = 0;
}

// Redraws the images of up to maxreflect water heights, skipping records without current surfaces,
// without images or found hidden. Needs the records and queries that markvisiblewater left.
void capturereflections() {
    if (showingmaterials() || nowater || (!waterreflect && !waterrefract)) return;
    int size = reflectionsize(), captured = 0;
    vec camera = cameraent ? cameraent->position : vec();
    for (int n = 1; n <= MAXREFLECTIONS && captured < maxreflect; n++) {
        int index = (lastcaptured + n) % MAXREFLECTIONS;
        reflectbuffer &r = reflectbuffers[index];
        // A record without images (no framebuffer completed) is not drawn from, so not drawn into.
        if (r.height < 0 || r.used != queryframe || r.surfaces.empty() || !r.reflecttex || reflectionhidden(r)) continue;
        if (!captured) {
            if (capfbo) glViewport(0, 0, size, size);
            else glViewport(screensurface->w - size, screensurface->h - size, size, size);
        }
        captured++;
        // Without framebuffers this runs at the start of the frame, before markvisiblewater counts it.
        r.captured = capfbo ? reflectframe : reflectframe + 1;
        lastcaptured = index;
        // The flat water is drawn 1.1 below its height, and the mask gets the same offset, so
        // image, outline and surface share one plane.
        float z = r.height - 1.1f;
        if (waterreflect && r.reflecttex) {
            if (r.reflectfb) glBindFramebuffer_(GL_FRAMEBUFFER_EXT, r.reflectfb);
            // The test is the one renderreflectionpass makes for mirroring; if the two differed,
            // the mask would lie beside the picture.
            maskreflection(r, -1.1f, camera.z >= z);
            renderreflectionpass(z, false, false);
            if (!r.reflectfb) copyreflection(r.reflecttex, size);
        }
        // An eye below the surface gets no new refraction image.
        if (waterrefract && r.refracttex && camera.z >= z) {
            if (r.refractfb) glBindFramebuffer_(GL_FRAMEBUFFER_EXT, r.refractfb);
            maskreflection(r, -1.1f, false);
            // Cleared to the water colour, bottomless or not: what the clip plane takes off the walls
            // just under the surface would otherwise show as black or as an older frame.
            renderreflectionpass(z, true, true);
            if (!r.refractfb) copyreflection(r.refracttex, size);
        }
    }
    // The window's viewport and framebuffer come back only if a capture changed them.
    if (captured) {
        glViewport(0, 0, screensurface->w, screensurface->h);
        if (capfbo) glBindFramebuffer_(GL_FRAMEBUFFER_EXT, 0);
        useshader(stdshaderdefault, nullptr);
    }
}
