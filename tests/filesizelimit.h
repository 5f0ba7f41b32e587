// A full disk for the tests: until the scope ends, writes that would take a file past the given size
// fail with EFBIG (the signal that would end the process is ignored), as writes fail when no space is left.
#ifndef KM_FILESIZELIMIT_H
#define KM_FILESIZELIMIT_H

#include <csignal>
#include <sys/resource.h>

struct filesizelimit {
    rlimit saved;
    void (*savedsignal)(int);
    explicit filesizelimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        savedsignal = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~filesizelimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, savedsignal);
    }
    filesizelimit(const filesizelimit &) = delete;
    filesizelimit &operator=(const filesizelimit &) = delete;
};

#endif
