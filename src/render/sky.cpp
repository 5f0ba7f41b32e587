// The sky box: six images on a cube centred on the eye, drawn before the world masked by its sky
// faces, or after the opaque world behind everything.
#include "worldrender.h"

#include <cmath>
#include <cstring>

#include <SDL_opengl.h>

#include "../core/command.h"
#include "../core/engine.h"
#include "../world/dynent.h"
#include "../world/mapfile.h"
#include "../world/physics.h"
#include "../world/worldcommands.h"

VARP(sparklyfix, 0, 1, 1);
VAR(showsky, 0, 1, 1);

gltexture *skyfaces[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
float skyspin = 0;
char lastskyname[260] = "";

static const char *const skysuffixes[6] = {"ft", "bk", "lf", "rt", "dn", "up"};

static void loadskyfaces(const char *name) {
    for (int i = 0; i < 6; i++) {
        fixedstring path;
        formatstr(path, "packages/%s_%s.jpg", name, skysuffixes[i]);
        gltexture *t = gettexture(path, 3, true, false);
        if (t == fallbacktexture) {
            size_t n = strlen(path);
            strcpy(path + n - 3, "png");
            t = gettexture(path, 3, true, false);
            if (t == fallbacktexture) consoleprint("could not load sky texture packages/%s_%s", name, skysuffixes[i]);
        }
        skyfaces[i] = t;
    }
}

static void loadsky(const char *name, float *spin) {
    skyspin = *spin;
    if (!strcmp(name, lastskyname)) return;
    copystring(lastskyname, name, sizeof(lastskyname));
    // Without a GL context (a dedicated server, a tool, a test) the images wait for the first draw.
    if (!screensurface) {
        for (gltexture *&f : skyfaces) f = nullptr;
        return;
    }
    loadskyfaces(name);
}
COMMAND(loadsky, "sf");

bool skylimited() {
    if (explicitskytotal) return true;
    if (ati_skybox_bug || !sparklyfix) return false;
    double ws = worldheader.worldsize;
    return skyareatotal < 0.9 * 6 * ws * ws;
}

void drawskyface(const skycorner corners[4], gltexture *tex) {
    if (tex) glBindTexture(GL_TEXTURE_2D, tex->id);
    glBegin(GL_QUADS);
    for (int i = 3; i >= 0; i--) {
        const skycorner &c = corners[i];
        glTexCoord2f(c.s, c.t);
        glVertex3i(c.x, c.y, c.z);
    }
    glEnd();
    statextraverts += 4;
}

void drawskybox(int a, float clip) {
    if (!skyfaces[0] && lastskyname[0]) loadskyfaces(lastskyname);
    if (!skyfaces[0]) dieerror("no skybox");
    float v = 1 - clip;
    int h = clip == 0 ? a : int(ceilf(2 * a * (v - 0.5f)));
    glDepthMask(GL_FALSE);
    // The faces are seen from inside, and a reflection flips their winding: cull none of them.
    bool culled = glIsEnabled(GL_CULL_FACE) != 0;
    if (culled) glDisable(GL_CULL_FACE);
    const skycorner faces[6][4] = {
        {{1, 0, -a, -a, -a}, {0, 0, a, -a, -a}, {0, v, a, -a, h}, {1, v, -a, -a, h}},  // ft
        {{1, 0, a, a, -a}, {0, 0, -a, a, -a}, {0, v, -a, a, h}, {1, v, a, a, h}},      // bk
        {{0, v, -a, -a, h}, {1, v, -a, a, h}, {1, 0, -a, a, -a}, {0, 0, -a, -a, -a}},  // lf
        {{1, 0, a, -a, -a}, {0, 0, a, a, -a}, {0, v, a, a, h}, {1, v, a, -a, h}},      // rt
        {{1, 1, -a, -a, a}, {1, 0, a, -a, a}, {0, 0, a, a, a}, {0, 1, -a, a, a}},      // dn
        {{1, 1, a, -a, -a}, {1, 0, -a, -a, -a}, {0, 0, -a, a, -a}, {0, 1, a, a, -a}}}; // up
    for (int i = 0; i < 6; i++) {
        // A clipped box stops at the water plane and has no bottom.
        if (i == 4 && clip != 0) continue;
        drawskyface(faces[i], skyfaces[i]);
    }
    if (culled) glEnable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
}

void drawskyoutline() {
    useshader(stdshadernotexture, nullptr);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    if (!wireframe) {
        glEnable(GL_POLYGON_OFFSET_LINE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }
    glColor3f(0.5f, 0, 0.5f);
    drawworldsky(true);
    if (!wireframe) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
    }
    glDepthMask(GL_TRUE);
    glEnable(GL_TEXTURE_2D);
    useshader(stdshaderdefault, nullptr);
}

void drawskycube(int farplane, bool limited, float clipz) {
    bool inworld = pointinworld(cameraent->position);
    if (limited && clipz == 0) {
        useshader(stdshadernocolor, nullptr);
        glDisable(GL_TEXTURE_2D);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        bool drawn = drawworldsky(false);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_TEXTURE_2D);
        useshader(stdshaderdefault, nullptr);
        // No sky face in view: from inside the world no sky can show.
        if (!drawn && !ineditmode && inworld) return;
    }
    bool fogged = glIsEnabled(GL_FOG) != 0;
    if (fogged) glDisable(GL_FOG);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glRotatef(cameraent->roll, 0, 0, 1);
    glRotatef(cameraent->pitch, -1, 0, 0);
    // Turned in double, so a long game does not make the spin jump.
    double spun = fmod(double(gamemillis) * skyspin / 1000.0, 360.0);
    glRotatef(float(cameraent->yaw + spun), 0, 1, 0);
    glRotatef(90, 1, 0, 0);
    if (clipz != 0 && cameraent->position.z >= clipz) glScalef(1, 1, -1);

    glColor3f(1, 1, 1);
    if (limited) glDepthFunc(!ineditmode && inworld && !ati_skybox_bug && clipz == 0 ? GL_GEQUAL : GL_ALWAYS);
    float clip = clipz == 0 ? 0 : (clipz + (farplane - worldheader.worldsize) * 0.5f) / farplane;
    drawskybox(farplane / 2, clip);

    glPopMatrix();
    if (limited) {
        glDepthFunc(GL_LESS);
        if (clipz == 0 && ineditmode && showsky) drawskyoutline();
    }
    if (fogged) glEnable(GL_FOG);
}
