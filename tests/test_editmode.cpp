// Edit mode: entering and leaving it, the guard of the edit commands, the edit cursor over a small
// hand-built world, the selection it drags, extends and moves, and the wire boxes it draws.
#include <gtest/gtest.h>

#include "consolecapture.h"
#include "fakeentities.h"
#include "fakegameclient.h"
#include "glwindow.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "edit/edit.h"
#include "render/render.h"
#include "render/worldrender.h"
#include "world/mapfile.h"
#include "world/physics.h"

namespace {

// Everything the editor keeps between frames, put back after each test.
struct editstate {
    bool edit = ineditmode, active = selactive;
    editselection sel = currentselection, undosel = lastundoselection;
    int grid = editgrid, vars[8] = {gridpower, dragging, moving, passthroughsel, selectcorners, gridlookup, passthroughcube, entediting};
    int face = cursorface, corner[3] = {cursorcorner[0], cursorcorner[1], cursorcorner[2]}, count = selectedcubecount;
    vec aim = aimpoint;
    dynent *player = localplayer, *camera = cameraent;
    iclientcom *net = clientnet;
    igameclient *game = gameclient;
    ~editstate() {
        ineditmode = edit;
        selactive = active;
        currentselection = sel;
        lastundoselection = undosel;
        editgrid = grid;
        int *targets[8] = {&gridpower, &dragging, &moving, &passthroughsel, &selectcorners, &gridlookup, &passthroughcube, &entediting};
        for (int i = 0; i < 8; i++) *targets[i] = vars[i];
        cursorface = face;
        for (int i = 0; i < 3; i++) cursorcorner[i] = corner[i];
        selectedcubecount = count;
        aimpoint = aim;
        localplayer = player;
        cameraent = camera;
        clientnet = net;
        gameclient = game;
        selectedentities.setsize(0);
    }
};

// A world of 1024, solid below 512 and air above: a floor at 512 made of leaves of 512 except for
// a leaf of 32 at (512, 512, 480) and a cube of 8 at (448, 512, 504). Grid 8, no selection, edit mode on.
struct EditCursor : airworldtest {
    editstate saved;
    dynent player;

    void SetUp() override {
        airworldtest::SetUp();
        for (int i = 0; i < 4; i++) setcubefull(rootcubes[i]);
        put(512, 512, 480, 32, fulledgeword);
        put(448, 512, 504, 8, fulledgeword);
        localplayer = cameraent = &player;
        ineditmode = true;
        selactive = false;
        currentselection = editselection();
        editgrid = 8;
        gridpower = 3;
        dragging = moving = passthroughsel = selectcorners = gridlookup = entediting = 0;
        passthroughcube = 1;
    }

    // One cursor frame with the eye at p looking at t.
    bool frame(const vec &p, const vec &t) {
        player.position = p;
        aimpoint = t;
        vec ray;
        return updateeditcursor(ray);
    }
    // Straight down from height 700 onto (x, y).
    bool over(float x, float y) { return frame(vec(x, y, 700), vec(x, y, 0)); }
    // A one-frame drag: press over one point, a frame over the other, release.
    void drag(float x0, float y0, float x1, float y1) {
        over(x0, y0);
        runscript("dragging 1");
        over(x1, y1);
        runscript("dragging 0");
    }
};

void expectbox(const editselection &sel, int ox, int oy, int oz, int sx, int sy, int sz) {
    EXPECT_EQ(sel.o[0], ox);
    EXPECT_EQ(sel.o[1], oy);
    EXPECT_EQ(sel.o[2], oz);
    EXPECT_EQ(sel.s[0], sx);
    EXPECT_EQ(sel.s[1], sy);
    EXPECT_EQ(sel.s[2], sz);
}

TEST_F(EditCursor, CursorIsTheGridCubeOfTheHitInsideALargerLeaf) {
    over(541, 519);
    EXPECT_EQ(cursorcube[0], 536);
    EXPECT_EQ(cursorcube[1], 512);
    EXPECT_EQ(cursorcube[2], 504);
    EXPECT_EQ(lookupsize, 8);
    EXPECT_EQ(cursorface, 5);
    // Without a selection the selection is the cursor cube, whole face selected.
    EXPECT_FALSE(selactive);
    const editselection &sel = currentselection;
    expectbox(sel, 536, 512, 504, 1, 1, 1);
    EXPECT_EQ(sel.grid, 8);
    EXPECT_EQ(sel.orient, 5);
    EXPECT_EQ(sel.cx, 0);
    EXPECT_EQ(sel.cxs, 2);
    EXPECT_EQ(sel.cy, 0);
    EXPECT_EQ(sel.cys, 2);
    EXPECT_EQ(runscript("havesel"), 0);

    // The corner nearest the hit: bit 0 along x, bit 1 along y on the top face.
    struct cornercase {
        float x, y;
        int corner;
    } corners[] = {{513, 513, 0}, {517, 513, 1}, {513, 517, 2}, {517, 517, 3}};
    for (const cornercase &c : corners) {
        over(c.x, c.y);
        EXPECT_EQ(currentselection.corner, c.corner) << c.x << " " << c.y;
    }
}

TEST_F(EditCursor, HaveselIsMinusTheSizeRatioInsideOneLeafUnderTheCursor) {
    drag(530, 530, 530, 530);
    ASSERT_TRUE(selactive);
    expectbox(currentselection, 528, 528, 504, 1, 1, 1);
    // One cube of 8 inside the leaf of 32 under the cursor.
    EXPECT_EQ(runscript("havesel"), -4);
    // The cursor on a cube of the grid's own size: the same selection counts its one cube.
    over(452, 516);
    EXPECT_EQ(runscript("havesel"), 1);
    expectbox(currentselection, 528, 528, 504, 1, 1, 1);
    runscript("cancelsel");
    EXPECT_EQ(runscript("havesel"), 0);
}

TEST_F(EditCursor, CountsTheLeavesTheSelectionOverlaps) {
    put(448, 512, 496, 4, fulledgeword); // splits the cube of 8 below the solid one into eight
    struct countcase {
        int o[3], s[3], count;
    } cases[] = {
        {{448, 512, 504}, {1, 1, 1}, 1},
        {{440, 512, 504}, {2, 1, 1}, 2}, // the cube of 8 and the larger leaf beside it
        {{448, 512, 496}, {1, 1, 2}, 9}, // the eight children and the cube above them
        {{576, 576, 576}, {4, 4, 4}, 1}, // inside one root leaf
    };
    for (const countcase &c : cases) {
        editselection &sel = currentselection;
        for (int i = 0; i < 3; i++) {
            sel.o[i] = c.o[i];
            sel.s[i] = c.s[i];
        }
        sel.grid = 8;
        const int root[3] = {0, 0, 0};
        EXPECT_EQ(countselectedcubes(rootcubes, root, 512), c.count) << c.o[0] << " " << c.o[2];
    }
}

TEST_F(EditCursor, GridFollowsTheCubeUnderTheCursorOnlyWithoutASelection) {
    gridlookup = 1;
    over(530, 530);
    EXPECT_EQ(editgrid, 32);
    expectbox(currentselection, 512, 512, 480, 1, 1, 1);
    drag(530, 530, 530, 530);
    ASSERT_TRUE(selactive);
    over(452, 516);
    EXPECT_EQ(editgrid, 32);
    runscript("cancelsel");
    over(452, 516);
    EXPECT_EQ(editgrid, 8);
}

TEST_F(EditCursor, DraggingSelectsWholeCubesOrSingleCorners) {
    struct dragcase {
        int corners;
        float x0, y0, x1, y1;
        int cx, cxs, cy, cys, sx, sy;
    } cases[] = {
        {0, 513, 513, 529, 521, 0, 6, 0, 4, 3, 2},
        {0, 517, 517, 517, 517, 0, 2, 0, 2, 1, 1}, // a corner pressed still gives the whole cube
        {1, 517, 513, 517, 513, 1, 1, 0, 1, 1, 1}, // one half-cube corner
        {1, 513, 513, 533, 529, 0, 6, 0, 5, 3, 3},
        {1, 533, 529, 517, 513, 1, 5, 0, 5, 3, 3}, // dragged backwards: from the smaller corner
    };
    for (const dragcase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.corners << " " << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1);
        runscript("cancelsel");
        selectcorners = c.corners;
        drag(c.x0, c.y0, c.x1, c.y1);
        const editselection &sel = currentselection;
        EXPECT_TRUE(selactive);
        EXPECT_EQ(sel.orient, 5);
        EXPECT_EQ(sel.cx, c.cx);
        EXPECT_EQ(sel.cxs, c.cxs);
        EXPECT_EQ(sel.cy, c.cy);
        EXPECT_EQ(sel.cys, c.cys);
        EXPECT_EQ(sel.s[0], c.sx);
        EXPECT_EQ(sel.s[1], c.sy);
        EXPECT_EQ(sel.s[2], 1);
        if (!c.corners) {
            EXPECT_EQ(sel.cxs % 2, 0);
            EXPECT_EQ(sel.cys % 2, 0);
        }
    }
}

// A click can press and release inside one frame: the cube it was on is selected all the same, and
// a drag that was cancelled before a frame saw it leaves nothing behind.
TEST_F(EditCursor, ClickWithinOneFrameSelectsTheCube) {
    over(530, 530);
    runscript("dragging 1; dragging 0");
    EXPECT_TRUE(selactive);
    expectbox(currentselection, 528, 528, 504, 1, 1, 1);
    runscript("cancelsel; dragging 1; cancelsel; dragging 0");
    EXPECT_FALSE(selactive);
}

TEST_F(EditCursor, GridpowerWaitsWhileDragging) {
    over(530, 530);
    runscript("dragging 1");
    over(546, 530);
    runscript("gridpower 4");
    EXPECT_EQ(gridpower, 4);
    EXPECT_EQ(editgrid, 8);
    EXPECT_TRUE(selactive);
    EXPECT_EQ(dragging, 1);
    over(546, 538);
    expectbox(currentselection, 528, 528, 504, 3, 2, 1);
    EXPECT_EQ(currentselection.grid, 8);
    runscript("dragging 0");
    EXPECT_EQ(editgrid, 8);
    EXPECT_TRUE(selactive);
    // Set again once the drag is over: the grid changes and the selection goes.
    runscript("gridpower 4");
    EXPECT_EQ(editgrid, 16);
    EXPECT_FALSE(selactive);
    // Never as large as the world: half of it at most.
    struct gridcase {
        int power, grid;
    } grids[] = {{2, 4}, {9, 512}, {10, 512}, {13, 512}};
    for (const gridcase &g : grids) {
        runscript(("gridpower " + std::to_string(g.power)).c_str());
        EXPECT_EQ(editgrid, g.grid) << g.power;
    }
}

TEST_F(EditCursor, MovingStartsOnlyInsideTheSelectionAndSlidesInGridSteps) {
    drag(530, 530, 530, 530);
    over(452, 516);
    runscript("moving 1");
    EXPECT_EQ(moving, 0);
    EXPECT_TRUE(selactive);

    over(530, 530);
    runscript("moving 1");
    EXPECT_EQ(moving, 1);
    EXPECT_FALSE(selactive);
    // The first frame grabs the box where the cursor holds it: nothing moves yet.
    over(530, 530);
    EXPECT_TRUE(selactive);
    expectbox(currentselection, 528, 528, 504, 1, 1, 1);
    over(557, 541);
    expectbox(currentselection, 552, 536, 504, 1, 1, 1);
    // Dragged past the world's side the box stops at it.
    frame(vec(1000, 540, 700), vec(1024, 540, 512));
    EXPECT_EQ(currentselection.o[0], 1016);
    runscript("moving 0");
    EXPECT_TRUE(selactive);
    expectbox(currentselection, 1016, 536, 504, 1, 1, 1);
}

TEST_F(EditCursor, DragPlaneHitFollowsTheRayAndIgnoresAParallelOne) {
    player.position = vec(100, 100, 100);
    vec handle(1, 2, 3), target(4, 5, 6);
    dragplanehit(vec(0, 0, 0), vec(1, 0, 0), 2, 50, handle, target, true);
    EXPECT_EQ(handle.x, 1);
    EXPECT_EQ(target.z, 6);
    // Down onto z 50: the first call makes the handle the hit less the origin, so the target is the origin.
    dragplanehit(vec(90, 90, 40), vec(0, 0, -1), 2, 50, handle, target, true);
    EXPECT_FLOAT_EQ(handle.x, 10);
    EXPECT_FLOAT_EQ(handle.z, 10);
    EXPECT_FLOAT_EQ(target.x, 90);
    EXPECT_FLOAT_EQ(target.z, 40);
    player.position = vec(120, 100, 100);
    dragplanehit(vec(90, 90, 40), vec(0, 0, -1), 2, 50, handle, target, false);
    EXPECT_FLOAT_EQ(target.x, 110);
}

TEST_F(EditCursor, SelectionBoxStopsTheCursorUnlessPassedThrough) {
    editselection &sel = currentselection;
    sel = editselection();
    sel.o[0] = sel.o[1] = 512;
    sel.o[2] = 560;
    sel.s[0] = sel.s[1] = 4;
    sel.s[2] = 1;
    sel.grid = 8;
    sel.orient = 5;
    selactive = true;
    over(530, 530);
    EXPECT_EQ(cursorcube[2], 560);
    EXPECT_EQ(cursorface, 5);
    passthroughsel = 1;
    over(530, 530);
    EXPECT_EQ(cursorcube[2], 504);
    // Standing inside the box: its faces behind the eye do not catch the cursor.
    passthroughsel = 0;
    sel.s[2] = 20;
    over(530, 530);
    EXPECT_EQ(cursorcube[2], 504);
    EXPECT_EQ(cursorface, 5);
}

// A light's box over the floor, picked by the cursor's ray in edit mode: the light is hovered and the
// cube cursor waits; with entity editing off the box is no surface, so the cursor and a drag started
// over it stay on the floor beneath it.
TEST_F(EditCursor, AnEntityBoxHoldsTheCursorOnlyWhileEntitiesAreEdited) {
    fakeentities ents;
    icliententities *was = cliententities;
    cliententities = &ents;
    ents.ents.add(new worldentity);
    ents.ents[0]->type = ET_LIGHT;
    ents.ents[0]->o = vec(530, 530, 530);
    relinkentity(true, 0);
    entediting = 1;
    vec ray(0, 0, -1), hit;
    int orient = 0, entity = -1;
    castraypick(vec(530, 530, 700), ray, hit, 0, rayskipstart | rayentboxes, 8, orient, entity);
    EXPECT_EQ(entity, 0); // the box is in the way

    over(530, 530);
    EXPECT_EQ(hoveredentity, 0);
    EXPECT_EQ(entorient, 5);

    entediting = 0;
    over(530, 530);
    EXPECT_EQ(cursorcube[2], 504);
    EXPECT_EQ(cursorface, 5);
    runscript("dragging 1");
    over(546, 530);
    runscript("dragging 0");
    expectbox(currentselection, 528, 528, 504, 3, 1, 1);

    hoveredentity = focusentity = entorient = -1;
    relinkentity(false, 0);
    delete ents.ents[0];
    cliententities = was;
}

// The aim point can lie on the world's far faces (the renderer's point in the sky) or outside it
// altogether; the cursor must still be a grid cube of the world with its corner on that cube.
TEST_F(EditCursor, CursorAimedOutOfTheWorldStaysInIt) {
    struct aimcase {
        vec eye, target;
    } cases[] = {
        {vec(512, 512, 600), vec(512, 512, 1024)},   // straight up into the sky
        {vec(512, 512, 600), vec(700, 800, 1024)},   // the sky at an angle
        {vec(512, 512, 600), vec(1024, 512, 600)},   // the far x face
        {vec(512, 512, 600), vec(512, 1024, 1000)},  // the far y face
        {vec(512, 512, 600), vec(5000, -3000, 9000)}, // far outside: clamped before the ray is made
        {vec(512, 512, 600), vec(0, 0, 1024)},       // a corner of the world
        {vec(-100, 512, 600), vec(-300, 512, 600)},  // from outside, looking away
        {vec(2000, 2000, 2000), vec(1024, 1024, 1024)},
        {vec(512, 512, 600), vec(512, 512, 600)},    // no direction at all
    };
    int ws = worldheader.worldsize;
    for (int grid : {8, 32}) {
        editgrid = grid;
        for (const aimcase &c : cases) {
            SCOPED_TRACE(testing::Message() << grid << ": " << c.eye.x << " " << c.eye.y << " " << c.eye.z << " -> " << c.target.x << " "
                                            << c.target.y << " " << c.target.z);
            frame(c.eye, c.target);
            for (int i = 0; i < 3; i++) {
                EXPECT_GE(cursorcube[i], 0);
                EXPECT_LE(cursorcube[i], ws - grid);
                EXPECT_EQ(cursorcube[i] % grid, 0);
                int half = cursorcorner[i] - cursorcube[i] * 2 / grid;
                EXPECT_TRUE(half == 0 || half == 1) << "axis " << i << " corner " << cursorcorner[i];
            }
            EXPECT_GE(currentselection.corner, 0);
            EXPECT_LE(currentselection.corner, 3);
            EXPECT_GE(selectedcubecount, -ws / grid);
        }
    }
    // Up into the open sky the cursor is the top cube of the column.
    editgrid = 8;
    frame(vec(512, 512, 600), vec(512, 512, 1024));
    EXPECT_EQ(cursorcube[2], 1016);
}

TEST_F(EditCursor, ExtendGrowsTheSelectionToTheCursorCube) {
    drag(530, 530, 530, 530);
    over(557, 541);
    runscript("selextend");
    expectbox(currentselection, 528, 528, 504, 4, 2, 1);
    over(452, 516);
    runscript("selextend");
    expectbox(currentselection, 448, 512, 504, 14, 4, 1);
    // Extending is an edit command: outside edit mode it is refused with the guard's line.
    ineditmode = false;
    over(600, 600);
    consolecapture cap;
    runscript("selextend");
    cap.finish();
    EXPECT_EQ(cap.lines, std::vector<std::string>{"operation only allowed in edit mode"});
    expectbox(currentselection, 448, 512, 504, 14, 4, 1);
}

TEST_F(EditCursor, ReorientAndTheCancels) {
    drag(513, 513, 529, 521);
    currentselection.cxs = 1;
    cursorface = 1;
    runscript("reorient");
    const editselection &sel = currentselection;
    EXPECT_EQ(sel.orient, 1);
    // Face 1 (x): the plane of y and z.
    EXPECT_EQ(sel.cxs, 2 * sel.s[1]);
    EXPECT_EQ(sel.cys, 2 * sel.s[2]);
    EXPECT_EQ(sel.cx, 0);
    EXPECT_EQ(sel.cy, 0);

    for (const char *command : {"cubecancel", "cancelsel"}) {
        SCOPED_TRACE(command);
        selactive = true;
        dragging = moving = 1;
        lastundoselection.orient = 3;
        selectedentities.add(2);
        runscript(command);
        EXPECT_FALSE(selactive);
        EXPECT_EQ(dragging, 0);
        EXPECT_EQ(moving, 0);
        EXPECT_EQ(lastundoselection.orient, -1);
        // Only cancelsel lets go of the entities.
        EXPECT_EQ(selectedentities.length(), strcmp(command, "cancelsel") ? 1 : 0);
        selectedentities.setsize(0);
    }
}

TEST_F(EditCursor, GuardRefusesOutsideEditModeAndOutOfView) {
    struct viewsaver {
        int fogwas = fog;
        frustumplane planes[NUMFRUSTUMPLANES];
        viewsaver() {
            for (int i = 0; i < NUMFRUSTUMPLANES; i++) planes[i] = frustumplanes[i];
        }
        ~viewsaver() {
            fog = fogwas;
            for (int i = 0; i < NUMFRUSTUMPLANES; i++) frustumplanes[i] = planes[i];
        }
    } view;
    fog = 2000;
    setfrustumview(100, 100, 90);
    setupfrustum(0, 0, vec(512, 600, 520)); // looking along -y
    editselection &sel = currentselection;
    sel.o[0] = 528;
    sel.o[1] = 528;
    sel.o[2] = 504;
    sel.s[0] = sel.s[1] = sel.s[2] = 1;
    sel.grid = 8;

    struct guardcase {
        bool edit;
        int y;            // of the selection: 528 in front, 700 behind
        bool skip, entity;
        bool blocked;
        const char *line; // or none
    } cases[] = {
        {false, 528, false, false, true, "operation only allowed in edit mode"},
        {false, 528, true, false, true, "operation only allowed in edit mode"},
        {true, 528, false, false, false, nullptr},
        {true, 700, false, false, true, "selection not in view"},
        {true, 700, true, false, false, nullptr},
        {true, 700, false, true, false, nullptr}, // an entity selection skips the view test
    };
    for (const guardcase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.edit << " " << c.y << " " << c.skip << " " << c.entity);
        ineditmode = c.edit;
        sel.o[1] = c.y;
        selectedentities.setsize(0);
        if (c.entity) selectedentities.add(0);
        consolecapture cap;
        EXPECT_EQ(editblocked(c.skip), c.blocked);
        cap.finish();
        if (c.line) EXPECT_EQ(cap.lines, std::vector<std::string>{c.line});
        else EXPECT_TRUE(cap.lines.empty());
    }
}

// The network handler's answer and what it is told, and the order of the game client's call.
struct recordingnet : iclientcom {
    bool allow = true;
    int asked = 0;
    std::vector<int> told;
    void ondisconnect() override {}
    void receivepacket(int, bytecursor &) override {}
    int buildpacket(bytecursor &, bool &, dynent *) override { return 0; }
    void onconnect(bool) override {}
    bool mayedit() override {
        asked++;
        return allow;
    }
    void sendeditmode(bool on) override { told.push_back(on); }
    void saveidentity(FILE *) override {}
    void saytext(const char *) override {}
    void requestmap(const char *) override {}
};
struct enteringclient : fakegameclient {
    std::vector<int> statesatentry; // the player's client state when editentered ran
    void editentered() override { statesatentry.push_back(localplayer->clientstate); }
};

TEST_F(EditCursor, ToggleRefusesAndEntersAndLeaves) {
    recordingnet net;
    enteringclient game;
    game.bodies.add(&player);
    clientnet = &net;
    gameclient = &game;
    ineditmode = false;
    player.position = vec(600, 600, 600);
    struct refusal {
        int state;
        bool allow;
        int asked;
    } refusals[] = {{CS_DEAD, true, 0}, {CS_SPECTATOR, true, 0}, {2, true, 0}, {CS_ALIVE, false, 1}};
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.state);
        player.clientstate = (uint8_t)r.state;
        net.allow = r.allow;
        net.asked = 0;
        consolecapture cap;
        runscript("edittoggle");
        cap.finish();
        EXPECT_FALSE(ineditmode);
        EXPECT_EQ(player.clientstate, r.state);
        EXPECT_EQ(net.asked, r.asked);
        EXPECT_TRUE(cap.lines.empty());
    }
    EXPECT_TRUE(net.told.empty());
    EXPECT_TRUE(game.statesatentry.empty());

    player.clientstate = CS_ALIVE;
    net.allow = true;
    selactive = true;
    dragging = 1;
    lastundoselection.orient = 2;
    selectedentities.add(1);
    runscript("edittoggle");
    EXPECT_TRUE(ineditmode);
    EXPECT_EQ(player.clientstate, CS_EDITING);
    EXPECT_EQ(game.statesatentry, std::vector<int>{CS_ALIVE});
    EXPECT_EQ(net.told, std::vector<int>{1});
    EXPECT_EQ(varvaluebyname("editing"), 1);
    EXPECT_EQ(entediting, 1);
    EXPECT_FALSE(selactive);
    EXPECT_EQ(dragging, 0);
    EXPECT_EQ(lastundoselection.orient, -1);
    EXPECT_EQ(selectedentities.length(), 0);

    // editing mirrors the mode and cannot be set.
    consolecapture cap;
    runscript("editing 0");
    cap.finish();
    EXPECT_EQ(cap.lines, std::vector<std::string>{"variable editing is read-only"});
    EXPECT_EQ(varvaluebyname("editing"), 1);

    // Leaving asks nobody and puts the player back on its feet where it was, the way is free.
    net.asked = 0;
    runscript("edittoggle");
    EXPECT_FALSE(ineditmode);
    EXPECT_EQ(net.asked, 0);
    EXPECT_EQ(player.clientstate, CS_ALIVE);
    EXPECT_EQ(net.told, (std::vector<int>{1, 0}));
    EXPECT_EQ(varvaluebyname("editing"), 0);
    EXPECT_EQ(entediting, 0);
    EXPECT_FLOAT_EQ(player.position.z, 600);
    EXPECT_EQ(game.statesatentry.size(), 1u);
}

// The wire boxes count the vertices they draw: the cursor face, then for a selection its face
// grid, the corner marker, the selected face and the box.
TEST_F(EditCursor, DrawsTheCursorAndTheSelection) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    int outlinewas = outline;
    outline = 0;
    over(530, 530);
    int before = statextraverts;
    drawedithelpers();
    EXPECT_EQ(statextraverts - before, 4);

    editselection &sel = currentselection;
    sel.o[0] = sel.o[1] = 512;
    sel.o[2] = 504;
    sel.s[0] = 2;
    sel.s[1] = 3;
    sel.s[2] = 1;
    sel.orient = 5;
    selactive = true;
    before = statextraverts;
    drawedithelpers();
    EXPECT_EQ(statextraverts - before, 4 + 2 * (2 + 3) + 24 + 4 + 24);
    // While moving the cursor face is not drawn.
    moving = 1;
    before = statextraverts;
    drawedithelpers();
    EXPECT_EQ(statextraverts - before, 2 * (2 + 3) + 24 + 4 + 24);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    outline = outlinewas;
    win.close();
}

} // namespace
