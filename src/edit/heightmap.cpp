// The heightmap brush: a 64 x 64 pattern of heights raised into or cut out of the grid cubes around the
// cursor, or a smoothing of them when the pattern is empty.
#include <algorithm>
#include <climits>
#include <cstring>

#include "edit.h"
#include "../core/engine.h"
#include "../world/mapfile.h"

int hmapface = 0;
bool hmaphit = false;

VARF(hmapedit, 0, 0, 1, hmapface = currentselection.orient);
VARP(bypassheightmapcheck, 0, 0, 1);
VAR(brushx, 0, 32, 64);
VAR(brushy, 0, 32, 64);

int brushgrid[64][64];
int brushminx = 64, brushminy = 64, brushmaxx = 0, brushmaxy = 0;
bool brushpainted = false;
growarray<int> hmaptexlist;

hmapparams hmapwork;
int hmapheights[64][64];
unsigned char hmapflags[64][64];
int hmaplayer[63][63];
static cube *hmapcolumns[63][63][4];

static void clearbrush() {
    memset(brushgrid, 0, sizeof(brushgrid));
    brushpainted = false;
    brushmaxx = brushmaxy = 0;
    brushminx = brushminy = 64;
}
COMMAND(clearbrush, "");

static void brushvert(int *x, int *y, int *h) {
    int bx = *x + 33 - brushx, by = *y + 33 - brushy;
    if (bx < 0 || bx > 63 || by < 0 || by > 63) return;
    brushgrid[bx][by] = std::clamp(*h, 0, 8);
    brushpainted = brushpainted || brushgrid[bx][by] > 0;
    brushmaxx = std::min(63, std::max(brushmaxx, bx + 1));
    brushmaxy = std::min(63, std::max(brushmaxy, by + 1));
    brushminx = std::max(0, std::min(brushminx, bx - 1));
    brushminy = std::max(0, std::min(brushminy, by - 1));
}
COMMAND(brushvert, "iii");

static void hmapcancel() { hmaptexlist.setsize(0); }
COMMAND(hmapcancel, "");

static void hmapselect() {
    if (cursorface < 0 || cursorface > 5) return;
    cube *c = findcubeat(cursorcube[0], cursorcube[1], cursorcube[2], -editgrid);
    if (!c) return;
    int tex = c->tex[cursorface];
    for (int i = 0; i < hmaptexlist.length(); i++)
        if (hmaptexlist[i] == tex) {
            hmaptexlist.remove(i);
            return;
        }
    hmaptexlist.add(tex);
}
COMMAND(hmapselect, "");

// True when the cube is, or has collapsed into, an empty leaf; what collapsed before a child that does
// not stays collapsed.
static bool collapsetoempty(cube &c) {
    if (!c.children) return isemptycube(c);
    for (int i = 0; i < 8; i++)
        if (!collapsetoempty(c.children[i])) return false;
    freecubecontents(c);
    setcubeempty(c);
    return true;
}

bool heightmapcube(cube &c, int face) {
    if (bypassheightmapcheck) return true;
    if (face < 0 || face > 5) return false;
    if (c.children && !collapsetoempty(c)) return false;
    int h = face >> 1;
    if ((edgeword(c, raxis[h]) & 0x77777777u) || (edgeword(c, caxis[h]) & 0x77777777u)) return false;
    for (int i = 0; i < hmaptexlist.length(); i++)
        if (hmaptexlist[i] == c.tex[face]) return false;
    return true;
}

cube *hmapcube(const int pos[3], int step) {
    const hmapparams &w = hmapwork;
    int t[3] = {pos[0], pos[1], pos[2]};
    t[w.d] += w.dcr * step * editgrid;
    if (t[w.d] > w.nz || t[w.d] < w.mz) return nullptr;
    cube *c = findcubeat(t[0], t[1], t[2], -editgrid);
    if (!c) return nullptr;
    // An empty cube is part of the surface whatever its texture; the cursor's test is stricter there.
    if (!heightmapcube(*c, currentselection.orient) && (c->children || !isemptycube(*c))) return nullptr;
    if (editgrid < lookupsize) {
        c = findcubeat(t[0], t[1], t[2], editgrid, lookupsplit);
        if (!c) return nullptr;
    }
    freecubecontents(*c);
    for (int i = 0; i < 3; i++) {
        if (t[i] < hmapwork.changedmin[i]) hmapwork.changedmin[i] = t[i];
        else if (t[i] > hmapwork.changedmax[i]) hmapwork.changedmax[i] = t[i];
    }
    return c;
}

// The four corner heights 0..8 of the cube's face, measured in the face's direction, one per byte.
static unsigned int faceheights(const cube &c) {
    const hmapparams &w = hmapwork;
    unsigned int f = 0;
    for (int k = 0; k < 4; k++) {
        unsigned int b = c.edges[4 * w.d + k];
        if (!w.dc) b = (0x88 - b) & 0xFF;
        f |= ((b >> w.fs) & 0x0F) << (8 * k);
    }
    return f;
}

bool hmapbegin(int dir) {
    if (checkmultiplayer(true)) return false;
    if (!hmaphit || editgrid < 8) return false;
    const editselection &sel = currentselection;
    int ws = worldheader.worldsize;
    if (!rootcubes || !isvalidworldsize(ws) || sel.orient < 0 || sel.orient > 5) return false;
    hmapparams &w = hmapwork;
    w.d = sel.orient >> 1;
    w.dc = sel.orient & 1;
    w.dcr = w.dc ? 1 : -1;
    w.dr = dir >= 1 ? 1 : -1;
    w.biasup = dir < 0;
    w.hws = ws >> gridpower;
    int r = raxis[w.d], c = caxis[w.d];
    w.gx = (cursorcube[r] >> gridpower) + (sel.corner & 1) - 33;
    w.gy = (cursorcube[c] >> gridpower) + ((sel.corner >> 1) & 1) - 33;
    w.gz = cursorcube[w.d] >> gridpower;
    w.fs = 4 * w.dc;
    w.fg = w.dc ? editgrid : -editgrid;
    w.mx = std::max(0, -w.gx);
    w.my = std::max(0, -w.gy);
    w.nx = std::min(w.hws - w.gx, 63) - 1;
    w.ny = std::min(w.hws - w.gy, 63) - 1;
    if (selactive) {
        w.mx = std::max(w.mx, (sel.o[r] >> gridpower) - w.gx);
        w.my = std::max(w.my, (sel.o[c] >> gridpower) - w.gy);
        w.nx = std::min(w.nx, (sel.o[r] >> gridpower) + sel.s[r] - w.gx - 1);
        w.ny = std::min(w.ny, (sel.o[c] >> gridpower) + sel.s[c] - w.gy - 1);
    }
    w.bmx = std::max(brushminx, w.mx);
    w.bmy = std::max(brushminy, w.my);
    w.bnx = std::min(w.nx, brushmaxx - 1);
    w.bny = std::min(w.ny, brushmaxy - 1);
    // No brush cell there (a cleared brush has inverted bounds): the start column would lie outside
    // the work grids.
    if (w.bmx > w.bnx || w.bmy > w.bny) return false;
    w.mz = 0;
    w.nz = ws - editgrid;
    for (int i = 0; i < 3; i++) w.changedmin[i] = w.changedmax[i] = cursorcube[i];
    memset(hmapheights, 0, sizeof(hmapheights));
    memset(hmapflags, 0, sizeof(hmapflags));
    w.selecting = false;
    w.x0 = std::max(w.bmx, std::min(w.bnx, sel.corner & 1 ? 32 : 33));
    w.y0 = std::max(w.bmy, std::min(w.bny, sel.corner & 2 ? 32 : 33));
    w.z0 = w.dc ? w.gz : w.hws - w.gz;
    return true;
}

bool hmapreadcolumn(int x, int y, int &z) {
    const hmapparams &w = hmapwork;
    unsigned char &flags = hmapflags[x][y];
    if (flags & (hmappainted | hmapnotheightmap)) return false;
    int t[3];
    t[raxis[w.d]] = (x + w.gx) << gridpower;
    t[caxis[w.d]] = (y + w.gy) << gridpower;
    t[w.d] = (w.dc ? z : w.hws - z) << gridpower;
    cube **col = hmapcolumns[x][y];
    for (int k = 0; k < 4; k++) col[k] = nullptr;

    // Find the surface cube: the topmost solid one with room above it.
    cube *c0 = nullptr, *c1 = hmapcube(t, 0), *c2 = nullptr;
    if (!c1 || !isemptycube(*c1)) {
        c2 = c1;
        c1 = hmapcube(t, 1);
        if (!c1 || isemptycube(*c1)) {
            c0 = c1;
            c1 = c2;
            c2 = nullptr;
        } else {
            z++;
            t[w.d] += w.fg;
        }
    } else {
        z--;
        t[w.d] -= w.fg;
        c0 = c1;
        c1 = hmapcube(t, 0);
    }
    if (!c1 || isemptycube(*c1)) {
        flags |= hmapnotheightmap;
        return false;
    }
    flags |= hmappainted;
    hmaplayer[x][y] = z;
    if (!c0) c0 = hmapcube(t, 1);
    if (!c2) c2 = hmapcube(t, -1);
    cube *c3 = hmapcube(t, -2);
    if (c2 && isemptycube(*c2)) c2 = nullptr;
    if (c3 && isemptycube(*c3)) c3 = nullptr;
    col[0] = c0;
    col[1] = c1;
    col[2] = c2;
    col[3] = c3;

    unsigned int f = faceheights(*c1);
    if (f == 0x08080808u && (!c0 || !isemptycube(*c0))) {
        flags |= hmapnotheightmap;
        return false;
    }
    if (edgeword(*c1, raxis[w.d]) == fulledgeword || !c2) f += 0x08080808u;
    else f += faceheights(*c2);
    f += 0x08080808u;
    for (int k = 0; k < 4; k++) {
        int px = x + (k & 1), py = y + (k >> 1);
        if (hmapflags[px][py] & hmaprecorded) continue;
        hmapheights[px][py] = int((f >> (8 * k)) & 0xFF) + 8 * z;
        hmapflags[px][py] |= hmaprecorded;
    }
    return true;
}

namespace {
struct selectframe {
    int x, y, z;
};
struct rippleframe {
    int x, y, z;
    bool force;
    int next; // the next neighbour to try, -1 before the column is settled
};
} // namespace

// Each column is read once and pushes at most four, so this holds the deepest flood.
static selectframe selectstack[4 * 63 * 63 + 1];
// The ripple can come back to a column, so its depth has no fixed bound; the stack keeps its room
// from one application to the next.
static growarray<rippleframe> ripplestack;

void hmapselectarea(int x, int y, int z) {
    const hmapparams &w = hmapwork;
    if (!w.selecting) {
        hmapreadcolumn(x, y, z);
        return;
    }
    int n = 0;
    selectstack[n++] = {x, y, z};
    while (n > 0) {
        selectframe f = selectstack[--n];
        if (!hmapreadcolumn(f.x, f.y, f.z)) continue;
        // Pushed last to first, so the first neighbour and all it reaches are read before the second,
        // in the order of a depth-first walk.
        if (f.y < w.bny) selectstack[n++] = {f.x, f.y + 1, f.z};
        if (f.y > w.bmy) selectstack[n++] = {f.x, f.y - 1, f.z};
        if (f.x < w.bnx) selectstack[n++] = {f.x + 1, f.y, f.z};
        if (f.x > w.bmx) selectstack[n++] = {f.x - 1, f.y, f.z};
    }
}

void hmapshape() {
    const hmapparams &w = hmapwork;
    if (brushpainted) {
        for (int x = w.bmx; x <= w.bnx + 1; x++)
            for (int y = w.bmy; y <= w.bny + 1; y++) hmapheights[x][y] -= w.dr * brushgrid[x][y];
        return;
    }
    // In place: later points see the smoothed values of earlier ones.
    for (int x = w.bmx; x <= w.bnx - 2; x++)
        for (int y = w.bmy; y <= w.bny - 2; y++) {
            int sum = 0, n = 9;
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) {
                    if (hmapflags[x + i][y + j] & hmaprecorded) sum += hmapheights[x + i][y + j];
                    else n--;
                }
            if (n > 0) hmapheights[x + 1][y + 1] = sum / n;
        }
}

// Settles the four corner heights of a column: no more than one layer between them, biased towards
// the lowest corner when cutting and the highest when raising.
static bool settlecorners(int *o[4], bool biasup) {
    bool changed = false;
    if (!biasup) {
        // Heights of the world's top layer run past the world size: start above any of them.
        int best = INT_MAX, q = 0;
        for (int i = 0; i < 4; i++)
            if (*o[i] < best) {
                best = *o[i];
                q = i;
            }
        int par = (best & ~7) + 8;
        if (*o[q ^ 3] > par && *o[q ^ 1] >= par && *o[q ^ 2] >= par) {
            if (*o[q ^ 3] > par + 8 || *o[q ^ 1] != par || *o[q ^ 2] != par) {
                *o[q ^ 3] = std::min(*o[q ^ 3], par + 8);
                *o[q ^ 1] = *o[q ^ 2] = par;
                changed = true;
            }
        } else
            for (int i = 0; i < 4; i++)
                if (*o[i] > par) {
                    *o[i] = par;
                    changed = true;
                }
    } else {
        int best = 0, q = 0;
        for (int i = 0; i < 4; i++)
            if (*o[i] > best) {
                best = *o[i] - 1;
                q = i;
            }
        int par = best & ~7;
        if (*o[q ^ 3] < par && *o[q ^ 1] <= par && *o[q ^ 2] <= par) {
            if (*o[q ^ 3] < par - 8 || *o[q ^ 1] != par || *o[q ^ 2] != par) {
                *o[q ^ 3] = std::max(*o[q ^ 3], par - 8);
                *o[q ^ 1] = *o[q ^ 2] = par;
                changed = true;
            }
        } else
            for (int i = 0; i < 4; i++)
                if (*o[i] < par) {
                    *o[i] = par;
                    changed = true;
                }
    }
    return changed;
}

// Writes the column's cubes from its corner heights, top to bottom.
static void writecolumn(int x, int y) {
    const hmapparams &w = hmapwork;
    int orient = 2 * w.d + w.dc, r = raxis[w.d];
    cube **col = hmapcolumns[x][y];
    bool notempty = false;
    for (int k = 0; k < 4; k++) {
        cube *ck = col[k];
        if (!ck) continue;
        int e[2][2];
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) {
                e[i][j] = std::min(8, hmapheights[x + i][y + j] + 8 * (k - hmaplayer[x][y]) - 24);
                notempty = notempty || e[i][j] > 0;
            }
        if (!notempty) {
            setcubeempty(*ck);
            continue;
        }
        ck->tex[orient] = col[1]->tex[orient];
        setcubefull(*ck);
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) {
                int g = e[i][j];
                if (g < 0 || (g == 0 && e[1 - i][j] == 0 && e[i][1 - j] == 0)) {
                    g = 0;
                    for (int h = 0; h < 2; h++) {
                        int p[3];
                        readcubecorner(*ck, w.d, i, j, h, p);
                        p[r] = 8 - p[r];
                        writecubecorner(*ck, w.d, i, j, h, p);
                    }
                }
                unsigned char &b = ck->edges[4 * w.d + 2 * j + i];
                b = w.dc ? makeedge(edgelow(b), g) : makeedge(8 - g, edgehigh(b));
            }
    }
}

bool hmapsettlecolumn(int x, int y, int z, bool force) {
    if (force) hmapreadcolumn(x, y, z);
    if ((hmapflags[x][y] & (hmappainted | hmapnotheightmap)) != hmappainted) return false;
    int *o[4] = {&hmapheights[x][y], &hmapheights[x + 1][y], &hmapheights[x][y + 1], &hmapheights[x + 1][y + 1]};
    bool changed = settlecorners(o, hmapwork.biasup);
    writecolumn(x, y);
    return changed;
}

// The next neighbour of a changed column that must follow it, from f.next on: the four sides, then
// the diagonals, which take the layer of a painted side column between them (looked at only now, as
// the columns before may have painted it).
static bool nextneighbour(rippleframe &f, int &nx, int &ny, int &nz) {
    const hmapparams &w = hmapwork;
    static const int steps[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    while (f.next < 8) {
        int k = f.next++, a = steps[k][0], b = steps[k][1];
        if ((a < 0 && f.x <= w.mx) || (a > 0 && f.x >= w.nx) || (b < 0 && f.y <= w.my) || (b > 0 && f.y >= w.ny)) continue;
        nx = f.x + a;
        ny = f.y + b;
        if (k < 4) nz = hmaplayer[f.x][f.y];
        else if (hmapflags[nx][f.y] & hmappainted) nz = hmaplayer[nx][f.y];
        else if (hmapflags[f.x][ny] & hmappainted) nz = hmaplayer[f.x][ny];
        else continue;
        return true;
    }
    return false;
}

void hmapapplycolumn(int x, int y, int z, bool force) {
    growarray<rippleframe> &s = ripplestack;
    int base = s.length();
    s.add({x, y, z, force, -1});
    while (s.length() > base) {
        rippleframe &f = s.last();
        if (f.next < 0) {
            if (!hmapsettlecolumn(f.x, f.y, f.z, f.force)) {
                s.pop();
                continue;
            }
            f.next = 0;
        }
        int nx, ny, nz;
        if (nextneighbour(f, nx, ny, nz)) s.add({nx, ny, nz, true, -1});
        else s.pop();
    }
}

void hmapend() {
    const hmapparams &w = hmapwork;
    int size[3];
    for (int i = 0; i < 3; i++) size[i] = ((w.changedmax[i] - w.changedmin[i]) >> gridpower) + 1;
    refreshchangedbox(w.changedmin, size, editgrid);
}

void applyheightbrush(int dir) {
    if (!hmapbegin(dir)) return;
    hmapparams &w = hmapwork;
    w.selecting = true;
    hmapselectarea(w.x0, w.y0, w.z0);
    w.selecting = false;
    hmapshape();
    for (int x = w.bmx; x <= w.bnx; x++)
        for (int y = w.bmy; y <= w.bny; y++) hmapapplycolumn(x, y, w.gz, false);
    hmapend();
}
