// Placing bodies, dropping entities, bouncing pieces and platforms with riders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/files.h"
#include "fakeentities.h"
#include "fakegameclient.h"
#include "testworld.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/material.h"

namespace {

dynent makeplayer(const vec &eye) {
    dynent d;
    d.position = eye;
    d.bodytype = BT_PLAYER;
    d.collisionshape = SHAPE_ELLIPSE;
    return d;
}

// A flat-topped box body, as platforms and movable crates are.
dynent makebox(const vec &centre, float half, float below, float above) {
    dynent d;
    d.position = centre;
    d.bodytype = BT_INANIMATE;
    d.collisionshape = SHAPE_BOX;
    d.radius = d.extentx = d.extenty = half;
    d.eyeheight = below;
    d.headroom = above;
    return d;
}

dynent makebouncer(const vec &o, const vec &velocity) {
    dynent d;
    d.position = o;
    d.velocity = velocity;
    d.bodytype = BT_BOUNCER;
    d.collisionshape = SHAPE_ELLIPSE;
    d.radius = d.extentx = d.extenty = 1;
    d.eyeheight = d.headroom = 1;
    return d;
}

bool sameposition(const vec &a, const vec &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// How many numbers the generator gave since it was seeded with seed (up to limit).
int drawssince(uint32_t seed, uint32_t next, int limit = 1000) {
    randomseed(seed);
    for (int i = 0; i < limit; i++)
        if (randomint() == next) return i;
    return -1;
}

struct entitieswithoffset : fakeentities {
    float offset = 0;
    float dropoffset(const worldentity &) override { return offset; }
};

} // namespace

// A 256-unit world with a solid floor whose top is at z 32.
struct SpawningFloor : testing::Test {
    scopedworld world{8};
    fakegameclient client;
    scopedgameclient installed{&client};
    void SetUp() override {
        fillbox(0, 0, 0, 256, 256, 32, 32);
        finishworld();
        bumpbodygrid();
    }
};

TEST_F(SpawningFloor, PlaceBodyOnFreeSpotStaysEyeheightAbove) {
    dynent d = makeplayer(vec(100, 100, 32));
    randomseed(11);
    uint32_t first = randomint();
    randomseed(11);
    EXPECT_TRUE(placebody(&d, false));
    EXPECT_TRUE(sameposition(d.position, vec(100, 100, 46)));
    EXPECT_EQ(randomint(), first); // no jitter was drawn
}

TEST_F(SpawningFloor, PlaceBodyNextToAnotherBody) {
    dynent other = makeplayer(vec(100, 100, 46));
    client.bodies.add(&other);
    bumpbodygrid();

    // With avoidbodies it gives up at the first attempt, back at the raised spot.
    dynent d = makeplayer(vec(100, 100, 32));
    randomseed(5);
    uint32_t first = randomint();
    randomseed(5);
    EXPECT_FALSE(placebody(&d, true));
    EXPECT_TRUE(sameposition(d.position, vec(100, 100, 46)));
    EXPECT_EQ(randomint(), first);

    // Without it, it jitters until it stands clear of the other body.
    d = makeplayer(vec(100, 100, 32));
    randomseed(5);
    EXPECT_TRUE(placebody(&d, false));
    EXPECT_GE(drawssince(5, randomint()), 3);
    EXPECT_FALSE(sameposition(d.position, vec(100, 100, 46)));
    EXPECT_TRUE(collide(&d, vec(0, 0, 0), 0, true));
    EXPECT_FALSE(collideinside);
}

TEST_F(SpawningFloor, PlaceBodyWithoutSanePositionFailsUntouched) {
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f};
    for (float b : bad) {
        dynent d = makeplayer(vec(100, b, 32));
        EXPECT_FALSE(placebody(&d, false)) << b;
        EXPECT_EQ(d.position.z, 32) << b;
        ASSERT_FALSE(consolelines.empty());
        EXPECT_EQ(std::string(consolelines[0]).rfind("\f7can't place a body at (", 0), 0u) << consolelines[0];
    }
}

TEST(Spawning, PlaceBodyInsideSolidGivesUp) {
    // Solid up to z 512 everywhere: no jitter of at most 2 x 99 units reaches open space.
    scopedworld world(10);
    fillbox(0, 0, 0, 1024, 1024, 512, 512);
    finishworld();
    fakegameclient client;
    scopedgameclient installed(&client);
    bumpbodygrid();
    dynent d = makeplayer(vec(300, 300, 300));
    randomseed(3);
    EXPECT_FALSE(placebody(&d, false));
    EXPECT_TRUE(sameposition(d.position, vec(300, 300, 314)));
    ASSERT_GT(consolelines.length(), 0);
    EXPECT_TRUE(strstr(consolelines[0], "can't find entity spawn spot! ("));
}

TEST_F(SpawningFloor, DropEntityLandsOffsetAboveFloor) {
    // The probe falls a unit at a time and stops at its first contact: from a whole-unit height it
    // lands exactly, from between units it stays the fraction above.
    const struct {
        float start, offset, end;
    } rows[] = {{62, 0, 32}, {62, 4, 36}, {62.5f, 0, 32.5f}, {62.5f, 12.5f, 44.5f}, {33, 0, 32}, {32.5f, 0, 32.5f}};
    for (const auto &r : rows) {
        entitieswithoffset ents;
        ents.offset = r.offset;
        icliententities *saved = cliententities;
        cliententities = &ents;
        worldentity e;
        e.o = vec(100, 100, r.start);
        dropentitypoint(e);
        cliententities = saved;
        EXPECT_FLOAT_EQ(e.o.z, r.end) << r.start << " " << r.offset;
        EXPECT_NEAR(e.o.x, 100, 0.01f);
        EXPECT_NEAR(e.o.y, 100, 0.01f);
    }
}

TEST_F(SpawningFloor, DropEntityWithoutHandlerUsesZeroOffset) {
    icliententities *saved = cliententities;
    cliententities = nullptr;
    worldentity e;
    e.o = vec(50, 50, 80.5f);
    dropentitypoint(e);
    cliententities = saved;
    EXPECT_NEAR(e.o.z, 32.5f, 0.01f);
}

TEST(Spawning, DropEntityLeavesPointsWithNothingBelow) {
    scopedworld world(8);
    fillbox(0, 0, 0, 256, 256, 32, 32);
    setcubeempty(worldcube(96, 96, 0, 32)); // a hole down to the world's bottom
    finishworld();
    const vec starts[] = {vec(110, 110, 100), vec(NAN, 50, 50), vec(50, 50, INFINITY), vec(-1, 50, 50),
                          vec(50, 256, 50)};
    for (const vec &s : starts) {
        worldentity e;
        e.o = s;
        dropentitypoint(e);
        EXPECT_EQ(memcmp(&e.o, &s, sizeof(vec)), 0) << s.x << " " << s.y << " " << s.z;
    }
}

TEST_F(SpawningFloor, SettleBodyPerContactState) {
    const vec marker(0.6f, 0, 0.8f);
    struct row {
        int state;
        float feet;     // height of the feet above the world's bottom
        vec normal;     // floornormal before
        vec expected;   // floornormal after
        bool airreset;
    } rows[] = {
        {CONTACT_FALL, 32, marker, marker, false},
        {CONTACT_FALL, 32, vec(0, 0, -1), vec(0, 0, -1), false},
        {CONTACT_FLOAT, 32, vec(0, 0, -1), vec(0, 0, -1), true},
        {CONTACT_FLOOR, 32, marker, vec(0, 0, 1), true},
        {CONTACT_FLOOR, 40, marker, marker, true},           // nothing within 0.1 below
        {CONTACT_SLOPE, 32, marker, vec(0, 0, 1), true},
        {CONTACT_SLOPE, 35, marker, vec(0, 0, 1), true},     // found a radius further down
        {CONTACT_SLOPE, 40, marker, marker, true},
        {CONTACT_STEPUP, 36, marker, vec(0, 0, 1), true},
        {CONTACT_STEPUP, 40, marker, marker, true},
        {CONTACT_SLIDE, 32, marker, marker, true},           // a flat floor is no wall to slide on
        {CONTACT_SLIDE, 40, vec(0, 0, 0), vec(0, 0, 1), true},
        {CONTACT_BOUNCE, 40, vec(0.5f, 0, -0.5f), vec(0, 0, 1), true},
        {CONTACT_FLOOR, 40, vec(NAN, 0, 1), vec(0, 0, 1), true},
    };
    for (const row &r : rows) {
        dynent d = makeplayer(vec(100, 100, r.feet + 14));
        d.contactstate = (uint8_t)r.state;
        d.floornormal = r.normal;
        d.airtime = 500;
        vec before = d.position;
        settlebody(&d);
        EXPECT_TRUE(sameposition(d.position, before));
        EXPECT_EQ(d.airtime, r.airreset ? 0 : 500) << r.state << " " << r.feet;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(d.floornormal[k], r.expected[k], 1e-6f) << r.state << " " << r.feet << " axis " << k;
    }
}

TEST(Spawning, SettleBodyAgainstSteepFace) {
    // A 64-cube whose +x side leans back from x 576 at its foot to 544 at its top: normal z 0.447.
    scopedworld world(10);
    cube &c = worldcube(512, 512, 448, 64);
    setcubefull(c);
    c.edges[2] = c.edges[3] = 0x40;
    finishworld();
    const vec marker(0, 0.6f, 0.8f);
    const struct {
        int state;
        vec expected;
    } rows[] = {
        {CONTACT_SLIDE, vec(0.894427f, 0, 0.447214f)}, // too steep to stand on: slid along
        {CONTACT_SLOPE, marker},                       // and therefore no floor for a standing body
        {CONTACT_FLOOR, marker},
    };
    for (const auto &r : rows) {
        dynent d = makeplayer(vec(564, 544, 490.5f));
        d.contactstate = (uint8_t)r.state;
        d.floornormal = marker;
        settlebody(&d);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(d.floornormal[k], r.expected[k], 1e-4f) << r.state << " axis " << k;
    }
}

// A wall whose -x face is at x 128, filling the whole height.
struct SpawningWall : testing::Test {
    scopedworld world{8};
    fakegameclient client;
    scopedgameclient installed{&client};
    void SetUp() override {
        fillbox(128, 0, 0, 32, 256, 256, 32);
        finishworld();
        bumpbodygrid();
    }
};

TEST_F(SpawningWall, BouncerComesBackWithElasticityOfNormalSpeed) {
    const float elasticities[] = {0.6f, 1.0f, 0.25f};
    for (float e : elasticities) {
        const float seconds = 0.01f;
        dynent b = makebouncer(vec(126, 100, 100), vec(300, 0, 0));
        b.fallvelocity.z = 400 * seconds; // gravity of this step brings it to zero
        EXPECT_FALSE(movebouncer(&b, seconds, e, 8));
        EXPECT_NEAR(b.velocity.x, -300 * e, 1e-3f) << e;
        EXPECT_EQ(b.velocity.y, 0);
        EXPECT_EQ(b.velocity.z, 0);
        EXPECT_EQ(b.contactstate, CONTACT_BOUNCE);
        EXPECT_NEAR(b.position.x, 126 - 3 * e, 1e-3f) << e;
    }
}

TEST_F(SpawningWall, BouncerInFlightKeepsGoing) {
    dynent b = makebouncer(vec(50, 100, 100), vec(100, 50, 0));
    EXPECT_FALSE(movebouncer(&b, 0.01f, 0.6f, 8));
    EXPECT_NEAR(b.position.x, 51, 1e-4f);
    EXPECT_NEAR(b.position.y, 100.5f, 1e-4f);
    EXPECT_NEAR(b.fallvelocity.z, -4, 1e-4f);
    EXPECT_EQ(b.contactstate, CONTACT_BOUNCE);
}

TEST_F(SpawningWall, BouncerHittingBodyStopsThere) {
    dynent target = makeplayer(vec(60, 100, 100));
    client.bodies.add(&target);
    bumpbodygrid();
    dynent b = makebouncer(vec(50, 100, 100), vec(1000, 0, 0));
    EXPECT_TRUE(movebouncer(&b, 0.01f, 0.6f, 8));
    EXPECT_NEAR(b.position.x, 60, 1e-4f);
    EXPECT_EQ(b.velocity.x, 1000);
}

TEST_F(SpawningWall, BouncerInWaterSlowsAndSinks) {
    fillmaterial(0, 0, 0, 64, 256, 256, 32, MAT_WATER);
    dynent b = makebouncer(vec(20, 100, 100), vec(100, 0, 0));
    EXPECT_FALSE(movebouncer(&b, 0.01f, 0.6f, 10));
    EXPECT_NEAR(b.velocity.x, 99.9f, 1e-3f);
    EXPECT_NEAR(b.fallvelocity.z, -16, 1e-4f);
    EXPECT_NEAR(b.position.x, 20 + 0.4995f, 1e-4f);
    EXPECT_NEAR(b.position.z, 100 - 0.16f, 1e-4f);

    // A friction of zero would scale by infinity, one shorter than the step would reverse the piece:
    // either way it just stops moving sideways.
    const float frictions[] = {0, 0.005f, -3};
    for (float f : frictions) {
        dynent c = makebouncer(vec(20, 100, 100), vec(100, 0, 0));
        movebouncer(&c, 0.01f, 0.6f, f);
        EXPECT_EQ(c.velocity.x, 0) << f;
        EXPECT_TRUE(std::isfinite(c.position.x) && std::isfinite(c.position.z));
    }
}

// A slot 4 units high between a floor top at 32 and a ceiling at 36.
struct SpawningSlot : testing::Test {
    scopedworld world{8};
    fakegameclient client;
    scopedgameclient installed{&client};
    void SetUp() override {
        fillbox(0, 0, 0, 256, 256, 32, 32);
        fillbox(0, 0, 36, 256, 256, 4, 4);
        finishworld();
        bumpbodygrid();
    }
};

TEST_F(SpawningSlot, FreshBouncerThatCannotMoveStops) {
    const vec throws[] = {vec(0, 0, 0), vec(200, 0, 50), vec(0, -300, -80)};
    for (const vec &v : throws) {
        dynent b = makebouncer(vec(100, 100, 34), v);
        b.eyeheight = b.headroom = 2;
        EXPECT_TRUE(movebouncer(&b, 0.01f, 0.6f, 8)) << v.x << " " << v.y << " " << v.z;
        EXPECT_TRUE(sameposition(b.position, vec(100, 100, 34)));
        EXPECT_EQ(b.contactstate, CONTACT_FALL);
    }
}

TEST_F(SpawningFloor, BouncerAtRestNeverDividesByZero) {
    // Sunk a little into the floor with no speed and no time: the surface is hit with |k| = 0.
    dynent b = makebouncer(vec(100, 100, 32.9f), vec(0, 0, 0));
    EXPECT_TRUE(movebouncer(&b, 0, 0.6f, 8));
    EXPECT_TRUE(sameposition(b.velocity, vec(0, 0, 0)));
    EXPECT_TRUE(sameposition(b.fallvelocity, vec(0, 0, 0)));
    EXPECT_TRUE(sameposition(b.position, vec(100, 100, 32.9f)));
}

TEST_F(SpawningFloor, BouncerWithBrokenStateStops) {
    const vec bad[] = {vec(NAN, 0, 0), vec(INFINITY, 0, 0)};
    for (const vec &v : bad) {
        dynent b = makebouncer(vec(100, 100, 60), v);
        EXPECT_TRUE(movebouncer(&b, 0.01f, 0.6f, 8));
        EXPECT_TRUE(sameposition(b.position, vec(100, 100, 60)));
    }
    dynent b = makebouncer(vec(100, NAN, 60), vec(0, 0, 0));
    EXPECT_TRUE(movebouncer(&b, 0.01f, 0.6f, 8));
    dynent c = makebouncer(vec(100, 100, 60), vec(0, 0, 0));
    EXPECT_TRUE(movebouncer(&c, NAN, 0.6f, 8));
    EXPECT_TRUE(sameposition(c.position, vec(100, 100, 60)));

    // Absurd speeds are slowed to what a thrown piece can have, so it cannot skip through the floor.
    dynent f = makebouncer(vec(100, 100, 60), vec(3e9f, 0, -4e9f));
    f.fallvelocity = vec(0, 0, -1e20f);
    movebouncer(&f, 0.01f, 0.6f, 8);
    EXPECT_LE(f.velocity.magnitude(), 1000.01f);
    EXPECT_LE(f.fallvelocity.magnitude(), 1000.01f);
    EXPECT_GT(f.position.z, 32);
    EXPECT_LE((f.position - vec(100, 100, 60)).magnitude(), 20.01f);
}

// A platform in open air with its top at z 102, centred on (200, 200).
struct SpawningPlatform : testing::Test {
    scopedworld world{9};
    fakegameclient client;
    scopedgameclient installed{&client};
    dynent platform = makebox(vec(200, 200, 100), 16, 2, 2);
    int savedmillis = gamemillis;
    void SetUp() override { gamemillis = 4321; }
    void TearDown() override { gamemillis = savedmillis; }
    void ready() {
        finishworld();
        client.bodies.add(&platform);
        bumpbodygrid();
    }
};

TEST_F(SpawningPlatform, RisingPlatformLiftsRiderOnly) {
    dynent rider = makeplayer(vec(195, 205, 116));
    dynent bystander = makeplayer(vec(240, 200, 116)); // beside the platform, not on it
    dynent above = makeplayer(vec(200, 200, 140));      // in the air over it
    client.bodies.add(&rider);
    client.bodies.add(&bystander);
    client.bodies.add(&above);
    ready();
    EXPECT_TRUE(carryriders(&platform, vec(0, 0, 1)));
    EXPECT_TRUE(sameposition(platform.position, vec(200, 200, 101)));
    EXPECT_TRUE(sameposition(rider.position, vec(195, 205, 117)));
    EXPECT_EQ(rider.lastmovetime, 4321);
    EXPECT_EQ(platform.lastmovetime, 4321);
    EXPECT_TRUE(sameposition(bystander.position, vec(240, 200, 116)));
    EXPECT_TRUE(sameposition(above.position, vec(200, 200, 140)));
    EXPECT_EQ(above.lastmovetime, 0);
}

TEST_F(SpawningPlatform, SidewaysMoveCarriesRider) {
    dynent rider = makeplayer(vec(195, 205, 116));
    client.bodies.add(&rider);
    ready();
    EXPECT_TRUE(carryriders(&platform, vec(3, -2, 0)));
    EXPECT_TRUE(sameposition(platform.position, vec(203, 198, 100)));
    EXPECT_TRUE(sameposition(rider.position, vec(198, 203, 116)));
}

TEST_F(SpawningPlatform, RiderAgainstCeilingHoldsPlatform) {
    fillbox(176, 176, 120, 48, 48, 8, 8); // ceiling 0.5 above the rider's head
    dynent rider = makeplayer(vec(200, 200, 118.5f));
    platform.position.z = 102.5f;
    client.bodies.add(&rider);
    ready();
    EXPECT_FALSE(carryriders(&platform, vec(0, 0, 1)));
    EXPECT_TRUE(sameposition(platform.position, vec(200, 200, 102.5f)));
    EXPECT_TRUE(sameposition(rider.position, vec(200, 200, 118.5f)));
    EXPECT_EQ(platform.lastmovetime, 0);

    // Down is free: the rider comes along.
    EXPECT_TRUE(carryriders(&platform, vec(0, 0, -1)));
    EXPECT_TRUE(sameposition(rider.position, vec(200, 200, 117.5f)));
    EXPECT_TRUE(sameposition(platform.position, vec(200, 200, 101.5f)));
}

TEST_F(SpawningPlatform, PlatformIntoWorldDoesNotMove) {
    fillbox(176, 176, 104, 48, 48, 8, 8);
    ready();
    EXPECT_FALSE(carryriders(&platform, vec(0, 0, 2.5f)));
    EXPECT_TRUE(sameposition(platform.position, vec(200, 200, 100)));
}

TEST_F(SpawningPlatform, DescendingLeavesRiderCaughtOnLedge) {
    fillbox(218, 192, 96, 16, 16, 6, 2); // a ledge level with the platform's top, just beyond its edge
    dynent caught = makeplayer(vec(216, 200, 116));
    dynent free = makeplayer(vec(192, 200, 116));
    client.bodies.add(&caught);
    client.bodies.add(&free);
    ready();
    EXPECT_TRUE(carryriders(&platform, vec(0, 0, -1)));
    EXPECT_TRUE(sameposition(platform.position, vec(200, 200, 99)));
    EXPECT_TRUE(sameposition(free.position, vec(192, 200, 115)));
    EXPECT_TRUE(sameposition(caught.position, vec(216, 200, 116)));
    EXPECT_EQ(caught.lastmovetime, 0);
}

TEST_F(SpawningPlatform, StackOnRisingPlatformIsLifted) {
    dynent crate = makebox(vec(200, 200, 106), 8, 4, 4); // top at 110
    dynent player = makeplayer(vec(200, 200, 124));        // feet on the crate
    client.bodies.add(&crate);
    client.bodies.add(&player);
    ready();
    EXPECT_TRUE(carryriders(&platform, vec(0, 0, 2)));
    EXPECT_TRUE(sameposition(crate.position, vec(200, 200, 108)));
    EXPECT_TRUE(sameposition(player.position, vec(200, 200, 126)));

    // With a ceiling over the player, the whole stack holds the platform.
    fillbox(192, 192, 128, 16, 16, 8, 8);
    finishworld();
    EXPECT_FALSE(carryriders(&platform, vec(0, 0, 2)));
    EXPECT_TRUE(sameposition(player.position, vec(200, 200, 126)));
    EXPECT_TRUE(sameposition(crate.position, vec(200, 200, 108)));
}

TEST_F(SpawningPlatform, NonFiniteMovesAreRefused) {
    dynent lost = makeplayer(vec(200, 200, NAN)); // a body with a broken state neither rides nor blocks
    client.bodies.add(&lost);
    ready();
    addtobodygrid(&lost);
    EXPECT_TRUE(carryriders(&platform, vec(0, 0, 1)));
    EXPECT_TRUE(sameposition(platform.position, vec(200, 200, 101)));
    EXPECT_TRUE(std::isnan(lost.position.z));
    platform.position.z = 100;
    const vec bad[] = {vec(NAN, 0, 0), vec(0, 0, INFINITY), vec(0, 1e30f, 0)};
    for (const vec &v : bad) {
        EXPECT_FALSE(carryriders(&platform, v));
        EXPECT_TRUE(sameposition(platform.position, vec(200, 200, 100)));
    }
}
