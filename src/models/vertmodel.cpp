// The vertex-model records, the per-skin setters, scaled copies of shared mesh groups, and the boxes
// and collision triangles read from a model's frames.
#include "vertmodel.h"

#include <cmath>
#include <cstring>

#include "../core/engine.h"
#include "../render/glentrypoints.h"
#include "../render/render.h"
#include "../world/dynent.h"

// --- records ---

modelmesh::~modelmesh() {
    delete[] name;
    delete[] verts;
    delete[] tcverts;
    delete[] bumpverts;
    delete[] tris;
}

// Clears the id through the reference, so a second call on the same field does nothing. The entry
// point is a loaded function pointer and is tested first, because it can be null; the id is then
// just dropped.
static void deletebuffer(unsigned int &id) {
    if (id && glDeleteBuffers_) glDeleteBuffers_(1, &id);
    id = 0;
}

meshgroup::~meshgroup() {
    delete[] name;
    meshes.deletecontents();
    if (tags) {
        // meshtag has no destructor of its own, so each name is freed here before the array goes.
        for (int i = 0; i < numframes * numtags; i++) delete[] tags[i].name;
        delete[] tags;
    }
    deletebuffer(ebuf);
    delete[] edata;
    for (vbocacheentry &c : vbocache) {
        delete[] c.vdata;
        deletebuffer(c.vbuf);
    }
    delete[] vdata;
    // Each link deletes the one after it, so deleting the head frees the whole chain of scaled
    // copies. A copy must not be deleted by itself while its predecessor still points to it.
    delete next;
}

modelskin::modelskin(vertpart *p) : owner(p), tex(fallbacktexture), masks(fallbacktexture) {}

vertpart::vertpart(vertmodel *m, int i) : model(m), index(i) {
    // Only the root part follows the pitch unless md2pitch / md3pitch say otherwise.
    if (i > 0) pitchscale = 0;
}

// Only the range lists go here. The mesh group belongs to the mesh-file cache, and the linked
// parts belong to the model's own parts list.
vertpart::~vertpart() { delete[] anims; }

void vertpart::defaultframes(animchoice &choice, int anim, int varseed, dynent *d) {
    (void)anim, (void)varseed, (void)d;
    choice.frame = 0;
    choice.range = 1;
}

vertmodel::~vertmodel() {
    while (!parts.empty()) delete parts.pop();
}

// --- per-skin setters ---

template <class F> static void eachskin(vertmodel &m, bool makedefault, F f) {
    // Lets a setter that runs before any part exists still have skins to act on. The result is not
    // needed: if no part was made, the loop below simply runs zero times. Skins added after the
    // call do not receive the value.
    if (makedefault && m.parts.empty()) m.defaultpart();
    for (int i = 0; i < m.parts.length(); i++) {
        growarray<modelskin> &skins = m.parts[i]->skins;
        for (int j = 0; j < skins.length(); j++) f(skins[j]);
    }
}

void vertmodel::overridetexture(int slot) {
    eachskin(*this, false, [&](modelskin &s) { s.overrideslot = slot; });
}
void vertmodel::assignshader(shaderentry *sh) {
    eachskin(*this, true, [&](modelskin &s) { s.shader = sh; });
}
void vertmodel::assignenvmap(float envmapmin, float envmapmax, gltexture *envmap) {
    eachskin(*this, true, [&](modelskin &s) {
        // A zero maximum leaves both limits as they were, and a null texture below keeps the
        // earlier map, so one call can change either setting without resetting the other.
        if (envmapmax) {
            s.envmapmin = envmapmin;
            s.envmapmax = envmapmax;
        }
        if (envmap) s.envmap = envmap;
    });
}
void vertmodel::assignspec(float v) {
    eachskin(*this, true, [&](modelskin &s) { s.spec = v; });
}
void vertmodel::assignambient(float v) {
    eachskin(*this, true, [&](modelskin &s) { s.ambient = v; });
}
void vertmodel::assignglow(float v) {
    eachskin(*this, true, [&](modelskin &s) { s.glow = v; });
}
void vertmodel::assignalphatest(float v) {
    eachskin(*this, true, [&](modelskin &s) { s.alphatest = v; });
}
void vertmodel::assignalphablend(bool v) {
    eachskin(*this, true, [&](modelskin &s) { s.alphablend = v; });
}
void vertmodel::assigntranslucency(float v) {
    eachskin(*this, true, [&](modelskin &s) { s.translucency = v; });
}
void vertmodel::assignfullbright(float v) {
    eachskin(*this, true, [&](modelskin &s) { s.fullbright = v; });
}

// --- scaled copies ---

template <class T> static T *copyarray(const T *src, size_t n) {
    // A missing array stays missing in the copy, as with bumpverts that have not been computed
    // yet. The bytes are copied raw, so T must be a plain type without owned pointers.
    if (!src) return nullptr;
    T *dst = new T[n];
    memcpy(dst, src, n * sizeof(T));
    return dst;
}

// Copies only the model data. The new group starts with no users, no next link, an empty pose
// cache and no buffers, so it shares no memory or GL object with its source.
static meshgroup *copymeshgroup(const meshgroup &g) {
    meshgroup *c = new meshgroup;
    c->name = newstring(g.name ? g.name : "");
    for (int i = 0; i < g.meshes.length(); i++) {
        const modelmesh &src = *g.meshes[i];
        modelmesh *m = new modelmesh;
        m->group = c;
        m->name = src.name ? newstring(src.name) : nullptr;
        m->numverts = src.numverts;
        m->numtris = src.numtris;
        size_t frameverts = size_t(g.numframes) * src.numverts;
        m->verts = copyarray(src.verts, frameverts * 6);
        m->tcverts = copyarray(src.tcverts, size_t(src.numverts) * 2);
        m->tris = copyarray(src.tris, size_t(src.numtris) * 3);
        m->bumpverts = copyarray(src.bumpverts, frameverts * 4);
        c->meshes.add(m);
    }
    c->numtags = g.numtags;
    c->numframes = g.numframes;
    if (g.tags) {
        int n = g.numframes * g.numtags;
        c->tags = new meshtag[n];
        for (int i = 0; i < n; i++) {
            c->tags[i] = g.tags[i];
            // The assignment above copied the name pointer too; it is replaced with a separate
            // string, or both groups would delete the same one.
            c->tags[i].name = g.tags[i].name ? newstring(g.tags[i].name) : nullptr;
        }
    }
    c->scale = g.scale;
    c->translate = g.translate;
    return c;
}

static bool sametransform(const meshgroup &g, float scale, const vec &translate) {
    return g.scale == scale && g.translate.x == translate.x && g.translate.y == translate.y &&
           g.translate.z == translate.z;
}

// Stored positions are (file value + translate) x scale; this moves them to another scale and translation.
static void rescale(meshgroup &g, float scale, const vec &translate) {
    // Undoes the old transform and applies the new one in a single step, so the current scale must
    // not be zero. For example, file value 4 with translate 1 and scale 2 is stored as 10; going
    // to translate 3 and scale 6 gives f = 3 and d = 4, and (10 + 4) x 3 = 42, which equals (4 +
    // 3) x 6.
    float f = scale / g.scale;
    vec d = (translate - g.translate) * g.scale;
    for (int i = 0; i < g.meshes.length(); i++) {
        modelmesh &m = *g.meshes[i];
        if (!m.verts) continue;
        size_t n = size_t(g.numframes) * m.numverts;
        for (size_t k = 0; k < n; k++) {
            // Skips the three normal floats: a shift and a uniform positive scale leave directions
            // unchanged.
            float *p = m.verts + k * 6 + 3;
            for (int a = 0; a < 3; a++) p[a] = (p[a] + d[a]) * f;
        }
    }
    // Tag origins are positions and move with the vertices; the axes are directions and stay.
    if (g.tags)
        for (int i = 0; i < g.numframes * g.numtags; i++) g.tags[i].origin = (g.tags[i].origin + d) * f;
    g.scale = scale;
    g.translate = translate;
}

// Returns a group with its share count already raised. If a head at scale 1 is in use and scale 2
// is asked for, the first pass appends a copy still at scale 1, and the second finds that copy
// unused and rescales it in place. Only the last group of a chain is ever rescaled this way.
meshgroup *scaledmeshes(meshgroup *g, float scale, const vec &translate) {
    meshgroup *head = g;
    // The chain is walked iteratively: every further scale adds one link.
    for (;;) {
        if (sametransform(*g, scale, translate)) {
            g->sharecount++;
            return g;
        }
        if (!g->next) {
            // A group squashed to scale 0 has lost its positions, so it is never rescaled again: a zero
            // scale always gets a copy, and copies are made from a group that still has them (the head
            // is never squashed).
            if (!g->sharecount && scale != 0) {
                rescale(*g, scale, translate);
                g->sharecount++;
                return g;
            }
            g->next = copymeshgroup(g->scale != 0 ? *g : *head);
            // Done before moving on, so the next pass finds a match and returns. Otherwise the
            // zero scale would be refused in-place rescaling again and copies would be appended
            // without end.
            if (scale == 0) rescale(*g->next, scale, translate);
        }
        g = g->next;
    }
}

// --- boxes and triangles ---

vec parttransform::apply(const vec &p) const { return c1 * p.x + c2 * p.y + c3 * p.z + d; }

parttransform parttransform::compose(const meshtag &t) const {
    parttransform r;
    // Subtracting d removes the translation that apply adds, since an axis is a direction. With
    // identity columns, d = (10,0,0), axis1 = (0,1,0) and origin (0,0,5), c1 becomes (0,1,0) and
    // the new d (10,0,5), so the linked part's point (2,0,0) lands at (10,2,5).
    r.c1 = apply(t.axis1) - d;
    r.c2 = apply(t.axis2) - d;
    r.c3 = apply(t.axis3) - d;
    r.d = apply(t.origin);
    return r;
}

// Groups hold their own frame counts; a frame past them reads the group's last frame.
static int groupframe(const meshgroup &g, int frame) {
    // In a group of 5 frames, frame 12 reads frame 4 and frame -1 reads frame 0. Callers rule out
    // groups without frames first, as even frame 0 would not exist there.
    if (frame >= g.numframes) frame = g.numframes - 1;
    return frame < 0 ? 0 : frame;
}

static const meshtag *linktag(const meshgroup *g, int frame, int i) {
    // Link i hangs from tag i, so a link beyond the group's tags has no placement and its part is
    // skipped by the callers.
    if (!g || !g->tags || g->numframes <= 0 || i >= g->numtags) return nullptr;
    return &g->tag(groupframe(*g, frame), i);
}

static void extendbox(vec &minimum, vec &maximum, const vec &p) {
    for (int a = 0; a < 3; a++) {
        if (p[a] < minimum[a]) minimum[a] = p[a];
        if (p[a] > maximum[a]) maximum[a] = p[a];
    }
}

static void meshbox(const meshgroup *g, int frame, vec &minimum, vec &maximum, const parttransform *m) {
    // The box is only ever extended, so the caller must seed both corners. A null m leaves
    // positions in the part's own space.
    if (!g || g->numframes <= 0) return;
    int f = groupframe(*g, frame);
    for (int i = 0; i < g->meshes.length(); i++) {
        const modelmesh &mesh = *g->meshes[i];
        if (!mesh.verts) continue;
        for (int v = 0; v < mesh.numverts; v++) {
            const float *p = mesh.vertex(f, v) + 3;
            vec pos(p[0], p[1], p[2]);
            extendbox(minimum, maximum, m ? m->apply(pos) : pos);
        }
    }
}

void partbox(vertpart &p, int frame, vec &minimum, vec &maximum, const parttransform &m) {
    meshbox(p.meshes, frame, minimum, maximum, &m);
    // Recurses with the tag's transform composed onto m, so links must not form a loop.
    for (int i = 0; i < p.links.length(); i++) {
        if (!p.links[i].part) continue;
        if (const meshtag *t = linktag(p.meshes, frame, i))
            partbox(*p.links[i].part, frame, minimum, maximum, m.compose(*t));
    }
}

void vertmodel::framebox(int frame, vec &centre, vec &half) {
    if (parts.empty()) return;
    vertpart &root = *parts[0];
    // Seeded from a real vertex of the root, so the box is not stretched to take in a point
    // outside the model.
    vec seed;
    if (const meshgroup *g = root.meshes)
        if (g->numframes > 0)
            for (int i = 0; i < g->meshes.length(); i++) {
                const modelmesh &mesh = *g->meshes[i];
                if (mesh.numverts <= 0 || !mesh.verts) continue;
                const float *p = mesh.vertex(groupframe(*g, frame), 0) + 3;
                seed = vec(p[0], p[1], p[2]);
                break;
            }
    vec minimum = seed, maximum = seed;
    meshbox(root.meshes, frame, minimum, maximum, nullptr);
    parttransform identity;
    for (int i = 0; i < root.links.length(); i++) {
        if (!root.links[i].part) continue;
        if (const meshtag *t = linktag(root.meshes, frame, i))
            partbox(*root.links[i].part, frame, minimum, maximum, identity.compose(*t));
    }
    // With minimum -2 and maximum 6 on an axis, half is 4 and the centre 2.
    half = (maximum - minimum) * 0.5f;
    centre = minimum + half;
}

// The triangles of a part at frame, mapped by m, then those of the parts linked to it.
static void parttris(vertpart &p, int frame, growarray<raytreetri> &tris, const parttransform &m) {
    const meshgroup *g = p.meshes;
    // Returning before the links loses nothing, since their placement needs this group's tags.
    if (!g || g->numframes <= 0) return;
    int f = groupframe(*g, frame);
    for (int i = 0; i < g->meshes.length(); i++) {
        const modelmesh &mesh = *g->meshes[i];
        if (!mesh.verts || !mesh.tris) continue;
        gltexture *tex = i < p.skins.length() ? p.skins[i].tex : nullptr;
        // Only a texture with an alpha channel can let a ray through.
        if (tex && tex->bpp != 32) tex = nullptr;
        for (int t = 0; t < mesh.numtris; t++) {
            const unsigned short *idx = mesh.tris + t * 3;
            // A triangle naming a vertex the mesh does not have is dropped, as reading it would
            // run past the vertex arrays.
            if (idx[0] >= mesh.numverts || idx[1] >= mesh.numverts || idx[2] >= mesh.numverts) continue;
            raytreetri &r = tris.add();
            // All three fields receive whole corner positions here, e1 and e2 included, not
            // differences from v0.
            vec *corners[3] = {&r.v0, &r.e1, &r.e2};
            for (int k = 0; k < 3; k++) {
                const float *v = mesh.vertex(f, idx[k]) + 3;
                *corners[k] = m.apply(vec(v[0], v[1], v[2]));
                if (mesh.tcverts) {
                    r.tc[k * 2] = mesh.tcverts[idx[k] * 2];
                    r.tc[k * 2 + 1] = mesh.tcverts[idx[k] * 2 + 1];
                }
            }
            r.tex = tex;
        }
    }
    for (int i = 0; i < p.links.length(); i++) {
        if (!p.links[i].part) continue;
        if (const meshtag *t = linktag(g, frame, i)) parttris(*p.links[i].part, frame, tris, m.compose(*t));
    }
}

modelraytree *vertmodel::buildcollidetree() {
    // Built on first use from the pose at frame 0 and then kept, so later changes to parts or
    // skins do not reach an existing tree.
    if (collisiontree) return collisiontree;
    growarray<raytreetri> tris;
    if (!parts.empty()) parttris(*parts[0], 0, tris, parttransform());
    collisiontree = buildmodeltree(tris, name);
    return collisiontree;
}
