// Images and textures: decoding every format and depth to the right pixels, the name modifiers, the
// layer transforms, upload sizes and the registry. Fixture images are written by the test itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include <SDL.h>
#include <SDL_opengl.h>

#include "core/engine.h"
#include "fixtures/imagewriters.h"
#include "glwindow.h"
#include "render/render.h"

using namespace imagewriters;

namespace {

// The pattern every lossless fixture holds: odd width, so rows of 1 and 3 bytes need padding.
const int W = 5, H = 3;

// For x up to 4 and y up to 2, red runs from 20 to 200, green from 15 to 235 and blue from 50 to
// 250, so nothing wraps. Red follows x, green follows y and blue both, which makes swapped
// channels or flipped rows show up.
void rgbat(int x, int y, uint8_t out[4]) {
    out[0] = uint8_t(20 + 45 * x);
    out[1] = uint8_t(15 + 110 * y);
    out[2] = uint8_t(250 - 20 * x - 60 * y);
    out[3] = 255;
}
// Falls from 255 at the first pixel to 17 at the fifteenth. It never reaches 0, so the fixtures
// with alpha cannot be taken for images whose fourth byte is unused.
uint8_t alphaat(int x, int y) { return uint8_t(255 - 17 * (x + W * y)); }
// Rises from 10 to 234 over the fifteen pixels, each with a value of its own.
uint8_t greyat(int x, int y) { return uint8_t(10 + 16 * (x + W * y)); }

// Pixels of the pattern in a given byte layout, rows top first.
bytes patternbytes(const char *layout, std::function<void(int, int, uint8_t *)> at = rgbat) {
    bytes out;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint8_t p[4];
            at(x, y, p);
            // Each letter of the layout adds one byte per pixel, so "bgra" gives four and "l" one.
            // Rows come out tight; any padding a format wants is left to its writer.
            for (const char *c = layout; *c; c++) switch (*c) {
                case 'r': out.push_back(p[0]); break;
                case 'g': out.push_back(p[1]); break;
                case 'b': out.push_back(p[2]); break;
                case 'a': out.push_back(alphaat(x, y)); break;
                case 'l': out.push_back(greyat(x, y)); break;
                case 'i': out.push_back(uint8_t(x + W * y)); break;
                case '0': out.push_back(0); break;
                }
        }
    return out;
}

// Entry i holds the colour of pixel i, so an image that stores its pixel numbers as indices
// decodes to the same picture as rgbat.
bytes patternpalette() {
    bytes pal;
    for (int i = 0; i < W * H; i++) {
        uint8_t p[4];
        rgbat(i % W, i / W, p);
        pal.insert(pal.end(), p, p + 3);
    }
    return pal;
}

// Through SDL's own BMP writer, from a surface whose rows carry SDL's padding.
bytes sdlbmp(int bpp, bool grey) {
    SDL_Surface *s = bpp == 8 ? SDL_CreateRGBSurface(SDL_SWSURFACE, W, H, 8, 0, 0, 0, 0)
                              : SDL_CreateRGBSurface(SDL_SWSURFACE, W, H, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    if (bpp == 8) {
        // Entries past the fifteenth stay black. In the grey case that leaves the whole palette
        // with equal red, green and blue, which is expected to decode to 8 bits.
        SDL_Color colours[256] = {};
        for (int i = 0; i < W * H; i++) {
            uint8_t p[4];
            rgbat(i % W, i / W, p);
            if (grey) p[0] = p[1] = p[2] = greyat(i % W, i / W);
            colours[i] = {p[0], p[1], p[2], 0};
        }
        SDL_SetColors(s, colours, 0, 256);
    }
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Rows are stepped by pitch and not by width, since SDL pads five pixels of three
            // bytes, 15 in all, to 16.
            uint8_t *d = static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
            uint8_t p[4];
            rgbat(x, y, p);
            if (bpp == 8) d[0] = uint8_t(x + W * y);
            else {
                Uint32 v = SDL_MapRGB(s->format, p[0], p[1], p[2]);
                // Stores the mapped value lowest byte first. With red in the mask 0xFF0000 the
                // bytes lie as blue, green, red.
                d[0] = uint8_t(v), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v >> 16);
            }
        }
    // The BMP goes through a temporary file, which is read back whole and then removed. If it
    // cannot be opened the result is empty, and the decoding test fails on it.
    std::string path = std::string(testing::TempDir()) + "kmtexture-sdl.bmp";
    SDL_SaveBMP(s, path.c_str());
    SDL_FreeSurface(s);
    FILE *f = fopen(path.c_str(), "rb");
    bytes data;
    if (f) {
        int c;
        while ((c = fgetc(f)) != EOF) data.push_back(uint8_t(c));
        fclose(f);
    }
    remove(path.c_str());
    return data;
}

// An 8-bit run-length BMP of w x h declared pixels: the header, a palette and the coded rows as given.
bytes bmprle8(int w, int h, const bytes &palette, const bytes &coded) {
    bytes out = {'B', 'M'};
    // The pixel data starts after 14 bytes of file header, 40 of info header and the palette. With
    // no palette and five coded bytes the file is 59 bytes long.
    uint32_t offset = 54 + uint32_t(palette.size());
    put32le(out, offset + uint32_t(coded.size()));
    put32le(out, 0);
    put32le(out, offset);
    put32le(out, 40);
    put32le(out, w);
    put32le(out, h);
    put16le(out, 1);
    put16le(out, 8);
    // Compression type 1 marks 8-bit run-length coding.
    put32le(out, 1);
    put32le(out, uint32_t(coded.size()));
    put32le(out, 0);
    put32le(out, 0);
    // A palette entry takes four bytes, hence the division.
    put32le(out, uint32_t(palette.size() / 4));
    put32le(out, 0);
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

// The pattern as indices into its palette: the bottom row in absolute mode, the others as runs of one.
bytes rle8pattern() {
    bytes pal, coded;
    for (int i = 0; i < W * H; i++) {
        uint8_t p[4];
        rgbat(i % W, i / W, p);
        // BMP keeps palette entries as blue, green, red and an unused byte, the reverse of the
        // order rgbat gives.
        pal.insert(pal.end(), {p[2], p[1], p[0], 0});
    }
    // BMP rows run from the bottom up, so the last row of the pattern is coded first.
    for (int y = H - 1; y >= 0; y--) {
        if (y == H - 1) {
            // A zero followed by a count of three or more introduces that many literal indices.
            // Counts 0, 1 and 2 have other meanings, so this works because W is 5.
            coded.insert(coded.end(), {0, uint8_t(W)});
            for (int x = 0; x < W; x++) coded.push_back(uint8_t(x + W * y));
            // Literal runs are padded to an even number of bytes; five indices need one more.
            if (W & 1) coded.push_back(0);
        } else
            for (int x = 0; x < W; x++) coded.insert(coded.end(), {1, uint8_t(x + W * y)});
        // The pair 0, 0 ends a row, and the pair 0, 1 after the loop ends the bitmap.
        coded.insert(coded.end(), {0, 0});
    }
    coded.insert(coded.end(), {0, 1});
    return bmprle8(W, H, pal, coded);
}

// What a channel becomes after being stored in five bits: the top bits are repeated in the low
// ones, so 31 widens to the full 255. For example 200 is stored as 25 and comes back as 200 | 6 =
// 206.
uint8_t expand5(int v) {
    int q = v >> 3;
    return uint8_t(q << 3 | q >> 2);
}

const uint8_t jpegcolours[4][3] = {{200, 30, 40}, {20, 180, 60}, {40, 60, 220}, {240, 230, 20}};
// Thirteen by eleven pixels need two by two JPEG blocks of 8, one for each colour. The right and
// lower blocks are cut off, so the size must come from the header and not from the blocks.
const int JW = 13, JH = 11;

struct imagecase {
    const char *file;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    bytes (*make)();
    int bpp, w, h;
    void (*expect)(int x, int y, uint8_t out[4]); // in the image's own bytes: L, RGB or RGBA
    // Largest difference allowed in a byte. It is 0 for the lossless formats and 4 for JPEG.
    int tolerance;
};

// The depth column is that of the decoded surface, not of the file: a palette image becomes 24
// bits, 32 with a transparent entry or 8 if its palette is grey, and a 16-bit TGA becomes 24. The
// run-length TGA uses x / 2, so its rows of five hold two pairs of equal pixels and a single one.
const imagecase imagecases[] = {
    {"png-grey.png", [] { return png(W, H, 0, patternbytes("l")); }, 8, W, H, [](int x, int y, uint8_t o[4]) { o[0] = greyat(x, y); }, 0},
    {"png-rgb.png", [] { return png(W, H, 2, patternbytes("rgb")); }, 24, W, H, rgbat, 0},
    {"png-rgba.png", [] { return png(W, H, 6, patternbytes("rgba")); }, 32, W, H,
     [](int x, int y, uint8_t o[4]) { rgbat(x, y, o), o[3] = alphaat(x, y); }, 0},
    {"png-palette.png", [] { return png(W, H, 3, patternbytes("i"), patternpalette()); }, 24, W, H, rgbat, 0},
    // One transparent entry becomes SDL's colour key, which must become alpha.
    {"png-palette-key.png", [] { return png(W, H, 3, patternbytes("i"), patternpalette(), bytes{0}); }, 32, W, H,
     [](int x, int y, uint8_t o[4]) { rgbat(x, y, o), o[3] = x || y ? 255 : 0; }, 0},
    {"png-greyalpha.png", [] { return png(W, H, 4, patternbytes("la")); }, 32, W, H,
     [](int x, int y, uint8_t o[4]) { o[0] = o[1] = o[2] = greyat(x, y), o[3] = alphaat(x, y); }, 0},
    {"bmp-8.bmp", [] { return sdlbmp(8, false); }, 24, W, H, rgbat, 0},
    {"bmp-8grey.bmp", [] { return sdlbmp(8, true); }, 8, W, H, [](int x, int y, uint8_t o[4]) { o[0] = greyat(x, y); }, 0},
    {"bmp-24.bmp", [] { return sdlbmp(24, false); }, 24, W, H, rgbat, 0},
    {"bmp-rle8.bmp", rle8pattern, 24, W, H, rgbat, 0},
    {"bmp-32.bmp", [] { return bmp32(W, H, patternbytes("bgra")); }, 32, W, H,
     [](int x, int y, uint8_t o[4]) { rgbat(x, y, o), o[3] = alphaat(x, y); }, 0},
    // A fourth byte left zero throughout is no alpha channel.
    {"bmp-32clear.bmp", [] { return bmp32(W, H, patternbytes("bgr0")); }, 24, W, H, rgbat, 0},
    {"tga-24.tga", [] { return tga(W, H, 2, 24, patternbytes("bgr"), false, 0); }, 24, W, H, rgbat, 0},
    {"tga-32.tga", [] { return tga(W, H, 2, 32, patternbytes("bgra"), true, 8); }, 32, W, H,
     [](int x, int y, uint8_t o[4]) { rgbat(x, y, o), o[3] = alphaat(x, y); }, 0},
    {"tga-mapped.tga", [] {
         bytes pal = patternpalette();
         // TGA colour maps hold blue first, so red and blue are exchanged in each entry of the RGB
         // palette.
         for (size_t i = 0; i < pal.size(); i += 3) std::swap(pal[i], pal[i + 2]);
         return tga(W, H, 1, 8, patternbytes("i"), false, 0, pal);
     },
     24, W, H, rgbat, 0},
    {"tga-rle.tga", [] { return tga(W, H, 10, 24, patternbytes("bgr", [](int x, int y, uint8_t *o) { rgbat(x / 2, y, o); }), false, 0); }, 24, W, H,
     [](int x, int y, uint8_t o[4]) { rgbat(x / 2, y, o); }, 0},
    {"tga-16.tga", [] {
         bytes words;
         for (int y = 0; y < H; y++)
             for (int x = 0; x < W; x++) {
                 uint8_t p[4];
                 rgbat(x, y, p);
                 // Packs one attribute bit and five bits each of red, green and blue. The first
                 // pixel, 20, 15, 250, becomes 2, 1, 31 and so the word 0x883F.
                 put16le(words, 0x8000 | (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3);
             }
         return tga(W, H, 2, 16, words, true, 1);
     },
     24, W, H,
     [](int x, int y, uint8_t o[4]) {
         rgbat(x, y, o);
         // The three low bits are lost in the file, so the expected colour has to go through the
         // same loss and widening.
         for (int c = 0; c < 3; c++) o[c] = expand5(o[c]);
     },
     0},
    {"jpg-blocks.jpg", [] { return jpeg(JW, JH, [](int bx, int by, uint8_t rgb[3]) { memcpy(rgb, jpegcolours[bx + 2 * by], 3); }); }, 24, JW, JH,
     [](int x, int y, uint8_t o[4]) { memcpy(o, jpegcolours[x / 8 + 2 * (y / 8)], 3); }, 4},
};

// Compares every pixel of w x h tight or pitched rows against the case.
void checkpixels(const imagecase &c, const uint8_t *pixels, int pitch) {
    int bytes = c.bpp / 8;
    int bad = 0;
    for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++) {
            // Bytes that a case does not fill in count as 0 and alpha as 255. Only the first bpp /
            // 8 of them are compared.
            uint8_t want[4] = {0, 0, 0, 255};
            c.expect(x, y, want);
            const uint8_t *got = pixels + size_t(y) * pitch + size_t(x) * bytes;
            // The counter goes up for each wrong byte, but just the first eight are reported, so a
            // wholly wrong image does not flood the log.
            for (int k = 0; k < bytes; k++)
                if (std::abs(int(got[k]) - int(want[k])) > c.tolerance && bad++ < 8)
                    ADD_FAILURE() << c.file << " pixel (" << x << "," << y << ") byte " << k << ": got " << int(got[k]) << " want " << int(want[k]);
        }
}

// A home directory of the test's own, where the fixture files go; the search path is restored after.
struct imagehome {
    fixedstring savedhome;
    std::string dir;
    imagehome() {
        // The old directory has to be saved before usehomedir replaces it.
        copystring(savedhome, homedir);
        char tmpl[] = "/tmp/kmtextureXXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/texfix");
        usehomedir(dir.c_str());
    }
    ~imagehome() {
        copystring(homedir, savedhome);
        std::filesystem::remove_all(dir);
    }
    // A failed assertion returns from this helper alone; the test goes on and then fails to find
    // the file.
    void write(const char *name, const bytes &data) { ASSERT_TRUE(writefile(dir + "/texfix/" + name, data)); }
};

// Uses the surface's pitch and pixel size, so it works for padded rows and any whole-byte depth.
// The coordinates are not checked.
uint8_t *pixelof(SDL_Surface *s, int x, int y) { return static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel; }

TEST(ImageDecode, EveryFormatAndDepthGivesTheRightPixels) {
    for (const imagecase &c : imagecases) {
        SCOPED_TRACE(c.file);
        bytes data = c.make();
        imagefault fault = IMAGEFAULT_NONE;
        SDL_Surface *s = decodeimage(data.data(), data.size(), c.file, &fault);
        ASSERT_NE(s, nullptr) << "fault " << fault;
        EXPECT_EQ(s->format->BitsPerPixel, c.bpp);
        EXPECT_EQ(s->w, c.w);
        EXPECT_EQ(s->h, c.h);
        // checkpixels walks the size and depth the case expects. On a surface of another shape it
        // would read past the end, so it runs only when all three match.
        if (s->format->BitsPerPixel == c.bpp && s->w == c.w && s->h == c.h) checkpixels(c, static_cast<uint8_t *>(s->pixels), s->pitch);
        SDL_FreeSurface(s);
    }
}

bytes validpng() { return png(W, H, 2, patternbytes("rgb")); }

bytes fixturebytes(const char *file) {
    for (const imagecase &c : imagecases)
        if (!strcmp(c.file, file)) return c.make();
    // An unknown name gives empty data, so a misspelt fixture shows up as a wrong fault in the
    // tests that use it.
    return {};
}

TEST(ImageDecode, DamagedTruncatedAndOversizedDataIsRefused) {
    struct damaged {
        const char *what, *name;
        bytes data;
        imagefault fault;
    };
    // From here on the local variable hides the png writer of the same name, which is why validpng
    // exists as a separate function.
    bytes png = validpng();
    bytes jpg = fixturebytes("jpg-blocks.jpg");
    bytes bmp = sdlbmp(24, false);
    bytes tga24 = fixturebytes("tga-24.tga");
    bytes hugepng = png;
    // PNG keeps the width in bytes 16 to 19 and the height in 20 to 23, highest byte first, so
    // this is 0x000186A0. The header's checksum no longer matches, yet a size fault is expected:
    // the size must be judged before the checksum.
    hugepng[16] = 0, hugepng[17] = 1, hugepng[18] = 0x86, hugepng[19] = 0xA0; // 100000 wide
    bytes widepng = png;
    widepng[18] = 0x20, widepng[19] = 0x01, widepng[22] = 0x20, widepng[23] = 0x00; // 8193 x 8192
    bytes squarepng = png;
    // One pixel narrower than the case before, so the refusal rests on the product of the sides,
    // 67108864 pixels, and not on a side.
    squarepng[18] = 0x20, squarepng[19] = 0x00, squarepng[22] = 0x20, squarepng[23] = 0x00; // 8192 x 8192: too many pixels
    bytes hugetga = tga24;
    // TGA keeps its width in bytes 12 and 13, lowest byte first, so this makes it 65535.
    hugetga[12] = 0xFF, hugetga[13] = 0xFF;
    bytes hugebmp = bmp;
    // A negative BMP height means rows stored top first. This one has no positive counterpart in
    // 32 bits, so a decoder that negates it before checking the range would overflow.
    hugebmp[22] = 0, hugebmp[23] = 0, hugebmp[24] = 0, hugebmp[25] = 0x80; // height INT_MIN
    bytes badcrc = png;
    // The signature and header chunk take 33 bytes, so byte 40 damages what follows while the size
    // still reads correctly.
    badcrc[40] ^= 0xFF;
    bytes zerowide = png;
    zerowide[16] = zerowide[17] = zerowide[18] = zerowide[19] = 0;
    // Start of image, a scan header and end of image, with no frame header that would give a size.
    bytes nojpegframe = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9};
    bytes shortbmp(bmp.begin(), bmp.begin() + bmp.size() - 10);
    bytes shorttga(tga24.begin(), tga24.begin() + tga24.size() - 7);
    // Five bytes of runs cannot fill 6405 x 2304 pixels, and a 4096 x 4096 frame needs more than a
    // few hundred bytes of coded blocks: both would be decoded at full size.
    bytes hugerle = bmprle8(6405, 2304, {}, {0, 1, 0, 0, 0});
    // Guards the fixture itself: 54 bytes of headers, no palette and five coded bytes.
    ASSERT_EQ(hugerle.size(), 59u);
    bytes hugejpg = jpg;
    // Finds the baseline frame marker 0xFFC0. Two bytes of length and one of precision follow it,
    // then height and width, highest byte first; both become 0x1000, or 4096. The loop bound keeps
    // the four writes inside the data.
    for (size_t i = 0; i + 8 < hugejpg.size(); i++)
        if (hugejpg[i] == 0xFF && hugejpg[i + 1] == 0xC0) {
            hugejpg[i + 5] = 0x10, hugejpg[i + 6] = 0, hugejpg[i + 7] = 0x10, hugejpg[i + 8] = 0;
            break;
        }
    bytes rle8 = fixturebytes("bmp-rle8.bmp");
    bytes widerle8 = rle8;
    // BMP keeps its width in bytes 18 to 21, lowest byte first, so 0, 0x10 reads as 0x1000.
    widerle8[18] = 0, widerle8[19] = 0x10; // 4096 wide: more than the runs can fill
    bytes rle = fixturebytes("tga-rle.tga");
    bytes shortrle(rle.begin(), rle.begin() + rle.size() - 2);
    // The name is passed to the decoder along with the data. The 30 bytes of the first cut PNG end
    // inside its header chunk, and the 18 bytes of the last TGA are its complete header with no
    // pixel behind it.
    const damaged cases[] = {
        {"empty", "x.png", {}, IMAGEFAULT_FORMAT},
        {"text", "x.png", {'h', 'e', 'l', 'l', 'o'}, IMAGEFAULT_FORMAT},
        {"gif", "x.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, IMAGEFAULT_FORMAT},
        {"png header only", "x.png", bytes(png.begin(), png.begin() + 30), IMAGEFAULT_DAMAGED},
        {"png cut in its data", "x.png", bytes(png.begin(), png.begin() + png.size() - 20), IMAGEFAULT_DAMAGED},
        {"png bad checksum", "x.png", badcrc, IMAGEFAULT_DAMAGED},
        {"png zero width", "x.png", zerowide, IMAGEFAULT_DAMAGED},
        {"png 100000 wide", "x.png", hugepng, IMAGEFAULT_SIZE},
        {"png 8193 wide", "x.png", widepng, IMAGEFAULT_SIZE},
        {"png 8192 square", "x.png", squarepng, IMAGEFAULT_SIZE},
        {"jpg cut", "x.jpg", bytes(jpg.begin(), jpg.begin() + jpg.size() - 6), IMAGEFAULT_DAMAGED},
        {"jpg without a frame", "x.jpg", nojpegframe, IMAGEFAULT_DAMAGED},
        {"bmp cut", "x.bmp", shortbmp, IMAGEFAULT_DAMAGED},
        {"bmp huge", "x.bmp", hugebmp, IMAGEFAULT_SIZE},
        {"bmp run-length 6405 x 2304 in 59 bytes", "x.bmp", hugerle, IMAGEFAULT_DAMAGED},
        {"bmp run-length widened", "x.bmp", widerle8, IMAGEFAULT_DAMAGED},
        {"jpg 4096 x 4096 from a few blocks", "x.jpg", hugejpg, IMAGEFAULT_DAMAGED},
        {"tga cut", "x.tga", shorttga, IMAGEFAULT_DAMAGED},
        {"tga run-length cut", "x.tga", shortrle, IMAGEFAULT_DAMAGED},
        {"tga header only", "x.tga", bytes(tga24.begin(), tga24.begin() + 18), IMAGEFAULT_DAMAGED},
        {"tga huge", "x.tga", hugetga, IMAGEFAULT_SIZE},
    };
    for (const damaged &c : cases) {
        SCOPED_TRACE(c.what);
        imagefault fault = IMAGEFAULT_NONE;
        SDL_Surface *s = decodeimage(c.data.data(), c.data.size(), c.name, &fault);
        EXPECT_EQ(s, nullptr);
        // Reached only when a damaged image was accepted; the surface is released so that the
        // remaining cases can still run.
        if (s) SDL_FreeSurface(s);
        EXPECT_EQ(fault, c.fault);
    }
}

// Every failed load gives the fallback and one line; the same file loads once it is there.
TEST(TextureRegistry, UnloadableFilesGiveTheFallbackAndOneLine) {
    imagehome home;
    gltexture fallback;
    gltexture *savedfallback = fallbacktexture;
    // A stand-alone record takes the place of the real fallback, so failed loads can be recognised
    // by address without a window or GL context.
    fallbacktexture = &fallback;
    bytes png = validpng();
    home.write("cut.png", bytes(png.begin(), png.begin() + png.size() / 2));
    home.write("notanimage.png", bytes{'G', 'I', 'F', '8'});
    bytes huge = png;
    // Sets the highest byte of the width, which becomes 0x7F000005, more than two thousand million
    // pixels.
    huge[16] = 0x7F;
    home.write("huge.png", huge);
    struct { const char *path, *line; } cases[] = {
        {"texfix/missing.png", "could not load texture texfix/missing.png\n"},
        {"texfix/cut.png", "could not load texture texfix/cut.png\n"},
        {"texfix/notanimage.png", "could not load texture texfix/notanimage.png\n"},
        {"texfix/huge.png", "could not load texture texfix/huge.png\n"},
        {"<mad:0.5>texfix/cut.png", "could not load texture <mad:0.5>texfix/cut.png\n"},
        {"<mad:0.5texfix/cut.png", "could not load texture <mad:0.5texfix/cut.png\n"},
        // Nothing is read from outside the data folders.
        {"../texfix/missing.png", "could not load texture ../texfix/missing.png\n"},
        {"/etc/hostname", "could not load texture /etc/hostname\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        // The last argument asks for a message. Without it the same failure gives the fallback in
        // silence, as the second half of the loop checks. That second call also shows that a
        // failure is still a failure when repeated.
        EXPECT_EQ(gettexture(c.path, 0, true, true), &fallback);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        testing::internal::CaptureStdout();
        EXPECT_EQ(gettexture(c.path, 0, true, false), &fallback);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // Has to happen before the local record goes out of scope. The checks above are all EXPECT, so
    // a failing one does not skip this line.
    fallbacktexture = savedfallback;
}

// loadimage of one modified name, as the image's own bytes; empty when it gives no image.
struct modcase {
    const char *name;
    int bpp; // 0: no image
    // The exact text expected on standard output, so an empty string demands silence even where no
    // image results.
    const char *line;
    void (*expect)(const uint8_t *src, uint8_t *out); // src RGBA of the base file
};

// Multiplies, adds a share of full brightness, clamps to 0 to 255 and drops the fraction. A blue
// of 250 with 0.5 and 0.1 gives 125 + 25.5 = 150.5, stored as 150.
uint8_t madvalue(uint8_t c, float mul, float add) {
    float v = c * mul + add * 255;
    return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
}

TEST(ImageModifiers, MadDupAndFfmask) {
    imagehome home;
    home.write("rgba.png", png(W, H, 6, patternbytes("rgba")));
    home.write("rgb.png", png(W, H, 2, patternbytes("rgb")));
    home.write("grey.png", png(W, H, 0, patternbytes("l")));
    // For mad the factors stand before the comma and the additions after it; slashes separate red,
    // green and blue, and a single value serves all three, while alpha stays as it is. For dup the
    // first number is the channel read and the second the one written, so 0,3 copies red into
    // alpha and does nothing to an image without alpha. An unknown word leaves the image alone,
    // but a known one with missing or bad numbers gives no image.
    const modcase cases[] = {
        {"<mad:0.5>texfix/rgba.png", 32, "", [](const uint8_t *s, uint8_t *o) { o[0] = s[0] / 2, o[1] = s[1] / 2, o[2] = s[2] / 2, o[3] = s[3]; }},
        {"<mad:1,0.5>texfix/rgb.png", 24, "", [](const uint8_t *s, uint8_t *o) { for (int c = 0; c < 3; c++) o[c] = uint8_t(std::min(255.0, s[c] + 127.5)); }},
        {"<mad:1/0/0>texfix/rgb.png", 24, "", [](const uint8_t *s, uint8_t *o) { o[0] = s[0], o[1] = o[2] = 0; }},
        {"<mad:2/1/0.5,0/0/0.1>texfix/rgba.png", 32, "",
         [](const uint8_t *s, uint8_t *o) { o[0] = uint8_t(std::min(255, 2 * s[0])), o[1] = s[1], o[2] = madvalue(s[2], 0.5f, 0.1f), o[3] = s[3]; }},
        // A word selects the first modifier it begins.
        {"<ma:0.5>texfix/rgb.png", 24, "", [](const uint8_t *s, uint8_t *o) { for (int c = 0; c < 3; c++) o[c] = s[c] / 2; }},
        {"<mad:0.5>texfix/grey.png", 8, "", [](const uint8_t *s, uint8_t *o) { o[0] = s[0] / 2; }},
        {"<zzz:9>texfix/rgb.png", 24, "", [](const uint8_t *s, uint8_t *o) { memcpy(o, s, 3); }},
        {"<dup:1,1>texfix/rgba.png", 32, "", [](const uint8_t *s, uint8_t *o) { memcpy(o, s, 4); }},
        {"<dup:0,3>texfix/rgb.png", 24, "", [](const uint8_t *s, uint8_t *o) { memcpy(o, s, 3); }},
        {"<dup:0,3>texfix/rgba.png", 32, "", [](const uint8_t *s, uint8_t *o) { memcpy(o, s, 3), o[3] = s[0]; }},
        {"<dup:2,0>texfix/rgb.png", 24, "", [](const uint8_t *s, uint8_t *o) { o[0] = s[2], o[1] = s[1], o[2] = s[2]; }},
        {"<ffmask:25>texfix/rgb.png", 16, "", [](const uint8_t *s, uint8_t *o) { o[0] = s[1], o[1] = s[2]; }},
        {"<ffmask:25>texfix/grey.png", 0, "", nullptr},
        {"<dup:-1,3>texfix/rgba.png", 0, "invalid texture modifier: <dup:-1,3>texfix/rgba.png\n", nullptr},
        {"<dup:0,-3>texfix/rgba.png", 0, "invalid texture modifier: <dup:0,-3>texfix/rgba.png\n", nullptr},
        {"<dup:0,4>texfix/rgba.png", 0, "invalid texture modifier: <dup:0,4>texfix/rgba.png\n", nullptr},
        {"<dup:99999999999,0>texfix/rgba.png", 0, "invalid texture modifier: <dup:99999999999,0>texfix/rgba.png\n", nullptr},
        {"<dup:0>texfix/rgba.png", 0, "invalid texture modifier: <dup:0>texfix/rgba.png\n", nullptr},
        {"<dup:x,y>texfix/rgba.png", 0, "invalid texture modifier: <dup:x,y>texfix/rgba.png\n", nullptr},
        {"<dup>texfix/rgba.png", 0, "invalid texture modifier: <dup>texfix/rgba.png\n", nullptr},
        {"<mad>texfix/rgba.png", 0, "invalid texture modifier: <mad>texfix/rgba.png\n", nullptr},
        {"<dup:0,3texfix/rgba.png", 0, "", nullptr},
    };
    // The expected colours are worked out from the RGBA file for the RGB cases too, since both
    // hold the same pattern. The grey file is needed separately because its pixels have one byte.
    SDL_Surface *base = readimage("texfix/rgba.png");
    SDL_Surface *grey = readimage("texfix/grey.png");
    ASSERT_NE(base, nullptr);
    ASSERT_NE(grey, nullptr);
    for (const modcase &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        SDL_Surface *s = loadimage(c.name, nullptr, false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // A case without an image ends here; its expect function is null and must not be called.
        if (!c.bpp) {
            EXPECT_EQ(s, nullptr);
            if (s) SDL_FreeSurface(s);
            continue;
        }
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->format->BitsPerPixel, c.bpp);
        int bytes = c.bpp / 8;
        // The fixture's file name decides which source surface is read.
        bool isgrey = strstr(c.name, "grey") != nullptr;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint8_t want[4] = {0, 0, 0, 0};
                c.expect(isgrey ? pixelof(grey, x, y) : pixelof(base, x, y), want);
                // Compares just the bytes the image has, so the two-byte mask is checked without
                // its unused places in want.
                EXPECT_EQ(0, memcmp(pixelof(s, x, y), want, bytes)) << "pixel " << x << "," << y;
            }
        SDL_FreeSurface(s);
    }
    // One-unit hardware has no masks: the load fails without a word.
    int savedmasks = nomasks;
    // Zero in the earlier part of the test let the same name succeed. The last argument is true in
    // the call below, and the failure must stay silent even so.
    nomasks = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(loadimage("<ffmask:25>texfix/rgb.png", nullptr, true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    nomasks = savedmasks;
    SDL_FreeSurface(base);
    SDL_FreeSurface(grey);
}

// A w x h RGBA image whose pixel (x, y) holds x, y, 7 and 9.
SDL_Surface *coordimage(int w, int h) {
    // With red in the lowest bits, byte 0 of a pixel is red on a little-endian machine, as the
    // loop assumes. A coordinate fits its byte up to 255.
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = pixelof(s, x, y);
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 9;
        }
    return s;
}

TEST(ImageTransforms, RotationsTurnAndMirror) {
    // Where source pixel (x, y) of a w x h image lands, by rotation.
    struct rotcase {
        int rotation;
        // Set for the quarter turns, where the result is h wide and w high.
        bool swapped;
        int (*dx)(int x, int y, int w, int h), (*dy)(int x, int y, int w, int h);
    };
    // Rotation 1 on the 5 x 3 image sends source pixel (0, 0) to (2, 0) and (4, 2) to (0, 4).
    // Rotations 4 and 5 only mirror, left to right and top to bottom.
    const rotcase cases[] = {
        {1, true, [](int, int y, int, int h) { return h - 1 - y; }, [](int x, int, int, int) { return x; }},
        {2, false, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int h) { return h - 1 - y; }},
        {3, true, [](int, int y, int, int) { return y; }, [](int x, int, int w, int) { return w - 1 - x; }},
        {4, false, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int) { return y; }},
        {5, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int h) { return h - 1 - y; }},
    };
    const int w = 5, h = 3;
    for (const rotcase &c : cases)
        for (int kind : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " kind " << kind);
            // The source surface is handed straight to the call and no pointer to it is kept; the
            // test frees the result alone.
            SDL_Surface *r = texrotate(coordimage(w, h), c.rotation, kind);
            ASSERT_EQ(r->w, c.swapped ? h : w);
            ASSERT_EQ(r->h, c.swapped ? w : h);
            // Which axis of the normal is reversed, in terms of the source image and before the
            // axes trade places.
            bool flipx = c.rotation == 2 || c.rotation == 3 || c.rotation == 4;
            bool flipy = c.rotation == 1 || c.rotation == 2 || c.rotation == 5;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const uint8_t *p = pixelof(r, c.dx(x, y, w, h), c.dy(x, y, w, h));
                    int n0 = x, n1 = y;
                    // A normal map's x and y turn with the image.
                    if (kind == 3) {
                        if (flipx) n0 = 255 - n0;
                        if (flipy) n1 = 255 - n1;
                        // The exchange comes after the reversal. For rotation 1 and source pixel
                        // (4, 2), y becomes 255 - 2 = 253 and the pair ends as 253, 4; the other
                        // order would reverse the wrong component.
                        if (c.swapped) std::swap(n0, n1);
                    }
                    EXPECT_EQ(p[0], n0);
                    EXPECT_EQ(p[1], n1);
                    EXPECT_EQ(p[2], 7);
                    EXPECT_EQ(p[3], 9);
                }
            SDL_FreeSurface(r);
        }
    SDL_Surface *big = coordimage(64, 32);
    SDL_Surface *turned = texrotate(big, 1, 0);
    EXPECT_EQ(turned->w, 32);
    EXPECT_EQ(turned->h, 64);
    // None of these numbers is a rotation, so the same surface comes back, not a copy, and one
    // release below is enough.
    for (int rotation : {0, 6, -1, 100}) EXPECT_EQ(texrotate(turned, rotation, 0), turned);
    SDL_FreeSurface(turned);
}

TEST(ImageTransforms, OffsetsWrapAndNegativesCountAsZero) {
    const int w = 5, h = 3;
    // The last two columns are the shift that should result: 7 in a width of 5 wraps to 2, and 4
    // in a height of 3 to 1. A negative offset is not wrapped but taken as 0, so -3 does not
    // become 2.
    struct { int x, y, wantx, wanty; } cases[] = {{1, 0, 1, 0}, {0, 2, 0, 2}, {7, 4, 2, 1}, {-3, 1, 0, 1}, {4, -8, 4, 0}, {10, 6, 0, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        SDL_Surface *s = coordimage(w, h);
        SDL_Surface *o = texoffset(s, c.x, c.y);
        // When both offsets come to nothing, as with 10 and 6, the surface itself is returned and
        // no copy is made.
        if (!c.wantx && !c.wanty) {
            EXPECT_EQ(o, s);
        }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The shift moves pixels right and down: source pixel (4, 0) with an offset of 1
                // lands at (0, 0).
                const uint8_t *p = pixelof(o, (x + c.wantx) % w, (y + c.wanty) % h);
                EXPECT_EQ(p[0], x);
                EXPECT_EQ(p[1], y);
            }
        SDL_FreeSurface(o);
    }
}

TEST(TextureUpload, FitSizesWithoutNonPowerOfTwoSupport) {
    bool savednpot = capnpot;
    int savedhw = hwtexsize;
    capnpot = false;
    // Set by hand, so the results do not depend on the machine's graphics hardware.
    hwtexsize = 2048;
    // Without mipmaps a side goes to a power of two near it, though not always the nearest: 255
    // becomes 256 but 1000 becomes 512. With mipmaps the size is left alone here, even above the
    // hardware limit.
    struct { int w, h; bool mipmap; int wantw, wanth; } cases[] = {
        {300, 200, false, 256, 128}, {255, 1000, false, 256, 512}, {255, 257, false, 256, 256},
        {3000, 3000, false, 2048, 2048}, {4096, 300, false, 2048, 256}, {256, 128, false, 256, 128},
        {300, 200, true, 300, 200}, {5000, 3, true, 5000, 3}, {1, 1, false, 1, 1}, {3, 5, false, 4, 4},
        // Halving never takes a thin side below one texel.
        {65536, 1, false, 2048, 1},
    };
    for (auto &c : cases) {
        int w = c.w, h = c.h;
        // Width and height are passed by reference and changed in place, so copies are used and
        // the case keeps its input for the message.
        fittexturesize(w, h, c.mipmap, GL_RGB, GL_TEXTURE_2D);
        EXPECT_EQ(w, c.wantw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wanth) << c.w << "x" << c.h;
    }
    capnpot = true;
    int w = 300, h = 5000;
    // Sizes that are no power of two are now kept, but 5000 exceeds 2048. Both sides are halved
    // until they fit: 5000, 2500, 1250 and 300, 150, 75.
    fittexturesize(w, h, false, GL_RGB, GL_TEXTURE_2D);
    EXPECT_EQ(w, 75);
    EXPECT_EQ(h, 1250);
    capnpot = savednpot;
    hwtexsize = savedhw;
}

TEST(TextureUpload, CompressionOnlyForLargeColourTextures) {
    bool saveds3tc = caps3tc;
    int savedcompress = texcompress;
    caps3tc = true;
    // The smallest side that makes compression worthwhile. One side reaching it is enough, as 1024
    // x 64 and 64 x 2048 show, while 512 x 512 stays uncompressed.
    texcompress = 1024;
    EXPECT_EQ(compressedformat(GL_RGB, 512, 512), (unsigned)GL_RGB);
    EXPECT_EQ(compressedformat(GL_RGB, 1024, 64), (unsigned)GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    EXPECT_EQ(compressedformat(GL_RGB5, 64, 2048), (unsigned)GL_COMPRESSED_RGB_S3TC_DXT1_EXT);
    EXPECT_EQ(compressedformat(GL_RGBA, 1024, 1024), (unsigned)GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    // A format that names its exact size, such as GL_RGBA8, is kept as asked, and so is luminance.
    // GL_RGB5, by contrast, is compressed like GL_RGB.
    EXPECT_EQ(compressedformat(GL_RGBA8, 2048, 2048), (unsigned)GL_RGBA8);
    EXPECT_EQ(compressedformat(GL_LUMINANCE, 2048, 2048), (unsigned)GL_LUMINANCE);
    // Zero switches compression off altogether; it does not mean that every size qualifies.
    texcompress = 0;
    EXPECT_EQ(compressedformat(GL_RGB, 2048, 2048), (unsigned)GL_RGB);
    texcompress = 1024;
    caps3tc = false;
    EXPECT_EQ(compressedformat(GL_RGB, 2048, 2048), (unsigned)GL_RGB);
    caps3tc = saveds3tc;
    texcompress = savedcompress;
}

// --- with a real GL context ---

// What X and the GL driver allocate for the window is theirs to keep.
struct TextureGL : testing::Test {
    glwindow window;
    bool savednpot = capnpot;
    void SetUp() override {
        bool opened = window.open(64, 64);
        if (!opened) GTEST_SKIP() << "no display";
        // Tests below compare loads with the fallback, which must exist once the window is open.
        // If it were null, a failed load could pass unnoticed.
        ASSERT_NE(fallbacktexture, nullptr);
    }
    // Runs after a skipped SetUp as well, so it restores and closes without assuming that the
    // window opened.
    void TearDown() override {
        capnpot = savednpot;
        window.close();
    }
    // Asks about whatever texture is bound to GL_TEXTURE_2D, so a test has to bind the right one
    // first or have just uploaded it.
    static int levelsize(GLenum which, int level = 0) {
        GLint v = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, which, &v);
        return v;
    }
};

TEST_F(TextureGL, UploadedTexelsMatchTheFile) {
    imagehome home;
    // Sizes are kept as they are, so the texels compare one for one.
    capnpot = true;
    for (const imagecase &c : imagecases) {
        SCOPED_TRACE(c.file);
        home.write(c.file, c.make());
        std::string path = std::string("texfix/") + c.file;
        gltexture *t = gettexture(path.c_str(), 0, false, true);
        // A failed load returns the fallback and not null, so this is how success is told.
        ASSERT_NE(t, fallbacktexture);
        EXPECT_EQ(t->bpp, c.bpp);
        EXPECT_EQ(t->w, c.w);
        EXPECT_EQ(t->h, c.h);
        glBindTexture(GL_TEXTURE_2D, t->id);
        EXPECT_EQ(levelsize(GL_TEXTURE_WIDTH), c.w);
        EXPECT_EQ(levelsize(GL_TEXTURE_HEIGHT), c.h);
        // Four bytes a texel is enough for every depth in the table; the smaller ones use just the
        // front of the buffer.
        std::vector<uint8_t> texels(size_t(c.w) * c.h * 4);
        // By default GL pads rows to a multiple of four bytes when reading back. Five RGB texels
        // take 15, so without this the rows would not sit at the pitch given to checkpixels.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, imageformat(c.bpp), GL_UNSIGNED_BYTE, texels.data());
        checkpixels(c, texels.data(), c.w * c.bpp / 8);
    }
}

TEST_F(TextureGL, RegistrySharesRecordsByNormalisedKey) {
    imagehome home;
    home.write("a.png", validpng());
    // The first call decides the texture's state: clamped and mipmapped, which the calls below do
    // not ask for.
    gltexture *first = gettexture("texfix/a.png", 3, true, true);
    ASSERT_NE(first, fallbacktexture);
    EXPECT_STREQ(first->name, "texfix/a.png");
    // Later flags are ignored: the first call's mipmapping and clamping stay.
    EXPECT_EQ(gettexture("texfix/./sub/../a.png", 0, false, true), first);
    // Backslashes count as slashes, so this name leads to the same record too.
    EXPECT_EQ(gettexture("texfix\\a.png", 0, false, true), first);
    glBindTexture(GL_TEXTURE_2D, first->id);
    GLint minfilter = 0, wraps = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minfilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wraps);
    // Would be GL_LINEAR if a later call with mipmapping off had replaced the texture's settings.
    EXPECT_EQ(minfilter, GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(wraps, GL_CLAMP_TO_EDGE);

    // A modified name is a texture of its own; its file part is normalised, the modifier kept.
    gltexture *dark = gettexture("<mad:0.5>texfix/./a.png", 0, true, true);
    EXPECT_NE(dark, first);
    EXPECT_NE(dark, fallbacktexture);
    EXPECT_STREQ(dark->name, "<mad:0.5>texfix/a.png");
    EXPECT_NE(dark->id, first->id);

    // A failed load is not remembered.
    testing::internal::CaptureStdout();
    EXPECT_EQ(gettexture("texfix/late.png", 0, true, true), fallbacktexture);
    testing::internal::GetCapturedStdout();
    // The same name is tried again after the file appears. Had the registry stored the failure,
    // the second call would find the fallback.
    home.write("late.png", validpng());
    gltexture *late = gettexture("texfix/late.png", 0, true, true);
    EXPECT_NE(late, fallbacktexture);
    EXPECT_EQ(late->w, W);
}

TEST_F(TextureGL, ReductionAppliesOnlyToReducibleTextures) {
    int savedreduce = texreduce;
    // Two stands for two halvings: 512 x 256 is uploaded as 128 x 64.
    texreduce = 2;
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, 512, 256, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    gltexture *t = registertexture("reduced", s, 0, true, true);
    glBindTexture(GL_TEXTURE_2D, t->id);
    EXPECT_EQ(levelsize(GL_TEXTURE_WIDTH), 128);
    EXPECT_EQ(levelsize(GL_TEXTURE_HEIGHT), 64);
    // The record keeps the size of the source image, since users of t->w and t->h work in the
    // image's own pixels and not in those uploaded.
    EXPECT_EQ(t->w, 512);
    EXPECT_EQ(t->h, 256);
    imagehome home;
    SDL_Surface *img = SDL_CreateRGBSurface(SDL_SWSURFACE, 512, 256, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    std::string path = home.dir + "/texfix/big.bmp";
    SDL_SaveBMP(img, path.c_str());
    SDL_FreeSurface(img);
    gltexture *plain = gettexture("texfix/big.bmp", 0, true, true);
    ASSERT_NE(plain, fallbacktexture);
    glBindTexture(GL_TEXTURE_2D, plain->id);
    // texreduce is still 2 here, yet a texture fetched by name through gettexture is uploaded in
    // full.
    EXPECT_EQ(levelsize(GL_TEXTURE_WIDTH), 512);
    texreduce = savedreduce;
}

TEST_F(TextureGL, SizeLimitsScaleBeforeUpload) {
    int savedmax = maxtexsize, savedhw = hwtexsize, savedcompress = texcompress;
    // Compression is off so that the size limits are the one thing at work on these uploads.
    texcompress = 0;
    // One buffer serves all three uploads, so sendtexels must not change the pixels or size it is
    // given.
    std::vector<uint8_t> pixels(size_t(2048) * 1024 * 3, 128);
    GLuint ids[3];
    glGenTextures(3, ids);
    // A limit for mipmapped textures: both sides are brought down together, from 2048 x 1024 to
    // 512 x 256.
    maxtexsize = 512;
    sendtexels(ids[0], 2048, 1024, pixels.data(), 0, true, GL_RGB, GL_TEXTURE_2D);
    EXPECT_EQ(levelsize(GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(levelsize(GL_TEXTURE_HEIGHT), 256);
    hwtexsize = 4096;
    // maxtexsize is still 512, but this upload has no mipmaps and keeps its full size as long as
    // the hardware limit allows it.
    sendtexels(ids[1], 2048, 1024, pixels.data(), 0, false, GL_RGB, GL_TEXTURE_2D);
    EXPECT_EQ(levelsize(GL_TEXTURE_WIDTH), 2048);
    EXPECT_EQ(levelsize(GL_TEXTURE_HEIGHT), 1024);
    // Without mipmaps the hardware's limit still applies.
    hwtexsize = 1024;
    // Now the width is twice the hardware limit, so both sides are halved once.
    sendtexels(ids[2], 2048, 1024, pixels.data(), 0, false, GL_RGB, GL_TEXTURE_2D);
    EXPECT_EQ(levelsize(GL_TEXTURE_WIDTH), 1024);
    EXPECT_EQ(levelsize(GL_TEXTURE_HEIGHT), 512);
    GLint minfilter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minfilter);
    EXPECT_EQ(minfilter, GL_LINEAR);
    maxtexsize = savedmax;
    hwtexsize = savedhw;
    texcompress = savedcompress;
}

TEST_F(TextureGL, AlphaMasksOnlyForImagesWithAlpha) {
    imagehome home;
    bytes rgba;
    // Eleven pixels need a second byte in each row of the mask, and the second row starts one step
    // further in the pattern, so a wrong row size cannot go unnoticed.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 11; x++) rgba.insert(rgba.end(), {1, 2, 3, uint8_t((x + y) % 3 ? 255 : 0)});
    home.write("masked.png", png(11, 2, 6, rgba));
    home.write("opaque.png", validpng());
    gltexture *masked = gettexture("texfix/masked.png", 0, true, true);
    gltexture *opaque = gettexture("texfix/opaque.png", 0, true, true);
    makealphabits(*masked);
    makealphabits(*opaque);
    // An image without alpha has no mask, and null is how users of the record can tell.
    EXPECT_EQ(opaque->alphamask, nullptr);
    ASSERT_NE(masked->alphamask, nullptr);
    // A row takes 11 bits rounded up to 2 bytes, with the leftmost pixel in the lowest bit. Pixel
    // (10, 1) is byte 1 * 2 + 1 = 3, bit 2; as (10 + 1) % 3 is 2, it is solid and the bit is 1.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 11; x++) EXPECT_EQ((masked->alphamask[y * 2 + x / 8] >> (x % 8)) & 1, (x + y) % 3 ? 1 : 0) << x << "," << y;
    // The mask is made once and kept.
    unsigned char *mask = masked->alphamask;
    makealphabits(*masked);
    EXPECT_EQ(masked->alphamask, mask);
    // A file changed since its record was made gets no mask: rays index it by the record's size.
    home.write("grown.png", png(11, 2, 6, rgba));
    home.write("flattened.png", png(11, 2, 6, rgba));
    gltexture *grown = gettexture("texfix/grown.png", 0, true, true);
    gltexture *flattened = gettexture("texfix/flattened.png", 0, true, true);
    bytes bigger;
    for (int i = 0; i < 16 * 4; i++) bigger.insert(bigger.end(), {1, 2, 3, 255});
    // The record still says 11 x 2 while the file is now 16 x 4. A mask laid out for the new size
    // would have other row lengths than the record suggests.
    home.write("grown.png", png(16, 4, 6, bigger));
    bytes rgb;
    for (int i = 0; i < 22; i++) rgb.insert(rgb.end(), {1, 2, 3});
    // The size still matches here, but the new file has no alpha from which a mask could be made.
    home.write("flattened.png", png(11, 2, 2, rgb));
    makealphabits(*grown);
    makealphabits(*flattened);
    EXPECT_EQ(grown->alphamask, nullptr);
    EXPECT_EQ(flattened->alphamask, nullptr);
}

} // namespace
