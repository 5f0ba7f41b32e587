// GL buffer objects of the world geometry: small arrays batched into shared buffers, use-counted.
#include <cstring>

#include "render.h"

#include "../core/command.h"
#include "../core/engine.h"
#include "glentrypoints.h"

// Gathers vertex and index data of many vertex arrays into shared GL buffers and deletes a buffer
// once the last array using it has let go. addtobuffer appends to the pending batch of its kind
// and returns the byte offset at once, but the arrays learn the GL name only when flushbuffers
// passes the batch to makebuffer. A batch below the limit stays unsent until then, so a flush has
// to follow the last add and precede drawing. makebuffer records the use count by name, and
// releasebuffer counts it down.
VARF(vbosize, 0, 0, 1048576, rebuildgeometry(0));
VAR(printvbo, 0, 0, 1);

pendingbuffer pendingbuffers[NUMBUFKINDS];

enum { USEBUCKETS = 1024, USECHUNK = 16 };
static bufferuse *usetable[USEBUCKETS];
static bufferuse *freeuses;

static bufferuse *finduse(uint32_t name, bool insert) {
    // The bucket is the low ten bits of the name, so names 5 and 1029 share a chain.
    bufferuse **bucket = &usetable[name & (USEBUCKETS - 1)];
    for (bufferuse *u = *bucket; u; u = u->next)
        if (u->name == name) return u;
    if (!insert) return nullptr;
    if (!freeuses) {
        // Records live as long as the program: GL may hand the name out again.
        bufferuse *chunk = new bufferuse[USECHUNK];
        for (int i = 0; i < USECHUNK; i++) {
            chunk[i].next = freeuses;
            freeuses = &chunk[i];
        }
    }
    bufferuse *u = freeuses;
    freeuses = u->next;
    u->uses = 0;
    u->name = name;
    u->next = *bucket;
    *bucket = u;
    return u;
}

int bufferuses(uint32_t name) {
    bufferuse *u = name ? finduse(name, false) : nullptr;
    return u ? u->uses : 0;
}

static uint32_t *bufferfield(vertexarray *va, int kind) {
    switch (kind) {
    case BUF_VERTS: return &va->vbuf;
    case BUF_FULLTRIS: return &va->full.ibuf;
    case BUF_LODTRIS: return &va->lod.ibuf;
    case BUF_FULLSKY: return &va->full.skybuf;
    default: return &va->lod.skybuf;
    }
}

void makebuffer(int kind, const void *data, int length, vertexarray **arrays, int count) {
    GLuint name = 0;
    glGenBuffers_(1, &name);
    GLenum target = kind == BUF_VERTS ? GL_ARRAY_BUFFER_ARB : GL_ELEMENT_ARRAY_BUFFER_ARB;
    glBindBuffer_(target, name);
    glBufferData_(target, length, data, GL_STATIC_DRAW_ARB);
    glBindBuffer_(target, 0);
    // Overwrites the count left by an earlier buffer of this name, since the record outlives the
    // deletion.
    finduse(name, true)->uses = count;
    if (printvbo) consoleprint("vbo %d: type %d, size %d, %d uses", (int)name, kind, length, count);
    for (int i = 0; i < count; i++) *bufferfield(arrays[i], kind) = name;
}

void flushbuffers(int kind) {
    if (kind < 0) {
        for (int k = 0; k < NUMBUFKINDS; k++) flushbuffers(k);
        return;
    }
    pendingbuffer &p = pendingbuffers[kind];
    // A batch whose arrays were all freed before the flush is dropped without making a buffer.
    if (p.length && !p.arrays.empty()) makebuffer(kind, p.data, p.length, p.arrays.getbuf(), p.arrays.length());
    p.length = 0;
    p.arrays.setsize(0);
}

static void appendpending(pendingbuffer &p, const void *data, int length) {
    if (p.length + length > p.capacity) {
        // Doubling from 8, a first piece of 100 bytes leads to a capacity of 128.
        int cap = p.capacity ? p.capacity : 8;
        while (cap < p.length + length) cap *= 2;
        unsigned char *grown = new unsigned char[cap];
        if (p.length) memcpy(grown, p.data, p.length);
        delete[] p.data;
        p.data = grown;
        p.capacity = cap;
    }
    memcpy(p.data + p.length, data, length);
    p.length += length;
}

int addtobuffer(vertexarray *va, int kind, const void *data, int length) {
    int limit = vbosize;
    // 16-bit indices reach only 65536 vertices of one buffer.
    if (kind == BUF_VERTS) {
        int cap = MAXARRAYVERTS * vertexsize();
        if (limit >= cap) limit = cap;
    }
    // With vbosize at 0 the limit is 0, so a piece gets its own buffer and offset 0, and the
    // pending batch stays as it is.
    if (length >= limit) {
        makebuffer(kind, data, length, &va, 1);
        return 0;
    }
    pendingbuffer &p = pendingbuffers[kind];
    // With a limit of 1000 and 900 bytes pending, 200 more flush first and then start at offset 0
    // of a new batch.
    if (p.length && p.length + length > limit) flushbuffers(kind);
    int offset = p.length;
    appendpending(p, data, length);
    p.arrays.add(va);
    if (p.length >= limit) flushbuffers(kind);
    return offset;
}

void releasebuffer(uint32_t name) {
    if (!name) return;
    bufferuse *u = finduse(name, false);
    if (!u || u->uses <= 0) return;
    // Deletes only on the step from 1 to 0; the check above keeps a repeated release from counting
    // below zero.
    if (--u->uses == 0) {
        GLuint n = name;
        glDeleteBuffers_(1, &n);
    }
}
