// Console output: the echo, the stored lines with their colour prefixes, and the line cap.
#include <gtest/gtest.h>

#include <string>

#include "core/engine.h"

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

} // namespace
