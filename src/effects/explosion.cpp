// Explosion spheres and lightning bolts, drawn as geometry inside the particle loop.
#include "effects.h"

#include <cmath>
#include <cstdint>

#include "../core/engine.h"
#include "../core/files.h"
#include "../render/render.h"
#include "../render/shader.h"
#include "../world/dynent.h"

// Draws two kinds of particle whose geometry is built here, explosion balls and jagged bolts. For
// balls, fxspherelistbegin picks a draw mode, builds meshes and buffers on first use and sets up
// arrays, textures and shader; fxdrawsphere then places and draws one ball at a time, and
// fxspherelistend undoes the setup. These three share drawmode and usebuffers, so they must run in
// that order with the render settings unchanged between them. For bolts, fxlightninglistbegin
// refreshes the jitter tables below, which fxboltstrip reads to bend each bolt that
// fxdrawlightning sends out.
int lnjitterx[FXJITTERSIZE], lnjittery[FXJITTERSIZE], lastjittermillis = 0;
shaderentry *fxexplosion2dshader = nullptr, *fxexplosion3dshader = nullptr;
// Kept apart from the pointers so that a shader that was not found is not looked up again for each
// list.
bool fxexplosionshaderslooked = false;

namespace {

const float PI = 3.14159265358979f;

// The full sphere and the plain dome are animated by a shader; DRAW_DOMEFIXED moves the dome's
// vertices on the CPU instead.
enum { DRAW_SPHERE3D, DRAW_DOMESHADER, DRAW_DOMEFIXED };
enum { ANIMSTRIDE = 7 }; // floats per animated dome vertex: position, unit 0 and unit 1 coordinates

// Client copies stay even where buffers hold them: they are small, and a path or capability change
// may want the other form.
fxdomemesh *dome = nullptr;
fxspheremesh *sphere = nullptr;
// Zero means not created yet; each buffer is made the first time a list needs it and then kept.
GLuint domevertexbuf = 0, domeindexbuf = 0, domestreambuf = 0, spherevertexbuf = 0, sphereindexbuf = 0;
float animdome[FXDOMEVERTS * ANIMSTRIDE];
bool animfilled = false, streamfilled = false;
// The game times for which animdome was computed and for which it was last uploaded. They differ
// when a fill happened while buffers were off.
int animmillis = 0, streammillis = 0;
GLuint radialtex[2] = {0, 0};
// Which radial texture unit 1 holds, or -1 for unknown. Each list starts at -1 because other
// drawing may have rebound the unit.
int boundradial = -1;
int drawmode = DRAW_DOMEFIXED;
bool usebuffers = false, jitterfilled = false;

vec cross(const vec &a, const vec &b) { return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
// A zero (or broken) vector stays zero rather than becoming NaNs.
vec normalised(const vec &v) {
    float l = v.magnitude();
    return l > 0 && std::isfinite(l) ? v * (1 / l) : vec();
}
// Right-handed rotation of v by deg degrees about axis, as glRotatef turns the frame.
vec rotated(const vec &v, const vec &axis, float deg) {
    // Normalising here lets callers pass axes such as (1, -1, 1) directly.
    vec a = normalised(axis);
    float r = deg * PI / 180, c = cosf(r), s = sinf(r);
    return v * c + cross(a, v) * s + a * (a.dot(v) * (1 - c));
}
// In 0..1 for negative x too: -0.25 gives 0.75.
double fraction(double x) { return x - floor(x); }
// A game-time angle kept small, so large millis keep their precision.
float spinangle() { return float(fmod(gamemillis / 7.0, 360.0)); }

// The starting size of a ball comes from the first sphere entry in the type table, or is 4 when
// there is none.
float spheretablesize() {
    for (const fxparticletype &t : fxparticletypes)
        if ((t.type & 0xFF) == FX_SPHERE) return t.size;
    return 4;
}

// Splits the triangle at index into four, depth times, appending its own midpoints.
void subdivsphere(fxdomemesh &m, int depth, int index) {
    // Without room for three vertices and three more triangles the triangle stays whole, so a
    // small array costs detail and does not overflow.
    if (depth <= 0 || m.numverts + 3 > FXDOMEVERTS || m.numindices + 9 > FXDOMEINDICES) return;
    unsigned short a[3], mid[3];
    // The corners are copied first because the middle triangle overwrites them at index below.
    for (int k = 0; k < 3; k++) a[k] = m.indices[index + k];
    for (int k = 0; k < 3; k++) {
        mid[k] = (unsigned short)m.numverts;
        // Normalising pushes the midpoint out onto the unit sphere; left on the flat edge,
        // splitting would add no roundness.
        m.verts[m.numverts++] = normalised(m.verts[a[k]] + m.verts[a[(k + 1) % 3]]);
    }
    for (int k = 0; k < 3; k++) m.indices[index + k] = mid[k];
    subdivsphere(m, depth - 1, index);
    for (int k = 0; k < 3; k++) {
        int t = m.numindices;
        // Checked again because the recursion just above may have used the room found on entry.
        if (t + 3 > FXDOMEINDICES) return;
        m.indices[t] = a[k];
        m.indices[t + 1] = mid[k];
        // Corner, the midpoint after it, the midpoint before it: the same winding as the parent,
        // which culling depends on.
        m.indices[t + 2] = mid[(k + 2) % 3];
        m.numindices += 3;
        subdivsphere(m, depth - 1, t);
    }
}

// Leaves the target unbound, so the caller binds the returned name before setting pointers.
GLuint staticbuffer(GLenum target, const void *data, int bytes) {
    GLuint name = 0;
    glGenBuffers_(1, &name);
    glBindBuffer_(target, name);
    glBufferData_(target, bytes, data, GL_STATIC_DRAW_ARB);
    glBindBuffer_(target, 0);
    return name;
}

// Byte offset into a bound buffer, or into the client copy.
const void *arraydata(const void *client, size_t offset) {
    // With buffers on, GL reads a pointer argument as an offset into the buffer bound at that
    // moment, so the bind has to come before the pointer call.
    if (usebuffers) return reinterpret_cast<const void *>(uintptr_t(offset));
    return static_cast<const char *>(client) + offset;
}

void makeradialtextures() {
    if (radialtex[0] && radialtex[1]) return;
    // Making them binds them; the particle texture already on the unit stays in force.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // Texture 0 falls off steeply and is used for balls seen from outside; texture 1 is flatter
    // with a floor of a quarter, for the eye inside.
    if (!radialtex[0]) radialtex[0] = makeradialalpha(64, 0);
    if (!radialtex[1]) radialtex[1] = makeradialalpha(64, 0.25f);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
}

// Skips the bind when the texture is already in place, and hands back unit 0 as the active one,
// which the surrounding code expects.
void bindradial(int which) {
    if (boundradial == which || !glActiveTexture_) return;
    glActiveTexture_(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, radialtex[which]);
    glActiveTexture_(GL_TEXTURE0_ARB);
    boundradial = which;
}

void fillanimdome() {
    animfilled = true;
    animmillis = gamemillis;
    // The texture repeats, so only the fraction of its slide matters.
    float slide = float(fraction(0.0004 * gamemillis));
    // Computed in double and cut to its fraction before the narrowing to float, so the motion
    // stays smooth at large game times. The phase repeats every 500 milliseconds.
    double phase = fraction(0.002 * gamemillis);
    for (int i = 0; i < dome->numverts; i++) {
        const vec &v = dome->verts[i];
        float *out = &animdome[i * ANIMSTRIDE];
        // Ranges from 1 to 1.25, which is where the 1.25 in the inside test of fxdrawsphere comes
        // from. It depends on position alone, so the separate midpoints of neighbouring triangles
        // move together and no crack opens.
        float wobble = float(0.5 * fabs(fraction(13.0 * v.x + 2.3 * v.y + 7.1 * v.z + phase) - 0.5) + 1);
        out[0] = v.x * wobble;
        out[1] = v.y * wobble;
        out[2] = v.z * wobble;
        out[3] = v.x / 2 + slide;
        out[4] = v.y / 2 + slide;
        // Maps x and y from -1..1 to 0..1, centring the radial texture on the pole.
        out[5] = v.x / 2 + 0.5f;
        out[6] = v.y / 2 + 0.5f;
    }
}

// At most once per game-time value, and the stream buffer once per fill it has not seen.
void refillanimdome() {
    if (!animfilled || animmillis != gamemillis) fillanimdome();
    // Upload is judged apart from the fill, because the array may have been filled for this time
    // while buffers were off.
    if (usebuffers && (!streamfilled || streammillis != animmillis)) {
        if (!domestreambuf) glGenBuffers_(1, &domestreambuf);
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, domestreambuf);
        glBufferData_(GL_ARRAY_BUFFER_ARB, sizeof(float) * dome->numverts * ANIMSTRIDE, animdome, GL_STREAM_DRAW_ARB);
        streamfilled = true;
        streammillis = animmillis;
    }
}

// Expects the arrays, and with buffers on the index buffer too, to be bound by the list's begin
// step.
void drawmesh(int numverts, int numindices, const unsigned short *indices) {
    const void *data = arraydata(indices, 0);
    if (caprangeelems && glDrawRangeElements_)
        glDrawRangeElements_(GL_TRIANGLES, 0, numverts - 1, numindices, GL_UNSIGNED_SHORT, data);
    else
        glDrawElements(GL_TRIANGLES, numindices, GL_UNSIGNED_SHORT, data);
    statextraverts += numindices;
    statdrawcalls++;
}

void drawdome() { drawmesh(dome->numverts, dome->numindices, dome->indices); }
void drawsphere() { drawmesh(sphere->numverts, sphere->numindices, sphere->indices); }

// Inside, main pass: the dome and its mirror image make the whole ball round the eye.
void drawbothhalves() {
    // Mirroring z reverses the winding, so the culled side is switched with it. The call leaves z
    // mirrored and front faces culled; a second call needs z flipped back first.
    glCullFace(GL_BACK);
    drawdome();
    glCullFace(GL_FRONT);
    glScalef(1, 1, -1);
    drawdome();
}

// Five floats a vertex make the 20 byte stride, with texture coordinates after the 12 bytes of
// position.
void spherelistbegin3d() {
    if (!sphere) {
        sphere = new fxspheremesh;
        fxbuildsphere(*sphere);
    }
    if (usebuffers) {
        if (!spherevertexbuf)
            spherevertexbuf = staticbuffer(GL_ARRAY_BUFFER_ARB, sphere->verts, int(sizeof(float)) * 5 * sphere->numverts);
        if (!sphereindexbuf)
            sphereindexbuf =
                staticbuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, sphere->indices, int(sizeof(unsigned short)) * sphere->numindices);
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, spherevertexbuf);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, sphereindexbuf);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 20, arraydata(sphere->verts, 0));
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 20, arraydata(sphere->verts, 12));
}

void spherelistbegindome() {
    if (!dome) {
        dome = new fxdomemesh;
        fxbuilddome(*dome);
    }
    bool fixed = drawmode == DRAW_DOMEFIXED;
    // Must come before the binds below, as this creates and fills domestreambuf.
    if (fixed) refillanimdome();
    if (usebuffers) {
        if (!domeindexbuf)
            domeindexbuf =
                staticbuffer(GL_ELEMENT_ARRAY_BUFFER_ARB, dome->indices, int(sizeof(unsigned short)) * dome->numindices);
        if (!fixed && !domevertexbuf)
            domevertexbuf = staticbuffer(GL_ARRAY_BUFFER_ARB, dome->verts, int(sizeof(vec)) * dome->numverts);
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, fixed ? domestreambuf : domevertexbuf);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, domeindexbuf);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    // The shader dome needs positions alone, so no texture coordinate array is enabled for it.
    if (!fixed) {
        glVertexPointer(3, GL_FLOAT, sizeof(vec), arraydata(dome->verts, 0));
        return;
    }
    const int stride = sizeof(float) * ANIMSTRIDE;
    glVertexPointer(3, GL_FLOAT, stride, arraydata(animdome, 0));
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, stride, arraydata(animdome, 12));
    // Unit 1 takes the last coordinate pair, 20 bytes in, for the radial texture that bindradial
    // puts there. Both the server and the client unit go back to 0 afterwards, or later texture
    // calls would land on unit 1.
    if (maxtmus > 1) {
        configuretexunit(0, "C * T", "= Ca");
        glActiveTexture_(GL_TEXTURE1_ARB);
        glClientActiveTexture_(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        configuretexunit(1, "P * Ta x 4", "Pa * Ta x 4");
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, stride, arraydata(animdome, 20));
        glActiveTexture_(GL_TEXTURE0_ARB);
        glClientActiveTexture_(GL_TEXTURE0_ARB);
    }
}

} // namespace

// Five triangles from pole to rim, each split twice into 16. With room in the arrays that makes 80
// triangles, 240 indices and 81 vertices: the first 6 plus 15 midpoints for each face.
void fxbuilddome(fxdomemesh &m) {
    m.numverts = m.numindices = 0;
    m.verts[m.numverts++] = vec(0, 0, 1);
    for (int i = 0; i < 5; i++) m.verts[m.numverts++] = vec(cosf(2 * PI * i / 5), sinf(2 * PI * i / 5), 0);
    for (int j = 1; j <= 5; j++) {
        int t = m.numindices;
        m.indices[t] = 0;
        m.indices[t + 1] = (unsigned short)j;
        // Wraps 5 to 1, closing the fan.
        m.indices[t + 2] = (unsigned short)(j % 5 + 1);
        m.numindices += 3;
        subdivsphere(m, 2, t);
    }
}

// Seven rows of 13 vertices, 91 in all, joined by 6 bands of 12 quads, 432 indices. v runs from 1
// at the top pole to 0 at the bottom.
void fxbuildsphere(fxspheremesh &m) {
    m.numverts = m.numindices = 0;
    for (int j = 0; j <= 6; j++) {
        float v = 1 - j / 6.0f, phi = (1 - v) * PI;
        for (int k = 0; k <= 12; k++) {
            // The last column repeats the first with u = 1 instead of 0, so the texture wraps.
            // Setting theta to exactly 0 makes the two columns coincide, which 2 * PI in floats
            // would not.
            float u = k / 12.0f, theta = k == 12 ? 0 : u * 2 * PI;
            float *out = &m.verts[m.numverts++ * 5];
            out[0] = -sinf(theta) * sinf(phi);
            out[1] = cosf(theta) * sinf(phi);
            out[2] = cosf(phi);
            out[3] = u;
            out[4] = v;
        }
    }
    for (int i = 0; i < 6; i++) {
        int a = 13 * i, b = 13 * (i + 1);
        for (int step = 0; step < 12; step++) {
            // Odd bands run backwards, so each band begins at the column where the one before
            // ended and can reuse its recent vertices.
            int j = i % 2 ? 11 - step : step;
            unsigned short *out = &m.indices[m.numindices];
            out[0] = (unsigned short)(a + j);
            out[1] = (unsigned short)(b + j);
            out[2] = (unsigned short)(a + j + 1);
            out[3] = (unsigned short)(a + j + 1);
            out[4] = (unsigned short)(b + j);
            out[5] = (unsigned short)(b + j + 1);
            m.numindices += 6;
        }
    }
}

// Fills a square alpha texture that fades from the centre and returns its name, which the caller
// then owns. A minimum of 0 selects the steep curve: at h = 0.5 it gives 15 out of 255, while the
// square root gives 180.
unsigned makeradialalpha(int size, float minimum) {
    // A size of 1 would divide by zero in the coordinates below.
    if (size < 2) size = 2;
    unsigned char *texels = new unsigned char[size_t(size) * size];
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float dx = 2.0f * x / (size - 1) - 1, dy = 2.0f * y / (size - 1) - 1;
            float h = 1 - dx * dx - dy * dy;
            // Texels outside the circle have negative h, which the square root cannot take.
            if (h < 0) h = 0;
            float value = minimum == 0 ? h * h * h * h : sqrtf(h);
            if (value < minimum) value = minimum;
            texels[size_t(y) * size + x] = (unsigned char)(value * 255);
        }
    GLuint id = 0;
    glGenTextures(1, &id);
    sendtexels(id, size, size, texels, 3, true, GL_ALPHA, GL_TEXTURE_2D);
    delete[] texels;
    return id;
}

unsigned fxradialalpha(int which) { return which >= 0 && which < 2 ? radialtex[which] : 0; }

void fxspherelistbegin() {
    // The radial textures live on unit 1, so the single-texture path does without them.
    if (shaderpath || maxtmus > 1) {
        makeradialtextures();
        boundradial = -1;
    }
    // Decided anew for each list, because the setting may change; a missing entry point falls back
    // to client arrays.
    usebuffers = capvbo && glGenBuffers_ && glBindBuffer_ && glBufferData_;
    if (shaderpath) {
        if (!fxexplosionshaderslooked) {
            fxexplosion2dshader = findshader("explosion2d");
            fxexplosion3dshader = findshader("explosion3d");
            fxexplosionshaderslooked = true;
        }
        shaderentry *s = explosion2d ? fxexplosion2dshader : fxexplosion3dshader;
        if (s) useshader(s, nullptr);
    }
    drawmode = !shaderpath ? DRAW_DOMEFIXED : explosion2d ? DRAW_DOMESHADER : DRAW_SPHERE3D;
    if (drawmode == DRAW_SPHERE3D)
        spherelistbegin3d();
    else
        spherelistbegindome();
}

void fxdrawsphere(const fxparticle &part, const vec &p, float t, int r, int g, int b, int blend) {
    // t is the elapsed share of the life. A stored growth of 36 with a table size of 4 swells from
    // 4 to 40.
    float size = part.extra.value * t + spheretablesize();
    vec camera = cameraent ? cameraent->position : vec();
    float camyaw = cameraent ? cameraent->yaw : 0, campitch = cameraent ? cameraent->pitch : 0;
    vec d = p - camera;
    bool inside = 1.25f * size >= d.magnitude();
    bool mainpass = reflectpassz == 0 && refractpassz == 0;
    // In a reflection pass the height is taken from the mirror plane instead of the camera, so the
    // ball is turned towards the mirrored eye. The inside test above still uses the real distance.
    if (reflectpassz != 0 && refractpassz == 0) d.z = p.z - reflectpassz;
    float yaw, pitch;
    if (inside) {
        yaw = camyaw - 180;
        pitch = campitch - 90;
    } else {
        float len = d.magnitude(), sine = len > 0 ? d.z / len : 0;
        // Rounding can push the ratio just past 1, where asinf returns no number.
        sine = sine < -1 ? -1 : sine > 1 ? 1 : sine;
        yaw = atan2f(d.y, d.x) * 180 / PI - 90;
        pitch = asinf(sine) * 180 / PI - 90;
    }
    bool threed = drawmode == DRAW_SPHERE3D;
    float spin = spinangle();

    // The caller's frame, translated to p, comes back as it was given.
    glPushMatrix();
    if (threed) {
        // The full sphere is not turned to face the eye; its two texture axes are turned instead.
        // Halving them and adding 0.5 maps -1..1 on the unit ball to 0..1 in the texture.
        vec s = rotated(rotated(rotated(vec(1, 0, 0), vec(1, 0, 0), -pitch), vec(0, 0, 1), -yaw), vec(1, -1, 1), spin);
        vec tv = rotated(rotated(rotated(vec(0, 1, 0), vec(1, 0, 0), -pitch), vec(0, 0, 1), -yaw), vec(1, -1, 1), spin);
        putparam("texgenS", false, 2, s.x / 2, s.y / 2, s.z / 2, 0.5f);
        putparam("texgenT", false, 3, tv.x / 2, tv.y / 2, tv.z / 2, 0.5f);
    } else {
        glRotatef(yaw, 0, 0, 1);
        glRotatef(pitch, 1, 0, 0);
    }
    if (shaderpath) {
        putparam("center", false, 0, p.x, p.y, p.z, 0);
        putparam("animstate", false, 1, t, size, part.extra.value, float(gamemillis));
    }
    // The dome spins about its own pole so that it goes on facing the eye, while the full sphere
    // can tumble about a diagonal.
    if (threed)
        glRotatef(spin, 1, 1, 1);
    else
        glRotatef(spin, 0, 0, -1);
    // The rotation aims the pole away from the eye and the negative z brings it round to face it.
    // Negating x as well keeps the winding, since two mirrorings cancel.
    glScalef(-size, size, -size);
    if (shaderpath || maxtmus > 1) bindradial(inside ? 1 : 0);

    int alpha = blend < 0 ? 0 : blend > 255 ? 255 : blend;
    glColor4ub((GLubyte)r, (GLubyte)g, (GLubyte)b, (GLubyte)alpha);
    if (threed) {
        // One mirroring reverses the winding, so culling keeps the inner surface, the one seen
        // from within.
        if (inside) glScalef(1, 1, -1);
        drawsphere();
        if (inside && mainpass) {
            // What lies behind walls shows through at half strength.
            glDepthFunc(GL_GEQUAL);
            glColor4ub((GLubyte)r, (GLubyte)g, (GLubyte)b, (GLubyte)(alpha >> 1));
            drawsphere();
            glDepthFunc(GL_LESS);
        }
    } else if (!inside) {
        drawdome();
    } else if (mainpass) {
        drawbothhalves();
        // Undoes the mirroring left by the first call, so the second pass covers the same two
        // halves.
        glScalef(1, 1, -1);
        glDepthFunc(GL_GEQUAL);
        glColor4ub((GLubyte)r, (GLubyte)g, (GLubyte)b, (GLubyte)(alpha >> 1));
        drawbothhalves();
        glDepthFunc(GL_LESS);
    } else {
        // Other passes draw one mirrored half and leave out the pass through walls.
        glScalef(1, 1, -1);
        drawdome();
    }
    glPopMatrix();
}

// Undoes what the begin step enabled for the current mode, with unit 0 active again at the end.
void fxspherelistend() {
    glDisableClientState(GL_VERTEX_ARRAY);
    if (!shaderpath) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (maxtmus > 1) {
            resettexunit(0);
            glActiveTexture_(GL_TEXTURE1_ARB);
            glClientActiveTexture_(GL_TEXTURE1_ARB);
            glDisable(GL_TEXTURE_2D);
            resettexunit(1);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glActiveTexture_(GL_TEXTURE0_ARB);
            glClientActiveTexture_(GL_TEXTURE0_ARB);
        }
    } else {
        if (drawmode == DRAW_SPHERE3D) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        // Puts back the fog height, which the particle loop sets for each ball in a refraction
        // pass.
        if (refractpassz != 0) fogheightparams(1, refractpassz, false);
        useshader(stdshaderfogged, nullptr);
    }
    // With a buffer still bound, later client array pointers would be read as offsets into it.
    if (usebuffers) {
        glBindBuffer_(GL_ARRAY_BUFFER_ARB, 0);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    }
}

void fxrefilljitter() {
    // lnjittermillis 0: new jitter whenever game time moved on. Time that went back (a new game)
    // refills at once rather than freezing the bolts until it catches up.
    bool due = !jitterfilled || gamemillis < lastjittermillis || gamemillis - lastjittermillis > lnjittermillis;
    if (due) {
        // Snapped down to a multiple of the interval, so refills keep an even beat at uneven frame
        // rates. With an interval of 100, a refill at 1234 records 1200 and the next falls due
        // from 1301. The test also avoids a modulo by zero.
        lastjittermillis = lnjittermillis > 0 ? gamemillis - gamemillis % lnjittermillis : gamemillis;
        int radius = lnjitterradius < 0 ? 0 : lnjitterradius;
        // Radius 4 gives a span of 9 and offsets from -4 to 4; radius 0 gives a span of 1 and
        // straight bolts.
        unsigned span = unsigned(2 * radius + 1);
        for (int i = 0; i < FXJITTERSIZE; i++) {
            lnjitterx[i] = int((randomint() & 0xFFFFFF) % span) - radius;
            lnjittery[i] = int((randomint() & 0xFFFFFF) % span) - radius;
        }
        jitterfilled = true;
    }
}

void fxlightninglistbegin() {
    fxrefilljitter();
    // The strip is a flat ribbon whose winding changes as it bends, so neither side may be culled.
    glDisable(GL_CULL_FACE);
}

// Writes a camera-facing quad strip from a to b and returns its vertex count, 2 * n + 2, or 0 when
// the length is zero or not finite. A length of 20 makes 3 segments and 8 vertices: two steps of 8
// units and a last one to the end. The array must hold two vertices more than twice
// FXMAXBOLTSEGMENTS.
int fxboltstrip(const vec &a, const vec &b, float size, const vec &camera, int jitterstart, float tx, float ty,
                float ts, fxboltvertex out[FXMAXBOLTVERTS]) {
    vec dir = b - a;
    float len = dir.magnitude();
    if (!(len > 0) || !std::isfinite(len)) return 0;
    float segments = ceilf(len * 0.125f);
    // Compared as floats before the conversion, because a very long bolt's segment count might not
    // fit an int. Beyond the cap, the last segment stretches over the remaining distance.
    int n = segments > FXMAXBOLTSEGMENTS ? FXMAXBOLTSEGMENTS : int(segments);
    vec step = n > 1 ? dir * (8 / len) : dir;
    float sx = fabsf(step.x), sy = fabsf(step.y), sz = fabsf(step.z);
    // m is the axis with the largest component. Swapping it with its neighbour and negating one
    // gives a vector at right angles to step that cannot be zero: (8, 0, 0) leads to u = (0, -1,
    // 0) and w = (0, 0, 1).
    int m = sx > sy && sx > sz ? 0 : sx > sy ? 2 : sy > sz ? 1 : 2;
    vec u;
    u[m] = step[(m + 1) % 3];
    u[(m + 1) % 3] = -step[m];
    u = normalised(u);
    vec w = normalised(cross(u, step));
    int count = 0;
    vec cur = a;
    for (int i = 0; i < n; i++) {
        // Offsets add up along the bolt because cur takes the jittered point. The last segment
        // aims from b itself, so the end strays by one offset instead of the whole sum.
        vec next = i == n - 1 ? b : cur + step;
        // The mask wraps the index, which requires FXJITTERSIZE to be a power of two.
        int k = (i + jitterstart) & (FXJITTERSIZE - 1);
        next = next + w * (size * lnjitterx[k]) + u * (size * lnjittery[k]);
        vec side = normalised(cross(next - camera, next - cur)) * size;
        // Alternating columns run the texture forwards and then backwards, so neighbouring
        // segments meet at the same texture edge.
        float column = i & 1 ? tx + ts : tx;
        out[count++] = {column, ty + ts, cur - side};
        out[count++] = {column, ty, cur + side};
        // The loop writes the near edge of each segment, so the last one also has to close the
        // strip at its far edge.
        if (i == n - 1) {
            float last = (i + 1) & 1 ? tx + ts : tx;
            out[count++] = {last, ty + ts, next - side};
            out[count++] = {last, ty, next + side};
        }
        cur = next;
    }
    return count;
}

void fxdrawlightning(const fxparticle &part, const vec &from, const vec &to, float size, float tx, float ty,
                     float ts) {
    fxboltvertex strip[FXMAXBOLTVERTS];
    vec camera = cameraent ? cameraent->position : vec();
    // The particle's hash picks where in the jitter tables the bolt starts, so bolts alive
    // together differ while each keeps its shape until the next refill.
    int count = fxboltstrip(from, to, size, camera, int(fxparticlehash(part) & 63), tx, ty, ts, strip);
    if (!count) return;
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < count; i++) {
        glTexCoord2f(strip[i].u, strip[i].v);
        glVertex3f(strip[i].pos.x, strip[i].pos.y, strip[i].pos.z);
    }
    glEnd();
}

// The particle loop turns culling back on too; doing it here keeps the list balanced on its own.
void fxlightninglistend() { glEnable(GL_CULL_FACE); }
