// Feeds arbitrary datagrams to the server browser's info-reply reader, as a server (or anyone who
// can send to the ping socket) might, and applies them to a listed server.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/engine.h"
#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int len = size > 5000 ? 5000 : int(size); // the browser reads at most 5000 bytes of a datagram
    inforeply r;
    if (parseinforeply(data, len, 123456, r)) {
        if (strlen(r.map) > 259 || strlen(r.description) > 259) abort();
        if (r.attributes.length() > len) abort();
        if (r.ping < 0 || r.ping > 998) abort();
    }
    if (!servercount()) addserver("fuzz.example");
    listedserver *s = serverat(0);
    s->host = 0x0100007F;
    applyinforeply(0x0100007F, data, len, 123456);
    formatserverline(*s);
    if (strlen(s->line) > 60) abort();
    return 0;
}
