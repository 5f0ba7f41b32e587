// Drawing the world: the view frustum and visible arrays, occlusion queries, the world passes, the
// per-array draw, the sky, and the services of later units these reach.
#ifndef KM_WORLDRENDER_H
#define KM_WORLDRENDER_H

#include <cstdint>

#include "render.h"

struct cube;
struct cubeentlists;
struct worldentity;

// --- view frustum and visible arrays (visibility.cpp) ---

struct frustumplane {
    vec n;       // unit normal
    float d = 0; // signed distance of p is n.p + d
};
enum { FRUSTUM_LEFT = 0, FRUSTUM_RIGHT, FRUSTUM_TOP, FRUSTUM_BOTTOM, FRUSTUM_FORWARD, NUMFRUSTUMPLANES };
// Visibility classes: inside, partly inside, beyond the far limit, outside.
enum { VIS_INSIDE = 0, VIS_PARTIAL = 1, VIS_BEYOND = 2, VIS_OUTSIDE = 3 };
extern frustumplane frustumplanes[NUMFRUSTUMPLANES], savedfrustumplanes[NUMFRUSTUMPLANES];
extern float frustumfar;
extern vertexarray *visiblearrays; // nearest first, through nextvisible
// Uses the window size and field of view of the last cullworld (or setfrustumview).
void setupfrustum(float yaw, float pitch, const vec &position);
void setfrustumview(int w, int h, int fov); // what cullworld stores before its plane set-up
void setreflectedfrustum(float z);
void restorefrustum();
int spherevisibility(float radius, const vec &centre);
int cubevisibility(const int origin[3], int size);
float vaboxdistance(const vertexarray *va, const vec &p);
bool vacontainspoint(const vertexarray *va, const vec &p);
// The set the passes draw of an array: lod when uselod is set, else full.
inline drawset &currentdrawset(vertexarray *va) { return va->uselod ? va->lod : va->full; }

// --- occlusion queries and the outline pass (occlusion.cpp) ---

struct queryslot {
    void *owner = nullptr;
    unsigned int id = 0; // GL query, made on first use of the slot
    int samples = -1;    // -1 until read
};
enum { MAXQUERIES = 2048 };
extern int oqfrags, oqreflect, outline, dtoutline;
void flipqueries();
queryslot *allocquery(void *owner); // none when the pool is full
void resetqueries();
// True when fewer samples passed than the threshold of the view (oqreflect in a water pass).
bool queryhidden(queryslot *q, bool nowait);
// Begins and ends a samples-passed query on the slot's GL query (glFlush after the end with ati_oq_bug).
void beginquery(queryslot *q);
void endquery(queryslot *q);
// The faces of the box facing the camera, one quad batch; all in the same units.
void drawboxfaces(const int origin[3], const int size[3], const vec &camera);
bool cubehidden(const int bbmin[3], const int bbmax[3], cube *cubes, const int origin[3], int size);
extern cubeentlists *visiblemapmodels; // nearest first, occluded ones last (distance -1)
void findvisiblemapmodels(worldentity *const *entities, int count);
void setvaorigin(vertexarray *va, bool shadowmatrix);
void resetvaorigin();
void drawvaelements(vertexarray *va, int count, const uint16_t *indices, int minvert, int maxvert);

// --- world passes (worldpass.cpp) ---

enum passkind { PASS_LIGHTMAP = 0, PASS_COLOUR, PASS_DEPTH, PASS_GLOW, PASS_CAUSTICS, PASS_FOG };
struct renderstate {
    bool colormask = true, depthmask = true, texturing = true;
    uint32_t vbuf = 0, ebuf = 0;
    float fogplane = -1;
    int diffusetmu = 0, lightmaptmu = 1, glowtmu = -1, fogtmu = -1, causticstmu = -1;
    float colour[4] = {1, 1, 1, 1};
};
extern int oqdist, glowpass, causticscale, causticmillis, oqmm;
extern vertexarray *reflectedarrays; // nearest first, through nextreflected
void drawreflectedgeom(float z, bool refract, bool caustics, bool fogpass);
void buildreflectedlist(vertexarray *const *arrays, int count, float z, bool keepclass);
void drawpasslist(renderstate &state, int kind, bool fogpass);
void drawarrayquerybox(renderstate &state, queryslot *q, vertexarray *va);
// The frame driver's rule for the main view's occlusion queries and depth prepass: where the
// queries hid less geometry than was drawn they do not pay, and the next frames go without them
// until a later frame asks again. Choose before the main view's world pass, weigh right after it.
// With occlusionrule false every frame issues what oqfrags and zpass ask for.
extern bool occlusionrule;
void choosemainocclusion();
void weighmainocclusion();
// The map-model holders the last main view drew, in drawing order (mapmodelpass.cpp).
extern growarray<cubeentlists *> mapmodelholderlist;
extern int mapmodelquerycounter; // holders that qualified for a query; every oqmm-th gets one
// A map model's animation word for its trigger kind and state, and its base time.
int mapmodelanim(const worldentity &e, int &basetime);
// A map model's yaw snapped to a multiple of 15 degrees, 7 down and 8 up.
int mapmodelyaw(int yaw);

// --- fixed-function texture units of the world passes (worldtexunits.cpp) ---

extern unsigned int fogtexture; // 1D ramp, made on first use
// The active and client texture units; a negative unit is none and changes nothing.
void activeunit(int unit);
void clientunit(int unit);
// Object-linear generation of S on the active unit, with t also of T (and R where the driver needs it).
void texgen(bool on, bool t);
void setupworldtexunits(renderstate &state, bool caustics, bool fogpass);
void cleanupworldtexunits(renderstate &state);
void makefogtexture();
// The unit choice of setupworldtexunits for a card of units texture units; -1 where nothing is assigned.
void chooseworldtexunits(renderstate &state, int units, bool nolightmaps, bool causticspass, bool fogpass, bool glow,
                         int path);

// --- per-array draw (arraypass.cpp) ---

void drawarraypass(renderstate &state, vertexarray *va, drawset &set, int kind, bool fogpass);
// Diffuse-texture and lightmap binds made by drawarraypass; never reset, read as differences.
extern int statslotbinds, statlightmapbinds;
// The vertex range of lists first..last of an element list; the array's own where they give none.
void facegrouprange(const vertexarray *va, const elementlist &l, int first, int last, int &minvert, int &maxvert);
// Byte offsets within a vertex of the current format.
inline int vertexlightoffset(bool floatpositions) { return floatpositions ? 12 : 6; }
inline int vertexnormaloffset(bool floatpositions) { return floatpositions ? 16 : 10; }

// --- sky faces of the world arrays (worldsky.cpp) ---

bool drawworldsky(bool explicitonly);
void drawarraysky(vertexarray *va, drawset &set, bool explicitonly);

// --- sky box (sky.cpp) ---

struct gltexture;
extern gltexture *skyfaces[6]; // ft bk lf rt dn up
extern float skyspin;
extern char lastskyname[260];
extern int sparklyfix, showsky;
struct skycorner {
    float s, t;
    int x, y, z;
};
void drawskybox(int a, float clip);
void drawskyface(const skycorner corners[4], gltexture *tex);
void drawskyoutline();

// --- services of later units, in their least form until those come ---

// Dynamic lights (dynlight.cpp).
extern growarray<dynlightrec *> nearbydynlights; // chosen for the current view, nearest first
extern growarray<dynlightrec *> arraylights;     // those of nearbydynlights reaching the array being drawn
// Chooses at most maxdynlights lights in view, nearest first; their count.
int selectdynlights();
// Chooses and stages the lights reaching the array's geometry box.
void setarraylights(vertexarray *va);
// A light's radius and intensity at gamemillis: growing over its peak, fading over its fade.
float dynlightradius(const dynlightrec &l);
float dynlightintensity(const dynlightrec &l);
// Adds the light of every dynamic light reaching p to colour.
void dynlightat(const vec &p, vec &colour);
// Shadow maps (shadowmap.cpp).
bool isshadowreceiver(vertexarray *va);
void freeshadowmap();
// The blur taps for blurshadowmap and blursmsigma (weights then offsets, four each).
void makeblurkernel();
extern float blurtapweights[4], blurtapoffsets[4];
// Where the light comes from after a rebuild or an angle change: straight above.
void shadowdirfromlights();
extern int shadowmapcasters, shadowtexsize, blurshadowmap, blursmsigma, blurtile, shadowmapambient, shadowmapsize,
    shadowmapradius, smdepthpeel, smscissor, shadowmappeelbias;
extern unsigned int shadowtexture, blurtilemask[33];
extern float shadowmapcasterrect[4];
extern vec shadowfocus;
// The light level inside shadows, bytes per channel.
void shadowmapambientcolour(int out[3]);
void bindshadowmaptexture();
void unbindshadowmaptexture();
void setshadowmaporigin(const int origin[3]);
// While the shadow map is drawn: whether a sphere lies in the area it covers, and whether a caster of
// that size is taken (and noted).
bool inshadowrange(const vec &centre, float radius);
bool noteshadowcaster(const vec &centre, float xyradius, float zradius);
// Caustics (caustics.cpp).
enum { NUMCAUSTICS = 32 };
extern gltexture *causticstextures[NUMCAUSTICS]; // empty until loaded
// Binds the current two frames from firstunit on; the blend goes to colour's alpha, or with none
// to the primary colour's.
void bindcausticunits(int firstunit, float *colour);
// The frame shown first at millis and the share of the next one, for framemillis per frame.
void causticstiming(int millis, int framemillis, int &frame, float &blend);
// The object planes of S and T for a pattern of the given scale.
void causticsplanes(int scale, float s[4], float t[4]);
// Environment maps (envmap.cpp). Ids: 0 none, 1 and 2 the default map, 3 + i the map of envmaps[i].
struct mapentity;
struct envmaprec {
    int radius = 0, size = 0; // size 0: envmapsize, else the face side's exponent
    vec origin;
    unsigned int texture = 0; // 0 until captured
};
extern growarray<envmaprec> envmaps;
extern int envmapsize, envmapradius, aaenvmap;
extern bool renderingenvmapface; // set while an environment-map face is rendered
// The record of an env-map entity, its attributes bounded.
envmaprec makeenvmaprec(const mapentity &e);
// Deletes the default map and every captured one, and empties the list.
void clearenvmaps();
// The list anew from the entities and the default map from the sky box (before arrays are built).
void setupenvmaps();
// Captures every record's cube map from its origin (after arrays are built).
void buildenvmaps();
unsigned int captureenvmap(const vec &origin, int sizeexponent);
// A cube map of the sky box faces, or 0 when the sky has none.
unsigned int skyenvmap(int side);
void rendercubeface(int size, const vec &origin, float yaw, float pitch);
// nearestenvmap for the centre of face o of the cube at (x, y, z).
int nearestfaceenvmap(int o, int x, int y, int z, int size);
// The GL cube map of an id, or 0.
unsigned int envmaptexture(int id);

// --- grass (grass.cpp) ---

struct lmsheet;
// Record kinds, the top two bits of a grass record's first word; 0 is a blade.
enum { GRASS_GROUP = 0x4000, GRASS_TEXTURE = 0x8000 };
extern int grass, grassdist, grassanimdist, grassfalloff, grasswidth, grassheight, grassgrid, grasstest, grasslod;
extern int grasslodz, grassrand, grasssamples, grassbillboard, grassbbcorrect, grasstaper, grassblend;
// Drops the generated grass of every array; the next frame makes it again.
void freeallgrass();
// The array's blade records from its grass surfaces; nothing when it has them already.
void genarraygrass(vertexarray *va);
// Blades on the grassgrid lattice over the triangle's xy projection; tc are lightmap texel coordinates.
void gengrasstri(vertexarray *va, const vec tri[3], const float tc[3][2], const lmsheet *page);
// A group record for the triangle when it is large enough to be culled as a whole.
bool addgrassgroup(vertexarray *va, const vec tri[3]);
// A blade record coloured from the page's texel at (u, v), or the map's ambient without a page.
void addgrassblade(vertexarray *va, const vec &p, float u, float v, const lmsheet *page);
// Samples per lattice point at level-of-detail distance lod.
int grasssamplecount(float lod);
void drawarraygrass(vertexarray *va, const vec &forward);
// Sample i of 2 x samples of a blade record at p; identity stays fixed for the record.
void drawgrassblade(const grassrecord &record, uint32_t identity, const vec &p, float dist, int i, float fade, int samples);
void begingrass();
void endgrass();

// --- material drawing (materialdraw.cpp) ---

// Indexed by material code; a surface code at or above MATTINT uses code - MATTINT.
extern const unsigned char matoutlinecolours[NUMMATERIALS][3], mattintcolours[NUMMATERIALS][3];
// What gathermatsurfs leaves for comparematdraw: the camera truncated (mirrored in a reflection) and
// the axes by decreasing view-direction component.
struct matsortview {
    int camera[3];
    int axes[3];
};
extern matsortview matsort;
// The visible water, lava and glass surfaces; (0, false) in the main view.
void drawmaterials(float z, bool refract);
// The surfaces to draw this pass, farthest first; reflectz 0 outside the water passes.
void gathermatsurfs(growarray<matsurface *> &list, float reflectz, bool refract);
// -1, 0 or 1; 1 when a is nearer along the first deciding axis of matsort.
int comparematdraw(const matsurface *a, const matsurface *b);
// A stable merge sort by comparematdraw (the order need not be transitive, so no sort that relies on it).
void sortmatsurfs(matsurface **list, int n);
// The quad of face o; a positive offset moves it into the material's cube.
void matfacevertices(int o, int x, int y, int z, int rspan, int cspan, float offset, vec out[4]);
struct waterfallvertex {
    float pos[3];
    float s, t;
};
// A water (1) or lava (5) side face at time millis; false for a face that is not a side.
bool waterfallvertices(const matsurface &m, int texw, int texh, float scale, float offset, int material, int millis,
                       waterfallvertex out[4]);
// The grey level of lava on the fixed-function path: 0.5 at multiples of 2 s, 1 halfway.
float lavapulse(int millis);
// The colour of water falls: the map's water colour, (128, 128, 128) while unset; alpha 192.
void matwatercolour(unsigned char out[4]);
void drawmatface(int o, int x, int y, int z, int rspan, int cspan, float offset);
void drawwaterfallface(const matsurface &m, gltexture *texture, float scale, float offset, int material);
void drawglassface(int o, int x, int y, int z, int rspan, int cspan, float offset);
void showmatoutlines(growarray<matsurface *> &list);

// One water height's reflection and refraction images.
struct reflectbuffer {
    unsigned int reflectfb = 0, refractfb = 0, reflecttex = 0, refracttex = 0;
    int height = -1; // -1 while free
    int captured = 0, used = 0;
    float texmatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    queryslot *query = nullptr;
    growarray<matsurface *> surfaces;
};
enum { MAXREFLECTIONS = 16 };
extern reflectbuffer reflectbuffers[MAXREFLECTIONS];
// Gives a visible upward water surface a record of its height (and the record its images).
void reflectionfor(matsurface &m);
// True when the record's last occlusion query found its water hidden.
bool reflectionhidden(reflectbuffer &r);
// Limits the next pass to the screen area of the record's water through the depth buffer.
void maskreflection(reflectbuffer &r, float offset, bool mirrored);
// One mirrored (refract false) or under-water scene of the plane at z.
void renderreflectionpass(float z, bool refract, bool clearcolour);
// Sets the active unit's texture matrix to map positions onto the record's images: computed from the
// current view when capturing and the record was captured this frame, else its stored one.
void reflecttexmatrix(reflectbuffer &r, bool capturing);
// True once no framebuffer format completed on this card (until the buffers are freed).
bool reflectionsfailed();

#endif
