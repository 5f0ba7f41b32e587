// Map-model triggers stepped against the local player, fired by tag, and the map's level aliases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine.h"
#include "fakeentities.h"
#include "fakegameclient.h"
#include "testworld.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/worldcommands.h"

namespace {

// Notes every sound and trigger the game is told of, by entity index.
struct triggerentities : fakeentities {
    std::vector<int> sounds, triggered;
    int indexof(const worldentity &e) {
        for (int i = 0; i < ents.length(); i++)
            if (ents[i] == &e) return i;
        return -1;
    }
    void entitysound(worldentity &e) override { sounds.push_back(indexof(e)); }
    void triggerentity(worldentity &e) override { triggered.push_back(indexof(e)); }
    void clear() {
        while (!ents.empty()) delete ents.pop();
    }
    ~triggerentities() override { clear(); }
};

struct Triggers : testing::Test {
    scopedworld world{10};
    fakegameclient client;
    triggerentities ents;
    dynent player;
    scopedgameclient installed{&client, &ents};
    int savedmillis = gamemillis;

    void SetUp() override {
        localplayer = &player;
        client.bodies.add(&player);
        away();
        runscript("tlog = []");
    }
    void TearDown() override {
        gamemillis = savedmillis;
        for (const char *a : {"level_trigger_5", "level_trigger_7", "tlog"}) runscript((std::string(a) + " = []").c_str());
    }
    int add(int type, int tag, const vec &o) {
        worldentity *e = new worldentity;
        e->type = ET_MAPMODEL;
        e->o = o;
        e->attr3 = (int16_t)type;
        e->attr4 = (int16_t)tag;
        ents.ents.add(e);
        return ents.ents.length() - 1;
    }
    worldentity &ent(int i) { return *ents.ents[i]; }
    int state(int i) { return ent(i).triggerstate; }
    // The player's feet on the entity, or far from every trigger.
    void near(int i) { player.position = ent(i).o + vec(0, 0, player.eyeheight); }
    void away() { player.position = vec(900, 900, 900); }
    void frame(int millis) {
        gamemillis = millis;
        bumpbodygrid();
        scantriggers();
    }
    // The player comes near at 1000 ms and stays through the opening.
    void approachandwait(int i) {
        near(i);
        frame(1000);
        frame(2000);
    }
    // Logs each run of a level alias: the triggerstate it saw.
    void logalias(int tag) {
        runscript(("level_trigger_" + std::to_string(tag) + " = [tlog = (concat $tlog $triggerstate)]").c_str());
    }
    std::string tlog() {
        std::string s = aliasvalue("tlog");
        return s.empty() ? s : s.substr(1); // concat's blank before the first
    }
};

TEST_F(Triggers, OneShotFiresExactlyOnce) {
    int t = add(1, 5, vec(100, 100, 100));
    logalias(5);
    near(t);
    frame(100);
    EXPECT_EQ(state(t), TRIGGER_OPENING);
    // Standing on, leaving and coming back over many seconds: nothing more.
    for (int ms = 200; ms < 10000; ms += 300) {
        if ((ms / 1000) % 2) away();
        else near(t);
        frame(ms);
    }
    EXPECT_EQ(state(t), TRIGGER_REST);
    EXPECT_EQ(ents.triggered, std::vector<int>{t});
    EXPECT_TRUE(ents.sounds.empty()); // type 1 plays no sound
    EXPECT_EQ(tlog(), "1");
}

TEST_F(Triggers, ReachIsMeasuredFromTheFeet) {
    // Type 5 reaches 12 units, type 9 (large) 20; the player's radius counts.
    struct reachcase {
        int type;
        float dist; // from the feet to the entity
        bool fires;
    } cases[] = {{5, 12 + 4.1f - 0.1f, true}, {5, 12 + 4.1f + 0.1f, false}, {9, 20 + 4.1f - 0.1f, true}, {9, 20 + 4.1f + 0.1f, false}};
    for (const reachcase &rc : cases) {
        SCOPED_TRACE(testing::Message() << rc.type << " " << rc.dist);
        ents.clear();
        int t = add(rc.type, 0, vec(100, 100, 100));
        player.position = vec(100 + rc.dist, 100, 100 + player.eyeheight);
        frame(500);
        EXPECT_EQ(state(t) == TRIGGER_OPENING, rc.fires);
    }
    // Nothing while the player is not alive.
    ents.clear();
    int t = add(5, 0, vec(100, 100, 100));
    near(t);
    player.clientstate = CS_DEAD;
    frame(600);
    EXPECT_EQ(state(t), TRIGGER_REST);
    player.clientstate = CS_ALIVE;
}

TEST_F(Triggers, HoldingTypeStaysOpen) {
    int t = add(3, 0, vec(100, 100, 100));
    near(t);
    frame(1000);
    frame(1999);
    EXPECT_EQ(state(t), TRIGGER_OPENING);
    frame(2000);
    EXPECT_EQ(state(t), TRIGGER_HELD);
    away();
    frame(30000);
    near(t);
    frame(31000);
    frame(40000);
    EXPECT_EQ(state(t), TRIGGER_HELD);
    EXPECT_EQ(ents.triggered.size(), 1u);
}

TEST_F(Triggers, ToggleOpensAndClosesOnEachApproach) {
    int t = add(7, 5, vec(100, 100, 100));
    logalias(5);
    approachandwait(t);
    ASSERT_EQ(state(t), TRIGGER_HELD);
    frame(3000); // still near: held
    EXPECT_EQ(state(t), TRIGGER_HELD);
    away();
    frame(4000);
    near(t);
    frame(4100);
    EXPECT_EQ(state(t), TRIGGER_CLOSING);
    frame(5100);
    EXPECT_EQ(state(t), TRIGGER_REST);
    frame(6000); // near, but spent until the player has left
    EXPECT_EQ(state(t), TRIGGER_REST);
    away();
    frame(6100);
    near(t);
    frame(6200);
    EXPECT_EQ(state(t), TRIGGER_OPENING);
    EXPECT_EQ(ents.triggered, (std::vector<int>{t, t, t}));
    EXPECT_EQ(tlog(), "1 0 1");
}

TEST_F(Triggers, TimedReturnWaitsSixSecondsAndForTheWayToClear) {
    int t = add(10, 0, vec(100, 100, 100));
    approachandwait(t);
    ASSERT_EQ(state(t), TRIGGER_HELD);
    away();
    frame(6999);
    EXPECT_EQ(state(t), TRIGGER_HELD);
    // A body standing in it keeps it open.
    dynent monster;
    monster.bodytype = BT_AI;
    monster.position = ent(t).o + vec(3, 0, monster.eyeheight);
    client.bodies.add(&monster);
    frame(7000);
    frame(12000);
    EXPECT_EQ(state(t), TRIGGER_HELD);
    client.bodies.pop();
    frame(12100);
    EXPECT_EQ(state(t), TRIGGER_CLOSING);
    EXPECT_EQ(ents.sounds, (std::vector<int>{t, t}));
    frame(13100);
    EXPECT_EQ(state(t), TRIGGER_REST);
}

TEST_F(Triggers, FinishingTypeIsDoneAfterOneTransition) {
    int t = add(12, 0, vec(100, 100, 100));
    approachandwait(t);
    EXPECT_EQ(state(t), TRIGGER_FINISHED);
    away();
    frame(9000);
    near(t);
    frame(10000);
    EXPECT_EQ(state(t), TRIGGER_FINISHED);
    cleartriggerstates();
    EXPECT_EQ(state(t), TRIGGER_REST);
    EXPECT_EQ(ent(t).lasttrigger, 0);
}

TEST_F(Triggers, TriggerCommandMovesTagFiredTriggersOnly) {
    int rest = add(11, 5, vec(100, 100, 100));
    int held = add(11, 5, vec(300, 100, 100));
    int othertag = add(11, 6, vec(500, 100, 100));
    int plain = add(3, 5, vec(700, 100, 100));
    ent(held).triggerstate = TRIGGER_HELD;
    gamemillis = 4000;
    runscript("trigger 5 1");
    EXPECT_EQ(state(rest), TRIGGER_OPENING);
    EXPECT_EQ(ent(rest).lasttrigger, 4000);
    EXPECT_EQ(state(held), TRIGGER_HELD);
    EXPECT_EQ(state(othertag), TRIGGER_REST);
    EXPECT_EQ(state(plain), TRIGGER_REST);
    runscript("trigger 5 0");
    EXPECT_EQ(state(rest), TRIGGER_OPENING);
    EXPECT_EQ(state(held), TRIGGER_CLOSING);
    EXPECT_EQ(ents.sounds, (std::vector<int>{rest, held})); // type 11 sounds; the game is not told
    EXPECT_TRUE(ents.triggered.empty());
    // A large one does not close on a body standing in it.
    ent(rest).triggerstate = TRIGGER_HELD;
    dynent monster;
    monster.position = ent(rest).o + vec(0, 0, monster.eyeheight);
    client.bodies.add(&monster);
    bumpbodygrid();
    runscript("trigger 5 0");
    EXPECT_EQ(state(rest), TRIGGER_HELD);
    client.bodies.pop();
}

TEST_F(Triggers, TagFiredApproachRunsScriptAndTaggedTriggerStartsItsTag) {
    int door = add(11, 5, vec(100, 100, 100));
    int plate = add(2, 5, vec(400, 100, 100));
    logalias(5);
    near(door);
    frame(1000);
    EXPECT_EQ(state(door), TRIGGER_REST);
    EXPECT_EQ(tlog(), "-1");
    frame(1500); // once per approach
    EXPECT_EQ(tlog(), "-1");
    // The plate opens the door 1000 ms after its own transition began.
    near(plate);
    frame(2000);
    EXPECT_EQ(state(plate), TRIGGER_OPENING);
    frame(2999);
    EXPECT_EQ(state(door), TRIGGER_REST);
    frame(3000);
    EXPECT_EQ(state(door), TRIGGER_OPENING);
    EXPECT_EQ(state(plate), TRIGGER_REST);
    EXPECT_EQ(tlog(), "-1 1");
    EXPECT_EQ(ents.triggered, std::vector<int>{plate});
}

// The level alias of the first trigger loads "another map": every entity is freed and a new list made.
Triggers *current = nullptr;
void swapmap() {
    current->ents.clear();
    for (int i = 0; i < 3; i++) current->add(1, 0, current->player.position - vec(0, 0, current->player.eyeheight));
}
COMMAND(swapmap, "");

TEST_F(Triggers, LevelAliasThatReplacesTheMapMidScan) {
    int first = add(1, 7, vec(100, 100, 100));
    add(1, 0, vec(100, 100, 100));
    runscript("level_trigger_7 = [swapmap]");
    current = this;
    near(first);
    frame(1000);
    current = nullptr;
    // The scan went on at index 1 of the new list.
    ASSERT_EQ(ents.ents.length(), 3);
    EXPECT_EQ(state(0), TRIGGER_REST);
    EXPECT_EQ(state(1), TRIGGER_OPENING);
    EXPECT_EQ(state(2), TRIGGER_OPENING);
    EXPECT_EQ(ents.triggered, (std::vector<int>{first, 1, 2})); // index 0 told before the alias ran
}

} // namespace
