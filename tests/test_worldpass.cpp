// The world passes: the choice of texture units, the occlusion state of the arrays across frames,
// the blended extra passes, the water views and the list of arrays seen in a reflection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "glwindow.h"
#include "testworld.h"

#include "core/engine.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/lightmap.h"
#include "world/mapfile.h"

namespace {

// --- the unit choice, without GL ---

struct unitcase {
    int path, units;
    bool nolights, caustics, fog, glow;
    int diffuse, lightmap, glowunit, fogunit, causticsunit;
};

TEST(WorldTexUnits, AssignmentFollowsTheUnitCount) {
    const unitcase cases[] = {
        // Two units: everything wanted comes as extra passes.
        {0, 2, false, true, true, true, 0, 1, -1, -1, -1},
        {0, 1, false, false, false, true, 0, 1, -1, -1, -1},
        // No lightmaps: only the diffuse unit.
        {0, 8, true, true, true, true, 0, -1, -1, -1, -1},
        // Three units: fog takes the third unless caustics is wanted; then glow does.
        {0, 3, false, false, true, true, 0, 1, -1, 2, -1},
        {0, 3, false, false, false, true, 0, 1, 2, -1, -1},
        {0, 3, false, true, true, true, 0, 1, 2, -1, -1},
        {0, 3, false, true, true, false, 0, 1, -1, -1, -1},
        // Four or more units without caustics behave as three.
        {0, 4, false, false, true, true, 0, 1, -1, 2, -1},
        {0, 8, false, false, false, true, 0, 1, 2, -1, -1},
        {0, 8, false, false, false, false, 0, 1, -1, -1, -1},
        // Caustics on units 0 and 1 move diffuse and lightmap up; a fifth unit takes fog, else glow.
        {0, 4, false, true, true, true, 2, 3, -1, -1, 0},
        {0, 5, false, true, true, true, 2, 3, -1, 4, 0},
        {0, 5, false, true, false, true, 2, 3, 4, -1, 0},
        {0, 5, false, true, false, false, 2, 3, -1, -1, 0},
        // The shader paths keep the defaults.
        {1, 8, false, true, true, true, 0, 1, -1, -1, -1},
        {2, 8, true, false, false, true, 0, 1, -1, -1, -1},
        {2, 2, false, true, true, true, 0, 1, -1, -1, -1},
    };
    for (const unitcase &c : cases) {
        renderstate s;
        s.glowtmu = s.fogtmu = s.causticstmu = 7; // whatever a previous choice left
        chooseworldtexunits(s, c.units, c.nolights, c.caustics, c.fog, c.glow, c.path);
        SCOPED_TRACE(testing::Message() << "path " << c.path << " units " << c.units << " nolights " << c.nolights
                                        << " caustics " << c.caustics << " fog " << c.fog << " glow " << c.glow);
        EXPECT_EQ(s.diffusetmu, c.diffuse);
        EXPECT_EQ(s.lightmaptmu, c.lightmap);
        EXPECT_EQ(s.glowtmu, c.glowunit);
        EXPECT_EQ(s.fogtmu, c.fogunit);
        EXPECT_EQ(s.causticstmu, c.causticsunit);
    }
}

// --- the reflected list, without GL ---

// Planes that keep everything at x >= 0 and nothing far to the left.
struct scopedfrustum {
    frustumplane saved[NUMFRUSTUMPLANES];
    float savedfar = frustumfar;
    scopedfrustum() {
        for (int i = 0; i < NUMFRUSTUMPLANES; i++) {
            saved[i] = frustumplanes[i];
            frustumplanes[i].n = vec(0, 0, 0);
            frustumplanes[i].d = 1;
        }
        frustumplanes[FRUSTUM_LEFT].n = vec(1, 0, 0);
        frustumplanes[FRUSTUM_LEFT].d = 0;
        frustumfar = 100000;
    }
    ~scopedfrustum() {
        for (int i = 0; i < NUMFRUSTUMPLANES; i++) frustumplanes[i] = saved[i];
        frustumfar = savedfar;
    }
};

// Every variable a pass test changes comes back afterwards.
struct scopedpasssettings {
    int oqf = oqfrags, oqr = oqreflect, oqd = oqdist, zp = zpass, rd = reflectdist, gp = glowpass, cs = causticscale,
        cm = causticmillis, tmus = maxtmus, path = shaderpath, nl = nolights, lod = lodsize, vmin = vacubemin, wf = waterfog;
    bool occ = capocclusion;
    float rz = reflectpassz, fz = refractpassz;
    dynent *cam = cameraent;
    vertexarray *reflected = reflectedarrays;
    ~scopedpasssettings() {
        oqfrags = oqf;
        oqreflect = oqr;
        oqdist = oqd;
        zpass = zp;
        reflectdist = rd;
        glowpass = gp;
        causticscale = cs;
        causticmillis = cm;
        maxtmus = tmus;
        shaderpath = path;
        nolights = nl;
        lodsize = lod;
        vacubemin = vmin;
        waterfog = wf;
        capocclusion = occ;
        reflectpassz = rz;
        refractpassz = fz;
        cameraent = cam;
        reflectedarrays = reflected;
    }
};

struct handarray {
    vertexarray va;
    growarray<vertexarray *> kids;
    handarray(int x, int y, int z, int size, int frustumclass, int occluded, int distance) {
        va.origin[0] = x;
        va.origin[1] = y;
        va.origin[2] = z;
        va.size = size;
        va.frustumclass = (uint8_t)frustumclass;
        va.occluded = (uint8_t)occluded;
        va.distance = distance;
        va.children = &kids;
        // No geometry box: distances are taken to the cube.
        va.geommin[0] = 1;
        va.geommax[0] = 0;
        va.reflectquery = &va; // anything but none, to see it cleared
    }
    void adopt(handarray &child) {
        kids.add(&child.va);
        child.va.parent = &va;
    }
};

std::vector<vertexarray *> reflectedorder() {
    std::vector<vertexarray *> out;
    for (vertexarray *va = reflectedarrays; va && out.size() < 100; va = va->nextreflected) out.push_back(va);
    return out;
}

TEST(ReflectedList, NearestFirstWithTheMainViewClassesAndSkips) {
    scopedpasssettings settings;
    scopedfrustum frustum;
    dynent camera = testbody(0, 0, 0);
    cameraent = &camera;
    capocclusion = true;
    oqfrags = 8;
    oqreflect = 4;
    reflectdist = 100;

    handarray listed(0, 0, 256, 64, VIS_PARTIAL, 0, 30);
    handarray inside(0, 0, 256, 64, VIS_INSIDE, 0, 10);
    handarray halfhidden(0, 0, 256, 64, VIS_INSIDE, 1, 5);
    handarray halfhiddenkid(0, 0, 256, 32, VIS_PARTIAL, 0, 20);
    halfhidden.adopt(halfhiddenkid);
    handarray hidden(0, 0, 256, 64, VIS_INSIDE, 2, 1);
    handarray hiddenkid(0, 0, 256, 32, VIS_PARTIAL, 0, 1);
    hidden.adopt(hiddenkid);
    handarray beyond(0, 0, 256, 64, VIS_BEYOND, 0, 1);
    handarray underwater(0, 0, 0, 64, VIS_PARTIAL, 0, 1); // top at 64, the water at 64
    handarray leftofview(-1000, 0, 256, 64, VIS_PARTIAL, 0, 1);
    handarray tie(0, 0, 256, 64, VIS_PARTIAL, 0, 30); // equal to listed, comes later: goes first
    // Not classified by the main view: the class goes to 3 below it and distances are recomputed.
    handarray outside(0, 0, 512, 256, VIS_OUTSIDE, 0, 0);
    handarray outsidekid(0, 0, 512, 128, VIS_INSIDE, 2, 0);
    outside.adopt(outsidekid);
    outsidekid.va.geommin[0] = 0;
    outsidekid.va.geommax[0] = 10;
    outsidekid.va.geommin[2] = 600;
    outsidekid.va.geommax[2] = 620; // 600 units above the camera
    outside.va.distance = 12345;

    vertexarray *roots[] = {&listed.va, &inside.va, &halfhidden.va, &hidden.va, &beyond.va,
                            &underwater.va, &leftofview.va, &tie.va, &outside.va};
    reflectedarrays = nullptr;
    buildreflectedlist(roots, 9, 64, true);

    std::vector<vertexarray *> want = {&inside.va, &halfhiddenkid.va, &tie.va, &listed.va, &outside.va, &outsidekid.va};
    EXPECT_EQ(reflectedorder(), want);
    EXPECT_EQ(outside.va.distance, 512);
    EXPECT_EQ(outsidekid.va.frustumclass, VIS_OUTSIDE);
    EXPECT_EQ(outsidekid.va.distance, 600);
    for (vertexarray *va : want) EXPECT_EQ(va->reflectquery, nullptr);
    EXPECT_NE(halfhidden.va.reflectquery, nullptr);

    // Without queries the reflection ends at reflectdist, and what lies past it takes its children along.
    capocclusion = false;
    reflectedarrays = nullptr;
    halfhidden.va.occluded = 0;
    halfhidden.va.distance = 101;
    buildreflectedlist(roots, 9, 64, true);
    want = {&inside.va, &tie.va, &listed.va};
    EXPECT_EQ(reflectedorder(), want);
}

// --- the passes on a real window ---

struct WorldPassGL : testing::Test {
    scopedpasssettings settings;
    glwindow win;
    dynent camera = testbody(100, 448, 500);
    std::unique_ptr<scopedworld> world;
    int setuppath = 0, setuptmus = 0; // what the card offers

    void SetUp() override {
        if (!win.open(128, 128)) GTEST_SKIP() << "no display";
        setuppath = shaderpath;
        setuptmus = maxtmus;
        shaderpath = 0;
        lodsize = 0;
        vacubemin = 1; // one array per 128-unit region that has geometry
        world.reset(new scopedworld(10));
        // A wall across the view and, behind it, a box in a region of its own.
        fillbox(256, 256, 384, 64, 512, 256, 64);
        fillbox(640, 384, 384, 64, 64, 64, 64);
        rebuildgeometry(0);
        camera.yaw = 90; // looking along +x
        camera.pitch = 0;
        cameraent = &camera;
        reflectpassz = refractpassz = 0;
        zpass = 1;
        oqfrags = 8;
        glowpass = 0;
    }
    void TearDown() override {
        world.reset();
        win.close();
    }

    void beginframe() {
        cameraview(&win);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        cullworld(win.w, win.h, fov);
    }
    int frame(bool causticspass = false, bool fogpass = false) {
        beginframe();
        statdrawcalls = 0;
        drawworldgeom(causticspass, fogpass);
        return statdrawcalls;
    }

    // The array holding the box behind the wall.
    vertexarray *boxarray() {
        for (int i = 0; i < allvertexarrays.length(); i++) {
            vertexarray *va = allvertexarrays[i];
            if (va->origin[0] == 640 && va->size == 128 && va->full.texs) return va;
        }
        return nullptr;
    }
    std::vector<vertexarray *> visible() {
        std::vector<vertexarray *> out;
        for (vertexarray *va = visiblearrays; va; va = va->nextvisible) out.push_back(va);
        return out;
    }
    // Arrays with geometry the lit loop would draw.
    int drawnarrays() {
        int n = 0;
        for (vertexarray *va : visible())
            if (va->full.texs && !va->occluded) n++;
        return n;
    }
};

TEST_F(WorldPassGL, HiddenArrayGoesThroughItsOcclusionStates) {
    if (!capocclusion) GTEST_SKIP() << "no occlusion queries";
    vertexarray *box = boxarray();
    ASSERT_NE(box, nullptr);
    for (int zp = 1; zp >= 0; zp--) {
        SCOPED_TRACE(zp ? "zpass" : "no zpass");
        zpass = zp;
        oqdist = 256;
        camera.position = vec(100, 448, 500);
        box->occluded = 0;
        box->query = nullptr;
        int visiblecalls = frame();
        // With the prepass the lit loop reads the query at once; without, the next frame does.
        if (!zp) {
            EXPECT_EQ(box->occluded, 0);
            EXPECT_NE(box->query, nullptr);
            frame();
        }
        EXPECT_EQ(box->occluded, 1);
        int hiddencalls = frame();
        EXPECT_EQ(box->occluded, 2);
        EXPECT_LT(hiddencalls, visiblecalls); // only its query box, no geometry
        frame();
        EXPECT_EQ(box->occluded, 2);
        // Seen from behind the box (farther than oqdist) it is visible again at once with the
        // prepass, after one more frame without.
        camera.position = vec(1000, 448, 500);
        camera.yaw = 270;
        frame();
        if (!zp) frame();
        EXPECT_EQ(box->occluded, 0);
        camera.yaw = 90;
    }
}

TEST_F(WorldPassGL, ArraysThatGetNoQuery) {
    if (!capocclusion) GTEST_SKIP() << "no occlusion queries";
    struct row {
        const char *what;
        int zpass, oqfrags;
        vec camera;
        bool boxquery; // whether the box array gets a query
    };
    const row rows[] = {
        {"near arrays without zpass", 0, 8, vec(200, 448, 500), true},
        {"camera on the face of the box's cube", 1, 8, vec(640, 448, 500), false},
        {"camera just outside it", 1, 8, vec(639.5f, 448, 500), true},
        {"queries off", 1, 0, vec(100, 448, 500), false},
    };
    vertexarray *box = boxarray();
    ASSERT_NE(box, nullptr);
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        zpass = r.zpass;
        oqfrags = r.oqfrags;
        oqdist = 256;
        camera.position = r.camera;
        beginframe();
        // Stale occlusion states that an array without a query must lose.
        for (vertexarray *va : visible())
            if (va != box && va->full.texs) va->occluded = 2;
        drawworldgeom(false, false);
        EXPECT_EQ(box->query != nullptr, r.boxquery);
        if (!r.oqfrags) {
            EXPECT_EQ(usedquerycount(), 0);
        }
        for (vertexarray *va : visible()) {
            if (!va->full.texs) continue;
            bool applies = r.oqfrags && (r.zpass || va->distance > oqdist) && !vacontainspoint(va, camera.position);
            if (applies) continue;
            EXPECT_EQ(va->query, nullptr) << "array at " << va->origin[0] << " " << va->origin[1] << " " << va->origin[2];
            EXPECT_EQ(va->occluded, 0);
        }
    }
}

TEST_F(WorldPassGL, ExtraPassesTakeWhatTheUnitsCannotHold) {
    struct row {
        int path, units;
        bool caustics, fog;
        int scale, millis;
        int extra; // blended passes over every drawn array
    };
    // Path 2 stands for the shader path the card offers.
    const row rows[] = {
        {0, 2, true, true, 100, 75, 2}, {0, 2, true, false, 100, 75, 1}, {0, 3, true, true, 100, 75, 2},
        {0, 4, true, true, 100, 75, 1}, {0, 5, true, true, 100, 75, 0},  {0, 8, false, true, 100, 75, 0},
        {0, 2, false, true, 100, 75, 1}, {0, 2, true, false, 0, 75, 0},  {0, 2, true, false, 100, 0, 0},
        {0, 1, true, false, 100, 75, 0},  {0, 1, false, true, 100, 75, 1},
        // The shader paths draw caustics as an extra pass whatever the units, glow and fog never.
        {2, 8, true, true, 100, 75, 1},  {2, 8, false, true, 100, 75, 0},  {2, 8, true, false, 0, 75, 0},
    };
    zpass = 0;
    oqfrags = 0;
    int base = 0, arrays = 0, path = -1;
    for (const row &r : rows) {
        // Fewer units than the card has can be pretended, more cannot.
        if ((r.units > 1 && r.units > setuptmus) || (r.path && !setuppath)) continue;
        SCOPED_TRACE(testing::Message() << "path " << r.path << " units " << r.units << " caustics " << r.caustics
                                        << " fog " << r.fog << " scale " << r.scale << " millis " << r.millis);
        // Fixed-function glow draws only slots with glow layers, which depend on what was loaded
        // before: left out there. The shader paths never draw it.
        glowpass = r.path ? 1 : 0;
        if (r.path != path) {
            path = r.path;
            shaderpath = r.path ? setuppath : 0;
            rebuildgeometry(0); // the vertex format follows the path
            maxtmus = setuptmus;
            base = frame();
            arrays = drawnarrays();
            ASSERT_GT(arrays, 0);
        }
        maxtmus = r.units;
        causticscale = r.scale;
        causticmillis = r.millis;
        EXPECT_EQ(frame(r.caustics, r.fog), base + r.extra * arrays);
    }
}

TEST_F(WorldPassGL, PassesLeaveTheUnitsAsTheyFoundThem) {
    struct row {
        int path, units;
        bool nolights, caustics, fog, vbo;
    };
    // Rows with and without buffer objects; a shader-path frame without lightmaps right after a lit one
    // with buffers must not leave an array enabled that still points into the deleted buffer.
    // Path 2 stands for the shader path the card offers.
    const row rows[] = {{0, 2, false, true, true, true},  {0, 3, false, false, true, true}, {0, 3, false, true, false, true},
                        {0, 4, false, true, true, true},  {0, 5, false, true, true, true},  {0, 5, false, true, false, true},
                        {0, 8, true, true, true, true},   {0, 8, true, true, true, false},  {2, 8, false, true, true, false},
                        {2, 8, false, true, true, true}, {2, 8, true, false, false, true}, {2, 8, true, false, false, false},
                        {0, 1, true, true, true, true}};
    bool hadvbo = capvbo;
    int units = glActiveTexture_ ? setuptmus : 1;
    glowpass = 1;
    for (const row &r : rows) {
        if ((r.units > 1 && r.units > setuptmus) || (r.path && !setuppath)) continue;
        SCOPED_TRACE(testing::Message() << "path " << r.path << " units " << r.units << " nolights " << r.nolights
                                        << " caustics " << r.caustics << " fog " << r.fog);
        shaderpath = r.path ? setuppath : 0;
        maxtmus = r.units;
        nolights = r.nolights;
        capvbo = hadvbo && r.vbo;
        rebuildgeometry(0); // the vertex format follows the path and nolights
        while (glGetError() != GL_NO_ERROR) {
        }
        frame(r.caustics, r.fog);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        GLint active = 0, client = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
        glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE_ARB, &client);
        EXPECT_EQ(active, GL_TEXTURE0_ARB);
        EXPECT_EQ(client, GL_TEXTURE0_ARB);
        for (int u = 0; u < units; u++) {
            if (glActiveTexture_) {
                glActiveTexture_(GL_TEXTURE0_ARB + u);
                glClientActiveTexture_(GL_TEXTURE0_ARB + u);
            }
            SCOPED_TRACE(testing::Message() << "unit " << u);
            EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), u == 0 ? GL_TRUE : GL_FALSE);
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_1D));
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
            float m[16];
            glGetFloatv(GL_TEXTURE_MATRIX, m);
            EXPECT_FLOAT_EQ(m[0], 1);
            EXPECT_FLOAT_EQ(m[5], 1);
        }
        if (glActiveTexture_) {
            glActiveTexture_(GL_TEXTURE0_ARB);
            glClientActiveTexture_(GL_TEXTURE0_ARB);
        }
        EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLint depthfunc = 0;
        GLboolean depthwrite = GL_FALSE, colourwrite[4] = {};
        glGetIntegerv(GL_DEPTH_FUNC, &depthfunc);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthwrite);
        glGetBooleanv(GL_COLOR_WRITEMASK, colourwrite);
        EXPECT_EQ(depthfunc, GL_LESS);
        EXPECT_TRUE(depthwrite);
        for (GLboolean c : colourwrite) EXPECT_TRUE(c);
    }
    capvbo = hadvbo;
    rebuildgeometry(0);
}

TEST_F(WorldPassGL, FogRampIsMadeOnFirstUse) {
    fogtexture = 0; // a name of an earlier test's window means nothing in this one
    maxtmus = 3;
    frame(false, true); // the fog unit needs the ramp
    unsigned int made = fogtexture;
    ASSERT_NE(made, 0u);
    frame(false, true);
    EXPECT_EQ(fogtexture, made);
    unsigned char texels[4] = {};
    glBindTexture(GL_TEXTURE_1D, fogtexture);
    glGetTexImage(GL_TEXTURE_1D, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, texels);
    const unsigned char want[4] = {255, 0, 255, 255};
    for (int i = 0; i < 4; i++) EXPECT_EQ(texels[i], want[i]) << i;
    glBindTexture(GL_TEXTURE_1D, 0);
}

TEST_F(WorldPassGL, RefractionWithoutQueriesStopsAtReflectDistance) {
    camera.position = vec(100, 448, 700); // above the water at 600
    beginframe();
    std::vector<vertexarray *> list;
    for (vertexarray *va : visible())
        if (va->full.texs) list.push_back(va);
    ASSERT_GE(list.size(), 3u);
    reflectpassz = refractpassz = 600;
    reflectdist = 2000;
    // Out of order on purpose: the first array past reflectdist ends the pass, whatever follows.
    for (vertexarray *va : list) va->distance = 50;
    list[0]->distance = 100;
    list[1]->distance = 3000;
    struct row {
        bool occlusion;
        int frags;
        bool all;
    };
    const row rows[] = {{false, 8, false}, {true, 0, false}, {true, 8, true}};
    for (const row &r : rows) {
        if (r.occlusion && !capocclusion) continue;
        capocclusion = r.occlusion;
        oqfrags = r.frags;
        int want = 0;
        for (size_t i = 0; i < list.size(); i++)
            if (r.all || i == 0) want += list[i]->full.tris;
        for (vertexarray *va : list) va->occluded = 0;
        statvisibletris = 0;
        drawworldgeom(false, false);
        EXPECT_EQ(statvisibletris, want) << "occlusion " << r.occlusion << " oqfrags " << r.frags;
    }
}

TEST_F(WorldPassGL, ReflectionFromBelowUsesTheVisibleList) {
    camera.position = vec(100, 448, 450); // below the water at 500
    beginframe();
    reflectpassz = 500;
    refractpassz = 0;
    int want = 0, wantverts = 0;
    vertexarray *box = boxarray();
    ASSERT_NE(box, nullptr);
    for (vertexarray *va : visible())
        if (va->full.texs && !va->occluded && va->frustumclass != VIS_BEYOND && va->geommax[2] > 500) {
            want += va->full.tris;
            wantverts += va->vertcount;
        }
    ASSERT_GT(want, 0);
    ASSERT_LE(box->geommax[2], 500);
    // A reflected list holding only the box, which the view from below must not use.
    reflectedarrays = box;
    box->nextreflected = nullptr;
    // Two units: caustics come as an extra pass, over the same arrays as the lit loop.
    maxtmus = 2;
    statvisibletris = statextravaverts = 0;
    drawworldgeom(true, false);
    EXPECT_EQ(statvisibletris, want);
    EXPECT_EQ(statextravaverts, wantverts);
}

TEST_F(WorldPassGL, HiddenReflectedArraysLeaveTheListForThisReflection) {
    if (!capocclusion) GTEST_SKIP() << "no occlusion queries";
    oqreflect = 4;
    camera.position = vec(100, 448, 700);
    beginframe();
    reflectpassz = 300;
    refractpassz = 0;
    std::vector<vertexarray *> roots;
    for (int i = 0; i < rootarrays.length(); i++) roots.push_back(rootarrays[i]);
    for (int i = 0; i < allvertexarrays.length(); i++) {
        allvertexarrays[i]->frustumclass = VIS_PARTIAL;
        allvertexarrays[i]->occluded = 0;
    }
    {
        scopedfrustum frustum;
        reflectedarrays = nullptr;
        buildreflectedlist(roots.data(), (int)roots.size(), 300, true);
    }
    std::vector<vertexarray *> before;
    for (vertexarray *va = reflectedarrays; va; va = va->nextreflected) before.push_back(va);
    // Hidden in the main view: every array with geometry but the first, so neighbours leave together.
    std::vector<vertexarray *> want;
    bool first = true;
    for (vertexarray *va : before) {
        if (va->full.texs && !first) va->occluded = 2;
        else want.push_back(va);
        if (va->full.texs) first = false;
    }
    ASSERT_GE(before.size(), want.size() + 3);
    // Nothing passes the depth test, so every reflection query reports hidden.
    glClearDepth(0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1);
    statvisibletris = 0;
    drawworldgeom(false, false);
    EXPECT_EQ(statvisibletris, 0);
    std::vector<vertexarray *> after;
    for (vertexarray *va = reflectedarrays; va && after.size() < 1000; va = va->nextreflected) after.push_back(va);
    EXPECT_EQ(after, want);
    for (vertexarray *va : before)
        if (va->full.texs) {
            EXPECT_NE(va->reflectquery, nullptr);
        }
}

} // namespace
