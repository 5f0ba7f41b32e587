// The particle module's state for one test: empty lists, a camera at a known place, every pass flag
// and variable the emitters read put back afterwards.
#ifndef KM_TESTS_FXSTATE_H
#define KM_TESTS_FXSTATE_H

#include <gtest/gtest.h>

#include "core/engine.h"
#include "effects/effects.h"
#include "render/render.h"
#include "world/dynent.h"

struct fxstate {
    dynent camera;
    dynent *savedcamera = cameraent;
    bool savedshadow = shadowmappass, savedemit = emitframe;
    float savedreflect = reflectpassz;
    int savedmillis = gamemillis, savedlast = lastemitmillis;
    int savedvars[5] = {emitfps, particletext, maxparticledistance, flarelights, flarecutoff};

    fxstate() {
        fxclearall();
        camera.position = vec(0, 0, 0);
        cameraent = &camera;
        shadowmappass = false;
        reflectpassz = 0;
        gamemillis = 1000;
        // An emit frame unless a test says otherwise.
        lastemitmillis = 0;
        emitframe = false;
    }
    ~fxstate() {
        fxclearall();
        lensflarecount = 0;
        cameraent = savedcamera;
        shadowmappass = savedshadow;
        emitframe = savedemit;
        reflectpassz = savedreflect;
        gamemillis = savedmillis;
        lastemitmillis = savedlast;
        emitfps = savedvars[0];
        particletext = savedvars[1];
        maxparticledistance = savedvars[2];
        flarelights = savedvars[3];
        flarecutoff = savedvars[4];
    }
    fxstate(const fxstate &) = delete;
    fxstate &operator=(const fxstate &) = delete;
};

inline int fxcount(int type) {
    int n = 0;
    for (fxparticle *p = fxlists[type]; p; p = p->next) n++;
    return n;
}

inline int fxtotal() {
    int n = 0;
    for (int t = 0; t < NUMFXTYPES; t++) n += fxcount(t);
    return n;
}

#endif
