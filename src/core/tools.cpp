/*
 * Formats and copies text into bounded buffers, makes heap copies of strings and filters text. The
 * formatters assume dst holds MAXSTRLEN bytes, while the copying and filtering functions are told
 * their limit by the caller. Each function that writes text also terminates it.
 */
#include "tools.h"

void vformatstr(char *dst, const char *fmt, va_list args) {
    vsnprintf(dst, MAXSTRLEN, fmt, args);
    dst[MAXSTRLEN - 1] = '\0';
}

void formatstr(char *dst, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformatstr(dst, fmt, args);
    va_end(args);
}

char *copystring(char *dst, const char *src, size_t len) {
    // Without room for even the terminator, dst stays untouched; len - 1 would wrap to a huge
    // count.
    if (!len) return dst;
    size_t n = strnlen(src, len - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char *newstring(size_t len) {
    char *s = new char[len + 1];
    s[0] = '\0';
    return s;
}

// Stops early at a terminator inside the first len bytes.
char *newstring(const char *s, size_t len) {
    char *d = new char[len + 1];
    size_t n = strnlen(s, len);
    memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

char *newstring(const char *s) { return newstring(s, strlen(s)); }

static bool isblankchar(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r'; }

void cleanuptext(char *dst, const char *src, bool allowblanks, int n) {
    if (!dst) return;
    int k = 0;
    if (src)
        for (const unsigned char *s = reinterpret_cast<const unsigned char *>(src); *s && k < n; s++) {
            // A form feed is dropped together with the byte after it; if the text ends there,
            // skipping that byte would run past the terminator.
            if (*s == '\f') {
                if (!s[1]) break;
                s++;
                continue;
            }
            if (isblankchar(*s) ? allowblanks : (*s >= 0x21 && *s <= 0x7E)) dst[k++] = char(*s);
        }
    dst[k] = 0;
}

void cleanuptext(char *dst, const char *src, int len) {
    if (len > 0) cleanuptext(dst, src, true, len - 1);
}
