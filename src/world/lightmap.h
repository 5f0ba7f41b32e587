// Lightmap pages, the rectangle packer and page storage; the renderer makes the GL textures from them.
#ifndef KM_LIGHTMAP_H
#define KM_LIGHTMAP_H

#include "../core/tools.h"
#include "octree.h"

enum {
    LM_PACKW = 512,
    LM_PACKH = 512,
    LM_MAXSIZE = 128,           // largest block side
    LM_RESERVED = 6,            // ids 0..5 are 1 x 1 textures; page n has id n + LM_RESERVED
    LM_PAGEBYTES = LM_PACKW * LM_PACKH * 3,
};

// Page types.
enum { LM_PLAIN = 0, LM_BUMPCOLOUR = 1, LM_BUMPDIR = 2 };

struct packcell {
    packcell *child[2] = {nullptr, nullptr};
    unsigned short x = 0, y = 0, w = LM_PACKW, h = LM_PACKH;
    int freeextent = LM_PACKW; // smaller side of a free leaf, best of the children, 0 when full
};

struct lmsheet {
    unsigned char texels[LM_PAGEBYTES]; // RGB, rows of 1536 bytes
    unsigned char *converted = nullptr; // flattened copy of a bump colour page for the fixed path
    int type = LM_PLAIN;
    packcell root;
    int lightmaps = 0, texelsused = 0;
    int unlitx = -1, unlity = -1;
};

extern growarray<lmsheet> lmsheets;

// The working block the lumel generation leaves for storing.
extern unsigned char lumelbuffer[LM_MAXSIZE * LM_MAXSIZE * 3], lumeldirs[LM_MAXSIZE * LM_MAXSIZE * 3];
extern int lmwidth, lmheight;
extern bool bumpsurface;

extern int lightcompress, fullbright, convertlms, ambient;
extern int nolights; // lightmaps are not used: set when the card has too few texture units

// --- packer ---
bool packinsert(packcell &cell, int w, int h, int &x, int &y);
void freepacktree(packcell &cell); // the descendants only; cell stays, with no children
void closepacker(lmsheet &page);   // nothing more is ever packed into the page

// --- pages ---
// A new zeroed page at the end of lmsheets, open for packing; returns its index.
int newlmsheet(int type);
// Places the working block in the first page of the type with room, else a new one; returns the id.
int storelmblock(int type, int &x, int &y);
void reserveunlittexel(int page);
void storesurfacelightmap(bool bump, facelight &r);
void clearlmhash();
void closelmpackers(); // every page's packer and lmhash: after a bake outside edit mode

// --- storage ---
void resetlmstorage(); // frees every lightmap page; GL names are kept
// Page i's texels, upside down, as lightmap_<map>_<i>.bmp in the current directory.
void dumplms();

// --- the GL textures of the pages (render provides these) ---
void setupflatlighting(); // grey lighting for a map without lightmaps
// The textures of every page, after a load or a bake; flat lighting without pages or with lightmaps off.
void buildlmtextures();
// Captures the environment maps again, so they show the new light.
void buildenvmaps();

#endif
