// The entity edit commands: new entities and their attributes, copy and paste across grids, turns,
// mirrors, pushes and drops, selecting by condition, the queries, and entity edits from the network.
#include "entityedit.h"

#include <climits>
#include <cmath>

namespace {

using entitycommands = entityedittest;

TEST_F(entitycommands, NewEntTranscripts) {
    struct row {
        const char *script, *entget, *printed;
    } rows[] = {
        {"newent mapmodel 5", "mapmodel 90 5 0 0", nullptr},
        {"newent playerstart 7", "playerstart 90 0 0 0", nullptr},
        {"newent light 64 255 128 0", "light 64 255 128 0", nullptr},
        {"newent none?", nullptr, nullptr},
        {"newent foo 1 2", nullptr, "unknown entity type \"foo\""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.script);
        int before = handler.ents.length();
        std::vector<std::string> lines = console(r.script);
        if (r.printed) EXPECT_EQ(lines, std::vector<std::string>{r.printed});
        else
            EXPECT_TRUE(lines.empty());
        if (!r.entget) {
            EXPECT_EQ(handler.ents.length(), before);
            continue;
        }
        ASSERT_EQ(handler.ents.length(), before + 1);
        EXPECT_EQ(entget(before), r.entget);
        EXPECT_EQ(selectedentities.last(), before);
        EXPECT_TRUE(ent(before).linked);
    }
    // Each new entity joined the selection.
    EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2}));
}

TEST_F(entitycommands, EntGetAndInSelAnswerOnlyForAFocusEntity) {
    int a = add(ET_SOUND, vec(68, 68, 68), 1, -2, 3, 4);
    add(ET_LIGHT, vec(200, 68, 68));
    EXPECT_EQ(entget(a), "sound 1 -2 3 4");
    EXPECT_EQ(entget(-1), "");
    EXPECT_EQ(entget(99), "");
    // The box is inclusive on both ends.
    struct row {
        int focus;
        const char *answer;
    } rows[] = {{0, "1"}, {1, "0"}, {-1, ""}};
    currentselection = selection(64, 64, 64, 1, 1, 1, 4, 5);
    for (const row &r : rows) {
        focusentity = r.focus;
        char *v = runscriptret("insel");
        EXPECT_STREQ(v ? v : "", r.answer) << r.focus;
        delete[] v;
    }
    // enthavesel counts the selection, or the hovered entity standing in for it.
    EXPECT_EQ(runscript("enthavesel"), 0);
    hover(a);
    EXPECT_EQ(runscript("enthavesel"), 1);
    EXPECT_TRUE(selectedentities.empty());
    selectentity(0);
    selectentity(1);
    EXPECT_EQ(runscript("enthavesel"), 2);
}

TEST_F(entitycommands, EntSelectPicksEntitiesInsideTheCubeSelection) {
    int in1 = add(ET_LIGHT, vec(70, 70, 70)), out = add(ET_LIGHT, vec(300, 70, 70));
    int empty = add(ET_EMPTY, vec(72, 72, 72)), in2 = add(ET_SOUND, vec(80, 80, 80));
    int last = add(ET_SOUND, vec(500, 500, 500));
    (void)out;
    (void)empty;
    currentselection = selection(64, 64, 64, 2, 2, 2, 8, 5);
    selectentity(in2);
    runscript("entselect insel");
    EXPECT_EQ(selected(), (std::vector<int>{in2, in1}));
    EXPECT_EQ(focusentity, last);
    ineditmode = false;
    EXPECT_EQ(console("entselect 1"), std::vector<std::string>{"operation only allowed in edit mode"});
}

TEST_F(entitycommands, PasteOnATwiceAsLargeGridDoublesTheOffsets) {
    int a = add(ET_LIGHT, vec(70, 66, 64), 100), b = add(ET_SOUND, vec(80, 72, 68), 2, 3);
    currentselection = selection(64, 64, 64, 1, 1, 1, 8, 5);
    selectentity(a);
    selectentity(b);
    runscript("entcopy");
    EXPECT_EQ(focusentity, b);
    currentselection = selection(128, 128, 128, 1, 1, 1, 16, 5);
    runscript("entpaste");
    ASSERT_EQ(handler.ents.length(), 4);
    expectnear(ent(2).o, vec(140, 132, 128));
    expectnear(ent(3).o, vec(160, 144, 136));
    EXPECT_EQ(entget(2), "light 100 0 0 0");
    EXPECT_EQ(entget(3), "sound 2 3 0 0");
    EXPECT_TRUE(ent(3).linked);
    EXPECT_EQ(selected(), (std::vector<int>{2, 3}));
    // The same grid pastes the same offsets; undo empties what the paste made.
    currentselection = selection(256, 256, 256, 1, 1, 1, 8, 5);
    realmillis += 10;
    runscript("entpaste");
    expectnear(ent(4).o, vec(262, 258, 256));
    runscript("undo");
    EXPECT_EQ(ent(4).type, ET_EMPTY);
    EXPECT_EQ(ent(5).type, ET_EMPTY);
    EXPECT_EQ(ent(2).type, ET_LIGHT);
    EXPECT_TRUE(selectedentities.empty());
}

TEST_F(entitycommands, QuarterTurnsDependOnlyOnTheSignAndMirrorsFlipTheFacesAxis) {
    // A square selection in the xy plane (face 5: the top), and three entities in it.
    const vec start[3] = {vec(66, 70, 70), vec(90, 65, 64), vec(71, 93, 80)};
    auto run = [&](const char *script) {
        for (int i = 0; i < 3; i++) ent(i).o = start[i];
        runscript(script);
        return std::vector<vec>{ent(0).o, ent(1).o, ent(2).o};
    };
    for (int i = 0; i < 3; i++) add(ET_LIGHT, start[i]);
    for (int i = 0; i < 3; i++) selectentity(i);
    currentselection = selection(64, 64, 64, 4, 4, 2, 8, 5);
    std::vector<vec> cw = run("entrotate 1"), big = run("entrotate 100"), ccw = run("entrotate -1");
    for (int i = 0; i < 3; i++) {
        expectnear(cw[i], big[i]);
        EXPECT_FALSE(std::fabs(cw[i].x - ccw[i].x) < 1e-3f && std::fabs(cw[i].y - ccw[i].y) < 1e-3f) << i;
        EXPECT_FLOAT_EQ(cw[i].z, start[i].z);
    }
    // About the centre (80, 80): a quarter turn one way and back the other way is the start.
    expectnear(cw[0], vec(90, 66, 70));
    for (int i = 0; i < 3; i++) ent(i).o = cw[i];
    runscript("entrotate -1");
    for (int i = 0; i < 3; i++) expectnear(ent(i).o, start[i]);
    // Four turns are the start again.
    run("entrotate 1; entrotate 1; entrotate 1; entrotate 1");
    for (int i = 0; i < 3; i++) expectnear(ent(i).o, start[i]);
    // flip mirrors z across the box's middle (72).
    std::vector<vec> flipped = run("entflip");
    expectnear(flipped[0], vec(66, 70, 74));
    expectnear(flipped[2], vec(71, 93, 64));
    // Selection only: a hovered entity does not stand in.
    selectedentities.setsize(0);
    hover(0);
    ent(0).o = start[0];
    runscript("entflip; entrotate 1");
    expectnear(ent(0).o, start[0]);
}

TEST_F(entitycommands, DropModesPlaceOnTheFloorOrAtTheSelectedFace) {
    struct row {
        int mode;
        vec light, particles; // where each ends (the drop drifts a little sideways)
    } rows[] = {
        {0, vec(100, 100, 200), vec(120, 100, 200)},
        {1, vec(100, 100, 200), vec(120, 100, 64)},
        // the top face of the cube at (64, 64, 64): its middle, one grid up plus the half extent
        {2, vec(68, 68, 76), vec(68, 68, 76)},
        {3, vec(68, 68, 64), vec(68, 68, 64)},
    };
    int l = add(ET_LIGHT, vec()), p = add(ET_PARTICLES, vec());
    currentselection = selection(64, 64, 64, 1, 1, 1, 8, 5);
    for (const row &r : rows) {
        SCOPED_TRACE(r.mode);
        ent(l).o = vec(100, 100, 200);
        ent(p).o = vec(120, 100, 200);
        entdrop = r.mode;
        selectedentities.setsize(0);
        selectentity(l);
        selectentity(p);
        runscript("dropent");
        EXPECT_NEAR(ent(l).o.x, r.light.x, 0.05f);
        EXPECT_NEAR(ent(l).o.y, r.light.y, 0.05f);
        EXPECT_NEAR(ent(l).o.z, r.light.z, 1.5f);
        EXPECT_NEAR(ent(p).o.x, r.particles.x, 0.05f);
        EXPECT_NEAR(ent(p).o.y, r.particles.y, 0.05f);
        EXPECT_NEAR(ent(p).o.z, r.particles.z, 1.5f);
    }
    // A bottom face puts it below by the half extent; a single corner moves it into that quarter.
    editselection s = selection(64, 64, 64, 1, 1, 1, 8, 4);
    s.cxs = s.cys = 1;
    s.cx = 1;
    currentselection = s;
    entdrop = 2;
    selectedentities.setsize(0);
    selectentity(p);
    runscript("dropent");
    expectnear(ent(p).o, vec(72, 64, 60));
}

TEST_F(entitycommands, PushMovesAlongTheHoveredFacesAxisTowardsItsSide) {
    struct row {
        int orient, dir;
        vec moved;
    } rows[] = {
        {5, 1, vec(0, 0, -8)}, {4, 1, vec(0, 0, 8)}, {1, 2, vec(-16, 0, 0)}, {2, -1, vec(0, -8, 0)},
    };
    int a = add(ET_LIGHT, vec(200, 200, 200));
    for (const row &r : rows) {
        SCOPED_TRACE(r.orient);
        ent(a).o = vec(200, 200, 200);
        hover(a, r.orient);
        char cmd[32];
        snprintf(cmd, sizeof cmd, "entpush %d", r.dir);
        runscript(cmd);
        expectnear(ent(a).o, vec(200, 200, 200) + r.moved);
        EXPECT_TRUE(selectedentities.empty());
    }
    // entitysurf moves the player too, even when nothing moved.
    hover(-1, 5);
    entitysurf = 1;
    runscript("entpush 1");
    expectnear(player.position, vec(100, 100, 192));
    // No face has been under the cursor yet: nothing at all.
    entorient = -1;
    runscript("entpush 1");
    expectnear(player.position, vec(100, 100, 192));
}

TEST_F(entitycommands, DeleteEmptiesTheEntitiesAndClearsTheSelection) {
    int l = add(ET_LIGHT, vec(100, 100, 100)), s = add(ET_SPOTLIGHT, vec(104, 100, 100));
    attachnearest(ent(s));
    selectentity(l);
    runscript("delent");
    EXPECT_EQ(ent(l).type, ET_EMPTY);
    EXPECT_FALSE(ent(l).linked);
    EXPECT_EQ(ent(s).attached, nullptr);
    EXPECT_TRUE(selectedentities.empty());
    EXPECT_EQ(handler.ents.length(), 2);
    EXPECT_EQ(handler.edited, std::vector<int>{l});
}

// The edits of another player: in-range edits change the entity, new indices pad the list, and what
// no map could hold or the game does not know is refused with one line.
TEST_F(entitycommands, NetworkEditsPadTheListAndRefuseWhatCannotBe) {
    int a = add(ET_LIGHT, vec(100, 100, 100), 1, 2, 3, 4);
    ent(a).attr5 = 9;
    EXPECT_TRUE(applynetentityedit(a, vec(110, 100, 100), ET_LIGHT, 5, 6, 7, 8, false));
    EXPECT_EQ(entget(a), "light 5 6 7 8");
    EXPECT_EQ(ent(a).attr5, 9);
    expectnear(ent(a).o, vec(110, 100, 100));
    EXPECT_TRUE(ent(a).linked);

    EXPECT_TRUE(applynetentityedit(4, vec(200, 200, 100), ET_SPOTLIGHT, 30, 0, 0, 0, false));
    ASSERT_EQ(handler.ents.length(), 5);
    for (int i = 1; i < 4; i++) EXPECT_EQ(ent(i).type, ET_EMPTY) << i;
    EXPECT_EQ(entget(4), "spotlight 30 0 0 0");
    EXPECT_TRUE(ent(4).linked);
    // Emptied by the network: unlinked, partner dropped.
    ent(a).o = vec(200, 204, 100);
    attachnearest(ent(4));
    ASSERT_EQ(ent(4).attached, &ent(a));
    EXPECT_TRUE(applynetentityedit(a, vec(200, 204, 100), ET_EMPTY, 0, 0, 0, 0, false));
    EXPECT_FALSE(ent(a).linked);
    EXPECT_EQ(ent(4).attached, nullptr);

    struct refused {
        int index, type, attr;
        float x;
        const char *line;
    } rows[] = {
        {-1, ET_LIGHT, 0, 1, "entity edit refused: index -1 out of range"},
        {INT_MIN, ET_LIGHT, 0, 1, "entity edit refused: index -2147483648 out of range"},
        {65536, ET_LIGHT, 0, 1, "entity edit refused: index 65536 out of range"},
        {INT_MAX, ET_LIGHT, 0, 1, "entity edit refused: index 2147483647 out of range"},
        {2, 8, 0, 1, "entity edit refused: unknown type 8"},
        {2, -1, 0, 1, "entity edit refused: unknown type -1"},
        {2, 300, 0, 1, "entity edit refused: unknown type 300"},
        {2, ET_LIGHT, 40000, 1, "entity edit refused: a value out of range"},
        {2, ET_LIGHT, -40000, 1, "entity edit refused: a value out of range"},
        {9, ET_LIGHT, 0, NAN, "entity edit refused: a value out of range"},
        {9, ET_LIGHT, 0, INFINITY, "entity edit refused: a value out of range"},
    };
    handler.edited.clear();
    for (const refused &r : rows) {
        SCOPED_TRACE(r.line);
        consolecapture cap;
        EXPECT_FALSE(applynetentityedit(r.index, vec(r.x, 0, 0), r.type, r.attr, 0, 0, 0, false));
        cap.finish();
        EXPECT_EQ(cap.lines, std::vector<std::string>{r.line});
        EXPECT_EQ(handler.ents.length(), 5);
        EXPECT_EQ(ent(2).type, ET_EMPTY);
    }
    // The largest index a map holds is taken.
    EXPECT_TRUE(applynetentityedit(65535, vec(1, 1, 1), ET_SOUND, 0, 0, 0, 0, false));
    EXPECT_EQ(handler.ents.length(), 65536);
    // Neither the selection, undo nor the game hears of any of it.
    EXPECT_TRUE(selectedentities.empty());
    EXPECT_TRUE(undostack.empty());
    EXPECT_TRUE(handler.edited.empty());
}

TEST_F(entitycommands, ThePlacingCommandsRefuseAFullList) {
    while (handler.ents.length() < 65535) handler.ents.add(new worldentity);
    runscript("newent light");
    EXPECT_EQ(handler.ents.length(), 65536);
    EXPECT_EQ(console("newent light"), std::vector<std::string>{"too many entities (at most 65536)"});
    EXPECT_EQ(handler.ents.length(), 65536);
    runscript("entcopy");
    EXPECT_EQ(console("entpaste"), std::vector<std::string>{"too many entities (at most 65536)"});
    EXPECT_EQ(handler.ents.length(), 65536);
}

} // namespace
