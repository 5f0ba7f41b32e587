// Writes the particle and lens-flare textures under <source root>/data/: genfx <source root>
// Particles are drawn additively on black, so every image is light on black (or on transparency):
// the colour comes from the particle, the image gives the shape and brightness. Noise comes from
// hashed lattices and random choices from one generator with fixed seeds, so the output is
// reproducible.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <jpeglib.h>

#include "pngwrite.h"

namespace {

const float PI = 3.14159265f;

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
float smoothstep(float a, float b, float v) {
    float t = clamp01((v - a) / (b - a));
    return t * t * (3 - 2 * t);
}
float mix(float a, float b, float t) { return a + (b - a) * t; }
float gauss(float d, float width) { return expf(-(d * d) / (width * width)); }
// 1 inside, falling smoothly to 0 at r = 1: keeps every shape clear of its image's edge.
float rim(float r) { return 1 - smoothstep(0.8f, 1.0f, r); }

// splitmix64: the choices of the splats, sparkles and the bolt's path.
struct generator {
    uint64_t state;
    explicit generator(uint64_t seed) : state(seed) {}
    uint32_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }
    float uniform(float lo, float hi) { return lo + (hi - lo) * float(next() >> 8) / float(1 << 24); }
};

uint32_t latticehash(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x27d4eb2du + uint32_t(y) * 0x165667b1u + seed * 0x9e3779b9u;
    h = (h ^ (h >> 16)) * 0x85ebca6bu;
    h = (h ^ (h >> 13)) * 0xc2b2ae35u;
    return h ^ (h >> 16);
}

// Value noise over the unit square with period cells a side, so it wraps: u, v in [0, 1).
float wrapnoise(float u, float v, int period, uint32_t seed) {
    float fx = u * period, fy = v * period;
    int ix = int(floorf(fx)), iy = int(floorf(fy));
    float tx = fx - ix, ty = fy - iy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto at = [&](int cx, int cy) {
        return (latticehash(((cx % period) + period) % period, ((cy % period) + period) % period, seed) & 0xFFFF) / 65535.0f;
    };
    return mix(mix(at(ix, iy), at(ix + 1, iy), tx), mix(at(ix, iy + 1), at(ix + 1, iy + 1), tx), ty);
}

// Octaves of the noise, 0..1; turbulent folds every octave about its middle (flame-like creases).
float octaves(float u, float v, int period, int count, uint32_t seed, bool turbulent = false) {
    float sum = 0, amp = 1, total = 0;
    for (int o = 0; o < count; o++, period *= 2, amp *= 0.5f) {
        float n = wrapnoise(u, v, period, seed + 977u * o);
        sum += amp * (turbulent ? fabsf(2 * n - 1) : n);
        total += amp;
    }
    return sum / total;
}

// Channels in 0..1, four of them, whatever the file keeps.
struct picture {
    int w, h;
    std::vector<float> px;
    picture(int width, int height) : w(width), h(height), px(size_t(width) * height * 4, 0.0f) {}
    float *at(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
    // Calls f(u, v) with the pixel centre in -1..1 over the region, for every pixel of it.
    void each(int x0, int y0, int size, const std::function<void(float *, float, float)> &f) {
        for (int y = y0; y < y0 + size; y++)
            for (int x = x0; x < x0 + size; x++)
                f(at(x, y), (x - x0 + 0.5f) / size * 2 - 1, (y - y0 + 0.5f) / size * 2 - 1);
    }
    std::vector<uint8_t> bytes(int channels) const {
        std::vector<uint8_t> out(size_t(w) * h * channels);
        for (size_t i = 0; i < size_t(w) * h; i++)
            for (int c = 0; c < channels; c++) out[i * channels + c] = uint8_t(lroundf(clamp01(px[i * 4 + c]) * 255));
        return out;
    }
};

// A grey light of brightness b and coverage a: the additive blend shows b times a.
void setlight(float *p, float b, float a) {
    p[0] = p[1] = p[2] = clamp01(b);
    p[3] = clamp01(a);
}

bool writejpeg(const std::string &path, const picture &img) {
    std::vector<uint8_t> rgb = img.bytes(3);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long memlen = 0;
    jpeg_mem_dest(&c, &mem, &memlen);
    c.image_width = JDIMENSION(img.w);
    c.image_height = JDIMENSION(img.h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[size_t(c.next_scanline) * img.w * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bool ok = pngwrite::writefile(path, mem, memlen);
    free(mem);
    return ok;
}

// The plain dot: small sparks, trails and the edit-mode markers.
picture basedot() {
    picture img(64, 64);
    img.each(0, 0, 64, [](float *p, float u, float v) {
        float r = sqrtf(u * u + v * v), k = clamp01(1 - r * r);
        setlight(p, 1, k * k * rim(r));
    });
    return img;
}

// Glowing balls: a soft one with a wide halo, one with a bright shell, and a hard bright one.
picture glowball(int kind) {
    picture img(64, 64);
    img.each(0, 0, 64, [kind](float *p, float u, float v) {
        float r = sqrtf(u * u + v * v), b = 1, a = 0;
        if (kind == 1) {
            a = gauss(r, 0.28f) + 0.45f * gauss(r, 0.6f);
            b = 0.8f + 0.2f * gauss(r, 0.3f);
        } else if (kind == 2) {
            float shell = gauss(r - 0.6f, 0.1f);
            a = 0.3f * (1 - smoothstep(0.45f, 0.62f, r)) + shell + 0.25f * gauss(r - 0.6f, 0.3f);
            b = 0.75f + 0.25f * shell;
        } else {
            float disc = 1 - smoothstep(0.5f, 0.56f, r);
            a = disc + 0.35f * gauss(r - 0.53f, 0.2f);
            // brighter in the middle, like a lit sphere
            b = disc > 0 ? 0.75f + 0.25f * sqrtf(clamp01(1 - (r / 0.56f) * (r / 0.56f))) : 0.8f;
        }
        setlight(p, b, a * rim(r));
    });
    return img;
}

// A puff of smoke: an irregular edge and uneven density, both from noise, clear at the border.
picture smokepuff() {
    picture img(128, 128);
    img.each(0, 0, 128, [](float *p, float u, float v) {
        float r = sqrtf(u * u + v * v);
        float s = (u + 1) / 2, t = (v + 1) / 2;
        // The edge: a radius that wanders with the noise around the centre.
        float warp = octaves(s, t, 4, 3, 11);
        float edge = 0.55f + 0.4f * warp;
        float density = octaves(s + 0.2f * warp, t - 0.2f * warp, 5, 4, 23);
        float body = 1 - smoothstep(edge - 0.35f, edge, r);
        float a = body * (0.35f + 0.65f * density);
        float b = 0.7f + 0.3f * octaves(s, t, 8, 3, 37);
        setlight(p, b, a * rim(r));
    });
    return img;
}

// One ray of a star from the centre at angle ang: it narrows and fades out to its length.
float starray(float u, float v, float ang, float length, float width) {
    float dx = cosf(ang), dy = sinf(ang);
    float along = u * dx + v * dy, across = fabsf(v * dx - u * dy);
    if (along <= 0) return 0;
    float fall = clamp01(1 - along / length);
    return fall * gauss(across, width * (0.5f + fall));
}

// A spark: a hot point with four long rays and four short diagonal ones.
picture sparkstar() {
    picture img(64, 64);
    img.each(0, 0, 64, [](float *p, float u, float v) {
        float r = sqrtf(u * u + v * v);
        float a = gauss(r, 0.1f) + 0.35f * gauss(r, 0.3f);
        for (int k = 0; k < 8; k++) a += starray(u, v, k * PI / 4, k % 2 ? 0.5f : 0.92f, 0.04f);
        setlight(p, 0.85f + 0.15f * gauss(r, 0.15f), a * rim(r));
    });
    return img;
}

// Four splats in the quarters of the image; the renderer picks one a particle. They are drawn with
// the darkening blend, which takes away what the image holds times the particle's colour (cyan for
// blood): so a splat is light on black, and leaves a dark red mark.
picture bloodsplats() {
    picture img(128, 128);
    for (int q = 0; q < 4; q++) {
        generator g(0xb100d000u + q);
        // The main blob, then drops flung out of it: each a short dash pointing away from the middle.
        struct drop {
            float x0, y0, x1, y1, r;
        };
        std::vector<drop> drops;
        float cx = g.uniform(-0.1f, 0.1f), cy = g.uniform(-0.1f, 0.1f);
        drops.push_back({cx, cy, cx, cy, g.uniform(0.38f, 0.5f)});
        int extra = 4 + int(g.next() % 5);
        for (int i = 0; i < extra; i++) {
            float ang = g.uniform(0, 2 * PI), dist = g.uniform(0.45f, 0.75f), dash = g.uniform(0, 0.12f);
            float dx = cosf(ang), dy = sinf(ang);
            drops.push_back({dist * dx, dist * dy, (dist + dash) * dx, (dist + dash) * dy, g.uniform(0.04f, 0.11f)});
        }
        uint32_t seed = 300 + q * 17;
        img.each((q & 1) * 64, (q >> 1) * 64, 64, [&](float *p, float u, float v) {
            float s = (u + 1) / 2, t = (v + 1) / 2;
            float wobble = octaves(s, t, 5, 3, seed) - 0.5f;
            float inside = 0;
            for (size_t i = 0; i < drops.size(); i++) {
                const drop &d = drops[i];
                float ex = d.x1 - d.x0, ey = d.y1 - d.y0, l = ex * ex + ey * ey;
                float k = l > 0 ? clamp01(((u - d.x0) * ex + (v - d.y0) * ey) / l) : 0;
                float px = d.x0 + ex * k - u, py = d.y0 + ey * k - v;
                float edge = d.r * (1 + (i == 0 ? 0.9f : 0.3f) * wobble);
                inside = fmaxf(inside, 1 - smoothstep(edge - 0.04f, edge + 0.02f, sqrtf(px * px + py * py)));
            }
            // clear of the quarter's border, so mipmaps keep the quarters apart
            float r = fmaxf(fabsf(u), fabsf(v));
            inside *= 1 - smoothstep(0.88f, 0.94f, r);
            float depth = 0.85f + 0.15f * octaves(s, t, 6, 2, seed + 5);
            setlight(p, inside * depth, inside);
        });
    }
    return img;
}

// The streak band: the picture's width runs along the streak, its height across it.
picture streakband() {
    picture img(128, 128);
    img.each(0, 0, 128, [](float *p, float u, float v) {
        float ends = smoothstep(-1, -0.7f, u) * (1 - smoothstep(0.7f, 1, u));
        float b = ends * (gauss(v, 0.07f) + 0.3f * gauss(v, 0.3f));
        setlight(p, b, 1);
    });
    return img;
}

// Turbulent fire for the explosion spheres; it wraps both ways, as their texture coordinates do.
picture explosionfire() {
    picture img(128, 128);
    struct stop {
        float at, r, g, b;
    };
    const stop ramp[] = {{0, 0.22f, 0.02f, 0}, {0.3f, 0.7f, 0.1f, 0.01f}, {0.55f, 1, 0.45f, 0.04f},
                         {0.78f, 1, 0.78f, 0.2f}, {1, 1, 0.97f, 0.7f}};
    img.each(0, 0, 128, [&](float *p, float u, float v) {
        float s = (u + 1) / 2, t = (v + 1) / 2;
        float warp = octaves(s, t, 4, 3, 51);
        float n = 1 - octaves(s + 0.15f * warp, t + 0.15f * warp, 4, 5, 63, true);
        n = clamp01((n - 0.25f) / 0.7f);
        int i = 0;
        while (i < 3 && n > ramp[i + 1].at) i++;
        float k = (n - ramp[i].at) / (ramp[i + 1].at - ramp[i].at);
        p[0] = mix(ramp[i].r, ramp[i + 1].r, k);
        p[1] = mix(ramp[i].g, ramp[i + 1].g, k);
        p[2] = mix(ramp[i].b, ramp[i + 1].b, k);
        p[3] = 1;
    });
    return img;
}

// Distance from (x, y) to the polyline.
float polylinedistance(const std::vector<float> &xs, const std::vector<float> &ys, float x, float y) {
    float best = 1e9f;
    for (size_t i = 0; i + 1 < xs.size(); i++) {
        float dx = xs[i + 1] - xs[i], dy = ys[i + 1] - ys[i], l = dx * dx + dy * dy;
        float k = l > 0 ? clamp01(((x - xs[i]) * dx + (y - ys[i]) * dy) / l) : 0;
        float px = xs[i] + dx * k - x, py = ys[i] + dy * k - y;
        best = fminf(best, sqrtf(px * px + py * py));
    }
    return best;
}

// Midpoint displacement between two points: a jagged path of 2^levels segments.
void jaggedpath(float x0, float y0, float x1, float y1, float spread, int levels, generator &g, std::vector<float> &xs,
                std::vector<float> &ys) {
    xs = {x0, x1};
    ys = {y0, y1};
    for (int l = 0; l < levels; l++, spread *= 0.55f) {
        std::vector<float> nx, ny;
        for (size_t i = 0; i + 1 < xs.size(); i++) {
            nx.push_back(xs[i]);
            ny.push_back(ys[i]);
            nx.push_back((xs[i] + xs[i + 1]) / 2 + g.uniform(-0.2f, 0.2f) * (xs[i + 1] - xs[i]));
            ny.push_back((ys[i] + ys[i + 1]) / 2 + g.uniform(-spread, spread));
        }
        nx.push_back(xs.back());
        ny.push_back(ys.back());
        xs.swap(nx);
        ys.swap(ny);
    }
}

// The bolt's band: a jagged white core in a blue glow along the picture's width, dark elsewhere.
// Its ends sit on the middle line, so segments drawn one after the other meet.
picture lightningband() {
    picture img(128, 128);
    generator g(0x1196e7u);
    std::vector<float> xs, ys, bx, by;
    jaggedpath(-1, 0, 1, 0, 0.28f, 5, g, xs, ys);
    // a short branch from a third of the way along
    size_t fork = xs.size() / 3;
    jaggedpath(xs[fork], ys[fork], xs[fork] + 0.45f, ys[fork] + 0.28f, 0.08f, 3, g, bx, by);
    img.each(0, 0, 128, [&](float *p, float u, float v) {
        float d = polylinedistance(xs, ys, u, v), db = polylinedistance(bx, by, u, v);
        float along = clamp01((u - bx.front()) / (bx.back() - bx.front()));
        float core = gauss(d, 0.025f) + 0.6f * (1 - along) * gauss(db, 0.018f);
        float glow = 0.55f * gauss(d, 0.1f) + 0.25f * gauss(d, 0.24f) + 0.2f * (1 - along) * gauss(db, 0.07f);
        p[0] = core + glow * 0.45f;
        p[1] = core + glow * 0.6f;
        p[2] = core + glow;
        p[3] = 1;
    });
    return img;
}

// One cell of the lens-flare atlas, drawn at its place; shape(u, v) gives coverage and tint.
void flarecell(picture &atlas, int cell, const std::function<void(float *, float, float)> &shape) {
    atlas.each((cell & 3) * 64, (cell >> 2) * 64, 64, [&](float *p, float u, float v) {
        shape(p, u, v);
        p[3] *= rim(sqrtf(u * u + v * v));
    });
}

// A regular polygon's edge distance: the aperture ghosts are hexagons.
float polygonradius(float u, float v, int sides, float turn) {
    float ang = atan2f(v, u) + turn, sector = 2 * PI / sides;
    float a = ang - sector * floorf(ang / sector) - sector / 2;
    return sqrtf(u * u + v * v) * cosf(a) / cosf(sector / 2);
}

// The atlas: cells 0..5 the flare's elements, 6..15 ten different sparkles.
picture lensflareatlas() {
    picture atlas(256, 256);
    // 0: a soft glow
    flarecell(atlas, 0, [](float *p, float u, float v) { setlight(p, 1, gauss(sqrtf(u * u + v * v), 0.45f)); });
    // 1: a thin ring
    flarecell(atlas, 1, [](float *p, float u, float v) {
        float r = sqrtf(u * u + v * v);
        setlight(p, 1, gauss(r - 0.7f, 0.06f) + 0.15f * gauss(r - 0.7f, 0.2f));
    });
    // 2: a wide halo, faintly reddish outside and bluish inside
    flarecell(atlas, 2, [](float *p, float u, float v) {
        float r = sqrtf(u * u + v * v), k = clamp01((r - 0.4f) / 0.4f);
        setlight(p, 1, 0.8f * gauss(r - 0.62f, 0.16f) + 0.1f * (1 - smoothstep(0.2f, 0.6f, r)));
        p[0] = 0.8f + 0.2f * k;
        p[2] = 1 - 0.2f * k;
    });
    // 3: a bright disc in a glow, the light at the source
    flarecell(atlas, 3, [](float *p, float u, float v) {
        float r = sqrtf(u * u + v * v);
        setlight(p, 1, 0.9f * (1 - smoothstep(0.25f, 0.32f, r)) + 0.5f * gauss(r, 0.5f));
    });
    // 4: streaks: a long horizontal one across a short vertical one
    flarecell(atlas, 4, [](float *p, float u, float v) {
        float r = sqrtf(u * u + v * v);
        float a = (1 - fabsf(u)) * gauss(v, 0.04f) + 0.6f * (1 - fabsf(v)) * gauss(u, 0.03f) * (1 - smoothstep(0.3f, 0.6f, fabsf(v)));
        setlight(p, 1, a + 0.5f * gauss(r, 0.15f));
    });
    // 5: an aperture ghost: a pale hexagon with a brighter edge
    flarecell(atlas, 5, [](float *p, float u, float v) {
        float d = polygonradius(u, v, 6, 0.3f);
        float inside = 1 - smoothstep(0.68f, 0.74f, d);
        setlight(p, 1, inside * (0.35f + 0.4f * smoothstep(0.45f, 0.7f, d)));
        p[1] = 0.95f;
        p[2] = 0.9f;
    });
    // 6..15: stars of four to nine rays, each turned, weighted and sized its own way
    for (int cell = 6; cell < 16; cell++) {
        generator g(0x5ba41e00u + cell);
        int rays = 4 + int(g.next() % 6);
        float turn = g.uniform(0, PI), width = g.uniform(0.025f, 0.05f), core = g.uniform(0.08f, 0.2f);
        std::vector<float> lens(rays);
        for (float &l : lens) l = g.uniform(0.45f, 0.95f);
        flarecell(atlas, cell, [&](float *p, float u, float v) {
            float a = gauss(sqrtf(u * u + v * v), core);
            for (int k = 0; k < rays; k++) a += starray(u, v, turn + k * 2 * PI / rays, lens[k], width);
            setlight(p, 1, a);
        });
    }
    return atlas;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: genfx <source root>\n");
        return 2;
    }
    std::string data = std::string(argv[1]) + "/data";
    mkdir(data.c_str(), 0755);
    mkdir((data + "/ostrin").c_str(), 0755);

    struct pngfile {
        const char *name;
        picture img;
    };
    const pngfile pngs[] = {
        {"ostrin/base.png", basedot()},         {"ostrin/ball1.png", glowball(1)}, {"ostrin/ball2.png", glowball(2)},
        {"ostrin/ball3.png", glowball(3)},      {"ostrin/smoke.png", smokepuff()}, {"ostrin/spark.png", sparkstar()},
        {"blood.png", bloodsplats()},           {"lensflares.png", lensflareatlas()},
    };
    for (const pngfile &f : pngs) {
        std::string path = data + "/" + f.name;
        if (!pngwrite::writepng(path, f.img.w, f.img.h, 4, f.img.bytes(4))) {
            fprintf(stderr, "genfx: could not write %s\n", path.c_str());
            return 1;
        }
    }
    struct jpegfile {
        const char *name;
        picture img;
    };
    const jpegfile jpegs[] = {{"flare.jpg", streakband()}, {"explosion.jpg", explosionfire()}, {"lightning.jpg", lightningband()}};
    for (const jpegfile &f : jpegs) {
        std::string path = data + "/" + f.name;
        if (!writejpeg(path, f.img)) {
            fprintf(stderr, "genfx: could not write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
