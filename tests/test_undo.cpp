// Undo and redo: records of the selected box, the budget, same-frame steps, the multiplayer refusal,
// and the copy buffers' blocks.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "consolecapture.h"
#include "core/command.h"
#include "core/engine.h"
#include "edit/edit.h"
#include "fakeentities.h"
#include "fakegameserver.h"
#include "net/net.h"
#include "testworld.h"

namespace {

// The shape, textures, material and children of a tree, in one string.
void dumptree(const cube &c, std::string &out) {
    // snprintf returns the length of the text it formats, so n keeps each piece behind the last. A
    // cube without an ext record dumps as material 0.
    char buf[96];
    int n = 0;
    for (unsigned char e : c.edges) n += snprintf(buf + n, sizeof(buf) - n, "%02x", e);
    for (unsigned short t : c.tex) n += snprintf(buf + n, sizeof(buf) - n, ".%d", t);
    snprintf(buf + n, sizeof(buf) - n, " m%d", c.ext ? c.ext->material : 0);
    out += buf;
    // The bracket of a split cube keeps it apart from a whole leaf, even if its eight children are
    // identical. A split cube's own edges and textures are dumped too, so an undo has to bring
    // those back as well.
    if (!c.children) {
        out += ";";
        return;
    }
    out += "(";
    for (int i = 0; i < 8; i++) dumptree(c.children[i], out);
    out += ")";
}

std::string worlddump() {
    std::string s;
    for (int i = 0; i < 8; i++) dumptree(rootcubes[i], s);
    return s;
}

// The corner spans cxs and cys come from sx and sy whatever orient is. On a y face R is z and C is
// x, so they would not fit there; a test that depends on them sets its own.
editselection box(int x, int y, int z, int sx, int sy, int sz, int grid, int orient) {
    editselection sel;
    sel.o[0] = x, sel.o[1] = y, sel.o[2] = z;
    sel.s[0] = sx, sel.s[1] = sy, sel.s[2] = sz;
    sel.grid = grid;
    sel.orient = orient;
    sel.cxs = 2 * sx, sel.cys = 2 * sy;
    return sel;
}

// An empty result is how the tests see that a command went through without a message. The capture
// is finished before its lines are read.
std::vector<std::string> console(const char *script) {
    consolecapture cap;
    runscript(script);
    cap.finish();
    return cap.lines;
}

// Edit mode on, empty lists, the default budget; everything back at the end.
struct undotest : airworldtest {
    editselection savedsel = currentselection;
    bool savededit = ineditmode;
    int savedmillis = realmillis, savedmegs = undomegs, savedface = cursorface;
    void SetUp() override {
        airworldtest::SetUp();
        ineditmode = true;
        undomegs = 5;
        // The clock stands still unless a test moves it, so records captured without touching
        // realmillis share the stamp 1000 and count as one step.
        realmillis = 1000;
        trimundolists(0);
        // Without this, a first capture equal to a selection remembered from an earlier test would
        // pass for a repeated edit and record nothing.
        forgetundoselection();
    }
    void TearDown() override {
        trimundolists(0);
        forgetundoselection();
        currentselection = savedsel;
        ineditmode = savededit;
        realmillis = savedmillis;
        undomegs = savedmegs;
        cursorface = savedface;
        airworldtest::TearDown();
    }
    // Must run before the edit it is for, because the record keeps the world as it is at this
    // moment.
    void capture(const editselection &sel) {
        currentselection = sel;
        captureundo();
    }
    // A world with a subdivided corner, a larger leaf, textures and a material.
    void scene() {
        // Against a grid of 8 this gives a leaf larger than a cell (16), one of equal size (8),
        // cells split once (4) and twice (2), and a leaf of 64 that other tests cut into.
        put(0, 0, 0, 16, fulledgeword).tex[4] = 11;
        put(16, 0, 0, 8, fulledgeword, 1);
        put(24, 0, 0, 4, 0x80808080u).tex[5] = 12;
        put(24, 8, 0, 2, 0x40404040u);
        put(64, 0, 0, 64, fulledgeword).tex[0] = 13;
    }
};

TEST_F(undotest, UndoRestoresTheTreeAndRedoTheEdit) {
    scene();
    std::string before = worlddump();
    // Four by two by two cells of 8 reach to 32, 16, 16. The edits below stay inside that box,
    // since the undo restores no more than was recorded.
    capture(box(0, 0, 0, 4, 2, 2, 8, 5));
    EXPECT_EQ(worlddump(), before); // capturing never subdivides
    ASSERT_EQ(undostack.length(), 1);
    // the edit: clear one corner, split another finer, paint and flood what is left
    fillbox(0, 0, 0, 8, 8, 8, 8, emptyedgeword);
    setedgewords(worldcube(8, 8, 8, 2), 0x20202020u);
    worldcube(16, 8, 8, 8).tex[2] = 20;
    fillmaterial(24, 0, 8, 8, 16, 8, 8, 5);
    std::string edited = worlddump();
    ASSERT_NE(edited, before);

    // Selects something else, so the undo has to take its place and size from the record.
    currentselection = box(200, 200, 200, 1, 1, 1, 8, 0);
    EXPECT_TRUE(console("undo").empty());
    EXPECT_EQ(worlddump(), before);
    EXPECT_EQ(undostack.length(), 0);
    ASSERT_EQ(redostack.length(), 1);
    // the selection is the undone block again
    editselection want = box(0, 0, 0, 4, 2, 2, 8, 5);
    EXPECT_EQ(std::vector<int>(currentselection.o, currentselection.o + 3), std::vector<int>(want.o, want.o + 3));
    EXPECT_EQ(std::vector<int>(currentselection.s, currentselection.s + 3), std::vector<int>(want.s, want.s + 3));
    EXPECT_EQ(currentselection.grid, 8);
    EXPECT_EQ(lastundoselection.orient, -1);

    EXPECT_TRUE(console("redo").empty());
    EXPECT_EQ(worlddump(), edited);
    EXPECT_EQ(undostack.length(), 1);
    EXPECT_EQ(redostack.length(), 0);
    EXPECT_TRUE(console("undo").empty());
    EXPECT_EQ(worlddump(), before);
}

TEST_F(undotest, LargerLeafComesBackAtItsRecordedSize) {
    scene();
    std::string before = worlddump();
    int groups = allocatedcubegroups;
    // The cell at 72, 8, 16 lies inside the leaf of 64 that starts at 64, 0, 0. The record must
    // hold that leaf's true size and a childless copy, which needs no new cube group.
    capture(box(72, 8, 16, 1, 1, 1, 8, 0));
    ASSERT_EQ(undostack.length(), 1);
    const undorecord &r = undostack.last();
    EXPECT_EQ(r.sizes[0], 64);
    EXPECT_EQ(r.block->cells()[0].children, nullptr);
    EXPECT_EQ(r.block->cells()[0].tex[0], 13);
    EXPECT_EQ(allocatedcubegroups, groups);

    setcubeempty(worldcube(72, 8, 16, 8)); // splits the leaf down to the grid
    std::string edited = worlddump();
    runscript("undo");
    EXPECT_EQ(worlddump(), before);
    // Going from 64 to 8 splits three times, by way of 32 and 16. An equal group count shows that
    // those children were given back.
    EXPECT_EQ(allocatedcubegroups, groups);
    findcubeat(72, 8, 16, 8);
    EXPECT_EQ(lookupsize, 64);
    runscript("redo");
    EXPECT_EQ(worlddump(), edited);
}

TEST_F(undotest, RecordsOfOneFrameAreOneStep) {
    scene();
    std::string start = worlddump();
    capture(box(0, 0, 0, 2, 2, 2, 8, 4));
    fillbox(0, 0, 0, 16, 16, 16, 8, emptyedgeword);
    std::string first = worlddump();
    // The first record is stamped 1000 and the next two 2000. An undo takes the records at the end
    // that share a stamp, so the first one moves two of the three to the redo list and leaves one.
    realmillis = 2000;
    capture(box(64, 0, 0, 2, 2, 1, 16, 1));
    fillbox(64, 0, 0, 32, 32, 16, 16, emptyedgeword);
    capture(box(16, 0, 0, 1, 1, 1, 8, 3));
    worldcube(16, 0, 0, 8).tex[3] = 30;
    std::string all = worlddump();
    ASSERT_EQ(undostack.length(), 3);

    realmillis = 3000;
    runscript("undo");
    EXPECT_EQ(worlddump(), first);
    EXPECT_EQ(undostack.length(), 1);
    EXPECT_EQ(redostack.length(), 2);
    runscript("redo");
    EXPECT_EQ(worlddump(), all);
    EXPECT_EQ(undostack.length(), 3);
    runscript("undo");
    runscript("undo");
    EXPECT_EQ(worlddump(), start);
    EXPECT_EQ(console("undo"), std::vector<std::string>{"nothing more to undo"});
}

TEST_F(undotest, RepeatedEditsOnOneSelectionRecordOnce) {
    editselection sel = box(8, 8, 8, 2, 2, 2, 8, 2);
    capture(sel);
    sel.corner = 3, sel.cx = 1, sel.cys = 1; // only the block header counts
    capture(sel);
    EXPECT_EQ(undostack.length(), 1);
    forgetundoselection();
    capture(sel);
    EXPECT_EQ(undostack.length(), 2);
    capture(box(0, 0, 0, 0, 0, 0, 8, 2)); // nothing selected
    EXPECT_EQ(undostack.length(), 2);
}

TEST_F(undotest, NoBudgetKeepsNothing) {
    undomegs = 0;
    capture(box(0, 0, 0, 1, 1, 1, 8, 0));
    EXPECT_EQ(undostack.length(), 0);
    EXPECT_EQ(console("undo"), std::vector<std::string>{"nothing more to undo"});
}

TEST_F(undotest, NewEditEmptiesRedo) {
    capture(box(0, 0, 0, 1, 1, 1, 8, 0));
    setcubefull(worldcube(0, 0, 0, 8));
    runscript("undo");
    ASSERT_EQ(redostack.length(), 1);
    capture(box(0, 0, 0, 1, 1, 1, 8, 0)); // the step forgot the selection, so this records again
    // The undo took the first record off, so the count is 1 and not 2. The redo list goes because
    // the new edit replaces the future it describes.
    EXPECT_EQ(undostack.length(), 1);
    EXPECT_EQ(redostack.length(), 0);
    EXPECT_EQ(console("redo"), std::vector<std::string>{"nothing more to redo"});
}

TEST_F(undotest, OutsideEditModeNothingHappens) {
    capture(box(0, 0, 0, 1, 1, 1, 8, 0));
    ineditmode = false;
    EXPECT_EQ(console("undo"), std::vector<std::string>{"operation only allowed in edit mode"});
    EXPECT_EQ(undostack.length(), 1);
}

// Every cell of the air world is a copy of one leaf: 4 + 32 bytes.
TEST_F(undotest, BudgetDropsTheOldestFirst) {
    undomegs = 1; // 1048576 bytes
    // 25 * 20 * 20 cells at 36 bytes each. Two records take 720000 bytes and fit; a third makes
    // 1080000, over 1048576, so the one stamped 1000 goes.
    int cells = 10000; // 360000 bytes a record
    for (int i = 0; i < 3; i++) {
        realmillis = 1000 + i;
        capture(box(i * 256, 0, 0, 25, 20, 20, 8, 0));
        ASSERT_EQ(cells, undostack.last().block->cellcount());
    }
    ASSERT_EQ(undostack.length(), 2);
    EXPECT_EQ(undostack[0].timestamp, 1001);
    EXPECT_EQ(undostack[1].timestamp, 1002);
    capture(box(0, 0, 0, 30, 25, 40, 8, 0)); // 30000 cells: over the budget alone
    EXPECT_EQ(undostack.length(), 0);
}

TEST_F(undotest, BudgetCountsCellsNodesAndEntities) {
    put(8, 0, 0, 4, fulledgeword); // the 8-cube there has one level of children
    put(16, 0, 0, 2, fulledgeword); // two levels
    // A cell costs 4 bytes for its size, a cube node 32 and an entity 28. One level of children
    // makes 1 + 8 = 9 nodes; two levels, with one child split again, make 1 + 8 + 8 = 17. The
    // third case covers both cells: 8 + 32 * 26 = 840.
    struct costcase {
        editselection sel;
        int numents;
        long long cost;
    } cases[] = {
        {box(0, 0, 0, 1, 1, 1, 8, 0), 0, 4 + 32},
        {box(8, 0, 0, 1, 1, 1, 8, 0), 0, 4 + 32 * 9},
        {box(8, 0, 0, 2, 1, 1, 8, 0), 0, 8 + 32 * 9 + 32 * 17},
        {box(0, 0, 0, 0, 0, 0, 8, 0), 3, 3 * 28},
        {box(0, 0, 0, 1, 1, 1, 8, 0), 2, 4 + 32 + 2 * 28},
    };
    for (const costcase &c : cases) {
        // A budget equal to the cost must keep the record and one byte less must drop it, which
        // pins the sum from both sides.
        for (int over = 0; over < 2; over++) {
            undorecord r;
            if (c.sel.s[0]) {
                r.sizes = blockcubesizes(c.sel);
                r.block = copyblockfromworld(c.sel, -c.sel.grid);
            }
            r.numents = c.numents;
            if (c.numents) r.ents = new undoentity[c.numents];
            undostack.add(r);
            // This empty record shows that trimming clears the redo list even when the undo record
            // fits the budget.
            redostack.add(undorecord());
            trimundolists(int(c.cost - over));
            EXPECT_EQ(undostack.length(), 1 - over) << c.cost;
            EXPECT_EQ(redostack.length(), 0);
            trimundolists(0);
        }
    }
}

TEST_F(undotest, WorldResetEmptiesBothLists) {
    put(0, 0, 0, 2, fulledgeword);
    int split = allocatedcubegroups;
    capture(box(0, 0, 0, 1, 1, 1, 8, 0));
    realmillis = 2000;
    // The stamps differ, so the undo takes this record alone and leaves one on each list. The
    // first record still holds the split corner.
    capture(box(8, 0, 0, 1, 1, 1, 8, 0));
    runscript("undo");
    ASSERT_EQ(undostack.length(), 1);
    ASSERT_EQ(redostack.length(), 1);
    EXPECT_GT(allocatedcubegroups, split); // the records hold copies of the split corner
    trimundolists(0);
    EXPECT_EQ(undostack.length(), 0);
    EXPECT_EQ(redostack.length(), 0);
    EXPECT_EQ(allocatedcubegroups, split);
}

// Cells run layer by layer inwards from the selected face, then along C, then along R.
TEST_F(undotest, CellsAreInSelectionOrder) {
    // The texture number spells the cell's place: x 1, y 2, z 3 gives 100 + 1 + 20 + 300 = 421.
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 3; y++)
            for (int z = 0; z < 4; z++) worldcube(8 * x, 8 * y, 8 * z, 8).tex[0] = (unsigned short)(100 + x + 10 * y + 100 * z);
    for (int orient = 0; orient < 6; orient++) {
        editselection sel = box(0, 0, 0, 2, 3, 4, 8, orient);
        cubeblock *b = copyblockfromworld(sel, -8);
        ASSERT_NE(b, nullptr);
        int d = orient >> 1, r = raxis[d], c = caxis[d], i = 0;
        for (int z = 0; z < sel.s[d]; z++)
            for (int y = 0; y < sel.s[c]; y++)
                for (int x = 0; x < sel.s[r]; x++, i++) {
                    int p[3];
                    // orient >> 1 is the axis of the face and the lowest bit its side. An odd
                    // orient is the far side, so layer 0 is the last along d: with orient 5, cell
                    // 0 has z 3 and texture 100 + 300 = 400.
                    p[r] = x, p[c] = y, p[d] = orient & 1 ? sel.s[d] - 1 - z : z;
                    EXPECT_EQ(b->cells()[i].tex[0], 100 + p[0] + 10 * p[1] + 100 * p[2]) << orient << " " << i;
                }
        freecubeblock(b);
    }
}

TEST_F(undotest, UndoResetsTheCornerSelection) {
    editselection probe = box(0, 0, 0, 1, 2, 3, 8, 0);
    probe.cx = 1;
    currentselection = probe;
    cursorface = 3;
    reorient();
    editselection sel = box(0, 0, 0, 1, 2, 3, 8, 0);
    sel.cx = 1, sel.cxs = 3, sel.cy = 1, sel.cys = 1, sel.corner = 2;
    capture(sel);
    setcubefull(worldcube(0, 0, 0, 8));
    cursorface = 3; // axis y: R is z, C is x
    runscript("undo");
    EXPECT_EQ(currentselection.cx, 0);
    EXPECT_EQ(currentselection.cy, 0);
    // The box is 1, 2, 3, so with R as z and C as x the spans are twice 3 and twice 1. orient
    // follows cursorface, not the 0 in the record.
    EXPECT_EQ(currentselection.cxs, 2 * 3);
    EXPECT_EQ(currentselection.cys, 2 * 1);
    EXPECT_EQ(currentselection.orient, 3);
    EXPECT_EQ(lastundoselection.orient, -1);
}

// Entity records count and travel; putting the entities back is entity editing's.
TEST_F(undotest, EntityRecordsStepWithTheirPresentState) {
    fakeentities fe;
    icliententities *saved = cliententities;
    cliententities = &fe;
    worldentity *e = new worldentity;
    e->o = vec(1, 2, 3);
    e->type = ET_LIGHT;
    fe.ents.add(e);
    undorecord r;
    r.timestamp = realmillis;
    r.numents = 2;
    r.ents = new undoentity[2];
    r.ents[0].index = 0;
    r.ents[1].index = 5; // no such entity
    // The redo record must show what the world holds now. Index 5 has no entity, so it reads
    // ET_EMPTY; an ET_SOUND there would mean the old record was copied.
    r.ents[1].e.type = ET_SOUND;
    pushundorecord(r);
    ASSERT_EQ(undostack.length(), 1);
    runscript("undo");
    ASSERT_EQ(redostack.length(), 1);
    const undorecord &inv = redostack.last();
    ASSERT_EQ(inv.numents, 2);
    EXPECT_EQ(inv.block, nullptr);
    EXPECT_EQ(inv.ents[0].index, 0);
    EXPECT_EQ(inv.ents[0].e.type, ET_LIGHT);
    EXPECT_EQ(inv.ents[0].e.o.y, 2);
    EXPECT_EQ(inv.ents[1].index, 5);
    EXPECT_EQ(inv.ents[1].e.type, ET_EMPTY);
    runscript("redo");
    EXPECT_EQ(undostack.length(), 1);
    trimundolists(0);
    cliententities = saved;
    delete fe.ents.pop();
}

TEST_F(undotest, CopyBufferFree) {
    copybuffer *holder = nullptr;
    freecopybuffer(holder); // none: nothing
    put(0, 0, 0, 4, fulledgeword);
    int groups = allocatedcubegroups;
    holder = new copybuffer;
    holder->block = copyblockfromworld(box(0, 0, 0, 2, 1, 1, 8, 0), 8);
    ASSERT_NE(holder->block, nullptr);
    EXPECT_EQ(allocatedcubegroups, groups + 1); // the split cube's copy
    freecopybuffer(holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(allocatedcubegroups, groups);
    holder = new copybuffer; // a holder that never held a block
    freecopybuffer(holder);
    EXPECT_EQ(holder, nullptr);
}

TEST_F(undotest, UnwalkableHeadersGiveNoBlock) {
    // orient runs from 0 to 5, a size may not be negative, and 2^20 cells along each axis make
    // 2^60, far beyond an int. Each case must answer null.
    EXPECT_EQ(copyblockfromworld(box(0, 0, 0, 1, 1, 1, 8, 6), -8), nullptr);
    EXPECT_EQ(copyblockfromworld(box(0, 0, 0, -1, 1, 1, 8, 0), -8), nullptr);
    EXPECT_EQ(copyblockfromworld(box(0, 0, 0, 1 << 20, 1 << 20, 1 << 20, 1, 0), 1), nullptr);
    EXPECT_EQ(blockcubesizes(box(0, 0, 0, 1 << 20, 1 << 20, 1 << 20, 1, 0)), nullptr);
    undomegs = 100;
    capture(box(0, 0, 0, 1 << 10, 1 << 10, 1 << 10, 1, 0)); // far more than the budget could hold
    EXPECT_EQ(undostack.length(), 0);
}

// --- while connected to a server ---

struct nullcom : iclientcom {
    void ondisconnect() override {}
    void receivepacket(int, bytecursor &p) override { p.pos = p.len; }
    int buildpacket(bytecursor &, bool &, dynent *) override { return 1; }
    void onconnect(bool) override {}
    // Editing is allowed on the client's side, so the refusals in the test come from the
    // multiplayer check.
    bool mayedit() override { return true; }
    void saveidentity(FILE *) override {}
    void saytext(const char *) override {}
    void requestmap(const char *) override {}
};

struct multiplayerundo : undotest {
    nullcom com;
    fakegameserver server;
    igameserver *savedserver = gameserver;
    iclientcom *savednet = clientnet;
    ENetHost *host = nullptr;
    void SetUp() override {
        undotest::SetUp();
        ASSERT_EQ(enet_initialize(), 0);
        gameserver = &server;
        clientnet = &com;
        joinlocalclient();
    }
    void TearDown() override {
        cancelconnect();
        closeconnection(true, false);
        if (host) enet_host_destroy(host);
        gameserver = savedserver;
        clientnet = savednet;
        undotest::TearDown();
    }
    // A server of the test's own on loopback; true once the client is connected to it.
    bool connectloopback() {
        // Port 0 lets the system choose a free port, which is then read from host->address. ENet
        // wants the loopback address in network byte order.
        ENetAddress a = {htonl(0x7F000001), 0};
        host = enet_host_create(&a, 2, 3, 0, 0);
        if (!host || !host->address.port) return false;
        // The connect command names no port, so the fake server has to report the chosen one
        // before the script runs.
        server.port = host->address.port;
        runscript("connect 127.0.0.1");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!checkmultiplayer(false)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Client and server share this thread, so both must be serviced in turn or the
            // handshake would not finish. A received packet belongs to the receiver, hence the
            // destroy.
            serviceclient();
            ENetEvent e;
            while (enet_host_service(host, &e, 1) > 0)
                if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
        }
        return true;
    }
};

TEST_F(multiplayerundo, RefusedAndNotRecorded) {
    // Recorded while still offline, so the undo has something to take and its refusal is not just
    // an empty list.
    capture(box(0, 0, 0, 1, 1, 1, 8, 0));
    ASSERT_EQ(undostack.length(), 1);
    ASSERT_TRUE(connectloopback());
    editselection sel = box(8, 0, 0, 1, 1, 1, 8, 0);
    capture(sel);
    EXPECT_EQ(undostack.length(), 1); // only the selection is remembered
    EXPECT_EQ(lastundoselection.o[0], 8);
    EXPECT_EQ(console("undo; redo"), (std::vector<std::string>{"operation not available in multiplayer",
                                                               "operation not available in multiplayer"}));
    EXPECT_EQ(undostack.length(), 1);
}

} // namespace
