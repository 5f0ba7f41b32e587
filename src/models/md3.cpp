// md3 models: the reader, the load of a model folder and its parts, the box of an attachment, and
// the drawing of a body with the models linked at its tags.
#include "md3.h"
#include "modelfile.h"
#include "vertdraw.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "../core/engine.h"
#include "../core/files.h"
#include "../render/render.h"

namespace {

// Turns md3 bytes into mesh groups, assembles a model from them and draws it with whatever is hung
// at its tags. A load runs the folder's md3.cfg or falls back to a single default part; meshes are
// read through openmeshfile, and they are scaled once every part has some. The reader checks
// counts, offsets and vertex numbers before it allocates, and negates y in positions, normals and
// tags alike so that they stay consistent. Drawing needs a finished load, and it links attachments
// to the shared parts only for the length of one call.
enum {
    MD3HEADERLEN = 108,
    MD3TAGLEN = 112,
    MD3SURFACELEN = 108,
    MD3MAXFRAMES = 4096,
    MD3MAXTAGS = 256,
    MD3MAXSURFACES = 256,
    MD3MAXVERTS = 65536,        // what 16-bit vertex numbers hold
    MD3MAXFRAMEVERTS = 1 << 22, // vertex records over all frames, so a small file cannot ask for gigabytes
    MD3NAMELEN = 64
};

int32_t getint(const unsigned char *p) { return modelgetint(p); }
float getfloat(const unsigned char *p) { return modelgetfloat(p); }
// Built from single bytes, low one first, so the pointer needs no alignment; FF FF gives 65535,
// which becomes -1.
int16_t getshort(const unsigned char *p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

// Whether count records of size bytes from offset lie inside the file; wide, so nothing wraps.
bool inside(int64_t offset, int64_t count, int64_t size, size_t len) {
    // The end may touch the length exactly: two 8-byte records at offset 4 fit a 20-byte file.
    return offset >= 0 && count >= 0 && offset + count * size <= int64_t(len);
}

// A name field, which the file may leave without its terminator.
char *fieldname(const unsigned char *p) {
    const char *s = reinterpret_cast<const char *>(p);
    return newstring(s, strnlen(s, MD3NAMELEN));
}

} // namespace

vec md3normal(int packed) {
    // Each byte is an angle, with 255 standing for a full turn. The low byte tilts away from the z
    // axis and the high byte turns around it, so packed 0 gives (0, 0, 1).
    float a = (packed & 0xFF) * 2 * float(M_PI) / 255, b = ((packed >> 8) & 0xFF) * 2 * float(M_PI) / 255;
    return vec(sinf(a) * cosf(b), -sinf(a) * sinf(b), cosf(a));
}

const char *md3mounttag(int tag) {
    static const char *const names[3] = {"tag_weapon", "tag_shield", "tag_powerup"};
    return tag >= 0 && tag < 3 ? names[tag] : nullptr;
}

bool md3meshgroup::readbytes(const unsigned char *data, size_t len, const char *&why) {
    why = nullptr;
    // Leaving here with why still null is how the caller tells a bad header from damage further
    // in.
    if (!data || len < MD3HEADERLEN || memcmp(data, "IDP3", 4) || getint(data + 4) != 15) return false;
    int32_t numfr = getint(data + 76), ntags = getint(data + 80), nsurfaces = getint(data + 84),
            ofstags = getint(data + 96), ofssurfaces = getint(data + 100);
    // The counts are bounded before they are multiplied, which keeps the products below small
    // enough for their types.
    if (numfr < 1 || numfr > MD3MAXFRAMES) {
        why = "the frame count is out of range";
        return false;
    }
    if (ntags < 0 || ntags > MD3MAXTAGS) {
        why = "the tag count is out of range";
        return false;
    }
    if (nsurfaces < 0 || nsurfaces > MD3MAXSURFACES) {
        why = "the surface count is out of range";
        return false;
    }
    if (ntags && !inside(ofstags, int64_t(numfr) * ntags, MD3TAGLEN, len)) {
        why = "the tags run past the end of the file";
        return false;
    }
    // Checks the twelve floats after each tag's name, in every frame, since one NaN or infinity
    // would spread through the transform of anything hung at that tag.
    for (int64_t k = 0; k < int64_t(numfr) * ntags; k++) {
        const unsigned char *t = data + ofstags + k * MD3TAGLEN + MD3NAMELEN;
        for (int j = 0; j < 12; j++)
            if (!std::isfinite(getfloat(t + 4 * j))) {
                why = "a tag's origin or axes are not numbers";
                return false;
            }
    }

    // Every surface is checked before anything is made, so a refused file leaves the group empty.
    int64_t start = ofssurfaces, total = 0;
    for (int s = 0; s < nsurfaces; s++) {
        if (!inside(start, 1, MD3SURFACELEN, len)) {
            why = "a surface starts past the end of the file";
            return false;
        }
        const unsigned char *h = data + start;
        int32_t nverts = getint(h + 80), ntris = getint(h + 84), ofstris = getint(h + 88),
                ofstc = getint(h + 96), ofsverts = getint(h + 100), ofsend = getint(h + 104);
        if (nverts < 0 || nverts > MD3MAXVERTS) {
            why = "a surface's vertex count is out of range";
            return false;
        }
        // The sum runs over all surfaces, so many modest ones are refused as well as one huge one.
        // A surface of 50,000 vertices in 100 frames makes 5,000,000 records, above the limit of
        // 4,194,304.
        total += int64_t(numfr) * nverts;
        if (total > MD3MAXFRAMEVERTS) {
            why = "there are too many vertices over all frames";
            return false;
        }
        // Offsets inside a surface count from that surface's start, not from the start of the
        // file.
        if (ntris < 0 || !inside(start + ofstris, ntris, 12, len)) {
            why = "a surface's triangles run past the end of the file";
            return false;
        }
        if (!inside(start + ofstc, nverts, 8, len)) {
            why = "a surface's texture coordinates run past the end of the file";
            return false;
        }
        if (!inside(start + ofsverts, int64_t(numfr) * nverts, 8, len)) {
            why = "a surface's vertices run past the end of the file";
            return false;
        }
        // Drawing and the collision code index vertices by these numbers unchecked. The test also
        // makes the later narrowing to 16 bits lossless, as the largest number that passes is
        // 65535; a surface without vertices can have no triangles.
        for (int64_t k = 0; k < 3 * int64_t(ntris); k++) {
            int32_t v = getint(data + start + ofstris + 4 * k);
            if (v < 0 || v >= nverts) {
                why = "a triangle names a vertex past the vertex count";
                return false;
            }
        }
        // An end offset that does not pass the header would read the same surface again.
        if (s + 1 < nsurfaces && ofsend < MD3SURFACELEN) {
            why = "a surface's end offset does not pass its header";
            return false;
        }
        // The last surface's end offset is added too, but nothing is read from there, so its value
        // does not matter.
        start += ofsend;
    }

    // No check can fail from here on, so the group is filled without any undoing.
    numframes = numfr;
    numtags = ntags;
    if (ntags) {
        tags = new meshtag[size_t(numfr) * ntags];
        // Tags lie frame after frame: with 3 tags, tag 1 of frame 2 is entry 2 * 3 + 1 = 7.
        // Entries below ntags are therefore the first frame's.
        for (int k = 0; k < numfr * ntags; k++) {
            const unsigned char *t = data + ofstags + int64_t(k) * MD3TAGLEN;
            meshtag &tag = tags[k];
            // Only the first frame's tags are looked up by name.
            if (k < ntags && t[0]) tag.name = fieldname(t);
            const unsigned char *f = t + MD3NAMELEN;
            auto at = [&](int i) { return getfloat(f + 4 * i); };
            // The engine's y runs the other way: mirrored on both sides of the axes.
            tag.origin = vec(at(0), -at(1), at(2));
            tag.axis1 = vec(at(3), -at(4), at(5));
            // This is the y axis itself, so its y is negated twice and keeps its sign while x and
            // z flip. An unrotated tag thus stays unrotated: (0, 1, 0) comes out as (0, 1, 0).
            tag.axis2 = vec(-at(6), at(7), -at(8));
            tag.axis3 = vec(at(9), -at(10), at(11));
        }
    }
    start = ofssurfaces;
    for (int s = 0; s < nsurfaces; s++) {
        const unsigned char *h = data + start;
        int32_t nverts = getint(h + 80), ntris = getint(h + 84), ofstris = getint(h + 88),
                ofstc = getint(h + 96), ofsverts = getint(h + 100), ofsend = getint(h + 104);
        // The group owns the mesh once it is added, and its destructor deletes it.
        modelmesh *m = new modelmesh;
        m->group = this;
        m->name = fieldname(h + 4);
        m->numverts = nverts;
        m->numtris = ntris;
        m->tris = new unsigned short[size_t(ntris) * 3];
        for (int k = 0; k < 3 * ntris; k++) m->tris[k] = (unsigned short)getint(h + ofstris + 4 * k);
        m->tcverts = new float[size_t(nverts) * 2];
        for (int k = 0; k < 2 * nverts; k++) m->tcverts[k] = getfloat(h + ofstc + 4 * k);
        m->verts = new float[size_t(numfr) * nverts * 6];
        // Vertices lie frame after frame, nverts to a frame, and each becomes six floats: the
        // normal, then the position.
        for (int64_t k = 0; k < int64_t(numfr) * nverts; k++) {
            const unsigned char *p = h + ofsverts + 8 * k;
            vec n = md3normal(uint16_t(getshort(p + 6)));
            float *v = &m->verts[k * 6];
            v[0] = n.x, v[1] = n.y, v[2] = n.z;
            // Positions are stored in 64ths of a unit, so 96 becomes 1.5.
            v[3] = getshort(p) / 64.0f;
            v[4] = -getshort(p + 2) / 64.0f;
            v[5] = getshort(p + 4) / 64.0f;
        }
        meshes.add(m);
        start += ofsend;
    }
    return true;
}

bool md3meshgroup::readfile(const char *path) { return readmeshfile(*this, path, "md3", "md3: corrupted header"); }

meshgroup *md3::openmeshfile(const char *path) { return openmeshgroup<md3meshgroup>(path); }

bool md3::defaultpart() {
    fixedstring path, parentpath, parent;
    if (!modelfilepath(path, name, "tris.md3")) return false;
    modelparentfolder(parent, name);
    vertpart *p = new vertpart(this, parts.length());
    parts.add(p);
    fixedstring shown;
    // A copy is kept for the skins because lookupmeshfile takes a writable path and may change it.
    copystring(shown, path);
    p->meshes = lookupmeshfile(path, this);
    // A model without its own mesh can borrow the parent folder's.
    if (!p->meshes && parent[0] && modelfilepath(parentpath, parent, "tris.md3")) p->meshes = lookupmeshfile(parentpath, this);
    if (!p->meshes) {
        // Taken off the list before it is deleted, so a failed load leaves no dangling part for
        // the model's destructor.
        parts.pop();
        delete p;
        return false;
    }
    addfolderskins(*p, name, parent, shown);
    return true;
}

bool md3::loadfiles() {
    if (loaded) return true;
    fixedstring cfg;
    if (!modelfilepath(md3dir, name, nullptr) || !modelfilepath(cfg, name, "md3.cfg")) return false;
    // The previous value is put back afterwards, so a load started while another md3.cfg runs
    // leaves that model current again.
    vertmodel *outer = md3underload;
    md3underload = this;
    bool ran = runcfgfile(cfg);
    md3underload = outer;
    // Parts made by the md3.cfg must all have meshes or the load fails. A missing file, or one
    // that adds no parts, leads to the default part instead.
    if (ran && !parts.empty()) {
        for (int i = 0; i < parts.length(); i++)
            if (!parts[i]->meshes) return false;
    } else if (!defaultpart()) return false;
    for (int i = 0; i < parts.length(); i++) {
        // Only the first part takes the model's offset; adding it to linked parts as well would
        // shift them twice. Its y is negated to match the mirrored vertices.
        vec t = i == 0 ? vec(translate.x, -translate.y, translate.z) : vec();
        // A quarter is built into every md3's scale, so a model scale of 2 reaches the vertices as
        // 0.5.
        parts[i]->meshes = scaledmeshes(parts[i]->meshes, scale * 0.25f, t);
    }
    // Set last, because drawparts takes it to mean that the parts are complete.
    loaded = true;
    return true;
}

void md3::growbox(int frame, vec &centre, vec &half, modelmount &attached) {
    (void)centre;
    if (!attached.m) return;
    vec bc, br;
    if (frame == 0) attached.m->cachedbox(bc, br);
    else attached.m->framebox(frame, bc, br);
    // The attachment can point anywhere around the body, so its largest half extent widens x and y
    // alike. Half extents of (3, 5, 4) give m = 5 and add 10 to each; the height stays as it was.
    float m = br.x > br.y ? br.x : br.y;
    if (br.z > m) m = br.z;
    half.x += 2 * m;
    half.y += 2 * m;
}

// The first part whose group has the tag, and the tag's number there; none when no part has it.
static vertpart *parttagged(vertmodel &m, const char *tagname, int &index) {
    for (int i = 0; i < m.parts.length(); i++) {
        const meshgroup *g = m.parts[i]->meshes;
        if (!g || !g->tags) continue;
        for (int t = 0; t < g->numtags; t++)
            if (g->tags[t].name && !strcmp(g->tags[t].name, tagname)) {
                index = t;
                return m.parts[i];
            }
    }
    return nullptr;
}

void md3::drawparts(int anim, int varseed, float speed, int basetime, float pitch, const vec &axis, dynent *d,
                    modelmount *attached, const vec &lightdir, const vec &campos, const float *fogplane) {
    if (!loaded || parts.empty()) return;
    // The list ends at the first entry without a name.
    if (attached)
        for (int i = 0; attached[i].name; i++) {
            model *am = attached[i].m;
            const char *tagname = md3mounttag(attached[i].tag);
            // Only vertex models have a part to hang at a tag; a body carrying itself would never end.
            if (!am || am == this || !tagname || (am->modelkind() != 1 && am->modelkind() != 2)) continue;
            // The cast relies on the kind test above, which lets only md2 and md3 models through.
            vertmodel *a = static_cast<vertmodel *>(am);
            if (!a->loaded || a->parts.empty()) continue;
            int t = 0;
            vertpart *p = parttagged(*this, tagname, t);
            if (!p) continue;
            while (p->links.length() <= t) p->links.add();
            // Links are indexed by tag number, so the list was first grown to hold entry t. The
            // reference is taken after that, since growing may move the entries.
            partlink &l = p->links[t];
            l.part = a->parts[0];
            l.anim = attached[i].anim;
            l.basetime = attached[i].basetime;
            // Numbers the attachment after the body's own parts: with 3 parts, the second
            // attachment gets 3 + 1 = 4, so no two share an index.
            a->parts[0]->index = parts.length() + i;
        }
    // Only the first part is drawn directly; the others are reached through links.
    if (screensurface) drawpart(*parts[0], anim, varseed, speed, basetime, pitch, axis, d, lightdir, campos, fogplane);
    if (!attached) return;
    for (int i = 0; attached[i].name; i++) {
        const char *tagname = md3mounttag(attached[i].tag);
        int t = 0;
        vertpart *p = tagname ? parttagged(*this, tagname, t) : nullptr;
        // The model is shared by all its instances, so a link left behind would show this one's
        // weapon on the next body drawn. An attachment skipped above may never have grown the
        // list, hence the length test.
        if (p && t < p->links.length()) p->links[t] = partlink();
    }
}
