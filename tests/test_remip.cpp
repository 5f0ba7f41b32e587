// Remip: which subtrees collapse into one cube and which stay.
#include <gtest/gtest.h>

#include "core/command.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/remip.h"
#include "world/worldcommands.h"

namespace {

// A new 1024 world whose first root cube (full, at the origin, 512) is split into 8 full children of 256.
cube &splitfirstroot() {
    makeemptymap(10, true);
    findcubeat(0, 0, 0, 256, lookupsplit);
    EXPECT_NE(rootcubes[0].children, nullptr);
    return rootcubes[0];
}

struct remipcase {
    const char *name;
    void (*edit)(cube &root);
    int mipvis;
    bool collapses;
};

const remipcase remipcases[] = {
    {"identical full children", [](cube &) {}, 0, true},
    // Child 0's +x face touches the full child 1: hidden, so its texture does not matter.
    {"texture differs on a hidden face", [](cube &r) { r.children[0].tex[1] = 40; }, 0, true},
    // Child 4's +z face looks into the empty root cube above.
    {"texture differs on a visible face", [](cube &r) { r.children[4].tex[5] = 40; }, 0, false},
    {"material differs", [](cube &r) { ensurecubeinfo(r.children[3]).material = 1; }, 0, false},
    {"same material everywhere",
     [](cube &r) {
         for (int i = 0; i < 8; i++) ensurecubeinfo(r.children[i]).material = 3;
     },
     0, true},
    {"one child empty", [](cube &r) { setcubeempty(r.children[7]); }, 0, false},
    {"all children empty",
     [](cube &r) {
         for (int i = 0; i < 8; i++) setcubeempty(r.children[i]);
     },
     0, true},
    // Two of the four top faces are covered from above, two are not.
    {"half-hidden side, mipvis off",
     [](cube &) {
         findcubeat(0, 0, 512, 256, lookupsplit);
         setcubefull(rootcubes[4].children[0]);
         setcubefull(rootcubes[4].children[1]);
     },
     0, true},
    {"half-hidden side, mipvis on",
     [](cube &) {
         findcubeat(0, 0, 512, 256, lookupsplit);
         setcubefull(rootcubes[4].children[0]);
         setcubefull(rootcubes[4].children[1]);
     },
     1, false},
};

TEST(Remip, CollapsesIdenticalChildrenAndRefusesDifferentOnes) {
    for (const remipcase &rc : remipcases) {
        SCOPED_TRACE(rc.name);
        cube &r = splitfirstroot();
        rc.edit(r);
        int oldmipvis = mipvis;
        mipvis = rc.mipvis;
        int groups = allocatedcubegroups;
        EXPECT_EQ(collapsechildren(r, 0, 0, 0, 256), rc.collapses);
        mipvis = oldmipvis;
        EXPECT_EQ(r.children == nullptr, rc.collapses);
        // The scratch split is always given back; a collapse frees exactly the one group.
        EXPECT_EQ(allocatedcubegroups, groups - (rc.collapses ? 1 : 0));
    }
}

TEST(Remip, CollapsedCubeKeepsShapeMaterialAndTextures) {
    cube &r = splitfirstroot();
    for (int i = 0; i < 8; i++) {
        ensurecubeinfo(r.children[i]).material = 3;
        r.children[i].tex[5] = 11;
    }
    ASSERT_TRUE(collapsechildren(r, 0, 0, 0, 256));
    EXPECT_TRUE(isfullcube(r));
    ASSERT_NE(r.ext, nullptr);
    EXPECT_EQ(r.ext->material, 3);
    EXPECT_EQ(r.tex[5], 11);
    EXPECT_EQ(r.tex[0], 2);
}

TEST(Remip, SlopedParentComesBack) {
    // Split a cube whose +z face slopes from 8 to 6 along x, then remip: the split was exact, so it collapses.
    makeemptymap(10, true);
    cube &r = rootcubes[0];
    unsigned char *z = r.edges + 8;
    z[0] = makeedge(0, 8); // edge at x 0, y 0
    z[1] = makeedge(0, 6); // x 1, y 0
    z[2] = makeedge(0, 8); // x 0, y 1
    z[3] = makeedge(0, 6); // x 1, y 1
    unsigned char before[12];
    memcpy(before, r.edges, 12);
    ASSERT_TRUE(splitcube(r, true));
    EXPECT_TRUE(collapsechildren(r, 0, 0, 0, 256));
    EXPECT_EQ(r.children, nullptr);
    EXPECT_EQ(memcmp(before, r.edges, 12), 0);
}

TEST(Remip, FacetexturePicksFirstRepeated) {
    cube &r = splitfirstroot();
    struct texcase {
        int tex[4]; // +z faces of children 4, 6, 5, 7 (slot order)
        int want;
    } cases[] = {
        {{9, 9, 8, 8}, 9},
        {{9, 8, 8, 9}, 8},
        {{0, 0, 0, 0}, 7},   // 0 is never taken: the parent keeps its own
        {{1, 2, 3, 4}, 1},   // no repeat: the first slot above 0
        {{0, 3, 4, 5}, 3},
    };
    const int order[4] = {4, 6, 5, 7};
    for (const texcase &tc : cases) {
        for (int k = 0; k < 4; k++) r.children[order[k]].tex[5] = (unsigned short)tc.tex[k];
        EXPECT_EQ(facetexfromchildren(r, 5), tc.want) << tc.tex[0] << tc.tex[1] << tc.tex[2] << tc.tex[3];
    }
    // An empty child lets the one behind it show.
    setcubeempty(r.children[4]);
    r.children[0].tex[5] = 21;
    for (int k = 1; k < 4; k++) r.children[order[k]].tex[5] = (unsigned short)(30 + k);
    EXPECT_EQ(facetexfromchildren(r, 5), 21);
}

TEST(Remip, LargeCubesStayButCountAsCollapsible) {
    // On a 65536 world the root cubes (32768) hold children of 16384, split down to 8192 at creation.
    makeemptymap(16, true);
    int groups = allocatedcubegroups;
    EXPECT_TRUE(collapsechildren(rootcubes[0], 0, 0, 0, 16384));
    EXPECT_NE(rootcubes[0].children, nullptr);
    EXPECT_NE(rootcubes[0].children[0].children, nullptr);
    EXPECT_EQ(allocatedcubegroups, groups);
}

TEST(Remip, CommandRemipsWholeWorld) {
    makeemptymap(10, true);
    int groups = allocatedcubegroups;
    findcubeat(100, 100, 100, 16, lookupsplit);
    findcubeat(700, 900, 600, 32, lookupsplit);
    ASSERT_GT(allocatedcubegroups, groups + 5);
    runscript("remip");
    EXPECT_EQ(allocatedcubegroups, groups);
    for (int i = 0; i < 8; i++) EXPECT_EQ(rootcubes[i].children, nullptr);
    makeemptymap(10, true);
}

} // namespace
