// Remip: collapsing subtrees whose parent, split again, gives back its children exactly.
#include "remip.h"

#include "../core/command.h"
#include "../core/engine.h"
#include "../game/game.h"
#include "faces.h"
#include "entity.h"
#include "entitylinks.h"
#include "mapfile.h"
#include "worldcommands.h"

VAR(mipvis, 0, 0, 1);

enum { MAXCOLLAPSESIZE = 8192 };

static int childindex(int d, int side, int ba, int bb) {
    return (side << d) | (ba << ((d + 1) % 3)) | (bb << ((d + 2) % 3));
}

int facetexfromchildren(const cube &c, int o) {
    int d = o / 2, side = o & 1;
    int slots[4] = {-1, -1, -1, -1};
    for (int ba = 0; ba < 2; ba++)
        for (int bb = 0; bb < 2; bb++) {
            int i = childindex(d, side, ba, bb);
            const cube *ch = &c.children[i];
            // An empty child lets the one behind it show through.
            if (isemptycube(*ch)) {
                ch = &c.children[i ^ (1 << d)];
                if (isemptycube(*ch)) continue;
            }
            int t = ch->tex[o];
            for (int k = 0; k < 4; k++)
                if (slots[k] == t) return t;
            if (t != 0) slots[bb + 2 * ba] = t;
        }
    for (int k = 0; k < 4; k++)
        if (slots[k] > 0) return slots[k];
    return c.tex[o];
}

void shapefromchildren(cube &c) {
    static const int searchorder[8] = {0, 1, 2, 4, 3, 5, 6, 7};
    setcubeempty(c);
    for (int i = 0; i < 8; i++) {
        int x = octabit(i, 0), y = octabit(i, 1), z = octabit(i, 2);
        for (int j = 0; j < 8; j++) {
            int k = i ^ searchorder[j];
            const cube &ch = c.children[k];
            if (isemptycube(ch)) continue;
            int pos[3];
            readcubecorner(ch, 2, x, y, z, pos);
            for (int axis = 0; axis < 3; axis++) pos[axis] = (pos[axis] + 8 * octabit(k, axis)) >> 1;
            writecubecorner(c, 2, x, y, z, pos);
            break;
        }
    }
    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)facetexfromchildren(c, o);
}

static int cubematerial(const cube &c) { return c.ext ? c.ext->material : 0; }

// The walk keeps the path down to c's children, where their faces find their neighbours.
static bool collapsealong(cubepath &path, cube &c, int x, int y, int z, int h) {
    if (c.ext) {
        c.ext->mergedfaces = 0;
        if (c.ext->mergerects) freemerges(c);
    }
    if (!c.children) return true;
    int m = cubematerial(c.children[0]);
    bool all = true;
    path.push(c.children, x, y, z, h);
    for (int i = 0; i < 8; i++)
        if (!collapsealong(path, c.children[i], x + octabit(i, 0) * h, y + octabit(i, 1) * h, z + octabit(i, 2) * h,
                           h / 2))
            all = false;
    path.pop();
    setcubefull(c);
    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)facetexfromchildren(c, o);
    if (!all) return false;
    // Cubes above this size are never leaves: their corners do not fit the vertex format.
    if (2 * h > MAXCOLLAPSESIZE) return true;

    cube t = c;
    shapefromchildren(t);
    t.children = nullptr;
    if (!splitcube(t, false)) {
        freecubegroup(t.children);
        return false;
    }
    unsigned char vis[6] = {0, 0, 0, 0, 0, 0};
    bool same = true;
    path.push(c.children, x, y, z, h);
    for (int i = 0; i < 8 && same; i++) {
        const cube &ch = c.children[i], &sc = t.children[i];
        for (int d = 0; d < 3; d++)
            if (edgeword(ch, d) != edgeword(sc, d)) same = false;
        if (!same || cubematerial(ch) != m) {
            same = false;
            break;
        }
        if (isemptycube(ch)) continue;
        int cx = x + octabit(i, 0) * h, cy = y + octabit(i, 1) * h, cz = z + octabit(i, 2) * h;
        for (int o = 0; o < 6; o++) {
            // Visibility only matters where the textures differ, or for mipvis.
            if (!mipvis && ch.tex[o] == t.tex[o]) continue;
            if (!faceisvisiblefrom(path, ch, o, cx, cy, cz, h, 0, 0, false)) continue;
            if (ch.tex[o] != t.tex[o]) {
                same = false;
                break;
            }
            vis[o] |= 1 << i;
        }
    }
    path.pop();
    if (same && mipvis) {
        for (int o = 0; o < 6 && same; o++) {
            int side = 0;
            for (int i = 0; i < 8; i++)
                if (octabit(i, o / 2) == (o & 1)) side |= 1 << i;
            int shown = vis[o] & side;
            if (shown != 0 && shown != side) same = false;
        }
    }
    freecubegroup(t.children);
    if (!same) return false;
    freecubecontents(c);
    for (int d = 0; d < 3; d++) setedgeword(c, d, edgeword(t, d));
    if (m) ensurecubeinfo(c).material = (unsigned char)m;
    return true;
}

bool collapsechildren(cube &c, int x, int y, int z, int h) {
    cubepath path;
    findcubepath(x, y, z, 2 * h, path);
    // A cube outside the world's tree has its neighbours looked up from the root, as any other.
    if (path.usable() && !(&c >= path.groups[path.depth - 1] && &c < path.groups[path.depth - 1] + 8)) path.depth = 0;
    return collapsealong(path, c, x, y, z, h);
}

void remipworld(bool local) {
    if (!rootcubes || !isvalidworldsize(worldheader.worldsize)) return;
    if (local && gameclient) gameclient->editnotify(currentselection, EDIT_REMIP, 0, 0);
    growarray<int> waslinked;
    if (cliententities) {
        growarray<worldentity *> &ents = cliententities->entitylist();
        for (int i = 0; i < ents.length(); i++)
            if (ents[i] && ents[i]->linked) waslinked.add(i);
    }
    int half = worldheader.worldsize / 2;
    for (int i = 0; i < 8; i++)
        collapsechildren(rootcubes[i], octabit(i, 0) * half, octabit(i, 1) * half, octabit(i, 2) * half, half / 2);
    mergeprogress = 0;
    mergesurfaces(rootcubes, 0, 0, 0, half);
    // A merged cube's lists go with it, and with them the whole link of each entity in them: rays and
    // the light baker would pass through those map models until the next full rebuild. Entities
    // not linked before stay so, for callers that place them afterwards.
    for (int i = 0; i < waslinked.length(); i++) relinkentity(true, waslinked[i]);
    if (!local) rebuildgeometry(0);
}

static void remip() {
    remipworld(true);
    rebuildgeometry(0);
}
COMMAND(remip, "");
