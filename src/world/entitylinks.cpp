// Entities filed in the cubes their boxes touch, their pick boxes and their pairing.
#include "entitylinks.h"

#include <cmath>

#include "../core/command.h"
#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "entity.h"
#include "lightcache.h"
#include "mapfile.h"
#include "mapmodel.h"
#include "octree.h"
#include "physics.h"

// Files each linked entity's index in the cubes its box touches, and pairs entities that belong
// together. relinkentity is the way in: an add stores the box and the choice of list in the
// entity, marks it linked and lets linkentityincubes walk the octree from the root, and a removal
// repeats the walk with the stored values. freecubeentities empties one cube's record by unlinking
// its entities along the same path, so the two can re-enter each other. Pairing is separate and
// rests on the attached pointers, which are set or cleared on both partners together.
VAR(entselradius, 0, 2, 10);
VAR(octaentsize, 0, 128, 1024);
VAR(attachradius, 1, 100, 1000);

const int triggertypeflags[16] = {0, 0, 0x20, 0x02, 0x22, 0x04, 0x24, 0x06, 0x26, 0x23, 0x33, 0x63, 0x08, 0x28, 0x49, 0};

namespace {

growarray<worldentity *> *entitylistornone() { return cliententities ? &cliententities->entitylist() : nullptr; }

// The model of a map-model entity and its frame-0 box.
model *loadedmapmodel(const worldentity &e, vec &centre, vec &radius) {
    // When no model is returned, centre and radius stay as the caller set them; entityselectionbox
    // counts on that for its default box.
    if (e.type != ET_MAPMODEL) return nullptr;
    model *m = acquiremodel(nullptr, e.attr2, false);
    if (m) m->cachedbox(centre, radius);
    return m;
}

void removeall(growarray<int> &list, int i) {
    for (int k = list.length() - 1; k >= 0; k--)
        if (list[k] == i) list.remove(k);
}

// The list an entity goes into and the box it covers are those it was linked with (kept in the
// record), so a removal finds every entry the addition made.
void linkentityincubes(bool add, int i, cube *group, const int o[3], int s, const int bo[3], const int br[3],
                       vertexarray *va) {
    int mask = octantmask(o, s, bo, br);
    growarray<worldentity *> &ents = cliententities->entitylist();
    bool asmodel = ents[i]->linkedasmodel;
    for (int k = 0; k < 8; k++) {
        if (!(mask & (1 << k))) continue;
        cube &c = group[k];
        int co[3] = {o[0] + octabit(k, 0) * s, o[1] + octabit(k, 1) * s, o[2] + octabit(k, 2) * s};
        vertexarray *cva = c.ext && c.ext->va ? c.ext->va : va;
        // The walk stops at leaves and at cubes no larger than octaentsize, divided or not. With
        // the default 128, a divided cube of 256 is entered and its cubes of 128 hold the entries
        // themselves.
        if (c.children && s > octaentsize) {
            linkentityincubes(add, i, c.children, co, s / 2, bo, br, cva);
            continue;
        }
        if (add) {
            cubeinfo &info = ensurecubeinfo(c);
            if (!info.entities) {
                cubeentlists *rec = new cubeentlists;
                // The bounds start inside out: a cube of 128 at 0 gets bbmin 128 and bbmax 0, so
                // the first model's box replaces both.
                for (int a = 0; a < 3; a++) {
                    rec->origin[a] = co[a];
                    rec->bbmin[a] = co[a] + s;
                    rec->bbmax[a] = co[a];
                }
                rec->size = s;
                info.entities = rec;
            }
            cubeentlists &rec = *info.entities;
            if (asmodel) {
                // Tested before the index goes in, so the record is registered with the vertex
                // array only for its first map model.
                if (cva && rec.mapmodels.empty()) addmapmodelholder(cva, &rec);
                rec.mapmodels.add(i);
                for (int a = 0; a < 3; a++) {
                    // Clips the model's box to the cube: a box from 100 to 160 in a cube from 0 to
                    // 128 counts as 100 to 128.
                    rec.bbmin[a] = std::min(rec.bbmin[a], std::max(bo[a], co[a]));
                    rec.bbmax[a] = std::max(rec.bbmax[a], std::min(co[a] + s, bo[a] + br[a]));
                }
            } else {
                rec.others.add(i);
            }
        } else if (c.ext && c.ext->entities) {
            cubeentlists &rec = *c.ext->entities;
            if (asmodel) {
                removeall(rec.mapmodels, i);
                if (rec.mapmodels.empty()) removemapmodelholder(cva, &rec);
                // The old bounds do not tell which model set them, so they are reset and rebuilt
                // from the models still listed, then clipped to the cube.
                for (int a = 0; a < 3; a++) {
                    rec.bbmin[a] = co[a] + s;
                    rec.bbmax[a] = co[a];
                }
                for (int j = 0; j < rec.mapmodels.length(); j++) {
                    int idx = rec.mapmodels[j];
                    if (!ents.inrange(idx) || !ents[idx] || !ents[idx]->linked) continue;
                    const worldentity &m = *ents[idx];
                    for (int a = 0; a < 3; a++) {
                        rec.bbmin[a] = std::min(rec.bbmin[a], m.linkorigin[a]);
                        rec.bbmax[a] = std::max(rec.bbmax[a], m.linkorigin[a] + m.linksize[a]);
                    }
                }
                for (int a = 0; a < 3; a++) {
                    rec.bbmin[a] = std::max(rec.bbmin[a], co[a]);
                    rec.bbmax[a] = std::min(rec.bbmax[a], co[a] + s);
                }
            } else {
                removeall(rec.others, i);
            }
            if (rec.mapmodels.empty() && rec.others.empty()) freecubeentities(c);
        }
        if (c.ext && c.ext->entities) c.ext->entities->va = nullptr;
    }
}

} // namespace

void entityselectionbox(const worldentity &e, vec &origin, vec &size) {
    float r = float(entselradius);
    vec centre = e.o, radius = vec(r, r, r), c;
    if (model *m = loadedmapmodel(e, c, radius)) {
        if (m->collideradius) {
            c.x = c.y = 0;
            radius.x = radius.y = m->collideradius;
        }
        // Centre and half height are both half the collision height, so the box stands on the
        // entity's origin: 16 gives a box from 0 to 16.
        if (m->collideheight) c.z = radius.z = m->collideheight / 2;
        orientbox(c, radius, e.attr1);
        if (m->collide) c.z -= localplayer ? localplayer->headroom : 0;
        else radius = radius * 0.5f;
        centre = e.o + c;
    }
    origin = centre - radius;
    size = radius * 2.0f;
}

bool entitylinkbounds(const worldentity &e, int origin[3], int size[3]) {
    if (e.type == ET_EMPTY) return false;
    // Positions come from map files and the network: keep the integer conversion defined.
    int p[3];
    for (int a = 0; a < 3; a++) {
        float v = e.o[a];
        // NaN and infinity become 0. The limit of 2.0e9 leaves about 147 million below the largest
        // int for the offsets added afterwards.
        p[a] = std::isfinite(v) ? int(std::max(-2.0e9f, std::min(2.0e9f, v))) : 0;
    }
    vec c, r;
    if (loadedmapmodel(e, c, r)) {
        orientbox(c, r, e.attr1);
        for (int a = 0; a < 3; a++) {
            // The half extent goes up to the next whole unit, so even a flat model gets a size of
            // 2. A radius of 10.6 gives 11 and a size of 22.
            int ra = int(r[a]) + 1;
            origin[a] = p[a] + int(c[a]) - ra;
            size[a] = 2 * ra;
        }
        return true;
    }
    for (int a = 0; a < 3; a++) {
        origin[a] = p[a] - entselradius;
        size[a] = 2 * entselradius;
    }
    return true;
}

void relinkentity(bool add, int i) {
    growarray<worldentity *> *ents = entitylistornone();
    if (!ents || !ents->inrange(i) || !(*ents)[i] || !rootcubes) return;
    worldentity &e = *(*ents)[i];
    // A repeated add or removal ends here, which keeps an entity from being filed twice in the
    // same cube.
    if (bool(e.linked) == add) return;
    if (add) {
        if (!entitylinkbounds(e, e.linkorigin, e.linksize)) return;
        vec c, r;
        e.linkedasmodel = loadedmapmodel(e, c, r) != nullptr;
    }
    e.linked = add;
    int origin[3] = {0, 0, 0}, bo[3], br[3];
    for (int a = 0; a < 3; a++) {
        bo[a] = e.linkorigin[a];
        br[a] = e.linksize[a];
    }
    linkentityincubes(add, i, rootcubes, origin, worldheader.worldsize / 2, bo, br, nullptr);
    if (e.type == ET_LIGHT) flushlightcache(i);
    else if (add) relightentity(e, 8);
}

void relinkallentities() {
    growarray<worldentity *> *ents = entitylistornone();
    if (!ents) return;
    for (int i = 0; i < ents->length(); i++) relinkentity(true, i);
}

void freecubeentities(cube &c) {
    if (!c.ext || !c.ext->entities) return;
    growarray<worldentity *> *ents = entitylistornone();
    // Unlinking edits the very lists being emptied; each pass takes the last index off.
    while (ents && !ents->empty() && c.ext && c.ext->entities && !c.ext->entities->mapmodels.empty()) {
        cubeentlists *rec = c.ext->entities;
        int i = rec->mapmodels.last();
        // Popped before unlinking, so an index that is out of range or not linked cannot keep the
        // loop going. The unlink also clears the entity from the other cubes it touches and may
        // delete this very record, which is why the loop conditions look c.ext->entities up again.
        rec->mapmodels.pop();
        if (ents->inrange(i) && (*ents)[i] && (*ents)[i]->linked) relinkentity(false, i);
    }
    while (ents && !ents->empty() && c.ext && c.ext->entities && !c.ext->entities->others.empty()) {
        cubeentlists *rec = c.ext->entities;
        int i = rec->others.last();
        rec->others.pop();
        if (ents->inrange(i) && (*ents)[i] && (*ents)[i]->linked) relinkentity(false, i);
    }
    if (c.ext && c.ext->entities) {
        delete c.ext->entities;
        c.ext->entities = nullptr;
    }
}

void detachentity(worldentity &e) {
    if (!e.attached) return;
    e.attached->attached = nullptr;
    e.attached = nullptr;
}

void attachnearest(worldentity &e) {
    growarray<worldentity *> *ents = entitylistornone();
    if (!ents || e.type < ET_SPOTLIGHT) return;
    if (e.type >= ET_GAMESPECIFIC && !cliententities->canattach(e)) return;
    // Freeing the old partner first makes it a candidate again, so a repeated call can settle on
    // the same one.
    detachentity(e);
    worldentity *best = nullptr;
    float bestdist = 1e10f;
    for (int i = 0; i < ents->length(); i++) {
        worldentity *a = (*ents)[i];
        if (!a || a == &e || a->attached) continue;
        bool ok = e.type == ET_SPOTLIGHT ? a->type == ET_LIGHT
                                         : e.type >= ET_GAMESPECIFIC && cliententities->canattachto(e, *a);
        if (!ok) continue;
        float d = (a->o - e.o).magnitude();
        if (d < bestdist) {
            bestdist = d;
            best = a;
        }
    }
    // Only the nearest free candidate is held against the radius, limit included: with the default
    // 100, a light at 100 is paired and one at 120 is not.
    if (best && bestdist <= attachradius) {
        e.attached = best;
        best->attached = &e;
    }
}

void attachallentities() {
    growarray<worldentity *> *ents = entitylistornone();
    if (!ents) return;
    for (int i = 0; i < ents->length(); i++)
        if ((*ents)[i]) attachnearest(*(*ents)[i]);
}
