// Vertex arrays of the world geometry: formats, creation from the collected faces, freeing, statistics.
#include <cstring>
#include <new>

#include "render.h"

#include "../core/engine.h"
#include "../world/entitylinks.h"
#include "../world/lightmap.h"

// Turns the collected vertices and faces into vertexarray objects and keeps the lists and totals
// that count them. newvertexarray puts the object, its element lists and its material surfaces in
// one allocation, together with indices and vertices unless capvbo sends those to addtobuffer.
// Vertices are handed over first, because their place in the shared buffer gives the base that
// packelementlists adds to the indices of both draw sets. freevertexarray undoes this and also
// withdraws the array from batches still pending. The input is shared state: buildverts,
// buildgrass, fullcollector and lodcollector.
VARF(floatvtx, 0, 0, 1, rebuildgeometry(0));

int statworldtris = 0, statworldverts = 0, statarraycount = 0;
arraylist allvertexarrays(0), rootarrays(1);

// Closes the gaps left by unlink, keeping the order and renumbering the survivors. With the slots
// A, null, B, array B moves from 2 to 1 and its listpos follows.
growarray<vertexarray *> &arraylist::compacted() {
    if (!holes) return list;
    int n = 0;
    for (int i = 0; i < list.length(); i++)
        if (list[i]) {
            list[i]->listpos[slot] = n;
            list[n++] = list[i];
        }
    list.setsize(n);
    holes = 0;
    return list;
}

void arraylist::add(vertexarray *va) {
    compacted();
    va->listpos[slot] = list.length();
    list.add(va);
}

void arraylist::setsize(int n) {
    // Holes go first, so that n counts live arrays and the loop below meets no null.
    compacted();
    for (int i = n; i < list.length(); i++) list[i]->listpos[slot] = -1;
    list.setsize(n);
}

vertexarray *arraylist::remove(int i) {
    // The index i counts live arrays, so it can differ from a position taken while there were
    // holes.
    compacted();
    vertexarray *va = list.remove(i);
    va->listpos[slot] = -1;
    // The arrays behind the gap have moved down by one, and unlink relies on listpos being right.
    for (int j = i; j < list.length(); j++) list[j]->listpos[slot] = j;
    return va;
}

// Leaves a null instead of moving the later arrays, so the cost is constant while listpos is
// right. The next call of compacted closes the gap.
void arraylist::unlink(vertexarray *va) {
    int i = va->listpos[slot];
    if (!list.inrange(i) || list[i] != va) {
        // Listed by hand without add's bookkeeping: find it.
        for (i = list.length() - 1; i >= 0 && list[i] != va; i--) {}
        if (i < 0) return;
    }
    list[i] = nullptr;
    va->listpos[slot] = -1;
    holes++;
}
bool arrayholdsmerges(const vertexarray *va) { return va->buildflags != 0; }

int glassenvmap(const vec &p) { return capcubemap ? nearestenvmap(p) : 0; }

void addmapmodelholder(vertexarray *va, cubeentlists *rec) {
    if (!va) return;
    // The list is made for the first holder and deleted with the last, so a null pointer means no
    // holders.
    if (!va->mapmodelholders) va->mapmodelholders = new growarray<cubeentlists *>;
    va->mapmodelholders->add(rec);
}

void removemapmodelholder(vertexarray *va, cubeentlists *rec) {
    if (!va || !va->mapmodelholders) return;
    growarray<cubeentlists *> &h = *va->mapmodelholders;
    // Runs backwards so that a removal does not make it skip an entry; duplicates of rec go as
    // well.
    for (int k = h.length() - 1; k >= 0; k--)
        if (h[k] == rec) h.remove(k);
    if (h.empty()) {
        delete va->mapmodelholders;
        va->mapmodelholders = nullptr;
    }
}

// A position takes 12 bytes as floats or 6 as shorts, light coordinates take 4, and a normal with
// its pad takes 4. So path with float positions needs 12 + 4 + 4 = 20 bytes. A set path outranks
// nolightcoords.
vertexformat vertexformatfor(int path, int floatpositions, int nolightcoords) {
    if (path) return floatpositions ? vertexformat{20, true, true, true} : vertexformat{14, false, true, true};
    if (nolightcoords) return floatpositions ? vertexformat{12, true, false, false} : vertexformat{6, false, false, false};
    return floatpositions ? vertexformat{16, true, true, false} : vertexformat{10, false, true, false};
}

vertexformat currentvertexformat() { return vertexformatfor(shaderpath, floatvtx, nolights); }

int vertexsize() { return currentvertexformat().bytes; }

// Writes position, light coordinates and normal in this order, exactly fmt.bytes in total, which
// is the stride convertvertices advances by.
void convertvertex(const vertexformat &fmt, const buildvertex &v, unsigned char *dst) {
    // The size alone selects the plain copy, so a new format of the same size but another layout
    // would need its own test here.
    if (fmt.bytes == (int)sizeof(buildvertex)) {
        memcpy(dst, &v, sizeof(buildvertex));
        return;
    }
    if (fmt.floatpos) {
        float p[3] = {(float)v.x, (float)v.y, (float)v.z};
        memcpy(dst, p, sizeof(p));
        dst += sizeof(p);
    } else {
        int16_t p[3] = {v.x, v.y, v.z};
        memcpy(dst, p, sizeof(p));
        dst += sizeof(p);
    }
    if (fmt.lightcoords) {
        int16_t t[2] = {v.u, v.v};
        memcpy(dst, t, sizeof(t));
        dst += sizeof(t);
    }
    if (fmt.normals) {
        memcpy(dst, v.n, 3);
        dst[3] = v.pad;
    }
}

// The destination needs room for buildverts.length() vertices of the current format.
void convertvertices(unsigned char *destination) {
    vertexformat fmt = currentvertexformat();
    for (int i = 0; i < buildverts.length(); i++, destination += fmt.bytes)
        convertvertex(fmt, buildverts[i], destination);
}

static int keyindices(geomcollector &c, const slotkey &k) {
    slotfaces *e = c.find(k.texture, k.lmid, k.envmap, false);
    // A key without an entry counts as 0 indices and therefore fits.
    if (!e) return 0;
    int n = 0;
    for (int i = 0; i < 6; i++) n += e->dims[i].length();
    return n;
}

// The limit covers the six directions of a key together, because the end values of an element list
// are a running total kept in 16 bits.
static bool setfits(geomcollector &c) {
    for (int i = 0; i < c.texs.length(); i++)
        if (keyindices(c, c.texs[i]) > MAXLISTINDICES) return false;
    return true;
}

bool collectionfits() {
    return buildverts.length() <= MAXARRAYVERTS && setfits(fullcollector) && setfits(lodcollector);
}

// Holds for powers of two only: alignup(13, 8) is 20 with the low three bits cleared, which is 16.
static size_t alignup(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }
static unsigned char *alignptr(unsigned char *p, size_t a) { return (unsigned char *)alignup((size_t)p, a); }

enum { STORAGEALIGN = alignof(matsurface) > 8 ? alignof(matsurface) : 8 };

static int setskyindices(const geomcollector &c) { return c.skyindices.length() + c.explicitskyindices.length(); }

// Inline bytes of one set, with room to align its material surfaces.
static size_t setstorage(const geomcollector &c, bool buffered) {
    // The extra STORAGEALIGN pays for the gap that aligning the material surfaces may open.
    size_t n = c.texs.length() * sizeof(elementlist) + STORAGEALIGN + c.matsurfs.length() * sizeof(matsurface);
    if (!buffered) n += ((size_t)c.tris * 3 + setskyindices(c)) * sizeof(uint16_t);
    return n;
}

// Lays out the element lists, then the indices if they stay inline, then the aligned material
// surfaces, and returns the first byte behind them. setstorage computes the room for this same
// layout, so the two have to change together. With buffers, the indices are gathered in
// temporaries and handed to addtobuffer.
unsigned char *packelementlists(geomcollector &collector, vertexarray *va, drawset &set, unsigned char *start) {
    bool buffered = capvbo;
    bool isfull = &set == &va->full;
    set.lists = (elementlist *)start;
    set.skycount = collector.skyindices.length();
    set.explicitskycount = collector.explicitskyindices.length();
    int skyn = set.skycount + set.explicitskycount;
    unsigned char *after = start + collector.texs.length() * sizeof(elementlist);
    uint16_t *out, *sky;
    growarray<uint16_t> gathered, gatheredsky;
    if (!buffered) {
        set.ibuf = set.skybuf = 0;
        out = (uint16_t *)after;
        sky = out + (size_t)collector.tris * 3;
        set.indices = out;
        set.skyindices = sky;
        set.matsurfs = (matsurface *)alignptr((unsigned char *)(sky + skyn), STORAGEALIGN);
    } else {
        set.indices = set.skyindices = nullptr;
        set.matsurfs = (matsurface *)alignptr(after, STORAGEALIGN);
        // Filled with zeros to the full length first, because the loops below write through raw
        // pointers and do not grow the array.
        for (int i = 0; i < collector.tris * 3; i++) gathered.add(0);
        for (int i = 0; i < skyn; i++) gatheredsky.add(0);
        out = gathered.getbuf();
        sky = gatheredsky.getbuf();
    }

    // Place of the first vertex within the shared buffer: with a base of 300, source index 5 is
    // written as 305.
    int base = collector.vertbase;
    for (int i = 0; i < collector.skyindices.length(); i++) *sky++ = collector.skyindices[i] + base;
    for (int i = 0; i < collector.explicitskyindices.length(); i++) *sky++ = collector.explicitskyindices[i] + base;
    if (buffered && skyn) {
        int offset = addtobuffer(va, isfull ? BUF_FULLSKY : BUF_LODSKY, gatheredsky.getbuf(), skyn * 2);
        // While an element buffer is bound, GL reads the index pointer as a byte offset, so the
        // offset is stored in pointer form and must not be dereferenced.
        set.skyindices = (const uint16_t *)(uintptr_t)offset;
    }

    set.matsurfcount = collector.matsurfs.length();
    // The block is raw memory here, so each surface is constructed in place rather than assigned.
    for (int i = 0; i < set.matsurfcount; i++) new (&set.matsurfs[i]) matsurface(collector.matsurfs[i]);

    int written = 0;
    for (int k = 0; k < collector.texs.length(); k++) {
        const slotkey &key = collector.texs[k];
        slotfaces *e = collector.find(key.texture, key.lmid, key.envmap, true);
        elementlist &l = set.lists[k];
        l.texture = key.texture;
        // An override of 1 or more replaces the lmid in the element list; the key in the collector
        // keeps its own.
        l.lmid = e->lmoverride >= 1 ? (uint16_t)e->lmoverride : key.lmid;
        l.envmap = key.envmap;
        int count = 0;
        for (int i = 0; i < 6; i++) {
            // A direction without indices keeps these start values, a minimum of 0xFFFF above a
            // maximum of 0.
            uint16_t lo = 0xFFFF, hi = 0;
            const growarray<uint16_t> &src = e->dims[i];
            for (int j = 0; j < src.length() && written < collector.tris * 3; j++) {
                uint16_t idx = (uint16_t)(src[j] + base);
                out[written++] = idx;
                if (idx < lo) lo = idx;
                if (idx > hi) hi = idx;
            }
            count += src.length();
            // Running end: directions with 6, 0 and 12 indices store 6, 6 and 18, so a direction
            // starts where the one before it ends.
            l.end[i] = (uint16_t)count;
            l.minvert[i] = lo;
            l.maxvert[i] = hi;
        }
    }
    if (buffered && written) {
        int offset = addtobuffer(va, isfull ? BUF_FULLTRIS : BUF_LODTRIS, gathered.getbuf(), written * 2);
        set.indices = (const uint16_t *)(uintptr_t)offset;
    }
    set.texs = collector.texs.length();
    set.tris = collector.tris;
    return (unsigned char *)(set.matsurfs + set.matsurfcount);
}

// Returns null before allocating the block when the collection does not fit. The new array is
// added to allvertexarrays, but linking it to a parent or to rootarrays is left to the caller.
vertexarray *newvertexarray(int x, int y, int z, int size) {
    genarraylists(fullcollector);
    genarraylists(lodcollector);
    // 16-bit indices and list ends: the build splits a region that would not fit.
    if (!collectionfits()) return nullptr;

    bool buffered = capvbo;
    vertexformat fmt = currentvertexformat();
    int count = buildverts.length();
    // Each rounding step below needs its slack counted here; the last STORAGEALIGN covers the one
    // before inline vertex data.
    size_t bytes = alignup(sizeof(vertexarray), STORAGEALIGN) + setstorage(fullcollector, buffered) +
                   setstorage(lodcollector, buffered) + STORAGEALIGN;
    if (!buffered) bytes += (size_t)count * fmt.bytes;
    // One raw block holds the object and its data, which is why freevertexarray runs the
    // destructor by hand and returns the memory with operator delete.
    unsigned char *block = (unsigned char *)::operator new(bytes);
    vertexarray *va = new (block) vertexarray;
    va->children = new growarray<vertexarray *>;
    va->origin[0] = x;
    va->origin[1] = y;
    va->origin[2] = z;
    va->size = size;
    va->explicitskytris = explicitskytotal;
    va->skyarea = skyareatotal;
    va->vertcount = count;
    va->minvert = 0;
    va->maxvert = (uint16_t)(count - 1);
    if (!buildgrass.empty()) {
        va->grasssurfaces = new growarray<grasssurface>(buildgrass);
        // The array has its own copy now, so the shared list is emptied for the next build.
        buildgrass.setsize(0);
    }

    if (buffered && count) {
        int length = count * fmt.bytes;
        int offset;
        if (fmt.bytes == (int)sizeof(buildvertex))
            offset = addtobuffer(va, BUF_VERTS, buildverts.getbuf(), length);
        else {
            unsigned char *converted = new unsigned char[length];
            convertvertices(converted);
            offset = addtobuffer(va, BUF_VERTS, converted, length);
            delete[] converted;
        }
        // Batched vertices share one size, so the division is exact: offset 2000 at 20 bytes a
        // vertex gives base 100.
        int base = offset / fmt.bytes;
        fullcollector.vertbase = lodcollector.vertbase = base;
        va->minvert = (uint16_t)(va->minvert + base);
        va->maxvert = (uint16_t)(va->maxvert + base);
    }

    unsigned char *start = block + alignup(sizeof(vertexarray), STORAGEALIGN);
    unsigned char *end = packelementlists(fullcollector, va, va->full, start);
    end = packelementlists(lodcollector, va, va->lod, alignptr(end, 2));
    if (!buffered) {
        va->vertexdata = alignptr(end, STORAGEALIGN);
        convertvertices(va->vertexdata);
    }

    statworldverts += va->vertcount;
    statworldtris += va->full.tris;
    statarraycount++;
    allvertexarrays.add(va);
    return va;
}

static void removefrom(growarray<vertexarray *> &list, vertexarray *va) {
    for (int i = 0; i < list.length(); i++)
        if (list[i] == va) {
            list.remove(i);
            return;
        }
}

// Null is ignored. With reparent, the children move up to this array's parent; without it their
// parent pointer is left as it was, so the caller has to free or relink them.
void freevertexarray(vertexarray *va, int reparent) {
    if (!va) return;
    const uint32_t names[] = {va->vbuf, va->full.ibuf, va->full.skybuf, va->lod.ibuf, va->lod.skybuf};
    // A name of zero means that no buffer was uploaded for this part, or that its batch is still
    // pending.
    for (uint32_t name : names)
        if (name) releasebuffer(name);
    // Freed before its batch went up: the buffer must neither count it nor name it.
    for (pendingbuffer &p : pendingbuffers) removefrom(p.arrays, va);
    statworldverts -= va->vertcount;
    statworldtris -= va->full.tris;
    statarraycount--;
    allvertexarrays.unlink(va);
    // Only arrays without a parent are looked for in rootarrays, so the parent pointer must still
    // be intact here.
    if (!va->parent) rootarrays.unlink(va);
    if (reparent) {
        if (va->parent && va->parent->children) removefrom(*va->parent->children, va);
        if (va->children)
            for (int i = 0; i < va->children->length(); i++) {
                vertexarray *child = (*va->children)[i];
                child->parent = va->parent;
                if (va->parent && va->parent->children) va->parent->children->add(child);
            }
    }
    delete va->mapmodelholders;
    delete va->children;
    delete va->grasssurfaces;
    delete va->grassrecords;
    va->~vertexarray();
    ::operator delete((void *)va);
}
