// Drawing one vertex array in one pass kind of the world passes.
#include "worldrender.h"

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../world/dynent.h"
#include "../world/lightmap.h"
#include "shader.h"

// Draws one vertex array for one pass kind. drawarraypass binds the buffers and brings the shared
// GL state up to date, then either draws the whole set at once (depth, fogged, caustics and fog)
// or walks its element lists through bindshadersamplers, bindslot and drawgroups. renderstate
// carries what GL is set to from one array to the next, so a change made here must be recorded
// there or undone. arraycache does the same between the lists of a single array and starts empty
// for each.
int statslotbinds = 0, statlightmapbinds = 0;

// Looked up on first use: the shaders are defined by the shader file after start-up.
static shaderentry *fogworldshader = nullptr, *nocolorglslshader = nullptr;

// The cache is passed by reference and filled on success; a null result is not remembered, so the
// lookup runs again next time.
static shaderentry *namedshader(shaderentry *&cache, const char *name) {
    if (!cache) cache = findshader(name);
    return cache;
}

// A negative unit means the state has no such unit, and nothing happens. Otherwise the unit stays
// active afterwards, so callers must switch back themselves.
static void unittexturing(int unit, GLenum target, bool on) {
    if (unit < 0) return;
    activeunit(unit);
    if (on)
        glEnable(target);
    else
        glDisable(target);
}

// Index pointers are byte offsets into the index buffer with buffer objects, so step them as numbers.
static const uint16_t *indexat(const uint16_t *base, int count) {
    return (const uint16_t *)((uintptr_t)base + (uintptr_t)count * sizeof(uint16_t));
}

static uint32_t lightmaptexture(int id) { return lightmapglids.inrange(id) ? lightmapglids[id] : 0; }

// A layer with mergedinto set is passed over, as in bindslot; the two tests must agree, or a glow
// pass would start for slots that bindslot then rejects.
static bool hasglow(const texslot &s) {
    for (int i = 0; i < s.layers.length(); i++)
        if (s.layers[i].kind == LAYER_GLOW && s.layers[i].mergedinto < 0) return true;
    return false;
}

static bool isglsl(const shaderentry *s) { return s && (s->type & SHADER_GLSL); }

// The caches of one array's draw.
struct arraycache {
    // The slot last bound, null before the first. bindshadersamplers reads it as the previous
    // slot, so it may change only afterwards, in bindslot.
    texslot *slot = nullptr;
    // Needed because 0 is also a possible lightmap texture and could not mark "none bound yet".
    bool lightmapknown = false;
    uint32_t lightmap = 0;
    int envmap = -1;
    // Set to null by bindslot to force a new variant and parameter upload in drawgroups.
    shaderentry *shader = nullptr;
    bool shadowgroup = false;
    // -1 equals no axis 0 to 2, so the first group drawn sets its planes.
    int planeorient = -1, planew = 0, planeh = 0;
    float planescale = 0;
    int tangentorient = -1;
    bool glowenabled = false;
    // One bit per unit on which cube mapping was enabled, so that drawarraypass can disable
    // exactly those at the end.
    int cubemapunits = 0;
};

// S and T axes of the texture planes per axis k, and the sign of T.
static const int planesaxis[3] = {1, 0, 0}, planetaxis[3] = {2, 2, 1};
static const float planetsign[3] = {-1, -1, 1};
// Row k follows the texture planes: the tangent points along S and the binormal along T with its
// sign. For k = 0 that is +y and -z, matching axes 1 and 2 and sign -1.
static const float orienttangents[3][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
static const float orientbinormals[3][4] = {{0, 0, -1, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}};

// Rounds the height down to a multiple of 8192: 9000 gives 8192 and -1 gives -8192. Fog heights
// and the camera are measured from here.
static int blockz(const vertexarray *va) { return va->origin[2] & ~0x1FFF; }

static void drawwholeset(vertexarray *va, drawset &set) {
    drawvaelements(va, set.tris * 3, set.indices, va->minvert, va->maxvert);
}

// Colour writes go off once and stay off for the following depth arrays; drawarraypass turns them
// on again through state.colormask.
static void depthpass(renderstate &state, vertexarray *va, drawset &set) {
    if (state.colormask) {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        state.colormask = false;
    }
    if (shaderpath == 2 && apple_glsldepth_bug) {
        // This driver needs the depth shader of the slot's own kind, so equal runs share one draw.
        int runstart = 0, pos = 0, runkind = -1;
        for (int i = 0; i < set.texs; i++) {
            const elementlist &l = set.lists[i];
            texslot &slot = useslot(l.texture, true);
            int kind = isglsl(slot.shader) ? 1 : 0;
            // The kind changed, so the run collected so far is drawn first. With kinds 0, 0, 1 and
            // 30, 12 and 6 indices, this draws indices 0 to 41, and the draw after the loop takes
            // 42 to 47.
            if (kind != runkind && pos > runstart) {
                useshader(runkind ? namedshader(nocolorglslshader, "nocolorglsl") : stdshadernocolor, nullptr);
                drawvaelements(va, pos - runstart, indexat(set.indices, runstart), va->minvert, va->maxvert);
                runstart = pos;
            }
            runkind = kind;
            // end[5] is the end of a list's last part and so its index count; summing it steps
            // through the set's shared index buffer.
            pos += l.end[5];
        }
        // The last run has no change of kind after it to trigger its draw.
        if (pos > runstart) {
            useshader(runkind ? namedshader(nocolorglslshader, "nocolorglsl") : stdshadernocolor, nullptr);
            drawvaelements(va, pos - runstart, indexat(set.indices, runstart), va->minvert, va->maxvert);
        }
    } else {
        if (shaderpath) useshader(stdshadernocolor, nullptr);
        drawwholeset(va, set);
    }
    statextravaverts += va->vertcount;
}

static bool isfogged(const vertexarray *va, bool fogpass) {
    // True when the array's top lies at least waterfog below the water plane. With the plane at
    // 512 and waterfog 150, tops at 362 or lower count.
    if (fogpass) return refractpassz - waterfog >= va->origin[2] + va->size;
    return va->frustumclass == VIS_BEYOND;
}

// Arrays lying wholly in fog are drawn flat in the fog colour, without textures or lightmaps.
static void drawfogged(renderstate &state, vertexarray *va, drawset &set, int kind, bool fogpass) {
    if (shaderpath) useshader(namedshader(fogworldshader, "fogworld"), nullptr);
    // Only the first of several fogged arrays in a row switches things off. What is disabled here
    // must be enabled again in restoretexturing, under the same conditions.
    if (state.texturing) {
        state.texturing = false;
        activeunit(state.diffusetmu);
        glDisable(GL_TEXTURE_2D);
        // With no fog unit to supply the colour, the tint becomes the current colour;
        // restoretexturing puts state.colour back.
        if (fogpass && state.fogtmu < 0) {
            unsigned char tint[3];
            watertint(tint);
            glColor3ubv(tint);
        }
        if (kind == PASS_LIGHTMAP) {
            if (shaderpath) glDisableClientState(GL_COLOR_ARRAY);
            if (state.lightmaptmu >= 0) {
                clientunit(state.lightmaptmu);
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
                unittexturing(state.lightmaptmu, GL_TEXTURE_2D, false);
            }
            unittexturing(state.fogtmu, GL_TEXTURE_1D, false);
            if (state.causticstmu >= 0) {
                unittexturing(state.causticstmu, GL_TEXTURE_2D, false);
                unittexturing(state.causticstmu + 1, GL_TEXTURE_2D, false);
            }
            activeunit(state.diffusetmu);
            clientunit(state.diffusetmu);
        }
    }
    drawwholeset(va, set);
    statvisibletris += set.tris;
    statvisibleverts += va->vertcount;
}

// Back from a fogged array: returns whether the vertex pointers must be set again.
static bool restoretexturing(renderstate &state, int kind, bool fogpass) {
    if (state.texturing) return false;
    state.texturing = true;
    if (kind <= PASS_COLOUR) {
        activeunit(state.diffusetmu);
        glEnable(GL_TEXTURE_2D);
        // Undoes the tint from drawfogged, which would otherwise colour the textured arrays that
        // follow.
        if (fogpass && state.fogtmu < 0) glColor4fv(state.colour);
    }
    if (kind != PASS_LIGHTMAP) return false;
    if (shaderpath) glEnableClientState(GL_COLOR_ARRAY);
    if (state.lightmaptmu >= 0) {
        clientunit(state.lightmaptmu);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        unittexturing(state.lightmaptmu, GL_TEXTURE_2D, true);
    }
    unittexturing(state.fogtmu, GL_TEXTURE_1D, true);
    if (state.causticstmu >= 0) {
        unittexturing(state.causticstmu, GL_TEXTURE_2D, true);
        unittexturing(state.causticstmu + 1, GL_TEXTURE_2D, true);
    }
    activeunit(state.diffusetmu);
    clientunit(state.diffusetmu);
    // A fogged array returns from drawarraypass before its colour and lightmap pointers are set,
    // though state.vbuf already names its buffer. True makes the next textured array set them even
    // when the buffer stays the same.
    return true;
}

// S of the fog ramp: depth below the water plane over the fog reach, in the array's vertex units.
static void fogplane(renderstate &state, vertexarray *va, int kind) {
    // Any other kind, the fog pass among them, gets -1 and sets the plane on the unit already
    // active.
    int unit = kind == PASS_LIGHTMAP ? state.fogtmu : kind == PASS_GLOW ? 1 : -1;
    if (unit >= 0) activeunit(unit);
    float reach = waterfog > 0 ? (float)waterfog : 1.0f; // a zero reach would divide by zero
    // Vertex heights are in half units from blockz, hence the 2. With the block at 0, water at 200
    // and reach 100, a vertex at height 150 is stored as 300 and gets -300 / 200 + 200 / 100 =
    // 0.5, half way into the fog.
    const float plane[4] = {0, 0, -1 / (2 * reach), (refractpassz - blockz(va)) / reach};
    glTexGenfv(GL_S, GL_OBJECT_PLANE, plane);
    if (kind == PASS_LIGHTMAP)
        activeunit(state.diffusetmu);
    else if (kind == PASS_GLOW)
        activeunit(0);
}

// Extra samplers of a slot shader on the shader paths: light directions and the environment map.
static void bindshadersamplers(renderstate &state, arraycache &c, texslot &slot, const elementlist &l,
                               bool lightmapchanged) {
    // Samplers sit right after the lightmap: light directions first, then the environment map,
    // each taking a unit only if the type has it. bindslot counts past the same units, so both
    // must keep one order.
    int type = slot.shader->type, unit = state.lightmaptmu + 1;
    int lasttype = c.slot && c.slot->shader ? c.slot->shader->type : -1;
    if (type & SHADER_BUMP) {
        // A slot of the same type uses the same units, so the binding still holds unless the
        // lightmap changed. After another type, this unit may hold something else.
        if (!c.slot || lasttype != type || lightmapchanged) {
            int page = l.lmid - LM_RESERVED;
            // The light directions are the texture after the colour lightmap, hence lmid + 1. Ids
            // below LM_RESERVED have no sheet to ask; for the others the sheet must be of the bump
            // colour type.
            if (l.lmid < LM_RESERVED || (lmsheets.inrange(page) && lmsheets[page].type == LM_BUMPCOLOUR)) {
                activeunit(unit);
                glBindTexture(GL_TEXTURE_2D, lightmaptexture(l.lmid + 1));
            }
        }
        unit++;
    }
    if (type & SHADER_ENVMAP) {
        int env = l.envmap;
        bool same = c.slot && lasttype == type && (env == 1 ? c.slot == &slot : env == c.envmap);
        if (!same && capcubemap) {
            activeunit(unit);
            // Enabled once per array; the bit recorded here is what gets it disabled again, and
            // the mask has room for units 0 to 31.
            if (unit < 32 && !(c.cubemapunits & (1 << unit))) {
                glEnable(GL_TEXTURE_CUBE_MAP_ARB);
                c.cubemapunits |= 1 << unit;
            }
            uint32_t tex = 0;
            if (env == 1) {
                // Environment 1 stands for the slot's own map: the first such layer with a texture
                // wins, and envmaptexture(1) fills in when there is none.
                for (int i = 0; i < slot.layers.length() && !tex; i++)
                    if (slot.layers[i].kind == LAYER_ENVMAP && slot.layers[i].tex) tex = slot.layers[i].tex->id;
                if (!tex) tex = envmaptexture(1);
            } else
                tex = envmaptexture(env);
            glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, tex);
            c.envmap = env;
        }
    }
    activeunit(0);
}

// A new slot: its diffuse texture, its further shader layers, or its glow layer on the fixed path.
// False when a glow pass has nothing to draw for it.
static bool bindslot(renderstate &state, arraycache &c, texslot &slot, gltexture *diffuse, int kind) {
    if (kind <= PASS_COLOUR) {
        glBindTexture(GL_TEXTURE_2D, diffuse ? diffuse->id : 0);
        statslotbinds++;
    }
    if (shaderpath && kind == PASS_LIGHTMAP && slot.shader) {
        int type = slot.shader->type;
        // With the lightmap on unit 1 and both bump and environment bits set, units 2 and 3 are
        // taken and further layers start at 4.
        int unit = state.lightmaptmu + 1 + (type & SHADER_BUMP ? 1 : 0) + (type & SHADER_ENVMAP ? 1 : 0);
        for (int i = 1; i < slot.layers.length(); i++) {
            const texlayer &layer = slot.layers[i];
            // Skipped layers use up no unit, so the remaining ones are packed without gaps in
            // layer order.
            if (layer.kind == LAYER_DIFFUSE || layer.kind == LAYER_ENVMAP || layer.mergedinto >= 0) continue;
            activeunit(unit++);
            glBindTexture(GL_TEXTURE_2D, layer.tex ? layer.tex->id : 0);
        }
        activeunit(state.diffusetmu);
        // Two slots can share a shader but differ in parameters; forgetting the shader makes
        // drawgroups upload the new slot's.
        c.shader = nullptr;
    } else if (!shaderpath && (kind == PASS_GLOW || state.glowtmu >= 0)) {
        bool needed = false;
        for (int i = 0; i < slot.layers.length(); i++) {
            const texlayer &layer = slot.layers[i];
            if (layer.kind != LAYER_GLOW || layer.mergedinto >= 0) continue;
            needed = true;
            // Without a glow unit this is the glow pass itself, and the glow texture goes to the
            // unit already active.
            if (state.glowtmu >= 0) {
                activeunit(state.glowtmu);
                if (!c.glowenabled) {
                    glEnable(GL_TEXTURE_2D);
                    c.glowenabled = true;
                }
            }
            glBindTexture(GL_TEXTURE_2D, layer.tex ? layer.tex->id : 0);
        }
        // Leaves c.slot as it was, since this slot was not bound; drawarraypass skips the list.
        if (kind == PASS_GLOW && !needed) return false;
        bool touched = needed && state.glowtmu >= 0;
        // The previous slot's glow texture would otherwise be laid over this slot's faces.
        if (!needed && c.glowenabled) {
            unittexturing(state.glowtmu, GL_TEXTURE_2D, false);
            c.glowenabled = false;
            touched = true;
        }
        if (touched) activeunit(state.diffusetmu);
    }
    c.slot = &slot;
    return true;
}

static void setplanes(renderstate &state, arraycache &c, int k, int w, int h, float scale) {
    float s[4] = {0, 0, 0, 0}, t[4] = {0, 0, 0, 0};
    // At scale 1 a 256 wide texture gives 8 / 512 = 1/64 per vertex unit, so it repeats every 64
    // units; scale 2 makes that 128.
    s[planesaxis[k]] = 8.0f / scale / (2 * w);
    t[planetaxis[k]] = planetsign[k] * 8.0f / scale / (2 * h);
    if (shaderpath) {
        putparamv("texgenS", false, 0, s);
        putparamv("texgenT", false, 1, t);
    } else {
        glTexGenfv(GL_S, GL_OBJECT_PLANE, s);
        glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
        // With this flag set, texture generation is switched off and on after the planes change.
        if (nvidia_texgen_bug) {
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
            glEnable(GL_TEXTURE_GEN_S);
            glEnable(GL_TEXTURE_GEN_T);
        }
        if (c.glowenabled) {
            activeunit(state.glowtmu);
            glTexGenfv(GL_S, GL_OBJECT_PLANE, s);
            glTexGenfv(GL_T, GL_OBJECT_PLANE, t);
            activeunit(state.diffusetmu);
        }
    }
    // These four are what drawgroups compares to skip an identical setup, so they must be stored
    // together.
    c.planeorient = k;
    c.planew = w;
    c.planeh = h;
    c.planescale = scale;
}

// Joins the vertex bounds of lists first to last: 10 to 40 and 25 to 90 give 10 to 90.
void facegrouprange(const vertexarray *va, const elementlist &l, int first, int last, int &minvert, int &maxvert) {
    minvert = l.minvert[first];
    maxvert = l.maxvert[first];
    for (int i = first + 1; i <= last; i++) {
        if (l.minvert[i] < minvert) minvert = l.minvert[i];
        if (l.maxvert[i] > maxvert) maxvert = l.maxvert[i];
    }
    // Bounds of 0 stand for the whole array; crossed bounds (only empty lists' marks) give no range either.
    if ((minvert == 0 && maxvert == 0) || minvert > maxvert) {
        minvert = va->minvert;
        maxvert = va->maxvert;
    }
}

// Lists come in pairs, one pair per texture axis, so first / 2 is the axis. The odd list of a pair
// is the shadowed one.
struct facegroup {
    int first, last; // lists first..last of an element list
    bool shadow;
};
static const facegroup pairedgroups[3] = {{0, 1, false}, {2, 3, false}, {4, 5, false}};
// The unshadowed groups come first, so the shader variant changes at most once within an element
// list instead of at every axis.
static const facegroup splitgroups[6] = {{0, 0, false}, {2, 2, false}, {4, 4, false},
                                         {1, 1, true},  {3, 3, true},  {5, 5, true}};

static void drawgroups(renderstate &state, arraycache &c, vertexarray *va, texslot &slot, gltexture *diffuse,
                       const elementlist &l, const uint16_t *base, int kind, bool shadowed) {
    // A missing layer or a zero scale counts as 1, because setplanes divides by it; missing or
    // zero texture sizes below become 1 for the same reason.
    float scale = slot.layers.empty() || slot.layers[0].scale == 0 ? 1 : slot.layers[0].scale;
    int w = diffuse && diffuse->w > 0 ? diffuse->w : 1, h = diffuse && diffuse->h > 0 ? diffuse->h : 1;
    bool slotshader = shaderpath && kind == PASS_LIGHTMAP && slot.shader;
    bool glsl = isglsl(slot.shader);
    const facegroup *groups = shadowed ? splitgroups : pairedgroups;
    int numgroups = shadowed ? 6 : 3;
    for (int g = 0; g < numgroups; g++) {
        const facegroup &fg = groups[g];
        // end[] holds running ends, so a group starts where the list before it stops. With ends 6,
        // 6, 18, 24, group 2 to 3 covers indices 6 to 23.
        int start = fg.first ? l.end[fg.first - 1] : 0, end = l.end[fg.last];
        if (end <= start) continue;
        int k = fg.first / 2;
        if (slotshader && (slot.shader != c.shader || fg.shadow != c.shadowgroup)) {
            int row;
            // The water variants need a refraction pass and all three settings; if one is off, the
            // ordinary variants are used.
            if (refractpassz != 0 && capfbo && waterrefract && waterfade)
                row = fg.shadow ? VARIANT_WATERSHADOWMAP : VARIANT_WATER;
            else
                row = fg.shadow ? VARIANT_SHADOWMAP : VARIANT_DYNLIGHT;
            useshader(shadervariant(slot.shader, row, arraylights.length()), &slot);
            uploadslotparams(boundshader, &slot);
            c.shader = slot.shader;
            c.shadowgroup = fg.shadow;
        }
        // Uniforms belong to one GLSL program and the cache does not record which program has
        // them, so a GLSL slot shader gets its planes for every group drawn.
        if (k != c.planeorient || w != c.planew || h != c.planeh || scale != c.planescale || glsl)
            setplanes(state, c, k, w, h, scale);
        if (slotshader && (slot.shader->type & SHADER_BUMP) && (k != c.tangentorient || glsl)) {
            putparamv("orienttangent", false, 2, orienttangents[k]);
            putparamv("orientbinormal", false, 3, orientbinormals[k]);
            c.tangentorient = k;
        }
        int lo, hi;
        facegrouprange(va, l, fg.first, fg.last, lo, hi);
        drawvaelements(va, end - start, indexat(base, start), lo, hi);
    }
}

void drawarraypass(renderstate &state, vertexarray *va, drawset &set, int kind, bool fogpass) {
    if (kind == PASS_GLOW) {
        // Leaves before touching any GL state when no slot of the set glows.
        bool any = false;
        for (int i = 0; i < set.texs && !any; i++) any = hasglow(useslot(set.lists[i].texture, true));
        if (!any) return;
    }
    setvaorigin(va, kind == PASS_LIGHTMAP && !renderingenvmapface);

    vertexformat fmt = currentvertexformat();
    bool pointerschanged = !capvbo;
    if (capvbo) {
        if (va->vbuf != state.vbuf) {
            glBindBuffer_(GL_ARRAY_BUFFER_ARB, va->vbuf);
            state.vbuf = va->vbuf;
            pointerschanged = true;
        }
        // Such arrays share buffer 0 but not their memory, so an unchanged buffer number says
        // nothing about the pointers.
        if (!va->vbuf) pointerschanged = true; // vertices in the array's own storage
        if (set.ibuf != state.ebuf) {
            glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, set.ibuf);
            state.ebuf = set.ibuf;
        }
    }
    // A byte offset into the vertex buffer, or the array's own storage.
    uintptr_t vertices = capvbo && va->vbuf ? 0 : (uintptr_t)va->vertexdata;
    if (pointerschanged) glVertexPointer(3, fmt.floatpos ? GL_FLOAT : GL_SHORT, fmt.bytes, (const void *)vertices);

    if (!state.depthmask) {
        glDepthMask(GL_TRUE);
        state.depthmask = true;
    }
    if (kind == PASS_DEPTH) {
        depthpass(state, va, set);
        return;
    }
    if (refractpassz != 0 && shaderpath) {
        float fogheight = refractpassz - blockz(va);
        // Arrays in the same block share this height, so the parameters are sent only when it
        // changes.
        if (fogheight != state.fogplane) {
            state.fogplane = fogheight;
            fogheightparams(0.5f, fogheight, false);
        }
    }
    if (!state.colormask) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        state.colormask = true;
    }
    if (kind <= PASS_COLOUR && isfogged(va, fogpass)) {
        drawfogged(state, va, set, kind, fogpass);
        return;
    }
    if (restoretexturing(state, kind, fogpass)) pointerschanged = true;
    if ((state.fogtmu >= 0 && (kind == PASS_LIGHTMAP || kind == PASS_GLOW)) || kind == PASS_FOG)
        fogplane(state, va, kind);
    // These passes need no slot textures, so the whole set goes out in one draw.
    if (kind == PASS_CAUSTICS || kind == PASS_FOG) {
        drawwholeset(va, set);
        statextravaverts += va->vertcount;
        return;
    }

    bool shadowed = false;
    if (shaderpath && kind == PASS_LIGHTMAP) {
        shadowed = !renderingenvmapface && !va->uselod && isshadowreceiver(va);
        // The normals travel in the colour array, which drawfogged and restoretexturing switch off
        // and on for the shader paths.
        if (pointerschanged)
            glColorPointer(3, GL_UNSIGNED_BYTE, fmt.bytes, (const void *)(vertices + vertexnormaloffset(fmt.floatpos)));
        vec camera = cameraent ? cameraent->position : vec(0, 0, 0);
        // Puts the camera into the vertices' own space, half units from the block's corner: x =
        // 9000 in the block at 8192 gives 2 * 808 = 1616.
        stageparam("camera", false, 4, 2 * (camera.x - (va->origin[0] & ~0x1FFF)),
                   2 * (camera.y - (va->origin[1] & ~0x1FFF)), 2 * (camera.z - blockz(va)), 1);
        setarraylights(va);
    }
    if (kind == PASS_LIGHTMAP && pointerschanged && state.lightmaptmu >= 0) {
        clientunit(state.lightmaptmu);
        glTexCoordPointer(2, GL_SHORT, fmt.bytes, (const void *)(vertices + vertexlightoffset(fmt.floatpos)));
        clientunit(state.diffusetmu);
    }

    arraycache c;
    int offset = 0;
    for (int i = 0; i < set.texs; i++) {
        const elementlist &l = set.lists[i];
        const uint16_t *base = indexat(set.indices, offset);
        // Advanced before the loop can skip a list, or the later lists would draw the wrong
        // indices.
        offset += l.end[5];
        texslot &slot = useslot(l.texture, true);
        gltexture *diffuse = slot.layers.empty() ? fallbacktexture : slot.layers[0].tex;
        uint32_t lightmap = kind == PASS_LIGHTMAP ? lightmaptexture(l.lmid) : 0;
        bool lightmapchanged = !c.lightmapknown || lightmap != c.lightmap;
        // Must come before the slot is bound, because it compares the new slot with the previous
        // one in c.slot.
        if (shaderpath && kind == PASS_LIGHTMAP && slot.shader) bindshadersamplers(state, c, slot, l, lightmapchanged);
        if (kind == PASS_LIGHTMAP && lightmapchanged) {
            if (state.lightmaptmu >= 0) {
                activeunit(state.lightmaptmu);
                glBindTexture(GL_TEXTURE_2D, lightmap);
                statlightmapbinds++;
            }
            // bindslot binds the diffuse texture to whichever unit is active, so the lightmap unit
            // must not stay selected.
            activeunit(state.diffusetmu);
            c.lightmap = lightmap;
            c.lightmapknown = true;
        }
        if (&slot != c.slot && !bindslot(state, c, slot, diffuse, kind)) continue;
        drawgroups(state, c, va, slot, diffuse, l, base, kind, shadowed);
    }

    bool reset = false;
    // The cache ends with this array, so units it enabled are switched off now; the next array
    // would not know about them.
    if (c.glowenabled) {
        unittexturing(state.glowtmu, GL_TEXTURE_2D, false);
        reset = true;
    }
    for (int unit = 0; unit < 32; unit++)
        if (c.cubemapunits & (1 << unit)) {
            unittexturing(unit, GL_TEXTURE_CUBE_MAP_ARB, false);
            reset = true;
        }
    if (reset) activeunit(state.diffusetmu);
    statvisibletris += set.tris;
    statvisibleverts += va->vertcount;
}
