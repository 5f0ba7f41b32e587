// Reads md2 files through the engine's own md2 reader and prints what it made of each:
// md2check <file>...  prints "<file> <vertices> <triangles> <frames>" per file, and checks that the
// engine's normal table is the generator's, so generated normals read back as they were written.
#include <cmath>
#include <cstdio>
#include <vector>

#include "md2write.h"
#include "models/md2.h"

int main(int argc, char **argv) {
    int bad = 0;
    const std::vector<md2write::v3> &mine = md2write::normaltable();
    for (int i = 0; i < 162; i++) {
        const float *n = md2normals[i];
        if (std::fabs(n[0] - mine[i].x) + std::fabs(n[1] - mine[i].y) + std::fabs(n[2] - mine[i].z) > 1e-4f) bad++;
    }
    if (bad) printf("normal table differs in %d entries\n", bad);
    else printf("normal table matches\n");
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
    return bad || failed ? 1 : 0;
}
