// The texture units of the fixed-function path: combiner strings, the cache of what each unit holds,
// and what the number of units allows.
#include <cctype>
#include <cstring>

#include "render.h"
#include "shader.h"

#include "../models/models.h"
#include "../world/lightmap.h"
#include "glentrypoints.h"

// Mirrors what each texture unit was last sent, so that only changed settings reach GL. The
// functions that configure, reset, scale or tint a unit copy its cached state, alter the copy and
// pass it to committexunit, which sends the differences and stores the result. GL applies them to
// the active unit, so the caller must have selected that unit first. Set-up has to run for each
// new context, or the cache would describe units that no longer exist. With shaders these calls do
// nothing.
texunitstate texunitcache[MAXTEXUNITS];

// These are GL's own starting values, texture times previous; the third source only matters to
// interpolation.
static void initialrgb(texcombine &c) {
    c.func = GL_MODULATE;
    c.sources[0] = GL_TEXTURE;
    c.sources[1] = GL_PREVIOUS;
    c.sources[2] = GL_CONSTANT;
    c.operands[0] = GL_SRC_COLOR;
    c.operands[1] = GL_SRC_COLOR;
    c.operands[2] = GL_SRC_ALPHA;
    c.scale = 1;
}

static void initialalpha(texcombine &c) {
    c.func = GL_MODULATE;
    c.sources[0] = GL_TEXTURE;
    c.sources[1] = GL_PREVIOUS;
    c.sources[2] = GL_CONSTANT;
    for (int i = 0; i < 3; i++) c.operands[i] = GL_SRC_ALPHA;
    c.scale = 1;
}

// Sources fill the three arguments in the order named, while an operator may stand anywhere.
// "k,c@ta" interpolates between the constant and the primary colour by the texture's alpha.
// Whatever the string does not name, the scale included, stays as part had it.
bool parsecombiner(const char *s, texcombine &part) {
    texcombine c = part; // part stays as it was when the string is malformed
    int named = 0, last = -1;
    for (; *s; s++) {
        GLenum source = 0;
        switch (tolower((unsigned char)*s)) {
        case '*': c.func = GL_MODULATE; break;
        case '+': c.func = GL_ADD; break;
        case ',':
        case '@': c.func = GL_INTERPOLATE; break;
        case '-': c.func = GL_SUBTRACT; break;
        case '.': c.func = GL_DOT3_RGB; break;
        case '=': c.func = GL_REPLACE; break;
        case 'c': source = GL_PRIMARY_COLOR; break;
        case 'k': source = GL_CONSTANT; break;
        case 'p': source = GL_PREVIOUS; break;
        case 't': source = GL_TEXTURE; break;
        case 'a':
            if (last < 0) return false;
            // Keeps an inversion made just before, so "t~a" is one minus alpha; in "ta~" the later
            // sign would replace the alpha by the inverted colour.
            c.operands[last] = c.operands[last] == GL_ONE_MINUS_SRC_COLOR ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
            break;
        case '~':
            if (last < 0) return false;
            c.operands[last] = GL_ONE_MINUS_SRC_COLOR;
            break;
        case 'x':
            while (*s && !isdigit((unsigned char)*s)) s++;
            // GL takes no other scales; anything else would only raise an error there.
            if (*s != '1' && *s != '2' && *s != '4') return false;
            // The test above also turns away a string that ends after the x, so the loop never
            // steps past the terminator.
            c.scale = *s - '0';
            break;
        default: break;
        }
        if (source) {
            if (named >= 3) return false;
            c.sources[named] = source;
            // A newly named source starts plain, without the modifier an earlier string left in
            // this place.
            c.operands[named] = GL_SRC_COLOR;
            last = named++;
        }
    }
    part = c;
    return true;
}

static bool unitinuse(int unit) { return !shaderpath && unit >= 0 && unit < maxtmus && unit < MAXTEXUNITS; }

void configuretexunit(int unit, const char *rgb, const char *alpha) {
    if (!unitinuse(unit)) return;
    texunitstate s = texunitcache[unit];
    s.mode = GL_COMBINE;
    // A malformed string leaves its part as the unit already has it.
    if (rgb)
        parsecombiner(rgb, s.rgb);
    else
        initialrgb(s.rgb);
    if (alpha)
        parsecombiner(alpha, s.alpha);
    else
        initialalpha(s.alpha);
    committexunit(unit, s);
}

// Plain modulation ignores the combiner, so its sources may stay, but the scales return to 1: a
// later string without an x would otherwise inherit them.
void resettexunit(int unit) {
    if (!unitinuse(unit)) return;
    texunitstate s = texunitcache[unit];
    s.mode = GL_MODULATE;
    s.rgb.scale = 1;
    s.alpha.scale = 1;
    committexunit(unit, s);
}

// A scale of 0 leaves that part's scale as it is.
void scaletexunit(int unit, int rgbscale, int alphascale) {
    if (!unitinuse(unit)) return;
    texunitstate s = texunitcache[unit];
    if (rgbscale) s.rgb.scale = rgbscale;
    if (alphascale) s.alpha.scale = alphascale;
    committexunit(unit, s);
}

void tinttexunit(int unit, float r, float g, float b, float a) {
    if (!unitinuse(unit)) return;
    texunitstate s = texunitcache[unit];
    s.colour[0] = r;
    s.colour[1] = g;
    s.colour[2] = b;
    s.colour[3] = a;
    committexunit(unit, s);
}

static void sendenv(GLenum name, GLenum want, GLenum had) {
    if (want != had) glTexEnvi(GL_TEXTURE_ENV, name, GLint(want));
}

static void sendcombine(const texcombine &want, const texcombine &had, GLenum func, GLenum source0, GLenum operand0,
                        GLenum scale) {
    sendenv(func, want.func, had.func);
    for (int i = 0; i < 3; i++) {
        // GL numbers the three sources in sequence, and the operands likewise, so the first name
        // plus i reaches each.
        sendenv(source0 + i, want.sources[i], had.sources[i]);
        sendenv(operand0 + i, want.operands[i], had.operands[i]);
    }
    if (want.scale != had.scale) glTexEnvi(GL_TEXTURE_ENV, scale, want.scale);
}

void committexunit(int unit, const texunitstate &state) {
    if (!unitinuse(unit)) return;
    texunitstate &had = texunitcache[unit];
    sendenv(GL_TEXTURE_ENV_MODE, state.mode, had.mode);
    if (memcmp(state.colour, had.colour, sizeof(state.colour))) glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, state.colour);
    sendcombine(state.rgb, had.rgb, GL_COMBINE_RGB, GL_SOURCE0_RGB, GL_OPERAND0_RGB, GL_RGB_SCALE);
    sendcombine(state.alpha, had.alpha, GL_COMBINE_ALPHA, GL_SOURCE0_ALPHA, GL_OPERAND0_ALPHA, GL_ALPHA_SCALE);
    // Stored last, since had refers to the cache entry that the comparisons above read.
    had = state;
}

void setuptexunits(int reported) {
    // Set-up comes with a new context whose units hold GL's initial state, whatever an earlier one held.
    for (texunitstate &u : texunitcache) u = texunitstate();
    if (reported > 0) {
        // Comes before the resets, which skip a unit at or beyond maxtmus; the upper bound keeps
        // units inside the cache.
        maxtmus = clampval(reported, 1, int(MAXTEXUNITS));
        for (int i = 0; i < maxtmus; i++) {
            glActiveTexture_(GL_TEXTURE0_ARB + i);
            resettexunit(i);
        }
        glActiveTexture_(GL_TEXTURE0_ARB);
    }
    if (shaderpath) return;
    // Without enough units the passes that need them are off for good.
    if (maxtmus <= 3) caustics = 0;
    // Two or three units lose only the caustics, a single one everything listed here as well.
    if (maxtmus <= 1) {
        nomasks = 1;
        refractfog = 0;
        nowater = 1;
        nolights = 1;
        lightmodels = 0;
    }
}

// Without multitexturing or combiners 0 is passed, which leaves maxtmus alone and selects no unit.
void inittexunits() {
    GLint units = 1;
    if (capmultitex && capcombine) {
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        setuptexunits(units > 1 ? int(units) : 1);
    } else
        setuptexunits(0);
}
