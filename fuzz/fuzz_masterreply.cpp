// The master's list reply as the client takes it: the HTTP body, then each line as data. Every host
// handed on must be a plain name within bounds; nothing reaches the script executor.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/net.h"

static void checkhost(const char *name) {
    size_t len = strlen(name);
    if (!validmasterhost(name, len)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The client reads into a terminated buffer, so the body is found on text.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char *body = httpreplybody(text.data());
    parsemasterlist(body, strlen(body), checkhost);
    // The same bytes as a raw span, NULs and all.
    masterlistcounts counts = parsemasterlist((const char *)data, size, checkhost);
    if (counts.added < 0 || counts.ignored < 0 || (size_t)(counts.added + counts.ignored) > size) abort();
    return 0;
}
