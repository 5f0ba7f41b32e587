// Shader program compilation: assembly programs, high-level shader objects, and the fog rewrite that
// frees the fog interpolator of an assembly program.
#include "shader.h"

#include "../core/engine.h"

// Turns shader source into GL objects and, for assembly programs, moves linear fog from the fixed
// fog stage into program code. compilearbprogram and compileglslobject both skip leading blanks,
// compile, and leave the handle at 0 when GL rejects the text; probeglslloops compiles and links a
// throwaway shader to learn what the driver can do. The fog rewrite is a pair that must be given
// the same set and component: emulatefogvertex sends the fog distance through a texture
// coordinate, and emulatefogfragment reads it back there and blends the fog. Both edit their
// buffer in place through splicetext.
static const char *skipleadingblanks(const char *source) { return source + strspn(source, " \t\r\n"); }

// Marks the error inside the text: "ABCDEF" with position 2 gives "AB <<HERE>> ", a new line, then
// "CDEF". A position outside the text writes nothing.
void writeerrordump(FILE *out, const char *text, int position) {
    int len = (int)strlen(text);
    if (position < 0 || position >= len) return;
    fwrite(text, 1, (size_t)position, out);
    fputs(" <<HERE>> \n", out);
    fputs(text + position, out);
    fflush(out);
}

// The handle and the result answer different questions: program is nonzero when there is something
// to bind, the result says whether the native limits are met. With report set, a program over
// those limits is kept although false is returned; without it, the program is deleted.
bool compilearbprogram(GLenum target, GLuint &program, const char *source, const char *label, const char *name,
                       bool report) {
    program = 0;
    if (!glGenPrograms_ || !glBindProgram_ || !glProgramString_ || !glGetProgramiv_ || !glDeletePrograms_) return false;
    // Whatever shader is bound stays bound as far as GL is concerned.
    GLint previous = 0;
    glGetProgramiv_(target, GL_PROGRAM_BINDING_ARB, &previous);
    glGenPrograms_(1, &program);
    glBindProgram_(target, program);
    // GL counts the error position from the text it was given, so the dump below has to use this
    // pointer and not source.
    const char *text = skipleadingblanks(source);
    glProgramString_(target, GL_PROGRAM_FORMAT_ASCII_ARB, (GLsizei)strlen(text), text);
    GLint position = -1, native = 1;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
    glGetProgramiv_(target, GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB, &native);
    if (report) {
        if (position == -1 && !native) consoleprint("%s:%s EXCEEDED NATIVE LIMITS", label, name);
        else if (position != -1) {
            const char *error = (const char *)glGetString(GL_PROGRAM_ERROR_STRING_ARB);
            consoleprint("COMPILE ERROR (%s:%s) - %s", label, name, error ? error : "");
            writeerrordump(stdout, text, position);
        }
    }
    if (position != -1 || (!native && !report)) {
        glDeletePrograms_(1, &program);
        program = 0;
    }
    // Comes last because deleting a bound program resets the binding to 0.
    glBindProgram_(target, (GLuint)previous);
    return native != 0;
}

void printglsllog(const char *log, int length, const char *label, const char *name) {
    // The length includes the terminator, so 1 means an empty log.
    if (length <= 1 || !log) return;
    consoleprint("GLSL ERROR (%s:%s)", label, name);
    printf("%s\n", log);
    fflush(stdout);
}

void printglsllog(GLhandleARB object, const char *label, const char *name) {
    if (!glGetObjectParameteriv_ || !glGetInfoLog_) return;
    GLint length = 0;
    glGetObjectParameteriv_(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 1) return;
    char *log = newstring((size_t)length);
    glGetInfoLog_(object, length, nullptr, log);
    // Ensures the string ends inside the buffer, whatever the driver wrote.
    log[length - 1] = '\0';
    printglsllog(log, length, label, name);
    freestring(log);
}

void compileglslobject(GLenum type, GLhandleARB &object, const char *source, const char *label, const char *name,
                       bool report) {
    object = 0;
    if (!glCreateShaderObject_ || !glShaderSource_ || !glCompileShader_ || !glGetObjectParameteriv_ || !glDeleteObject_)
        return;
    const GLcharARB *text = skipleadingblanks(source);
    object = glCreateShaderObject_(type);
    if (!object) return;
    glShaderSource_(object, 1, &text, nullptr);
    glCompileShader_(object);
    GLint compiled = 0;
    glGetObjectParameteriv_(object, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    // A nonzero object on return therefore means that it compiled. The log is read only after a
    // failure.
    if (compiled) return;
    if (report) printglsllog(object, label, name);
    glDeleteObject_(object);
    object = 0;
}

// Some drivers accept the high-level language but cannot run a loop bounded by a uniform.
bool probeglslloops() {
    if (!glCreateShaderObject_ || !glShaderSource_ || !glCompileShader_ || !glGetObjectParameteriv_ || !glDeleteObject_) return false;
    GLhandleARB shader = glCreateShaderObject_(GL_FRAGMENT_SHADER_ARB);
    if (!shader) return false;
    static const char *source =
        "uniform int N;\n"
        "uniform vec4 delta;\n"
        "void main(void) {\n"
        "   vec4 test = vec4(0.0, 0.0, 0.0, 0.0);\n"
        "   for(int i = 0; i < N; i++)  test += delta;\n"
        "   gl_FragColor = test;\n"
        "}\n";
    const GLcharARB *text = source;
    glShaderSource_(shader, 1, &text, nullptr);
    glCompileShader_(shader);
    GLint compiled = 0;
    glGetObjectParameteriv_(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    // Stays 0 when the shader did not compile, so one branch handles both failures.
    GLhandleARB program = compiled && glCreateProgramObject_ ? glCreateProgramObject_() : 0;
    if (!program) {
        glDeleteObject_(shader);
        return false;
    }
    GLint linked = 0;
    if (glAttachObject_ && glLinkProgram_) {
        glAttachObject_(program, shader);
        glLinkProgram_(program);
        glGetObjectParameteriv_(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    }
    glDeleteObject_(shader);
    glDeleteObject_(program);
    return linked != 0;
}

// --- the fog rewrite: texts are terminated character buffers ---

static char *textstart(growarray<char> &text) {
    // Adds a terminator only where it is missing, so repeated calls do not pile them up. The
    // strstr searches of the callers depend on it.
    if (text.empty() || text.last() != '\0') text.add('\0');
    return text.getbuf();
}

// Replaces n characters at offset at by the terminated string with.
static void splicetext(growarray<char> &text, int at, int n, const char *with) {
    // Example: in "abcdef", at 2, n 2 and with "XYZ" give wlen 3 and tail 3 ("ef" and the
    // terminator). The text grows by one, the tail moves from 4 to 5, and "abXYZef" results.
    int wlen = (int)strlen(with), tail = text.length() - (at + n); // the terminator included
    if (wlen > n) {
        int grow = wlen - n;
        for (int i = 0; i < grow; i++) text.add('\0');
    }
    char *buf = text.getbuf();
    memmove(buf + at + wlen, buf + at + n, (size_t)tail);
    memcpy(buf + at, with, (size_t)wlen);
    // Shrinking has to wait until the tail has moved down, or its last characters would be cut
    // off.
    if (wlen < n) text.setsize(text.length() - (n - wlen));
}

static const char componentletters[4] = {'x', 'y', 'z', 'w'};

void emulatefogvertex(growarray<char> &text, int set, int component) {
    char *buf = textstart(text);
    char *fog = strstr(buf, "result.fogcoord");
    if (!fog) return;
    // With set 5 and component 3, "result.fogcoord.x" becomes "result.texcoord[5].w". Without a
    // selector only the name is replaced, and the new text brings its own.
    int at = (int)(fog - buf), n = (int)strlen("result.fogcoord");
    if (fog[n] == '.') {
        // The selector: the point and one letter, as far as the text goes.
        n++;
        if (fog[n] && fog[n] != '\n') n++;
    }
    fixedstring with;
    formatstr(with, "result.texcoord[%d].%c", set, componentletters[component & 3]);
    splicetext(text, at, n, with);
}

static bool identchar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

void emulatefogfragment(growarray<char> &text, int set, int component) {
    char *buf = textstart(text);
    char *option = strstr(buf, "OPTION ARB_fog_linear;");
    // Both strings are 22 characters long, so the declaration overwrites the option without moving
    // anything. With the option gone GL no longer applies fog, which is why the block at the end
    // must.
    if (option) memcpy(option, "TEMP emufogcolor;     ", 22);
    // Colour writes go to the temporary so that fog can be blended in afterwards; writes to alpha
    // alone stay on the real output, since fog does not change alpha. The leading blank keeps the
    // replacement at 12 characters.
    for (char *c = strstr(buf, "result.color"); c; c = strstr(c + 12, "result.color")) {
        if (c[12] == '.' && (c[13] == 'a' || c[13] == 'w')) continue;
        memcpy(c, " emufogcolor", 12);
    }
    fixedstring coord;
    formatstr(coord, "fragment.texcoord[%d].%c", set, componentletters[component & 3]);
    // Every read, so none is left reading an interpolator nothing writes any more.
    for (int from = 0;;) {
        buf = text.getbuf();
        char *fog = strstr(buf + from, "fragment.fogcoord.x");
        if (!fog) break;
        int at = (int)(fog - buf);
        splicetext(text, at, (int)strlen("fragment.fogcoord.x"), coord);
        // Continues behind the inserted name. The buffer is fetched again on each pass because
        // splicing may have moved it.
        from = at + (int)strlen(coord);
    }
    // The program's END as a word, not the letters inside a longer name.
    buf = text.getbuf();
    for (char *end = strstr(buf, "END"); end; end = strstr(end + 3, "END")) {
        if ((end > buf && identchar(end[-1])) || identchar(end[3])) continue;
        // Cuts the program before its END, so the lines added below still belong to it; the block
        // brings a new END.
        text.setsize((int)(end - buf));
        text.add('\0');
        break;
    }
    // A program that writes the whole colour would otherwise leave the alpha it wrote behind in the
    // temporary; one that writes its alpha itself keeps that write.
    if (!strstr(text.getbuf(), "result.color.a") && !strstr(text.getbuf(), "result.color.w"))
        splicetext(text, text.length() - 1, 0, "MOV result.color.a, emufogcolor.a;\n");
    // Computes (end - distance) / (end - start), clamped to 0..1, as the share of the program's
    // own colour. With fog from 100 to 300 and a distance of 250 this is 50 / 200 = 0.25, so three
    // quarters of the result is fog colour.
    static const char *block = "TEMP emufog;\nSUB emufog, state.fog.params.z, %s;\nMUL_SAT emufog, emufog, state.fog.params.w;\n"
                               "LRP result.color.rgb, emufog, emufogcolor, state.fog.color;\nEND\n";
    char tail[MAXSTRLEN * 2];
    snprintf(tail, sizeof(tail), block, coord);
    splicetext(text, text.length() - 1, 0, tail);
}
