"""Sound heard at the program's audio output (SDL's disk driver), music's end command, and the lines
that bad sound numbers and missing files give."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def channelenergy(path):
    """Energy of the left and right channels of raw 16-bit little-endian stereo samples."""
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 4
    samples = struct.unpack("<%dh" % (n * 2), data[:n * 4])
    return sum(s * s for s in samples[0::2]), sum(s * s for s in samples[1::2])


def writetone(path, seconds):
    """A mono 16-bit WAV of a 440 Hz square wave."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rate = 22050
    frames = b"".join(struct.pack("<h", 8000 if (i * 440 // rate) % 2 else -8000) for i in range(int(rate * seconds)))
    header = b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    with open(path, "wb") as f:
        f.write(header + b"data" + struct.pack("<I", len(frames)) + frames)


class SoundTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def test_played_sound_reaches_the_output_centred(self):
        home = self.dirs.home()
        out = os.path.join(home, "audio.raw")
        env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": out, "SDL_DISKAUDIODELAY": "5"}
        # Sound 12 is the quad-damage hum; it plays at the listener, so both ears hear it alike.
        r = harness.run(["-xsound 12; sleep 1000 [echo played; quit]"], home, env=env)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("played", r.lines(), harness.describe(r))
        self.assertNotIn("sound init failed", r.stdout)
        left, right = channelenergy(out)
        self.assertGreater(left, 0, "the output is silent")
        self.assertGreater(right, 0, "the right channel is silent")
        self.assertAlmostEqual(left / right, 1.0, delta=0.1)

    def test_music_runs_its_end_command(self):
        home = self.dirs.home()
        writetone(os.path.join(home, "packages", "tune.wav"), 0.3)
        r = harness.run(["-xmusic tune.wav [echo music over; quit]"], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("music over", r.lines(), harness.describe(r))

    def test_bad_numbers_and_files_are_reported(self):
        home = self.dirs.home()
        script = ("sound 999; n = (registersound nosuchsample 0); sound $n; music nosuchtune.ogg [echo never];"
                  "sound 0; echo still here; quit")
        r = harness.run(["-x" + script], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        lines = r.lines()
        for want in ["unregistered sound: 999", "failed to load sample: packages/sounds/nosuchsample.ogg",
                     "could not play music: packages/nosuchtune.ogg", "still here"]:
            self.assertIn(want, lines, harness.describe(r))
        self.assertNotIn("never", lines)
        # The registered sound 0 has its file: only the missing sample is reported.
        self.assertEqual(len([l for l in lines if l.startswith("failed to load sample")]), 1, harness.describe(r))
        self.assertNotIn("sound init failed", r.stdout)

    def test_no_audio_device_is_quiet(self):
        # The disk target cannot open its file, so the device does not open: one line, then silence.
        home = self.dirs.home()
        env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(home, "missing", "dir", "audio.raw")}
        r = harness.run(["-xsound 0; sound 999; music tune.wav [echo never]; echo ran; quit"], home, env=env)
        self.assertEqual(r.code, 0, harness.describe(r))
        lines = r.lines()
        self.assertIn("ran", lines, harness.describe(r))
        self.assertEqual(len([l for l in lines if l.startswith("sound init failed (SDL_mixer): ")]), 1, harness.describe(r))
        for quiet in ["unregistered sound", "failed to load sample", "could not play music"]:
            self.assertNotIn(quiet, r.stdout)

if __name__ == "__main__":
    unittest.main()
