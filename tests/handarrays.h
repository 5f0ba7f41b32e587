// Vertex arrays made from hand-collected faces, for tests that draw them; freed at the end of the test.
#ifndef KM_TESTS_HANDARRAYS_H
#define KM_TESTS_HANDARRAYS_H

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "render/geometry.h"
#include "render/worldrender.h"

struct handarrays {
    std::vector<vertexarray *> made;
    handarrays() { clearcollection(); }
    ~handarrays() {
        visiblearrays = nullptr;
        for (vertexarray *va : made) freevertexarray(va, 0);
        flushbuffers(-1);
        clearcollection();
    }
    static int vertex(int x, int y, int z) {
        // Lightmap coordinates at the middle of a page, normals straight up.
        buildvertex b = {(int16_t)(2 * x), (int16_t)(2 * y), (int16_t)(2 * z), 16384, 16384, {128, 128, 255}, 0};
        buildverts.add(b);
        return buildverts.length() - 1;
    }
    // Two triangles over the square [x0, x1] x [y0, y1] at height 10.
    static void square(growarray<uint16_t> &list, int x0, int y0, int x1, int y1) {
        int a = vertex(x0, y0, 10), b = vertex(x1, y0, 10), c = vertex(x1, y1, 10), d = vertex(x0, y1, 10);
        const int order[6] = {a, b, c, a, c, d};
        for (int i : order) list.add((uint16_t)i);
    }
    // The same square into list `list` of a key of the full set.
    static void quad(int tex, int lmid, int list, int x0, int y0, int x1, int y1, int envmap = 0) {
        slotfaces *e = fullcollector.find((uint16_t)tex, (uint16_t)lmid, (uint16_t)envmap, true);
        square(e->dims[list], x0, y0, x1, y1);
        fullcollector.tris += 2;
    }
    vertexarray *make() {
        vertexarray *va = newvertexarray(0, 0, 0, 64);
        EXPECT_NE(va, nullptr);
        flushbuffers(-1);
        clearcollection();
        if (va) made.push_back(va);
        return va;
    }
    // Two arrays batched into one vertex buffer: addfirst and addsecond collect the faces of each.
    // False (with a test failure) when either could not be made.
    template <class F1, class F2>
    bool makesharing(F1 addfirst, F2 addsecond, vertexarray *&first, vertexarray *&second) {
        int wassize = vbosize;
        vbosize = 1 << 16;
        addfirst();
        first = newvertexarray(0, 0, 0, 64);
        clearcollection();
        addsecond();
        second = newvertexarray(0, 0, 0, 64);
        flushbuffers(-1);
        clearcollection();
        vbosize = wassize;
        if (first) made.push_back(first);
        if (second) made.push_back(second);
        EXPECT_TRUE(first && second);
        if (!first || !second) return false;
        EXPECT_EQ(first->vbuf, second->vbuf);
        EXPECT_NE(first->minvert, second->minvert);
        return first->vbuf == second->vbuf && first->minvert != second->minvert;
    }
    // Makes the arrays the visible list, in this order.
    static void show(std::initializer_list<vertexarray *> list) {
        vertexarray **tail = &visiblearrays;
        for (vertexarray *va : list) {
            *tail = va;
            tail = &va->nextvisible;
        }
        *tail = nullptr;
    }
};

#endif
