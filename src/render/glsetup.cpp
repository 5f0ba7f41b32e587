// GL set-up: the fixed default state, the capabilities of the card and the rendering path.
#include "render.h"

#include <SDL.h>

#include "../core/engine.h"
#include "glentrypoints.h"

// Puts GL into its fixed default state, finds out what the card and driver can do, and picks the
// rendering path. setupgl fills a probe with the driver's strings and the user's settings.
// choosecapabilities turns it into a record of flags, workarounds and messages, calling back into
// GL only for the query counter bits and the GLSL test. fetchentrypoints then loads the functions
// those flags promise, and applycapabilities copies the record into the globals kept here and into
// the settings. That order matters: the flags are published only after loading, and the size
// queries at the end of setupgl read them.
int shaderpath = 0;
// Unlike the flags below, applycapabilities does not write this one.
bool capstencil = false;
bool capcombine = false, capdot3 = false, capmultitex = false, capvbo = false, caprangeelems = false;
bool capocclusion = false, caprecttex = false, capfbo = false, capdepthstencil = false, capminmax = false;
bool capfloattex = false, capcubemap = false, capnpot = false, caps3tc = false, capaniso = false;

// Null until setupgl has run. Test the matching cap flag or shaderpath before a call, not the
// pointer: a lookup may return an address for a function the driver does not support, and the two
// probes load pointers even when their feature is then turned down.
PFNGLACTIVETEXTUREARBPROC glActiveTexture_ = nullptr;
PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTexture_ = nullptr;
PFNGLMULTITEXCOORD2FARBPROC glMultiTexCoord2f_ = nullptr;
PFNGLMULTITEXCOORD3FARBPROC glMultiTexCoord3f_ = nullptr;
PFNGLGENBUFFERSARBPROC glGenBuffers_ = nullptr;
PFNGLBINDBUFFERARBPROC glBindBuffer_ = nullptr;
PFNGLMAPBUFFERARBPROC glMapBuffer_ = nullptr;
PFNGLUNMAPBUFFERARBPROC glUnmapBuffer_ = nullptr;
PFNGLBUFFERDATAARBPROC glBufferData_ = nullptr;
PFNGLBUFFERSUBDATAARBPROC glBufferSubData_ = nullptr;
PFNGLDELETEBUFFERSARBPROC glDeleteBuffers_ = nullptr;
PFNGLDRAWRANGEELEMENTSEXTPROC glDrawRangeElements_ = nullptr;
PFNGLGETQUERYIVARBPROC glGetQueryiv_ = nullptr;
PFNGLGENQUERIESARBPROC glGenQueries_ = nullptr;
PFNGLDELETEQUERIESARBPROC glDeleteQueries_ = nullptr;
PFNGLBEGINQUERYARBPROC glBeginQuery_ = nullptr;
PFNGLENDQUERYARBPROC glEndQuery_ = nullptr;
PFNGLGETQUERYOBJECTIVARBPROC glGetQueryObjectiv_ = nullptr;
PFNGLGETQUERYOBJECTUIVARBPROC glGetQueryObjectuiv_ = nullptr;
PFNGLBINDRENDERBUFFEREXTPROC glBindRenderbuffer_ = nullptr;
PFNGLDELETERENDERBUFFERSEXTPROC glDeleteRenderbuffers_ = nullptr;
PFNGLGENRENDERBUFFERSEXTPROC glGenRenderbuffers_ = nullptr;
PFNGLRENDERBUFFERSTORAGEEXTPROC glRenderbufferStorage_ = nullptr;
PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC glCheckFramebufferStatus_ = nullptr;
PFNGLBINDFRAMEBUFFEREXTPROC glBindFramebuffer_ = nullptr;
PFNGLDELETEFRAMEBUFFERSEXTPROC glDeleteFramebuffers_ = nullptr;
PFNGLGENFRAMEBUFFERSEXTPROC glGenFramebuffers_ = nullptr;
PFNGLFRAMEBUFFERTEXTURE2DEXTPROC glFramebufferTexture2D_ = nullptr;
PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC glFramebufferRenderbuffer_ = nullptr;
PFNGLGENERATEMIPMAPEXTPROC glGenerateMipmap_ = nullptr;
PFNGLBLENDEQUATIONEXTPROC glBlendEquation_ = nullptr;
PFNGLGENPROGRAMSARBPROC glGenPrograms_ = nullptr;
PFNGLDELETEPROGRAMSARBPROC glDeletePrograms_ = nullptr;
PFNGLBINDPROGRAMARBPROC glBindProgram_ = nullptr;
PFNGLPROGRAMSTRINGARBPROC glProgramString_ = nullptr;
PFNGLGETPROGRAMIVARBPROC glGetProgramiv_ = nullptr;
PFNGLPROGRAMENVPARAMETER4FARBPROC glProgramEnvParameter4f_ = nullptr;
PFNGLPROGRAMENVPARAMETER4FVARBPROC glProgramEnvParameter4fv_ = nullptr;
PFNGLCREATEPROGRAMOBJECTARBPROC glCreateProgramObject_ = nullptr;
PFNGLDELETEOBJECTARBPROC glDeleteObject_ = nullptr;
PFNGLUSEPROGRAMOBJECTARBPROC glUseProgramObject_ = nullptr;
PFNGLCREATESHADEROBJECTARBPROC glCreateShaderObject_ = nullptr;
PFNGLSHADERSOURCEARBPROC glShaderSource_ = nullptr;
PFNGLCOMPILESHADERARBPROC glCompileShader_ = nullptr;
PFNGLGETOBJECTPARAMETERIVARBPROC glGetObjectParameteriv_ = nullptr;
PFNGLATTACHOBJECTARBPROC glAttachObject_ = nullptr;
PFNGLGETINFOLOGARBPROC glGetInfoLog_ = nullptr;
PFNGLLINKPROGRAMARBPROC glLinkProgram_ = nullptr;
PFNGLGETUNIFORMLOCATIONARBPROC glGetUniformLocation_ = nullptr;
PFNGLUNIFORM4FVARBPROC glUniform4fv_ = nullptr;
PFNGLUNIFORM1IARBPROC glUniform1i_ = nullptr;

void glcapabilities::say(const char *fmt, ...) {
    // Messages past the limit are dropped silently, so the array cannot overrun and the earliest
    // ones are kept.
    if (nummessages >= MAXGLMESSAGES) return;
    va_list args;
    va_start(args, fmt);
    vformatstr(messages[nummessages++], fmt, args);
    va_end(args);
}

// The match is case sensitive, which the vendor tests rely on: "NVIDIA Corporation" holds "ati" in
// small letters and so does not count as "ATI". Null text matches nothing.
static bool contains(const char *text, const char *part) { return text && strstr(text, part) != nullptr; }

// Takes its input from the probe alone and changes no globals, so a made-up probe gives a
// repeatable answer. Null strings count as empty, and a null callback counts as a failed test. The
// order of the steps matters: occlusion and rangeelems must be known before the vendor cases, and
// slowcard before the choice of path.
glcapabilities choosecapabilities(const glprobe &p) {
    glcapabilities c;
    const char *exts = p.extensions ? p.extensions : "", *vendor = p.vendor ? p.vendor : "";
    auto has = [exts](const char *name) { return strstr(exts, name) != nullptr; };

    c.say("Renderer: %s (%s)", p.renderer ? p.renderer : "", vendor);
    c.say("Driver: %s", p.version ? p.version : "");

    c.combine = has("GL_EXT_texture_env_combine") || has("GL_ARB_texture_env_combine");
    if (!c.combine) c.say("WARNING: No texture_env_combine extension! (your video card is WAY too old)");
    c.dot3 = has("GL_EXT_texture_env_dot3") || has("GL_ARB_texture_env_dot3");
    c.multitex = has("GL_ARB_multitexture");
    if (!c.multitex) c.say("WARNING: No multitexture extension!");
    c.vbo = has("GL_ARB_vertex_buffer_object");
    if (!c.vbo) c.say("WARNING: No vertex_buffer_object extension! (geometry heavy maps will be SLOW)");
    c.rangeelems = has("GL_EXT_draw_range_elements");
    // A driver that names the extension but counts no bits has no usable queries.
    if (has("GL_ARB_occlusion_query")) c.occlusion = p.querycounterbits && p.querycounterbits() != 0;
    // The else branch serves both a missing extension and a counter of zero bits, so the two look
    // the same from here on.
    if (c.occlusion) {
        if (p.atioqbug) c.say("WARNING: Using ATI occlusion query bug workaround. (use \"/ati_oq_bug 0\" to disable if unnecessary)");
    } else {
        c.say("WARNING: No occlusion query support! (large maps may be SLOW)");
        // The depth prepass only pays inside queries, whatever the path.
        c.nozpass = true;
    }

    // The first matching vendor wins, and any other vendor keeps the defaults. The slowcard flag
    // set in two of these cases does not switch anything off here; it only sways the automatic
    // shader choice below.
    if (contains(vendor, "ATI")) {
        c.floatvtx = true;
        c.say("WARNING: ATI cards may show garbage in skybox. (use \"/ati_skybox_bug 1\" to fix)");
        c.emulatefog = true;
        c.reservedynlighttc = 2;
        c.reserveshadowmaptc = 3;
        c.minimizetcusage = true;
    } else if (contains(vendor, "Tungsten")) {
        c.floatvtx = true;
        c.maxtexsize = 256;
        c.slowcard = true;
        // Water passes are given up only when the card is slow and also lacks usable occlusion
        // queries.
        if (!c.occlusion) c.nowaterpasses = true;
        if (c.rangeelems) c.mesadrebug = true;
    } else if (contains(vendor, "Intel")) {
        c.intelquadricbug = true;
        c.maxtexsize = 256;
        c.slowcard = true;
        if (!c.occlusion) c.nowaterpasses = true;
    }

    // A setting of 1 asks for shaders even on a slow card, -1 leaves it to the card, and 0 refuses
    // them. On an Intel card, for example, -1 gives false and 1 gives true.
    bool wanted = p.shaders == 1 || (p.shaders == -1 && !c.slowcard);
    // The assembly programs are needed even for the GLSL path: a driver that offers GLSL without
    // them ends on path 0.
    bool programs = c.multitex && has("GL_ARB_vertex_program") && has("GL_ARB_fragment_program");
    if (wanted && programs) {
        c.programs = true;
        // Path 1 is the fallback that stands unless the GLSL test below raises it to 2.
        c.shaderpath = 1;
        // The probe comes last in the chain, so it runs, and loads the GLSL entry points, only
        // when all four extensions are named.
        if (has("GL_ARB_shading_language_100") && has("GL_ARB_shader_objects") && has("GL_ARB_vertex_shader") && has("GL_ARB_fragment_shader") &&
            p.probeglsl && p.probeglsl()) {
            c.say("Rendering using the OpenGL 1.5 GLSL shader path.");
            c.shaderpath = 2;
            if (p.appleglsldepthbug) c.say("WARNING: Using Apple GLSL depth bug workaround. (use \"/apple_glsldepth_bug 0\" to disable if unnecessary");
        }
        if (c.shaderpath == 1) c.say("Rendering using the OpenGL 1.5 assembly shader path.");
    } else {
        // With shaders set to 0 on a card that has programs, neither message is given, since the
        // user asked for this path.
        if (!programs) c.say("WARNING: No shader support! Using fixed function fallback. (no fancy visuals for you)");
        else if (p.shaders == -1) c.say("WARNING: Disabling shaders for extra performance. (use \"/shaders 1\" to enable shaders if desired)");
        c.shaderpath = 0;
        // These copies start from the user's settings so that a workaround turned on by hand is
        // also announced. Only one detected here is stored in the record.
        bool atitexgen = p.atitexgenbug, nvidiatexgen = p.nvidiatexgenbug;
        if (contains(vendor, "ATI") && p.shaders == 0) atitexgen = c.atitexgenbug = true;
        else if (contains(vendor, "NVIDIA")) nvidiatexgen = c.nvidiatexgenbug = true;
        if (atitexgen) c.say("WARNING: Using ATI texgen bug workaround. (use \"/ati_texgen_bug 0\" to disable if unnecessary)");
        if (nvidiatexgen) c.say("WARNING: Using NVIDIA texgen bug workaround. (use \"/nvidia_texgen_bug 0\" to disable if unnecessary)");
    }

    // On path 0 recttex is not looked up, so caprecttex says nothing about the driver there.
    if (c.shaderpath) {
        c.recttex = has("GL_ARB_texture_rectangle");
        if (!c.recttex) c.say("WARNING: No texture rectangle support. (no full screen shaders)");
    }
    c.fbo = has("GL_EXT_framebuffer_object");
    if (!c.fbo) c.say("WARNING: No framebuffer object support. (reflective water may be slow)");
    c.depthstencil = has("GL_EXT_packed_depth_stencil") || has("GL_NV_packed_depth_stencil");
    c.minmax = has("GL_EXT_blend_minmax");
    c.floattex = has("GL_ARB_texture_float") || has("GL_ATI_texture_float");
    if (c.floattex) c.shadowmap = true;
    c.cubemap = has("GL_ARB_texture_cube_map");
    if (!c.cubemap) c.say("WARNING: No cube map texture support. (no reflective glass)");
    c.npot = has("GL_ARB_texture_non_power_of_two");
    if (!c.npot) c.say("WARNING: Non-power-of-two textures not supported!");
    c.s3tc = has("GL_EXT_texture_compression_s3tc");
    c.aniso = has("GL_EXT_texture_filter_anisotropic");
    return c;
}

// The cap flags and shaderpath are overwritten either way, but the settings are only touched when
// the record asks for it: false or 0 means leave the present value alone. An Intel card, for
// instance, gets maxtexsize 256, while a card without a limit keeps the value already set.
void applycapabilities(const glcapabilities &c) {
    capcombine = c.combine;
    capdot3 = c.dot3;
    capmultitex = c.multitex;
    capvbo = c.vbo;
    caprangeelems = c.rangeelems;
    capocclusion = c.occlusion;
    caprecttex = c.recttex;
    capfbo = c.fbo;
    capdepthstencil = c.depthstencil;
    capminmax = c.minmax;
    capfloattex = c.floattex;
    capcubemap = c.cubemap;
    capnpot = c.npot;
    caps3tc = c.s3tc;
    capaniso = c.aniso;
    shaderpath = c.shaderpath;
    // Together with shaderpath this decides currentvertexformat(), so both must be settled before
    // vertex arrays are built, or their data would not match the layout used for drawing.
    if (c.floatvtx) floatvtx = 1;
    if (c.emulatefog) emulatefog = 1;
    if (c.minimizetcusage) minimizetcusage = 1;
    if (c.intelquadricbug) intel_quadric_bug = 1;
    if (c.mesadrebug) mesa_dre_bug = 1;
    if (c.atitexgenbug) ati_texgen_bug = 1;
    if (c.nvidiatexgenbug) nvidia_texgen_bug = 1;
    if (c.shadowmap) shadowmap = 1;
    if (c.nozpass) zpass = 0;
    if (c.nowaterpasses) waterrefract = waterreflect = 0;
    // Zero stands for no request here, so a record cannot be used to set a reserve back to 0.
    if (c.reservedynlighttc) reservedynlighttc = c.reservedynlighttc;
    if (c.reserveshadowmaptc) reserveshadowmaptc = c.reserveshadowmaptc;
    if (c.maxtexsize) maxtexsize = c.maxtexsize;
}

// The pointer type is deduced from the variable, so the name must belong to the same function as
// the variable's declared type; the cast hides any mismatch. A GL context must be current.
template <class F> static void getproc(F &fn, const char *name) { fn = reinterpret_cast<F>(SDL_GL_GetProcAddress(name)); }

// glGetString returns null on an error, such as no current context; callers get an empty string
// instead.
static const char *glstring(GLenum which) {
    const char *s = reinterpret_cast<const char *>(glGetString(which));
    return s ? s : "";
}

// Runs while the capabilities are still being chosen, so it loads its own entry point, which
// fetchentrypoints does not repeat. If the lookup fails, bits stays 0 and occlusion queries are
// treated as absent.
static int querycounterbits() {
    getproc(glGetQueryiv_, "glGetQueryivARB");
    GLint bits = 0;
    if (glGetQueryiv_) glGetQueryiv_(GL_SAMPLES_PASSED_ARB, GL_QUERY_COUNTER_BITS_ARB, &bits);
    return bits;
}

// The GLSL entry points are loaded here and nowhere else, because the test needs them before the
// path is known. A failed test leaves them set while shaderpath stays 1.
static bool probeglsl() {
    getproc(glCreateProgramObject_, "glCreateProgramObjectARB");
    getproc(glDeleteObject_, "glDeleteObjectARB");
    getproc(glUseProgramObject_, "glUseProgramObjectARB");
    getproc(glCreateShaderObject_, "glCreateShaderObjectARB");
    getproc(glShaderSource_, "glShaderSourceARB");
    getproc(glCompileShader_, "glCompileShaderARB");
    getproc(glGetObjectParameteriv_, "glGetObjectParameterivARB");
    getproc(glAttachObject_, "glAttachObjectARB");
    getproc(glGetInfoLog_, "glGetInfoLogARB");
    getproc(glLinkProgram_, "glLinkProgramARB");
    getproc(glGetUniformLocation_, "glGetUniformLocationARB");
    getproc(glUniform4fv_, "glUniform4fvARB");
    getproc(glUniform1i_, "glUniform1iARB");
    return probeglslloops();
}

static void fetchentrypoints(const glcapabilities &c) {
    if (c.multitex) {
        getproc(glActiveTexture_, "glActiveTextureARB");
        getproc(glClientActiveTexture_, "glClientActiveTextureARB");
        getproc(glMultiTexCoord2f_, "glMultiTexCoord2fARB");
        getproc(glMultiTexCoord3f_, "glMultiTexCoord3fARB");
    }
    if (c.vbo) {
        getproc(glGenBuffers_, "glGenBuffersARB");
        getproc(glBindBuffer_, "glBindBufferARB");
        getproc(glMapBuffer_, "glMapBufferARB");
        getproc(glUnmapBuffer_, "glUnmapBufferARB");
        getproc(glBufferData_, "glBufferDataARB");
        getproc(glBufferSubData_, "glBufferSubDataARB");
        getproc(glDeleteBuffers_, "glDeleteBuffersARB");
    }
    if (c.rangeelems) getproc(glDrawRangeElements_, "glDrawRangeElementsEXT");
    if (c.occlusion) {
        getproc(glGenQueries_, "glGenQueriesARB");
        getproc(glDeleteQueries_, "glDeleteQueriesARB");
        getproc(glBeginQuery_, "glBeginQueryARB");
        getproc(glEndQuery_, "glEndQueryARB");
        getproc(glGetQueryObjectiv_, "glGetQueryObjectivARB");
        getproc(glGetQueryObjectuiv_, "glGetQueryObjectuivARB");
    }
    // True on path 1 and path 2 alike, so the assembly program functions are available beside GLSL
    // as well.
    if (c.programs) {
        getproc(glGenPrograms_, "glGenProgramsARB");
        getproc(glDeletePrograms_, "glDeleteProgramsARB");
        getproc(glBindProgram_, "glBindProgramARB");
        getproc(glProgramString_, "glProgramStringARB");
        getproc(glGetProgramiv_, "glGetProgramivARB");
        getproc(glProgramEnvParameter4f_, "glProgramEnvParameter4fARB");
        getproc(glProgramEnvParameter4fv_, "glProgramEnvParameter4fvARB");
    }
    if (c.fbo) {
        getproc(glBindRenderbuffer_, "glBindRenderbufferEXT");
        getproc(glDeleteRenderbuffers_, "glDeleteRenderbuffersEXT");
        getproc(glGenRenderbuffers_, "glGenRenderbuffersEXT");
        getproc(glRenderbufferStorage_, "glRenderbufferStorageEXT");
        getproc(glCheckFramebufferStatus_, "glCheckFramebufferStatusEXT");
        getproc(glBindFramebuffer_, "glBindFramebufferEXT");
        getproc(glDeleteFramebuffers_, "glDeleteFramebuffersEXT");
        getproc(glGenFramebuffers_, "glGenFramebuffersEXT");
        getproc(glFramebufferTexture2D_, "glFramebufferTexture2DEXT");
        getproc(glFramebufferRenderbuffer_, "glFramebufferRenderbufferEXT");
        // Mipmap generation belongs to the framebuffer object extension, hence its place under
        // this flag.
        getproc(glGenerateMipmap_, "glGenerateMipmapEXT");
    }
    if (c.minmax) getproc(glBlendEquation_, "glBlendEquationEXT");
}

// Needs a current GL context, since every step from the viewport to the extension strings talks to
// the driver.
void setupgl(int w, int h, int colorbits, int depthbits, int fsaa) {
    (void)colorbits;
    (void)depthbits;
    glViewport(0, 0, w, h);
    // The same colour as the fog below, so that fully fogged geometry blends into the cleared
    // background. Change both together.
    glClearColor(0.5f, 0.6f, 0.7f, 1);
    glClearDepth(1);
    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);

    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_DENSITY, 0.25f);
    glHint(GL_FOG_HINT, GL_NICEST);
    GLfloat fogcolor[4] = {0.5f, 0.6f, 0.7f, 1};
    glFogfv(GL_FOG_COLOR, fogcolor);

    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    // The negative offset pulls polygons towards the viewer, which lets a coplanar overlay pass
    // the GL_LESS test. It takes effect only while a polygon offset mode is enabled.
    glPolygonOffset(-3, -3);
    // Front faces are the ones culled, so under GL's default winding the visible side of a polygon
    // is the one whose corners run clockwise on screen.
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);

    glprobe p;
    p.vendor = glstring(GL_VENDOR);
    p.renderer = glstring(GL_RENDERER);
    p.version = glstring(GL_VERSION);
    p.extensions = glstring(GL_EXTENSIONS);
    p.shaders = shaders;
    p.atioqbug = ati_oq_bug != 0;
    p.appleglsldepthbug = apple_glsldepth_bug != 0;
    p.atitexgenbug = ati_texgen_bug != 0;
    p.nvidiatexgenbug = nvidia_texgen_bug != 0;
    // Handed over as functions rather than results, so that GL is asked only after the matching
    // extensions have been found.
    p.querycounterbits = querycounterbits;
    p.probeglsl = probeglsl;
    glcapabilities c = choosecapabilities(p);
    for (int i = 0; i < c.nummessages; i++) consoleprint("%s", c.messages[i]);
    fetchentrypoints(c);
    applycapabilities(c);

    // Reads the flag just published by applycapabilities. Without cube maps the enum is not valid
    // for the driver, and hwcubetexsize keeps its earlier value.
    if (capcubemap) glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE_ARB, &hwcubetexsize);
    if (capaniso) {
        // GL reports this limit as a float; it is cut to a whole number, so 16.0 becomes 16.
        GLfloat most = 0;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
        hwmaxaniso = int(most);
    }
    // This only switches multisampling on; the sample buffers themselves have to come with the
    // context.
    if (fsaa) glEnable(GL_MULTISAMPLE);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &hwtexsize);
    inittexunits();
}
