// Edit mode, the cube selection and the edit cursor.
#include "edit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <SDL_opengl.h>

#include "../core/command.h"
#include "../core/engine.h"
#include "../render/worldrender.h"
#include "../world/dynent.h"
#include "../world/lightmap.h"
#include "../world/mapfile.h"
#include "../world/material.h"
#include "../world/physics.h"

// Holds edit mode's state and turns the view ray into a cursor cube, corner and face.
// drawedithelpers calls updateeditcursor first, which slides a grabbed box, drags entities, or
// finds the grid cube hit and updates currentselection; the drawing then uses the selection and
// the lookuporigin and lookupsize left behind. The hooks of dragging and moving only prepare, and
// later cursor frames do the spanning or sliding. Commands share this state, so whatever ends a
// drag or a move has to clear its flags together.
const int raxis[3] = {1, 2, 0};
// The tables are cyclic, r = (d + 1) % 3 and c = (d + 2) % 3: a z face, d = 2, spans x and y.
const int caxis[3] = {2, 0, 1};

// While moving is set, false also means that the box has not been grabbed yet; movecursorselection
// reads it that way.
bool selactive = false;
int editgrid = 8;
int cursorcube[3] = {0, 0, 0};
// Negative until the cursor has been on the world once, so a drag cannot start from nowhere.
int cursorcorner[3] = {-1, -1, -1};
int cursorface = 0;
int dragstartcube[3] = {0, 0, 0}, dragstartcorner[3] = {0, 0, 0};
// Kept between frames: the handle is the grid-rounded offset from the box's origin to the point
// where it was grabbed.
static vec movehandle, movetarget;

static vec tovec(const int v[3]) { return vec(float(v[0]), float(v[1]), float(v[2])); }

// The axis across the face and the two axes of its plane; an orient out of range reads as face 0.
static void cursorplane(int orient, int &d, int &r, int &c) {
    // Faces 2d and 2d + 1 cross axis d, the odd one on the high side: orient 5 gives d = 2, r = 0,
    // c = 1.
    d = orient >= 0 && orient < 6 ? orient >> 1 : 0;
    r = raxis[d];
    c = caxis[d];
}

// --- variables and their hooks ---

static bool dragunspanned = false; // a drag begun that no cursor frame has spanned yet
static void spanselection();

// Setting 1 stores the cursor as the drag's start and gives the selection the present grid and
// face. Its box is left alone until a cursor frame, or the release, calls spanselection.
VARF(dragging, 0, 0, 1, {
    if (dragging != 1) {
        // A click whose press and release fall in one frame still selects the cube it was on.
        if (dragunspanned) spanselection();
        return;
    }
    if (cursorcorner[0] < 0) return;
    for (int i = 0; i < 3; i++) {
        dragstartcorner[i] = cursorcorner[i];
        dragstartcube[i] = cursorcube[i];
    }
    currentselection.grid = editgrid;
    currentselection.orient = cursorface;
    dragunspanned = true;
});

// A move starts only with the cursor cube inside the selection, otherwise the variable drops back
// to 0. The point tested is one unit inside the cube on each axis, so it does not sit on a border
// of the box.
VARF(moving, 0, 0, 1, {
    if (moving != 1) return;
    vec p(float(cursorcube[0] + 1), float(cursorcube[1] + 1), float(cursorcube[2] + 1));
    moving = pointinselection(currentselection, p) ? 1 : 0;
    // The next cursor frame grabs the box where the cursor holds it.
    if (moving) selactive = false;
});

// The grid is held to half the world: in a valid world of size 1024, powers 10 to 13 all give 512.
// During a drag it stays, because the selection took its grid when the drag began.
VARF(gridpower, 2, 3, 13, {
    if (dragging) return;
    int ws = worldheader.worldsize;
    editgrid = isvalidworldsize(ws) && (1 << gridpower) >= ws ? ws / 2 : 1 << gridpower;
    cancelsel();
});

VAR(passthroughsel, 0, 0, 1);
VARFULL(editing, 1, 0, 0, nullptr, false); // read-only: the script's view of ineditmode
VAR(selectcorners, 0, 0, 1);
VAR(gridlookup, 0, 0, 1);
VAR(passthroughcube, 0, 1, 1);

// --- commands ---

static void edittoggle() {
    dynent *player = localplayer;
    if (!player || (player->clientstate != CS_ALIVE && player->clientstate != CS_EDITING)) return;
    // Permission is asked only on the way in, so a player who loses it can still leave edit mode.
    if (!ineditmode && clientnet && !clientnet->mayedit()) return;
    ineditmode = !ineditmode;
    if (!ineditmode) {
        player->clientstate = CS_ALIVE;
        player->position.z -= player->eyeheight;
        placebody(player, false);
    } else {
        // The game module is called while clientstate still has its old value, though ineditmode
        // is already set.
        if (gameclient) gameclient->editentered();
        player->clientstate = CS_EDITING;
    }
    selactive = false;
    moving = 0;
    forgetundoselection();
    dragging = 0;
    dragunspanned = false;
    entcancel();
    setkeyrepeat(ineditmode);
    entediting = editing = ineditmode ? 1 : 0;
    if (fullbright) buildlmtextures();
    if (clientnet) clientnet->sendeditmode(ineditmode);
}
COMMAND(edittoggle, "");

void forgetundoselection() { lastundoselection.orient = -1; }

// currentselection keeps its box here; with selactive clear, the next cursor frame that reaches a
// cube puts the cursor cube there.
void cubecancel() {
    selactive = false;
    dragging = 0;
    // Assigning dragging directly does not run its hook, so a pending span has to be dropped by
    // hand or a later release would still select it.
    dragunspanned = false;
    moving = 0;
    forgetundoselection();
}
COMMAND(cubecancel, "");

void cancelsel() {
    cubecancel();
    entcancel();
}
COMMAND(cancelsel, "");

// Corner extents count half grid steps, so a face 3 cubes wide gets cx 0 and cxs 6.
void reorient() {
    editselection &sel = currentselection;
    int d, r, c;
    cursorplane(cursorface, d, r, c);
    sel.cx = 0;
    sel.cy = 0;
    sel.cxs = sel.s[r] * 2;
    sel.cys = sel.s[c] * 2;
    sel.orient = cursorface;
}
COMMAND(reorient, "");

// Grows the box just enough to take in the cursor cube and never shrinks it. With grid 8, origin
// 16 and 2 cubes, a cursor at 0 gives origin 0 and 4 cubes; a cursor at 40 keeps the origin and
// gives (40 - 16) / 8 + 1 = 4.
static void selextend() {
    if (editblocked(true)) return;
    editselection &sel = currentselection;
    if (sel.grid <= 0) return;
    for (int i = 0; i < 3; i++) {
        if (cursorcube[i] < sel.o[i]) {
            sel.s[i] += (sel.o[i] - cursorcube[i]) / sel.grid;
            sel.o[i] = cursorcube[i];
        } else if (cursorcube[i] >= sel.o[i] + sel.s[i] * sel.grid)
            sel.s[i] = (cursorcube[i] - sel.o[i]) / sel.grid + 1;
    }
}
COMMAND(selextend, "");

// The result can be negative: updateeditcursor stores -mag when the selection lies in a single
// cube larger than the grid.
static void havesel() { resultint(selactive ? selectedcubecount : 0); }
COMMAND(havesel, "");

bool editblocked(bool skipviewtest) {
    if (!ineditmode) {
        consoleprint("operation only allowed in edit mode");
        return true;
    }
    // Selected entities may be far from the cube selection, so its visibility does not decide for
    // them.
    if (skipviewtest || selectedentities.length()) return false;
    const editselection &sel = currentselection;
    vec centre;
    float radius = 0;
    for (int i = 0; i < 3; i++) {
        float half = sel.s[i] * sel.grid / 2.0f;
        centre[i] = sel.o[i] + half;
        if (half > radius) radius = half;
    }
    if (spherevisibility(radius, centre) == VIS_OUTSIDE) {
        consoleprint("selection not in view");
        return true;
    }
    return false;
}

void dragplanehit(const vec &origin, const vec &ray, int d, float planepos, vec &handle, vec &target, bool first) {
    // A ray parallel to the plane never meets it; handle and target then keep their earlier
    // values.
    if (!localplayer || ray[d] == 0) return;
    const vec &p = localplayer->position;
    vec hit = p + ray * ((planepos - p[d]) / ray[d]);
    target = hit;
    if (first) handle = hit - origin;
    // On the first call this gives back origin itself, since the handle is hit - origin.
    target = target - handle;
}

// Counts the leaves that overlap currentselection, a partly covered one as a whole. children is a
// group of eight cubes of the given size starting at origin, and each level down halves the size.
int countselectedcubes(cube *children, const int origin[3], int size) {
    const editselection &sel = currentselection;
    int box[3] = {sel.s[0] * sel.grid, sel.s[1] * sel.grid, sel.s[2] * sel.grid};
    int mask = octantmask(origin, size, sel.o, box), count = 0;
    for (int i = 0; i < 8; i++) {
        if (!(mask & (1 << i))) continue;
        if (!children[i].children || size <= 1) {
            count++;
            continue;
        }
        int o[3];
        for (int e = 0; e < 3; e++) o[e] = origin[e] + octabit(i, e) * size;
        count += countselectedcubes(children[i].children, o, size / 2);
    }
    return count;
}

// --- the cursor ---

// A point of the world as a lookup may take it: every coordinate in [0, world size - 1]; anything
// else (not a number too) goes to the nearest side.
static int worldcoord(float v, int ws) {
    // Both tests are negated because comparisons with NaN are false: NaN fails v >= 0 and ends at
    // 0.
    if (!(v >= 0)) return 0;
    if (!(v < ws - 1)) return ws - 1;
    return int(v);
}

// v truncated and rounded down to a multiple of g; fallback for a value no int can hold.
static int gridfloor(float v, int g, int fallback) {
    // The mask needs g to be a power of two: with g = 8, 37.6 gives 32 and -3 gives -8.
    return std::isfinite(v) && std::fabs(v) < 1e9f ? int(v) & -g : fallback;
}

// Slides the grabbed selection in the plane of the cursor face, in whole grid steps.
static void movecursorselection(const vec &ray) {
    editselection &sel = currentselection;
    int g = sel.grid, od, r, c;
    cursorplane(cursorface, od, r, c);
    vec origin = tovec(sel.o);
    float planepos = float(sel.o[od] + (cursorface & 1) * g * sel.s[od]);
    bool first = !selactive;
    dragplanehit(origin, ray, od, planepos, movehandle, movetarget, first);
    if (first) {
        // Rounding the handle keeps the box from jumping when grabbed. With grid 8, origin 16 and
        // a hit at 29, the handle 13 becomes 8 and the target 21, which floors to 16 again; the
        // box steps to 24 once the hit reaches 32.
        movetarget = movetarget + movehandle;
        for (int i = 0; i < 3; i++) movehandle[i] = float(gridfloor(movehandle[i], g, 0));
        movetarget = movetarget - movehandle;
        selactive = true;
    }
    // Kept inside the world, where every edit of the box can reach its cubes.
    int ws = worldheader.worldsize;
    for (int axis : {r, c}) {
        // A target that is not finite or is too large leaves the box where it is on this axis.
        int e = gridfloor(movetarget[axis], g, sel.o[axis]);
        int top = ws - sel.s[axis] * g;
        // The lower bound comes last: for a box wider than the world top is negative, and the
        // origin still ends at 0.
        if (e > top) e = top & -g;
        if (e < 0) e = 0;
        sel.o[axis] = e;
    }
}

// The shared test of the heightmap brush, when it applies to the cube under the cursor.
static bool heightmaptarget(cube *c, int mag, const vec &ray) {
    // mag is 0 when the cube found is smaller than the grid, and such a cube is no brush target.
    if (mag <= 0 || hmapedit != 1 || hmapface < 0 || hmapface > 5) return false;
    // The brush face must look towards the player: a ray going down, z below 0, fits the odd face
    // 5 and not face 4.
    if ((ray[hmapface >> 1] < 0) != bool(hmapface & 1)) return false;
    if (bypassheightmapcheck) return true;
    return c && heightmapcube(*c, hmapface);
}

// Both end cubes belong to the box: a start at 8 and a cursor at 32 with grid 8 give origin 8 and
// 4 cubes, whichever end comes first.
static void spanselection() {
    dragunspanned = false;
    editselection &sel = currentselection;
    int g = sel.grid > 0 ? sel.grid : editgrid;
    for (int i = 0; i < 3; i++) {
        sel.o[i] = std::min(dragstartcube[i], cursorcube[i]);
        sel.s[i] = std::abs(dragstartcube[i] - cursorcube[i]) / g + 1;
    }
    int d, r, c;
    cursorplane(sel.orient, d, r, c);
    int *starts[2] = {&sel.cx, &sel.cy}, *extents[2] = {&sel.cxs, &sel.cys};
    const int axes[2] = {r, c};
    // Corners 5 to 8 along an axis give start 4 and extent 6 for whole cubes, or start 5 and
    // extent 4 with selectcorners. Only the low bit of the start is kept, as the offset of 0 or 1
    // half steps from the box's origin.
    for (int k = 0; k < 2; k++) {
        int lo = std::min(cursorcorner[axes[k]], dragstartcorner[axes[k]]);
        int hi = std::max(cursorcorner[axes[k]], dragstartcorner[axes[k]]);
        if (!selectcorners) {
            *starts[k] = lo & ~1;
            *extents[k] = (hi & ~1) - *starts[k] + 2;
        } else {
            *extents[k] = hi - lo + 1;
            *starts[k] = lo;
        }
        *starts[k] &= 1;
    }
    selactive = true;
}

bool updateeditcursor(vec &ray) {
    editselection &sel = currentselection;
    int ws = worldheader.worldsize;
    // The early return still hands out a usable direction, which drawedithelpers passes on to the
    // entity drawing.
    ray = vec(0, 0, -1);
    if (!localplayer || !rootcubes || !isvalidworldsize(ws)) return false;
    // A grid left from a larger world would span more than this one.
    if (editgrid >= ws) editgrid = ws / 2;
    if (sel.grid <= 0) sel.grid = editgrid;
    const vec &player = localplayer->position;

    vec target = aimpoint;
    if (!pointinworld(target))
        for (int i = 0; i < 3; i++) target[i] = std::max(0.0f, std::min(float(ws), target[i]));
    ray = target - player;
    float len = ray.magnitude();
    if (len > 0 && std::isfinite(len)) ray = ray * (1 / len);

    hmaphit = false;
    // Moving a box or entities returns before the ray is cast, so the cursor cube and face stay
    // those of the frame before.
    if (moving) {
        movecursorselection(ray);
        return false;
    }
    if (entmoving) {
        dragentities(ray);
        return false;
    }

    int mode = rayskipstart;
    if (!dragging && entediting) mode |= rayentboxes;
    if (ineditmode && showmat) mode |= raymaterials;
    if (passthroughcube) mode |= raypass;
    vec hitpos;
    int boxface = 0, entity = -1;
    float wdist = castraypick(player, ray, hitpos, 0, mode, editgrid, boxface, entity);

    // The selection box stops the cursor before the world behind it; a box entered behind the
    // player (who stands inside it) does not.
    bool onselection = false, selectionhit = false;
    float sdist = 0;
    if ((selactive || dragging) && !passthroughsel) {
        vec bo = tovec(sel.o);
        vec bs(float(sel.s[0] * sel.grid), float(sel.s[1] * sel.grid), float(sel.s[2] * sel.grid));
        selectionhit = rayboxhit(bo, bs, player, ray, sdist, cursorface) && sdist >= 0;
        if (selectionhit && sdist < wdist) {
            wdist = sdist;
            entity = -1;
            onselection = true;
        }
    }

    if (sethoverentity(entity, boxface)) {
        // Zero extents make a cube edit touch nothing while an entity is under the cursor; an
        // active selection is kept.
        if (!selactive) {
            selectedcubecount = 0;
            sel.s[0] = sel.s[1] = sel.s[2] = 0;
        }
        return true;
    }
    // An entity box that is not hovered is no surface for the cube cursor: the world behind it is
    // (the box of the player start would otherwise float a selection over the floor).
    if (entity >= 0) {
        wdist = castraypick(player, ray, hitpos, 0, mode & ~rayentboxes, editgrid, boxface, entity);
        // selectionhit is tested again because the entity box may have been nearer than the
        // selection, while the world behind it is not.
        if (selectionhit && sdist < wdist) {
            wdist = sdist;
            onselection = true;
        }
    }

    int w[3];
    // A tenth of a unit past the hit puts the point inside the cube that was struck, not on its
    // face.
    for (int i = 0; i < 3; i++) w[i] = worldcoord(player[i] + ray[i] * (wdist + 0.1f), ws);
    cube *c = findcubeat(w[0], w[1], w[2], 0);
    if (gridlookup && !dragging && !moving && !selactive && hmapedit != 1) editgrid = lookupsize;
    int mag = lookupsize / editgrid;
    // Makes lookuporigin the grid cube around w. A size 64 cube at 64 with grid 16 and w = 100
    // gives 64 + (36 / 16) * 16 = 96; a smaller cube at 40 with grid 32 gives 32.
    if (editgrid < lookupsize)
        for (int i = 0; i < 3; i++) lookuporigin[i] += ((w[i] - lookuporigin[i]) / editgrid) * editgrid;
    else if (lookupsize < editgrid)
        for (int i = 0; i < 3; i++) lookuporigin[i] &= -editgrid;
    lookupsize = editgrid;

    // The selection test above also writes cursorface, even when the world is nearer, so here the
    // face is taken anew from the grid cube.
    if (!onselection) {
        vec co = tovec(lookuporigin);
        float dist = 0;
        rayboxhit(co, vec(float(editgrid), float(editgrid), float(editgrid)), player, ray, dist, cursorface);
    }
    for (int i = 0; i < 3; i++) {
        // With grid 16, w = 100 gives 12 and w = 105 gives 13, the two halves of the cube at 96.
        cursorcorner[i] = (w[i] * 2) / editgrid;
        cursorcube[i] = lookuporigin[i];
    }

    if (heightmaptarget(c, mag, ray)) {
        hmaphit = true;
        cursorface = hmapface;
    }

    // Without a drag or an active selection the cursor cube itself becomes the selection, so edit
    // commands act on it.
    if (dragging) spanselection();
    else if (!selactive) {
        for (int i = 0; i < 3; i++) {
            sel.o[i] = cursorcube[i];
            sel.s[i] = 1;
        }
        sel.cx = 0;
        sel.cxs = 2;
        sel.cy = 0;
        sel.cys = 2;
        sel.grid = editgrid;
        sel.orient = cursorface;
    }

    int d, r, cc;
    cursorplane(sel.orient, d, r, cc);
    // Bit 0 is the half of the cube along r and bit 1 the half along c, giving 0 to 3; pushfaces
    // moves this corner in mode 2.
    sel.corner = (cursorcorner[r] - (cursorcube[r] * 2) / editgrid) + 2 * (cursorcorner[cc] - (cursorcube[cc] * 2) / editgrid);

    const int root[3] = {0, 0, 0};
    selectedcubecount = countselectedcubes(rootcubes, root, ws / 2);
    // A size 64 cube under a grid of 16 is reported as -4, which tells it from one cube of grid
    // size.
    if (mag > 1 && selectedcubecount == 1) selectedcubecount = -mag;
    return false;
}

// --- drawing ---

static void nudgeface(int orient, vec &o, float extent) {
    int d, r, c, side = orient & 1;
    cursorplane(orient, d, r, c);
    // With outline on, the face moves 0.2 units outwards: up the axis for a high face, down for a
    // low one.
    float nudge = outline ? (side ? 0.2f : -0.2f) : 0;
    o[d] += side * extent + nudge;
}

void drawboxface(int orient, vec o, vec s) {
    int d, r, c;
    cursorplane(orient, d, r, c);
    nudgeface(orient, o, s[d]);
    glBegin(GL_POLYGON);
    glVertex3f(o.x, o.y, o.z);
    o[r] += s[r];
    glVertex3f(o.x, o.y, o.z);
    o[c] += s[c];
    glVertex3f(o.x, o.y, o.z);
    o[r] -= s[r];
    glVertex3f(o.x, o.y, o.z);
    glEnd();
    statextraverts += 4;
}

void drawbox(const vec &o, vec s, float g) {
    s = s * g;
    for (int i = 0; i < 6; i++) drawboxface(i, o, s);
}

// s counts cells here, unlike in drawboxface. Each loop steps before it draws, so the lines along
// the two starting edges are left out: 3 by 2 cells make 5 lines.
void drawfacegrid(int orient, vec o, vec s, float g) {
    int d, r, c;
    cursorplane(orient, d, r, c);
    nudgeface(orient, o, s[d] * g);
    float startr = o[r], startc = o[c];
    int nr = int(s[r]), nc = int(s[c]);
    glBegin(GL_LINES);
    for (int i = 0; i < nr; i++) {
        o[r] += g;
        glVertex3f(o.x, o.y, o.z);
        o[c] += s[c] * g;
        glVertex3f(o.x, o.y, o.z);
        o[c] = startc;
    }
    for (int i = 0; i < nc; i++) {
        o[c] += g;
        o[r] = startr;
        glVertex3f(o.x, o.y, o.z);
        o[r] += s[r] * g;
        glVertex3f(o.x, o.y, o.z);
    }
    glEnd();
    statextraverts += 2 * int(s[r] + s[c]);
}

void drawedithelpers() {
    vec ray;
    bool hovering = updateeditcursor(ray);
    const editselection &sel = currentselection;

    glEnable(GL_BLEND);
    // Colours are added to what is on screen, so the dark ones below show as faint tints.
    glBlendFunc(GL_ONE, GL_ONE);
    drawentityselection(ray, entmoving != 0);
    glEnable(GL_POLYGON_OFFSET_LINE);

    if (!moving && !hovering) {
        if (hmapedit == 1) glColor3ub(0, hmaphit ? 255 : 40, 0);
        else glColor3ub(120, 120, 120);
        float ls = float(lookupsize);
        drawboxface(cursorface, tovec(lookuporigin), vec(ls, ls, ls));
    }

    if (selactive) {
        vec o = tovec(sel.o), s = tovec(sel.s);
        glColor3ub(50, 50, 50);
        drawfacegrid(sel.orient, o, s, float(sel.grid));

        glColor3ub(200, 0, 0);
        // The marker at the selection's origin is a quarter of the grid wide, at most 2 units:
        // grid 4 gives 1, grid 8 and up give 2.
        float m = std::min(editgrid * 0.25f, 2.0f);
        drawbox(o - vec(m / 2, m / 2, m / 2), vec(m, m, m), 1);

        glColor3ub(200, 200, 200);
        int d, r, c;
        cursorplane(sel.orient, d, r, c);
        vec fo = o, fs = s;
        // Corner offsets and extents are half grid steps, hence the factor 0.5.
        fo[r] += sel.cx * editgrid * 0.5f;
        fo[c] += sel.cy * editgrid * 0.5f;
        fs[r] = sel.cxs * editgrid * 0.5f;
        fs[c] = sel.cys * editgrid * 0.5f;
        fs[d] *= editgrid;
        drawboxface(sel.orient, fo, fs);

        glColor3ub(0, 0, 120);
        drawbox(o, s, float(sel.grid));
    }

    glDisable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_BLEND);
}
