// Shaders: the registry of named records, their building, the standard shaders and the one way of
// drawing with a shader.
#include "shader.h"

#include <cstring>

#include "../core/command.h"
#include "../core/engine.h"

// Turns shader texts from script commands into named records holding GL programs, and makes those
// records current for drawing. The shader command builds a base record through createshader and
// then asks for its variants; useshader later picks a record by detail level, binds it when needed
// and sends its parameters. Two pieces of shared state tie this together: boundshader mirrors what
// GL has bound, and pending parameter declarations wait for the next base record. The standard
// pointers are null until loadstdshaders has run its script.
VARP(shaderdetail, 0, 3, 3);
VAR(reserveshadowmaptc, 1, 0, 0);
VAR(reservedynlighttc, 1, 0, 0);
VAR(nativeshaders, 0, 1, 1);
VAR(maxtmus, 1, 0, 0);
VAR(nowater, 1, 0, 0);
VAR(nomasks, 1, 0, 0);

shaderentry *stdshaderdefault = nullptr, *stdshadernotexture = nullptr, *stdshadernocolor = nullptr;
shaderentry *stdshaderfogged = nullptr, *stdshaderfoggednotexture = nullptr;
shaderentry *boundshader = nullptr, *nextslotshader = nullptr;

// The bucket count must stay a power of two, because the hash is masked rather than divided: 1027
// & 1023 lands in bucket 3.
enum { SHADERBUCKETS = 1024, SHADERPOOLCHUNK = 16 };
static shaderentry *shadertable[SHADERBUCKETS];
static shaderentry *shaderpool = nullptr; // unused records, chained through next

static shaderentry *&shaderbucket(const char *name) { return shadertable[hashname(name) & (SHADERBUCKETS - 1)]; }

// The record registered under the name itself, alternatives not followed.
static shaderentry *lookupshader(const char *name) {
    for (shaderentry *s = shaderbucket(name); s; s = s->next)
        if (!strcmp(s->name, name)) return s;
    return nullptr;
}

// Follows a single link. That suffices when altshader stores its target, because it has already
// resolved that target through here.
shaderentry *findshader(const char *name) {
    shaderentry *s = lookupshader(name);
    if (s && s->alternative) return s->alternative;
    return s;
}

// Records live for the whole run, so other structures keep plain pointers to them.
static shaderentry *newshaderrecord(char *name) {
    if (!shaderpool) {
        shaderentry *chunk = new shaderentry[SHADERPOOLCHUNK];
        for (int i = 0; i < SHADERPOOLCHUNK - 1; i++) chunk[i].next = &chunk[i + 1];
        chunk[SHADERPOOLCHUNK - 1].next = nullptr;
        shaderpool = chunk;
    }
    shaderentry *s = shaderpool;
    shaderpool = s->next;
    // The record takes over the name without copying it, and dropshaderrecord frees it, so callers
    // pass a fresh string.
    s->name = name;
    shaderentry *&bucket = shaderbucket(name);
    s->next = bucket;
    bucket = s;
    return s;
}

static void freedefaults(shaderentry *s) {
    for (int i = 0; i < s->defaults.length(); i++) freeparamdecl(s->defaults[i]);
    s->defaults.setsize(0);
}

// Unlinks a record that could not be built and gives it back to the pool, emptied.
static void dropshaderrecord(shaderentry *s) {
    // Walking by the address of each link lets the bucket head and inner links be unlinked alike.
    // It has to happen before the name is freed, since the name selects the bucket.
    for (shaderentry **p = &shaderbucket(s->name); *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            break;
        }
    freestring(s->name);
    s->name = nullptr;
    freedefaults(s);
    // A reused record gets only its name and link from newshaderrecord, so leftovers here would
    // leak into the next shader. The fast and binding arrays may stay, as both users of
    // newshaderrecord refill them.
    s->uniforms.setsize(0);
    for (auto &row : s->variants) row.setsize(0);
    s->type = 0;
    s->alternative = nullptr;
    s->applied = 0;
    s->native = 1;
    s->next = shaderpool;
    shaderpool = s;
}

static void deleteshaderprograms(shaderentry *s) {
    if (s->vertexprogram) glDeletePrograms_(1, &s->vertexprogram);
    if (s->fragmentprogram) glDeletePrograms_(1, &s->fragmentprogram);
    // Zeroed handles are how hasprograms learns that a build failed, and they make a repeated call
    // harmless.
    s->vertexprogram = s->fragmentprogram = 0;
    if (s->programobject) glDeleteObject_(s->programobject);
    if (s->vertexobject) glDeleteObject_(s->vertexobject);
    if (s->fragmentobject) glDeleteObject_(s->fragmentobject);
    s->programobject = s->vertexobject = s->fragmentobject = 0;
}

static bool hasprograms(const shaderentry *s) { return s->vertexprogram || s->fragmentprogram || s->programobject; }

// Building binds programs of its own; the record that is bound must stay current in GL.
static void restoreboundprograms() {
    if (boundshader && boundshader->type & SHADER_GLSL) {
        glUseProgramObject_(boundshader->programobject);
        return;
    }
    // A GLSL program in use overrides the assembly programs, so it is switched off first. The
    // entry point may be null where GLSL is absent.
    if (glUseProgramObject_) glUseProgramObject_(0);
    glBindProgram_(GL_VERTEX_PROGRAM_ARB, boundshader ? boundshader->vertexprogram : 0);
    glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, boundshader ? boundshader->fragmentprogram : 0);
}

static void buildglsl(shaderentry *s, const char *vs, const char *ps, bool report) {
    compileglslobject(GL_VERTEX_SHADER_ARB, s->vertexobject, vs, "VS", s->name, report);
    compileglslobject(GL_FRAGMENT_SHADER_ARB, s->fragmentobject, ps, "PS", s->name, report);
    s->programobject = glCreateProgramObject_();
    GLint linked = 0;
    if (s->programobject && s->vertexobject && s->fragmentobject) {
        glAttachObject_(s->programobject, s->vertexobject);
        glAttachObject_(s->programobject, s->fragmentobject);
        glLinkProgram_(s->programobject);
        glGetObjectParameteriv_(s->programobject, GL_OBJECT_LINK_STATUS_ARB, &linked);
    }
    if (!linked) {
        if (report && s->programobject) printglsllog(s->programobject, "PROG", s->name);
        deleteshaderprograms(s);
        return;
    }
    // Uniforms can be set only on the program in use. Samplers tex0 to tex7 get units 0 to 7, and
    // names the program does not use report -1 and are skipped.
    glUseProgramObject_(s->programobject);
    for (int i = 0; i < 8; i++) {
        fixedstring sampler;
        formatstr(sampler, "tex%d", i);
        GLint loc = glGetUniformLocation_(s->programobject, sampler);
        if (loc != -1) glUniform1i_(loc, i);
    }
    for (int i = 0; i < s->defaults.length(); i++) {
        paramstate &d = s->defaults[i];
        // The full name, never a truncated one that could meet another uniform.
        if (d.kind == PARAM_UNIFORM) d.location = d.name ? glGetUniformLocation_(s->programobject, d.name) : -1;
        else {
            // Numbered parameters are found by generated names: vertex index 3 is v3, pixel index
            // 3 is p3.
            fixedstring uname;
            formatstr(uname, "%s%d", d.kind == PARAM_VERTEX ? "v" : "p", d.index);
            d.location = glGetUniformLocation_(s->programobject, uname);
        }
    }
}

static void buildarb(shaderentry *s, const char *vs, const char *ps, bool report) {
    if (!compilearbprogram(GL_VERTEX_PROGRAM_ARB, s->vertexprogram, vs, "VS", s->name, report)) s->native = 0;
    if (!compilearbprogram(GL_FRAGMENT_PROGRAM_ARB, s->fragmentprogram, ps, "PS", s->name, report)) s->native = 0;
    // Both halves are required. A base shader is kept even when it is not native, but a generated
    // variant, built with report off, is kept only when it is.
    bool keep = s->vertexprogram && s->fragmentprogram && (report || s->native);
    if (!keep) deleteshaderprograms(s);
}

shaderentry *createshader(int type, const char *name, const char *vs, const char *ps, shaderentry *owner, int row) {
    // A registered record is never rebuilt: other records and slots point to it and borrow its names.
    // Only a generated name can meet one here, and that variant is then simply absent.
    if (lookupshader(name)) return nullptr;
    shaderentry *s = newshaderrecord(newstring(name));
    s->type = type;
    // Each detail level starts out pointing at the record itself, so useshader can index the array
    // without a null check.
    for (auto &f : s->fast) f = s;
    for (int i = 0; i < MAXENVPARAMS; i++) s->vertexbindings[i] = s->pixelbindings[i] = BINDING_NONE;

    if (owner) {
        for (int i = 0; i < owner->defaults.length(); i++) {
            paramstate &d = s->defaults.add(owner->defaults[i]);
            // The variant borrows the base's names; leaving the flag set would free the same
            // string twice.
            d.ownsname = false;
        }
    } else {
        // The record takes over the pending declarations and their names.
        for (int i = 0; i < pendingparams.length(); i++) {
            paramdecl &p = pendingparams[i];
            paramstate &d = s->defaults.add();
            // Copies only the declaration part, so the sent values start at zero. Clearing
            // ownsname on the source keeps clearpendingparams from freeing a name the record now
            // holds.
            static_cast<paramdecl &>(d) = p;
            p.ownsname = false;
        }
        clearpendingparams();
    }

    // On the fixed-function path the record is registered without programs, so lookups by name
    // still succeed.
    if (shaderpath) {
        bool report = owner == nullptr;
        if (type & SHADER_GLSL) buildglsl(s, vs, ps, report);
        else buildarb(s, vs, ps, report);
        restoreboundprograms();
        if (!hasprograms(s)) {
            dropshaderrecord(s);
            return nullptr;
        }
    }
    // Only a successful build joins the row. A row outside 0 to 3 leaves the record registered but
    // unlisted.
    if (owner && row >= 0 && row < 4) owner->variants[row].add(s);
    return s;
}

void bindshader(shaderentry *s) {
    if (s == boundshader) return;
    if (s->type & SHADER_GLSL) glUseProgramObject_(s->programobject);
    else {
        // Needed only when leaving a GLSL shader, which would otherwise keep overriding the
        // assembly programs bound next.
        if (boundshader && boundshader->type & SHADER_GLSL) glUseProgramObject_(0);
        glBindProgram_(GL_VERTEX_PROGRAM_ARB, s->vertexprogram);
        glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, s->fragmentprogram);
    }
    boundshader = s;
}

void useshader(shaderentry *s, texslot *slot) {
    if (!s || !shaderpath) return;
    if (s != boundshader) {
        // Detail 3 uses the record itself, lower levels its replacement. If fastshader set b for a
        // at detail 1, levels 0 and 1 bind b while 2 and 3 bind a.
        shaderentry *t = shaderdetail < 3 ? s->fast[clampval(shaderdetail, 0, 2)] : s;
        if (t != boundshader) bindshader(t);
    }
    // Parameters go to the record actually bound, which may be the replacement, and are applied
    // even when no bind was needed.
    applyshader(boundshader, slot);
}

// Whether this path and these capabilities can run the definition at all.
static bool shaderrunnable(int type, const char *ps) {
    bool glsl = (type & SHADER_GLSL) != 0;
    if (shaderpath == 1 && glsl) return false;
    // A plain text search of the fragment source, so the word counts even inside a comment.
    if (!capcubemap && strstr(ps, glsl ? "textureCube" : "CUBE")) return false;
    if (!caprecttex && strstr(ps, glsl ? "texture2DRect" : "RECT")) return false;
    return true;
}

static void shader(int *type, char *name, char *vs, char *ps) {
    // The first definition wins, and a name that altshader already routes elsewhere is not built
    // either.
    if (findshader(name)) return;
    if (shaderpath) {
        if (!shaderrunnable(*type, ps)) {
            clearpendingparams();
            return;
        }
        fixedstring text;
        formatstr(text, "shader %s", name);
        showprogressbars(0, text, 0, nullptr, 0);
    }
    shaderentry *s = createshader(*type, name, vs, ps, nullptr, 0);
    if (s && shaderpath) makeshadervariants(s, vs, ps);
    clearpendingparams();
}
COMMAND(shader, "isss");

static void setshader(char *name) {
    shaderentry *s = findshader(name);
    if (s) nextslotshader = s;
    else if (shaderpath) consoleprint("no such shader: %s", name);
    clearpendingparams();
}
COMMAND(setshader, "s");

static void altshader(char *name, char *alternative) {
    shaderentry *a = findshader(alternative);
    if (!a) return;
    shaderentry *r = lookupshader(name);
    if (r) {
        // An existing record is redirected only if it failed to run natively and native shaders
        // are wanted. A name not yet registered becomes a record without programs that just
        // forwards.
        if (nativeshaders && !r->native) r->alternative = a;
        return;
    }
    r = newshaderrecord(newstring(name));
    for (auto &f : r->fast) f = r;
    for (int i = 0; i < MAXENVPARAMS; i++) r->vertexbindings[i] = r->pixelbindings[i] = BINDING_NONE;
    r->alternative = a;
}
COMMAND(altshader, "ss");

static void fastshader(char *name, char *fastname, int *detail) {
    // Looks up the named record itself, so a redirected one can be recognised and left alone.
    shaderentry *s = lookupshader(name);
    if (!s || s->alternative) return;
    shaderentry *f = findshader(fastname);
    if (!f) return;
    // Fills every level up to the given one: detail 1 sets levels 0 and 1, and a negative detail
    // sets none.
    for (int i = 0; i <= *detail && i < 3; i++) s->fast[i] = f;
}
COMMAND(fastshader, "ssi");

static void isshaderdefined(char *name) { resultint(findshader(name) ? 1 : 0); }
COMMAND(isshaderdefined, "s");

static void isshadernative(char *name) {
    // Answers for the record that would be used, so a redirected name reports its alternative's
    // flag. An unknown name gives 0.
    shaderentry *s = findshader(name);
    resultint(s && s->native ? 1 : 0);
}
COMMAND(isshadernative, "s");

void loadstdshaders() {
    fixedstring path = "data/stdshader.cfg";
    exec(path);
    // Looked up after the script has run; a name it does not define leaves a null pointer, which
    // useshader ignores.
    stdshaderdefault = findshader("default");
    stdshadernotexture = findshader("notexture");
    stdshadernocolor = findshader("nocolor");
    stdshaderfogged = findshader("fogged");
    stdshaderfoggednotexture = findshader("foggednotexture");
    if (shaderpath) {
        // Enabled once here, because bindshader only selects programs and never switches the
        // assembly stages on.
        glEnable(GL_VERTEX_PROGRAM_ARB);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
    }
    if (stdshaderdefault) useshader(stdshaderdefault, nullptr);
}
