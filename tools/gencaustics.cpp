// Writes the 32 caustics frames under <source root>/packages/caustics/: gencaustics <source root>
// Bright thin lines on dark, from the cell edges of a moving point lattice. Every point circles
// around its cell once over the 32 frames, so the last frame flows into the first; the lattice
// wraps at the image edges, so every frame tiles.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "latticehash.h"
#include "pngwrite.h"

namespace {

const int SIZE = 128, CELLS = 6, FRAMES = 32;
const float TAU = 6.2831853f;

using latticehash::hash;
using latticehash::hashf;

int wrapcell(int c) { return ((c % CELLS) + CELLS) % CELLS; }

// The feature point of cell (cx, cy) at phase t (0..1 over the loop), in cell units.
void cellpoint(int cx, int cy, float t, float &px, float &py) {
    uint32_t x = uint32_t(wrapcell(cx)), y = uint32_t(wrapcell(cy));
    float bx = 0.3f + 0.4f * hashf(x, y, 1), by = 0.3f + 0.4f * hashf(x, y, 2);
    float radius = 0.1f + 0.08f * hashf(x, y, 3), phase = TAU * hashf(x, y, 4);
    // One turn a loop, either way round: a whole turn keeps the loop closed.
    float turns = hash(x, y, 6) & 1 ? 1.0f : -1.0f;
    float a = phase + TAU * turns * t;
    px = float(cx) + bx + radius * cosf(a);
    py = float(cy) + by + radius * sinf(a);
}

// Distance from the cell edge: the second-nearest point's distance less the nearest one's.
float edgedistance(float x, float y, float t) {
    int cx = int(floorf(x)), cy = int(floorf(y));
    float d1 = 1e9f, d2 = 1e9f;
    for (int j = -2; j <= 2; j++)
        for (int i = -2; i <= 2; i++) {
            float px, py;
            cellpoint(cx + i, cy + j, t, px, py);
            float d = sqrtf((px - x) * (px - x) + (py - y) * (py - y));
            if (d < d1) {
                d2 = d1;
                d1 = d;
            } else if (d < d2)
                d2 = d;
        }
    return d2 - d1;
}

std::vector<uint8_t> frame(int f) {
    float t = float(f) / FRAMES;
    std::vector<uint8_t> px(size_t(SIZE) * SIZE * 3);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            // A gentle wobble of the sample point, periodic in space and in the loop, bends the lines.
            float u = (x + 0.5f) / SIZE, v = (y + 0.5f) / SIZE;
            float wx = 0.06f * sinf(TAU * (2 * v + t)) + 0.03f * sinf(TAU * (3 * u - 2 * v - t));
            float wy = 0.06f * sinf(TAU * (2 * u - t)) + 0.03f * sinf(TAU * (3 * v + 2 * u + t));
            float e = edgedistance((u + wx) * CELLS, (v + wy) * CELLS, t);
            float line = expf(-e * e / (2 * 0.045f * 0.045f));
            float glow = 0.35f * expf(-e / 0.25f);
            float level = 0.06f + 0.94f * fminf(1.0f, line + glow);
            uint8_t g = uint8_t(lroundf(fminf(1.0f, level) * 255));
            uint8_t *p = &px[(size_t(y) * SIZE + x) * 3];
            p[0] = p[1] = p[2] = g;
        }
    return px;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gencaustics <source root>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/packages";
    mkdir(dir.c_str(), 0755);
    dir += "/caustics";
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < FRAMES; f++) {
        char name[32];
        snprintf(name, sizeof(name), "/caust%02d.png", f);
        std::string path = dir + name;
        if (!pngwrite::writepng(path, SIZE, SIZE, 3, frame(f))) {
            fprintf(stderr, "gencaustics: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
