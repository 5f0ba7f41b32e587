// Environment maps: the default map from the sky box, one captured map per env-map entity, and named
// cube maps loaded from six face images.
#include "worldrender.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <GL/glu.h>

#include "../core/engine.h"
#include "../core/command.h"
#include "../core/files.h"
#include "../game/game.h"
#include "../net/net.h"
#include "../ui/ui.h"
#include "../world/dynent.h"
#include "../world/entity.h"
#include "../world/mapfile.h"
#include "../world/material.h"
#include "../world/octree.h"
#include "geometry.h"
#include "shader.h"

#include <algorithm>

// Makes cube map textures from image files, from the sky box or by drawing the world six times
// around a point, and hands them out by id. setupenvmaps builds the sky map and one record per
// entity, buildenvmaps then captures a texture for each record, nearestenvmap picks an id for a
// position and envmaptexture turns it into a texture. Ids 1 and 2 stand for the sky map and 3 + i
// for record i, so refilling the records can change what a stored id means.
static const GLenum cubefaces[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z,
                                    GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Y};
// Entry i belongs to cubefaces[i], so the two tables must keep the same order: "lf" fills the
// negative z face.
static const char *const cubesuffixes[6] = {"ft", "bk", "lf", "rt", "dn", "up"};

gltexture *loadcubemap(const char *pattern, bool mipmap, bool warn) {
    if (!capcubemap) return nullptr;
    fixedstring key;
    copystring(key, pattern);
    fixpath(key);
    if (gltexture *t = findtexture(key)) return t;
    const char *star = strchr(key, '*');
    SDL_Surface *faces[6] = {};
    int side = 0;
    for (int i = 0; i < 6; i++) {
        fixedstring name;
        if (star) {
            // A key of "sky/a_*.jpg" gives "sky/a_ft.jpg" for the first face. Without a star, all
            // six faces load the same image.
            formatstr(name, "%.*s%s%s", (int)(star - key), key, cubesuffixes[i], star + 1);
        } else copystring(name, key);
        faces[i] = loadimage(name, nullptr, warn);
        bool bad = !faces[i];
        if (!bad && imageformat(faces[i]->format->BitsPerPixel) != imageformat(faces[0]->format->BitsPerPixel)) {
            if (warn) consoleprint("cubemap texture %s doesn't match other sides' format", name);
            bad = true;
        }
        if (bad) {
            // Faces after i are not loaded yet, and faces[i] itself may be null.
            for (int j = 0; j <= i; j++)
                if (faces[j]) SDL_FreeSurface(faces[j]);
            return nullptr;
        }
        if (faces[i]->w > side) side = faces[i]->w;
        if (faces[i]->h > side) side = faces[i]->h;
    }
    // The texture is entered only once all six images are loaded, so a failed load leaves no entry
    // for findtexture to return.
    gltexture *t = entertexture(key);
    t->bpp = faces[0]->format->BitsPerPixel;
    t->w = t->h = side;
    GLenum format = imageformat(t->bpp);
    int tw = side, th = side;
    fittexturesize(tw, th, mipmap, format, GL_TEXTURE_CUBE_MAP);
    glGenTextures(1, &t->id);
    unsigned char *scaled = nullptr;
    for (int i = 0; i < 6; i++) {
        SDL_Surface *f = faces[i];
        unsigned char *pixels = packpixels(f);
        const void *data = pixels;
        if (f->w != tw || f->h != th) {
            if (!scaled) scaled = new unsigned char[(size_t)tw * th * formatsize(format)];
            // Rows are tightly packed: with the default alignment of 4, an RGB row of 3 pixels
            // would be taken as 12 bytes instead of 9.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            gluScaleImage(format, f->w, f->h, GL_UNSIGNED_BYTE, pixels, tw, th, GL_UNSIGNED_BYTE, scaled);
            data = scaled;
        }
        sendtexels(i ? 0 : t->id, tw, th, data, 3, mipmap, format, cubefaces[i]);
        freepackedpixels(f, pixels);
        SDL_FreeSurface(f);
    }
    delete[] scaled;
    return t;
}

gltexture *fetchenvmap(const char *name, bool mipmap, bool warn) {
    if (!capcubemap) return nullptr;
    fixedstring path;
    formatstr(path, "packages/%s", name);
    fixpath(path);
    if (strchr(path, '*')) return loadcubemap(path, mipmap, warn);
    fixedstring pattern;
    // The jpg and png attempts stay silent, so a name with neither gives one message at the end
    // rather than one per missing file.
    formatstr(pattern, "%s_*.jpg", path);
    gltexture *t = loadcubemap(pattern, mipmap, false);
    if (!t) {
        formatstr(pattern, "%s_*.png", path);
        t = loadcubemap(pattern, mipmap, false);
    }
    if (!t && warn) consoleprint("could not load envmap %s", name);
    return t;
}

VARFP(envmapsize, 4, 7, 9, prepmatsurfs());
VAR(envmapradius, 0, 128, 10000);
// Extra powers of two for the capture size: 2 with a map size of 7 draws at 512 and shrinks to
// 128.
VAR(aaenvmap, 0, 2, 4);

growarray<envmaprec> envmaps;
static unsigned int skyenvmaptex = 0;
bool renderingenvmapface = false;

// The capture view of each face, in the order of cubefaces.
static const float cubeyaw[6] = {0, 180, 270, 90, 90, 90}, cubepitch[6] = {0, 0, 0, 0, -90, 90};

void clearenvmaps() {
    if (skyenvmaptex) glDeleteTextures(1, &skyenvmaptex);
    skyenvmaptex = 0;
    for (int i = 0; i < envmaps.length(); i++)
        if (envmaps[i].texture) glDeleteTextures(1, &envmaps[i].texture);
    envmaps.setsize(0);
}

envmaprec makeenvmaprec(const mapentity &e) {
    envmaprec r;
    // A zero attribute means the default. The radius is fixed here, but a size of 0 is kept and
    // resolved to envmapsize when the map is captured. Other values are clamped, so a size of 2
    // becomes 4.
    r.radius = e.attr1 ? clampval(int(e.attr1), 0, 10000) : envmapradius;
    r.size = e.attr2 ? clampval(int(e.attr2), 4, 9) : 0;
    r.origin = e.o;
    return r;
}

unsigned int skyenvmap(int side) {
    if (!skyfaces[0]) return 0;
    int s = 0;
    for (int i = 0; i < 6; i++) {
        if (!skyfaces[i]) return 0;
        GLint w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, skyfaces[i]->id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        s = std::max(s, int(std::max(w, h)));
    }
    if (s <= 0) return 0;
    side = std::min(side, s);
    int th = side;
    fittexturesize(side, th, true, GL_RGB, GL_TEXTURE_CUBE_MAP);
    unsigned int tex = 0;
    glGenTextures(1, &tex);
    // Each face is read back and scaled within the same buffer, so it must hold the larger of
    // source and result.
    int big = std::max(s, side);
    unsigned char *pixels = new unsigned char[(size_t)big * big * 3];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int i = 0; i < 6; i++) {
        GLint w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, skyfaces[i]->id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        if (w != side || h != side)
            gluScaleImage(GL_RGB, w, h, GL_UNSIGNED_BYTE, pixels, side, side, GL_UNSIGNED_BYTE, pixels);
        sendtexels(i ? 0 : tex, side, side, pixels, 3, true, GL_RGB5, cubefaces[i]);
    }
    delete[] pixels;
    return tex;
}

// Drops the old textures before collecting records anew. The new records have no capture until
// buildenvmaps runs, and envmaptexture answers with the sky map for them. At most 65532 records
// are taken, which makes 65534 the highest id.
void setupenvmaps() {
    if (!capcubemap) return;
    clearenvmaps();
    skyenvmaptex = skyenvmap(1 << envmapsize);
    if (!cliententities) return;
    growarray<worldentity *> &ents = cliententities->entitylist();
    // Ids are 16 bits: entities past the last id serve nothing.
    for (int i = 0; i < ents.length() && envmaps.length() < 0xFFFF - 3; i++)
        if (ents[i] && ents[i]->type == ET_ENVMAP) envmaps.add(makeenvmaprec(*ents[i]));
}

// Draws one face into the current framebuffer through a temporary camera. cameraent is put back at
// the end, but the projection, the camera matrix and the fog stay as set for the face.
void rendercubeface(int size, const vec &origin, float yaw, float pitch) {
    renderingenvmapface = true;
    dynent *oldcamera = cameraent;
    static dynent camerabody;
    if (localplayer) static_cast<physbody &>(camerabody) = static_cast<const physbody &>(*localplayer);
    camerabody.airtime = 0;
    camerabody.velocity = camerabody.fallvelocity = vec(0, 0, 0);
    camerabody.move = camerabody.strafe = 0;
    camerabody.inliquid = 0;
    camerabody.contactstate = 1;
    camerabody.bodytype = BT_CAMERA;
    camerabody.position = origin;
    camerabody.yaw = yaw;
    camerabody.pitch = pitch;
    camerabody.roll = 0;
    cameraent = &camerabody;

    useshader(stdshaderdefault, nullptr);
    int mat = materialatpoint(origin);
    applymediumfog(mat == MAT_WATER || mat == MAT_LAVA ? mat : 0);
    // A sky drawn first shows only through its faces: what neither they nor the world cover is
    // cleared, so a face of the map never keeps the face captured before it.
    glClear(GL_DEPTH_BUFFER_BIT | (skylimited() ? GL_COLOR_BUFFER_BIT : 0));
    int farplane = std::max(2 * fog, std::max(2 * worldheader.worldsize, 384));
    // 90 degrees at aspect 1 covers exactly one cube face. Flipping both axes amounts to a half
    // turn, so triangle winding is kept.
    setperspective(90, 1, float(farplane), true, true);
    setcameramatrix();
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    statdrawcalls = statextraverts = statextravaverts = 0;

    cullworld(size, size, 90);
    if (skylimited()) drawskycube(farplane, true, 0);
    drawworldgeom(false, false);
    drawmapmodels();
    useshader(stdshaderdefault, nullptr);
    // Colour was not cleared in this case, so the sky drawn last has to fill what the world left
    // open.
    if (!skylimited()) drawskycube(farplane, false, 0);

    glDisable(GL_TEXTURE_2D);
    renderingenvmapface = false;
    cameraent = oldcamera;
}

unsigned int captureenvmap(const vec &origin, int n) {
    if (!screensurface) return 0;
    int r = 1 << (n + aaenvmap);
    int limit = std::min(screensurface->w, screensurface->h);
    if (hwcubetexsize > 0) limit = std::min(limit, hwcubetexsize);
    if (maxtexsize > 0) limit = std::min(limit, maxtexsize);
    while (r > limit && r > 1) r /= 2;
    // Faces are drawn in the window, which caps their size. With n = 9 and aaenvmap = 2 in an 800
    // by 600 window, r falls from 2048 to 512, so t is 512 too and nothing is shrunk.
    int t = std::min(1 << n, r);
    if (!aaenvmap) r = t;
    unsigned int tex = 0;
    glGenTextures(1, &tex);
    glViewport(0, 0, r, r);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char *pixels = new unsigned char[(size_t)r * r * 3];
    for (int i = 0; i < 6; i++) {
        rendercubeface(r, origin, cubeyaw[i], cubepitch[i]);
        glReadPixels(0, 0, r, r, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        if (t < r) gluScaleImage(GL_RGB, r, r, GL_UNSIGNED_BYTE, pixels, t, t, GL_UNSIGNED_BYTE, pixels);
        // The texture is named for each face, since drawing the next one binds other textures in
        // between.
        sendtexels(tex, t, t, pixels, 3, true, GL_RGB5, cubefaces[i]);
    }
    delete[] pixels;
    glViewport(0, 0, screensurface->w, screensurface->h);
    pumpclienthost();
    return tex;
}

void buildenvmaps() {
    if (envmaps.empty() || !capcubemap || !screensurface) return;
    showprogressbars(0, "generating environment maps...", 0, nullptr, 0);
    for (int i = 0; i < envmaps.length(); i++) {
        envmaprec &r = envmaps[i];
        // The old capture is deleted first, so building again does not leak it.
        if (r.texture) glDeleteTextures(1, &r.texture);
        r.texture = captureenvmap(r.origin, r.size ? r.size : envmapsize);
    }
}

int nearestenvmap(const vec &o) {
    // The sky map's id is the answer when no record reaches the point. Distance must be below the
    // radius, so a radius of 0 never matches, and on a tie the earlier record stays.
    int best = 2;
    float bestdist = 1e16f;
    for (int i = 0; i < envmaps.length(); i++) {
        float d = (envmaps[i].origin - o).magnitude();
        if (d < envmaps[i].radius && d < bestdist) {
            best = 3 + i;
            bestdist = d;
        }
    }
    return best;
}

int nearestfaceenvmap(int o, int x, int y, int z, int size) {
    // Takes the centre of a cube's face: o >> 1 is the axis and the low bit selects the far side.
    // For o = 5, a cube at the origin and size 16, the point is (8,8,16).
    int p[3] = {x, y, z}, axis = (o >> 1) % 3;
    for (int a = 0; a < 3; a++)
        if (a != axis) p[a] += size / 2;
    if (o & 1) p[axis] += size;
    return nearestenvmap(vec(float(p[0]), float(p[1]), float(p[2])));
}

unsigned int envmaptexture(int id) {
    if (id <= 0) return 0;
    if (id <= 2) return skyenvmaptex;
    int i = id - 3;
    // An id left over from a longer record list gives no texture instead of reading past the end.
    if (i >= envmaps.length()) return 0;
    return envmaps[i].texture ? envmaps[i].texture : skyenvmaptex;
}
