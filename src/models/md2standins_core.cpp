// TEMPORARY: weak stand-ins for the vertex-model records and the model manager's services that the
// md2 loader calls, so it links and its tests run before the real ones land. Delete this file when
// models.cpp, modelcommands.cpp and vertmodel.cpp define them.
#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../render/render.h"
#include "md2.h"

// Covers the path from a mesh file to a drawable model in its simplest form. A group comes from
// lookupmeshfile, which keeps one copy per path, and scaledmeshes then moves that shared copy to a
// part's scale in place. The box and the collision triangles are read straight from the first
// part's vertices, so both depend on that scaling having been done. Being weak, each definition
// gives way at link time to an ordinary one of the same name.
#define STANDIN __attribute__((weak))

STANDIN modelmesh::~modelmesh() {
    delete[] name;
    delete[] verts;
    delete[] tcverts;
    delete[] bumpverts;
    delete[] tris;
}

STANDIN meshgroup::~meshgroup() {
    delete[] name;
    meshes.deletecontents();
    // Tags are stored as numtags entries for each frame, so both counts must still be those the
    // array was allocated with.
    if (tags)
        for (int i = 0; i < numframes * numtags; i++) delete[] tags[i].name;
    delete[] tags;
    delete[] edata;
    for (vbocacheentry &c : vbocache) delete[] c.vdata;
    delete[] vdata;
    // This runs the next group's destructor in turn, so deleting the head frees the whole chain.
    delete next;
}

STANDIN modelskin::modelskin(vertpart *p) : owner(p), tex(fallbacktexture), masks(fallbacktexture) {}

STANDIN vertpart::vertpart(vertmodel *m, int i) : model(m), index(i) {
    if (i > 0) pitchscale = 0;
}

// The mesh group is left alone, because the cache in lookupmeshfile can hand the same group to
// several parts.
STANDIN vertpart::~vertpart() { delete[] anims; }

STANDIN void vertpart::defaultframes(animchoice &choice, int anim, int varseed, dynent *d) {
    (void)anim, (void)varseed, (void)d;
    choice.frame = 0;
    choice.range = 1;
}

STANDIN vertmodel::~vertmodel() {
    freestring(name);
    name = nullptr;
    while (!parts.empty()) delete parts.pop();
}

// Part 0 only; links come with the real one.
STANDIN void vertmodel::framebox(int frame, vec &centre, vec &half) {
    // The outputs stay untouched here, so a caller must give them values beforehand.
    if (parts.empty() || !parts[0]->meshes) return;
    meshgroup &g = *parts[0]->meshes;
    // A frame past the end is answered by the last one: with 10 frames, 25 becomes 9.
    if (frame >= g.numframes) frame = g.numframes - 1;
    bool seeded = false;
    vec lo, hi;
    for (int i = 0; i < g.meshes.length(); i++)
        for (int v = 0; v < g.meshes[i]->numverts; v++) {
            // A vertex record is six floats, the normal first, so the position starts at the
            // fourth.
            const float *p = g.meshes[i]->vertex(frame, v) + 3;
            for (int k = 0; k < 3; k++) {
                // The first vertex sets both corners whatever they held; otherwise a model lying
                // away from the origin could get a box stretched to reach it.
                if (!seeded || p[k] < lo[k]) lo[k] = p[k];
                if (!seeded || p[k] > hi[k]) hi[k] = p[k];
            }
            seeded = true;
        }
    // With lo at -2 and hi at 6 on an axis, half is 4 and centre is 2.
    half = (hi - lo) * 0.5f;
    centre = lo + half;
}

STANDIN void vertmodel::drawinstance(int anim, int varseed, float speed, int basetime, const vec &o, float yaw,
                                     float pitch, dynent *d, modelmount *attached, const vec &lightcolour,
                                     const vec &lightdir) {
    (void)lightcolour;
    if (!screensurface) return;
    glPushMatrix();
    // The yaw is issued after the translation so that it turns the model about its own origin;
    // swapped, it would swing the position around the world's origin. Pitch is left to drawparts.
    glTranslatef(o.x, o.y, o.z);
    glRotatef(yaw, 0, 0, 1);
    drawparts(anim, varseed, speed, basetime, pitch, vec(0, -1, 0), d, attached, lightdir, vec(), nullptr);
    glPopMatrix();
}

STANDIN void vertmodel::overridetexture(int slot) {
    for (int i = 0; i < parts.length(); i++)
        for (int j = 0; j < parts[i]->skins.length(); j++) parts[i]->skins[j].overrideslot = slot;
}

STANDIN modelraytree *buildmodeltree(const growarray<raytreetri> &tris) {
    modelraytree *t = new modelraytree;
    t->tris = tris;
    return t;
}

// Part 0's triangles at frame 0.
STANDIN modelraytree *vertmodel::buildcollidetree() {
    // Built once and then kept, so the first call should come after the vertices have their final
    // scale.
    if (collisiontree) return collisiontree;
    growarray<raytreetri> tris;
    if (!parts.empty() && parts[0]->meshes)
        for (int i = 0; i < parts[0]->meshes->meshes.length(); i++) {
            const modelmesh &m = *parts[0]->meshes->meshes[i];
            for (int j = 0; j < m.numtris; j++) {
                raytreetri &t = tris.add();
                vec *corner[3] = {&t.a, &t.b, &t.c};
                for (int k = 0; k < 3; k++) {
                    const float *p = m.vertex(0, m.tris[3 * j + k]) + 3;
                    *corner[k] = vec(p[0], p[1], p[2]);
                }
            }
        }
    collisiontree = buildmodeltree(tris);
    return collisiontree;
}

STANDIN void vertmodel::assignshader(shaderentry *s) { (void)s; }
STANDIN void vertmodel::assignenvmap(float envmapmin, float envmapmax, gltexture *envmap) {
    (void)envmapmin, (void)envmapmax, (void)envmap;
}
STANDIN void vertmodel::assignspec(float v) { (void)v; }
STANDIN void vertmodel::assignambient(float v) { (void)v; }
STANDIN void vertmodel::assignglow(float v) { (void)v; }
STANDIN void vertmodel::assignalphatest(float v) { (void)v; }
STANDIN void vertmodel::assignalphablend(bool v) { (void)v; }
STANDIN void vertmodel::assigntranslucency(float v) { (void)v; }
STANDIN void vertmodel::assignfullbright(float v) { (void)v; }

static nametable<meshgroup *> *standincache = nullptr;

STANDIN meshgroup *lookupmeshfile(char *path, vertmodel *m) {
    if (!standincache) standincache = new nametable<meshgroup *>;
    fixpath(path);
    // The path was normalised in place just above, so the caller's buffer changes and different
    // spellings can meet in one entry.
    if (meshgroup **g = standincache->find(path)) return *g;
    meshgroup *g = m->openmeshfile(path);
    // Stored under the group's own name, so a later find succeeds only if openmeshfile named the
    // group by this path. A failed read is not remembered and is tried again on the next call.
    if (g) standincache->access(g->name, g);
    return g;
}

// Shares or rescales in place; the copy for a second scale comes with the real one.
STANDIN meshgroup *scaledmeshes(meshgroup *g, float scale, const vec &translate) {
    if (g->scale == scale && g->translate.x == translate.x && g->translate.y == translate.y &&
        g->translate.z == translate.z) {
        g->sharecount++;
        return g;
    }
    // Another part already uses these vertices, so they are not moved under it.
    if (g->sharecount) return g;
    float f = scale / g->scale;
    // Stored positions are (raw + translate) * scale, so the change of offset is applied at the
    // old scale before the factor. Going from scale 1 and offset 0 to scale 0.25 and offset 8, a
    // coordinate of 4 becomes (4 + 8) * 0.25 = 3. Normals are not touched.
    vec d = (translate - g->translate) * g->scale;
    for (int i = 0; i < g->meshes.length(); i++) {
        modelmesh &m = *g->meshes[i];
        for (int v = 0; v < g->numframes * m.numverts; v++)
            for (int k = 0; k < 3; k++) m.verts[6 * v + 3 + k] = (m.verts[6 * v + 3 + k] + d[k]) * f;
    }
    g->scale = scale;
    g->translate = translate;
    g->sharecount++;
    return g;
}

STANDIN void findmodelskins(const char *name, const char *parent, gltexture *&skin, gltexture *&masks) {
    const char *folders[2] = {name, parent};
    gltexture **out[2] = {&skin, &masks};
    const char *files[2] = {"skin", "masks"};
    // Set first because a missing skin returns before the masks are looked for.
    masks = fallbacktexture;
    for (int which = 0; which < 2; which++) {
        *out[which] = fallbacktexture;
        // The fallback texture doubles as "not found": the model's own folder is tried as jpg and
        // png, then the parent's.
        for (int f = 0; f < 2 && *out[which] == fallbacktexture; f++)
            for (const char *ext : {"jpg", "png"}) {
                fixedstring path;
                formatstr(path, "%spackages/models/%s/%s.%s", which && !shaderpath ? "<ffmask:25>" : "", folders[f],
                          files[which], ext);
                *out[which] = gettexture(path, 0, true, false);
                if (*out[which] != fallbacktexture) break;
            }
        if (skin == fallbacktexture) return;
    }
}
