// The texture units of the world passes: which unit carries the diffuse texture, the lightmap, the
// glow layer, the underwater fog ramp and the caustics frames, and the fog ramp itself.
#include "worldrender.h"

#include <SDL_opengl.h>

#include "glentrypoints.h"
#include "shader.h"

#include "../core/engine.h"
#include "../world/lightmap.h"
#include "../world/mapfile.h"

// Assigns the texture stages of a world pass to hardware units, switches them on before drawing
// and off again afterwards. The choice is written into a renderstate, where -1 means the stage has
// no unit, and both setup and cleanup read it from there. The same renderstate therefore has to
// reach cleanup with its unit numbers unchanged, or units would stay enabled for later drawing.
// Setup leaves the diffuse unit active, while cleanup ends on unit 0.
unsigned int fogtexture = 0;

void makefogtexture() {
    static const unsigned char texels[4] = {255, 0, 255, 255};
    glGenTextures(1, &fogtexture);
    sendtexels(fogtexture, 2, 1, texels, 3, false, GL_LUMINANCE_ALPHA, GL_TEXTURE_1D);
}

// Starts from diffuse on 0 and lightmap on 1, then hands out what is left. With 4 units and
// caustics, caustics take 0 and 1, diffuse 2 and lightmap 3, so neither fog nor glow gets a unit;
// a fifth unit goes to fog first and to glow only without a fog pass.
void chooseworldtexunits(renderstate &state, int units, bool nolightmaps, bool causticspass, bool fogpass, bool glow,
                         int path) {
    state.diffusetmu = 0;
    state.lightmaptmu = 1;
    state.glowtmu = state.fogtmu = state.causticstmu = -1;
    if (path) return;
    if (nolightmaps) {
        state.lightmaptmu = -1;
        return;
    }
    if (units <= 2) return;
    // Caustics need two units besides diffuse and lightmap, so with three units they are dropped.
    // The spare unit then goes to glow even in a fog pass, because fog takes it only when no
    // caustics were asked for.
    if (units == 3 || !causticspass) {
        if (fogpass && !causticspass)
            state.fogtmu = 2;
        else if (glow)
            state.glowtmu = 2;
        return;
    }
    state.causticstmu = 0;
    state.diffusetmu = 2;
    state.lightmaptmu = 3;
    if (units >= 5) {
        if (fogpass)
            state.fogtmu = 4;
        else if (glow)
            state.glowtmu = 4;
    }
}

// A stage without a unit (-1) leaves the active unit as it was, so callers test the stage before
// changing state that belongs to it.
void activeunit(int unit) {
    if (unit >= 0 && glActiveTexture_) glActiveTexture_(GL_TEXTURE0_ARB + unit);
}
void clientunit(int unit) {
    if (unit >= 0 && glClientActiveTexture_) glClientActiveTexture_(GL_TEXTURE0_ARB + unit);
}

// Acts on whichever unit is active. The 1D fog ramp needs only S, while 2D textures need S and T,
// and R as well under ati_texgen_bug. Switch off with the same t as on, or a coordinate stays
// generated.
void texgen(bool on, bool t) {
    GLenum coords[3] = {GL_S, GL_T, GL_R};
    GLenum enables[3] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R};
    int n = t ? (ati_texgen_bug ? 3 : 2) : 1;
    for (int i = 0; i < n; i++) {
        if (on) {
            glTexGeni(coords[i], GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
            glEnable(enables[i]);
        } else
            glDisable(enables[i]);
    }
}

namespace {

// The units the shaders sample past the diffuse texture and the lightmap.
int shaderunitend() { return maxtmus > 0 && maxtmus < 8 ? maxtmus : 8; }

} // namespace

void setupworldtexunits(renderstate &state, bool causticspass, bool fogpass) {
    // The shadow map is drawn before any unit is configured. The vertex array is switched on again
    // afterwards, but the buffers unbound here are not rebound.
    if (!reflectpassz && !refractpassz && !renderingenvmapface && shadowmap && shadowframebuffer) {
        glDisableClientState(GL_VERTEX_ARRAY);
        if (capvbo) {
            glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
            glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        }
        drawshadowmap();
        glEnableClientState(GL_VERTEX_ARRAY);
    }

    chooseworldtexunits(state, maxtmus, nolights != 0, causticspass, fogpass, glowpass != 0, shaderpath);
    if (shaderpath) {
        // The colour array carries the vertex normals; only the lit pass points it at them.
        if (!nolights) glEnableClientState(GL_COLOR_ARRAY);
        for (int i = 2; i < shaderunitend(); i++) {
            activeunit(i);
            glEnable(GL_TEXTURE_2D);
        }
        activeunit(0);
        // Both values are scaled for the shader: ambient from 0-255 to 0-1, and time to seconds
        // despite the parameter's name, so 2500 ms is sent as 2.5.
        float a = worldheader.ambient / 255.0f, t = gamemillis / 1000.0f;
        stageparam("ambient", true, 5, a, a, a, 0);
        stageparam("millis", false, 6, t, t, t, 0);
    } else {
        if (state.glowtmu >= 0) {
            activeunit(state.glowtmu);
            texgen(true, true);
            configuretexunit(state.glowtmu, "P + T", nullptr);
        }
        if (state.fogtmu >= 0) {
            activeunit(state.fogtmu);
            glEnable(GL_TEXTURE_1D);
            texgen(true, false);
            configuretexunit(state.fogtmu, "C , P @ Ta", nullptr);
            // Made on first use; 0 means it does not exist yet.
            if (!fogtexture) makefogtexture();
            glBindTexture(GL_TEXTURE_1D, fogtexture);
            unsigned char tint[3];
            watertint(tint);
            // Replaces the red, green and blue that glColor4fv sends below; alpha keeps the
            // caller's value.
            for (int i = 0; i < 3; i++) state.colour[i] = tint[i] / 255.0f;
        }
        if (state.causticstmu >= 0) bindcausticunits(state.causticstmu, state.colour);
    }
    glColor4fv(state.colour);

    if (state.lightmaptmu >= 0) {
        // Only the lit pass points the lightmap coordinates at the vertices (a shader path keeps the
        // unit without lights): enabled otherwise, the array would be read through whatever pointer
        // an earlier pass left, and the unit's texture with it.
        if (!nolights) {
            activeunit(state.lightmaptmu);
            clientunit(state.lightmaptmu);
            configuretexunit(state.lightmaptmu, "P * T x 2", nullptr);
            glEnable(GL_TEXTURE_2D);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            // Lightmap coordinates are shorts where 32767 spans one page.
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            glScalef(1 / 32767.0f, 1 / 32767.0f, 1);
            glMatrixMode(GL_MODELVIEW);
        }
        activeunit(state.diffusetmu);
        clientunit(state.diffusetmu);
        glEnable(GL_TEXTURE_2D);
        // On unit 0 the diffuse texture starts the chain and replaces the colour. On unit 2 the
        // caustics come before it, so it multiplies their result.
        configuretexunit(state.diffusetmu, state.diffusetmu ? "P * T" : "= T", nullptr);
    } else {
        activeunit(0);
        clientunit(0);
    }
    // Applies to the diffuse unit, which both branches above left active.
    texgen(true, true);
}

void cleanupworldtexunits(renderstate &state) {
    if (state.lightmaptmu >= 0) {
        activeunit(state.lightmaptmu);
        clientunit(state.lightmaptmu);
        resettexunit(state.lightmaptmu);
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        // The lightmap scale lives in this unit's texture matrix and would shrink the coordinates
        // of whatever uses the unit next.
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
    }
    if (state.glowtmu >= 0) {
        activeunit(state.glowtmu);
        resettexunit(state.glowtmu);
        texgen(false, true);
        glDisable(GL_TEXTURE_2D);
    }
    if (state.fogtmu >= 0) {
        activeunit(state.fogtmu);
        resettexunit(state.fogtmu);
        texgen(false, false);
        glDisable(GL_TEXTURE_1D);
    }
    if (state.causticstmu >= 0)
        for (int i = 0; i < 2; i++) {
            activeunit(state.causticstmu + i);
            resettexunit(state.causticstmu + i);
            texgen(false, true);
            glDisable(GL_TEXTURE_2D);
        }
    if (state.lightmaptmu >= 0) {
        activeunit(state.diffusetmu);
        resettexunit(state.diffusetmu);
        glDisable(GL_TEXTURE_2D);
    } else
        activeunit(state.diffusetmu);
    texgen(false, true);
    if (shaderpath) {
        glDisableClientState(GL_COLOR_ARRAY);
        for (int i = 2; i < shaderunitend(); i++) {
            activeunit(i);
            glDisable(GL_TEXTURE_2D);
        }
    }
    activeunit(0);
    clientunit(0);
    // The diffuse or caustics cleanup above switched 2D texturing off on unit 0, so it is restored
    // here. Without a lightmap unit it was not touched.
    if (state.lightmaptmu >= 0) glEnable(GL_TEXTURE_2D);
}
