// Sound through SDL_mixer: game sounds, map sounds near sound entities, and music.
#include "sound.h"

#include <cmath>

#include <SDL.h>

#include "../game/game.h"
#include "../world/dynent.h"
#include "../world/entity.h"
#include "../world/worldcommands.h"

// Plays game sounds, map sounds and music through SDL_mixer, with nosound turning playback away
// until startaudio has opened the device. Registering a name appends an entry that points to a
// shared sample, and the sample is loaded when first played. emitsound takes a mixer channel and
// records it if the sound has a position. refreshsoundchannels then re-levels recorded channels as
// the camera moves and releases those that ended, which lets pollmapsounds start an entity's sound
// again. Music is a single separate stream whose end can run a script command.
bool nosound = true;

nametable<soundsample> soundsamples;
// Entries hold pointers into soundsamples, so the table's elements must stay in place for as long
// as either list has entries.
growarray<soundentry> gamesounds, mapsounds;
growarray<playingsound> soundchannels;
Mix_Music *currentmusic = nullptr;
char *musicdonecmd = nullptr;
int soundsthisframe = 0, lastsoundmillis = 0;

// Unregistered map-sound numbers already reported: polling would otherwise repeat the line every frame.
static growarray<int> reportedmapsounds;

VARP(soundvol, 0, 255, 255);
// Music levels are not refreshed each frame, so a change must reach the mixer here. 128 becomes
// 128 * 128 / 255 = 64 on the mixer's scale.
VARFP(musicvol, 0, 128, 255, {
    if (!nosound && currentmusic) Mix_VolumeMusic(musicvol * MIX_MAX_VOLUME / 255);
});
VAR(stereo, 0, 1, 1);
// 0 lifts the cap. Map sounds are not counted against it.
VARP(maxsoundsatonce, 0, 5, 100);

void startaudio() {
    // On failure nosound stays true: playback calls return early, while registration goes on
    // handing out indices.
    if (Mix_OpenAudio(soundfreq, AUDIO_S16LSB, 2, soundbufferlen) < 0) {
        consoleprint("sound init failed (SDL_mixer): %s", Mix_GetError());
        return;
    }
    Mix_AllocateChannels(soundchans);
    nosound = false;
}

static void stopmusic() {
    // A stopped track's command is dropped, not run.
    freestring(musicdonecmd);
    musicdonecmd = nullptr;
    if (currentmusic) {
        Mix_HaltMusic();
        Mix_FreeMusic(currentmusic);
        currentmusic = nullptr;
    }
}

void clearsounds() {
    soundchannels.setsize(0);
    gamesounds.setsize(0);
    mapsounds.setsize(0);
    reportedmapsounds.setsize(0);
    // The lists were emptied first because their entries point at these samples. A sample's name
    // is also its table key, so the table is cleared straight after the names are freed.
    soundsamples.each([](const char *, soundsample &s) {
        if (s.chunk) Mix_FreeChunk(s.chunk);
        freestring(s.name);
    });
    soundsamples.clear();
}

void shutdownaudio() {
    if (nosound) {
        // Registration works without a device; only the names are left to free.
        clearsounds();
        return;
    }
    stopmusic();
    // Channels must fall silent before clearsounds frees the chunks they play, and the device
    // closes only after that.
    Mix_HaltChannel(-1);
    clearsounds();
    Mix_CloseAudio();
    nosound = true;
}

// Each call appends, even for a name already registered: two registrations of one name get two
// indices, each with its own volume and limit, and share one sample.
int addsoundentry(const char *name, int vol, int maxuses, growarray<soundentry> &list) {
    soundsample *s = soundsamples.find(name);
    if (!s) {
        // The table keeps the key, so it needs a copy that outlives the caller's string.
        char *key = newstring(name);
        soundsample fresh;
        fresh.name = key;
        s = &soundsamples.access(key, fresh);
    }
    soundentry &e = list.add();
    e.sample = s;
    // 0 stands for the default of 100, so no entry can be registered as silent.
    e.volume = vol ? vol : 100;
    e.uses = 0;
    e.maxuses = maxuses;
    return list.length() - 1;
}

static void registersound(char *name, int *vol) { resultint(addsoundentry(name, *vol, 0, gamesounds)); }
COMMAND(registersound, "si");

static void mapsound(char *name, int *vol, int *maxuses) {
    // A negative limit becomes 0, unlimited; 0 becomes one at a time; 3 stays 3.
    int limit = *maxuses < 0 ? 0 : (*maxuses == 0 ? 1 : *maxuses);
    resultint(addsoundentry(name, *vol, limit, mapsounds));
}
COMMAND(mapsound, "sii");

void soundlevels(int vol, const vec *loc, const worldentity *ent, int &chanvol, int &pan) {
    int v = soundvol;
    pan = 127;
    if (loc) {
        // Without a camera entity the listener sits at the origin, facing yaw 0.
        vec cam = cameraent ? cameraent->position : vec(0, 0, 0);
        float yaw = cameraent ? cameraent->yaw : 0;
        vec d(cam.x - loc->x, cam.y - loc->y, cam.z - loc->z);
        float dist = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        if (ent) {
            float rad = ent->attr2;
            // attr2 is the outer radius and attr3 a core at full volume. With 100 and 20, a
            // listener 60 away gives f = 40 / 80 = 0.5, so a soundvol of 255 drops to 128.
            if (ent->attr3) {
                dist -= ent->attr3;
                rad -= ent->attr3;
            }
            // A radius of 0 or less (map data) has no fade: full inside the core, silent outside.
            float f = rad > 0 ? dist / rad : (dist > 0 ? 1.0f : 0.0f);
            if (f >= 1) v = 0;
            else if (f > 0) v -= (int)(v * f);
        } else {
            // Without an entity the fade is fixed: at soundvol 255, a distance of 100 leaves 180,
            // and 340 or more is silent.
            v -= (int)(v * dist * 0.75f / 255);
            if (v < 0) v = 0;
        }
        // Straight above or below there is no direction, and inside the core dist is not positive;
        // both stay centred.
        if (stereo && (d.x != 0 || d.y != 0) && dist > 0) {
            // At yaw 0 a source towards +x gives an angle of 90 degrees and pan 255, fully right.
            // One towards +y or -y gives 127, so front and back sound alike. The factor 255.9 lets
            // pan reach 255 but never 256.
            float angle = -yaw * 3.14159265f / 180.0f - atan2f(d.x, d.y);
            pan = (int)((0.5f * sinf(angle) + 0.5f) * 255.9f);
        }
    }
    // Both volumes run to 255, hence the double division: soundvol 255 with a registered 100 gives
    // 50 of 128. The clamp catches registered volumes above 255.
    chanvol = v * vol * MIX_MAX_VOLUME / (255 * 255);
    if (chanvol > MIX_MAX_VOLUME) chanvol = MIX_MAX_VOLUME;
}

void updatesoundchannel(int chan, int vol, const vec *loc, const worldentity *ent) {
    int chanvol, pan;
    soundlevels(vol, loc, ent, chanvol, pan);
    Mix_Volume(chan, chanvol);
    Mix_SetPanning(chan, (Uint8)(255 - pan), (Uint8)pan);
}

static growarray<soundentry> &listof(const playingsound &p) { return p.mapsound ? mapsounds : gamesounds; }

// Frees a channel's record; a map sound gives back its entity's mark and its use.
static void releasechannel(playingsound &p) {
    if (p.mapsound) {
        // Clearing the mark lets pollmapsounds start the sound again. This writes through the
        // stored pointer, so an entity must outlive its channel records; stopmapsounds drops them.
        if (p.ent) p.ent->soundplaying = 0;
        if (mapsounds.inrange(p.entry) && mapsounds[p.entry].uses > 0) mapsounds[p.entry].uses--;
    }
    p = playingsound();
}

static bool loadsample(soundsample &s, bool quietretry) {
    // The name is tried as written first, so scripts may give or leave out the extension.
    static const char *const exts[] = {"", ".wav", ".ogg"};
    fixedstring path;
    for (const char *ext : exts) {
        formatstr(path, "packages/sounds/%s%s", s.name, ext);
        fixpath(path);
        // The name comes from scripts, maps among them: it may not reach outside the sounds folder.
        if (!pathconfined(s.name) || !pathconfined(path)) continue;
        SDL_RWops *rw = SDL_RWFromFile(locatefile(path, "r"), "rb");
        if (!rw) continue;
        // The 1 makes SDL_mixer close the stream even when decoding fails, so the next extension
        // can be tried without a leak.
        s.chunk = Mix_LoadWAV_RW(rw, 1);
        if (s.chunk) break;
    }
    if (s.chunk) {
        s.failreported = false;
        return true;
    }
    // Map sounds are retried at every poll and so report once; game sounds report each failed
    // attempt. The path shown is the last one built, ending in .ogg.
    if (!quietretry || !s.failreported) consoleprint("failed to load sample: %s", path);
    s.failreported = true;
    return false;
}

// Gives the mixer channel, or -1 if nothing was started. ent chooses the list that n indexes and
// also overrides loc.
int emitsound(int n, const vec *loc, worldentity *ent) {
    if (nosound || !soundvol) return -1;
    if (!ent) {
        // Requests with the same realmillis share one count, so with a cap of 5 the sixth is
        // refused.
        if (realmillis == lastsoundmillis) soundsthisframe++;
        else {
            soundsthisframe = 1;
            lastsoundmillis = realmillis;
        }
        if (maxsoundsatonce && soundsthisframe > maxsoundsatonce) return -1;
    }
    growarray<soundentry> &list = ent ? mapsounds : gamesounds;
    if (!list.inrange(n)) {
        if (ent) {
            for (int i = 0; i < reportedmapsounds.length(); i++)
                if (reportedmapsounds[i] == n) return -1;
            reportedmapsounds.add(n);
        }
        consoleprint("unregistered sound: %d", n);
        return -1;
    }
    soundentry &e = list[n];
    if (ent && e.maxuses && e.uses >= e.maxuses) return -1;
    if (!e.sample->chunk && !loadsample(*e.sample, ent != nullptr)) return -1;
    // Plays once on the first free channel. An ambient sound repeats only because polling starts
    // it again after release.
    int chan = Mix_PlayChannelTimed(-1, e.sample->chunk, 0, -1);
    if (chan < 0) return -1;
    while (soundchannels.length() <= chan) soundchannels.add();
    // The channel's last sound ended before the frame noticed: settle its record first, or the new
    // sound would inherit its position.
    if (soundchannels[chan].inuse) releasechannel(soundchannels[chan]);
    // Mark and use count are set only once a channel is secured, so the failed exits above have
    // nothing to undo. releasechannel reverses both.
    if (ent) {
        ent->soundplaying = 1;
        e.uses++;
        loc = &ent->o;
    }
    // A sound without a position gets no record and keeps the levels it starts with.
    if (loc) {
        playingsound &p = soundchannels[chan];
        p.position = *loc;
        p.inuse = true;
        p.mapsound = ent != nullptr;
        p.entry = n;
        p.ent = ent;
    }
    // A mixer channel keeps the volume of its previous sound, so even an unpositioned sound must
    // set its own.
    updatesoundchannel(chan, e.volume, loc, ent);
    return chan;
}

int emitsoundnamed(const char *name, const vec *loc, int vol) {
    // Must precede the search: addsoundentry stores 0 as 100, so a search for 0 would never match
    // and each call would append another entry.
    if (!vol) vol = 100;
    for (int i = 0; i < gamesounds.length(); i++)
        if (gamesounds[i].volume == vol && !strcmp(gamesounds[i].sample->name, name)) return emitsound(i, loc);
    return emitsound(addsoundentry(name, vol, 0, gamesounds), loc);
}

static void sound(int *n) { emitsound(*n); }
COMMAND(sound, "i");

void refreshsoundchannels() {
    if (nosound) return;
    for (int i = 0; i < soundchannels.length(); i++) {
        playingsound &p = soundchannels[i];
        if (!p.inuse) continue;
        if (Mix_Playing(i)) {
            // The position is the one copied at the start, so only the camera's movement changes
            // the levels.
            growarray<soundentry> &list = listof(p);
            updatesoundchannel(i, list.inrange(p.entry) ? list[p.entry].volume : 100, &p.position, p.ent);
        } else releasechannel(p);
    }
    if (currentmusic && !Mix_PlayingMusic() && musicdonecmd) {
        Mix_FreeMusic(currentmusic);
        currentmusic = nullptr;
        // The command is detached before it runs because the script may call music, which frees
        // musicdonecmd and may set a new one.
        char *cmd = musicdonecmd;
        musicdonecmd = nullptr;
        runscript(cmd);
        freestring(cmd);
    }
}

void pollmapsounds() {
    if (nosound || !cliententities) return;
    vec cam = cameraent ? cameraent->position : vec(0, 0, 0);
    growarray<worldentity *> &ents = cliententities->entitylist();
    for (int i = 0; i < ents.length(); i++) {
        worldentity *e = ents[i];
        if (!e || e->type != ET_SOUND || e->soundplaying) continue;
        float dx = e->o.x - cam.x, dy = e->o.y - cam.y, dz = e->o.z - cam.z;
        // Nothing is cut off when the listener walks away: the sound plays to its end, silent
        // beyond the radius.
        if (sqrtf(dx * dx + dy * dy + dz * dz) < e->attr2) emitsound(e->attr1, nullptr, e);
    }
}

void stopmapsounds() {
    for (int i = 0; i < soundchannels.length(); i++) {
        playingsound &p = soundchannels[i];
        if (!p.inuse || !p.mapsound) continue;
        if (!nosound) Mix_HaltChannel(i);
        // Uses need no giving back here, since the whole list is emptied below. Samples stay
        // loaded because game sounds may share them.
        if (p.ent) p.ent->soundplaying = 0;
        p = playingsound();
    }
    mapsounds.setsize(0);
    reportedmapsounds.setsize(0);
}

void music(char *name, char *cmd) {
    if (nosound) return;
    // Stopping comes first, so an empty name, or a volume of 0, ends the current track and starts
    // nothing.
    stopmusic();
    if (!soundvol || !musicvol || !*name) return;
    if (*cmd) musicdonecmd = newstring(cmd);
    fixedstring path;
    formatstr(path, "packages/%s", name);
    fixpath(path);
    // Music names come from scripts, maps among them: keep them inside packages/.
    if (pathconfined(name) && pathconfined(path)) currentmusic = Mix_LoadMUS(locatefile(path, "r"));
    if (!currentmusic) {
        consoleprint("could not play music: %s", path);
        // Nothing plays, so nothing will ever finish to run the command.
        freestring(musicdonecmd);
        musicdonecmd = nullptr;
        return;
    }
    // With a command the track must end for refreshsoundchannels to run it; without one it loops
    // forever.
    Mix_PlayMusic(currentmusic, musicdonecmd ? 0 : -1);
    Mix_VolumeMusic(musicvol * MIX_MAX_VOLUME / 255);
}
COMMAND(music, "ss");
