// md2 models: the reader, the load of a model folder, the built-in animation frames, the box of an
// attachment, and the drawing of a model with the md2 models it carries.
#include "md2.h"
#include "modelfile.h"
#include "vertdraw.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <SDL_opengl.h>

#include "../core/engine.h"
#include "../render/render.h"

// Turns an md2 file into one indexed mesh with a full set of vertices per frame, and draws it.
// loadfiles finds the mesh in the model's folder or its parent's, adds the skins, runs the cfg
// with md2underload pointing at the model, and only then scales the meshes. readbytes does the
// decoding: it checks the whole input before it builds the mesh, so a refused file leaves the
// group without one. Drawing and box growth then work on the loaded model and take in the models
// attached to it.
md2 *md2underload = nullptr;

namespace {

enum {
    MD2HEADERLEN = 68,
    MD2FRAMEHEADERLEN = 40, // scale, translate, name
    MD2MAXFRAMES = 4096,
    MD2MAXXYZ = 65536,
    MD2MAXGLCMDS = 1 << 22,
    MD2MAXVERTS = 65536,       // what 16-bit vertex numbers hold
    MD2MAXFRAMEVERTS = 1 << 22 // vertex records over all frames, so a small file cannot ask for gigabytes
};

uint32_t get32(const unsigned char *p) { return modelget32(p); }
int32_t getint(const unsigned char *p) { return modelgetint(p); }
float getfloat(const unsigned char *p) { return modelgetfloat(p); }

// A vertex of the GL commands: texture coordinates compared by their bits, and the file vertex.
struct md2triple {
    // Comparing bits instead of floats keeps 0.0 and -0.0 apart and lets a NaN match itself, so
    // equal file words always share one vertex.
    uint32_t s, t;
    int32_t index;
};

uint32_t hashtriple(uint32_t s, uint32_t t, int32_t index) {
    uint32_t h = s * 0x9e3779b1u ^ (t + 0x7f4a7c15u) * 0x85ebca6bu ^ uint32_t(index) * 0xc2b2ae35u;
    // The caller masks off all but the low bits, so the high bits are folded down to take part in
    // the slot choice.
    return h ^ h >> 15;
}

} // namespace

// Returns false with why still null when the data is not an md2 of version 8, and false with a
// reason when it is one but is damaged. The mesh is added only on success.
bool md2meshgroup::readbytes(const unsigned char *data, size_t len, const char *&why) {
    why = nullptr;
    // Not an md2 at all: the caller goes on to other formats without a word.
    if (!data || len < 8 || memcmp(data, "IDP2", 4) || getint(data + 4) != 8) return false;
    if (len < MD2HEADERLEN) {
        why = "the header is cut short";
        return false;
    }
    int32_t framesize = getint(data + 16), numxyz = getint(data + 24), numglcmds = getint(data + 36),
            numfr = getint(data + 40), ofsframes = getint(data + 56), ofsglcmds = getint(data + 60);
    if (numfr < 1 || numfr > MD2MAXFRAMES) {
        why = "the frame count is out of range";
        return false;
    }
    if (numxyz < 0 || numxyz > MD2MAXXYZ) {
        why = "the vertex count is out of range";
        return false;
    }
    if (numglcmds < 0 || numglcmds > MD2MAXGLCMDS) {
        why = "the GL command count is out of range";
        return false;
    }
    // Each vertex takes 4 bytes, so 100 vertices need 40 + 400 = 440 bytes. The stride in the file
    // may be larger but not smaller. 64-bit sums keep the range checks below from overflowing.
    int64_t framebytes = MD2FRAMEHEADERLEN + 4 * int64_t(numxyz);
    if (framesize < framebytes) {
        why = "the frame size is smaller than its vertices";
        return false;
    }
    // The last frame needs only its vertices, not the whole stride.
    if (ofsframes < 0 || ofsframes + int64_t(numfr - 1) * framesize + framebytes > int64_t(len)) {
        why = "the frames run past the end of the file";
        return false;
    }
    if (numglcmds > 0 && (ofsglcmds < 0 || int64_t(ofsglcmds) > int64_t(len))) {
        why = "the GL commands start past the end of the file";
        return false;
    }

    // Words the file does not supply count as 0, which ends the list.
    int avail = 0;
    const unsigned char *cmds = data;
    if (numglcmds > 0) {
        // Only whole words count: with 10 bytes left after the offset, 2 words are available
        // whatever count the header claims.
        int64_t supplied = (int64_t(len) - ofsglcmds) / 4;
        avail = int(supplied < numglcmds ? supplied : numglcmds);
        cmds += ofsglcmds;
    }
    // Each vertex of a command takes three words, which bounds the distinct vertices before any
    // are read.
    int maxtriples = avail / 3 < MD2MAXVERTS ? avail / 3 : MD2MAXVERTS;
    // A power of two lets a mask replace the modulo, and at least twice the possible entries keeps
    // free slots, so that probing always ends. With 30 words there are at most 10 triples, giving
    // 32 slots.
    int slots = 16;
    while (slots < 2 * maxtriples) slots *= 2;
    int *slot = new int[slots];
    // Filling with 0xff bytes makes each int -1, the mark of a free slot.
    memset(slot, -1, sizeof(int) * slots);
    growarray<md2triple> triples;
    growarray<unsigned short> tris;
    growarray<int> w;
    for (int pos = 0; pos < avail && !why;) {
        int32_t count = getint(cmds + 4 * pos++);
        if (!count) break;
        // The sign selects the primitive, negative for a fan and positive for a strip. Widening
        // before the negation keeps the lowest 32-bit value from overflowing.
        int64_t n = count < 0 ? -int64_t(count) : count;
        if (n * 3 > avail - pos) {
            why = "a GL command runs past the data";
            break;
        }
        w.setsize(0);
        for (int k = 0; k < n; k++, pos += 3) {
            const unsigned char *p = cmds + 4 * pos;
            md2triple v = {get32(p), get32(p + 4), getint(p + 8)};
            // The index later addresses vertex records inside each frame, so it must lie within
            // the vertex count that the frame bounds were checked against.
            if (v.index < 0 || v.index >= numxyz) {
                why = "a GL command names a vertex past the vertex count";
                break;
            }
            uint32_t h = hashtriple(v.s, v.t, v.index) & uint32_t(slots - 1);
            // Linear probing stops at the same triple or at a free slot, and the test after the
            // loop tells the two apart.
            while (slot[h] >= 0) {
                const md2triple &o = triples[slot[h]];
                if (o.s == v.s && o.t == v.t && o.index == v.index) break;
                h = (h + 1) & uint32_t(slots - 1);
            }
            if (slot[h] < 0) {
                if (triples.length() >= MD2MAXVERTS) {
                    why = "more distinct vertices than 16-bit vertex numbers hold";
                    break;
                }
                slot[h] = triples.length();
                triples.add(v);
            }
            w.add(slot[h]);
        }
        if (why) break;
        for (int i = 0; i + 2 < w.length(); i++) {
            // A strip 0 1 2 3 gives 0 1 2 and then 1 3 2, the swap on odd steps keeping the
            // winding the same. A fan keeps its first corner and gives 0 1 2 and 0 2 3. Fewer than
            // three vertices give no triangle.
            int a = w[i], b = w[i + 1], c = w[i + 2];
            if (count < 0) a = w[0];
            else if (i & 1) b = w[i + 2], c = w[i + 1];
            tris.add((unsigned short)a);
            tris.add((unsigned short)b);
            tris.add((unsigned short)c);
        }
    }
    // Freed before the error return, so both outcomes release the table.
    delete[] slot;
    if (why) return false;

    int numverts = triples.length(), numtris = tris.length() / 3;
    // At 4096 frames, 1024 vertices reach the limit exactly and pass, while 1025 are refused.
    if (int64_t(numfr) * numverts > MD2MAXFRAMEVERTS) {
        why = "there are too many vertices over all frames";
        return false;
    }
    // Everything the frames are read for is checked before anything is made.
    for (int f = 0; f < numfr; f++) {
        const unsigned char *fr = data + ofsframes + int64_t(f) * framesize;
        for (int k = 0; k < 6; k++)
            if (!std::isfinite(getfloat(fr + 4 * k))) {
                why = "a frame's scale or offset is not a number";
                return false;
            }
        // Only vertices that the commands use are checked, as no others are read. The byte indexes
        // md2normals when the mesh is filled.
        for (int i = 0; i < numverts; i++)
            if (fr[MD2FRAMEHEADERLEN + 4 * triples[i].index + 3] >= 162) {
                why = "a vertex normal index is past 161";
                return false;
            }
    }

    modelmesh *m = new modelmesh;
    m->group = this;
    m->name = newstring("");
    m->numverts = numverts;
    m->numtris = numtris;
    m->tcverts = new float[size_t(numverts) * 2];
    m->tris = new unsigned short[size_t(numtris) * 3];
    // Six floats per vertex, normal first and then position, with the frames one after another:
    // vertex i of frame f starts at (f * numverts + i) * 6.
    m->verts = new float[size_t(numfr) * numverts * 6];
    for (int i = 0; i < numverts; i++) {
        memcpy(&m->tcverts[2 * i], &triples[i].s, sizeof(float));
        memcpy(&m->tcverts[2 * i + 1], &triples[i].t, sizeof(float));
    }
    if (numtris) memcpy(m->tris, tris.getbuf(), sizeof(unsigned short) * 3 * numtris);
    for (int f = 0; f < numfr; f++) {
        const unsigned char *fr = data + ofsframes + int64_t(f) * framesize;
        float sc[3], tr[3];
        for (int k = 0; k < 3; k++) sc[k] = getfloat(fr + 4 * k), tr[k] = getfloat(fr + 12 + 4 * k);
        for (int i = 0; i < numverts; i++) {
            const unsigned char *p = fr + MD2FRAMEHEADERLEN + 4 * triples[i].index;
            const float *n = md2normals[p[3]];
            float *v = &m->verts[(size_t(f) * numverts + i) * 6];
            // The engine's y runs the other way.
            v[0] = n[0], v[1] = -n[1], v[2] = n[2];
            // Positions are stored as bytes and spread by the frame's scale and offset: a byte of
            // 200 with scale 0.5 and offset -50 gives 50, which becomes -50 on the y axis.
            v[3] = p[0] * sc[0] + tr[0];
            v[4] = -(p[1] * sc[1] + tr[1]);
            v[5] = p[2] * sc[2] + tr[2];
        }
    }
    numframes = numfr;
    meshes.add(m);
    return true;
}

bool md2meshgroup::readfile(const char *path) { return readmeshfile(*this, path, "md2", nullptr); }

void md2part::defaultframes(animchoice &choice, int anim, int varseed, dynent *d) {
    (void)d;
    // First frame and frame count by animation id; dead and dying come in three variants.
    static const int frames[NUMANIMS][2] = {
        {0, 1},   {0, 1},   {0, 40},  {40, 6},  {40, 6},   {40, 6},   {40, 6}, {46, 8}, {46, 8}, {54, 4},
        {67, 1},  {0, 40},  {40, 6},  {162, 1}, {72, 12},  {95, 17},  {112, 11}, {84, 11}, {7, 18}, {6, 1},
        {0, 1},   {0, 1},   {0, 1},   {0, 1},   {0, 1}};
    static const int dead[3] = {197, 189, 183}, dying[3][2] = {{190, 8}, {184, 6}, {178, 6}};
    // The unsigned conversion keeps a negative seed from giving a negative index. Dead and dying
    // must use the same variant, because each dead frame is the last one of its dying run: variant
    // 0 plays 190 to 197 and then rests on 197.
    unsigned variant = unsigned(varseed) % 3;
    int id = anim & ANIM_INDEX;
    if (id == ANIM_DEAD) {
        choice.frame = dead[variant];
        choice.range = 1;
    } else if (id == ANIM_DYING) {
        choice.frame = dying[variant][0];
        choice.range = dying[variant][1];
    } else if (id < NUMANIMS) {
        choice.frame = frames[id][0];
        choice.range = frames[id][1];
    } else {
        choice.frame = 0;
        choice.range = 1;
    }
}

meshgroup *md2::openmeshfile(const char *path) { return openmeshgroup<md2meshgroup>(path); }

// A repeated call returns at once after a success. On failure loaded stays false and the
// unfinished part is taken out again, so a later call starts afresh.
bool md2::loadfiles() {
    if (loaded) return true;
    fixedstring path, parentpath, parent;
    if (!modelfilepath(path, name, "tris.md2")) return false;
    modelparentfolder(parent, name);

    md2part *p = new md2part(this, parts.length());
    parts.add(p);
    p->meshes = lookupmeshfile(path, this);
    // A folder without its own mesh borrows its parent's; through the cache, so every such folder
    // shares one copy that the cache owns.
    if (!p->meshes && parent[0] && modelfilepath(parentpath, parent, "tris.md2")) p->meshes = lookupmeshfile(parentpath, this);
    if (!p->meshes) {
        parts.pop();
        delete p;
        return false;
    }

    addfolderskins(*p, name, parent, path);

    // The previous value is put back afterwards, so a load that happens inside another one's cfg
    // does not lose the outer model.
    md2 *outer = md2underload;
    md2underload = this;
    fixedstring cfg;
    if (!modelfilepath(cfg, name, "md2.cfg") || !runcfgfile(cfg))
        if (parent[0] && modelfilepath(cfg, parent, "md2.cfg")) runcfgfile(cfg);
    md2underload = outer;

    // This has to follow the cfg, so that any scale or translate set there counts. Only the first
    // part is shifted, with y negated to match the flipped vertices. A scale of 1 shrinks the mesh
    // to a quarter.
    for (int i = 0; i < parts.length(); i++) {
        vertpart *q = parts[i];
        if (!q->meshes) continue;
        vec t = i == 0 ? vec(translate.x, -translate.y, translate.z) : vec();
        q->meshes = scaledmeshes(q->meshes, scale * 0.25f, t);
    }
    loaded = true;
    return true;
}

// Widens the box, given as centre and half size, until it also covers the attached model's box. A
// mount without a model leaves it as it was.
void md2::growbox(int frame, vec &centre, vec &half, modelmount &attached) {
    if (!attached.m) return;
    vec bc, br;
    if (frame == 0) attached.m->cachedbox(bc, br);
    else attached.m->framebox(frame, bc, br);
    for (int k = 0; k < 3; k++) {
        // Both ends are worked out before either output is written. Centre 0 with half 10, joined
        // with centre 8 and half 6, spans -10 to 14 and becomes centre 2 with half 12.
        float lo = centre[k] - half[k], hi = centre[k] + half[k];
        if (bc[k] - br[k] < lo) lo = bc[k] - br[k];
        if (bc[k] + br[k] > hi) hi = bc[k] + br[k];
        half[k] = (hi - lo) / 2;
        centre[k] = lo + half[k];
    }
}

// Draws the first part of this model and then the first part of each attached md2, all with the
// same animation arguments. The attached array ends at the entry whose name is null.
void md2::drawparts(int anim, int varseed, float speed, int basetime, float pitch, const vec &axis, dynent *d,
                    modelmount *attached, const vec &lightdir, const vec &campos, const float *fogplane) {
    if (!loaded || parts.empty() || !screensurface) return;
    drawpart(*parts[0], anim, varseed, speed, basetime, pitch, axis, d, lightdir, campos, fogplane);
    if (!attached) return;
    // Attached md2 models are drawn in this model's space, in step with it.
    for (int i = 0; attached[i].name; i++) {
        model *m = attached[i].m;
        // The kind is tested first because the cast below is unchecked and holds only for md2
        // models.
        if (!m || m->modelkind() != 1) continue;
        md2 *a = static_cast<md2 *>(m);
        if (!a->loaded || a->parts.empty()) continue;
        a->overridetexture(0);
        // Numbers the attachment after this model's own parts, so indices do not collide: with one
        // part, the second mount gets 2.
        a->parts[0]->index = i + parts.length();
        drawpart(*a->parts[0], anim, varseed, speed, basetime, pitch, axis, d, lightdir, campos, fogplane);
    }
}
