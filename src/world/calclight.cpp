// calclight and patchlight: the bake walk, its progress screen, the timer and Esc abort, and skylight.
#include <cstdlib>

#include <SDL.h>

#include "../core/command.h"
#include "../core/engine.h"
#include "lighting.h"
#include "mapfile.h"
#include "remip.h"
#include "worldcommands.h"

// Lights the world by walking the cube tree from its root and handing the faces of non-empty
// leaves to bakecubefaces. calclight starts from emptied storage, while patchlight adds to the
// pages already there; both reset the shared counters and flags, go through runbake, then rebuild
// textures and geometry. A 250 ms SDL timer raises baketick on another thread, and the walk
// answers by drawing progress and polling for Esc. Once bakeaborted is set the recursion unwinds,
// and what was baked so far is kept.
bool bakeaborted = false;
std::atomic<bool> baketick{false};
int bakegroupsdone = 0, baketexelbase = 0;
unsigned long long bakeshadowrays = 0;
static int bakepreviewcount = 0;
static unsigned int bakepreviewtex = 0;

// Quality -2 picks the first row and 3 the last, so quality 1 reads row 3 and gives lightshadows
// 1, lightaa 3 and lightmodelshadows 0. A value out of range returns false and leaves the three
// settings as they were.
bool setlightquality(int quality) {
    static const int table[6][3] = {{0, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 3, 1}, {1, 3, 2}};
    if (quality < -2 || quality > 3) return false;
    const int *row = table[quality + 2];
    lightshadows = row[0];
    lightaa = row[1];
    lightmodelshadows = row[2];
    return true;
}

void pollbakeabort() {
    SDL_Event e;
    // Only the video subsystem has an event queue; a bake without a window has nothing to drain.
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) bakeaborted = true;
        }
    }
    // After an abort the tick stays raised, so checkbakeprogress gets past its first test and
    // answers true to later callers as well.
    if (!bakeaborted) baketick = false;
}

bool checkbakeprogress() {
    if (!baketick) return false;
    if (bakeaborted) return true;
    showbakeprogress();
    pollbakeabort();
    return bakeaborted;
}

// The timer thread touches nothing but the flag.
static Uint32 baketimertick(Uint32 interval, void *) {
    baketick = true;
    // Returning the interval keeps the SDL timer running; returning 0 would cancel it.
    return interval;
}

static void pagesums(long long &lightmaps, long long &texels) {
    lightmaps = texels = 0;
    for (int i = 0; i < lmsheets.length(); i++) {
        lightmaps += lmsheets[i].lightmaps;
        texels += lmsheets[i].texelsused;
    }
}

void showbakeprogress() {
    float done = allocatedcubegroups > 0 ? float(bakegroupsdone) / allocatedcubegroups : 0;
    long long lightmaps, texels;
    pagesums(lightmaps, texels);
    // baketexelbase is 0 in calclight and minus the old texel count in patchlight. With 5000
    // texels present beforehand, patchlight starts at -5000 + 5000 = 0, so the bar counts new
    // texels only.
    long long total = baketexelbase + texels;
    float use = lmsheets.empty() ? 0 : float(double(total) / (double(lmsheets.length()) * LM_PACKW * LM_PACKH));
    fixedstring label1, label2;
    formatstr(label1, "%d%%", int(done * 100));
    formatstr(label2, "%d textures %d%% utilized", lmsheets.length(), int(use * 100));
    if (!bakepreviewtex) bakepreviewtex = makebakepreview();
    if (bakepreviewtex && !bakeaborted) {
        int page = -1;
        for (int i = lmsheets.length() - 1; i >= 0; i--) {
            if (lmsheets[i].type == LM_PLAIN || lmsheets[i].type == LM_BUMPCOLOUR) {
                page = i;
                break;
            }
        }
        // The counter moves only when a page was found, and every fourth such call uploads,
        // beginning with the first. It is still 0 until that first upload, which makes the last
        // line pass 0 in place of the texture.
        if (page >= 0 && !(bakepreviewcount++ % 4))
            uploadbakepreview(bakepreviewtex, lmsheets[page].texels);
    }
    showprogressbars(done, label1, use, label2, bakepreviewcount ? bakepreviewtex : 0);
}

// size is the edge of one cube in the group, half the edge of the parent cube. bakegroupsdone
// rises once per group entered, to be set against allocatedcubegroups for the percentage.
void bakecubegroup(cube *group, int x, int y, int z, int size) {
    if (checkbakeprogress()) return;
    bakegroupsdone++;
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        int cx = x + octabit(i, 0) * size, cy = y + octabit(i, 1) * size, cz = z + octabit(i, 2) * size;
        if (c.children) {
            bakecubegroup(c.children, cx, cy, cz, size / 2);
            if (bakeaborted) return;
        }
        // A cube with children is also baked as one block when its size equals lodbyte, after its
        // children are done.
        bool lod = c.children && size == worldheader.lodbyte;
        if ((!c.children || lod) && !isemptycube(c)) {
            bakecubefaces(c, cx, cy, cz, size, lod);
            if (bakeaborted) return;
        }
    }
}

// The bake between the reset (or not) and the summary: normals, the walk, the timer around them.
// Returns the milliseconds it took.
static unsigned int runbake(bool normals) {
    SDL_TimerID timer = nullptr;
    // Without the timer subsystem nothing here raises baketick, so the walk runs on without
    // progress updates or the Esc check.
    if (SDL_WasInit(SDL_INIT_TIMER)) timer = SDL_AddTimer(250, baketimertick, nullptr);
    unsigned int start = SDL_GetTicks();
    if (normals) buildnormals();
    showbakeprogress();
    if (rootcubes && isvalidworldsize(worldheader.worldsize))
        bakecubegroup(rootcubes, 0, 0, 0, worldheader.worldsize / 2);
    // Reached after an abort too, since the walk returns normally, so the normals and the timer
    // are released on both paths.
    if (normals) clearnormals();
    unsigned int end = SDL_GetTicks();
    if (timer) SDL_RemoveTimer(timer);
    return end - start;
}

// Texels x 100 over the page texels: 64 bits, as a large bake's texel count times 100 passes 2^31.
static long long usepercent(long long texels) {
    long long room = (long long)lmsheets.length() * LM_PACKW * LM_PACKH;
    return room ? texels * 100 / room : 0;
}

static void calclight(int *quality) {
    if (!setlightquality(*quality)) {
        consoleprint("valid range for calclight quality is -2..3");
        return;
    }
    showloadscreen("computing lightmaps... (esc to abort)", nullptr);
    remipworld(true);
    resetlmstorage();
    if (rootcubes) {
        for (int i = 0; i < 8; i++) {
            cube &c = rootcubes[i];
            freefacelights(c);
            if (c.ext) dropnormalslots(c);
            if (c.children) clearlightrecords(c.children);
        }
    }
    // A flag left over from an aborted run would end the walk after its first baked cube.
    bakeaborted = false;
    bakegroupsdone = 0;
    baketexelbase = 0;
    bakepreviewcount = 0;
    baketick = false;
    bakeshadowrays = 0;
    unsigned int millis = runbake(true);
    for (int i = 0; i < lmsheets.length(); i++) {
        reserveunlittexel(i);
        if (!ineditmode) closepacker(lmsheets[i]);
    }
    long long lightmaps, texels;
    pagesums(lightmaps, texels);
    if (!ineditmode) clearlmhash();
    buildlmtextures();
    showloadscreen("lighting done...", nullptr);
    rebuildgeometry(0);
    buildenvmaps();
    if (!bakeaborted) {
        consoleprint("generated %lld lightmaps using %lld%% of %d textures (%.1f seconds)", lightmaps,
                     usepercent(texels), lmsheets.length(), millis / 1000.0);
    } else consoleprint("calclight aborted");
}
COMMAND(calclight, "i");

static void patchlight(int *quality) {
    if (editblocked(true)) return;
    if (!setlightquality(*quality)) {
        consoleprint("valid range for patchlight quality is -2..3");
        return;
    }
    showloadscreen("patching lightmaps... (esc to abort)", nullptr);
    bakepreviewcount = 0;
    bakegroupsdone = 0;
    long long oldlightmaps, oldtexels;
    pagesums(oldlightmaps, oldtexels);
    baketexelbase = int(-oldtexels);
    bakeaborted = false;
    baketick = false;
    bakeshadowrays = 0;
    if (patchnormals) showprogressbars(0, "computing normals...", 0, nullptr, 0);
    unsigned int millis = runbake(patchnormals != 0);
    long long lightmaps, texels;
    pagesums(lightmaps, texels);
    // Only what this run added is reported, though the percentage is still taken over the room of
    // all pages, old ones included.
    lightmaps -= oldlightmaps;
    texels -= oldtexels;
    buildlmtextures();
    showloadscreen("lighting done...", nullptr);
    rebuildgeometry(0);
    buildenvmaps();
    if (!bakeaborted)
        consoleprint("patched %lld lightmaps using %lld%% of %d textures (%.1f seconds)", lightmaps, usepercent(texels),
                     lmsheets.length(), millis / 1000.0);
    else consoleprint("patchlight aborted");
}
COMMAND(patchlight, "i");

static void skylight(const char *r, const char *g, const char *b) {
    unsigned char *sky = worldheader.skylight;
    if (!*r) {
        fixedstring s;
        formatstr(s, "%d %d %d", sky[0], sky[1], sky[2]);
        resultstring(s);
        return;
    }
    // Base 0 lets strtol read hexadecimal 0x1F and octal 017 too, and the mask wraps, so 300
    // becomes 44. A missing green copies red and a missing blue copies green: 10 20 gives 10 20
    // 20.
    sky[0] = (unsigned char)(strtol(r, nullptr, 0) & 0xFF);
    sky[1] = *g ? (unsigned char)(strtol(g, nullptr, 0) & 0xFF) : sky[0];
    sky[2] = *b ? (unsigned char)(strtol(b, nullptr, 0) & 0xFF) : sky[1];
}
COMMAND(skylight, "sss");
