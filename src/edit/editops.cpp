// The ten world edit operations, the rebuild of the box they touch, the checked entry point for
// edits of other players, and their script commands.
#include "edit.h"

#include <utility>

#include "../core/engine.h"
#include "../render/geometry.h"
#include "../render/shader.h"
#include "../world/dynent.h"
#include "../world/faces.h"
#include "../world/mapfile.h"
#include "../world/material.h"
#include "../world/remip.h"

int replaceoldtex = -1, lastappliedtex = 0;
VAR(invalidcubeguard, 0, 1, 1);
VAR(selectionsurf, 0, 0, 1);
VAR(allfaces, 0, 0, 1);

// The selection of the last local texture edit: a run of one-face edits on it keeps replaceoldtex.
static editselection texeditselection;

static bool worldready() { return rootcubes && isvalidworldsize(worldheader.worldsize); }
static bool validorient(int orient) { return orient >= 0 && orient <= 5; }

static void notify(const editselection &sel, editopcode op, int arg1 = 0, int arg2 = 0) {
    if (gameclient) gameclient->editnotify(sel, op, arg1, arg2);
}

cube &selectioncube(const editselection &sel, int x, int y, int z, int size) {
    int d = sel.orient >> 1, p[3] = {sel.o[0], sel.o[1], sel.o[2]};
    p[raxis[d]] += x * sel.grid;
    p[caxis[d]] += y * sel.grid;
    if (sel.orient & 1) p[d] += (sel.s[d] - 1) * sel.grid;
    cube *c = findneighbourcube(p[0], p[1], p[2], -z * sel.grid, size, sel.orient, size > 0 ? lookupsplit : lookupreadonly);
    if (c) return *c;
    // Only without a world; the walks below never get here.
    static cube nowhere;
    nowhere = cube{};
    return nowhere;
}

// Every cube of the selection at size, layer z (from the selected face inwards) outermost, then y
// along C, then x along R.
template <class F> static void forselectioncubes(const editselection &sel, int size, F f) {
    if (!worldready() || !validorient(sel.orient)) return;
    int d = sel.orient >> 1;
    for (int z = 0; z < sel.s[d]; z++)
        for (int y = 0; y < sel.s[caxis[d]]; y++)
            for (int x = 0; x < sel.s[raxis[d]]; x++) f(selectioncube(sel, x, y, z, size), x, y, z);
}

// --- change refresh ---

// Frees what the renderer and the entity links built from the cubes overlapping the box, so that the
// next build makes it again.
static void invalidatebox(cube *group, const int origin[3], int size, const int bo[3], const int bs[3]) {
    int mask = octantmask(origin, size, bo, bs);
    for (int i = 0; i < 8; i++) {
        if (!(mask & (1 << i))) continue;
        cube &c = group[i];
        int co[3] = {origin[0] + octabit(i, 0) * size, origin[1] + octabit(i, 1) * size, origin[2] + octabit(i, 2) * size};
        if (c.ext) {
            if (c.ext->va) {
                bool merged = arrayholdsmerges(c.ext->va);
                freevertexarray(c.ext->va, 1);
                c.ext->va = nullptr;
                if (merged) discardmerges(c);
            }
            freecubeentities(c);
        }
        if (!c.children) {
            // A moved or reshaped cube must not keep the collision volume of where it was.
            dropcubeplanes(&c);
            markbrightsurfaces(c);
        } else
            // Every level down to the leaves: a fine cube must not lose its children to a refresh.
            invalidatebox(c.children, co, size / 2, bo, bs);
    }
}

static int clampint(long long v) { return v < -(1 << 30) ? -(1 << 30) : v > (1 << 30) ? (1 << 30) : int(v); }

void refreshchangedbox(const int o[3], const int s[3], int grid) {
    if (!s[0] && !s[1] && !s[2]) return;
    if (!worldready()) return;
    int origin[3] = {0, 0, 0};
    for (int d = 0; d < 3; d++) {
        int bo[3], bs[3];
        for (int i = 0; i < 3; i++) {
            bo[i] = o[i];
            bs[i] = clampint((long long)s[i] * grid);
        }
        bo[d] -= 1;
        bs[d] += 2;
        invalidatebox(rootcubes, origin, worldheader.worldsize / 2, bo, bs);
    }
    bool was = betweenframes;
    betweenframes = false;
    buildvertexarrays();
    betweenframes = was;
    prepmatsurfs();
    resetwaterstate();
    relinkallentities();
}
void refreshchangedbox(const editselection &sel) { refreshchangedbox(sel.o, sel.s, sel.grid); }

// --- cube trees ---

static int commonmaterial(const cube &c) {
    if (!c.children) return c.ext ? c.ext->material : 0;
    int m = commonmaterial(c.children[7]);
    for (int i = 0; i < 7; i++)
        if (commonmaterial(c.children[i]) != m) return 0;
    return m;
}

cube copycubetree(const cube &c) {
    cube n = c;
    n.children = nullptr;
    n.ext = nullptr;
    if (c.children) {
        n.children = alloccubegroup(emptyedgeword);
        for (int i = 0; i < 8; i++) n.children[i] = copycubetree(c.children[i]);
    } else if (c.ext && c.ext->material)
        ensurecubeinfo(n).material = c.ext->material;
    return n;
}

// Face -1: all six faces. find: a run of one-face edits is still looking for the one texture it
// replaced; a second texture met ends the search.
static void settexturetree(cube &c, int tex, int face, bool &find) {
    if (face < 0)
        for (int i = 0; i < 6; i++) c.tex[i] = (unsigned short)tex;
    else {
        int i = collapsededgeof(c, face);
        if (find) {
            if (replaceoldtex < 0) replaceoldtex = c.tex[i];
            else if (c.tex[i] != replaceoldtex) find = false;
        }
        c.tex[i] = (unsigned short)tex;
    }
    if (c.children)
        for (int i = 0; i < 8; i++) settexturetree(c.children[i], tex, face, find);
}

static void setmaterialtree(cube &c, int mat) {
    if (c.children) {
        for (int i = 0; i < 8; i++) setmaterialtree(c.children[i], mat);
        return;
    }
    if (mat) ensurecubeinfo(c).material = (unsigned char)mat;
    else if (c.ext) c.ext->material = 0;
}

static void replacetexturetree(cube &c, int oldtex, int newtex) {
    for (int i = 0; i < 6; i++)
        if (c.tex[i] == oldtex) c.tex[i] = (unsigned short)newtex;
    if (c.children)
        for (int i = 0; i < 8; i++) replacetexturetree(c.children[i], oldtex, newtex);
}

static unsigned int invertedword(unsigned int w) {
    if (!w) return 0;
    unsigned int r = 0;
    for (int k = 0; k < 4; k++) {
        unsigned char e = (w >> (8 * k)) & 0xFF;
        r |= (unsigned int)makeedge(8 - edgehigh(e), 8 - edgelow(e)) << (8 * k);
    }
    return r;
}
static unsigned int wordbytes(unsigned int w, int a, int b, int c, int d) {
    auto at = [w](int k) { return (w >> (8 * k)) & 0xFF; };
    return at(a) | (at(b) << 8) | (at(c) << 16) | (at(d) << 24);
}

// Mirrors a cube across the middle of axis d.
static void flipcubetree(cube &c, int d) {
    std::swap(c.tex[2 * d], c.tex[2 * d + 1]);
    setedgeword(c, d, invertedword(edgeword(c, d)));
    // The C word's x index and the R word's y index run along d.
    setedgeword(c, caxis[d], wordbytes(edgeword(c, caxis[d]), 1, 0, 3, 2));
    setedgeword(c, raxis[d], wordbytes(edgeword(c, raxis[d]), 2, 3, 0, 1));
    if (c.children) {
        for (int n = 0; n < 8; n++)
            if (n & (1 << d)) std::swap(c.children[n], c.children[n - (1 << d)]);
        for (int n = 0; n < 8; n++) flipcubetree(c.children[n], d);
    }
}

// A quarter turn about axis d: the point at (r, k) along (R, C) goes to (8 - k, r).
static void rotatecubetree(cube &c, int d) {
    int r = raxis[d], k = caxis[d];
    unsigned int wd = edgeword(c, d), wr = edgeword(c, r), wc = edgeword(c, k);
    setedgeword(c, d, wordbytes(wd, 2, 0, 3, 1));
    setedgeword(c, r, invertedword(wordbytes(wc, 0, 2, 1, 3)));
    setedgeword(c, k, wordbytes(wr, 1, 3, 0, 2));
    unsigned short t[6];
    for (int i = 0; i < 6; i++) t[i] = c.tex[i];
    c.tex[2 * r] = t[2 * k + 1];
    c.tex[2 * r + 1] = t[2 * k];
    c.tex[2 * k] = t[2 * r];
    c.tex[2 * k + 1] = t[2 * r + 1];
    if (c.children) {
        int row = 1 << r, col = 1 << k;
        for (int u = 0; u <= (1 << d); u += 1 << d) {
            cube *g = c.children;
            cube old = g[u];
            g[u] = g[u + col];
            g[u + col] = g[u + col + row];
            g[u + col + row] = g[u + row];
            g[u + row] = old;
        }
        for (int n = 0; n < 8; n++) rotatecubetree(c.children[n], d);
    }
}

// --- the operations ---

// Moves corner (x, y, side) of the face of axis d by dir along d, with every corner of that face
// standing at the same place.
static void pushcornerdepth(cube &c, int d, int x, int y, int side, int dir) {
    int v[3];
    readcubecorner(c, d, x, y, side, v);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            int w[3];
            readcubecorner(c, d, i, j, side, w);
            if (w[0] != v[0] || w[1] != v[1] || w[2] != v[2]) continue;
            unsigned char &e = c.edges[4 * d + i + 2 * j];
            int lo = edgelow(e), hi = edgehigh(e);
            if (side) {
                hi = clampval(hi + dir, 0, 8);
                if (dir < 0 && hi < lo) lo = hi;
            } else {
                lo = clampval(lo + dir, 0, 8);
                if (dir > 0 && hi < lo) hi = lo;
            }
            e = makeedge(lo, hi);
        }
}

// Puts back, one edge at a time, the pushed edges of axis d that leave the cube non-convex.
static void guardconvexity(cube &c, int d, unsigned int bak) {
    unsigned int pushed = edgeword(c, d);
    for (int k = 0; k < 4; k++) {
        unsigned int mask = 0xFFu << (8 * k);
        if (!((pushed ^ bak) & mask)) continue;
        unsigned int tried = (bak & ~mask) | (pushed & mask);
        setedgeword(c, d, tried);
        if (cubeisconvex(c)) bak = tried;
    }
    setedgeword(c, d, bak);
}

void pushfaces(int dir, int mode, editselection &sel, bool local) {
    if (!validorient(sel.orient)) return;
    if (mode == 1 && (sel.cx || sel.cy || (sel.cxs & 1) || (sel.cys & 1))) mode = 0;
    int d = sel.orient >> 1, side = sel.orient & 1;
    // Edge positions run 0..8, so a longer step means the same; held short it cannot overflow.
    int step = clampval(dir, -8, 8), seldir = side ? -step : step;
    if (local) notify(sel, EDIT_FACE, dir, mode);
    if (mode == 1) {
        // The far end of the selection for the high face: a fill above a deep selection must not
        // start outside the world.
        long long h = sel.o[d] + (long long)side * sel.s[d] * sel.grid;
        if (((dir > 0) == (side != 0) && h <= 0) || ((dir < 0) == (side != 0) && h >= worldheader.worldsize)) return;
        if (dir < 0) sel.o[d] += sel.grid * seldir;
    }
    if (side) sel.o[d] += sel.s[d] * sel.grid - sel.grid;
    sel.s[d] = 1;
    captureundo();
    const int r = raxis[d], k = caxis[d];
    forselectioncubes(sel, sel.grid, [&](cube &c, int x, int y, int) {
        int mat;
        if (c.children) {
            setcubefull(c);
            mat = commonmaterial(c);
        } else
            mat = c.ext ? c.ext->material : 0;
        freecubecontents(c);
        if (mat) ensurecubeinfo(c).material = (unsigned char)mat;
        if (mode == 1) {
            if (dir < 0) {
                setcubefull(c);
                const cube &inner = selectioncube(sel, x, y, 1, -sel.grid);
                for (int i = 0; i < 6; i++) c.tex[i] = inner.tex[i];
            } else
                setcubeempty(c);
            return;
        }
        // An empty cube has no face to move: pushing its words would leave a shape that a later
        // rotation turns into a solid without volume.
        if (isemptycube(c)) return;
        unsigned int bak = edgeword(c, d);
        if (mode == 2) pushcornerdepth(c, d, sel.corner & 1, (sel.corner >> 1) & 1, side, seldir);
        else
            for (int mx = 0; mx < 2; mx++)
                for (int my = 0; my < 2; my++) {
                    if (x == 0 && mx == 0 && sel.cx) continue;
                    if (y == 0 && my == 0 && sel.cy) continue;
                    if (x == sel.s[r] - 1 && mx == 1 && ((sel.cx + sel.cxs) & 1)) continue;
                    if (y == sel.s[k] - 1 && my == 1 && ((sel.cy + sel.cys) & 1)) continue;
                    int b = mx + 2 * my;
                    if (c.edges[4 * d + b] != ((bak >> (8 * b)) & 0xFF)) continue;
                    pushcornerdepth(c, d, mx, my, side, seldir);
                }
        emptyifcollapsed(c.edges + 4 * d, c);
        if (invalidcubeguard == 1 && !isemptycube(c) && !cubeisconvex(c)) {
            guardconvexity(c, d, bak);
            // What stays pushed may still meet in every edge.
            emptyifcollapsed(c.edges + 4 * d, c);
        }
    });
    refreshchangedbox(sel);
    if (mode == 1 && dir > 0) sel.o[d] += seldir * sel.grid;
}

static bool sameblock(const editselection &a, const editselection &b) {
    for (int i = 0; i < 3; i++)
        if (a.o[i] != b.o[i] || a.s[i] != b.s[i]) return false;
    return a.grid == b.grid && a.orient == b.orient;
}

void applytexture(int tex, int allfacesflag, editselection &sel, bool local) {
    if (local) {
        notify(sel, EDIT_TEX, tex, allfacesflag);
        if (allfacesflag || !sameblock(sel, texeditselection)) replaceoldtex = -1;
        texeditselection = sel;
    }
    bool find = local && !allfacesflag && replaceoldtex < 0;
    int face = !allfacesflag && sel.orient >= 0 ? sel.orient : -1;
    captureundo();
    forselectioncubes(sel, sel.grid, [&](cube &c, int, int, int) { settexturetree(c, tex, face, find); });
    refreshchangedbox(sel);
}

void applymaterial(int mat, editselection &sel, bool local) {
    if (local) notify(sel, EDIT_MAT, mat);
    captureundo();
    forselectioncubes(sel, sel.grid, [&](cube &c, int, int, int) { setmaterialtree(c, mat); });
    refreshchangedbox(sel);
}

void flipselection(editselection &sel, bool local) {
    if (local) notify(sel, EDIT_FLIP);
    captureundo();
    if (worldready() && validorient(sel.orient)) {
        int d = sel.orient >> 1, zs = sel.s[d];
        for (int y = 0; y < sel.s[caxis[d]]; y++)
            for (int x = 0; x < sel.s[raxis[d]]; x++) {
                for (int z = 0; z < zs; z++) flipcubetree(selectioncube(sel, x, y, z, sel.grid), d);
                for (int z = 0; z < zs / 2; z++) {
                    cube &a = selectioncube(sel, x, y, z, sel.grid);
                    std::swap(a, selectioncube(sel, x, y, zs - 1 - z, sel.grid));
                }
            }
    }
    refreshchangedbox(sel);
}

void rotateselection(int turns, editselection &sel, bool local) {
    if (!validorient(sel.orient)) return;
    if (local) notify(sel, EDIT_ROTATE, turns);
    int d = sel.orient >> 1, r = raxis[d], k = caxis[d];
    if (!(sel.orient & 1)) turns = turns < 0 ? 1 : turns > 0 ? -1 : 0;
    int m = sel.s[r] > sel.s[k] ? sel.s[r] : sel.s[k];
    sel.s[r] = sel.s[k] = m;
    captureundo();
    if (worldready()) {
        int quarters = turns > 0 ? 1 : 3;
        for (int z = 0; z < sel.s[d]; z++)
            for (int q = 0; q < quarters; q++) {
                for (int y = 0; y < m; y++)
                    for (int x = 0; x < m; x++) rotatecubetree(selectioncube(sel, x, y, z, sel.grid), d);
                for (int y = 0; y < m / 2; y++)
                    for (int x = 0; x < m - 2 * y - 1; x++) {
                        cube &a = selectioncube(sel, m - 1 - y, x + y, z, sel.grid);
                        cube &b = selectioncube(sel, x + y, y, z, sel.grid);
                        cube &c = selectioncube(sel, y, m - 1 - x - y, z, sel.grid);
                        cube &e = selectioncube(sel, m - 1 - x - y, m - 1 - y, z, sel.grid);
                        cube old = a;
                        a = b;
                        b = c;
                        c = e;
                        e = old;
                    }
            }
    }
    refreshchangedbox(sel);
}

void replacetextureall(int oldtex, int newtex, editselection &sel, bool local) {
    if (local) notify(sel, EDIT_REPLACE, oldtex, newtex);
    if (!worldready()) return;
    for (int i = 0; i < 8; i++) replacetexturetree(rootcubes[i], oldtex, newtex);
    rebuildgeometry(0);
}

void deleteselection(editselection &sel, bool local) {
    if (local) notify(sel, EDIT_DELCUBE);
    captureundo();
    forselectioncubes(sel, sel.grid, [](cube &c, int, int, int) {
        freecubecontents(c);
        setcubeempty(c);
    });
    refreshchangedbox(sel);
}

void copytobuffer(copybuffer *&holder, editselection &sel, bool local) {
    if (local) notify(sel, EDIT_COPY);
    if (!holder) holder = new copybuffer;
    if (holder->block) {
        freecubeblock(holder->block);
        holder->block = nullptr;
    }
    // The copy subdivides the world down to the grid; the record taken first puts it back as it was.
    undorecord before;
    before.sizes = blockcubesizes(sel);
    before.block = copyblockfromworld(sel, -sel.grid);
    holder->block = copyblockfromworld(sel, sel.grid);
    pasteblocktoworld(before);
    freeundorecord(before);
    refreshchangedbox(sel);
}

void pastefrombuffer(copybuffer *&holder, editselection &sel, bool local) {
    if (!holder) return;
    if (local) notify(sel, EDIT_PASTE);
    const cubeblock *b = holder->block;
    if (!b) return;
    for (int i = 0; i < 3; i++) sel.s[i] = b->s[i];
    int orient = sel.orient;
    sel.orient = b->orient;
    captureundo();
    const cube *cell = b->cells();
    forselectioncubes(sel, sel.grid, [&](cube &c, int, int, int) {
        const cube &from = *cell++;
        // Empty cells of the block leave the world as it is under them, unless they hold a material:
        // a copied pool keeps its water.
        if (!from.children && isemptycube(from) && !(from.ext && from.ext->material)) return;
        freecubecontents(c);
        c = copycubetree(from);
    });
    refreshchangedbox(sel);
    sel.orient = orient;
}

// --- edits of other players ---

// The most cubes of the grid one edit of another player may walk; a larger one would let a peer make
// every client split the world into millions of cubes.
enum { MAXREMOTEEDITCUBES = 1 << 16 };

static const char *remoteeditfault(int op, const editselection &sel, int arg1, int arg2, copybuffer *holder) {
    if (op < EDIT_FACE || op > EDIT_REMIP) return "operation";
    if (!worldready()) return "no world";
    int ws = worldheader.worldsize, slotsmax = slots.length();
    switch (op) {
    case EDIT_REMIP:
        return nullptr;
    case EDIT_REPLACE:
        if (arg1 < 0 || arg1 >= slotsmax || arg2 < 0 || arg2 >= slotsmax) return "texture";
        return nullptr;
    case EDIT_PASTE:
        if (!holder || !holder->block) return nullptr; // nothing to paste: nothing happens
        break;
    }
    // No cube selected (an entity was under the sender's cursor): the edit touches nothing.
    if (!sel.s[0] && !sel.s[1] && !sel.s[2] && op != EDIT_PASTE) return nullptr;
    // The smallest edit grid: below it the refresh makes cubes with children whole again.
    if (sel.grid < 4 || sel.grid > ws / 2 || (sel.grid & (sel.grid - 1))) return "grid";
    if (!validorient(sel.orient)) return "orient";
    int s[3] = {sel.s[0], sel.s[1], sel.s[2]};
    int d = sel.orient >> 1, r = raxis[d], k = caxis[d];
    if (op == EDIT_PASTE) {
        const cubeblock &b = *holder->block;
        if (!validorient(b.orient)) return "copy buffer";
        for (int i = 0; i < 3; i++) s[i] = b.s[i];
    } else if (op == EDIT_ROTATE)
        s[r] = s[k] = s[r] > s[k] ? s[r] : s[k];
    for (int i = 0; i < 3; i++) {
        if (sel.o[i] < 0 || sel.o[i] >= ws || sel.o[i] & (sel.grid - 1)) return "origin";
        if (s[i] < 1 || (long long)sel.o[i] + (long long)s[i] * sel.grid > ws) return "size";
    }
    if (sel.corner < 0 || sel.corner > 3) return "corner";
    if (sel.cx < 0 || sel.cx > 1 || sel.cy < 0 || sel.cy > 1 || sel.cxs < 0 || sel.cxs > 2 * sel.s[r] || sel.cys < 0 ||
        sel.cys > 2 * sel.s[k])
        return "corner selection";
    long long cubes = (long long)s[0] * s[1] * s[2];
    if (op == EDIT_FACE) cubes = (long long)s[r] * s[k]; // one layer
    if (cubes > MAXREMOTEEDITCUBES) return "too many cubes";
    switch (op) {
    case EDIT_FACE:
        if (arg1 < -8 || arg1 > 8) return "direction";
        if (arg2 < 0 || arg2 > 2) return "mode";
        break;
    case EDIT_TEX:
        if (arg1 < 0 || arg1 >= slotsmax) return "texture";
        if (arg2 < 0 || arg2 > 1) return "all faces";
        break;
    case EDIT_MAT:
        if (arg1 < 0 || arg1 >= NUMMATERIALS) return "material";
        break;
    case EDIT_ROTATE:
        if (arg1 < -3 || arg1 > 3) return "turns";
        break;
    }
    return nullptr;
}

bool applyremoteedit(int op, editselection &sel, int arg1, int arg2, copybuffer *&holder) {
    if (const char *fault = remoteeditfault(op, sel, arg1, arg2, holder)) {
        consoleprint("\f3refused an edit from another player (%s)", fault);
        return false;
    }
    bool noselection = !sel.s[0] && !sel.s[1] && !sel.s[2];
    if (noselection && op != EDIT_PASTE && op != EDIT_REPLACE && op != EDIT_REMIP) {
        // The sender copied nothing: what it pastes next is nothing.
        if (op == EDIT_COPY && holder && holder->block) {
            freecubeblock(holder->block);
            holder->block = nullptr;
        }
        return true;
    }
    switch (op) {
    case EDIT_FACE: pushfaces(arg1, arg2, sel, false); break;
    case EDIT_TEX: applytexture(arg1, arg2, sel, false); break;
    case EDIT_MAT: applymaterial(arg1, sel, false); break;
    case EDIT_FLIP: flipselection(sel, false); break;
    case EDIT_COPY: copytobuffer(holder, sel, false); break;
    case EDIT_PASTE: pastefrombuffer(holder, sel, false); break;
    case EDIT_ROTATE: rotateselection(arg1, sel, false); break;
    case EDIT_REPLACE: replacetextureall(arg1, arg2, sel, false); break;
    case EDIT_DELCUBE: deleteselection(sel, false); break;
    case EDIT_REMIP: remipworld(false); break;
    }
    return true;
}

// --- script commands ---

static void editface(int *dir, int *mode) {
    if (editblocked(moving != 0)) return;
    if (hmapedit == 1) applyheightbrush(*dir);
    else pushfaces(*dir, *mode, currentselection, true);
}
COMMAND(editface, "ii");

static void pushsel(int *dir) {
    if (editblocked(moving != 0)) return;
    int d = cursorface >> 1, step = clampval(*dir, -(1 << 20), 1 << 20);
    if (cursorface & 1) step = -step;
    if (d < 0 || d > 2) return;
    int delta = clampint((long long)step * currentselection.grid);
    currentselection.o[d] = clampint((long long)currentselection.o[d] + delta);
    if (selectionsurf == 1 && localplayer) localplayer->position[d] += float(delta);
}
COMMAND(pushsel, "i");

static void delcube() {
    if (editblocked(false)) return;
    deleteselection(currentselection, true);
}
COMMAND(delcube, "");

static void flip() {
    if (editblocked(false)) return;
    flipselection(currentselection, true);
}
COMMAND(flip, "");

static void rotate(int *turns) {
    if (editblocked(false)) return;
    rotateselection(*turns, currentselection, true);
}
COMMAND(rotate, "i");

static void editmat(const char *name) {
    if (editblocked(false)) return;
    int mat = materialbyname(name);
    if (mat < 0) {
        consoleprint("unknown material \"%s\"", name);
        return;
    }
    applymaterial(mat, currentselection, true);
}
COMMAND(editmat, "s");

static void replace() {
    if (editblocked(false)) return;
    if (replaceoldtex < 0) {
        consoleprint("can only replace after a texture edit");
        return;
    }
    replacetextureall(replaceoldtex, lastappliedtex, currentselection, true);
}
COMMAND(replace, "");

static void copy() {
    if (editblocked(true)) return;
    copytobuffer(localcopybuffer, currentselection, true);
}
COMMAND(copy, "");

static void paste() {
    if (editblocked(false)) return;
    pastefrombuffer(localcopybuffer, currentselection, true);
}
COMMAND(paste, "");

static void pastehilite() {
    if (!localcopybuffer || !localcopybuffer->block) return;
    for (int i = 0; i < 3; i++) currentselection.s[i] = localcopybuffer->block->s[i];
    reorient();
    selactive = true;
}
COMMAND(pastehilite, "");
