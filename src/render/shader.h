// The shader system: records and registry, parameters and their caches, variants, program
// compilation, and the combiners of the fixed-function path.
#ifndef KM_SHADER_H
#define KM_SHADER_H

#include <cstdint>

#include "../core/tools.h"
#include "glentrypoints.h"
#include "render.h"

// --- parameters (shaderparam.cpp) ---

enum { PARAM_VERTEX = 0, PARAM_PIXEL = 1, PARAM_UNIFORM = 2 };
enum { MAXENVPARAMS = 16, MAXSLOTPARAMS = 8, PARAMCACHESIZE = 24 };

struct paramdecl {
    const char *name = nullptr; // a uniform declaration's name; none for vertex and pixel ones
    bool ownsname = false;      // the name belongs to this declaration (else it is borrowed)
    int kind = PARAM_VERTEX;
    int index = 0;     // 0..7 for vertex and pixel, -1 for uniforms; in a GLSL slot: position in the shader's defaults
    int location = -1; // GLSL uniform location
    float values[4] = {0, 0, 0, 0};
};

struct paramstate : paramdecl {
    float sent[4] = {0, 0, 0, 0}; // last sent to GL
};

struct paramcacheentry {
    const char *name = nullptr; // borrowed from the last staging call
    float values[4] = {0, 0, 0, 0};
    bool dirty = false, local = false;
};

extern paramcacheentry vertexparams[PARAMCACHESIZE], pixelparams[PARAMCACHESIZE];
extern int dirtyparams;
extern growarray<paramdecl> pendingparams; // declared and not yet taken by a shader

// A binding of an environment parameter in a GLSL program: none yet, no such uniform, or a position in
// the shader's uniform-binding list.
enum { BINDING_NONE = -2, BINDING_NOUNIFORM = -1 };

// --- records (shader.cpp) ---

enum { SHADER_BUMP = 1, SHADER_ENVMAP = 2, SHADER_GLSL = 4 };
enum { VARIANT_DYNLIGHT = 0, VARIANT_SHADOWMAP = 1, VARIANT_WATER = 2, VARIANT_WATERSHADOWMAP = 3 };

struct shaderentry {
    char *name = nullptr;
    int type = 0;
    GLuint vertexprogram = 0, fragmentprogram = 0;          // ARB programs
    GLhandleARB programobject = 0, vertexobject = 0, fragmentobject = 0; // GLSL
    growarray<paramstate> defaults, uniforms;
    shaderentry *alternative = nullptr;
    shaderentry *fast[3] = {nullptr, nullptr, nullptr};
    growarray<shaderentry *> variants[4];
    int vertexbindings[MAXENVPARAMS], pixelbindings[MAXENVPARAMS];
    uint8_t applied = 0, native = 1;
    shaderentry *next = nullptr; // bucket chain
};

// Layer kinds of a texture slot, by their letters c u d n g s z e.
enum { LAYER_DIFFUSE = 0, LAYER_EXTRA, LAYER_DECAL, LAYER_NORMAL, LAYER_GLOW, LAYER_SPEC, LAYER_DEPTH, LAYER_ENVMAP };

// What the shader system reads of a texture slot (layers: texlayer of render.h); the texture slots grow it.
struct texslot {
    growarray<texlayer> layers;
    shaderentry *shader = nullptr;
    growarray<paramdecl> params;
    bool loaded = false;             // layers hold their textures; the texture command clears it
    char *grass = nullptr;           // owned; set by autograss
    gltexture *grasstex = nullptr;   // filled by the grass code
    gltexture *preview = nullptr;    // the texture browser's thumbnail, once made
};

// --- texture slots (texslot.cpp) ---

enum { MAXSLOTS = 65536, MAXSLOTLAYERS = 8, NUMMATERIALSLOTS = 7 };
extern int slotcount;                       // regular slots defined since the last texturereset
extern growarray<texslot *> slots;          // regular slots, numbered in definition order
extern texslot materialslots[NUMMATERIALSLOTS]; // by material code; slot number -m is material m
// -6..-1 material slots, 0..slotcount-1 regular ones, any other number slot 0 (or the empty default
// slot when there is none); load fills in the layers' textures on first use.
texslot &useslot(int slot, bool load);
// Nothing is loaded: none for a material never defined, stdshaderdefault for an unknown number.
shaderentry *slotshader(int slot);
gltexture *slotpreview(texslot &slot);
// Appends one layer's part of a combined registry key; key stays terminated.
void addlayerkey(growarray<char> &key, texslot &slot, const texlayer &layer);
void texturereset();
void materialreset();

extern shaderentry *boundshader, *nextslotshader;

shaderentry *findshader(const char *name);
void bindshader(shaderentry *s);
// Draw with s from here on; nothing on the fixed-function path or when s is none.
void useshader(shaderentry *s, texslot *slot);
// Builds and registers one record; owner and row only for generated variants. None when nothing was built.
shaderentry *createshader(int type, const char *name, const char *vs, const char *ps, shaderentry *owner, int row);
void loadstdshaders();

// --- parameters: staging, sending, slots (shaderparam.cpp) ---

void stageparam(const char *name, bool pixel, int index, float x, float y, float z, float w);
void stageparamv(const char *name, bool pixel, int index, const float v[4]);
void putparam(const char *name, bool pixel, int index, float x, float y, float z, float w);
void putparamv(const char *name, bool pixel, int index, const float v[4]);
void flushparam(bool pixel, int index, bool local);
void bindglslparam(shaderentry *s, bool pixel, int index, bool usemarker);
void bindglslsamplers(shaderentry *s, texslot *slot);
void applyshader(shaderentry *s, texslot *slot);
void uploadslotparams(shaderentry *s, texslot *slot);
const paramdecl *findslotparam(texslot &slot, const char *name, int kind, int index);
void assignslotshader(texslot &slot);
void declareparam(const char *name, int kind, int index, float x, float y, float z, float w);
void freeparamdecl(paramdecl &p); // lets go of an owned name
void clearpendingparams();

// --- variants (shadervariants.cpp) ---

// The water variant, then the shadow-map and dynamic-light variants, as the texts' pragma lines ask.
void makeshadervariants(shaderentry *base, const char *vs, const char *ps);
void makedynlightvariants(shaderentry *base, const char *name, const char *vs, const char *ps, int row);
void makeshadowvariant(shaderentry *base, const char *name, const char *vs, const char *ps, int row);
// The variant of s (as useshader would bind it) for row and dynamic-light count, or s itself.
shaderentry *shadervariant(shaderentry *s, int row, int lights);

// The text work of the variants, without GL. Texts built here are terminated character buffers.
enum { MAXTEXCOORDSETS = 16, MAXVARIANTLIGHTS = 5, MAXPRAGMAWORD = MAXSTRLEN - 1 };
// GL_MAX_TEXTURE_COORDS_ARB, read once.
int maxtexcoords();
// The texture-coordinate sets an assembly vertex program writes (bit N of sets) and their components
// (bit c of comps[N] for x y z w).
struct texcoordusage {
    int sets = 0;
    uint8_t comps[MAXTEXCOORDSETS] = {};
};
void scantexcoords(const char *vs, texcoordusage &u);
// The sets one assembly variant family writes, and where the fog coordinate goes when it is moved.
struct texcoordplan {
    int sets[MAXVARIANTLIGHTS] = {0, 0, 0, 0, 0};
    int numsets = 0;
    int fogset = -1, fogcomponent = 0; // fogset -1: the fog coordinate stays
};
// Whether set maxcoords - reserve may carry the fog coordinate (with the fog rewrite).
bool fogpackingallowed(const char *vs, const char *ps, int maxcoords, int reserve, bool emulate);
// False when the shadow-map coordinates find no set.
bool planshadowtexcoords(const char *vs, const char *ps, int maxcoords, int reserve, bool emulate, texcoordplan &plan);
// numsets is the number of lights (0: none).
void plandynlighttexcoords(const char *vs, const char *ps, int maxcoords, int reserve, bool emulate, texcoordplan &plan);
// The word after the pragma on its own line; false when missing or longer than MAXPRAGMAWORD.
bool pragmaword(const char *text, const char *pragma, char word[MAXSTRLEN]);
void makewatertext(int type, const char *ps, growarray<char> &out);
// False when the texts lack what the variant needs (pragma, word); plan only for assembly types.
bool makeshadowtexts(int type, const char *vs, const char *ps, const texcoordplan &plan, growarray<char> &vout,
                     growarray<char> &pout);
bool makedynlighttexts(int type, const char *vs, const char *ps, int lights, const texcoordplan &plan,
                       growarray<char> &vout, growarray<char> &pout);
// A variant's name; false when it would not fit in a fixed string.
bool variantname(char name[MAXSTRLEN], const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// --- compilation (shadercompile.cpp) ---

// Returns the native flag; program is 0 afterwards when it was deleted.
bool compilearbprogram(GLenum target, GLuint &program, const char *source, const char *label, const char *name,
                       bool report);
void compileglslobject(GLenum type, GLhandleARB &object, const char *source, const char *label, const char *name,
                       bool report);
bool probeglslloops();
// The fog coordinate moved into component (0..3) of texture-coordinate set `set`, and linear fog computed
// in the fragment program. Texts are terminated character buffers (a missing terminator is added).
void emulatefogvertex(growarray<char> &text, int set, int component);
void emulatefogfragment(growarray<char> &text, int set, int component);
// The program text with " <<HERE>> " and a newline at position; nothing when it lies outside the text.
void writeerrordump(FILE *out, const char *text, int position);
// "GLSL ERROR (label:name)" and the log on standard output, only for a log longer than one character.
void printglsllog(const char *log, int length, const char *label, const char *name);
void printglsllog(GLhandleARB object, const char *label, const char *name);

// --- fixed-function combiners (texunits.cpp) ---

enum { MAXTEXUNITS = 8 };
struct texcombine {
    GLenum func = 0;
    GLenum sources[3] = {0, 0, 0};
    GLenum operands[3] = {0, 0, 0};
    int scale = 0;
};
struct texunitstate {
    GLenum mode = 0;
    float colour[4] = {-1, -1, -1, -1};
    texcombine rgb, alpha;
};
extern texunitstate texunitcache[MAXTEXUNITS];

// Reads a combiner string into part (starting from its current values); false for a malformed string.
bool parsecombiner(const char *s, texcombine &part);
void configuretexunit(int unit, const char *rgb, const char *alpha);
void resettexunit(int unit);
void scaletexunit(int unit, int rgbscale, int alphascale);
void tinttexunit(int unit, float r, float g, float b, float a);
void committexunit(int unit, const texunitstate &state);
void inittexunits();
// inittexunits for a card reporting that many units (0: no multitexture and combine); forgets the cache.
void setuptexunits(int reported);

#endif
