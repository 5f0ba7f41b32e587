// Small shared helpers: fixed strings, owned strings, the filter for text from outside, the growable
// array and the name table.
#ifndef KM_TOOLS_H
#define KM_TOOLS_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

enum { MAXSTRLEN = 260 };
typedef char fixedstring[MAXSTRLEN];

// Formats into a 260-byte buffer, truncating; the buffer is always terminated.
void formatstr(char *dst, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vformatstr(char *dst, const char *fmt, va_list args);
// Copies at most len-1 characters and terminates.
char *copystring(char *dst, const char *src, size_t len = MAXSTRLEN);

// Owned strings are allocated with new[] and freed with delete[].
char *newstring(const char *s);
char *newstring(const char *s, size_t len);
char *newstring(size_t len); // len characters of room plus the terminator, empty
inline void freestring(char *s) { delete[] s; }

// Filtered copy of untrusted text: drops colour escapes, control characters and bytes of 128 and above,
// and blanks unless allowed; copies at most n characters, so dst holds n + 1 bytes.
void cleanuptext(char *dst, const char *src, bool allowblanks, int n);
// Blanks kept; dst holds len bytes.
void cleanuptext(char *dst, const char *src, int len);

// Growable array: starts with room for 8, doubles when full, shrinking only lowers the count.
template <class T> struct growarray {
    T *buf = nullptr;
    int alen = 0, ulen = 0;

    // constexpr so global arrays are ready before any static initialiser uses them.
    constexpr growarray() {}
    growarray(const growarray &o) { *this = o; }
    growarray &operator=(const growarray &o) {
        if (this == &o) return *this;
        setsize(0);
        for (int i = 0; i < o.ulen; i++) add(o.buf[i]);
        return *this;
    }
    ~growarray() {
        setsize(0);
        if (buf) ::operator delete(buf);
    }

    int length() const { return ulen; }
    bool empty() const { return ulen == 0; }
    bool inrange(int i) const { return i >= 0 && i < ulen; }
    T &operator[](int i) { return buf[i]; }
    const T &operator[](int i) const { return buf[i]; }
    T &last() { return buf[ulen - 1]; }
    T *getbuf() { return buf; }

    void grow() {
        int nlen = alen ? alen * 2 : 8;
        T *nbuf = static_cast<T *>(::operator new(sizeof(T) * nlen));
        for (int i = 0; i < ulen; i++) {
            new (&nbuf[i]) T(static_cast<T &&>(buf[i]));
            buf[i].~T();
        }
        if (buf) ::operator delete(buf);
        buf = nbuf;
        alen = nlen;
    }
    T &add(const T &x) {
        if (ulen == alen) grow();
        new (&buf[ulen]) T(x);
        return buf[ulen++];
    }
    T &add() {
        if (ulen == alen) grow();
        new (&buf[ulen]) T();
        return buf[ulen++];
    }
    T pop() {
        T x = static_cast<T &&>(buf[--ulen]);
        buf[ulen].~T();
        return x;
    }
    void setsize(int n) {
        while (ulen > n) {
            buf[--ulen].~T();
        }
    }
    T remove(int i) {
        T x = static_cast<T &&>(buf[i]);
        for (int j = i; j < ulen - 1; j++) buf[j] = static_cast<T &&>(buf[j + 1]);
        pop();
        return x;
    }
    T &insert(int i, const T &x) {
        add(x);
        for (int j = ulen - 1; j > i; j--) buf[j] = static_cast<T &&>(buf[j - 1]);
        buf[i] = x;
        return buf[i];
    }
    // Frees every element with delete[] (lists of owned strings).
    void deletearrays() {
        for (int i = 0; i < ulen; i++) delete[] buf[i];
        setsize(0);
    }
    void deletecontents() {
        for (int i = 0; i < ulen; i++) delete buf[i];
        setsize(0);
    }
};

// h = h*33 ^ c from 5381 over the name's bytes taken as signed chars, 32-bit.
inline unsigned int hashname(const char *key) {
    unsigned int h = 5381;
    for (const signed char *p = reinterpret_cast<const signed char *>(key); *p; p++) h = (h * 33) ^ (unsigned int)(int)*p;
    return h;
}

// Name-keyed table: 1024 buckets, new entries at the front of their chain, nodes in blocks of 16.
// Entries are never removed one by one; keys are kept by pointer.
template <class T> struct nametable {
    enum { BUCKETS = 1024, CHUNK = 16 };
    struct node {
        const char *key;
        T data;
        node *next;
    };
    struct chunk {
        node nodes[CHUNK];
        chunk *next;
    };
    node *table[BUCKETS];
    int numelems = 0;
    chunk *chunks = nullptr;
    node *unused = nullptr;

    nametable() { memset(table, 0, sizeof(table)); }
    ~nametable() { clear(); }
    nametable(const nametable &) = delete;
    nametable &operator=(const nametable &) = delete;

    node *findnode(const char *key) const {
        for (node *n = table[hashname(key) & (BUCKETS - 1)]; n; n = n->next)
            if (!strcmp(n->key, key)) return n;
        return nullptr;
    }
    T *find(const char *key) const {
        node *n = findnode(key);
        return n ? &n->data : nullptr;
    }
    node *newnode() {
        if (!unused) {
            chunk *c = static_cast<chunk *>(::operator new(sizeof(chunk)));
            c->next = chunks;
            chunks = c;
            for (int i = 0; i < CHUNK - 1; i++) c->nodes[i].next = &c->nodes[i + 1];
            c->nodes[CHUNK - 1].next = nullptr;
            unused = c->nodes;
        }
        node *n = unused;
        unused = n->next;
        return n;
    }
    // Inserts or overwrites the entry for key; returns the stored value.
    T &access(const char *key, const T &data) {
        node *n = findnode(key);
        if (n) {
            n->data = data;
            return n->data;
        }
        unsigned int b = hashname(key) & (BUCKETS - 1);
        n = newnode();
        new (&n->data) T(data);
        n->key = key;
        n->next = table[b];
        table[b] = n;
        numelems++;
        return n->data;
    }
    // Visits entries bucket 0 to 1023, each chain from its newest entry.
    template <class F> void each(F f) {
        for (int b = 0; b < BUCKETS; b++)
            for (node *n = table[b]; n; n = n->next) f(n->key, n->data);
    }
    void clear() {
        for (int b = 0; b < BUCKETS; b++) {
            for (node *n = table[b]; n; n = n->next) n->data.~T();
            table[b] = nullptr;
        }
        numelems = 0;
        unused = nullptr;
        while (chunks) {
            chunk *next = chunks->next;
            ::operator delete(chunks);
            chunks = next;
        }
    }
};

template <class T> inline T clampval(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

// strtol base 0 taken to 32 bits: values outside the int range wrap (two's complement) rather than overflow.
inline int parseint(const char *s) { return (int)(unsigned int)(unsigned long)strtol(s, nullptr, 0); }

#endif
