// The fixed-function combiners: the string language read without GL, and what reaches the units of a
// real context through the cache.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "glwindow.h"
#include "models/models.h"
#include "render/render.h"
#include "render/shader.h"
#include "world/lightmap.h"

namespace {

// Values no string sets, so what a string leaves alone shows.
const GLenum KEPT = 0x7777;
// A trailing "x 3" is itself refused (see the malformed strings), so a scale of 3 after a
// successful parse can only be the one put here beforehand.
const int KEPTSCALE = 3;

// Gives every compared field a marker. The malformed-string test compares whole structs byte by
// byte, so a field added to texcombine needs a marker here as well, or a change to it could go
// unnoticed.
texcombine keptpart() {
    texcombine c;
    c.func = KEPT;
    for (int i = 0; i < 3; i++) c.sources[i] = c.operands[i] = KEPT;
    c.scale = KEPTSCALE;
    return c;
}

// args counts the leading slots a string fills. Slots past it are zero in the table but are not
// compared with that zero: expectparsed wants the marker there instead. A func of KEPT stands for
// a string without an operator.
struct combinercase {
    const char *text;
    GLenum func;
    int args;
    GLenum sources[3], operands[3];
    int scale; // KEPTSCALE: as it was
};

// The same letters the strings use for their sources, so a table row can be checked against its
// string by eye.
const GLenum P = GL_PREVIOUS, T = GL_TEXTURE, C = GL_PRIMARY_COLOR, K = GL_CONSTANT;
// A bare letter reads as COL, a letter with "a" as ALP and one with "~a" as INVA. The order
// counts: "P~a" gives one minus alpha, while "Ta~" gives one minus colour.
const GLenum COL = GL_SRC_COLOR, ALP = GL_SRC_ALPHA, INVA = GL_ONE_MINUS_SRC_ALPHA;

// Each row is a string and what it must turn into. "P * Ta x 4" gives modulate, the colour of P in
// slot 0, the alpha of T in slot 1 and a scale of 4. Where two operators occur, as in "P*T@Ca x2",
// the later one decides the function, and blanks are optional.
const combinercase stringsinuse[] = {
    {"P * T", GL_MODULATE, 2, {P, T}, {COL, COL}, KEPTSCALE},
    {"P * T x 2", GL_MODULATE, 2, {P, T}, {COL, COL}, 2},
    {"C * T", GL_MODULATE, 2, {C, T}, {COL, COL}, KEPTSCALE},
    {"C * T x 2", GL_MODULATE, 2, {C, T}, {COL, COL}, 2},
    {"P * Ta x 4", GL_MODULATE, 2, {P, T}, {COL, ALP}, 4},
    {"Pa * Ta x 4", GL_MODULATE, 2, {P, T}, {ALP, ALP}, 4},
    {"Ta * Ka", GL_MODULATE, 2, {T, K}, {ALP, ALP}, KEPTSCALE},
    {"Ka * P~a", GL_MODULATE, 2, {K, P}, {ALP, INVA}, KEPTSCALE},
    {"P + T", GL_ADD, 2, {P, T}, {COL, COL}, KEPTSCALE},
    {"= T", GL_REPLACE, 1, {T}, {COL}, KEPTSCALE},
    {"= Ta", GL_REPLACE, 1, {T}, {ALP}, KEPTSCALE},
    {"= Pa", GL_REPLACE, 1, {P}, {ALP}, KEPTSCALE},
    {"= Ka", GL_REPLACE, 1, {K}, {ALP}, KEPTSCALE},
    {"= Ca", GL_REPLACE, 1, {C}, {ALP}, KEPTSCALE},
    {"T , P @ Ca", GL_INTERPOLATE, 3, {T, P, C}, {COL, COL, ALP}, KEPTSCALE},
    {"T , P @ Pa", GL_INTERPOLATE, 3, {T, P, P}, {COL, COL, ALP}, KEPTSCALE},
    {"C , P @ Ta", GL_INTERPOLATE, 3, {C, P, T}, {COL, COL, ALP}, KEPTSCALE},
    {"P , T @ C~a", GL_INTERPOLATE, 3, {P, T, C}, {COL, COL, INVA}, KEPTSCALE},
    {"K , T @ Ka", GL_INTERPOLATE, 3, {K, T, K}, {COL, COL, ALP}, KEPTSCALE},
    {"T , K @ Ca", GL_INTERPOLATE, 3, {T, K, C}, {COL, COL, ALP}, KEPTSCALE},
    {"K , P @ Ta", GL_INTERPOLATE, 3, {K, P, T}, {COL, COL, ALP}, KEPTSCALE},
    {"Ka , Pa @ Ta", GL_INTERPOLATE, 3, {K, P, T}, {ALP, ALP, ALP}, KEPTSCALE},
    {"K , C @ T", GL_INTERPOLATE, 3, {K, C, T}, {COL, COL, COL}, KEPTSCALE},
    // The rest of the language.
    {"P - T", GL_SUBTRACT, 2, {P, T}, {COL, COL}, KEPTSCALE},
    {"P . T x 4", GL_DOT3_RGB, 2, {P, T}, {COL, COL}, 4},
    {"T~", KEPT, 1, {T}, {GL_ONE_MINUS_SRC_COLOR}, KEPTSCALE},
    {"Ta~", KEPT, 1, {T}, {GL_ONE_MINUS_SRC_COLOR}, KEPTSCALE},
    {"", KEPT, 0, {}, {}, KEPTSCALE},
    {"P x t 1", KEPT, 1, {P}, {COL}, 1}, // what stands between "x" and its digit is skipped
    {"P*T@Ca x2", GL_INTERPOLATE, 3, {P, T, C}, {COL, COL, ALP}, 2},
};

// Checks both halves of the parser's contract: what the string names is written, and what it does
// not name keeps its marker.
void expectparsed(const combinercase &c, const texcombine &got) {
    EXPECT_EQ(got.func, c.func);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // For "= T" args is 1, so slot 0 must hold GL_TEXTURE while slots 1 and 2 must still hold
        // KEPT.
        EXPECT_EQ(got.sources[i], i < c.args ? c.sources[i] : KEPT);
        EXPECT_EQ(got.operands[i], i < c.args ? c.operands[i] : KEPT);
    }
    EXPECT_EQ(got.scale, c.scale);
}

// Reads each row twice, as written and in lower case, because both spellings must give the same
// combination.
TEST(TexUnits, CombinerStringsReadToTheirCombination) {
    for (const combinercase &c : stringsinuse) {
        std::string lower = c.text;
        // tolower is undefined for negative values other than EOF, and plain char may be signed,
        // hence the cast before the call.
        for (char &ch : lower) ch = char(tolower((unsigned char)ch));
        for (const std::string &text : {std::string(c.text), lower}) {
            SCOPED_TRACE(text);
            // A fresh part for each spelling; otherwise the second parse could pass on values the
            // first one left behind.
            texcombine part = keptpart();
            EXPECT_TRUE(parsecombiner(text.c_str(), part));
            expectparsed(c, part);
        }
    }
}

TEST(TexUnits, MalformedStringsLeaveThePartAlone) {
    // One string has a fourth argument for three slots, two put a modifier before any source, two
    // lack the digit after "x", and two ask for a scale other than the accepted 1, 2 and 4.
    const char *bad[] = {"P * T @ C + K", "a = T", "~ T", "T x", "T x a", "P * T x 3", "P * T x 0"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        texcombine part = keptpart(), kept = keptpart();
        EXPECT_FALSE(parsecombiner(text, part));
        // "P * T x 3" goes wrong only at its last character, so the parser must not have stored
        // the function or the arguments in the part by then.
        EXPECT_EQ(memcmp(&part, &kept, sizeof(part)), 0);
    }
}

// A string changes only what it names, so the result depends on what the part held before. Callers
// that reuse a part inherit its old scale and its unused arguments.
TEST(TexUnits, ReplaceAfterModulateKeepsScaleAndSecondArgument) {
    texcombine part = keptpart();
    ASSERT_TRUE(parsecombiner("P * T x 2", part));
    ASSERT_TRUE(parsecombiner("= T", part));
    EXPECT_EQ(part.func, GLenum(GL_REPLACE));
    EXPECT_EQ(part.sources[0], T);
    // Left over from the first string, where T was the second argument; "= T" itself fills slot 0
    // only.
    EXPECT_EQ(part.sources[1], T);
    EXPECT_EQ(part.operands[1], COL);
    EXPECT_EQ(part.sources[2], KEPT);
    EXPECT_EQ(part.scale, 2);
}

// --- with a context ---

GLint envi(GLenum name) {
    // A query that fails with a GL error writes nothing, so -1 comes back and matches none of the
    // expected values.
    GLint v = -1;
    // Texture environment queries answer for the active unit, so callers must select the unit they
    // mean first.
    glGetTexEnviv(GL_TEXTURE_ENV, name, &v);
    return v;
}

// Returns the enum, GL_TEXTURE0_ARB plus the index, and not the index itself.
GLint activeunit() {
    GLint v = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &v);
    return v;
}

// The order fixes which slot of envsnapshot::values belongs to which name. The environment colour
// is left out because it is four floats and needs its own query.
const GLenum allnames[] = {GL_TEXTURE_ENV_MODE, GL_COMBINE_RGB,     GL_SOURCE0_RGB,     GL_OPERAND0_RGB,
                           GL_SOURCE1_RGB,      GL_OPERAND1_RGB,    GL_SOURCE2_RGB,     GL_OPERAND2_RGB,
                           GL_RGB_SCALE,        GL_COMBINE_ALPHA,   GL_SOURCE0_ALPHA,   GL_OPERAND0_ALPHA,
                           GL_SOURCE1_ALPHA,    GL_OPERAND1_ALPHA,  GL_SOURCE2_ALPHA,   GL_OPERAND2_ALPHA,
                           GL_ALPHA_SCALE};
const int NUMNAMES = int(sizeof(allnames) / sizeof(allnames[0]));

// The environment of whichever unit is active when take() runs. Two snapshots are comparable only
// if the same unit was active for both.
struct envsnapshot {
    GLint values[NUMNAMES];
    GLfloat colour[4];
    void take() {
        for (int i = 0; i < NUMNAMES; i++) values[i] = envi(allnames[i]);
        glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
    }
    bool operator==(const envsnapshot &o) const {
        return !memcmp(values, o.values, sizeof(values)) && !memcmp(colour, o.colour, sizeof(colour));
    }
};

// Every value a unit's cache holds, as GL should have it.
void expectglmatches(const texunitstate &s) {
    // The caller must have made active the unit that s describes. Fields that were not sent yet
    // need withgldefaults first, since this compares them as they are.
    EXPECT_EQ(envi(GL_TEXTURE_ENV_MODE), GLint(s.mode));
    GLfloat colour[4];
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, colour);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(colour[i], s.colour[i]);
    const texcombine *parts[] = {&s.rgb, &s.alpha};
    const GLenum func[] = {GL_COMBINE_RGB, GL_COMBINE_ALPHA}, source[] = {GL_SOURCE0_RGB, GL_SOURCE0_ALPHA},
                 operand[] = {GL_OPERAND0_RGB, GL_OPERAND0_ALPHA}, scale[] = {GL_RGB_SCALE, GL_ALPHA_SCALE};
    for (int p = 0; p < 2; p++) {
        SCOPED_TRACE(p ? "alpha" : "rgb");
        EXPECT_EQ(envi(func[p]), GLint(parts[p]->func));
        for (int i = 0; i < 3; i++) {
            // The three source names have consecutive enum values, as do the three operand names,
            // so adding i to the first reaches argument i.
            EXPECT_EQ(envi(source[p] + i), GLint(parts[p]->sources[i]));
            EXPECT_EQ(envi(operand[p] + i), GLint(parts[p]->operands[i]));
        }
        EXPECT_EQ(envi(scale[p]), parts[p]->scale);
    }
}

// Writes to the active unit only. The RGB part and the alpha part differ in their operands: the
// first two RGB arguments read colour, while the third RGB argument and all alpha arguments read
// alpha.
void setglinitial() {
    const GLint initial[][2] = {{GL_TEXTURE_ENV_MODE, GL_MODULATE}, {GL_COMBINE_RGB, GL_MODULATE},
                                {GL_SOURCE0_RGB, GL_TEXTURE},       {GL_OPERAND0_RGB, GL_SRC_COLOR},
                                {GL_SOURCE1_RGB, GL_PREVIOUS},      {GL_OPERAND1_RGB, GL_SRC_COLOR},
                                {GL_SOURCE2_RGB, GL_CONSTANT},      {GL_OPERAND2_RGB, GL_SRC_ALPHA},
                                {GL_RGB_SCALE, 1},                  {GL_COMBINE_ALPHA, GL_MODULATE},
                                {GL_SOURCE0_ALPHA, GL_TEXTURE},     {GL_OPERAND0_ALPHA, GL_SRC_ALPHA},
                                {GL_SOURCE1_ALPHA, GL_PREVIOUS},    {GL_OPERAND1_ALPHA, GL_SRC_ALPHA},
                                {GL_SOURCE2_ALPHA, GL_CONSTANT},    {GL_OPERAND2_ALPHA, GL_SRC_ALPHA},
                                {GL_ALPHA_SCALE, 1}};
    for (const auto &v : initial) glTexEnvi(GL_TEXTURE_ENV, v[0], v[1]);
    const GLfloat black[4] = {0, 0, 0, 0};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, black);
}

// The member initialisers copy the renderer's globals before SetUp can change them, so TearDown
// can put them back even when SetUp skips the test.
struct TexUnitsGL : testing::Test {
    glwindow window;
    int savedpath = shaderpath, savedtmus = maxtmus;
    // The order must match the pointer list in TearDown, which restores by index.
    int savedflags[6] = {caustics, nomasks, refractfog, nowater, nolights, lightmodels};
    GLint hwunits = 0;
    void SetUp() override {
        if (!window.open(64, 64)) GTEST_SKIP() << "no display";
        if (!capmultitex || !capcombine) GTEST_SKIP() << "no multitexture combiners";
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &hwunits);
        // The context may outlive a test: start every unit from GL's initial values.
        for (int i = 0; i < hwunits && i < MAXTEXUNITS; i++) {
            glActiveTexture_(GL_TEXTURE0_ARB + i);
            setglinitial();
        }
        glActiveTexture_(GL_TEXTURE0_ARB);
        // With shaderpath at 2 the unit calls do nothing, so these tests need path 0.
        shaderpath = 0;
        setuptexunits(hwunits);
        // The configuration test works on unit 1, so two units must be in use.
        ASSERT_GE(maxtmus, 2);
    }
    void TearDown() override {
        // TearDown also runs after a skip, when the entry point may not have been loaded. The call
        // has to come before window.close(), while the context still exists.
        if (glActiveTexture_) glActiveTexture_(GL_TEXTURE0_ARB);
        shaderpath = savedpath;
        maxtmus = savedtmus;
        int *flags[] = {&caustics, &nomasks, &refractfog, &nowater, &nolights, &lightmodels};
        for (int i = 0; i < 6; i++) *flags[i] = savedflags[i];
        window.close();
    }
};

TEST_F(TexUnitsGL, SetUpResetsEveryUnit) {
    for (int i = 0; i < maxtmus; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texunitcache[i].mode, GLenum(GL_MODULATE));
        EXPECT_EQ(texunitcache[i].rgb.scale, 1);
        EXPECT_EQ(texunitcache[i].alpha.scale, 1);
        // Queries follow the active unit, so each unit is selected before its mode is read.
        glActiveTexture_(GL_TEXTURE0_ARB + i);
        EXPECT_EQ(envi(GL_TEXTURE_ENV_MODE), GL_MODULATE);
    }
    glActiveTexture_(GL_TEXTURE0_ARB);
    setuptexunits(hwunits);
    EXPECT_EQ(activeunit(), GL_TEXTURE0_ARB);
}

// The cached state with what the operations never sent filled in as GL starts out.
texunitstate withgldefaults(texunitstate s) {
    const GLenum sources[3] = {GL_TEXTURE, GL_PREVIOUS, GL_CONSTANT};
    const GLenum rgboperands[3] = {GL_SRC_COLOR, GL_SRC_COLOR, GL_SRC_ALPHA};
    texcombine *parts[] = {&s.rgb, &s.alpha};
    for (int p = 0; p < 2; p++) {
        texcombine &c = *parts[p];
        // Zero in a cached field means nothing was sent for it yet, so GL still has its own
        // starting value there. s is a copy, so filling it in leaves the cache as it was.
        if (!c.func) c.func = GL_MODULATE;
        for (int i = 0; i < 3; i++) {
            if (!c.sources[i]) c.sources[i] = sources[i];
            if (!c.operands[i]) c.operands[i] = p ? GL_SRC_ALPHA : rgboperands[i];
        }
        if (!c.scale) c.scale = 1;
    }
    // A negative red marks a colour that was not sent yet; GL starts with zero in all four
    // components.
    if (s.colour[0] < 0) s.colour[0] = s.colour[1] = s.colour[2] = s.colour[3] = 0;
    return s;
}

TEST_F(TexUnitsGL, ConfigureSendsTheCombinationToItsUnit) {
    glActiveTexture_(GL_TEXTURE1_ARB);
    configuretexunit(1, "P * T x 2", "Pa * Ta");
    // A reference, so the checks after the second configuration see the updated cache entry.
    const texunitstate &u = texunitcache[1];
    EXPECT_EQ(u.mode, GLenum(GL_COMBINE));
    EXPECT_EQ(u.rgb.scale, 2);
    EXPECT_EQ(u.alpha.scale, 1);
    EXPECT_EQ(u.alpha.sources[0], P);
    EXPECT_EQ(u.alpha.operands[1], ALP);
    expectglmatches(withgldefaults(u));

    configuretexunit(1, "= T", nullptr);
    EXPECT_EQ(envi(GL_COMBINE_RGB), GL_REPLACE);
    EXPECT_EQ(envi(GL_SOURCE0_RGB), GL_TEXTURE);
    // Argument 1 and the scale of 2 remain from "P * T x 2", because "= T" names neither.
    EXPECT_EQ(envi(GL_SOURCE1_RGB), GL_TEXTURE);
    EXPECT_EQ(envi(GL_RGB_SCALE), 2);
    // No alpha string: GL's initial alpha combination.
    EXPECT_EQ(envi(GL_SOURCE0_ALPHA), GL_TEXTURE);
    EXPECT_EQ(envi(GL_SOURCE1_ALPHA), GL_PREVIOUS);
    EXPECT_EQ(envi(GL_OPERAND0_ALPHA), GL_SRC_ALPHA);
    // The previous alpha string had only two arguments, so this third one shows that a null string
    // writes the full initial combination into the cache.
    EXPECT_EQ(u.alpha.sources[2], K);
    expectglmatches(withgldefaults(u));

    // Unit 0 was not touched.
    glActiveTexture_(GL_TEXTURE0_ARB);
    EXPECT_EQ(envi(GL_TEXTURE_ENV_MODE), GL_MODULATE);
    EXPECT_EQ(texunitcache[0].mode, GLenum(GL_MODULATE));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TexUnitsGL, RepeatedConfigurationSendsNothing) {
    configuretexunit(0, "T , P @ Ca", "Ta * Ka");
    tinttexunit(0, 0.25f, 0.5f, 0.75f, 1);
    // A copy and not a reference: it is committed again below and compared with the cache at the
    // end.
    texunitstate before = texunitcache[0];
    expectglmatches(withgldefaults(before));
    // Change every value behind the cache's back: whatever is sent from here on would show.
    const GLint other[][2] = {{GL_TEXTURE_ENV_MODE, GL_MODULATE}, {GL_COMBINE_RGB, GL_ADD},
                              {GL_SOURCE0_RGB, GL_CONSTANT},      {GL_OPERAND0_RGB, GL_ONE_MINUS_SRC_COLOR},
                              {GL_SOURCE1_RGB, GL_CONSTANT},      {GL_OPERAND1_RGB, GL_ONE_MINUS_SRC_COLOR},
                              {GL_SOURCE2_RGB, GL_TEXTURE},       {GL_OPERAND2_RGB, GL_SRC_COLOR},
                              {GL_RGB_SCALE, 4},                  {GL_COMBINE_ALPHA, GL_ADD},
                              {GL_SOURCE0_ALPHA, GL_PREVIOUS},    {GL_OPERAND0_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                              {GL_SOURCE1_ALPHA, GL_PREVIOUS},    {GL_OPERAND1_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                              {GL_SOURCE2_ALPHA, GL_TEXTURE},     {GL_OPERAND2_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                              {GL_ALPHA_SCALE, 4}};
    for (const auto &o : other) glTexEnvi(GL_TEXTURE_ENV, o[0], o[1]);
    const GLfloat othercolour[4] = {1, 0, 0, 0};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, othercolour);
    envsnapshot changed;
    changed.take();

    configuretexunit(0, "T , P @ Ca", "Ta * Ka");
    tinttexunit(0, 0.25f, 0.5f, 0.75f, 1);
    // A scale of 0 means leave that part as it is; the next call asks for 1, which both parts
    // already have. Neither may reach GL.
    scaletexunit(0, 0, 0);
    scaletexunit(0, 1, 1);
    committexunit(0, before);
    envsnapshot after;
    after.take();
    // GL must still hold the altered values. A single redundant send would have put one of the
    // configured values back.
    EXPECT_TRUE(after == changed);
    EXPECT_EQ(memcmp(&texunitcache[0], &before, sizeof(before)), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Snapshots cover unit 0 as GL has it, while the cache copy covers every unit, so a write to a
// neighbouring entry shows too.
TEST_F(TexUnitsGL, NothingChangesWithShadersOrBeyondTheUnitsInUse) {
    configuretexunit(0, "P * T", "= Ta");
    texunitstate cache[MAXTEXUNITS];
    memcpy(cache, texunitcache, sizeof(cache));
    envsnapshot before;
    before.take();
    shaderpath = 2;
    configuretexunit(0, "K , C @ T x 4", "= Ka");
    resettexunit(0);
    scaletexunit(0, 2, 2);
    tinttexunit(0, 1, 1, 1, 1);
    committexunit(0, texunitstate());
    shaderpath = 0;
    // Below the range, the first unit past those in use, and the first index past the cache array.
    for (int unit : {-1, maxtmus, int(MAXTEXUNITS)}) {
        configuretexunit(unit, "K , C @ T x 4", "= Ka");
        resettexunit(unit);
        scaletexunit(unit, 2, 2);
        tinttexunit(unit, 1, 1, 1, 1);
        committexunit(unit, texunitstate());
    }
    envsnapshot after;
    after.take();
    EXPECT_TRUE(after == before);
    EXPECT_EQ(memcmp(cache, texunitcache, sizeof(cache)), 0);
}

TEST_F(TexUnitsGL, ScaleResetAndTint) {
    configuretexunit(0, "P * T x 4", "= Ta x 1");
    texunitstate before = texunitcache[0];
    // RGB gets 0 and so keeps its 4, while alpha goes from 1 to 2.
    scaletexunit(0, 0, 2);
    // want follows the cache through the test: each step edits just the fields that call may
    // change, and the byte comparison catches any other.
    texunitstate want = before;
    want.alpha.scale = 2;
    EXPECT_EQ(memcmp(&texunitcache[0], &want, sizeof(want)), 0);
    EXPECT_EQ(envi(GL_RGB_SCALE), 4);
    EXPECT_EQ(envi(GL_ALPHA_SCALE), 2);

    tinttexunit(0, 0.25f, 0.5f, 0.75f, 0);
    want.colour[0] = 0.25f, want.colour[1] = 0.5f, want.colour[2] = 0.75f, want.colour[3] = 0;
    EXPECT_EQ(memcmp(&texunitcache[0], &want, sizeof(want)), 0);

    resettexunit(0);
    // A reset touches the mode and the two scales only. The functions, arguments and tint stay
    // cached, so alpha is still a replace with T here.
    want.mode = GL_MODULATE;
    want.rgb.scale = want.alpha.scale = 1;
    EXPECT_EQ(memcmp(&texunitcache[0], &want, sizeof(want)), 0);
    expectglmatches(withgldefaults(want));

    // A malformed string keeps its part; the other part and the mode still apply.
    configuretexunit(0, "P * T * C * K", "= Ka");
    EXPECT_EQ(texunitcache[0].mode, GLenum(GL_COMBINE));
    EXPECT_EQ(memcmp(&texunitcache[0].rgb, &want.rgb, sizeof(want.rgb)), 0);
    EXPECT_EQ(texunitcache[0].alpha.sources[0], K);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Walks the reported unit count through its limits. 12 is cut to 8; on path 0, 3 units cost the
// caustics and 1 or 0 also lower the other effects; on path 1 a single unit lowers nothing.
TEST_F(TexUnitsGL, UnitCountSetsWhatTheCardAllows) {
    struct countcase {
        int reported, path;
        int tmus, lowered, caustics; // lowered: nowater, nolights, nomasks
    } cases[] = {
        {12, 0, 8, 0, 1}, {8, 2, 8, 0, 1}, {3, 0, 3, 0, 0}, {1, 0, 1, 1, 0}, {1, 1, 1, 0, 1}, {0, 0, 0, 1, 0},
    };
    for (const countcase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reported << " units, path " << c.path);
        shaderpath = c.path;
        // Cleared so that the count checked below must come from the call and not from the
        // previous case.
        maxtmus = 0;
        caustics = 1;
        // Each flag starts at the value it has when nothing is lowered, so a case that must leave
        // them alone fails if the call changes one.
        nowater = nolights = nomasks = 0;
        refractfog = lightmodels = 1;
        setuptexunits(c.reported);
        EXPECT_EQ(maxtmus, c.tmus);
        EXPECT_EQ(caustics, c.caustics);
        EXPECT_EQ(nowater, c.lowered);
        EXPECT_EQ(nolights, c.lowered);
        EXPECT_EQ(nomasks, c.lowered);
        EXPECT_EQ(refractfog, !c.lowered);
        EXPECT_EQ(lightmodels, !c.lowered);
        EXPECT_EQ(activeunit(), GL_TEXTURE0_ARB);
    }
}

} // namespace
