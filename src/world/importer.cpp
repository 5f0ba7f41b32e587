// The older square-grid map format: each square a floor and ceiling column, carved out of a solid world.
#include "importer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "../core/engine.h"
#include "../game/game.h"
#include "../net/net.h"
#include "entity.h"
#include "entitylinks.h"
#include "mapfile.h"
#include "octree.h"
#include "physics.h"
#include "remip.h"
#include "worldcommands.h"

// Turns a compressed map of the older square-grid format into a cube world. importoldmap checks
// the name, unpacks the file up to a size limit and hands the bytes to importoldmapdata, which
// reads header, entities and squares through oldreader before it touches the current world. It
// then starts from solid cubes, adds the entities, runs the package configs, smooths the slopes,
// and has buildcolumn carve one column of size-4 cubes per square. Remipping, lighting and
// geometry follow, and the entities are dropped and linked last, once the ground is there.
VAR(importbrindleremip, 0, 1024, 2048);

namespace {

// readsquares also accepts the codes 4 and 5. They match none of these names, so such squares are
// carved as plain open ones.
enum { SOLID = 0, CORNER, FLOORSLOPE, CEILSLOPE };

// The defaults matter: they describe the squares beyond the grid's edge, and the square that a
// repeat code copies when nothing has been read yet.
struct oldsquare {
    unsigned char kind = SOLID;
    signed char floor = 0, ceil = 16;
    unsigned char wtex = 0, ftex = 3, ctex = 4, delta = 0, utex = 0;
};

struct oldentity {
    short x, y, z, attr1;
    unsigned char type, attr2, attr3, attr4;
};

// Reads little-endian values; past the end it yields zeros and remembers it.
struct oldreader {
    const unsigned char *data;
    size_t len, pos = 0;
    bool overread = false;
    oldreader(const unsigned char *d, size_t n) : data(d), len(n) {}
    int byte() {
        if (pos < len) return data[pos++];
        overread = true;
        return 0;
    }
    int int16() {
        // The low byte is read in its own statement because C++ does not fix the order of two
        // calls within one expression. The cast restores the sign: FF FF gives -1.
        int lo = byte();
        return (short)(lo | (byte() << 8));
    }
    int int32() {
        unsigned int v = 0;
        for (int i = 0; i < 4; i++) v |= (unsigned int)byte() << (8 * i);
        return (int)v;
    }
    bool skip(size_t n) {
        // pos never passes len, so the subtraction cannot wrap; comparing pos + n with len could
        // overflow for a large n.
        if (len - pos < n) {
            pos = len;
            overread = true;
            return false;
        }
        pos += n;
        return true;
    }
};

struct oldmapimporter {
    oldsquare *grid = nullptr;
    int n = 0;
    // The height bounds start inside out, so the first open square sets both. If there is none,
    // buildcolumn's loop over z has nothing to visit.
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 128, z2 = -128;
    int lastremip = 0;
    int columns = 0;
    const oldsquare solid{};

    const oldsquare &at(int x, int y) const {
        if (x < 0 || y < 0 || x >= n || y >= n) return solid;
        return grid[x + y * n];
    }
    // D: the smallest corner delta of the square's four corner squares, down to a multiple of 4.
    int basedelta(int x, int y) const {
        int m = at(x, y).delta;
        m = std::min(m, (int)at(x + 1, y).delta);
        m = std::min(m, (int)at(x, y + 1).delta);
        m = std::min(m, (int)at(x + 1, y + 1).delta);
        // Deltas count quarters of a cube, so rounding down to a multiple of 4 leaves whole cubes:
        // corners of 7, 9, 6 and 12 give 4, which is one cube.
        return m & ~3;
    }
    void adjusted(int x, int y, int &f, int &c, int &d) const {
        const oldsquare &s = at(x, y);
        f = s.floor;
        c = s.ceil;
        d = 0;
        // Equal floor and ceiling leave an empty range, so buildcolumn carves nothing from a solid
        // square.
        if (s.kind == SOLID) f = c;
        else if (s.kind == FLOORSLOPE) {
            d = basedelta(x, y);
            f -= d / 4;
        } else if (s.kind == CEILSLOPE) {
            d = basedelta(x, y);
            c += d / 4;
        }
    }
    bool openat(int x, int y, int z) const {
        const oldsquare &s = at(x, y);
        // Uses the stored floor and ceiling, without the shift that adjusted applies to slopes.
        return s.kind != SOLID && s.floor <= z && z < s.ceil;
    }
};

int convertoldtype(int t) {
    // The steps build on one another, so their order matters. Type 2 ends as 3 (ET_PLAYERSTART), 3
    // climbs through the last four steps to 8 (ET_GAMESPECIFIC), and 14 rises to 16 and is sent to
    // 2 (ET_MAPMODEL).
    unsigned char u = (unsigned char)t;
    if (u > 6) u++;
    if (u > 7) u++;
    if (u == 16) u = 2;
    else if (u >= 2 && u <= 15) u++;
    if (u > 3) u++;
    if (u > 4) u++;
    if (u > 5) u++;
    if (u > 6) u++;
    return u;
}

// Reads the square codes; false (with the message) on a bad code or data that ends early.
bool readsquares(oldreader &r, int version, oldsquare *grid, int count, const char *path) {
    oldsquare prev;
    for (int i = 0; i < count;) {
        int code = r.byte();
        if (r.overread) {
            consoleprint("brindle map %s ends before its squares do", path);
            return false;
        }
        oldsquare s;
        if (code == 254) {
            s = prev;
            r.skip(2);
        } else if (code == 255) {
            // A run of the previous square, cut off at the end of the grid. A run of 0 writes
            // nothing, and the outer loop still ends because the data runs out.
            int c = r.byte();
            for (; c > 0 && i < count; c--) grid[i++] = prev;
            continue;
        } else if (code == SOLID) {
            s.kind = SOLID;
            s.wtex = r.byte();
            s.delta = r.byte();
            if (version < 3) r.skip(2);
            s.utex = s.wtex;
        } else if (code <= 5) {
            s.kind = code;
            s.floor = (signed char)r.byte();
            s.ceil = (signed char)r.byte();
            // Puts a floor that reaches the ceiling one cube below it: floor 5 with ceiling 3
            // becomes 2.
            if (s.floor >= s.ceil) s.floor = (signed char)(s.ceil - 1);
            s.wtex = r.byte();
            s.ftex = r.byte();
            s.ctex = r.byte();
            if (version < 3) r.skip(2);
            s.delta = r.byte();
            s.utex = version >= 2 ? r.byte() : s.wtex;
            if (version >= 5) r.skip(1);
        } else {
            // The old reader ended the program here; a bad file must not.
            consoleprint("while reading map: type out of range: %d @ %d", code, i);
            return false;
        }
        grid[i++] = s;
        prev = s;
    }
    // The loop checks only the code byte, so a last square cut short, with zeros in place of its
    // missing values, is caught here.
    if (r.overread) {
        consoleprint("brindle map %s ends before its squares do", path);
        return false;
    }
    return true;
}

void smoothdeltas(oldmapimporter &m) {
    int n = m.n;
    // Neighbouring squares share corners, so lowering one can put another slope over its limit;
    // passes repeat until nothing changes. They do end, since deltas only go down and never below
    // 4 by this step.
    for (bool changed = true; changed;) {
        changed = false;
        for (int x = 0; x + 1 < n; x++)
            for (int y = 0; y + 1 < n; y++) {
                int kind = m.grid[x + y * n].kind;
                if (kind != FLOORSLOPE && kind != CEILSLOPE) continue;
                oldsquare *q[4] = {&m.grid[x + y * n], &m.grid[x + 1 + y * n], &m.grid[x + (y + 1) * n],
                                   &m.grid[x + 1 + (y + 1) * n]};
                int low = 255;
                for (auto *s : q) low = std::min(low, (int)s->delta);
                // Limits a slope to one cube of height above its base. Corners of 3, 10, 5 and 2
                // have a lowest of 2 and a cap of 4, so 10 and 5 both become 4.
                int cap = (low & ~3) + 4;
                for (auto *s : q)
                    if (s->delta > cap) {
                        s->delta = (unsigned char)cap;
                        changed = true;
                    }
            }
    }
}

// Sets nibble values only within 0..8: squares on the grid's edge are never smoothed.
unsigned char clampnibble(int v) { return (unsigned char)(v < 0 ? 0 : v > 8 ? 8 : v); }

void buildcolumn(oldmapimporter &m, int x, int y, int w) {
    const oldsquare &s = m.at(x, y);
    int f, c, d;
    m.adjusted(x, y, f, c, d);
    // Each square is 4 units wide, and the grid starts a quarter of the way into the world. With w
    // at 4096, square 10 lies at 1064. Heights count from the middle, so negative layers fall
    // below it.
    int cx = 4 * x + w / 4, cy = 4 * y + w / 4;
    // One layer beyond the open range is visited too, because the cubes under the floors and above
    // the ceilings carry the textures seen from inside.
    for (int z = m.z1 - 1; z <= m.z2 + 1; z++) {
        cube *k = findcubeat(cx, cy, 4 * z + w / 2, 4, lookupsplit);
        if (!k) continue;
        for (int o = 0; o < 4; o++) k->tex[o] = s.kind != SOLID && z < c ? s.wtex : s.utex;
        k->tex[4] = s.ctex;
        k->tex[5] = s.ftex;
        if (f <= z && z < c) {
            setcubeempty(*k);
            continue;
        }
        // Only layers outside the square's own opening get here, so a corner is shaped where it is
        // still solid next to open squares.
        if (s.kind != CORNER) continue;
        bool no = m.openat(x, y - 1, z), we = m.openat(x - 1, y, z), so = m.openat(x, y + 1, z),
             ea = m.openat(x + 1, y, z);
        static const unsigned char shapes[4][4] = {
            {0x80, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x80, 0x80}, {0x80, 0x80, 0x88, 0x88}, {0x88, 0x88, 0x80, 0x80}};
        int shape = -1;
        // A cube is cut only when exactly two adjoining sides are open. With one, three, four or
        // two opposite sides open it stays whole and may just change textures below.
        if (!no && !we && so && ea) shape = 0;
        else if (!no && !ea && we && so) shape = 1;
        else if (no && ea && !we && !so) shape = 2;
        else if (no && we && !so && !ea) shape = 3;
        if (shape >= 0) {
            memcpy(k->edges + 4, shapes[shape], 4);
            continue;
        }
        const oldsquare &ns = m.at(x, y - 1), &ss = m.at(x, y + 1);
        // When just one of the two neighbours has its floor level with the top of this cube, its
        // floor texture is taken over. For z 3, a floor of 4 on one side and 6 on the other picks
        // the first.
        if (ns.floor == z + 1 && ss.floor != z + 1) k->tex[5] = ns.ftex;
        else if (ss.floor == z + 1 && ns.floor != z + 1) k->tex[5] = ss.ftex;
        if (ns.ceil == z && ss.ceil != z) k->tex[4] = ns.ctex;
        else if (ss.ceil == z && ns.ceil != z) k->tex[4] = ss.ctex;
    }
    if (s.kind == FLOORSLOPE || s.kind == CEILSLOPE) {
        // The sloped cube is the one directly under the lowered floor or directly above the raised
        // ceiling; its corners take up what the whole-cube shift left over.
        int z = s.kind == FLOORSLOPE ? 4 * (f - 1) : 4 * c;
        cube *k = findcubeat(cx, cy, z + w / 2, 4, lookupsplit);
        if (k)
            for (int i = 0; i < 4; i++) {
                int dk = m.at(x + (i & 1), y + (i >> 1)).delta - d;
                unsigned char &e = k->edges[8 + i];
                // Two steps of the 0 to 8 edge range per delta unit: a corner 1 above the base
                // pulls the top down to 6, and one 4 above, the most smoothing allows, to 0.
                if (s.kind == FLOORSLOPE) e = makeedge(edgelow(e), clampnibble(8 - 2 * dk));
                else e = makeedge(clampnibble(2 * dk), edgehigh(e));
            }
    }
}

void showimportprogress(const oldmapimporter &m, int x, int y) {
    float p = float((x - m.x1 + 1) * (m.y2 - m.y1 + 2) + y - m.y1 + 1) / float((m.y2 - m.y1 + 2) * (m.x2 - m.x1 + 2));
    fixedstring text;
    formatstr(text, "%d%%", int(p * 100));
    showprogressbars(0, "creating cubes...", p, text, 0);
}

} // namespace

bool importoldmapdata(const unsigned char *data, size_t len, const char *path, const char *cfgname) {
    auto start = std::chrono::steady_clock::now();
    oldreader r(data, len);
    char magic[4];
    for (int i = 0; i < 4; i++) magic[i] = (char)r.byte();
    int version = r.int32();
    r.int32(); // header size
    int scale = r.int32();
    int entcount = r.int32();
    bool brdl = !memcmp(magic, "BRDL", 4), vira = !memcmp(magic, "VIRA", 4);
    if (r.overread || len < OLDMAPHEADERSIZE || (!brdl && !vira)) {
        consoleprint("map %s has malformatted header", path);
        return false;
    }
    // Jumps to the fixed end of the header, whatever size the file states. The length test above
    // guarantees that pos stays within the data.
    r.pos = OLDMAPHEADERSIZE;
    // Entities of other headers or later versions are skipped, while their squares are still
    // imported.
    bool convertents = brdl && version <= 5;
    fixedstring problem = "";
    // The order counts: skip moves past the extra header bytes, so the entity count is held
    // against what really remains. Dividing the remainder instead of multiplying the count avoids
    // overflow.
    if (scale < 0 || scale > OLDMAPMAXSCALE) copystring(problem, "its grid is too large");
    else if (version >= 4 && !r.skip(64)) copystring(problem, "its header is truncated");
    else if (entcount < 0 || (size_t)entcount > (len - r.pos) / OLDMAPENTITYSIZE)
        copystring(problem, "its entity count is beyond the data");
    else if (convertents && entcount > MAPMAXENTITIES) // the result must load as a map
        formatstr(problem, "it has too many entities (%d, at most %d)", entcount, int(MAPMAXENTITIES));
    if (problem[0]) {
        consoleprint("brindle map %s cannot be imported: %s", path, problem);
        return false;
    }
    // Everything is read before the world changes, so bad data leaves nothing half-built.
    growarray<oldentity> ents;
    if (!convertents) r.skip((size_t)entcount * OLDMAPENTITYSIZE);
    else
        for (int i = 0; i < entcount; i++) {
            oldentity e;
            e.x = (short)r.int16();
            e.y = (short)r.int16();
            e.z = (short)r.int16();
            e.attr1 = (short)r.int16();
            e.type = r.byte();
            e.attr2 = r.byte();
            e.attr3 = r.byte();
            e.attr4 = r.byte();
            ents.add(e);
        }
    oldmapimporter m;
    // The limit on scale tested above keeps this shift and the square of n in range.
    m.n = 1 << scale;
    int count = m.n * m.n;
    m.grid = new oldsquare[count];
    if (!readsquares(r, version, m.grid, count, path)) {
        delete[] m.grid;
        return false;
    }
    makeemptymap(12, true);
    int w = worldheader.worldsize;
    freecubegroup(rootcubes);
    // Replaces the cubes of the new map with solid ones, since the columns are made by carving.
    rootcubes = alloccubegroup(fulledgeword);
    fixedstring loading;
    formatstr(loading, "importing %s", path);
    showloadscreen(loading, nullptr);

    if (cliententities)
        for (int i = 0; i < ents.length(); i++) {
            const oldentity &o = ents[i];
            worldentity *e = cliententities->makeentity();
            cliententities->entitylist().add(e);
            e->flags = 0;
            e->type = (uint8_t)convertoldtype(o.type);
            // Same offsets as in buildcolumn, so entities line up with their squares. attr3 is
            // added as extra height; for map models it is then cleared, because there it selects a
            // trigger type.
            e->o = vec(float(4 * o.x + w / 4), float(4 * o.y + w / 4), float(4 * (o.z + o.attr3) + w / 2));
            e->attr1 = o.attr1;
            e->attr2 = o.attr2;
            bool model = e->type == ET_MAPMODEL;
            e->attr3 = model ? 0 : o.attr3;
            e->attr4 = model ? 0 : o.attr4;
            e->attr5 = 0;
        }

    if (cfgname) {
        fixedstring cfg;
        copystring(cfg, "packages/brindle/package.cfg", sizeof(cfg));
        exec(cfg);
        formatstr(cfg, "packages/brindle/%s.cfg", cfgname);
        fixpath(cfg);
        exec(cfg);
    }

    // Has to come before the bounds are measured, as adjusted derives the heights of slopes from
    // the deltas.
    smoothdeltas(m);
    bool any = false;
    for (int x = 0; x < m.n; x++)
        for (int y = 0; y < m.n; y++) {
            if (m.at(x, y).kind == SOLID) continue;
            if (!any) {
                m.x1 = m.x2 = x;
                m.y1 = m.y2 = y;
                any = true;
            }
            m.x1 = std::min(m.x1, x);
            m.x2 = std::max(m.x2, x);
            m.y1 = std::min(m.y1, y);
            m.y2 = std::max(m.y2, y);
            int f, c, d;
            m.adjusted(x, y, f, c, d);
            m.z1 = std::min(m.z1, f);
            m.z2 = std::max(m.z2, c);
        }
    m.lastremip = allocatedcubegroups;
    // Goes one square beyond the bounds on each side, so that the solid squares forming the outer
    // walls get their textures.
    for (int x = m.x1 - 1; x <= m.x2 + 1; x++) {
        int y = m.y1 - 1;
        for (; y <= m.y2 + 1; y++) buildcolumn(m, x, y, w);
        // Counts the cubes added since the last remip, eight per group. The default 1024 allows
        // 1048576 cubes, or 131072 groups, and 0 turns these intermediate remips off.
        if (importbrindleremip && 8LL * (allocatedcubegroups - m.lastremip) > importbrindleremip * 1024LL) {
            remipworld(true);
            // Taken again after the remip, which may change the number of groups, so that only
            // later growth counts.
            m.lastremip = allocatedcubegroups;
        }
        if (m.columns++ % 128 == 0) showimportprogress(m, x, y - 1);
    }
    delete[] m.grid;

    remipworld(true);
    setupflatlighting();
    rebuildgeometry(0);
    if (cliententities) {
        growarray<worldentity *> &list = cliententities->entitylist();
        // Needs the finished geometry to land on. It also has to precede linking, because
        // relinkentity files an entity by the position it has at that moment.
        for (int i = 0; i < list.length(); i++)
            if (list[i]->type != ET_LIGHT) dropentitypoint(*list[i]);
    }
    relinkallentities();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    consoleprint("read brindle map %s (%.1f seconds)", path, secs);
    return true;
}

// Decompressed maps past this are not old maps: 512 x 512 squares of 11 bytes and every entity fit.
static const size_t MAXOLDMAPBYTES = 32u << 20;

bool importoldmap(const char *name) {
    if (!name || !*name || !pathconfined(name) || strchr(name, '\\')) {
        consoleprint("could not read brindle map %s", name ? name : "");
        return false;
    }
    fixedstring mapname;
    formatstr(mapname, "brindle/%s", name);
    fixedstring path;
    formatstr(path, "packages/%s.bgz", mapname);
    fixpath(path);
    gzFile f = opengzdatafile(path, "rb9");
    if (!f) {
        consoleprint("could not read brindle map %s", path);
        return false;
    }
    growarray<unsigned char> buf;
    unsigned char chunk[65536];
    bool toolarge = false;
    for (;;) {
        int got = gzread(f, chunk, sizeof(chunk));
        // gzread returns 0 at the end and a negative value on an error. Both end the loop, and a
        // file cut short is left for the checks in importoldmapdata.
        if (got <= 0) break;
        // Tested before the chunk is added, so the buffer never grows past the limit however far
        // the file expands.
        if ((size_t)buf.length() + got > MAXOLDMAPBYTES) {
            toolarge = true;
            break;
        }
        for (int i = 0; i < got; i++) buf.add(chunk[i]);
    }
    gzclose(f);
    if (toolarge) {
        consoleprint("brindle map %s cannot be imported: it is too large", path);
        return false;
    }
    if (!importoldmapdata(buf.getbuf(), buf.length(), path, name)) return false;
    // Announced only after a successful import, under the name with its folder.
    announcemapchange(mapname);
    return true;
}

static void importbrindle(char *name) {
    if (checkmultiplayer(true)) return;
    importoldmap(name);
}
COMMAND(importbrindle, "s");
