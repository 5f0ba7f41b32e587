// Blended poses of vertex models in cached buffers: the vertex layouts, the build of a group's
// buffers (merging the shared vertices of static groups), and the indexed draws of its meshes.
#include "vertdraw.h"

#include <cstdint>
#include <cstring>

#include "../core/engine.h"
#include "../render/glentrypoints.h"
#include "../render/render.h"
#include "../render/worldrender.h"

// Blends poses of a mesh group into interleaved vertex buffers and draws its meshes from them.
// drawmeshes asks the skins for a layout, drops buffers of another layout, takes a slot from the
// pose cache, builds what is missing, blends only when the slot holds another pose, and draws. The
// layouts extend each other, position and texture coordinates, then normal, then tangent, so the
// offsets hold in all of them. Data lives in buffer objects with capvbo and in plain arrays
// without; modelstate remembers what is set up and must be reset when buffers go away.
int vertexstride(bool norms, bool tangents) { return tangents ? 12 : norms ? 8 : 5; }

static inline float lerp(float a, float b, float t) { return a + t * (b - a); }

// Writes position, and normal and tangent if asked, into dst at the given stride. Places 3 and 4
// of each vertex are left alone, because copytexcoords fills them once for every pose.
void blendframes(const modelmesh &m, const frameblend &cur, const frameblend *prev, float fade, bool norms,
                 bool tangents, float *dst) {
    if (!m.verts || m.numverts <= 0) return;
    int stride = vertexstride(norms, tangents);
    int frames = m.group ? m.group->numframes : 1;
    auto clampframe = [&](int f) { return f < 0 ? 0 : f >= frames ? frames - 1 : f; };
    // Converted to size_t first, so the product for a late frame of a large mesh is not computed
    // in int.
    const float *a = m.verts + size_t(clampframe(cur.frame1)) * m.numverts * 6,
                *b = m.verts + size_t(clampframe(cur.frame2)) * m.numverts * 6, *pa = nullptr, *pb = nullptr;
    if (prev) {
        pa = m.verts + size_t(clampframe(prev->frame1)) * m.numverts * 6;
        pb = m.verts + size_t(clampframe(prev->frame2)) * m.numverts * 6;
    }
    const float *ta = nullptr, *tb = nullptr, *tpa = nullptr, *tpb = nullptr;
    if (tangents && m.bumpverts) {
        ta = m.bumpverts + size_t(clampframe(cur.frame1)) * m.numverts * 4;
        tb = m.bumpverts + size_t(clampframe(cur.frame2)) * m.numverts * 4;
        if (prev) {
            tpa = m.bumpverts + size_t(clampframe(prev->frame1)) * m.numverts * 4;
            tpb = m.bumpverts + size_t(clampframe(prev->frame2)) * m.numverts * 4;
        }
    }
    for (int v = 0; v < m.numverts; v++, dst += stride) {
        auto blend = [&](const float *x, const float *y, const float *px, const float *py, int k) {
            float c = lerp(x[k], y[k], cur.t);
            // Fade is the weight of the current pose: 2 before, 6 now and fade 0.25 give 3.
            return prev ? lerp(lerp(px[k], py[k], prev->t), c, fade) : c;
        };
        const float *va = a + v * 6, *vb = b + v * 6, *vpa = pa ? pa + v * 6 : nullptr, *vpb = pb ? pb + v * 6 : nullptr;
        // The source has the normal first and the position from place 3; the buffer has them the
        // other way round.
        for (int k = 0; k < 3; k++) dst[k] = blend(va, vb, vpa, vpb, k + 3);
        if (norms || tangents)
            for (int k = 0; k < 3; k++) dst[5 + k] = blend(va, vb, vpa, vpb, k);
        if (tangents) {
            // A mesh without tangents in a group whose layout has them gets zeros, so no stale
            // data stays in the buffer.
            if (ta) {
                const float *xa = ta + v * 4, *xb = tb + v * 4, *xpa = tpa ? tpa + v * 4 : nullptr,
                            *xpb = tpb ? tpb + v * 4 : nullptr;
                for (int k = 0; k < 3; k++) dst[8 + k] = blend(xa, xb, xpa, xpb, k);
                // Taken unblended from the first frame.
                dst[11] = xa[3];
            } else dst[8] = dst[9] = dst[10] = dst[11] = 0;
        }
    }
}

// Needs the voffset of each mesh, so it runs after the offsets are set. A mesh without coordinates
// is skipped and keeps the zeros the arrays were created with.
static void copytexcoords(const meshgroup &g, float *vdata, int stride) {
    for (int i = 0; i < g.meshes.length(); i++) {
        const modelmesh &m = *g.meshes[i];
        if (!m.tcverts) continue;
        float *dst = vdata + size_t(m.voffset) * stride + 3;
        for (int v = 0; v < m.numverts; v++, dst += stride) dst[0] = m.tcverts[2 * v], dst[1] = m.tcverts[2 * v + 1];
    }
}

static void refusegroup(meshgroup &g) {
    // Nothing here clears the flag, and the build and the draw both return early on it, so the
    // message appears once per group.
    g.refused = true;
    consoleprint("model %s has more than %d vertices to draw; it is not drawn", g.name ? g.name : "?", MAXMODELVERTS);
}

// Bits of a float for hashing; both zeros hash alike, since they compare equal.
static uint32_t floathash(float f) {
    if (f == 0) return 0;
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    return u;
}

// Static groups: every corner's record, stored once however many corners and meshes share it.
// The table finds the same record as a search of the whole list would (exact float comparison).
static bool buildstaticverts(meshgroup &g, int stride, growarray<float> &verts, growarray<unsigned short> &elems) {
    int corners = 0;
    for (int i = 0; i < g.meshes.length(); i++) corners += 3 * g.meshes[i]->numtris;
    // A power of two lets a mask replace the remainder, and the table stays at most half full, so
    // a probe always meets an empty slot. 300 corners give 1024 slots.
    int slots = 16;
    while (slots < 2 * corners) slots *= 2;
    int *table = new int[slots];
    // Filling every byte with -1 makes each int -1, the mark of an empty slot.
    memset(table, -1, sizeof(int) * slots);
    bool ok = true;
    float rec[12];
    for (int i = 0; i < g.meshes.length() && ok; i++) {
        modelmesh &m = *g.meshes[i];
        // Only where the mesh's new vertices begin; its indices may also point to vertices stored
        // by earlier meshes, which is why minvert and maxvert are tracked apart.
        m.voffset = g.vlen;
        m.eoffset = elems.length();
        int lo = MAXMODELVERTS, hi = 0;
        for (int c = 0; c < 3 * m.numtris && m.numverts > 0; c++) {
            // A corner that points past the mesh's vertices uses vertex 0 instead of reading
            // outside the array.
            int v = m.tris[c] < m.numverts ? m.tris[c] : 0;
            const float *nv = m.vertex(0, v);
            // The record has the order of the drawn layout, so it can be copied into the buffer as
            // it is.
            rec[0] = nv[3], rec[1] = nv[4], rec[2] = nv[5];
            rec[3] = m.tcverts ? m.tcverts[2 * v] : 0, rec[4] = m.tcverts ? m.tcverts[2 * v + 1] : 0;
            if (stride > 5) rec[5] = nv[0], rec[6] = nv[1], rec[7] = nv[2];
            if (stride > 8) {
                const float *bv = m.bumpverts ? m.bumpverts + size_t(v) * 4 : nullptr;
                for (int k = 0; k < 4; k++) rec[8 + k] = bv ? bv[k] : 0;
            }
            uint32_t h = 2166136261u;
            for (int k = 0; k < stride; k++) h = (h ^ floathash(rec[k])) * 16777619u;
            // Only the low bits choose a slot, so higher bits are folded into them.
            h ^= h >> 15;
            int found = -1;
            for (uint32_t s = h & uint32_t(slots - 1);; s = (s + 1) & uint32_t(slots - 1)) {
                if (table[s] < 0) {
                    // Checked only for a new vertex: a full buffer can still serve corners that
                    // share one.
                    if (g.vlen >= MAXMODELVERTS) {
                        ok = false;
                        break;
                    }
                    table[s] = found = g.vlen++;
                    for (int k = 0; k < stride; k++) verts.add(rec[k]);
                    break;
                }
                const float *o = &verts[table[s] * stride];
                int k = 0;
                while (k < stride && o[k] == rec[k]) k++;
                if (k == stride) {
                    found = table[s];
                    break;
                }
            }
            if (!ok) break;
            // The narrowing relies on the MAXMODELVERTS check above.
            elems.add((unsigned short)found);
            if (found < lo) lo = found;
            if (found > hi) hi = found;
        }
        m.elen = elems.length() - m.eoffset;
        // A mesh without triangles gets the range 0 to 0 rather than a start above its end.
        m.minvert = (unsigned short)(m.elen ? lo : 0);
        m.maxvert = (unsigned short)(m.elen ? hi : 0);
    }
    // A failure breaks out of the loops instead of returning, so the table is freed either way.
    delete[] table;
    return ok;
}

// Gives a slot its vertex storage and, on the group's first build, sets layout, offsets and
// indices. For animated groups the positions are not filled in here; drawmeshes blends them
// afterwards.
bool buildmeshbuffers(meshgroup &g, bool norms, bool tangents, vbocacheentry &e) {
    if (g.refused) return false;
    if (capvbo) {
        if (!e.vbuf) glGenBuffers_(1, &e.vbuf);
        // The indices are shared by all slots, so a further slot needs only its own vertex buffer.
        if (g.ebuf) return true;
    } else if (g.edata) {
        if (e.vdata) return true;
        // Uses the layout the group was built with, since the shared indices and offsets belong to
        // it.
        int stride = vertexstride(g.vnorms, g.vtangents);
        e.vdata = new float[size_t(g.vlen) * stride]();
        copytexcoords(g, e.vdata, stride);
        return true;
    }
    g.vnorms = norms;
    g.vtangents = tangents;
    g.vlen = 0;
    int stride = vertexstride(norms, tangents);
    growarray<unsigned short> elems;
    if (g.numframes < 2) {
        growarray<float> verts;
        if (!buildstaticverts(g, stride, verts, elems)) {
            refusegroup(g);
            return false;
        }
        if (capvbo) {
            glBindBuffer_(GL_ARRAY_BUFFER_ARB, e.vbuf);
            glBufferData_(GL_ARRAY_BUFFER_ARB, sizeof(float) * size_t(g.vlen) * stride, verts.getbuf(), GL_STATIC_DRAW_ARB);
        } else {
            delete[] e.vdata;
            e.vdata = new float[size_t(g.vlen) * stride + 1];
            if (g.vlen) memcpy(e.vdata, verts.getbuf(), sizeof(float) * size_t(g.vlen) * stride);
        }
    } else {
        // Vertices are not merged in animated groups, since two that coincide in one frame may
        // part in another. Each mesh keeps a block of its own: after one of 100 vertices, the next
        // with 50 has indices 100 to 149.
        for (int i = 0; i < g.meshes.length(); i++) {
            modelmesh &m = *g.meshes[i];
            if (g.vlen + m.numverts > MAXMODELVERTS) {
                refusegroup(g);
                return false;
            }
            m.voffset = g.vlen;
            m.eoffset = elems.length();
            for (int c = 0; c < 3 * m.numtris; c++)
                elems.add((unsigned short)((m.tris[c] < m.numverts ? m.tris[c] : 0) + m.voffset));
            m.minvert = (unsigned short)m.voffset;
            m.maxvert = (unsigned short)(m.voffset + (m.numverts > 0 ? m.numverts - 1 : 0));
            m.elen = 3 * m.numtris;
            g.vlen += m.numverts;
        }
        delete[] g.vdata;
        g.vdata = nullptr;
        float *data = new float[size_t(g.vlen) * stride + 1]();
        // With buffer objects one array per group is enough, as each pose is blended there and
        // then uploaded; without them each slot must keep its own.
        if (capvbo) g.vdata = data;
        else {
            delete[] e.vdata;
            e.vdata = data;
        }
        copytexcoords(g, data, stride);
    }
    if (capvbo) {
        glGenBuffers_(1, &g.ebuf);
        glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, g.ebuf);
        glBufferData_(GL_ELEMENT_ARRAY_BUFFER_ARB, sizeof(unsigned short) * elems.length(), elems.getbuf(),
                      GL_STATIC_DRAW_ARB);
        // The new index buffer is still bound, so drawmeshes need not bind it again.
        modelstate.lastebuf = g.ebuf;
    } else {
        delete[] g.edata;
        g.edata = new unsigned short[elems.length() + 1];
        if (elems.length()) memcpy(g.edata, elems.getbuf(), sizeof(unsigned short) * elems.length());
    }
    return true;
}

bool skinbumped(const modelskin &s) { return shaderpath && s.normalmap && bumpmodels; }

// All meshes share one buffer, so a single skin that needs normals or tangents gives them to the
// whole group. Null skins leave the plain layout.
void meshlayout(const meshgroup &g, const modelskin *skins, bool &norms, bool &tangents) {
    norms = tangents = false;
    // Refraction fog raises the number of texture units that must be exceeded before an
    // environment map asks for normals.
    int units = refractpassz && refractfog ? 3 : 2;
    for (int i = 0; i < g.meshes.length() && skins; i++) {
        const modelskin &s = skins[i];
        if (shaderpath || (lightmodels && s.fullbright == 0) ||
            (capcubemap && s.envmapmax > 0 && envmapmodels && maxtmus > units))
            norms = true;
        if (skinbumped(s)) tangents = true;
    }
}

static bool holdsdata(const vbocacheentry &e) { return capvbo ? e.vbuf != 0 : e.vdata != nullptr; }

static bool samepose(const frameblend &a, const frameblend &b) {
    // When both frames are the same, t makes no difference to the pose and is not compared.
    return a.frame1 == b.frame1 && a.frame2 == b.frame2 && (a.frame1 == a.frame2 || a.t == b.t);
}

// Finds a slot that already holds the pose, or names one to overwrite. Matched stays false for a
// slot whose contents must be written anew.
vbocacheentry *posecacheentry(meshgroup &g, const frameblend &cur, const frameblend *prev, float fade, bool &matched) {
    matched = false;
    // A static group has a single pose, always in slot 0; drawmeshes does not blend it, whatever
    // matched says.
    if (g.numframes < 2) return &g.vbocache[0];
    for (vbocacheentry &e : g.vbocache) {
        if (!holdsdata(e) || e.cur.frame1 < 0 || !samepose(e.cur, cur)) continue;
        // A pose without a fade matches only a slot stored without one, marked by a negative
        // prev.frame1.
        if (prev ? e.prev.frame1 >= 0 && samepose(e.prev, *prev) && e.fade == fade : e.prev.frame1 < 0) {
            matched = true;
            return &e;
        }
    }
    for (vbocacheentry &e : g.vbocache)
        if (!holdsdata(e) || e.millis < gamemillis) return &e;
    // When each slot was filled at the present time, the one at index 7 is overwritten again and
    // again.
    return &g.vbocache[7];
}

int drawrangestart(int minvert) {
    if (!mesa_dre_bug) return minvert;
    // With the workaround on, 10 becomes 7, and 2 becomes 0 rather than a negative start. A lower
    // start is still a valid range for the same indices.
    return minvert > 3 ? minvert - 3 : 0;
}

// Drops every buffer of the group, for a rebuild in another layout.
static void releasebuffers(meshgroup &g) {
    for (vbocacheentry &e : g.vbocache) {
        if (e.vbuf && glDeleteBuffers_) glDeleteBuffers_(1, &e.vbuf);
        e.vbuf = 0;
        delete[] e.vdata;
        e.vdata = nullptr;
        // Marks the pose as void, so a later search cannot match a slot whose data is gone.
        e.cur.frame1 = -1;
    }
    if (g.ebuf && glDeleteBuffers_) glDeleteBuffers_(1, &g.ebuf);
    g.ebuf = 0;
    delete[] g.edata;
    g.edata = nullptr;
    // A new buffer may get the name or address of a deleted one; with the old keys kept, its
    // pointers would be taken as already set.
    modelstate.lastvbuf = modelstate.lasttangentarray = modelstate.lastnormalarray = nullptr;
    modelstate.lastebuf = 0;
}

// Switches off the arrays that modelstate says are on, and leaves unit 0 selected. The vertex
// array stays on and the remembered pointers are kept.
void disablemesharrays() {
    if (modelstate.normalarrayson) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
    }
    if (modelstate.tangentarrayon) {
        clientunit(1);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        clientunit(0);
    }
    modelstate.normalarrayson = modelstate.tangentarrayon = false;
}

void drawmeshes(meshgroup &g, const animchoice &choice, const frameblend &cur, const frameblend *prev, float fade,
                modelskin *skins) {
    if (g.refused || !skins) return;
    bool norms, tangents;
    meshlayout(g, skins, norms, tangents);
    // Must come before the slot is chosen, since poses blended in the old stride cannot be drawn
    // in the new one.
    if (norms != g.vnorms || tangents != g.vtangents) releasebuffers(g);
    bool matched = false;
    vbocacheentry *e = posecacheentry(g, cur, prev, fade, matched);
    if (!holdsdata(*e) || (capvbo ? !g.ebuf : !g.edata))
        if (!buildmeshbuffers(g, norms, tangents, *e)) return;
    // Read after the build, which may just have changed the group's layout.
    int stride = vertexstride(g.vnorms, g.vtangents);
    // Only an animated pose not found in the cache is blended; bodies showing the same pose at the
    // same blend share one upload.
    if (g.numframes >= 2 && !matched) {
        e->cur = cur;
        e->prev = prev ? *prev : frameblend();
        e->fade = prev ? fade : 0;
        e->millis = gamemillis;
        float *dst = capvbo ? g.vdata : e->vdata;
        for (int i = 0; i < g.meshes.length(); i++)
            blendframes(*g.meshes[i], cur, prev, fade, g.vnorms, g.vtangents, dst + size_t(g.meshes[i]->voffset) * stride);
        if (capvbo) {
            glBindBuffer_(GL_ARRAY_BUFFER_ARB, e->vbuf);
            glBufferData_(GL_ARRAY_BUFFER_ARB, sizeof(float) * size_t(g.vlen) * stride, g.vdata, GL_STREAM_DRAW_ARB);
        }
    }

    // Identifies the vertex source in both modes, so one comparison tells whether the pointers
    // must be set again.
    const void *key = capvbo ? (const void *)(uintptr_t)e->vbuf : (const void *)e->vdata;
    // With a buffer bound, OpenGL reads pointers as byte offsets into it, hence the null base.
    const char *base = capvbo ? nullptr : reinterpret_cast<const char *>(e->vdata);
    GLsizei bytes = GLsizei(stride * sizeof(float));
    if (capvbo) {
        if (g.ebuf != modelstate.lastebuf) {
            glBindBuffer_(GL_ELEMENT_ARRAY_BUFFER_ARB, g.ebuf);
            modelstate.lastebuf = g.ebuf;
        }
        // The pointer calls below take the buffer bound at that moment, so the binding comes
        // first.
        if (key != modelstate.lastvbuf) glBindBuffer_(GL_ARRAY_BUFFER_ARB, e->vbuf);
    }
    if (key != modelstate.lastvbuf) {
        // A null key means nothing has been set up since the last reset, so the array itself must
        // be enabled as well.
        if (!modelstate.lastvbuf) glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, bytes, base);
    }
    modelstate.lastvbuf = key;

    if (choice.anim & ANIM_NOSKIN) disablemesharrays();
    else if (!modelstate.normalarrayson || modelstate.lastnormalarray != key) {
        // Disabling an array does not forget its pointer, so after a pass without skins the same
        // buffer only needs the arrays enabled.
        bool changed = modelstate.lastnormalarray != key;
        if (g.vnorms || g.vtangents) {
            if (!modelstate.normalarrayson) glEnableClientState(GL_NORMAL_ARRAY);
            // 20 bytes skip the three position and two texture floats; the texture coordinates
            // below start after 12.
            if (changed) glNormalPointer(GL_FLOAT, bytes, base + 20);
        } else if (modelstate.normalarrayson) glDisableClientState(GL_NORMAL_ARRAY);
        if (!modelstate.normalarrayson) glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (changed) glTexCoordPointer(2, GL_FLOAT, bytes, base + 12);
        modelstate.normalarrayson = true;
        modelstate.lastnormalarray = key;
    }

    for (int i = 0; i < g.meshes.length(); i++) {
        const modelmesh &m = *g.meshes[i];
        modelskin &s = skins[i];
        applyskinpass(s, choice.anim);
        if (!(choice.anim & ANIM_NOSKIN)) {
            bool bump = skinbumped(s), second = modelstate.masksunit || bump;
            // The second unit carries tangents for a bumped skin and plain texture coordinates for
            // masks.
            if (second && (!modelstate.tangentarrayon || modelstate.lasttangentarray != key)) {
                clientunit(1);
                if (!modelstate.tangentarrayon) glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                if (modelstate.lasttangentarray != key) {
                    // Tangents start after eight floats, at byte 32, and have four components.
                    if (bump && g.vtangents) glTexCoordPointer(4, GL_FLOAT, bytes, base + 32);
                    else glTexCoordPointer(2, GL_FLOAT, bytes, base + 12);
                }
                clientunit(0);
                modelstate.tangentarrayon = true;
                modelstate.lasttangentarray = key;
            } else if (!second && modelstate.tangentarrayon) {
                clientunit(1);
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
                clientunit(0);
                modelstate.tangentarrayon = false;
            }
        }
        bool scroll = !shaderpath && !(choice.anim & ANIM_NOSKIN) && (s.scrollu || s.scrollv), scroll1 = false;
        if (scroll) {
            // The scroll values are in texture widths per second: 0.5 after 3000 ms shifts by 1.5.
            float du = gamemillis * s.scrollu / 1000.0f, dv = gamemillis * s.scrollv / 1000.0f;
            glMatrixMode(GL_TEXTURE);
            glPushMatrix();
            glTranslatef(du, dv, 0);
            // The masks on unit 1 must move with the skin, so that unit's texture matrix gets the
            // same shift.
            if (modelstate.masksunit) {
                scroll1 = true;
                activeunit(1);
                glPushMatrix();
                glTranslatef(du, dv, 0);
                activeunit(0);
            }
        }
        // With an index buffer this is a byte offset, 600 for an eoffset of 300; otherwise it is
        // an address in the group's array.
        const void *elems = capvbo ? (const void *)(uintptr_t)(m.eoffset * sizeof(unsigned short))
                                   : (const void *)(g.edata + m.eoffset);
        // A mesh without indices draws nothing but is still counted in the statistics below.
        if (m.elen > 0) {
            if (caprangeelems && glDrawRangeElements_)
                glDrawRangeElements_(GL_TRIANGLES, GLuint(drawrangestart(m.minvert)), m.maxvert, m.elen, GL_UNSIGNED_SHORT,
                                     elems);
            else glDrawElements(GL_TRIANGLES, m.elen, GL_UNSIGNED_SHORT, elems);
        }
        statdrawcalls++;
        // Counts the mesh's source vertices, not the merged ones in a static buffer.
        statextravaverts += m.numverts;
        if (scroll) {
            if (scroll1) {
                // The matrix mode has been GL_TEXTURE since the push, so both pops hit the texture
                // matrices; only then does the mode go back.
                activeunit(1);
                glPopMatrix();
                activeunit(0);
            }
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
        }
    }
}
