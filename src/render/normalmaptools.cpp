// Normal-map helpers for artists: flip the green channel, combine two maps; both write 24-bit TGA.
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

#include "../core/engine.h"
#include "render.h"

// Reads normal maps, changes them pixel by pixel and writes the result as uncompressed TGA. The
// two commands normalise their paths, have checktarget accept the destination, load through
// readimage and fetch pixels with pixelrgb. Both then hand a tightly packed, top-down RGB buffer
// to writetgafile, which reorders it and puts this header in front.
void writetgaheader(FILE *f, int width, int height, int bpp) {
    unsigned char header[18] = {0};
    header[2] = 2; // uncompressed true colour
    // Sizes are stored low byte first: 640 is 0x0280, so 0x80 and then 0x02.
    header[12] = (unsigned char)(width & 0xFF);
    header[13] = (unsigned char)((width >> 8) & 0xFF);
    header[14] = (unsigned char)(height & 0xFF);
    header[15] = (unsigned char)((height >> 8) & 0xFF);
    header[16] = (unsigned char)bpp;
    header[17] = bpp == 32 ? 8 : 0; // alpha bits; rows bottom first
    fwrite(header, 1, sizeof(header), f);
}

// The red, green and blue of a pixel of any depth readimage answers (8, 16, 24 or 32 bits).
static void pixelrgb(SDL_Surface *s, int x, int y, unsigned char rgb[3]) {
    int bytes = s->format->BytesPerPixel;
    // Rows are stepped by pitch, not by width, since a surface may pad them.
    const unsigned char *p = static_cast<const unsigned char *>(s->pixels) + (size_t)y * s->pitch + (size_t)x * bytes;
    // At 8 or 16 bits the first byte serves as grey for all three channels.
    if (bytes <= 2) rgb[0] = rgb[1] = rgb[2] = p[0];
    else memcpy(rgb, p, 3);
}

bool tgatargetallowed(const char *name) {
    const char *ext = strrchr(name, '.');
    const char *base = strrchr(name, PATHDIV);
    // The dot must come after the last path separator, so a directory named "x.tga" does not pass
    // for an extension.
    return name[0] && pathconfined(name) && ext && (!base || ext > base) && !strcasecmp(ext, ".tga");
}

bool writetgafile(const char *name, int width, int height, int bpp, const unsigned char *rgb) {
    int bytes = bpp / 8;
    // The header has 16 bits for each dimension, so larger images are refused before a file is
    // opened.
    if ((bpp != 24 && bpp != 32) || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;
    std::vector<unsigned char> pixels((size_t)width * height * bytes);
    unsigned char *out = pixels.data();
    // The last input row goes out first, matching the header, and red and blue swap because TGA
    // stores blue first.
    for (int y = height - 1; y >= 0; y--) {
        const unsigned char *in = rgb + (size_t)y * width * bytes;
        for (int x = 0; x < width; x++, in += bytes, out += bytes) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (bytes == 4) out[3] = in[3];
        }
    }
    wholefile file;
    FILE *f = openwholefile(file, name);
    if (!f) return false;
    writetgaheader(f, width, height, bpp);
    fwrite(pixels.data(), 1, pixels.size(), f);
    return closewholefile(file);
}

static bool checktarget(const char *name) {
    if (tgatargetallowed(name)) return true;
    consoleprint("\f3can only write .tga files inside the home directory: %s", name);
    return false;
}

static void flipnormalmapy(char *destfile, char *normalfile) {
    fixedstring dest, src;
    copystring(dest, destfile);
    copystring(src, normalfile);
    fixpath(dest);
    fixpath(src);
    // Checked after fixpath, so the test sees the very path that will be written.
    if (!checktarget(dest)) return;
    SDL_Surface *s = readimage(src);
    if (!s) return;
    std::vector<unsigned char> rgb((size_t)s->w * s->h * 3);
    unsigned char *out = rgb.data();
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++, out += 3) {
            pixelrgb(s, x, y, out);
            out[1] = 255 - out[1];
        }
    writetgafile(dest, s->w, s->h, 24, rgb.data());
    SDL_FreeSurface(s);
}
COMMAND(flipnormalmapy, "ss");

// The second map counts twice; the first tiles when it is smaller than the second.
void mergenormalpixel(const unsigned char first[3], const unsigned char second[3], unsigned char out[3]) {
    float v[3], len = 0;
    for (int k = 0; k < 3; k++) {
        // Maps 0..255 to -1..1. First (128,128,255) with second (255,128,128) sums to about (2.00,
        // 0.01, 1.01) and, after normalising, gives (241,128,184).
        float n = 2.0f * second[k] / 255.0f - 1, m = 2.0f * first[k] / 255.0f - 1;
        v[k] = 2 * n + m;
        len += v[k] * v[k];
    }
    len = sqrtf(len);
    // Opposing normals can cancel out; the second is then kept, as dividing by such a length would
    // give no usable direction.
    if (len < 1e-6f) {
        memcpy(out, second, 3);
        return;
    }
    for (int k = 0; k < 3; k++) {
        float b = 255 * (v[k] / len + 1) / 2;
        out[k] = (unsigned char)(b < 0 ? 0 : (b > 255 ? 255 : b));
    }
}

// The result overwrites the second map, so that one must pass the target check; the third argument
// is not read.
static void mergenormalmaps(char *heightfile, char *normalfile, char *) {
    fixedstring first, second;
    copystring(first, heightfile);
    copystring(second, normalfile);
    fixpath(first);
    fixpath(second);
    if (!checktarget(second)) return;
    SDL_Surface *a = readimage(first), *b = readimage(second);
    if (a && b) {
        std::vector<unsigned char> rgb((size_t)b->w * b->h * 3);
        unsigned char *out = rgb.data();
        for (int y = 0; y < b->h; y++)
            for (int x = 0; x < b->w; x++, out += 3) {
                unsigned char pa[3], pb[3];
                // The modulo tiles the first map: at 64 pixels wide, x = 70 reads column 6.
                pixelrgb(a, x % a->w, y % a->h, pa);
                pixelrgb(b, x, y, pb);
                mergenormalpixel(pa, pb, out);
            }
        writetgafile(second, b->w, b->h, 24, rgb.data());
    }
    // Either image may have failed to load, so each is released on its own.
    if (a) SDL_FreeSurface(a);
    if (b) SDL_FreeSurface(b);
}
COMMAND(mergenormalmaps, "sss");
