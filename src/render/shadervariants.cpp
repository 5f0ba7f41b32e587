// Shader variants: dynamic-light, shadow-map and water shaders made by rewriting a definition's texts
// at their pragma lines.
#include "shader.h"

#include "../core/engine.h"

static const char *DYNLIGHTPRAGMA = "#pragma BRINDLE2_dynlight";
static const char *SHADOWPRAGMA = "#pragma BRINDLE2_shadowmap";
static const char *WATERPRAGMA = "#pragma BRINDLE2_water";

int maxtexcoords() {
    static int cached = 0;
    // Kept only once a context has answered.
    if (cached <= 0) {
        GLint n = 0;
        glGetIntegerv(GL_MAX_TEXTURE_COORDS_ARB, &n);
        // Until then the result is 0, and with any positive reserve the planners below see a
        // negative limit and plan no sets.
        cached = n > 0 ? n : 0;
    }
    return cached;
}

// --- building texts: unbounded, so no inserted line is ever cut short ---

static void put(growarray<char> &t, const char *s, size_t n) {
    // Removes the old terminator and adds a new one at the end, so the pieces join up and the
    // buffer is a valid string after each call.
    if (!t.empty() && t.last() == '\0') t.pop();
    for (size_t i = 0; i < n; i++) t.add(s[i]);
    t.add('\0');
}
static void put(growarray<char> &t, const char *s) { put(t, s, strlen(s)); }

static void putf(growarray<char> &t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void putf(growarray<char> &t, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The first pass only measures the line. It uses up the argument list, which is why va_start
    // is called again before the line is written.
    int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n <= 0) return;
    char *line = newstring((size_t)n);
    va_start(args, fmt);
    vsnprintf(line, (size_t)n + 1, fmt, args);
    va_end(args);
    put(t, line, (size_t)n);
    freestring(line);
}

// Just after the first newline from the pragma's start, or the end of the text; none without the pragma.
static const char *pragmalineend(const char *text, const char *pragma) {
    const char *p = strstr(text, pragma);
    if (!p) return nullptr;
    const char *nl = strchr(p, '\n');
    return nl ? nl + 1 : p + strlen(p);
}

// The text up to the insertion point; a last line without its newline gets one, so the inserted
// code does not run on into the pragma line.
static void puthead(growarray<char> &t, const char *text, const char *at) {
    put(t, text, (size_t)(at - text));
    if (at > text && at[-1] != '\n') put(t, "\n");
}

bool pragmaword(const char *text, const char *pragma, char word[MAXSTRLEN]) {
    word[0] = '\0';
    const char *p = strstr(text, pragma);
    if (!p) return false;
    p += strlen(pragma);
    if (*p != ' ' && *p != '\t') return false;
    p += strspn(p, " \t");
    size_t n = strcspn(p, " \t\r\n");
    // A word that is too long is refused and not cut, since it names the variable the inserted
    // code works on.
    if (!n || n > MAXPRAGMAWORD) return false;
    memcpy(word, p, n);
    word[n] = '\0';
    return true;
}

bool variantname(char name[MAXSTRLEN], const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(name, MAXSTRLEN, fmt, args);
    va_end(args);
    // A cut name could be that of another variant, whose record would then be taken over.
    return n >= 0 && n < MAXSTRLEN;
}

// --- texture-coordinate sets of assembly programs ---

static bool identchar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The bits stand for x 1, y 2, z 4 and w 8, with r, g, b and a as their equals.
static bool componentletter(char c, int &bit) {
    switch (c) {
    case 'x': case 'r': bit = 1; return true;
    case 'y': case 'g': bit = 2; return true;
    case 'z': case 'b': bit = 4; return true;
    case 'w': case 'a': bit = 8; return true;
    default: return false;
    }
}

// Collects from the vertex text which sets are written, in sets, and which of their components, in
// comps. Several writes to one set add up: ".xy" and then ".z" give 3 | 4 = 7.
void scantexcoords(const char *vs, texcoordusage &u) {
    u = texcoordusage();
    static const char *key = "result.texcoord";
    size_t keylen = strlen(key);
    for (const char *p = strstr(vs, key); p; p = strstr(p + keylen, key)) {
        const char *q = p + keylen;
        long set = 0;
        if (*q == '[') {
            q++;
            if (*q < '0' || *q > '9') continue;
            char *end = nullptr;
            set = strtol(q, &end, 10);
            q = end;
            if (set > 15) continue;
            if (*q != ']') {
                // The subscript is not a plain number, so the set counts as used but its
                // components stay unknown. A comps of 0 keeps planshadowtexcoords from putting fog
                // there.
                u.sets |= 1 << set;
                continue;
            }
            q++;
        } else if (identchar(*q)) {
            continue; // a longer name
        }
        // Without a subscript the program writes set 0.
        u.sets |= 1 << set;
        int mask = 0, bit = 0;
        if (*q == '.')
            for (q++; componentletter(*q, bit); q++) mask |= bit;
        // A write without a selector covers all four components, hence 15.
        u.comps[set] |= mask ? mask : 15;
    }
}

static bool marked(const texcoordusage &u, int set) { return set >= 0 && set < MAXTEXCOORDSETS && (u.sets >> set & 1); }

// Decides whether the first reserved set, maxcoords - reserve, may be used in exchange for moving
// fog out of its own interpolator. That set must be unwritten, and both texts must contain the fog
// phrases that the rewrite replaces.
bool fogpackingallowed(const char *vs, const char *ps, int maxcoords, int reserve, bool emulate) {
    if (!emulate || reserve <= 0 || maxcoords - reserve < 0) return false;
    texcoordusage u;
    scantexcoords(vs, u);
    return !marked(u, maxcoords - reserve) && strstr(ps, "OPTION ARB_fog_linear;") && strstr(vs, "result.fogcoord");
}

// The unmarked sets 0 .. maxcoords - reserve - 1, ascending, at most limit of them.
static int freesets(const texcoordusage &u, int maxcoords, int reserve, int *sets, int limit) {
    int n = 0;
    for (int i = 0; i < maxcoords - reserve && n < limit; i++)
        if (!marked(u, i)) sets[n++] = i;
    return n;
}

bool planshadowtexcoords(const char *vs, const char *ps, int maxcoords, int reserve, bool emulate, texcoordplan &plan) {
    plan = texcoordplan();
    if (maxcoords - reserve < 0) return false;
    texcoordusage u;
    scantexcoords(vs, u);
    // A free set below the reserve settles it, and fog stays as it is.
    if (freesets(u, maxcoords, reserve, plan.sets, 1)) {
        plan.numsets = 1;
        return true;
    }
    if (!fogpackingallowed(vs, ps, maxcoords, reserve, emulate)) return false;
    for (int set = 0; set < MAXTEXCOORDSETS; set++) {
        int comps = u.comps[set];
        // Looks for a set with some components written and some free; 0 means unused or unknown,
        // 15 means full.
        if (!comps || comps == 15) continue;
        int c = 0;
        while (comps >> c & 1) c++;
        // c is the lowest component not written: comps 7 gives 3, which is w, and comps 5 gives 1,
        // which is y. Fog goes there, and the shadow lookup takes the reserved set.
        plan.fogset = set;
        plan.fogcomponent = c;
        plan.sets[0] = maxcoords - reserve;
        plan.numsets = 1;
        return true;
    }
    return false;
}

void plandynlighttexcoords(const char *vs, const char *ps, int maxcoords, int reserve, bool emulate, texcoordplan &plan) {
    plan = texcoordplan();
    if (maxcoords - reserve < 0) return;
    texcoordusage u;
    scantexcoords(vs, u);
    plan.numsets = freesets(u, maxcoords, reserve, plan.sets, MAXVARIANTLIGHTS);
    // Light code writes only x, y and z of its set, so w of the reserved set can carry fog. With 8
    // sets, 1 reserved and 0 to 4 used, the free ones are 5 and 6; packing adds 7 for a third
    // light and puts fog in its w.
    if (plan.numsets < 4 && fogpackingallowed(vs, ps, maxcoords, reserve, emulate)) {
        plan.sets[plan.numsets++] = maxcoords - reserve;
        plan.fogset = maxcoords - reserve;
        plan.fogcomponent = 3;
    }
}

// --- the rewritten texts ---

void makewatertext(int type, const char *ps, growarray<char> &out) {
    out.setsize(0);
    const char *at = pragmalineend(ps, WATERPRAGMA);
    if (!at) {
        put(out, ps);
        return;
    }
    puthead(out, ps, at);
    // Stores the fog distance in alpha, with -2..2 mapped to 0..1; a distance of 1 gives 0.75.
    put(out, type & SHADER_GLSL ? "gl_FragColor.a = gl_FogFragCoord*0.25 + 0.5;\n"
                                : "MAD result.color.a, fragment.fogcoord.x, 0.25, 0.5;\n");
    put(out, at);
}

bool makeshadowtexts(int type, const char *vs, const char *ps, const texcoordplan &plan, growarray<char> &vout,
                     growarray<char> &pout) {
    vout.setsize(0);
    pout.setsize(0);
    bool glsl = (type & SHADER_GLSL) != 0;
    fixedstring word;
    const char *vat = pragmalineend(vs, SHADOWPRAGMA), *pat = pragmalineend(ps, SHADOWPRAGMA);
    if (!vat || !pat || !pragmaword(ps, SHADOWPRAGMA, word)) return false;
    if (!glsl && plan.numsets < 1) return false;
    const char *w = word;
    int s = plan.sets[0];

    if (glsl) put(vout, "varying vec3 shadowmaptc;\n");
    puthead(vout, vs, vat);
    if (glsl) put(vout, "shadowmaptc = vec3(gl_TextureMatrix[2] * gl_Vertex);\n");
    else
        putf(vout,
             "DP4 result.texcoord[%d].x, state.matrix.texture[2].row[0], vertex.position;\n"
             "DP4 result.texcoord[%d].y, state.matrix.texture[2].row[1], vertex.position;\n"
             "DP4 result.texcoord[%d].z, state.matrix.texture[2].row[2], vertex.position;\n",
             s, s, s);
    put(vout, vat);

    if (glsl) {
        put(pout, "varying vec3 shadowmaptc;\nuniform sampler2D shadowmap;\nuniform vec4 shadowmapambient;\n");
        if (!strstr(ps, "ambient")) put(pout, "uniform vec4 ambient;\n");
    }
    puthead(pout, ps, pat);
    if (glsl) {
        // With smvals (0.6, 0.5, 0.2) and a z of -0.8, the product -0.4 gives smdiff (0.2, -0.2).
        // The first is positive and the second negative, so shadowed is 0.5; otherwise it would be
        // 0.
        put(pout, "vec3 smvals = texture2D(shadowmap, shadowmaptc.xy).xyz;\n"
                  "vec2 smdiff = shadowmaptc.zz*smvals.y + smvals.xz;\n"
                  "float shadowed = smdiff.x > 0.0 && smdiff.y < 0.0 ? smvals.y : 0.0;\n");
        // The minimum keeps a shadow from brightening a pixel already darker than the shadow
        // ambient; shadowed sets how far the colour moves towards it.
        putf(pout, "%s.rgb = mix(%s.rgb, min(%s.rgb, shadowmapambient.rgb), shadowed);\n", w, w, w);
    } else {
        putf(pout,
             "TEMP smvals, shadowed, smambient;\nTEX smvals, fragment.texcoord[%d], texture[7], 2D;\n"
             "MAD smvals.xz, fragment.texcoord[%d].z, smvals.y, smvals;\n",
             s, s);
        // CMP picks its second operand when the first is below 0. The two lines thus test x above
        // 0 and z below 0, the same condition as in the GLSL form.
        putf(pout,
             "CMP shadowed, -smvals.x, smvals.y, 0;\nCMP shadowed, smvals.z, shadowed, 0;\n"
             "MIN smambient.rgb, program.env[7], %s;\nLRP %s.rgb, shadowed, smambient, %s;\n",
             w, w, w);
    }
    put(pout, pat);

    // Runs on the finished texts, because the rewrite redirects colour writes, possibly also in
    // the lines just inserted, and puts its blend before the final END.
    if (!glsl && plan.fogset >= 0) {
        emulatefogvertex(vout, plan.fogset, plan.fogcomponent);
        emulatefogfragment(pout, plan.fogset, plan.fogcomponent);
    }
    return true;
}

// "uniform vec4 dynlight0pos, dynlight1pos;\n" and the like.
static void putdeclarations(growarray<char> &t, const char *first, const char *fmt, int lights) {
    for (int i = 0; i < lights; i++) {
        fixedstring name;
        formatstr(name, fmt, i);
        putf(t, "%s%s%s", i ? " " : first, name, i + 1 < lights ? "," : ";\n");
    }
}

bool makedynlighttexts(int type, const char *vs, const char *ps, int lights, const texcoordplan &plan,
                       growarray<char> &vout, growarray<char> &pout) {
    vout.setsize(0);
    pout.setsize(0);
    bool glsl = (type & SHADER_GLSL) != 0;
    fixedstring word;
    const char *vat = pragmalineend(vs, DYNLIGHTPRAGMA), *pat = pragmalineend(ps, DYNLIGHTPRAGMA);
    if (!vat || !pat || !pragmaword(ps, DYNLIGHTPRAGMA, word)) return false;
    if (lights < 1 || lights > MAXVARIANTLIGHTS || (!glsl && lights > plan.numsets)) return false;
    const char *w = word;
    // A plan that packs fog has the reserved set as its last one, so only the variant using every
    // planned set touches it. Variants with fewer lights keep the ordinary fog.
    bool fog = !glsl && plan.fogset >= 0 && lights == plan.numsets;

    if (glsl) {
        putdeclarations(vout, "uniform vec4 ", "dynlight%dpos", lights);
        putdeclarations(pout, "uniform vec4 ", "dynlight%dcolor", lights);
        putdeclarations(vout, "varying vec3 ", "dynlight%ddir", lights);
        putdeclarations(pout, "varying vec3 ", "dynlight%ddir", lights);
    }
    puthead(vout, vs, vat);
    puthead(pout, ps, pat);
    for (int i = 0; i < lights; i++) {
        if (glsl) {
            // The staged falloff is negative, as the assembly form's MAD_SAT takes it.
            putf(vout, "dynlight%ddir = gl_Vertex.xyz - dynlight%dpos.xyz;\n", i, i);
            // The strength falls with the squared distance: with a falloff of -0.01 and a distance
            // of 5 it is 1 - 0.01 * 25 = 0.75, and from a distance of 10 on it is 0.
            putf(pout, "%s.rgb += dynlight%dcolor.rgb * clamp(1.0 + dynlight%dcolor.a*dot(dynlight%ddir, dynlight%ddir), 0.0, 1.0);\n",
                 w, i, i, i, i);
        } else {
            int set = plan.sets[i];
            putf(vout, "SUB result.texcoord[%d].xyz, vertex.position, program.env[%d];\n", set, 10 + i);
            // The temporary is declared with the first light only, since an assembly program may
            // not declare a name twice. Register 10 + i holds the light's position for the vertex
            // program and its colour and falloff for the pixel program.
            putf(pout,
                 "%sDP3 dynlight, fragment.texcoord[%d], fragment.texcoord[%d];\n"
                 "MAD_SAT dynlight, dynlight, program.env[%d].a, 1;\nMAD %s.rgb, program.env[%d], dynlight, %s;\n",
                 i ? "" : "TEMP dynlight;\n", set, set, 10 + i, w, 10 + i, w);
        }
    }
    put(vout, vat);
    put(pout, pat);
    if (fog) {
        emulatefogvertex(vout, plan.fogset, plan.fogcomponent);
        emulatefogfragment(pout, plan.fogset, plan.fogcomponent);
    }
    return true;
}

// --- making the variants ---

static bool isrowshadowed(int row) { return row == VARIANT_SHADOWMAP || row == VARIANT_WATERSHADOWMAP; }

void makedynlightvariants(shaderentry *base, const char *name, const char *vs, const char *ps, int row) {
    texcoordplan plan;
    // GLSL needs no coordinate sets, so numsets serves only as the number of variants to make.
    if (base->type & SHADER_GLSL) plan.numsets = MAXVARIANTLIGHTS;
    else
        plandynlighttexcoords(vs, ps, maxtexcoords(), isrowshadowed(row) ? reserveshadowmaptc : reservedynlighttc,
                              emulatefog != 0, plan);
    growarray<char> v, p;
    // Stops at the first failure instead of skipping it: shadervariant reads the number of lights
    // from the place in the row, and a gap would shift the later variants.
    for (int k = 1; k <= plan.numsets; k++) {
        fixedstring vname;
        if (!variantname(vname, "<dynlight %d>%s", k, name)) return;
        if (!makedynlighttexts(base->type, vs, ps, k, plan, v, p)) return;
        if (!createshader(base->type, vname, v.getbuf(), p.getbuf(), base, row)) return;
    }
}

void makeshadowvariant(shaderentry *base, const char *name, const char *vs, const char *ps, int row) {
    texcoordplan plan;
    if (!(base->type & SHADER_GLSL) &&
        !planshadowtexcoords(vs, ps, maxtexcoords(), reserveshadowmaptc, emulatefog != 0, plan))
        return;
    growarray<char> v, p;
    fixedstring vname;
    if (!variantname(vname, "<shadowmap>%s", name)) return;
    if (!makeshadowtexts(base->type, vs, ps, plan, v, p)) return;
    // This variant has to exist before those with lights, because shadervariant expects the one
    // without lights at place 0 of a shadow row.
    if (!createshader(base->type, vname, v.getbuf(), p.getbuf(), base, row)) return;
    if (strstr(vs, DYNLIGHTPRAGMA)) makedynlightvariants(base, vname, v.getbuf(), p.getbuf(), row);
}

void makeshadervariants(shaderentry *base, const char *vs, const char *ps) {
    if (!base || !shaderpath) return;
    const char *name = base->name;
    if (strstr(ps, WATERPRAGMA)) {
        growarray<char> water;
        makewatertext(base->type, ps, water);
        fixedstring wname;
        // The water variant comes first for its row, and the shadow and light versions of water
        // start from its text, so they contain both changes.
        if (variantname(wname, "<water>%s", name) && createshader(base->type, wname, vs, water.getbuf(), base, VARIANT_WATER)) {
            if (strstr(vs, SHADOWPRAGMA)) makeshadowvariant(base, wname, vs, water.getbuf(), VARIANT_WATERSHADOWMAP);
            if (strstr(vs, DYNLIGHTPRAGMA)) makedynlightvariants(base, wname, vs, water.getbuf(), VARIANT_WATER);
        }
    }
    if (strstr(vs, SHADOWPRAGMA)) makeshadowvariant(base, name, vs, ps, VARIANT_SHADOWMAP);
    if (strstr(vs, DYNLIGHTPRAGMA)) makedynlightvariants(base, name, vs, ps, VARIANT_DYNLIGHT);
}

// Falls back to a usable shader instead of failing: the fast version for the current detail, or s
// itself, is returned when no variant fits. Only a null s gives null.
shaderentry *shadervariant(shaderentry *s, int row, int lights) {
    if (!s) return nullptr;
    shaderentry *bound = shaderdetail >= 0 && shaderdetail <= 2 && s->fast[shaderdetail] ? s->fast[shaderdetail] : s;
    if (row < 0 || row > 3) return bound;
    // The dynamic-light row has no entry for zero lights, so 3 lights are at place 2 there but at
    // place 3 in the other rows. Zero lights give -1 and the plain shader.
    int entry = row == VARIANT_DYNLIGHT ? lights - 1 : lights;
    if (entry < 0) return bound;
    const growarray<shaderentry *> &own = s->variants[row];
    if (own.empty()) return bound;
    // More lights than there are variants use the largest one: with 3 entries, place 4 becomes 2.
    // The limit comes from s and not from the fast version, which may have fewer and then gives
    // the plain shader.
    if (entry >= own.length()) entry = own.length() - 1;
    const growarray<shaderentry *> &from = bound->variants[row];
    return from.inrange(entry) ? from[entry] : bound;
}
