// Drawing model instances: the one render entry, the batches and their occlusion queries, planar
// shadows and bounding outlines, and the sizes and orientation bodies take from their models.
#ifndef KM_RENDERMODEL_H
#define KM_RENDERMODEL_H

#include "../core/geom.h"
#include "../core/tools.h"
#include "models.h"

struct dynent;
struct queryslot;

// What submitmodel tests and adds for an instance.
enum {
    MDL_CULL_VFC = 0x1,       // water heights, frustum and fog, shadow-map range
    MDL_CULL_DIST = 0x2,      // maxmodelradiusdistance
    MDL_CULL_OCCLUDED = 0x4,  // the octree hides the instance's box
    MDL_CULL_QUERY = 0x8,     // the body's own occlusion query
    MDL_SHADOW = 0x10,        // planar shadow along the body's light
    MDL_DYNSHADOW = 0x20,     // planar shadow along the shadow-map light
    MDL_TRANSLUCENT = 0x40    // drawn after the opaque instances, farthest first
};
typedef int modelcullflags;

// --- the render entry (rendermodel.cpp) ---

// Draws (or queues, between beginmodelbatches and flushmodelbatches) one instance. With a body the
// light colour and direction are overwritten by the light at the body.
void submitmodel(vec &lightcolour, vec &lightdir, const char *name, int anim, int varseed, int texture, const vec &o,
                 float yaw, float pitch, float speed, int basetime, dynent *d, modelcullflags cull,
                 modelmount *attached);
// A player or monster: its animation from its state and inputs; a negative attack is forced.
void drawanimatedent(dynent *d, const char *name, modelmount *attached, int attack, int attackdelay, int lastaction,
                     int lastpain, float sink);
// The body's collision sizes from the model's box (or its mdlbb sizes).
void fitentitytomodel(dynent *d, const char *name);
// Adds the height of the model's top to o.z.
void raiseabovemodel(vec &o, const char *name);
// The body's orientation eased over orientinterpolationtime.
void smoothyawpitch(dynent *d, float &yaw, float &pitch);
// The number a body's animations are varied by: different per body, constant for one.
int bodyvarseed(const dynent *d);
// Instances drawn and culled since the last reset; the tests and the statistics read them.
extern int statmodelsdrawn, statmodelsculled;

// --- batches and model occlusion (modelbatch.cpp) ---

// One queued submitmodel call.
struct batchedinstance {
    vec pos, colour, dir;
    int anim = 0, varseed = 0, texture = 0;
    float yaw = 0, pitch = 0, speed = 0;
    int basetime = 0;
    modelcullflags cull = 0;
    dynent *d = nullptr;
    int mountindex = -1; // first attachment copy in mountcopies
    queryslot *query = nullptr;
};
struct instancebatch {
    model *m = nullptr;
    growarray<batchedinstance> instances;
};
extern growarray<instancebatch *> modelbatches; // reused from frame to frame
extern int modelbatchcount;                     // -1 while batching is off
extern growarray<modelmount> mountcopies;
extern queryslot *currentmodelquery;

void beginmodelbatches();
batchedinstance &addbatchinstance(model *m);
void openmodelquery(queryslot *q);
// Ends the open query; does nothing when none is open.
void closemodelquery();
// Draws everything queued, translucent instances last and farthest first, and turns batching off.
void flushmodelbatches();
void drawbatchinstance(model *m, batchedinstance &b);
// One instance with its shadow, the attachments given directly; the caller brackets it with the
// model's enterdraw and leavedraw.
void drawmodelinstance(model *m, batchedinstance &b, modelmount *attached);
// The box of a hidden body, drawn into a new query of the body's.
void queryentitybox(model *m, dynent *d, const vec &centre, float radius);
// The instance box the culling and the shadows use: the cached box grown by the attachments.
float instancebox(model *m, modelmount *attached, const vec &o, vec &centre);

// --- planar shadows and outlines (modelshadow.cpp) ---

// Whether an instance with these cull flags throws a planar shadow under the current settings.
bool wantsplanarshadow(modelcullflags cull);
// Column-major matrix moving points along dir onto the plane n . p + offset = 0.
void shadowprojection(const vec &n, float offset, const vec &dir, float m[16]);
void drawplanarshadow(const vec &lightdir, model *m, int anim, int varseed, const vec &o, float cx, float cy, float cz,
                      float radius, float yaw, float pitch, float speed, int basetime, dynent *d,
                      modelcullflags cull, modelmount *attached);
// Four vertical sides of a box; yr <= 0 means yr = xr.
void drawboxoutline(const vec &o, float below, float above, float xr, float yr);
void drawellipseoutline(const vec &o, float xr, float yr, float yaw);

#endif
