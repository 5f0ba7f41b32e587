// Water and lava surfaces, their colours and the water pass.
#include "render.h"

#include "../world/mapfile.h"

static void mapcolour(const unsigned char stored[3], const unsigned char fallback[3], unsigned char colour[3]) {
    bool unset = !stored[0] && !stored[1] && !stored[2];
    memcpy(colour, unset ? fallback : stored, 3);
}

void watertint(unsigned char colour[3]) {
    static const unsigned char water[3] = {20, 70, 80};
    mapcolour(worldheader.watercolour, water, colour);
}

void lavatint(unsigned char colour[3]) {
    static const unsigned char lava[3] = {255, 64, 0};
    mapcolour(worldheader.lavacolour, lava, colour);
}

// No water surfaces exist before the world geometry does.
void drawwaterpass() {}
