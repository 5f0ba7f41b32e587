// Video settings: the restart notice and the settings that cannot change while the window is open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "consolecapture.h"
#include "core/engine.h"
#include "glwindow.h"
#include "ui/ui.h"

namespace {

const char *LONGNOTICE = "\f7Please restart Kestrelmoor with the -r command-line option for this setting to take effect.";
const char *SHORTNOTICE = "\f7Please restart Kestrelmoor for this setting to take effect.";

struct VideoTest : ::testing::Test {
    int savedw = scr_w, savedh = scr_h, savedfull = fullscreen, savedreal = realfullscreen;
    void SetUp() override {
        testing::internal::CaptureStdout();
        consoleprint("videotest mark");
    }
    void TearDown() override {
        testing::internal::GetCapturedStdout();
        scr_w = savedw;
        scr_h = savedh;
        fullscreen = savedfull;
        realfullscreen = savedreal;
        restartedwithr = false;
        parsingoptions = false;
    }
    static bool markedlast() { return strstr(consolelines[0], "videotest mark") != nullptr; }
};

TEST_F(VideoTest, RestartNoticeDependsOnHowTheProgramStarted) {
    restartedwithr = false;
    runscript("scr_w 800");
    EXPECT_EQ(scr_w, 800);
    EXPECT_STREQ(consolelines[0], LONGNOTICE);
    restartedwithr = true;
    runscript("depthbits 24");
    EXPECT_STREQ(consolelines[0], SHORTNOTICE);
    parsingoptions = true;
    EXPECT_FALSE(restartnotice());
    runscript("stencilbits 8");
    EXPECT_STREQ(consolelines[1], LONGNOTICE);
    EXPECT_STREQ(consolelines[0], SHORTNOTICE);
}

TEST_F(VideoTest, ScreenresStoresWithoutRangeCheck) {
    runscript("screenres 100 100");
    EXPECT_EQ(scr_w, 100);
    EXPECT_EQ(scr_h, 100);
    EXPECT_STREQ(consolelines[0], LONGNOTICE);
}

TEST_F(VideoTest, FullscreenCannotLeaveTheWindowsMode) {
    realfullscreen = 0;
    fullscreen = 0;
    runscript("fullscreen 0");
    EXPECT_TRUE(markedlast());
    runscript("fullscreen 1");
    EXPECT_EQ(fullscreen, 0);
    EXPECT_STREQ(consolelines[0], "\f7\"fullscreen\" variable not supported on this platform. Use the -t command-line option.");
}

// The screens on a 640 x 480 window: the text screen is 640 x 480, the screens' projection 1920 x
// 1440, three units to a pixel.
struct screens : ::testing::Test {
    glwindow win;
    bool savedbetween = betweenframes;
    void SetUp() override {
        if (!win.open(640, 480)) GTEST_SKIP() << "no display";
    }
    void TearDown() override {
        betweenframes = savedbetween;
        win.close();
    }
    // A font 64 units high and without glyphs, for the bars' metrics.
    void barfont() {
        testing::internal::CaptureStdout();
        runscript("font bar64 \"data/no_such_bar_font.png\" 16 64 0 0 0 0");
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(usefont("bar64"));
    }
    static bool near(rgbpixel p, int r, int g, int b) { return abs(p.r - r) <= 3 && abs(p.g - g) <= 3 && abs(p.b - b) <= 3; }
};

TEST_F(screens, ProgressBarShape) {
    barfont();
    win.begin2d(1920, 1440);
    glDisable(GL_TEXTURE_2D);
    win.clear(0, 0, 0);
    drawprogressbar(640, 4, 1, 1, 1, 1);
    drawprogressbar(640, 6, 0.5f, 1, 1, 1);
    auto img = win.read();
    auto lit = [&](int ux, int uy) { return pixelat(img, win.w, ux / 3, uy / 3).r > 128; };
    // Row 4 spans 256 to 384; the straight part runs from 128 to 1792 and the round ends reach 64
    // further, so only their middles get there.
    EXPECT_TRUE(lit(1000, 262));
    EXPECT_TRUE(lit(1000, 378));
    EXPECT_FALSE(lit(1000, 250));
    EXPECT_FALSE(lit(1000, 390));
    EXPECT_TRUE(lit(75, 320));
    EXPECT_FALSE(lit(45, 320));
    EXPECT_TRUE(lit(1845, 320));
    EXPECT_FALSE(lit(1866, 320));
    EXPECT_FALSE(lit(75, 262)); // the rounded corner
    // Half a bar: the straight part ends at 128 + 1664 / 2 = 960.
    EXPECT_TRUE(lit(1010, 448));
    EXPECT_FALSE(lit(1040, 448));
}

TEST_F(screens, ProgressScreenOnlyBetweenFrames) {
    barfont();
    win.clear(0, 0, 0);
    betweenframes = false;
    showprogressbars(0.5f, "", 0.25f, "", fallbacktexture->id);
    auto shown = win.read();
    for (size_t i = 0; i < shown.size(); i++) ASSERT_EQ(shown[i], 0) << "drew inside a frame";

    betweenframes = true;
    showprogressbars(0.5f, "", 0.25f, "", fallbacktexture->id);
    shown = win.read();
    auto at = [&](int ux, int uy) { return pixelat(shown, win.w, ux / 3, uy / 3); };
    EXPECT_TRUE(near(at(300, 320), 0, 128, 255));  // bar 1, done part
    EXPECT_TRUE(near(at(1500, 320), 0, 0, 204));   // bar 1, background
    EXPECT_TRUE(near(at(300, 448), 191, 0, 0));    // bar 2, done part
    EXPECT_TRUE(near(at(1200, 448), 128, 0, 0));   // bar 2, background
    // The preview, 256 x 256 screen units centred at the bottom: the fallback's checkerboard.
    rgbpixel p = pixelat(shown, win.w, 208, 240);
    EXPECT_TRUE(near(p, 224, 64, 224)) << p.r << "," << p.g << "," << p.b;

    // Without a caption for bar 1 and with bar 2 at 0 nothing is drawn over the screen.
    win.clear(0, 0, 0);
    showprogressbars(0.5f, nullptr, 0, "ignored", 0);
    shown = win.read();
    for (size_t i = 0; i < shown.size(); i++) ASSERT_EQ(shown[i], 0) << "drew without bars";
}

TEST_F(screens, ProgressCaptionsAreDrawn) {
    betweenframes = true;
    win.clear(0, 0, 0);
    showprogressbars(0, "loading map", 0, nullptr, 0);
    auto shown = win.read();
    // The caption starts at 2F and sits on bar 1's row; its letters are white over the dark blue.
    int fh = curfont->defaulth, white = 0;
    for (int y = (4 * fh + fh / 2) / 3; y < (5 * fh + fh / 2) / 3; y++)
        for (int x = 2 * fh / 3; x < 320; x++) {
            rgbpixel p = pixelat(shown, win.w, x, y);
            white += p.r > 160 && p.g > 160;
        }
    EXPECT_GT(white, 20);
}

TEST_F(screens, LoadScreenLayout) {
    showloadscreen("initializing...", fallbacktexture);
    int fh = curfont->defaulth;
    auto img = win.read(); // drawn twice, so the buffer behind the shown one holds it too
    // Background below the logo, beside the preview.
    EXPECT_TRUE(near(pixelat(img, win.w, 40, 450), 38, 38, 38));
    // The logo covers 64..576 x 128..384 and draws over the preview, whose lower part shows below.
    int logo = 0;
    for (int y = 130; y < 380; y += 10)
        for (int x = 70; x < 570; x += 10) logo += !near(pixelat(img, win.w, x, y), 38, 38, 38);
    EXPECT_GT(logo, 200);
    rgbpixel p = pixelat(img, win.w, 208, 400);
    EXPECT_TRUE(near(p, 32, 32, 32)) << p.r << "," << p.g << "," << p.b;
    // The message at a third of its size, from x 70 and y F/2 + 2F in the tripled units.
    int text = 0;
    for (int y = (fh / 2 + 2 * fh) / 3; y < (fh / 2 + 3 * fh) / 3; y++)
        for (int x = 70 / 3; x < 150; x++) text += pixelat(img, win.w, x, y).r > 120;
    EXPECT_GT(text, 10);
}

struct screenshotfile : ::testing::Test {
    glwindow win;
    std::string dir, home;
    int savedmillis = gamemillis;
    void SetUp() override {
        char tmpl[] = "/tmp/kmshotXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        home = dir + "/home";
        usehomedir(home.c_str());
        // An odd width, so the image's rows are padded and GL's are not.
        if (!win.open(101, 61)) GTEST_SKIP() << "no display";
    }
    void TearDown() override {
        win.close();
        usehomedir("");
        gamemillis = savedmillis;
        std::filesystem::remove_all(dir);
    }
    // Top half red, bottom half blue.
    void drawhalves() {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, win.w, win.h / 2);
        win.clear(0, 0, 1);
        glScissor(0, win.h / 2, win.w, win.h - win.h / 2);
        win.clear(1, 0, 0);
        glDisable(GL_SCISSOR_TEST);
    }
    static rgbpixel bmppixel(SDL_Surface *s, int x, int y) {
        Uint8 *p = static_cast<Uint8 *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
        Uint32 v = p[0] | p[1] << 8 | p[2] << 16;
        Uint8 r, g, b;
        SDL_GetRGB(v, s->format, &r, &g, &b);
        return {r, g, b};
    }
    static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
    static std::string contents(const std::string &path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void put(const std::string &path, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // What the script printed, as one line (the console wraps long ones) without its colour.
    static std::string shoot(const std::string &script) {
        consolecapture con;
        runscript(script.c_str());
        con.finish();
        std::string text;
        for (const std::string &l : con.lines) text += l;
        return text.rfind("\f3", 0) == 0 ? text.substr(2) : text;
    }
};

TEST_F(screenshotfile, SavedTopRowFirst) {
    drawhalves();
    runscript("screenshot shot.bmp");
    SDL_Surface *s = SDL_LoadBMP((home + "/shot.bmp").c_str());
    ASSERT_NE(s, nullptr) << SDL_GetError();
    EXPECT_EQ(s->w, 101);
    EXPECT_EQ(s->h, 61);
    ASSERT_EQ(s->format->BitsPerPixel, 24);
    struct {
        int x, y, r, g, b;
    } cases[] = {{0, 0, 255, 0, 0}, {100, 0, 255, 0, 0}, {50, 29, 255, 0, 0}, {0, 60, 0, 0, 255}, {100, 60, 0, 0, 255}, {50, 31, 0, 0, 255}};
    for (auto &c : cases) {
        rgbpixel p = bmppixel(s, c.x, c.y);
        EXPECT_EQ(p.r, c.r) << c.x << "," << c.y;
        EXPECT_EQ(p.g, c.g) << c.x << "," << c.y;
        EXPECT_EQ(p.b, c.b) << c.x << "," << c.y;
    }
    SDL_FreeSurface(s);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home), {}), 1) << "a temporary file was left";
}

TEST_F(screenshotfile, DefaultNamesInTheHomeDirectoryNeverRepeat) {
    gamemillis = 12345;
    drawhalves();
    char empty[1] = "";
    screenshot(empty);
    EXPECT_TRUE(exists(home + "/screenshot_12345.bmp"));
    // The same moment again (another run, say) takes the next free name.
    std::string first = contents(home + "/screenshot_12345.bmp");
    win.clear(0, 1, 0);
    screenshot(empty);
    EXPECT_TRUE(exists(home + "/screenshot_12345_1.bmp"));
    EXPECT_EQ(contents(home + "/screenshot_12345.bmp"), first);
    EXPECT_NE(contents(home + "/screenshot_12345_1.bmp"), first);
    // A name without an extension gets .bmp.
    runscript("screenshot plain");
    EXPECT_TRUE(exists(home + "/plain.bmp"));
}

// Anything but a plain .bmp name in the home directory is refused with one line, and no file that
// is already there is replaced: not the user's own, not an earlier screenshot.
TEST_F(screenshotfile, OnlyNewBmpFilesInTheHomeDirectory) {
    drawhalves();
    const std::string mine = "the user's own";
    for (const char *f : {"/home/packages/base/mywork.ogz", "/home/autoexec.cfg", "/home/kept.bmp", "/x.bmp", "/home/sub/x.bmp"})
        put(dir + f, mine);
    struct refused {
        std::string name, line;
    } cases[] = {
        {"../x.bmp", "can only write screenshots as .bmp files in the home directory: ../x.bmp"},
        {dir + "/x.bmp", "can only write screenshots as .bmp files in the home directory: " + dir + "/x.bmp"},
        {"packages/base/mywork.ogz", "can only write screenshots as .bmp files in the home directory: packages/base/mywork.ogz"},
        {"sub/x.bmp", "can only write screenshots as .bmp files in the home directory: sub/x.bmp"},
        {"sub\\x.bmp", "can only write screenshots as .bmp files in the home directory: sub\\x.bmp"},
        {"autoexec.cfg", "can only write screenshots as .bmp files in the home directory: autoexec.cfg"},
        {".bmp", "can only write screenshots as .bmp files in the home directory: .bmp"},
        {"kept.bmp", "could not write kept.bmp: File exists"},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shoot("screenshot \"" + c.name + "\""), c.line);
    }
    for (const char *f : {"/home/packages/base/mywork.ogz", "/home/autoexec.cfg", "/home/kept.bmp", "/x.bmp", "/home/sub/x.bmp"})
        EXPECT_EQ(contents(dir + f), mine) << f;
    EXPECT_FALSE(exists(dir + "/x.bmp.tmp"));
    EXPECT_FALSE(exists(home + "/kept.bmp.tmp"));
    // Taken twice, the second is refused and the first kept.
    EXPECT_EQ(shoot("screenshot once.bmp"), "");
    std::string once = contents(home + "/once.bmp");
    win.clear(0, 1, 0);
    EXPECT_EQ(shoot("screenshot once.bmp"), "could not write once.bmp: File exists");
    EXPECT_EQ(contents(home + "/once.bmp"), once);
}

// Without a home directory the working directory is the place: an absolute path still goes nowhere.
TEST_F(screenshotfile, WithoutAHomeOnlyPlainNames) {
    usehomedir("");
    drawhalves();
    EXPECT_EQ(shoot("screenshot \"" + dir + "/abs.bmp\""),
              "can only write screenshots as .bmp files in the home directory: " + dir + "/abs.bmp");
    EXPECT_FALSE(exists(dir + "/abs.bmp"));
}

} // namespace
