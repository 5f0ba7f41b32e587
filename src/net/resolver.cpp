// Name resolution and blocking TCP connects on worker threads, so the main thread keeps drawing and
// the player can give up with Esc.
#include "net.h"

#include <thread>

#include <SDL.h>
#include <SDL_mutex.h>
#include <enet/enet.h>

#include "../core/engine.h"

// SDL 1.2 can neither detach a thread nor stop one safely (its kill is an asynchronous cancel, which
// can leave a lock of the C library held for good). A stuck thread is therefore left to finish on its
// own as a detached std::thread: it is no longer the one its record names, so its late work is dropped.

static uint32_t enetresolve(const char *name) {
    ENetAddress address = {ENET_HOST_ANY, 0};
    if (enet_address_set_host(&address, name) < 0) return 0;
    return address.host;
}

static int enetconnect(int socket, const ENetAddress &address) { return enet_socket_connect(socket, &address); }

static int sdlticks() { return (int)SDL_GetTicks(); }

uint32_t (*resolvehostname)(const char *name) = enetresolve;
int (*connectsocket)(int socket, const ENetAddress &address) = enetconnect;
int (*resolverticks)() = sdlticks;

enum { RESOLVETIMEOUT = 3000, CONNECTTIMEOUT = 20000, WAITSLICE = 250 };

struct resolverthread {
    unsigned thread = 0; // serial of the thread serving this record
    const char *query = nullptr;
    int starttime = 0;
};

struct resolverresult {
    const char *query;
    uint32_t host;
};

// Made on first use and never freed: an abandoned thread may still reach it after everything else is gone.
struct resolverstate {
    SDL_mutex *mutex = nullptr;
    SDL_cond *querycond = nullptr, *resultcond = nullptr;
    growarray<const char *> queries;
    growarray<resolverresult> results;
    growarray<resolverthread *> workers;
    unsigned serial = 0;
};
static resolverstate *resolver = nullptr;

static void resolveworker(resolverthread *rt, unsigned self) {
    fixedstring name;
    SDL_mutexP(resolver->mutex);
    while (rt->thread == self) {
        if (resolver->queries.empty()) {
            SDL_CondWait(resolver->querycond, resolver->mutex);
            continue;
        }
        const char *query = resolver->queries.pop();
        rt->query = query;
        rt->starttime = realmillis;
        // The caller may free its string once it stops waiting; the lookup works on a copy.
        copystring(name, query);
        SDL_mutexV(resolver->mutex);
        uint32_t host = resolvehostname(name);
        SDL_mutexP(resolver->mutex);
        if (rt->thread != self) break;
        resolver->results.add({query, host});
        rt->query = nullptr;
        rt->starttime = 0;
        SDL_CondSignal(resolver->resultcond);
    }
    SDL_mutexV(resolver->mutex);
}

static void startworker(resolverthread *rt) {
    rt->thread = ++resolver->serial;
    std::thread(resolveworker, rt, rt->thread).detach();
}

static void startresolver() {
    if (resolver && !resolver->workers.empty()) return;
    if (!resolver) {
        resolver = new resolverstate;
        resolver->mutex = SDL_CreateMutex();
        resolver->querycond = SDL_CreateCond();
        resolver->resultcond = SDL_CreateCond();
    }
    resolverthread *rt = new resolverthread;
    resolver->workers.add(rt);
    SDL_mutexP(resolver->mutex);
    startworker(rt);
    SDL_mutexV(resolver->mutex);
}

// With the mutex held.
static void restartlocked(resolverthread *rt) {
    if (rt->query) startworker(rt);
    rt->query = nullptr;
    rt->starttime = 0;
}

void restartresolver(resolverthread *rt) {
    SDL_mutexP(resolver->mutex);
    restartlocked(rt);
    SDL_mutexV(resolver->mutex);
}

void queueresolve(const char *name) {
    startresolver();
    SDL_mutexP(resolver->mutex);
    resolver->queries.add(name);
    SDL_CondSignal(resolver->querycond);
    SDL_mutexV(resolver->mutex);
}

bool pollresolved(const char *&name, ENetAddress &address) {
    if (!resolver) return false;
    SDL_mutexP(resolver->mutex);
    bool found = false;
    if (!resolver->results.empty()) {
        resolverresult r = resolver->results.pop();
        name = r.query;
        address.host = r.host;
        found = true;
    } else {
        for (int i = 0; i < resolver->workers.length(); i++) {
            resolverthread *rt = resolver->workers[i];
            if (!rt->query || realmillis - rt->starttime <= RESOLVETIMEOUT) continue;
            name = rt->query;
            address.host = 0;
            restartlocked(rt);
            found = true;
            break;
        }
    }
    SDL_mutexV(resolver->mutex);
    return found;
}

void flushresolver() {
    if (!resolver || resolver->workers.empty()) return;
    SDL_mutexP(resolver->mutex);
    resolver->queries.setsize(0);
    resolver->results.setsize(0);
    for (int i = 0; i < resolver->workers.length(); i++) restartlocked(resolver->workers[i]);
    SDL_mutexV(resolver->mutex);
}

bool escapepressed() {
    bool esc = false, quitting = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) esc = true;
        else if (e.type == SDL_QUIT) quitting = true;
    }
    if (quitting) {
        SDL_Event q;
        memset(&q, 0, sizeof(q));
        q.type = SDL_QUIT;
        SDL_PushEvent(&q);
    }
    return esc;
}

static float waitfraction(int elapsed, int limit) {
    float f = float(elapsed) / float(limit);
    return f < 0 ? 0 : (f > 1 ? 1 : f);
}

bool resolveblocking(const char *name, uint32_t &host) {
    startresolver();
    fixedstring text;
    formatstr(text, "resolving %s... (esc to abort)", name);
    showprogressbars(0, text, 0, nullptr, 0);
    SDL_mutexP(resolver->mutex);
    resolver->queries.add(name);
    SDL_CondSignal(resolver->querycond);
    int start = resolverticks();
    for (;;) {
        SDL_CondWaitTimeout(resolver->resultcond, resolver->mutex, WAITSLICE);
        for (int i = 0; i < resolver->results.length(); i++) {
            if (resolver->results[i].query != name) continue;
            host = resolver->results.remove(i).host;
            SDL_mutexV(resolver->mutex);
            return host != 0;
        }
        int elapsed = resolverticks() - start;
        showprogressbars(waitfraction(elapsed, RESOLVETIMEOUT), text, 0, nullptr, 0);
        if (escapepressed() || elapsed > RESOLVETIMEOUT) break;
    }
    for (int i = 0; i < resolver->workers.length(); i++)
        if (resolver->workers[i]->query == name) restartlocked(resolver->workers[i]);
    // Nobody waits for a query left in the queue, and its string may be gone (or reused by the next
    // request) by the time a worker takes it.
    for (int i = resolver->queries.length() - 1; i >= 0; i--)
        if (resolver->queries[i] == name) resolver->queries.remove(i);
    SDL_mutexV(resolver->mutex);
    return false;
}

struct connectrecord {
    int socket;
    ENetAddress address;
    int result;
    bool taken, done;
};

static SDL_mutex *connectmutex = nullptr;
static SDL_cond *connectcond = nullptr;
static unsigned connectserial = 0, currentconnect = 0;
static connectrecord *currentrecord = nullptr;

static void connectworker(unsigned self) {
    SDL_mutexP(connectmutex);
    if (currentconnect != self) {
        SDL_mutexV(connectmutex);
        return;
    }
    int socket = currentrecord->socket;
    ENetAddress address = currentrecord->address;
    currentrecord->taken = true;
    SDL_mutexV(connectmutex);
    int result = connectsocket(socket, address);
    SDL_mutexP(connectmutex);
    if (currentconnect == self) {
        currentrecord->result = result;
        currentrecord->done = true;
        SDL_CondSignal(connectcond);
    } else enet_socket_destroy(socket); // the caller gave up on it
    SDL_mutexV(connectmutex);
}

int timedconnect(int socket, const char *name, const ENetAddress &address) {
    fixedstring text;
    formatstr(text, "connecting to %s... (esc to abort)", name);
    showprogressbars(0, text, 0, nullptr, 0);
    if (!connectmutex) {
        connectmutex = SDL_CreateMutex();
        connectcond = SDL_CreateCond();
    }
    SDL_mutexP(connectmutex);
    connectrecord record = {socket, address, -1, false, false};
    currentrecord = &record;
    currentconnect = ++connectserial;
    std::thread(connectworker, currentconnect).detach();
    int start = resolverticks();
    for (;;) {
        SDL_CondWaitTimeout(connectcond, connectmutex, WAITSLICE);
        if (record.done) {
            if (record.result < 0) enet_socket_destroy(socket);
            break;
        }
        int elapsed = resolverticks() - start;
        showprogressbars(waitfraction(elapsed, CONNECTTIMEOUT), text, 0, nullptr, 0);
        if (escapepressed() || elapsed > CONNECTTIMEOUT) break;
    }
    currentconnect = 0;
    currentrecord = nullptr;
    SDL_mutexV(connectmutex);
    // A thread that never started its connect will not close the socket; that is then up to us.
    if (!record.done && !record.taken) enet_socket_destroy(socket);
    return record.done ? record.result : -1;
}
