// World editing: edit mode and the cursor, the ten edit operations, undo, redo and the copy buffers,
// the heightmap brush, and the entity selection the cube editor reads. Edit mode's flag, the selection
// and new maps are world's (world/worldcommands.h); what edit draws on the HUD and the texture
// browser's refresh are declared where they are called (render/render.h, ui/ui.h).
#ifndef KM_EDIT_H
#define KM_EDIT_H

#include "../game/game.h"
#include "../render/render.h"
#include "../ui/ui.h"
#include "../world/entity.h"
#include "../world/entitylinks.h"
#include "../world/octree.h"
#include "../world/worldcommands.h"

// Axis tables: the face plane of axis d is spanned by raxis[d] and caxis[d]; d itself crosses it.
extern const int raxis[3]; // {1, 2, 0}
extern const int caxis[3]; // {2, 0, 1}

// --- edit mode, selection and cursor (editmode.cpp) ---
extern bool selactive;                 // a cube selection exists
extern int editgrid;                   // the grid size in world units
extern int gridpower, dragging, moving, passthroughsel, selectcorners, gridlookup, passthroughcube;
extern int cursorcube[3];              // origin of the grid cube under the cursor
extern int cursorcorner[3];            // the hit point in half-grid units
extern int cursorface;                 // the face of the cursor cube the ray enters
extern int dragstartcube[3], dragstartcorner[3];
void cubecancel();
void reorient();                       // the whole cursor face becomes the selected face
void forgetundoselection();            // the next edit records undo again
// Intersects the ray from the local player with the plane where coordinate d is planepos; target
// becomes the hit point less the handle, which the first call sets.
void dragplanehit(const vec &origin, const vec &ray, int d, float planepos, vec &handle, vec &target, bool first);
void drawboxface(int orient, vec o, vec s);
void drawbox(const vec &o, vec s, float g);
void drawfacegrid(int orient, vec o, vec s, float g);
int countselectedcubes(cube *children, const int origin[3], int size);
// The cursor and selection update of drawedithelpers without its drawing: the view ray out, true
// while an entity is under the cursor.
bool updateeditcursor(vec &ray);

// --- the ten edit operations (editops.cpp) ---
// Each takes its arguments, the selection (which some change) and local: a local edit is told to the
// game module first; a remote one (local clear) applies the sender's edit the same way.
struct copybuffer;
void pushfaces(int dir, int mode, editselection &sel, bool local);
void applytexture(int tex, int allfaces, editselection &sel, bool local);
void applymaterial(int mat, editselection &sel, bool local);
void flipselection(editselection &sel, bool local);
void copytobuffer(copybuffer *&holder, editselection &sel, bool local);
void pastefrombuffer(copybuffer *&holder, editselection &sel, bool local);
void rotateselection(int turns, editselection &sel, bool local);
void replacetextureall(int oldtex, int newtex, editselection &sel, bool local);
void deleteselection(editselection &sel, bool local);
// An edit that came from another player: every field is checked before any cube is touched; a refused
// one prints one line and changes nothing. holder is the sender's copy buffer.
bool applyremoteedit(int op, editselection &sel, int arg1, int arg2, copybuffer *&holder);
// The cube at (x along R, y along C, z inwards from the selected face) of the selection, looked up at
// size: grid subdivides down to the grid, -grid never subdivides.
cube &selectioncube(const editselection &sel, int x, int y, int z, int size);
// Invalidates and rebuilds the box o .. o + s x grid (and one unit around it on each axis in turn).
void refreshchangedbox(const int o[3], const int s[3], int grid);
void refreshchangedbox(const editselection &sel);
// A deep copy of the cube's shape, textures, children and material, and nothing else of its cubeinfo.
cube copycubetree(const cube &c);
extern int replaceoldtex, lastappliedtex, allfaces, invalidcubeguard, selectionsurf;

// --- undo, redo and the copy buffers (undo.cpp) ---
// A copied box of cubes: the selection's block header, then s[0] x s[1] x s[2] cells in selection
// order (layer z outermost, then y along C, then x along R), each owning its subtree.
struct cubeblock {
    int o[3], s[3], grid, orient;
    int cellcount() const { return s[0] * s[1] * s[2]; }
    cube *cells() { return reinterpret_cast<cube *>(this + 1); }
    const cube *cells() const { return reinterpret_cast<const cube *>(this + 1); }
};
static_assert(sizeof(cubeblock) % alignof(cube) == 0, "the cells follow the header");
struct undoentity {
    int index;
    mapentity e;
};
struct undorecord {
    int timestamp = 0;         // realmillis when made: one undo step takes all of the newest
    int *sizes = nullptr;      // per cell, the size of the world cube at that position then
    int numents = 0;
    cubeblock *block = nullptr;
    undoentity *ents = nullptr;
};
struct copybuffer {
    cubeblock *block = nullptr;
};
extern copybuffer *localcopybuffer;
extern editselection lastundoselection; // orient -1: none
extern int undomegs;
extern growarray<undorecord> undostack, redostack; // newest last
void captureundo();
void pushundorecord(const undorecord &r);
// One undo or redo: every newest record of from that shares its timestamp goes back into the world,
// and its inverse onto to; name is the word of "nothing more to %s".
void stepundo(growarray<undorecord> &from, growarray<undorecord> &to, const char *name);
// A new block of the selection's cubes, looked up at size (grid or -grid as selectioncube); none for
// a header that cannot be walked or a box of more than 4M cells.
cubeblock *copyblockfromworld(const editselection &sel, int size);
void freecubeblock(cubeblock *b);
int *blockcubesizes(const editselection &sel); // new[]; none as copyblockfromworld
void pasteblocktoworld(const undorecord &r);
void freeundorecord(undorecord &r);
void freecopybuffer(copybuffer *&holder);

// --- recent textures and the texture browser (texturebrowser.cpp) ---
struct g3d_callback;
extern int recenttexpos;  // where stepping and the browser are in recenttextures; -1 none
extern int texcycletime;  // ms the HUD strip still shows
extern int thumbtime;
// Drops entries past the slot count and second copies, then appends the missing slots in order.
void syncrecenttextures();
void movetexturetofront(); // the entry at recenttexpos to position 0; recenttexpos back to -1
// The selected face's texture of the selection's last cube; -1 for an empty selection.
int selectionfacetexture(const editselection &sel);
bool texturebrowsershown();
g3d_callback &texturebrowsergui(); // the browser's panel, as the gui pass fills it
float texturepanelalpha(); // of the HUD strip's thumbnails

// --- heightmap brush (heightmap.cpp) ---
extern int hmapedit, bypassheightmapcheck;
extern int hmapface;                   // the face the brush works on
extern bool hmaphit;                   // the cursor cube is a brush target this frame
// The brush: heights 0..8 by cell [x][y], the bounds of its cells one wider on each side (inverted
// after clearbrush), whether any cell is above 0; brushvert puts (brushx, brushy) on cell (33, 33).
extern int brushgrid[64][64];
extern int brushminx, brushminy, brushmaxx, brushmaxy;
extern bool brushpainted;
extern growarray<int> hmaptexlist;     // textures of faces that are not part of the heightmap
// The brush's test of a cube on a face: children that all collapse to empty leaves are collapsed;
// then the cube must be flat across the face's two axes with a texture not in the brush's list.
// Every cube passes while bypassheightmapcheck is 1.
bool heightmapcube(cube &c, int face);
void applyheightbrush(int dir);
// One application in its phases and its work state, so that tests can walk the columns themselves.
struct hmapparams {
    int d, dc, dcr, dr, fs, fg, hws;
    bool biasup, selecting;
    int gx, gy, gz;                     // work column (0, 0) on the face plane, and the cursor's layer
    int mx, my, nx, ny;                 // the columns that may change
    int bmx, bmy, bnx, bny;             // the columns under the brush
    int mz, nz;                         // depth bounds, world units
    int x0, y0, z0;                     // where the reading starts
    int changedmin[3], changedmax[3];
};
enum { hmappainted = 0x01, hmapnotheightmap = 0x02, hmaprecorded = 0x10 };
extern hmapparams hmapwork;
extern int hmapheights[64][64];        // by corner point: eighths of a grid cube
extern unsigned char hmapflags[64][64];
extern int hmaplayer[63][63];          // by column: the surface cube's layer
// The grid cube step layers above t (in the face's direction), when it is part of the heightmap.
cube *hmapcube(const int t[3], int step);
bool hmapbegin(int dir);               // guard, parameters and cleared grids; false: nothing to do
bool hmapreadcolumn(int x, int y, int &z); // true when the column was read and marked painted now
void hmapselectarea(int x, int y, int z);  // reads the column, and while selecting all it reaches
void hmapshape();                      // the brush pattern, or smoothing, on the height field
bool hmapsettlecolumn(int x, int y, int z, bool force); // settles and writes; true when it changed
void hmapapplycolumn(int x, int y, int z, bool force);  // and the neighbours that must follow
void hmapend();                        // refreshes the box of the cubes fetched

// --- entity editing: selection and undo (entityselection.cpp), commands (entitycommands.cpp), the
// edit-mode display (entitydisplay.cpp) ---
extern growarray<int> selectedentities;
extern int focusentity, hoveredentity, entorient, entediting, entmoving, entselsnap;
extern int entloopdepth;   // running group edits and entloop bodies
extern int entundohover;   // the hovered entity last recorded for undo
extern bool entundopending; // the selection changed since it was last recorded
extern bool entdragstart;  // the next drag step is the first of a drag
// Outside edit mode prints the edit-mode message; true also (silently) while entediting is 0.
bool entityeditblocked();
bool haveentityselection();
void selectentity(int i); // callers make sure it is not selected yet
// Removes the first occurrence of i or appends it; true when it is selected afterwards.
bool toggleentityselection(int i);
bool entityselected(int i);
void entcancel();
bool pointinselection(const editselection &sel, const vec &p);
// The cursor's entity each frame (-1 none) and the face of its box; true when one is hovered.
bool sethoverentity(int entity, int orient);
// Entity i of the game's list; none when the index is outside it.
worldentity *editentity(int i);
// The end of the per-entity wrapper: re-links, re-attaches when the type changed, tells the game.
void finishentityedit(int i, int oldtype);
// The per-entity wrapper: entity i unlinked while body(entity) changes it.
template <class F> void wrapentityedit(int i, F body) {
    worldentity *e = editentity(i);
    if (!e) return;
    int oldtype = e->type;
    relinkentity(false, i);
    body(*e);
    finishentityedit(i, oldtype);
}
// body on every selected entity, or on focusentity alone inside another group edit or an entloop body.
template <class F> void applytoselectedentities(F body) {
    if (entloopdepth > 0) {
        if (focusentity >= 0) wrapentityedit(focusentity, body);
        return;
    }
    entloopdepth++;
    int saved = focusentity;
    for (int k = 0; k < selectedentities.length(); k++) {
        int i = selectedentities[k];
        if (i < 0) continue;
        focusentity = i;
        wrapentityedit(i, body);
    }
    entloopdepth--;
    focusentity = saved;
}
// How a group edit finds its entities: the hovered one may stand in for an empty selection (with its
// own undo step), and the selection's state is recorded for undo first.
enum { entedithover = 1, enteditundo = 2 };
// The guard and the steps before a group edit; false when blocked. substitute is the hovered entity
// added for the command, -1 when none was.
bool beginentitygroup(int flags, int &substitute);
void endentitygroup(int substitute); // takes the substitute out again while the selection holds it
template <class F> void groupentityedit(int flags, F body) {
    int substitute;
    if (!beginentitygroup(flags, substitute)) return;
    applytoselectedentities(body);
    endentitygroup(substitute);
}
void captureentityundo(undorecord &r); // the selected entities' state into the record
void makeentityundo();                  // records the selection when it changed since last time
void entmovingchanged();
// Moves the selected entities along the ray while they are dragged.
void dragentities(const vec &ray);
// Draws the entity boxes and guides of edit mode.
void drawentityselection(const vec &ray, bool moving);
extern int entmovingshadow, showentradius;
// The radius and direction guides of one entity, while showentradius is set.
void drawentityradii(const worldentity &e);
// Before an undo record with entities goes back: selects them and records their present state.
void applyentityundo(undorecord &inverse, const undorecord &r);
// Puts back the entities of an undo record.
void pasteundoentities(const undorecord &r);

// --- entity edit commands (entitycommands.cpp) ---
extern growarray<mapentity> entclipboard; // positions relative to the selection at copy time
extern int entclipboardgrid, entdrop, entitysurf;
// The type of that name (-1 none) as the game names its types.
int findentitytype(const char *name);
// The same, printing the unknown-type message and giving 0 for a name the game does not know.
int entitytypebyname(const char *name);
// A new entity of the game's, not yet in the list; local ones take the camera's yaw and the game's defaults.
worldentity *createentity(bool local, const vec &o, int type, int a1, int a2, int a3, int a4);
// Places an entity by the drop mode (negative: entdrop); always true.
bool dropentitytofloor(worldentity &e, int mode);
void placenewentity(int type, int a1, int a2, int a3, int a4);
// An entity edit from another player: no undo, no selection change, the game is not told. Indices
// past the list pad it with empty entities; a refused edit prints one line and changes nothing.
bool applynetentityedit(int i, const vec &o, int type, int a1, int a2, int a3, int a4, bool local);

#endif
