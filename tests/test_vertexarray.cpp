// Vertex-array records: formats, packing of the collected faces, freeing and the 16-bit limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/geometry.h"
#include "render/render.h"
#include "world/lightmap.h"

namespace {

// Fills the collection state by hand and puts the renderer's switches back afterwards.
struct vafixture : testing::Test {
    // Member initialisers run when the fixture is built, before SetUp switches capvbo off, so
    // these hold the values that were in force before the test. The tests assign to the globals
    // freely and TearDown writes them back.
    int savedpath = shaderpath, savedfloat = floatvtx, savednolights = nolights;
    bool savedvbo = capvbo;
    // The totals and lists are global and may not start at zero, so the tests check differences
    // from these starting values instead of absolute counts.
    int verts0 = statworldverts, tris0 = statworldtris, arrays0 = statarraycount;
    int listed0 = allvertexarrays.length();

    void SetUp() override {
        // With buffer objects off, the packed vertices and indices stay in ordinary memory where
        // the tests can read them, and the buffer names are expected to be 0.
        capvbo = false;
        // The collectors and buildverts are shared globals. Emptying them first makes the first
        // addvert land at index 0, which the index lists written in the tests rely on.
        clearcollection();
    }
    void TearDown() override {
        clearcollection();
        shaderpath = savedpath;
        floatvtx = savedfloat;
        nolights = savednolights;
        capvbo = savedvbo;
    }
    static int addvert(int16_t x, int16_t y, int16_t z, int16_t u = 0, int16_t v = 0) {
        buildvertex b = {x, y, z, u, v, {128, 128, 128}, 0};
        buildverts.add(b);
        return buildverts.length() - 1;
    }
    static void addtris(geomcollector &c, uint16_t slot, uint16_t lmid, uint16_t env, int list,
                        std::vector<int> idx) {
        // The final true has to create a missing key, because the result is used without a check
        // even on an empty collector. Calling this again with the same key and another list adds
        // to the same entry, as slot 9 does with lists 2 and 3.
        slotfaces *e = c.find(slot, lmid, env, true);
        for (int i : idx) e->dims[list].add((uint16_t)i);
        // The triangle total is kept by hand beside the indices, so idx should hold a multiple of
        // three; a remainder would be dropped by the division.
        c.tris += (int)idx.size() / 3;
    }
    static const elementlist *findlist(const drawset &s, uint16_t slot) {
        for (int i = 0; i < s.texs; i++)
            if (s.lists[i].texture == slot) return &s.lists[i];
        return nullptr;
    }
};

using VertexArray = vafixture;

TEST(VertexArrayFormat, tableofpathsfloatvtxandnolights) {
    // The size is the sum of the parts: 12 bytes for a float position or 6 for a short one, 4 for
    // light coordinates and 4 for normals. So path 1 with floatvtx 0 gives 6 + 4 + 4 = 14. A
    // nonzero path keeps the light coordinates even with nolights set; path 0 has no normals and
    // drops the coordinates under nolights, leaving 12 or 6.
    struct row {
        int path, fl, nl, bytes;
        bool floatpos, lightcoords, normals;
    } rows[] = {
        {1, 1, 0, 20, true, true, true},    {2, 1, 1, 20, true, true, true},   {1, 0, 0, 14, false, true, true},
        {2, 0, 1, 14, false, true, true},   {0, 1, 0, 16, true, true, false},  {0, 0, 0, 10, false, true, false},
        {0, 1, 1, 12, true, false, false},  {0, 0, 1, 6, false, false, false},
    };
    buildvertex b = {-3, 100, 16000, 1234, -5, {1, 128, 255}, 7};
    for (const row &r : rows) {
        vertexformat f = vertexformatfor(r.path, r.fl, r.nl);
        SCOPED_TRACE(testing::Message() << "path " << r.path << " floatvtx " << r.fl << " nolights " << r.nl);
        EXPECT_EQ(f.bytes, r.bytes);
        EXPECT_EQ(f.floatpos, r.floatpos);
        EXPECT_EQ(f.lightcoords, r.lightcoords);
        EXPECT_EQ(f.normals, r.normals);

        unsigned char out[32];
        // The marker byte shows an overrun: the byte just after the vertex must still be 0xEE. The
        // largest format takes 20 bytes, so that byte is always inside the buffer.
        memset(out, 0xEE, sizeof(out));
        convertvertex(f, b, out);
        EXPECT_EQ(out[r.bytes], 0xEE) << "wrote past the vertex";
        // From here p walks the parts in their packed order, position, light coordinates, normals,
        // skipping the ones the format leaves out. The closing check that p moved exactly r.bytes
        // ties the flags to the size.
        const unsigned char *p = out;
        if (f.floatpos) {
            float xyz[3];
            memcpy(xyz, p, 12);
            EXPECT_EQ(xyz[0], -3.0f); // the same half units, not rescaled
            EXPECT_EQ(xyz[1], 100.0f);
            EXPECT_EQ(xyz[2], 16000.0f);
            p += 12;
        } else {
            int16_t xyz[3];
            memcpy(xyz, p, 6);
            EXPECT_EQ(xyz[0], -3);
            EXPECT_EQ(xyz[1], 100);
            EXPECT_EQ(xyz[2], 16000);
            p += 6;
        }
        if (f.lightcoords) {
            int16_t uv[2];
            memcpy(uv, p, 4);
            EXPECT_EQ(uv[0], 1234);
            EXPECT_EQ(uv[1], -5);
            p += 4;
        }
        if (f.normals) {
            EXPECT_EQ(p[0], 1);
            EXPECT_EQ(p[1], 128);
            EXPECT_EQ(p[2], 255);
            // The normal takes four bytes although three are compared; the fourth keeps the part a
            // multiple of four.
            p += 4;
        }
        EXPECT_EQ(p - out, r.bytes);
    }
}

TEST_F(VertexArray, packsonelistperkeywithrangesandsky) {
    shaderpath = 0;
    floatvtx = 1;
    nolights = 0;
    // Vertex i gets x = 2i, z = i & 1 and u = 100i, so each one can be recognised after packing.
    // Vertex 7 is (14, 0, 1) with u = 700, which is read back near the end of the test.
    for (int i = 0; i < 8; i++) addvert((int16_t)(i * 2), 0, (int16_t)(i & 1), (int16_t)(i * 100));
    // Slot 5 with two keys (lightmap 0 and 3), slot 9 with an env map; list 1 is the shadow-facing one.
    addtris(fullcollector, 5, 0, 0, 0, {0, 1, 2});
    addtris(fullcollector, 5, 3, 0, 4, {3, 4, 5, 3, 5, 6});
    addtris(fullcollector, 9, 0, 4, 2, {7, 6, 5});
    addtris(fullcollector, 9, 0, 4, 3, {1, 7, 2});
    fullcollector.skyindices.add(0);
    fullcollector.skyindices.add(1);
    fullcollector.skyindices.add(2);
    fullcollector.explicitskyindices.add(5);
    fullcollector.explicitskyindices.add(6);
    fullcollector.explicitskyindices.add(7);
    matsurface water = {};
    water.material = MAT_WATER;
    water.origin[2] = 16;
    water.rspan = water.cspan = 8;
    fullcollector.matsurfs.add(water);
    addtris(lodcollector, 5, 0, 0, 0, {0, 2, 4});
    explicitskytotal = 1;
    skyareatotal = 12.5;

    vertexarray *va = newvertexarray(64, 128, 0, 32);
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(va->origin[0], 64);
    EXPECT_EQ(va->origin[1], 128);
    EXPECT_EQ(va->size, 32);
    EXPECT_EQ(va->vertcount, 8);
    EXPECT_EQ(va->minvert, 0);
    EXPECT_EQ(va->maxvert, 7);
    EXPECT_EQ(va->explicitskytris, 1);
    EXPECT_DOUBLE_EQ(va->skyarea, 12.5);
    EXPECT_EQ(va->frustumclass, 3);
    EXPECT_EQ(va->parent, nullptr);
    ASSERT_NE(va->children, nullptr);
    EXPECT_EQ(va->vbuf, 0u);

    const drawset &f = va->full;
    EXPECT_EQ(f.texs, 3);
    // Slot 5 brings 1 + 2 triangles and slot 9 brings 1 + 1. Sky triangles are not part of this
    // total, and the sky counts below are in indices, not triangles.
    EXPECT_EQ(f.tris, 5);
    EXPECT_EQ(f.skycount, 3);
    EXPECT_EQ(f.explicitskycount, 3);
    EXPECT_EQ(f.ibuf, 0u);
    EXPECT_EQ(f.skybuf, 0u);
    // Open-boundary sky first, explicit sky after it.
    std::vector<int> sky(f.skyindices, f.skyindices + 6);
    EXPECT_EQ(sky, (std::vector<int>{0, 1, 2, 5, 6, 7}));
    ASSERT_EQ(f.matsurfcount, 1);
    EXPECT_EQ(f.matsurfs[0].material, MAT_WATER);
    EXPECT_EQ(f.matsurfs[0].origin[2], 16);

    // Every key's lists lie one after another in the index block, in the order of the element lists.
    int offset = 0;
    // The loop recognises each list by its key, so the test does not depend on the order in which
    // the keys were packed. The flags make sure both keys of slot 5 really turned up.
    bool seenlit = false, seenunlit = false;
    for (int k = 0; k < f.texs; k++) {
        const elementlist &l = f.lists[k];
        const uint16_t *idx = f.indices + offset;
        if (l.texture == 5 && l.lmid == 3) {
            seenlit = true;
            EXPECT_EQ(l.envmap, 0);
            // The end values are running totals within one key: list n covers end[n-1] up to
            // end[n], and list 0 starts at 0. Here only list 4 has indices, so the total stays 0
            // up to end[3], becomes 6 at end[4] and remains 6 at end[5].
            EXPECT_EQ(l.end[3], 0);
            EXPECT_EQ(l.end[4], 6);
            EXPECT_EQ(l.end[5], 6);
            EXPECT_EQ(l.minvert[4], 3);
            EXPECT_EQ(l.maxvert[4], 6);
            EXPECT_EQ(idx[0], 3);
            EXPECT_EQ(idx[5], 6);
        } else if (l.texture == 5) {
            seenunlit = true;
            EXPECT_EQ(l.lmid, 0);
            EXPECT_EQ(l.end[0], 3);
            // An empty shadow-facing list: the same end, the empty range.
            EXPECT_EQ(l.end[1], 3);
            // A minimum above the maximum marks a range that no vertex belongs to.
            EXPECT_EQ(l.minvert[1], 0xFFFF);
            EXPECT_EQ(l.maxvert[1], 0);
        } else {
            EXPECT_EQ(l.texture, 9);
            EXPECT_EQ(l.envmap, 4);
            EXPECT_EQ(l.end[1], 0);
            EXPECT_EQ(l.end[2], 3);
            EXPECT_EQ(l.end[3], 6);
            EXPECT_EQ(l.minvert[2], 5);
            EXPECT_EQ(l.maxvert[2], 7);
            EXPECT_EQ(l.minvert[3], 1);
            EXPECT_EQ(l.maxvert[3], 7);
            // List 2 fills places 0 to 2 with 7, 6, 5, so place 3 is the first index of list 3.
            EXPECT_EQ(idx[3], 1);
        }
        // The last end value is the key's whole index count, so adding it moves to the next key's
        // block. The sum is 3 + 6 + 6 = 15, three for each of the five triangles.
        offset += l.end[5];
    }
    EXPECT_TRUE(seenlit && seenunlit);
    EXPECT_EQ(offset, 15);

    EXPECT_EQ(va->lod.texs, 1);
    EXPECT_EQ(va->lod.tris, 1);
    EXPECT_EQ(va->lod.matsurfcount, 0);
    EXPECT_EQ(va->lod.indices[1], 2);

    // Vertices in the 16-byte format.
    ASSERT_NE(va->vertexdata, nullptr);
    float p[3];
    int16_t uv[2];
    // Vertex 7 starts at byte 112, and its light coordinates follow the 12 bytes of position.
    memcpy(p, va->vertexdata + 16 * 7, 12);
    memcpy(uv, va->vertexdata + 16 * 7 + 12, 4);
    EXPECT_EQ(p[0], 14.0f);
    EXPECT_EQ(p[2], 1.0f);
    EXPECT_EQ(uv[0], 700);

    EXPECT_EQ(statworldverts, verts0 + 8);
    // Only the five full-detail triangles are counted; the one in the lod set is not added.
    EXPECT_EQ(statworldtris, tris0 + 5);
    EXPECT_EQ(statarraycount, arrays0 + 1);
    ASSERT_EQ(allvertexarrays.length(), listed0 + 1);
    EXPECT_EQ(allvertexarrays.last(), va);

    freevertexarray(va, 1);
    EXPECT_EQ(statworldverts, verts0);
    EXPECT_EQ(statworldtris, tris0);
    EXPECT_EQ(statarraycount, arrays0);
    EXPECT_EQ(allvertexarrays.length(), listed0);
}

TEST_F(VertexArray, regionwithoutverticesandtheshaderformat) {
    shaderpath = 1;
    floatvtx = 0;
    vertexarray *empty = newvertexarray(0, 0, 0, 128);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->vertcount, 0);
    // An empty region still gets a record. Its maxvert is 0xFFFF, the same value a region of 65536
    // vertices has, so only vertcount tells the two apart.
    EXPECT_EQ(empty->maxvert, 0xFFFF);
    EXPECT_EQ(empty->full.texs, 0);
    EXPECT_EQ(empty->full.skycount, 0);
    freevertexarray(empty, 1);

    addvert(1, 2, 3, 4, 5);
    buildverts[0].n[0] = 200;
    addtris(fullcollector, 2, 0, 0, 0, {0, 0, 0});
    vertexarray *va = newvertexarray(0, 0, 0, 128);
    ASSERT_NE(va, nullptr);
    // The 14-byte format is the builder's record as it is.
    EXPECT_EQ(memcmp(va->vertexdata, &buildverts[0], 14), 0);
    freevertexarray(va, 1);
}

TEST_F(VertexArray, freeinghandschildrentotheparent) {
    vertexarray *top = newvertexarray(0, 0, 0, 1024);
    vertexarray *mid = newvertexarray(0, 0, 0, 512);
    vertexarray *a = newvertexarray(0, 0, 0, 128), *b = newvertexarray(128, 0, 0, 128);
    ASSERT_TRUE(top && mid && a && b);
    // Both directions of the link are set by hand, since freeing uses the parent pointer as well
    // as the parent's child list.
    auto adopt = [](vertexarray *parent, vertexarray *child) {
        child->parent = parent;
        parent->children->add(child);
    };
    adopt(top, mid);
    adopt(mid, a);
    adopt(mid, b);
    rootarrays.add(top);

    // The freed array drops out of top's child list and its own children take its place, so the
    // list holds two entries in their earlier order.
    freevertexarray(mid, 1);
    EXPECT_EQ(a->parent, top);
    EXPECT_EQ(b->parent, top);
    ASSERT_EQ(top->children->length(), 2);
    EXPECT_EQ((*top->children)[0], a);
    EXPECT_EQ((*top->children)[1], b);
    EXPECT_EQ(allvertexarrays.length(), listed0 + 3);

    // A top-level array leaves the root list; its children become top-level.
    freevertexarray(top, 1);
    EXPECT_EQ(a->parent, nullptr);
    EXPECT_EQ(b->parent, nullptr);
    for (int i = 0; i < rootarrays.length(); i++) EXPECT_NE(rootarrays[i], top);

    // Without reparenting the parent's list is left alone (whole-world clearing frees everything).
    adopt(a, b);
    freevertexarray(b, 0);
    EXPECT_EQ(a->children->length(), 1);
    // The list still holds the pointer to the freed b. It must be emptied before a is freed with
    // reparenting, which would otherwise write a new parent into released memory.
    a->children->setsize(0);
    freevertexarray(a, 1);
    EXPECT_EQ(allvertexarrays.length(), listed0);
    EXPECT_EQ(statarraycount, arrays0);
}

// Freed arrays leave the lists at once as far as any reader sees, the rest keeping their order.
TEST_F(VertexArray, freeingkeepstheorderofthelists) {
    std::vector<vertexarray *> made;
    for (int i = 0; i < 6; i++) {
        made.push_back(newvertexarray(i * 128, 0, 0, 128));
        rootarrays.add(made.back());
    }
    int roots = rootarrays.length();
    // This record lives on the stack and enters the list directly, so it must never go through
    // freevertexarray. It is taken off again by shortening the list, which is right only while it
    // is the last entry.
    vertexarray byhand;
    allvertexarrays.add(&byhand);
    freevertexarray(made[0], 1);
    freevertexarray(made[3], 0);
    std::vector<vertexarray *> rest;
    // Reading by index straight after two removals shows that no gap or stale entry is visible,
    // whether or not the array was freed with reparenting.
    for (int i = listed0; i < allvertexarrays.length(); i++) rest.push_back(allvertexarrays[i]);
    EXPECT_EQ(rest, (std::vector<vertexarray *>{made[1], made[2], made[4], made[5], &byhand}));
    EXPECT_EQ(rootarrays.length(), roots - 2);
    EXPECT_EQ(rootarrays.last(), made[5]);
    freevertexarray(made[5], 1);
    EXPECT_EQ(allvertexarrays.last(), &byhand);
    allvertexarrays.setsize(allvertexarrays.length() - 1);
    for (vertexarray *va : {made[1], made[2], made[4]}) freevertexarray(va, 1);
    EXPECT_EQ(allvertexarrays.length(), listed0);
    EXPECT_EQ(rootarrays.length(), roots - 6);
}

// 16-bit indices: a region past 65536 vertices or a key past 65535 indices is refused, not wrapped.
TEST_F(VertexArray, regionoverthesixteenbitlimitsisrefused) {
    // The index is split over x and y to keep every position distinct and within 16 bits: vertex
    // 16384 becomes (0, 1), and y goes no higher than 3.
    for (int i = 0; i < MAXARRAYVERTS; i++) addvert((int16_t)(i & 0x3FFF), (int16_t)(i >> 14), 0);
    addtris(fullcollector, 1, 0, 0, 0, {0, 1, MAXARRAYVERTS - 1});
    vertexarray *full = newvertexarray(0, 0, 0, 8192);
    ASSERT_NE(full, nullptr) << "exactly 65536 vertices fit";
    EXPECT_EQ(full->maxvert, 0xFFFF);
    EXPECT_EQ(full->full.lists[0].maxvert[0], 0xFFFF);
    freevertexarray(full, 1);

    // The collection is still filled after the successful build, so one more vertex makes 65537.
    // The refusal must also leave the list and the totals as they were.
    addvert(0, 0, 1);
    EXPECT_FALSE(collectionfits());
    EXPECT_EQ(newvertexarray(0, 0, 0, 8192), nullptr);
    EXPECT_EQ(allvertexarrays.length(), listed0);
    EXPECT_EQ(statworldverts, verts0);

    clearcollection();
    for (int i = 0; i < 3; i++) addvert((int16_t)i, 0, 0);
    std::vector<int> many;
    // 21845 triangles would give exactly 65535 indices, the most a key can hold, so this is the
    // first whole triangle too many. Three vertices are enough, which keeps the vertex limit out
    // of the check.
    for (int i = 0; i < 21846; i++) many.insert(many.end(), {0, 1, 2}); // 65538 indices in one key
    addtris(fullcollector, 3, 0, 0, 0, many);
    EXPECT_EQ(newvertexarray(0, 0, 0, 8192), nullptr);
    clearcollection();
    // The full collector is empty this time, so the refusal can only come from the lod set's own
    // index count.
    addtris(lodcollector, 3, 0, 0, 2, many);
    EXPECT_EQ(newvertexarray(0, 0, 0, 8192), nullptr);
    EXPECT_EQ(statarraycount, arrays0);
}

} // namespace
