// Older square-grid maps from bytes: header, entities, square codes and the carving of the world.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "edit/edit.h"
#include "game/game.h"
#include "world/entity.h"
#include "world/importer.h"

namespace {

struct fuzzents : icliententities {
    growarray<worldentity *> ents;
    void entityedited(int) override {}
    const char *entityextrainfo(worldentity &) override { return ""; }
    const char *entitytypename(int) override { return ""; }
    int entityextrasize() override { return 0; }
    void writeentityextra(const worldentity &, uint8_t *) override {}
    void readentityextra(worldentity &, const uint8_t *) override {}
    float dropoffset(const worldentity &) override { return 4; }
    void entitysound(worldentity &) override {}
    void triggerentity(worldentity &) override {}
    void initnewentity(worldentity &) override {}
    worldentity *makeentity() override { return new worldentity; }
    growarray<worldentity *> &entitylist() override { return ents; }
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
