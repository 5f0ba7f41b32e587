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
