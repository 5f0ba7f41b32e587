// Gui layout and widgets: measurements of the layout pass, where panels stand and what is under the
// cursor, widget hit flags, sliders and fields in the draw pass, and what each widget draws.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/engine.h"
#include "glwindow.h"
#include "ui/gui.h"
#include "ui/ui.h"
#include "world/dynent.h"

namespace {

// A panel whose widgets are a function, filled like the script menus fill theirs.
struct testpanel : g3d_callback {
    std::function<void(g3d_gui &)> body;
    int *tab = nullptr;
    int start = -100000; // long open: full size
    float basescale = 0.03f;
    void fillgui(g3d_gui &g, bool) override {
        g.opengui(start, basescale, tab, true);
        if (body) body(g);
        g.closegui();
    }
};

// The layout pass alone: needs no GL.
void layout(testpanel &p, gui &g) {
    hoveredgui = nullptr;
    clearguilists();
    g.callback = &p;
    layoutpass = true;
    p.fillgui(g, true);
    layoutpass = false;
}

// Known metrics without an image: glyphs advance 11, space 16, lines 64 high.
struct measurefont {
    bitmapfont *saved = curfont;
    measurefont() {
        testing::internal::CaptureStdout();
        runscript("font guimeasure \"data/no_such_gui_font.png\" 16 64 0 0 0 0");
        for (int c = 33; c <= 126; c++) {
            fixedstring line;
            formatstr(line, "fontchar %d 0 10 0", (c - 33) * 16);
            runscript(line);
        }
        testing::internal::GetCapturedStdout();
        usefont("guimeasure");
    }
    ~measurefont() { curfont = saved; }
};

struct GuiLayout : testing::Test {
    measurefont font;
    int saved2d = gui2d, savedautotab = guiautotab;
    dynent *savedcamera = cameraent;
    void TearDown() override {
        gui2d = saved2d;
        guiautotab = savedautotab;
        cameraent = savedcamera;
        clearguilists();
        hoveredgui = nullptr;
    }
};

TEST_F(GuiLayout, WidgetSizesInVerticalAndHorizontalLists) {
    // Each case fills one nested list (depth 1, horizontal) or the top-level list (vertical).
    struct sizecase {
        const char *what;
        std::function<void(g3d_gui &)> widget;
        int w, h;   // in the vertical top-level list
        int hw, hh; // in a horizontal list
    } cases[] = {
        {"text", [](g3d_gui &g) { g.addtext("abc", 0xFFFFFF); }, 33, 64, 33, 64},
        {"icon only", [](g3d_gui &g) { g.addbutton("", 0xFFFFFF, "action"); }, 60, 64, 60, 64},
        {"icon and text", [](g3d_gui &g) { g.addbutton("ab", 0xFFFFFF, "action"); }, 60 + 10 + 22, 64, 92, 64},
        {"title", [](g3d_gui &g) { g.addtitle("abcd", 0xFFFFFF); }, 44, 64, 44, 64},
        {"image", [](g3d_gui &g) { g.addimage(nullptr, 1.5f, false); }, 192, 192, 192, 192},
        {"image scale 0", [](g3d_gui &g) { g.addimage(nullptr, 0, false); }, 128, 128, 128, 128},
        {"slider", [](g3d_gui &g) {
             int v = 3;
             g.addslider(v, 0, 10, 0xFFFFFF);
         }, 0, 64, 64, 0},
        {"progress", [](g3d_gui &g) { g.addprogress(0.5f); }, 0, 64, 64, 0},
        {"separator", [](g3d_gui &g) { g.addseparator(); }, 0, 64, 64, 0},
        {"field", [](g3d_gui &g) { g.addfield("f", 0xFFFFFF, 12, "x"); }, 11 * 12 + 16, 64, 148, 64},
        {"field past 259", [](g3d_gui &g) { g.addfield("f", 0xFFFFFF, 5000, "x"); }, 11 * 259 + 16, 64, 11 * 259 + 16, 64},
        {"gap", [](g3d_gui &g) { g.addgap(2); }, 0, 128, 32, 0},
        {"minsize", [](g3d_gui &g) { g.addminsize(3); }, 48, 0, 0, 192},
        {"background", [](g3d_gui &g) { g.addbackground(0xFF0000); }, 0, 0, 0, 0},
        // Sizes from scripts are limited rather than overflowing.
        {"image huge scale", [](g3d_gui &g) { g.addimage(nullptr, 1e30f, false); }, 1 << 20, 1 << 20, 1 << 20, 1 << 20},
        {"gap negative", [](g3d_gui &g) { g.addgap(-5); }, 0, 0, 0, 0},
        {"minsize huge", [](g3d_gui &g) { g.addminsize(1 << 30); }, 4096 * 16, 0, 0, 4096 * 64},
    };
    for (auto &c : cases) {
        testpanel p;
        gui g;
        p.body = [&](g3d_gui &gg) {
            c.widget(gg);
            gg.beginlist();
            c.widget(gg);
            gg.endlist();
        };
        layout(p, g);
        ASSERT_EQ(guilists.length(), 2) << c.what;
        EXPECT_EQ(guilists[1].w, c.hw) << c.what;
        EXPECT_EQ(guilists[1].h, c.hh) << c.what;
        // The top-level list holds the widget and, below it, the horizontal list.
        EXPECT_EQ(guilists[0].w, std::max(c.w, c.hw)) << c.what;
        EXPECT_EQ(guilists[0].h, std::max(192, c.h + c.hh)) << c.what;
    }
}

TEST_F(GuiLayout, NestedRowsTakeTheirTallestWidgetAndPanelsAreAtLeast192High) {
    testpanel p;
    gui g;
    p.body = [](g3d_gui &gg) {
        gg.addtext("a", 0xFFFFFF);
        gg.beginlist();
        gg.addtext("bb", 0xFFFFFF);
        gg.addimage(nullptr, 2, false); // 256 x 256
        gg.addtext("c", 0xFFFFFF);
        gg.endlist();
        gg.addtext("d", 0xFFFFFF);
    };
    layout(p, g);
    ASSERT_EQ(guilists.length(), 2);
    EXPECT_EQ(guilists[1].parent, 0);
    EXPECT_EQ(guilists[1].w, 22 + 256 + 11);
    EXPECT_EQ(guilists[1].h, 256);
    EXPECT_EQ(guilists[0].w, 289);
    EXPECT_EQ(guilists[0].h, 64 + 256 + 64);
    EXPECT_EQ(g.firstlist, 0);

    testpanel one;
    gui g1;
    one.body = [](g3d_gui &gg) { gg.addtext("a", 0xFFFFFF); };
    layout(one, g1);
    EXPECT_EQ(guilists[0].h, 192);
}

TEST_F(GuiLayout, TabsMeasureTheTallestAndAutotabStartsNumberedTabs) {
    int tab = 1;
    testpanel p;
    gui g;
    p.tab = &tab;
    p.body = [](g3d_gui &gg) {
        gg.addtab("one", 0xFFDD88);
        for (int i = 0; i < 17; i++) gg.addtext("x", 0xFFFFFF); // 17 * 64 = 1088 > 16 * 64
        gg.addtext("y", 0xFFFFFF);
    };
    guiautotab = 16;
    layout(p, g);
    // The 18th line went to tab "2", opened when 1088 units were used.
    EXPECT_EQ(guifill.tpos, 2);
    EXPECT_EQ(guilists[0].h, 17 * 64);
    EXPECT_EQ(guifill.tx, (33 - 24 + 112) + (11 - 24 + 112));
    EXPECT_EQ(tab, 1);

    // The current tab is kept within 1..the number of tabs.
    tab = 9;
    layout(p, g);
    EXPECT_EQ(tab, 2);

    // A panel given a tab pointer that starts with a widget has no tabs.
    testpanel q;
    gui gq;
    q.tab = &tab;
    q.body = [](g3d_gui &gg) { gg.addtext("x", 0xFFFFFF); gg.addtab("late", 0xFFFFFF); };
    tab = 1;
    layout(q, gq);
    EXPECT_EQ(guifill.tcurrent, nullptr);
}

TEST_F(GuiLayout, OpenAnimationGrowsOver300ms) {
    gui2d = 0;
    cameraent = nullptr;
    testpanel p;
    gui g;
    p.start = realmillis - 150;
    layout(p, g);
    EXPECT_NEAR(g.scale.x, 0.015f, 1e-6f);
    p.start = realmillis - 300;
    layout(p, g);
    EXPECT_NEAR(g.scale.z, 0.03f, 1e-6f);
}

TEST_F(GuiLayout, ThreeDPanelsUnderTheCrosshairButNotBehindTheCamera) {
    gui2d = 0;
    dynent cam;
    cam.position = vec(0, 0, 0);
    cameraent = &cam;
    vec savedaim = aimpoint;
    struct aimcase {
        vec aim;
        bool hovered;
        float hitx, hity;
    } cases[] = {
        {vec(0, 200, 0), true, 0, 0},            // straight at the origin (the content's bottom edge)
        {vec(0, 200, 3), true, 0, -50},          // 1.5 world units up at the plane: 50 gui units up
        {vec(-3, 200, 1.5f), true, 50, -25},     // gui x runs towards world -x when facing +y
        {vec(0, -200, 0), false, 0, 0},          // the panel is behind the camera
        {vec(0, 200, -3), false, 0, 0},          // below the panel
        {vec(300, 200, 0), false, 0, 0},         // far to the side
    };
    for (auto &c : cases) {
        aimpoint = c.aim;
        testpanel p;
        gui g;
        g.origin = vec(0, 100, 0);
        p.body = [](g3d_gui &gg) { gg.addminsize(50); }; // 800 units wide
        layout(p, g);
        EXPECT_EQ(hoveredgui == &g, c.hovered) << c.aim.x << " " << c.aim.y << " " << c.aim.z;
        if (c.hovered) {
            EXPECT_NEAR(guihitx, c.hitx, 0.5f) << c.aim.x;
            EXPECT_NEAR(guihity, c.hity, 0.5f) << c.aim.z;
        }
    }
    aimpoint = savedaim;
}

TEST_F(GuiLayout, TwoDPanelsAreCentredAndShrunkToFit) {
    gui2d = 1;
    float savedx = guicursorx, savedy = guicursory;
    SDL_Surface *savedscreen = screensurface;
    screensurface = nullptr;
    int savedw = scr_w, savedh = scr_h;
    scr_w = 1000;
    scr_h = 750;
    struct fitcase {
        int minsize; // character units, 16 wide
        bool shrunk;
    } cases[] = {{20, false}, {2000, true}};
    for (auto &c : cases) {
        testpanel p;
        gui g;
        int n = c.minsize;
        p.body = [n](g3d_gui &gg) { gg.addminsize(n); };
        guicursorx = 0.5f;
        guicursory = 0.5f;
        layout(p, g);
        int xsize = guilists[0].w;
        float framed = (xsize + 112) * g.scale.x;
        if (c.shrunk) EXPECT_NEAR(framed, 1.0f, 1e-4f);
        else EXPECT_NEAR(g.scale.x, 0.03f * 0.025f * 0.75f, 1e-7f);
        // The frame is 48 left and 64 right of the content: centred on the screen.
        EXPECT_NEAR(g.origin.x + (-xsize / 2 - 48) * g.scale.x, 1 - (g.origin.x + (xsize / 2 + 64) * g.scale.x), 1e-3f);
        // The cursor maps back through the same transform.
        EXPECT_NEAR(g.origin.x + guihitx * g.scale.x, 0.5f, 1e-5f);
        EXPECT_NEAR(g.origin.y + guihity * g.scale.y, 0.5f, 1e-5f);
        EXPECT_EQ(hoveredgui, &g);
        guicursorx = 0.99f;
        layout(p, g);
        EXPECT_EQ(hoveredgui == &g, c.shrunk) << c.minsize;
    }
    guicursorx = savedx;
    guicursory = savedy;
    screensurface = savedscreen;
    scr_w = savedw;
    scr_h = savedh;
}

TEST_F(GuiLayout, UnpairedListsAndThousandsOfItemsStayInBounds) {
    testpanel p;
    gui g;
    p.body = [](g3d_gui &gg) {
        for (int i = 0; i < 5000; i++) {
            gg.beginlist();
            gg.addtext("item", 0xFFFFFF);
        }
        gg.endlist(); // the rest are left open: closegui closes them
    };
    layout(p, g);
    EXPECT_EQ(guilists.length(), 5001);
    EXPECT_EQ(guifill.curdepth, -1);
    testpanel q;
    gui gq;
    q.body = [](g3d_gui &gg) {
        for (int i = 0; i < 10; i++) gg.endlist(); // more closes than opens
    };
    layout(q, gq);
    EXPECT_EQ(guifill.curdepth, -1);
}

// --- the draw pass, in a real window ---

struct GuiDraw : testing::Test {
    glwindow window;
    int saved2d = gui2d;
    float savedx = guicursorx, savedy = guicursory;
    void SetUp() override {
        if (!window.open(640, 480)) GTEST_SKIP() << "no display";
        gui2d = 1;
        editfieldpos = -1;
        editfieldname[0] = '\0';
    }
    void TearDown() override {
        gui2d = saved2d;
        guicursorx = savedx;
        guicursory = savedy;
        guileftdown = false;
        guimousebits = 0;
        editfieldpos = -1;
        editfieldname[0] = '\0';
        clearguilists();
        hoveredgui = nullptr;
        window.close();
    }
    // Both passes as the frame's gui pass runs them, with this frame's mouse bits.
    void frame(testpanel &p, gui &g, int bits = 0) {
        guimousebits = bits | (guileftdown ? hitheld : 0);
        layout(p, g);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 1, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        p.fillgui(g, false);
        guimousebits = 0;
    }
    // Puts the 2D cursor on a point given in the panel's gui units.
    static void pointat(const gui &g, float x, float y) {
        guicursorx = g.origin.x + x * g.scale.x;
        guicursory = g.origin.y + y * g.scale.y;
    }
};

// Where a widget's pen was in the draw pass, and the list it was in.
struct penpos {
    int x = 0, y = 0, listw = 0, listh = 0;
    void take() {
        if (layoutpass) return;
        x = guifill.curx;
        y = guifill.cury;
        listw = guifill.curw;
        listh = guifill.curh;
    }
};

TEST_F(GuiDraw, HitFlagsOnlyForTheWidgetUnderTheCursorInTheDrawPass) {
    testpanel p;
    gui g;
    penpos at;
    int texthit = -1, buttonhit = -1, layouthit = -1;
    p.body = [&](g3d_gui &gg) {
        int t = gg.addtext("text", 0xFFFFFF);
        at.take();
        int b = gg.addbutton("button", 0xFFFFFF, "action");
        if (layoutpass) layouthit = b;
        else {
            texthit = t;
            buttonhit = b;
        }
    };
    frame(p, g);
    // Anywhere along the button's row counts, not only over its text.
    pointat(g, at.x + at.listw - 1, at.y + guifonth() / 2);
    struct { int bits, want; } cases[] = {
        {0, hitrollover}, {hitpressed, hitrollover | hitpressed}, {hitreleased, hitrollover | hitreleased}};
    for (auto &c : cases) {
        frame(p, g, c.bits);
        EXPECT_EQ(buttonhit, c.want);
        EXPECT_EQ(texthit, 0);
        EXPECT_EQ(layouthit, 0);
    }
    pointat(g, at.x + at.listw + 5, at.y + guifonth() / 2); // past the right edge of the list
    frame(p, g, hitreleased);
    EXPECT_EQ(buttonhit, 0);
}

TEST_F(GuiDraw, SliderFollowsTheCursorAcrossTheList) {
    testpanel p;
    gui g;
    penpos at;
    int value = 3;
    p.body = [&](g3d_gui &gg) {
        gg.addminsize(1100 / guifontw() + 1);
        at.take();
        gg.addslider(value, 0, 10, 0xFFFFFF);
    };
    frame(p, g);
    struct { float along; bool down; int want; } cases[] = {
        {0.5f, true, 5}, {0.9999f, true, 10}, {0.0f, true, 0}, {0.3f, false, 0}};
    for (auto &c : cases) {
        guileftdown = c.down;
        pointat(g, at.x + c.along * at.listw, at.y + 10);
        frame(p, g);
        EXPECT_EQ(value, c.want) << c.along;
    }
    guileftdown = false;
}

TEST_F(GuiDraw, TabUnderTheCursorBecomesCurrentWithoutAClick) {
    int tab = 1;
    testpanel p;
    gui g;
    p.tab = &tab;
    int drawn2 = 0;
    guicursorx = guicursory = 0;
    p.body = [&](g3d_gui &gg) {
        gg.addtab("first", 0xFFDD88);
        gg.addtext("one", 0xFFFFFF);
        gg.addtab("second", 0xFFDD88);
        int before = guifill.cury;
        gg.addtext("two", 0xFFFFFF);
        if (!layoutpass && guifill.cury != before && guivisible()) drawn2++;
    };
    frame(p, g);
    EXPECT_EQ(tab, 1);
    // The second tab's left edge: the first tab's row width past the content's left.
    int left = -guilists[0].w / 2 + measuretext("first") + 88;
    pointat(g, left + 10, -guilists[0].h - 40);
    frame(p, g);
    EXPECT_EQ(tab, 2);
    frame(p, g);
    EXPECT_GT(drawn2, 0);
}

TEST_F(GuiDraw, FieldStartsCutToItsMaximumAndCommitsOnEnter) {
    testpanel p;
    gui g;
    penpos at;
    const char *committed = nullptr;
    std::string initial(20, 'a');
    initial[0] = 'b';
    p.body = [&](g3d_gui &gg) {
        at.take();
        const char *r = gg.addfield("name", 0xFFFFFF, 12, initial.c_str());
        if (!layoutpass) committed = r;
    };
    frame(p, g);
    pointat(g, at.x + 20, at.y + 5);
    frame(p, g, hitpressed);
    EXPECT_STREQ(editfieldname, "name");
    EXPECT_EQ(std::string(editfieldtext), initial.substr(0, 12));
    EXPECT_EQ(editfieldpos, 12);
    EXPECT_EQ(editfieldmax, 12);
    EXPECT_TRUE(editfieldkept);
    // Full: further characters are refused wherever the cursor is.
    for (int pos : {12, 0, 5}) {
        editfieldpos = pos;
        EXPECT_TRUE(guikey('z', true, 'z'));
        EXPECT_EQ(strlen(editfieldtext), 12u);
    }
    EXPECT_EQ(editfieldtext[0], 'b');
    // Holding the button over the field puts the cursor under the mouse: each glyph is 1 advance.
    guileftdown = true;
    int dw = guifontw();
    int third = at.x + dw / 2 + measuretext(editfieldtext, 3) + 1;
    pointat(g, float(third), at.y + 5);
    frame(p, g);
    EXPECT_EQ(editfieldpos, 3);
    guileftdown = false;
    EXPECT_TRUE(guikey(SDLK_BACKSPACE, true, 0));
    EXPECT_EQ(std::string(editfieldtext), "baaaaaaaaaa");
    editfieldpos = -2; // Enter
    frame(p, g);
    ASSERT_NE(committed, nullptr);
    EXPECT_STREQ(committed, "baaaaaaaaaa");
    EXPECT_EQ(editfieldpos, -1);
    EXPECT_STREQ(editfieldname, "");
}

TEST_F(GuiDraw, MissingIconWarnsOnceAndBadFractionsDrawNothingWrong) {
    testpanel p;
    gui g;
    p.body = [](g3d_gui &gg) {
        gg.addbutton("b", 0xFFFFFF, "no_such_gui_icon");
        gg.addprogress(NAN);
        gg.addprogress(-3);
        gg.addprogress(40);
    };
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++) frame(p, g);
    std::string out = testing::internal::GetCapturedStdout();
    size_t first = out.find("no_such_gui_icon");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("no_such_gui_icon", first + 1), std::string::npos) << out;
}

// Each widget kind leaves its mark: the panel drawn with the widget painted and with it masked out
// differs inside the widget's rectangle.
TEST_F(GuiDraw, EveryWidgetKindDraws) {
    gltexture *image = gettexture("data/kestm_logo_512_256a.png", 0, true, false);
    ASSERT_NE(image, fallbacktexture);
    struct kind {
        const char *name;
        std::function<void(g3d_gui &)> add;
        bool takesnospace;
    };
    int sliderv = 5;
    std::vector<kind> kinds = {
        {"background", [](g3d_gui &g) { g.addbackground(0x4080FF); }, true},
        {"text", [](g3d_gui &g) { g.addtext("Text line", 0xFFFFFF, "info"); }, false},
        {"title", [](g3d_gui &g) { g.addtitle("A title", 0xFFDD88); }, false},
        {"button", [](g3d_gui &g) { g.addbutton("A button", 0xFFFFFF, "action"); }, false},
        {"image", [image](g3d_gui &g) { g.addimage(image, 1, true); }, false},
        {"thumbnail", [image](g3d_gui &g) { g.addthumbnail(image, 1); }, false},
        {"slider", [&sliderv](g3d_gui &g) { g.addslider(sliderv, 0, 10, 0xFFDD88); }, false},
        {"progress", [](g3d_gui &g) { g.addprogress(0.6f); }, false},
        {"separator", [](g3d_gui &g) { g.addseparator(); }, false},
        {"field", [](g3d_gui &g) { g.addfield("f", 0xFFFFFF, 10, "field"); }, false},
    };
    std::vector<penpos> before(kinds.size()), after(kinds.size());
    int masked = -1;
    testpanel p;
    gui g;
    p.body = [&](g3d_gui &gg) {
        gg.addminsize(30);
        for (size_t i = 0; i < kinds.size(); i++) {
            before[i].take();
            if (int(i) == masked) glColorMask(0, 0, 0, 0);
            kinds[i].add(gg);
            glColorMask(1, 1, 1, 1);
            after[i].take();
        }
    };
    guicursorx = guicursory = 0; // off the panel
    window.clear(0, 0, 0);
    frame(p, g);
    std::vector<unsigned char> all = window.read();
    for (size_t i = 0; i < kinds.size(); i++) {
        masked = int(i);
        window.clear(0, 0, 0);
        frame(p, g);
        std::vector<unsigned char> without = window.read();
        masked = -1;
        // The widget's rectangle in pixels.
        float gx1 = float(before[i].x), gy1 = float(before[i].y);
        float gx2 = gx1 + before[i].listw, gy2 = kinds[i].takesnospace ? gy1 + before[i].listh : float(after[i].y);
        int x1 = int((g.origin.x + gx1 * g.scale.x) * window.w), y1 = int((g.origin.y + gy1 * g.scale.y) * window.h);
        int x2 = int((g.origin.x + gx2 * g.scale.x) * window.w), y2 = int((g.origin.y + gy2 * g.scale.y) * window.h);
        ASSERT_LT(x1, x2) << kinds[i].name;
        ASSERT_LT(y1, y2) << kinds[i].name;
        int changed = 0;
        for (int y = std::max(y1, 0); y < std::min(y2, window.h); y++)
            for (int x = std::max(x1, 0); x < std::min(x2, window.w); x++) {
                rgbpixel a = pixelat(all, window.w, x, y), b = pixelat(without, window.w, x, y);
                if (abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 24) changed++;
            }
        EXPECT_GT(changed, 10) << kinds[i].name << " in " << x1 << "," << y1 << " - " << x2 << "," << y2;
    }
    if (getenv("KM_GUI_SCREENSHOT")) {
        SDL_Surface *s = SDL_CreateRGBSurfaceFrom(all.data(), window.w, window.h, 24, window.w * 3, 0xFF, 0xFF00, 0xFF0000, 0);
        SDL_SaveBMP(s, getenv("KM_GUI_SCREENSHOT"));
        SDL_FreeSurface(s);
    }
}

} // namespace
