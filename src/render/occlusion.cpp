// Occlusion queries, box proxies, the hidden-region test, the visible map-model list, the array
// origin transform and the edit outline pass.
#include "worldrender.h"

#include "../core/engine.h"
#include "../world/dynent.h"
#include "../world/entity.h"
#include "../world/entitylinks.h"
#include "../world/octree.h"
#include "../world/worldcommands.h"
#include "glentrypoints.h"

// Two pools used in alternate frames: a slot is reused only two frames after its query went out.
struct querypool {
    // Slots below used were handed out since the pool was last emptied, and slots below allocated
    // have a GL query name. So used <= allocated <= MAXQUERIES holds, and names once made stay
    // with their slot.
    int used = 0, allocated = 0;
    queryslot slots[MAXQUERIES];
};
static querypool querypools[2];
static int curquerypool = 0;

cubeentlists *visiblemapmodels = nullptr;

// The other pool becomes current and is emptied, while the one just filled keeps its results for
// reading. Clearing the owners is what lets a holder of an old slot pointer notice that the slot
// is no longer its own.
void flipqueries() {
    curquerypool ^= 1;
    querypool &p = querypools[curquerypool];
    for (int i = 0; i < p.used; i++) p.slots[i].owner = nullptr;
    p.used = 0;
}

// Null means no query, either for want of the extension or because the current pool is full.
// queryhidden answers false for null, so such an object counts as visible.
queryslot *allocquery(void *owner) {
    // Without the extension there is nothing to issue; the caller draws the object as visible.
    if (!capocclusion || !glGenQueries_) return nullptr;
    querypool &p = querypools[curquerypool];
    if (p.used >= p.allocated) {
        if (p.allocated >= MAXQUERIES) return nullptr;
        // A GL name is made the first time a slot is reached; later rounds through the pool reuse
        // it.
        glGenQueries_(1, &p.slots[p.allocated].id);
        p.allocated++;
    }
    queryslot *q = &p.slots[p.used++];
    q->owner = owner;
    // -1 marks the result as not read yet; queryhidden replaces it with the sample count.
    q->samples = -1;
    return q;
}

// Disowns the slots of both pools without touching used or the GL names, so pointers still held
// elsewhere fail their owner test.
void resetqueries() {
    for (querypool &p : querypools)
        for (int i = 0; i < p.allocated; i++) p.slots[i].owner = nullptr;
}

int usedquerycount() { return querypools[curquerypool].used; }

// Hidden means that fewer samples passed than the threshold. The count is fetched from GL once and
// kept in the slot. With nowait a result that is not ready answers false, otherwise the call
// blocks until the GPU has it.
bool queryhidden(queryslot *q, bool nowait) {
    if (!q) return false;
    if (q->samples < 0) {
        if (!glGetQueryObjectuiv_) return false;
        if (nowait) {
            GLint available = 0;
            glGetQueryObjectiv_(q->id, GL_QUERY_RESULT_AVAILABLE_ARB, &available);
            if (!available) return false;
        }
        GLuint samples = 0;
        glGetQueryObjectuiv_(q->id, GL_QUERY_RESULT_ARB, &samples);
        q->samples = (int)samples;
    }
    // A nonzero reflectpassz means a water pass is being drawn, which has its own threshold. With
    // a threshold of 8, 7 samples are hidden and 8 are visible; a threshold of 0 hides nothing, as
    // no unsigned count is below it.
    unsigned int threshold = (unsigned int)(reflectpassz != 0 ? oqreflect : oqfrags);
    return threshold > (unsigned int)q->samples;
}

void beginquery(queryslot *q) {
    if (q && glBeginQuery_) glBeginQuery_(GL_SAMPLES_PASSED_ARB, q->id);
}

void endquery(queryslot *q) {
    if (!q || !glEndQuery_) return;
    glEndQuery_(GL_SAMPLES_PASSED_ARB);
    if (ati_oq_bug) glFlush();
}

// Corners of each face with 0 = origin and 1 = origin + size, faces -x +x -y +y -z +z.
static const unsigned char boxfacecorners[6][4][3] = {
    {{0, 1, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}}, {{1, 1, 1}, {1, 0, 1}, {1, 0, 0}, {1, 1, 0}},
    {{1, 0, 1}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
};

// Draws the faces whose outer side the camera is on, at most three for a box of positive size. A
// camera strictly inside selects no face, so a query around the call would then count no samples.
void drawboxfaces(const int origin[3], const int size[3], const vec &camera) {
    int faces = 0;
    for (int k = 0; k < 3; k++) {
        // Bit 2k is the low face of axis k and bit 2k + 1 the high one, in the order of
        // boxfacecorners. With origin 0, size 16 and camera x = 20, bit 1 is set, the +x face.
        if (camera[k] <= origin[k]) faces |= 1 << (2 * k);
        if (camera[k] >= origin[k] + size[k]) faces |= 1 << (2 * k + 1);
    }
    if (!faces) return;
    glBegin(GL_QUADS);
    for (int f = 0; f < 6; f++) {
        if (!(faces & (1 << f))) continue;
        for (const unsigned char *c : boxfacecorners[f])
            glVertex3f(float(origin[0] + c[0] * size[0]), float(origin[1] + c[1] * size[1]),
                       float(origin[2] + c[2] * size[2]));
        statextraverts += 4;
    }
    glEnd();
}

// Walks down the octree through the cubes selected by octantmask and answers true when each of
// them lies under an array that is not being seen. One selected leaf without such an array makes
// the whole box visible. size is the edge of the eight cubes given, not of their parent.
bool cubehidden(const int bbmin[3], const int bbmax[3], cube *cubes, const int origin[3], int size) {
    if (!cubes) return false;
    const int bbsize[3] = {bbmax[0] - bbmin[0], bbmax[1] - bbmin[1], bbmax[2] - bbmin[2]};
    int mask = octantmask(origin, size, bbmin, bbsize);
    for (int i = 0; i < 8; i++) {
        if (!(mask & (1 << i))) continue;
        cube &c = cubes[i];
        const vertexarray *va = c.ext ? c.ext->va : nullptr;
        // A hidden array settles its whole cube, so the children need no visit. An occluded value
        // of 1 still counts as seen here.
        if (va && (va->frustumclass > VIS_PARTIAL || va->occluded > 1)) continue;
        if (!c.children) return false;
        // Bits 0, 1 and 2 of i select the upper half in x, y and z: with origin 0 and size 512, i
        // = 5 gives (512, 0, 512), and its children have edge 256.
        const int o[3] = {origin[0] + ((i >> 0) & 1) * size, origin[1] + ((i >> 1) & 1) * size,
                          origin[2] + ((i >> 2) & 1) * size};
        if (!cubehidden(bbmin, bbmax, c.children, o, size / 2)) return false;
    }
    return true;
}

// Links the map-model holders of the visible arrays into visiblemapmodels: first those to draw,
// nearest first, then those whose query found them hidden, with distance -1.
void findvisiblemapmodels(worldentity *const *entities, int count) {
    if (!cameraent) return;
    const vec &camera = cameraent->position;
    // The pass empties the list by clearing the head; find where it ends now.
    cubeentlists *tail = visiblemapmodels;
    while (tail && tail->next) tail = tail->next;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        if (!va->mapmodelholders || va->frustumclass > VIS_PARTIAL || va->occluded > 1) continue;
        for (int j = 0; j < va->mapmodelholders->length(); j++) {
            cubeentlists *rec = (*va->mapmodelholders)[j];
            if (!rec) continue;
            int vis = cubevisibility(rec->origin, rec->size);
            if (vis != VIS_INSIDE && vis != VIS_PARTIAL) continue;
            // The owner test comes first because the slot may have gone to another object since; a
            // holder that lost its slot is treated as visible.
            if (rec->query && rec->query->owner == rec && queryhidden(rec->query, false)) {
                rec->distance = -1;
                rec->next = nullptr;
                if (tail)
                    tail->next = rec;
                else
                    visiblemapmodels = rec;
                tail = rec;
                continue;
            }
            int marked = 0;
            for (int k = 0; k < rec->mapmodels.length(); k++) {
                int id = rec->mapmodels[k];
                if (id < 0 || id >= count) continue;
                if (!entities[id]) continue;
                worldentity &e = *entities[id];
                if (e.attr3 && e.triggerstate == 4) continue;
                // An entity can be listed by several holders. The first one to mark it gets it,
                // and a holder that marks nothing new is left out of the list.
                if (e.drawnthisframe) continue;
                e.drawnthisframe = 1;
                marked++;
            }
            if (!marked) continue;
            const int bmax[3] = {rec->origin[0] + rec->size, rec->origin[1] + rec->size, rec->origin[2] + rec->size};
            float sum = 0;
            for (int k = 0; k < 3; k++) {
                // Distance from the camera to the nearest point of the box, 0 on an axis where the
                // camera is within it. For a box from 0 to 16 and a camera at (19, 8, -4) the
                // parts are 3, 0 and 4, so the distance is 5.
                float d = 0;
                if (camera[k] < rec->origin[k])
                    d = rec->origin[k] - camera[k];
                else if (camera[k] > bmax[k])
                    d = camera[k] - bmax[k];
                sum += d * d;
            }
            rec->distance = (int)sqrtf(sum);
            // Before the first not nearer one; the hidden ones stay at the end.
            cubeentlists **link = &visiblemapmodels;
            while (*link && (*link)->distance >= 0 && (*link)->distance < rec->distance) link = &(*link)->next;
            rec->next = *link;
            *link = rec;
            // The tail moves only when the holder was linked last; hidden holders are appended
            // there, so a stale tail would cut the list.
            if (!rec->next) tail = rec;
        }
    }
}

// Block origins are multiples of 8192, so -1 can never equal one and forces the next setvaorigin
// to load its matrix.
static int vaorigin[3] = {-1, -1, -1};

void resetvaorigin() { vaorigin[0] = vaorigin[1] = vaorigin[2] = -1; }

// Needs a matrix pushed by the caller: the pop and push return to it, so that block translations
// do not add up. Whoever changes the matrix in between must call resetvaorigin, or an array in the
// remembered block is drawn with the wrong one.
void setvaorigin(vertexarray *va, bool shadowmatrix) {
    int o[3];
    // Rounds down to a block of 8192 units, so arrays in the same block share one matrix. An x of
    // 9000 falls in block 8192 and is stored as (9000 - 8192) * 2 = 1616.
    for (int k = 0; k < 3; k++) o[k] = va->origin[k] & ~0x1FFF;
    if (o[0] == vaorigin[0] && o[1] == vaorigin[1] && o[2] == vaorigin[2]) return;
    for (int k = 0; k < 3; k++) vaorigin[k] = o[k];
    glPopMatrix();
    glPushMatrix();
    glTranslatef(float(o[0]), float(o[1]), float(o[2]));
    // Array vertices are half units relative to their block.
    glScalef(0.5f, 0.5f, 0.5f);
    if (shadowmatrix) setshadowmaporigin(o);
}

// count is in indices, three per triangle. With an element buffer bound, indices is an offset into
// it and not an address.
void drawvaelements(vertexarray *va, int count, const uint16_t *indices, int minvert, int maxvert) {
    if (caprangeelems && glDrawRangeElements_) {
        // Two zeros ask for the array's own vertex range. The range must cover the indices drawn,
        // since GL leaves results undefined outside it.
        if (!minvert && !maxvert) {
            minvert = va->minvert;
            maxvert = va->maxvert;
        }
        glDrawRangeElements_(GL_TRIANGLES, minvert, maxvert, count, GL_UNSIGNED_SHORT, indices);
    } else
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, indices);
    statdrawcalls++;
}

void drawoutlines() {
    // outline is both switch and colour, so 0 turns the pass off and pure black cannot be chosen.
    if (!ineditmode || !outline) return;
    useshader(stdshadernotexture, nullptr);
    glDisable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glPushMatrix();
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glColor3ub((outline >> 16) & 0xFF, (outline >> 8) & 0xFF, outline & 0xFF);
    if (dtoutline) glDisable(GL_DEPTH_TEST);
    // The push above put a fresh matrix on the stack, so the origin remembered from an earlier
    // pass no longer describes it.
    resetvaorigin();

    const vertexformat fmt = currentvertexformat();
    const bool buffered = capvbo && glBindBuffer_;
    uint32_t lastvbuf = 0, lastibuf = 0;
    bool pointerset = false;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible) {
        if (va->occluded) continue;
        drawset &set = currentdrawset(va);
        if (set.texs <= 0) continue;
        setvaorigin(va, false);
        if (buffered) {
            // pointerset covers the first array, whose vbuf could equal the starting value of
            // lastvbuf.
            bool changed = !pointerset || va->vbuf != lastvbuf;
            if (changed) {
                glBindBuffer_(GL_ARRAY_BUFFER_ARB, va->vbuf);
                lastvbuf = va->vbuf;
                // GL ties the pointer to the buffer bound at this moment, so it must be set again
                // after each change of vertex buffer.
                glVertexPointer(3, fmt.floatpos ? GL_FLOAT : GL_SHORT, fmt.bytes, nullptr);
                pointerset = true;
            }
            if (set.ibuf != lastibuf) {
                glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, set.ibuf);
                lastibuf = set.ibuf;
            }
        } else
            glVertexPointer(3, fmt.floatpos ? GL_FLOAT : GL_SHORT, fmt.bytes, va->vertexdata);
        drawvaelements(va, set.tris * 3, set.indices, va->minvert, va->maxvert);
        statextravaverts += va->vertcount;
    }

    if (dtoutline) glEnable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glPopMatrix();
    // With a buffer left bound, later passes that hand GL plain memory addresses would have them
    // read as offsets.
    if (buffered) {
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glEnable(GL_TEXTURE_2D);
    useshader(stdshaderdefault, nullptr);
}
