// The command line, the frame clock and its cap, game-time scaling, frame statistics and input filters.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/engine.h"
#include "game/game.h"
#include "net/net.h"
#include "render/render.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;

// Death tests end in dieerror; its dialog must never wait for a click during a test run, however the
// test binary is started.
const int nomessagebox = setenv("KM_MESSAGEBOX", "0", 1);

// Runs the option parser over a command line (the program name is added) and keeps the strings alive.
struct commandline {
    std::vector<std::string> args;
    // These point into the strings of args, so the constructor inserts the program name first,
    // before any address is taken. A later change to args could move the strings and leave the
    // pointers dangling. The closing null pointer follows the C convention for argv and is not
    // part of the count passed on.
    std::vector<char *> argv;
    explicit commandline(std::vector<std::string> a) : args(std::move(a)) {
        args.insert(args.begin(), "kestrelmoor");
        for (auto &s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        parsecommandline(int(args.size()), argv.data());
    }
};

struct OptionsTest : ::testing::Test {
    // The values lie in the order of vals in SetUp, and vars in TearDown must list the same
    // variables in the same order. A new setting needs a change in both lists, in this array's
    // size and in the loop bound of TearDown.
    int saved[11];
    engineoptions savedoptions;
    int savedpackagedirs = 0;
    const char *savedmodule = nullptr;
    fixedstring savedhome;

    void SetUp() override {
        int vals[] = {scr_w, scr_h, colorbits, depthbits, stencilbits, fsaa, vsync, shaders, shaderprecision, clientlimit, uploadrate};
        memcpy(saved, vals, sizeof(saved));
        savedoptions = startoptions;
        startoptions = engineoptions();
        // The count is enough to undo what a test adds: TearDown pops and frees the directories
        // above it and leaves the earlier ones alone.
        savedpackagedirs = packagedirs.length();
        savedmodule = moduleoption;
        copystring(savedhome, homedir);
        deferredargs.setsize(0);
        restartedwithr = false;
        scr_w = 1024;
        scr_h = 768;
    }
    void TearDown() override {
        int *vars[] = {&scr_w, &scr_h, &colorbits, &depthbits, &stencilbits, &fsaa, &vsync, &shaders, &shaderprecision, &clientlimit, &uploadrate};
        for (int i = 0; i < 11; i++) *vars[i] = saved[i];
        startoptions = savedoptions;
        while (packagedirs.length() > savedpackagedirs) freestring(packagedirs.pop());
        moduleoption = savedmodule;
        copystring(homedir, savedhome);
        deferredargs.setsize(0);
        restartedwithr = false;
    }
};

TEST_F(OptionsTest, WindowSizeFollowsTheOtherSideUnlessBothAreGiven) {
    // A side given alone sets the other at 4:3, after its own minimum of 320 or 200 has been
    // applied. So -w100 becomes 320 and gives 240, while -h100 becomes 200 and gives 200 x 4 / 3 =
    // 266, cut down from 266.67. That derived width is not raised to 320. With both sides given,
    // no ratio is applied: 640 stays beside 200.
    struct sizecase {
        std::vector<std::string> args;
        int w, h;
    } cases[] = {
        {{"-w1024"}, 1024, 768}, {{"-h600"}, 800, 600}, {{"-w100"}, 320, 240},      {{"-h100"}, 266, 200},
        {{"-w800", "-h600"}, 800, 600}, {{"-h600", "-w800"}, 800, 600}, {{"-w640", "-h100"}, 640, 200},
    };
    for (auto &c : cases) {
        // The parser overwrites both sizes, so without this reset a case would start from the
        // result of the one before.
        scr_w = 1024;
        scr_h = 768;
        commandline cl(c.args);
        EXPECT_EQ(scr_w, c.w) << c.args[0];
        EXPECT_EQ(scr_h, c.h) << c.args[0];
    }
}

TEST_F(OptionsTest, ShaderOptionStoresBothVariablesDirectly) {
    // Zero or a missing number turns shaders off. Otherwise shaders is 1 and the precision is the
    // number less one, at most 3: -f2 gives 1, and -f9 would give 8 but is held at 3.
    struct shadercase {
        const char *arg;
        int shaders, precision;
    } cases[] = {{"-f0", 0, 0}, {"-f1", 1, 0}, {"-f2", 1, 1}, {"-f9", 1, 3}, {"-f", 0, 0}};
    for (auto &c : cases) {
        commandline cl({c.arg});
        EXPECT_EQ(shaders, c.shaders) << c.arg;
        EXPECT_EQ(shaderprecision, c.precision) << c.arg;
    }
}

TEST_F(OptionsTest, VideoOptionsStoreWithoutRangeChecks) {
    commandline cl({"-a64", "-b8", "-s0", "-v1", "-z99", "-t"});
    EXPECT_EQ(fsaa, 64);
    EXPECT_EQ(colorbits, 8);
    EXPECT_EQ(stencilbits, 0);
    EXPECT_EQ(vsync, 1);
    EXPECT_EQ(depthbits, 99);
    EXPECT_TRUE(startoptions.windowed);
    EXPECT_FALSE(startoptions.dedicated);
    // The flag must be down again once the parser has returned.
    EXPECT_FALSE(parsingoptions);
}

TEST_F(OptionsTest, StartMapDropsThePackagesFolder) {
    struct mapcase {
        // The path is cut after the packages folder wherever that folder stands, so
        // other/packages/y leaves y. Backslashes count as separators and come out as forward
        // slashes. A path without the folder is kept whole.
        const char *arg, *map;
    } cases[] = {
        {"-lpackages/base/mymap", "base/mymap"}, {"-lmymap", "mymap"},
        {"-lpackages\\base\\mymap", "base/mymap"}, {"-l./packages/base/x", "base/x"},
        {"-lother/packages/y", "y"},
    };
    for (auto &c : cases) {
        commandline cl({c.arg});
        ASSERT_NE(startoptions.startmap, nullptr) << c.arg;
        EXPECT_STREQ(startoptions.startmap, c.map) << c.arg;
    }
}

TEST_F(OptionsTest, UnknownArgumentsAreDeferredInOrderAndHostOptionsTaken) {
    // Option letters are case-sensitive: -x is taken as a script, but -Xbig is unknown and
    // deferred, as are a lone dash and plain words. The script is the rest of the argument just as
    // it stands, which is why its leading space survives.
    commandline cl({"first", "-y3", "-c1000", "-gfps", "-", "-Xbig", "-u500", "-x echo hi", "-d", "last"});
    // This has to stop the test on a wrong count, because the loop below indexes five entries.
    ASSERT_EQ(deferredargs.length(), 5);
    const char *expect[] = {"first", "-y3", "-", "-Xbig", "last"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(deferredargs[i], expect[i]);
    EXPECT_EQ(clientlimit, 256);
    EXPECT_STREQ(moduleoption, "fps");
    EXPECT_EQ(uploadrate, 500);
    EXPECT_STREQ(startoptions.script, " echo hi");
    EXPECT_TRUE(startoptions.dedicated);
}

TEST_F(OptionsTest, ClientLimitOutOfRange) {
    // The two ends behave differently: zero and negative numbers fall back to 6, not to the
    // smallest limit of 1, whereas numbers that are too large are cut to 256.
    struct limitcase {
        const char *arg;
        int limit;
    } cases[] = {{"-c0", 6}, {"-c-5", 6}, {"-c1", 1}, {"-c256", 256}, {"-c1000", 256}};
    for (auto &c : cases) {
        commandline cl({c.arg});
        EXPECT_EQ(clientlimit, c.limit) << c.arg;
    }
}

TEST_F(OptionsTest, HomeAndPackageDirectoriesAreAnnouncedOnStandardOutput) {
    // The process id keeps test runs that overlap from sharing a folder.
    fs::path home = fs::temp_directory_path() / ("kmmainloop_home_" + std::to_string(getpid()));
    std::string homearg = "-q" + home.string();
    testing::internal::CaptureStdout();
    { commandline cl({homearg, "-kmypackages"}); }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Using home directory: " + home.string() + "\nAdding package directory: mypackages\n");
    // The stored directory ends in a slash, although the announcement prints it as it was given.
    // The package directory below is treated the same way.
    EXPECT_EQ(std::string(homedir), home.string() + "/");
    ASSERT_EQ(packagedirs.length(), savedpackagedirs + 1);
    EXPECT_STREQ(packagedirs.last(), "mypackages/");
    fs::remove_all(home);
}

// -r runs its file where it stands: options before it lose to the file, options after it win, and
// the file's restart-only settings print no notice.
TEST_F(OptionsTest, RestartFileRunsAtOnce) {
    fs::path home = fs::temp_directory_path() / ("kmmainloop_r_" + std::to_string(getpid()));
    fs::create_directories(home);
    // This is the file that -r runs when no name follows it. The home option comes first in the
    // cases below because -r runs its file on the spot and the file lies in that home directory.
    std::ofstream(home / "init.cfg") << "colorbits 16\nscr_w 900\n";
    std::ofstream(home / "video.cfg") << "colorbits 32\n";
    std::string homearg = "-q" + home.string();
    // The loop at the end reads from index 0 and stops at this mark, so older notices in the
    // console cannot fail the test. It relies on newer lines having the lower indexes.
    consoleprint("mainloop mark");

    // In the first case 24 is set and then replaced by the file's 16; in the second the file sets
    // 16 and the later option makes it 24. The third names its own file, which sets 32.
    struct rcase {
        std::vector<std::string> args;
        int colorbits;
    } cases[] = {
        {{homearg, "-b24", "-r"}, 16},
        {{homearg, "-r", "-b24"}, 24},
        {{homearg, "-rvideo.cfg"}, 32},
    };
    testing::internal::CaptureStdout();
    for (auto &c : cases) {
        colorbits = 0;
        restartedwithr = false;
        commandline cl(c.args);
        EXPECT_EQ(colorbits, c.colorbits) << c.args[1];
        EXPECT_TRUE(restartedwithr);
    }
    testing::internal::GetCapturedStdout();
    // The width is not reset between cases, so this value comes from init.cfg in the first two;
    // video.cfg does not touch it.
    EXPECT_EQ(scr_w, 900);
    for (int i = 0; i < consolelines.length() && !strstr(consolelines[i], "mainloop mark"); i++)
        EXPECT_EQ(strstr(consolelines[i], "Please restart"), nullptr) << consolelines[i];
    fs::remove_all(home);
}

// The carries are globals that live on between calls, so they are cleared on both sides of a test.
// A leftover remainder would shift the expected times by a millisecond.
struct ClockTest : ::testing::Test {
    int savedmaxfps = maxfps, savedspeed = gamespeed, savedpaused = paused, savedreal = realmillis;
    int savederror = clockerror, savedfix = clockfix;
    void SetUp() override {
        fpscarry = speedcarry = 0;
        clockbase = clockoffset = 0;
    }
    void TearDown() override {
        maxfps = savedmaxfps;
        gamespeed = savedspeed;
        paused = savedpaused;
        realmillis = savedreal;
        clockerror = savederror;
        clockfix = savedfix;
        fpscarry = speedcarry = 0;
        clockbase = clockoffset = 0;
    }
};

TEST_F(ClockTest, FrameRateCapWaitsOutTheFrameAndCarriesTheRemainder) {
    maxfps = 200;
    int now = 1001;
    // 200 fps means 5 ms a frame. One has passed, so the wait is 4, and now is moved on by the
    // same amount for the caller.
    EXPECT_EQ(limitfps(now, 1000, false), 4);
    EXPECT_EQ(now, 1005);

    // A slow frame waits nothing and drops the carry.
    maxfps = 30;
    fpscarry = 20;
    now = 1050;
    EXPECT_EQ(limitfps(now, 1000, false), 0);
    EXPECT_EQ(now, 1050);
    EXPECT_EQ(fpscarry, 0);

    // At 30 fps, 30 instant frames take exactly one second.
    int start = 5000, last = start;
    // 1000 / 30 is 33 with 10 left over. The carry reaches 30 on every third frame and adds a
    // millisecond, so the waits run 33, 33, 34 and ten such groups make 1000.
    for (int i = 0; i < 30; i++) {
        now = last;
        limitfps(now, last, false);
        last = now;
    }
    EXPECT_EQ(last - start, 1000);
    EXPECT_EQ(fpscarry, 0);
}

TEST_F(ClockTest, GameTimeScalesWithTheCarry) {
    gamespeed = 50;
    int got[6];
    for (int &g : got) g = scaleframetime(15, false);
    // 15 x 50 = 750 gives 7 ms and carries 50; the next frame has 750 + 50 = 800, which gives 8
    // and carries nothing.
    int want[6] = {7, 8, 7, 8, 7, 8};
    for (int i = 0; i < 6; i++) EXPECT_EQ(got[i], want[i]) << i;

    gamespeed = 100;
    speedcarry = 0;
    EXPECT_EQ(scaleframetime(5000, false), 200);
    // With true as the second argument the frame time comes back unscaled and without the cap of
    // 200.
    EXPECT_EQ(scaleframetime(5000, true), 5000);
    // A stall of an hour at the highest speed neither overflows nor passes the cap.
    gamespeed = 1000;
    // The product is 3.6 billion, more than a 32-bit int can hold, so it needs a wider type before
    // the cap is applied.
    EXPECT_EQ(scaleframetime(3600000, false), 200);
}

TEST_F(ClockTest, PausedGameTimeStandsStillButKeepsTheCarry) {
    paused = 1;
    gamespeed = 50;
    EXPECT_EQ(scaleframetime(15, false), 0);
    EXPECT_EQ(speedcarry, 50);
    EXPECT_EQ(scaleframetime(15, false), 0);
    EXPECT_EQ(speedcarry, 0);
    // True also bypasses the pause and the half speed.
    EXPECT_EQ(scaleframetime(15, true), 15);
}

// The frame-time path as the loop runs it: while paused, gamemillis and the sleep queue stand still.
TEST_F(ClockTest, PausedSleepsDoNotComeDue) {
    // The fixture does not save gamemillis, so the test puts it back itself.
    int savedgame = gamemillis;
    paused = 1;
    int before = queuedsleeps();
    runscript("mainlooppausedfired = 0; sleep 10 [mainlooppausedfired = 1]");
    // Counting from before lets sleeps that were already queued stay out of the result.
    ASSERT_EQ(queuedsleeps(), before + 1);
    for (int i = 0; i < 5; i++) {
        gamemillis += scaleframetime(20, false);
        runduesleeps(gamemillis);
    }
    EXPECT_EQ(gamemillis, savedgame);
    EXPECT_EQ(queuedsleeps(), before + 1);
    EXPECT_STREQ(aliasvalue("mainlooppausedfired"), "0");

    paused = 0;
    // One unpaused frame of 20 ms is enough to pass the 10 ms sleep.
    gamemillis += scaleframetime(20, false);
    runduesleeps(gamemillis);
    EXPECT_EQ(queuedsleeps(), before);
    EXPECT_STREQ(aliasvalue("mainlooppausedfired"), "1");
    gamemillis = savedgame;
}

TEST_F(ClockTest, ClockCorrectionAndNoGoingBack) {
    // The clock does not return less than realmillis, so it starts at zero here to keep that floor
    // out of the first results.
    realmillis = 0;
    clockfix = 1;
    // The factor is in millionths: 1000 x 1010000 / 1000000 = 1010.
    clockerror = 1010000;
    EXPECT_EQ(frameclock(1000), 1010);
    clockerror = 990000;
    EXPECT_EQ(frameclock(1000), 990);
    clockfix = 0;
    clockbase = 500;
    clockoffset = 2000;
    // With the correction off, clockerror is ignored and the result is 1000 - 500 + 2000.
    EXPECT_EQ(frameclock(1000), 2500);
    realmillis = 9000;
    EXPECT_EQ(frameclock(1000), 9000);
}

TEST(FrameHistory, StatisticsAndClamping) {
    resetfpshistory();
    int fps, best, worst;
    fpsstats(fps, best, worst);
    EXPECT_EQ(fps, 1000);
    EXPECT_EQ(best, 0);
    EXPECT_EQ(worst, 0);

    for (int i = 0; i < 59; i++) addfpshistory(20);
    addfpshistory(10);
    // Sixty entries fill the ring, so the position is back at 0 and the next two overwrite the
    // oldest.
    EXPECT_EQ(fpshistorypos, 0);
    fpsstats(fps, best, worst);
    // The times add up to 59 x 20 + 10 = 1190 ms, so the average is 50 fps. The best frame, at 100
    // fps, lies 50 above it; the worst, at 50 fps, lies 0 below.
    EXPECT_EQ(fps, 60000 / 1190);
    EXPECT_EQ(best, 1000 / 10 - fps);
    EXPECT_EQ(worst, fps - 1000 / 20);

    addfpshistory(0);
    addfpshistory(5000);
    // Raising 0 to 1 keeps a frame time usable as a divisor.
    EXPECT_EQ(fpshistory[0], 1);
    EXPECT_EQ(fpshistory[1], 1000);
    EXPECT_EQ(fpshistorypos, 2);
    resetfpshistory();
}

TEST(InputFilters, MouseButtonRepeatsWithinOnePassAreDropped) {
    struct event {
        int type, button;
    };
    struct buttoncase {
        std::vector<event> events;
        int delivered;
    } cases[] = {
        {{{SDL_MOUSEBUTTONDOWN, 1}, {SDL_MOUSEBUTTONDOWN, 1}}, 1},
        {{{SDL_MOUSEBUTTONDOWN, 1}, {SDL_MOUSEBUTTONUP, 1}, {SDL_MOUSEBUTTONDOWN, 1}}, 3},
        {{{SDL_MOUSEBUTTONDOWN, 1}, {SDL_MOUSEBUTTONDOWN, 3}, {SDL_MOUSEBUTTONDOWN, 3}}, 2},
    };
    for (auto &c : cases) {
        // A fresh memory for each case stands for the start of a pass. An event is a repeat when
        // both type and button match the one before, so a release or another button in between
        // lets the next press through.
        buttonmemory last;
        int delivered = 0;
        for (auto &e : c.events)
            if (!repeatedbutton(last, e.type, e.button)) delivered++;
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST(InputFilters, FirstFiveMouseMotionsAreIgnored) {
    ignoredmotions = 5;
    for (int i = 0; i < 5; i++) EXPECT_FALSE(takemousemotion()) << i;
    EXPECT_TRUE(takemousemotion());
    // A second call shows that the count stops at zero instead of starting to ignore again.
    EXPECT_TRUE(takemousemotion());
}

TEST(VideoMode, FeatureMasksSkipWhatIsNotAskedFor) {
    int saved[3] = {depthbits, stencilbits, fsaa};
    struct maskcase {
        int depth, stencil, aa;
        // Bit 1 stands for depth, 2 for stencil and 4 for fsaa. A mask is skipped if it has a bit
        // whose setting is 0, so depth 24 alone leaves 1 and 0. The order runs from three features
        // through pairs and single ones down to 0, the plain fallback.
        std::vector<int> tried;
    } cases[] = {
        {0, 1, 0, {2, 0}},
        {24, 1, 4, {7, 6, 5, 3, 4, 2, 1, 0}},
        {24, 0, 0, {1, 0}},
        {0, 0, 2, {4, 0}},
    };
    for (auto &c : cases) {
        depthbits = c.depth;
        stencilbits = c.stencil;
        fsaa = c.aa;
        std::vector<int> tried;
        for (int m : videomasks)
            if (videomaskwanted(m)) tried.push_back(m);
        EXPECT_EQ(tried, c.tried);
    }
    depthbits = saved[0];
    stencilbits = saved[1];
    fsaa = saved[2];
}

} // namespace
