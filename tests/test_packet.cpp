// Packet coding and the text filter.
#include <gtest/gtest.h>

#include <string>

#include "net/packet.h"

namespace {

TEST(CleanupText, DropsEscapesAndUnprintablesKeepsBlanks) {
    struct textcase {
        const char *in;
        int len;
        const char *out;
    } cases[] = {
        {"\f3hi there", 260, "hi there"},
        {"tab\tline\nret\r\vend", 260, "tab\tline\nret\r\vend"},
        {"ctl\x01\x1f\x7f\x80\xff!", 260, "ctl!"},
        {"trailing\f", 260, "trailing"},
        {"\f\f\fxab", 260, "ab"},
        {"abcdef", 4, "abc"},
        {"abcdef", 1, ""},
    };
    for (auto &c : cases) {
        char out[260];
        memset(out, 'Z', sizeof(out));
        cleanuptext(out, c.in, c.len);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

} // namespace
