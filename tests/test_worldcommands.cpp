// World commands: the new-map guard and the world reset.
#include <gtest/gtest.h>

#include "core/engine.h"
#include "edit/edit.h"

namespace {

TEST(WorldCommands, NewMapNeedsEditModeUnlessForced) {
    testing::internal::CaptureStdout();
    bool was = ineditmode;
    ineditmode = false;
    EXPECT_FALSE(makeemptymap(10, false));
    EXPECT_STREQ(consolelines[0], "\f7newmap only allowed in edit mode");
    EXPECT_TRUE(editblocked(true));
    EXPECT_STREQ(consolelines[0], "\f7operation only allowed in edit mode");
    ineditmode = was;
    testing::internal::GetCapturedStdout();
}

TEST(WorldCommands, ResetRestoresSpeedWithoutHooksAndDropsOverrideSleeps) {
    testing::internal::CaptureStdout();
    gamespeed = 50;
    paused = 1;
    int before = queuedsleeps();
    bool was = overridemode;
    overridemode = true;
    runscript("sleep 1000 [echo never]");
    overridemode = was;
    runscript("sleep 1000 [echo kept]");
    ASSERT_EQ(queuedsleeps(), before + 2);
    resetworldstate();
    EXPECT_EQ(gamespeed, 100);
    EXPECT_EQ(paused, 0);
    EXPECT_EQ(queuedsleeps(), before + 1);
    dropsleeps(false);
    testing::internal::GetCapturedStdout();
}

} // namespace
