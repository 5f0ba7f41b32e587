// Map loading and saving around the stream reader and writer: map names, file names, backups.
#ifndef KM_MAPLOAD_H
#define KM_MAPLOAD_H

#include "../core/tools.h"

extern int savebak;
// The files of the last map named in a load or save.
extern fixedstring mapfilepath, backuppath, packagecfgpath, mapcfgpath, previewpath;

// A name below packages/ without "..", absolute paths, empty segments or odd characters.
bool validmapname(const char *name);
void buildmapfilenames(const char *name, const char *displayname = nullptr);
// False (message printed, world as it was or an empty one) when the map did not load.
bool readmapfile(const char *name, const char *displayname = nullptr);
// An empty name saves the current map, or "untitled". The old file is replaced only once the new
// one is complete on disk.
bool writemapfile(const char *name, bool nolightmaps);
// Keeps a copy of file under backup (replacing an older backup); false when there was no file.
bool movetobackup(const char *file, const char *backup);
// Whether the map file of name exists where a load would read it.
bool mapfileexists(const char *name);

struct gltexture;
// The map's preview image for the loading screen; none when it has none (render provides it).
gltexture *loadmappreview(const char *path);

#endif
