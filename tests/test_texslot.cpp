// Texture slots: definition by the texture command, material slots, slot lookup and shaders, and
// loading on first use with merged layers under combined keys. Images are written by the test into a
// home directory of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>

#include "consolecapture.h"
#include "core/command.h"
#include "core/engine.h"
#include "core/files.h"
#include "fixtures/imagewriters.h"
#include "glwindow.h"
#include "render/render.h"
#include "render/shader.h"

using namespace imagewriters;

namespace {

// Every test starts and ends with no slots, and with shaders it owns.
struct slotstate {
    // These initialisers run before the constructor body, so they keep the two pointers as the
    // test found them. The body then nulls both globals, and the destructor puts the saved values
    // back.
    shaderentry *savednext = nextslotshader, *saveddefault = stdshaderdefault;
    int savedpath = shaderpath;
    slotstate() {
        texturereset();
        materialreset();
        // Parameters declared but not yet taken by a slot would otherwise end up on the slot that
        // the script line below creates.
        clearpendingparams();
        nextslotshader = nullptr;
        stdshaderdefault = nullptr;
        // Forget which slot the last test's layers went to.
        runscript("texture c \"\"");
        // Removes the helper slot just defined. What stays behind is that a regular slot was
        // addressed last, so a stray layer at the start of a test has no material to fall back on.
        texturereset();
    }
    ~slotstate() {
        texturereset();
        materialreset();
        // A test may declare parameters without starting a slot to take them; dropping them here
        // keeps them out of the next test's first slot.
        clearpendingparams();
        nextslotshader = savednext;
        stdshaderdefault = saveddefault;
        // The constructor leaves shaderpath alone, but tests assign it directly to choose a
        // rendering path, so it is put back here.
        shaderpath = savedpath;
    }
};

// Gives the registry key that addlayerkey builds for one layer. The std::string copies the
// characters before the growarray goes out of scope, so callers may compare it freely.
std::string key(texslot &s, const texlayer &l) {
    growarray<char> k;
    addlayerkey(k, s, l);
    return k.getbuf();
}

TEST(TexSlots, LinesStartSlotsOrAddLayersToTheLastSlot) {
    slotstate state;
    // The slotstate constructor left neither a slot nor a material as the target, which is what
    // makes this layer homeless.
    runscript("texture n \"early.png\"");
    EXPECT_EQ(slotcount, 0) << "a layer with no slot to go to does nothing";
    runscript("texture c \"a.png\"; texture n \"an.png\"; texture water \"w.png\"; texture n \"wn.png\";"
              "texture c \"b.png\"; texture s \"bs.png\"; texture 0 \"c.png\"; texture foo \"d.png\"");
    // The four are a.png, b.png, c.png and d.png. The water line between them fills a material
    // slot and adds nothing to slotcount.
    EXPECT_EQ(slotcount, 4) << "\"0\" and a name that is no letter nor material start slots";
    ASSERT_EQ(slots.length(), 4);
    // Slot -1 is the water material. Its wn.png layer follows the water line, not a.png, because a
    // layer goes to whatever was addressed last.
    struct { int slot; std::vector<int> kinds; std::vector<const char *> names; } cases[] = {
        {0, {LAYER_DIFFUSE, LAYER_NORMAL}, {"a.png", "an.png"}},
        {1, {LAYER_DIFFUSE, LAYER_SPEC}, {"b.png", "bs.png"}},
        {2, {LAYER_DIFFUSE}, {"c.png"}},
        {3, {LAYER_DIFFUSE}, {"d.png"}},
        {-1, {LAYER_DIFFUSE, LAYER_NORMAL}, {"w.png", "wn.png"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.slot);
        // With false the call only looks the slot up, so none of these image names needs a file
        // behind it.
        texslot &s = useslot(c.slot, false);
        ASSERT_EQ(s.layers.length(), (int)c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); i++) {
            EXPECT_EQ(s.layers[i].kind, c.kinds[i]);
            EXPECT_STREQ(s.layers[i].name, c.names[i]);
        }
    }
    // A negative number -m reaches materialslots[m], so these two lines also pin the numbers of
    // water at 1 and lava at 5. Scripts and callers that use the plain numbers depend on that.
    EXPECT_EQ(&useslot(-1, false), &materialslots[MAT_WATER]);
    EXPECT_EQ(&useslot(-5, false), &materialslots[MAT_LAVA]);

    // Every letter, and a material's later layers go to it even with regular slots defined.
    runscript("texture lava \"l.png\"; texture u \"1\"; texture d \"2\"; texture g \"4\"; texture z \"6\"; texture e \"7\"");
    texslot &lava = materialslots[MAT_LAVA];
    ASSERT_EQ(lava.layers.length(), 6);
    // In script order after the diffuse layer: u is extra, d decal, g glow, z depth and e
    // environment map.
    const int kinds[] = {LAYER_DIFFUSE, LAYER_EXTRA, LAYER_DECAL, LAYER_GLOW, LAYER_DEPTH, LAYER_ENVMAP};
    for (int i = 0; i < 6; i++) EXPECT_EQ(lava.layers[i].kind, kinds[i]);
    EXPECT_EQ(slots.length(), 4);
    // A second "c" for the material adds a second diffuse layer.
    runscript("texture lava \"l2.png\"");
    EXPECT_EQ(lava.layers.length(), 7);

    // After a reset, layers follow the material that was addressed last...
    texturereset();
    runscript("texture n \"after.png\"");
    // texturereset emptied the regular slots but left lava as the target, so the normal layer
    // becomes lava's eighth.
    EXPECT_EQ(lava.layers.last().kind, LAYER_NORMAL);
    EXPECT_STREQ(lava.layers.last().name, "after.png");
    // ...until a regular slot starts.
    runscript("texture c \"r.png\"; texture n \"rn.png\"");
    // Still eight: rn.png went to the new slot 0, which now holds r.png and rn.png.
    EXPECT_EQ(lava.layers.length(), 8);
    EXPECT_EQ(slots[0]->layers.length(), 2);
    texturereset();
    // The last target was a regular slot and the reset removed it. The layer is dropped rather
    // than handed back to lava, whose count stays at eight.
    runscript("texture n \"lost.png\"");
    EXPECT_EQ(slotcount, 0);
    EXPECT_EQ(lava.layers.length(), 8);
}

TEST(TexSlots, LayerFieldsAreCleanedAndNamesNormalised) {
    slotstate state;
    std::string longname(400, 'x');
    // After the name come rotation, x offset, y offset and scale. All four are negative here and
    // each must be stored as 0.
    runscript("texture c \"sub/./dir/../a.png\" -3 -1 -2 -0.5");
    runscript(("texture n \"" + longname + "\" 2 7 9 1.5").c_str());
    const texlayer &a = slots[0]->layers[0], &b = slots[0]->layers[1];
    EXPECT_STREQ(a.name, "sub/a.png");
    EXPECT_EQ(a.rotation, 0);
    EXPECT_EQ(a.xoffset, 0);
    EXPECT_EQ(a.yoffset, 0);
    EXPECT_EQ(a.scale, 0);
    // Means not merged. Zero could not serve for that, since it is the index of the first layer,
    // the usual target of a merge.
    EXPECT_EQ(a.mergedinto, -1);
    EXPECT_EQ(a.tex, nullptr);
    // A name of 400 characters is cut to 259, not refused, and the fields after it are still read.
    EXPECT_EQ(strlen(b.name), 259u);
    EXPECT_EQ(b.rotation, 2);
    EXPECT_EQ(b.xoffset, 7);
    EXPECT_EQ(b.yoffset, 9);
    EXPECT_FLOAT_EQ(b.scale, 1.5f);
    // Scripts cannot change the count.
    consolecapture cap;
    // The capture swallows whatever the attempt prints; the wording is not checked, just that the
    // count stays at 1.
    runscript("slotcount 7");
    cap.finish();
    EXPECT_EQ(slotcount, 1);
}

TEST(TexSlots, ANinthLayerWarnsAndIsAdded) {
    slotstate state;
    runscript("texture c a; texture c b");
    // One diffuse layer and these seven make eight, the most that pass without the warning. The
    // capture starts afterwards, so the line checked below comes from the ninth.
    for (int i = 0; i < 7; i++) runscript("texture u x");
    consolecapture cap;
    runscript("texture u ninth");
    cap.finish();
    // The message says 2 for the slot at index 1.
    EXPECT_TRUE(cap.hasprefix("warning: too many textures in slot 2"));
    EXPECT_EQ(slots[1]->layers.length(), 9);
}

TEST(TexSlots, NoSlotPastTheLimit) {
    slotstate state;
    // Fills the array directly, one short of the limit. slotcount is a separate variable and has
    // to be brought into step by hand before the script runs.
    for (int i = 0; i < MAXSLOTS - 1; i++) slots.add(new texslot);
    slotcount = slots.length();
    runscript("texture c last.png");
    ASSERT_EQ(slotcount, MAXSLOTS);
    EXPECT_STREQ(slots.last()->layers[0].name, "last.png");
    // The refused slot must take its following layer down with it. If the normal layer were added
    // to the last slot instead, that slot would have two layers.
    runscript("texture c over.png; texture n over.png");
    EXPECT_EQ(slotcount, MAXSLOTS);
    EXPECT_EQ(slots.length(), MAXSLOTS);
    EXPECT_EQ(slots.last()->layers.length(), 1);
}

TEST(TexSlots, UnknownNumbersGiveSlotZeroOrTheDefaultSlot) {
    slotstate state;
    // With no slots defined, every number tried here gives one shared, empty default slot, so a
    // caller gets a usable reference even before a map has textures.
    texslot &none = useslot(3, false);
    EXPECT_EQ(none.layers.length(), 0);
    EXPECT_EQ(&useslot(-7, false), &none);
    EXPECT_EQ(&useslot(0, false), &none);
    // Loading an empty slot still marks it as loaded, although it has no layers to fetch.
    useslot(0, true);
    EXPECT_TRUE(none.loaded);
    runscript("texture c a.png; texture c b.png");
    // Two slots exist, so 2 is the first number past the end. The negative ones lie beyond the
    // materials. Once slot 0 exists it takes over from the default slot as the answer.
    for (int n : {-7, -100, 2, 65535, 1 << 20}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(&useslot(n, false), slots[0]);
    }
    EXPECT_EQ(&useslot(1, false), slots[1]);
    for (int m = 1; m < NUMMATERIALSLOTS; m++) EXPECT_EQ(&useslot(-m, false), &materialslots[m]);
    EXPECT_FALSE(slots[0]->loaded) << "nothing loads without the flag";
}

TEST(TexSlots, SlotShadersAndPendingParameters) {
    slotstate state;
    shaderentry fallback, glow;
    paramstate d;
    // Gives glow a default of 1, 1, 1 for pixel parameter 0, the same parameter that is declared
    // with other values below.
    d.kind = PARAM_PIXEL;
    d.index = 0;
    d.values[0] = d.values[1] = d.values[2] = 1;
    glow.defaults.add(d);
    stdshaderdefault = &fallback;
    EXPECT_EQ(slotshader(-1), nullptr) << "a material never defined";
    EXPECT_EQ(slotshader(0), &fallback);
    EXPECT_EQ(slotshader(-7), &fallback);

    runscript("texture c plain.png");
    nextslotshader = &glow;
    // Declared with no shader given, the parameter waits for the next slot. plain.png was defined
    // before this line and must not receive it.
    declareparam(nullptr, PARAM_PIXEL, 0, 2, 3, 4, 0);
    runscript("texture c bright.png; texture g \"./glow.png\" 1 2 0; texture glass g.png");
    EXPECT_EQ(slotshader(0), &fallback);
    EXPECT_EQ(slotshader(1), &glow);
    // Glass was defined while glow was still the next shader, so a material slot picks it up as a
    // regular slot does.
    EXPECT_EQ(slotshader(-3), &glow);
    // Only plain and bright are regular slots, so 2 names none and gets the default shader.
    EXPECT_EQ(slotshader(2), &fallback);
    ASSERT_EQ(slots[1]->params.length(), 1);
    // The declared values are 2, 3, 4 and 0, so index 1 holds 3 and not the default 1.
    EXPECT_EQ(slots[1]->params[0].values[1], 3);
    EXPECT_EQ(slots[0]->params.length(), 0);

    // The glow scale goes into a glow layer's key on the fixed path only.
    texslot &s = *slots[1];
    shaderpath = 0;
    // The key is built from the folder and cleaned name, then # with rotation 1, + with offsets
    // 2,0, and ? with the glow scale to two decimals. Each part changes the pixels, so each has to
    // tell textures apart.
    EXPECT_EQ(key(s, s.layers[1]), "packages/glow.png#1+2,0?2.00,3.00,4.00");
    shaderpath = 2;
    EXPECT_EQ(key(s, s.layers[1]), "packages/glow.png#1+2,0");
    s.layers[1].mergedinto = 0;
    // A merged layer's key starts with & because it is appended to the key of the layer it went
    // into. shaderpath is still 2 here, and the merged glow layer carries its scale all the same.
    EXPECT_EQ(key(s, s.layers[1]), "&packages/glow.png#1+2,0?2.00,3.00,4.00");
    // Rotation and offsets of zero add no suffix, so a plain layer shares its key with the bare
    // file name.
    EXPECT_EQ(key(*slots[0], slots[0]->layers[0]), "packages/plain.png");

    materialreset();
    EXPECT_EQ(slotshader(-3), nullptr);
    EXPECT_EQ(materialslots[MAT_GLASS].layers.length(), 0);
}

TEST(TexSlots, ResetsAndGrass) {
    slotstate state;
    runscript("autograss g.png");
    EXPECT_EQ(slotcount, 0);
    runscript("texture water w.png; texture c a.png; autograss tall.png; texture c b.png; autograss \"\"");
    // autograss goes to the newest regular slot, not to water, which was addressed before it.
    // tall.png therefore belongs to slot 0, since slot 1 did not exist yet.
    EXPECT_EQ(slots[0]->grass, std::string("packages/tall.png"));
    EXPECT_EQ(slots[1]->grass, std::string("data/grass.png"));
    runscript("autograss other.png");
    EXPECT_EQ(slots[1]->grass, std::string("packages/other.png"));
    runscript("texturereset");
    EXPECT_EQ(slotcount, 0);
    EXPECT_EQ(slots.length(), 0);
    EXPECT_EQ(materialslots[MAT_WATER].layers.length(), 1) << "material slots outlive texturereset";
    // Filled in by hand so that the reset has a grass name and a loaded flag to clear.
    materialslots[MAT_WATER].grass = newstring("x");
    materialslots[MAT_WATER].loaded = true;
    runscript("materialreset");
    EXPECT_EQ(materialslots[MAT_WATER].layers.length(), 0);
    EXPECT_EQ(materialslots[MAT_WATER].grass, nullptr);
    EXPECT_FALSE(materialslots[MAT_WATER].loaded);
}

TEST(TexSlots, TheWorldTextureScriptDefinesSlots) {
    slotstate state;
    consolecapture cap;
    ASSERT_TRUE(runcfgfile("data/textures.cfg"));
    cap.finish();
    EXPECT_GE(slotcount, 8) << "new cubes take slots up to 7";
    EXPECT_FALSE(materialslots[MAT_WATER].layers.empty());
    EXPECT_FALSE(materialslots[MAT_LAVA].layers.empty());
    for (int i = 0; i < slotcount; i++) {
        SCOPED_TRACE(i);
        texslot &s = *slots[i];
        ASSERT_FALSE(s.layers.empty());
        EXPECT_EQ(s.layers[0].kind, LAYER_DIFFUSE);
        // The test relies on LAYER_DIFFUSE being the lowest and LAYER_ENVMAP the highest of the
        // layer kinds a script can produce.
        for (int j = 0; j < s.layers.length(); j++) EXPECT_TRUE(s.layers[j].kind >= LAYER_DIFFUSE && s.layers[j].kind <= LAYER_ENVMAP);
    }
    // Looks through all captured lines, so a single unrecognised word in the script fails the test
    // and is printed with its line.
    for (auto &l : cap.lines) EXPECT_EQ(l.find("unknown"), std::string::npos) << l;
}

// --- loading, with a real GL context ---

struct TexSlotsGL : testing::Test {
    glwindow window;
    std::string home;
    fixedstring savedhome;
    // A pointer, since the slots may be reset only once SetUp has a window. Still being null also
    // tells TearDown, which runs after a skip too, that nothing was set up.
    slotstate *state = nullptr;
    bool savednpot = capnpot;

    void SetUp() override {
        bool opened = window.open(64, 64);
        if (!opened) GTEST_SKIP() << "no display";
        state = new slotstate;
        // Keeps image sizes as they are instead of scaling them to powers of two.
        capnpot = true;
        copystring(savedhome, homedir);
        // mkdtemp writes the chosen name over the X characters, so it needs an array and not a
        // string literal.
        char tmpl[] = "/tmp/kmtexslotXXXXXX";
        home = mkdtemp(tmpl);
        std::filesystem::create_directories(home + "/packages/ts");
        usehomedir(home.c_str());
    }
    void TearDown() override {
        if (!state) return;
        // Resets the slots while the GL context is still open; the window is closed last.
        delete state;
        capnpot = savednpot;
        copystring(homedir, savedhome);
        std::filesystem::remove_all(home);
        window.close();
    }
    // An image of w x h pixels, every one the same; channels 3 or 4 (RGB, RGBA) or 1 (grey).
    void write(const char *name, int w, int h, std::vector<uint8_t> pixel) {
        bytes data;
        for (int i = 0; i < w * h; i++) data.insert(data.end(), pixel.begin(), pixel.end());
        // These are PNG's colour types: 0 is grey, 2 is RGB and 6 is RGBA.
        int type = pixel.size() == 1 ? 0 : pixel.size() == 3 ? 2 : 6;
        // A failed assertion leaves just this helper, and the test that called it carries on.
        ASSERT_TRUE(writefile(home + "/packages/ts/" + name, png(w, h, type, data)));
    }
    // The first texel of the texture, as RGBA.
    static std::vector<int> texel(gltexture *t) {
        glBindTexture(GL_TEXTURE_2D, t->id);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        // Four bytes a texel, because the read below asks for RGBA whatever the texture stores. A
        // texture without alpha reads back as 255 there.
        std::vector<uint8_t> all(size_t(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
        return {all[0], all[1], all[2], all[3]};
    }
};

TEST_F(TexSlotsGL, LayersLoadOnFirstUseOnly) {
    shaderpath = 2;
    write("a.png", 4, 4, {10, 20, 30});
    runscript("texture c ts/a.png; texture c ts/a.png; texture c ts/a.png 1");
    texslot &s = useslot(0, false);
    EXPECT_EQ(s.layers[0].tex, nullptr);
    texslot &loaded = useslot(0, true);
    ASSERT_EQ(&loaded, &s);
    EXPECT_TRUE(s.loaded);
    gltexture *t = s.layers[0].tex;
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t, fallbacktexture);
    EXPECT_STREQ(t->name, "packages/ts/a.png");
    EXPECT_EQ(texel(t), (std::vector<int>{10, 20, 30, 255}));

    // Loaded once: the file going away changes nothing for the next use.
    std::filesystem::remove(home + "/packages/ts/a.png");
    useslot(0, true);
    EXPECT_EQ(s.layers[0].tex, t);
    // An equal layer shares the record; another rotation is a texture of its own.
    EXPECT_EQ(useslot(1, true).layers[0].tex, t);
    write("a.png", 4, 4, {10, 20, 30});
    // The file had to be written again first: a rotated layer has a key of its own, so its pixels
    // are read from disk anew.
    gltexture *turned = useslot(2, true).layers[0].tex;
    EXPECT_NE(turned, t);
    EXPECT_STREQ(turned->name, "packages/ts/a.png#1");

    // A new layer makes the slot load again.
    write("g.png", 4, 4, {1, 2, 3});
    runscript("texture g ts/g.png");
    // Adding a layer clears the flag, and the next use with true loads the slot again. Layer 0
    // then finds its record by key and keeps the same texture.
    EXPECT_FALSE(useslot(2, false).loaded);
    EXPECT_NE(useslot(2, true).layers[1].tex, nullptr);
    EXPECT_EQ(slots[2]->layers[0].tex, turned);
}

TEST_F(TexSlotsGL, ShaderPathMergesSpecularAndDepthIntoAlpha) {
    shaderpath = 2;
    write("d.png", 4, 4, {200, 100, 50});
    write("s.png", 2, 2, {30, 60, 91});      // another size: scaled to the diffuse's
    write("n.png", 4, 4, {128, 128, 255});
    write("z.png", 4, 4, {77});
    // Specular joins the diffuse layer and depth joins the normal layer, so four layers become two
    // textures, each with the second image in its alpha.
    runscript("texture c ts/d.png; texture s ts/s.png; texture n ts/n.png; texture z ts/z.png");
    texslot &s = useslot(0, true);
    ASSERT_EQ(s.layers.length(), 4);
    gltexture *diffuse = s.layers[0].tex, *normal = s.layers[2].tex;
    ASSERT_NE(diffuse, nullptr);
    ASSERT_NE(normal, nullptr);
    EXPECT_STREQ(diffuse->name, "packages/ts/d.png&packages/ts/s.png");
    EXPECT_STREQ(normal->name, "packages/ts/n.png&packages/ts/z.png");
    EXPECT_EQ(diffuse->bpp, 32);
    // The specular pixel 30, 60, 91 ends up as alpha 60 beside the unchanged diffuse colour.
    EXPECT_EQ(texel(diffuse), (std::vector<int>{200, 100, 50, 60}));
    EXPECT_EQ(texel(normal), (std::vector<int>{128, 128, 255, 77}));
    EXPECT_EQ(s.layers[1].tex, nullptr);
    EXPECT_EQ(s.layers[3].tex, nullptr);
    // A merged layer has no texture of its own; mergedinto holds the index of the layer that
    // carries it, here 0 for specular and 2 for depth.
    EXPECT_EQ(s.layers[1].mergedinto, 0);
    EXPECT_EQ(s.layers[3].mergedinto, 2);

    // The same combination in another slot is the same texture; the plain file is another.
    runscript("texture c ts/d.png; texture s ts/s.png; texture c ts/d.png");
    EXPECT_EQ(useslot(1, true).layers[0].tex, diffuse);
    gltexture *plain = useslot(2, true).layers[0].tex;
    EXPECT_NE(plain, diffuse);
    EXPECT_EQ(texel(plain)[3], 255);

    // Loading again after a new layer keeps the combined key.
    runscript("texture u ts/d.png");
    EXPECT_EQ(useslot(2, true).layers[0].tex, plain);
    texslot &again = *slots[1];
    // Clearing the flag by hand runs the load a second time on layers whose mergedinto is already
    // set. The key must come out the same.
    again.loaded = false;
    EXPECT_EQ(useslot(1, true).layers[0].tex, diffuse);
}

TEST_F(TexSlotsGL, FixedPathBakesNormalsAndDecals) {
    shaderpath = 0;
    write("d.png", 4, 4, {200, 100, 50});
    write("flat.png", 4, 4, {128, 128, 255});
    write("half.png", 4, 4, {128, 128, 191});
    write("away.png", 4, 4, {128, 128, 0});
    write("decal.png", 4, 4, {0, 255, 0, 51});
    write("s.png", 4, 4, {30, 60, 90});
    runscript("texture c ts/d.png; texture s ts/s.png; texture n ts/flat.png; texture z ts/s.png;"
              "texture c ts/d.png; texture n ts/half.png;"
              "texture c ts/d.png; texture n ts/away.png;"
              "texture c ts/d.png; texture d ts/decal.png");
    // The flat normal has z 255, a factor of 1, so slot 0 keeps its colour. For z 191, green is
    // 100 * 127 / 255 = 49.8, cut to 49. The decal's green is 255 * 51 / 255 + 100 * 204 / 255 =
    // 51 + 80 = 131.
    struct { int slot; std::vector<int> want; const char *key; } cases[] = {
        {0, {200, 100, 50, 255}, "packages/ts/d.png&packages/ts/flat.png"},
        // c * (2z - 255) / 255 with z 191: 200 * 127 / 255 = 99
        {1, {99, 49, 24, 255}, "packages/ts/d.png&packages/ts/half.png"},
        // A normal facing away darkens to black, never wraps round to bright.
        {2, {0, 0, 0, 255}, "packages/ts/d.png&packages/ts/away.png"},
        // (decal * a + c * (255 - a)) / 255 with a 51
        {3, {160, 131, 40, 255}, "packages/ts/d.png&packages/ts/decal.png"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.slot);
        texslot &s = useslot(c.slot, true);
        ASSERT_NE(s.layers[0].tex, nullptr);
        EXPECT_STREQ(s.layers[0].tex->name, c.key);
        EXPECT_EQ(texel(s.layers[0].tex), c.want);
    }
    // Specular and depth have no use here.
    texslot &first = *slots[0];
    // An unused layer gets the fallback texture, while null marks the normal layer that was baked
    // into the diffuse one.
    EXPECT_EQ(first.layers[1].tex, fallbacktexture);
    EXPECT_EQ(first.layers[3].tex, fallbacktexture);
    EXPECT_EQ(first.layers[2].tex, nullptr);
}

TEST_F(TexSlotsGL, FixedPathScalesGlow) {
    shaderpath = 0;
    shaderentry glowshader;
    paramstate d;
    d.kind = PARAM_PIXEL;
    d.values[0] = d.values[1] = d.values[2] = 1;
    glowshader.defaults.add(d);
    nextslotshader = &glowshader;
    declareparam(nullptr, PARAM_PIXEL, 0, 2, 0.5, -1, 0);
    write("d.png", 4, 4, {1, 1, 1});
    write("g.png", 4, 4, {100, 100, 100});
    runscript("texture c ts/d.png; texture g ts/g.png");
    gltexture *g = useslot(0, true).layers[1].tex;
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "packages/ts/g.png?2.00,0.50,-1.00");
    // Each channel of 100 is multiplied by its own factor: 2 gives 200, 0.5 gives 50, and -1 gives
    // -100, which is clamped to 0.
    EXPECT_EQ(texel(g), (std::vector<int>{200, 50, 0, 255}));
}

TEST_F(TexSlotsGL, MissingImagesGetTheFallback) {
    shaderpath = 2;
    write("s.png", 4, 4, {30, 60, 90});
    write("a.png", 4, 4, {1, 2, 3});
    runscript("texture c ts/missing.png; texture s ts/s.png; texture c \"<mad:0.5>ts/a.png\"");
    consolecapture cap;
    texslot &s = useslot(0, true);
    // a.png does exist, so the fallback here can come only from the modifier in front of its name.
    texslot &modified = useslot(1, true);
    cap.finish();
    EXPECT_EQ(s.layers[0].tex, fallbacktexture);
    // The specular layer counts as merged even though the diffuse image it belongs to could not be
    // loaded, so it is not fetched on its own.
    EXPECT_EQ(s.layers[1].tex, nullptr);
    EXPECT_EQ(s.layers[1].mergedinto, 0);
    EXPECT_TRUE(cap.hasprefix("could not load texture packages/ts/missing.png"));
    // Name modifiers are no part of layer names.
    EXPECT_EQ(modified.layers[0].tex, fallbacktexture);
}

TEST_F(TexSlotsGL, EnvironmentLayersFetchNamedCubeMaps) {
    if (!capcubemap) GTEST_SKIP() << "no cube maps";
    shaderpath = 2;
    for (const char *face : {"ft", "bk", "lf", "rt", "dn", "up"}) write((std::string("cube_") + face + ".png").c_str(), 4, 4, {5, 6, 7});
    runscript("texture c ts/none.png; texture e ts/cube; texture e ts/nocube;"
              "texture c ts/none.png; texture e ts/cube");
    consolecapture cap;
    texslot &s = useslot(0, true);
    cap.finish();
    ASSERT_NE(s.layers[1].tex, nullptr);
    // One record stands for all six faces, and the star in its name takes the place of the face
    // suffix.
    EXPECT_STREQ(s.layers[1].tex->name, "packages/ts/cube_*.png");
    EXPECT_EQ(s.layers[2].tex, nullptr);
    EXPECT_TRUE(cap.hasprefix("could not load envmap ts/nocube"));
    // On the fixed path only material slots take cube maps.
    shaderpath = 0;
    // Slot 1 is first loaded here, after the switch to the fixed path, so its cube map is skipped.
    EXPECT_EQ(useslot(1, true).layers[1].tex, nullptr);
    runscript("texture glass ts/none.png; texture e ts/cube");
    // Glass gets the very record that slot 0 fetched on the shader path; cube maps are shared by
    // name like other textures.
    EXPECT_EQ(useslot(-MAT_GLASS, true).layers[1].tex, s.layers[1].tex);
}

TEST_F(TexSlotsGL, PreviewIsASmallCopyReportingTheFullSize) {
    shaderpath = 2;
    write("wide.png", 128, 32, {9, 8, 7});
    write("small.png", 16, 8, {9, 8, 7});
    runscript("texture c ts/wide.png; texture c ts/small.png; texture c ts/none.png");
    gltexture *p = slotpreview(*slots[0]);
    ASSERT_NE(p, fallbacktexture);
    EXPECT_STREQ(p->name, "<thumbnail>packages/ts/wide.png");
    // The record reports the file's 128 x 32, while the texels uploaded are 64 x 32. The width
    // alone is reduced, so the copy does not keep the image's proportions.
    EXPECT_EQ(p->w, 128);
    EXPECT_EQ(p->h, 32);
    glBindTexture(GL_TEXTURE_2D, p->id);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    // The <thumbnail> prefix gives the copy a key of its own, so a second call finds it without
    // being confused with the full texture.
    EXPECT_EQ(slotpreview(*slots[0]), p);
    EXPECT_EQ(slotpreview(*slots[1])->w, 16);
    EXPECT_EQ(slotpreview(*slots[2]), fallbacktexture);
    EXPECT_EQ(slots[0]->layers[0].tex, nullptr) << "a preview loads no slot";
}

} // namespace
