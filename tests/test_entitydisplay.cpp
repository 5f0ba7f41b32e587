// The edit-mode display of entities: labels, boxes of the selected and hovered entities, the moving
// shadow, and the radius guides, read back from a small window looking down on the world.
#include <gtest/gtest.h>

#include <string>

#include "entityworld.h"
#include "glwindow.h"

#include "core/command.h"
#include "edit/edit.h"
#include "render/worldrender.h"
#include "world/worldcommands.h"

namespace {

struct namedentities : fakeentities {
    const char *extra = "";
    const char *entitytypename(int type) override {
        static const char *const names[] = {"none?", "light", "mapmodel", "playerstart", "envmap", "particles", "sound", "spotlight"};
        return type >= 0 && type < 8 ? names[type] : "";
    }
    const char *entityextrainfo(worldentity &) override { return extra; }
};

TEST(EntityLabel, TypeNameThenTheGamesTextTruncatedToTheBuffer) {
    namedentities names;
    icliententities *saved = cliententities;
    cliententities = &names;
    worldentity e;
    const std::string longtext(300, 'x');
    struct labelcase {
        int type;
        const char *extra;
        std::string want;
    };
    const labelcase cases[] = {
        {ET_LIGHT, "", "@light"},
        {ET_SPOTLIGHT, "red", "@spotlight: red"},
        {ET_MAPMODEL, longtext.c_str(), ("@mapmodel: " + longtext).substr(0, 259)},
    };
    for (const labelcase &c : cases) {
        e.type = (uint8_t)c.type;
        names.extra = c.extra;
        EXPECT_EQ(describeentity(e), c.want);
    }
    cliententities = saved;
}

glwindow *displaywindow = nullptr;

// Edit mode with entity editing on, a world of 1024 and a window of 128 that shows x and y 0..128
// one unit a pixel, looking down the z axis.
struct EntityDisplay : entityworldtest {
    bool savededit = ineditmode;
    int savedvars[4] = {entediting, showentradius, entmovingshadow, outline};
    int savedhover = hoveredentity, savedorient = entorient, savedfocus = focusentity;

    static void SetUpTestSuite() { displaywindow = opensuitewindow(128, 128); }
    static void TearDownTestSuite() { closesuitewindow(displaywindow); }
    void SetUp() override {
        if (!displaywindow) GTEST_SKIP() << "no display";
        entityworldtest::SetUp();
        ineditmode = true;
        entediting = 1;
        showentradius = entmovingshadow = 1;
        outline = 0;
        selectedentities.setsize(0);
        hoveredentity = entorient = focusentity = -1;
    }
    void TearDown() override {
        if (!displaywindow) return;
        selectedentities.setsize(0);
        hoveredentity = savedhover;
        entorient = savedorient;
        focusentity = savedfocus;
        ineditmode = savededit;
        int *vars[4] = {&entediting, &showentradius, &entmovingshadow, &outline};
        for (int i = 0; i < 4; i++) *vars[i] = savedvars[i];
        entityworldtest::TearDown();
    }

    // The entity display over a black screen, as the HUD pass draws it (lines, no depth writes); with
    // occluder the left half of the view is hidden behind a surface at height 500.
    std::vector<unsigned char> draw(bool moving, bool occluder = false) {
        glViewport(0, 0, displaywindow->w, displaywindow->h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 128, 0, 128, -1000, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_FOG);
        glDisable(GL_CULL_FACE);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        if (occluder) {
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glBegin(GL_QUADS);
            glVertex3f(0, 0, 500);
            glVertex3f(64, 0, 500);
            glVertex3f(64, 128, 500);
            glVertex3f(0, 128, 500);
            glEnd();
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
        glDepthMask(GL_FALSE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        drawentityselection(vec(0, 0, -1), moving);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDepthMask(GL_TRUE);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return displaywindow->read();
    }
    // Pixels of about that colour with x in x0..x1 (inclusive); world y up is the image's row 127 - y.
    static int count(const std::vector<unsigned char> &img, int r, int g, int b, int x0 = 0, int x1 = 127) {
        int n = 0;
        for (int y = 0; y < 128; y++)
            for (int x = x0; x <= x1; x++) {
                rgbpixel p = pixelat(img, 128, x, y);
                n += abs(p.r - r) <= 3 && abs(p.g - g) <= 3 && abs(p.b - b) <= 3;
            }
        return n;
    }
};

TEST_F(EntityDisplay, RadiusGuidesShowWhileShowentradiusIsSetAndDimWhereHidden) {
    int light = addlight(vec(64, 64, 0), 40, 255, 0, 0);
    selectedentities.add(light);
    std::vector<unsigned char> shown = draw(false, true);
    // In front of nothing the guides are in the light's colour; behind the surface they are grey.
    int red = count(shown, 255, 0, 0, 70), grey = count(shown, 64, 64, 64, 0, 58);
    EXPECT_GT(red, 40);
    EXPECT_GT(grey, 40);
    EXPECT_EQ(count(shown, 255, 0, 0, 0, 58), 0);
    EXPECT_EQ(count(shown, 64, 64, 64, 70), 0);
    EXPECT_GT(count(shown, 0, 40, 0), 0); // the selection box

    showentradius = 0;
    std::vector<unsigned char> hidden = draw(false, true);
    EXPECT_EQ(count(hidden, 255, 0, 0), 0);
    EXPECT_EQ(count(hidden, 64, 64, 64), 0);
    EXPECT_GT(count(hidden, 0, 40, 0), 0);

    // A light of radius 0 reaches everywhere: no circles.
    showentradius = 1;
    handler.ents[light]->attr1 = 0;
    EXPECT_EQ(count(draw(false), 255, 0, 0), 0);
}

TEST_F(EntityDisplay, SelectedThenHoveredBoxesAndTheMovingShadow) {
    int a = addentity(ET_SOUND, vec(20, 20, 0));
    int b = addentity(ET_SOUND, vec(100, 100, 0));
    int c = addentity(ET_PLAYERSTART, vec(64, 64, 0));
    selectedentities.add(a);
    selectedentities.add(b);
    std::vector<unsigned char> img = draw(true);
    EXPECT_EQ(focusentity, b); // it follows the entity drawn
    EXPECT_GT(count(img, 0, 40, 0, 0, 30), 0);
    EXPECT_GT(count(img, 0, 40, 0, 90), 0);
    EXPECT_EQ(count(img, 20, 20, 20), 0); // no shadow without a hovered entity

    hoveredentity = c;
    entorient = 5;
    img = draw(true);
    EXPECT_EQ(focusentity, c);
    // The shadow crosses the whole view along x and y through the hovered entity's box.
    EXPECT_GT(count(img, 20, 20, 20, 0, 10), 0);
    EXPECT_GT(count(img, 20, 20, 20, 120), 0);
    EXPECT_GT(count(img, 150, 0, 0), 0); // its hovered face, drawn wide
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1);

    const struct {
        const char *what;
        bool moving;
        int shadow;
    } quiet[] = {{"not moving", false, 1}, {"entmovingshadow 0", true, 0}};
    for (const auto &q : quiet) {
        entmovingshadow = q.shadow;
        img = draw(q.moving);
        EXPECT_EQ(count(img, 20, 20, 20), 0) << q.what;
        EXPECT_EQ(count(img, 150, 0, 0), 0) << q.what;
        EXPECT_GT(count(img, 0, 40, 0, 60, 68), 0) << q.what;
    }

    // With entity editing off nothing is drawn and the focus stays.
    entediting = 0;
    focusentity = -1;
    img = draw(true);
    EXPECT_EQ(count(img, 0, 0, 0), 128 * 128);
    EXPECT_EQ(focusentity, -1);
}

TEST_F(EntityDisplay, GuidesOfEachKind) {
    // Cyan pixels are counted at a probe point away from the entity box at (64, 64).
    struct guidecase {
        const char *what;
        int type, attr1, attr2, attr3;
        int px, py; // probe (world x, y), with cyan expected within 2 pixels
        bool drawn;
    };
    const guidecase cases[] = {
        {"sound: circles of radius attr2", ET_SOUND, 0, 30, 0, 94, 64, true},
        {"sound of radius 0", ET_SOUND, 0, 0, 0, 94, 64, false},
        {"envmap: circles of attr1", ET_ENVMAP, 20, 0, 0, 84, 64, true},
        {"mapmodel trigger circle of 12", ET_MAPMODEL, 0, 0, 3, 76, 64, true},
        {"mapmodel trigger circle of 20 (solid trigger)", ET_MAPMODEL, 0, 0, 9, 84, 64, true},
        {"particles draw nothing", ET_PARTICLES, 0, 30, 30, 94, 64, false},
    };
    for (const guidecase &c : cases) {
        for (int i = 0; i < handler.ents.length(); i++) delete handler.ents[i];
        handler.ents.setsize(0);
        selectedentities.setsize(0);
        int i = addentity(c.type, vec(64, 64, 0));
        worldentity &e = *handler.ents[i];
        e.attr1 = (int16_t)c.attr1;
        e.attr2 = (int16_t)c.attr2;
        e.attr3 = (int16_t)c.attr3;
        selectedentities.add(i);
        std::vector<unsigned char> img = draw(false);
        int near = 0;
        for (int y = 127 - c.py - 2; y <= 127 - c.py + 2; y++)
            for (int x = c.px - 2; x <= c.px + 2; x++) {
                rgbpixel p = pixelat(img, 128, x, y);
                near += p.r < 10 && p.g > 240 && p.b > 240;
            }
        EXPECT_EQ(near > 0, c.drawn) << c.what;
    }
}

TEST_F(EntityDisplay, APairedSpotlightDrawsItsConeFromTheLight) {
    int light = addlight(vec(20, 64, 0), 80);
    int spot = addentity(ET_SPOTLIGHT, vec(60, 64, 0));
    handler.ents[spot]->attr1 = 20;
    attachnearest(*handler.ents[spot]);
    ASSERT_EQ(handler.ents[spot]->attached, handler.ents[light]);
    selectedentities.add(spot);
    std::vector<unsigned char> img = draw(false);
    // The ring sits 80 cos 20 = 75 along the axis from the light; the cone's lines run there.
    auto cyanat = [&](int x) {
        int n = 0;
        for (int y = 0; y < 128; y++) {
            rgbpixel p = pixelat(img, 128, x, y);
            n += p.r < 10 && p.g > 240 && p.b > 240;
        }
        return n;
    };
    EXPECT_GT(cyanat(95), 0);
    EXPECT_GT(cyanat(40), 0);
    EXPECT_EQ(cyanat(110), 0); // nothing beyond the ring
    // Unpaired, it has no guide.
    detachentity(*handler.ents[spot]);
    img = draw(false);
    EXPECT_EQ(cyanat(95), 0);
}

} // namespace
