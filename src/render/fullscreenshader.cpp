// The full-screen post-process: the finished 3D frame copied into rectangle textures, optionally
// reduced into a chain of smaller ones, and drawn back over the viewport through a chosen shader.
#include "render.h"

#include <algorithm>
#include <cstring>

#include <SDL_opengl.h>

#include "glentrypoints.h"
#include "shader.h"

#include "../core/command.h"
#include "../core/engine.h"

// Selects a post-process shader by name and runs it over the finished frame. The frame is copied
// into texture 0, and if the shader has a companion for scaling, smaller versions are made from it
// through framebuffer objects or by drawing into the viewport and copying back. The final quad
// then reads the levels from consecutive texture units. The chosen levels and shift are shared
// state: they pick the textures of the chain and also set the texture coordinates of the reduction
// quads.
shaderentry *fullscreenshader = nullptr, *fsscaleshader = nullptr, *fsinitshader = nullptr;
float fsparamvalues[4] = {0, 0, 0, 0};
int fslevels = FSTEXTURES, fsshift = 1;
unsigned int fstextures[FSTEXTURES] = {}, fsframebuffers[FSFRAMEBUFFERS] = {};
int fstexturew = 0, fstextureh = 0;
static bool fsmade = false;

// A 0 digit stands for 1, and the chain is cut to what the textures hold: chain position i reads
// texture i * shift, so (levels - 1) * shift stays within the last texture.
void limitfschain(int &levels, int &shift) {
    // The shift comes first, since the limit on levels depends on it. With ten textures, a shift
    // of 4 would allow (10 - 1) / 4 + 1 = 3 levels, reading textures 0, 4 and 8.
    shift = clampval(shift, 1, FSTEXTURES - 1);
    levels = clampval(levels, 1, (FSTEXTURES - 1) / shift + 1);
}

static bool isdigitchar(char c) { return c >= '0' && c <= '9'; }

void setfullscreenshader(const char *name, int *a, int *b, int *c, int *d) {
    if (!caprecttex || !name || !*name) {
        fullscreenshader = nullptr;
        return;
    }
    shaderentry *s = findshader(name);
    // An unknown name leaves the shader chosen before in place, while an empty one switches the
    // effect off.
    if (!s) {
        consoleprint("no such fullscreen shader: %s", name);
        return;
    }
    fullscreenshader = s;
    fixedstring scale, init;
    formatstr(scale, "%s_scale", name);
    formatstr(init, "%s_init", name);
    fsscaleshader = findshader(scale);
    fsinitshader = findshader(init);
    fslevels = FSTEXTURES;
    fsshift = 1;
    size_t len = strlen(name);
    // Digits at the end of the name count only if there is a scale shader. A name ending in 42
    // asks for 4 levels with a shift of 2; one ending in a single 3 asks for 3 levels and keeps
    // the shift of 1.
    if (fsscaleshader && isdigitchar(name[len - 1])) {
        if (len >= 2 && isdigitchar(name[len - 2])) {
            fsshift = name[len - 1] - '0';
            fslevels = name[len - 2] - '0';
        } else
            fslevels = name[len - 1] - '0';
        limitfschain(fslevels, fsshift);
    }
    consoleprint("now rendering with: %s", name);
    fsparamvalues[0] = *a / 255.0f;
    fsparamvalues[1] = *b / 255.0f;
    fsparamvalues[2] = *c / 255.0f;
    fsparamvalues[3] = *d / 255.0f;
}
COMMAND(setfullscreenshader, "siiii");

void drawfullscreenquad(int w, int h, shaderentry *s) {
    if (s && shaderpath) useshader(s, nullptr);
    glViewport(0, 0, w, h);
    float tw = float(w), th = float(h);
    // Rectangle textures are addressed in texels, not 0 to 1. A reduction reads a source larger
    // than its target, so 320 wide with a shift of 1 samples 640 texels. This uses the global
    // fsshift, which therefore has to be limited before drawing.
    if (s && (s == fsscaleshader || s == fsinitshader)) {
        tw = float(w << fsshift);
        th = float(h << fsshift);
    }
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(-1, -1, 0);
    glTexCoord2f(tw, 0);
    glVertex3f(1, -1, 0);
    glTexCoord2f(tw, th);
    glVertex3f(1, 1, 0);
    glTexCoord2f(0, th);
    glVertex3f(-1, 1, 0);
    glEnd();
}

static void makefsstorage(int w, int h) {
    if (!fsmade) {
        glGenTextures(FSTEXTURES, fstextures);
        if (capfbo && glGenFramebuffers_) glGenFramebuffers_(FSFRAMEBUFFERS, fsframebuffers);
        fsmade = true;
    }
    // Texture i has the frame size halved i times, but at least one texel, so a shift of 2 between
    // levels skips a texture and quarters the size.
    for (int i = 0; i < FSTEXTURES; i++)
        sendtexels(fstextures[i], std::max(w >> i, 1), std::max(h >> i, 1), nullptr, 3, false, GL_RGB, GL_TEXTURE_RECTANGLE_ARB);
    fstexturew = w;
    fstextureh = h;
    if (!fsframebuffers[0]) return;
    for (int i = 0; i < FSFRAMEBUFFERS; i++) {
        glBindFramebuffer_(GL_FRAMEBUFFER_EXT, fsframebuffers[i]);
        // Framebuffer i draws into texture i + 1; texture 0 needs none because it receives the
        // copy of the frame.
        glFramebufferTexture2D_(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_RECTANGLE_ARB,
                                fstextures[i + 1], 0);
    }
    glBindFramebuffer_(GL_FRAMEBUFFER_EXT, 0);
}

static shaderentry *reductionshader(int i) { return i == 0 && fsinitshader ? fsinitshader : fsscaleshader; }

void fullscreenpass(int w, int h) {
    if (!fullscreenshader || !shaderpath) return;
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_TEXTURE_RECTANGLE_ARB);
    if (w != fstexturew || h != fstextureh) makefsstorage(w, h);

    stageparam("fsparams", true, 0, fsparamvalues[0], fsparamvalues[1], fsparamvalues[2], fsparamvalues[3]);
    float t = gamemillis / 1000.0f;
    stageparam("millis", false, 1, t, t, t, 0);

    // The digits were limited when chosen; a chain set any other way is limited here too.
    int levels = fslevels, shift = fsshift;
    limitfschain(levels, shift);
    fslevels = levels;
    fsshift = shift;
    bool framebuffers = fsframebuffers[0] != 0;
    int cw = w, ch = h;
    // Without framebuffers each reduction is drawn into the corner of the viewport and copied to
    // its texture by the next round. With them, or without a scale shader, the loop ends after
    // copying the frame.
    for (int i = 0; i < levels; i++) {
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, fstextures[i * shift]);
        glCopyTexSubImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, 0, 0, 0, 0, cw, ch);
        if (i >= levels - 1 || !fsscaleshader || framebuffers) break;
        cw >>= shift;
        ch >>= shift;
        drawfullscreenquad(cw, ch, reductionshader(i));
    }
    if (fsscaleshader && framebuffers) {
        for (int i = 0; i < levels - 1; i++) {
            // Texture 0 is still bound from the copy above, and cw and ch still hold the full size
            // because that loop stopped before reducing them.
            if (i > 0) glBindTexture(GL_TEXTURE_RECTANGLE_ARB, fstextures[i * shift]);
            // With a shift of 2 the first reduction uses framebuffer 1, which holds texture 2, a
            // quarter of the frame's width and height.
            glBindFramebuffer_(GL_FRAMEBUFFER_EXT, fsframebuffers[(i + 1) * shift - 1]);
            cw >>= shift;
            ch >>= shift;
            drawfullscreenquad(cw, ch, reductionshader(i));
        }
        glBindFramebuffer_(GL_FRAMEBUFFER_EXT, 0);
    }
    if (fsscaleshader)
        for (int i = 0; i < levels; i++) {
            if (glActiveTexture_) glActiveTexture_(GL_TEXTURE0_ARB + i);
            glEnable(GL_TEXTURE_RECTANGLE_ARB);
            glBindTexture(GL_TEXTURE_RECTANGLE_ARB, fstextures[i * shift]);
        }
    // This call also sets the viewport back to the full size after the reductions.
    drawfullscreenquad(w, h, fullscreenshader);
    if (fsscaleshader)
        for (int i = 0; i < levels; i++) {
            if (glActiveTexture_) glActiveTexture_(GL_TEXTURE0_ARB + i);
            glDisable(GL_TEXTURE_RECTANGLE_ARB);
        }
    if (glActiveTexture_) glActiveTexture_(GL_TEXTURE0_ARB);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}
