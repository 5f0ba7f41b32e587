"""The generated particle and lens-flare textures, read back by ImageMagick: their formats and sizes, the
shapes the particle renderer relies on (light on black or on transparency, clear edges, the blood's four
quarters, the atlas's sixteen cells, a wrapping explosion texture, a bolt along the band), and that the
generator writes the same bytes every run."""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

DATA = os.path.join(harness.SOURCE_DIR, "data")
BUILD = os.environ.get("KM_BUILD_DIR", os.path.join(harness.SOURCE_DIR, "build", "debug"))

# file under data/, ImageMagick's format and channels, size
FILES = [
    ("ostrin/base.png", "PNG", "srgba", 64),
    ("ostrin/ball1.png", "PNG", "srgba", 64),
    ("ostrin/ball2.png", "PNG", "srgba", 64),
    ("ostrin/ball3.png", "PNG", "srgba", 64),
    ("ostrin/smoke.png", "PNG", "srgba", 128),
    ("ostrin/spark.png", "PNG", "srgba", 64),
    ("blood.png", "PNG", "srgba", 128),
    ("flare.jpg", "JPEG", "srgb", 128),
    ("explosion.jpg", "JPEG", "srgb", 128),
    ("lightning.jpg", "JPEG", "srgb", 128),
    ("lensflares.png", "PNG", "srgba", 256),
]


class image:
    """Pixels as ImageMagick decodes them: (r, g, b, a) each 0..255, rows top first."""

    def __init__(self, rel):
        path = os.path.join(DATA, rel)
        out = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
        info = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
        self.w, self.h = map(int, info.stdout.split())
        assert len(out) == self.w * self.h * 4, rel
        self.data = out

    def at(self, x, y):
        i = (y * self.w + x) * 4
        return tuple(self.data[i:i + 4])

    def light(self, x, y):
        """What the additive blend adds there: brightness times coverage, 0..255."""
        r, g, b, a = self.at(x, y)
        return max(r, g, b) * a // 255

    def border(self, x0, y0, size):
        """The pixels of the square's outermost ring."""
        ring = []
        for k in range(size):
            ring += [self.at(x0 + k, y0), self.at(x0 + k, y0 + size - 1), self.at(x0, y0 + k), self.at(x0 + size - 1, y0 + k)]
        return ring

    def square(self, x0, y0, size):
        return [self.light(x, y) for y in range(y0, y0 + size) for x in range(x0, x0 + size)]

    def polar(self, x0, y0, size, r, angle):
        """The light at radius r (0..1 of the half size) and angle (radians) from the square's centre."""
        c = size / 2
        x = int(x0 + c + r * c * math.cos(angle))
        y = int(y0 + c + r * c * math.sin(angle))
        return self.light(min(x, x0 + size - 1), min(y, y0 + size - 1))


def meandifference(a, b):
    return sum(abs(p - q) for p, q in zip(a, b)) / len(a)


@unittest.skipUnless(shutil.which("identify") and shutil.which("convert"),
                     "ImageMagick is not installed (scripts/deps --tests)")
class FxTextures(unittest.TestCase):
    def assertclear(self, img, x0, y0, size, why):
        """The square's outermost ring is fully transparent."""
        self.assertEqual(max(p[3] for p in img.border(x0, y0, size)), 0, why)

    def test_formats_and_sizes(self):
        for rel, kind, channels, size in FILES:
            with self.subTest(rel):
                path = os.path.join(DATA, rel)
                self.assertTrue(os.path.isfile(path), "%s is not built" % rel)
                info = subprocess.run(["identify", "-format", "%m %w %h %[channels] %z", path],
                                      capture_output=True, text=True)
                self.assertEqual(info.returncode, 0, info.stderr)
                self.assertEqual(info.stdout.split(), [kind, str(size), str(size), channels, "8"])

    def test_particle_sprites_are_light_shapes_clear_at_the_edge(self):
        for rel in ("ostrin/base.png", "ostrin/ball1.png", "ostrin/ball2.png", "ostrin/ball3.png",
                    "ostrin/smoke.png", "ostrin/spark.png"):
            with self.subTest(rel):
                img = image(rel)
                self.assertclear(img, 0, 0, img.w, "the edge is not transparent")
                self.assertGreater(max(img.square(0, 0, img.w)), 150, "nothing bright")
                # nothing coloured: the particle's colour is the colour
                self.assertTrue(all(abs(r - g) <= 2 and abs(g - b) <= 2 for r, g, b, _ in
                                    (img.at(x, y) for y in range(img.h) for x in range(img.w))))

        balls = [image("ostrin/ball%d.png" % i) for i in (1, 2, 3)]
        for i in range(3):
            for j in range(i + 1, 3):
                self.assertGreater(meandifference(balls[i].square(0, 0, 64), balls[j].square(0, 0, 64)), 8,
                                   "balls %d and %d look alike" % (i + 1, j + 2))
        ring = [balls[1].polar(0, 0, 64, 0.6, a * math.pi / 8) for a in range(16)]
        self.assertGreater(min(ring), balls[1].light(32, 32) + 40, "ball2 has no bright rim")
        # ball3 is hard: full inside, little outside its disc
        self.assertGreater(min(balls[2].polar(0, 0, 64, 0.4, a * math.pi / 8) for a in range(16)), 180)
        self.assertLess(max(balls[2].polar(0, 0, 64, 0.75, a * math.pi / 8) for a in range(16)), 80)

        spark = image("ostrin/spark.png")
        ray = min(spark.polar(0, 0, 64, 0.5, a * math.pi / 2) for a in range(4))
        between = max(spark.polar(0, 0, 64, 0.5, math.pi / 8 + a * math.pi / 2) for a in range(4))
        self.assertGreater(ray, between + 40, "the spark has no rays")

        # smoke is a ragged puff, not a disc: its density differs from direction to direction
        smoke = image("ostrin/smoke.png")
        for r in (0.4, 0.6):
            around = [smoke.polar(0, 0, 128, r, a * math.pi / 16) for a in range(32)]
            self.assertGreater(max(around) - min(around), 50, "the smoke is round at radius %g" % r)

    def test_blood_holds_four_splats_in_its_quarters(self):
        img = image("blood.png")
        quarters = []
        for q in range(4):
            x0, y0 = (q & 1) * 64, (q >> 1) * 64
            with self.subTest(quarter=q):
                self.assertclear(img, x0, y0, 64, "the splat runs into the next quarter")
                pixels = [img.at(x, y) for y in range(y0, y0 + 64) for x in range(x0, x0 + 64)]
                covered = sum(1 for p in pixels if p[3] > 128)
                self.assertGreater(covered, 64 * 64 // 8, "hardly any splat")
                self.assertLess(covered, 64 * 64 * 2 // 3, "the splat fills its quarter")
                # the darkening blend takes away the image's colour: a splat is light, and black around it
                self.assertTrue(all(max(p[:3]) <= p[3] for p in pixels), "colour outside the splat")
                self.assertGreater(min(min(p[:3]) for p in pixels if p[3] == 255), 180, "the splat is dark")
            quarters.append([p[3] for p in pixels])
        for i in range(4):
            for j in range(i + 1, 4):
                self.assertGreater(meandifference(quarters[i], quarters[j]), 10, "quarters %d and %d alike" % (i, j))

    def test_streak_and_bolt_bands_run_along_the_width(self):
        for rel in ("flare.jpg", "lightning.jpg"):
            with self.subTest(rel):
                img = image(rel)
                for y in (0, 1, img.h - 2, img.h - 1):
                    self.assertLess(max(img.light(x, y) for x in range(img.w)), 16, "row %d is not dark" % y)
        streak = image("flare.jpg")
        middle = [streak.light(x, 64) for x in range(16, 112)]
        self.assertGreater(min(middle), 200, "the streak is not bright along its middle")
        self.assertLess(streak.light(64, 32), 100, "the streak is not a narrow band")

        bolt = image("lightning.jpg")
        tops = []
        for x in range(bolt.w):
            column = [bolt.light(x, y) for y in range(bolt.h)]
            self.assertGreater(max(column), 200, "the bolt breaks at column %d" % x)
            tops.append(column.index(max(column)))
        self.assertGreater(max(tops) - min(tops), 12, "the bolt is straight")
        # its ends meet the next segment's, mirrored: both on the middle line
        for x in (0, bolt.w - 1):
            self.assertLess(abs(tops[x] - bolt.h // 2), 4, "column %d" % x)
        glow = [bolt.at(x, y) for y in range(bolt.h) for x in range(bolt.w) if 40 < bolt.light(x, y) < 200]
        self.assertGreater(sum(p[2] for p in glow), sum(p[0] for p in glow) * 1.3, "the glow is not blue")

    def test_explosion_is_fiery_and_wraps(self):
        img = image("explosion.jpg")
        pixels = [img.at(x, y) for y in range(img.h) for x in range(img.w)]
        r, g, b = (sum(p[c] for p in pixels) / len(pixels) for c in range(3))
        self.assertGreater(r, g + 40)
        self.assertGreater(g, b + 40)
        self.assertGreater(len({(p[0] >> 4, p[1] >> 4) for p in pixels}), 30, "flat colour")

        def step(a, b):
            return meandifference([c for p in a for c in p[:3]], [c for p in b for c in p[:3]])

        def column(x):
            return [img.at(x, y) for y in range(img.h)]

        def row(y):
            return [img.at(x, y) for x in range(img.w)]

        inside = max(max(step(column(x), column(x + 1)) for x in range(img.w - 1)),
                     max(step(row(y), row(y + 1)) for y in range(img.h - 1)))
        self.assertLessEqual(step(column(img.w - 1), column(0)), inside * 1.2, "it does not wrap across")
        self.assertLessEqual(step(row(img.h - 1), row(0)), inside * 1.2, "it does not wrap down")
        # a seam would be a step far above the usual one between neighbours
        usual = sum(step(column(x), column(x + 1)) for x in range(img.w - 1)) / (img.w - 1)
        self.assertLess(step(column(img.w - 1), column(0)), usual * 3)

    def test_lens_flare_atlas_has_sixteen_cells(self):
        img = image("lensflares.png")
        cells = []
        for cell in range(16):
            x0, y0 = (cell & 3) * 64, (cell >> 2) * 64
            with self.subTest(cell=cell):
                self.assertclear(img, x0, y0, 64, "the cell runs into its neighbours")
                light = img.square(x0, y0, 64)
                self.assertGreater(max(light), 150, "the cell is empty")
            cells.append(light)
        for i in range(16):
            for j in range(i + 1, 16):
                self.assertGreater(meandifference(cells[i], cells[j]), 1.5, "cells %d and %d alike" % (i, j))
        # the ring (cell 1) is dark in its middle, the disc (cell 3) bright there
        self.assertLess(img.light(64 + 32, 32), 40)
        self.assertGreater(img.light(3 * 64 + 32, 32), 200)

    def test_generator_writes_the_same_bytes(self):
        genfx = os.path.join(BUILD, "genfx")
        if not os.path.exists(genfx):
            self.skipTest("no genfx in %s" % BUILD)
        root = tempfile.mkdtemp(prefix="kmfx-")
        self.addCleanup(shutil.rmtree, root, True)
        r = subprocess.run([genfx, root], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        for rel, _, _, _ in FILES:
            with self.subTest(rel):
                with open(os.path.join(root, "data", rel), "rb") as a, open(os.path.join(DATA, rel), "rb") as b:
                    self.assertEqual(a.read(), b.read())
        # and nothing but them
        written = sorted(os.path.relpath(os.path.join(d, f), os.path.join(root, "data"))
                         for d, _, fs in os.walk(root) for f in fs)
        self.assertEqual(written, sorted(rel for rel, _, _, _ in FILES))

    def test_generator_refuses_bad_arguments_and_unwritable_roots(self):
        genfx = os.path.join(BUILD, "genfx")
        if not os.path.exists(genfx):
            self.skipTest("no genfx in %s" % BUILD)
        r = subprocess.run([genfx], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage: genfx <source root>", r.stderr)
        root = tempfile.mkdtemp(prefix="kmfx-")
        self.addCleanup(shutil.rmtree, root, True)
        # data/ is a file: nothing can be written under it
        open(os.path.join(root, "data"), "w").close()
        r = subprocess.run([genfx, root], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn("genfx: could not write", r.stderr)


if __name__ == "__main__":
    unittest.main()
