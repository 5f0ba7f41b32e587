// Reads md2 files through the engine's own md2 reader and prints what it made of each:
// md2check <file>...  prints "<file> <vertices> <triangles> <frames>" per file.
#include <cstdio>
#include <vector>

#include "models/md2.h"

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
        md2meshgroup g;
        const char *why = "";
        if (!f || !g.readbytes(data.data(), data.size(), why) || g.meshes.length() != 1) {
            printf("%s refused: %s\n", argv[a], why ? why : "");
            failed++;
            continue;
        }
        printf("%s %d %d %d\n", argv[a], g.meshes[0]->numverts, g.meshes[0]->numtris, g.numframes);
    }
    return failed ? 1 : 0;
}
