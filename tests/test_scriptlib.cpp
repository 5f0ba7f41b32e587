/*
 * Checks the script language's built-in commands and its word-splitting and joining helpers by
 * comparing results with fixed expectations. Most cases are table rows: a script goes through
 * runscriptret, and its text result is compared with the expected string. Lists with unclosed
 * quotes are passed in through an alias instead of being written in the script. The random tests
 * depend on shared generator state, so each sequence must start with its own reseed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command.h"
#include "core/files.h"

static std::string run(const char *script) {
    char *r = runscriptret(script);
    std::string out = r ? r : "<none>";
    delete[] r;
    return out;
}

TEST(scriptlib, expressions) {
    // Division truncates toward zero and mod keeps the dividend's sign, so -7 and 2 give -3 and
    // -1. Arithmetic wraps at 32 bits: 65536 * 65537 is 2^32 + 65536, which leaves 65536. Numbers
    // accept C prefixes, so 0x10 + 010 is 16 + 8.
    struct {
        const char *script, *result;
    } cases[] = {
        {"div 7 2", "3"},
        {"div -7 2", "-3"},
        {"mod -7 2", "-1"},
        {"mod 7 -2", "1"},
        {"div 5 0", "0"},
        {"mod 5 0", "0"},
        {"div -2147483648 -1", "-2147483648"},
        {"mod -2147483648 -1", "0"},
        {"div 6 -1", "-6"},
        {"+ 2147483647 1", "-2147483648"},
        {"- -2147483648 1", "2147483647"},
        {"* 65536 65537", "65536"},
        {"* -3 4", "-12"},
        {"+ 0x10 010", "24"},
        {"+ abc 1", "1"},
        {"+ 5", "5"},
        {"= 3 3", "1"},
        {"= 3 4", "0"},
        {"!= 3 4", "1"},
        {"!= 0x10 16", "0"},
        {"< -1 0", "1"},
        {"< 0 0", "0"},
        {"> 1 0", "1"},
        {"> 0 0", "0"},
        {"<= 0 0", "1"},
        {"<= 1 0", "0"},
        {">= 0 0", "1"},
        {">= -1 0", "0"},
        {"^ 5 3", "6"},
        {"! 0", "1"},
        {"! -7", "0"},
        {"! x", "1"},
        {"min -3 2", "-3"},
        {"max -3 2", "2"},
        {"strcmp abc abc", "1"},
        {"strcmp abc ABC", "0"},
        {"strcmp abc abcd", "0"},
        {"strcmp \"\" \"\"", "1"},
        {"strstr hello ll", "2"},
        {"strstr hello xyz", "-1"},
        {"strstr hello \"\"", "0"},
        {"strstr \"\" a", "-1"},
        {"concat a b c", "a b c"},
        {"concat", ""},
        {"concatword a b c", "abc"},
        {"concatword", ""},
        {"result \"\"", ""},
        {"result [x y]", "x y"},
        {"format %2-%1 a b", "b-a"},
        {"format 100%", "100"},
        {"format %%%1%x a", "%ax"},
        {"format [%1 and %3] a b", "a and "},
        {"format %9 1 2 3 4 5 6 7 8 nine", "nine"},
        {"format", ""},
        {"listlen [a \"b c\" d]", "3"},
        {"listlen \"\"", "0"},
        {"listlen \" \t \"", "0"},
        {"listlen [ a  b ]", "2"},
        {"listlen [\"a\"b c]", "3"},
        {"at [a \"b c\" d] 1", "b c"},
        {"at [a \"b c\" d] 2", "d"},
        {"at [a \"b c\" d] 5", ""},
        {"at [a \"b c\" d] -1", "a"},
        {"at [ x  y ] 1", "y"},
        {"at \"\" 0", ""},
        {"rnd 1", "0"},
        {"rnd 0", "0"},
        {"rnd -5", "0"},
        {"+ (* 2 3) (div 9 (- 5 2))", "9"},
    };
    for (auto &c : cases) EXPECT_EQ(run(c.script), c.result) << c.script;
}

// Lists a script cannot spell as a block: an unclosed quote would swallow the closing bracket.
TEST(scriptlib, listswithopenquotesandnewlines) {
    // A newline ends an open quote, so the quote after d starts no new word and stays part of it
    // as d".
    struct {
        const char *list, *script, *result;
    } cases[] = {
        {"a \"b c", "listlen $kmlist", "2"},
        {"a \"b c", "at $kmlist 1", "b c"},
        {"a\n\tb\n\"c\nd\"", "listlen $kmlist", "4"},
        {"a\n\"c\nd\"", "at $kmlist 1", "c"},
        {"a\n\"c\nd\"", "at $kmlist 2", "d\""},
        {"x\ry z", "at $kmlist 0", "x\ry"},
    };
    for (auto &c : cases) {
        setalias("kmlist", newstring(c.list));
        EXPECT_EQ(run(c.script), c.result) << c.script << " with " << c.list;
    }
}

TEST(scriptlib, rndtakesthelow24bits) {
    randomseed(7);
    std::vector<int> expected;
    // Repeats the command's formula on the raw generator. Both loops must draw exactly once per
    // pass to stay in step.
    for (int i = 0; i < 50; i++) expected.push_back((int)((randomint() & 0xFFFFFF) % 1000));
    randomseed(7);
    for (int i = 0; i < 50; i++) EXPECT_EQ(runscript("rnd 1000"), expected[i]);
    randomseed(7);
    bool seen[6] = {};
    for (int i = 0; i < 200; i++) {
        int v = runscript("rnd 6");
        // Must stop the test here, since v indexes seen on the next line.
        ASSERT_TRUE(v >= 0 && v < 6) << v;
        seen[v] = true;
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

TEST(scriptlib, wordsplit) {
    growarray<char *> words;
    // Carriage return does not separate words, while an empty pair of quotes yields an empty word.
    wordsplit("  a \"b c\"\td\n\"e\r f\n\"\"x\ry", words);
    std::vector<std::string> got;
    for (int i = 0; i < words.length(); i++) got.push_back(words[i]);
    // The words are heap arrays owned by the caller; got already holds copies.
    words.deletearrays();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b c", "d", "e\r f", "", "x\ry"}));
    wordsplit(" \t\n", words);
    EXPECT_EQ(words.length(), 0);
}

TEST(scriptlib, joinwords) {
    char a[] = "one", b[] = "", c[] = "three";
    char *words[] = {a, b, c};
    struct {
        int count;
        bool blanks;
        const char *joined;
    } cases[] = {{3, true, "one  three"}, {3, false, "onethree"}, {1, true, "one"}, {0, true, ""}, {0, false, ""}};
    // An empty middle word keeps the blanks on both sides, hence two spaces. A count of zero still
    // returns an allocated empty string to free.
    for (auto &c : cases) {
        char *j = joinwords(words, c.count, c.blanks);
        EXPECT_STREQ(j, c.joined);
        delete[] j;
    }
}
