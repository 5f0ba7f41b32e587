// Entities filed in cube lists, their boxes, and spotlights paired with lights.
#include <gtest/gtest.h>

#include "entityworld.h"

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

} // namespace
