// Skin painters of the model generator: materials (cloth, camouflage, metal, skin, fur, leather, wood,
// stone, glow) with their own shading, and painted detail (eyes, stripes, crosses, lettering) laid
// over them.
#ifndef KM_TOOLS_MODELPAINT_H
#define KM_TOOLS_MODELPAINT_H

#include <cstring>

#include "modelkit.h"

namespace paint {

using kit::blend;
using kit::clamp01;
using kit::fbm;
using kit::noise;
using kit::painter;
using kit::rgb;
using kit::smoothstep;
using kit::texel;

// Light from above: upright faces get lighter toward their top, tops lighter, bottoms darker.
inline rgb shade(const texel &t, const rgb &c) {
    float k = 1;
    if (t.face == kit::TOP || t.face == kit::CAPTOP) k = 1.08f;
    else if (t.face == kit::BOTTOM || t.face == kit::CAPBOTTOM) k = 0.7f;
    else k = 0.8f + 0.28f * (1 - t.v);
    return c * k;
}

inline painter cloth(rgb base, float grain = 1) {
    return [=](const texel &t) {
        float weave = 0.5f + 0.5f * std::sin(t.x * 9 / grain) * std::sin(t.y * 9 / grain);
        float n = fbm(t.x * 0.35f, t.y * 0.35f, 4, t.seed);
        rgb c = base * (0.78f + 0.3f * n + 0.07f * weave);
        return shade(t, c);
    };
}
inline painter camo(rgb a, rgb b, rgb c) {
    return [=](const texel &t) {
        float n = fbm(t.x * 0.12f + 3, t.y * 0.12f, 4, 77 + t.seed % 5);
        float m = fbm(t.x * 0.2f, t.y * 0.2f + 9, 3, 91);
        rgb col = n < 0.45f ? a : (n < 0.58f ? b : c);
        if (m > 0.66f) col = col * 0.7f;
        float weave = 0.5f + 0.5f * std::sin(t.x * 8) * std::sin(t.y * 8);
        return shade(t, col * (0.9f + 0.08f * weave + 0.1f * noise(t.x * 2, t.y * 2, t.seed)));
    };
}
inline painter metal(rgb base, float wear = 1) {
    return [=](const texel &t) {
        float brushed = noise(t.x * 0.25f, t.y * 6, t.seed) * 0.5f + noise(t.x * 0.5f, t.y * 14, t.seed + 5) * 0.5f;
        float scratch = smoothstep(0.93f, 0.99f, noise(t.x * 1.3f + t.y * 0.4f, t.y * 0.08f, t.seed + 9));
        float grime = fbm(t.x * 0.2f, t.y * 0.2f, 3, t.seed + 3);
        rgb c = base * (0.8f + 0.22f * brushed - 0.2f * wear * smoothstep(0.55f, 0.8f, grime));
        c = blend(c, rgb(0.85f, 0.85f, 0.88f), 0.5f * scratch * wear);
        // rivets near the corners of flat faces
        if (t.face < kit::SIDE && t.w > 6 && t.h > 6) {
            for (float cx : {1.2f, t.w - 1.2f})
                for (float cy : {1.2f, t.h - 1.2f}) {
                    float d = std::hypot(t.x - cx, t.y - cy);
                    if (d < 0.45f) c = blend(c, base * 1.35f, 1 - d / 0.45f);
                }
        }
        return shade(t, c);
    };
}
inline painter flesh(rgb base, float blotch = 1) {
    return [=](const texel &t) {
        float n = fbm(t.x * 0.3f, t.y * 0.3f, 4, t.seed + 11);
        float pores = noise(t.x * 3.1f, t.y * 3.1f, t.seed);
        rgb c = base * (0.82f + 0.25f * n * blotch + 0.06f * pores);
        c = blend(c, base.mul(rgb(1.1f, 0.8f, 0.8f)), 0.25f * smoothstep(0.6f, 0.8f, n) * blotch);
        return shade(t, c);
    };
}
inline painter fur(rgb base, rgb tips) {
    return [=](const texel &t) {
        float strand = noise(t.x * 3.5f, t.y * 0.5f, t.seed) * 0.6f + noise(t.x * 7, t.y * 1.1f, t.seed + 3) * 0.4f;
        float patchy = fbm(t.x * 0.15f, t.y * 0.15f, 3, t.seed + 8);
        rgb c = blend(base, tips, smoothstep(0.55f, 0.9f, strand));
        return shade(t, c * (0.75f + 0.35f * patchy));
    };
}
inline painter leather(rgb base) {
    return [=](const texel &t) {
        float cells = noise(t.x * 1.6f, t.y * 1.6f, t.seed);
        float crease = smoothstep(0.46f, 0.5f, cells) * (1 - smoothstep(0.5f, 0.54f, cells));
        float n = fbm(t.x * 0.3f, t.y * 0.3f, 3, t.seed + 2);
        rgb c = base * (0.82f + 0.25f * n - 0.25f * crease);
        return shade(t, c);
    };
}
inline painter wood(rgb base) {
    return [=](const texel &t) {
        float along = t.w > t.h ? t.x : t.y, across = t.w > t.h ? t.y : t.x;
        float ring = std::sin(across * 2.2f + fbm(along * 0.08f, across * 0.3f, 3, t.seed) * 9);
        float grain = noise(along * 0.15f, across * 6, t.seed + 4);
        rgb c = base * (0.75f + 0.15f * ring + 0.2f * grain);
        return shade(t, c);
    };
}
inline painter stone(rgb base) {
    return [=](const texel &t) {
        float n = fbm(t.x * 0.4f, t.y * 0.4f, 5, t.seed);
        float crack = 1 - clamp01(std::fabs(fbm(t.x * 0.25f, t.y * 0.25f, 4, t.seed + 6) - 0.5f) * 18);
        float speck = noise(t.x * 5, t.y * 5, t.seed + 1);
        rgb c = base * (0.7f + 0.45f * n + 0.08f * speck - 0.35f * crack);
        return shade(t, c);
    };
}
// Lit from inside: no shading from above, a hot core toward the middle of the face.
inline painter glow(rgb base, rgb core) {
    return [=](const texel &t) {
        float d = std::hypot(t.u - 0.5f, t.v - 0.5f) * 2;
        float flicker = noise(t.x * 1.5f, t.y * 1.5f, t.seed);
        return blend(base, core, clamp01(1.1f - d) * (0.6f + 0.4f * flicker));
    };
}
inline painter flat(rgb base) {
    return [=](const texel &t) { return shade(t, base * (0.92f + 0.1f * noise(t.x, t.y, t.seed))); };
}

// A painter with detail laid over another; the detail sees the texel and the colour beneath.
inline painter over(painter base, std::function<rgb(const texel &, rgb)> detail) {
    return [=](const texel &t) { return detail(t, base(t)); };
}
inline painter onface(painter base, int face, std::function<rgb(const texel &, rgb)> detail) {
    return [=](const texel &t) { return t.face == face ? detail(t, base(t)) : base(t); };
}

// Soft-edged disc of radius r (in model units) at (cx, cy) in model units of the face.
inline float disc(const texel &t, float cx, float cy, float r) {
    float d = std::hypot(t.x - cx, t.y - cy);
    return 1 - smoothstep(r * 0.8f, r, d);
}
inline float rect(const texel &t, float x0, float y0, float x1, float y1) {
    return (t.x >= x0 && t.x <= x1 && t.y >= y0 && t.y <= y1) ? 1.0f : 0.0f;
}
// Bands across the face every period units along v, of the given width.
inline float stripes(float at, float period, float width) {
    float f = std::fmod(std::fabs(at), period);
    return f < width ? 1.0f : 0.0f;
}

// Eyes, brows and a mouth on a front face; eye positions as fractions of the face.
inline rgb face(const texel &t, rgb c, rgb eye, float eyey = 0.42f, float eyesep = 0.22f, float eyer = 0.11f,
                bool mouth = true, rgb pupil = rgb(0.05f, 0.05f, 0.05f)) {
    float r = eyer * std::min(t.w, t.h);
    for (float side : {-1.0f, 1.0f}) {
        float cx = (0.5f + side * eyesep) * t.w, cy = eyey * t.h;
        c = blend(c, c * 0.55f, rect(t, cx - r * 1.4f, cy - r * 1.9f, cx + r * 1.4f, cy - r * 1.3f)); // brow
        c = blend(c, eye, disc(t, cx, cy, r));
        c = blend(c, pupil, disc(t, cx + 0.1f * r, cy, r * 0.45f));
    }
    if (mouth) {
        float my = 0.78f * t.h;
        c = blend(c, c * 0.35f, rect(t, t.w * 0.32f, my - 0.04f * t.h, t.w * 0.68f, my + 0.03f * t.h));
    }
    return c;
}

// A tiny block font for markings: 3 x 5 cells, rows top to bottom, bit 2 the left column.
inline const unsigned char *glyph(char ch) {
    static const struct {
        char c;
        unsigned char rows[5];
    } font[] = {
        {'A', {2, 5, 7, 5, 5}}, {'C', {7, 4, 4, 4, 7}}, {'E', {7, 4, 6, 4, 7}}, {'G', {7, 4, 5, 5, 7}},
        {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}}, {'K', {5, 6, 4, 6, 5}}, {'L', {4, 4, 4, 4, 7}},
        {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}}, {'O', {7, 5, 5, 5, 7}}, {'P', {6, 5, 6, 4, 4}},
        {'Q', {7, 5, 5, 7, 1}}, {'R', {6, 5, 6, 5, 5}}, {'S', {7, 4, 7, 1, 7}}, {'T', {7, 2, 2, 2, 2}},
        {'U', {5, 5, 5, 5, 7}}, {'X', {5, 5, 2, 5, 5}}, {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}},
        {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 3, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
        {'+', {0, 2, 7, 2, 0}}, {'-', {0, 0, 7, 0, 0}},
    };
    for (const auto &g : font)
        if (g.c == ch) return g.rows;
    return nullptr;
}
// Letters of height hgt (model units) centred at (cx, cy) in the face's model units; 1 on a stroke.
inline float text(const texel &t, const char *s, float cx, float cy, float hgt) {
    float cell = hgt / 5, adv = cell * 4;
    float width = adv * float(strlen(s)) - cell;
    float x0 = cx - width / 2, y0 = cy - hgt / 2;
    int i = int(std::floor((t.x - x0) / adv));
    if (i < 0 || i >= int(strlen(s)) || t.y < y0 || t.y >= y0 + hgt) return 0;
    int col = int(std::floor((t.x - x0 - i * adv) / cell)), row = int(std::floor((t.y - y0) / cell));
    if (col > 2 || row > 4) return 0;
    const unsigned char *g = glyph(s[i]);
    return g && (g[row] >> (2 - col) & 1) ? 1.0f : 0.0f;
}

} // namespace paint

#endif
