// The body grid and the body-against-body tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/command.h"
#include "fakegameclient.h"
#include "testworld.h"
#include "world/dynent.h"

namespace {

bool lists(growarray<dynent *> &l, const dynent *d) {
    for (int i = 0; i < l.length(); i++)
        if (l[i] == d) return true;
    return false;
}

// An empty 4096-unit world (16 cells of 256 a side) with a fake client holding the bodies.
struct BodyGrid : testing::Test {
    scopedworld w{12};
    fakegameclient fc;
    scopedgameclient sc{&fc};
    void SetUp() override { bumpbodygrid(); }
};

TEST_F(BodyGrid, CellsSharingASlotAlternate) {
    // (1, 0) and (0, 1) hash alike
    dynent a = testbody(300, 100, 50), b = testbody(100, 300, 50);
    fc.bodies.add(&a);
    fc.bodies.add(&b);
    growarray<dynent *> &first = bodycellat(1, 0);
    EXPECT_TRUE(lists(first, &a));
    EXPECT_FALSE(lists(first, &b));
    for (int round = 0; round < 2; round++) {
        growarray<dynent *> &other = bodycellat(0, 1);
        EXPECT_EQ(&other, &first);
        EXPECT_TRUE(lists(other, &b));
        EXPECT_FALSE(lists(other, &a));
        growarray<dynent *> &back = bodycellat(1, 0);
        EXPECT_TRUE(lists(back, &a));
        EXPECT_FALSE(lists(back, &b));
    }
    // a body straddling a cell border is in both; touching it exactly is in neither
    dynent edge = testbody(256, 100, 50), touching = testbody(260, 400, 50);
    touching.radius = 4;
    fc.bodies.add(&edge);
    fc.bodies.add(&touching);
    bumpbodygrid();
    EXPECT_TRUE(lists(bodycellat(0, 0), &edge));
    EXPECT_TRUE(lists(bodycellat(1, 0), &edge));
    EXPECT_FALSE(lists(bodycellat(0, 1), &touching));
    EXPECT_TRUE(lists(bodycellat(1, 1), &touching));
}

TEST_F(BodyGrid, OnlyLiveBodiesAreEnteredOrTested) {
    dynent mover = testbody(100, 100, 50);
    dynent dead = testbody(106, 100, 50), spectator = testbody(94, 100, 50);
    dead.clientstate = CS_DEAD;
    spectator.clientstate = CS_SPECTATOR;
    fc.bodies.add(&mover);
    fc.bodies.add(nullptr); // an index without a body
    fc.bodies.add(&dead);
    fc.bodies.add(&spectator);
    growarray<dynent *> &cell = bodycellat(0, 0);
    EXPECT_EQ(cell.length(), 1);
    EXPECT_TRUE(lists(cell, &mover));
    for (vec dir : {vec(1, 0, 0), vec(-1, 0, 0), vec(0, 0, 0)}) EXPECT_TRUE(collidebodies(&mover, dir));
    // dying after the rebuild: no longer tested, and not added back
    dynent live = testbody(106, 100, 50);
    fc.bodies.add(&live);
    bumpbodygrid();
    EXPECT_FALSE(collidebodies(&mover, vec(1, 0, 0)));
    live.clientstate = CS_DEAD;
    EXPECT_TRUE(collidebodies(&mover, vec(1, 0, 0)));
    addtobodygrid(&dead);
    EXPECT_FALSE(lists(bodycellat(0, 0), &dead));
    // a dead or camera body collides with nobody
    live.clientstate = CS_ALIVE;
    mover.clientstate = CS_DEAD;
    EXPECT_TRUE(collidebodies(&mover, vec(1, 0, 0)));
    mover.clientstate = CS_ALIVE;
    mover.bodytype = BT_CAMERA;
    EXPECT_TRUE(collidebodies(&mover, vec(1, 0, 0)));
}

TEST_F(BodyGrid, BodyMovedAfterTheRebuildIsFoundOnceAdded) {
    dynent a = testbody(100, 100, 50), b = testbody(900, 900, 50);
    fc.bodies.add(&a);
    fc.bodies.add(&b);
    EXPECT_TRUE(collidebodies(&a, vec(1, 0, 0)));
    b.position = vec(106, 100, 50);
    // the cell was rebuilt this frame without b
    EXPECT_TRUE(collidebodies(&a, vec(1, 0, 0)));
    addtobodygrid(&b);
    addtobodygrid(&b);
    growarray<dynent *> &cell = bodycellat(0, 0);
    EXPECT_EQ(cell.length(), 2);
    EXPECT_FALSE(collidebodies(&a, vec(1, 0, 0)));
    EXPECT_EQ(hitbody, &b);
    // a slot current for another cell is left alone: (11, 11) shares the slot of (0, 0)
    b.position = vec(3000, 3000, 50);
    addtobodygrid(&b);
    EXPECT_EQ(bodygrid[0].cx, 0);
    EXPECT_EQ(bodygrid[0].cy, 0);
    EXPECT_EQ(bodygrid[0].bodies.length(), 2);
    growarray<dynent *> &far = bodycellat(11, 11);
    EXPECT_TRUE(lists(far, &b));
    EXPECT_FALSE(lists(far, &a));
}

TEST_F(BodyGrid, NothingLookedUpOutsideTheWorld) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    vec spots[] = {vec(1, 1, 50), vec(4095, 4095, 50), vec(-500, 5000, 50), vec(nan, nan, 50), vec(inf, -inf, 50)};
    for (const vec &p : spots) {
        dynent d = testbody(p.x, p.y, p.z);
        fc.bodies.setsize(0);
        fc.bodies.add(&d);
        bumpbodygrid();
        collidebodies(&d, vec(0, 0, -1));
        boxhitsbody(p, 10);
        addtobodygrid(&d);
        int current = 0;
        for (const bodygridcell &c : bodygrid) {
            if (c.stamp != bodygridstamp) continue;
            current++;
            EXPECT_TRUE(c.cx >= 0 && c.cx <= 15 && c.cy >= 0 && c.cy <= 15) << p.x << " " << c.cx << " " << c.cy;
        }
        EXPECT_GT(current, 0) << p.x;
    }
    // a body without a sane position is neither added nor met
    dynent lost = testbody(nan, nan, 50), near = testbody(2, 2, 50);
    fc.bodies.setsize(0);
    fc.bodies.add(&lost);
    fc.bodies.add(&near);
    bumpbodygrid();
    EXPECT_TRUE(collidebodies(&near, vec(0, 0, 0)));
    addtobodygrid(&lost);
    EXPECT_FALSE(lists(bodycellat(0, 0), &lost));
    bodycellat(0, 0).add(&lost);
    EXPECT_TRUE(collidebodies(&near, vec(0, 0, 0)));
    // at the origin and the far corner the body lives in cell 0 and the last cell
    dynent low = testbody(1, 1, 50), high = testbody(4095, 4095, 50);
    fc.bodies.setsize(0);
    fc.bodies.add(&low);
    fc.bodies.add(&high);
    bumpbodygrid();
    EXPECT_TRUE(lists(bodycellat(0, 0), &low));
    EXPECT_TRUE(lists(bodycellat(15, 15), &high));
}

TEST_F(BodyGrid, StampWrapClearsEverySlot) {
    uint32_t saved = bodygridstamp;
    bodygridstamp = UINT32_MAX - 1;
    bodycellat(3, 4);
    bumpbodygrid();
    EXPECT_EQ(bodygridstamp, UINT32_MAX);
    bodycellat(3, 4);
    bumpbodygrid();
    EXPECT_EQ(bodygridstamp, 1u);
    for (const bodygridcell &c : bodygrid) EXPECT_EQ(c.stamp, 0u);
    // a cell from before the wrap is rebuilt with the bodies of now
    dynent a = testbody(800, 1050, 50);
    fc.bodies.add(&a);
    EXPECT_TRUE(lists(bodycellat(3, 4), &a));
    bodygridstamp = saved;
    bumpbodygrid();
}

TEST_F(BodyGrid, CellSizeChangeInvalidatesEverySlot) {
    dynent a = testbody(300, 100, 50);
    fc.bodies.add(&a);
    EXPECT_TRUE(lists(bodycellat(1, 0), &a));
    uint32_t before = bodygridstamp;
    runscript("dynentsize 9");
    EXPECT_EQ(dynentsize, 9);
    EXPECT_NE(bodygridstamp, before);
    // cells of 512: the body is in cell 0 now
    EXPECT_TRUE(lists(bodycellat(0, 0), &a));
    EXPECT_FALSE(lists(bodycellat(1, 0), &a));
    runscript("dynentsize 8");
    EXPECT_TRUE(lists(bodycellat(1, 0), &a));
}

TEST_F(BodyGrid, StandingOnAnotherBody) {
    struct row {
        int type;
        bool stands;
    } rows[] = {{BT_PLAYER, false}, {BT_AI, true}, {BT_INANIMATE, true}, {BT_BOUNCER, false}};
    for (const row &r : rows) {
        dynent below = testbody(100, 100, 50), above = testbody(101, 100, 50 + 15 - 1, r.type);
        fc.bodies.setsize(0);
        fc.bodies.add(&below);
        fc.bodies.add(&above);
        bumpbodygrid();
        EXPECT_FALSE(collidebodies(&above, vec(0, 0, -1))) << r.type;
        EXPECT_EQ(hitbody, &below);
        EXPECT_EQ(above.standingon, r.stands ? &below : nullptr) << r.type;
    }
    // a box body meets an ellipse as a box of its radius
    dynent ell = testbody(100, 100, 50), box = testbody(108, 100, 50);
    box.collisionshape = SHAPE_BOX;
    box.extentx = box.extenty = 4;
    fc.bodies.setsize(0);
    fc.bodies.add(&ell);
    fc.bodies.add(&box);
    bumpbodygrid();
    box.position.x = 108.2f;
    EXPECT_TRUE(collidebodies(&box, vec(-1, 0, 0)));
    box.position.x = 107.5f;
    EXPECT_FALSE(collidebodies(&box, vec(-1, 0, 0)));
    EXPECT_EQ(hitbody, &ell);
}

TEST_F(BodyGrid, PointNearABody) {
    dynent a = testbody(100, 100, 50);
    fc.bodies.add(&a);
    struct row {
        vec p;
        float r;
        bool hit;
    } rows[] = {
        {vec(100, 100, 50), 1, true},  {vec(110, 100, 50), 6, true}, {vec(110, 100, 50), 5.8f, false},
        {vec(100, 100, 60), 6, true},  {vec(100, 100, 70), 6, false}, {vec(300, 300, 50), 50, false},
    };
    for (const row &r : rows) EXPECT_EQ(boxhitsbody(r.p, r.r), r.hit) << r.p.x << " " << r.p.z << " " << r.r;
}

TEST(BodyGridGeometry, SegmentThroughABody) {
    dynent d = testbody(0, 0, 0); // box x, y within 4.1, z from -14 to 1
    struct row {
        vec from, to;
        bool hit;
    } rows[] = {
        {vec(-10, 0, 0), vec(10, 0, 0), true},    {vec(-10, 5, 0), vec(10, 5, 0), false},
        {vec(-10, 4.1f, 1), vec(10, 4.1f, 1), true}, // inclusive on the box's edge
        {vec(5, 0, 0), vec(10, 0, 0), false},     // starts past the body
        {vec(-10, 0, 0), vec(-5, 0, 0), false},   // stops short
        {vec(0, 0, -13), vec(0, 0, -13), true},   // a point inside
        {vec(0, 0, 2), vec(0, 0, 2), false},      // a point over the head
        {vec(0, 0, 20), vec(0, 0, -30), true},
        {vec(-10, -10, -20), vec(10, 10, -20), false},
    };
    for (const row &r : rows)
        EXPECT_EQ(segmenthitsbody(&d, r.from, r.to), r.hit) << r.from.x << " " << r.from.y << " " << r.from.z;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(segmenthitsbody(&d, vec(nan, 0, 0), vec(10, 0, 0)));
}

TEST(BodyGridGeometry, PushOutOfBox) {
    // other at the origin; the grown box is x, y within 4.1 + 4.1 + 1, z from -16 to 16
    struct row {
        vec start, dir, end;
    } rows[] = {
        {vec(1, 0, 0), vec(0, 0, 0), vec(1, 0, 0)},
        {vec(1, 0, 0), vec(1, 0, 0), vec(9.2f, 0, 0)},
        {vec(1, 0, 0), vec(-2, 0, 0), vec(-9.2f, 0, 0)},
        {vec(0, 0, 5), vec(0, 0, 1), vec(0, 0, 16)},
        {vec(8, 0, 0), vec(1, 0, 1), vec(9.2f, 0, 1.2f)},  // the nearer bound wins
        {vec(10, 0, 0), vec(1, 0, 0), vec(10, 0, 0)},      // already outside
        {vec(0, 0, 16), vec(0, 0, -1), vec(0, 0, 16)},     // on the bound is not inside
    };
    for (const row &r : rows) {
        dynent d = testbody(r.start.x, r.start.y, r.start.z), other = testbody(0, 0, 0);
        pushoutofbox(&d, r.dir, &other, 1);
        EXPECT_NEAR(d.position.x, r.end.x, 1e-4) << r.start.x << " " << r.dir.x;
        EXPECT_NEAR(d.position.y, r.end.y, 1e-4);
        EXPECT_NEAR(d.position.z, r.end.z, 1e-4) << r.start.x << " " << r.dir.z;
    }
}

} // namespace
