// Writes the game sounds: gensounds <source root>
// Every sample is synthesised here (16-bit mono WAV at 22050 Hz under packages/sounds/), and
// data/sounds.cfg registers them in the order the shooter numbers its sounds. The noise comes from
// a seeded generator, so the output is the same on every run; a file is rewritten only when its
// bytes change, so repeated builds (and several build trees sharing one source tree) leave it alone.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used both to time the synthesis and to fill the WAV header, so the pitch and length of a sound
// stay right if this changes.
const int RATE = 22050;
const float PI = 3.14159265f;

enum wave { SINE, SQUARE, SAW, TRIANGLE, NOISE };

// One voice of a sound: a tone sweeping exponentially from f0 to f1 (or noise through a low-pass
// filter sweeping from lp0 to lp1 Hz), shaped by a linear attack and an exponential decay.
struct layer {
    // The sound tables fill these fields by position, so their order matters and trailing ones may
    // be left out. For example {NOISE, 0, 0.06f, 0, 0, 0.2f, 0.002f, 0.02f, 3000} ends at lp0 and
    // leaves lp1 and vibrato at 0.
    wave kind = SINE;
    float start = 0, length = 0; // seconds
    // With f1 at 0 the pitch stays at f0. Noise layers leave both at 0, since their oscillator
    // ignores the phase.
    float f0 = 0, f1 = 0;        // Hz
    float amp = 0;
    float attack = 0, decay = 0; // seconds; decay 0 holds the level to the end
    // With lp1 at 0 the cut-off stays at lp0 for the whole layer. The filter applies to tones as
    // well as to noise.
    float lp0 = 0, lp1 = 0; // low-pass cut-off (0: none)
    float vibrato = 0;      // depth as a fraction of the frequency, at 6 Hz
};

struct sounddef {
    const char *name; // under packages/sounds/, without the extension
    // Goes only into sounds.cfg; the rendered samples do not depend on it.
    int volume;       // registered volume (0..255)
    std::vector<layer> layers;
};

// An xorshift generator. The state must start non-zero, because zero would map to itself and give
// a constant output.
struct noisegen {
    uint32_t state;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the low 24 bits to -1 up to just under 1: 0 gives -1 and 8388608 gives 0.
        return (float)(state & 0xFFFFFF) / 8388608.0f - 1.0f;
    }
};

// The phase counts whole cycles, and only its fraction picks the point on the wave: at 0.25 the
// sine is 1, the saw -0.5 and the triangle 0. Only NOISE draws from the generator, so tone layers
// do not disturb the noise of later layers.
float oscillator(wave kind, float phase, noisegen &rng) {
    float p = phase - floorf(phase);
    switch (kind) {
    case SINE: return sinf(2 * PI * p);
    case SQUARE: return p < 0.5f ? 0.7f : -0.7f;
    case SAW: return 2 * p - 1;
    case TRIANGLE: return p < 0.5f ? 4 * p - 1 : 3 - 4 * p;
    case NOISE: return rng.next();
    }
    // Reached only if kind holds none of the listed values.
    return 0;
}

// Mixes the layers into one buffer as long as the latest layer end, then scales the result to a
// common peak. The layers share one generator in list order, so adding, removing or lengthening a
// noise layer changes the noise in those after it.
std::vector<float> render(const sounddef &def, uint32_t seed) {
    float total = 0;
    for (const layer &l : def.layers) total = fmaxf(total, l.start + l.length);
    // The extra sample means that even a sound without layers gets a non-empty buffer. A sound of
    // 0.18 s has 3969 + 1 samples.
    std::vector<float> out(size_t(total * RATE) + 1, 0.0f);
    // The multiplication spreads consecutive seeds far apart, and the 1 keeps the state from being
    // zero for seed 0.
    noisegen rng{seed * 2654435761u + 1};
    for (const layer &l : def.layers) {
        int first = int(l.start * RATE), count = int(l.length * RATE);
        float phase = 0, filtered = 0;
        for (int i = 0; i < count && first + i < (int)out.size(); i++) {
            float t = (float)i / RATE, u = t / l.length;
            // Equal times give equal frequency ratios: from 220 to 520 Hz, the halfway point is
            // about 338 Hz, not 370. Both ends must be above 0 for the ratio to make sense,
            // otherwise f0 is held.
            float f = l.f0 > 0 && l.f1 > 0 ? l.f0 * powf(l.f1 / l.f0, u) : l.f0;
            if (l.vibrato > 0) f *= 1 + l.vibrato * sinf(2 * PI * 6 * t);
            // The phase is summed sample by sample because the frequency changes; computing it as
            // f * t would bend the pitch of sweeps and vibrato.
            phase += f / RATE;
            float s = oscillator(l.kind, phase, rng);
            if (l.lp0 > 0) {
                float cut = l.lp1 > 0 ? l.lp0 * powf(l.lp1 / l.lp0, u) : l.lp0;
                // Coefficient of a one-pole low-pass: each sample moves the output this fraction
                // of the way to the input. A 3000 Hz cut-off gives about 0.57, a 180 Hz one about
                // 0.05. It stays below 1, so the filter cannot overshoot.
                float a = 1 - expf(-2 * PI * cut / RATE);
                filtered += a * (s - filtered);
                s = filtered;
            }
            // A layer with no attack starts at full level, which also avoids dividing by zero.
            float env = l.attack > 0 && t < l.attack ? t / l.attack : 1;
            // The decay is timed from the start of the layer, not from the end of the attack. With
            // a decay of 0.08 s the level is down to about 0.14 after 0.16 s.
            if (l.decay > 0) env *= expf(-t / l.decay);
            // A short fade at the end keeps the cut-off from clicking.
            float tail = (l.length - t) / 0.005f;
            // The last 5 ms, about 110 samples, ramp down towards zero. This matters most for
            // layers with decay 0, which are still at full level there.
            if (tail < 1) env *= tail;
            // Overlapping layers may add up beyond 1 here; the scaling after the loop brings them
            // back into range.
            out[first + i] += l.amp * env * s;
        }
    }
    float peak = 0;
    for (float s : out) peak = fmaxf(peak, fabsf(s));
    // A layer's amp therefore only sets its balance against the other layers of the same sound;
    // loudness between sounds comes from the registered volume. A silent buffer is left as it is,
    // since its peak of 0 cannot be divided by.
    if (peak > 0)
        for (float &s : out) s *= 0.85f / peak;
    return out;
}

// Low byte first, as WAV requires. Negative samples come out in two's complement: -2 becomes FE
// FF.
void put16(std::string &b, int v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}
void put32(std::string &b, uint32_t v) {
    put16(b, int(v & 0xFFFF));
    put16(b, int(v >> 16));
}

// Builds a 44-byte header followed by the samples. For 3970 samples the data is 7940 bytes, the
// RIFF size 7976 and the whole file 7984 bytes.
std::string wavbytes(const std::vector<float> &samples) {
    std::string b;
    uint32_t datalen = uint32_t(samples.size() * 2);
    b += "RIFF";
    // The RIFF size leaves out the 8 bytes of the tag and of this field itself, hence 36 rather
    // than 44.
    put32(b, 36 + datalen);
    b += "WAVEfmt ";
    // Size of the format fields that follow, up to the "data" tag.
    put32(b, 16);
    put16(b, 1); // PCM
    put16(b, 1); // mono
    put32(b, RATE);
    // Bytes per second, then bytes per sample frame, then bits per sample. All three must change
    // together with the sample format or channel count.
    put32(b, RATE * 2);
    put16(b, 2);
    put16(b, 16);
    b += "data";
    put32(b, datalen);
    // Clamped before scaling, so an out-of-range sample would flatten at full scale instead of
    // wrapping to the opposite sign.
    for (float s : samples) put16(b, int(lroundf(fmaxf(-1.0f, fminf(1.0f, s)) * 32767)));
    return b;
}

// Creates each leading part of the path in turn: "a/b/c" makes a, then a/b, then a/b/c. Starting
// at index 1 skips the empty part before the slash of an absolute path.
bool makedirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0) {
                // A failed mkdir is accepted if a directory is there anyway, whether it is old or
                // another process has just made it. A plain file in the way is an error.
                struct stat st;
                if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
            }
        }
    return true;
}

// Returns true if the file holds the bytes afterwards, including when nothing had to be written.
// New contents go to a temporary file that is then renamed over the target, so a reader does not
// see a half-written file.
bool writeifchanged(const std::string &path, const std::string &bytes) {
    if (FILE *f = fopen(path.c_str(), "rb")) {
        std::string old;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) old.append(buf, n);
        fclose(f);
        if (old == bytes) return true;
    }
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && !makedirs(path.substr(0, slash))) return false;
    // The process id keeps builds running side by side from writing to the same temporary file. It
    // lies beside the target because rename cannot cross file systems.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes buffered data and can fail where fwrite did not. It stands first in the
    // expression so that the file is closed even after a failed write.
    ok = fclose(f) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) remove(tmp.c_str());
    return ok;
}

// A grunt: a buzzing voice through a closing filter, pitched per speaker.
std::vector<layer> voice(float pitch, float length, float fall) {
    // With pitch 180, length 0.25 and fall 0.8, the saw slides from 180 to 144 Hz while its filter
    // closes from 1080 to 450 Hz. The noise adds breath and stops at 70% of the length.
    return {
        {SAW, 0, length, pitch, pitch * fall, 1.0f, 0.01f, length * 0.6f, pitch * 6, pitch * 2.5f, 0.03f},
        {NOISE, 0, length * 0.7f, 0, 0, 0.25f, 0.005f, length * 0.3f, 2500, 600},
    };
}

// Unlike voice, both layers have decay 0, so the level holds until the closing fade, and the
// deeper vibrato makes the tone waver.
std::vector<layer> growl(float pitch, float length) {
    return {
        {SAW, 0, length, pitch, pitch * 0.8f, 1.0f, 0.04f, 0, pitch * 4, pitch * 2, 0.08f},
        {NOISE, 0, length, 0, 0, 0.4f, 0.05f, 0, 700, 300},
    };
}

// Notes start step seconds apart and each lasts ring seconds, so they overlap when ring is longer
// than step: two notes with step 0.06 and ring 0.15 last 0.21 s in all.
std::vector<layer> chime(std::vector<float> notes, float step, float ring) {
    std::vector<layer> ls;
    for (size_t i = 0; i < notes.size(); i++) {
        ls.push_back({SINE, step * i, ring, notes[i], notes[i], 1.0f, 0.003f, ring * 0.35f});
        // A quieter partial an octave up that dies away sooner than the note, so the start sounds
        // brighter than the end.
        ls.push_back({SINE, step * i, ring, notes[i] * 2, notes[i] * 2, 0.3f, 0.003f, ring * 0.2f});
    }
    return ls;
}

// The position also picks the noise seed in main, so inserting or moving an entry renumbers those
// after it and changes their noise too.
std::vector<sounddef> soundlist() {
    // Order matters: a sound's number is its line in sounds.cfg.
    return {
        {"player/jump", 100, {{SINE, 0, 0.18f, 220, 520, 1, 0.005f, 0.08f}, {NOISE, 0, 0.06f, 0, 0, 0.2f, 0.002f, 0.02f, 3000}}},
        {"player/land", 100, {{SINE, 0, 0.16f, 110, 55, 1, 0.002f, 0.05f}, {NOISE, 0, 0.12f, 0, 0, 0.6f, 0.001f, 0.03f, 900, 200}}},
        {"weapons/rifle", 180, {{NOISE, 0, 0.55f, 0, 0, 1, 0.001f, 0.09f, 6000, 800}, {SQUARE, 0, 0.03f, 1800, 600, 0.5f, 0.001f, 0.01f}}},
        {"weapons/punch", 120, {{NOISE, 0, 0.14f, 0, 0, 1, 0.002f, 0.04f, 700, 200}, {SINE, 0, 0.12f, 140, 70, 0.8f, 0.002f, 0.04f}}},
        {"weapons/shotgun", 200, {{NOISE, 0, 0.7f, 0, 0, 1, 0.001f, 0.16f, 3500, 300}, {SINE, 0, 0.25f, 90, 45, 0.7f, 0.001f, 0.08f}}},
        {"weapons/chaingun", 150, {{NOISE, 0, 0.1f, 0, 0, 1, 0.001f, 0.025f, 5000, 1200}, {SQUARE, 0, 0.04f, 300, 150, 0.4f, 0.001f, 0.015f}}},
        {"weapons/rocketlaunch", 170, {{NOISE, 0, 0.55f, 0, 0, 1, 0.03f, 0.2f, 400, 3000}, {SAW, 0, 0.4f, 80, 160, 0.3f, 0.01f, 0.15f, 600}}},
        {"weapons/explosion", 255, {{NOISE, 0, 1.2f, 0, 0, 1, 0.002f, 0.35f, 2500, 120}, {SINE, 0, 0.8f, 60, 30, 0.9f, 0.002f, 0.25f}}},
        {"weapons/weaponload", 100, {{SQUARE, 0, 0.04f, 2200, 1500, 1, 0.001f, 0.01f}, {SQUARE, 0.09f, 0.05f, 1700, 1100, 1, 0.001f, 0.012f}, {NOISE, 0.09f, 0.05f, 0, 0, 0.4f, 0.001f, 0.01f, 5000}}},
        {"items/ammo", 100, chime({660, 990}, 0.06f, 0.15f)},
        {"items/health", 100, chime({523, 659, 784}, 0.07f, 0.25f)},
        {"items/armour", 100, {{TRIANGLE, 0, 0.4f, 440, 440, 1, 0.002f, 0.12f, 0, 0, 0.01f}, {SINE, 0, 0.4f, 1320, 1320, 0.6f, 0.002f, 0.08f}, {SINE, 0, 0.4f, 2750, 2750, 0.3f, 0.002f, 0.05f}}},
        {"items/quad", 150, {{SQUARE, 0, 0.6f, 110, 110, 1, 0.02f, 0, 800, 400, 0.05f}, {SQUARE, 0, 0.6f, 165, 165, 0.7f, 0.02f, 0, 800, 400, 0.05f}}},
        {"items/itemspawn", 100, {{SINE, 0, 0.45f, 1200, 2400, 1, 0.05f, 0.15f, 0, 0, 0.03f}, {NOISE, 0, 0.3f, 0, 0, 0.2f, 0.05f, 0.1f, 8000}}},
        {"world/teleport", 150, {{SINE, 0, 0.6f, 1600, 200, 1, 0.01f, 0, 0, 0, 0.15f}, {NOISE, 0, 0.6f, 0, 0, 0.3f, 0.1f, 0.2f, 2000, 300}}},
        {"weapons/noammo", 100, {{SQUARE, 0, 0.05f, 900, 700, 1, 0.001f, 0.01f}}},
        {"items/quadout", 150, {{SQUARE, 0, 0.5f, 330, 110, 1, 0.01f, 0.2f, 900, 300}}},
        {"player/pain1", 120, voice(180, 0.25f, 0.8f)},
        {"player/pain2", 120, voice(200, 0.22f, 0.75f)},
        {"player/pain3", 120, voice(165, 0.28f, 0.85f)},
        {"player/pain4", 120, voice(215, 0.2f, 0.7f)},
        {"player/pain5", 120, voice(190, 0.3f, 0.9f)},
        {"player/hurt", 120, voice(175, 0.25f, 0.7f)},
        {"player/die1", 150, voice(170, 0.7f, 0.45f)},
        {"player/die2", 150, voice(150, 0.8f, 0.4f)},
        {"weapons/launcher", 150, {{NOISE, 0, 0.3f, 0, 0, 1, 0.005f, 0.08f, 1500, 400}, {SINE, 0, 0.2f, 300, 120, 0.6f, 0.002f, 0.06f}}},
        {"weapons/ballhit", 150, {{NOISE, 0, 0.35f, 0, 0, 1, 0.005f, 0.1f, 1800, 500}, {SINE, 0, 0.2f, 400, 900, 0.4f, 0.005f, 0.05f}}},
        {"world/splashin", 150, {{NOISE, 0, 0.45f, 0, 0, 1, 0.01f, 0.14f, 3000, 700}, {SINE, 0.02f, 0.2f, 300, 800, 0.5f, 0.005f, 0.05f}}},
        {"world/splashout", 120, {{NOISE, 0, 0.3f, 0, 0, 1, 0.01f, 0.08f, 2500, 900}, {SINE, 0, 0.15f, 700, 350, 0.4f, 0.005f, 0.04f}}},
        {"monsters/alert1", 150, growl(95, 0.6f)},
        {"monsters/alert2", 150, growl(120, 0.5f)},
        {"free/rumble", 150, {{NOISE, 0, 1.3f, 0, 0, 1, 0.15f, 0.6f, 180, 90}, {SINE, 0, 1.3f, 45, 38, 0.6f, 0.15f, 0.6f, 0, 0, 0.05f}}},
        {"monsters/brutepain", 150, voice(110, 0.3f, 0.8f)},
        {"monsters/rhinopain", 150, voice(85, 0.3f, 0.85f)},
        {"monsters/rhinodeath", 150, voice(80, 0.8f, 0.5f)},
        {"monsters/ratpain", 150, voice(420, 0.18f, 0.8f)},
        {"monsters/ratdeath", 150, voice(400, 0.45f, 0.5f)},
        {"monsters/lurkerpain", 150, voice(140, 0.3f, 0.75f)},
        {"monsters/lurkerdeath", 150, voice(130, 0.75f, 0.45f)},
        {"monsters/gorvulpain", 150, voice(60, 0.4f, 0.8f)},
        {"monsters/gorvuldeath", 150, voice(55, 1.0f, 0.5f)},
        {"monsters/tuskerpain", 150, voice(250, 0.25f, 0.8f)},
        {"monsters/tuskerdeath", 150, voice(230, 0.6f, 0.5f)},
        {"monsters/knightpain", 150, voice(125, 0.3f, 0.8f)},
        {"monsters/knightdeath", 150, voice(115, 0.8f, 0.5f)},
        {"monsters/goblinpain", 150, voice(330, 0.2f, 0.8f)},
        {"monsters/goblindeath", 150, voice(310, 0.5f, 0.5f)},
        {"monsters/bite", 150, {{NOISE, 0, 0.15f, 0, 0, 1, 0.002f, 0.04f, 2500, 600}, {SQUARE, 0, 0.08f, 220, 110, 0.4f, 0.002f, 0.03f}}},
        {"weapons/iceball", 150, {{SINE, 0, 0.4f, 1800, 900, 1, 0.005f, 0.15f, 0, 0, 0.05f}, {NOISE, 0, 0.3f, 0, 0, 0.4f, 0.005f, 0.1f, 9000}}},
        {"weapons/slimeball", 150, {{SINE, 0, 0.35f, 220, 90, 1, 0.01f, 0.12f, 0, 0, 0.2f}, {NOISE, 0, 0.3f, 0, 0, 0.5f, 0.01f, 0.1f, 800, 300}}},
        {"world/jumppad", 150, {{SINE, 0, 0.35f, 150, 900, 1, 0.005f, 0.15f}, {NOISE, 0, 0.2f, 0, 0, 0.3f, 0.005f, 0.06f, 2500}}},
        {"weapons/pistol", 150, {{NOISE, 0, 0.25f, 0, 0, 1, 0.001f, 0.05f, 4500, 900}, {SQUARE, 0, 0.03f, 1200, 500, 0.5f, 0.001f, 0.01f}}},
        {"ui/basecaptured", 150, chime({392, 523, 659, 784}, 0.1f, 0.35f)},
        {"ui/baselost", 150, chime({659, 523, 392, 311}, 0.1f, 0.35f)},
        {"ui/invasion", 180, {{SAW, 0, 1.0f, 110, 110, 1, 0.05f, 0, 900, 400, 0.03f}, {SAW, 0, 1.0f, 116, 116, 0.8f, 0.05f, 0, 900, 400, 0.03f}, {SAW, 0.5f, 0.5f, 82, 82, 0.8f, 0.05f, 0, 600}}},
        {"items/healthboost", 120, chime({523, 659, 784, 1046}, 0.06f, 0.3f)},
        {"ui/healthboostwarning", 150, chime({880, 660, 880}, 0.15f, 0.25f)},
        {"ui/gotquad", 150, {{SQUARE, 0, 0.8f, 110, 220, 1, 0.02f, 0.4f, 1200, 500, 0.05f}, {SQUARE, 0, 0.8f, 165, 330, 0.7f, 0.02f, 0.4f, 1200, 500, 0.05f}}},
        {"ui/quadwarning", 150, {{SQUARE, 0, 0.2f, 220, 220, 1, 0.01f, 0, 1500}, {SQUARE, 0.25f, 0.2f, 220, 220, 1, 0.01f, 0, 1500}, {SQUARE, 0.5f, 0.3f, 165, 165, 1, 0.01f, 0.2f, 1500}}},
        {"world/respawnpoint", 120, chime({784, 1175}, 0.08f, 0.4f)},
        // Beyond the shooter's numbers: the menus' click.
        {"ui/click", 100, {{SQUARE, 0, 0.03f, 1500, 1000, 1, 0.0005f, 0.008f}}},
    };
}

// Map ambiences, played through map sounds; not registered by sounds.cfg.
std::vector<sounddef> ambientlist() {
    // The volume of 0 is only a filler, as main does not register these. With decay 0 the layers
    // stay level after their attack.
    return {
        {"ambient/wind", 0, {{NOISE, 0, 3.0f, 0, 0, 1, 0.5f, 0, 500, 900}, {NOISE, 0, 3.0f, 0, 0, 0.5f, 0.5f, 0, 250, 150}}},
        {"ambient/hum", 0, {{SINE, 0, 3.0f, 60, 60, 1, 0.3f}, {SINE, 0, 3.0f, 120, 120, 0.4f, 0.3f}, {SINE, 0, 3.0f, 180, 180, 0.2f, 0.3f}}},
    };
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gensounds <source root>\n");
        return 2;
    }
    std::string root = argv[1];
    std::vector<sounddef> sounds = soundlist(), ambient = ambientlist();
    std::string cfg = "// the game sounds, registered by number in the order the game plays them (registersound file volume)\n"
                      "// written by tools/gensounds; the files are under packages/sounds/\n";
    uint32_t seed = 1;
    // Must run before the ambient sounds are appended, or they would be registered and take up
    // numbers.
    for (const sounddef &s : sounds) cfg += "registersound \"" + std::string(s.name) + "\" " + std::to_string(s.volume) + "\n";
    sounds.insert(sounds.end(), ambient.begin(), ambient.end());
    for (const sounddef &s : sounds) {
        std::string path = root + "/packages/sounds/" + s.name + ".wav";
        // Seeds count up from 1 through the game sounds and on into the ambient ones. The first
        // failure ends the run, leaving the files already written in place.
        if (!writeifchanged(path, wavbytes(render(s, seed++)))) {
            fprintf(stderr, "gensounds: could not write %s\n", path.c_str());
            return 1;
        }
    }
    // Written last, so that a new sounds.cfg appears only once the files it names are in place.
    if (!writeifchanged(root + "/data/sounds.cfg", cfg)) {
        fprintf(stderr, "gensounds: could not write %s/data/sounds.cfg\n", root.c_str());
        return 1;
    }
    return 0;
}
