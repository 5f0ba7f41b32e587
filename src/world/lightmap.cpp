// Lightmap pages: the rectangle packer, the dedupe table, page storage and page dumps.
#include "lightmap.h"

#include <cstdio>
#include <cstring>

#include <SDL.h>

#include "../core/command.h"
#include "../core/engine.h"
#include "../core/files.h"
#include "../game/game.h"
#include "entity.h"
#include "lightcache.h"
#include "mapfile.h"

// Shared by all cubes that markbrightsurfaces marks, and recognised by its address, so it must
// never be deleted or written for a single cube.
facelight brightfacelights[6] = {
    {{0}, 0, 0, 0, 0, 2}, {{0}, 0, 0, 0, 0, 2}, {{0}, 0, 0, 0, 0, 2},
    {{0}, 0, 0, 0, 0, 2}, {{0}, 0, 0, 0, 0, 2}, {{0}, 0, 0, 0, 0, 2},
};

growarray<lmsheet> lmsheets;

// Packer trees are outside the page array: let them go before it is destroyed at exit.
static struct lmstoragecleanup {
    // Statics of one file are destroyed in reverse order of definition, so this object has to stay
    // below lmsheets to run while the pages still exist.
    ~lmstoragecleanup() { resetlmstorage(); }
} lmcleanup;

// The working block is packed tightly: rows are lmwidth * 3 bytes apart, not LM_MAXSIZE * 3.
unsigned char lumelbuffer[LM_MAXSIZE * LM_MAXSIZE * 3], lumeldirs[LM_MAXSIZE * LM_MAXSIZE * 3];
int lmwidth = 0, lmheight = 0;
bool bumpsurface = false;

// Largest side of a block that is looked up in the dedupe table; 0 stores each block separately.
VAR(lightcompress, 0, 3, 6);
VARF(ambient, 1, 25, 64, worldheader.ambient = (unsigned char)ambient);
VARF(fullbright, 0, 0, 1, buildlmtextures());
VARF(convertlms, 0, 1, 1, buildlmtextures());
VAR(nolights, 1, 0, 0);

// Deletes only records the cube owns; the shared bright records are merely unhooked.
void freefacelights(cube &c) {
    if (!c.ext || !c.ext->surfaces) return;
    if (c.ext->surfaces != brightfacelights) delete[] c.ext->surfaces;
    c.ext->surfaces = nullptr;
}

void markbrightsurfaces(cube &c) {
    cubeinfo &info = ensurecubeinfo(c);
    if (info.surfaces == brightfacelights) return;
    freefacelights(c);
    info.surfaces = brightfacelights;
}

// --- packer ---

static packcell *newpackcell(int x, int y, int w, int h) {
    packcell *c = new packcell;
    c->x = (unsigned short)x;
    c->y = (unsigned short)y;
    c->w = (unsigned short)w;
    c->h = (unsigned short)h;
    // For a free leaf this is its shorter side, for a split cell the larger value of its two
    // children, and 0 means full.
    c->freeextent = w < h ? w : h;
    return c;
}

// Frees everything below the cell but not the cell itself, because a page's root is a member of
// the page. The cell is a leaf again afterwards, with freeextent left as it was.
void freepacktree(packcell &cell) {
    for (int i = 0; i < 2; i++) {
        if (!cell.child[i]) continue;
        freepacktree(*cell.child[i]);
        delete cell.child[i];
        cell.child[i] = nullptr;
    }
}

static void updateextent(packcell &n) {
    int a = n.child[0]->freeextent, b = n.child[1]->freeextent;
    n.freeextent = a > b ? a : b;
}

// Finds room for a w x h block, first child before second, and writes x and y only on success.
// Both sides must be at least 1, or the 0 that marks a full cell would not turn the block away.
bool packinsert(packcell &n, int w, int h, int &x, int &y) {
    // A leaf that holds the block has a shorter side no less than the block's shorter side, so
    // this skips a subtree without missing a fit. It is only a quick test: a 4 x 10 leaf passes it
    // for a 2 x 12 block and is refused by the next line.
    if (n.freeextent < w && n.freeextent < h) return false;
    if (n.w < w || n.h < h) return false;
    if (n.child[0]) {
        bool ok = packinsert(*n.child[0], w, h, x, y) || packinsert(*n.child[1], w, h, x, y);
        updateextent(n);
        // a full subtree becomes a full leaf, which keeps long bakes' trees small
        if (!n.freeextent) freepacktree(n);
        return ok;
    }
    if (n.w == w && n.h == h) {
        n.freeextent = 0;
        x = n.x;
        y = n.y;
        return true;
    }
    // Cuts across the side with more room to spare, keeping the larger remainder whole. A 4 x 6
    // block in a 16 x 16 leaf leaves 12 and 10, so the cut gives 4 x 16 and 12 x 16; the recursion
    // then cuts 4 x 16 into 4 x 6, an exact fit, and 4 x 10. The extents become 4 for the inner
    // cell and 12 for the outer.
    int dw = n.w - w, dh = n.h - h;
    if (dw > dh) {
        n.child[0] = newpackcell(n.x, n.y, w, n.h);
        n.child[1] = newpackcell(n.x + w, n.y, n.w - w, n.h);
    } else {
        n.child[0] = newpackcell(n.x, n.y, n.w, h);
        n.child[1] = newpackcell(n.x, n.y + h, n.w, n.h - h);
    }
    bool ok = packinsert(*n.child[0], w, h, x, y);
    updateextent(n);
    return ok;
}

// Turns the root into a full leaf, so the page keeps its texels but packinsert refuses any further
// block.
void closepacker(lmsheet &page) {
    freepacktree(page.root);
    page.root.freeextent = 0;
}

// --- pages ---

int newlmsheet(int type) {
    lmsheet &p = lmsheets.add();
    memset(p.texels, 0, sizeof(p.texels));
    p.type = type;
    return lmsheets.length() - 1;
}

static void copyblock(lmsheet &p, const unsigned char *src, int x, int y, int w, int h) {
    for (int r = 0; r < h; r++) memcpy(&p.texels[((y + r) * LM_PACKW + x) * 3], &src[r * w * 3], w * 3);
    p.lightmaps++;
    p.texelsused += w * h;
}

// Places the working block on the first page of this type with room, adding a page if none has.
// The result is the page index plus LM_RESERVED, which keeps page ids apart from the reserved
// ones.
int storelmblock(int type, int &x, int &y) {
    int w = lmwidth, h = lmheight;
    x = y = 0;
    // a block no page could hold would be copied out of bounds: the face stays ambient
    if (w < 1 || h < 1 || w > LM_MAXSIZE || h > LM_MAXSIZE) return 0;
    int page = -1;
    for (int i = 0; i < lmsheets.length(); i++) {
        if (lmsheets[i].type == type && packinsert(lmsheets[i].root, w, h, x, y)) {
            page = i;
            break;
        }
    }
    if (page < 0) {
        page = newlmsheet(type);
        // The direction page must directly follow its colour page: it is found as page + 1 and
        // uses the colour page's packer positions, never its own tree.
        if (type == LM_BUMPCOLOUR) newlmsheet(LM_BUMPDIR);
        packinsert(lmsheets[page].root, w, h, x, y);
    }
    copyblock(lmsheets[page], lumelbuffer, x, y, w, h);
    if (type == LM_BUMPCOLOUR) copyblock(lmsheets[page + 1], lumeldirs, x, y, w, h);
    return page + LM_RESERVED;
}

// Claims one texel of ambient light on the page and records its place in unlitx and unlity. On a
// full page it returns with both unchanged.
void reserveunlittexel(int page) {
    if (!lmsheets.inrange(page)) return;
    lmsheet &p = lmsheets[page];
    if (p.type == LM_BUMPDIR) {
        p.unlitx = p.unlity = -1;
        return;
    }
    int x, y;
    if (!packinsert(p.root, 1, 1, x, y)) return;
    unsigned char a = worldheader.ambient;
    unsigned char *t = &p.texels[(y * LM_PACKW + x) * 3];
    t[0] = t[1] = t[2] = a;
    p.lightmaps++;
    p.texelsused++;
    if (p.type == LM_BUMPCOLOUR && lmsheets.inrange(page + 1)) {
        lmsheet &d = lmsheets[page + 1];
        unsigned char *n = &d.texels[(y * LM_PACKW + x) * 3];
        // The usual byte form of a direction straight along z.
        n[0] = 128;
        n[1] = 128;
        n[2] = 255;
        d.lightmaps++;
        d.texelsused++;
    }
    p.unlitx = x;
    p.unlity = y;
}

// --- dedupe table ---

struct lmhashentry {
    // The val fields are what a matching face receives; the key fields say where the texels to
    // compare lie. No texels are copied here, so an entry is only valid while its page keeps them.
    unsigned short valx, valy, valid;
    unsigned short keyx, keyy, keyid;
    // A byte is enough, since only blocks with sides up to lightcompress, at most 6, get an entry.
    unsigned char keyw, keyh;
    lmhashentry *next;
};

enum { LMHASHSIZE = 1024, LMHASHBLOCK = 16 };

struct lmhashblock {
    lmhashentry entries[LMHASHBLOCK];
    lmhashblock *next;
};

static lmhashentry *lmhash[LMHASHSIZE];
static lmhashentry *lmhashfree = nullptr;
static lmhashblock *lmhashblocks = nullptr;

void clearlmhash() {
    // Entries live inside the blocks, so the buckets and the free list are just forgotten and the
    // blocks deleted whole.
    memset(lmhash, 0, sizeof(lmhash));
    lmhashfree = nullptr;
    while (lmhashblocks) {
        lmhashblock *b = lmhashblocks;
        lmhashblocks = b->next;
        delete b;
    }
}

// Hands out entries from blocks of LMHASHBLOCK; the fields are not initialised, so the caller must
// set them all.
static lmhashentry *newlmhashentry() {
    if (!lmhashfree) {
        lmhashblock *b = new lmhashblock;
        b->next = lmhashblocks;
        lmhashblocks = b;
        for (int i = 0; i < LMHASHBLOCK; i++) {
            b->entries[i].next = lmhashfree;
            lmhashfree = &b->entries[i];
        }
    }
    lmhashentry *e = lmhashfree;
    lmhashfree = e->next;
    return e;
}

static bool sameblock(const lmsheet &p, const unsigned char *src, int x, int y, int w, int h) {
    for (int r = 0; r < h; r++) {
        if (memcmp(&p.texels[((y + r) * LM_PACKW + x) * 3], &src[r * w * 3], w * 3)) return false;
    }
    return true;
}

// Gives the face a place for the working block, sharing an identical small block already stored.
// With lightcompress at 3, a 3 x 3 block is looked up but a 4 x 2 one is stored directly.
void storesurfacelightmap(bool bump, facelight &r) {
    int type = bump ? LM_BUMPCOLOUR : LM_PLAIN;
    int x = 0, y = 0;
    if (lmwidth > lightcompress || lmheight > lightcompress) {
        r.lmid = (unsigned short)storelmblock(type, x, y);
        r.x = (unsigned short)x;
        r.y = (unsigned short)y;
        return;
    }
    // XOR ignores texel order and equal pairs cancel: a 2 x 1 block of two equal texels hashes to
    // 2 + 256 = 258 whatever its colour. The hash therefore only picks the bucket, and the byte
    // comparison decides.
    unsigned int hv = lmwidth + lmheight * 256;
    for (int i = 0; i < lmwidth * lmheight; i++) {
        const unsigned char *t = &lumelbuffer[i * 3];
        hv ^= t[0] + t[1] * 256u + t[2] * 65536u;
    }
    lmhashentry *&bucket = lmhash[hv & (LMHASHSIZE - 1)];
    for (lmhashentry *e = bucket; e; e = e->next) {
        if (e->keyw != lmwidth || e->keyh != lmheight) continue;
        int page = e->keyid - LM_RESERVED;
        if (!lmsheets.inrange(page) || lmsheets[page].type != type) continue;
        if (!sameblock(lmsheets[page], lumelbuffer, e->keyx, e->keyy, lmwidth, lmheight)) continue;
        // Directions are not in the hash, so equal colours with different directions meet here and
        // must not be shared.
        if (bump && (!lmsheets.inrange(page + 1) ||
                     !sameblock(lmsheets[page + 1], lumeldirs, e->keyx, e->keyy, lmwidth, lmheight)))
            continue;
        r.x = e->valx;
        r.y = e->valy;
        r.lmid = e->valid;
        return;
    }
    r.lmid = (unsigned short)storelmblock(type, x, y);
    r.x = (unsigned short)x;
    r.y = (unsigned short)y;
    lmhashentry *e = newlmhashentry();
    e->valx = e->keyx = r.x;
    e->valy = e->keyy = r.y;
    e->valid = e->keyid = r.lmid;
    e->keyw = (unsigned char)lmwidth;
    e->keyh = (unsigned char)lmheight;
    e->next = bucket;
    bucket = e;
}

// Later surfaces can then neither be packed into these pages nor matched to blocks on them.
void closelmpackers() {
    for (int i = 0; i < lmsheets.length(); i++) closepacker(lmsheets[i]);
    clearlmhash();
}

// --- storage ---

void resetlmstorage() {
    for (int i = 0; i < lmsheets.length(); i++) {
        delete[] lmsheets[i].converted;
        lmsheets[i].converted = nullptr;
    }
    while (!lmsheets.empty()) {
        // Removing a page does not free its packer tree, so the tree has to go first.
        freepacktree(lmsheets.last().root);
        lmsheets.setsize(lmsheets.length() - 1);
    }
    clearlmhash();
}

// --- page dumps ---

void dumplms() {
    // The masks put red in the lowest byte, which on a little-endian machine matches the R, G, B
    // order of the texels.
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, LM_PACKW, LM_PACKH, 24, 0x0000ff, 0x00ff00, 0xff0000, 0);
    if (!s) return;
    const char *map = gameclient ? gameclient->currentmap() : "";
    if (!map) map = "";
    // the base name only, so a map name from a server cannot steer the file into another directory
    for (const char *c = map; *c; c++)
        if (*c == '/' || *c == '\\') map = c + 1;
    for (int i = 0; i < lmsheets.length(); i++) {
        // Rows are copied in reverse, so the picture is upside down relative to the page, and
        // s->pitch is used because SDL may pad its rows.
        unsigned char *dst = (unsigned char *)s->pixels;
        for (int r = 0; r < LM_PACKH; r++)
            memcpy(dst + r * s->pitch, &lmsheets[i].texels[(LM_PACKH - 1 - r) * LM_PACKW * 3], LM_PACKW * 3);
        fixedstring name;
        formatstr(name, "lightmap_%s_%d.bmp", map, i);
        // under the home directory like every other written file
        wholefile out;
        FILE *f = openwholefile(out, name);
        if (!f) break;
        // SDL_FALSE leaves the FILE open for closewholefile to finish, while the 1 passed to
        // SDL_SaveBMP_RW frees rw. A failure ends the loop, and the surface is still freed below.
        SDL_RWops *rw = SDL_RWFromFP(f, SDL_FALSE);
        if (!closewholefile(out, rw && SDL_SaveBMP_RW(s, rw, 1) == 0)) break;
    }
    SDL_FreeSurface(s);
}
COMMAND(dumplms, "");
