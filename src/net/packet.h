// Packet coding on a byte cursor.
#ifndef KM_PACKET_H
#define KM_PACKET_H

#include <cstdint>

// A byte buffer with a read/write position: reads past the end yield zeros, writes past it are dropped.
// It does not own its bytes and is copied freely. Both overflows are sticky: check flags() once after a
// whole packet.
struct bytecursor {
    uint8_t *buf = nullptr;
    int len = 0;    // bytes of valid data (reading) or room (writing)
    int maxlen = 0;
    int pos = 0;
    bool overread = false, overwrote = false;

    bytecursor() {}
    bytecursor(uint8_t *buf, int len, int maxlen = -1)
        : buf(buf), len(len > 0 ? len : 0), maxlen(maxlen < 0 ? this->len : maxlen) {}
    // Read-only: every write is dropped and sets the write flag.
    bytecursor(const uint8_t *buf, int len) : buf(const_cast<uint8_t *>(buf)), len(len > 0 ? len : 0), maxlen(0) {}
    int remaining() const { return len - pos; }
    // Bit 0 (1): a read went past the end; bit 1 (2): a write went past the end.
    uint8_t flags() const { return uint8_t((overread ? 1 : 0) | (overwrote ? 2 : 0)); }
    int getbyte() {
        if (pos < len) return buf[pos++];
        overread = true;
        return 0;
    }
    void putbyte(int c) {
        if (pos < maxlen) {
            buf[pos++] = uint8_t(c);
            if (pos > len) len = pos;
        } else overwrote = true;
    }
};

enum { CURSOR_OVERREAD = 1, CURSOR_OVERWROTE = 2 };

// Compressed signed integer: 1 byte for -126..127, 3 bytes (0x80, int16) up to 16 bits, else 5 (0x81, int32).
void packint(bytecursor &p, int n);
int unpackint(bytecursor &p);
// Unsigned varint of 1 to 4 bytes; values from -2^28 to 2^28 - 1 survive a round trip.
void packvarint(bytecursor &p, int n);
int unpackvarint(bytecursor &p);
// Every character with packint, then a 0.
void packtext(const char *text, bytecursor &p);
// Reads a string into buf of size bytes, always terminated; a longer string is cut and its next character
// consumed. Running out of data before the terminator counts as a read past the end.
void unpacktext(char *buf, bytecursor &p, int size);
// A count or length that sizes a loop or buffer: outside 0..limit it sets the read flag and yields 0.
int unpackcount(bytecursor &p, int limit);

#endif
