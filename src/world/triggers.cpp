// Map-model triggers: doors, lifts and switches stepped against the local player once a frame, fired by
// tag from script, and the map's level_trigger_N aliases they run.
#include "worldcommands.h"

#include "../core/engine.h"
#include "../game/game.h"
#include "dynent.h"
#include "entity.h"
#include "entitylinks.h"
#include "physics.h"

VAR(triggerstate, -1, 0, 1);

namespace {

enum {
    TRIG_LARGE = 0x01,    // reach 20, and no return while a body stands in it
    TRIG_HOLD = 0x02,     // stays open after the first transition
    TRIG_REARM = 0x04,    // re-arms once the player has left
    TRIG_FINISH = 0x08,   // done after one transition
    TRIG_TIMEOUT = 0x10,  // closes on its own 6 seconds after opening
    TRIG_SOUND = 0x20,    // each transition plays the entity's sound
    TRIG_TAGFIRED = 0x40, // approaching it only runs the script; firetrigger moves it
};

const int transitionmillis = 1000, returnmillis = 6000;

int triggerflags(const worldentity &e) { return triggertypeflags[e.attr3 & 15]; }

// The trigger at index i, looked up afresh: anything the game or the map's script runs may replace the
// entity list, so no pointer is kept across such a call.
worldentity *triggerat(int i) {
    if (!cliententities) return nullptr;
    growarray<worldentity *> &ents = cliententities->entitylist();
    if (!ents.inrange(i)) return nullptr;
    worldentity *e = ents[i];
    return e && e->type == ET_MAPMODEL && e->attr3 ? e : nullptr;
}

// A stamp of 0 would read as armed, so a transition begun at game time 0 is stamped 1.
int32_t triggerstamp() { return gamemillis ? gamemillis : 1; }

bool playerinreach(const worldentity &e, int flags) {
    vec feet = localplayer->position;
    feet.z -= localplayer->eyeheight;
    float reach = flags & TRIG_LARGE ? 20 : 12;
    return (e.o - feet).magnitude() - localplayer->radius < reach;
}

bool bodyinside(const worldentity &e, int flags) { return (flags & TRIG_LARGE) && boxhitsbody(e.o, 20); }

// Plays the sound, tells the game and runs the tag's alias; the entity is looked up again after each
// call into the game, and the alias comes last.
void announcetransition(int i, int flags, int tag, int aliasstate) {
    if (worldentity *e = triggerat(i); e && (flags & TRIG_SOUND)) cliententities->entitysound(*e);
    if (worldentity *e = triggerat(i)) cliententities->triggerentity(*e);
    if (tag) runtriggeralias(tag, aliasstate);
}

void starttransition(int i, worldentity &e, int flags, int state, int aliasstate) {
    e.triggerstate = (uint8_t)state;
    e.lasttrigger = triggerstamp();
    announcetransition(i, flags, e.attr4, aliasstate);
}

// A transition that has run its time: tagged triggers start the tag-fired ones of their tag, then it
// settles in its next state.
void finishtransition(int i) {
    worldentity *e = triggerat(i);
    int flags = triggerflags(*e), tag = e->attr4;
    bool opening = e->triggerstate == TRIGGER_OPENING;
    if (tag) {
        if (opening)
            firetrigger(tag, TRIGGER_REST, TRIGGER_OPENING);
        else
            firetrigger(tag, TRIGGER_HELD, TRIGGER_CLOSING);
        if (!(e = triggerat(i))) return;
    }
    if (flags & TRIG_FINISH)
        e->triggerstate = TRIGGER_FINISHED;
    else if (opening && (flags & TRIG_HOLD))
        e->triggerstate = TRIGGER_HELD;
    else
        e->triggerstate = TRIGGER_REST;
}

void steptrigger(int i, int now) {
    worldentity &e = *triggerat(i);
    int flags = triggerflags(e);
    int64_t elapsed = int64_t(now) - e.lasttrigger;
    switch (e.triggerstate) {
    case TRIGGER_REST:
        if (e.lasttrigger) {
            // Spent: a one-shot trigger stays so; the others wait for the player to leave.
            if ((flags & (TRIG_REARM | TRIG_TIMEOUT | TRIG_TAGFIRED)) && !playerinreach(e, flags)) e.lasttrigger = 0;
        } else if (playerinreach(e, flags)) {
            if (flags & TRIG_TAGFIRED) {
                if (!e.attr4) break;
                e.lasttrigger = triggerstamp();
                runtriggeralias(e.attr4, -1);
            } else
                starttransition(i, e, flags, TRIGGER_OPENING, 1);
        }
        break;
    case TRIGGER_OPENING:
    case TRIGGER_CLOSING:
        if (elapsed >= transitionmillis) finishtransition(i);
        break;
    case TRIGGER_HELD: {
        bool near = playerinreach(e, flags);
        if (near && e.lasttrigger) break;
        if (near || ((flags & TRIG_TIMEOUT) && elapsed >= returnmillis)) {
            if (!bodyinside(e, flags)) starttransition(i, e, flags, TRIGGER_CLOSING, 0);
        } else if (flags & TRIG_REARM)
            e.lasttrigger = 0;
        break;
    }
    default: break; // finished
    }
}

} // namespace

void scantriggers() {
    if (!cliententities || !localplayer || localplayer->clientstate != CS_ALIVE) return;
    int now = gamemillis;
    // By index, with the length read every time: a level alias may load another map, and the scan
    // then goes on through the new list.
    for (int i = 0; i < cliententities->entitylist().length(); i++)
        if (triggerat(i)) steptrigger(i, now);
}

void firetrigger(int tag, int from, int to) {
    if (!cliententities) return;
    for (int i = 0; i < cliententities->entitylist().length(); i++) {
        worldentity *e = triggerat(i);
        if (!e || e->attr4 != tag || e->triggerstate != from) continue;
        int flags = triggerflags(*e);
        if (!(flags & TRIG_TAGFIRED)) continue;
        if (to == TRIGGER_CLOSING && bodyinside(*e, flags)) continue;
        e->triggerstate = (uint8_t)to;
        e->lasttrigger = triggerstamp();
        if (flags & TRIG_SOUND) cliententities->entitysound(*e);
    }
}

void runtriggeralias(int tag, int state) {
    char name[260];
    formatstr(name, "level_trigger_%d", tag);
    if (!hasident(name)) return;
    triggerstate = state;
    runscript(name);
}

static void trigger(int *tag, int *state) {
    if (*state)
        firetrigger(*tag, TRIGGER_REST, TRIGGER_OPENING);
    else
        firetrigger(*tag, TRIGGER_HELD, TRIGGER_CLOSING);
}
COMMAND(trigger, "ii");

void cleartriggerstates() {
    if (!cliententities) return;
    growarray<worldentity *> &ents = cliententities->entitylist();
    for (int i = 0; i < ents.length(); i++)
        if (worldentity *e = triggerat(i)) {
            e->triggerstate = TRIGGER_REST;
            e->lasttrigger = 0;
        }
}
