// md2 files for the model generator: the table of unit normals packed vertices index, and the file
// layout (header, skin name, texture coordinates, triangles, frames, GL command strips and fans).
#ifndef KM_TOOLS_MD2WRITE_H
#define KM_TOOLS_MD2WRITE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../src/models/md2normals.h"

namespace md2write {

struct v3 {
    float x = 0, y = 0, z = 0;
};

// The 162 normals of the format, in the order files index them (the reader's table).
inline const std::vector<v3> &normaltable() {
    static std::vector<v3> table;
    if (table.empty())
        for (const auto &n : md2normals) table.push_back({n[0], n[1], n[2]});
    return table;
}

// The table entry nearest a direction (any length but zero).
inline int encodenormal(const v3 &n) {
    const std::vector<v3> &t = normaltable();
    int best = 0;
    float bestdot = -2;
    for (size_t i = 0; i < t.size(); i++) {
        float d = t[i].x * n.x + t[i].y * n.y + t[i].z * n.z;
        if (d > bestdot) bestdot = d, best = int(i);
    }
    return best;
}

// A strip or a fan over mesh vertices, in drawing order (front faces clockwise, as md2 has them).
struct glcommand {
    bool fan = false;
    std::vector<int> verts;
};

struct frame {
    std::string name;            // at most 15 characters
    std::vector<v3> pos, normal; // per mesh vertex
};

// Every mesh vertex has its own texture coordinate, in pixels of the skin.
struct file {
    int skinwidth = 256, skinheight = 256;
    std::string skinname; // empty: no skin entry
    std::vector<int> s, t;
    std::vector<glcommand> commands;
    std::vector<frame> frames;
};

// The triangles a reader makes of the commands: fans (w0, wi+1, wi+2), strips alternating.
inline std::vector<int> triangles(const std::vector<glcommand> &commands) {
    std::vector<int> tris;
    for (const glcommand &c : commands) {
        const std::vector<int> &w = c.verts;
        for (size_t i = 0; i + 2 < w.size(); i++) {
            if (c.fan) tris.insert(tris.end(), {w[0], w[i + 1], w[i + 2]});
            else if (i % 2 == 0) tris.insert(tris.end(), {w[i], w[i + 1], w[i + 2]});
            else tris.insert(tris.end(), {w[i], w[i + 2], w[i + 1]});
        }
    }
    return tris;
}

inline void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int k = 0; k < 4; k++) out.push_back(uint8_t(v >> (8 * k)));
}
inline void putfloat(std::vector<uint8_t> &out, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(out, v);
}
inline void put16(std::vector<uint8_t> &out, int v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Positions are packed per frame into the frame's own box, 256 steps to an axis.
inline std::vector<uint8_t> encode(const file &f) {
    const int numverts = int(f.s.size()), numframes = int(f.frames.size());
    const std::vector<int> tris = triangles(f.commands);
    const int numtris = int(tris.size() / 3);
    int numglcmds = 1;
    for (const glcommand &c : f.commands) numglcmds += 1 + 3 * int(c.verts.size());
    const int numskins = f.skinname.empty() ? 0 : 1;
    const int framesize = 40 + 4 * numverts;
    const int ofsskins = 68, ofsst = ofsskins + 64 * numskins, ofstris = ofsst + 4 * numverts;
    const int ofsframes = ofstris + 12 * numtris, ofsglcmds = ofsframes + framesize * numframes;
    const int ofsend = ofsglcmds + 4 * numglcmds;

    std::vector<uint8_t> out;
    for (char c : {'I', 'D', 'P', '2'}) out.push_back(uint8_t(c));
    for (int v : {8, f.skinwidth, f.skinheight, framesize, numskins, numverts, numverts, numtris, numglcmds, numframes,
                  ofsskins, ofsst, ofstris, ofsframes, ofsglcmds, ofsend})
        put32(out, uint32_t(v));
    if (numskins) {
        char name[64] = {0};
        strncpy(name, f.skinname.c_str(), 63);
        out.insert(out.end(), name, name + 64);
    }
    for (int i = 0; i < numverts; i++) {
        put16(out, f.s[i]);
        put16(out, f.t[i]);
    }
    for (int i = 0; i < numtris; i++) {
        for (int k = 0; k < 3; k++) put16(out, tris[3 * i + k]);
        for (int k = 0; k < 3; k++) put16(out, tris[3 * i + k]);
    }
    for (const frame &fr : f.frames) {
        v3 lo = fr.pos.empty() ? v3() : fr.pos[0], hi = lo;
        for (const v3 &p : fr.pos) {
            lo.x = std::fmin(lo.x, p.x), lo.y = std::fmin(lo.y, p.y), lo.z = std::fmin(lo.z, p.z);
            hi.x = std::fmax(hi.x, p.x), hi.y = std::fmax(hi.y, p.y), hi.z = std::fmax(hi.z, p.z);
        }
        auto step = [](float a, float b) { return b > a ? (b - a) / 255 : 1.0f; };
        v3 scale = {step(lo.x, hi.x), step(lo.y, hi.y), step(lo.z, hi.z)};
        for (float v : {scale.x, scale.y, scale.z, lo.x, lo.y, lo.z}) putfloat(out, v);
        char name[16] = {0};
        strncpy(name, fr.name.c_str(), 15);
        out.insert(out.end(), name, name + 16);
        auto pack = [](float p, float lo, float scale) {
            long q = lroundf((p - lo) / scale);
            return uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
        };
        for (int i = 0; i < numverts; i++) {
            const v3 &p = fr.pos[i];
            out.push_back(pack(p.x, lo.x, scale.x));
            out.push_back(pack(p.y, lo.y, scale.y));
            out.push_back(pack(p.z, lo.z, scale.z));
            out.push_back(uint8_t(encodenormal(fr.normal[i])));
        }
    }
    for (const glcommand &c : f.commands) {
        int n = int(c.verts.size());
        put32(out, uint32_t(c.fan ? -n : n));
        for (int v : c.verts) {
            putfloat(out, float(f.s[v]) / f.skinwidth);
            putfloat(out, float(f.t[v]) / f.skinheight);
            put32(out, uint32_t(v));
        }
    }
    put32(out, 0);
    return out;
}

} // namespace md2write

#endif
