// Face visibility against neighbouring cubes and merging of coplanar faces.
#ifndef KM_FACES_H
#define KM_FACES_H

#include "octree.h"

// --- visibility (faceisvisible itself is declared in octree.h) ---

// A point of a face in doubled world units: x along the second in-plane axis, y along the first.
struct facepoint {
    int x, y;
};
enum { maxclippoints = 24 }; // 4 edges × (start + 4 crossings) + 4 square corners

void facepolygon2d(const cube &c, int o, const int origin[3], int size, bool solid, facepoint out[4]);
// Writes the points of P inside the square (world units, x along the second in-plane axis); returns their count.
int clippolygontosquare(const facepoint p[4], int x, int y, int size, facepoint out[maxclippoints]);
int clipedgetosquare(facepoint p, facepoint dir, int x, int y, int size, facepoint *out); // doubled square
// True when no point lies outside a non-degenerate edge of the polygon and it has more than two edges.
bool pointsinsidepolygon(const facepoint *pts, int n, const facepoint poly[4]);
// True when the neighbour's subtree (face o' towards the asking cube) covers P completely.
bool occludesface(const cube &n, int o, const int origin[3], int size, int mat, int nmat, const facepoint p[4]);
// Visibility of all six faces and the corner vertices (doubled block-relative units) of the corners they use.
void cubefacevisibility(const cube &c, const int origin[3], int size, int verts[8][3], bool visible[6], int usecount[8],
                        bool lodcube);

// The groups from the root down to the one being walked, kept by a walk of the whole tree so that a
// neighbour is found from the nearest group holding it rather than from the root.
struct cubepath {
    enum { maxdepth = 32 };
    cube *groups[maxdepth];
    int origin[maxdepth][3]; // of each group's first cube
    int size[maxdepth];      // of each group's cubes
    int depth = 0; // past maxdepth (a tree cut below its smallest cubes) the path is not used
    void push(cube *group, int x, int y, int z, int s) {
        if (depth < maxdepth) {
            groups[depth] = group;
            origin[depth][0] = x;
            origin[depth][1] = y;
            origin[depth][2] = z;
            size[depth] = s;
        }
        depth++;
    }
    bool usable() const { return depth > 0 && depth <= maxdepth; }
    void pop() { depth--; }
};
// The path to the group of the cube of that size at that origin; empty when the world has no such cube.
void findcubepath(int x, int y, int z, int size, cubepath &path);
// findneighbourcube (read-only) for a cube of the path's last group; sets lookuporigin and lookupsize alike.
cube *findneighbourfrom(const cubepath &path, int x, int y, int z, int step, int size, int o);
// faceisvisible for a cube of the path's last group; any other cube is looked up from the root.
bool faceisvisiblefrom(const cubepath &path, const cube &c, int o, int x, int y, int z, int size, int mat, int nmat,
                       bool lodcube);
// faceisvisiblefrom with no material, and in withnmat the same with nmat, from one lookup.
bool faceisvisiblebothfrom(const cubepath &path, const cube &c, int o, int x, int y, int z, int size, int nmat,
                           bool lodcube, bool &withnmat);

// --- surface merging ---

extern int maxmerge, minface;
extern int mergeprogress; // calls of mergesurfaces since the last reset

struct mergeinfo {
    short u1, u2, v1, v2;
    cube *c;
};

// Recomputes the merge data of a group of 8 cubes of that size at that origin.
void mergesurfaces(cube *group, int x, int y, int z, int size);
// True when face o is a mergeable rectangle; gives its reduced integer plane and its rectangle.
bool genmergeinfo(cube &c, int o, const int origin[3], int size, int n[3], int &offset, mergeinfo &m);
void gathertouchingfaces(const cube &n, int o, const int origin[3], int size, const mergeinfo &m, mergeinfo &r);
// Shrinks m to the part not covered by the cubes across face o; true when it shrank.
bool minfacebounds(int o, const int origin[3], int size, mergeinfo &m);
bool comparemergeinfo(const mergeinfo &a, const mergeinfo &b);
int mergeface(int o, mergeinfo *list, int n, mergeinfo m);
int mergefacelist(int o, mergeinfo *list, int n); // sorts and merges in place; the new count
void addmerge(cube &c, int o, const mergerect &m);
// The four vertices of a merged rectangle on the face's plane; plane (optional) is normal x y z and offset in world units.
void facevertexpositions(const cube &c, int o, const int origin[3], int size, const mergerect &m, int out[4][3],
                         float *plane);
// log2 of the smallest aligned cube (at least the face cube, at most 8192) holding the merged face.
int facebounds(int o, const int origin[3], int size, const mergerect &m, const int verts[4][3]);
void discardmerges(cube &c);

#endif
