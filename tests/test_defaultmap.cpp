// The generated default map, read back in-process: what it holds, and that the writer gives back the
// very bytes of the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "consolecapture.h"
#include "game/game.h"
#include "testworld.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/lightmap.h"
#include "world/mapfile.h"
#include "world/material.h"
#include "world/octree.h"
#include "world/physics.h"

namespace {

const float FLOORZSTART = 1000; // above every floor a walk starts on, below every ceiling

const std::string mappath = std::string(KM_SOURCE_DIR) + "/packages/base/kestrelmoor.ogz";

struct DefaultMap : ::testing::Test {
    growarray<uint8_t> stream; // the decompressed file
    int result = -1;

    static void clearworld() {
        freecubegroup(rootcubes);
        rootcubes = nullptr;
        if (cliententities) cliententities->entitylist().deletecontents();
        resetlmstorage();
    }
    void SetUp() override {
        // the shooter's entities, so the map's entities are its own and none is dropped
        if (!gameclient) startgamemodule("fps");
        clearworld();
        ASSERT_TRUE(readgzfile(mappath.c_str(), stream)) << mappath << " is not built";
        consolecapture cap;
        result = readmapdata(stream.getbuf(), stream.length(), mappath.c_str());
        cap.finish();
        for (auto &l : cap.lines) EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
    }
    void TearDown() override { clearworld(); }

    // Not inside the part of its cube that is surely solid: remip leaves air and rock in one cube
    // where the rock is a box (a ceiling's underside, say).
    static bool openat(const vec &p) {
        const cube *c = findcubeat(int(p.x), int(p.y), int(p.z), 1);
        if (!c) return false;
        if (isemptycube(*c)) return true;
        for (int d = 0; d < 3; d++) {
            int lo = 0, hi = 8;
            for (int k = 0; k < 4; k++) {
                unsigned char e = c->edges[4 * d + k];
                if (edgelow(e) > lo) lo = edgelow(e);
                if (edgehigh(e) < hi) hi = edgehigh(e);
            }
            float at = (p[d] - lookuporigin[d]) * 8 / lookupsize;
            if (at < lo || at > hi) return true;
        }
        return false;
    }
    // Leaves of the tree: all of them, and those of water with their visible surfaces.
    static void countleaves(cube *group, int x, int y, int z, int size, int &leaves, int &water,
                            growarray<matsurface> &surfaces) {
        for (int i = 0; i < 8; i++) {
            cube &c = group[i];
            int cx = x + octabit(i, 0) * size, cy = y + octabit(i, 1) * size, cz = z + octabit(i, 2) * size;
            if (c.children) countleaves(c.children, cx, cy, cz, size / 2, leaves, water, surfaces);
            else {
                leaves++;
                if (c.ext && c.ext->material == MAT_WATER) {
                    water++;
                    cubematsurfs(c, cx, cy, cz, size, surfaces);
                }
            }
        }
    }
};

TEST_F(DefaultMap, HoldsLitRoomsAPlayerStartAndWater) {
    ASSERT_EQ(result, MAPREAD_OK);
    EXPECT_STREQ(worldheader.title, "Kestrel Moor");
    EXPECT_EQ(worldheader.worldsize, 1024);
    EXPECT_GT(worldheader.skylight[2], worldheader.ambient) << "the courtyard is lit by the sky";

    growarray<worldentity *> &ents = cliententities->entitylist();
    int starts = 0, lights = 0;
    for (int i = 0; i < ents.length(); i++) {
        const worldentity &e = *ents[i];
        SCOPED_TRACE(i);
        if (e.type == ET_PLAYERSTART) {
            starts++;
            EXPECT_TRUE(openat(e.o)) << "the player starts inside rock";
            // the floor is close below, and there is room to stand
            float floor = e.o.z;
            while (floor > e.o.z - 64 && openat(vec(e.o.x, e.o.y, floor))) floor -= 1;
            EXPECT_GT(floor, e.o.z - 32) << "no floor below the player start";
            for (float z = floor + 1; z < floor + 20; z += 1) EXPECT_TRUE(openat(vec(e.o.x, e.o.y, z))) << z;
        } else if (e.type == ET_LIGHT) {
            lights++;
            EXPECT_TRUE(openat(e.o)) << "a light inside rock";
            EXPECT_GT(e.attr1, 0) << "a light of no radius";
        }
    }
    EXPECT_EQ(starts, 1);
    EXPECT_GE(lights, 6);

    int leaves = 0, water = 0;
    growarray<matsurface> surfaces;
    countleaves(rootcubes, 0, 0, 0, worldheader.worldsize / 2, leaves, water, surfaces);
    EXPECT_GT(leaves, 100);
    EXPECT_GT(water, 0) << "no pool";
    int tops = 0;
    for (int i = 0; i < surfaces.length(); i++)
        if (surfaces[i].orientation == 5) tops++;
    EXPECT_GT(tops, 0) << "the pool has no open water surface";

    // Baked: pages were stored, and the light on them goes well above the ambient level.
    ASSERT_GT(worldheader.lightmapcount, 0);
    ASSERT_EQ(lmsheets.length(), worldheader.lightmapcount);
    long long texels = 0, bright = 0;
    for (int i = 0; i < lmsheets.length(); i++) {
        const lmsheet &p = lmsheets[i];
        if (p.type != LM_PLAIN && p.type != LM_BUMPCOLOUR) continue;
        for (int t = 0; t < LM_PACKW * LM_PACKH; t++) {
            const unsigned char *c = &p.texels[t * 3];
            if (!c[0] && !c[1] && !c[2]) continue;
            texels++;
            if (c[0] + c[1] + c[2] > 3 * (worldheader.ambient + 60)) bright++;
        }
    }
    ASSERT_GT(texels, 0);
    EXPECT_GT(bright * 5, texels) << bright << " of " << texels << " texels lit";
}

// What a player arriving sees: a fire with a smoke vent over it and a shaped spark emitter in front of
// the start, and the sun's flare high above. Each is in open air, in sight of the start and near enough
// to it to be emitted (the default maxparticledistance, 512).
TEST_F(DefaultMap, EffectsInViewOfThePlayerStart) {
    ASSERT_EQ(result, MAPREAD_OK);
    finishworld();
    growarray<worldentity *> &ents = cliententities->entitylist();
    const worldentity *start = nullptr;
    for (int i = 0; i < ents.length(); i++)
        if (ents[i]->type == ET_PLAYERSTART) start = ents[i];
    ASSERT_NE(start, nullptr);
    const vec eye = start->o;
    vec forward;
    dirfromangles(start->attr1, 0, 1, 0, forward);
    std::vector<vec> fires, smokes;
    int shapes = 0, suns = 0;
    for (int i = 0; i < ents.length(); i++) {
        const worldentity &e = *ents[i];
        if (e.type != ET_PARTICLES) continue;
        SCOPED_TRACE(testing::Message() << "effect " << e.attr1 << " at " << e.o.x << " " << e.o.y << " " << e.o.z);
        EXPECT_TRUE(openat(e.o)) << "inside rock";
        vec to = e.o - eye, hit;
        EXPECT_LE(to.magnitude(), 512.0f);
        EXPECT_TRUE(haslineofsight(e.o, eye, hit)) << "hidden at " << hit.x << " " << hit.y << " " << hit.z;
        // well inside the first view's width (105 degrees across the default window)
        float across = sqrtf(to.x * to.x + to.y * to.y);
        bool inview = across > 0 && (to.x * forward.x + to.y * forward.y) / across > cosf(40 * 3.14159265f / 180);
        switch (e.attr1) {
        case 0: fires.push_back(e.o); EXPECT_TRUE(inview); break;
        case 1: smokes.push_back(e.o); EXPECT_TRUE(inview); break;
        case 4: case 7: case 8: case 9: case 10:
            EXPECT_GT(e.attr2, 255) << "a one-frame streak, not a shape";
            EXPECT_GE(e.attr3, 0) << "a shape of no radius";
            EXPECT_TRUE(inview);
            shapes++;
            break;
        case 34: case 35:
            EXPECT_GT(e.o.z, eye.z + 32) << "the sun is low";
            EXPECT_GT(e.attr2 + e.attr3 + e.attr4, 3 * 160) << "the sun is dim";
            suns++;
            break;
        default: ADD_FAILURE() << "an effect the map should not hold"; break;
        }
    }
    ASSERT_FALSE(fires.empty());
    ASSERT_FALSE(smokes.empty());
    for (const vec &s : smokes) {
        bool over = false;
        for (const vec &f : fires) over = over || (fabsf(s.x - f.x) < 8 && fabsf(s.y - f.y) < 8 && s.z >= f.z);
        EXPECT_TRUE(over) << "smoke with no fire under it";
    }
    EXPECT_GE(shapes, 1);
    EXPECT_EQ(suns, 1);
}

// Cubes, entities, slots, materials and pages all survive a load: saved again, the stream is the same.
TEST_F(DefaultMap, SavesBackToTheSameBytes) {
    ASSERT_EQ(result, MAPREAD_OK);
    growarray<uint8_t> again;
    writemapdata(again, false);
    ASSERT_EQ(again.length(), stream.length());
    EXPECT_EQ(memcmp(again.getbuf(), stream.getbuf(), size_t(stream.length())), 0);
}

// The stairs, the ramps and the doorway are walkable: a player walking straight on arrives on the
// next floor.
TEST_F(DefaultMap, StairsRampsAndDoorwaysCanBeWalked) {
    ASSERT_EQ(result, MAPREAD_OK);
    finishworld();
    struct walk {
        const char *what;
        float x, y, yaw;
        float floorz; // where the walk must end up standing
        float axis;   // 0 x, 1 y
        float beyond; // the coordinate on that axis it must pass (towards its yaw)
    } walks[] = {
        {"stairs up to the north room", 320, 570, 180, 984, 1, 680},
        {"corridor ramp up to the south room", 304, 410, 0, 976, 1, 250},
        {"courtyard ramp up to the terrace", 520, 616, 90, 976, 0, 600},
        {"courtyard through the doorway into the hall", 470, 512, 270, 960, 0, 380},
    };
    for (const walk &w : walks) {
        SCOPED_TRACE(w.what);
        bumpbodygrid();
        dynent d = testbody(w.x, w.y, FLOORZSTART);
        d.yaw = w.yaw;
        for (int i = 0; i < 30; i++) stepbody(&d, 20, false, 10);
        d.move = 1;
        for (int i = 0; i < 400; i++) {
            bumpbodygrid();
            stepbody(&d, 20, false, 10);
        }
        d.move = 0;
        for (int i = 0; i < 30; i++) stepbody(&d, 20, false, 10);
        float along = w.axis == 0 ? d.position.x : d.position.y;
        bool forward = w.yaw == 90 || w.yaw == 180;
        EXPECT_TRUE(forward ? along > w.beyond : along < w.beyond) << d.position.x << " " << d.position.y;
        EXPECT_NEAR(d.position.z, w.floorz + d.eyeheight, 1.5f) << d.position.x << " " << d.position.y;
    }
    bumpbodygrid();
}

} // namespace
