// Reading text from the X clipboard through a connection of our own.
#include "platform.h"

#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/time.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The owner answers at its own pace; the game's frame waits for it, so the wait is short.
enum { CLIPBOARDWAITMS = 500, MAXCLIPBOARDBYTES = 65536 };

static long long nowms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000LL + tv.tv_usec / 1000;
}

// Empties Xlib's queue before sleeping, because events it has already read no longer make the
// socket readable and poll would sleep through them. Events other than our window's
// SelectionNotify are dropped. The deadline is an absolute nowms time.
static bool waitnotify(Display *d, Window w, XEvent &e, long long deadline) {
    for (;;) {
        while (XPending(d)) {
            XNextEvent(d, &e);
            if (e.type == SelectionNotify && e.xselection.requestor == w) return true;
        }
        // Worked out afresh each round, so unrelated events or an early return from poll cannot
        // stretch the wait.
        int left = (int)(deadline - nowms());
        if (left <= 0) return false;
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, left);
    }
}

enum convertresult { CONVERTTIMEOUT, CONVERTREFUSED, CONVERTDONE };

// Sets text only with CONVERTDONE; the caller then owns the new[] block.
static convertresult convert(Display *d, Window w, Atom selection, Atom target, Atom property, long long deadline, char *&text) {
    XConvertSelection(d, selection, target, property, w, CurrentTime);
    XFlush(d);
    XEvent e;
    if (!waitnotify(d, w, e, deadline)) return CONVERTTIMEOUT;
    if (e.xselection.property == None) return CONVERTREFUSED;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    // The length counts 32-bit units: 65536 / 4 = 16384 units let through 65536 bytes, and the
    // rest of a longer text is left out.
    if (XGetWindowProperty(d, w, property, 0, MAXCLIPBOARDBYTES / 4, True, AnyPropertyType, &type, &format, &count, &after, &data) != Success)
        return CONVERTREFUSED;
    // An incremental transfer is only used for texts far longer than anything we would keep.
    bool usable = data && format == 8 && type != XInternAtom(d, "INCR", False);
    if (usable) {
        const char *from = reinterpret_cast<const char *>(data);
        // Stops at the first zero byte, or at count if there is none.
        size_t n = strnlen(from, count);
        text = new char[n + 1];
        memcpy(text, from, n);
        text[n] = 0;
    }
    if (data) XFree(data);
    return usable ? CONVERTDONE : CONVERTREFUSED;
}

char *platformclipboardtext() {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    char *text = nullptr;
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    if (XGetSelectionOwner(d, clipboard) != None) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        Atom property = XInternAtom(d, "KM_CLIPBOARD", False);
        long long deadline = nowms() + CLIPBOARDWAITMS;
        // STRING is tried only after a refusal; an owner that did not answer in time gets no
        // second request. Both tries share one deadline, so together they wait about 500 ms at
        // most.
        if (convert(d, w, clipboard, XInternAtom(d, "UTF8_STRING", False), property, deadline, text) == CONVERTREFUSED)
            convert(d, w, clipboard, XA_STRING, property, deadline, text);
        XDestroyWindow(d, w);
    }
    XCloseDisplay(d);
    return text;
}
