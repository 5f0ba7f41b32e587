// The particle pool and the emitters: what each call puts on the lists.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "fxstate.h"
#include "testworld.h"
#include "world/entity.h"

namespace {

// The tests change globals such as gamemillis and maxparticledistance without restoring them
// themselves. The fixture, and with it the state, is built anew for each test.
struct emitters : ::testing::Test {
    fxstate state;
};

TEST_F(emitters, BurstVelocitiesAreIntegerPointsInsideTheRadius) {
    gamemillis = 4321;
    // With 300 draws, values outside the ball would almost surely turn up. Being inside the box is
    // not enough: (4, 4, 0) has a squared length of 32 and must be refused, while (-3, -4, 0) with
    // 25 is just allowed.
    fxburstcore(2, 0x123456, 5, 300, 100, vec(1, 2, 3));
    ASSERT_EQ(fxcount(2), 300);
    for (fxparticle *p = fxlists[2]; p; p = p->next) {
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(p->d[k], std::floor(p->d[k]));
            EXPECT_GE(p->d[k], -5);
            EXPECT_LE(p->d[k], 4);
        }
        EXPECT_LE(p->d.squaredlen(), 25);
        EXPECT_GE(p->fade, 1);
        // The fade is random, from 1 up to three times the value passed.
        EXPECT_LE(p->fade, 300);
        EXPECT_EQ(p->o.x, 1);
        EXPECT_EQ(p->o.z, 3);
        EXPECT_EQ(p->millis, 4321);
        EXPECT_EQ(p->colour, 0x123456);
        EXPECT_EQ(p->extra.value, -1); // no decal type: no floor
    }

    // A count of zero adds nothing to the 300 already there.
    fxburstcore(2, 0, 5, 0, 100, vec(0, 0, 0));
    EXPECT_EQ(fxcount(2), 300);
}

TEST_F(emitters, BloodKnowsTheFloorItWillLandOn) {
    scopedworld world(10);
    fillbox(0, 0, 0, 1024, 1024, 64, 64);
    // The camera is moved close to the burst, so the distance limit does not drop it.
    state.camera.position = vec(100, 100, 100);
    fxburst(3, 4, 100, vec(100, 100, 70));
    ASSERT_EQ(fxcount(0), 4);
    // The floor's top is at 64; the decal lies one unit above it.
    for (fxparticle *p = fxlists[0]; p; p = p->next) EXPECT_NEAR(p->extra.value, 65, 0.2);
    fxburst(4, 4, 100, vec(100, 100, 70));
    // This effect's particles leave no decal, so no floor is stored even though there is one
    // below.
    EXPECT_EQ(fxlists[5]->extra.value, -1);
}

// The limit itself is still within reach: 256 is accepted and 256.5 is not.
TEST_F(emitters, BurstsFartherThanTheLimitAreDropped) {
    maxparticledistance = 256;
    fxburst(0, 3, 100, vec(256, 0, 0));
    EXPECT_EQ(fxcount(2), 3);
    fxburst(0, 3, 100, vec(256.5f, 0, 0));
    EXPECT_EQ(fxcount(2), 3);
}

TEST_F(emitters, ZeroFadesAndRadiiAndBadIdsAreHarmless) {
    // A radius or fade of zero must not end up as the divisor of a random draw. Negative values
    // are held to the same rule, and the fade comes out as at least 1.
    fxburstcore(2, 0, 0, 4, 0, vec(0, 0, 0));
    fxburstcore(2, 0, -7, 4, -9, vec(0, 0, 0));
    EXPECT_EQ(fxcount(2), 8);
    for (fxparticle *p = fxlists[2]; p; p = p->next) EXPECT_GE(p->fade, 1);
    fxstreak(10, 0, vec(0, 0, 0), vec(3, 0, 0));
    // A length of 3 gives two particles per unit, also with a fade of zero.
    EXPECT_EQ(fxcount(10), 6);
    // From here on the total must not change: each call uses an id just outside its table or far
    // beyond it.
    int before = fxtotal();
    fxburstcore(-1, 0, 10, 4, 10, vec(0, 0, 0));
    fxburstcore(NUMFXTYPES, 0, 10, 4, 10, vec(0, 0, 0));
    for (int id : {-1, (int)NUMFXEFFECTS, 1000}) {
        fxburst(id, 4, 10, vec(0, 0, 0));
        fxburstthrottled(id, 4, 10, vec(0, 0, 0), 0);
        fxstreak(id, 10, vec(0, 0, 0), vec(5, 0, 0));
        fxlabel(vec(0, 0, 0), "x", id, 1);
        fxmeter(vec(0, 0, 0), 0.5f, id, 1);
        fxbeam(vec(0, 0, 0), vec(1, 0, 0), 10, id, nullptr);
        fxexplosion(vec(0, 0, 0), 10, id);
    }
    EXPECT_EQ(fxtotal(), before);
}

struct throttlecase {
    // One in this many emit frames makes a burst; 1, zero and negative values all mean every one.
    int chance;
    float reflect;
    bool shadow, emit;
    int expected;
};

TEST_F(emitters, ThrottledBurstsOnlyOnEmitFramesOfTheMainPass) {
    const throttlecase cases[] = {
        {0, 0, false, true, 2},  {-3, 0, false, true, 2}, {1, 0, false, true, 2},
        {0, 40, false, true, 0}, {0, 0, true, true, 0},   {0, 0, false, false, 0},
    };
    for (const throttlecase &c : cases) {
        fxclearall();
        reflectpassz = c.reflect;
        shadowmappass = c.shadow;
        // The flag is cleared so that it is worked out again from the clock. A last emit at 0 lies
        // long enough ago; one at the current time leaves no time passed.
        emitframe = false;
        lastemitmillis = c.emit ? 0 : gamemillis;
        fxburstthrottled(0, 2, 100, vec(0, 0, 0), c.chance);
        EXPECT_EQ(fxcount(2), c.expected) << c.chance << " " << c.reflect << " " << c.shadow << " " << c.emit;
    }
}

// About 1000 of the 3000 tries are expected, with a standard deviation near 26. The bounds lie 300
// away, so chance alone practically never fails the test.
TEST_F(emitters, ThrottledChanceIsOneInN) {
    int made = 0;
    for (int i = 0; i < 3000; i++) {
        fxclearall();
        fxburstthrottled(0, 1, 100, vec(0, 0, 0), 3);
        made += fxcount(2);
    }
    EXPECT_GT(made, 700);
    EXPECT_LT(made, 1300);
}

// Both calls are alike except for the effect. No smoke particle may be faster than 50, while among
// 200 sparks at least one is expected to be.
TEST_F(emitters, SmokeEffectsBurstInTheSmallRadius) {
    fxburstthrottled(5, 200, 100, vec(0, 0, 0), 0);
    fxburstthrottled(0, 200, 100, vec(0, 0, 0), 0);
    float smoke = 0, sparks = 0;
    for (fxparticle *p = fxlists[6]; p; p = p->next) smoke = std::max(smoke, p->d.magnitude());
    for (fxparticle *p = fxlists[2]; p; p = p->next) sparks = std::max(sparks, p->d.magnitude());
    EXPECT_LE(smoke, 50);
    EXPECT_GT(sparks, 50);
}

TEST_F(emitters, EmitFramesAt60PerSecond) {
    emitfps = 60;
    lastemitmillis = 992;
    gamemillis = 1008;
    EXPECT_FALSE(isemitframe()); // 16 ms is not more than 1000 / 60
    gamemillis = 1009;
    EXPECT_TRUE(isemitframe());
    gamemillis = 1000;
    EXPECT_TRUE(isemitframe()); // stays set for the rest of the frame
    gamemillis = 1013;
    updateworldfx();
    EXPECT_FALSE(emitframe);
    // The time is brought back from 1013 to 1008, which is 63 * 16. The 5 ms left over count
    // towards the next emit frame, so the rate does not drift.
    EXPECT_EQ(lastemitmillis, 1008);
    // A frame that was no emit frame leaves the last one where it was.
    gamemillis = 1020;
    updateworldfx();
    EXPECT_EQ(lastemitmillis, 1008);
}

TEST_F(emitters, StreaksPlaceAParticleEveryHalfUnit) {
    // The length of 3.9 counts as 3 whole units, so 6 particles. They stand at x 1.5, 2 and so on
    // up to 4; the last 0.9 stays empty.
    fxstreak(10, 50, vec(1, 0, 0), vec(4.9f, 0, 0));
    ASSERT_EQ(fxcount(10), 6);
    // The newest record is at the head, so the walk goes from the far end back to the start.
    float x = 4;
    for (fxparticle *p = fxlists[10]; p; p = p->next, x -= 0.5f) {
        EXPECT_NEAR(p->o.x, x, 1e-4);
        for (int k = 0; k < 3; k++) {
            EXPECT_GE(p->d[k], -5);
            EXPECT_LE(p->d[k], 5);
        }
        EXPECT_GE(p->fade, 50);
        EXPECT_LE(p->fade, 99);
        EXPECT_EQ(p->colour, 0xFFC864);
    }
    fxclearall();
    // Less than one whole unit gives no particles, and neither does a length that is not a number.
    fxstreak(10, 50, vec(0, 0, 0), vec(0, 0.99f, 0));
    fxstreak(10, 50, vec(0, 0, 0), vec(NAN, 0, 0));
    EXPECT_EQ(fxcount(10), 0);
    // A streak from the far end of the map stays within one call's share.
    fxstreak(10, 50, vec(0, 0, 0), vec(1e9f, 0, 0));
    EXPECT_EQ(fxcount(10), FXMAXCOUNT);
}

TEST_F(emitters, LabelsWithinReachOwnTheirTextOnlyWithAnAt) {
    char borrowed[] = "door";
    // A distance of exactly 128 is still shown; the next label, a hundredth farther, is dropped.
    fxlabel(vec(128, 0, 0), borrowed, 11, 1);
    fxlabel(vec(128.01f, 0, 0), borrowed, 11, 1);
    ASSERT_EQ(fxcount(11), 1);
    EXPECT_EQ(fxlists[11]->extra.text, borrowed);
    EXPECT_FALSE(fxlists[11]->ownedtext);
    EXPECT_EQ(fxlists[11]->colour, 0x1EC850);
    EXPECT_EQ(fxlists[11]->d.z, 1);

    char temporary[] = "@light 3";
    fxlabel(vec(0, 0, 0), temporary, 11, 1);
    // Overwriting the caller's buffer shows that the label kept a copy. The '@' stays in that
    // copy.
    strcpy(temporary, "@changed");
    ASSERT_EQ(fxcount(11), 2);
    EXPECT_TRUE(fxlists[11]->ownedtext);
    EXPECT_NE(fxlists[11]->extra.text, temporary);
    EXPECT_STREQ(fxlists[11]->extra.text, "@light 3");

    // Labels are dropped when the setting is off and, separately, in the shadow pass, so the count
    // stays at 2.
    particletext = 0;
    fxlabel(vec(0, 0, 0), "@x", 11, 1);
    particletext = 1;
    shadowmappass = true;
    fxlabel(vec(0, 0, 0), "@x", 11, 1);
    EXPECT_EQ(fxcount(11), 2);
}

TEST_F(emitters, ClearingFreesOwnedTextsAndEmptiesEveryList) {
    char borrowed[] = "kept";
    fxlabel(vec(0, 0, 0), "@a", 11, 1);
    fxlabel(vec(0, 0, 0), borrowed, 8, 1);
    fxlabel(vec(0, 0, 0), "@b", 8, 1);
    fxburst(3, 5, 100, vec(0, 0, 0));
    // Label id 8 fills list 9, newest first: its head owns \"@b\" and the next one borrows. The
    // pointers stay good after clearing because records go back to the pool.
    fxparticle *records[3] = {fxlists[11], fxlists[9], fxlists[9]->next};
    fxclearall();
    EXPECT_EQ(fxtotal(), 0);
    for (fxparticle *r : records) {
        EXPECT_FALSE(r->ownedtext);
        bool onfree = false;
        for (fxparticle *p = fxfreelist; p && !onfree; p = p->next) onfree = p == r;
        EXPECT_TRUE(onfree);
    }
    EXPECT_STREQ(borrowed, "kept");
}

TEST_F(emitters, MetersBeamsAndExplosions) {
    // Fractions are held to 0 to 1, so 7 is stored as 1 and -1 as 0. The newest is read first,
    // which reverses the order of the calls.
    fxmeter(vec(1, 1, 1), 0.25f, 17, 1);
    fxmeter(vec(1, 1, 1), 7, 17, 1);
    fxmeter(vec(1, 1, 1), -1, 17, 1);
    ASSERT_EQ(fxcount(13), 3);
    EXPECT_EQ(fxlists[13]->extra.value, 0);
    EXPECT_EQ(fxlists[13]->next->extra.value, 1);
    EXPECT_EQ(fxlists[13]->next->next->extra.value, 0.25f);

    // Only the address serves as the owner; the value is never read.
    int owner;
    fxbeam(vec(0, 0, 0), vec(5, 6, 7), 300, 28, &owner);
    ASSERT_EQ(fxcount(21), 1);
    EXPECT_EQ(fxlists[21]->extra.owner, &owner);
    EXPECT_EQ(fxlists[21]->d.y, 6);
    EXPECT_EQ(fxlists[21]->fade, 300);

    // The size is cut to a whole number and lowered by 4, and the fade is 25 times that: 10.7
    // gives 10 - 4 = 6 and 150. For -2.5 it is -2 - 4 = -6 and -150. A size that is not a number
    // counts as 0, hence -4 and -100.
    struct explosioncase {
        float size;
        int fade;
        float extra;
    } const cases[] = {{10.7f, 150, 6.0f}, {4, 0, 0}, {-2.5f, -150, -6}, {NAN, -100, -4}};
    for (const explosioncase &c : cases) {
        fxexplosion(vec(0, 0, 0), c.size, 22);
        ASSERT_TRUE(fxlists[16]);
        EXPECT_EQ(fxlists[16]->fade, c.fade) << c.size;
        EXPECT_EQ(fxlists[16]->extra.value, c.extra) << c.size;
        EXPECT_EQ(fxlists[16]->colour, 0xFF8080);
    }
    shadowmappass = true;
    fxexplosion(vec(0, 0, 0), 10, 22);
    fxmeter(vec(0, 0, 0), 1, 17, 1);
    fxbeam(vec(0, 0, 0), vec(1, 0, 0), 1, 28, nullptr);
    // Four explosions, three meters and one beam from before: the calls in the shadow pass added
    // none.
    EXPECT_EQ(fxcount(16) + fxcount(13) + fxcount(21), 4 + 3 + 1);
}

TEST_F(emitters, DroppingOwnedBeamsByOwner) {
    int a, b;
    // The two beams of a lie on both sides of b's, so the removal has to mend the list at its head
    // and at its tail.
    fxbeam(vec(0, 0, 0), vec(1, 0, 0), 100, 28, &a);
    fxbeam(vec(0, 0, 0), vec(1, 0, 0), 100, 28, &b);
    fxbeam(vec(0, 0, 0), vec(1, 0, 0), 100, 28, &a);
    fxbeam(vec(0, 0, 0), vec(1, 0, 0), 100, 10, &a); // a streak type: not owned, never dropped
    fxdropowned(&a);
    ASSERT_EQ(fxcount(21), 1);
    EXPECT_EQ(fxlists[21]->extra.owner, &b);
    EXPECT_EQ(fxcount(10), 1);
    fxbeam(vec(0, 0, 0), vec(1, 0, 0), 100, 28, nullptr);
    // A null owner drops every owned beam, b's as well as the one without an owner, and still
    // leaves the streak type alone.
    fxdropowned(nullptr);
    EXPECT_EQ(fxcount(21), 0);
    EXPECT_EQ(fxcount(10), 1);
}

TEST_F(emitters, ThePoolStopsGrowingAtItsCap) {
    // Counts as a server might send them: each call is held to its share, the pool to its cap.
    fxburst(0, 1 << 30, 100, vec(0, 0, 0));
    EXPECT_EQ(fxcount(2), FXMAXCOUNT);
    // Twice as many full calls as the pool could hold, so growth must have stopped before the loop
    // ends.
    for (int i = 0; i < 2 * FXMAXPARTICLES / FXMAXCOUNT; i++) fxburst(0, 100000, 100, vec(0, 0, 0));
    EXPECT_LE(fxpoolsize, (int)FXMAXPARTICLES);
    EXPECT_EQ(fxcount(2), fxpoolsize);
    EXPECT_EQ(fxaddparticle(2, vec(0, 0, 0), vec(0, 0, 0), 1, 0), nullptr);
    fxlabel(vec(0, 0, 0), "@full", 11, 1); // no record: nothing copied, nothing lost
    EXPECT_EQ(fxcount(11), 0);
    fxclearall();
    // Clearing returns the records, so new particles can be had again without the pool growing
    // past its cap.
    EXPECT_NE(fxaddparticle(2, vec(0, 0, 0), vec(0, 0, 0), 1, 0), nullptr);
}

// A shape emitter at E = (100, 200, 300), seen from there.
struct shapeemitters : emitters {
    worldentity e;
    shapeemitters() {
        e.o = vec(100, 200, 300);
        state.camera.position = e.o;
    }
    // Clears first, so the lists hold the particles of this call alone, and sets the emit flag,
    // without which nothing might be made.
    void emit(int type, int radius, int dircode) {
        fxclearall();
        emitframe = true;
        fxshapeemit(type, radius, 0x0F0F0F, dircode, 20, 100, e);
    }
};

TEST_F(shapeemitters, StreaksRunBetweenTheShapesPoints) {
    const vec E = e.o;
    // circle about z (axes x, y): from E to the ring
    emit(10, 8, 0);
    ASSERT_EQ(fxcount(10), 20);
    // For streak types o and d are both points in the world, so d is measured from E.
    for (fxparticle *p = fxlists[10]; p; p = p->next) {
        EXPECT_EQ(p->o.x, E.x);
        EXPECT_NEAR((p->d - E).magnitude(), 8, 1e-3);
        EXPECT_EQ(p->d.z, E.z);
        EXPECT_GE(p->fade, 1);
        EXPECT_LE(p->fade, 300);
        EXPECT_EQ(p->colour, 0x0F0F0F);
    }
    // reversed cylinder with axes y, z, x: from the top rim to the bottom rim
    emit(10, 8, 32 + 4);
    // The rims lie 16 apart along x, twice the radius. Equal y at both ends shows that each line
    // runs parallel to the axis.
    for (fxparticle *p = fxlists[10]; p; p = p->next) {
        EXPECT_NEAR(p->o.x - p->d.x, 16, 1e-3);
        EXPECT_NEAR(p->o.y, p->d.y, 1e-3);
    }
    // plane: a point of the square 8 above, then 8 below
    emit(10, 8, 12);
    // The line starts at o on the lower side and ends at d above. The radius is half the side of
    // the square, so x stays within 8 of E.
    for (fxparticle *p = fxlists[10]; p; p = p->next) {
        EXPECT_EQ(p->d.z - E.z, 8);
        EXPECT_EQ(p->o.z - E.z, -8);
        EXPECT_LE(std::fabs(p->o.x - E.x), 8);
    }
    // sphere
    emit(21, 8, 25);
    ASSERT_EQ(fxcount(21), 20);
    // The owned beam type is filled like a streak, with d as a point on the sphere.
    for (fxparticle *p = fxlists[21]; p; p = p->next) EXPECT_NEAR((p->d - E).magnitude(), 8, 1e-3);
}

TEST_F(shapeemitters, MovingParticlesLeaveAtTwoHundredUnits) {
    // Runs through every combination of the low six bits, so each shape is tried with its axes and
    // both directions. Here d is a velocity, and its length must not depend on the radius of 8.
    for (int code = 0; code < 64; code++) {
        emit(20, 8, code);
        ASSERT_EQ(fxcount(20), 20) << code;
        for (fxparticle *p = fxlists[20]; p; p = p->next) EXPECT_NEAR(p->d.magnitude(), 200, 1e-2) << code;
    }
}

// With radius 0 the offset from E can be a zero vector. Scaling that to a fixed speed would divide
// by zero and put values that are not finite into d.
TEST_F(shapeemitters, AZeroRadiusFromAMapStaysFinite) {
    for (int type : {20, 10}) {
        for (int code = 0; code < 64; code++) {
            emit(type, 0, code);
            ASSERT_EQ(fxcount(type), 20);
            for (fxparticle *p = fxlists[type]; p; p = p->next)
                for (int k = 0; k < 3; k++) {
                    EXPECT_TRUE(std::isfinite(p->d[k])) << type << " " << code;
                    EXPECT_TRUE(std::isfinite(p->o[k]));
                }
        }
    }
    emit(20, -5, 13);
    // Adds to the particles of the emit before it, so the bound is those 20 plus one call's share.
    // A huge count and a negative fade have to be held in range.
    fxshapeemit(20, 4, 0, 3, 1 << 30, -5, e);
    EXPECT_LE(fxcount(20), 20 + FXMAXCOUNT);
}

TEST_F(shapeemitters, OnlyOnEmitFramesOfTheMainPassButAlsoInTheShadowPass) {
    fxclearall();
    shadowmappass = true;
    emitframe = true;
    fxshapeemit(20, 4, 0, 0, 3, 100, e);
    // Unlike the throttled bursts, a shape emitter also works in the shadow pass. The later calls,
    // in a reflection pass and on a frame that is no emit frame, leave the count at 3.
    EXPECT_EQ(fxcount(20), 3);
    shadowmappass = false;
    reflectpassz = 10;
    fxshapeemit(20, 4, 0, 0, 3, 100, e);
    reflectpassz = 0;
    emitframe = false;
    lastemitmillis = gamemillis;
    fxshapeemit(20, 4, 0, 0, 3, 100, e);
    EXPECT_EQ(fxcount(20), 3);
}

} // namespace
