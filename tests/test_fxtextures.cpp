// The generated particle and lens-flare textures load as the effects load them, none of them falling
// back to the checkerboard.
#include <gtest/gtest.h>

#include "consolecapture.h"
#include "effects/effects.h"
#include "glwindow.h"
#include "render/render.h"

namespace {

// Loads the effect textures in a real GL window and compares each with a table of file, size and
// colour depth. The table is matched by index, so it must follow the order of fxtexturefiles.
struct expectedtexture {
    const char *file;
    int size, bpp;
};

// In the order of the particle texture table.
const expectedtexture particletextures[NUMFXTEXTURES] = {
    {"data/ostrin/base.png", 64, 32},  {"data/ostrin/ball1.png", 64, 32}, {"data/ostrin/smoke.png", 128, 32},
    {"data/ostrin/ball2.png", 64, 32}, {"data/ostrin/ball3.png", 64, 32}, {"data/flare.jpg", 128, 24},
    {"data/ostrin/spark.png", 64, 32}, {"data/explosion.jpg", 128, 24},  {"data/blood.png", 128, 32},
    {"data/lightning.jpg", 128, 24},
};

} // namespace

TEST(FxTextures, everyparticletextureandtheatlasload) {
    glwindow window;
    if (!window.open(64, 64)) GTEST_SKIP() << "no display";
    // Catches whatever loading prints; a texture that complains fails the test even if a pointer
    // comes back.
    consolecapture cap;
    fxloadtextures();
    gltexture *atlas = gettexture("data/lensflares.png", 0, true, true);
    cap.finish();
    EXPECT_TRUE(cap.lines.empty()) << cap.out;
    for (int i = 0; i < NUMFXTEXTURES; i++) {
        const expectedtexture &e = particletextures[i];
        SCOPED_TRACE(e.file);
        EXPECT_STREQ(fxtexturefiles[i], e.file);
        // Must stop here on null, because the size checks below dereference the pointer.
        ASSERT_NE(fxtextures[i], nullptr);
        // A failed load can still give a usable pointer, so being non-null is not enough.
        EXPECT_NE(fxtextures[i], fallbacktexture) << "(built by the assets target)";
        EXPECT_EQ(fxtextures[i]->w, e.size);
        EXPECT_EQ(fxtextures[i]->h, e.size);
        EXPECT_EQ(fxtextures[i]->bpp, e.bpp);
    }
    ASSERT_NE(atlas, nullptr);
    EXPECT_NE(atlas, fallbacktexture);
    EXPECT_EQ(atlas->w, 256);
    EXPECT_EQ(atlas->h, 256);
    EXPECT_EQ(atlas->bpp, 32);
    // The global table outlives this window, so its entries are cleared after closing to leave no
    // dangling pointers.
    window.close();
    // closing freed them
    for (gltexture *&t : fxtextures) t = nullptr;
}
