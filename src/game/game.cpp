// The game-module registry and the start of the chosen module.
#include "game.h"

#include "../core/engine.h"

// Holds the registry of game modules and the interfaces of the running one. Modules register by
// name, and startgamemodule makes the server, then the client, and fills these pointers before it
// hands out the deferred arguments. Without a client, the network and entity pointers are null, so
// their users must test them.
igameserver *gameserver = nullptr;
igameclient *gameclient = nullptr;
iclientcom *clientnet = nullptr;
icliententities *cliententities = nullptr;

growarray<char *> deferredargs;

// Registrations run from static initialisers in any order, so the table is made on first use.
static nametable<igame *> *gamemodules = nullptr;

int registergamemodule(const char *name, igame *module) {
    if (!gamemodules) gamemodules = new nametable<igame *>;
    gamemodules->access(name, module);
    return 0;
}

igame *findgamemodule(const char *name) {
    if (!gamemodules) return nullptr;
    igame **module = gamemodules->find(name);
    return module ? *module : nullptr;
}

void startgamemodule(const char *name) {
    igame *module = findgamemodule(name);
    if (!module) dieerror("cannot start game module: %s", name);
    gameserver = module->makeserver();
    gameclient = module->makeclient();
    if (gameclient) {
        clientnet = gameclient->networkhandler();
        cliententities = gameclient->entityhandler();
        // Runs after the handlers are set, so the module can already reach them through the
        // globals.
        gameclient->moduleinit();
    } else {
        clientnet = nullptr;
        cliententities = nullptr;
    }
    for (int i = 0; i < deferredargs.length(); i++) {
        const char *arg = deferredargs[i];
        // The client has first choice; the server sees only what it declines.
        if (gameclient && gameclient->parseclientarg(arg)) continue;
        if (gameserver->parseserverarg(arg)) continue;
        consoleprint("unknown command-line option: %s", arg);
    }
}
