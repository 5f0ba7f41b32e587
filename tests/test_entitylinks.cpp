// Entities filed in cube lists, their boxes, and spotlights paired with lights.
#include <gtest/gtest.h>

#include <vector>

#include "core/command.h"

#include "entityworld.h"
#include "models/models.h"
#include "render/geometry.h"
#include "world/mapmodel.h"

namespace {

struct EntityLinks : entityworldtest {
    void SetUp() override {
        entityworldtest::SetUp();
        octaentsize = 32; // the small test cubes are filed at their own level
    }
    int add(int type, const vec &o) { return addentity(type, o); }
    static cubeentlists *listsat(int x, int y, int z, int size) {
        cube *c = findcubeat(x, y, z, size);
        return c && c->ext ? c->ext->entities : nullptr;
    }
};

TEST_F(EntityLinks, LinkingFilesTheBoxInEveryTouchedLeafAndUnlinkingEmptiesThem) {
    // Leaves of 64 below a split root cube: the box of half edge 2 at a corner touches 8 of them.
    fillbox(0, 0, 0, 128, 128, 128, 64, emptyedgeword);
    int i = add(ET_LIGHT, vec(64, 64, 64));
    relinkentity(true, i);
    EXPECT_TRUE(handler.ents[i]->linked);
    int touched = 0;
    for (int x = 0; x < 128; x += 64)
        for (int y = 0; y < 128; y += 64)
            for (int z = 0; z < 128; z += 64) {
                cubeentlists *l = listsat(x, y, z, 64);
                ASSERT_NE(l, nullptr) << x << " " << y << " " << z;
                ASSERT_EQ(l->others.length(), 1);
                EXPECT_EQ(l->others[0], i);
                EXPECT_TRUE(l->mapmodels.empty());
                EXPECT_EQ(l->size, 64);
                touched++;
            }
    EXPECT_EQ(touched, 8);
    EXPECT_EQ(listsat(200, 200, 200, 64), nullptr);
    // linking twice files nothing twice
    relinkentity(true, i);
    EXPECT_EQ(listsat(0, 0, 0, 64)->others.length(), 1);
    relinkentity(false, i);
    EXPECT_FALSE(handler.ents[i]->linked);
    EXPECT_EQ(listsat(0, 0, 0, 64), nullptr);
    EXPECT_EQ(listsat(64, 64, 64, 64), nullptr);
}

TEST_F(EntityLinks, CubesAboveOctaentsizeAreDescendedOthersHoldTheWholeSubtree) {
    fillbox(0, 0, 0, 64, 64, 64, 32, emptyedgeword); // leaves of 32 under a split 64
    int i = add(ET_PLAYERSTART, vec(10, 10, 10));
    octaentsize = 64; // a 64 cube with children is not descended
    relinkentity(true, i);
    cubeentlists *l = listsat(0, 0, 0, 64);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->size, 64);
    relinkentity(false, i);
    octaentsize = 16;
    relinkentity(true, i);
    l = listsat(0, 0, 0, 32);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->size, 32);
}

TEST_F(EntityLinks, FreeingACubeUnlinksItsEntitiesEverywhere) {
    fillbox(0, 0, 0, 128, 128, 128, 64, emptyedgeword);
    int a = add(ET_LIGHT, vec(64, 64, 64));
    int b = add(ET_SOUND, vec(10, 10, 10));
    relinkallentities();
    EXPECT_TRUE(handler.ents[a]->linked && handler.ents[b]->linked);
    freecubeentities(*findcubeat(0, 0, 0, 64));
    EXPECT_FALSE(handler.ents[a]->linked);
    EXPECT_FALSE(handler.ents[b]->linked);
    EXPECT_EQ(listsat(64, 64, 64, 64), nullptr);
    // indices outside the list and empty slots are ignored
    relinkentity(true, 99);
    relinkentity(true, -1);
    int empty = add(ET_EMPTY, vec(1, 1, 1));
    relinkentity(true, empty);
    EXPECT_FALSE(handler.ents[empty]->linked);
}

TEST_F(EntityLinks, NonFiniteOrHugePositionsLinkSafely) {
    int a = add(ET_LIGHT, vec(NAN, 5, 5));
    int b = add(ET_LIGHT, vec(1e30f, -1e30f, 5));
    relinkallentities(); // filed where the clamped box falls; no undefined conversion
    int o[3], s[3];
    ASSERT_TRUE(entitylinkbounds(*handler.ents[a], o, s));
    EXPECT_EQ(o[0], -entselradius);
    ASSERT_TRUE(entitylinkbounds(*handler.ents[b], o, s));
    EXPECT_GT(o[0], 0);
    EXPECT_LT(o[1], 0);
}

TEST_F(EntityLinks, SelectionBoxOfAPointEntity) {
    int i = add(ET_LIGHT, vec(10, 20, 30));
    vec o, s;
    entityselectionbox(*handler.ents[i], o, s);
    float r = float(entselradius);
    EXPECT_FLOAT_EQ(o.x, 10 - r);
    EXPECT_FLOAT_EQ(o.z, 30 - r);
    EXPECT_FLOAT_EQ(s.y, 2 * r);
    // a map model whose model cannot load is picked like a point entity
    int m = add(ET_MAPMODEL, vec(10, 20, 30));
    vec mo, ms;
    entityselectionbox(*handler.ents[m], mo, ms);
    EXPECT_FLOAT_EQ(mo.x, o.x);
    EXPECT_FLOAT_EQ(ms.x, s.x);
}

TEST_F(EntityLinks, SpotlightsPairWithTheNearestFreeLightWithinReach) {
    int far = add(ET_LIGHT, vec(50, 0, 0));
    int near = add(ET_LIGHT, vec(20, 0, 0));
    int spot = add(ET_SPOTLIGHT, vec(0, 0, 0));
    int lonely = add(ET_SPOTLIGHT, vec(900, 900, 900));
    int other = add(ET_SOUND, vec(21, 0, 0));
    attachallentities();
    EXPECT_EQ(handler.ents[spot]->attached, handler.ents[near]);
    EXPECT_EQ(handler.ents[near]->attached, handler.ents[spot]);
    EXPECT_EQ(handler.ents[far]->attached, nullptr);
    EXPECT_EQ(handler.ents[lonely]->attached, nullptr); // the free light is beyond attachradius
    EXPECT_EQ(handler.ents[other]->attached, nullptr);
    detachentity(*handler.ents[spot]);
    EXPECT_EQ(handler.ents[near]->attached, nullptr);
}

TEST_F(EntityLinks, SpotlightPairingTiesHeldPartnersAndTheReachLimit) {
    struct pairingcase {
        const char *what;
        std::vector<vec> lights;
        vec spot;
        int held;    // a light already paired with another spotlight first, -1 none
        int partner; // index into lights, -1 none
    };
    const pairingcase cases[] = {
        {"equal distances: the lower index", {vec(130, 100, 100), vec(70, 100, 100)}, vec(100, 100, 100), -1, 0},
        {"equal distances, listed the other way", {vec(70, 100, 100), vec(130, 100, 100)}, vec(100, 100, 100), -1, 0},
        {"a paired light is passed over", {vec(105, 100, 100), vec(150, 100, 100)}, vec(100, 100, 100), 0, 1},
        {"exactly attachradius away", {vec(200, 100, 100)}, vec(100, 100, 100), -1, 0},
        {"just beyond attachradius", {vec(201, 100, 100)}, vec(100, 100, 100), -1, -1},
    };
    ASSERT_EQ(attachradius, 100);
    for (const pairingcase &c : cases) {
        for (int i = 0; i < handler.ents.length(); i++) delete handler.ents[i];
        handler.ents.setsize(0);
        for (const vec &l : c.lights) add(ET_LIGHT, l);
        if (c.held >= 0) {
            int first = add(ET_SPOTLIGHT, c.lights[c.held]);
            attachnearest(*handler.ents[first]);
            ASSERT_EQ(handler.ents[first]->attached, handler.ents[c.held]) << c.what;
        }
        int spot = add(ET_SPOTLIGHT, c.spot);
        attachnearest(*handler.ents[spot]);
        worldentity *want = c.partner >= 0 ? handler.ents[c.partner] : nullptr;
        EXPECT_EQ(handler.ents[spot]->attached, want) << c.what;
        if (want) {
            EXPECT_EQ(want->attached, handler.ents[spot]) << c.what;
        }
    }
}

// A model that always loads, with a frame-0 box of half size 8 standing on its position.
struct standingbox : model {
    standingbox() : model("kmstandingbox") {}
    void framebox(int, vec &centre, vec &half) override {
        centre = vec(0, 0, 8);
        half = vec(8, 8, 8);
    }
    void drawinstance(int, int, float, int, const vec &, float, float, dynent *, modelmount *, const vec &,
                      const vec &) override {}
    void overridetexture(int) override {}
    bool loadfiles() override { return true; }
    const char *modelname() override { return "kmstandingbox"; }
    int modelkind() override { return 1; }
};

// Map-model slot 0 names a model that cannot load; the test binds and unbinds a model that does.
// Below the root's first cube (which carries a vertex array) leaves of 64 up to 128.
struct ModelLinks : EntityLinks {
    standingbox box;
    vertexarray va;
    void SetUp() override {
        EntityLinks::SetUp();
        runscript("mapmodelreset; mmodel kmnosuchmodel");
        fillbox(0, 0, 0, 128, 128, 128, 64, emptyedgeword);
        ensurecubeinfo(rootcubes[0]).va = &va;
    }
    void TearDown() override {
        EntityLinks::TearDown();
        rootcubes[0].ext->va = nullptr;
        delete va.mapmodelholders;
        mapmodelat(0)->m = nullptr;
        runscript("mapmodelreset");
    }
    void setmodel(bool loads) { mapmodelat(0)->m = loads ? &box : nullptr; }
    // Every list entry of entity i, and every list record, in the whole world.
    static void count(cube *group, int i, int &entries, int &records) {
        for (int k = 0; k < 8; k++) {
            cube &c = group[k];
            if (c.ext && c.ext->entities) {
                records++;
                cubeentlists &l = *c.ext->entities;
                for (int j = 0; j < l.mapmodels.length(); j++) entries += l.mapmodels[j] == i;
                for (int j = 0; j < l.others.length(); j++) entries += l.others[j] == i;
            }
            if (c.children) count(c.children, i, entries, records);
        }
    }
    int entriesof(int i) {
        int entries = 0, records = 0;
        count(rootcubes, i, entries, records);
        return entries;
    }
    int records() {
        int entries = 0, records = 0;
        count(rootcubes, -1, entries, records);
        return records;
    }
};

TEST_F(ModelLinks, UnlinkingUndoesTheLinkWhateverChangedInBetween) {
    struct changecase {
        const char *what;
        bool loadsatlink, loadsatunlink;
        int radiusatlink, radiusatunlink;
        int linkedentries, relinkedentries;
    };
    // At (60, 60, 60) a point box of half size 2 stays in one leaf; the model's box and a point
    // box of half size 10 reach into eight.
    const changecase cases[] = {
        {"the slot gets a model that loads", false, true, 2, 2, 1, 8},
        {"the slot's model no longer loads", true, false, 2, 2, 8, 1},
        {"entselradius shrinks", false, false, 10, 2, 8, 1},
    };
    for (const changecase &c : cases) {
        entselradius = c.radiusatlink;
        setmodel(c.loadsatlink);
        int i = addentity(ET_MAPMODEL, vec(60, 60, 60));
        relinkentity(true, i);
        EXPECT_EQ(entriesof(i), c.linkedentries) << c.what;
        EXPECT_EQ(va.mapmodelholders != nullptr, c.loadsatlink) << c.what;
        setmodel(c.loadsatunlink);
        entselradius = c.radiusatunlink;
        relinkentity(false, i);
        EXPECT_EQ(entriesof(i), 0) << c.what;
        EXPECT_EQ(records(), 0) << c.what;
        EXPECT_EQ(va.mapmodelholders, nullptr) << c.what;
        // Linked again, it is filed by the new state.
        relinkentity(true, i);
        EXPECT_EQ(entriesof(i), c.relinkedentries) << c.what;
        relinkentity(false, i);
        EXPECT_EQ(records(), 0) << c.what;
    }
    entselradius = 2;
}

TEST_F(ModelLinks, FreeingACubeWithAModelWhoseSlotChangedLeavesNoListBehind) {
    setmodel(true);
    int i = addentity(ET_MAPMODEL, vec(60, 60, 60));
    relinkentity(true, i);
    setmodel(false);
    freecubeentities(*findcubeat(0, 0, 0, 64));
    EXPECT_FALSE(handler.ents[i]->linked);
    EXPECT_EQ(records(), 0);
    EXPECT_EQ(va.mapmodelholders, nullptr);
}

TEST_F(ModelLinks, RemovingAModelRebuildsTheBoundsAndLeavesTheHolderListWhenNoneRemain) {
    setmodel(true);
    int a = addentity(ET_MAPMODEL, vec(10, 10, 10));
    int b = addentity(ET_MAPMODEL, vec(40, 40, 20));
    int light = addentity(ET_LIGHT, vec(30, 30, 30));
    relinkallentities();
    cubeentlists *l = listsat(0, 0, 0, 64);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->mapmodels.length(), 2);
    EXPECT_EQ(l->bbmin[0], 1);  // 10 - 9
    EXPECT_EQ(l->bbmax[0], 49); // 40 + 9
    relinkentity(false, a);
    // Only b's box is left: 31..49 across, 19..37 up.
    EXPECT_EQ(l->bbmin[0], 31);
    EXPECT_EQ(l->bbmax[1], 49);
    EXPECT_EQ(l->bbmin[2], 19);
    EXPECT_EQ(l->bbmax[2], 37);
    ASSERT_NE(va.mapmodelholders, nullptr);
    relinkentity(false, b);
    // The light keeps the record; its model bounds are the empty box.
    ASSERT_EQ(listsat(0, 0, 0, 64), l);
    EXPECT_GT(l->bbmin[0], l->bbmax[0]);
    EXPECT_EQ(va.mapmodelholders, nullptr);
    relinkentity(false, light);
    EXPECT_EQ(records(), 0);
}

} // namespace
