// The world geometry passes: which arrays of a view are drawn, their occlusion queries, the depth
// prepass, the blended extra passes, the list of arrays seen in a reflection, and the settings of
// the world-pass unit.
#include "worldrender.h"

#include <SDL_opengl.h>

#include "glentrypoints.h"
#include "shader.h"

#include "../core/engine.h"
#include "../world/dynent.h"
#include "../world/lightmap.h"

VAR(oqdist, 0, 256, 1024);
VAR(zpass, 0, 1, 1);
VAR(glowpass, 0, 1, 1);
VAR(causticscale, 0, 100, 10000);
VAR(causticmillis, 0, 75, 1000);
VARP(caustics, 0, 1, 1);
VAR(oqfrags, 0, 8, 64);
VAR(oqreflect, 0, 4, 64);
VAR(oqmm, 0, 4, 8);
VAR(outline, 0, 0, 0xFFFFFF);
VAR(dtoutline, 0, 0, 1);
VARP(maxdynlights, 0, 5, 5);
VARP(dynlightdist, 0, 1024, 10000);

int statvisibletris = 0, statvisibleverts = 0;
vertexarray *reflectedarrays = nullptr;
bool occlusionrule = true;

// The light lists and the map-model holders start with room for a few entries.
template <class T> static void reservelist(growarray<T> &list) {
    if (!list.alen) list.grow();
}
static bool worldpassinit() {
    reservelist(dynlights);
    reservelist(arraylights);
    reservelist(mapmodelholderlist);
    return true;
}
static bool worldpassready = worldpassinit();

namespace {

enum viewkind { VIEW_MAIN, VIEW_REFLECTABOVE, VIEW_BELOW };

vec cameraposition() { return cameraent ? cameraent->position : vec(); }

// Refractions and reflections seen from below the water share the rules of the refraction.
viewkind currentview() {
    if (!reflectpassz && !refractpassz) return VIEW_MAIN;
    if (!refractpassz && cameraposition().z >= reflectpassz) return VIEW_REFLECTABOVE;
    return VIEW_BELOW;
}

bool usingqueries() { return capocclusion && oqfrags; }

// Frames the main view goes without queries once they were found not to pay, before it tries again.
const int OCCLUSIONRECHECK = 32;
int occlusionidle = 0, queriedframes = 0;
bool skipmainqueries = false;

bool mainqueries() { return usingqueries() && !skipmainqueries; }

queryslot *slotof(void *q) { return static_cast<queryslot *>(q); }

bool hidden(void *q) { return queryhidden(slotof(q), false); }

// One more frame hidden: 0 -> 1 -> 2, and 2 from a parent's 3.
uint8_t stillhidden(uint8_t occluded) { return occluded < 1 ? 1 : 2; }

bool ownedquery(vertexarray *va) { return va->query && slotof(va->query)->owner == va; }


void bindfogtexture() {
    if (!fogtexture) makefogtexture();
    glBindTexture(GL_TEXTURE_1D, fogtexture);
}

void drawwithquery(renderstate &state, vertexarray *va, int kind, bool fogpass, void *q) {
    if (q) beginquery(slotof(q));
    drawarraypass(state, va, currentdrawset(va), kind, fogpass);
    if (q) endquery(slotof(q));
}

// The rules that leave an array out of a refraction or of a reflection seen from below. waterz is
// the height the camera-below test compares the array with.
bool belowviewskips(vertexarray *va, float waterz) {
    if (va->frustumclass == VIS_BEYOND) return true;
    float camz = cameraposition().z;
    if (refractpassz && camz >= refractpassz && va->geommin[2] > refractpassz) return true;
    if (camz < reflectpassz && va->geommax[2] <= waterz) return true;
    return false;
}

vertexarray *firstarray(viewkind view) { return view == VIEW_REFLECTABOVE ? reflectedarrays : visiblearrays; }
vertexarray *nextarray(viewkind view, vertexarray *va) { return view == VIEW_REFLECTABOVE ? va->nextreflected : va->nextvisible; }

// The first loop in the main view for one array: its occlusion state and query, and whether its
// geometry is drawn (with *q the query to draw it in).
bool mainviewfirst(renderstate &state, vertexarray *va, const vec &camera, void **q) {
    *q = nullptr;
    if (!mainqueries() || !(zpass || va->distance > oqdist) || vacontainspoint(va, camera)) {
        va->occluded = 0;
        va->query = nullptr;
        return true;
    }
    if (!zpass && ownedquery(va)) va->occluded = hidden(va->query) ? stillhidden(va->occluded) : 0;
    vertexarray *p = va->parent;
    if (zpass && p && (p->occluded == 3 || (p->occluded >= 2 && ownedquery(p) && slotof(p->query)->samples < 0))) {
        va->query = nullptr;
        if (!va->occluded) return true;
        va->occluded = 3;
        return false;
    }
    va->query = allocquery(va);
    if (!va->occluded) {
        *q = va->query;
        return true;
    }
    if (va->query) drawarrayquerybox(state, slotof(va->query), va);
    return false;
}

// The lit loop in the main view after the depth prepass: false when the array is skipped.
bool mainviewsecond(vertexarray *va) {
    vertexarray *p = va->parent;
    if (p && p->occluded >= 2 && (!p->query || slotof(p->query)->samples >= 0)) {
        va->occluded = 2;
        va->query = nullptr;
        return false;
    }
    if (va->query) {
        va->occluded = hidden(va->query) ? stillhidden(va->occluded) : 0;
        return !va->occluded;
    }
    if (va->occluded == 3) va->occluded = 0;
    return true;
}

void drawextrapasses(renderstate &state, bool causticspass, bool fogpass) {
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    float savedfog[4];
    glGetFloatv(GL_FOG_COLOR, savedfog);

    if (!shaderpath && glowpass && state.glowtmu < 0) {
        glBlendFunc(GL_ONE, GL_ONE);
        static const float black[4] = {0, 0, 0, 1};
        glFogfv(GL_FOG_COLOR, black);
        texgen(true, true);
        if (state.fogtmu >= 0) {
            configuretexunit(0, "= T", nullptr);
            activeunit(1);
            glEnable(GL_TEXTURE_1D);
            bindfogtexture();
            texgen(true, false);
            configuretexunit(1, "C , P @ Ta", nullptr);
            glColor3f(0, 0, 0);
            activeunit(0);
        } else
            glColor3f(1, 1, 1);
        drawpasslist(state, PASS_GLOW, fogpass);
        texgen(false, true);
        if (state.fogtmu >= 0) {
            resettexunit(0);
            activeunit(1);
            resettexunit(1);
            texgen(false, true);
            glDisable(GL_TEXTURE_1D);
            activeunit(0);
        }
    }

    if (causticspass && state.causticstmu < 0) {
        bindcausticunits(0, nullptr);
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        static const float white[4] = {1, 1, 1, 1};
        glFogfv(GL_FOG_COLOR, white);
        // The alpha of a refraction is its fade mask; caustics only darken the colour.
        bool keepalpha = shaderpath && refractpassz;
        if (keepalpha) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        drawpasslist(state, PASS_CAUSTICS, fogpass);
        if (keepalpha) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (int unit = 0; unit < 2; unit++) {
            activeunit(unit);
            resettexunit(unit);
            if (!shaderpath || !unit) texgen(false, true);
            if (unit) glDisable(GL_TEXTURE_2D);
        }
        activeunit(0);
    }

    if (!shaderpath && fogpass && state.fogtmu < 0) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_TEXTURE_1D);
        bindfogtexture();
        texgen(true, false);
        unsigned char tint[3];
        watertint(tint);
        glColor3ubv(tint);
        drawpasslist(state, PASS_FOG, fogpass);
        texgen(false, false);
        glDisable(GL_TEXTURE_1D);
        glEnable(GL_TEXTURE_2D);
    }

    glFogfv(GL_FOG_COLOR, savedfog);
    glDisable(GL_BLEND);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
}

} // namespace

void drawarrayquerybox(renderstate &state, queryslot *q, vertexarray *va) {
    setvaorigin(va, false);
    if (shaderpath) useshader(stdshadernocolor, nullptr);
    if (state.colormask) {
        state.colormask = false;
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    }
    if (state.depthmask) {
        state.depthmask = false;
        glDepthMask(GL_FALSE);
    }
    beginquery(q);
    // Children, map models, material surfaces and sky can reach past the geometry box.
    bool wholecube = (va->children && !va->children->empty()) || (va->mapmodelholders && !va->mapmodelholders->empty()) ||
                     va->full.matsurfcount || va->full.skycount || va->full.explicitskycount;
    int bmin[3], bsize[3];
    for (int k = 0; k < 3; k++) {
        bmin[k] = wholecube ? va->origin[k] : va->geommin[k];
        bsize[k] = wholecube ? va->size : va->geommax[k] - va->geommin[k];
    }
    vec camera = cameraposition();
    if (reflectpassz) camera.z = reflectpassz;
    int origin[3], size[3];
    vec eye;
    for (int k = 0; k < 3; k++) {
        int block = va->origin[k] & ~0x1FFF;
        origin[k] = 2 * (bmin[k] - block);
        size[k] = 2 * bsize[k];
        eye[k] = 2 * (camera[k] - block);
    }
    drawboxfaces(origin, size, eye);
    endquery(q);
}

void drawpasslist(renderstate &state, int kind, bool fogpass) {
    state.vbuf = state.ebuf = 0;
    viewkind view = currentview();
    for (vertexarray *va = firstarray(view); va; va = nextarray(view, va)) {
        if (!currentdrawset(va).texs || va->occluded) continue;
        if (view == VIEW_BELOW) {
            // The lit loop's height, so no extra layer lands where no lit geometry was drawn.
            if (belowviewskips(va, reflectpassz)) continue;
            if (!usingqueries() && va->distance > reflectdist) break;
        } else if (view == VIEW_REFLECTABOVE) {
            if (va->geommax[2] <= reflectpassz || (va->reflectquery && hidden(va->reflectquery))) continue;
        }
        if (fogpass ? refractpassz - waterfog >= va->origin[2] + va->size : va->frustumclass == VIS_BEYOND) continue;
        drawarraypass(state, va, currentdrawset(va), kind, fogpass);
    }
}

void drawworldgeom(bool causticspass, bool fogpass) {
    renderstate state;
    if ((!shaderpath && maxtmus < 2) || !causticscale || !causticmillis) causticspass = false;
    glEnableClientState(GL_VERTEX_ARRAY);

    viewkind view = currentview();
    if (view == VIEW_MAIN) {
        flipqueries();
        statvisibletris = statvisibleverts = 0;
    }
    bool depthfirst = view == VIEW_MAIN ? zpass && !skipmainqueries : view == VIEW_REFLECTABOVE && capocclusion && oqfrags && oqreflect;
    if (!depthfirst) {
        setupworldtexunits(state, causticspass, fogpass);
        if (shadowmap) bindshadowmaptexture();
    }
    selectdynlights();

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    resetvaorigin();

    vec camera = cameraposition();
    int kind = depthfirst ? PASS_DEPTH : (nolights ? PASS_COLOUR : PASS_LIGHTMAP);
    for (vertexarray *va = firstarray(view); va; va = nextarray(view, va)) {
        if (!currentdrawset(va).texs) continue;
        void *q = nullptr;
        if (view == VIEW_MAIN) {
            if (!mainviewfirst(state, va, camera, &q)) continue;
        } else if (view == VIEW_REFLECTABOVE) {
            if (va->geommax[2] <= reflectpassz) continue;
            if (depthfirst) {
                // Owned by the field, so no main-view owner test takes it for the array's own query.
                va->reflectquery = allocquery(&va->reflectquery);
                if (!va->reflectquery) continue;
                if (va->occluded >= 2 || va->frustumclass == VIS_OUTSIDE) {
                    drawarrayquerybox(state, slotof(va->reflectquery), va);
                    continue;
                }
                q = va->reflectquery;
            }
        } else {
            if (belowviewskips(va, reflectpassz) || va->occluded) continue;
            if (!usingqueries() && va->distance > reflectdist) break;
        }
        drawwithquery(state, va, kind, fogpass, q);
    }

    if (!state.colormask) {
        state.colormask = true;
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    if (!state.depthmask) {
        state.depthmask = true;
        glDepthMask(GL_TRUE);
    }

    if (depthfirst) {
        setupworldtexunits(state, causticspass, fogpass);
        if (shadowmap) {
            bindshadowmaptexture();
            resetvaorigin();
        }
        glDepthFunc(GL_LEQUAL);
        state.vbuf = state.ebuf = 0;
        state.texturing = false;
        vertexarray *prev = nullptr;
        for (vertexarray *va = firstarray(view), *next; va; va = next) {
            next = nextarray(view, va);
            if (!currentdrawset(va).texs) {
                prev = va;
                continue;
            }
            if (view == VIEW_REFLECTABOVE) {
                if (va->geommax[2] <= reflectpassz) {
                    prev = va;
                    continue;
                }
                if (va->reflectquery && hidden(va->reflectquery)) {
                    // Hidden for good this reflection: later passes need not look at it again.
                    if (va->occluded >= 2 || va->frustumclass == VIS_OUTSIDE) {
                        if (prev)
                            prev->nextreflected = next;
                        else
                            reflectedarrays = next;
                        va->nextreflected = nullptr;
                    } else
                        prev = va;
                    continue;
                }
            } else if (!mainviewsecond(va)) {
                prev = va;
                continue;
            }
            prev = va;
            drawarraypass(state, va, currentdrawset(va), nolights ? PASS_COLOUR : PASS_LIGHTMAP, fogpass);
        }
        glDepthFunc(GL_LESS);
    }

    if (shadowmap) unbindshadowmaptexture();
    cleanupworldtexunits(state);

    if ((causticspass && state.causticstmu < 0) ||
        (!shaderpath && ((glowpass && state.glowtmu < 0) || (fogpass && state.fogtmu < 0))))
        drawextrapasses(state, causticspass, fogpass);

    glPopMatrix();
    if (capvbo) {
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
}

void choosemainocclusion() {
    skipmainqueries = false;
    if (!occlusionrule || !usingqueries()) {
        occlusionidle = queriedframes = 0;
        return;
    }
    if (occlusionidle > 0) {
        occlusionidle--;
        queriedframes = 0;
        skipmainqueries = true;
    }
}

void weighmainocclusion() {
    bool queried = occlusionrule && mainqueries();
    skipmainqueries = false;
    if (!queried) return;
    // Without the prepass the lit loop reads the queries of the frame before.
    if (++queriedframes < (zpass ? 1 : 2)) return;
    long long hiddentris = 0;
    for (vertexarray *va = visiblearrays; va; va = va->nextvisible)
        if (va->occluded) hiddentris += currentdrawset(va).tris;
    // Culling saves drawing the hidden triangles; the prepass and the query boxes cost about a
    // drawing of the visible ones. Everything visible counts as hiding nothing.
    if (hiddentris < statvisibletris) occlusionidle = OCCLUSIONRECHECK;
}

void drawreflectedgeom(float z, bool refract, bool causticspass, bool fogpass) {
    if (!refract && cameraposition().z >= z) {
        setreflectedfrustum(z);
        reflectedarrays = nullptr;
        buildreflectedlist(rootarrays.getbuf(), rootarrays.length(), z, true);
        drawworldgeom(causticspass, fogpass);
        restorefrustum();
    } else
        drawworldgeom(causticspass, fogpass);
}

namespace {

// Outside one of the five planes, or past the far limit along the forward one, by more than its radius.
bool sphereculled(const vertexarray *va) {
    float half = va->size * 0.5f, radius = va->size * 0.8660254f;
    vec centre(va->origin[0] + half, va->origin[1] + half, va->origin[2] + half);
    for (int i = 0; i < NUMFRUSTUMPLANES; i++)
        if (frustumplanes[i].n.dot(centre) + frustumplanes[i].d < -radius) return true;
    float forward = frustumplanes[FRUSTUM_FORWARD].n.dot(centre) + frustumplanes[FRUSTUM_FORWARD].d;
    return forward - frustumfar > radius;
}

// Nearest first; an array goes before the entries of equal distance.
void insertreflected(vertexarray *va) {
    vertexarray **at = &reflectedarrays;
    while (*at && (*at)->distance < va->distance) at = &(*at)->nextreflected;
    va->nextreflected = *at;
    *at = va;
}

} // namespace

void buildreflectedlist(vertexarray *const *arrays, int count, float z, bool keepclass) {
    bool usequeries = capocclusion && oqfrags && oqreflect;
    vec camera = cameraposition();
    for (int i = 0; i < count; i++) {
        vertexarray *va = arrays[i];
        if (!keepclass) va->frustumclass = VIS_OUTSIDE;
        if (va->frustumclass == VIS_BEYOND || z >= va->origin[2] + va->size || sphereculled(va)) continue;
        bool list = true;
        if (va->frustumclass == VIS_OUTSIDE)
            va->distance = (int)vaboxdistance(va, camera);
        else if (va->frustumclass == VIS_INSIDE) {
            if (va->occluded >= 2) continue;
            list = va->occluded == 0;
        }
        if (list) {
            if (!usequeries && va->distance > reflectdist) continue;
            va->reflectquery = nullptr;
            insertreflected(va);
        }
        if (va->children && !va->children->empty())
            buildreflectedlist(va->children->getbuf(), va->children->length(), z, va->frustumclass != VIS_OUTSIDE);
    }
}
