// The older square-grid map importer.
#ifndef KM_IMPORTER_H
#define KM_IMPORTER_H

#include <cstddef>

// Grids above 2^9 x 2^9 squares would reach past the 4096-unit world the import builds.
enum { OLDMAPMAXSCALE = 9, OLDMAPHEADERSIZE = 916, OLDMAPENTITYSIZE = 12 };

extern int importbrindleremip;

// Converts decompressed older-format map bytes into the world. path names the file in messages and
// cfgname selects "packages/brindle/%s.cfg" (none: no scripts). Bad data is reported, the import
// abandoned and an empty world kept; false then. A bad magic leaves the world untouched.
bool importoldmapdata(const unsigned char *data, size_t len, const char *path, const char *cfgname);
// Reads "packages/brindle/<name>.bgz" and imports it.
bool importoldmap(const char *name);

#endif
