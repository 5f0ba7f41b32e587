// Map loading and saving: names to files, backups, the load sequence around the stream reader.
#include "mapload.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../core/engine.h"
#include "../game/game.h"
#include "entity.h"
#include "entitylinks.h"
#include "lightmap.h"
#include "mapmodel.h"
#include "mapfile.h"
#include "octree.h"
#include "worldcommands.h"

// Saves and loads both check the map name and turn it into the shared path buffers below, which
// every call to buildmapfilenames overwrites. A save streams into a .tmp file beside the target,
// keeps the old map as a backup when savebak is set, then renames the new file into place. A load
// hands the file to loadmapgz, which calls back once the header is accepted; only after a good
// read do header values, config files, models, lightmaps, geometry and entities follow, in that
// order.
VARP(savebak, 0, 2, 2);

fixedstring mapfilepath, backuppath, packagecfgpath, mapcfgpath, previewpath;

static bool isdivchar(char c) { return c == '/' || c == '\\'; }

// The limit of 99 characters matches the 100-byte pakname in buildmapfilenames. Refusing ".." and
// a leading divider keeps the built paths under packages/.
bool validmapname(const char *name) {
    size_t len = strlen(name);
    if (!len || len > 99 || isdivchar(name[0]) || isdivchar(name[len - 1])) return false;
    if (strstr(name, "..")) return false;
    for (const char *p = name; *p; p++) {
        // isalnum is undefined for negative values, which a plain char above 127 can be.
        unsigned char c = (unsigned char)*p;
        if (!isalnum(c) && c != '_' && c != '-' && c != '.' && !isdivchar(c)) return false;
        if (isdivchar(c) && isdivchar(p[1])) return false;
    }
    return true;
}

static bool checkmapname(const char *name) {
    if (validmapname(name)) return true;
    consoleprint("invalid map name: %s", name);
    return false;
}

static void stripogz(char *s) {
    if (char *ext = strstr(s, ".ogz")) *ext = '\0';
}

// name decides the map, backup and preview paths; displayname, when given, decides the two config
// paths. The package is whatever precedes the first divider: "x" gives packages/base/x.ogz and
// packages/base/x.cfg, while "a/b/c" gives packages/a/package.cfg and packages/a/b/c.cfg.
void buildmapfilenames(const char *name, const char *displayname) {
    const char *known = displayname && *displayname ? displayname : name;
    char pakname[100];
    copystring(pakname, known, sizeof(pakname));
    stripogz(pakname);
    fixedstring pakdir, basename;
    const char *div = pakname;
    while (*div && !isdivchar(*div)) div++;
    if (*div) {
        // The size counts the terminator: for "base/x" div is 4 characters in, so 5 bytes hold
        // "base".
        copystring(pakdir, pakname, size_t(div - pakname) + 1);
        copystring(basename, div + 1);
    } else {
        copystring(pakdir, "base");
        copystring(basename, pakname);
    }

    fixedstring mapname;
    if (strpbrk(name, "/\\"))
        copystring(mapname, name);
    else
        formatstr(mapname, "base/%.250s", name);
    stripogz(mapname);

    formatstr(mapfilepath, "packages/%.240s.ogz", mapname);
    fixpath(mapfilepath);
    // With 1 each save reuses a single backup name; otherwise gamemillis goes into the name, so
    // saves at different times keep separate backups.
    if (savebak == 1)
        formatstr(backuppath, "packages/%.240s.BAK", mapname);
    else
        formatstr(backuppath, "packages/%.230s_%d.BAK", mapname, gamemillis);
    fixpath(backuppath);
    formatstr(packagecfgpath, "packages/%.99s/package.cfg", pakdir);
    fixpath(packagecfgpath);
    formatstr(mapcfgpath, "packages/%.99s/%.99s.cfg", pakdir, basename);
    fixpath(mapcfgpath);
    formatstr(previewpath, "packages/%.240s.jpg", mapname);
    fixpath(previewpath);
}

static bool copyfilebytes(const char *from, const char *to) {
    FILE *in = fopen(from, "rb");
    if (!in) return false;
    FILE *out = fopen(to, "wb");
    bool ok = out != nullptr;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof(buf), in)) > 0) ok = fwrite(buf, 1, n, out) == n;
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (ferror(in)) ok = false;
    fclose(in);
    // Buffered bytes may be written only at close, so a full disk can first show here.
    if (out && fclose(out) != 0) ok = false;
    if (!ok) remove(to);
    return ok;
}

// The old file stays where it is: a hard link (or a copy) keeps it, so there is never a moment
// without a map file.
bool movetobackup(const char *file, const char *backup) {
    if (access(file, F_OK) != 0) return false;
    // link fails if the new name already exists, so an earlier backup has to go first.
    remove(backup);
    // Both names now share the same data. The later rename replaces only the map's own name, so
    // the backup keeps the old contents.
    return link(file, backup) == 0 || copyfilebytes(file, backup);
}

// A new file of our own at path: a regular file left there by an interrupted save is replaced;
// anything else of that name (a directory, a link) is left alone and -1 returned.
static int createsavefile(const char *path) {
    // O_EXCL makes open fail on any existing name, even a symbolic link, instead of following or
    // truncating it.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat st;
    // lstat looks at the name itself, so a link does not count as a regular file and is not
    // removed.
    if (fd < 0 && errno == EEXIST && lstat(path, &st) == 0 && S_ISREG(st.st_mode) && unlink(path) == 0)
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd;
}

// Flushes the directory, because the rename is a change to the directory rather than to the map
// file. It is best effort: errors are not reported.
static void syncdir(const char *path) {
    int fd = open(dirpart(path), O_RDONLY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// An empty or null name falls back to the current map, then to "untitled".
bool writemapfile(const char *name, bool nolightmaps) {
    if (!name || !*name) name = gameclient ? gameclient->currentmap() : "";
    if (!*name) name = "untitled";
    if (!checkmapname(name)) return false;
    buildmapfilenames(name);

    fixedstring target, backup, temp;
    copystring(target, locatefile(mapfilepath, "wb"));
    if (savebak) copystring(backup, locatefile(backuppath, "wb"));
    // ".tmp" and the terminator need 5 bytes; a longer target is refused, as a truncated name
    // would point to a different file.
    if (!target[0] || strlen(target) + 5 >= sizeof(temp)) {
        consoleprint("could not write map to %s", mapfilepath);
        return false;
    }
    formatstr(temp, "%s.tmp", target);
    int fd = createsavefile(temp);
    if (fd < 0) {
        consoleprint("could not write map to %s", mapfilepath);
        return false;
    }
    // savemapgzfd closes fd whether or not it succeeds, so no path below closes it.
    if (!savemapgzfd(fd, nolightmaps)) {
        unlink(temp); // created above, by this save
        consoleprint("could not write map to %s", mapfilepath);
        return false;
    }
    // This must precede the rename, while target still names the old map.
    if (savebak && backup[0]) movetobackup(target, backup);
    if (rename(temp, target) != 0) {
        unlink(temp);
        consoleprint("could not write map to %s", mapfilepath);
        return false;
    }
    syncdir(target);
    consoleprint("wrote map file %s", mapfilepath);
    return true;
}

// Also overwrites the shared path buffers, so paths built earlier for another map are lost.
bool mapfileexists(const char *name) {
    if (!validmapname(name)) return false;
    buildmapfilenames(name);
    return access(locatefile(mapfilepath, "rb"), R_OK) == 0;
}

// These carry the preview and name to showmaploadscreen, which the load calls from two places.
// loadingname only points at the caller's string.
static gltexture *mappreview = nullptr;
static const char *loadingname = "";

static void showmaploadscreen() { showloadscreen(loadingname, mappreview); }

static void afterheaderaccepted() {
    resetworldstate();
    mappreview = nullptr;
    if (screensurface) mappreview = loadmappreview(previewpath);
    showmaploadscreen();
}

static void setheadervars() {
    const worldfileheader &h = worldheader;
    // Zero in the first three fields means unset and gives the default, so lightprecision 0
    // becomes 32; the others, such as lightlod, are passed on even when zero.
    setvarbyname("lightprecision", h.lightprecision ? h.lightprecision : 32, false);
    setvarbyname("lighterror", h.lighterror ? h.lighterror : 8, false);
    setvarbyname("bumperror", h.bumperror ? h.bumperror : 3, false);
    setvarbyname("lightlod", h.lightlod, false);
    setvarbyname("lodsize", h.lodbyte, false);
    setvarbyname("ambient", h.ambient, false);
    setvarbyname("fullbright", 0, false);
    setvarbyname("lerpangle", h.lerpangle, false);
    setvarbyname("lerpsubdiv", h.lerpsubdiv, false);
    setvarbyname("lerpsubdivsize", h.lerpsubdivsize, false);
}

// Loads the model of every map-model entity now, behind the loading screen, rather than when first seen.
static void preloadmapmodels() {
    if (!cliententities) return;
    growarray<worldentity *> &ents = cliententities->entitylist();
    for (int i = 0; i < ents.length(); i++) {
        worldentity *e = ents[i];
        if (!e || e->type != ET_MAPMODEL || e->attr2 < 0) continue;
        const char *name = mapmodelname(e->attr2);
        if (!name) consoleprint("could not find map model: %d", e->attr2);
        else if (!acquiremodel(nullptr, e->attr2, true)) consoleprint("could not load model: %s", name);
    }
}

bool readmapfile(const char *name, const char *displayname) {
    if (!checkmapname(name) || (displayname && *displayname && !checkmapname(displayname))) return false;
    buildmapfilenames(name, displayname);
    const char *known = displayname && *displayname ? displayname : name;
    loadingname = known;

    fixedstring path;
    copystring(path, locatefile(mapfilepath, "rb"));
    int result = loadmapgz(path, afterheaderaccepted, mapfilepath);
    // A refused file has left the world untouched, so there is nothing to rebuild.
    if (result == MAPREAD_REFUSED) return false;
    if (result == MAPREAD_DAMAGED) {
        // Whatever the file left behind is gone; a playable empty world replaces it.
        makeemptymap(0, true);
        return false;
    }
    // Runs before the config files so that they can change the header's values.
    setheadervars();

    // Saved and put back rather than simply cleared, so a caller already in this mode stays in it.
    bool wasoverriding = overridemode;
    overridemode = true;
    runcfgfile("data/default_map_settings.cfg");
    runcfgfile(packagecfgpath);
    // The map's own file runs last, so its settings win over the package's and the defaults.
    runcfgfile(mapcfgpath);
    overridemode = wasoverriding;

    preloadmapmodels();
    if (gameclient) gameclient->preloadgamemodels();
    buildlmtextures();
    rebuildgeometry(1);
    showmaploadscreen();
    attachallentities();
    announcemapchange(known);
    loadingname = "";
    return true;
}

static void savemap(char *name) { writemapfile(name, false); }
COMMAND(savemap, "s");

static void savecurrentmap() { writemapfile(gameclient ? gameclient->currentmap() : "", false); }
COMMAND(savecurrentmap, "");
