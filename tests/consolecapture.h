// What a test printed: the console lines since the capture began (oldest first, colour prefix
// dropped) and everything written to standard output.
#ifndef KM_CONSOLECAPTURE_H
#define KM_CONSOLECAPTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/engine.h"

struct consolecapture {
    std::vector<std::string> lines;
    std::string out;
    consolecapture() {
        testing::internal::CaptureStdout();
        consoleprint("%s", marker);
    }
    void finish() {
        for (int i = 0; i < consolelines.length(); i++) {
            const char *s = consolelines[i];
            if (s[0] == '\f' && s[1]) s += 2;
            if (!strcmp(s, marker)) break;
            lines.insert(lines.begin(), s);
        }
        out = testing::internal::GetCapturedStdout();
    }
    bool hasprefix(const std::string &p) const {
        for (auto &l : lines)
            if (!l.compare(0, p.size(), p)) return true;
        return false;
    }

  private:
    static constexpr const char *marker = "--capture--";
};

#endif
