// The light cache, light at a point, entity relighting and the lights of a face.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/command.h"
#include "entityworld.h"
#include "render/render.h"
#include "world/entity.h"
#include "world/entitylinks.h"
#include "world/lightcache.h"
#include "world/lighting.h"
#include "world/lightmap.h"
#include "world/mapfile.h"
#include "world/worldcommands.h"

namespace {

// A 1024-unit world with one lightmap page (so points are really lit), no sky and no ambient.
struct lightcachetest : entityworldtest {
    // The initialisers copy these globals when the fixture object is built, before SetUp runs, so
    // they hold the values from outside the test. `ambient` is saved although SetUp leaves it
    // alone, because several tests assign it.
    int savedcachesize = lightcachesize, savednolights = nolights, savedfullbright = fullbright, savedambient = ambient;
    bool savededit = ineditmode;
    unsigned char savedsky[3], savedambientbyte = worldheader.ambient;
    // The base SetUp comes first, since it builds the world and entity list the tests work on. The
    // page made by newlmsheet matters: without a page pointlighting answers flat white, and no
    // light level could be measured. The closing flush drops cells filled by an earlier test,
    // whose entity indices mean nothing here.
    void SetUp() override {
        entityworldtest::SetUp();
        memcpy(savedsky, worldheader.skylight, 3);
        memset(worldheader.skylight, 0, 3);
        worldheader.ambient = 0;
        // Columns are 1 << 8 = 256 units wide, so x = 255 and x = 256 fall into different columns.
        // The coordinates in the cache tests are chosen around that edge.
        lightcachesize = 8;
        nolights = 0;
        fullbright = 0;
        ineditmode = false;
        resetlmstorage();
        newlmsheet(LM_PLAIN);
        flushlightcache();
    }
    // The flush follows the base TearDown, so no index list gathered from this test's entities is
    // left for the next user of the cache. The globals are put back last, after everything that
    // ran with the test's values.
    void TearDown() override {
        resetlmstorage();
        entityworldtest::TearDown();
        flushlightcache();
        lightcachesize = savedcachesize;
        nolights = savednolights;
        fullbright = savedfullbright;
        ambient = savedambient;
        ineditmode = savededit;
        memcpy(worldheader.skylight, savedsky, 3);
        worldheader.ambient = savedambientbyte;
    }
    worldentity &ent(int i) { return *handler.ents[i]; }
    // Copies the indices out, which lets the tests compare whole lists in order and keeps a result
    // usable after a later lookup evicts or refills the cell.
    static std::vector<int> list(const growarray<int> &l) {
        std::vector<int> v;
        for (int i = 0; i < l.length(); i++) v.push_back(l[i]);
        return v;
    }
    static std::vector<int> cell(int x, int y) { return list(lightcachecell(x, y)); }
    static void expectnear(const vec &got, const vec &want, const char *what) {
        EXPECT_NEAR(got.x, want.x, 1e-3f) << what;
        EXPECT_NEAR(got.y, want.y, 1e-3f) << what;
        EXPECT_NEAR(got.z, want.z, 1e-3f) << what;
    }
    // pointlighting must give a direction of length 1 even where the colour is black. Normalising
    // a zero vector would give NaN or infinity, so finiteness is checked as well as length.
    static void expectunit(const vec &d, const char *what) {
        EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << what;
        EXPECT_NEAR(d.magnitude(), 1, 1e-4f) << what;
    }
};
// Two names for one fixture: gtest groups tests by fixture class, so cache tests and point
// lighting tests are reported as separate suites with the same set-up.
struct LightCache : lightcachetest {};
struct PointLight : lightcachetest {};

// The lists hold entity indices in the order the entities were added. The map model takes an index
// between d and e but is never listed, so a cell is not just a run of consecutive numbers.
TEST_F(LightCache, CellsListTheLightsReachingTheirColumn) {
    int a = addlight(vec(100, 100, 900), 50);   // column (0, 0) only, at any height
    int b = addlight(vec(300, 100, 10), 44);    // square starts at 256: touches column 0's edge
    int c = addlight(vec(900, 900, 500), 0);    // unlimited: everywhere
    int d = addlight(vec(900, 900, 500), -5);   // reaches nothing but is listed everywhere
    addentity(ET_MAPMODEL, vec(100, 100, 100)); // not a light
    int e = addlight(vec(700, 100, 100), 10);
    EXPECT_EQ(cell(10, 10), (std::vector<int>{a, b, c, d}));
    EXPECT_EQ(cell(255, 0), (std::vector<int>{a, b, c, d})) << "same column";
    EXPECT_EQ(cell(300, 10), (std::vector<int>{b, c, d}));
    EXPECT_EQ(cell(600, 600), (std::vector<int>{c, d}));
    // e covers x 690 to 710 and so lies in the column from 512 to 768. b ends at x = 344 and stays
    // out, while c and d are listed wherever the point is.
    EXPECT_EQ(cell(700, 100), (std::vector<int>{c, d, e}));
    // points outside the world have columns too
    EXPECT_EQ(cell(-10, -10), (std::vector<int>{c, d}));
    // smaller columns split what was one; the variable's hook flushes the old ones
    setvarbyname("lightcachesize", 6, true);
    // At size 6 columns are 64 units wide, and this point lies in x 256 to 320, y 64 to 128. b
    // covers x 256 to 344 and y 56 to 144, so it is listed; a ends at 150 and drops out.
    EXPECT_EQ(cell(300, 100), (std::vector<int>{b, c, d}));
    // This column covers 192 to 256 both ways. b touches it in x, but its y range ends at 144, so
    // both axes have to overlap for a light to be listed.
    EXPECT_EQ(cell(200, 200), (std::vector<int>{c, d}));
}

// A cell is filled on its first lookup and then answers from memory. Adding a light through the
// fixture does not flush, so a stale answer shows that a cell was kept and a fresh one that it was
// emptied.
TEST_F(LightCache, SlotsAliasAndFlushByLight) {
    int a = addlight(vec(100, 100, 100), 10);
    // columns (0, 1) and (1, 0) hash to the same slot
    int unlimited = addlight(vec(100, 300, 100), 0);
    EXPECT_EQ(cell(10, 300), (std::vector<int>{unlimited}));
    int late = addlight(vec(50, 300, 100), 10);
    EXPECT_EQ(cell(10, 300), (std::vector<int>{unlimited})) << "a filled cell is kept until flushed or evicted";
    cell(300, 10); // evicts (0, 1)
    EXPECT_EQ(cell(10, 300), (std::vector<int>{unlimited, late})) << "refilled";

    // flushing one light empties only its own columns
    flushlightcache();
    // Column (0, 0) holds `a` and the unlimited light; `late` covers y 290 to 310, which is the
    // next column. Both lookups also fill their cells, which the flush of `a` below relies on.
    EXPECT_EQ(cell(10, 10).size(), 2u);
    EXPECT_EQ(cell(700, 100).size(), 1u);
    addlight(vec(100, 100, 100), 5);
    addlight(vec(700, 100, 100), 5);
    // Two more lights now exist, one in each looked-up column, but `a` covers x and y 90 to 110
    // only. Its column refills with three lights, while the one at (700, 100) still answers with
    // the old count of one.
    flushlightcache(a);
    EXPECT_EQ(cell(10, 10).size(), 3u) << "refilled after the flush";
    EXPECT_EQ(cell(700, 100).size(), 1u) << "another column kept";

    // Each case adds a light near (100, 100) and looks at the far column at x = 700. A limited
    // light's flush leaves that column as it was; radius 0 or below is listed everywhere, so the
    // whole cache must go and the far cell refills with one light more.
    struct flushcase {
        const char *what;
        int radius;
        bool all;
    } cases[] = {{"limited light", 10, false}, {"unlimited light", 0, true}, {"negative radius", -3, true}};
    for (const flushcase &fc : cases) {
        flushlightcache();
        size_t before = cell(700, 100).size();
        int l = addlight(vec(100, 100, 100), fc.radius);
        flushlightcache(l);
        EXPECT_EQ(cell(700, 100).size() != before, fc.all) << fc.what;
        // Turning the entity into ET_EMPTY takes the light out of later fills without removing it
        // from the list, so the indices of the other lights stay valid.
        handler.ents[l]->type = ET_EMPTY;
    }
    // not a light of the list: everything
    flushlightcache();
    size_t before = cell(700, 100).size();
    addlight(vec(700, 100, 100), 5);
    // Index 1000 lies beyond the entity list, so there is no position or radius to pick columns
    // by. The new light shows up in the count only if the flush emptied this column too.
    flushlightcache(1000);
    EXPECT_EQ(cell(700, 100).size(), before + 1);
}

// Turning a huge or NaN coordinate into a column number would overflow the integer conversion, so
// flushing has to cope with both. The cell at (10, 10) is filled before any light exists and must
// still come out empty at the end.
TEST_F(LightCache, FlushOfALightFarOutsideTheWorld) {
    flushlightcache();
    cell(10, 10);
    int l = addlight(vec(1e30f, -1e30f, 0), 30000);
    flushlightcache(l); // clamped into the world: nothing overflows
    l = addlight(vec(NAN, 5, 0), 100);
    flushlightcache(l);
    EXPECT_EQ(cell(10, 10).size(), 0u);
}

// The level falls off linearly as 1 - distance / radius and scales colour / 255. At distance 50 of
// 100 the level is 0.5, so green is 0.5 * 128 / 255 = 0.251; at distance 10 it is 0.9 and green is
// 0.4518. At the radius itself it reaches 0.
TEST_F(PointLight, LightAtAPointByDistance) {
    addlight(vec(512, 512, 512), 100, 255, 128, 64);
    struct pointcase {
        const char *what;
        vec pos;
        vec colour;
    } cases[] = {
        {"inside, half way", vec(512, 562, 512), vec(0.5f, 0.251f, 0.1255f)},
        {"inside, near", vec(502, 512, 512), vec(0.9f, 0.4518f, 0.2259f)},
        {"at the edge", vec(512, 512, 612), vec(0, 0, 0)},
        {"outside", vec(700, 512, 512), vec(0, 0, 0)},
    };
    for (const pointcase &pc : cases) {
        vec colour, dir;
        pointlighting(pc.pos, colour, dir, nullptr, 0);
        expectnear(colour, pc.colour, pc.what);
        expectunit(dir, pc.what);
        // A lit point gets the unit vector towards the light: for (512, 562, 512) that is (0, -1,
        // 0). With no light arriving there is nothing to point at, and the direction falls back to
        // straight up.
        if (pc.colour.x > 0) expectnear(dir, (vec(512, 512, 512) - pc.pos) * (1 / (vec(512, 512, 512) - pc.pos).magnitude()), pc.what);
        else expectnear(dir, vec(0, 0, 1), pc.what);
    }
}

// Radius 0 means no falloff, so the level is 1 at any distance, while a negative radius gives no
// light even 8 units away. A point on the light has distance 0 and no direction of its own.
TEST_F(PointLight, RadiusZeroNegativeAndAtTheLight) {
    struct radiuscase {
        const char *what;
        int radius;
        vec pos;
        float level;
    } cases[] = {
        {"unlimited, far away", 0, vec(1000, 1000, 10), 1},
        {"negative reaches nothing", -50, vec(512, 512, 520), 0},
        {"on the light itself", 100, vec(512, 512, 512), 1},
        {"unlimited, on the light itself", 0, vec(512, 512, 512), 1},
    };
    for (const radiuscase &rc : cases) {
        int l = addlight(vec(512, 512, 512), rc.radius, 255, 255, 255);
        // The cases place their lights at the same spot, and some look up the same column. Without
        // the flush a cell could still list the previous case's emptied light and miss the new
        // one.
        flushlightcache();
        vec colour, dir;
        pointlighting(rc.pos, colour, dir, nullptr, 0);
        expectnear(colour, vec(rc.level, rc.level, rc.level), rc.what);
        expectunit(dir, rc.what);
        // A height of 512 marks the two cases where the point coincides with the light. The vector
        // between them is zero, so the direction has to be the upward fallback.
        if (rc.pos.z == 512) expectnear(dir, vec(0, 0, 1), rc.what);
        ent(l).type = ET_EMPTY;
    }
}

TEST_F(PointLight, ShadowOfACube) {
    addlight(vec(512, 512, 700), 0, 255, 255, 255);
    // The cube spans 512 to 576 in x and y and 576 to 640 in z. The line from the light to (540,
    // 540, 512) crosses z = 640 at about x = y = 521, inside the cube.
    fillbox(512, 512, 576, 64, 64, 64, 64); // between the light and (540, 540, 512)
    vec colour, dir;
    pointlighting(vec(540, 540, 512), colour, dir, nullptr, 0);
    expectnear(colour, vec(0, 0, 0), "shadowed");
    expectnear(dir, vec(0, 0, 1), "shadowed");
    // From the light this line runs towards smaller x and y, away from the cube that starts at
    // 512, so the full level of an unlimited light arrives.
    pointlighting(vec(400, 400, 512), colour, dir, nullptr, 0);
    expectnear(colour, vec(1, 1, 1), "beside the cube");
    // a light inside a solid cube lights nothing outside it
    addlight(vec(540, 540, 600), 0, 255, 0, 0);
    flushlightcache();
    // The first light is blocked here as well: its line crosses the cube's top at x = y = 517.6.
    // Black therefore shows that neither light contributes, and the red one would stand out if it
    // did.
    pointlighting(vec(540, 540, 400), colour, dir, nullptr, 0);
    expectnear(colour, vec(0, 0, 0), "light buried in solid");
}

TEST_F(PointLight, SpotlightCone) {
    int l = addlight(vec(512, 512, 512), 0, 255, 255, 255);
    int s = addentity(ET_SPOTLIGHT, vec(512, 512, 400)); // pointing down
    // The link is set by hand in both directions. The light supplies position and colour, the
    // spotlight entity supplies the axis through its own position and the cone angle through
    // attr1.
    ent(l).attached = &ent(s);
    ent(s).attached = &ent(l);
    addlight(vec(512, 512, 520), 0, 100, 100, 100); // a plain light everywhere: the cone must add nothing to it
    const float plain = 100 / 255.0f;
    // Gives a point 100 units from the light, turned by the given angle from straight down. At 120
    // degrees the height is 512 + 50 = 562, which is behind the light.
    auto at = [](float degrees) {
        float a = degrees * 0.017453292f;
        return vec(512 + 100 * sinf(a), 512, 512 - 100 * cosf(a));
    };
    // The level runs from 1 on the axis to 0 at the cone's edge, measured in cosines and not in
    // degrees. For 20 degrees in a 30 degree cone it is 1 - 0.0603 / 0.1340, about 0.55.
    auto f = [](float off, float cone) {
        float v = 1 - (1 - cosf(off * 0.017453292f)) / (1 - cosf(cone * 0.017453292f));
        return v > 0 ? v : 0;
    };
    // attr1 acts as if clamped to 1 to 90 degrees: 0 is measured as a 1 degree cone and 200 as a
    // 90 degree one. The brightest sum is 1 + 0.392, below the 1.5 ceiling on colours, so clamping
    // cannot hide an error.
    struct conecase {
        const char *what;
        int attr1;
        float off; // degrees off the axis
        float level;
    } cases[] = {
        {"on the axis", 30, 0, 1},
        {"inside the cone", 30, 20, f(20, 30)},
        {"outside the cone", 30, 45, 0},
        {"angle below 1 is 1", 0, 0.5f, f(0.5f, 1)},
        {"angle above 90 is 90", 200, 80, f(80, 90)},
        {"behind the light", 90, 120, 0},
    };
    for (const conecase &cc : cases) {
        // No flush is needed between cases. The cells hold entity indices, and the cone angle is
        // read from the entity when the point is lit.
        ent(s).attr1 = (int16_t)cc.attr1;
        vec colour, dir;
        pointlighting(at(cc.off), colour, dir, nullptr, 0);
        EXPECT_NEAR(colour.x, cc.level + plain, 3e-3f) << cc.what;
        expectunit(dir, cc.what);
    }
    // a spotlight standing on its light has no axis: a plain light
    ent(s).o = ent(l).o;
    ent(s).attr1 = 10;
    vec colour, dir;
    // The point is 120 degrees off the former axis, outside even the widest cone. Full light
    // there, with attr1 at 10, shows that the cone is ignored and not just widened.
    pointlighting(at(120), colour, dir, nullptr, 0);
    EXPECT_NEAR(colour.x, 1 + plain, 1e-3f);
    expectunit(dir, "no axis");
}

// Light adds up before it is limited: ten white lights would give 10 per channel and end at the
// ceiling of 1.5. The minimum passed in is the floor for each channel.
TEST_F(PointLight, ColoursClampAndMinimum) {
    for (int i = 0; i < 10; i++) addlight(vec(500, 500, 500), 0, 255, 255, 255);
    vec colour, dir;
    pointlighting(vec(100, 100, 100), colour, dir, nullptr, 0);
    expectnear(colour, vec(1.5f, 1.5f, 1.5f), "many lights");

    // Channels are limited one by one. 1000 / 255 is about 3.9 and becomes 1.5, -500 is raised to
    // the minimum 0.4, and 10 / 255 = 0.04 loses against a minimum of 0.5.
    struct colourcase {
        const char *what;
        int r, g, b;
        float minimum;
        vec colour;
    } cases[] = {
        {"above 255 and negative", 1000, -500, 32767, 0.4f, vec(1.5f, 0.4f, 1.5f)},
        {"all at the 16-bit limits", 32767, 32767, -32768, 0, vec(1.5f, 1.5f, 0)},
        {"dark light, minimum wins", 10, 10, 10, 0.5f, vec(0.5f, 0.5f, 0.5f)},
    };
    for (const colourcase &cc : cases) {
        for (int i = 0; i < handler.ents.length(); i++) ent(i).type = ET_EMPTY;
        addlight(vec(500, 500, 500), 0, cc.r, cc.g, cc.b);
        flushlightcache();
        pointlighting(vec(100, 120, 140), colour, dir, nullptr, cc.minimum);
        expectnear(colour, cc.colour, cc.what);
        expectunit(dir, cc.what);
    }
}

TEST_F(PointLight, SkyAndMinimumWithoutLights) {
    struct skycase {
        const char *what;
        unsigned char sky[3];
        float minimum;
        vec colour;
    } cases[] = {
        {"no sky: the minimum", {0, 0, 0}, 0.4f, vec(0.4f, 0.4f, 0.4f)},
        {"sky above the minimum", {255, 51, 0}, 0.4f, vec(0.85f, 0.4f, 0.4f)},
        {"nothing at all", {0, 0, 0}, 0, vec(0, 0, 0)},
    };
    for (const skycase &sc : cases) {
        memcpy(worldheader.skylight, sc.sky, 3);
        vec colour, dir;
        pointlighting(vec(300, 300, 300), colour, dir, nullptr, sc.minimum);
        expectnear(colour, sc.colour, sc.what);
        expectnear(dir, vec(0, 0, 1), sc.what);
    }
}

TEST_F(PointLight, FlatWhiteWithoutLightmapsOrLighting) {
    addlight(vec(512, 512, 512), 0, 10, 0, 0);
    struct flatcase {
        const char *what;
        int nolights, fullbright;
        bool edit, pages;
        bool white;
    } cases[] = {
        {"lit", 0, 0, false, true, false},
        {"nolights", 1, 0, false, true, true},
        {"fullbright while editing", 0, 1, true, true, true},
        {"fullbright outside edit mode", 0, 1, false, true, false},
        {"no pages", 0, 0, false, false, true},
    };
    // Each case starts by dropping the pages, so "no pages" really has none while the others get
    // exactly one. The light's level is 10 / 255, far from white, which tells the two outcomes
    // apart.
    for (const flatcase &fc : cases) {
        nolights = fc.nolights;
        fullbright = fc.fullbright;
        ineditmode = fc.edit;
        resetlmstorage();
        if (fc.pages) newlmsheet(LM_PLAIN);
        vec colour, dir;
        pointlighting(vec(500, 500, 500), colour, dir, nullptr, 0);
        expectnear(colour, fc.white ? vec(1, 1, 1) : vec(10 / 255.0f, 0, 0), fc.what);
        // Straight up is expected in the lit cases too, although the light lies diagonally at (12,
        // 12, 12) from the point. The light is pure red, and such a light colours the point
        // without turning the direction.
        expectnear(dir, vec(0, 0, 1), fc.what);
    }
}

// Candidates must lie in front of the surface, reach the point and be unshadowed. The far light is
// about 193 units away, which leaves 0.03 of its level; the near one is about 56 away and keeps
// 0.72.
TEST_F(PointLight, BrightestLight) {
    vec pos(512, 512, 512), up(0, 0, 1);
    EXPECT_EQ(brightestlight(pos, up), nullptr) << "no lights";
    addlight(vec(480, 480, 700), 200);
    int near = addlight(vec(540, 512, 560), 200);
    addlight(vec(512, 512, 500), 200); // nearest, but below the surface
    flushlightcache();
    EXPECT_EQ(brightestlight(pos, up), &ent(near));
    // The cube spans 448 to 512 in x and y and 576 to 640 in z. The far light's line enters its
    // top at about x = y = 490, whereas the near light at z = 560 is below the cube's underside.
    fillbox(448, 448, 576, 64, 64, 64, 64); // shades the far one only
    ent(near).type = ET_EMPTY;
    flushlightcache();
    EXPECT_EQ(brightestlight(pos, up), nullptr) << "the far one is in the cube's shadow";
    // equal intensity: the first in list order
    int t1 = addlight(vec(400, 512, 520), 0), t2 = addlight(vec(600, 512, 520), 0);
    flushlightcache();
    // Both new lights have radius 0, so distances of 100 and 300 give the same intensity, and a
    // tie keeps the earlier entity. The older lights are more than 200 units from this point and
    // drop out.
    EXPECT_EQ(brightestlight(vec(300, 512, 512), up), &ent(t1));
    (void)t2;
}

// Entities are sampled a given height above their origin. At 8 the point is z = 520, 40 below the
// light, giving 1 - 40 / 100 = 0.6; at 40 it is z = 552 and gives 0.92. The odd colour 7 on the
// light entity is a marker that any relighting would overwrite.
TEST_F(PointLight, RelightEntities) {
    addlight(vec(512, 512, 560), 100, 255, 255, 255);
    int plain = addentity(ET_PLAYERSTART, vec(512, 512, 512));      // sampled at 520: d = 40
    int game = addentity(ET_GAMESPECIFIC + 1, vec(100, 100, 100));  // out of reach: its own minimum
    int model = addentity(ET_MAPMODEL, vec(512, 512, 512));         // no model loads: height 8 too
    int light = addlight(vec(100, 100, 100), 10);
    worldheader.ambient = 51;
    ent(light).lightcolor = vec(7, 7, 7);
    relightentities();
    expectnear(ent(plain).lightcolor, vec(0.6f, 0.6f, 0.6f), "plain");
    expectnear(ent(plain).lightdir, vec(0, 0, 1), "plain");
    // The floor for this type is 0.4, higher than the 51 / 255 = 0.2 that the ambient byte gives
    // the player start further down.
    expectnear(ent(game).lightcolor, vec(0.4f, 0.4f, 0.4f), "game type");
    expectnear(ent(model).lightcolor, vec(0.6f, 0.6f, 0.6f), "map model");
    expectnear(ent(light).lightcolor, vec(7, 7, 7), "lights are left alone");
    relightentity(ent(plain), 40);
    expectnear(ent(plain).lightcolor, vec(0.92f, 0.92f, 0.92f), "at height 40");
    // relightentity at height 8 for an entity beyond every light: the ambient byte
    ent(plain).o = vec(900, 900, 100);
    relightentity(ent(plain), 8);
    expectnear(ent(plain).lightcolor, vec(0.2f, 0.2f, 0.2f), "ambient minimum");
}

// Linking a light flushes the columns it covers, and linking another entity relights it. The
// lookups between the steps fill cells on purpose, so each later result depends on the flush that
// linking or unlinking makes.
TEST_F(LightCache, LinkingRelightsAndFlushes) {
    int l = addlight(vec(100, 100, 100), 50);
    int p = addentity(ET_PLAYERSTART, vec(100, 100, 60));
    relinkentity(true, l);
    EXPECT_EQ(cell(10, 10), (std::vector<int>{l}));
    int l2 = addlight(vec(120, 120, 100), 50);
    relinkentity(true, l2); // flushes its columns
    EXPECT_EQ(cell(10, 10), (std::vector<int>{l, l2}));
    relinkentity(true, p);
    // The player start is sampled at z = 68. The first light is 32 away and gives 0.36, the second
    // is about 42.7 away and gives 0.146, and the two add up to about 0.506.
    EXPECT_NEAR(ent(p).lightcolor.x, 1 - 32 / 50.0f + 1 - sqrtf(20 * 20 * 2 + 32 * 32) / 50, 1e-3f);
    // moving a light: unlinked (its old columns flushed), moved, linked (its new columns flushed)
    EXPECT_EQ(cell(600, 100), (std::vector<int>{}));
    // Unlinking has to happen while the light is still at its old position, because that position
    // selects the columns to flush. Moving it first would leave it listed in column (0, 0).
    relinkentity(false, l2);
    ent(l2).o = vec(600, 100, 100);
    relinkentity(true, l2);
    EXPECT_EQ(cell(10, 10), (std::vector<int>{l}));
    EXPECT_EQ(cell(600, 100), (std::vector<int>{l2}));
    // removing one: the cell refills without it
    relinkentity(false, l2);
    ent(l2).type = ET_EMPTY;
    EXPECT_EQ(cell(600, 100), (std::vector<int>{}));
}

// The room spans 256 to 768 in x and y and 256 to 512 in z, with a shaft 128 units wide from its
// roof to the top of the world. One entity stands under the shaft, the other in a corner near the
// floor.
TEST_F(PointLight, SkyThroughAnOpening) {
    // a closed room with a hole in its roof
    scopedworld solid(10, fulledgeword);
    fillbox(256, 256, 256, 512, 512, 256, 64, emptyedgeword);
    fillbox(448, 448, 512, 128, 128, 512, 64, emptyedgeword);
    memset(worldheader.skylight, 200, 3);
    ambient = 10;
    worldheader.ambient = 10;
    int under = addentity(ET_PLAYERSTART, vec(512, 512, 300));
    int corner = addentity(ET_PLAYERSTART, vec(270, 270, 262));
    relightentities();
    // Exact values would depend on which rays find the opening, so only the order is tested: the
    // entity under the shaft is brighter than the corner and clearly above ambient, and the corner
    // never falls below ambient.
    float lit = ent(under).lightcolor.x, dark = ent(corner).lightcolor.x;
    EXPECT_GT(lit, dark);
    EXPECT_GT(lit, 10 / 255.0f + 0.01f);
    EXPECT_GE(dark, 10 / 255.0f - 1e-4f);
    // without an entity to skip, the sky colour stands in for the rays
    vec colour, dir;
    // The same corner comes out at about 0.6 here, though it hardly sees the sky, since a null
    // entity means no rays are cast and the fixed mix of sky and minimum is used.
    pointlighting(vec(270, 270, 262), colour, dir, nullptr, 10 / 255.0f);
    EXPECT_NEAR(colour.x, 0.75f * 200 / 255 + 0.25f * 10 / 255, 1e-3f);
}

TEST_F(LightCache, GatherLightsPerPlane) {
    // the top (+z) and +x faces of the 64-unit cube at (512, 512, 512)
    clipplane planes[2] = {{vec(0, 0, 1), -576}, {vec(1, 0, 0), -576}};
    // gatherlights also reports work when no light reaches the cube but the sky adds something.
    // One channel above `ambient` is enough, and an equal value is not.
    ambient = 25;
    EXPECT_FALSE(gatherlights(512, 512, 512, 64, planes, 2)) << "no lights, no sky";
    worldheader.skylight[1] = 26;
    EXPECT_TRUE(gatherlights(512, 512, 512, 64, planes, 2)) << "one sky channel above ambient";
    worldheader.skylight[1] = 25;
    EXPECT_FALSE(gatherlights(512, 512, 512, 64, planes, 2)) << "sky equal to ambient";

    // A plane's value at a point is its distance in front of the face: for z - 576 this light
    // gives 24, within its radius of 50, while x - 576 gives -36, behind the other face. Each
    // plane fills its own list.
    int above = addlight(vec(540, 540, 600), 50);   // plane 0 only
    int beside = addlight(vec(600, 540, 540), 30);  // plane 1 only
    addlight(vec(540, 540, 700), 100);               // its box misses the cube
    addlight(vec(540, 540, 626), 50);                // box touches, but d == r on plane 0
    int unlimited = addlight(vec(540, 540, 700), 0); // plane 0
    addlight(vec(540, 540, 560), -20);               // negative: never
    addlight(vec(540, 540, 560), 20);                // inside the cube: behind both planes
    flushlightcache();
    EXPECT_TRUE(gatherlights(512, 512, 512, 64, planes, 2));
    ASSERT_EQ(lightlist1.length(), 2);
    // The lists keep entity order. The unlimited light is 124 in front of the top face and is
    // accepted at that distance, unlike the light of radius 100 at the same place.
    EXPECT_EQ(lightlist1[0], &ent(above));
    EXPECT_EQ(lightlist1[1], &ent(unlimited));
    ASSERT_EQ(lightlist2.length(), 1);
    EXPECT_EQ(lightlist2[0], &ent(beside));
    // one plane: the second list stays empty
    EXPECT_TRUE(gatherlights(512, 512, 512, 64, planes, 1));
    EXPECT_EQ(lightlist1.length(), 2);
    EXPECT_EQ(lightlist2.length(), 0);
    // a light on the far side of every plane
    for (int i = 0; i < handler.ents.length(); i++) ent(i).type = ET_EMPTY;
    addlight(vec(500, 500, 500), 0);
    flushlightcache();
    // The light is 76 behind both faces, so an unlimited radius does not help, and the sky is
    // still no brighter than ambient.
    EXPECT_FALSE(gatherlights(512, 512, 512, 64, planes, 2));
}

// The cube is wider than a 256-unit column. The light covers x and y 300 to 500 and is absent from
// the cell at the cube's corner, so a lookup there would miss it. It is 88 above the top face,
// within its radius of 100.
TEST_F(LightCache, GatherLightsOfALargeCubeScansEveryLight) {
    // outside column (0, 0), inside the 512-unit cube's reach
    int l = addlight(vec(400, 400, 600), 100);
    clipplane top[2] = {{vec(0, 0, 1), -512}, {vec(0, 0, 1), -512}};
    EXPECT_TRUE(gatherlights(0, 0, 0, 512, top, 1));
    ASSERT_EQ(lightlist1.length(), 1);
    EXPECT_EQ(lightlist1[0], &ent(l));
}

} // namespace
