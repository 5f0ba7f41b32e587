// Writes the model set under <source root>/packages/models/: genmodels <source root>
// Every model the data and the game modules name gets a folder with its mesh, skin.png and, where the
// defaults do not fit, its settings. The player is an md3 body of three parts linked at tags, and what it
// carries (world weapons, shields, power-up spheres) is md3 too, since a body takes attachments of its own
// kind only; monsters, items and the rest are md2, animated where the game animates them. Team and colour
// variants are sub-folders with their own skin: an md2 one takes the parent folder's mesh and settings,
// an md3 one has an md3.cfg naming the parent's parts.
// Nothing reads the clock or a random source, and a file is rewritten only when its bytes change.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "md2write.h"
#include "md3write.h"
#include "modelkit.h"
#include "modelpaint.h"
#include "modelrigs.h"
#include "pngwrite.h"

namespace {

using kit::mesh;
using kit::painter;
using kit::place;
using kit::rgb;
using kit::vec;
using kit::xform;
using rigs::bodyshape;

// Set once by main from its argument before the first writer runs; the writers put root +
// "/packages/models/" in front of their folder names, so calling one earlier would build a path
// without the source root.
std::string root;
// Totals for the closing line of main. A file counts as written before the write is tried, which
// does not skew the report: a failed write ends the run before the totals are printed.
int written = 0, unchanged = 0;

// Makes each missing folder along the path, shortest prefix first, because mkdir makes one level
// at a time: for "a/b/c" it tries "a", "a/b" and "a/b/c". Starting at 1 keeps the leading slash of
// an absolute path from giving an empty prefix. A prefix that already exists is left as it is, and
// an empty path does nothing and succeeds.
bool makedirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            struct stat st;
            if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0755) != 0) return false;
        }
    return true;
}

// Reads the old file whole and compares it with the new bytes, so an unchanged file is not opened
// for writing and keeps its modification time. A file that cannot be opened for reading counts as
// changed. The folder must exist by now: writeskin makes it, which is why each model writes its
// skin before its mesh and settings.
bool writeifchanged(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (FILE *f = fopen(path.c_str(), "rb")) {
        std::vector<uint8_t> old;
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) old.insert(old.end(), buf, buf + n);
        // Closed before the comparison, so the old file is no longer open when the same path is
        // written below.
        fclose(f);
        if (old == bytes) {
            unchanged++;
            return true;
        }
    }
    written++;
    return pngwrite::writefile(path, bytes.data(), bytes.size());
}

// One model folder's mesh, motion and settings.
struct model {
    // Path below packages/models, also used as the title line of the settings script. A slash
    // makes sub-folders, as in "ammo/shells".
    std::string name;
    mesh me;
    // Starts with one default bone, enough for a rigid model whose parts are all placed on bone 0.
    // A model with moving parts replaces the list, and its pose function must then size its poses
    // to match.
    std::vector<kit::bone> bones{kit::bone()};
    // Gives the pose of frame i. Left empty, each frame takes the default pose for the number of
    // bones.
    std::function<kit::pose(int)> pose;
    int frames = 1;
    // Gives the name of frame i. Left empty, a single frame is called "base" and several are
    // called "frame0", "frame1" and so on.
    std::function<std::string(int)> framename;
    // Moves single vertices frame by frame, for motion that bones cannot give; the cloth of the
    // flags uses it.
    kit::deformer deform;
    // Edge of the square skin in pixels. Variants must be written with the same size, since they
    // share the texture coordinates of this model's mesh.
    int skin = 256;
    // Extra script lines, each ending in a newline, put after the two lines writemodel writes
    // itself.
    std::string cfg;
};

// Returns false whatever the message, so a caller can report and give up in one statement: return
// fail(...). The false then travels up through the && chains to main.
bool fail(const std::string &what) {
    fprintf(stderr, "genmodels: %s\n", what.c_str());
    return false;
}

// Lays the faces of the mesh out on a square of size pixels, paints them and writes the picture.
// The mesh is taken by reference because the packing belongs to it: code that stores texture
// coordinates must call this first and read them afterwards. Faces that do not fit are an error,
// cured by a larger skin or a smaller model. It also makes the model's folder, on which later
// writes into it depend.
bool writeskin(const std::string &folder, mesh &me, int size, const std::string &file = "skin.png") {
    if (!kit::packatlas(me, size)) return fail("the faces of " + folder + " do not fit its skin");
    std::string dir = root + "/packages/models/" + folder;
    if (!makedirs(dir)) return fail("cannot make " + dir);
    std::vector<uint8_t> png;
    if (!pngwrite::encodepng(size, size, 3, kit::paintskin(me, size, rgb(0.2f, 0.2f, 0.2f)), png) ||
        !writeifchanged(dir + "/" + file, png))
        return fail("cannot write " + dir + "/" + file);
    return true;
}

bool writemodel(model &m) {
    if (!writeskin(m.name, m.me, m.skin)) return false;
    md2write::file f;
    f.skinwidth = f.skinheight = m.skin;
    f.skinname = "skin.png";
    // One s and one t for each vertex, in vertex order, so that texture coordinates and the
    // positions in the frames share their indices.
    for (const kit::vertex &v : m.me.verts) f.s.push_back(v.s), f.t.push_back(v.t);
    f.commands = m.me.commands;
    for (int i = 0; i < m.frames; i++) {
        // Without a pose function the pose is still sized to the bones, so a model with several
        // bones and no motion also works.
        kit::pose p = m.pose ? m.pose(i) : kit::pose(m.bones.size());
        std::string name = m.framename ? m.framename(i) : (m.frames > 1 ? "frame" + std::to_string(i) : "base");
        f.frames.push_back(kit::makeframe(m.me, m.bones, p, i, name, m.deform));
    }
    std::string dir = root + "/packages/models/" + m.name;
    if (!writeifchanged(dir + "/tris.md2", md2write::encode(f))) return fail("cannot write " + dir + "/tris.md2");
    {
        // The skins carry no masks, so the highlight would cover the whole model: keep it soft.
        std::string text = "// " + m.name + "\nmdlspec 25\n" + m.cfg;
        if (!writeifchanged(dir + "/md2.cfg", std::vector<uint8_t>(text.begin(), text.end())))
            return fail("cannot write " + dir + "/md2.cfg");
    }
    return true;
}

// A variant is the same mesh painted another way, in a sub-folder of its own.
bool writevariant(const std::string &folder, mesh me, size_t expectverts, int size) {
    // The sub-folder gets a skin and no mesh, so its picture is laid over the parent's texture
    // coordinates. That fits only if the packing comes out the same, hence the test that the
    // builder made as many vertices as for the parent. Builders should therefore let team or
    // colour change paint alone, never the parts or their order. The mesh is a copy because
    // packing works on it in place.
    if (me.verts.size() != expectverts) return fail(folder + " is not shaped like its parent");
    return writeskin(folder, me, size);
}

// --- shared palettes ---

const rgb GUNMETAL(0x4a4f57), DARKMETAL(0x2c2f34), STEEL(0x8d939c), BRASS(0xb89a4a), RUBBER(0x1e1e1e);

// Team accents: none, blue, red.
rgb teamcolour(int team, rgb neutral) {
    // Team 1 is blue and team 2 red; 0 or another number gives the neutral colour the caller
    // chose, so each figure keeps an accent of its own when it has no team.
    return team == 1 ? rgb(0x2f5fd0) : team == 2 ? rgb(0xc8322a) : neutral;
}

xform moved(const vec &p) { return kit::translate(p); }
// The second vector holds turns in degrees about x, y and z, applied before the shift to p. A turn
// of 90 about y takes a tube's z axis to x, which is how the next helper lays barrels down.
xform along(const vec &p, const vec &deg) { return kit::at(p, deg); }
// A tube along x instead of z.
xform alongx(const vec &p) { return kit::at(p, vec(0, 90, 0)); }

// --- humanoid bodies ---

struct bodylook {
    // Some figures fill this by position, so the order is part of its use: skin, top, legs, boots,
    // hands. Swapping two fields would compile and repaint those figures.
    painter skin, top, legs, boots, hands;
};

// Arms and legs of a humanoid on its bones; torso, head and gear are each figure's own.
void limbs(mesh &me, const bodyshape &b, const bodylook &l, bool bareshoulders = false) {
    using namespace rigs;
    // Lengths are fractions of the height, so one set of numbers serves figures of different
    // sizes. The thickness goes into cross-sections and not into the lengths of the limbs, so a
    // stout figure still meets its joints where the bones are.
    float H = b.height, th = b.thick;
    for (int side = 0; side < 2; side++) {
        // Side 0 is the left and side 1 the right, the order used for sides throughout the
        // figures.
        int ua = side ? UARMR : UARML, la = side ? LARMR : LARML, tg = side ? THIGHR : THIGHL, sh = side ? SHINR : SHINL;
        // A ball at the shoulder joint keeps the sleeve and the torso joined when the arm swings.
        // With bareshoulders both it and the upper arm are painted as skin.
        kit::ellipsoid(me, place(ua), vec(0.05f, 0.05f, 0.05f) * (H * th), 4, 6, bareshoulders ? l.skin : l.top);
        // A limb's bone has its origin at the upper joint and the limb hangs down its z axis, so
        // the tube runs from minus the length up to 0.
        kit::tube(me, place(ua), -b.uarm(), 0, 0.03f * H * th, 0.036f * H * th, 6, bareshoulders ? l.skin : l.top, false);
        // The forearm stops 0.06 H short of its full length to leave room for the hand, and starts
        // 0.005 H above the elbow so that a bent arm shows no gap.
        kit::tube(me, place(la), -b.larm() + 0.06f * H, 0.005f * H, 0.025f * H * th, 0.031f * H * th, 6, l.skin, false);
        kit::box(me, place(la, moved(b.hand() + vec(0.005f * H, 0, -0.005f * H))), vec(0.03f, 0.022f, 0.035f) * (H * th), l.hands);
        // The thigh reaches 0.02 H above its joint, into the pelvis box, so the hip stays closed
        // when the leg swings.
        kit::tube(me, place(tg), -b.thigh(), 0.02f * H, 0.04f * H * th, 0.052f * H * th, 7, l.legs, false);
        // The knee ball sits on the shin's bone at the joint and covers the wedge that opens
        // between thigh and shin as the knee bends.
        kit::ellipsoid(me, place(sh), vec(0.042f, 0.042f, 0.04f) * (H * th), 4, 6, l.legs);
        kit::tube(me, place(sh), -b.shin() + 0.01f * H, 0, 0.032f * H * th, 0.04f * H * th, 7, l.boots, false);
        // Box sizes are half extents. Centred 0.35 of the foot's height below the shin with a half
        // height of 0.65, the foot ends exactly at shin plus foot below the knee, where the sole
        // belongs, and rises 0.3 of its height into the boot.
        kit::box(me, place(sh, moved(vec(0.035f * H, 0, -b.shin() - b.foot() * 0.35f))),
                 vec(0.065f * H, 0.034f * H * th, b.foot() * 0.65f), l.boots, 0.9f, 0.95f, -0.01f * H);
    }
    kit::box(me, place(PELVIS, moved(vec(0, 0, 0.01f * H))), vec(0.07f * H, 0.1f * H * th, 0.05f * H), l.legs, 1, 1.05f);
}

// A torso box from the waist up, wider at the shoulders.
void torso(mesh &me, const bodyshape &b, const painter &p, float depth = 0.075f, float width = 0.115f, float flare = 1.3f) {
    // Centred at 0.47 of the chest's length with a half height of 0.5, the box runs from -0.03 to
    // 0.97 of it, so its lower edge sinks a little into the hips and leaves no gap when the chest
    // leans. Depth is not scaled by the figure's thickness, width is.
    float H = b.height, c = b.chestlen();
    kit::box(me, place(rigs::CHEST, moved(vec(0, 0, c * 0.47f))), vec(depth * H, width * H * b.thick, c * 0.5f), p, 1.05f, flare);
}

// --- guns, in gun space: barrel along +x, up +z, the grip at the origin ---

// What moves in a hud gun's shot (slide, pump, spinning barrels) is bound to its own bone.
struct gunbones {
    // Both default to bone 0. For a gun held by a figure they are set to the same forearm bone, so
    // the moving parts stay still relative to the gun; a hud gun gives them separate bones.
    int body = 0, moving = 0;
    xform at, movingat; // gun space to the bones' spaces
};

// The product is read from right to left: m puts the part in gun space, then the gun's own
// transform takes it to the bone. Gun builders go through here instead of naming bones, which lets
// one builder serve both the hud gun and the gun in a hand.
place gp(const gunbones &g, const xform &m, bool moving = false) {
    return moving ? place(g.moving, g.movingat * m) : place(g.body, g.at * m);
}

// The returned painter runs later, when the skin is painted, so it captures the accent by value; a
// reference to this local would be gone by then.
painter gunpaint(int team) {
    rgb accent = teamcolour(team, rgb(0x6b7a4a));
    return paint::over(paint::metal(GUNMETAL, 0.8f), [=](const kit::texel &t, rgb c) {
        // The team patch goes on the two sides alone, from 15 to 45 percent of the width and 35 to
        // 55 percent of the height. At a strength of 0.8 some of the metal still shows through.
        if (t.face == kit::LEFT || t.face == kit::RIGHT)
            return kit::blend(c, accent, 0.8f * paint::rect(t, t.w * 0.15f, t.h * 0.35f, t.w * 0.45f, t.h * 0.55f));
        return c;
    });
}

void gunfist(mesh &me, const gunbones &g, int team) {
    // a spiked knuckle guard
    rgb accent = teamcolour(team, rgb(0x7a6a4a));
    kit::box(me, gp(g, moved(vec(0.5f, 0, 0.5f))), vec(2.2f, 2.4f, 1.6f), paint::metal(STEEL, 0.5f));
    // Four spikes across the knuckles at y = -1.8, -0.6, 0.6 and 1.8. A top radius of 0 brings
    // each to a point.
    for (int i = 0; i < 4; i++)
        kit::tube(me, gp(g, alongx(vec(2.6f, -1.8f + 1.2f * i, 1.4f))), 0, 1.8f, 0.45f, 0, 5, paint::metal(STEEL * 1.2f, 0.2f), false);
    kit::box(me, gp(g, moved(vec(-1.2f, 0, 0))), vec(1.4f, 2.0f, 1.9f), paint::leather(accent));
}
// Each gun builder takes the same arguments so it can stand in the guns table, and marks with true
// the parts that the shot animation moves. The two barrels lie at y = -0.9 and 0.9 with a radius
// of 0.9, so they touch along the middle.
void gunshotg(mesh &me, const gunbones &g, int team) {
    for (float y : {-0.9f, 0.9f}) kit::tube(me, gp(g, alongx(vec(4, y, 2.4f))), 0, 17, 0.9f, 0.9f, 7, paint::metal(DARKMETAL));
    kit::box(me, gp(g, moved(vec(3, 0, 1.7f))), vec(4, 1.8f, 1.4f), gunpaint(team));
    // Bound to the moving bone: motion 3 pulls it back and returns it after the shot.
    kit::box(me, gp(g, moved(vec(13, 0, 1.0f)), true), vec(3, 1.6f, 1.0f), paint::wood(rgb(0x6b4326))); // pump
    kit::box(me, gp(g, along(vec(-3.5f, 0, 0.2f), vec(0, -12, 0))), vec(5, 1.3f, 1.6f), paint::wood(rgb(0x7a4d2c)), 1, 1, 0, 0);
    kit::box(me, gp(g, along(vec(0, 0, -1.0f), vec(0, -15, 0))), vec(0.9f, 1.0f, 1.8f), paint::wood(rgb(0x5c3a21)));
}
void gunchaing(mesh &me, const gunbones &g, int team) {
    kit::box(me, gp(g, moved(vec(2, 0, 1.6f))), vec(5, 2.6f, 2.4f), gunpaint(team));
    // Six barrels, 60 degrees apart, on a circle of radius 1.5 about the height 1.6. That height
    // must equal the axis given in the guns table, or the bundle would swing round a point beside
    // its own centre.
    for (int i = 0; i < 6; i++) {
        float a = kit::rad(60.0f * i);
        kit::tube(me, gp(g, alongx(vec(7, std::cos(a) * 1.5f, 1.6f + std::sin(a) * 1.5f)), true), 0, 14, 0.55f, 0.55f, 5,
                  paint::metal(DARKMETAL, 0.4f));
    }
    // The two hubs are on the moving bone as well, so they turn with the barrels they hold.
    kit::tube(me, gp(g, alongx(vec(7, 0, 1.6f)), true), 0, 2, 2.3f, 2.3f, 8, paint::metal(STEEL));
    kit::tube(me, gp(g, alongx(vec(19, 0, 1.6f)), true), 0, 1.2f, 2.2f, 2.2f, 8, paint::metal(STEEL));
    kit::box(me, gp(g, moved(vec(0, 0, -1.4f))), vec(1.2f, 1.1f, 1.8f), paint::leather(RUBBER));
    kit::box(me, gp(g, moved(vec(1, 3, 0.5f))), vec(2.4f, 1.0f, 2.2f), paint::metal(BRASS, 0.3f)); // drum
}
void gunrocket(mesh &me, const gunbones &g, int team) {
    // The tube starts at x = -8 and is 24 long, so it ends at 16, where the muzzle ring below
    // begins. Changing one number means changing the other.
    kit::tube(me, gp(g, alongx(vec(-8, 0, 3.2f))), 0, 24, 2.6f, 2.6f, 10, paint::over(paint::metal(rgb(0x556b3a)), [](const kit::texel &t, rgb c) {
        return kit::blend(c, rgb(0xd8c23a), paint::stripes(t.x, 12, 1.2f) * 0.9f);
    }));
    kit::tube(me, gp(g, alongx(vec(16, 0, 3.2f))), 0, 1.5f, 3.1f, 3.3f, 10, paint::metal(DARKMETAL));
    kit::box(me, gp(g, moved(vec(1, 0, 0.2f))), vec(2.5f, 1.0f, 1.5f), gunpaint(team));
    kit::box(me, gp(g, moved(vec(0, 0, -1.2f))), vec(0.9f, 0.9f, 1.8f), paint::leather(RUBBER));
    kit::box(me, gp(g, moved(vec(6, 2.6f, 5.6f))), vec(2.4f, 0.8f, 1.2f), paint::metal(DARKMETAL)); // sight
    // On the moving bone, so motion 1 shifts it back along the tube when the rocket is fired.
    kit::tube(me, gp(g, alongx(vec(-2, 0, 3.2f)), true), 0, 3, 1.2f, 1.9f, 8, paint::metal(rgb(0x7a2a20)));
}
void gunrifle(mesh &me, const gunbones &g, int team) {
    kit::tube(me, gp(g, alongx(vec(3, 0, 2.0f))), 0, 24, 0.6f, 0.5f, 6, paint::metal(DARKMETAL));
    kit::box(me, gp(g, moved(vec(3, 0, 1.6f))), vec(6, 1.2f, 1.3f), gunpaint(team), 1, 0.9f);
    kit::box(me, gp(g, along(vec(-6, 0, 0.6f), vec(0, -8, 0))), vec(4.5f, 1.1f, 1.8f), paint::wood(rgb(0x5a3b22)));
    kit::tube(me, gp(g, alongx(vec(1, 0, 4.4f))), 0, 9, 1.0f, 1.2f, 8, paint::metal(RUBBER, 0.2f)); // scope
    // The bolt is the rifle's one part on the moving bone and jerks back with the shot.
    kit::box(me, gp(g, moved(vec(3.5f, 0, 0.0f)), true), vec(0.8f, 0.8f, 1.8f), paint::metal(STEEL)); // bolt
    kit::box(me, gp(g, along(vec(0, 0, -1.0f), vec(0, -12, 0))), vec(0.9f, 0.9f, 1.8f), paint::leather(RUBBER));
}
void gungl(mesh &me, const gunbones &g, int team) {
    kit::tube(me, gp(g, alongx(vec(2, 0, 2.6f))), 0, 13, 2.0f, 2.0f, 9, paint::metal(rgb(0x3e4a3a)));
    // The drum is centred on the height 2.6, which the guns table repeats as its axis so that it
    // turns in place. Its six stripes, each a sixth of the skin's width apart, match its six
    // sides.
    kit::tube(me, gp(g, alongx(vec(0, 0, 2.6f)), true), 0, 4, 3.0f, 3.0f, 6, paint::over(paint::metal(GUNMETAL), [](const kit::texel &t, rgb c) {
        return kit::blend(c, rgb(0x8a2a22), paint::stripes(t.x, t.w / 6, t.w / 12));
    })); // revolving drum
    kit::box(me, gp(g, moved(vec(-4, 0, 1.4f))), vec(3.5f, 1.1f, 1.5f), gunpaint(team));
    kit::box(me, gp(g, moved(vec(0, 0, -1.0f))), vec(0.9f, 0.9f, 1.8f), paint::leather(RUBBER));
}
void gunpistol(mesh &me, const gunbones &g, int team) {
    // The slide lies on the moving bone and runs back over the frame, which stays with the grip.
    kit::box(me, gp(g, moved(vec(3.5f, 0, 2.0f)), true), vec(4.5f, 0.9f, 0.9f), paint::metal(STEEL, 0.5f)); // slide
    kit::box(me, gp(g, moved(vec(3, 0, 0.9f))), vec(4, 0.8f, 0.5f), gunpaint(team));
    kit::box(me, gp(g, along(vec(0, 0, -0.6f), vec(0, -15, 0))), vec(1.0f, 0.85f, 2.0f), paint::leather(RUBBER));
}

using gunbuilder = void (*)(mesh &, const gunbones &, int);
// One row drives two models: the hud gun under hudguns/ and the world weapon under vwep/, both
// made by the same builder. Kick, recoil, motion and axis matter to the hud gun alone, since the
// world weapon has a single frame.
struct gunkind {
    const char *folder;
    gunbuilder build;
    float kick;   // degrees the hud gun tips up when it fires
    float recoil; // how far it comes back
    int motion;   // 0 none, 1 slides back, 2 spins, 3 pumps, 4 punches
    // Needed only where the motion spins. writehudgun raises the moving bone by this amount and
    // lowers its parts by the same, so the two cancel at rest whatever the value.
    float axis;   // height of the spinning part's axis
};
// Columns follow gunkind: folder, builder, kick, recoil, motion, axis. The axes of chaing (1.6)
// and gl (2.6) repeat the heights used in their builders and have to be changed together with
// them.
const gunkind guns[] = {
    {"fist", gunfist, 0, 0, 4, 0},        {"shotg", gunshotg, 14, 3, 3, 0},   {"chaing", gunchaing, 3, 0.8f, 2, 1.6f},
    {"rocket", gunrocket, 10, 3, 1, 0},   {"rifle", gunrifle, 9, 2.5f, 1, 0}, {"gl", gungl, 8, 2, 2, 2.6f},
    {"pistol", gunpistol, 12, 1.5f, 1, 0},
};

// The gun in a figure's right hand: gun space turned so the barrel runs down the forearm.
gunbones inhand(const bodyshape &b, int forearm, float scale = 1) {
    // Both bones become the forearm, so the whole gun moves rigidly with the hand. Read from right
    // to left, the gun is scaled, then turned 90 degrees about y, which takes its barrel from +x
    // to -z, the way the forearm points, and last moved from the elbow to the hand.
    gunbones g;
    g.body = g.moving = forearm;
    g.at = g.movingat = kit::translate(b.hand()) * kit::roty(90) * kit::scaled(scale);
    return g;
}

// --- the player ---

bodyshape troopershape() { return bodyshape(); }

// The team changes the accent colour and nothing else, which the variant skins rely on: with
// another number of vertices writemd3figure would refuse the team's folder.
mesh trooper(int team) {
    using namespace rigs;
    // The mesh is built from the same shape that main hands to writemd3figure for the bones, so
    // the parts fit the skeleton they are placed on.
    bodyshape b = troopershape();
    mesh me;
    float H = b.height;
    rgb accent = teamcolour(team, rgb(0x9a8c5a));
    bodylook l;
    l.skin = paint::flesh(rgb(0xc89a78));
    l.top = paint::camo(rgb(0x5d6b45), rgb(0x7a7552), rgb(0x3b4430));
    l.legs = paint::camo(rgb(0x56603f), rgb(0x746e4e), rgb(0x363e2b));
    l.boots = paint::leather(rgb(0x2e2822));
    l.hands = paint::leather(rgb(0x3a3128));
    limbs(me, b, l);
    // armoured vest with the team's shoulder bands, webbing and a backpack
    painter vest = paint::over(paint::metal(rgb(0x4c5240), 0.5f), [=](const kit::texel &t, rgb c) {
        // The blends are laid one over another: first the dark webbing across the chest, then the
        // team's patch near one upper corner, so a later blend covers an earlier one where they
        // meet.
        if (t.face == kit::FRONT) {
            c = kit::blend(c, rgb(0x2a2a22), paint::rect(t, t.w * 0.2f, t.h * 0.55f, t.w * 0.8f, t.h * 0.62f));
            c = kit::blend(c, accent, paint::rect(t, t.w * 0.62f, t.h * 0.12f, t.w * 0.85f, t.h * 0.3f));
        }
        if (t.face == kit::TOP || t.face == kit::LEFT || t.face == kit::RIGHT) c = kit::blend(c, accent, paint::stripes(t.y, t.h, t.h * 0.3f));
        return c;
    });
    torso(me, b, vest, 0.08f, 0.12f, 1.25f);
    kit::box(me, place(CHEST, moved(vec(-0.1f * H, 0, b.chestlen() * 0.55f))), vec(0.035f * H, 0.1f * H, 0.1f * H),
             paint::cloth(rgb(0x4a4f3a)));
    kit::box(me, place(PELVIS, moved(vec(0, 0, 0.055f * H))), vec(0.075f * H, 0.105f * H, 0.012f * H), paint::leather(rgb(0x2a2620)));
    // The shoulder plates hang on the chest and not on the arms, so they stay level when an arm is
    // raised. The left side is +y.
    for (int side = 0; side < 2; side++)
        kit::box(me, place(CHEST, moved(vec(0, (side ? -1 : 1) * 0.16f * H, b.shoulderz() + 0.01f * H))),
                 vec(0.055f * H, 0.04f * H, 0.025f * H), paint::metal(accent * 0.8f, 0.4f));
    // head with a helmet and a visor
    kit::tube(me, place(HEAD), 0, 0.04f * H, 0.03f * H, 0.03f * H, 6, l.skin, false);
    kit::box(me, place(HEAD, moved(vec(0.005f * H, 0, 0.085f * H))), vec(0.062f * H, 0.055f * H, 0.065f * H),
             paint::onface(l.skin, kit::FRONT, [](const kit::texel &t, rgb c) { return paint::face(t, c, rgb(0xe8e8e0), 0.5f, 0.22f, 0.08f); }),
             0.95f, 0.95f);
    // The helmet is an ellipsoid larger than the head box in depth and width, centred near the top
    // of the head, so it covers the crown and leaves the face clear.
    kit::ellipsoid(me, place(HEAD, moved(vec(-0.005f * H, 0, 0.125f * H))), vec(0.074f * H, 0.068f * H, 0.05f * H), 5, 8,
                   paint::over(paint::metal(rgb(0x566045), 0.6f), [=](const kit::texel &t, rgb c) {
                       return kit::blend(c, accent, paint::stripes(t.x + t.w * 0.02f, t.w * 0.5f, t.w * 0.04f));
                   }));
    // The visor reaches 0.062 + 0.006 = 0.068 H forward, just past the front of the head box at
    // 0.005 + 0.062 = 0.067 H, so it shows in front of the face instead of being buried in it.
    kit::box(me, place(HEAD, moved(vec(0.062f * H, 0, 0.1f * H))), vec(0.006f * H, 0.05f * H, 0.016f * H),
             paint::glow(rgb(0x203040), rgb(0x70c8ff)));
    return me;
}

// Prepares an md2 humanoid with the standard bones, poses and frame names; the monsters use it.
// The builder is called with team 0, and writefigure calls it again for the team colours.
model playermodel(const std::string &name, std::function<mesh(int)> build, const bodyshape &b) {
    model m;
    m.name = name;
    m.me = build(0);
    m.bones = rigs::humanbones(b);
    // The shape is captured by value because the pose function is stored in the model and runs
    // after this call has returned.
    m.pose = [b](int f) { return rigs::humanpose(b, f); };
    m.frames = rigs::FIGUREFRAMES;
    m.framename = rigs::framename;
    return m;
}

// The model is taken by value, so packing the mesh does not touch the caller's. The vertex count
// is noted as built, before writemodel, because that is the state in which the variants are
// compared with it. With teams set it adds blue and red sub-folders that hold a skin each.
bool writefigure(model m, std::function<mesh(int)> build, bool teams) {
    size_t n = m.me.verts.size();
    int size = m.skin;
    if (!writemodel(m)) return false;
    if (teams && !(writevariant(m.name + "/blue", build(1), n, size) && writevariant(m.name + "/red", build(2), n, size)))
        return false;
    return true;
}

// A weapon that moves with a figure's right hand through all its frames.
bool writevwep(const std::string &name, const bodyshape &b, std::function<kit::pose(int)> pose,
               std::vector<kit::bone> bones, std::function<void(mesh &, const gunbones &)> build, float scale = 1) {
    // The weapon is a model of its own that carries the figure's bones, poses and frame count.
    // Drawn at the same frame as the figure it stays in the hand without any link between the two,
    // so the bones and the pose function passed in must be the figure's own.
    model m;
    m.name = name;
    // Built on the right forearm; the scale fits a gun of player size to a larger monster's hand.
    build(m.me, inhand(b, rigs::LARMR, scale));
    m.bones = bones;
    m.pose = pose;
    m.frames = rigs::FIGUREFRAMES;
    m.framename = rigs::framename;
    m.skin = 128;
    return writemodel(m);
}

// --- hud guns: seen from the eye at the origin, below and to the right of the view ---

enum { HUDGUN, HUDMOVING, HUDARM, HUDBONES };

// Builds a gun with the hand that holds it and animates it over 25 frames: 0 to 5 raise it into
// view, 6 is the idle stance and 7 to 24 are the shot. The md3 animation list names the same
// ranges as "gun idle" 6 1 and "gun shoot" 7 18, so the two must stay in step.
bool writehudgun(const gunkind &k) {
    auto build = [&](int team) {
        mesh me;
        gunbones g;
        g.body = HUDGUN, g.moving = HUDMOVING;
        // Lowers the moving parts by the height of the axis, while their bone is raised by the
        // same amount below. A barrel at height 1.6 on a bone at 1.6 is thus stored at 0 and shows
        // at 1.6, and turning the bone spins it about its own axis.
        g.movingat = kit::translate(vec(0, 0, -k.axis));
        k.build(me, g, team);
        // the gloved hand and forearm that hold it, reaching in from the lower right
        rgb sleeve = teamcolour(team, rgb(0x5d6b45));
        // The hand and the forearm are bound to the gun's body bone, so they follow the raise and
        // the recoil.
        kit::box(me, place(HUDGUN, moved(vec(0, 0, -0.4f))), vec(1.6f, 1.5f, 1.6f), paint::leather(rgb(0x3a3128)));
        kit::tube(me, place(HUDGUN, along(vec(-1.0f, -0.5f, -1.2f), vec(0, -112, -18))), 0, 16, 1.9f, 2.6f, 8,
                  paint::camo(sleeve, sleeve * 1.2f, sleeve * 0.6f), false);
        return me;
    };
    model m;
    m.name = std::string("hudguns/") + k.folder;
    m.me = build(0);
    m.bones.assign(HUDBONES, kit::bone());
    // The gun hangs 9 ahead of the eye, 6.5 to the right (negative y) and 7.5 below. The parent -1
    // marks the root.
    m.bones[HUDGUN] = {-1, vec(9, -6.5f, -7.5f)};
    // A child of the gun, so the slide, pump or spin is added to the recoil of the whole gun.
    m.bones[HUDMOVING] = {HUDGUN, vec(0, 0, k.axis)};
    m.frames = 25;
    // A copy for the pose function, which then does not depend on the caller's row.
    gunkind kind = k;
    m.pose = [kind](int f) {
        kit::pose p(HUDBONES);
        // The part left to travel, u, falls from 1 at frame 0 to 1/6 at frame 5. The gun therefore
        // starts 9 units low and tipped by 40 degrees, is 1.5 low and tipped by about 6.7 degrees
        // at frame 5, and is in place at frame 6, for which neither branch changes the pose.
        if (f < 6) {
            // drawn up from below the view
            float u = 1 - f / 6.0f;
            p.shift = vec(-2 * u, 0, -9 * u);
            p.rot[HUDGUN] = vec(0, 40 * u, 0);
        } else if (f > 6) {
            // Runs from 0 at frame 7 to 1 at frame 24, the last one.
            float u = (f - 7) / 17.0f;
            // The recoil is at its full strength of 1 at once, about 0.66 one frame later, and
            // exactly 0 at frame 24 thanks to the factor 1 - u. The exponential alone would leave
            // a small remainder and a jump back to idle.
            float kick = std::exp(-u * 6) * (1 - u);
            if (kind.motion == 4) {
                // the punch goes out and comes back
                float out = rigs::hump(std::min(1.0f, u * 1.6f));
                p.shift = vec(10 * out, 4 * out, 3.5f * out);
                p.rot[HUDGUN] = vec(-10 * out, -8 * out, 12 * out);
            } else {
                p.shift = vec(-kind.recoil * kick, 0, 0.3f * kick);
                // A negative turn about y lifts the barrel, as a positive one takes +x towards -z.
                p.rot[HUDGUN] = vec(0, -kind.kick * kick, 0);
                if (kind.motion == 1) p.offset[HUDMOVING] = vec(-1.8f * kick, 0, 0);
                // The angle is 360 u (2 - u): 270 degrees at the middle of the shot and 360 at its
                // end, slowing to a stop. A whole turn brings each barrel back to its idle place,
                // so the change to frame 6 does not show.
                if (kind.motion == 2) p.rot[HUDMOVING] = vec(720 * u * (2 - u) / 2, 0, 0);
                // The pump's stroke is over at about u = 0.45; the clamp keeps it at the end of
                // the curve while the rest of the recoil dies away.
                if (kind.motion == 3) p.offset[HUDMOVING] = vec(-3.5f * rigs::hump(std::min(1.0f, u * 2.2f)), 0, 0);
            }
        }
        return p;
    };
    m.framename = [](int f) {
        if (f < 6) return "raise" + std::to_string(f + 1);
        // Spelled out as a std::string because a lambda without a stated return type needs the
        // same type from each return; a bare literal would not compile beside the other two.
        if (f == 6) return std::string("idle");
        return "shoot" + std::to_string(f - 6);
    };
    // Counted before writemodel packs the mesh, to compare with the blue variant as it is built.
    // Only the sleeve and the accent differ between the two. The 256 given for that variant is the
    // default skin size that this model keeps.
    size_t n = m.me.verts.size();
    if (!writemodel(m)) return false;
    return writevariant(m.name + "/blue", build(1), n, 256);
}


// --- monsters ---

painter monsterface(painter skin, rgb eye, float eyey = 0.4f, float sep = 0.22f, float r = 0.11f, bool mouth = true) {
    // Paints eyes, and a mouth unless told otherwise, over the front face of a head and leaves its
    // other faces as plain skin. The rat, the rhino and the tusker switch the mouth off, having a
    // snout or a horn on that side.
    return paint::onface(skin, kit::FRONT, [=](const kit::texel &t, rgb c) { return paint::face(t, c, eye, eyey, sep, r, mouth); });
}

// Each figure's proportions come from a function like this one, called both by its mesh builder
// and by main for its bones. One source for both keeps the parts on the joints. Fields that are
// not set keep the defaults of bodyshape.
bodyshape bruteshape() {
    bodyshape b;
    b.shoulderw = 0.2f, b.thick = 1.45f, b.hunch = 14, b.heavy = 0.6f, b.attack = rigs::ATTACKCAST, b.gun = false, b.legs = 0.45f;
    return b;
}
// Here the team tints the hide as well as the strap. The parts are the same for the three teams,
// as the variants need.
mesh brute(int team) {
    using namespace rigs;
    bodyshape b = bruteshape();
    float H = b.height;
    mesh me;
    rgb hide = team == 1 ? rgb(0x5a6a8a) : team == 2 ? rgb(0x9a4a3a) : rgb(0x8a5a44);
    rgb strap = teamcolour(team, rgb(0x3a2a1e));
    bodylook l;
    l.skin = paint::flesh(hide, 1.4f);
    l.top = l.skin;
    l.legs = paint::leather(rgb(0x3e3024));
    l.boots = paint::leather(rgb(0x241c16));
    l.hands = paint::flesh(hide * 0.85f);
    limbs(me, b, l, true);
    torso(me, b, paint::over(l.skin, [=](const kit::texel &t, rgb c) {
        // a harness strap across the chest and back
        float d = std::fabs((t.u - 0.5f) * 2 - (t.v - 0.5f) * 2);
        // The strap is where u and v differ by less than 0.11, a diagonal band with hard edges. It
        // is limited to front and back, so the sides stay bare hide.
        if (t.face == kit::FRONT || t.face == kit::BACK) c = kit::blend(c, strap, d < 0.22f ? 1.0f : 0.0f);
        return c;
    }), 0.1f, 0.14f, 1.35f);
    kit::ellipsoid(me, place(CHEST, moved(vec(0.03f * H, 0, b.chestlen() * 0.3f))), vec(0.09f, 0.12f, 0.1f) * H, 5, 8, l.skin);
    kit::box(me, place(HEAD, moved(vec(0.03f * H, 0, 0.05f * H))), vec(0.06f, 0.06f, 0.06f) * H,
             monsterface(paint::flesh(hide), rgb(0xffb020), 0.38f, 0.24f, 0.12f), 1.0f, 0.85f);
    // For mirrored parts sg flips both the y position and the sideways turn, so the right horn
    // leans away from the head just as the left one does.
    for (int side = 0; side < 2; side++) {
        float sg = side ? -1.0f : 1.0f;
        kit::tube(me, place(HEAD, along(vec(0.02f * H, sg * 0.05f * H, 0.09f * H), vec(sg * -50, -20, 0))), 0, 0.09f * H,
                  0.018f * H, 0, 6, paint::flat(rgb(0xd8d0b0)), false);
        kit::box(me, place(side ? UARMR : UARML, moved(vec(0, 0, 0.01f * H))), vec(0.06f, 0.06f, 0.035f) * H,
                 paint::metal(strap * 1.3f, 0.8f), 0.7f, 0.7f);
    }
    return me;
}
// Uses the gun's body placement alone, since a monster's weapon has no shot of its own to animate.
void brutegauntlet(mesh &me, const gunbones &g) {
    kit::box(me, gp(g, moved(vec(-1, 0, 0.5f))), vec(3, 3, 3), paint::metal(rgb(0x3a3430), 0.9f));
    kit::ellipsoid(me, gp(g, moved(vec(3, 0, 0.5f))), vec(2.4f, 2.4f, 2.4f), 5, 7, paint::glow(rgb(0xc03010), rgb(0xffe060)));
    // Three spikes fanned at -40, 0 and 40 degrees. The extra turn is applied in the spike's own
    // space, so they share one foot at z = 3.2, slightly inside the block whose top is at 3.5.
    for (int i = 0; i < 3; i++)
        kit::tube(me, gp(g, along(vec(-1, 0, 3.2f), vec(0, 0, 0)) * kit::rotx(-40.0f + 40 * i)), 0, 3, 0.7f, 0, 5, paint::metal(STEEL), false);
}

bodyshape ratshape() {
    bodyshape b;
    b.height = 84, b.legs = 0.42f, b.hunch = 28, b.thick = 0.95f, b.shoulderw = 0.15f;
    return b;
}
// The team is ignored but stays in the signature, which has to match the builder type that
// writemonster takes. Without teams it is called with 0 alone.
mesh rat(int) {
    using namespace rigs;
    bodyshape b = ratshape();
    float H = b.height;
    mesh me;
    painter furp = paint::fur(rgb(0x6b5236), rgb(0x9c8466));
    bodylook l{paint::flesh(rgb(0xd49a9a)), furp, furp, paint::flesh(rgb(0xc48a8a)), paint::flesh(rgb(0xd49a9a))};
    limbs(me, b, l);
    torso(me, b, paint::fur(rgb(0x5e4630), rgb(0x8c7456)), 0.09f, 0.11f, 1.1f);
    kit::ellipsoid(me, place(CHEST, moved(vec(0.02f * H, 0, b.chestlen() * 0.4f))), vec(0.09f, 0.1f, 0.13f) * H, 5, 8,
                   paint::fur(rgb(0xa08a6a), rgb(0xc0aa8a)));
    // a long snout, round ears and whiskers
    kit::ellipsoid(me, place(HEAD, moved(vec(0.02f * H, 0, 0.06f * H))), vec(0.065f, 0.06f, 0.055f) * H, 5, 8,
                   monsterface(furp, rgb(0xe02020), 0.35f, 0.16f, 0.06f, false));
    kit::tube(me, place(HEAD, along(vec(0.05f * H, 0, 0.05f * H), vec(0, 90, 0))), 0, 0.11f * H, 0.035f * H, 0.012f * H, 7,
              paint::over(furp, [](const kit::texel &t, rgb c) {
                  // The far end of the snout's tube is its top cap, so painting that cap dark
                  // gives the nose.
                  c = kit::blend(c, rgb(0x1a1010), (t.face == kit::CAPTOP) ? 1.0f : 0.0f);
                  // Whiskers are seven thin stripes round the snout, shown only where v is above
                  // 0.6.
                  return kit::blend(c, rgb(0xeeeeee), paint::stripes(t.x + 0.3f, t.w / 7, 0.12f) * (t.v > 0.6f ? 0.7f : 0.0f));
              }));
    for (int side = 0; side < 2; side++) {
        float sg = side ? -1.0f : 1.0f;
        kit::ellipsoid(me, place(HEAD, moved(vec(-0.01f * H, sg * 0.05f * H, 0.11f * H))), vec(0.012f, 0.035f, 0.04f) * H, 4, 6,
                       paint::flesh(rgb(0xd08080)));
    }
    // the tail curls out behind on its own bone
    kit::tube(me, place(TAIL, along(vec(0, 0, 0), vec(0, -100, 0))), 0, 0.45f * H, 0.022f * H, 0.004f * H, 6,
              paint::flesh(rgb(0xcf8f8f)), false);
    return me;
}

bodyshape lurkershape() {
    bodyshape b;
    b.height = 108, b.legs = 0.5f, b.arm = 0.44f, b.hunch = 32, b.thick = 0.75f, b.shoulderw = 0.15f, b.hipw = 0.06f;
    return b;
}
mesh lurker(int) {
    using namespace rigs;
    bodyshape b = lurkershape();
    float H = b.height;
    mesh me;
    painter hide = paint::over(paint::flesh(rgb(0x7e9a74), 1.6f), [](const kit::texel &t, rgb c) {
        // scaly rows
        float row = std::fmod(t.y * 1.2f, 1.0f), col = std::fmod(t.x * 1.2f + (int(t.y * 1.2f) % 2) * 0.5f, 1.0f);
        // The distance from the middle of a scale's edge. Each second row is shifted by half a
        // scale, as bricks are laid, and the brightness falls from 1.05 near that point to 0.85
        // away from it, so the rows seem to overlap.
        float d = std::hypot(col - 0.5f, row);
        return c * (0.85f + 0.2f * kit::smoothstep(0.55f, 0.3f, d));
    });
    bodylook l{hide, hide, paint::cloth(rgb(0x3a3a30)), paint::flesh(rgb(0x5a6a50)), paint::flesh(rgb(0x6a8060))};
    limbs(me, b, l, true);
    torso(me, b, hide, 0.06f, 0.1f, 1.3f);
    // Four spines at 0.25, 0.45, 0.65 and 0.85 of the chest's length, leaning backwards.
    for (int i = 0; i < 4; i++)
        kit::tube(me, place(CHEST, along(vec(-0.06f * H, 0, b.chestlen() * (0.25f + 0.2f * i)), vec(0, -70, 0))), 0, 0.06f * H,
                  0.015f * H, 0, 5, paint::flat(rgb(0x3a4a34)), false); // spines down the back
    kit::box(me, place(HEAD, moved(vec(0.04f * H, 0, 0.045f * H))), vec(0.07f, 0.045f, 0.04f) * H,
             paint::onface(hide, kit::FRONT, [](const kit::texel &t, rgb c) {
                 // The eyes are painted without the standard mouth, and the wide dark rectangle
                 // below takes its place. The order matters only where the two overlap, where the
                 // mouth wins.
                 c = paint::face(t, c, rgb(0xf0ff40), 0.35f, 0.3f, 0.14f, false, rgb(0xff8000));
                 return kit::blend(c, rgb(0x200808), paint::rect(t, t.w * 0.15f, t.h * 0.68f, t.w * 0.85f, t.h * 0.86f));
             }),
             0.8f, 0.9f, 0.01f * H);
    return me;
}

bodyshape gorvulshape() {
    bodyshape b;
    b.height = 144, b.legs = 0.4f, b.thick = 1.7f, b.shoulderw = 0.2f, b.hipw = 0.09f, b.hunch = 10, b.heavy = 1;
    return b;
}
// The shoulders are bare, so the leather given as top is not used by the arms; the torso is
// painted with the hide and a belt of its own.
mesh gorvul(int) {
    using namespace rigs;
    bodyshape b = gorvulshape();
    float H = b.height;
    mesh me;
    painter hide = paint::flesh(rgb(0x7a8a5a), 1.3f);
    bodylook l{hide, paint::leather(rgb(0x4e3a28)), paint::leather(rgb(0x4e3a28)), paint::flesh(rgb(0x5a6a44)), hide};
    limbs(me, b, l, true);
    torso(me, b, paint::over(hide, [](const kit::texel &t, rgb c) {
        // A belt 0.1 of the face high, for v between 0.15 and 0.25, on front and back.
        return kit::blend(c, rgb(0x3a2a1a), (t.face == kit::FRONT || t.face == kit::BACK) && std::fabs(t.v - 0.2f) < 0.05f ? 1.0f : 0.0f);
    }), 0.09f, 0.15f, 1.2f);
    // The belly is a separate ellipsoid pushed forward out of the torso box, bound to the chest so
    // that it leans with it.
    kit::ellipsoid(me, place(CHEST, moved(vec(0.06f * H, 0, b.chestlen() * 0.22f))), vec(0.11f, 0.15f, 0.13f) * H, 6, 9,
                   paint::flesh(rgb(0x8a9a66), 1.0f)); // the belly
    kit::box(me, place(HEAD, moved(vec(0.04f * H, 0, 0.04f * H))), vec(0.055f, 0.06f, 0.05f) * H,
             monsterface(hide, rgb(0xff3010), 0.35f, 0.22f, 0.1f), 1, 0.9f);
    for (int side = 0; side < 2; side++) {
        float sg = side ? -1.0f : 1.0f;
        kit::tube(me, place(HEAD, along(vec(0.09f * H, sg * 0.035f * H, 0.01f * H), vec(0, 0, 0))), 0, 0.05f * H, 0.01f * H, 0, 5,
                  paint::flat(rgb(0xe8e0c8)), false); // tusks
        kit::box(me, place(side ? UARMR : UARML, moved(vec(0, 0, 0.02f * H))), vec(0.05f, 0.06f, 0.03f) * H,
                 paint::metal(rgb(0x6a6660), 1.0f), 0.6f, 0.6f);
    }
    return me;
}

bodyshape knightshape() {
    bodyshape b;
    b.height = 108, b.thick = 1.15f, b.attack = rigs::ATTACKCAST, b.gun = false;
    return b;
}
mesh knight(int) {
    using namespace rigs;
    bodyshape b = knightshape();
    float H = b.height;
    mesh me;
    painter plate = paint::metal(rgb(0x9aa2ae), 0.5f);
    painter tabard = paint::over(paint::cloth(rgb(0x2a3a7a)), [](const kit::texel &t, rgb c) {
        // The larger of the two bars is taken instead of their sum, so the middle of the cross,
        // where both are 1, is no stronger than its arms.
        return kit::blend(c, rgb(0xe0d8c0), t.face == kit::FRONT ? std::max(paint::rect(t, t.w * 0.42f, t.h * 0.1f, t.w * 0.58f, t.h * 0.9f),
                                                                             paint::rect(t, t.w * 0.2f, t.h * 0.3f, t.w * 0.8f, t.h * 0.42f))
                                                                 : 0.0f);
    });
    bodylook l{plate, plate, plate, paint::metal(rgb(0x6a707a)), paint::metal(rgb(0x6a707a))};
    limbs(me, b, l);
    torso(me, b, plate, 0.08f, 0.12f, 1.25f);
    // The panel is centred 0.082 H forward and 0.008 H thick each way, so it spans 0.074 to 0.09 H
    // and stands out from the breastplate, which ends at 0.08 H. The division by H undoes the
    // common factor, as the chest's length is already in units.
    kit::box(me, place(CHEST, moved(vec(0.082f * H, 0, b.chestlen() * 0.3f))), vec(0.008f, 0.1f, b.chestlen() * 0.42f / H) * H, tabard);
    kit::box(me, place(PELVIS, moved(vec(0.08f * H, 0, -0.06f * H))), vec(0.008f, 0.08f, 0.09f) * H, tabard);
    kit::box(me, place(HEAD, moved(vec(0, 0, 0.085f * H))), vec(0.065f, 0.06f, 0.075f) * H,
             paint::onface(plate, kit::FRONT, [](const kit::texel &t, rgb c) {
                 c = kit::blend(c, rgb(0x101418), paint::rect(t, t.w * 0.12f, t.h * 0.36f, t.w * 0.88f, t.h * 0.46f)); // visor slit
                 // The glowing eyes lie between 0.39 and 0.43 of the height, inside the slit
                 // painted just before from 0.36 to 0.46; painted first they would be covered. The
                 // two do not overlap, so adding them cannot pass the strength of one.
                 return kit::blend(c, rgb(0x50c8ff), paint::rect(t, t.w * 0.25f, t.h * 0.39f, t.w * 0.4f, t.h * 0.43f) +
                                                         paint::rect(t, t.w * 0.6f, t.h * 0.39f, t.w * 0.75f, t.h * 0.43f));
             }),
             0.9f, 0.9f);
    kit::box(me, place(HEAD, moved(vec(-0.01f * H, 0, 0.19f * H))), vec(0.06f, 0.012f, 0.035f) * H, paint::cloth(rgb(0xc02020)), 0.7f, 1); // plume
    for (int side = 0; side < 2; side++)
        kit::ellipsoid(me, place(side ? UARMR : UARML, moved(vec(0, 0, 0.015f * H))), vec(0.06f, 0.065f, 0.045f) * H, 4, 7, plate);
    // a shield on the left forearm
    kit::box(me, place(LARML, moved(vec(0.02f * H, 0.045f * H, -b.larm() * 0.5f))), vec(0.1f, 0.01f, 0.13f) * H,
             paint::over(paint::metal(rgb(0x2a3a7a), 0.6f), [](const kit::texel &t, rgb c) {
                 return kit::blend(c, rgb(0xe0d8c0), std::max(paint::rect(t, t.w * 0.44f, t.h * 0.1f, t.w * 0.56f, t.h * 0.9f),
                                                            paint::rect(t, t.w * 0.15f, t.h * 0.32f, t.w * 0.85f, t.h * 0.42f)));
             }),
             1, 1);
    return me;
}
// The shaft runs from x = -14 to 12 and the crystal, centred at 13.5 with a half length of 2.6,
// begins near 10.9, so the end of the shaft is hidden inside it.
void icestaff(mesh &me, const gunbones &g) {
    kit::tube(me, gp(g, alongx(vec(-14, 0, 0))), 0, 26, 0.7f, 0.6f, 6, paint::wood(rgb(0x5a4030)));
    kit::ellipsoid(me, gp(g, moved(vec(13.5f, 0, 0))), vec(2.6f, 1.6f, 1.6f), 4, 6, paint::glow(rgb(0x70b0ff), rgb(0xe8f8ff)), 0.2f, 5);
}

bodyshape goblinshape() {
    bodyshape b;
    b.legs = 0.4f, b.thick = 0.9f, b.hunch = 18, b.attack = rigs::ATTACKCAST, b.gun = false, b.arm = 0.36f;
    return b;
}
mesh goblin(int) {
    using namespace rigs;
    bodyshape b = goblinshape();
    float H = b.height;
    mesh me;
    painter green = paint::flesh(rgb(0x6aa040), 1.2f);
    bodylook l{green, paint::leather(rgb(0x7a5a34)), paint::cloth(rgb(0x5a4a3a)), green, green};
    limbs(me, b, l);
    torso(me, b, paint::leather(rgb(0x7a5a34)), 0.075f, 0.1f, 1.1f);
    kit::box(me, place(HEAD, moved(vec(0.01f * H, 0, 0.1f * H))), vec(0.09f, 0.085f, 0.09f) * H,
             monsterface(green, rgb(0xffff60), 0.42f, 0.2f, 0.1f), 0.85f, 0.9f);
    kit::tube(me, place(HEAD, along(vec(0.1f * H, 0, 0.085f * H), vec(0, 110, 0))), 0, 0.06f * H, 0.018f * H, 0, 6, green, false); // nose
    for (int side = 0; side < 2; side++) {
        float sg = side ? -1.0f : 1.0f;
        // The last factor flattens the cone to 0.35 of its width on one axis, turning a spike into
        // a leaf-shaped ear.
        kit::tube(me, place(HEAD, along(vec(-0.01f * H, sg * 0.08f * H, 0.13f * H), vec(sg * -80, -20, 0))), 0, 0.12f * H,
                  0.03f * H, 0, 5, green, false, 1, 0.35f); // ears
    }
    return me;
}
void slimestaff(mesh &me, const gunbones &g) {
    kit::tube(me, gp(g, alongx(vec(-8, 0, 0))), 0, 18, 0.6f, 0.5f, 6, paint::wood(rgb(0x6a5030)));
    kit::ellipsoid(me, gp(g, moved(vec(11, 0, 0))), vec(2.5f, 2.2f, 2.2f), 5, 7, paint::glow(rgb(0x40a020), rgb(0xc0ff60)), 0.25f, 9);
}

// four-legged: a body, a head on the front, legs at the corners, a tail
struct quadlook {
    // Filled by position in the animals' builders, in the order body, head, legs, hooves.
    painter body, head, legs, hooves;
};
void quadbody(mesh &me, const rigs::quadshape &q, const quadlook &l) {
    using namespace rigs;
    // The width is given as a fraction of the length, not of the height: the rhino's 0.42 of 72
    // makes it about 30 units wide.
    float L = q.length, W = q.width * L, Hh = q.height;
    kit::ellipsoid(me, place(QBODY, moved(vec(0, 0, 0.05f * Hh))), vec(L * 0.52f, W * 0.5f, Hh * 0.26f), 6, 10, l.body, 0.05f, 3);
    // Relies on the order of the bone numbers: from QFLU on, each leg has its upper bone followed
    // directly by its lower one, so leg k uses QFLU + 2k and the next. Reordering those bones
    // would put legs in the wrong places. The first two legs are a little slimmer at the foot of
    // the thigh, 1.1 against 1.25.
    for (int k = 0; k < 4; k++) {
        kit::tube(me, place(QFLU + 2 * k), -q.upper(), 0.05f * Hh, 0.055f * Hh * (k < 2 ? 1.1f : 1.25f), 0.09f * Hh, 6, l.legs, false);
        kit::tube(me, place(QFLU + 2 * k + 1), -q.lower() + 0.05f * Hh, 0, 0.04f * Hh, 0.055f * Hh, 6, l.legs, false);
        // The hoof begins 0.06 of the height above the end of the leg and the leg stops at 0.05,
        // so they overlap slightly and no gap shows.
        kit::tube(me, place(QFLU + 2 * k + 1), -q.lower() - 0.04f * Hh, -q.lower() + 0.06f * Hh, 0.06f * Hh, 0.05f * Hh, 6, l.hooves);
    }
    kit::tube(me, place(QTAIL, along(vec(), vec(0, -120, 0))), 0, 0.3f * Hh, 0.025f * Hh, 0.008f * Hh, 5, l.legs, false);
}
rigs::quadshape rhinoshape() {
    rigs::quadshape q;
    q.length = 72, q.height = 44, q.width = 0.42f, q.legs = 0.5f, q.heavy = 0.8f;
    return q;
}
mesh rhino(int) {
    using namespace rigs;
    rigs::quadshape q = rhinoshape();
    mesh me;
    // Noise shifts the stripes sideways before they are drawn, so the folds waver instead of
    // running straight; each darkens the hide by up to 18 percent.
    painter hide = paint::over(paint::flesh(rgb(0x8a8a86), 0.7f), [](const kit::texel &t, rgb c) {
        return c * (1 - 0.18f * paint::stripes(t.x + kit::fbm(t.x * 0.1f, t.y * 0.1f, 2, 4) * 6, 5, 0.5f)); // folds
    });
    quadbody(me, q, {hide, hide, hide, paint::flat(rgb(0x3a3630))});
    float Hh = q.height;
    kit::box(me, place(QHEAD, moved(vec(0.12f * Hh, 0, -0.06f * Hh))), vec(0.22f, 0.13f, 0.13f) * Hh,
             monsterface(hide, rgb(0x201008), 0.3f, 0.38f, 0.06f, false), 0.75f, 0.8f, 0.05f * Hh);
    // A positive turn about y leans the horn forward from upright, here by 30 degrees.
    kit::tube(me, place(QHEAD, along(vec(0.3f * Hh, 0, 0.02f * Hh), vec(0, 30, 0))), 0, 0.28f * Hh, 0.06f * Hh, 0, 7,
              paint::flat(rgb(0xd8ccb0)), false); // the horn
    kit::tube(me, place(QHEAD, along(vec(0.12f * Hh, 0, 0.06f * Hh), vec(0, 15, 0))), 0, 0.12f * Hh, 0.04f * Hh, 0, 6,
              paint::flat(rgb(0xc8bca0)), false);
    for (int side = 0; side < 2; side++)
        kit::ellipsoid(me, place(QHEAD, moved(vec(-0.06f * Hh, (side ? -1 : 1) * 0.1f * Hh, 0.1f * Hh))), vec(0.02f, 0.03f, 0.05f) * Hh, 3, 5, hide);
    return me;
}
rigs::quadshape tuskershape() {
    rigs::quadshape q;
    q.length = 62, q.height = 38, q.width = 0.4f, q.legs = 0.45f, q.heavy = 0.3f;
    return q;
}
mesh tusker(int) {
    using namespace rigs;
    rigs::quadshape q = tuskershape();
    mesh me;
    painter bristle = paint::fur(rgb(0x3a2a20), rgb(0x6a5440));
    quadbody(me, q, {bristle, bristle, bristle, paint::flat(rgb(0x201810))});
    float Hh = q.height;
    kit::box(me, place(QHEAD, moved(vec(0.12f * Hh, 0, -0.04f * Hh))), vec(0.2f, 0.13f, 0.14f) * Hh,
             monsterface(bristle, rgb(0xff4010), 0.3f, 0.3f, 0.07f, false), 0.6f, 0.7f, 0.06f * Hh);
    kit::tube(me, place(QHEAD, alongx(vec(0.3f * Hh, 0, -0.02f * Hh))), 0, 0.07f * Hh, 0.055f * Hh, 0.06f * Hh, 7,
              paint::over(paint::flesh(rgb(0xb08070)), [](const kit::texel &t, rgb c) {
                  // Two nostrils on the end cap of the snout; the discs are far enough apart that
                  // their sum stays a plain mask.
                  return t.face == kit::CAPTOP ? kit::blend(c, rgb(0x201010), paint::disc(t, t.w * 0.3f, t.h * 0.5f, t.w * 0.12f) +
                                                                                  paint::disc(t, t.w * 0.7f, t.h * 0.5f, t.w * 0.12f))
                                               : c;
              })); // the snout
    for (int side = 0; side < 2; side++) {
        float sg = side ? -1.0f : 1.0f;
        kit::tube(me, place(QHEAD, along(vec(0.3f * Hh, sg * 0.06f * Hh, -0.08f * Hh), vec(sg * 20, -30, 0))), 0, 0.2f * Hh,
                  0.025f * Hh, 0, 6, paint::flat(rgb(0xeee4cc)), false); // tusks
        kit::ellipsoid(me, place(QHEAD, moved(vec(-0.05f * Hh, sg * 0.1f * Hh, 0.12f * Hh))), vec(0.02f, 0.04f, 0.06f) * Hh, 3, 5, bristle);
    }
    // a bristly ridge along the back
    for (int i = 0; i < 5; i++)
        kit::tube(me, place(QBODY, along(vec(q.length * (0.3f - 0.15f * i), 0, 0.28f * Hh), vec(0, -20, 0))), 0, 0.12f * Hh,
                  0.03f * Hh, 0, 4, paint::fur(rgb(0x201810), rgb(0x5a4a3a)), false);
    return me;
}

// The four-legged counterpart of playermodel and writefigure, without teams or a weapon. The frame
// count and names are those of the humanoids, so the same animation ranges apply. The shape is
// captured by value, as the pose function outlives this call's arguments.
bool writequad(const std::string &name, std::function<mesh(int)> build, const rigs::quadshape &q) {
    model m;
    m.name = name;
    m.me = build(0);
    m.bones = rigs::quadbones(q);
    m.pose = [q](int f) { return rigs::quadpose(q, f); };
    m.frames = rigs::FIGUREFRAMES;
    m.framename = rigs::framename;
    return writemodel(m);
}

// Writes the figure and then, if it has one, its weapon in the sub-folder vwep. Both get the same
// bones and poses, taken from b, which keeps the weapon in the hand in each frame. An empty weapon
// function means the monster carries nothing.
bool writemonster(const std::string &name, std::function<mesh(int)> build, const bodyshape &b,
                  std::function<void(mesh &, const gunbones &)> weapon, float weaponscale, bool teams = false) {
    if (!writefigure(playermodel(name, build, b), build, teams)) return false;
    if (!weapon) return true;
    return writevwep(name + "/vwep", b, [b](int f) { return rigs::humanpose(b, f); }, rigs::humanbones(b), weapon, weaponscale);
}

// --- md3 bodies: the figure cut into lower, upper and head parts, each in the space of its tag ---

// The inverse of a rigid placement.
xform unplace(const xform &x) {
    // For a rotation the inverse is the transpose, so the columns become rows, and the shift is
    // turned by that inverse and negated. The rotation has to be filled in before turn uses it.
    // This holds only for placements without scale. A plain shift by (0, 0, 5) gives one by (0, 0,
    // -5).
    xform r;
    r.a = vec(x.a.x, x.b.x, x.c.x), r.b = vec(x.a.y, x.b.y, x.c.y), r.c = vec(x.a.z, x.b.z, x.c.z);
    r.d = r.turn(x.d) * -1.0f;
    return r;
}

md3write::tag md3tag(const std::string &name, const xform &x) {
    md3write::tag t;
    t.name = name;
    // The nine axis numbers are the columns a, b and c one after another: axes 0 to 2 hold a, 3 to
    // 5 hold b, 6 to 8 hold c.
    const vec *cols[3] = {&x.a, &x.b, &x.c};
    t.origin[0] = x.d.x, t.origin[1] = x.d.y, t.origin[2] = x.d.z;
    for (int i = 0; i < 3; i++) t.axes[3 * i] = cols[i]->x, t.axes[3 * i + 1] = cols[i]->y, t.axes[3 * i + 2] = cols[i]->z;
    return t;
}

// The surface of the triangles in tris, every frame's positions and normals taken into the part's space.
md3write::surface md3surface(const std::string &name, const mesh &me, const std::vector<int> &tris, int skin,
                             const std::vector<md2write::frame> &frames, const std::vector<xform> &space) {
    md3write::surface s;
    s.name = name;
    // local maps a vertex of the whole mesh to its index in this surface, or -1 while unused, and
    // used lists the chosen vertices in order of first use. Triangles 7 3 9 and 3 7 2 become 0 1 2
    // and 1 0 3, with used holding 7, 3, 9, 2.
    std::vector<int> local(me.verts.size(), -1), used;
    for (int v : tris) {
        if (local[v] < 0) local[v] = int(used.size()), used.push_back(v);
        s.tris.push_back(local[v]);
    }
    // Mesh coordinates are in pixels of the skin and md3 wants fractions of it, so skin must be
    // the size that writeskin packed the mesh with. They are stored once, not for each frame.
    for (int v : used) s.tc.push_back(me.verts[v].s / float(skin)), s.tc.push_back(me.verts[v].t / float(skin));
    // Positions are appended frame after frame, each frame listing the used vertices in the same
    // order as the coordinates above. space needs an entry for each frame.
    for (size_t f = 0; f < frames.size(); f++) {
        xform back = unplace(space[f]);
        for (int v : used) {
            const md2write::v3 &p = frames[f].pos[v], &n = frames[f].normal[v];
            // The position takes the whole inverse placement, but the normal is a direction and
            // takes the turn alone; shifting it would spoil it.
            vec q = back.apply(vec(p.x, p.y, p.z)), m = back.turn(vec(n.x, n.y, n.z));
            md3write::vertex out;
            out.x = md3write::encodecoord(q.x), out.y = md3write::encodecoord(q.y), out.z = md3write::encodecoord(q.z);
            out.normal = md3write::encodenormal(m.x, m.y, m.z);
            s.verts.push_back(out);
        }
    }
    return s;
}

// The animation ranges the md2 loader gives a figure by default, for every part of an md3 body.
std::string md3anims() {
    // Paired by index with the ranges below, each a first frame and a count: the eighth name,
    // "pain", gets frames 54 to 57. A name added here needs a range at the same place there,
    // because the loop counts the names alone.
    static const char *const names[] = {"idle", "forward", "backward", "left", "right", "punch", "shoot",
                                        "pain", "jump", "sink", "swim", "edit", "lag", "taunt", "win",
                                        "lose", "gun shoot", "gun idle"};
    static const int frames[][2] = {{0, 40}, {40, 6}, {40, 6}, {40, 6}, {40, 6}, {46, 8}, {46, 8}, {54, 4}, {67, 1},
                                    {0, 40}, {40, 6}, {162, 1}, {72, 12}, {95, 17}, {112, 11}, {84, 11}, {7, 18}, {6, 1}};
    std::string text;
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
        text += "md3anim \"" + std::string(names[i]) + "\" " + std::to_string(frames[i][0]) + " " + std::to_string(frames[i][1]) + "\n";
    // Each resting frame is the last one of a dying range below: 190 with 8 frames ends at 197,
    // 184 with 6 at 189 and 178 with 6 at 183. The two lists are in the same order, so a body can
    // lie as its fall left it.
    for (int f : {197, 189, 183}) text += "md3anim dead " + std::to_string(f) + " 1\n";
    text += "md3anim dying 190 8\nmd3anim dying 184 6\nmd3anim dying 178 6\n";
    return text;
}

bool writefile(const std::string &path, const std::vector<uint8_t> &bytes) {
    // Adds the error message to writeifchanged, so callers can chain several writes with && and
    // still learn which one failed.
    return writeifchanged(path, bytes) || fail("cannot write " + path);
}

// The text of an md3.cfg that loads the given parts, each with every animation range and skin.png from
// the folder of the script. from is where the part files lie, relative to that folder.
std::string md3cfg(const std::string &folder, const std::vector<std::string> &parts, const std::string &from,
                   const std::string &anims, const std::string &links) {
    // With from set to "../" a team's script reads "md3load ../lower.md3" while still naming its
    // own skin.png. The parts are numbered by their order in the list, and the links refer to
    // those numbers, so they come after the last load.
    std::string text = "// " + folder + "\nmdlspec 25\n";
    for (const std::string &part : parts) text += "md3load " + from + part + "\n" + anims + "md3skin * skin.png\n";
    return text + links;
}

bool writetext(const std::string &path, const std::string &text) {
    return writefile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Where the chest carries what the player wears: the shield at the chest's own origin, the power-up
// spheres about the middle of the chest.
xform shieldtag() { return xform(); }
// A shift up the chest's z axis by half its length, with no turn, so the spheres lean with the
// chest.
xform poweruptag(const bodyshape &b) { return kit::translate(vec(0, 0, b.chestlen() * 0.5f)); }

// A humanoid figure as lower.md3 (legs and hips), upper.md3 (chest and arms, at tag_torso) and head.md3
// (at tag_head). The upper part carries tag_weapon where the right hand holds a gun, tag_shield and
// tag_powerup. Team variants are sub-folders with their own skin and an md3.cfg that loads the parent's
// parts.
bool writemd3figure(const std::string &folder, std::function<mesh(int)> build, const bodyshape &b, bool teams) {
    using namespace rigs;
    // One picture serves the three parts, as they are cut from one packed mesh.
    const int skin = 256;
    mesh me = build(0);
    size_t nverts = me.verts.size();
    if (!writeskin(folder, me, skin)) return false;
    std::vector<kit::bone> bones = humanbones(b);
    std::vector<md2write::frame> frames;
    // The placement of each part in model space, one entry per frame. They are gathered first
    // because both the surfaces and the tags need them.
    std::vector<xform> lower, upper, head, weapon;
    for (int f = 0; f < FIGUREFRAMES; f++) {
        kit::pose p = humanpose(b, f);
        frames.push_back(kit::makeframe(me, bones, p, f, "frame"));
        std::vector<xform> w = kit::posebones(bones, p);
        // The lower part stays in model space, so its placement is the identity and the torso's
        // tag can be stored just as it is.
        lower.push_back(xform());
        upper.push_back(w[CHEST]);
        head.push_back(w[HEAD]);
        // The forearm's placement followed by that of the gun in the hand, at scale 1. World
        // weapons are built in plain gun space and rely on this tag to turn them.
        weapon.push_back(w[LARMR] * inhand(b, LARMR).at);
    }
    std::vector<int> tris = md2write::triangles(me.commands), parts[3];
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        // The first vertex decides for the whole triangle: the builders bind each piece to a
        // single bone, so the three corners agree.
        int bone = me.verts[tris[i]].bone;
        // The head's bone goes to part 2; hips, legs and tail go to part 0; what is left, chest
        // and arms, goes to part 1. A new bone would fall into the upper part unless it is named
        // here.
        int part = bone == HEAD ? 2 : bone == PELVIS || bone == THIGHL || bone == SHINL || bone == THIGHR || bone == SHINR || bone == TAIL ? 0 : 1;
        parts[part].insert(parts[part].end(), tris.begin() + long(i), tris.begin() + long(i) + 3);
    }
    md3write::file lo, up, hd;
    lo.numframes = up.numframes = hd.numframes = FIGUREFRAMES;
    lo.surfaces.push_back(md3surface("legs", me, parts[0], skin, frames, lower));
    up.surfaces.push_back(md3surface("torso", me, parts[1], skin, frames, upper));
    hd.surfaces.push_back(md3surface("head", me, parts[2], skin, frames, head));
    // Tags are stored frame by frame, and the upper part repeats its four in the same order each
    // time.
    for (int f = 0; f < FIGUREFRAMES; f++) {
        xform back = unplace(upper[f]);
        lo.tags.push_back(md3tag("tag_torso", upper[f]));
        // Taken into the chest's space, because the head is linked to the upper part. Placing it
        // again through tag_torso gives upper * (inverse of upper * head), which is the head where
        // the pose put it.
        up.tags.push_back(md3tag("tag_head", back * head[f]));
        up.tags.push_back(md3tag("tag_weapon", back * weapon[f]));
        up.tags.push_back(md3tag("tag_shield", shieldtag()));
        up.tags.push_back(md3tag("tag_powerup", poweruptag(b)));
    }
    std::string dir = root + "/packages/models/" + folder;
    const std::vector<std::string> names{"lower.md3", "upper.md3", "head.md3"};
    // The numbers are the places of the parts in names: 0 lower, 1 upper, 2 head. Changing that
    // list means changing these links.
    const std::string links = "md3link 0 1 tag_torso\nmd3link 1 2 tag_head\n";
    if (!(writefile(dir + "/lower.md3", md3write::encode(lo)) && writefile(dir + "/upper.md3", md3write::encode(up)) &&
          writefile(dir + "/head.md3", md3write::encode(hd)) &&
          writetext(dir + "/md3.cfg", md3cfg(folder, names, "", md3anims(), links))))
        return false;
    if (!teams) return true;
    // md3 models do not take a parent's md3.cfg, so each team's folder names the shared parts itself.
    for (int team = 1; team <= 2; team++) {
        std::string sub = folder + (team == 1 ? "/blue" : "/red");
        mesh v = build(team);
        // The team's skin is laid over the parent's part files, so a builder that gave another
        // number of vertices for a team is refused before anything is written for it.
        if (v.verts.size() != nverts) return fail(sub + " is not shaped like its parent");
        if (!writeskin(sub, v, skin) ||
            !writetext(root + "/packages/models/" + sub + "/md3.cfg", md3cfg(sub, names, "../", md3anims(), links)))
            return false;
    }
    return true;
}

// A world weapon in the space of the hand's tag: one frame, one surface.
bool writemd3weapon(const std::string &folder, std::function<void(mesh &, const gunbones &)> build) {
    const int skin = 128;
    mesh me;
    gunbones g;
    // The hand's tag was written from inhand, turn included, so adding it here would turn the gun
    // twice.
    g.at = g.movingat = xform(); // the tag already turns the hand into gun space
    build(me, g);
    if (!writeskin(folder, me, skin)) return false;
    std::vector<kit::bone> bones{kit::bone()};
    std::vector<md2write::frame> frames{kit::makeframe(me, bones, kit::pose(1), 0, "base")};
    md3write::file f;
    // With one frame and the identity as its space, the weapon is stored just as it was built.
    f.surfaces.push_back(md3surface("weapon", me, md2write::triangles(me.commands), skin, frames, {xform()}));
    std::string dir = root + "/packages/models/" + folder;
    return writefile(dir + "/tris.md3", md3write::encode(f)) && writetext(dir + "/md3.cfg", md3cfg(folder, {"tris.md3"}, "", "", ""));
}

// --- what the player wears, at the chest's tags: armour shields and quad spheres ---

// One md3 surface of the whole mesh, posed by a one-bone-per-frame motion, in the space of a tag.
md3write::file md3piece(const std::string &name, const mesh &me, int skin, const std::vector<kit::bone> &bones,
                        const std::vector<kit::pose> &poses, const xform &tag) {
    std::vector<md2write::frame> frames;
    for (size_t f = 0; f < poses.size(); f++) frames.push_back(kit::makeframe(me, bones, poses[f], int(f), "frame"));
    md3write::file out;
    out.numframes = int(poses.size());
    // The same tag space is used for each frame, so the motion of the bones stays in the vertices
    // instead of being taken out.
    out.surfaces.push_back(md3surface(name, me, md2write::triangles(me.commands), skin, frames,
                                      std::vector<xform>(poses.size(), tag)));
    return out;
}

bool writewearables() {
    using namespace rigs;
    bodyshape b = troopershape();
    float H = b.height;
    std::vector<kit::bone> bones = humanbones(b);
    // Frame 0 serves as the rest pose. The shield has this one frame only, so it follows the chest
    // as a rigid shell and does not bend with the arms.
    kit::pose rest = humanpose(b, 0);
    xform chest = kit::posebones(bones, rest)[CHEST];
    // The shell over chest and shoulders, as the figure stands at rest, in the chest's space.
    auto shield = [&](rgb c) {
        mesh me;
        painter hex = paint::over(paint::glow(c * 0.5f, c), [=](const kit::texel &t, rgb col) {
            float gx = std::fmod(t.x * 0.8f, 1.0f), gy = std::fmod(t.y * 0.8f + (int(t.x * 0.8f) % 2) * 0.5f, 1.0f);
            // The distance to the nearest border of the cell, 0 on the border and 0.5 in the
            // middle, so the pale lines appear only along the borders. Each second column is
            // shifted by half a cell.
            float edge = std::min(std::min(gx, 1 - gx), std::min(gy, 1 - gy));
            return kit::blend(col, rgb(1, 1, 0.9f), kit::smoothstep(0.12f, 0.0f, edge) * 0.8f);
        });
        // Slightly larger than the trooper's vest, 0.092 against 0.08 of the height in depth and
        // 0.135 against 0.12 in width, with the same flare, so the shell encloses it and the
        // surfaces do not cut through each other.
        torso(me, b, hex, 0.092f, 0.135f, 1.25f);
        for (int side = 0; side < 2; side++)
            kit::ellipsoid(me, place(side ? UARMR : UARML, moved(vec(0, 0, 0.01f * H))), vec(0.065f, 0.065f, 0.05f) * H, 4, 6, hex);
        return me;
    };
    const int skin = 128;
    mesh green = shield(rgb(0x30c040));
    size_t nverts = green.verts.size();
    if (!writeskin("shield", green, skin)) return false;
    std::string dir = root + "/packages/models/";
    const std::string shieldanim = "md3anim shield 0 1\n";
    // The mesh is posed in model space, and dividing out the chest's placement with the shield's
    // tag stores it in the space it will be hung in. It must follow the same shieldtag that the
    // trooper's upper part carries.
    if (!writefile(dir + "shield/tris.md3", md3write::encode(md3piece("shield", green, skin, bones, {rest}, chest * shieldtag()))) ||
        !writetext(dir + "shield/md3.cfg", md3cfg("shield", {"tris.md3"}, "", shieldanim, "")))
        return false;
    // The parent already has the green skin, but green gets a folder of its own too, so both
    // colours can be named the same way. Both load the parent's mesh through "../".
    for (auto colour : {std::make_pair("green", rgb(0x30c040)), std::make_pair("yellow", rgb(0xe0c020))}) {
        std::string sub = std::string("shield/") + colour.first;
        mesh v = shield(colour.second);
        if (v.verts.size() != nverts) return fail(sub + " is not shaped like its parent");
        if (!writeskin(sub, v, skin) || !writetext(dir + sub + "/md3.cfg", md3cfg(sub, {"tris.md3"}, "../", shieldanim, "")))
            return false;
    }

    // three glowing spheres circling the tag, a full turn in 12 frames played once a second
    mesh q;
    const int turn = 12;
    // Spheres 120 degrees apart at 0.2 H from the tag, at heights of -0.05, 0 and 0.05 H, so they
    // do not circle in one plane.
    for (int i = 0; i < 3; i++) {
        float a = kit::rad(120.0f * i);
        kit::ellipsoid(q, place(0, moved(vec(std::cos(a) * 0.2f * H, std::sin(a) * 0.2f * H, (i - 1) * 0.05f * H))),
                       vec(0.035f, 0.035f, 0.035f) * H, 4, 6, paint::glow(rgb(0x4050ff), rgb(0xe0e8ff)));
    }
    std::vector<kit::pose> spin;
    // Steps of 30 degrees from 0 to 330. The full 360 is left out because it equals frame 0 and
    // would make the loop pause.
    for (int f = 0; f < turn; f++) {
        kit::pose p(1);
        p.rot[0] = vec(0, 0, 360.0f * f / turn);
        spin.push_back(p);
    }
    // The 64 here is repeated in md3piece below, which divides the texture coordinates by it; the
    // two have to agree.
    if (!writeskin("quadspheres", q, 64)) return false;
    return writefile(dir + "quadspheres/tris.md3", md3write::encode(md3piece("spheres", q, 64, {kit::bone()}, spin, xform()))) &&
           writetext(dir + "quadspheres/md3.cfg",
                     md3cfg("quadspheres", {"tris.md3"}, "", "md3anim powerup 0 " + std::to_string(turn) + " " + std::to_string(turn) + "\n", ""));
}

// --- items, standing about 4 units off the floor: the origin is there, the floor 16 model units below ---

model item(const std::string &name, int skin = 128) {
    // A single-bone, single-frame model with the given skin size. Writers add parts to its mesh
    // and override the rest where a model moves.
    model m;
    m.name = name;
    m.skin = skin;
    return m;
}

painter ammobox(rgb colour, const char *label) {
    // A copy owned by the painter, which runs long after this call and should not depend on the
    // caller's pointer.
    std::string text = label;
    return paint::over(paint::metal(colour, 0.6f), [=](const kit::texel &t, rgb c) {
        if (t.face == kit::TOP || t.face == kit::BOTTOM) return c;
        c = kit::blend(c, rgb(0x141414), paint::stripes(t.y, t.h, t.h * 0.12f));
        return kit::blend(c, rgb(0xf0e8d0), paint::text(t, text.c_str(), t.w * 0.5f, t.h * 0.55f, t.h * 0.4f));
    });
}

bool writeammo() {
    // each type its own box: colour, lettering and what shows on top
    {
        model m = item("ammo/shells");
        // The ammunition boxes share a base at z = -14, two units above the floor at -16: here -8
        // less the half height 6. A box with another height needs its centre moved to match. The
        // top, at -2, is where the shells begin.
        kit::box(m.me, place(0, moved(vec(0, 0, -8))), vec(9, 6, 6), ammobox(rgb(0xa03024), "SG"));
        for (int i = 0; i < 4; i++)
            kit::tube(m.me, place(0, moved(vec(-6 + 4 * i, 0, -2))), 0, 5, 1.3f, 1.3f, 7, paint::over(paint::flat(rgb(0xc02818)), [](const kit::texel &t, rgb c) {
                          // The upper 30 percent of each shell is painted as its brass, replacing
                          // the red instead of blending with it.
                          return t.v > 0.7f ? rgb(0xc8a040) * (0.8f + 0.2f * t.u) : c;
                      }));
        if (!writemodel(m)) return false;
    }
    {
        model m = item("ammo/bullets");
        kit::box(m.me, place(0, moved(vec(0, 0, -7))), vec(10, 7, 7), ammobox(rgb(0x5a6a3a), "CG"));
        for (int i = 0; i < 6; i++)
            kit::tube(m.me, place(0, moved(vec(-7.5f + 3 * i, 2, 0))), 0, 4, 0.9f, 0.5f, 6, paint::metal(BRASS, 0.2f));
        if (!writemodel(m)) return false;
    }
    {
        model m = item("ammo/rockets");
        kit::box(m.me, place(0, moved(vec(0, 0, -8))), vec(12, 7, 6), ammobox(rgb(0x3a5a2a), "RL"));
        for (int i = 0; i < 2; i++) {
            // The body runs from x = -8 to 6, where the red nose cone below starts. At y = -3.2
            // and 3.2 with a radius of 2.2 the two rockets lie clear of each other.
            kit::tube(m.me, place(0, alongx(vec(-8, -3.2f + 6.4f * i, -0.5f))), 0, 14, 2.2f, 2.2f, 8, paint::metal(rgb(0x6a7a5a)));
            kit::tube(m.me, place(0, alongx(vec(6, -3.2f + 6.4f * i, -0.5f))), 0, 5, 2.2f, 0, 8, paint::flat(rgb(0xc03020)), false);
        }
        if (!writemodel(m)) return false;
    }
    {
        model m = item("ammo/rrounds");
        kit::box(m.me, place(0, moved(vec(0, 0, -5))), vec(5, 5, 9), ammobox(rgb(0x2a2a34), "RI"));
        for (int i = 0; i < 3; i++)
            kit::tube(m.me, place(0, moved(vec(-2.5f + 2.5f * i, 0, 4))), 0, 6, 0.7f, 0.35f, 6, paint::metal(BRASS * 1.1f, 0.2f));
        if (!writemodel(m)) return false;
    }
    {
        model m = item("ammo/grenades");
        kit::box(m.me, place(0, moved(vec(0, 0, -9))), vec(10, 8, 5), ammobox(rgb(0x6a5a2a), "GL"));
        // A two by two layout: i % 2 picks the column at x = -5 or 5, and the whole-number
        // division i / 2 picks the row at y = -3.5 or 3.5.
        for (int i = 0; i < 4; i++)
            kit::ellipsoid(m.me, place(0, moved(vec(-5 + 10 * (i % 2), -3.5f + 7 * (i / 2), -1.5f))), vec(3, 3, 3.3f), 5, 7,
                           paint::over(paint::metal(rgb(0x4a5a3a)), [](const kit::texel &t, rgb c) {
                               return kit::blend(c, rgb(0x202020), paint::stripes(t.y + t.h * 0.45f, t.h, t.h * 0.1f));
                           }));
        if (!writemodel(m)) return false;
    }
    {
        model m = item("ammo/cartridges");
        kit::box(m.me, place(0, moved(vec(0, 0, -9))), vec(7, 5, 5), ammobox(rgb(0x2a4a8a), "PI"));
        kit::box(m.me, place(0, moved(vec(0, 0, -1.5f))), vec(2.5f, 1.5f, 2.5f), paint::metal(DARKMETAL)); // a spare clip
        if (!writemodel(m)) return false;
    }
    return true;
}

bool writeitems() {
    {
        // a red cross standing on a white first-aid case
        model m = item("health");
        painter white = paint::over(paint::metal(rgb(0xe8e8e4), 0.3f), [](const kit::texel &t, rgb c) {
            if (t.face == kit::BOTTOM) return c;
            // The bars are measured from the shorter side, so the cross keeps its proportions on
            // faces that are not square: each arm reaches 0.38 of that side and is about a third
            // as thick.
            float cx = t.w / 2, cy = t.h / 2, a = std::min(t.w, t.h) * 0.38f, b = a * 0.33f;
            return kit::blend(c, rgb(0xd01818), std::max(paint::rect(t, cx - a, cy - b, cx + a, cy + b), paint::rect(t, cx - b, cy - a, cx + b, cy + a)));
        });
        kit::box(m.me, place(0, moved(vec(0, 0, -9))), vec(8, 8, 5), white);
        painter red = paint::flesh(rgb(0xd01818), 0.4f);
        std::vector<std::pair<float, float>> plus = {{-2, -8}, {2, -8}, {2, -2}, {8, -2}, {8, 2}, {2, 2},
                                                     {2, 8},   {-2, 8}, {-2, 2}, {-8, 2}, {-8, -2}, {-2, -2}};
        // Raises the outline from -8 .. 8 to -2 .. 14, clear of the case, whose top is at -4.
        for (auto &p : plus) p.second += 6;
        kit::prism(m.me, place(0), plus, 2, red);
        if (!writemodel(m)) return false;
    }
    {
        // the health boost: a glass canister of red glow with metal caps
        model m = item("boost");
        // Two plus signs at a quarter and three quarters of the way round, so one faces each side.
        // The body ends at -8 and 8, where the wider caps begin.
        kit::tube(m.me, place(0), -8, 8, 4.5f, 4.5f, 10, paint::over(paint::glow(rgb(0xa01010), rgb(0xff9080)), [](const kit::texel &t, rgb c) {
                      return kit::blend(c, rgb(1, 1, 1), paint::text(t, "+", t.w * 0.25f, t.h * 0.5f, t.h * 0.5f) +
                                                            paint::text(t, "+", t.w * 0.75f, t.h * 0.5f, t.h * 0.5f));
                  }));
        kit::tube(m.me, place(0), -11, -8, 5.5f, 5.5f, 10, paint::metal(STEEL));
        kit::tube(m.me, place(0), 8, 11, 5.5f, 5.5f, 10, paint::metal(STEEL));
        if (!writemodel(m)) return false;
    }
    {
        // armour: a vest with shoulder guards; green and yellow are skins of one mesh
        auto vest = [](rgb c) {
            mesh me;
            painter plate = paint::over(paint::metal(c, 0.5f), [=](const kit::texel &t, rgb col) {
                return kit::blend(col, c * 0.5f, paint::stripes(t.y, t.h / 3, 0.6f));
            });
            kit::box(me, place(0, moved(vec(0, 0, -3))), vec(4, 9, 10), plate, 1, 1.2f);
            for (int side = 0; side < 2; side++)
                kit::ellipsoid(me, place(0, moved(vec(0, (side ? -1 : 1) * 10.5f, 6))), vec(4.5f, 4, 3), 4, 7, plate);
            kit::box(me, place(0, moved(vec(0, 0, 8))), vec(3, 4, 1.5f), paint::leather(rgb(0x3a3026))); // the collar
            return me;
        };
        model m = item("armor");
        m.me = vest(rgb(0x3a9a3a));
        size_t n = m.me.verts.size();
        // Each variant is built by the same function as the parent, with the same 128 pixels that
        // item gives by default, so the three skins share one layout.
        if (!writemodel(m) || !writevariant("armor/green", vest(rgb(0x3a9a3a)), n, 128) ||
            !writevariant("armor/yellow", vest(rgb(0xd0b030)), n, 128))
            return false;
    }
    {
        // quad damage: a glowing sphere inside two tilted rings that turn
        model m = item("quad");
        // Three bones: the still sphere on the first and a ring on each of the others, both
        // children of the first, so each ring has its own turn.
        m.bones = {kit::bone(), {0, vec()}, {0, vec()}};
        kit::ellipsoid(m.me, place(0), vec(6, 6, 6), 7, 10, paint::glow(rgb(0x3040e0), rgb(0xd0e0ff)));
        kit::torus(m.me, place(1), 9, 0.8f, 16, 4, paint::metal(rgb(0x9aa8ff), 0.2f));
        kit::torus(m.me, place(2), 9.5f, 0.8f, 16, 4, paint::metal(rgb(0x9aa8ff), 0.2f));
        // Twelve steps of 30 degrees make a whole turn, so the frame after the last equals the
        // first. The rings turn opposite ways. The script line plays 12 frames from 0 at 12 a
        // second, one turn a second, and must follow this number.
        m.frames = 12;
        m.pose = [](int f) {
            kit::pose p(3);
            p.rot[1] = vec(60, 0, 30.0f * f);
            p.rot[2] = vec(-60, 0, -30.0f * f);
            return p;
        };
        m.cfg = "md2anim mapmodel 0 12 12\n";
        if (!writemodel(m)) return false;
    }
    {
        // the teleporter: a stone ring on the floor over a swirling glow
        model m = item("teleporter");
        m.bones = {kit::bone(), {0, vec(0, 0, -15)}};
        kit::torus(m.me, place(0, moved(vec(0, 0, -14))), 14, 2, 20, 5, paint::stone(rgb(0x7a7a84)));
        kit::tube(m.me, place(1), 0, 0.5f, 13, 13, 16, paint::over(paint::glow(rgb(0x4020a0), rgb(0xc0a0ff)), [](const kit::texel &t, rgb c) {
                      float a = std::atan2(t.v - 0.5f, t.u - 0.5f), r = std::hypot(t.u - 0.5f, t.v - 0.5f);
                      // The factor 3 on the angle gives the swirl three arms, so its picture
                      // repeats each 120 degrees.
                      return c * (0.7f + 0.3f * std::sin(a * 3 + r * 25));
                  }), true);
        // Eight steps of 15 degrees make 120, a third of a turn, which is enough for a smooth loop
        // because the painted swirl has three equal arms. Another number of arms or frames would
        // make it jump.
        m.frames = 8;
        m.pose = [](int f) {
            kit::pose p(2);
            p.rot[1] = vec(0, 0, 15.0f * f);
            return p;
        };
        m.cfg = "md2anim mapmodel 0 8 10\n";
        if (!writemodel(m)) return false;
    }
    {
        // a respawn point: a short post with a banner
        model m = item("checkpoint");
        kit::tube(m.me, place(0), -16, 14, 0.8f, 0.8f, 6, paint::wood(rgb(0x6a4a2a)));
        // The banner spans y = 0.5 to 8.5, so its inner edge lies inside the post of radius 0.8
        // and looks attached.
        kit::box(m.me, place(0, moved(vec(0, 4.5f, 8))), vec(0.4f, 4, 5), paint::over(paint::cloth(rgb(0xe0b020)), [](const kit::texel &t, rgb c) {
                     return kit::blend(c, rgb(0x202020), paint::disc(t, t.w * 0.5f, t.h * 0.5f, std::min(t.w, t.h) * 0.25f));
                 }));
        kit::tube(m.me, place(0), -16, -14, 4, 4, 8, paint::stone(rgb(0x8a8a8a)));
        if (!writemodel(m)) return false;
    }
    {
        model m = item("carrot");
        // A radius of 0 at the bottom makes the tip. The top is at -12 + 18 = 6, where the four
        // leaves start.
        kit::tube(m.me, place(0, moved(vec(0, 0, -12))), 0, 18, 0, 3.2f, 8, paint::over(paint::flesh(rgb(0xe07018), 0.5f), [](const kit::texel &t, rgb c) {
                      return c * (1 - 0.25f * paint::stripes(t.y, 2.2f, 0.3f));
                  }), true);
        for (int i = 0; i < 4; i++)
            kit::tube(m.me, place(0, along(vec(0, 0, 6), vec(0, 25, 90.0f * i))), 0, 7, 0.9f, 0, 4, paint::flat(rgb(0x3a8a2a)), false);
        if (!writemodel(m)) return false;
    }
    {
        // the role-playing module's default look of an object: a tied sack of coins
        model m = item("orlac/moneybag");
        kit::ellipsoid(m.me, place(0, moved(vec(0, 0, -9))), vec(7, 7, 6.5f), 6, 9, paint::cloth(rgb(0x9a7a4a), 1.5f), 0.12f, 21);
        // A narrow leather tie round the neck; the cloth above it widens again from 2 to 3.5 to
        // form the open end of the sack.
        kit::tube(m.me, place(0), -3, -1, 2.2f, 2.6f, 8, paint::leather(rgb(0x5a3a1a)), false);
        kit::tube(m.me, place(0), -1.5f, 1.5f, 2.0f, 3.5f, 8, paint::cloth(rgb(0x9a7a4a), 1.5f));
        for (int i = 0; i < 3; i++)
            kit::tube(m.me, place(0, along(vec(6.5f + 2 * i, -4.0f + 3.5f * i, -15.2f + 0.5f * i), vec(0, 0, 30.0f * i))), 0, 0.5f, 1.8f, 1.8f, 8,
                      paint::metal(rgb(0xd8b040), 0.2f));
        if (!writemodel(m)) return false;
    }
    return true;
}

// --- shots, pieces and bases ---

bool writeprojectiles() {
    {
        // Built pointing along +x: exhaust from -8.5 to -7, body to 4 and nose to 8, each piece
        // starting where the last one ends.
        model m = item("projectiles/rocket", 64);
        kit::tube(m.me, place(0, alongx(vec(-7, 0, 0))), 0, 11, 1.4f, 1.4f, 8, paint::metal(rgb(0x8a8a7a)));
        kit::tube(m.me, place(0, alongx(vec(4, 0, 0))), 0, 4, 1.4f, 0, 8, paint::flat(rgb(0xc02818)), false);
        kit::tube(m.me, place(0, alongx(vec(-8.5f, 0, 0))), 0, 1.5f, 0.9f, 1.2f, 8, paint::glow(rgb(0xff6010), rgb(0xffffa0)));
        // Four copies of one fin turned by 90 degrees about the rocket's length. The outline
        // starts at 1.2 from the axis, inside the body's radius of 1.4, so the fins are rooted in
        // it.
        for (int i = 0; i < 4; i++)
            kit::prism(m.me, place(0, kit::rotx(90.0f * i)), {{-7, 1.2f}, {-4, 1.2f}, {-6.5f, 3.6f}, {-7.5f, 3.6f}}, 0.25f, paint::metal(DARKMETAL));
        if (!writemodel(m)) return false;
    }
    {
        model m = item("projectiles/grenade", 64);
        kit::ellipsoid(m.me, place(0), vec(2.2f, 2.2f, 2.6f), 6, 8, paint::over(paint::metal(rgb(0x4a5a34)), [](const kit::texel &t, rgb c) {
                           return kit::blend(c, rgb(0x1a1a1a), paint::stripes(t.y + 0.4f, t.h / 3, 0.5f));
                       }));
        kit::tube(m.me, place(0), 2.2f, 3.4f, 0.8f, 0.8f, 6, paint::metal(STEEL));
        kit::torus(m.me, place(0, along(vec(0.9f, 0, 3.6f), vec(90, 0, 0))), 0.7f, 0.18f, 8, 3, paint::metal(STEEL));
        if (!writemodel(m)) return false;
    }
    {
        // gibs: a chunk of meat, and a bone with meat on it
        model c = item("gibc", 64);
        kit::ellipsoid(c.me, place(0), vec(2.4f, 2, 1.8f), 5, 7, paint::over(paint::flesh(rgb(0x8a1a14), 2), [](const kit::texel &t, rgb col) {
                           return kit::blend(col, rgb(0xd8c0a0), kit::smoothstep(0.7f, 0.75f, kit::fbm(t.x * 0.8f, t.y * 0.8f, 3, 5)));
                       }), 0.3f, 7);
        if (!writemodel(c)) return false;
        model h = item("gibh", 64);
        kit::tube(h.me, place(0, alongx(vec(-3, 0, 0))), 0, 6, 0.6f, 0.6f, 6, paint::flat(rgb(0xe8dcc0)), false);
        // A knob over each end of the shaft, which runs from -3 to 3.
        for (float x : {-3.2f, 3.2f}) kit::ellipsoid(h.me, place(0, moved(vec(x, 0, 0))), vec(1, 1.1f, 0.9f), 4, 6, paint::flat(rgb(0xe8dcc0)));
        kit::ellipsoid(h.me, place(0, moved(vec(-0.5f, 0, 0))), vec(2, 1.5f, 1.3f), 4, 6, paint::flesh(rgb(0x9a2018), 2), 0.25f, 13);
        if (!writemodel(h)) return false;
    }
    for (int i = 1; i <= 4; i++) {
        // rock debris: lumps of stone, each its own shape
        model m = item("debris/debris0" + std::to_string(i), 64);
        const vec sizes[4] = {vec(2.2f, 1.6f, 1.3f), vec(1.5f, 1.5f, 2.2f), vec(2.6f, 1.2f, 1.0f), vec(1.8f, 1.9f, 1.6f)};
        // The index is shifted as i counts from 1. The last argument differs for each lump, so
        // they are roughened differently, yet it is fixed, so each run gives the same stones.
        kit::ellipsoid(m.me, place(0), sizes[i - 1], 4, 6, paint::stone(rgb(0x8a847a)), 0.35f, 100 + i);
        if (!writemodel(m)) return false;
        // barrel debris: curved staves of the barrel with a piece of its band
        model b = item("barreldebris/debris0" + std::to_string(i), 64);
        std::vector<std::pair<float, float>> arc;
        // The staves grow with i, from 62 degrees and a length of 4 to 98 degrees and a length of
        // 7.
        float span = 50 + 12 * i, len = 3 + i;
        // Five points along the outer radius of 6, then five back along the inner one of 5.2, make
        // one closed outline 0.8 thick. Subtracting 6 brings the middle of the outer edge to the
        // origin, so a piece turns about itself and not about the barrel's centre. The second loop
        // has to run backwards, or the outline would cross itself.
        for (int k = 0; k <= 4; k++) {
            float a = kit::rad(-span / 2 + span * k / 4);
            arc.push_back({std::sin(a) * 6, std::cos(a) * 6 - 6});
        }
        for (int k = 4; k >= 0; k--) {
            float a = kit::rad(-span / 2 + span * k / 4);
            arc.push_back({std::sin(a) * 5.2f, std::cos(a) * 5.2f - 6});
        }
        kit::prism(b.me, place(0), arc, len / 2, paint::over(paint::metal(rgb(0x8a3a22), 1.2f), [](const kit::texel &t, rgb c) {
                       return kit::blend(c, rgb(0x2a2a2a), t.face == kit::SIDE ? paint::stripes(t.y, t.h, t.h * 0.2f) : 0.0f);
                   }));
        if (!writemodel(b)) return false;
    }
    return true;
}

bool writeflags() {
    // one pole and cloth for all three; the cloth waves through twelve frames
    auto flag = [](rgb c, bool emblem) {
        // Colour and emblem reach the painters alone, so the variants have the same mesh as the
        // parent and share its waving frames.
        mesh me;
        kit::tube(me, place(0), 0, 96, 1, 0.8f, 8, paint::metal(STEEL, 0.5f));
        kit::ellipsoid(me, place(0, moved(vec(0, 0, 97))), vec(1.8f, 1.8f, 1.8f), 4, 6, paint::metal(BRASS, 0.2f));
        kit::tube(me, place(0), 0, 3, 9, 7, 10, paint::stone(rgb(0x6a6a70)));
        kit::sheet(me, place(1, moved(vec(0, 0, 0))), 40, 26, 8, 4, paint::over(paint::cloth(c), [=](const kit::texel &t, rgb col) {
                       col = kit::blend(col, col * 0.6f, paint::stripes(t.y, t.h, t.h * 0.08f));
                       if (emblem) col = kit::blend(col, rgb(0xf0f0f0), paint::disc(t, t.w * 0.45f, t.h * 0.5f, t.h * 0.25f) * 0.9f);
                       return col;
                   }));
        return me;
    };
    model m;
    m.name = "flags";
    m.me = flag(rgb(0xc8c8c0), false);
    // The cloth has its own bone at the pole's surface, x = 1, so that the deformer can tell its
    // vertices from those of the pole.
    m.bones = {kit::bone(), {0, vec(1, 0, 66)}};
    m.frames = 12;
    m.deform = [](const vec &p, const kit::vertex &v, int f) {
        if (v.bone != 1) return p;
        // x is the distance from the pole, and the phase goes once round in 12 frames, the model's
        // frame count, so the wave closes on itself.
        float x = p.x - 1, ph = 2 * kit::PI * f / 12;
        // Each term is 0 at the pole, which keeps the cloth attached, and grows outwards. At the
        // free edge, x = 40, the cloth swings up to 4 units sideways, hangs 2 lower and is drawn
        // in by 0.001 * 1600 = 1.6, since waving cloth reaches less far.
        return vec(p.x - 0.02f * x * x * 0.05f, p.y + (x / 40) * 4 * std::sin(x * 0.2f - ph), p.z - x * 0.05f);
    };
    m.cfg = "md2anim mapmodel 0 12 12\n";
    size_t n = m.me.verts.size();
    return writemodel(m) && writevariant("flags/neutral", flag(rgb(0xc8c8c0), false), n, 256) &&
           writevariant("flags/blue", flag(rgb(0x2a50c8), true), n, 256) && writevariant("flags/red", flag(rgb(0xc02820), true), n, 256);
}

// --- map models: they stand on the floor at their origin ---

bool writemapmodels() {
    {
        model m = item("mapmodels/barrel");
        painter steel = paint::over(paint::metal(rgb(0x8a3422), 1.2f), [](const kit::texel &t, rgb c) {
            // The lid and the base get a small dark bung instead of the bands and the lettering,
            // which belong to the curved side.
            if (t.face != kit::SIDE) return kit::blend(c, rgb(0x202020), paint::disc(t, t.w * 0.7f, t.h * 0.3f, t.w * 0.08f));
            c = kit::blend(c, rgb(0x3a3a3a), paint::stripes(t.y + 1, t.h / 3.2f, 1.6f));
            return kit::blend(c, rgb(0xe8c020), paint::text(t, "X", t.w * 0.25f, t.h * 0.5f, t.h * 0.25f));
        });
        kit::tube(m.me, place(0), 0, 40, 14, 14, 14, steel);
        kit::torus(m.me, place(0, moved(vec(0, 0, 38))), 13.5f, 1.2f, 14, 4, paint::metal(rgb(0x5a5a5a)));
        m.cfg = "mdlellipsecollide 1\n";
        if (!writemodel(m)) return false;
    }
    {
        model m = item("mapmodels/crate", 256);
        painter planks = paint::over(paint::wood(rgb(0x9a6a3a)), [](const kit::texel &t, rgb c) {
            c = kit::blend(c, c * 0.45f, paint::stripes(t.y, t.h / 5, 0.4f));
            // The distance to the nearer of the face's two diagonals, measured along x. Scaling y
            // by width over height makes them run from corner to corner on faces that are not
            // square.
            float d = std::min(std::fabs(t.x - t.y * t.w / t.h), std::fabs(t.x - (t.h - t.y) * t.w / t.h));
            c = kit::blend(c, rgb(0x6a4424), d < 2.5f ? 1.0f : 0.0f); // a brace across each face
            // The distance to the nearest edge; the metal frame covers the outermost 3 units. It
            // is painted last, so it lies over the ends of the brace.
            float e = std::min(std::min(t.x, t.w - t.x), std::min(t.y, t.h - t.y));
            return kit::blend(c, rgb(0x5a5a60) * (0.8f + 0.2f * t.u), e < 3 ? 1.0f : 0.0f);
        });
        // The centre height equals the half height, so the crate stands on the floor at its origin
        // and is 48 high.
        kit::box(m.me, place(0, moved(vec(0, 0, 24))), vec(24, 24, 24), planks);
        m.cfg = "";
        if (!writemodel(m)) return false;
    }
    {
        // a lantern on a post
        model m = item("mapmodels/lamp");
        kit::tube(m.me, place(0), 0, 4, 8, 6, 8, paint::stone(rgb(0x6a6a6a)));
        kit::tube(m.me, place(0), 4, 96, 1.6f, 1.3f, 8, paint::metal(rgb(0x2a2a2e), 0.7f));
        // The pieces stack without gaps: base to 4, post to 96, lantern from 96 to 112 (104 give
        // or take 8) and roof to 118.
        kit::box(m.me, place(0, moved(vec(0, 0, 104))), vec(5.5f, 5.5f, 8), paint::over(paint::glow(rgb(0xd09030), rgb(0xfff0b0)), [](const kit::texel &t, rgb c) {
                     if (t.face == kit::TOP || t.face == kit::BOTTOM) return rgb(0x202024);
                     float e = std::min(std::min(t.x, t.w - t.x), std::min(t.y, t.h - t.y));
                     // A dark rim one unit wide frames each pane; the top and the bottom are dark
                     // throughout.
                     return e < 1 ? rgb(0x202024) : c;
                 }),
                 0.85f, 0.85f);
        kit::tube(m.me, place(0), 112, 118, 7, 0, 8, paint::metal(rgb(0x2a2a2e)), false);
        m.cfg = "mdlbb 4 0 0\n";
        if (!writemodel(m)) return false;
    }
    {
        model m = item("mapmodels/platform", 256);
        // A slab from 0 to 16 in height and 128 across, with its origin in the middle of the
        // underside.
        kit::box(m.me, place(0, moved(vec(0, 0, 8))), vec(64, 64, 8), paint::over(paint::metal(rgb(0x6a6e74), 0.8f), [](const kit::texel &t, rgb c) {
                     if (t.face == kit::TOP) {
                         c = c * (0.9f + 0.1f * paint::stripes(t.x + t.y, 4, 2));
                         float e = std::min(std::min(t.x, t.w - t.x), std::min(t.y, t.h - t.y));
                         // The warning border takes the outer 8 units of the top. Any strength of
                         // the stripe counts as yellow, so the stripes have hard edges there.
                         if (e < 8) c = paint::stripes(t.x + t.y, 10, 5) ? rgb(0xe0b020) : rgb(0x202020);
                         return c;
                     }
                     // The factor 0 keeps the underside plain; the stripes are left to the four
                     // sides.
                     return kit::blend(c, rgb(0xe0b020), paint::stripes(t.x + t.y, 10, 5) * (t.face == kit::BOTTOM ? 0 : 1));
                 }));
        if (!writemodel(m)) return false;
    }
    return true;
}

} // namespace

// Exit status 2 means wrong usage and 1 a model that could not be written; 0 comes with the
// totals.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: genmodels <source root>\n");
        return 2;
    }
    root = argv[1];
    // Each step is joined with &&, so after the first failure the remaining models are skipped and
    // the message from fail is the last thing printed. Files written before it stay in place, and
    // the next run finds them unchanged.
    bool ok = true;
    bodyshape tb = troopershape();
    // The trooper goes through the md3 writer because weapons, shield and spheres are hung on its
    // tags; the monsters below are md2 with their weapon as a second model.
    ok = ok && writemd3figure("trooper", trooper, tb, true);
    for (const gunkind &k : guns) {
        ok = ok && writehudgun(k);
        gunkind kind = k;
        // World weapons are built with team 0, so they have one neutral skin, while the hud gun
        // above also gets a blue one. The row is copied into the function that builds it.
        ok = ok && writemd3weapon(std::string("vwep/") + k.folder, [kind](mesh &me, const gunbones &g) { kind.build(me, g, 0); });
    }
    ok = ok && writemonster("monster/brute", brute, bruteshape(), brutegauntlet, 1.6f, true);
    // Monsters with ordinary guns reuse the player's builders. The small function fixes the team
    // at 0 and so fits the type that writemonster expects; the scale suits the gun to the
    // monster's size.
    ok = ok && writemonster("monster/rat", rat, ratshape(), [](mesh &me, const gunbones &g) { gunshotg(me, g, 0); }, 1.3f);
    ok = ok && writemonster("monster/lurker", lurker, lurkershape(), [](mesh &me, const gunbones &g) { gunrifle(me, g, 0); }, 1.5f);
    ok = ok && writemonster("monster/gorvul", gorvul, gorvulshape(), [](mesh &me, const gunbones &g) { gunrocket(me, g, 0); }, 2.2f);
    ok = ok && writemonster("monster/knight", knight, knightshape(), icestaff, 1.7f);
    ok = ok && writemonster("monster/goblin", goblin, goblinshape(), slimestaff, 1.0f);
    ok = ok && writequad("monster/rhino", rhino, rhinoshape()) && writequad("monster/tusker", tusker, tuskershape());
    ok = ok && writewearables() && writeammo() && writeitems() && writeprojectiles() && writeflags() && writemapmodels();
    if (!ok) return 1;
    printf("genmodels: %d files written, %d unchanged\n", written, unchanged);
    return 0;
}
