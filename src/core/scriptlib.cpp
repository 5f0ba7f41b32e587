// The script language's value commands: arithmetic, comparison, strings, lists, random numbers.
#include "command.h"
#include "files.h"

// Wrapping arithmetic without signed overflow.
static int wrapint(unsigned int v) { return (int)v; }

// Unsigned arithmetic wraps modulo 2^32, so 2147483647 + 1 gives -2147483648; subtraction and
// multiplication work the same way.
static void addcmd(int *a, int *b) { resultint(wrapint((unsigned int)*a + (unsigned int)*b)); }
static void subcmd(int *a, int *b) { resultint(wrapint((unsigned int)*a - (unsigned int)*b)); }
static void mulcmd(int *a, int *b) { resultint(wrapint((unsigned int)*a * (unsigned int)*b)); }
COMMANDN(+, addcmd, "ii");
COMMANDN(-, subcmd, "ii");
COMMANDN(*, mulcmd, "ii");

// The quotient of INT_MIN by -1 does not fit: it wraps to INT_MIN, and its remainder is 0.
static void divcmd(int *a, int *b) {
    // Dividing by zero yields 0. Other quotients truncate toward zero, so -7 by 2 gives -3.
    if (!*b) resultint(0);
    else if (*b == -1) resultint(wrapint(0U - (unsigned int)*a));
    else resultint(*a / *b);
}
// Every number leaves remainder 0 when divided by -1, so that case is answered without the %,
// which would overflow for INT_MIN.
static void mod(int *a, int *b) { resultint(*b == 0 || *b == -1 ? 0 : *a % *b); }
COMMANDN(div, divcmd, "ii");
COMMAND(mod, "ii");

static void eqcmd(int *a, int *b) { resultint(*a == *b); }
static void necmd(int *a, int *b) { resultint(*a != *b); }
static void ltcmd(int *a, int *b) { resultint(*a < *b); }
static void gtcmd(int *a, int *b) { resultint(*a > *b); }
static void lecmd(int *a, int *b) { resultint(*a <= *b); }
static void gecmd(int *a, int *b) { resultint(*a >= *b); }
static void xorcmd(int *a, int *b) { resultint(*a ^ *b); }
static void notcmd(int *a) { resultint(*a == 0); }
COMMANDN(=, eqcmd, "ii");
COMMANDN(!=, necmd, "ii");
COMMANDN(<, ltcmd, "ii");
COMMANDN(>, gtcmd, "ii");
COMMANDN(<=, lecmd, "ii");
COMMANDN(>=, gecmd, "ii");
COMMANDN(^, xorcmd, "ii");
COMMANDN(!, notcmd, "i");

static void min(int *a, int *b) { resultint(*a < *b ? *a : *b); }
static void max(int *a, int *b) { resultint(*a > *b ? *a : *b); }
COMMAND(min, "ii");
COMMAND(max, "ii");

// Yields 0 to n - 1, or 0 when n is not positive. Only the low 24 bits of the random number are
// used, so the result stays below 16777216 however large n is.
static void rnd(int *n) { resultint(*n > 0 ? (int)((randomint() & 0xFFFFFF) % (unsigned int)*n) : 0); }
COMMAND(rnd, "i");

// Gives 1 for equal strings, where the C function gives 0.
static void strcmpcmd(char *a, char *b) { resultint(strcmp(a, b) == 0); }
static void strstrcmd(char *a, char *b) {
    const char *found = strstr(a, b);
    // Byte offset of the first match, or -1; an empty b matches at 0.
    resultint(found ? (int)(found - a) : -1);
}
COMMANDN(strcmp, strcmpcmd, "ss");
COMMANDN(strstr, strstrcmd, "ss");

// The caller owns the returned string. A null word adds no text but keeps its blank, so a, null, b
// joined with blanks has two blanks between a and b.
char *joinwords(char **words, int count, bool blanks) {
    size_t len = 0;
    // This sum must agree with the copying loop below, which does not check the room left.
    for (int i = 0; i < count; i++) len += (words[i] ? strlen(words[i]) : 0) + (blanks && i ? 1 : 0);
    char *joined = newstring(len), *p = joined;
    for (int i = 0; i < count; i++) {
        if (blanks && i) *p++ = ' ';
        if (!words[i]) continue;
        size_t wlen = strlen(words[i]);
        memcpy(p, words[i], wlen);
        p += wlen;
    }
    *p = 0;
    return joined;
}

static void concat(char *joined) { resultstring(joined); }
static void concatword(char **args, int *numargs) {
    char *joined = joinwords(args, *numargs, false);
    resultstring(joined);
    freestring(joined);
}
static void result(char *s) { resultstring(s); }
COMMAND(concat, "C");
COMMAND(concatword, "V");
COMMAND(result, "s");

// args[0] is the template, and %1 to %9 insert args[1] to args[9], or nothing if that argument is
// absent. One digit is read, so %10 is argument 1 followed by a 0. Other characters after % stand
// for themselves: %% gives a single %.
static void format(char **args, int *numargs) {
    growarray<char> out;
    const char *f = *numargs > 0 ? args[0] : "";
    while (*f) {
        char c = *f++;
        if (c != '%') {
            out.add(c);
            continue;
        }
        char next = *f;
        // A lone % at the end is dropped, and f must not step past the terminator.
        if (!next) break;
        f++;
        if (next >= '1' && next <= '9') {
            int i = next - '0';
            if (i < *numargs)
                for (const char *s = args[i]; *s; s++) out.add(*s);
        } else
            out.add(next);
    }
    out.add('\0');
    resultstring(out.getbuf());
}
COMMAND(format, "V");

static bool listseparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

static const char *skipseparators(const char *p) {
    while (listseparator(*p)) p++;
    return p;
}

// Reads the element at p (not a separator, not the end): its text without quotes, and where it ends.
static const char *listelement(const char *p, const char *&start, size_t &len) {
    // A quote is special only as the element's first character. An unclosed one ends at the
    // newline or the end of the text.
    if (*p == '"') {
        start = ++p;
        while (*p && *p != '"' && *p != '\n') p++;
        len = p - start;
        if (*p == '"') p++;
    } else {
        start = p;
        while (*p && !listseparator(*p)) p++;
        len = p - start;
    }
    return p;
}

// Appends to words; the caller owns the new strings and can free them with deletearrays.
void wordsplit(const char *text, growarray<char *> &words) {
    const char *start;
    size_t len;
    for (const char *p = skipseparators(text); *p; p = skipseparators(p)) {
        p = listelement(p, start, len);
        words.add(newstring(start, len));
    }
}

static void listlen(char *list) {
    const char *start;
    size_t len;
    int n = 0;
    for (const char *p = skipseparators(list); *p; p = skipseparators(p), n++) p = listelement(p, start, len);
    resultint(n);
}
COMMAND(listlen, "s");

static void at(char *list, int *pos) {
    const char *start = "";
    size_t len = 0;
    const char *p = skipseparators(list);
    for (int n = *pos > 0 ? *pos : 0; *p && n > 0; n--) p = skipseparators(listelement(p, start, len));
    // When pos is past the end, start and len still describe the last element skipped, so len is
    // cleared to give an empty string.
    if (*p) listelement(p, start, len);
    else len = 0;
    char *elem = newstring(start, len);
    resultstring(elem);
    freestring(elem);
}
COMMAND(at, "si");
