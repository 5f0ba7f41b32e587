// The entity selection, the hovered entity standing in for it, the lazy undo step, undoing entity
// edits, drag mode and dragging, and entity loops that outlive the entities they walk.
#include "entityedit.h"

#include <cmath>

namespace {

using entityselection = entityedittest;

// Drives the entity editing commands, by script and by direct calls, and checks the selection, the
// undo stack and the handler's list of edited entities after each. With nothing selected, a
// command acts on the hovered entity, which is selected only while the command runs. The first
// edit of a selection pushes an undo step, and later edits reuse it until the selection or hovered
// entity changes. Selection, hover, drag mode and undo stack are globals, so the order of the
// calls in a test matters.
TEST_F(entityselection, TheGuardPrintsOutsideEditModeAndIsSilentWithEntityEditingOff) {
    int a = add(ET_LIGHT, vec(100, 100, 100));
    selectentity(a);
    ineditmode = false;
    EXPECT_EQ(console("entset sound 1 2 3 4"), std::vector<std::string>{"operation only allowed in edit mode"});
    EXPECT_FALSE(sethoverentity(a, 4));
    ineditmode = true;
    entediting = 0;
    // With entity editing off, both commands do nothing and print nothing, unlike the refusal
    // above, so the light keeps its type.
    EXPECT_TRUE(console("entset sound 1 2 3 4; entmoving 1").empty());
    EXPECT_EQ(entmoving, 0);
    EXPECT_EQ(ent(a).type, ET_LIGHT);
    EXPECT_TRUE(undostack.empty());
}

TEST_F(entityselection, HoverFollowsTheCursorAndFocusFallsBackToTheLastSelected) {
    int a = add(ET_LIGHT, vec(100, 100, 100)), b = add(ET_SOUND, vec(200, 100, 100));
    EXPECT_TRUE(sethoverentity(b, 3));
    EXPECT_EQ(hoveredentity, b);
    EXPECT_EQ(focusentity, b);
    EXPECT_EQ(entorient, 3);
    // The call returns whether an entity is hovered, so -1 gives false, yet the orientation is
    // still stored. With no selection to fall back on, the focus becomes -1 as well.
    EXPECT_FALSE(sethoverentity(-1, 2));
    EXPECT_EQ(hoveredentity, -1);
    EXPECT_EQ(focusentity, -1);
    EXPECT_EQ(entorient, 2);
    selectentity(a);
    sethoverentity(-1, 2);
    EXPECT_EQ(focusentity, a);
    // Toggling takes out the first occurrence and keeps the order of the rest.
    selectentity(b);
    EXPECT_FALSE(toggleentityselection(a));
    EXPECT_EQ(selected(), std::vector<int>{b});
    EXPECT_TRUE(toggleentityselection(a));
    EXPECT_EQ(selected(), (std::vector<int>{b, a}));
}

TEST_F(entityselection, NothingSelectedOrHoveredChangesNothing) {
    add(ET_LIGHT, vec(100, 100, 100));
    runscript("entset sound 1 2 3 4; delent; dropent; entpush 1; attachent");
    EXPECT_EQ(ent(0).type, ET_LIGHT);
    EXPECT_TRUE(undostack.empty());
    EXPECT_TRUE(handler.edited.empty());
}

TEST_F(entityselection, EditsOfAnUnchangedSelectionRecordOnce) {
    int a = add(ET_LIGHT, vec(100, 100, 100), 10), b = add(ET_SOUND, vec(200, 100, 100), 20);
    selectentity(a);
    // Both edits act on the selection {a}, so the second finds its undo step already there and
    // adds none.
    runscript("entset light 11 0 0 0; entset light 12 0 0 0");
    EXPECT_EQ(undostack.length(), 1);
    ASSERT_EQ(undostack[0].numents, 1);
    EXPECT_EQ(undostack[0].ents[0].e.attr1, 10); // the state before the first edit
    // Adding b changes the selection, so the next edit pushes a second step, which holds both
    // entities.
    selectentity(b);
    runscript("entset light 13 0 0 0");
    EXPECT_EQ(undostack.length(), 2);
    EXPECT_EQ(undostack[1].numents, 2);
    EXPECT_EQ(ent(b).type, ET_LIGHT);
    // One notice per entity per edit: a for each of the first two edits, then a and b for the
    // third.
    EXPECT_EQ(handler.edited, (std::vector<int>{a, a, a, b}));
}

TEST_F(entityselection, HoveredEditsRecordOncePerHoveredEntity) {
    int a = add(ET_LIGHT, vec(100, 100, 100), 10), b = add(ET_SOUND, vec(200, 100, 100), 20);
    hover(a);
    runscript("entset light 11 0 0 0");
    // The hovered entity was selected only for the command. Were it left selected, later commands
    // would act on it even after the cursor had moved on.
    EXPECT_TRUE(selectedentities.empty());
    runscript("entset light 12 0 0 0");
    EXPECT_TRUE(selectedentities.empty());
    EXPECT_EQ(undostack.length(), 1);
    hover(b);
    // The step recorded for a doesn't cover b, so moving the hover makes this edit push its own
    // step, holding b.
    runscript("entset sound 21 0 0 0");
    EXPECT_EQ(undostack.length(), 2);
    EXPECT_EQ(undostack[1].ents[0].index, b);
    EXPECT_EQ(ent(a).attr1, 12);
    EXPECT_EQ(ent(b).attr1, 21);
    // Back on the first: it records again.
    hover(a);
    runscript("entset light 13 0 0 0");
    EXPECT_EQ(undostack.length(), 3);
}

TEST_F(entityselection, AnUnknownTypeEmptiesTheSelectionAndOneUndoRestoresIt) {
    int a = add(ET_LIGHT, vec(100, 100, 100), 10, 1, 2, 3), b = add(ET_MAPMODEL, vec(200, 100, 100), 20);
    selectentity(a);
    selectentity(b);
    // The bad name is reported, but the edit still goes ahead with the empty type, so undo has
    // something to restore.
    EXPECT_EQ(console("entset foo 1 2 3 4"), std::vector<std::string>{"unknown entity type \"foo\""});
    EXPECT_EQ(ent(a).type, ET_EMPTY);
    EXPECT_EQ(ent(b).type, ET_EMPTY);
    EXPECT_FALSE(ent(a).linked);
    runscript("undo");
    EXPECT_EQ(ent(a).type, ET_LIGHT);
    EXPECT_EQ(ent(a).attr1, 10);
    EXPECT_EQ(ent(a).attr4, 3);
    EXPECT_EQ(ent(b).type, ET_MAPMODEL);
    EXPECT_TRUE(ent(a).linked);
    // Undo selects what it brought back, in the order it was selected before.
    EXPECT_EQ(selected(), (std::vector<int>{a, b}));
    // Redo empties them again and takes them out of the selection.
    runscript("redo");
    EXPECT_EQ(ent(a).type, ET_EMPTY);
    EXPECT_TRUE(selectedentities.empty());
}

TEST_F(entityselection, UndoingANewEntityEmptiesItAndLeavesItUnselected) {
    int a = add(ET_LIGHT, vec(100, 100, 100));
    selectentity(a);
    runscript("newent sound 3");
    ASSERT_EQ(handler.ents.length(), 2);
    EXPECT_EQ(ent(1).type, ET_SOUND);
    EXPECT_TRUE(ent(1).linked);
    EXPECT_EQ(selected(), (std::vector<int>{a, 1}));
    runscript("undo");
    EXPECT_EQ(ent(1).type, ET_EMPTY);
    EXPECT_FALSE(ent(1).linked);
    // The undone entity keeps its index as an empty slot but leaves the selection, while a, which
    // was selected before newent, stays in it.
    EXPECT_EQ(selected(), std::vector<int>{a});
    EXPECT_EQ(ent(a).type, ET_LIGHT);
}

TEST_F(entityselection, ATypeChangeDropsThePartnerAndAttachesAgain) {
    int l = add(ET_LIGHT, vec(100, 100, 100)), s = add(ET_SPOTLIGHT, vec(104, 100, 100));
    // Attaching sets the pointers on both sides, so a type change on either one has to clear both,
    // as checked below.
    attachnearest(ent(s));
    ASSERT_EQ(ent(s).attached, &ent(l));
    hover(l);
    runscript("entset sound 0 0 0 0");
    EXPECT_EQ(ent(s).attached, nullptr);
    EXPECT_EQ(ent(l).attached, nullptr);
    runscript("undo");
    EXPECT_EQ(ent(l).type, ET_LIGHT);
    EXPECT_EQ(selected(), std::vector<int>{l}); // undo selects what it restored
    // Undo left l selected. Clearing that makes the hovered s the entity that attachent works on.
    runscript("entcancel");
    hover(s);
    runscript("attachent");
    EXPECT_EQ(ent(s).attached, &ent(l));
}

TEST_F(entityselection, DragModeSelectsTogglesOrKeepsTheHoveredEntity) {
    int a = add(ET_LIGHT, vec(100, 100, 100));
    runscript("entmoving 1");
    EXPECT_EQ(entmoving, 0); // nothing hovered
    hover(a);
    // Cleared by hand so that the check below proves that entmoving itself sets it.
    entdragstart = false;
    runscript("entmoving 1");
    EXPECT_EQ(entmoving, 1);
    EXPECT_TRUE(entdragstart);
    EXPECT_EQ(selected(), std::vector<int>{a});
    runscript("entmoving 0; entmoving 1"); // over a selected one: deselected, no drag
    EXPECT_EQ(entmoving, 0);
    EXPECT_TRUE(selectedentities.empty());
    selectentity(a);
    entdragstart = false;
    // Mode 1 would have deselected a here; mode 2 keeps a selected entity selected and starts the
    // drag.
    runscript("entmoving 2");
    EXPECT_EQ(entmoving, 2);
    EXPECT_TRUE(entdragstart);
    EXPECT_EQ(selected(), std::vector<int>{a});
}

// The player looks down on two entities; each step aims the ray at a point of the plane of a's top.
struct entitydrag : entityedittest {
    vec eye = vec(100, 100, 300);
    int a = -1, b = -1;
    void SetUp() override {
        entityedittest::SetUp();
        player.position = eye;
        a = add(ET_LIGHT, vec(101, 102, 96));
        b = add(ET_SOUND, vec(130, 90, 96));
        selectentity(b);
        // Selected last, so a is the focus entity, the one the drag plane and the snapping are
        // taken from.
        selectentity(a);
        hoveredentity = a;
        entorient = 5; // the top of a's box
        entdragstart = true;
        entmoving = 2;
    }
    void step(float x, float y) {
        // The target lies in the plane of a's top, at a's z of 96 plus entselradius, so the ray
        // meets that plane exactly at (x, y).
        vec ray = vec(x, y, 96 + float(entselradius)) - eye;
        dragentities(ray * (1 / ray.magnitude()));
    }
};

TEST_F(entitydrag, TheFirstStepGrabsAndLaterStepsFollowTheCursor) {
    // The first step moves nothing. It notes where the cursor took hold, here (4, 3) from a's
    // origin, records the undo step and clears entdragstart.
    step(105, 105);
    expectnear(ent(a).o, vec(101, 102, 96));
    EXPECT_EQ(undostack.length(), 1);
    EXPECT_FALSE(entdragstart);
    // The cursor at (115, 100) less the hold of (4, 3) puts a at (111, 97). That is a move of (10,
    // -5), which takes b from (130, 90) to (140, 85).
    step(115, 100);
    expectnear(ent(a).o, vec(111, 97, 96));
    expectnear(ent(b).o, vec(140, 85, 96));
    EXPECT_EQ(undostack.length(), 1);
    // The whole drag is one undo step, so a single undo returns both entities to where they
    // started.
    runscript("undo");
    expectnear(ent(a).o, vec(101, 102, 96));
    expectnear(ent(b).o, vec(130, 90, 96));
}

TEST_F(entitydrag, SnappingMovesInWholeGridStepsFromTheFocusEntity) {
    entselsnap = 1;
    currentselection.grid = 8;
    step(105, 105);
    // The focus entity lands on the grid; the other keeps its offset to it.
    vec offset = ent(b).o - ent(a).o;
    // Only x and y of a target are used. The targets move up and down on both axes, one from a
    // fractional position, so snapping is tried in each direction.
    for (vec target : {vec(105, 105, 0), vec(119, 97, 0), vec(131.5f, 88, 0), vec(90, 130, 0)}) {
        step(target.x, target.y);
        EXPECT_EQ(std::fmod(ent(a).o.x, 8.0f), 0) << target.x;
        EXPECT_EQ(std::fmod(ent(a).o.y, 8.0f), 0) << target.y;
        EXPECT_FLOAT_EQ(ent(a).o.z, 96);
        // b starts (29, -12) away from a, which is no multiple of 8. Snapping b by itself would
        // change that distance, so b has to move by the same amount as a.
        expectnear(ent(b).o - ent(a).o, offset);
    }
}

TEST_F(entitydrag, ARayAlongThePlaneWaitsForOneThatMeetsIt) {
    // A level ray runs parallel to the top plane and never meets it. The grab stays pending and no
    // undo step is made, so a later ray can still start the drag.
    dragentities(vec(1, 0, 0));
    expectnear(ent(a).o, vec(101, 102, 96));
    EXPECT_TRUE(entdragstart);
    EXPECT_TRUE(undostack.empty());
}

TEST_F(entityselection, LoopOverTheHoveredEntityDeletesItAndLeavesTheSelectionEmpty) {
    int a = add(ET_LIGHT, vec(100, 100, 100)), b = add(ET_SOUND, vec(200, 100, 100));
    hover(a);
    // The loop selects the hovered entity for its own duration. The body deletes it, and the loop
    // must still finish with an empty selection and its depth back at 0.
    runscript("entloop delent");
    EXPECT_EQ(ent(a).type, ET_EMPTY);
    EXPECT_EQ(ent(b).type, ET_SOUND);
    EXPECT_EQ(selectedentities.length(), 0);
    EXPECT_EQ(undostack.length(), 1);
    EXPECT_EQ(entloopdepth, 0);
    runscript("undo");
    EXPECT_EQ(ent(a).type, ET_LIGHT);
}

TEST_F(entityselection, LoopBodiesActOnTheFocusEntityAndSeeEntitiesTheyAdd) {
    int a = add(ET_LIGHT, vec(100, 100, 100), 1), b = add(ET_SOUND, vec(200, 100, 100), 2);
    selectentity(a);
    selectentity(b);
    // entget inside the body names the loop's entity; entset changes only it.
    runscript("seen = x; entloop [seen = (concat $seen (at (entget) 1)); entset particles (+ (at (entget) 1) 10) 0 0 0]");
    // Element 1 of entget is attr1, so the visits read 1 and then 2, in the order of selection.
    EXPECT_STREQ(aliasvalue("seen"), "x 1 2");
    // Each entity is edited once, from its own value: 1 + 10 and 2 + 10. An entset on the whole
    // selection would have changed both on every pass.
    EXPECT_EQ(ent(a).attr1, 11);
    EXPECT_EQ(ent(b).attr1, 12);
    EXPECT_EQ(ent(a).type, ET_PARTICLES);
    EXPECT_EQ(undostack.length(), 1);
    EXPECT_EQ(selected(), (std::vector<int>{a, b}));
    // A body that selects another entity has it visited too.
    int c = add(ET_SOUND, vec(300, 100, 100), 3);
    // On the first pass entselect tests each entity's attr1, now 11, 12 and 3, and adds only c.
    // The loop then goes on to b and c, so n ends at 3. The test on n keeps later passes from
    // selecting again.
    runscript(("n = 0; entloop [n = (+ $n 1); if (= $n 1) [entselect [= (at (entget) 1) 3]]]"));
    EXPECT_STREQ(aliasvalue("n"), "3");
    EXPECT_EQ(selected(), (std::vector<int>{a, b, c}));
}

TEST_F(entityselection, LoopBodiesThatResetTheWorldStopTheLoop) {
    for (int i = 0; i < 4; i++) add(ET_LIGHT, vec(100 + 50 * i, 100, 100));
    // Over a selection, and over the hovered entity alone.
    for (const char *body : {"newmap 10", "n = (+ $n 1); if (= $n 2) [newmap 10]"}) {
        SCOPED_TRACE(body);
        // The body of the previous round emptied the entity list, so it is filled up to four
        // again. In the first round this adds nothing.
        for (int i = handler.ents.length(); i < 4; i++) add(ET_LIGHT, vec(100 + 50 * i, 100, 100));
        for (int i = 0; i < 4; i++) selectentity(i);
        setalias("body", newstring(body));
        // n starts at 0 because the second body counts with it, resetting the world on the second
        // visit. The first body does so on the first visit. Either way, entities still waiting to
        // be visited are gone.
        runscript("n = 0; entloop $body");
        EXPECT_EQ(handler.ents.length(), 0);
        EXPECT_EQ(entloopdepth, 0);
        EXPECT_TRUE(selectedentities.empty());
        EXPECT_EQ(focusentity, -1);
    }
    add(ET_LIGHT, vec(100, 100, 100));
    hover(0);
    runscript("entloop [newmap 10]");
    EXPECT_EQ(handler.ents.length(), 0);
    EXPECT_EQ(selectedentities.length(), 0);
    // The hovered index from before the new map names nothing until the cursor moves.
    runscript("entset light 1 0 0 0; delent; entmoving 1");
    EXPECT_TRUE(undostack.empty());
    EXPECT_EQ(entmoving, 0);
    // The same for entselect's condition.
    for (int i = 0; i < 4; i++) add(ET_LIGHT, vec(100 + 50 * i, 100, 100));
    // The condition runs once per entity and the first run removes them all. Its result of 1 must
    // not select an index that no longer exists.
    runscript("entselect [newmap 10; result 1]");
    EXPECT_EQ(handler.ents.length(), 0);
    EXPECT_TRUE(selectedentities.empty());
}

} // namespace

namespace {

// The editor's own bindings: mouse 1 selects and drags a hovered entity, else drags out cubes; Delete
// deletes the hovered entity when there is one.
TEST_F(entityselection, TheMouseAndDeleteBindingsPreferTheHoveredEntity) {
    // Loads the real key and edit scripts, since editdrag and the Delete binding are tested as
    // they are defined there.
    console("exec data/keymap.cfg; exec data/stdedit.cfg");
    int a = add(ET_LIGHT, vec(100, 100, 100)), b = add(ET_SOUND, vec(200, 100, 100));
    selectentity(b);
    hover(a, 5);
    // With a hovered and b selected, the drag replaces the selection with a instead of adding to
    // it.
    runscript("editdrag");
    EXPECT_EQ(entmoving, 1);
    EXPECT_EQ(dragging, 0);
    EXPECT_EQ(selected(), std::vector<int>{a});
    runscript("entmoving 0");
    hover(-1);
    // With nothing hovered, the same command starts a cube selection and drops the entity
    // selection.
    runscript("editdrag");
    EXPECT_EQ(entmoving, 0);
    EXPECT_EQ(dragging, 1);
    EXPECT_TRUE(selectedentities.empty());
    // The drag state is a global, so it is ended here before the Delete binding is tried.
    dragging = 0;

    // The binding's text is returned as a string that this test owns and frees at the end. It is
    // run as a script, just as the key would run it.
    char *del = runscriptret("geteditbind DELETE");
    ASSERT_TRUE(del && *del);
    hover(a);
    runscript(del);
    EXPECT_EQ(ent(a).type, ET_EMPTY);
    EXPECT_EQ(ent(b).type, ET_SOUND);
    // Nothing hovered or selected: the cubes go.
    hover(-1);
    // One cube of size 64 at the world's origin, checked to be solid first so that finding it
    // empty afterwards proves the deletion.
    currentselection = selection(0, 0, 0, 1, 1, 1, 64, 5);
    EXPECT_FALSE(isemptycube(worldcube(0, 0, 0, 64)));
    // The output is captured so that a failure below can show the first line the command printed.
    std::vector<std::string> lines = console(del);
    EXPECT_TRUE(isemptycube(worldcube(0, 0, 0, 64))) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(ent(b).type, ET_SOUND);
    delete[] del;
}

} // namespace
