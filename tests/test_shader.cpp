// Shader records: the registry and the script commands on each rendering path, building through a
// real context, and which programs useshader leaves current.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command.h"
#include "glwindow.h"
#include "render/render.h"
#include "render/shader.h"
#include "consolecapture.h"

namespace {

// Drives the shader system through script commands and checks the records, globals and GL state
// that result. A test sets the rendering path, defines shaders with text built by shaderline, then
// looks the records up with findshader or asks the script through scriptint. Parameter
// declarations queue in pendingparams until a definition or another command consumes them, so the
// tests also check what each command leaves queued. The first group runs on path 0 and needs no
// context; the ShaderRegistryGL group opens a window, builds real programs on paths 1 and 2 and
// skips itself when it cannot. Both groups use shaderglobals to put the changed globals back.
const char *GLSLVS = "void main(void) { gl_Position = ftransform(); }\n";
const char *GLSLPS = "void main(void) { gl_FragColor = vec4(1.0); }\n";
const char *ARBVS = "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND\n";
const char *ARBPS = "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";

// "shader type name [vs] [ps]" as a script statement.
std::string shaderline(int type, const std::string &name, const char *vs, const char *ps) {
    // The sources go inside square brackets so their newlines, semicolons and quotes stay part of
    // one argument. The name goes in bare, so a name containing a space has to bring its own
    // quotes.
    return "shader " + std::to_string(type) + " " + name + " [" + vs + "] [" + ps + "]";
}

int scriptint(const std::string &text) {
    char *r = runscriptret(text.c_str());
    // A null result becomes -1, which keeps a command that returned nothing apart from one that
    // answered 0.
    int v = r ? atoi(r) : -1;
    freestring(r);
    return v;
}

// Restores what a test changes of the shader system's globals.
struct shaderglobals {
    // The member initialisers take the snapshot, so an instance has to be created before the test
    // assigns any of these globals. boundshader is not covered; the GL fixture resets it
    // separately.
    int path = shaderpath, detail = shaderdetail, native = nativeshaders;
    bool rect = caprecttex, cube = capcubemap;
    shaderentry *next = nextslotshader;
    ~shaderglobals() {
        shaderpath = path;
        shaderdetail = detail;
        nativeshaders = native;
        caprecttex = rect;
        capcubemap = cube;
        nextslotshader = next;
        // Declarations left queued by one test would otherwise become defaults of the first shader
        // the next test defines.
        clearpendingparams();
    }
};

// --- the fixed-function path: names only, no GL ---

TEST(ShaderRegistry, FixedPathRegistersEveryDefinitionWithoutPrograms) {
    shaderglobals saved;
    shaderpath = 0;
    // With both capabilities off, ff_rect and ff_cube would be turned away on a program path. Here
    // they must register all the same, because path 0 does not look at the sources.
    caprecttex = capcubemap = false;
    struct { int type; const char *name, *vs, *ps; } defs[] = {
        {0, "ff_arb", ARBVS, ARBPS},
        {4, "ff_glsl", GLSLVS, GLSLPS},
        {0, "ff_rect", ARBVS, "!!ARBfp1.0\nTEX result.color, fragment.texcoord[0], texture[0], RECT;\nEND\n"},
        {4, "ff_cube", GLSLVS, "uniform samplerCube e; void main(void) { gl_FragColor = textureCube(e, vec3(1.0)); }"},
        {0, "ff_broken", "not a program", "#pragma BRINDLE2_dynlight col\nnor this"},
    };
    for (auto &d : defs) {
        SCOPED_TRACE(d.name);
        consolecapture cap;
        // The first number is the parameter's index and the other four are its values, so
        // values[3] is 4 in the check below.
        runscript("setpixelparam 1 1 2 3 4");
        runscript(shaderline(d.type, d.name, d.vs, d.ps).c_str());
        cap.finish();
        EXPECT_TRUE(cap.lines.empty());
        shaderentry *s = findshader(d.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, d.type);
        // Or-ing the two ids checks in one comparison that both are zero.
        EXPECT_EQ(s->vertexprogram | s->fragmentprogram, 0u);
        EXPECT_EQ(s->programobject, 0u);
        for (auto &row : s->variants) EXPECT_EQ(row.length(), 0);
        // A new record is its own fast shader at all three detail levels until fastshader changes
        // that.
        for (int i = 0; i < 3; i++) EXPECT_EQ(s->fast[i], s);
        ASSERT_EQ(s->defaults.length(), 1);
        EXPECT_EQ(s->defaults[0].kind, PARAM_PIXEL);
        EXPECT_EQ(s->defaults[0].values[3], 4);
        EXPECT_EQ(pendingparams.length(), 0);
        EXPECT_EQ(scriptint(std::string("isshaderdefined ") + d.name), 1);
        EXPECT_EQ(scriptint(std::string("isshadernative ") + d.name), 1);
    }
    // For a name without a record both queries answer 0, not -1, so they do return a value.
    EXPECT_EQ(scriptint("isshaderdefined ff_nothing"), 0);
    EXPECT_EQ(scriptint("isshadernative ff_nothing"), 0);
}

TEST(ShaderRegistry, SecondDefinitionOfANameLeavesDeclarationsPending) {
    shaderglobals saved;
    shaderpath = 0;
    runscript("setvertexparam 2 1 1 1 1");
    runscript(shaderline(0, "twice", ARBVS, ARBPS).c_str());
    shaderentry *s = findshader("twice");
    ASSERT_NE(s, nullptr);
    // Queues two declarations, a vertex parameter with index 3 and a named uniform. The repeated
    // definition that follows must not consume them.
    runscript("setvertexparam 3 2 2 2 2; setuniformparam later 5 5 5 5");
    runscript(shaderline(4, "twice", GLSLVS, GLSLPS).c_str());
    EXPECT_EQ(findshader("twice"), s);
    // The repeat asked for type 4. Type 0 and the single default with index 2 show that the first
    // record was not touched.
    EXPECT_EQ(s->type, 0);
    ASSERT_EQ(s->defaults.length(), 1);
    EXPECT_EQ(s->defaults[0].index, 2);
    ASSERT_EQ(pendingparams.length(), 2);
    // ... and the next definition takes them.
    runscript(shaderline(0, "twice_next", ARBVS, ARBPS).c_str());
    shaderentry *n = findshader("twice_next");
    ASSERT_NE(n, nullptr);
    // Both declarations arrive in the order they were made: the vertex parameter first, then
    // "later".
    ASSERT_EQ(n->defaults.length(), 2);
    EXPECT_EQ(n->defaults[0].index, 3);
    EXPECT_STREQ(n->defaults[1].name, "later");
    EXPECT_EQ(pendingparams.length(), 0);
}

TEST(ShaderRegistry, AltshaderBeforeTheDefinitionRedirectsTheName) {
    shaderglobals saved;
    shaderpath = 0;
    runscript(shaderline(0, "alt_b", ARBVS, ARBPS).c_str());
    shaderentry *b = findshader("alt_b");
    ASSERT_NE(b, nullptr);
    // Neither alt_a nor alt_c has been defined yet. An existing target gives the name a shader at
    // once; an unknown target leaves the name unresolved.
    runscript("altshader alt_a alt_b; altshader alt_c alt_nothing");
    EXPECT_EQ(findshader("alt_a"), b);
    EXPECT_EQ(findshader("alt_c"), nullptr);
    EXPECT_EQ(scriptint("isshaderdefined alt_a"), 1);
    // alt_a already resolves to alt_b, so the definition below counts as a repeat: it is ignored
    // and this declaration stays queued.
    runscript("setvertexparam 0 1 1 1 1");
    runscript(shaderline(0, "alt_a", ARBVS, ARBPS).c_str());
    EXPECT_EQ(findshader("alt_a"), b);
    EXPECT_EQ(pendingparams.length(), 1);
    // One step only: the alternative's own alternative is not followed.
    runscript("altshader alt_d alt_a");
    EXPECT_EQ(findshader("alt_d"), b);
    // A native shader keeps its name.
    runscript(shaderline(0, "alt_native", ARBVS, ARBPS).c_str());
    shaderentry *nat = findshader("alt_native");
    runscript("altshader alt_native alt_b");
    EXPECT_EQ(findshader("alt_native"), nat);
}

TEST(ShaderRegistry, FastshaderDetailSetsLevelsUpToIt) {
    shaderglobals saved;
    shaderpath = 0;
    runscript(shaderline(0, "fs_fast", ARBVS, ARBPS).c_str());
    shaderentry *f = findshader("fs_fast");
    // The detail argument sets that level and those below it. With 1, levels 0 and 1 get the fast
    // shader and level 2 keeps the base; 5 fills all three levels and -1 fills none.
    struct { int detail; bool levels[3]; } cases[] = {
        {5, {true, true, true}}, {2, {true, true, true}}, {1, {true, true, false}},
        {0, {true, false, false}}, {-1, {false, false, false}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.detail);
        // Adding one keeps a minus sign out of the name: detail -1 gives fs_base0 and detail 5
        // gives fs_base6.
        std::string name = "fs_base" + std::to_string(c.detail + 1);
        runscript(shaderline(0, name, ARBVS, ARBPS).c_str());
        shaderentry *s = findshader(name.c_str());
        ASSERT_NE(s, nullptr);
        runscript(("fastshader " + name + " fs_fast " + std::to_string(c.detail)).c_str());
        for (int i = 0; i < 3; i++) EXPECT_EQ(s->fast[i], c.levels[i] ? f : s) << i;
        // An unknown fast shader must change nothing, so the levels set just before are expected
        // again.
        runscript(("fastshader " + name + " fs_nothing 2").c_str());
        for (int i = 0; i < 3; i++) EXPECT_EQ(s->fast[i], c.levels[i] ? f : s) << i;
    }
    // A redirected name keeps its record's fast shaders.
    runscript("altshader fs_redirected fs_base0; fastshader fs_redirected fs_fast 2");
    shaderentry *b = findshader("fs_base0");
    EXPECT_EQ(b->fast[0], b);
}

TEST(ShaderRegistry, SetshaderNamesTheNextSlotsShaderAndDropsDeclarations) {
    shaderglobals saved;
    shaderpath = 0;
    runscript(shaderline(0, "ss_known", ARBVS, ARBPS).c_str());
    shaderentry *known = findshader("ss_known");
    // A known name replaces the next slot's shader, while an unknown one keeps the previous
    // choice. The last two rows differ only in path: path 0 stays silent about the unknown name
    // and path 1 reports it.
    struct { int path; const char *name; shaderentry *start, *next; const char *line; } cases[] = {
        {0, "ss_known", nullptr, known, nullptr},
        {0, "ss_unknown", known, known, nullptr},
        {1, "ss_unknown", known, known, "no such shader: ss_unknown"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Path 1 needs no context here, because setshader only looks a name up and builds nothing.
        shaderpath = c.path;
        nextslotshader = c.start;
        runscript("setpixelparam 0 1 1 1 1");
        consolecapture cap;
        runscript((std::string("setshader ") + c.name).c_str());
        cap.finish();
        EXPECT_EQ(nextslotshader, c.next);
        // Checked for all the rows: the queued declaration goes away even when the name was not
        // found.
        EXPECT_EQ(pendingparams.length(), 0);
        if (c.line) {
            EXPECT_EQ(cap.lines, std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(cap.lines.empty());
        }
    }
}

// --- the program paths, on a real context ---

struct ShaderRegistryGL : testing::Test {
    glwindow window;
    // Stays null when SetUp skips, which tells TearDown that there is no state to restore and that
    // the GL entry points may not be loaded.
    shaderglobals *saved = nullptr;
    void SetUp() override {
        bool opened = window.open(64, 64);
        // GTEST_SKIP returns from SetUp, so the test body does not run, but TearDown still does.
        if (!opened) GTEST_SKIP() << "no display";
        if (!glCreateProgramObject_ || !glGenPrograms_) GTEST_SKIP() << "no shader support";
        saved = new shaderglobals;
    }
    void TearDown() override {
        if (saved) {
            // The programs are unbound while the context still exists. boundshader is cleared
            // along with them, so the next test does not take a shader from the closed context as
            // already bound.
            if (glUseProgramObject_) glUseProgramObject_(0);
            glBindProgram_(GL_VERTEX_PROGRAM_ARB, 0);
            glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, 0);
            boundshader = nullptr;
            delete saved;
        }
        // Runs for skipped tests too, and last, since the GL calls above need the context.
        window.close();
    }
    // Gives the GLSL program in use, or 0 when there is none. ARB assembly programs do not show up
    // here; arbbinding reports those.
    static GLint currentprogram() {
        GLint p = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &p);
        return p;
    }
    static GLint arbbinding(GLenum target) {
        GLint p = 0;
        glGetProgramiv_(target, GL_PROGRAM_BINDING_ARB, &p);
        return p;
    }
};

TEST_F(ShaderRegistryGL, DefinitionsTheHardwareCannotRunAreSkippedSilently) {
    // The texture words sit in comments, so these sources compile on hardware with or without the
    // feature. Whether a shader is skipped then depends on the words and the capability flags, not
    // on the driver.
    const char *rectarb = "!!ARBfp1.0\n# no RECT texture here\nMOV result.color, fragment.color;\nEND\n";
    const char *cubearb = "!!ARBfp1.0\n# nor a CUBE\nMOV result.color, fragment.color;\nEND\n";
    const char *rectglsl = "/* texture2DRect */\nvoid main(void) { gl_FragColor = vec4(1.0); }\n";
    const char *cubeglsl = "/* textureCube */\nvoid main(void) { gl_FragColor = vec4(1.0); }\n";
    const char *rectvs = "!!ARBvp1.0\n# RECT, CUBE\nMOV result.position, vertex.position;\nEND\n";
    // Rows that share a source differ in one flag or in the path. sk_rect0 and sk_rect1, for
    // example, differ only in rect, so the flag alone decides. The first two rows show that type 4
    // is skipped on path 1 and built on path 2.
    struct { const char *name; int path, type; bool rect, cube; const char *vs, *ps; bool defined; } cases[] = {
        {"sk_glslonarb", 1, 4, true, true, GLSLVS, GLSLPS, false},
        {"sk_glslonglsl", 2, 4, true, true, GLSLVS, GLSLPS, true},
        {"sk_rect0", 1, 0, false, true, ARBVS, rectarb, false},
        {"sk_rect1", 1, 0, true, true, ARBVS, rectarb, true},
        {"sk_cube0", 2, 0, true, false, ARBVS, cubearb, false},
        {"sk_cube1", 2, 0, true, true, ARBVS, cubearb, true},
        {"sk_glslrect0", 2, 4, false, true, GLSLVS, rectglsl, false},
        {"sk_glslrect1", 2, 4, true, true, GLSLVS, rectglsl, true},
        {"sk_glslcube0", 2, 4, true, false, GLSLVS, cubeglsl, false},
        // Only the fragment source counts, and only its own language's word.
        {"sk_vertexonly", 1, 0, false, false, rectvs, ARBPS, true},
        {"sk_otherword", 2, 4, false, false, GLSLVS, "/* RECT CUBE */\nvoid main(void) { gl_FragColor = vec4(1.0); }\n", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        shaderpath = c.path;
        caprecttex = c.rect;
        capcubemap = c.cube;
        // Two declarations per row: a skipped definition must drop both, and an accepted one must
        // take both as defaults. This differs from a repeated definition, which leaves them
        // queued.
        runscript("setvertexparam 1 1 1 1 1; setuniformparam sk 1 1 1 1");
        consolecapture cap;
        runscript(shaderline(c.type, c.name, c.vs, c.ps).c_str());
        cap.finish();
        EXPECT_TRUE(cap.lines.empty());
        EXPECT_EQ(pendingparams.length(), 0);
        shaderentry *s = findshader(c.name);
        EXPECT_EQ(s != nullptr, c.defined);
        if (s) {
            EXPECT_EQ(s->defaults.length(), 2);
        }
    }
}

TEST_F(ShaderRegistryGL, BrokenSourcesPrintTheirDiagnosticAndLeaveNoRecord) {
    // A good record sharing a bucket with a broken one must stay reachable.
    std::string neighbour;
    // Tries numbered names until one hashes to the same bucket as br_arbvs; the mask 1023 picks
    // one of 1024 buckets. It is defined before the broken shaders, so br_arbvs joins a chain that
    // already holds it, and removing br_arbvs must not cut it off.
    for (int i = 0; neighbour.empty(); i++) {
        std::string n = "br_neighbour" + std::to_string(i);
        if ((hashname(n.c_str()) & 1023) == (hashname("br_arbvs") & 1023)) neighbour = n;
    }
    shaderpath = 1;
    runscript(shaderline(0, neighbour, ARBVS, ARBPS).c_str());
    shaderentry *kept = findshader(neighbour.c_str());
    ASSERT_NE(kept, nullptr);

    // br_glsllink has a vertex shader without main, which compiles alone and fails at linking,
    // hence the PROG prefix. marked is set for the assembly rows, whose message points at the
    // error position with <<HERE>>.
    struct { const char *name; int path, type; const char *vs, *ps, *line; bool marked; } cases[] = {
        {"br_glslvs", 2, 4, "void main(void) { gl_Position = nonsense; }", GLSLPS, "GLSL ERROR (VS:br_glslvs)", false},
        {"br_glslps", 2, 4, GLSLVS, "void main(void) { gl_FragColor = ; }", "GLSL ERROR (PS:br_glslps)", false},
        {"br_glsllink", 2, 4, "void helper(void) {}\n", GLSLPS, "GLSL ERROR (PROG:br_glsllink)", false},
        {"br_arbvs", 1, 0, "!!ARBvp1.0\nBOGUS result.position;\nEND\n", ARBPS, "COMPILE ERROR (VS:br_arbvs) - ", true},
        {"br_arbps", 2, 0, ARBVS, "!!ARBfp1.0\nMOV result.color, nothing;\nEND\n", "COMPILE ERROR (PS:br_arbps) - ", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        shaderpath = c.path;
        runscript("setpixelparam 2 1 1 1 1; setuniformparam broken 1 1 1 1");
        consolecapture cap;
        runscript(shaderline(c.type, c.name, c.vs, c.ps).c_str());
        cap.finish();
        EXPECT_TRUE(cap.hasprefix(c.line)) << cap.out;
        EXPECT_EQ(cap.out.find(" <<HERE>> ") != std::string::npos, c.marked) << cap.out;
        // The failed name must be free again, not left as an empty record that a later definition
        // would take for a repeat.
        EXPECT_EQ(findshader(c.name), nullptr);
        EXPECT_EQ(scriptint(std::string("isshaderdefined ") + c.name), 0);
        EXPECT_EQ(pendingparams.length(), 0);
        // A failed build must not leave its program in use.
        EXPECT_EQ(currentprogram(), 0);
    }
    EXPECT_EQ(findshader(neighbour.c_str()), kept);
    // The record given back is reused whole by the next definition.
    shaderpath = 2;
    runscript(shaderline(4, "br_after", GLSLVS, GLSLPS).c_str());
    shaderentry *after = findshader("br_after");
    ASSERT_NE(after, nullptr);
    // Each broken shader had two declarations and br_after has none, so a length other than 0
    // would mean leftovers from a recycled record.
    EXPECT_EQ(after->defaults.length(), 0);
    EXPECT_NE(after->programobject, 0u);
}

// A driver that answers every program as beyond its native limits.
PFNGLGETPROGRAMIVARBPROC realgetprogramiv = nullptr;
void APIENTRY overlimitgetprogramiv(GLenum target, GLenum pname, GLint *params) {
    // The real query runs first, so other queries keep their true answers and only the native
    // limits result is overwritten.
    realgetprogramiv(target, pname, params);
    if (pname == GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB) *params = 0;
}

TEST_F(ShaderRegistryGL, NonNativeAssemblyShaderIsKeptAndCanBeReplaced) {
    shaderpath = 1;
    runscript(shaderline(0, "nn_alt", ARBVS, ARBPS).c_str());
    realgetprogramiv = glGetProgramiv_;
    glGetProgramiv_ = overlimitgetprogramiv;
    consolecapture cap;
    runscript(shaderline(0, "nn_slow", ARBVS, ARBPS).c_str());
    cap.finish();
    // Put back before the first assertion that could leave the test, since arbbinding and later
    // builds go through the same pointer.
    glGetProgramiv_ = realgetprogramiv;
    // Each of the two programs is reported once, the vertex program first.
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"VS:nn_slow EXCEEDED NATIVE LIMITS", "PS:nn_slow EXCEEDED NATIVE LIMITS"}));
    shaderentry *s = findshader("nn_slow");
    ASSERT_NE(s, nullptr);
    // Exceeding the limits clears native but is not a build failure: both programs exist and the
    // shader counts as defined.
    EXPECT_EQ(s->native, 0);
    EXPECT_NE(s->vertexprogram, 0u);
    EXPECT_NE(s->fragmentprogram, 0u);
    EXPECT_EQ(scriptint("isshaderdefined nn_slow"), 1);
    EXPECT_EQ(scriptint("isshadernative nn_slow"), 0);

    // With nativeshaders at 0 a non-native shader is good enough and altshader leaves it alone. At
    // 1 the same command redirects the name, and isshadernative then answers for nn_alt.
    nativeshaders = 0;
    runscript("altshader nn_slow nn_alt");
    EXPECT_EQ(findshader("nn_slow"), s);
    nativeshaders = 1;
    runscript("altshader nn_slow nn_alt");
    EXPECT_EQ(findshader("nn_slow"), findshader("nn_alt"));
    EXPECT_EQ(scriptint("isshadernative nn_slow"), 1);
}

TEST_F(ShaderRegistryGL, LinkedProgramsGetSamplersAndDefaultLocations) {
    shaderpath = 2;
    // Indexed parameters reach GLSL under generated names: vertex parameter 2 is v2 and pixel
    // parameter 1 is p1. Uniform parameters such as tint keep the name they were declared with.
    const char *vs = "uniform vec4 v2; uniform vec4 tint;\n"
                     "void main(void) { gl_Position = ftransform(); gl_FrontColor = tint + v2; }\n";
    const char *ps = "uniform sampler2D tex0, tex3; uniform vec4 p1;\n"
                     "void main(void) { gl_FragColor = texture2D(tex0, vec2(0.5)) + texture2D(tex3, vec2(0.5)) + p1 + gl_Color; }\n";
    // The shader does not use pixel parameter 5 or the uniform absent. Their defaults must be kept
    // with location -1, without any message.
    runscript("setvertexparam 2 1 1 1 1; setpixelparam 1 2 2 2 2; setuniformparam tint 3 3 3 3; setpixelparam 5 4 4 4 4");
    runscript("setuniformparam absent 5 5 5 5");
    consolecapture cap;
    runscript(shaderline(4, "lk_shader", vs, ps).c_str());
    cap.finish();
    EXPECT_TRUE(cap.lines.empty());
    shaderentry *s = findshader("lk_shader");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->programobject, 0u);
    // Setting sampler uniforms needs the program in use, so the build has to switch back
    // afterwards.
    EXPECT_EQ(currentprogram(), 0);
    const char *expected[] = {"v2", "p1", "tint", "p5", "absent"};
    ASSERT_EQ(s->defaults.length(), 5);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(s->defaults[i].location, glGetUniformLocation_(s->programobject, expected[i]));
        // expected follows the order of declaration, so indices 0 to 2 are uniforms the program
        // uses and 3 and 4 are the two it lacks.
        EXPECT_EQ(s->defaults[i].location == -1, i >= 3);
    }
    auto getuniformiv = reinterpret_cast<PFNGLGETUNIFORMIVARBPROC>(SDL_GL_GetProcAddress("glGetUniformivARB"));
    ASSERT_NE(getuniformiv, nullptr);
    // Starting from -1 shows whether the query wrote anything. A sampler is 0 after linking
    // anyway, so it is tex3 reading 3 that proves the units were assigned.
    GLint unit0 = -1, unit3 = -1;
    getuniformiv(s->programobject, glGetUniformLocation_(s->programobject, "tex0"), &unit0);
    getuniformiv(s->programobject, glGetUniformLocation_(s->programobject, "tex3"), &unit3);
    EXPECT_EQ(unit0, 0);
    EXPECT_EQ(unit3, 3);
}

TEST_F(ShaderRegistryGL, UseshaderBindsTheFastShaderOfTheDetailLevel) {
    shaderpath = 2;
    const char *names[] = {"ud_base", "ud_fast0", "ud_fast1", "ud_fast2", "ud_other"};
    shaderentry *s[5];
    for (int i = 0; i < 5; i++) {
        runscript(shaderline(4, names[i], GLSLVS, GLSLPS).c_str());
        s[i] = findshader(names[i]);
        ASSERT_NE(s[i], nullptr);
    }
    // The order matters, because each command also overwrites the levels below its own. Going from
    // 2 down to 0 leaves a different shader at each level; going upwards would leave ud_fast2 at
    // all three.
    runscript("fastshader ud_base ud_fast2 2; fastshader ud_base ud_fast1 1; fastshader ud_base ud_fast0 0");
    struct { int detail; shaderentry *bound; } cases[] = {{3, s[0]}, {2, s[3]}, {1, s[2]}, {0, s[1]}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.detail);
        // Binds an unrelated shader first. Without it, the case after detail 3 would find ud_base
        // already bound and keep it instead of choosing the fast shader.
        shaderdetail = 3;
        useshader(s[4], nullptr);
        shaderdetail = c.detail;
        useshader(s[0], nullptr);
        EXPECT_EQ(boundshader, c.bound);
        EXPECT_EQ(currentprogram(), (GLint)c.bound->programobject);
    }
    // Already bound, the shader itself stays.
    shaderdetail = 3;
    useshader(s[0], nullptr);
    shaderdetail = 0;
    // Level 0 would normally select ud_fast0, but asking for the shader that is already bound
    // returns before the detail level counts.
    useshader(s[0], nullptr);
    EXPECT_EQ(boundshader, s[0]);
    // None, or the fixed-function path, leaves everything as it is.
    useshader(nullptr, nullptr);
    EXPECT_EQ(boundshader, s[0]);
    shaderpath = 0;
    useshader(s[4], nullptr);
    EXPECT_EQ(boundshader, s[0]);
    EXPECT_EQ(currentprogram(), (GLint)s[0]->programobject);
}

TEST_F(ShaderRegistryGL, BindingSwitchesBetweenProgramKindsAndSurvivesBuilding) {
    shaderpath = 2;
    runscript(shaderline(4, "bk_glsl", GLSLVS, GLSLPS).c_str());
    // Assembly shaders of type 0 can also be built on path 2, so both kinds can alternate within
    // one path.
    runscript(shaderline(0, "bk_arb", ARBVS, ARBPS).c_str());
    shaderentry *g = findshader("bk_glsl"), *a = findshader("bk_arb");
    ASSERT_NE(g, nullptr);
    ASSERT_NE(a, nullptr);
    useshader(g, nullptr);
    EXPECT_EQ(currentprogram(), (GLint)g->programobject);
    useshader(a, nullptr);
    EXPECT_EQ(boundshader, a);
    // The GLSL program has to be released here, because GL ignores the assembly programs while a
    // program object is in use.
    EXPECT_EQ(currentprogram(), 0);
    EXPECT_EQ(arbbinding(GL_VERTEX_PROGRAM_ARB), (GLint)a->vertexprogram);
    EXPECT_EQ(arbbinding(GL_FRAGMENT_PROGRAM_ARB), (GLint)a->fragmentprogram);
    // Defining more shaders leaves GL with what boundshader says.
    runscript(shaderline(0, "bk_arb2", ARBVS, ARBPS).c_str());
    runscript(shaderline(4, "bk_glsl2", GLSLVS, GLSLPS).c_str());
    EXPECT_EQ(currentprogram(), 0);
    EXPECT_EQ(arbbinding(GL_VERTEX_PROGRAM_ARB), (GLint)a->vertexprogram);
    EXPECT_EQ(arbbinding(GL_FRAGMENT_PROGRAM_ARB), (GLint)a->fragmentprogram);
    // The same check with a GLSL shader bound while another one is built.
    useshader(g, nullptr);
    runscript(shaderline(4, "bk_glsl3", GLSLVS, GLSLPS).c_str());
    EXPECT_EQ(currentprogram(), (GLint)g->programobject);
}

TEST_F(ShaderRegistryGL, DefinitionMakesVariantsSharingItsDefaults) {
    shaderpath = 2;
    const char *vs = "void main(void) {\n    gl_Position = ftransform();\n    #pragma BRINDLE2_dynlight\n}\n";
    const char *ps = "uniform vec4 tint;\nvoid main(void) {\n    vec4 col = tint;\n    #pragma BRINDLE2_dynlight col\n"
                     "    gl_FragColor = col;\n}\n";
    runscript("setuniformparam tint 1 0 0 1");
    consolecapture cap;
    runscript(shaderline(4, "vr_lit", vs, ps).c_str());
    cap.finish();
    EXPECT_TRUE(cap.lines.empty());
    shaderentry *s = findshader("vr_lit");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->defaults.length(), 1);
    ASSERT_EQ(s->variants[VARIANT_DYNLIGHT].length(), 5);
    for (int k = 1; k <= 5; k++) {
        SCOPED_TRACE(k);
        shaderentry *v = s->variants[VARIANT_DYNLIGHT][k - 1];
        EXPECT_EQ(findshader(("<dynlight " + std::to_string(k) + ">vr_lit").c_str()), v);
        ASSERT_EQ(v->defaults.length(), 1);
        // Compares pointers, not text: the variant shares the base shader's string, and ownsname
        // being false marks that it must not free it.
        EXPECT_EQ(v->defaults[0].name, s->defaults[0].name);
        EXPECT_FALSE(v->defaults[0].ownsname);
        // Each variant is a program of its own, so its location has to be looked up in that
        // program.
        EXPECT_NE(v->defaults[0].location, -1);
        for (int i = 0; i < 3; i++) EXPECT_EQ(v->fast[i], v);
    }
    for (int row = 1; row < 4; row++) EXPECT_EQ(s->variants[row].length(), 0) << row;

    // A name a variant would take that a definition already holds stays that definition's.
    runscript(shaderline(4, "\"<dynlight 1>vr_taken\"", GLSLVS, GLSLPS).c_str());
    shaderentry *taken = findshader("<dynlight 1>vr_taken");
    ASSERT_NE(taken, nullptr);
    GLhandleARB program = taken->programobject;
    runscript(shaderline(4, "vr_taken", vs, ps).c_str());
    shaderentry *t = findshader("vr_taken");
    ASSERT_NE(t, nullptr);
    // One taken name stops the whole row: not even <dynlight 2> is created, though that name was
    // free. The base shader itself is still defined.
    EXPECT_EQ(t->variants[VARIANT_DYNLIGHT].length(), 0);
    EXPECT_EQ(findshader("<dynlight 1>vr_taken"), taken);
    EXPECT_EQ(taken->programobject, program);
    EXPECT_EQ(findshader("<dynlight 2>vr_taken"), nullptr);
}

TEST_F(ShaderRegistryGL, LoadstdshadersLooksUpTheStandardShaders) {
    shaderpath = 2;
    // At level 3 useshader binds the requested shader itself, which the boundshader check below
    // relies on.
    shaderdetail = 3;
    // Captures whatever loading prints and throws it away, since the messages are not tested here.
    testing::internal::CaptureStdout();
    loadstdshaders();
    testing::internal::GetCapturedStdout();
    // Both sides may be null when a standard shader did not load, so these checks compare the
    // pointers with the registry without requiring the shaders to exist.
    EXPECT_EQ(stdshaderdefault, findshader("default"));
    EXPECT_EQ(stdshadernotexture, findshader("notexture"));
    EXPECT_EQ(stdshadernocolor, findshader("nocolor"));
    EXPECT_EQ(stdshaderfogged, findshader("fogged"));
    EXPECT_EQ(stdshaderfoggednotexture, findshader("foggednotexture"));
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_PROGRAM_ARB));
    EXPECT_TRUE(glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));
    if (stdshaderdefault) {
        EXPECT_EQ(boundshader, stdshaderdefault);
    }
    // loadstdshaders turned these on, and TearDown unbinds programs without disabling the targets.
    glDisable(GL_VERTEX_PROGRAM_ARB);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
}

} // namespace
