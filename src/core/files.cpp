// Paths, the data-file search, directory listing, byte order, random numbers and small hit tests.
#include "files.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "engine.h"
#include "platform/platform.h"

// Turns file names into real paths and reads or writes whole files, with a few separate helpers
// for byte order, random numbers and ray tests. Lookups share homedir and packagedirs, so these
// must be set before the first lookup that should see them. Names are normalised by fixpath and
// checked by pathconfined before locatefile joins them to those directories for the openers and
// readers. A whole-file write runs openwholefile, the caller's writes to the returned stream, then
// closewholefile or dropwholefile. Several path functions return a static buffer, so a result
// lasts only until the next call of the same function.
char homedir[MAXSTRLEN] = "";
growarray<char *> packagedirs;

static bool isdiv(char c) { return c == '/' || c == '\\'; }

// Works in one pass, moving the rest of the string down over what it drops, so the result is never
// longer than the input. In "a/./b/../c" the "./" goes first, then "b/../", leaving "a/c". The
// last segment has no separator after it and is left alone, so "a/.." stays.
char *fixpath(char *path) {
    for (char *c = path; *c; c++)
        if (isdiv(*c)) *c = PATHDIV;
    char *p = path;
    for (;;) {
        char *q = strchr(p, PATHDIV);
        if (!q) break;
        size_t seglen = q - p;
        if (seglen == 1 && p[0] == '.') {
            memmove(p, q + 1, strlen(q + 1) + 1);
            continue;
        }
        bool dotdot = seglen == 2 && p[0] == '.' && p[1] == '.';
        // An empty segment (leading or doubled separator) is not a directory to climb out of.
        if (seglen > 0 && !dotdot && q[1] == '.' && q[2] == '.' && q[3] == PATHDIV) {
            memmove(p, q + 4, strlen(q + 4) + 1);
            continue;
        }
        p = q + 1;
    }
    return path;
}

const char *fixpathcopy(const char *path) {
    static fixedstring buf;
    if (path != buf) copystring(buf, path);
    return fixpath(buf);
}

// A bare name and a file directly under the root both give "", which pathexists counts as an
// existing directory. memmove allows path to point into the static buffer itself.
const char *dirpart(const char *path) {
    static fixedstring buf;
    const char *last = nullptr;
    for (const char *c = path; *c; c++)
        if (isdiv(*c)) last = c;
    size_t len = last ? last - path : 0;
    if (len > MAXSTRLEN - 1) len = MAXSTRLEN - 1;
    memmove(buf, path, len);
    buf[len] = 0;
    return buf;
}

static bool writemode(const char *mode) { return mode && (mode[0] == 'w' || mode[0] == 'a'); }

bool pathexists(const char *path, const char *mode) {
    if (writemode(mode)) {
        const char *dir = dirpart(path);
        return !*dir || platformpathexists(dir);
    }
    return platformpathexists(path);
}

bool createdir(const char *path) {
    fixedstring dir;
    copystring(dir, path);
    size_t len = strlen(dir);
    if (len > 1 && isdiv(dir[len - 1])) dir[len - 1] = 0;
    return platformcreatedir(dir);
}

// Normalised, ending in a separator; an empty name gives "" (no directory), never the root.
static void setsearchdir(char *dst, const char *dir) {
    dst[0] = 0;
    if (!dir || !*dir) return;
    copystring(dst, dir, MAXSTRLEN - 1);
    fixpath(dst);
    // A name such as "./" normalises to nothing but still means the working directory, so it ends
    // up as "./" instead of "no directory".
    if (!*dst) copystring(dst, ".");
    size_t len = strlen(dst);
    if (dst[len - 1] != PATHDIV) {
        dst[len] = PATHDIV;
        dst[len + 1] = 0;
    }
}

// A null or empty dir clears the home directory and succeeds.
bool usehomedir(const char *dir) {
    fixedstring fixed = "";
    if (dir && *dir) {
        // Measured whole: a path cut to fit could name another directory.
        if (strlen(dir) >= MAXSTRLEN - 1) return false;
        setsearchdir(fixed, dir);
        // The extra 1 is the trailing separator added by setsearchdir.
        if (strlen(fixed) > MAXHOMEDIRLEN + 1) return false;
    }
    copystring(homedir, fixed);
    return true;
}

bool addsearchdir(const char *dir) {
    // A path cut to fit would name another directory.
    if (strlen(dir) >= MAXSTRLEN - 1) return false;
    fixedstring buf;
    setsearchdir(buf, dir);
    if (*buf) packagedirs.add(newstring(buf));
    return true;
}

// Tracks the depth below the starting directory and fails once it drops under zero: "a/../b" goes
// 1, 0, 1 and passes, "a/../../b" goes 1, 0, -1 and fails. Both kinds of separator count, so the
// name need not have been through fixpath.
bool pathconfined(const char *name) {
    if (isdiv(name[0])) return false;
    int depth = 0;
    const char *p = name;
    for (;;) {
        const char *q = p;
        while (*q && !isdiv(*q)) q++;
        size_t seglen = q - p;
        if (seglen == 2 && p[0] == '.' && p[1] == '.') {
            if (--depth < 0) return false;
        } else if (seglen && !(seglen == 1 && p[0] == '.'))
            depth++;
        if (!*q) break;
        p = q + 1;
    }
    return true;
}

// A joined path that would have to be cut is refused: cutting could leave a ".." at its end.
static bool joinpath(char *dst, const char *dir, const char *name) {
    // No separator is inserted: dir has to end in one already, as homedir and the packagedirs
    // entries do.
    size_t dlen = strlen(dir), nlen = strlen(name);
    if (dlen + nlen > MAXSTRLEN - 1) return false;
    memcpy(dst, dir, dlen);
    memcpy(dst + dlen, name, nlen + 1);
    return true;
}

// Creates the missing directories along path from the top down, stopping at the first that fails.
static void createpathdirs(const char *path) {
    fixedstring dir;
    // Starting at 1 skips a leading separator. The last segment, the file itself, has no separator
    // after it and so is not created as a directory.
    for (size_t i = 1; path[i]; i++) {
        if (path[i] != PATHDIV) continue;
        memcpy(dir, path, i);
        dir[i] = 0;
        if (!platformpathexists(dir) && !platformcreatedir(dir)) return;
    }
}

// With a home directory set, a write ends under it or is refused, and does not reach the fallback
// at the end. Without one, a write skips the package directories and takes the name as given.
const char *locatefile(const char *name, const char *mode) {
    static fixedstring located;
    fixedstring fixedname;
    // A name that would have to be cut names another file.
    if (strlen(name) >= MAXSTRLEN) {
        located[0] = 0;
        return located;
    }
    copystring(fixedname, name);
    fixpath(fixedname);
    bool writing = writemode(mode), confined = pathconfined(fixedname);
    if (homedir[0]) {
        if (confined && joinpath(located, homedir, fixedname)) {
            if (pathexists(located, mode)) return located;
            if (writing) {
                createpathdirs(located);
                return located;
            }
        } else if (writing) {
            located[0] = 0;
            return located;
        }
    }
    if (!writing && confined)
        for (int i = 0; i < packagedirs.length(); i++)
            if (joinpath(located, packagedirs[i], fixedname) && pathexists(located, mode)) return located;
    // A read that found nothing also ends here, so the returned path need not exist.
    copystring(located, fixedname);
    return located;
}

FILE *opendatafile(const char *name, const char *mode) {
    const char *path = locatefile(name, mode);
    return *path ? fopen(path, mode) : nullptr;
}

gzFile opengzdatafile(const char *name, const char *mode) {
    const char *path = locatefile(name, mode);
    return *path ? gzopen(path, mode) : nullptr;
}

// Takes over f and closes it whatever happens next. A failed seek, a failed allocation or a short
// read gives null just as an empty file does, and size is set only on success.
static char *readopenedfile(FILE *f, int *size) {
    if (!f) return nullptr;
    char *buf = nullptr;
    long len = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    // A directory opens but measures as nonsense; the int size out bounds the rest.
    if (len > 0 && len < INT_MAX && fseek(f, 0, SEEK_SET) == 0) {
        buf = new (std::nothrow) char[len + 1];
        if (buf && fread(buf, 1, len, f) != (size_t)len) {
            delete[] buf;
            buf = nullptr;
        }
    }
    fclose(f);
    if (!buf) return nullptr;
    buf[len] = 0;
    if (size) *size = (int)len;
    return buf;
}

char *readwholefile(const char *name, int *size) { return readopenedfile(opendatafile(name, "rb"), size); }

char *readhomefile(const char *name, int *size) {
    if (!homedir[0]) return readwholefile(name, size);
    fixedstring fixedname, path;
    if (strlen(name) >= MAXSTRLEN) return nullptr;
    copystring(fixedname, name);
    fixpath(fixedname);
    if (!pathconfined(fixedname) || !joinpath(path, homedir, fixedname)) return nullptr;
    return readopenedfile(fopen(path, "rb"), size);
}

bool listdirfiles(const char *dir, const char *ext, growarray<char *> &files) {
    fixedstring pattern;
    bool hasext = ext && *ext;
    size_t dlen = strlen(dir), extlen = hasext ? strlen(ext) : 0;
    // The pattern adds at most three characters, "/", "*" and ".", so 4 leaves one to spare.
    if (dlen + extlen + 4 > MAXSTRLEN - 1) return false;
    if (hasext)
        formatstr(pattern, "%s%s*.%s", dir, dlen ? "/" : "", ext);
    else
        formatstr(pattern, "%s%s*", dir, dlen ? "/" : "");
    fixpath(pattern);
    // Collected apart from files, so that stripping the extension touches only the names found by
    // this call.
    growarray<char *> names;
    auto add = [](const char *name, void *list) { static_cast<growarray<char *> *>(list)->add(newstring(name)); };
    if (!platformlistdir(pattern, add, &names)) return false;
    for (int i = 0; i < names.length(); i++) {
        char *n = names[i];
        if (hasext) {
            // For "demo.dmo" and "dmo" the cut falls at 8 - 3 - 1 = 4, leaving "demo". This relies
            // on each listed name matching the pattern.
            n[strlen(n) - extlen - 1] = 0;
            // ".ext" alone names nothing.
            if (!*n) {
                freestring(n);
                continue;
            }
        }
        files.add(n);
    }
    return true;
}

// Names are not merged: a file present in two of the directories appears twice in files. A dir
// that is not confined is listed only as given.
int gatherfiles(const char *dir, const char *ext, growarray<char *> &files) {
    int listed = listdirfiles(dir, ext, files) ? 1 : 0;
    if (!pathconfined(dir)) return listed;
    fixedstring path;
    if (homedir[0] && joinpath(path, homedir, dir) && listdirfiles(path, ext, files)) listed++;
    for (int i = 0; i < packagedirs.length(); i++)
        if (joinpath(path, packagedirs[i], dir) && listdirfiles(path, ext, files)) listed++;
    return listed;
}

// On a big-endian host the bytes of each element are reversed in place; for 4-byte elements that
// swaps 0 with 3 and 1 with 2. Elsewhere it does nothing.
void fixbyteorder(void *data, int elemsize, int count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    unsigned char *p = static_cast<unsigned char *>(data);
    for (int i = 0; i < count; i++, p += elemsize)
        for (int a = 0, b = elemsize - 1; a < b; a++, b--) {
            unsigned char t = p[a];
            p[a] = p[b];
            p[b] = t;
        }
#else
    (void)data;
    (void)elemsize;
    (void)count;
#endif
}

void dropwholefile(wholefile &w) {
    if (w.f) fclose(w.f);
    w.f = nullptr;
    if (w.temp[0]) remove(w.temp);
    w.temp[0] = 0;
}

// The error comes in as a parameter because closing and removing the file may overwrite errno.
static void failwholefile(wholefile &w, int err) {
    dropwholefile(w);
    consoleprint("could not write %s: %s", w.name, strerror(err ? err : EIO));
}

FILE *openwholefile(wholefile &w, const char *name, int flags) {
    copystring(w.name, name);
    w.flags = flags;
    w.f = nullptr;
    w.temp[0] = 0;
    copystring(w.target, locatefile(fixpathcopy(name), "w"));
    if (!w.target[0]) {
        failwholefile(w, EACCES);
        return nullptr;
    }
    // Created exclusively, so a failure removes only what this write made; a name already taken (a
    // file left by a crash, a directory) is passed over.
    size_t len = strlen(w.target);
    int err = ENAMETOOLONG;
    // The longest suffix, ".tmp99", takes 6 characters, and the strict comparison keeps room for
    // the final 0.
    for (int i = 0; i < 100 && len + 6 < MAXSTRLEN; i++) {
        if (i) formatstr(w.temp, "%s.tmp%d", w.target, i);
        else formatstr(w.temp, "%s.tmp", w.target);
        w.f = fopen(w.temp, "wbx");
        if (w.f) break;
        err = errno;
        if (err != EEXIST) break;
    }
    if (!w.f) {
        // The name must be cleared first, or the cleanup would remove a file that this call did
        // not create.
        w.temp[0] = 0;
        failwholefile(w, err);
        return nullptr;
    }
    struct stat st;
    // The temporary file takes the target's place, so it is given the permissions of the existing
    // file, which would otherwise be lost.
    if (stat(w.target, &st) == 0 && S_ISREG(st.st_mode)) fchmod(fileno(w.f), st.st_mode & 07777);
    return w.f;
}

// Puts the finished file in place; errno tells why not.
static bool placewholefile(const wholefile &w) {
    if (!(w.flags & WHOLE_KEEPEXISTING)) return rename(w.temp, w.target) == 0;
    // A link fails on an existing target instead of replacing it, with no moment between check and write.
    if (link(w.temp, w.target) == 0) {
        remove(w.temp);
        return true;
    }
    if (errno == EEXIST) return false;
    // File systems without hard links.
    if (platformpathexists(w.target)) {
        errno = EEXIST;
        return false;
    }
    return rename(w.temp, w.target) == 0;
}

// Each step runs only while the earlier ones succeeded, except fclose, which must run regardless.
// The first error is the one reported. After a failed open, f is null and the result is false
// without a second message.
bool closewholefile(wholefile &w, bool written) {
    if (!w.f) return false;
    bool streamfailed = ferror(w.f) != 0;
    bool ok = written && !streamfailed;
    int err = streamfailed ? errno : !written ? EIO : 0; // a failed write left its errno
    if (ok && fflush(w.f) != 0) ok = false, err = errno;
    // Some file systems report a full disk only when the data reaches it.
    if (ok && fsync(fileno(w.f)) != 0 && errno != EINVAL) ok = false, err = errno;
    if (fclose(w.f) != 0 && ok) ok = false, err = errno;
    w.f = nullptr;
    if (ok && placewholefile(w)) {
        // The temporary name is gone now; clearing it keeps a later dropwholefile from removing
        // anything.
        w.temp[0] = 0;
        return true;
    }
    // If ok still holds here, only the placing failed, so errno comes from placewholefile.
    if (ok) err = errno;
    failwholefile(w, err);
    return false;
}

enum { MTSIZE = 624, MTOFFSET = 397 };
static uint32_t mtstate[MTSIZE];
// mtleft is -1 before any seeding, 0 when the state must be regenerated, and otherwise the count
// of words still to hand out from mtnext on.
static int mtleft = -1, mtnext = 0;

void randomseed(uint32_t seed) {
    // Setting the low bit makes seeds 4 and 5 give the same sequence, and keeps every word of the
    // initial state odd.
    uint32_t x = seed | 1;
    mtstate[0] = x;
    for (int i = 1; i < MTSIZE; i++) mtstate[i] = mtstate[i - 1] * 69069U;
    mtleft = 0;
}

static void mtreload() {
    const uint32_t upper = 0x80000000U, lower = 0x7FFFFFFFU, matrix = 0x9908B0DFU;
    // The update runs in place, so order matters: from i = 227 on, the index i + 397 wraps round
    // and reads words already renewed in this pass.
    for (int i = 0; i < MTSIZE; i++) {
        uint32_t y = (mtstate[i] & upper) | (mtstate[(i + 1) % MTSIZE] & lower);
        mtstate[i] = mtstate[(i + MTOFFSET) % MTSIZE] ^ (y >> 1) ^ ((y & 1) ? matrix : 0);
    }
}

static uint32_t mttemper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680U;
    y ^= (y << 15) & 0xEFC60000U;
    y ^= y >> 18;
    return y;
}

uint32_t randomint() {
    // Word 0 is returned straight after a reload, leaving 623 for the following calls.
    if (mtleft <= 0) {
        if (mtleft < 0) randomseed(platformtimeseconds());
        mtreload();
        mtleft = MTSIZE - 1;
        mtnext = 1;
        return mttemper(mtstate[0]);
    }
    mtleft--;
    return mttemper(mtstate[mtnext++]);
}

bool rayboxhit(const vec &o, const vec &s, const vec &ray, const vec &dir, float &dist, int &face) {
    for (int f = 0; f < 6; f++) {
        face = f;
        // Faces 2a and 2a + 1 are the low and high sides on axis a; b and c are the other two
        // axes, used to check that the hit point lies within the face, edges included.
        int a = f / 2, b = (a + 1) % 3, c = (a + 2) % 3;
        bool low = !(f & 1);
        if (low ? !(dir[a] > 0) : dir[a] > 0) continue;
        // The line above already skips low faces for a zero component but lets high ones through,
        // which would divide by zero.
        if (dir[a] == 0) continue;
        float t = ((low ? o[a] : o[a] + s[a]) - ray[a]) / dir[a];
        vec p = ray + dir * t;
        if (p[b] >= o[b] && p[b] <= o[b] + s[b] && p[c] >= o[c] && p[c] <= o[c] + s[c]) {
            dist += t;
            return true;
        }
    }
    return false;
}

// Solves for t in p0 + d * t. From z = 0 to z = 10 with a plane at z = 4 and a unit normal along
// z, g = 10 and h = 4, so t = 0.4 and the result is 3. hit is also set for results 2 and 4, but
// left untouched for 0 and 1.
int segmentplanehit(const vec &p0, const vec &p1, const vec &q, const vec &n, vec &hit) {
    vec d = p1 - p0;
    float g = n.dot(d), h = -n.dot(p0 - q);
    if (fabsf(g) < 1e-6f) return h == 0 ? 1 : 0;
    float t = h / g;
    hit = p0 + d * t;
    if (t < 0) return 2;
    if (t > 1) return 4;
    return 3;
}

bool rayspherehit(float cx, float cy, float cz, float radius, const vec &ray, const vec &dir, float &dist) {
    vec tocentre = vec(cx, cy, cz) - ray;
    // v is the distance along the ray to the point nearest the centre, and w is negative when the
    // start lies outside. With the centre 10 straight ahead and radius 2, w = -96 and d = 4, so 10
    // - 2 = 8 is added. From inside the sphere the amount added is negative.
    float v = tocentre.dot(dir), w = radius * radius - tocentre.squaredlen(), d = w + v * v;
    if (w < 0 && d < 0) return false;
    dist += v - sqrtf(d);
    return true;
}
