// Console output: the echo, the stored lines with their colour prefixes, and the line cap.
#include <gtest/gtest.h>

#include <string>

#include "core/engine.h"
#include "glwindow.h"
#include "ui/ui.h"
#include "world/mapfile.h"

namespace {

std::string printed(const char *text) {
    testing::internal::CaptureStdout();
    consoleprint("%s", text);
    return testing::internal::GetCapturedStdout();
}

TEST(Console, EchoDropsColourEscapesAndKeepsNewlines) {
    EXPECT_EQ(printed("\f3could not connect to server"), "could not connect to server\n");
    EXPECT_EQ(printed("one\ntwo\f"), "one\ntwo\n");
    EXPECT_EQ(printed("bell\a and \x80high"), "bell and high\n");
}

TEST(Console, LinesStartWithTheColourInForce) {
    // Set red, save it, set blue, break the line, then restore: the second line starts blue with red
    // saved behind it, and its restore brings red back for the third.
    printed("\f3red\fs\f1blue\nmore\fr back\nlast");
    ASSERT_GE(consolelines.length(), 3);
    EXPECT_STREQ(consolelines[2], "\f7\f3red\fs\f1blue\n");
    EXPECT_STREQ(consolelines[1], "\f3\fs\f1more\fr back\n");
    EXPECT_STREQ(consolelines[0], "\f3last");

    printed("plain");
    EXPECT_STREQ(consolelines[0], "\f7plain");
}

TEST(Console, SavedColoursStopAtEight) {
    std::string text;
    for (int i = 0; i < 10; i++) text += "\fs";
    text += "\n";
    for (int i = 0; i < 10; i++) text += "\fr";
    text += "\nend";
    printed(text.c_str());
    std::string second = consolelines[1], third = consolelines[0];
    std::string eight = "\f7";
    for (int i = 0; i < 8; i++) eight += "\fs\f7";
    EXPECT_EQ(second.substr(0, eight.size()), eight);
    EXPECT_EQ(third, "\f7end");
}

TEST(Console, LongMessagesAreCutAt259Characters) {
    std::string text(400, 'x');
    printed(text.c_str());
    EXPECT_EQ(strlen(consolelines[0]), 259u);
    EXPECT_EQ(std::string(consolelines[0]).substr(0, 2), "\f7");
}

TEST(Console, BufferKeepsTheNewest101Lines) {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 150; i++) consoleprint("line %d", i);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(consolelines.length(), 101);
    EXPECT_EQ(consolelinetimes.length(), 101);
    EXPECT_STREQ(consolelines[0], "\f7line 149");
    EXPECT_STREQ(consolelines[100], "\f7line 49");
}

TEST(Console, ScrollNeverGoesBelowZero) {
    consolescroll = 0;
    runscript("conskip 5; conskip -100");
    EXPECT_EQ(consolescroll, 0);
    runscript("conskip 3");
    EXPECT_EQ(consolescroll, 3);
    consolescroll = 0;
    bool was = fullconsole;
    runscript("toggleconsole");
    EXPECT_NE(fullconsole, was);
    fullconsole = was;
}

TEST(Console, MapmsgKeepsTheFirst127Characters) {
    std::string text(200, 't');
    runscript(("mapmsg " + text).c_str());
    EXPECT_EQ(std::string(worldheader.title), text.substr(0, 127));
    runscript("mapmsg \"A moor at dusk\"");
    EXPECT_STREQ(worldheader.title, "A moor at dusk");
}

// Wrapping against a font of 10-wide glyphs, 64 high: on a 640 x 480 text screen the console is
// 3 * 640 - 42 - 42 = 1836 units wide, room for 166 glyphs of 11.
struct consolewrap : ::testing::Test {
    bitmapfont *saved = curfont;
    int savedw = scr_w, savedh = scr_h;
    void SetUp() override {
        testing::internal::CaptureStdout();
        runscript("font conwrap \"data/no_such_conwrap.png\" 16 64 0 0 0 0");
        for (int c = 33; c <= 126; c++) runscript("fontchar 0 0 10 0");
        runscript("font conhuge \"data/no_such_conhuge.png\" 16 64 0 0 0 0; fontchar 0 0 3000 0; fontchar 0 0 3000 0");
        ASSERT_TRUE(usefont("conwrap"));
        scr_w = 640;
        scr_h = 480;
    }
    void TearDown() override {
        testing::internal::GetCapturedStdout();
        curfont = saved;
        scr_w = savedw;
        scr_h = savedh;
    }
};

TEST_F(consolewrap, LongLinesWrapAndCarryTheirColour) {
    consoleprint("\f3%s", std::string(200, 'x').c_str());
    EXPECT_EQ(std::string(consolelines[1]), "\f7\f3" + std::string(166, 'x'));
    EXPECT_EQ(std::string(consolelines[0]), "\f3" + std::string(34, 'x'));
    // A newline inside the first chunk ends the line there and stays in it.
    consoleprint("short\n%s", std::string(10, 'y').c_str());
    EXPECT_STREQ(consolelines[1], "\f7short\n");
    EXPECT_STREQ(consolelines[0], "\f7yyyyyyyyyy");
}

TEST_F(consolewrap, GlyphsWiderThanTheConsoleAreNotLost) {
    ASSERT_TRUE(usefont("conhuge"));
    consoleprint("!\"");
    EXPECT_STREQ(consolelines[1], "\f7!");
    EXPECT_STREQ(consolelines[0], "\f7\"");
}

// The console drawn in a real window of 640 x 640 pixels: the text screen is 640 x 640, the HUD's
// projection 1920 x 1920, so with the default font's 64-unit lines the full console has 10 rows.
struct consoledraw : ::testing::Test {
    glwindow win;
    int savedsize = consize, savedscroll = consolescroll, savedmillis = realmillis;
    bool savedfull = fullconsole;
    int fh = 0;
    void SetUp() override {
        if (!win.open(640, 640)) GTEST_SKIP() << "no display";
        ASSERT_NE(curfont, nullptr);
        fh = curfont->defaulth;
        ASSERT_EQ(fh, 64);
        consolelines.deletearrays();
        consolelinetimes.setsize(0);
        consolescroll = 0;
        fullconsole = false;
        consize = 5;
        win.begin2d(1920, 1920);
    }
    void TearDown() override {
        win.close();
        consize = savedsize;
        consolescroll = savedscroll;
        fullconsole = savedfull;
        realmillis = savedmillis;
    }
    // Lines i = 0 .. n-1 of i + 1 "M"s each, the longest the oldest.
    void addlines(int n) {
        testing::internal::CaptureStdout();
        for (int i = n - 1; i >= 0; i--) consoleprint("%s", std::string(i + 1, 'M').c_str());
        testing::internal::GetCapturedStdout();
    }
    // The rightmost pixel of a text row (in console units from the top) brighter than threshold in
    // every channel; -1 when there is none.
    int rightmost(const std::vector<unsigned char> &img, int row, int threshold = 128) {
        int y1 = (row * fh + 2 * (fh / 3)) / 3, y2 = y1 + fh / 3, last = -1;
        for (int y = y1; y < y2; y++)
            for (int x = 10; x < 620; x++) {
                rgbpixel p = pixelat(img, win.w, x, y);
                if (p.r > threshold && p.g > threshold && p.b > threshold && x > last) last = x;
            }
        return last;
    }
    // Where the text of line i ends on screen.
    int lineend(int i) { return (2 * (fh / 3) + measuretext(std::string(i + 1, 'M').c_str())) / 3; }
};

TEST_F(consoledraw, RecentLinesNewestAtTheBottom) {
    addlines(10);
    consize = 3;
    win.clear(0, 0, 0);
    drawconsole(640, 640);
    auto img = win.read();
    for (int k = 0; k < 3; k++) EXPECT_NEAR(rightmost(img, k), lineend(2 - k), 5) << "row " << k;
    EXPECT_EQ(rightmost(img, 3, 32), -1);

    consize = 0;
    win.clear(0, 0, 0);
    drawconsole(640, 640);
    img = win.read();
    for (size_t i = 0; i < img.size(); i++) ASSERT_EQ(img[i], 0) << "consize 0 drew something";
}

TEST_F(consoledraw, LinesDisappearAfterTwentySeconds) {
    addlines(1);
    for (int age : {19999, 20000}) {
        realmillis = consolelinetimes[0] + age;
        win.clear(0, 0, 0);
        drawconsole(640, 640);
        auto img = win.read();
        if (age < 20000) EXPECT_NEAR(rightmost(img, 0), lineend(0), 5);
        else EXPECT_EQ(rightmost(img, 0, 32), -1);
    }
}

TEST_F(consoledraw, ScrolledConsoleShowsOlderLines) {
    addlines(10);
    consize = 3;
    struct {
        int scroll, first; // the newest line shown, at the bottom
    } cases[] = {{5, 4}, {1, 0}, {100, 7}};
    for (auto &c : cases) {
        consolescroll = c.scroll;
        realmillis = consolelinetimes[0] + 60000; // age no longer matters
        win.clear(0, 0, 0);
        drawconsole(640, 640);
        auto img = win.read();
        for (int k = 0; k < 3; k++) EXPECT_NEAR(rightmost(img, k), lineend(c.first + 2 - k), 5) << "scroll " << c.scroll << " row " << k;
    }
}

TEST_F(consoledraw, FullConsoleFillsFromTheBottom) {
    addlines(3);
    fullconsole = true;
    win.clear(1, 1, 1);
    drawconsole(640, 640);
    auto img = win.read();
    for (int row = 0; row < 7; row++) EXPECT_EQ(rightmost(img, row, 200), -1) << "row " << row;
    for (int row = 7; row < 10; row++) EXPECT_NEAR(rightmost(img, row, 200), lineend(9 - row), 5) << "row " << row;
    // The tinted box darkens what lies behind it, inside the outline; outside it stays white.
    rgbpixel box = pixelat(img, win.w, 600, 100), outside = pixelat(img, win.w, 600, 300);
    EXPECT_LT(box.r, 160);
    EXPECT_EQ(outside.r, 255);

    // Scrolled past the oldest line, the box shows the oldest ten.
    addlines(12); // 15 lines now
    consolescroll = 100;
    win.clear(1, 1, 1);
    drawconsole(640, 640);
    img = win.read();
    // Line offset + i sits on row 9 - i; the offset is held at 15 - 10.
    for (int row = 0; row < 10; row++) {
        int line = 5 + (9 - row);
        int len = line < 12 ? line + 1 : line - 12 + 1; // the first 12 lines came from the second batch
        EXPECT_NEAR(rightmost(img, row, 200), lineend(len - 1), 5) << "row " << row;
    }
}

TEST_F(consoledraw, CommandLineCursor) {
    fixedstring saved;
    copystring(saved, commandline);
    bool wasopen = commandlineopen;
    int savedcursor = commandcursor;
    copystring(commandline, "echo");
    commandlineopen = true;
    ASSERT_STREQ(commandlinetext(), "echo");
    int ends[2];
    for (int i = 0; i < 2; i++) {
        commandcursor = i ? 0 : -1;
        win.clear(0, 0, 0);
        drawcommandline(fh / 2, 900);
        auto img = win.read();
        int last = -1;
        for (int y = 300; y < 330; y++)
            for (int x = 0; x < win.w; x++)
                if (pixelat(img, win.w, x, y).r > 128 && x > last) last = x;
        ends[i] = last;
    }
    // At the end the cursor follows the text; at 0 it sits under the first character.
    EXPECT_NEAR(ends[0], (fh / 2 + measuretext("> echo_")) / 3, 5);
    EXPECT_NEAR(ends[1], (fh / 2 + measuretext("> echo")) / 3, 5);
    copystring(commandline, saved);
    commandlineopen = wasopen;
    commandcursor = savedcursor;
}

} // namespace
