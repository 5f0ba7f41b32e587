// OBJ export: the header line, one quad of two triangles per visible face, half units written exactly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/engine.h"
#include "world/importer.h"
#include "world/mapfile.h"
#include "world/octree.h"
#include "world/worldcommands.h"

namespace {

struct objexport : ::testing::Test {
    fixedstring savedhome;
    std::string dir;
    void SetUp() override {
        copystring(savedhome, homedir);
        char tmpl[] = "/tmp/kmobjXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        usehomedir(dir.c_str());
        makeemptymap(10, true);
    }
    void TearDown() override {
        copystring(homedir, savedhome);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string read(const char *name) {
        std::ifstream f(dir + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static int count(const std::string &text, const char *prefix) {
        int n = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) n++;
        return n;
    }
};

} // namespace

TEST_F(objexport, EmptyMapWritesTheGroundsTopFaces) {
    ASSERT_TRUE(writeobjfile("ground"));
    std::string text = read("ground.obj");
    ASSERT_EQ(text.rfind("# obj file of morvandelle level\n", 0), 0u);
    // The lower four root cubes show only their tops to the empty half above.
    EXPECT_EQ(count(text, "v "), 16);
    EXPECT_EQ(count(text, "f "), 8);
    EXPECT_NE(text.find("v 0 0 512\nv 512 0 512\nv 512 512 512\nv 0 512 512\nf -4 -3 -2\nf -4 -2 -1\n"), std::string::npos) << text;
}

TEST_F(objexport, HalfUnitCornersAreWrittenWithDecimals) {
    // A 1-unit cube whose top sinks to half height above the ground.
    cube *c = findcubeat(3, 5, 512, 1, lookupsplit);
    ASSERT_TRUE(c);
    setcubefull(*c);
    for (int k = 0; k < 4; k++) c->edges[8 + k] = makeedge(0, 4);
    ASSERT_TRUE(writeobjfile("half"));
    std::string text = read("half.obj");
    EXPECT_NE(text.find("v 3 6 512.500\n"), std::string::npos) << text;
    EXPECT_EQ(count(text, "v ") % 4, 0);
    EXPECT_EQ(count(text, "f "), count(text, "v ") / 2);
}

TEST_F(objexport, NamesOutsideTheHomeAreRefused) {
    EXPECT_FALSE(writeobjfile("../escape"));
    EXPECT_FALSE(writeobjfile("/tmp/escape"));
    EXPECT_FALSE(writeobjfile(""));
    EXPECT_TRUE(writeobjfile("sub/dir/inside"));
    EXPECT_FALSE(read("sub/dir/inside.obj").empty());
}
