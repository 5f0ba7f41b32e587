// Whether a face of a leaf is covered by the cubes across it.
#include "faces.h"

#include "mapfile.h"

namespace {

// Decides whether a cube's face can be seen past what lies across it. The faceisvisible functions
// first ask faceonitsown, which settles what the cube alone can tell, then look up the neighbour
// and pass it to faceagainst. The lookup leaves the neighbour's place and size in lookuporigin and
// lookupsize, so these must be read before another lookup. A neighbour that is one cube is
// compared directly, a divided one through occludesface, which walks its children. Both compare
// flat polygons in doubled world units, all wound the same way.
enum { matwater = 1, matglass = 3, matlava = 5 };

int cubematerial(const cube &c) { return c.ext ? c.ext->material : 0; }

// Coordinates reach 2^21 in the largest worlds, so products are taken in 64 bits.
bool outsideedge(facepoint p, facepoint q, facepoint r) {
    // A positive cross product means outside, and a point on the line counts as inside. For the
    // edge (0,0) to (4,0), the point (1,2) gives 8 and is outside, while (1,-2) gives -8 and is
    // not.
    return (long long)(q.x - p.x) * (r.y - p.y) - (long long)(q.y - p.y) * (r.x - p.x) > 0;
}

bool degenerate(const facepoint &p, const facepoint &q) { return p.x == q.x && p.y == q.y; }

int countedges(const facepoint poly[4]) {
    int n = 0;
    for (int k = 0; k < 4; k++)
        if (!degenerate(poly[k], poly[(k + 1) & 3])) n++;
    return n;
}

bool anyoutside(const facepoint *pts, int n, const facepoint poly[4]) {
    for (int k = 0; k < 4; k++) {
        const facepoint &p = poly[k], &q = poly[(k + 1) & 3];
        if (degenerate(p, q)) continue;
        for (int i = 0; i < n; i++)
            if (outsideedge(p, q, pts[i])) return true;
    }
    return false;
}

bool pointinpolygon(facepoint r, const facepoint poly[4]) { return pointsinsidepolygon(&r, 1, poly); }

// The crossing of the segment with one horizontal border line, or none.
int clipsegmenty(facepoint p, facepoint v, int X, int line, int S, facepoint *out) {
    // Strict on both ends: an edge that merely starts or stops on the line does not cross it,
    // since clipedgetosquare reports start points itself.
    bool crosses = (v.y < 0 && p.y + v.y < line && line < p.y) || (v.y > 0 && p.y < line && line < p.y + v.y);
    if (!crosses) return 0;
    long long t = (long long)(p.x - X) + (long long)(line - p.y) * v.x / v.y;
    if (t <= 0 || t >= S) return 0;
    out[0] = {int(X + t), line};
    return 1;
}

int clipsegmentx(facepoint p, facepoint v, int Y, int line, int S, facepoint *out) {
    bool crosses = (v.x < 0 && p.x + v.x < line && line < p.x) || (v.x > 0 && p.x < line && line < p.x + v.x);
    if (!crosses) return 0;
    long long t = (long long)(p.y - Y) + (long long)(line - p.x) * v.y / v.x;
    if (t <= 0 || t >= S) return 0;
    out[0] = {line, int(Y + t)};
    return 1;
}

} // namespace

bool pointsinsidepolygon(const facepoint *pts, int n, const facepoint poly[4]) {
    // The edge count is needed because a polygon collapsed to a line or a point covers no area,
    // yet points lying on it would pass anyoutside.
    return countedges(poly) > 2 && !anyoutside(pts, n, poly);
}

void facepolygon2d(const cube &c, int o, const int origin[3], int size, bool solid, facepoint out[4]) {
    int d = o >> 1, a = (d + 1) % 3, b = (d + 2) % 3;
    for (int k = 0; k < 4; k++) {
        const int *cc = cornercoords[facecorners[o][k]];
        int pos[3];
        if (solid) {
            for (int i = 0; i < 3; i++) pos[i] = cc[i];
        } else {
            readcornerat(cc, c, pos);
        }
        // Corner positions run from 0 to 8, so dividing by 4 yields doubled units: size 16,
        // position 8 and origin 32 give 32 + 64 = 96, twice the world coordinate 48.
        facepoint p = {int((long long)size * pos[b] / 4 + 2LL * origin[b]),
                       int((long long)size * pos[a] / 4 + 2LL * origin[a])};
        // outsideedge works for one winding only, so even faces store their corners in reverse.
        out[o & 1 ? k : 3 - k] = p;
    }
}

int clipedgetosquare(facepoint p, facepoint v, int X, int Y, int S, facepoint *out) {
    int n = 0;
    bool inx = X <= p.x && p.x <= X + S, iny = Y <= p.y && p.y <= Y + S;
    // A start point on a corner of the square is left to the corner loop of clippolygontosquare.
    // Reporting it twice would inflate the count that callers compare with 3.
    bool corner = (p.x == X || p.x == X + S) && (p.y == Y || p.y == Y + S);
    if (inx && iny && !corner) out[n++] = p;
    n += clipsegmenty(p, v, X, Y, S, out + n);
    n += clipsegmenty(p, v, X, Y + S, S, out + n);
    n += clipsegmentx(p, v, Y, X, S, out + n);
    n += clipsegmentx(p, v, Y, X + S, S, out + n);
    return n;
}

int clippolygontosquare(const facepoint p[4], int x, int y, int size, facepoint out[maxclippoints]) {
    int X = 2 * x, Y = 2 * y, S = 2 * size, n = 0;
    for (int k = 0; k < 4; k++) {
        const facepoint &a = p[k], &b = p[(k + 1) & 3];
        if (degenerate(a, b)) continue;
        n += clipedgetosquare(a, {b.x - a.x, b.y - a.y}, X, Y, S, out + n);
    }
    const facepoint corners[4] = {{X, Y}, {X + S, Y}, {X + S, Y + S}, {X, Y + S}};
    // Catches the square that lies wholly inside the polygon: no edge touches it, and its four
    // corners alone make up the overlap.
    for (const facepoint &c : corners)
        if (pointinpolygon(c, p)) out[n++] = c;
    return n;
}

bool occludesface(const cube &n, int o, const int origin[3], int size, int mat, int nmat, const facepoint p[4]) {
    int d = o >> 1, a = (d + 1) % 3, b = (d + 2) % 3;
    if (n.children) {
        int h = size / 2;
        for (int i = 0; i < 8; i++) {
            // Only the four children on the side of face o touch the asking cube; one of them
            // failing to cover its part is enough to leave the face visible.
            if (octabit(i, d) != (o & 1)) continue;
            int co[3] = {origin[0] + octabit(i, 0) * h, origin[1] + octabit(i, 1) * h, origin[2] + octabit(i, 2) * h};
            if (!occludesface(n.children[i], o, co, h, mat, nmat, p)) return false;
        }
        return true;
    }
    facepoint clipped[maxclippoints];
    // A leaf filled with nmat hides nothing, so it passes only when the asked face has no area
    // over it.
    if (nmat && cubematerial(n) == nmat) return clippolygontosquare(p, origin[b], origin[a], size, clipped) < 3;
    if (isfullcube(n)) return true;
    if (mat && cubematerial(n) == mat) return true;
    bool onbound = faceonbound(n, o);
    if (onbound && faceedgebytes(n, o) == fulledgeword) return true;
    int k = clippolygontosquare(p, origin[b], origin[a], size, clipped);
    // Fewer than three points enclose no area, so this leaf has nothing to cover and must not veto
    // the others.
    if (k < 3) return true;
    if (isemptycube(n) || !onbound) return false;
    facepoint q[4];
    facepolygon2d(n, o, origin, size, false, q);
    return pointsinsidepolygon(clipped, k, q);
}

namespace {

// What the face itself decides: 0 hidden, 1 visible, -1 when the cube across it decides.
int faceonitsown(const cube &c, int o, int x, int y, int z, int size, int mat) {
    // Cubes outside the world (or larger than it) have nothing across them to compare with.
    int ws = worldheader.worldsize;
    if (o < 0 || o > 5 || size <= 0 || size > ws) return 0;
    if (x < 0 || y < 0 || z < 0 || x >= ws || y >= ws || z >= ws) return 0;
    unsigned int e = faceedgebytes(c, o);
    if (!mat) {
        // A face set back from the cube's boundary has a gap before it, so no neighbour can hide
        // it. This test comes before the collapsed one and wins when both apply.
        if (!faceonbound(c, o)) return 1;
        if (facecollapsed(e)) return 0;
    } else if (e == fulledgeword && faceonbound(c, o)) {
        return 0;
    }
    return -1;
}

// The rest of the test once the neighbour n (at lookuporigin, of lookupsize) is known.
bool faceagainst(const cube &c, int o, int x, int y, int z, int size, int mat, int nmat, bool lodcube, const cube *n) {
    if (!n || n == &c) return false;
    int origin[3] = {x, y, z};
    int norigin[3] = {lookuporigin[0], lookuporigin[1], lookuporigin[2]}, ns = lookupsize;
    int no = o ^ 1;
    facepoint p[4];
    // A divided neighbour of equal size is walked child by child, unless lodcube asks for it to be
    // taken as a single cube.
    if (ns < size || (ns == size && n->children && !lodcube)) {
        facepolygon2d(c, o, origin, size, mat != 0, p);
        return !occludesface(*n, no, norigin, ns, mat, nmat, p);
    }
    int nm = cubematerial(*n);
    if (nmat && nm == nmat) return true;
    if (isfullcube(*n)) return false;
    if (mat && n->ext && (nm == mat || (nm == matglass && (mat == matwater || mat == matlava)))) return false;
    if (isemptycube(*n) || !faceonbound(*n, no)) return true;
    if (faceedgebytes(*n, no) == fulledgeword) return false;
    facepoint q[4];
    facepolygon2d(c, o, origin, size, mat != 0, p);
    facepolygon2d(*n, no, norigin, ns, false, q);
    // No clipping is needed here: the neighbour is at least as large, so the whole face lies
    // within its square.
    if (anyoutside(p, 4, q)) return true;
    return countedges(q) < 3;
}

} // namespace

bool faceisvisible(const cube &c, int o, int x, int y, int z, int size, int mat, int nmat, bool lodcube) {
    int own = faceonitsown(c, o, x, y, z, size, mat);
    if (own >= 0) return own != 0;
    const cube *n = findneighbourcube(x, y, z, size, -size, o);
    return faceagainst(c, o, x, y, z, size, mat, nmat, lodcube, n);
}

static const cube *neighbourfrom(const cubepath &path, const cube &c, int o, int x, int y, int z, int size) {
    const cube *group = path.usable() ? path.groups[path.depth - 1] : nullptr;
    // The path describes only the eight cubes of its last group, so a cube at another address is
    // looked up from the root.
    bool onpath = group && &c >= group && &c < group + 8;
    return onpath ? findneighbourfrom(path, x, y, z, size, -size, o) : findneighbourcube(x, y, z, size, -size, o);
}

bool faceisvisiblefrom(const cubepath &path, const cube &c, int o, int x, int y, int z, int size, int mat, int nmat,
                       bool lodcube) {
    int own = faceonitsown(c, o, x, y, z, size, mat);
    if (own >= 0) return own != 0;
    return faceagainst(c, o, x, y, z, size, mat, nmat, lodcube, neighbourfrom(path, c, o, x, y, z, size));
}

bool faceisvisiblebothfrom(const cubepath &path, const cube &c, int o, int x, int y, int z, int size, int nmat,
                           bool lodcube, bool &withnmat) {
    int own = faceonitsown(c, o, x, y, z, size, 0);
    if (own >= 0) {
        withnmat = own != 0;
        return withnmat;
    }
    const cube *n = neighbourfrom(path, c, o, x, y, z, size);
    bool plain = faceagainst(c, o, x, y, z, size, 0, 0, lodcube, n);
    if (!n || n == &c) withnmat = false;
    else if (lookupsize < size || (lookupsize == size && n->children && !lodcube))
        withnmat = faceagainst(c, o, x, y, z, size, 0, nmat, lodcube, n);
    else {
        // Against one cube nmat only adds its own case in front of the plain test.
        withnmat = (nmat && cubematerial(*n) == nmat) || plain;
    }
    return plain;
}

void cubefacevisibility(const cube &c, const int origin[3], int size, int verts[8][3], bool visible[6], int usecount[8],
                        bool lodcube) {
    for (int i = 0; i < 8; i++) usecount[i] = 0;
    for (int o = 0; o < 6; o++) {
        visible[o] = faceisvisible(c, o, origin[0], origin[1], origin[2], size, 0, 0, lodcube);
        if (visible[o])
            for (int k = 0; k < 4; k++) usecount[facecornerindex(c, o, k)]++;
    }
    // Corners that no visible face uses keep whatever verts held; callers must check usecount
    // first.
    for (int i = 0; i < 8; i++)
        if (usecount[i]) cubecornervertex(c, origin[0], origin[1], origin[2], size, verts[i], i, false);
}
