/*
 * Checks path cleaning, file lookup and whole-file writing against real directories, then covers a
 * few small byte-order, random-number, ray and wildcard helpers. The file tests run on two
 * globals, homedir and packagedirs, so filestest swaps them for empty ones around each test and
 * points them into a scratch directory under /tmp. A test sets up directories with usehomedir and
 * addsearchdir, creates files with writefile, and then asks the lookup functions which path wins.
 * wholefiletest builds on that with a home directory that already holds servers.cfg, so that each
 * write has an old file to replace or to leave alone. The remaining tests are tables or short call
 * sequences that need no fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <unistd.h>

#include "consolecapture.h"
#include "core/files.h"
#include "filesizelimit.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

// A ".." is folded only when a real name stands right before it and a separator follows:
// "a/../../x" loses "a/../" and keeps the second "..", giving "../x". It stays after an empty
// segment ("...//../x", "/../x") and at the very end ("a/..").
TEST(fixpath, normalises) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"a/./b/../c", "a/c"},
        {"../x", "../x"},
        {"../../x/./y", "../../x/y"},
        {"a/../../x", "../x"},
        {"a\\b\\..\\c", "a/c"},
        {"./a", "a"},
        {"...//../x", "...//../x"},
        {"/../x", "/../x"},
        {"a/..", "a/.."},
        {"", ""},
    };
    for (auto &c : cases) {
        // fixpath works in the buffer it is given, so it needs a writable copy of the literal;
        // fixpathcopy takes the constant text and must agree with it.
        char buf[MAXSTRLEN];
        copystring(buf, c.in);
        EXPECT_STREQ(fixpath(buf), c.out) << c.in;
        EXPECT_STREQ(fixpathcopy(c.in), c.out) << c.in;
    }
}

TEST(dirpart, textbeforelastseparator) {
    EXPECT_STREQ(dirpart("packages/models/box/tris.md2"), "packages/models/box");
    EXPECT_STREQ(dirpart("a\\b"), "a");
    EXPECT_STREQ(dirpart("/x"), "");
    EXPECT_STREQ(dirpart("file.cfg"), "");
    // A result goes straight back in as the argument, so the function has to work on its own
    // previous output: "a/b/c" gives "a/b", then "a".
    EXPECT_STREQ(dirpart(dirpart("a/b/c")), "a");
}

// A name is confined if it never climbs above its starting point at any step, wherever it ends.
// "a/b/../../c" goes down two levels and back to zero, which is allowed, while "a/../../x" falls
// one below. A leading slash or backslash is refused outright, and "..." is an ordinary name.
TEST(pathconfined, table) {
    struct {
        const char *name;
        bool confined;
    } cases[] = {
        {"config.cfg", true},       {"data/x.cfg", true},     {"a/../b", true},  {"a/b/../../c", true},
        {"a/..", true},             {"./x", true},            {"", true},        {"../x", false},
        {"a/../../x", false},       {"a/b/../../../x", false}, {"/etc/x", false}, {"\\x", false},
        {"..\\x", false},           {"..", false},            {"...", true},
    };
    for (auto &c : cases) EXPECT_EQ(pathconfined(c.name), c.confined) << c.name;
}

// A scratch tree in /tmp; homedir and packagedirs are restored afterwards.
struct filestest : testing::Test {
    std::string root;
    char savedhome[MAXSTRLEN];
    // Holds the original pointers, not copies of the strings, so those strings must stay allocated
    // until TearDown puts them back.
    growarray<char *> savedpackages;

    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/kmfilesXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root = tmpl;
        copystring(savedhome, homedir);
        for (int i = 0; i < packagedirs.length(); i++) savedpackages.add(packagedirs[i]);
        // The list is emptied without deleting its strings, because savedpackages now holds the
        // same pointers.
        packagedirs.setsize(0);
        homedir[0] = 0;
    }
    // Here packagedirs holds only what the test itself added, so its strings can be deleted. This
    // must come before the saved pointers are added back, or they would be freed too.
    void TearDown() override {
        packagedirs.deletearrays();
        for (int i = 0; i < savedpackages.length(); i++) packagedirs.add(savedpackages[i]);
        copystring(homedir, savedhome);
        fs::remove_all(root);
    }
    std::string path(const std::string &rel) { return root + "/" + rel; }
    // Creates missing parent directories, so a test can name a deep path directly. Binary mode
    // keeps the bytes exactly as given.
    void writefile(const std::string &rel, const std::string &text) {
        fs::create_directories(fs::path(path(rel)).parent_path());
        FILE *f = fopen(path(rel).c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    // Copies the names before deleting them and leaves the list empty for the next call. Sorting
    // is needed because a directory is read in no fixed order.
    static std::vector<std::string> take(growarray<char *> &names) {
        std::vector<std::string> v;
        for (int i = 0; i < names.length(); i++) v.push_back(names[i]);
        names.deletearrays();
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(filestest, searchdirsarenormalised) {
    usehomedir((root + "/./home").c_str());
    EXPECT_EQ(std::string(homedir), root + "/home/");
    addsearchdir("pkg\\a/");
    addsearchdir("");
    addsearchdir("./");
    // The empty string adds nothing, so "./" is the second entry and not the third.
    ASSERT_EQ(packagedirs.length(), 2);
    EXPECT_STREQ(packagedirs[0], "pkg/a/");
    EXPECT_STREQ(packagedirs[1], "./");
    usehomedir("");
    EXPECT_STREQ(homedir, "");
    // One too long to hold is left out rather than cut to another directory's name.
    EXPECT_FALSE(addsearchdir((root + "/" + std::string(MAXSTRLEN, 'p')).c_str()));
    EXPECT_EQ(packagedirs.length(), 2);
}

// The copies are created from the lowest priority to the highest, so each new file must take over
// from the one found before it. The reverse order would show nothing after the first lookup.
TEST_F(filestest, readingsearcheshomethenpackagesthenworkingdir) {
    usehomedir(path("h").c_str());
    addsearchdir(path("p1").c_str());
    addsearchdir(path("p2").c_str());
    const char *name = "kmtestdata/x.cfg";
    // With no copy anywhere the name comes back as given, so a non-empty result for reading does
    // not mean that the file exists.
    EXPECT_STREQ(locatefile(name, "r"), name);
    writefile("p2/kmtestdata/x.cfg", "2");
    EXPECT_EQ(std::string(locatefile(name, "r")), path("p2/kmtestdata/x.cfg"));
    writefile("p1/kmtestdata/x.cfg", "1");
    EXPECT_EQ(std::string(locatefile(name, "r")), path("p1/kmtestdata/x.cfg"));
    writefile("h/kmtestdata/x.cfg", "h");
    EXPECT_EQ(std::string(locatefile("kmtestdata/./x.cfg", "rb")), path("h/kmtestdata/x.cfg"));
    char *text = readwholefile(name);
    ASSERT_TRUE(text);
    EXPECT_STREQ(text, "h");
    delete[] text;
}

TEST_F(filestest, writinggoesunderhomeandcreatesdirectories) {
    usehomedir(path("home/deeper").c_str());
    // Locating a file for writing already creates its directories, before anything is opened.
    const char *located = locatefile("sub/dir/config.cfg", "w");
    EXPECT_EQ(std::string(located), path("home/deeper/sub/dir/config.cfg"));
    EXPECT_TRUE(fs::is_directory(path("home/deeper/sub/dir")));
    FILE *f = opendatafile("sub/dir/config.cfg", "a");
    ASSERT_TRUE(f);
    fputs("bind x y\n", f);
    fclose(f);
    EXPECT_TRUE(fs::is_regular_file(path("home/deeper/sub/dir/config.cfg")));

    homedir[0] = 0;
    EXPECT_STREQ(locatefile("sub/config.cfg", "wb"), "sub/config.cfg");
}

TEST_F(filestest, namesoutsidehomeareneverjoinedtoit) {
    usehomedir(path("home").c_str());
    addsearchdir(path("pkg").c_str());
    writefile("secret.cfg", "outside");
    // Makes the home directory exist. Without it "../secret.cfg" joined to home would lead
    // nowhere, and the checks below could pass for the wrong reason.
    writefile("home/x", "");
    const char *escapes[] = {"../secret.cfg", "a/../../secret.cfg", "..\\secret.cfg", "/tmp/kmescape.cfg"};
    for (const char *name : escapes) {
        EXPECT_STREQ(locatefile(name, "w"), "") << name;
        EXPECT_EQ(opendatafile(name, "wb"), nullptr) << name;
        EXPECT_EQ(opengzdatafile(name, "wb9"), nullptr) << name;
    }
    EXPECT_FALSE(fs::exists("/tmp/kmescape.cfg"));
    char *text = readwholefile(path("secret.cfg").c_str());
    ASSERT_TRUE(text);
    EXPECT_STREQ(text, "outside");
    delete[] text;
    // Reading takes such a name only as given, never below the home or package directories.
    EXPECT_STREQ(locatefile("../secret.cfg", "r"), "../secret.cfg");
    EXPECT_EQ(std::string(locatefile(path("secret.cfg").c_str(), "r")), path("secret.cfg"));

    // A joined path that would be cut to 259 characters is refused too.
    std::string longname(MAXSTRLEN - strlen(homedir), 'a');
    EXPECT_STREQ(locatefile(longname.c_str(), "w"), "");
    // The first name brings the joined path to MAXSTRLEN characters, leaving no room for the
    // terminator. One character less fills the buffer exactly and must be accepted.
    longname.pop_back();
    EXPECT_EQ(std::string(locatefile(longname.c_str(), "w")), std::string(homedir) + longname);
}

// The home directory must leave room for the longest name written under it, so nothing saved there is
// ever refused for length; a longer one is refused whole, never cut.
TEST_F(filestest, homedirectorylengthisbounded) {
    usehomedir(path("kept").c_str());
    const std::string kept = homedir;
    // Builds a path of exactly len characters below root: the root, a slash and len - root.size()
    // - 1 letters. len must be greater than the root's length, since the subtraction is unsigned.
    auto padded = [&](size_t len) { return root + "/" + std::string(len - root.size() - 1, 'h'); };
    struct {
        std::string dir;
        bool accepted;
    } cases[] = {
        {padded(MAXHOMEDIRLEN), true},
        {padded(MAXHOMEDIRLEN) + "/", true},
        {root + "/." + padded(MAXHOMEDIRLEN).substr(root.size()), true},
        {padded(MAXHOMEDIRLEN + 1), false},
        {padded(MAXSTRLEN - 1), false},
        {padded(MAXSTRLEN + 40), false},
    };
    // The limit applies to the cleaned path without its final slash. The second and third cases
    // are written one and two characters longer than the limit, but the slash is not counted and
    // "/./" folds away, so both are accepted.
    for (auto &c : cases) {
        EXPECT_EQ(usehomedir(c.dir.c_str()), c.accepted) << c.dir.size();
        if (c.accepted) {
            EXPECT_EQ(strlen(homedir), size_t(MAXHOMEDIRLEN + 1)) << c.dir;
            // 14 characters of directory, 99 of name and 16 of suffix make 129, with the longest
            // number an int can print. It must still fit behind a home directory of the greatest
            // length.
            std::string backup = "packages/base/" + std::string(99, 'm') + "_-2147483648.BAK";
            EXPECT_EQ(std::string(locatefile(backup.c_str(), "wb")), std::string(homedir) + backup);
        } else
            EXPECT_EQ(std::string(homedir), kept) << c.dir.size();
        // Goes back to the known directory, so that a refused case can be compared with kept
        // whatever the case before it did.
        usehomedir(path("kept").c_str());
    }
}

// A name too long for a path is refused, not cut to another file's name.
TEST_F(filestest, overlongnamesareneverlocated) {
    // MAXSTRLEN - 1 is the most a path buffer can hold, so cutting this name would drop just
    // ".cfg" and leave another valid name.
    std::string name = std::string(MAXSTRLEN - 1, 'n') + ".cfg";
    for (const char *home : {"", "h"}) {
        usehomedir(*home ? path(home).c_str() : "");
        for (const char *mode : {"r", "w"}) EXPECT_STREQ(locatefile(name.c_str(), mode), "") << home << mode;
        EXPECT_EQ(opendatafile(name.c_str(), "w"), nullptr);
    }
}

// The files the program writes come back from the home directory alone, never from a copy elsewhere.
TEST_F(filestest, savedfilesarereadfromhomeonly) {
    addsearchdir(path("pkg").c_str());
    writefile("pkg/kmsaved.cfg", "elsewhere");
    // Turns a null result into "(none)" so that a missing file can be compared as text; delete[]
    // accepts the null.
    auto read = [](const char *name) {
        char *text = readhomefile(name);
        std::string s = text ? text : "(none)";
        delete[] text;
        return s;
    };
    EXPECT_EQ(read("kmsaved.cfg"), "elsewhere"); // without a home directory, the search decides
    usehomedir(path("home").c_str());
    EXPECT_EQ(read("kmsaved.cfg"), "(none)");
    writefile("home/kmsaved.cfg", "home");
    EXPECT_EQ(read("./kmsaved.cfg"), "home");
    // The file does exist at that place beside home, so only the refusal of ".." can give this
    // result.
    EXPECT_EQ(read("../pkg/kmsaved.cfg"), "(none)");
}

// With an extension given, it is stripped and a name must remain before the dot, so "ogz" and
// ".ogz" are left out while the directory gamma.ogz counts. With a null extension every entry is
// listed whole. False means that nothing was added, whether the directory is missing, empty or
// without a match.
TEST_F(filestest, listdirfiles) {
    writefile("maps/alpha.ogz", "");
    writefile("maps/beta.ogz", "");
    writefile("maps/notes.cfg", "");
    writefile("maps/ogz", "");
    writefile("maps/.ogz", "");
    fs::create_directories(path("maps/gamma.ogz"));
    fs::create_directories(path("empty"));
    growarray<char *> names;
    EXPECT_TRUE(listdirfiles(path("maps").c_str(), "ogz", names));
    EXPECT_EQ(take(names), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_TRUE(listdirfiles(path("maps/").c_str(), nullptr, names));
    EXPECT_EQ(take(names), (std::vector<std::string>{".ogz", "alpha.ogz", "beta.ogz", "gamma.ogz", "notes.cfg", "ogz"}));
    EXPECT_FALSE(listdirfiles(path("maps").c_str(), "wav", names));
    EXPECT_FALSE(listdirfiles(path("empty").c_str(), nullptr, names));
    EXPECT_FALSE(listdirfiles(path("missing").c_str(), "ogz", names));
    EXPECT_EQ(names.length(), 0);
}

TEST_F(filestest, gatherfilesvisitseverydirectory) {
    usehomedir(path("home").c_str());
    addsearchdir(path("pkg").c_str());
    writefile("home/kmgather/a.ogz", "");
    writefile("pkg/kmgather/a.ogz", "");
    writefile("pkg/kmgather/b.ogz", "");
    growarray<char *> names;
    // The result counts the directories that had a match, not the names: two directories give
    // three names here, and the duplicate "a" is kept.
    EXPECT_EQ(gatherfiles("kmgather", "ogz", names), 2);
    EXPECT_EQ(take(names), (std::vector<std::string>{"a", "a", "b"}));
    // An absolute directory is listed as given only.
    EXPECT_EQ(gatherfiles(path("pkg/kmgather").c_str(), "ogz", names), 1);
    EXPECT_EQ(take(names), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gatherfiles("../kmgather", "ogz", names), 0);
}

// A missing file, an empty file and a directory all give null and leave size untouched, which is
// why it starts at -1. An empty file therefore can't be told from a missing one by the result.
TEST_F(filestest, readwholefile) {
    writefile("empty.txt", "");
    writefile("text.txt", std::string("ab\0cd", 5));
    int size = -1;
    EXPECT_EQ(readwholefile(path("missing.txt").c_str(), &size), nullptr);
    EXPECT_EQ(readwholefile(path("empty.txt").c_str(), &size), nullptr);
    EXPECT_EQ(readwholefile(root.c_str(), &size), nullptr);
    EXPECT_EQ(size, -1);
    char *buf = readwholefile(path("text.txt").c_str(), &size);
    ASSERT_TRUE(buf);
    EXPECT_EQ(size, 5);
    // Compares six bytes although size is 5: the buffer carries a terminator that size does not
    // count, and the zero inside the data must survive.
    EXPECT_EQ(std::string(buf, 6), std::string("ab\0cd\0", 6));
    delete[] buf;
}

TEST_F(filestest, gzipthroughhome) {
    usehomedir(path("home").c_str());
    gzFile f = opengzdatafile("packages/base/m.ogz", "wb9");
    ASSERT_TRUE(f);
    gzputs(f, "octree");
    gzclose(f);
    f = opengzdatafile("packages/base/m.ogz", "rb9");
    ASSERT_TRUE(f);
    // gzread adds no terminator, so the buffer is zeroed and its last byte is kept out of the
    // read.
    char buf[16] = {0};
    EXPECT_EQ(gzread(f, buf, sizeof(buf) - 1), 6);
    EXPECT_STREQ(buf, "octree");
    gzclose(f);
}

// Whole-file writes: the target is replaced only by a complete file; every failure leaves it as it
// was, removes only the temporary file the write made and prints one line.
struct wholefiletest : filestest {
    std::string read(const std::string &rel) {
        std::ifstream f(path(rel), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // What is in the home directory besides the given names.
    std::vector<std::string> others(std::initializer_list<std::string> known) {
        std::vector<std::string> found;
        for (auto &e : fs::directory_iterator(path("home"))) {
            std::string n = e.path().filename();
            if (std::find(known.begin(), known.end(), n) == known.end()) found.push_back(n);
        }
        return found;
    }
    // Writes text to name through the writer; the console lines it printed go to lines.
    bool write(const char *name, const std::string &text, std::vector<std::string> &lines, int flags = 0, bool written = true) {
        // Capturing starts before the file is opened, because a refusal can be reported by
        // openwholefile as well as by closewholefile.
        consolecapture con;
        wholefile w;
        bool ok = false;
        if (FILE *f = openwholefile(w, name, flags)) {
            // The result of fwrite is ignored, so closewholefile has to notice a short write by
            // itself. Passing written as false stands for data that failed to encode even though
            // the file took every byte.
            fwrite(text.data(), 1, text.size(), f);
            ok = closewholefile(w, written);
        }
        con.finish();
        lines = con.lines;
        return ok;
    }
    // The base SetUp must run first: it creates root, which path needs, and clears homedir before
    // it is set here.
    void SetUp() override {
        filestest::SetUp();
        usehomedir(path("home").c_str());
        writefile("home/servers.cfg", "addserver old.example\n");
    }
};

TEST_F(wholefiletest, replacesTheTargetKeepingItsMode) {
    // Owner-only access differs from what a newly created file gets under a common umask, so the
    // check below fails if the replacement does not take over the old file's mode.
    fs::permissions(path("home/servers.cfg"), fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> lines;
    EXPECT_TRUE(write("servers.cfg", "addserver new.example\n", lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(read("home/servers.cfg"), "addserver new.example\n");
    EXPECT_EQ(fs::status(path("home/servers.cfg")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(others({"servers.cfg"}).empty());
    // New files land under the home directory, in directories made for them.
    EXPECT_TRUE(write("sub/new.txt", "x", lines));
    EXPECT_EQ(read("home/sub/new.txt"), "x");
}

TEST_F(wholefiletest, failuresLeaveTheOldFileAndOneLine) {
    // 64 KiB is far above both limits in the table, so the write is cut off after 4096 bytes in
    // one case and after a single byte in the other.
    std::string big(64 << 10, 'a');
    struct failure {
        const char *what, *name;
        int flags;
        bool written;
        size_t limit; // 0: none
        const char *line;
    } cases[] = {
        {"disk full", "servers.cfg", 0, true, 4096, "could not write servers.cfg: File too large"},
        {"disk full at the first byte", "servers.cfg", 0, true, 1, "could not write servers.cfg: File too large"},
        {"encoding failed", "servers.cfg", 0, false, 0, "could not write servers.cfg: Input/output error"},
        {"kept existing", "servers.cfg", WHOLE_KEEPEXISTING, true, 0, "could not write servers.cfg: File exists"},
        {"outside the home directory", "../servers.cfg", 0, true, 0, "could not write ../servers.cfg: Permission denied"},
    };
    for (const failure &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        bool ok;
        if (c.limit) {
            // The limit is scoped to this block, so it covers the write alone and not the checks
            // that follow.
            filesizelimit full(c.limit);
            ok = write(c.name, big, lines, c.flags, c.written);
        } else ok = write(c.name, big, lines, c.flags, c.written);
        EXPECT_FALSE(ok);
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(read("home/servers.cfg"), "addserver old.example\n");
        // The streamed part runs only when the check fails, so taking element 0 never touches an
        // empty list.
        EXPECT_TRUE(others({"servers.cfg"}).empty()) << others({"servers.cfg"})[0];
        // This is where "../servers.cfg" would land if it were joined to the home directory.
        EXPECT_FALSE(fs::exists(path("servers.cfg")));
    }
}

TEST_F(wholefiletest, keepExistingWritesOnlyNewFiles) {
    std::vector<std::string> lines;
    EXPECT_TRUE(write("shot.bmp", "image", lines, WHOLE_KEEPEXISTING));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(read("home/shot.bmp"), "image");
    EXPECT_FALSE(write("shot.bmp", "other", lines, WHOLE_KEEPEXISTING));
    EXPECT_EQ(read("home/shot.bmp"), "image");
    EXPECT_TRUE(others({"servers.cfg", "shot.bmp"}).empty());
}

// What holds the temporary name is not the writer's: it is passed over and left alone.
TEST_F(wholefiletest, somethingAtTheTemporaryNameIsLeftAlone) {
    // The first two temporary names are taken, one by a directory and one by a file, so the writer
    // has to reach a third.
    fs::create_directory(path("home/servers.cfg.tmp"));
    writefile("home/servers.cfg.tmp1", "a user's file");
    std::vector<std::string> lines;
    EXPECT_TRUE(write("servers.cfg", "addserver new.example\n", lines));
    EXPECT_EQ(read("home/servers.cfg"), "addserver new.example\n");
    EXPECT_TRUE(fs::is_directory(path("home/servers.cfg.tmp")));
    EXPECT_EQ(read("home/servers.cfg.tmp1"), "a user's file");
    // A failure removes its own temporary file only.
    {
        // The text is short enough to sit in the stream's buffer, so the failure normally appears
        // only when closing flushes it.
        filesizelimit full(1);
        EXPECT_FALSE(write("servers.cfg", "addserver lost.example\n", lines));
    }
    EXPECT_EQ(read("home/servers.cfg"), "addserver new.example\n");
    EXPECT_TRUE(fs::is_directory(path("home/servers.cfg.tmp")));
    EXPECT_EQ(read("home/servers.cfg.tmp1"), "a user's file");
    EXPECT_EQ(others({"servers.cfg", "servers.cfg.tmp", "servers.cfg.tmp1"}).size(), 0u);
}

// Dropping a write is a choice and not a failure, so it prints nothing, whereas closewholefile
// with written false prints a line. The old file must survive in both cases.
TEST_F(wholefiletest, droppedWriteLeavesNothing) {
    consolecapture con;
    wholefile w;
    FILE *f = openwholefile(w, "servers.cfg");
    ASSERT_TRUE(f);
    fputs("half", f);
    dropwholefile(w);
    con.finish();
    EXPECT_TRUE(con.lines.empty());
    EXPECT_EQ(read("home/servers.cfg"), "addserver old.example\n");
    EXPECT_TRUE(others({"servers.cfg"}).empty());
}

// For reading, the path itself must exist. For writing or appending only its directory must, so
// the same missing file gives false with "r" and true with "w". A name without a directory part
// passes.
TEST(pathexists, writemodelooksatthedirectory) {
    EXPECT_TRUE(pathexists("/tmp", "r"));
    EXPECT_FALSE(pathexists("/tmp/kmnosuchfile", "r"));
    EXPECT_TRUE(pathexists("/tmp/kmnosuchfile", "w"));
    EXPECT_TRUE(pathexists("nodirectory.cfg", "a"));
    EXPECT_FALSE(pathexists("/tmp/kmnosuchdir/x", "wb"));
}

// The bytes hold the number lowest byte first. A little-endian machine must leave the value alone,
// while a big-endian one loads 0x78563412 and must swap it.
TEST(fixbyteorder, littleendianfiledata) {
    unsigned char bytes[4] = {0x78, 0x56, 0x34, 0x12};
    uint32_t v;
    memcpy(&v, bytes, 4);
    fixbyteorder(&v, 4, 1);
    EXPECT_EQ(v, 0x12345678u);
}

// The published generator, loaded with the state our seeding makes.
static std::mt19937 referencegenerator(uint32_t seed) {
    std::stringstream state;
    // Forces the first word odd, so seeds 0 and 1 both start from 1. An odd number times the odd
    // multiplier stays odd, so no word of the state is ever zero.
    uint32_t x = seed | 1;
    // Writes the text form that libstdc++ reads back: 624 state words followed by the position.
    // The multiplication wraps at 32 bits, as the sequence requires.
    for (int i = 0; i < 624; i++, x *= 69069U) state << x << ' ';
    state << 624; // position: everything used up, so the next call regenerates
    std::mt19937 mt;
    state >> mt;
    return mt;
}

TEST(random, seededsequence) {
    for (uint32_t seed : {1u, 2u, 0xDEADBEEFu}) {
        std::mt19937 ref = referencegenerator(seed);
        randomseed(seed);
        // 1500 calls regenerate the 624-word state three times, at calls 0, 624 and 1248, so
        // mistakes at the wrap-around show up too. The first mismatch ends the test, since
        // everything after it would differ as well.
        for (int i = 0; i < 1500; i++) ASSERT_EQ(randomint(), ref()) << "seed " << seed << " call " << i;
    }
    // Seeds differing only in the low bit make the same state.
    randomseed(0);
    uint32_t first = randomint();
    randomseed(1);
    EXPECT_EQ(randomint(), first);
    // One number has been drawn since seeding and this draws 998 more, so the next is the
    // thousandth. The fixed values below also hold the sequence in place without relying on
    // referencegenerator.
    for (int i = 1; i < 999; i++) randomint();
    uint32_t thousandth = randomint();
    EXPECT_EQ(first, 3796174982u);
    EXPECT_EQ(thousandth, 4199383504u);
}

// The box spans 0 to 1 on each axis. Distance is measured in lengths of dir: from z = 3 down to
// the top at 1 is 2 units, which at 0.5 a step gives 4. The corner case reaches three faces at
// once and reports the lowest number. On a miss face is still written, as 5.
TEST(rayboxhit, facesandmisses) {
    vec o(0, 0, 0), s(1, 1, 1);
    struct {
        vec ray, dir;
        bool hit;
        int face;
        float dist;
    } cases[] = {
        {vec(-5, 0.5f, 0.5f), vec(1, 0, 0), true, 0, 5},
        {vec(5, 0.5f, 0.5f), vec(-1, 0, 0), true, 1, 4},
        {vec(0.5f, -2, 0.5f), vec(0, 1, 0), true, 2, 2},
        {vec(0.5f, 0.5f, 3), vec(0, 0, -0.5f), true, 5, 4},
        {vec(-1, 1, 0.5f), vec(1, 0, 0), true, 0, 1},       // along an edge: bounds count
        {vec(-1, 1.01f, 0.5f), vec(1, 0, 0), false, 5, 0},  // just past it
        {vec(-1, 5, 0.5f), vec(-1, 0, 0), false, 5, 0},
        {vec(-1, 0.5f, 0.5f), vec(-1, 0, 0), true, 1, -2},  // behind the start: callers check the sign
        {vec(-1, -1, -1), vec(1, 1, 1), true, 0, 1},        // enters through a corner
    };
    for (auto &c : cases) {
        // Starts at 10 to show that the hit distance is added to dist, not stored over it, and
        // that a miss leaves it alone.
        float dist = 10;
        int face = -1;
        EXPECT_EQ(rayboxhit(o, s, c.ray, c.dir, dist, face), c.hit) << c.ray.x << "," << c.ray.y << "," << c.ray.z;
        EXPECT_EQ(face, c.face);
        EXPECT_FLOAT_EQ(dist, 10 + c.dist);
    }
}

// The plane is z = 0. The result is 3 when the segment crosses it, 2 when the line meets it behind
// p0 and 4 when beyond p1; from (2, 0, 2) through (1, 0, 1) the line goes on to the origin. A
// parallel segment gives 0, or 1 if it lies in the plane.
TEST(segmentplanehit, classes) {
    vec q(0, 0, 0), n(0, 0, 1);
    struct {
        vec p0, p1;
        int result;
        vec hit;
    } cases[] = {
        {vec(1, 2, 1), vec(1, 2, -1), 3, vec(1, 2, 0)},
        {vec(0, 0, 1), vec(0, 0, 2), 2, vec(0, 0, 0)},
        {vec(2, 0, 2), vec(1, 0, 1), 4, vec(0, 0, 0)},
        {vec(0, 0, 1), vec(5, 5, 1), 0, vec(9, 9, 9)},
        {vec(0, 0, 0), vec(5, 5, 0), 1, vec(9, 9, 9)},
    };
    for (auto &c : cases) {
        // The nines show whether hit was written: both parallel cases must leave it as it was.
        vec hit(9, 9, 9);
        EXPECT_EQ(segmentplanehit(c.p0, c.p1, q, n, hit), c.result);
        EXPECT_FLOAT_EQ(hit.x, c.hit.x);
        EXPECT_FLOAT_EQ(hit.y, c.hit.y);
        EXPECT_FLOAT_EQ(hit.z, c.hit.z);
    }
}

// dist is added to here as well: the sphere of radius 2 around x = 10 is met after 8, and the
// starting 1 makes that 9. A miss leaves dist unchanged, so the last call starts from 0.
TEST(rayspherehit, nearintersection) {
    float dist = 1;
    EXPECT_TRUE(rayspherehit(10, 0, 0, 2, vec(0, 0, 0), vec(1, 0, 0), dist));
    EXPECT_FLOAT_EQ(dist, 9);
    dist = 0;
    EXPECT_FALSE(rayspherehit(10, 0, 0, 2, vec(0, 0, 0), vec(0, 1, 0), dist));
    EXPECT_FLOAT_EQ(dist, 0);
    // From inside, the near intersection lies behind the start.
    EXPECT_TRUE(rayspherehit(10, 0, 0, 2, vec(10, 0, 0), vec(0, 0, 1), dist));
    EXPECT_FLOAT_EQ(dist, -2);
}

// The whole name must match, with case counting; "*" may stand for nothing and "?" needs exactly
// one character. For "a.ogz.ogz" the star can't stop at the first ".ogz", as text would be left
// over, so it has to stretch to "a.ogz".
TEST(wildcardmatch, table) {
    struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*", "anything", true},     {"*", "", true},           {"*.ogz", "a.ogz", true},
        {"*.ogz", "a.ogz.ogz", true}, {"*.ogz", "a.ogzx", false}, {"*.ogz", "ogz", false},
        {"*.ogz", ".ogz", true},     {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
        {"?.cfg", "x.cfg", true},    {"?.cfg", ".cfg", false},   {"*.OGZ", "a.ogz", false},
    };
    for (auto &c : cases) EXPECT_EQ(wildcardmatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}
