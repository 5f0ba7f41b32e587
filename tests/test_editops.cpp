// The world edit operations on small hand-built worlds: what each does to the cubes, the identities
// of flips and turns, the texture run that `replace` remembers, the refresh of the touched box only,
// the game module told first, and edits of other players checked before anything is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "consolecapture.h"
#include "editbox.h"
#include "fakegameclient.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "edit/edit.h"
#include "render/geometry.h"
#include "render/render.h"
#include "render/shader.h"
#include "world/material.h"
#include "world/remip.h"
#include "world/worldcommands.h"

namespace {

// Writes one cube as its three edge words, six textures and material, then its children in
// brackets. An inner cube's own shape and textures are written too, so two dumps are equal only if
// the parents match as well. A cube without ext is written as material 0, the same as one whose
// ext holds material 0.
void dumpcube(const cube &c, std::string &out) {
    char b[128];
    snprintf(b, sizeof b, "%08x.%08x.%08x/%d,%d,%d,%d,%d,%d/%d", edgeword(c, 0), edgeword(c, 1), edgeword(c, 2), c.tex[0],
             c.tex[1], c.tex[2], c.tex[3], c.tex[4], c.tex[5], c.ext ? c.ext->material : 0);
    out += b;
    if (c.children) {
        out += '(';
        for (int i = 0; i < 8; i++) dumpcube(c.children[i], out);
        out += ')';
    }
    out += ';';
}

// Shape, textures and material of every cube of the world, depth first.
std::string worldtext() {
    // The root is an array of eight cubes with no parent, so the walk starts at each of them in
    // turn.
    std::string out;
    for (int i = 0; i < 8; i++) dumpcube(rootcubes[i], out);
    return out;
}
std::string cubetext(const cube &c) {
    std::string out;
    dumpcube(c, out);
    return out;
}

// A console line without its colour codes.
std::string plain(const std::string &line) {
    // A form feed and the character after it make up one colour code. A form feed that ends the
    // line has no character to pair with and is kept.
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == '\f' && i + 1 < line.size()) i++;
        else out += line[i];
    }
    return out;
}

// Compares the raw bytes, so corner, cx, cxs and the other fields count as much as origin and
// size.
bool sameselection(const editselection &a, const editselection &b) { return !memcmp(&a, &b, sizeof a); }

// Records each notification in order. The selection is stored by value and the world as text at
// the moment of the call, so a test can later prove that the edit had changed neither when the
// module heard of it.
struct recordingclient : fakegameclient {
    struct call {
        editselection sel;
        editopcode op;
        int arg1, arg2;
        std::string world; // as it was when the module was told
    };
    std::vector<call> calls;
    void editnotify(const editselection &sel, editopcode op, int arg1, int arg2) override {
        calls.push_back({sel, op, arg1, arg2, worldtext()});
    }
};

// A block made here, freed here: the cells are copies the block owns.
cubeblock *makeblock(const int s[3], int grid, int orient, const std::vector<cube> &cells) {
    // Header and cells share one char allocation, so the size is the header plus n cubes and the
    // whole must go back as a char array, which dropblock does. No constructor runs: origin, size,
    // grid, orient and each cell have to be filled in here. The caller still owns the cubes in its
    // vector and frees them itself.
    size_t n = size_t(s[0]) * s[1] * s[2];
    char *mem = new char[sizeof(cubeblock) + n * sizeof(cube)];
    cubeblock *b = reinterpret_cast<cubeblock *>(mem);
    for (int i = 0; i < 3; i++) {
        b->o[i] = 0;
        b->s[i] = s[i];
    }
    b->grid = grid;
    b->orient = orient;
    for (size_t i = 0; i < n; i++) b->cells()[i] = copycubetree(cells[i]);
    return b;
}
// Counterpart of makeblock. The contents of the cells go first, because their children and ext can
// only be reached through the block that is deleted last.
void dropblock(cubeblock *b) {
    if (!b) return;
    for (int i = 0; i < b->cellcount(); i++) freecubecontents(b->cells()[i]);
    delete[] reinterpret_cast<char *>(b);
}

// A cube outside any world: value initialisation leaves children and ext null, and the same word
// is set on all three axes. An ext is created only for a material other than 0, so leaves without
// one own nothing, while the others must be passed to freecubecontents.
cube leaf(unsigned int shape, int tex = 1, int mat = 0) {
    cube c{};
    setedgewords(c, shape);
    for (int i = 0; i < 6; i++) c.tex[i] = (unsigned short)tex;
    if (mat) ensurecubeinfo(c).material = (unsigned char)mat;
    return c;
}

// The was... members copy the globals while the fixture is being constructed, before SetUp changes
// them, and TearDown writes them back. A test may therefore change these globals freely. Another
// global that a test changes needs its own line here or must be restored by the test.
struct EditOps : airworldtest {
    recordingclient client;
    // Declared after client, so it is destroyed first and never outlives the object it points to.
    scopedgameclient installed{&client};
    bool wasvbo = capvbo;
    int waspath = shaderpath, waslod = lodsize, wasguard = invalidcubeguard, wassurf = selectionsurf;
    int wasface = cursorface, wasapplied = lastappliedtex, wasallfaces = allfaces;
    editselection wassel = currentselection;
    bool wasediting = ineditmode;
    void SetUp() override {
        airworldtest::SetUp();
        // The CPU paths: vertex arrays in their own storage, built without a window.
        capvbo = false;
        shaderpath = 0;
        lodsize = 0;
        // -1 means that no texture has been remembered, which is the state `replace` refuses to
        // run in.
        replaceoldtex = -1;
        lastappliedtex = 0;
        // Most tests expect the convexity guard to be on; the test of the guard itself switches it
        // per row.
        invalidcubeguard = 1;
        selectionsurf = 0;
    }
    void TearDown() override {
        capvbo = wasvbo;
        shaderpath = waspath;
        lodsize = waslod;
        invalidcubeguard = wasguard;
        selectionsurf = wassurf;
        cursorface = wasface;
        lastappliedtex = wasapplied;
        allfaces = wasallfaces;
        currentselection = wassel;
        ineditmode = wasediting;
        replaceoldtex = -1;
        selectedentities.setsize(0);
        texturereset();
        trimundolists(0);
        // Real faces are numbered 0 to 5, so with -1 the remembered selection equals none that a
        // following test makes.
        lastundoselection.orient = -1;
        airworldtest::TearDown();
    }
    // Commands run as in edit mode; a selected entity lets them past the guard's view test.
    void editmode() {
        // The list is emptied before the add, so repeated calls leave exactly one entry. The index
        // 0 is only there to make the list non-empty.
        ineditmode = true;
        selectedentities.setsize(0);
        selectedentities.add(0);
    }
    // n texture slots that load nothing until drawn.
    void textureslots(int n) {
        // The reset makes the slots count from 0, so afterwards the valid texture numbers are 0 to
        // n - 1. The ASSERT leaves only this helper when it fails; the calling test goes on.
        texturereset();
        for (int i = 0; i < n; i++) runscript("texture 0 \"none.png\"");
        ASSERT_EQ(slots.length(), n);
    }
};

// Depth in a selection is counted inwards from its face. For the top face (orient 5) of a
// two-layer box at z 64, depth 0 is the layer at 64 + 8 = 72 and depth 1 the one at 64; for the
// bottom face (orient 4) it is the other way round.
TEST_F(EditOps, SelectionCubesCountFromTheSelectedFace) {
    put(64, 64, 64, 8, fulledgeword).tex[0] = 11;
    put(64, 64, 72, 8, fulledgeword).tex[0] = 12;
    editselection top = box(64, 64, 64, 1, 1, 2, 8, 5), bottom = box(64, 64, 64, 1, 1, 2, 8, 4);
    EXPECT_EQ(selectioncube(top, 0, 0, 0, 8).tex[0], 12);
    EXPECT_EQ(selectioncube(top, 0, 0, 1, 8).tex[0], 11);
    EXPECT_EQ(selectioncube(bottom, 0, 0, 0, 8).tex[0], 11);
    EXPECT_EQ(selectioncube(bottom, 0, 0, 1, 8).tex[0], 12);

    // Minus the grid never subdivides: the larger leaf comes back whole.
    put(512, 512, 512, 64, fulledgeword);
    editselection inside = box(520, 520, 520, 1, 1, 1, 8, 5);
    std::string before = worldtext();
    selectioncube(inside, 0, 0, 0, -8);
    // lookupsize and lookuporigin are globals describing the last lookup, so they must be read
    // before another lookup replaces them.
    EXPECT_EQ(lookupsize, 64);
    EXPECT_EQ(worldtext(), before);
    // A positive grid splits the 64-unit leaf until a cube of 8 units exists at 520, so this call
    // does change the tree, unlike the one before.
    selectioncube(inside, 0, 0, 0, 8);
    EXPECT_EQ(lookupsize, 8);
    EXPECT_EQ(lookuporigin[0], 520);
}

// An axis word holds one byte for each of the four edges along that axis: the high digit is where
// the edge ends, the low digit where it starts, in eighths of the cube. A push of 1 into the top
// turns 0x80 (0 to 8) into 0x70, and one into the bottom turns it into 0x81.
TEST_F(EditOps, FacePushesMoveTheSelectedCorners) {
    struct row {
        const char *name;
        // cx and cxs count corner columns, two to a cube. Start 0 and width 2 cover the whole face
        // of a single cube; start 1 and width 1 take only the high x corners, which are bytes 1
        // and 3 of the z word, hence 0x70807080. Mode 2 moves the single corner given by `corner`,
        // and corner 3 is byte 3.
        int orient, dir, mode, corner, cx, cxs;
        unsigned int before, after; // the axis word of the face
        // The mode the module hears can differ from the one passed in: mode 1 on part of a face is
        // carried out, and announced, as mode 0.
        int notifiedmode;
    } rows[] = {
        {"top pushed in", 5, 1, 0, 0, 0, 2, fulledgeword, 0x70707070, 0},
        {"top pulled out of a full cube stays", 5, -1, 0, 0, 0, 2, fulledgeword, fulledgeword, 0},
        {"top pulled back", 5, -1, 0, 0, 0, 2, 0x70707070, fulledgeword, 0},
        {"bottom pushed in", 4, 1, 0, 0, 0, 2, fulledgeword, 0x81818181, 0},
        {"one corner", 5, 1, 2, 3, 0, 2, fulledgeword, 0x70808080, 2},
        {"the right half of the face", 5, 1, 0, 0, 1, 1, fulledgeword, 0x70807080, 0},
        {"fill on a half cube acts as a face push", 5, 1, 1, 0, 1, 1, fulledgeword, 0x70807080, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // 10 is the power of two of the world's size, so each row starts in an empty world 1024
        // units wide.
        makeworld(10);
        client.calls.clear();
        cube &c = put(64, 64, 64, 8, fulledgeword);
        setedgeword(c, 2, r.before);
        editselection sel = box(64, 64, 64, 1, 1, 1, 8, r.orient);
        sel.corner = r.corner;
        sel.cx = r.cx;
        sel.cxs = r.cxs;
        pushfaces(r.dir, r.mode, sel, true);
        cube &now = *findcubeat(64, 64, 64, 8);
        EXPECT_EQ(edgeword(now, 2), r.after) << std::hex << edgeword(now, 2);
        // The x word has to stay full: a push along z changes only the z edges.
        EXPECT_EQ(edgeword(now, 0), fulledgeword);
        ASSERT_EQ(client.calls.size(), 1u);
        EXPECT_EQ(client.calls[0].arg2, r.notifiedmode);
        EXPECT_EQ(sel.o[2], 64) << "only fill and carve move the selection";
    }
}

// The x edge at y 0, z 1 runs from 0 to 0, so the corners at low and high x coincide. Moving
// corner 0 must carry corner 1 along or the point would be torn in two. Bytes 0 and 1 of the z
// word both drop to 0x70; moving corner 0 alone would give 0x80808070.
TEST_F(EditOps, CornersThatMeetMoveTogether) {
    // A wedge: the front top edge along x has no length, so its two top corners are one point.
    cube &c = put(64, 64, 64, 8, fulledgeword);
    c.edges[2] = 0x00; // x word, edge at y 0, z 1
    editselection sel = box(64, 64, 64, 1, 1, 1, 8, 5);
    sel.corner = 0;
    pushfaces(1, 2, sel, true);
    EXPECT_EQ(edgeword(*findcubeat(64, 64, 64, 8), 2), 0x80807070u);
}

TEST_F(EditOps, AFaceWhoseEdgesMeetEmptiesTheCube) {
    put(64, 64, 64, 8, fulledgeword, MAT_WATER);
    editselection sel = box(64, 64, 64, 1, 1, 1, 8, 5);
    // Seven pushes of one eighth bring each top from 8 down to 1, the thinnest slab that is still
    // solid. The eighth makes start and end meet, and then all three words are emptied, not just
    // the z word, so no flat cube with full x and y edges is left behind.
    for (int i = 0; i < 7; i++) pushfaces(1, 0, sel, false);
    cube *c = findcubeat(64, 64, 64, 8);
    EXPECT_EQ(edgeword(*c, 2), 0x10101010u);
    pushfaces(1, 0, sel, false);
    c = findcubeat(64, 64, 64, 8);
    for (int d = 0; d < 3; d++) EXPECT_EQ(edgeword(*c, d), emptyedgeword);
    ASSERT_TRUE(c->ext);
    EXPECT_EQ(c->ext->material, MAT_WATER) << "the material stays";
}

// Pulling is the direction that would lengthen the edges of a cube, so it is used here on high x
// (orient 1) and, for a single corner, on high y (orient 3) to prove that an empty leaf is passed
// over.
TEST_F(EditOps, EmptyCubesHaveNoFaceToPush) {
    editselection sel = box(64, 64, 64, 1, 1, 1, 8, 1);
    for (int i = 0; i < 3; i++) pushfaces(-1, 0, sel, false);
    sel.orient = 3;
    pushfaces(-1, 2, sel, false);
    cube *c = findcubeat(64, 64, 64, 8);
    for (int d = 0; d < 3; d++) EXPECT_EQ(edgeword(*c, d), emptyedgeword) << d;
    // Nor can a turn make a solid of it.
    editselection turn = box(64, 64, 64, 1, 1, 1, 8, 3);
    rotateselection(1, turn, false);
    EXPECT_TRUE(isemptycube(*findcubeat(64, 64, 64, 8)));
}

// The push is checked edge by edge, not accepted or refused as a whole. Without the guard each of
// the four x edges loses one eighth: 0x70808080 becomes 0x60707070, which is no longer convex.
// With it, the edge in byte 3 gets its old 0x70 back and the three others keep their move, giving
// 0x70707070.
TEST_F(EditOps, PushesThatLeaveACubeNonConvexAreTakenBackEdgeByEdge) {
    struct row {
        int guard;
        unsigned int x;
    } rows[] = {{1, 0x70707070}, {0, 0x60707070}};
    for (const row &r : rows) {
        makeworld(10);
        invalidcubeguard = r.guard;
        cube &c = put(64, 64, 64, 8, fulledgeword);
        setedgeword(c, 0, 0x70808080);
        setedgeword(c, 2, 0x10838080);
        // The starting shape has to be convex, otherwise the check after the push could not tell
        // what the push itself did.
        ASSERT_TRUE(cubeisconvex(c));
        editselection sel = box(64, 64, 64, 1, 1, 1, 8, 1);
        pushfaces(1, 0, sel, false);
        cube &now = *findcubeat(64, 64, 64, 8);
        EXPECT_EQ(edgeword(now, 0), r.x) << std::hex << edgeword(now, 0);
        EXPECT_EQ(cubeisconvex(now), r.guard == 1);
    }
}

// Mode 1 works on whole layers: -1 adds one in front of the selected face, 1 removes the selected
// one. The selection follows by one grid step each time, which is why the same call can be
// repeated to go on filling or carving.
TEST_F(EditOps, FillAddsALayerAboveAndCarveTakesItAway) {
    cube &a = put(0, 0, 0, 8, fulledgeword);
    cube &b = put(8, 0, 0, 8, fulledgeword);
    // Each cube and each face gets its own number, so the checks below notice a new cube that took
    // its textures from the wrong neighbour or mixed up its faces.
    for (int i = 0; i < 6; i++) {
        a.tex[i] = (unsigned short)(20 + i);
        b.tex[i] = (unsigned short)(30 + i);
    }
    editselection sel = box(0, 0, 0, 2, 1, 1, 8, 5);
    pushfaces(-1, 1, sel, true);
    EXPECT_EQ(sel.o[2], 8) << "the selection moves up with the new layer";
    cube *na = findcubeat(0, 0, 8, 8), *nb = findcubeat(8, 0, 8, 8);
    EXPECT_TRUE(isfullcube(*na));
    EXPECT_TRUE(isfullcube(*nb));
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(na->tex[i], 20 + i);
        EXPECT_EQ(nb->tex[i], 30 + i);
    }
    // The selection now lies on the new layer at z 8. This carve empties that layer and moves the
    // selection back to 0; the next one empties the original cubes and moves it to -8, below the
    // floor of the world.
    pushfaces(1, 1, sel, true);
    EXPECT_EQ(sel.o[2], 0);
    EXPECT_TRUE(isemptycube(*findcubeat(0, 0, 8, 8)));
    EXPECT_TRUE(isfullcube(*findcubeat(0, 0, 0, 8)));
    pushfaces(1, 1, sel, true);
    EXPECT_TRUE(isemptycube(*findcubeat(8, 0, 0, 8)));
    EXPECT_EQ(sel.o[2], -8);
}

// Both boxes touch a boundary. The first spans z 1008 to 1024, so a layer above it would start at
// 1024, the first unit outside; the second starts at 0 and would need a layer at -8. The selection
// must not move either, or it would lie outside after an edit that did nothing.
TEST_F(EditOps, FillsThatWouldLeaveTheWorldDoNothing) {
    fillbox(0, 0, 1008, 16, 16, 16, 8);
    fillbox(0, 0, 0, 16, 16, 16, 8);
    std::string before = worldtext();
    struct row {
        editselection sel;
    } rows[] = {{box(0, 0, 1008, 2, 2, 2, 8, 5)}, {box(0, 0, 0, 2, 2, 2, 8, 4)}};
    for (row r : rows) {
        client.calls.clear();
        editselection sel = r.sel;
        pushfaces(-1, 1, sel, true);
        EXPECT_EQ(client.calls.size(), 1u) << "the module is still told";
        EXPECT_TRUE(sameselection(sel, r.sel));
        EXPECT_EQ(worldtext(), before);
    }
}

// A push needs a single cube to work on, so a cube with children is first replaced by a full leaf
// and then pushed, ending at 0x70707070. Three neighbours cover the cases: children that all hold
// water, children of water and one of glass, and an empty leaf without children.
TEST_F(EditOps, APushOnCubesWithChildrenStartsFromAFullCubeOfTheirMaterial) {
    fillmaterial(64, 64, 64, 8, 8, 8, 4, MAT_WATER);
    fillmaterial(80, 64, 64, 8, 8, 8, 4, MAT_WATER);
    put(84, 68, 68, 4, emptyedgeword, MAT_GLASS);
    editselection sel = box(64, 64, 64, 3, 1, 1, 8, 5);
    pushfaces(1, 0, sel, false);
    cube *c = findcubeat(64, 64, 64, 8);
    EXPECT_FALSE(c->children);
    EXPECT_EQ(edgeword(*c, 2), 0x70707070u);
    ASSERT_TRUE(c->ext);
    EXPECT_EQ(c->ext->material, MAT_WATER);
    c = findcubeat(80, 64, 64, 8);
    EXPECT_FALSE(c->children);
    EXPECT_EQ(c->ext ? c->ext->material : 0, MAT_AIR) << "children of two materials";
    c = findcubeat(72, 64, 64, 8);
    EXPECT_TRUE(isemptycube(*c)) << "an empty leaf without children stays empty";
}

TEST_F(EditOps, TextureEditsRememberTheTextureReplaceTakesOut) {
    // Both textures to be taken out are also put on a cube far away, so the test can tell an edit
    // of the selection from a replacement throughout the world.
    cube &a = put(0, 0, 0, 8, fulledgeword);
    cube &b = put(8, 0, 0, 8, fulledgeword);
    a.tex[5] = 10;
    b.tex[5] = 11;
    cube &far = put(512, 512, 512, 8, fulledgeword);
    far.tex[0] = 10;
    far.tex[3] = 11;
    editmode();
    currentselection = box(0, 0, 0, 2, 1, 1, 8, 5);
    applytexture(20, 0, currentselection, true);
    EXPECT_EQ(findcubeat(0, 0, 0, 8)->tex[5], 20);
    EXPECT_EQ(findcubeat(8, 0, 0, 8)->tex[5], 20);
    EXPECT_EQ(findcubeat(0, 0, 0, 8)->tex[4], 6) << "the other faces keep theirs";
    EXPECT_EQ(replaceoldtex, 10) << "the first of two textures met";

    // More edits of the run keep it; a remote one neither reads nor resets it.
    applytexture(21, 0, currentselection, true);
    EXPECT_EQ(replaceoldtex, 10);
    editselection other = box(512, 512, 512, 1, 1, 1, 8, 0);
    applytexture(22, 0, other, false);
    EXPECT_EQ(replaceoldtex, 10);

    client.calls.clear();
    // `replace` takes the remembered texture as the old one and lastappliedtex as the new one, so
    // it is sent as 10 to 21.
    lastappliedtex = 21;
    runscript("replace");
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].op, EDIT_REPLACE);
    EXPECT_EQ(client.calls[0].arg1, 10);
    EXPECT_EQ(client.calls[0].arg2, 21);
    cube *f = findcubeat(512, 512, 512, 8);
    EXPECT_EQ(f->tex[0], 22) << "the remote edit's face";
    EXPECT_EQ(f->tex[3], 11);
    // By now no face holds 10 any more, so the first `replace` had nothing to change. Putting 10
    // back on one face outside the selection's side shows that the second run still remembers it
    // and looks at all six sides.
    findcubeat(0, 0, 0, 8)->tex[2] = 10;
    runscript("replace");
    EXPECT_EQ(findcubeat(0, 0, 0, 8)->tex[2], 21) << "world-wide, every face";

    // A new selection or an all-face edit starts again.
    applytexture(23, 1, currentselection, true);
    EXPECT_EQ(replaceoldtex, -1);
    for (int i = 0; i < 6; i++) EXPECT_EQ(findcubeat(8, 0, 0, 8)->tex[i], 23);
    // The all-face edit left 23 on both cubes, so whichever of the two is selected next, the
    // texture it gives up is 23.
    currentselection = box(8, 0, 0, 1, 1, 1, 8, 5);
    applytexture(24, 0, currentselection, true);
    EXPECT_EQ(replaceoldtex, 23) << "one texture";
    currentselection = box(0, 0, 0, 1, 1, 1, 8, 5);
    applytexture(25, 0, currentselection, true);
    EXPECT_EQ(replaceoldtex, 23);
}

TEST_F(EditOps, ReplaceWithoutATextureEditSaysSo) {
    editmode();
    consolecapture con;
    runscript("replace");
    con.finish();
    ASSERT_EQ(con.lines.size(), 1u);
    EXPECT_EQ(con.lines[0], "can only replace after a texture edit");
    EXPECT_TRUE(client.calls.empty());
}

// Textures are written to inner cubes as well as leaves, but a material goes to the leaves only.
// Code that reads a material must therefore go down to the children and not rely on the parent.
TEST_F(EditOps, TexturesAndMaterialsReachEveryCubeBelow) {
    fillbox(64, 64, 64, 8, 8, 8, 4);
    editselection sel = box(64, 64, 64, 1, 1, 1, 8, 5);
    applytexture(40, 1, sel, false);
    applymaterial(MAT_LAVA, sel, false);
    cube *c = findcubeat(64, 64, 64, 8);
    ASSERT_TRUE(c->children);
    for (int i = 0; i < 6; i++) EXPECT_EQ(c->tex[i], 40);
    EXPECT_FALSE(c->ext && c->ext->material) << "an inner cube has no material of its own";
    for (int n = 0; n < 8; n++) {
        for (int i = 0; i < 6; i++) EXPECT_EQ(c->children[n].tex[i], 40);
        ASSERT_TRUE(c->children[n].ext);
        EXPECT_EQ(c->children[n].ext->material, MAT_LAVA);
    }
    applymaterial(MAT_AIR, sel, false);
    c = findcubeat(64, 64, 64, 8);
    for (int n = 0; n < 8; n++) EXPECT_EQ(c->children[n].ext ? c->children[n].ext->material : 0, MAT_AIR);
}

TEST_F(EditOps, EditmatTakesMaterialNames) {
    put(64, 64, 64, 8, fulledgeword);
    editmode();
    currentselection = box(64, 64, 64, 1, 1, 1, 8, 5);
    std::string before = worldtext();
    consolecapture con;
    // An unknown name must stop the command before the module is told, not fall back to a default
    // material: world text and call list are both checked.
    runscript("editmat mud");
    con.finish();
    ASSERT_EQ(con.lines.size(), 1u);
    EXPECT_EQ(con.lines[0], "unknown material \"mud\"");
    EXPECT_EQ(worldtext(), before);
    EXPECT_TRUE(client.calls.empty());
    runscript("editmat aiclip");
    cube *c = findcubeat(64, 64, 64, 8);
    ASSERT_TRUE(c->ext);
    EXPECT_EQ(c->ext->material, MAT_AICLIP);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].arg1, MAT_AICLIP);
}

TEST_F(EditOps, FlipMirrorsTheCubesAndSwapsTheLayers) {
    cube &low = put(64, 64, 64, 8, fulledgeword);
    low.tex[4] = 3;
    low.tex[5] = 4;
    cube &high = put(64, 64, 72, 8, fulledgeword);
    // Each z edge runs from 0 to 4. Mirroring takes a position p to 8 - p, so start and end become
    // 4 and 8, which is the byte 0x84, and the cube moves to the other layer of the selection.
    setedgeword(high, 2, 0x40404040); // the lower half
    editselection sel = box(64, 64, 64, 1, 1, 2, 8, 5);
    flipselection(sel, false);
    cube *l = findcubeat(64, 64, 64, 8), *h = findcubeat(64, 64, 72, 8);
    EXPECT_EQ(edgeword(*l, 2), 0x84848484u) << "the half cube, mirrored, is now the upper half of the lower cell";
    EXPECT_TRUE(isfullcube(*h));
    // A flip along z also exchanges the textures of the bottom and top sides, here 3 and 4.
    EXPECT_EQ(h->tex[4], 4);
    EXPECT_EQ(h->tex[5], 3);

    // Within one cube: the edges across the axis change ends, the children change places.
    makeworld(10);
    cube &c = put(64, 64, 64, 8, fulledgeword);
    // Edges across the flip axis keep their start and end and only change places. The y edge at z
    // 1 moves to z 0, byte 0 of its word, still 0x82; the x edge at z 1 does the same with 0x50.
    c.edges[4 + 1] = makeedge(2, 8); // y word, the edge at z 1, x 0
    c.edges[0 + 2] = makeedge(0, 5); // x word, the edge at y 0, z 1
    cube &g = put(64, 64, 72, 8, fulledgeword);
    g.children = alloccubegroup(emptyedgeword);
    // In a child index, bit 0 is x, bit 1 is y and bit 2 is z. A flip along z toggles bit 2, so
    // child 1 must turn up as child 5, with the texture of its bottom side now on top.
    setcubefull(g.children[1]);
    g.children[1].tex[4] = 33;
    editselection one = box(64, 64, 64, 1, 1, 1, 8, 5);
    flipselection(one, false);
    EXPECT_EQ(edgeword(*findcubeat(64, 64, 64, 8), 1), 0x80808082u);
    EXPECT_EQ(edgeword(*findcubeat(64, 64, 64, 8), 0), 0x80808050u);
    one.o[2] = 72;
    flipselection(one, false);
    cube *f = findcubeat(64, 64, 72, 8);
    ASSERT_TRUE(f->children);
    for (int n = 0; n < 8; n++) EXPECT_EQ(isemptycube(f->children[n]), n != 5) << n;
    EXPECT_EQ(f->children[5].tex[5], 33);
}

// Rooms, a ramp, cubes with children and several textures, remipped.
void buildmixedscene() {
    fillbox(0, 0, 0, 64, 64, 8, 8);
    // Steps of a ramp: the tops of the z edges rise from 1 at x 0 to 8 at x 56. The textures, 2 to
    // 6, are shifted from cube to cube and side to side, so a flip or turn that misplaces a
    // texture shows in the dump.
    for (int x = 0; x < 64; x += 8) {
        cube &c = worldcube(x, 16, 8, 8);
        setcubefull(c);
        for (int e = 8; e < 12; e++) c.edges[e] = makeedge(0, x / 8 + 1 > 8 ? 8 : x / 8 + 1);
        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(2 + (x / 8 + o) % 5);
    }
    // Two 4-unit cubes inside an 8-unit cell, which gives the scene a cube with children.
    fillbox(40, 40, 8, 8, 4, 4, 4);
    fillmaterial(8, 40, 8, 16, 8, 8, 8, MAT_WATER);
    cube &w = worldcube(24, 24, 8, 8);
    setcubefull(w);
    w.edges[3] = makeedge(2, 6);
    w.tex[1] = 9;
    // Merging at the end gives the scene one settled form, so that dumps can be compared after
    // edits have split cubes and a later remip has joined them again.
    remipworld(true);
}

// Flipping is its own inverse, but the edits work at grid 8 and leave larger cubes split. Only
// after the remip do the dumps match. The world is carried from one orient to the next, so a
// failure for one face can also make the following ones fail.
TEST_F(EditOps, FlipTwiceAndRemipGivesTheWorldBack) {
    buildmixedscene();
    std::string before = worldtext();
    for (int orient = 0; orient < 6; orient++) {
        editselection sel = box(0, 8, 0, 8, 6, 3, 8, orient);
        flipselection(sel, false);
        EXPECT_NE(worldtext(), before);
        flipselection(sel, false);
        remipworld(false);
        EXPECT_EQ(worldtext(), before) << orient;
    }
}

// A positive argument is one quarter turn, while 0 and negative ones make three, that is, one turn
// the other way; 0 does not mean no turn. Every case is built in a fresh world, so the results
// depend only on the turns listed.
TEST_F(EditOps, TurnsComposeAsQuarterTurns) {
    buildmixedscene();
    remipworld(false);
    std::string start = worldtext();
    auto turned = [&](std::vector<int> turns, int orient) {
        makeworld(10);
        buildmixedscene();
        for (int t : turns) {
            editselection sel = box(0, 0, 8, 6, 6, 2, 8, orient);
            rotateselection(t, sel, false);
        }
        remipworld(false);
        return worldtext();
    };
    std::string three = turned({1, 1, 1}, 5);
    // The scene must not look the same after three turns, otherwise the comparisons below would
    // also hold for a rotation that does nothing.
    EXPECT_NE(three, start);
    EXPECT_EQ(turned({0}, 5), three);
    EXPECT_EQ(turned({-1}, 5), three);
    EXPECT_EQ(turned({1, 1, 1, 1}, 5), start);
    EXPECT_EQ(turned({1, -1}, 5), start);
    EXPECT_EQ(turned({1}, 4), three) << "the bottom face turns the other way";
    EXPECT_EQ(turned({1, 1, 1, 1}, 1), start);
}

TEST_F(EditOps, AQuarterTurnMovesCubesRoundAndTurnsEachOne) {
    cube &c = put(64, 64, 64, 8, fulledgeword);
    for (int i = 0; i < 6; i++) c.tex[i] = (unsigned short)(10 + i);
    c.edges[8] = makeedge(0, 4); // z word, the corner at low x, low y
    // Two by three cells cannot turn in place, so the face grows to 3 x 3 and m is 3. The cube at
    // cell (0, 0) goes to (2, 0), which is x 64 + 2 * 8 = 80.
    editselection sel = box(64, 64, 64, 2, 3, 1, 8, 5);
    client.calls.clear();
    rotateselection(1, sel, true);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].sel.s[0], 2) << "the module sees the selection as it was";
    EXPECT_EQ(sel.s[0], 3) << "a 2 x 3 face is made square first";
    EXPECT_EQ(sel.s[1], 3);
    // (x, y) goes to (m - 1 - y, x), and within the cube (r, k) to (8 - k, r).
    EXPECT_TRUE(isemptycube(*findcubeat(64, 64, 64, 8)));
    cube *t = findcubeat(80, 64, 64, 8);
    // The shortened z edge stood at (0, 0) and goes to (8, 0), high x and low y. That is byte 1 of
    // the z word, so 0x40 appears there.
    EXPECT_EQ(edgeword(*t, 2), 0x80804080u);
    // The sides were numbered 10 to 15. The old high y side (13) now faces low x, low y (12) faces
    // high x, low x (10) faces low y and high x (11) faces high y. The bottom lies on the turning
    // axis and keeps 14.
    EXPECT_EQ(t->tex[0], 13);
    EXPECT_EQ(t->tex[1], 12);
    EXPECT_EQ(t->tex[2], 10);
    EXPECT_EQ(t->tex[3], 11);
    EXPECT_EQ(t->tex[4], 14);

    // The children turn with their cube.
    makeworld(10);
    cube &g = put(64, 64, 64, 8, fulledgeword);
    g.children = alloccubegroup(emptyedgeword);
    // Child 4 sits at low x, low y, high z. The same turn takes it to high x, low y, so it becomes
    // child 5 and stays in its layer.
    setcubefull(g.children[4]);
    editselection one = box(64, 64, 64, 1, 1, 1, 8, 5);
    rotateselection(1, one, false);
    cube *r = findcubeat(64, 64, 64, 8);
    ASSERT_TRUE(r->children);
    for (int n = 0; n < 8; n++) EXPECT_EQ(isemptycube(r->children[n]), n != 5) << n;
}

// Unlike a push that empties a cube, which leaves the material, a delete clears it as well. The
// first cube owns one group of eight 4-unit children, and freeing it must lower the group count by
// exactly one.
TEST_F(EditOps, DeleteEmptiesTheCubesAndEverythingBelow) {
    fillbox(64, 64, 64, 8, 8, 8, 4);
    fillmaterial(72, 64, 64, 8, 8, 8, 8, MAT_WATER);
    put(72, 64, 64, 8, fulledgeword);
    int groups = allocatedcubegroups;
    editselection sel = box(64, 64, 64, 2, 1, 1, 8, 5);
    deleteselection(sel, false);
    for (int x = 64; x < 80; x += 8) {
        cube *c = findcubeat(x, 64, 64, 8);
        EXPECT_FALSE(c->children);
        EXPECT_TRUE(isemptycube(*c));
        EXPECT_EQ(edgeword(*c, 2), emptyedgeword);
        EXPECT_EQ(c->ext ? c->ext->material : 0, MAT_AIR);
    }
    EXPECT_EQ(allocatedcubegroups, groups - 1);
}

TEST_F(EditOps, PasteCopiesTheCellsAndLeavesWhatEmptyCellsCover) {
    put(64, 64, 64, 8, fulledgeword).tex[0] = 9;
    put(72, 64, 64, 8, fulledgeword).tex[0] = 9;
    put(80, 64, 64, 8, fulledgeword).tex[0] = 9;
    cube inner = leaf(fulledgeword, 5);
    inner.children = alloccubegroup(fulledgeword);
    ensurecubeinfo(inner.children[3]).material = MAT_GLASS;
    // The cells cover the three cases of a paste: a shaped leaf with a material, an empty leaf
    // that must not overwrite what it lands on, and a cube with children whose material has to
    // come along.
    std::vector<cube> cells = {leaf(0x40404040, 7, MAT_WATER), leaf(emptyedgeword, 8), inner};
    int size[3] = {3, 1, 1};
    copybuffer *holder = new copybuffer;
    holder->block = makeblock(size, 8, 4, cells);
    // makeblock took deep copies, so the originals, among them the children and ext of `inner`,
    // are freed here.
    for (cube &c : cells) freecubecontents(c);

    editselection sel = box(64, 64, 64, 1, 1, 1, 8, 1);
    // Kept because the paste widens sel from one cell to three, while the module must be told the
    // selection as it was requested.
    editselection asked = sel;
    pastefrombuffer(holder, sel, true);
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].op, EDIT_PASTE);
    EXPECT_TRUE(sameselection(client.calls[0].sel, asked));
    EXPECT_EQ(sel.s[0], 3) << "the selection takes the block's size";
    EXPECT_EQ(sel.orient, 1) << "and keeps its own face";

    cube *a = findcubeat(64, 64, 64, 8), *b = findcubeat(72, 64, 64, 8), *c = findcubeat(80, 64, 64, 8);
    EXPECT_EQ(edgeword(*a, 2), 0x40404040u);
    EXPECT_EQ(a->tex[0], 7);
    ASSERT_TRUE(a->ext);
    EXPECT_EQ(a->ext->material, MAT_WATER);
    EXPECT_TRUE(isfullcube(*b));
    EXPECT_EQ(b->tex[0], 9) << "an empty cell leaves the world cube";
    ASSERT_TRUE(c->children);
    EXPECT_NE(c->children, holder->block->cells()[2].children) << "a copy of its own";
    ASSERT_TRUE(c->children[3].ext);
    EXPECT_EQ(c->children[3].ext->material, MAT_GLASS);
    // The text is taken while the block exists and compared after it is gone. If the world shared
    // children or ext with the block, freeing the block would take them out of the world too.
    std::string pasted = worldtext();
    dropblock(holder->block);
    holder->block = nullptr;
    EXPECT_EQ(worldtext(), pasted);

    // Without a holder nothing happens, not even the message to the module.
    client.calls.clear();
    copybuffer *none = nullptr;
    pastefrombuffer(none, sel, true);
    EXPECT_TRUE(client.calls.empty());
    EXPECT_EQ(worldtext(), pasted);
    delete holder;
}

TEST_F(EditOps, CopyThenPasteElsewhereGivesTheSameCubes) {
    buildmixedscene();
    editselection from = box(0, 8, 0, 4, 3, 2, 8, 5);
    // A null holder is allowed for a copy: copytobuffer creates one and hands it back through the
    // reference. Its block was not made by makeblock, so freecopybuffer releases everything at the
    // end.
    copybuffer *holder = nullptr;
    copytobuffer(holder, from, true);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->block);
    editselection to = from;
    // Offsets that are multiples of the grid keep the target aligned, and they put it well away
    // from the scene, so source and target do not overlap.
    to.o[0] += 512;
    to.o[2] += 256;
    pastefrombuffer(holder, to, true);
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++)
                // Split to the grid on both sides: the remipped source holds some cells as one larger cube.
                EXPECT_EQ(cubetext(selectioncube(to, x, y, z, 8)), cubetext(selectioncube(from, x, y, z, 8)));
    freecopybuffer(holder);
}

// Reading 8-unit cells out of a larger leaf must not split it in the world. The first box, 24 to
// 48, straddles the edge of the 32-unit cube; the second lies wholly inside the 64-unit one. The
// unchanged group count catches subdivided cubes that the dump alone would not, such as
// unreachable ones.
TEST_F(EditOps, CopyLeavesNoSubdividedCubesBehind) {
    put(512, 512, 512, 64, fulledgeword);
    put(0, 0, 0, 32, fulledgeword);
    std::string before = worldtext();
    int groups = allocatedcubegroups;
    copybuffer *holder = nullptr;
    editselection sel = box(24, 24, 24, 3, 3, 3, 8, 5);
    copytobuffer(holder, sel, true);
    ASSERT_TRUE(holder->block);
    sel = box(520, 520, 520, 2, 2, 2, 8, 5);
    copytobuffer(holder, sel, true);
    EXPECT_EQ(worldtext(), before);
    EXPECT_EQ(allocatedcubegroups, groups);
    freecopybuffer(holder);
}

TEST_F(EditOps, PastehiliteSelectsTheBufferSize) {
    int size[3] = {2, 3, 4};
    // 2 x 3 x 4 cells make 24. They have neither children nor ext, so unlike in the paste test
    // nothing in the vector needs freeing.
    std::vector<cube> cells(24, leaf(emptyedgeword));
    copybuffer holder;
    holder.block = makeblock(size, 8, 5, cells);
    copybuffer *saved = localcopybuffer;
    // The global points at a holder on the stack for the length of the command and is put back
    // before the block is dropped.
    localcopybuffer = &holder;
    selactive = false;
    currentselection = box(0, 0, 0, 1, 1, 1, 8, 5);
    runscript("pastehilite");
    EXPECT_TRUE(selactive);
    EXPECT_EQ(currentselection.s[0], 2);
    EXPECT_EQ(currentselection.s[1], 3);
    EXPECT_EQ(currentselection.s[2], 4);
    localcopybuffer = saved;
    selactive = false;
    dropblock(holder.block);
}

// Every local edit is told to the game module first, with the selection and the world as they were.
TEST_F(EditOps, TheModuleIsToldFirst) {
    struct row {
        const char *name;
        editopcode op;
        int arg1, arg2;
        std::function<void(editselection &, bool)> edit;
    };
    // Used by both passes of the paste row and freed after the loop, since a paste leaves the
    // buffer intact. copyholder starts null and is created by the copy row.
    copybuffer *pasteholder = new copybuffer;
    copybuffer *copyholder = nullptr;
    int size[3] = {2, 1, 1};
    std::vector<cube> cells = {leaf(fulledgeword, 3), leaf(fulledgeword, 4)};
    pasteholder->block = makeblock(size, 8, 5, cells);
    for (cube &c : cells) freecubecontents(c);
    row rows[] = {
        {"push", EDIT_FACE, 1, 0, [](editselection &s, bool l) { pushfaces(1, 0, s, l); }},
        {"fill", EDIT_FACE, -1, 1, [](editselection &s, bool l) { pushfaces(-1, 1, s, l); }},
        {"texture", EDIT_TEX, 30, 1, [](editselection &s, bool l) { applytexture(30, 1, s, l); }},
        {"material", EDIT_MAT, MAT_CLIP, 0, [](editselection &s, bool l) { applymaterial(MAT_CLIP, s, l); }},
        {"flip", EDIT_FLIP, 0, 0, [](editselection &s, bool l) { flipselection(s, l); }},
        {"copy", EDIT_COPY, 0, 0, [&](editselection &s, bool l) { copytobuffer(copyholder, s, l); }},
        {"paste", EDIT_PASTE, 0, 0, [&](editselection &s, bool l) { pastefrombuffer(pasteholder, s, l); }},
        {"rotate", EDIT_ROTATE, -1, 0, [](editselection &s, bool l) { rotateselection(-1, s, l); }},
        {"replace", EDIT_REPLACE, 2, 41, [](editselection &s, bool l) { replacetextureall(2, 41, s, l); }},
        {"delete", EDIT_DELCUBE, 0, 0, [](editselection &s, bool l) { deleteselection(s, l); }},
    };
    for (row &r : rows) {
        SCOPED_TRACE(r.name);
        // The second pass runs the same edit as a remote one, which must stay silent: telling the
        // module would announce another player's edit as if it were made here.
        for (bool local : {true, false}) {
            makeworld(10);
            fillbox(64, 64, 64, 24, 8, 16, 8);
            put(72, 64, 72, 8, fulledgeword, MAT_WATER);
            client.calls.clear();
            editselection sel = box(64, 64, 64, 2, 1, 2, 8, 5), asked = sel;
            std::string world = worldtext();
            r.edit(sel, local);
            if (!local) {
                EXPECT_TRUE(client.calls.empty());
                continue;
            }
            ASSERT_EQ(client.calls.size(), 1u);
            const recordingclient::call &c = client.calls[0];
            EXPECT_EQ(c.op, r.op);
            EXPECT_EQ(c.arg1, r.arg1);
            EXPECT_EQ(c.arg2, r.arg2);
            EXPECT_TRUE(sameselection(c.sel, asked));
            EXPECT_EQ(c.world, world);
            // The other edits must really change this scene. An edit that did nothing would pass
            // the comparison with the world before it, whenever the module was told.
            if (r.op != EDIT_COPY) {
                EXPECT_NE(worldtext(), world);
            }
        }
    }
    dropblock(pasteholder->block);
    delete pasteholder;
    freecopybuffer(copyholder);
}

TEST_F(EditOps, OnlyTheTouchedBoxIsBuiltAgain) {
    // An array for every 128-unit region that holds a cube.
    int wasmin = vacubemin;
    vacubemin = 1;
    fillbox(0, 0, 0, 1024, 1024, 32, 32);
    // One cube per 128-unit step along the diagonal, standing on the slab, so that the regions
    // differ in content and the edit below has a single cube to push.
    for (int x = 0; x < 1024; x += 128) fillbox(x, x, 32, 32, 32, 32, 32);
    rebuildgeometry(0);
    std::vector<vertexarray *> old(allvertexarrays.getbuf(), allvertexarrays.getbuf() + allvertexarrays.length());
    ASSERT_GT(old.size(), 8u);
    struct span {
        int o[3], size;
    };
    // Position and size are copied out now, because arrays freed by the push can no longer be
    // read. Afterwards the old pointers serve only for comparing addresses.
    std::vector<span> spans;
    for (vertexarray *va : old) spans.push_back({{va->origin[0], va->origin[1], va->origin[2]}, va->size});

    editselection sel = box(256, 256, 32, 1, 1, 1, 32, 5);
    pushfaces(1, 0, sel, false);
    int kept = 0, freed = 0;
    for (size_t i = 0; i < old.size(); i++) {
        bool alive = false;
        for (int j = 0; j < allvertexarrays.length(); j++) alive = alive || allvertexarrays[j] == old[i];
        // The box grown by one unit on one axis at a time.
        bool touched = false;
        for (int d = 0; d < 3; d++) {
            bool overlap = true;
            for (int e = 0; e < 3; e++) {
                // With d as x, the box 256 to 288 becomes 255 to 289 while y and z keep their
                // range. An array reached only by growing two axes at once, across an edge or
                // corner, therefore counts as untouched and must survive.
                int lo = sel.o[e] - (e == d), hi = sel.o[e] + sel.grid + (e == d);
                if (spans[i].o[e] >= hi || spans[i].o[e] + spans[i].size <= lo) overlap = false;
            }
            touched = touched || overlap;
        }
        if (!touched) {
            EXPECT_TRUE(alive) << spans[i].o[0] << " " << spans[i].o[1] << " " << spans[i].o[2];
        }
        alive ? kept++ : freed++;
    }
    EXPECT_GT(freed, 0);
    EXPECT_GT(kept, freed);
    // The count after the partial refresh has to equal that of a full rebuild; a difference would
    // mean that faces were left out or built twice around the box.
    int tris = statworldtris;
    rebuildgeometry(0);
    EXPECT_EQ(statworldtris, tris) << "the rebuilt box holds the pushed face";
    vacubemin = wasmin;
}

TEST_F(EditOps, FineCubesKeepTheirChildrenThroughTheRefresh) {
    // One-unit cubes below a four-unit cube: a refresh of their box must leave them as they are.
    fillbox(8, 8, 8, 4, 4, 4, 1);
    worldcube(8, 8, 8, 1).tex[0] = 9;
    rebuildgeometry(0);
    std::string before = worldtext();
    editselection sel = box(8, 8, 8, 1, 1, 1, 1, 5);
    // No cube has changed yet, so this checks the refresh alone. Merging or dropping the small
    // cubes here would destroy detail the player had built.
    refreshchangedbox(sel);
    EXPECT_EQ(worldtext(), before);
    pushfaces(1, 0, sel, false);
    // Cube and neighbour started with the same shape. If the push had acted on a larger cube in
    // their place, both lookups would find equal shapes.
    EXPECT_NE(cubetext(worldcube(8, 8, 8, 1)), cubetext(worldcube(9, 8, 8, 1))) << "the pushed cube stays one unit";
    EXPECT_EQ(worldcube(8, 8, 8, 1).tex[0], 9);
}

// The face under the cursor sets the direction, not the selection's own orient, which is 5
// throughout. A positive step goes into the face: from the top z falls from 64 to 56, from the
// bottom it rises to 72. -2 on high x goes outwards by 2 * 8, to 80. With selectionsurf set the
// player moves by the same distance, 100 to 108.
TEST_F(EditOps, PushselMovesTheSelectionAcrossTheCursorFace) {
    editmode();
    dynent player = testbody(100, 100, 100);
    localplayer = &player;
    struct row {
        int face, dir, surf, axis, o, playerpos;
    } rows[] = {
        {5, 1, 0, 2, 56, 100}, {4, 1, 0, 2, 72, 100}, {1, -2, 0, 0, 80, 100}, {2, 1, 1, 1, 72, 108},
    };
    for (const row &r : rows) {
        currentselection = box(64, 64, 64, 1, 1, 1, 8, 5);
        player.position = vec(100, 100, 100);
        cursorface = r.face;
        selectionsurf = r.surf;
        runscript(r.dir == 1 ? "pushsel 1" : "pushsel -2");
        EXPECT_EQ(currentselection.o[r.axis], r.o) << r.face;
        EXPECT_EQ(player.position[r.axis], r.playerpos) << r.face;
    }
    EXPECT_TRUE(client.calls.empty()) << "moving the selection is no edit";
}

TEST_F(EditOps, EdittexStepsAlongTheRecentListWithoutWrapping) {
    put(64, 64, 64, 8, fulledgeword);
    editmode();
    texturereset();
    // Emptying the list and setting the position to -1 starts a new sequence. It is done again
    // after the slots are created, so the list is filled from them.
    recenttextures.setsize(0);
    recenttexpos = -1;
    currentselection = box(64, 64, 64, 1, 1, 1, 8, 5);
    runscript("edittex 1");
    EXPECT_TRUE(client.calls.empty()) << "no slots, nothing to put";
    textureslots(3);
    recenttextures.setsize(0);
    recenttexpos = -1;
    // Deliberately not the front of the list: the first step must give 0, whatever texture was put
    // last.
    lastappliedtex = 2;
    runscript("edittex 1");
    EXPECT_EQ(lastappliedtex, 0) << "a new sequence starts at the front";
    EXPECT_EQ(findcubeat(64, 64, 64, 8)->tex[5], 0);
    runscript("edittex 1");
    EXPECT_EQ(lastappliedtex, 1);
    EXPECT_EQ(findcubeat(64, 64, 64, 8)->tex[5], 1);
    // From 1 a step of 5 would reach 6, but with three slots it stops at 2. The step of -4 from
    // there stops at 0 in the same way.
    runscript("edittex 5");
    EXPECT_EQ(lastappliedtex, 2) << "stays at the last";
    allfaces = 1;
    runscript("edittex -4");
    EXPECT_EQ(lastappliedtex, 0) << "stays at the first";
    for (int i = 0; i < 6; i++) EXPECT_EQ(findcubeat(64, 64, 64, 8)->tex[i], 0);
    // Four steps with slots present make four messages, those stopped at an end included. The last
    // one carries allfaces as its second argument.
    ASSERT_EQ(client.calls.size(), 4u);
    EXPECT_EQ(client.calls[3].op, EDIT_TEX);
    EXPECT_EQ(client.calls[3].arg2, 1);
    recenttextures.setsize(0);
    recenttexpos = -1;
}

TEST_F(EditOps, CommandsEditTheCurrentSelection) {
    struct row {
        const char *script;
        editopcode op;
        int arg1;
    } rows[] = {
        {"editface 1 0", EDIT_FACE, 1}, {"editface -1 2", EDIT_FACE, -1}, {"delcube", EDIT_DELCUBE, 0},
        {"flip", EDIT_FLIP, 0},         {"rotate -1", EDIT_ROTATE, -1},   {"editmat glass", EDIT_MAT, MAT_GLASS},
        {"copy", EDIT_COPY, 0},
    };
    editmode();
    for (const row &r : rows) {
        // Filled again for each row, since the commands before it may have pushed, emptied or
        // turned the selected cubes.
        fillbox(64, 64, 64, 16, 16, 16, 8);
        currentselection = box(64, 64, 64, 2, 1, 1, 8, 5);
        client.calls.clear();
        runscript(r.script);
        ASSERT_EQ(client.calls.size(), 1u) << r.script;
        EXPECT_EQ(client.calls[0].op, r.op) << r.script;
        EXPECT_EQ(client.calls[0].arg1, r.arg1) << r.script;
    }
    // The `copy` row left its cubes in the local buffer, which nothing else in this test releases.
    freecopybuffer(localcopybuffer);

    // The same commands once more outside edit mode: each must print the refusal and return before
    // the module is told.
    ineditmode = false;
    for (const row &r : rows) {
        client.calls.clear();
        consolecapture con;
        runscript(r.script);
        con.finish();
        EXPECT_TRUE(client.calls.empty()) << r.script;
        EXPECT_TRUE(con.hasprefix("operation only allowed in edit mode")) << r.script;
    }
}

// --- edits of other players ---

struct RemoteEdits : EditOps {
    copybuffer *holder = nullptr;
    void SetUp() override {
        EditOps::SetUp();
        textureslots(3);
        fillbox(64, 64, 64, 32, 32, 32, 8);
        put(72, 64, 64, 8, fulledgeword, MAT_WATER);
    }
    void TearDown() override {
        if (holder) {
            // The block came from makeblock and has to go back through dropblock. The pointer is
            // cleared before freecopybuffer sees the holder, so the block is not released twice.
            dropblock(holder->block);
            holder->block = nullptr;
            freecopybuffer(holder);
        }
        EditOps::TearDown();
    }
    // A row of sx half-high cubes along x. The shape differs from the full cubes of the world, so
    // pasting it is sure to change something.
    void pastable(int sx) {
        int size[3] = {sx, 1, 1};
        std::vector<cube> cells(sx, leaf(0x40404040, 2));
        holder = new copybuffer;
        holder->block = makeblock(size, 8, 5, cells);
        for (cube &c : cells) freecubecontents(c);
    }
};

TEST_F(RemoteEdits, BadFieldsAreRefusedBeforeAnythingIsTouched) {
    // Each row spoils one thing in a valid edit, often just past the limit: 121 layers from z 64
    // end at 1032, where 120 would end at 1024 exactly. 1 << 29 cells of 8 units make 2 to the
    // 32nd, which wraps to 0 in 32 bits. INT_MIN has no positive counterpart, so a check that
    // negates first would let it through.
    struct row {
        const char *name;
        int op, arg1, arg2;
        // Some boxes fit as sent but not once the edit enlarges them. At x 1008 a 2 x 3 face ends
        // at 1024, yet a turn makes it 3 wide, up to 1032. A paste at 1000 takes the block's four
        // cells and also ends at 1032. The last row lies inside the world but holds 64 * 64 * 17 =
        // 69632 cubes.
        std::function<void(editselection &)> change;
        int pastesize; // a copy buffer of that many cells, 0 none
    } rows[] = {
        {"operation", 10, 0, 0, nullptr, 0},
        {"operation", -1, 0, 0, nullptr, 0},
        {"grid", EDIT_FLIP, 0, 0, [](editselection &s) { s.grid = 12; }, 0},
        {"grid", EDIT_FLIP, 0, 0, [](editselection &s) { s.grid = 2; }, 0},
        {"grid", EDIT_FLIP, 0, 0, [](editselection &s) { s.grid = 0; }, 0},
        {"grid", EDIT_FLIP, 0, 0, [](editselection &s) { s.grid = -8; }, 0},
        {"grid", EDIT_FLIP, 0, 0, [](editselection &s) { s.grid = 1024; s.o[0] = s.o[1] = s.o[2] = 0; }, 0},
        {"orient", EDIT_FLIP, 0, 0, [](editselection &s) { s.orient = 6; }, 0},
        {"orient", EDIT_DELCUBE, 0, 0, [](editselection &s) { s.orient = -1; }, 0},
        {"origin", EDIT_DELCUBE, 0, 0, [](editselection &s) { s.o[0] = 60; }, 0},
        {"origin", EDIT_DELCUBE, 0, 0, [](editselection &s) { s.o[1] = -8; }, 0},
        {"origin", EDIT_DELCUBE, 0, 0, [](editselection &s) { s.o[2] = 1024; }, 0},
        {"size", EDIT_DELCUBE, 0, 0, [](editselection &s) { s.s[0] = 0; }, 0},
        {"size", EDIT_DELCUBE, 0, 0, [](editselection &s) { s.s[1] = -1; }, 0},
        {"size", EDIT_DELCUBE, 0, 0, [](editselection &s) { s.s[2] = 121; }, 0},
        {"size", EDIT_DELCUBE, 0, 0, [](editselection &s) { s.s[0] = 1 << 29; }, 0},
        {"size", EDIT_ROTATE, 1, 0, [](editselection &s) { s.o[0] = 1008; s.s[0] = 2; s.s[1] = 3; }, 0},
        {"size", EDIT_PASTE, 0, 0, [](editselection &s) { s.o[0] = 1000; }, 4},
        {"corner", EDIT_FACE, 1, 2, [](editselection &s) { s.corner = 4; }, 0},
        {"corner", EDIT_FACE, 1, 2, [](editselection &s) { s.corner = -1; }, 0},
        {"corner selection", EDIT_FACE, 1, 0, [](editselection &s) { s.cx = 2; }, 0},
        {"corner selection", EDIT_FACE, 1, 0, [](editselection &s) { s.cy = -1; }, 0},
        {"corner selection", EDIT_FACE, 1, 0, [](editselection &s) { s.cxs = 5; }, 0},
        {"corner selection", EDIT_FACE, 1, 0, [](editselection &s) { s.cys = INT_MIN; }, 0},
        {"direction", EDIT_FACE, 9, 0, nullptr, 0},
        {"direction", EDIT_FACE, INT_MIN, 0, nullptr, 0},
        {"mode", EDIT_FACE, 1, 3, nullptr, 0},
        {"mode", EDIT_FACE, 1, -1, nullptr, 0},
        {"texture", EDIT_TEX, 3, 0, nullptr, 0},
        {"texture", EDIT_TEX, -1, 0, nullptr, 0},
        {"all faces", EDIT_TEX, 1, 2, nullptr, 0},
        {"texture", EDIT_REPLACE, 0, 3, nullptr, 0},
        {"texture", EDIT_REPLACE, -5, 1, nullptr, 0},
        {"material", EDIT_MAT, NUMMATERIALS, 0, nullptr, 0},
        {"material", EDIT_MAT, -1, 0, nullptr, 0},
        {"turns", EDIT_ROTATE, 4, 0, nullptr, 0},
        {"turns", EDIT_ROTATE, INT_MIN, 0, nullptr, 0},
        {"too many cubes", EDIT_FLIP, 0, 0, [](editselection &s) { s = box(0, 0, 0, 64, 64, 17, 4, 5); }, 0},
    };
    for (row &r : rows) {
        SCOPED_TRACE(r.name);
        editselection sel = box(64, 64, 64, 2, 2, 2, 8, 5);
        if (r.change) r.change(sel);
        if (r.pastesize) pastable(r.pastesize);
        std::string world = worldtext();
        editselection local = currentselection;
        client.calls.clear();
        consolecapture con;
        EXPECT_FALSE(applyremoteedit(r.op, sel, r.arg1, r.arg2, holder));
        con.finish();
        ASSERT_EQ(con.lines.size(), 1u);
        // The reason in the message is compared exactly, so a row passes only if the intended
        // check refused it and no earlier one did.
        EXPECT_EQ(plain(con.lines[0]), std::string("refused an edit from another player (") + r.name + ")");
        EXPECT_EQ(worldtext(), world);
        EXPECT_TRUE(client.calls.empty());
        EXPECT_TRUE(sameselection(currentselection, local));
        if (holder) {
            dropblock(holder->block);
            holder->block = nullptr;
            // The following rows and TearDown test holder again, so the call has to leave it null.
            freecopybuffer(holder);
        }
    }
}

TEST_F(RemoteEdits, GoodEditsAreAppliedWithoutTellingTheModule) {
    struct row {
        const char *name;
        int op, arg1, arg2;
        bool changes;
    } rows[] = {
        {"push", EDIT_FACE, 1, 0, true},   {"corner", EDIT_FACE, 1, 2, true}, {"fill", EDIT_FACE, -1, 1, true},
        {"texture", EDIT_TEX, 2, 0, true}, {"material", EDIT_MAT, MAT_LAVA, 0, true},
        {"flip", EDIT_FLIP, 0, 0, true},   {"rotate", EDIT_ROTATE, -3, 0, true}, {"replace", EDIT_REPLACE, 2, 1, true},
        {"delete", EDIT_DELCUBE, 0, 0, true}, {"paste", EDIT_PASTE, 0, 0, true},
        {"copy", EDIT_COPY, 0, 0, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        makeworld(10);
        fillbox(64, 64, 64, 32, 32, 32, 8);
        put(72, 64, 64, 8, fulledgeword, MAT_WATER);
        if (r.op == EDIT_PASTE) pastable(4);
        std::string world = worldtext();
        // The box covers z 80 to 96, the top of the filled block, so a fill has free space above
        // it. Its cubes are all full, so flip and rotate can only show through the textures on
        // their sides.
        editselection sel = box(64, 64, 80, 2, 2, 2, 8, 5), local = currentselection;
        // Any value other than -1 will do: a remote edit must not disturb the run of texture edits
        // that the local player may be in the middle of.
        replaceoldtex = 4;
        client.calls.clear();
        EXPECT_TRUE(applyremoteedit(r.op, sel, r.arg1, r.arg2, holder));
        EXPECT_EQ(worldtext() != world, r.changes);
        EXPECT_TRUE(client.calls.empty());
        EXPECT_TRUE(sameselection(currentselection, local));
        EXPECT_EQ(replaceoldtex, 4);
        if (r.op == EDIT_PASTE) {
            dropblock(holder->block);
            holder->block = nullptr;
        }
        // This also releases the holder that the copy row had copytobuffer create.
        if (holder) freecopybuffer(holder);
    }
}

TEST_F(RemoteEdits, RemipAndNoSelectionNeedNoCubes) {
    // A group of eight equal cubes collapses.
    fillbox(512, 512, 512, 16, 16, 16, 8);
    editselection none;
    // All sizes and the grid are zero, which stands for no selection at all. That differs from a
    // single zero size or a zero grid in a real box, both of which are refused as bad fields.
    none.s[0] = none.s[1] = none.s[2] = 0;
    none.grid = 0;
    EXPECT_TRUE(applyremoteedit(EDIT_REMIP, none, 0, 0, holder));
    EXPECT_FALSE(findcubeat(512, 512, 512, 16)->children);
    std::string world = worldtext();
    consolecapture con;
    // With nothing selected these edits are accepted and do nothing: true is returned, no refusal
    // is printed and the world keeps its text.
    for (int op : {EDIT_FACE, EDIT_FLIP, EDIT_DELCUBE, EDIT_ROTATE}) EXPECT_TRUE(applyremoteedit(op, none, 1, 0, holder));
    con.finish();
    EXPECT_TRUE(con.lines.empty());
    EXPECT_EQ(worldtext(), world);
    EXPECT_TRUE(client.calls.empty());
}

} // namespace
