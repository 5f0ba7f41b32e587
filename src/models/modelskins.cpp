// A vertex model instance on screen: its placement, light and camera in model space, the environment
// map and translucency; the draw state bracketing a run of draws; and each mesh's skin with its
// model shader or, on the fixed-function path, its combiners, light and refraction fog.
#include "vertdraw.h"

#include <cmath>

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../render/glentrypoints.h"
#include "../render/render.h"
#include "../render/shader.h"
#include "../render/worldrender.h"

// Places one instance of a vertex model in the scene and sets textures, lighting, blending and
// shaders for its meshes. drawinstance works out the placement and the light and camera in model
// space and hands them to drawparts; applyskinpass picks a skin's textures and goes through
// bindskin to the shader or fixed-function set-up. modelstate, shared by these steps, remembers
// what is bound and enabled so that repeated OpenGL calls can be skipped. It holds between
// enterdraw and leavedraw, and state changed there without updating it would make later skins skip
// calls they need.
modeldrawstate modelstate;

// Indexed by the MS_ values modelshaderchoice returns, so the order must match theirs.
const char *const modelshadernames[NUMMODELSHADERS] = {
    "stdmodel", "nospecmodel", "masksmodel", "masksnospecmodel", "envmapmodel", "envmapnospecmodel", "bumpmodel",
    "bumpnospecmodel", "bumpmasksmodel", "bumpmasksnospecmodel", "bumpenvmapmodel", "bumpenvmapnospecmodel"};

// Remembered once found; a name not found yet is looked up again next time.
static shaderentry *modelshader(int which) {
    static shaderentry *found[NUMMODELSHADERS];
    if (!found[which]) found[which] = findshader(modelshadernames[which]);
    return found[which];
}

// The fixed-function environment map needs one unit beyond the diffuse, masks (and fog) units.
static int envmapunitsneeded() { return refractpassz && refractfog ? 3 : 2; }

bool vertmodel::wantsenvmap() {
    // With refraction fog the cube map sits on unit 3, after two skin units and the fog unit, so
    // the fixed path needs more than 3 units; without fog, more than 2.
    if (!capcubemap || !envmapmodels || !(shaderpath || maxtmus > envmapunitsneeded())) return false;
    for (int i = 0; i < parts.length(); i++)
        for (int j = 0; j < parts[i]->skins.length(); j++)
            if (parts[i]->skins[j].envmapmax > 0) return true;
    return false;
}

// --- tear-downs shared by the leave step, the no-skin pass and unit changes ---

static void teardownmasks() {
    // With masks, the fixed path has the masks on unit 0 and the diffuse texture on unit 1. Going
    // back to one unit moves the diffuse texture to unit 0, so both remembered textures are
    // dropped to force a new bind.
    if (!modelstate.masksunit) return;
    resettexunit(0);
    activeunit(1);
    resettexunit(1);
    glDisable(GL_TEXTURE_2D);
    activeunit(0);
    modelstate.masksunit = false;
    modelstate.lasttex = modelstate.lastmasks = nullptr;
}

static void teardownfog() {
    // A fogunit of -1 means none is set up, and makes fixedskin redo the coordinate generation,
    // combiners and tint.
    if (modelstate.fogunit < 0) return;
    activeunit(modelstate.fogunit);
    if (modelstate.fogtexon) glDisable(GL_TEXTURE_1D);
    resettexunit(modelstate.fogunit);
    glDisable(GL_TEXTURE_GEN_S);
    modelstate.fogunit = -1;
    activeunit(0);
    modelstate.fogtexon = false;
}

// With texgen false only cube mapping is switched off: coordinate generation and combiners stay
// for the next skin that reflects, and lastenvmap stays set to show it. leavedraw passes true to
// clear those as well.
static void disableenvmap(bool texgen) {
    if (modelstate.envmapunit < 0) return;
    activeunit(modelstate.envmapunit);
    if (modelstate.envmapon) glDisable(GL_TEXTURE_CUBE_MAP_ARB);
    if (texgen && !shaderpath) {
        resettexunit(modelstate.envmapunit);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
    }
    activeunit(0);
    modelstate.envmapon = false;
}

void vertmodel::enterdraw() {
    // The light colour outlives the reset. Setting entered keeps drawinstance from opening a
    // bracket of its own.
    vec colour = modelstate.lightcolour;
    modelstate = modeldrawstate();
    modelstate.lightcolour = colour;
    modelstate.entered = true;
    if (!shaderpath && lightmodels) {
        // Lighting state of the fixed path; set on every entry, since a new context starts without it.
        static const GLfloat zero[4] = {0, 0, 0, 0};
        glEnable(GL_LIGHT0);
        // With global ambient, specular and emission at zero, a lit mesh gets just the ambient and
        // diffuse light fixedskin sets.
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
        glLightfv(GL_LIGHT0, GL_SPECULAR, zero);
        glMaterialfv(GL_FRONT, GL_SPECULAR, zero);
        glMaterialfv(GL_FRONT, GL_EMISSION, zero);
    }
}

void vertmodel::leavedraw() {
    modeldrawstate &st = modelstate;
    if (st.lastvbuf || st.lastebuf) {
        if (capvbo) {
            glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
            glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        disablemesharrays();
        st.lastvbuf = st.lastnormalarray = st.lasttangentarray = nullptr;
        st.lastebuf = 0;
    }
    if (st.alphateston) glDisable(GL_ALPHA_TEST);
    if (st.blendon) glDisable(GL_BLEND);
    st.alphateston = st.blendon = false;
    teardownmasks();
    if (st.lightingon) glDisable(GL_LIGHTING);
    st.lightingon = false;
    // A bound cube map of id 0 (no environment maps) still had cube mapping turned on.
    if (st.lastenvmap || st.envmapon) disableenvmap(true);
    st.lastenvmap = 0;
    if (!st.cullfaceon) glEnable(GL_CULL_FACE);
    st.cullfaceon = true;
    teardownfog();
    st.entered = false;
}

// --- one instance ---

static bool attachmentswantenvmap(modelmount *attached) {
    for (int i = 0; attached && attached[i].name; i++)
        if (attached[i].m && attached[i].m->wantsenvmap()) return true;
    return false;
}

void vertmodel::drawinstance(int anim, int varseed, float speed, int basetime, const vec &o, float yaw, float pitch,
                             dynent *d, modelmount *attached, const vec &lightcolour, const vec &lightdir) {
    // A caller that does not bracket its draws gets the bracket here, so nothing is left turned on.
    bool bracket = !modelstate.entered;
    if (bracket) enterdraw();
    // spin is in degrees per second: 90 after 2000 ms adds 180 to yaw.
    float turned = yaw + gamemillis * spin / 1000.0f;
    // Gives the height above the water for a point in model space: with o.z 80 and the surface at
    // 100, a vertex at z 5 gives 5 - 20 = -15, so under water is negative.
    float fogplane[4] = {0, 0, 1, o.z - refractpassz};
    vec dir, campos;
    if (!(anim & ANIM_NOSKIN)) {
        modelstate.lightcolour = lightcolour;
        // This angle undoes the turned + 180 put into the modelview matrix below, bringing world
        // directions into the model's axes before pitch. At turned 0 a light direction (1,0,0)
        // becomes (-1,0,0); z is untouched because the turn is about it.
        float a = (-180 - turned) * 0.017453292f, ca = cosf(a), sa = sinf(a);
        dir = vec(lightdir.x * ca - lightdir.y * sa, lightdir.y * ca + lightdir.x * sa, lightdir.z);
        vec cam = cameraent ? cameraent->position - o : vec();
        campos = vec(cam.x * ca - cam.y * sa, cam.y * ca + cam.x * sa, cam.z);
        if (wantsenvmap() || attachmentswantenvmap(attached)) anim |= ANIM_ENVMAP;
        // Looked up once per instance, for skins without a cube map of their own.
        if (anim & ANIM_ENVMAP) modelstate.closestenvmap = envmaptexture(nearestenvmap(o));
    }
    if (anim & ANIM_ENVMAP) {
        if (shaderpath) {
            modelstate.envmapunit = 2;
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            glTranslatef(o.x, o.y, o.z);
            glRotatef(turned + 180, 0, 0, 1);
        } else {
            modelstate.envmapunit = refractpassz && refractfog ? 3 : 2;
            activeunit(modelstate.envmapunit);
            configuretexunit(modelstate.envmapunit, "T , P @ Pa", anim & ANIM_TRANSLUCENT ? "= Ka" : nullptr);
            // The camera's view turned so that eye-space reflections come out in world axes.
            GLfloat mv[16], m[16];
            // Must be read before the instance's own translation and turn are applied. The columns
            // become rows, which undoes the view's rotation, and a world direction (x,y,z) comes
            // out as (-y,z,x).
            glGetFloatv(GL_MODELVIEW_MATRIX, mv);
            for (int c = 0; c < 4; c++) {
                m[c * 4 + 0] = -mv[4 + c];
                m[c * 4 + 1] = mv[8 + c];
                m[c * 4 + 2] = mv[0 + c];
                m[c * 4 + 3] = mv[12 + c];
            }
            glMatrixMode(GL_TEXTURE);
            glLoadMatrixf(m);
        }
        glMatrixMode(GL_MODELVIEW);
        activeunit(0);
    }
    glPushMatrix();
    glTranslatef(o.x, o.y, o.z);
    glRotatef(turned + 180, 0, 0, 1);
    vec axis(0, -1, 0);
    if (anim & ANIM_TRANSLUCENT) {
        // Translucent models are drawn twice. The first pass writes depth only, so the second
        // blends just the nearest surface and hidden parts do not show through. The second pass
        // produces the same depths, which GL_LESS would reject, hence GL_LEQUAL.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        if (shaderpath) useshader(stdshadernocolor, nullptr);
        drawparts(anim | ANIM_NOSKIN, varseed, speed, basetime, pitch, axis, d, attached, dir, campos, fogplane);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, !refractpassz || !shaderpath ? GL_TRUE : GL_FALSE);
        glDepthFunc(GL_LEQUAL);
    }
    // Comes after the depth pass, because applyskinpass turns blending off for an ANIM_NOSKIN pass
    // that is not a shadow.
    if (anim & (ANIM_TRANSLUCENT | ANIM_SHADOW) && !modelstate.blendon) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        modelstate.blendon = true;
    }
    drawparts(anim, varseed, speed, basetime, pitch, axis, d, attached, dir, campos, fogplane);
    if (anim & ANIM_ENVMAP) {
        if (!shaderpath) activeunit(modelstate.envmapunit);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        if (!shaderpath) activeunit(0);
    }
    if (anim & ANIM_TRANSLUCENT) glDepthFunc(GL_LESS);
    glPopMatrix();
    if (d) d->lastrendered = gamemillis;
    if (bracket) leavedraw();
}

// --- skins ---

int modelshaderchoice(const modelskin &s, int anim, bool masked) {
    bool env = anim & ANIM_ENVMAP && s.envmapmax > 0, lit = lightmodels && s.fullbright == 0, bump = skinbumped(s);
    int plain;
    // Environment mapping is decided first, then masks, then plain highlights. A lit skin with
    // spec 0.5 and neither masks nor environment map gets MS_STD. A masked skin that is not lit
    // takes a masks shader only for its glow, and with glowmodels off ends at MS_NOSPEC.
    if (env && lit && (masked || s.spec >= 0.01f)) plain = MS_ENVMAP;
    else if (env) plain = MS_ENVMAPNOSPEC;
    else if (masked && lit) plain = MS_MASKS;
    else if (masked && glowmodels) plain = MS_MASKSNOSPEC;
    else if (lit && s.spec >= 0.01f) plain = MS_STD;
    else plain = MS_NOSPEC;
    // The bump forms follow the plain ones in the same order.
    static const int bumped[6] = {MS_BUMP, MS_BUMPNOSPEC, MS_BUMPMASKS, MS_BUMPMASKSNOSPEC, MS_BUMPENVMAP, MS_BUMPENVMAPNOSPEC};
    // The plain choice is the index, so MS_STD to MS_ENVMAPNOSPEC must keep the values 0 to 5.
    return bump ? bumped[plain] : plain;
}

static void shaderskin(modelskin &s, int anim, bool masked) {
    float alpha = anim & ANIM_TRANSLUCENT ? s.translucency : 1;
    if (s.fullbright == 0) {
        const vec &c = modelstate.lightcolour;
        glColor4f(c.x, c.y, c.z, alpha);
        stageparam("specscale", true, 2, s.spec, s.spec, s.spec, 0);
        stageparam("ambient", false, 3, s.ambient, s.ambient, s.ambient, 1);
        stageparam("ambient", true, 3, s.ambient, s.ambient, s.ambient, 1);
    } else {
        // Half of fullbright goes into the colour and 2 into ambient, so their product is
        // fullbright again: 0.8 becomes 0.4 times 2.
        float h = s.fullbright / 2;
        glColor4f(h, h, h, alpha);
        stageparam("ambient", false, 3, 2, 2, 2, 1);
        stageparam("ambient", true, 3, 2, 2, 2, 1);
    }
    stageparam("glowscale", true, 4, s.glow, s.glow, s.glow, 0);
    float secs = gamemillis / 1000.0f;
    stageparam("millis", false, 5, secs, secs, secs, 0);
    // Stays -1 for a skin with its own shader, which therefore gets no envmapscale.
    int which = -1;
    shaderentry *sh = s.shader;
    if (!sh) {
        which = modelshaderchoice(s, anim, masked);
        sh = modelshader(which);
    }
    if (!sh) return;
    useshader(sh, nullptr);
    if (which == MS_ENVMAP || which == MS_ENVMAPNOSPEC)
        putparam("envmapscale", false, 6, s.envmapmin - s.envmapmax, s.envmapmax, 0, 0);
    else if (which == MS_BUMPENVMAP || which == MS_BUMPENVMAPNOSPEC)
        putparam("envmapscale", true, 6, s.envmapmin - s.envmapmax, s.envmapmax, 0, 0);
}

static void setmaterial(float r, float g, float b, float a) {
    // With lighting on, alpha comes from the diffuse material and not from glColor, so callers
    // pass the skin's alpha here.
    GLfloat c[4] = {r, g, b, a};
    glMaterialfv(GL_FRONT, GL_AMBIENT, c);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, c);
}

// A light colour brought up towards full strength, at most 1.5 times.
static void lightcolourv(GLenum which, vec c) {
    float top = c.x > c.y ? (c.x > c.z ? c.x : c.z) : (c.y > c.z ? c.y : c.z);
    // (0.8,0.4,0.4) is scaled by 1.25 to (1,0.5,0.5), while (0.5,0.25,0.25) stops at 1.5 times,
    // (0.75,0.375,0.375). A near-black colour is left alone, as 1 / top would blow up.
    if (top > 0.001f) c = c * (1 / top < 1.5f ? 1 / top : 1.5f);
    GLfloat v[4] = {c.x, c.y, c.z, 1};
    glLightfv(GL_LIGHT0, which, v);
}

static void fixedskin(modelskin &s, int anim, bool masked) {
    modeldrawstate &st = modelstate;
    float alpha = anim & ANIM_TRANSLUCENT ? s.translucency : 1;
    bool lit = lightmodels && s.fullbright == 0;
    if (lit && !st.lightingon) {
        glEnable(GL_LIGHTING);
        st.lightingon = true;
    } else if (!lit && st.lightingon) {
        glDisable(GL_LIGHTING);
        st.lightingon = false;
    }
    // Fog takes the first unit after the skin's own: 1 without masks, 2 with them, -1 for no fog.
    // A skin that moves it has to release the old unit first.
    int f = refractpassz && refractfog ? (masked ? 2 : 1) : -1;
    if (f >= 0 && st.fogunit >= 0 && f != st.fogunit) teardownfog();
    if (masked != st.masksunit) st.lasttex = st.lastmasks = nullptr;
    const vec &lc = st.lightcolour;
    bool env = anim & ANIM_ENVMAP && s.envmapmax > 0, translucent = (anim & ANIM_TRANSLUCENT) != 0;
    if (!masked) {
        teardownmasks();
        if (lit) setmaterial(1, 1, 1, alpha);
        else if (s.fullbright == 0) glColor4f(lc.x, lc.y, lc.z, alpha);
        else glColor4f(s.fullbright, s.fullbright, s.fullbright, alpha);
    } else {
        // Light and glow are divided by g so that they fit the 0 to 1 range of the combiners, and
        // unit 1 multiplies by g at the end. Glow 3 gives g 4: the tint is 0.75 and the light
        // 0.25, and times 4 they are 3 and 1 again.
        int g = s.glow <= 1 ? 1 : s.glow <= 2 ? 2 : 4;
        // The reflection has one fixed strength on this path, weighted towards the minimum: 0.1
        // and 0.6 give 0.08 + 0.12 = 0.2.
        float envalpha = env ? s.envmapmin * 0.8f + s.envmapmax * 0.2f : 1;
        activeunit(0);
        if (!st.masksunit) configuretexunit(0, "K , C @ T", env ? "Ca * Ta" : nullptr);
        tinttexunit(0, s.glow / g, s.glow / g, s.glow / g, 0);
        if (lit) setmaterial(1.0f / g, 1.0f / g, 1.0f / g, envalpha);
        else if (s.fullbright == 0) glColor4f(lc.x / g, lc.y / g, lc.z / g, envalpha);
        else glColor4f(s.fullbright / g, s.fullbright / g, s.fullbright / g, envalpha);
        activeunit(1);
        bool configure = !st.masksunit || translucent || (env && !st.envmapon);
        if (!st.masksunit) glEnable(GL_TEXTURE_2D);
        if (configure) {
            if (!env && translucent) tinttexunit(1, 0, 0, 0, s.translucency);
            configuretexunit(1, "P * T", env ? "= Pa" : translucent ? "Ta * Ka" : "= Ta");
        }
        scaletexunit(1, g, 0);
        if (env && translucent && st.envmapunit >= 0) {
            activeunit(st.envmapunit);
            tinttexunit(st.envmapunit, 0, 0, 0, s.translucency);
        }
        if (f < 0) activeunit(0);
        st.masksunit = true;
    }
    if (f >= 0) {
        activeunit(f);
        if (f != st.fogunit) {
            st.fogunit = f;
            glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
            glEnable(GL_TEXTURE_GEN_S);
            configuretexunit(f, "K , P @ Ta", masked && env ? "Ka , Pa @ Ta" : "= Pa");
            unsigned char wc[3];
            watertint(wc);
            tinttexunit(f, wc[0] / 255.0f, wc[1] / 255.0f, wc[2] / 255.0f, 0);
            if (!fogtexture) makefogtexture();
            glBindTexture(GL_TEXTURE_1D, fogtexture);
        }
        if (!st.fogtexon) {
            glEnable(GL_TEXTURE_1D);
            st.fogtexon = true;
        }
        float depth = waterfog > 0 ? float(waterfog) : 1;
        GLfloat plane[4];
        // The sign is flipped so that the coordinate grows with depth: a height of -15 with
        // waterfog 150 gives 0.1.
        for (int k = 0; k < 4; k++) plane[k] = -st.fogplane[k] / depth;
        glTexGenfv(GL_S, GL_OBJECT_PLANE, plane);
        activeunit(0);
    }
    if (lit) {
        // Splits the light between ambient and diffuse: an ambient of 0.4 gives k 0.3 and leaves
        // 0.7 for diffuse. From 4/3 upwards k is 1 and no diffuse light is left.
        float k = s.ambient * 0.75f < 1 ? s.ambient * 0.75f : 1;
        lightcolourv(GL_AMBIENT, lc * k);
        lightcolourv(GL_DIFFUSE, lc * (1 - k));
    }
}

void bindskin(modelskin &s, int anim, bool masked) {
    if (shaderpath) shaderskin(s, anim, masked);
    else fixedskin(s, anim, masked);
}

static void bindtexture2d(int unit, gltexture *t) {
    // Callers count on unit 0 being active afterwards. A null texture unbinds the unit.
    activeunit(unit);
    glBindTexture(GL_TEXTURE_2D, t ? t->id : 0);
    activeunit(0);
}

void applyskinpass(modelskin &s, int anim) {
    modeldrawstate &st = modelstate;
    if (anim & ANIM_NOSKIN) {
        if (st.alphateston) glDisable(GL_ALPHA_TEST);
        st.alphateston = false;
        // A shadow keeps its blending, as it is drawn translucent without a skin.
        if (!(anim & ANIM_SHADOW) && st.blendon) {
            glDisable(GL_BLEND);
            st.blendon = false;
        }
        teardownmasks();
        if (st.envmapon) disableenvmap(false);
        if (st.lightingon) glDisable(GL_LIGHTING);
        st.lightingon = false;
        if (st.fogtexon) teardownfog();
        return;
    }
    bool bump = skinbumped(s);
    gltexture *diffuse = bump && s.bumptex ? s.bumptex : s.tex, *masks = s.masks, *normal = bump ? s.normalmap : nullptr;
    if (s.overrideslot) {
        // Layers 0, 1 and 2 replace the diffuse texture, masks and normal map in turn; a layer
        // that is missing or has no texture leaves the model's own.
        texslot &slot = useslot(s.overrideslot, true);
        if (slot.layers.length() >= 1 && slot.layers[0].tex) diffuse = slot.layers[0].tex;
        if (slot.layers.length() >= 2 && slot.layers[1].tex) masks = slot.layers[1].tex;
        if (bump && slot.layers.length() >= 3 && slot.layers[2].tex) normal = slot.layers[2].tex;
    }
    if (!diffuse) diffuse = fallbacktexture;
    // Masks are kept only if something uses them: lighting in a shader, glow, or an environment
    // map. Glow on the fixed path needs a third unit under refraction fog, so with two units the
    // masks give way to the fog.
    bool keepmasks = (shaderpath && lightmodels) || (glowmodels && (shaderpath || !refractpassz || !refractfog || maxtmus > 2)) ||
                     (envmapmodels && anim & ANIM_ENVMAP && s.envmapmax > 0);
    // The fixed-function masks take a second unit.
    if (!keepmasks || !masks || (!shaderpath && maxtmus < 2)) masks = fallbacktexture;
    bool masked = masks != fallbacktexture;
    // Must run before the textures are bound: fixedskin decides which unit the diffuse texture
    // belongs on and clears lasttex when that changes.
    bindskin(s, anim, masked);
    if (diffuse != st.lasttex) {
        bindtexture2d(st.masksunit ? 1 : 0, diffuse);
        st.lasttex = diffuse;
    }
    if (normal && normal != st.lastnormalmap) {
        bindtexture2d(3, normal);
        st.lastnormalmap = normal;
    }
    // Alpha testing and a skin's own blending apply only to 32-bit textures, and reflection and
    // refraction passes do not turn that blending on.
    if (diffuse && diffuse->bpp == 32) {
        if (s.alphablend) {
            if (!st.blendon && !reflectpassz && !refractpassz) {
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                st.blendon = true;
            }
        } else if (st.blendon) {
            glDisable(GL_BLEND);
            st.blendon = false;
        }
        if (s.alphatest > 0) {
            if (!st.alphateston) {
                glEnable(GL_ALPHA_TEST);
                st.alphateston = true;
            }
            if (s.alphatest != st.lastalpharef) {
                glAlphaFunc(GL_GREATER, s.alphatest);
                st.lastalpharef = s.alphatest;
            }
        } else if (st.alphateston) {
            glDisable(GL_ALPHA_TEST);
            st.alphateston = false;
        }
    } else {
        if (st.alphateston) glDisable(GL_ALPHA_TEST);
        st.alphateston = false;
        if (st.blendon && !(anim & ANIM_TRANSLUCENT)) {
            glDisable(GL_BLEND);
            st.blendon = false;
        }
    }
    if (masks != st.lastmasks && masked) {
        bindtexture2d(st.masksunit ? 0 : 1, masks);
        st.lastmasks = masks;
    }
    if ((shaderpath || masked) && anim & ANIM_ENVMAP && s.envmapmax > 0 && st.envmapunit >= 0) {
        unsigned int cube = s.envmap ? s.envmap->id : st.closestenvmap;
        if (st.envmapon && cube == st.lastenvmap) return;
        activeunit(st.envmapunit);
        if (!st.envmapon) {
            glEnable(GL_TEXTURE_CUBE_MAP_ARB);
            // lastenvmap is 0 until the first cube map since enterdraw, so coordinate generation
            // is set up once; disableenvmap(false) leaves it in place for later skins.
            if (!shaderpath && !st.lastenvmap) {
                glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP_ARB);
                glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP_ARB);
                glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP_ARB);
                glEnable(GL_TEXTURE_GEN_S);
                glEnable(GL_TEXTURE_GEN_T);
                glEnable(GL_TEXTURE_GEN_R);
            }
            st.envmapon = true;
        }
        if (cube != st.lastenvmap) {
            glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, cube);
            st.lastenvmap = cube;
        }
        activeunit(0);
    } else if (st.envmapon) disableenvmap(false);
}
