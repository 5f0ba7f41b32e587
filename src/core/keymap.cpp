// The key map, bindings and the routing of key events.
#include "engine.h"

bool keypressedstate = false;
const char *keyactionname = nullptr;

// Keys reach bindings once the key map exists.
void routekeyevent(int code, bool pressed, int unicode) {
    (void)code;
    (void)pressed;
    (void)unicode;
}

// With no key map yet there are no bindings to save or free, and no key to attach a release to.
void savebinds(FILE *f) { (void)f; }
void freekeymap() {}
void attachrelease(const char *commandname) { (void)commandname; }
