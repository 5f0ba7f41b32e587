// Writes the core images under <source root>/data/: genimages <source root> <bold font.ttf>
// The font draws the logo's title; everything else is drawn here, so the output is reproducible.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "menuicons.h"
#include "pngwrite.h"

namespace {

// The fallback for textures that fail to load: a checkerboard that stands out in any scene.
void checkerboard(int size, int cell, std::vector<uint8_t> &rgb) {
    rgb.resize(size_t(size) * size * 3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            bool light = ((x / cell) + (y / cell)) % 2 == 0;
            uint8_t *p = &rgb[(size_t(y) * size + x) * 3];
            p[0] = light ? 224 : 32;
            p[1] = light ? 64 : 32;
            p[2] = light ? 224 : 32;
        }
}

struct rgbaimage {
    int w, h;
    std::vector<float> px; // r, g, b, a in 0..1

    rgbaimage(int width, int height) : w(width), h(height), px(size_t(width) * height * 4, 0.0f) {}
    float *at(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
    // Source-over of a colour with coverage a.
    void blend(int x, int y, float r, float g, float b, float a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        float *p = at(x, y);
        float out = a + p[3] * (1 - a);
        if (out <= 0) return;
        p[0] = (r * a + p[0] * p[3] * (1 - a)) / out;
        p[1] = (g * a + p[1] * p[3] * (1 - a)) / out;
        p[2] = (b * a + p[2] * p[3] * (1 - a)) / out;
        p[3] = out;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(px.size());
        for (size_t i = 0; i < px.size(); i++) {
            float v = px[i] < 0 ? 0 : (px[i] > 1 ? 1 : px[i]);
            out[i] = uint8_t(lroundf(v * 255));
        }
        return out;
    }
};

// The fraction of a pixel's 4 x 4 samples inside a shape.
template <class F> float coverage(int x, int y, F inside) {
    int n = 0;
    for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++)
            if (inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4)) n++;
    return n / 16.0f;
}

struct point {
    float x, y;
};

bool inpolygon(const std::vector<point> &poly, float x, float y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const point &a = poly[i], &b = poly[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// A hovering kestrel seen from below, wings spread; the right half, mirrored for the left.
std::vector<point> kestrel(float cx, float cy, float scale) {
    static const point half[] = {{0, -22}, {5, -18}, {7, -12}, {24, -16}, {46, -14}, {64, -6}, {44, -2},
                                 {26, 2},  {8, 4},   {7, 14},  {12, 30},  {0, 33}};
    const int n = sizeof(half) / sizeof(half[0]);
    std::vector<point> poly;
    for (int i = 0; i < n; i++) poly.push_back({cx + half[i].x * scale, cy + half[i].y * scale});
    for (int i = n - 2; i > 0; i--) poly.push_back({cx - half[i].x * scale, cy + half[i].y * scale});
    return poly;
}

// The program's logo: a dusk sky over heather hills, a kestrel and the title, on a rounded panel.
bool drawlogo(const char *fontpath, rgbaimage &img) {
    const int w = img.w, h = img.h;
    const float radius = 28;
    auto panel = [&](float x, float y) {
        float dx = x < radius ? radius - x : (x > w - radius ? x - (w - radius) : 0);
        float dy = y < radius ? radius - y : (y > h - radius ? y - (h - radius) : 0);
        return dx * dx + dy * dy <= radius * radius;
    };
    auto hill = [&](float x, float base, float a1, float f1, float a2, float f2) {
        return base - a1 * sinf(x * f1) - a2 * sinf(x * f2 + 1.3f);
    };
    std::vector<point> bird = kestrel(w * 0.78f, h * 0.24f, 1.1f);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float p = coverage(x, y, panel);
            if (p <= 0) continue;
            // Sky: deep violet at the top to amber at the horizon.
            float t = float(y) / h;
            img.blend(x, y, 0.16f + 0.78f * t * t, 0.10f + 0.42f * t * t, 0.30f - 0.12f * t, 0.92f * p);
            float sun = coverage(x, y, [&](float sx, float sy) {
                float dx = sx - w * 0.30f, dy = sy - h * 0.80f;
                return dx * dx + dy * dy < 46 * 46;
            });
            img.blend(x, y, 1.0f, 0.78f, 0.36f, 0.9f * sun * p);
            float far = coverage(x, y, [&](float sx, float sy) { return sy > hill(sx, h * 0.80f, 9, 0.013f, 5, 0.041f); });
            img.blend(x, y, 0.36f, 0.22f, 0.38f, far * p);
            float near = coverage(x, y, [&](float sx, float sy) { return sy > hill(sx, h * 0.89f, 7, 0.021f, 4, 0.067f); });
            img.blend(x, y, 0.20f, 0.12f, 0.22f, near * p);
            float k = coverage(x, y, [&](float sx, float sy) { return inpolygon(bird, sx, sy); });
            img.blend(x, y, 0.12f, 0.08f, 0.10f, k * p);
        }

    FT_Library ft;
    FT_Face face;
    if (FT_Init_FreeType(&ft) || FT_New_Face(ft, fontpath, 0, &face) || FT_Set_Pixel_Sizes(face, 0, 46)) return false;
    const char *title = "KESTREL MOOR";
    int width = 0;
    for (const char *c = title; *c; c++) {
        if (FT_Load_Char(face, (unsigned char)*c, FT_LOAD_DEFAULT)) return false;
        width += int(face->glyph->advance.x >> 6);
    }
    int baseline = int(h * 0.58f);
    // Shadow first, then the letters.
    for (int pass = 0; pass < 2; pass++) {
        int pen = (w - width) / 2 + (pass ? 0 : 3), shift = pass ? 0 : 3;
        for (const char *c = title; *c; c++) {
            if (FT_Load_Char(face, (unsigned char)*c, FT_LOAD_RENDER)) return false;
            FT_GlyphSlot g = face->glyph;
            for (int by = 0; by < int(g->bitmap.rows); by++)
                for (int bx = 0; bx < int(g->bitmap.width); bx++) {
                    float a = g->bitmap.buffer[by * g->bitmap.pitch + bx] / 255.0f;
                    int x = pen + g->bitmap_left + bx, y = baseline - g->bitmap_top + by + shift;
                    if (pass) img.blend(x, y, 1.0f, 0.97f, 0.90f, a);
                    else img.blend(x, y, 0.05f, 0.02f, 0.08f, 0.7f * a);
                }
            pen += int(g->advance.x >> 6);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(ft);
    return true;
}

// A shape drawn white over a dark rim, so it shows on bright and dark scenes alike.
template <class F> void outlined(rgbaimage &img, float rim, F inside) {
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            float edge = coverage(x, y, [&](float sx, float sy) {
                for (int i = 0; i < 8; i++) {
                    float a = i * 0.785398f;
                    if (inside(sx + rim * cosf(a), sy + rim * sinf(a))) return true;
                }
                return inside(sx, sy);
            });
            img.blend(x, y, 0.05f, 0.05f, 0.05f, 0.8f * edge);
            img.blend(x, y, 1.0f, 1.0f, 1.0f, coverage(x, y, inside));
        }
}

// The crosshair: four arms around a centre dot.
void drawcrosshair(rgbaimage &img) {
    float c = img.w / 2.0f;
    // Bold strokes: it is drawn at about a sixth of its size.
    outlined(img, 2, [c](float x, float y) {
        float dx = fabsf(x - c), dy = fabsf(y - c);
        if (dx * dx + dy * dy <= 7 * 7) return true;
        bool horizontal = dy <= 4.5f && dx >= 13 && dx <= 30, vertical = dx <= 4.5f && dy >= 13 && dy <= 30;
        return horizontal || vertical;
    });
}

// The gui cursor: an arrow whose tip is the image's top-left corner.
void drawguicursor(rgbaimage &img) {
    std::vector<point> arrow = {{3, 3}, {3, 50}, {15, 39}, {24, 58}, {32, 54}, {23, 36}, {39, 36}};
    outlined(img, 2.5f, [&arrow](float x, float y) { return inpolygon(arrow, x, y); });
}

// Inside a rectangle with rounded corners (radius r); top-only rounds just the upper two.
bool inroundrect(float x, float y, float x1, float y1, float x2, float y2, float r, bool toponly) {
    if (x < x1 || x > x2 || y < y1 || y > y2) return false;
    float cx = x < x1 + r ? x1 + r : (x > x2 - r ? x2 - r : x);
    float cy = y < y1 + r ? y1 + r : (y > y2 - r ? y2 - r : y);
    if (toponly && y > y1 + r) return true;
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// A filled shape with a light rim of width rim inside its edge.
template <class F> void framed(rgbaimage &img, const float fill[4], const float edge[4], float rim, F inside) {
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            float body = coverage(x, y, inside);
            if (body <= 0) continue;
            float core = coverage(x, y, [&](float sx, float sy) {
                for (int i = 0; i < 8; i++) {
                    float a = i * 0.785398f;
                    if (!inside(sx + rim * cosf(a), sy + rim * sinf(a))) return false;
                }
                return true;
            });
            img.blend(x, y, edge[0], edge[1], edge[2], edge[3] * body);
            img.blend(x, y, fill[0], fill[1], fill[2], fill[3] * core);
        }
}

// The gui skin on its 256 x 128 grid at 2 pixels a grid unit: the panel frame (grid x 11..245,
// y 34..116, its top strip 34..48 being the tab row), the current tab (23..119) and any other tab
// (137..229) above it at y 7..34. The rows a patch repeats over are uniform along the repeat.
void drawguiskinimage(rgbaimage &img) {
    const float k = 2;
    const float panel[4] = {0.10f, 0.12f, 0.18f, 0.92f}, rim[4] = {0.62f, 0.72f, 0.92f, 1};
    const float current[4] = {0.26f, 0.32f, 0.48f, 0.95f}, other[4] = {0.13f, 0.15f, 0.22f, 0.9f};
    framed(img, panel, rim, 3, [k](float x, float y) { return inroundrect(x, y, 11 * k + 2, 34 * k, 245 * k - 2, 116 * k - 2, 12, false); });
    framed(img, current, rim, 3, [k](float x, float y) { return inroundrect(x, y, 23 * k + 3, 7 * k + 2, 119 * k - 3, 34 * k + 3, 12, true); });
    framed(img, other, rim, 3, [k](float x, float y) { return inroundrect(x, y, 137 * k + 3, 7 * k + 2, 229 * k - 3, 34 * k + 3, 12, true); });
}

// Slider, progress and separator bars: the bar runs down the image, its thickness across.
void drawguislider(rgbaimage &img) {
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            float across = (x + 0.5f) / img.w * 2 - 1; // -1..1
            float shade = 1 - 0.45f * across * across;
            float alpha = fabsf(across) > 0.85f ? (1 - fabsf(across)) / 0.15f : 1;
            img.blend(x, y, shade, shade, shade * 0.95f, alpha);
        }
}

// The frame laid over overlaid images: a light border, clear inside.
void drawguioverlay(rgbaimage &img) {
    const float edge[4] = {0.85f, 0.88f, 0.95f, 1}, clear[4] = {0, 0, 0, 0};
    float w = float(img.w), h = float(img.h);
    framed(img, clear, edge, 6, [w, h](float x, float y) { return inroundrect(x, y, 1, 1, w - 1, h - 1, 10, false); });
    // Only the rim: the edge colour went under the whole shape, so the inside is cleared again.
    for (int y = 8; y < img.h - 8; y++)
        for (int x = 8; x < img.w - 8; x++) img.at(x, y)[3] = 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: genimages <source root> <bold font.ttf>\n");
        return 2;
    }
    std::string datadir = std::string(argv[1]) + "/data";
    mkdir(datadir.c_str(), 0755);

    std::vector<uint8_t> rgb;
    checkerboard(64, 8, rgb);
    if (!pngwrite::writepng(datadir + "/notexture.png", 64, 64, 3, rgb)) {
        fprintf(stderr, "genimages: could not write %s/notexture.png\n", datadir.c_str());
        return 1;
    }

    rgbaimage logo(512, 256);
    if (!drawlogo(argv[2], logo)) {
        fprintf(stderr, "genimages: cannot draw the logo's title with %s\n", argv[2]);
        return 1;
    }
    if (!pngwrite::writepng(datadir + "/kestm_logo_512_256a.png", 512, 256, 4, logo.bytes())) {
        fprintf(stderr, "genimages: could not write %s/kestm_logo_512_256a.png\n", datadir.c_str());
        return 1;
    }
    rgbaimage crosshair(64, 64), cursor(64, 64);
    drawcrosshair(crosshair);
    drawguicursor(cursor);
    if (!pngwrite::writepng(datadir + "/crosshair.png", 64, 64, 4, crosshair.bytes()) ||
        !pngwrite::writepng(datadir + "/guicursor.png", 64, 64, 4, cursor.bytes())) {
        fprintf(stderr, "genimages: could not write the crosshair and cursor images in %s\n", datadir.c_str());
        return 1;
    }
    rgbaimage skin(512, 256), slider(32, 128), overlay(128, 128);
    drawguiskinimage(skin);
    drawguislider(slider);
    drawguioverlay(overlay);
    if (!pngwrite::writepng(datadir + "/guiskin.png", 512, 256, 4, skin.bytes()) ||
        !pngwrite::writepng(datadir + "/guislider.png", 32, 128, 4, slider.bytes()) ||
        !pngwrite::writepng(datadir + "/guioverlay.png", 128, 128, 4, overlay.bytes())) {
        fprintf(stderr, "genimages: could not write the gui skin images in %s\n", datadir.c_str());
        return 1;
    }
    if (!menuicons::writeall(argv[1])) {
        fprintf(stderr, "genimages: could not write the menu icons in %s/packages/icons\n", argv[1]);
        return 1;
    }
    return 0;
}
