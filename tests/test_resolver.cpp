// The resolver worker and the timed connect: real lookups and connects on loopback, and stand-ins that
// block until the test lets them go, so time-outs, Esc and stuck workers are driven without waiting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "core/engine.h"
#include "glwindow.h"
#include "net/net.h"

namespace {

// Names starting with "stuck" block until released; every other name resolves to 10.0.0.n, n its length,
// except "fail", which does not resolve.
struct fakeresolver {
    std::mutex m;
    std::condition_variable cv;
    bool released = false, escwhenstuck = false;
    int stuckentered = 0;
    std::vector<std::string> order;
};
fakeresolver *fake = nullptr;
// Released threads may still be on their way out after their test; what they use stays reachable.
fakeresolver *allfakes[64];
int numfakes = 0;

void pushkey(SDLKey key) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

uint32_t fakeresolve(const char *name) {
    fakeresolver *f = fake;
    std::unique_lock<std::mutex> lock(f->m);
    f->order.push_back(name);
    if (!strncmp(name, "stuck", 5)) {
        f->stuckentered++;
        if (f->escwhenstuck) pushkey(SDLK_ESCAPE);
        f->cv.notify_all();
        f->cv.wait(lock, [f] { return f->released; });
        return htonl(0x09090909);
    }
    if (!strcmp(name, "fail")) return 0;
    return htonl(0x0A000000u | uint32_t(strlen(name)));
}

// Stands still until the worker is stuck, then each reading is 3001 ms after the last, so the wait
// runs out after one slice however slowly the threads start.
int leapingclock() {
    static int t = 0;
    std::lock_guard<std::mutex> lock(fake->m);
    if (fake->stuckentered) t += 3001;
    return t;
}

std::atomic<bool> connectreleased{false}, connectentered{false}, escwhenconnecting{false};

int stuckconnect(int, const ENetAddress &) {
    connectentered = true;
    if (escwhenconnecting) pushkey(SDLK_ESCAPE);
    while (!connectreleased) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

int leapingconnectclock() {
    static int t = 0;
    if (connectentered) t += 20001;
    return t;
}

template <class F> bool waitfor(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Resolver : testing::Test {
    uint32_t (*savedresolve)(const char *) = resolvehostname;
    int (*savedticks)() = resolverticks;
    void usefake() {
        fake = new fakeresolver;
        if (numfakes < 64) allfakes[numfakes++] = fake;
        resolvehostname = fakeresolve;
    }
    void release() {
        if (!fake) return;
        std::lock_guard<std::mutex> lock(fake->m);
        fake->released = true;
        fake->cv.notify_all();
    }
    bool waitstuck(int n) {
        return waitfor([&] {
            std::lock_guard<std::mutex> lock(fake->m);
            return fake->stuckentered >= n;
        });
    }
    void TearDown() override {
        release();
        flushresolver();
        resolvehostname = savedresolve;
        resolverticks = savedticks;
    }
};

TEST_F(Resolver, RealLookups) {
    uint32_t host = 0;
    EXPECT_TRUE(resolveblocking("localhost", host));
    EXPECT_EQ(host, htonl(0x7F000001));
    EXPECT_TRUE(resolveblocking("127.0.0.1", host));
    EXPECT_EQ(host, htonl(0x7F000001));
    host = 5;
    EXPECT_FALSE(resolveblocking("no-such-host.invalid", host));
}

TEST_F(Resolver, AnswersAndFailuresOfTheWorker) {
    usefake();
    uint32_t host = 7;
    EXPECT_TRUE(resolveblocking("abc", host));
    EXPECT_EQ(host, htonl(0x0A000003));
    EXPECT_FALSE(resolveblocking("fail", host));
    EXPECT_EQ(host, 0u);
}

TEST_F(Resolver, TimeOutReplacesTheStuckWorker) {
    usefake();
    resolverticks = leapingclock;
    static const char stuck[] = "stuck1";
    uint32_t host = 7;
    EXPECT_FALSE(resolveblocking(stuck, host));
    EXPECT_EQ(host, 7u);
    ASSERT_TRUE(waitstuck(1));
    // a new worker serves the next request while the old one is still stuck
    resolverticks = savedticks;
    EXPECT_TRUE(resolveblocking("abcd", host));
    EXPECT_EQ(host, htonl(0x0A000004));
    // once released, the old worker's late answer goes nowhere
    release();
    const char *name = nullptr;
    ENetAddress address;
    for (int i = 0; i < 50; i++) {
        EXPECT_FALSE(pollresolved(name, address));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(Resolver, EscGivesUpAtOnce) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    usefake();
    static const char stuck[] = "stuck2";
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    fake->escwhenstuck = true;
    uint32_t host = 7;
    EXPECT_FALSE(resolveblocking(stuck, host));
    EXPECT_EQ(host, 7u);
    EXPECT_TRUE(resolveblocking("ab", host));
    EXPECT_EQ(host, htonl(0x0A000002));
    win.close();
}

TEST_F(Resolver, QuitRequestSurvivesTheWait) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    usefake();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    memset(&e, 0, sizeof(e));
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    pushkey(SDLK_ESCAPE);
    uint32_t host = 0;
    EXPECT_FALSE(resolveblocking("stuck3", host));
    bool quitseen = false;
    while (SDL_PollEvent(&e))
        if (e.type == SDL_QUIT) quitseen = true;
    EXPECT_TRUE(quitseen);
    win.close();
}

TEST_F(Resolver, QueuedNamesAnsweredLastFirst) {
    usefake();
    static const char stuck[] = "stuck4", first[] = "first", second[] = "second!";
    queueresolve(stuck);
    ASSERT_TRUE(waitstuck(1));
    queueresolve(first);
    queueresolve(second);
    release();
    std::vector<const char *> names;
    std::vector<uint32_t> hosts;
    ASSERT_TRUE(waitfor([&] {
        const char *name;
        ENetAddress address;
        while (pollresolved(name, address)) {
            names.push_back(name);
            hosts.push_back(address.host);
        }
        return names.size() >= 3;
    }));
    std::lock_guard<std::mutex> lock(fake->m);
    ASSERT_EQ(fake->order.size(), 3u);
    EXPECT_EQ(fake->order[1], "second!");
    EXPECT_EQ(fake->order[2], "first");
    // results are handed back by the very pointer that was queued
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i] == first) {
            EXPECT_EQ(hosts[i], htonl(0x0A000005));
        } else if (names[i] == second) {
            EXPECT_EQ(hosts[i], htonl(0x0A000007));
        } else {
            EXPECT_EQ(names[i], stuck);
        }
    }
}

TEST_F(Resolver, PollHandsOutAWorkerStuckPastThreeSeconds) {
    usefake();
    static const char stuck[] = "stuck5";
    int savedmillis = realmillis;
    realmillis = 50000;
    queueresolve(stuck);
    ASSERT_TRUE(waitstuck(1));
    const char *name = nullptr;
    ENetAddress address;
    realmillis = 53000;
    EXPECT_FALSE(pollresolved(name, address)); // 3000 ms is not yet too long
    realmillis = 53001;
    address.host = 1;
    ASSERT_TRUE(pollresolved(name, address));
    EXPECT_EQ(name, stuck);
    EXPECT_EQ(address.host, 0u);
    // the replacement worker answers the next name
    static const char next[] = "next";
    queueresolve(next);
    ASSERT_TRUE(waitfor([&] { return pollresolved(name, address); }));
    EXPECT_EQ(name, next);
    EXPECT_EQ(address.host, htonl(0x0A000004));
    realmillis = savedmillis;
}

TEST_F(Resolver, FlushForgetsQueriesAndResults) {
    usefake();
    static const char done[] = "done", stuck[] = "stuck6", waiting[] = "waiting";
    queueresolve(done);
    const char *name;
    ENetAddress address;
    uint32_t host;
    // the worker takes "done" before "xy" is queued, so its result is posted first
    ASSERT_TRUE(waitfor([&] {
        std::lock_guard<std::mutex> lock(fake->m);
        return !fake->order.empty();
    }));
    ASSERT_TRUE(resolveblocking("xy", host));
    queueresolve(stuck);
    ASSERT_TRUE(waitstuck(1));
    queueresolve(waiting);
    flushresolver();
    EXPECT_FALSE(pollresolved(name, address));
    // the busy worker was replaced, and "waiting" is not resolved by it
    EXPECT_TRUE(resolveblocking("xyz", host));
    EXPECT_EQ(host, htonl(0x0A000003));
    EXPECT_FALSE(pollresolved(name, address));
    std::lock_guard<std::mutex> lock(fake->m);
    for (auto &n : fake->order) EXPECT_NE(n, "waiting");
}

// Timed connect: a listening socket on loopback, a closed port, and a connect that never ends.
struct TimedConnect : Resolver {
    int (*savedconnect)(int, const ENetAddress &) = connectsocket;
    void SetUp() override {
        connectreleased = connectentered = escwhenconnecting = false;
    }
    void TearDown() override {
        connectreleased = true;
        connectsocket = savedconnect;
        Resolver::TearDown();
    }
};

ENetSocket listener(ENetAddress &address) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    address.host = htonl(0x7F000001);
    address.port = 0;
    if (s == ENET_SOCKET_NULL || enet_socket_bind(s, &address) < 0 || enet_socket_listen(s, 4) < 0 ||
        enet_socket_get_address(s, &address) < 0)
        return ENET_SOCKET_NULL;
    return s;
}

bool socketclosed(int s) { return fcntl(s, F_GETFD) < 0; }

TEST_F(TimedConnect, ConnectsToAListeningSocket) {
    ENetAddress address;
    ENetSocket l = listener(address);
    ASSERT_NE(l, ENET_SOCKET_NULL);
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    EXPECT_EQ(timedconnect(s, "127.0.0.1", address), 0);
    EXPECT_FALSE(socketclosed(s));
    enet_socket_destroy(s);
    enet_socket_destroy(l);
}

TEST_F(TimedConnect, ClosedPortFailsAndClosesTheSocket) {
    // Bound but not listening: the port refuses connections, and no other process can take it
    // meanwhile (a port closed again could be bound by a test running beside this one).
    ENetAddress address;
    address.host = htonl(0x7F000001);
    address.port = 0;
    ENetSocket held = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    ASSERT_NE(held, ENET_SOCKET_NULL);
    ASSERT_EQ(enet_socket_bind(held, &address), 0);
    ASSERT_EQ(enet_socket_get_address(held, &address), 0);
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    EXPECT_EQ(timedconnect(s, "127.0.0.1", address), -1);
    EXPECT_TRUE(socketclosed(s));
    enet_socket_destroy(held);
}

TEST_F(TimedConnect, TimeOutLeavesTheSocketToTheThread) {
    connectsocket = stuckconnect;
    resolverticks = leapingconnectclock;
    ENetAddress address = {htonl(0x7F000001), 1};
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    EXPECT_EQ(timedconnect(s, "slow", address), -1);
    // the thread connects at last, finds nobody waiting and closes the socket itself
    connectreleased = true;
    EXPECT_TRUE(waitfor([&] { return socketclosed(s); }));
}

TEST_F(TimedConnect, EscGivesUp) {
    glwindow win;
    if (!win.open(64, 64)) GTEST_SKIP() << "no display";
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
    connectsocket = stuckconnect;
    escwhenconnecting = true;
    ENetAddress address = {htonl(0x7F000001), 1};
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    EXPECT_EQ(timedconnect(s, "slow", address), -1);
    connectreleased = true;
    EXPECT_TRUE(waitfor([&] { return socketclosed(s); }));
    win.close();
}

} // namespace
