// Building the octree into vertex arrays: region choice, queued merged faces, rebuilds.
#include "geometry.h"
#include "render.h"
#include "shader.h"
#include "worldrender.h"

#include "../core/command.h"
#include "../core/engine.h"
#include "../world/entitylinks.h"
#include "../world/mapfile.h"
#include "../world/material.h"
#include "../world/octree.h"
#include "../world/physics.h"
#include "../world/worldcommands.h"

// Walks the octree, decides which cubes become regions with a vertex array of their own, and
// gathers their faces into the collectors. Counts of visible leaves travel upwards until a region
// is large enough, while merged faces that outgrow their cube wait in queues by level until a
// region of that level draws them. The array stack rootarrays, the path gatherpath and the build
// flags are shared by the recursion, which saves and restores them around each child. A rebuild
// frees the old arrays first, since cubes that still have one are kept as they are.
VARF(vacubemax, 64, 2048, 65536, rebuildgeometry(0));
// With vacubemax 2048 and both others 128, a 128-unit cube with 100 visible leaves gets no array
// and passes its 100 up, one with 128 gets an array, and a larger cube gets one above 2048.
VARF(vacubesize, 128, 128, 8192, rebuildgeometry(0));
VARF(vacubemin, 0, 128, 65536, rebuildgeometry(0));

// The index is the level of the cube that draws the face, with an edge of 1 << level, so the last
// one, 13, stands for 8192. The entries point into cube data and must be drained before cubes
// change.
growarray<deferredface> deferredfaces[14];
static growarray<cubeentlists *> mapmodelholders;
static int buildflagsnow = 0, highestqueued = 0, visitedgroups = 0;
static bool refusedregion = false; // the too-large message goes out once per build

// The size is that of the child, not of the parent; callers halve it where needed.
static inline void childorigin(int i, int x, int y, int z, int size, int out[3]) {
    out[0] = x + octabit(i, 0) * size;
    out[1] = y + octabit(i, 1) * size;
    out[2] = z + octabit(i, 2) * size;
}

static void addholder(cube &c) {
    if (c.ext && c.ext->entities && !c.ext->entities->mapmodels.empty()) mapmodelholders.add(c.ext->entities);
}

// Nothing was interned: the hash and the slot tables are untouched, only the lists need emptying.
// Huge worlds have millions of regions like that, so the full clear (every hash chain) is skipped.
static bool collectionempty() {
    return buildverts.empty() && fullcollector.matsurfs.empty() && lodcollector.matsurfs.empty() &&
           buildgrass.empty() && mapmodelholders.empty();
}

static void clearcollectionstate() {
    // A face refused for lack of indices leaves collectfull set, which just the full clear resets,
    // so the short way is not taken then.
    if (buildverts.empty() && buildgrass.empty() && !collectfull) {
        fullcollector.matsurfs.setsize(0);
        lodcollector.matsurfs.setsize(0);
        fullcollector.tris = lodcollector.tris = 0;
        fullcollector.vertbase = lodcollector.vertbase = 0;
        for (int o = 0; o < 6; o++)
            for (int k = 0; k < 2; k++) boundrects[o][k].setsize(0);
        explicitskytotal = 0;
        skyareatotal = 0;
    } else
        clearcollection();
    mapmodelholders.setsize(0);
}

void defermergedfaces(cube &c, const int origin[3], int size, int level) {
    cubeinfo *e = c.ext;
    if (!e || !e->merges) return;
    int k = 0;
    for (int i = 0; i < 6; i++) {
        if (!(e->mergerects & (1 << i))) continue;
        // The rectangles are packed, one for each set bit of mergerects. With faces 2 and 5 set,
        // face 2 reads merges[0] and face 5 reads merges[1], so k has to advance even when the
        // rectangle turns out empty.
        const mergerect &m = e->merges[k++];
        if (m.u1 >= m.u2 || m.v1 >= m.v2) continue;
        int verts[4][3];
        facevertexpositions(c, i, origin, size, m, verts, nullptr);
        int l = facebounds(i, origin, size, m, verts);
        // Faces that fit the given level or lower are not queued: the caller passes 0 to take
        // nearly all, or a region's level to take those reaching beyond it. There is no queue
        // above 13.
        if (l <= level || l > 13) continue;
        deferredface &f = deferredfaces[l].add();
        f.orient = (uint8_t)i;
        f.texture = c.tex[i];
        f.envmap = (uint16_t)faceenvmap(useslot(c.tex[i], false), i, origin[0], origin[1], origin[2], size);
        for (int j = 0; j < 4; j++)
            for (int d = 0; d < 3; d++) f.v[j][d] = (int16_t)verts[j][d];
        f.surface = e->surfaces ? &e->surfaces[i] : nullptr;
        f.normals = e->normals ? e->normals->face[i] : nullptr;
        if (l > highestqueued) highestqueued = l;
        buildflagsnow |= BUILD_QUEUEDUP;
    }
}

// An array kept from before is not gathered again, yet faces from its cubes may belong to larger
// regions. This walks the cubes and queues those faces once more, taking just the ones above the
// target level.
void regathermerges(cube &c, const int origin[3], int size, int level, int target) {
    // A nested array without the flag passed nothing up, so its whole subtree can be skipped.
    if (c.ext && c.ext->va && !(c.ext->va->buildflags & BUILD_QUEUEDUP)) return;
    if (!c.children) {
        if (c.ext && c.ext->mergerects) defermergedfaces(c, origin, size, target);
        return;
    }
    for (int i = 0; i < 8; i++) {
        int o[3];
        childorigin(i, origin[0], origin[1], origin[2], size / 2, o);
        regathermerges(c.children[i], o, size / 2, level - 1, target);
    }
}

void emitdeferredfaces(int level) {
    growarray<deferredface> &list = deferredfaces[level];
    for (int i = 0; i < list.length(); i++) {
        const deferredface &f = list[i];
        // The size of the level, not of the cube the face came from, decides whether the face also
        // goes to the LOD lists.
        addfacegeometry(f.orient, 1 << level, false, f.v, f.texture, f.surface, f.normals, f.envmap);
        if (f.orient != 4 && useslot(f.texture, false).grass) {
            grasssurface &g = buildgrass.add();
            memcpy(g.v, f.v, sizeof(g.v));
            g.surface = f.surface;
            g.texture = f.texture;
        }
        geomstats[level].faces++;
    }
    list.setsize(0);
    buildflagsnow |= BUILD_EMITTEDQUEUED;
}

void gatherregion(cube &c, int x, int y, int z, int size, int level) {
    // The cube is already drawn by its own array. The second gathering in makeregionarray relies
    // on this to leave out the children that were split off.
    if (c.ext && c.ext->va) return;
    geomstats[level].size = size;
    bool lodonly = false;
    if (c.children) {
        geomstats[level].nodes++;
        gatherpath.push(c.children, x, y, z, size / 2);
        for (int i = 0; i < 8; i++) {
            int o[3];
            childorigin(i, x, y, z, size / 2, o);
            gatherregion(c.children[i], o[0], o[1], o[2], size / 2, level - 1);
        }
        gatherpath.pop();
        // Emitted after the children, because they queue the merged faces that reach this level.
        if (level < 14 && !deferredfaces[level].empty()) emitdeferredfaces(level);
        // A parent cube is drawn itself just at the LOD size, where it stands in for its children
        // in the LOD lists.
        if (size != lodsize) {
            addholder(c);
            return;
        }
        lodonly = true;
    }
    int origin[3] = {x, y, z};
    // The clip mask is rebuilt from scratch so that a face closed by an edit does not stay open.
    if (!lodonly && c.ext) c.ext->boundfaces = 0;
    collectboundfaces(c, origin, size, lodonly);
    if (!isemptycube(c)) gathercubefaces(c, x, y, z, size, level, lodonly);
    if (lodonly) return;
    if (c.ext) {
        addholder(c);
        if (c.ext->material) cubematsurfs(c, x, y, z, size, fullcollector.matsurfs);
        if (c.ext->mergerects) defermergedfaces(c, origin, size, 0);
        // Faces merged without a rectangle here are drawn by another cube that holds it, and the
        // array notes that.
        if (c.ext->mergedfaces & ~c.ext->mergerects) buildflagsnow |= BUILD_MERGEDINTO;
    }
    // Comes after the cube's own rectangles were queued, so one that belongs to this very level is
    // drawn now and not left behind.
    if (level < 14 && !deferredfaces[level].empty()) emitdeferredfaces(level);
    geomstats[level].leafs++;
}

// Moves every array stacked since mark that lies in va's region under va, then stacks va.
static void adoptarrays(vertexarray *va, int mark) {
    // Runs backwards because remove shifts the later entries down. Entries before mark belong to
    // regions outside this one, and just strictly smaller arrays whose origin lies inside are
    // taken.
    for (int i = rootarrays.length() - 1; i >= mark; i--) {
        vertexarray *child = rootarrays[i];
        bool inside = child != va && child->size < va->size;
        for (int d = 0; d < 3; d++)
            if (child->origin[d] < va->origin[d] || child->origin[d] >= va->origin[d] + va->size) inside = false;
        if (!inside) continue;
        rootarrays.remove(i);
        child->parent = va;
        va->children->add(child);
    }
    rootarrays.add(va);
}

// What gathering a region consumes and produces of the build state, so that a region too large
// for 16-bit indices can be gathered again after its children got arrays of their own.
struct gathersnapshot {
    growarray<deferredface> own; // queued at the region's level
    int lengths[14] = {};
    int flags = 0, highest = 0;
    geomstatsrow stats[32] = {};
};

static void takesnapshot(gathersnapshot &s, int level) {
    if (level < 14) s.own = deferredfaces[level];
    for (int l = 0; l < 14; l++) s.lengths[l] = deferredfaces[l].length();
    s.flags = buildflagsnow;
    s.highest = highestqueued;
    memcpy(s.stats, geomstats, sizeof(s.stats));
}

static void restoresnapshot(const gathersnapshot &s, int level) {
    for (int l = 0; l < 14; l++) {
        // Gathering treats the queues in three ways, and so does this. Those below the level are
        // filled again from the cubes and can be emptied. The one at the level is drained by
        // drawing, so its saved copy is put back. Those above are only appended to, so cutting
        // them to the old length is enough.
        if (l < level) deferredfaces[l].setsize(0);
        else if (l == level) deferredfaces[l] = s.own;
        else if (deferredfaces[l].length() > s.lengths[l]) deferredfaces[l].setsize(s.lengths[l]);
    }
    buildflagsnow = s.flags;
    highestqueued = s.highest;
    memcpy(geomstats, s.stats, sizeof(s.stats));
}

static bool needsarray(cube &c, int x, int y, int z, int size) {
    if (c.ext && c.ext->va) return false;
    if (c.children || !isemptycube(c)) return true;
    int faces[6];
    // Even an empty cube needs an array if it has an open side on the world's edge, where sky is
    // drawn.
    return openworldfaces(c, x, y, z, size, faces) > 0;
}

static void gatherandbound(cube &c, int x, int y, int z, int size, int level, int bmin[3], int bmax[3]) {
    explicitskytotal = 0;
    skyareatotal = 0;
    int corner[3] = {x, y, z};
    for (int d = 0; d < 3; d++) {
        // Inverted so that the first shadow-facing corner sets both ends.
        shadowboxmax[d] = (int16_t)((corner[d] & 0x1FFF) * 2);
        shadowboxmin[d] = (int16_t)(((corner[d] & 0x1FFF) + size) * 2);
    }
    gatherregion(c, x, y, z, size, level);
    int origin[3] = {x, y, z};
    // Taken before the sky rectangles are emitted, so that their vertices do not widen the
    // region's box.
    geombounds(x, y, z, size, bmin, bmax);
    emitboundfaces(origin, size);
}

static int queuedtotal() {
    int n = 0;
    for (int l = 0; l < 14; l++) n += deferredfaces[l].length();
    return n;
}

void makeregionarray(cube &c, int x, int y, int z, int size, int level) {
    gathersnapshot snap;
    // A leaf cannot be split, so it needs no snapshot for a second attempt.
    if (c.children) takesnapshot(snap, level);
    int queued = queuedtotal();
    geomstatsrow stats[32];
    memcpy(stats, geomstats, sizeof(stats));
    int bmin[3], bmax[3];
    gatherandbound(c, x, y, z, size, level, bmin, bmax);
    if ((collectfull || !collectionfits()) && c.children) {
        // Too many vertices or indices for one array: the children become arrays of their own and
        // the region keeps only what lies above them.
        restoresnapshot(snap, level);
        clearcollectionstate();
        gatherpath.push(c.children, x, y, z, size / 2);
        for (int i = 0; i < 8; i++) {
            cube &ch = c.children[i];
            int o[3];
            childorigin(i, x, y, z, size / 2, o);
            if (!needsarray(ch, o[0], o[1], o[2], size / 2)) continue;
            // Arrays stacked from this mark on were made inside the child and are moved under its
            // array; if the child got none, they stay for the enclosing region.
            int mark = rootarrays.length();
            makeregionarray(ch, o[0], o[1], o[2], size / 2, level - 1);
            if (ch.ext && ch.ext->va) adoptarrays(ch.ext->va, mark);
        }
        gatherpath.pop();
        // The baselines are taken again, since the children may have queued faces and added
        // statistics that are not part of the second gathering.
        queued = queuedtotal();
        memcpy(stats, geomstats, sizeof(stats));
        gatherandbound(c, x, y, z, size, level, bmin, bmax);
    }
    // What still does not fit lies in one cube (or above its children): dropped, not overflowed.
    bool toolarge = collectfull || !collectionfits();
    if (toolarge && !refusedregion)
        consoleprint("\f3geometry of the %d-unit cube at %d %d %d is too large for one vertex array", size, x, y, z);
    refusedregion = refusedregion || toolarge;
    // A region with nothing to draw, hold or queue (solid rock, say) gets no array: huge worlds have
    // millions of those. An enclosing region gathers it again and finds it as empty, so its
    // statistics are taken back; arrays made inside it stay stacked for the enclosing one.
    if (collectionempty() && !toolarge && queuedtotal() == queued) {
        memcpy(geomstats, stats, sizeof(stats));
        clearcollectionstate();
        return;
    }
    vertexarray *va = newvertexarray(x, y, z, size);
    if (!va) {
        clearcollectionstate();
        return;
    }
    // From here on the gathering of an enclosing region stops at this cube.
    ensurecubeinfo(c).va = va;
    int block[3] = {x & ~0x1FFF, y & ~0x1FFF, z & ~0x1FFF};
    for (int d = 0; d < 3; d++) {
        va->geommin[d] = bmin[d];
        va->geommax[d] = bmax[d];
        // Back to world units, rounded outwards as for the geometry box. If no triangle faced the
        // light, the box stays inverted and so encloses nothing.
        va->shadowmin[d] = shadowboxmin[d] / 2 + block[d];
        va->shadowmax[d] = (shadowboxmax[d] + 1) / 2 + block[d];
    }
    if (!mapmodelholders.empty()) va->mapmodelholders = new growarray<cubeentlists *>(mapmodelholders);
    va->buildflags = buildflagsnow;
    clearcollectionstate();
}

static void buildprogress() {
    if (visitedgroups++ % 2048 == 0)
        showprogressbars(allocatedcubegroups ? float(visitedgroups) / allocatedcubegroups : 0,
                         "recalculating geometry...", 0, nullptr, 0);
}

// Takes the eight children, each of the given size, and returns the number of visible leaves no
// array has taken yet. On return the build flags and the highest queued level describe what the
// subtree passes up.
int buildarraytree(cube *cubes, int x, int y, int z, int size, int level) {
    buildprogress();
    int flags = buildflagsnow, highest = highestqueued, result = 0;
    int ws = worldheader.worldsize, top = ws / 2 < 8192 ? ws / 2 : 8192;
    gatherpath.push(cubes, x, y, z, size);
    for (int i = 0; i < 8; i++) {
        cube &c = cubes[i];
        int o[3];
        childorigin(i, x, y, z, size, o);
        int mark = rootarrays.length();
        // Starts from zero so that the flags describe this child alone; the values of its siblings
        // are gathered in flags and highest.
        buildflagsnow = 0;
        highestqueued = 0;
        int count = 0;
        vertexarray *kept = c.ext ? c.ext->va : nullptr;
        if (kept) {
            // A kept array adds nothing to the count, but it has to be stacked again so that an
            // enclosing region can adopt it.
            rootarrays.add(kept);
            if (kept->buildflags & BUILD_QUEUEDUP) {
                if (c.children)
                    for (int j = 0; j < 8; j++) {
                        int co[3];
                        childorigin(j, o[0], o[1], o[2], size / 2, co);
                        regathermerges(c.children[j], co, size / 2, level - 1, level);
                    }
                else if (c.ext->mergerects)
                    defermergedfaces(c, o, size, level);
            }
        } else if (c.children) {
            count = buildarraytree(c.children, o[0], o[1], o[2], size / 2, level - 1);
        } else {
            int faces[6];
            count = !isemptycube(c) || openworldfaces(c, o[0], o[1], o[2], size, faces) ? 1 : 0;
        }
        int total = count + (level < 14 ? deferredfaces[level].length() : 0);
        // The last condition catches leftovers: at half the world's size, or 8192 in larger
        // worlds, a single visible leaf or queued face is enough, as no region above could take
        // it.
        if (!kept && size <= 8192 && (total > vacubemax || (total >= vacubemin && size == vacubesize) || (total && size == top))) {
            makeregionarray(c, o[0], o[1], o[2], size, level);
            if (c.ext && c.ext->va) adoptarrays(c.ext->va, mark);
            // Faces still queued above this region are the ancestors' to draw.
            if (highestqueued > level) {
                if (highestqueued > highest) highest = highestqueued;
                flags |= buildflagsnow & ~BUILD_EMITTEDQUEUED;
            }
        } else {
            // Without an array at this level its queued faces would stay undrawn, so they move one
            // level up. Level 13 has no queue above it.
            if (level < 13 && level >= 0 && !deferredfaces[level].empty()) {
                growarray<deferredface> &from = deferredfaces[level], &to = deferredfaces[level + 1];
                for (int k = 0; k < from.length(); k++) to.add(from[k]);
                from.setsize(0);
            }
            if (highestqueued > highest) highest = highestqueued;
            flags |= buildflagsnow;
            result += count;
        }
    }
    gatherpath.pop();
    buildflagsnow = flags;
    highestqueued = highest;
    return result;
}

void buildvertexarrays() {
    if (!rootcubes || !isvalidworldsize(worldheader.worldsize)) return;
    refusedregion = false;
    if (lodsize) makelodshapes();
    int ws = worldheader.worldsize, n = 0;
    while ((1 << n) < ws) n++;
    visitedgroups = 0;
    rootarrays.setsize(0);
    buildflagsnow = highestqueued = 0;
    // The level is the binary logarithm of the cube's edge: a world of 1024 gives n = 10, and its
    // children of 512 start at level 9.
    buildarraytree(rootcubes, 0, 0, 0, ws / 2, n - 1);
    flushbuffers(-1);
    restorelodshapes();
    // Faces no array took point into cube data that later edits may free.
    for (int l = 0; l < 14; l++) deferredfaces[l].setsize(0);
    clearcollectionstate();
    explicitskytotal = 0;
    skyareatotal = 0;
    // The totals are reset for each region while gathering, so the figures for the whole world are
    // summed from the finished arrays.
    for (int i = 0; i < allvertexarrays.length(); i++) {
        explicitskytotal += allvertexarrays[i]->explicitskytris;
        skyareatotal += allvertexarrays[i]->skyarea;
    }
}

void freesubtreearrays(cube *cubes) {
    for (int i = 0; i < 8; i++) {
        cube &c = cubes[i];
        if (c.ext && c.ext->va) {
            freevertexarray(c.ext->va, 0);
            // buildarraytree keeps any cube whose pointer is set, so a stale one would bring a
            // freed array back.
            c.ext->va = nullptr;
        }
        if (c.children) freesubtreearrays(c.children);
    }
}

static void boundfacesbeyond(cube *cubes, int x, int y, int z, int size, int top) {
    for (int i = 0; i < 8; i++) {
        cube &c = cubes[i];
        int o[3];
        childorigin(i, x, y, z, size, o);
        if (c.children) {
            boundfacesbeyond(c.children, o[0], o[1], o[2], size / 2, top);
            continue;
        }
        if (isemptycube(c)) {
            if (c.ext) c.ext->boundfaces = 0;
            continue;
        }
        // Every other leaf lies in a region at most top in size, whose gathering set its mask.
        if (size <= top) continue;
        int mask = 0;
        for (int f = 0; f < 6; f++)
            if (faceonbound(c, f) && (faceisvisible(c, f, o[0], o[1], o[2], size, 0, 0, false) ||
                                      faceisvisible(c, f, o[0], o[1], o[2], size, 0, MAT_NOCLIP, false)))
                mask |= 1 << f;
        // A zero mask is stored just where the cube has extra data already, which clears an old
        // mask without allocating data for cubes that need none.
        if (mask || c.ext) ensurecubeinfo(c).boundfaces = (unsigned char)mask;
    }
}

void boundfacesbeyondregions() {
    int ws = worldheader.worldsize;
    if (!rootcubes) return;
    // With such a size buildvertexarrays returned early and no gathering set a mask, so the masks
    // of all cubes are computed here.
    if (!isvalidworldsize(ws)) {
        computeboundfaces();
        return;
    }
    // The limit is the largest region size in buildarraytree; the two have to agree, or leaves
    // between them would be left without a fresh mask.
    boundfacesbeyond(rootcubes, 0, 0, 0, ws / 2, ws / 2 < 8192 ? ws / 2 : 8192);
}

void prepmatsurfs() {
    growarray<matsurface *> lists;
    growarray<int> counts;
    for (int i = 0; i < allvertexarrays.length(); i++) {
        lists.add(allvertexarrays[i]->full.matsurfs);
        counts.add(allvertexarrays[i]->full.matsurfcount);
    }
    prepmatsurflists(lists.getbuf(), counts.getbuf(), lists.length());
}

// Frees all arrays and builds them anew. Environment maps are set up before the build, because
// gathering looks up the nearest one for the key of a face, and are rendered after it, once there
// is geometry. Without full, the entity links, environment maps and textures stay as they are.
void rebuildgeometry(int full) {
    showprogressbars(0, "clearing VBOs...", 0, nullptr, 0);
    if (rootcubes) freesubtreearrays(rootcubes);
    rootarrays.setsize(0);
    memset(geomstats, 0, sizeof(geomstats));
    resetqueries(); // their owners were just freed
    if (full) setupenvmaps();
    buildvertexarrays();
    // Collision reads the clip mask of every leaf, also those no array visits.
    boundfacesbeyondregions();
    // Textures need a GL context; without one (a dedicated server, a test) they load on first use.
    if (full && screensurface)
        for (int i = 0; i < allvertexarrays.length(); i++) {
            const vertexarray *va = allvertexarrays[i];
            for (int k = 0; k < va->full.texs; k++) useslot(va->full.lists[k].texture, true);
            for (int k = 0; k < va->lod.texs; k++) useslot(va->lod.lists[k].texture, true);
        }
    prepmatsurfs();
    if (full) {
        relinkallentities();
        buildenvmaps();
    }
    if (showcstats) printcubestats();
}

void recalc() { rebuildgeometry(1); }
COMMAND(recalc, "");
