// Map files: the gzip stream of header, module data, textures, entities, cube tree and lightmap pages.
#include "mapfile.h"

#include <SDL.h>
#include <pthread.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "../core/engine.h"
#include "../core/files.h"
#include "../game/game.h"
#include "../net/packet.h"
#include "entity.h"
#include "lighting.h"
#include "lightmap.h"
#include "material.h"
#include "octree.h"
#include "worldcommands.h"

// Before the first map the header carries the baking settings' defaults, as their variables do: a new
// map sets only some of them, and saves the others as they stand here.
static constexpr worldfileheader startheader() {
    worldfileheader h{};
    h.lightprecision = 32;
    h.lighterror = 8;
    h.bumperror = 3;
    return h;
}
worldfileheader worldheader = startheader();
size_t mapchunkbytes = size_t(256) << 10;

namespace {

// --- writing ---

void put8(bytelist &out, int v) { out.add(uint8_t(v)); }
void put16(bytelist &out, int v) {
    out.add(uint8_t(v & 0xFF));
    out.add(uint8_t((v >> 8) & 0xFF));
}
void put32(bytelist &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.add(uint8_t((v >> (8 * i)) & 0xFF));
}
// Whole blocks at once: pages and decompressed files are large.
void putbytes(bytelist &out, const void *p, size_t n) {
    if (!n) return;
    while (size_t(out.alen - out.ulen) < n) out.grow();
    memcpy(out.buf + out.ulen, p, n);
    out.ulen += int(n);
}
void putfloat(bytelist &out, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    put32(out, u);
}

void putheader(bytelist &out, const worldfileheader &h) {
    putbytes(out, h.magic, 4);
    const int ints[9] = {h.version, h.headersize, h.worldsize, h.entitycount, h.legacyword, h.lightmapcount,
                         h.lightprecision, h.lighterror, h.lightlod};
    for (int v : ints) put32(out, uint32_t(v));
    putbytes(out, &h.ambient, 196 - 40);
}

void putfacelight(bytelist &out, const facelight &r) {
    putbytes(out, r.texcoords, 8);
    put8(out, r.w);
    put8(out, r.h);
    put16(out, r.x);
    put16(out, r.y);
    put16(out, r.lmid);
}

int countbits6(int m) {
    int n = 0;
    for (int i = 0; i < 6; i++) n += (m >> i) & 1;
    return n;
}

// A face's normals are worth storing when any of them is not the default (128, 128, 128).
bool facehasnormals(const facenormals &n, int o) {
    for (int k = 0; k < 12; k++)
        if (n.face[o][k] != 128) return true;
    return false;
}

// Whether a face holds a lightmap record the file keeps (ids below LM_RESERVED are not stored).
bool haslitface(const facelight *surfaces) {
    if (surfaces)
        for (int o = 0; o < 6; o++)
            if (surfaces[o].lmid >= LM_RESERVED) return true;
    return false;
}

// Where a stream goes while it is written: compressed into a file a block at a time.
struct gzsink {
    gzFile f;
    bool failed = false;
};
enum { SINKBLOCK = 1 << 18 };

// Hands out what the buffer holds once it holds at least atleast bytes.
void flushsome(bytelist &out, gzsink *sink, int atleast) {
    if (!sink || out.length() < atleast || !out.length()) return;
    if (!sink->failed && gzwrite(sink->f, out.getbuf(), unsigned(out.length())) != out.length()) sink->failed = true;
    out.setsize(0);
}

void writecubetree(bytelist &out, const cube *group, bool nolightmaps, gzsink *sink) {
    for (int i = 0; i < 8; i++) {
        flushsome(out, sink, SINKBLOCK);
        const cube &c = group[i];
        const cubeinfo *info = c.ext;
        const facelight *surfaces = info ? info->surfaces : nullptr;
        // A split leaf keeps its unlit marker; the record would only make one tree save two ways, and
        // a load drops it.
        if (c.children && !haslitface(surfaces)) {
            put8(out, 0);
            writecubetree(out, c.children, nolightmaps, sink);
            continue;
        }
        int tag = c.children ? 4 : isemptycube(c) ? 1 : isfullcube(c) ? 2 : 3;
        if (info && info->mergedfaces) tag |= 0x80;
        put8(out, tag);
        if ((tag & 7) == 3) putbytes(out, c.edges, 12);
        for (int o = 0; o < 6; o++) put16(out, c.tex[o]);
        int mask = 0;
        if (info && info->material) mask |= 0x80;
        const facenormals *normals = info && !nolightmaps ? info->normals : nullptr;
        if (normals) {
            mask |= 0x40;
            for (int o = 0; o < 6; o++)
                if (facehasnormals(*normals, o)) mask |= 1 << o;
        }
        if (surfaces && !nolightmaps)
            for (int o = 0; o < 6; o++)
                if (surfaces[o].lmid >= LM_RESERVED) mask |= 1 << o;
        put8(out, mask);
        if (mask & 0x80) put8(out, info->material);
        for (int o = 0; o < 6; o++) {
            if (!(mask & (1 << o))) continue;
            if (surfaces) putfacelight(out, surfaces[o]);
            else {
                static const uint8_t unlit[16] = {};
                putbytes(out, unlit, sizeof(unlit));
            }
            if (normals) putbytes(out, normals->face[o], 12);
        }
        if (info && info->mergedfaces) {
            put8(out, (info->mergedfaces & 0x3F) | (info->mergerects ? 0x80 : 0));
            if (info->mergerects) {
                put8(out, info->mergerects);
                int n = countbits6(info->mergerects);
                for (int k = 0; k < n; k++) {
                    const mergerect &m = info->merges[k];
                    put16(out, m.u1);
                    put16(out, m.u2);
                    put16(out, m.v1);
                    put16(out, m.v2);
                }
            }
        }
        if (c.children) writecubetree(out, c.children, nolightmaps, sink);
    }
}

// --- reading ---

// Where a reader's bytes come from, one chunk at a time: false once there are no more.
struct chunksource {
    bool (*next)(chunksource &src, const uint8_t *&chunk, size_t &n);
};

// Bounds-checked little-endian reads over a chunked stream; past the end they yield zeros and set
// overread. No read cares where one chunk ends and the next begins.
struct mapreader {
    const uint8_t *p = nullptr, *end = nullptr;
    size_t before = 0; // bytes of the chunks before the current one
    size_t chunklen = 0;
    chunksource *src;
    bool overread = false, ended = false;
    explicit mapreader(chunksource *s) : src(s) {}

    // The next non-empty chunk; false (and ended) once the stream is done.
    bool refill() {
        while (!ended) {
            before += chunklen;
            const uint8_t *c = nullptr;
            size_t n = 0;
            if (!src->next(*src, c, n)) {
                ended = true;
                p = end = nullptr;
                chunklen = 0;
                return false;
            }
            p = c;
            end = c + n;
            chunklen = n;
            if (n) return true;
        }
        return false;
    }
    size_t consumed() const { return before + (chunklen - size_t(end - p)); }
    void runout() {
        overread = true;
        while (refill()) p = end;
    }
    int get8() {
        if (p < end) return *p++;
        if (refill()) return *p++;
        overread = true;
        return 0;
    }
    int get16() {
        if (end - p >= 2) {
            int v = p[0] | (p[1] << 8);
            p += 2;
            return v;
        }
        int lo = get8();
        return lo | (get8() << 8);
    }
    uint32_t get32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= uint32_t(get8()) << (8 * i);
        return v;
    }
    float getfloat() {
        uint32_t u = get32();
        float f;
        memcpy(&f, &u, 4);
        return f;
    }
    // All n bytes or none: a short stream zeroes dst and is read to its end.
    bool getbytes(void *dst, size_t n) {
        if (!overread && size_t(end - p) >= n) {
            if (n) memcpy(dst, p, n);
            p += n;
            return true;
        }
        uint8_t *d = static_cast<uint8_t *>(dst);
        size_t done = 0;
        while (done < n && !overread) {
            if (p == end && !refill()) break;
            size_t k = size_t(end - p) < n - done ? size_t(end - p) : n - done;
            memcpy(d + done, p, k);
            p += k;
            done += k;
        }
        if (done == n && !overread) return true;
        runout();
        memset(dst, 0, n);
        return false;
    }
    bool skip(size_t n) {
        while (n && !overread) {
            if (p == end && !refill()) break;
            size_t k = size_t(end - p) < n ? size_t(end - p) : n;
            p += k;
            n -= k;
        }
        if (!n && !overread) return true;
        runout();
        return false;
    }
    bool bad() const { return overread; }
};

// One memory span handed out mapchunkbytes at a time.
struct spansource : chunksource {
    const uint8_t *data;
    size_t len, pos = 0;
    spansource(const uint8_t *d, size_t n) : chunksource{nextspan}, data(d), len(n) {}
    static bool nextspan(chunksource &src, const uint8_t *&chunk, size_t &n) {
        spansource &s = static_cast<spansource &>(src);
        if (s.pos >= s.len) return false;
        size_t step = mapchunkbytes ? mapchunkbytes : 1;
        chunk = s.data + s.pos;
        n = s.len - s.pos < step ? s.len - s.pos : step;
        s.pos += n;
        return true;
    }
};

// Bytes kept in blocks of a fixed size, so that keeping more never copies what is already kept.
struct keptbytes {
    enum { BLOCK = 1 << 20 };
    growarray<uint8_t *> blocks;
    size_t total = 0;
    ~keptbytes() {
        for (int i = 0; i < blocks.length(); i++) delete[] blocks[i];
    }
    void add(const uint8_t *d, size_t n) {
        while (n) {
            size_t used = total % BLOCK;
            if (!used) blocks.add(new uint8_t[BLOCK]);
            size_t k = BLOCK - used < n ? BLOCK - used : n;
            memcpy(blocks.last() + used, d, k);
            d += k;
            n -= k;
            total += k;
        }
    }
};

// The kept bytes again, mapchunkbytes at a time as they came.
struct keptsource : chunksource {
    const keptbytes &kept;
    size_t at = 0;
    explicit keptsource(const keptbytes &k) : chunksource{nextkept}, kept(k) {}
    static bool nextkept(chunksource &src, const uint8_t *&chunk, size_t &n) {
        keptsource &s = static_cast<keptsource &>(src);
        if (s.at >= s.kept.total) return false;
        size_t inblock = s.at % keptbytes::BLOCK, step = mapchunkbytes ? mapchunkbytes : 1;
        n = keptbytes::BLOCK - inblock;
        if (n > s.kept.total - s.at) n = s.kept.total - s.at;
        if (n > step) n = step;
        chunk = s.kept.blocks[int(s.at / keptbytes::BLOCK)] + inblock;
        s.at += n;
        return true;
    }
};

struct readstate {
    mapreader &r;
    int version;
    int pages;      // pages in the stream: face records may point into these only
    bool garbage = false;
    int badrecords = 0;
};

// Cubes of newer maps are checked as they are read; older maps are checked in a walk once their
// orientation and shapes are converted.
bool checkedwhileread(int version) { return version >= 12; }

// What the tree walk would do to this cube, once its children (if any) are read.
void validateread(cube &c, int size) {
    if (c.children) {
        if (size <= 4) {
            setcubefull(c);
            freecubecontents(c);
        }
    } else if (!validcubeshape(c))
        setcubeempty(c);
}

void readfacelight(mapreader &r, facelight &f) {
    r.getbytes(f.texcoords, 8);
    f.w = (unsigned char)r.get8();
    f.h = (unsigned char)r.get8();
    f.x = (unsigned short)r.get16();
    f.y = (unsigned short)r.get16();
    f.lmid = (unsigned short)r.get16();
}

// Most leaves are empty or full with textures alone: those are taken straight from the chunk.
bool readplainleaf(readstate &s, cube &c) {
    mapreader &r = s.r;
    if (s.version < 14 || r.end - r.p < 14 || s.garbage) return false;
    const uint8_t *p = r.p;
    if ((p[0] != 1 && p[0] != 2) || p[13]) return false;
    setedgewords(c, p[0] == 1 ? emptyedgeword : fulledgeword);
    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(p[1 + 2 * o] | (p[2 + 2 * o] << 8));
    r.p += 14;
    return true;
}

// size is the cube's edge; a cube of size 1 cannot have children, which bounds the nesting.
void readcube(readstate &s, cube &c, int size) {
    mapreader &r = s.r;
    if (s.garbage || r.bad()) {
        s.garbage = true;
        return;
    }
    int tag = r.get8();
    int kind = tag & 7;
    if (kind >= 5 || r.bad() || ((kind == 0 || kind == 4) && size <= 1)) {
        s.garbage = true;
        return;
    }
    if (kind == 0) {
        c.children = alloccubegroupref(0);
        cube *kids = c.children;
        for (int i = 0; i < 8; i++)
            if (!readplainleaf(s, kids[i])) readcube(s, kids[i], size / 2);
        if (checkedwhileread(s.version)) validateread(c, size);
        return;
    }
    if (kind == 1) setcubeempty(c);
    else if (kind == 2) setcubefull(c);
    else if (kind == 3) r.getbytes(c.edges, 12);
    if (s.version >= 14 && r.end - r.p >= 12) {
        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(r.p[2 * o] | (r.p[2 * o + 1] << 8));
        r.p += 12;
    } else
        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(s.version < 14 ? r.get8() : r.get16());
    if (s.version < 7) r.skip(3);
    else {
        int mask = r.get8();
        if (mask & 0x80) {
            int mat = r.get8();
            ensurecubeinfo(c).material = (unsigned char)(mat < NUMMATERIALS ? mat : MAT_AIR); // tables index by it
        }
        if (mask & 0x3F) {
            cubeinfo &info = ensurecubeinfo(c);
            freefacelights(c);
            facenormals *normals = mask & 0x40 ? &allocnormalslots(c) : nullptr;
            ensurefacelights(c);
            int bright = 0, lit = 0;
            for (int o = 0; o < 6; o++) {
                facelight &f = info.surfaces[o];
                if (!(mask & (1 << o))) continue;
                readfacelight(r, f);
                if (s.version <= 9) f.lmid++;
                if (s.version <= 17) {
                    if (f.lmid) f.lmid++;
                    if (f.lmid > 2) f.lmid++;
                }
                if (s.version <= 18 && f.lmid > 3) f.lmid += 2;
                if (normals) r.getbytes(normals->face[o], 12);
                if (f.lmid >= LM_RESERVED &&
                    (f.lmid - LM_RESERVED >= s.pages || f.x + f.w > LM_PACKW || f.y + f.h > LM_PACKH)) {
                    s.badrecords++;
                    memset(&f, 0, sizeof(f));
                }
                if (f.lmid == 2) bright |= 1 << o;
                else if (f.lmid) lit |= 1 << o;
            }
            if (!lit) {
                freefacelights(c);
                if (bright) markbrightsurfaces(c);
            }
        }
    }
    if (s.version >= 20 && (tag & 0x80)) {
        int merged = r.get8();
        cubeinfo &info = ensurecubeinfo(c);
        info.mergedfaces = (unsigned char)(merged & 0x3F);
        if (merged & 0x80) {
            int rects = r.get8() & 0x3F;
            int n = countbits6(rects);
            freemerges(c);
            info.mergerects = (unsigned char)rects;
            if (n) {
                info.merges = new mergerect[n];
                for (int k = 0; k < n; k++) {
                    mergerect &m = info.merges[k];
                    m.u1 = short(r.get16());
                    m.u2 = short(r.get16());
                    m.v1 = short(r.get16());
                    m.v2 = short(r.get16());
                }
            }
        }
    }
    if (kind == 4) {
        c.children = alloccubegroupref(0);
        cube *kids = c.children;
        for (int i = 0; i < 8; i++) readcube(s, kids[i], size / 2);
    }
    if (checkedwhileread(s.version) && (kind == 3 || kind == 4)) validateread(c, size);
}

void fixoldorientation(cube *group) {
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        unsigned char e[4];
        memcpy(e, c.edges, 4);
        memcpy(c.edges, c.edges + 8, 4);
        memcpy(c.edges + 8, e, 4);
        unsigned short t = c.tex[0];
        c.tex[0] = c.tex[4];
        c.tex[4] = t;
        t = c.tex[1];
        c.tex[1] = c.tex[5];
        c.tex[5] = t;
        facelight *f = c.ext ? c.ext->surfaces : nullptr;
        if (f && f != brightfacelights) {
            facelight a = f[0];
            f[0] = f[4];
            f[4] = a;
            a = f[1];
            f[1] = f[5];
            f[5] = a;
        }
        if (c.children) fixoldorientation(c.children);
    }
}

bool pointinmap(const vec &p, int worldsize) {
    float s = float(worldsize);
    return p.x >= 0 && p.x < s && p.y >= 0 && p.y < s && p.z >= 0 && p.z < s;
}

void getheader(mapreader &r, worldfileheader &h) {
    r.getbytes(h.magic, 4);
    int *ints[9] = {&h.version, &h.headersize, &h.worldsize, &h.entitycount, &h.legacyword, &h.lightmapcount,
                    &h.lightprecision, &h.lighterror, &h.lightlod};
    for (int *p : ints) *p = int(r.get32());
    r.getbytes(&h.ambient, 196 - 40);
    h.title[sizeof(h.title) - 1] = 0;
}

enum { HEADER_OK, HEADER_NEWER, HEADER_MALFORMED, HEADER_ENTITIES, HEADER_PAGES };

// Why a header is refused, if it is. With len (the whole stream's length) the counts are also checked
// against the smallest records they announce.
int headerverdict(const worldfileheader &h, bool overread, const size_t *len) {
    bool ours = !memcmp(h.magic, "VEVA", 4);
    bool pages = h.version >= 7; // older maps have none, whatever the field says
    bool malformed = overread || !ours || h.version < 0 || !isvalidworldsize(h.worldsize) || h.entitycount < 0 ||
                     h.lightmapcount < 0 ||
                     (len && (size_t(h.entitycount) > *len / 24 || (pages && size_t(h.lightmapcount) > *len / LM_PAGEBYTES)));
    if (ours && h.version > MAPVERSION) return HEADER_NEWER;
    if (malformed) return HEADER_MALFORMED;
    if (h.entitycount > MAPMAXENTITIES) return HEADER_ENTITIES;
    if (pages && h.lightmapcount > MAPMAXPAGES) return HEADER_PAGES;
    return HEADER_OK;
}

// Prints the one line and is false for a header that is refused.
bool acceptheader(const worldfileheader &h, bool overread, const size_t *len, const char *path) {
    switch (headerverdict(h, overread, len)) {
    case HEADER_NEWER: consoleprint("map %s requires a newer version of brindle 2", path); return false;
    case HEADER_MALFORMED: consoleprint("map %s has malformatted header", path); return false;
    case HEADER_ENTITIES:
        consoleprint("map %s has too many entities (%d, at most %d)", path, h.entitycount, int(MAPMAXENTITIES));
        return false;
    case HEADER_PAGES:
        consoleprint("map %s has too many lightmap pages (%d, at most %d)", path, h.lightmapcount, int(MAPMAXPAGES));
        return false;
    }
    return true;
}

bool finiteposition(const vec &o) { return std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z); }

// The first pass over a stream, made while it is inflated: the cube tree is parsed into a group of
// its own and every other byte is kept for the second pass. Nothing of the world changes until the
// whole stream has been read and found sound, so a damaged file still leaves the world as it was.
struct mapscan {
    keptbytes kept;
    size_t total = 0;         // bytes in the stream
    size_t treeat = 0;        // where the tree began, when it was parsed
    cube *tree = nullptr;
    cubetreegather *oldtree = nullptr; // the world's tree, gathered while the new one is read
    bool garbage = false;
    int badrecords = 0;
    mapscan() = default;
    mapscan(const mapscan &) = delete;
    mapscan &operator=(const mapscan &) = delete;
    // Whichever of the two trees lost, its storage goes back once the load is over.
    ~mapscan() {
        dropcubetreegather(oldtree);
        freecubegroup(tree);
        trimcubememory();
    }
};

// Keeps the next n bytes (copying them to dst as well, when given); false when the stream ends first.
bool keepbytes(mapreader &r, keptbytes &kept, size_t n, uint8_t *dst = nullptr) {
    while (n) {
        if (r.p == r.end && !r.refill()) return false;
        size_t k = size_t(r.end - r.p) < n ? size_t(r.end - r.p) : n;
        kept.add(r.p, k);
        if (dst) {
            memcpy(dst, r.p, k);
            dst += k;
        }
        r.p += k;
        n -= k;
    }
    return true;
}

int keepword(mapreader &r, keptbytes &kept, bool &ok) {
    uint8_t b[2] = {};
    ok = ok && keepbytes(r, kept, 2, b);
    return b[0] | (b[1] << 8);
}

void scanmap(mapreader &r, mapscan &m) {
    uint8_t head[MAPHEADERSIZE];
    bool ok = keepbytes(r, m.kept, MAPHEADERSIZE, head), headerok = false;
    worldfileheader h{};
    if (ok) {
        spansource hs(head, MAPHEADERSIZE);
        mapreader hr(&hs);
        getheader(hr, h);
        ok = headerok = headerverdict(h, false, nullptr) == HEADER_OK;
    }
    // The records before the tree, laid out as the second pass reads them.
    int fileextra = 0;
    if (ok && h.version >= 16) {
        uint8_t n = 0;
        ok = keepbytes(r, m.kept, 1, &n) && keepbytes(r, m.kept, size_t(n) + 1);
        fileextra = keepword(r, m.kept, ok);
        int extra = keepword(r, m.kept, ok);
        ok = ok && keepbytes(r, m.kept, size_t(extra));
    }
    if (ok && h.version >= 14) {
        int n = keepword(r, m.kept, ok);
        ok = ok && keepbytes(r, m.kept, size_t(n) * 2);
    } else if (ok)
        ok = keepbytes(r, m.kept, 256);
    ok = ok && keepbytes(r, m.kept, size_t(h.entitycount) * (24 + size_t(fileextra)));
    if (ok) {
        m.treeat = r.consumed();
        readstate s{r, h.version, h.version < 7 ? 0 : h.lightmapcount};
        readingcubetree(true);
        m.tree = alloccubegroup(0);
        for (int i = 0; i < 8; i++) readcube(s, m.tree[i], h.worldsize / 2);
        readingcubetree(false);
        m.garbage = s.garbage || r.bad();
        m.badrecords = s.badrecords;
    }
    // After a refused header or a damaged tree the second pass stops there: only the length counts.
    if (!headerok || m.garbage) r.skip(SIZE_MAX);
    else if (!r.bad()) keepbytes(r, m.kept, SIZE_MAX);
    m.total = r.consumed();
}

void abandonload() {
    freecubegroup(rootcubes);
    rootcubes = nullptr;
    if (cliententities) cliententities->entitylist().deletecontents();
    resetlmstorage();
}

} // namespace

namespace {

void writemapstream(bytelist &out, bool nolightmaps, gzsink *sink) {
    growarray<worldentity *> *ents = cliententities ? &cliententities->entitylist() : nullptr;
    memcpy(worldheader.magic, "VEVA", 4);
    worldheader.version = MAPVERSION;
    int count = 0;
    if (ents)
        for (int i = 0; i < ents->length(); i++)
            if ((*ents)[i]->type != ET_EMPTY) count++;
    worldheader.entitycount = count;
    worldheader.lightmapcount = nolightmaps ? 0 : lmsheets.length();
    putheader(out, worldheader);

    const char *ident = gameclient ? gameclient->moduleident() : "";
    int identlen = int(strlen(ident));
    if (identlen > 255) identlen = 255;
    put8(out, identlen);
    putbytes(out, ident, identlen);
    put8(out, 0);
    int extrasize = cliententities ? clampval(cliententities->entityextrasize(), 0, 0xFFFF) : 0;
    put16(out, extrasize);

    bytelist extra;
    if (gameclient) gameclient->writemapextra(extra);
    // The length field is 16 bits; a longer block would desynchronise every reader.
    int extralen = extra.length() > 0xFFFF ? 0xFFFF : extra.length();
    put16(out, extralen);
    putbytes(out, extra.getbuf(), extralen);

    int ntex = recenttextures.length() > 0xFFFF ? 0xFFFF : recenttextures.length();
    put16(out, ntex);
    for (int i = 0; i < ntex; i++) put16(out, recenttextures[i]);

    if (ents) {
        uint8_t *ebuf = new uint8_t[extrasize + 1]();
        for (int i = 0; i < ents->length(); i++) {
            worldentity &e = *(*ents)[i];
            if (e.type == ET_EMPTY) continue;
            putfloat(out, e.o.x);
            putfloat(out, e.o.y);
            putfloat(out, e.o.z);
            put16(out, e.attr1);
            put16(out, e.attr2);
            put16(out, e.attr3);
            put16(out, e.attr4);
            put16(out, e.attr5);
            put8(out, e.type);
            put8(out, e.reserved);
            if (extrasize) {
                memset(ebuf, 0, extrasize);
                cliententities->writeentityextra(e, ebuf);
                putbytes(out, ebuf, extrasize);
            }
            flushsome(out, sink, SINKBLOCK);
        }
        delete[] ebuf;
    }

    if (rootcubes) writecubetree(out, rootcubes, nolightmaps, sink);
    else
        for (int i = 0; i < 8; i++) {
            const uint8_t emptycube[14] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            putbytes(out, emptycube, sizeof(emptycube));
        }

    if (!nolightmaps)
        for (int i = 0; i < lmsheets.length(); i++) {
            const lmsheet &p = lmsheets[i];
            bool unlit = p.unlitx >= 0;
            put8(out, (p.type & 0x0F) | (unlit ? 0x80 : 0));
            if (unlit) {
                put16(out, p.unlitx);
                put16(out, p.unlity);
            }
            putbytes(out, p.texels, LM_PAGEBYTES);
            flushsome(out, sink, SINKBLOCK);
        }
    flushsome(out, sink, 1);
}

// Writes the current world into f at its level, and closes it.
bool writemapgz(gzFile f, bool nolightmaps) {
    gzbuffer(f, 1 << 17);
    bytelist out;
    gzsink sink{f};
    writemapstream(out, nolightmaps, &sink);
    bool ok = !sink.failed;
    if (gzclose(f) != Z_OK) ok = false;
    return ok;
}

} // namespace

void writemapdata(bytelist &out, bool nolightmaps) { writemapstream(out, nolightmaps, nullptr); }

namespace {

// The second pass: everything but the tree, read from what the scan kept, into the live world.
int applymap(mapscan &m, const char *path, void (*afterheader)()) {
    keptsource src(m.kept);
    mapreader r(&src);
    readstate s{r, 0, 0};
    size_t len = m.total;
    worldfileheader h;
    getheader(r, h);
    // Counts are checked before anything is replaced.
    if (!acceptheader(h, r.bad(), &len, path)) return MAPREAD_REFUSED;
    if (h.version < 7) h.lightmapcount = 0;
    worldheader = h;
    if (afterheader) afterheader();
    s.version = h.version;
    s.pages = h.lightmapcount;

    if (s.version <= 20)
        consoleprint("loading older / less efficient map format, may benefit from \"calclight 2\", then \"savecurrentmap\"");
    worldfileheader &wh = worldheader;
    if (!wh.ambient) wh.ambient = 25;
    // 0 means "not set" here: a default, not the lowest setting.
    if (!wh.lightprecision) wh.lightprecision = 32;
    if (!wh.lighterror) wh.lighterror = 8;
    if (!wh.bumperror) wh.bumperror = 3;
    if (!wh.lerpsubdivsize) {
        if (!wh.lerpangle) wh.lerpangle = 44;
        wh.lerpsubdiv = 2;
        wh.lerpsubdivsize = 4;
    }
    wh.ambient = clampval<unsigned char>(wh.ambient, 1, 64);
    wh.lightprecision = clampval(wh.lightprecision, 1, 256);
    wh.lighterror = clampval(wh.lighterror, 1, 16);
    wh.lightlod = clampval(wh.lightlod, 0, 10);
    wh.bumperror = clampval<unsigned char>(wh.bumperror, 1, 16);
    wh.lerpangle = clampval<unsigned char>(wh.lerpangle, 0, 180);
    wh.lerpsubdiv = clampval<unsigned char>(wh.lerpsubdiv, 0, 4);
    wh.lerpsubdivsize = clampval<unsigned char>(wh.lerpsubdivsize, 4, 128);

    char ident[260] = "fps";
    if (s.version >= 16) {
        int n = r.get8();
        r.getbytes(ident, n + 1);
        ident[n + 1] = 0;
    }
    const char *ours = gameclient ? gameclient->moduleident() : "";
    bool foreign = strcmp(ident, ours) != 0;
    if (foreign) consoleprint("WARNING: loading map from %s game, ignoring entities except for lights/mapmodels)", ident);

    int fileextra = 0;
    if (s.version >= 16) {
        fileextra = r.get16();
        int n = r.get16();
        bytelist extra;
        for (int i = 0; i < n && !r.bad(); i++) extra.add(uint8_t(r.get8()));
        if (!r.bad() && !foreign && gameclient) gameclient->readmapextra(extra);
    }

    showprogressbars(0, "clearing world...", 0, nullptr, 0);
    recenttextures.setsize(0);
    if (s.version >= 14) {
        int n = r.get16();
        for (int i = 0; i < n && !r.bad(); i++) recenttextures.add((unsigned short)r.get16());
    } else
        for (int i = 0; i < 256; i++) recenttextures.add((unsigned short)r.get8());

    if (m.oldtree && gatheredtree(m.oldtree) == rootcubes) {
        freegatheredtree(m.oldtree);
        m.oldtree = nullptr;
    } else
        freecubegroup(rootcubes);
    rootcubes = nullptr;
    resetlmstorage();
    showprogressbars(0, "loading entities...", 0, nullptr, 0);
    if (r.bad()) {
        consoleprint("map %s is truncated", path);
        abandonload();
        return MAPREAD_DAMAGED;
    }

    int modextra = cliententities ? cliententities->entityextrasize() : 0;
    if (modextra < 0) modextra = 0;
    uint8_t *ebuf = new uint8_t[modextra + 1]();
    int unplaced = 0;
    for (int i = 0; i < wh.entitycount && !r.bad(); i++) {
        mapentity m;
        m.o.x = r.getfloat();
        m.o.y = r.getfloat();
        m.o.z = r.getfloat();
        m.attr1 = int16_t(r.get16());
        m.attr2 = int16_t(r.get16());
        m.attr3 = int16_t(r.get16());
        m.attr4 = int16_t(r.get16());
        m.attr5 = int16_t(r.get16());
        m.type = uint8_t(r.get8());
        m.reserved = uint8_t(r.get8());
        if (!cliententities) {
            r.skip(fileextra);
            continue;
        }
        growarray<worldentity *> &ents = cliententities->entitylist();
        worldentity *e = cliententities->makeentity();
        ents.add(e);
        static_cast<mapentity &>(*e) = m;
        e->flags = 0;
        if (!foreign) {
            // The file's own extra size decides how much is consumed, so a module whose size changed
            // still reads the records after this one from the right place.
            memset(ebuf, 0, modextra);
            int take = fileextra < modextra ? fileextra : modextra;
            r.getbytes(ebuf, take);
            r.skip(fileextra - take);
            cliententities->readentityextra(*e, ebuf);
        } else r.skip(fileextra);
        int t = e->type;
        if (s.version <= 14 && t >= 2 && t <= 16) t = t == 16 ? 2 : t + 1;
        if (s.version <= 20 && t > 3) t++;
        if (s.version <= 21 && t > 4) t++;
        if (s.version <= 22 && t > 5) t++;
        if (s.version <= 23 && t > 6) t++;
        e->type = uint8_t(t);
        if (foreign && (e->type >= ET_GAMESPECIFIC || s.version <= 14)) {
            delete ents.pop();
            continue;
        }
        // Nothing can be placed, lit or drawn at a position that is not a number.
        if (!finiteposition(e->o)) {
            unplaced++;
            delete ents.pop();
            continue;
        }
        if (!pointinmap(e->o, wh.worldsize) && e->type != ET_LIGHT && e->type != ET_SPOTLIGHT)
            consoleprint("warning: ent outside of world: enttype[%s] index %d (%f, %f, %f)",
                         cliententities->entitytypename(e->type), i, e->o.x, e->o.y, e->o.z);
        if (s.version <= 14 && e->type == ET_MAPMODEL) {
            e->o.z += e->attr3;
            if (e->attr4) consoleprint("warning: mapmodel ent (index %d) uses texture slot %d", i, e->attr4);
            e->attr3 = e->attr4 = 0;
        }
    }
    delete[] ebuf;
    if (r.bad()) {
        consoleprint("map %s is truncated", path);
        abandonload();
        return MAPREAD_DAMAGED;
    }
    if (unplaced) consoleprint("map %s: %d entities without a finite position were skipped", path, unplaced);

    showprogressbars(0, "loading octree...", 0, nullptr, 0);
    if (m.tree) {
        // The scan parsed the tree where this pass has now arrived; it takes over from here.
        rootcubes = m.tree;
        m.tree = nullptr;
        s.garbage = m.garbage || r.consumed() != m.treeat;
        s.badrecords = m.badrecords;
    } else {
        rootcubes = alloccubegroup(0);
        for (int i = 0; i < 8; i++) readcube(s, rootcubes[i], wh.worldsize / 2);
    }
    if (s.garbage || r.bad()) {
        consoleprint("garbage in map");
        abandonload();
        return MAPREAD_DAMAGED;
    }
    if (s.badrecords) consoleprint("map %s: %d lightmap records outside their pages were dropped", path, s.badrecords);
    if (s.version < 12) fixoldorientation(rootcubes);
    if (s.version < 9) convertoldcubes();
    showprogressbars(0, "validating...", 0, nullptr, 0);
    if (!checkedwhileread(s.version)) validatecubetree(rootcubes, wh.worldsize / 2);

    for (int i = 0; i < s.pages; i++) {
        showprogressbars(float(i) / s.pages, "loading lightmaps...", 0, nullptr, 0);
        int type = LM_PLAIN, ux = -1, uy = -1;
        if (s.version >= 17) {
            int b = r.get8();
            type = b & 0x0F;
            if (type > LM_BUMPDIR) type = LM_PLAIN;
            if (s.version >= 20 && (b & 0x80)) {
                ux = r.get16();
                uy = r.get16();
                if (ux >= LM_PACKW || uy >= LM_PACKH) ux = uy = -1;
            }
        }
        int idx = newlmsheet(type);
        lmsheet &p = lmsheets[idx];
        p.unlitx = ux;
        p.unlity = uy;
        if (!r.getbytes(p.texels, LM_PAGEBYTES)) break;
        closepacker(p);
    }
    if (r.bad()) {
        consoleprint("map %s is truncated", path);
        abandonload();
        return MAPREAD_DAMAGED;
    }
    return MAPREAD_OK;
}

} // namespace

int readmapdata(const uint8_t *data, size_t len, const char *path, void (*afterheader)()) {
    if (len > size_t(0x7FFFFFFF)) len = 0x7FFFFFFF;
    spansource src(data, len);
    mapreader r(&src);
    mapscan m;
    scanmap(r, m);
    return applymap(m, path, afterheader);
}

namespace {

// Reads on until out holds at least upto bytes or the stream ends; false on a damaged stream.
bool gzreadupto(gzFile f, bytelist &out, size_t upto) {
    uint8_t chunk[65536];
    while (size_t(out.length()) < upto) {
        size_t want = upto - size_t(out.length());
        int n = gzread(f, chunk, unsigned(want < sizeof(chunk) ? want : sizeof(chunk)));
        if (n < 0) return false;
        if (n == 0) break;
        putbytes(out, chunk, size_t(n));
    }
    return true;
}

// A stream that was not compressed at all, or ended in an error, is not a map file.
bool gzendedcleanly(gzFile f) {
    int err = 0;
    gzerror(f, &err);
    return (err == Z_OK || err == Z_STREAM_END) && !gzdirect(f);
}

bool gzwriteall(gzFile f, const uint8_t *data, size_t len) {
    bool ok = true;
    while (len > 0 && ok) {
        unsigned int n = len > (1u << 20) ? (1u << 20) : unsigned(len);
        if (gzwrite(f, data, n) != int(n)) ok = false;
        data += n;
        len -= n;
    }
    if (gzclose(f) != Z_OK) ok = false;
    return ok;
}

} // namespace

bool readgzfile(const char *path, bytelist &out, size_t maxlen) {
    gzFile f = gzopen(path, "rb");
    if (!f) return false;
    bool ok = gzreadupto(f, out, maxlen < size_t(0x7FFFFFFF) ? maxlen + 1 : size_t(0x7FFFFFFF));
    if (size_t(out.length()) > maxlen) ok = false;
    if (!gzendedcleanly(f)) ok = false;
    gzclose(f);
    return ok;
}

bool writegzfile(const char *path, const uint8_t *data, size_t len) {
    gzFile f = gzopen(path, "wb6");
    return f && gzwriteall(f, data, len);
}

namespace {

// A gzip file inflated into a small ring of chunks, after the header bytes already read: a thread of
// its own inflates while the reader parses what came before. It ends early, with toolarge set, once
// the stream passes what a map may hold. Without a thread (or for tiny chunks) the reader inflates
// each chunk itself.
struct gzsource : chunksource {
    enum { RING = 4, MINTHREADED = 4096 };
    gzFile f;
    const uint8_t *head;
    size_t headlen, delivered = 0;
    uint8_t *slots[RING] = {};
    size_t lens[RING] = {};
    int filled = 0, takeat = 0, fillat = 0; // filled counts the chunk the reader holds until it asks again
    bool holding = false, finished = false, stopping = false, threaded = false;
    bool failed = false, toolarge = false;
    std::mutex lock;
    std::condition_variable changed;
    pthread_t worker{};
    gzsource(gzFile g, const uint8_t *h, size_t n) : chunksource{nextgz}, f(g), head(h), headlen(n), delivered(n) {
        for (uint8_t *&slot : slots) slot = new uint8_t[room()];
        // Handing over tiny chunks costs more than inflating them in place.
        threaded = room() >= MINTHREADED && pthread_create(&worker, nullptr, inflateall, this) == 0;
    }
    ~gzsource() {
        finish();
        for (uint8_t *slot : slots) delete[] slot;
    }
    gzsource(const gzsource &) = delete;
    gzsource &operator=(const gzsource &) = delete;
    static size_t room() { return mapchunkbytes ? mapchunkbytes : 1; }

    // Inflates into the slot fillat names; false once the stream is done (failed or toolarge say why).
    bool inflateone() {
        if (delivered > MAPMAXBYTES) return false;
        size_t want = MAPMAXBYTES + 1 - delivered;
        int got = gzread(f, slots[fillat], unsigned(want < room() ? want : room()));
        if (got <= 0) {
            if (got < 0) failed = true;
            return false;
        }
        lens[fillat] = size_t(got);
        delivered += size_t(got);
        if (delivered > MAPMAXBYTES) toolarge = true;
        return true;
    }
    static void *inflateall(void *arg) {
        gzsource &s = *static_cast<gzsource *>(arg);
        std::unique_lock<std::mutex> hold(s.lock);
        for (;;) {
            s.changed.wait(hold, [&] { return s.stopping || s.filled < RING; });
            if (s.stopping) break;
            // The slot is the worker's alone until it is counted as filled.
            hold.unlock();
            bool more = s.inflateone();
            hold.lock();
            if (!more) break;
            s.fillat = (s.fillat + 1) % RING;
            s.filled++;
            s.changed.notify_all();
        }
        s.finished = true;
        s.changed.notify_all();
        return nullptr;
    }
    static bool nextgz(chunksource &src, const uint8_t *&chunk, size_t &n) {
        gzsource &s = static_cast<gzsource &>(src);
        if (s.head) {
            chunk = s.head;
            n = s.headlen;
            s.head = nullptr;
            return true;
        }
        if (!s.threaded) {
            if (!s.inflateone()) return false;
            chunk = s.slots[s.fillat];
            n = s.lens[s.fillat];
            return true;
        }
        std::unique_lock<std::mutex> hold(s.lock);
        // The chunk handed out last time is done with: its slot goes back to the worker.
        if (s.holding) {
            s.holding = false;
            s.takeat = (s.takeat + 1) % RING;
            s.filled--;
            s.changed.notify_all();
        }
        s.changed.wait(hold, [&] { return s.filled > 0 || s.finished; });
        if (!s.filled) return false;
        chunk = s.slots[s.takeat];
        n = s.lens[s.takeat];
        s.holding = true;
        return true;
    }
    // Waits for the worker to end, so that the stream's state may be read and the file closed.
    void finish() {
        if (!threaded) return;
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        pthread_join(worker, nullptr);
        threaded = false;
    }
};

// Reads up to n bytes; false on a damaged stream.
bool gzreadsome(gzFile f, uint8_t *dst, size_t n, size_t &got) {
    got = 0;
    while (got < n) {
        int k = gzread(f, dst + got, unsigned(n - got));
        if (k < 0) return false;
        if (k == 0) break;
        got += size_t(k);
    }
    return true;
}

} // namespace

int loadmapgz(const char *path, void (*afterheader)(), const char *shownpath) {
    const char *name = shownpath && *shownpath ? shownpath : path;
    unsigned int start = SDL_GetTicks();
    uint8_t head[MAPHEADERSIZE];
    size_t got = 0;
    gzFile f = gzopen(path, "rb");
    if (f) gzbuffer(f, 1 << 17);
    bool ok = f && gzreadsome(f, head, MAPHEADERSIZE, got) && !gzdirect(f);
    // The header alone decides whether the map is worth decompressing at all.
    if (ok && got >= MAPHEADERSIZE) {
        spansource hs(head, MAPHEADERSIZE);
        mapreader r(&hs);
        worldfileheader h;
        getheader(r, h);
        if (!acceptheader(h, false, nullptr, name)) {
            gzclose(f);
            return MAPREAD_REFUSED;
        }
    }
    mapscan m;
    if (ok) {
        // Freeing the world's tree after a large map would walk all of it cold: that walk is made
        // now, beside the reading.
        m.oldtree = startcubetreegather(rootcubes);
        gzsource src(f, head, got);
        mapreader r(&src);
        scanmap(r, m);
        finishcubetreegather(m.oldtree);
        src.finish();
        if (src.toolarge) {
            gzclose(f);
            consoleprint("map %s is too large (more than %d MB decompressed)", name, int(MAPMAXBYTES >> 20));
            return MAPREAD_REFUSED;
        }
        ok = !src.failed;
    }
    if (f && !gzendedcleanly(f)) ok = false;
    if (f) gzclose(f);
    if (!ok) {
        consoleprint("could not read map %s", name);
        return MAPREAD_REFUSED;
    }
    int res = applymap(m, name, afterheader);
    if (res != MAPREAD_OK) return res;
    consoleprint("read map %s (%.1f seconds)", name, (SDL_GetTicks() - start) / 1000.0f);
    consoleprint("%s", worldheader.title);
    return MAPREAD_OK;
}

bool savemapgz(const char *path, bool nolightmaps) {
    gzFile f = gzopen(path, "wb6");
    return f && writemapgz(f, nolightmaps);
}

bool savemapgzfd(int fd, bool nolightmaps) {
    if (fd < 0) return false;
    // gzclose closes the descriptor it was given: a second one stays open for the sync.
    int keep = dup(fd);
    gzFile f = keep >= 0 ? gzdopen(fd, "wb6") : nullptr;
    if (!f) {
        close(fd);
        if (keep >= 0) close(keep);
        return false;
    }
    bool ok = writemapgz(f, nolightmaps);
    if (fsync(keep) != 0) ok = false;
    if (close(keep) != 0) ok = false;
    return ok;
}
