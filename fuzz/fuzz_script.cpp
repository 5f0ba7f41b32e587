// Runs arbitrary bytes as script. Only the language's own commands do anything: every other command
// keeps its argument conversion but calls nothing, so no input can touch files, windows, sound or the
// network, or end the process. The identifier table is rebuilt after every input.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/engine.h"

static const char *const languagecommands[] = {
    "if", "loop", "while", "&&", "||", "echo", "sleep", "clearsleep", "alias", "push", "pop", "getalias", "unescape",
    "+", "-", "*", "div", "mod", "=", "!=", "<", ">", "<=", ">=", "^", "!", "min", "max", "rnd", "strcmp", "strstr",
    "concat", "concatword", "result", "format", "listlen", "at",
};

struct savedident {
    const char *name;
    ident id;
    int value;
};
static std::vector<savedident> pristine;

static void nocall(identfun, void *, void **, int) {}

static bool islanguage(const char *name) {
    for (const char *c : languagecommands)
        if (!strcmp(c, name)) return true;
    return false;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Echoes go to standard output; keep libFuzzer's own report on stderr readable.
    if (!getenv("KM_FUZZ_VERBOSE")) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
    }
    identtable->each([](const char *name, ident &id) {
        if (id.kind == ID_ALIAS) return;
        if ((id.kind == ID_COMMAND || id.kind == ID_CCOMMAND) && !islanguage(name)) id.caller = nocall;
        if (id.kind == ID_VAR) id.hook = nullptr;
        pristine.push_back({name, id, id.kind == ID_VAR ? *id.storage : 0});
    });
    scriptsteplimit = 3000;
    scriptlengthlimit = 8192;
    gamemillis = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = new char[size + 1];
    memcpy(text, data, size);
    text[size] = '\0';
    delete[] runscriptret(text);
    delete[] text;
    // A few sleeps are run to exercise the queue; a flood of them only costs time.
    if (queuedsleeps() <= 16) runduesleeps(INT_MAX);
    dropsleeps(false);

    overridemode = false;
    persistaliases = true;
    // Only aliases can add entries or change in the table, so without new entries the values suffice.
    if (identtable->numelems != (int)pristine.size()) {
        freeidents();
        for (savedident &s : pristine) insertident(s.name, s.id);
    }
    for (savedident &s : pristine)
        if (s.id.kind == ID_VAR) {
            *s.id.storage = s.value;
            findident(s.name)->override = NOTOVERRIDDEN;
        }
    return 0;
}
