// A hash of lattice points with a seed: the noise of the image generators, the same on every machine.
#ifndef KM_TOOLS_LATTICEHASH_H
#define KM_TOOLS_LATTICEHASH_H

#include <cstdint>

namespace latticehash {

inline uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}
// In [0, 1].
inline float hashf(uint32_t x, uint32_t y, uint32_t seed) { return (hash(x, y, seed) & 0xFFFFFF) / float(0xFFFFFF); }

} // namespace latticehash

#endif
