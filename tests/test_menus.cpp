// Script menus (the stack, the menu commands, queued actions) and the gui's mouse and key input,
// driven through a recording gui in place of the real panel.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/engine.h"
#include "ui/gui.h"
#include "ui/ui.h"
#include "world/dynent.h"

namespace {

// Records what a menu adds and answers the hit flags a test gives each widget text.
struct recordinggui : g3d_gui {
    std::vector<std::string> calls;
    std::map<std::string, int> hits; // by text (or "slider" / "field:name")
    int slidervalue = -1;            // written into the next slider when >= 0
    std::string sliderlabel;
    const char *commitfield = nullptr; // the field that reports a commit
    std::string committext;
    int opentab = -1, openstart = -1;

    int hit(const std::string &key) {
        auto i = hits.find(key);
        return i == hits.end() ? 0 : i->second;
    }
    void opengui(int starttime, float, int *tab, bool) override {
        openstart = starttime;
        opentab = tab ? *tab : -1;
        calls.push_back("open");
    }
    void closegui() override { calls.push_back("close"); }
    int addtext(const char *text, int colour, const char *icon) override {
        calls.push_back(formatted("text %s %06X %s", text, colour, icon ? icon : "-"));
        return hit(text);
    }
    int addbutton(const char *text, int colour, const char *icon) override {
        calls.push_back(formatted("button %s %06X %s", text, colour, icon ? icon : "-"));
        return hit(text);
    }
    void addbackground(int, int, int) override { calls.push_back("background"); }
    void beginlist() override { calls.push_back("begin"); }
    void endlist() override { calls.push_back("end"); }
    void addtab(const char *name, int) override { calls.push_back(std::string("tab ") + (name ? name : "-")); }
    int addtitle(const char *text, int, const char *) override {
        calls.push_back(std::string("title ") + text);
        return hit(text);
    }
    int addimage(gltexture *, float, bool) override {
        calls.push_back("image");
        return 0;
    }
    int addthumbnail(gltexture *, float) override { return 0; }
    void addslider(int &value, int vmin, int vmax, int, const char *label) override {
        calls.push_back(formatted("slider %d %d..%d", value, vmin, vmax));
        sliderlabel = label ? label : "";
        if (slidervalue >= 0) value = slidervalue;
    }
    void addseparator() override { calls.push_back("bar"); }
    void addprogress(float) override {}
    void addminsize(int) override {}
    void addgap(int) override {}
    const char *addfield(const char *name, int, int maxlength, const char *initial) override {
        calls.push_back(formatted("field %s %d [%s]", name, maxlength, initial));
        if (commitfield && !strcmp(commitfield, name)) return committext.c_str();
        return nullptr;
    }
    static std::string formatted(const char *fmt, ...) __attribute__((format(printf, 1, 2))) {
        fixedstring buf;
        va_list args;
        va_start(args, fmt);
        vformatstr(buf, fmt, args);
        va_end(args);
        return buf;
    }
};

// Fills the top menu once in each pass, like the frame's gui pass.
void fillboth(recordinggui &g) {
    scriptmenucallback()->fillgui(g, true);
    g.calls.clear();
    scriptmenucallback()->fillgui(g, false);
}

bool consolehas(const std::string &text, int lines = 20) {
    for (int i = 0; i < lines && i < consolelines.length(); i++)
        if (std::string(consolelines[i]).find(text) != std::string::npos) return true;
    return false;
}

int aliasint(const char *name) {
    const char *v = aliasvalue(name);
    return v ? atoi(v) : -12345;
}

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        guipopn(0);
        runqueuedguiactions();
        gui2d = 0;
        runscript("newgui kma [guibutton one [kmaran = 1]]; newgui kmb [guibutton two [showgui kmc]]; newgui kmc [guitext three]");
        runscript("kmaran = 0");
    }
    void TearDown() override {
        guipopn(0);
        runqueuedguiactions();
        gui2d = 0;
    }
};

TEST_F(Menus, StackShowAgainAndClear) {
    runscript("showgui kma; showgui kmb; showgui kmc");
    EXPECT_EQ(openmenucount(), 3);
    EXPECT_STREQ(topmenu(), "kmc");
    // An unknown name changes nothing.
    runscript("showgui kmnosuchmenu");
    EXPECT_EQ(openmenucount(), 3);
    // Showing one already open closes those above it; it opens on its first tab, animated afresh.
    realmillis = 5000;
    runscript("showgui kma");
    EXPECT_EQ(openmenucount(), 1);
    recordinggui g;
    scriptmenucallback()->fillgui(g, true);
    EXPECT_EQ(g.opentab, 1);
    EXPECT_EQ(g.openstart, 5000);
    ASSERT_GE(g.calls.size(), 2u);
    EXPECT_EQ(g.calls[1], "tab kma"); // the first tab is named after the menu

    runscript("showgui kmb; showgui kmc");
    realmillis = 6000;
    char *one = runscriptret("cleargui 1");
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one, "1");
    freestring(one);
    EXPECT_EQ(openmenucount(), 2);
    EXPECT_STREQ(topmenu(), "kmb");
    scriptmenucallback()->fillgui(g, true);
    EXPECT_EQ(g.openstart, 6000);
    char *closed = runscriptret("cleargui");
    ASSERT_NE(closed, nullptr);
    EXPECT_STREQ(closed, "2");
    freestring(closed);
    EXPECT_EQ(openmenucount(), 0);
}

TEST_F(Menus, ClicksQueueAndCloseUnlessAMenuOpens) {
    struct {
        const char *menu, *button;
        int openafter;
        const char *top;
    } cases[] = {
        {"kma", "one", 0, nullptr}, // an action that opens nothing closes every menu
        {"kmb", "two", 2, "kmc"},    // one that opens a menu keeps them open
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.menu);
        guipopn(0);
        showgui(c.menu);
        recordinggui g;
        g.hits[c.button] = hitrollover | hitreleased;
        fillboth(g);
        // Nothing runs inside the pass.
        EXPECT_EQ(aliasint("kmaran"), 0);
        runqueuedguiactions();
        EXPECT_EQ(aliasint("kmaran"), c.openafter ? 0 : 1);
        runscript("kmaran = 0");
        EXPECT_EQ(openmenucount(), c.openafter);
        if (c.top) {
            EXPECT_STREQ(topmenu(), c.top);
        }
    }

    // guistayopen keeps the menu; rollover sets the rollover aliases; an empty action runs the text.
    guipopn(0);
    runscript("newgui kmstay [guistayopen [guibutton stay [kmaran = 2]]; guibutton [kmaran = 3]]");
    showgui("kmstay");
    recordinggui g;
    g.hits["stay"] = hitrollover | hitreleased;
    g.hits["kmaran = 3"] = hitrollover;
    fillboth(g);
    runqueuedguiactions();
    EXPECT_EQ(aliasint("kmaran"), 2);
    EXPECT_EQ(openmenucount(), 1);
    EXPECT_STREQ(aliasvalue("guirollovername"), "kmaran = 3");
    EXPECT_STREQ(aliasvalue("guirolloveraction"), "");
    g.hits["kmaran = 3"] = hitrollover | hitreleased;
    fillboth(g);
    runqueuedguiactions();
    EXPECT_EQ(aliasint("kmaran"), 3);
    EXPECT_EQ(openmenucount(), 0);
}

TEST_F(Menus, ButtonIconsAndTextColours) {
    runscript("newgui kmicons [guibutton a [showgui x]; guibutton b [echo]; guibutton c [] own; guitext d; guitext e pic; guititle f]");
    showgui("kmicons");
    recordinggui g;
    fillboth(g);
    std::vector<std::string> want = {"open", "tab kmicons", "button a FFFFFF menu", "button b FFFFFF action", "button c FFFFFF own",
                                     "text d DDFFDD info", "text e FFFFFF pic", "title f", "close"};
    EXPECT_EQ(g.calls, want);
}

TEST_F(Menus, AssignmentsOfSlidersRadiosAndCheckBoxes) {
    runscript("kmcheck = 0; kmlist = 7; kmradio = 3");
    struct {
        const char *menu, *hitbutton;
        int slider;
        const char *alias;
        int want;
    } cases[] = {
        {"guicheckbox box kmcheck 1 0", "box", -1, "kmcheck", 1},
        {"guicheckbox box kmcheck 1 0", "box", -1, "kmcheck", 0}, // and off again
        {"guicheckbox box kmcheck 0 0", "box", -1, "kmcheck", 1}, // on and off both 0: a click sets 1
        {"guiradio r kmradio 3", "r", -1, "kmradio", 3},          // already equal: nothing queued
        {"guiradio r kmradio 4", "r", -1, "kmradio", 4},
        {"guilistslider kmlist [1 5 10]", nullptr, 0, "kmlist", 1},
        {"guislider kmlist 0 100", nullptr, 42, "kmlist", 42},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.menu);
        fixedstring def;
        formatstr(def, "newgui kmw [%s]", c.menu);
        runscript(def);
        showgui("kmw");
        recordinggui g;
        if (c.hitbutton) g.hits[c.hitbutton] = hitrollover | hitreleased;
        g.slidervalue = c.slider;
        fillboth(g);
        runqueuedguiactions();
        EXPECT_EQ(aliasint(c.alias), c.want);
        // Assignments never close the menus.
        EXPECT_EQ(openmenucount(), 1);
        guipopn(0);
    }

    // A list slider over 1 5 10 on a value of 7 sits at index 2 and is labelled 7.
    runscript("kmlist = 7; newgui kmw [guilistslider kmlist [1 5 10] [kmaran = 9]]");
    showgui("kmw");
    recordinggui g;
    fillboth(g);
    EXPECT_EQ(g.calls[2], "slider 2 0..2");
    EXPECT_EQ(g.sliderlabel, "7");
    runqueuedguiactions();
    EXPECT_EQ(aliasint("kmaran"), 0);
    g.slidervalue = 1;
    fillboth(g);
    runqueuedguiactions();
    EXPECT_EQ(aliasint("kmlist"), 5);
    EXPECT_EQ(aliasint("kmaran"), 9); // the action runs after the assignment

    // A slider with max 0 takes the variable's own range; a missing variable shows 0, assigns nothing.
    runscript("newgui kmw [guislider menudistance; guislider kmnosuchvar 0 10]");
    showgui("kmw");
    recordinggui v;
    v.slidervalue = 50;
    fillboth(v);
    EXPECT_EQ(v.calls[2], "slider 40 16..256");
    EXPECT_EQ(v.calls[3], "slider 0 0..10");
    runqueuedguiactions();
    EXPECT_EQ(varvaluebyname("menudistance"), 50);
    EXPECT_FALSE(hasident("kmnosuchvar"));
    setvarbyname("menudistance", 40, false);
}

TEST_F(Menus, FieldCommitSetsTheAliasAndRunsItsActionAtOnce) {
    runscript("kmfield = hello; newgui kmf [guifield kmfield 0 [kmaran = (+ $kmaran 1)] [kmrefreshed = 1]]");
    runscript("kmrefreshed = 0");
    showgui("kmf");
    recordinggui g;
    scriptmenucallback()->fillgui(g, true);
    EXPECT_EQ(g.calls[2], "field kmfield 12 []"); // layout: empty, maximum 12
    EXPECT_EQ(aliasint("kmrefreshed"), 0);
    g.calls.clear();
    g.commitfield = "kmfield";
    g.committext = "typed";
    scriptmenucallback()->fillgui(g, false);
    EXPECT_EQ(g.calls[2], "field kmfield 12 [hello]");
    EXPECT_EQ(aliasint("kmrefreshed"), 1);
    EXPECT_STREQ(aliasvalue("kmfield"), "typed");
    EXPECT_EQ(aliasint("kmaran"), 1); // in the same pass, not queued
}

TEST_F(Menus, BadMenusAreToldOnceAndStayBounded) {
    // A menu that opens itself from its contents.
    runscript("newgui kmself [guitext hi; showgui kmself; cleargui]");
    showgui("kmself");
    recordinggui g;
    for (int i = 0; i < 3; i++) fillboth(g);
    EXPECT_EQ(openmenucount(), 1);
    EXPECT_TRUE(consolehas("menu kmself runs showgui from its contents"));
    int told = 0;
    for (int i = 0; i < consolelines.length() && i < 30; i++)
        if (strstr(consolelines[i], "kmself")) told++;
    EXPECT_EQ(told, 1);
    guipopn(0);

    // Thousands of items: the first MAXMENUITEMS are shown, with one line.
    runscript("newgui kmhuge [loop i 5000 [guibutton (concat item $i) []]]");
    showgui("kmhuge");
    recordinggui h;
    fillboth(h);
    EXPECT_EQ((int)h.calls.size(), MAXMENUITEMS + 3);
    EXPECT_TRUE(consolehas("menu kmhuge has more than"));
    guipopn(0);

    // Scripts opening menu after menu stop at the limit.
    runscript("loop i 300 [newgui (concatword kmmany $i) [guitext x]; showgui (concatword kmmany $i)]");
    EXPECT_EQ(openmenucount(), (int)MAXOPENMENUS);
    EXPECT_TRUE(consolehas("too many menus open"));
    // Menu commands outside a menu do nothing.
    runscript("guitext lost; guibutton lost [kmaran = 5]");
    runqueuedguiactions();
    EXPECT_EQ(aliasint("kmaran"), 0);
}

TEST_F(Menus, PlacedAheadAndClosedByWalkingAwayIn3DOnly) {
    dynent body;
    dynent *oldcamera = cameraent, *oldplayer = localplayer;
    cameraent = localplayer = &body;
    body.position = vec(100, 100, 14);
    body.yaw = 90;
    vec at;
    guiworldpos(at);
    EXPECT_NEAR(at.x, 140, 1e-3); // menudistance ahead, one unit above the feet
    EXPECT_NEAR(at.y, 100, 1e-3);
    EXPECT_NEAR(at.z, 1, 1e-3);

    for (int flat = 0; flat <= 1; flat++) {
        SCOPED_TRACE(flat);
        gui2d = flat;
        body.position = vec(100, 100, 14);
        showgui("kma");
        int queued = queuedguicount();
        guiautoclosecheck();
        EXPECT_EQ(queuedguicount(), queued + 1);
        body.position = vec(140, 100 + 115, 14); // under 120 from the menu: still open
        guiautoclosecheck();
        EXPECT_EQ(openmenucount(), 1);
        body.position = vec(140, 100 + 125, 14);
        guiautoclosecheck();
        EXPECT_EQ(openmenucount(), flat ? 1 : 0);
        guipopn(0);
    }
    cameraent = oldcamera;
    localplayer = oldplayer;
}

TEST_F(Menus, AssignQueuesOnlyForVariablesAndAliases) {
    runscript("kmassign = 1");
    queuemenuassign("kmassign", 5, "kmaran = 4");
    queuemenuassign("kmnosuchthing", 5, "kmaran = 8"); // dropped with its action
    queuemenuassign("echo", 5, "kmaran = 8");
    runqueuedguiactions();
    EXPECT_EQ(aliasint("kmassign"), 5);
    EXPECT_EQ(aliasint("kmaran"), 4);
}

class GuiInput : public ::testing::Test {
protected:
    void SetUp() override {
        gui2d = 0;
        editfieldpos = -1;
        editfieldname[0] = '\0';
        hoveredgui = nullptr;
        inputguishown = false;
        guicursorcenter();
    }
    void TearDown() override { SetUp(); }
};

TEST_F(GuiInput, CursorMovesOnlyIn2DWithAnInputPanel) {
    inputguishown = true;
    EXPECT_FALSE(guicursormove(250, 0)); // 3D: the view turns
    gui2d = 1;
    inputguishown = false;
    EXPECT_FALSE(guicursormove(250, 0));
    inputguishown = true;
    EXPECT_TRUE(guicursormove(125, -100));
    float x, y;
    guicursor(x, y);
    EXPECT_FLOAT_EQ(x, 0.75f);
    EXPECT_FLOAT_EQ(y, 0.3f);
    EXPECT_TRUE(guicursormove(250, -1000));
    guicursor(x, y);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, 0.0f);
    gui2d = 0;
    guicursor(x, y);
    EXPECT_FLOAT_EQ(x, 0.5f);
}

TEST_F(GuiInput, RightReleaseOverAPanelClosesTheTopMenuOnly) {
    runscript("newgui kmr1 [guitext a]; newgui kmr2 [guitext b]; showgui kmr1; showgui kmr2");
    EXPECT_FALSE(guikey(-3, false, 0)); // over nothing: nothing closes, the key goes on
    EXPECT_EQ(openmenucount(), 2);
    gui panel;
    hoveredgui = &panel;
    EXPECT_TRUE(guikey(-3, true, 0));
    EXPECT_EQ(openmenucount(), 2);
    EXPECT_TRUE(guikey(-3, false, 0));
    EXPECT_EQ(openmenucount(), 1);
    EXPECT_STREQ(topmenu(), "kmr1");
    // Left button: state and bits, consumed while over a panel.
    EXPECT_TRUE(guikey(-1, true, 0));
    EXPECT_TRUE(guileftdown);
    EXPECT_TRUE(guimousebits & hitpressed);
    hoveredgui = nullptr;
    EXPECT_FALSE(guikey(-1, false, 0));
    EXPECT_FALSE(guileftdown);
    EXPECT_TRUE(guimousebits & hitreleased);
    guimousebits = 0;
    guipopn(0);
}

TEST_F(GuiInput, FieldEditingKeys) {
    struct {
        const char *start;
        int pos, max, code, character;
        const char *want;
        int wantpos;
        bool taken;
    } cases[] = {
        {"abcdefghijkl", 12, 12, 'x', 'x', "abcdefghijkl", 12, true}, // full: ignored at the end
        {"abcdefghijkl", 3, 12, 'x', 'x', "abcdefghijkl", 3, true},   // and anywhere else
        {"abc", 1, 12, 'x', 'x', "axbc", 2, true},
        {"abc", 0, 12, 8, 0, "abc", 0, true}, // backspace at 0: nothing, still taken
        {"abc", 2, 12, 8, 0, "ac", 1, true},
        {"abc", 1, 12, 127, 0, "ac", 1, true},
        {"abc", 3, 12, 127, 0, "abc", 3, true},
        {"abc", 3, 12, 275, 0, "abc", 3, true},
        {"abc", 3, 12, 9, 0, "abc", 3, true},
        {"abc", 0, 12, 276, 0, "abc", 0, true},
        {"abc", 2, 12, 278, 0, "abc", 0, true},
        {"abc", 0, 12, 279, 0, "abc", 3, true},
        {"abc", 9, 12, 276, 0, "abc", 2, true},   // a cursor past the end is first brought back
        {"abc", 1, 12, 'a', 0x10C, "abc", 1, true}, // a control byte is not inserted
        {"abc", 1, 12, 282, 0, "abc", 1, false},  // F1 is not the field's
        {"abc", 1, 12, 13, 0, "abc", -2, false},  // Enter commits and still reaches the bindings
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " code " << c.code);
        copystring(editfieldtext, c.start);
        copystring(editfieldname, "f");
        editfieldpos = c.pos;
        editfieldmax = c.max;
        EXPECT_EQ(guikey(c.code, true, c.character), c.taken);
        EXPECT_STREQ(editfieldtext, c.want);
        EXPECT_EQ(editfieldpos, c.wantpos);
        if (c.taken) {
            EXPECT_TRUE(guikey(c.code, false, c.character)); // the release is taken too
        }
    }
    editfieldpos = -1;
    EXPECT_FALSE(guikey('x', true, 'x')); // no field: every key goes on
}

} // namespace
