// Sound internals: the sample table, the two sound lists and the per-channel records.
#ifndef KM_SOUND_H
#define KM_SOUND_H

#include <SDL_mixer.h>

#include "ui.h"

struct worldentity;

struct soundsample {
    char *name = nullptr;      // owned; also the table key
    Mix_Chunk *chunk = nullptr; // none until first played
    bool failreported = false;  // a map sound's failed load is reported once, not every frame
};

struct soundentry {
    soundsample *sample = nullptr;
    int volume = 100; // 0..255
    int uses = 0;     // map sounds now playing
    int maxuses = 0;  // 0: unlimited
};

// The sound playing on one mixer channel, recorded when it has a source position.
struct playingsound {
    vec position;
    bool inuse = false;
    bool mapsound = false; // entry indexes mapsounds, else gamesounds
    int entry = -1;
    worldentity *ent = nullptr;
};

extern nametable<soundsample> soundsamples;
extern growarray<soundentry> gamesounds, mapsounds;
extern growarray<playingsound> soundchannels; // indexed by mixer channel
extern Mix_Music *currentmusic;
extern char *musicdonecmd;
extern int soundsthisframe, lastsoundmillis;

// Appends an entry for the named sample (created unloaded if new); its index in the list.
int addsoundentry(const char *name, int vol, int maxuses, growarray<soundentry> &list);
// The mixer levels of a sound of the given registered volume heard from the camera body: channel
// volume 0..128 and pan 0..255 (left gets 255 - pan, right pan). loc null: at the listener.
void soundlevels(int vol, const vec *loc, const worldentity *ent, int &chanvol, int &pan);
void updatesoundchannel(int chan, int vol, const vec *loc, const worldentity *ent);
// Empties both lists and the sample table, freeing loaded chunks (needs the device still open).
void clearsounds();
void music(char *name, char *cmd);

#endif
