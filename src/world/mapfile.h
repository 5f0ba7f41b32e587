// Map files: the header at the start of every map stream.
#ifndef KM_MAPFILE_H
#define KM_MAPFILE_H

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

#endif
