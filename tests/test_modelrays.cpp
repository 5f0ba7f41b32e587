// The model ray tree: its build, its traversal against a brute-force search, the triangle test with
// alpha-masked skins, and the limits a tree refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "consolecapture.h"
#include "models/models.h"
#include "render/render.h"
#include "world/physics.h"

namespace {

raytreetri tri(const vec &a, const vec &b, const vec &c) {
    raytreetri t;
    t.v0 = a;
    t.e1 = b;
    t.e2 = c;
    return t;
}

// Two triangles making the square x0..x1, y0..y1 at height z, texture coordinates 0..1 over it.
void addsquare(growarray<raytreetri> &tris, float x0, float y0, float x1, float y1, float z, gltexture *tex = nullptr) {
    raytreetri a = tri(vec(x0, y0, z), vec(x1, y0, z), vec(x1, y1, z));
    float ta[6] = {0, 0, 1, 0, 1, 1};
    raytreetri b = tri(vec(x0, y0, z), vec(x1, y1, z), vec(x0, y1, z));
    float tb[6] = {0, 0, 1, 1, 0, 1};
    for (int i = 0; i < 6; i++) a.tc[i] = ta[i], b.tc[i] = tb[i];
    a.tex = b.tex = tex;
    tris.add(a);
    tris.add(b);
}

// The nearest hit by testing every triangle.
bool bruteforce(const modelraytree &t, const vec &o, const vec &d, float limit, float &dist, int mode) {
    bool found = false;
    float best = limit;
    for (int i = 0; i < t.tris.length(); i++) {
        float h;
        if (raytriangle(t.tris[i], o, d, best, h, mode)) best = h, found = true;
    }
    if (found) dist = best;
    return found;
}

vec unit(const vec &v) { return v * (1 / v.magnitude()); }

} // namespace

TEST(ModelRayTree, BuildsAPreOrderTreeOverEveryTriangle) {
    growarray<raytreetri> tris;
    for (int i = 0; i < 5; i++) addsquare(tris, i * 10.0f, 0, i * 10.0f + 4, 4, 0);
    modelraytree *t = buildmodeltree(tris);
    ASSERT_EQ(t->tris.length(), 10);
    EXPECT_EQ(t->nodes.length(), 9); // a binary tree whose leaves are the triangles
    EXPECT_FLOAT_EQ(t->bbmin.x, 0);
    EXPECT_FLOAT_EQ(t->bbmax.x, 44);
    EXPECT_FLOAT_EQ(t->bbmax.y, 4);
    // Edges from the first corner; the triangles keep their order.
    EXPECT_FLOAT_EQ(t->tris[0].e1.x, 4);
    EXPECT_FLOAT_EQ(t->tris[0].e2.y, 4);
    // Every triangle is a leaf exactly once, and child nodes come after their parents.
    std::vector<int> seen(10, 0);
    for (int i = 0; i < t->nodes.length(); i++) {
        const raytreenode &n = t->nodes[i];
        EXPECT_EQ(n.lowchild >> 14, 0) << "split along x, the longest axis";
        int kids[2] = {n.lowchild & RAYTREEINDEX, n.highchild & RAYTREEINDEX};
        bool leaf[2] = {(n.highchild & RAYTREELOWLEAF) != 0, (n.highchild & RAYTREEHIGHLEAF) != 0};
        for (int k = 0; k < 2; k++) {
            if (leaf[k])
                seen[kids[k]]++;
            else
                EXPECT_GT(kids[k], i);
        }
        EXPECT_LE(n.lowmax, 44);
        EXPECT_GE(n.highmin, 0);
    }
    for (int s : seen) EXPECT_EQ(s, 1);
    delete t;
}

TEST(ModelRayTree, GapsPassAndTheMeshStops) {
    // Two plates at z 0 with a gap over x 4..6 between them, a third higher up.
    growarray<raytreetri> tris;
    addsquare(tris, 0, 0, 4, 10, 0);
    addsquare(tris, 6, 0, 10, 10, 0);
    addsquare(tris, 20, 0, 30, 10, 5);
    modelraytree *t = buildmodeltree(tris);
    struct row {
        vec o, d;
        float limit, want; // want < 0: a miss
    } rows[] = {
        {vec(5, 5, 10), vec(0, 0, -1), 1e16f, -1},          // through the gap
        {vec(2, 5, 10), vec(0, 0, -1), 1e16f, 10},          // onto the first plate
        {vec(8, 5, -3), vec(0, 0, 1), 1e16f, 3},            // from below
        {vec(8, 5, 10), vec(0, 0, -1), 9, -1},              // short of it
        {vec(-10, 5, 0.5f), vec(1, 0, 0), 1e16f, -1},       // above the plates, below the third
        {vec(-10, 5, 5), vec(1, 0, 0), 1e16f, -1},          // in the third plate's plane: edge-on, nothing to meet
        {vec(25, 5, 2), vec(0, 0, 1), 1e16f, 3},            // starts inside the box: only what is in front
        {vec(25, 5, 2), vec(0, 0, -1), 1e16f, -1},          // nothing below it at x 25
        {vec(-5, 5, 10), unit(vec(1, 0, -1)), 1e16f, -1},   // down through the gap at x 5
        {vec(-8, 5, 10), unit(vec(1, 0, -1)), 1e16f, 14.142136f}, // onto the first plate at x 2
    };
    for (const row &r : rows) {
        float dist = 777;
        bool hit = raymodeltree(*t, r.o, r.d, r.limit, dist, rayents);
        EXPECT_EQ(hit, r.want >= 0) << r.o.x << "," << r.o.y << "," << r.o.z;
        if (r.want >= 0 && hit) {
            EXPECT_NEAR(dist, r.want, 1e-3f) << r.o.x << "," << r.o.z;
        } else if (!hit) {
            EXPECT_EQ(dist, 777) << "the distance is written only on a hit";
        }
    }
    delete t;
}

TEST(ModelRayTree, FindsTheNearestHitAsAFullSearchDoes) {
    // Overlapping triangles of every size: the front-to-back order of the children does not rank the
    // hits, so the traversal must still answer the nearest one.
    std::mt19937 rng(4242);
    std::uniform_real_distribution<float> pos(-100, 100), size(0.5f, 60), dir(-1, 1);
    growarray<raytreetri> tris;
    for (int i = 0; i < 400; i++) {
        vec c(pos(rng), pos(rng), pos(rng));
        float s = size(rng);
        tris.add(tri(c, c + vec(dir(rng) * s, dir(rng) * s, dir(rng) * s), c + vec(dir(rng) * s, dir(rng) * s, dir(rng) * s)));
    }
    modelraytree *t = buildmodeltree(tris);
    int hits = 0;
    for (int i = 0; i < 3000; i++) {
        vec o(pos(rng) * 1.5f, pos(rng) * 1.5f, pos(rng) * 1.5f), d(dir(rng), dir(rng), dir(rng));
        // Some rays run along an axis, where the other slabs use the huge reciprocal.
        if (i % 5 == 0) d = vec(0, 0, 0), d[i % 3] = i % 2 ? 1.0f : -1.0f;
        if (d.magnitude() < 1e-3f) continue;
        d = unit(d);
        float limit = i % 7 == 0 ? 60.0f : 1e16f;
        float want = -1, got = -1;
        bool w = bruteforce(*t, o, d, limit, want, rayents), g = raymodeltree(*t, o, d, limit, got, rayents);
        ASSERT_EQ(g, w) << "ray " << i;
        if (w) {
            EXPECT_FLOAT_EQ(got, want) << "ray " << i;
            hits++;
        }
    }
    EXPECT_GT(hits, 300);
    delete t;
}

TEST(ModelRayTree, AlphaMaskedSkinsLetRaysThroughClearTexels) {
    // A 4 x 2 skin whose texel (1, 0) alone is clear.
    gltexture skin;
    skin.w = 4, skin.h = 2, skin.bpp = 32;
    unsigned char mask[2] = {0x0D, 0x0F};
    skin.alphamask = mask;
    growarray<raytreetri> tris;
    addsquare(tris, 0, 0, 4, 2, 0, &skin); // one texel per unit
    modelraytree *t = buildmodeltree(tris);
    struct row {
        vec o;
        int mode;
        bool hit;
    } rows[] = {
        {vec(1.5f, 0.5f, 5), rayalphapolys, false}, // the clear texel
        {vec(1.5f, 0.5f, 5), raymodelpolys, true},  // without the alpha test the mesh is solid
        {vec(1.5f, 0.5f, 5), rayshadow | rayalphapolys, false},
        {vec(2.5f, 0.5f, 5), rayalphapolys, true},
        {vec(1.5f, 1.5f, 5), rayalphapolys, true},
    };
    for (const row &r : rows) {
        float dist = 0;
        EXPECT_EQ(raymodeltree(*t, r.o, vec(0, 0, -1), 1e16f, dist, r.mode), r.hit) << r.o.x << "," << r.o.y << " " << r.mode;
    }
    // Texture coordinates beyond 0..1 wrap as the skin repeats when drawn: u 1.25 and -0.75 are texel 1.
    raytreetri wrapped = tri(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    wrapped.tex = &skin;
    struct tcrow {
        float u, v;
        bool hit;
    } tcs[] = {{1.3f, 0.2f, false}, {-0.7f, 0.2f, false}, {-0.7f, 1.2f, false}, {2.6f, -0.8f, true}, {1.0f, 0.0f, true},
               {1e30f, 0.2f, true}, {NAN, 0.2f, true}};
    for (const tcrow &c : tcs) {
        for (int k = 0; k < 3; k++) wrapped.tc[k * 2] = c.u, wrapped.tc[k * 2 + 1] = c.v;
        raytreetri edged = wrapped;
        float dist = 0;
        EXPECT_EQ(raytriangle(edged, vec(0.2f, 0.2f, 1), vec(0, 0, -1), 1e16f, dist, rayalphapolys), c.hit) << c.u << "," << c.v;
    }
    skin.alphamask = nullptr;
    delete t;
    // A skin whose mask cannot be made (no file behind the record) counts as solid.
    gltexture nomask;
    nomask.w = 4, nomask.h = 2, nomask.bpp = 32;
    raytreetri solid = wrapped;
    solid.tex = &nomask;
    for (int k = 0; k < 6; k++) solid.tc[k] = 0.3f;
    float dist = 0;
    EXPECT_TRUE(raytriangle(solid, vec(0.2f, 0.2f, 1), vec(0, 0, -1), 1e16f, dist, rayalphapolys));
    EXPECT_FLOAT_EQ(dist, 1);
}

TEST(ModelRayTree, LimitsAndTinyModels) {
    // No triangles: an empty tree that nothing hits.
    growarray<raytreetri> none;
    modelraytree *t = buildmodeltree(none);
    float dist = 777;
    EXPECT_TRUE(t->nodes.empty());
    EXPECT_FALSE(raymodeltree(*t, vec(0, 0, 5), vec(0, 0, -1), 1e16f, dist, rayents));
    delete t;

    // One triangle makes one node, both of whose children are that triangle.
    growarray<raytreetri> one;
    one.add(tri(vec(0, 0, 0), vec(4, 0, 0), vec(0, 4, 0)));
    t = buildmodeltree(one);
    ASSERT_EQ(t->nodes.length(), 1);
    EXPECT_EQ(t->nodes[0].highchild & (RAYTREELOWLEAF | RAYTREEHIGHLEAF), RAYTREELOWLEAF | RAYTREEHIGHLEAF);
    for (const vec &d : {vec(0, 0, -1), vec(0, 0, 1)}) {
        vec o = vec(1, 1, 0) - d * 3;
        EXPECT_TRUE(raymodeltree(*t, o, d, 1e16f, dist, rayents)) << d.z;
        EXPECT_FLOAT_EQ(dist, 3);
    }
    EXPECT_FALSE(raymodeltree(*t, vec(3, 3, 3), vec(0, 0, -1), 1e16f, dist, rayents));
    delete t;

    // The most triangles the 14-bit indices can name builds, one more is refused with a line.
    growarray<raytreetri> many;
    for (int i = 0; i < RAYTREELIMIT; i++) many.add(tri(vec(i * 2.0f - 16000, 0, 0), vec(i * 2.0f - 15999, 0, 0), vec(i * 2.0f - 16000, 1, 0)));
    t = buildmodeltree(many, "big");
    EXPECT_EQ(t->nodes.length(), RAYTREELIMIT - 1);
    EXPECT_TRUE(raymodeltree(*t, vec(16766.2f, 0.2f, 1), vec(0, 0, -1), 1e16f, dist, rayents)); // the last one
    EXPECT_TRUE(raymodeltree(*t, vec(-15999.8f, 0.2f, 1), vec(0, 0, -1), 1e16f, dist, rayents)); // the first
    delete t;
    struct row {
        growarray<raytreetri> tris;
        const char *line;
    } rows[3];
    rows[0].tris = many;
    rows[0].tris.add(tri(vec(0, 5, 0), vec(1, 5, 0), vec(0, 6, 0)));
    rows[0].line = "model big: no collision tree (too many triangles)";
    rows[1].tris.add(tri(vec(0, 0, 0), vec(40000, 0, 0), vec(0, 1, 0)));
    rows[1].line = "model big: no collision tree (coordinates beyond -32768..32767)";
    rows[2].tris.add(tri(vec(0, 0, NAN), vec(1, 0, 0), vec(0, 1, 0)));
    rows[2].line = "model big: no collision tree (coordinates beyond -32768..32767)";
    for (row &r : rows) {
        consolecapture cap;
        t = buildmodeltree(r.tris, "big");
        cap.finish();
        EXPECT_TRUE(t->nodes.empty()) << r.line;
        EXPECT_FALSE(raymodeltree(*t, vec(0.2f, 0.2f, 1), vec(0, 0, -1), 1e16f, dist, rayents)) << r.line;
        ASSERT_EQ(cap.lines.size(), 1u);
        EXPECT_EQ(cap.lines[0], r.line);
        delete t;
    }
    // The coordinate range itself is allowed.
    growarray<raytreetri> edge;
    edge.add(tri(vec(-32768, -32768, 0), vec(32767, -32768, 0), vec(-32768, 32767, 0)));
    edge.add(tri(vec(0, 0, 32767), vec(1, 0, 32767), vec(0, 1, -32768)));
    t = buildmodeltree(edge);
    EXPECT_EQ(t->nodes.length(), 1);
    EXPECT_TRUE(raymodeltree(*t, vec(-30000, -30000, 10), vec(0, 0, -1), 1e16f, dist, rayents));
    EXPECT_FLOAT_EQ(dist, 10);
    delete t;
}
