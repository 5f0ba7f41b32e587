// A small md2 writer for fixtures: frames of packed vertices, GL command words, and any header field
// set by hand afterwards to make a damaged file.
#ifndef KM_TESTS_MD2WRITER_H
#define KM_TESTS_MD2WRITER_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace md2writer {

// The 17 header fields in file order.
enum {
    H_MAGIC = 0, H_VERSION, H_SKINW, H_SKINH, H_FRAMESIZE, H_NUMSKINS, H_NUMXYZ, H_NUMST, H_NUMTRIS, H_NUMGLCMDS,
    H_NUMFRAMES, H_OFSSKINS, H_OFSST, H_OFSTRIS, H_OFSFRAMES, H_OFSGLCMDS, H_OFSEND, H_COUNT
};

struct vert {
    uint8_t x, y, z, normal;
};
struct frame {
    float scale[3] = {1, 1, 1}, translate[3] = {0, 0, 0};
    std::vector<vert> verts;
};
struct glvert {
    float s, t;
    int32_t index;
};

inline uint32_t floatbits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

struct file {
    std::vector<frame> frames;
    std::vector<uint32_t> glcmds; // the words as written
    int padding = 0;              // bytes after each frame's vertices
    std::vector<std::pair<int, int32_t>> set; // header fields replaced after layout

    void command(int count, std::initializer_list<glvert> vs) {
        glcmds.push_back(uint32_t(count));
        for (const glvert &v : vs) {
            glcmds.push_back(floatbits(v.s));
            glcmds.push_back(floatbits(v.t));
            glcmds.push_back(uint32_t(v.index));
        }
    }
    void strip(std::initializer_list<glvert> vs) { command(int(vs.size()), vs); }
    void fan(std::initializer_list<glvert> vs) { command(-int(vs.size()), vs); }
    void end() { glcmds.push_back(0); }

    // Header, the frames, then the GL commands last, so cutting the file cuts the commands first.
    std::vector<uint8_t> bytes() const {
        int numxyz = frames.empty() ? 0 : int(frames[0].verts.size());
        int framesize = 40 + 4 * numxyz + padding;
        int32_t h[H_COUNT] = {};
        memcpy(&h[H_MAGIC], "IDP2", 4);
        h[H_VERSION] = 8;
        h[H_SKINW] = h[H_SKINH] = 64;
        h[H_FRAMESIZE] = framesize;
        h[H_NUMXYZ] = numxyz;
        h[H_NUMGLCMDS] = int32_t(glcmds.size());
        h[H_NUMFRAMES] = int32_t(frames.size());
        h[H_OFSSKINS] = h[H_OFSST] = h[H_OFSTRIS] = h[H_OFSFRAMES] = 68;
        h[H_OFSGLCMDS] = 68 + framesize * int32_t(frames.size());
        h[H_OFSEND] = h[H_OFSGLCMDS] + 4 * int32_t(glcmds.size());
        for (auto &s : set) h[s.first] = s.second;
        std::vector<uint8_t> out;
        auto put = [&out](uint32_t v) {
            for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
        };
        for (int32_t v : h) put(uint32_t(v));
        for (const frame &f : frames) {
            for (float v : f.scale) put(floatbits(v));
            for (float v : f.translate) put(floatbits(v));
            char name[16] = "frame";
            out.insert(out.end(), name, name + 16);
            for (const vert &v : f.verts) out.insert(out.end(), {v.x, v.y, v.z, v.normal});
            out.insert(out.end(), size_t(padding), 0);
        }
        for (uint32_t w : glcmds) put(w);
        return out;
    }
};

} // namespace md2writer

#endif
