// The map stream reader on decompressed bytes, with the shooter's entity handler receiving entities;
// a stream that loads is written out again.
#include <cstddef>
#include <cstdint>

#include "game/game.h"
#include "world/entity.h"
#include "world/lightmap.h"
#include "world/mapfile.h"
#include "world/octree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!gameclient) startgamemodule("fps");
    if (readmapdata(data, size, "fuzz.ogz") == MAPREAD_OK) {
        bytelist out;
        writemapdata(out, false);
    }
    freecubegroup(rootcubes);
    rootcubes = nullptr;
    if (cliententities) cliententities->entitylist().deletecontents();
    resetlmstorage();
    return 0;
}
