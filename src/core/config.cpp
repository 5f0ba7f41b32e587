// Configuration files: running script files, the saved user configuration and init.cfg.
#include "engine.h"

#include "game/game.h"

static bool runfiletext(char *text) {
    if (!text) return false;
    freestring(runscriptret(text));
    freestring(text);
    return true;
}

bool runcfgfile(const char *path) {
    fixedstring name;
    copystring(name, path);
    fixpath(name);
    return runfiletext(readwholefile(name));
}

// With a home directory, a copy left in the working directory by a run without one is not the user's.
bool runsavedcfgfile(const char *name) { return runfiletext(readhomefile(name)); }

void exec(char *path) {
    if (!runcfgfile(path)) consoleprint("could not read \"%s\"", path);
}
COMMAND(exec, "s");

void writecfg() {
    if (!gameclient) return;
    // Written whole or not at all, so a full disk or a crash mid-write leaves the old configuration.
    wholefile out;
    FILE *f = openwholefile(out, gameclient->userconfigfile());
    if (!f) return;
    fprintf(f, "// automatically written on exit, DO NOT MODIFY\n");
    fprintf(f, "// delete this file to have %s overwrite these settings\n", gameclient->defaultsconfigfile());
    fprintf(f, "// modify settings in game, or put settings in %s to override anything\n\n", gameclient->autoexecfile());
    if (clientnet) clientnet->saveidentity(f);
    fprintf(f, "\n");
    savecrosshairsetting(f);
    identtable->each([f](const char *, ident &id) {
        if (id.kind == ID_VAR && id.persist) fprintf(f, "%s %d\n", id.name, *id.storage);
    });
    fprintf(f, "\n");
    savebinds(f);
    fprintf(f, "\n");
    identtable->each([f](const char *, ident &id) {
        if (id.kind != ID_ALIAS) return;
        const char *action = persistentaction(id);
        if (!action) return;
        // A statement drops a leading "/" from its first word and ignores an empty one, so such names
        // are given to alias as an argument instead.
        if (id.name[0] && id.name[0] != '/') {
            writescriptword(f, id.name);
            fprintf(f, " = ");
        } else {
            fprintf(f, "alias ");
            writescriptword(f, id.name);
            fputc(' ', f);
        }
        writescriptblock(f, action);
        fprintf(f, "\n");
    });
    fprintf(f, "\n");
    savecompletions(f);
    closewholefile(out);
}
COMMAND(writecfg, "");

void saveinitcfg() {
    wholefile out;
    FILE *f = openwholefile(out, "init.cfg");
    if (!f) return;
    fprintf(f, "// automatically written on exit, DO NOT MODIFY\n// modify settings in game\n");
    fprintf(f, "scr_w %d\n", scr_w);
    fprintf(f, "scr_h %d\n", scr_h);
    fprintf(f, "colorbits %d\n", colorbits);
    fprintf(f, "depthbits %d\n", depthbits);
    fprintf(f, "stencilbits %d\n", stencilbits);
    fprintf(f, "fsaa %d\n", fsaa);
    fprintf(f, "vsync %d\n", vsync);
    fprintf(f, "shaders %d\n", shaders);
    fprintf(f, "shaderprecision %d\n", shaderprecision);
    fprintf(f, "soundchans %d\n", soundchans);
    fprintf(f, "soundfreq %d\n", soundfreq);
    fprintf(f, "soundbufferlen %d\n", soundbufferlen);
    closewholefile(out);
}
