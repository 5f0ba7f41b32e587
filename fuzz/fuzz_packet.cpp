// Decodes arbitrary bytes through every packet reader in an order the input picks, and checks that the
// cursor never moves past the end, texts stay bounded and terminated, and what was read encodes back
// to the same values, also into a write cursor too small for it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/tools.h"
#include "net/packet.h"

#define CHECK(x) \
    do { \
        if (!(x)) abort(); \
    } while (0)

static void checkclean(const char *text, bool blanks, int n) {
    std::vector<char> out(n + 1);
    cleanuptext(out.data(), text, blanks, n);
    int len = int(strnlen(out.data(), n + 1));
    CHECK(len <= n);
    for (int i = 0; i < len; i++) {
        unsigned char c = out[i];
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r';
        CHECK(blank ? blanks : (c >= 0x21 && c <= 0x7E));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The first bytes choose the readers and text sizes; the rest is the packet, in a buffer of its
    // own exact size so that any read past it is caught.
    size_t nops = data[0] % 32;
    if (nops > size - 1) nops = size - 1;
    bytecursor ops(data + 1, int(nops));
    std::vector<uint8_t> packet(data + 1 + nops, data + size);
    bytecursor p(packet.data(), int(packet.size()));

    uint8_t capacity = data[0] / 32; // 0..7 bytes
    std::vector<uint8_t> small(capacity);
    bytecursor w(small.data(), capacity);
    // The compressed form of a value is never longer than what was read for it.
    std::vector<uint8_t> big(packet.size() + 5);
    bytecursor echo(big.data(), int(big.size()));
    int intbytes = 0;

    for (int step = 0; p.remaining() > 0; step++) {
        int op = ops.remaining() > 0 ? ops.getbyte() : step;
        int before = p.pos;
        switch (op % 5) {
        case 0: {
            int v = unpackint(p);
            packint(w, v);
            packint(echo, v);
            intbytes += p.pos - before;
            CHECK(p.overread || echo.pos <= intbytes); // a cut value may take more
            uint8_t b[5];
            bytecursor t(b, sizeof(b));
            packint(t, v);
            bytecursor back(b, t.pos);
            CHECK(!t.flags() && unpackint(back) == v && !back.flags());
            break;
        }
        case 1: {
            int v = unpackvarint(p);
            CHECK(v >= -(1 << 28) && v < (1 << 28));
            packvarint(w, v);
            uint8_t b[4];
            bytecursor t(b, sizeof(b));
            packvarint(t, v);
            bytecursor back(b, t.pos);
            CHECK(!t.flags() && unpackvarint(back) == v && !back.flags());
            break;
        }
        case 2: {
            int n = 1 + op / 5 % 40;
            std::vector<char> text(n);
            unpacktext(text.data(), p, n);
            CHECK(strnlen(text.data(), n) < size_t(n));
            packtext(text.data(), w);
            checkclean(text.data(), true, n - 1);
            checkclean(text.data(), false, op % 7);
            break;
        }
        case 3: {
            int limit = op / 5;
            int v = unpackcount(p, limit);
            CHECK(v >= 0 && v <= limit);
            break;
        }
        default:
            w.putbyte(p.getbyte());
            break;
        }
        CHECK(p.pos > before); // every reader consumes while there is data
        CHECK(p.pos <= p.len && p.len == int(packet.size()));
        CHECK(w.pos <= capacity && w.len <= capacity);
    }
    CHECK(!echo.flags());

    // At the end every reader yields zeros, sets bit 0 and stays put.
    char text[4] = {'x', 'x', 'x', 'x'};
    CHECK(unpackint(p) == 0 && unpackvarint(p) == 0 && unpackcount(p, 10) == 0 && p.getbyte() == 0);
    unpacktext(text, p, sizeof(text));
    CHECK(text[0] == 0);
    CHECK((p.flags() & CURSOR_OVERREAD) && p.pos == p.len);

    // The packet as a whole, read as one text.
    std::vector<char> whole(packet.size() + 1);
    if (!packet.empty()) memcpy(whole.data(), packet.data(), packet.size());
    whole[packet.size()] = 0;
    checkclean(whole.data(), true, 259);
    checkclean(whole.data(), false, int(packet.size()));
    return 0;
}
