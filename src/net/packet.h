// Packet coding on a byte cursor.
#ifndef KM_PACKET_H
#define KM_PACKET_H

#include <cstdint>

// A byte buffer with a read/write position: reads past the end yield zeros, writes past it are dropped.
struct bytecursor {
    uint8_t *buf = nullptr;
    int len = 0;    // bytes of valid data (reading) or room (writing)
    int maxlen = 0;
    int pos = 0;
    bool overread = false, overwrote = false;

    bytecursor() {}
    bytecursor(uint8_t *buf, int len, int maxlen = -1) : buf(buf), len(len), maxlen(maxlen < 0 ? len : maxlen) {}
    int remaining() const { return len - pos; }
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

// Copies text with blanks kept, dropping colour escapes and unprintable characters; dst holds len bytes.
void cleanuptext(char *dst, const char *src, int len);

#endif
