// Map models as world code reads them: the model base class (its boxes and collision settings), and
// the ray test against a model. The models floor defines the concrete models, acquiremodel and
// raymapmodel.
#ifndef KM_MAPMODEL_H
#define KM_MAPMODEL_H

#include "../core/geom.h"

struct worldentity;
struct dynent;
struct shaderentry;
struct gltexture;
struct modelraytree;
struct modelmount;

// Every model the engine draws or casts rays against. Objects are made only by acquiremodel.
struct model {
    float spin = 0;              // degrees per second about the vertical axis
    bool collide = true;         // takes part in collision rays
    bool ellipsecollide = false; // bodies fitted to it collide as an upright ellipse rather than a box
    bool cullface = true;        // back faces are culled while drawing
    bool shadow = true;          // blocks shadow rays
    float scale = 1;             // applied by the loaders to the mesh files
    vec translate;               // likewise
    modelraytree *collisiontree = nullptr; // built on the first ray test; owned
    vec bbcenter, bbradius;      // frame-0 box relative to the position; radius all zero until computed
    float eyeheight = 0.9f;      // where a fitted body's eye sits, as a fraction of the box height
    float collideradius = 0;     // when set, the horizontal half size of a box about the position
    float collideheight = 0;     // when set, the height of the collision box starting at the position
    int batch = -1;              // this frame's instance batch
    bool loaded = false;         // loadfiles succeeded; a later loadfiles answers true at once
    char *name = nullptr;        // folder under packages/models; owned

    explicit model(const char *n);
    model(const model &) = delete;
    model &operator=(const model &) = delete;
    virtual ~model();
    virtual void framebox(int frame, vec &centre, vec &half) = 0;
    virtual void growbox(int frame, vec &centre, vec &half, modelmount &attached) {
        (void)frame, (void)centre, (void)half, (void)attached;
    }
    virtual void drawinstance(int anim, int varseed, float speed, int basetime, const vec &o, float yaw, float pitch,
                              dynent *d, modelmount *attached, const vec &lightcolour, const vec &lightdir) = 0;
    virtual void overridetexture(int slot) = 0;
    virtual bool loadfiles() = 0;
    virtual const char *modelname() = 0;
    virtual int modelkind() = 0; // 1 md2, 2 md3
    virtual modelraytree *buildcollidetree() { return nullptr; }
    virtual bool wantsenvmap() { return false; }
    virtual void assignshader(shaderentry *s) { (void)s; }
    virtual void assignenvmap(float envmapmin, float envmapmax, gltexture *envmap) {
        (void)envmapmin, (void)envmapmax, (void)envmap;
    }
    virtual void assignspec(float v) { (void)v; }
    virtual void assignambient(float v) { (void)v; }
    virtual void assignglow(float v) { (void)v; }
    virtual void assignalphatest(float v) { (void)v; }
    virtual void assignalphablend(bool v) { (void)v; }
    virtual void assigntranslucency(float v) { (void)v; }
    virtual void assignfullbright(float v) { (void)v; }
    virtual void enterdraw() {}
    virtual void leavedraw() {}

    // The box cache: computes the frame-0 box the first time it is read.
    void cachedbox(vec &centre, vec &radius) {
        if (bbradius.x == 0 && bbradius.y == 0 && bbradius.z == 0) framebox(0, bbcenter, bbradius);
        centre = bbcenter;
        radius = bbradius;
    }
};

// The model bound to a map-model slot (or by name), loading it on first use; none when it cannot load.
model *acquiremodel(const char *name, int slot, bool loadingscreen);
// The model name of a map-model slot, or none when there is no such slot.
const char *mapmodelname(int slot);
// Ray against a map-model entity's model; on a hit writes the distance from o and returns true.
bool raymapmodel(worldentity &e, const vec &o, const vec &ray, float radius, int mode, float &dist);

#endif
