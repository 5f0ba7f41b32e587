// Bitmap fonts: metrics, wrapping points, the text screen size, and what drawing puts on screen.
#include <gtest/gtest.h>

#include <string>

#include "core/engine.h"
#include "glwindow.h"
#include "ui/ui.h"

namespace {

// A font of known metrics and no image: every glyph 10 wide except "#" (defined with width 0, so
// the default 16), line height 64, space 16.
struct measurefont : ::testing::Test {
    bitmapfont *saved = curfont;
    void SetUp() override {
        testing::internal::CaptureStdout();
        runscript("font measure \"data/no_such_measure_font.png\" 16 64 0 0 0 0");
        for (int c = 33; c <= 126; c++) {
            fixedstring line;
            formatstr(line, "fontchar %d 0 %d 0", (c - 33) * 16, c == '#' ? 0 : 10);
            runscript(line);
        }
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(usefont("measure"));
    }
    void TearDown() override { curfont = saved; }
};

TEST_F(measurefont, GlyphsTakeTheirDefinedSizes) {
    ASSERT_EQ(curfont->glyphs.length(), 94);
    EXPECT_EQ(curfont->glyphs['#' - 33].w, 16);
    EXPECT_EQ(curfont->glyphs['#' - 33].h, 64);
    EXPECT_EQ(curfont->glyphs['a' - 33].w, 10);
    EXPECT_FALSE(usefont("no such font"));
    EXPECT_STREQ(curfont->name, "measure");
}

TEST_F(measurefont, MeasureText) {
    struct {
        const char *text;
        int n, width;
    } cases[] = {
        {"\f3abc", -1, 33},       // a colour code has no width
        {"\f3abc", 3, 11},        // but uses two bytes of n
        {"", -1, 0},
        {"abc", 0, 0},
        {"a b", -1, 11 + 16 + 11},
        {"#", -1, 17},            // width 0 took the default
        {"a\t", -1, 128},         // tab stops every 8 spaces, from 0
        {"\x80\xff\x01\x7f", -1, 0}, // high bytes, control characters and codes past the last glyph
        {"ab\f", -1, 22},         // a form feed at the end ends the text
        {"a\fzb", -1, 22},
        {"abcdef", 100, 66},      // n past the end
    };
    for (auto &c : cases) EXPECT_EQ(measuretext(c.text, c.n), c.width) << '"' << c.text << "\" n " << c.n;
    bitmapfont *f = curfont;
    curfont = nullptr;
    EXPECT_EQ(measuretext("abc"), 0);
    curfont = f;
}

TEST_F(measurefont, CharAdvance) {
    struct {
        int c, x, after;
    } cases[] = {
        {'\t', 5, 128}, {'\t', 128, 256}, {'\t', 0, 128}, {' ', 3, 19}, {'a', 0, 11}, {200, 7, 7}, {'\n', 7, 7},
    };
    for (auto &c : cases) EXPECT_EQ(charadvance(c.c, c.x), c.after) << "char " << c.c << " at " << c.x;
}

TEST_F(measurefont, TextFitChars) {
    struct {
        const char *text;
        int max, index;
    } cases[] = {
        {"abcdef", 33, 3},      // 33 still fits, the fourth glyph passes it
        {"abc", 1000, 3},       // everything fits: the length
        {"\f3abcdef", 22, 4},   // colour codes are skipped in pairs
        {"abc\f", 1000, 4},
        {"a", 5, 0},            // the first glyph already passes
        {"", 10, 0},
    };
    for (auto &c : cases) EXPECT_EQ(textfitchars(c.text, c.max), c.index) << '"' << c.text << "\" max " << c.max;
}

TEST_F(measurefont, RedefiningAFontEmptiesItsGlyphs) {
    testing::internal::CaptureStdout();
    runscript("font redo \"data/no_such_redo.png\" 8 20 0 0 0 0; fontchar 0 0 5 0; fontchar 0 0 6 0");
    runscript("font redo \"data/no_such_redo.png\" 9 30 0 0 0 0; fontchar 0 0 7 0");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(usefont("redo"));
    EXPECT_EQ(curfont->glyphs.length(), 1);
    EXPECT_EQ(curfont->defaulth, 30);
    EXPECT_EQ(measuretext("!\" "), 8 + 0 + 9);
}

TEST(TextScreen, FitsAtLeast640By480WithTheWindowsAspect) {
    struct {
        int w, h, fw, fh;
    } cases[] = {
        {320, 240, 640, 480}, {800, 450, 853, 480}, {500, 400, 640, 512}, {1024, 768, 1024, 768},
        {640, 480, 640, 480}, {1280, 200, 3072, 480},
        // unusable sizes never divide by zero
        {0, 0, 640, 480}, {640, 0, 640, 480}, {0, 480, 640, 480}, {-5, 100, 640, 480},
        // extreme ones stay small enough to be tripled
        {1, 100000, 640, 1 << 24}, {100000, 1, 1 << 24, 480},
    };
    for (auto &c : cases) {
        int w = c.w, h = c.h;
        textscreenfit(w, h);
        EXPECT_EQ(w, c.fw) << c.w << " x " << c.h;
        EXPECT_EQ(h, c.fh) << c.w << " x " << c.h;
    }
}

// Drawing with the generated default font in a real window, one unit per pixel.
struct fontdraw : ::testing::Test {
    glwindow win;
    void SetUp() override {
        if (!win.open(320, 240)) GTEST_SKIP() << "no display";
        ASSERT_NE(curfont, nullptr);
        win.begin2d(320, 240);
        win.clear(0, 0, 0);
    }
    void TearDown() override { win.close(); }

    // The brightest pixel between columns x1 and x2 over the font's line from row y.
    rgbpixel brightest(const std::vector<unsigned char> &img, int x1, int x2, int y) {
        rgbpixel best = {0, 0, 0};
        for (int py = y; py < y + curfont->defaulth && py < win.h; py++)
            for (int px = x1; px < x2 && px < win.w; px++) {
                rgbpixel p = pixelat(img, win.w, px, py);
                if (p.r + p.g + p.b > best.r + best.g + best.b) best = p;
            }
        return best;
    }
    int litpixels(const std::vector<unsigned char> &img) {
        int n = 0;
        for (size_t i = 0; i < img.size(); i++) n += img[i] > 32;
        return n;
    }
};

TEST_F(fontdraw, GlyphsLandInsideTheirBoxes) {
    int before = statextraverts;
    drawtext("Hi H", 20, 30);
    EXPECT_EQ(statextraverts - before, 12); // three glyphs; the space draws nothing
    auto img = win.read();
    int width = measuretext("Hi H"), height = curfont->defaulth;
    int inside = 0;
    for (int y = 0; y < win.h; y++)
        for (int x = 0; x < win.w; x++) {
            rgbpixel p = pixelat(img, win.w, x, y);
            bool lit = p.r > 64;
            bool inbox = x >= 20 && x < 20 + width && y >= 30 && y < 30 + height;
            if (lit && !inbox) ADD_FAILURE() << "lit pixel outside the text at " << x << "," << y;
            inside += lit && inbox;
        }
    // Strokes of real letters: a good share of the box, far from all of it.
    EXPECT_GT(inside, width * height / 20);
    EXPECT_LT(inside, width * height / 2);
}

TEST_F(fontdraw, ColourCodesSaveRestoreAndFallBack) {
    // red H, saved; blue H; restored red H; unknown code: the call's green; restoring with nothing
    // saved keeps blue.
    const char *text = "\f3H\fs\f1H\frH\f9H\f1\frH";
    drawtextrgba(text, 4, 10, 0, 255, 0, 255);
    auto img = win.read();
    const char *ends[] = {"\f3H", "\f3H\fs\f1H", "\f3H\fs\f1H\frH", "\f3H\fs\f1H\frH\f9H", text};
    enum { RED, BLUE, GREEN };
    int expected[] = {RED, BLUE, RED, GREEN, BLUE};
    int x = 4;
    for (int i = 0; i < 5; i++) {
        int x2 = 4 + measuretext(ends[i]);
        rgbpixel p = brightest(img, x, x2, 10);
        int got = p.r > p.g + 80 && p.r > p.b + 80 ? RED : (p.b > p.r + 80 ? BLUE : (p.g > p.r + 80 && p.g > p.b + 80 ? GREEN : -1));
        EXPECT_EQ(got, expected[i]) << "glyph " << i << ": " << p.r << "," << p.g << "," << p.b;
        x = x2;
    }
}

TEST_F(fontdraw, StrayCodesAndBadGlyphsDrawSafely) {
    // Exactly sized, so reading past the terminator would be caught.
    std::vector<char> trailing = {'H', '\f', 0};
    int before = statextraverts;
    drawtext(trailing.data(), 4, 4);
    EXPECT_EQ(statextraverts - before, 4);

    // Rectangles far outside the image sample only its edge, which the font leaves clear.
    testing::internal::CaptureStdout();
    runscript("font outside \"data/font.png\" 16 64 0 0 0 0; fontchar 30000 30000 20 0; fontchar -3000 -3000 20 0");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(usefont("outside"));
    win.clear(0, 0, 0);
    drawtext("!\"!", 4, 100);
    EXPECT_EQ(litpixels(win.read()), 0);
    EXPECT_EQ(measuretext("!\"!"), 63);
}

TEST_F(fontdraw, MissingImageDrawsTheFallback) {
    testing::internal::CaptureStdout();
    runscript("font noimage \"data/no_such_font_image.png\" 16 64 0 0 0 0; fontchar 0 0 20 0");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no_such_font_image"), std::string::npos) << out;
    ASSERT_TRUE(usefont("noimage"));
    EXPECT_EQ(curfont->texture, fallbacktexture);
    drawtext("!", 50, 50);
    auto img = win.read();
    EXPECT_GT(brightest(img, 50, 70, 50).r, 20);
    EXPECT_EQ(pixelat(img, win.w, 75, 80).r, 0);
}

} // namespace
