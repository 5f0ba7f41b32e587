// A model that always loads and meets rays by the triangles it is given, for the tests and the
// benchmark of rays against map models.
#ifndef KM_TRIANGLEMODEL_H
#define KM_TRIANGLEMODEL_H

#include "models/models.h"

struct trianglemodel : model {
    growarray<raytreetri> tris; // corners, handed to the tree on the first ray
    vec centre, half;           // the frame-0 box

    explicit trianglemodel(const char *n) : model(n) {}
    void framebox(int, vec &c, vec &h) override {
        c = centre;
        h = half;
    }
    void drawinstance(int, int, float, int, const vec &, float, float, dynent *, modelmount *, const vec &,
                      const vec &) override {}
    void overridetexture(int) override {}
    bool loadfiles() override { return true; }
    const char *modelname() override { return name; }
    int modelkind() override { return 1; }
    modelraytree *buildcollidetree() override {
        if (!collisiontree) collisiontree = buildmodeltree(tris, name);
        return collisiontree;
    }
};

#endif
