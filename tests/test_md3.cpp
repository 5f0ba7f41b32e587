// md3 models: surfaces, frames, packed normals and tags as read, damaged files, loading a folder with
// and without md3.cfg parts, the box of an attachment, and a body drawing what it carries at its tags.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tools/md3write.h"
#include "consolecapture.h"
#include "fixtures/imagewriters.h"
#include "glwindow.h"
#include "modelhome.h"

#include "core/engine.h"
#include "core/files.h"
#include "models/md2.h"
#include "models/md3.h"
#include "render/render.h"

namespace fs = std::filesystem;

namespace {

void expectvec(const vec &v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// A quad over file coordinates x0..x1, y -h..h, z 0, in as many frames as asked; frame k moves x by k.
md3write::surface quad(const char *name, float x0, float x1, float h, int frames = 1) {
    md3write::surface s;
    s.name = name;
    s.tris = {0, 1, 2, 2, 1, 3};
    s.tc = {0, 0, 1, 0, 0, 1, 1, 1};
    for (int k = 0; k < frames; k++)
        for (int i = 0; i < 4; i++) {
            md3write::vertex v;
            v.x = md3write::encodecoord((i & 1 ? x1 : x0) + k);
            v.y = md3write::encodecoord(i & 2 ? h : -h);
            s.verts.push_back(v);
        }
    return s;
}

md3write::tag maketag(const char *name, float x, float y, float z) {
    md3write::tag t;
    t.name = name;
    t.origin[0] = x, t.origin[1] = y, t.origin[2] = z;
    return t;
}

std::unique_ptr<md3meshgroup> readmd3(const std::vector<uint8_t> &data, const char *&why) {
    std::unique_ptr<md3meshgroup> g(new md3meshgroup);
    if (!g->readbytes(data.data(), data.size(), why)) g.reset();
    return g;
}

void set32(std::vector<uint8_t> &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}
int32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// Two surfaces over two frames, two tags per frame.
md3write::file twosurfaces() {
    md3write::file f;
    f.numframes = 2;
    f.surfaces.push_back(quad("body", 0, 1, 1, 2));
    md3write::surface s;
    s.name = "spike";
    s.tris = {0, 1, 2};
    s.tc = {0.25f, 0.5f, 0.75f, 1, -2, 3};
    md3write::vertex a, b, c;
    a.x = 64, a.y = 128, a.z = -192;
    a.normal = 0;
    b.normal = 64;
    c.normal = 0x4040;
    s.verts = {a, b, c, c, b, a};
    f.surfaces.push_back(s);
    f.tags = {maketag("tag_torso", 1, 2, 3), maketag("tag_weapon", 0, 0, 0), maketag("tag_torso", 4, 5, 6),
              maketag("late name", 0, 0, 0)};
    f.tags[0].axes[1] = 0.5f, f.tags[0].axes[3] = 0.25f, f.tags[0].axes[5] = 0.75f, f.tags[0].axes[7] = 0.125f;
    return f;
}

} // namespace

TEST(md3reader, surfacesframesnormalsandtags) {
    const char *why = nullptr;
    auto bytes = md3write::encode(twosurfaces());
    // A surface's own frame count is not used: the header's is.
    set32(bytes, size_t(get32(bytes, 100)) + 72, 7);
    auto g = readmd3(bytes, why);
    ASSERT_TRUE(g) << (why ? why : "not an md3");
    EXPECT_EQ(g->numframes, 2);
    EXPECT_EQ(g->numtags, 2);
    ASSERT_EQ(g->meshes.length(), 2);
    const modelmesh &body = *g->meshes[0], &spike = *g->meshes[1];
    EXPECT_STREQ(body.name, "body");
    EXPECT_STREQ(spike.name, "spike");
    EXPECT_EQ(body.numverts, 4);
    EXPECT_EQ(body.numtris, 2);
    EXPECT_EQ(std::vector<int>(body.tris, body.tris + 6), (std::vector<int>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(std::vector<float>(spike.tcverts, spike.tcverts + 6), (std::vector<float>{0.25f, 0.5f, 0.75f, 1, -2, 3}));
    // Frame 1 of the body is one unit further in x; y is mirrored.
    const float *v = body.vertex(1, 3);
    expectvec(vec(v[3], v[4], v[5]), 2, -1, 0);
    v = spike.vertex(0, 0);
    expectvec(vec(v[3], v[4], v[5]), 1, -2, -3);
    expectvec(vec(v[0], v[1], v[2]), 0, 0, 1);
    v = spike.vertex(0, 1);
    expectvec(vec(v[0], v[1], v[2]), 0.99998f, 0, -0.00616f, 1e-4f);
    // Latitude 64 turns the same longitude to about +y in the file, -y here.
    v = spike.vertex(0, 2);
    expectvec(vec(v[0], v[1], v[2]), -0.00616f, -0.99996f, -0.00616f, 1e-3f);
    expectvec(vec(spike.vertex(1, 2)[3], spike.vertex(1, 2)[4], spike.vertex(1, 2)[5]), 1, -2, -3);

    ASSERT_TRUE(g->tags);
    EXPECT_STREQ(g->tag(0, 0).name, "tag_torso");
    EXPECT_STREQ(g->tag(0, 1).name, "tag_weapon");
    // Names are only kept for the first frame.
    EXPECT_EQ(g->tag(1, 0).name, nullptr);
    EXPECT_EQ(g->tag(1, 1).name, nullptr);
    expectvec(g->tag(0, 0).origin, 1, -2, 3);
    expectvec(g->tag(0, 0).axis1, 1, -0.5f, 0);
    expectvec(g->tag(0, 0).axis2, -0.25f, 1, -0.75f);
    expectvec(g->tag(0, 0).axis3, 0, -0.125f, 1);
    expectvec(g->tag(1, 0).origin, 4, -5, 6);
}

TEST(md3reader, notagsandnamesthatfilltheirfield) {
    md3write::file f;
    f.surfaces.push_back(quad("plain", 0, 1, 1));
    auto bytes = md3write::encode(f);
    // A surface name of 64 letters with no terminator is cut at its field.
    size_t surf = size_t(get32(bytes, 100));
    for (int i = 0; i < 64; i++) bytes[surf + 4 + i] = 'a';
    const char *why = nullptr;
    auto g = readmd3(bytes, why);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->numtags, 0);
    EXPECT_EQ(g->tags, nullptr);
    EXPECT_EQ(std::string(g->meshes[0]->name), std::string(64, 'a'));
}

TEST(md3reader, damagedfilesarerefusedbeforeanythingismade) {
    struct damage {
        const char *why; // none: refused as a bad header
        std::function<void(std::vector<uint8_t> &)> change;
    };
    auto header = [](size_t at, int32_t v) { return [at, v](std::vector<uint8_t> &b) { set32(b, at, v); }; };
    // A field of the first surface's header, or of the second's.
    auto surface = [](int which, size_t at, int32_t v) {
        return [which, at, v](std::vector<uint8_t> &b) {
            size_t s = size_t(get32(b, 100));
            if (which) s += size_t(get32(b, s + 104));
            set32(b, s + at, v);
        };
    };
    const damage cases[] = {
        {nullptr, [](std::vector<uint8_t> &b) { b[0] = 'X'; }},
        {nullptr, header(4, 16)},
        {nullptr, [](std::vector<uint8_t> &b) { b.resize(107); }},
        {"the frame count is out of range", header(76, 0)},
        {"the frame count is out of range", header(76, -1)},
        {"the frame count is out of range", header(76, INT_MAX)},
        {"the tag count is out of range", header(80, -2)},
        {"the tag count is out of range", header(80, 1 << 30)},
        // 4096 frames of 256 tags: a product far past the file, and past 32 bits in bytes.
        {"the tags run past the end of the file", [](std::vector<uint8_t> &b) { set32(b, 76, 4096), set32(b, 80, 256); }},
        {"the tags run past the end of the file", header(96, -112)},
        {"the tags run past the end of the file", header(96, INT_MAX)},
        {"the surface count is out of range", header(84, -1)},
        {"the surface count is out of range", header(84, 100000)},
        {"a surface starts past the end of the file", header(84, 3)},
        {"a surface starts past the end of the file", header(100, INT_MAX)},
        {"a surface starts past the end of the file", header(100, -4)},
        {"a surface's end offset does not pass its header", surface(0, 104, 0)},
        {"a surface's end offset does not pass its header", surface(0, 104, -108)},
        {"a surface starts past the end of the file", surface(0, 104, INT_MAX)},
        {"a triangle names a vertex past the vertex count", surface(0, 108 + 4 * 5, 4)},
        {"a triangle names a vertex past the vertex count", surface(1, 108 + 4, -1)},
        {"a triangle names a vertex past the vertex count", surface(0, 80, 2)},
        {"a surface's vertex count is out of range", surface(0, 80, -1)},
        {"a surface's vertex count is out of range", surface(1, 80, 65537)},
        {"a surface's triangles run past the end of the file", surface(0, 84, -1)},
        {"a surface's triangles run past the end of the file", surface(0, 84, 1 << 28)},
        {"a surface's triangles run past the end of the file", surface(1, 88, INT_MAX)},
        {"a surface's texture coordinates run past the end of the file", surface(1, 96, INT_MIN)},
        {"a surface's vertices run past the end of the file", surface(1, 100, 1 << 30)},
        {"a surface's vertices run past the end of the file", [](std::vector<uint8_t> &b) { set32(b, 76, 3), set32(b, 80, 0); }},
        {"a surface's vertices run past the end of the file", [](std::vector<uint8_t> &b) { b.resize(b.size() - 1); }},
        {"there are too many vertices over all frames", [](std::vector<uint8_t> &b) {
             size_t s = size_t(get32(b, 100));
             set32(b, 76, 4096), set32(b, 80, 0), set32(b, s + 80, 65536);
         }},
        {"a tag's origin or axes are not numbers", [](std::vector<uint8_t> &b) { set32(b, 108 + 2 * 56 + 64 + 4, 0x7fc00000); }},
    };
    for (const damage &c : cases) {
        auto bytes = md3write::encode(twosurfaces());
        c.change(bytes);
        const char *why = nullptr;
        md3meshgroup g;
        EXPECT_FALSE(g.readbytes(bytes.data(), bytes.size(), why)) << (c.why ? c.why : "header");
        EXPECT_STREQ(why, c.why);
        EXPECT_TRUE(g.meshes.empty()) << (c.why ? c.why : "header");
        EXPECT_EQ(g.tags, nullptr);
    }
}

namespace {

using md3home = modelhome;

// A body of three files: lower (tag_torso), upper (tag_head, tag_weapon), head.
void putbody(md3home &h, const std::string &dir) {
    md3write::file lower, upper, head;
    lower.surfaces.push_back(quad("legs", -1, -0.75f, 0.25f));
    lower.tags = {maketag("tag_torso", 0.125f, 0, 0)};
    upper.surfaces.push_back(quad("torso", -0.75f, -0.5f, 0.25f));
    upper.surfaces.push_back(quad("arm", -0.5f, -0.4f, 0.1f));
    upper.tags = {maketag("tag_head", 0.25f, 0, 0), maketag("tag_weapon", 0.5f, 0, 0)};
    head.surfaces.push_back(quad("face", -0.25f, -0.125f, 0.125f));
    h.put(dir + "/lower.md3", md3write::encode(lower));
    h.put(dir + "/upper.md3", md3write::encode(upper));
    h.put(dir + "/head.md3", md3write::encode(head));
}

const char *bodycfg = "md3load lower.md3\nmd3load upper.md3\nmd3load head.md3\n"
                      "md3link 0 1 tag_torso\nmd3link 1 2 tag_head\n";

} // namespace

TEST_F(md3home, messagesofafolderanditsparts) {
    struct row {
        const char *folder;
        std::string cfg;   // none: no md3.cfg
        bool tris;         // whether tris.md3 is written (the quad)
        bool loads;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {"kmmd3plain", "", true, true, {"could not load model skin for packages/models/kmmd3plain/tris.md3"}},
        {"kmmd3none", "", false, false, {}},
        {"kmmd3bad", "", true, false, {"md3: corrupted header"}},
        {"kmmd3parts", bodycfg, false, true, {}},
        {"kmmd3missing", "md3load lower.md3\nmd3load gone.md3\n", false, false,
         {"could not load packages/models/kmmd3missing/gone.md3"}},
        {"kmmd3badlink", "md3load lower.md3\nmd3link 0 0 tag_nowhere\nmd3link 0 5 tag_torso\n", false, true,
         {"could not link model kmmd3badlink", "no models loaded to link"}},
        // A script that makes no part falls back to tris.md3.
        {"kmmd3noparts", "mdlspec 50\n", true, true, {"could not load model skin for packages/models/kmmd3noparts/tris.md3"}},
    };
    for (const row &r : rows) {
        std::string dir = r.folder;
        putbody(*this, dir);
        if (r.tris) {
            md3write::file f;
            f.surfaces.push_back(quad("plain", 0, 1, 1));
            auto bytes = md3write::encode(f);
            if (dir == "kmmd3bad") set32(bytes, 4, 16);
            put(dir + "/tris.md3", bytes);
        }
        if (!r.cfg.empty()) puttext(dir + "/md3.cfg", r.cfg);
        md3 m(r.folder);
        consolecapture cap;
        modelunderload = &m;
        EXPECT_EQ(m.loadfiles(), r.loads) << r.folder;
        modelunderload = nullptr;
        cap.finish();
        EXPECT_EQ(cap.lines, r.lines) << r.folder;
        EXPECT_EQ(md3underload, nullptr);
    }
}

TEST_F(md3home, partsarelinkedatthetagsandscaled) {
    putbody(*this, "kmmd3body");
    puttext("kmmd3body/md3.cfg", std::string(bodycfg) + "mdlscale 200\nmdltrans 4 8 -4\n");
    md3 m("kmmd3body");
    modelunderload = &m;
    ASSERT_TRUE(m.loadfiles());
    modelunderload = nullptr;
    EXPECT_EQ(m.modelkind(), 2);
    ASSERT_EQ(m.parts.length(), 3);
    vertpart &lower = *m.parts[0], &upper = *m.parts[1], &head = *m.parts[2];
    ASSERT_EQ(lower.links.length(), 1);
    EXPECT_EQ(lower.links[0].part, &upper);
    ASSERT_EQ(upper.links.length(), 1);
    EXPECT_EQ(upper.links[0].part, &head);
    EXPECT_EQ(upper.skins.length(), 2);
    EXPECT_STREQ(upper.meshes->meshes[1]->name, "arm");
    // Scale 2 x 0.25; only the first part moves by the translation (y turned like the mesh).
    EXPECT_FLOAT_EQ(lower.meshes->scale, 0.5f);
    expectvec(lower.meshes->translate, 4, -8, -4);
    expectvec(upper.meshes->translate, 0, 0, 0);
    expectvec(upper.meshes->tag(0, 1).origin, 0.25f, 0, 0);
    // Past the pitch fields of the first part, every part has none.
    EXPECT_EQ(lower.pitchscale, 1);
    EXPECT_EQ(upper.pitchscale, 0);
}

TEST_F(md3home, themanagertriesmd3whenmd2fails) {
    md3write::file f;
    f.surfaces.push_back(quad("plain", 0, 1, 1));
    put("kmmd3managed/tris.md3", md3write::encode(f));
    model *m = acquiremodel("kmmd3managed", -1, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->modelkind(), 2);
    EXPECT_EQ(acquiremodel("kmmd3managed", -1, false), m);
}

TEST(md3box, growboxwidensbytheattachmentslargestradius) {
    md3 carrier("kmmd3boxcarrier");
    struct fixedbox : model {
        fixedbox() : model("kmmd3boxed") {}
        void framebox(int frame, vec &c, vec &r) override {
            c = vec(100, 100, 100);
            r = frame ? vec(1, 1, 7) : vec(4, 10, 2);
        }
        void drawinstance(int, int, float, int, const vec &, float, float, dynent *, modelmount *, const vec &,
                          const vec &) override {}
        void overridetexture(int) override {}
        bool loadfiles() override { return true; }
        const char *modelname() override { return name; }
        int modelkind() override { return 1; }
    } weapon;
    modelmount mount;
    mount.name = "kmmd3boxed";
    mount.m = &weapon;
    vec c(1, 2, 3), h(1, 1, 1);
    carrier.growbox(0, c, h, mount);
    expectvec(c, 1, 2, 3);
    expectvec(h, 21, 21, 1);
    carrier.growbox(2, c, h, mount);
    expectvec(h, 35, 35, 1);
}

namespace {

// Whether the view's pixel at clip-space x (the middle row) is red.
bool redat(const std::vector<unsigned char> &img, glwindow &win, float x) {
    return pixelat(img, win.w, int((x + 1) / 2 * win.w), win.h / 2).r > 200;
}

std::vector<unsigned char> drawbody(glwindow &win, md3 &m, modelmount *attached) {
    flatredview(win);
    m.drawparts(ANIM_IDLE | ANIM_LOOP, 0, 0, 0, 0, vec(0, -1, 0), nullptr, attached, vec(0, 0, 1), vec(), nullptr);
    return win.read();
}

} // namespace

TEST_F(md3home, abodydrawsitspartsandaweaponatitstag) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    putbody(*this, "kmmd3drawn");
    // At scale 400 the files' units come out as they are.
    puttext("kmmd3drawn/md3.cfg", std::string(bodycfg) + "mdlscale 400\n");
    md3write::file gun;
    gun.surfaces.push_back(quad("barrel", 0, 1, 0.5f)); // a quarter of this at the default scale
    put("kmmd3drawngun/tris.md3", md3write::encode(gun));
    {
        md3 m("kmmd3drawn"), weapon("kmmd3drawngun");
        modelunderload = &m;
        ASSERT_TRUE(m.loadfiles());
        modelunderload = nullptr;
        ASSERT_TRUE(weapon.loadfiles());
        vertpart &upper = *m.parts[1];
        // Legs at -1..-0.75; the torso 0.125 along (its arm to -0.275), the head 0.25 past the torso.
        auto img = drawbody(win, m, nullptr);
        EXPECT_TRUE(redat(img, win, -0.8f));
        EXPECT_TRUE(redat(img, win, -0.5f));
        EXPECT_TRUE(redat(img, win, -0.3f));
        EXPECT_TRUE(redat(img, win, 0.19f));
        EXPECT_FALSE(redat(img, win, 0.0f));
        EXPECT_FALSE(redat(img, win, 0.75f));

        modelmount mounts[3];
        mounts[0].name = "kmmd3drawngun";
        mounts[0].tag = 3; // no such tag: nothing drawn, nothing linked
        mounts[0].m = &weapon;
        img = drawbody(win, m, mounts);
        EXPECT_FALSE(redat(img, win, 0.75f));
        EXPECT_EQ(upper.links.length(), 1);

        mounts[0].tag = 0;
        mounts[1].name = "kmmd3drawnshield";
        mounts[1].tag = 1; // no model and no tag_shield in the body
        img = drawbody(win, m, mounts);
        // The weapon's 0..0.25 past tag_weapon, 0.5 past the torso at 0.125.
        EXPECT_TRUE(redat(img, win, 0.75f));
        EXPECT_FALSE(redat(img, win, 0.95f));
        EXPECT_EQ(weapon.parts[0]->index, 3);
        // Drawn and taken down again; the link md3link made stays.
        ASSERT_EQ(upper.links.length(), 2);
        EXPECT_EQ(upper.links[1].part, nullptr);
        EXPECT_EQ(upper.links[1].anim, -1);
        EXPECT_EQ(upper.links[0].part, m.parts[2]);
        img = drawbody(win, m, nullptr);
        EXPECT_FALSE(redat(img, win, 0.75f));
    }
    win.close();
}

namespace {

// A generated model of the source tree, loaded as the model manager would.
template <class M> std::unique_ptr<M> loadgenerated(const char *name) {
    std::unique_ptr<M> m(new M(name));
    modelunderload = m.get();
    bool ok = m->loadfiles();
    modelunderload = nullptr;
    if (!ok) m.reset();
    return m;
}

// Where a part's frame lies in the body's space, following the links from part 0.
void linkedbox(md3 &body, int partno, int frame, vec &lo, vec &hi) {
    parttransform t;
    std::vector<int> chain;
    for (int p = partno; p > 0;)
        for (int q = 0; q < body.parts.length(); q++) {
            vertpart &parent = *body.parts[q];
            int at = -1;
            for (int k = 0; k < parent.links.length(); k++)
                if (parent.links[k].part == body.parts[p]) at = k;
            if (at >= 0) {
                chain.insert(chain.begin(), at);
                p = q;
                break;
            }
        }
    for (int p = 0, i = 0; i < int(chain.size()); i++) {
        t = t.compose(body.parts[p]->meshes->tag(frame, chain[i]));
        p = body.parts[p]->links[chain[i]].part->index;
    }
    // The part alone, without what is linked to it.
    vertpart &p = *body.parts[partno];
    std::vector<partlink> links;
    for (int i = 0; i < p.links.length(); i++) links.push_back(p.links[i]);
    p.links.setsize(0);
    lo = vec(1e9f, 1e9f, 1e9f), hi = vec(-1e9f, -1e9f, -1e9f);
    partbox(p, frame, lo, hi, t);
    for (const partlink &l : links) p.links.add(l);
}

bool overlaps(const vec &alo, const vec &ahi, const vec &blo, const vec &bhi, float slack) {
    for (int k = 0; k < 3; k++)
        if (alo[k] > bhi[k] + slack || blo[k] > ahi[k] + slack) return false;
    return true;
}

int tagnamed(vertpart &p, const char *name) {
    for (int i = 0; i < p.meshes->numtags; i++)
        if (p.meshes->tags[i].name && !strcmp(p.meshes->tags[i].name, name)) return i;
    return -1;
}

} // namespace

TEST(md3generated, theplayerisathreepartbodywhosepartsmeetattheirtags) {
    auto body = loadgenerated<md3>("trooper");
    auto blue = loadgenerated<md3>("trooper/blue");
    ASSERT_TRUE(body && blue);
    ASSERT_EQ(body->parts.length(), 3);
    vertpart &upper = *body->parts[1];
    for (const char *tag : {"tag_head", "tag_weapon", "tag_shield", "tag_powerup"})
        EXPECT_GE(tagnamed(upper, tag), 0) << tag;
    // A team's body is the same parts under its own skin.
    ASSERT_EQ(blue->parts.length(), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(blue->parts[i]->meshes, body->parts[i]->meshes);
        EXPECT_NE(blue->parts[i]->skins[0].tex, body->parts[i]->skins[0].tex);
    }
    vec c, h;
    body->framebox(0, c, h);
    float height = 2 * h.z;
    EXPECT_GT(height, 10);
    for (int frame : {0, 50, 190}) {
        // Hips meet the chest and the chest the head, wherever the figure is in its motion.
        vec lo[3], hi[3];
        for (int p = 0; p < 3; p++) linkedbox(*body, p, frame, lo[p], hi[p]);
        EXPECT_TRUE(overlaps(lo[0], hi[0], lo[1], hi[1], height * 0.02f)) << frame;
        EXPECT_TRUE(overlaps(lo[1], hi[1], lo[2], hi[2], height * 0.02f)) << frame;
        EXPECT_FALSE(overlaps(lo[0], hi[0], lo[2], hi[2], 0)) << "the head sits on the legs at frame " << frame;
    }
    // Standing at rest, the head is on top and the legs at the bottom.
    vec lo[3], hi[3];
    for (int p = 0; p < 3; p++) linkedbox(*body, p, 0, lo[p], hi[p]);
    EXPECT_LT(lo[0].z, lo[1].z);
    EXPECT_LT(hi[1].z, hi[2].z);
}

namespace {

// Which pixels a model draws seen from the side (model x across, z up), in a box of half size half
// about centre.
std::vector<bool> sideview(glwindow &win, md3 &m, modelmount *attached, const vec &centre, float half) {
    flatredview(win);
    glMatrixMode(GL_PROJECTION);
    glOrtho(centre.x - half, centre.x + half, centre.z - half, centre.z + half, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glRotatef(-90, 1, 0, 0);
    m.drawparts(ANIM_IDLE | ANIM_LOOP, 0, 0, 0, 0, vec(0, -1, 0), nullptr, attached, vec(0, 0, 1), vec(), nullptr);
    std::vector<unsigned char> img = win.read();
    std::vector<bool> drawn(size_t(win.w) * win.h);
    for (int y = 0; y < win.h; y++)
        for (int x = 0; x < win.w; x++) {
            rgbpixel p = pixelat(img, win.w, x, y);
            drawn[size_t(y) * win.w + x] = p.r + p.g + p.b > 0;
        }
    return drawn;
}

} // namespace

TEST(md3generated, whattheplayercarriesisdrawnatitstag) {
    glwindow win;
    if (!win.open(128, 128)) GTEST_SKIP() << "no display";
    {
        auto body = loadgenerated<md3>("trooper");
        auto gun = loadgenerated<md3>("vwep/rifle");
        auto shield = loadgenerated<md3>("shield/green");
        auto spheres = loadgenerated<md3>("quadspheres");
        ASSERT_TRUE(body && gun && shield && spheres);
        vec c, h;
        body->framebox(0, c, h);
        float half = std::max(h.x, std::max(h.y, h.z)) * 1.2f;
        // The rows of the upper part, arms and hands included, with a little room (the image's top row first).
        vec lo, hi;
        linkedbox(*body, 1, 0, lo, hi);
        auto row = [&](float z) { return int((c.z + half - z) / (2 * half) * win.h); };
        int toprow = row(hi.z + 0.1f * h.z), bottomrow = row(lo.z - 0.1f * h.z);
        std::vector<bool> alone = sideview(win, *body, nullptr, c, half);
        struct carried {
            const char *what;
            md3 *m;
            int tag, anim;
        } cases[] = {
            {"vwep/rifle", gun.get(), 0, ANIM_VWEP | ANIM_LOOP},
            {"shield/green", shield.get(), 1, ANIM_SHIELD | ANIM_LOOP},
            {"quadspheres", spheres.get(), 2, ANIM_POWERUP | ANIM_LOOP},
        };
        for (const carried &k : cases) {
            modelmount mounts[2];
            mounts[0].name = k.what;
            mounts[0].tag = k.tag;
            mounts[0].anim = k.anim;
            mounts[0].m = k.m;
            std::vector<bool> worn = sideview(win, *body, mounts, c, half);
            int added = 0, outside = 0;
            for (int y = 0; y < win.h; y++)
                for (int x = 0; x < win.w; x++)
                    if (worn[size_t(y) * win.w + x] && !alone[size_t(y) * win.w + x]) {
                        added++;
                        if (y < toprow || y > bottomrow) outside++;
                    }
            // Drawn beyond the body's own outline, and only about the upper part that carries it.
            EXPECT_GT(added, 8) << k.what;
            EXPECT_EQ(outside, 0) << k.what;
            // Taken off again after the draw.
            EXPECT_EQ(sideview(win, *body, nullptr, c, half), alone) << k.what;
        }
    }
    win.close();
}
