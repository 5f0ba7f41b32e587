// A real window for tests that draw: the program's GL set-up, its fallback texture and its default
// font, on the test run's X server. Pixels are read back top row first, three bytes each.
#ifndef KM_TESTS_GLWINDOW_H
#define KM_TESTS_GLWINDOW_H

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include "core/engine.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "ui/ui.h"

struct glwindow {
    int w = 0, h = 0;
    bitmapfont *savedfont = nullptr;

    // False when there is no display to open it on.
    bool open(int width, int height) {
        if (!getenv("DISPLAY") || SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) return false;
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        // Away from the corner where the program's own windows open, so tests that click or type
        // into those are not covered by one of these.
        setenv("SDL_VIDEO_WINDOW_POS", "600,500", 1);
        screensurface = SDL_SetVideoMode(width, height, 0, SDL_OPENGL);
        if (!screensurface) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return false;
        }
        w = screensurface->w;
        h = screensurface->h;
        // A window reopened at another size gets its new buffers at the first swap; have that
        // happen now, not after the first thing a test draws.
        SDL_GL_SwapBuffers();
        savedfont = curfont;
        testing::internal::CaptureStdout();
        setupgl(w, h, 0, 0, 0);
        fallbacktexture = gettexture("data/notexture.png", 0, true, true);
        runcfgfile("data/font.cfg");
        usefont("default");
        testing::internal::GetCapturedStdout();
        return true;
    }

    void close() {
        if (!screensurface) return;
        freetextures();
        curfont = savedfont;
        screensurface = nullptr;
        // The video subsystem stays up; the next open reuses it with a new mode.
    }

    // A 2D projection of vw x vh units over the window, y down, as the HUD draws text.
    void begin2d(int vw, int vh) {
        glViewport(0, 0, w, h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, vw, vh, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glColor3f(1, 1, 1);
    }

    void clear(float r, float g, float b) {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // The back buffer by default. Mesa's software drivers swap by copying, so what was drawn there
    // is still there after a swap; the front buffer cannot be read back through them.
    std::vector<unsigned char> read(GLenum buffer = GL_BACK) {
        std::vector<unsigned char> up(size_t(w) * h * 3), down(up.size());
        glReadBuffer(buffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, up.data());
        for (int y = 0; y < h; y++) memcpy(&down[size_t(y) * w * 3], &up[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
        return down;
    }
};

// A window shared by a whole test suite, opened in SetUpTestSuite: none without a display.
inline glwindow *opensuitewindow(int width, int height) {
    glwindow *win = new glwindow;
    if (!win->open(width, height)) {
        delete win;
        win = nullptr;
    }
    return win;
}
inline void closesuitewindow(glwindow *&win) {
    if (win) win->close();
    delete win;
    win = nullptr;
}

// A quad over the whole viewport, with identity matrices.
// The GL context outlives the windows of earlier tests: drop any program they left in use.
inline void unbindprograms() {
    if (glUseProgramObject_) glUseProgramObject_(0);
    if (glBindProgram_) {
        glBindProgram_(GL_VERTEX_PROGRAM_ARB, 0);
        glBindProgram_(GL_FRAGMENT_PROGRAM_ARB, 0);
        glDisable(GL_VERTEX_PROGRAM_ARB);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
    }
    boundshader = nullptr;
}

// World units 0..64 straight onto the window's pixels, looking down, cleared to black, with plain
// state and the vertex array on: how the world-array tests look at what they draw.
inline void topdownview(glwindow *win) {
    glViewport(0, 0, win->w, win->h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 64, 0, 64, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FOG);
    glColor3f(1, 1, 1);
    win->clear(0, 0, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
}

// The camera's own perspective over the whole window, depth-tested, with black to clear to: how
// tests that draw the world pass by pass look at it.
inline void cameraview(glwindow *win) {
    glViewport(0, 0, win->w, win->h);
    frameview v = computeframeview(win->w, win->h, 0, 0);
    setperspective(v.fovy, v.aspect, float(v.farplane), false, false);
    setcameramatrix();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 1);
}

// Whether the driver has the program language of the path (fixed function always).
inline bool haspath(int path) { return path == 2 ? glCreateProgramObject_ != nullptr : path != 1 || glGenPrograms_; }

// Loads the shipped shaders for the current path, each named one loading without an error line. False
// (the test skips) when the records were built for another path earlier in this process.
inline bool loadpathshaders(std::initializer_list<const char *> names) {
    testing::internal::CaptureStdout();
    loadstdshaders();
    std::string out = testing::internal::GetCapturedStdout();
    for (const char *name : names) {
        EXPECT_EQ(out.find(std::string(":") + name + ")"), std::string::npos) << out;
        shaderentry *s = findshader(name);
        if (!s) {
            ADD_FAILURE() << "no shader " << name;
            return false;
        }
        if (shaderpath == 2 ? !s->programobject : !s->vertexprogram) return false;
    }
    return true;
}

// Clip space straight onto the window, cleared to black, drawing plain red without depth, culling,
// texturing, blending or lighting: how the model tests see where a model's triangles fall.
inline void flatredview(glwindow &win) {
    glViewport(0, 0, win.w, win.h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glColor3f(1, 0, 0);
    win.clear(0, 0, 0);
}

// A 4 x 4 texture of one colour, sampled nearest.
inline GLuint solidtexture(unsigned char r, unsigned char g, unsigned char b) {
    unsigned char px[4 * 4 * 3];
    for (int i = 0; i < 16; i++) {
        px[3 * i] = r;
        px[3 * i + 1] = g;
        px[3 * i + 2] = b;
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, px);
    return id;
}

inline void fullscreenquad() {
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
}

// One pixel of an image read by glwindow::read (or any tight RGB image), top row first.
struct rgbpixel {
    int r, g, b;
};
inline rgbpixel pixelat(const std::vector<unsigned char> &img, int w, int x, int y) {
    const unsigned char *p = &img[(size_t(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
}

#endif
