// Reads md3 files through the engine's own md3 reader and prints what it made of each:
// md3check <file>...  prints "<file> <surfaces> <vertices> <triangles> <frames> <tags>" per file,
// the vertices and triangles summed over the surfaces.
#include <cstdio>
#include <vector>

#include "models/md3.h"

int main(int argc, char **argv) {
    int failed = 0;
    for (int a = 1; a < argc; a++) {
        FILE *f = fopen(argv[a], "rb");
        std::vector<unsigned char> data;
        if (f) {
            unsigned char buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
            fclose(f);
        }
        md3meshgroup g;
        const char *why = nullptr;
        if (!f || !g.readbytes(data.data(), data.size(), why)) {
            printf("%s refused: %s\n", argv[a], why ? why : "not an md3");
            failed++;
            continue;
        }
        int verts = 0, tris = 0;
        for (int i = 0; i < g.meshes.length(); i++) verts += g.meshes[i]->numverts, tris += g.meshes[i]->numtris;
        printf("%s %d %d %d %d %d\n", argv[a], g.meshes.length(), verts, tris, g.numframes, g.numtags);
    }
    return failed ? 1 : 0;
}
