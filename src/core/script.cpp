// The executor: statements and words, [ ] blocks with @ substitution, ( ) groups, argument specs,
// alias calls, the control commands and the sleep queue.
#include <string>
#include <vector>

#include "engine.h"

char *commandresult = nullptr;
// An int result is kept as an int until something needs its text.
static bool resultisint = false;
static int resultival = 0;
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

// Moved on when the identifier table goes, so names cached in compiled text are looked up again.
static unsigned identgeneration = 1;

void forgetargaliases() {
    argaliases.setsize(0);
    identgeneration++;
}

static bool overlength(size_t len) {
    if (!scriptlengthlimit || len <= (size_t)scriptlengthlimit) return false;
    if (!unwinding) consoleprint("script text too long (limit %d bytes)", scriptlengthlimit);
    unwinding = true;
    return true;
}

static bool truthvalue(const char *s) { return s && strtol(s, nullptr, 0) != 0; }

static void clearcommandresult() {
    if (commandresult) delete[] commandresult;
    commandresult = nullptr;
    resultisint = false;
}

void resultstring(const char *s) {
    char *copy = newstring(s);
    clearcommandresult();
    commandresult = copy;
}

void resultint(int v) {
    clearcommandresult();
    resultisint = true;
    resultival = v;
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

// --- word values, scratch room and compiled text ---

// A word's value while its statement runs. s is null for an int whose text is its "%d" form, made only
// when something reads it; hasint says ival is parseint of the text.
struct wordval {
    char *s;
    int ival;
    bool hasint;
    bool owned;  // s is a heap string the statement frees (or hands on)
    bool shared; // s belongs to compiled code: copied before anything may write to it
};

// A statement's result: an owned string, an int not yet written out, or nothing.
struct resultval {
    char *s;
    int ival;
    bool isint;
};

static void clearresultval(resultval &r) {
    if (r.s) delete[] r.s;
    r = resultval{nullptr, 0, false};
}

static char *resulttext(resultval &r) {
    char *s = r.s;
    if (!s && r.isint) {
        char buf[12];
        formatint(buf, r.ival);
        s = newstring(buf);
    }
    r = resultval{nullptr, 0, false};
    return s;
}

static bool resulttruth(const resultval &r) { return r.isint ? r.ival != 0 : truthvalue(r.s); }

static resultval takeresult() {
    resultval r{commandresult, resultival, resultisint};
    commandresult = nullptr;
    resultisint = false;
    return r;
}

static void setcommandresult(resultval &r) {
    clearcommandresult();
    commandresult = r.s;
    resultival = r.ival;
    resultisint = r.isint;
    r = resultval{nullptr, 0, false};
}

// Word text lives in chunks used as a stack: a statement takes room as it reads its words and gives it
// back when it ends, so words cost no allocation; chunks never move, so earlier words stay put.
struct scratchchunk {
    char *data;
    size_t cap;
};
static growarray<scratchchunk> scratch;
static int scratchchunkat = 0;
static size_t scratchused = 0;
static const size_t SCRATCHCHUNK = 4096;

struct scratchmark {
    int chunk;
    size_t used;
};

static char *scratchalloc(size_t n) {
    for (;;) {
        if (scratchchunkat == scratch.length()) {
            scratchchunk c;
            c.cap = n > SCRATCHCHUNK ? n : SCRATCHCHUNK;
            c.data = new char[c.cap];
            scratch.add(c);
        }
        scratchchunk &c = scratch[scratchchunkat];
        if (c.cap - scratchused >= n) {
            char *p = c.data + scratchused;
            scratchused += n;
            return p;
        }
        if (!scratchused) { // nothing lives in this one: make it big enough
            delete[] c.data;
            c.cap = n;
            c.data = new char[n];
            continue;
        }
        scratchchunkat++;
        scratchused = 0;
    }
}

static char *scratchcopy(const char *s, size_t len) {
    char *p = scratchalloc(len + 1);
    memcpy(p, s, len);
    p[len] = '\0';
    return p;
}

static const char *readtext(wordval &v) {
    if (!v.s) {
        char buf[12];
        v.s = scratchcopy(buf, formatint(buf, v.ival));
    }
    return v.s;
}

static char *writabletext(wordval &v) {
    readtext(v);
    if (v.shared) {
        v.s = scratchcopy(v.s, strlen(v.s));
        v.shared = false;
    }
    return v.s;
}

// A heap copy the caller keeps; an owned word is handed over rather than copied.
static char *ownedtext(wordval &v) {
    if (v.owned) {
        v.owned = false;
        return v.s;
    }
    return newstring(readtext(v));
}

static void freewords(wordval *v, int n) {
    for (int i = 0; i < n; i++)
        if (v[i].owned) delete[] v[i].s;
}

// Names in compiled text keep the ident they found (idents never move); a name not defined yet is
// looked up again each time.
struct namecache {
    std::string name;
    ident *id = nullptr;
    unsigned gen = 0;
};

static ident *resolve(namecache &n) {
    if (n.id && n.gen == identgeneration) return n.id;
    n.id = findident(n.name.c_str());
    n.gen = identgeneration;
    return n.id;
}

struct compiledcode;
static compiledcode *compiletext(const char *text, size_t len);
static void releasecode(compiledcode *c);

// The text of a ( ) group, compiled when it first runs: compiling ahead would recurse as deep as the
// brackets nest, while running stops at the nesting limit.
struct lazygroup {
    std::string text;
    compiledcode *code = nullptr;
};

enum { WORD_TEXT, WORD_LOOKUP, WORD_GROUP, WORD_BLOCK };
enum { PIECE_TEXT, PIECE_ALIAS, PIECE_GROUP };

struct blockpiece {
    int kind = PIECE_TEXT;
    std::string text;
    namecache name;
    lazygroup group;
};

struct codeword {
    int kind = WORD_TEXT;
    std::string text; // the word as read; for a lookup with its '$'
    int ival = 0;     // parseint(text)
    namecache name;   // the name a lookup reads, or the command the first word names
    lazygroup group;
    std::vector<blockpiece> pieces; // a block with @ substitutions
};

struct codestatement {
    int first, count;
    bool named;   // the first word is plain text, its ident cached in its name
    int assigns;  // 1 or 0 when the second word is plain text ("=" or not), -1 when only running shows
};

struct compiledcode {
    int refs = 0;
    std::string text;
    unsigned hash = 0;
    compiledcode *next = nullptr; // cache chain
    bool interpret = false;       // a bracket left open: the reader runs the text, messages and all
    bool single = false;          // one statement of plain and lookup words: a group of it runs in place
    std::vector<codeword> words;
    std::vector<codestatement> statements;
    ~compiledcode() {
        for (codeword &w : words) {
            if (w.group.code) releasecode(w.group.code);
            for (blockpiece &b : w.pieces)
                if (b.group.code) releasecode(b.group.code);
        }
    }
};

static void releasecode(compiledcode *c) {
    if (!--c->refs) delete c;
}

static bool scangroup(const char *&p, std::string &out);

static blockpiece &textpiece(std::vector<blockpiece> &pieces) {
    if (pieces.empty() || pieces.back().kind != PIECE_TEXT) pieces.emplace_back();
    return pieces.back();
}

// A [ ] block or ( ) group after its opening bracket as the reader copies it: a block as its fixed text
// and the @ substitutions between, a group as one text. False when unclosed.
static bool scanbracketed(const char *&p, char open, std::vector<blockpiece> &pieces) {
    const char close = open == '[' ? ']' : ')';
    const char *special = open == '[' ? "\r[]\"/@" : "\r()\"/";
    for (int brak = 1;;) {
        size_t run = strcspn(p, special);
        if (run) textpiece(pieces).text.append(p, run);
        p += run;
        char c = *p;
        if (!c) return false;
        p++;
        if (c == '\r') continue;
        if (c == '"') {
            const char *s = p - 1;
            p += strcspn(p, "\"\r\n");
            if (*p == '"') p++;
            textpiece(pieces).text.append(s, p - s);
        } else if (c == '/') {
            if (*p == '/')
                p += strcspn(p, "\n");
            else
                textpiece(pieces).text += '/';
        } else if (c == '@') {
            const char *s = p - 1;
            while (*p == '@') p++;
            if (brak > p - s)
                textpiece(pieces).text.append(s, p - s);
            else if (*p == '(') {
                p++;
                blockpiece g;
                g.kind = PIECE_GROUP;
                if (!scangroup(p, g.group.text)) return false;
                pieces.push_back(std::move(g));
            } else {
                const char *name = p;
                while (isnamechar(*p)) p++;
                if (p > name) {
                    pieces.emplace_back();
                    pieces.back().kind = PIECE_ALIAS;
                    pieces.back().name.name.assign(name, p - name);
                }
            }
        } else {
            const char *s = p - 1;
            for (p = s; *p == open || (*p == close && brak > 1); p++) brak += *p == open ? 1 : -1;
            textpiece(pieces).text.append(s, p - s);
            if (*p == close && brak == 1) {
                p++;
                return true;
            }
        }
    }
}

static bool scangroup(const char *&p, std::string &out) {
    std::vector<blockpiece> pieces;
    if (!scanbracketed(p, '(', pieces)) return false;
    if (!pieces.empty()) out.swap(pieces[0].text);
    return true;
}

// One word as the reader would take it: 1 read, 0 at the statement's end, -1 for an unclosed bracket.
static int compileword(const char *&p, compiledcode &code) {
    skipblanks(p);
    codeword w;
    char c = *p;
    if (c == '"') {
        const char *s = ++p;
        p += strcspn(p, "\"\r\n");
        w.text.assign(s, p - s);
        if (*p == '"') p++;
    } else if (c == '[') {
        p++;
        if (!scanbracketed(p, '[', w.pieces)) return -1;
        if (w.pieces.size() <= 1 && (w.pieces.empty() || w.pieces[0].kind == PIECE_TEXT)) {
            if (!w.pieces.empty()) w.text.swap(w.pieces[0].text);
            w.pieces.clear();
        } else
            w.kind = WORD_BLOCK;
    } else if (c == '(') {
        p++;
        w.kind = WORD_GROUP;
        if (!scangroup(p, w.group.text)) return -1;
    } else {
        const char *s = p;
        scanplain(p);
        if (p == s) return 0;
        w.text.assign(s, p - s);
        if (*s == '$') {
            w.kind = WORD_LOOKUP;
            w.name.name.assign(s + 1, p - s - 1);
        }
    }
    if (w.kind == WORD_TEXT) w.ival = parseint(w.text.c_str());
    code.words.push_back(std::move(w));
    return 1;
}

static compiledcode *compiletext(const char *text, size_t len) {
    compiledcode *code = new compiledcode;
    code->text.assign(text, len);
    const char *p = code->text.c_str();
    for (;;) {
        codestatement st;
        st.first = (int)code->words.size();
        st.count = 0;
        while (st.count < MAXWORDS) {
            int r = compileword(p, *code);
            if (r < 0) {
                code->words.clear();
                code->statements.clear();
                code->interpret = true;
                return code;
            }
            if (!r) break;
            st.count++;
        }
        if (st.count == MAXWORDS) skipwords(p);
        st.named = st.count && code->words[st.first].kind == WORD_TEXT;
        if (st.named) {
            codeword &w = code->words[st.first];
            w.name.name = w.text.c_str() + (w.text[0] == '/');
        }
        st.assigns = st.count > 1 && code->words[st.first + 1].kind == WORD_TEXT ? code->words[st.first + 1].text == "=" : -1;
        code->statements.push_back(st);
        bool more = *p != '\0';
        if (!more) break;
        p++;
    }
    if (code->statements.size() == 1) {
        code->single = true;
        for (const codeword &w : code->words) code->single &= w.kind == WORD_TEXT || w.kind == WORD_LOOKUP;
    }
    return code;
}

// Compiled text by its content. Scripts that run often (loop bodies, aliases, bound keys) are compiled
// once; a changed text is another key, and the cache is emptied when it holds too much.
enum { CODEBUCKETS = 4096, MAXCACHEDTEXT = 65536, MAXCACHEBYTES = 8 << 20, MAXCACHEDCODES = 16384 };
static compiledcode *codecache[CODEBUCKETS];
static size_t cachedbytes = 0;
static int cachedcodes = 0;

static void dropcodecache() {
    for (int b = 0; b < CODEBUCKETS; b++) {
        for (compiledcode *c = codecache[b]; c;) {
            compiledcode *next = c->next;
            c->next = nullptr;
            releasecode(c);
            c = next;
        }
        codecache[b] = nullptr;
    }
    cachedbytes = 0;
    cachedcodes = 0;
}

// The compiled form of text, held for the caller (releasecode when done).
static compiledcode *findcode(const char *text) {
    unsigned h = 2166136261u;
    const char *t = text;
    for (; *t; t++) h = (h ^ (unsigned char)*t) * 16777619u;
    size_t len = t - text;
    compiledcode **bucket = &codecache[h & (CODEBUCKETS - 1)];
    for (compiledcode *c = *bucket; c; c = c->next)
        if (c->hash == h && c->text.size() == len && !memcmp(c->text.data(), text, len)) {
            c->refs++;
            return c;
        }
    compiledcode *c = compiletext(text, len);
    c->hash = h;
    c->refs = 1;
    if (len <= MAXCACHEDTEXT) {
        if (cachedbytes + len > MAXCACHEBYTES || cachedcodes >= MAXCACHEDCODES) dropcodecache();
        bucket = &codecache[h & (CODEBUCKETS - 1)];
        c->next = *bucket;
        *bucket = c;
        c->refs++;
        cachedbytes += len;
        cachedcodes++;
    }
    return c;
}

static struct compiledcleanup {
    ~compiledcleanup() {
        dropcodecache();
        for (int i = 0; i < scratch.length(); i++) delete[] scratch[i].data;
        scratch.setsize(0);
    }
} compiledcleanupinstance;

static resultval executetext(const char *p);
static resultval executecode(compiledcode &code);

// What runscriptret does around a run: the nesting limit, the step count of the outermost run, unwinding.
// Runs code when given (compiled, or text it holds for the reader), else reads text directly.
static resultval runframed(compiledcode *code, const char *text) {
    resultval r{nullptr, 0, false};
    if (unwinding) return r;
    if (rundepth >= MAXSCRIPTDEPTH) {
        consoleprint("script nesting too deep (limit %d)", MAXSCRIPTDEPTH);
        unwinding = true;
        return r;
    }
    if (!rundepth) runsteps = 0;
    rundepth++;
    if (code) {
        code->refs++;
        r = code->interpret ? executetext(code->text.c_str()) : executecode(*code);
        releasecode(code);
    } else
        r = executetext(text);
    rundepth--;
    if (!rundepth) unwinding = false;
    return r;
}

static resultval runtext(const char *text) {
    if (unwinding || !text) return resultval{nullptr, 0, false};
    // Length limits are checked as the reader reads, so bounded runs read the text as it is.
    if (scriptlengthlimit) return runframed(nullptr, text);
    compiledcode *code = findcode(text);
    resultval r = runframed(code, text);
    releasecode(code);
    return r;
}

static resultval rungroup(lazygroup &g) {
    if (!g.code) {
        g.code = compiletext(g.text.c_str(), g.text.size());
        g.code->refs = 1;
    }
    return runframed(g.code, nullptr);
}

static void runstatement(wordval *words, int numwords, resultval &result, namecache *name, int assigns);
static bool steplimited();
static inline void evalplain(codeword &w, wordval &v);

// A one-statement group of plain and lookup words, run as runframed and executecode would run it but
// without a nested run of its own: its words cannot fail, and it is always inside a run, so only the
// nesting limit, the step count and the depth seen by the statement need keeping.
static bool runsingle(compiledcode &code, resultval &r) {
    if (unwinding || !rundepth || rundepth >= MAXSCRIPTDEPTH) return false;
    rundepth++;
    if (!steplimited()) {
        codestatement &st = code.statements[0];
        wordval words[MAXWORDS];
        scratchmark mark{scratchchunkat, scratchused};
        for (int i = 0; i < st.count; i++) evalplain(code.words[st.first + i], words[i]);
        if (!unwinding) runstatement(words, st.count, r, st.named ? &code.words[st.first].name : nullptr, st.assigns);
        freewords(words, st.count);
        scratchchunkat = mark.chunk;
        scratchused = mark.used;
    }
    rundepth--;
    if (unwinding) clearresultval(r);
    return true;
}

// A group's value as the reader gives it: "" for no result; false when the run is unwinding.
static bool groupvalue(lazygroup &g, wordval &v) {
    resultval r{nullptr, 0, false};
    if (!g.code || !g.code->single || !runsingle(*g.code, r)) r = rungroup(g);
    if (unwinding) {
        clearresultval(r);
        return false;
    }
    if (r.s)
        v = wordval{r.s, 0, false, true, false};
    else if (r.isint)
        v = wordval{nullptr, r.ival, true, false, false};
    else
        v = wordval{scratchcopy("", 0), 0, false, false, false};
    return true;
}

static bool evalblock(codeword &w, wordval &v) {
    std::string out;
    for (blockpiece &b : w.pieces) {
        if (b.kind == PIECE_TEXT)
            out += b.text;
        else if (b.kind == PIECE_ALIAS) {
            ident *id = resolve(b.name);
            if (id && id->kind == ID_ALIAS) out += id->action;
        } else {
            wordval g;
            if (!groupvalue(b.group, g)) return false;
            out += readtext(g);
            freewords(&g, 1);
        }
    }
    v = wordval{scratchcopy(out.data(), out.size()), 0, false, false, false};
    return true;
}

// Whether s is exactly the "%d" form of an int of at most nine digits: such a value is kept as the int.
static bool decimalform(const char *s, int &v) {
    const char *p = s + (*s == '-');
    if (*p < '1' || *p > '9') {
        v = 0;
        return s[0] == '0' && !s[1];
    }
    int n = 0, d = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (++d > 9) return false;
        else n = n * 10 + (*p - '0');
    v = *s == '-' ? -n : n;
    return !*p;
}

// The value of a plain or lookup word, which cannot fail.
static inline void evalplain(codeword &w, wordval &v) {
    if (w.kind == WORD_TEXT) {
        v = wordval{const_cast<char *>(w.text.c_str()), w.ival, true, false, true};
        return;
    }
    ident *id = resolve(w.name);
    int n;
    if (id && id->kind == ID_ALIAS && decimalform(id->action, n))
        v = wordval{nullptr, n, true, false, false};
    else if (id && id->kind == ID_ALIAS)
        v = wordval{scratchcopy(id->action, strlen(id->action)), 0, false, false, false};
    else if (id && id->kind == ID_VAR)
        v = wordval{nullptr, *id->storage, true, false, false};
    else {
        consoleprint("unknown alias lookup: %s", w.name.name.c_str());
        v = wordval{const_cast<char *>(w.text.c_str()), 0, false, false, true};
    }
}

// False when the run is unwinding.
static inline bool evalword(codeword &w, wordval &v) {
    switch (w.kind) {
    case WORD_TEXT:
    case WORD_LOOKUP:
        evalplain(w, v);
        return true;
    case WORD_GROUP:
        return groupvalue(w.group, v);
    default:
        return evalblock(w, v);
    }
}

// --- statements ---

// parseint, with numbers in their plain "%d" form read directly.
static int textint(const char *s) {
    int v;
    return decimalform(s, v) ? v : parseint(s);
}

static resultval callcommand(ident &id, wordval *words, int numwords) {
    void *args[MAXCOMMANDARGS];
    int ints[MAXCOMMANDARGS];
    float floats[MAXCOMMANDARGS];
    char *list[MAXWORDS];
    int nargs = 0, next = 1, count = numwords - 1;
    char *joined = nullptr;
    for (const char *s = id.spec; *s; s++) {
        char k = *s;
        if (k != 's' && k != 'i' && k != 'f' && k != 'D' && k != 'V' && k != 'C') dieerror("builtin declared with illegal type");
        if (nargs + (*s == 'V' ? 2 : 1) > MAXCOMMANDARGS) dieerror("builtin declared with too many args (use V?)");
        switch (*s) {
        case 's':
        case 'i':
        case 'f': {
            // Missing words read as "", each its own writable string.
            wordval missing;
            if (next >= numwords) missing = wordval{scratchcopy("", 0), 0, false, false, false};
            wordval &w = next < numwords ? words[next] : missing;
            next++;
            if (*s == 's')
                args[nargs] = writabletext(w);
            else if (*s == 'i') {
                ints[nargs] = w.hasint ? w.ival : textint(readtext(w));
                args[nargs] = &ints[nargs];
            } else {
                floats[nargs] = (float)atof(readtext(w));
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
            for (int i = 1; i < numwords; i++) list[i - 1] = writabletext(words[i]);
            args[nargs++] = list;
            args[nargs++] = &count;
            break;
        case 'C':
            if (!joined) {
                for (int i = 1; i < numwords; i++) list[i - 1] = const_cast<char *>(readtext(words[i]));
                joined = joinwords(list, numwords - 1, true);
            }
            args[nargs++] = joined;
            break;
        }
    }
    id.caller(id.fun, id.owner, args, nargs);
    if (joined) delete[] joined;
    resultval result = takeresult();
    if (scriptlengthlimit && result.isint) result.s = resulttext(result);
    if (result.s && overlength(strlen(result.s))) clearresultval(result);
    return result;
}

static resultval callalias(ident &id, wordval *words, int numwords) {
    int w = numwords - 1;
    for (int i = 1; i <= w; i++) {
        if (argaliases.length() < i) {
            char name[16];
            snprintf(name, sizeof(name), "arg%d", i);
            argaliases.add(ensurealias(name));
        }
        ident *a = argaliases[i - 1];
        if (a->kind == ID_ALIAS) pushaliasaction(*a, ownedtext(words[i]));
    }
    numargs = w;
    bool wasoverride = overridemode;
    if (id.override != NOTOVERRIDDEN) overridemode = true;
    char *wasexecuting = id.executing;
    id.executing = id.action;
    resultval result = runtext(id.action);
    clearcommandresult();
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

// name is the first word's cached ident when that word is plain text; assigns as in codestatement.
static void runstatement(wordval *words, int numwords, resultval &result, namecache *name, int assigns) {
    if (!numwords) return;
    const char *c = readtext(words[0]);
    if (*c == '/') c++;
    if (!*c) return;
    clearresultval(result);
    // An int's text is never "=", so a second word that is still an int is not written out to check.
    if (numwords > 1 && (assigns >= 0 ? assigns != 0 : words[1].s && !strcmp(words[1].s, "="))) {
        ident *id = name ? resolve(*name) : findident(c);
        if (numwords < 3)
            setaliasident(id, c, newstring(""));
        else if (words[2].owned)
            setaliasident(id, c, ownedtext(words[2]));
        else if (!words[2].s)
            setaliasintident(id, c, words[2].ival);
        else
            setaliastext(id, c, words[2].s, strlen(words[2].s));
        return;
    }
    ident *id = name ? resolve(*name) : findident(c);
    if (!id) {
        if (!strtol(c, nullptr, 0) && *c != '0') consoleprint("unknown command: %s", c);
        result.s = newstring(c);
        return;
    }
    switch (id->kind) {
    case ID_VAR:
        assignvariable(*id, c, numwords > 1 ? readtext(words[1]) : "");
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

static bool steplimited() {
    if (!scriptsteplimit || ++runsteps <= scriptsteplimit) return false;
    if (!unwinding) consoleprint("script run too long (limit %d steps)", scriptsteplimit);
    unwinding = true;
    return true;
}

// Reads and runs text a statement at a time: for text with an unclosed bracket, and bounded runs.
static resultval executetext(const char *p) {
    resultval result{nullptr, 0, false};
    for (;;) {
        if (steplimited()) break;
        wordval words[MAXWORDS];
        int numwords = 0;
        bool failed = false;
        scratchmark mark{scratchchunkat, scratchused};
        while (numwords < MAXWORDS) {
            char *w = readword(p, failed);
            if (!w) break;
            words[numwords++] = wordval{w, 0, false, true, false};
        }
        bool more = false;
        if (!failed) {
            if (numwords == MAXWORDS) skipwords(p);
            more = *p != '\0';
            if (more) p++;
        }
        if (!unwinding) runstatement(words, numwords, result, nullptr, -1);
        freewords(words, numwords);
        scratchchunkat = mark.chunk;
        scratchused = mark.used;
        if (!more || unwinding) break;
    }
    if (unwinding) clearresultval(result);
    return result;
}

static resultval executecode(compiledcode &code) {
    resultval result{nullptr, 0, false};
    for (size_t i = 0; i < code.statements.size(); i++) {
        if (steplimited()) break;
        codestatement &st = code.statements[i];
        wordval words[MAXWORDS];
        int numwords = 0;
        scratchmark mark{scratchchunkat, scratchused};
        while (numwords < st.count && evalword(code.words[st.first + numwords], words[numwords])) numwords++;
        if (!unwinding) runstatement(words, numwords, result, st.named ? &code.words[st.first].name : nullptr, st.assigns);
        freewords(words, numwords);
        scratchchunkat = mark.chunk;
        scratchused = mark.used;
        if (unwinding) break;
    }
    if (unwinding) clearresultval(result);
    return result;
}

char *runscriptret(const char *text) {
    resultval r = runtext(text);
    return resulttext(r);
}

int runscript(const char *text) {
    resultval r = runtext(text);
    int v = r.isint ? r.ival : r.s ? parseint(r.s) : 0;
    clearresultval(r);
    return v;
}

static void runandfree(const char *text) {
    resultval r = runtext(text);
    clearresultval(r);
}

// Text run many times by one command: compiled once and held for the whole command.
static compiledcode *holdcode(const char *text) { return scriptlengthlimit ? nullptr : findcode(text); }

static void runheld(compiledcode *code, const char *text) {
    resultval r = code ? runframed(code, text) : runtext(text);
    clearresultval(r);
}

static void ifcommand(char *cond, char *then, char *otherwise) {
    resultval r = runtext(cond[0] != '0' ? then : otherwise);
    setcommandresult(r);
}

static void loopcommand(char *var, int *n, char *body) {
    if (*n <= 0) return;
    compiledcode *code = holdcode(body);
    ident *id = nullptr;
    unsigned gen = 0;
    for (int i = 0; i < *n && !unwinding; i++) {
        if (!id || gen != identgeneration) {
            id = findident(var);
            gen = identgeneration;
        }
        setaliasintident(id, var, i);
        runheld(code, body);
    }
    if (code) releasecode(code);
}

static void whilecommand(char *cond, char *body) {
    compiledcode *condcode = holdcode(cond), *bodycode = holdcode(body);
    while (!unwinding) {
        resultval r = condcode ? runframed(condcode, cond) : runtext(cond);
        bool go = resulttruth(r);
        clearresultval(r);
        if (!go) break;
        runheld(bodycode, body);
    }
    if (condcode) releasecode(condcode);
    if (bodycode) releasecode(bodycode);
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
    resultval r = runtext(a);
    bool both = resulttruth(r);
    clearresultval(r);
    if (both) {
        r = runtext(b);
        both = resulttruth(r);
        clearresultval(r);
    }
    resultint(both ? 1 : 0);
}
COMMANDN(&&, andcommand, "ss");

static void orcommand(char *a, char *b) {
    resultval r = runtext(a);
    bool either = resulttruth(r);
    clearresultval(r);
    if (!either) {
        r = runtext(b);
        either = resulttruth(r);
        clearresultval(r);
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
    clearcommandresult();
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
