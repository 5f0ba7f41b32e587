// The model manager: the model table, acquiremodel, the mesh-file cache and shutdown.
#include "models.h"

#include <cstdlib>
#include <cstring>

#include "../core/engine.h"
#include "../world/worldcommands.h"
#include "md2.h"
#include "md3.h"
#include "vertmodel.h"

VAR(showboundingbox, 0, 0, 2);
VARP(bounddynshadows, 0, 1, 1);
VARP(dynshadow, 0, 60, 100);
VARP(maxmodelradiusdistance, 10, 100, 1000);
VAR(animoverride, 0, 0, NUMANIMS - 1);
VAR(testanims, 0, 0, 1);
VARP(oqdynent, 0, 1, 1);
VARP(animationinterpolationtime, 0, 150, 1000);
VARP(orientinterpolationtime, 0, 75, 1000);
VARP(lightmodels, 0, 1, 1);
VARP(envmapmodels, 0, 1, 1);
VARP(glowmodels, 0, 1, 1);
VARP(bumpmodels, 0, 1, 1);

nametable<model *> modeltable;
model *modelunderload = nullptr;

model::model(const char *n) : name(newstring(n ? n : "")) {}

model::~model() {
    delete collisiontree;
    collisiontree = nullptr;
    delete[] name;
    name = nullptr;
}

static model *makemd2(const char *name) { return new md2(name); }
static model *makemd3(const char *name) { return new md3(name); }
model *(*modelmakers[2])(const char *name) = {makemd2, makemd3};

// Names that failed to load, not probed again until the next map: a map model that is missing would
// otherwise search the model folders for every instance in every frame. Keys are owned by failednames.
static nametable<bool> failedtable;
static struct ownednames : growarray<char *> {
    ~ownednames() { deletearrays(); }
} failednames;
static int failedworld = -1; // worldresets when the list was begun

static void forgetfailures() {
    failedtable.clear();
    failednames.deletearrays();
    failedworld = worldresets;
}

static bool failedbefore(const char *name) {
    if (failedworld != worldresets) forgetfailures();
    return failedtable.find(name) != nullptr;
}

static void notefailure(const char *name) {
    char *key = newstring(name);
    failednames.add(key);
    failedtable.access(key, true);
}

bool validmodelname(const char *name) {
    if (!name || !*name || !pathconfined(name)) return false;
    // A drive letter or a parent step anywhere would leave packages/models on some system.
    for (const char *p = name; *p; p++)
        if (*p == ':') return false;
    const char *p = name;
    for (;;) {
        const char *q = p;
        while (*q && *q != '/' && *q != '\\') q++;
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!*q) break;
        p = q + 1;
    }
    return true;
}

model *acquiremodel(const char *name, int slot, bool loadingscreen) {
    mapmodelslot *s = mapmodelat(slot);
    if (!name) {
        if (!s) return nullptr;
        if (s->m) return s->m;
        name = s->name;
    }
    model *m = nullptr;
    if (model **found = modeltable.find(name)) m = *found;
    else {
        if (failedbefore(name)) return nullptr;
        if (!validmodelname(name)) {
            fixedstring shown;
            cleanuptext(shown, name, true, MAXSTRLEN - 1);
            consoleprint("\f3model %s is not inside packages/models: not loaded", shown);
            notefailure(name);
            return nullptr;
        }
        if (loadingscreen) {
            fixedstring text;
            formatstr(text, "packages/models/%s", name);
            showprogressbars(0, text, 0, nullptr, 0);
        }
        for (auto make : modelmakers) {
            if (!make) continue;
            model *candidate = make(name);
            modelunderload = candidate;
            if (candidate->loadfiles()) {
                m = candidate;
                break;
            }
            delete candidate;
        }
        modelunderload = nullptr;
        if (!m) {
            notefailure(name);
            return nullptr;
        }
        // Freed at exit too when nothing shut the engine down (tools, tests); registered after every
        // static table exists, so it runs while they still do.
        static bool freedatexit = atexit(freeallmodels) == 0;
        (void)freedatexit;
        modeltable.access(m->modelname(), m);
    }
    if (s && !s->m) s->m = m;
    return m;
}

static nametable<meshgroup *> *meshfilecache = nullptr;

meshgroup *lookupmeshfile(char *path, vertmodel *m) {
    if (!meshfilecache) meshfilecache = new nametable<meshgroup *>;
    fixpath(path);
    if (meshgroup **found = meshfilecache->find(path)) return *found;
    meshgroup *g = m->openmeshfile(path);
    if (!g) return nullptr;
    if (!g->name) g->name = newstring(path);
    meshfilecache->access(g->name, g);
    return g;
}

void freeallmodels() {
    modeltable.each([](const char *, model *&m) { delete m; });
    modeltable.clear();
    for (int i = 0; i < mapmodelslots.length(); i++) mapmodelslots[i].m = nullptr;
    modelunderload = nullptr;
    md2underload = nullptr;
    md3underload = nullptr;
    // The meshes go after the models: parts only point at them.
    if (meshfilecache) {
        meshfilecache->each([](const char *, meshgroup *&g) { delete g; });
        delete meshfilecache;
        meshfilecache = nullptr;
    }
    forgetfailures();
}
