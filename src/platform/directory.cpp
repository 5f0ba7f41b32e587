// Directory services over POSIX.
#include "platform.h"

#include <climits>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

// Answers path and clock queries, creates directories and lists names that match a wildcard.
// platformlistdir splits its pattern at the last slash, reads that directory and passes the names
// wildcardmatch accepts to the callback, in the order readdir gives them.
bool platformpathexists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// False also when the path already exists; the umask trims the mode.
bool platformcreatedir(const char *path) { return mkdir(path, 0777) == 0; }

bool wildcardmatch(const char *pattern, const char *name) {
    // Greedy with one backtrack point: the last '*' seen absorbs one more character on each mismatch.
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            pattern++;
            name++;
        } else if (star) {
            // "a*bc" on "abbc": the star first takes nothing, "c" fails on the second b, so the
            // star takes one b and "bc" matches the rest.
            pattern = star + 1;
            name = ++resume;
        } else
            return false;
    }
    while (*pattern == '*') pattern++;
    return !*pattern;
}

bool platformlistdir(const char *pattern, void (*found)(const char *name, void *context), void *context) {
    const char *slash = strrchr(pattern, '/');
    char dir[PATH_MAX] = ".";
    const char *wild = pattern;
    if (slash) {
        size_t len = slash - pattern;
        if (!len) len = 1; // the root directory
        // Equal is refused too, since the closing zero needs a byte.
        if (len >= sizeof(dir)) return false;
        memcpy(dir, pattern, len);
        dir[len] = 0;
        wild = slash + 1;
    }
    DIR *d = opendir(dir);
    if (!d) return false;
    bool any = false;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        if (!wildcardmatch(wild, e->d_name)) continue;
        found(e->d_name, context);
        any = true;
    }
    closedir(d);
    return any;
}

unsigned int platformtimeseconds() { return (unsigned int)time(nullptr); }
