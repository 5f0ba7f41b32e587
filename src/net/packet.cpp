// Packet coding on a byte cursor.
#include "packet.h"

// Multi-byte values go byte by byte through putbyte/getbyte, so one that crosses the end is partly
// written, and a read that crosses it sees zeros for the missing bytes.

void packint(bytecursor &p, int n) {
    if (n >= -126 && n <= 127) {
        p.putbyte(n & 0xFF);
    } else if (n >= -32768 && n <= 32767) {
        p.putbyte(0x80);
        p.putbyte(n & 0xFF);
        p.putbyte((n >> 8) & 0xFF);
    } else {
        uint32_t u = uint32_t(n);
        p.putbyte(0x81);
        for (int i = 0; i < 4; i++) p.putbyte((u >> (8 * i)) & 0xFF);
    }
}

int unpackint(bytecursor &p) {
    int c = int8_t(uint8_t(p.getbyte()));
    if (c == -128) {
        int lo = p.getbyte();
        int hi = int8_t(uint8_t(p.getbyte()));
        return hi * 256 + lo;
    }
    if (c == -127) {
        uint32_t u = 0;
        for (int i = 0; i < 4; i++) u |= uint32_t(p.getbyte()) << (8 * i);
        return int32_t(u);
    }
    return c;
}

void packvarint(bytecursor &p, int n) {
    uint32_t u = uint32_t(n);
    if (u < (1u << 7)) {
        p.putbyte(u);
    } else if (u < (1u << 14)) {
        p.putbyte((u & 0x7F) | 0x80);
        p.putbyte(u >> 7);
    } else if (u < (1u << 21)) {
        p.putbyte((u & 0x7F) | 0x80);
        p.putbyte(((u >> 7) & 0x7F) | 0x80);
        p.putbyte(u >> 14);
    } else {
        p.putbyte((u & 0x7F) | 0x80);
        p.putbyte(((u >> 7) & 0x7F) | 0x80);
        p.putbyte(((u >> 14) & 0x7F) | 0x80);
        // The last byte is whole: bits 21..28, with the sign above them.
        p.putbyte((n >> 21) & 0xFF);
    }
}

int unpackvarint(bytecursor &p) {
    uint32_t v = uint32_t(p.getbyte());
    if (v & (1u << 7)) v += (uint32_t(p.getbyte()) << 7) - 0x80;
    if (v & (1u << 14)) v += (uint32_t(p.getbyte()) << 14) - 0x4000;
    if (v & (1u << 21)) v += (uint32_t(p.getbyte()) << 21) - 0x200000;
    if (v & (1u << 28)) v |= 0xE0000000u;
    return int32_t(v);
}

void packtext(const char *text, bytecursor &p) {
    if (text)
        for (const char *t = text; *t; t++) packint(p, int8_t(*t));
    p.putbyte(0);
}

void unpacktext(char *buf, bytecursor &p, int size) {
    if (!buf || size <= 0) return;
    for (int i = 0;; i++) {
        if (i >= size) {
            // Cut: the rest of the string stays in the packet for the next read.
            buf[size - 1] = 0;
            return;
        }
        if (p.remaining() <= 0) {
            // A string that runs into the end of the packet was cut short on the way.
            buf[i] = 0;
            p.overread = true;
            return;
        }
        buf[i] = char(unpackint(p));
        if (!buf[i]) return;
    }
}

int unpackcount(bytecursor &p, int limit) {
    int n = unpackint(p);
    if (n < 0 || n > limit) {
        p.overread = true;
        return 0;
    }
    return n;
}
