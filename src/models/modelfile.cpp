// What the md2 and md3 loaders share: model folder paths and the skins a folder gives a part.
#include "modelfile.h"

#include <cstdio>

#include "../core/engine.h"
#include "../render/render.h"
#include "models.h"
#include "vertmodel.h"

// Builds paths below the model folder and hands a part its skins once its meshes are loaded. The
// path functions write into buffers of MAXSTRLEN characters that the caller provides.
bool modelfilepath(char *dst, const char *folder, const char *file) {
    int n = file ? snprintf(dst, MAXSTRLEN, "packages/models/%s/%s", folder, file)
                 : snprintf(dst, MAXSTRLEN, "packages/models/%s", folder);
    return n >= 0 && n < MAXSTRLEN;
}

void modelparentfolder(char *dst, const char *name) {
    const char *cut = nullptr;
    for (const char *c = name; *c; c++)
        if (*c == '/' || *c == '\\') cut = c;
    dst[0] = 0;
    // The size includes the terminator: for "guns/big" the cut is at 4, so 5 is passed and "guns"
    // copied.
    if (cut) copystring(dst, name, size_t(cut - name) + 1);
}

void addfolderskins(vertpart &p, const char *name, const char *parent, const char *path) {
    gltexture *skin = fallbacktexture, *masks = fallbacktexture;
    findmodelskins(name, parent, skin, masks);
    // p.meshes must already be set. Fallback textures are assigned too, keeping skins and meshes
    // paired.
    for (int i = 0; i < p.meshes->meshes.length(); i++) {
        modelskin &s = p.skins.add(modelskin(&p));
        s.tex = skin;
        s.masks = masks;
    }
    if (skin == fallbacktexture) consoleprint("could not load model skin for %s", path);
}
