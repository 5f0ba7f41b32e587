// Drawing vertex models: the animation a part shows and its cross-fade, blended poses in cached
// buffers, and skins with their shaders or fixed-function combiners.
#ifndef KM_VERTDRAW_H
#define KM_VERTDRAW_H

#include "vertmodel.h"

// --- animation choice and cross-fade (vertanim.cpp) ---

// Steps of a part's frame choice, apart so they can be checked without GL. The choice of ranges,
// frame time, pass bits and holds; false when the frames lie outside the part's group.
bool choosepartframes(vertpart &p, int anim, int varseed, float speed, int basetime, dynent *d, animchoice &choice);
// Records a switch of animation in the body's slot for the part (parts 0 and 1 only).
void notefadeswitch(vertpart &p, dynent &d, const animchoice &choice);
// The two frames and their weight that a choice shows now.
frameblend animationpose(const animchoice &a);
// The pose faded out of and the weight of the current one; false when no fade is running.
bool fadepose(vertpart &p, dynent *d, frameblend &prev, float &fade);
// One part for one instance, then the parts linked to it; the model-view matrix holds the part's placement.
void drawpart(vertpart &p, int anim, int varseed, float speed, int basetime, float pitch, const vec &axis, dynent *d,
              const vec &dir, const vec &campos, const float fogplane[4]);

// --- frame blending and mesh buffers (vertbuffers.cpp) ---

enum { MAXMODELVERTS = 65536 }; // what 16-bit indices address
int vertexstride(bool norms, bool tangents); // floats per vertex
// The mesh's vertices of the pose (faded from prev when given) into dst, in the layout of the flags;
// texture coordinates are left alone.
void blendframes(const modelmesh &m, const frameblend &cur, const frameblend *prev, float fade, bool norms,
                 bool tangents, float *dst);
// Creates or completes the buffers of the group and of one cache entry; false when the group is refused.
bool buildmeshbuffers(meshgroup &g, bool norms, bool tangents, vbocacheentry &e);
// The layout the skins need: normals, and tangents.
void meshlayout(const meshgroup &g, const modelskin *skins, bool &norms, bool &tangents);
// The cache entry that holds or will hold the pose (without filling it); none for a refused group.
vbocacheentry *posecacheentry(meshgroup &g, const frameblend &cur, const frameblend *prev, float fade, bool &matched);
// Every mesh of the group with the skin of the same index; the word supplies the pass bits.
void drawmeshes(meshgroup &g, const animchoice &choice, const frameblend &cur, const frameblend *prev, float fade,
                modelskin *skins);
// Turns off the texture-coordinate, normal and second-set arrays the meshes turned on.
void disablemesharrays();
// The start index of a range-limited draw (lowered for drivers that need it).
int drawrangestart(int minvert);

// --- skins and shaders (modelskins.cpp) ---

// The GL state the model drawing has set, so consecutive meshes change only what differs.
struct modeldrawstate {
    gltexture *lasttex = nullptr, *lastmasks = nullptr, *lastnormalmap = nullptr;
    unsigned int closestenvmap = 0, lastenvmap = 0;
    const void *lastvbuf = nullptr, *lastnormalarray = nullptr, *lasttangentarray = nullptr;
    unsigned int lastebuf = 0;
    bool fogtexon = false, lightingon = false, masksunit = false, envmapon = false, blendon = false;
    bool alphateston = false, tangentarrayon = false, normalarrayson = false, cullfaceon = true;
    int fogunit = -1, envmapunit = -1;
    float lastalpharef = -1;
    vec lightcolour = vec(1, 1, 1);
    float fogplane[4] = {0, 0, 1, 0}; // the refraction plane in model space (fixed function)
    bool entered = false;             // inside enterdraw .. leavedraw
};
extern modeldrawstate modelstate;

// The name of each model shader, and the shader a skin draws with on the shader paths (none: keep
// the bound one).
enum {
    MS_STD = 0, MS_NOSPEC, MS_MASKS, MS_MASKSNOSPEC, MS_ENVMAP, MS_ENVMAPNOSPEC, MS_BUMP, MS_BUMPNOSPEC, MS_BUMPMASKS,
    MS_BUMPMASKSNOSPEC, MS_BUMPENVMAP, MS_BUMPENVMAPNOSPEC, NUMMODELSHADERS
};
extern const char *const modelshadernames[NUMMODELSHADERS];
// Which of them a skin without its own shader takes.
int modelshaderchoice(const modelskin &s, int anim, bool masked);
// Whether the skin's normal map is in use.
bool skinbumped(const modelskin &s);
void applyskinpass(modelskin &s, int anim);
void bindskin(modelskin &s, int anim, bool masked);

#endif
