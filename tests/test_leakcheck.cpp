// The leak check of the sanitized tests: system libraries' own leaks are left out by name, ours are not.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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

#if defined(KM_TLSEXIT_BINARY)
// Runs the helper with extra sanitizer options; its exit status and everything it printed.
int runtlsexit(const std::string &options, std::string &output) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        const char *old = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", ((old ? std::string(old) + ":" : std::string()) + options).c_str(), 1);
        execl(KM_TLSEXIT_BINARY, KM_TLSEXIT_BINARY, KM_BIGTLS_LIBRARY, (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) output.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// With 16-byte redzones a large heap block starts 16 bytes into a page, where a dynamic thread-local
// block of a loaded library then lies; the exit scan must still read only real memory.
TEST(LeakCheck, ExitScanSurvivesThreadLocalBlockAtPageStart) {
    std::string output;
    EXPECT_EQ(runtlsexit("redzone=16:max_redzone=16", output), 0) << output;
    EXPECT_EQ(output.find("LeakSanitizer"), std::string::npos) << output;
    EXPECT_NE(output.find("touched 1"), std::string::npos) << output;
}
#endif

} // namespace
#endif
