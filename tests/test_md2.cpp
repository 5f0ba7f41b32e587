// md2 models: vertices and triangles made of the GL commands, frames, the normal table, damaged files,
// the built-in animation frames, loading a model folder with its parent's fallbacks, the box of an
// attachment and the plain draw of the shown frame.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tools/pngwrite.h"
#include "consolecapture.h"
#include "fixtures/imagewriters.h"
#include "glwindow.h"
#include "md2writer.h"
#include "modelhome.h"

#include "core/command.h"
#include "core/engine.h"
#include "core/files.h"
#include "models/md2.h"
#include "render/render.h"

namespace fs = std::filesystem;
using md2writer::glvert;

namespace {

std::vector<std::string> proberuns;

// Run from md2.cfg: notes which file ran for which model; "scale" also sets what mdlscale and mdltrans would.
void md2testprobe(char *tag) {
    proberuns.push_back(std::string(tag) + "@" + (md2underload ? md2underload->name : "none"));
    if (md2underload && !strcmp(tag, "scale")) {
        md2underload->scale = 2;
        md2underload->translate = vec(4, 8, -4);
    }
}
COMMAND(md2testprobe, "s");

// Eight file vertices; a strip over 0..3 and a fan over 4..7 with their own coordinates.
md2writer::file stripandfan() {
    md2writer::file f;
    f.frames.resize(1);
    for (int i = 0; i < 8; i++) f.frames[0].verts.push_back({uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 5});
    f.strip({{0.0f, 0.0f, 0}, {0.25f, 0.0f, 1}, {0.0f, 0.25f, 2}, {0.25f, 0.25f, 3}});
    f.fan({{0.5f, 0.5f, 4}, {0.75f, 0.5f, 5}, {0.75f, 0.75f, 6}, {0.5f, 0.75f, 7}});
    f.end();
    return f;
}

// Four vertices of a quad given as one strip, in as many frames as asked; frame k moves x by k file units.
md2writer::file quad(int frames = 1) {
    md2writer::file f;
    for (int k = 0; k < frames; k++) {
        md2writer::frame fr;
        fr.verts = {{0, 0, 0, 5}, {8, 0, 0, 5}, {0, 16, 0, 5}, {0, 0, 4, 5}};
        fr.translate[0] = float(4 * k);
        f.frames.push_back(fr);
    }
    f.strip({{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}});
    f.end();
    return f;
}

std::unique_ptr<md2meshgroup> readmd2(const std::vector<uint8_t> &data, const char *&why) {
    std::unique_ptr<md2meshgroup> g(new md2meshgroup);
    if (!g->readbytes(data.data(), data.size(), why)) g.reset();
    return g;
}

std::vector<int> trisof(const modelmesh &m) { return std::vector<int>(m.tris, m.tris + 3 * m.numtris); }

void expectvec(const float *v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v[0], x);
    EXPECT_FLOAT_EQ(v[1], y);
    EXPECT_FLOAT_EQ(v[2], z);
}
void expectvec(const vec &v, float x, float y, float z) { expectvec(&v.x, x, y, z); }

} // namespace

TEST(md2reader, stripandfanmakeverticesandtriangles) {
    const char *why = "unset";
    auto g = readmd2(stripandfan().bytes(), why);
    ASSERT_TRUE(g);
    EXPECT_EQ(why, nullptr);
    EXPECT_EQ(g->numframes, 1);
    EXPECT_EQ(g->numtags, 0);
    ASSERT_EQ(g->meshes.length(), 1);
    const modelmesh &m = *g->meshes[0];
    EXPECT_EQ(m.group, g.get());
    EXPECT_EQ(m.numverts, 8);
    // The strip's second triangle has its last two swapped, so both face the same way; the fan turns about its first.
    EXPECT_EQ(trisof(m), (std::vector<int>{0, 1, 2, 1, 3, 2, 4, 5, 6, 4, 6, 7}));
    const float tc[16] = {0, 0, 0.25f, 0, 0, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.5f, 0.75f, 0.75f, 0.5f, 0.75f};
    for (int i = 0; i < 16; i++) EXPECT_EQ(m.tcverts[i], tc[i]) << i;
    // Vertex numbers follow first appearance, each carrying its file vertex.
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(m.vertex(0, i)[5], float(3 * i)) << i;
}

TEST(md2reader, repeatedtriplesarestoredonce) {
    md2writer::file f;
    f.frames.resize(1);
    for (int i = 0; i < 4; i++) f.frames[0].verts.push_back({uint8_t(10 * i), 0, 0, 0});
    glvert a = {0, 0, 0}, b = {1, 0, 1}, c = {0, 1, 2}, d = {1, 1, 3};
    f.strip({a, b, c, a});                   // a again inside the command
    f.fan({d, a, {0.5f, 0.5f, 0}, {-0.0f, 0, 0}}); // a across commands; a's file vertex with other coordinates; -0 is not 0
    f.end();
    const char *why = nullptr;
    auto g = readmd2(f.bytes(), why);
    ASSERT_TRUE(g);
    const modelmesh &m = *g->meshes[0];
    EXPECT_EQ(m.numverts, 6);
    EXPECT_EQ(trisof(m), (std::vector<int>{0, 1, 2, 1, 0, 2, 3, 0, 4, 3, 4, 5}));
    EXPECT_EQ(m.tcverts[8], 0.5f);
    EXPECT_TRUE(std::signbit(m.tcverts[10]));
    EXPECT_FLOAT_EQ(m.vertex(0, 4)[3], 0);
}

TEST(md2reader, commandlistendsatthefirstmissingword) {
    // The count says 100 words; the file ends after the first strip, with no closing 0.
    md2writer::file f = quad();
    f.glcmds.pop_back();
    f.set.push_back({md2writer::H_NUMGLCMDS, 100});
    const char *why = nullptr;
    auto g = readmd2(f.bytes(), why);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->meshes[0]->numverts, 4);
    EXPECT_EQ(g->meshes[0]->numtris, 2);

    // Words past the count are not commands, even when the file has them.
    md2writer::file two = quad();
    two.glcmds.pop_back();
    two.fan({{0.5f, 0.5f, 0}, {0.6f, 0.5f, 1}, {0.6f, 0.6f, 2}});
    two.end();
    two.set.push_back({md2writer::H_NUMGLCMDS, 13});
    g = readmd2(two.bytes(), why);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->meshes[0]->numverts, 4);
    EXPECT_EQ(g->meshes[0]->numtris, 2);
}

TEST(md2reader, framesarescaledtranslatedandmirrorediny) {
    md2writer::file f;
    f.padding = 8; // a frame stride longer than its vertices
    md2writer::frame a, b;
    a.verts = {{10, 20, 30, 6}, {0, 0, 0, 0}, {1, 1, 1, 0}};
    a.scale[0] = 0.5f, a.scale[1] = 2, a.scale[2] = 1;
    a.translate[0] = 1, a.translate[1] = 2, a.translate[2] = 3;
    b.verts = {{0, 255, 1, 52}, {0, 0, 0, 0}, {1, 1, 1, 0}};
    b.translate[0] = -5, b.translate[2] = 0.25f;
    f.frames = {a, b};
    f.strip({{0, 0, 0}, {1, 0, 1}, {0, 1, 2}});
    f.end();
    const char *why = nullptr;
    auto g = readmd2(f.bytes(), why);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->numframes, 2);
    const modelmesh &m = *g->meshes[0];
    // Normal 6 is (0, 0.850651, 0.525731) and normal 52 (1, 0, 0); y runs the other way for both.
    expectvec(m.vertex(0, 0), 0, -0.850651f, 0.525731f);
    expectvec(m.vertex(0, 0) + 3, 6, -42, 33);
    expectvec(m.vertex(1, 0), 1, 0, 0);
    expectvec(m.vertex(1, 0) + 3, -5, -255, 1.25f);
    expectvec(m.vertex(1, 2) + 3, -4, -1, 1.25f);
}

TEST(md2reader, normaltableisthesubdividedicosahedron) {
    // The icosahedron's faces cut into sixteen triangles, every corner pushed out to the unit sphere.
    const double phi = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> corners, points;
    for (double a : {-1.0, 1.0})
        for (double b : {-phi, phi}) {
            corners.push_back({a, 0, b});
            corners.push_back({0, b, a});
            corners.push_back({b, a, 0});
        }
    auto dist = [](const std::array<double, 3> &p, const std::array<double, 3> &q) {
        return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    };
    for (int i = 0; i < 12; i++)
        for (int j = i + 1; j < 12; j++)
            for (int k = j + 1; k < 12; k++) {
                if (std::fabs(dist(corners[i], corners[j]) - 2) > 1e-9 || std::fabs(dist(corners[j], corners[k]) - 2) > 1e-9 ||
                    std::fabs(dist(corners[i], corners[k]) - 2) > 1e-9)
                    continue;
                for (int u = 0; u <= 4; u++)
                    for (int v = 0; u + v <= 4; v++) {
                        std::array<double, 3> p;
                        for (int c = 0; c < 3; c++) p[c] = (u * corners[i][c] + v * corners[j][c] + (4 - u - v) * corners[k][c]) / 4;
                        double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                        for (double &c : p) c /= len;
                        bool seen = false;
                        for (auto &q : points) seen = seen || dist(p, q) < 1e-9;
                        if (!seen) points.push_back(p);
                    }
            }
    ASSERT_EQ(points.size(), 162u);
    std::vector<bool> used(points.size());
    for (int n = 0; n < 162; n++) {
        std::array<double, 3> e = {md2normals[n][0], md2normals[n][1], md2normals[n][2]};
        int match = -1;
        for (size_t p = 0; p < points.size(); p++)
            if (dist(e, points[p]) < 2e-6) match = int(p);
        ASSERT_GE(match, 0) << "normal " << n;
        EXPECT_FALSE(used[match]) << "normal " << n << " repeats another";
        used[match] = true;
    }
}

struct md2home : modelhome {
    void SetUp() override {
        modelhome::SetUp();
        proberuns.clear();
    }
};

TEST_F(md2home, damagedfilesarerefusedwithonelinenamingthefile) {
    using namespace md2writer;
    struct damage {
        const char *what;
        std::function<void(file &)> make;
        size_t cut; // bytes dropped from the end
    };
    auto field = [](int h, int32_t v) { return [h, v](file &f) { f.set.push_back({h, v}); }; };
    const damage cases[] = {
        {"a GL command names a vertex past the vertex count", [](file &f) { f.glcmds[3] = 4; }, 0},
        {"a GL command names a vertex past the vertex count", [](file &f) { f.glcmds[6] = uint32_t(-1); }, 0},
        {"a vertex normal index is past 161", [](file &f) { f.frames[0].verts[2].normal = 162; }, 0},
        {"a GL command runs past the data", [](file &f) { f.glcmds[0] = 9; }, 0},
        {"a GL command runs past the data", [](file &f) { f.glcmds[0] = 0x80000000u; }, 0},
        {"a GL command runs past the data", [](file &f) { f.glcmds.pop_back(); }, 8},
        {"the frame count is out of range", field(H_NUMFRAMES, -1), 0},
        {"the frame count is out of range", field(H_NUMFRAMES, 0), 0},
        {"the frame count is out of range", field(H_NUMFRAMES, 1 << 20), 0},
        {"the frames run past the end of the file", field(H_NUMFRAMES, 3), 0},
        {"the vertex count is out of range", field(H_NUMXYZ, -1), 0},
        {"the vertex count is out of range", field(H_NUMXYZ, INT_MAX), 0},
        {"the GL command count is out of range", field(H_NUMGLCMDS, -3), 0},
        {"the GL command count is out of range", field(H_NUMGLCMDS, 1 << 30), 0},
        {"the frame size is smaller than its vertices", field(H_FRAMESIZE, 40 + 4 * 4 - 1), 0},
        {"the frame size is smaller than its vertices", field(H_FRAMESIZE, -56), 0},
        {"the frames run past the end of the file", field(H_OFSFRAMES, 1 << 30), 0},
        {"the frames run past the end of the file", field(H_OFSFRAMES, -68), 0},
        {"the frames run past the end of the file",
         [](file &f) {
             f.frames.push_back(f.frames[0]);
             f.set.push_back({H_FRAMESIZE, 1000});
         },
         0},
        {"the GL commands start past the end of the file", field(H_OFSGLCMDS, 1 << 30), 0},
        {"the GL commands start past the end of the file", field(H_OFSGLCMDS, -4), 0},
        {"a frame's scale or offset is not a number", [](file &f) { f.frames[0].scale[1] = NAN; }, 0},
        {"a frame's scale or offset is not a number", [](file &f) { f.frames[0].translate[2] = INFINITY; }, 0},
        {"the header is cut short", [](file &f) { f.frames.clear(), f.glcmds.clear(); }, 30},
        {"more distinct vertices than 16-bit vertex numbers hold",
         [](file &f) {
             f.glcmds = {65537};
             for (int i = 0; i < 65537; i++) f.glcmds.insert(f.glcmds.end(), {floatbits(float(i)), 0, 0});
             f.end();
         },
         0},
        {"there are too many vertices over all frames",
         [](file &f) {
             f.frames.resize(4096, f.frames[0]);
             f.glcmds = {1025};
             for (int i = 0; i < 1025; i++) f.glcmds.insert(f.glcmds.end(), {floatbits(float(i)), 0, 0});
             f.end();
         },
         0},
    };
    int n = 0;
    for (const damage &c : cases) {
        file f = quad();
        c.make(f);
        std::vector<uint8_t> data = f.bytes();
        data.resize(data.size() - c.cut);
        const char *why = nullptr;
        EXPECT_FALSE(readmd2(data, why)) << n;
        EXPECT_STREQ(why, c.what) << n;

        std::string path = "packages/models/kmmd2damaged" + std::to_string(n) + "/tris.md2";
        put("kmmd2damaged" + std::to_string(n) + "/tris.md2", data);
        md2 m("kmmd2damaged");
        consolecapture cap;
        EXPECT_EQ(m.openmeshfile(path.c_str()), nullptr) << n;
        cap.finish();
        EXPECT_EQ(cap.lines, std::vector<std::string>{"damaged md2 " + path + ": " + c.what}) << n;
        n++;
    }

    // The loader stops there: no part, no skin message, nothing loaded.
    md2 m("kmmd2damaged0");
    consolecapture cap;
    EXPECT_FALSE(m.loadfiles());
    cap.finish();
    EXPECT_EQ(cap.lines, std::vector<std::string>{"damaged md2 packages/models/kmmd2damaged0/tris.md2: " + std::string(cases[0].what)});
    EXPECT_TRUE(m.parts.empty());
    EXPECT_FALSE(m.loaded);
}

TEST_F(md2home, limitsholdtheirlastgoodvalue) {
    // 65536 distinct vertices still have 16-bit numbers.
    md2writer::file f = quad();
    f.glcmds = {65536};
    for (int i = 0; i < 65536; i++) f.glcmds.insert(f.glcmds.end(), {md2writer::floatbits(float(i)), 0, uint32_t(i % 4)});
    f.end();
    const char *why = nullptr;
    auto g = readmd2(f.bytes(), why);
    ASSERT_TRUE(g) << why;
    EXPECT_EQ(g->meshes[0]->numverts, 65536);
    EXPECT_EQ(g->meshes[0]->numtris, 65534);
    EXPECT_EQ(g->meshes[0]->tris[3 * 65533 + 1], 65535);

    // The last frame may stop right after its vertices; normal 161 is the last of the table.
    md2writer::file p = quad(2);
    p.padding = 12;
    p.frames[1].verts[3].normal = 161;
    std::vector<uint8_t> data = p.bytes();
    std::vector<uint8_t> cut(data.begin(), data.begin() + 68 + 2 * (40 + 16 + 12) - 12);
    cut.insert(cut.end(), data.begin() + 68 + 2 * (40 + 16 + 12), data.end());
    int32_t ofs = 68 + 2 * (40 + 16 + 12) - 12;
    memcpy(&cut[60], &ofs, 4);
    g = readmd2(cut, why);
    ASSERT_TRUE(g) << why;
    expectvec(g->meshes[0]->vertex(1, 3), -0.688191f, 0.587785f, -0.425325f);
}

TEST_F(md2home, notanmd2issilent) {
    std::vector<uint8_t> good = quad().bytes(), magic = good, version = good;
    magic[3] = '3';
    version[4] = 15;
    const std::vector<std::vector<uint8_t>> files = {magic, version, {'I', 'D', 'P'}, {}};
    for (size_t i = 0; i < files.size(); i++) {
        std::string folder = "kmmd2silent" + std::to_string(i);
        put(folder + "/tris.md2", files[i]);
        md2 m(folder.c_str());
        consolecapture cap;
        EXPECT_FALSE(m.loadfiles()) << i;
        cap.finish();
        EXPECT_TRUE(cap.lines.empty()) << i;
        EXPECT_TRUE(m.parts.empty()) << i;
        const char *why = "unset";
        EXPECT_FALSE(readmd2(files[i], why)) << i;
        EXPECT_EQ(why, nullptr) << i;
    }
    // No folder at all, and no parent to fall back on.
    md2 m("kmmd2nowhere");
    consolecapture cap;
    EXPECT_FALSE(m.loadfiles());
    cap.finish();
    EXPECT_TRUE(cap.lines.empty());
}

TEST(md2frames, defaultframesbyanimationandvariation) {
    struct row {
        int anim, varseed, frame, range;
    };
    const row rows[] = {
        {ANIM_DEAD, 0, 197, 1},    {ANIM_DEAD, 1, 189, 1},     {ANIM_DEAD, 2, 183, 1},      {ANIM_DEAD, 3, 197, 1},
        {ANIM_DYING, 0, 190, 8},   {ANIM_DYING, 4, 184, 6},    {ANIM_DYING, 5, 178, 6},
        {ANIM_DYING, -1, 190, 8}, // as unsigned: 4294967295 % 3 is 0
        {ANIM_DYING, -2, 178, 6}, // 4294967294 % 3 is 2
        {ANIM_IDLE, 7, 0, 40},     {ANIM_FORWARD, 0, 40, 6},   {ANIM_BACKWARD, 0, 40, 6},   {ANIM_LEFT, 0, 40, 6},
        {ANIM_RIGHT, 0, 40, 6},    {ANIM_PUNCH, 0, 46, 8},     {ANIM_SHOOT, 0, 46, 8},      {ANIM_PAIN, 0, 54, 4},
        {ANIM_JUMP, 0, 67, 1},     {ANIM_SINK, 0, 0, 40},      {ANIM_SWIM, 0, 40, 6},       {ANIM_EDIT, 0, 162, 1},
        {ANIM_LAG, 0, 72, 12},     {ANIM_TAUNT, 0, 95, 17},    {ANIM_WIN, 0, 112, 11},      {ANIM_LOSE, 0, 84, 11},
        {ANIM_GUNSHOOT, 0, 7, 18}, {ANIM_GUNIDLE, 0, 6, 1},    {ANIM_VWEP, 0, 0, 1},        {ANIM_MAPMODEL, 0, 0, 1},
        {ANIM_TRIGGER, 0, 0, 1},   {255, 0, 0, 1},
        // Only the low byte is the animation: flags and a secondary animation do not change it.
        {ANIM_IDLE | ANIM_LOOP, 0, 0, 40}, {ANIM_FORWARD | ANIM_GUNSHOOT << ANIM_SECONDARY, 0, 40, 6},
        {ANIM_PAIN | ANIM_SHADOW, 0, 54, 4},
    };
    md2 m("kmmd2frames");
    md2part p(&m, 0);
    for (const row &r : rows) {
        animchoice c;
        c.anim = 77, c.basetime = 5, c.speed = 3;
        p.defaultframes(c, r.anim, r.varseed, nullptr);
        EXPECT_EQ(c.frame, r.frame) << r.anim << " " << r.varseed;
        EXPECT_EQ(c.range, r.range) << r.anim << " " << r.varseed;
        EXPECT_EQ(c.anim, 77);
        EXPECT_EQ(c.basetime, 5);
        EXPECT_EQ(c.speed, 3);
    }
}

TEST_F(md2home, loadsafolderatitsscaleandrunsitscfgonce) {
    md2writer::file f = quad(2);
    put("kmmd2load/tris.md2", f.bytes());
    puttext("kmmd2load/md2.cfg", "md2testprobe scale\n");
    md2 *m = new md2("kmmd2load");
    consolecapture cap;
    ASSERT_TRUE(m->loadfiles());
    cap.finish();
    EXPECT_EQ(proberuns, std::vector<std::string>{"scale@kmmd2load"});
    EXPECT_EQ(md2underload, nullptr);
    // No skin in the folder (and no window to load one into).
    EXPECT_EQ(cap.lines, std::vector<std::string>{"could not load model skin for packages/models/kmmd2load/tris.md2"});
    EXPECT_TRUE(m->loaded);
    ASSERT_EQ(m->parts.length(), 1);
    vertpart &p = *m->parts[0];
    EXPECT_EQ(p.index, 0);
    EXPECT_EQ(p.model, m);
    EXPECT_EQ(p.pitchscale, 1);
    ASSERT_TRUE(p.meshes);
    EXPECT_STREQ(p.meshes->name, "packages/models/kmmd2load/tris.md2");
    ASSERT_EQ(p.skins.length(), 1);
    EXPECT_EQ(p.skins[0].owner, &p);
    EXPECT_EQ(p.skins[0].tex, fallbacktexture);
    EXPECT_EQ(p.skins[0].masks, fallbacktexture);
    // Scale 2 x 0.25 about the translation (4, 8, -4) with its y turned like the mesh's: file (8, 0, 0)
    // is (8, -0, 0), then ((8 + 4) / 2, (0 - 8) / 2, (0 - 4) / 2); frame 1 is 4 units further in x.
    EXPECT_FLOAT_EQ(p.meshes->scale, 0.5f);
    expectvec(p.meshes->translate, 4, -8, -4);
    const modelmesh &mesh = *p.meshes->meshes[0];
    expectvec(mesh.vertex(0, 1) + 3, 6, -4, -2);
    expectvec(mesh.vertex(0, 2) + 3, 2, -12, -2);
    expectvec(mesh.vertex(1, 1) + 3, 8, -4, -2);

    // Loaded once: a second call adds nothing and runs nothing.
    EXPECT_TRUE(m->loadfiles());
    EXPECT_EQ(m->parts.length(), 1);
    EXPECT_EQ(proberuns.size(), 1u);
    delete m;
}

TEST_F(md2home, afolderwithoutameshborrowsitsparents) {
    put("kmmd2kin/tris.md2", quad().bytes());
    puttext("kmmd2kin/md2.cfg", "md2testprobe parent\n");
    puttext("kmmd2kin/own/md2.cfg", "md2testprobe own\n");
    fs::create_directories(home / "packages/models/kmmd2kin/bare");

    md2 parent("kmmd2kin"), bare("kmmd2kin/bare"), own("kmmd2kin/own"), away("kmmd2kin/never/deeper");
    consolecapture cap;
    ASSERT_TRUE(parent.loadfiles());
    ASSERT_TRUE(bare.loadfiles());
    ASSERT_TRUE(own.loadfiles());
    // Only one folder up.
    EXPECT_FALSE(away.loadfiles());
    cap.finish();
    // Each folder's own cfg when it has one, else the parent's, each run for the model being loaded.
    EXPECT_EQ(proberuns, (std::vector<std::string>{"parent@kmmd2kin", "parent@kmmd2kin/bare", "own@kmmd2kin/own"}));
    // The skin message names the folder's own mesh path, the one looked for first.
    EXPECT_TRUE(cap.hasprefix("could not load model skin for packages/models/kmmd2kin/bare/tris.md2"));
    // One group read once and shared, at one scale.
    meshgroup *g = parent.parts[0]->meshes;
    EXPECT_STREQ(g->name, "packages/models/kmmd2kin/tris.md2");
    EXPECT_EQ(bare.parts[0]->meshes, g);
    EXPECT_EQ(own.parts[0]->meshes, g);
    EXPECT_EQ(g->sharecount, 3);
    EXPECT_TRUE(away.parts.empty());
}

TEST_F(md2home, boxandtrianglesofaloadedmodel) {
    put("kmmd2box/tris.md2", quad(2).bytes());
    md2 m("kmmd2box");
    consolecapture cap;
    ASSERT_TRUE(m.loadfiles());
    cap.finish();
    // File (0,0,0) (8,0,0) (0,16,0) (0,0,4) at a quarter, y turned: (0,0,0) (2,0,0) (0,-4,0) (0,0,1).
    vec c, h;
    m.framebox(0, c, h);
    expectvec(c, 1, -2, 0.5f);
    expectvec(h, 1, 2, 0.5f);
    m.framebox(1, c, h);
    expectvec(c, 2, -2, 0.5f);
    expectvec(h, 1, 2, 0.5f);

    modelraytree *t = m.buildcollidetree();
    ASSERT_TRUE(t);
    EXPECT_EQ(m.buildcollidetree(), t);
    ASSERT_EQ(t->tris.length(), 2);
    // The tree keeps the first corner and the edges from it to the other two.
    expectvec(t->tris[0].v0, 0, 0, 0);
    expectvec(t->tris[0].e1, 2, 0, 0);
    expectvec(t->tris[0].e2, 0, -4, 0);
    expectvec(t->tris[1].v0, 2, 0, 0);
    expectvec(t->tris[1].e1, -2, 0, 1);
    expectvec(t->tris[1].e2, -2, -4, 0);
}

TEST_F(md2home, growboxholdstheattachment) {
    put("kmmd2grow/tris.md2", quad(2).bytes());
    md2 carrier("kmmd2carrier"), gun("kmmd2grow");
    consolecapture cap;
    ASSERT_TRUE(gun.loadfiles());
    cap.finish();
    modelmount mount;
    mount.name = "kmmd2grow";
    mount.m = &gun;
    // Frame 0 comes from the attachment's cached box: (0,-4,0)..(2,0,1).
    vec c(0, 0, 0), h(1, 1, 1);
    carrier.growbox(0, c, h, mount);
    expectvec(c, 0.5f, -1.5f, 0);
    expectvec(h, 1.5f, 2.5f, 1);
    expectvec(gun.bbradius, 1, 2, 0.5f);
    // Other frames from its frame box: (1,-4,0)..(3,0,1).
    c = vec(0, 0, 0), h = vec(1, 1, 1);
    carrier.growbox(1, c, h, mount);
    expectvec(c, 1, -1.5f, 0);
    expectvec(h, 2, 2.5f, 1);
    // A box that already holds it stays as it is.
    c = vec(1, -2, 0.5f), h = vec(5, 5, 5);
    carrier.growbox(1, c, h, mount);
    expectvec(c, 1, -2, 0.5f);
    expectvec(h, 5, 5, 5);
}

namespace {

// A unit square's vertices; frame 0 covers the left half of the view, frame 1 the right half, in clip
// space once the y turn is taken into account.
std::unique_ptr<md2meshgroup> halfviewquads() {
    md2writer::file f;
    for (int k = 0; k < 2; k++) {
        md2writer::frame fr;
        fr.verts = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {255, 255, 0, 0}};
        fr.scale[0] = 1 / 255.0f, fr.scale[1] = 2 / 255.0f;
        fr.translate[0] = k ? 0.0f : -1.0f, fr.translate[1] = -1;
        f.frames.push_back(fr);
    }
    f.strip({{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}});
    f.end();
    const char *why = nullptr;
    return readmd2(f.bytes(), why);
}

// A loaded md2 built by hand around a group the caller keeps.
void handmodel(md2 &m, meshgroup *g) {
    md2part *p = new md2part(&m, 0);
    p->meshes = g;
    p->skins.add(modelskin(p));
    m.parts.add(p);
    m.loaded = true;
}

struct coverage {
    bool left, right;
};
coverage drawnhalves(glwindow &win, md2 &m, int anim, modelmount *attached = nullptr) {
    flatredview(win);
    m.drawparts(anim, 0, 0, 0, 0, vec(0, -1, 0), nullptr, attached, vec(0, 0, 1), vec(), nullptr);
    std::vector<unsigned char> img = win.read();
    return {pixelat(img, win.w, win.w / 4, win.h / 2).r > 200, pixelat(img, win.w, 3 * win.w / 4, win.h / 2).r > 200};
}

} // namespace

TEST(md2draw, drawstheshownframeandattachments) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    auto g = halfviewquads(), other = halfviewquads();
    ASSERT_TRUE(g && other);
    {
        md2 m("kmmd2draw"), gun("kmmd2drawgun");
        handmodel(m, g.get());
        handmodel(gun, other.get());
        // Idle starts at frame 0; an animation past the last frame shows nothing.
        coverage c = drawnhalves(win, m, ANIM_IDLE | ANIM_LOOP);
        EXPECT_TRUE(c.left);
        EXPECT_FALSE(c.right);
        c = drawnhalves(win, m, ANIM_DEAD);
        EXPECT_FALSE(c.left || c.right);
        // A range given by the cfg wins over the built-in frames.
        vertpart &p = *m.parts[0];
        p.anims = new growarray<animrange>[NUMANIMS];
        animrange r;
        r.frame = 1, r.range = 1;
        p.anims[ANIM_IDLE].add(r);
        c = drawnhalves(win, m, ANIM_IDLE);
        EXPECT_FALSE(c.left);
        EXPECT_TRUE(c.right);
        // The attachment draws its own part 0 in the same space, numbered after the carrier's parts.
        modelmount mounts[2];
        mounts[0].name = "kmmd2drawgun";
        mounts[0].m = &gun;
        c = drawnhalves(win, m, ANIM_IDLE, mounts);
        EXPECT_TRUE(c.left && c.right);
        EXPECT_EQ(gun.parts[0]->index, 1);
        // Nothing before the model has loaded.
        m.loaded = false;
        c = drawnhalves(win, m, ANIM_IDLE, mounts);
        EXPECT_FALSE(c.left || c.right);
    }
    win.close();
}

TEST_F(md2home, aparentfoldersmeshwiththefoldersownskin) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    put("kmmd2skins/tris.md2", quad().bytes());
    std::vector<uint8_t> px(16 * 3, 200);
    ASSERT_TRUE(pngwrite::writepng((home / "packages/models/kmmd2skins/skin.png").string(), 4, 4, 3, px));
    fs::create_directories(home / "packages/models/kmmd2skins/own");
    fs::create_directories(home / "packages/models/kmmd2skins/plain");
    ASSERT_TRUE(pngwrite::writepng((home / "packages/models/kmmd2skins/own/skin.png").string(), 4, 4, 3, px));
    {
        md2 own("kmmd2skins/own"), plain("kmmd2skins/plain");
        consolecapture cap;
        ASSERT_TRUE(own.loadfiles());
        ASSERT_TRUE(plain.loadfiles());
        cap.finish();
        EXPECT_FALSE(cap.hasprefix("could not load model skin"));
        ASSERT_TRUE(own.parts[0]->skins[0].tex);
        EXPECT_STREQ(own.parts[0]->skins[0].tex->name, "packages/models/kmmd2skins/own/skin.png");
        EXPECT_STREQ(plain.parts[0]->skins[0].tex->name, "packages/models/kmmd2skins/skin.png");
        EXPECT_EQ(own.parts[0]->skins[0].masks, fallbacktexture);
        EXPECT_EQ(own.parts[0]->meshes, plain.parts[0]->meshes);
    }
    win.close();
}
