// Shader parameters: staging and the caches, declarations, GLSL bindings and samplers, slot overrides.
// Most cases record what would reach GL through stand-in entry points; the last ones use a real context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>

#include "core/engine.h"
#include "glwindow.h"
#include "render/render.h"
#include "render/shader.h"

namespace {

// One GL call as the stand-in entry points saw it.
struct glcall {
    // Tells which of the fields below carry meaning: target is filled for ENV, unit for SAMPLER, v
    // for ENV and UNIFORM. The recorders write zero into the rest.
    enum { ENV, UNIFORM, SAMPLER } what;
    GLenum target;
    int where; // environment number or uniform location
    float v[4];
    int unit;
};

// The recorders append to these two lists and nothing trims them between steps, so a test clears
// them before a step whose calls or lookups it wants to count on their own.
std::vector<glcall> calls;
std::vector<std::string> lookups;
std::map<std::string, int> uniformnames; // of the stand-in program; absent names answer -1

// Copies the four floats instead of keeping the pointer, so a recorded call does not change when
// the caller's array is written again later.
void APIENTRY fakeenvparam(GLenum target, GLuint index, const GLfloat *v) {
    calls.push_back({glcall::ENV, target, int(index), {v[0], v[1], v[2], v[3]}, 0});
}
// The count is dropped and one vec4 is recorded, so an upload of an array of vectors would show up
// here as its first element.
void APIENTRY fakeuniform4(GLint location, GLsizei, const GLfloat *v) {
    calls.push_back({glcall::UNIFORM, 0, location, {v[0], v[1], v[2], v[3]}, 0});
}
void APIENTRY fakeuniform1(GLint location, GLint unit) { calls.push_back({glcall::SAMPLER, 0, location, {0, 0, 0, 0}, unit}); }
// Logs the name before searching, so misses are counted as well as hits; that is how the tests
// prove that an absent uniform is not asked for again. The program handle is ignored: all programs
// in a test share uniformnames.
GLint APIENTRY fakelocation(GLhandleARB, const GLcharARB *name) {
    lookups.push_back(name);
    auto it = uniformnames.find(name);
    return it == uniformnames.end() ? -1 : it->second;
}

// Reverse search of uniformnames, which needs distinct locations to give one answer. An unknown
// location becomes "?", a key that no expected map holds, so the comparison fails visibly.
std::string uniformat(int location) {
    for (auto &u : uniformnames)
        if (u.second == location) return u.first;
    return "?";
}

// A record as the registry would leave it after a successful build, without GL objects.
struct handshader {
    shaderentry s;
    // Builds a record that can be bound and applied without compiling anything. It must stay where
    // it was built, because the fast entries point back at its own member s.
    explicit handshader(int type) {
        // The name is a string literal that the record does not own; the destructor sets the
        // pointer to null before s itself is destroyed.
        s.name = const_cast<char *>("hand");
        s.type = type;
        // fakelocation never looks at this handle. The GLSL test with a real context overwrites it
        // with a linked program.
        if (type & SHADER_GLSL) s.programobject = 7;
        else s.vertexprogram = s.fragmentprogram = 7;
        for (auto &f : s.fast) f = &s;
        // Bindings start unresolved. A putparam to a uniform the program lacks turns its entry
        // into BINDING_NOUNIFORM, while applyshader leaves BINDING_NONE for a staged name it
        // cannot find.
        for (int i = 0; i < MAXENVPARAMS; i++) s.vertexbindings[i] = s.pixelbindings[i] = BINDING_NONE;
    }
    ~handshader() { s.name = nullptr; }
    // The order of these calls matters: on the GLSL path a slot parameter refers to a default by
    // its position in this list, not by its index. location is used on that path; assembly records
    // leave it at -1.
    paramstate &adddefault(const char *name, int kind, int index, float x, float y, float z, float w, int location = -1) {
        paramstate &d = s.defaults.add();
        d.name = name;
        d.kind = kind;
        d.index = index;
        d.location = location;
        d.values[0] = x, d.values[1] = y, d.values[2] = z, d.values[3] = w;
        return d;
    }
};

// Makes a slot parameter directly, without the checks and matching of declareparam and
// assignslotshader, so a test can put an index such as 8 into a slot. name is kept as the pointer
// passed in.
paramdecl slotparam(const char *name, int kind, int index, float x, float y, float z, float w) {
    paramdecl p;
    p.name = name;
    p.kind = kind;
    p.index = index;
    p.values[0] = x, p.values[1] = y, p.values[2] = z, p.values[3] = w;
    return p;
}

// mergedinto is the position of the layer that absorbs this one, and such a layer takes no texture
// unit of its own. With -1 the layer stands alone.
texlayer layer(int kind, int mergedinto = -1) {
    texlayer l;
    l.kind = kind;
    l.mergedinto = mergedinto;
    return l;
}

// Gives each test blank parameter caches and recording entry points. The initialisers below run
// when the fixture is constructed, before SetUp replaces anything, so they hold the state from
// before the test; the two cache copies are filled in SetUp.
struct ShaderParams : testing::Test {
    PFNGLPROGRAMENVPARAMETER4FVARBPROC savedenv = glProgramEnvParameter4fv_;
    PFNGLUNIFORM4FVARBPROC saveduniform4 = glUniform4fv_;
    PFNGLUNIFORM1IARBPROC saveduniform1 = glUniform1i_;
    PFNGLGETUNIFORMLOCATIONARBPROC savedlocation = glGetUniformLocation_;
    int savedpath = shaderpath, saveddirty = dirtyparams;
    shaderentry *savedbound = boundshader, *savednext = nextslotshader, *saveddefault = stdshaderdefault;
    paramcacheentry savedvertex[PARAMCACHESIZE], savedpixel[PARAMCACHESIZE];

    void SetUp() override {
        memcpy(savedvertex, vertexparams, sizeof(savedvertex));
        memcpy(savedpixel, pixelparams, sizeof(savedpixel));
        for (int i = 0; i < PARAMCACHESIZE; i++) vertexparams[i] = pixelparams[i] = paramcacheentry();
        // dirtyparams counts the cache entries whose dirty flag is set, so it has to be reset
        // together with the entries; otherwise later count checks would be off.
        dirtyparams = 0;
        clearpendingparams();
        glProgramEnvParameter4fv_ = fakeenvparam;
        glUniform4fv_ = fakeuniform4;
        glUniform1i_ = fakeuniform1;
        glGetUniformLocation_ = fakelocation;
        calls.clear();
        lookups.clear();
        uniformnames.clear();
        // With nextslotshader null, assignslotshader falls back to stdshaderdefault.
        boundshader = nextslotshader = nullptr;
        shaderpath = 1;
    }
    // Puts back the entry points, caches and pointers, since tests aim boundshader and
    // nextslotshader at local records that are gone by now. Pending declarations are dropped, not
    // restored.
    void TearDown() override {
        glProgramEnvParameter4fv_ = savedenv;
        glUniform4fv_ = saveduniform4;
        glUniform1i_ = saveduniform1;
        glGetUniformLocation_ = savedlocation;
        memcpy(vertexparams, savedvertex, sizeof(savedvertex));
        memcpy(pixelparams, savedpixel, sizeof(savedpixel));
        dirtyparams = saveddirty;
        clearpendingparams();
        shaderpath = savedpath;
        boundshader = savedbound;
        nextslotshader = savednext;
        stdshaderdefault = saveddefault;
    }
    // Makes s the bound shader on its path, as useshader would.
    void bind(shaderentry &s) {
        // Path 2 is GLSL and path 1 assembly. The path has to agree with the record's type,
        // because the parameter code picks uniforms or environment parameters by it. No GL call is
        // made here.
        shaderpath = s.type & SHADER_GLSL ? 2 : 1;
        boundshader = &s;
    }
};

// Compares exactly, without tolerance: the values are expected to pass through unchanged. EXPECT
// is used so that all four components are reported when several differ.
void expectvalues(const float *v, float x, float y, float z, float w) {
    EXPECT_EQ(v[0], x);
    EXPECT_EQ(v[1], y);
    EXPECT_EQ(v[2], z);
    EXPECT_EQ(v[3], w);
}

TEST_F(ShaderParams, RestagingEqualValuesSendsNothingButNaNAlwaysChanges) {
    handshader arb(0);
    bind(arb.s);
    stageparam("camera", false, 0, 1, 2, 3, 4);
    stageparam("camera", false, 0, 1, 2, 3, 4);
    // Two stagings of one entry count once, because the second finds equal values in the cache.
    // dirtyparams counts changed entries, not calls.
    EXPECT_EQ(dirtyparams, 1);
    applyshader(&arb.s, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, GLenum(GL_VERTEX_PROGRAM_ARB));
    EXPECT_EQ(calls[0].where, 0);
    expectvalues(calls[0].v, 1, 2, 3, 4);
    EXPECT_EQ(dirtyparams, 0);

    calls.clear();
    // Applying cleared the dirty flag but kept the values, so this third staging is compared with
    // 1 2 3 4 and changes nothing.
    stageparam("camera", false, 0, 1, 2, 3, 4);
    EXPECT_EQ(dirtyparams, 0);
    EXPECT_FALSE(vertexparams[0].dirty);
    applyshader(&arb.s, nullptr);
    EXPECT_TRUE(calls.empty());

    // A NaN never compares equal to itself, so the same NaN staged twice is sent twice.
    const float nan = std::nanf("");
    for (int round = 0; round < 2; round++) {
        calls.clear();
        stageparam("rgbafog", true, 6, nan, 0, 0, 1);
        EXPECT_EQ(dirtyparams, 1);
        applyshader(&arb.s, nullptr);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].target, GLenum(GL_FRAGMENT_PROGRAM_ARB));
        EXPECT_EQ(calls[0].where, 6);
    }
    // The array form compares bytes: the same NaN is no change there.
    calls.clear();
    float v[4];
    // Takes the bytes from the cache itself, so the NaN has the same bit pattern and a byte
    // comparison is sure to match.
    memcpy(v, pixelparams[6].values, sizeof(v));
    stageparamv("rgbafog", true, 6, v);
    EXPECT_EQ(dirtyparams, 0);
    // And a negative zero is a change in bytes though it equals zero as a float.
    stageparam("camera", false, 1, 0, 0, 0, 0);
    // Entry 1 still holds its initial zeros, so staging zeros leaves the count at 0. The change
    // below therefore comes from the sign bit alone.
    EXPECT_EQ(dirtyparams, 0);
    const float negzero[4] = {-0.0f, 0, 0, 0};
    stageparamv("camera", false, 1, negzero);
    EXPECT_EQ(dirtyparams, 1);
}

TEST_F(ShaderParams, GlslUniformsOnlyReceiveChangedValues) {
    handshader glsl(SHADER_GLSL);
    uniformnames = {{"camera", 3}, {"millis", 4}};
    bind(glsl.s);
    stageparam("camera", false, 0, 1, 2, 3, 4);
    stageparam("millis", false, 1, 0.5f, 0.5f, 0.5f, 0);
    stageparam("frameoffset", true, 0, 9, 9, 9, 9); // this program has no such uniform
    applyshader(&glsl.s, nullptr);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].where, 3);
    EXPECT_EQ(calls[1].where, 4);
    // applyshader looked for frameoffset, found no location and left the binding unresolved.
    EXPECT_EQ(glsl.s.pixelbindings[0], BINDING_NONE);
    // Uniforms leave the environment's dirty flags alone.
    EXPECT_EQ(dirtyparams, 3);

    calls.clear();
    lookups.clear();
    stageparam("camera", false, 0, 1, 2, 3, 4);
    stageparam("millis", false, 1, 0.75f, 0.75f, 0.75f, 0);
    // Since the dirty flags are still set, they cannot decide what to send here. The values are
    // compared with those this program last received: camera is equal and skipped, millis went
    // from 0.5 to 0.75 and is sent.
    applyshader(&glsl.s, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].where, 4);
    expectvalues(calls[0].v, 0.75f, 0.75f, 0.75f, 0);
    // This covers the absent frameoffset too: its failed lookup from the first apply is not
    // repeated.
    EXPECT_TRUE(lookups.empty()) << "bindings are looked up once per program";
}

TEST_F(ShaderParams, DeclarationsMergeByNameOrIndexWithinTheirKind) {
    // The second declaration has the same name and kind, so it overwrites the values of the first
    // and the list keeps one entry. Uniform declarations carry index -1 and are told apart by
    // name.
    runscript("setuniformparam glowcolor 1 2 3 4; setuniformparam glowcolor 5 6 7 8");
    ASSERT_EQ(pendingparams.length(), 1);
    EXPECT_STREQ(pendingparams[0].name, "glowcolor");
    EXPECT_EQ(pendingparams[0].kind, PARAM_UNIFORM);
    EXPECT_EQ(pendingparams[0].index, -1);
    expectvalues(pendingparams[0].values, 5, 6, 7, 8);

    runscript("setuniformparam specscale 1 1 1 1");
    ASSERT_EQ(pendingparams.length(), 2);
    EXPECT_STREQ(pendingparams[1].name, "specscale");

    // The first number is the index. The second setvertexparam 3 merges into the first and leaves
    // x at 2, while setpixelparam 3 has another kind and gets its own entry, so the list grows
    // from 2 to 4.
    runscript("setvertexparam 3 1 0 0 0; setvertexparam 3 2 0 0 0; setpixelparam 3 4 0 0 0");
    ASSERT_EQ(pendingparams.length(), 4);
    EXPECT_EQ(pendingparams[2].kind, PARAM_VERTEX);
    EXPECT_EQ(pendingparams[2].name, nullptr);
    expectvalues(pendingparams[2].values, 2, 0, 0, 0);
    EXPECT_EQ(pendingparams[3].kind, PARAM_PIXEL);
    EXPECT_EQ(pendingparams[3].index, 3);

    clearpendingparams();
    EXPECT_EQ(pendingparams.length(), 0);
}

TEST_F(ShaderParams, IndicesOutsideTheRangePrintTheirMessage) {
    struct {
        const char *script;
        bool declared;
    } cases[] = {
        {"setvertexparam 8 1 1 1 1", false}, {"setvertexparam -1 1 1 1 1", false}, {"setpixelparam 8 1 1 1 1", false},
        {"setpixelparam -1 1 1 1 1", false}, {"setvertexparam 0 1 1 1 1", true},   {"setpixelparam 7 1 1 1 1", true},
    };
    // Each script is one declaration against an empty list, so the length is 1 when the index was
    // accepted and 0 when it was refused.
    for (auto &c : cases) {
        SCOPED_TRACE(c.script);
        clearpendingparams();
        testing::internal::CaptureStdout();
        runscript(c.script);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pendingparams.length(), c.declared ? 1 : 0);
        // Compares two truth values, so it fails both when a refused index prints nothing and when
        // an accepted one prints the message.
        EXPECT_EQ(out.find("shader param index must be 0..7\n") != std::string::npos, !c.declared) << out;
    }
}

TEST_F(ShaderParams, ImmediateSendsToAMissingUniformAreRememberedAsNone) {
    handshader glsl(SHADER_GLSL);
    uniformnames = {{"texgenS", 5}};
    bind(glsl.s);
    // The first send looks the name up, finds nothing and stores BINDING_NOUNIFORM. The two sends
    // below carry new values, yet cost neither a lookup nor a GL call.
    putparam("orienttangent", false, 2, 1, 0, 0, 0);
    EXPECT_EQ(lookups.size(), 1u);
    EXPECT_EQ(glsl.s.vertexbindings[2], BINDING_NOUNIFORM);
    EXPECT_TRUE(calls.empty());
    lookups.clear();
    putparam("orienttangent", false, 2, 0, 1, 0, 0);
    putparam("orienttangent", false, 2, 0, 0, 1, 0);
    EXPECT_TRUE(lookups.empty());
    EXPECT_TRUE(calls.empty());

    // A uniform it has is sent at once, and only when the value changed.
    putparam("texgenS", false, 0, 0.25f, 0, 0, 0);
    putparam("texgenS", false, 0, 0.25f, 0, 0, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].where, 5);
    // The local flag marks a value that was sent directly to one program; applyshader on the
    // assembly path passes over such entries.
    EXPECT_TRUE(vertexparams[0].local);
    // Must be fatal on failure, because the next check indexes uniforms with this binding.
    ASSERT_TRUE(glsl.s.uniforms.inrange(glsl.s.vertexbindings[0]));
    EXPECT_EQ(glsl.s.uniforms[glsl.s.vertexbindings[0]].index, -1) << "immediate bindings are not fed by applyshader";

    // On the assembly path an immediate send goes to the environment and clears the dirty flag.
    handshader arb(0);
    bind(arb.s);
    calls.clear();
    putparam("texgenT", false, 1, 0, 0.5f, 0, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, glcall::ENV);
    EXPECT_EQ(calls[0].where, 1);
    EXPECT_FALSE(vertexparams[1].dirty);
}

TEST_F(ShaderParams, StagedFlushReachesTheUniformAndLaterApplies) {
    // The fog code stages its two parameters and flushes them with the local flag clear.
    handshader glsl(SHADER_GLSL);
    uniformnames = {{"fogselect", 1}, {"fogplane", 2}};
    bind(glsl.s);
    stageparam("fogselect", false, 8, 0, 0, 0, 0);
    stageparam("fogplane", false, 9, 0, 0, 1, -4);
    // The false at the end is the local flag. It ties the binding to the cache entry, so
    // applyshader keeps feeding the uniform later, unlike bindings made by putparam.
    flushparam(false, 8, false);
    flushparam(false, 9, false);
    ASSERT_EQ(calls.size(), 1u) << "fogselect is still zero, as GL has it after linking";
    EXPECT_EQ(calls[0].where, 2);
    // Only fogplane counts: fogselect was staged with zeros over a blank entry, which is no
    // change, and a uniform send does not clear fogplane's flag.
    EXPECT_EQ(dirtyparams, 1);
    calls.clear();
    stageparam("fogselect", false, 8, 1, 1, 1, 1);
    // One call shows two things: fogselect is picked up from the cache after its flush sent
    // nothing, and fogplane is not repeated because its flush already delivered the value.
    applyshader(&glsl.s, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].where, 1);
}

// Both cache entries resolve to the same location, so they share one record in uniforms. The
// vertex entry sends 1 1 1 1, and the pixel entry then finds that value already sent.
TEST_F(ShaderParams, OneUniformFedFromBothCachesSharesItsBinding) {
    handshader glsl(SHADER_GLSL);
    uniformnames = {{"ambient", 6}};
    bind(glsl.s);
    stageparam("ambient", false, 3, 1, 1, 1, 1);
    stageparam("ambient", true, 3, 1, 1, 1, 1);
    applyshader(&glsl.s, nullptr);
    EXPECT_EQ(glsl.s.uniforms.length(), 1);
    EXPECT_EQ(glsl.s.vertexbindings[3], glsl.s.pixelbindings[3]);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ShaderParams, StagedNamesAreNotTriedAsNumberedUniforms) {
    handshader glsl(SHADER_GLSL);
    // These names match the staged cache and index, v3 for vertex entry 3 and p5 for pixel entry
    // 5, so a fallback to numbered names would find them and produce calls.
    uniformnames = {{"v3", 1}, {"p5", 2}};
    bind(glsl.s);
    stageparam("ambient", false, 3, 1, 1, 1, 1);
    stageparam("depth", true, 5, 1, 1, 1, 1);
    applyshader(&glsl.s, nullptr);
    EXPECT_TRUE(calls.empty());
    // The order is fixed as well: the vertex cache is resolved before the pixel cache.
    EXPECT_EQ(lookups, (std::vector<std::string>{"ambient", "depth"}));
}

TEST_F(ShaderParams, FirstUseWithoutASlotAssignsNoSamplers) {
    handshader glsl(SHADER_GLSL);
    uniformnames = {{"lightmap", 1}, {"diffusemap", 2}};
    texslot slot;
    slot.layers.add(layer(LAYER_DIFFUSE));
    bind(glsl.s);
    applyshader(&glsl.s, nullptr);
    // Sampler units are settled on a program's first apply. That happened above without a slot, so
    // passing one now comes too late.
    applyshader(&glsl.s, &slot);
    for (auto &c : calls) EXPECT_NE(c.what, glcall::SAMPLER);

    handshader other(SHADER_GLSL);
    bind(other.s);
    // The first apply of this program already has a slot, so lightmap and diffusemap both get a
    // unit. calls still holds everything so far, which is fine because the first program added no
    // sampler.
    applyshader(&other.s, &slot);
    int samplers = 0;
    for (auto &c : calls) samplers += c.what == glcall::SAMPLER;
    EXPECT_EQ(samplers, 2);
}

// Diffuse has unit 0, the light map unit 1 and the shadow map unit 7. Maps required by the shader
// type come next from unit 2, then the remaining layers in slot order. With both type bits, lmdir
// takes 2 and envmap 3, so the normal map lands on 4. In the last case envmap and normalmap are
// absent but still use up 2 and 3, which puts glowmap on 4.
TEST_F(ShaderParams, SamplerUnitsFollowTheShaderTypeAndTheSlotLayers) {
    struct samplercase {
        const char *what;
        int type;
        std::vector<texlayer> layers;
        // Serves twice: its keys are the uniforms the program is given, and its values are the
        // units they are expected to receive.
        std::map<std::string, int> units;
        std::vector<std::string> missing; // names this program lacks
    } cases[] = {
        {"plain layers in order",
         0,
         {layer(LAYER_DIFFUSE), layer(LAYER_EXTRA), layer(LAYER_EXTRA), layer(LAYER_DECAL), layer(LAYER_NORMAL), layer(LAYER_GLOW)},
         {{"lightmap", 1}, {"shadowmap", 7}, {"diffusemap", 0}, {"stex0", 2}, {"stex1", 3}, {"decal", 4}, {"normalmap", 5}, {"glowmap", 6}},
         {}},
        {"light-direction maps, merged specular and depth take no unit",
         SHADER_BUMP,
         {layer(LAYER_DIFFUSE), layer(LAYER_NORMAL), layer(LAYER_SPEC, 0), layer(LAYER_DEPTH, 1), layer(LAYER_GLOW)},
         {{"lmcolor", 1}, {"lmdir", 2}, {"shadowmap", 7}, {"diffusemap", 0}, {"normalmap", 3}, {"glowmap", 4}},
         {}},
        {"environment map, unmerged specular and depth",
         SHADER_ENVMAP,
         {layer(LAYER_DIFFUSE), layer(LAYER_SPEC), layer(LAYER_DEPTH), layer(LAYER_ENVMAP)},
         {{"lightmap", 1}, {"envmap", 2}, {"shadowmap", 7}, {"diffusemap", 0}, {"specmap", 3}, {"depthmap", 4}},
         {}},
        {"both type bits",
         SHADER_BUMP | SHADER_ENVMAP,
         {layer(LAYER_DIFFUSE), layer(LAYER_NORMAL), layer(LAYER_SPEC, 0)},
         {{"lmcolor", 1}, {"lmdir", 2}, {"envmap", 3}, {"shadowmap", 7}, {"diffusemap", 0}, {"normalmap", 4}},
         {}},
        {"absent uniforms still take their unit",
         SHADER_ENVMAP,
         {layer(LAYER_DIFFUSE), layer(LAYER_NORMAL), layer(LAYER_GLOW)},
         {{"lightmap", 1}, {"diffusemap", 0}, {"glowmap", 4}},
         {"envmap", "normalmap", "shadowmap"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        uniformnames.clear();
        // Locations start above the highest unit, 7, so a mix-up of location and unit cannot pass
        // unnoticed.
        int location = 10;
        for (auto &u : c.units) uniformnames[u.first] = location++;
        handshader glsl(SHADER_GLSL | c.type);
        texslot slot;
        for (auto &l : c.layers) slot.layers.add(l);
        bind(glsl.s);
        applyshader(&glsl.s, &slot);
        std::map<std::string, int> got;
        for (auto &call : calls)
            if (call.what == glcall::SAMPLER) got[uniformat(call.where)] = call.unit;
        // Comparing whole maps also catches a sampler that was set without being expected, not
        // just a wrong or missing one.
        EXPECT_EQ(got, c.units);
        for (auto &m : c.missing) EXPECT_NE(std::find(lookups.begin(), lookups.end(), m), lookups.end()) << m;
    }
}

TEST_F(ShaderParams, GlslSlotSendsItsOverrideAndOnlyChangedDefaults) {
    handshader glsl(SHADER_GLSL);
    // Positions 0, 1 and 2 in the defaults get locations 20, 21 and 22, so a recorded location
    // tells which default was sent.
    glsl.adddefault(nullptr, PARAM_VERTEX, 0, 1, 1, 1, 1, 20);
    glsl.adddefault(nullptr, PARAM_PIXEL, 1, 2, 2, 2, 2, 21);
    glsl.adddefault("glowcolor", PARAM_UNIFORM, -1, 3, 3, 3, 3, 22);
    nextslotshader = &glsl.s;
    declareparam(nullptr, PARAM_PIXEL, 1, 5, 5, 5, 5);
    declareparam(nullptr, PARAM_VERTEX, 0, 1, 1, 1, 1); // equal to the default: not copied
    declareparam(nullptr, PARAM_VERTEX, 6, 9, 9, 9, 9); // the shader has no such default
    texslot overriding, again, plain;
    assignslotshader(overriding);
    assignslotshader(again);
    EXPECT_EQ(pendingparams.length(), 3) << "slots copy the declarations without taking them";
    // Of the three declarations only the pixel one is copied. The second assignment gives the same
    // result, since the first left the pending list as it was.
    EXPECT_EQ(again.params.length(), 1);
    ASSERT_EQ(overriding.shader, &glsl.s);
    ASSERT_EQ(overriding.params.length(), 1);
    EXPECT_EQ(overriding.params[0].index, 1) << "a GLSL slot parameter holds the default's position";
    EXPECT_EQ(overriding.params[0].kind, PARAM_PIXEL);
    // The shader is set by hand, because assignslotshader would copy the pending override into
    // this slot too.
    plain.shader = &glsl.s;

    bind(glsl.s);
    uploadslotparams(&glsl.s, &overriding);
    // The slot's own parameters go first, so 21 comes before 20. The defaults that were not
    // overridden follow in their order, and the replaced default 2 2 2 2 is never sent.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].where, 21);
    expectvalues(calls[0].v, 5, 5, 5, 5);
    EXPECT_EQ(calls[1].where, 20);
    EXPECT_EQ(calls[2].where, 22);

    calls.clear();
    uploadslotparams(&glsl.s, &overriding);
    // What was last sent is remembered with the shader's defaults, not with the slot. That is why
    // the plain slot below sends just location 21, going from 5 back to 2, and skips the other
    // two.
    EXPECT_TRUE(calls.empty());
    uploadslotparams(&glsl.s, &plain);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].where, 21);
    expectvalues(calls[0].v, 2, 2, 2, 2);
}

TEST_F(ShaderParams, ArbSlotParameterEqualToTheCacheIsSentOnlyWhenDirty) {
    handshader arb(0);
    arb.adddefault(nullptr, PARAM_VERTEX, 0, 1, 2, 3, 4);
    arb.adddefault(nullptr, PARAM_PIXEL, 2, 0.5f, 0.5f, 0.5f, 1);
    arb.adddefault("ignored", PARAM_UNIFORM, -1, 7, 7, 7, 7);
    texslot slot;
    slot.shader = &arb.s;
    slot.params.add(slotparam(nullptr, PARAM_VERTEX, 0, 9, 9, 9, 9));
    slot.params.add(slotparam(nullptr, PARAM_VERTEX, 8, 1, 1, 1, 1)); // outside 0..7
    slot.params.add(slotparam("glowcolor", PARAM_UNIFORM, -1, 1, 1, 1, 1));
    bind(arb.s);
    uploadslotparams(&arb.s, &slot);
    // Slot parameters and defaults use environment numbers 16 plus their index: vertex 0 goes to
    // 16 and pixel 2 to 18. Index 8 is dropped, and uniform parameters are skipped on the assembly
    // path.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].target, GLenum(GL_VERTEX_PROGRAM_ARB));
    EXPECT_EQ(calls[0].where, 16);
    expectvalues(calls[0].v, 9, 9, 9, 9);
    EXPECT_EQ(calls[1].target, GLenum(GL_FRAGMENT_PROGRAM_ARB));
    EXPECT_EQ(calls[1].where, 18);
    // The local flag keeps applyshader from sending this entry a second time as if it were staged.
    EXPECT_TRUE(vertexparams[16].local);

    calls.clear();
    uploadslotparams(&arb.s, &slot);
    EXPECT_TRUE(calls.empty());

    // Imitates an entry whose value is right in the cache but has not reached GL. The flag and the
    // count are raised together, because the send lowers both.
    vertexparams[16].dirty = true;
    dirtyparams++;
    uploadslotparams(&arb.s, &slot);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].where, 16);
    EXPECT_FALSE(vertexparams[16].dirty);
    EXPECT_EQ(dirtyparams, 0);

    // Drawing without the slot brings the default back.
    calls.clear();
    uploadslotparams(&arb.s, nullptr);
    // Pixel parameter 2 was at its default all along, so only vertex parameter 0 has to go back,
    // from 9 9 9 9 to 1 2 3 4.
    ASSERT_EQ(calls.size(), 1u);
    expectvalues(calls[0].v, 1, 2, 3, 4);
}

TEST_F(ShaderParams, ArbApplySkipsImmediateEntries) {
    handshader arb(0);
    bind(arb.s);
    stageparam("camera", false, 0, 1, 1, 1, 1);
    vertexparams[0].local = true; // as putparam leaves it while a GLSL program was bound
    stageparam("lightcolor", true, 3, 1, 1, 1, 1);
    applyshader(&arb.s, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].where, 3);
    // The skipped camera entry stays dirty: two entries were staged and one was sent, which leaves
    // a count of 1.
    EXPECT_EQ(dirtyparams, 1);
}

// Checks both ways a slot refers to a default: assembly slots store the parameter's index, GLSL
// slots the default's position in the shader.
TEST_F(ShaderParams, SlotParametersMatchTheDefaultTheyName) {
    struct matchcase {
        const char *what;
        int type;
    } cases[] = {{"assembly", 0}, {"GLSL", SHADER_GLSL}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearpendingparams();
        handshader s(c.type);
        // Declared in the reverse order of their indices, so positions and indices disagree.
        s.adddefault(nullptr, PARAM_VERTEX, 1, 0, 0, 0, 0);
        s.adddefault(nullptr, PARAM_VERTEX, 0, 0, 0, 0, 0);
        s.adddefault("glowcolor", PARAM_UNIFORM, -1, 0, 0, 0, 0);
        s.adddefault("glowscale", PARAM_UNIFORM, -1, 0, 0, 0, 0);
        nextslotshader = &s.s;
        declareparam(nullptr, PARAM_VERTEX, 0, 10, 0, 0, 0);
        declareparam(nullptr, PARAM_VERTEX, 1, 11, 0, 0, 0);
        declareparam("glowscale", PARAM_UNIFORM, -1, 12, 0, 0, 0);
        texslot slot;
        assignslotshader(slot);
        ASSERT_EQ(slot.params.length(), 3);
        bool glsl = c.type & SHADER_GLSL;
        // Parameters keep the order of declaration. Vertex index 0 was declared first and its
        // default is at position 1; glowscale is at position 3, while its index as a uniform is
        // -1.
        EXPECT_EQ(slot.params[0].index, glsl ? 1 : 0);
        EXPECT_EQ(slot.params[1].index, glsl ? 0 : 1);
        EXPECT_EQ(slot.params[2].index, glsl ? 3 : -1);
        // Compares pointers, not text. The slot must therefore not use the name after the shader's
        // defaults are gone; here slot is declared after s and is destroyed first.
        EXPECT_EQ(slot.params[2].name, s.s.defaults[3].name) << "the name is borrowed from the default";
        EXPECT_FALSE(slot.params[2].ownsname);

        const paramdecl *m = findslotparam(slot, nullptr, PARAM_VERTEX, 1);
        ASSERT_NE(m, nullptr);
        // In the GLSL round params[0] stores position 1 but stands for vertex index 0. Comparing
        // the stored number with the requested index would return 10, so the lookup has to go
        // through the default.
        EXPECT_EQ(m->values[0], 11);
        // The slot does not override glowcolor, so the answer is the shader's own default. The
        // kind and index passed here fit no uniform, which shows that a given name decides the
        // match.
        m = findslotparam(slot, "glowcolor", PARAM_PIXEL, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m, &s.s.defaults[2]) << "a uniform of another name does not match";
        EXPECT_EQ(findslotparam(slot, "nothing", PARAM_PIXEL, 0), nullptr);
    }
    texslot noshader;
    EXPECT_EQ(findslotparam(noshader, "glowcolor", PARAM_UNIFORM, -1), nullptr);
}

TEST_F(ShaderParams, ADeclarationMatchingWhatTheSlotHoldsReplacesItsValues) {
    // The cast gives both list elements the type int, which the braced list needs to deduce its
    // type.
    for (int type : {0, int(SHADER_GLSL)}) {
        SCOPED_TRACE(type);
        clearpendingparams();
        handshader s(type);
        s.adddefault(nullptr, PARAM_PIXEL, 4, 0, 0, 0, 0);
        s.adddefault(nullptr, PARAM_PIXEL, 2, 0, 0, 0, 0);
        nextslotshader = &s.s;
        texslot slot;
        declareparam(nullptr, PARAM_PIXEL, 2, 5, 5, 5, 5);
        assignslotshader(slot);
        declareparam(nullptr, PARAM_PIXEL, 2, 6, 6, 6, 6);
        // The slot already holds an entry for pixel 2, so this assignment overwrites 5 with 6
        // instead of adding a second entry. The stored number is position 1 for GLSL and index 2
        // for assembly.
        assignslotshader(slot);
        ASSERT_EQ(slot.params.length(), 1);
        EXPECT_EQ(slot.params[0].index, type ? 1 : 2);
        expectvalues(slot.params[0].values, 6, 6, 6, 6);
    }
}

TEST_F(ShaderParams, SlotsWithoutAnyShaderTakeNothing) {
    // nextslotshader is already null from SetUp, so with this the slot has neither a chosen shader
    // nor a fallback.
    stdshaderdefault = nullptr;
    declareparam(nullptr, PARAM_VERTEX, 0, 1, 1, 1, 1);
    texslot slot;
    assignslotshader(slot);
    EXPECT_EQ(slot.shader, nullptr);
    EXPECT_EQ(slot.params.length(), 0);
    handshader fallback(0);
    fallback.adddefault(nullptr, PARAM_VERTEX, 0, 0, 0, 0, 0);
    stdshaderdefault = &fallback.s;
    // The declaration was not used up by the first attempt. It now finds a matching default of 0
    // against its own 1, so it is copied.
    assignslotshader(slot);
    EXPECT_EQ(slot.shader, &fallback.s);
    EXPECT_EQ(slot.params.length(), 1);
}

// --- with a real context ---

struct ShaderParamsGL : testing::Test {
    glwindow window;
    int savedpath = shaderpath, saveddirty = dirtyparams;
    shaderentry *savedbound = boundshader;
    paramcacheentry savedvertex[PARAMCACHESIZE], savedpixel[PARAMCACHESIZE];
    std::vector<GLhandleARB> objects;

    void SetUp() override {
        // Skipping leaves before the caches are saved. The test body is then not run, but TearDown
        // still is.
        if (!window.open(64, 64)) GTEST_SKIP() << "no display";
        memcpy(savedvertex, vertexparams, sizeof(savedvertex));
        memcpy(savedpixel, pixelparams, sizeof(savedpixel));
        for (int i = 0; i < PARAMCACHESIZE; i++) vertexparams[i] = pixelparams[i] = paramcacheentry();
        dirtyparams = 0;
        boundshader = nullptr;
    }
    void TearDown() override {
        // Without a window the saved arrays were never filled, and copying them back would put
        // garbage into the caches.
        if (!screensurface) return;
        // Unbinds first, because GL puts off deleting a program that is in use. The objects must
        // go before window.close, while their context still exists.
        if (glUseProgramObject_) glUseProgramObject_(0);
        for (GLhandleARB o : objects) glDeleteObject_(o);
        memcpy(vertexparams, savedvertex, sizeof(savedvertex));
        memcpy(pixelparams, savedpixel, sizeof(savedpixel));
        dirtyparams = saveddirty;
        shaderpath = savedpath;
        boundshader = savedbound;
        window.close();
    }
    // The compile result is not checked here; a shader that failed makes the link fail, and link
    // reports that. The object is listed for deletion either way.
    GLhandleARB compile(GLenum type, const char *text) {
        GLhandleARB o = glCreateShaderObject_(type);
        glShaderSource_(o, 1, &text, nullptr);
        glCompileShader_(o);
        objects.push_back(o);
        return o;
    }
    // Returns 0 when linking fails. The program is still listed in objects, so TearDown deletes it
    // in that case too.
    GLhandleARB link(const char *vs, const char *ps) {
        GLhandleARB p = glCreateProgramObject_();
        glAttachObject_(p, compile(GL_VERTEX_SHADER_ARB, vs));
        glAttachObject_(p, compile(GL_FRAGMENT_SHADER_ARB, ps));
        glLinkProgram_(p);
        objects.push_back(p);
        GLint ok = 0;
        glGetObjectParameteriv_(p, GL_OBJECT_LINK_STATUS_ARB, &ok);
        return ok ? p : 0;
    }
};

// Each uniform in these two shaders contributes to an output, because a linker may drop unused
// ones and their location would then be -1.
const char *testvs = "uniform vec4 camera; void main() { gl_Position = ftransform(); gl_FrontColor = camera; }";
const char *testps = "uniform vec4 specscale; uniform sampler2D lightmap;\n"
                     "void main() { gl_FragColor = gl_Color + specscale + texture2D(lightmap, vec2(0.5)); }";

TEST_F(ShaderParamsGL, UniformsAndSamplersReachTheProgram) {
    if (!glCreateProgramObject_ || shaderpath != 2) GTEST_SKIP() << "no GLSL path";
    // These readback functions are fetched here, after the window has opened, because the lookup
    // needs a GL context.
    auto getuniformfv = (PFNGLGETUNIFORMFVARBPROC)SDL_GL_GetProcAddress("glGetUniformfvARB");
    auto getuniformiv = (PFNGLGETUNIFORMIVARBPROC)SDL_GL_GetProcAddress("glGetUniformivARB");
    ASSERT_TRUE(getuniformfv && getuniformiv);
    // Two programs from the same source, since GL keeps uniform values per program: one is first
    // applied without a slot, the other with one.
    handshader first(SHADER_GLSL), second(SHADER_GLSL);
    first.s.programobject = link(testvs, testps);
    second.s.programobject = link(testvs, testps);
    ASSERT_TRUE(first.s.programobject && second.s.programobject);
    texslot slot;
    slot.layers.add(layer(LAYER_DIFFUSE));

    stageparam("camera", false, 0, 0.25f, 0.5f, 0.75f, 1);
    // Uniform calls write to the program in use, so it has to be made current before anything is
    // applied. boundshader must name the same record.
    glUseProgramObject_(first.s.programobject);
    boundshader = &first.s;
    applyshader(&first.s, nullptr);
    applyshader(&first.s, &slot);
    putparam("specscale", true, 2, 2, 3, 4, 5);
    putparam("nosuchuniform", true, 3, 1, 1, 1, 1);
    EXPECT_EQ(first.s.pixelbindings[3], BINDING_NOUNIFORM);

    float v[4] = {0, 0, 0, 0};
    getuniformfv(first.s.programobject, glGetUniformLocation_(first.s.programobject, "camera"), v);
    expectvalues(v, 0.25f, 0.5f, 0.75f, 1);
    getuniformfv(first.s.programobject, glGetUniformLocation_(first.s.programobject, "specscale"), v);
    expectvalues(v, 2, 3, 4, 5);
    // Starts at a value that is no valid unit, so a query that writes nothing cannot pass as unit
    // 0.
    GLint unit = -1;
    getuniformiv(first.s.programobject, glGetUniformLocation_(first.s.programobject, "lightmap"), &unit);
    EXPECT_EQ(unit, 0) << "first used without a slot";

    glUseProgramObject_(second.s.programobject);
    boundshader = &second.s;
    applyshader(&second.s, &slot);
    getuniformiv(second.s.programobject, glGetUniformLocation_(second.s.programobject, "lightmap"), &unit);
    EXPECT_EQ(unit, 1);
    getuniformfv(second.s.programobject, glGetUniformLocation_(second.s.programobject, "camera"), v);
    // camera was staged once, before the first program was used. It still reaches the second,
    // because each program is compared with its own last values.
    expectvalues(v, 0.25f, 0.5f, 0.75f, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShaderParamsGL, ArbEnvironmentParametersReachGL) {
    if (!glProgramEnvParameter4fv_) GTEST_SKIP() << "no assembly programs";
    auto getenv4 = (PFNGLGETPROGRAMENVPARAMETERFVARBPROC)SDL_GL_GetProcAddress("glGetProgramEnvParameterfvARB");
    ASSERT_NE(getenv4, nullptr);
    // Forces the assembly path whichever one the window selected; TearDown restores the old value.
    shaderpath = 1;
    // No program is built or bound, because environment parameters belong to the target and can be
    // set and read back without one.
    handshader arb(0);
    arb.adddefault(nullptr, PARAM_PIXEL, 3, 0.5f, 0.25f, 0.125f, 1);
    boundshader = &arb.s;
    stageparam("waterheight", false, 7, 1, 2, 3, 4);
    applyshader(&arb.s, nullptr);
    uploadslotparams(&arb.s, nullptr);
    float v[4] = {0, 0, 0, 0};
    getenv4(GL_VERTEX_PROGRAM_ARB, 7, v);
    expectvalues(v, 1, 2, 3, 4);
    // The staged value went to its own index, 7, while the default for pixel 3 sits at 19, past
    // the numbers used for staged parameters.
    getenv4(GL_FRAGMENT_PROGRAM_ARB, 16 + 3, v);
    expectvalues(v, 0.5f, 0.25f, 0.125f, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
