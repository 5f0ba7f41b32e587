// Map loading and saving: names and file names, backups, safe replacement, per-map scripts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "core/engine.h"
#include "game/game.h"
#include "world/entity.h"
#include "world/lightmap.h"
#include "world/mapfile.h"
#include "world/mapload.h"
#include "world/octree.h"
#include "world/worldcommands.h"


namespace {

// Matches a substring in the newest console lines, where index 0 is the newest. A line from an
// earlier step still matches while it is inside the window, so the text should be particular to
// the step being checked.
bool printed(const char *text, int within = 12) {
    for (int i = 0; i < consolelines.length() && i < within; i++)
        if (strstr(consolelines[i], text)) return true;
    return false;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A file that cannot be opened gives the same empty string as an empty one, so a test comparing
// two results must first know that one of them is not empty.
std::string readall(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// ASSERT_TRUE works here because the function returns void; it leaves just this helper, and the
// calling test runs on with the failure recorded. fopen creates no directories, so the target
// directory must already exist, usually through an earlier save.
void writefile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void writegz(const std::string &path, const std::string &bytes) {
    gzFile f = gzopen(path.c_str(), "wb9");
    ASSERT_TRUE(f);
    gzwrite(f, bytes.data(), unsigned(bytes.size()));
    gzclose(f);
}

// Every test works in a home directory of its own, so saves never touch the source tree.
struct MapLoad : testing::Test {
    fixedstring oldhome;
    int oldsavebak = savebak;
    std::string home;
    // The game module is started once and shared by later tests in the process. homedir is copied
    // before usehomedir replaces it, and the empty map comes last, so the test body starts from a
    // known world.
    void SetUp() override {
        if (!gameclient) startgamemodule("fps");
        testing::internal::CaptureStdout();
        copystring(oldhome, homedir);
        char tmpl[] = "/tmp/kmmaploadXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home = tmpl;
        usehomedir(home.c_str());
        makeemptymap(0, true);
    }
    // The empty map also undoes variables and aliases that a map's scripts overrode. The capture
    // begun in SetUp has to end here, because gtest allows one stdout capture at a time.
    void TearDown() override {
        savebak = oldsavebak;
        copystring(homedir, oldhome);
        makeemptymap(0, true);
        std::string cmd = "rm -rf '" + home + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        testing::internal::GetCapturedStdout();
    }
    std::string pkg(const char *rel) { return home + "/packages/" + rel; }
};

TEST(MapNames, FileNamesFromNameAndDisplayName) {
    // A null display stands for a map loaded under its own name. In the getmap_3 row the map file
    // and preview follow name, while both scripts follow display. In the mymaps/arena/x row
    // package.cfg sits in the first directory, mymaps, but x.cfg sits next to the map.
    struct row {
        const char *name, *display, *file, *pakcfg, *mapcfg, *preview;
    } rows[] = {
        {"dm1", nullptr, "packages/base/dm1.ogz", "packages/base/package.cfg", "packages/base/dm1.cfg", "packages/base/dm1.jpg"},
        {"dm1.ogz", nullptr, "packages/base/dm1.ogz", "packages/base/package.cfg", "packages/base/dm1.cfg", "packages/base/dm1.jpg"},
        {"mymaps/arena/x", nullptr, "packages/mymaps/arena/x.ogz", "packages/mymaps/package.cfg", "packages/mymaps/arena/x.cfg", "packages/mymaps/arena/x.jpg"},
        {"getmap_3", "base/dm1", "packages/base/getmap_3.ogz", "packages/base/package.cfg", "packages/base/dm1.cfg", "packages/base/getmap_3.jpg"},
        {"base\\dm2", nullptr, "packages/base/dm2.ogz", "packages/base/package.cfg", "packages/base/dm2.cfg", "packages/base/dm2.jpg"},
    };
    for (const row &r : rows) {
        buildmapfilenames(r.name, r.display);
        EXPECT_STREQ(mapfilepath, r.file) << r.name;
        EXPECT_STREQ(packagecfgpath, r.pakcfg) << r.name;
        EXPECT_STREQ(mapcfgpath, r.mapcfg) << r.name;
        EXPECT_STREQ(previewpath, r.preview) << r.name;
    }
    // This test has no fixture, so it puts both globals back itself. Mode 1 reuses one backup
    // name, while mode 2 puts gamemillis into it, so 1234 gives dm1_1234.BAK and a save at another
    // time gets another name.
    int was = savebak, wasmillis = gamemillis;
    savebak = 1;
    buildmapfilenames("dm1");
    EXPECT_STREQ(backuppath, "packages/base/dm1.BAK");
    savebak = 2;
    gamemillis = 1234;
    buildmapfilenames("dm1");
    EXPECT_STREQ(backuppath, "packages/base/dm1_1234.BAK");
    savebak = was;
    gamemillis = wasmillis;
}

TEST(MapNames, OnlyNamesBelowPackagesAreAccepted) {
    for (const char *good : {"dm1", "base/dm1", "mymaps/arena/x", "dm1.ogz", "a-b_c.1"}) EXPECT_TRUE(validmapname(good)) << good;
    // "a/.." is refused although it would stay below packages: a parent step is rejected wherever
    // it stands. A single dot inside a name is fine, as "a-b_c.1" shows.
    for (const char *bad : {"", "..", "../x", "base/../../etc/passwd", "a/..", "/etc/passwd", "\\x", "base//dm1", "base/",
                            "c:x", "x y", "a;b", "a\"b", "\f3red"})
        EXPECT_FALSE(validmapname(bad)) << bad;
}

TEST_F(MapLoad, SaveNamesAndBackups) {
    gamemillis = 777;
    savebak = 0;
    runscript("savemap dm1.ogz");
    EXPECT_TRUE(printed("wrote map file packages/base/dm1.ogz"));
    ASSERT_TRUE(exists(pkg("base/dm1.ogz")));
    EXPECT_FALSE(exists(pkg("base/dm1.ogz.tmp")));
    std::string first = readall(pkg("base/dm1.ogz"));

    copystring(worldheader.title, "second");
    savebak = 1;
    runscript("savemap dm1");
    EXPECT_EQ(readall(pkg("base/dm1.BAK")), first);
    EXPECT_NE(readall(pkg("base/dm1.ogz")), first);

    std::string second = readall(pkg("base/dm1.ogz"));
    copystring(worldheader.title, "third");
    savebak = 2;
    runscript("savemap dm1");
    // The timed backup holds the second save, and dm1.BAK still holds the first because mode 2
    // does not touch it.
    EXPECT_EQ(readall(pkg("base/dm1_777.BAK")), second);
    EXPECT_EQ(readall(pkg("base/dm1.BAK")), first);

    // No name and no current map: "untitled"; with a current map, that one.
    gameclient->enterlevel("");
    runscript("savemap");
    EXPECT_TRUE(exists(pkg("base/untitled.ogz")));
    gameclient->enterlevel("mine/arena");
    runscript("savecurrentmap");
    EXPECT_TRUE(exists(pkg("mine/arena.ogz")));
}

TEST_F(MapLoad, FailedSaveKeepsOldFileAndBackup) {
    // The first save creates dm1.ogz and the second turns that file into dm1.BAK, so both exist
    // before the failure.
    savebak = 1;
    runscript("savemap dm1");
    runscript("savemap dm1");
    std::string old = readall(pkg("base/dm1.ogz")), bak = readall(pkg("base/dm1.BAK"));
    ASSERT_FALSE(old.empty());
    // The temporary file's name taken by a directory: the new file cannot be created.
    ASSERT_EQ(mkdir(pkg("base/dm1.ogz.tmp").c_str(), 0755), 0);
    copystring(worldheader.title, "changed");
    EXPECT_FALSE(writemapfile("dm1", false));
    EXPECT_TRUE(printed("could not write map to packages/base/dm1.ogz"));
    // A save that moved the current file to its backup before the replacement was ready would
    // leave dm1.ogz missing here, and readall would give an empty string.
    EXPECT_EQ(readall(pkg("base/dm1.ogz")), old);
    EXPECT_EQ(readall(pkg("base/dm1.BAK")), bak);
    struct stat st;
    EXPECT_TRUE(stat(pkg("base/dm1.ogz.tmp").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "not the save's to remove";

    // A link of that name is not followed: what it points to stays as it was.
    ASSERT_EQ(rmdir(pkg("base/dm1.ogz.tmp").c_str()), 0);
    writefile(pkg("elsewhere"), "keep");
    ASSERT_EQ(symlink(pkg("elsewhere").c_str(), pkg("base/dm1.ogz.tmp").c_str()), 0);
    EXPECT_FALSE(writemapfile("dm1", false));
    EXPECT_EQ(readall(pkg("elsewhere")), "keep");
    EXPECT_EQ(readall(pkg("base/dm1.ogz")), old);
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    EXPECT_TRUE(lstat(pkg("base/dm1.ogz.tmp").c_str(), &st) == 0 && S_ISLNK(st.st_mode));

    // A file left by an interrupted save is the save's own: it is replaced.
    ASSERT_EQ(unlink(pkg("base/dm1.ogz.tmp").c_str()), 0);
    writefile(pkg("base/dm1.ogz.tmp"), "half a map");
    EXPECT_TRUE(writemapfile("dm1", false));
    EXPECT_FALSE(exists(pkg("base/dm1.ogz.tmp")));
    EXPECT_NE(readall(pkg("base/dm1.ogz")), old);

    // A directory that cannot exist: its parent is a regular file.
    writefile(pkg("blocked"), "x");
    EXPECT_FALSE(writemapfile("blocked/dm1", false));
    EXPECT_TRUE(printed("could not write map to packages/blocked/dm1.ogz"));
}

TEST_F(MapLoad, LoadRunsMapScriptsInOverrideModeAndAnnounces) {
    savebak = 0;
    copystring(worldheader.title, "the arena");
    ASSERT_TRUE(writemapfile("mymaps/arena/x", false));
    writefile(pkg("mymaps/package.cfg"), "echo package script ran\n");
    writefile(pkg("mymaps/arena/x.cfg"), "maxmerge 3; maptestalias = changed\n");
    // storage points at the live variable, so this reference shows the value the script sets and
    // later the restored one.
    int &maxmerge = *findident("maxmerge")->storage;
    int oldmaxmerge = maxmerge;
    // The alias needs a value before the load, otherwise there would be nothing to see restored
    // afterwards.
    runscript("maptestalias = before");
    runscript("fullbright 1");
    ASSERT_TRUE(readmapfile("mymaps/arena/x"));
    EXPECT_TRUE(printed("the arena"));
    EXPECT_TRUE(printed("package script ran"));
    EXPECT_EQ(maxmerge, 3);
    EXPECT_STREQ(aliasvalue("maptestalias"), "changed");
    // Neither script written above sets fullbright, so the change from 1 to 0 comes from loading
    // the map.
    EXPECT_EQ(fullbright, 0);
    EXPECT_STREQ(gameclient->currentmap(), "mymaps/arena/x");
    ASSERT_TRUE(rootcubes);
    // The next map gives the variable back.
    makeemptymap(0, true);
    EXPECT_EQ(maxmerge, oldmaxmerge);
    EXPECT_STREQ(aliasvalue("maptestalias"), "before");
}

TEST_F(MapLoad, ReceivedMapUsesTheDisplayNamesScripts) {
    savebak = 0;
    ASSERT_TRUE(writemapfile("getmap_3", false));
    writefile(pkg("base/dm1.cfg"), "echo dm1 script ran\n");
    writefile(pkg("base/getmap_3.cfg"), "echo wrong script ran\n");
    ASSERT_TRUE(readmapfile("getmap_3", "base/dm1"));
    EXPECT_TRUE(printed("dm1 script ran"));
    EXPECT_FALSE(printed("wrong script ran"));
    EXPECT_STREQ(gameclient->currentmap(), "base/dm1");
}

TEST_F(MapLoad, NamesFromOutsideCannotLeavePackages) {
    // A .cfg outside packages/ that a crafted name would select.
    writefile(home + "/evil.cfg", "echo evil script ran\n");
    savebak = 0;
    ASSERT_TRUE(writemapfile("dm1", false));
    // An unchanged root pointer shows that refused names are turned away before the current world
    // is dropped.
    cube *before = rootcubes;
    for (const char *name : {"../evil", "../../evil", "/tmp/x", "base/../../evil"}) {
        EXPECT_FALSE(readmapfile(name)) << name;
        EXPECT_TRUE(printed("invalid map name")) << name;
        // The file name is valid here, but the display name selects the scripts, so it has to pass
        // the same check.
        EXPECT_FALSE(readmapfile("dm1", name)) << name;
        EXPECT_FALSE(writemapfile(name, false)) << name;
    }
    runscript("map ../evil");
    EXPECT_FALSE(printed("evil script ran", 100));
    EXPECT_EQ(rootcubes, before);
}

// The map's models load with it; an entity naming no slot, or a slot whose model does not load, says so.
TEST_F(MapLoad, MapModelsArePreloadedAndMissingOnesNamed) {
    savebak = 0;
    // models.cfg below empties the model list and adds one entry, slot 0. Slot 9 therefore names
    // no entry, while slot 0 names a model that fails to load.
    for (int slot : {9, 0}) {
        worldentity *e = cliententities->makeentity();
        e->type = ET_MAPMODEL;
        e->o = vec(512, 512, 512);
        e->attr2 = (int16_t)slot;
        cliententities->entitylist().add(e);
    }
    ASSERT_TRUE(writemapfile("models", false));
    writefile(pkg("base/models.cfg"), "mapmodelreset; mmodel nosuchmodel\n");
    ASSERT_TRUE(readmapfile("models"));
    EXPECT_TRUE(printed("could not find map model: 9", 40));
    EXPECT_TRUE(printed("could not load model: nosuchmodel", 40));
}

// Messages name the map file as the user names it, never where it was found.
TEST_F(MapLoad, MessagesNameTheMapFile) {
    savebak = 0;
    ASSERT_TRUE(writemapfile("dm1", false));
    ASSERT_TRUE(readmapfile("dm1"));
    // rfind with position 0 matches at the start of the line only, so nothing such as a home
    // directory can stand between the message and packages/. Other lines from the load may be
    // newer than the success line, hence the loop; the failure messages below are expected as the
    // newest line.
    bool named = false;
    for (int i = 0; i < consolelines.length() && i < 12; i++)
        named |= std::string(consolelines[i]).rfind("\f7read map packages/base/dm1.ogz (", 0) == 0;
    EXPECT_TRUE(named);
    EXPECT_FALSE(readmapfile("nosuchmap"));
    EXPECT_STREQ(consolelines[0], "\f7could not read map packages/base/nosuchmap.ogz");
    std::string header(196, '\0');
    memcpy(&header[0], "XXXX", 4);
    writegz(pkg("base/wrongmagic.ogz"), header);
    EXPECT_FALSE(readmapfile("wrongmagic"));
    EXPECT_STREQ(consolelines[0], "\f7map packages/base/wrongmagic.ogz has malformatted header");
}

// Settings a header leaves at 0 load as their defaults.
TEST_F(MapLoad, ZeroBakingSettingsLoadAsDefaults) {
    savebak = 0;
    ASSERT_TRUE(writemapfile("zero", false));
    growarray<uint8_t> bytes;
    ASSERT_TRUE(readgzfile(pkg("base/zero.ogz").c_str(), bytes));
    std::string b((const char *)bytes.getbuf(), size_t(bytes.length()));
    for (int at : {28, 29, 30, 31, 32, 33, 34, 35, 48}) b[size_t(at)] = 0; // lightprecision, lighterror, bumperror
    writegz(pkg("base/zero.ogz"), b);
    // Values other than the defaults are set first, so 32, 8 and 3 cannot be left over from before
    // the load.
    runscript("lightprecision 100; lighterror 2; bumperror 9");
    ASSERT_TRUE(readmapfile("zero"));
    EXPECT_EQ(*findident("lightprecision")->storage, 32);
    EXPECT_EQ(*findident("lighterror")->storage, 8);
    EXPECT_EQ(*findident("bumperror")->storage, 3);
}

TEST_F(MapLoad, BadFilesKeepTheProgramRunning) {
    // The pointer stays the same as long as loading fails before the header is accepted, as with a
    // missing file or a wrong magic. Once the body is being read the old world is gone, and a
    // failure ends in an empty map of size 1024.
    cube *before = rootcubes;
    EXPECT_FALSE(readmapfile("nosuchmap"));
    EXPECT_TRUE(printed("could not read map"));
    EXPECT_EQ(rootcubes, before);

    ASSERT_EQ(system(("mkdir -p '" + pkg("base") + "'").c_str()), 0);
    std::string header(196, '\0');
    memcpy(&header[0], "XXXX", 4);
    writegz(pkg("base/wrongmagic.ogz"), header);
    EXPECT_FALSE(readmapfile("wrongmagic"));
    EXPECT_TRUE(printed("has malformatted header"));
    EXPECT_EQ(rootcubes, before);

    // A good header with the body cut off: the load is abandoned for an empty world.
    savebak = 0;
    ASSERT_TRUE(writemapfile("whole", false));
    growarray<uint8_t> bytes;
    ASSERT_TRUE(readgzfile(pkg("base/whole.ogz").c_str(), bytes));
    writegz(pkg("base/cut.ogz"), std::string((const char *)bytes.getbuf(), 200));
    EXPECT_FALSE(readmapfile("cut"));
    ASSERT_TRUE(rootcubes);
    EXPECT_EQ(worldheader.worldsize, 1024);
    EXPECT_TRUE(readmapfile("whole"));
}

} // namespace
