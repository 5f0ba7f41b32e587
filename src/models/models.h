// Models: the model table, the mesh-file cache, map-model slots, the model commands' shared state,
// and the triangles rays are tested against.
#ifndef KM_MODELS_H
#define KM_MODELS_H

#include "../core/geom.h"
#include "../core/tools.h"
#include "../world/mapmodel.h"

struct meshgroup;
struct vertmodel;

// --- animation words ---
enum {
    ANIM_DEAD = 0, ANIM_DYING, ANIM_IDLE, ANIM_FORWARD, ANIM_BACKWARD, ANIM_LEFT, ANIM_RIGHT, ANIM_PUNCH, ANIM_SHOOT,
    ANIM_PAIN, ANIM_JUMP, ANIM_SINK, ANIM_SWIM, ANIM_EDIT, ANIM_LAG, ANIM_TAUNT, ANIM_WIN, ANIM_LOSE, ANIM_GUNSHOOT,
    ANIM_GUNIDLE, ANIM_VWEP, ANIM_SHIELD, ANIM_POWERUP, ANIM_MAPMODEL, ANIM_TRIGGER, NUMANIMS
};
enum {
    ANIM_INDEX = 0xFF,
    ANIM_LOOP = 0x100,
    ANIM_START = 0x200,
    ANIM_END = 0x400,
    ANIM_REVERSE = 0x800,
    ANIM_SECONDARY = 12,
    ANIM_NOSKIN = 0x1000000,
    ANIM_ENVMAP = 0x2000000,
    ANIM_TRANSLUCENT = 0x4000000,
    ANIM_SHADOW = 0x8000000,
    ANIM_SETTIME = 0x10000000
};
extern const char *const animnames[NUMANIMS];

// An attachment drawn with a model; an array of them ends with an entry whose name is none.
struct modelmount {
    const char *name = nullptr;
    int tag = 0; // 0 "tag_weapon", 1 "tag_shield", 2 "tag_powerup"
    int anim = 0, basetime = 0;
    model *m = nullptr; // filled in when drawn
};

// --- the model table and the mesh-file cache ---
extern nametable<model *> modeltable;
extern model *modelunderload; // the model whose loadfiles is running
extern vertmodel *md3underload; // while an md3's md3.cfg runs (none until md3 models load)
extern fixedstring md3dir;      // "packages/models/<name>" of that md3, for the paths of its commands
// The model kinds acquiremodel tries, in order (md2, then md3); an empty entry is skipped.
extern model *(*modelmakers[2])(const char *name);
// The cached group of a mesh file, or the one the model's reader makes of it (entered in the cache);
// the path is normalised in place.
meshgroup *lookupmeshfile(char *path, vertmodel *m);
// Whether name may be a model folder: no absolute path, no "..", within packages/models.
bool validmodelname(const char *name);

// --- map-model slots ---
struct mapmodelslot {
    char name[260];
    int texture = 0; // texture slot replacing the model's skins (0 none)
    model *m = nullptr;
};
extern growarray<mapmodelslot> mapmodelslots;
mapmodelslot *mapmodelat(int index);

// --- model commands ---
// Whether name matches the '|'-separated pattern, '*' standing for the rest of one word.
bool matchnamepattern(const char *name, const char *pattern);
// The skin and masks textures of a model folder, falling back to the parent folder.
void findmodelskins(const char *name, const char *parent, gltexture *&skin, gltexture *&masks);

// --- the triangles rays are tested against ---
struct raytreetri {
    vec v0, e1, e2; // e1 and e2 are the second and third vertex until the tree turns them into edges from v0
    float tc[6] = {0, 0, 0, 0, 0, 0};
    gltexture *tex = nullptr; // only for textures with an alpha channel
};
// Bits 0-13 of the child words index a node or a triangle; bits 14-15 of lowchild hold the split axis,
// bits 14 and 15 of highchild say the lower and the upper child are triangles.
struct raytreenode {
    short lowmax, highmin; // the lower child's highest and the upper child's lowest coordinate on the axis
    unsigned short lowchild, highchild;
};
enum { RAYTREELIMIT = 1 << 14, RAYTREEINDEX = RAYTREELIMIT - 1, RAYTREELOWLEAF = 0x4000, RAYTREEHIGHLEAF = 0x8000 };
// A binary tree over a model's frame-0 triangles, nodes in pre-order from the root at 0.
struct modelraytree {
    growarray<raytreenode> nodes;
    growarray<raytreetri> tris; // edges in e1 and e2
    vec bbmin, bbmax;
};
// Builds the tree over a copy of tris; a model beyond the tree's index or coordinate range gets an empty
// tree (rays pass) and a console line naming it.
modelraytree *buildmodeltree(const growarray<raytreetri> &tris, const char *name = "");
// The nearest triangle hit within limit; writes dist only on a hit.
bool raymodeltree(const modelraytree &t, const vec &o, const vec &d, float limit, float &dist, int mode);
// One triangle with its edges; with mode & 7 == 7 a clear texel of the alpha mask lets the ray through.
bool raytriangle(const raytreetri &t, const vec &o, const vec &d, float limit, float &dist, int mode);

extern int showboundingbox, bounddynshadows, dynshadow, maxmodelradiusdistance, animoverride, testanims, oqdynent,
    animationinterpolationtime, orientinterpolationtime, lightmodels, envmapmodels, glowmodels, bumpmodels;

void freeallmodels();

#endif
