// A closed room in a world of the default map's texture slots, lit, with a body inside looking
// along it a little downward: what whole-frame drawing tests look at through the frame driver.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "glwindow.h"
#include "testworld.h"

#include "core/command.h"
#include "render/geometry.h"
#include "render/render.h"
#include "render/worldrender.h"
#include "world/lightmap.h"

struct slotroom {
    dynent player = testbody(100, 352, 384);
    dynent *savedplayer = localplayer, *savedcamera = cameraent;
    int hud = hidehud, lod = lodsize;
    std::unique_ptr<scopedworld> world;

    slotroom() {
        hidehud = 1;
        lodsize = 0;
        testing::internal::CaptureStdout();
        runscript("exec \"data/default_map_settings.cfg\"");
        testing::internal::GetCapturedStdout();
        if (rootcubes) freesubtreearrays(rootcubes);
        world.reset(new scopedworld(10, fulledgeword));
        fillbox(64, 320, 320, 384, 384, 128, 64, emptyedgeword);
        rebuildgeometry(0);
        buildlmtextures();
        player.yaw = 90;
        player.pitch = -10;
        localplayer = &player;
    }
    ~slotroom() {
        world.reset();
        rebuildgeometry(0);
        texturereset();
        materialreset();
        localplayer = savedplayer;
        cameraent = savedcamera;
        hidehud = hud;
        lodsize = lod;
    }
    std::vector<unsigned char> frame(glwindow &win) {
        glViewport(0, 0, win.w, win.h);
        renderframe(win.w, win.h);
        glFinish();
        return win.read();
    }
};
