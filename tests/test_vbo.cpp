// Buffer objects of the world geometry: batching under vbosize, shared use counts, the 65536-vertex cap.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "consolecapture.h"
#include "glwindow.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "world/lightmap.h"

namespace {

PFNGLGETBUFFERSUBDATAARBPROC getbuffersubdata = nullptr;
PFNGLISBUFFERARBPROC isbuffer = nullptr;

struct bufferfixture : testing::Test {
    static glwindow *win;
    int savedsize = vbosize, savedprint = printvbo, savedpath = shaderpath, savedfloat = floatvtx,
        savednolights = nolights;

    static void SetUpTestSuite() {
        win = opensuitewindow(64, 64);
        if (!win) return;
        // Entry points are looked up once the window has given a GL context. Without a window both
        // pointers stay null and the tests skip.
        getbuffersubdata = (PFNGLGETBUFFERSUBDATAARBPROC)SDL_GL_GetProcAddress("glGetBufferSubDataARB");
        isbuffer = (PFNGLISBUFFERARBPROC)SDL_GL_GetProcAddress("glIsBufferARB");
    }
    static void TearDownTestSuite() { closesuitewindow(win); }
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        if (!capvbo || !getbuffersubdata || !isbuffer) GTEST_SKIP() << "no buffer objects";
        clearcollection();
        // The vertex size depends on nolights as well as on shaderpath and floatvtx, so the light
        // setting starts fixed and a test that needs another value sets it.
        nolights = 0;
    }
    void TearDown() override {
        flushbuffers(-1);
        clearcollection();
        vbosize = savedsize;
        printvbo = savedprint;
        shaderpath = savedpath;
        floatvtx = savedfloat;
        nolights = savednolights;
    }
    // A region of n vertices with one triangle fan key and one sky triangle.
    static vertexarray *region(int n) {
        // The collector is global and newvertexarray takes its geometry from it, so what the
        // region before left has to go first.
        clearcollection();
        for (int i = 0; i < n; i++) {
            buildvertex b = {(int16_t)(i * 2), (int16_t)i, 0, 0, 0, {128, 128, 128}, 0};
            buildverts.add(b);
        }
        slotfaces *e = fullcollector.find(1, 0, 0, true);
        // The fan is 0, i, i + 1, so n vertices give n - 2 triangles: 10 vertices make 8, or 24
        // indices in 48 bytes. tris is counted by hand because the indices are added directly.
        for (int i = 1; i + 1 < n; i++) {
            e->dims[0].add(0);
            e->dims[0].add((uint16_t)i);
            e->dims[0].add((uint16_t)(i + 1));
            fullcollector.tris++;
        }
        for (int i = 0; i < 3; i++) fullcollector.skyindices.add((uint16_t)i);
        return newvertexarray(0, 0, 0, 128);
    }
    // offset is in bytes and an index takes two. The binding goes back to 0 so that later draw
    // calls do not read their index pointers as offsets into this buffer.
    static std::vector<uint16_t> readindices(uint32_t buf, uintptr_t offset, int count) {
        std::vector<uint16_t> out(count);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, buf);
        getbuffersubdata(GL_ELEMENT_ARRAY_BUFFER_ARB, offset, count * 2, out.data());
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        return out;
    }
};
glwindow *bufferfixture::win = nullptr;

using BufferObjects = bufferfixture;

TEST_F(BufferObjects, sizezerogiveseveryarrayitsownbuffers) {
    // A limit of zero leaves nothing to batch: both arrays have their buffers, at offset 0, as
    // soon as they are made, with no flush.
    vbosize = 0;
    vertexarray *a = region(4), *b = region(5);
    ASSERT_TRUE(a && b);
    for (vertexarray *va : {a, b}) {
        EXPECT_NE(va->vbuf, 0u);
        EXPECT_NE(va->full.ibuf, 0u);
        EXPECT_NE(va->full.skybuf, 0u);
        EXPECT_EQ(va->lod.ibuf, 0u); // nothing at level of detail
        EXPECT_EQ(va->lod.skybuf, 0u);
        EXPECT_EQ((uintptr_t)va->full.indices, 0u);
        EXPECT_EQ((uintptr_t)va->full.skyindices, 0u);
        EXPECT_EQ(va->minvert, 0);
        EXPECT_EQ(va->vertexdata, nullptr);
        EXPECT_EQ(bufferuses(va->vbuf), 1);
    }
    EXPECT_NE(a->vbuf, b->vbuf);
    // Copied out first, since the array is gone once freevertexarray returns.
    uint32_t names[] = {a->vbuf, a->full.ibuf, a->full.skybuf};
    freevertexarray(a, 1);
    for (uint32_t n : names) {
        EXPECT_EQ(bufferuses(n), 0);
        EXPECT_FALSE(isbuffer(n)) << "buffer " << n << " outlived its only array";
    }
    freevertexarray(b, 1);
}

TEST_F(BufferObjects, batchedarraysshareusecountedbuffers) {
    vbosize = 1048576;
    shaderpath = 1;
    floatvtx = 0;
    vertexarray *va[3];
    for (int i = 0; i < 3; i++) va[i] = region(10);
    ASSERT_TRUE(va[0] && va[1] && va[2]);
    EXPECT_EQ(va[0]->vbuf, 0u) << "names come with the flush";
    flushbuffers(-1);
    uint32_t vbuf = va[0]->vbuf, ibuf = va[0]->full.ibuf;
    ASSERT_NE(vbuf, 0u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(va[i]->vbuf, vbuf);
        EXPECT_EQ(va[i]->full.ibuf, ibuf);
        EXPECT_EQ(va[i]->minvert, 10 * i); // indices are absolute in the shared buffer
        EXPECT_EQ(va[i]->maxvert, 10 * i + 9);
        // Byte offsets into the shared index buffer: 8 triangles of three 2-byte indices are 48
        // bytes, so the arrays start at 0, 48 and 96.
        EXPECT_EQ((uintptr_t)va[i]->full.indices, (uintptr_t)(i * 8 * 6));
        EXPECT_EQ(va[i]->full.lists[0].minvert[0], 10 * i);
        EXPECT_EQ(va[i]->full.lists[0].maxvert[0], 10 * i + 9);
    }
    // Byte 48 is the start of the second array. Its first triangle was 0, 1, 2 and has had minvert
    // 10 added.
    std::vector<uint16_t> second = readindices(ibuf, 48, 3);
    EXPECT_EQ(second, (std::vector<uint16_t>{10, 11, 12}));
    std::vector<uint16_t> sky = readindices(va[2]->full.skybuf, (uintptr_t)va[2]->full.skyindices, 3);
    EXPECT_EQ(sky, (std::vector<uint16_t>{20, 21, 22}));
    EXPECT_EQ(bufferuses(vbuf), 3);

    freevertexarray(va[1], 1);
    EXPECT_EQ(bufferuses(vbuf), 2);
    EXPECT_TRUE(isbuffer(vbuf));
    freevertexarray(va[0], 1);
    freevertexarray(va[2], 1);
    EXPECT_EQ(bufferuses(vbuf), 0);
    EXPECT_EQ(bufferuses(ibuf), 0);
    EXPECT_FALSE(isbuffer(vbuf));

    // An array freed before its batch went up is neither counted nor written to.
    vertexarray *early = region(4), *kept = region(4);
    freevertexarray(early, 1);
    flushbuffers(-1);
    EXPECT_EQ(bufferuses(kept->vbuf), 1);
    // The four vertices of the freed array stay in the block as a gap, so this one still starts at
    // 4.
    EXPECT_EQ(kept->minvert, 4);
    freevertexarray(kept, 1);
}

TEST_F(BufferObjects, overflowstartsafreshbufferandlargedatagetsitsown) {
    vbosize = 100;
    vertexarray a, b, c, d;
    unsigned char bytes[200] = {};
    // The result is the byte offset of the data within its block. The buffer name stays 0 until
    // the block goes up, when the arrays waiting on it get the same name.
    EXPECT_EQ(addtobuffer(&a, BUF_FULLTRIS, bytes, 60), 0);
    EXPECT_EQ(addtobuffer(&b, BUF_FULLTRIS, bytes, 30), 60);
    // 90 + 30 would pass the limit: the block goes up first and the new data starts at 0.
    EXPECT_EQ(addtobuffer(&c, BUF_FULLTRIS, bytes, 30), 0);
    ASSERT_NE(a.full.ibuf, 0u);
    EXPECT_EQ(a.full.ibuf, b.full.ibuf);
    EXPECT_EQ(c.full.ibuf, 0u);
    EXPECT_EQ(bufferuses(a.full.ibuf), 2);
    // At least the limit: a buffer of its own at once, the pending block untouched.
    EXPECT_EQ(addtobuffer(&d, BUF_FULLTRIS, bytes, 100), 0);
    EXPECT_NE(d.full.ibuf, 0u);
    EXPECT_EQ(pendingbuffers[BUF_FULLTRIS].length, 30);
    EXPECT_EQ(c.full.ibuf, 0u);
    flushbuffers(BUF_FULLTRIS);
    EXPECT_NE(c.full.ibuf, 0u);
    EXPECT_EQ(pendingbuffers[BUF_FULLTRIS].length, 0);
    // a and b share one name, so it is released twice and its count falls from 2 to 0.
    for (uint32_t n : {a.full.ibuf, b.full.ibuf, c.full.ibuf, d.full.ibuf}) releasebuffer(n);
    EXPECT_EQ(bufferuses(a.full.ibuf), 0);
    releasebuffer(a.full.ibuf); // a count at 0 stays there
    EXPECT_EQ(bufferuses(a.full.ibuf), 0);
}

// Vertex blocks go up at 65536 vertices at most, whatever vbosize says; index blocks at vbosize.
TEST_F(BufferObjects, vertexblockscappedatsixteenbitreach) {
    // The limit is the smaller of vbosize and 65536 times the vertex size. 917504 is 65536 * 14,
    // 655360 is 65536 * 10, 786432 is 65536 * 12 and 393216 is 65536 * 6; the rows with 1048576
    // sit at vbosize itself.
    struct row {
        int path, fl, nl, limit;
    } rows[] = {{1, 1, 0, 1048576}, {0, 1, 0, 1048576}, {1, 0, 0, 917504}, {0, 0, 0, 655360}, {0, 1, 1, 786432},
                {0, 0, 1, 393216}};
    vbosize = 1048576;
    std::vector<unsigned char> data(1048576);
    for (const row &r : rows) {
        shaderpath = r.path;
        floatvtx = r.fl;
        nolights = r.nl;
        SCOPED_TRACE(r.limit);
        ASSERT_EQ(MAXARRAYVERTS * vertexsize() >= r.limit, true);
        vertexarray a, b;
        int half = r.limit / 2;
        // The two halves fill the block exactly. Reaching the limit is enough for the upload, so
        // no flush is needed before the names are checked.
        EXPECT_EQ(addtobuffer(&a, BUF_VERTS, data.data(), half), 0);
        EXPECT_EQ(addtobuffer(&b, BUF_VERTS, data.data(), r.limit - half), half);
        EXPECT_EQ(pendingbuffers[BUF_VERTS].length, 0) << "uploaded on reaching the limit";
        EXPECT_NE(a.vbuf, 0u);
        EXPECT_EQ(a.vbuf, b.vbuf);
        releasebuffer(a.vbuf);
        releasebuffer(b.vbuf);
    }
    vertexarray i1, i2;
    // The settings of the last row still hold, where a vertex block stops at 393216 bytes. This
    // index block takes 917504 + 2 bytes and stays pending, because vbosize alone bounds it.
    EXPECT_EQ(addtobuffer(&i1, BUF_LODSKY, data.data(), 917504), 0);
    EXPECT_EQ(addtobuffer(&i2, BUF_LODSKY, data.data(), 2), 917504);
    EXPECT_EQ(i1.lod.skybuf, 0u);
    flushbuffers(-1);
    EXPECT_EQ(i1.lod.skybuf, i2.lod.skybuf);
    releasebuffer(i1.lod.skybuf);
    releasebuffer(i2.lod.skybuf);
}

TEST_F(BufferObjects, statisticslinesreportwholevertices) {
    printvbo = 1;
    struct fmt {
        int path, fl;
    } fmts[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (const fmt &f : fmts) {
        shaderpath = f.path;
        floatvtx = f.fl;
        SCOPED_TRACE(vertexsize());
        // A small block size that is no multiple of any format still cuts between whole vertices.
        vbosize = 1000;
        consolecapture cap;
        std::vector<vertexarray *> made;
        // Sizes 3, 10, 17, 24, 31 and 38 make 123 vertices. Even at 10 bytes each that is 1230,
        // more than one block of 1000 holds, hence at least two vertex lines below.
        for (int n = 3; n < 40; n += 7) made.push_back(region(n));
        flushbuffers(-1);
        cap.finish();
        int vertexlines = 0;
        for (const std::string &l : cap.lines) {
            int name, kind, size, uses;
            ASSERT_EQ(sscanf(l.c_str(), "vbo %d: type %d, size %d, %d uses", &name, &kind, &size, &uses), 4) << l;
            EXPECT_GT(uses, 0);
            if (kind == BUF_VERTS) {
                vertexlines++;
                EXPECT_EQ(size % vertexsize(), 0) << l;
                EXPECT_LE(size, 1000);
            } else if (kind == BUF_FULLTRIS)
                EXPECT_EQ(size % 6, 0) << l;
            else
                EXPECT_EQ(size % 2, 0) << l;
        }
        EXPECT_GE(vertexlines, 2);
        for (vertexarray *va : made) freevertexarray(va, 1);
    }
}

} // namespace
