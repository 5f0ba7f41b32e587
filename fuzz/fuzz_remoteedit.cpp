// Edits of other players as they arrive: an operation, the 13 ints of a selection and two arguments,
// each coded as on the wire, applied one after another to a small world; an operation of ENTITYEDIT
// is an entity edit instead (index, position x 16, type, four attributes). Nothing may crash or leak,
// after every edit the world must still be a sound tree and the entities a list a map can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../tests/fakeentities.h"
#include "core/command.h"
#include "edit/edit.h"
#include "net/packet.h"
#include "render/render.h"
#include "render/shader.h"
#include "world/mapfile.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/material.h"
#include "world/octree.h"

namespace {

enum { WORLDSCALE = 7, MAXEDITS = 8, ENTITYEDIT = 100 };

// The engine's entity types; the game is never told of an edit that came from the network.
struct fuzzents : fakeentities {
    const char *entitytypename(int t) override {
        static const char *names[] = {"none?", "light", "mapmodel", "playerstart", "envmap", "particles", "sound", "spotlight"};
        return t >= 0 && t < 8 ? names[t] : "";
    }
    void entityedited(int) override { abort(); }
};

fuzzents handler;

// Partners point at each other, empty entities are not filed in cubes, and the list stays loadable.
bool soundentities() {
    growarray<worldentity *> &ents = handler.ents;
    if (ents.length() > MAPMAXENTITIES) return false;
    for (int i = 0; i < ents.length(); i++) {
        worldentity *e = ents[i];
        if (!e || (e->type == ET_EMPTY && e->linked)) return false;
        if (e->attached && e->attached->attached != e) return false;
    }
    return true;
}

// No leaf may be left with a shape the map loader would refuse, and no cube smaller than one unit may
// have children.
bool soundtree(const cube *group, int size) {
    for (int i = 0; i < 8; i++) {
        const cube &c = group[i];
        if (c.ext && c.ext->material >= NUMMATERIALS) return false;
        if (c.children) {
            if (size <= 1 || !soundtree(c.children, size / 2)) return false;
        } else if (!isemptycube(c) && !validcubeshape(c))
            return false;
    }
    return true;
}

// A floor, a wall with a slope, a block split into small cubes and some water.
void buildworld() {
    worldheader.worldsize = 1 << WORLDSCALE;
    rootcubes = alloccubegroup(emptyedgeword);
    for (int x = 0; x < 128; x += 16)
        for (int y = 0; y < 128; y += 16) setcubefull(*findcubeat(x, y, 0, 16, lookupsplit));
    for (int y = 0; y < 64; y += 8) {
        cube &c = *findcubeat(64, y, 16, 8, lookupsplit);
        setcubefull(c);
        c.edges[8 + (y / 8) % 4] = makeedge(0, 4);
        c.tex[5] = (unsigned short)(y / 8 % 4);
    }
    for (int i = 0; i < 8; i++) setcubefull(*findcubeat(32 + (i & 1) * 4, 32 + (i & 2) * 2, 16 + (i & 4), 4, lookupsplit));
    for (int x = 96; x < 128; x += 8) ensurecubeinfo(*findcubeat(x, 96, 16, 8, lookupsplit)).material = MAT_WATER;
}

bool setup() {
    // The geometry is built in the arrays' own storage: no window is open.
    capvbo = false;
    shaderpath = 0;
    for (int i = 0; i < 4; i++) runscript("texture 0 \"none.png\"");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setup();
    (void)ready;
    cliententities = &handler;
    if (rootcubes) freecubegroup(rootcubes); // the start-up world, the first time
    int groups = allocatedcubegroups;
    buildworld();
    copybuffer *holder = nullptr;
    bytecursor p(data, int(size > (1 << 16) ? (1 << 16) : size));
    for (int n = 0; n < MAXEDITS && p.remaining() > 0; n++) {
        int op = unpackint(p);
        if (op == ENTITYEDIT) {
            int fields[9];
            for (int &f : fields) f = unpackint(p);
            if (p.overread) break;
            vec o(fields[1] / 16.0f, fields[2] / 16.0f, fields[3] / 16.0f);
            applynetentityedit(fields[0], o, fields[4], fields[5], fields[6], fields[7], fields[8], false);
            if (!soundentities()) abort();
            continue;
        }
        int fields[13];
        for (int &f : fields) f = unpackint(p);
        editselection sel;
        memcpy(&sel, fields, sizeof sel);
        int arg1 = unpackint(p), arg2 = unpackint(p);
        if (p.overread) break;
        applyremoteedit(op, sel, arg1, arg2, holder);
        if (worldheader.worldsize != 1 << WORLDSCALE || !soundtree(rootcubes, worldheader.worldsize / 2)) abort();
    }
    freecopybuffer(holder);
    for (int i = 0; i < handler.ents.length(); i++) relinkentity(false, i);
    handler.ents.deletecontents();
    freecubegroup(rootcubes);
    rootcubes = nullptr;
    if (allocatedcubegroups != groups) abort();
    return 0;
}
