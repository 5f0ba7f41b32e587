// Shader parameters: the staged environment parameters, declared defaults and slot overrides, and
// the caches that keep unchanged values away from GL.
#include "shader.h"

#include <cstring>

#include "../core/engine.h"

// Keeps shader parameter values on the CPU and passes them to GL only when they differ from what
// was sent. Staged values land in these two caches and wait for applyshader, while putparam sends
// at once through flushparam. Assembly programs share one set of environment registers, so a dirty
// flag per cache entry is enough; GLSL uniforms belong to their program, so each shader records
// what it last received. Declared parameters take another path: declareparam collects them,
// assignslotshader turns them into overrides of a slot, and uploadslotparams sends the overrides
// and the shader's defaults.
paramcacheentry vertexparams[PARAMCACHESIZE], pixelparams[PARAMCACHESIZE];
// The number of entries in both caches with their dirty flag set. Each change of a flag must
// adjust it, because applyshader skips the assembly path when it is 0.
int dirtyparams = 0;
// Filled by declareparam and read by assignslotshader. Entries may own their names, so the list is
// emptied through clearpendingparams.
growarray<paramdecl> pendingparams;

// Reaches only the staged range. The cache entries from MAXENVPARAMS upwards belong to
// sendslotenvparam.
static paramcacheentry *paramentry(bool pixel, int index) {
    if (index < 0 || index >= MAXENVPARAMS) return nullptr;
    return &(pixel ? pixelparams : vertexparams)[index];
}

// Float comparison: a NaN never equals anything, so staging one always counts as a change.
static bool samefloats(const float a[4], const float b[4]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}
// Unlike the float comparison, this treats an identical NaN as unchanged, and 0.0 and -0.0 as
// different.
static bool samebytes(const float a[4], const float b[4]) { return !memcmp(a, b, 4 * sizeof(float)); }

// glUniform calls act on the program in use, so the shader that owns the location must be current.
static void senduniform(GLint location, const float v[4]) {
    if (location != -1 && glUniform4fv_) glUniform4fv_(location, 1, v);
}

static void sendenvparam(bool pixel, int index, const float v[4]) {
    if (shaderpath && glProgramEnvParameter4fv_)
        glProgramEnvParameter4fv_(pixel ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB, index, v);
}

// Returns the entry even when the value is unchanged, since the program now bound may not have
// received it yet; null means a bad index. The name is stored as a pointer, so the caller's string
// must outlive the entry.
static paramcacheentry *stagevalues(const char *name, bool pixel, int index, const float v[4], bool bytes) {
    paramcacheentry *e = paramentry(pixel, index);
    if (!e) return nullptr;
    // Hands the entry back to applyshader, even if an earlier putparam had marked it as sent on
    // its own.
    e->local = false;
    e->name = name;
    if (bytes ? samebytes(e->values, v) : samefloats(e->values, v)) return e;
    memcpy(e->values, v, sizeof(e->values));
    // Counts only the step from clean to dirty: staging twice before a send adds one, not two.
    if (!e->dirty) dirtyparams++;
    e->dirty = true;
    return e;
}

void stageparam(const char *name, bool pixel, int index, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    stagevalues(name, pixel, index, v, false);
}

void stageparamv(const char *name, bool pixel, int index, const float v[4]) { stagevalues(name, pixel, index, v, true); }

// Stages and sends in one step to the shader bound now. The entry ends up local, so applyshader
// does not send it for assembly programs.
void putparam(const char *name, bool pixel, int index, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    if (stagevalues(name, pixel, index, v, false)) flushparam(pixel, index, true);
}

void putparamv(const char *name, bool pixel, int index, const float v[4]) {
    if (stagevalues(name, pixel, index, v, true)) flushparam(pixel, index, true);
}

void flushparam(bool pixel, int index, bool local) {
    paramcacheentry *e = paramentry(pixel, index);
    if (!e) return;
    e->local = local;
    shaderentry *s = boundshader;
    if (s && s->type & SHADER_GLSL) {
        // Uniforms live in each program, so the environment's dirty flags are not theirs to clear.
        int *bindings = pixel ? s->pixelbindings : s->vertexbindings;
        // The uniform is looked up on first use. If there is none, the binding is no valid place
        // in uniforms and the range test ends the call.
        if (bindings[index] == BINDING_NONE) bindglslparam(s, pixel, index, local);
        int b = bindings[index];
        if (!s->uniforms.inrange(b)) return;
        paramstate &u = s->uniforms[b];
        // Compares with what this program last received. The dirty flag stays set, so an assembly
        // program bound later still gets the value.
        if (samebytes(u.sent, e->values)) return;
        memcpy(u.sent, e->values, sizeof(u.sent));
        senduniform(u.location, u.sent);
        return;
    }
    // A clean entry is already in the environment registers, which all assembly programs of the
    // target share.
    if (!e->dirty) return;
    sendenvparam(pixel, index, e->values);
    e->dirty = false;
    dirtyparams--;
}

void bindglslparam(shaderentry *s, bool pixel, int index, bool usemarker) {
    paramcacheentry *e = paramentry(pixel, index);
    if (!s || !e) return;
    int *bindings = pixel ? s->pixelbindings : s->vertexbindings;
    const int *others = pixel ? s->vertexbindings : s->pixelbindings;
    GLint location = -1;
    if (e->name && s->programobject && glGetUniformLocation_) location = glGetUniformLocation_(s->programobject, e->name);
    // Two records for one location would each remember their own last value, and one could skip a
    // send after the other had overwritten the uniform. Sharing the record avoids that.
    if (location != -1 && s->uniforms.inrange(others[index]) && s->uniforms[others[index]].location == location) {
        // One uniform fed from both caches.
        bindings[index] = others[index];
        return;
    }
    if (location == -1) {
        // A staged parameter is looked for again at the next first use; an immediate one never.
        if (usemarker) bindings[index] = BINDING_NOUNIFORM;
        return;
    }
    paramstate &u = s->uniforms.add();
    u.name = e->name;
    u.ownsname = false;
    u.kind = pixel ? PARAM_PIXEL : PARAM_VERTEX;
    // With -1 the uniform is skipped by the loop in applyshader and is sent only by flushparam. A
    // real index ties it to its cache entry, which applyshader follows.
    u.index = usemarker ? -1 : index;
    u.location = location;
    bindings[index] = s->uniforms.length() - 1;
}

// A sampler uniform holds a texture unit number. A name the program does not use has no location
// and is passed over.
static void setsampler(shaderentry *s, const char *name, int unit) {
    if (!glGetUniformLocation_ || !glUniform1i_) return;
    GLint location = glGetUniformLocation_(s->programobject, name);
    if (location != -1) glUniform1i_(location, unit);
}

void bindglslsamplers(shaderentry *s, texslot *slot) {
    if (!s) return;
    if (slot) {
        // Unit 0 is the diffuse map and 7 the shadow map; the rest are numbered upwards and must
        // agree with the units the textures are bound to. A bump shader with an environment map
        // and the layers diffuse, normal and glow gets lmcolor 1, lmdir 2, envmap 3, normalmap 4
        // and glowmap 5.
        int unit = 2;
        if (s->type & SHADER_BUMP) {
            setsampler(s, "lmcolor", 1);
            setsampler(s, "lmdir", 2);
            unit = 3;
        } else setsampler(s, "lightmap", 1);
        if (s->type & SHADER_ENVMAP) setsampler(s, "envmap", unit++);
        setsampler(s, "shadowmap", 7);
        int extra = 0;
        for (int i = 0; i < slot->layers.length(); i++) {
            const texlayer &l = slot->layers[i];
            fixedstring name = "";
            switch (l.kind) {
            case LAYER_DIFFUSE: setsampler(s, "diffusemap", 0); continue;
            case LAYER_EXTRA: formatstr(name, "stex%d", extra++); break;
            case LAYER_DECAL: copystring(name, "decal"); break;
            case LAYER_NORMAL: copystring(name, "normalmap"); break;
            case LAYER_GLOW: copystring(name, "glowmap"); break;
            case LAYER_SPEC:
                // A merged layer takes no unit of its own, so the layers after it move up.
                if (l.mergedinto >= 0) continue;
                copystring(name, "specmap");
                break;
            case LAYER_DEPTH:
                if (l.mergedinto >= 0) continue;
                copystring(name, "depthmap");
                break;
            default: continue;
            }
            // The unit advances even if the program lacks this sampler, because the numbering
            // follows the slot's layers and not the shader.
            setsampler(s, name, unit++);
        }
    }
    // Ties the parameters staged so far to their uniforms. Local ones are left to flushparam,
    // which binds them when they are first put.
    for (int pixel = 0; pixel < 2; pixel++) {
        const paramcacheentry *cache = pixel ? pixelparams : vertexparams;
        const int *bindings = pixel ? s->pixelbindings : s->vertexbindings;
        for (int i = 0; i < MAXENVPARAMS; i++)
            if (cache[i].name && !cache[i].local && bindings[i] == BINDING_NONE) bindglslparam(s, pixel != 0, i, false);
    }
}

void applyshader(shaderentry *s, texslot *slot) {
    if (!s) return;
    if (s->type & SHADER_GLSL) {
        // Must come before the loop, which then sends the uniforms bound here in the same call.
        if (!s->applied) bindglslsamplers(s, slot);
        for (int i = 0; i < s->uniforms.length(); i++) {
            paramstate &u = s->uniforms[i];
            if (u.index < 0 || u.index >= MAXENVPARAMS) continue;
            const paramcacheentry &e = (u.kind == PARAM_PIXEL ? pixelparams : vertexparams)[u.index];
            if (samebytes(u.sent, e.values)) continue;
            memcpy(u.sent, e.values, sizeof(u.sent));
            senduniform(u.location, u.sent);
        }
    } else if (dirtyparams) {
        for (int pixel = 0; pixel < 2; pixel++) {
            paramcacheentry *cache = pixel ? pixelparams : vertexparams;
            for (int i = 0; i < MAXENVPARAMS; i++) {
                paramcacheentry &e = cache[i];
                // Only staged entries are sent here. A dirty local one keeps its flag and stays in
                // the count.
                if (e.local || !e.dirty) continue;
                sendenvparam(pixel != 0, i, e.values);
                e.dirty = false;
                dirtyparams--;
            }
        }
    }
    s->applied = 1;
}

// Program environment parameters 16..23 carry the declared parameters 0..7 of what is being drawn.
static void sendslotenvparam(bool pixel, int index, const float v[4]) {
    paramcacheentry &e = (pixel ? pixelparams : vertexparams)[MAXENVPARAMS + index];
    // New values are stored and sent. Equal values are sent only if the entry is still marked
    // dirty, meaning that GL does not have them yet.
    if (!samebytes(e.values, v)) memcpy(e.values, v, sizeof(e.values));
    else if (!e.dirty) return;
    sendenvparam(pixel, MAXENVPARAMS + index, e.values);
    if (e.dirty) dirtyparams--;
    e.local = true;
    e.dirty = false;
}

// Compares with a position in the shader's defaults, which is what index holds in the parameters
// of a GLSL slot. A null slot overrides nothing.
static bool slotoverrides(const texslot *slot, int position) {
    for (int i = 0; slot && i < slot->params.length(); i++)
        if (slot->params[i].index == position) return true;
    return false;
}

void uploadslotparams(shaderentry *s, texslot *slot) {
    if (!s) return;
    if (s->type & SHADER_GLSL) {
        // Overrides are written into the record of the default they replace, so sent describes the
        // uniform whichever of the two loops set it.
        for (int i = 0; slot && i < slot->params.length(); i++) {
            const paramdecl &p = slot->params[i];
            if (!s->defaults.inrange(p.index)) continue;
            paramstate &d = s->defaults[p.index];
            if (samebytes(d.sent, p.values)) continue;
            memcpy(d.sent, p.values, sizeof(d.sent));
            senduniform(d.location, d.sent);
        }
        // Restores defaults that an earlier slot replaced. If the default is 0.5 and the last slot
        // sent 1.0, a slot without an override finds sent different and sends 0.5 again.
        for (int i = 0; i < s->defaults.length(); i++) {
            paramstate &d = s->defaults[i];
            if (slotoverrides(slot, i) || samebytes(d.sent, d.values)) continue;
            memcpy(d.sent, d.values, sizeof(d.sent));
            senduniform(d.location, d.sent);
        }
        return;
    }
    // One bit per index, vertex in [0] and pixel in [1]. Without this record the second loop would
    // replace the overrides just sent with the defaults.
    unsigned int overridden[2] = {0, 0};
    for (int i = 0; slot && i < slot->params.length(); i++) {
        const paramdecl &p = slot->params[i];
        // A parameter known only by name has no register in an assembly program. The range test
        // also keeps the shift below valid.
        if (p.kind == PARAM_UNIFORM || p.index < 0 || p.index >= MAXSLOTPARAMS) continue;
        bool pixel = p.kind == PARAM_PIXEL;
        overridden[pixel] |= 1u << p.index;
        sendslotenvparam(pixel, p.index, p.values);
    }
    for (int i = 0; i < s->defaults.length(); i++) {
        const paramstate &d = s->defaults[i];
        if (d.kind == PARAM_UNIFORM || d.index < 0 || d.index >= MAXSLOTPARAMS) continue;
        bool pixel = d.kind == PARAM_PIXEL;
        if (overridden[pixel] & (1u << d.index)) continue;
        sendslotenvparam(pixel, d.index, d.values);
    }
}

// A slot parameter of a GLSL shader holds a position in the shader's defaults in place of its index.
static int declaredindex(const texslot &slot, const paramdecl &p) {
    if (!(slot.shader->type & SHADER_GLSL)) return p.index;
    // A position outside the defaults gives -1, which matches no valid index.
    return slot.shader->defaults.inrange(p.index) ? slot.shader->defaults[p.index].index : -1;
}

// Uniforms are told apart by name only, so the kind and index test leaves them out.
static bool paramsmatch(const paramdecl &p, int pindex, const char *name, int kind, int index) {
    if (name && p.name && !strcmp(p.name, name)) return true;
    return p.kind != PARAM_UNIFORM && p.kind == kind && pindex == index;
}

// The slot's own parameters first, then its shader's defaults; the position found goes to one of the two.
static const paramdecl *findparam(texslot &slot, const char *name, int kind, int index, int &inslot, int &indefaults) {
    inslot = indefaults = -1;
    if (!slot.shader) return nullptr;
    for (int i = 0; i < slot.params.length(); i++) {
        const paramdecl &p = slot.params[i];
        // inslot is set within the subscript, so it stays -1 unless a slot parameter matched; the
        // defaults below work the same way.
        if (paramsmatch(p, declaredindex(slot, p), name, kind, index)) return &slot.params[inslot = i];
    }
    growarray<paramstate> &defaults = slot.shader->defaults;
    for (int i = 0; i < defaults.length(); i++)
        if (paramsmatch(defaults[i], defaults[i].index, name, kind, index)) return &defaults[indefaults = i];
    return nullptr;
}

// The pointer leads into the slot's parameters or the shader's defaults, so it must not be kept
// while those lists change.
const paramdecl *findslotparam(texslot &slot, const char *name, int kind, int index) {
    int inslot, indefaults;
    return findparam(slot, name, kind, index, inslot, indefaults);
}

void assignslotshader(texslot &slot) {
    slot.shader = nextslotshader ? nextslotshader : stdshaderdefault;
    if (!slot.shader) return;
    for (int i = 0; i < pendingparams.length(); i++) {
        const paramdecl &p = pendingparams[i];
        int inslot, indefaults;
        const paramdecl *m = findparam(slot, p.name, p.kind, p.index, inslot, indefaults);
        // A parameter the shader does not declare is dropped, and one equal to the value in force
        // needs no override.
        if (!m || samebytes(m->values, p.values)) continue;
        if (inslot >= 0) {
            // Already overridden in this slot: the later declaration wins, as in the pending list.
            memcpy(slot.params[inslot].values, p.values, sizeof(p.values));
            continue;
        }
        paramdecl c = p;
        // Borrows the name from the shader's default, because the pending list frees its own copy
        // when it is cleared.
        c.name = m->name;
        c.ownsname = false;
        // The match came from the defaults, so indefaults is valid. If pixel parameter 0 is the
        // second default, a GLSL slot stores 1, while an assembly slot keeps 0 as its register
        // index.
        if (slot.shader->type & SHADER_GLSL) c.index = indefaults;
        slot.params.add(c);
    }
}

void declareparam(const char *name, int kind, int index, float x, float y, float z, float w) {
    if (kind == PARAM_UNIFORM) {
        if (!name) return;
        index = -1;
    } else {
        // Indexed kinds drop any name, so only kind and index decide whether a declaration repeats
        // an earlier one.
        name = nullptr;
        if (index < 0 || index >= MAXSLOTPARAMS) {
            consoleprint("shader param index must be 0..%d\n", MAXSLOTPARAMS - 1);
            return;
        }
    }
    const float v[4] = {x, y, z, w};
    for (int i = 0; i < pendingparams.length(); i++) {
        paramdecl &p = pendingparams[i];
        if (p.kind != kind) continue;
        if (name ? p.name && !strcmp(p.name, name) : p.index == index) {
            // A repeated declaration overwrites the values in place, so the list holds one entry
            // per parameter.
            memcpy(p.values, v, sizeof(v));
            return;
        }
    }
    paramdecl &p = pendingparams.add();
    // Copied because the caller's string need not last; freeparamdecl releases the copy.
    p.name = name ? newstring(name) : nullptr;
    p.ownsname = name != nullptr;
    p.kind = kind;
    p.index = index;
    p.location = -1;
    memcpy(p.values, v, sizeof(v));
}

void freeparamdecl(paramdecl &p) {
    if (p.ownsname) delete[] p.name;
    // Clearing the pointer and the flag makes a second call harmless.
    p.name = nullptr;
    p.ownsname = false;
}

void clearpendingparams() {
    // The names go first, because the entries are the only holders of their owned copies.
    for (int i = 0; i < pendingparams.length(); i++) freeparamdecl(pendingparams[i]);
    pendingparams.setsize(0);
}

static void setvertexparam(int *index, float *x, float *y, float *z, float *w) {
    declareparam(nullptr, PARAM_VERTEX, *index, *x, *y, *z, *w);
}
COMMAND(setvertexparam, "iffff");

static void setpixelparam(int *index, float *x, float *y, float *z, float *w) {
    declareparam(nullptr, PARAM_PIXEL, *index, *x, *y, *z, *w);
}
COMMAND(setpixelparam, "iffff");

static void setuniformparam(char *name, float *x, float *y, float *z, float *w) {
    declareparam(name, PARAM_UNIFORM, -1, *x, *y, *z, *w);
}
COMMAND(setuniformparam, "sffff");
