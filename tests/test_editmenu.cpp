// The editing menu of data/menus.cfg: what its buttons run.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/command.h"
#include "core/engine.h"
#include "fakegui.h"
#include "ui/gui.h"
#include "ui/ui.h"

namespace {

// Answers every button with a roll-over, which leaves the button's action in guirolloveraction
// before the next widget is added.
struct buttonrecorder : silentgui {
    std::map<std::string, std::string> actions; // by button text
    std::string pending;
    void take() {
        if (pending.empty()) return;
        const char *a = aliasvalue("guirolloveraction");
        actions[pending] = a ? a : "";
        pending.clear();
    }
    int addbutton(const char *text, int, const char *) override {
        take();
        pending = text;
        return hitrollover;
    }
    void closegui() override { take(); }
};

TEST(EditMenu, OffersEveryEngineEntityTypeAndTheTextureBrowser) {
    ASSERT_TRUE(runcfgfile("data/menus.cfg"));
    showgui("editing");
    ASSERT_STREQ(topmenu(), "editing");
    buttonrecorder g;
    scriptmenucallback()->fillgui(g, true);
    guipopn(0);
    runqueuedguiactions();

    const char *types[] = {"light", "mapmodel", "playerstart", "envmap", "particles", "sound", "spotlight"};
    for (const char *t : types) {
        ASSERT_EQ(g.actions.count(t), 1u) << t;
        EXPECT_EQ(g.actions[t].rfind(std::string("newent ") + t, 0), 0u) << g.actions[t];
    }
    EXPECT_EQ(g.actions["light"], "newent light 128 255 255 255");
    EXPECT_EQ(g.actions["texture browser"], "showtexgui 1");
    // Every button runs a command this program has.
    const std::set<std::string> entitycommands = {"newent", "delent", "entcopy", "entpaste"};
    std::set<std::string> used;
    for (const auto &b : g.actions) {
        std::string command = b.second.substr(0, b.second.find(' '));
        used.insert(command);
        EXPECT_TRUE(hasident(command.c_str())) << b.first << ": " << b.second;
    }
    for (const std::string &c : entitycommands) EXPECT_EQ(used.count(c), 1u) << c;
}

} // namespace
