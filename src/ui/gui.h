// The immediate-mode gui: the interface every panel is filled through, its one implementation and
// the state shared by layout, widgets, the render pass and the script menus.
#ifndef KM_GUI_H
#define KM_GUI_H

#include "../core/geom.h"
#include "../core/tools.h"

struct gltexture;

// Hit flags returned by the widgets.
enum { hitpressed = 1, hitreleased = 2, hitheld = 4, hitrollover = 8 };

// Filled twice a frame: once to measure (every widget returns 0), once to draw and hit-test. The
// slot order is shared with every caller; add operations only at the end.
struct g3d_gui {
    virtual ~g3d_gui() {}

    // starttime is a realmillis value (the open animation); tab null means the panel has no tabs.
    virtual void opengui(int starttime, float basescale, int *tab = nullptr, bool allowinput = true) = 0;
    virtual void closegui() = 0;
    virtual int addtext(const char *text, int colour, const char *icon = nullptr) = 0;
    virtual int addbutton(const char *text, int colour, const char *icon = nullptr) = 0;
    // Takes no space; the width and height are those of the list that many levels up (0: this one).
    virtual void addbackground(int colour, int levelw = 0, int levelh = 0) = 0;
    virtual void beginlist() {}
    virtual void endlist() {}
    virtual void addtab(const char *name, int colour) = 0; // null name: the tab's number
    virtual int addtitle(const char *text, int colour, const char *icon = nullptr) = 0;
    virtual int addimage(gltexture *t, float scale, bool overlaid) = 0; // scale 0 means 1
    virtual int addthumbnail(gltexture *t, float scale) = 0;
    // Changes value in place while it is dragged; a null label shows the value.
    virtual void addslider(int &value, int vmin, int vmax, int colour, const char *label = nullptr) = 0;
    virtual void addseparator() = 0;
    virtual void addprogress(float fraction) = 0; // 0..1
    virtual void addminsize(int size) = 0;        // in character units
    virtual void addgap(int size) = 0;            // in character units
    // The committed text when Enter was pressed in this field this frame (valid until the next
    // edit), else null.
    virtual const char *addfield(const char *name, int colour, int maxlength, const char *initial) = 0;

    int addtextformatted(const char *fmt, int colour, const char *icon, ...) __attribute__((format(printf, 2, 5)));
};

// The owner of a panel; queued with queuegui each frame the panel is wanted.
struct g3d_callback {
    virtual ~g3d_callback() {}
    // Exactly one opengui, the widgets, one closegui; the same widgets in both passes.
    virtual void fillgui(g3d_gui &g, bool layoutpass) = 0;
};

// One panel of this frame, kept by value in the frame's gui list.
class gui : public g3d_gui {
public:
    int firstlist = -1; // layout pass: the top-level list; draw pass: the next list to open
    vec origin;         // world position (3D) or screen position in 0..1 (2D)
    vec scale;          // gui units to world units or screen fractions
    float distance = 0; // from the camera when queued
    g3d_callback *callback = nullptr; // not owned

    void opengui(int starttime, float basescale, int *tab = nullptr, bool allowinput = true) override;
    void closegui() override;
    int addtext(const char *text, int colour, const char *icon = nullptr) override;
    int addbutton(const char *text, int colour, const char *icon = nullptr) override;
    void addbackground(int colour, int levelw = 0, int levelh = 0) override;
    void beginlist() override;
    void endlist() override;
    void addtab(const char *name, int colour) override;
    int addtitle(const char *text, int colour, const char *icon = nullptr) override;
    int addimage(gltexture *t, float scale, bool overlaid) override;
    int addthumbnail(gltexture *t, float scale) override;
    void addslider(int &value, int vmin, int vmax, int colour, const char *label = nullptr) override;
    void addseparator() override;
    void addprogress(float fraction) override;
    void addminsize(int size) override;
    void addgap(int size) override;
    const char *addfield(const char *name, int colour, int maxlength, const char *initial) override;
};

// guilayout.cpp: layout state shared by every panel (panels are filled one after another).
struct layoutlist {
    int parent = -1; // -1 for a top-level list
    int w = 0, h = 0;
};
extern growarray<layoutlist> guilists; // appended by the layout pass, revisited by the draw pass
extern bool layoutpass;
extern gui *hoveredgui; // the panel under the cursor, found by the last layout pass
// Empties the list array; at the start of every frame's gui pass.
void clearguilists();
// The cursor in the gui units of the panel last closed in the layout pass.
extern float guihitx, guihity;

// The panel being filled: pen, current list and tabs. Shared by the layout and the widgets.
struct guifillstate {
    gui *panel = nullptr;
    int curlist = -1, curdepth = -1; // depth -1 before the top-level list
    int curx = 0, cury = 0, curw = 0, curh = 0;
    int *tcurrent = nullptr; // null while tabs are off
    int tpos = 0;            // tabs opened so far
    int tx = 0, ty = 0;      // width of the tab row, tallest tab content
    int tcolour = 0xFFFFFF;
    float basescale = 1;
    vec light = vec(1, 1, 1);
};
extern guifillstate guifill;
int guifonth(); // the current font's default height
int guifontw(); // and width
// Not the layout pass, and tabs off or this widget's tab the current one.
bool guivisible();
// The hit box of a w x h widget at the pen (across the whole list) holds the hit point.
bool guiwidgethit(int w, int h);
// The list rule for a w x h widget: grow the list (layout pass) or move the pen (draw pass).
void guiadvance(int w, int h);
// Opens an automatic tab when the current one has grown past guiautotab font heights.
void guiautotabcheck();
// Draws count skin patches from start with origin (x, y), stretching repeated ones over w x h.
void drawguiskin(int start, int count, int x, int y, int w, int h);
// A texture loaded once per name with clamping off and mipmaps on; a missing one warns once and is
// the fallback texture.
gltexture *guitexture(const char *path);

// guiwidgets.cpp: text field editing state, one for the whole program.
extern char editfieldname[MAXSTRLEN]; // the field being edited; empty when none
extern char editfieldtext[MAXSTRLEN]; // the edit buffer
extern int editfieldpos;              // the cursor; -1 no editing, -2 Enter was pressed
extern int editfieldmax;
extern bool editfieldkept; // the edited field was under the cursor in this draw pass

// gui.cpp: render pass and input
extern int gui2d, guiautotab;
extern bool guileftdown;
extern int guimousebits; // this frame's hitpressed, hitreleased and hitheld
extern bool inputguishown;
extern float guicursorx, guicursory; // the 2D cursor in 0..1 screen fractions, y down
// Queues a panel for this frame; with playerheight, pos.z is put one unit above the player's feet.
void queuegui(g3d_callback *cb, vec &pos, bool playerheight);
int queuedguicount();
void guicursorcenter();
const char *guifocustext(); // the name of the field being edited, "" when none
bool guimousebutton(bool down, bool left);

// menus.cpp: script menus
enum { MAXOPENMENUS = 64, MAXMENUITEMS = 1000 };
void showgui(const char *name);
int guipopn(int n); // closes the top n menus (all when n <= 0 or n >= the number open)
void guiautoclosecheck();
void guiworldpos(vec &out); // where a panel stands in front of the camera
void queuemenuassign(const char *name, int value, const char *action);
int openmenucount();
const char *topmenu(); // null when no menu is open
g3d_callback *scriptmenucallback(); // the one callback that fills the top menu
// The server browser's list, a button per server; the name of the one clicked this frame, else null.
const char *serverlistgui(g3d_gui *g);

#endif
