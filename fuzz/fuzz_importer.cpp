// Older square-grid maps from bytes: header, entities, square codes and the carving of the world.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/fakeentities.h"
#include "game/game.h"
#include "world/entity.h"
#include "world/importer.h"

namespace {

struct fuzzents : fakeentities {
    float dropoffset(const worldentity &) override { return 4; }
};

fuzzents handler;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cliententities = &handler;
    std::vector<unsigned char> bytes(data, data + size);
    // Large grids are sound but slow to carve; the bound of the size exponent has its own unit test.
    if (bytes.size() >= 16 && bytes[12] <= OLDMAPMAXSCALE) bytes[12] &= 3;
    importoldmapdata(bytes.data(), bytes.size(), "fuzz.bgz", nullptr);
    // Entities live in the handler between inputs; free them so none is left unreachable at exit.
    while (!handler.ents.empty()) delete handler.ents.pop();
    return 0;
}
