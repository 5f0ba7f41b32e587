// The gui's cursor and input, and the menu actions queued during a frame.
#include "engine.h"

// No panel takes input yet, so the mouse always turns the view.
bool guicursormove(int dx, int dy) {
    (void)dx;
    (void)dy;
    return false;
}

void runqueuedguiactions() {}
