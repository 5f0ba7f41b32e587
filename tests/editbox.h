// A selection box for the editor's tests.
#ifndef KM_TEST_EDITBOX_H
#define KM_TEST_EDITBOX_H

#include "edit/edit.h"

// sx x sy x sz cubes of grid at (x, y, z) on the face orient, with the whole face selected.
inline editselection box(int x, int y, int z, int sx, int sy, int sz, int grid, int orient) {
    editselection s;
    s.o[0] = x, s.o[1] = y, s.o[2] = z;
    s.s[0] = sx, s.s[1] = sy, s.s[2] = sz;
    s.grid = grid;
    s.orient = orient;
    int d = orient >> 1;
    s.cxs = 2 * s.s[raxis[d]];
    s.cys = 2 * s.s[caxis[d]];
    return s;
}

#endif
