// Image decoding through the entry the texture loader uses, then the layer and modifier transforms
// that need no GL context.
#include <cstddef>
#include <cstdint>

#include <SDL.h>

#include "render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The name only tells TGA apart: data that no signature claims goes to the TGA decoder.
    SDL_Surface *s = decodeimage(data, size, "fuzz.tga");
    if (!s) return 0;
    unsigned choice = data[size - 1];
    s = texrotate(s, choice % 7, choice & 8 ? 3 : 0);
    s = texoffset(s, choice * 3, choice >> 2);
    const float mul[3] = {0.5f, 2, 1}, add[3] = {0.1f, -0.2f, 0};
    texmad(s, mul, add);
    texdup(s, choice % 4, (choice >> 2) % 4);
    if (choice & 16) s = texffmask(s, 25);
    if (s) s = creatergbsurface(s);
    if (s) SDL_FreeSurface(s);
    return 0;
}
