// Lightmap pages: packer, page choice, dedupe, unlit texels, storage reset, flat lighting, upload, dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/files.h"
#include "fakeentities.h"
#include "fakegameclient.h"
#include "game/game.h"
#include "glwindow.h"
#include "render/render.h"
#include "world/entity.h"
#include "world/lightmap.h"
#include "world/mapfile.h"
#include "world/worldcommands.h"

namespace {

// Tests lightmap storage from the bottom up: the rectangle packer on a bare tree, then pages of
// blocks, then their textures and the BMP dumps. In the page tests block() fills the global
// working buffers, storelmblock or storesurfacelightmap copies them into a page of lmsheets, and
// buildlmtextures turns the pages into textures. Returned ids are the page index plus 6, since ids
// 0 to 5 are reserved textures. The pages, the hash and several settings are globals, so the
// fixtures reset the storage around each test; the upload fixture adds a GL window on top.
struct insertcase {
    int w, h;
    bool fits;
    int x, y;
};

// Each sequence starts from an empty page.
struct packcase {
    const char *what;
    std::vector<insertcase> steps;
    int rootextent; // after the last step
};

TEST(lightmappacker, SequencesFromAnEmptyPage) {
    // In these cases the root's free extent matches the shorter side of the largest free
    // rectangle. Two 128 blocks share the top strip and leave 512 by 384, hence 384; after 256x512
    // and 256x100 the rest is 256 by 412, hence 256. A rejected request leaves it unchanged, as
    // 513x1 shows.
    const packcase cases[] = {
        {"two full blocks side by side", {{128, 128, true, 0, 0}, {128, 128, true, 128, 0}}, 384},
        {"whole page then nothing", {{512, 512, true, 0, 0}, {1, 1, false, 0, 0}}, 0},
        {"too wide", {{513, 1, false, 0, 0}}, 512},
        {"two halves fill it", {{512, 256, true, 0, 0}, {512, 256, true, 0, 256}, {1, 1, false, 0, 0}}, 0},
        {"tall strip then the rest", {{1, 512, true, 0, 0}, {511, 512, true, 1, 0}}, 0},
        {"narrow request goes by the height side", {{256, 512, true, 0, 0}, {256, 100, true, 256, 0}, {300, 1, false, 0, 0}}, 256},
        {"small blocks in a row", {{4, 4, true, 0, 0}, {4, 4, true, 4, 0}, {4, 4, true, 8, 0}}, 508},
    };
    for (const packcase &c : cases) {
        packcell root;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const insertcase &s = c.steps[i];
            int x = -1, y = -1;
            bool ok = packinsert(root, s.w, s.h, x, y);
            EXPECT_EQ(ok, s.fits) << c.what << " step " << i;
            // The position means something only after a successful insert, so x and y are compared
            // just when the block was both placed and expected to fit.
            if (ok && s.fits) {
                EXPECT_EQ(x, s.x) << c.what << " step " << i;
                EXPECT_EQ(y, s.y) << c.what << " step " << i;
            }
        }
        EXPECT_EQ(root.freeextent, c.rootextent) << c.what;
        if (!root.freeextent) {
            // a full tree collapses into a full leaf
            EXPECT_EQ(root.child[0], nullptr) << c.what;
            EXPECT_EQ(root.child[1], nullptr) << c.what;
        }
        // Trees that are not full still own child nodes on the heap. freepacktree releases them
        // and clears the root's pointers, so the root can go out of scope.
        freepacktree(root);
        EXPECT_EQ(root.child[0], nullptr);
    }
}

TEST(lightmappacker, ExactLeafClosesWithoutChildren) {
    packcell root;
    int x, y;
    ASSERT_TRUE(packinsert(root, 256, 512, x, y));
    // The first block split the root into a full left half and this free right half. The pointer
    // is good for this check only: the second insert fills the right half, and the node is then
    // freed.
    packcell *right = root.child[1];
    ASSERT_TRUE(right);
    ASSERT_TRUE(packinsert(root, 256, 512, x, y));
    EXPECT_EQ(x, 256);
    // both halves are full: the root freed them
    EXPECT_EQ(root.freeextent, 0);
    EXPECT_EQ(root.child[0], nullptr);
    EXPECT_EQ(root.child[1], nullptr);
}

// Sizes run through 1 to 40 by 1 to 30 in a fixed pattern, so a failure can be repeated. At about
// 318 texels on average, 2000 blocks ask for more than twice the 262144 texels of a page, so some
// inserts must be refused.
TEST(lightmappacker, ManyBlocksNeverOverlap) {
    packcell root;
    std::vector<unsigned char> used(512 * 512, 0);
    int placed = 0;
    for (int i = 0; i < 2000; i++) {
        int w = 1 + (i * 37) % 40, h = 1 + (i * 53) % 30, x, y;
        // A refusal does not end the test, because a smaller block later may still fit into a gap.
        if (!packinsert(root, w, h, x, y)) continue;
        placed++;
        ASSERT_LE(x + w, 512);
        ASSERT_LE(y + h, 512);
        for (int r = y; r < y + h; r++)
            for (int q = x; q < x + w; q++) {
                // Each texel is marked when a block takes it. Meeting a marked one means that two
                // blocks overlap, and the test stops there instead of reporting thousands of
                // texels.
                ASSERT_FALSE(used[r * 512 + q]) << x << "," << y << " " << w << "x" << h;
                used[r * 512 + q] = 1;
            }
    }
    EXPECT_GT(placed, 100);
    freepacktree(root);
}

// Pages, the hash and the header ambient are shared state: each test starts and ends empty.
struct lightmappages : testing::Test {
    int savedcompress = 3, savedambient = 25, savednolights = 0;
    unsigned char savedheaderambient = 0;
    // The storage is emptied before the globals are changed, so pages left by other code cannot
    // shift the ids. The header ambient of 25 is the value the unlit texel tests later find in the
    // pages.
    void SetUp() override {
        resetlmstorage();
        savedcompress = lightcompress;
        savedambient = ambient;
        savednolights = nolights;
        savedheaderambient = worldheader.ambient;
        worldheader.ambient = 25;
        nolights = 0;
    }
    void TearDown() override {
        resetlmstorage();
        lightcompress = savedcompress;
        ambient = savedambient;
        nolights = savednolights;
        worldheader.ambient = savedheaderambient;
    }
    // The working block: w x h of one colour (and direction).
    static void block(int w, int h, unsigned char r, unsigned char g, unsigned char b, bool bump = false, unsigned char dz = 255) {
        // Fills globals and stores nothing: the size, the bump flag and the two buffers are what
        // the following store call reads. The same block can therefore be stored several times
        // without filling it again.
        lmwidth = w;
        lmheight = h;
        bumpsurface = bump;
        for (int i = 0; i < w * h; i++) {
            lumelbuffer[i * 3] = r;
            lumelbuffer[i * 3 + 1] = g;
            lumelbuffer[i * 3 + 2] = b;
            // Directions are packed as bytes with 128 near zero, so (128, 128, 255) points
            // straight out of the surface. A test lowers dz to make a direction that differs or
            // that flattens darker.
            lumeldirs[i * 3] = 128;
            lumeldirs[i * 3 + 1] = 128;
            lumeldirs[i * 3 + 2] = dz;
        }
    }
    // Pages are 512 texels wide with 3 bytes each, row by row. The pointer leads into the page's
    // own storage and is of no use after resetlmstorage.
    static const unsigned char *texel(int page, int x, int y) { return &lmsheets[page].texels[(y * 512 + x) * 3]; }
};

TEST_F(lightmappages, BlocksGoIntoTheFirstPageOfTheirType) {
    int x, y;
    block(128, 128, 200, 100, 50);
    // Id 6 is page 0. The checks below read the block's last texel and the one just right of it,
    // which shows that the copy covers the whole block and stops at its edge.
    EXPECT_EQ(storelmblock(LM_PLAIN, x, y), 6);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(texel(0, 127, 127)[0], 200);
    EXPECT_EQ(texel(0, 128, 0)[0], 0);
    // a bump block never shares a plain page: two new pages, colour then direction
    block(4, 2, 10, 20, 30, true, 200);
    // Returns the id of the colour page; the direction page is the one right after it and takes
    // the same block position. That is why both pages count one lightmap and 4 * 2 = 8 texels.
    EXPECT_EQ(storelmblock(LM_BUMPCOLOUR, x, y), 7);
    ASSERT_EQ(lmsheets.length(), 3);
    EXPECT_EQ(lmsheets[1].type, LM_BUMPCOLOUR);
    EXPECT_EQ(lmsheets[2].type, LM_BUMPDIR);
    EXPECT_EQ(texel(1, x + 3, y + 1)[2], 30);
    EXPECT_EQ(texel(2, x + 3, y + 1)[2], 200);
    EXPECT_EQ(lmsheets[1].lightmaps, 1);
    EXPECT_EQ(lmsheets[2].lightmaps, 1);
    EXPECT_EQ(lmsheets[2].texelsused, 8);
    // the plain page still has room
    block(128, 128, 1, 1, 1);
    // The search goes by type from the first page on, so page 0 is used again although two newer
    // pages lie behind it.
    EXPECT_EQ(storelmblock(LM_PLAIN, x, y), 6);
    EXPECT_EQ(x, 128);
    EXPECT_EQ(lmsheets[0].lightmaps, 2);
    EXPECT_EQ(lmsheets[0].texelsused, 2 * 128 * 128);
}

TEST_F(lightmappages, FullBumpPageAppendsAPair) {
    int x, y;
    block(128, 128, 9, 9, 9, true);
    // Sixteen blocks of 128 by 128 cover a 512 by 512 page exactly, so the seventeenth forces a
    // new pair at pages 2 and 3, whose colour page has id 8.
    for (int i = 0; i < 16; i++) EXPECT_EQ(storelmblock(LM_BUMPCOLOUR, x, y), 6);
    EXPECT_EQ(lmsheets.length(), 2);
    EXPECT_EQ(storelmblock(LM_BUMPCOLOUR, x, y), 8);
    ASSERT_EQ(lmsheets.length(), 4);
    EXPECT_EQ(lmsheets[2].type, LM_BUMPCOLOUR);
    EXPECT_EQ(lmsheets[3].type, LM_BUMPDIR);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // a direction page is never packed on its own
    block(1, 1, 1, 2, 3);
    // The four existing pages belong to bump pairs, and direction page 3 is mostly empty. A plain
    // block still gets a page of its own, index 4 and so id 10.
    EXPECT_EQ(storelmblock(LM_PLAIN, x, y), 10);
}

// storesurfacelightmap first looks for an equal block already stored and reuses its place. Sharing
// needs the same texels and the same kind of surface, and a block size within lightcompress, where
// 0 switches it off.
TEST_F(lightmappages, SmallIdenticalBlocksAreShared) {
    struct dedupecase {
        const char *what;
        int compress;
        bool firstbump, secondbump;
        unsigned char secondred;
        bool shared;
    } cases[] = {
        {"identical plain 2x2", 3, false, false, 50, true},
        {"hashing off", 0, false, false, 50, false},
        {"different texels", 3, false, false, 51, false},
        {"plain and bump", 3, false, true, 50, false},
        {"identical bump", 3, true, true, 50, true},
    };
    for (const dedupecase &c : cases) {
        resetlmstorage();
        lightcompress = c.compress;
        facelight a{}, b{};
        block(2, 2, 50, 60, 70, c.firstbump);
        storesurfacelightmap(c.firstbump, a);
        block(2, 2, c.secondred, 60, 70, c.secondbump);
        storesurfacelightmap(c.secondbump, b);
        // Sharing shows as the same position on the same page. The id has to be compared as well,
        // because a plain and a bump block can both sit at (0, 0) of different pages.
        bool same = a.x == b.x && a.y == b.y && a.lmid == b.lmid;
        EXPECT_EQ(same, c.shared) << c.what;
    }
    // blocks larger than lightcompress are never hashed
    resetlmstorage();
    lightcompress = 3;
    facelight a{}, b{};
    // A side of 4 exceeds the limit of 3, so two equal blocks are stored twice, next to each
    // other.
    block(4, 4, 1, 1, 1);
    storesurfacelightmap(false, a);
    storesurfacelightmap(false, b);
    EXPECT_NE(a.x, b.x);
}

// The colours are equal and the directions differ only in z, 255 against 200. A comparison of
// colour alone would give the second surface the wrong directions.
TEST_F(lightmappages, BumpDedupeComparesDirections) {
    facelight a{}, b{};
    block(2, 2, 50, 60, 70, true, 255);
    storesurfacelightmap(true, a);
    block(2, 2, 50, 60, 70, true, 200);
    storesurfacelightmap(true, b);
    EXPECT_FALSE(a.x == b.x && a.y == b.y);
}

TEST_F(lightmappages, UnlitTexels) {
    int x, y;
    block(1, 1, 200, 200, 200);
    storelmblock(LM_PLAIN, x, y);
    block(1, 1, 200, 200, 200, true);
    storelmblock(LM_BUMPCOLOUR, x, y);
    // The loop passes the direction page too. Reserving on colour page 1 already wrote the
    // matching direction into page 2, so the call for page 2 itself must add nothing.
    for (int i = 0; i < lmsheets.length(); i++) reserveunlittexel(i);
    // The block took (0, 0), so the reserved texel is the next one, at (1, 0). It holds the header
    // ambient of 25 and counts as a lightmap, which makes two on the page.
    EXPECT_EQ(lmsheets[0].unlitx, 1);
    EXPECT_EQ(lmsheets[0].unlity, 0);
    EXPECT_EQ(texel(0, 1, 0)[1], 25);
    EXPECT_EQ(lmsheets[0].lightmaps, 2);
    EXPECT_EQ(lmsheets[1].unlitx, 1);
    EXPECT_EQ(texel(2, 1, 0)[2], 255);
    EXPECT_EQ(texel(2, 1, 0)[0], 128);
    EXPECT_EQ(lmsheets[2].unlitx, -1);
    EXPECT_EQ(lmsheets[2].unlity, -1);
    EXPECT_EQ(lmsheets[2].lightmaps, 2); // its bump block and the unlit direction
    // a full page has none
    resetlmstorage();
    block(128, 128, 1, 1, 1);
    // Sixteen blocks leave no free texel. The reservation then fails quietly, and -1 remains as
    // the sign that the page has none.
    for (int i = 0; i < 16; i++) storelmblock(LM_PLAIN, x, y);
    reserveunlittexel(0);
    EXPECT_EQ(lmsheets[0].unlitx, -1);
}

// Closing marks the page full although it holds a single 2x2 block. Even an identical block must
// go to a new page, id 7, since the hash that could have found the old one is cleared with the
// packers.
TEST_F(lightmappages, ClosedPagesAreNeverPackedAgain) {
    int x, y;
    facelight a{}, b{};
    block(2, 2, 5, 5, 5);
    storesurfacelightmap(false, a);
    closelmpackers();
    EXPECT_EQ(lmsheets[0].root.freeextent, 0);
    storesurfacelightmap(false, b); // the hash went with the packers
    EXPECT_EQ(b.lmid, 7);
    EXPECT_EQ(storelmblock(LM_PLAIN, x, y), 7);
}

TEST_F(lightmappages, ResetEmptiesEverything) {
    int x, y;
    facelight a{}, b{};
    block(2, 2, 5, 5, 5);
    storesurfacelightmap(false, a);
    block(128, 128, 5, 5, 5, true);
    for (int i = 0; i < 40; i++) storelmblock(LM_BUMPCOLOUR, x, y);
    // Gives one page a converted copy, so the reset also meets a page that carries one. The test
    // keeps no pointer to it and does not free it itself.
    lmsheets[1].converted = new unsigned char[LM_PAGEBYTES];
    int capacity = lmsheets.alen;
    resetlmstorage();
    EXPECT_EQ(lmsheets.length(), 0);
    // The array is emptied but keeps its allocation, so a rebuild can add pages without growing it
    // again.
    EXPECT_EQ(lmsheets.alen, capacity);
    // nothing in the hash points into the freed pages
    block(2, 2, 5, 5, 5);
    // The block equals the first one stored in this test. A hash entry that survived the reset
    // would hand out a place on a page that is gone; a lightmap count of 1 shows that it was
    // really stored again.
    storesurfacelightmap(false, b);
    EXPECT_EQ(b.lmid, 6);
    EXPECT_EQ(lmsheets[0].lightmaps, 1);
    resetlmstorage();
    resetlmstorage();
    EXPECT_EQ(lmsheets.length(), 0);
}

// These pages carry no reserved texel, so buildlmtextures has to find a black one near the top. It
// remembers the column and overwrites the texel with the header ambient of 25.
TEST_F(lightmappages, OlderPagesFindAnUnlitTexel) {
    struct unlitcase {
        const char *what;
        int black; // column of the only black texel of rows 0-1, -1 for none
        int type;
        int wantx;
    } cases[] = {
        {"plain, black at 3", 3, LM_PLAIN, 3},
        {"plain, all lit", -1, LM_PLAIN, -1},
        {"bump colour pair", 7, LM_BUMPCOLOUR, 7},
        {"lone direction page", 3, LM_BUMPDIR, -1},
    };
    for (const unlitcase &c : cases) {
        resetlmstorage();
        int p = newlmsheet(c.type);
        // A bump colour page must be followed directly by its direction page, because the pair is
        // found by index. The found texel also gets an outward direction there.
        if (c.type == LM_BUMPCOLOUR) newlmsheet(LM_BUMPDIR);
        memset(lmsheets[p].texels, 99, LM_PAGEBYTES);
        if (c.black >= 0) memset(&lmsheets[p].texels[c.black * 3], 0, 3);
        // With the packer closed there is no free space to reserve from, so the only way to an
        // unlit texel is a black one among the existing texels.
        closepacker(lmsheets[p]);
        buildlmtextures();
        EXPECT_EQ(lmsheets[p].unlitx, c.wantx) << c.what;
        if (c.wantx >= 0) {
            EXPECT_EQ(lmsheets[p].unlity, 0) << c.what;
            EXPECT_EQ(texel(p, c.wantx, 0)[0], 25) << c.what;
            if (c.type == LM_BUMPCOLOUR) {
                EXPECT_EQ(texel(p + 1, c.wantx, 0)[2], 255) << c.what;
            }
        }
    }
}

TEST_F(lightmappages, FlatLightingLightsEntitiesFromAbove) {
    struct entlist : fakeentities {} list;
    worldentity e;
    e.lightcolor = vec(0.2f, 0.3f, 0.4f);
    e.lightdir = vec(1, 0, 0);
    list.ents.add(&e);
    icliententities *was = cliententities;
    cliententities = &list;
    // The first pass is flat because there are no pages, the second has nolights set as well. The
    // colour is cleared in between, so the second pass cannot succeed on the first one's result.
    for (int nl = 0; nl < 2; nl++) {
        nolights = nl;
        e.lightcolor = vec(0, 0, 0);
        buildlmtextures(); // no pages: flat
        EXPECT_TRUE(e.lightcolor.x == 1 && e.lightcolor.y == 1 && e.lightcolor.z == 1) << nl;
        EXPECT_TRUE(e.lightdir.x == 0 && e.lightdir.y == 0 && e.lightdir.z == 1) << nl;
    }
    // The list and the entity are locals of this test, so the global has to point elsewhere before
    // they go out of scope.
    cliententities = was;
}

// GL: what the textures hold after an upload.
struct lightmapupload : lightmappages {
    glwindow win;
    // gtest runs TearDown after a skipped SetUp as well. The initial values give it something
    // defined to write back when there was no display and nothing had been saved.
    int savedshaderpath = 0, savedconvert = 1;
    void SetUp() override {
        lightmappages::SetUp();
        if (!win.open(64, 64)) GTEST_SKIP() << "no display";
        savedshaderpath = shaderpath;
        savedconvert = convertlms;
    }
    void TearDown() override {
        shaderpath = savedshaderpath;
        convertlms = savedconvert;
        win.close();
        lightmappages::TearDown();
    }
    // Size and first texel of lightmap id's texture.
    static std::vector<unsigned char> texture(int id, int &w, int &h) {
        glBindTexture(GL_TEXTURE_2D, lightmapglids[id]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        // Three bytes more than the image needs, so reading the first texel stays within the
        // buffer even when the texture has size 0.
        std::vector<unsigned char> t(size_t(w) * h * 3 + 3);
        // By default GL pads rows to a multiple of 4 bytes when reading back. The tests index rows
        // as width * 3 bytes, so padding has to be off.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, t.data());
        return t;
    }
};

TEST_F(lightmapupload, PagesAndReservedTextures) {
    int x, y;
    block(128, 128, 200, 100, 50);
    storelmblock(LM_PLAIN, x, y);
    // A direction z of 191 gives 2 * 191 - 255 = 127, and 100 * 127 / 255 is 49 in whole numbers,
    // the red value expected below.
    block(2, 2, 100, 100, 100, true, 191); // k = 127: colour about halved when flattened
    storelmblock(LM_BUMPCOLOUR, x, y);
    ambient = 30;
    shaderpath = 0;
    convertlms = 1;
    buildlmtextures();
    ASSERT_GE(lightmapglids.length(), 9);
    const unsigned char reserved[6][3] = {{30, 30, 30}, {128, 128, 255}, {128, 128, 128}, {128, 128, 255}, {0, 0, 0}, {128, 128, 255}};
    int w, h;
    for (int id = 0; id < 6; id++) {
        std::vector<unsigned char> t = texture(id, w, h);
        EXPECT_EQ(w, 1) << id;
        EXPECT_EQ(t[0], reserved[id][0]) << id;
        EXPECT_EQ(t[2], reserved[id][2]) << id;
    }
    std::vector<unsigned char> t = texture(6, w, h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(t[0], 200);
    EXPECT_EQ(t[(127 * 512 + 127) * 3 + 2], 50);
    t = texture(7, w, h);
    EXPECT_EQ(t[0], 100 * 127 / 255); // flattened on the fixed path
    EXPECT_EQ(t[3 * 3], 30);          // beyond the block: raised to ambient
    // The flattened texels are kept beside the page's own, which stay untouched. That is what lets
    // the shader path below upload the original 100 again.
    ASSERT_TRUE(lmsheets[1].converted);
    // on a shader path the page's own texels
    shaderpath = 2;
    buildlmtextures();
    t = texture(7, w, h);
    EXPECT_EQ(t[0], 100);
    // names are kept and reused
    unsigned int first = lightmapglids[6];
    // Names outlive the pages: after a reset id 6 still has the same texture, and flat lighting
    // just gives it new contents.
    resetlmstorage();
    setupflatlighting();
    EXPECT_EQ(lightmapglids[6], first);
}

// The bump pair occupies ids 6 and 7, so odd ids are directions up to there. Directions become
// (128, 128, 255) and the rest mid grey, each shrunk to one texel whatever size the page had.
TEST_F(lightmapupload, FlatLightingIsGreyEverywhere) {
    int x, y;
    block(8, 8, 200, 100, 50, true);
    storelmblock(LM_BUMPCOLOUR, x, y);
    setupflatlighting();
    int w, h;
    for (int id = 0; id < 8; id++) {
        std::vector<unsigned char> t = texture(id, w, h);
        bool dir = id == 1 || id == 3 || id == 5 || id == 7;
        EXPECT_EQ(w, 1) << id;
        EXPECT_EQ(t[0], 128) << id;
        EXPECT_EQ(t[2], dir ? 255 : 128) << id;
    }
    // nolights: no texture is made or changed
    unsigned char red[3] = {255, 0, 0};
    // Red is a marker that neither real nor flat lighting would upload here. Finding it again
    // after buildlmtextures with nolights set shows that texture 0 was not touched.
    sendtexels(lightmapglids[0], 1, 1, red, 0, false, GL_RGB, GL_TEXTURE_2D);
    nolights = 1;
    resetlmstorage();
    for (int i = 0; i < 3; i++) newlmsheet(LM_PLAIN);
    int before = lightmapglids.length();
    buildlmtextures();
    EXPECT_EQ(lightmapglids.length(), before);
    std::vector<unsigned char> t = texture(0, w, h);
    EXPECT_EQ(t[0], 255);
}


// Must match the name dumplms builds for a map called "test", once its directories are cut off.
std::string dumpname(int i) { return "lightmap_test_" + std::to_string(i) + ".bmp"; }

TEST_F(lightmapupload, FullbrightOnlyInEditMode) {
    int x, y;
    block(4, 4, 77, 77, 77);
    storelmblock(LM_PLAIN, x, y);
    bool savededit = ineditmode;
    int savedfullbright = fullbright;
    struct step {
        bool edit;
        int fullbright;
        int width; // of page 0's texture
    } steps[] = {{false, 1, 512}, {true, 1, 1}, {true, 0, 512}, {false, 1, 512}};
    // Each step starts from the textures the previous one left. The sequence thus checks that the
    // real page comes back, both when the variable is cleared and when edit mode ends.
    for (const step &s : steps) {
        ineditmode = s.edit;
        fullbright = s.fullbright;
        buildlmtextures(); // as entering or leaving edit mode does
        int w, h;
        std::vector<unsigned char> t = texture(6, w, h);
        EXPECT_EQ(w, s.width) << s.edit << " " << s.fullbright;
        EXPECT_EQ(t[0], s.width == 1 ? 128 : 77) << s.edit << " " << s.fullbright;
    }
    // the variable's hook rebuilds
    ineditmode = true;
    fullbright = 0;
    buildlmtextures();
    // No build call follows: the size of 1 can only come from the variable's own hook, because the
    // build just before had fullbright off and uploaded the full page.
    setvarbyname("fullbright", 1, true);
    int w, h;
    texture(6, w, h);
    EXPECT_EQ(w, 1);
    ineditmode = savededit;
    fullbright = savedfullbright;
}

TEST_F(lightmappages, DumpsOneUpsideDownBmpPerPage) {
    fakegameclient client; // only the map name matters to the dumps
    igameclient *was = gameclient;
    gameclient = &client;
    for (int i = 0; i < 3; i++) {
        int p = newlmsheet(LM_PLAIN);
        // One red value per page, 10, 11 or 12, tells the files apart, and placing it in the last
        // row shows which way up the image was written.
        lmsheets[p].texels[(511 * 512) * 3] = (unsigned char)(10 + i); // page row 511, red
    }
    // every name ends up as lightmap_test_<i>.bmp in the working directory
    for (const char *mapname : {"some/dir/test", "test", "..\\..\\test"}) {
        client.name = mapname;
        // Covers one index more than there are pages, so a leftover file from an earlier run can
        // neither pass for a new dump nor trip the check for a fourth one.
        for (int i = 0; i < 4; i++) remove(dumpname(i).c_str());
        dumplms();
        for (int i = 0; i < 3; i++) {
            std::string name = dumpname(i);
            SDL_Surface *s = SDL_LoadBMP(name.c_str());
            ASSERT_TRUE(s) << mapname << " " << name;
            EXPECT_EQ(s->w, 512);
            EXPECT_EQ(s->h, 512);
            SDL_LockSurface(s);
            Uint32 px = 0;
            // Copies just the pixel's own bytes into a zeroed value, which suits a 24-bit BMP,
            // where reading a whole Uint32 would take in part of the next pixel. SDL_GetRGB then
            // sorts out the channel order.
            memcpy(&px, s->pixels, s->format->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(px, s->format, &r, &g, &b);
            SDL_UnlockSurface(s);
            EXPECT_EQ(r, 10 + i) << name; // top row is page row 511
            SDL_FreeSurface(s);
            remove(name.c_str());
        }
        FILE *none = fopen("lightmap_test_3.bmp", "rb");
        EXPECT_EQ(none, nullptr);
        if (none) fclose(none);
    }
    // no pages: nothing written
    resetlmstorage();
    dumplms();
    // The loop above deleted its files after reading them, so a file with this name could only
    // come from the dump made with no pages.
    FILE *none = fopen("lightmap_test_0.bmp", "rb");
    EXPECT_EQ(none, nullptr);
    if (none) fclose(none);
    gameclient = was;
}

} // namespace
