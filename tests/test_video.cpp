// Video settings: the restart notice and the settings that cannot change while the window is open.
#include <gtest/gtest.h>

#include "core/engine.h"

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

} // namespace
