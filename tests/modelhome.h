// A temporary home directory for model tests: files written under its packages/models/ are found by
// the loaders before the source tree's own.
#ifndef KM_TESTS_MODELHOME_H
#define KM_TESTS_MODELHOME_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "fixtures/imagewriters.h"

struct modelhome : ::testing::Test {
    std::filesystem::path home;
    void SetUp() override {
        char tmpl[] = "/tmp/kmmodeltest-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home = tmpl;
        usehomedir(tmpl);
    }
    void TearDown() override {
        usehomedir("");
        std::filesystem::remove_all(home);
    }
    // Writes a file under the home directory's packages/models/.
    void put(const std::string &rel, const std::vector<uint8_t> &data) {
        std::filesystem::path p = home / "packages/models" / rel;
        std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(imagewriters::writefile(p.string(), data));
    }
    void puttext(const std::string &rel, const std::string &text) { put(rel, std::vector<uint8_t>(text.begin(), text.end())); }
};

#endif
