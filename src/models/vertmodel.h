// Models animated by whole vertex frames (md2 and md3): parts, shared mesh groups, skins, tags,
// animation ranges, and the boxes and triangles read from them.
#ifndef KM_VERTMODEL_H
#define KM_VERTMODEL_H

#include "../core/tools.h"
#include "models.h"
#include "../world/dynent.h"

struct modelmesh;

// An animation range of a part, appended by md2anim / md3anim.
struct animrange {
    int frame = 0, range = 0; // first frame, frame count
    float speed = 0;          // frames per second; 0 or less: the caller's frame time
    int priority = 0;
};

// A pose: frame2 weighs t against frame1.
struct frameblend {
    int frame1 = -1, frame2 = -1;
    float t = 0;
};

// A tag of one frame: a point p of the part linked here lies at origin + p.x axis1 + p.y axis2 + p.z axis3.
struct meshtag {
    char *name = nullptr; // owned
    vec origin, axis1, axis2, axis3;
};

struct vertmodel;
struct modelskin;

// One cached pose of a group: its vertex data (without buffer objects) or buffer, and the poses it holds.
struct vbocacheentry {
    float *vdata = nullptr;
    unsigned int vbuf = 0;
    frameblend cur;  // frame1 -1: empty
    frameblend prev; // frame1 -1: no previous pose
    float fade = 0;
    int millis = 0;
};

struct modelmesh {
    struct meshgroup *group = nullptr;
    char *name = nullptr;     // owned; the surface name the reader gave
    float *verts = nullptr;   // numframes x numverts x {normal xyz, position xyz}, frame-major
    float *tcverts = nullptr; // numverts x {u, v}
    float *bumpverts = nullptr; // numframes x numverts x {tangent xyz, bitangent sign}; none until computed
    unsigned short *tris = nullptr; // numtris x 3
    int numverts = 0, numtris = 0;
    int voffset = 0, eoffset = 0, elen = 0;
    unsigned short minvert = 0, maxvert = 0;

    modelmesh() {}
    modelmesh(const modelmesh &) = delete;
    modelmesh &operator=(const modelmesh &) = delete;
    ~modelmesh();
    // Position and normal of vertex v at frame f.
    const float *vertex(int f, int v) const { return verts + (size_t(f) * numverts + v) * 6; }
};

// The meshes of one file, shared through the mesh-file cache by every model that reads that file.
struct meshgroup {
    meshgroup *next = nullptr; // the next copy at another scale; owned
    int sharecount = 0;        // models using this group at its scale and translation
    char *name = nullptr;      // owned; the path it was read from (the cache key)
    growarray<modelmesh *> meshes; // owned
    meshtag *tags = nullptr;   // numframes x numtags, frame-major; owned
    int numtags = 0, numframes = 0;
    float scale = 1;
    vec translate;
    vbocacheentry vbocache[8];
    unsigned short *edata = nullptr;
    unsigned int ebuf = 0;
    bool vnorms = false, vtangents = false;
    int vlen = 0;
    float *vdata = nullptr;
    bool refused = false; // more vertices than 16-bit indices address: never drawn

    meshgroup() {}
    meshgroup(const meshgroup &) = delete;
    meshgroup &operator=(const meshgroup &) = delete;
    virtual ~meshgroup();
    const meshtag &tag(int frame, int t) const { return tags[frame * numtags + t]; }
};

struct vertpart;

// A part attached at one of its parent's tags; anim -1 uses the parent's animation and base time.
struct partlink {
    vertpart *part = nullptr;
    int anim = -1, basetime = 0;
};

// One mesh's skin: textures, shader and the settings of the model commands.
struct modelskin {
    vertpart *owner = nullptr;
    gltexture *tex = nullptr;     // set to fallbacktexture when made
    gltexture *masks = nullptr;   // fallbacktexture: no masks
    gltexture *envmap = nullptr;  // none: the instance's nearest environment map
    gltexture *bumptex = nullptr;
    gltexture *normalmap = nullptr;
    int overrideslot = 0;
    shaderentry *shader = nullptr; // none: chosen per draw
    float spec = 1, ambient = 0.3f, glow = 3, fullbright = 0;
    float envmapmin = 0, envmapmax = 0, translucency = 0.5f, scrollu = 0, scrollv = 0, alphatest = 0.9f;
    bool alphablend = true;

    explicit modelskin(vertpart *p = nullptr);
};

// One part of a vertex model: a mesh group, one skin per mesh, animation ranges, pitch and links.
struct vertpart {
    vertmodel *model = nullptr;
    int index = 0;
    meshgroup *meshes = nullptr; // not owned: the groups belong to the mesh-file cache
    growarray<partlink> links;   // by tag number
    growarray<modelskin> skins;  // one per mesh, in mesh order
    growarray<animrange> *anims = nullptr; // 25 lists, none until the first anim command
    float pitchscale = 1, pitchoffset = 0, pitchmin = 0, pitchmax = 0;

    vertpart(vertmodel *m, int i);
    vertpart(const vertpart &) = delete;
    vertpart &operator=(const vertpart &) = delete;
    virtual ~vertpart();
    // The frames of an animation the part has no range for: frame 0, range 1.
    virtual void defaultframes(animchoice &choice, int anim, int varseed, dynent *d);
};

struct vertmodel : model {
    growarray<vertpart *> parts; // owned; part i has index i

    explicit vertmodel(const char *n) : model(n) {}
    ~vertmodel() override;
    void framebox(int frame, vec &centre, vec &half) override;
    void drawinstance(int anim, int varseed, float speed, int basetime, const vec &o, float yaw, float pitch, dynent *d,
                      modelmount *attached, const vec &lightcolour, const vec &lightdir) override;
    void overridetexture(int slot) override;
    bool wantsenvmap() override;
    void enterdraw() override;
    void leavedraw() override;
    const char *modelname() override { return name; }
    modelraytree *buildcollidetree() override;
    void assignshader(shaderentry *s) override;
    void assignenvmap(float envmapmin, float envmapmax, gltexture *envmap) override;
    void assignspec(float v) override;
    void assignambient(float v) override;
    void assignglow(float v) override;
    void assignalphatest(float v) override;
    void assignalphablend(bool v) override;
    void assigntranslucency(float v) override;
    void assignfullbright(float v) override;

    // A new group read from the file, or none; md2 and md3 read their formats.
    virtual meshgroup *openmeshfile(const char *path) {
        (void)path;
        return nullptr;
    }
    // Builds the part that configuration commands given before any part apply to (md3).
    virtual bool defaultpart() { return true; }
    virtual void drawparts(int anim, int varseed, float speed, int basetime, float pitch, const vec &axis, dynent *d,
                           modelmount *attached, const vec &lightdir, const vec &campos, const float *fogplane) {
        (void)anim, (void)varseed, (void)speed, (void)basetime, (void)pitch, (void)axis, (void)d, (void)attached;
        (void)lightdir, (void)campos, (void)fogplane;
    }
};

// The version of a shared group whose positions are (file value + translate) x scale: the group itself,
// rescaled in place while nobody uses it, or a copy in its next chain.
meshgroup *scaledmeshes(meshgroup *g, float scale, const vec &translate);

// The box of a part and everything linked to it at frame, each position mapped by the transform
// (columns c1, c2, c3 and translation d).
struct parttransform {
    vec c1 = vec(1, 0, 0), c2 = vec(0, 1, 0), c3 = vec(0, 0, 1), d;
    vec apply(const vec &p) const;
    parttransform compose(const meshtag &t) const;
};
void partbox(vertpart &p, int frame, vec &minimum, vec &maximum, const parttransform &m);

#endif
