// Camera choice, view vectors, frame projection, fog, the oblique clip plane, the HUD tint and the
// crosshair setting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/engine.h"
#include "models/models.h"
#include "render/render.h"
#include "world/dynent.h"
#include "world/mapfile.h"
#include "world/worldcommands.h"

namespace {

// Saves the settings a test changes and puts them back.
struct CameraTest : ::testing::Test {
    // The global player and camera pointers refer to this body only between SetUp and TearDown, so
    // both must be put back before the fixture is destroyed.
    dynent player;
    dynent *oldplayer = localplayer, *oldcamera = cameraent;
    // TearDown restores these by index, so the order here must match its vars array. That array
    // has eleven entries, which leaves the closing 0 as an unused twelfth slot.
    int saved[12] = {fov, fog, fogcolour, thirdperson, testanims, waterfog, lavafog, damageblendfactor, damageblendamount, thirdpersondistance,
                     worldheader.worldsize, 0};
    bool savededit = ineditmode;
    float savedreflect = reflectpassz, savedrefract = refractpassz;
    unsigned char savedwater[3], savedlava[3];

    void SetUp() override {
        memcpy(savedwater, worldheader.watercolour, 3);
        memcpy(savedlava, worldheader.lavacolour, 3);
        // Zero in all three bytes selects the built-in water and lava colours, which the fog and
        // tint tests expect (20 70 80 for water, 255 64 for the first two of lava).
        memset(worldheader.watercolour, 0, 3);
        memset(worldheader.lavacolour, 0, 3);
        localplayer = cameraent = &player;
        player.position = vec(512, 512, 100);
        player.yaw = 0;
        player.pitch = 0;
    }
    void TearDown() override {
        // Leaves the camera's dead view behind too.
        player.clientstate = CS_ALIVE;
        // This runs while localplayer still points at the fixture's live player. After the
        // pointers are restored below, choosecamera would act on another body.
        thirdperson = 0;
        choosecamera();
        int *vars[] = {&fov, &fog, &fogcolour, &thirdperson, &testanims, &waterfog, &lavafog, &damageblendfactor, &damageblendamount,
                       &thirdpersondistance, &worldheader.worldsize};
        // The count comes from vars, so a setting added to saved is put back only if it is also
        // added at the same place in vars.
        for (size_t i = 0; i < sizeof(vars) / sizeof(vars[0]); i++) *vars[i] = saved[i];
        ineditmode = savededit;
        reflectpassz = savedreflect;
        refractpassz = savedrefract;
        memcpy(worldheader.watercolour, savedwater, 3);
        memcpy(worldheader.lavacolour, savedlava, 3);
        localplayer = oldplayer;
        cameraent = oldcamera;
    }
};

void expectvec(const vec &v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

TEST_F(CameraTest, ViewVectorsAndAimPointWithNothingHit) {
    updatecamvectors();
    // With nothing hit the aim point lies 10 units along the view, so y goes from 512 to 502.
    expectvec(aimpoint, 512, 502, 100); // yaw 0 faces -y
    expectvec(viewright, 1, 0, 0);
    expectvec(viewup, 0, 0, 1);
    player.yaw = 90;
    player.pitch = 30;
    updatecamvectors();
    vec d = aimpoint - player.position;
    EXPECT_NEAR(d.magnitude(), 10, 1e-3f);
    // Pitch 30 raises the aim point by 10 x sin 30 = 5, which also shows that positive pitch looks
    // up.
    EXPECT_NEAR(d.z, 5, 1e-3f);
    // Right and up must stay perpendicular to the view direction, so both dot products are zero
    // whatever the yaw and pitch.
    EXPECT_NEAR(viewright.dot(d), 0, 1e-3f);
    EXPECT_NEAR(viewup.dot(d), 0, 1e-3f);
}

TEST_F(CameraTest, ThirdPersonEditModeAndDeath) {
    // The first four values are the inputs and firstperson is the expected outcome. Test
    // animations lift the edit mode restriction, and death overrides a thirdperson of 0.
    struct camcase {
        const char *label;
        int thirdperson, testanims;
        bool edit, dead, firstperson;
    } cases[] = {
        {"first person", 0, 0, false, false, true},
        {"third person", 1, 0, false, false, false},
        {"edit mode keeps first person", 1, 0, true, false, true},
        {"edit mode with test animations", 1, 1, true, false, false},
        {"dead backs off whatever thirdperson says", 0, 0, false, true, false},
    };
    for (const camcase &c : cases) {
        SCOPED_TRACE(c.label);
        thirdperson = c.thirdperson;
        testanims = c.testanims;
        ineditmode = c.edit;
        player.clientstate = c.dead ? CS_DEAD : CS_ALIVE;
        choosecamera();
        // First person means that cameraent is the player itself, while any other view uses a
        // separate body. externalview has to agree with that choice in every case.
        EXPECT_EQ(cameraent == &player, c.firstperson);
        EXPECT_EQ(externalview(), !c.firstperson);
        if (!c.firstperson) {
            // Backed away from the player's view direction (yaw 0 faces -y), as a camera body.
            EXPECT_GT(cameraent->position.y, player.position.y);
            EXPECT_EQ(cameraent->bodytype, BT_CAMERA);
            EXPECT_EQ(cameraent->eyeheight, 2);
        }
        // Going back to a live first person view ends any dead view, so the orientation kept by
        // one case can't leak into the next.
        player.clientstate = CS_ALIVE;
        thirdperson = 0;
        choosecamera();
    }
}

TEST_F(CameraTest, DeadViewKeepsItsOrientationUntilThePlayerLives) {
    player.clientstate = CS_DEAD;
    player.yaw = 45;
    choosecamera();
    // The checks below only mean something on a separate camera body. If the camera were the
    // player, its yaw would simply follow the changes made here.
    ASSERT_NE(cameraent, &player);
    EXPECT_EQ(cameraent->yaw, 45);
    player.yaw = 200;
    player.position = vec(100, 100, 100);
    choosecamera();
    EXPECT_EQ(cameraent->yaw, 45);
    EXPECT_GT((cameraent->position - vec(100, 100, 100)).magnitude(), 1); // backed off the new position
    // The old position is about 583 units from the new one, so a camera left behind at the old
    // place would fail this limit.
    EXPECT_LT((cameraent->position - vec(100, 100, 100)).magnitude(), 100);
    // One call with the player alive drops the kept orientation. That is why the third person view
    // below takes yaw 200 and not the old 45.
    player.clientstate = CS_ALIVE;
    choosecamera();
    EXPECT_EQ(cameraent, &player);
    thirdperson = 1;
    choosecamera();
    EXPECT_EQ(cameraent->yaw, 200); // copied afresh
}

TEST_F(CameraTest, ReflectionPassesAreExternalButRefractionsAreNot) {
    EXPECT_FALSE(externalview());
    reflectpassz = 32;
    EXPECT_TRUE(externalview());
    // Both heights are set now, so this shows that the refraction pass wins over the reflection
    // pass.
    refractpassz = 32;
    EXPECT_FALSE(externalview());
}

TEST_F(CameraTest, FramePerspectiveFarPlaneAndWobble) {
    fov = 100;
    fog = 4000;
    worldheader.worldsize = 1024;
    // The vertical angle is 100 x 600 / 800 = 75. The far plane is twice the larger of fog and
    // world size, here 2 x 4000 rather than 2 x 1024.
    frameview v = computeframeview(800, 600, 0, 12345);
    EXPECT_FLOAT_EQ(v.fovy, 75);
    EXPECT_FLOAT_EQ(v.aspect, 800.0f / 600);
    EXPECT_EQ(v.farplane, 8000);
    EXPECT_EQ(computeframeview(800, 600, 0, 999).fovy, v.fovy); // air does not wobble

    // Time enters the wobble in seconds, so 1000 ms gives sin(1.0) = 0.84 and 2500 ms gives
    // sin(2.5) = 0.60. The aspect swings half a turn out of step with the angle.
    frameview a = computeframeview(800, 600, 1, 1000), b = computeframeview(800, 600, 1, 2500);
    EXPECT_NEAR(a.fovy, 75 + 2 * sin(1.0), 1e-4);
    EXPECT_NEAR(a.aspect, 800.0 / 600 + 0.1 * sin(1.0 + M_PI), 1e-4);
    EXPECT_NE(a.fovy, b.fovy);
    EXPECT_NE(computeframeview(800, 600, 5, 1000).fovy, v.fovy); // lava too

    // Twice the fog is only 32 and the world size is 0, so the lower limit of 384 applies.
    fog = 16;
    worldheader.worldsize = 0;
    EXPECT_EQ(computeframeview(800, 600, 0, 0).farplane, 384);
    worldheader.worldsize = 1 << 20;
    EXPECT_EQ(computeframeview(800, 600, 0, 0).farplane, 2 << 20);
    fog = 1000024;
    worldheader.worldsize = 1024;
    EXPECT_EQ(computeframeview(800, 600, 0, 0).farplane, 2000048);

    // Windows of no height or extreme shapes still give a usable projection.
    const int sizes[][2] = {{800, 0}, {0, 600}, {0, 0}, {1, 100000}, {100000, 1}, {-5, -5}};
    for (const auto &s : sizes) {
        for (int medium : {0, 1}) {
            // At 4712 ms the sine is almost exactly -1, so the wobble takes its full 2 degrees off
            // the angle. A 100000 x 1 window starts near 0.001 degrees and would go negative
            // without a limit.
            frameview e = computeframeview(s[0], s[1], medium, 4712);
            EXPECT_TRUE(std::isfinite(e.fovy) && std::isfinite(e.aspect)) << s[0] << "x" << s[1];
            EXPECT_GT(e.fovy, 0);
            EXPECT_LT(e.fovy, 180);
            EXPECT_GT(e.aspect, 0);
        }
    }
}

TEST_F(CameraTest, FogForEachMedium) {
    fog = 16;
    fogcolour = 0xFF8000;
    mediumfog air = computemediumfog(0);
    EXPECT_EQ(air.start, 10);
    EXPECT_EQ(air.end, 16);
    // Colour bytes are divided by 256, not 255: 0xFF gives 255 / 256 = 0.99609375 and 0x80 gives
    // exactly 0.5.
    EXPECT_FLOAT_EQ(air.colour[0], 0.99609375f);
    EXPECT_FLOAT_EQ(air.colour[1], 0.5f);
    EXPECT_FLOAT_EQ(air.colour[2], 0);
    EXPECT_FLOAT_EQ(air.colour[3], 1);

    fog = 4000;
    waterfog = 0;
    mediumfog water = computemediumfog(1);
    EXPECT_EQ(water.start, 0);
    // A waterfog of 0 still leaves 32 units of sight.
    EXPECT_EQ(water.end, 32);
    EXPECT_FLOAT_EQ(water.colour[0], 20 / 256.0f);
    EXPECT_FLOAT_EQ(water.colour[1], 70 / 256.0f);
    EXPECT_FLOAT_EQ(water.colour[2], 80 / 256.0f);
    EXPECT_FLOAT_EQ(water.clearcolour[0], 0.99609375f); // the clear colour stays the air's
    // The air's fog distance caps the water's: the 32 from above is cut to 20.
    fog = 20;
    EXPECT_EQ(computemediumfog(1).end, 20);

    fog = 4000;
    lavafog = 50;
    mediumfog lava = computemediumfog(5);
    // The distance is four times the setting, 4 x 50 = 200, well below the cap of 4000.
    EXPECT_EQ(lava.end, 200);
    EXPECT_FLOAT_EQ(lava.colour[0], 255 / 256.0f);
    EXPECT_FLOAT_EQ(lava.colour[1], 64 / 256.0f);

    runscript("watercolour 1 2 3");
    EXPECT_FLOAT_EQ(computemediumfog(1).colour[2], 3 / 256.0f);
    runscript("watercolour 0 0 0");
    EXPECT_FLOAT_EQ(computemediumfog(1).colour[0], 20 / 256.0f); // the default again
    runscript("lavacolour 257 -1 3"); // stored as bytes
    // Only the low byte is kept, so 257 becomes 1 and -1 becomes 255.
    EXPECT_EQ(worldheader.lavacolour[0], 1);
    EXPECT_EQ(worldheader.lavacolour[1], 255);
}

// A column-major perspective matrix like the one GL builds.
void perspective(float fovy, float aspect, float znear, float zfar, float m[16]) {
    // Dividing by 360 rather than 180 turns the full angle in degrees into half the angle in
    // radians, which the cotangent needs.
    float f = 1 / tanf(fovy * float(M_PI) / 360);
    memset(m, 0, 16 * sizeof(float));
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zfar + znear) / (znear - zfar);
    // This makes w equal to -z, so points in front of the eye, where z is negative, have a
    // positive w.
    m[11] = -1;
    m[14] = 2 * zfar * znear / (znear - zfar);
}

TEST(ObliqueClip, ThePlaneBecomesTheNearPlane) {
    // Each row holds a, b, c, d of ax + by + cz + d = 0 in eye space. The test divides by c to
    // find z, so c must not be zero.
    const double planes[][4] = {{0, 0, -1, -5}, {0.3, 0.2, -1, -4}, {-0.5, 0.1, -0.8, -20}};
    for (const auto &p : planes) {
        float m[16];
        perspective(75, 4.0f / 3, 0.54f, 8000, m);
        obliqueclip(p, m);
        // Points on the plane, in front of the eye, land on the near clip plane (z = -w).
        for (double x : {-3.0, 0.0, 2.0})
            for (double y : {-1.0, 1.5}) {
                // Solves the plane equation for z. For the first plane this is -(-5) / -1 = -5,
                // five units in front of the eye.
                double z = -(p[0] * x + p[1] * y + p[3]) / p[2];
                double cz = m[2] * x + m[6] * y + m[10] * z + m[14], cw = m[3] * x + m[7] * y + m[11] * z + m[15];
                EXPECT_NEAR(cz / cw, -1, 1e-3) << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
            }
    }
    float m[16], before[16];
    perspective(75, 1, 1, 100, m);
    memcpy(before, m, sizeof(m));
    const double degenerate[4] = {0, 0, 0, 0};
    obliqueclip(degenerate, m);
    // A plane without a direction must leave the projection as it was, byte for byte.
    EXPECT_EQ(memcmp(m, before, sizeof(m)), 0);
}

TEST_F(CameraTest, DamageBlendComesBeforeTheWaterTint) {
    float c[3];
    EXPECT_FALSE(hudtint(0, c));
    ASSERT_TRUE(hudtint(1, c));
    // The divisor is 7/8 of the brightest byte plus 32. For water that is 80 x 0.875 + 32 = 102,
    // so red becomes 20 / 102.
    float k = 80 * 7 * 0.125f + 32;
    EXPECT_FLOAT_EQ(c[0], 20 / k);
    EXPECT_FLOAT_EQ(c[1], 70 / k);
    EXPECT_FLOAT_EQ(c[2], 80 / k);
    ASSERT_TRUE(hudtint(5, c)); // the brightest lava byte makes k reach 255
    EXPECT_FLOAT_EQ(c[0], 1);
    EXPECT_FLOAT_EQ(c[1], 64 / 255.0f);

    damageblendfactor = 300;
    damageblendamount = 0;
    adddamageblend(20);
    // The medium is still water, yet the red damage colour comes back, so damage is looked at
    // first.
    ASSERT_TRUE(hudtint(1, c));
    EXPECT_FLOAT_EQ(c[0], 1);
    EXPECT_FLOAT_EQ(c[1], 0.1f);
    EXPECT_FLOAT_EQ(c[2], 0.1f);
    // Takes 30 x 100 / 300 = 10 off the 20 added above.
    fadedamageblend(30); // 30 * 100 / 300
    EXPECT_EQ(damageblendamount, 10);
    // This step would take off 33 from the 10 that are left, so the amount has to stop at 0 and
    // not go negative.
    fadedamageblend(100);
    EXPECT_EQ(damageblendamount, 0);
    ASSERT_TRUE(hudtint(1, c));
    EXPECT_FLOAT_EQ(c[0], 20 / k);

    // A factor of 0 can't serve as the divisor in the fade, and no blend may remain after it.
    damageblendfactor = 0;
    adddamageblend(50);
    fadedamageblend(16);
    EXPECT_EQ(damageblendamount, 0);
}

TEST(Hud, TextAnchorForAnyHeight) {
    // 480 x 4950 / 1800 is 1320, and one and a half text heights come off, leaving 1290. The next
    // case shows that both parts round down: 1322 - 31.
    EXPECT_EQ(hudtexty(480, 20), 480 * 4950 / 1800 - 30);
    EXPECT_EQ(hudtexty(481, 21), 481 * 4950 / 1800 - 31);
    // (1 << 24) x 4950 is about 83 thousand million, far more than 32 bits hold, so the product
    // needs a wider type.
    EXPECT_GT(hudtexty(1 << 24, 64), 0); // no overflow for the largest text screen
}

TEST(DynamicLights, ExpiredLightsLeaveFromTheFront) {
    dynlights.setsize(0);
    // The lights are added in order of expiry, which removal from the front relies on.
    for (int t : {5, 10, 10, 20}) {
        dynlightrec l;
        l.expire = t;
        l.radius = float(t);
        dynlights.add(l);
    }
    expiredynlights(4);
    EXPECT_EQ(dynlights.length(), 4);
    // A light goes once the time reaches its expiry, not only after it, so both lights with 10
    // leave along with the 5.
    expiredynlights(10);
    ASSERT_EQ(dynlights.length(), 1);
    EXPECT_EQ(dynlights[0].expire, 20);
    expiredynlights(1000);
    EXPECT_EQ(dynlights.length(), 0);
    expiredynlights(2000);
    EXPECT_EQ(dynlights.length(), 0);
}

// Returns what savecrosshairsetting writes, by way of a temporary file. At most 256 bytes are read
// back, so longer output would be cut off.
std::string savedsetting() {
    FILE *f = tmpfile();
    savecrosshairsetting(f);
    std::string out(256, 0);
    rewind(f);
    out.resize(fread(&out[0], 1, out.size(), f));
    fclose(f);
    return out;
}

TEST(Crosshair, SettingIsSavedSoItReadsBackExactly) {
    // Before textures can be made the path is kept until the HUD first draws.
    gltexture *oldfallback = fallbacktexture, *oldcrosshair = crosshairtexture;
    fallbacktexture = crosshairtexture = nullptr;
    EXPECT_EQ(savedsetting(), "loadcrosshair \"data/crosshair.png\"\n\n");
    runscript("loadcrosshair packages/hud/mine.png");
    EXPECT_EQ(savedsetting(), "loadcrosshair \"packages/hud/mine.png\"\n\n");

    // A path that could close the quotes is written so that it runs nothing when read back.
    runscript("loadcrosshair (unescape \"a^qb; echo injected\")");
    std::string line = savedsetting();
    // A raw quote in the path would end the string right after the a, and the rest of the line
    // would then be read as commands.
    EXPECT_EQ(line.find("loadcrosshair \"a\""), std::string::npos) << line;
    testing::internal::CaptureStdout();
    runscript(line.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("injected"), std::string::npos) << out;
    // Running the saved line must set the very same path, so saving again gives identical text.
    EXPECT_EQ(savedsetting(), line);
    // Puts the default path back while both textures are still null, before the pointers are
    // restored.
    runscript("loadcrosshair data/crosshair.png");
    fallbacktexture = oldfallback;
    crosshairtexture = oldcrosshair;
}

} // namespace
