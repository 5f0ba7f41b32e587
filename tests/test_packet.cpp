// Packet coding and the text filter.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/tools.h"
#include "net/packet.h"

namespace {

typedef std::vector<uint8_t> bytes;

// The four chars of t hold one separator, two digits and the terminator. The first byte gets no
// separator, so {0x80, 0x05} becomes "80 05" and an empty range gives an empty string. Comparing
// wires as text lets a failed check print both byte sequences.
std::string hex(const uint8_t *b, int n) {
    std::string s;
    char t[4];
    for (int i = 0; i < n; i++) {
        snprintf(t, sizeof(t), "%s%02X", i ? " " : "", b[i]);
        s += t;
    }
    return s;
}
std::string hex(const bytes &b) { return hex(b.data(), int(b.size())); }

// Runs one writer on a 64-byte buffer and returns just the bytes up to the cursor's position. Any
// flag left by the writer fails the test here, so a case whose wire is longer than 64 bytes cannot
// pass as a cut one.
template <class F> bytes written(F write) {
    uint8_t buf[64];
    bytecursor p(buf, sizeof(buf));
    write(p);
    EXPECT_EQ(p.flags(), 0);
    return bytes(buf, buf + p.pos);
}

// The value written and the value read back are kept apart because the varint form loses high bits
// outside its range: INT_MAX goes in and -1 comes out.
struct intcase {
    int value;
    bytes wire;
    int decoded; // what reading the wire gives back
};

// Values from -126 to 127 take one byte. As signed bytes, -128 and -127 are 0x80 and 0x81, which
// mark the longer forms, so these two values need the 16-bit form themselves. After 0x80 come two
// bytes, after 0x81 four, low byte first: 40000 is 0x9C40 and goes out as 81 40 9C 00 00.
TEST(PacketInt, CompressedFormGoldenBytes) {
    const intcase cases[] = {
        {0, {0x00}, 0},
        {1, {0x01}, 1},
        {-1, {0xFF}, -1},
        {127, {0x7F}, 127},
        {-126, {0x82}, -126},
        {-127, {0x80, 0x81, 0xFF}, -127},
        {-128, {0x80, 0x80, 0xFF}, -128},
        {128, {0x80, 0x80, 0x00}, 128},
        {32767, {0x80, 0xFF, 0x7F}, 32767},
        {-32768, {0x80, 0x00, 0x80}, -32768},
        {32768, {0x81, 0x00, 0x80, 0x00, 0x00}, 32768},
        {-32769, {0x81, 0xFF, 0x7F, 0xFF, 0xFF}, -32769},
        {40000, {0x81, 0x40, 0x9C, 0x00, 0x00}, 40000},
        {INT_MAX, {0x81, 0xFF, 0xFF, 0xFF, 0x7F}, INT_MAX},
        {INT_MIN, {0x81, 0x00, 0x00, 0x00, 0x80}, INT_MIN},
    };
    for (const intcase &c : cases) {
        bytes w = written([&](bytecursor &p) { packint(p, c.value); });
        EXPECT_EQ(hex(w), hex(c.wire)) << c.value;
        bytecursor r(c.wire.data(), int(c.wire.size()));
        EXPECT_EQ(unpackint(r), c.decoded) << c.value;
        // Nothing may remain, since a reader that took too few bytes would misread whatever
        // follows in a packet.
        EXPECT_EQ(r.remaining(), 0) << c.value;
        EXPECT_EQ(r.flags(), 0) << c.value;
    }
}

// Seven bits go in each byte, lowest first, and a set top bit means another byte follows. The
// fourth byte is the last and carries eight bits, so its top bit is bit 28 of the value and serves
// as the sign. Small negative numbers therefore take all four bytes: -1 is FF FF FF FF.
TEST(PacketInt, VarintGoldenBytesOneToFourBytes) {
    const intcase cases[] = {
        {0, {0x00}, 0},
        {127, {0x7F}, 127},
        {128, {0x80, 0x01}, 128},
        {16383, {0xFF, 0x7F}, 16383},
        {16384, {0x80, 0x80, 0x01}, 16384},
        {(1 << 21) - 1, {0xFF, 0xFF, 0x7F}, (1 << 21) - 1},
        {1 << 21, {0x80, 0x80, 0x80, 0x01}, 1 << 21},
        {(1 << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}, (1 << 28) - 1},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {-(1 << 28), {0x80, 0x80, 0x80, 0x80}, -(1 << 28)},
        // Outside the round-trip range the bits above 28 are lost and bit 28 becomes the sign.
        {1 << 28, {0x80, 0x80, 0x80, 0x80}, -(1 << 28)},
        {INT_MAX, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {INT_MIN, {0x80, 0x80, 0x80, 0x00}, 0},
    };
    for (const intcase &c : cases) {
        bytes w = written([&](bytecursor &p) { packvarint(p, c.value); });
        EXPECT_EQ(hex(w), hex(c.wire)) << c.value;
        bytecursor r(c.wire.data(), int(c.wire.size()));
        EXPECT_EQ(unpackvarint(r), c.decoded) << c.value;
        EXPECT_EQ(r.remaining(), 0) << c.value;
        EXPECT_EQ(r.flags(), 0) << c.value;
    }
}

TEST(PacketInt, RoundTripsAcrossEveryFormBoundary) {
    std::vector<int> values;
    // Two steps either side of each power of two, in both signs, cross each change of length: 127
    // to 128 and 32767 to 32768 for packint, and bits 7, 14, 21 and 28 for the varint. Stopping at
    // bit 30 keeps the shift and the added 2 within int.
    for (int b = 0; b < 31; b++)
        for (int d = -2; d <= 2; d++) {
            values.push_back((1 << b) + d);
            values.push_back(-(1 << b) + d);
        }
    values.push_back(INT_MAX);
    values.push_back(INT_MIN);
    // A value needs at most five bytes as packint and four as a varint, so ten per value leaves
    // room for both.
    std::vector<uint8_t> buf(values.size() * 10);
    bytecursor w(buf.data(), int(buf.size()));
    // Both forms share one stream, so a read that takes the wrong number of bytes also spoils the
    // values after it.
    for (int v : values) {
        packint(w, v);
        packvarint(w, v);
    }
    ASSERT_EQ(w.flags(), 0);
    bytecursor r(buf.data(), w.pos);
    for (int v : values) {
        EXPECT_EQ(unpackint(r), v);
        // The varint is read even when its value is not compared, because the cursor has to pass
        // it to reach the next packint.
        int vv = unpackvarint(r);
        if (v >= -(1 << 28) && v < (1 << 28)) {
            EXPECT_EQ(vv, v);
        }
    }
    EXPECT_EQ(r.remaining(), 0);
    EXPECT_EQ(r.flags(), 0);
}

// A read that runs out of bytes sees zeros for the missing ones, sets bit 0 and never moves past the end.
TEST(PacketInt, ReadsPastTheEndYieldZerosAndSetFlagOne) {
    // The cut field says whether the wire ends before its value does. With 80 05 the missing high
    // byte reads as 0 and the result is 5; with 80 05 FF the value is complete, 0xFF05, which is
    // -251 as a signed 16-bit number.
    struct truncated {
        bytes wire;
        bool varint;
        int value;
        bool cut;
    } cases[] = {
        {{}, false, 0, true},
        {{0x80}, false, 0, true},
        {{0x80, 0x05}, false, 5, true},
        {{0x80, 0x05, 0xFF}, false, -251, false},
        {{0x81}, false, 0, true},
        {{0x81, 0x01, 0x02}, false, 0x0201, true},
        {{}, true, 0, true},
        {{0x85}, true, 5, true},
        {{0x85, 0x81}, true, 5 + (1 << 7), true},
        {{0x85, 0x01}, true, 5 + (1 << 7), false},
        {{0x80, 0x80, 0x80}, true, 0, true},
    };
    for (const truncated &c : cases) {
        bytecursor r(c.wire.data(), int(c.wire.size()));
        int v = c.varint ? unpackvarint(r) : unpackint(r);
        EXPECT_EQ(v, c.value) << hex(c.wire);
        EXPECT_EQ(r.flags(), c.cut ? CURSOR_OVERREAD : 0) << hex(c.wire);
        // This holds for the uncut cases too, since their wires contain exactly one value.
        EXPECT_EQ(r.pos, int(c.wire.size())) << hex(c.wire);
        // Everything after the end reads as zero, and the flag stays.
        EXPECT_EQ(unpackint(r), 0);
        EXPECT_EQ(unpackvarint(r), 0);
        // Complete wires reach this point with no flag set, so for them it is the extra reads
        // above that raise it.
        EXPECT_EQ(r.flags(), CURSOR_OVERREAD);
        EXPECT_EQ(r.pos, int(c.wire.size()));
    }
}

// Writes past the capacity are dropped, leave what fitted in place and set bit 1.
TEST(PacketInt, WritesPastTheEndAreDroppedAndSetFlagTwo) {
    uint8_t buf[8];
    memset(buf, 0xEE, sizeof(buf));
    // The cursor is given two of the eight bytes. The 0xEE filling behind them shows whether a
    // dropped write still touched memory.
    bytecursor p(buf, 2);
    for (int c : {1, 2, 3}) p.putbyte(c);
    EXPECT_EQ(hex(buf, 3), "01 02 EE");
    EXPECT_EQ(p.pos, 2);
    EXPECT_EQ(p.flags(), CURSOR_OVERWROTE);

    // A value that crosses the end is partly written.
    memset(buf, 0xEE, sizeof(buf));
    bytecursor q(buf, 3);
    // The full form is 81 40 9C 00 00, of which the first three bytes fit.
    packint(q, 40000);
    EXPECT_EQ(hex(buf, 4), "81 40 9C EE");
    EXPECT_EQ(q.flags(), CURSOR_OVERWROTE);

    memset(buf, 0xEE, sizeof(buf));
    bytecursor t(buf, 4);
    // Six characters and a terminator need seven bytes, so the four that fit hold no terminator.
    packtext("abcdef", t);
    EXPECT_EQ(hex(buf, 5), "61 62 63 64 EE");
    EXPECT_EQ(t.flags(), CURSOR_OVERWROTE);
    EXPECT_EQ(unpackint(t), 0); // reading at the end sets the other bit as well
    EXPECT_EQ(t.flags(), CURSOR_OVERREAD | CURSOR_OVERWROTE);

    // A cursor over constant bytes reads them and never writes.
    const uint8_t ro[2] = {0x07, 0x08};
    bytecursor r(ro, 2);
    packint(r, 1);
    EXPECT_EQ(r.flags(), CURSOR_OVERWROTE);
    // The refused write did not move the position, so the read still starts at the first byte.
    EXPECT_EQ(unpackint(r), 7);
    EXPECT_EQ(hex(ro, 2), "07 08");

    // A negative length is an empty cursor.
    bytecursor n(buf, -5);
    EXPECT_EQ(n.remaining(), 0);
    EXPECT_EQ(unpackint(n), 0);
    EXPECT_EQ(n.flags(), CURSOR_OVERREAD);
}

// Each character is coded as a signed packint and a zero ends the text. 0xFF is -1 and 0x82 is
// -126, so both stay single bytes, while 0x80 is -128 and becomes 80 80 FF.
TEST(PacketText, GoldenBytes) {
    struct textcase {
        const char *text;
        bytes wire;
    } cases[] = {
        {"ab", {0x61, 0x62, 0x00}},
        {"", {0x00}},
        // 0x80 and 0x81 are the escape bytes of the compressed form: three bytes each.
        {"\x80\x81z", {0x80, 0x80, 0xFF, 0x80, 0x81, 0xFF, 0x7A, 0x00}},
        {"\xff\x82", {0xFF, 0x82, 0x00}},
    };
    for (const textcase &c : cases) {
        bytes w = written([&](bytecursor &p) { packtext(c.text, p); });
        EXPECT_EQ(hex(w), hex(c.wire)) << c.text;
        char out[16];
        bytecursor r(c.wire.data(), int(c.wire.size()));
        unpacktext(out, r, sizeof(out));
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(r.remaining(), 0);
        EXPECT_EQ(r.flags(), 0);
    }
}

// The size counts the terminator, so size 4 keeps three characters. The reader learns that the
// text is too long only by taking a fourth, which is why pos is 4 and not 3 in that case.
TEST(PacketText, ReadsAreBoundedAndAlwaysTerminated) {
    const bytes abcdef = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x00};
    struct readcase {
        bytes wire;
        int size;
        const char *text;
        int pos;
        int flags;
    } cases[] = {
        {abcdef, 7, "abcdef", 7, 0},
        {abcdef, 100, "abcdef", 7, 0},
        // Cut: the character that did not fit is consumed, the rest stays for the next read.
        {abcdef, 4, "abc", 4, 0},
        {abcdef, 6, "abcde", 6, 0},
        {abcdef, 1, "", 1, 0},
        // No terminator before the end of the data.
        {{0x61, 0x62, 0x63}, 10, "abc", 3, CURSOR_OVERREAD},
        {{}, 10, "", 0, CURSOR_OVERREAD},
        {{0x61, 0x80, 0x41}, 10, "aA", 3, CURSOR_OVERREAD}, // escape cut short: its high byte reads 0
        {{0x80, 0x80, 0xFF, 0x00}, 4, "\x80", 4, 0},
    };
    for (const readcase &c : cases) {
        char out[128];
        memset(out, 'Z', sizeof(out));
        bytecursor r(c.wire.data(), int(c.wire.size()));
        unpacktext(out, r, c.size);
        // strnlen returns the full size when it finds no terminator, so a shorter length proves
        // there is one inside the buffer.
        std::string got(out, strnlen(out, c.size));
        ASSERT_LT(got.size(), size_t(c.size)) << "unterminated within " << c.size;
        EXPECT_EQ(got, c.text) << hex(c.wire) << " size " << c.size;
        EXPECT_EQ(r.pos, c.pos) << hex(c.wire) << " size " << c.size;
        EXPECT_EQ(r.flags(), c.flags) << hex(c.wire) << " size " << c.size;
        // The largest size in the table is 100, which keeps this index inside the 128 bytes of
        // out.
        EXPECT_EQ(out[c.size], 'Z') << "wrote past the buffer";
    }

    // Two texts back to back, the first one cut.
    uint8_t buf[32];
    bytecursor w(buf, sizeof(buf));
    packtext("abcdef", w);
    packtext("gh", w);
    bytecursor r(buf, w.pos);
    char a[4], b[4], c[4];
    // This read takes "abcd" and drops the d. The next one starts at e and stops at the first
    // text's terminator, which leaves "gh" whole for the third.
    unpacktext(a, r, sizeof(a));
    unpacktext(b, r, sizeof(b));
    unpacktext(c, r, sizeof(c));
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "ef");
    EXPECT_STREQ(c, "gh");
    EXPECT_EQ(r.flags(), 0);

    // A zero-sized buffer is left alone and nothing is read.
    char none = 'Z';
    unpacktext(&none, r, 0);
    EXPECT_EQ(none, 'Z');
}

// The limit itself is accepted. A refused count reads as 0 and sets the same flag as running out
// of data, so one flag check covers both failures.
TEST(PacketInt, CountsOutsideTheirLimitAreRefused) {
    struct countcase {
        int value, limit, result, flags;
    } cases[] = {
        {0, 10, 0, 0}, {10, 10, 10, 0}, {11, 10, 0, CURSOR_OVERREAD}, {-1, 10, 0, CURSOR_OVERREAD},
        {INT_MIN, INT_MAX, 0, CURSOR_OVERREAD},
    };
    for (const countcase &c : cases) {
        uint8_t buf[8];
        bytecursor w(buf, sizeof(buf));
        packint(w, c.value);
        bytecursor r(buf, w.pos);
        EXPECT_EQ(unpackcount(r, c.limit), c.result) << c.value;
        EXPECT_EQ(r.flags(), c.flags) << c.value;
    }
}

// A form feed removes itself and the character after it, so in "\f\f\fxab" the first takes the
// second and the third takes the x. One standing last must not skip the terminator, or the copy
// would run on past the end of the text. Control characters and bytes from 0x7F up are dropped;
// space, tab, newline, return and vertical tab stay only when blanks is set.
TEST(CleanupText, FiltersEscapesControlsAndBlanks) {
    struct textcase {
        const char *in;
        bool blanks;
        int n;
        const char *out;
    } cases[] = {
        {"\f3hi there", false, 259, "hithere"},
        {"\f3hi there", true, 259, "hi there"},
        {"tab\tline\nret\r\vend", true, 259, "tab\tline\nret\r\vend"},
        {"tab\tline\nret\r\vend", false, 259, "tablineretend"},
        {"ctl\x01\x1f\x7f\x80\xff\x08!", true, 259, "ctl!"},
        {"trailing\f", true, 259, "trailing"},
        {"\f\f\fxab", true, 259, "ab"},
        {"\f ab", false, 259, "ab"}, // the escape's character goes even when it is a blank
        {"a\f\0b", true, 259, "a"},
        {"abcdef", true, 3, "abc"},
        {"a b c d", true, 3, "a b"},
        {"a b c d", false, 3, "abc"}, // removed characters do not count
        {"abcdef", true, 0, ""},
        {"", true, 259, ""},
    };
    for (const textcase &c : cases) {
        char out[260];
        memset(out, 'Z', sizeof(out));
        cleanuptext(out, c.in, c.blanks, c.n);
        EXPECT_STREQ(out, c.out) << c.in << " blanks " << c.blanks;
        // With n at 259 the terminator may fill the last byte of out, and there is no byte behind
        // it to check.
        if (c.n + 1 < int(sizeof(out))) {
            EXPECT_EQ(out[c.n + 1], 'Z') << "wrote past n + 1 bytes";
        }
    }
}

// The console echo's form: blanks kept, the size of the destination.
TEST(CleanupText, SizedFormKeepsBlanks) {
    struct textcase {
        const char *in;
        int len;
        const char *out;
    } cases[] = {
        {"\f3hi there", 260, "hi there"},
        {"ctl\x01\x1f\x7f\x80\xff!", 260, "ctl!"},
        {"abcdef", 4, "abc"},
        {"abcdef", 1, ""},
    };
    // Here the length is the size of the whole destination, terminator included: 4 leaves room for
    // "abc". In the four-argument form n counts kept characters alone, and the destination needs n
    // + 1 bytes.
    for (auto &c : cases) {
        char out[260];
        memset(out, 'Z', sizeof(out));
        cleanuptext(out, c.in, c.len);
        EXPECT_STREQ(out, c.out) << c.in;
        if (c.len < int(sizeof(out))) {
            EXPECT_EQ(out[c.len], 'Z');
        }
    }
    char untouched = 'Z';
    // With no room at all, not even a terminator is written.
    cleanuptext(&untouched, "abc", 0);
    EXPECT_EQ(untouched, 'Z');
}

} // namespace
