// Body movement in physics frames: gravity, landing, steps, walls, slopes, liquids and the events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/engine.h"
#include "fakegameclient.h"
#include "testworld.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/material.h"
#include "world/worldcommands.h"

namespace {

// A 256 world whose lower half is solid: the floor is at z 128, a standing body's eye at 142.
// The body grid keeps the bodies that moved until the next stamp, so each world starts and ends one.
struct floorworld {
    scopedworld w{8};
    fakegameclient client;
    scopedgameclient installed{&client};
    floorworld() {
        bumpbodygrid();
        fillbox(0, 0, 0, 256, 256, 128, 128);
    }
    ~floorworld() { bumpbodygrid(); }
};

struct editmode {
    bool saved = ineditmode;
    explicit editmode(bool on) { ineditmode = on; }
    ~editmode() { ineditmode = saved; }
};

// Physics frames as the game runs them, each with its own body-grid stamp.
void frames(dynent &d, int n, bool local = false) {
    for (int i = 0; i < n; i++) {
        bumpbodygrid();
        stepbody(&d, 20, local, 10);
    }
}

// A body dropped a little above the floor and given time to settle.
dynent landedbody(float x, float y) {
    dynent d = testbody(x, y, 143);
    frames(d, 30);
    return d;
}

bool samevec(const vec &a, const vec &b) { return !memcmp(&a, &b, sizeof(vec)); }

TEST(Movement, CountPhysFrames) {
    int savedframe = framemillis, savedmin = minframetime, savedremainder = physremainder;
    minframetime = 10;
    struct row {
        int framemillis, remainder, frames, remainderafter;
    } rows[] = {
        {0, 3, 0, 3}, {7, 3, 1, 3}, {25, 0, 2, 5}, {25, 5, 3, 0}, {10, 9, 1, 9},
    };
    for (const row &r : rows) {
        framemillis = r.framemillis;
        physremainder = r.remainder;
        uint32_t stamp = bodygridstamp;
        countphysframes();
        EXPECT_EQ(physframes, r.frames) << r.framemillis << " " << r.remainder;
        EXPECT_EQ(physremainder, r.remainderafter) << r.framemillis << " " << r.remainder;
        EXPECT_NE(bodygridstamp, stamp);
    }
    framemillis = savedframe;
    minframetime = savedmin;
    physremainder = savedremainder;
}

TEST(Movement, RunBodyPhysicsUsesTheFrameLengthAndKillsBelowTheWorld) {
    scopedworld w(8);
    fakegameclient client;
    scopedgameclient installed(&client);
    int savedframe = framemillis, savedmin = minframetime, savedremainder = physremainder;
    minframetime = 10;
    // falling freely: 7 ms is one frame of 7 ms, 25 ms two of 10
    struct row {
        int framemillis;
        float fallspeed;
    } rows[] = {{7, 400 * 0.007f}, {25, 400 * 0.02f}};
    for (const row &r : rows) {
        dynent d = testbody(100, 100, 100);
        framemillis = r.framemillis;
        physremainder = 0;
        countphysframes();
        runbodyphysics(&d, 20, false);
        EXPECT_NEAR(d.fallvelocity.z, -r.fallspeed, 1e-3) << r.framemillis;
    }
    EXPECT_TRUE(client.kills.empty());
    dynent low = testbody(100, 100, 0.01f);
    framemillis = 10;
    countphysframes();
    runbodyphysics(&low, 20, false);
    ASSERT_EQ(client.kills.size(), 1u);
    EXPECT_EQ(client.kills[0], &low);
    // the dead are not killed again
    low.clientstate = CS_DEAD;
    runbodyphysics(&low, 20, false);
    EXPECT_EQ(client.kills.size(), 1u);
    framemillis = savedframe;
    minframetime = savedmin;
    physremainder = savedremainder;
}

TEST(Movement, DroppedBodyLandsOnTheFloorAtTheExpectedFrame) {
    floorworld w;
    finishworld();
    dynent d = testbody(100, 100, 200);
    // eye 200 - 0.02 n (n + 1) reaches 142 during frame 54
    int landed = 0;
    for (int i = 1; i <= 80 && !landed; i++) {
        frames(d, 1);
        if (d.contactstate == CONTACT_FLOOR) landed = i;
    }
    EXPECT_EQ(landed, 54);
    EXPECT_NEAR(d.position.z, 142, 0.01);
    EXPECT_EQ(d.airtime, 0);
    // the fall ends with the landing: no bounce, nothing left of the fall velocity
    EXPECT_TRUE(samevec(d.fallvelocity, vec()));
    vec rest = d.position;
    frames(d, 100);
    EXPECT_TRUE(samevec(d.position, rest));
    EXPECT_EQ(d.contactstate, CONTACT_FLOOR);
    EXPECT_FALSE(d.moving);
    EXPECT_TRUE(w.client.events.empty());
}

TEST(Movement, LandingAfterHalfASecondLeavesNoFallVelocity) {
    floorworld w;
    finishworld();
    // 0.5 s of fall from rest is 50 units and -200 units/s
    dynent d = testbody(100, 100, 142 + 51 + 1);
    frames(d, 50);
    EXPECT_NEAR(d.fallvelocity.z, -200, 1e-3);
    EXPECT_EQ(d.contactstate, CONTACT_FALL);
    frames(d, 2);
    EXPECT_EQ(d.contactstate, CONTACT_FLOOR);
    EXPECT_TRUE(samevec(d.fallvelocity, vec()));
    EXPECT_LE(d.velocity.z, 0);
}

TEST(Movement, HardLandingIsReported) {
    floorworld w;
    finishworld();
    struct row {
        int airtime;
        bool reported;
    } rows[] = {{0, false}, {750, true}};
    for (const row &r : rows) {
        w.client.events.clear();
        dynent d = testbody(100, 100, 152);
        d.airtime = r.airtime;
        frames(d, 40, true);
        EXPECT_EQ(d.contactstate, CONTACT_FLOOR);
        ASSERT_EQ(w.client.events.size(), r.reported ? 1u : 0u) << r.airtime;
        if (r.reported) {
            EXPECT_EQ(w.client.events[0].floorchange, -1);
            EXPECT_EQ(w.client.events[0].liquidchange, 0);
            EXPECT_TRUE(w.client.events[0].local);
        }
    }
}

TEST(Movement, StandingBodyStopsMoving) {
    floorworld w;
    finishworld();
    dynent d = landedbody(100, 100);
    ASSERT_EQ(d.contactstate, CONTACT_FLOOR);
    d.moving = 1;
    vec rest = d.position;
    frames(d, 1);
    EXPECT_FALSE(d.moving);
    EXPECT_TRUE(samevec(d.position, rest));
    // input sets it again
    d.move = 1;
    frames(d, 1);
    EXPECT_TRUE(d.moving);
}

TEST(Movement, GravityOnSlopesAndInLiquid) {
    struct row {
        int contact;
        vec floor;
        bool inliquid;
        int move;
        vec before, after;
    } rows[] = {
        // free fall: 400 units/s^2 for 10 ms
        {CONTACT_FALL, vec(0, 0, 1), false, 0, vec(1, 2, -10), vec(1, 2, -14)},
        // flat floor: nothing
        {CONTACT_FLOOR, vec(0, 0, 1), false, 0, vec(), vec()},
        // slope of normal z 0.6: 0.7275 of full gravity, along the slope and downhill
        {CONTACT_SLOPE, vec(0.8f, 0, 0.6f), false, 0, vec(), vec(4 * 0.7275f * 0.6f / 0.8f, 0, -4 * 0.7275f)},
        // steeper than 0.5: full gravity
        {CONTACT_SLIDE, vec(0.916515f, 0, 0.4f), false, 0, vec(), vec(4 * 0.4f / 0.916515f, 0, -4)},
        // idle in water sinks at four times the step, set rather than accumulated; moving does not sink
        {CONTACT_FALL, vec(0, 0, 1), true, 0, vec(0, 0, -50), vec(0, 0, -16)},
        {CONTACT_FALL, vec(0, 0, 1), true, 1, vec(0, 0, -50), vec()},
    };
    for (const row &r : rows) {
        dynent d;
        d.contactstate = (uint8_t)r.contact;
        d.floornormal = r.floor;
        d.fallvelocity = r.before;
        d.move = (int8_t)r.move;
        applygravity(&d, r.inliquid, 0.01f);
        EXPECT_NEAR(d.fallvelocity.x, r.after.x, 1e-3) << r.contact << " " << r.floor.z;
        EXPECT_NEAR(d.fallvelocity.y, r.after.y, 1e-3) << r.contact << " " << r.floor.z;
        EXPECT_NEAR(d.fallvelocity.z, r.after.z, 1e-3) << r.contact << " " << r.floor.z;
        // the pull lies in the slope's plane
        if (r.contact >= CONTACT_SLIDE) {
            EXPECT_NEAR(d.fallvelocity.dot(r.floor), 0, 1e-4);
        }
    }
}

TEST(Movement, LavaAtTheEyeKillsEvenWhenLeftDuringTheFrame) {
    floorworld w;
    fillmaterial(96, 96, 136, 16, 16, 8, 8, MAT_LAVA);
    finishworld();
    editmode on(true);
    // floating straight up at 1 unit a frame from just under the lava's top
    dynent d = testbody(100, 100, 143.5f);
    d.pitch = 90;
    d.move = 1;
    frames(d, 1, true);
    EXPECT_GT(d.position.z, 144);
    ASSERT_EQ(w.client.kills.size(), 1u);
    EXPECT_EQ(w.client.kills[0], &d);
    frames(d, 1, true);
    EXPECT_EQ(w.client.kills.size(), 1u);
}

TEST(Movement, FloatingInEditModePassesThroughWalls) {
    floorworld w;
    fillbox(128, 0, 128, 16, 256, 64, 16);
    finishworld();
    dynent d = testbody(100, 100, 150);
    d.yaw = 90; // +x
    d.move = 1;
    {
        editmode on(true);
        frames(d, 100, true);
    }
    EXPECT_EQ(d.contactstate, CONTACT_FLOAT);
    EXPECT_GT(d.position.x, 148);
    EXPECT_FLOAT_EQ(d.position.z, 150);
    // the same walk out of edit mode stops at the wall
    dynent walker = landedbody(100, 100);
    walker.yaw = 90;
    walker.move = 1;
    frames(walker, 100);
    EXPECT_LT(walker.position.x, 128 - 4);
    EXPECT_GT(walker.position.x, 128 - 4.2);
}

TEST(Movement, CameraBodyStopsAtItsFirstBlockedSubstep) {
    floorworld w;
    fillbox(128, 0, 128, 16, 256, 64, 16);
    finishworld();
    dynent cam = testbody(120, 100, 150);
    cam.bodytype = BT_CAMERA;
    cam.eyeheight = 2;
    cam.yaw = 90;
    cam.move = 1;
    // airborne, driven forward: 1.69 x 100 units/s; the wall stops the eye 4.1 before it
    EXPECT_TRUE(stepbody(&cam, 10, true, 10));
    EXPECT_NEAR(cam.position.x, 121.69f, 1e-3);
    EXPECT_FALSE(stepbody(&cam, 10, true, 40));
    EXPECT_LT(cam.position.x, 128 - 4.1f + 1e-3);
    EXPECT_GT(cam.position.x, 128 - 4.1f - 0.68f);
    // no gravity for cameras
    EXPECT_FLOAT_EQ(cam.position.z, 150);
}

TEST(Movement, AIBodiesTurnTowardsTheirTarget) {
    floorworld w;
    finishworld();
    struct row {
        float yaw, target, rate;
        float wantyaw, wantrate;
    } rows[] = {
        {0, 90, 90, 0.9f, 90},    // 90 degrees a second for 10 ms
        {100, 90, 90, 99.1f, 90}, // downwards too
        {89.5f, 90, 90, 90, 0},   // the last step lands on the target and ends the turn
        {0, 400, 90, 360.9f, 90}, // kept within 180 degrees of the target
    };
    for (const row &r : rows) {
        dynent d = landedbody(100, 100);
        d.bodytype = BT_AI;
        d.yaw = r.yaw;
        d.targetyaw = r.target;
        d.turnrate = r.rate;
        frames(d, 1);
        EXPECT_NEAR(d.yaw, r.wantyaw, 1e-3) << r.yaw << " " << r.target;
        EXPECT_EQ(d.turnrate, r.wantrate) << r.yaw << " " << r.target;
    }
}

TEST(Movement, StepsUpAStairOfStepHeightButNotHigher) {
    struct row {
        int height;
        bool climbs;
    } rows[] = {{4, true}, {5, false}};
    for (const row &r : rows) {
        floorworld w;
        fillbox(120, 80, 128, 64, 40, r.height, 1);
        finishworld();
        dynent d = landedbody(100, 100);
        d.yaw = 90;
        d.move = 1;
        frames(d, 30);
        if (r.climbs) {
            EXPECT_GT(d.position.x, 124) << r.height;
            EXPECT_NEAR(d.position.z, 142 + r.height, 0.1) << r.height;
            EXPECT_EQ(d.contactstate, CONTACT_FLOOR);
        } else {
            EXPECT_LT(d.position.x, 120 - 4) << r.height;
            EXPECT_NEAR(d.position.z, 142, 0.1) << r.height;
        }
    }
}

TEST(Movement, SlidesAlongAWallMetAtAnAngle) {
    floorworld w;
    fillbox(128, 0, 128, 16, 256, 64, 16);
    finishworld();
    dynent d = landedbody(108, 150);
    d.yaw = 60; // (0.866, -0.5): into the wall and along it towards -y
    d.move = 1;
    frames(d, 100);
    EXPECT_LT(d.position.x, 128 - 4);
    EXPECT_GT(d.position.x, 128 - 4.2);
    // a second against the wall keeps the part of the speed along it
    EXPECT_LT(d.position.y, 150 - 40);
    EXPECT_EQ(d.contactstate, CONTACT_FLOOR);
}

TEST(Movement, StandsOnASlopeOnlyAboveTheFloorSplit) {
    // a 64-cube on the floor whose top falls from 192 at x 64 towards x 128: normal z 0.894 or 0.8
    struct row {
        unsigned char lowedge;
        int contact;
        bool slides;
    } rows[] = {{0x40, CONTACT_FLOOR, false}, {0x20, CONTACT_SLOPE, true}};
    for (const row &r : rows) {
        floorworld w;
        cube &c = worldcube(64, 64, 128, 64);
        setcubefull(c);
        c.edges[9] = c.edges[11] = r.lowedge;
        finishworld();
        dynent d = testbody(90, 96, 200);
        frames(d, 60);
        EXPECT_EQ(d.contactstate, r.contact) << int(r.lowedge);
        vec before = d.position;
        frames(d, 20);
        EXPECT_EQ(d.contactstate, r.contact) << int(r.lowedge);
        if (r.slides) {
            EXPECT_GT(d.position.x, before.x + 0.5f);
            EXPECT_LT(d.position.z, before.z);
        } else {
            EXPECT_TRUE(samevec(d.position, before));
            // walking uphill follows the surface: 1.3 units a frame along it
            d.yaw = 270;
            d.move = 1;
            frames(d, 10);
            EXPECT_EQ(d.contactstate, CONTACT_FLOOR);
            EXPECT_NEAR(before.x - d.position.x, 13 * 0.894f, 0.3f);
            EXPECT_NEAR(d.position.z - before.z, 13 * 0.447f, 0.3f);
        }
    }
}

TEST(Movement, EnteringAndLeavingWater) {
    floorworld w;
    fillmaterial(64, 64, 128, 64, 64, 32, 16, MAT_WATER);
    finishworld();
    dynent d = testbody(96, 96, 200);
    int entered = -1;
    for (int i = 0; i < 200 && entered < 0; i++) {
        frames(d, 1);
        if (d.inliquid) entered = i;
    }
    ASSERT_GE(entered, 0);
    ASSERT_EQ(w.client.events.size(), 1u);
    EXPECT_EQ(w.client.events[0].floorchange, 0);
    EXPECT_EQ(w.client.events[0].liquidchange, -1);
    // the head point is in the water: at most 1 unit above the surface
    EXPECT_LT(d.position.z + 1, 160);
    // in water the body moves at half speed
    dynent swimmer = landedbody(96, 96);
    dynent walker = landedbody(30, 30);
    EXPECT_TRUE(swimmer.inliquid);
    for (dynent *b : {&swimmer, &walker}) {
        b->yaw = 90;
        b->move = 1;
    }
    vec s0 = swimmer.position, w0 = walker.position;
    frames(swimmer, 10);
    frames(walker, 10);
    EXPECT_NEAR((swimmer.position.x - s0.x) * 2 * 1.3f, walker.position.x - w0.x, 0.05);
    // a jump in water is one frame's push upwards
    w.client.events.clear();
    swimmer.move = 0;
    swimmer.jumprequested = 1;
    float z0 = swimmer.position.z;
    frames(swimmer, 1);
    ASSERT_EQ(w.client.events.size(), 1u);
    EXPECT_EQ(w.client.events[0].floorchange, 1);
    EXPECT_GT(swimmer.position.z, z0 + 0.4f);
    // climbing out reports leaving
    w.client.events.clear();
    dynent riser = testbody(96, 96, 150);
    {
        editmode on(true);
        riser.inliquid = 1;
        riser.pitch = 90;
        riser.move = 1;
        frames(riser, 20, true);
    }
    ASSERT_EQ(w.client.events.size(), 1u);
    EXPECT_EQ(w.client.events[0].liquidchange, 1);
    EXPECT_FALSE(riser.inliquid);
}

TEST(Movement, JumpRisesAboutNineteenAndAHalfUnitsAndLands) {
    floorworld w;
    finishworld();
    dynent d = landedbody(100, 100);
    ASSERT_EQ(d.contactstate, CONTACT_FLOOR);
    float ground = d.position.z;
    d.jumprequested = 1;
    frames(d, 1, true);
    ASSERT_EQ(w.client.events.size(), 1u);
    EXPECT_EQ(w.client.events[0].floorchange, 1);
    EXPECT_EQ(w.client.events[0].liquidchange, 0);
    EXPECT_FALSE(d.jumprequested);
    float peak = d.position.z;
    int landed = 0;
    for (int i = 2; i <= 200 && !landed; i++) {
        frames(d, 1, true);
        if (d.position.z > peak) peak = d.position.z;
        if (d.contactstate == CONTACT_FLOOR) landed = i;
    }
    // 125^2 / 800 = 19.53; whole frames of 10 ms overshoot it by about half a frame's rise (0.6)
    EXPECT_NEAR(peak - ground, 19.53f, 0.75f);
    // up and down again: 2 x 125 / 400 s
    EXPECT_NEAR(landed, 63, 2);
    EXPECT_EQ(d.airtime, 0);
    EXPECT_NEAR(d.position.z, ground, 0.01);
    vec rest = d.position;
    frames(d, 50, true);
    EXPECT_TRUE(samevec(d.position, rest));
    EXPECT_EQ(w.client.events.size(), 1u);
}

TEST(Movement, JumpUnderALowCeilingComesStraightDown) {
    floorworld w;
    fillbox(64, 64, 148, 64, 64, 8, 4); // 5 units above the standing head
    finishworld();
    dynent d = landedbody(96, 96);
    float ground = d.position.z;
    d.jumprequested = 1;
    float peak = 0;
    int peakframe = 0, landed = 0;
    for (int i = 1; i <= 100 && !landed; i++) {
        frames(d, 1);
        if (d.position.z > peak) {
            peak = d.position.z;
            peakframe = i;
        }
        if (i > 1 && d.contactstate == CONTACT_FLOOR) landed = i;
    }
    EXPECT_NEAR(peak - ground, 5, 0.2f);
    // about 5 frames up and 16 down from the ceiling, not a third of a second pressed against it
    EXPECT_LE(peakframe, 6);
    EXPECT_LE(landed, 25);
}

TEST(Movement, BadVelocitiesAreStopped) {
    floorworld w;
    finishworld();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct row {
        vec velocity, fall;
        float yaw;
    } rows[] = {
        {vec(nan, 0, 0), vec(), 270},
        {vec(), vec(0, 0, nan), 270},
        {vec(), vec(0, 0, -inf), 270},
        {vec(), vec(0, 0, -1e30f), 270},
        {vec(1e30f, 1e30f, 0), vec(0, 0, -1e30f), 270},
        {vec(), vec(), nan},
        {vec(), vec(), inf},
    };
    for (const row &r : rows) {
        dynent d = landedbody(100, 100);
        d.move = 1;
        for (int i = 0; i < 20; i++) {
            d.velocity = r.velocity;
            d.fallvelocity = r.fall;
            if (i == 0) d.yaw = r.yaw;
            frames(d, 1);
            ASSERT_TRUE(std::isfinite(d.position.x) && std::isfinite(d.position.y) && std::isfinite(d.position.z));
            ASSERT_TRUE(std::isfinite(d.velocity.x) && std::isfinite(d.fallvelocity.z));
        }
        // it never falls through the floor
        EXPECT_GT(d.position.z, 141.9f) << r.velocity.x << " " << r.fall.z;
    }
    // a body at a position that is not a number stays put
    dynent lost = testbody(nan, 100, 100);
    lost.move = 1;
    EXPECT_TRUE(stepbody(&lost, 20, false, 10));
    EXPECT_TRUE(std::isnan(lost.position.x));
    EXPECT_EQ(lost.position.y, 100);
    // an AI body turning towards a target far out of range
    dynent ai = landedbody(100, 100);
    ai.bodytype = BT_AI;
    ai.turnrate = 1e30f;
    ai.targetyaw = 3e30f;
    frames(ai, 2);
    EXPECT_TRUE(std::isfinite(ai.yaw));
}

TEST(Movement, SameWorldAndInputsGiveTheSamePositions) {
    auto run = []() {
        floorworld w;
        fillbox(120, 80, 128, 16, 40, 4, 1);
        fillbox(176, 0, 128, 16, 256, 64, 16);
        fillmaterial(20, 20, 128, 32, 32, 16, 16, MAT_WATER);
        finishworld();
        std::vector<vec> track;
        dynent d = testbody(100, 100, 170);
        for (int i = 0; i < 400; i++) {
            d.yaw = 60 + (i / 50) * 45.0f;
            d.move = (int8_t)(i % 100 < 70 ? 1 : -1);
            d.strafe = (int8_t)((i / 30) % 3 - 1);
            if (i % 90 == 0) d.jumprequested = 1;
            bumpbodygrid();
            stepbody(&d, 20, true, i % 3 ? 10 : 7);
            track.push_back(d.position);
            track.push_back(d.fallvelocity);
        }
        return track;
    };
    std::vector<vec> a = run(), b = run();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) ASSERT_TRUE(samevec(a[i], b[i])) << i;
}

TEST(Movement, ShooterPlacesThePlayerAndRunsItsPhysics) {
    scopedworld world(8);
    bumpbodygrid();
    fillbox(0, 0, 0, 256, 256, 128, 128);
    finishworld();
    // the real module stays started, as it would for the program's whole run
    if (!gameclient || strcmp(gameclient->moduleident(), "fps")) startgamemodule("fps");
    igameclient *fps = gameclient;
    dynent *player = fps->dynentat(0);
    growarray<worldentity *> &ents = cliententities->entitylist();
    ASSERT_TRUE(ents.empty());

    // without a player start: the middle of the world, on the floor
    player->fallvelocity = vec(0, 0, -300);
    fps->enterlevel("");
    EXPECT_TRUE(samevec(player->position, vec(128, 128, 142)));
    EXPECT_TRUE(samevec(player->fallvelocity, vec()));
    // at the first player start, facing its yaw
    worldentity *light = new worldentity, *start = new worldentity, *second = new worldentity;
    light->type = ET_LIGHT;
    start->type = second->type = ET_PLAYERSTART;
    light->o = vec(10, 10, 128);
    start->o = vec(40, 50, 128);
    start->attr1 = 90;
    second->o = vec(200, 200, 128);
    ents.add(light);
    ents.add(start);
    ents.add(second);
    fps->enterlevel("");
    EXPECT_TRUE(samevec(player->position, vec(40, 50, 142)));
    EXPECT_EQ(player->yaw, 90);

    int savedframe = framemillis;
    player->position.z = 150;
    player->contactstate = CONTACT_FALL;
    framemillis = 0;
    fps->advanceworld(vec(), 0, 1000);
    EXPECT_EQ(player->position.z, 150);
    framemillis = 10;
    fps->advanceworld(vec(), 10, 1000);
    EXPECT_LT(player->position.z, 150);
    float z = player->position.z;
    player->clientstate = CS_DEAD;
    fps->advanceworld(vec(), 10, 1010);
    EXPECT_EQ(player->position.z, z);

    player->clientstate = CS_ALIVE;
    framemillis = savedframe;
    while (!ents.empty()) delete ents.pop();
    bumpbodygrid();
}

TEST(Movement, AnglesAndDirections) {
    struct row {
        float yaw, pitch;
        int move, strafe;
        vec dir;
    } rows[] = {
        {0, 0, 1, 0, vec(0, -1, 0)},
        {90, 0, 1, 0, vec(1, 0, 0)},
        {90, 0, -1, 0, vec(-1, 0, 0)},
        {0, 0, 0, 1, vec(-1, 0, 0)},
        {0, 90, 1, 0, vec(0, 0, 1)},
        {270, 30, 1, 0, vec(-0.866025f, 0, 0.5f)},
    };
    for (const row &r : rows) {
        vec d;
        dirfromangles(r.yaw, r.pitch, r.move, r.strafe, d);
        EXPECT_NEAR(d.x, r.dir.x, 1e-4) << r.yaw << " " << r.pitch;
        EXPECT_NEAR(d.y, r.dir.y, 1e-4) << r.yaw << " " << r.pitch;
        EXPECT_NEAR(d.z, r.dir.z, 1e-4) << r.yaw << " " << r.pitch;
        if (r.move == 1 && !r.strafe && r.pitch < 90) {
            float yaw, pitch;
            anglesfromdir(d, yaw, pitch);
            EXPECT_NEAR(fmodf(yaw + 360, 360), r.yaw, 1e-3);
            EXPECT_NEAR(pitch, r.pitch, 1e-3);
        }
    }
}

} // namespace
