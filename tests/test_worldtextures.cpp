// The generated world textures and the slots data/textures.cfg makes of them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "consolecapture.h"
#include "core/command.h"
#include "core/files.h"
#include "glwindow.h"
#include "render/render.h"
#include "render/shader.h"

namespace {

// One slot as the script should leave it. Layers are compared by position, so their order counts
// as much as their contents.
struct expectedslot {
    int number;
    std::vector<std::pair<int, const char *>> layers; // kind, file under packages/
};

// Slots may share a file, as 1 and 2 do with the stone. Slots -1 and -5 hold two layers of kind 0,
// which only their order tells apart.
const expectedslot expectedslots[] = {
    {0, {{0, "textures/sky.png"}}},
    {1, {{0, "textures/stone.png"}}},
    {2, {{0, "textures/stone.png"}, {3, "textures/stone_normal.png"}}},
    {3, {{0, "textures/brick.png"}, {3, "textures/brick_normal.png"}}},
    {4, {{0, "textures/wood.png"}}},
    {5, {{0, "textures/metal.png"}, {3, "textures/metal_normal.png"}, {5, "textures/metal_spec.png"}}},
    {6, {{0, "textures/lavarock.png"}, {4, "textures/lavarock_glow.png"}}},
    {7, {{0, "textures/grass.png"}, {3, "textures/grass_normal.png"}}},
    {8, {{0, "textures/brick.png"}}},
    {9, {{0, "textures/metal.png"}}},
    {10, {{0, "textures/grass.png"}}},
    {11, {{0, "textures/lavarock.png"}}},
    {-1, {{0, "textures/water.png"}, {0, "textures/waterfall.png"}, {3, "textures/water_normal.png"}, {1, "textures/water_dudv.png"}}},
    {-5, {{0, "textures/lava.png"}, {0, "textures/lavafall.png"}}},
};
// Slots 0 to 11. The negative ones in the table are not part of slotcount, so a new regular slot
// needs both a row above and a higher number here.
const int regularslots = 12;

// Goes through the map settings, as a map load does, rather than running the texture script
// directly. What it prints is captured and dropped.
void runtexturescript() {
    testing::internal::CaptureStdout();
    runscript("exec \"data/default_map_settings.cfg\"");
    testing::internal::GetCapturedStdout();
}

// Run at both ends of the slot tests, so that they neither start from slots set up earlier nor
// leave their own behind.
void clearslots() {
    texturereset();
    materialreset();
}

} // namespace

TEST(WorldTextures, generatedfilesare256squareimages) {
    std::vector<std::string> seen;
    for (auto &s : expectedslots)
        for (auto &l : s.layers) {
            std::string path = std::string("packages/") + l.second;
            SDL_Surface *img = readimage(path.c_str());
            // Has to stop the test, as the lines below read through the pointer.
            ASSERT_NE(img, nullptr) << path << " (built by the assets target)";
            EXPECT_EQ(img->w, 256) << path;
            EXPECT_EQ(img->h, 256) << path;
            EXPECT_EQ(img->format->BitsPerPixel, 24) << path;
            SDL_FreeSurface(img);
        }
}

// The map settings run the script on every map load: the slots must come out the same each time.
TEST(WorldTextures, mapsettingsdefinetheslots) {
    clearslots();
    // A leftover slot from before the script. If the script did not empty the list first, this one
    // would shift the numbers and push the count past 12; the second pass would likewise show
    // slots being appended.
    runscript("texture c \"textures/stray.png\"");
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        runtexturescript();
        EXPECT_EQ(slotcount, regularslots);
        for (auto &s : expectedslots) {
            SCOPED_TRACE(s.number);
            texslot &slot = useslot(s.number, false);
            // Stops here on a different length, because the loop below indexes both lists with the
            // same i.
            ASSERT_EQ(slot.layers.length(), (int)s.layers.size());
            for (size_t i = 0; i < s.layers.size(); i++) {
                EXPECT_EQ(slot.layers[i].kind, s.layers[i].first);
                EXPECT_STREQ(slot.layers[i].name, s.layers[i].second);
            }
        }
        EXPECT_EQ(useslot(-5, false).layers[0].scale, 2.0f);
    }
    clearslots();
}

// On a real context every layer loads from its file; none falls back to the checkerboard.
TEST(WorldTextures, everyslotloads) {
    glwindow window;
    bool opened = window.open(64, 64);
    if (!opened) GTEST_SKIP() << "no display";
    clearslots();
    runtexturescript();
    // Starts after the script has run, so the output searched below comes from loading the slots.
    consolecapture cap;
    for (auto &s : expectedslots) {
        // Passing true asks for the textures too, where the test above passes false and looks only
        // at the definitions.
        texslot &slot = useslot(s.number, true);
        EXPECT_TRUE(slot.loaded) << s.number;
        for (int i = 0; i < slot.layers.length(); i++) {
            const texlayer &l = slot.layers[i];
            // A layer merged into another is used through that layer's texture, so its own is not
            // checked.
            if (l.mergedinto >= 0) continue;
            // The fixed-function path gives regular slots' extra layers the fallback on purpose.
            if (!shaderpath && s.number >= 0 && l.kind != 0 && l.kind != 4) continue;
            ASSERT_NE(l.tex, nullptr) << s.number << " " << l.name;
            EXPECT_NE(l.tex, fallbacktexture) << s.number << " " << l.name;
            EXPECT_EQ(l.tex->w, 256) << l.name;
        }
    }
    cap.finish();
    EXPECT_FALSE(cap.hasprefix("could not load texture")) << cap.out;
    if (shaderpath) {
        texslot &metal = useslot(5, false);
        EXPECT_EQ(metal.layers[2].mergedinto, 0) << "specular map in the diffuse alpha";
        // The files are 24 bit, as the first test checks; 32 shows that the merge added an alpha
        // channel to the diffuse texture.
        EXPECT_EQ(metal.layers[0].tex->bpp, 32);
    }
    // Done before the window closes, while there is still a GL context for releasing textures.
    clearslots();
    window.close();
}
