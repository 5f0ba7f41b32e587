// Wavefront OBJ export of the world: the vertices and triangles of the renderer's vertex arrays, as
// they are drawn (merged faces merged, shared corners shared).
#include <cstring>

#include "geometry.h"
#include "render.h"

#include "../core/engine.h"

namespace {

// Positions are doubled units above the 8192-aligned block, so odd values carry a half unit.
void writecoord(FILE *f, int raw, int base, const char *end) {
    float v = raw / 2.0f + base;
    if (raw & 1) fprintf(f, "%.3f%s", v, end);
    else fprintf(f, "%d%s", int(v), end);
}

// The array's vertices, then its triangles with indices relative to the vertices just written.
void writearray(FILE *f, const vertexarray &va, const vertexformat &fmt) {
    const int base[3] = {va.origin[0] & ~8191, va.origin[1] & ~8191, va.origin[2] & ~8191};
    const unsigned char *p = va.vertexdata;
    for (int i = 0; i < va.vertcount; i++, p += fmt.bytes) {
        int raw[3];
        if (fmt.floatpos) {
            float xyz[3];
            memcpy(xyz, p, sizeof(xyz));
            for (int k = 0; k < 3; k++) raw[k] = (int16_t)xyz[k];
        } else {
            int16_t xyz[3];
            memcpy(xyz, p, sizeof(xyz));
            for (int k = 0; k < 3; k++) raw[k] = xyz[k];
        }
        fputs("v ", f);
        writecoord(f, raw[0], base[0], " ");
        writecoord(f, raw[1], base[1], " ");
        writecoord(f, raw[2], base[2], "\n");
    }
    const uint16_t *idx = va.full.indices;
    for (int t = 0; t < va.full.tris; t++, idx += 3)
        fprintf(f, "f %d %d %d\n", idx[0] - va.vertcount, idx[1] - va.vertcount, idx[2] - va.vertcount);
}

} // namespace

bool writeobjfile(const char *name) {
    if (!name || !*name || !pathconfined(name)) {
        consoleprint("could not write %s.obj", name ? name : "");
        return false;
    }
    fixedstring path;
    formatstr(path, "%s.obj", name);
    fixpath(path);
    // Buffer objects keep the geometry on the card: build it once more in memory to read it.
    bool wasvbo = capvbo;
    capvbo = false;
    rebuildgeometry(0);
    bool ok = false;
    wholefile out;
    if (FILE *f = openwholefile(out, path)) {
        fputs("# obj file of morvandelle level\n", f);
        vertexformat fmt = currentvertexformat();
        for (int i = 0; i < allvertexarrays.length(); i++) {
            const vertexarray *va = allvertexarrays[i];
            if (va->vertexdata) writearray(f, *va, fmt);
        }
        ok = closewholefile(out);
    }
    capvbo = wasvbo;
    if (wasvbo) rebuildgeometry(0);
    return ok;
}

static void writeobj(char *name) { writeobjfile(name); }
COMMAND(writeobj, "s");
