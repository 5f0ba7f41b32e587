// The figures of the model generator: a humanoid and a four-legged skeleton, and their motion through
// every frame range the md2 defaults name (stand, run, attack, pains, jump, the gestures, crouching,
// three deaths ending on the ground).
#ifndef KM_TOOLS_MODELRIGS_H
#define KM_TOOLS_MODELRIGS_H

#include <string>
#include <vector>

#include "modelkit.h"

namespace rigs {

using kit::easein;
using kit::easeinout;
using kit::easeout;
using kit::smoothstep;
using kit::vec;

// The frame ranges of a figure, in order; the md2 default animations index into them.
struct span {
    const char *name;
    int first, count;
    bool loop;
};
// The ranges run on without gaps: each first is the previous first plus its count, as 40 + 6 = 46
// for attack. humanstate and quadpose choose their motion by comparing these names, so a renamed
// row matches no branch and its frames fall back to the rest pose.
const span spans[] = {
    {"stand", 0, 40, true},      {"run", 40, 6, true},       {"attack", 46, 8, false},   {"pain", 54, 4, false},
    {"painb", 58, 4, false},     {"painc", 62, 4, false},    {"jump", 66, 6, false},     {"flip", 72, 12, true},
    {"salute", 84, 11, true},    {"taunt", 95, 17, false},   {"wave", 112, 11, true},    {"point", 123, 12, false},
    {"crstand", 135, 19, true},  {"crwalk", 154, 6, true},   {"crattack", 160, 9, false}, {"crpain", 169, 4, false},
    {"crdeath", 173, 5, false},  {"deatha", 178, 6, false},  {"deathb", 184, 6, false},  {"deathc", 190, 8, false},
};
// The end of the last range, 190 + 8. It must follow any change to the table.
const int FIGUREFRAMES = 198;

// Which range a frame is in and how far along: loops run 0..(n-1)/n, one-shots 0..1.
inline const span &spanof(int frame, float &t) {
    for (const span &s : spans)
        if (frame >= s.first && frame < s.first + s.count) {
            int i = frame - s.first;
            // A loop divides by the count so its last frame stops one step short of the first:
            // stand ends at 39/40 and then wraps without a doubled frame. A one-shot divides by
            // count - 1 so its last frame reaches 1: attack ends at 7/7. The count test keeps a
            // single-frame range from dividing by zero.
            t = s.loop ? float(i) / s.count : (s.count > 1 ? float(i) / (s.count - 1) : 0);
            return s;
        }
    // A frame outside the table is treated as the start of stand, so callers still get a valid
    // range.
    t = 0;
    return spans[0];
}
// Numbers start at 1 within the range and are padded to two digits: frame 46 gives attack01, frame
// 39 gives stand40.
inline std::string framename(int frame) {
    float t;
    const span &s = spanof(frame, t);
    int i = frame - s.first + 1;
    return std::string(s.name) + (i < 10 ? "0" : "") + std::to_string(i);
}
inline bool is(const span &s, const char *name) { return std::string(s.name) == name; }
// Up and back down over a one-shot range.
inline float hump(float t) { return std::sin(kit::PI * kit::clamp01(t)); }

// --- humanoid ---

enum { PELVIS, CHEST, HEAD, UARML, LARML, UARMR, LARMR, THIGHL, SHINL, THIGHR, SHINR, TAIL, HUMANBONES };
// Chooses the branch taken inside shoot in humanstate; a value that is none of the first three
// lands in the claw branch.
enum { ATTACKSHOOT, ATTACKPUNCH, ATTACKCAST, ATTACKCLAW };

// Lengths are fractions of height, so changing height alone scales the whole skeleton in
// proportion.
struct bodyshape {
    float height = 60;
    float legs = 0.49f;      // hip height over height
    float shoulderw = 0.17f; // shoulder joints off the middle, over height
    float hipw = 0.075f;
    float arm = 0.34f;       // shoulder to fingertips, over height
    float hunch = 0;         // forward lean of the spine at rest, degrees
    // Shrinks the stride, arm swing and idle head turn by up to 35% and sets the legs and hanging
    // arms wider. The frame count stays the same, so the slowness comes from smaller movement per
    // frame.
    float heavy = 0;         // 0..1: a slower, lower, wider gait
    // Within the motion code this sets how far a fallen body is raised off the floor.
    float thick = 1;         // limb girth
    int attack = ATTACKSHOOT;
    bool gun = true; // holds a weapon in the right hand

    float hipz() const { return legs * height; }
    float foot() const { return 0.035f * height; }
    // Thigh and shin share the hip height left above the foot. With the defaults that is 29.4 -
    // 2.1 = 27.3, so 13.65 apiece, and straight legs end foot() above the floor.
    float thigh() const { return (hipz() - foot()) * 0.5f; }
    float shin() const { return (hipz() - foot()) * 0.5f; }
    float waist() const { return 0.06f * height; }
    // What is left of the height after the legs, the waist and 0.17 above the head joint: 60 *
    // 0.28 = 16.8 by default. The 0.06 repeats the factor in waist() and has to change with it.
    float chestlen() const { return height * (1 - legs - 0.06f - 0.17f); }
    // Measured up from the chest joint, not from the floor.
    float shoulderz() const { return chestlen() * 0.86f; }
    float uarm() const { return arm * height * 0.5f; }
    float larm() const { return arm * height * 0.5f; }
    // where the right hand grips, in the right forearm's space
    vec hand() const { return vec(0, 0, -larm() + 0.035f * height); }
};

// Each bone holds its parent's index and its joint's offset from the parent joint. Limbs hang
// straight down -z at rest, so a zero rotation means arms at the sides and legs straight. Parents
// come before their children in the enum.
inline std::vector<kit::bone> humanbones(const bodyshape &b) {
    std::vector<kit::bone> bones(HUMANBONES);
    float H = b.height;
    bones[PELVIS] = {-1, vec(0, 0, b.hipz())};
    bones[CHEST] = {PELVIS, vec(0, 0, b.waist())};
    bones[HEAD] = {CHEST, vec(0, 0, b.chestlen())};
    bones[UARML] = {CHEST, vec(0, b.shoulderw * H, b.shoulderz())};
    bones[LARML] = {UARML, vec(0, 0, -b.uarm())};
    bones[UARMR] = {CHEST, vec(0, -b.shoulderw * H, b.shoulderz())};
    bones[LARMR] = {UARMR, vec(0, 0, -b.uarm())};
    bones[THIGHL] = {PELVIS, vec(0, b.hipw * H, 0)};
    bones[SHINL] = {THIGHL, vec(0, 0, -b.thigh())};
    bones[THIGHR] = {PELVIS, vec(0, -b.hipw * H, 0)};
    bones[SHINR] = {THIGHR, vec(0, 0, -b.shin())};
    bones[TAIL] = {PELVIS, vec(-0.06f * H, 0, 0.01f * H)};
    return bones;
}

// A humanoid's pose in plain terms; side 0 is the left (+y), 1 the right.
struct hstate {
    vec shift;                // of the pelvis
    // Degrees. Positive pitch tips the figure onto its face and negative onto its back; lift is
    // set by fall to keep a lying body above the floor.
    float pitch = 0, roll = 0, turn = 0, lift = 0; // the whole figure about its feet
    vec spine, head, tail;    // roll, pitch (forward), turn
    // Degrees, in the same sense for both sides: positive fwd swings forward, positive out moves
    // away from the body, and a negative out brings the arm across the front. humanpose supplies
    // the mirrored signs.
    float armfwd[2] = {0, 0}, armout[2] = {0, 0}, armtwist[2] = {0, 0}, elbow[2] = {0, 0};
    float legfwd[2] = {0, 0}, legout[2] = {0, 0}, knee[2] = {0, 0};
    // When false, humanpose applies just half of the drop that bent legs call for, so the feet can
    // leave the floor.
    bool grounded = true; // keep the lower foot on the floor
};

inline void holdgun(const bodyshape &b, hstate &s, float aim) {
    // right hand carries the weapon low and forward; the left steadies it
    s.armfwd[1] = kit::mix(28, 82, aim), s.armout[1] = kit::mix(6, 2, aim), s.elbow[1] = kit::mix(72, 8, aim);
    s.armfwd[0] = kit::mix(40, 70, aim), s.armout[0] = kit::mix(-8, -22, aim), s.elbow[0] = kit::mix(60, 35, aim);
    s.armtwist[0] = 0;
    (void)b;
}
// Overwrites forward, out and elbow on both sides, which also discards a weapon hold set earlier.
inline void hangarms(hstate &s, float spread) {
    for (int i = 0; i < 2; i++) s.armfwd[i] = 6, s.armout[i] = spread, s.elbow[i] = 18;
}

// Sets up the rest pose first, then lets one branch, chosen by the range's name, add to it, blend
// away from it or replace parts of it. The helpers below change s in place. The result is still in
// plain angles; humanpose turns it into bone rotations.
inline hstate humanstate(const bodyshape &b, int frame) {
    float t;
    const span &sp = spanof(frame, t);
    hstate s;
    const float slow = 1 - 0.35f * b.heavy;
    // The head sits on the chest and inherits its lean, so it tips back by 80% of the hunch to
    // keep looking ahead: a hunch of 20 leaves 4 degrees forward.
    s.spine.y = b.hunch, s.head.y = -b.hunch * 0.8f;
    if (b.gun) holdgun(b, s, 0);
    else hangarms(s, 10 + 8 * b.heavy);
    for (int i = 0; i < 2; i++) s.legout[i] = 2 + 4 * b.heavy;
    // One full turn over the range. Sines of whole multiples of ph therefore join up where a loop
    // wraps.
    float ph = 2 * kit::PI * t;

    // Adds to the current angles, so it can be combined with a stride or a partial depth. The knee
    // folds further than the thigh rises, which puts the shin at 62 - 105 = -43 degrees at full
    // depth; the pelvis is lowered later by footdrop.
    auto crouch = [&](float k) {
        for (int i = 0; i < 2; i++) s.legfwd[i] += 62 * k, s.knee[i] += 105 * k;
        s.spine.y += 22 * k, s.head.y -= 18 * k;
    };
    auto shoot = [&](float u) {
        // raise, fire with a kick at the start, hold and lower again
        float aim = smoothstep(0, 0.12f, u) * (1 - smoothstep(0.8f, 1, u));
        // A bell curve centred at 0.22 of the range. Attack's eight frames miss the exact peak:
        // its second and third frames, at 1/7 and 2/7, get about 0.55 and 0.65 of the kick.
        float kick = std::exp(-std::pow((u - 0.22f) / 0.1f, 2.0f));
        if (b.attack == ATTACKSHOOT) {
            // Must precede the kick, because holdgun resets the arm angles the kick adds to.
            holdgun(b, s, aim);
            s.armfwd[1] += 18 * kick, s.armfwd[0] += 12 * kick, s.spine.y -= 9 * kick, s.head.y -= 6 * kick;
            s.shift.x -= 0.6f * kick;
        } else if (b.attack == ATTACKPUNCH) {
            float wind = smoothstep(0, 0.35f, u) * (1 - smoothstep(0.35f, 0.5f, u));
            float hit = smoothstep(0.3f, 0.5f, u) * (1 - smoothstep(0.7f, 1, u));
            s.armfwd[1] = kit::mix(s.armfwd[1], -35, wind), s.elbow[1] = kit::mix(s.elbow[1], 100, wind);
            // Starts from the wound-up angle left by the line above, so the arm travels from
            // behind the body to the front as hit takes over from wind. Swapping the two lines
            // would let the wind-up pull back the blow.
            s.armfwd[1] = kit::mix(s.armfwd[1], 95, hit), s.elbow[1] = kit::mix(s.elbow[1], 5, hit);
            s.spine.z = -25 * wind + 30 * hit, s.spine.y += 15 * hit, s.shift.x += 2 * hit;
            s.armfwd[0] = kit::mix(s.armfwd[0], 50, wind + hit), s.elbow[0] = kit::mix(s.elbow[0], 100, wind + hit);
            s.legfwd[0] += 15 * hit, s.legfwd[1] -= 12 * hit;
        } else if (b.attack == ATTACKCAST) {
            float up = smoothstep(0, 0.4f, u) * (1 - smoothstep(0.4f, 0.6f, u));
            // Thrust rises over exactly the stretch in which up fades, so their sum stays 1 from
            // 0.4 to 0.6. The left arm, driven by up + thrust, holds still while the right one
            // changes from raised to pushed out.
            float thrust = smoothstep(0.4f, 0.6f, u) * (1 - smoothstep(0.8f, 1, u));
            s.armfwd[1] = kit::mix(s.armfwd[1], 155, up), s.elbow[1] = kit::mix(s.elbow[1], 25, up);
            s.armfwd[1] = kit::mix(s.armfwd[1], 85, thrust), s.elbow[1] = kit::mix(s.elbow[1], 0, thrust);
            s.armfwd[0] = kit::mix(s.armfwd[0], 60, up + thrust), s.armout[0] = kit::mix(s.armout[0], 35, up + thrust);
            s.spine.y += -10 * up + 14 * thrust, s.head.y += -8 * up;
        } else {
            // both claws rake down across the front
            float raise = smoothstep(0, 0.35f, u) * (1 - smoothstep(0.35f, 0.6f, u));
            // Rake takes over from raise between 0.35 and 0.6 with their sum at 1, which keeps the
            // elbows at a steady bend through the downstroke.
            float rake = smoothstep(0.35f, 0.6f, u) * (1 - smoothstep(0.75f, 1, u));
            for (int i = 0; i < 2; i++) {
                s.armfwd[i] = kit::mix(s.armfwd[i], 150, raise), s.armout[i] = kit::mix(s.armout[i], 30, raise);
                s.armfwd[i] = kit::mix(s.armfwd[i], 40, rake), s.armout[i] = kit::mix(s.armout[i], -15, rake);
                s.elbow[i] = kit::mix(s.elbow[i], 30, raise + rake);
            }
            s.spine.y += -12 * raise + 25 * rake, s.shift.x += 2.5f * rake;
        }
    };
    // Kind 0 throws the figure back, 1 doubles it over and anything else twists it aside. Callers
    // pass hump(t) as k, so a four-frame pain runs about 0, 0.87, 0.87, 0 and starts and ends at
    // the pose it was laid over.
    auto flinch = [&](int kind, float k) {
        if (kind == 0) {
            s.spine.y -= 22 * k, s.head.y -= 25 * k, s.shift.x -= 1.5f * k;
            for (int i = 0; i < 2; i++) s.armout[i] += 28 * k, s.armfwd[i] -= 12 * k, s.knee[i] += 14 * k;
        } else if (kind == 1) {
            s.spine.y += 32 * k, s.head.y += 12 * k;
            for (int i = 0; i < 2; i++) s.armfwd[i] = kit::mix(s.armfwd[i], 45, k), s.elbow[i] = kit::mix(s.elbow[i], 85, k),
                                        s.armout[i] = kit::mix(s.armout[i], -12, k), s.knee[i] += 22 * k;
        } else {
            s.spine.z += 32 * k, s.spine.x += 14 * k, s.head.z -= 25 * k, s.head.x -= 10 * k;
            s.armout[0] += 45 * k, s.armout[1] += 10 * k, s.knee[1] += 18 * k;
        }
    };
    auto fall = [&](float pitch, float roll, float k) {
        s.pitch = pitch * k, s.roll = roll * k;
        // The figure tips about its feet, which would leave its middle line level with the floor
        // when flat. The sine raises it as it tips: at the default size by 5.1 units on its back
        // or face, and 6 on its side.
        s.lift = 0.085f * b.thick * b.height * std::fabs(std::sin(kit::rad(pitch * k))) +
                 0.1f * b.thick * b.height * std::fabs(std::sin(kit::rad(roll * k)));
    };

    if (is(sp, "stand")) {
        float br = std::sin(ph);
        s.spine.y += 2.5f * br, s.head.z = 22 * std::sin(ph) * slow, s.head.y += 4 * std::sin(2 * ph);
        s.shift.y = 0.6f * std::sin(ph), s.shift.z = -0.25f * br;
        // The opposite signs cancel the mirroring in humanpose, so both legs lean to the same side
        // with the sway.
        for (int i = 0; i < 2; i++) s.armfwd[i] += 3 * br, s.legout[i] += (i ? -1.5f : 1.5f) * std::sin(ph);
        s.tail.z = 25 * std::sin(ph), s.tail.y = -10 + 8 * std::sin(2 * ph);
    } else if (is(sp, "run") || is(sp, "crwalk")) {
        bool low = is(sp, "crwalk");
        float sw = std::sin(ph), stride = (low ? 24 : 40) * slow;
        s.legfwd[0] = stride * sw, s.legfwd[1] = -stride * sw;
        // A knee folds while its own leg swings forward, which is when the cosine is positive for
        // the left leg and negative for the right. It goes from 12 up to 77 degrees, then stays at
        // 12 on the backward stroke.
        s.knee[0] = 12 + 65 * std::max(0.0f, std::cos(ph)), s.knee[1] = 12 + 65 * std::max(0.0f, -std::cos(ph));
        // Free arms swing against the leg on their own side. With a weapon the hold is kept and
        // merely rocked a little.
        if (!b.gun) s.armfwd[0] = -32 * sw * slow, s.armfwd[1] = 32 * sw * slow, s.elbow[0] = s.elbow[1] = 55;
        else s.armfwd[0] -= 10 * sw, s.armfwd[1] += 5 * sw;
        s.spine.y += 12, s.spine.z = 9 * sw, s.head.y -= 8;
        s.shift.z = 1.3f * std::fabs(std::sin(ph)) * b.height / 60, s.grounded = false;
        s.tail.z = 35 * std::sin(ph + 1), s.tail.y = 5;
        // Has to come after the stride is assigned, since crouch adds to it. It also cancels the
        // bounce and puts the lower foot back on the floor.
        if (low) crouch(0.8f), s.shift.z = 0, s.grounded = true;
    } else if (is(sp, "attack")) {
        shoot(t);
    } else if (is(sp, "pain") || is(sp, "painb") || is(sp, "painc")) {
        flinch(is(sp, "pain") ? 0 : is(sp, "painb") ? 1 : 2, hump(t));
    } else if (is(sp, "jump")) {
        // crouch, spring up tucked, reach for the floor, land and straighten
        const float tuck[6] = {0.55f, 1, 0.75f, 0.35f, 0.5f, 0.1f};
        int i = frame - sp.first;
        // The table is indexed directly by the frame's place in the range, so it needs as many
        // entries as jump has frames.
        float k = tuck[i];
        bool air = i >= 1 && i <= 3;
        for (int l = 0; l < 2; l++) s.legfwd[l] += (air ? 48 : 40) * k, s.knee[l] += (air ? 85 : 80) * k;
        s.spine.y += 15 * k;
        for (int a = 0; a < 2; a++) s.armfwd[a] = kit::mix(s.armfwd[a], air ? 50 : -25, k), s.armout[a] += 25 * k;
        // The three airborne frames peak at once and then sink: 7.2, 4.8 and 1.8 units for a
        // height of 60.
        if (air) s.grounded = false, s.shift.z = b.height * (i == 1 ? 0.12f : i == 2 ? 0.08f : 0.03f);
        s.tail.y = 20 * k;
    } else if (is(sp, "flip")) {
        // lagging: arms flung out, teetering round
        s.turn = 35 * std::sin(ph);
        // The half-turn offset between the sides makes one arm rise as the other dips.
        for (int a = 0; a < 2; a++) s.armout[a] = 75 + 15 * std::sin(2 * ph + a * kit::PI), s.armfwd[a] = 10, s.elbow[a] = 10;
        s.head.x = 20 * std::sin(ph), s.spine.x = 8 * std::sin(ph);
    } else if (is(sp, "salute")) {
        // beaten: slumped, head hung and shaking
        s.spine.y += 24, s.head.y += 32, s.head.z = 22 * std::sin(2 * ph);
        // Drops any weapon hold so the arms really hang; the forward angle is then adjusted below.
        hangarms(s, 4);
        for (int a = 0; a < 2; a++) s.armfwd[a] = 14, s.knee[a] = 10, s.legfwd[a] = 5;
    } else if (is(sp, "taunt")) {
        // Eases in over the first 15% and out over the last, so the gesture starts and ends in the
        // rest pose.
        float e = smoothstep(0, 0.15f, t) * (1 - smoothstep(0.85f, 1, t));
        // Four pumps over the range; each one opens the raised elbow from 95 to 25 degrees.
        float pump = std::fabs(std::sin(2 * kit::PI * 2 * t));
        s.armfwd[1] = kit::mix(s.armfwd[1], 165, e), s.armout[1] = kit::mix(s.armout[1], -15, e);
        s.elbow[1] = kit::mix(s.elbow[1], 95 - 70 * pump, e);
        s.armfwd[0] = kit::mix(s.armfwd[0], -15, e), s.armout[0] = kit::mix(s.armout[0], 45, e);
        s.elbow[0] = kit::mix(s.elbow[0], 110, e);
        s.spine.y -= 12 * e, s.head.y -= 15 * e * pump, s.shift.x += 1.2f * e * pump;
        s.tail.z = 40 * std::sin(4 * ph);
    } else if (is(sp, "wave")) {
        // winning: both fists up, bouncing
        float bounce = std::fabs(std::sin(2 * kit::PI * 2 * t));
        for (int a = 0; a < 2; a++)
            s.armfwd[a] = 160 + 12 * std::sin(4 * ph), s.armout[a] = 28, s.elbow[a] = 25 + 20 * bounce;
        s.head.y -= 18, s.spine.y -= 6, s.shift.z = 2.2f * bounce * b.height / 60, s.grounded = false;
        s.tail.z = 50 * std::sin(4 * ph);
    } else if (is(sp, "point")) {
        float e = smoothstep(0, 0.25f, t) * (1 - smoothstep(0.8f, 1, t));
        s.armfwd[1] = kit::mix(s.armfwd[1], 88, e), s.armout[1] = kit::mix(s.armout[1], -18, e);
        s.elbow[1] = kit::mix(s.elbow[1], 0, e), s.head.z = -18 * e, s.spine.z = -12 * e;
    } else if (is(sp, "crstand")) {
        crouch(1);
        if (b.gun) holdgun(b, s, 0.6f);
        s.spine.y += 2 * std::sin(ph), s.head.z = 15 * std::sin(ph);
    } else if (is(sp, "crattack")) {
        crouch(1);
        shoot(t);
    } else if (is(sp, "crpain")) {
        crouch(1);
        flinch(0, hump(t));
    } else if (is(sp, "crdeath")) {
        // Begins at the full crouch of the other low ranges and opens to 0.4 of it as the body
        // goes over.
        crouch(1 - 0.6f * t);
        fall(0, 90, easein(t));
        s.armout[0] += 50 * t;
    } else if (is(sp, "deatha")) {
        // thrown backwards onto the back, arms flung up past the head
        float k = easein(t);
        fall(-90, 0, k);
        for (int a = 0; a < 2; a++) {
            s.armfwd[a] = kit::mix(s.armfwd[a], 150, easeout(t)), s.armout[a] = kit::mix(s.armout[a], 40, t);
            // The hump part buckles the legs in mid-fall and is back to zero at the end; the part
            // in t is what remains, 15 degrees at the knee and 8 at the thigh.
            s.elbow[a] = kit::mix(s.elbow[a], 30, t), s.knee[a] = 45 * hump(t) + 15 * t, s.legfwd[a] = 20 * hump(t) + 8 * t;
            s.legout[a] = 12 * t;
        }
        // Assigned rather than added, so the resting hunch fades out and the back can lie flat.
        s.head.y = -25 * hump(t), s.spine.y = b.hunch * (1 - t) - 6 * t, s.tail.y = 80 * k;
    } else if (is(sp, "deathb")) {
        // knees give, then face down with the arms out to break the fall
        float k = easein(t);
        fall(90, 0, k);
        for (int a = 0; a < 2; a++) {
            // Running the hump 1.2 times faster finishes the buckling at t = 0.83; hump clamps its
            // input, so the legs then stay straight.
            s.knee[a] = 70 * hump(t * 1.2f), s.legfwd[a] = 35 * hump(t * 1.2f);
            s.armfwd[a] = kit::mix(s.armfwd[a], 120 + (a ? -20.0f : 30.0f), t), s.armout[a] = kit::mix(s.armout[a], 35, t);
            s.elbow[a] = kit::mix(s.elbow[a], 40, t);
        }
        s.head.z = 70 * t, s.head.y = kit::mix(s.head.y, -30, t), s.spine.y = b.hunch * (1 - t), s.tail.y = -85 * k;
    } else if (is(sp, "deathc")) {
        // spun round, folding at the knees, then rolled onto the right side
        float spin = easeout(smoothstep(0, 0.5f, t)), drop = smoothstep(0.1f, 0.55f, t), roll = easein(smoothstep(0.45f, 1, t));
        s.turn = 80 * spin;
        // The knees fold to as much as 90 degrees during the drop and relax to 22.5 once the roll
        // is complete.
        for (int a = 0; a < 2; a++) s.knee[a] = 90 * drop * (1 - 0.75f * roll), s.legfwd[a] = 45 * drop * (1 - 0.7f * roll);
        fall(0, 90, roll);
        s.spine.y += 30 * drop * (1 - roll) - b.hunch * roll, s.head.y += 30 * drop * (1 - roll), s.head.x = -20 * roll;
        // Clears the weapon hold, and must come before the next line sets its own arm angles.
        hangarms(s, 10);
        s.armfwd[1] = 70 * roll, s.armfwd[0] = 40 * drop + 30 * roll, s.armout[0] = 15 - 12 * roll, s.elbow[0] = 60 * drop;
    }
    return s;
}

// The pelvis height that keeps the lower foot on the floor, as a change from rest.
inline float footdrop(const bodyshape &b, const hstate &s) {
    float best = 0;
    for (int i = 0; i < 2; i++) {
        // The knee bends the shin back relative to the thigh, so the shin's angle from the
        // vertical is the difference of the two.
        float a = kit::rad(s.legfwd[i]), k = kit::rad(s.legfwd[i] - s.knee[i]);
        float reach = (b.thigh() * std::cos(a) + b.shin() * std::cos(k)) * std::cos(kit::rad(s.legout[i]));
        // The leg reaching lower decides; using the shorter one would push the other foot through
        // the floor.
        best = std::max(best, reach);
    }
    // Zero for straight legs and negative otherwise. A full crouch at the default size reaches
    // about 16.4 of 27.3, so the pelvis comes down by 10.9.
    return best - (b.thigh() + b.shin());
}

// Turns the plain angles of humanstate into the pose: pelvis height from footdrop, then the turn
// of the whole figure, then one rotation per bone.
inline kit::pose humanpose(const bodyshape &b, int frame) {
    hstate s = humanstate(b, frame);
    kit::pose p(HUMANBONES);
    p.shift = s.shift;
    if (s.grounded) p.shift.z += footdrop(b, s);
    else p.shift.z += std::min(0.0f, footdrop(b, s)) * 0.5f;
    p.body = kit::translate(vec(0, 0, s.lift)) * kit::euler(vec(s.roll, s.pitch, s.turn));
    // The hips turn against the shoulders. As the chest hangs on the pelvis, a spine turn of 30
    // gives -9 at the hips and about 21 at the chest.
    p.rot[PELVIS] = vec(0, 0, -s.spine.z * 0.3f);
    p.rot[CHEST] = s.spine;
    p.rot[HEAD] = s.head;
    p.rot[TAIL] = s.tail;
    for (int i = 0; i < 2; i++) {
        float sg = i ? -1 : 1;
        // Forward is negated because the rotation that leans an upright spine forward swings a
        // hanging limb backward. The side sign mirrors out and twist for the right arm.
        p.rot[i ? UARMR : UARML] = vec(sg * s.armout[i], -s.armfwd[i], sg * s.armtwist[i]);
        p.rot[i ? LARMR : LARML] = vec(0, -s.elbow[i], 0);
        p.rot[i ? THIGHR : THIGHL] = vec(sg * s.legout[i], -s.legfwd[i], 0);
        // Positive here folds the shin backward, the opposite way from the elbow.
        p.rot[i ? SHINR : SHINL] = vec(0, s.knee[i], 0);
    }
    return p;
}

// --- four legs ---

enum { QBODY, QHEAD, QFLU, QFLL, QFRU, QFRL, QHLU, QHLL, QHRU, QHRL, QTAIL, QUADBONES };

struct quadshape {
    float length = 64, height = 40; // body length, height at the shoulder
    float width = 0.3f;             // body width over length
    float legs = 0.55f;             // leg length over height
    float neck = 0.1f;              // head joint ahead of the body's front, over length
    float heavy = 0.5f;
    float upper() const { return legs * height * 0.5f; }
    float lower() const { return legs * height * 0.5f; }
    // The body joint's height above the floor: 22 + 1.6 = 23.6 by default.
    float bodyz() const { return legs * height + 0.04f * height; }
};

inline std::vector<kit::bone> quadbones(const quadshape &q) {
    std::vector<kit::bone> bones(QUADBONES);
    float L = q.length, W = q.width * L;
    bones[QBODY] = {-1, vec(0, 0, q.bodyz())};
    bones[QHEAD] = {QBODY, vec(L * (0.5f + q.neck * 0.3f), 0, q.height * 0.08f)};
    // Leg order is front left, front right, hind left, hind right. The l < 2 tests in quadpose
    // rely on the front pair coming first.
    const float legx[4] = {0.34f, 0.34f, -0.36f, -0.36f}, legy[4] = {1, -1, 1, -1};
    for (int l = 0; l < 4; l++) {
        // Upper and lower bones alternate in the enum, so leg l sits at QFLU + 2 * l with its
        // lower half right after it. Reordering the enum breaks this and the matching loop in
        // quadpose.
        bones[QFLU + 2 * l] = {QBODY, vec(L * legx[l], legy[l] * W * 0.36f, -q.height * 0.05f)};
        bones[QFLU + 2 * l + 1] = {QFLU + 2 * l, vec(0, 0, -q.upper())};
    }
    bones[QTAIL] = {QBODY, vec(-L * 0.5f, 0, q.height * 0.06f)};
    return bones;
}

// Follows the same ranges as the humanoid, but the branches fill plain arrays per leg, which the
// end of the function turns into bone rotations.
inline kit::pose quadpose(const quadshape &q, int frame) {
    float t;
    const span &sp = spanof(frame, t);
    kit::pose p(QUADBONES);
    float ph = 2 * kit::PI * t;
    float leg[4] = {0, 0, 0, 0}, knee[4] = {0, 0, 0, 0}, out[4] = {0, 0, 0, 0};
    vec body, head, tail(0, -15, 0);
    float lift = 0, roll = 0, pitch = 0, drop = 0;
    // Front and hind legs fold in opposite directions, and the changes add up, so a death can
    // kneel and fall at once.
    auto kneel = [&](float k) {
        for (int l = 0; l < 4; l++) leg[l] += (l < 2 ? -35 : 45) * k, knee[l] += (l < 2 ? 95 : -95) * k * 0.9f;
        drop -= q.upper() * 1.0f * k;
    };
    // Side picks which flank it lands on. The body sinks by 92% of its standing height while lift
    // rises to half its width, 9.6 units by default, so it comes to rest on its flank.
    auto die = [&](float k, float side) {
        roll = side * 90 * k;
        lift = q.width * q.length * 0.5f * std::sin(kit::rad(90 * k));
        drop -= q.bodyz() * k * 0.92f;
        for (int l = 0; l < 4; l++) leg[l] += (l < 2 ? 30 : -30) * k, knee[l] += (l < 2 ? -20 : 20) * k;
        head.y += 15 * k, tail.y = -5;
    };
    if (is(sp, "stand")) {
        body.y = 1.5f * std::sin(ph), head.y = 8 * std::sin(ph) - 4, head.z = 18 * std::sin(ph), tail.z = 30 * std::sin(2 * ph);
        drop = -0.4f * std::sin(ph);
    } else if (is(sp, "run") || is(sp, "crwalk")) {
        // a gallop: the front pair and the hind pair each swing together, half a stride apart
        float stride = (is(sp, "crwalk") ? 20 : 38) * (1 - 0.3f * q.heavy);
        // Offsets in fractions of a cycle: each leg is a quarter cycle from the next, and a hind
        // leg is half a cycle from the front leg on its own side.
        const float phase[4] = {0, 0.25f, 0.5f, 0.75f};
        for (int l = 0; l < 4; l++) {
            float a = ph + 2 * kit::PI * phase[l];
            leg[l] = stride * std::sin(a);
            // Legs bend while swinging forward, by up to 45 degrees, the front ones backward and
            // the hind ones forward.
            knee[l] = (l < 2 ? -1 : 1) * 45 * std::max(0.0f, std::cos(a));
        }
        body.y = 5 * std::sin(2 * ph), head.y = -6 * std::sin(2 * ph), tail.y = 20, tail.z = 15 * std::sin(ph);
        drop = 1.5f * std::sin(2 * ph) * q.height / 40;
    } else if (is(sp, "attack") || is(sp, "crattack")) {
        // lowers the head and lunges: horn or tusks first
        float wind = smoothstep(0, 0.3f, t) * (1 - smoothstep(0.3f, 0.45f, t));
        float hit = smoothstep(0.3f, 0.5f, t) * (1 - smoothstep(0.7f, 1, t));
        head.y = 30 * wind + 15 * hit, body.y = 8 * wind - 6 * hit;
        p.shift.x = -3 * wind + 8 * hit;
        // Front and hind legs move oppositely, so the stance gathers in the wind-up and stretches
        // out in the lunge.
        for (int l = 0; l < 4; l++) leg[l] = (l < 2 ? 1 : -1) * (-15 * wind + 25 * hit), knee[l] = (l < 2 ? -1 : 1) * 20 * wind;
    } else if (is(sp, "pain") || is(sp, "painb") || is(sp, "painc") || is(sp, "crpain")) {
        float k = hump(t);
        body.y = -14 * k, head.y = -25 * k, head.z = (is(sp, "painc") ? 30 : -20) * k, body.x = 10 * k;
        for (int l = 0; l < 2; l++) leg[l] = 25 * k;
        tail.y = 30 * k;
    } else if (is(sp, "jump")) {
        const float tuck[6] = {0.5f, 1, 0.8f, 0.4f, 0.6f, 0.1f};
        float k = tuck[frame - sp.first];
        bool air = frame - sp.first >= 1 && frame - sp.first <= 3;
        for (int l = 0; l < 4; l++) leg[l] = (l < 2 ? 40 : -40) * k, knee[l] = (l < 2 ? -70 : 70) * k;
        body.y = -8 * k;
        // With a height of 40 the airborne frames rise by 10, 8 and 4 units; on the ground the
        // same table lowers the body instead.
        if (air) drop = q.height * 0.25f * k;
        else drop = -q.upper() * 0.4f * k;
    } else if (is(sp, "flip")) {
        // dazed: swaying and shaking the head
        body.x = 12 * std::sin(ph), head.z = 35 * std::sin(2 * ph), head.x = 20 * std::sin(ph);
        for (int l = 0; l < 4; l++) out[l] = 10 * std::sin(ph);
    } else if (is(sp, "salute")) {
        kneel(0.6f);
        head.y = 35 + 5 * std::sin(ph), tail.y = -40, head.z = 15 * std::sin(2 * ph);
    } else if (is(sp, "taunt")) {
        // rears up on the hind legs and paws the air
        float up = smoothstep(0, 0.3f, t) * (1 - smoothstep(0.75f, 1, t));
        pitch = -38 * up;
        // The half-turn between the two front legs makes them paw alternately, between 30 and 90
        // degrees when fully reared.
        for (int l = 0; l < 2; l++) leg[l] = up * (60 + 30 * std::sin(4 * ph + l * kit::PI)), knee[l] = -70 * up;
        for (int l = 2; l < 4; l++) leg[l] = -30 * up, knee[l] = 25 * up;
        head.y = 20 * up, drop = -0.05f * q.height * up;
    } else if (is(sp, "wave")) {
        // stamping and tossing the head
        for (int l = 0; l < 4; l++) leg[l] = 20 * std::sin(2 * ph + l * kit::PI * 0.5f) * (l < 2 ? 1 : 0.4f);
        head.y = -20 * std::sin(2 * ph), head.z = 20 * std::sin(ph), tail.z = 45 * std::sin(3 * ph);
    } else if (is(sp, "point")) {
        float e = hump(t);
        head.z = 40 * e, head.y = -10 * e, leg[0] = 30 * e, knee[0] = -40 * e;
    } else if (is(sp, "crstand")) {
        kneel(0.7f);
        head.y = 10 + 6 * std::sin(ph), tail.z = 20 * std::sin(ph);
    } else if (is(sp, "crdeath")) {
        // Starts at the depth crstand holds, 0.7, and lets go of it as the fall takes over.
        kneel(0.7f * (1 - t));
        die(easein(t), 1);
    } else if (is(sp, "deatha")) {
        die(easein(t), 1);
        head.y += 20 * hump(t);
    } else if (is(sp, "deathb")) {
        die(easein(t), -1);
        leg[0] += 20 * hump(t);
    } else if (is(sp, "deathc")) {
        // legs fold under first, then it keels over
        kneel(smoothstep(0, 0.5f, t) * (1 - smoothstep(0.5f, 1, t)) + 0.3f * smoothstep(0.5f, 1, t));
        die(easein(smoothstep(0.4f, 1, t)), 1);
        head.y += 30 * smoothstep(0, 0.5f, t);
    }
    p.shift.z += drop;
    float lowest = 0;
    for (int l = 0; l < 4; l++) {
        p.rot[QFLU + 2 * l] = vec(out[l], -leg[l], 0);
        p.rot[QFLU + 2 * l + 1] = vec(0, -knee[l], 0);
        // The knee adds to the leg angle here, unlike in footdrop, because both are negated alike
        // in the rotations above.
        float a = kit::rad(leg[l]), k = kit::rad(leg[l] + knee[l]);
        // Keeps the longest downward reach of the four legs. Straight legs give upper + lower,
        // which makes the height correction below zero.
        lowest = std::max(lowest, q.upper() * std::cos(a) + q.lower() * std::cos(k));
    }
    // the lowest hoof stays on the ground unless airborne or falling
    if (!is(sp, "jump") && roll == 0) p.shift.z += lowest - (q.upper() + q.lower()) + 0;
    p.body = kit::translate(vec(0, 0, lift)) * kit::euler(vec(roll, pitch, 0));
    p.rot[QBODY] = body, p.rot[QHEAD] = head, p.rot[QTAIL] = tail;
    return p;
}

} // namespace rigs

#endif
