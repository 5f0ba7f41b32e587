// The fullscreen shader: what the command chooses from a name and its digits, its messages, the
// storage made for the window size, and what the pass draws on each shader path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "consolecapture.h"
#include "core/command.h"
#include "glwindow.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"

namespace {

// Draws fullscreen post-processing chains into a small window and reads the pixels and texture
// sizes back. The fixture sets the shader path and framebuffer switch from the test parameter,
// loads the standard shaders, and adds pass-through ones. A test then normally paints a known
// picture with scene, picks a shader with choose, and runs pass before reading. The chain state
// lives in globals such as fullscreenshader, fslevels and fstextures, so TearDown resets the
// selection and puts the switches back.
const char *PATHNAMES[3] = {"fixed", "assembly", "glsl"};

// Shader path, and whether framebuffers may be used.
typedef std::tuple<int, bool> fsparams;

// The window is shared by the whole suite, while the saved switches are members and so are
// captured anew for each test object, before SetUp changes them. started stays false when SetUp
// skips; gtest still calls TearDown then, and the flag keeps it from touching GL state without a
// window.
struct FullscreenShader : testing::TestWithParam<fsparams> {
    static glwindow *win;
    int waspath = shaderpath;
    bool wasfbo = capfbo, started = false;

    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        int path = std::get<0>(GetParam());
        // The entry points are null when the driver does not offer them, so the path is checked
        // before anything is compiled for it.
        if ((path == 2 && !glCreateProgramObject_) || (path == 1 && !glGenPrograms_))
            GTEST_SKIP() << "the driver lacks the " << PATHNAMES[path] << " path";
        if (!caprecttex) GTEST_SKIP() << "no rectangle textures";
        if (std::get<1>(GetParam()) && !capfbo) GTEST_SKIP() << "no framebuffers";
        started = true;
        // Both switches must be set before loadstdshaders and define, since define picks its
        // shader language from shaderpath.
        shaderpath = path;
        capfbo = std::get<1>(GetParam());
        // Captures what loading prints, so it stays apart from the messages that the tests compare
        // later.
        consolecapture con;
        loadstdshaders();
        // Pass-through shaders for the names the shipped file does not have.
        const char *names[] = {"blur3", "blur3_scale", "plain42", "deep9", "deep9_scale", "wide83", "wide83_scale",
                               "zero0", "zero0_scale", "flat40", "flat40_scale", "huge19", "huge19_scale"};
        for (const char *n : names) define(n);
        con.finish();
        ASSERT_TRUE(findshader("invert") && findshader("bloom42") && findshader("blur3_scale"));
        // glGetError hands out one recorded error per call, so the loop drains them all; otherwise
        // an error from loading would be blamed on the first chain that a test draws.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        if (!started) return;
        fullscreenshader = fsscaleshader = fsinitshader = nullptr;
        unbindprograms();
        clearpendingparams();
        shaderpath = waspath;
        capfbo = wasfbo;
    }
    // Builds a shader command for the current path and runs it as script. Both variants hand
    // texture coordinate 0 through and copy the texel found there. Rectangle textures are
    // addressed in texels, not in 0 to 1, so the pass must supply coordinates in that range.
    void define(const std::string &name) {
        std::string text;
        if (shaderpath == 2)
            text = "shader 4 \"" + name +
                   "\" [ void main(void) { gl_Position = gl_Vertex; gl_TexCoord[0] = gl_MultiTexCoord0; } ] [\n"
                   "#extension GL_ARB_texture_rectangle : enable\n"
                   "uniform sampler2DRect tex0;\n"
                   "void main(void) { gl_FragColor = texture2DRect(tex0, gl_TexCoord[0].xy); } ]";
        else
            text = "shader 0 \"" + name +
                   "\" [ !!ARBvp1.0\nMOV result.position, vertex.position;\nMOV result.texcoord[0], "
                   "vertex.texcoord[0];\nEND\n ] [ !!ARBfp1.0\nTEX result.color, fragment.texcoord[0], "
                   "texture[0], RECT;\nEND\n ]";
        runscript(text.c_str());
    }
    // setfullscreenshader takes its parameters by address, so the by-value arguments serve as the
    // storage. They live just for this call.
    static void choose(const char *name, int a = 0, int b = 0, int c = 0, int d = 0) {
        setfullscreenshader(name, &a, &b, &c, &d);
    }
    // The window cleared to a left and a right colour, as the 3D frame leaves it.
    static void scene(const unsigned char left[3], const unsigned char right[3]) {
        glViewport(0, 0, win->w, win->h);
        glDisable(GL_SCISSOR_TEST);
        win->clear(left[0] / 255.0f, left[1] / 255.0f, left[2] / 255.0f);
        glEnable(GL_SCISSOR_TEST);
        // The scissor limits the second clear to the right part. Taking the width as w - w / 2
        // covers the last column for odd widths too: a width of 65 gives 32 on the left and 33 on
        // the right.
        glScissor(win->w / 2, 0, win->w - win->w / 2, win->h);
        win->clear(right[0] / 255.0f, right[1] / 255.0f, right[2] / 255.0f);
        glDisable(GL_SCISSOR_TEST);
    }
    static void pass(int w, int h) {
        // As the frame driver leaves it.
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_FOG);
        // Depth testing is on before the pass, which gives the later check that it is still on
        // afterwards something to prove.
        glEnable(GL_DEPTH_TEST);
        fullscreenpass(w, h);
        // Goes back to no GLSL program, so that later drawing does not run through the chain's
        // last shader. The pointer is null on drivers without GLSL.
        if (glUseProgramObject_) glUseProgramObject_(0);
    }
    // Returns the width and stores the height in h, as the driver reports them for level 0. The
    // texture stays bound on return, and the bloom test relies on that when it calls
    // glGetTexImage.
    static int texturewidth(int i, int &h) {
        GLint w = 0, hh = 0;
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, fstextures[i]);
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE_ARB, 0, GL_TEXTURE_HEIGHT, &hh);
        h = hh;
        return w;
    }
};
glwindow *FullscreenShader::win = nullptr;

// The first digit gives the number of levels and the second the shift between them, and the last
// texture used is (levels - 1) * shift. For bloom42 that is 3 * 2 = 6. For wide83, 8 levels at
// shift 3 would reach 21, so the levels drop to 3 and the last is again 6. A 0 digit becomes 1.
TEST_P(FullscreenShader, NameDigitsChooseTheChainWithinTheTextures) {
    struct row {
        const char *name;
        int levels, shift;
        bool scale, init;
    } rows[] = {
        {"bloom42", 4, 2, true, true}, // textures 0, 2, 4 and 6
        {"blur3", 3, 1, true, false},
        {"plain42", 7, 1, false, false}, // no scale shader: the digits change nothing
        {"invert", 7, 1, false, false},
        // Beyond the textures, or a 0: limited.
        {"deep9", 7, 1, true, false},
        {"wide83", 3, 3, true, false},
        {"zero0", 1, 1, true, false},
        {"flat40", 4, 1, true, false},
        {"huge19", 1, 6, true, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        consolecapture con;
        // Parameters are divided by 255 and not clamped: 255 gives 1, 51 gives 0.2 and 510 gives
        // 2.
        choose(r.name, 255, 51, 0, 510);
        con.finish();
        EXPECT_EQ(con.lines, std::vector<std::string>{std::string("now rendering with: ") + r.name});
        EXPECT_EQ(fullscreenshader, findshader(r.name));
        EXPECT_EQ(fslevels, r.levels);
        EXPECT_EQ(fsshift, r.shift);
        EXPECT_LE((fslevels - 1) * fsshift, FSTEXTURES - 1);
        EXPECT_EQ(fsscaleshader != nullptr, r.scale);
        EXPECT_EQ(fsinitshader != nullptr, r.init);
        EXPECT_FLOAT_EQ(fsparamvalues[0], 1);
        EXPECT_FLOAT_EQ(fsparamvalues[1], 0.2f);
        EXPECT_FLOAT_EQ(fsparamvalues[3], 2);
        // Each chain runs without reaching past the textures or framebuffers.
        const unsigned char grey[3] = {128, 128, 128};
        scene(grey, grey);
        pass(win->w, win->h);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_P(FullscreenShader, UnknownNameKeepsTheChoiceAndEmptyNameTurnsItOffSilently) {
    choose("bloom42", 10, 20, 30, 40);
    shaderentry *chosen = fullscreenshader;
    ASSERT_NE(chosen, nullptr);
    consolecapture con;
    choose("nosuchshader", 1, 2, 3, 4);
    con.finish();
    EXPECT_EQ(con.lines, std::vector<std::string>{"no such fullscreen shader: nosuchshader"});
    EXPECT_EQ(fullscreenshader, chosen);
    EXPECT_EQ(fslevels, 4);
    // Still the 10 from the bloom42 choice; the 1 passed with the unknown name must not have been
    // stored.
    EXPECT_FLOAT_EQ(fsparamvalues[0], 10 / 255.0f);

    consolecapture off;
    choose("", 1, 2, 3, 4);
    off.finish();
    EXPECT_TRUE(off.lines.empty());
    EXPECT_EQ(fullscreenshader, nullptr);
    EXPECT_FLOAT_EQ(fsparamvalues[0], 10 / 255.0f) << "the stored parameters stay";

    // Off, or on the fixed-function path, the pass draws nothing.
    const unsigned char red[3] = {200, 0, 0};
    scene(red, red);
    pass(win->w, win->h);
    choose("invert");
    // Selects a valid shader first, so that the path alone is what stops the second pass. Had it
    // drawn, the red of 200 would read 55 and the green 255.
    shaderpath = 0;
    pass(win->w, win->h);
    shaderpath = std::get<0>(GetParam());
    rgbpixel p = pixelat(win->read(), win->w, 10, 10);
    EXPECT_EQ(p.r, 200);
    EXPECT_EQ(p.g, 0);
}

// The halves differ in all three channels, so a mirrored picture or swapped channels would fail as
// well. The left 200, 40, 0 must become 55, 215, 255; a difference of 1 is allowed for rounding.
TEST_P(FullscreenShader, InvertChangesEveryPixel) {
    const unsigned char left[3] = {200, 40, 0}, right[3] = {10, 100, 250};
    scene(left, right);
    choose("invert");
    pass(win->w, win->h);
    std::vector<unsigned char> img = win->read();
    int wrong = 0;
    for (int y = 0; y < win->h; y++)
        for (int x = 0; x < win->w; x++) {
            const unsigned char *want = x < win->w / 2 ? left : right;
            rgbpixel p = pixelat(img, win->w, x, y);
            if (abs(p.r - (255 - want[0])) > 1 || abs(p.g - (255 - want[1])) > 1 || abs(p.b - (255 - want[2])) > 1)
                wrong++;
        }
    EXPECT_EQ(wrong, 0);
    // The depth state is back as the frame left it.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    // Starts as false, so a query that writes nothing cannot pass for an enabled mask.
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_TRUE(mask);
}

TEST_P(FullscreenShader, BloomAddsEachReducedLevel) {
    // Grey 0.5 everywhere; threshold 0 keeps all of it, and each of the three reduced levels adds
    // 0.5 x 0.2: a missing or black level would show.
    const unsigned char grey[3] = {128, 128, 128};
    scene(grey, grey);
    choose("bloom42", 51, 0, 0, 0);
    pass(win->w, win->h);
    std::vector<unsigned char> img = win->read();
    const int points[][2] = {{1, 1}, {32, 32}, {62, 5}, {5, 62}};
    for (auto &pt : points) {
        rgbpixel p = pixelat(img, win->w, pt[0], pt[1]);
        // One level adds 128 * 0.2 = 25.6, rounded to 26, so the expected value is 128 + 78 = 206.
        // A missing level would give about 180, well outside the tolerance of 4.
        EXPECT_NEAR(p.r, 128 + 3 * 26, 4) << pt[0] << "," << pt[1];
        EXPECT_NEAR(p.b, p.r, 1);
    }
    // The levels read by the final shader: 64, 16, 4 and 1 texels wide, all grey.
    for (int i = 0; i < FSTEXTURES; i += 2) {
        int h = 0, w = texturewidth(i, h);
        EXPECT_EQ(w, 64 >> i);
        std::vector<unsigned char> texels(size_t(w) * h * 3);
        // Tight packing makes the data exactly w * h * 3 bytes, the size of the buffer. The
        // default alignment of 4 would count padding after the 3-byte row of the 1-texel level.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        EXPECT_NEAR(texels[texels.size() / 2], 128, 2) << "texture " << i;
    }
}

TEST_P(FullscreenShader, ResizeRecreatesTheStorageOfAllTextures) {
    choose("invert");
    pass(win->w, win->h);
    EXPECT_EQ(fstexturew, 64);
    int h = 0;
    EXPECT_EQ(texturewidth(6, h), 1);
    // The size passed in differs from the window's and is not square, so swapped width and height
    // would show. Halving stops at 1: the widths run 48, 24, 12, 6, 3, 1 and then 1 instead of 0,
    // and the heights reach 1 at texture 4.
    pass(48, 20);
    EXPECT_EQ(fstexturew, 48);
    EXPECT_EQ(fstextureh, 20);
    for (int i = 0; i < FSTEXTURES; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texturewidth(i, h), std::max(48 >> i, 1));
        EXPECT_EQ(h, std::max(20 >> i, 1));
    }
    // Growing again must also recreate the storage, not keep the smaller one.
    pass(win->w, win->h);
    EXPECT_EQ(texturewidth(0, h), 64);
    EXPECT_EQ(h, 64);
}

// Gives four combinations, with names such as assemblycopies. gtest accepts just letters, digits
// and underscores in these names, hence no separator.
INSTANTIATE_TEST_SUITE_P(Paths, FullscreenShader,
                         testing::Combine(testing::Values(1, 2), testing::Bool()),
                         [](const testing::TestParamInfo<fsparams> &i) {
                             return std::string(PATHNAMES[std::get<0>(i.param)]) +
                                    (std::get<1>(i.param) ? "framebuffers" : "copies");
                         });

} // namespace
