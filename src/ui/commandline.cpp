// The console's command line: editing, history and completion.
#include "ui.h"

#include <SDL.h>

#include "../game/game.h"
#include "../platform/platform.h"
#include "../world/dynent.h"
#include "../world/worldcommands.h"

// Holds the line being typed and turns key events into edits, history recall, completion, and
// finally a script run or a chat message. Key presses edit the shared buffer in place, and
// releasing Return stores the line in the history, runs or sends it, and closes the line.
// Completion remembers the typed prefix and the last name offered, so repeated Tabs step through
// the matches in sorted order until an edit forgets them. Commands can have their own argument
// lists, which are shared between commands that ask for the same one.
char commandline[MAXSTRLEN] = "";
// Index of the character the cursor stands on, or -1 for the end of the line. It never rests on
// the terminator: moves that would reach it turn into -1.
int commandcursor = -1;
bool commandlineopen = false;

static growarray<char *> commandhistory;
static int historypos = 0;
// Length of the prefix being completed, without the leading slash; 0 means no completion is under
// way.
static int completesize = 0;
static fixedstring lastcomplete = "";

struct completionrecord {
    int kind;
    char *text;
    char *ext; // null: any file
    char *key; // kind, text and extension in one string: the record's key in completionlists
    growarray<char *> entries;
};

// Owns the records. Several commands in completiontable may point at one record, so records are
// freed through this table alone.
static nametable<completionrecord *> completionlists;
static nametable<completionrecord *> completiontable; // null: the completion was removed

// Declared after the history and both tables, so it is destroyed before them and can still walk
// them to free what they point to.
static struct commandlineowner {
    ~commandlineowner() {
        commandhistory.deletearrays();
        completiontable.each([](const char *name, completionrecord *&) { delete[] name; });
        completionlists.each([](const char *, completionrecord *&r) {
            delete[] r->text;
            delete[] r->ext;
            delete[] r->key;
            r->entries.deletearrays();
            delete r;
        });
    }
} commandlineowner;

// Null means closed, which keeps an open but empty line distinguishable.
const char *commandlinetext() { return commandlineopen ? commandline : nullptr; }

// A movement key held while the line opens or closes would otherwise keep acting.
static void clearmovement() {
    if (!localplayer) return;
    localplayer->jumprequested = 0;
    localplayer->move = 0;
    localplayer->strafe = 0;
    localplayer->leftkey = localplayer->rightkey = localplayer->forwardkey = localplayer->backwardkey = 0;
    localplayer->targetyaw = 0;
    localplayer->turnrate = 0;
}

void forgetcompletion() { completesize = 0; }

static void opencommandline(const char *text) {
    commandlineopen = true;
    // SDL fills in the typed character of a key event only while this is on, and commandlinekey
    // needs it to insert text.
    SDL_EnableUNICODE(1);
    // Edit mode keeps its own key repeat setting, both here and on closing.
    if (!ineditmode) setkeyrepeat(true);
    copystring(commandline, text);
    commandcursor = -1;
    forgetcompletion();
    clearmovement();
}

static void closecommandline() {
    commandlineopen = false;
    SDL_EnableUNICODE(0);
    if (!ineditmode) setkeyrepeat(false);
    commandline[0] = 0;
    commandcursor = -1;
    forgetcompletion();
    clearmovement();
}

static void saycommand(char *text) { opencommandline(text); }
COMMAND(saycommand, "C");

static void history(int *n) {
    // A history line that calls history would otherwise run itself for ever.
    static bool running = false;
    if (running || *n < 0 || *n >= commandhistory.length()) return;
    running = true;
    runscript(commandhistory[commandhistory.length() - 1 - *n]);
    running = false;
}
COMMAND(history, "i");

static bool typable(int c) { return c >= 32 && c < 256 && c != 127; }

void pasteclipboard() {
    char *text = platformclipboardtext();
    if (!text) return;
    // Only what could have been typed: a pasted newline or colour code must not reach the line.
    size_t len = strlen(commandline);
    // Appends at the end wherever the cursor is, and drops what does not fit. Bytes are read
    // unsigned so that those above 127 pass the range test.
    for (const unsigned char *p = reinterpret_cast<unsigned char *>(text); *p && len < MAXSTRLEN - 1; p++)
        if (typable(*p)) commandline[len++] = (char)*p;
    commandline[len] = 0;
    freestring(text);
}

static completionrecord *findcompletionlist(int kind, const char *text, const char *ext) {
    // Lengths in the key keep (text "a", ext "bc") apart from (text "ab", ext "c").
    size_t tlen = strlen(text), elen = ext ? strlen(ext) : 0;
    // The 48 spare bytes cover the kind, the length, the separators and the terminator. Kind 1,
    // text "maps" and ext "cfg" give "1:4:maps.cfg"; without an extension it is "1:4:maps*".
    char *key = newstring(tlen + elen + 48);
    snprintf(key, tlen + elen + 48, "%d:%zu:%s%c%s", kind, tlen, text, ext ? '.' : '*', ext ? ext : "");
    if (completionrecord **found = completionlists.find(key)) {
        delete[] key;
        return *found;
    }
    completionrecord *r = new completionrecord;
    r->kind = kind;
    r->text = newstring(text);
    r->ext = ext ? newstring(ext) : nullptr;
    r->key = key;
    // Word lists are split at once; file lists stay empty until completeline first needs them.
    if (kind == COMPLETELIST) wordsplit(text, r->entries);
    completionlists.access(key, r);
    return r;
}

void registercompletion(const char *command, int kind, const char *text, const char *ext) {
    if (overridemode) {
        consoleprint("cannot override complete %s", command);
        return;
    }
    completionrecord **entry = completiontable.find(command);
    if (!*text) {
        // The entry stays with a null record, so its name remains allocated and is reused if the
        // command is registered again.
        if (entry) *entry = nullptr;
        return;
    }
    completionrecord *r;
    if (kind == COMPLETEFILES) {
        char *dir = newstring(text);
        // A lone separator stays: stripped it would read as the working directory, and saved as "" it
        // would read back as removing the completion.
        for (size_t n = strlen(dir); n > 1 && (dir[n - 1] == '/' || dir[n - 1] == '\\'); n--) dir[n - 1] = 0;
        // An empty extension or one with a star means any file, which is also how savecompletions
        // writes a null one.
        if (ext && (!*ext || strchr(ext, '*'))) ext = nullptr;
        r = findcompletionlist(kind, dir, ext);
        delete[] dir;
    } else
        r = findcompletionlist(kind, text, nullptr);
    if (entry)
        *entry = r;
    else
        completiontable.access(newstring(command), r);
}

static void complete(char *command, char *dir, char *ext) { registercompletion(command, COMPLETEFILES, dir, ext); }
COMMAND(complete, "sss");
static void listcomplete(char *command, char *list) { registercompletion(command, COMPLETELIST, list, nullptr); }
COMMAND(listcomplete, "ss");

// The smallest name beginning with the prefix's first n characters that sorts after lastcomplete.
static const char *nextmatch(const char *name, const char *prefix, size_t n, const char *best) {
    // Names up to and including the last one offered are skipped. Taking the smallest of the rest
    // gives sorted order whatever order the names arrive in: after "map", the candidates "mapname"
    // and "maptitle" yield "mapname".
    if (strncmp(name, prefix, n) || strcmp(name, lastcomplete) <= 0) return best;
    return !best || strcmp(name, best) < 0 ? name : best;
}

// Completes in place, so buf must hold MAXSTRLEN characters. A line without a slash gets one,
// which turns chat text into a command.
void completeline(char *buf) {
    if (buf[0] != '/') {
        fixedstring prefixed;
        formatstr(prefixed, "/%s", buf);
        copystring(buf, prefixed);
    }
    if (!buf[1]) return;
    size_t len = strlen(buf);
    if (!completesize) {
        // Set on the first Tab only. Later Tabs see the completed name in the line but still match
        // against the prefix that was typed.
        completesize = (int)len - 1;
        lastcomplete[0] = 0;
    }
    completionrecord *r = nullptr;
    const char *space = strchr(buf, ' ');
    if (space) {
        fixedstring command;
        // The size counts the terminator: in "/map ab" the space is at 4, so three characters,
        // "map", are copied.
        copystring(command, buf + 1, space - buf);
        if (completionrecord **found = completiontable.find(command)) r = *found;
    }
    fixedstring fixed;
    const char *candidate = nullptr;
    // The typed prefix can be shorter than remembered when the line was replaced without an edit.
    if (r) {
        size_t fixedlen = space - buf + 1;
        copystring(fixed, buf, fixedlen + 1);
        // Files are gathered once and kept, so later ones do not show up; an empty result is
        // looked up again on the next Tab.
        if (r->kind == COMPLETEFILES && r->entries.empty()) gatherfiles(r->text, r->ext, r->entries);
        if (r->entries.empty()) {
            lastcomplete[0] = 0;
            return;
        }
        // For "/map ab" completesize is 6 and fixedlen 5, so 6 - 4 = 2 characters of the argument
        // are matched.
        long typed = (long)completesize - (long)(fixedlen - 1);
        size_t n = (size_t)clampval(typed, 0L, (long)(len - fixedlen));
        for (int i = 0; i < r->entries.length(); i++) candidate = nextmatch(r->entries[i], buf + fixedlen, n, candidate);
    } else {
        copystring(fixed, "/");
        size_t n = (size_t)completesize < len - 1 ? (size_t)completesize : len - 1;
        identtable->each([&](const char *name, ident &) { candidate = nextmatch(name, buf + 1, n, candidate); });
    }
    // When the matches run out the line stays as it is and lastcomplete is cleared, so the next
    // Tab starts again from the first match.
    if (candidate) {
        fixedstring line;
        copystring(line, fixed);
        size_t flen = strlen(line);
        copystring(line + flen, candidate, MAXSTRLEN - flen);
        copystring(buf, line);
        copystring(lastcomplete, candidate);
    } else
        lastcomplete[0] = 0;
}

static void recallhistory(int index) {
    copystring(commandline, commandhistory[index]);
    forgetcompletion();
    if (commandcursor >= (int)strlen(commandline)) commandcursor = -1;
}

static void enterline() {
    if (commandline[0]) {
        // A line equal to the one before it is not stored twice.
        if (commandhistory.empty() || strcmp(commandhistory.last(), commandline)) commandhistory.add(newstring(commandline));
        historypos = commandhistory.length();
        // The line may reopen or edit the command line while it runs.
        fixedstring line;
        copystring(line, commandline);
        if (line[0] == '/')
            runscript(line);
        else if (clientnet)
            clientnet->saytext(line);
    }
    closecommandline();
}

static void insertchar(int c) {
    int len = (int)strlen(commandline);
    if (len >= MAXSTRLEN - 1) return;
    if (commandcursor < 0) {
        commandline[len] = (char)c;
        commandline[len + 1] = 0;
        return;
    }
    // The count includes the terminator. Inserting b at cursor 1 of "ac" moves two bytes and
    // leaves the cursor at 2, still on the c.
    memmove(commandline + commandcursor + 1, commandline + commandcursor, len - commandcursor + 1);
    commandline[commandcursor++] = (char)c;
}

void commandlinekey(int code, bool pressed, int character) {
    // Return and Escape act on release; pressing them changes no text.
    if (!pressed) {
        if (code == SDLK_RETURN || code == SDLK_KP_ENTER)
            enterline();
        else if (code == SDLK_ESCAPE)
            closecommandline();
        return;
    }
    int len = (int)strlen(commandline);
    // The line may have become shorter since the last key, and the edits below rely on a cursor
    // inside it.
    if (commandcursor >= len) commandcursor = -1;
    switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: break;
    case SDLK_BACKSPACE: {
        int at = commandcursor < 0 ? len : commandcursor;
        if (at > 0) {
            // Removes the character before the cursor and moves the terminator along. In "abc"
            // with the cursor on b, "bc" remains and the cursor stays on b at 0.
            memmove(commandline + at - 1, commandline + at, len - at + 1);
            if (commandcursor > 0) commandcursor--;
        }
        forgetcompletion();
        break;
    }
    case SDLK_DELETE:
        if (commandcursor >= 0) {
            memmove(commandline + commandcursor, commandline + commandcursor + 1, len - commandcursor);
            // The last character was deleted, so the cursor would stand on the terminator.
            if (commandcursor >= len - 1) commandcursor = -1;
        }
        forgetcompletion();
        break;
    case SDLK_TAB:
        completeline(commandline);
        if (commandcursor >= (int)strlen(commandline)) commandcursor = -1;
        break;
    case SDLK_UP:
        if (historypos > 0) recallhistory(--historypos);
        break;
    case SDLK_DOWN:
        if (historypos < commandhistory.length()) recallhistory(historypos++);
        break;
    case SDLK_RIGHT:
        if (commandcursor >= 0 && ++commandcursor >= len) commandcursor = -1;
        break;
    case SDLK_LEFT:
        // On an empty line len - 1 is -1, which is still the end position.
        if (commandcursor < 0)
            commandcursor = len - 1;
        else if (commandcursor > 0)
            commandcursor--;
        break;
    case SDLK_HOME:
        if (len) commandcursor = 0;
        break;
    case SDLK_END: commandcursor = -1; break;
    default:
        if (code == SDLK_v && (SDL_GetModState() & KMOD_CTRL)) {
            pasteclipboard();
            forgetcompletion();
            break;
        }
        forgetcompletion();
        // Control characters (Escape carries one) have no place in a line of script or chat.
        if (typable(character)) insertchar(character);
        break;
    }
}

void savecompletions(FILE *f) {
    completiontable.each([f](const char *name, completionrecord *&r) {
        // Removed completions are left out of the saved file.
        if (!r) return;
        fprintf(f, "%scomplete ", r->kind == COMPLETELIST ? "list" : "");
        writescriptword(f, name);
        fputc(' ', f);
        writescriptword(f, r->text);
        fputc(' ', f);
        writescriptword(f, r->kind == COMPLETELIST ? "" : r->ext ? r->ext : "*");
        fputc('\n', f);
    });
}
