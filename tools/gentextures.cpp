// Writes the world textures under <source root>/packages/textures/: gentextures <source root>
// Everything is drawn from hashed lattice noise with fixed seeds, so the output is reproducible and
// every texture tiles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "latticehash.h"
#include "pngwrite.h"

namespace {

// Each generator below fills its images pixel by pixel from noise and appends them under a name to
// one list, and main writes that list out as PNG files once all of them have been drawn. Where a
// surface needs relief, the same loop also fills a height field, which normalmap turns into a
// second image. Noise periods count cells across the whole image, not pixels, and brick, plank and
// panel sizes must divide SIZE for their pattern to meet itself at the edges. Seeds are fixed
// numbers in the calls, so changing one redraws that pattern.
const int SIZE = 256;

using latticehash::hash;
using latticehash::hashf;

// The slope is 0 at both ends, so neighbouring noise cells join without a visible crease.
float smooth(float t) { return t * t * (3 - 2 * t); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }
float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Value noise on a lattice of px by py cells over the texture, so it wraps at the edges.
float noise(float x, float y, int px, int py, uint32_t seed) {
    // Pixels become cell units: with px = 8 a cell is 32 pixels wide, so x = 48 gives fx = 1.5,
    // half way through cell 1.
    float fx = x * px / SIZE, fy = y * py / SIZE;
    int ix = int(floorf(fx)), iy = int(floorf(fy));
    float tx = smooth(fx - ix), ty = smooth(fy - iy);
    // The doubled modulo also brings negative cells into range: with px = 8, cell 8 reads as 0 and
    // cell -1 as 7. The last cell thus blends towards the values the first one starts from, which
    // closes the seam.
    auto at = [&](int cx, int cy) { return hashf(uint32_t(((cx % px) + px) % px), uint32_t(((cy % py) + py) % py), seed); };
    return lerp(lerp(at(ix, iy), at(ix + 1, iy), tx), lerp(at(ix, iy + 1), at(ix + 1, iy + 1), tx), ty);
}

// Octaves doubling both periods; unequal periods stretch the pattern (grain, streaks).
float fbm(float x, float y, int px, int py, int octaves, uint32_t seed) {
    float sum = 0, amp = 0.5f, total = 0;
    // Whole periods stay whole when doubled, so each octave wraps as the first one does.
    for (int o = 0; o < octaves; o++, px *= 2, py *= 2, amp *= 0.5f) {
        // The seed moves with the octave; with one seed for all, the octaves would share lattice
        // values and line up.
        sum += amp * noise(x, y, px, py, seed + o * 101);
        total += amp;
    }
    // Dividing by the summed amplitudes (0.875 for three octaves) keeps the result within 0 to 1
    // for any octave count.
    return sum / total;
}
float fbm(float x, float y, int period, int octaves, uint32_t seed) { return fbm(x, y, period, period, octaves, seed); }

// Near 1 along the noise's mid line: cracks and veins.
float ridge(float x, float y, int period, uint32_t seed) {
    float n = fbm(x, y, period, 4, seed);
    // The line fades out 1/14, about 0.07, to either side of 0.5: n = 0.53 gives 0.58, n = 0.6
    // gives 0.
    return clamp01(1 - fabsf(n - 0.5f) * 14);
}

// Interleaved 8-bit channels, row after row from the top, all zero at first; grassblades relies on
// that zero alpha.
struct image {
    int channels;
    std::vector<uint8_t> px;
    explicit image(int c) : channels(c), px(size_t(SIZE) * SIZE * c, 0) {}
    void set(int x, int y, float r, float g, float b, float a = 1) {
        uint8_t *p = &px[(size_t(y) * SIZE + x) * channels];
        float v[4] = {r, g, b, a};
        // Values outside 0 to 1 are clamped before the conversion to a byte, so generators may
        // overshoot. A three-channel image ignores a.
        for (int k = 0; k < channels; k++) p[k] = uint8_t(lroundf(clamp01(v[k]) * 255));
    }
};

struct heightfield {
    std::vector<float> h;
    heightfield() : h(size_t(SIZE) * SIZE, 0) {}
    // Coordinates may run over by up to one SIZE on either side: -1 reads 255 and 256 reads 0.
    // normalmap needs this for the neighbours of border pixels.
    float &at(int x, int y) { return h[size_t((y + SIZE) % SIZE) * SIZE + (x + SIZE) % SIZE]; }
};

// Tangent-space normals of a height field (x right, y down the image, z out), packed as 128 +- 127.
image normalmap(heightfield &hf, float strength) {
    image out(3);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            // Left minus right: ground rising to the right gives a negative dx, so the normal
            // leans back away from the slope. A larger strength makes the relief steeper.
            float dx = (hf.at(x - 1, y) - hf.at(x + 1, y)) * strength, dy = (hf.at(x, y - 1) - hf.at(x, y + 1)) * strength;
            float len = sqrtf(dx * dx + dy * dy + 1);
            // Maps -1..1 to 0..1 for set; a flat spot comes out as 128, 128, 255.
            out.set(x, y, (dx / len + 1) / 2, (dy / len + 1) / 2, (1 / len + 1) / 2);
        }
    return out;
}

// The name has neither directory nor extension; main adds both.
struct texturefile {
    std::string name;
    image img;
};

void stone(std::vector<texturefile> &out) {
    image diffuse(3);
    heightfield hf;
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            float n = fbm(x, y, 8, 6, 11), crack = ridge(x, y, 4, 12);
            // The crack value that darkens the colour here also lowers the height below, so the
            // normals follow the drawn cracks. With n = 0.5, v drops from 0.55 to 0.30 in a crack.
            float v = 0.35f + 0.4f * n - 0.25f * crack;
            diffuse.set(x, y, v * 1.05f, v, v * 0.92f);
            hf.at(x, y) = n - 0.4f * crack;
        }
    out.push_back({"stone", diffuse});
    out.push_back({"stone_normal", normalmap(hf, 6)});
}

void brick(std::vector<texturefile> &out) {
    // Four bricks across and eight rows. The row count has to be even, or the half-brick offset
    // would not alternate across the top and bottom edge.
    const int bw = 64, bh = 32, mortar = 3;
    image diffuse(3);
    heightfield hf;
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            // Odd rows shift by half a brick, 32 pixels, wrapping at SIZE. In row 1, x = 240 and x
            // = 0 both land in col 0, so the brick cut by the image edge keeps a single tone.
            int row = y / bh, sx = (x + (row % 2) * bw / 2) % SIZE, col = sx / bw;
            // Distance in pixels to the nearest brick border, 0 on the border itself.
            int ex = std::min(sx % bw, bw - 1 - sx % bw), ey = std::min(y % bh, bh - 1 - y % bh);
            float edge = float(std::min(ex, ey));
            float grain = fbm(x, y, 32, 3, 21);
            // Each brick gives up 3 pixels on every side, so a joint is 6 pixels wide.
            if (edge < mortar) {
                float m = 0.55f + 0.15f * grain;
                diffuse.set(x, y, m, m * 0.97f, m * 0.9f);
                hf.at(x, y) = 0.1f * grain;
            } else {
                float tone = 0.8f + 0.3f * hashf(col, row, 22);
                float v = tone * (0.75f + 0.35f * grain);
                diffuse.set(x, y, 0.62f * v, 0.27f * v, 0.2f * v);
                // A bevel three pixels deep: edge 3 gives 1/3, edge 4 gives 2/3, and from 5
                // inwards the face is at full height.
                hf.at(x, y) = std::min(1.0f, (edge - mortar + 1) / 3) * (0.8f + 0.2f * grain);
            }
        }
    out.push_back({"brick", diffuse});
    out.push_back({"brick_normal", normalmap(hf, 3)});
}

void wood(std::vector<texturefile> &out) {
    const int plank = 64;
    image diffuse(3);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            int p = x / plank;
            float px = float(x % plank) - plank / 2.0f;
            // Rings of a trunk seen from the side: stretched along the plank, wobbled by noise.
            float rings = sinf((fabsf(px) * 0.45f + 6 * fbm(x, y, 4, 3, 31 + p)) * 2.2f) * 0.5f + 0.5f;
            // Cells 4 pixels wide and 32 tall draw the grain out along the plank; adding p to the
            // seed gives each plank its own.
            float grain = fbm(x, y, 64, 8, 2, 32 + p);
            float v = (0.65f + 0.25f * rings + 0.1f * grain) * (0.85f + 0.25f * hashf(p, 0, 33));
            // Dark seams: the first two columns of a plank, and two rows where its ends meet,
            // moved by 97 per plank. For plank 1 those are rows 159 and 160.
            if (x % plank < 2 || (y + p * 97) % SIZE < 2) v *= 0.45f;
            diffuse.set(x, y, 0.55f * v, 0.36f * v, 0.2f * v);
        }
    out.push_back({"wood", diffuse});
}

void metal(std::vector<texturefile> &out) {
    const int panel = 128;
    image diffuse(3), spec(3);
    heightfield hf;
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            int ex = std::min(x % panel, panel - 1 - x % panel), ey = std::min(y % panel, panel - 1 - y % panel);
            // Periods 4 by 64 make cells 64 wide and 4 tall, hence horizontal brush strokes.
            float brushed = fbm(x, y, 4, 64, 2, 41);
            // Rust begins where the noise passes 0.6 and is complete at 0.85.
            float rust = clamp01((fbm(x, y, 4, 5, 42) - 0.6f) * 4);
            float h = 0.6f, v = 0.55f + 0.2f * brushed, s = 0.85f + 0.15f * brushed;
            if (std::min(ex, ey) < 2) h = 0, v *= 0.4f, s = 0.1f;
            // Rivets in from each corner.
            for (int ry = 0; ry < 2; ry++)
                for (int rx = 0; rx < 2; rx++) {
                    float cx = (x / panel) * panel + (rx ? panel - 10 : 10), cy = (y / panel) * panel + (ry ? panel - 10 : 10);
                    float d = sqrtf((x - cx) * (x - cx) + (y - cy) * (y - cy));
                    // A dome of radius 4, from 0.6 at its rim, level with the panel, to 1 in the
                    // middle. The test d < 4 also keeps the root's argument positive.
                    if (d < 4) h = 0.6f + 0.4f * sqrtf(1 - d * d / 16), v += 0.1f;
                }
            s *= 1 - rust;
            diffuse.set(x, y, lerp(v * 0.95f, 0.45f, rust), lerp(v, 0.25f, rust), lerp(v * 1.05f, 0.12f, rust));
            spec.set(x, y, s, s, s);
            hf.at(x, y) = h;
        }
    out.push_back({"metal", diffuse});
    out.push_back({"metal_normal", normalmap(hf, 4)});
    out.push_back({"metal_spec", spec});
}

void grass(std::vector<texturefile> &out) {
    image diffuse(3);
    heightfield hf;
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            // blades takes the raw hash of each pixel without interpolation, which gives speckle
            // rather than soft patches.
            float n = fbm(x, y, 8, 4, 51), blades = hashf(x, y, 52), patch = fbm(x, y, 4, 3, 53);
            float v = 0.5f + 0.35f * n + 0.25f * (blades - 0.5f);
            diffuse.set(x, y, (0.22f + 0.15f * patch) * v, (0.55f + 0.1f * patch) * v, 0.12f * v);
            hf.at(x, y) = 0.6f * n + 0.4f * blades;
        }
    out.push_back({"grass", diffuse});
    out.push_back({"grass_normal", normalmap(hf, 2)});
}

// Blades standing on the bottom row, on transparent; they wrap at the sides, so the image tiles across.
void grassblades(std::vector<texturefile> &out) {
    image blades(4);
    // Dense enough that the smaller mipmaps keep an alpha above the alpha test below the tips.
    const int count = 120;
    for (int n = 0; n < count; n++) {
        // The second hash argument selects a separate random number for the same blade. Heights
        // run from 45 to 95 percent of SIZE, so the loop over y stays inside the image.
        float base = SIZE * hashf(n, 0, 54), height = SIZE * (0.45f + 0.5f * hashf(n, 1, 54));
        float lean = (hashf(n, 2, 54) - 0.5f) * 0.8f * height, half = 1.8f + 2.2f * hashf(n, 3, 54);
        float shade = 0.8f + 0.3f * hashf(n, 4, 54);
        for (int y = SIZE - 1; y >= SIZE - int(height); y--) {
            float t = (SIZE - 1 - y) / height; // 0 at the root, 1 at the tip
            // The lean grows with the square of t, so a blade leaves the ground upright and bends
            // towards its tip.
            float centre = base + lean * t * t, w = half * (1 - t) + 0.3f;
            for (int x = int(floorf(centre - w - 1)); x <= int(ceilf(centre + w + 1)); x++) {
                // Measured from the pixel's centre, cover falls from 1 to 0 over the one pixel
                // around the blade's edge, which smooths it.
                float cover = clamp01(w + 0.5f - fabsf(x + 0.5f - centre));
                if (cover <= 0) continue;
                int wx = ((x % SIZE) + SIZE) % SIZE;
                // The alpha byte doubles as the record of the best cover so far. Colours are
                // replaced, not mixed, so the result does not depend on blending order.
                uint8_t *p = &blades.px[(size_t(y) * SIZE + wx) * 4];
                if (cover * 255 <= p[3]) continue; // an earlier blade covers it more
                float g = shade * (0.35f + 0.45f * t);
                blades.set(wx, y, g * (0.35f + 0.4f * t), g, g * 0.25f, cover);
            }
        }
    }
    out.push_back({"grass_blades", blades});
}

void lavarock(std::vector<texturefile> &out) {
    image diffuse(3), glow(3);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            float n = fbm(x, y, 8, 5, 61), crack = ridge(x, y, 4, 62);
            float v = 0.12f + 0.2f * n;
            diffuse.set(x, y, lerp(v, 0.6f, crack), lerp(v * 0.95f, 0.2f, crack), lerp(v * 0.9f, 0.05f, crack));
            // Green and blue fall off faster than red: crack = 0.5 gives 0.5, 0.125 and 0.0125, so
            // the glow reddens towards the edge of a crack.
            glow.set(x, y, crack, crack * crack * 0.5f, crack * crack * crack * 0.1f);
        }
    out.push_back({"lavarock", diffuse});
    out.push_back({"lavarock_glow", glow});
}

void sky(std::vector<texturefile> &out) {
    image diffuse(3);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            // Clear sky up to 0.45, solid cloud from 0.85.
            float cloud = clamp01((fbm(x, y, 4, 6, 71) - 0.45f) * 2.5f);
            diffuse.set(x, y, lerp(0.35f, 0.95f, cloud), lerp(0.55f, 0.96f, cloud), lerp(0.9f, 0.98f, cloud));
        }
    out.push_back({"sky", diffuse});
}

void water(std::vector<texturefile> &out) {
    image top(3), fall(3), dudv(3);
    heightfield hf;
    const float tau = 6.2831853f;
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            // Whole multiples of x and y per SIZE make both waves complete full turns across the
            // image, so they tile; the sum stays within 0 to 1.
            float waves = 0.5f + 0.25f * sinf(tau * (2 * x + y) / SIZE) + 0.25f * sinf(tau * (3 * y - x) / SIZE);
            float n = fbm(x, y, 8, 4, 81);
            float h = 0.6f * waves + 0.4f * n;
            top.set(x, y, 0.1f + 0.1f * h, 0.3f + 0.15f * h, 0.4f + 0.2f * h);
            float streak = fbm(x, y, 32, 4, 3, 82);
            fall.set(x, y, 0.5f + 0.4f * streak, 0.65f + 0.3f * streak, 0.75f + 0.25f * streak);
            hf.at(x, y) = h;
            // Two unrelated noise fields in red and green; blue is not used.
            dudv.set(x, y, fbm(x, y, 8, 3, 83), fbm(x, y, 8, 3, 84), 0);
        }
    out.push_back({"water", top});
    out.push_back({"waterfall", fall});
    out.push_back({"water_normal", normalmap(hf, 3)});
    out.push_back({"water_dudv", dudv});
}

void lava(std::vector<texturefile> &out) {
    image top(3), fall(3);
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            float n = fbm(x, y, 4, 5, 91), vein = ridge(x, y, 8, 92);
            float heat = clamp01(0.35f + 0.5f * n + 0.5f * vein);
            top.set(x, y, 0.5f + 0.5f * heat, 0.1f + 0.7f * heat * heat, 0.05f * heat);
            // Cells 8 wide and 64 tall give streaks running down, as in the waterfall.
            float streak = clamp01(0.4f + 0.6f * fbm(x, y, 32, 4, 3, 93));
            fall.set(x, y, 0.5f + 0.5f * streak, 0.1f + 0.6f * streak * streak, 0.04f);
        }
    out.push_back({"lava", top});
    out.push_back({"lavafall", fall});
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gentextures <source root>\n");
        return 2;
    }
    // mkdir makes one level at a time, so packages comes before textures, and the source root must
    // exist already. It also fails for a directory that is already there, which is no error here.
    std::string dir = std::string(argv[1]) + "/packages";
    mkdir(dir.c_str(), 0755);
    dir += "/textures";
    mkdir(dir.c_str(), 0755);

    std::vector<texturefile> files;
    stone(files);
    brick(files);
    wood(files);
    metal(files);
    grass(files);
    grassblades(files);
    lavarock(files);
    sky(files);
    water(files);
    lava(files);
    for (const texturefile &f : files) {
        std::string path = dir + "/" + f.name + ".png";
        // The first failed write ends the run; files written before it stay.
        if (!pngwrite::writepng(path, SIZE, SIZE, f.img.channels, f.img.px)) {
            fprintf(stderr, "gentextures: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
