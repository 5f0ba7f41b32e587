// The GL textures of the lightmap pages: their names, the upload, the flat lighting of a map without
// lightmaps, and the preview a bake shows of its newest page.
#include "render.h"

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../game/game.h"
#include "../world/entity.h"
#include "../world/lighting.h"
#include "../world/lightmap.h"
#include "../world/mapfile.h"
#include "../world/worldcommands.h"

// Slots below LM_RESERVED are single-texel textures for surfaces without a page; page i of
// lmsheets sits at i + LM_RESERVED.
growarray<unsigned int> lightmapglids;

int ensurelmglids() {
    // The list only grows here, and existing names are kept. The answer is the count wanted, even
    // when no names could be made, so users of the list check the index themselves.
    int n = lmsheets.length() + LM_RESERVED;
    // without a window (a server, a test) there are no textures to name
    while (screensurface && lightmapglids.length() < n) {
        GLuint id = 0;
        glGenTextures(1, &id);
        lightmapglids.add(id);
    }
    return n;
}

static void uploadtexel(int id, unsigned char r, unsigned char g, unsigned char b) {
    if (!lightmapglids.inrange(id)) return;
    unsigned char t[3] = {r, g, b};
    sendtexels(lightmapglids[id], 1, 1, t, 0, false, GL_RGB, GL_TEXTURE_2D);
}

static void flattenbumppage(lmsheet &colour, const lmsheet &dirs) {
    colour.converted = new unsigned char[LM_PAGEBYTES];
    for (int i = 0; i < LM_PACKW * LM_PACKH; i++) {
        // The third direction byte, 0 to 255, is spread to -255 to 255 and scales the colour as
        // light falling straight on. With 191, k is 127 and a colour of 200 becomes 99; directions
        // facing away go negative and end at ambient.
        int k = 2 * dirs.texels[i * 3 + 2] - 255;
        for (int c = 0; c < 3; c++) {
            int v = colour.texels[i * 3 + c] * k / 255;
            colour.converted[i * 3 + c] = (unsigned char)(v > ambient ? v : ambient);
        }
    }
}

static void setentitylights(const vec &colour, const vec &dir) {
    if (!cliententities) return;
    growarray<worldentity *> &ents = cliententities->entitylist();
    for (int i = 0; i < ents.length(); i++) {
        if (!ents[i]) continue;
        ents[i]->lightcolor = colour;
        ents[i]->lightdir = dir;
    }
}

void setupflatlighting() {
    // Entities get white light from above even when nolights stops the texture work below.
    flushlightcache();
    setentitylights(vec(1, 1, 1), vec(0, 0, 1));
    if (nolights) return;
    int n = ensurelmglids();
    for (int j = 0; j < n; j++) {
        bool direction;
        // Reserved slots come in pairs, colour at even and direction at odd indexes.
        if (j < LM_RESERVED) direction = j & 1;
        else {
            int type = lmsheets[j - LM_RESERVED].type;
            if (type != LM_PLAIN && type != LM_BUMPCOLOUR && type != LM_BUMPDIR) continue;
            direction = type == LM_BUMPDIR;
        }
        // This encodes a direction pointing straight out of the surface. The page shrinks to one
        // texel, so any texture coordinate reads the same value.
        if (direction) uploadtexel(j, 128, 128, 255);
        else uploadtexel(j, 128, 128, 128);
    }
}

static unsigned char *texelat(lmsheet &p, int x, int y) { return &p.texels[(y * LM_PACKW + x) * 3]; }

// Pages from older maps carry no unlit texel: take an unused (black) one from the top rows.
static void findunlittexel(int i) {
    lmsheet &p = lmsheets[i];
    lmsheet *dirs = nullptr;
    if (p.type == LM_BUMPCOLOUR) {
        // A bump colour page is usable only with its direction page right after it.
        if (!lmsheets.inrange(i + 1) || lmsheets[i + 1].type != LM_BUMPDIR) return;
        dirs = &lmsheets[i + 1];
    } else if (p.type != LM_PLAIN) return;
    unsigned char a = worldheader.ambient;
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < LM_PACKW; x++) {
            unsigned char *t = texelat(p, x, y);
            // A black texel is claimed and set to ambient in the page itself. One that already
            // holds ambient is shared, provided its direction is flat too. If neither turns up in
            // two rows, unlitx stays negative and the next build searches again.
            if (!t[0] && !t[1] && !t[2]) {
                t[0] = t[1] = t[2] = a;
                if (dirs) {
                    unsigned char *d = texelat(*dirs, x, y);
                    d[0] = 128;
                    d[1] = 128;
                    d[2] = 255;
                }
            } else if (t[0] != a || t[1] != a || t[2] != a) continue;
            else if (dirs) {
                unsigned char *d = texelat(*dirs, x, y);
                if (d[0] != 128 || d[1] != 128 || d[2] != 255) continue;
            }
            p.unlitx = x;
            p.unlity = y;
            return;
        }
    }
}

void buildlmtextures() {
    if (nolights || (fullbright && ineditmode) || lmsheets.empty()) {
        setupflatlighting();
        return;
    }
    flushlightcache();
    relightentities();
    ensurelmglids();
    unsigned char a = (unsigned char)(ambient & 0xFF);
    // Colour and direction pairs again: ambient light in 0 and 1, mid grey in 2 and 3, black in 4
    // and 5.
    uploadtexel(0, a, a, a);
    uploadtexel(1, 128, 128, 255);
    uploadtexel(2, 128, 128, 128);
    uploadtexel(3, 128, 128, 255);
    uploadtexel(4, 0, 0, 0);
    uploadtexel(5, 128, 128, 255);
    for (int i = 0; i < lmsheets.length(); i++) {
        // Must come before the upload, since it may write into the page's texels.
        if (lmsheets[i].unlitx < 0) findunlittexel(i);
        lmsheet &p = lmsheets[i];
        const unsigned char *src = p.texels;
        // Without shaders the direction page cannot be applied while drawing, so it is folded into
        // the colours once and kept. Code that changes the texels has to drop converted, or the
        // old result is uploaded again.
        if (convertlms && !shaderpath && p.type == LM_BUMPCOLOUR && lmsheets.inrange(i + 1)) {
            if (!p.converted) flattenbumppage(p, lmsheets[i + 1]);
            src = p.converted;
        }
        if (lightmapglids.inrange(i + LM_RESERVED))
            sendtexels(lightmapglids[i + LM_RESERVED], LM_PACKW, LM_PACKH, src, 0, false, GL_RGB, GL_TEXTURE_2D);
    }
}

unsigned int makebakepreview() {
    // 0 means no preview: there is no window, or textures of 512 x 512 are beyond the hardware
    // limit.
    if (!screensurface || hwtexsize < 512) return 0;
    GLuint id = 0;
    glGenTextures(1, &id);
    sendtexels(id, 512, 512, nullptr, 0, false, GL_RGB, GL_TEXTURE_2D);
    return id;
}

void uploadbakepreview(unsigned int tex, const unsigned char *texels) {
    sendtexels(tex, LM_PACKW, LM_PACKH, texels, 0, false, GL_RGB, GL_TEXTURE_2D);
}
