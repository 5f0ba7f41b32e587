// Paths, data-file search, directory listing, byte order, random numbers and small hit tests.
#ifndef KM_FILES_H
#define KM_FILES_H

#include <cstdint>
#include <cstdio>

#include <zlib.h>

#include "geom.h"
#include "tools.h"

#define PATHDIV '/'

extern char homedir[MAXSTRLEN];       // normalised, ending in a separator; "" without -q
extern growarray<char *> packagedirs; // each normalised, ending in a separator, in -k order

// Normalises separators and drops "." segments and "dir/.." pairs in place; leading ".." stay.
char *fixpath(char *path);
const char *fixpathcopy(const char *path); // static buffer
const char *dirpart(const char *path);     // static buffer
// For a writing mode ('w' or 'a'): whether the path's directory exists.
bool pathexists(const char *path, const char *mode);
bool createdir(const char *path); // one directory; a trailing separator is ignored
// The longest home directory, normalised and without its final separator, that leaves room for every
// name written under it (the longest: a map backup, packages/base/<99-character name>_<clock>.BAK).
enum { MAXHOMEDIRLEN = 128 };
// False, leaving the home directory as it was, for a directory longer than that.
bool usehomedir(const char *dir);
bool addsearchdir(const char *dir); // false, adding nothing, for a path too long to hold
// Where name is read from (home, package dirs, then as given) or written to (under the home
// directory when set, creating missing directories). Static buffer. A name that is not confined is
// only taken as given; with a home directory set, writing it is refused and the result is "". A name too
// long for a path gives "", and so does a write whose path in the home directory would not fit.
const char *locatefile(const char *name, const char *mode);
// True when name stays inside the directory it is resolved in (no absolute path, no ".." above it).
bool pathconfined(const char *name);
// Null when the file cannot be opened, and for a write that locatefile refuses.
FILE *opendatafile(const char *name, const char *mode);
gzFile opengzdatafile(const char *name, const char *mode);
char *readwholefile(const char *name, int *size = nullptr); // new[] plus a 0; null when missing or empty
// The same for a file the program writes itself, read back from where it is written: with a home
// directory set, from that alone, never from a package or the working directory.
char *readhomefile(const char *name, int *size = nullptr);
// Appends owned names in dir matching "*.ext" (ext stripped) or "*"; false when nothing matched.
bool listdirfiles(const char *dir, const char *ext, growarray<char *> &files);
// Lists dir under the working, home and package directories; the number of directories listed.
int gatherfiles(const char *dir, const char *ext, growarray<char *> &files);
void fixbyteorder(void *data, int elemsize, int count); // little-endian file data to host order

// A file that is written whole or not at all: the data goes to a temporary file created beside the
// target, which replaces the target only once every write, the flush and the close succeeded. On any
// failure the temporary file is removed, the target stays as it was and one line names the file.
enum { WHOLE_KEEPEXISTING = 1 }; // never replace a file that is already there
struct wholefile {
    fixedstring name, target, temp; // name as the caller gave it, for the message
    FILE *f = nullptr;
    int flags = 0;
};
// Locates name for writing like opendatafile; null (after the line) when it cannot be created.
FILE *openwholefile(wholefile &w, const char *name, int flags = 0);
// True when the target now holds what was written; written is false when the caller's own encoding failed.
bool closewholefile(wholefile &w, bool written = true);
void dropwholefile(wholefile &w);  // discards what was written, silently

void randomseed(uint32_t seed);
uint32_t randomint(); // MT19937; seeds from the clock on first use unless randomseed ran

// Faces 0..5 facing the ray, first hit wins: face out is the hit face (5 on a miss), dist grows by its
// ray parameter, which is negative for a box behind the start.
bool rayboxhit(const vec &o, const vec &s, const vec &ray, const vec &dir, float &dist, int &face);
// 0 parallel off the plane, 1 in the plane, 2 before the start, 3 on the segment, 4 beyond the end.
int segmentplanehit(const vec &p0, const vec &p1, const vec &q, const vec &n, vec &hit);
// dir of unit length; adds the distance to the near intersection to dist.
bool rayspherehit(float cx, float cy, float cz, float radius, const vec &ray, const vec &dir, float &dist);

#endif
