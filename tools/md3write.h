// md3 files for the model generator and the tests: the header, per-frame bounds, tags frame-major,
// and surfaces with shaders, triangles, texture coordinates and compressed vertex frames.
#ifndef KM_TOOLS_MD3WRITE_H
#define KM_TOOLS_MD3WRITE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace md3write {

// A tag in file axes: origin, then three axes of three floats each.
struct tag {
    std::string name; // at most 63 characters
    float origin[3] = {0, 0, 0};
    float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct vertex {
    int16_t x = 0, y = 0, z = 0; // 1/64 units
    uint16_t normal = 0;         // low byte longitude, high byte latitude
};

struct surface {
    std::string name, shader;
    // Entries index this surface's own vertices, from 0 to numverts() - 1.
    std::vector<int32_t> tris;   // three per triangle
    std::vector<float> tc;       // s, t per vertex
    // The size must be numframes times numverts(), because encode indexes straight into it when it
    // works out the bounds.
    std::vector<vertex> verts;   // frames x vertices, frame-major
    // Counted from the texture coordinates, so a surface needs tc filled even when it has no
    // shader.
    int numverts() const { return int(tc.size() / 2); }
};

struct file {
    std::string name;
    int numframes = 1;
    std::vector<tag> tags; // frames x tags, frame-major
    std::vector<surface> surfaces;
    // tags holds the entries of every frame, so 6 tags over 3 frames give 2. Zero frames give 0
    // instead of a division by zero.
    int numtags() const { return numframes ? int(tags.size()) / numframes : 0; }
};

// The packed normal nearest a direction, as the reader decodes it back (y in file axes).
inline uint16_t encodenormal(float x, float y, float z) {
    float len = std::sqrt(x * x + y * y + z * z);
    // A direction without length has no angles; 0 stands for straight up +z.
    if (len <= 0) return 0;
    x /= len, y /= len, z /= len;
    // 255 steps to the full circle, so a quarter turn is 63.75 and rounds to 64.
    const float k = 255 / (2 * float(M_PI));
    // The low byte is the angle from +z, 0 to 128. The clamp keeps a rounding error just past 1
    // from making acos return NaN.
    int a = int(std::lround(std::acos(z < -1 ? -1 : z > 1 ? 1 : z) * k)) & 0xFF;
    int b = int(std::lround(std::atan2(y, x) * k));
    // atan2 gives -128 to 128 steps, and the double modulo wraps the negative ones. Direction (0,
    // -1, 0) has a = 64 and b = -64, which becomes 192, so the result is 0xC040.
    b = ((b % 256) + 256) % 256;
    return uint16_t(a | b << 8);
}

// 1.5 units become 96. Values outside about -512 to 511.98 units stick at the nearest end, where a
// bare cast would wrap them to the opposite side.
inline int16_t encodecoord(float v) {
    long q = std::lround(v * 64);
    return int16_t(q < -32768 ? -32768 : q > 32767 ? 32767 : q);
}

namespace detail {
// The shifts fix the byte order, lowest byte first, whatever the machine's own order is.
inline void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
inline void putint(std::vector<uint8_t> &out, int32_t v) { put32(out, uint32_t(v)); }
inline void putfloat(std::vector<uint8_t> &out, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    put32(out, u);
}
inline void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Writes exactly n bytes, padded with zeros. The last byte is zero even for a longer name, which
// is cut to n - 1 characters.
inline void putname(std::vector<uint8_t> &out, const std::string &s, size_t n) {
    for (size_t i = 0; i < n; i++) out.push_back(i + 1 < n && i < s.size() ? uint8_t(s[i]) : 0);
}
} // namespace detail

inline std::vector<uint8_t> encode(const file &f) {
    using namespace detail;
    // These sizes must equal the bytes written below: a frame is ten floats and a 16 byte name
    // (56), a tag a 64 byte name and twelve floats (112).
    const int header = 108, framelen = 56, taglen = 112;
    // Two frames with one tag each put the frames at 108, the tags at 220 and the surfaces at 444.
    int ofsframes = header, ofstags = ofsframes + framelen * f.numframes;
    int ofssurfaces = ofstags + taglen * int(f.tags.size());
    // Surfaces are built first, each in its own buffer, because the file header needs their total
    // size.
    std::vector<std::vector<uint8_t>> surfs;
    for (const surface &s : f.surfaces) {
        std::vector<uint8_t> b;
        int nv = s.numverts(), nshaders = s.shader.empty() ? 0 : 1;
        // Offsets count from the surface's own start, not the file's. One shader, 2 triangles, 4
        // vertices and 1 frame give shaders 108, triangles 176, coordinates 200, vertices 232 and
        // end 264.
        int ofsshaders = 108, ofstris = ofsshaders + 68 * nshaders, ofstc = ofstris + 4 * int(s.tris.size());
        int ofsverts = ofstc + 8 * nv, ofsend = ofsverts + 8 * int(s.verts.size());
        b.insert(b.end(), {'I', 'D', 'P', '3'});
        putname(b, s.name, 64);
        putint(b, 0);
        putint(b, f.numframes);
        putint(b, nshaders);
        putint(b, nv);
        putint(b, int32_t(s.tris.size() / 3));
        // The header names the triangles before the shaders, although the shaders come first in
        // the data.
        putint(b, ofstris);
        putint(b, ofsshaders);
        putint(b, ofstc);
        putint(b, ofsverts);
        putint(b, ofsend);
        if (nshaders) {
            putname(b, s.shader, 64);
            putint(b, 0);
        }
        for (int32_t t : s.tris) putint(b, t);
        for (float t : s.tc) putfloat(b, t);
        for (const vertex &v : s.verts) {
            // The cast keeps the two's complement bits: -64 is written as C0 FF.
            put16(b, uint16_t(v.x));
            put16(b, uint16_t(v.y));
            put16(b, uint16_t(v.z));
            put16(b, v.normal);
        }
        surfs.push_back(b);
    }
    // Surfaces lie back to back, so the last one's end is the end of the file.
    int end = ofssurfaces;
    for (const auto &b : surfs) end += int(b.size());

    std::vector<uint8_t> out;
    out.insert(out.end(), {'I', 'D', 'P', '3'});
    putint(out, 15);
    putname(out, f.name, 64);
    putint(out, 0);
    putint(out, f.numframes);
    putint(out, f.numtags());
    putint(out, int32_t(f.surfaces.size()));
    putint(out, 0);
    putint(out, ofsframes);
    putint(out, ofstags);
    putint(out, ofssurfaces);
    putint(out, end);
    // Frame bounds over every surface's vertices of the frame.
    for (int fr = 0; fr < f.numframes; fr++) {
        float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        // The first vertex sets both corners; otherwise the zeros would pull the origin into each
        // box. A frame without vertices keeps the zero box.
        bool any = false;
        for (const surface &s : f.surfaces)
            for (int i = 0; i < s.numverts(); i++) {
                // With 4 vertices, vertex 2 of frame 1 is entry 6.
                const vertex &v = s.verts[size_t(fr) * s.numverts() + i];
                // Unpacked from the stored integers, so the box fits the rounded positions a
                // reader will see.
                float p[3] = {v.x / 64.0f, v.y / 64.0f, v.z / 64.0f};
                for (int k = 0; k < 3; k++) {
                    if (!any || p[k] < lo[k]) lo[k] = p[k];
                    if (!any || p[k] > hi[k]) hi[k] = p[k];
                }
                any = true;
            }
        // The radius reaches from the origin, written below as the frame's centre, to the farthest
        // corner the box could have. Corners (-3, 0, 0) and (1, 4, 0) give 9 + 16, so 5.
        float r = 0;
        for (int k = 0; k < 3; k++) {
            float m = std::fabs(lo[k]) > std::fabs(hi[k]) ? std::fabs(lo[k]) : std::fabs(hi[k]);
            r += m * m;
        }
        for (float v : lo) putfloat(out, v);
        for (float v : hi) putfloat(out, v);
        for (int k = 0; k < 3; k++) putfloat(out, 0);
        putfloat(out, std::sqrt(r));
        putname(out, "frame", 16);
    }
    for (const tag &t : f.tags) {
        putname(out, t.name, 64);
        for (float v : t.origin) putfloat(out, v);
        for (float v : t.axes) putfloat(out, v);
    }
    // Frames, tags, surfaces: this order has to match the offsets already in the header.
    for (const auto &b : surfs) out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace md3write

#endif
