// Shaders: the registry, the standard shaders and the one way of drawing with a shader.
#include "render.h"

#include "../core/engine.h"

VARF(shaders, -1, -1, 1, restartnotice());
VARF(shaderprecision, 0, 0, 2, restartnotice());
VARP(shaderdetail, 0, 3, 3);
VAR(reserveshadowmaptc, 1, 0, 0);
VAR(reservedynlighttc, 1, 0, 0);
VAR(nativeshaders, 0, 1, 1);
VAR(maxtmus, 1, 0, 0);
VAR(nolights, 1, 0, 0);
VAR(nowater, 1, 0, 0);
VAR(nomasks, 1, 0, 0);

shaderentry *stdshaderdefault = nullptr, *stdshadernotexture = nullptr, *stdshadernocolor = nullptr;
shaderentry *stdshaderfogged = nullptr, *stdshaderfoggednotexture = nullptr;

// No shader is defined until the shader command exists, so every name is unknown.
shaderentry *findshader(const char *name) {
    (void)name;
    return nullptr;
}

// With no shader to bind the fixed-function state draws, on every path.
void useshader(shaderentry *s, texslot *slot) {
    (void)slot;
    if (!s || !shaderpath) return;
}

void loadstdshaders() {
    fixedstring path = "data/stdshader.cfg";
    exec(path);
    stdshaderdefault = findshader("default");
    stdshadernotexture = findshader("notexture");
    stdshadernocolor = findshader("nocolor");
    stdshaderfogged = findshader("fogged");
    stdshaderfoggednotexture = findshader("foggednotexture");
}
