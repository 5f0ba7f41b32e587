// Occlusion queries on a real GL window: the two pools, thresholds, box proxies; the hidden-region
// test over hand-made cubes, the visible map-model list of hand-made records, the array origin
// transform, and the edit outline pass over a built world.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "glwindow.h"
#include "testworld.h"

#include "core/engine.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/worldcommands.h"

namespace {

struct scopedoqsettings {
    int frags = oqfrags, reflect = oqreflect, line = outline, dt = dtoutline, fogwas = fog;
    float reflectz = reflectpassz;
    bool edit = ineditmode;
    dynent *camera = cameraent;
    ~scopedoqsettings() {
        oqfrags = frags;
        oqreflect = reflect;
        outline = line;
        dtoutline = dt;
        fog = fogwas;
        reflectpassz = reflectz;
        ineditmode = edit;
        cameraent = camera;
        visiblearrays = nullptr;
        visiblemapmodels = nullptr;
    }
};

// A window with an orthographic view of [-10, 10] on x and y, looking down -z, depth testing on.
struct QueryGL : testing::Test {
    glwindow win;
    scopedoqsettings settings;
    void SetUp() override {
        if (!win.open(64, 64)) GTEST_SKIP() << "no display";
        if (!capocclusion) GTEST_SKIP() << "no occlusion queries";
        glViewport(0, 0, win.w, win.h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-10, 10, -10, 10, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_FOG);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
    }
    void TearDown() override {
        resetqueries();
        win.close();
    }
    // Queries the box proxy of [-5, 5]^2 x [-20, -10] seen from camera, optionally behind a full
    // screen quad at z = 0; the result is read before returning.
    queryslot *querybox(const vec &camera, bool occluder, void *owner) {
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (occluder) {
            glBegin(GL_QUADS);
            glVertex3f(-10, -10, 0);
            glVertex3f(10, -10, 0);
            glVertex3f(10, 10, 0);
            glVertex3f(-10, 10, 0);
            glEnd();
        }
        flipqueries();
        queryslot *q = allocquery(owner);
        EXPECT_NE(q, nullptr);
        if (!q) return nullptr;
        const int o[3] = {-5, -5, -20}, s[3] = {10, 10, 10};
        glDepthMask(GL_FALSE);
        beginquery(q);
        drawboxfaces(o, s, camera);
        endquery(q);
        glDepthMask(GL_TRUE);
        glFinish();
        queryhidden(q, false);
        return q;
    }
};

TEST_F(QueryGL, PoolsGiveAtMost2048AFrameAndAlternate) {
    int owners[MAXQUERIES + 1];
    flipqueries();
    ASSERT_EQ(usedquerycount(), 0);
    std::vector<queryslot *> first;
    std::set<unsigned int> ids;
    for (int i = 0; i < MAXQUERIES; i++) {
        queryslot *q = allocquery(&owners[i]);
        ASSERT_NE(q, nullptr) << i;
        EXPECT_EQ(q->owner, &owners[i]);
        EXPECT_EQ(q->samples, -1);
        ids.insert(q->id);
        first.push_back(q);
    }
    EXPECT_EQ(ids.size(), (size_t)MAXQUERIES);
    EXPECT_EQ(ids.count(0u), 0u);
    EXPECT_EQ(allocquery(&owners[MAXQUERIES]), nullptr) << "the 2049th query of a frame";
    EXPECT_EQ(usedquerycount(), MAXQUERIES);

    // The next frame draws from the other pool; last frame's slots keep their owners.
    flipqueries();
    EXPECT_EQ(usedquerycount(), 0);
    queryslot *other = allocquery(&owners[0]);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(std::count(first.begin(), first.end(), other), 0);
    EXPECT_EQ(first[0]->owner, &owners[0]);

    // Two frames on, the first pool comes round with its owners cleared and its GL ids kept.
    flipqueries();
    EXPECT_EQ(usedquerycount(), 0);
    EXPECT_EQ(first[0]->owner, nullptr);
    EXPECT_EQ(first.back()->owner, nullptr);
    unsigned int id = first[0]->id;
    EXPECT_EQ(allocquery(&owners[1]), first[0]);
    EXPECT_EQ(first[0]->id, id);

    // A rebuild frees the owners: every slot lets go, the counts stay.
    resetqueries();
    EXPECT_EQ(usedquerycount(), 1);
    EXPECT_EQ(first[0]->owner, nullptr);
    EXPECT_EQ(other->owner, nullptr);
}

TEST_F(QueryGL, ThresholdsDecideHidden) {
    int owner = 0;
    vec above(0, 0, 50);
    queryslot *open = querybox(above, false, &owner);
    ASSERT_NE(open, nullptr);
    EXPECT_GT(open->samples, 500); // a quarter of the window
    oqfrags = 64;
    EXPECT_FALSE(queryhidden(open, false));

    queryslot *behind = querybox(above, true, &owner);
    ASSERT_NE(behind, nullptr);
    EXPECT_EQ(behind->samples, 0);
    struct row {
        float reflectz;
        int frags, reflect;
        bool hidden;
    } rows[] = {
        {0, 8, 0, true}, {0, 1, 0, true}, {0, 0, 64, false}, // no count is below 0
        {3, 0, 4, true}, {3, 8, 0, false},                   // a water pass uses oqreflect
    };
    for (const row &r : rows) {
        reflectpassz = r.reflectz;
        oqfrags = r.frags;
        oqreflect = r.reflect;
        EXPECT_EQ(queryhidden(behind, false), r.hidden) << r.reflectz << " " << r.frags << " " << r.reflect;
        EXPECT_EQ(queryhidden(behind, true), r.hidden) << "a result already read needs no waiting";
    }
    reflectpassz = 0;
    // No slot (a full pool) is drawn as visible.
    oqfrags = 8;
    EXPECT_FALSE(queryhidden(nullptr, false));
}

TEST_F(QueryGL, CameraOnAFacePlaneDrawsThatFace) {
    int owner = 0;
    // Exactly on the plane of the top (+z) face: it is drawn and passes samples.
    queryslot *on = querybox(vec(0, 0, -10), false, &owner);
    ASSERT_NE(on, nullptr);
    EXPECT_GT(on->samples, 500);
    // Just inside the box: nothing faces the camera.
    queryslot *inside = querybox(vec(0, 0, -10.01f), false, &owner);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->samples, 0);

    const int o[3] = {0, 0, 0}, s[3] = {10, 20, 30};
    struct row {
        vec camera;
        int faces;
    } rows[] = {
        {vec(5, 5, 5), 0},   {vec(0, 5, 5), 1},      {vec(10, 5, 5), 1},     {vec(5, 20, 30), 2},
        {vec(-1, -1, 5), 2}, {vec(11, 21, 31), 3},   {vec(0, 0, 0), 3},      {vec(5, 10, -0.5f), 1},
    };
    for (const row &r : rows) {
        int before = statextraverts;
        drawboxfaces(o, s, r.camera);
        EXPECT_EQ(statextraverts - before, 4 * r.faces) << r.camera.x << " " << r.camera.y << " " << r.camera.z;
    }
}

// Without the extension no query is handed out, so everything is drawn as visible.
TEST(QueryNone, WithoutOcclusionQueriesNothingIsHidden) {
    bool was = capocclusion;
    capocclusion = false;
    flipqueries();
    int owner = 0;
    EXPECT_EQ(allocquery(&owner), nullptr);
    EXPECT_EQ(usedquerycount(), 0);
    EXPECT_FALSE(queryhidden(nullptr, false));
    capocclusion = was;
}

// Eight root cubes of a world of 1024 with hand-made arrays in some of them.
struct CubeHidden : testing::Test {
    cube *root = alloccubegroup(emptyedgeword);
    vertexarray arrays[16];
    int used = 0;
    const int zero[3] = {0, 0, 0};
    ~CubeHidden() override {
        clearva(root);
        freecubegroup(root);
    }
    static void clearva(cube *g) {
        for (int i = 0; i < 8; i++) {
            if (g[i].ext) g[i].ext->va = nullptr;
            if (g[i].children) clearva(g[i].children);
        }
    }
    vertexarray *give(cube &c, int frustumclass, int occluded = 0) {
        vertexarray *va = &arrays[used++];
        va->frustumclass = (uint8_t)frustumclass;
        va->occluded = (uint8_t)occluded;
        ensurecubeinfo(c).va = va;
        return va;
    }
    bool hidden(int x0, int y0, int z0, int x1, int y1, int z1) {
        const int bbmin[3] = {x0, y0, z0}, bbmax[3] = {x1, y1, z1};
        return cubehidden(bbmin, bbmax, root, zero, 512);
    }
};

TEST_F(CubeHidden, HiddenOnlyWhenEveryOverlappedPartIsKnownHidden) {
    EXPECT_FALSE(hidden(0, 0, 0, 1024, 1024, 1024)) << "leaves without arrays";
    for (int i = 0; i < 8; i++) give(root[i], i == 5 ? VIS_INSIDE : VIS_BEYOND, 0);
    EXPECT_FALSE(hidden(0, 0, 0, 1024, 1024, 1024));
    // Octant 5 is (512, 0, 512); a box away from it is hidden, one touching it is not.
    EXPECT_TRUE(hidden(0, 0, 0, 500, 1024, 1024));
    EXPECT_TRUE(hidden(0, 0, 0, 1024, 1024, 512)) << "ending on the middle leaves the upper half out";
    EXPECT_FALSE(hidden(600, 100, 600, 700, 200, 700));
    arrays[5].occluded = 1;
    EXPECT_FALSE(hidden(600, 100, 600, 700, 200, 700));
    arrays[5].occluded = 2;
    EXPECT_TRUE(hidden(600, 100, 600, 700, 200, 700));
    arrays[5].occluded = 0;
    arrays[5].frustumclass = VIS_OUTSIDE;
    EXPECT_TRUE(hidden(0, 0, 0, 1024, 1024, 1024));

    // A visible array with hidden children does not count: only the array's own class decides.
    ensurecubeinfo(root[0]).va = nullptr;
    root[0].children = alloccubegroup(emptyedgeword);
    for (int i = 0; i < 7; i++) give(root[0].children[i], VIS_OUTSIDE);
    // Grandchild 7 of octant 0 (256..512 on each axis) has nothing: hidden only when left out.
    EXPECT_TRUE(hidden(0, 0, 0, 100, 100, 100));
    EXPECT_FALSE(hidden(300, 300, 300, 400, 400, 400));
    EXPECT_FALSE(hidden(0, 0, 0, 1024, 1024, 1024));
    give(root[0].children[7], VIS_INSIDE, 3);
    EXPECT_TRUE(hidden(0, 0, 0, 1024, 1024, 1024));
    EXPECT_FALSE(cubehidden(zero, zero, nullptr, zero, 512));
}

// Hand-made map-model records in hand-made visible arrays, seen from (0, 0, 8) along -y.
struct MapModelList : testing::Test {
    scopedoqsettings settings;
    dynent body = testbody(0, 0, 8);
    worldentity ents[16];
    worldentity *entptrs[16];
    cubeentlists recs[16];
    vertexarray arrays[3];
    growarray<cubeentlists *> holders[3];
    queryslot slots[4];
    void SetUp() override {
        body.yaw = 0;
        body.pitch = 0;
        cameraent = &body;
        fog = 4000;
        oqfrags = 8;
        reflectpassz = 0;
        setfrustumview(100, 100, 90);
        setupfrustum(0, 0, body.position);
        for (int i = 0; i < 16; i++) {
            ents[i].type = ET_MAPMODEL;
            entptrs[i] = &ents[i];
        }
        for (int i = 0; i < 3; i++) {
            arrays[i].mapmodelholders = &holders[i];
            arrays[i].frustumclass = VIS_INSIDE;
        }
        for (int i = 0; i < 2; i++) arrays[i].nextvisible = &arrays[i + 1];
        visiblearrays = &arrays[0];
        visiblemapmodels = nullptr;
    }
    void TearDown() override {
        for (vertexarray &va : arrays) va.mapmodelholders = nullptr;
    }
    // A record of a cube of 16 whose near face lies at distance ahead, holding entity ent.
    cubeentlists *record(int i, int array, int distance, int ent) {
        cubeentlists &r = recs[i];
        r.origin[0] = -8;
        r.origin[1] = -distance - 16;
        r.origin[2] = 0;
        r.size = 16;
        r.mapmodels.add(ent);
        holders[array].add(&r);
        return &r;
    }
    // A query of the record's own that found nothing drawn.
    void hiddenquery(int slot, cubeentlists *r, void *owner = nullptr) {
        slots[slot].owner = owner ? owner : r;
        slots[slot].samples = 0;
        r->query = &slots[slot];
    }
    std::vector<cubeentlists *> listed() {
        std::vector<cubeentlists *> out;
        for (cubeentlists *r = visiblemapmodels; r && out.size() < 32; r = r->next) out.push_back(r);
        return out;
    }
};

TEST_F(MapModelList, NearestFirstWithHiddenOnesLastInDiscoveryOrder) {
    cubeentlists *far = record(0, 0, 50, 0);
    cubeentlists *near = record(1, 0, 20, 1);
    cubeentlists *hidden1 = record(2, 0, 10, 2);
    hiddenquery(0, hidden1);
    cubeentlists *farther = record(3, 0, 80, 3);
    cubeentlists *equal = record(4, 1, 50, 4);
    cubeentlists *stale = record(5, 1, 60, 5);
    hiddenquery(1, stale, &ents[0]); // the slot went to someone else
    cubeentlists *hidden2 = record(6, 1, 30, 6);
    hiddenquery(2, hidden2);
    cubeentlists *drawnalready = record(7, 1, 5, 7);
    ents[7].drawnthisframe = 1;
    cubeentlists *triggeredaway = record(8, 1, 5, 8);
    ents[8].attr3 = 1;
    ents[8].triggerstate = 4;
    cubeentlists *behind = record(9, 1, -100, 9);
    cubeentlists *badindex = record(10, 1, 5, 99);
    // Arrays beyond the fog or found occluded are not looked into.
    cubeentlists *inbeyond = record(11, 2, 5, 10);
    arrays[2].frustumclass = VIS_BEYOND;

    findvisiblemapmodels(entptrs, 16);
    std::vector<cubeentlists *> want = {near, equal, far, stale, farther, hidden1, hidden2};
    EXPECT_EQ(listed(), want);
    EXPECT_EQ(near->distance, 20);
    EXPECT_EQ(far->distance, 50);
    EXPECT_EQ(hidden1->distance, -1);
    EXPECT_EQ(hidden2->distance, -1);
    EXPECT_EQ(hidden2->next, nullptr);
    for (int e : {0, 1, 3, 4, 5}) EXPECT_EQ(ents[e].drawnthisframe, 1) << e;
    for (int e : {2, 6, 8, 9, 10}) EXPECT_EQ(ents[e].drawnthisframe, 0) << e;
    (void)drawnalready, (void)triggeredaway, (void)behind, (void)badindex, (void)inbeyond;

    // The pass empties the list and clears the marks as it draws; the next frame finds the same.
    visiblemapmodels = nullptr;
    for (worldentity &e : ents) e.drawnthisframe = 0;
    ents[7].drawnthisframe = 1;
    arrays[1].occluded = 2; // now the second array is occluded: its records are left out
    findvisiblemapmodels(entptrs, 16);
    want = {near, far, farther, hidden1};
    EXPECT_EQ(listed(), want);
}

TEST(VertexArrayOriginGL, TransformPerBlockIsCached) {
    glwindow win;
    if (!win.open(32, 32)) GTEST_SKIP() << "no display";
    vertexarray a, b, c;
    a.origin[0] = 8192 + 100, a.origin[1] = 50, a.origin[2] = 16384 + 8;
    b.origin[0] = 8192 + 4000, b.origin[1] = 8000, b.origin[2] = 16384 + 512;
    c.origin[0] = 0, c.origin[1] = 8192, c.origin[2] = 0;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glPushMatrix();
    float m[16];
    resetvaorigin();
    setvaorigin(&a, false);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_FLOAT_EQ(m[0], 0.5f);
    EXPECT_FLOAT_EQ(m[5], 0.5f);
    EXPECT_FLOAT_EQ(m[10], 0.5f);
    EXPECT_FLOAT_EQ(m[12], 8192);
    EXPECT_FLOAT_EQ(m[13], 0);
    EXPECT_FLOAT_EQ(m[14], 16384);
    // Same block: the matrix is left alone.
    glLoadIdentity();
    setvaorigin(&b, false);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_FLOAT_EQ(m[0], 1);
    // Another block replaces the matrix from the saved one.
    setvaorigin(&c, false);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_FLOAT_EQ(m[12], 0);
    EXPECT_FLOAT_EQ(m[13], 8192);
    EXPECT_FLOAT_EQ(m[0], 0.5f);
    resetvaorigin();
    setvaorigin(&c, false);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_FLOAT_EQ(m[13], 8192);
    glPopMatrix();
    resetvaorigin();
    win.close();
}

// A floor and a wall in a world of 1024, seen from in front of the wall in a 96 x 96 window.
struct OutlineGL : testing::Test {
    glwindow win;
    scopedoqsettings settings;
    scopedworld world{10};
    dynent body = testbody(512, 900, 150);
    bool wascapvbo = capvbo;
    int wasfloatvtx = floatvtx, waslod = lodsize;
    shaderentry *wasdefault = stdshaderdefault, *wasnotexture = stdshadernotexture;
    void SetUp() override {
        if (!win.open(96, 96)) GTEST_SKIP() << "no display";
        wascapvbo = capvbo;
        // Programs another test made belong to a context gone with its window: draw fixed function.
        stdshaderdefault = stdshadernotexture = nullptr;
        lodsize = 0;
        fillbox(0, 0, 0, 1024, 1024, 64, 64);
        fillbox(256, 448, 64, 512, 64, 256, 64);
        body.yaw = 0;
        body.pitch = 0;
        cameraent = &body;
        fog = 4000;
    }
    void TearDown() override {
        capvbo = wascapvbo;
        floatvtx = wasfloatvtx;
        lodsize = waslod;
        stdshaderdefault = wasdefault;
        stdshadernotexture = wasnotexture;
        visiblearrays = nullptr;
        win.close();
    }
    void build(bool vbo, int fvtx) {
        capvbo = vbo;
        floatvtx = fvtx;
        rebuildgeometry(0);
    }
    // Draws the outline pass from the camera over a depth buffer cleared to depth; what it drew.
    struct result {
        int draws, verts, red;
        std::vector<unsigned char> image;
    };
    result draw(float depth) {
        glViewport(0, 0, win.w, win.h);
        glClearColor(0, 0, 0, 1);
        glClearDepth(depth);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearDepth(1);
        glDisable(GL_FOG);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        setperspective(75, 1, 4000, false, false);
        setcameramatrix();
        cullworld(win.w, win.h, 75);
        statdrawcalls = statextravaverts = 0;
        drawoutlines();
        result r{statdrawcalls, statextravaverts, 0, win.read()};
        for (int y = 0; y < win.h; y++)
            for (int x = 0; x < win.w; x++) {
                rgbpixel p = pixelat(r.image, win.w, x, y);
                if (p.r > 200 && p.g < 60 && p.b < 60) r.red++;
            }
        return r;
    }
    // What the pass should draw: the listed arrays not occluded that have triangles.
    void expected(int &draws, int &verts) {
        draws = verts = 0;
        for (vertexarray *va = visiblearrays; va; va = va->nextvisible)
            if (!va->occluded && currentdrawset(va).texs > 0) {
                draws++;
                verts += va->vertcount;
            }
    }
};

TEST_F(OutlineGL, DrawsOnlyInEditModeWithAColour) {
    build(false, 0);
    struct row {
        bool edit;
        int colour, dt;
        float depth;
        bool drawn, red;
    } rows[] = {
        {false, 0xFF0000, 0, 1, false, false}, // outside edit mode
        {true, 0, 0, 1, false, false},         // outline 0
        {true, 0xFF0000, 0, 1, true, true},
        {true, 0xFF0000, 0, 0, true, false}, // depth tested against a depth buffer nothing passes
        {true, 0xFF0000, 1, 0, true, true},  // dtoutline draws through it
    };
    for (const row &r : rows) {
        ineditmode = r.edit;
        outline = r.colour;
        dtoutline = r.dt;
        result got = draw(r.depth);
        int draws, verts;
        expected(draws, verts);
        ASSERT_GT(draws, 0);
        EXPECT_EQ(got.draws, r.drawn ? draws : 0) << r.edit << " " << r.colour << " " << r.dt;
        EXPECT_EQ(got.verts, r.drawn ? verts : 0);
        EXPECT_EQ(got.red > 0, r.red) << got.red;
        // What the pass turned on and off is back.
        GLint mode[2];
        glGetIntegerv(GL_POLYGON_MODE, mode);
        EXPECT_EQ(mode[0], GL_FILL);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        if (r.drawn) {
            EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        }
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_LINE));
    }
    // Occluded arrays are left out.
    ineditmode = true;
    outline = 0xFF0000;
    dtoutline = 0;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) va->occluded = 1;
    cullworld(win.w, win.h, 75);
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) va->occluded = 1;
    statdrawcalls = 0;
    drawoutlines();
    EXPECT_EQ(statdrawcalls, 0);
}

TEST_F(OutlineGL, SamePictureWithAndWithoutBuffersAndFloatVertices) {
    ineditmode = true;
    outline = 0xFF2010;
    std::vector<unsigned char> base;
    struct row {
        bool vbo;
        int fvtx;
    } rows[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}};
    for (const row &r : rows) {
        if (r.vbo && !wascapvbo) continue;
        build(r.vbo, r.fvtx);
        if (r.vbo) {
            bool buffered = false;
            for (int i = 0; i < allvertexarrays.length(); i++) buffered |= allvertexarrays[i]->vbuf != 0;
            EXPECT_TRUE(buffered);
        }
        result got = draw(1);
        EXPECT_GT(got.red, 20);
        // The wall's top edge lies about 21 rows down; nothing stands above it.
        int above = 0, attop = 0;
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < win.w; x++) {
                rgbpixel p = pixelat(got.image, win.w, x, y);
                if (p.r > 200 && p.g < 60) (y < 17 ? above : attop)++;
            }
        EXPECT_EQ(above, 0);
        EXPECT_GT(attop, 40);
        if (base.empty())
            base = got.image;
        else
            EXPECT_TRUE(got.image == base) << r.vbo << " " << r.fvtx;
        GLint bound = -1;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &bound);
        EXPECT_EQ(bound, 0);
    }
}

} // namespace
