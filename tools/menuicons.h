// The menu icons (packages/icons/<name>.jpg): simple shapes on a dark square, drawn here so the
// output is reproducible. Included by genimages.
#ifndef KM_TOOLS_MENUICONS_H
#define KM_TOOLS_MENUICONS_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <jpeglib.h>

namespace menuicons {

// Draws each icon as a stack of filled shapes on a float canvas and saves it as a JPEG. writeall
// is the entry point: for each table entry it takes a fresh background, runs the entry's draw
// function on it and hands the result to writejpeg. A shape is a yes or no test on a point, and
// icon::fill samples that test to get soft edges. Later fills cover earlier ones, so the order of
// calls within an icon matters. Coordinates are pixels with y running down, and the shapes are
// laid out for this size, so changing it means redoing their numbers.
enum { SIZE = 64 };

struct icon {
    std::vector<float> rgb = std::vector<float>(SIZE * SIZE * 3, 0.0f);
    // Mixes c over what is there: a = 1 replaces the pixel, a = 0.25 keeps three quarters of it. x
    // and y must lie on the canvas, as nothing checks them.
    void blend(int x, int y, const float c[3], float a) {
        float *p = &rgb[(y * SIZE + x) * 3];
        for (int i = 0; i < 3; i++) p[i] = c[i] * a + p[i] * (1 - a);
    }
    // Fills the shape with 4 x 4 samples per pixel.
    void fill(const std::function<bool(float, float)> &inside, const float c[3]) {
        for (int y = 0; y < SIZE; y++)
            for (int x = 0; x < SIZE; x++) {
                int n = 0;
                // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel on both axes; s = 6 is
                // (0.625, 0.375).
                for (int s = 0; s < 16; s++)
                    if (inside(x + (s % 4 + 0.5f) / 4, y + (s / 4 + 0.5f) / 4)) n++;
                // The share of samples inside becomes the opacity, so an edge pixel with 8 hits is
                // half covered.
                if (n) blend(x, y, c, n / 16.0f);
            }
    }
};

inline bool disc(float x, float y, float cx, float cy, float r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }
// The thickness t goes inward from r: radius 20 with t = 5 covers distances from 15 to 20.
inline bool ring(float x, float y, float cx, float cy, float r, float t) { return disc(x, y, cx, cy, r) && !disc(x, y, cx, cy, r - t); }
// The far edges are excluded, so two boxes that share an edge never both claim a point on it.
inline bool box(float x, float y, float x1, float y1, float x2, float y2) { return x >= x1 && x < x2 && y >= y1 && y < y2; }
// Within t/2 of the segment a-b.
inline bool stroke(float x, float y, float ax, float ay, float bx, float by, float t) {
    float dx = bx - ax, dy = by - ay, l = dx * dx + dy * dy;
    // k is how far along the segment the nearest point lies, 0 at a and 1 at b. A segment of no
    // length uses a, which draws a dot.
    float k = l > 0 ? ((x - ax) * dx + (y - ay) * dy) / l : 0;
    // Holding k to the ends rounds them off, which also closes the joint where two strokes meet.
    k = k < 0 ? 0 : (k > 1 ? 1 : k);
    float px = ax + dx * k - x, py = ay + dy * k - y;
    return px * px + py * py <= t * t / 4;
}

inline icon background() {
    icon i;
    const float dark[3] = {0.10f, 0.11f, 0.14f}, rim[3] = {0.32f, 0.34f, 0.40f};
    i.fill([](float x, float y) { return box(x, y, 0, 0, SIZE, SIZE); }, rim);
    // Painted over the full square, inset by 3, which leaves a rim 3 pixels wide.
    i.fill([](float x, float y) { return box(x, y, 3, 3, SIZE - 3, SIZE - 3); }, dark);
    return i;
}

inline bool writejpeg(const std::string &path, const icon &img) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one exits the program on a fatal error, so false from here means
    // the file failed to open or close.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = SIZE;
    c.image_height = SIZE;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Defaults depend on the colour space set above and would overwrite the quality, so they go
    // between the two.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(SIZE * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        for (int i = 0; i < SIZE * 3; i++) {
            float v = img.rgb[c.next_scanline * SIZE * 3 + i];
            // Clamped before scaling so the byte cannot wrap; 0.5 becomes 128.
            row[i] = uint8_t(lroundf((v < 0 ? 0 : (v > 1 ? 1 : v)) * 255));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Buffered data may only reach the disk here, so a full disk can show up as a failed close.
    return fclose(f) == 0;
}

// Writes every icon under <root>/packages/icons; false when one cannot be written.
inline bool writeall(const std::string &root) {
    std::string dir = root + "/packages";
    // The result is ignored because the directory may already exist. If it could not be made,
    // opening the first icon fails instead. root itself must exist, as mkdir makes one level only.
    mkdir(dir.c_str(), 0755);
    dir += "/icons";
    mkdir(dir.c_str(), 0755);
    const float white[3] = {0.95f, 0.95f, 0.92f}, blue[3] = {0.35f, 0.60f, 1.0f}, green[3] = {0.40f, 0.85f, 0.40f};
    const float amber[3] = {1.0f, 0.78f, 0.35f}, red[3] = {0.95f, 0.35f, 0.30f}, grey[3] = {0.55f, 0.57f, 0.62f};
    struct entry {
        const char *name;
        std::function<void(icon &)> draw;
    };
    // The draw functions hold references to the colours above, so the table must not outlive this
    // call.
    std::vector<entry> icons = {
        {"info",
         [&](icon &i) {
             i.fill([](float x, float y) { return disc(x, y, 32, 32, 24); }, blue);
             i.fill([](float x, float y) { return disc(x, y, 32, 19, 4) || box(x, y, 28.5f, 27, 35.5f, 48); }, white);
         }},
        {"menu",
         [&](icon &i) {
             i.fill([](float x, float y) { return box(x, y, 12, 16, 52, 22) || box(x, y, 12, 29, 52, 35) || box(x, y, 12, 42, 52, 48); }, amber);
         }},
        {"action",
         [&](icon &i) {
             // A triangle pointing right: its half height shrinks from 18 at x = 20 to 0 at x =
             // 50.
             i.fill([](float x, float y) { return x >= 20 && x <= 50 && fabsf(y - 32) <= (50 - x) * 0.6f; }, green);
         }},
        {"radio_off", [&](icon &i) { i.fill([](float x, float y) { return ring(x, y, 32, 32, 20, 5); }, grey); }},
        {"radio_on",
         [&](icon &i) {
             i.fill([](float x, float y) { return ring(x, y, 32, 32, 20, 5); }, grey);
             // Radius 10 inside a ring that starts at 15 leaves a gap of 5 pixels.
             i.fill([](float x, float y) { return disc(x, y, 32, 32, 10); }, green);
         }},
        {"checkbox_off",
         [&](icon &i) {
             i.fill([](float x, float y) { return box(x, y, 13, 13, 51, 51) && !box(x, y, 18, 18, 46, 46); }, grey);
         }},
        {"checkbox_on",
         [&](icon &i) {
             i.fill([](float x, float y) { return box(x, y, 13, 13, 51, 51) && !box(x, y, 18, 18, 46, 46); }, grey);
             // Both strokes share the point (29, 42), the low corner of the tick.
             i.fill([](float x, float y) { return stroke(x, y, 21, 33, 29, 42, 7) || stroke(x, y, 29, 42, 44, 21, 7); }, green);
         }},
        {"server",
         [&](icon &i) {
             for (int k = 0; k < 3; k++) {
                 // Tops at 12, 26 and 40 with bars 11 high leave gaps of 3.
                 float top = 12 + k * 14;
                 i.fill([top](float x, float y) { return box(x, y, 12, top, 52, top + 11); }, grey);
                 i.fill([top](float x, float y) { return disc(x, y, 45, top + 5.5f, 2.5f); }, green);
             }
         }},
        {"exit",
         [&](icon &i) {
             i.fill([](float x, float y) { return stroke(x, y, 18, 18, 46, 46, 8) || stroke(x, y, 46, 18, 18, 46, 8); }, red);
         }},
    };
    for (entry &e : icons) {
        icon img = background();
        e.draw(img);
        // Stops at the first failure; icons already written stay on disk.
        if (!writejpeg(dir + "/" + e.name + ".jpg", img)) return false;
    }
    return true;
}

} // namespace menuicons

#endif
