// The identifier table: registration, lookups, aliases with their push stacks, variable assignment and overrides.
#include "engine.h"

// Keeps script variables, commands and aliases in one name table, where an ident's kind says which
// members of its unions are live. Registration enters through insertident, which can also turn an
// existing alias into a builtin. Alias text is owned heap memory that moves between action, the
// push stack and savedaction, and it must not be freed while executing points at it. In override
// mode the first change to a variable or alias records what was there, and undooverrides puts it
// back. The table is created on first insertion, because registration runs from static
// initialisers.
nametable<ident> *identtable = nullptr;
bool overridemode = false;
bool persistaliases = true;

VAR(numargs, 0, 0, 25);

// hook, defaultval and storage share their bytes with an alias's stack, action and executing, so
// check kind before reading any of them.
ident::ident(int kind, const char *name, int min, int def, int max, int *storage, varhook hook, bool persist)
    : kind(kind), name(name), min(min), max(max), override(NOTOVERRIDDEN), hook(hook), defaultval(def), persist(persist),
      storage(storage), owner(nullptr), caller(nullptr), savedaction(nullptr), savedpersist(false) {}

ident::ident(int kind, const char *name, const char *spec, identfun fun, commandcaller caller, void *owner)
    : kind(kind), name(name), min(0), max(0), override(NOTOVERRIDDEN), fun(fun), spec(spec), persist(false),
      storage(nullptr), owner(owner), caller(caller), savedaction(nullptr), savedpersist(false) {}

// The running text must outlive its replacement; the executor frees it when that run ends.
static void freeaction(ident &id) {
    if (id.action != id.executing) delete[] id.action;
    id.action = nullptr;
}

// Releases the current action, the pushed ones and savedaction, sparing text that is still
// executing. Stack entries are deleted here, not returned to freeentries.
static void freealiasstorage(ident &id) {
    freeaction(id);
    for (aliasstackentry *e = id.stack; e;) {
        aliasstackentry *next = e->next;
        if (e->action != id.executing) delete[] e->action;
        delete e;
        e = next;
    }
    id.stack = nullptr;
    delete[] id.savedaction;
    id.savedaction = nullptr;
}

// On the alias path name itself becomes the key, without a copy, so it must live as long as the
// table. The registration macros pass string literals.
void insertident(const char *name, const ident &id) {
    if (!identtable) identtable = new nametable<ident>;
    nametable<ident>::node *n = identtable->findnode(name);
    if (n && n->data.kind == ID_ALIAS) {
        // A builtin registered over an alias: the alias's own copy of the name is the key, so swap keys first.
        freealiasstorage(n->data);
        char *oldname = const_cast<char *>(n->key);
        n->key = name;
        n->data = id;
        // Freed last, when neither the node's key nor data.name points at it any more.
        delete[] oldname;
        return;
    }
    identtable->access(name, id);
}

// Does not write to storage. Returning def lets VARFULL register the variable and initialise the
// global in one static initialiser.
int registervar(const char *name, int min, int def, int max, int *storage, varhook hook, bool persist) {
    insertident(name, ident(ID_VAR, name, min, def, max, storage, hook, persist));
    return def;
}

int registercommandfn(const char *name, identfun fun, commandcaller caller, const char *spec) {
    insertident(name, ident(ID_COMMAND, name, spec, fun, caller, nullptr));
    return 0;
}

ident *findident(const char *name) { return identtable ? identtable->find(name) : nullptr; }

bool hasident(const char *name) { return findident(name) != nullptr; }

// The result is the alias's own text, not a copy, so a later change to the alias can free or
// overwrite it.
const char *aliasvalue(const char *name) {
    ident *id = findident(name);
    return id && id->kind == ID_ALIAS ? id->action : "";
}

static ident *findvar(const char *name) {
    ident *id = findident(name);
    return id && id->kind == ID_VAR ? id : nullptr;
}

int varminbyname(const char *name) {
    ident *id = findvar(name);
    return id ? id->min : 0;
}

int varmaxbyname(const char *name) {
    ident *id = findvar(name);
    return id ? id->max : 0;
}

int varvaluebyname(const char *name) {
    ident *id = findvar(name);
    return id ? *id->storage : 0;
}

// While the command line is read (a -r file) the window, GL and sound do not exist yet, and many
// change hooks need them: the values are kept and each hook runs once start-up has made them.
static growarray<ident *> heldhooks;

static void varchanged(ident &id) {
    if (!parsingoptions) {
        id.valuechanged();
        return;
    }
    // One entry per variable means that two assignments in the file lead to one hook call, which
    // sees the final value.
    for (int i = 0; i < heldhooks.length(); i++)
        if (heldhooks[i] == &id) return;
    heldhooks.add(&id);
}

void runheldhooks() {
    // Still part of reading the options: the restart notices stay quiet, as they were then.
    bool was = parsingoptions;
    parsingoptions = true;
    // A hook that changes another variable here adds it to heldhooks, since parsingoptions is
    // true. The length is read again on each pass, so newly added entries are reached too.
    for (int i = 0; i < heldhooks.length(); i++) heldhooks[i]->valuechanged();
    heldhooks.setsize(0);
    parsingoptions = was;
}

// Stores value as given, without assignvariable's range, read-only and override rules.
void setvarbyname(const char *name, int value, bool callhook) {
    ident *id = findvar(name);
    if (!id) return;
    *id->storage = value;
    if (callhook) varchanged(*id);
}

// Takes over action. The one copy of the name serves as both table key and ident name, so
// freeidents frees it once. The default constructor sets the unions up for a variable, hence the
// explicit stack, action and executing.
static ident *newalias(const char *name, char *action, int override) {
    char *key = newstring(name);
    ident a;
    a.kind = ID_ALIAS;
    a.name = key;
    a.override = override;
    a.stack = nullptr;
    a.action = action;
    a.persist = persistaliases;
    a.executing = nullptr;
    if (!identtable) identtable = new nametable<ident>;
    return &identtable->access(key, a);
}

void setalias(const char *name, char *action) { setaliasident(findident(name), name, action); }

// Owns action from the call on: each path either stores it or deletes it.
void setaliasident(ident *id, const char *name, char *action) {
    if (!id) {
        newalias(name, action, overridemode ? 0 : NOTOVERRIDDEN);
        return;
    }
    if (id->kind != ID_ALIAS) {
        consoleprint("cannot redefine builtin %s with an alias", name);
        delete[] action;
        return;
    }
    if (overridemode) {
        if (id->override == NOTOVERRIDDEN) {
            // First change for this map: keep the user's action so undooverrides can give it back.
            id->savedaction = id->action == id->executing ? newstring(id->action) : id->action;
            id->savedpersist = id->persist;
            id->action = nullptr;
        } else
            freeaction(*id);
        id->action = action;
        // For an alias this is only a flag that differs from NOTOVERRIDDEN; the old text is in
        // savedaction.
        id->override = 0;
    } else {
        freeaction(*id);
        id->action = action;
        // A definition outside override mode is final, so undooverrides must find nothing to
        // restore.
        delete[] id->savedaction;
        id->savedaction = nullptr;
        id->override = NOTOVERRIDDEN;
        id->persist = persistaliases;
    }
}

void setaliasint(const char *name, int value) { setaliasintident(findident(name), name, value); }

// The length of value's "%d" form.
static int intlength(int value) {
    // Unsigned negation gives the magnitude of -2147483648 without signed overflow; that value
    // yields 10 digits plus the sign, 11.
    unsigned int u = value < 0 ? 0U - (unsigned int)value : (unsigned int)value;
    int digits = u < 10 ? 1 : u < 100 ? 2 : u < 1000 ? 3 : u < 10000 ? 4 : u < 100000 ? 5 : u < 1000000 ? 6 : u < 10000000 ? 7 : u < 100000000 ? 8 : u < 1000000000 ? 9 : 10;
    return digits + (value < 0);
}

// formatint with the length intlength gave: the digits go straight to their places, with no copy.
static void writeint(char *buf, int value, int len) {
    static const char pairs[] = "00010203040506070809101112131415161718192021222324"
                                "25262728293031323334353637383940414243444546474849"
                                "50515253545556575859606162636465666768697071727374"
                                "75767778798081828384858687888990919293949596979899";
    unsigned int u = value < 0 ? 0U - (unsigned int)value : (unsigned int)value;
    // Fills from the end, two digits at a time. For 12345 with len 5 it writes "45", then "23",
    // then the single "1" at buf[0]. len must be exactly what intlength returned, or the text
    // would not start at buf.
    char *p = buf + len;
    *p = '\0';
    for (; u >= 100; u /= 100) {
        p -= 2;
        p[0] = pairs[2 * (u % 100)];
        p[1] = pairs[2 * (u % 100) + 1];
    }
    if (u >= 10) {
        p -= 2;
        p[0] = pairs[2 * u];
        p[1] = pairs[2 * u + 1];
    } else
        *--p = (char)('0' + u);
    if (value < 0) *--p = '-';
}

int formatint(char *buf, int value) {
    int len = intlength(value);
    writeint(buf, value, len);
    return len;
}

// A plain redefinition whose text fits where the old one was writes over it rather than reallocating.
// Not while that text runs, and not when it would hold on to much more room than it needs.
static bool fitsinplace(const ident *id, size_t len) {
    // Override mode is refused because the old text may have to be kept in savedaction, which
    // setaliasident does.
    if (!id || id->kind != ID_ALIAS || overridemode || !id->action || id->action == id->executing) return false;
    // The old text's length stands for the room available, and the bound stops a long text being
    // scanned to its end. For len 3, old lengths 3 to 19 pass and a longer text reports 20, which
    // fails.
    size_t old = strnlen(id->action, len + 17);
    return old >= len && old <= len + 16;
}

// What setaliasident does to a plain redefinition besides replacing the text.
static void redefinedinplace(ident &id) {
    if (id.savedaction) delete[] id.savedaction;
    id.savedaction = nullptr;
    id.override = NOTOVERRIDDEN;
    id.persist = persistaliases;
}

void setaliastext(ident *id, const char *name, const char *text, size_t len) {
    if (fitsinplace(id, len)) {
        memcpy(id->action, text, len);
        id->action[len] = '\0';
        redefinedinplace(*id);
        return;
    }
    setaliasident(id, name, newstring(text, len));
}

void setaliasintident(ident *id, const char *name, int value) {
    int len = intlength(value);
    if (fitsinplace(id, len)) {
        writeint(id->action, value, len);
        redefinedinplace(*id);
        return;
    }
    char buf[12];
    // formatint fills buf while the arguments are evaluated, so newstring starts with finished
    // text and its length.
    setaliasident(id, name, newstring(buf, formatint(buf, value)));
}

// Pushes the alias's current action and installs action (taken over).
// Spent push-stack entries, kept for the next push: argument passing pushes and pops one per argument.
static aliasstackentry *freeentries = nullptr;

static aliasstackentry *newentry() {
    aliasstackentry *e = freeentries;
    if (!e) return new aliasstackentry;
    freeentries = e->next;
    return e;
}

// Does not touch e->action: the popping code has already moved that text back into the ident.
static void freeentry(aliasstackentry *e) {
    e->next = freeentries;
    freeentries = e;
}

void pushaliasaction(ident &id, char *action) {
    aliasstackentry *e = newentry();
    // Running text is copied because the executor will free the original. After this the stack
    // entry owns the old action and the ident owns the new one.
    e->action = id.action == id.executing ? newstring(id.action) : id.action;
    e->next = id.stack;
    id.stack = e;
    id.action = action;
}

void popaliasaction(ident &id) {
    aliasstackentry *e = id.stack;
    if (!e) return;
    // Must come before the next line, which overwrites the only pointer to the pushed text.
    freeaction(id);
    id.action = e->action;
    id.stack = e->next;
    freeentry(e);
}

ident *ensurealias(const char *name) {
    ident *id = findident(name);
    return id ? id : newalias(name, newstring(""), NOTOVERRIDDEN);
}

void pushalias(const char *name, const char *action) {
    ident *id = ensurealias(name);
    // ensurealias returns whatever has that name, including a variable or command, whose union
    // holds no stack. For a missing name it makes an empty alias, so the matching pop leaves ""
    // behind.
    if (id->kind != ID_ALIAS) return;
    pushaliasaction(*id, newstring(action));
}

void popalias(const char *name) {
    ident *id = findident(name);
    if (id && id->kind == ID_ALIAS) popaliasaction(*id);
}

void assignvariable(ident &id, const char *typed, const char *value) {
    if (!value || !value[0]) {
        consoleprint("%s = %d", typed, *id.storage);
        return;
    }
    // An empty range, max below min, is how a variable is marked read-only.
    if (id.max < id.min) {
        consoleprint("variable %s is read-only", id.name);
        return;
    }
    if (overridemode) {
        if (id.persist) {
            consoleprint("cannot override persistent variable %s", id.name);
            return;
        }
        // Only the first change in override mode stores the old value; later ones leave it alone,
        // so undooverrides returns to the value before them all.
        if (id.override == NOTOVERRIDDEN) id.override = *id.storage;
    } else if (id.override != NOTOVERRIDDEN)
        id.override = NOTOVERRIDDEN;
    int v = parseint(value);
    if (v < id.min || v > id.max) {
        // Out-of-range input is clamped and still assigned: 5000 for gamespeed, whose range is 10
        // to 1000, becomes 1000.
        v = v < id.min ? id.min : id.max;
        consoleprint("valid range for %s is %d..%d", id.name, id.min, id.max);
    }
    *id.storage = v;
    varchanged(id);
}

void undooverrides() {
    if (!identtable) return;
    identtable->each([](const char *, ident &id) {
        if (id.override == NOTOVERRIDDEN) return;
        switch (id.kind) {
        case ID_VAR:
            *id.storage = id.override;
            id.override = NOTOVERRIDDEN;
            id.valuechanged();
            break;
        case ID_ALIAS:
            // With no savedaction the alias has nothing from before the override, so it stays in
            // the table with empty text.
            if (id.savedaction) {
                freeaction(id);
                id.action = id.savedaction;
                id.savedaction = nullptr;
                id.persist = id.savedpersist;
            } else if (id.action[0]) {
                freeaction(id);
                id.action = newstring("");
            }
            id.override = NOTOVERRIDDEN;
            break;
        default:
            id.override = NOTOVERRIDDEN;
            break;
        }
    });
}

const char *persistentaction(const ident &id) {
    if (id.kind != ID_ALIAS || strstr(id.name, "nextmap_")) return nullptr;
    const char *action;
    bool persist;
    if (id.override == NOTOVERRIDDEN) {
        action = id.action;
        persist = id.persist;
    } else if (id.savedaction) {
        action = id.savedaction;
        persist = id.savedpersist;
    } else
        return nullptr;
    return persist && action && action[0] ? action : nullptr;
}

void freeidents() {
    // Must run while the table still exists, since the executor holds pointers into it.
    forgetargaliases();
    if (!identtable) return;
    identtable->each([](const char *, ident &id) {
        if (id.kind != ID_ALIAS) return;
        // With executing cleared, freealiasstorage also deletes text that is still running, as
        // when a script calls quit. Execution must not return to that script afterwards.
        id.executing = nullptr;
        freealiasstorage(id);
        delete[] const_cast<char *>(id.name);
        id.name = nullptr;
    });
    delete identtable;
    identtable = nullptr;
}

// setalias takes ownership, so it gets a copy of the argument; pushalias below makes its own.
void alias(char *name, char *action) { setalias(name, newstring(action)); }
COMMAND(alias, "ss");

void push(char *name, char *action) { pushalias(name, action); }
COMMAND(push, "ss");

void pop(char *name) { popalias(name); }
COMMAND(pop, "s");

void getalias(char *name) { resultstring(aliasvalue(name)); }
COMMAND(getalias, "s");
