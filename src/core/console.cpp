// Console output: the message entry and the stored lines.
#include "engine.h"

enum { MAXCONSOLELINES = 101, MAXSAVEDCOLOURS = 8 };

growarray<char *> consolelines;
growarray<int> consolelinetimes;
// The lines live as long as the program; they go with the list itself at exit.
static struct consolelinesowner {
    ~consolelinesowner() { consolelines.deletearrays(); }
} consolelinesowner;

void addconsoleline(const char *text) {
    char *buf;
    if (consolelines.length() >= MAXCONSOLELINES) {
        buf = consolelines.pop();
        consolelinetimes.pop();
    } else buf = newstring(MAXSTRLEN - 1);
    copystring(buf, text, MAXSTRLEN);
    consolelines.insert(0, buf);
    consolelinetimes.insert(0, realmillis);
}

// The prefix is "\f" plus the colour in force, each saved colour adding "\fs" and a repeat of it.
static void carrycolours(char *prefix, const char *line, int n) {
    for (int i = 0; i < n; i++) {
        if (line[i] != '\f') continue;
        char c = line[i + 1];
        if (!c) break;
        i++;
        int len = (int)strlen(prefix);
        int saved = (len - 2) / 4;
        if (c == 's') {
            if (saved < MAXSAVEDCOLOURS) {
                prefix[len] = '\f';
                prefix[len + 1] = 's';
                prefix[len + 2] = '\f';
                prefix[len + 3] = prefix[len - 1];
                prefix[len + 4] = 0;
            }
        } else if (c == 'r') {
            if (saved > 0) prefix[len - 4] = 0;
        } else prefix[len - 1] = c;
    }
}

void consoleprint(const char *fmt, ...) {
    fixedstring text;
    va_list args;
    va_start(args, fmt);
    vformatstr(text, fmt, args);
    va_end(args);
    text[MAXSTRLEN - 1] = 0;

    fixedstring echo;
    cleanuptext(echo, text, MAXSTRLEN);
    puts(echo);
    fflush(stdout);

    fixedstring prefix = "\f7";
    const char *rest = text;
    while (*rest) {
        // Before any font exists a line runs to its newline. A glyph wider than the whole console
        // still gets a line of its own rather than ending the message.
        int n = consolelinefit(rest);
        if (n < 1) n = 1;
        const char *newline = static_cast<const char *>(memchr(rest, '\n', n));
        if (newline) n = (int)(newline - rest) + 1;

        fixedstring line;
        int plen = (int)strlen(prefix);
        int take = n < MAXSTRLEN - 1 - plen ? n : MAXSTRLEN - 1 - plen;
        memcpy(line, prefix, plen);
        memcpy(line + plen, rest, take);
        line[plen + take] = 0;
        addconsoleline(line);

        carrycolours(prefix, rest, n);
        rest += n;
    }
}
