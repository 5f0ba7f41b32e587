// The moving body shared by physics, the renderer, models and the game modules.
#ifndef KM_DYNENT_H
#define KM_DYNENT_H

#include <cstdint>

#include "../core/geom.h"

enum { CS_ALIVE = 0, CS_DEAD = 1, CS_EDITING = 4, CS_SPECTATOR = 5 };
enum { BT_PLAYER = 0, BT_AI = 1, BT_INANIMATE = 2, BT_CAMERA = 3, BT_BOUNCER = 4 };
enum { CONTACT_FLOAT = 0, CONTACT_FALL, CONTACT_SLIDE, CONTACT_SLOPE, CONTACT_FLOOR, CONTACT_STEPUP, CONTACT_STEPDOWN, CONTACT_BOUNCE };
enum { SHAPE_BOX = 0, SHAPE_ELLIPSE = 1 };

struct dynent;
struct queryslot;
struct vertpart;

// The frames an animation plays: the choice a model part makes, and what the cross-fade keeps per part.
struct animchoice {
    int anim = 0, frame = 0, range = 0, basetime = 0;
    float speed = 0; // milliseconds per frame
};

// The cross-fade state of parts 0 and 1 of whatever model the body is drawn with.
struct animfade {
    animchoice prev[2] = {{0, 0, 0, 0, 100}, {0, 0, 0, 0, 100}};    // faded out of
    animchoice current[2] = {{0, 0, 0, 0, 100}, {0, 0, 0, 0, 100}}; // shown
    int switchmillis[2] = {-1, -1};                                  // -1: never switched
    vertpart *lastpart[2] = {nullptr, nullptr};                      // drawn last in the slot
};

// A number no other body made in this run has, constant for the body's life.
inline uint32_t newdynentidentity() {
    static uint32_t made = 0;
    return ++made * 0x9e3779b1u; // spread, so the low bits differ between neighbours
}

struct physbody {
    vec position;     // the eye point
    vec velocity;
    vec fallvelocity;
    float yaw = 270, pitch = 0, roll = 0;
    float topspeed = 100;
    int32_t airtime = 0;
    float radius = 4.1f;
    float eyeheight = 14;
    float headroom = 1;
    float extentx = 4.1f, extenty = 4.1f;
    vec floornormal = vec(0, 0, 1);
    uint8_t inliquid = 0;
    uint8_t jumprequested = 0;
    uint8_t blocked = 0;
    uint8_t moving = 1;
    dynent *standingon = nullptr;
    int32_t lastmovetime = 0;
    int32_t laststeptime = 0;
    int32_t carrylinkpush = 0, carrylinkstack = 0;
    int8_t move = 0;
    int8_t strafe = 0;
    uint8_t contactstate = CONTACT_FALL;
    uint8_t clientstate = CS_ALIVE;
    uint8_t bodytype = BT_PLAYER;
    uint8_t collisionshape = SHAPE_ELLIPSE;
};

struct dynent : physbody {
    uint8_t leftkey = 0, rightkey = 0, forwardkey = 0, backwardkey = 0;
    float targetyaw = 0;
    float turnrate = 0;
    // Kept for drawing the body's model: the smoothed orientation, its last update (gamemillis), this
    // frame's occlusion query and how hidden the body was found (0 drawn, 1-2 by its query, 3 by the octree).
    float shownyaw = 0, shownpitch = 0;
    int lastorient = 0;
    queryslot *query = nullptr;
    int occluded = 0;
    animfade fade;
    int32_t lastrendered = 0; // gamemillis of the last model draw
    uint32_t identity = newdynentidentity();
    virtual ~dynent() {}
};

#endif
