// The executor: statements and words, [ ] blocks with @ substitution, ( ) groups, argument specs,
// alias calls, the control commands and the sleep queue.
#include "engine.h"

char *commandresult = nullptr;
int scriptsteplimit = 0, scriptlengthlimit = 0;
bool keypressedstate = false;
const char *keyactionname = nullptr;

static growarray<ident *> argaliases;

// One reusable buffer per group nesting depth; pointers, so a deeper group growing the list moves nothing.
struct groupbuffer {
    char *data = nullptr;
    size_t len = 0, cap = 0;
};
static growarray<groupbuffer *> groupbuffers;
static int groupdepth = 0;

struct sleepentry {
    int due;
    char *command;
    bool override;
};
static growarray<sleepentry> sleepqueue;
// Entries a scan has taken out as due, run from the cursor on; dropsleeps reaches them too, so a
// sleeping command that clears the queue also stops the due ones not yet run.
static growarray<sleepentry> duesleeps;
static int duecursor = 0;

// Frees what the arrays above point to before their own destructors run (declared after them).
static struct executorcleanup {
    ~executorcleanup() {
        for (int i = 0; i < groupbuffers.length(); i++) {
            delete[] groupbuffers[i]->data;
            delete groupbuffers[i];
        }
        groupbuffers.setsize(0);
        dropsleeps(false);
    }
} cleanup;

// Nesting of runscriptret; a run that hits a limit sets unwinding, and every level returns until the outermost.
static int rundepth = 0, runsteps = 0;
static bool unwinding = false;

int scriptdepth() { return rundepth; }

void forgetargaliases() { argaliases.setsize(0); }

static bool overlength(size_t len) {
    if (!scriptlengthlimit || len <= (size_t)scriptlengthlimit) return false;
    if (!unwinding) consoleprint("script text too long (limit %d bytes)", scriptlengthlimit);
    unwinding = true;
    return true;
}

static bool truthvalue(const char *s) { return s && strtol(s, nullptr, 0) != 0; }

void resultstring(const char *s) {
    delete[] commandresult;
    commandresult = newstring(s);
}

void resultint(int v) {
    char buf[16];
    snprintf(buf, sizeof(buf), "%d", v);
    resultstring(buf);
}

static void reserve(groupbuffer *b, size_t extra) {
    if (b->len + extra < b->cap) return;
    size_t ncap = b->cap ? b->cap * 2 : 64;
    while (ncap <= b->len + extra) ncap *= 2;
    char *n = new char[ncap];
    if (b->len) memcpy(n, b->data, b->len);
    delete[] b->data;
    b->data = n;
    b->cap = ncap;
}

static void append(groupbuffer *b, const char *s, size_t n) {
    reserve(b, n);
    memcpy(b->data + b->len, s, n);
    b->len += n;
}

static bool isnamechar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Kept out of readgroup so its name buffer is not on the stack of every nesting level.
static __attribute__((noinline)) void appendaliasaction(groupbuffer *b, const char *name, size_t n) {
    char small[64];
    char *key = n < sizeof(small) ? small : new char[n + 1];
    memcpy(key, name, n);
    key[n] = '\0';
    ident *id = findident(key);
    if (key != small) delete[] key;
    if (id && id->kind == ID_ALIAS) append(b, id->action, strlen(id->action));
}

static char *readgroup(const char *&p, char open);

// Reads the bracketed text after p's opening bracket: a block's text, or the result of running a group.
// Returns null when the closing bracket is missing or the run is unwinding.
static char *readgroup(const char *&p, char open) {
    const char close = open == '[' ? ']' : ')';
    const char *special = open == '[' ? "\r[]\"/@" : "\r()\"/";
    if (groupdepth == groupbuffers.length()) groupbuffers.add(new groupbuffer);
    groupbuffer *b = groupbuffers[groupdepth++];
    b->len = 0;
    bool ok = true;
    for (int brak = 1;;) {
        size_t run = strcspn(p, special);
        if (run) {
            append(b, p, run);
            p += run;
        }
        if (overlength(b->len) || unwinding) {
            ok = false;
            break;
        }
        char c = *p;
        if (!c) {
            consoleprint("missing \"%c\"", close);
            ok = false;
            break;
        }
        p++;
        if (c == '\r') continue;
        if (c == '"') {
            const char *s = p - 1;
            p += strcspn(p, "\"\r\n");
            if (*p == '"') p++;
            append(b, s, p - s);
        } else if (c == '/') {
            if (*p == '/')
                p += strcspn(p, "\n");
            else
                append(b, "/", 1);
        } else if (c == '@') {
            const char *s = p - 1;
            while (*p == '@') p++;
            if (brak > p - s)
                append(b, s, p - s); // belongs to a block nested deeper: acts when that one is read
            else if (*p == '(') {
                p++;
                char *r = readgroup(p, '(');
                if (!r) {
                    ok = false;
                    break;
                }
                append(b, r, strlen(r));
                delete[] r;
            } else {
                const char *name = p;
                while (isnamechar(*p)) p++;
                if (p > name) appendaliasaction(b, name, p - name);
            }
        } else {
            // A run of brackets is counted and copied at once: deep nesting is one pass per level.
            const char *s = p - 1;
            for (p = s; *p == open || (*p == close && brak > 1); p++) brak += *p == open ? 1 : -1;
            append(b, s, p - s);
            if (*p == close && brak == 1) {
                p++;
                break;
            }
        }
    }
    char *result = nullptr;
    if (ok) {
        reserve(b, 0);
        b->data[b->len] = '\0';
        if (open == '[')
            result = newstring(b->data, b->len);
        else {
            result = runscriptret(b->data); // still at this depth, so groups inside use the next buffer
            if (!result) result = newstring("");
        }
    }
    b->len = 0;
    if (b->cap > 65536) { // don't hold on to the buffer of one huge group
        delete[] b->data;
        b->data = nullptr;
        b->cap = 0;
    }
    groupdepth--;
    if (unwinding) {
        delete[] result;
        result = nullptr;
    }
    return result;
}

static void skipblanks(const char *&p) {
    for (;;) {
        p += strspn(p, " \t\r");
        if (p[0] != '/' || p[1] != '/') return;
        p += strcspn(p, "\n");
    }
}

// A plain word runs to a blank or the statement's end; "/x" keeps x in the word, "//" starts a comment.
static void scanplain(const char *&p) {
    for (;;) {
        char c = *p;
        if (!c || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';') return;
        if (c == '/') {
            if (p[1] == '/') return;
            p += p[1] ? 2 : 1;
        } else
            p++;
    }
}

static char *lookupvalue(char *word) {
    ident *id = findident(word + 1);
    if (id && id->kind == ID_ALIAS) {
        delete[] word;
        return newstring(id->action);
    }
    if (id && id->kind == ID_VAR) {
        char buf[16];
        snprintf(buf, sizeof(buf), "%d", *id->storage);
        delete[] word;
        return newstring(buf);
    }
    consoleprint("unknown alias lookup: %s", word + 1);
    return word;
}

// Null at the statement's end, or with failed set when a group failed.
static char *readword(const char *&p, bool &failed) {
    skipblanks(p);
    char c = *p;
    if (c == '"') {
        const char *s = ++p;
        p += strcspn(p, "\"\r\n");
        char *w = newstring(s, p - s);
        if (*p == '"') p++;
        return w;
    }
    if (c == '[' || c == '(') {
        p++;
        char *w = readgroup(p, c);
        if (w && overlength(strlen(w))) {
            delete[] w;
            w = nullptr;
        }
        if (!w) failed = true;
        return w;
    }
    const char *s = p;
    scanplain(p);
    if (p == s) return nullptr;
    char *w = newstring(s, p - s);
    return *w == '$' ? lookupvalue(w) : w;
}

// Passes over a group the way the reader would, without running or substituting anything.
static void skipgroup(const char *&p, char open) {
    const char close = open == '[' ? ']' : ')';
    for (int brak = 1; *p;) {
        char c = *p++;
        if (c == '"') {
            p += strcspn(p, "\"\r\n");
            if (*p == '"') p++;
        } else if (c == '/' && *p == '/')
            p += strcspn(p, "\n");
        else if (c == '@' && open == '[') {
            const char *s = p - 1;
            while (*p == '@') p++;
            if (brak <= p - s && *p == '(') {
                p++;
                skipgroup(p, '(');
            }
        } else if (c == close) {
            if (--brak == 0) return;
        } else if (c == open)
            brak++;
    }
}

// Words past the limit are dropped unread, so a block among them can't leak out as statements.
static void skipwords(const char *&p) {
    for (;;) {
        skipblanks(p);
        char c = *p;
        if (c == '"') {
            p++;
            p += strcspn(p, "\"\r\n");
            if (*p == '"') p++;
        } else if (c == '[' || c == '(') {
            p++;
            skipgroup(p, c);
        } else {
            const char *s = p;
            scanplain(p);
            if (p == s) return;
        }
    }
}

static char *callcommand(ident &id, char **words, int numwords) {
    void *args[MAXCOMMANDARGS];
    int ints[MAXCOMMANDARGS];
    float floats[MAXCOMMANDARGS];
    int nargs = 0, next = 1, filled = numwords, count = numwords - 1;
    char *joined = nullptr;
    for (const char *s = id.spec; *s; s++) {
        if (!strchr("sifDVC", *s)) dieerror("builtin declared with illegal type");
        if (nargs + (*s == 'V' ? 2 : 1) > MAXCOMMANDARGS) dieerror("builtin declared with too many args (use V?)");
        switch (*s) {
        case 's':
        case 'i':
        case 'f': {
            // Missing words read as "", each its own writable string.
            while (filled <= next) words[filled++] = newstring("");
            char *w = words[next++];
            if (*s == 's')
                args[nargs] = w;
            else if (*s == 'i') {
                ints[nargs] = parseint(w);
                args[nargs] = &ints[nargs];
            } else {
                floats[nargs] = (float)atof(w);
                args[nargs] = &floats[nargs];
            }
            nargs++;
            break;
        }
        case 'D':
            ints[nargs] = keypressedstate ? 1 : 0;
            if (keypressedstate) attachrelease(id.name);
            args[nargs] = &ints[nargs];
            nargs++;
            break;
        case 'V':
            args[nargs++] = words + 1;
            args[nargs++] = &count;
            break;
        case 'C':
            if (!joined) joined = joinwords(words + 1, numwords - 1, true);
            args[nargs++] = joined;
            break;
        }
    }
    id.caller(id.fun, id.owner, args, nargs);
    delete[] joined;
    for (int i = numwords; i < filled; i++) delete[] words[i];
    char *result = commandresult;
    commandresult = nullptr;
    if (result && overlength(strlen(result))) {
        delete[] result;
        result = nullptr;
    }
    return result;
}

static char *callalias(ident &id, char **words, int numwords) {
    int w = numwords - 1;
    for (int i = 1; i <= w; i++) {
        if (argaliases.length() < i) {
            char name[16];
            snprintf(name, sizeof(name), "arg%d", i);
            argaliases.add(ensurealias(name));
        }
        ident *a = argaliases[i - 1];
        if (a->kind == ID_ALIAS) {
            pushaliasaction(*a, words[i]);
            words[i] = nullptr;
        }
    }
    numargs = w;
    bool wasoverride = overridemode;
    if (id.override != NOTOVERRIDDEN) overridemode = true;
    char *wasexecuting = id.executing;
    id.executing = id.action;
    char *result = runscriptret(id.action);
    delete[] commandresult;
    commandresult = nullptr;
    if (id.kind == ID_ALIAS) {
        // Redefined while it ran: the text it ran is ours to free, unless an outer run of it still uses it.
        if (id.executing != id.action && id.executing != wasexecuting) delete[] id.executing;
        id.executing = wasexecuting;
    }
    overridemode = wasoverride;
    for (int i = 1; i <= w; i++) {
        ident *a = argaliases[i - 1];
        if (a->kind == ID_ALIAS && a->stack) popaliasaction(*a);
    }
    return result;
}

static void runstatement(char **words, int numwords, char *&result) {
    if (!numwords) return;
    char *c = words[0];
    if (*c == '/') c++;
    if (!*c) return;
    delete[] result;
    result = nullptr;
    if (numwords > 1 && !strcmp(words[1], "=")) {
        char *value = numwords > 2 ? words[2] : newstring("");
        if (numwords > 2) words[2] = nullptr;
        setalias(c, value);
        return;
    }
    ident *id = findident(c);
    if (!id) {
        if (!strtol(c, nullptr, 0) && *c != '0') consoleprint("unknown command: %s", c);
        result = newstring(c);
        return;
    }
    switch (id->kind) {
    case ID_VAR:
        assignvariable(*id, c, numwords > 1 ? words[1] : "");
        break;
    case ID_COMMAND:
    case ID_CCOMMAND:
        result = callcommand(*id, words, numwords);
        break;
    case ID_ALIAS:
        result = callalias(*id, words, numwords);
        break;
    }
}

static char *executetext(const char *p) {
    char *result = nullptr;
    for (;;) {
        if (scriptsteplimit && ++runsteps > scriptsteplimit) {
            if (!unwinding) consoleprint("script run too long (limit %d steps)", scriptsteplimit);
            unwinding = true;
            break;
        }
        char *words[MAXWORDS];
        int numwords = 0;
        bool failed = false;
        while (numwords < MAXWORDS) {
            char *w = readword(p, failed);
            if (!w) break;
            words[numwords++] = w;
        }
        bool more = false;
        if (!failed) {
            if (numwords == MAXWORDS) skipwords(p);
            more = *p != '\0';
            if (more) p++;
        }
        if (!unwinding) runstatement(words, numwords, result);
        for (int i = 0; i < numwords; i++) delete[] words[i];
        if (!more || unwinding) break;
    }
    if (unwinding) {
        delete[] result;
        result = nullptr;
    }
    return result;
}

char *runscriptret(const char *text) {
    if (unwinding || !text) return nullptr;
    if (rundepth >= MAXSCRIPTDEPTH) {
        consoleprint("script nesting too deep (limit %d)", MAXSCRIPTDEPTH);
        unwinding = true;
        return nullptr;
    }
    if (!rundepth) runsteps = 0;
    rundepth++;
    char *result = executetext(text);
    rundepth--;
    if (!rundepth) unwinding = false;
    return result;
}

int runscript(const char *text) {
    char *r = runscriptret(text);
    int v = r ? parseint(r) : 0;
    delete[] r;
    return v;
}

static void runandfree(const char *text) { delete[] runscriptret(text); }

static void ifcommand(char *cond, char *then, char *otherwise) {
    char *r = runscriptret(cond[0] != '0' ? then : otherwise);
    delete[] commandresult;
    commandresult = r;
}

static void loopcommand(char *var, int *n, char *body) {
    for (int i = 0; i < *n && !unwinding; i++) {
        setaliasint(var, i);
        runandfree(body);
    }
}

static void whilecommand(char *cond, char *body) {
    while (!unwinding) {
        char *r = runscriptret(cond);
        bool go = truthvalue(r);
        delete[] r;
        if (!go) break;
        runandfree(body);
    }
}

static void echocommand(char *text) { consoleprint("\f1%s", text); }

struct cmd_if : ident {
    cmd_if() : ident(ID_COMMAND, "if", "sss", reinterpret_cast<identfun>(ifcommand), &commandthunk<char *, char *, char *>::call, nullptr) { insertident(name, *this); }
};
struct cmd_loop : ident {
    cmd_loop() : ident(ID_COMMAND, "loop", "sis", reinterpret_cast<identfun>(loopcommand), &commandthunk<char *, int *, char *>::call, nullptr) { insertident(name, *this); }
};
struct cmd_while : ident {
    cmd_while() : ident(ID_COMMAND, "while", "ss", reinterpret_cast<identfun>(whilecommand), &commandthunk<char *, char *>::call, nullptr) { insertident(name, *this); }
};
struct cmd_echo : ident {
    cmd_echo() : ident(ID_COMMAND, "echo", "C", reinterpret_cast<identfun>(echocommand), &commandthunk<char *>::call, nullptr) { insertident(name, *this); }
};
static cmd_if cmd_if_instance;
static cmd_loop cmd_loop_instance;
static cmd_while cmd_while_instance;
static cmd_echo cmd_echo_instance;

static void andcommand(char *a, char *b) {
    char *r = runscriptret(a);
    bool both = truthvalue(r);
    delete[] r;
    if (both) {
        r = runscriptret(b);
        both = truthvalue(r);
        delete[] r;
    }
    resultint(both ? 1 : 0);
}
COMMANDN(&&, andcommand, "ss");

static void orcommand(char *a, char *b) {
    char *r = runscriptret(a);
    bool either = truthvalue(r);
    delete[] r;
    if (!either) {
        r = runscriptret(b);
        either = truthvalue(r);
        delete[] r;
    }
    resultint(either ? 1 : 0);
}
COMMANDN(||, orcommand, "ss");

static void sleepcommand(int *ms, char *command) {
    sleepentry &e = sleepqueue.add();
    long long due = (long long)gamemillis + *ms; // saturates: a long sleep must not wrap round to "due now"
    e.due = (int)clampval(due, (long long)-2147483647 - 1, 2147483647LL);
    e.command = newstring(command);
    e.override = overridemode;
}
COMMANDN(sleep, sleepcommand, "is");

void clearsleep(int *overrideonly) { dropsleeps(*overrideonly != 0 || overridemode); }
COMMAND(clearsleep, "i");

// One pass splits the queue, so many due entries cost linear time; entries queued while they run wait in
// the queue for the next scan.
void runduesleeps(int now) {
    if (duecursor < duesleeps.length()) return; // called from a sleeping command: the outer scan goes on
    duesleeps.setsize(0);
    duecursor = 0;
    int kept = 0;
    for (int i = 0; i < sleepqueue.length(); i++) {
        sleepentry &e = sleepqueue[i];
        if (e.due && e.due < now)
            duesleeps.add(e);
        else
            sleepqueue[kept++] = e;
    }
    sleepqueue.setsize(kept);
    while (duecursor < duesleeps.length()) {
        char *command = duesleeps[duecursor++].command;
        runandfree(command);
        delete[] command;
    }
    duesleeps.setsize(0);
    duecursor = 0;
}

static void dropfrom(growarray<sleepentry> &list, int start, bool overrideonly) {
    int kept = start;
    for (int i = start; i < list.length(); i++) {
        if (!overrideonly || list[i].override)
            delete[] list[i].command;
        else
            list[kept++] = list[i];
    }
    list.setsize(kept);
}

void dropsleeps(bool overrideonly) {
    dropfrom(sleepqueue, 0, overrideonly);
    dropfrom(duesleeps, duecursor, overrideonly);
}

int queuedsleeps() { return sleepqueue.length() + duesleeps.length() - duecursor; }

// The inverse of the escapes writescriptword uses; ^" also stands for a quote, for use in blocks.
void unescape(char *text) {
    char *out = newstring(strlen(text));
    char *o = out;
    for (const char *p = text; *p; p++) {
        if (*p == '^' && p[1]) {
            char e = p[1];
            char r = e == 'q' || e == '"' ? '"' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == '^' ? '^' : 0;
            if (r) {
                *o++ = r;
                p++;
                continue;
            }
        }
        *o++ = *p;
    }
    *o = '\0';
    delete[] commandresult;
    commandresult = out;
}
COMMAND(unescape, "s");

// Whether "[" text "]" reads back as exactly text: balanced as the block reader counts, every quote closed
// before the end, no carriage return, no comment and no @ run that the reader would substitute.
static bool blockpreserves(const char *text) {
    int brak = 1;
    for (const char *p = text; *p;) {
        char c = *p++;
        switch (c) {
        case '\r':
            return false;
        case '"':
            p += strcspn(p, "\"\r\n");
            if (!*p) return false;
            if (*p == '"') p++;
            break;
        case '/':
            if (*p == '/') return false;
            break;
        case '@': {
            const char *s = p - 1;
            while (*p == '@') p++;
            if (brak <= p - s) return false;
            break;
        }
        case '[':
            brak++;
            break;
        case ']':
            if (--brak == 0) return false;
            break;
        }
    }
    return brak == 1;
}

void writescriptword(FILE *f, const char *text) {
    if (!strpbrk(text, "\"\r\n")) {
        fprintf(f, "\"%s\"", text);
        return;
    }
    if (blockpreserves(text)) {
        fprintf(f, "[%s]", text);
        return;
    }
    fputs("(unescape \"", f);
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '"': fputs("^q", f); break;
        case '\n': fputs("^n", f); break;
        case '\r': fputs("^r", f); break;
        case '^': fputs("^^", f); break;
        default: fputc(*p, f); break;
        }
    }
    fputs("\")", f);
}

void writescriptblock(FILE *f, const char *text) {
    if (blockpreserves(text))
        fprintf(f, "[%s]", text);
    else
        writescriptword(f, text);
}
