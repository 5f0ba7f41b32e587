// The leak check of the sanitized tests: system libraries' own leaks are left out by name, ours are not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include <X11/Xresource.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {

// Pointers kept only in this disguise are unreachable to the leak check, so what they point to reads as
// leaked, yet the test can still free it afterwards.
const uintptr_t DISGUISE = 0x5a5a5a5a5a5a5a5aull;
uintptr_t lost = 0;

// In a thread of its own, so no copy of the pointer stays in this thread's stack or registers.
template<class F> void loseinthread(F allocate) {
    std::thread([&] { lost = uintptr_t(allocate()) ^ DISGUISE; }).join();
}

TEST(LeakCheck, OwnCodesLeakIsReportedAndXlibsIsNot) {
    struct {
        const char *what;
        void *(*allocate)();
        void (*release)(void *);
        bool reported;
    } cases[] = {
        {"our own malloc", [] { return malloc(77); }, [](void *p) { free(p); }, true},
        {"a resource database made by Xlib", [] { return (void *)XrmGetStringDatabase("km.leakcheck: 1\n"); },
         [](void *p) { XrmDestroyDatabase(XrmDatabase(p)); }, false},
    };
    for (auto &c : cases) {
        loseinthread(c.allocate);
        EXPECT_EQ(__lsan_do_recoverable_leak_check() != 0, c.reported) << c.what;
        c.release((void *)(lost ^ DISGUISE));
        lost = 0;
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << c.what;
    }
}

} // namespace
#endif
