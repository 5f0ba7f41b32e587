// The sky box.
#include "render.h"

#include <SDL_opengl.h>

#include "../core/engine.h"

VARP(sparklyfix, 0, 1, 1);
VAR(showsky, 0, 1, 1);

// Without sky faces in the world the sky always goes behind it.
bool skylimited() { return false; }

// Until a sky is loaded the sky is the clear colour, laid at the far plane behind everything drawn.
void drawskycube(int farplane, bool limited, float clipz) {
    (void)farplane;
    if (limited || clipz != 0) return;
    GLfloat colour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    bool fogged = glIsEnabled(GL_FOG) != 0, textured = glIsEnabled(GL_TEXTURE_2D) != 0;
    if (fogged) glDisable(GL_FOG);
    if (textured) glDisable(GL_TEXTURE_2D);
    // A bound program samples its texture whatever GL_TEXTURE_2D says.
    useshader(stdshadernotexture, nullptr);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glColor3fv(colour);
    glBegin(GL_QUADS);
    // Clockwise, since front faces are culled.
    glVertex3f(-1, 1, 1);
    glVertex3f(1, 1, 1);
    glVertex3f(1, -1, 1);
    glVertex3f(-1, -1, 1);
    glEnd();
    statextraverts += 4;
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    useshader(stdshaderdefault, nullptr);
    if (textured) glEnable(GL_TEXTURE_2D);
    if (fogged) glEnable(GL_FOG);
}
