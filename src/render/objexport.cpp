// Wavefront OBJ export of the world: positions and triangles of every visible cube face.
#include "../world/importer.h"

#include "../core/engine.h"
#include "../world/mapfile.h"
#include "../world/octree.h"

namespace {

// Positions are doubled units above the 8192-aligned block, so odd values carry a half unit.
void writecoord(FILE *f, int raw, int base, const char *end) {
    float v = raw / 2.0f + base;
    if (raw & 1) fprintf(f, "%.3f%s", v, end);
    else fprintf(f, "%d%s", int(v), end);
}

// Each face is written as its own four vertices and two triangles, indices relative to them.
void writecubefaces(FILE *f, cube *group, int x, int y, int z, int size) {
    for (int i = 0; i < 8; i++) {
        cube &c = group[i];
        int cx = x + octabit(i, 0) * size, cy = y + octabit(i, 1) * size, cz = z + octabit(i, 2) * size;
        if (c.children) {
            if (size > 1) writecubefaces(f, c.children, cx, cy, cz, size / 2);
            continue;
        }
        if (isemptycube(c)) continue;
        const int base[3] = {cx & ~8191, cy & ~8191, cz & ~8191};
        for (int o = 0; o < 6; o++) {
            if (!faceisvisible(c, o, cx, cy, cz, size, 0, 0, false)) continue;
            for (int k = 0; k < 4; k++) {
                int v[3];
                cubecornervertex(c, cx, cy, cz, size, v, facecornerindex(c, o, k), false);
                fputs("v ", f);
                writecoord(f, v[0], base[0], " ");
                writecoord(f, v[1], base[1], " ");
                writecoord(f, v[2], base[2], "\n");
            }
            fputs("f -4 -3 -2\nf -4 -2 -1\n", f);
        }
    }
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
    FILE *f = opendatafile(path, "w");
    if (!f) return false;
    fputs("# obj file of morvandelle level\n", f);
    int ws = worldheader.worldsize;
    if (rootcubes && isvalidworldsize(ws)) writecubefaces(f, rootcubes, 0, 0, 0, ws / 2);
    bool ok = !ferror(f);
    if (fclose(f) != 0) ok = false;
    return ok;
}

static void writeobj(char *name) { writeobjfile(name); }
COMMAND(writeobj, "s");
