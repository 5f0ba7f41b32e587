/*
 * Runs the normal map script commands and the TGA writer on tiny generated images and compares the
 * results byte for byte with files built by hand. Each test gets a fresh temporary home directory
 * from the fixture, writes its inputs there, runs a command through the script interpreter and
 * reads the output back. Some results are also decoded by the engine's image loader and, where
 * installed, by ImageMagick, so that a mistake shared by writer and expectation still shows. The
 * rest covers missing inputs, failed writes and refused target paths, where existing files must
 * stay as they were.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tools/pngwrite.h"
#include "consolecapture.h"
#include "core/command.h"
#include "core/files.h"
#include "filesizelimit.h"
#include "render/render.h"

namespace fs = std::filesystem;

namespace {

typedef std::vector<unsigned char> bytes;

bytes readbytes(const std::string &path) {
    // A file that cannot be opened yields an empty vector, so a missing output shows up as a
    // failed comparison.
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes tgaheader(int w, int h) {
    // Type 2 is uncompressed true colour; width and height are stored low byte first. Byte 17
    // stays 0, which means no alpha bits and a bottom-left origin, hence the bottom-first rows
    // elsewhere.
    bytes b(18, 0);
    b[2] = 2;
    b[12] = w & 0xFF, b[13] = w >> 8, b[14] = h & 0xFF, b[15] = h >> 8, b[16] = 24;
    return b;
}

// The file a correct writer makes of top-first RGB rows: the header, then BGR rows bottom first.
bytes expectedtga(int w, int h, const bytes &rgb) {
    bytes b = tgaheader(w, h);
    for (int y = h - 1; y >= 0; y--)
        for (int x = 0; x < w; x++) {
            const unsigned char *p = &rgb[(y * w + x) * 3];
            b.push_back(p[2]), b.push_back(p[1]), b.push_back(p[0]);
        }
    return b;
}

// Pixels as a real image reader sees them: RGB rows top first, or empty when it cannot read the file.
bytes imagemagickrgb(const std::string &path, std::string &geometry) {
    bytes out;
    std::string cmd = "identify -format '%w %h %z' '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    // If identify prints nothing, the geometry ends up as an empty string instead of leftover
    // buffer contents.
    char line[256] = "";
    if (!fgets(line, sizeof(line), p)) line[0] = 0;
    pclose(p);
    geometry = line;
    // The rgb: output has no header, just three bytes per pixel, so it can be compared directly
    // with a pixel vector.
    cmd = "convert '" + path + "' -auto-orient -depth 8 rgb:- 2>/dev/null";
    p = popen(cmd.c_str(), "r");
    if (!p) return out;
    // Must be an int: in a char, a pixel byte of 255 could be taken for EOF and cut the image
    // short.
    int c;
    while ((c = fgetc(p)) != EOF) out.push_back((unsigned char)c);
    pclose(p);
    return out;
}

bool haveimagemagick() { return system("identify -version >/dev/null 2>&1") == 0 && system("convert -version >/dev/null 2>&1") == 0; }

// Rows top first through the engine's own loader (SDL_image underneath), as RGB.
bytes enginergb(const char *name, int &w, int &h) {
    bytes out;
    SDL_Surface *s = readimage(name);
    // On failure w and h are left untouched, so a caller that reads them afterwards has to
    // initialise them.
    if (!s) return out;
    w = s->w, h = s->h;
    int n = s->format->BytesPerPixel;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++) {
            // Rows are found by pitch because SDL may pad them; the alpha byte of a 4-byte pixel
            // is skipped by stepping n bytes.
            const unsigned char *p = static_cast<unsigned char *>(s->pixels) + y * s->pitch + x * n;
            // Surfaces with fewer than three bytes per pixel have their first byte repeated as
            // grey.
            for (int k = 0; k < 3; k++) out.push_back(n >= 3 ? p[k] : p[0]);
        }
    SDL_FreeSurface(s);
    return out;
}

struct NormalMapTools : testing::Test {
    fs::path home;
    fixedstring savedhome;

    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kmnormalXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home = tmpl;
        // The old home has to be saved before usehomedir replaces it, as TearDown copies it back
        // for the tests that follow.
        copystring(savedhome, homedir);
        usehomedir(tmpl);
    }
    void TearDown() override {
        copystring(homedir, savedhome);
        fs::remove_all(home);
    }
    void writepng(const char *name, int w, int h, int channels, const bytes &px) {
        // A failed assertion here returns only from this helper; the calling test carries on and
        // then fails on its own checks.
        ASSERT_TRUE(pngwrite::writepng((home / name).string(), w, h, channels, px));
    }
    std::string at(const char *name) const { return (home / name).string(); }
};

bytes solid(int w, int h, std::initializer_list<unsigned char> px) {
    bytes b;
    for (int i = 0; i < w * h; i++) b.insert(b.end(), px);
    return b;
}

} // namespace

TEST_F(NormalMapTools, flipinvertsgreenandwritesbgrbottomfirst) {
    writepng("flat.png", 2, 2, 3, solid(2, 2, {128, 200, 255}));
    runscript("flipnormalmapy flipped.tga flat.png");
    bytes expect = tgaheader(2, 2);
    // Green 200 becomes 255 - 200 = 55, and RGB {128, 55, 255} is stored as BGR {255, 55, 128}.
    for (int i = 0; i < 4; i++) expect.insert(expect.end(), {255, 55, 128});
    EXPECT_EQ(readbytes(at("flipped.tga")), expect);
}

// Width 3 at 24 bits gives padded rows (pitch 12, not 9); distinct pixels show row order and pitch.
TEST_F(NormalMapTools, flipreadsrowsbypitchandanydepth) {
    const int w = 3, h = 2;
    bytes rgb;
    for (int i = 0; i < w * h; i++) rgb.insert(rgb.end(), {(unsigned char)(10 * i), (unsigned char)(20 + i), (unsigned char)(200 - i)});
    bytes flipped = rgb;
    // Green is the second byte of each triple, so the walk starts at 1; the first pixel's 20
    // becomes 235.
    for (size_t i = 1; i < flipped.size(); i += 3) flipped[i] = 255 - flipped[i];
    bytes expect = expectedtga(w, h, flipped);

    writepng("rgb.png", w, h, 3, rgb);
    bytes rgba;
    // The alpha of 77 must not reach the output: both inputs are held to the same 24-bit file.
    for (int i = 0; i < w * h; i++) rgba.insert(rgba.end(), {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 77});
    writepng("rgba.png", w, h, 4, rgba);

    for (const char *in : {"rgb.png", "rgba.png"}) {
        SCOPED_TRACE(in);
        // Without this, the second input could pass on the file left by the first.
        fs::remove(at("out.tga"));
        runscript((std::string("flipnormalmapy out.tga ") + in).c_str());
        EXPECT_EQ(readbytes(at("out.tga")), expect);
    }
}

TEST_F(NormalMapTools, outputopensinrealimagereaders) {
    const int w = 5, h = 3;
    bytes rgb;
    for (int i = 0; i < w * h; i++) rgb.insert(rgb.end(), {(unsigned char)(17 * i), (unsigned char)(250 - 9 * i), (unsigned char)(3 * i + 1)});
    writepng("src.png", w, h, 3, rgb);
    // The test never creates "sub", so reading the file back also shows that the command makes the
    // directory.
    runscript("flipnormalmapy sub/out.tga src.png");
    bytes flipped = rgb;
    for (size_t i = 1; i < flipped.size(); i += 3) flipped[i] = 255 - flipped[i];

    int rw = 0, rh = 0;
    EXPECT_EQ(enginergb("sub/out.tga", rw, rh), flipped);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);

    // The skip leaves the test at once, so the engine's own checks come first and run on every
    // machine.
    if (!haveimagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
    std::string geometry;
    EXPECT_EQ(imagemagickrgb(at("sub/out.tga"), geometry), flipped);
    EXPECT_EQ(geometry, "5 3 8");
}

TEST_F(NormalMapTools, mergeweightssecondmaptwiceandreplacesit) {
    writepng("first.png", 1, 1, 3, {255, 128, 128});
    // The second map is a TGA itself, as written by these tools.
    const unsigned char up[3] = {128, 128, 255};
    ASSERT_TRUE(writetgafile("second.tga", 1, 1, 24, up));
    runscript("mergenormalmaps first.png second.tga");
    // The inputs point along x and z. With the second counted twice the sum is (1, 0, 2), or
    // (0.447, 0, 0.894) at unit length; 128 + 127 times that is 184.8 and 241.6, matching 184 and
    // 241 once cut to whole bytes.
    EXPECT_EQ(readbytes(at("second.tga")), expectedtga(1, 1, {184, 128, 241}));
    int w, h;
    EXPECT_EQ(enginergb("second.tga", w, h), bytes({184, 128, 241}));
}

TEST_F(NormalMapTools, mergepixels) {
    struct {
        unsigned char first[3], second[3], out[3];
    } cases[] = {
        {{255, 128, 128}, {128, 128, 255}, {184, 128, 241}},
        {{128, 128, 255}, {255, 128, 128}, {241, 128, 184}}, // the second map counts twice, whichever it is
    };
    for (auto &c : cases) {
        unsigned char out[3];
        mergenormalpixel(c.first, c.second, out);
        // The casts print the channel values as numbers; an unsigned char would be streamed as a
        // character.
        EXPECT_EQ(bytes(out, out + 3), bytes(c.out, c.out + 3)) << int(c.first[0]) << "," << int(c.second[0]);
    }
}

// A smaller first map tiles over the second instead of being read past its end (ASan watches).
TEST_F(NormalMapTools, mergesmallerfirstmaptiles) {
    writepng("small.png", 1, 1, 3, {255, 128, 128});
    bytes big = solid(4, 3, {128, 128, 255});
    bytes expectrgb = solid(4, 3, {184, 128, 241});
    ASSERT_TRUE(writetgafile("big.tga", 4, 3, 24, big.data()));
    runscript("mergenormalmaps small.png big.tga");
    // The 1x1 map has to reach all 12 pixels, and the result keeps the second map's 4x3 size.
    EXPECT_EQ(readbytes(at("big.tga")), expectedtga(4, 3, expectrgb));
}

TEST_F(NormalMapTools, mergewithmissinginputleavessecondfile) {
    const unsigned char up[3] = {128, 128, 255};
    ASSERT_TRUE(writetgafile("second.tga", 1, 1, 24, up));
    bytes before = readbytes(at("second.tga"));
    runscript("mergenormalmaps nothere.png second.tga");
    EXPECT_EQ(readbytes(at("second.tga")), before);
    runscript("flipnormalmapy out.tga nothere.png");
    EXPECT_FALSE(fs::exists(at("out.tga")));
}

// On a full disk the map being replaced stays whole, and one line says the new one was not written.
TEST_F(NormalMapTools, fulldiskkeepstheoldfile) {
    const unsigned char up[3] = {128, 128, 255};
    ASSERT_TRUE(writetgafile("second.tga", 1, 1, 24, up));
    bytes before = readbytes(at("second.tga"));
    // Written before the limit applies. Its flipped TGA needs 18 + 64 * 64 * 3 = 12306 bytes, far
    // over the 1024 allowed below.
    writepng("n.png", 64, 64, 3, solid(64, 64, {128, 0, 255}));
    consolecapture con;
    {
        // The inner block ends the guard's life before the capture is finished and the files are
        // read back.
        filesizelimit full(1024);
        runscript("flipnormalmapy second.tga n.png");
    }
    con.finish();
    EXPECT_EQ(readbytes(at("second.tga")), before);
    EXPECT_EQ(con.lines, std::vector<std::string>{"could not write second.tga: File too large"});
    // No partly written temporary file may remain either.
    EXPECT_FALSE(fs::exists(at("second.tga.tmp")));
}

TEST_F(NormalMapTools, refusestargetsoutsidehomeorwithotherextensions) {
    writepng("n.png", 2, 2, 3, solid(2, 2, {128, 128, 255}));
    fs::create_directories(home / "inner");
    // Built from the unique temporary directory's name, so it is unlikely to match a file that
    // already exists beside it.
    fs::path outside = home.parent_path() / (home.filename().string() + "_outside.tga");
    // Relative climbs out of home, one of them through an existing subdirectory, then an absolute
    // path, then names whose last extension is not .tga, including one where x.tga is only a
    // directory part.
    const std::string targets[] = {"../x.tga", "inner/../../x.tga", outside.string(), "x.png", "x", "x.tga/y", "x.TGA.cfg"};
    for (const std::string &t : targets) {
        SCOPED_TRACE(t);
        // A new capture for each target, so an earlier refusal cannot satisfy a later check.
        consolecapture cap;
        runscript(("flipnormalmapy \"" + t + "\" n.png").c_str());
        cap.finish();
        EXPECT_NE(cap.out.find("can only write .tga files inside the home directory: "), std::string::npos) << cap.out;
    }
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(home.parent_path() / "x.tga"));
    size_t files = 0;
    // Directories such as "inner" add 0, so only n.png should be counted.
    for (auto &e : fs::recursive_directory_iterator(home)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the input is there";

    // Merging writes over its second file, so a second file of another kind is refused too.
    bytes before = readbytes(at("n.png"));
    consolecapture cap;
    runscript("mergenormalmaps n.png n.png");
    cap.finish();
    EXPECT_NE(cap.out.find("can only write .tga files inside the home directory: n.png"), std::string::npos) << cap.out;
    EXPECT_EQ(readbytes(at("n.png")), before);

    // The extension is accepted in upper case too.
    runscript("flipnormalmapy ok.TGA n.png");
    EXPECT_TRUE(fs::exists(at("ok.TGA")));
}

// The writer's 32-bit form: BGRA with 8 alpha bits in the descriptor, as readers expect.
TEST_F(NormalMapTools, thirtytwobitfileskeepalpha) {
    const unsigned char rgba[2 * 4] = {10, 20, 30, 40, 200, 150, 100, 255};
    ASSERT_TRUE(writetgafile("alpha.tga", 2, 1, 32, rgba));
    bytes expect(18, 0);
    expect[2] = 2, expect[12] = 2, expect[14] = 1, expect[16] = 32, expect[17] = 8;
    expect.insert(expect.end(), {30, 20, 10, 40, 100, 150, 200, 255});
    EXPECT_EQ(readbytes(at("alpha.tga")), expect);
    SDL_Surface *s = readimage("alpha.tga");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->format->BytesPerPixel, 4);
    // With a single row the 8 bytes are contiguous, so pitch plays no part; the loader must give
    // back the original RGBA order.
    EXPECT_EQ(bytes((unsigned char *)s->pixels, (unsigned char *)s->pixels + 8), bytes(rgba, rgba + 8));
    SDL_FreeSurface(s);
}
