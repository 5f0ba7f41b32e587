// Explosion spheres and lightning bolts: the meshes and radial textures they are built from, the bolt's
// strip and its jitter timing, and what a person sees when they are drawn on each rendering path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/engine.h"
#include "core/files.h"
#include "effects/effects.h"
#include "glwindow.h"
#include "render/glentrypoints.h"
#include "render/render.h"
#include "render/shader.h"
#include "testworld.h"
#include "world/dynent.h"

namespace {

vec crossv(const vec &a, const vec &b) { return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }

// Half the length of the cross product of two edges, so a triangle with two equal corners or three
// in a line gives 0. The dome test relies on that to find collapsed triangles.
float trianglearea(const vec &a, const vec &b, const vec &c) { return crossv(b - a, c - a).magnitude() / 2; }

TEST(ExplosionMesh, DomeIsAHalfSphereOf81VerticesAnd240Indices) {
    fxdomemesh m;
    fxbuilddome(m);
    ASSERT_EQ(m.numverts, 81);
    ASSERT_EQ(m.numindices, 240);
    for (int i = 0; i < m.numverts; i++) {
        EXPECT_NEAR(m.verts[i].magnitude(), 1, 1e-5f) << i;
        EXPECT_GE(m.verts[i].z, -1e-6f) << i;
    }
    float area = 0;
    for (int i = 0; i < m.numindices; i += 3) {
        // Each index is checked before the next line uses it, and a failed ASSERT leaves the test
        // rather than read past the vertices.
        for (int k = 0; k < 3; k++) ASSERT_LT(m.indices[i + k], 81);
        float a = trianglearea(m.verts[m.indices[i]], m.verts[m.indices[i + 1]], m.verts[m.indices[i + 2]]);
        EXPECT_GT(a, 0.01f) << "triangle " << i / 3;
        area += a;
    }
    // a polyhedron inside the half sphere (2 pi), close to it
    EXPECT_LT(area, 2 * M_PI);
    // The 80 triangles must add up to between 5.65 and 6.28. Flat facets cut a little off the
    // curved surface, so the lower limit gives way by a tenth, while a large hole would still fall
    // below it.
    EXPECT_GT(area, 0.9 * 2 * M_PI);
}

TEST(ExplosionMesh, SphereIsWholeWith91VerticesAnd432Indices) {
    fxspheremesh m;
    fxbuildsphere(m);
    ASSERT_EQ(m.numverts, 91);
    ASSERT_EQ(m.numindices, 432);
    // The sphere's vertices are packed as five floats, x y z then u v, unlike the dome's plain
    // vectors. This picks out the position of vertex i.
    auto pos = [&](int i) { return vec(m.verts[i * 5], m.verts[i * 5 + 1], m.verts[i * 5 + 2]); };
    for (int i = 0; i < m.numverts; i++) EXPECT_NEAR(pos(i).magnitude(), 1, 1e-5f) << i;
    // The 91 vertices are 7 rings of 13 points. The 432 indices fit the 6 bands between them: 12
    // columns of two triangles each, so 6 x 12 x 6.
    for (int ring = 0; ring < 7; ring++) {
        // the seam point repeats the ring's first position with u = 1
        vec first = pos(13 * ring), seam = pos(13 * ring + 12);
        EXPECT_NEAR((first - seam).magnitude(), 0, 1e-6f);
        EXPECT_FLOAT_EQ(m.verts[(13 * ring + 12) * 5 + 3], 1);
        EXPECT_FLOAT_EQ(m.verts[(13 * ring) * 5 + 3], 0);
        // v falls from 1 on the first ring to 0 on the last, in steps of a sixth, so ring 3 has
        // 0.5.
        EXPECT_NEAR(m.verts[(13 * ring) * 5 + 4], 1 - ring / 6.0f, 1e-6f);
    }
    EXPECT_NEAR(pos(0).z, 1, 1e-6f);
    // Vertex 90 is 13 x 6 + 12, the last point of the last ring, and must lie on the lower pole.
    EXPECT_NEAR(pos(90).z, -1, 1e-6f);
    float area = 0;
    for (int i = 0; i < m.numindices; i += 3) {
        for (int k = 0; k < 3; k++) ASSERT_LT(m.indices[i + k], 91);
        area += trianglearea(pos(m.indices[i]), pos(m.indices[i + 1]), pos(m.indices[i + 2]));
    }
    EXPECT_LT(area, 4 * M_PI);
    // The lower limit is looser than the dome's, 10.7 against a true 12.57. No smallest triangle
    // is asked for either, since triangles next to a pole can shrink to nothing.
    EXPECT_GT(area, 0.85 * 4 * M_PI);
}

// --- bolts, without GL ---

struct jittersaver {
    int saved[4] = {lnjittermillis, lnjitterradius, gamemillis, lastjittermillis};
    ~jittersaver() {
        lnjittermillis = saved[0];
        lnjitterradius = saved[1];
        gamemillis = saved[2];
        lastjittermillis = saved[3];
    }
};

// Zeroes both offset tables directly instead of going through a refill, so the strip's positions
// can be compared with exact numbers and no clock or radius is involved.
void straightjitter() {
    for (int i = 0; i < FXJITTERSIZE; i++) lnjitterx[i] = lnjittery[i] = 0;
}

// The middle of each vertex pair: where the band's spine runs.
std::vector<vec> spine(const fxboltvertex *strip, int count) {
    std::vector<vec> out;
    for (int i = 0; i + 1 < count; i += 2) out.push_back((strip[i].pos + strip[i + 1].pos) * 0.5f);
    return out;
}

TEST(Bolt, SegmentsAreEightUnitsAndTheLastReachesTheEnd) {
    straightjitter();
    const vec camera(0, 0, 50);
    // The count is the length divided by 8, rounded up and held at 64: 8.5 units need 2 segments,
    // and 600 would need 75 but get 64. A bolt of no length has no segments and so no strip.
    struct row {
        float length;
        int segments;
    } rows[] = {{20, 3}, {0, 0}, {600, 64}, {512, 64}, {5, 1}, {8, 1}, {8.5f, 2}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.length);
        // The caller supplies the array. At the limit of 64 segments the strip fills 130 vertices
        // of it.
        fxboltvertex strip[FXMAXBOLTVERTS];
        vec a(10, 20, 0), b(10 + r.length, 20, 0);
        int count = fxboltstrip(a, b, 1, camera, 0, 0, 0, 1, strip);
        // n segments have n + 1 vertex pairs, so 3 segments give 8 vertices. The case of 0 is
        // apart, because the formula would give 2.
        ASSERT_EQ(count, r.segments ? 2 * r.segments + 2 : 0);
        if (!count) continue;
        std::vector<vec> points = spine(strip, count);
        EXPECT_NEAR((points.front() - a).magnitude(), 0, 1e-4f);
        EXPECT_NEAR((points.back() - b).magnitude(), 0, 1e-3f);
        // The last segment is left out because it takes whatever remains: 4 units of a bolt of 20,
        // and 96 of a bolt of 600, where the 63 before it cover 504.
        for (int i = 1; i + 1 < (int)points.size(); i++) EXPECT_NEAR(points[i].x - points[i - 1].x, 8, 1e-3f) << i;
        // the band is twice the size wide, across the line and facing the camera
        EXPECT_NEAR((strip[0].pos - strip[1].pos).magnitude(), 2, 1e-4f);
        EXPECT_NEAR(strip[0].pos.x, strip[1].pos.x, 1e-4f);
    }
    // 20 units: 8, 8 and 4
    fxboltvertex strip[FXMAXBOLTVERTS];
    int count = fxboltstrip(vec(0, 0, 0), vec(20, 0, 0), 1, camera, 0, 0, 0, 1, strip);
    std::vector<vec> points = spine(strip, count);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_NEAR(points[1].x, 8, 1e-4f);
    EXPECT_NEAR(points[2].x, 16, 1e-4f);
    EXPECT_NEAR(points[3].x, 20, 1e-4f);
}

TEST(Bolt, TextureColumnsAlternateWithinTheParticlesPart) {
    straightjitter();
    fxboltvertex strip[FXMAXBOLTVERTS];
    // The particle's part of the texture starts at u 0.5, v 0.25 and is 0.5 on a side, so it ends
    // at u 1, v 0.75.
    int count = fxboltstrip(vec(0, 0, 0), vec(20, 0, 0), 1, vec(0, 0, 50), 0, 0.5f, 0.25f, 0.5f, strip);
    ASSERT_EQ(count, 8);
    // u jumps between the two edges of the part from one pair to the next. Neighbouring segments
    // therefore show the picture mirrored and meet at the same column, with no break between them.
    const float u[4] = {0.5f, 1, 0.5f, 1};
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(strip[2 * i].u, u[i]);
        EXPECT_FLOAT_EQ(strip[2 * i + 1].u, u[i]);
        EXPECT_FLOAT_EQ(strip[2 * i].v, 0.75f);
        EXPECT_FLOAT_EQ(strip[2 * i + 1].v, 0.25f);
    }
}

TEST(Bolt, JitterRadiusZeroIsStraightAndAnyOtherIsNot) {
    jittersaver keep;
    // A fixed seed gives the same offsets on each run. The check that the bolt strays by more than
    // 0.5 depends on the values drawn.
    randomseed(7);
    const vec a(0, 0, 0), b(300, 40, -20), camera(0, 0, 500);
    for (int radius : {0, 3}) {
        SCOPED_TRACE(radius);
        lnjitterradius = radius;
        // The second radius runs at the same game time as the first. Without this reset the clock
        // would not have moved since the last fill, and the table of zeros would stay.
        lastjittermillis = 0;
        gamemillis = 1000000; // far past any earlier fill: due whatever lnjittermillis is
        fxrefilljitter();
        for (int i = 0; i < FXJITTERSIZE; i++) {
            EXPECT_LE(abs(lnjitterx[i]), radius);
            EXPECT_LE(abs(lnjittery[i]), radius);
        }
        for (int start : {0, 17, 63}) {
            fxboltvertex strip[FXMAXBOLTVERTS];
            int count = fxboltstrip(a, b, 1, camera, start, 0, 0, 1, strip);
            // The length is the root of 300² + 40² + 20², about 303.3, which makes 37.9 steps of 8
            // and so 38 segments.
            ASSERT_EQ(count, 2 * 38 + 2); // 303.3 units
            vec line = (b - a) * (1 / (b - a).magnitude());
            float worst = 0;
            for (const vec &p : spine(strip, count)) {
                vec off = p - a;
                // Taking away the part of the offset that runs along the line leaves the distance
                // from the line, whatever direction the bolt has.
                float away = (off - line * off.dot(line)).magnitude();
                if (away > worst) worst = away;
            }
            // The offsets add up along the bolt; the far end is B with one offset (two of at most 3,
            // at right angles).
            float end = (spine(strip, count).back() - b).magnitude();
            if (radius == 0) {
                EXPECT_LT(worst, 1e-3f);
                EXPECT_LT(end, 1e-3f);
            } else {
                // This shows that the table is really applied, as a strip that ignored it would
                // pass the limit on the end point below.
                EXPECT_GT(worst, 0.5f);
                EXPECT_LE(end, 3 * 1.4143f);
            }
        }
    }
}

TEST(Bolt, JitterIsRefilledOncePerPeriodOrWheneverTimeMovesAtZero) {
    jittersaver keep;
    lnjitterradius = 100; // 201 values: a refill that kept all 128 is out of the question
    // The rows are one continuous run, each starting from the time the row before left, so their
    // order matters. A refill needs more than a whole period: 1000 ms after 100000 is not enough,
    // 1001 is. The stored time is then rounded down to a multiple of the period, so a fill at
    // 103500 is stored as 103000.
    struct step {
        int period, millis;
        bool refill;
        int last;
    } steps[] = {
        {1000, 100000, true, 100000}, {1000, 100999, false, 100000}, {1000, 101000, false, 100000},
        {1000, 101001, true, 101000}, {1000, 103500, true, 103000},  {1000, 103500, false, 103000},
        // time that went back (a new game) refills at once
        {1000, 200, true, 0},
        // a period of 0: every advance of game time, never a division
        {0, 200, true, 200}, {0, 200, false, 200}, {0, 201, true, 201}, {0, 201, false, 201}, {0, 202, true, 202}, {0, 5000, true, 5000},
        {1, 5000, false, 5000}, {1, 5001, false, 5000}, {1, 5002, true, 5002},
    };
    // With the last fill at 0, the first row at 100000 is due.
    lastjittermillis = 0;
    for (const step &s : steps) {
        SCOPED_TRACE(testing::Message() << "period " << s.period << " at " << s.millis);
        lnjittermillis = s.period;
        gamemillis = s.millis;
        // Both tables are copied into one list before and after the call, so a change in either
        // counts as a refill, and a call that is not due must leave every value alone.
        std::vector<int> before(lnjitterx, lnjitterx + FXJITTERSIZE);
        before.insert(before.end(), lnjittery, lnjittery + FXJITTERSIZE);
        fxrefilljitter();
        std::vector<int> after(lnjitterx, lnjitterx + FXJITTERSIZE);
        after.insert(after.end(), lnjittery, lnjittery + FXJITTERSIZE);
        EXPECT_EQ(after != before, s.refill);
        EXPECT_EQ(lastjittermillis, s.last);
    }
}

// --- drawing ---

std::string readtext(const char *path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The definitions (both languages) of name in the shipped shader file, renamed to prefix + name.
std::string shippeddefinitions(const std::string &name, const std::string &prefix) {
    std::string text = readtext("data/stdshader.cfg"), out;
    // With the quotes included, a longer name that merely contains this one does not match.
    const std::string quoted = "\"" + name + "\"";
    for (size_t pos = 0; (pos = text.find("\nshader ", pos)) != std::string::npos;) {
        size_t head = pos + 1, open = text.find('[', head);
        std::string line = text.substr(head, open - head);
        size_t at = line.find(quoted);
        pos = open;
        // two bracketed texts, brackets nested
        for (int block = 0; block < 2; block++) {
            // Counts brackets until the first one is closed again: in [a [b] c] the depth goes 1,
            // 2, 1, 0. The position ends just past the closing bracket, where the search for the
            // second text goes on.
            int depth = 0;
            pos = text.find('[', pos);
            do {
                if (text[pos] == '[') depth++;
                if (text[pos] == ']') depth--;
                pos++;
            } while (depth > 0 && pos < text.size());
        }
        // Asked only after both texts have been passed, so that the next search starts behind the
        // definition whether it was wanted or not.
        if (at == std::string::npos) continue;
        line.replace(at, quoted.size(), "\"" + prefix + name + "\"");
        out += line + text.substr(open, pos - open) + "\n";
    }
    return out;
}

// The explosion shaders (and the particles' "fogged") of the shipped file for one program path,
// defined once per path under names of their own.
struct pathshaders {
    shaderentry *twod = nullptr, *threed = nullptr, *fogged = nullptr;
};
// The map lasts for the whole run, so later tests on the same path get the shaders made by the
// first. A name looks like explosiontest2:explosion2d.
pathshaders shipped(int path) {
    static std::map<int, pathshaders> made;
    if (made.count(path)) return made[path];
    const std::string prefix = "explosiontest" + std::to_string(path) + ":";
    // Whatever is printed while the shaders are defined is caught and dropped, so it does not
    // clutter the test output.
    testing::internal::CaptureStdout();
    for (const char *name : {"explosion2d", "explosion3d", "fogged"})
        runscript(shippeddefinitions(name, prefix).c_str());
    testing::internal::GetCapturedStdout();
    pathshaders s{findshader((prefix + "explosion2d").c_str()), findshader((prefix + "explosion3d").c_str()),
                  findshader((prefix + "fogged").c_str())};
    return made[path] = s;
}

// One way of drawing to be tested: shaderpath 0 is the fixed pipeline, 1 the assembly programs and
// 2 GLSL. The other members narrow down what the driver offers or choose between the flat and the
// volume explosion.
struct pathcase {
    const char *name;
    int shaderpath, explosion2d, maxtmus; // maxtmus 0: as the driver has it
    bool vbo;
};
// googletest finds this by overload and prints the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const pathcase &c, std::ostream *os) { *os << c.name; }
const pathcase PATHS[] = {
    {"fixed", 0, 0, 0, true},           {"fixedwithoutbuffers", 0, 0, 0, false}, {"fixedoneunit", 0, 0, 1, true},
    {"assembly3d", 1, 0, 0, true},      {"assembly2d", 1, 1, 0, true},           {"glsl3d", 2, 0, 0, true},
    {"glsl2d", 2, 1, 0, true},          {"glsl3dwithoutbuffers", 2, 0, 0, false},
};

// Shared by all the cases and opened once for the suite. It stays null where there is no display,
// and each test then skips.
glwindow *window = nullptr;

// A 64 x 64 perspective view from a camera at the origin looking along -y, the particle loop's
// frame state, a plain white particle texture, and every setting put back at the end.
struct ExplosionDraw : testing::TestWithParam<pathcase> {
    dynent camera = testbody(0, 0, 0);
    dynent *savedcamera = cameraent;
    // googletest builds a new fixture for every test, so these initializers read the settings
    // before SetUp changes them. TearDown restores them by position.
    int saved[6] = {shaderpath, maxtmus, explosion2d, gamemillis, lnjittermillis, lnjitterradius};
    bool savedvbo = capvbo;
    shaderentry *savedfogged = stdshaderfogged;
    GLuint white = 0;
    pathshaders shaders;

    static void SetUpTestSuite() { window = opensuitewindow(64, 64); }
    static void TearDownTestSuite() { closesuitewindow(window); }

    void SetUp() override {
        if (!window) GTEST_SKIP() << "no display";
        const pathcase &c = GetParam();
        // An entry point that was not found is null, which tells that the driver lacks that path.
        // The fixed path needs none.
        bool supported = c.shaderpath == 0 || (c.shaderpath == 2 ? glCreateProgramObject_ != nullptr : glGenPrograms_ != nullptr);
        if (!supported) GTEST_SKIP() << "the driver lacks the " << c.name << " path";
        // A case may lower the number of texture units but not claim more than the driver has.
        if (c.maxtmus > maxtmus) GTEST_SKIP() << "too few texture units";
        cameraent = &camera;
        camera.yaw = 0;
        camera.pitch = 0;
        shaderpath = c.shaderpath;
        if (c.maxtmus) maxtmus = c.maxtmus;
        // A case can only switch buffers off. Where the driver lacks them they stay off, even in a
        // case that asks for them.
        capvbo = capvbo && c.vbo;
        explosion2d = c.explosion2d;
        gamemillis = 0;
        if (shaderpath) {
            glEnable(GL_VERTEX_PROGRAM_ARB);
            glEnable(GL_FRAGMENT_PROGRAM_ARB);
            shaders = shipped(shaderpath);
            ASSERT_TRUE(shaders.twod && shaders.threed && shaders.fogged);
            fxexplosion2dshader = shaders.twod;
            fxexplosion3dshader = shaders.threed;
            fxexplosionshaderslooked = true;
            stdshaderfogged = shaders.fogged;
        }
        unsigned char texels[16 * 3];
        memset(texels, 255, sizeof(texels));
        glGenTextures(1, &white);
        glBindTexture(GL_TEXTURE_2D, white);
        // Only level 0 is uploaded. The default minifying filter reads mipmaps, and with it the
        // texture would be incomplete and not sampled as white.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp. Without a window there is no context for the
        // GL calls below, and nothing has been changed yet.
        if (!window) return;
        fxclearall();
        unbindprograms();
        if (white) glDeleteTextures(1, &white);
        // The camera is a member of the fixture and dies with it, so the global pointer must not
        // keep pointing there.
        cameraent = savedcamera;
        shaderpath = saved[0];
        maxtmus = saved[1];
        explosion2d = saved[2];
        gamemillis = saved[3];
        lnjittermillis = saved[4];
        lnjitterradius = saved[5];
        capvbo = savedvbo;
        stdshaderfogged = savedfogged;
        reflectpassz = refractpassz = 0;
        // Both shader pointers and the flag are reset together, so that the next case does not
        // start with the shaders of this path.
        fxexplosionshaderslooked = false;
        fxexplosion2dshader = fxexplosion3dshader = nullptr;
    }

    void frame() {
        glViewport(0, 0, window->w, window->h);
        window->clear(0, 0, 0);
        glDepthMask(GL_TRUE); // the particle state of the last frame would keep the depth buffer
        glClear(GL_DEPTH_BUFFER_BIT);
        // With a view 90 degrees wide, the half width equals the distance. At 60 units the 64
        // pixels span 120 units, just under 2 units each.
        setperspective(90, 1, 1000, false, false);
        setcameramatrix();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        // Light is added to a black background, so a pixel above 0 has been drawn on, and
        // brightness can be summed and compared.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glCullFace(GL_FRONT);
        glEnable(GL_CULL_FACE);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_FOG);
        glFogf(GL_FOG_START, 0);
        // The fog is black and far off, so it dims a ball 60 units away by only about 1.5 percent
        // and adds no light of its own.
        glFogf(GL_FOG_END, 4000);
        const float black[4] = {0, 0, 0, 1};
        glFogfv(GL_FOG_COLOR, black);
        fogheightparams(0, 0, false);
        if (shaderpath) useshader(shaders.fogged, nullptr);
        glBindTexture(GL_TEXTURE_2D, white);
    }

    // One sphere list of one particle at p, as the particle loop draws it.
    void sphere(const vec &p, float t, float growth, int blend = 255) {
        fxparticle *rec = fxaddparticle(16, p, vec(), 1000, 0xFFFFFF);
        // The growth is taken from the record, while position, age and colour are passed as
        // arguments.
        rec->extra.value = growth;
        fxspherelistbegin();
        glPushMatrix();
        glTranslatef(p.x, p.y, p.z);
        fxdrawsphere(*rec, p, t, 255, 255, 255, blend);
        glPopMatrix();
        fxspherelistend();
        // Removes the particle just added, so that repeated calls in one test do not pile up
        // records.
        fxclearall();
    }

    std::vector<unsigned char> drawsphere(const vec &p, float t, float growth) {
        frame();
        sphere(p, t, growth);
        return window->read();
    }

    // Depth only, close in front of the left half of the view.
    void depthwall() {
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        // The quad runs counter-clockwise, which by default is a front face, and the frame culls
        // those.
        glDisable(GL_CULL_FACE);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        glBegin(GL_QUADS);
        glVertex3f(-1, -1, -0.99f);
        glVertex3f(0, -1, -0.99f);
        glVertex3f(0, 1, -0.99f);
        glVertex3f(-1, 1, -0.99f);
        glEnd();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_FALSE);
        glEnable(GL_CULL_FACE);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }

    // Tells which texture the last sphere list left on the second unit. Unit 0 is made active
    // again, since the drawing code and the other checks count on it.
    GLuint radialbound() {
        GLint id = 0;
        glActiveTexture_(GL_TEXTURE1_ARB);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &id);
        glActiveTexture_(GL_TEXTURE0_ARB);
        return GLuint(id);
    }
};

int brightness(const std::vector<unsigned char> &img, int x, int y) {
    rgbpixel p = pixelat(img, window->w, x, y);
    return p.r + p.g + p.b;
}

TEST_P(ExplosionDraw, ASphereLightsItsMiddleAndNotTheCorners) {
    // radius 4 + 32 x 0.5 = 20 at distance 60: a disc of about a third of the view
    std::vector<unsigned char> img = drawsphere(vec(0, -60, 0), 0.5f, 32);
    EXPECT_GT(brightness(img, 32, 32), 150);
    // Each value tests two corners, so the two together cover all four.
    for (int corner : {0, 63}) {
        EXPECT_EQ(brightness(img, corner, corner), 0);
        EXPECT_EQ(brightness(img, corner, 63 - corner), 0);
    }
    // off to the left it shows on the left
    img = drawsphere(vec(-40, -60, 0), 0, 0);
    int left = 0, right = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 32; x++) {
            left += brightness(img, x, y);
            right += brightness(img, x + 32, y);
        }
    EXPECT_GT(left, 0);
    EXPECT_EQ(right, 0);
}

TEST_P(ExplosionDraw, TheBallMovesWithGameTimeAndOnlyWithIt) {
    gamemillis = 3000;
    std::vector<unsigned char> first = drawsphere(vec(0, -60, 0), 0.5f, 32);
    // The pictures are compared byte for byte, so anything drawn from a random number or the real
    // clock would fail here.
    EXPECT_EQ(drawsphere(vec(0, -60, 0), 0.5f, 32), first);
    gamemillis = 3350;
    EXPECT_NE(drawsphere(vec(0, -60, 0), 0.5f, 32), first);
}

TEST_P(ExplosionDraw, TheListLeavesTheStateItFound) {
    drawsphere(vec(0, -60, 0), 0.5f, 32);
    GLint value = 0;
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    // A buffer left bound would turn the pointers of later array calls into offsets within it.
    // That goes for vertices here and for indices below.
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_LESS);
    glGetIntegerv(GL_CULL_FACE_MODE, &value);
    EXPECT_EQ(value, GL_FRONT);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(GLuint(value), white); // making the radial textures kept the particle texture bound
    // A depth of 1 is the bottom of the stack, so each push has had its pop.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &value);
    EXPECT_EQ(value, 1);
    glActiveTexture_(GL_TEXTURE1_ARB);
    // The active unit and the client's active unit are separate states. Both must be moved to look
    // at unit 1, and both put back afterwards.
    glClientActiveTexture_(GL_TEXTURE1_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    glActiveTexture_(GL_TEXTURE0_ARB);
    glClientActiveTexture_(GL_TEXTURE0_ARB);
    if (shaderpath) {
        EXPECT_EQ(boundshader, shaders.fogged);
    }
}

TEST_P(ExplosionDraw, FromInsideRadialTextureOneAndASecondPassBehindWalls) {
    // The fixed path and the flat explosion use the dome, the others the whole sphere.
    const bool dome = shaderpath == 0 || explosion2d;
    // With a single texture unit on the fixed path there is nowhere to put the radial texture, so
    // those checks are left out.
    const bool radial = shaderpath || maxtmus > 1;
    // The ball has radius 20, so at distance 5 the camera is inside it and at 60 outside. From
    // inside there are two passes; the dome, being half a sphere, takes two draws for each, and
    // the sphere takes one.
    struct row {
        vec p;
        float reflectz;
        bool inside;
        int draws;
    } rows[] = {
        {vec(0, -60, 0), 0, false, 1},
        {vec(0, -5, 0), 0, true, dome ? 4 : 2},
        {vec(0, -5, 0), -50, true, 1}, // a water pass draws it once
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "inside " << r.inside << " reflect " << r.reflectz);
        frame();
        reflectpassz = r.reflectz;
        // The counters keep running, so only the difference across one sphere is compared. Four
        // draws of the dome must add 960, two of the sphere 864.
        int before = statdrawcalls, verts = statextraverts;
        sphere(r.p, 0.5f, 32);
        reflectpassz = 0;
        EXPECT_EQ(statdrawcalls - before, r.draws);
        EXPECT_EQ(statextraverts - verts, r.draws * (dome ? 240 : 432));
        if (radial) {
            EXPECT_EQ(radialbound(), fxradialalpha(r.inside ? 1 : 0));
        }
    }
    if (radial) {
        // If both calls gave the same texture, the comparison in the loop would pass without
        // telling anything.
        EXPECT_NE(fxradialalpha(0), fxradialalpha(1));
    }

    // A wall close in front of the left half: the ball shows there only through the second pass, at
    // half strength (a small alpha, so the fixed path's scaled combiners do not saturate).
    auto halves = [&](bool wall) {
        frame();
        if (wall) depthwall();
        sphere(vec(0, -5, 0), 0.5f, 32, 40);
        std::vector<unsigned char> img = window->read();
        std::pair<int, int> sums(0, 0);
        for (int y = 16; y < 48; y++)
            for (int x = 4; x < 28; x++) {
                sums.first += brightness(img, x, y);
                sums.second += brightness(img, 63 - x, y);
            }
        return sums;
    };
    std::pair<int, int> open = halves(false), walled = halves(true);
    EXPECT_GT(open.first, 0);
    // The wall covers the left half only, so the right one must not change at all.
    EXPECT_EQ(walled.second, open.second);
    EXPECT_GT(walled.first, open.first * 4 / 10);
    EXPECT_LT(walled.first, open.first * 6 / 10);
}

TEST_P(ExplosionDraw, ABoltAcrossTheViewIsANarrowStraightBand) {
    for (int period : {100, 0}) {
        SCOPED_TRACE(period);
        lnjittermillis = period;
        // No offset at any period, so the refill can run as often as it likes and the band must
        // still be straight.
        lnjitterradius = 0;
        for (int step = 0; step < 3; step++) {
            gamemillis = 1000 + step; // at period 0 every frame refills
            frame();
            // At distance 60 the view reaches 60 units to either side. The ends at 200 lie well
            // outside, so the band has to cross every column.
            fxparticle *rec = fxaddparticle(21, vec(-200, -60, 0), vec(200, -60, 0), 1000, 0xFFFFFF);
            glColor4ub(255, 255, 255, 255);
            fxlightninglistbegin();
            fxdrawlightning(*rec, rec->o, rec->d, 1, 0, 0, 1);
            fxlightninglistend();
            fxclearall();
            EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
            std::vector<unsigned char> img = window->read();
            int lit = 0, litrows = 0;
            for (int y = 0; y < 64; y++) {
                int row = 0;
                for (int x = 0; x < 64; x++) row += brightness(img, x, y) > 0;
                lit += row;
                if (row) {
                    litrows++;
                    EXPECT_EQ(row, 64) << "row " << y; // all the way across
                    EXPECT_LE(abs(y - 32), 2) << "row " << y;
                }
            }
            EXPECT_GT(lit, 0);
            // A band of size 1 is 2 units wide, little more than a pixel at this distance, so with
            // edges falling between rows it may touch three.
            EXPECT_LE(litrows, 3);
        }
    }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(, ExplosionDraw, testing::ValuesIn(PATHS),
                         [](const testing::TestParamInfo<pathcase> &i) { return std::string(i.param.name); });

TEST(RadialAlpha, FullInTheMiddleNothingInTheCornersAndAFloorWhenAsked) {
    glwindow *own = opensuitewindow(32, 32);
    if (!own) GTEST_SKIP() << "no display";
    // The middle of 64 texels falls between 31 and 32, so no texel sits exactly there and the
    // brightest is 254. A minimum of 0.25 becomes 63, from 63.75 cut down.
    struct row {
        float minimum;
        int centre, corner, floor;
    } rows[] = {{0, 254, 0, 0}, {0.25f, 254, 63, 63}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.minimum);
        GLuint id = makeradialalpha(64, r.minimum);
        ASSERT_NE(id, 0u);
        std::vector<unsigned char> texels(64 * 64);
        glBindTexture(GL_TEXTURE_2D, id);
        GLint w = 0, format = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(format, GL_ALPHA);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(w, 32); // mipmapped
        // Rows are read without padding, so the texel at x, y is found at y * 64 + x.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, texels.data());
        for (int y : {31, 32})
            for (int x : {31, 32}) EXPECT_EQ(texels[y * 64 + x], r.centre) << x << "," << y;
        for (int y : {0, 63})
            for (int x : {0, 63}) EXPECT_EQ(texels[y * 64 + x], r.corner) << x << "," << y;
        int lowest = 255;
        for (unsigned char t : texels) lowest = t < lowest ? t : lowest;
        EXPECT_EQ(lowest, r.floor);
        // symmetric, and never rising away from the middle along a row
        for (int x = 0; x < 64; x++) EXPECT_EQ(texels[20 * 64 + x], texels[20 * 64 + 63 - x]);
        for (int x = 33; x < 64; x++) EXPECT_LE(texels[32 * 64 + x], texels[32 * 64 + x - 1]);
        GLint wrap = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        // With a repeating texture, filtering at the edge would mix in texels from the opposite
        // side.
        EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
        glDeleteTextures(1, &id);
    }
    closesuitewindow(own);
}

} // namespace
