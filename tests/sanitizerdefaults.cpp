// Linked into the sanitized program and tests only: settings that make the leak report at exit
// trustworthy, whichever way the binary is started.
#include <dlfcn.h>

extern "C" {

// System libraries' own allocations kept for the process's life; LSAN_OPTIONS may name another file.
const char *__lsan_default_options() { return "suppressions=" KM_LSAN_SUPPRESSIONS; }

// Mesa unloads its GL driver when SDL closes the X display at quit. The driver's globals then vanish
// from the scan, so what they held reads as leaked, from an unnamed module no suppression can match.
// Keeping every library loaded lets the report name the library an allocation came from.
int dlclose(void *) { return 0; }
}
