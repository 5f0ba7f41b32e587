// Shader program compilation.
#include "render.h"

#include "glentrypoints.h"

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
