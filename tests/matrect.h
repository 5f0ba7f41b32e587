// A material surface record from its fields, for tests of material lists and drawing.
#ifndef KM_TESTS_MATRECT_H
#define KM_TESTS_MATRECT_H

#include <cstring>

#include "world/material.h"

inline matsurface matrect(int code, int orient, int x, int y, int z, int rspan, int cspan) {
    matsurface m;
    memset(&m, 0, sizeof(m));
    m.origin[0] = x;
    m.origin[1] = y;
    m.origin[2] = z;
    m.rspan = (uint16_t)rspan;
    m.cspan = (uint16_t)cspan;
    m.material = (uint8_t)code;
    m.orientation = (uint8_t)orient;
    return m;
}

#endif
