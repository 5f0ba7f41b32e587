// The md3 reader on raw bytes, through the same entry the loader reads files with.
#include <cstddef>
#include <cstdint>

#include "models/md3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    md3meshgroup *g = new md3meshgroup;
    const char *why = nullptr;
    if (g->readbytes(data, size, why)) {
        // What the reader made must hold together: every triangle within the vertices, every tag readable.
        for (int i = 0; i < g->meshes.length(); i++) {
            const modelmesh &m = *g->meshes[i];
            for (int j = 0; j < 3 * m.numtris; j++)
                if (m.tris[j] >= m.numverts) __builtin_trap();
            volatile float sum = 0;
            for (int f = 0; f < g->numframes; f++)
                for (int v = 0; v < m.numverts; v++) sum = sum + m.vertex(f, v)[0] + m.vertex(f, v)[5];
        }
        volatile float sum = 0;
        for (int k = 0; k < g->numframes * g->numtags; k++) sum = sum + g->tags[k].origin.x + g->tags[k].axis3.z;
    }
    delete g;
    return 0;
}
