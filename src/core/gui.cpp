// The gui's cursor and input, and the menu actions queued during a frame.
#include "engine.h"

// No panel takes input yet, so the mouse always turns the view.
bool guicursormove(int dx, int dy) {
    (void)dx;
    (void)dy;
    return false;
}

void runqueuedguiactions() {}

// No text field can be edited yet, so every key goes on to the command line and the bindings.
bool guikey(int code, bool down, int character) {
    (void)code;
    (void)down;
    (void)character;
    return false;
}

// No gui holds the cursor yet.
bool guimousebutton(int button, bool down) {
    (void)button;
    (void)down;
    return false;
}

void guicursor(float &x, float &y) {
    x = 0.5f;
    y = 0.5f;
}

// There are no menus to draw yet.
void rendergui() {}
