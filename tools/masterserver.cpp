// A small master server: game servers register over HTTP/1.0 and clients download the list of them
// as "addserver" lines. Plain POSIX sockets, one thread, poll().
//
//   masterserver <address> [-e<seconds>] [-c<connections>] [-n<servers>] [-p<port>]
//
// It listens on port 80 of the address (the game's client always speaks to port 80), so several can run
// side by side on different loopback addresses. A registration keeps the address it came from and
// lasts -e seconds (default 3900: servers register every hour). Any path prefix is accepted; only the
// last part of the request target counts. One address holds at most 8 of the -c connections (half of
// them when -c is below 16), and a connection must bring its whole request within 5 seconds, well
// inside the 20 seconds a game client waits, so that no one host can keep the others out.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

enum {
    MAXREQUEST = 2048,         // a request with its headers; more and it is refused
    REQUESTTIMEOUT = 5000,     // ms from the accept to the end of the request
    CONNECTIONTIMEOUT = 10000, // ms a connection may last in all, reading the reply included
    MAXPERHOST = 8,            // connections of one address, at most half of -c
    DEFAULTEXPIRY = 3900,      // an hour plus slack for a late re-registration
    DEFAULTCONNECTIONS = 64,
    // 26 bytes a line at most: 1000 lines stay well inside the 32000 bytes a client reads.
    DEFAULTSERVERS = 1000,
};

struct connection {
    int fd = -1;
    uint32_t host = 0; // network order
    long long started = 0; // ms
    std::string in, out;
    size_t sent = 0;
    bool replying = false;
    bool draining = false; // reply sent: what the client still sends is read and dropped until it closes
};

struct registration {
    uint32_t host; // network order
    time_t when;
};

volatile sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }

time_t now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

long long nowms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// How long a connection may still stay open.
long long timeleft(const connection &c, long long t) {
    long long limit = c.replying ? CONNECTIONTIMEOUT : REQUESTTIMEOUT;
    return c.started + limit - t;
}

std::string dotted(uint32_t host) {
    char buf[INET_ADDRSTRLEN];
    in_addr a;
    a.s_addr = host;
    inet_ntop(AF_INET, &a, buf, sizeof(buf));
    return buf;
}

bool endswith(const std::string &s, const char *tail) {
    size_t n = strlen(tail);
    return s.size() >= n && !s.compare(s.size() - n, n, tail);
}

struct master {
    int expiry = DEFAULTEXPIRY, maxconnections = DEFAULTCONNECTIONS, maxservers = DEFAULTSERVERS;
    std::vector<registration> servers;

    void expire() {
        time_t t = now();
        for (size_t i = 0; i < servers.size();)
            if (t - servers[i].when >= expiry) servers.erase(servers.begin() + i);
            else i++;
    }

    std::string registerserver(uint32_t host) {
        expire();
        for (auto &r : servers)
            if (r.host == host) {
                r.when = now();
                printf("renewed %s\n", dotted(host).c_str());
                return "registered " + dotted(host) + "\n";
            }
        if ((int)servers.size() >= maxservers) {
            printf("refused %s: list full\n", dotted(host).c_str());
            return "list full\n";
        }
        servers.push_back({host, now()});
        printf("registered %s\n", dotted(host).c_str());
        return "registered " + dotted(host) + "\n";
    }

    std::string list(uint32_t host) {
        expire();
        std::string body;
        for (auto &r : servers) body += "addserver " + dotted(r.host) + "\n";
        printf("list of %d sent to %s\n", (int)servers.size(), dotted(host).c_str());
        return body;
    }
};

std::string reply(const char *status, const std::string &body) {
    return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The whole request has arrived once an empty line ends the headers (lines end in LF or CR LF).
bool complete(const std::string &in) { return in.find("\n\n") != std::string::npos || in.find("\n\r\n") != std::string::npos; }

std::string answer(master &m, const connection &c) {
    size_t eol = c.in.find('\n');
    std::string first = c.in.substr(0, eol);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // "GET <target> HTTP/1.x"
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 || first.compare(0, sp1, "GET") || first.compare(sp2 + 1, 7, "HTTP/1."))
        return reply("400 Bad Request", "bad request\n");
    std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    if (endswith(target, "register.do?action=add")) return reply("200 OK", m.registerserver(c.host));
    if (endswith(target, "retrieve.do?item=list")) return reply("200 OK", m.list(c.host));
    return reply("404 Not Found", "not found\n");
}

void usage() {
    fprintf(stderr, "usage: masterserver <address> [-e<seconds>] [-c<connections>] [-n<servers>] [-p<port>]\n");
}

bool number(const char *s, int lo, int &out) {
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (!*s || *end || errno || v < lo || v > 1000000000) return false;
    out = (int)v;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    master m;
    const char *address = nullptr;
    int port = 80;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        bool ok = true;
        if (a[0] == '-' && a[1]) {
            switch (a[1]) {
            case 'e': ok = number(a + 2, 0, m.expiry); break;
            case 'c': ok = number(a + 2, 1, m.maxconnections); break;
            case 'n': ok = number(a + 2, 0, m.maxservers); break;
            case 'p': ok = number(a + 2, 1, port) && port < 65536; break;
            default: ok = false; break;
            }
        } else if (!address) address = a;
        else ok = false;
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (!address) {
        usage();
        return 2;
    }

    sockaddr_in bindaddr;
    memset(&bindaddr, 0, sizeof(bindaddr));
    bindaddr.sin_family = AF_INET;
    bindaddr.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address, &bindaddr.sin_addr) != 1) {
        addrinfo hints, *res = nullptr;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(address, nullptr, &hints, &res) || !res) {
            fprintf(stderr, "masterserver: cannot resolve %s\n", address);
            return 1;
        }
        bindaddr.sin_addr = ((sockaddr_in *)res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = stop; // no SA_RESTART: poll returns at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        perror("masterserver: socket");
        return 1;
    }
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(listener, (sockaddr *)&bindaddr, sizeof(bindaddr)) < 0 || listen(listener, 16) < 0) {
        fprintf(stderr, "masterserver: cannot listen on %s:%d: %s\n", dotted(bindaddr.sin_addr.s_addr).c_str(), port, strerror(errno));
        close(listener);
        return 1;
    }
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("master server listening on %s:%d\n", dotted(bindaddr.sin_addr.s_addr).c_str(), port);

    // Below the total, so that one address never takes every connection (unless -c is 1).
    int perhost = m.maxconnections / 2 < MAXPERHOST ? m.maxconnections / 2 : MAXPERHOST;
    if (perhost < 1) perhost = 1;
    std::vector<connection> conns;
    std::vector<pollfd> fds;
    while (!stopping) {
        fds.clear();
        fds.push_back({listener, POLLIN, 0});
        for (auto &c : conns) fds.push_back({c.fd, (short)(c.replying && !c.draining ? POLLOUT : POLLIN), 0});
        // Wake up in time for the first connection whose time is up.
        long long wait = 1000, before = nowms();
        for (auto &c : conns) {
            long long left = timeleft(c, before);
            if (left < wait) wait = left < 0 ? 0 : left;
        }
        int n = poll(fds.data(), fds.size(), (int)wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            perror("masterserver: poll");
            break;
        }
        long long t = nowms();
        for (size_t i = 0; i < conns.size(); i++) {
            connection &c = conns[i];
            short ev = fds[i + 1].revents;
            bool done = false;
            if (ev & (POLLERR | POLLNVAL)) done = true;
            else if (c.draining && (ev & (POLLIN | POLLHUP))) {
                // Closing with unread input would reset the connection and could destroy the reply.
                char buf[1024];
                ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
                done = r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
            } else if (!c.replying && (ev & (POLLIN | POLLHUP))) {
                char buf[1024];
                ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
                if (r <= 0) done = r == 0 || (errno != EAGAIN && errno != EINTR);
                else {
                    c.in.append(buf, (size_t)r);
                    if (complete(c.in)) {
                        c.out = answer(m, c);
                        c.replying = true;
                    } else if (c.in.size() > MAXREQUEST) {
                        c.out = reply("413 Request Entity Too Large", "request too large\n");
                        c.replying = true;
                    }
                }
            } else if (c.replying && (ev & POLLOUT)) {
                ssize_t w = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (w < 0) done = errno != EAGAIN && errno != EINTR;
                else if ((c.sent += (size_t)w) >= c.out.size()) {
                    shutdown(c.fd, SHUT_WR);
                    c.draining = true;
                }
            }
            if (!done && timeleft(c, t) <= 0) done = true;
            if (done) {
                close(c.fd);
                c.fd = -1;
            }
        }
        for (size_t i = 0; i < conns.size();)
            if (conns[i].fd < 0) conns.erase(conns.begin() + i);
            else i++;
        if (fds[0].revents & POLLIN) {
            for (;;) {
                sockaddr_in from;
                socklen_t len = sizeof(from);
                int fd = accept4(listener, (sockaddr *)&from, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                int fromhost = 0;
                for (auto &c : conns) fromhost += c.host == from.sin_addr.s_addr;
                if ((int)conns.size() >= m.maxconnections || fromhost >= perhost) {
                    close(fd); // full: the client sees a closed connection, which it takes as no reply
                    continue;
                }
                connection c;
                c.fd = fd;
                c.host = from.sin_addr.s_addr;
                c.started = t;
                conns.push_back(std::move(c));
            }
        }
    }
    for (auto &c : conns) close(c.fd);
    close(listener);
    printf("master server stopped\n");
    return 0;
}
