// The master-server client: registration of a dedicated server and the download of the server list,
// both minimal HTTP/1.0 over TCP port 80.
#include "net.h"

#include <cctype>

#include <SDL.h>
#include <enet/enet.h>

#include "../core/engine.h"
#include "../game/game.h"

// Sends two kinds of GET request to a master server and reads the replies in small steps. Both go
// through masterhttpget, which resolves, connects and sends, and then receivemasterreply, called
// repeatedly until it returns false. Registration leaves its socket and buffer in file statics, so
// announcetomaster returns once the request is out and pollmasterreply collects the answer later.
// The list download keeps its socket local and loops until the reply ends. Its text is meant for
// parsemasterlist, which validates each line before passing on a host. Both requests share one
// cached master address.
uint32_t masterbindhost = 0;

// Resolved once, on the first request; a new master address forgets it.
static ENetAddress masteraddress = {ENET_HOST_ANY, 80};
// Doubles as the state of a registration: anything but ENET_SOCKET_NULL means a reply is still
// awaited.
static ENetSocket mastersocket = ENET_SOCKET_NULL;
enum { REGISTERREPLYSIZE = 5000 };
static char registerbuf[REGISTERREPLYSIZE] = "";
static masterreply registerreply = {registerbuf, REGISTERREPLYSIZE, 0, false};

void setmasteraddress(const char *address) {
    const char *slash = strchr(address, '/');
    if (!slash) {
        copystring(masterhost, address);
        copystring(masterpath, "/");
    } else {
        copystring(masterpath, slash);
        // For "example.org/list/" hostlen is 11, and 12 is passed on to leave room for the
        // terminator; the path keeps its leading slash, "/list/".
        size_t hostlen = (size_t)(slash - address);
        copystring(masterhost, address, (hostlen < MAXSTRLEN - 1 ? hostlen : MAXSTRLEN - 1) + 1);
    }
    masteraddress.host = ENET_HOST_ANY;
}

// The client's master: the module's standard one or -m until this sets another (autoexec.cfg).
static void masterserver(const char *address) {
    if (address && *address) setmasteraddress(address);
    else consoleprint("master server: %s%s", masterhost, masterpath);
}
COMMAND(masterserver, "s");

int formatmasterrequest(char *buf, int size, const char *path, const char *host, const char *referer, const char *agent) {
    if (size <= 0) return 0;
    int n = snprintf(buf, size, "GET %s HTTP/1.0\nHost: %s\nReferer: %s\nUser-Agent: %s\n\n", path, host, referer, agent);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // snprintf returns the length the full text would have had, so a cut request must report size
    // - 1, the characters really in buf.
    return n < size ? n : size - 1;
}

// The resolved host is written back into address, so a caller that keeps the address skips the
// lookup next time. On success the caller owns the returned socket; on ENET_SOCKET_NULL there is
// nothing left to close.
ENetSocket masterhttpget(ENetAddress &address, const char *hostname, const char *path, const char *referer,
                         const char *agent, const ENetAddress *bind) {
    if (address.host == ENET_HOST_ANY && !resolveblocking(hostname, address.host)) return ENET_SOCKET_NULL;
    ENetSocket sock = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    if (sock == ENET_SOCKET_NULL) return ENET_SOCKET_NULL;
    if (bind && enet_socket_bind(sock, bind) < 0) {
        enet_socket_destroy(sock);
        return ENET_SOCKET_NULL;
    }
    // A failed connect closes the socket; one that timed out belongs to its thread from then on.
    if (timedconnect(sock, hostname, address) < 0) return ENET_SOCKET_NULL;
    char request[MAXSTRLEN];
    ENetBuffer out;
    out.data = request;
    out.dataLength = (size_t)formatmasterrequest(request, sizeof(request), path, hostname, referer, agent);
    enet_socket_send(sock, nullptr, &out, 1);
    return sock;
}

static void closemastersocket(ENetSocket &sock) {
    if (sock == ENET_SOCKET_NULL) return;
    enet_socket_destroy(sock);
    sock = ENET_SOCKET_NULL;
}

// Returning true means "call again", even when nothing arrived. The socket is passed by reference
// so that closing it also resets the caller's copy.
bool receivemasterreply(ENetSocket &sock, masterreply &reply, int timeout) {
    if (sock == ENET_SOCKET_NULL) return false;
    enet_uint32 events = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
    if (enet_socket_wait(sock, &events, timeout < 0 ? 0 : (enet_uint32)timeout) < 0) {
        closemastersocket(sock);
        return false;
    }
    if (!(events & ENET_SOCKET_WAIT_RECEIVE)) return true; // nothing yet, or a signal
    // Once the buffer is full the rest is still read, so the close is seen, and dropped.
    char scratch[1024];
    // One byte is held back for the terminator: with size 5000 and len 4990, at most 9 more bytes
    // are stored.
    int room = reply.size - 1 - reply.len;
    ENetBuffer in;
    if (room > 0) {
        in.data = reply.buf + reply.len;
        in.dataLength = (size_t)room;
    } else {
        in.data = scratch;
        in.dataLength = sizeof(scratch);
    }
    int n = enet_socket_receive(sock, nullptr, &in, 1);
    // The wait has just reported the socket readable, so zero bytes here means the other side
    // closed it, the normal end of an HTTP/1.0 reply.
    if (n <= 0) {
        closemastersocket(sock);
        return false;
    }
    if (room > 0) {
        reply.len += n;
        reply.buf[reply.len] = '\0';
    } else reply.cut = true;
    return true;
}

// Returns a pointer into text, not a copy. It starts at the line breaks that end the headers, so
// the body begins with blank lines, which parsemasterlist skips. Without a blank line the whole
// text counts as body.
const char *httpreplybody(const char *text) {
    const char *body = strstr(text, "\n\r\n");
    if (!body) body = strstr(text, "\n\n");
    return body ? body : text;
}

void announcetomaster() {
    if (!gameserver || !masterpath[0]) return;
    fixedstring path;
    formatstr(path, "%sregister.do?action=add", masterpath);
    // A registration still waiting for its reply is dropped first, since both would use the same
    // socket variable and buffer.
    closemastersocket(mastersocket);
    // Port 0 lets the system choose the local port; only the address is fixed.
    ENetAddress bind = {masterbindhost, 0};
    const char *agent = gameserver->masteragent();
    mastersocket = masterhttpget(masteraddress, masterhost, path, agent, agent, masterbindhost ? &bind : nullptr);
    registerreply.len = 0;
    registerreply.cut = false;
    registerreply.buf[0] = '\0';
}

bool masterreplypending() { return mastersocket != ENET_SOCKET_NULL; }

// The master's words go to a log or a terminal: only printable text, lines and tabs pass.
static void printmasterreply(const char *text) {
    fputs("masterserver reply: ", stdout);
    for (const char *c = text; *c; c++) {
        unsigned char u = (unsigned char)*c;
        if (u == '\n' || u == '\t' || (u >= 32 && u < 127)) fputc(u, stdout);
    }
    fputc('\n', stdout);
    fflush(stdout);
}

void pollmasterreply() {
    if (mastersocket == ENET_SOCKET_NULL) return;
    // The zero timeout keeps this from waiting for data. False means the socket has just been
    // closed, so the text is printed once and later calls return at the top.
    if (receivemasterreply(mastersocket, registerreply, 0)) return;
    printmasterreply(httpreplybody(registerreply.buf));
}


enum { MASTERLISTTIMEOUT = 20000 };

// The result may point past the start of buf, so callers must use the returned pointer and keep
// buf alive as long as they need it.
const char *fetchmasterlist(char *buf, int size) {
    if (!buf || size <= 0) return "";
    buf[0] = '\0';
    if (!gameserver || !masterpath[0]) return buf; // no master chosen
    fixedstring path;
    formatstr(path, "%sretrieve.do?item=list", masterpath);
    const char *agent = gameserver->masteragent();
    ENetSocket sock = masterhttpget(masteraddress, masterhost, path, agent, agent, nullptr);
    if (sock == ENET_SOCKET_NULL) return buf;
    fixedstring text;
    formatstr(text, "retrieving servers from %s... (esc to abort)", masterhost);
    showprogressbars(0, text, 0, nullptr, 0);
    Uint32 start = SDL_GetTicks();
    masterreply reply = {buf, size, 0, false};
    for (;;) {
        // Waiting at most 250 ms per step keeps the progress bar moving and Escape noticed while
        // the master is silent.
        if (!receivemasterreply(sock, reply, 250)) break;
        // Unsigned subtraction stays right when the tick counter wraps. After 5000 ms, done is
        // 0.25.
        Uint32 elapsed = SDL_GetTicks() - start;
        float done = elapsed / float(MASTERLISTTIMEOUT);
        showprogressbars(done < 1 ? done : 1, text, 0, nullptr, 0);
        if (escapepressed() || elapsed > MASTERLISTTIMEOUT) {
            closemastersocket(sock);
            buf[0] = '\0';
            return buf;
        }
    }
    // A cut list ends in a piece of a line, perhaps a shortened name: only whole lines count.
    if (reply.cut) {
        // "addserver a\naddser" becomes "addserver a\n"; without any newline, nothing is kept.
        char *end = strrchr(buf, '\n');
        if (end) end[1] = '\0';
        else buf[0] = '\0';
    }
    return httpreplybody(buf);
}

enum { MAXMASTERLINE = 512, MAXMASTERHOST = 253, MAXHOSTLABEL = 63 };

bool validmasterhost(const char *host, size_t len) {
    if (len == 0 || len > MAXMASTERHOST) return false;
    size_t label = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)host[i];
        if (c == '.') {
            // A nonzero label implies i > 0, so host[i - 1] is within the name.
            if (label == 0 || host[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        if (!isalnum(c) && c != '-') return false;
        if (c == '-' && label == 0) return false;
        if (++label > MAXHOSTLABEL) return false;
    }
    return label > 0 && host[len - 1] != '-';
}

static bool isblankbyte(char c) { return c == ' ' || c == '\t'; }

// One line without its newline: true when it is "addserver <host>" and the host was handed on.
static bool takemasterline(const char *line, size_t len, void (*add)(const char *)) {
    static const char word[] = "addserver";
    const size_t wordlen = sizeof(word) - 1;
    size_t i = 0;
    while (i < len && isblankbyte(line[i])) i++;
    // At least one byte must follow the word, which keeps line[i + wordlen] in range; requiring a
    // blank there rejects "addservers x".
    if (len - i <= wordlen || memcmp(line + i, word, wordlen) || !isblankbyte(line[i + wordlen])) return false;
    i += wordlen;
    while (i < len && isblankbyte(line[i])) i++;
    size_t hoststart = i;
    while (i < len && !isblankbyte(line[i])) i++;
    size_t hostlen = i - hoststart;
    while (i < len && isblankbyte(line[i])) i++;
    // i stops short of len when a second word follows the host, so such a line is refused whole.
    if (i != len || !validmasterhost(line + hoststart, hostlen)) return false;
    // The line is not terminated, hence the copy. The length check above guarantees it fits, and
    // add may use the pointer only during the call.
    char host[MAXMASTERHOST + 1];
    memcpy(host, line + hoststart, hostlen);
    host[hostlen] = '\0';
    add(host);
    return true;
}

masterlistcounts parsemasterlist(const char *data, size_t len, void (*add)(const char *name)) {
    masterlistcounts counts;
    if (!data || !add) return counts;
    size_t pos = 0;
    while (pos < len) {
        const char *line = data + pos;
        const char *nl = (const char *)memchr(line, '\n', len - pos);
        size_t linelen = nl ? (size_t)(nl - line) : len - pos;
        // pos moves past the newline before any continue, so every pass advances; a last line
        // without a newline is still handled.
        pos += linelen + (nl ? 1 : 0);
        size_t end = linelen;
        // For "addserver a\r\n" linelen is 12 and end is 11, so the carriage return does not
        // become part of the host.
        if (end > 0 && line[end - 1] == '\r') end--;
        size_t first = 0;
        while (first < end && isblankbyte(line[first])) first++;
        if (first == end) continue; // blank lines are no commands
        if (linelen > MAXMASTERLINE || !takemasterline(line, end, add)) counts.ignored++;
        else counts.added++;
    }
    return counts;
}
