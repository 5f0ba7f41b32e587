// Collision of bodies against cubes, clip planes, materials and map-model boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakeentities.h"
#include "fakegameclient.h"
#include "render/render.h"
#include "testworld.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/material.h"

namespace {

void expectvec(const vec &v, float x, float y, float z, const char *what) {
    EXPECT_NEAR(v.x, x, 1e-4) << what;
    EXPECT_NEAR(v.y, y, 1e-4) << what;
    EXPECT_NEAR(v.z, z, 1e-4) << what;
}

// Solid 16-cube at (512, 512, 512); a default body's eye at z 525 puts its feet at 511.
struct wallworld {
    scopedworld w{10};
    wallworld() {
        fillbox(512, 512, 512, 16, 16, 16, 16);
        finishworld();
    }
};

TEST(Collision, WallStopsOnlyABodyMovingIntoIt) {
    wallworld w;
    struct row {
        vec dir;
        bool free;
        vec wall;
    } rows[] = {
        {vec(1, 0, 0), false, vec(-1, 0, 0)},
        {vec(0, 0, 0), false, vec(-1, 0, 0)},
        {vec(-1, 0, 0), true, vec(0, 0, 0)},
        {vec(0, 1, 0), true, vec(0, 0, 0)},
    };
    for (const row &r : rows) {
        dynent d = testbody(512 - 4.1f + 1, 520, 525);
        EXPECT_EQ(collide(&d, r.dir, 0, false), r.free) << r.dir.x << " " << r.dir.y;
        if (!r.free) {
            expectvec(collidewall, r.wall.x, r.wall.y, r.wall.z, "wall");
            EXPECT_NEAR(collidedepth, -1, 1e-4);
        }
        EXPECT_EQ(hitbody, nullptr);
    }
    // clear of the wall
    dynent d = testbody(512 - 4.2f, 520, 525);
    EXPECT_TRUE(collide(&d, vec(1, 0, 0), 0, false));
}

TEST(Collision, FullCubeWithHiddenFacesNeverStops) {
    scopedworld w(10);
    // without a cubeinfo, and with one whose mask is 0
    fillbox(512, 512, 512, 16, 16, 16, 16);
    dynent d = testbody(512 - 3, 520, 525);
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_TRUE(collide(&d, vec(1, 0, 0), 0, false)) << pass;
        EXPECT_TRUE(collide(&d, vec(0, 0, 0), 0, false)) << pass;
        ensurecubeinfo(worldcube(512, 512, 512, 16)).boundfaces = 0;
    }
    // a cube buried in a block has every face hidden: a body inside it may move anywhere
    fillbox(480, 480, 480, 48, 48, 48, 16);
    finishworld();
    const cube &buried = worldcube(496, 496, 496, 16);
    EXPECT_TRUE(!buried.ext || !buried.ext->boundfaces);
    dynent inside = testbody(504, 504, 510);
    for (vec dir : {vec(1, 0, 0), vec(0, 0, -1), vec(0, 0, 0)}) EXPECT_TRUE(collide(&inside, dir, 0, false));
}

TEST(Collision, BoundFacesWithoutAnyGLContext) {
    scopedworld w(10);
    fillbox(512, 512, 512, 32, 16, 16, 16);
    fillmaterial(544, 512, 512, 16, 16, 16, 16, MAT_NOCLIP);
    setedgewords(worldcube(544, 512, 512, 16), fulledgeword);
    finishworld();
    cube &a = worldcube(512, 512, 512, 16), &b = worldcube(528, 512, 512, 16);
    ASSERT_TRUE(a.ext && b.ext);
    EXPECT_EQ(a.ext->boundfaces, 0x3D); // all but +x, shared with b
    // b's +x neighbour is noclip: seen through it
    EXPECT_EQ(b.ext->boundfaces, 0x3E);
    // a recomputation after an edit follows the new shape; the geometry rebuild does it with no GL context
    setcubeempty(worldcube(528, 512, 512, 16));
    fakegameclient fc;
    fakeentities fe;
    scopedgameclient sc(&fc, &fe);
    rebuildgeometry(0);
    EXPECT_EQ(a.ext->boundfaces, 0x3F);
    EXPECT_EQ(worldcube(528, 512, 512, 16).ext->boundfaces, 0);
    // the noclip cube itself never stops anything
    dynent d = testbody(552, 520, 525);
    EXPECT_TRUE(collide(&d, vec(0, 0, 0), 0, false));
    EXPECT_TRUE(collide(&d, vec(1, 0, 0), 0, false));
}

TEST(Collision, FloorFlatnessCutoff) {
    // a 64-cube whose top falls from height 64 at x 512 to 32 (normal z 0.894) or 16 (0.8) at x 576
    struct row {
        unsigned char lowedge;
        float nz;
        bool stopped;
    } rows[] = {{0x40, 0.894f, true}, {0x20, 0.8f, false}};
    for (const row &r : rows) {
        scopedworld w(10);
        cube &c = worldcube(512, 512, 448, 64);
        setcubefull(c);
        c.edges[9] = c.edges[11] = r.lowedge;
        finishworld();
        // the body meets planes as the ellipsoid of radii (4.1, 4.1, 7.5) about its middle: sink it 0.5 in
        float slope = (8 - edgehigh(r.lowedge)) / 8.0f, len = sqrtf(1 + slope * slope);
        vec n(slope / len, 0, 1 / len);
        float offset = -(n.x * 512 + n.z * 512), reach = sqrtf(powf(n.x * 4.1f, 2) + powf(n.z * 7.5f, 2));
        float middle = (reach - 0.5f - offset - n.x * 544) / n.z;
        dynent d = testbody(544, 544, middle - 7.5f + 14);
        bool free = collide(&d, vec(0, 0, -1), 0.867f, false);
        EXPECT_EQ(free, !r.stopped) << r.nz;
        if (r.stopped) {
            EXPECT_NEAR(collidewall.z, r.nz, 1e-3);
        }
        // above the slope nothing touches
        d.position.z += 1;
        EXPECT_TRUE(collide(&d, vec(0, 0, -1), 0.867f, false)) << r.nz;
    }
}

TEST(Collision, BoxSideDepthByBodyType) {
    // box at the origin, half size 8 across and 20 high; body radius 4.1 on its +x side, moving in
    struct row {
        int type;
        float depth; // ax
        bool free;
    } rows[] = {
        {BT_PLAYER, -3, false}, {BT_PLAYER, -5, true}, {BT_AI, -5, true},
        {BT_INANIMATE, -5, false}, {BT_INANIMATE, -11, false}, {BT_CAMERA, -11, false},
    };
    for (const row &r : rows) {
        dynent d = testbody(8 + 4.1f + r.depth, 0, 0, r.type);
        collideinside = false;
        bool free = collidebox(&d, vec(-1, 0, 0), vec(0, 0, 0), 8, 8, 20, 20, 0x3F, true);
        EXPECT_EQ(free, r.free) << r.type << " " << r.depth;
        if (free) {
            EXPECT_TRUE(collideinside);
        } else {
            expectvec(collidewall, 1, 0, 0, "side");
            EXPECT_NEAR(collidedepth, r.depth, 1e-4);
        }
    }
    // the face's mask bit decides; without insideok a body with no face to push against is stopped
    dynent d = testbody(8 + 4.1f - 3, 0, 0);
    EXPECT_TRUE(collidebox(&d, vec(-1, 0, 0), vec(0, 0, 0), 8, 8, 8, 8, 0x3D, true));
    EXPECT_FALSE(collidebox(&d, vec(-1, 0, 0), vec(0, 0, 0), 8, 8, 8, 8, 0x3D, false));
    expectvec(collidewall, 0, 0, 0, "no face");
    EXPECT_EQ(collidedepth, -1e10f);
}

TEST(Collision, BoxTopAndUnderside) {
    // resting on a box top (feet 1 unit into it) stops a fall, not a climb
    dynent d = testbody(0, 0, 8 + 14 - 1);
    EXPECT_FALSE(collidebox(&d, vec(0, 0, -1), vec(0, 0, 0), 8, 8, 8, 8, 0x3F, true));
    expectvec(collidewall, 0, 0, 1, "top");
    EXPECT_TRUE(collidebox(&d, vec(0, 0, 1), vec(0, 0, 0), 8, 8, 8, 8, 0x3F, true));
    // head 1 unit into the underside while jumping
    dynent j = testbody(0, 0, -8 - 1 + 1);
    EXPECT_FALSE(collidebox(&j, vec(0, 0, 1), vec(0, 0, 0), 8, 8, 8, 8, 0x3F, true));
    expectvec(collidewall, 0, 0, -1, "underside");
}

TEST(Collision, EllipseAgainstEllipse) {
    dynent d = testbody(0, 0, 0);
    vec other(6, 0, 0); // reach 4.1 + 4.1 > 6
    struct row {
        vec dir;
        bool free;
        vec wall;
    } rows[] = {
        {vec(0, 0, 0), false, vec(0, 0, -1)},
        {vec(1, 0, 0), false, vec(-1, 0, 0)},
        {vec(-1, 0, 0), true, vec()},
        {vec(0, 1, 0), true, vec()},
        {vec(0, 0, 1), true, vec()}, // level with us: rising into it is no underside hit for a player
    };
    for (const row &r : rows) {
        collidewall = vec();
        bool free = collideellipse(&d, r.dir, other, 0, 4.1f, 4.1f, 1, 14);
        EXPECT_EQ(free, r.free) << r.dir.x << " " << r.dir.y << " " << r.dir.z;
        if (!r.free) expectvec(collidewall, r.wall.x, r.wall.y, r.wall.z, "ellipse");
    }
    // rising with the head just under its feet
    EXPECT_FALSE(collideellipse(&d, vec(0, 0, 1), vec(6, 0, 14), 0, 4.1f, 4.1f, 1, 14));
    expectvec(collidewall, 0, 0, -1, "underside");
    // apart in height or in the plane
    EXPECT_TRUE(collideellipse(&d, vec(), vec(6, 0, 16), 0, 4.1f, 4.1f, 1, 14));
    EXPECT_TRUE(collideellipse(&d, vec(), vec(8.3f, 0, 0), 0, 4.1f, 4.1f, 1, 14));
    // a long thin obstacle reaches further along its own axis (yaw 0 turns x onto y)
    EXPECT_FALSE(collideellipse(&d, vec(), vec(0, 12, 0), 0, 10, 1, 1, 14));
    EXPECT_TRUE(collideellipse(&d, vec(), vec(0, 12, 0), 90, 10, 1, 1, 14));
}

TEST(Collision, OrientBoxSnapsYawToFifteenDegrees) {
    struct row {
        int yaw;
        vec centre, half;
    } rows[] = {
        {180, vec(1, 2, 3), vec(4, 5, 6)},  {173, vec(1, 2, 3), vec(4, 5, 6)},
        {0, vec(-1, -2, 3), vec(4, 5, 6)},  {-7, vec(-1, -2, 3), vec(4, 5, 6)},
        // yaw 90 draws the model's x axis along -y: (x, y) goes to (y, -x)
        {90, vec(2, -1, 3), vec(5, 4, 6)},  {95, vec(2, -1, 3), vec(5, 4, 6)},
        {270, vec(-2, 1, 3), vec(5, 4, 6)}, {100, vec(0, 0, 3), vec(7, 7, 6)},
        {-23, vec(0, 0, 3), vec(7, 7, 6)},
    };
    for (const row &r : rows) {
        vec c(1, 2, 3), h(4, 5, 6);
        orientbox(c, h, r.yaw);
        SCOPED_TRACE(r.yaw);
        expectvec(c, r.centre.x, r.centre.y, r.centre.z, "centre");
        expectvec(h, r.half.x, r.half.y, r.half.z, "half");
    }
}

TEST(Collision, MaterialsByBodyType) {
    struct row {
        int mat, type;
        bool free;
    } rows[] = {
        {MAT_CLIP, BT_PLAYER, false},   {MAT_CLIP, BT_INANIMATE, false}, {MAT_CLIP, BT_CAMERA, true},
        {MAT_CLIP, BT_BOUNCER, true},   {MAT_GLASS, BT_CAMERA, false},  {MAT_GLASS, BT_BOUNCER, false},
        {MAT_AICLIP, BT_AI, false},     {MAT_AICLIP, BT_PLAYER, true},  {MAT_CLIP, BT_AI, false},
        {MAT_WATER, BT_PLAYER, true},   {MAT_NOCLIP, BT_PLAYER, true},
    };
    for (const row &r : rows) {
        scopedworld w(10);
        fillmaterial(512, 512, 512, 16, 16, 16, 16, r.mat);
        finishworld();
        dynent d = testbody(512 - 4.1f + 1, 520, 525, r.type);
        EXPECT_EQ(collide(&d, vec(1, 0, 0), 0, false), r.free) << r.mat << " " << r.type;
    }
    // clip or glass make a shaped cube a whole box; noclip leaves even a full cube open
    struct shaped {
        int mat;
        bool full, free;
    } cubes[] = {{MAT_GLASS, false, false}, {MAT_NOCLIP, true, true}};
    for (const shaped &s : cubes) {
        scopedworld w(10);
        cube &c = worldcube(512, 512, 512, 16);
        setcubefull(c);
        if (!s.full) c.edges[8] = c.edges[9] = c.edges[10] = c.edges[11] = 0x10; // a thin slab at the bottom
        ensurecubeinfo(c).material = (unsigned char)s.mat;
        finishworld();
        dynent d = testbody(512 - 4.1f + 1, 520, 525);
        EXPECT_EQ(collide(&d, vec(1, 0, 0), 0, false), s.free) << s.mat;
    }
}

TEST(Collision, BodyWithoutASanePositionIsBlocked) {
    wallworld w;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    vec bad[] = {vec(nan, 520, 525), vec(500, inf, 525), vec(500, 520, -inf), vec(3e9f, 520, 525),
                 vec(-3e9f, -3e9f, -3e9f)};
    for (const vec &p : bad) {
        dynent d = testbody(p.x, p.y, p.z);
        EXPECT_FALSE(collide(&d, vec(0, 0, -1), 0, true));
        expectvec(collidewall, 0, 0, 0, "no wall");
        EXPECT_FALSE(collideinside);
    }
    dynent d = testbody(500, 520, 525);
    d.radius = nan;
    EXPECT_FALSE(collide(&d, vec(0, 0, -1), 0, false));
    d.radius = 4.1f;
    d.eyeheight = 1e30f;
    EXPECT_FALSE(collide(&d, vec(0, 0, -1), 0, false));
    // outside the world but finite: nothing there to hit
    dynent far = testbody(-5000, 520, 525);
    EXPECT_TRUE(collide(&far, vec(0, 0, -1), 0, false));
    // a non-finite direction asks nothing unsafe either
    dynent near = testbody(512 - 4.1f + 1, 520, 525);
    collide(&near, vec(nan, 0, 0), 0, false);
}

TEST(Collision, WithBodiesReportsTheBody) {
    wallworld w;
    fakegameclient fc;
    scopedgameclient sc(&fc);
    dynent a = testbody(100, 100, 100), b = testbody(106, 100, 100);
    fc.bodies.add(&a);
    fc.bodies.add(&b);
    bumpbodygrid();
    EXPECT_TRUE(collide(&a, vec(1, 0, 0), 0, false));
    EXPECT_FALSE(collide(&a, vec(1, 0, 0), 0, true));
    EXPECT_EQ(hitbody, &b);
    expectvec(collidewall, -1, 0, 0, "body side");
    EXPECT_TRUE(collide(&a, vec(-1, 0, 0), 0, true));
    EXPECT_EQ(hitbody, nullptr);
}

TEST(Collision, MapModelListsWithoutModels) {
    // a model that cannot be loaded is ignored, and so are indices the entity list does not hold
    scopedworld w(10);
    fakeentities fe;
    fakegameclient fc;
    scopedgameclient sc(&fc, &fe);
    worldentity *e = fe.makeentity();
    e->type = ET_MAPMODEL;
    e->o = vec(520, 520, 512);
    fe.ents.add(e);
    cube &c = worldcube(512, 512, 512, 16);
    cubeentlists *lists = new cubeentlists;
    lists->mapmodels.add(0);
    lists->mapmodels.add(7);
    lists->mapmodels.add(-1);
    ensurecubeinfo(c).entities = lists;
    dynent d = testbody(520, 520, 525);
    EXPECT_TRUE(collide(&d, vec(0, 0, -1), 0, false));
    EXPECT_TRUE(collide(&d, vec(0, 0, 0), 0, false));
    c.ext->entities = nullptr;
    delete lists;
    fe.ents.deletecontents();
}

TEST(Collision, LowSideOfASlope) {
    // the 64-cube whose top falls from 64 at x 512 to 32 at x 576; a body walks at it from +x
    scopedworld w(10);
    cube &c = worldcube(512, 512, 448, 64);
    setcubefull(c);
    c.edges[9] = c.edges[11] = 0x40;
    finishworld();
    const float slopez = 1 / sqrtf(1.25f);
    struct row {
        float feet;
        bool free;
        float wallx, wallz;
    } rows[] = {
        {470, false, 1, 0},                   // below the low edge: the side face
        {478, false, slopez / 2, slopez},     // at the edge: the slope itself
        {485, true, 0, 0},                    // over it: the cut-away part of the box is open
    };
    for (const row &r : rows) {
        dynent d = testbody(576 + 4.1f - 1, 544, r.feet + 14);
        EXPECT_EQ(collide(&d, vec(-1, 0, 0), 0, false), r.free) << r.feet;
        if (!r.free) expectvec(collidewall, r.wallx, 0, r.wallz, "wall");
    }
}

} // namespace
