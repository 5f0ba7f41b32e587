// GL set-up decisions for vendors and extension sets: flags, rendering path, switches and messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/engine.h"
#include "models/models.h"
#include "render/render.h"
#include "world/lightmap.h"

namespace {

// Feeds invented vendor, extension and setting combinations to choosecapabilities and compares the
// flags, path number and messages it returns with what such a card should get. decide fills a
// glprobe with one case and two callbacks that give prepared answers and count how often they are
// asked, so a test sees both the decision and which questions it took. The counters are shared by
// the tests and start at zero with each decide call. The later tests change real settings, through
// applycapabilities, script or inittexunits, and put the old values back by hand.
const char *FULL =
    "GL_ARB_texture_env_combine GL_ARB_texture_env_dot3 GL_ARB_multitexture GL_ARB_vertex_buffer_object "
    "GL_EXT_draw_range_elements GL_ARB_occlusion_query GL_ARB_texture_rectangle GL_EXT_framebuffer_object "
    "GL_EXT_packed_depth_stencil GL_EXT_blend_minmax GL_ARB_texture_float GL_ARB_texture_cube_map "
    "GL_ARB_texture_non_power_of_two GL_EXT_texture_compression_s3tc GL_EXT_texture_filter_anisotropic "
    "GL_ARB_vertex_program GL_ARB_fragment_program GL_ARB_shading_language_100 GL_ARB_shader_objects "
    "GL_ARB_vertex_shader GL_ARB_fragment_shader";
// What an old card with assembly programs but no high-level shaders, queries or framebuffers offers.
const char *PROGRAMSONLY = "GL_EXT_texture_env_combine GL_ARB_multitexture GL_ARB_vertex_buffer_object GL_EXT_draw_range_elements "
                           "GL_ARB_texture_cube_map GL_ARB_texture_non_power_of_two GL_ARB_vertex_program GL_ARB_fragment_program";

// The expected texts are compared whole, so a change of wording or punctuation in the set-up's
// messages must be made here as well.
const char *GLSLPATH = "Rendering using the OpenGL 1.5 GLSL shader path.";
const char *ASMPATH = "Rendering using the OpenGL 1.5 assembly shader path.";
const char *NOSHADERS = "WARNING: No shader support! Using fixed function fallback. (no fancy visuals for you)";
const char *PERFORMANCE = "WARNING: Disabling shaders for extra performance. (use \"/shaders 1\" to enable shaders if desired)";
const char *ATISKY = "WARNING: ATI cards may show garbage in skybox. (use \"/ati_skybox_bug 1\" to fix)";
const char *ATITEXGEN = "WARNING: Using ATI texgen bug workaround. (use \"/ati_texgen_bug 0\" to disable if unnecessary)";
const char *NVTEXGEN = "WARNING: Using NVIDIA texgen bug workaround. (use \"/nvidia_texgen_bug 0\" to disable if unnecessary)";
const char *NOQUERIES = "WARNING: No occlusion query support! (large maps may be SLOW)";
const char *NOFBO = "WARNING: No framebuffer object support. (reflective water may be slow)";
// Expected only when a shader path is taken without the rectangle extension: PROGRAMSONLY with
// shaders 1 gets it, the same extensions with shaders turned down do not.
const char *NORECT = "WARNING: No texture rectangle support. (no full screen shaders)";

// The callbacks take no arguments, so their answers and call counts live at file level, where
// decide sets them before the call and the tests read them after it.
int querybits = 32, bitsasked = 0, probesrun = 0;
bool probeanswer = true;
// Counting the calls lets the table prove that the counter bits are asked for once when the query
// extension is listed and not at all otherwise.
int askbits() {
    bitsasked++;
    return querybits;
}
// Answers for the GLSL loop test. A false answer must drop a card with all extensions from path 2
// to path 1.
bool probe() {
    probesrun++;
    return probeanswer;
}

// A row is filled by position, so new members belong at the end with a default; rows may then stop
// after check, which gives 32 counter bits, a passing probe and no demand on the probe count.
struct setupcase {
    const char *label, *vendor, *extensions;
    // -1 leaves the choice to the set-up, 0 turns shaders off and 1 asks for them.
    int shaders;
    std::vector<std::string> messages; // after the renderer and driver lines
    // The table's loop calls this for every row, and an empty std::function throws when called;
    // nullptr is only for cases that are handed to decide directly.
    std::function<void(const glcapabilities &)> check;
    int bits = 32;
    bool probeok = true;
    int probes = -1; // how often the probe must run; -1 does not care
};

// The probe comes by value, so a caller can switch on workarounds in it beforehand; only the
// fields assigned here are overwritten.
glcapabilities decide(const setupcase &c, glprobe p = glprobe()) {
    p.vendor = c.vendor;
    p.renderer = "Test Renderer";
    p.version = "2.1 Test";
    p.extensions = c.extensions;
    p.shaders = c.shaders;
    p.querycounterbits = askbits;
    p.probeglsl = probe;
    querybits = c.bits;
    probeanswer = c.probeok;
    // The counts are cleared just before the decision, so they cover this one case and nothing
    // left by the row before.
    bitsasked = probesrun = 0;
    return choosecapabilities(p);
}

// Drops the renderer and driver lines and copies the rest into strings, so that vectors compare by
// text and order and not by pointer. With three messages the result holds one; with two or fewer
// it is empty.
std::vector<std::string> pathmessages(const glcapabilities &g) {
    std::vector<std::string> out;
    for (int i = 2; i < g.nummessages; i++) out.push_back(g.messages[i]);
    return out;
}

TEST(GlSetup, VendorsExtensionsAndSettingsChooseThePathAndWarnings) {
    const setupcase cases[] = {
        {"full card, automatic", "NVIDIA Corporation", FULL, -1, {GLSLPATH},
         [](const glcapabilities &g) {
             // The path numbers used throughout are 2 for GLSL, 1 for assembly programs and 0 for
             // fixed function.
             EXPECT_EQ(g.shaderpath, 2);
             EXPECT_TRUE(g.combine && g.dot3 && g.multitex && g.vbo && g.rangeelems && g.occlusion && g.recttex && g.fbo);
             EXPECT_TRUE(g.depthstencil && g.minmax && g.floattex && g.cubemap && g.npot && g.s3tc && g.aniso);
             EXPECT_TRUE(g.programs && g.shadowmap);
             // The vendor alone does not set the texgen workaround: the next row has the same card
             // with shaders off and expects it.
             EXPECT_FALSE(g.nvidiatexgenbug || g.atitexgenbug || g.slowcard || g.nozpass);
         },
         32, true, 1},
        {"shaders off on a full NVIDIA card", "NVIDIA Corporation", FULL, 0, {NVTEXGEN},
         [](const glcapabilities &g) {
             EXPECT_EQ(g.shaderpath, 0);
             EXPECT_TRUE(g.nvidiatexgenbug);
             EXPECT_FALSE(g.programs || g.recttex); // the rectangle extension counts only with shaders
         },
         32, true, 0},
        {"shaders off on a full ATI card", "ATI Technologies Inc.", FULL, 0, {ATISKY, ATITEXGEN},
         [](const glcapabilities &g) {
             EXPECT_EQ(g.shaderpath, 0);
             EXPECT_TRUE(g.atitexgenbug);
             EXPECT_FALSE(g.nvidiatexgenbug);
             EXPECT_TRUE(g.floatvtx && g.emulatefog && g.minimizetcusage);
             EXPECT_EQ(g.reservedynlighttc, 2);
             EXPECT_EQ(g.reserveshadowmaptc, 3);
         }},
        {"ATI on the shader path sets no texgen switch", "ATI Technologies Inc.", FULL, -1, {ATISKY, GLSLPATH},
         [](const glcapabilities &g) {
             // The skybox warning is expected on the shader path too, while the texgen switch and
             // its warning are gone.
             EXPECT_EQ(g.shaderpath, 2);
             EXPECT_FALSE(g.atitexgenbug || g.nvidiatexgenbug);
         }},
        {"ATI without shader support and shaders automatic", "ATI Technologies Inc.", "GL_ARB_texture_env_combine GL_ARB_multitexture", -1,
         {"WARNING: No vertex_buffer_object extension! (geometry heavy maps will be SLOW)", NOQUERIES, ATISKY, NOSHADERS, NOFBO,
          "WARNING: No cube map texture support. (no reflective glass)", "WARNING: Non-power-of-two textures not supported!"},
         [](const glcapabilities &g) {
             EXPECT_EQ(g.shaderpath, 0);
             // Path 0 on an ATI card is not enough for the texgen switch. With shaders set to 0 it
             // is expected, but here the setting is -1 and the path is 0 for lack of support, so
             // neither the switch nor its warning appears.
             EXPECT_FALSE(g.atitexgenbug);
             EXPECT_TRUE(g.nozpass);
         }},
        {"Intel is slow: automatic shaders are turned down", "Intel Open Source Technology Center", PROGRAMSONLY, -1,
         {NOQUERIES, PERFORMANCE, NOFBO},
         [](const glcapabilities &g) {
             EXPECT_EQ(g.shaderpath, 0);
             EXPECT_TRUE(g.slowcard && g.intelquadricbug && g.nowaterpasses);
             EXPECT_EQ(g.maxtexsize, 256);
             // The Tungsten row below uses the same extensions and setting and does expect this
             // flag, so it must come from the vendor.
             EXPECT_FALSE(g.mesadrebug);
         },
         32, true, 0},
        {"Intel with shaders asked for", "Intel Open Source Technology Center", PROGRAMSONLY, 1, {NOQUERIES, ASMPATH, NORECT, NOFBO},
         [](const glcapabilities &g) {
             // PROGRAMSONLY lists no shading language, so asking for shaders gives the assembly
             // path, and the GLSL probe must not run.
             EXPECT_EQ(g.shaderpath, 1);
             EXPECT_TRUE(g.programs);
         },
         32, true, 0},
        {"Tungsten with range drawing and no queries", "Tungsten Graphics, Inc", PROGRAMSONLY, -1, {NOQUERIES, PERFORMANCE, NOFBO},
         [](const glcapabilities &g) {
             EXPECT_EQ(g.shaderpath, 0);
             EXPECT_TRUE(g.slowcard && g.floatvtx && g.mesadrebug && g.nowaterpasses && g.nozpass);
             EXPECT_EQ(g.maxtexsize, 256);
         }},
        {"Tungsten with queries keeps its water passes", "Tungsten Graphics, Inc", FULL, 1, {GLSLPATH},
         [](const glcapabilities &g) {
             EXPECT_TRUE(g.occlusion);
             EXPECT_FALSE(g.nowaterpasses || g.nozpass);
         }},
        {"query extension with no counter bits", "Mesa", FULL, -1, {NOQUERIES, GLSLPATH},
         [](const glcapabilities &g) {
             // The extension is listed, but a counter of 0 bits cannot count samples, so the card
             // is treated and warned about as if it had no queries.
             EXPECT_FALSE(g.occlusion);
             EXPECT_TRUE(g.nozpass);
         },
         0},
        {"the loop probe fails", "Mesa", FULL, -1, {ASMPATH}, [](const glcapabilities &g) { EXPECT_EQ(g.shaderpath, 1); }, 32, false, 1},
        {"no fragment shader extension: assembly without probing", "Mesa", "GL_ARB_multitexture GL_ARB_vertex_program GL_ARB_fragment_program "
                                                                            "GL_ARB_shading_language_100 GL_ARB_shader_objects GL_ARB_vertex_shader GL_ARB_texture_env_combine "
                                                                            "GL_ARB_vertex_buffer_object GL_ARB_occlusion_query GL_ARB_texture_rectangle GL_EXT_framebuffer_object "
                                                                            "GL_ARB_texture_cube_map GL_ARB_texture_non_power_of_two",
         -1, {ASMPATH}, [](const glcapabilities &g) { EXPECT_EQ(g.shaderpath, 1); }, 32, true, 0},
        {"shaders asked for without multitexture", "Mesa", "GL_ARB_texture_env_combine GL_ARB_vertex_program GL_ARB_fragment_program", 1,
         {"WARNING: No multitexture extension!", "WARNING: No vertex_buffer_object extension! (geometry heavy maps will be SLOW)", NOQUERIES, NOSHADERS,
          NOFBO, "WARNING: No cube map texture support. (no reflective glass)", "WARNING: Non-power-of-two textures not supported!"},
         [](const glcapabilities &g) {
             EXPECT_EQ(g.shaderpath, 0);
             // Both program extensions are listed, yet the flag stays false because multitexture
             // is missing.
             EXPECT_FALSE(g.programs);
         },
         32, true, 0},
        {"nothing at all", "", "", -1,
         {"WARNING: No texture_env_combine extension! (your video card is WAY too old)", "WARNING: No multitexture extension!",
          "WARNING: No vertex_buffer_object extension! (geometry heavy maps will be SLOW)", NOQUERIES, NOSHADERS, NOFBO,
          "WARNING: No cube map texture support. (no reflective glass)", "WARNING: Non-power-of-two textures not supported!"},
         [](const glcapabilities &g) {
             EXPECT_EQ(g.shaderpath, 0);
             EXPECT_FALSE(g.combine || g.multitex || g.occlusion || g.floattex || g.shadowmap);
         }},
    };
    for (const setupcase &c : cases) {
        SCOPED_TRACE(c.label);
        glcapabilities g = decide(c);
        // The next two checks read messages 0 and 1, so a shorter list has to end the test here.
        ASSERT_GE(g.nummessages, 2);
        EXPECT_EQ(std::string(g.messages[0]), "Renderer: Test Renderer (" + std::string(c.vendor) + ")");
        EXPECT_STREQ(g.messages[1], "Driver: 2.1 Test");
        // Order counts as well as content: a warning that moves before or after the path line
        // fails the row.
        EXPECT_EQ(pathmessages(g), c.messages);
        c.check(g);
        EXPECT_EQ(bitsasked, strstr(c.extensions, "GL_ARB_occlusion_query") ? 1 : 0);
        if (c.probes >= 0) {
            EXPECT_EQ(probesrun, c.probes);
        }
    }
}

TEST(GlSetup, SwitchesAlreadyOnAddTheirWarnings) {
    // check stays null because this test never calls it.
    setupcase c{"", "NVIDIA Corporation", FULL, -1, {}, nullptr};
    glprobe p;
    p.atioqbug = true;
    p.appleglsldepthbug = true;
    // The two workarounds land on different sides of the path line: the occlusion query one is
    // reported before it, the depth one after it.
    EXPECT_EQ(pathmessages(decide(c, p)),
              (std::vector<std::string>{"WARNING: Using ATI occlusion query bug workaround. (use \"/ati_oq_bug 0\" to disable if unnecessary)", GLSLPATH,
                                        "WARNING: Using Apple GLSL depth bug workaround. (use \"/apple_glsldepth_bug 0\" to disable if unnecessary"}));

    // A texgen switch the user turned on is reported on the fixed path, whatever the vendor.
    setupcase fixed{"", "Mesa", FULL, 0, {}, nullptr};
    glprobe q;
    q.atitexgenbug = true;
    glcapabilities g = decide(fixed, q);
    EXPECT_EQ(pathmessages(g), std::vector<std::string>{ATITEXGEN});
    EXPECT_FALSE(g.atitexgenbug); // it is already on; nothing new to set
}

TEST(GlSetup, NamesAreSubstringsOfTheExtensionString) {
    // A longer name containing the one looked for counts, as the extension string is searched plainly.
    setupcase c{"", "Mesa", "GL_ARB_occlusion_query2 GL_ARB_texture_float_extra", -1, {}, nullptr};
    glcapabilities g = decide(c);
    // The name alone would not do: decide also supplies the default 32 counter bits, without which
    // the flag would be false.
    EXPECT_TRUE(g.occlusion);
    EXPECT_TRUE(g.floattex);
}

TEST(GlSetup, ApplyingStoresFlagsAndSwitchesWithoutHooks) {
    // The order must match the pointer list at the end of the test, since values are put back by
    // index.
    int saved[] = {shaderpath, floatvtx, emulatefog, minimizetcusage, intel_quadric_bug, mesa_dre_bug, ati_texgen_bug, nvidia_texgen_bug,
                   shadowmap, zpass, waterrefract, waterreflect, reservedynlighttc, reserveshadowmaptc, maxtexsize};
    bool savedflags[] = {capcombine, capocclusion, caprecttex, capfbo, capfloattex, capnpot};
    setupcase c{"", "ATI Technologies Inc.", FULL, 0, {}, nullptr};
    glcapabilities g = decide(c);
    // Set by hand so that storing the size limit and the water switches is tested whatever the
    // vendor rules decided.
    g.maxtexsize = 256;
    g.nowaterpasses = true;
    applycapabilities(g);
    EXPECT_EQ(shaderpath, 0);
    EXPECT_TRUE(capcombine && capocclusion && capfbo && capfloattex && capnpot);
    // The extension is listed, but shaders are 0, and the rectangle flag depends on both.
    EXPECT_FALSE(caprecttex);
    EXPECT_EQ(floatvtx, 1);
    EXPECT_EQ(emulatefog, 1);
    EXPECT_EQ(minimizetcusage, 1);
    EXPECT_EQ(ati_texgen_bug, 1);
    EXPECT_EQ(shadowmap, 1);
    EXPECT_EQ(reservedynlighttc, 2);
    EXPECT_EQ(reserveshadowmaptc, 3);
    EXPECT_EQ(maxtexsize, 256);
    // One negative flag, nowaterpasses, has to clear both water settings.
    EXPECT_EQ(waterrefract, 0);
    EXPECT_EQ(waterreflect, 0);
    // Read-only from script: the set-up is the only writer.
    runscript("emulatefog 0; minimizetcusage 0");
    EXPECT_EQ(emulatefog, 1);
    EXPECT_EQ(minimizetcusage, 1);

    int *vars[] = {&shaderpath, &floatvtx, &emulatefog, &minimizetcusage, &intel_quadric_bug, &mesa_dre_bug, &ati_texgen_bug, &nvidia_texgen_bug,
                   &shadowmap, &zpass, &waterrefract, &waterreflect, &reservedynlighttc, &reserveshadowmaptc, &maxtexsize};
    // Plain stores restore the values, including those script cannot write. The checks above are
    // EXPECTs, which carry on after a failure, so this is still reached; an ASSERT there would
    // leave later tests with the ATI settings.
    for (size_t i = 0; i < sizeof(vars) / sizeof(vars[0]); i++) *vars[i] = saved[i];
    bool *flags[] = {&capcombine, &capocclusion, &caprecttex, &capfbo, &capfloattex, &capnpot};
    for (size_t i = 0; i < sizeof(flags) / sizeof(flags[0]); i++) *flags[i] = savedflags[i];
}

// The saved value must read back without complaint, yet script cannot turn on what the card lacks.
TEST(GlSetup, ShadowMapsFollowFloatTextures) {
    int saved = shadowmap;
    bool savedfloat = capfloattex;
    capfloattex = true;
    // Starting from 0 makes the following 1 a real change, whatever value the setting had before.
    runscript("shadowmap 0");
    EXPECT_EQ(shadowmap, 0);
    runscript("shadowmap 1");
    EXPECT_EQ(shadowmap, 1);
    capfloattex = false;
    // The setting is still 1 from the step before, so the 0 expected next shows that the command
    // itself turns it off and not merely that it was ignored.
    runscript("shadowmap 1");
    EXPECT_EQ(shadowmap, 0);
    // Stored directly and not through script: the float texture flag is still false here, so a
    // saved 1 would come back as 0.
    shadowmap = saved;
    capfloattex = savedfloat;
}

TEST(GlSetup, FewTextureUnitsTurnOffWhatNeedsThem) {
    int saved[] = {maxtmus, caustics, nomasks, refractfog, nowater, nolights, lightmodels, shaderpath};
    bool savedmulti = capmultitex;
    capmultitex = false; // nothing is asked of GL: the fixed path with one unit
    shaderpath = 0;
    maxtmus = 0;
    inittexunits();
    // The settings have mixed senses: caustics, refractfog and lightmodels are turned off with 0,
    // while nomasks, nowater and nolights turn their feature off with 1.
    EXPECT_EQ(caustics, 0);
    EXPECT_EQ(nomasks, 1);
    EXPECT_EQ(refractfog, 0);
    EXPECT_EQ(nowater, 1);
    EXPECT_EQ(nolights, 1);
    EXPECT_EQ(lightmodels, 0);
    // Same order as the saved array above; an entry added to one list needs its partner at the
    // same place in the other.
    int *vars[] = {&maxtmus, &caustics, &nomasks, &refractfog, &nowater, &nolights, &lightmodels, &shaderpath};
    for (size_t i = 0; i < sizeof(vars) / sizeof(vars[0]); i++) *vars[i] = saved[i];
    capmultitex = savedmulti;
}

} // namespace
