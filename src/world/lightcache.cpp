// The light reaching points of the world: the light cache, light at a point, lights of a face.
#include "lightcache.h"

#include <cmath>
#include <cstdint>

#include "../game/game.h"
#include "entity.h"
#include "lighting.h"
#include "lightmap.h"
#include "mapfile.h"
#include "mapmodel.h"
#include "physics.h"
#include "worldcommands.h"

enum { LIGHTCACHECELLS = 1024 };

// One column of the light cache; cx == -1 marks an empty cell.
struct lightcolumn {
    int32_t cx = -1, cy = INT32_MIN;
    growarray<int> lights;
};

static lightcolumn lightcachecells[LIGHTCACHECELLS];

growarray<worldentity *> lightlist1, lightlist2;

static int lightcacheslot(int cx, int cy) {
    int h = cx ^ cy;
    // unsigned so a negative column shifts left without overflow; the low bits are the same
    return int(((unsigned)h << 5) + (unsigned)(h >> 5)) & (LIGHTCACHECELLS - 1);
}

// Emptied cells keep a y no column can have (columns are at least 64 units, so |y| < 2^26), so a
// column at x = -1 outside the world never matches an empty cell.
static void emptycell(lightcolumn &c) {
    c.cx = -1;
    c.cy = INT32_MIN;
    c.lights.setsize(0);
}

static growarray<worldentity *> *lightentities() { return cliententities ? &cliententities->entitylist() : nullptr; }

// A float coordinate truncated towards zero, or 0 where no int holds it (not a number, far outside).
static int truncint(float v) {
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
    return (int)v;
}

static worldentity *lightat(growarray<worldentity *> &ents, int i) {
    if (!ents.inrange(i) || !ents[i] || ents[i]->type != ET_LIGHT) return nullptr;
    return ents[i];
}

growarray<int> &lightcachecell(int x, int y) {
    int cx = x >> lightcachesize, cy = y >> lightcachesize;
    lightcolumn &c = lightcachecells[lightcacheslot(cx, cy)];
    if (c.cx == cx && c.cy == cy) return c.lights;
    c.lights.setsize(0);
    double size = double(1 << lightcachesize), x0 = cx * size, y0 = cy * size;
    if (growarray<worldentity *> *ents = lightentities()) {
        for (int i = 0; i < ents->length(); i++) {
            worldentity *e = lightat(*ents, i);
            if (!e) continue;
            double r = e->attr1;
            if (r > 0 && !(e->o.x - r <= x0 + size && e->o.x + r >= x0 && e->o.y - r <= y0 + size && e->o.y + r >= y0))
                continue;
            c.lights.add(i);
        }
    }
    c.cx = cx;
    c.cy = cy;
    return c.lights;
}

// The column of world coordinate v - r .. v + r, clamped into the world.
static int columnof(float v, int worldsize) {
    if (!(v > 0)) return 0;
    if (v >= float(worldsize - 1)) return (worldsize - 1) >> lightcachesize;
    return int(v) >> lightcachesize;
}

void flushlightcache(int entity) {
    growarray<worldentity *> *ents = lightentities();
    worldentity *e = ents && ents->inrange(entity) ? (*ents)[entity] : nullptr;
    // A light of unlimited reach, or one with a negative radius, is listed in every cell.
    if (e && e->attr1 > 0) {
        int ws = worldheader.worldsize > 0 ? worldheader.worldsize : 1;
        float r = e->attr1;
        int lox = columnof(e->o.x - r, ws), hix = columnof(e->o.x + r, ws);
        int loy = columnof(e->o.y - r, ws), hiy = columnof(e->o.y + r, ws);
        // every slot checked against the ranges: the same cells as walking them, and bounded
        for (lightcolumn &c : lightcachecells)
            if (c.cx >= lox && c.cx <= hix && c.cy >= loy && c.cy <= hiy) emptycell(c);
        return;
    }
    for (lightcolumn &c : lightcachecells) emptycell(c);
}

// Whether light e reaches p, with its intensity and distance.
static bool lightreaches(const worldentity &e, const vec &p, worldentity *skipent,
                         float &intensity, float &dist) {
    vec v = p - e.o;
    float d = v.magnitude();
    if (!std::isfinite(d)) return false;
    float r = e.attr1;
    if (r != 0 && d >= r) return false;
    // A point on the light itself has no direction to it: nothing can shade it, and it sits on a spot's axis.
    bool here = d < 1e-6f;
    vec dir = here ? vec(0, 0, 0) : v * (1 / d);
    float k = r > 0 ? 1 - d / r : 1;
    const worldentity *spot = e.attached;
    if (spot && spot->type == ET_SPOTLIGHT) {
        vec axis = spot->o - e.o;
        float len = axis.magnitude();
        // a spotlight standing on its light gives no axis: the light stays a plain one
        if (len > 0 && std::isfinite(len) && !here) {
            axis = axis * (1 / len);
            int angle = spot->attr1 < 1 ? 1 : (spot->attr1 > 90 ? 90 : spot->attr1);
            float f = 1 - (1 - axis.dot(dir)) / (1 - cosf(angle * 0.017453292f));
            if (f <= 0) return false;
            k *= f;
        }
    }
    // the cone before the ray: it is the cheaper test and either one leaves the light out
    if (!here && castshadowray(e.o, dir, d, rayshadow | raymodelpolys, skipent) < d) return false;
    intensity = k;
    dist = d;
    return true;
}

worldentity *brightestlight(const vec &pos, const vec &normal) {
    growarray<worldentity *> *ents = lightentities();
    if (!ents) return nullptr;
    growarray<int> &lights = lightcachecell(truncint(pos.x), truncint(pos.y));
    worldentity *best = nullptr;
    float bestlevel = 0;
    for (int j = 0; j < lights.length(); j++) {
        worldentity *e = lightat(*ents, lights[j]);
        if (!e || (e->o - pos).dot(normal) < 0) continue;
        float k, d;
        if (!lightreaches(*e, pos, nullptr, k, d)) continue;
        if (!best || k > bestlevel) {
            best = e;
            bestlevel = k;
        }
    }
    return best;
}

void pointlighting(const vec &pos, vec &colour, vec &dir, worldentity *skipent, float minimum) {
    if (nolights || (fullbright && ineditmode) || lmsheets.empty()) {
        colour = vec(1, 1, 1);
        dir = vec(0, 0, 1);
        return;
    }
    colour = dir = vec(0, 0, 0);
    growarray<worldentity *> *ents = lightentities();
    bool finite = std::isfinite(pos.x) && std::isfinite(pos.y) && std::isfinite(pos.z);
    if (ents && finite) {
        growarray<int> &lights = lightcachecell(truncint(pos.x), truncint(pos.y));
        for (int j = 0; j < lights.length(); j++) {
            worldentity *e = lightat(*ents, lights[j]);
            float k, d;
            if (!e || !lightreaches(*e, pos, skipent, k, d)) continue;
            colour = colour + vec(e->attr2, e->attr3, e->attr4) * (k / 255);
            if (d >= 0.001f) {
                // three 16-bit channels multiplied overflow 32 bits
                int64_t weight = int64_t(e->attr2) * e->attr3 * e->attr4;
                dir = dir + (e->o - pos) * (float(weight) * k / d);
            } else dir = dir + vec(0, 0, 1);
        }
    }
    const unsigned char *sky = worldheader.skylight;
    float m = minimum;
    bool skybright = sky[0] / 255.0f > m || sky[1] / 255.0f > m || sky[2] / 255.0f > m;
    if (!skipent || !skybright || !finite) {
        for (int i = 0; i < 3; i++) {
            float s = sky[i] / 255.0f;
            colour[i] = std::fmin(std::fmax(0.75f * std::fmax(s, m) + 0.25f * m, colour[i]), 1.5f);
        }
    } else {
        unsigned char k[3];
        lumelskylight(pos, vec(0, 0, 0), 0.5f, k, 1);
        for (int i = 0; i < 3; i++) colour[i] = std::fmin(std::fmax(std::fmax(k[i] / 255.0f, m), colour[i]), 1.5f);
    }
    float len = dir.magnitude();
    if (len > 0 && std::isfinite(len)) dir = dir * (1 / len);
    else dir = vec(0, 0, 1);
}

void relightentity(worldentity &e, float height) {
    if (e.type == ET_LIGHT) return;
    float minimum = e.type > ET_SPOTLIGHT ? 0.4f : worldheader.ambient / 255.0f;
    float h = height;
    if (e.type == ET_MAPMODEL) {
        if (model *m = acquiremodel(nullptr, e.attr2, false)) {
            vec centre, radius;
            m->cachedbox(centre, radius);
            h = 0.75f * (centre.z + radius.z);
        }
    }
    pointlighting(vec(e.o.x, e.o.y, e.o.z + h), e.lightcolor, e.lightdir, &e, minimum);
}

void relightentities() {
    growarray<worldentity *> *ents = lightentities();
    if (!ents) return;
    for (int i = 0; i < ents->length(); i++)
        if ((*ents)[i]) relightentity(*(*ents)[i], 8);
}

bool gatherlights(int x, int y, int z, int size, const clipplane planes[2], int numplanes) {
    lightlist1.setsize(0);
    lightlist2.setsize(0);
    growarray<worldentity *> *ents = lightentities();
    if (ents) {
        bool all = size > (1 << lightcachesize);
        growarray<int> *cell = all ? nullptr : &lightcachecell(x, y);
        int n = all ? ents->length() : cell->length();
        for (int j = 0; j < n; j++) {
            worldentity *e = lightat(*ents, all ? j : (*cell)[j]);
            if (!e) continue;
            float r = e->attr1;
            if (r > 0) {
                bool touches = true;
                const int lo[3] = {x, y, z};
                for (int a = 0; a < 3; a++)
                    if (!(e->o[a] - r <= float(lo[a]) + size && e->o[a] + r >= float(lo[a]))) touches = false;
                if (!touches) continue;
            }
            for (int p = 0; p < numplanes && p < 2; p++) {
                float d = e->o.dot(planes[p].n) + planes[p].offset;
                if (d >= 0 && (r == 0 || r > d)) (p ? lightlist2 : lightlist1).add(e);
            }
        }
    }
    if (!lightlist1.empty() || !lightlist2.empty()) return true;
    const unsigned char *sky = worldheader.skylight;
    return !(ambient >= sky[0] && ambient >= sky[1] && ambient >= sky[2]);
}
