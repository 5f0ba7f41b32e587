// Map-model slots and the commands of model configuration scripts: general settings, md2 and md3
// parts, links and animation ranges; animation names, the name-pattern matcher and the skin search.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../core/engine.h"
#include "../render/render.h"
#include "md2.h"
#include "models.h"
#include "vertmodel.h"

// Fills in a model while its configuration script runs: each command parses its arguments and
// writes into whichever model the pointers modelunderload, md2underload or md3underload name at
// that moment. The md3 part commands depend on order, since md3load appends a part and the
// animation, pitch and skin commands then act on the last one, while md3link addresses parts by
// number. Names reach their targets through matchnamepattern for animations and plain comparison
// for meshes and tags. A separate group of commands keeps the numbered map-model slots. An
// animation's number is its position in this table, so the order of the names matters.
const char *const animnames[NUMANIMS] = {
    "dead", "dying", "idle", "forward", "backward", "left", "right", "punch", "shoot", "pain", "jump", "sink", "swim",
    "edit", "lag", "taunt", "win", "lose", "gun shoot", "gun idle", "vwep", "shield", "powerup", "mapmodel", "trigger"};

// Null means no md3 is being loaded; the md3 commands that need a model test it before touching
// any part.
vertmodel *md3underload = nullptr;
// Folder that md3load and md3texture put in front of the file names given by a script.
fixedstring md3dir = "";

// --- map-model slots ---

growarray<mapmodelslot> mapmodelslots;

// A slot's number is its position in the list, so the order of these commands in a script decides
// which number refers to which model. A name longer than the slot's buffer is cut to fit.
static void addmapmodelslot(const char *name, int texture) {
    mapmodelslot &s = mapmodelslots.add();
    copystring(s.name, name, sizeof(s.name));
    s.texture = texture;
    s.m = nullptr;
}

static void mmodel(char *name, int *texture) { addmapmodelslot(name, *texture); }
COMMAND(mmodel, "si");

// Takes five arguments so that name and texture land in the right places, but radius, height and
// shadow have no effect; the slot equals one made by mmodel.
static void mapmodel(int *radius, int *height, int *texture, char *name, char *shadow) {
    (void)radius, (void)height, (void)shadow;
    addmapmodelslot(name, *texture);
}
COMMAND(mapmodel, "iiiss");

// Numbering starts again at 0 with the next slot added.
static void mapmodelreset() { mapmodelslots.setsize(0); }
COMMAND(mapmodelreset, "");

// The pointer leads into the growing list itself, so it should be used at once and not kept across
// a command that adds or resets slots.
mapmodelslot *mapmodelat(int index) { return mapmodelslots.inrange(index) ? &mapmodelslots[index] : nullptr; }

const char *mapmodelname(int slot) {
    mapmodelslot *s = mapmodelat(slot);
    return s ? s->name : nullptr;
}

// --- names ---

bool matchnamepattern(const char *name, const char *pattern) {
    // Each round tries one alternative between bars against the whole name. With "dead|gun *" and
    // the name "gun shoot", "dead" fails at its first letter, then "gun " matches literally and
    // the star takes "shoot".
    for (const char *alt = pattern;;) {
        const char *end = strchr(alt, '|');
        if (!end) end = alt + strlen(alt);
        const char *n = name, *p = alt;
        bool ok = true;
        for (; p < end; p++) {
            if (*p == '*') {
                // A star needs at least one character that is not a space, so "idle*" does not
                // match "idle", and "*" alone matches "idle" but not "gun shoot". It takes the
                // whole word without backing up, so "*e" cannot match "idle" either.
                if (!*n || isspace((unsigned char)*n)) {
                    ok = false;
                    break;
                }
                while (*n && !isspace((unsigned char)*n)) n++;
            } else if (*n == *p) {
                // The name pointer cannot run past its end: a pattern character before the bar is
                // never the terminator, so it differs from the name's terminator and the round
                // fails.
                n++;
            } else {
                ok = false;
                break;
            }
        }
        // The name must be used up as well as the alternative, which keeps "gun" from matching
        // "gun idle".
        if (ok && !*n) return true;
        if (!*end) return false;
        alt = end + 1;
    }
}

static gltexture *modeltexture(const char *path) { return gettexture(path, 0, true, false); }

// The .jpg then the .png of one formatted path; none when neither loads. A path that had to be cut
// names some other file, so it is not tried at all.
static gltexture *tryskinfile(const char *prefix, const char *folder, const char *file) {
    fixedstring path;
    int n = snprintf(path, sizeof(path), "%spackages/models/%s/%s.jpg", prefix, folder, file);
    if (n < 0 || n >= int(sizeof(path))) return nullptr;
    gltexture *t = modeltexture(path);
    // A texture that failed to load comes back as fallbacktexture, not as null, so that is what is
    // compared here; this function turns it into null for its callers.
    if (t != fallbacktexture) return t;
    // n is the length of the whole path, so the last three characters are the "jpg" of the
    // extension. The replacement is equally long, which leaves the terminator in place and needs
    // no second length check.
    memcpy(path + n - 3, "png", 3);
    t = modeltexture(path);
    return t != fallbacktexture ? t : nullptr;
}

static gltexture *findskinfile(const char *prefix, const char *name, const char *parent, const char *file) {
    // Both formats are tried in the model's own folder before the parent's, so an own skin.png
    // wins over a parent's skin.jpg.
    gltexture *t = tryskinfile(prefix, name, file);
    if (!t) t = tryskinfile(prefix, parent, file);
    return t;
}

void findmodelskins(const char *name, const char *parent, gltexture *&skin, gltexture *&masks) {
    // Both outputs are set on every way out, with fallbacktexture standing for a file not found.
    // Masks are searched for only once a skin exists, and may come from a different folder than
    // the skin did.
    masks = fallbacktexture;
    gltexture *s = findskinfile("", name, parent, "skin");
    skin = s ? s : fallbacktexture;
    if (!s) return;
    // Without shaders the prefix goes in front of the path, so the masks are requested under a
    // different texture name than the plain file.
    gltexture *m = findskinfile(shaderpath ? "" : "<ffmask:25>", name, parent, "masks");
    if (m) masks = m;
}

// --- general model settings ---

static bool checkmodel() {
    // Guard for the general settings: they dereference modelunderload only after this has returned
    // true, and otherwise leave everything unchanged after one console line.
    if (modelunderload) return true;
    consoleprint("not loading a model");
    return false;
}

// A percentage: p / 100 above 0, 0 below, the default at 0.
static float percent(int p, float def) { return p > 0 ? p / 100.0f : (p < 0 ? 0 : def); }

// Keeps NaN and infinities from a script out of the model, where they would spread through later
// arithmetic.
static float finiteor0(float v) { return std::isfinite(v) ? v : 0; }

static void mdlcullface(int *on) {
    if (checkmodel()) modelunderload->cullface = *on != 0;
}
COMMAND(mdlcullface, "i");

static void mdlcollide(int *on) {
    if (checkmodel()) modelunderload->collide = *on != 0;
}
COMMAND(mdlcollide, "i");

static void mdlellipsecollide(int *on) {
    if (checkmodel()) modelunderload->ellipsecollide = *on != 0;
}
COMMAND(mdlellipsecollide, "i");

static void mdlshadow(int *on) {
    if (checkmodel()) modelunderload->shadow = *on != 0;
}
COMMAND(mdlshadow, "i");

// Since 0 selects the default, a negative value is the way to ask for none: 50 gives 0.5, 0 gives
// 1.0 and -1 gives 0. The ambient and glow commands follow the same rule with other defaults.
static void mdlspec(int *p) {
    if (checkmodel()) modelunderload->assignspec(percent(*p, 1.0f));
}
COMMAND(mdlspec, "i");

static void mdlambient(int *p) {
    if (checkmodel()) modelunderload->assignambient(percent(*p, 0.3f));
}
COMMAND(mdlambient, "i");

static void mdlglow(int *p) {
    if (checkmodel()) modelunderload->assignglow(percent(*p, 3.0f));
}
COMMAND(mdlglow, "i");

static void mdlalphatest(float *v) {
    // The finite test comes before the clamp, so an infinite threshold turns into 0, not 1.
    if (checkmodel()) modelunderload->assignalphatest(clampval(finiteor0(*v), 0.0f, 1.0f));
}
COMMAND(mdlalphatest, "f");

static void mdlalphablend(int *on) {
    if (checkmodel()) modelunderload->assignalphablend(*on != 0);
}
COMMAND(mdlalphablend, "i");

static void mdlenvmap(int *envmapmax, int *envmapmin, char *name) {
    if (!checkmodel()) return;
    // An empty name passes a null cube along with the range. The script gives the maximum first,
    // whereas assignenvmap takes the minimum first.
    gltexture *cube = *name ? fetchenvmap(name, true, true) : nullptr;
    modelunderload->assignenvmap(float(*envmapmin), float(*envmapmax), cube);
}
COMMAND(mdlenvmap, "iis");

static void mdltranslucent(float *v) {
    if (checkmodel()) modelunderload->assigntranslucency(finiteor0(*v));
}
COMMAND(mdltranslucent, "f");

static void mdlfullbright(float *v) {
    if (checkmodel()) modelunderload->assignfullbright(finiteor0(*v));
}
COMMAND(mdlfullbright, "f");

static void mdlshader(char *name) {
    if (checkmodel()) modelunderload->assignshader(findshader(name));
}
COMMAND(mdlshader, "s");

static void mdlspin(float *v) {
    if (checkmodel()) modelunderload->spin = finiteor0(*v);
}
COMMAND(mdlspin, "f");

// 150 gives 1.5 and 0 gives the normal size of 1.0; a negative value gives a scale of 0.
static void mdlscale(int *p) {
    if (checkmodel()) modelunderload->scale = percent(*p, 1.0f);
}
COMMAND(mdlscale, "i");

static void mdltrans(float *x, float *y, float *z) {
    if (checkmodel()) modelunderload->translate = vec(finiteor0(*x), finiteor0(*y), finiteor0(*z));
}
COMMAND(mdltrans, "fff");

static void mdlbb(float *radius, float *height, float *eyeheight) {
    if (!checkmodel()) return;
    modelunderload->collideradius = finiteor0(*radius);
    modelunderload->collideheight = finiteor0(*height);
    modelunderload->eyeheight = finiteor0(*eyeheight);
}
COMMAND(mdlbb, "fff");

static void mdlname() {
    if (checkmodel()) resultstring(modelunderload->name);
}
COMMAND(mdlname, "");

// --- md2 and md3 parts ---

static const char notmd2[] = "not loading an md2", notmd3[] = "not loading an md3";

// The last part of the model, or none after the line.
static vertpart *lastpart(vertmodel *m, const char *message) {
    // A model without parts is treated like no model at all, so callers need just one null test
    // and print nothing more themselves.
    if (!m || m->parts.empty()) {
        consoleprint("%s", message);
        return nullptr;
    }
    return m->parts.last();
}

static void setpitch(vertpart *p, float scale, float offset, float minimum, float maximum) {
    if (!p) return;
    p->pitchscale = scale;
    p->pitchoffset = offset;
    // Two zeros mean that no limits were given, and the range then follows the scale: 0.5 gives
    // -180 to 180. If just one of them is zero, both are taken as they stand, so 0 and 45 is a
    // real range.
    if (minimum == 0 && maximum == 0) {
        p->pitchmin = -360 * scale;
        p->pitchmax = 360 * scale;
    } else {
        p->pitchmin = minimum;
        p->pitchmax = maximum;
    }
}

static void md2pitch(float *scale, float *offset, float *minimum, float *maximum) {
    setpitch(lastpart(md2underload, notmd2), *scale, *offset, *minimum, *maximum);
}
COMMAND(md2pitch, "ffff");

static void md3pitch(float *scale, float *offset, float *minimum, float *maximum) {
    setpitch(lastpart(md3underload, notmd3), *scale, *offset, *minimum, *maximum);
}
COMMAND(md3pitch, "ffff");

static void addanimrange(vertmodel *m, const char *message, const char *pattern, int frame, int range, float speed,
                         int priority) {
    vertpart *p = lastpart(m, message);
    if (!p) return;
    // One place for each entry of animnames, so even a pattern matching every name fits.
    int ids[NUMANIMS], count = 0;
    for (int i = 0; i < NUMANIMS; i++)
        if (matchnamepattern(animnames[i], pattern)) ids[count++] = i;
    if (!count) {
        consoleprint("could not find animation %s", pattern);
        return;
    }
    // A part whose mesh failed to load counts as having no frames, which makes the check below
    // refuse every range for it.
    int numframes = p->meshes ? p->meshes->numframes : 0;
    // Each matching animation gets its own copy of the range. With 40 frames, frame 30 and range
    // 10 end exactly at 40 and are accepted, while range 11 is refused. The test does not depend
    // on the animation, so a bad range prints once per match.
    for (int k = 0; k < count; k++) {
        // Frame and range come from a script: their sum is taken wide so it cannot wrap past the check.
        if (range <= 0 || frame < 0 || int64_t(frame) + range > numframes) {
            consoleprint("invalid frame %d, range %d in model %s", frame, range, m->name);
            continue;
        }
        // The table is made when the first valid range arrives, so a null anims means that the
        // part has none.
        if (!p->anims) p->anims = new growarray<animrange>[NUMANIMS];
        // Ranges are appended, so repeating a command for the same animation adds another entry
        // and leaves the earlier one in place.
        animrange &a = p->anims[ids[k]].add();
        a.frame = frame;
        a.range = range;
        a.speed = speed;
        a.priority = priority;
    }
}

static void md2anim(char *pattern, int *frame, int *range, float *speed, int *priority) {
    addanimrange(md2underload, notmd2, pattern, *frame, *range, *speed, *priority);
}
COMMAND(md2anim, "siifi");

static void md3anim(char *pattern, int *frame, int *range, float *speed, int *priority) {
    addanimrange(md3underload, notmd3, pattern, *frame, *range, *speed, *priority);
}
COMMAND(md3anim, "siifi");

static void md3load(char *file) {
    if (!md3underload) {
        consoleprint("%s", notmd3);
        return;
    }
    fixedstring path;
    int n = snprintf(path, sizeof(path), "%s/%s", md3dir, file);
    vertmodel &m = *md3underload;
    // The part is added before its file is tried and stays even if that fails. Parts loaded later
    // therefore keep the numbers that md3link counts on, and code using a part must allow for null
    // meshes.
    vertpart *p = new vertpart(&m, m.parts.length());
    m.parts.add(p);
    // A cut path names some other file.
    meshgroup *g = n >= 0 && n < int(sizeof(path)) ? lookupmeshfile(path, &m) : nullptr;
    if (!g) {
        consoleprint("could not load %s", path);
        return;
    }
    p->meshes = g;
    // Skins run parallel to meshes, one for each in the same order; md3meshes relies on this when
    // it pairs them by index.
    for (int i = 0; i < g->meshes.length(); i++) p->skins.add(modelskin(p));
}
COMMAND(md3load, "s");

static void md3link(int *parent, int *child, char *tagname) {
    if (!md3underload) {
        consoleprint("%s", notmd3);
        return;
    }
    vertmodel &m = *md3underload;
    // Parts are numbered from 0 in the order of the md3load commands, so both must have been
    // loaded before they can be linked.
    if (!m.parts.inrange(*parent) || !m.parts.inrange(*child)) {
        consoleprint("no models loaded to link");
        return;
    }
    vertpart &p = *m.parts[*parent];
    const meshgroup *g = p.meshes;
    int found = -1;
    // The first tag with the given name wins. A parent without meshes, tags or frames falls
    // through to the message below with found still -1.
    if (g && g->tags && g->numframes > 0)
        for (int i = 0; i < g->numtags; i++)
            if (g->tags[i].name && !strcmp(g->tags[i].name, tagname)) {
                found = i;
                break;
            }
    if (found < 0) {
        consoleprint("could not link model %s", m.name);
        return;
    }
    while (p.links.length() <= found) p.links.add();
    // The links list is indexed by tag number: if tag 2 is found and the list is empty, three
    // entries are added and the last takes the child. Linking the same tag again replaces the
    // earlier child.
    partlink &l = p.links[found];
    l.part = m.parts[*child];
    l.anim = -1;
    l.basetime = 0;
}
COMMAND(md3link, "iis");

// Calls f on every skin of the last md3 part whose mesh the name selects ("*": all of them).
template <class F> static void md3meshes(const char *meshname, F f) {
    vertpart *p = lastpart(md3underload, notmd3);
    // A part whose load failed is skipped without a message, as md3load has already printed one.
    if (!p || !p->meshes) return;
    const growarray<modelmesh *> &meshes = p->meshes->meshes;
    // A mesh without a name can be reached only by "*", and a name that matches nothing changes
    // nothing and prints nothing.
    for (int i = 0; i < meshes.length() && i < p->skins.length(); i++)
        if (!strcmp(meshname, "*") || (meshes[i]->name && !strcmp(meshes[i]->name, meshname)))
            f(*meshes[i], p->skins[i]);
}

static gltexture *md3texture(const char *prefix, const char *file) {
    fixedstring path;
    formatstr(path, "%s%s/%s", prefix, md3dir, file);
    return modeltexture(path);
}

static void md3skin(char *meshname, char *skin, char *masks, float *envmapmax, float *envmapmin) {
    md3meshes(meshname, [&](modelmesh &, modelskin &s) {
        s.tex = md3texture("", skin);
        // Empty masks leave the skin's masks and its environment map range as they were, so the
        // last two arguments count only together with a masks file.
        if (*masks) {
            s.masks = md3texture(shaderpath ? "" : "<ffmask:25>", masks);
            s.envmapmax = finiteor0(*envmapmax);
            s.envmapmin = finiteor0(*envmapmin);
        }
    });
}
COMMAND(md3skin, "sssff");

static void md3spec(char *meshname, int *p) {
    float v = percent(*p, 1.0f);
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.spec = v; });
}
COMMAND(md3spec, "si");

static void md3ambient(char *meshname, int *p) {
    float v = percent(*p, 0.3f);
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.ambient = v; });
}
COMMAND(md3ambient, "si");

static void md3glow(char *meshname, int *p) {
    float v = percent(*p, 3.0f);
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.glow = v; });
}
COMMAND(md3glow, "si");

static void md3alphatest(char *meshname, float *v) {
    float t = clampval(finiteor0(*v), 0.0f, 1.0f);
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.alphatest = t; });
}
COMMAND(md3alphatest, "sf");

static void md3alphablend(char *meshname, int *on) {
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.alphablend = *on != 0; });
}
COMMAND(md3alphablend, "si");

static void md3envmap(char *meshname, char *name) {
    // Fetched once, before any mesh is selected, so the chosen skins share one cube.
    gltexture *cube = fetchenvmap(name, true, true);
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.envmap = cube; });
}
COMMAND(md3envmap, "ss");

static void md3translucent(char *meshname, float *v) {
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.translucency = finiteor0(*v); });
}
COMMAND(md3translucent, "sf");

static void md3fullbright(char *meshname, float *v) {
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.fullbright = finiteor0(*v); });
}
COMMAND(md3fullbright, "sf");

static void md3shader(char *meshname, char *name) {
    shaderentry *sh = findshader(name);
    md3meshes(meshname, [&](modelmesh &, modelskin &s) { s.shader = sh; });
}
COMMAND(md3shader, "ss");

static void md3scroll(char *meshname, float *u, float *v) {
    // Scrolling is stored only when shaders are off; otherwise the command ends here, without even
    // the message about a missing md3.
    if (shaderpath) return;
    md3meshes(meshname, [&](modelmesh &, modelskin &s) {
        s.scrollu = finiteor0(*u);
        s.scrollv = finiteor0(*v);
    });
}
COMMAND(md3scroll, "sff");

static vec cross(const vec &a, const vec &b) {
    return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Per-frame tangents and bitangent signs of a mesh, from its positions, normals and texture coordinates.
static void computetangents(modelmesh &m, int numframes) {
    // A mesh that already has tangents is left alone, so several md3bumpmap commands on one mesh
    // cost a single pass and do not allocate twice.
    if (m.bumpverts || !m.verts || !m.tcverts || numframes <= 0 || m.numverts <= 0) return;
    m.bumpverts = new float[size_t(numframes) * m.numverts * 4];
    growarray<vec> tangents, bitangents;
    for (int v = 0; v < m.numverts; v++) {
        tangents.add();
        bitangents.add();
    }
    for (int f = 0; f < numframes; f++) {
        // The sums are per frame, so they restart from zero while the arrays themselves are
        // reused.
        for (int v = 0; v < m.numverts; v++) tangents[v] = bitangents[v] = vec();
        for (int t = 0; t < m.numtris; t++) {
            const unsigned short *idx = m.tris + t * 3;
            // Indices come from the mesh data, and one beyond the vertex count would read and
            // write outside the arrays; such a triangle contributes nothing.
            if (idx[0] >= m.numverts || idx[1] >= m.numverts || idx[2] >= m.numverts) continue;
            // A vertex holds its normal in the first three floats and its position in the next
            // three, hence the offset. Texture coordinates are two floats per vertex and shared by
            // all frames.
            const float *p0 = m.vertex(f, idx[0]) + 3, *p1 = m.vertex(f, idx[1]) + 3, *p2 = m.vertex(f, idx[2]) + 3;
            const float *t0 = m.tcverts + idx[0] * 2, *t1 = m.tcverts + idx[1] * 2, *t2 = m.tcverts + idx[2] * 2;
            vec e1(p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]), e2(p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]);
            float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
            // Solves for the directions in which the two texture axes run along the triangle. With
            // e1 = (2,0,0) for a step of (1,0) in the texture and e2 = (0,3,0) for (0,1), det is
            // 1, the tangent (2,0,0) and the bitangent (0,3,0).
            float det = du1 * dv2 - dv1 * du2, s = det != 0 ? 1 / det : 0;
            // A degenerate mapping adds nothing rather than infinities.
            if (!std::isfinite(s)) s = 0;
            vec tv = (e1 * dv2 - e2 * dv1) * s, bv = (e2 * du1 - e1 * du2) * s;
            // Triangles sharing a vertex add up there, which smooths the direction across them.
            for (int k = 0; k < 3; k++) {
                tangents[idx[k]] = tangents[idx[k]] + tv;
                bitangents[idx[k]] = bitangents[idx[k]] + bv;
            }
        }
        for (int v = 0; v < m.numverts; v++) {
            const float *nv = m.vertex(f, v);
            vec n(nv[0], nv[1], nv[2]), t = tangents[v];
            // Removes the part of the tangent along the normal, which works for normals of unit
            // length: n = (0,0,1) and t = (3,0,4) leave (3,0,0), scaled to (1,0,0) below.
            vec ortho = t - n * n.dot(t);
            float len = ortho.magnitude();
            // A vertex without a usable tangent keeps a zero one: no NaN reaches the shaders.
            ortho = len > 0 && std::isfinite(len) ? ortho * (1 / len) : vec();
            // Four floats per vertex, frame after frame: with 100 vertices, vertex 5 of frame 1
            // starts at (100 + 5) * 4 = 420.
            float *out = m.bumpverts + (size_t(f) * m.numverts + v) * 4;
            out[0] = ortho.x;
            out[1] = ortho.y;
            out[2] = ortho.z;
            // The sign records whether the texture is mirrored, so the bitangent can be rebuilt
            // from normal and tangent. Using t before it was straightened is fine, because its
            // part along the normal vanishes in the cross product.
            out[3] = cross(n, t).dot(bitangents[v]) < 0 ? -1 : 1;
        }
    }
}

static void md3bumpmap(char *meshname, char *texture, char *normalmap) {
    if (!shaderpath) return;
    gltexture *bump = md3texture("", texture), *normal = md3texture("", normalmap);
    // Looked up directly and not through lastpart, since md3meshes below prints the line about a
    // missing md3 and it would otherwise appear twice.
    vertpart *p = md3underload && !md3underload->parts.empty() ? md3underload->parts.last() : nullptr;
    int numframes = p && p->meshes ? p->meshes->numframes : 0;
    md3meshes(meshname, [&](modelmesh &m, modelskin &s) {
        s.bumptex = bump;
        s.normalmap = normal;
        computetangents(m, numframes);
    });
}
COMMAND(md3bumpmap, "sss");
