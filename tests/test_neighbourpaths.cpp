// Neighbours found from the walk's path give what lookups from the root give: face visibility on
// random trees, and remip against the plain algorithm that tests every face.
#include <gtest/gtest.h>

#include <vector>

#include "randomcubes.h"
#include "testworld.h"

#include "world/faces.h"
#include "world/remip.h"

namespace {

// The two material arguments of a visibility test, passed unchanged to both ways of looking up the
// neighbour.
struct visibilitycase {
    int mat, nmat;
};
// The rows cover neither material, each one alone and both together.
const visibilitycase visibilitycases[] = {
    {0, 0}, {0, MAT_NOCLIP}, {MAT_WATER, 0}, {MAT_GLASS, 0}, {MAT_LAVA, 0}, {MAT_WATER, MAT_GLASS}};

// Shared by all levels of the recursion below, so the test sets them back to zero for each world.
int mismatches = 0, compared = 0;

// Every cube, leaf or not, against the root lookup: the answer and the lookup it leaves behind.
void comparealong(cubepath &path, cube *group, int x, int y, int z, int size) {
    // The group goes on the path before any of its cubes is tested, with the edge length of those
    // cubes, not of their parent.
    path.push(group, x, y, z, size);
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        int cx = x + octabit(i, 0) * size, cy = y + octabit(i, 1) * size, cz = z + octabit(i, 2) * size;
        for (int o = 0; o < 6; o++)
            for (const visibilitycase &v : visibilitycases)
                for (int lod = 0; lod < 2; lod++) {
                    bool root = faceisvisible(c, o, cx, cy, cz, size, v.mat, v.nmat, lod != 0);
                    // Both calls write the same lookup globals, so the first result is copied
                    // before the second call overwrites it.
                    int rorigin[3] = {lookuporigin[0], lookuporigin[1], lookuporigin[2]}, rsize = lookupsize;
                    bool along = faceisvisiblefrom(path, c, o, cx, cy, cz, size, v.mat, v.nmat, lod != 0);
                    compared++;
                    if (root != along || rsize != lookupsize || rorigin[0] != lookuporigin[0] ||
                        rorigin[1] != lookuporigin[1] || rorigin[2] != lookuporigin[2]) {
                        // The count goes on past five but the reports stop there, so one broken
                        // rule does not flood the output.
                        if (mismatches++ < 5)
                            ADD_FAILURE() << "face " << o << " of the " << size << " cube at " << cx << " " << cy
                                          << " " << cz << " mat " << v.mat << " nmat " << v.nmat << " lod " << lod;
                    }
                }
        // Both tests from one lookup, as the build asks them of faces on a cube's bounds.
        for (int o = 0; o < 6; o++)
            for (int lod = 0; lod < 2; lod++) {
                // One call gives two answers: the return value is for no materials, this variable
                // for the second material alone. Each is checked against a root lookup of its own.
                bool withnmat = false;
                bool plain = faceisvisiblebothfrom(path, c, o, cx, cy, cz, size, MAT_NOCLIP, lod != 0, withnmat);
                compared++;
                if (plain != faceisvisible(c, o, cx, cy, cz, size, 0, 0, lod != 0) ||
                    withnmat != faceisvisible(c, o, cx, cy, cz, size, 0, MAT_NOCLIP, lod != 0)) {
                    if (mismatches++ < 5)
                        ADD_FAILURE() << "both tests of face " << o << " of the " << size << " cube at " << cx << " "
                                      << cy << " " << cz << " lod " << lod;
                }
            }
        // The children are walked while this group is still on the path, so at each depth the path
        // holds the whole chain of groups from the root.
        if (c.children) comparealong(path, c.children, cx, cy, cz, size / 2);
    }
    path.pop();
}

TEST(NeighbourPaths, VisibilityMatchesLookupsFromTheRoot) {
    const struct {
        int scale, smallest;
        unsigned seed;
    } worlds[] = {{6, 1, 1}, {8, 8, 2}, {9, 16, 3}};
    for (const auto &w : worlds) {
        scopedworld world(w.scale);
        randomworldcubes(w.seed, w.smallest);
        mismatches = compared = 0;
        cubepath path;
        // The root group's cubes are half the world wide, so that is the size the walk starts
        // with.
        comparealong(path, rootcubes, 0, 0, 0, worldheader.worldsize / 2);
        // Every push has met its pop.
        EXPECT_EQ(path.depth, 0);
        EXPECT_EQ(mismatches, 0) << "world " << w.scale << " of " << compared << " checks";
        // Guards against a tree that was hardly split. Each cube gets 6 x 6 x 2 + 6 x 2 = 84
        // checks, so the eight root cubes alone give only 672.
        EXPECT_GT(compared, 1000);
    }
}

TEST(NeighbourPaths, PathsOfCubesInAndOutOfTheTree) {
    scopedworld world(9);
    randomworldcubes(4, 8);
    cube &c = worldcube(64, 128, 32, 32);
    cubepath path;
    findcubepath(64, 128, 32, 32, path);
    ASSERT_TRUE(path.usable());
    // The last group on the path is the one that contains the cube, not the cube's own children.
    // In this 512 world the cubes of the path's groups measure 256, 128, 64 and 32.
    EXPECT_TRUE(&c >= path.groups[path.depth - 1] && &c < path.groups[path.depth - 1] + 8);
    EXPECT_EQ(path.size[path.depth - 1], 32);
    EXPECT_EQ(path.groups[0], rootcubes);
    // Not at a cube's corner, larger than the world, or below a leaf: no path.
    findcubepath(64, 128, 40, 32, path);
    // The z of 40 is not a multiple of the size 32.
    EXPECT_FALSE(path.usable());
    findcubepath(0, 0, 0, 1024, path);
    EXPECT_FALSE(path.usable());
    // A cube outside the tree is looked up from the root, whatever path it is given.
    findcubepath(64, 128, 32, 32, path);
    // A copy has its own address, so it lies in no group of the path although its place and shape
    // match. Without children it is a leaf and shares no subtree with the original.
    cube loose = c;
    loose.children = nullptr;
    for (int o = 0; o < 6; o++)
        EXPECT_EQ(faceisvisiblefrom(path, loose, o, 64, 128, 32, 32, 0, 0, false),
                  faceisvisible(loose, o, 64, 128, 32, 32, 0, 0, false));
}

// Remip as it was first written: every face of every child tested against the tree.
bool plaincollapse(cube &c, int x, int y, int z, int h) {
    // Merged faces are dropped before the leaf test, so leaves lose theirs as well. The corner is
    // that of c, while h is the edge of its children.
    if (c.ext) {
        c.ext->mergedfaces = 0;
        if (c.ext->mergerects) freemerges(c);
    }
    if (!c.children) return true;
    // Read before the children are collapsed. If the first child gains a material only by
    // collapsing, it no longer equals m and this cube stays split; reading it later would change
    // which cubes collapse.
    int m = c.children[0].ext ? c.children[0].ext->material : 0;
    bool all = true;
    // No early exit: the remaining children must still be collapsed themselves after one has
    // failed.
    for (int i = 0; i < 8; i++)
        if (!plaincollapse(c.children[i], x + octabit(i, 0) * h, y + octabit(i, 1) * h, z + octabit(i, 2) * h, h / 2))
            all = false;
    // The parent gets its full shape and new textures even when it stays split, and the flattened
    // trees compare these too.
    setcubefull(c);
    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)facetexfromchildren(c, o);
    if (!all) return false;
    if (2 * h > 8192) return true;
    // The copy still points at c's children, which its shape is taken from. The pointer is then
    // cleared so that the split makes a new group and leaves the real one alone.
    cube t = c;
    shapefromchildren(t);
    t.children = nullptr;
    if (!splitcube(t, false)) {
        freecubegroup(t.children);
        return false;
    }
    // One bit for each child whose face in that direction is visible.
    unsigned char vis[6] = {0, 0, 0, 0, 0, 0};
    bool same = true;
    for (int i = 0; i < 8 && same; i++) {
        const cube &ch = c.children[i], &sc = t.children[i];
        for (int e = 0; e < 12; e++)
            if (ch.edges[e] != sc.edges[e]) same = false;
        // Shape and material must match for empty children too, so this comes before they are
        // skipped.
        if (!same || (ch.ext ? ch.ext->material : 0) != m) {
            same = false;
            break;
        }
        if (isemptycube(ch)) continue;
        for (int o = 0; o < 6; o++) {
            if (!faceisvisible(ch, o, x + octabit(i, 0) * h, y + octabit(i, 1) * h, z + octabit(i, 2) * h, h, 0, 0,
                               false))
                continue;
            // Textures count only on visible faces; a hidden face may differ without stopping the
            // collapse.
            if (ch.tex[o] != t.tex[o]) {
                same = false;
                break;
            }
            vis[o] |= 1 << i;
        }
    }
    // Of the four children that touch a side, either all or none may show that face. Two visible
    // out of four, for example, keeps the cube split. Bits of children on the far side are masked
    // out.
    for (int o = 0; o < 6 && same && mipvis; o++) {
        int side = 0;
        for (int i = 0; i < 8; i++)
            if (octabit(i, o / 2) == (o & 1)) side |= 1 << i;
        if ((vis[o] & side) != 0 && (vis[o] & side) != side) same = false;
    }
    // The trial group is freed on both outcomes, or the count of groups would drift. The edges
    // used below are stored in t itself and outlast it.
    freecubegroup(t.children);
    if (!same) return false;
    freecubecontents(c);
    for (int e = 0; e < 12; e++) c.edges[e] = t.edges[e];
    if (m) ensurecubeinfo(c).material = (unsigned char)m;
    return true;
}

// The tree in walk order: shape, textures, material, and where children begin and end.
void flatten(const cube &c, std::vector<int> &out) {
    out.push_back(c.children ? -1 : -2);
    for (int e = 0; e < 12; e++) out.push_back(c.edges[e]);
    for (int o = 0; o < 6; o++) out.push_back(c.tex[o]);
    // A cube without extra info and one whose material is 0 give the same value, so having the
    // info allocated is no difference.
    out.push_back(c.ext ? c.ext->material : 0);
    if (c.children)
        for (int i = 0; i < 8; i++) flatten(c.children[i], out);
}

std::vector<int> remipped(unsigned seed, bool plain, int &collapsed) {
    scopedworld world(8);
    randomworldcubes(seed, 4);
    // Taken after the world is built. Each collapse frees one group of eight, so the drop in this
    // count is the number of collapses.
    int before = allocatedcubegroups, half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++) {
        int x = octabit(i, 0) * half, y = octabit(i, 1) * half, z = octabit(i, 2) * half;
        if (plain) plaincollapse(rootcubes[i], x, y, z, half / 2);
        else collapsechildren(rootcubes[i], x, y, z, half / 2);
    }
    collapsed = before - allocatedcubegroups;
    std::vector<int> out;
    for (int i = 0; i < 8; i++) flatten(rootcubes[i], out);
    return out;
}

TEST(NeighbourPaths, RemipMatchesThePlainAlgorithm) {
    int wasmipvis = mipvis;
    for (int mv = 0; mv < 2; mv++)
        for (unsigned seed = 10; seed < 13; seed++) {
            mipvis = mv;
            int plaincount = 0, count = 0;
            // Each run builds its own world from the same seed, and the lists are plain numbers
            // that outlive it.
            std::vector<int> a = remipped(seed, true, plaincount), b = remipped(seed, false, count);
            EXPECT_TRUE(a == b) << "seed " << seed << " mipvis " << mv;
            EXPECT_EQ(plaincount, count);
            // Two untouched trees would also be equal, so at least one collapse is required.
            EXPECT_GT(count, 0) << "the world gives remip something to do";
        }
    mipvis = wasmipvis;
}

} // namespace
