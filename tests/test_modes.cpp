// Game modes: the name table, the mode classes and every mode's spawn loadout.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/files.h"
#include "game/shooter/modes.h"
#include "game/shooter/shooter.h"

namespace {

// Checks the mode predicates, mode names and spawn grants against literal expected values. The
// class test calls each predicate through a function pointer over a range of mode numbers. The
// loadout tests go through spawnin, which runs spawnloadout on a fresh combatstate and copies the
// result into a plain struct for comparison. Random draws come from one shared generator, so those
// tests seed it just before a spawn and replay the same seed to predict or rule out draws.
typedef bool (*modeclass)(int);

// Each class with the modes it holds.
struct classrow {
    const char *name;
    modeclass test;
    // The full membership: a swept mode missing from this set must make the predicate return
    // false.
    std::set<int> modes;
};

const classrow classes[] = {
    {"multiplayer", ismultiplayermode, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {"coopedit", iscoopeditmode, {1}},
    {"team", isteammode, {3, 5, 7, 9, 11, 12, 13, 14}},
    {"insta", isinstamode, {4, 5, 8, 9, 13, 16}},
    {"efficiency", isefficiencymode, {6, 7}},
    {"arena", isarenamode, {8, 9, 10, 11}},
    {"tactics", istacticsmode, {10, 11}},
    {"capture", iscapturemode, {12, 13, 14}},
    {"regencapture", isregencapturemode, {14}},
    {"assassin", isassassinmode, {15, 16}},
    {"noitems", isnoitemsmode, {4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 16}},
    {"sp", isspmode, {-5, -4, -2, -1}},
    {"dmsp", isdmspmode, {-4, -1}},
    {"classicsp", isclassicspmode, {-5, -2}},
    {"slowmo", isslowmomode, {-5, -4}},
    {"demo", isdemomode, {-3}},
};

TEST(GameModes, EveryClassHoldsExactlyItsModes) {
    // The sweep runs past both ends of the named modes, -5 to 16, so a predicate with an
    // open-ended comparison fails here too.
    for (const classrow &c : classes)
        for (int mode = -8; mode <= 20; mode++)
            EXPECT_EQ(c.test(mode), c.modes.count(mode) > 0) << c.name << " mode " << mode;
}

TEST(GameModes, NamesAndUnknown) {
    EXPECT_STREQ(modename(-5), "slowmo SP");
    EXPECT_STREQ(modename(-3), "demo");
    EXPECT_STREQ(modename(0), "ffa/default");
    EXPECT_STREQ(modename(12), "capture");
    EXPECT_STREQ(modename(16), "insta assassin");
    EXPECT_STREQ(modename(17), "unknown");
    EXPECT_STREQ(modename(-6), "unknown");
    // The set merges equal names, so two modes sharing one name leave it smaller than the range.
    std::set<std::string> names;
    for (int mode = MODE_FIRST; mode <= MODE_LAST; mode++) names.insert(modename(mode));
    EXPECT_EQ(names.size(), size_t(MODE_LAST - MODE_FIRST + 1));
}

// Guns 1..6 as a spawn grant carries them.
struct loadout {
    int health, armour, armourtype, gunselect;
    int ammo[6];
};

// Expectations here don't stop the run, so the caller gets a loadout even after a mismatch. Where
// guns are drawn, the caller must seed first.
loadout spawnin(int mode) {
    combatstate s;
    spawnloadout(s, mode);
    EXPECT_EQ(s.ammo[0], 1) << "the fist keeps its one round, mode " << mode;
    EXPECT_EQ(s.maxhealth, 100);
    EXPECT_EQ(s.quadmillis, 0);
    EXPECT_EQ(s.gunwait, 0);
    // The returned struct has no room for these guns, so they are checked here.
    for (int g = 7; g < NUMGUNS; g++) EXPECT_EQ(s.ammo[g], 0);
    loadout l{s.health, s.armour, s.armourtype, s.gunselect, {}};
    // Shifts by one: gun 1 lands in ammo[0], gun 6 in ammo[5].
    for (int g = 1; g <= 6; g++) l.ammo[g - 1] = s.ammo[g];
    return l;
}

void expectloadout(int mode, const loadout &want) {
    loadout got = spawnin(mode);
    EXPECT_EQ(got.health, want.health) << "mode " << mode;
    EXPECT_EQ(got.armour, want.armour) << "mode " << mode;
    EXPECT_EQ(got.armourtype, want.armourtype) << "mode " << mode;
    EXPECT_EQ(got.gunselect, want.gunselect) << "mode " << mode;
    for (int g = 0; g < 6; g++) EXPECT_EQ(got.ammo[g], want.ammo[g]) << "mode " << mode << " gun " << g + 1;
}

TEST(SpawnLoadout, FixedRowsDrawNothing) {
    const loadout insta = {1, 0, 0, 4, {0, 0, 0, 100, 0, 0}};
    const loadout plain = {100, 0, 0, 6, {0, 0, 0, 0, 1, 40}};
    const loadout sp = {100, 0, 0, 6, {0, 0, 0, 0, 1, 80}};
    const loadout efficiency = {100, 100, 1, 2, {20, 20, 10, 10, 20, 0}};
    // Armour type 1 is expected even though the armour amount is 0.
    const loadout regen = {100, 0, 1, 6, {0, 0, 0, 0, 1, 40}};
    // Mode numbers outside the named range, 17 and -6, expect the plain row. The references bind
    // to the locals above, which outlive the table.
    const struct {
        int mode;
        const loadout &want;
    } rows[] = {
        {4, insta}, {5, insta}, {8, insta}, {9, insta}, {13, insta}, {16, insta},
        {0, plain}, {1, plain}, {2, plain}, {3, plain}, {15, plain}, {-3, plain}, {17, plain}, {-6, plain},
        {-5, sp}, {-4, sp}, {-2, sp}, {-1, sp},
        {6, efficiency}, {7, efficiency}, {14, regen},
    };
    for (const auto &r : rows) {
        // Records the first number after seed 7, then rewinds. If the spawn drew even once, the
        // later randomint call would return a different number.
        randomseed(7);
        uint32_t next = randomint();
        randomseed(7);
        expectloadout(r.mode, r.want);
        EXPECT_EQ(randomint(), next) << "mode " << r.mode << " drew a random number";
    }
}

// The guns a seed gives, drawn as the loadout draws them.
void expecteddraw(uint32_t seed, int &first, int &second) {
    randomseed(seed);
    // The mask keeps 24 bits, so the value fits a non-negative int; the remainder plus one gives
    // guns 1 to 5. A masked value of 7 gives gun 3.
    first = int((randomint() & 0xFFFFFF) % 5) + 1;
    do second = int((randomint() & 0xFFFFFF) % 5) + 1;
    while (second == first);
}

TEST(SpawnLoadout, TacticsAndCaptureDrawTwoDifferentGuns) {
    // Indexed by gun number; slot 0 is filler.
    const int base[] = {0, 10, 20, 5, 5, 10};
    bool redrawn = false;
    std::set<int> seen;
    for (int mode : {10, 11, 12}) {
        // Capture grants the base ammo, the other two modes double it: a drawn gun 2 has 20 rounds
        // in mode 12 and 40 in mode 10.
        int k = mode == 12 ? 1 : 2;
        for (uint32_t seed = 1; seed <= 40; seed++) {
            int first, second;
            expecteddraw(seed, first, second);
            // Replays the seed, skips the first draw and notes whether the second repeats it,
            // which forces a redraw.
            randomseed(seed);
            randomint();
            redrawn |= int((randomint() & 0xFFFFFF) % 5) + 1 == first;
            randomseed(seed);
            loadout got = spawnin(mode);
            EXPECT_EQ(got.health, 100);
            EXPECT_EQ(got.armour, 100);
            EXPECT_EQ(got.armourtype, 1);
            EXPECT_EQ(got.gunselect, first) << "mode " << mode << " seed " << seed;
            for (int g = 1; g <= 5; g++) {
                int want = g == first || g == second ? k * base[g] : 0;
                // Modes 10 and 11 add one round to gun 5 whether drawn or not: 21 when drawn, 1
                // otherwise.
                if (mode != 12 && g == 5) want++;
                EXPECT_EQ(got.ammo[g - 1], want) << "mode " << mode << " seed " << seed << " gun " << g;
            }
            EXPECT_EQ(got.ammo[5], 80);
            seen.insert(first);
            seen.insert(second);
        }
    }
    // Without such a seed, the loop would never exercise the redraw.
    EXPECT_TRUE(redrawn) << "no seed made the second draw repeat the first";
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5}));
}

} // namespace
