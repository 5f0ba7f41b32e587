// Smooth normals of cube corners.
#include <cstring>

#include "octree.h"

facenormals &ensurenormals(cube &c) {
    cubeinfo &info = ensurecubeinfo(c);
    if (!info.normals) {
        info.normals = new facenormals;
        memset(info.normals->face, 128, sizeof(info.normals->face));
    }
    return *info.normals;
}

void freenormals(cube &c) {
    if (!c.ext) return;
    delete c.ext->normals;
    c.ext->normals = nullptr;
}
