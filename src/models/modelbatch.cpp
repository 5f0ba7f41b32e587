// Model batches: queued instances drawn model by model inside their occlusion queries, translucent
// ones last and farthest first; and the box of a hidden body drawn into a query.
#include "rendermodel.h"

#include <algorithm>

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../render/render.h"
#include "../render/worldrender.h"
#include "../world/dynent.h"

// Collects model instances during a pass and draws them grouped by model, so draw state is entered
// once per group instead of once per instance. A pass starts with beginmodelbatches, adds
// instances, optionally between openmodelquery and closemodelquery, and ends with
// flushmodelbatches. Instances refer to their attachments by index into one shared list, which is
// emptied at the start of each pass. A query whose instances fall into several batches is drawn
// when it closes; the rest waits for the flush.
growarray<instancebatch *> modelbatches;
// Counts the batches in use, which can be fewer than those allocated; -1 means that no pass is
// under way.
int modelbatchcount = -1;
growarray<modelmount> mountcopies;
queryslot *currentmodelquery = nullptr;

namespace {
// The batch objects keep their memory from frame to frame; they go at exit.
struct batchstore {
    // This object is defined after the array in the same source, so it is destroyed first, while
    // the array still exists.
    ~batchstore() {
        for (int i = 0; i < modelbatches.length(); i++) delete modelbatches[i];
        modelbatches.setsize(0);
    }
} batchesatexit;
// True while closemodelquery has a query to close.
bool modelqueryopen = false;
} // namespace

void beginmodelbatches() {
    modelbatchcount = 0;
    mountcopies.setsize(0);
    currentmodelquery = nullptr;
    modelqueryopen = false;
}

batchedinstance &addbatchinstance(model *m) {
    // The number kept in the model may date from an earlier pass, so it counts only if it is in
    // range and that batch still names this model. A leftover 3 with 2 batches in use starts a new
    // one.
    if (m->batch < 0 || m->batch >= modelbatchcount || modelbatches[m->batch]->m != m) {
        if (modelbatchcount < modelbatches.length())
            modelbatches[modelbatchcount]->instances.setsize(0);
        else
            modelbatches.add(new instancebatch);
        modelbatches[modelbatchcount]->m = m;
        m->batch = modelbatchcount++;
    }
    // The caller fills in the remaining fields straight away, as the next instance added to this
    // batch may move the storage.
    batchedinstance &b = modelbatches[m->batch]->instances.add();
    b.query = currentmodelquery;
    return b;
}

void openmodelquery(queryslot *q) {
    currentmodelquery = q;
    modelqueryopen = true;
}

// Models in use answer the plain colour of their light until their draw state sets its own.
static void plainlight(const vec &colour) { glColor3f(colour.x, colour.y, colour.z); }

void drawmodelinstance(model *m, batchedinstance &b, modelmount *attached) {
    if (wantsplanarshadow(b.cull) && !(reflectpassz != 0 && refractpassz == 0)) {
        vec centre;
        // The shadow needs the bounds of the body together with what it carries.
        float radius = instancebox(m, attached, b.pos, centre);
        drawplanarshadow(b.dir, m, b.anim, b.varseed, b.pos, centre.x, centre.y, centre.z, radius, b.yaw, b.pitch,
                         b.speed, b.basetime, b.d, b.cull, attached);
        // Above the water the refraction shows only the shadow.
        if ((b.cull & MDL_CULL_VFC) && refractpassz != 0 && refractpassz <= centre.z - radius) return;
    }
    int anim = b.anim;
    // The shadow map wins over translucency: in that pass even a translucent instance is drawn
    // just without its skin.
    if (shadowmappass)
        anim |= ANIM_NOSKIN;
    else if (b.cull & MDL_TRANSLUCENT)
        anim |= ANIM_TRANSLUCENT;
    // Set for every instance, because the override stays in the shared model and would otherwise
    // carry over to the next one.
    m->overridetexture(b.texture);
    plainlight(b.colour);
    m->drawinstance(anim, b.varseed, b.speed, b.basetime, b.pos, b.yaw, b.pitch, b.d, attached, b.colour, b.dir);
    statmodelsdrawn++;
}

void drawbatchinstance(model *m, batchedinstance &b) {
    // The address is worked out only at drawing time, since the list may move as it grows. An
    // index out of range means nothing is attached.
    modelmount *attached = b.mountindex >= 0 && b.mountindex < mountcopies.length() ? &mountcopies[b.mountindex] : nullptr;
    drawmodelinstance(m, b, attached);
}

static void setsamples(queryslot *q, int samples) {
    if (q) q->samples = samples;
}

void closemodelquery() {
    if (!modelqueryopen) return;
    queryslot *q = currentmodelquery;
    currentmodelquery = nullptr;
    modelqueryopen = false;
    if (!q) return;
    int owning = 0;
    for (int i = 0; i < modelbatchcount; i++) {
        growarray<batchedinstance> &l = modelbatches[i]->instances;
        // Instances are appended in order, so those of the query being closed sit at the end of
        // their batches and the last one is enough to test.
        if (!l.empty() && l.last().query == q) owning++;
    }
    if (owning == 0) {
        // Nothing was queued for this query, so it is given a result of zero samples without being
        // issued.
        setsamples(q, 0);
        return;
    }
    if (owning == 1) return; // its batch keeps the instances; the flush draws them inside q
    int lowestmount = -1;
    // Left to the flush, q would be begun again for each batch, and each beginning discards the
    // earlier count. Drawing all its instances now keeps them in one query.
    beginquery(q);
    for (int i = 0; i < modelbatchcount; i++) {
        instancebatch &batch = *modelbatches[i];
        growarray<batchedinstance> &l = batch.instances;
        if (l.empty() || l.last().query != q) continue;
        batch.m->enterdraw();
        while (!l.empty() && l.last().query == q) {
            // Popped as a copy, which also keeps the flush from drawing it a second time.
            batchedinstance b = l.pop();
            drawbatchinstance(batch.m, b);
            if (b.mountindex >= 0 && (lowestmount < 0 || b.mountindex < lowestmount)) lowestmount = b.mountindex;
        }
        batch.m->leavedraw();
    }
    endquery(q);
    // This query's attachment copies are the newest in the list, so it can be cut at the lowest
    // one drawn: indices 4 and 6 leave a length of 4.
    if (lowestmount >= 0) mountcopies.setsize(lowestmount);
}

namespace {
struct deferredinstance {
    model *m;
    // Points into a batch's storage, so no instance may be added until the deferred ones are
    // drawn.
    batchedinstance *b;
    float distance;
};
bool farthestfirst(const deferredinstance &a, const deferredinstance &b) { return a.distance > b.distance; }

// The query the walk is drawing inside, switched only when it changes.
struct querywalk {
    queryslot *current = nullptr;
    // GL allows one open occlusion query per target, so the current one is ended before the next
    // begins.
    void use(queryslot *q) {
        if (q == current) return;
        endquery(current);
        beginquery(q);
        current = q;
    }
    void end() { use(nullptr); }
};
} // namespace

void flushmodelbatches() {
    static growarray<deferredinstance> deferred;
    deferred.setsize(0);
    const vec camera = cameraent ? cameraent->position : vec();
    for (int i = 0; i < modelbatchcount; i++) {
        instancebatch &batch = *modelbatches[i];
        querywalk walk;
        bool entered = false;
        for (int j = 0; j < batch.instances.length(); j++) {
            batchedinstance &b = batch.instances[j];
            walk.use(b.query);
            // A translucent instance inside a holder's query stays here, so the query sees it.
            if ((b.cull & MDL_TRANSLUCENT) && (!b.query || b.query->owner == b.d)) {
                deferred.add({batch.m, &b, (b.pos - camera).magnitude()});
                continue;
            }
            // Entered only at the first instance drawn here, so a batch whose instances are all
            // deferred leaves the draw state alone.
            if (!entered) {
                batch.m->enterdraw();
                entered = true;
            }
            drawbatchinstance(batch.m, b);
        }
        walk.end();
        if (entered) batch.m->leavedraw();
    }
    if (!deferred.empty()) {
        // Blending needs what lies behind to be drawn already.
        std::sort(deferred.getbuf(), deferred.getbuf() + deferred.length(), farthestfirst);
        querywalk walk;
        model *current = nullptr;
        for (int i = 0; i < deferred.length(); i++) {
            deferredinstance &t = deferred[i];
            // Distance decides the order, so models can alternate: A, B, A enters the draw state
            // three times.
            if (t.m != current) {
                if (current) current->leavedraw();
                t.m->enterdraw();
                current = t.m;
            }
            walk.use(t.b->query);
            drawbatchinstance(t.m, *t.b);
        }
        walk.end();
        if (current) current->leavedraw();
    }
    deferred.setsize(0);
    modelbatchcount = -1;
    currentmodelquery = nullptr;
    modelqueryopen = false;
}

void queryentitybox(model *m, dynent *d, const vec &centre, float radius) {
    (void)m;
    d->query = allocquery(d);
    // With no query to be had, d->query stays null and no box is drawn.
    if (!d->query) return;
    if (shaderpath) useshader(stdshadernocolor, nullptr);
    // The box must only be counted, not seen, so colour and depth writes are off while the depth
    // test still decides which samples pass.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_FALSE);
    int origin[3], size[3];
    for (int k = 0; k < 3; k++) {
        origin[k] = int(centre[k] - radius);
        size[k] = int(2 * radius) + 1;
    }
    beginquery(d->query);
    drawboxfaces(origin, size, cameraent ? cameraent->position : vec());
    endquery(d->query);
    // Alpha writes stay off in a refraction pass with shaders, so the mask is not simply set back
    // to all on.
    bool alpha = !(refractpassz != 0 && shaderpath);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, alpha ? GL_TRUE : GL_FALSE);
    glDepthMask(GL_TRUE);
    if (shaderpath) useshader(stdshaderdefault, nullptr);
}
