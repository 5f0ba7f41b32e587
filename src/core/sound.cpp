// Sound through SDL_mixer: the audio device and its settings.
#include "engine.h"

#include <SDL.h>
#include <SDL_mixer.h>

bool nosound = true;

static void soundrestartchanged(ident *) { restartnotice(); }

VARFULL(soundchans, 0, 32, 128, soundrestartchanged, false);
VARFULL(soundfreq, 0, 22050, 44100, soundrestartchanged, false);
VARFULL(soundbufferlen, 128, 1024, 4096, soundrestartchanged, false);

void startaudio() {
    if (Mix_OpenAudio(soundfreq, AUDIO_S16LSB, 2, soundbufferlen) < 0) {
        consoleprint("sound init failed (SDL_mixer): %s", Mix_GetError());
        return;
    }
    Mix_AllocateChannels(soundchans);
    nosound = false;
}

void shutdownaudio() {
    if (nosound) return;
    Mix_CloseAudio();
    nosound = true;
}

// Channel volumes, music completion and map sounds arrive with the sound registry.
void refreshsoundchannels() {}
void pollmapsounds() {}
void stopmapsounds() {}
