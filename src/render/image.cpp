// Image files to pixel images: decoding, the name modifiers and the per-layer transforms.
#include "render.h"

#include <climits>
#include <strings.h>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_opengl.h>
#include <GL/glu.h>
#include <zlib.h>

#include "../core/engine.h"

// Every image past decodeimage holds 8 (luminance), 16 (luminance, alpha), 24 (R, G, B) or 32 (R, G, B,
// A) bits per pixel in byte order, in rows of the surface's pitch. The masks are set to match for the
// colour depths so SDL's own blits still read them right.
static SDL_Surface *newimage(int w, int h, int bpp) {
    Uint32 r = 0, g = 0, b = 0, a = 0;
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
    // A little-endian value keeps its first memory byte in its lowest bits, so red, the first byte
    // of a pixel, gets the lowest mask. Depths 8 and 16 pass through here with all masks at zero.
    if (bpp >= 24) r = 0xFF, g = 0xFF00, b = 0xFF0000, a = bpp == 32 ? 0xFF000000u : 0;
#else
    if (bpp == 24) r = 0xFF0000, g = 0xFF00, b = 0xFF;
    if (bpp == 32) r = 0xFF000000u, g = 0xFF0000, b = 0xFF00, a = 0xFF;
#endif
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, bpp, r, g, b, a);
    // An 8-bit surface is drawn through its palette. With entry i set to grey level i, the stored
    // byte is the luminance itself and the surface still shows correctly in SDL.
    if (s && bpp == 8 && s->format->palette) {
        SDL_Color ramp[256];
        for (int i = 0; i < 256; i++) ramp[i].r = ramp[i].g = ramp[i].b = (Uint8)i;
        SDL_SetColors(s, ramp, 0, 256);
    }
    return s;
}

// For the transforms, which have no failure path of their own: a null surface goes to dieerror and
// they use the result untested. normaliseimage calls newimage directly instead, as its caller can
// report the failure.
static SDL_Surface *newimageor(int w, int h, int bpp, const char *fault) {
    SDL_Surface *s = newimage(w, h, bpp);
    if (!s) dieerror("%s", fault);
    return s;
}

// Rows must be reached through the pitch, since SDL may pad them beyond w * bytes. The cast comes
// before the multiplication so that the offset is computed in size_t, not int.
static inline unsigned char *imagerow(SDL_Surface *s, int y) { return static_cast<unsigned char *>(s->pixels) + (size_t)y * s->pitch; }

// --- decoding ---

enum imagekind { IMAGE_NONE, IMAGE_PNG, IMAGE_JPG, IMAGE_BMP, IMAGE_TGA };

static unsigned int be16(const unsigned char *p) { return (p[0] << 8) | p[1]; }
// The top byte is cast first because shifting a value of 0x80 or more left by 24 would not fit a
// signed int.
static unsigned int be32(const unsigned char *p) { return ((unsigned int)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
static unsigned int le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
static unsigned int le32(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned int)p[3] << 24); }

static bool hasextension(const char *name, const char *ext) {
    if (!name) return false;
    size_t n = strlen(name), e = strlen(ext);
    // The length test comes first, or name + n - e would point before the start of a short name.
    return n >= e && !strcasecmp(name + n - e, ext);
}

// Only the formats the program's own data uses: the other decoders are larger and less trodden.
static imagekind identifyimage(const unsigned char *data, size_t len, const char *name) {
    static const unsigned char pngsig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Content is tested before the name, so a PNG stored under a .tga name is still decoded as a
    // PNG.
    if (len >= 8 && !memcmp(data, pngsig, 8)) return IMAGE_PNG;
    if (len >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return IMAGE_JPG;
    if (len >= 2 && data[0] == 'B' && data[1] == 'M') return IMAGE_BMP;
    // TGA has no signature; its name is all that tells it apart.
    if (hasextension(name, ".tga")) return IMAGE_TGA;
    return IMAGE_NONE;
}

// The size the header claims, read before any decoder sees the data: decoders allocate it at once,
// and SDL 1.2 keeps the row pitch in 16 bits.
static bool imageheadersize(imagekind kind, const unsigned char *data, size_t len, long &w, long &h) {
    switch (kind) {
    case IMAGE_PNG:
        // 24 bytes cover the signature (8), the first chunk's length and type (8) and the two
        // sizes (8). IHDR has to be that first chunk. A size too large for a 32-bit long turns
        // negative and is refused by decodeimage's test for w <= 0 or h <= 0.
        if (len < 24 || memcmp(data + 12, "IHDR", 4)) return false;
        w = be32(data + 16);
        h = be32(data + 20);
        return true;
    case IMAGE_BMP: {
        if (len < 26) return false;
        unsigned int headersize = le32(data + 14);
        // A 12-byte header is the old OS/2 form with unsigned 16-bit sizes. The longer forms hold
        // signed 32-bit ones, hence the casts to int below: a negative height has to be seen as
        // negative before its sign is dropped.
        if (headersize == 12) {
            w = le16(data + 18);
            h = le16(data + 20);
        } else {
            w = (int)le32(data + 18);
            h = (int)le32(data + 22);
            if (h < 0) h = -h; // top-down rows
        }
        return true;
    }
    case IMAGE_TGA:
        if (len < 18) return false;
        w = le16(data + 12);
        h = le16(data + 14);
        return true;
    case IMAGE_JPG: {
        // Walks the segments from just after the two-byte start marker until a frame header turns
        // up. Each pass moves pos forward by at least one byte, so the loop ends even when a
        // segment claims length 0.
        size_t pos = 2;
        while (pos + 4 <= len) {
            if (data[pos] != 0xFF) return false;
            unsigned char marker = data[pos + 1];
            // Extra 0xFF bytes may pad the space before a marker; step over one and look again.
            if (marker == 0xFF) {
                pos++;
                continue;
            }
            // These markers stand alone, with no length field, so the general step at the loop's
            // end would misread the bytes after them as a length.
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                pos += 2;
                continue;
            }
            if (marker == 0xDA || marker == 0xD9) return false; // image data before any frame header
            // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC
            // (arithmetic coding conditions).
            bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                if (pos + 9 > len) return false;
                // Marker, length and sample precision take five bytes; then the height comes
                // before the width.
                h = be16(data + pos + 5);
                w = be16(data + pos + 7);
                return true;
            }
            // The length counts its own two bytes but not the marker's. A segment at pos 2 with
            // length 16 therefore leads to pos 20.
            pos += 2 + be16(data + pos + 2);
        }
        return false;
    }
    default:
        return false;
    }
}

// The decoder fills a cut-off JPEG with grey rather than failing, so the end marker is looked for
// here: it must come after the last scan. The coded data must also be able to fill the frame: every
// 8 x 8 block of the full-resolution component takes at least one bit.
static bool jpegcomplete(const unsigned char *data, size_t len, long w, long h) {
    // A block is 64 pixels and a byte holds 8 bits, so one byte covers at most 512 pixels: a 1024
    // x 1024 frame needs at least 2048 bytes.
    if ((size_t)w * h / 512 > len) return false;
    // Zero means "not seen", which works because a recorded position is i + 1 and so at least 1.
    // Keeping the last of each marker lets the main picture decide, even if an earlier segment
    // embeds a thumbnail with its own scan and end markers.
    size_t lastscan = 0, lastend = 0;
    for (size_t i = 0; i + 1 < len; i++) {
        if (data[i] != 0xFF) continue;
        if (data[i + 1] == 0xDA) lastscan = i + 1;
        else if (data[i + 1] == 0xD9) lastend = i + 1;
    }
    return lastscan && lastend > lastscan;
}

// The PNG reader takes whatever a read past the end leaves in its buffer, which can loop for ever, so
// every chunk up to the end chunk must be whole and carry its right checksum.
static bool pngcomplete(const unsigned char *data, size_t len) {
    for (size_t pos = 8;;) {
        // Twelve bytes are a chunk's length, type and checksum. pos stays at or below len, because
        // the next test bounds chunklen before pos is advanced by it; otherwise the unsigned len -
        // pos would wrap to a huge number.
        if (len - pos < 12) return false;
        size_t chunklen = be32(data + pos);
        if (chunklen > len - pos - 12) return false;
        // The checksum covers the four type bytes and the data, but not the length field, hence
        // the start at pos + 4 and the size chunklen + 4.
        uLong crc = crc32(crc32(0, Z_NULL, 0), data + pos + 4, uInt(chunklen + 4));
        if (crc != be32(data + pos + 8 + chunklen)) return false;
        if (!memcmp(data + pos + 4, "IEND", 4)) return true;
        pos += 12 + chunklen;
    }
}

// The TGA decoder leaves rows it could not read as they were, so the data is measured here first.
static bool tgacomplete(const unsigned char *data, size_t len) {
    if (len < 18) return false;
    // A colour map of 256 entries at 24 bits takes 256 * 3 = 768 bytes. Entry widths round up to
    // whole bytes, so 15 bits take 2.
    size_t mapbytes = data[1] ? (size_t)le16(data + 5) * ((data[7] + 7) / 8) : 0;
    size_t pos = 18 + data[0] + mapbytes;
    size_t bytes = (data[16] + 7) / 8, pixels = (size_t)le16(data + 12) * le16(data + 14);
    if (!bytes) return false;
    // Image types below 9 are stored unpacked, so a product settles it. pos <= len is tested first
    // to keep len - pos from wrapping.
    if (data[2] < 9) return pos <= len && pixels * bytes <= len - pos;
    // Run-length data is walked packet by packet without decoding it. With the high bit set one
    // pixel value is repeated, otherwise run pixels follow: at 3 bytes a pixel, 0x83 means 4
    // pixels from 3 bytes and 0x03 means 4 pixels from 12. A last packet that runs past the pixel
    // count is accepted.
    for (size_t done = 0; done < pixels;) {
        if (pos >= len) return false;
        unsigned char packet = data[pos++];
        size_t run = (packet & 0x7F) + 1;
        pos += packet & 0x80 ? bytes : run * bytes;
        if (pos > len) return false;
        done += run;
    }
    return true;
}

// The BMP decoder allocates the declared size before it reads a pixel, and run-length data may end
// the image early, so the data must be able to fill the size the header claims.
static bool bmpcomplete(const unsigned char *data, size_t len, long w, long h) {
    // imageheadersize has already demanded 26 bytes, which covers this read. The longer header
    // needs 34, as its compression field ends there.
    bool os2 = le32(data + 14) == 12;
    if (len < (os2 ? 26u : 34u)) return false;
    size_t offset = le32(data + 10), bpp = le16(data + (os2 ? 24 : 28));
    unsigned int compression = os2 ? 0 : le32(data + 30);
    if (offset >= len) return false;
    size_t bytes = len - offset, pixels = (size_t)w * h;
    // Run-length: no two bytes encode more than a run of 255 pixels; skips write nothing.
    if (compression == 1 || compression == 2) return pixels <= bytes / 2 * 255;
    // Rows are padded to 4 bytes, but the last row may lack its padding. At 5 pixels of 24 bits
    // and 2 rows, the stride is 16 and the last row 15, so 31 bytes are enough. h is at least 1
    // here, so h - 1 cannot go negative.
    size_t stride = ((size_t)w * bpp + 31) / 32 * 4;
    return bytes >= stride * (h - 1) + ((size_t)w * bpp + 7) / 8;
}

static bool isgrey(const SDL_Color &c) { return c.r == c.g && c.g == c.b; }

static Uint32 readpixel(const unsigned char *in, int bytes) {
    switch (bytes) {
    case 1: return in[0];
    case 2: {
        // Copied with memcpy rather than read through a cast pointer, so the address needs no
        // alignment. The value comes out in the machine's byte order, which is what SDL's masks
        // apply to.
        Uint16 v;
        memcpy(&v, in, 2);
        return v;
    }
#if SDL_BYTEORDER == SDL_LIL_ENDIAN
    case 3: return in[0] | (in[1] << 8) | (in[2] << 16);
#else
    case 3: return (in[0] << 16) | (in[1] << 8) | in[2];
#endif
    default: {
        Uint32 v;
        memcpy(&v, in, 4);
        return v;
    }
    }
}

// Many writers leave the fourth byte of 32-bit BMP pixels zero: such an image has no alpha at all.
static bool alphaallclear(SDL_Surface *s) {
    Uint32 amask = s->format->Amask;
    int bytes = s->format->BytesPerPixel;
    for (int y = 0; y < s->h; y++) {
        const unsigned char *in = imagerow(s, y);
        for (int x = 0; x < s->w; x++, in += bytes)
            if (readpixel(in, bytes) & amask) return false;
    }
    return true;
}

// Reads each pixel with the surface's own pitch, masks, palette and colour key.
static SDL_Surface *normaliseimage(SDL_Surface *src, bool bmp) {
    SDL_PixelFormat *f = src->format;
    int w = src->w, h = src->h, bytes = f->BytesPerPixel;
    // A colour key marks one pixel value as transparent. The output then needs an alpha channel to
    // carry that, whatever the source depth.
    bool keyed = (src->flags & SDL_SRCCOLORKEY) != 0;
    // Clearing the mask in the source's own format makes the depth choice below settle on 24 bits,
    // unless the image is keyed. Otherwise the image would come out fully transparent.
    if (bmp && f->Amask && alphaallclear(src)) f->Amask = 0;
    SDL_Palette *pal = f->BitsPerPixel == 8 ? f->palette : nullptr;
    int outbpp;
    if (bytes == 1) {
        // An unkeyed 8-bit image stays at 8 bits if it has no palette or if every palette entry is
        // grey, used or not. One coloured entry makes it 24 bits, a colour key 32.
        bool grey = !keyed;
        if (pal && grey)
            for (int i = 0; i < pal->ncolors; i++)
                if (!isgrey(pal->colors[i])) grey = false;
        outbpp = grey ? 8 : (keyed ? 32 : 24);
    } else outbpp = f->Amask || keyed ? 32 : 24;

    SDL_Surface *dst = newimage(w, h, outbpp);
    if (!dst) return nullptr;
    int outbytes = outbpp / 8;
    for (int y = 0; y < h; y++) {
        const unsigned char *in = imagerow(src, y);
        unsigned char *out = imagerow(dst, y);
        for (int x = 0; x < w; x++, in += bytes, out += outbytes) {
            Uint32 v = readpixel(in, bytes);
            Uint8 r, g, b, a = 255;
            if (bytes == 1) {
                // A pixel value beyond the palette's end becomes black instead of reading past the
                // colour table.
                if (pal && (int)v < pal->ncolors) r = pal->colors[v].r, g = pal->colors[v].g, b = pal->colors[v].b;
                else if (pal) r = g = b = 0;
                else r = g = b = (Uint8)v;
            } else SDL_GetRGBA(v, f, &r, &g, &b, &a);
            // The key is compared with the raw pixel value, not the converted colour, so another
            // palette entry of the same colour stays opaque.
            if (keyed && v == f->colorkey) a = 0;
            // One output byte is chosen only when red, green and blue are equal, so red serves as
            // the luminance.
            if (outbytes == 1) out[0] = r;
            else {
                out[0] = r;
                out[1] = g;
                out[2] = b;
                if (outbytes == 4) out[3] = a;
            }
        }
    }
    return dst;
}

// Checks run from cheap to costly, and each relies on the ones before: kind, header size, limits,
// completeness, then the decoder and a look at what it made. The caller keeps data and owns the
// returned surface, which has 8, 24 or 32 bits. On failure the answer is null with the reason in
// fault, which may itself be null; null data counts as an unknown format.
SDL_Surface *decodeimage(const unsigned char *data, size_t len, const char *name, imagefault *fault) {
    imagefault dummy;
    if (!fault) fault = &dummy;
    *fault = IMAGEFAULT_NONE;
    imagekind kind = data ? identifyimage(data, len, name) : IMAGE_NONE;
    if (kind == IMAGE_NONE) {
        *fault = IMAGEFAULT_FORMAT;
        return nullptr;
    }
    long w = 0, h = 0;
    if (!imageheadersize(kind, data, len, w, h) || w <= 0 || h <= 0) {
        *fault = IMAGEFAULT_DAMAGED;
        return nullptr;
    }
    // The sides are tested before the product, so w * h is computed only for sides already within
    // the limit.
    if (w > MAXIMAGESIDE || h > MAXIMAGESIDE || w * h > MAXIMAGEPIXELS) {
        *fault = IMAGEFAULT_SIZE;
        return nullptr;
    }
    bool complete = kind == IMAGE_PNG ? pngcomplete(data, len) : kind == IMAGE_JPG ? jpegcomplete(data, len, w, h)
                    : kind == IMAGE_TGA ? tgacomplete(data, len) : bmpcomplete(data, len, w, h);
    if (!complete) {
        *fault = IMAGEFAULT_DAMAGED;
        return nullptr;
    }
    // SDL takes the length as an int, so longer data is refused before the cast. The stream reads
    // straight from data, without a copy, and is closed before this function returns.
    SDL_RWops *rw = len <= INT_MAX ? SDL_RWFromConstMem(data, (int)len) : nullptr;
    if (!rw) {
        *fault = IMAGEFAULT_DAMAGED;
        return nullptr;
    }
    SDL_Surface *s = nullptr;
    switch (kind) {
    case IMAGE_PNG: s = IMG_LoadPNG_RW(rw); break;
    case IMAGE_JPG: s = IMG_LoadJPG_RW(rw); break;
    case IMAGE_BMP: s = IMG_LoadBMP_RW(rw); break;
    default: s = IMG_LoadTGA_RW(rw); break;
    }
    SDL_RWclose(rw);
    // The decoder reads the file on its own, so its result is held to the side limits again rather
    // than trusted to match the header.
    if (!s || s->w <= 0 || s->h <= 0 || s->w > MAXIMAGESIDE || s->h > MAXIMAGESIDE || !s->pixels) {
        if (s) SDL_FreeSurface(s);
        *fault = IMAGEFAULT_DAMAGED;
        return nullptr;
    }
    // A header's nonsense depth can leave SDL with a format whose rows overrun the pixels it allocated.
    int bpp = s->format->BitsPerPixel, bytes = s->format->BytesPerPixel;
    if (bytes < 1 || bytes > 4 || bytes != (bpp + 7) / 8 || s->pitch < s->w * bytes) {
        SDL_FreeSurface(s);
        *fault = IMAGEFAULT_DAMAGED;
        return nullptr;
    }
    // Packed depths such as 15 bits pass the test above, since they fill 2 whole bytes, and are
    // turned away here with their own fault so that loadimage can name the reason.
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        SDL_FreeSurface(s);
        *fault = IMAGEFAULT_DEPTH;
        return nullptr;
    }
    SDL_Surface *n = normaliseimage(s, kind == IMAGE_BMP);
    SDL_FreeSurface(s);
    if (!n) *fault = IMAGEFAULT_DAMAGED;
    return n;
}

// The caller releases the buffer with delete[]. Any failure gives null and a len of 0, and so does
// an empty file; len is set only once the whole file has been read.
unsigned char *readimagefile(const char *name, size_t &len) {
    len = 0;
    // The name is checked before it is looked up, so a refused path never reaches fopen.
    if (!pathconfined(name)) return nullptr;
    FILE *f = fopen(locatefile(name, "rb"), "rb");
    if (!f) return nullptr;
    unsigned char *buf = nullptr;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    // Anything past the size limit could not decode to an image that fits anyway.
    if (size > 0 && size <= MAXIMAGEFILE && fseek(f, 0, SEEK_SET) == 0) {
        buf = new (std::nothrow) unsigned char[size];
        // A short read throws the buffer away, since the decoders would otherwise be given bytes
        // that were never filled in.
        if (buf && fread(buf, 1, size, f) != (size_t)size) {
            delete[] buf;
            buf = nullptr;
        }
    }
    fclose(f);
    if (buf) len = (size_t)size;
    return buf;
}

SDL_Surface *readimage(const char *name, imagefault *fault) {
    size_t len;
    unsigned char *data = readimagefile(name, len);
    if (!data) {
        if (fault) *fault = IMAGEFAULT_FILE;
        return nullptr;
    }
    SDL_Surface *s = decodeimage(data, len, name, fault);
    delete[] data;
    return s;
}

// --- transforms ---

SDL_Surface *texrotate(SDL_Surface *s, int rotation, int kind) {
    // Any other rotation hands back s itself; 1 to 5 free s and return a new surface, so callers
    // must go on with the result. 1 is a quarter turn clockwise, 2 a half turn, 3 a quarter turn
    // anticlockwise, 4 mirrors left to right and 5 top to bottom.
    if (rotation < 1 || rotation > 5) return s;
    bool swap = rotation == 1 || rotation == 3;
    bool flipx = rotation == 2 || rotation == 3 || rotation == 4;
    bool flipy = rotation == 1 || rotation == 2 || rotation == 5;
    bool normals = kind == 3;
    int w = s->w, h = s->h, bytes = s->format->BytesPerPixel;
    SDL_Surface *d = newimageor(swap ? h : w, swap ? w : h, s->format->BitsPerPixel, "create surface");
    for (int y = 0; y < h; y++) {
        const unsigned char *src = imagerow(s, y);
        for (int x = 0; x < w; x++, src += bytes) {
            // Flips use the source's axes and the exchange of axes comes after. For rotation 1 on
            // a 4 x 2 image, pixel (0, 0) gets dx 0 and dy 1, so it lands in row 0, column 1 of
            // the 2 x 4 result: top left goes to top right.
            int dx = flipx ? w - 1 - x : x, dy = flipy ? h - 1 - y : y;
            unsigned char *dst = swap ? imagerow(d, dx) + dy * bytes : imagerow(d, dy) + dx * bytes;
            memcpy(dst, src, bytes);
            // Pixels of this kind hold a direction, so the x and y in their first two bytes must
            // turn with the picture. Under rotation 1, (200, 128) is flipped to (200, 127) and
            // exchanged to (127, 200).
            if (normals && bytes >= 2) {
                if (flipx) dst[0] = 255 - dst[0];
                if (flipy) dst[1] = 255 - dst[1];
                if (swap) {
                    unsigned char t = dst[0];
                    dst[0] = dst[1];
                    dst[1] = t;
                }
            }
        }
    }
    SDL_FreeSurface(s);
    return d;
}

SDL_Surface *texoffset(SDL_Surface *s, int xoffset, int yoffset) {
    int w = s->w, h = s->h, bytes = s->format->BytesPerPixel;
    // Offsets wrap at the image size and negative ones count as 0. An offset of exactly w shifts
    // nothing, and s then comes back unchanged.
    xoffset = xoffset > 0 ? xoffset % w : 0;
    yoffset = yoffset > 0 ? yoffset % h : 0;
    if (!xoffset && !yoffset) return s;
    SDL_Surface *d = newimageor(w, h, s->format->BitsPerPixel, "create surface");
    // Each row is moved in two pieces. With w 8 and xoffset 3, the first 5 pixels go to columns 3
    // to 7 and the last 3 to columns 0 to 2.
    int rowlen = w * bytes, cut = (w - xoffset) * bytes;
    for (int y = 0; y < h; y++) {
        const unsigned char *src = imagerow(s, y);
        unsigned char *dst = imagerow(d, (y + yoffset) % h);
        memcpy(dst + xoffset * bytes, src, cut);
        memcpy(dst, src + cut, rowlen - cut);
    }
    SDL_FreeSurface(s);
    return d;
}

void texmad(SDL_Surface *s, const float mul[3], const float add[3]) {
    // Alpha is left alone in 32-bit images, but at 16 bits both bytes are changed, the second
    // being alpha.
    int bytes = s->format->BytesPerPixel, chans = bytes < 3 ? bytes : 3;
    for (int y = 0; y < s->h; y++) {
        unsigned char *p = imagerow(s, y);
        for (int x = 0; x < s->w; x++, p += bytes)
            for (int c = 0; c < chans; c++) {
                // add is in units of full brightness: a byte of 100 with mul 1.5 and add 0.1 gives
                // 150 + 25.5, stored as 175.
                float v = p[c] * mul[c] + add[c] * 255;
                // Written so that a NaN lands on 0.
                p[c] = !(v > 0) ? 0 : (v >= 255 ? 255 : (unsigned char)v);
            }
    }
}

void texdup(SDL_Surface *s, int srcchan, int dstchan) {
    int bytes = s->format->BytesPerPixel;
    // A channel the image lacks makes this a no-op: copying to channel 3 of a 24-bit image changes
    // nothing.
    if (srcchan == dstchan || srcchan < 0 || dstchan < 0 || srcchan >= bytes || dstchan >= bytes) return;
    for (int y = 0; y < s->h; y++) {
        unsigned char *p = imagerow(s, y);
        for (int x = 0; x < s->w; x++, p += bytes) p[dstchan] = p[srcchan];
    }
}

SDL_Surface *texffmask(SDL_Surface *s, int value) {
    (void)value;
    // s is consumed on this path too. The null travels back through applymodifier to loadimage's
    // caller, so a null image need not mean that loading failed.
    if (nomasks || s->format->BytesPerPixel < 3) {
        SDL_FreeSurface(s);
        return nullptr;
    }
    int bytes = s->format->BytesPerPixel;
    SDL_Surface *d = newimageor(s->w, s->h, 16, "create surface");
    for (int y = 0; y < s->h; y++) {
        const unsigned char *src = imagerow(s, y);
        unsigned char *dst = imagerow(d, y);
        for (int x = 0; x < s->w; x++, src += bytes, dst += 2) {
            // Green becomes the luminance and blue the alpha of the 16-bit result; red is dropped.
            dst[0] = src[1];
            dst[1] = src[2];
        }
    }
    SDL_FreeSurface(s);
    return d;
}

SDL_Surface *creatergbsurface(SDL_Surface *s) {
    SDL_Surface *d = newimageor(s->w, s->h, 32, "creatergbsurface");
    int bytes = s->format->BytesPerPixel;
    for (int y = 0; y < s->h; y++) {
        const unsigned char *src = imagerow(s, y);
        unsigned char *dst = imagerow(d, y);
        for (int x = 0; x < s->w; x++, src += bytes, dst += 4) {
            // Luminance is repeated into red, green and blue, and images without alpha become
            // opaque. s is freed below, so the result replaces it.
            switch (bytes) {
            case 1: dst[0] = dst[1] = dst[2] = src[0], dst[3] = 255; break;
            case 2: dst[0] = dst[1] = dst[2] = src[0], dst[3] = src[1]; break;
            case 3: memcpy(dst, src, 3), dst[3] = 255; break;
            default: memcpy(dst, src, 4); break;
            }
        }
    }
    SDL_FreeSurface(s);
    return d;
}

unsigned char *packpixels(SDL_Surface *s) {
    int rowlen = s->w * s->format->BytesPerPixel;
    // Without padding the surface's own pixels are returned and nothing is allocated. A 24-bit row
    // of 5 pixels needs 15 bytes, so a pitch of 16 forces a copy.
    if (s->pitch == rowlen) return static_cast<unsigned char *>(s->pixels);
    unsigned char *tight = new unsigned char[(size_t)rowlen * s->h];
    for (int y = 0; y < s->h; y++) memcpy(tight + (size_t)y * rowlen, imagerow(s, y), rowlen);
    return tight;
}

void freepackedpixels(SDL_Surface *s, unsigned char *pixels) {
    // Comparing pointers tells a copy from the surface's own pixels, so this must run while s
    // still exists.
    if (pixels != s->pixels) delete[] pixels;
}

SDL_Surface *scalesurface(SDL_Surface *s, int w, int h) {
    int bytes = s->format->BytesPerPixel;
    SDL_Surface *d = newimageor(w, h, s->format->BitsPerPixel, "scalesurface");
    unsigned char *in = packpixels(s);
    unsigned char *out = new unsigned char[(size_t)w * h * bytes];
    // Both buffers have rows with no padding, while GL assumes rows aligned to 4 bytes by default.
    // The two settings stay at 1 afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gluScaleImage(imageformat(s->format->BitsPerPixel), s->w, s->h, GL_UNSIGNED_BYTE, in, w, h, GL_UNSIGNED_BYTE, out);
    // The scaled rows lie back to back in out, but d may pad its rows, so they are copied one at a
    // time.
    for (int y = 0; y < h; y++) memcpy(imagerow(d, y), out + (size_t)y * w * bytes, (size_t)w * bytes);
    delete[] out;
    freepackedpixels(s, in);
    SDL_FreeSurface(s);
    return d;
}

// --- name modifiers ---

static void badmodifier(const char *name) { consoleprint("invalid texture modifier: %s", name); }

// Up to three numbers separated by "/"; one number stands for all three.
static void parsemadlist(const char *p, float v[3]) {
    // A missing list leaves zeros, which is how an omitted add part comes to add nothing.
    v[0] = v[1] = v[2] = 0;
    if (!p) return;
    int n = 0;
    while (n < 3) {
        char *end;
        v[n++] = strtof(p, &end);
        // Parsing stops at whatever is not "/", including the comma before the second argument.
        // "0.5" gives 0.5 three times, but "1/0.5" gives 1, 0.5, 0, as only a single number is
        // spread.
        if (*end != '/') break;
        p = end + 1;
    }
    if (n == 1) v[1] = v[2] = v[0];
}

static bool parsechannel(const char *p, int &chan) {
    if (!p) return false;
    char *end;
    long v = strtol(p, &end, 10);
    // Text after the number is allowed, and needed: for "dup:0,3" the first argument still reads
    // "0,3" here.
    if (end == p || v < 0 || v > 3) return false;
    chan = (int)v;
    return true;
}

// The modifier text lies between "<" and the first ">"; answers the image to use, or null.
static SDL_Surface *applymodifier(SDL_Surface *s, const char *name, const char *end) {
    fixedstring mod;
    // end - name is the text's length plus one for the terminator: for "<mad:2>" it is 6, for the
    // 5 characters "mad:2".
    copystring(mod, name + 1, end - name); // cut at the ">"
    char *colon = strchr(mod, ':');
    size_t wordlen = colon ? colon - mod : strlen(mod);
    const char *arg1 = colon ? colon + 1 : nullptr;
    const char *comma = colon ? strchr(colon, ',') : nullptr;
    const char *arg2 = comma ? comma + 1 : nullptr;
    // A word selects the first of these that it equals or begins.
    auto is = [&](const char *word) { return !strncmp(mod, word, wordlen < strlen(word) + 1 ? wordlen : strlen(word) + 1); };
    // Order matters, because a shortened word takes the first match: "m" means mad, and so does an
    // empty word. A longer word such as "madx" matches nothing, as the comparison then includes
    // the terminator.
    if (is("mad")) {
        if (!arg1) {
            badmodifier(name);
            SDL_FreeSurface(s);
            return nullptr;
        }
        float mul[3], add[3];
        parsemadlist(arg1, mul);
        parsemadlist(arg2, add);
        texmad(s, mul, add);
    } else if (is("ffmask")) {
        s = texffmask(s, arg1 ? atoi(arg1) : 0);
    } else if (is("dup")) {
        int a, b;
        if (!parsechannel(arg1, a) || !parsechannel(arg2, b)) {
            badmodifier(name);
            SDL_FreeSurface(s);
            return nullptr;
        }
        texdup(s, a, b);
    }
    // An unknown word leaves the image as it was. On the error paths above s has been freed, so
    // the caller must not touch its old pointer.
    return s;
}

// A null name takes the file from the layer, and both null gives null. A name may start with a
// modifier in "<" and ">", which is cut off to get the file. The caller owns the result.
SDL_Surface *loadimage(const char *name, const texlayer *layer, bool warn) {
    fixedstring layername;
    if (!name) {
        if (!layer) return nullptr;
        formatstr(layername, "packages/%s", layer->name);
        fixpath(layername);
        name = layername;
    }
    const char *file = name, *modend = nullptr;
    if (name[0] == '<') {
        modend = strchr(name, '>');
        if (!modend) {
            if (warn) consoleprint("could not load texture %s", name);
            return nullptr;
        }
        file = modend + 1;
    }
    if (warn) showprogressbars(0, file, 0, nullptr, 0);
    imagefault fault;
    SDL_Surface *s = readimage(file, &fault);
    if (!s) {
        // An unusable depth is reported even when warn is false.
        if (fault == IMAGEFAULT_DEPTH) consoleprint("texture must be 8, 24, or 32 bpp: %s", name);
        else if (warn) consoleprint("could not load texture %s", name);
        return nullptr;
    }
    if (layer) {
        // Rotation comes before the offset, so offsets count pixels of the turned image, and the
        // modifier works on the result of both. Each step may free its input and return another
        // surface, hence the reassignments.
        if (layer->rotation) s = texrotate(s, layer->rotation, layer->kind);
        if (layer->xoffset || layer->yoffset) s = texoffset(s, layer->xoffset, layer->yoffset);
    }
    if (modend) s = applymodifier(s, name, modend);
    return s;
}
