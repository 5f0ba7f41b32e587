// The movement keys, mouse look and the physics diagnostics.
#include <gtest/gtest.h>

#include <string>

#include "core/engine.h"
#include "fakegameclient.h"
#include "world/dynent.h"
#include "world/physics.h"
#include "world/worldcommands.h"

namespace {

// A local player and camera of their own, and the settings and modes back afterwards.
struct playerfixture {
    // The fake is declared before the object that installs it, so destruction runs the other way
    // round and the installation ends while the fake still exists.
    fakegameclient client;
    scopedgameclient installed{&client};
    dynent player;
    bool savededit = ineditmode;
    // Member initialisers run before the constructor body, so these hold the values from before
    // the fixture sets its own. The edit mode is saved too, though only the tests change it.
    int savedsens = sensitivity, savedscale = sensitivityscale, savedinv = invmouse;
    playerfixture() {
        localplayer = cameraent = &player;
        // With these values 33 pixels of mouse travel turn 3 degrees; the separate camera test
        // relies on that without setting them itself.
        sensitivity = 3;
        sensitivityscale = 1;
        invmouse = 0;
    }
    ~playerfixture() {
        ineditmode = savededit;
        sensitivity = savedsens;
        sensitivityscale = savedscale;
        invmouse = savedinv;
    }
};

// Runs a key command as its bound key would: down, or its release.
void key(const char *command, bool down) {
    // The command text is the same for press and release, so this flag alone tells the two apart.
    keypressedstate = down;
    runscript(command);
    keypressedstate = false;
}

// The last key pressed wins, and letting it go returns to the opposite key if that is still held.
// Forward then backward gives move 1 then -1; releasing backward gives 1 again, releasing forward
// 0. Left counts as strafe 1, right as -1.
TEST(MoveCommands, KeysDriveMoveAndStrafeInPlayAndEditMode) {
    struct step {
        const char *command;
        bool down;
        // The values expected after the step, not changes to them. Each row builds on the keys
        // still held from the rows before, so the order matters.
        int move, strafe;
    };
    // the same sequence in both modes: backing up and strafing act in play as in edit mode
    const step steps[] = {
        {"forward", true, 1, 0},   {"backward", true, -1, 0}, {"backward", false, 1, 0}, {"forward", false, 0, 0},
        {"backward", true, -1, 0}, {"forward", true, 1, 0},   {"forward", false, -1, 0}, {"backward", false, 0, 0},
        {"left", true, 0, 1},      {"right", true, 0, -1},    {"right", false, 0, 1},    {"left", false, 0, 0},
        {"right", true, 0, -1},    {"left", true, 0, 1},      {"left", false, 0, -1},    {"right", false, 0, 0},
        {"forward", true, 1, 0},   {"left", true, 1, 1},      {"forward", false, 0, 1},  {"left", false, 0, 0},
    };
    for (bool edit : {false, true}) {
        // A new player for each mode, so no held key carries over from the other.
        playerfixture f;
        ineditmode = edit;
        for (const step &s : steps) {
            key(s.command, s.down);
            EXPECT_EQ(f.player.move, s.move) << s.command << " " << s.down << " edit " << edit;
            EXPECT_EQ(f.player.strafe, s.strafe) << s.command << " " << s.down << " edit " << edit;
        }
        EXPECT_FALSE(f.player.forwardkey || f.player.backwardkey || f.player.leftkey || f.player.rightkey);
    }
}

TEST(MoveCommands, KeysWithoutAPlayerOrFromAScriptDoNothingHarmful) {
    playerfixture f;
    // a script run outside a key press sees its key up
    key("forward", true);
    // Forward is still held from the line before, so this acts as its release and move falls from
    // 1 to 0.
    runscript("forward");
    EXPECT_EQ(f.player.move, 0);
    // Nothing is left to compare from here on: the test passes if the commands return without
    // using the null player.
    localplayer = nullptr;
    key("forward", true);
    key("left", true);
}

TEST(MoveCommands, AttackReachesTheGame) {
    playerfixture f;
    key("attack", true);
    EXPECT_EQ(f.client.attacking, 1);
    key("attack", false);
    EXPECT_EQ(f.client.attacking, 0);
    // The command has to cope with no game at all, so only its return is tested.
    gameclient = nullptr;
    key("attack", true);
}

TEST(MoveCommands, MouseLook) {
    struct row {
        int sensitivity, scale, invert;
        float yaw, pitch;
        int dx, dy;
        float wantyaw, wantpitch;
    } rows[] = {
        {3, 1, 0, 100, 0, 33, 0, 103, 0},    // 33 pixels turn 3 degrees
        {3, 3, 0, 100, 0, 33, 0, 101, 0},    // the scale divides
        {3, 1, 0, 100, 0, 0, 33, 100, -3},   // down looks down
        {3, 1, 1, 100, 0, 0, 33, 100, 3},    // inverted
        {3, 1, 0, 100, 80, 0, -330, 100, 90}, // looking up past 90 stays at 90
        {3, 1, 0, 100, -80, 0, 330, 100, -90},
        {3, 1, 0, 359, 0, 22, 0, 1, 0},      // 359 + 2 wraps to 1
        {3, 1, 0, 1, 0, -22, 0, 359, 0},
        {3, 1, 0, 10, 0, 33 * 1000, 0, 10 + 3000 - 8 * 360, 0},
    };
    for (const row &r : rows) {
        playerfixture f;
        sensitivity = r.sensitivity;
        sensitivityscale = r.scale;
        invmouse = r.invert;
        f.player.yaw = r.yaw;
        f.player.pitch = r.pitch;
        // The fixture's camera is the player itself, so this also shows that a shared body is
        // turned once: 33 pixels give 3 degrees, not 6.
        mouselook(r.dx, r.dy);
        EXPECT_NEAR(f.player.yaw, r.wantyaw, 1e-3) << r.dx << " " << r.dy;
        EXPECT_NEAR(f.player.pitch, r.wantpitch, 1e-3) << r.dx << " " << r.dy;
        EXPECT_GE(f.player.yaw, 0);
        // Yaw stays in a half-open range, so a full turn has to read 0 and never 360.
        EXPECT_LT(f.player.yaw, 360);
    }
}

TEST(MoveCommands, PlayerFollowsASeparateCameraUnlessDead) {
    for (int state : {CS_ALIVE, CS_DEAD}) {
        playerfixture f;
        dynent camera;
        cameraent = &camera;
        f.player.clientstate = (uint8_t)state;
        // Both start at the same yaw, so a living player ends at 53 whether it copies the camera
        // or turns by the same amount.
        f.player.yaw = camera.yaw = 50;
        mouselook(33, 33);
        EXPECT_NEAR(camera.yaw, 53, 1e-3);
        EXPECT_NEAR(f.player.yaw, state == CS_DEAD ? 50 : 53, 1e-3);
        EXPECT_NEAR(f.player.pitch, state == CS_DEAD ? 0 : -3, 1e-3);
    }
}

TEST(MoveCommands, PhysTestAndPlayerPos) {
    playerfixture f;
    f.player.position = vec(512, 256.5f, 526);
    f.player.contactstate = CONTACT_FLOOR;
    f.player.airtime = 0;
    f.player.floornormal = vec(0, 0, 1);
    dynent camera;
    camera.contactstate = CONTACT_FALL;
    camera.airtime = 120;
    // The second line of output is about the camera, so it needs a body whose contact and air time
    // differ from the player's.
    cameraent = &camera;
    testing::internal::CaptureStdout();
    runscript("phystest");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PHYS(pl): floor, air 0, floor: (0.000000, 0.000000, 1.000000), vel: (0.000000, 0.000000, "
                       "0.000000), g: (0.000000, 0.000000, 0.000000)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("PHYS(cam): fall, air 120,"), std::string::npos) << out;
    EXPECT_LT(out.find("PHYS(pl)"), out.find("PHYS(cam)"));

    char *pos = runscriptret("playerpos");
    // Stops the test here on null, before the string is compared. The result is an array the
    // caller must delete.
    ASSERT_NE(pos, nullptr);
    EXPECT_STREQ(pos, "512 256.5 526");
    delete[] pos;
    EXPECT_STREQ(contactstatenames[CONTACT_STEPUP], "step up");
}

} // namespace
