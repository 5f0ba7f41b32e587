// The 2D HUD: the screen tint, the crosshair, the console and the statistics lines.
#include "render.h"

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../game/game.h"
#include "../ui/gui.h"
#include "../ui/ui.h"
#include "../world/dynent.h"
#include "../world/mapfile.h"
#include "../world/octree.h"
#include "../world/worldcommands.h"

// Draws the flat layer over the 3D view and holds the state it needs between frames: the strength
// of the damage flash and the pointer images. drawhud2d works in two coordinate systems, first
// window pixels for the tint, then units three times as fine for text, pointer and statistics. The
// flash is raised by adddamageblend, turned into a colour by hudtint and lowered by
// fadedamageblend as the HUD is drawn.
int damageblendamount = 0;
gltexture *crosshairtexture = nullptr, *guicursortexture = nullptr;
static const char *defaultcrosshair = "data/crosshair.png";
// A crosshair asked for before textures can be made, loaded when the HUD first needs it.
static fixedstring pendingcrosshair = "";

void adddamageblend(int n) { damageblendamount += n; }

static gltexture *loadhudtexture(const char *path) { return gettexture(path, 3, true, true); }

static void loadcrosshair(char *path) {
    if (!fallbacktexture) {
        copystring(pendingcrosshair, path);
        return;
    }
    pendingcrosshair[0] = 0;
    crosshairtexture = loadhudtexture(path);
    // Getting the fallback back counts as a failed load, and the default image is tried instead.
    if (crosshairtexture == fallbacktexture) crosshairtexture = loadhudtexture(defaultcrosshair);
}
COMMAND(loadcrosshair, "s");

void savecrosshairsetting(FILE *f) {
    const char *path = defaultcrosshair;
    // The fallback image is no choice of the player's, so it is passed over for the pending path
    // or the default.
    if (crosshairtexture && crosshairtexture != fallbacktexture && crosshairtexture->name) path = crosshairtexture->name;
    else if (pendingcrosshair[0]) path = pendingcrosshair;
    // A path that could end the quotes early is written in the escaped form instead.
    if (!strpbrk(path, "\"\r\n^")) fprintf(f, "loadcrosshair \"%s\"\n\n", path);
    else {
        fprintf(f, "loadcrosshair ");
        writescriptword(f, path);
        fprintf(f, "\n\n");
    }
}

// Fills in the factors by which the screen is multiplied, or returns false and leaves colour
// alone. Damage takes precedence over the medium; it keeps red and cuts green and blue to a tenth.
bool hudtint(int medium, float colour[3]) {
    if (damageblendamount) {
        colour[0] = 1;
        colour[1] = colour[2] = 0.1f;
        return true;
    }
    if (medium != 1 && medium != 5) return false;
    unsigned char c[3];
    if (medium == 1) watertint(c);
    else lavatint(c);
    int most = c[0] > c[1] ? c[0] : c[1];
    if (c[2] > most) most = c[2];
    // Scales the colour so that its brightest channel comes near 1 and the view is not darkened
    // too much: 200 gives k = 207 and 0.97, 100 gives 119.5 and 0.84. The 32 also keeps k above 0
    // for black.
    float k = most * 7 * 0.125f + 32;
    for (int i = 0; i < 3; i++) colour[i] = k < 255 ? c[i] / k : c[i] / 255.0f;
    return true;
}

// A fade factor of 0 ends the flash at once.
void fadedamageblend(int millis) {
    if (damageblendfactor <= 0) {
        damageblendamount = 0;
        return;
    }
    // With a factor of 100, a frame of 20 ms lowers 50 to 30. The 64-bit type keeps the product
    // from overflowing, and the result is held between 0 and the largest int.
    long long left = damageblendamount - (long long)millis * 100 / damageblendfactor;
    damageblendamount = left > 0 ? (int)(left < 0x7FFFFFFF ? left : 0x7FFFFFFF) : 0;
}

// Measured in the finer units, where the screen is 3 * h high: h 600 and fh 64 give 1650 - 96 =
// 1554 of 1800.
int hudtexty(int h, int fh) { return (int)((long long)h * 4950 / 1800 - (3LL * fh) / 2); }

// Opens and closes its own batch, so it must not be called inside another one.
static void hudquad(float x, float y, float w, float h, bool textured) {
    glBegin(GL_QUADS);
    if (textured) glTexCoord2f(0, 0);
    glVertex2f(x, y);
    if (textured) glTexCoord2f(1, 0);
    glVertex2f(x + w, y);
    if (textured) glTexCoord2f(1, 1);
    glVertex2f(x + w, y + h);
    if (textured) glTexCoord2f(0, 1);
    glVertex2f(x, y + h);
    glEnd();
    statextraverts += 4;
}

void drawcrosshair(int w, int h) {
    bool gui = guimousebutton(1, false);
    // Hiding the HUD or spectating removes the crosshair, but a GUI still gets its cursor.
    if (!gui && (hidehud || (localplayer && localplayer->clientstate == CS_SPECTATOR))) return;
    if (!guicursortexture) guicursortexture = loadhudtexture("data/guicursor.png");
    if (!crosshairtexture) {
        if (pendingcrosshair[0]) loadcrosshair(pendingcrosshair);
        else crosshairtexture = loadhudtexture(defaultcrosshair);
    }
    gltexture *image = gui ? guicursortexture : crosshairtexture;
    if (!image) return;
    // An image that is not 32 bits deep is added to the screen, so its black parts stay invisible.
    if (image->bpp == 32) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    else glBlendFunc(GL_ONE, GL_ONE);
    float r = 1, g = 1, b = 1;
    if (!gui && crosshairfx && gameclient) gameclient->crosshairtint(r, g, b);
    glColor3f(r, g, b);
    // Size 15 at w 1200 gives 60 units, which is 20 pixels on screen.
    float s = (gui ? cursorsize : crosshairsize) * w / 300.0f, x, y;
    if (gui) {
        float cx, cy;
        guicursor(cx, cy);
        // The cursor's top left corner marks the point, whereas the crosshair below is centred.
        x = cx * 3 * w;
        y = cy * 3 * h;
    } else {
        x = 1.5f * w - s / 2;
        y = 1.5f * h - s / 2;
    }
    glBindTexture(GL_TEXTURE_2D, image->id);
    hudquad(x, y, s, s, true);
    // The text drawn afterwards relies on alpha blending, which the additive mode would spoil.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

static void drawstatistics(int w, int h, int fh, int y) {
    int rate, best, worst;
    fpsstats(rate, best, worst);
    if (showfpsrange) drawtextfmt("fps %d+%d-%d", 3 * w - 7 * fh, 3 * h - 100, rate, best, worst);
    else drawtextfmt("fps %d", 3 * w - 5 * fh, 3 * h - 100, rate);
    if (!ineditmode) return;
    int x = fh / 2, cubes = selectedcubecount;
    // A negative count stands for a fraction: -8 is printed as 1/8.
    drawtextfmt("cube %s%d", x, y - 3 * fh, cubes < 0 ? "1/" : "", cubes < 0 ? -cubes : cubes);
    // Both totals are divisors below, so they are at least 1 even when nothing was counted.
    long long wt = statworldtris > 1 ? statworldtris : 1, wv = statworldverts > 1 ? statworldverts : 1;
    drawtextfmt("wtr:%dk(%d%%) wvt:%dk(%d%%) evt:%dk eva:%dk", x, y - 2 * fh, statworldtris / 1024, int(statvisibletris * 100LL / wt),
                statworldverts / 1024, int(statvisibleverts * 100LL / wv), statextraverts / 1024, statextravaverts / 1024);
    // The lightmap pages of the loaded map, as its header counts them.
    drawtextfmt("ond:%d va:%d gl:%d oq:%d lm:%d, rp:%d", x, y - fh, allocatedcubegroups * 8, statarraycount, statdrawcalls, usedquerycount(),
                worldheader.lightmapcount, reflectpasscount);
}

void drawhud2d(int w, int h, int medium) {
    // Runs before the matrices are replaced, so the helpers are drawn with the caller's view.
    // Depth writes are off to leave the depth buffer as it was.
    if (ineditmode && !hidehud) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glDepthMask(GL_FALSE);
        drawedithelpers();
        glDepthMask(GL_TRUE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }

    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    textscreenfit(w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom and top are swapped, which puts y 0 at the top edge. glOrtho multiplies the current
    // matrix, hence the identity before it.
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glColor3f(1, 1, 1);
    if (debugsm) drawshadowmapdebug();
    glEnable(GL_BLEND);

    float tint[3];
    if (hudtint(medium, tint)) {
        glDepthMask(GL_FALSE);
        // These factors multiply what is already on screen by the tint.
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        glColor3fv(tint);
        hudquad(0, 0, float(w), float(h), false);
        glDepthMask(GL_TRUE);
        // Each call takes off a full frame's time, so drawing the HUD twice in a frame would fade
        // the flash twice as fast.
        fadedamageblend(framemillis);
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor3f(1, 1, 1);

    glEnable(GL_TEXTURE_2D);
    useshader(stdshaderdefault, nullptr);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 3.0 * w, 3.0 * h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);

    int fh = curfont ? curfont->defaulth : 0;
    int y = hudtexty(h, fh);
    // In edit mode three statistics lines fill the space from y - 3 * fh down to y, so the command
    // line moves above them.
    if (commandlinetext()) drawcommandline(fh / 2, ineditmode ? y - 4 * fh : y);
    drawcrosshair(w, h);

    if (!hidehud) {
        drawconsole(w, h);
        if (!hidestats) drawstatistics(w, h, fh, y);
        // Only a defined alias runs, so a map without an edit HUD prints nothing each frame.
        if (ineditmode && findident("edithud")) {
            // The returned string is owned here and freed once it has been drawn.
            char *text = runscriptret("edithud");
            if (text && *text) drawtextrgba(text, fh / 2, y, 255, 255, 255, 255);
            freestring(text);
        }
        if (gameclient) gameclient->drawhudoverlay(w, h);
        drawtexturepanel(w, h);
    }

    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
}

// Emits vertices only: the caller must have a GL_QUADS batch open and the texture bound, so many
// quads can share one batch.
void texturedquad(float x1, float y1, float x2, float y2, float u1, float v1, float u2, float v2) {
    glTexCoord2f(u1, v1);
    glVertex2f(x1, y1);
    glTexCoord2f(u2, v1);
    glVertex2f(x2, y1);
    glTexCoord2f(u2, v2);
    glVertex2f(x2, y2);
    glTexCoord2f(u1, v2);
    glVertex2f(x1, y2);
    statextraverts += 4;
}
