// Frames per second, draw calls and visible triangles along a fixed camera path through the default
// map and through a large generated map, headless at 1024 x 768, against the same frames drawn with
// occlusion culling off (oqfrags 0) in the same run, as ratios; and on the default map, 200 map models
// animated against static, and 10 000 particles with 32 dynamic lights against none. Each frame places the local player on
// the path, draws the whole frame and waits for it with glFinish; the figures are medians of a few runs.
// First of all, the default map's frame time against a minimal GL program in the same window: its
// world triangles from one buffer with the same diffuse textures and lightmaps under the same camera,
// by the clock and by processor time (steadier on a busy machine), and the same frames drawn with
// every frame's occlusion queries and depth prepass (occlusionrule off). On the shader paths the
// reference binds what each slot binds (normal map and light direction, specular and glow maps) and
// shades them in a few lines of GLSL; it says so as it prints.
//
// Needs an X server with a 1024 x 768 screen, for example
//   xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" env LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy
//     build/release/bench_render [frames] [runs] [-v] [-f]
// It runs from the project root, or finds it above its own path. -v keeps the engine's own output;
// -f times only the default map's frames against the minimal GL program.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>

#include "../tests/testworld.h"
#include "core/command.h"
#include "core/engine.h"
#include "effects/effects.h"
#include "game/game.h"
#include "models/models.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "ui/ui.h"
#include "world/dynent.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/lightcache.h"
#include "world/lightmap.h"
#include "world/mapfile.h"
#include "world/mapload.h"
#include "world/material.h"
#include "world/physics.h"
#include "world/worldcommands.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

enum { SCREENW = 1024, SCREENH = 768 };

FILE *out = stdout; // the figures; the engine's own chatter goes to /dev/null unless -v

struct camerapoint {
    vec pos;
    float yaw, pitch;
};

// The project root holds data/stdlib.cfg; look in the working directory, then above the binary.
bool findroot() {
    if (!access("data/stdlib.cfg", R_OK)) return true;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return false;
    self[n] = 0;
    for (char *slash = strrchr(self, '/'); slash; slash = strrchr(self, '/')) {
        *slash = 0;
        char probe[4200];
        snprintf(probe, sizeof(probe), "%s/data/stdlib.cfg", self);
        if (!access(probe, R_OK)) return chdir(self) == 0;
    }
    return false;
}

// The program's own start-up, as far as drawing a world needs it.
bool startengine() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable(); // what X and the GL driver keep is theirs
#endif
    startgamemodule("fps");
    if (!getenv("DISPLAY") || SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "bench_render: no display (%s); run it under an X server\n", SDL_GetError());
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (depthbits) SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthbits);
    if (stencilbits) {
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 1);
        capstencil = true;
    }
    screensurface = SDL_SetVideoMode(SCREENW, SCREENH, 0, SDL_OPENGL);
    if (!screensurface && stencilbits) {
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        capstencil = false;
        screensurface = SDL_SetVideoMode(SCREENW, SCREENH, 0, SDL_OPENGL);
    }
    if (!screensurface) {
        fprintf(stderr, "bench_render: no window (%s); run it under an X server\n", SDL_GetError());
        return false;
    }
    scr_w = screensurface->w;
    scr_h = screensurface->h;
    SDL_GL_SwapBuffers();
    setupgl(scr_w, scr_h, 0, depthbits, 0);
    fallbacktexture = gettexture("data/notexture.png", 0, true, true);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    if (!runcfgfile("data/stdlib.cfg") || !runcfgfile("data/font.cfg") || !usefont("default")) {
        fprintf(stderr, "bench_render: the data files or the default font are missing\n");
        return false;
    }
    betweenframes = true;
    loadstdshaders();
    fxloadtextures();
    localplayer = cameraent = gameclient->dynentat(0);
    makeemptymap(0, true);
    resetfpshistory();
    return true;
}

void addlight(float x, float y, float z, int radius, int r, int g, int b) {
    worldentity *e = cliententities->makeentity();
    e->type = ET_LIGHT;
    e->o = vec(x, y, z);
    e->attr1 = (int16_t)radius;
    e->attr2 = (int16_t)r;
    e->attr3 = (int16_t)g;
    e->attr4 = (int16_t)b;
    cliententities->entitylist().add(e);
}

// A 4096-unit world: 8 x 8 rooms of 384 x 384 x 128 on the ground (z 2048), 128-unit walls with a
// doorway to each neighbour, four pillars, a step, floors and ceilings tiled in mixed textures (fine
// enough that the build makes an array of every 128-unit block), sky shafts in the ceiling of every
// third room, a few pools of water and one light per room.
enum { GENSCALE = 12, CELL = 512, FLOOR = 2048, ROOMH = 128, ROOMS = 8 };

int roomcentre(int i) { return i * CELL + CELL / 2; }

void buildgeneratedmap() {
    makeemptymap(GENSCALE, true);
    fillbox(0, 0, FLOOR, 4096, 4096, 256, 256);
    // Shapes first, textures after: a shape set on a cube that was split for a texture would be lost
    // on its children.
    for (int i = 0; i < ROOMS; i++)
        for (int j = 0; j < ROOMS; j++) {
            int x = i * CELL, y = j * CELL, cx = roomcentre(i), cy = roomcentre(j);
            bool shaft = (i + j) % 3 == 0, pool = (i * 3 + j) % 5 == 0;
            fillbox(x + 64, y + 64, FLOOR, 384, 384, ROOMH, 64, emptyedgeword);
            if (i + 1 < ROOMS) fillbox(x + 448, cy - 32, FLOOR, 128, 64, 96, 32, emptyedgeword);
            if (j + 1 < ROOMS) fillbox(cx - 32, y + 448, FLOOR, 64, 128, 96, 32, emptyedgeword);
            if (shaft) fillbox(x + 384, y + 384, FLOOR + ROOMH, 64, 64, 128, 64, emptyedgeword);
            if (pool) {
                fillbox(x + 64, y + 384, FLOOR - 32, 64, 64, 32, 32, emptyedgeword);
                fillmaterial(x + 64, y + 384, FLOOR - 32, 64, 64, 32, 32, MAT_WATER);
            }
            fillbox(x + 64, y + 64, FLOOR, 64, 64, 16, 16);
            const int offsets[2] = {-128, 96};
            for (int ox : offsets)
                for (int oy : offsets) {
                    fillbox(cx + ox, cy + oy, FLOOR, 32, 32, ROOMH, 32);
                    for (int z = FLOOR; z < FLOOR + ROOMH; z += 32) {
                        cube &c = worldcube(cx + ox, cy + oy, z, 32);
                        for (int o = 0; o < 6; o++) c.tex[o] = (unsigned short)((i + j) % 2 ? 5 : 6);
                    }
                }
            for (int tx = x + 64; tx < x + 448; tx += 16)
                for (int ty = y + 64; ty < y + 448; ty += 16) {
                    if (pool && tx < x + 128 && ty >= y + 384) continue;
                    cube &c = worldcube(tx, ty, FLOOR - 16, 16);
                    c.tex[5] = (unsigned short)(1 + ((tx / 16) * 7 + (ty / 16) * 3 + i + j) % 5);
                }
            for (int tx = x + 64; tx < x + 448; tx += 32)
                for (int ty = y + 64; ty < y + 448; ty += 32) {
                    if (shaft && tx >= x + 384 && ty >= y + 384) continue;
                    worldcube(tx, ty, FLOOR + ROOMH, 32).tex[4] = (unsigned short)((tx / 32 + ty / 32) % 2 ? 4 : 1);
                }
            addlight(float(cx), float(cy), float(FLOOR + 100), 320, 160 + (i * 37) % 96, 160 + (j * 53) % 96,
                     160 + ((i + j) * 29) % 96);
        }
    // Only the lightmaps' layout bears on drawing, not their shading: a bake without shadows, sky
    // light or smoothed normals (every face here is flat) keeps the set-up to seconds.
    memset(worldheader.skylight, 0, 3);
    setvarbyname("lerpangle", 0, true);
    flushlightcache();
    runscript("calclight -2");
    rebuildgeometry(1); // the texture slots and entity links, which the bake's own rebuild leaves out
}

// Frames spread evenly along the polyline of points, looking along it with a slow sway.
std::vector<camerapoint> walkpath(const std::vector<vec> &points, int frames) {
    std::vector<camerapoint> path;
    float total = 0;
    for (size_t i = 1; i < points.size(); i++) total += (points[i] - points[i - 1]).magnitude();
    size_t seg = 1;
    float segstart = 0;
    for (int k = 0; k < frames; k++) {
        float s = total * k / frames;
        while (seg + 1 < points.size() && segstart + (points[seg] - points[seg - 1]).magnitude() < s) {
            segstart += (points[seg] - points[seg - 1]).magnitude();
            seg++;
        }
        const vec &a = points[seg - 1], &b = points[seg];
        vec dir = b - a;
        float len = dir.magnitude(), t = len > 0 ? (s - segstart) / len : 0;
        camerapoint p;
        p.pos = a + dir * t;
        float pitch;
        anglesfromdir(dir, p.yaw, pitch);
        p.yaw += 25 * sinf(k * 0.11f);
        p.pitch = 8 * sinf(k * 0.07f);
        path.push_back(p);
    }
    return path;
}

// A serpentine through the rooms of rows 1 to 3, room centre to room centre through the doorways.
std::vector<camerapoint> generatedpath(int frames) {
    std::vector<vec> points;
    float z = float(FLOOR) + 16;
    for (int j = 1; j <= 3; j++)
        for (int n = 0; n < ROOMS; n++) {
            int i = j % 2 ? n : ROOMS - 1 - n;
            points.push_back(vec(float(roomcentre(i)), float(roomcentre(j)), z));
        }
    return walkpath(points, frames);
}

// The default map: a full turn at each of its first four spawn points (or where the player stands).
std::vector<camerapoint> spawnpath(int frames) {
    std::vector<vec> spots;
    growarray<worldentity *> &ents = cliententities->entitylist();
    for (int i = 0; i < ents.length() && spots.size() < 4; i++)
        if (ents[i]->type == ET_PLAYERSTART) spots.push_back(ents[i]->o + vec(0, 0, localplayer->eyeheight));
    if (spots.empty()) spots.push_back(localplayer->position);
    std::vector<camerapoint> path;
    int per = frames / int(spots.size());
    for (size_t s = 0; s < spots.size(); s++)
        for (int k = 0; k < per; k++) {
            camerapoint p;
            p.pos = spots[s];
            p.yaw = 360.0f * k / per;
            p.pitch = 10 * sinf(k * 0.09f);
            path.push_back(p);
        }
    while ((int)path.size() < frames) path.push_back(path.back());
    return path;
}

struct runfigures {
    double fps;
    double drawcalls, tris; // per frame
    int waterframes;        // frames with a water height in view
    double cpums;           // processor time of the whole process a frame, the rasteriser's threads included
};

// Processor time of the process: steadier than the clock on a busy machine, as waits for a share of
// it do not count.
double processseconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void drawat(const camerapoint &p, int millis) {
    localplayer->position = p.pos;
    localplayer->yaw = p.yaw;
    localplayer->pitch = p.pitch;
    localplayer->roll = 0;
    cameraent = localplayer;
    gamemillis = millis;
    framemillis = 16;
    addfpshistory(16);
    updatecamvectors();
    renderframe(scr_w, scr_h);
    glFinish();
}

runfigures runpath(const std::vector<camerapoint> &path) {
    // A few frames first, so textures are loaded and the queries have a previous frame.
    for (int k = 0; k < 8 && k < (int)path.size(); k++) drawat(path[k], 1000 + 16 * k);
    long long calls = 0, tris = 0;
    int waterframes = 0;
    auto start = std::chrono::steady_clock::now();
    double cpustart = processseconds();
    for (size_t k = 0; k < path.size(); k++) {
        drawat(path[k], 2000 + 16 * int(k));
        calls += statdrawcalls;
        tris += statvisibletris;
        if (reflectpasscount) waterframes++;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = processseconds() - cpustart;
    SDL_PumpEvents();
    double n = double(path.size());
    return {secs > 0 ? n / secs : 0.0, calls / n, tris / n, waterframes, cpu * 1000 / n};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n ? (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) : 0;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// --- the reference: the world's triangles drawn by the least a GL program needs ---

// Every world triangle in one buffer of world-space floats (position, diffuse and lightmap
// coordinates worked out on the CPU as the texture planes would give them), drawn with two texture
// units in one call per pair of textures, under the frame's camera.
// The maps a slot binds beside its diffuse texture and lightmap, as bits of a reference shader's kind.
enum { REF_BUMP = 1, REF_SPEC = 2, REF_GLOW = 4, REFKINDS = 8 };
struct refkey {
    GLuint diffuse, lightmap, lightdir, normal, spec, glow;
    int kind;
    bool operator<(const refkey &o) const {
        const GLuint a[7] = {GLuint(kind), diffuse, lightmap, lightdir, normal, spec, glow};
        const GLuint b[7] = {GLuint(o.kind), o.diffuse, o.lightmap, o.lightdir, o.normal, o.spec, o.glow};
        return std::lexicographical_compare(a, a + 7, b, b + 7);
    }
};
struct refbatch {
    refkey key;
    int first, count;
};
struct referencescene {
    GLuint vbuf = 0;
    std::vector<refbatch> batches;
    GLhandleARB programs[REFKINDS] = {};
    int tris = 0, kinds[REFKINDS] = {};
};

// The least shading of each kind: diffuse x lightmap x 2, the lightmap turned by the normal map
// where the slot has one, a specular term from its map, its glow added.
GLhandleARB refprogram(int kind) {
    if (!glCreateProgramObject_ || !glShaderSource_) return 0;
    static const char *const vertex =
        "void main(void) { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; gl_TexCoord[1] = gl_MultiTexCoord1; }";
    static const char *const fragment =
        "uniform sampler2D diffusemap, lightmap, lightdir, normalmap, specmap, glowmap;\n"
        "void main(void) {\n"
        "    vec4 diffuse = texture2D(diffusemap, gl_TexCoord[0].xy);\n"
        "    vec3 light = texture2D(lightmap, gl_TexCoord[1].xy).rgb * 2.0;\n"
        "#ifdef BUMP\n"
        "    vec3 n = normalize(texture2D(normalmap, gl_TexCoord[0].xy).rgb * 2.0 - 1.0);\n"
        "    vec3 l = normalize(texture2D(lightdir, gl_TexCoord[1].xy).rgb * 2.0 - 1.0);\n"
        "    light *= clamp(dot(n, l), 0.0, 1.0);\n"
        "#endif\n"
        "    vec3 colour = diffuse.rgb * light;\n"
        "#ifdef SPEC\n"
        "    colour += texture2D(specmap, gl_TexCoord[0].xy).rgb * light;\n"
        "#endif\n"
        "#ifdef GLOW\n"
        "    colour += texture2D(glowmap, gl_TexCoord[0].xy).rgb;\n"
        "#endif\n"
        "    gl_FragColor = vec4(colour, diffuse.a);\n"
        "}\n";
    char defines[96];
    snprintf(defines, sizeof(defines), "%s%s%s", kind & REF_BUMP ? "#define BUMP\n" : "",
             kind & REF_SPEC ? "#define SPEC\n" : "", kind & REF_GLOW ? "#define GLOW\n" : "");
    GLhandleARB program = glCreateProgramObject_();
    const GLenum types[2] = {GL_VERTEX_SHADER_ARB, GL_FRAGMENT_SHADER_ARB};
    for (int i = 0; i < 2; i++) {
        GLhandleARB sh = glCreateShaderObject_(types[i]);
        const GLcharARB *parts[2] = {i ? defines : "", i ? fragment : vertex};
        glShaderSource_(sh, 2, parts, nullptr);
        glCompileShader_(sh);
        glAttachObject_(program, sh);
        glDeleteObject_(sh);
    }
    glLinkProgram_(program);
    GLint linked = 0;
    glGetObjectParameteriv_(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (!linked) {
        glDeleteObject_(program);
        return 0;
    }
    glUseProgramObject_(program);
    const char *const samplers[6] = {"diffusemap", "lightmap", "lightdir", "normalmap", "specmap", "glowmap"};
    for (int unit = 0; unit < 6; unit++) {
        GLint at = glGetUniformLocation_(program, samplers[unit]);
        if (at != -1) glUniform1i_(at, unit);
    }
    glUseProgramObject_(0);
    return program;
}

// The first layer of the kind that is not merged into another, or none.
GLuint layertexture(const texslot &slot, int kind) {
    for (int i = 0; i < slot.layers.length(); i++)
        if (slot.layers[i].kind == kind && slot.layers[i].mergedinto < 0 && slot.layers[i].tex) return slot.layers[i].tex->id;
    return 0;
}

// Bytes of a buffer object, read back through a mapping; empty when there is none to read.
std::vector<unsigned char> readbuffer(GLenum target, GLuint buffer, size_t offset, size_t bytes) {
    std::vector<unsigned char> data;
    if (!buffer || !glMapBuffer_) return data;
    glBindBuffer_(target, buffer);
    const unsigned char *p = static_cast<const unsigned char *>(glMapBuffer_(target, GL_READ_ONLY_ARB));
    if (p) data.assign(p + offset, p + offset + bytes);
    glUnmapBuffer_(target);
    glBindBuffer_(target, 0);
    return data;
}

referencescene buildreference() {
    static const int saxis[3] = {1, 0, 0}, taxis[3] = {2, 2, 1};
    static const float tsign[3] = {-1, -1, 1};
    std::map<refkey, std::vector<float>> keyed;
    const vertexformat fmt = currentvertexformat();
    for (int i = 0; i < allvertexarrays.length(); i++) {
        vertexarray *va = allvertexarrays[i];
        if (!va || va->full.texs <= 0) continue;
        drawset &set = va->full;
        size_t vbytes = size_t(va->maxvert + 1) * fmt.bytes;
        std::vector<unsigned char> verts = capvbo && va->vbuf ? readbuffer(GL_ARRAY_BUFFER_ARB, va->vbuf, 0, vbytes)
                                                               : std::vector<unsigned char>(va->vertexdata, va->vertexdata + vbytes);
        size_t icount = 0;
        for (int t = 0; t < set.texs; t++) icount += set.lists[t].end[5];
        std::vector<unsigned char> ibytes;
        if (capvbo && set.ibuf) ibytes = readbuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, set.ibuf, (uintptr_t)set.indices, icount * 2);
        else {
            const unsigned char *p = reinterpret_cast<const unsigned char *>(set.indices);
            ibytes.assign(p, p + icount * 2);
        }
        if (verts.size() < vbytes || ibytes.size() < icount * 2) continue;
        const uint16_t *indices = reinterpret_cast<const uint16_t *>(ibytes.data());
        int block[3];
        for (int k = 0; k < 3; k++) block[k] = va->origin[k] & ~0x1FFF;
        size_t at = 0;
        for (int t = 0; t < set.texs; t++) {
            const elementlist &l = set.lists[t];
            texslot &slot = useslot(l.texture, true);
            gltexture *diffuse = slot.layers.empty() ? fallbacktexture : slot.layers[0].tex;
            float scale = slot.layers.empty() || slot.layers[0].scale == 0 ? 1 : slot.layers[0].scale;
            int w = diffuse && diffuse->w > 0 ? diffuse->w : 1, h = diffuse && diffuse->h > 0 ? diffuse->h : 1;
            refkey key = {};
            key.diffuse = diffuse ? diffuse->id : 0u;
            key.lightmap = lightmapglids.inrange(l.lmid) ? lightmapglids[l.lmid] : 0;
            bool bump = slot.shader && (slot.shader->type & SHADER_BUMP);
            key.normal = bump ? layertexture(slot, LAYER_NORMAL) : 0;
            key.lightdir = key.normal && lightmapglids.inrange(l.lmid + 1) ? lightmapglids[l.lmid + 1] : 0;
            if (!key.lightdir) key.normal = 0;
            key.spec = key.normal ? layertexture(slot, LAYER_SPEC) : 0;
            key.glow = layertexture(slot, LAYER_GLOW);
            key.kind = (key.normal ? REF_BUMP : 0) | (key.spec ? REF_SPEC : 0) | (key.glow ? REF_GLOW : 0);
            std::vector<float> &out = keyed[key];
            for (int list = 0; list < 6; list++) {
                int start = list ? l.end[list - 1] : 0, k = list / 2;
                for (int n = start; n < l.end[list]; n++) {
                    const unsigned char *v = verts.data() + size_t(indices[at + n]) * fmt.bytes;
                    float hp[3];
                    for (int c = 0; c < 3; c++) {
                        if (fmt.floatpos) memcpy(&hp[c], v + 4 * c, 4);
                        else {
                            int16_t s16;
                            memcpy(&s16, v + 2 * c, 2);
                            hp[c] = s16;
                        }
                    }
                    int16_t lmuv[2] = {0, 0};
                    if (fmt.lightcoords) memcpy(lmuv, v + vertexlightoffset(fmt.floatpos), 4);
                    for (int c = 0; c < 3; c++) out.push_back(block[c] + hp[c] / 2);
                    out.push_back(hp[saxis[k]] * 8.0f / scale / (2 * w));
                    out.push_back(tsign[k] * hp[taxis[k]] * 8.0f / scale / (2 * h));
                    out.push_back(lmuv[0] / 32767.0f);
                    out.push_back(lmuv[1] / 32767.0f);
                }
            }
            at += l.end[5];
        }
    }
    referencescene scene;
    std::vector<float> all;
    for (auto &entry : keyed) {
        int first = int(all.size() / 7), count = int(entry.second.size() / 7);
        all.insert(all.end(), entry.second.begin(), entry.second.end());
        scene.batches.push_back({entry.first, first, count});
        scene.tris += count / 3;
        scene.kinds[entry.first.kind] += count / 3;
    }
    if (glCreateProgramObject_ && shaderpath == 2)
        for (int k = 0; k < REFKINDS; k++)
            if (scene.kinds[k]) scene.programs[k] = refprogram(k);
    glGenBuffers_(1, &scene.vbuf);
    glBindBuffer_(GL_ARRAY_BUFFER_ARB, scene.vbuf);
    glBufferData_(GL_ARRAY_BUFFER_ARB, all.size() * sizeof(float), all.data(), GL_STATIC_DRAW_ARB);
    glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
    return scene;
}

// Plain draws diffuse x lightmap alone through the fixed-function units, whatever the slots bind.
void drawreference(const referencescene &scene, const camerapoint &p, bool plain) {
    localplayer->position = p.pos;
    localplayer->yaw = p.yaw;
    localplayer->pitch = p.pitch;
    localplayer->roll = 0;
    cameraent = localplayer;
    frameview view = computeframeview(scr_w, scr_h, 0, 0);
    setperspective(view.fovy, view.aspect, float(view.farplane), false, false);
    setcameramatrix();
    if (glUseProgramObject_) glUseProgramObject_(0);
    if (glGenPrograms_) {
        glDisable(GL_VERTEX_PROGRAM_ARB);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
    }
    boundshader = nullptr;
    glDisable(GL_FOG);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(1, 1, 1);
    glBindBuffer_(GL_ARRAY_BUFFER_ARB, scene.vbuf);
    const GLsizei stride = 7 * sizeof(float);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, nullptr);
    for (int unit = 0; unit < 2; unit++) {
        glActiveTexture_(GL_TEXTURE0_ARB + unit);
        glClientActiveTexture_(GL_TEXTURE0_ARB + unit);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, stride, (const void *)(uintptr_t)((3 + 2 * unit) * sizeof(float)));
    }
    // Units as the programs name them: diffuse, lightmap, light direction, normal, specular, glow.
    GLuint bound[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    int kind = -1;
    for (const refbatch &b : scene.batches) {
        const GLuint want[6] = {b.key.diffuse, b.key.lightmap, b.key.lightdir, b.key.normal, b.key.spec, b.key.glow};
        GLhandleARB program = plain ? 0 : scene.programs[b.key.kind];
        if (program && b.key.kind != kind) glUseProgramObject_(program);
        kind = b.key.kind;
        for (int unit = program ? 5 : 1; unit >= 0; unit--) {
            if (want[unit] == bound[unit] || (unit >= 2 && !want[unit])) continue;
            glActiveTexture_(GL_TEXTURE0_ARB + unit);
            glBindTexture(GL_TEXTURE_2D, bound[unit] = want[unit]);
        }
        glActiveTexture_(GL_TEXTURE0_ARB);
        glDrawArrays(GL_TRIANGLES, b.first, b.count);
    }
    if (glUseProgramObject_) glUseProgramObject_(0);
    for (int unit = 1; unit >= 0; unit--) {
        glActiveTexture_(GL_TEXTURE0_ARB + unit);
        glClientActiveTexture_(GL_TEXTURE0_ARB + unit);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (unit) glDisable(GL_TEXTURE_2D);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
    glEnable(GL_FOG);
    glFinish();
}

runfigures referencepath(const referencescene &scene, const std::vector<camerapoint> &path, bool plain) {
    for (int k = 0; k < 8 && k < (int)path.size(); k++) drawreference(scene, path[k], plain);
    auto start = std::chrono::steady_clock::now();
    double cpustart = processseconds();
    for (const camerapoint &p : path) drawreference(scene, p, plain);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = processseconds() - cpustart;
    SDL_PumpEvents();
    double n = double(path.size());
    return {secs > 0 ? n / secs : 0.0, 0, double(scene.tris), 0, cpu * 1000 / n};
}

// Whole frames against the reference, alternated round by round: the median of the rounds' ratios.
void measureframetime(const char *title, const std::vector<camerapoint> &path, int runs) {
    if (!capvbo || !glActiveTexture_ || !glBindBuffer_) {
        fprintf(out, "%s: frame time / minimal GL program: no buffer objects or multitexture here, skipped\n", title);
        return;
    }
    referencescene scene = buildreference();
    // Ours, ours with every frame's queries and prepass as the settings ask (the rule off), the
    // reference, and the reference with diffuse x lightmap alone; as frame time ratios by the clock
    // and by processor time.
    std::vector<double> clock[2], cpu[2], ms[3], plainclock, plaincpu;
    for (int r = 0; r < runs; r++) {
        runfigures f[4];
        // The two of ours swap places each round, so neither always follows the reference.
        for (int i = 0; i < 2; i++) {
            int k = (i + r) % 2;
            occlusionrule = k == 0;
            f[k] = runpath(path);
        }
        occlusionrule = true;
        f[2] = referencepath(scene, path, false);
        f[3] = referencepath(scene, path, true);
        plainclock.push_back(ratio(f[3].fps, f[0].fps));
        plaincpu.push_back(ratio(f[0].cpums, f[3].cpums));
        for (int k = 0; k < 3; k++) ms[k].push_back(f[k].fps > 0 ? 1000 / f[k].fps : 0);
        for (int k = 0; k < 2; k++) {
            clock[k].push_back(ratio(f[2].fps, f[k].fps));
            cpu[k].push_back(ratio(f[k].cpums, f[2].cpums));
        }
    }
    glDeleteBuffers_(1, &scene.vbuf);
    fprintf(out, "%s: frame time / minimal GL program drawing its %d triangles from one buffer: %.2f "
                 "(processor time %.2f; median of %d rounds; %.2f ms against %.2f ms a frame)\n",
            title, scene.tris, median(clock[0]), median(cpu[0]), runs, median(ms[0]), median(ms[2]));
    fprintf(out, "  with the queries and prepass of every frame (occlusionrule off): %.2f (processor time %.2f; %.2f ms)\n",
            median(clock[1]), median(cpu[1]), median(ms[1]));
    int programs = 0;
    for (int k = 0; k < REFKINDS; k++)
        if (scene.programs[k]) {
            glDeleteObject_(scene.programs[k]);
            programs++;
        }
    if (programs)
        fprintf(out, "  the reference shades diffuse x lightmap on %d triangles, with the normal map and light direction "
                     "on %d, a specular map on %d and a glow map on %d, in %d small programs, no fog\n",
                scene.tris, scene.kinds[REF_BUMP] + scene.kinds[REF_BUMP | REF_SPEC] + scene.kinds[REF_BUMP | REF_GLOW] +
                    scene.kinds[REF_BUMP | REF_SPEC | REF_GLOW],
                scene.kinds[REF_BUMP | REF_SPEC] + scene.kinds[REF_BUMP | REF_SPEC | REF_GLOW],
                scene.kinds[REF_GLOW] + scene.kinds[REF_BUMP | REF_GLOW] + scene.kinds[REF_BUMP | REF_SPEC | REF_GLOW], programs);
    else fprintf(out, "  the reference draws diffuse x lightmap through fixed-function texture units, no fog\n");
    if (programs)
        fprintf(out, "  against diffuse x lightmap alone through fixed-function units: %.2f (processor time %.2f)\n",
                median(plainclock), median(plaincpu));
    fflush(out);
}

// Occlusion on and off in turn within each run, so both see the same state of the machine.
void measure(const char *title, const std::vector<camerapoint> &path, int runs) {
    fprintf(out, "%s: %d units, %d arrays, %d world triangles, %d lightmap pages, %d frames x %d runs\n", title,
            worldheader.worldsize, statarraycount, statworldtris, lmsheets.length(), (int)path.size(), runs);
    int insolid = 0;
    for (const camerapoint &p : path) {
        cube *c = findcubeat(int(p.pos.x), int(p.pos.y), int(p.pos.z), 0);
        if (c && !c->children && isfullcube(*c)) insolid++;
    }
    if (insolid) fprintf(out, "  note: %d frames of the path look out of solid rock\n", insolid);
    bool haveoq = hasident("oqfrags");
    int oqdefault = haveoq ? varvaluebyname("oqfrags") : 0;
    std::vector<double> fps[2];
    runfigures last[2] = {};
    for (int r = 0; r < runs; r++)
        for (int off = 0; off < 2; off++) {
            if (haveoq) setvarbyname("oqfrags", off ? 0 : oqdefault, true);
            last[off] = runpath(path);
            fps[off].push_back(last[off].fps);
        }
    if (haveoq) setvarbyname("oqfrags", oqdefault, true);
    double on = median(fps[0]), offfps = median(fps[1]);
    fixedstring label;
    if (haveoq) formatstr(label, "oqfrags %d", oqdefault);
    else copystring(label, "no oqfrags variable");
    fprintf(out, "  occlusion on (%s): %.1f fps, %.1f draw calls, %.0f visible triangles per frame\n", label, on,
            last[0].drawcalls, last[0].tris);
    fprintf(out, "  occlusion off (oqfrags 0): %.1f fps, %.1f draw calls, %.0f visible triangles per frame\n", offfps,
            last[1].drawcalls, last[1].tris);
    fprintf(out, "  on / off: %.2f x the frame rate, %.2f x the draw calls, %.2f x the visible triangles%s\n",
            ratio(on, offfps), ratio(last[0].drawcalls, last[1].drawcalls), ratio(last[0].tris, last[1].tris),
            haveoq ? "" : " (no oqfrags in this build: both runs alike)");
    fflush(out);
}

// 200 map models in rings about the first spawn point, drawn animated (the trooper, looping) and then
// as static boxes (the crate) in turn within each run, along the same path.
enum { SCENEMODELS = 200 };

void measuremodels(const std::vector<camerapoint> &path, int runs) {
    growarray<worldentity *> &ents = cliententities->entitylist();
    vec centre = path.empty() ? localplayer->position : path[0].pos;
    centre.z -= localplayer->eyeheight;
    int slot = mapmodelslots.length();
    mapmodelslot &s = mapmodelslots.add();
    copystring(s.name, "trooper");
    int first = ents.length();
    for (int i = 0; i < SCENEMODELS; i++) {
        worldentity *e = cliententities->makeentity();
        e->type = ET_MAPMODEL;
        float a = i * 2.39996f, r = 24 + 6 * sqrtf(float(i)); // a sunflower spread
        e->o = vec(centre.x + r * cosf(a), centre.y + r * sinf(a), centre.z);
        e->attr1 = (int16_t)((i * 37) % 360);
        e->attr2 = (int16_t)slot;
        ents.add(e);
        relinkentity(true, ents.length() - 1);
    }
    fprintf(out, "model scene: %d map models about the first spawn point, %d frames x %d runs\n", SCENEMODELS,
            (int)path.size(), runs);
    const char *const kinds[2] = {"trooper", "mapmodels/crate"};
    std::vector<double> fps[2];
    runfigures last[2] = {};
    for (int r = 0; r < runs; r++)
        for (int k = 0; k < 2; k++) {
            copystring(mapmodelslots[slot].name, kinds[k]);
            last[k] = runpath(path);
            fps[k].push_back(last[k].fps);
        }
    double animated = median(fps[0]), boxes = median(fps[1]);
    fprintf(out, "  animated (%s): %.1f fps, %.1f draw calls per frame\n", kinds[0], animated, last[0].drawcalls);
    fprintf(out, "  static boxes (%s): %.1f fps, %.1f draw calls per frame\n", kinds[1], boxes, last[1].drawcalls);
    fprintf(out, "  animated / boxes: %.2f x the frame rate, %.2f x the draw calls\n", ratio(animated, boxes),
            ratio(last[0].drawcalls, last[1].drawcalls));
    fflush(out);
    for (int i = ents.length() - 1; i >= first; i--) {
        relinkentity(false, i);
        delete ents[i];
        ents.setsize(i);
    }
    mapmodelslots.setsize(slot);
}

// 10 000 live particles of every billboard, streak and label kind about the first spawn point and 32
// dynamic lights around it, against the same frames without them, in turn within each run.
enum { SCENEPARTICLES = 10000, SCENELIGHTS = 32 };

void addsceneeffects(const vec &centre) {
    const int types[] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 15, 17, 18, 19, 20};
    const int ntypes = int(sizeof(types) / sizeof(types[0]));
    for (int i = 0; i < SCENEPARTICLES; i++) {
        float a = i * 2.39996f, r = 8 + 0.9f * sqrtf(float(i));
        vec o(centre.x + r * cosf(a), centre.y + r * sinf(a), centre.z + 4 + (i % 13) * 3);
        int type = types[i % ntypes];
        vec d = fxparticletypes[type].type & 0xFF ? o + vec(0, 0, 6) : vec(float(i % 7 - 3), float(i % 5 - 2), 8);
        // Ages stay far below the fade: every particle lives through the whole run.
        fxaddparticle(type, o, d, 1 << 30, 0xFFFFFF - (i * 0x010203 & 0x3F3F3F));
    }
    for (int i = 0; i < SCENELIGHTS; i++) {
        float a = i * (6.2832f / SCENELIGHTS);
        spawndynlight(vec(centre.x + 96 * cosf(a), centre.y + 96 * sinf(a), centre.z + 24), 128,
                      vec(0.5f + 0.5f * (i % 3 == 0), 0.5f + 0.5f * (i % 3 == 1), 0.5f + 0.5f * (i % 3 == 2)),
                      1 << 30, 0);
    }
}

void measureeffects(const std::vector<camerapoint> &path, int runs) {
    vec centre = path.empty() ? localplayer->position : path[0].pos;
    centre.z -= localplayer->eyeheight;
    fprintf(out, "effects scene: %d particles and %d dynamic lights about the first spawn point, %d frames x %d runs\n",
            SCENEPARTICLES, SCENELIGHTS, (int)path.size(), runs);
    std::vector<double> fps[2];
    runfigures last[2] = {};
    for (int r = 0; r < runs; r++)
        for (int k = 0; k < 2; k++) {
            fxclearall();
            dynlights.setsize(0);
            if (!k) addsceneeffects(centre);
            last[k] = runpath(path);
            fps[k].push_back(last[k].fps);
        }
    fxclearall();
    dynlights.setsize(0);
    double with = median(fps[0]), without = median(fps[1]);
    fprintf(out, "  with effects: %.1f fps, %.1f draw calls per frame\n", with, last[0].drawcalls);
    fprintf(out, "  without: %.1f fps, %.1f draw calls per frame\n", without, last[1].drawcalls);
    fprintf(out, "  with / without: %.2f x the frame rate\n", ratio(with, without));
    fflush(out);
}

// Across the default map's pool, looking down at it: the surface fills most of the view.
std::vector<camerapoint> poolpath(int frames) {
    std::vector<camerapoint> path;
    for (int k = 0; k < frames; k++) {
        float t = frames > 1 ? float(k) / (frames - 1) : 0;
        camerapoint p;
        p.pos = vec(560 + 100 * t, 470 + 80 * t, 985);
        p.yaw = 90 + 60 * sinf(t * 6.2831853f);
        p.pitch = -35;
        path.push_back(p);
    }
    return path;
}

// Frames over the pool with reflections and refractions against plain water, alternated in each run.
void measurewater(const std::vector<camerapoint> &path, int runs) {
    fprintf(out, "water pass: %d frames across the pool x %d runs\n", (int)path.size(), runs);
    int reflect = waterreflect, refract = waterrefract;
    std::vector<double> fps[2];
    runfigures last[2] = {};
    for (int r = 0; r < runs; r++)
        for (int k = 0; k < 2; k++) {
            setvarbyname("waterreflect", k ? 0 : reflect, true);
            setvarbyname("waterrefract", k ? 0 : refract, true);
            last[k] = runpath(path);
            fps[k].push_back(last[k].fps);
        }
    setvarbyname("waterreflect", reflect, true);
    setvarbyname("waterrefract", refract, true);
    double with = median(fps[0]), without = median(fps[1]);
    fprintf(out, "  reflecting and refracting: %.1f fps, %.1f draw calls per frame, water in view in %d frames\n",
            with, last[0].drawcalls, last[0].waterframes);
    fprintf(out, "  waterreflect 0, waterrefract 0: %.1f fps, %.1f draw calls per frame\n", without, last[1].drawcalls);
    fprintf(out, "  with / without: %.2f x the frame rate\n", ratio(with, without));
    fflush(out);
}

} // namespace

int main(int argc, char **argv) {
    int frames = 150, runs = 3;
    bool verbose = false, frameonly = false;
    int numbers = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-v")) verbose = true;
        else if (!strcmp(argv[i], "-f")) frameonly = true;
        else if (numbers++ == 0) frames = std::max(8, atoi(argv[i]));
        else runs = std::max(1, atoi(argv[i]));
    }
    if (!findroot()) {
        fprintf(stderr, "bench_render: run it from the project root (no data/stdlib.cfg found)\n");
        return 1;
    }
    if (!verbose) {
        out = fdopen(dup(STDOUT_FILENO), "w");
        if (!out || !freopen("/dev/null", "w", stdout)) {
            fprintf(stderr, "bench_render: cannot set up its output\n");
            return 1;
        }
    }
    if (!startengine()) return 1;
    // The frame clock stands still here, so console lines would stay on screen for good.
    setvarbyname("consize", 0, false);
    fprintf(out, "renderer: %s, %s, shader path %d, window %d x %d\n", (const char *)glGetString(GL_RENDERER),
            (const char *)glGetString(GL_VERSION), shaderpath, scr_w, scr_h);

    if (mapfileexists("kestrelmoor") && readmapfile("kestrelmoor")) {
        measureframetime("default map (kestrelmoor)", spawnpath(frames), runs);
        if (frameonly) {
            makeemptymap(0, true);
            freetextures();
            SDL_Quit();
            return 0;
        }
        measure("default map (kestrelmoor)", spawnpath(frames), runs);
        std::vector<camerapoint> turn = spawnpath(frames * 4); // a full turn at each spawn point: keep the first
        turn.resize(frames);
        measuremodels(turn, runs);
        measureeffects(turn, runs);
        measurewater(poolpath(frames), runs);
    } else fprintf(out, "default map: packages/base/kestrelmoor.ogz missing or unreadable, skipped\n");

    auto start = std::chrono::steady_clock::now();
    buildgeneratedmap();
    double built = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fprintf(out, "generated map built and lit in %.1f s\n", built);
    measure("generated map (8 x 8 rooms)", generatedpath(frames), runs);

    makeemptymap(0, true);
    freetextures();
    SDL_Quit();
    if (out != stdout) fclose(out);
    return 0;
}
