// The texture units of the fixed-function path and what they allow.
#include "render.h"

#include "../models/models.h"
#include "glentrypoints.h"

void inittexunits() {
    if (capmultitex && capcombine) {
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        maxtmus = clampval(int(units), 1, 8);
    }
    if (shaderpath) return;
    // Without enough units the passes that need them are off for good.
    if (maxtmus <= 3) caustics = 0;
    if (maxtmus <= 1) {
        nomasks = 1;
        refractfog = 0;
        nowater = 1;
        nolights = 1;
        lightmodels = 0;
    }
}
