// Writes the moorland sky box under <source root>/packages/skyboxes/: genskybox <source root>
// Every texel is coloured from its direction in the world, so the six faces meet without seams; the
// noise has fixed seeds, so the output is the same byte for byte on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "pngwrite.h"

namespace {

const int SIZE = 512;

struct vec3 {
    float x, y, z;
};
vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 operator*(vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 normalise(vec3 a) { return a * (1 / sqrtf(dot(a, a))); }
vec3 mix(vec3 a, vec3 b, float t) { return a + (b + a * -1) * t; }

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
float smoothstep(float lo, float hi, float v) {
    float t = clamp01((v - lo) / (hi - lo));
    return t * t * (3 - 2 * t);
}

uint32_t hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}
float hashf(int32_t x, int32_t y, uint32_t seed) { return (hash(x, y, seed) & 0xFFFFFF) / float(0xFFFFFF); }

// Value noise on the unbounded plane of the cloud layer or the ground.
float noise(float x, float y, uint32_t seed) {
    float fx = floorf(x), fy = floorf(y);
    int32_t ix = int32_t(fx), iy = int32_t(fy);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    float a = hashf(ix, iy, seed), b = hashf(ix + 1, iy, seed);
    float c = hashf(ix, iy + 1, seed), d = hashf(ix + 1, iy + 1, seed);
    return a + (b - a) * tx + (c - a) * ty + (a - b - c + d) * tx * ty;
}

float fbm(float x, float y, int octaves, uint32_t seed) {
    float sum = 0, amp = 0.5f, total = 0;
    for (int o = 0; o < octaves; o++, amp *= 0.5f, x *= 2.03f, y *= 2.03f) {
        sum += amp * noise(x, y, seed + o * 101);
        total += amp;
    }
    return sum / total;
}

// World directions are x east, y south, z up. The sun stands in the south-east, a third of the way up.
const vec3 SUNDIR = normalise({0.55f, 0.62f, 0.36f});
const vec3 HAZE = {0.78f, 0.81f, 0.82f}, ZENITH = {0.20f, 0.40f, 0.72f}, SUNLIGHT = {1.0f, 0.86f, 0.62f};
const vec3 HEATHER = {0.29f, 0.23f, 0.22f}, MOSS = {0.31f, 0.32f, 0.21f}, PEAT = {0.16f, 0.14f, 0.12f};

vec3 skycolour(vec3 d) {
    float e = d.z, sun = dot(d, SUNDIR);
    if (e < 0) {
        // The ground: heather and moss patches fading into the haze towards the horizon, darker below.
        float g = 1 / (0.03f - e);
        float px = d.x * g * 1.5f, py = d.y * g * 1.5f;
        float patches = fbm(px, py, 5, 31), grain = fbm(px * 6, py * 6, 3, 47);
        vec3 ground = mix(HEATHER, MOSS, smoothstep(0.35f, 0.7f, patches) * 0.8f);
        ground = mix(ground, PEAT, smoothstep(0.55f, 0.8f, grain) * 0.35f);
        ground = ground * (1 - 0.45f * smoothstep(0.05f, 0.9f, -e));
        return mix(ground, HAZE, expf(e * 10));
    }
    vec3 c = mix(HAZE, ZENITH, powf(e, 0.55f));
    if (sun > 0) c = c + SUNLIGHT * (powf(sun, 12) * 0.22f + powf(sun, 300) * 0.5f);

    // Clouds on a flat layer overhead, fading out before they crowd the horizon.
    float k = 1 / (e + 0.12f);
    float cx = d.x * k * 1.3f, cy = d.y * k * 1.3f;
    float n = fbm(cx, cy, 6, 7);
    float cover = smoothstep(0.48f, 0.72f, n) * smoothstep(0.02f, 0.3f, e);
    // Thick parts face away from the sun in shade: compare with the noise a step towards it.
    float lit = clamp01(0.55f + (n - fbm(cx + SUNDIR.x * 0.08f, cy + SUNDIR.y * 0.08f, 6, 7)) * 9);
    vec3 cloud = mix(vec3{0.58f, 0.61f, 0.67f}, vec3{0.98f, 0.97f, 0.95f}, lit);
    c = mix(c, cloud, cover * 0.92f);

    // The sun's disc, softened at its edge, shows through thin cloud only.
    float disc = smoothstep(0.99965f, 0.99985f, sun) * (1 - cover * 0.8f);
    c = mix(c, vec3{1.0f, 0.98f, 0.92f}, disc);
    return mix(c, HAZE, (1 - smoothstep(0, 0.12f, e)) * 0.5f);
}

// The corners of each face as the renderer's box lists them (s, t, then box x, y, z at half size 1),
// in the order ft bk lf rt dn up. Box z runs down, so a box point (x, y, z) looks along (x, y, -z).
struct corner {
    float s, t, x, y, z;
};
const corner FACES[6][4] = {
    {{1, 0, -1, -1, -1}, {0, 0, 1, -1, -1}, {0, 1, 1, -1, 1}, {1, 1, -1, -1, 1}},
    {{1, 0, 1, 1, -1}, {0, 0, -1, 1, -1}, {0, 1, -1, 1, 1}, {1, 1, 1, 1, 1}},
    {{0, 1, -1, -1, 1}, {1, 1, -1, 1, 1}, {1, 0, -1, 1, -1}, {0, 0, -1, -1, -1}},
    {{1, 0, 1, -1, -1}, {0, 0, 1, 1, -1}, {0, 1, 1, 1, 1}, {1, 1, 1, -1, 1}},
    {{1, 1, -1, -1, 1}, {1, 0, 1, -1, 1}, {0, 0, 1, 1, 1}, {0, 1, -1, 1, 1}},
    {{1, 1, 1, -1, -1}, {1, 0, -1, -1, -1}, {0, 0, -1, 1, -1}, {0, 1, 1, 1, -1}}};
const char *const SUFFIXES[6] = {"ft", "bk", "lf", "rt", "dn", "up"};

// The world direction shown at texture coordinates (s, t) of a face.
vec3 facedirection(int face, float s, float t) {
    vec3 at[2][2];
    for (const corner &c : FACES[face]) at[int(c.s)][int(c.t)] = {c.x, c.y, -c.z};
    vec3 top = mix(at[0][0], at[1][0], s), bottom = mix(at[0][1], at[1][1], s);
    return normalise(mix(top, bottom, t));
}

uint8_t tobyte(float v) { return uint8_t(lroundf(clamp01(v) * 255)); }

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: genskybox <source root>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/packages";
    mkdir(dir.c_str(), 0755);
    dir += "/skyboxes";
    mkdir(dir.c_str(), 0755);
    std::vector<uint8_t> px(size_t(SIZE) * SIZE * 3);
    for (int f = 0; f < 6; f++) {
        for (int y = 0; y < SIZE; y++)
            for (int x = 0; x < SIZE; x++) {
                // Texel centres: the edge texels of neighbouring faces sit half a texel either side of the seam.
                vec3 c = skycolour(facedirection(f, (x + 0.5f) / SIZE, (y + 0.5f) / SIZE));
                uint8_t *p = &px[(size_t(y) * SIZE + x) * 3];
                p[0] = tobyte(c.x);
                p[1] = tobyte(c.y);
                p[2] = tobyte(c.z);
            }
        std::string path = dir + "/moor_" + SUFFIXES[f] + ".png";
        if (!pngwrite::writepng(path, SIZE, SIZE, 3, px)) {
            fprintf(stderr, "genskybox: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
