// Rasterises the default bitmap font from a TrueType file: genfont <font.ttf> <source root>
// Writes data/font.png (white, coverage in alpha) and data/font.cfg (the font and fontchar lines).
// Glyph cells are one line high and one advance wide less the pixel of spacing the engine adds after
// every glyph, so text drawn with the font keeps the typeface's own spacing.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "pngwrite.h"

namespace {

const int PIXELSIZE = 52;  // em size in pixels
const int LINEHEIGHT = 64; // the font's default height: one console line
const int PADDING = 2;     // transparent pixels between cells, so mipmaps do not bleed
const int FIRSTCHAR = 33, LASTCHAR = 126;

struct cell {
    int x, y, w, h;
};

int nextpow2(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: genfont <font.ttf> <source root>\n");
        return 2;
    }
    FT_Library ft;
    FT_Face face;
    if (FT_Init_FreeType(&ft) || FT_New_Face(ft, argv[1], 0, &face) || FT_Set_Pixel_Sizes(face, 0, PIXELSIZE)) {
        fprintf(stderr, "genfont: cannot load %s\n", argv[1]);
        return 1;
    }
    int ascender = int(face->size->metrics.ascender >> 6);
    int descender = int(-face->size->metrics.descender >> 6);
    // The line's spare pixels go half above the ascender, half below the descender.
    int baseline = (LINEHEIGHT - ascender - descender) / 2 + ascender;

    if (FT_Load_Char(face, ' ', FT_LOAD_DEFAULT)) {
        fprintf(stderr, "genfont: %s has no space\n", argv[1]);
        return 1;
    }
    int spacewidth = int(face->glyph->advance.x >> 6);

    const int atlasw = 512;
    std::vector<cell> cells;
    std::vector<std::vector<uint8_t>> coverage; // per glyph, w x h
    int x = 0, y = 0;
    for (int c = FIRSTCHAR; c <= LASTCHAR; c++) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER)) {
            fprintf(stderr, "genfont: cannot render character %d\n", c);
            return 1;
        }
        FT_GlyphSlot g = face->glyph;
        int advance = int(g->advance.x >> 6);
        cell k;
        k.w = advance > 1 ? advance - 1 : 1;
        k.h = LINEHEIGHT;
        if (x + k.w > atlasw) {
            x = 0;
            y += LINEHEIGHT + PADDING;
        }
        k.x = x;
        k.y = y;
        x += k.w + PADDING;

        // Ink that would stick out of the cell is moved in where there is room, else clipped.
        const FT_Bitmap &b = g->bitmap;
        int left = g->bitmap_left;
        if (left + int(b.width) > k.w) left = k.w - int(b.width);
        if (left < 0) left = 0;
        int top = baseline - g->bitmap_top;
        std::vector<uint8_t> ink(size_t(k.w) * k.h, 0);
        for (int by = 0; by < int(b.rows); by++)
            for (int bx = 0; bx < int(b.width); bx++) {
                int px = left + bx, py = top + by;
                if (px < 0 || px >= k.w || py < 0 || py >= k.h) continue;
                ink[size_t(py) * k.w + px] = b.buffer[by * b.pitch + bx];
            }
        cells.push_back(k);
        coverage.push_back(ink);
    }
    int atlash = nextpow2(y + LINEHEIGHT);

    std::vector<uint8_t> rgba(size_t(atlasw) * atlash * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255, rgba[i + 3] = 0;
    for (size_t i = 0; i < cells.size(); i++) {
        const cell &k = cells[i];
        for (int py = 0; py < k.h; py++)
            for (int px = 0; px < k.w; px++) rgba[(size_t(k.y + py) * atlasw + k.x + px) * 4 + 3] = coverage[i][size_t(py) * k.w + px];
    }

    std::string text;
    text += "// the fonts; start-up makes the one named default current\n";
    text += "// written by tools/genfont from ";
    text += face->family_name ? face->family_name : "a TrueType font";
    text += ": the build makes it again, so do not edit it\n";
    text += "// font name texture defaultwidth defaultheight offsetx offsety offsetw offseth\n";
    text += "// fontchar x y w h: the next character from 33 on\n\n";
    char line[128];
    snprintf(line, sizeof(line), "font default \"data/font.png\" %d %d 0 0 0 0\n", spacewidth, LINEHEIGHT);
    text += line;
    for (size_t i = 0; i < cells.size(); i++) {
        int c = FIRSTCHAR + int(i);
        snprintf(line, sizeof(line), "fontchar %d %d %d %d // %c\n", cells[i].x, cells[i].y, cells[i].w, cells[i].h, c);
        text += line;
    }

    FT_Done_Face(face);
    FT_Done_FreeType(ft);

    std::string datadir = std::string(argv[2]) + "/data";
    mkdir(datadir.c_str(), 0755);
    if (!pngwrite::writepng(datadir + "/font.png", atlasw, atlash, 4, rgba)) {
        fprintf(stderr, "genfont: could not write %s/font.png\n", datadir.c_str());
        return 1;
    }
    if (!pngwrite::writefile(datadir + "/font.cfg", text.data(), text.size())) {
        fprintf(stderr, "genfont: could not write %s/font.cfg\n", datadir.c_str());
        return 1;
    }
    return 0;
}
