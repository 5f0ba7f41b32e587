// The sky faces of the world arrays: which arrays and which kinds of sky face are drawn, what the draws
// count, and what the screen shows, with and without buffer objects.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "glwindow.h"
#include "handarrays.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/shader.h"
#include "render/worldrender.h"

namespace {

// Sky faces on top of the hand-made arrays.
struct skyarrays : handarrays {
    // Adds one triangle of three indices with its right angle at (x1, y0), so it covers the half
    // of the box on that side of the diagonal. For (36, 4) to (60, 60) that takes in (56, 16),
    // since at x 56 the diagonal is at about y 51.
    static void triangle(growarray<uint16_t> &list, int x0, int y0, int x1, int y1) {
        list.add((uint16_t)vertex(x0, y0, 10));
        list.add((uint16_t)vertex(x1, y0, 10));
        list.add((uint16_t)vertex(x1, y1, 10));
    }
    // A textured square, so an array without sky still has geometry.
    static void textured(int x0, int y0, int x1, int y1) { quad(1, 0, 4, x0, y0, x1, y1); }
};

// Buffer objects, the rendering path the vertex format follows, float positions.
typedef std::tuple<bool, int, int> skyparams;

// The fixture turns each parameter tuple into the globals the draw reads, on a window shared by
// the whole suite. The old values are taken by the member initialisers, before SetUp runs, so
// TearDown can put them back even when SetUp skipped the test.
struct WorldSky : testing::TestWithParam<skyparams> {
    static glwindow *win;
    bool wasvbo = capvbo;
    int waspath = shaderpath, wasfloat = floatvtx;

    static void SetUpTestSuite() { win = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(win); }
    void SetUp() override {
        if (!win) GTEST_SKIP() << "no display";
        // This has to read capvbo before the next line overwrites it: here it still holds the
        // value from before the test.
        if (std::get<0>(GetParam()) && !capvbo) GTEST_SKIP() << "no buffer objects";
        capvbo = std::get<0>(GetParam());
        // Only the vertex layout follows the path here: the draws use no shader.
        shaderpath = std::get<1>(GetParam());
        floatvtx = std::get<2>(GetParam());
        clearcollection();
        unbindprograms();
        topdownview(win);
        glDisable(GL_TEXTURE_2D);
        // The tests compare these with exact numbers, so each test has to start from zero.
        statdrawcalls = statextraverts = 0;
    }
    void TearDown() override {
        glEnable(GL_FOG);
        capvbo = wasvbo;
        shaderpath = waspath;
        floatvtx = wasfloat;
    }
    // Whether the pixel at world (x, y) was drawn.
    static bool lit(int x, int y) {
        std::vector<unsigned char> img = win->read();
        // The image row is counted from the other end than world y: in the 64 high window y 4
        // reads row 59. Red above 128 counts as drawn, against the black the window is cleared to.
        return pixelat(img, win->w, x, win->h - 1 - y).r > 128;
    }
};
glwindow *WorldSky::win = nullptr;

TEST_P(WorldSky, ArraysWithoutSkyFacesDrawNothingAndBindNothing) {
    skyarrays a;
    a.textured(8, 8, 56, 56);
    vertexarray *plain = a.make();
    ASSERT_NE(plain, nullptr);
    a.show({});
    // With an empty list of visible arrays there is nothing to draw, and the result says so.
    EXPECT_FALSE(drawworldsky(false));
    a.show({plain});
    // A buffer bound before stays bound: nothing was bound or unbound.
    GLuint sentinel = 0;
    // A generated buffer name is never 0, so the check below notices an unbind to 0 as well as
    // another buffer being bound.
    if (capvbo) {
        glGenBuffers_(1, &sentinel);
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, sentinel);
    }
    EXPECT_FALSE(drawworldsky(false));
    EXPECT_FALSE(drawworldsky(true));
    EXPECT_EQ(statdrawcalls, 0);
    EXPECT_EQ(statextraverts, 0);
    if (capvbo) {
        GLint bound = -1;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &bound);
        EXPECT_EQ(bound, (GLint)sentinel);
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
        glDeleteBuffers_(1, &sentinel);
    }
    // The textured square covers this pixel, so it would be lit if the sky draw also took ordinary
    // faces.
    EXPECT_FALSE(lit(32, 32));
}

TEST_P(WorldSky, OpenAndExplicitSkyAreDrawnByKindAndCounted) {
    skyarrays a;
    // 6 open-boundary indices on the left, 3 explicit-sky indices on the right.
    a.square(fullcollector.skyindices, 4, 4, 28, 60);
    a.triangle(fullcollector.explicitskyindices, 36, 4, 60, 60);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    // These count indices, not faces: the square is two triangles, hence 6.
    ASSERT_EQ(va->full.skycount, 6);
    ASSERT_EQ(va->full.explicitskycount, 3);
    a.show({va});

    // Both kinds go out in a single draw call. The second counter goes up by triangles here: 6 + 3
    // indices give 3.
    EXPECT_TRUE(drawworldsky(false));
    EXPECT_EQ(statdrawcalls, 1);
    EXPECT_EQ(statextraverts, 3);
    EXPECT_TRUE(lit(16, 32)) << "open boundary";
    EXPECT_TRUE(lit(56, 16)) << "explicit sky";

    // The first draw lit both probes and raised both counters, so the screen and the counts start
    // again before the explicit-only draw, which should add 3 / 3 = 1.
    win->clear(0, 0, 0);
    statdrawcalls = statextraverts = 0;
    EXPECT_TRUE(drawworldsky(true));
    EXPECT_EQ(statdrawcalls, 1);
    EXPECT_EQ(statextraverts, 1);
    EXPECT_FALSE(lit(16, 32)) << "open boundary left out of the explicit outline";
    EXPECT_TRUE(lit(56, 16));

    // Nothing is left bound, enabled or moved.
    GLint vbuf = -1, ebuf = -1, depth = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &vbuf);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &ebuf);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(vbuf, 0);
    EXPECT_EQ(ebuf, 0);
    // A depth of 1 is the base matrix alone, so every push was matched by a pop.
    EXPECT_EQ(depth, 1);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // In a 4 x 4 matrix stored as 16 floats the diagonal is at 0, 5, 10 and 15, the multiples of
    // 5, so this compares with the identity.
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

TEST_P(WorldSky, OpenBoundaryOnlyIsSkippedByTheExplicitOutline) {
    skyarrays a;
    a.square(fullcollector.skyindices, 4, 4, 60, 60);
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    a.show({va});
    // The explicit outline runs first, while the screen is still black; after the full draw the
    // pixel would be lit either way.
    EXPECT_FALSE(drawworldsky(true));
    EXPECT_EQ(statdrawcalls, 0);
    EXPECT_FALSE(lit(32, 32));
    EXPECT_TRUE(drawworldsky(false));
    EXPECT_EQ(statdrawcalls, 1);
    EXPECT_EQ(statextraverts, 2);
    EXPECT_TRUE(lit(32, 32));
}

TEST_P(WorldSky, ArraysHiddenAgainAreSkippedHiddenOnceAreDrawn) {
    skyarrays a;
    vertexarray *arrays[4];
    // One column of sky per occlusion state 0..3.
    for (int i = 0; i < 4; i++) {
        // The columns run from 2 to 14, 18 to 30, 34 to 46 and 50 to 62. The gaps keep a neighbour
        // from lighting the probe at the middle of a column, x = 16 * i + 8.
        a.square(fullcollector.skyindices, 16 * i + 2, 4, 16 * i + 14, 60);
        arrays[i] = a.make();
        ASSERT_NE(arrays[i], nullptr);
        // Set by hand after the array is built, so no occlusion query has to run.
        arrays[i]->occluded = (uint8_t)i;
    }
    a.show({arrays[0], arrays[1], arrays[2], arrays[3]});
    EXPECT_TRUE(drawworldsky(false));
    // One call each for states 0 and 1; states 2 and 3 add none.
    EXPECT_EQ(statdrawcalls, 2);
    const bool expected[4] = {true, true, false, false};
    for (int i = 0; i < 4; i++) EXPECT_EQ(lit(16 * i + 8, 32), expected[i]) << "occluded " << i;

    win->clear(0, 0, 0);
    statdrawcalls = 0;
    a.show({arrays[2], arrays[3]});
    // The result tells whether something was drawn, not whether the list of arrays had entries.
    EXPECT_FALSE(drawworldsky(false)) << "only hidden arrays: nothing drawn";
    EXPECT_EQ(statdrawcalls, 0);
}

TEST_P(WorldSky, ArraysSharingOneVertexBufferDrawFromTheirOwnVertices) {
    if (!capvbo) GTEST_SKIP() << "arrays share buffers only with buffer objects";
    skyarrays a;
    vertexarray *left, *right;
    ASSERT_TRUE(a.makesharing([&] { a.square(fullcollector.skyindices, 4, 4, 28, 60); },
                              [&] { a.square(fullcollector.skyindices, 36, 4, 60, 60); }, left, right));
    a.show({left, right});
    EXPECT_TRUE(drawworldsky(false));
    // The shared buffer does not merge the draws: each array still makes its own call.
    EXPECT_EQ(statdrawcalls, 2);
    EXPECT_TRUE(lit(16, 32));
    // If the right array's indices were resolved against the left one's vertices, this pixel would
    // stay dark. The one at 32 lies in the gap between 28 and 36.
    EXPECT_TRUE(lit(48, 32));
    EXPECT_FALSE(lit(32, 32));
}

TEST_P(WorldSky, TheLevelOfDetailSetIsTheOneDrawnFarAway) {
    skyarrays a;
    a.square(fullcollector.skyindices, 4, 4, 60, 60);
    a.textured(4, 4, 60, 60); // the lod set has faces but no sky
    slotfaces *e = lodcollector.find(1, 0, 0, true);
    a.square(e->dims[4], 4, 4, 60, 60);
    // The square's indices went straight into the list, so its two triangles are added to the
    // count by hand.
    lodcollector.tris += 2;
    vertexarray *va = a.make();
    ASSERT_NE(va, nullptr);
    ASSERT_EQ(va->lod.skycount, 0);
    a.show({va});
    // The same array is drawn with either set: the lod set has no sky indices and gives false, the
    // full set has them and gives true.
    va->uselod = 1;
    EXPECT_FALSE(drawworldsky(false));
    va->uselod = 0;
    EXPECT_TRUE(drawworldsky(false));
}

// Two values of each parameter make 8 runs of every test.
INSTANTIATE_TEST_SUITE_P(Formats, WorldSky,
                         testing::Combine(testing::Bool(), testing::Values(0, 2), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<skyparams> &i) {
                             // Any path but 0 is named "shaders", which keeps the names distinct
                             // only while one such path is listed. The tuple (false, 0, 1) becomes
                             // "novbofixedfloat".
                             return std::string(std::get<0>(i.param) ? "vbo" : "novbo") +
                                    (std::get<1>(i.param) ? "shaders" : "fixed") +
                                    (std::get<2>(i.param) ? "float" : "short");
                         });

} // namespace
