// The particle pool, the type and effect tables, and the emitters.
#include "effects.h"

#include <cstdlib>
#include <cstring>

#include "../core/engine.h"
#include "../render/render.h"

// Keeps particles in one pool and hands them out by type. A new particle leaves the free list and
// goes to the head of its type's list in fxlists; clearing splices those lists back onto the free
// list. Other tables and emitters refer to the rows here by plain number, so their order matters.
// emitframe and lastemitmillis limit how often emitters may fire.
const fxparticletype fxparticletypes[NUMFXTYPES] = {
    {FX_BILLBOARD | fxdarken | fxquarters, 2, 8, 2.96f, 1},
    {FX_DECAL | fxdarken | fxquarters, 0, 8, 5.92f, 0},
    {FX_BILLBOARD, 2, 6, 0.24f, 0},
    {FX_BILLBOARD, -20, 2, 0.6f, 0},
    {FX_BILLBOARD, 20, 0, 0.32f, 0},
    {FX_BILLBOARD, 20, 1, 4.8f, 0},
    {FX_BILLBOARD, -20, 2, 2.4f, 0},
    {FX_BILLBOARD, 20, 3, 4.8f, 0},
    {FX_BILLBOARD, 20, 4, 4.8f, 0},
    {FX_FADETEXT, -8, -1, 4.0f, 0},
    {FX_STREAK, 0, 5, 0.28f, 0},
    {FX_TEXT, 0, -1, 2.0f, 0},
    {FX_BILLBOARD, 20, 4, 2.0f, 0},
    {FX_METER, 0, -1, 2.0f, 0},
    {FX_METERVS, 0, -1, 2.0f, 0},
    {FX_BILLBOARD, 20, 2, 0.6f, 0},
    {FX_SPHERE, 0, 7, 4.0f, 0},
    {FX_BILLBOARD | fxfixedsize, -20, 2, 2.4f, 0},
    {FX_BILLBOARD, -15, 2, 2.4f, 0},
    {FX_TRAIL | fxfixedsize | fxalphablend, 2, 0, 0.6f, 0},
    {FX_BILLBOARD | fxfixedsize, 20, 1, 4.8f, 0},
    {FX_LIGHTNING | fxowned, 0, 9, 0.28f, 0},
};

// The first number is a row of fxparticletypes, the second a 0xRRGGBB colour. Entry 27, for
// instance, is type 20 in 0xFFC8C8.
const fxeffect fxeffects[NUMFXEFFECTS] = {
    {2, 0xB49B4B},  {3, 0x897661},  {4, 0x3232FF},  {0, 0x60FFFF},  {5, 0xFFC8C8},  {6, 0x897661},
    {7, 0xFFFFFF},  {8, 0xFFFFFF},  {9, 0xFF4B19},  {9, 0x32FF64},  {10, 0xFFC864}, {11, 0x1EC850},
    {12, 0xFFFFFF}, {11, 0xFF4B19}, {11, 0xB4B4B4}, {9, 0xFFC864},  {11, 0x6496FF}, {13, 0xFF1932},
    {13, 0x3219FF}, {14, 0xFF1932}, {14, 0x3219FF}, {15, 0x897661}, {16, 0xFF8080}, {16, 0xA0C080},
    {17, 0x897661}, {18, 0x897661}, {19, 0x3232FF}, {20, 0xFFC8C8}, {21, 0xFFFFFF},
};

const char *const fxtexturefiles[NUMFXTEXTURES] = {
    "data/ostrin/base.png", "data/ostrin/ball1.png", "data/ostrin/smoke.png", "data/ostrin/ball2.png",
    "data/ostrin/ball3.png", "data/flare.jpg",       "data/ostrin/spark.png", "data/explosion.jpg",
    "data/blood.png",       "data/lightning.jpg",
};

fxparticle *fxlists[NUMFXTYPES];
fxparticle *fxfreelist = nullptr;
int fxpoolsize = 0;
gltexture *fxtextures[NUMFXTEXTURES];

bool emitframe = false;
int lastemitmillis = 0;

namespace {

enum { POOLBLOCK = 256 };

// Records come in blocks and never go back to the heap; a new block is chained in address order
// in front of what is left of the free list. A full pool gives none.
fxparticle *takeparticle() {
    if (!fxfreelist) {
        // Tests the size after growth, so the pool never passes FXMAXPARTICLES; it stops short of
        // it when the limit is no multiple of POOLBLOCK.
        if (fxpoolsize + POOLBLOCK > FXMAXPARTICLES) return nullptr;
        fxparticle *block = static_cast<fxparticle *>(calloc(POOLBLOCK, sizeof(fxparticle)));
        if (!block) abort();
        for (int i = 0; i < POOLBLOCK - 1; i++) block[i].next = &block[i + 1];
        block[POOLBLOCK - 1].next = fxfreelist;
        fxfreelist = block;
        fxpoolsize += POOLBLOCK;
    }
    fxparticle *p = fxfreelist;
    fxfreelist = p->next;
    return p;
}

} // namespace

// Frees only text the particle owns, which must therefore come from malloc. Clearing the flag and
// pointer makes a second call harmless.
void freeparticletext(fxparticle &p) {
    if (p.ownedtext) free(const_cast<char *>(p.extra.text));
    p.ownedtext = false;
    p.extra.text = nullptr;
}

// Null for an unknown type or a full pool, so callers must test the result before they use it.
fxparticle *fxaddparticle(int type, const vec &o, const vec &d, int fade, int colour) {
    if (type < 0 || type >= NUMFXTYPES) return nullptr;
    fxparticle *p = takeparticle();
    if (!p) return nullptr;
    p->o = o;
    p->d = d;
    p->fade = fade;
    p->millis = gamemillis;
    p->colour = colour;
    p->extra.owner = nullptr;
    p->extra.value = 0;
    p->ownedtext = false;
    p->next = fxlists[type];
    fxlists[type] = p;
    return p;
}

bool isemitframe() {
    // Once true it stays true until updateworldfx clears it, so later emitters in the frame get
    // the same answer. At emitfps 60 the gap must exceed 1000 / 60 = 16 ms.
    if (!emitframe) emitframe = gamemillis - lastemitmillis > 1000 / emitfps;
    return emitframe;
}

void fxloadtextures() {
    for (int i = 0; i < NUMFXTEXTURES; i++) fxtextures[i] = gettexture(fxtexturefiles[i], 0, true, true);
    for (int i = 0; i < NUMFXTYPES; i++) fxlists[i] = nullptr;
}

void fxclearall() {
    for (int i = 0; i < NUMFXTYPES; i++) {
        fxparticle *p = fxlists[i];
        if (!p) continue;
        fxparticle *last = nullptr;
        // The walk frees owned texts and finds the tail, through which the whole list then joins
        // the free list.
        for (; p; p = p->next) {
            freeparticletext(*p);
            last = p;
        }
        last->next = fxfreelist;
        fxfreelist = fxlists[i];
        fxlists[i] = nullptr;
    }
}

// The particles are drawn, aged and removed with the particle renderer.
