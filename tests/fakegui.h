// A panel that takes every widget and does nothing; tests override what they watch.
#ifndef KM_TEST_FAKEGUI_H
#define KM_TEST_FAKEGUI_H

#include "ui/gui.h"

// Lets menu code run without drawing or input: the widgets that return an int all answer 0, and
// the others leave no trace.
struct silentgui : g3d_gui {
    void opengui(int, float, int *, bool) override {}
    void closegui() override {}
    int addtext(const char *, int, const char *) override { return 0; }
    int addbutton(const char *, int, const char *) override { return 0; }
    void addbackground(int, int, int) override {}
    void addtab(const char *, int) override {}
    int addtitle(const char *, int, const char *) override { return 0; }
    int addimage(gltexture *, float, bool) override { return 0; }
    int addthumbnail(gltexture *, float) override { return 0; }
    // The value comes by reference but is left untouched, so a slider never changes its variable
    // here.
    void addslider(int &, int, int, int, const char *) override {}
    void addseparator() override {}
    void addprogress(float) override {}
    void addminsize(int) override {}
    void addgap(int) override {}
    // Answers null, not an empty string.
    const char *addfield(const char *, int, int, const char *) override { return nullptr; }
};

#endif
