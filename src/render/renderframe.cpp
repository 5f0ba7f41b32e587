// The frame driver: one 3D frame in its fixed order of passes, and the renderer-wide settings.
#include "render.h"

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../effects/effects.h"
#include "../game/game.h"
#include "../ui/ui.h"
#include "../world/dynent.h"
#include "../world/mapfile.h"
#include "../world/octree.h"
#include "worldrender.h"

// Draws a whole frame in one fixed sequence: renderframe places the camera, settles fog and
// projection through eyemedium and computeframeview, culls, draws the world, water and particles,
// and ends with the screen passes. Passes build on the depth, culling results and GL state left by
// those before them, so moving one changes what the next ones see. The draw counters are shared
// with the rest of the renderer and restart at zero in each frame.
VARP(ati_skybox_bug, 0, 0, 1);
VAR(ati_texgen_bug, 0, 0, 1);
VAR(ati_oq_bug, 0, 0, 1);
VAR(nvidia_texgen_bug, 0, 0, 1);
VAR(apple_glsldepth_bug, 0, 0, 1);
VAR(apple_minmax_bug, 0, 0, 1);
VAR(apple_ff_bug, 0, 0, 1);
VAR(intel_quadric_bug, 0, 0, 1);
VAR(mesa_dre_bug, 0, 0, 1);
VAR(minimizetcusage, 1, 0, 0);
VAR(emulatefog, 1, 0, 0);
VAR(wireframe, 0, 0, 1);
VARP(fov, 10, 105, 150);
VAR(fog, 16, 4000, 1000024);
VAR(fogcolour, 0, 0x8099B3, 0xFFFFFF);
VAR(thirdperson, 0, 0, 1);
VAR(thirdpersondistance, 10, 50, 1000);
VAR(reflectclip, 0, 6, 64);
VARP(reflectmms, 0, 1, 1);
VAR(hudgunfov, 10, 65, 150);
VARP(crosshairsize, 0, 15, 50);
VARP(cursorsize, 0, 30, 50);
VARP(damageblendfactor, 0, 300, 1000);
VARP(hidestats, 0, 0, 1);
VARP(hidehud, 0, 0, 1);
VARP(crosshairfx, 0, 1, 1);
VARP(showfpsrange, 0, 0, 1);

int statdrawcalls = 0, statextraverts = 0, statextravaverts = 0;

// A window of no height still gets a projection; the angle stays below the 180 degrees at which the
// perspective breaks down, for any window shape.
frameview computeframeview(int w, int h, int medium, int millis) {
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    frameview v;
    // The setting is the horizontal angle, scaled by the window shape: 105 at 1600x900 gives about
    // 59 degrees vertically.
    v.fovy = float(fov * h) / w;
    v.aspect = float(w) / h;
    // Inside a medium the view sways with a period of about 6.3 seconds. The half turn between the
    // two sines narrows the aspect while the angle widens.
    if (medium) {
        double t = millis / 1000.0;
        v.fovy += float(2 * sin(t));
        v.aspect += float(0.1 * sin(t + M_PI));
    }
    // Clamped after the sway, which can itself leave the range: a 1x2000 window has aspect 0.0005,
    // and subtracting up to 0.1 would make it negative.
    v.fovy = clampval(v.fovy, 1.0f, 179.0f);
    if (v.aspect < 1e-4f) v.aspect = 1e-4f;
    // Doubled in 64 bits so that large values cannot overflow before the cap. With fog 4000 and a
    // world of 4096, the world's 8192 wins over 8000.
    long long far = 2LL * fog;
    if (2LL * worldheader.worldsize > far) far = 2LL * worldheader.worldsize;
    if (far < 384) far = 384;
    v.farplane = int(far < 0x7FFFFFFF ? far : 0x7FFFFFFF);
    return v;
}

// Probes half the headroom above the camera position and reports only materials 1 and 5; anything
// else counts as 0.
int eyemedium() {
    if (!cameraent) return 0;
    vec eye = cameraent->position;
    eye.z += cameraent->headroom / 2;
    int mat = materialatpoint(eye);
    return mat == 1 || mat == 5 ? mat : 0;
}

// Relies on the lights being ordered by expiry, since the scan stops at the first live one. With
// expiries 100, 200, 300 and now 200, two go and the third moves to the front.
void expiredynlights(int now) {
    int expired = 0;
    while (expired < dynlights.length() && dynlights[expired].expire <= now) expired++;
    if (!expired) return;
    for (int i = expired; i < dynlights.length(); i++) dynlights[i - expired] = dynlights[i];
    dynlights.setsize(dynlights.length() - expired);
}

// The second probe sits higher than the one in eyemedium, at 1.25 times the headroom, so caustics
// stop once that point is out of any material.
static bool causticsinview(int medium) {
    if (!caustics || medium != 1 || !cameraent) return false;
    vec p = cameraent->position;
    p.z += 1.25f * cameraent->headroom;
    return materialatpoint(p) != 0;
}

void renderframe(int w, int h) {
    useshader(stdshaderdefault, nullptr);
    choosecamera();
    expiredynlights(gamemillis);
    if (gameclient) gameclient->framehook();

    int medium = eyemedium();
    applymediumfog(medium);

    frameview view = computeframeview(w, h, medium, gamemillis);
    setperspective(view.fovy, view.aspect, float(view.farplane), false, false);
    setcameramatrix();
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, wireframe ? GL_LINE : GL_FILL);
    statdrawcalls = statextraverts = statextravaverts = 0;

    // Without framebuffers the reflections are drawn into the frame buffer before this frame is.
    if (!capfbo) capturereflections();
    cullworld(w, h, fov);
    if (shadowmap && !shadowframebuffer) drawshadowmap();

    // The sky drawn first shows only through its faces, so whatever neither they nor the world cover
    // (sky nearer than the near plane, cracks between faces) is cleared rather than kept from the
    // frame before.
    bool skyfirst = skylimited();
    glClear(GL_DEPTH_BUFFER_BIT | (wireframe || skyfirst ? GL_COLOR_BUFFER_BIT : 0) |
            (capstencil ? GL_STENCIL_BUFFER_BIT : 0));
    if (skyfirst) drawskycube(view.farplane, true, 0);
    choosemainocclusion();
    drawworldgeom(causticsinview(medium), false);
    weighmainocclusion();
    markvisiblewater();
    if (!wireframe) drawoutlines();
    drawmapmodels();
    // Exactly one of the two actor blocks runs. With refraction on, actors wait until the
    // framebuffer capture below is done.
    if (!waterrefract) {
        useshader(stdshaderdefault, nullptr);
        if (gameclient) gameclient->drawactors();
    }
    useshader(stdshaderdefault, nullptr);
    if (!skylimited()) drawskycube(view.farplane, false, 0);
    if (capfbo) capturereflections();
    if (waterrefract) {
        useshader(stdshaderdefault, nullptr);
        if (gameclient) gameclient->drawactors();
    }
    drawwaterpass();
    drawallgrass();
    drawmaterials(0, false);
    drawparticles(framemillis);

    if (!externalview()) {
        // The hand model has its own angle, so changing fov does not stretch it. The world
        // projection is put back for the passes that follow.
        setperspective(float(hudgunfov), view.aspect, float(view.farplane), false, false);
        if (gameclient) gameclient->drawhandmodel();
        setperspective(view.fovy, view.aspect, float(view.farplane), false, false);
    }

    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    fullscreenpass(w, h);
    useshader(stdshaderdefault, nullptr);
    rendergui();
    glDisable(GL_TEXTURE_2D);
    useshader(stdshadernotexture, nullptr);
    drawhud2d(w, h, medium);
    // Nothing at the start of the frame enables these two, so the next frame depends on them being
    // restored here.
    glEnable(GL_CULL_FACE);
    glEnable(GL_FOG);
}
