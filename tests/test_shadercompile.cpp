// Program compilation: the fog rewrite of assembly programs, and the compile diagnostics on a real context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "glwindow.h"
#include "render/shader.h"

namespace {

// Tests how fog is moved into texture coordinates in assembly shader programs, and what program
// compiles report and keep. The first tests need no context: they copy source text into a growable
// buffer, let a rewrite edit it in place and compare the whole result. The fixture tests open a
// small window, compile real programs and watch three outputs: the program handle, standard output
// and the console lines printed after a mark. The last drawing test joins both halves, since a
// rewritten vertex and fragment pair must give the same pixel as the driver's own fog.
growarray<char> totext(const char *s) {
    growarray<char> t;
    for (const char *p = s; *p; p++) t.add(*p);
    t.add('\0');
    return t;
}

// The result is read back only up to the first zero byte, so the rewrite has to leave the buffer
// terminated.
std::string vertexrewrite(const char *s, int set, int component) {
    growarray<char> t = totext(s);
    emulatefogvertex(t, set, component);
    return t.getbuf();
}

std::string fragmentrewrite(const char *s, int set, int component) {
    growarray<char> t = totext(s);
    emulatefogfragment(t, set, component);
    return t.getbuf();
}

// Linear fog as the rewrite computes it for set 6, component 3 (w): (end - coordinate) times 1 /
// (end - start), clamped to 0..1, is the share of the program's own colour that stays. Only rgb is
// mixed, so alpha has to be written before this block.
const char *FOGBLOCK6W = "TEMP emufog;\nSUB emufog, state.fog.params.z, fragment.texcoord[6].w;\n"
                         "MUL_SAT emufog, emufog, state.fog.params.w;\n"
                         "LRP result.color.rgb, emufog, emufogcolor, state.fog.color;\nEND\n";

// Component numbers 0 to 3 select x, y, z and w, so set 1 with component 2 gives texcoord[1].z. A
// write without a mask gains one, as the other components of that set may carry something else.
TEST(ShaderCompile, VertexFogRewrite) {
    struct rewritecase {
        const char *in;
        int set, component;
        const char *out;
    } cases[] = {
        {"MOV result.fogcoord.x, t;\nEND\n", 6, 3, "MOV result.texcoord[6].w, t;\nEND\n"},
        {"MOV result.fogcoord, t.z;\nEND\n", 6, 3, "MOV result.texcoord[6].w, t.z;\nEND\n"},
        {"DP4 result.fogcoord.x, a, b;\nMOV result.fogcoord.x, c;\n", 1, 2,
         "DP4 result.texcoord[1].z, a, b;\nMOV result.fogcoord.x, c;\n"}, // only the first
        {"MOV result.texcoord[0], vertex.texcoord[0];\n", 6, 3, "MOV result.texcoord[0], vertex.texcoord[0];\n"},
    };
    for (const rewritecase &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(vertexrewrite(c.in, c.set, c.component), c.out);
    }
}

// The replacements for colour writes keep the text length: result.color has 12 characters,
// emufogcolor 11 plus the blank. In the same way the 22 characters of the fog option become a
// 17-character declaration and five blanks. A fog read does grow the text, from 19 characters to
// 22.
TEST(ShaderCompile, FragmentFogRewrite) {
    const char *ALPHA = "MOV result.color.a, emufogcolor.a;\n";
    struct rewritecase {
        const char *in, *out; // out without the fog block appended to every result
        bool ownalpha;        // the program writes its alpha itself
    } cases[] = {
        // Alpha writes stay; rgb and whole-colour writes go to the temporary, a blank taking up the room.
        {"MOV result.color.a, t;\n", "MOV result.color.a, t;\n", true},
        {"MOV result.color.w, t;\n", "MOV result.color.w, t;\n", true},
        {"MOV result.color, t;\n", "MOV  emufogcolor, t;\n", false},
        {"MUL result.color.rgb, t, u;\nMOV result.color.a, t;\n", "MUL  emufogcolor.rgb, t, u;\nMOV result.color.a, t;\n", true},
        {"MOV result.color.xyz, t;\n", "MOV  emufogcolor.xyz, t;\n", false},
        {"!!ARBfp1.0\nOPTION ARB_fog_linear;\nMOV result.color, t;\nEND\n",
         "!!ARBfp1.0\nTEMP emufogcolor;     \nMOV  emufogcolor, t;\n", false},
        {"MAD result.color.a, fragment.fogcoord.x, 0.25, 0.5;\nEND\n# trailing\n",
         "MAD result.color.a, fragment.texcoord[6].w, 0.25, 0.5;\n", true},
        // END inside a longer name is not the end of the program.
        {"TEMP BLENDED;\nMOV result.color, BLENDED;\nEND", "TEMP BLENDED;\nMOV  emufogcolor, BLENDED;\n", false},
    };
    for (const rewritecase &c : cases) {
        SCOPED_TRACE(c.in);
        // Expected order: the body cut off before END, then the alpha copy if the program has no
        // alpha write of its own, then the fog block with a new END. Whatever followed the old END
        // is dropped.
        EXPECT_EQ(fragmentrewrite(c.in, 6, 3), std::string(c.out) + (c.ownalpha ? "" : ALPHA) + FOGBLOCK6W);
    }
}

TEST(ShaderCompile, EveryFogReadMoves) {
    // Component 1 selects y. The expected position 7 is the length of "MOV a, ", so the first
    // operand is replaced where it stood and the second read follows with nothing between them
    // changed.
    std::string out = fragmentrewrite("MOV a, fragment.fogcoord.x;\nMOV b, fragment.fogcoord.x;\nEND\n", 2, 1);
    EXPECT_EQ(out.find("fragment.fogcoord"), std::string::npos);
    EXPECT_EQ(out.find("fragment.texcoord[2].y;\nMOV b, fragment.texcoord[2].y;"), 7u);
}

std::string dump(const char *text, int position) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    writeerrordump(f, text, position);
    // The stream sets buf and len only on a flush or close, so the close must come before they are
    // read. The buffer then belongs to the caller, who frees it.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// The position is a byte offset and the marker goes in front of that byte. The text is 13 bytes
// long, so 12 is the last valid offset and puts the marker before the D; -1, 13 and 200 lie
// outside and write nothing at all.
TEST(ShaderCompile, ErrorDump) {
    EXPECT_EQ(dump("MOV a, b;\nEND", 4), "MOV  <<HERE>> \na, b;\nEND");
    EXPECT_EQ(dump("MOV a, b;\nEND", 0), " <<HERE>> \nMOV a, b;\nEND");
    EXPECT_EQ(dump("MOV a, b;\nEND", 12), "MOV a, b;\nEN <<HERE>> \nD");
    for (int position : {-1, 13, 200}) EXPECT_EQ(dump("MOV a, b;\nEND", position), "") << position;
}

// The console lines after a marker, oldest first, without their colour prefix.
struct consolewatch {
    // Has to be constructed before the call under test, because lines() returns only what was
    // printed after the newest mark.
    consolewatch() { consoleprint("-- shadercompile mark --"); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Index 0 is the newest line, so the walk goes back in time until the mark, and inserting
        // at the front restores the printed order.
        for (int i = 0; i < consolelines.length() && !strstr(consolelines[i], "-- shadercompile mark --"); i++) {
            const char *s = consolelines[i];
            // The prefix is a form feed and one colour character. Testing s[1] keeps a lone form
            // feed from moving the pointer past the terminator.
            if (s[0] == '\f' && s[1]) s += 2;
            out.insert(out.begin(), s);
        }
        return out;
    }
};

TEST(ShaderCompile, GlslLogOnlyWhenLongerThanOneCharacter) {
    // GL counts the terminator in a log's length, so both 0 and 1 mean an empty log.
    for (int length : {0, 1}) {
        consolewatch watch;
        testing::internal::CaptureStdout();
        printglsllog(length ? "x" : "", length, "VS", "quiet");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(watch.lines().empty());
    }
    consolewatch watch;
    testing::internal::CaptureStdout();
    // The message has 19 characters, and the terminator makes 20. The header reaches both outputs,
    // the log text only standard output.
    printglsllog("0:1(1): error: oops", 20, "PS", "loud");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GLSL ERROR (PS:loud)\n0:1(1): error: oops\n");
    EXPECT_EQ(watch.lines(), std::vector<std::string>{"GLSL ERROR (PS:loud)"});
}

// --- on a real context ---

struct ShaderCompileGL : testing::Test {
    glwindow window;
    // Read when the fixture is constructed, before SetUp can skip, so TearDown has a valid value
    // to restore even for a skipped test.
    int savedpath = shaderpath;
    void SetUp() override {
        if (!window.open(32, 32)) GTEST_SKIP() << "no display";
        if (!glGenPrograms_ || !glCreateShaderObject_) GTEST_SKIP() << "no programs";
    }
    void TearDown() override {
        shaderpath = savedpath;
        window.close();
    }
};

const char *GOODFP = "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";

TEST_F(ShaderCompileGL, AssemblyPrograms) {
    struct compilecase {
        const char *label, *source;
        bool report, kept;
        const char *console; // the start of the first console line
        bool dump; // the program text, marked, ends standard output
    } cases[] = {
        {"good", GOODFP, true, true, nullptr, false},
        {"leading blanks", " \t\r\n\n!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n", true, true, nullptr, false},
        {"error", "\n\n!!ARBfp1.0\nMOVE result.color, fragment.color;\nEND\n", true, false, "COMPILE ERROR (PS:broken) - ", true},
        {"quiet error", "!!ARBfp1.0\nMOVE result.color, fragment.color;\nEND\n", false, false, nullptr, false},
        {"missing end", "!!ARBfp1.0\nMOV result.color, fragment.color;\n", true, false, "COMPILE ERROR (PS:broken) - ", true},
    };
    for (const compilecase &c : cases) {
        SCOPED_TRACE(c.label);
        consolewatch watch;
        // A nonzero start value shows that a failed compile really sets the handle to 0 instead of
        // leaving it alone.
        GLuint program = 12345;
        testing::internal::CaptureStdout();
        bool native;
        native = compilearbprogram(GL_FRAGMENT_PROGRAM_ARB, program, c.source, "PS", "broken", c.report);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(program != 0, c.kept);
        if (c.kept) {
            EXPECT_TRUE(native);
        }
        // The console wraps the driver's error string over more lines.
        std::vector<std::string> lines = watch.lines();
        if (c.console) {
            ASSERT_FALSE(lines.empty());
            // Only the start is compared, since the rest of the line is the driver's own wording.
            EXPECT_EQ(lines[0].compare(0, strlen(c.console), c.console), 0) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
        if (c.dump) {
            // The text after the skipped blanks, with the marker somewhere inside it.
            std::string text = c.source + strspn(c.source, " \t\r\n"), marker = " <<HERE>> \n";
            // Keeps the subtraction in the next statement from wrapping around when the output is
            // shorter than the expected dump.
            ASSERT_GE(out.size(), text.size() + marker.size());
            std::string tail = out.substr(out.size() - text.size() - marker.size());
            size_t at = tail.find(marker);
            ASSERT_NE(at, std::string::npos) << out;
            // The driver decides the error position, so the test takes the marker out wherever it
            // is and demands that the remaining text equals the source.
            EXPECT_EQ(tail.erase(at, marker.size()), text);
        } else {
            EXPECT_EQ(out.find("<<HERE>>"), std::string::npos) << out;
        }
        if (!c.console && !c.dump) {
            EXPECT_EQ(out, "");
        }
        if (program) glDeletePrograms_(1, &program);
    }
}

// Loading an assembly program's text acts on the bound program, so a compile has to bind the new
// one for a while. The second compile must leave the first program bound, or later draws would use
// the wrong one.
TEST_F(ShaderCompileGL, AssemblyCompileKeepsTheBoundProgram) {
    GLuint first = 0, second = 0;
    compilearbprogram(GL_FRAGMENT_PROGRAM_ARB, first, GOODFP, "PS", "first", true);
    ASSERT_NE(first, 0u);
    glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, first);
    compilearbprogram(GL_FRAGMENT_PROGRAM_ARB, second, GOODFP, "PS", "second", true);
    ASSERT_NE(second, 0u);
    GLint bound = 0;
    glGetProgramiv_(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &bound);
    EXPECT_EQ((GLuint)bound, first);
    glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, 0);
    glDeletePrograms_(1, &first);
    glDeletePrograms_(1, &second);
}

TEST_F(ShaderCompileGL, GlslObjects) {
    struct compilecase {
        const char *label, *source;
        bool report, kept, logged;
    } cases[] = {
        {"good", "\n\n  void main(void) { gl_FragColor = vec4(1.0); }\n", true, true, false},
        {"error", "void main(void) { gl_FragColor = undeclared; }\n", true, false, true},
        {"quiet error", "void main(void) { gl_FragColor = undeclared; }\n", false, false, false},
    };
    for (const compilecase &c : cases) {
        SCOPED_TRACE(c.label);
        consolewatch watch;
        GLhandleARB object = 12345;
        testing::internal::CaptureStdout();
        compileglslobject(GL_FRAGMENT_SHADER_ARB, object, c.source, "PS", "glsltest", c.report);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(object != 0, c.kept);
        std::vector<std::string> lines = watch.lines();
        if (c.logged) {
            EXPECT_EQ(lines, std::vector<std::string>{"GLSL ERROR (PS:glsltest)"});
            // The driver's log has to name the unknown identifier, which shows that its text was
            // passed on and not just the header.
            EXPECT_NE(out.find("undeclared"), std::string::npos) << out;
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(out, "");
        }
        if (object) glDeleteObject_(object);
    }
}

// Draws the window full with the program pair, linear fog from 0 to 10 in red over a green quad, blended
// by the fragment alpha over blue; the centre pixel.
rgbpixel drawfogged(glwindow &window, const char *vs, const char *ps) {
    GLuint vp = 0, fp = 0;
    compilearbprogram(GL_VERTEX_PROGRAM_ARB, vp, vs, "VS", "fogtest", true);
    compilearbprogram(GL_FRAGMENT_PROGRAM_ARB, fp, ps, "PS", "fogtest", true);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // pixel.
    EXPECT_NE(vp, 0u);
    EXPECT_NE(fp, 0u);
    GLint oldvp = 0, oldfp = 0;
    glGetProgramiv_(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &oldvp);
    glGetProgramiv_(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &oldfp);
    glViewport(0, 0, window.w, window.h);
    window.clear(0, 0, 1);
    float fogcolour[4] = {1, 0, 0, 1};
    // Both kinds of program need this state: the driver's fog applies it directly, and the
    // rewritten program reads it through state.fog.
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 0);
    glFogf(GL_FOG_END, 10);
    glFogfv(GL_FOG_COLOR, fogcolour);
    glEnable(GL_FOG);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    // A GLSL program object in use would take precedence over the assembly programs bound below.
    if (glUseProgramObject_) glUseProgramObject_(0);
    glBindProgram_(GL_VERTEX_PROGRAM_ARB, vp);
    glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, fp);
    glEnable(GL_VERTEX_PROGRAM_ARB);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glColor4f(0, 1, 0, 1);
    fullscreenquad();
    glDisable(GL_VERTEX_PROGRAM_ARB);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    glBindProgram_(GL_VERTEX_PROGRAM_ARB, (GLuint)oldvp);
    glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, (GLuint)oldfp);
    glDisable(GL_FOG);
    glDisable(GL_BLEND);
    if (vp) glDeletePrograms_(1, &vp);
    if (fp) glDeletePrograms_(1, &fp);
    std::vector<unsigned char> img = window.read();
    return pixelat(img, window.w, window.w / 2, window.h / 2);
}

TEST_F(ShaderCompileGL, EmulatedFogDrawsLikeTheDriversFog) {
    // A constant fog coordinate of 2.5 gives the whole quad the same fog. The position passes
    // through untransformed, so the current matrices have no effect.
    const char *vs = "!!ARBvp1.0\nPARAM depth = {2.5, 0, 0, 0};\nMOV result.position, vertex.position;\n"
                     "MOV result.color, vertex.color;\nMOV result.fogcoord.x, depth.x;\nEND\n";
    const char *ps = "!!ARBfp1.0\nOPTION ARB_fog_linear;\nMOV result.color, fragment.color;\nEND\n";
    rgbpixel driver = drawfogged(window, vs, ps);
    // A quarter of the way into the fog, opaque: nothing of the blue shows.
    EXPECT_NEAR(driver.r, 64, 2);
    EXPECT_NEAR(driver.g, 191, 2);
    EXPECT_NEAR(driver.b, 0, 2);
    growarray<char> v = totext(vs), f = totext(ps);
    // Both rewrites must get the same set and component, here texcoord[0].w, or the fragment
    // program would read a coordinate the vertex program never wrote.
    emulatefogvertex(v, 0, 3);
    emulatefogfragment(f, 0, 3);
    rgbpixel emulated = drawfogged(window, v.getbuf(), f.getbuf());
    // Compared with the driver's measured pixel, not the ideal numbers, within 2 steps for
    // rounding.
    EXPECT_NEAR(emulated.r, driver.r, 2);
    EXPECT_NEAR(emulated.g, driver.g, 2);
    EXPECT_NEAR(emulated.b, driver.b, 2);
}

TEST_F(ShaderCompileGL, LoopProbe) { EXPECT_TRUE(probeglslloops()); }

} // namespace
