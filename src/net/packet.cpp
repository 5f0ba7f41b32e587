// Packet coding on a byte cursor, and the filter for text from outside.
#include "packet.h"

static bool isblankchar(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r'; }

void cleanuptext(char *dst, const char *src, int len) {
    if (len <= 0) return;
    int n = 0;
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(src); *s && n < len - 1; s++) {
        if (*s == '\f') {
            if (!s[1]) break;
            s++;
            continue;
        }
        if (isblankchar(*s) || (*s >= 0x21 && *s <= 0x7E)) dst[n++] = char(*s);
    }
    dst[n] = 0;
}
