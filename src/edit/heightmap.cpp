// The heightmap brush.
#include "edit.h"

int hmapedit = 0, bypassheightmapcheck = 0;
int hmapface = 0;
bool hmaphit = false;

bool heightmapcube(cube &c, int face) {
    (void)c;
    (void)face;
    return false;
}
void applyheightbrush(int dir) { (void)dir; }
