// Drawing model instances on a real GL window with models that record what they are asked to draw:
// the batches and their order, occlusion queries around groups, the distance cull, the animation of
// bodies, the map-model pass over hand-made holders, planar shadows, outlines, and the GL state a draw
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fakeentities.h"
#include "glwindow.h"
#include "testworld.h"

#include "core/engine.h"
#include "game/game.h"
#include "models/models.h"
#include "models/rendermodel.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/worldrender.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/entitylinks.h"

namespace {

// One entry per non-shadow draw, filled in drawinstance. The query id and the attachment names are
// taken at that moment, because both may have changed by the time a test looks at them.
struct drawrec {
    std::string name;
    int anim, basetime, varseed;
    vec o;
    float yaw, pitch;
    int query;            // the GL query open while it was drawn, 0 none
    std::string attached; // the names of the attachments that have a model, comma-separated
};
std::vector<drawrec> draws;
// Shadow passes are logged here as "shadow <name>" but add nothing to draws, so the two lists can
// differ in length.
std::vector<std::string> calls; // enter, draw and leave, in order
bool drawquads = false;         // draw a red 4 x 4 quad 6 above the position

// Asks GL itself which samples-passed query is open, so a query left open or closed too early
// shows up. Without the entry point id stays 0, which reads as no query.
int currentquery() {
    GLint id = 0;
    if (glGetQueryiv_) glGetQueryiv_(GL_SAMPLES_PASSED_ARB, GL_CURRENT_QUERY_ARB, &id);
    return id;
}

// A model that keeps a list of what it drew; its box is centre (0, 0, 8), half-extents half.
struct recordingmodel : model {
    // With the default half-extents the box runs from z 0 to 16 above the position and has a
    // radius of about 8.49. The model named "point" gets zero extents, for the culling test's
    // division by the radius.
    vec half;
    explicit recordingmodel(const char *n) : model(n), half(2, 2, 8) {
        if (!strcmp(n, "point")) half = vec();
    }
    void framebox(int, vec &c, vec &h) override {
        c = vec(0, 0, 8);
        h = half;
    }
    // Stands in for real drawing. It logs what it was given, and with drawquads set it also puts a
    // flat quad on screen so that pixels can be checked.
    void drawinstance(int anim, int varseed, float, int basetime, const vec &o, float yaw, float pitch, dynent *,
                      modelmount *mounts, const vec &, const vec &) override {
        if (!(anim & ANIM_SHADOW)) {
            std::string with;
            // The list ends at the first entry without a name. An entry with a name but a null m
            // was refused, so it is passed over without ending the list.
            for (int i = 0; mounts && mounts[i].name; i++)
                if (mounts[i].m) with += std::string(with.empty() ? "" : ",") + mounts[i].name;
            draws.push_back({name, anim, basetime, varseed, o, yaw, pitch, currentquery(), with});
            calls.push_back(std::string("draw ") + name);
        } else
            calls.push_back(std::string("shadow ") + name);
        if (!drawquads) return;
        // The shadow pass keeps the colour its caller set. Setting red here as well would tint the
        // shadow that the pixel tests measure.
        if (!(anim & ANIM_SHADOW)) glColor3f(1, 0, 0);
        glBegin(GL_QUADS);
        glVertex3f(o.x - 2, o.y - 2, o.z + 6);
        glVertex3f(o.x + 2, o.y - 2, o.z + 6);
        glVertex3f(o.x + 2, o.y + 2, o.z + 6);
        glVertex3f(o.x - 2, o.y + 2, o.z + 6);
        glEnd();
    }
    void overridetexture(int) override {}
    // The name "missing" is the one that fails to load, which gives the tests an unknown model
    // without touching the disk.
    bool loadfiles() override { return loaded = strcmp(name, "missing") != 0; }
    const char *modelname() override { return name; }
    // strncmp gives 0 for a name that begins with "md3", so "md3gun" is kind 2 while "a" and "gun"
    // are kind 1.
    int modelkind() override { return strncmp(name, "md3", 3) ? 1 : 2; }
    void enterdraw() override { calls.push_back(std::string("enter ") + name); }
    void leavedraw() override { calls.push_back(std::string("leave ") + name); }
};
model *makerecording(const char *name) { return new recordingmodel(name); }

// A window with an orthographic top view of [500, 524]^2 (x right, y up), models that record, and
// every setting the tests change put back at the end.
struct RenderModel : testing::Test {
    glwindow win;
    // Filled in SetUp before the window is opened. gtest runs TearDown even after a skipped SetUp,
    // and TearDown writes these two back.
    model *(*savedmakers[2])(const char *);
    dynent camera = testbody(512, 512, 300);
    dynent *savedcamera = cameraent;
    // Copied when the fixture is constructed, before SetUp changes a setting. TearDown restores by
    // index, so a new entry must take the same place in both lists.
    int saved[8] = {maxmodelradiusdistance, showboundingbox, dynshadow, shadowmap, bounddynshadows, oqmm, fog,
                    orientinterpolationtime};
    bool savedstencil = capstencil;
    int savedmillis = gamemillis;
    void SetUp() override {
        for (int i = 0; i < 2; i++) savedmakers[i] = modelmakers[i];
        if (!win.open(64, 64)) GTEST_SKIP() << "no display";
        modelmakers[0] = makerecording;
        modelmakers[1] = nullptr;
        cameraent = &camera;
        shadowmap = 0;
        draws.clear();
        calls.clear();
        drawquads = false;
        statmodelsdrawn = statmodelsculled = 0;
        view();
    }
    // Runs after skipped and failed tests too. The window is closed last, so the calls before it
    // still have a GL context.
    void TearDown() override {
        freeallmodels();
        // MapModelPass adds three slots in each SetUp. Left in place, they would pile up from test
        // to test, and a slot number meant to be out of range would become valid.
        mapmodelslots.setsize(0);
        for (int i = 0; i < 2; i++) modelmakers[i] = savedmakers[i];
        cameraent = savedcamera;
        maxmodelradiusdistance = saved[0];
        showboundingbox = saved[1];
        dynshadow = saved[2];
        shadowmap = saved[3];
        bounddynshadows = saved[4];
        oqmm = saved[5];
        fog = saved[6];
        orientinterpolationtime = saved[7];
        capstencil = savedstencil;
        gamemillis = savedmillis;
        reflectpassz = refractpassz = 0;
        // These globals can point at members of the fixture, which is destroyed after this, so
        // they must not keep their values.
        visiblearrays = nullptr;
        visiblemapmodels = nullptr;
        resetqueries();
        win.close();
    }
    void view() {
        glViewport(0, 0, win.w, win.h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The view is 24 units across 64 pixels, about 2.7 pixels a unit. With an identity
        // modelview and a near value of -200, z 200 is nearest and z -200 farthest, so under
        // GL_LESS a higher surface hides a lower one: the quad at z 70 covers the floor at 64.
        glOrtho(500, 524, 500, 524, -200, 200);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_FOG);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
    }
    // Submits one idle instance with zero angles and no attachments. It is queued between
    // beginmodelbatches and flushmodelbatches and otherwise drawn before the call returns.
    void submit(const char *name, const vec &o, modelcullflags cull = 0, dynent *d = nullptr) {
        vec colour(1, 1, 1), dir(0, 0, 1);
        submitmodel(colour, dir, name, ANIM_IDLE | ANIM_LOOP, 0, 0, o, 0, 0, 0, 0, d, cull, nullptr);
    }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const drawrec &r : draws) out.push_back(r.name);
        return out;
    }
};

// --- batches ---

TEST_F(RenderModel, BatchesDrawEachInstanceOnceModelByModel) {
    beginmodelbatches();
    submit("a", vec(501, 512, 0));
    submit("b", vec(502, 512, 0));
    submit("a", vec(503, 512, 0));
    EXPECT_TRUE(calls.empty()) << "queued, not drawn";
    flushmodelbatches();
    // Both a's share one enter and leave although b was submitted between them. The batches keep
    // the order in which their models were first submitted.
    EXPECT_EQ(calls, (std::vector<std::string>{"enter a", "draw a", "draw a", "leave a", "enter b", "draw b", "leave b"}));
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0].o.x, 501);
    EXPECT_EQ(draws[1].o.x, 503);
    // -1 means batching is off; an empty but active batch list is a different state.
    EXPECT_EQ(modelbatchcount, -1);

    // Next frame b comes first: a's stale batch index now names b's batch and must not take b's place.
    calls.clear();
    beginmodelbatches();
    submit("b", vec(504, 512, 0));
    submit("a", vec(505, 512, 0));
    flushmodelbatches();
    EXPECT_EQ(calls, (std::vector<std::string>{"enter b", "draw b", "leave b", "enter a", "draw a", "leave a"}));

    // Without batches an instance is drawn at once between its own enter and leave.
    calls.clear();
    submit("a", vec(506, 512, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{"enter a", "draw a", "leave a"}));
    // Flushing with nothing queued draws nothing and turns batching off.
    calls.clear();
    beginmodelbatches();
    flushmodelbatches();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(modelbatchcount, -1);
}

TEST_F(RenderModel, TranslucentInstancesComeLastFarthestFirst) {
    // With the camera at the origin, an instance's distance is simply its x.
    camera.position = vec(0, 0, 0);
    beginmodelbatches();
    submit("a", vec(10, 0, 0), MDL_TRANSLUCENT);
    submit("b", vec(5, 0, 0));
    submit("a", vec(30, 0, 0), MDL_TRANSLUCENT);
    submit("b", vec(20, 0, 0), MDL_TRANSLUCENT);
    flushmodelbatches();
    // The opaque b comes first, then the translucent ones at 30, 20 and 10. Distance outranks
    // grouping here, so a is entered twice instead of having its two instances drawn together.
    EXPECT_EQ(calls, (std::vector<std::string>{"enter b", "draw b", "leave b", "enter a", "draw a", "leave a", "enter b",
                                               "draw b", "leave b", "enter a", "draw a", "leave a"}));
    ASSERT_EQ(draws.size(), 4u);
    const float order[4] = {5, 30, 20, 10};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(draws[i].o.x, order[i]) << i;
        // submit passes the translucency as a cull flag; the model must see it as an animation
        // bit. Entry 0 is the opaque one.
        EXPECT_EQ(!!(draws[i].anim & ANIM_TRANSLUCENT), i > 0) << i;
    }
}

TEST_F(RenderModel, AttachmentsOfAnotherKindOrMissingAreLeftOut) {
    for (bool batched : {false, true}) {
        draws.clear();
        // Three entries are named. The fourth stays as constructed and ends the list by having no
        // name.
        modelmount mounts[4];
        mounts[0].name = "gun";
        mounts[1].name = "md3gun"; // another kind
        mounts[2].name = "missing";
        vec colour, dir;
        if (batched) beginmodelbatches();
        submitmodel(colour, dir, "a", ANIM_IDLE, 0, 0, vec(512, 512, 0), 0, 0, 0, 0, nullptr, 0, mounts);
        // Queued instances keep their own copy of the attachments.
        mounts[0].m = nullptr;
        // Unbatched, the draw has already happened and this changes nothing. Batched, it happens
        // only in the flush below, so a queue that kept the caller's pointer would record
        // "changed" or no attachment.
        mounts[0].name = "changed";
        if (batched) flushmodelbatches();
        ASSERT_EQ(draws.size(), 1u) << batched;
        EXPECT_EQ(draws[0].attached, "gun") << batched;
    }
}

// --- queries ---

TEST_F(RenderModel, QueriesOpenAndCloseInPairs) {
    if (!capocclusion) GTEST_SKIP() << "no occlusion queries";
    // Only the addresses matter: they give the three queries distinct owners. The values are never
    // read.
    int owners[3];
    flipqueries();
    queryslot *two = allocquery(&owners[0]), *one = allocquery(&owners[1]), *none = allocquery(&owners[2]);
    ASSERT_TRUE(two && one && none);

    // Closing with nothing open changes nothing, before and inside a frame.
    closemodelquery();
    beginmodelbatches();
    closemodelquery();
    EXPECT_EQ(currentmodelquery, nullptr);

    // Queued first, yet still waiting when a and b are drawn below, because closing a query draws
    // the models submitted inside it and not the rest of the queue.
    submit("c", vec(512, 512, 0)); // outside any query
    openmodelquery(two);
    submit("a", vec(512, 512, 0));
    submit("b", vec(512, 512, 0));
    closemodelquery(); // two models: drawn now, inside the query
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    openmodelquery(one);
    submit("a", vec(512, 512, 0));
    submit("a", vec(512, 512, 0));
    closemodelquery(); // one model: left for the flush, which draws it inside the same query
    closemodelquery(); // a second close does nothing
    openmodelquery(none);
    closemodelquery(); // nothing drawn: never begun, no samples
    // A query that was never begun has no result to fetch, so its sample count is set to 0
    // directly.
    EXPECT_EQ(none->samples, 0);
    // Still only a and b from the first query; c and the two later a's wait for the flush.
    EXPECT_EQ(draws.size(), 2u);
    flushmodelbatches();
    // GL raises an invalid-operation error when a query is begun while another is open on the same
    // target, or ended when none is. A clean error state therefore confirms the pairing.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "a", "a"}));
    EXPECT_EQ(draws[0].query, int(two->id));
    EXPECT_EQ(draws[1].query, int(two->id));
    EXPECT_EQ(draws[2].query, 0);
    // Both a's report the same id, so one begin and end surrounds the pair.
    EXPECT_EQ(draws[3].query, int(one->id));
    EXPECT_EQ(draws[4].query, int(one->id));
    EXPECT_EQ(currentquery(), 0) << "every query begun was ended";
}

// --- culling ---

TEST_F(RenderModel, DistanceCullByRadiusWithoutDividingByZero) {
    // The limit is a ratio of distance to radius. With a radius of 8.49 the default model
    // disappears beyond about 849 units, which is why the cases use 800 and 900.
    maxmodelradiusdistance = 100;
    // The cases put the position at z -8, which brings the box centre to z 0, level with the
    // camera, so x alone is the distance.
    camera.position = vec(0, 0, 0);
    // The recording box has a radius of sqrt(2*2 + 2*2 + 8*8) ~ 8.49, centred 8 above the position.
    struct cullcase {
        const char *name;
        vec o;
        modelcullflags cull;
        bool drawn;
    } cases[] = {
        {"a", vec(800, 0, -8), MDL_CULL_DIST, true},     // 800 / 8.49 < 100
        {"a", vec(900, 0, -8), MDL_CULL_DIST, false},    // 900 / 8.49 > 100
        {"a", vec(900, 0, -8), 0, true},                 // no culling asked for
        {"point", vec(50, 0, -8), MDL_CULL_DIST, false}, // no size: any distance is too far
        {"point", vec(0, 0, -8), MDL_CULL_DIST, true},   // at the camera itself
    };
    for (const cullcase &c : cases) {
        draws.clear();
        // The counter adds up over submissions, so it is cleared for each case to compare against
        // 0 or 1.
        statmodelsculled = 0;
        submit(c.name, c.o, c.cull);
        EXPECT_EQ(draws.size(), c.drawn ? 1u : 0u) << c.name << " at " << c.o.x;
        EXPECT_EQ(statmodelsculled, c.drawn ? 0 : 1) << c.name << " at " << c.o.x;
    }
}

// The sign of life for each case is the last logged call: "leave a" means something was drawn, and
// an empty log means the instance was dropped before its model was entered.
TEST_F(RenderModel, WaterPassesCullByHeight) {
    scopedworld world(10);
    fillbox(0, 0, 0, 1024, 1024, 64, 64); // a floor at 64 for the shadows
    finishworld();
    // These two are not among the settings the fixture restores, so the test puts them back itself
    // at the end.
    int savedfog = waterfog, saveddist = reflectdist;
    waterfog = 100;
    reflectdist = 1000;
    dynshadow = 60;
    capstencil = true;
    fog = 4000;
    // Seen from 300 units away along -y; the recording box reaches 8 +/- 8.49 above its position.
    setfrustumview(100, 100, 90);
    setupfrustum(0, 0, vec(512, 812, 100));
    // The camera matches the frustum's origin, so the distance and frustum tests see the same
    // viewpoint.
    camera.position = vec(512, 812, 100);
    // The box spans z - 0.49 to z + 16.49. For a reflection at 150, z 120 tops out at 136.49 and
    // is dropped, while z 140 reaches 156.49 and is drawn. For a refraction at 100, z 110 starts
    // at 109.51 and is dropped. With waterfog 100 the fog ends at 0, so z -30, topping out at
    // -13.51, is dropped too.
    struct watercase {
        const char *what;
        float reflectz, refractz, z;
        modelcullflags cull;
        const char *want; // the calls' last entry, or "" for nothing drawn
    } cases[] = {
        {"main view", 0, 0, 80, MDL_CULL_VFC, "leave a"},
        {"under a reflection", 150, 0, 120, MDL_CULL_VFC, ""},
        {"reaching into a reflection", 150, 0, 140, MDL_CULL_VFC, "leave a"},
        {"too far for a reflection", 150, 0, -1, MDL_CULL_VFC, ""},
        {"above a refraction", 100, 100, 110, MDL_CULL_VFC, ""},
        {"above a refraction with a shadow", 100, 100, 110, MDL_CULL_VFC | MDL_SHADOW, "shadow a"},
        {"in a refraction", 100, 100, 80, MDL_CULL_VFC, "leave a"},
        {"below a refraction's fog", 100, 100, -30, MDL_CULL_VFC, ""},
        {"no culling asked for", 150, 0, 120, 0, "leave a"},
    };
    for (const watercase &c : cases) {
        // The refraction cases set both heights, the others at most the reflection's. Both are
        // assigned for each case so that nothing carries over.
        reflectpassz = c.reflectz;
        refractpassz = c.refractz;
        calls.clear();
        // z -1 stands for a model 1200 units further away.
        vec o = c.z < 0 && c.z > -2 ? vec(512, -400, 150) : vec(512, 512, c.z);
        // The far model stands at height 150, high enough to reach above the reflecting plane, and
        // 1212 units away along y against a reflectdist of 1000. Distance is therefore what
        // removes it. The case at z -30 falls outside the marker range and keeps its real height.
        submit("a", o, c.cull);
        std::string last = calls.empty() ? "" : calls.back();
        // A shadow is logged between enter and leave, so for this case the entry before the last
        // is the one to compare.
        if (std::string(c.want) == "shadow a" && calls.size() >= 2) last = calls[calls.size() - 2];
        EXPECT_EQ(last, c.want) << c.what;
        if (std::string(c.want) == "shadow a") {
            EXPECT_EQ(std::find(calls.begin(), calls.end(), "draw a"), calls.end()) << "only its shadow is drawn there";
        }
    }
    waterfog = savedfog;
    reflectdist = saveddist;
}

// --- bodies ---

TEST_F(RenderModel, BodiesHiddenByTheirQueryAreBoxedInstead) {
    if (!capocclusion) GTEST_SKIP() << "no occlusion queries";
    // Not part of the fixture's saved settings, so it is put back at the end of the test.
    int savedoq = oqdynent;
    oqdynent = 1;
    flipqueries();
    dynent d = testbody(512, 512, 20);
    // The body itself is the owner; the loop checks that the replacement queries are owned by it
    // as well.
    d.query = allocquery(&d);
    ASSERT_NE(d.query, nullptr);
    for (int frame = 1; frame <= 3; frame++) {
        d.query->samples = 0; // nothing of its last drawing passed
        // Drawing the box swaps d.query for another slot, so the old pointer is kept to tell the
        // two apart.
        queryslot *old = d.query;
        submit("a", vec(512, 512, 6), MDL_CULL_QUERY, &d);
        EXPECT_TRUE(draws.empty()) << frame;
        // The count of hidden frames goes 1, 2, 2: it stops at 2 rather than growing.
        EXPECT_EQ(d.occluded, frame < 2 ? frame : 2) << frame;
        ASSERT_NE(d.query, nullptr);
        EXPECT_NE(d.query, old) << "its box went into a new query";
        EXPECT_EQ(d.query->owner, &d);
    }
    // In a water pass a hidden body is left out and nothing of it changes.
    reflectpassz = 10;
    queryslot *kept = d.query;
    // Marks the current query as hidden once more. Otherwise the water pass would have no reason
    // to leave the body out.
    d.query->samples = 0;
    submit("a", vec(512, 512, 6), MDL_CULL_QUERY, &d);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(d.query, kept);
    EXPECT_EQ(d.occluded, 2);
    reflectpassz = 0;
    // Seen again: drawn inside a new query of its own, and no longer counted as hidden.
    d.query->samples = 1000;
    submit("a", vec(512, 512, 6), MDL_CULL_QUERY, &d);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(d.occluded, 0);
    ASSERT_NE(d.query, kept);
    // The body's real drawing is now what gets counted, so the next frame's decision rests on the
    // model and not on its box.
    EXPECT_EQ(draws[0].query, int(d.query->id));
    EXPECT_EQ(currentquery(), 0);
    oqdynent = savedoq;
}

TEST_F(RenderModel, BodiesAnimateByStateAndInput) {
    // A fixed clock makes the times in the table exact ages: 99900 is 100 ms ago and 99000 is one
    // second ago.
    gamemillis = 100000;
    // With no easing the body turns at once, so the drawn yaw follows d.yaw directly.
    orientinterpolationtime = 0;
    // Seen from 288 units away along -y.
    fog = 4000;
    setfrustumview(100, 100, 90);
    setupfrustum(0, 0, vec(512, 800, 10));
    // One int carries two animations, the second shifted up by ANIM_SECONDARY. Most cases expect
    // the idle loop there.
    const int idle = ANIM_IDLE | ANIM_LOOP, idle2 = idle << ANIM_SECONDARY;
    // Ages decide several rows. Death 300 ms ago gives dying, one second ago dead, and 21 seconds
    // ago no drawing. A negative attack is forced: it plays although its lastaction is 50 seconds
    // old. Strafing while shooting moves the run into the secondary half. Of cull, the loop
    // compares the translucent bit.
    struct bodycase {
        const char *what;
        int state, type, move, strafe, airtime, attack, lastaction, lastpain, override;
        bool drawn;
        int anim, basetime;
        modelcullflags cull;
    } cases[] = {
        {"standing", CS_ALIVE, BT_PLAYER, 0, 0, 0, ANIM_SHOOT, 0, 0, 0, true, idle | idle2, 0, 13 | MDL_DYNSHADOW},
        {"monster", CS_ALIVE, BT_AI, 0, 0, 0, ANIM_SHOOT, 0, 0, 0, true, idle | idle2, 0, 15 | MDL_DYNSHADOW},
        {"running", CS_ALIVE, BT_PLAYER, 1, 0, 0, ANIM_SHOOT, 0, 0, 0, true, ANIM_FORWARD | ANIM_LOOP | idle2, 0,
         13 | MDL_DYNSHADOW},
        {"strafing while shooting", CS_ALIVE, BT_PLAYER, 0, -1, 0, ANIM_SHOOT, 99900, 0, 0, true,
         ANIM_SHOOT | ((ANIM_RIGHT | ANIM_LOOP) << ANIM_SECONDARY), 99900, 13 | MDL_DYNSHADOW},
        {"jumping", CS_ALIVE, BT_PLAYER, 1, 0, 200, ANIM_SHOOT, 0, 0, 0, true, ANIM_JUMP | ANIM_END | idle2, 0,
         13 | MDL_DYNSHADOW},
        {"hurt", CS_ALIVE, BT_PLAYER, 0, 0, 0, ANIM_SHOOT, 0, 99800, 0, true, ANIM_PAIN | idle2, 99800,
         13 | MDL_DYNSHADOW},
        {"forced attack on a monster", CS_ALIVE, BT_AI, 0, 0, 0, -ANIM_PUNCH, 50000, 0, 0, true, ANIM_PUNCH | idle2,
         50000, 15 | MDL_DYNSHADOW},
        {"dying", CS_DEAD, BT_PLAYER, 0, 0, 0, 0, 0, 99700, 0, true, ANIM_DYING | idle2, 99700, 13 | MDL_DYNSHADOW},
        {"dead", CS_DEAD, BT_PLAYER, 0, 0, 0, 0, 0, 99000, 0, true, ANIM_DEAD | ANIM_LOOP | idle2, 99000, 13},
        {"long dead", CS_DEAD, BT_PLAYER, 0, 0, 0, 0, 0, 79000, 0, false, 0, 0, 0},
        {"editing", CS_EDITING, BT_PLAYER, 1, 0, 0, 0, 0, 0, 0, true, ANIM_EDIT | ANIM_LOOP | idle2, 0,
         13 | MDL_DYNSHADOW},
        {"lagging", 3, BT_PLAYER, 0, 0, 0, 0, 0, 0, 0, true, ANIM_LAG | ANIM_LOOP | idle2, 0,
         13 | MDL_DYNSHADOW | MDL_TRANSLUCENT},
        {"override", CS_ALIVE, BT_PLAYER, 1, 0, 0, 0, 0, 0, ANIM_LEFT, true, ANIM_LEFT | ANIM_LOOP | idle2, 0,
         13 | MDL_DYNSHADOW},
    };
    int savedoverride = animoverride;
    for (const bodycase &c : cases) {
        // A new body for each case, so no orientation or query is left over from the one before.
        dynent d = testbody(512, 512, 20, c.type);
        d.clientstate = (uint8_t)c.state;
        d.move = (int8_t)c.move;
        d.strafe = (int8_t)c.strafe;
        d.airtime = c.airtime;
        d.yaw = 30;
        animoverride = c.override;
        draws.clear();
        drawanimatedent(&d, "a", nullptr, c.attack, 500, c.lastaction, c.lastpain, 0);
        ASSERT_EQ(draws.size(), c.drawn ? 1u : 0u) << c.what;
        if (!c.drawn) continue;
        // Translucency is masked out here and compared separately, so the anim column holds just
        // the animation.
        EXPECT_EQ(draws[0].anim & ~ANIM_TRANSLUCENT, c.anim) << c.what;
        EXPECT_EQ(!!(draws[0].anim & ANIM_TRANSLUCENT), !!(c.cull & MDL_TRANSLUCENT)) << c.what;
        EXPECT_EQ(draws[0].basetime, c.basetime) << c.what;
        // The seed includes the base time, so a new action can pick a different variation while
        // one action keeps its own throughout.
        EXPECT_EQ(draws[0].varseed, bodyvarseed(&d) + c.basetime) << c.what;
        // Models are drawn a quarter turn on from the body's yaw: 30 + 90.
        EXPECT_FLOAT_EQ(draws[0].yaw, 120) << c.what;
        // A body's position is at its eyes, while the model is placed at its feet.
        EXPECT_FLOAT_EQ(draws[0].o.z, 20 - d.eyeheight) << c.what;
    }
    animoverride = savedoverride;

    // The dead sink after 1.6 s and go once below -1000.
    dynent d = testbody(512, 512, 20);
    d.clientstate = CS_DEAD;
    draws.clear();
    drawanimatedent(&d, "a", nullptr, 0, 0, 0, gamemillis - 3600, 0);
    ASSERT_EQ(draws.size(), 1u);
    // 3600 ms dead less the 1600 ms delay leaves 2000. The drop is then 2000 * 0.0004 * 0.0625 =
    // 0.05, which is why the tolerance is as small as 1e-3.
    float u = 2000;
    EXPECT_NEAR(draws[0].o.z, 20 - d.eyeheight - u * (u * u / 1e10f) * 0.0625f, 1e-3);
    // Dead for 19000 ms gives u = 17400 and a drop of about 32.9. From -960 that is -992.9, and
    // taking off eyeheight as well brings the feet below -1000.
    d.position.z = -960;
    draws.clear();
    drawanimatedent(&d, "a", nullptr, 0, 0, 0, gamemillis - 19000, 0);
    EXPECT_TRUE(draws.empty());
}

TEST_F(RenderModel, OrientationEasesTheShortWay) {
    dynent d = testbody(0, 0, 0);
    float yaw, pitch;
    orientinterpolationtime = 0;
    d.yaw = 10;
    d.pitch = 5;
    smoothyawpitch(&d, yaw, pitch);
    EXPECT_EQ(yaw, 10);
    EXPECT_EQ(pitch, 5);

    orientinterpolationtime = 100;
    d.shownyaw = 350;
    d.shownpitch = 0;
    // Starting both clocks level means no time has passed for the first call.
    d.lastorient = gamemillis = 1000;
    smoothyawpitch(&d, yaw, pitch); // same millisecond: unchanged
    EXPECT_EQ(yaw, 350);
    gamemillis = 1050;
    smoothyawpitch(&d, yaw, pitch);
    // The result is left at 360 and not wrapped to 0, so callers can receive yaws beyond the 0 to
    // 360 range.
    EXPECT_FLOAT_EQ(yaw, 360); // halfway from 350 to 370, not back through 180
    EXPECT_FLOAT_EQ(pitch, 2.5f);
    // Almost four seconds is far more than the 100 ms allowed, so the turn must stop at its target
    // of 370 and not overshoot.
    gamemillis = 5000;
    smoothyawpitch(&d, yaw, pitch);
    EXPECT_FLOAT_EQ(yaw, 370);
    // A clock that went back does not turn the body.
    gamemillis = 10;
    smoothyawpitch(&d, yaw, pitch);
    EXPECT_FLOAT_EQ(yaw, 370);
}

TEST_F(RenderModel, BodiesTakeTheirSizesFromTheModel) {
    // Holds the loaded model so the test can change its collision sizes further down; the calls
    // that look up "a" by name then see those changes.
    model *m = acquiremodel("a", -1, false);
    ASSERT_NE(m, nullptr);
    dynent d = testbody(0, 0, 0);
    fitentitytomodel(&d, "a");
    EXPECT_FLOAT_EQ(d.radius, 2);
    EXPECT_FLOAT_EQ(d.extentx, 2);
    // The box starts at z 0 and is 16 high. Nine tenths of it, 14.4, lies below the eyes and 1.6
    // above.
    EXPECT_FLOAT_EQ(d.eyeheight, 0 + 16 * 0.9f);
    EXPECT_FLOAT_EQ(d.headroom, 16 * 0.1f);
    // Collision sizes replace the box; an inanimate body becomes a box turned by its yaw.
    m->collideradius = 3;
    // These replace the 16-high box: with an eye fraction of 0.5 the height of 10 splits into 5
    // below the eyes and 5 above.
    m->collideheight = 10;
    m->eyeheight = 0.5f;
    dynent crate = testbody(0, 0, 0, BT_INANIMATE);
    crate.yaw = 90;
    fitentitytomodel(&crate, "a");
    EXPECT_EQ(crate.collisionshape, SHAPE_BOX);
    EXPECT_FLOAT_EQ(crate.radius, 3);
    EXPECT_FLOAT_EQ(crate.extenty, 3);
    EXPECT_FLOAT_EQ(crate.eyeheight, 5);
    EXPECT_FLOAT_EQ(crate.headroom, 5);
    vec o(1, 2, 3);
    raiseabovemodel(o, "a");
    // The point rises by the 16 of the drawn box, not by the collision height of 10 set above.
    EXPECT_FLOAT_EQ(o.z, 3 + 16);
    // An unknown model changes nothing.
    dynent other = testbody(0, 0, 0);
    // loadfiles fails for this name, so the body must keep the sizes testbody gave it.
    fitentitytomodel(&other, "missing");
    EXPECT_FLOAT_EQ(other.radius, testbody(0, 0, 0).radius);
}

// --- the map-model pass ---

struct MapModelPass : RenderModel {
    // Builds a small scene by hand: the holders list hangs on va, va is made the visible array,
    // and entities are named by index. A test draws one of the ten by adding its index to a
    // holder's mapmodels.
    fakeentities fake;
    icliententities *savedents = cliententities;
    worldentity ents[10];
    cubeentlists holder, twoofone;
    vertexarray va;
    growarray<cubeentlists *> holders;
    void SetUp() override {
        RenderModel::SetUp();
        // A skip inside the base SetUp returns only from that function, so it has to be checked
        // again here before touching the scene.
        if (IsSkipped()) return;
        // Seen from (0, 0, 8) along -y.
        camera.position = vec(0, 0, 8);
        camera.yaw = camera.pitch = 0;
        fog = 4000;
        setfrustumview(100, 100, 90);
        setupfrustum(0, 0, camera.position);
        // Slots 0, 1 and 2 become a, b and c. An entity picks its model through attr2, which holds
        // the slot number.
        for (const char *name : {"a", "b", "c"}) {
            mapmodelslot &s = mapmodelslots.add();
            snprintf(s.name, sizeof(s.name), "%s", name);
        }
        for (worldentity &e : ents) {
            e.type = ET_MAPMODEL;
            e.o = vec(0, -30, 0);
            // Added in array order, so index i in a holder means ents[i].
            fake.ents.add(&e);
        }
        cliententities = &fake;
        // The cube covers x -16 to 16 and y -48 to -16, around the entities' default place at y
        // -30.
        holder.origin[0] = -16;
        holder.origin[1] = -48;
        holder.size = 32;
        holders.add(&holder);
        va.mapmodelholders = &holders;
        va.frustumclass = VIS_INSIDE;
        visiblearrays = &va;
    }
    void TearDown() override {
        // cliententities was replaced only if SetUp got past its skip check.
        if (!IsSkipped()) cliententities = savedents;
        RenderModel::TearDown();
    }
};

TEST_F(MapModelPass, ThreeModelsOfOneHolderAllDrawnInItsQuery) {
    for (int i = 0; i < 3; i++) {
        holder.mapmodels.add(i);
        ents[i].attr2 = (int16_t)i;
    }
    oqmm = 1;
    drawmapmodels();
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    // The mark keeps an entity from being drawn twice in a pass. It has to be clear again
    // afterwards, or the entity would be missing from the next one.
    for (int i = 0; i < 3; i++) EXPECT_EQ(ents[i].drawnthisframe, 0) << i;
    ASSERT_EQ(mapmodelholderlist.length(), 1);
    if (capocclusion) {
        ASSERT_NE(holder.query, nullptr);
        // Three different models make three batches, yet all are drawn inside the one query their
        // holder owns.
        for (const drawrec &r : draws) EXPECT_EQ(r.query, int(holder.query->id)) << r.name;
    }
    EXPECT_EQ(currentquery(), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // A holder with only one model keeps its query for the flush, and two of them share it.
    holders.add(&twoofone);
    twoofone.origin[0] = -16;
    twoofone.origin[1] = -48;
    twoofone.size = 32;
    // Emptied so that this holder contributes nothing and the draws below come from twoofone
    // alone.
    holder.mapmodels.setsize(0);
    twoofone.mapmodels.add(3);
    twoofone.mapmodels.add(4);
    // Both entities use slot 1, model b. A single batch can wait for the flush and still be drawn
    // inside the holder's query.
    ents[3].attr2 = ents[4].attr2 = 1;
    draws.clear();
    flipqueries();
    drawmapmodels();
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "b"}));
    if (capocclusion) {
        ASSERT_NE(twoofone.query, nullptr);
        EXPECT_EQ(draws[0].query, int(twoofone.query->id));
        EXPECT_EQ(draws[1].query, int(twoofone.query->id));
    }
    // With oqmm 0 no holder gets a query (and nothing divides by it).
    oqmm = 0;
    twoofone.query = nullptr; // nothing the recording models drew passed, so its old query says hidden
    draws.clear();
    flipqueries();
    drawmapmodels();
    EXPECT_EQ(twoofone.query, nullptr);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].query, 0);
}

TEST_F(MapModelPass, TriggerStatesChooseTheAnimationAndYawSnapsTo15) {
    // Kind goes to attr3 and state to triggerstate. Kind 0 ignores its state, kind 1 in state 4 is
    // not drawn, and just states 1 and 3 start at lasttrigger. Yaw rounds to a multiple of 15 by
    // adding 7 and cutting down: 7 gives 14 and so 0, 8 gives 15, 352 gives 359 and so 345, and
    // 353 gives 360, which is not wrapped.
    struct triggercase {
        int kind, state, yaw;
        bool drawn;
        int anim, basetime, shownyaw;
    } cases[] = {
        {0, 3, 7, true, 0x117, 0, 0},      {1, 0, 8, true, 0x218, 0, 15},   {1, 1, 352, true, 0x18, 777, 345},
        {1, 2, 353, true, 0x418, 0, 360}, {1, 3, 0, true, 0x818, 777, 0}, {1, 5, 0, true, 0x117, 0, 0},
        {1, 4, 0, false, 0, 0, 0},
    };
    int n = 0;
    for (const triggercase &c : cases) {
        worldentity &e = ents[n];
        e.attr3 = (int16_t)c.kind;
        e.triggerstate = (uint8_t)c.state;
        e.attr1 = (int16_t)c.yaw;
        e.lasttrigger = 777;
        e.o = vec(float(n) - 3, -30, 0); // told apart by x
        holder.mapmodels.add(n++);
    }
    drawmapmodels();
    // Seven entities are submitted and the one in state 4 is left out.
    ASSERT_EQ(draws.size(), 6u);
    for (const drawrec &r : draws) {
        // Undoes the x of n - 3 to find the case, so the check does not depend on the order of
        // drawing.
        const triggercase &c = cases[int(r.o.x) + 3];
        EXPECT_EQ(r.anim, c.anim) << c.kind << " " << c.state;
        EXPECT_EQ(r.basetime, c.basetime) << c.kind << " " << c.state;
        EXPECT_FLOAT_EQ(r.yaw, float(c.shownyaw)) << c.yaw;
    }
    // A slot out of range is skipped and its mark cleared.
    holder.mapmodels.setsize(0);
    holder.mapmodels.add(9);
    // Only slots 0 to 2 exist, so 7 has no model to look up.
    ents[9].attr2 = 7;
    draws.clear();
    drawmapmodels();
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(ents[9].drawnthisframe, 0);
}

TEST_F(MapModelPass, ReflectionsAndRefractionsPickHoldersByHeight) {
    // Three holders 200 units ahead: one across the water at z 4, one wholly below, one wholly above.
    cubeentlists low, high;
    // The cubes cover z 0 to 32, -64 to -32 and 32 to 64. Each model stands 4 above its cube's
    // floor, so a spans about 3.5 to 20.5 and crosses the water, b lies wholly under it and c
    // wholly over it.
    const int z[3] = {0, -64, 32};
    cubeentlists *recs[3] = {&holder, &low, &high};
    for (int i = 0; i < 3; i++) {
        recs[i]->origin[0] = -16;
        recs[i]->origin[1] = -216;
        recs[i]->origin[2] = z[i];
        recs[i]->size = 32;
        recs[i]->mapmodels.add(i);
        ents[i].attr2 = (int16_t)i;
        ents[i].o = vec(0, -200, float(z[i]) + 4);
        // The first holder was already added in SetUp; adding it again would list it twice.
        if (i) holders.add(recs[i]);
    }
    holder.mapmodels.add(3); // triggered away: never drawn
    ents[3].o = ents[0].o;
    // Kind 1 in state 4, the combination that is not drawn. It shares a holder with a visible
    // model, so the holder being picked must not be enough to draw it.
    ents[3].attr3 = 1;
    ents[3].triggerstate = 4;
    va.distance = 0;
    vertexarray *savedreflected = reflectedarrays;
    reflectedarrays = &va;
    // The reflected pass works with a changed frustum. One plane's distance is kept to see that
    // the main view's comes back.
    const float planesbefore = frustumplanes[FRUSTUM_FORWARD].d;

    drawmapmodels();
    std::vector<std::string> got = names();
    // Only which models are drawn matters here, so the names are sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(mapmodelholderlist.length(), 3);

    draws.clear();
    drawreflectedmapmodels(4, false);
    got = names();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "c"})) << "the reflection shows what reaches above the water";
    EXPECT_EQ(frustumplanes[FRUSTUM_FORWARD].d, planesbefore) << "the view's frustum is given back";

    draws.clear();
    drawreflectedmapmodels(4, true);
    got = names();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"})) << "the refraction shows what starts below it";
    for (worldentity &e : ents) EXPECT_EQ(e.drawnthisframe, 0);
    reflectedarrays = savedreflected;
    // low and high are locals of this test, so their addresses must leave the fixture's list
    // before they go out of scope.
    holders.setsize(1);
}

// --- shadows, outlines and the state they leave ---

struct RenderModelStencil : RenderModel {
    void SetUp() override {
        // The program's -s8: a stencil buffer with the window.
        bool video = getenv("DISPLAY") && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        // SDL reads this attribute when the GL context is created, so it has to be set before the
        // base SetUp opens the window. It is reset afterwards so that later windows do not ask for
        // stencil bits.
        if (video) SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        RenderModel::SetUp();
        if (video) SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        if (IsSkipped()) return;
        GLint bits = 0;
        glGetIntegerv(GL_STENCIL_BITS, &bits);
        // The attribute is a request, and the context may still come without a stencil buffer, so
        // the actual bits are checked.
        if (!bits) GTEST_SKIP() << "no stencil buffer";
        capstencil = true;
    }
    // A white floor at z 64 in the depth buffer and on screen, stencil cleared.
    void floor() {
        glClearColor(0, 0, 0, 1);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // Texturing is off so the floor comes out pure white, and on again at the end because the
        // model drawing that follows starts from that state.
        glDisable(GL_TEXTURE_2D);
        glColor3f(1, 1, 1);
        glBegin(GL_QUADS);
        glVertex3f(400, 400, 64);
        glVertex3f(600, 400, 64);
        glVertex3f(600, 600, 64);
        glVertex3f(400, 600, 64);
        glEnd();
        glEnable(GL_TEXTURE_2D);
    }
    int red(int x, int y) { return pixel(x, y)[0]; }
    // Reads the window anew and returns a pointer into shot. The next call to pixel or red
    // replaces shot, so the pointer must be used before then.
    const unsigned char *pixel(int x, int y) {
        shot = win.read();
        return &shot[(size_t(y) * win.w + x) * 3];
    }
    std::vector<unsigned char> shot;
};

// World x to window column, world y to window row (top first), in the 24-unit view.
int column(float x) { return int((x - 500) / 24 * 64); }
// Rows count from the top, so y is flipped: y 512 is 32 pixels up and gives row 63 - 32 = 31.
int row(float y) { return 63 - int((y - 500) / 24 * 64); }

TEST_F(RenderModelStencil, PlanarShadowDarkensTheFloorAwayFromTheLight) {
    scopedworld world(10);
    fillbox(0, 0, 0, 1024, 1024, 64, 64);
    finishworld();
    drawquads = true;
    // The shadow must look the same whether or not it is bounded, so all four combinations share
    // the same expected pixels.
    for (int bound = 0; bound < 2; bound++) {
        for (int opacity : {60, 0}) {
            bounddynshadows = bound;
            dynshadow = opacity;
            floor();
            vec colour(1, 1, 1), dir(1, 0, 0); // light from +x: the shadow falls towards -x
            // The quad covers x 510 to 514 and its shadow x 506 to 510. Column 507 therefore sees
            // shadow without the model in the way, and 520 is clear of both.
            submitmodel(colour, dir, "a", ANIM_IDLE, 0, 0, vec(512, 512, 64), 0, 0, 0, 0, nullptr, MDL_SHADOW, nullptr);
            // The quad 6 above the floor lands 4 units towards -x.
            int shadow = red(column(507), row(512)), beside = red(column(520), row(512));
            EXPECT_EQ(beside, 255) << bound << " " << opacity;
            if (opacity) {
                // An opacity of 60 leaves 40 percent of the white floor: 255 * 0.4 = 102.
                EXPECT_NEAR(shadow, 102, 8) << "bounded " << bound;
            } else {
                EXPECT_EQ(shadow, 255) << "dynshadow 0 draws no shadow";
            }
            EXPECT_EQ(red(column(512), row(512)), 255) << "the model itself is red";
            // Red alone would also be 255 on the white floor; a green of 0 shows that this is the
            // model.
            EXPECT_EQ(pixel(column(512), row(512))[1], 0);
            EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
        }
    }
}

TEST_F(RenderModelStencil, ADrawLeavesTheStateItFound) {
    scopedworld world(10);
    fillbox(0, 0, 0, 1024, 1024, 64, 64);
    finishworld();
    drawquads = true;
    // Outlines are switched on together with the shadow, so the state changes of both have to be
    // undone.
    showboundingbox = 2;
    // The part of the GL state compared before and after a draw. The colour mask has four separate
    // channels, hence the memcmp over 4 bytes.
    struct state {
        bool stencil, blend, texture, cull, depthtest;
        GLboolean depthmask, colourmask[4];
        bool operator==(const state &o) const {
            return stencil == o.stencil && blend == o.blend && texture == o.texture && cull == o.cull &&
                   depthtest == o.depthtest && depthmask == o.depthmask && !memcmp(colourmask, o.colourmask, 4);
        }
    };
    auto read = [] {
        state s;
        s.stencil = glIsEnabled(GL_STENCIL_TEST);
        s.blend = glIsEnabled(GL_BLEND);
        s.texture = glIsEnabled(GL_TEXTURE_2D);
        s.cull = glIsEnabled(GL_CULL_FACE);
        s.depthtest = glIsEnabled(GL_DEPTH_TEST);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthmask);
        glGetBooleanv(GL_COLOR_WRITEMASK, s.colourmask);
        return s;
    };
    // Runs with face culling off and on, because a draw that simply switched culling off at the
    // end would pass with one starting state only.
    for (bool culling : {false, true}) {
        floor();
        if (culling) glEnable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        state before = read();
        vec colour(1, 1, 1), dir(1, 0, 0);
        submitmodel(colour, dir, "a", ANIM_IDLE, 0, 0, vec(512, 512, 64), 0, 0, 0, 0, nullptr, MDL_SHADOW, nullptr);
        EXPECT_TRUE(read() == before) << culling;
        glDisable(GL_CULL_FACE);
    }
}

TEST_F(RenderModel, BoundingBoxesAreOutlined) {
    // The model draws nothing itself, so what is lit is the outline: a 4 x 4 box about (512, 512).
    for (int show : {0, 1, 2}) {
        showboundingbox = show;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        submit("a", vec(512, 512, 0));
        std::vector<unsigned char> shot = win.read();
        // Tests the red byte of the pixel under a world position; everything not drawn stays at
        // the black clear colour.
        auto lit = [&](float x, float y) { return shot[(size_t(row(y)) * win.w + column(x)) * 3] > 0; };
        EXPECT_EQ(lit(510, 512), show > 0) << show;
        EXPECT_EQ(lit(514, 512), show > 0) << show;
        // The centre and a point outside must stay dark, so a filled or oversized box would fail.
        EXPECT_FALSE(lit(512, 512)) << show;
        EXPECT_FALSE(lit(505, 512)) << show;
    }
    // A body's collision box and its ellipse: radius 6 about its position.
    showboundingbox = 1;
    // Removes the outlines of the last round, which would otherwise still be on screen and in the
    // depth buffer.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    dynent d = testbody(512, 512, 20);
    // The sides now lie at 506 and 518, clear of the model's own box at 510 to 514.
    d.radius = d.extentx = d.extenty = 6;
    submit("a", vec(512, 512, 0), 0, &d);
    std::vector<unsigned char> shot = win.read();
    auto at = [&](float x, float y) { return int(shot[(size_t(row(y)) * win.w + column(x)) * 3]); };
    EXPECT_EQ(at(506, 512), 255) << "the white box side";
    EXPECT_EQ(at(512, 506), 255);
    EXPECT_EQ(at(512, 512), 0);
}

} // namespace
