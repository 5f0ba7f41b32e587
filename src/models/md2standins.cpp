// TEMPORARY: weak stand-ins for the md2 loader until md2.cpp is merged; delete this file then.
// Every md2 fails to load, so the manager goes on to the next model kind.
#include "md2.h"

__attribute__((weak)) md2 *md2underload = nullptr;

__attribute__((weak)) void md2part::defaultframes(animchoice &choice, int anim, int varseed, dynent *d) {
    vertpart::defaultframes(choice, anim, varseed, d);
}

__attribute__((weak)) void md2::growbox(int frame, vec &centre, vec &half, modelmount &attached) {
    (void)frame, (void)centre, (void)half, (void)attached;
}

__attribute__((weak)) bool md2::loadfiles() { return false; }

__attribute__((weak)) meshgroup *md2::openmeshfile(const char *path) {
    (void)path;
    return nullptr;
}

__attribute__((weak)) void md2::drawparts(int anim, int varseed, float speed, int basetime, float pitch, const vec &axis,
                                          dynent *d, modelmount *attached, const vec &lightdir, const vec &campos,
                                          const float *fogplane) {
    (void)anim, (void)varseed, (void)speed, (void)basetime, (void)pitch, (void)axis, (void)d, (void)attached;
    (void)lightdir, (void)campos, (void)fogplane;
}
