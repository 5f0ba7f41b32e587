// Writes the core images under <source root>/data/: genimages <source root>
// PNG encoding is done here (zlib for deflate and CRC) so the output is byte-for-byte reproducible.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putchunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    put32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, &out[start], uInt(out.size() - start));
    put32(out, uint32_t(crc));
}

// rgb holds width*height*3 bytes, rows top to bottom.
bool encodepng(int width, int height, const std::vector<uint8_t> &rgb, std::vector<uint8_t> &out) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.assign(signature, signature + 8);

    std::vector<uint8_t> header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.push_back(8); // bits per channel
    header.push_back(2); // truecolour
    header.push_back(0); // deflate
    header.push_back(0); // adaptive filtering
    header.push_back(0); // no interlace
    putchunk(out, "IHDR", header);

    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (1 + width * 3));
    for (int y = 0; y < height; y++) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), rgb.begin() + size_t(y) * width * 3, rgb.begin() + size_t(y + 1) * width * 3);
    }
    uLongf packedlen = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedlen);
    if (compress2(packed.data(), &packedlen, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
    packed.resize(packedlen);
    putchunk(out, "IDAT", packed);
    putchunk(out, "IEND", std::vector<uint8_t>());
    return true;
}

// Writes beside the target and renames, so an interrupted run never leaves half an image.
bool writefile(const std::string &path, const std::vector<uint8_t> &data) {
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        remove(tmp.c_str());
        return false;
    }
    return true;
}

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

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: genimages <source root>\n");
        return 2;
    }
    std::string datadir = std::string(argv[1]) + "/data";
    mkdir(datadir.c_str(), 0755);

    std::vector<uint8_t> rgb, png;
    checkerboard(64, 8, rgb);
    if (!encodepng(64, 64, rgb, png) || !writefile(datadir + "/notexture.png", png)) {
        fprintf(stderr, "genimages: could not write %s/notexture.png\n", datadir.c_str());
        return 1;
    }
    return 0;
}
