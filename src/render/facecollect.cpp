// Collecting the visible faces of a region into interned vertices and element lists keyed by slot,
// lightmap and environment map, with sky faces and the regrouping of faces that have no lightmap.
#include <algorithm>
#include <cstring>
#include <functional>

#include "geometry.h"
#include "render.h"
#include "shader.h"
#include "worldrender.h"

#include "../core/engine.h"
#include "../world/faces.h"
#include "../world/lightmap.h"
#include "../world/mapfile.h"
#include "../world/material.h"
#include "../world/octree.h"
#include "../world/planecache.h"

// Turns the visible faces of one region into shared vertices in buildverts and 16-bit triangle
// lists in two collectors, one for full detail and one for LOD. Cube faces, queued merged faces
// and sky rectangles all pass through internvertex, so the collectors hold indices into buildverts
// and have to be emptied together with it by clearcollection. Faces are gathered first, sky
// rectangles on open world sides are merged and emitted after them, and genarraylists then orders
// the keys and moves unlit groups onto lightmap pages. Whatever finds no room is dropped and
// raises collectfull, which the build reads to split the region.
growarray<buildvertex> buildverts;
vertexhash buildhash;
geomcollector fullcollector, lodcollector;
growarray<mergeinfo> boundrects[6][2];
growarray<grasssurface> buildgrass;
// Half units within one 8192 block. Extending only widens the box, so the build sets it to an
// inverted box before each gathering.
int16_t shadowboxmin[3] = {0, 0, 0}, shadowboxmax[3] = {0, 0, 0};
int explicitskytotal = 0;
double skyareatotal = 0;
bool collectfull = false;
// Towards the light, which shadow maps always take from straight above.
vec shadowmapdir(0, 0, 1);

namespace {

// Vertex 0 is a valid chain head, so an empty chain has to be -1 and zeroed memory will not do.
// Later clears reset just the chains in use and rely on this first fill.
struct hashinit {
    hashinit() {
        for (int &h : buildhash.chains) h = -1;
    }
} inithash;


// The mask works as a modulo only while SLOTFACEBUCKETS is a power of two. The environment map is
// left out, so keys differing only in it share a bucket and are told apart in find.
int slotbucket(int texture, int lmid) { return (texture + lmid * 9741) & (SLOTFACEBUCKETS - 1); }

// MAXLISTINDICES is compared with this sum over all lists of an entry, not with a single list.
int listindices(const slotfaces &f) {
    int n = 0;
    for (const auto &l : f.dims) n += l.length();
    return n;
}

// A lightmap id taken from a face record; map files may carry any value.
bool validlmid(int lmid) {
    // Ids below LM_RESERVED need just a texture name; those from LM_RESERVED up index lmsheets
    // after the offset is taken off, so LM_RESERVED + 2 needs sheet 2 to exist.
    if (lmid < 0 || lmid >= lightmapglids.length()) return false;
    return lmid < LM_RESERVED || lmsheets.inrange(lmid - LM_RESERVED);
}

// A negative unlitx marks a page without a texel for unlit faces, so no unlit group can move onto
// it.
bool pagehasunlit(int lmid) {
    return lmid >= LM_RESERVED && lmsheets.inrange(lmid - LM_RESERVED) && lmsheets[lmid - LM_RESERVED].unlitx >= 0;
}

// Lightmap coordinates: 32767 spans one page; a block placed past the page edge would wrap int16.
int16_t lmcoord(float texel) {
    // Half a page gives 16383.5, which the cast cuts to 16383.
    float c = texel * 32767.0f / LM_PACKW;
    return int16_t(std::max(-32767.0f, std::min(32767.0f, c)));
}

bool slothasgrass(const texslot &s) { return s.grass && s.grass[0]; }

void extendshadowbox(const int16_t p[3]) {
    for (int a = 0; a < 3; a++) {
        shadowboxmin[a] = std::min(shadowboxmin[a], p[a]);
        shadowboxmax[a] = std::max(shadowboxmax[a], p[a]);
    }
}

bool samepos(const int16_t a[3], const int16_t b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The half units are halved, then the cross product of the two edges gives the normal. Corners
// (0,0,0), (2,0,0), (0,2,0) give edges (1,0,0) and (0,1,0) and the normal (0,0,1), which faces the
// light. The test is strict, so a vertical or collapsed triangle does not count as facing.
bool facestoward(const int16_t p0[3], const int16_t p1[3], const int16_t p2[3]) {
    vec e1((p1[0] - p0[0]) / 2.0f, (p1[1] - p0[1]) / 2.0f, (p1[2] - p0[2]) / 2.0f);
    vec e2((p2[0] - p0[0]) / 2.0f, (p2[1] - p0[1]) / 2.0f, (p2[2] - p0[2]) / 2.0f);
    vec n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
    return n.dot(shadowmapdir) > 0;
}

} // namespace

// The result becomes part of the slot key: 0 for shaders without environment mapping, 1 when the
// slot brings its own map as a layer, otherwise what the nearest-map search finds for this face.
int faceenvmap(const texslot &s, int o, int x, int y, int z, int size) {
    if (!s.shader || !(s.shader->type & SHADER_ENVMAP)) return 0;
    for (int i = 0; i < s.layers.length(); i++)
        if (s.layers[i].kind == LAYER_ENVMAP) return 1;
    return nearestfaceenvmap(o, x, y, z, size);
}

// Returned entries are separate heap nodes owned by the table, so a pointer stays valid while
// others are inserted, up to the next clear. Without insert a missing key gives null.
slotfaces *geomcollector::find(uint16_t texture, uint16_t lmid, uint16_t envmap, bool insert) {
    int b = slotbucket(texture, lmid);
    for (slotfaces *f = table[b]; f; f = f->next)
        if (f->key.texture == texture && f->key.lmid == lmid && f->key.envmap == envmap) return f;
    if (!insert) return nullptr;
    slotfaces *f = new slotfaces;
    f->key = {texture, lmid, envmap};
    f->next = table[b];
    table[b] = f;
    entries++;
    return f;
}

// Chains of buildhash that hold vertices, to reset at the next clear.
static growarray<unsigned int> usedchains;

// The hash chain of a vertex position.
static unsigned int vertexchain(const int16_t pos[3]) {
    // Masking after each byte keeps the result within 0 to 65535, which is used directly as an
    // index into the chains. Normals and lightmap coordinates are not hashed, so all variants of a
    // position sit in one chain, where internvertex can compare them.
    unsigned int h = 5381;
    for (int a = 0; a < 3; a++) {
        uint16_t c = (uint16_t)pos[a];
        h = ((h * 33) ^ (c & 0xFF)) & 0xFFFF;
        h = ((h * 33) ^ (c >> 8)) & 0xFFFF;
    }
    return h;
}

void geomcollector::clear() {
    // With no entries every bucket is already null, so the walk over the table is saved.
    if (entries)
        for (slotfaces *&head : table) {
            while (head) {
                slotfaces *next = head->next;
                delete head;
                head = next;
            }
        }
    entries = 0;
    texs.setsize(0);
    matsurfs.setsize(0);
    skyindices.setsize(0);
    explicitskyindices.setsize(0);
    tris = 0;
    vertbase = 0;
}

void clearcollection() {
    // Only the chains used since the last clear are reset: a build clears once per region.
    for (int i = 0; i < usedchains.length(); i++) buildhash.chains[usedchains[i]] = -1;
    usedchains.setsize(0);
    buildverts.setsize(0);
    // links[i] belongs to buildverts[i]; the two arrays have to be emptied and grown in step.
    buildhash.links.setsize(0);
    buildgrass.setsize(0);
    fullcollector.clear();
    lodcollector.clear();
    for (auto &o : boundrects)
        for (auto &l : o) l.setsize(0);
    explicitskytotal = 0;
    skyareatotal = 0;
    collectfull = false;
}

// Returns the index of an equal vertex or adds one, and -1 when the buffer is full. A request with
// u and v both 0 has no lightmap and takes any vertex with the same position and normal, even one
// at (5, 9). The reverse does not hold: a request for (5, 9) does not reuse a vertex at (0, 0).
int internvertex(vertexhash &hash, const int16_t pos[3], int16_t u, int16_t v, const uint8_t normal[3]) {
    unsigned int h = vertexchain(pos);
    for (int i = hash.chains[h]; i >= 0; i = hash.links[i]) {
        const buildvertex &b = buildverts[i];
        if (b.x == pos[0] && b.y == pos[1] && b.z == pos[2] && b.n[0] == normal[0] && b.n[1] == normal[1] &&
            b.n[2] == normal[2] && ((!u && !v) || (b.u == u && b.v == v)))
            return i;
    }
    // 16-bit indices reach no further; the caller drops what does not fit and the build splits.
    if (buildverts.length() >= MAXARRAYVERTS) {
        collectfull = true;
        return -1;
    }
    buildvertex &b = buildverts.add();
    b.x = pos[0];
    b.y = pos[1];
    b.z = pos[2];
    b.u = u;
    b.v = v;
    memcpy(b.n, normal, 3);
    hash.links.add(hash.chains[h]);
    // Recorded just when the chain was empty, so a chain is listed once however many vertices it
    // gets. Another hash passed in is not reset by clearcollection and must not be noted here.
    if (hash.chains[h] < 0 && &hash == &buildhash) usedchains.add(h);
    hash.chains[h] = buildverts.length() - 1;
    return buildverts.length() - 1;
}

// Bit 0 of which selects corners 0, 1, 2 and bit 1 corners 0, 2, 3; the return value is the number
// of triangles added. Indices {4, 5, 6, 6} with which 3 give one triangle, because the second, 4,
// 6, 6, has no area.
int addquadtris(growarray<uint16_t> &list, const int indices[4], int which) {
    int n = 0;
    const int tri[2][3] = {{indices[0], indices[1], indices[2]}, {indices[0], indices[2], indices[3]}};
    for (int t = 0; t < 2; t++) {
        if (!(which & (1 << t))) continue;
        const int *i = tri[t];
        if (i[0] == i[1] || i[1] == i[2] || i[0] == i[2]) continue;
        for (int k = 0; k < 3; k++) list.add((uint16_t)i[k]);
        n++;
    }
    return n;
}

// The bits match the which argument of addquadtris, as both split the quad along the diagonal from
// corner 0 to corner 2. If those two coincide, both triangles are flat and nothing casts a shadow.
// Facing triangles also widen the shadow box.
int shadowfacingtris(const int16_t p[4][3]) {
    if (samepos(p[0], p[2])) return 0;
    int bits = 0;
    if (!samepos(p[1], p[0]) && !samepos(p[1], p[2]) && facestoward(p[0], p[1], p[2])) {
        bits |= 1;
        extendshadowbox(p[0]);
        extendshadowbox(p[1]);
        extendshadowbox(p[2]);
    }
    if (!samepos(p[3], p[0]) && !samepos(p[3], p[2]) && facestoward(p[0], p[2], p[3])) {
        bits |= 2;
        extendshadowbox(p[0]);
        extendshadowbox(p[2]);
        extendshadowbox(p[3]);
    }
    return bits;
}

void addfacegeometry(int orient, int size, bool lodonly, const int16_t corners[4][3], int slot, const facelight *surface,
                     const uint8_t *normals, int envmap) {
    // A lodsize of 0 turns the LOD lists off.
    bool uselod = lodsize && size >= lodsize;
    if (lodonly && !uselod) return;
    // A face record's lightmap id comes from the map file: one naming no page is drawn ambient (id 0).
    int lmid = surface && validlmid(surface->lmid) ? surface->lmid : 0;
    slotfaces *full = nullptr, *lod = nullptr;
    // Slot 0 is sky: it gets no keyed entry, so full and lod stay null and its indices go to the
    // explicit sky lists below.
    if (slot) {
        if (!lodonly) full = fullcollector.find((uint16_t)slot, (uint16_t)lmid, (uint16_t)envmap, true);
        if (uselod) lod = lodcollector.find((uint16_t)slot, (uint16_t)lmid, (uint16_t)envmap, true);
    }
    // Whole faces only: a region that cannot take one more is split by the build.
    if (buildverts.length() + 4 > MAXARRAYVERTS || (full && listindices(*full) + 6 > MAXLISTINDICES) ||
        (lod && listindices(*lod) + 6 > MAXLISTINDICES)) {
        collectfull = true;
        return;
    }

    // Done after the room check, so a refused face does not widen the shadow box.
    int shadowbits = slot && shaderpath ? shadowfacingtris(corners) : 0;
    bool lit = surface && !nolights && lmid >= LM_RESERVED;
    int idx[4];
    for (int k = 0; k < 4; k++) {
        int16_t u = 0, v = 0;
        if (lit) {
            float s = surface->texcoords[2 * k] / 255.0f, t = surface->texcoords[2 * k + 1] / 255.0f;
            // Bytes 0 to 255 run from the centre of the block's first texel to the centre of its
            // last. With x = 10 and w = 8, byte 0 gives 10.5 and byte 255 gives 17.5, so filtering
            // does not reach into neighbouring blocks.
            u = lmcoord(surface->x + s * (surface->w - 1) + 0.5f);
            v = lmcoord(surface->y + t * (surface->h - 1) + 0.5f);
        }
        // One shared value for faces without normals, so that their corners can still be interned
        // together.
        uint8_t n[3] = {128, 128, 128};
        if (normals && shaderpath) memcpy(n, normals + 3 * k, 3);
        idx[k] = internvertex(buildhash, corners[k], u, v, n);
    }

    int d = orient >> 1;
    if (!lodonly) {
        if (!slot) explicitskytotal += addquadtris(fullcollector.explicitskyindices, idx, 3);
        else {
            // Each axis has two lists: the even one for triangles turned away from the light, the
            // odd one for those facing it. With shadowbits 1 the first triangle goes to the odd
            // list, and 1 ^ 3 = 2 sends the second to the even one. LOD faces are not split and
            // use the even list.
            fullcollector.tris += addquadtris(full->dims[2 * d], idx, shadowbits ^ 3);
            if (shadowbits) fullcollector.tris += addquadtris(full->dims[2 * d + 1], idx, shadowbits);
        }
    }
    if (uselod) {
        if (!slot) addquadtris(lodcollector.explicitskyindices, idx, 3);
        else lodcollector.tris += addquadtris(lod->dims[2 * d], idx, 3);
    }
}

// The stack of parent cubes that the visibility tests search for neighbours. Whoever descends
// pushes the children and pops them again, so it must match the cube being gathered.
cubepath gatherpath;

void gathercubefaces(cube &c, int x, int y, int z, int size, int level, bool lodonly) {
    dropcubeplanes(&c);
    for (int i = 0; i < 6; i++) {
        bool onbound = faceonbound(c, i), noclip = false;
        if (onbound ? faceisvisiblebothfrom(gatherpath, c, i, x, y, z, size, MAT_NOCLIP, lodonly, noclip)
                    : faceisvisiblefrom(gatherpath, c, i, x, y, z, size, MAT_AIR, 0, lodonly)) {
            cubeinfo &ci = ensurecubeinfo(c);
            // Set before merged faces are skipped, because a face drawn as part of a merged
            // rectangle still bounds its cube.
            if (onbound) ci.boundfaces |= 1 << i;
            // Merged faces come in through the deferred queues as whole rectangles; drawing them
            // here too would double them. The LOD cube has no such queue and draws its own face.
            if (!lodonly && (ci.mergedfaces & (1 << i))) continue;
            if (level >= 0 && level < 32) geomstats[level].faces++;
            int16_t corners[4][3];
            for (int k = 0; k < 4; k++) {
                int p[3];
                cubecornervertex(c, x, y, z, size, p, facecornerindex(c, i, k), false);
                for (int a = 0; a < 3; a++) corners[k][a] = (int16_t)p[a];
            }
            int slot = c.tex[i];
            texslot &s = useslot(slot, false);
            int envmap = faceenvmap(s, i, x, y, z, size);
            facelight *surface = ci.surfaces ? &ci.surfaces[i] : nullptr;
            const uint8_t *normals = ci.normals ? ci.normals->face[i] : nullptr;
            addfacegeometry(i, size, lodonly, corners, slot, surface, normals, envmap);
            // Orientation 4 is the low z side, where no grass grows. The surface pointer is
            // borrowed from the cube's data and must not outlive it.
            if (!lodonly && i != 4 && slothasgrass(s)) {
                grasssurface &g = buildgrass.add();
                memcpy(g.v, corners, sizeof(g.v));
                g.surface = surface;
                g.texture = (uint16_t)slot;
            }
        } else if (onbound && noclip) {
            ensurecubeinfo(c).boundfaces |= 1 << i;
        }
    }
}

// A face on the world's boundary that the cube closes with a full flat side.
static bool solidboundface(const cube &c, int o) {
    return edgeword(c, 0) != 0 && faceonbound(c, o) && faceedgebytes(c, o) == 0x80808080u;
}

// Even orientations lie on the low side of an axis, odd ones on the high side. In a world of 1024,
// a cube at x = 768 with size 256 ends at 1024, so orientation 1 is listed unless the cube closes
// it. The caller provides room for six.
int openworldfaces(const cube &c, int x, int y, int z, int size, int faces[6]) {
    int ws = worldheader.worldsize, p[3] = {x, y, z}, n = 0;
    for (int o = 0; o < 6; o++) {
        int d = o >> 1;
        bool onedge = (o & 1) ? p[d] + size == ws : p[d] == 0;
        if (onedge && !solidboundface(c, o)) faces[n++] = o;
    }
    return n;
}

void collectboundfaces(cube &c, const int origin[3], int size, bool lodonly) {
    // Rectangles are int16 half units of one 8192 block; no region is larger.
    if (isfullcube(c) || size <= 0 || size > 8192) return;
    int faces[6];
    int n = openworldfaces(c, origin[0], origin[1], origin[2], size, faces);
    for (int f = 0; f < n; f++) {
        int o = faces[f], d = o >> 1, ua = (d + 2) % 3, va = (d + 1) % 3;
        mergeinfo m;
        // Origin 8200 is 8 units into its block and becomes 16 half units. The largest end, 2 *
        // 8192 = 16384, still fits int16.
        m.u1 = int16_t((origin[ua] & 0x1FFF) * 2);
        m.u2 = int16_t(m.u1 + 2 * size);
        m.v1 = int16_t((origin[va] & 0x1FFF) * 2);
        m.v2 = int16_t(m.v1 + 2 * size);
        m.c = nullptr;
        mergeinfo bound = m;
        // The bound starts inside out, as an empty rectangle. If it comes back unchanged, the
        // clipping below sets u1 to the old u2 and the rectangle is skipped.
        std::swap(bound.u1, bound.u2);
        std::swap(bound.v1, bound.v2);
        gathertouchingfaces(c, o, origin, size, m, bound);
        m.u1 = std::max(m.u1, bound.u1);
        m.u2 = std::min(m.u2, bound.u2);
        m.v1 = std::max(m.v1, bound.v1);
        m.v2 = std::min(m.v2, bound.v2);
        if (m.u1 >= m.u2 || m.v1 >= m.v2) continue;
        if (!lodonly) {
            // Four half-unit squares make one square unit, rounded up: 3 by 3 half units is 9, and
            // (9 + 3) >> 2 gives 3.
            skyareatotal += ((m.u2 - m.u1) * (m.v2 - m.v1) + 3) >> 2;
            boundrects[o][0].add(m);
        }
        if (lodsize && size >= lodsize) boundrects[o][1].add(m);
    }
}

void emitboundfaces(const int origin[3], int size) {
    // Corner k of orientation o: bit 0 picks uhi over ulo, bit 1 vhi over vlo.
    static const int cornerbits[6][4] = {{1, 0, 2, 3}, {2, 0, 1, 3}, {1, 0, 2, 3},
                                         {1, 3, 2, 0}, {2, 3, 1, 0}, {1, 3, 2, 0}};
    const uint8_t n[3] = {128, 128, 128};
    for (int o = 0; o < 6; o++) {
        int d = o >> 1, ua = (d + 2) % 3, va = (d + 1) % 3;
        int16_t plane = int16_t((origin[d] & 0x1FFF) * 2 + ((o & 1) ? 2 * size : 0));
        for (int j = 0; j < 2; j++) {
            growarray<mergeinfo> &list = boundrects[o][j];
            if (list.empty()) continue;
            // Merging first joins the rectangles of neighbouring cubes, so a wide open side costs
            // few quads. The count is what is left at the front of the list.
            int count = mergefacelist(o, list.getbuf(), list.length());
            growarray<uint16_t> &sky = j ? lodcollector.skyindices : fullcollector.skyindices;
            for (int r = 0; r < count; r++) {
                if (buildverts.length() + 4 > MAXARRAYVERTS) {
                    collectfull = true;
                    break;
                }
                const mergeinfo &m = list[r];
                int idx[4];
                for (int k = 0; k < 4; k++) {
                    int b = cornerbits[o][k];
                    int16_t p[3];
                    p[d] = plane;
                    p[ua] = (b & 1) ? m.u2 : m.u1;
                    p[va] = (b & 2) ? m.v2 : m.v1;
                    idx[k] = internvertex(buildhash, p, 0, 0, n);
                }
                addquadtris(sky, idx, 3);
            }
            list.setsize(0);
        }
    }
}

// Orders by shader, then parameter count, then texture, so that keys sharing a shader end up side
// by side. Keys with the same texture compare equal whatever their lightmap, and std::sort leaves
// their order open.
bool sortslotkeys(const slotkey &a, const slotkey &b) {
    if (a.texture == b.texture) return false;
    texslot &x = useslot(a.texture, false);
    shaderentry *xs = x.shader;
    int xp = x.params.length();
    texslot &y = useslot(b.texture, false);
    // A plain < between unrelated pointers has no specified result; std::less gives the total
    // order that sorting needs.
    if (xs != y.shader) return std::less<shaderentry *>()(xs, y.shader);
    if (xp != y.params.length()) return xp < y.params.length();
    return a.texture < b.texture;
}

static bool hasindices(const slotfaces &f) {
    for (const auto &l : f.dims)
        if (!l.empty()) return true;
    return false;
}

static int findkey(const growarray<slotkey> &keys, const slotkey &k) {
    for (int i = 0; i < keys.length(); i++)
        if (keys[i].texture == k.texture && keys[i].lmid == k.lmid && keys[i].envmap == k.envmap) return i;
    return -1;
}

// Here lmoverride tells the state of an unlit group: -1 is listed as a key of its own, 1 or more
// is the page it is to be drawn with, and 0 is not reached yet. Unlit groups are first paired with
// a lightmapped group of the same texture and environment map, and what remains takes a page from
// its neighbours in sorted order.
void genarraylists(geomcollector &g) {
    g.texs.setsize(0);
    growarray<slotkey> unlit; // lightmap-less keys that may move into a lightmapped group
    for (slotfaces *head : g.table)
        for (slotfaces *e = head; e; e = e->next) {
            if (!hasindices(*e) || e->lmoverride >= 1) continue;
            int L = e->key.lmid;
            if (!pagehasunlit(L)) {
                if (!L) {
                    unlit.add(e->key);
                    e->lmoverride = -1;
                }
                g.texs.add(e->key);
                continue;
            }
            slotfaces *u = g.find(e->key.texture, 0, e->key.envmap, false);
            // A group too large to take the unlit faces keeps them as a list of their own.
            if (u && u->lmoverride < 1 && listindices(*u) + listindices(*e) <= MAXLISTINDICES) {
                // The table walk may have met the unlit group before or after this one. If before,
                // its key is taken out of the list again; if after, the override makes the walk
                // skip it, so it has to be noted as unlit here.
                if (u->lmoverride == -1) {
                    int i = findkey(g.texs, u->key);
                    if (i >= 0) g.texs.remove(i);
                } else unlit.add(u->key);
                u->lmoverride = L;
            }
            g.texs.add(e->key);
        }

    std::sort(g.texs.getbuf(), g.texs.getbuf() + g.texs.length(), sortslotkeys);

    // Unlit keys take the page of the last lightmapped key before them, and those ahead of the
    // first such key take that one's page. In the order unlit, page P, unlit, both unlit keys get
    // P, if P has an unlit texel.
    int target = 0, first = 0, firstpos = -1;
    for (int i = 0; i < g.texs.length(); i++) {
        const slotkey &k = g.texs[i];
        if (k.lmid >= LM_RESERVED) {
            target = pagehasunlit(k.lmid) ? k.lmid : 0;
            if (firstpos < 0) {
                firstpos = i;
                first = target;
            }
        } else if (!k.lmid && target) {
            slotfaces *e = g.find(k.texture, 0, k.envmap, true);
            if (e->lmoverride < 1) e->lmoverride = target;
        }
    }
    if (first && firstpos > 0)
        for (int i = 0; i < firstpos; i++)
            if (!g.texs[i].lmid) g.find(g.texs[i].texture, 0, g.texs[i].envmap, true)->lmoverride = first;

    for (int i = 0; i < unlit.length(); i++) {
        slotfaces *e = g.find(unlit[i].texture, 0, unlit[i].envmap, false);
        if (!e || e->lmoverride <= 0 || !lmsheets.inrange(e->lmoverride - LM_RESERVED)) continue;
        const lmsheet &page = lmsheets[e->lmoverride - LM_RESERVED];
        int16_t u = lmcoord(page.unlitx + 0.5f), v = lmcoord(page.unlity + 0.5f);
        for (auto &list : e->dims)
            for (int j = 0; j < list.length(); j++) {
                buildvertex &b = buildverts[list[j]];
                // A vertex still at (0, 0) is changed in place, which serves all triangles using
                // it. One with other coordinates belongs to a lit face as well, so the unlit face
                // needs a vertex of its own.
                if (!b.u && !b.v) {
                    b.u = u;
                    b.v = v;
                } else if (b.u != u || b.v != v) {
                    // Copied out first, because b refers into buildverts, which internvertex may
                    // grow.
                    int16_t p[3] = {b.x, b.y, b.z};
                    uint8_t n[3] = {b.n[0], b.n[1], b.n[2]};
                    int r = internvertex(buildhash, p, u, v, n);
                    // no room for another vertex: the face keeps its old lightmap coordinates
                    if (r >= 0) list[j] = (uint16_t)r;
                }
            }
        // Only a group that left the key list moves; one still listed is drawn on its own.
        slotfaces *t = g.find(e->key.texture, (uint16_t)e->lmoverride, e->key.envmap, false);
        if (!t || findkey(g.texs, e->key) >= 0) continue;
        if (listindices(*t) + listindices(*e) > MAXLISTINDICES) continue;
        // List l goes to list l, which keeps the split by axis and light direction.
        for (int l = 0; l < 6; l++) {
            for (int j = 0; j < e->dims[l].length(); j++) t->dims[l].add(e->dims[l][j]);
            e->dims[l].setsize(0);
        }
    }

    g.matsurfs.setsize(mergematsurfs(g.matsurfs.getbuf(), g.matsurfs.length()));
}

void geombounds(int x, int y, int z, int size, int min[3], int max[3]) {
    const int c[3] = {x, y, z};
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        // The box starts inverted, hi at the low corner and lo at the high one, so the first
        // vertex sets both ends. Without vertices it stays inverted.
        hi[a] = (c[a] & 0x1FFF) * 2;
        // Unmasked: a region ending on a block edge would otherwise start its box at 0.
        lo[a] = (c[a] & 0x1FFF) * 2 + 2 * size;
    }
    for (int i = 0; i < buildverts.length(); i++) {
        const buildvertex &v = buildverts[i];
        const int p[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }
    for (int a = 0; a < 3; a++) {
        int block = c[a] & ~0x1FFF;
        // Half units are rounded outwards: a vertex at 5 gives a minimum of 2 and a maximum of 3,
        // so the whole-unit box still encloses it.
        min[a] = lo[a] / 2 + block;
        max[a] = (hi[a] + 1) / 2 + block;
    }
}
