// Shader variants: texture-coordinate planning, the rewritten texts, the variant a drawing pass picks,
// and the rows a definition gets on a real context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "glwindow.h"
#include "render/shader.h"

namespace {

// An empty array is mapped to an empty string without touching its buffer. Otherwise the buffer is
// read up to its terminating zero, so the text makers have to leave their output terminated.
std::string text(const growarray<char> &t) { return t.length() ? std::string(t.buf) : std::string(); }

std::string repeat(char c, int n) { return std::string(size_t(n), c); }

// An assembly vertex program writing the given sets (all components), with or without fog.
std::string arbvertex(std::vector<int> sets, bool fog = true, const char *extra = "") {
    // The position-invariant option leaves the position to the fixed pipeline, so the program
    // writes only colour, texture coordinates and fog.
    std::string s = "!!ARBvp1.0\nOPTION ARB_position_invariant;\nMOV result.color, vertex.color;\n";
    for (int set : sets) s += "MOV result.texcoord[" + std::to_string(set) + "], vertex.texcoord[0];\n";
    s += extra;
    // This line is the one fog packing redirects: AssemblyLightsWithPackedFog expects the same DP4
    // to write a texture coordinate instead. Leaving it out gives a program with no fog to pack.
    if (fog) s += "DP4 result.fogcoord.x, state.matrix.modelview.row[2], vertex.position;\n";
    s += "#pragma BRINDLE2_shadowmap\n#pragma BRINDLE2_dynlight\nEND\n";
    return s;
}

const char *ARBFRAGMENT = "!!ARBfp1.0\nOPTION ARB_fog_linear;\nTEMP diffuse;\n"
                          "TEX diffuse, fragment.texcoord[0], texture[0], 2D;\nMUL diffuse, diffuse, fragment.color;\n"
                          "#pragma BRINDLE2_shadowmap diffuse\n#pragma BRINDLE2_dynlight diffuse\n"
                          "MOV result.color, diffuse;\n#pragma BRINDLE2_water\nEND\n";
// Without the linear fog option there is no fog to emulate, so a plan made with this text is
// expected to leave the fog coordinate where it is.
const char *ARBFRAGMENTNOFOG = "!!ARBfp1.0\nTEMP diffuse;\nMOV diffuse, fragment.color;\n"
                               "#pragma BRINDLE2_dynlight diffuse\nMOV result.color, diffuse;\nEND\n";

// Only the first numsets entries of the plan are compared; whatever lies behind them is ignored.
std::vector<int> planned(const texcoordplan &p) { return std::vector<int>(p.sets, p.sets + p.numsets); }

// Lights get the unwritten sets below maxcoords minus reserve, lowest first and at most five. With
// 8 sets, a reserve of 2 and sets 0 to 3 written, that leaves 4 and 5. When fog may be packed, the
// first reserved set, here 6, is added and carries the fog as well as a light, unless the program
// already writes it.
TEST(ShaderVariants, DynamicLightSets) {
    struct plancase {
        const char *label;
        std::string vs;
        const char *ps;
        // The reserve is taken off the top of the range and may exceed maxcoords, as with 2 sets
        // and a reserve of 3; the plan then has to come out empty.
        int maxcoords, reserve;
        bool emulate;
        std::vector<int> sets;
        // A value of -1 means that the fog stays in its own coordinate.
        int fogset;
    } cases[] = {
        {"sets 0..3 written, no reserve", arbvertex({0, 1, 2, 3}), ARBFRAGMENT, 8, 0, false, {4, 5, 6, 7}, -1},
        {"reserve 2", arbvertex({0, 1, 2, 3}), ARBFRAGMENT, 8, 2, false, {4, 5}, -1},
        {"reserve 2, fog packed", arbvertex({0, 1, 2, 3}), ARBFRAGMENT, 8, 2, true, {4, 5, 6}, 6},
        {"sets 0..4, fog packed", arbvertex({0, 1, 2, 3, 4}), ARBFRAGMENT, 8, 2, true, {5, 6}, 6},
        {"no linear fog option", arbvertex({0, 1, 2, 3}), ARBFRAGMENTNOFOG, 8, 2, true, {4, 5}, -1},
        {"no fog coordinate written", arbvertex({0, 1, 2, 3}, false), ARBFRAGMENT, 8, 2, true, {4, 5}, -1},
        {"no reserve, no packing", arbvertex({0, 1, 2, 3}), ARBFRAGMENT, 8, 0, true, {4, 5, 6, 7}, -1},
        {"four found, no packing", arbvertex({0, 1}), ARBFRAGMENT, 8, 2, true, {2, 3, 4, 5}, -1},
        {"at most five", arbvertex({}), ARBFRAGMENT, 8, 0, false, {0, 1, 2, 3, 4}, -1},
        {"reserve above the sets", arbvertex({}), ARBFRAGMENT, 2, 3, true, {}, -1},
        {"sets above 15 ignored", arbvertex({0, 1, 2, 3, 16}), ARBFRAGMENT, 8, 0, false, {4, 5, 6, 7}, -1},
        {"set in use is not packed", arbvertex({0, 1, 2, 3, 4, 5, 6}), ARBFRAGMENT, 8, 2, true, {}, -1},
        // Without a subscript a program writes set 0.
        {"plain result.texcoord", arbvertex({1}, true, "MOV result.texcoord.xy, vertex.texcoord[0];\n"), ARBFRAGMENT, 8, 0,
         false, {2, 3, 4, 5, 6}, -1},
    };
    for (const plancase &c : cases) {
        SCOPED_TRACE(c.label);
        texcoordplan plan;
        plandynlighttexcoords(c.vs.c_str(), c.ps, c.maxcoords, c.reserve, c.emulate, plan);
        EXPECT_EQ(planned(plan), c.sets);
        EXPECT_EQ(plan.fogset, c.fogset);
        // A light direction fills x, y and z of its set, so packed fog has to go into component 3,
        // which is w. The component has no meaning when no set carries fog.
        if (c.fogset >= 0) {
            EXPECT_EQ(plan.fogcomponent, 3);
        }
    }
}

// A shadow needs a single set, the lowest one free below the reserve. If there is none, the first
// reserved set can be used, provided the fog can move into an unwritten component of a partly
// written set. With sets 0 and 2 to 5 full and only xy of set 1 written, the shadow gets set 6 and
// the fog goes to set 1, component 2.
TEST(ShaderVariants, ShadowMapSet) {
    struct plancase {
        const char *label;
        std::string vs;
        int maxcoords, reserve;
        bool emulate, made;
        // Components count from 0 for x to 3 for w, so a set written as .xw has y, component 1, as
        // its lowest free one. In rows where no plan is made these three values are fillers.
        int set, fogset, fogcomponent;
    } cases[] = {
        {"first free set", arbvertex({0, 1, 3}), 8, 0, false, true, 2, -1, 0},
        {"all full", arbvertex({0, 1, 2, 3, 4, 5}), 8, 2, true, false, 0, -1, 0},
        {"fog into a partly written set",
         arbvertex({0, 2, 3, 4, 5}, true, "MOV result.texcoord[1].xy, vertex.texcoord[0];\n"), 8, 2, true, true, 6, 1, 2},
        {"lowest free component", arbvertex({0, 2, 3, 4, 5}, true, "MOV result.texcoord[1].xw, vertex.texcoord[0];\n"), 8,
         2, true, true, 6, 1, 1},
        {"packing not allowed", arbvertex({0, 2, 3, 4, 5}, true, "MOV result.texcoord[1].xy, vertex.texcoord[0];\n"), 8, 2,
         false, false, 0, -1, 0},
        {"reserve above the sets", arbvertex({}), 2, 3, true, false, 0, -1, 0},
    };
    for (const plancase &c : cases) {
        SCOPED_TRACE(c.label);
        texcoordplan plan;
        EXPECT_EQ(planshadowtexcoords(c.vs.c_str(), ARBFRAGMENT, c.maxcoords, c.reserve, c.emulate, plan), c.made);
        // After a refusal the contents of the plan are not defined by this test, so nothing in it
        // is compared.
        if (!c.made) continue;
        EXPECT_EQ(planned(plan), std::vector<int>{c.set});
        EXPECT_EQ(plan.fogset, c.fogset);
        if (c.fogset >= 0) {
            EXPECT_EQ(plan.fogcomponent, c.fogcomponent);
        }
    }
}

TEST(ShaderVariants, PragmaWord) {
    // These two words straddle the limit: one of exactly MAXPRAGMAWORD characters is accepted, and
    // one character more is refused rather than cut short.
    std::string longest = repeat('w', MAXPRAGMAWORD), toolong = repeat('w', MAXPRAGMAWORD + 1);
    struct wordcase {
        std::string text;
        bool found;
        std::string word;
    } cases[] = {
        {"x\n#pragma BRINDLE2_dynlight color\ny", true, "color"},
        {"#pragma BRINDLE2_dynlight \t col\t\n", true, "col"},
        {"#pragma BRINDLE2_dynlight", false, ""},
        {"#pragma BRINDLE2_dynlight\ncolor\n", false, ""}, // the word belongs to the pragma's own line
        {"#pragma BRINDLE2_dynlightcolor\n", false, ""},
        {"no pragma here", false, ""},
        {"#pragma BRINDLE2_dynlight " + longest + "\n", true, longest},
        {"#pragma BRINDLE2_dynlight " + toolong + "\n", false, ""},
    };
    for (const wordcase &c : cases) {
        SCOPED_TRACE(c.text);
        fixedstring word;
        EXPECT_EQ(pragmaword(c.text.c_str(), "#pragma BRINDLE2_dynlight", word), c.found);
        // The output word is compared only on success, so callers should not rely on what it holds
        // after a refusal.
        if (c.found) {
            EXPECT_EQ(word, c.word);
        }
    }
}

// A name that was cut short could collide with another shader's, so the result has to be checked.
// The prefix <water> adds 7 characters to 252, and 259 still fit; <dynlight 1> adds 12, and 264 do
// not.
TEST(ShaderVariants, NamesThatDoNotFitAreRefused) {
    fixedstring name;
    std::string base = repeat('n', 252);
    EXPECT_TRUE(variantname(name, "<water>%s", base.c_str()));
    EXPECT_EQ(std::string(name), "<water>" + base);
    EXPECT_FALSE(variantname(name, "<dynlight %d>%s", 1, base.c_str()));
}

const char *GLSLVERTEX = "void main(void) {\n    gl_Position = ftransform();\n    #pragma BRINDLE2_dynlight\n}\n";
const char *GLSLFRAGMENT = "void main(void) {\n    vec4 color = gl_Color;\n    #pragma BRINDLE2_dynlight color\n"
                           "    gl_FragColor = color;\n}\n";

TEST(ShaderVariants, GlslDynamicLightTexts) {
    growarray<char> v, p;
    // The plan is left at its default because GLSL variants pass the light direction in named
    // varyings, not in numbered texture-coordinate sets.
    ASSERT_TRUE(makedynlighttexts(SHADER_GLSL, GLSLVERTEX, GLSLFRAGMENT, 2, texcoordplan(), v, p));
    EXPECT_EQ(text(v), "uniform vec4 dynlight0pos, dynlight1pos;\nvarying vec3 dynlight0dir, dynlight1dir;\n"
                       "void main(void) {\n    gl_Position = ftransform();\n    #pragma BRINDLE2_dynlight\n"
                       "dynlight0dir = gl_Vertex.xyz - dynlight0pos.xyz;\ndynlight1dir = gl_Vertex.xyz - dynlight1pos.xyz;\n}\n");
    // The falloff is 1 + a * d², clamped to 0..1, so the alpha of a light colour has to be
    // negative. With a = -0.25, a squared distance of 1 gives 0.75 and one of 4 gives 0.
    EXPECT_EQ(text(p), "uniform vec4 dynlight0color, dynlight1color;\nvarying vec3 dynlight0dir, dynlight1dir;\n"
                       "void main(void) {\n    vec4 color = gl_Color;\n    #pragma BRINDLE2_dynlight color\n"
                       "color.rgb += dynlight0color.rgb * clamp(1.0 + dynlight0color.a*dot(dynlight0dir, dynlight0dir), 0.0, 1.0);\n"
                       "color.rgb += dynlight1color.rgb * clamp(1.0 + dynlight1color.a*dot(dynlight1dir, dynlight1dir), 0.0, 1.0);\n"
                       "    gl_FragColor = color;\n}\n");
    // Without the word on the fragment pragma there is nothing to add the light to.
    EXPECT_FALSE(makedynlighttexts(SHADER_GLSL, GLSLVERTEX, "#pragma BRINDLE2_dynlight\n", 1, texcoordplan(), v, p));
}

TEST(ShaderVariants, AssemblyLightsWithPackedFog) {
    // Reserve 2, 8 sets, sets 0..4 written: set 5, and set 6 carrying the fog in w.
    std::string vs = arbvertex({0, 1, 2, 3, 4});
    texcoordplan plan;
    plandynlighttexcoords(vs.c_str(), ARBFRAGMENT, 8, 2, true, plan);
    // The checks below name sets 5 and 6 literally, so the test stops here if the plan came out
    // differently.
    ASSERT_EQ(plan.numsets, 2);
    growarray<char> v, p;
    // One light needs only set 5, so the set shared with the fog is not used yet and the ordinary
    // fog coordinate and fog option have to survive. Packing starts only with the light that takes
    // the fog's set.
    ASSERT_TRUE(makedynlighttexts(0, vs.c_str(), ARBFRAGMENT, 1, plan, v, p));
    EXPECT_NE(text(v).find("DP4 result.fogcoord.x,"), std::string::npos);
    // The first light's position is read from environment parameter 10 and the second's from 11.
    // The fragment program reads the light colours at the same indices, so the code that sets the
    // parameters has to agree with both.
    EXPECT_NE(text(v).find("#pragma BRINDLE2_dynlight\nSUB result.texcoord[5].xyz, vertex.position, program.env[10];\nEND\n"),
              std::string::npos);
    EXPECT_NE(text(p).find("OPTION ARB_fog_linear;"), std::string::npos);
    EXPECT_NE(text(p).find("#pragma BRINDLE2_dynlight diffuse\nTEMP dynlight;\n"
                           "DP3 dynlight, fragment.texcoord[5], fragment.texcoord[5];\n"
                           "MAD_SAT dynlight, dynlight, program.env[10].a, 1;\nMAD diffuse.rgb, program.env[10], dynlight, diffuse;\n"
                           "MOV result.color"),
              std::string::npos);

    // The same arrays are passed again. The makers replace their contents, as the missing fog
    // coordinate in the next check would show if the old text were still there.
    ASSERT_TRUE(makedynlighttexts(0, vs.c_str(), ARBFRAGMENT, 2, plan, v, p));
    EXPECT_EQ(text(v).find("result.fogcoord"), std::string::npos);
    EXPECT_NE(text(v).find("DP4 result.texcoord[6].w, state.matrix.modelview.row[2]"), std::string::npos);
    // The write mask .xyz is essential here: without it the light direction would overwrite the
    // fog value in w of the same set.
    EXPECT_NE(text(v).find("SUB result.texcoord[6].xyz, vertex.position, program.env[11];\n"), std::string::npos);
    std::string f = text(p);
    // The fog option is overwritten by a declaration of the same length: OPTION ARB_fog_linear;
    // has 22 characters, and the new text has 17 plus five blanks. The blanks therefore belong to
    // the expected string.
    EXPECT_NE(f.find("TEMP emufogcolor;     \n"), std::string::npos);
    EXPECT_NE(f.find("DP3 dynlight, fragment.texcoord[6], fragment.texcoord[6];\n"), std::string::npos);
    // The final colour now goes to a temporary so that fog can be applied to it later. The two
    // blanks after MOV keep the length, since emufogcolor is one character shorter than
    // result.color.
    EXPECT_NE(f.find("MAD diffuse.rgb, program.env[11], dynlight, diffuse;\nMOV  emufogcolor, diffuse;\n"), std::string::npos);
    EXPECT_EQ(f.find("TEMP dynlight;", f.find("TEMP dynlight;") + 1), std::string::npos); // declared once
    // An assembly program has to finish with END, so the emulated fog must be inserted ahead of it
    // and not appended.
    EXPECT_EQ(f.substr(f.size() - 4), "END\n");
    // Linear fog is worked out by hand as the fog end, held in params.z, minus the distance that
    // the vertex program left in w of set 6.
    EXPECT_NE(f.find("SUB emufog, state.fog.params.z, fragment.texcoord[6].w;\n"), std::string::npos);

    // The plan holds two sets, so a third light has no place for its direction and the call has to
    // fail.
    EXPECT_FALSE(makedynlighttexts(0, vs.c_str(), ARBFRAGMENT, 3, plan, v, p));
}

TEST(ShaderVariants, ShadowTexts) {
    const char *vs = "void main(void) {\n    gl_Position = ftransform();\n    #pragma BRINDLE2_shadowmap\n}\n";
    const char *ps = "void main(void) {\n    vec4 c = gl_Color;\n    #pragma BRINDLE2_shadowmap c\n    gl_FragColor = c;\n}\n";
    growarray<char> v, p;
    ASSERT_TRUE(makeshadowtexts(SHADER_GLSL, vs, ps, texcoordplan(), v, p));
    // The shadow coordinate comes from texture matrix 2, and the assembly form below reads the
    // same matrix. Whoever loads the light's transform has to put it there for both languages.
    EXPECT_EQ(text(v), "varying vec3 shadowmaptc;\nvoid main(void) {\n    gl_Position = ftransform();\n"
                       "    #pragma BRINDLE2_shadowmap\nshadowmaptc = vec3(gl_TextureMatrix[2] * gl_Vertex);\n}\n");
    EXPECT_EQ(text(p).find("varying vec3 shadowmaptc;\nuniform sampler2D shadowmap;\nuniform vec4 shadowmapambient;\n"
                           "uniform vec4 ambient;\nvoid main"),
              0u);
    // The min keeps a shadow from brightening a pixel that is already darker than the shadow
    // ambient, and the mix applies it by degree. A channel of 0.8 with an ambient of 0.2 and a
    // shadowed value of 0.5 becomes 0.5.
    EXPECT_NE(text(p).find("c.rgb = mix(c.rgb, min(c.rgb, shadowmapambient.rgb), shadowed);\n    gl_FragColor"),
              std::string::npos);
    // A shader of its own ambient gets no second declaration.
    const char *withambient = "uniform vec4 ambient;\nvoid main(void) {\n#pragma BRINDLE2_shadowmap gl_FragColor\n}\n";
    ASSERT_TRUE(makeshadowtexts(SHADER_GLSL, vs, withambient, texcoordplan(), v, p));
    // If the first and last places of the declaration are the same, it does not occur twice. A
    // repeated uniform declaration could keep the shader from compiling.
    EXPECT_EQ(text(p).find("uniform vec4 ambient;"), text(p).rfind("uniform vec4 ambient;"));

    // The longest word still makes complete lines, far longer than a fixed string.
    std::string word = repeat('w', MAXPRAGMAWORD);
    std::string longps = "void main(void) {\nvec4 " + word + " = gl_Color;\n#pragma BRINDLE2_shadowmap " + word + "\n}\n";
    ASSERT_TRUE(makeshadowtexts(SHADER_GLSL, vs, longps.c_str(), texcoordplan(), v, p));
    // The word occurs three times in this one line, so the line's length grows with three times
    // the limit. The generator must not pass it through a fixed-size buffer.
    std::string line = word + ".rgb = mix(" + word + ".rgb, min(" + word + ".rgb, shadowmapambient.rgb), shadowed);\n";
    EXPECT_NE(text(p).find(line), std::string::npos);
    std::string toolong = "#pragma BRINDLE2_shadowmap " + repeat('w', MAXPRAGMAWORD + 1) + "\n";
    EXPECT_FALSE(makeshadowtexts(SHADER_GLSL, vs, toolong.c_str(), texcoordplan(), v, p));

    // Assembly, set 4, no fog moved.
    std::string avs = arbvertex({0, 1, 2, 3});
    texcoordplan plan;
    ASSERT_TRUE(planshadowtexcoords(avs.c_str(), ARBFRAGMENT, 8, 0, false, plan));
    ASSERT_TRUE(makeshadowtexts(0, avs.c_str(), ARBFRAGMENT, plan, v, p));
    EXPECT_NE(text(v).find("#pragma BRINDLE2_shadowmap\nDP4 result.texcoord[4].x, state.matrix.texture[2].row[0], vertex.position;\n"
                           "DP4 result.texcoord[4].y, state.matrix.texture[2].row[1], vertex.position;\n"
                           "DP4 result.texcoord[4].z, state.matrix.texture[2].row[2], vertex.position;\n#pragma BRINDLE2_dynlight"),
              std::string::npos);
    // CMP picks its second operand when the first is below zero. The map's y is therefore kept
    // only if z*y + map.x is above 0 and z*y + map.z is below 0, with z from the coordinate. For z
    // = -0.5 and a map value of (0.75, 1, 0.25) the sums are 0.25 and -0.25, so the pixel is fully
    // shadowed.
    EXPECT_NE(text(p).find("#pragma BRINDLE2_shadowmap diffuse\nTEMP smvals, shadowed, smambient;\n"
                           "TEX smvals, fragment.texcoord[4], texture[7], 2D;\nMAD smvals.xz, fragment.texcoord[4].z, smvals.y, smvals;\n"
                           "CMP shadowed, -smvals.x, smvals.y, 0;\nCMP shadowed, smvals.z, shadowed, 0;\n"
                           "MIN smambient.rgb, program.env[7], diffuse;\nLRP diffuse.rgb, shadowed, smambient, diffuse;\n"
                           "#pragma BRINDLE2_dynlight"),
              std::string::npos);
}

// Water variants store a scaled fog coordinate in the alpha of the result: a coordinate of 1 gives
// 0.75. Both languages have to use the same scale and offset, and the assembly line has to come
// before END.
TEST(ShaderVariants, WaterTexts) {
    struct watercase {
        int type;
        const char *ps, *out;
    } cases[] = {
        {SHADER_GLSL, "a\n#pragma BRINDLE2_water\nb\n", "a\n#pragma BRINDLE2_water\ngl_FragColor.a = gl_FogFragCoord*0.25 + 0.5;\nb\n"},
        {0, "a\n#pragma BRINDLE2_water\nEND\n", "a\n#pragma BRINDLE2_water\nMAD result.color.a, fragment.fogcoord.x, 0.25, 0.5;\nEND\n"},
        // A pragma on the last line without its newline gets one, so the code is not part of it.
        {SHADER_GLSL, "a\n#pragma BRINDLE2_water", "a\n#pragma BRINDLE2_water\ngl_FragColor.a = gl_FogFragCoord*0.25 + 0.5;\n"},
    };
    for (const watercase &c : cases) {
        SCOPED_TRACE(c.ps);
        growarray<char> out;
        makewatertext(c.type, c.ps, out);
        EXPECT_EQ(text(out), c.out);
    }
}

TEST(ShaderVariants, VariantForLightsAndDetail) {
    int saveddetail = shaderdetail;
    shaderentry base, d1, d2, d3, sm, sm1, sm2, fast, f1;
    // Each record starts as its own fast version at every detail level, so a lookup through fast
    // leads back to the record itself until an entry is replaced.
    for (shaderentry *e : {&base, &d1, &d2, &d3, &sm, &sm1, &sm2, &fast, &f1})
        for (auto &f : e->fast) f = e;
    // The light row has no entry for zero lights, because that is the base shader itself; one
    // light is at index 0. The shadow row does begin with an unlit variant, so there the light
    // count is the index.
    base.variants[VARIANT_DYNLIGHT].add(&d1);
    base.variants[VARIANT_DYNLIGHT].add(&d2);
    base.variants[VARIANT_DYNLIGHT].add(&d3);
    base.variants[VARIANT_SHADOWMAP].add(&sm);
    base.variants[VARIANT_SHADOWMAP].add(&sm1);
    base.variants[VARIANT_SHADOWMAP].add(&sm2);
    fast.variants[VARIANT_DYNLIGHT].add(&f1);
    struct pickcase {
        int detail, row, lights;
        shaderentry *want;
    } cases[] = {
        {3, VARIANT_DYNLIGHT, 0, &base}, {3, VARIANT_DYNLIGHT, 1, &d1}, {3, VARIANT_DYNLIGHT, 3, &d3},
        {3, VARIANT_DYNLIGHT, 8, &d3},   {3, VARIANT_SHADOWMAP, 0, &sm}, {3, VARIANT_SHADOWMAP, 2, &sm2},
        {3, VARIANT_SHADOWMAP, 9, &sm2}, {3, VARIANT_WATER, 1, &base},
        // From the fast shader the pass would bind; its shorter row gives the fast shader itself.
        {1, VARIANT_DYNLIGHT, 1, &f1},   {1, VARIANT_DYNLIGHT, 3, &fast}, {1, VARIANT_DYNLIGHT, 0, &fast},
        {1, VARIANT_SHADOWMAP, 1, &fast}, {0, VARIANT_DYNLIGHT, 2, &d2},
    };
    // Only detail 1 is redirected. Detail 0 still leads to the base and so finds d2 for two
    // lights, while detail 3 uses the base rows directly. Too many lights are cut to the length of
    // the base row, as 8 gives d3, but not to that of the fast row: three lights there give the
    // fast shader, not f1.
    base.fast[1] = &fast;
    for (const pickcase &c : cases) {
        SCOPED_TRACE(testing::Message() << "detail " << c.detail << " row " << c.row << " lights " << c.lights);
        shaderdetail = c.detail;
        EXPECT_EQ(shadervariant(&base, c.row, c.lights), c.want);
    }
    shaderdetail = saveddetail;
    // A pass without a shader gets no variant, and the lookup must not read through the null
    // pointer.
    EXPECT_EQ(shadervariant(nullptr, 0, 1), nullptr);
}

// --- on a real context ---

struct ShaderVariantsGL : testing::Test {
    glwindow window;
    // The initialisers copy the settings when the fixture is constructed, before SetUp changes
    // them. TearDown also runs after a skip, so it has valid values to put back even then.
    int savedpath = shaderpath, savedfog = emulatefog, saveddyn = reservedynlighttc, savedshadow = reserveshadowmaptc;
    void SetUp() override {
        if (!window.open(32, 32)) GTEST_SKIP() << "no display";
        if (!glGenPrograms_ || !glCreateShaderObject_) GTEST_SKIP() << "no programs";
        // With nothing reserved and no fog emulation, the number of light variants depends only on
        // the free sets. Tests that want packing switch these settings on themselves.
        reservedynlighttc = reserveshadowmaptc = 0;
        emulatefog = 0;
    }
    void TearDown() override {
        shaderpath = savedpath;
        emulatefog = savedfog;
        reservedynlighttc = saveddyn;
        reserveshadowmaptc = savedshadow;
        window.close();
    }
    // Defines a shader and its variants from the same sources and treats any console output as a
    // failure, so even a variant that cannot be built has to be dropped silently. The result may
    // be null, and callers have to assert on it before using the rows.
    shaderentry *define(int type, const char *name, const char *vs, const char *ps) {
        testing::internal::CaptureStdout();
        shaderentry *s = createshader(type, name, vs, ps, nullptr, 0);
        if (s) makeshadervariants(s, vs, ps);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "") << name;
        return s;
    }
    static std::vector<std::string> names(const growarray<shaderentry *> &row) {
        std::vector<std::string> out;
        for (int i = 0; i < row.length(); i++) out.push_back(row[i]->name);
        return out;
    }
};

// The fog coordinate is written because the water variant reads it in the fragment stage.
const char *FULLVERTEX = "void main(void) {\n    gl_Position = ftransform();\n    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                         "    gl_FogFragCoord = gl_Position.z;\n    #pragma BRINDLE2_shadowmap\n    #pragma BRINDLE2_dynlight\n}\n";
const char *FULLFRAGMENT = "uniform sampler2D tex0;\nvoid main(void) {\n"
                           "    vec4 diffuse = texture2D(tex0, gl_TexCoord[0].xy) * gl_Color;\n"
                           "    #pragma BRINDLE2_shadowmap diffuse\n    #pragma BRINDLE2_dynlight diffuse\n"
                           "    gl_FragColor = diffuse;\n    #pragma BRINDLE2_water\n}\n";

// Counting starts at 1 because a variant without lights carries no light prefix. The prefix
// parameter may itself be a variant name, which gives stacked names such as <dynlight
// 1><shadowmap>svfull.
std::vector<std::string> lightnames(const char *prefix, int n) {
    std::vector<std::string> out;
    for (int k = 1; k <= n; k++) out.push_back("<dynlight " + std::to_string(k) + ">" + prefix);
    return out;
}

TEST_F(ShaderVariantsGL, GlslRowsAndNames) {
    shaderpath = 2;
    shaderentry *s = define(SHADER_GLSL, "svfull", FULLVERTEX, FULLFRAGMENT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(names(s->variants[VARIANT_DYNLIGHT]), lightnames("svfull", 5));
    // Unlike the light row, this row has its unlit variant first, followed by one to five lights,
    // which makes six entries.
    std::vector<std::string> shadow = {"<shadowmap>svfull"}, lights = lightnames("<shadowmap>svfull", 5);
    shadow.insert(shadow.end(), lights.begin(), lights.end());
    EXPECT_EQ(names(s->variants[VARIANT_SHADOWMAP]), shadow);
    std::vector<std::string> water = {"<water>svfull"};
    lights = lightnames("<water>svfull", 5);
    water.insert(water.end(), lights.begin(), lights.end());
    EXPECT_EQ(names(s->variants[VARIANT_WATER]), water);
    ASSERT_EQ(s->variants[VARIANT_WATERSHADOWMAP].length(), 6);
    // Prefixes are added from the inside out: water first, then the shadow map, then the light
    // count. Lookups by name have to use that order.
    EXPECT_STREQ(s->variants[VARIANT_WATERSHADOWMAP][0]->name, "<shadowmap><water>svfull");
    EXPECT_STREQ(s->variants[VARIANT_WATERSHADOWMAP][2]->name, "<dynlight 2><shadowmap><water>svfull");
    for (int row = 0; row < 4; row++)
        for (int i = 0; i < s->variants[row].length(); i++) {
            shaderentry *v = s->variants[row][i];
            EXPECT_EQ(findshader(v->name), v);
            EXPECT_EQ(v->type, SHADER_GLSL);
            EXPECT_NE(v->programobject, 0u);
            // A variant is its own fast version and has no light row of its own, so choosing a
            // variant does not lead on to another one.
            EXPECT_EQ(v->fast[0], v);
            EXPECT_TRUE(v->variants[0].empty());
        }
}

TEST_F(ShaderVariantsGL, WaterPragmaInTheVertexSourceMakesNoWaterVariant) {
    shaderpath = 2;
    std::string vs = std::string(FULLVERTEX) + "#pragma BRINDLE2_water\n";
    const char *ps = "void main(void) {\n    vec4 c = gl_Color;\n    #pragma BRINDLE2_dynlight c\n    gl_FragColor = c;\n}\n";
    shaderentry *s = define(SHADER_GLSL, "svnowater", vs.c_str(), ps);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->variants[VARIANT_WATER].empty());
    EXPECT_TRUE(s->variants[VARIANT_WATERSHADOWMAP].empty());
    EXPECT_EQ(findshader("<water>svnowater"), nullptr);
    // No shadow-map word in the fragment source: no shadow family either.
    EXPECT_TRUE(s->variants[VARIANT_SHADOWMAP].empty());
    EXPECT_EQ(s->variants[VARIANT_DYNLIGHT].length(), 5);
}

TEST_F(ShaderVariantsGL, FailingLightCountStopsTheRow) {
    shaderpath = 2;
    // The variant for three lights declares dynlight2dir a second time.
    std::string vs = std::string("vec4 dynlight2dir;\n") + FULLVERTEX;
    // Variants with one or two lights declare only dynlight0dir and dynlight1dir and still
    // compile. The third adds dynlight2dir, which clashes with the global, and the row ends there.
    shaderentry *s = define(SHADER_GLSL, "svthree", vs.c_str(), FULLFRAGMENT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(names(s->variants[VARIANT_DYNLIGHT]), lightnames("svthree", 2));
    // The unlit shadow variant plus the two light counts that compile make three.
    EXPECT_EQ(s->variants[VARIANT_SHADOWMAP].length(), 3);
    EXPECT_EQ(findshader("<dynlight 3>svthree"), nullptr);
}

TEST_F(ShaderVariantsGL, AssemblyVariantsCompile) {
    shaderpath = 1;
    int m = maxtexcoords();
    if (m < 7) GTEST_SKIP() << "only " << m << " texture-coordinate sets";
    std::string vs = arbvertex({0, 1, 2, 3});
    shaderentry *s = define(0, "svarb", vs.c_str(), ARBFRAGMENT);
    ASSERT_NE(s, nullptr);
    // Sets 0 to 3 are taken, so a card with 8 sets leaves room for four lights and one with 7 for
    // three. Five is the limit however many sets there are.
    int lights = std::min(5, m - 4);
    EXPECT_EQ(names(s->variants[VARIANT_DYNLIGHT]), lightnames("svarb", lights));
    // The shadow variant takes set 4, leaving one set fewer for its lights.
    std::vector<std::string> shadow = {"<shadowmap>svarb"}, more = lightnames("<shadowmap>svarb", std::min(5, m - 5));
    shadow.insert(shadow.end(), more.begin(), more.end());
    EXPECT_EQ(names(s->variants[VARIANT_SHADOWMAP]), shadow);
    // Water reads the fog coordinate and takes no texture-coordinate set, so it keeps as many
    // lights as the plain shader, plus its unlit entry.
    EXPECT_EQ(s->variants[VARIANT_WATER].length(), 1 + lights);
    for (int row = 0; row < 4; row++)
        for (int i = 0; i < s->variants[row].length(); i++) {
            EXPECT_NE(s->variants[row][i]->vertexprogram, 0u);
            EXPECT_NE(s->variants[row][i]->fragmentprogram, 0u);
        }
}

TEST_F(ShaderVariantsGL, AssemblyFogPackingCompiles) {
    shaderpath = 1;
    int m = maxtexcoords();
    if (m < 7) GTEST_SKIP() << "only " << m << " texture-coordinate sets";
    // Every set but one below the reserve is written: one light set, and the reserved one with the fog.
    emulatefog = 1;
    reservedynlighttc = reserveshadowmaptc = 2;
    std::vector<int> written;
    // With 8 sets this writes 0 to 4. The reserve of 2 puts the limit at 6, so set 5 is free for
    // one light and set 6 takes the second light together with the fog.
    for (int i = 0; i < m - 3; i++) written.push_back(i);
    std::string vs = arbvertex(written);
    shaderentry *s = define(0, "svfog", vs.c_str(), ARBFRAGMENT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(names(s->variants[VARIANT_DYNLIGHT]), lightnames("svfog", 2));
}

// One dynamic light at the origin, red at half strength, falling off to nothing at distance 2 (the alpha
// as the lights stage it: -1 / (4 r^2) with r 1), over a black quad; the pixel halfway to the left edge.
int litred(glwindow &window, shaderentry *v) {
    // The two arrays hold what the variants read as light 0. The negative alpha is the falloff
    // factor, not an opacity.
    const float pos[4] = {0, 0, 0, 1}, colour[4] = {0.5f, 0, 0, -0.25f};
    glViewport(0, 0, window.w, window.h);
    window.clear(0, 0, 0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
    if (v->type & SHADER_GLSL) {
        glUseProgramObject_(v->programobject);
        glUniform4fv_(glGetUniformLocation_(v->programobject, "dynlight0pos"), 1, pos);
        glUniform4fv_(glGetUniformLocation_(v->programobject, "dynlight0color"), 1, colour);
    } else {
        // A bound GLSL program object takes precedence over assembly programs, so it has to be
        // released before they can draw.
        glUseProgramObject_(0);
        glBindProgram_(GL_VERTEX_PROGRAM_ARB, v->vertexprogram);
        glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, v->fragmentprogram);
        glEnable(GL_VERTEX_PROGRAM_ARB);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        glProgramEnvParameter4fv_(GL_VERTEX_PROGRAM_ARB, 10, pos);
        glProgramEnvParameter4fv_(GL_FRAGMENT_PROGRAM_ARB, 10, colour);
    }
    // With a black surface the red that is read back comes from the light alone.
    glColor3f(0, 0, 0);
    fullscreenquad();
    glUseProgramObject_(0);
    glDisable(GL_VERTEX_PROGRAM_ARB);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    // GL back in step with the bound record.
    if (shaderentry *b = boundshader) {
        // The drawing above changed the GL programs behind the record's back. Clearing the record
        // first keeps the rebind from looking redundant.
        boundshader = nullptr;
        bindshader(b);
    }
    std::vector<unsigned char> img = window.read();
    return pixelat(img, window.w, window.w / 4, window.h / 2).r;
}

TEST_F(ShaderVariantsGL, BothLanguagesLightAlike) {
    // The vertex position is passed through untransformed, so the quad's clip coordinates are also
    // the space in which the light distance is measured. The assembly program does the same, which
    // makes the two results comparable.
    const char *glslvs = "void main(void) {\n    gl_Position = gl_Vertex;\n    gl_FrontColor = gl_Color;\n"
                         "    #pragma BRINDLE2_dynlight\n}\n";
    const char *glslps = "void main(void) {\n    vec4 c = gl_Color;\n    #pragma BRINDLE2_dynlight c\n    gl_FragColor = c;\n}\n";
    const char *arbvs = "!!ARBvp1.0\nMOV result.position, vertex.position;\nMOV result.color, vertex.color;\n"
                        "#pragma BRINDLE2_dynlight\nEND\n";
    const char *arbps = "!!ARBfp1.0\nTEMP c;\nMOV c, fragment.color;\n#pragma BRINDLE2_dynlight c\nMOV result.color, c;\nEND\n";
    shaderpath = 2;
    shaderentry *glsl = define(SHADER_GLSL, "svlitglsl", glslvs, glslps);
    shaderentry *arb = define(0, "svlitarb", arbvs, arbps);
    ASSERT_TRUE(glsl && arb);
    // The first entry of each row is used below, so an empty row has to end the test here.
    ASSERT_FALSE(glsl->variants[VARIANT_DYNLIGHT].empty());
    ASSERT_FALSE(arb->variants[VARIANT_DYNLIGHT].empty());
    // Half-way to the edge the squared distance is 1/4 (plus half a pixel): 0.5 * (1 - 1/16) of red.
    int expected = int(0.5 * (1 - 0.25 / 4) * 255 + 0.5);
    // The formula gives 120. The tolerance covers rounding and the sample point, which lies at a
    // pixel centre, half a pixel nearer to the light than the exact quarter of the width.
    EXPECT_NEAR(litred(window, arb->variants[VARIANT_DYNLIGHT][0]), expected, 3);
    EXPECT_NEAR(litred(window, glsl->variants[VARIANT_DYNLIGHT][0]), expected, 3);
}

// The definition itself has to succeed on the fixed path so that the name stays usable; only the
// variant rows remain empty.
TEST_F(ShaderVariantsGL, NoVariantsOnTheFixedPath) {
    shaderpath = 0;
    shaderentry *s = define(SHADER_GLSL, "svfixed", FULLVERTEX, FULLFRAGMENT);
    ASSERT_NE(s, nullptr);
    for (int row = 0; row < 4; row++) EXPECT_TRUE(s->variants[row].empty());
}

} // namespace
