// Map files: the header at the start of every map stream, and the stream reader and writer.
#ifndef KM_MAPFILE_H
#define KM_MAPFILE_H

#include <cstddef>
#include <cstdint>

#include "../core/tools.h"

// 196 bytes, the same in memory and in the file (little-endian).
struct worldfileheader {
    char magic[4];
    int version, headersize, worldsize, entitycount, legacyword, lightmapcount;
    int lightprecision, lighterror, lightlod;
    unsigned char ambient, watercolour[3], lodbyte, lerpangle, lerpsubdiv, lerpsubdivsize;
    unsigned char bumperror, skylight[3], lavacolour[3];
    unsigned char reserved[13];
    char title[128];
};
static_assert(sizeof(worldfileheader) == 196, "the map header is 196 bytes");

extern worldfileheader worldheader; // the loaded map's header

enum { MAPVERSION = 24, MAPHEADERSIZE = 196 };

// What a map may cost; beyond these a map is refused with a line before anything is allocated.
enum {
    // 256 full pages light far more surface than any map has; each one is 768 KB in memory and again in GL.
    MAPMAXPAGES = 256,
    // Maps place a few thousand entities; each is made, linked into cubes and lit as the map loads.
    MAPMAXENTITIES = 65536,
};
// The decompressed stream: the largest number of pages (201 MB) and room for a tree of millions of lit cubes.
const size_t MAPMAXBYTES = size_t(384) << 20;

// How much of a map stream is inflated and parsed at a time; tests set it tiny to put chunk
// boundaries everywhere.
extern size_t mapchunkbytes;

// Results of readmapdata.
enum {
    MAPREAD_OK = 0,
    MAPREAD_REFUSED, // bad magic, newer version or short header: message printed, world untouched
    MAPREAD_DAMAGED, // the body did not parse: message printed, the partial world freed (rootcubes
                     // none, entities and pages cleared); the caller builds an empty world
};

// Reads a whole decompressed map stream into the live world. path is only for messages. afterheader
// runs once the header is accepted and copied into worldheader, before anything else is replaced
// (the world reset and loading screen go there). Prints neither "could not read map" nor "read map".
int readmapdata(const uint8_t *data, size_t len, const char *path, void (*afterheader)() = nullptr);
// Appends the uncompressed version-24 stream of the current world; sets worldheader's version,
// entitycount and lightmapcount as it goes.
void writemapdata(growarray<uint8_t> &out, bool nolightmaps);

// Whole-file gzip helpers; they print nothing. readgzfile is false when the file cannot be opened, is
// not a valid gzip stream, or decompresses to more than maxlen bytes.
bool readgzfile(const char *path, growarray<uint8_t> &out, size_t maxlen = size_t(1) << 30);
// Level 6; false on any open, write or close error (the caller removes the partial file).
bool writegzfile(const char *path, const uint8_t *data, size_t len);

// Reads the gzip file as readmapdata reads a stream, inflating and parsing it a chunk at a time, with
// the messages "could not read map %s", "read map %s (%.1f seconds)" and the title; the world changes
// only once the whole file has been read without a fault. path is a real file path (already
// resolved); the messages name shownpath (the map as the user names it, packages/base/x.ogz) when
// given, else path. A header that announces more than a map may hold is refused before the rest of
// the file is decompressed.
int loadmapgz(const char *path, void (*afterheader)() = nullptr, const char *shownpath = nullptr);
// writemapdata compressed (level 6) as it is written, to exactly path; prints nothing (the caller owns temp file, rename,
// "could not write map to %s" and "wrote map file %s").
bool savemapgz(const char *path, bool nolightmaps);
// The same into the open file fd, which is synced to disk and closed in every case.
bool savemapgzfd(int fd, bool nolightmaps);

#endif
