// The fatal-error message box: a small X11 dialog with the text and an OK button.
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

// Prints a fatal error to stderr and, where a dialog is wanted and a display opens, shows it in a
// fixed-size X11 window. splitlines cuts the text first, since the measured lines decide the
// window's size and the button's place. The event loop then blocks the caller until the button, a
// key or the window manager ends the dialog, after which the font, window and connection are
// released.
enum { MAXDIALOGLINES = 16, DIALOGWRAP = 72, MARGIN = 20, BUTTONW = 80, BUTTONH = 26 };

// KM_MESSAGEBOX counts only when it is exactly "0", while the other two variables count by being
// set, even to an empty value.
static bool dialogwanted() {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) return false;
    const char *setting = getenv("KM_MESSAGEBOX");
    if (setting && !strcmp(setting, "0")) return false;
    return !getenv("KM_NO_MESSAGEBOX") && !getenv("CI");
}

// Points into the caller's text rather than copying it, so the text must outlive the drawing. The
// pieces have no closing zero, hence the lengths.
struct dialoglines {
    const char *start[MAXDIALOGLINES];
    int len[MAXDIALOGLINES];
    int count = 0;
};

// Breaks at newlines and at the wrap width.
static void splitlines(const char *text, dialoglines &lines) {
    const char *p = text;
    while (*p && lines.count < MAXDIALOGLINES) {
        // A line of 100 characters becomes pieces of 72 and 28; text past 16 pieces is dropped.
        int n = 0;
        while (p[n] && p[n] != '\n' && n < DIALOGWRAP) n++;
        lines.start[lines.count] = p;
        lines.len[lines.count++] = n;
        p += n;
        // A newline right after a full 72 characters is eaten here, so it makes no empty line.
        if (*p == '\n') p++;
    }
}

static void setatomproperty(Display *d, Window w, const char *property, const char *value, bool append) {
    Atom prop = XInternAtom(d, property, False), val = XInternAtom(d, value, False);
    XChangeProperty(d, w, prop, XA_ATOM, 32, append ? PropModeAppend : PropModeReplace, reinterpret_cast<unsigned char *>(&val), 1);
}

void platformmessagebox(const char *title, const char *text) {
    fprintf(stderr, "%s: %s\n", title, text);
    fflush(stderr);
    if (!dialogwanted()) return;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return;
    int screen = DefaultScreen(d);
    XFontStruct *font = XLoadQueryFont(d, "fixed");
    GC gc = DefaultGC(d, screen);
    if (font) XSetFont(d, gc, font->fid);
    XFontStruct *metrics = font ? font : XQueryFont(d, XGContextFromGC(gc));
    int lineheight = metrics ? metrics->ascent + metrics->descent : 14, ascent = metrics ? metrics->ascent : 11;

    dialoglines lines;
    splitlines(text, lines);
    int textw = 0;
    for (int i = 0; i < lines.count; i++) {
        int w = metrics ? XTextWidth(metrics, lines.start[i], lines.len[i]) : lines.len[i] * 7;
        if (w > textw) textw = w;
    }
    int width = textw + 2 * MARGIN < 240 ? 240 : textw + 2 * MARGIN;
    int height = MARGIN + lines.count * lineheight + MARGIN + BUTTONH + MARGIN;
    int bx = (width - BUTTONW) / 2, by = height - MARGIN - BUTTONH;

    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), (DisplayWidth(d, screen) - width) / 2, (DisplayHeight(d, screen) - height) / 2,
                                   width, height, 1, BlackPixel(d, screen), WhitePixel(d, screen));
    XStoreName(d, w, title);
    XSizeHints *hints = XAllocSizeHints();
    if (hints) {
        // Equal minimum and maximum ask the window manager for a fixed size, which the button's
        // place relies on.
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        XSetWMNormalHints(d, w, hints);
        XFree(hints);
    }
    setatomproperty(d, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG", false);
    // Replace first, append second, so that both states end up in the list.
    setatomproperty(d, w, "_NET_WM_STATE", "_NET_WM_STATE_MODAL", false);
    setatomproperty(d, w, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", true);
    // Without this protocol, closing the window would usually cut the connection instead of
    // sending a ClientMessage.
    Atom wmdelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &wmdelete, 1);
    XSelectInput(d, w, ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
    XMapRaised(d, w);

    for (bool done = false; !done;) {
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case Expose:
            // More exposures follow while count is above zero; the last one redraws everything.
            if (e.xexpose.count) break;
            XClearWindow(d, w);
            for (int i = 0; i < lines.count; i++) XDrawString(d, w, gc, MARGIN, MARGIN + ascent + i * lineheight, lines.start[i], lines.len[i]);
            XDrawRectangle(d, w, gc, bx, by, BUTTONW, BUTTONH);
            XDrawString(d, w, gc, bx + (BUTTONW - (metrics ? XTextWidth(metrics, "OK", 2) : 14)) / 2, by + (BUTTONH + ascent) / 2 - 1, "OK", 2);
            break;
        case ButtonPress:
            done = e.xbutton.x >= bx && e.xbutton.x <= bx + BUTTONW && e.xbutton.y >= by && e.xbutton.y <= by + BUTTONH;
            break;
        case KeyPress: {
            KeySym key = XLookupKeysym(&e.xkey, 0);
            done = key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
            break;
        }
        case ClientMessage: done = (Atom)e.xclient.data.l[0] == wmdelete; break;
        case DestroyNotify: done = true; break;
        }
    }
    // Metrics from XQueryFont describe the context's own font, which was not loaded here, so only
    // the description is freed.
    if (font) XFreeFont(d, font);
    else if (metrics) XFreeFontInfo(nullptr, metrics, 1);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}
