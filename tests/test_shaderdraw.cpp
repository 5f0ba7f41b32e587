// What the shaders draw on each program path: a full-screen quad read back at its centre, so a path
// that compiles a shader but draws it wrongly is caught; and the shipped shader file building on both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/engine.h"
#include "glwindow.h"
#include "render/render.h"
#include "render/shader.h"
#include "consolecapture.h"

namespace {

struct colour {
    int r, g, b;
};

std::string shaderline(int type, const std::string &name, const std::string &vs, const std::string &ps) {
    return "shader " + std::to_string(type) + " \"" + name + "\" [" + vs + "] [" + ps + "]";
}

// What a test printed, with the compile, link and limit messages picked out.
struct diagnostics : consolecapture {
    // Any compile, link or limit message, on the console or in the dumps.
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        std::istringstream all(out);
        std::vector<std::string> text = lines;
        for (std::string l; std::getline(all, l);) text.push_back(l);
        for (auto &l : text)
            if (l.find("GLSL ERROR") != std::string::npos || l.find("COMPILE ERROR") != std::string::npos ||
                l.find("EXCEEDED NATIVE LIMITS") != std::string::npos || l.find("<<HERE>>") != std::string::npos)
                found.push_back(l);
        return found;
    }
};

// Records are never freed, so every definition a test makes needs a name no earlier test used.
std::string freshname(const std::string &base) {
    static int serial = 0;
    return "draw" + std::to_string(++serial) + ":" + base;
}

const char *PATHNAMES[3] = {"fixed", "assembly", "glsl"};

struct ShaderDraw : testing::TestWithParam<int> {
    glwindow window;
    bool opened = false, started = false;
    int path = 0, detail = 0;
    shaderentry *next = nullptr;
    GLuint textures[4] = {0, 0, 0, 0};

    void SetUp() override {
        opened = window.open(32, 32);
        if (!opened) GTEST_SKIP() << "no display";
        bool supported = GetParam() == 2 ? glCreateProgramObject_ != nullptr : glGenPrograms_ != nullptr;
        if (!supported) GTEST_SKIP() << "the driver lacks the " << PATHNAMES[GetParam()] << " path";
        path = shaderpath;
        detail = shaderdetail;
        next = nextslotshader;
        shaderpath = GetParam();
        shaderdetail = 3;
        glEnable(GL_VERTEX_PROGRAM_ARB);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        glGenTextures(4, textures);
        started = true;
    }
    void TearDown() override {
        if (started) {
            if (glUseProgramObject_) glUseProgramObject_(0);
            glBindProgram_(GL_VERTEX_PROGRAM_ARB, 0);
            glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, 0);
            glDisable(GL_VERTEX_PROGRAM_ARB);
            glDisable(GL_FRAGMENT_PROGRAM_ARB);
            glDisable(GL_FOG);
            glDeleteTextures(4, textures);
            glActiveTexture_(GL_TEXTURE0_ARB);
            boundshader = nullptr;
            shaderpath = path;
            shaderdetail = detail;
            nextslotshader = next;
            clearpendingparams();
        }
        if (opened) window.close();
    }

    // A one-texel texture of the given colour on a unit.
    void texel(int unit, unsigned char r, unsigned char g, unsigned char b) {
        unsigned char px[4] = {r, g, b, 255};
        glActiveTexture_(GL_TEXTURE0_ARB + unit);
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glActiveTexture_(GL_TEXTURE0_ARB);
    }

    shaderentry *define(int type, const std::string &name, const std::string &vs, const std::string &ps) {
        diagnostics d;
        runscript(shaderline(type, name, vs, ps).c_str());
        d.finish();
        EXPECT_EQ(d.errors(), std::vector<std::string>{}) << d.out;
        shaderentry *s = findshader(name.c_str());
        EXPECT_NE(s, nullptr) << name;
        return s;
    }

    // Clears to black, draws a quad over the whole window with s in the given vertex colour, and reads
    // the centre pixel.
    colour draw(shaderentry *s, texslot *slot, float r, float g, float b) {
        glViewport(0, 0, window.w, window.h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        window.clear(0, 0, 0);
        useshader(s, slot);
        uploadslotparams(boundshader, slot);
        glColor4f(r, g, b, 1);
        glMultiTexCoord2f_(GL_TEXTURE1_ARB, 0.5f, 0.5f);
        glBegin(GL_QUADS);
        glTexCoord2f(0.5f, 0.5f);
        glVertex2f(-1, -1);
        glVertex2f(1, -1);
        glVertex2f(1, 1);
        glVertex2f(-1, 1);
        glEnd();
        std::vector<unsigned char> img = window.read();
        rgbpixel p = pixelat(img, window.w, window.w / 2, window.h / 2);
        return {p.r, p.g, p.b};
    }
};

#define EXPECT_COLOUR(c, R, G, B)                                                                            \
    do {                                                                                                     \
        colour c_ = (c);                                                                                     \
        EXPECT_TRUE(abs(c_.r - (R)) <= 2 && abs(c_.g - (G)) <= 2 && abs(c_.b - (B)) <= 2)                    \
            << "got " << c_.r << "," << c_.g << "," << c_.b << " want " << (R) << "," << (G) << "," << (B); \
    } while (0)

// The languages a path can build: the assembly path skips high-level definitions.
std::vector<bool> languages(int path) { return path == 2 ? std::vector<bool>{true, false} : std::vector<bool>{false}; }

const char *GLSLVS = "void main(void) { gl_Position = ftransform(); gl_FrontColor = gl_Color; }";
const char *ARBVS = "!!ARBvp1.0\nOPTION ARB_position_invariant;\nMOV result.color, vertex.color;\nEND\n";

// A texture slot drawn with s whose layers are of these kinds, in order.
void setupslot(texslot &slot, shaderentry *s, std::initializer_list<int> kinds) {
    slot.shader = s;
    for (int k : kinds) slot.layers.add().kind = k;
}

TEST_P(ShaderDraw, ConstantColourAndVertexColour) {
    for (bool glsl : languages(GetParam())) {
        SCOPED_TRACE(glsl ? "glsl" : "assembly");
        shaderentry *constant = glsl ? define(4, freshname("constant"), GLSLVS,
                                              "void main(void) { gl_FragColor = vec4(0.2, 0.4, 0.6, 1.0); }")
                                     : define(0, freshname("constant"), ARBVS,
                                              "!!ARBfp1.0\nMOV result.color, {0.2, 0.4, 0.6, 1.0};\nEND\n");
        shaderentry *vertex = glsl ? define(4, freshname("vertexcolour"), GLSLVS,
                                            "void main(void) { gl_FragColor = gl_Color.bgra; }")
                                   : define(0, freshname("vertexcolour"), ARBVS,
                                            "!!ARBfp1.0\nMOV result.color, fragment.color.bgra;\nEND\n");
        if (!constant || !vertex) continue;
        EXPECT_COLOUR(draw(constant, nullptr, 1, 1, 1), 51, 102, 153);
        // swizzled, so a shader that is silently not bound (fixed function drawing) shows
        EXPECT_COLOUR(draw(vertex, nullptr, 1, 0.5f, 0), 0, 128, 255);
        EXPECT_COLOUR(draw(constant, nullptr, 1, 1, 1), 51, 102, 153);
    }
}

TEST_P(ShaderDraw, StagedAndImmediateParametersReachTheProgram) {
    for (bool glsl : languages(GetParam())) {
        SCOPED_TRACE(glsl ? "glsl" : "assembly");
        shaderentry *s = glsl ? define(4, freshname("tint"), GLSLVS,
                                       "uniform vec4 tint; void main(void) { gl_FragColor = tint; }")
                              : define(0, freshname("tint"), ARBVS,
                                       "!!ARBfp1.0\nMOV result.color, program.env[3];\nEND\n");
        shaderentry *other = glsl ? define(4, freshname("other"), GLSLVS, "void main(void) { gl_FragColor = gl_Color; }")
                                  : define(0, freshname("other"), ARBVS,
                                           "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n");
        if (!s || !other) continue;
        stageparam("tint", true, 3, 0.25f, 0.5f, 0.75f, 1);
        EXPECT_COLOUR(draw(s, nullptr, 0, 0, 0), 64, 128, 191);
        // a new value staged while another shader is bound reaches this one at its next use
        EXPECT_COLOUR(draw(other, nullptr, 1, 1, 1), 255, 255, 255);
        stageparam("tint", true, 3, 1, 0, 0.5f, 1);
        EXPECT_COLOUR(draw(s, nullptr, 0, 0, 0), 255, 0, 128);
        // sent at once to the bound shader
        putparam("tint", true, 3, 0, 1, 0, 1);
        EXPECT_COLOUR(draw(s, nullptr, 0, 0, 0), 0, 255, 0);
    }
}

TEST_P(ShaderDraw, DeclaredDefaultsAndSlotOverrides) {
    for (bool glsl : languages(GetParam())) {
        SCOPED_TRACE(glsl ? "glsl" : "assembly");
        runscript("setpixelparam 2 0.5 0.25 1 1");
        shaderentry *s = glsl ? define(4, freshname("declared"), GLSLVS,
                                       "uniform vec4 p2; void main(void) { gl_FragColor = p2; }")
                              : define(0, freshname("declared"), ARBVS,
                                       "!!ARBfp1.0\nMOV result.color, program.env[18];\nEND\n");
        if (!s) continue;
        texslot plain, overriding;
        plain.shader = overriding.shader = s;
        EXPECT_COLOUR(draw(s, &plain, 0, 0, 0), 128, 64, 255);
        nextslotshader = s;
        runscript("setpixelparam 2 0 1 0.5 1");
        assignslotshader(overriding);
        clearpendingparams();
        ASSERT_EQ(overriding.params.length(), 1);
        EXPECT_COLOUR(draw(s, &overriding, 0, 0, 0), 0, 255, 128);
        EXPECT_COLOUR(draw(s, &plain, 0, 0, 0), 128, 64, 255);
    }
}

// --- the shipped file ---

struct definition {
    int type;
    std::string name, vs, ps;
};

std::string readfile(const char *path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The bracketed text starting at text[pos] == '[', brackets nested; pos moves past it.
std::string bracketed(const std::string &text, size_t &pos) {
    size_t start = ++pos;
    for (int depth = 1; pos < text.size() && depth; pos++) depth += text[pos] == '[' ? 1 : text[pos] == ']' ? -1 : 0;
    return text.substr(start, pos - 1 - start);
}

std::string unquoted(std::string w) {
    if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
    return w;
}

// The file's text with every shader name given a prefix, so its definitions can run again in a
// process that already has the shipped names; and the definitions found.
std::string renamedshaderfile(const std::string &prefix, std::vector<definition> &defs) {
    std::string text = readfile("data/stdshader.cfg");
    std::set<std::string> names;
    for (size_t pos = 0; (pos = text.find("\nshader ", pos)) != std::string::npos;) {
        std::istringstream head(text.substr(pos + 8, text.find('[', pos) - pos - 8));
        definition d;
        std::string name;
        head >> d.type >> name;
        d.name = unquoted(name);
        pos = text.find('[', pos);
        d.vs = bracketed(text, pos);
        pos = text.find('[', pos);
        d.ps = bracketed(text, pos);
        names.insert(d.name);
        defs.push_back(d);
    }
    const char *commands[] = {"shader ", "altshader ", "fastshader ", "setshader "};
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        bool named = false;
        for (const char *c : commands) named |= !line.compare(0, strlen(c), c);
        if (named) {
            size_t cut = line.find('[');
            std::istringstream words(line.substr(0, cut));
            std::string rebuilt;
            for (std::string w; words >> w;) {
                if (names.count(unquoted(w))) w = "\"" + prefix + unquoted(w) + "\"";
                rebuilt += w + " ";
            }
            line = rebuilt + (cut == std::string::npos ? "" : line.substr(cut));
        }
        out += line + "\n";
    }
    return out;
}

TEST_P(ShaderDraw, ShippedFileBuildsEveryShaderWithItsVariants) {
    const int p = GetParam();
    std::vector<definition> defs;
    const std::string prefix = freshname("");
    std::string text = renamedshaderfile(prefix, defs);
    ASSERT_FALSE(defs.empty());
    diagnostics d;
    runscript(text.c_str());
    d.finish();
    EXPECT_EQ(d.errors(), std::vector<std::string>{}) << d.out;
    std::set<std::string> seen;
    for (const definition &def : defs) {
        if (seen.count(def.name)) continue;
        bool glsl = def.type & SHADER_GLSL;
        if (p == 1 && glsl) {
            // the assembly definition of the name, when there is one, is the one that counts
            bool hasasm = false;
            for (const definition &o : defs) hasasm |= o.name == def.name && !(o.type & SHADER_GLSL);
            if (!hasasm) {
                EXPECT_EQ(findshader((prefix + def.name).c_str()), nullptr) << def.name;
            }
            continue;
        }
        seen.insert(def.name);
        SCOPED_TRACE(def.name);
        shaderentry *s = findshader((prefix + def.name).c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, def.type); // the first definition the path can build wins
        if (glsl) {
            EXPECT_NE(s->programobject, 0u);
        } else {
            EXPECT_NE(s->vertexprogram, 0u);
            EXPECT_NE(s->fragmentprogram, 0u);
        }
        EXPECT_EQ(s->native, 1);
        EXPECT_EQ(s->alternative, nullptr); // the fallbacks stay unused where everything builds
        bool water = def.ps.find("#pragma BRINDLE2_water") != std::string::npos;
        bool shadow = def.vs.find("#pragma BRINDLE2_shadowmap") != std::string::npos;
        bool lights = def.vs.find("#pragma BRINDLE2_dynlight") != std::string::npos;
        if (lights) {
            EXPECT_GE(s->variants[VARIANT_DYNLIGHT].length(), glsl ? 5 : 1);
        } else {
            EXPECT_EQ(s->variants[VARIANT_DYNLIGHT].length(), 0);
        }
        EXPECT_EQ(s->variants[VARIANT_SHADOWMAP].length() > 0, shadow);
        EXPECT_EQ(s->variants[VARIANT_WATER].length() > 0, water);
        EXPECT_EQ(s->variants[VARIANT_WATERSHADOWMAP].length() > 0, water && shadow);
    }
    EXPECT_EQ(pendingparams.length(), 0);
    // cheaper shaders at the lower detail levels
    auto shipped = [&](const char *name) { return findshader((prefix + name).c_str()); };
    shaderentry *spec = shipped("bumpspecmapworld"), *bump = shipped("bumpworld"), *world = shipped("stdworld");
    ASSERT_TRUE(spec && bump && world);
    EXPECT_EQ(spec->fast[0], world);
    EXPECT_EQ(spec->fast[1], bump);
    EXPECT_EQ(spec->fast[2], bump);
    EXPECT_EQ(bump->fast[0], world);
    EXPECT_EQ(bump->fast[1], bump);
    EXPECT_EQ(shipped("envworld")->fast[0], world);
}

TEST_P(ShaderDraw, ShippedShadersDrawWhatTheyShould) {
    std::vector<definition> defs;
    const std::string prefix = freshname("");
    std::string text = renamedshaderfile(prefix, defs);
    testing::internal::CaptureStdout();
    runscript(text.c_str());
    testing::internal::GetCapturedStdout();
    auto shipped = [&](const char *name) { return findshader((prefix + name).c_str()); };
    shaderentry *notexture = shipped("notexture"), *deflt = shipped("default"), *fogged = shipped("fogged");
    shaderentry *world = shipped("stdworld");
    ASSERT_TRUE(notexture && deflt && fogged && world);

    texel(0, 200, 100, 50);
    texel(1, 64, 64, 64);
    EXPECT_COLOUR(draw(notexture, nullptr, 1, 0.5f, 0.25f), 255, 128, 64);
    EXPECT_COLOUR(draw(deflt, nullptr, 1, 0.5f, 1), 200, 50, 50);

    // linear fog from 0 to 1 in green; the fog coordinate is the depth below the fog plane
    const float green[4] = {0, 1, 0, 1};
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 0);
    glFogf(GL_FOG_END, 1);
    glFogfv(GL_FOG_COLOR, green);
    glEnable(GL_FOG);
    stageparam("fogselect", false, 8, 0, 0, 0, 0);
    stageparam("fogplane", false, 9, 0, 0, 0, -2);
    EXPECT_COLOUR(draw(fogged, nullptr, 1, 1, 1), 0, 255, 0);
    stageparam("fogplane", false, 9, 0, 0, 0, 2);
    EXPECT_COLOUR(draw(fogged, nullptr, 1, 1, 1), 200, 100, 50);

    // world: diffuse x lightmap, doubled, above the fog plane; texture coordinates from the planes
    texslot slot;
    setupslot(slot, world, {LAYER_DIFFUSE});
    stageparam("texgenS", false, 0, 0, 0, 0, 0.5f);
    stageparam("texgenT", false, 1, 0, 0, 0, 0.5f);
    glActiveTexture_(GL_TEXTURE1_ARB);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glActiveTexture_(GL_TEXTURE0_ARB);
    EXPECT_COLOUR(draw(world, &slot, 1, 1, 1), 100, 50, 25);
    // wholly in fog
    stageparam("fogplane", false, 9, 0, 0, 0, -2);
    EXPECT_COLOUR(draw(world, &slot, 1, 1, 1), 0, 255, 0);
    stageparam("fogplane", false, 9, 0, 0, 0, 2);

    // the glow layer on the unit after the lightmap, added unlit
    shaderentry *glow = shipped("glowworld");
    ASSERT_NE(glow, nullptr);
    texslot glowslot;
    setupslot(glowslot, glow, {LAYER_DIFFUSE, LAYER_GLOW});
    texel(2, 0, 100, 0);
    EXPECT_COLOUR(draw(glow, &glowslot, 1, 1, 1), 100, 150, 25);

    // light-direction maps: lmdir on unit 2, the normal map after it; lit only where they agree
    shaderentry *bump = shipped("bumpworld");
    ASSERT_NE(bump, nullptr);
    texslot bumpslot;
    setupslot(bumpslot, bump, {LAYER_DIFFUSE, LAYER_NORMAL});
    texel(2, 255, 128, 128);
    texel(3, 128, 128, 255);
    EXPECT_COLOUR(draw(bump, &bumpslot, 1, 1, 1), 0, 0, 0);
    texel(3, 255, 128, 128);
    EXPECT_COLOUR(draw(bump, &bumpslot, 1, 1, 1), 100, 50, 25);

    // the highlight: seen straight on along the light, full strength (diffuse alpha 1) at half the
    // lightmap colour (specscale 0.5) on top
    shaderentry *spec = shipped("bumpspecmapworld");
    ASSERT_NE(spec, nullptr);
    bumpslot.shader = spec;
    texel(2, 128, 128, 255);
    texel(3, 128, 128, 255);
    stageparam("camera", false, 4, 0, 0, 10, 1);
    stageparam("orienttangent", false, 2, 1, 0, 0, 0);
    stageparam("orientbinormal", false, 3, 0, 1, 0, 0);
    EXPECT_COLOUR(draw(spec, &bumpslot, 0.5f, 0.5f, 1), 132, 82, 57);

    // the environment map on the unit after the lightmap, a fifth of it added
    shaderentry *env = shipped("envworld");
    ASSERT_NE(env, nullptr);
    texslot envslot;
    setupslot(envslot, env, {LAYER_DIFFUSE});
    GLuint cube = 0;
    glGenTextures(1, &cube);
    glActiveTexture_(GL_TEXTURE2_ARB);
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, cube);
    const unsigned char blue[4] = {0, 0, 255, 255};
    for (int face = 0; face < 6; face++)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + face, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, blue);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glActiveTexture_(GL_TEXTURE0_ARB);
    EXPECT_COLOUR(draw(env, &envslot, 0.5f, 0.5f, 1), 100, 50, 76);
    glDeleteTextures(1, &cube);

    // the untextured ones
    struct { const char *name; float r, g, b; colour want; } plain[] = {
        {"foggednotexture", 1, 0.5f, 0.25f, {255, 128, 64}},
        {"rgbonly", 1, 0.5f, 1, {200, 50, 50}},
        {"fogworld", 1, 1, 1, {0, 255, 0}},
        {"nocolor", 1, 1, 1, {0, 0, 0}},
    };
    for (auto &c : plain) {
        SCOPED_TRACE(c.name);
        shaderentry *s = shipped(c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_COLOUR(draw(s, nullptr, c.r, c.g, c.b), c.want.r, c.want.g, c.want.b);
    }
    stageparam("fogplane", false, 9, 0, 0, 0, -2);
    EXPECT_COLOUR(draw(shipped("foggednotexture"), nullptr, 1, 1, 1), 0, 255, 0);
    glDisable(GL_FOG);
}

// The dynamic-light variant adds the light's colour scaled by 1 + alpha x squared distance (alpha is the
// negative falloff factor), the same on both paths.
TEST_P(ShaderDraw, DynamicLightVariantFallsOff) {
    std::vector<definition> defs;
    const std::string prefix = freshname("");
    std::string text = renamedshaderfile(prefix, defs);
    testing::internal::CaptureStdout();
    runscript(text.c_str());
    testing::internal::GetCapturedStdout();
    shaderentry *world = findshader((prefix + "stdworld").c_str());
    ASSERT_NE(world, nullptr);
    ASSERT_GE(world->variants[VARIANT_DYNLIGHT].length(), 1);
    texslot slot;
    setupslot(slot, world, {LAYER_DIFFUSE});
    texel(0, 200, 100, 50);
    texel(1, 0, 0, 0); // no baked light: only the dynamic one
    stageparam("fogselect", false, 8, 0, 0, 0, 0);
    stageparam("fogplane", false, 9, 0, 0, 0, 2);
    stageparam("texgenS", false, 0, 0, 0, 0, 0.5f);
    stageparam("texgenT", false, 1, 0, 0, 0, 0.5f);
    // the light one unit in front of the quad's centre: squared distance 1, falloff 1/2
    stageparam("dynlight0pos", false, 10, 0, 0, 1, 1);
    stageparam("dynlight0color", true, 10, 0.5f, 0.5f, 0.5f, -0.5f);
    EXPECT_COLOUR(draw(world->variants[VARIANT_DYNLIGHT][0], &slot, 1, 1, 1), 100, 50, 25);
    // out of reach
    stageparam("dynlight0color", true, 10, 0.5f, 0.5f, 0.5f, -2);
    EXPECT_COLOUR(draw(world->variants[VARIANT_DYNLIGHT][0], &slot, 1, 1, 1), 0, 0, 0);
}

// Where the driver keeps texture-coordinate sets back, assembly variants move the fog coordinate into a
// spare component and compute the fog themselves; they must draw as the driver's fog does.
TEST_P(ShaderDraw, PackedFogVariantsDrawLikeTheBase) {
    if (GetParam() != 1) GTEST_SKIP() << "fog packing is for assembly programs";
    struct restore {
        int fog = emulatefog, light = reservedynlighttc, shadow = reserveshadowmaptc;
        ~restore() {
            emulatefog = fog;
            reservedynlighttc = light;
            reserveshadowmaptc = shadow;
        }
    } saved;
    GLint sets = 0;
    glGetIntegerv(GL_MAX_TEXTURE_COORDS_ARB, &sets);
    if (sets != 8) GTEST_SKIP() << "the sets below are worked out for 8 texture-coordinate sets";
    emulatefog = 1;
    reservedynlighttc = 2;  // envworld writes sets 0..3: lights on 4 and 5, a third on 6 with the fog
    reserveshadowmaptc = 4; // no free set: the shadow coordinates go to set 4, the fog into set 0's z
    std::vector<definition> defs;
    const std::string prefix = freshname("");
    std::string text = renamedshaderfile(prefix, defs);
    diagnostics d;
    runscript(text.c_str());
    d.finish();
    EXPECT_EQ(d.errors(), std::vector<std::string>{}) << d.out;
    shaderentry *env = findshader((prefix + "envworld").c_str());
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(env->variants[VARIANT_DYNLIGHT].length(), 3);
    ASSERT_GE(env->variants[VARIANT_SHADOWMAP].length(), 1);

    texslot slot;
    setupslot(slot, env, {LAYER_DIFFUSE});
    texel(0, 200, 100, 50);
    texel(1, 64, 64, 64);
    stageparam("texgenS", false, 0, 0, 0, 0, 0.5f);
    stageparam("texgenT", false, 1, 0, 0, 0, 0.5f);
    stageparam("camera", false, 4, 0, 0, 10, 1);
    for (int i = 0; i < 3; i++) stageparam("dynlight", true, 10 + i, 0, 0, 0, -1);
    const float green[4] = {0, 1, 0, 1};
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 0);
    glFogf(GL_FOG_END, 1);
    glFogfv(GL_FOG_COLOR, green);
    glEnable(GL_FOG);
    stageparam("fogselect", false, 8, 0, 0, 0, 0);
    shaderentry *drawn[] = {env, env->variants[VARIANT_DYNLIGHT][2], env->variants[VARIANT_SHADOWMAP][0]};
    for (shaderentry *s : drawn) {
        SCOPED_TRACE(s->name);
        stageparam("fogplane", false, 9, 0, 0, 0, 2);
        EXPECT_COLOUR(draw(s, &slot, 1, 1, 1), 100, 50, 25);
        stageparam("fogplane", false, 9, 0, 0, 0, -2);
        EXPECT_COLOUR(draw(s, &slot, 1, 1, 1), 0, 255, 0);
    }
    glDisable(GL_FOG);
}

INSTANTIATE_TEST_SUITE_P(, ShaderDraw, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int> &i) { return std::string(PATHNAMES[i.param]); });

} // namespace
