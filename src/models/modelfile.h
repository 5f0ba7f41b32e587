// What the md2 and md3 loaders share: little-endian fields of their files, the paths of a model
// folder and its parent, and the skins a folder gives a part's meshes.
#ifndef KM_MODELFILE_H
#define KM_MODELFILE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../core/engine.h"
#include "../core/files.h"

struct vertpart;
struct meshgroup;

inline uint32_t modelget32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline int32_t modelgetint(const unsigned char *p) { return int32_t(modelget32(p)); }
inline float modelgetfloat(const unsigned char *p) {
    uint32_t u = modelget32(p);
    float f;
    memcpy(&f, &u, sizeof(f));
    return f;
}

// "packages/models/<folder>/<file>", or the folder alone without a file; false when it does not fit,
// since a cut path would name another file.
bool modelfilepath(char *dst, const char *folder, const char *file);
// The text of the name before its last '/' or '\' ("" without one) into dst (MAXSTRLEN).
void modelparentfolder(char *dst, const char *name);
// One skin per mesh of the part with the folder's skin and masks; without a skin, the line naming path.
void addfolderskins(vertpart &p, const char *name, const char *parent, const char *path);

// Reads the file through the data path into g with its readbytes and names g after the path; false when
// it cannot be read or is refused, after "damaged <format> <path>: <why>" or, when readbytes gives no
// reason, the line badheader (none: silent).
template <class G> bool readmeshfile(G &g, const char *path, const char *format, const char *badheader) {
    int len = 0;
    char *buf = readwholefile(path, &len);
    if (!buf) return false;
    const char *why = nullptr;
    bool ok = g.readbytes(reinterpret_cast<const unsigned char *>(buf), size_t(len), why);
    delete[] buf;
    if (!ok) {
        if (why) consoleprint("damaged %s %s: %s", format, path, why);
        else if (badheader) consoleprint("%s", badheader);
        return false;
    }
    freestring(g.name);
    g.name = newstring(path);
    return true;
}

// A new group of type G read from the file, or none.
template <class G> meshgroup *openmeshgroup(const char *path) {
    G *g = new G;
    if (!g->readfile(path)) {
        delete g;
        return nullptr;
    }
    return g;
}

#endif
