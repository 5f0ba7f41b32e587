// PNG writing for the asset generators: zlib does deflate and CRC, so output is byte-for-byte reproducible.
#ifndef KM_TOOLS_PNGWRITE_H
#define KM_TOOLS_PNGWRITE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

namespace pngwrite {

inline void put32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void putchunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    put32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, &out[start], uInt(out.size() - start));
    put32(out, uint32_t(crc));
}

// pixels holds width*height*channels bytes (3: RGB, 4: RGBA), rows top to bottom.
inline bool encodepng(int width, int height, int channels, const std::vector<uint8_t> &pixels, std::vector<uint8_t> &out) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if ((channels != 3 && channels != 4) || pixels.size() != size_t(width) * height * channels) return false;
    out.assign(signature, signature + 8);

    std::vector<uint8_t> header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.push_back(8);                     // bits per channel
    header.push_back(channels == 4 ? 6 : 2); // truecolour, with or without alpha
    header.push_back(0);                     // deflate
    header.push_back(0);                     // adaptive filtering
    header.push_back(0);                     // no interlace
    putchunk(out, "IHDR", header);

    size_t rowlen = size_t(width) * channels;
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (1 + rowlen));
    for (int y = 0; y < height; y++) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), pixels.begin() + y * rowlen, pixels.begin() + (y + 1) * rowlen);
    }
    uLongf packedlen = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedlen);
    if (compress2(packed.data(), &packedlen, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
    packed.resize(packedlen);
    putchunk(out, "IDAT", packed);
    putchunk(out, "IEND", std::vector<uint8_t>());
    return true;
}

// Writes beside the target and renames, so an interrupted run never leaves half a file.
inline bool writefile(const std::string &path, const void *data, size_t len) {
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, len, f) == len;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return false;
    }
    return true;
}

inline bool writepng(const std::string &path, int width, int height, int channels, const std::vector<uint8_t> &pixels) {
    std::vector<uint8_t> png;
    return encodepng(width, height, channels, pixels, png) && writefile(path, png.data(), png.size());
}

} // namespace pngwrite

#endif
