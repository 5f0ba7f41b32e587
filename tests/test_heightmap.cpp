// The heightmap brush: brush cells, the texture list and the cube test, raising, cutting and smoothing
// a surface of grid cubes, the guards, and the column walks against plain recursive ones.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "consolecapture.h"
#include "core/engine.h"
#include "edit/edit.h"
#include "fakegameserver.h"
#include "net/net.h"
#include "testworld.h"

namespace {

// One grid cell of the world as a person would see it: shape, and textures where it is solid.
struct cellshape {
    // The twelve edge bytes are followed by six two-byte textures, 24 bytes with no padding
    // between them, so the memcmp below compares nothing but these values.
    unsigned char edges[12];
    unsigned short tex[6];
    bool operator==(const cellshape &o) const { return !memcmp(this, &o, sizeof(*this)); }
};

struct worldcells {
    int n = 0; // cells a side
    std::vector<cellshape> cells;
    // Cells lie x first, then y, then z. With n = 64, cell (1, 2, 3) is at index (3 * 64 + 2) * 64
    // + 1 = 12417. The size_t cast keeps the product out of int arithmetic.
    cellshape &at(int x, int y, int z) { return cells[(size_t(z) * n + y) * n + x]; }
};

// Copies the subtree at c into the grid by walking down until a leaf or a cube of grid size. A
// leaf larger than the grid is written to each cell it covers: a leaf of 32 on a grid of 8 fills 4
// * 4 * 4 = 64 cells. A split cube with equal children therefore gives the same cells as a single
// large one.
void fillcells(worldcells &w, const cube &c, int x, int y, int z, int size, int grid) {
    if (c.children && size > grid) {
        int h = size / 2;
        for (int i = 0; i < 8; i++) fillcells(w, c.children[i], x + octabit(i, 0) * h, y + octabit(i, 1) * h, z + octabit(i, 2) * h, h, grid);
        return;
    }
    // Zeroed first, so an empty cube keeps textures of 0 here and two empty cells match even if
    // their cubes carry different textures.
    cellshape s = {};
    memcpy(s.edges, c.edges, 12);
    if (c.children) memset(s.edges, 0xFF, 12); // finer than the grid: compared as a marker
    else if (!isemptycube(c)) memcpy(s.tex, c.tex, sizeof(s.tex));
    for (int i = x; i < x + size; i += grid)
        for (int j = y; j < y + size; j += grid)
            for (int k = z; k < z + size; k += grid) w.at(i / grid, j / grid, k / grid) = s;
}

// Every grid cell of the world, whatever the tree looks like above the grid.
worldcells snapshot(int grid = 8) {
    worldcells w;
    int ws = worldheader.worldsize;
    w.n = ws / grid;
    w.cells.resize(size_t(w.n) * w.n * w.n);
    // The eight root cubes are each half the world wide, and octabit picks the near or far half on
    // each axis.
    int h = ws / 2;
    for (int i = 0; i < 8; i++) fillcells(w, rootcubes[i], octabit(i, 0) * h, octabit(i, 1) * h, octabit(i, 2) * h, h, grid);
    return w;
}

// "" when the worlds are alike, else the first cell that differs.
std::string difference(worldcells &a, worldcells &b) {
    // Checked before the loops, which use the size of a to index both grids.
    if (a.n != b.n) return "sizes differ";
    for (int z = 0; z < a.n; z++)
        for (int y = 0; y < a.n; y++)
            for (int x = 0; x < a.n; x++)
                if (!(a.at(x, y, z) == b.at(x, y, z)))
                    return "cell " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z);
    return "";
}

// The top of the solid at each corner of the cell at (x, y) on the floor, corner k at bit 0 along x
// and bit 1 along y, in world units (an eighth of a grid cube of 8 is one unit).
std::array<int, 4> topof(int x, int y) {
    // Walks each corner down from the world's top layer to the first solid it meets. A corner with
    // no solid below it stays at 0.
    std::array<int, 4> t = {0, 0, 0, 0};
    for (int k = 0; k < 4; k++)
        for (int z = worldheader.worldsize - 8; z >= 0; z -= 8) {
            cube *c = findcubeat(x, y, z, -8);
            if (isemptycube(*c)) continue;
            // The lookup can give a leaf larger than the grid step, so the top comes from the
            // cube's own origin and size, not from z. Its edges are not read here: such a cube
            // counts as whole.
            if (lookupsize > 8) {
                t[k] = lookuporigin[2] + lookupsize;
                break;
            }
            unsigned char e = c->edges[8 + k];
            // An edge whose two ends meet has no thickness at this corner, so the search goes on
            // in the cube below. For an edge of 0x40 at z = 120 the ends are 0 and 4, and the top
            // is 124.
            if (edgehigh(e) > edgelow(e)) {
                t[k] = z + edgehigh(e);
                break;
            }
        }
    return t;
}
const std::array<int, 4> flat32 = {32, 32, 32, 32};

// Sets up a 512 world on a grid of 8 for each test and puts the global editing state back
// afterwards. The brush code reads its cursor, selection and grid from globals, so a value left
// behind would reach the tests that follow.
struct HeightmapBrush : airworldtest {
    int savedgrid = 0, savedpower = 0, savedface = 0;
    bool savedsel = false, savedhit = false;
    editselection savedselection;
    int savedcursor[3] = {0, 0, 0};

    void SetUp() override {
        airworldtest::SetUp();
        makeworld(9);
        savedgrid = editgrid;
        savedpower = gridpower;
        savedsel = selactive;
        savedhit = hmaphit;
        savedface = cursorface;
        savedselection = currentselection;
        memcpy(savedcursor, cursorcube, sizeof(savedcursor));
        // The two must agree, since the grid size is 1 << gridpower: 1 << 3 = 8.
        editgrid = 8;
        gridpower = 3;
        selactive = false;
        runscript("clearbrush; hmapcancel; brushx 32; brushy 32; bypassheightmapcheck 0");
    }
    void TearDown() override {
        // The scripts run before the saved values are written back, so nothing they change in
        // those globals outlasts the test.
        runscript("clearbrush; hmapcancel; hmapedit 0");
        editgrid = savedgrid;
        gridpower = savedpower;
        selactive = savedsel;
        hmaphit = savedhit;
        cursorface = savedface;
        currentselection = savedselection;
        memcpy(cursorcube, savedcursor, sizeof(savedcursor));
        airworldtest::TearDown();
    }
    // Solid below z = top everywhere, in cubes of 32.
    void floor(int top = 32) { fillbox(0, 0, 0, worldheader.worldsize, worldheader.worldsize, top, 32); }
    // The cursor on the cube at (x, y, z) of the grid, its face orient and corner, on a brush target.
    void aim(int x, int y, int z, int orient, int corner) {
        // Sets the cursor and a selection of one cube to the same place. Tests that want a larger
        // selection, another grid or no target must change those globals after this call, because
        // it overwrites them.
        cursorcube[0] = x;
        cursorcube[1] = y;
        cursorcube[2] = z;
        cursorface = orient;
        currentselection.orient = orient;
        currentselection.corner = corner;
        for (int i = 0; i < 3; i++) {
            currentselection.o[i] = cursorcube[i];
            currentselection.s[i] = 1;
        }
        currentselection.grid = editgrid;
        runscript("hmapedit 1");
        hmaphit = true;
    }
    void usebrush(const char *name) {
        // A failed ASSERT leaves this helper but not the test that called it, which then goes on
        // with the brush it had before.
        ASSERT_TRUE(hasident(name)) << name;
        runscript(name);
    }
    void loadbrushes() {
        // Swallows what the config prints while it loads. The capture ends before the ASSERT, so a
        // failure does not leave stdout redirected.
        testing::internal::CaptureStdout();
        bool found = runcfgfile("data/brush.cfg");
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(found);
    }
};

TEST_F(HeightmapBrush, BrushvertStoresClampedCellsInsideTheGrid) {
    // A brush coordinate lands in cell x + 33 - brushx, and likewise for y: with the handle at 32,
    // 32 gives cell 33 and -1 gives cell 0, while 63 would give 64 and is ignored. Heights are
    // held to 0 to 8, so 12 is stored as 8 and -4 as 0.
    struct vertcase {
        int handlex, handley, x, y, h;
        int cellx, celly, stored; // cellx -1: ignored
    } cases[] = {
        {32, 32, 32, 32, 5, 33, 33, 5}, {32, 32, 32, 32, 12, 33, 33, 8}, {32, 32, 0, 3, -4, 1, 4, 0},
        {32, 32, -1, -1, 3, 0, 0, 3},   {32, 32, 62, 62, 2, 63, 63, 2},  {32, 32, 63, 10, 4, -1, 0, 0},
        {32, 32, 10, -2, 4, -1, 0, 0},  {10, 20, 10, 20, 6, 33, 33, 6},  {0, 64, -33, 31, 7, 0, 0, 7},
    };
    for (const vertcase &vc : cases) {
        SCOPED_TRACE(std::to_string(vc.x) + " " + std::to_string(vc.y));
        runscript("clearbrush");
        setvarbyname("brushx", vc.handlex, true);
        setvarbyname("brushy", vc.handley, true);
        runscript(("brushvert " + std::to_string(vc.x) + " " + std::to_string(vc.y) + " " + std::to_string(vc.h)).c_str());
        if (vc.cellx < 0) {
            // An ignored vertex leaves the bounds as clearbrush set them, with the minimum above
            // the maximum, which stands for no cells.
            EXPECT_EQ(brushminx, 64);
            EXPECT_EQ(brushmaxx, 0);
            EXPECT_EQ(brushminy, 64);
            EXPECT_EQ(brushmaxy, 0);
            EXPECT_FALSE(brushpainted);
            continue;
        }
        EXPECT_EQ(brushgrid[vc.cellx][vc.celly], vc.stored);
        // A height of 0 widens the bounds but does not count as paint. That difference is what
        // separates a smoothing brush from a cleared one.
        EXPECT_EQ(brushpainted, vc.stored > 0);
        // one cell wider on each side, inside the grid
        EXPECT_EQ(brushminx, std::max(0, vc.cellx - 1));
        EXPECT_EQ(brushmaxx, std::min(63, vc.cellx + 1));
        EXPECT_EQ(brushminy, std::max(0, vc.celly - 1));
        EXPECT_EQ(brushmaxy, std::min(63, vc.celly + 1));
    }
    // The vertices land in cells (31, 32), (36, 37) and (34, 34). Widened by one, the first two
    // give x from 30 to 37 and y from 31 to 38. The third lies within that range, and its height
    // of 0 must not reset brushpainted.
    runscript("brushx 32; brushy 32; clearbrush; brushvert 30 31 2; brushvert 35 36 1; brushvert 33 33 0");
    EXPECT_EQ(brushminx, 30);
    EXPECT_EQ(brushmaxx, 37);
    EXPECT_EQ(brushminy, 31);
    EXPECT_EQ(brushmaxy, 38);
    EXPECT_TRUE(brushpainted);
    runscript("clearbrush");
    int painted = 0;
    for (auto &col : brushgrid)
        for (int h : col) painted += h != 0;
    EXPECT_EQ(painted, 0);
    EXPECT_FALSE(brushpainted);
    EXPECT_EQ(brushminx, 64);
    EXPECT_EQ(brushmaxy, 0);
}

TEST_F(HeightmapBrush, HmapselectTogglesTheCursorFaceTexture) {
    // The aimed face is 5, so the texture being toggled is tex[5], which has the value 5 here as
    // well.
    put(64, 64, 0, 8, fulledgeword).tex[5] = 5;
    aim(64, 64, 0, 5, 0);
    struct step {
        std::vector<int> before, after;
    } steps[] = {
        {{}, {5}},         // appended
        {{5}, {}},         // and gone again
        {{7, 5, 9}, {7, 9}},
        {{5, 3, 5}, {3, 5}}, // only the first of two
        {{3}, {3, 5}},
    };
    for (const step &s : steps) {
        // The list is filled directly, not through the command, so that it can hold the duplicate
        // 5 of the fourth step.
        hmaptexlist.setsize(0);
        for (int t : s.before) hmaptexlist.add(t);
        runscript("hmapselect");
        std::vector<int> got(hmaptexlist.getbuf(), hmaptexlist.getbuf() + hmaptexlist.length());
        EXPECT_EQ(got, s.after);
    }
    runscript("hmapcancel");
    EXPECT_EQ(hmaptexlist.length(), 0);
    // the lookup does not split the cube under the cursor
    put(128, 128, 0, 64, fulledgeword);
    // The aimed grid cube lies inside a single leaf of 64. Had the lookup split that leaf down to
    // 8, the count of cube groups would have gone up.
    int groups = allocatedcubegroups;
    aim(136, 136, 8, 5, 0);
    runscript("hmapselect");
    EXPECT_EQ(allocatedcubegroups, groups);
    EXPECT_EQ(hmaptexlist.length(), 1);
}

TEST_F(HeightmapBrush, HeightmapcubeCollapsesEmptyChildrenAndWantsFlatFaces) {
    // Face numbers are twice the axis plus the side, so 5 and 4 look along z, 3 along y and 1
    // along x.
    cube &leaf = put(0, 0, 0, 64, fulledgeword);
    EXPECT_TRUE(heightmapcube(leaf, 5));
    // One of the four x edges now starts at 4 instead of 0. The test looks at the edges that run
    // within the plane of the face, so this slope spoils the y and z faces but not the x face.
    setedgeword(leaf, 0, 0x80808084u); // a slope along x
    EXPECT_FALSE(heightmapcube(leaf, 5)) << "x lies in the plane of a z face";
    EXPECT_FALSE(heightmapcube(leaf, 3));
    EXPECT_TRUE(heightmapcube(leaf, 1)) << "y and z are flat";
    setcubefull(leaf);
    leaf.tex[5] = 9;
    hmaptexlist.add(9);
    EXPECT_FALSE(heightmapcube(leaf, 5));
    // Face 4 passes because its own texture is not listed: the list is checked against the texture
    // of the face asked about, not against all six.
    EXPECT_TRUE(heightmapcube(leaf, 4));
    runscript("bypassheightmapcheck 1");
    EXPECT_TRUE(heightmapcube(leaf, 5));
    runscript("bypassheightmapcheck 0; hmapcancel");

    // children and grandchildren that are all empty collapse into an empty leaf
    cube &parent = put(64, 0, 0, 64, fulledgeword);
    ASSERT_TRUE(splitcube(parent, false));
    for (int i = 0; i < 8; i++) setcubeempty(parent.children[i]);
    ASSERT_TRUE(splitcube(parent.children[3], false));
    for (int i = 0; i < 8; i++) setcubeempty(parent.children[3].children[i]);
    int groups = allocatedcubegroups;
    EXPECT_TRUE(heightmapcube(parent, 5));
    EXPECT_EQ(parent.children, nullptr);
    EXPECT_TRUE(isemptycube(parent));
    // Two groups go: the children of the parent and the grandchildren under child 3.
    EXPECT_EQ(allocatedcubegroups, groups - 2);

    // a solid child stops it; those before it stay collapsed, those after are not looked at
    cube &mixed = put(128, 0, 0, 64, emptyedgeword);
    ASSERT_TRUE(splitcube(mixed, false));
    // Children 1 and 5 are split and hold nothing but empty cubes, on either side of the solid
    // child 3. Which of them has collapsed afterwards shows how far the walk got.
    for (int i : {1, 5}) {
        ASSERT_TRUE(splitcube(mixed.children[i], false));
        for (int k = 0; k < 8; k++) setcubeempty(mixed.children[i].children[k]);
    }
    setcubefull(mixed.children[3]);
    EXPECT_FALSE(heightmapcube(mixed, 5));
    ASSERT_NE(mixed.children, nullptr);
    EXPECT_EQ(mixed.children[1].children, nullptr);
    EXPECT_NE(mixed.children[5].children, nullptr);
    runscript("bypassheightmapcheck 1");
    EXPECT_TRUE(heightmapcube(mixed, 5));
    EXPECT_NE(mixed.children[5].children, nullptr) << "nothing collapses while the test is bypassed";
    runscript("bypassheightmapcheck 0");
}

TEST_F(HeightmapBrush, HandleLandsOnTheSelectedCorner) {
    floor();
    struct handlecase {
        // The last case moves the handle away from the middle, and its one painted cell with it,
        // so the same world point must rise.
        int handlex, handley, corner;
    } cases[] = {{32, 32, 0}, {32, 32, 1}, {32, 32, 2}, {32, 32, 3}, {10, 50, 3}};
    for (const handlecase &hc : cases) {
        SCOPED_TRACE(hc.corner);
        // Each case starts from a new world because the raise of the one before would still be
        // standing.
        makeworld(9);
        floor();
        setvarbyname("brushx", hc.handlex, true);
        setvarbyname("brushy", hc.handley, true);
        runscript(("clearbrush; brushvert " + std::to_string(hc.handlex) + " " + std::to_string(hc.handley) + " 8").c_str());
        aim(200, 240, 24, 5, hc.corner);
        applyheightbrush(-1);
        // Corner bit 0 steps along x and bit 1 along y, so corner 3 of the cube at (200, 240) is
        // the point (208, 248).
        int px = 200 + 8 * (hc.corner & 1), py = 240 + 8 * (hc.corner >> 1);
        // the four cells around the point rise there and nowhere else
        EXPECT_EQ(topof(px - 8, py - 8), (std::array<int, 4>{32, 32, 32, 40}));
        EXPECT_EQ(topof(px, py - 8), (std::array<int, 4>{32, 32, 40, 32}));
        EXPECT_EQ(topof(px - 8, py), (std::array<int, 4>{32, 40, 32, 32}));
        EXPECT_EQ(topof(px, py), (std::array<int, 4>{40, 32, 32, 32}));
        EXPECT_EQ(topof(px + 8, py), flat32);
        EXPECT_EQ(topof(px - 16, py - 16), flat32);
    }
}

TEST_F(HeightmapBrush, DirectionsRaiseCutAndSettle) {
    struct dircase {
        int first, second;
        std::array<int, 4> once, twice; // the cell below and left of the point, after one and two
        std::array<int, 4> beside;      // the cell left of that one, after two
    } cases[] = {
        // the point climbs and its neighbours follow it, one step at a time
        {-1, -1, {32, 32, 32, 40}, {32, 40, 40, 48}, {32, 32, 32, 40}},
        // raised, but a second raise is cut back to one step
        {0, 0, {32, 32, 32, 40}, {32, 32, 32, 40}, {32, 32, 32, 32}},
        {1, 1, {32, 32, 32, 24}, {32, 24, 24, 16}, {32, 32, 32, 24}},
    };
    // With -1 twice, the point (200, 200) reaches 48, its side neighbours (192, 200) and (200,
    // 192) follow to 40, and (192, 192) stays at 32. The limit of one cube per step thus holds
    // between side neighbours, while a diagonal can differ by two.
    for (const dircase &dc : cases) {
        SCOPED_TRACE(dc.first);
        makeworld(9);
        floor();
        runscript("clearbrush; brushvert 32 32 8");
        aim(200, 200, 24, 5, 0);
        applyheightbrush(dc.first);
        EXPECT_EQ(topof(192, 192), dc.once);
        applyheightbrush(dc.second);
        EXPECT_EQ(topof(192, 192), dc.twice);
        EXPECT_EQ(topof(184, 192), dc.beside);
    }
}

TEST_F(HeightmapBrush, RaiseThenCutGivesBackTheFloor) {
    loadbrushes();
    floor();
    // Snapshots are compared, not the trees, because the brush may leave the floor split into
    // smaller cubes of the same shape.
    worldcells before = snapshot();
    for (const char *name : {"brush_point", "brush_smallcircle", "brush_softcircle", "brush_ridge", "brush_square"}) {
        SCOPED_TRACE(name);
        usebrush(name);
        // All brushes use the same world in turn, which works because each cut has to restore the
        // floor before the next brush starts.
        aim(256, 256, 24, 5, 0);
        applyheightbrush(-1);
        worldcells raised = snapshot();
        EXPECT_NE(difference(before, raised), "");
        // Corner 3 of the cell at (248, 248) is the point (256, 256), where corner 0 of the aimed
        // cube lies.
        EXPECT_EQ(topof(248, 248)[3], 40) << "the handle point is a whole cube up";
        applyheightbrush(1);
        worldcells back = snapshot();
        EXPECT_EQ(difference(before, back), "");
    }
}

TEST_F(HeightmapBrush, EmptyBrushSmoothsInsteadOfRaising) {
    loadbrushes();
    floor();
    worldcells flat = snapshot();
    usebrush("brush_smooth");
    // The smoothing brush has cells, all of height 0, so nothing is painted and applying it
    // averages the surface instead of moving it.
    EXPECT_FALSE(brushpainted);
    aim(256, 256, 24, 5, 0);
    applyheightbrush(-1);
    worldcells smoothed = snapshot();
    EXPECT_EQ(difference(flat, smoothed), "") << "a flat floor stays flat";

    // a spike is spread out over its neighbours
    usebrush("brush_point");
    applyheightbrush(-1);
    applyheightbrush(-1);
    // Two raises of 8 on the floor of 32, and the precondition for the checks on smoothing below.
    ASSERT_EQ(topof(248, 248)[3], 48);
    usebrush("brush_smooth");
    applyheightbrush(1);
    int highest = 0, raised = 0;
    for (int x = 192; x < 320; x += 8)
        for (int y = 192; y < 320; y += 8)
            for (int t : topof(x, y)) {
                highest = std::max(highest, t);
                raised += t > 32;
            }
    EXPECT_LT(highest, 48);
    // A lone raised point is read by the four cells that share it, so more than four readings
    // above 32 mean that at least one other point has come up.
    EXPECT_GT(raised, 4);

    // a brush with no cells at all does nothing
    runscript("clearbrush");
    // Taken after clearbrush, with the smoothed spike still standing, so an accidental smoothing
    // pass would show up as a difference.
    worldcells kept = snapshot();
    int groups = allocatedcubegroups;
    applyheightbrush(1);
    EXPECT_EQ(allocatedcubegroups, groups);
    worldcells after = snapshot();
    EXPECT_EQ(difference(kept, after), "");
}

// Corner heights there lie above the world size; the lowest of them must still be found.
TEST_F(HeightmapBrush, SurfaceAtTheTopOfTheWorldStays) {
    loadbrushes();
    makeworld(7);
    fillbox(0, 0, 0, 128, 128, 120, 8);
    fillbox(0, 0, 120, 128, 128, 8, 8, 0x80808080u);
    // The top layer is cut to half height: z edges of 0x40 run from 0 to 4, which puts the surface
    // at 120 + 4 = 124 in a world of 128.
    for (int x = 0; x < 128; x += 8)
        for (int y = 0; y < 128; y += 8) setedgeword(worldcube(x, y, 120, 8), 2, 0x40404040u);
    worldcells before = snapshot();
    usebrush("brush_smooth");
    aim(64, 64, 120, 5, 0);
    applyheightbrush(1);
    worldcells after = snapshot();
    EXPECT_EQ(difference(before, after), "");
    EXPECT_EQ(topof(64, 64), (std::array<int, 4>{124, 124, 124, 124}));
}

TEST_F(HeightmapBrush, SelectionLimitsTheColumns) {
    loadbrushes();
    floor();
    usebrush("brush_square");
    aim(256, 256, 24, 5, 0);
    // Set after aim, which resets the selection to one cube. Sizes count grid cubes, so x runs
    // from 248 to 264 and y from 256 to 280, the range tested as inside below.
    selactive = true;
    currentselection.o[0] = 248;
    currentselection.o[1] = 256;
    currentselection.s[0] = 2;
    currentselection.s[1] = 3;
    applyheightbrush(-1);
    for (int x = 216; x < 296; x += 8)
        for (int y = 216; y < 296; y += 8) {
            SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y));
            bool inside = x >= 248 && x < 264 && y >= 256 && y < 280;
            if (inside) EXPECT_NE(topof(x, y), flat32);
            else EXPECT_EQ(topof(x, y), flat32);
        }
}

TEST_F(HeightmapBrush, ListedTexturesKeepTheirColumns) {
    loadbrushes();
    floor();
    for (int x = 192; x < 320; x += 8)
        for (int y = 192; y < 320; y += 8) worldcube(x, y, 24, 8).tex[5] = 3;
    // One column next to the aimed one gets the listed texture while the rest of the surface has
    // 3, so a single gap is expected in the raised square.
    worldcube(256, 256, 24, 8).tex[5] = 1;
    hmaptexlist.add(1);
    hmaptexlist.add(7); // the top face of every cube of air, which does not count
    ASSERT_EQ(findcubeat(248, 248, 32, 8)->tex[5], 7);
    usebrush("brush_square");
    aim(248, 248, 24, 5, 0);
    applyheightbrush(-1);
    EXPECT_EQ(topof(256, 256), flat32);
    EXPECT_EQ(topof(248, 248), (std::array<int, 4>{40, 40, 40, 40}));
    EXPECT_EQ(findcubeat(248, 248, 32, 8)->tex[5], 3) << "the raised cube takes the surface's texture";
}

TEST_F(HeightmapBrush, NothingWithoutATargetOrOnAFineGrid) {
    floor();
    runscript("brushvert 32 32 8");
    struct guardcase {
        bool hit;
        int power;
    } cases[] = {{false, 3}, {true, 2}, {false, 2}};
    for (const guardcase &gc : cases) {
        aim(256, 256, 24, 5, 0);
        // These come after aim, which would set hmaphit back to true. A power of 2 means a grid of
        // 4, below the cubes of 8 that the brush works on.
        hmaphit = gc.hit;
        gridpower = gc.power;
        editgrid = 1 << gc.power;
        int groups = allocatedcubegroups;
        applyheightbrush(-1);
        // Unchanged groups show that the call gave up before it split any cube of the floor, even
        // where the shape would look the same.
        EXPECT_EQ(allocatedcubegroups, groups);
        EXPECT_EQ(topof(256, 256), flat32);
    }
}

TEST_F(HeightmapBrush, RefusedInMultiplayer) {
    ASSERT_EQ(enet_initialize(), 0);
    // a server of our own on loopback to be connected to
    ENetAddress a = {htonl(0x7F000001), 0};
    ENetHost *host = enet_host_create(&a, 2, 3, 0, 0);
    ASSERT_NE(host, nullptr);
    // Port 0 lets the system choose a free one, and the socket is asked for it here so that the
    // client can be given the right port.
    ASSERT_EQ(enet_socket_get_address(host->socket, &a), 0);
    fakegameserver server;
    server.port = a.port;
    igameserver *savedserver = gameserver;
    // The global now points to a local object, so it has to be restored before this function
    // returns. The checks from here on are EXPECTs, which do not leave the test early.
    gameserver = &server;
    testing::internal::CaptureStdout();
    runscript("connect 127.0.0.1");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Client and server run in this one thread, so both must be serviced in turn for the handshake
    // to go on. The deadline ends the wait after ten seconds if no connection comes about.
    while (!checkmultiplayer(false) && std::chrono::steady_clock::now() < deadline) {
        serviceclient();
        ENetEvent e;
        // ENet hands a received packet over to the caller, who must destroy it.
        while (enet_host_service(host, &e, 1) > 0)
            if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(checkmultiplayer(false));

    floor();
    runscript("brushvert 32 32 8");
    aim(256, 256, 24, 5, 0);
    int groups = allocatedcubegroups;
    consolecapture cap;
    applyheightbrush(-1);
    cap.finish();
    EXPECT_EQ(cap.lines, std::vector<std::string>{"operation not available in multiplayer"});
    EXPECT_EQ(allocatedcubegroups, groups);
    EXPECT_EQ(topof(248, 248), flat32);

    testing::internal::CaptureStdout();
    // The client closes while the host it talks to still exists, and the host is destroyed after
    // that.
    closeconnection(true, false);
    testing::internal::GetCapturedStdout();
    enet_host_destroy(host);
    gameserver = savedserver;
}

// Under the sanitizers: the brush at the world's edges and corners, on every face, with no cells,
// with every cell raised, and with every cell flat (smoothing), stays inside its work grids.
TEST_F(HeightmapBrush, EdgesAndCornersOfTheWorld) {
    floor();
    const int far = 512 - 8;
    const int spots[][2] = {{0, 0}, {far, 0}, {0, far}, {far, far}, {256, 0}, {0, 256}, {256, 256}};
    // The loops count from 0 to 63 and brushvert gets one less, -1 to 62, which with the handle at
    // 32 fills cells 0 to 63 on both axes. The last two fills differ in height alone: 8 paints, 0
    // smooths.
    const char *fills[] = {"", "loop i 64 [loop j 64 [brushvert (- $i 1) (- $j 1) 8]]",
                           "loop i 64 [loop j 64 [brushvert (- $i 1) (- $j 1) 0]]"};
    for (const char *fill : fills) {
        runscript("clearbrush");
        runscript(fill);
        if (*fill) {
            EXPECT_EQ(brushminx, 0);
            EXPECT_EQ(brushmaxx, 63);
        }
        worldcells before = snapshot();
        int groups = allocatedcubegroups;
        for (auto &spot : spots)
            for (int orient = 0; orient < 6; orient++)
                for (int corner = 0; corner < 4; corner++) {
                    int p[3];
                    int d = orient >> 1;
                    // raxis and caxis give the two axes that lie in the face, so one list of spots
                    // serves all six orientations.
                    p[raxis[d]] = spot[0];
                    p[caxis[d]] = spot[1];
                    // Face 5 is aimed at the floor's top layer. The other odd faces use the far
                    // side of the world and the even ones coordinate 0.
                    p[d] = orient == 5 ? 24 : orient & 1 ? far : 0;
                    aim(p[0], p[1], p[2], orient, corner);
                    // Odd corners cut and even ones raise, so both directions meet each edge
                    // without doubling the number of passes.
                    applyheightbrush(corner & 1 ? 1 : -1);
                }
        if (!*fill) {
            EXPECT_EQ(allocatedcubegroups, groups);
            worldcells after = snapshot();
            EXPECT_EQ(difference(before, after), "");
        }
    }
}

// The column walks as plain recursion, the reference for the explicit stacks.
void refselect(int x, int y, int z) {
    // Reading a column comes first and decides whether the walk goes on from it. The walk also
    // stops everywhere once selecting has been cleared.
    if (!hmapreadcolumn(x, y, z) || !hmapwork.selecting) return;
    // A reference to the shared state, not a copy, so the limits are read again after each
    // recursive call returns.
    const hmapparams &w = hmapwork;
    if (x > w.bmx) refselect(x - 1, y, z);
    if (x < w.bnx) refselect(x + 1, y, z);
    if (y > w.bmy) refselect(x, y - 1, z);
    if (y < w.bny) refselect(x, y + 1, z);
}

void refripple(int x, int y, int z, bool force) {
    // Settles one column and, if that reports true, passes on to its neighbours with force set.
    // The order of the calls is part of the reference: a column settled earlier can change what a
    // later one finds.
    if (!hmapsettlecolumn(x, y, z, force)) return;
    const hmapparams &w = hmapwork;
    // Read after settling, since it is this column's layer that the side neighbours start from.
    // The copy keeps its value even if the recursion comes back and alters the entry.
    int l = hmaplayer[x][y];
    if (x > w.mx) refripple(x - 1, y, l, true);
    if (x < w.nx) refripple(x + 1, y, l, true);
    if (y > w.my) refripple(x, y - 1, l, true);
    if (y < w.ny) refripple(x, y + 1, l, true);
    // A diagonal column is reached through a painted side neighbour and starts at that neighbour's
    // layer. The one along x is tried first, then the one along y. If neither is painted, the
    // diagonal is left out.
    auto diagonal = [&](int a, int b) {
        if (hmapflags[x + a][y] & hmappainted) refripple(x + a, y + b, hmaplayer[x + a][y], true);
        else if (hmapflags[x][y + b] & hmappainted) refripple(x + a, y + b, hmaplayer[x][y + b], true);
    };
    if (x > w.mx && y > w.my) diagonal(-1, -1);
    if (x > w.mx && y < w.ny) diagonal(-1, 1);
    if (x < w.nx && y < w.ny) diagonal(1, 1);
    if (x < w.nx && y > w.my) diagonal(1, -1);
}

void refapply(int dir) {
    // Runs the same phases around the recursive walks: select the columns from the starting one,
    // shape the heights, then settle each column in the brush range. Selecting has to be on for
    // the first walk, which would otherwise stop at its first column.
    if (!hmapbegin(dir)) return;
    hmapparams &w = hmapwork;
    w.selecting = true;
    refselect(w.x0, w.y0, w.z0);
    w.selecting = false;
    hmapshape();
    for (int x = w.bmx; x <= w.bnx; x++)
        for (int y = w.bmy; y <= w.bny; y++) refripple(x, y, w.gz, false);
    hmapend();
}

// What one application leaves behind: the world and the work grids.
struct outcome {
    worldcells world;
    std::vector<int> heights, layers;
    std::vector<unsigned char> flags;
    int painted = 0;
};

outcome takeoutcome() {
    outcome o;
    o.world = snapshot();
    // Heights belong to grid points and layers to columns, so 64 points a side enclose 63 columns.
    o.heights.assign(&hmapheights[0][0], &hmapheights[0][0] + 64 * 64);
    o.flags.assign(&hmapflags[0][0], &hmapflags[0][0] + 64 * 64);
    for (int x = 0; x < 63; x++)
        for (int y = 0; y < 63; y++) {
            bool p = hmapflags[x][y] & hmappainted;
            // Layers count for painted columns alone. The others are recorded as -1, so whatever
            // their entries hold cannot make two outcomes differ.
            o.layers.push_back(p ? hmaplayer[x][y] : -1);
            o.painted += p;
        }
    return o;
}

// Terrain of grid cubes on a face: columns of 2 to 6 cubes with steps of one or two between them,
// one slanted cube and one of a listed texture among them.
void buildterrain(int orient) {
    int d = orient >> 1, r = raxis[d], c = caxis[d], n = worldheader.worldsize / 8;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            // The first part gives 2 to 4 and the second adds 2 at scattered columns. For i = 12,
            // j = 2 it is 2 + 2 + 2 = 6, as 12 * 7 + 2 * 13 = 110 divides by 11.
            int depth = 2 + (i / 6 + j / 9) % 3 + ((i * 7 + j * 13) % 11 == 0 ? 2 : 0);
            for (int k = 0; k < depth; k++) {
                int p[3];
                p[r] = 8 * i;
                p[c] = 8 * j;
                // Columns grow from the side opposite the face: from 0 upwards for odd faces, from
                // the far end down for even ones. The cube with the highest k is thus the one at
                // the surface.
                p[d] = orient & 1 ? 8 * k : 8 * (n - 1 - k);
                cube &cb = worldcube(p[0], p[1], p[2], 8);
                setcubefull(cb);
                cb.tex[orient] = 20 + (i + j) % 3;
                // The slope runs along an axis in the plane of the face, the kind that
                // heightmapcube refuses.
                if (k == depth - 1 && i == 30 && j == 31) setedgeword(cb, r, 0x80808084u);
                if (k == depth - 1 && i == 29 && j == 27) cb.tex[orient] = 40;
            }
        }
}

// The cursor on the outermost solid cube of column (i, j) on the face.
void aimterrain(HeightmapBrush &t, int orient, int i, int j, int corner) {
    int d = orient >> 1, n = worldheader.worldsize / 8;
    int p[3];
    p[raxis[d]] = 8 * i;
    p[caxis[d]] = 8 * j;
    // Searches from the outside in. A column of depth 4 on face 5 is met at k = 3, which puts the
    // cursor at z = 24. The terrain has at least two cubes in each column, so the search ends on a
    // solid one unless a brush has cut them away.
    for (int k = n - 1; k >= 0; k--) {
        p[d] = orient & 1 ? 8 * k : 8 * (n - 1 - k);
        if (!isemptycube(*findcubeat(p[0], p[1], p[2], -8))) break;
    }
    t.aim(p[0], p[1], p[2], orient, corner);
}

TEST_F(HeightmapBrush, StackWalksMatchRecursion) {
    loadbrushes();
    struct walkcase {
        int orient, i, j, corner, dir;
        const char *brush;
        const char *earlier; // raised twice beside the column first, so that not all is whole cubes
    } cases[] = {
        {5, 30, 30, 0, -1, "brush_softcircle", "brush_smallcircle"}, {5, 31, 28, 3, 1, "brush_square", "brush_smallcircle"},
        {4, 20, 40, 1, -1, "brush_ridge", "brush_smallcircle"},      {1, 33, 30, 2, 0, "brush_smallcircle", "brush_point"},
        {5, 2, 60, 2, 1, "brush_softcircle", "brush_smallcircle"},   {5, 30, 29, 1, 1, "brush_smooth", "brush_square"},
        {2, 40, 12, 0, -1, "brush_square", "brush_smallcircle"},
        // the diagonals' order shows here
        {0, 10, 10, 0, -1, "brush_softcircle", "brush_softcircle"},
    };
    for (const walkcase &wc : cases) {
        SCOPED_TRACE(wc.brush + std::string(" on face ") + std::to_string(wc.orient));
        outcome results[2];
        // Run 0 uses the real walks and run 1 the recursive ones. Both build the same terrain and
        // raise the same bump with the real brush, so the final application is all that differs.
        for (int run = 0; run < 2; run++) {
            makeworld(9);
            buildterrain(wc.orient);
            hmaptexlist.setsize(0);
            hmaptexlist.add(40);
            usebrush(wc.earlier);
            // The bump is centred two columns along and one back from the column under test, near
            // enough for the two brushes to meet on uneven ground.
            aimterrain(*this, wc.orient, wc.i + 2, wc.j - 1, 0);
            applyheightbrush(-1);
            applyheightbrush(-1);
            usebrush(wc.brush);
            aimterrain(*this, wc.orient, wc.i, wc.j, wc.corner);
            if (run == 0) applyheightbrush(wc.dir);
            else refapply(wc.dir);
            results[run] = takeoutcome();
        }
        // Guards against an empty match: two applications that did nothing would agree as well.
        EXPECT_GT(results[0].painted, 8);
        EXPECT_EQ(difference(results[0].world, results[1].world), "");
        EXPECT_EQ(results[0].heights, results[1].heights);
        EXPECT_EQ(results[0].flags, results[1].flags);
        EXPECT_EQ(results[0].layers, results[1].layers);
    }
}

TEST_F(HeightmapBrush, WholeAreaFlood) {
    outcome results[2];
    for (int run = 0; run < 2; run++) {
        makeworld(9);
        floor();
        // Gives all 64 by 64 cells a height of 4, half a grid cube, so that the flood has to cover
        // the whole work area.
        runscript("clearbrush; loop i 64 [loop j 64 [brushvert (- $i 1) (- $j 1) 4]]");
        aim(264, 264, 24, 5, 0); // work column 0 is the world's first column
        if (run == 0) applyheightbrush(-1);
        else refapply(-1);
        results[run] = takeoutcome();
    }
    // 63 columns a side is all the work area holds, 3969 in total, so none may be left out.
    EXPECT_EQ(results[0].painted, 63 * 63);
    EXPECT_EQ(difference(results[0].world, results[1].world), "");
    EXPECT_EQ(results[0].heights, results[1].heights);
    // The 63 columns cover 504 units from the world's origin, and each of their corners stands at
    // 32 + 4 = 36.
    for (int x = 0; x < 63 * 8; x += 8)
        for (int y = 0; y < 63 * 8; y += 8) ASSERT_EQ(topof(x, y), (std::array<int, 4>{36, 36, 36, 36})) << x << " " << y;
}

} // namespace
