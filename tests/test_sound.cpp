// Sound: levels and panning, registration, playing through the mixer, map sounds, music, and the
// samples that really reach SDL's disk audio output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "fakeentities.h"
#include "game/game.h"
#include "ui/sound.h"
#include "ui/ui.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/worldcommands.h"

namespace {

namespace fs = std::filesystem;

// Builds a mono, 16-bit PCM WAV at 22050 samples a second in memory and writes it in one go,
// creating the parent folders first. For 0.2 seconds n is 4410, so the data chunk holds 8820 bytes
// and the RIFF size field is 36 + 8820 = 8856, which counts everything after the first eight
// bytes.
void writetone(const fs::path &p, float seconds, float freq) {
    fs::create_directories(p.parent_path());
    int n = int(seconds * 22050);
    std::string b = "RIFF";
    // The bytes go out lowest first whatever the host's byte order, as RIFF requires. put16 takes
    // an int so that negative samples keep their two's complement low 16 bits.
    auto put32 = [&b](uint32_t v) { for (int i = 0; i < 4; i++) b += char((v >> (8 * i)) & 0xFF); };
    auto put16 = [&b](int v) { b += char(v & 0xFF); b += char((v >> 8) & 0xFF); };
    put32(36 + n * 2);
    b += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(22050);
    // Bytes per second: 22050 samples of 2 bytes. It has to change together with the rate, the
    // channel count and the sample width around it.
    put32(44100);
    put16(2);
    put16(16);
    b += "data";
    put32(n * 2);
    for (int i = 0; i < n; i++) put16(int(20000 * sinf(2 * 3.14159265f * freq * i / 22050)));
    std::ofstream(p, std::ios::binary) << b;
}

// The result string belongs to the caller, so it is copied before being freed; a script without a
// result gives an empty string here.
std::string runret(const char *script) {
    char *r = runscriptret(script);
    std::string s = r ? r : "";
    freestring(r);
    return s;
}

// Searches from index 0, where the tests expect the newest line. With lines at 1 the text must
// therefore be in the very last message, which also proves that nothing was printed after it.
bool consolehas(const char *text, int lines = 3) {
    for (int i = 0; i < consolelines.length() && i < lines; i++)
        if (strstr(consolelines[i], text)) return true;
    return false;
}

struct testentities : fakeentities {
    ~testentities() override { ents.deletecontents(); }
    // num is the index into mapsounds, not into gamesounds. The entity must come from new, because
    // the destructor deletes whatever the list holds.
    worldentity *addsound(vec o, int num, int radius, int core) {
        worldentity *e = new worldentity;
        e->o = o;
        e->type = ET_SOUND;
        e->attr1 = (int16_t)num;
        e->attr2 = (int16_t)radius;
        e->attr3 = (int16_t)core;
        ents.add(e);
        return e;
    }
};

// The camera body at the origin facing -y; sound variables at their defaults; the sound lists empty.
struct SoundTest : ::testing::Test {
    dynent camera;
    dynent *savedcamera = nullptr;
    icliententities *savedents = nullptr;
    testentities ents;
    fs::path home;
    // Points the engine's globals at members of this fixture and keeps the old values, which
    // TearDown must put back before those members are destroyed.
    void SetUp() override {
        savedcamera = cameraent;
        savedents = cliententities;
        cameraent = &camera;
        camera.yaw = 0;
        cliententities = &ents;
        soundvol = 255;
        musicvol = 128;
        stereo = 1;
        maxsoundsatonce = 5;
        soundchans = 32;
        // Moves to a fresh millisecond, so sounds counted by an earlier test cannot use up this
        // test's allowance under maxsoundsatonce.
        realmillis += 1000;
        soundsthisframe = 0;
        clearsounds();
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kmsoundXXXXXX";
        home = mkdtemp(tmpl);
    }
    void TearDown() override {
        // Runs after every test, including those that never opened a device or already shut it
        // down, so shutdownaudio has to accept being called in either state.
        shutdownaudio();
        usehomedir("");
        cameraent = savedcamera;
        cliententities = savedents;
        fs::remove_all(home);
    }
    // The mixer thread is held still, so nothing ends by itself while a test looks at it.
    void openaudio() {
        startaudio();
        ASSERT_FALSE(nosound) << "the dummy audio driver should open";
        SDL_PauseAudio(1);
    }
    void usehome() { usehomedir(home.c_str()); }
};

// One row of inputs and expected outputs for soundlevels. chanvol is on the mixer's scale of 0 to
// 128, and pan runs from 0 (left) through 127 (centre) to 255 (right). A chanvol of -1 is a
// marker, not an expected level: it says the row is a map sound although its radius is 0, and that
// silence is expected.
struct levelcase {
    const char *what;
    vec source;
    float yaw;
    int core, radius; // radius 0: a game sound
    int vol;
    int stereo;
    int chanvol, pan;
};

TEST_F(SoundTest, LevelsFollowDistanceAndDirection) {
    // The expected volumes fit a straight fall-off. A game sound fades over 340 units: at 50
    // units, 128 * 290 / 340 is 109. A map sound is full inside its core and fades from there to
    // its radius: at 30 units with core 20 and radius 100, 10 of 80 units are used up, so 128 * 70
    // / 80 is 112. Volume 100 of 255 gives 50.
    const levelcase cases[] = {
        {"at the listener, full volume", vec(0, 0, 0), 0, 0, 0, 255, 1, 128, 127},
        {"at the listener, default volume", vec(0, 0, 0), 0, 0, 0, 100, 1, 50, 127},
        {"game sound at 170 ahead: half", vec(0, -170, 0), 0, 0, 0, 255, 1, 64, 127},
        {"game sound at 340: silent", vec(0, 340, 0), 0, 0, 0, 255, 1, 0, 127},
        {"game sound beyond 340 stays silent", vec(0, 0, 900), 0, 0, 0, 255, 1, 0, 127},
        {"to the left: all left", vec(-50, 0, 0), 0, 0, 0, 255, 1, 109, 0},
        {"to the right: all right", vec(50, 0, 0), 0, 0, 0, 255, 1, 109, 255},
        {"left after turning 90 degrees", vec(0, -50, 0), 90, 0, 0, 255, 1, 109, 0},
        {"straight above: centred", vec(0, 0, 50), 0, 0, 0, 255, 1, 109, 127},
        {"stereo off: centred", vec(-50, 0, 0), 0, 0, 0, 255, 0, 109, 127},
        {"map sound inside its core: full and centred", vec(10, 0, 0), 0, 20, 100, 255, 1, 128, 127},
        {"map sound outside its core leans", vec(30, 0, 0), 0, 20, 100, 255, 1, 112, 255},
        {"map sound halfway out of the core", vec(0, 60, 0), 0, 20, 100, 255, 1, 64, 127},
        {"map sound at its radius: silent", vec(0, 100, 0), 0, 20, 100, 255, 1, 0, 127},
        {"map sound without core, halfway", vec(0, 50, 0), 0, 0, 100, 255, 1, 64, 127},
        {"map sound of radius 0 (map data)", vec(0, 5, 0), 0, 0, 0, 255, 1, -1, 127},
    };
    for (const levelcase &c : cases) {
        camera.yaw = c.yaw;
        stereo = c.stereo;
        // The entity supplies only core and radius. Its own position is left alone, since the
        // place of the sound is passed separately as loc.
        worldentity e;
        e.type = ET_SOUND;
        e.attr2 = (int16_t)c.radius;
        e.attr3 = (int16_t)c.core;
        bool mapsound = c.radius || c.chanvol < 0;
        // A source at the origin is passed as a null position, so the rows at the listener test
        // the case of a sound without a place.
        const vec *loc = c.source.x || c.source.y || c.source.z ? &c.source : nullptr;
        // No row expects -2, so an output that soundlevels leaves unwritten fails the comparison.
        int chanvol = -2, pan = -2;
        soundlevels(c.vol, loc, mapsound ? &e : nullptr, chanvol, pan);
        if (c.chanvol >= 0) EXPECT_EQ(chanvol, c.chanvol) << c.what;
        else EXPECT_EQ(chanvol, 0) << c.what;
        EXPECT_EQ(pan, c.pan) << c.what;
    }
    // Halfway between ahead and the left ear leans left.
    camera.yaw = 0;
    stereo = 1;
    // 45 degrees to the left at yaw 0. A pan following the sine of the angle would be about 127 *
    // (1 - 0.707) = 37; the bounds leave room for another smooth curve but exclude both hard left
    // and centre.
    vec halfleft(-50, -50, 0);
    int chanvol, pan;
    soundlevels(255, &halfleft, nullptr, chanvol, pan);
    EXPECT_GT(pan, 20);
    EXPECT_LT(pan, 60);
}

// Registering needs no open device. Each call appends a slot and returns its index, even for a
// name already present, while slots with the same name point to one shared sample. A volume of 0
// is stored as 100.
TEST_F(SoundTest, RegistrationNumbersAndSharesSamples) {
    EXPECT_EQ(runret("registersound sndtest/a 0"), "0");
    EXPECT_EQ(runret("registersound sndtest/b 200"), "1");
    EXPECT_EQ(runret("registersound sndtest/a 50"), "2");
    ASSERT_EQ(gamesounds.length(), 3);
    EXPECT_EQ(gamesounds[0].volume, 100);
    EXPECT_EQ(gamesounds[1].volume, 200);
    EXPECT_EQ(gamesounds[0].sample, gamesounds[2].sample);
    EXPECT_NE(gamesounds[0].sample, gamesounds[1].sample);
    // Three slots but two distinct names, so two samples.
    EXPECT_EQ(soundsamples.numelems, 2);

    // The use limit as given to mapsound and as stored: a negative number becomes 0, while 0
    // becomes 1.
    const struct {
        int given, kept;
    } limits[] = {{-5, 0}, {-1, 0}, {0, 1}, {1, 1}, {3, 3}};
    for (const auto &l : limits) {
        fixedstring cmd;
        formatstr(cmd, "mapsound sndtest/a 0 %d", l.given);
        runscript(cmd);
        // Every mapsound command appends an entry, so the last one belongs to this row.
        EXPECT_EQ(mapsounds.last().maxuses, l.kept) << l.given;
    }
    // Map sounds draw on the same sample table as game sounds, so five more registrations of a
    // known name leave its size at 2.
    EXPECT_EQ(gamesounds[0].sample, mapsounds[0].sample);
    EXPECT_EQ(soundsamples.numelems, 2);
}

// With no device every operation is silent and harmless.
TEST_F(SoundTest, WithoutDeviceNothingHappens) {
    ASSERT_TRUE(nosound);
    runscript("registersound player/jump 0");
    // The mark must still be the newest console line at the end. That shows that neither the
    // unregistered number 999 nor the music's finishing command printed anything.
    consoleprint("sndtest mark");
    runscript("sound 0; sound 999; music sounds/items/health.wav [echo no]");
    // Placed at the listener and within its radius, so distance cannot be the reason it stays
    // silent.
    worldentity *e = ents.addsound(vec(0, 0, 0), 0, 100, 0);
    pollmapsounds();
    refreshsoundchannels();
    stopmapsounds();
    EXPECT_EQ(emitsound(0), -1);
    EXPECT_EQ(emitsoundnamed("player/jump"), -1);
    EXPECT_TRUE(consolehas("sndtest mark", 1));
    EXPECT_EQ(gamesounds[0].sample->chunk, nullptr);
    EXPECT_EQ(e->soundplaying, 0);
    EXPECT_EQ(currentmusic, nullptr);
}

TEST_F(SoundTest, BadNumbersAndFilesGiveOneLine) {
    openaudio();
    // A cap of 0 lifts the limit on sounds per millisecond. The clock stands still in this test,
    // so otherwise a later -1 could come from the cap instead of from the load failure under test.
    maxsoundsatonce = 0;
    runscript("sound 999");
    EXPECT_TRUE(consolehas("unregistered sound: 999", 1));
    runscript("sound -1");
    EXPECT_TRUE(consolehas("unregistered sound: -1", 1));

    usehome();
    runscript("registersound sndtest/late 0");
    EXPECT_EQ(emitsound(0), -1);
    // The message names the .ogg path even though a .wav of the same name is accepted afterwards.
    EXPECT_TRUE(consolehas("failed to load sample: packages/sounds/sndtest/late.ogg", 1));
    // Each play tries again, so a file that turns up later plays.
    writetone(home / "packages/sounds/sndtest/late.wav", 0.2f, 440);
    EXPECT_GE(emitsound(0), 0);
    EXPECT_NE(gamesounds[0].sample->chunk, nullptr);

    // A damaged file is reported like a missing one.
    fs::create_directories(home / "packages/sounds/sndtest");
    // The explicit length of 20 is needed because the literal contains zero bytes, at which a
    // plain C string would end. The file starts like a WAV and then has junk where the format
    // chunk's size belongs.
    std::ofstream(home / "packages/sounds/sndtest/broken.wav", std::ios::binary) << std::string("RIFF\x10\0\0\0WAVEfmt junk", 20);
    runscript("registersound sndtest/broken 0");
    EXPECT_EQ(emitsound(1), -1);
    EXPECT_TRUE(consolehas("failed to load sample: packages/sounds/sndtest/broken.ogg", 1));

    // A name may not climb out of the sounds folder, even to a good file.
    writetone(home / "outside.wav", 0.2f, 440);
    runscript("registersound ../../outside 0");
    EXPECT_EQ(emitsound(2), -1);
    ASSERT_GT(consolelines.length(), 0);
    // Matches the start and the end of the message separately, so the test does not fix how the
    // path between them is written.
    EXPECT_TRUE(strstr(consolelines[0], "failed to load sample: ") && strstr(consolelines[0], "outside.ogg")) << consolelines[0];
    EXPECT_EQ(gamesounds[2].sample->chunk, nullptr);
}

TEST_F(SoundTest, PlaysOnChannelsWithItsLevels) {
    openaudio();
    // The same name at two volumes gives slots 0 and 1; the second one's 0 is stored as 100, hence
    // the channel volumes 128 and 50 below.
    runscript("registersound player/jump 255; registersound player/jump 0");
    soundvol = 0;
    EXPECT_EQ(emitsound(0), -1);
    EXPECT_EQ(gamesounds[0].sample->chunk, nullptr) << "nothing loads while soundvol is 0";
    soundvol = 255;

    int chan = emitsound(0);
    ASSERT_GE(chan, 0);
    EXPECT_EQ(Mix_Volume(chan, -1), 128);
    int other = emitsound(1);
    ASSERT_GE(other, 0);
    EXPECT_EQ(Mix_Volume(other, -1), 50);
    // Without a position nothing is recorded for the frame update.
    EXPECT_TRUE(soundchannels.length() <= chan || !soundchannels[chan].inuse);

    vec far(0, -170, 0);
    // Starts a new count for the burst cap, as further down before the sounds played by name.
    realmillis += 10;
    int placed = emitsound(0, &far);
    ASSERT_GE(placed, 0);
    EXPECT_EQ(Mix_Volume(placed, -1), 64);
    ASSERT_TRUE(soundchannels.inrange(placed));
    EXPECT_TRUE(soundchannels[placed].inuse);
    // The recorded position stays put while the listener walks up to it.
    camera.position = vec(0, -170, 0);
    refreshsoundchannels();
    EXPECT_EQ(Mix_Volume(placed, -1), 128);
    Mix_HaltChannel(placed);
    // A halted channel keeps its entry until refreshsoundchannels notices that it has stopped.
    refreshsoundchannels();
    EXPECT_FALSE(soundchannels[placed].inuse);

    // Playing by name finds the registered entry of that volume or registers a new one.
    realmillis += 10;
    EXPECT_GE(emitsoundnamed("player/jump", nullptr, 255), 0);
    EXPECT_EQ(gamesounds.length(), 2);
    EXPECT_GE(emitsoundnamed("player/land", nullptr, 0), 0);
    ASSERT_EQ(gamesounds.length(), 3);
    EXPECT_STREQ(gamesounds[2].sample->name, "player/land");
    EXPECT_EQ(gamesounds[2].volume, 100);
}

TEST_F(SoundTest, BurstsAreCappedByMaxSoundsAtOnce) {
    openaudio();
    runscript("registersound player/jump 0");
    // Six attempts within one millisecond: caps of 5 and 2 let that many through, and 0 lets all
    // six through.
    const struct {
        int cap, played;
    } cases[] = {{5, 5}, {0, 6}, {2, 2}};
    for (const auto &c : cases) {
        maxsoundsatonce = c.cap;
        realmillis += 10;
        int played = 0;
        for (int i = 0; i < 6; i++)
            if (emitsound(0) >= 0) played++;
        EXPECT_EQ(played, c.played) << "maxsoundsatonce " << c.cap;
        // Channel -1 means all of them, so the next row starts with every mixer channel free.
        Mix_HaltChannel(-1);
    }
    // The count starts again at the next millisecond; map sounds are not counted.
    maxsoundsatonce = 1;
    realmillis += 10;
    EXPECT_GE(emitsound(0), 0);
    EXPECT_EQ(emitsound(0), -1);
    runscript("mapsound player/jump 0 -1");
    worldentity *e = ents.addsound(vec(0, 0, 0), 0, 100, 0);
    // Passing an entity makes the number an index into mapsounds and skips the cap, which the game
    // sound just above has already used up.
    EXPECT_GE(emitsound(0, nullptr, e), 0);
}

TEST_F(SoundTest, MapSoundsPlayNearTheirEntities) {
    openaudio();
    runscript("mapsound player/jump 255 1; mapsound player/land 0 -1");
    // near and twin share map sound 0, which allows one use, and are equally far from the
    // listener. near is first in the list, so it gets the channel.
    worldentity *near = ents.addsound(vec(50, 0, 0), 0, 100, 0);
    worldentity *twin = ents.addsound(vec(-50, 0, 0), 0, 100, 0);
    worldentity *far = ents.addsound(vec(0, 500, 0), 1, 100, 0);
    worldentity *other = ents.addsound(vec(0, 30, 0), 1, 100, 0);
    // A null entry and an entity of another type: the poll has to step over both.
    ents.ents.add(nullptr);
    worldentity *notsound = new worldentity;
    notsound->type = ET_LIGHT;
    ents.ents.add(notsound);

    pollmapsounds();
    EXPECT_TRUE(near->soundplaying);
    EXPECT_FALSE(twin->soundplaying) << "a sound with maximum uses 1 plays on one channel";
    EXPECT_FALSE(far->soundplaying);
    EXPECT_TRUE(other->soundplaying);
    EXPECT_EQ(mapsounds[0].uses, 1);
    EXPECT_EQ(Mix_Playing(-1), 2);
    int chan = -1;
    // The poll does not return channel numbers, so the channel is found through the entity
    // recorded for it.
    for (int i = 0; i < soundchannels.length(); i++)
        if (soundchannels[i].inuse && soundchannels[i].ent == near) chan = i;
    ASSERT_GE(chan, 0);
    EXPECT_EQ(Mix_Volume(chan, -1), 64); // halfway to its radius of 100
    pollmapsounds();
    EXPECT_EQ(Mix_Playing(-1), 2) << "a playing map sound is not restarted";

    // Once its channel has finished the sound can start again, here at the other entity.
    Mix_HaltChannel(chan);
    // The refresh clears the entity's playing flag and gives back the use; without that, twin
    // would stay blocked by the limit of 1.
    refreshsoundchannels();
    EXPECT_FALSE(near->soundplaying);
    EXPECT_EQ(mapsounds[0].uses, 0);
    // From here twin is 50 units away and near 150, beyond its radius of 100, so the freed use can
    // only go to twin.
    camera.position = vec(-100, 0, 0);
    pollmapsounds();
    EXPECT_TRUE(twin->soundplaying);
    EXPECT_FALSE(near->soundplaying);

    // This also empties the list of map sounds, so the numbers the entities still carry are
    // unregistered from now on.
    stopmapsounds();
    EXPECT_EQ(Mix_Playing(-1), 0);
    EXPECT_FALSE(twin->soundplaying);
    EXPECT_FALSE(other->soundplaying);
    EXPECT_TRUE(mapsounds.empty());
    for (int i = 0; i < soundchannels.length(); i++) EXPECT_FALSE(soundchannels[i].inuse);

    // A map naming an unregistered sound says so once, not every frame.
    consoleprint("sndtest mark");
    pollmapsounds();
    pollmapsounds();
    // Only twin is in range of the camera, so only number 0 is complained about. Finding the mark
    // within the newest two lines shows that two polls added no more than one line.
    EXPECT_TRUE(consolehas("unregistered sound: 0", 1));
    EXPECT_TRUE(consolehas("sndtest mark", 2));
}

TEST_F(SoundTest, MapSoundWithMissingFileIsReportedOnce) {
    openaudio();
    runscript("mapsound sndtest/nothing 0 0");
    ents.addsound(vec(0, 0, 0), 0, 100, 0);
    consoleprint("sndtest mark");
    pollmapsounds();
    pollmapsounds();
    EXPECT_TRUE(consolehas("failed to load sample: packages/sounds/sndtest/nothing.ogg", 1));
    EXPECT_TRUE(consolehas("sndtest mark", 2));
}

TEST_F(SoundTest, MusicPlaysOnceWithCommandLoopsWithout) {
    openaudio();
    runscript("sndtestdone = 0; music sounds/items/health.wav [sndtestdone = 1]");
    ASSERT_NE(currentmusic, nullptr);
    EXPECT_TRUE(Mix_PlayingMusic());
    // A refresh while the music is still playing must leave the finishing command waiting; the
    // refresh after the halt runs it and clears both music pointers.
    refreshsoundchannels();
    EXPECT_STREQ(aliasvalue("sndtestdone"), "0");
    Mix_HaltMusic(); // as if it had reached its end
    refreshsoundchannels();
    EXPECT_STREQ(aliasvalue("sndtestdone"), "1");
    EXPECT_EQ(currentmusic, nullptr);
    EXPECT_EQ(musicdonecmd, nullptr);

    runscript("music sounds/items/health.wav");
    ASSERT_NE(currentmusic, nullptr);
    EXPECT_EQ(musicdonecmd, nullptr);
    // musicvol 128 of 255 gives 64 on the mixer's scale of 128. The musicvol command below must
    // reach music that is already playing.
    EXPECT_EQ(Mix_VolumeMusic(-1), 64);
    runscript("musicvol 255");
    EXPECT_EQ(Mix_VolumeMusic(-1), 128);
    runscript("music \"\"");
    EXPECT_EQ(currentmusic, nullptr);
    EXPECT_FALSE(Mix_PlayingMusic());

    // Replacing music drops the old command.
    runscript("sndtestdone = 0; music sounds/items/health.wav [sndtestdone = 1]; music sounds/items/ammo.wav");
    Mix_HaltMusic();
    refreshsoundchannels();
    EXPECT_STREQ(aliasvalue("sndtestdone"), "0");

    runscript("music nosuchtune.ogg [sndtestdone = 2]");
    EXPECT_TRUE(consolehas("could not play music: packages/nosuchtune.ogg", 1));
    EXPECT_EQ(currentmusic, nullptr);
    // The path starts from packages, so one step up leads to the top folder; the message shows the
    // resolved name without the dots.
    runscript("music ../outside.wav");
    EXPECT_TRUE(consolehas("could not play music: outside.wav", 1));
    musicvol = 0;
    runscript("music sounds/items/health.wav");
    EXPECT_EQ(currentmusic, nullptr);
}

TEST_F(SoundTest, ShutdownEmptiesEverything) {
    openaudio();
    // The mixer is paused, so the sound and the music are both still active when everything is
    // shut down.
    runscript("registersound player/jump 0; mapsound player/land 0 0; sound 0; music sounds/items/health.wav");
    shutdownaudio();
    EXPECT_TRUE(nosound);
    EXPECT_TRUE(gamesounds.empty());
    EXPECT_TRUE(mapsounds.empty());
    EXPECT_EQ(soundsamples.numelems, 0);
    EXPECT_EQ(currentmusic, nullptr);
}

// The disk driver writes the mixed output to a file: what a listener would hear.
struct diskoutput {
    double left = 0, right = 0; // energy per channel
};

// Plays one sound through a real mixer run into a file and returns the energy of each side. A null
// source plays without a position. The mixer is not paused here, unlike in openaudio, because the
// sound has to run to its end.
diskoutput playtodisk(const fs::path &file, const vec *source) {
    // SDL reads these variables when audio is opened, so they must be set before startaudio. The
    // driver goes back to dummy straight afterwards, before the early return, so later tests do
    // not write to disk.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "5", 1);
    startaudio();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    diskoutput out;
    if (nosound) {
        ADD_FAILURE() << "the disk audio driver did not open";
        return out;
    }
    // Each run begins with empty lists because the previous one ended in shutdownaudio, so this
    // registration is number 0 every time.
    runscript("registersound items/quad 255");
    realmillis += 1000;
    int chan = emitsound(0, source);
    EXPECT_GE(chan, 0);
    // The wait is bounded, so a stuck mixer gives a failed expectation instead of a hanging test
    // run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (chan >= 0 && Mix_Playing(chan) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(chan >= 0 && Mix_Playing(chan)) << "the sound never finished";
    // Closes the device first, so the file is complete before it is read.
    shutdownaudio();
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A frame is four bytes, left then right, each a 16-bit sample with the low byte first. The
    // condition drops an incomplete frame at the end.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        // The bytes go through uint8_t because a signed char of 0x80 or more would spread its sign
        // over the high byte.
        int16_t l = int16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        int16_t r = int16_t(uint8_t(bytes[i + 2]) | (uint8_t(bytes[i + 3]) << 8));
        out.left += double(l) * l;
        out.right += double(r) * r;
    }
    return out;
}

TEST_F(SoundTest, DiskOutputIsLouderOnTheSourcesSide) {
    // Both sources are ahead and 45 degrees to a side, about 85 units away, so the quieter side
    // may still carry some sound.
    vec left(-60, -60, 0), right(60, -60, 0);
    diskoutput l = playtodisk(home / "left.raw", &left);
    diskoutput r = playtodisk(home / "right.raw", &right);
    diskoutput c = playtodisk(home / "centre.raw", nullptr);
    EXPECT_GT(l.left, 0);
    // Energy grows with the square of the amplitude, so a factor of 4 means the near side has at
    // least twice the amplitude.
    EXPECT_GT(l.left, 4 * l.right);
    EXPECT_GT(r.right, 4 * r.left);
    EXPECT_GT(c.left, 0);
    EXPECT_NEAR(c.left / c.right, 1.0, 0.1);
    // Nearer the listener means louder overall.
    EXPECT_GT(c.left + c.right, l.left + l.right);
}

} // namespace
