// The script language: identifiers, their registration, the executor and the sleep queue.
#ifndef KM_COMMAND_H
#define KM_COMMAND_H

#include <utility>

#include "tools.h"

enum identkind { ID_VAR = 0, ID_COMMAND = 1, ID_CCOMMAND = 2, ID_ALIAS = 3 };

enum { NOTOVERRIDDEN = 2147483647, MAXWORDS = 25, MAXCOMMANDARGS = 8 };
// Deepest nesting of script runs (alias calls, groups, if, loops); beyond it the whole run unwinds.
enum { MAXSCRIPTDEPTH = 255 };

struct ident;
typedef void (*identfun)();
typedef void (*varhook)(ident *id);
// Calls a command's function with the argument values its spec produced (owner first for kind 2).
typedef void (*commandcaller)(identfun fn, void *owner, void **args, int numargs);

struct aliasstackentry {
    char *action;
    aliasstackentry *next;
};

struct ident {
    int kind;
    const char *name;
    int min, max;
    int override;
    union {
        varhook hook;             // variable: change hook
        identfun fun;             // command
        aliasstackentry *stack;   // alias: push stack, newest first
    };
    union {
        int defaultval;   // variable
        const char *spec; // command: argument spec
        char *action;     // alias: owned action text
    };
    bool persist;
    union {
        int *storage;    // variable: the value
        char *executing; // alias: the action text currently executing
    };
    void *owner;          // kind 2: passed first to the command
    commandcaller caller; // commands: how to call fun
    // Alias redefined in override mode: the action and persist flag it had before, given back by undooverrides.
    char *savedaction;
    bool savedpersist;

    ident() : kind(ID_VAR), name(nullptr), min(0), max(0), override(NOTOVERRIDDEN), hook(nullptr), defaultval(0), persist(false), storage(nullptr), owner(nullptr), caller(nullptr), savedaction(nullptr), savedpersist(false) {}
    // Variable form; the variable's value lives at storage (in the owner object for class-bound ones).
    ident(int kind, const char *name, int min, int def, int max, int *storage, varhook hook, bool persist);
    // Command form.
    ident(int kind, const char *name, const char *spec, identfun fun, commandcaller caller, void *owner);
    virtual ~ident() {}
    virtual void valuechanged() {
        if (kind == ID_VAR && hook) hook(this);
    }
};

// The identifier table and the engine-wide flags of the script language.
extern nametable<ident> *identtable;
extern bool overridemode;
extern bool persistaliases;
extern char *commandresult;
extern int numargs;

int registervar(const char *name, int min, int def, int max, int *storage, varhook hook, bool persist);
int registercommandfn(const char *name, identfun fun, commandcaller caller, const char *spec);
void insertident(const char *name, const ident &id);

ident *findident(const char *name);
bool hasident(const char *name);
const char *aliasvalue(const char *name);
int varminbyname(const char *name);
int varmaxbyname(const char *name);
int varvaluebyname(const char *name);
void setvarbyname(const char *name, int value, bool callhook);
// Runs the change hooks held while the command line was read, once the window and sound exist.
void runheldhooks();

void setalias(const char *name, char *action); // takes ownership of action
// A statement "name value" naming a variable: range check, read-only and override rules; typed is the name as written.
void assignvariable(ident &id, const char *typed, const char *value);
void setaliasint(const char *name, int value);
// setalias on the ident findident(name) gave (null when missing), sparing the lookup.
void setaliasident(ident *id, const char *name, char *action);
// The same with a copy of text, reusing the alias's own storage when the new text fits there.
void setaliastext(ident *id, const char *name, const char *text, size_t len);
// The same with value's "%d" form, written straight into the alias's storage when it fits there.
void setaliasintident(ident *id, const char *name, int value);
// Writes value in decimal as "%d" would; returns the length. buf needs 12 bytes.
int formatint(char *buf, int value);
// The ident of that name, made an empty alias (not overridden, persist = persistaliases) when missing.
ident *ensurealias(const char *name);
void pushalias(const char *name, const char *action);
void popalias(const char *name);
// The same on an alias ident: pushaliasaction takes over action; popaliasaction does nothing on an empty stack.
void pushaliasaction(ident &id, char *action);
void popaliasaction(ident &id);

void undooverrides();
void freeidents();

// The action writecfg saves for an alias, or null when it must not be saved (not an alias, not
// persistent, empty, a nextmap_ name, or defined in override mode with nothing from before).
// An alias redefined in override mode saves the action it had before the override.
const char *persistentaction(const ident &id);

// Executor.
char *runscriptret(const char *text); // owned result of the last statement, or null
int runscript(const char *text);
void resultint(int v);
void resultstring(const char *s); // leaves a copy in commandresult
void runduesleeps(int now);
void dropsleeps(bool overrideonly);
int queuedsleeps();
int scriptdepth(); // current nesting of script execution
// Writes text as one script word that reads back as exactly that text and never runs anything:
// "text", [text], or (unescape "...") with ^q ^n ^r ^^ standing for a quote, LF, CR and ^.
void writescriptword(FILE *f, const char *text);
// The same, preferring [text]: the form of actions in saved configurations.
void writescriptblock(FILE *f, const char *text);

// Bounds for running untrusted text, 0 meaning none: statements and runs per outermost run, and the
// length of any word or result. Exceeding one prints a message and unwinds the run like the nesting limit.
extern int scriptsteplimit, scriptlengthlimit;
// Drops executor state that points into the identifier table (freeidents calls it).
void forgetargaliases();

// Library helpers shared with completion lists.
void wordsplit(const char *text, growarray<char *> &words);
char *joinwords(char **words, int count, bool blanks);

// Key-press state for D arguments: set by the key router while a bound action runs.
extern bool keypressedstate;
extern const char *keyactionname; // non-null while a key's bound action runs
// Gives the key being pressed a release action running commandname (ui's key map provides it).
void attachrelease(const char *commandname);

// Argument-count checks and thunks that turn an argument array into a typed call.
template <class... A> struct commandthunk {
    template <size_t... I> static void callfree(identfun fn, void **args, std::index_sequence<I...>) {
        reinterpret_cast<void (*)(A...)>(fn)(static_cast<A>(args[I])...);
    }
    static void call(identfun fn, void *, void **args, int) { callfree(fn, args, std::index_sequence_for<A...>{}); }
};

template <class O, class... A> struct ownedthunk {
    template <size_t... I> static void callowned(identfun fn, void *owner, void **args, std::index_sequence<I...>) {
        reinterpret_cast<void (*)(O *, A...)>(fn)(static_cast<O *>(owner), static_cast<A>(args[I])...);
    }
    static void call(identfun fn, void *owner, void **args, int) { callowned(fn, owner, args, std::index_sequence_for<A...>{}); }
};

template <class... A> inline int registercommand(const char *name, void (*fn)(A...), const char *spec) {
    return registercommandfn(name, reinterpret_cast<identfun>(fn), &commandthunk<A...>::call, spec);
}
// A command bound to an object: fn receives the owner first.
template <class O, class... A> inline void registerownedcommand(const char *name, void (*fn)(O *, A...), O *owner, const char *spec) {
    insertident(name, ident(ID_CCOMMAND, name, spec, reinterpret_cast<identfun>(fn), &ownedthunk<O, A...>::call, owner));
}

// COMMAND(name, "spec"): registers the function of the same name.
#define KM_CONCAT2(a, b) a##b
#define KM_CONCAT(a, b) KM_CONCAT2(a, b)
#define COMMANDN(name, fun, spec) static int KM_CONCAT(_cmd_, __LINE__) = registercommand(#name, fun, spec)
#define COMMAND(name, spec) COMMANDN(name, name, spec)

// VAR(name, min, def, max): a global int registered as a script variable.
#define VARFULL(name, min, def, max, hook, persist) int name = registervar(#name, min, def, max, &name, hook, persist)
#define VAR(name, min, def, max) VARFULL(name, min, def, max, nullptr, false)
#define VARP(name, min, def, max) VARFULL(name, min, def, max, nullptr, true)
#define VARF(name, min, def, max, body)                                    \
    extern int name;                                                        \
    static void KM_CONCAT(name, changed)(ident *) { body; }                 \
    VARFULL(name, min, def, max, KM_CONCAT(name, changed), false)
#define VARFP(name, min, def, max, body)                                   \
    extern int name;                                                        \
    static void KM_CONCAT(name, changed)(ident *) { body; }                 \
    VARFULL(name, min, def, max, KM_CONCAT(name, changed), true)

#endif
