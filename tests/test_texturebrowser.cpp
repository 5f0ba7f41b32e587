// Recent textures: reconciling with the slots, stepping, picking up a face's texture, the browser's
// opening and closing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "consolecapture.h"
#include "editbox.h"
#include "fakegameclient.h"
#include "fakegui.h"
#include "glwindow.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "edit/edit.h"
#include "render/shader.h"
#include "ui/gui.h"
#include "world/dynent.h"
#include "world/worldcommands.h"

namespace {

// Copies the global list into a plain vector, so that EXPECT_EQ can compare it with an expected
// list as a whole and print both when they differ.
std::vector<int> recentlist() {
    std::vector<int> v;
    for (int i = 0; i < recenttextures.length(); i++) v.push_back(recenttextures[i]);
    return v;
}

// Writes the list directly, with no reconciling, so a test can plant stale or duplicate entries.
// The cast narrows to 16 bits, so values must lie between 0 and 65535.
void setrecent(const std::vector<int> &v) {
    recenttextures.setsize(0);
    for (int t : v) recenttextures.add((unsigned short)t);
}

// Counts the edits the module is told of.
struct countingclient : fakegameclient {
    // One entry per notification, in order. Tests use calls.empty() to show that a command changed
    // nothing.
    std::vector<editopcode> calls;
    void editnotify(const editselection &, editopcode op, int, int) override { calls.push_back(op); }
};

// The fixture points the editor's globals at a local player and puts them back afterwards. The
// saved values are member initialisers, so they are taken at construction, before SetUp overwrites
// the globals. The client is declared before the object that installs it, so it is built first and
// destroyed last.
struct TextureBrowser : airworldtest {
    countingclient client;
    scopedgameclient installed{&client};
    dynent player;
    dynent *wasplayer = localplayer, *wascamera = cameraent;
    bool wasediting = ineditmode;
    int wasallfaces = allfaces, wasapplied = lastappliedtex;
    editselection wassel = currentselection;
    void SetUp() override {
        airworldtest::SetUp();
        localplayer = cameraent = &player;
        player.position = vec(100, 100, 100);
        ineditmode = true;
        // A selected entity lets the commands past the guard's view test.
        selectedentities.setsize(0);
        selectedentities.add(0);
        recenttextures.setsize(0);
        // -1 means no current position in the list. A first step of 1 then lands on index 0.
        recenttexpos = -1;
        lastundoselection.orient = -1;
        allfaces = 0;
    }
    void TearDown() override {
        // Leaving edit mode is what makes the update close the browser, so both lines must come
        // before ineditmode gets its saved value back, which may be true.
        ineditmode = false;
        updatetexturebrowser(); // closes it
        localplayer = wasplayer;
        cameraent = wascamera;
        ineditmode = wasediting;
        allfaces = wasallfaces;
        lastappliedtex = wasapplied;
        currentselection = wassel;
        selectedentities.setsize(0);
        recenttextures.setsize(0);
        recenttexpos = -1;
        texcycletime = 0;
        texturereset();
        trimundolists(0);
        lastundoselection.orient = -1;
        airworldtest::TearDown();
    }
    // Starts from an empty slot table, so n is the total and not an addition. ASSERT_EQ needs a
    // void function, and on failure it leaves only this helper: the calling test carries on.
    void textureslots(int n) {
        texturereset();
        for (int i = 0; i < n; i++) runscript("texture 0 \"none.png\"");
        ASSERT_EQ(slots.length(), n);
    }
};

TEST_F(TextureBrowser, ReconcilingKeepsOrderDropsStaleAndAppendsMissing) {
    // Of slots 0 to 4, the list already has 3 and 1, so 0, 2 and 4 follow in ascending order. With
    // two slots left, 3, 2 and 4 are dropped and 1, 0 keep their order.
    textureslots(5);
    setrecent({3, 1});
    syncrecenttextures();
    EXPECT_EQ(recentlist(), (std::vector<int>{3, 1, 0, 2, 4}));
    textureslots(2);
    syncrecenttextures();
    EXPECT_EQ(recentlist(), (std::vector<int>{1, 0}));
    // From a damaged map: the right length, but a stale number and a second copy.
    textureslots(3);
    // Three entries for three slots, so comparing lengths alone would find nothing wrong. The 7
    // and the second 2 go, then the missing 0 and 1 are appended.
    setrecent({2, 7, 2});
    syncrecenttextures();
    EXPECT_EQ(recentlist(), (std::vector<int>{2, 0, 1}));
    textureslots(0);
    syncrecenttextures();
    EXPECT_TRUE(recentlist().empty());
}

TEST_F(TextureBrowser, MovingToFrontTakesTheCurrentPosition) {
    setrecent({4, 5, 6, 7});
    movetexturetofront();
    EXPECT_EQ(recentlist(), (std::vector<int>{4, 5, 6, 7})) << "no position, nothing moves";
    // Index 2 holds 6. It goes to the front, 4 and 5 each move back one place, and 7 stays. The
    // position is used up by the move and returns to -1.
    recenttexpos = 2;
    movetexturetofront();
    EXPECT_EQ(recentlist(), (std::vector<int>{6, 4, 5, 7}));
    EXPECT_EQ(recenttexpos, -1);
}

TEST_F(TextureBrowser, SteppingOnANewSelectionBringsTheLastChoiceToTheFront) {
    put(64, 64, 64, 8, fulledgeword);
    put(72, 64, 64, 8, fulledgeword);
    textureslots(10);
    setrecent({7, 3, 9});
    // Origin, then the size in cubes on each axis, then the grid size 8 and the face 5. That face
    // is the index into tex checked below.
    currentselection = box(64, 64, 64, 1, 1, 1, 8, 5);
    runscript("edittex 1");
    EXPECT_EQ(lastappliedtex, 7);
    EXPECT_EQ(recenttexpos, 0);
    runscript("edittex 1");
    EXPECT_EQ(lastappliedtex, 3);
    EXPECT_EQ(findcubeat(64, 64, 64, 8)->tex[5], 3);
    // Moving to another cube ends the run of steps at index 1, which holds 3. The next step first
    // brings 3 to the front and then starts again at index 0, so the new cube gets 3 and not the 9
    // that follows it.
    currentselection = box(72, 64, 64, 1, 1, 1, 8, 5);
    runscript("edittex 1");
    EXPECT_EQ(lastappliedtex, 3);
    EXPECT_EQ(findcubeat(72, 64, 64, 8)->tex[5], 3);
    // Only the first three entries are compared, because the seven slots missing from the planted
    // list are appended behind them.
    std::vector<int> all = recentlist(), front(all.begin(), all.begin() + 3);
    EXPECT_EQ(front, (std::vector<int>{3, 7, 9}));
    EXPECT_EQ(texcycletime, 5000);
}

TEST_F(TextureBrowser, SteppingClampsAtBothEnds) {
    put(64, 64, 64, 8, fulledgeword);
    textureslots(4);
    setrecent({2, 0, 3, 1});
    currentselection = box(64, 64, 64, 1, 1, 1, 8, 5);
    runscript("edittex 1");
    runscript("edittex 2");
    ASSERT_EQ(recenttexpos, 2);
    // 2 - 5 would be -3, so the position stops at 0, where the list holds 2. Later 3 + 5 would be
    // 8 and stops at 3, the last index, which holds 1.
    runscript("edittex -5");
    EXPECT_EQ(recenttexpos, 0);
    EXPECT_EQ(lastappliedtex, 2);
    runscript("edittex 3");
    runscript("edittex 5");
    EXPECT_EQ(recenttexpos, 3);
    EXPECT_EQ(lastappliedtex, 1);
    // Adding INT_MAX to position 3 does not fit in an int, so the clamp must hold without forming
    // that sum.
    runscript("edittex 2147483647");
    EXPECT_EQ(recenttexpos, 3) << "no overflow past the end";
}

TEST_F(TextureBrowser, EditingCommandsAreGuardedOutsideEditMode) {
    textureslots(3);
    ineditmode = false;
    for (const char *cmd : {"edittex 1", "gettex", "gettexname", "showtexgui 1"}) {
        consolecapture out;
        runscript(cmd);
        out.finish();
        ASSERT_EQ(out.lines.size(), 1u) << cmd;
        EXPECT_EQ(out.lines[0], "operation only allowed in edit mode") << cmd;
    }
    // Three slots exist, so an empty list shows that no refused command got as far as reconciling.
    EXPECT_TRUE(recentlist().empty());
    EXPECT_FALSE(texturebrowsershown());
    EXPECT_TRUE(client.calls.empty());
}

TEST_F(TextureBrowser, PickingUpTheSelectedFacesTexture) {
    cube &c = put(64, 64, 64, 8, fulledgeword);
    put(72, 64, 64, 8, fulledgeword).tex[5] = 1;
    c.tex[5] = 4;
    textureslots(6);
    setrecent({0, 1, 2, 3, 4, 5});
    // Two cubes: the last one walked counts.
    currentselection = box(64, 64, 64, 2, 1, 1, 8, 5);
    EXPECT_EQ(selectionfacetexture(currentselection), 1);
    currentselection = box(64, 64, 64, 1, 1, 1, 8, 5);
    {
        consolecapture out;
        runscript("gettexname");
        out.finish();
        EXPECT_TRUE(out.lines.empty()) << "an unloaded slot prints nothing";
    }
    // The flag is set by hand, with no image read, because it decides whether gettexname prints.
    // It is cleared again before gettex, which works on the unloaded slot too.
    slots[4]->loaded = true;
    {
        consolecapture out;
        runscript("gettexname");
        out.finish();
        ASSERT_EQ(out.lines.size(), 1u);
        EXPECT_EQ(out.lines[0], "4 : none.png");
    }
    slots[4]->loaded = false;
    runscript("gettex");
    EXPECT_EQ(recentlist(), (std::vector<int>{4, 0, 1, 2, 3, 5}));
    EXPECT_EQ(recenttexpos, -1);

    c.tex[5] = 9; // no such slot
    runscript("gettex");
    EXPECT_EQ(recentlist(), (std::vector<int>{4, 0, 1, 2, 3, 5}));
    // A selection with no cubes has no face to read, so the result is -1 and gettex leaves the
    // list alone.
    currentselection = box(64, 64, 64, 0, 0, 0, 8, 5);
    EXPECT_EQ(selectionfacetexture(currentselection), -1);
    runscript("gettex");
    EXPECT_EQ(recentlist(), (std::vector<int>{4, 0, 1, 2, 3, 5}));
    EXPECT_TRUE(client.calls.empty()) << "picking up is no edit";
}

TEST_F(TextureBrowser, ShowingTogglingAndWalkingAway) {
    textureslots(2);
    int before = queuedguicount();
    runscript("showtexgui 1");
    ASSERT_TRUE(texturebrowsershown());
    // Ten units is near enough to stay open. The second showtexgui 1 finds the browser already
    // shown, so the update queues one gui, not two.
    player.position = vec(110, 100, 100);
    runscript("showtexgui 1");
    updatetexturebrowser();
    EXPECT_EQ(queuedguicount(), before + 1);
    EXPECT_EQ(recentlist(), (std::vector<int>{0, 1})) << "reconciled while shown";
    // An argument of 2 closes the browser, 0 flips its state and 1 opens it or leaves it open.
    runscript("showtexgui 2");
    EXPECT_FALSE(texturebrowsershown());
    runscript("showtexgui 0");
    EXPECT_TRUE(texturebrowsershown());
    runscript("showtexgui 0");
    EXPECT_FALSE(texturebrowsershown());

    // The position is where it was first opened: walking from there closes it for good.
    player.position = vec(100, 100, 100);
    runscript("showtexgui 1");
    player.position = vec(100, 100, 100 + 1000);
    // Counted afresh, because the earlier update queued a gui. The update that closes the browser
    // must queue none.
    before = queuedguicount();
    updatetexturebrowser();
    EXPECT_FALSE(texturebrowsershown());
    EXPECT_EQ(queuedguicount(), before);
    player.position = vec(100, 100, 100);
    updatetexturebrowser();
    EXPECT_FALSE(texturebrowsershown());
}

// Records what the browser fills in; a tab switch and one activated thumbnail can be played.
struct recordinggui : silentgui {
    std::vector<std::string> tabs;
    std::vector<gltexture *> thumbnails;
    int switchto = 0, activate = -1;
    // Writes the chosen tab through the pointer, as a click would. Tabs count from 1, so a
    // switchto of 0 means no switch.
    void opengui(int, float, int *tab, bool) override {
        if (tab && switchto) *tab = switchto;
    }
    // Building a std::string from a null pointer is undefined, so an unnamed tab is recorded as an
    // empty string.
    void addtab(const char *name, int) override { tabs.push_back(name ? name : ""); }
    int addthumbnail(gltexture *t, float) override {
        thumbnails.push_back(t);
        // The index counts from 0 in the order the thumbnails are added, so the default activate
        // of -1 matches none of them.
        return int(thumbnails.size()) - 1 == activate ? hitreleased : 0;
    }
};

TEST_F(TextureBrowser, BrowserPagesAndPicks) {
    int wasthumb = thumbtime, wasgame = gamemillis;
    thumbtime = 1000; // no preview is made here
    gamemillis = 0;
    put(64, 64, 64, 8, fulledgeword);
    currentselection = box(64, 64, 64, 1, 1, 1, 8, 5);
    // At 70 thumbnails a page, 150 slots need three tabs holding 70, 70 and 10. Reconciling an
    // empty list gives 0 to 149 in order, so position and slot number agree below.
    textureslots(150);
    syncrecenttextures();
    {
        recordinggui g;
        g.switchto = 2;
        texturebrowsergui().fillgui(g, false);
        EXPECT_EQ(g.tabs, (std::vector<std::string>{"Textures", "", ""}));
        EXPECT_EQ(g.thumbnails.size(), 70u);
        // Tab 2 starts at (2 - 1) * 70 = 70. This frame still showed the first page.
        EXPECT_EQ(recenttexpos, 70) << "the next frame fills the second page";
    }
    {
        recordinggui g;
        g.activate = 5; // an unloaded slot's fallback: nothing happens
        texturebrowsergui().fillgui(g, false);
        EXPECT_EQ(g.thumbnails.size(), 70u);
        EXPECT_EQ(recenttexpos, 70);
        EXPECT_TRUE(client.calls.empty());
    }
    gltexture picture;
    slots[75]->loaded = true;
    slots[75]->layers[0].tex = &picture;
    {
        recordinggui g;
        // The sixth thumbnail of the page starting at 70 is position 75, the slot given a picture
        // above.
        g.activate = 5;
        texturebrowsergui().fillgui(g, false);
        EXPECT_EQ(g.thumbnails[5], &picture);
        EXPECT_EQ(recenttexpos, 75);
        EXPECT_EQ(lastappliedtex, 75);
        EXPECT_EQ(findcubeat(64, 64, 64, 8)->tex[5], 75);
    }
    // The picture lives on this test's stack, so the slot must let go of it before the test body
    // ends and TearDown resets the slots.
    slots[75]->layers[0].tex = nullptr;
    slots[75]->loaded = false;
    // Position 140 falls on the third page, which has only slots 140 to 149. The other 60 cells
    // are padding.
    recenttexpos = 140;
    {
        recordinggui g;
        texturebrowsergui().fillgui(g, false);
        EXPECT_EQ(g.thumbnails.size(), 70u) << "the last page is padded with empty cells";
    }
    thumbtime = wasthumb;
    gamemillis = wasgame;
}

// The strip stands at the right: its middle thumbnail is opaque while more than a second is left,
// half faded with half a second left, gone once the time runs out.
TEST_F(TextureBrowser, StripFadesDuringItsLastSecond) {
    glwindow win;
    if (!win.open(320, 240)) GTEST_SKIP() << "no display";
    int waspath = shaderpath, wasframe = framemillis;
    shaderpath = 0;
    textureslots(1);
    setrecent({0});
    recenttexpos = 0;
    // The middle one of 285 units at x 2065, y 740 of a 2400 x 1800 projection.
    const int px = 294, py = 117;
    // Draws one frame with the given milliseconds left and returns the colour at the probe pixel.
    // texcycletime is compared with framemillis, so the clock stands at 500 to show that the end
    // time counts and not its bare value.
    auto draw = [&](int left) {
        texcycletime = left + 500;
        framemillis = 500;
        win.begin2d(320, 240);
        win.clear(0, 0, 1);
        testing::internal::CaptureStdout(); // the slot's missing image warns
        drawtexturepanel(win.w, win.h);
        testing::internal::GetCapturedStdout();
        std::vector<unsigned char> p = win.read();
        const unsigned char *c = &p[(size_t(py) * win.w + px) * 3];
        return std::vector<int>{c[0], c[1], c[2]};
    };
    // Declarators are evaluated from left to right, so the expired frame comes last and
    // texcycletime can be checked straight after it.
    std::vector<int> full = draw(4000), half = draw(500), gone = draw(0);
    EXPECT_EQ(texcycletime, 0);
    EXPECT_NE(full, (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(gone, (std::vector<int>{0, 0, 255}));
    const int clearc[3] = {0, 0, 255};
    // Half of the dark border under it, then half of the picture over that.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(half[i], (full[i] + clearc[i] / 2) / 2, 4) << i;
    EXPECT_EQ(draw(4000), full) << "the same with more time left";
    shaderpath = waspath;
    framemillis = wasframe;
    win.close();
}

} // namespace
