// Undo and redo records within a memory budget, and the copy buffers.
#include "edit.h"

#include <cstring>
#include <new>

#include "../core/command.h"
#include "../core/engine.h"
#include "../world/mapfile.h"

// Saves boxes of cubes and entity changes as records on two stacks and swaps them with the world
// to step back and forth. captureundo copies the current selection into a record on undostack, and
// trimundolists then drops the oldest records over the budget and empties redostack. stepundo pops
// a record, saves the present state of the same place on the other stack and only then pastes the
// old one. A record owns its sizes, block and entities, so each must reach freeundorecord exactly
// once, after its last use.
copybuffer *localcopybuffer = nullptr;
// The orientation -1 is no face, so no box with a valid orientation equals this start value and
// the first capture is not mistaken for a repeat.
editselection lastundoselection = {0, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, 8, -1};
VARP(undomegs, 0, 5, 100);
growarray<undorecord> undostack, redostack;

// Bytes a record counts against the budget.
enum { cellcost = 4, nodecost = 32, entitycost = 28 };

// The selection's cell, or none without a world to look in.
static cube *blockcube(const editselection &b, int x, int y, int z, int size) {
    return rootcubes && isvalidworldsize(worldheader.worldsize) ? &selectioncube(b, x, y, z, size) : nullptr;
}

// What a cell holds where there is no world to copy from.
static cube emptycell() {
    cube c;
    c.children = nullptr;
    c.ext = nullptr;
    setcubeempty(c);
    for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)(o + 2);
    return c;
}

// The cells of a block header, or -1 when it cannot be walked (its positions must stay far from
// overflowing) or would not fit one allocation.
static long long headercells(const editselection &b) {
    const long long maxcells = 1 << 22, maxcoord = 1 << 29;
    if (b.orient < 0 || b.orient > 5 || b.grid <= 0) return -1;
    long long n = 1;
    for (int i = 0; i < 3; i++) {
        if (b.s[i] < 0 || (long long)b.s[i] * b.grid > maxcoord || b.o[i] < -maxcoord || b.o[i] > maxcoord) return -1;
        // Checking after each factor keeps n at 2^22 or less before the next multiplication, so
        // the product cannot overflow. 128 x 128 x 256 just fits, 256 x 256 x 256 gives -1, and a
        // zero size gives 0 cells, which is valid.
        n *= b.s[i];
        if (n > maxcells) return -1;
    }
    return n;
}

// Calls f(x, y, z, cell index) for every position of the block in cell order.
template <class F> static void eachblockcell(const editselection &b, F f) {
    // The raxis coordinate runs fastest and the orientation's own axis slowest: in a 2 x 3 x 1
    // block, x 1 and y 2 have index 5. Copying, sizing and pasting all rely on this one order to
    // match cells with sizes.
    int d = b.orient >> 1, i = 0;
    for (int z = 0; z < b.s[d]; z++)
        for (int y = 0; y < b.s[caxis[d]]; y++)
            for (int x = 0; x < b.s[raxis[d]]; x++) f(x, y, z, i++);
}

// Just the box, grid and orientation are set; the other members of sel keep their values.
static void setblockheader(editselection &sel, const cubeblock &b) {
    memcpy(sel.o, b.o, sizeof(sel.o));
    memcpy(sel.s, b.s, sizeof(sel.s));
    sel.grid = b.grid;
    sel.orient = b.orient;
}

static bool sameblockheader(const editselection &a, const editselection &b) {
    return !memcmp(a.o, b.o, sizeof(a.o)) && !memcmp(a.s, b.s, sizeof(a.s)) && a.grid == b.grid && a.orient == b.orient;
}

cubeblock *copyblockfromworld(const editselection &sel, int size) {
    long long n = headercells(sel);
    if (n < 0) return nullptr;
    // Header and cells share one allocation, so a block is released through freecubeblock and not
    // with a plain delete.
    void *mem = ::operator new(sizeof(cubeblock) + size_t(n) * sizeof(cube), std::nothrow);
    if (!mem) return nullptr;
    cubeblock *b = new (mem) cubeblock;
    memcpy(b->o, sel.o, sizeof(b->o));
    memcpy(b->s, sel.s, sizeof(b->s));
    b->grid = sel.grid;
    b->orient = sel.orient;
    cube *cells = b->cells();
    eachblockcell(sel, [&](int x, int y, int z, int i) {
        cube *c = blockcube(sel, x, y, z, size);
        // The memory is still raw, so each cell is constructed in place rather than assigned to.
        new (&cells[i]) cube(c ? copycubetree(*c) : emptycell());
    });
    return b;
}

void freecubeblock(cubeblock *b) {
    if (!b) return;
    cube *cells = b->cells();
    // The count comes from the header, so the cells are emptied before the header is destroyed.
    for (int i = 0, n = b->cellcount(); i < n; i++) freecubecontents(cells[i]);
    b->~cubeblock();
    ::operator delete(b);
}

int *blockcubesizes(const editselection &sel) {
    long long n = headercells(sel);
    if (n < 0) return nullptr;
    int *sizes = new (std::nothrow) int[size_t(n)];
    if (!sizes) return nullptr;
    // The size is read from lookupsize straight after the lookup for the same cell. Where there is
    // no world, the grid size stands in.
    eachblockcell(sel, [&](int x, int y, int z, int i) { sizes[i] = blockcube(sel, x, y, z, -sel.grid) ? lookupsize : sel.grid; });
    return sizes;
}

void pasteblocktoworld(const undorecord &r) {
    if (r.sizes && r.block) {
        const cube *cells = r.block->cells();
        editselection sel;
        setblockheader(sel, *r.block);
        eachblockcell(sel, [&](int x, int y, int z, int i) {
            // Each cell is looked up at the size recorded for it, so the saved tree goes back at
            // the scale it was taken from.
            cube *c = blockcube(sel, x, y, z, r.sizes[i]);
            if (!c) return;
            // The old contents are freed before the cell is overwritten, or they would be lost.
            // The record keeps its own tree because a copy is pasted, so it can be freed
            // separately afterwards.
            freecubecontents(*c);
            *c = copycubetree(cells[i]);
        });
    }
    if (r.numents > 0) pasteundoentities(r);
}

// Also takes records that are half filled or already emptied, since the pointers are nulled and
// freeing null does nothing.
void freeundorecord(undorecord &r) {
    delete[] r.sizes;
    r.sizes = nullptr;
    freecubeblock(r.block);
    r.block = nullptr;
    delete[] r.ents;
    r.ents = nullptr;
    r.numents = 0;
}

static long long recordcost(const undorecord &r) {
    long long cost = 0;
    if (r.block) {
        const cube *cells = r.block->cells();
        int n = r.block->cellcount();
        cost += (long long)cellcost * n;
        // A cell counting as one cube costs 4 + 32 = 36 bytes, so 16 of them cost 576. Deeper
        // trees add 32 for each further cube.
        for (int i = 0; i < n; i++) cost += (long long)nodecost * countsubcubes(cells[i]);
    }
    return cost + (long long)entitycost * r.numents;
}

static void freeundolist(growarray<undorecord> &list) {
    while (!list.empty()) {
        undorecord r = list.pop();
        freeundorecord(r);
    }
}

void trimundolists(int budget) {
    // Newest first: the first record over the budget goes with everything older than it.
    long long cost = 0;
    int keepfrom = 0;
    // With a budget of 100 and costs of 50, 40 and 30 from oldest to newest, the sums are 30, 70
    // and 120, so only the oldest goes.
    for (int i = undostack.length() - 1; i >= 0; i--) {
        cost += recordcost(undostack[i]);
        if (cost > budget) {
            keepfrom = i + 1;
            break;
        }
    }
    if (keepfrom > 0) {
        for (int i = 0; i < keepfrom; i++) freeundorecord(undostack[i]);
        int n = undostack.length();
        // The kept records move down over the freed ones. The leftover slots at the end still hold
        // copies of their pointers, so they are cut off without being freed.
        for (int i = keepfrom; i < n; i++) undostack[i - keepfrom] = undostack[i];
        undostack.setsize(n - keepfrom);
    }
    // Redo records describe a world from before the new edit, so they go even when nothing was
    // trimmed.
    freeundolist(redostack);
}

// Ownership passes to the stack. A record that alone exceeds the budget is freed before this
// returns, so the caller must not touch its pointers afterwards.
void pushundorecord(const undorecord &r) {
    undostack.add(r);
    trimundolists(undomegs << 20);
}

void captureundo() {
    const editselection &sel = currentselection;
    // Repeated edits of the same box share the first record, so one undo takes back the whole run.
    if (sameblockheader(sel, lastundoselection) || (!sel.s[0] && !sel.s[1] && !sel.s[2])) return;
    lastundoselection = sel;
    if (checkmultiplayer(false)) return;
    int budget = undomegs << 20;
    // Every cell costs at least a cell and a node: a box that cannot fit would only be made to be
    // freed, together with everything older.
    long long n = headercells(sel);
    // At 36 bytes a cell, the default 5 megabytes admit at most 145635 cells.
    if (n < 0 || n * (cellcost + nodecost) > budget) {
        freeundolist(undostack);
        freeundolist(redostack);
        return;
    }
    undorecord r;
    r.timestamp = realmillis;
    r.sizes = blockcubesizes(sel);
    r.block = copyblockfromworld(sel, -sel.grid);
    if (!r.sizes || !r.block) {
        freeundorecord(r);
        freeundolist(redostack);
        return;
    }
    undostack.add(r);
    trimundolists(budget);
}

void stepundo(growarray<undorecord> &from, growarray<undorecord> &to, const char *name) {
    if (editblocked(false) || checkmultiplayer(true)) return;
    if (from.empty()) {
        consoleprint("nothing more to %s", name);
        return;
    }
    // Records with the same timestamp form one step. They are popped newest first and their
    // opposites pushed in that order, so stepping the other way replays them in reverse, which
    // matters where boxes overlap.
    int ts = from.last().timestamp;
    do {
        undorecord u = from.pop();
        // The selection moves to the record's box first, because the copies below are taken from
        // currentselection.
        if (u.block) setblockheader(currentselection, *u.block);
        undorecord r;
        r.timestamp = realmillis;
        if (u.sizes) {
            r.sizes = blockcubesizes(currentselection);
            r.block = copyblockfromworld(currentselection, -currentselection.grid);
            if (!r.sizes || !r.block) freeundorecord(r);
        }
        if (u.numents > 0) applyentityundo(r, u);
        to.add(r);
        // This must follow the copying above, or the opposite record would hold the restored state
        // instead of the one being replaced.
        pasteblocktoworld(u);
        if (u.block) refreshchangedbox(currentselection);
        freeundorecord(u);
    } while (!from.empty() && from.last().timestamp == ts);
    reorient();
    forgetundoselection();
}

// Takes the pointer by reference so that the caller's own variable becomes null and a repeated
// call returns at once.
void freecopybuffer(copybuffer *&holder) {
    if (!holder) return;
    freecubeblock(holder->block);
    delete holder;
    holder = nullptr;
}

void undo() { stepundo(undostack, redostack, "undo"); }
COMMAND(undo, "");
void redo() { stepundo(redostack, undostack, "redo"); }
COMMAND(redo, "");
