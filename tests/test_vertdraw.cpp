// Drawing vertex models: the frames a part chooses and its cross-fade, the pose cache and the merged
// vertices of static groups, and what the drawing puts on screen and leaves behind on each path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "consolecapture.h"
#include "glwindow.h"
#include "slotroom.h"
#include "testworld.h"

#include "core/command.h"
#include "core/engine.h"
#include "models/md2.h"
#include "models/vertdraw.h"
#include "render/geometry.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "render/worldrender.h"
#include "world/lightmap.h"

namespace {

// Every setting these tests change comes back afterwards.
struct scopedsettings {
    int millis = gamemillis, fadetime = animationinterpolationtime, path = shaderpath, bump = bumpmodels,
        lit = lightmodels, dre = mesa_dre_bug, glow = glowmodels, env = envmapmodels;
    bool vbo = capvbo;
    float refract = refractpassz, reflect = reflectpassz;
    ~scopedsettings() {
        gamemillis = millis;
        animationinterpolationtime = fadetime;
        shaderpath = path;
        bumpmodels = bump;
        lightmodels = lit;
        mesa_dre_bug = dre;
        glowmodels = glow;
        envmapmodels = env;
        capvbo = vbo;
        refractpassz = refract;
        reflectpassz = reflect;
    }
};

// A rectangle per frame at depth 0, facing +z, texture coordinates 0..1 across it.
struct rect {
    float x0, y0, x1, y1;
};
modelmesh *addquad(meshgroup &g, const std::vector<rect> &frames) {
    modelmesh *m = new modelmesh;
    m->group = &g;
    m->numverts = 4;
    m->numtris = 2;
    m->verts = new float[frames.size() * 4 * 6];
    for (size_t f = 0; f < frames.size(); f++) {
        const rect &r = frames[f];
        const float corners[4][2] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}};
        for (int v = 0; v < 4; v++) {
            float *p = m->verts + (f * 4 + v) * 6;
            p[0] = 0, p[1] = 0, p[2] = 1;
            p[3] = corners[v][0], p[4] = corners[v][1], p[5] = 0;
        }
    }
    m->tcverts = new float[8]{0, 0, 1, 0, 0, 1, 1, 1};
    // clockwise as seen from +z: the engine culls the other side
    m->tris = new unsigned short[6]{0, 2, 1, 2, 3, 1};
    g.numframes = int(frames.size());
    g.meshes.add(m);
    return m;
}

// A loaded md2 drawn from groups the test keeps; one skin per mesh.
struct handmodel {
    md2 m;
    explicit handmodel(const char *name) : m(name) {}
    vertpart &part(meshgroup *g, gltexture *tex) {
        md2part *p = new md2part(&m, m.parts.length());
        p->meshes = g;
        for (int i = 0; i < g->meshes.length(); i++) {
            modelskin &s = p->skins.add(modelskin(p));
            s.tex = tex;
        }
        m.parts.add(p);
        m.loaded = true;
        return *p;
    }
};

void addrange(vertpart &p, int id, int frame, int range, float speed = 0, int priority = 0) {
    if (!p.anims) p.anims = new growarray<animrange>[NUMANIMS];
    animrange r;
    r.frame = frame, r.range = range, r.speed = speed, r.priority = priority;
    p.anims[id].add(r);
}

// --- frame choice ---

TEST(vertanim, framechoicetable) {
    scopedsettings saved;
    gamemillis = 1000;
    meshgroup g;
    g.numframes = 30;
    handmodel h("kmvertanimchoice");
    vertpart &p = h.part(&g, nullptr);
    addrange(p, ANIM_MAPMODEL, 0, 4);
    addrange(p, ANIM_FORWARD, 2, 3);
    addrange(p, ANIM_PAIN, 0, 2, 10);
    addrange(p, ANIM_TAUNT, 20, 10);
    addrange(p, ANIM_LOSE, 30, 2);
    addrange(p, ANIM_WIN, 25, 10);
    addrange(p, ANIM_SHOOT, 5, 2, 0, 1);
    addrange(p, ANIM_IDLE, 7, 3, 0, 0);
    dynent walker, still;
    walker.topspeed = 100;
    still.topspeed = 0;
    struct row {
        const char *what;
        int anim;
        dynent *d;
        bool drawn;
        int frame, range;
        float speed;
    } rows[] = {
        {"map model without speeds: 100 ms", ANIM_MAPMODEL | ANIM_LOOP, nullptr, true, 0, 4, 100},
        {"walking at 100: 55 ms", ANIM_FORWARD | ANIM_LOOP, &walker, true, 2, 3, 55},
        {"walking, cannot move: 100 ms", ANIM_FORWARD, &still, true, 2, 3, 100},
        {"walking without a body: 100 ms", ANIM_FORWARD, nullptr, true, 2, 3, 100},
        {"10 frames a second: 100 ms", ANIM_PAIN, nullptr, true, 0, 2, 100},
        {"range up to the end", ANIM_TAUNT, nullptr, true, 20, 10, 100},
        {"range past the end is cut", ANIM_WIN, nullptr, true, 25, 5, 100},
        {"range starting past the end", ANIM_LOSE, nullptr, false, 0, 0, 0},
        {"hold last", ANIM_TAUNT | ANIM_END, nullptr, true, 29, 1, 100},
        {"hold last past the end", ANIM_WIN | ANIM_END, nullptr, false, 0, 0, 0},
        {"hold first", ANIM_TAUNT | ANIM_START, nullptr, true, 20, 1, 100},
        // ids past the table use the built-in frames (md2: frame 0 alone)
        {"ids past the table", 0xC8 | 0xE6 << ANIM_SECONDARY, nullptr, true, 0, 1, 100},
        {"secondary of higher priority wins", ANIM_IDLE | ANIM_SHOOT << ANIM_SECONDARY, nullptr, true, 5, 2, 100},
        {"secondary of lower priority loses", ANIM_SHOOT | ANIM_IDLE << ANIM_SECONDARY, nullptr, true, 5, 2, 100},
        {"secondary with no range", ANIM_IDLE | ANIM_EDIT << ANIM_SECONDARY, nullptr, true, 7, 3, 100},
    };
    for (const row &r : rows) {
        animchoice c;
        EXPECT_EQ(choosepartframes(p, r.anim, 0, 0, 0, r.d, c), r.drawn) << r.what;
        if (!r.drawn) continue;
        EXPECT_EQ(c.frame, r.frame) << r.what;
        EXPECT_EQ(c.range, r.range) << r.what;
        EXPECT_FLOAT_EQ(c.speed, r.speed) << r.what;
    }
    // The secondary's word comes out whole, its own loop bit included; with a loop the base time
    // gets the body's phase.
    animchoice c;
    dynent body;
    choosepartframes(p, ANIM_IDLE | (ANIM_SHOOT | ANIM_LOOP) << ANIM_SECONDARY, 0, 0, 500, &body, c);
    EXPECT_EQ(c.anim, ANIM_SHOOT | ANIM_LOOP);
    EXPECT_EQ(c.basetime, 500 - int(body.identity & 0xFFF));
    // Two bodies made one after the other are not in step.
    dynent other;
    EXPECT_NE(body.identity & 0xFFF, other.identity & 0xFFF);
}

TEST(vertanim, posesfromelapsedtime) {
    scopedsettings saved;
    gamemillis = 10000;
    struct row {
        const char *what;
        int anim, frame, range, basetime;
        int frame1, frame2;
        float t;
    } rows[] = {
        {"looping start", ANIM_LOOP, 20, 10, 10000, 20, 21, 0},
        {"looping half way", ANIM_LOOP, 20, 10, 9850, 21, 22, 0.5f},
        {"looping wraps", ANIM_LOOP, 20, 10, 9000, 20, 21, 0},
        {"looping last frame blends to the first", ANIM_LOOP, 20, 10, 9100, 29, 20, 0},
        {"reverse at n 0", ANIM_LOOP | ANIM_REVERSE, 20, 10, 10000, 29, 28, 0},
        {"once runs to its end", 0, 20, 10, 0, 29, 29, 0},
        {"base time in the future keeps the first frame", ANIM_LOOP, 20, 10, 10550, 20, 21, 0},
        {"future start of a once", 0, 20, 10, 20000, 20, 21, 0},
        {"elapsed time given", ANIM_SETTIME, 20, 10, 250, 22, 23, 0.5f},
        {"negative elapsed time given", ANIM_SETTIME | ANIM_LOOP, 20, 10, -250, 20, 21, 0},
    };
    for (const row &r : rows) {
        animchoice a;
        a.anim = r.anim, a.frame = r.frame, a.range = r.range, a.basetime = r.basetime, a.speed = 100;
        frameblend b = animationpose(a);
        EXPECT_EQ(b.frame1, r.frame1) << r.what;
        EXPECT_EQ(b.frame2, r.frame2) << r.what;
        EXPECT_NEAR(b.t, r.t, 1e-4) << r.what;
        EXPECT_TRUE(b.frame1 >= r.frame && b.frame1 < r.frame + r.range) << r.what;
    }
}

TEST(vertanim, crossfade) {
    scopedsettings saved;
    animationinterpolationtime = 150;
    meshgroup g;
    g.numframes = 40;
    handmodel h("kmvertanimfade");
    vertpart &p = h.part(&g, nullptr);
    addrange(p, ANIM_IDLE, 0, 10);
    addrange(p, ANIM_FORWARD, 10, 6);
    addrange(p, ANIM_PAIN, 20, 4);
    dynent d;
    EXPECT_EQ(d.fade.switchmillis[0], -1);
    auto drawat = [&](int millis, int anim) {
        gamemillis = millis;
        animchoice c;
        ASSERT_TRUE(choosepartframes(p, anim, 0, 0, 0, &d, c));
        notefadeswitch(p, d, c);
        d.lastrendered = millis;
    };
    frameblend prev;
    float fade;
    // The first draw sets the slot without a fade.
    drawat(1000, ANIM_IDLE | ANIM_LOOP);
    EXPECT_EQ(d.fade.switchmillis[0], 1000 - 300);
    EXPECT_FALSE(fadepose(p, &d, prev, fade));
    drawat(1050, ANIM_IDLE | ANIM_LOOP);
    EXPECT_FALSE(fadepose(p, &d, prev, fade));
    // A switch fades from the old animation over the fade time.
    drawat(1100, ANIM_FORWARD | ANIM_LOOP);
    EXPECT_EQ(d.fade.switchmillis[0], 1100);
    gamemillis = 1150;
    ASSERT_TRUE(fadepose(p, &d, prev, fade));
    EXPECT_NEAR(fade, 50.0f / 150, 1e-5);
    EXPECT_EQ(d.fade.prev[0].frame, 0);
    // A second switch within half the fade restarts it from the animation before the first.
    drawat(1150, ANIM_PAIN | ANIM_LOOP);
    EXPECT_EQ(d.fade.prev[0].frame, 0);
    EXPECT_EQ(d.fade.current[0].frame, 20);
    gamemillis = 1150;
    ASSERT_TRUE(fadepose(p, &d, prev, fade));
    EXPECT_EQ(fade, 0);
    gamemillis = 1300;
    EXPECT_FALSE(fadepose(p, &d, prev, fade));
    // After the half, the animation switched from becomes the one faded out of.
    drawat(1300, ANIM_IDLE | ANIM_LOOP);
    EXPECT_EQ(d.fade.prev[0].frame, 20);
    // Unseen for longer than the fade: a fresh start.
    drawat(2000, ANIM_FORWARD | ANIM_LOOP);
    EXPECT_EQ(d.fade.switchmillis[0], 2000 - 300);
    EXPECT_FALSE(fadepose(p, &d, prev, fade));
    // No fade time: switches are recorded, nothing fades.
    animationinterpolationtime = 0;
    drawat(2000, ANIM_FORWARD | ANIM_LOOP);
    drawat(2000, ANIM_PAIN | ANIM_LOOP);
    EXPECT_EQ(d.fade.current[0].frame, 20);
    EXPECT_FALSE(fadepose(p, &d, prev, fade));
    // Another part drawn in the slot resets it.
    animationinterpolationtime = 150;
    drawat(2100, ANIM_IDLE | ANIM_LOOP);
    drawat(2150, ANIM_FORWARD | ANIM_LOOP);
    meshgroup g2;
    g2.numframes = 40;
    handmodel other("kmvertanimother");
    vertpart &q = other.part(&g2, nullptr);
    gamemillis = 2160;
    animchoice c;
    ASSERT_TRUE(choosepartframes(q, ANIM_IDLE | ANIM_LOOP, 0, 0, 0, &d, c));
    notefadeswitch(q, d, c);
    EXPECT_EQ(d.fade.lastpart[0], &q);
    EXPECT_FALSE(fadepose(q, &d, prev, fade));
}

TEST(modelskins, shaderchoicetable) {
    scopedsettings saved;
    shaderpath = 2;
    modelskin plain, env, dull, bright, bumped;
    env.envmapmax = 1;
    dull.spec = 0;
    bright.fullbright = 1;
    gltexture normals;
    bumped.normalmap = &normals;
    struct row {
        const char *what;
        modelskin *s;
        int anim, lit, glow, bump;
        bool masked;
        int expected;
    } rows[] = {
        {"plain", &plain, 0, 1, 1, 1, false, MS_STD},
        {"no highlight", &dull, 0, 1, 1, 1, false, MS_NOSPEC},
        {"masks", &plain, 0, 1, 1, 1, true, MS_MASKS},
        {"env map wanted", &env, ANIM_ENVMAP, 1, 1, 1, false, MS_ENVMAP},
        {"env map not wanted", &env, 0, 1, 1, 1, false, MS_STD},
        {"no env map on the skin", &plain, ANIM_ENVMAP, 1, 1, 1, false, MS_STD},
        {"env map, unlit", &env, ANIM_ENVMAP, 0, 1, 1, false, MS_ENVMAPNOSPEC},
        {"masks unlit with glow", &plain, 0, 0, 1, 1, true, MS_MASKSNOSPEC},
        {"masks unlit without glow", &plain, 0, 0, 0, 1, true, MS_NOSPEC},
        {"fullbright", &bright, 0, 1, 1, 1, false, MS_NOSPEC},
        {"normal map", &bumped, 0, 1, 1, 1, false, MS_BUMP},
        {"normal map with masks", &bumped, 0, 1, 1, 1, true, MS_BUMPMASKS},
        {"normal map off", &bumped, 0, 1, 1, 0, false, MS_STD},
    };
    for (const row &r : rows) {
        lightmodels = r.lit, glowmodels = r.glow, bumpmodels = r.bump;
        EXPECT_STREQ(modelshadernames[modelshaderchoice(*r.s, r.anim, r.masked)], modelshadernames[r.expected]) << r.what;
    }
}

// --- buffers ---

// The static de-duplication as a search of the whole list, to hold the table against.
std::vector<int> linearmerge(const meshgroup &g, int stride) {
    std::vector<std::vector<float>> list;
    std::vector<int> elems;
    for (int i = 0; i < g.meshes.length(); i++) {
        const modelmesh &m = *g.meshes[i];
        for (int c = 0; c < 3 * m.numtris; c++) {
            int v = m.tris[c];
            const float *nv = m.vertex(0, v);
            std::vector<float> rec = {nv[3], nv[4], nv[5], m.tcverts[2 * v], m.tcverts[2 * v + 1]};
            if (stride > 5) rec.insert(rec.end(), {nv[0], nv[1], nv[2]});
            int found = -1;
            for (size_t k = 0; k < list.size() && found < 0; k++)
                if (list[k] == rec) found = int(k);
            if (found < 0) {
                found = int(list.size());
                list.push_back(rec);
            }
            elems.push_back(found);
        }
    }
    return elems;
}

// A static mesh of numtris triangles whose corners come from a few values, so many repeat.
modelmesh *addrepeatingmesh(meshgroup &g, int numverts, int numtris, unsigned seed) {
    modelmesh *m = new modelmesh;
    m->group = &g;
    m->numverts = numverts;
    m->numtris = numtris;
    m->verts = new float[size_t(numverts) * 6];
    m->tcverts = new float[size_t(numverts) * 2];
    m->tris = new unsigned short[size_t(numtris) * 3];
    const float values[] = {0.0f, -0.0f, 1.0f, 0.5f};
    for (int v = 0; v < numverts; v++) {
        for (int k = 0; k < 6; k++) m->verts[v * 6 + k] = values[(seed = seed * 1103515245u + 12345u) >> 16 & 3];
        m->tcverts[2 * v] = values[(seed = seed * 1103515245u + 12345u) >> 16 & 1];
        m->tcverts[2 * v + 1] = 0;
    }
    for (int i = 0; i < 3 * numtris; i++) m->tris[i] = (unsigned short)((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF) % numverts;
    g.numframes = 1;
    g.meshes.add(m);
    return m;
}

TEST(vertbuffers, staticgroupsmergeverticesacrossmeshes) {
    scopedsettings saved;
    capvbo = false; // client-side arrays: nothing here needs a GL context
    meshgroup g;
    addquad(g, {{0, 0, 1, 1}});
    modelmesh *b = addquad(g, {{0, 0, 1, 1}});
    // the second quad shares three corners and moves one away
    b->verts[3 * 6 + 3] = 2;
    vbocacheentry &e = g.vbocache[0];
    ASSERT_TRUE(buildmeshbuffers(g, true, false, e));
    EXPECT_EQ(g.vlen, 5);
    EXPECT_EQ(b->voffset, 4);
    EXPECT_EQ(b->minvert, 0);
    EXPECT_EQ(b->maxvert, 4);
    EXPECT_EQ(b->elen, 6);
    ASSERT_NE(e.vdata, nullptr);
    // normals layout: the moved corner at index 4 with its texture coordinates and normal
    const float *v4 = e.vdata + 4 * 8;
    EXPECT_EQ(v4[0], 2);
    EXPECT_EQ(v4[3], 1);
    EXPECT_EQ(v4[4], 1);
    EXPECT_EQ(v4[7], 1);

    // The table finds what a search of the whole list finds, zeros of either sign alike.
    for (int stride : {5, 8}) {
        meshgroup r;
        addrepeatingmesh(r, 300, 400, 7);
        addrepeatingmesh(r, 200, 300, 11);
        ASSERT_TRUE(buildmeshbuffers(r, stride == 8, false, r.vbocache[0]));
        std::vector<int> expected = linearmerge(r, stride), got(r.edata, r.edata + expected.size());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(r.vlen, *std::max_element(expected.begin(), expected.end()) + 1);
    }
}

TEST(vertbuffers, groupsbeyondsixteenbitindicesarerefused) {
    scopedsettings saved;
    capvbo = false;
    // The most a group holds builds (and in linear time: a search of the whole list would not finish).
    {
        meshgroup g;
        g.name = newstring("packages/models/kmbig/tris.md2");
        modelmesh *m = addrepeatingmesh(g, 3, 1, 1);
        delete[] m->verts;
        delete[] m->tcverts;
        delete[] m->tris;
        m->numverts = MAXMODELVERTS;
        m->numtris = MAXMODELVERTS / 2;
        m->verts = new float[size_t(m->numverts) * 6]();
        m->tcverts = new float[size_t(m->numverts) * 2]();
        m->tris = new unsigned short[size_t(m->numtris) * 3];
        for (int v = 0; v < m->numverts; v++) m->verts[v * 6 + 3] = float(v);
        for (int i = 0; i < 3 * m->numtris; i++) m->tris[i] = (unsigned short)(i * 2 / 3);
        consolecapture cap;
        EXPECT_TRUE(buildmeshbuffers(g, false, false, g.vbocache[0]));
        cap.finish();
        EXPECT_EQ(cap.lines, std::vector<std::string>{});
        EXPECT_EQ(g.vlen, MAXMODELVERTS);
        // A second mesh with vertices of its own passes the limit: refused with one line, and never
        // drawn or built again.
        addquad(g, {{-5, -5, -4, -4}});
        delete[] g.edata;
        g.edata = nullptr;
        consolecapture again;
        EXPECT_FALSE(buildmeshbuffers(g, false, false, g.vbocache[0]));
        EXPECT_FALSE(buildmeshbuffers(g, false, false, g.vbocache[0]));
        modelskin skin;
        drawmeshes(g, animchoice(), frameblend(), nullptr, 0, &skin);
        again.finish();
        EXPECT_EQ(again.lines, std::vector<std::string>{
                                   "model packages/models/kmbig/tris.md2 has more than 65536 vertices to draw; it is not drawn"});
    }
    // An animated group whose meshes together pass the limit.
    {
        meshgroup g;
        g.name = newstring("packages/models/kmbiganim/tris.md3");
        for (int k = 0; k < 2; k++) {
            modelmesh *m = addquad(g, {{0, 0, 1, 1}, {0, 0, 2, 2}});
            m->numverts = 40000; // counted only: the layout pass reads no vertices
            m->numtris = 0;
        }
        consolecapture cap;
        EXPECT_FALSE(buildmeshbuffers(g, false, false, g.vbocache[0]));
        cap.finish();
        EXPECT_EQ(cap.lines.size(), 1u);
        EXPECT_TRUE(g.refused);
        for (modelmesh *m : {g.meshes[0], g.meshes[1]}) m->numverts = 4;
    }
}

TEST(vertbuffers, blendsbetweenposesandfades) {
    meshgroup g;
    modelmesh *m = addquad(g, {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}});
    m->bumpverts = new float[4 * 4 * 4];
    for (int i = 0; i < 16; i++) {
        float *t = m->bumpverts + i * 4;
        t[0] = float(i / 4), t[1] = 0, t[2] = 0, t[3] = i / 4 == 1 ? -1.0f : 1.0f;
    }
    float out[4 * 12];
    frameblend cur{0, 1, 0.5f}, prev{2, 3, 0.25f};
    blendframes(*m, cur, nullptr, 0, true, true, out);
    EXPECT_FLOAT_EQ(out[0], 1);     // position half way from 0 to 2
    EXPECT_FLOAT_EQ(out[8], 0.5f);  // tangent likewise
    EXPECT_FLOAT_EQ(out[11], 1);    // sign of frame1, not blended
    blendframes(*m, cur, &prev, 0.5f, true, true, out);
    // previous pose at 4.5, current at 1: half way is 2.75
    EXPECT_FLOAT_EQ(out[0], 2.75f);
    EXPECT_FLOAT_EQ(out[12 + 0], 2.75f + 1);
    EXPECT_FLOAT_EQ(out[8], (2.25f + 0.5f) / 2);
    cur = {1, 2, 0};
    blendframes(*m, cur, nullptr, 0, true, true, out);
    EXPECT_FLOAT_EQ(out[11], -1);
    // The drivers' range start.
    mesa_dre_bug = 1;
    EXPECT_EQ(drawrangestart(2), 0);
    EXPECT_EQ(drawrangestart(5), 2);
    mesa_dre_bug = 0;
    EXPECT_EQ(drawrangestart(2), 2);
}

// --- on screen ---

const char *PATHNAMES[3] = {"fixed", "assembly", "glsl"};

// Texture records made here, freed with the fixture.
struct handtextures {
    std::vector<std::unique_ptr<gltexture>> made;
    gltexture *make(int w, int h, const std::vector<unsigned char> &rgba, bool alpha) {
        gltexture *t = new gltexture;
        glGenTextures(1, &t->id);
        glBindTexture(GL_TEXTURE_2D, t->id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_RGBA : GL_RGB, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        t->w = w, t->h = h, t->bpp = alpha ? 32 : 24;
        made.emplace_back(t);
        return t;
    }
    ~handtextures() {
        for (auto &t : made) glDeleteTextures(1, &t->id);
    }
};

// Loads the shipped shaders for the path; false (the test skips) when the records in this process
// were built for another path.
bool usepath(int path) {
    shaderpath = path;
    if (!path) {
        if (glUseProgramObject_) glUseProgramObject_(0);
        if (glGenPrograms_) {
            glDisable(GL_VERTEX_PROGRAM_ARB);
            glDisable(GL_FRAGMENT_PROGRAM_ARB);
        }
        boundshader = nullptr;
        return true;
    }
    if (path == 2 ? !glCreateProgramObject_ : !glGenPrograms_) return false;
    int detail = shaderdetail;
    shaderdetail = 3;
    testing::internal::CaptureStdout();
    loadstdshaders();
    testing::internal::GetCapturedStdout();
    shaderdetail = detail;
    shaderentry *s = findshader("stdmodel");
    return s && (path == 2 ? s->programobject != 0 : s->vertexprogram != 0);
}

void leavepath() { unbindprograms(); }

// What the model drawing may turn on is off again (face culling on), on every unit it uses.
void expectdrawstateoff() {
    for (GLenum cap : {GL_LIGHTING, GL_BLEND, GL_ALPHA_TEST, GL_VERTEX_ARRAY, GL_NORMAL_ARRAY})
        EXPECT_FALSE(glIsEnabled(cap)) << std::hex << cap;
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    for (int unit = 0; unit < 4 && unit < maxtmus; unit++) {
        glActiveTexture_(GL_TEXTURE0_ARB + unit);
        glClientActiveTexture_(GL_TEXTURE0_ARB + unit);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY)) << unit;
        for (GLenum cap : {GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_1D, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R})
            EXPECT_FALSE(glIsEnabled(cap)) << unit << " " << std::hex << cap;
        if (unit) {
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << unit;
        }
        GLint mode = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
        EXPECT_EQ(mode, GL_MODULATE) << unit;
    }
    glActiveTexture_(GL_TEXTURE0_ARB);
    glClientActiveTexture_(GL_TEXTURE0_ARB);
    if (capvbo) {
        GLint buf = -1;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &buf);
        EXPECT_EQ(buf, 0);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &buf);
        EXPECT_EQ(buf, 0);
    }
}

struct ModelScreen : testing::TestWithParam<int> {
    scopedsettings saved;
    int path() const { return GetParam() % 3; }
    glwindow win;
    bool opened = false;
    handtextures textures;
    gltexture *white = nullptr;

    void SetUp() override {
        opened = win.open(64, 64);
        if (!opened) GTEST_SKIP() << "no display";
        if (!usepath(path())) GTEST_SKIP() << "no " << PATHNAMES[path()] << " path here";
        // the client-side arrays of drivers without buffer objects
        if (GetParam() >= 3) capvbo = false;
        white = textures.make(1, 1, {255, 255, 255, 255}, false);
        fogheightparams(0, 0, true);
        glFogf(GL_FOG_START, 0);
        glFogf(GL_FOG_END, 100000);
    }
    void TearDown() override {
        if (!opened) return;
        leavepath();
        textures.made.clear();
        win.close();
    }

    // Black, identity matrices, the part drawn between the bracket of its model.
    std::vector<unsigned char> draw(vertpart &p, int anim, int basetime = 0, dynent *d = nullptr) {
        glViewport(0, 0, win.w, win.h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        win.clear(0, 0, 0);
        float plane[4] = {0, 0, 1, 0};
        p.model->enterdraw();
        drawpart(p, anim, 0, 0, basetime, 0, vec(0, -1, 0), d, vec(0, 0, 1), vec(0, 0, 10), plane);
        p.model->leavedraw();
        expectdrawstateoff();
        glFinish();
        return win.read();
    }
    bool lit(const std::vector<unsigned char> &img, int x, int y) { return pixelat(img, win.w, x, y).r > 100; }
};

TEST_P(ModelScreen, animationframesdifferandastillmodelholds) {
    meshgroup g;
    addquad(g, {{-1, -1, 0, 1}, {0, -1, 1, 1}});
    handmodel h("kmvertscreenanim");
    vertpart &p = h.part(&g, white);
    addrange(p, ANIM_IDLE, 0, 2);
    gamemillis = 1000;
    std::vector<unsigned char> first = draw(p, ANIM_IDLE, 1000), second = draw(p, ANIM_IDLE, 900);
    EXPECT_TRUE(lit(first, 16, 32) && !lit(first, 48, 32));
    EXPECT_TRUE(!lit(second, 16, 32) && lit(second, 48, 32));
    EXPECT_NE(first, second);
    // half way between the frames the quad covers the middle
    std::vector<unsigned char> half = draw(p, ANIM_IDLE, 950);
    EXPECT_TRUE(lit(half, 32, 32) && !lit(half, 4, 32) && !lit(half, 60, 32));

    meshgroup still;
    addquad(still, {{-0.5f, -0.5f, 0.5f, 0.5f}});
    handmodel s("kmvertscreenstill");
    vertpart &q = s.part(&still, white);
    gamemillis = 0;
    std::vector<unsigned char> a = draw(q, ANIM_IDLE | ANIM_LOOP);
    gamemillis = 5000;
    std::vector<unsigned char> b = draw(q, ANIM_IDLE | ANIM_LOOP);
    EXPECT_TRUE(lit(a, 32, 32));
    EXPECT_EQ(a, b);
}

TEST_P(ModelScreen, alphatestedskincutsout) {
    meshgroup g;
    addquad(g, {{-1, -1, 1, 1}});
    // left texel clear, right texel solid
    gltexture *cut = textures.make(2, 1, {255, 255, 255, 0, 255, 255, 255, 255}, true);
    handmodel h("kmvertscreenalpha");
    vertpart &p = h.part(&g, cut);
    p.skins[0].alphablend = false;
    std::vector<unsigned char> img = draw(p, ANIM_IDLE);
    EXPECT_FALSE(lit(img, 16, 32)) << "cut out";
    EXPECT_TRUE(lit(img, 48, 32));
    p.skins[0].alphatest = 0;
    img = draw(p, ANIM_IDLE);
    EXPECT_TRUE(lit(img, 16, 32)) << "no alpha test";
}

TEST_P(ModelScreen, posecacheandlayouts) {
    meshgroup g;
    std::vector<rect> frames;
    for (int f = 0; f < 10; f++) frames.push_back({-1 + f * 0.2f, -1, -0.8f + f * 0.2f, 1});
    addquad(g, frames);
    handmodel h("kmvertscreencache");
    vertpart &p = h.part(&g, white);
    addrange(p, ANIM_IDLE, 0, 10);
    gamemillis = 5000;
    // Nine poses in one frame: the first eight fill the cache, the ninth takes entry 7 again.
    for (int k = 0; k < 9; k++) draw(p, ANIM_IDLE, 5000 - 100 * k);
    for (int k = 0; k < 7; k++) EXPECT_EQ(g.vbocache[k].cur.frame1, k) << k;
    EXPECT_EQ(g.vbocache[7].cur.frame1, 8);
    // A pose already cached is drawn without filling an entry.
    draw(p, ANIM_IDLE, 5000);
    EXPECT_EQ(g.vbocache[7].cur.frame1, 8);
    // In a later frame the oldest entries are reused first.
    gamemillis = 5001;
    draw(p, ANIM_IDLE, 5001 - 900);
    EXPECT_EQ(g.vbocache[0].cur.frame1, 9);

    // Normal maps: the tangent layout while bump mapping is on, the normals layout after it is off.
    meshgroup b;
    modelmesh *m = addquad(b, {{-1, -1, 1, 1}});
    m->bumpverts = new float[16]{1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1};
    handmodel bh("kmvertscreenbump");
    vertpart &bp = bh.part(&b, white);
    gltexture *flat = textures.make(1, 1, {128, 128, 255, 255}, false);
    bp.skins[0].normalmap = flat;
    bumpmodels = 1;
    std::vector<unsigned char> img = draw(bp, ANIM_IDLE);
    EXPECT_EQ(b.vtangents, path() != 0);
    EXPECT_TRUE(lit(img, 32, 32));
    bumpmodels = 0;
    img = draw(bp, ANIM_IDLE);
    EXPECT_FALSE(b.vtangents);
    EXPECT_EQ(b.vnorms, true);
    EXPECT_TRUE(lit(img, 32, 32));
}

TEST_P(ModelScreen, linkedpartfollowstheparentword) {
    meshgroup g, c;
    addquad(g, {{-1, -1, 0, 1}});
    g.numtags = 1;
    g.tags = new meshtag[1];
    g.tags[0].axis1 = vec(1, 0, 0), g.tags[0].axis2 = vec(0, 1, 0), g.tags[0].axis3 = vec(0, 0, 1);
    g.tags[0].origin = vec(1, 0, 0); // the child one unit to the right
    addquad(c, {{-1, -1, 0, 1}, {-1, -1, 0, 1}, {-1, -1, 0, 1}, {-1, -1, 0, 1}});
    handmodel h("kmvertscreenlink");
    vertpart &parent = h.part(&g, white);
    vertpart &child = h.part(&c, white);
    parent.links.add().part = &child;
    addrange(child, ANIM_SHOOT, 2, 2, 0, 1);
    addrange(child, ANIM_PAIN, 3, 1);
    dynent d;
    gamemillis = 3000;
    int word = ANIM_IDLE | ANIM_LOOP | ANIM_SHOOT << ANIM_SECONDARY;
    std::vector<unsigned char> img = draw(parent, word, 2000, &d);
    EXPECT_TRUE(lit(img, 16, 32) && lit(img, 48, 32));
    // The child takes the parent's secondary, which its ranges prefer.
    EXPECT_EQ(d.fade.current[1].frame, 2);
    EXPECT_EQ(d.fade.current[1].anim & ANIM_INDEX, ANIM_SHOOT);
    EXPECT_EQ(d.fade.current[1].basetime, 2000);
    // With its own animation and base time the link keeps the pass bits only.
    parent.links[0].anim = ANIM_PAIN;
    parent.links[0].basetime = 123;
    draw(parent, word, 2000, &d);
    EXPECT_EQ(d.fade.current[1].frame, 3);
    EXPECT_EQ(d.fade.current[1].basetime, 123);
    // A parent range outside its group draws nothing, children included.
    addrange(parent, ANIM_LOSE, 5, 1);
    img = draw(parent, ANIM_LOSE, 0, &d);
    EXPECT_FALSE(lit(img, 16, 32) || lit(img, 48, 32));
}

TEST_P(ModelScreen, skinsettingsreachtheirparametersandunits) {
    meshgroup g;
    addquad(g, {{-1, -1, 1, 1}});
    handmodel h("kmvertscreenskin");
    vertpart &p = h.part(&g, white);
    modelskin &s = p.skins[0];
    GLfloat colour[4];
    p.model->enterdraw();
    if (path()) {
        // fullbright: half the brightness as the colour, doubled by the ambient
        s.fullbright = 1;
        bindskin(s, ANIM_IDLE, false);
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_FLOAT_EQ(colour[0], 0.5f);
        EXPECT_EQ(std::vector<float>(vertexparams[3].values, vertexparams[3].values + 4), (std::vector<float>{2, 2, 2, 1}));
        EXPECT_EQ(std::vector<float>(pixelparams[3].values, pixelparams[3].values + 4), (std::vector<float>{2, 2, 2, 1}));
        EXPECT_EQ(boundshader, findshader("nospecmodel"));
    } else {
        // glow 2.5 through the masks: step 4, constant 0.625, unit 1 scaled by 4
        s.glow = 2.5f;
        lightmodels = 0;
        bindskin(s, ANIM_IDLE, true);
        EXPECT_FLOAT_EQ(texunitcache[0].colour[0], 0.625f);
        EXPECT_EQ(texunitcache[1].rgb.scale, 4);
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_FLOAT_EQ(colour[0], 0.25f);
        EXPECT_TRUE(modelstate.masksunit);
    }
    p.model->leavedraw();
    expectdrawstateoff();
    // With two texture units there is no environment map on the fixed path.
    s.envmapmax = 1;
    int units = maxtmus;
    maxtmus = 2;
    EXPECT_EQ(h.m.wantsenvmap(), path() != 0 && capcubemap);
    maxtmus = units;
}

INSTANTIATE_TEST_SUITE_P(paths, ModelScreen, testing::Range(0, 6), [](const testing::TestParamInfo<int> &i) {
    return std::string(PATHNAMES[i.param % 3]) + (i.param >= 3 ? "novbo" : "");
});

// --- the world after a model ---

struct WorldAfterModel : testing::TestWithParam<int> {
    scopedsettings saved;
    glwindow win;
    bool opened = false;
    handtextures textures;
    std::unique_ptr<slotroom> room;

    void SetUp() override {
        opened = win.open(160, 120);
        if (!opened) GTEST_SKIP() << "no display";
        if (!usepath(GetParam())) GTEST_SKIP() << "no " << PATHNAMES[GetParam()] << " path here";
        room.reset(new slotroom);
    }
    void TearDown() override {
        if (!opened) return;
        room.reset();
        leavepath();
        textures.made.clear();
        win.close();
    }
    std::vector<unsigned char> frame() { return room->frame(win); }
};

TEST_P(WorldAfterModel, theworldlooksthesameafteramodel) {
    std::vector<unsigned char> before = frame();
    // A model that turns on what it can: lighting, masks, blending and the alpha test, an environment
    // map, no face culling, a scrolling skin, a translucent instance.
    meshgroup g;
    addquad(g, {{-16, -16, 16, 16}, {-8, -16, 24, 16}});
    addquad(g, {{-16, 20, 16, 52}, {-8, 20, 24, 52}});
    handmodel h("kmvertworldafter");
    gltexture *skin = textures.make(2, 1, {255, 200, 100, 0, 255, 200, 100, 255}, true);
    gltexture *masks = textures.make(1, 1, {255, 255, 255, 255}, false);
    vertpart &p = h.part(&g, skin);
    addrange(p, ANIM_IDLE, 0, 2);
    // the second mesh: masks, an environment map and a scrolling skin; the first keeps its alpha test
    p.skins[1].tex = masks;
    p.skins[1].masks = masks;
    p.skins[1].envmapmax = 1;
    p.skins[1].envmapmin = 0.5f;
    p.skins[1].scrollu = 0.5f;
    h.m.cullface = false;
    frameview fv = computeframeview(win.w, win.h, 0, gamemillis);
    setperspective(fv.fovy, fv.aspect, float(fv.farplane), false, false);
    setcameramatrix();
    glEnable(GL_DEPTH_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    dynent body;
    h.m.enterdraw();
    h.m.drawinstance(ANIM_IDLE | ANIM_LOOP, 0, 0, 0, vec(250, 384, 340), 90, 0, &body, nullptr, vec(1, 1, 1),
                     vec(0, 0, 1));
    h.m.drawinstance(ANIM_IDLE | ANIM_TRANSLUCENT, 0, 0, 0, vec(250, 400, 340), 90, 0, nullptr, nullptr,
                     vec(1, 1, 1), vec(0, 0, 1));
    h.m.leavedraw();
    expectdrawstateoff();
    // the translucent instance's depth pass and depth test are undone
    GLint depthfunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthfunc);
    EXPECT_EQ(depthfunc, GL_LESS);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    glFinish();
    std::vector<unsigned char> withmodel = win.read();
    EXPECT_NE(withmodel, before) << "the model was drawn";
    EXPECT_EQ(body.lastrendered, gamemillis);
    EXPECT_FALSE(modelstate.entered);
    std::vector<unsigned char> after = frame();
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(paths, WorldAfterModel, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &i) { return std::string(PATHNAMES[i.param]); });

} // namespace
