// The entity edit commands and queries, placing new entities and entity edits from other players.
#include "edit.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "../core/command.h"
#include "../core/engine.h"
#include "../world/mapfile.h"
#include "../world/mapmodel.h"
#include "../world/dynent.h"
#include "../world/physics.h"

// Edits the entities of the current map, either from script commands acting on the selection or
// from an edit that arrives with an index and values. Commands change entities through
// groupentityedit, which applies a small function across the selection, while entloop runs a
// script body per entity between an unlink and finishentityedit. Placing and pasting append
// entities that are still empty, record the undo step and only then give them their types, so that
// order matters. The clipboard, the focused index and the selection are shared state, and the
// script queries at the end read the focused or hovered entity.
growarray<mapentity> entclipboard;
// Grid size at the time of the copy; pasting divides the current grid by it, and 0 means no
// scaling.
int entclipboardgrid = 0;
// 0 leaves an entity where it is, 1 drops it, 2 puts it at the selected face, 3 does the face and
// then the drop.
VAR(entdrop, 0, 2, 3);
// At 1, entpush moves the player by the same step as the entities.
VAR(entitysurf, 0, 0, 1);

namespace {

// Type numbers are one byte on the record; a game that names every one still ends the search.
enum { MAXENTITYTYPES = 256 };

// A map with more entities than the loader takes could be saved but never loaded again.
bool roomforentities(int count) {
    // Counts list slots, so entities emptied by a delete still take up room.
    int have = cliententities ? cliententities->entitylist().length() : 0;
    if (have + count <= MAPMAXENTITIES) return true;
    consoleprint("too many entities (at most %d)", int(MAPMAXENTITIES));
    return false;
}

float camerayaw() {
    if (cameraent) return cameraent->yaw;
    return localplayer ? localplayer->yaw : 0;
}

// The remainder keeps the sign and the cast cuts the fraction, so the result lies within -359 to
// 359: 725.9 becomes 5 and -90.5 becomes -90. NaN and infinity give 0, because casting them to an
// integer is undefined.
int16_t attrvalue(float yaw) { return std::isfinite(yaw) ? int16_t(int(std::fmod(yaw, 360.0f))) : 0; }

bool finitevec(const vec &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool fitsattr(int a) { return a >= INT16_MIN && a <= INT16_MAX; }

// The selected face's axis, whatever the orient holds.
int selectionaxis(const editselection &sel) { return clampval(sel.orient, 0, 5) / 2; }

} // namespace

// Type numbers are taken to be consecutive from 0: the first null or empty name ends the search,
// so a gap would hide the types after it. Returns -1 when nothing matches.
int findentitytype(const char *name) {
    if (!cliententities) return -1;
    for (int t = 0; t < MAXENTITYTYPES; t++) {
        const char *known = cliententities->entitytypename(t);
        if (!known || !*known) break;
        if (!strcmp(known, name)) return t;
    }
    return -1;
}

// An unknown name comes back as ET_EMPTY, which the caller can't tell from a real match. Use
// findentitytype where the difference matters, as newent does.
int entitytypebyname(const char *name) {
    int t = findentitytype(name);
    if (t >= 0) return t;
    consoleprint("unknown entity type \"%s\"", name);
    return ET_EMPTY;
}

// The entity returned isn't in the entity list yet; the caller adds it, or gets null if none could
// be made. With local set, some attributes are replaced by the camera's yaw, so values that are
// already final, such as pasted ones, must come in with local false.
worldentity *createentity(bool local, const vec &o, int type, int a1, int a2, int a3, int a4) {
    if (!cliententities) return nullptr;
    worldentity *e = cliententities->makeentity();
    if (!e) return nullptr;
    e->o = o;
    e->attr1 = int16_t(a1);
    e->attr2 = int16_t(a2);
    e->attr3 = int16_t(a3);
    e->attr4 = int16_t(a4);
    e->attr5 = 0;
    e->type = uint8_t(type);
    e->reserved = 0;
    e->flags = 0;
    e->linked = 0;
    e->lightcolor = vec(1, 1, 1);
    if (local) {
        // The arguments move up one place to make room for the yaw, and a4 is lost. With a1 = 5
        // and a2 = 7, attr1 holds the yaw, attr2 is 5 and attr3 is 7. Copying starts from the top
        // so that no value is overwritten before it has moved.
        if (type == ET_MAPMODEL) {
            e->attr4 = e->attr3;
            e->attr3 = e->attr2;
            e->attr2 = e->attr1;
            e->attr1 = attrvalue(camerayaw());
        } else if (type == ET_PLAYERSTART)
            e->attr1 = attrvalue(camerayaw());
        cliententities->initnewentity(*e);
    }
    return e;
}

// A negative mode means the entdrop setting. The vector r is the clearance kept from the selected
// face, 4 units per axis unless the entity is a map model.
bool dropentitytofloor(worldentity &e, int mode) {
    if (mode < 0) mode = entdrop;
    vec r(4, 4, 4);
    if (e.type == ET_MAPMODEL) {
        if (model *m = acquiremodel(nullptr, e.attr2, false)) {
            vec c, radius;
            m->cachedbox(c, radius);
            orientbox(c, radius, e.attr1);
            // The box may be off centre, so the offset is added to the half size: a centre at -3
            // with radius 10 reaches 13 from the entity's origin. Height clearance is 0 for
            // models.
            r.x = std::fabs(c.x) + radius.x;
            r.y = std::fabs(c.y) + radius.y;
        }
        r.z = 0;
    }
    if (mode == 1) {
        // Lights keep their position in this mode only; mode 3 drops them too.
        if (e.type != ET_LIGHT && e.type != ET_SPOTLIGHT) dropentitypoint(e);
    } else if (mode == 2 || mode == 3) {
        // At the selected face: the middle of its grid cube, or of the selected corner's quarter.
        const editselection &sel = currentselection;
        // d is the axis the face looks along, u and v are the two that span it.
        int d = selectionaxis(sel), u = raxis[d], v = caxis[d], g = sel.grid;
        e.o = vec(float(sel.o[0]), float(sel.o[1]), float(sel.o[2]));
        e.o[u] += g / 2;
        e.o[v] += g / 2;
        if (sel.cxs == 1 && sel.cys == 1) {
            e.o[u] += sel.cx ? g / 2 : -(g / 2);
            e.o[v] += sel.cy ? g / 2 : -(g / 2);
        }
        // An odd orient is the far side of the cube. With the origin at 64, grid 32 and clearance
        // 4, the entity lands at 100 on the odd side and at 60 on the even one.
        if (sel.orient & 1) e.o[d] += g + r[d];
        else e.o[d] -= r[d];
        if (mode == 3) dropentitypoint(e);
    }
    return true;
}

void placenewentity(int type, int a1, int a2, int a3, int a4) {
    if (!cliententities || !localplayer || !roomforentities(1)) return;
    worldentity *e = createentity(true, localplayer->position, type, a1, a2, a3, a4);
    if (!e) return;
    // Has to run while the real type is still set, since the drop treats lights and map models
    // differently.
    dropentitytofloor(*e, -1);
    growarray<worldentity *> &ents = cliententities->entitylist();
    ents.add(e);
    int i = ents.length() - 1;
    // Recorded while still empty, so that undoing the placement empties it again.
    e->type = ET_EMPTY;
    toggleentityselection(i);
    makeentityundo();
    focusentity = i;
    // Giving the type back through the edit wrapper makes this the change that follows the undo
    // record.
    wrapentityedit(i, [&](worldentity &x) { x.type = uint8_t(type); });
}

// Everything is checked before the list is touched, so a refused edit changes nothing. An index
// inside the list overwrites that entity, one past the end extends the list. Returns false if the
// edit wasn't carried out.
bool applynetentityedit(int i, const vec &o, int type, int a1, int a2, int a3, int a4, bool local) {
    if (!cliententities) return false;
    // The list is padded up to the index: a bound the map format can hold keeps it from eating memory.
    if (i < 0 || i >= MAPMAXENTITIES) {
        consoleprint("entity edit refused: index %d out of range", i);
        return false;
    }
    // The range test comes first, because the type is stored in one byte: 300 would turn into 44.
    // ET_EMPTY is let through even if it has no name.
    if (type < 0 || type >= MAXENTITYTYPES || (type != ET_EMPTY && !*cliententities->entitytypename(type))) {
        consoleprint("entity edit refused: unknown type %d", type);
        return false;
    }
    // Attributes are stored in 16 bits, where 40000 would wrap to -25536.
    if (!finitevec(o) || !fitsattr(a1) || !fitsattr(a2) || !fitsattr(a3) || !fitsattr(a4)) {
        consoleprint("entity edit refused: a value out of range");
        return false;
    }
    growarray<worldentity *> &ents = cliententities->entitylist();
    if (i < ents.length()) {
        worldentity *e = ents[i];
        if (!e) return false;
        // Unlinked while the old position and type are still in place, linked again once the new
        // ones are written. Attachments are redone only when the type changes.
        relinkentity(false, i);
        bool changed = e->type != type;
        if (changed) detachentity(*e);
        e->type = uint8_t(type);
        e->o = o;
        e->attr1 = int16_t(a1);
        e->attr2 = int16_t(a2);
        e->attr3 = int16_t(a3);
        e->attr4 = int16_t(a4);
        relinkentity(true, i);
        if (changed) attachnearest(*e);
        return true;
    }
    // With 7 entities and index 10, slots 7, 8 and 9 are filled with empty ones so that the new
    // entity lands at 10. If making one fails, the padding added so far stays.
    while (ents.length() < i) {
        worldentity *pad = cliententities->makeentity();
        if (!pad) return false;
        pad->type = ET_EMPTY;
        ents.add(pad);
    }
    worldentity *e = createentity(local, o, type, a1, a2, a3, a4);
    if (!e) return false;
    ents.add(e);
    relinkentity(true, i);
    attachnearest(*e);
    return true;
}

// --- the commands ---

static void entset(char *name, int *a1, int *a2, int *a3, int *a4) {
    if (entityeditblocked()) return;
    int type = entitytypebyname(name);
    groupentityedit(entedithover, [&](worldentity &e) {
        e.type = uint8_t(type);
        e.attr1 = int16_t(*a1);
        e.attr2 = int16_t(*a2);
        e.attr3 = int16_t(*a3);
        e.attr4 = int16_t(*a4);
    });
}
COMMAND(entset, "siiii");

static void newent(char *name, int *a1, int *a2, int *a3, int *a4) {
    if (entityeditblocked()) return;
    int type = findentitytype(name);
    if (type < 0) {
        consoleprint("unknown entity type \"%s\"", name);
        return;
    }
    if (type != ET_EMPTY) placenewentity(type, *a1, *a2, *a3, *a4);
}
COMMAND(newent, "siiii");

static void attachent() {
    groupentityedit(entedithover, [](worldentity &e) { attachnearest(e); });
}
COMMAND(attachent, "");

static void dropent() {
    groupentityedit(entedithover, [](worldentity &e) { dropentitytofloor(e, -1); });
}
COMMAND(dropent, "");

static void delent() {
    int substitute;
    if (!beginentitygroup(entedithover, substitute)) return;
    // A deleted entity keeps its slot and only becomes empty, so the indices of the others stay
    // valid.
    applytoselectedentities([](worldentity &e) { e.type = ET_EMPTY; });
    selectedentities.setsize(0);
}
COMMAND(delent, "");

static void entpush(int *dir) {
    // Without this test an orient of -1 would divide to 0 and push along the x axis.
    if (entityeditblocked() || entorient < 0 || entorient > 5) return;
    int a = entorient / 2;
    // In float: neither the direction nor the product may wrap.
    float step = float(*dir) * float(currentselection.grid) * ((entorient & 1) ? -1 : 1);
    // A drag in progress has recorded its undo and owns the selection.
    groupentityedit(entmoving ? 0 : entedithover, [&](worldentity &e) { e.o[a] += step; });
    // Same axis and step as the entities, so the player keeps the same distance to them.
    if (entitysurf == 1 && localplayer) localplayer->position[a] += step;
}
COMMAND(entpush, "i");

// The product is taken in 64 bits and halved as an integer: origin 64, grid 16 and size 3 give 88,
// while grid 1 and size 3 give 65, without the half.
static float selectionmid(const editselection &sel, int axis) {
    return float(sel.o[axis] + int((long long)sel.grid * sel.s[axis] / 2));
}

static void entrotate(int *cw) {
    const editselection &sel = currentselection;
    int d = selectionaxis(sel);
    // A mirror on one face axis followed by a swap of both makes a quarter turn; which axis is
    // mirrored sets the direction. The orient's low bit reverses the choice for opposite faces. A
    // cw of 0 counts as positive.
    int m = (*cw >= 0) == bool(sel.orient & 1) ? caxis[d] : raxis[d];
    float mid = selectionmid(sel, m);
    vec s(float(sel.o[0]), float(sel.o[1]), float(sel.o[2]));
    groupentityedit(enteditundo, [&](worldentity &e) {
        // With origin 0 and mid 16, the point (4, 10) mirrored on the second axis becomes (4, 22),
        // and the swap makes it (22, 4). The swap is done relative to the selection's origin, or
        // the entities would be thrown across the map.
        e.o[m] -= 2 * (e.o[m] - mid);
        e.o = e.o - s;
        std::swap(e.o[raxis[d]], e.o[caxis[d]]);
        e.o = e.o + s;
    });
}
COMMAND(entrotate, "i");

static void entflip() {
    const editselection &sel = currentselection;
    int d = selectionaxis(sel);
    float mid = selectionmid(sel, d);
    groupentityedit(enteditundo, [&](worldentity &e) { e.o[d] -= 2 * (e.o[d] - mid); });
}
COMMAND(entflip, "");

static void entcopy() {
    if (entityeditblocked()) return;
    const editselection &sel = currentselection;
    vec origin(float(sel.o[0]), float(sel.o[1]), float(sel.o[2]));
    entclipboardgrid = sel.grid;
    entclipboard.setsize(0);
    for (int k = 0; k < selectedentities.length(); k++) {
        int i = selectedentities[k];
        worldentity *e = editentity(i);
        if (i < 0 || !e) continue;
        focusentity = i;
        // Copies the map part by value, so later edits or deletes don't reach the clipboard.
        // Positions are kept relative to the selection's origin.
        mapentity c = *e;
        c.o = c.o - origin;
        entclipboard.add(c);
    }
}
COMMAND(entcopy, "");

static void entpaste() {
    if (entityeditblocked() || entclipboard.empty() || !cliententities) return;
    if (!roomforentities(entclipboard.length())) return;
    const editselection &sel = currentselection;
    vec origin(float(sel.o[0]), float(sel.o[1]), float(sel.o[2]));
    // Copied at grid 16 and pasted at grid 32, an offset of 8 becomes 16.
    float m = entclipboardgrid > 0 ? float(sel.grid) / float(entclipboardgrid) : 1;
    // Cleared first, so that the undo step and the group edit below cover just the pasted
    // entities.
    selectedentities.setsize(0);
    growarray<worldentity *> &ents = cliententities->entitylist();
    int n = ents.length();
    for (int k = 0; k < entclipboard.length(); k++) {
        const mapentity &c = entclipboard[k];
        // Made empty: the types come with the group edit below, after the undo step.
        worldentity *e = createentity(false, origin + c.o * m, ET_EMPTY, c.attr1, c.attr2, c.attr3, c.attr4);
        // Stopping, rather than skipping, keeps entity n + k matched to clipboard entry k, which
        // the type assignment below relies on.
        if (!e) break;
        cliententities->initnewentity(*e);
        ents.add(e);
        selectentity(n + k);
    }
    // Recorded while the new entities are still empty: undoing the paste empties them again.
    makeentityundo();
    // Counts along with the group edit, which has to visit the selection in the order it was built
    // here.
    int j = 0;
    groupentityedit(0, [&](worldentity &e) {
        if (j < entclipboard.length()) e.type = entclipboard[j].type;
        j++;
    });
}
COMMAND(entpaste, "");

static void entloop(char *body) {
    if (entityeditblocked()) return;
    int substitute = -1;
    // With nothing selected, the hovered entity joins the selection for this loop, and
    // endentitygroup gets its index afterwards.
    if (selectedentities.empty() && editentity(hoveredentity)) {
        substitute = hoveredentity;
        selectentity(substitute);
        // No record of its own: the first change inside the body records the hovered entity.
        entundopending = hoveredentity != entundohover;
    }
    int resets = worldresets;
    bool reset = false;
    entloopdepth++;
    int saved = focusentity;
    for (int k = 0; k < selectedentities.length(); k++) {
        int i = selectedentities[k];
        worldentity *e = editentity(i);
        if (i < 0 || !e) continue;
        focusentity = i;
        // The body may change the type, so the old one is kept for finishentityedit.
        int oldtype = e->type;
        relinkentity(false, i);
        runscript(body);
        // A body that made or loaded a map freed every entity of the loop: look nothing up again.
        if (worldresets != resets || !editentity(i)) {
            reset = true;
            break;
        }
        finishentityedit(i, oldtype);
    }
    entloopdepth--;
    // After a reset the saved index would belong to the old map.
    focusentity = reset ? -1 : saved;
    if (!reset) endentitygroup(substitute);
}

// Runs the condition once for each entity that is neither empty nor selected yet, with focusentity
// set to it so that queries such as insel refer to it. A result above 0 adds it to the selection.
static void entselect(char *condition) {
    if (entityeditblocked() || !cliententities) return;
    int resets = worldresets;
    // Which entities are selected, kept in step with the selection (the condition may change it).
    std::vector<char> marked;
    int marklength = -1;
    for (int i = 0; i < cliententities->entitylist().length(); i++) {
        focusentity = i;
        worldentity *e = editentity(i);
        if (!e || e->type == ET_EMPTY) continue;
        // The table saves searching the selection for every entity. It is rebuilt when the
        // selection's length differs from the one noted or the index lies beyond the table; the
        // starting -1 forces the first build.
        if (marklength != selectedentities.length() || i >= int(marked.size())) {
            marked.assign(cliententities->entitylist().length(), 0);
            for (int k = 0; k < selectedentities.length(); k++)
                if (selectedentities[k] >= 0 && selectedentities[k] < int(marked.size())) marked[selectedentities[k]] = 1;
            marklength = selectedentities.length();
        }
        if (marked[i]) continue;
        int v = runscript(condition);
        if (worldresets != resets) return;
        // The condition can run any command, so the index is checked against the list again.
        if (v > 0 && i < cliententities->entitylist().length()) {
            selectentity(i);
            marked[i] = 1;
            marklength = selectedentities.length();
        }
    }
}

// --- the queries, bound to objects of their own ---

struct cmd_entget : ident {
    // Gives the focused entity as its type name and first four attributes, for instance "name 1 2
    // 3 4". Without a focused entity no result is set.
    static void run(cmd_entget *) {
        worldentity *e = editentity(focusentity);
        if (focusentity < 0 || !e || !cliententities) return;
        char text[128];
        snprintf(text, sizeof text, "%s %d %d %d %d", cliententities->entitytypename(e->type), e->attr1, e->attr2,
                 e->attr3, e->attr4);
        resultstring(text);
    }
    cmd_entget() : ident(ID_CCOMMAND, "entget", "", reinterpret_cast<identfun>(run), &ownedthunk<cmd_entget>::call, this) {
        insertident(name, *this);
    }
};

// A hovered entity counts as a selection of one. As a script is likely to change it next, its undo
// record is marked as pending, unless the hovered entity is the one in entundohover.
struct cmd_enthavesel : ident {
    static void run(cmd_enthavesel *) {
        int n = selectedentities.length();
        if (!n && hoveredentity >= 0) {
            n = 1;
            entundopending = hoveredentity != entundohover;
        }
        resultint(n);
    }
    cmd_enthavesel()
        : ident(ID_CCOMMAND, "enthavesel", "", reinterpret_cast<identfun>(run), &ownedthunk<cmd_enthavesel>::call, this) {
        insertident(name, *this);
    }
};

struct cmd_insel : ident {
    static void run(cmd_insel *) {
        worldentity *e = editentity(focusentity);
        if (focusentity < 0 || !e) return;
        resultint(pointinselection(currentselection, e->o) ? 1 : 0);
    }
    cmd_insel() : ident(ID_CCOMMAND, "insel", "", reinterpret_cast<identfun>(run), &ownedthunk<cmd_insel>::call, this) {
        insertident(name, *this);
    }
};

struct cmd_entloop : ident {
    // The "s" in the constructor must agree with the char * here and in the thunk, since the cast
    // to identfun removes the compiler's check.
    static void run(cmd_entloop *, char *body) { entloop(body); }
    cmd_entloop()
        : ident(ID_CCOMMAND, "entloop", "s", reinterpret_cast<identfun>(run), &ownedthunk<cmd_entloop, char *>::call, this) {
        insertident(name, *this);
    }
};

struct cmd_entselect : ident {
    static void run(cmd_entselect *, char *condition) { entselect(condition); }
    cmd_entselect()
        : ident(ID_CCOMMAND, "entselect", "s", reinterpret_cast<identfun>(run), &ownedthunk<cmd_entselect, char *>::call,
                this) {
        insertident(name, *this);
    }
};

// Constructing these registers the commands. They are static because each hands its own address to
// the command table.
static cmd_entget cmd_entget_instance;
static cmd_enthavesel cmd_enthavesel_instance;
static cmd_insel cmd_insel_instance;
static cmd_entloop cmd_entloop_instance;
static cmd_entselect cmd_entselect_instance;
