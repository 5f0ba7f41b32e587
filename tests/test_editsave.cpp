// Edits judged by the map file they save: each edit and its undo and redo, quarter turns, mirrors,
// copy and paste round trips, undo steps of one frame, the guards, and a save read back and saved
// again. Every comparison is of the decompressed bytes of a real save.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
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
#include "render/worldrender.h"
#include "world/mapfile.h"
#include "world/material.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes gunzipfile(const std::string &path) {
    bytes out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char chunk[65536];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    gzclose(f);
    return out;
}

// A new empty file of the test's own; its descriptor, open.
int tempfile(std::string &path) {
    path = testing::TempDir() + "editsaveXXXXXX";
    return mkstemp(&path[0]);
}

// The current world as the map writer saves it to an open file, decompressed.
bytes savedmap() {
    std::string path;
    int fd = tempfile(path);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(savemapgzfd(fd, false));
    bytes out = gunzipfile(path);
    unlink(path.c_str());
    EXPECT_FALSE(out.empty());
    return out;
}

testing::AssertionResult samebytes(const bytes &a, const bytes &b) {
    if (a == b) return testing::AssertionSuccess() << "the saves are the same " << a.size() << " bytes";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    return testing::AssertionFailure() << "the saves differ from byte " << i << " (of " << a.size() << " and "
                                       << b.size() << ")";
}

// The same box with a corner picked and the corner selection started at cx with extent cxs along R.
editselection corners(editselection s, int corner, int cx, int cxs) {
    s.corner = corner;
    s.cx = cx;
    s.cxs = cxs;
    return s;
}

std::vector<std::string> console(const char *script) {
    consolecapture cap;
    runscript(script);
    cap.finish();
    return cap.lines;
}

// Edit mode on, the view on the scene, the CPU geometry paths, empty undo lists; all put back after.
struct editsave : airworldtest {
    fakegameclient client;
    scopedgameclient installed{&client};
    worldfileheader savedheader = worldheader;
    frustumplane savedplanes[NUMFRUSTUMPLANES];
    float savedfar = frustumfar;
    bool wasvbo = capvbo, wasediting = ineditmode;
    int waspath = shaderpath, waslod = lodsize, wasguard = invalidcubeguard, wasallfaces = allfaces;
    int wasmegs = undomegs, wasmillis = realmillis, wasface = cursorface, wasapplied = lastappliedtex;
    editselection wassel = currentselection;

    void SetUp() override {
        airworldtest::SetUp();
        for (int i = 0; i < NUMFRUSTUMPLANES; i++) savedplanes[i] = frustumplanes[i];
        capvbo = false;
        shaderpath = 0;
        lodsize = 0;
        invalidcubeguard = 1;
        allfaces = 0;
        undomegs = 5;
        lastappliedtex = 0;
        replaceoldtex = -1;
        cursorface = 0; // pushsel moves along x
        ineditmode = true;
        selectedentities.setsize(0);
        trimundolists(0);
        forgetundoselection();
        // The settings a map has once its header is read and its settings script ran.
        worldheader.ambient = 25;
        worldheader.bumperror = 3;
        worldheader.lerpangle = 44;
        worldheader.lerpsubdiv = 2;
        worldheader.lerpsubdivsize = 4;
        copystring(worldheader.title, "edit save test", sizeof(worldheader.title));
        texturereset();
        for (int i = 0; i < 4; i++) runscript("texture 0 \"none.png\"");
        lookat(true);
    }
    void TearDown() override {
        trimundolists(0);
        forgetundoselection();
        freecopybuffer(localcopybuffer);
        texturereset();
        for (int i = 0; i < NUMFRUSTUMPLANES; i++) frustumplanes[i] = savedplanes[i];
        frustumfar = savedfar;
        capvbo = wasvbo;
        shaderpath = waspath;
        lodsize = waslod;
        invalidcubeguard = wasguard;
        allfaces = wasallfaces;
        undomegs = wasmegs;
        realmillis = wasmillis;
        cursorface = wasface;
        lastappliedtex = wasapplied;
        replaceoldtex = -1;
        currentselection = wassel;
        ineditmode = wasediting;
        worldheader = savedheader;
        airworldtest::TearDown();
    }
    // The camera far out along y, looking at the scene or away from it.
    void lookat(bool scene) { setupfrustum(scene ? 0 : 180, 0, vec(100, 700, 90)); }

    // A fresh world: a floor of textured cubes, a larger leaf, finer cubes, a slope, water in air and a
    // glass cube, built for drawing as a loaded map is.
    void scene() {
        makeworld(10);
        for (int x = 64; x < 128; x += 8)
            for (int y = 64; y < 128; y += 8)
                for (int z = 64; z < 80; z += 8) {
                    cube &c = put(x, y, z, 8, fulledgeword);
                    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(20 + (x / 8 + 3 * (y / 8) + 5 * (z / 8) + o) % 7);
                }
        cube &leaf = put(128, 64, 64, 32, fulledgeword);
        for (int o = 0; o < 6; o++) leaf.tex[o] = 9;
        put(80, 80, 80, 4, fulledgeword).tex[5] = 12;
        put(84, 80, 80, 4, 0x40404040u).tex[4] = 13;
        cube &slope = put(72, 72, 80, 8, fulledgeword);
        for (int k = 0; k < 4; k++) slope.edges[8 + k] = makeedge(0, 2 + 2 * k);
        fillmaterial(64, 64, 80, 16, 8, 8, 8, MAT_WATER);
        fillmaterial(64, 120, 72, 8, 8, 8, 8, MAT_GLASS);
        rebuildgeometry(0);
    }
    // The save after the script ran on a fresh scene with the selection.
    bytes after(const editselection &sel, const char *script) {
        scene();
        trimundolists(0);
        forgetundoselection();
        freecopybuffer(localcopybuffer);
        currentselection = sel;
        runscript(script);
        return savedmap();
    }
};

TEST_F(editsave, EditsUndoToTheBytesBeforeAndRedoToTheEdit) {
    struct row {
        const char *name;
        editselection sel;
        const char *script;
    } rows[] = {
        {"push a face", box(64, 64, 72, 3, 2, 1, 8, 5), "editface 1 0"},
        {"pull a pushed face", box(72, 72, 80, 1, 1, 1, 8, 5), "editface -1 0"},
        {"fill a layer", box(64, 64, 72, 3, 2, 1, 8, 5), "editface -1 1"},
        {"carve a layer", box(64, 64, 72, 3, 2, 1, 8, 5), "editface 1 1"},
        {"push a corner", corners(box(64, 64, 72, 2, 2, 1, 8, 5), 3, 0, 4), "editface 1 2"},
        {"push half cubes", corners(box(64, 64, 72, 2, 2, 1, 8, 5), 0, 1, 2), "editface 1 0"},
        {"push inside a larger leaf", box(136, 72, 88, 2, 1, 1, 8, 5), "editface 1 0"},
        {"push finer cubes", box(80, 80, 80, 2, 1, 1, 4, 5), "editface 1 0"},
        {"texture one face", box(64, 64, 72, 3, 3, 1, 8, 5), "edittex 1"},
        {"texture all faces", box(64, 64, 72, 3, 3, 2, 8, 3), "allfaces 1; edittex 2"},
        {"material", box(64, 64, 64, 3, 3, 2, 8, 5), "editmat water"},
        {"clear a material", box(64, 64, 80, 2, 1, 1, 8, 5), "editmat air"},
        {"rotate a face that is not square", box(64, 64, 64, 2, 3, 2, 8, 5), "rotate 1"},
        {"rotate about x", box(64, 64, 64, 3, 3, 3, 8, 0), "rotate -1"},
        {"flip", box(64, 64, 64, 3, 2, 3, 8, 2), "flip"},
        {"flip into a larger leaf", box(120, 64, 64, 2, 2, 2, 8, 1), "flip"},
        {"delete", box(72, 72, 72, 3, 2, 2, 8, 5), "delcube"},
        {"paste elsewhere", box(64, 64, 72, 3, 3, 2, 8, 5), "copy; pushsel 6; paste"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        scene();
        // The map keeps the recent textures, which texturing reconciles and undo leaves alone.
        syncrecenttextures();
        recenttexpos = -1;
        bytes before = savedmap();
        trimundolists(0);
        forgetundoselection();
        currentselection = r.sel;
        realmillis = 1000;
        ASSERT_TRUE(console(r.script).empty());
        bytes edited = savedmap();
        EXPECT_FALSE(samebytes(edited, before)) << "the edit changes the map";
        realmillis = 2000;
        EXPECT_TRUE(console("undo").empty());
        EXPECT_TRUE(samebytes(savedmap(), before));
        realmillis = 3000;
        EXPECT_TRUE(console("redo").empty());
        EXPECT_TRUE(samebytes(savedmap(), edited));
        allfaces = 0;
    }
}

// Sequences that must save the same map (or must not) on a fresh scene.
TEST_F(editsave, TurnsMirrorsAndCopiesCompose) {
    enum { lowfaces = 0x15, highfaces = 0x2A, allfacemask = 0x3F };
    struct row {
        const char *name;
        int faces; // each selected face of a 3 x 3 x 3 box at the floor's corner
        const char *a, *b;
        bool same;
    } rows[] = {
        {"a quarter turn changes the map", allfacemask, "rotate 1; remip", "remip", false},
        {"and differs from a turn back", allfacemask, "rotate 1; remip", "rotate -1; remip", false},
        {"three quarter turns are one turn back", allfacemask, "rotate 1; rotate 1; rotate 1; remip", "rotate -1; remip", true},
        {"four quarter turns are none", allfacemask, "rotate 1; rotate 1; rotate 1; rotate 1; remip", "remip", true},
        {"four turns back are none", allfacemask, "rotate -1; rotate -1; rotate -1; rotate -1; remip", "remip", true},
        {"rotate 0 on a high face turns back", highfaces, "rotate 0; remip", "rotate -1; remip", true},
        {"rotate 0 on a low face turns forward", lowfaces, "rotate 0; remip", "rotate 1; remip", true},
        {"a flip changes the map", allfacemask, "flip; remip", "remip", false},
        {"two flips are none", allfacemask, "flip; flip; remip", "remip", true},
        {"copy leaves the map as it was", allfacemask, "copy", "", true},
        {"copy, delete and paste back", allfacemask, "copy; delcube; paste; remip", "remip", true},
        {"a paste elsewhere changes the map", allfacemask, "copy; pushsel 12; paste; remip", "remip", false},
        {"copied back from elsewhere", allfacemask, "copy; pushsel 12; paste; copy; pushsel -12; delcube; paste; remip",
         "copy; pushsel 12; paste; remip", true},
    };
    for (const row &r : rows)
        for (int orient = 0; orient < 6; orient++) {
            if (!(r.faces & (1 << orient))) continue;
            SCOPED_TRACE(testing::Message() << r.name << ", face " << orient);
            editselection sel = box(64, 64, 64, 3, 3, 3, 8, orient);
            bytes a = after(sel, r.a), b = after(sel, r.b);
            if (r.same) EXPECT_TRUE(samebytes(a, b));
            else EXPECT_FALSE(samebytes(a, b));
        }
}

TEST_F(editsave, EditsOfOneFrameUndoAsOneStep) {
    scene();
    bytes start = savedmap();
    realmillis = 1000;
    currentselection = box(72, 72, 72, 2, 2, 2, 8, 5);
    runscript("delcube");
    currentselection = box(96, 64, 64, 2, 2, 2, 8, 5);
    runscript("editmat lava");
    bytes oneframe = savedmap();
    realmillis = 2000;
    currentselection = box(112, 64, 64, 3, 2, 2, 8, 1);
    runscript("flip");
    realmillis = 3000;
    runscript("rotate 1"); // the selection is the flip's: nothing more is recorded
    bytes last = savedmap();
    ASSERT_EQ(undostack.length(), 3);

    realmillis = 4000;
    EXPECT_TRUE(console("undo").empty());
    EXPECT_TRUE(samebytes(savedmap(), oneframe)) << "the flip and the turn on its selection go back together";
    realmillis = 5000;
    EXPECT_TRUE(console("undo").empty());
    EXPECT_TRUE(samebytes(savedmap(), start)) << "both edits of the first frame go back at once";
    EXPECT_EQ(console("undo"), std::vector<std::string>{"nothing more to undo"});
    EXPECT_TRUE(samebytes(savedmap(), start));

    realmillis = 6000;
    EXPECT_TRUE(console("redo").empty());
    EXPECT_TRUE(samebytes(savedmap(), oneframe));
    realmillis = 7000;
    EXPECT_TRUE(console("redo").empty());
    EXPECT_TRUE(samebytes(savedmap(), last));
    EXPECT_EQ(console("redo"), std::vector<std::string>{"nothing more to redo"});
    EXPECT_TRUE(samebytes(savedmap(), last));
}

// A refused command prints its one line and saves the same map; the undo lists stay as they were.
TEST_F(editsave, GuardsPrintTheirLineAndChangeNothing) {
    enum { editing, noteditmode, outofview };
    struct row {
        const char *prep;
        int state;
        const char *command;
        const char *line;
    };
    std::vector<row> rows = {
        {"", editing, "undo", "nothing more to undo"},
        {"", editing, "redo", "nothing more to redo"},
        {"delcube; undo", editing, "undo", "nothing more to undo"},
        {"delcube; redo", editing, "redo", "nothing more to redo"},
        {"delcube; undo; editmat water", editing, "redo", "nothing more to redo"},
        {"undomegs 0; delcube", editing, "undo", "nothing more to undo"},
        {"", editing, "editmat mud", "unknown material \"mud\""},
        {"", editing, "paste", nullptr},
    };
    // Something to paste, undo and redo, in every state.
    const char *full = "copy; delcube; editmat glass; undo";
    for (const char *c : {"editface 1 0", "editface -1 1", "editface 1 2", "delcube", "flip", "rotate 1", "rotate 0",
                          "editmat water", "edittex 1", "paste", "undo", "redo"}) {
        rows.push_back({full, noteditmode, c, "operation only allowed in edit mode"});
        rows.push_back({full, outofview, c, "selection not in view"});
    }
    rows.push_back({full, noteditmode, "copy", "operation only allowed in edit mode"});
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.prep << " / " << r.state << " / " << r.command);
        scene();
        trimundolists(0);
        forgetundoselection();
        freecopybuffer(localcopybuffer);
        currentselection = box(64, 64, 64, 2, 2, 2, 8, 5);
        realmillis = 1000;
        runscript(r.prep);
        bytes before = savedmap();
        int undos = undostack.length(), redos = redostack.length();
        ineditmode = r.state != noteditmode;
        lookat(r.state != outofview);
        realmillis = 2000;
        std::vector<std::string> lines = console(r.command);
        ineditmode = true;
        lookat(true);
        undomegs = 5;
        EXPECT_EQ(lines, r.line ? std::vector<std::string>{r.line} : std::vector<std::string>{});
        EXPECT_TRUE(samebytes(savedmap(), before));
        EXPECT_EQ(undostack.length(), undos);
        EXPECT_EQ(redostack.length(), redos);
    }
}

// Copy is the one edit that needs no view of the selection.
TEST_F(editsave, CopyOutOfViewStillCopies) {
    scene();
    currentselection = box(64, 64, 72, 2, 2, 1, 8, 5);
    lookat(false);
    EXPECT_TRUE(console("copy").empty());
    lookat(true);
    bytes copied = savedmap();
    currentselection.o[0] += 64;
    runscript("paste");
    EXPECT_FALSE(samebytes(savedmap(), copied));
}

// A saved map read back and saved again gives the same bytes, and edits on it undo to them.
TEST_F(editsave, SavesSurviveAReload) {
    struct row {
        const char *name;
        editselection sel;
        const char *script;
        bool merged; // an edit drops the merged faces in its box; a remip makes them again
    } rows[] = {
        {"the scene", box(64, 64, 64, 1, 1, 1, 8, 5), "", false},
        {"remipped", box(64, 64, 64, 1, 1, 1, 8, 5), "remip", true},
        {"edited", box(64, 64, 72, 3, 3, 2, 8, 5), "editface -1 1; rotate 1; editmat glass; copy; pushsel 9; paste", false},
        {"finer cubes in a larger leaf", box(136, 72, 88, 2, 1, 1, 4, 5), "editface 1 2; editface 1 0", false},
        {"edited and undone", box(136, 72, 80, 2, 2, 2, 8, 5), "delcube; undo", false},
        {"undone and redone", box(136, 72, 80, 2, 2, 2, 8, 5), "delcube; undo; redo", false},
    };
    std::string path;
    int fd = tempfile(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bytes first = after(r.sel, r.script);
        ASSERT_TRUE(savemapgz(path.c_str(), false));
        ASSERT_TRUE(samebytes(gunzipfile(path), first));
        ASSERT_EQ(loadmapgz(path.c_str()), MAPREAD_OK);
        EXPECT_TRUE(samebytes(savedmap(), first));

        rebuildgeometry(0);
        trimundolists(0);
        forgetundoselection();
        currentselection = box(72, 64, 64, 2, 2, 3, 8, 5);
        realmillis = 1000;
        runscript("editface 1 1; flip");
        realmillis = 2000;
        runscript(r.merged ? "undo; remip" : "undo");
        EXPECT_TRUE(samebytes(savedmap(), first));
    }
    unlink(path.c_str());
}

} // namespace
