// Linked into the sanitized program and tests only: settings that make the leak report at exit
// trustworthy, whichever way the binary is started.
#include <dlfcn.h>

extern "C" {

// The runtime's tracking of dynamic thread-local blocks guesses their bounds from glibc 2.19's
// layout. On newer glibc those blocks are plain heap chunks; when one lands 16 bytes past a page
// boundary the guess reads a bogus range and the leak scan at exit crashes ("Tracer caught signal
// 11"). The blocks are still scanned as heap, reached from the thread's block table.
const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }

// System libraries' own allocations kept for the process's life; LSAN_OPTIONS may name another file.
const char *__lsan_default_options() { return "suppressions=" KM_LSAN_SUPPRESSIONS; }

// Mesa unloads its GL driver when SDL closes the X display at quit. The driver's globals then vanish
// from the scan, so what they held reads as leaked, from an unnamed module no suppression can match.
// Keeping every library loaded lets the report name the library an allocation came from.
int dlclose(void *) { return 0; }
}
