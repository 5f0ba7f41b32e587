"""What the console draws, seen in screenshots: recent lines at the top left, the full console box; where
screenshots may go when a map's script takes them."""

import glob
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_lightmapdump import lightmapmap  # noqa: E402

harness.startinemptyworld()

readbmp = harness.readbmp

# Five lines of different widths, so each row of the screenshot shows which line it holds.
LINES = ["MMM", "MMMMMMMMM", "MMMMM", "MMMMMMMMMMMM", "MMMMMMM"]


class fontmetrics:
    """The default font's widths, read from the generated data/font.cfg as the program reads it."""

    def __init__(self, path):
        self.glyphs = []
        with open(path) as f:
            for line in f:
                words = line.split("//")[0].split()
                if words[:2] == ["font", "default"]:
                    self.space, self.height = int(words[3]), int(words[4])
                elif words and words[0] == "fontchar" and hasattr(self, "space"):
                    w = int(words[3])
                    self.glyphs.append(w if w else self.space)

    def measure(self, text):
        x = 0
        for c in text:
            if c == " ":
                x += self.space
            elif 33 <= ord(c) < 33 + len(self.glyphs):
                x += self.glyphs[ord(c) - 33] + 1
        return x


def differs(a, b, by=40):
    return any(abs(p - q) > by for p, q in zip(a, b))


class ScreensTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)
        self.font = fontmetrics(os.path.join(harness.SOURCE_DIR, "data", "font.cfg"))

    def shoot(self, args=()):
        home = self.dirs.home()
        echoes = "; ".join("echo %s" % l for l in LINES)
        # cleargui: the main menu shown at start-up would cover part of the screen.
        # The world behind the text is not one colour: a shot without console lines tells text apart.
        script = ("cleargui; sleep 600 [consize 0; sleep 100 [screenshot bare.bmp; consize 5; %s; "
                  "sleep 200 [screenshot recent.bmp; toggleconsole; "
                  "sleep 200 [screenshot full.bmp; screenshot; echo shots taken; quit]]]]" % echoes)
        r = harness.run(["-x" + script] + list(args), home)
        self.assertEqual(r.code, 0, harness.describe(r))
        lines = r.lines()
        self.assertIn("shots taken", lines, harness.describe(r))
        # Nothing else reached the console between the echoes and the screenshots.
        last = lines.index("shots taken")
        self.assertEqual(lines[last - len(LINES):last], LINES, harness.describe(r))
        self.bare = harness.readbmp(os.path.join(home, "bare.bmp"))[2]
        return home, r

    def inkrows(self, rows, y1, y2, x1, x2):
        """The rightmost column in rows y1..y2 that differs from the shot without console lines; -1
        when there is none."""
        last = -1
        for y in range(y1, y2):
            for x in range(x1, x2):
                if differs(rows[y][x], self.bare[y][x]) and x > last:
                    last = x
        return last

    def check_recent_lines(self, rows):
        fh = self.font.height
        # The HUD projection is three units to a pixel on a 640 x 480 window; row j of the recent
        # lines starts at y = fh * j + 2 * (fh / 3) and its text at x = 2 * (fh / 3).
        margin = 2 * (fh // 3)
        for j, text in enumerate(LINES):
            y1 = (fh * j + margin) // 3
            end = (margin + self.font.measure(text)) // 3
            got = self.inkrows(rows, y1 + 1, y1 + fh // 3 - 1, 0, 600)
            self.assertLessEqual(abs(got - end), 5, "row %d (%s): text ends at %d, expected about %d" % (j, text, got, end))
        # Below the five rows the top-left area is background.
        below = (fh * len(LINES) + margin) // 3 + 2
        self.assertEqual(self.inkrows(rows, below, 200, 0, 300), -1)

    def test_recent_lines_and_full_console(self):
        home, r = self.shoot()
        w, h, recent = readbmp(os.path.join(home, "recent.bmp"))
        self.assertEqual((w, h), (640, 480))
        self.check_recent_lines(recent)

        _, _, full = readbmp(os.path.join(home, "full.bmp"))
        fh = self.font.height
        # Seven rows fit the 1440-unit height; the tinted box ends at 7 fh + 2 (fh / 3) + 2 fh / 3.
        bottom = (7 * fh + 2 * (fh // 3) + (2 * fh) // 3) // 3
        inside, outside = (629, bottom - 20), (629, bottom + 40)
        self.assertTrue(differs(full[inside[1]][inside[0]], recent[inside[1]][inside[0]]),
                        "the full console's box does not tint %s" % (inside,))
        self.assertFalse(differs(full[outside[1]][outside[0]], recent[outside[1]][outside[0]], 8),
                         "the box reaches below its %d rows" % 7)

        # Without a name the shot is named after the game clock, in the home directory.
        named = [os.path.basename(p) for p in glob.glob(os.path.join(home, "screenshot_*.bmp"))]
        self.assertEqual(len(named), 1, os.listdir(home))
        self.assertRegex(named[0], re.compile(r"^screenshot_\d+\.bmp$"))
        self.assertEqual(readbmp(os.path.join(home, named[0]))[:2], (640, 480))

    def test_recent_lines_on_the_fixed_function_path(self):
        home, r = self.shoot(["-f0"])
        self.check_recent_lines(readbmp(os.path.join(home, "recent.bmp"))[2])


class ScreenshotPlaceTest(unittest.TestCase):
    """A map's script names where its screenshots go: only new .bmp files in the home directory (the
    working directory without -q) are written."""

    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def runtrap(self, root, home, shots):
        """Loads a map from root whose script takes the given screenshots."""
        base = os.path.join(root, "packages", "base")
        os.makedirs(base, exist_ok=True)
        with open(os.path.join(base, "trap.ogz"), "wb") as f:
            f.write(lightmapmap([]))
        with open(os.path.join(base, "trap.cfg"), "w") as f:
            f.write("".join('screenshot "%s"\n' % s for s in shots))
        r = harness.run(["-xmap trap; echo loaded; quit"], home, cwd=None if home else root)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("loaded", r.lines(), harness.describe(r))
        return r

    def mine(self, *paths):
        for p in paths:
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write("the user's own\n")

    def assertmine(self, r, *paths):
        for p in paths:
            with open(p, "rb") as f:
                self.assertEqual(f.read(), b"the user's own\n", "%s was overwritten\n%s" % (p, harness.describe(r)))

    def refusals(self, r):
        return sum(1 for l in r.lines() if l.startswith("can only write screenshots as .bmp files in the home directory"))

    def test_with_a_home_directory(self):
        home = self.dirs.home()
        outside = os.path.join(self.dirs.make("kmoutside"), "x.bmp")
        kept = [os.path.join(home, "packages", "base", "mywork.ogz"), os.path.join(home, "autoexec.cfg"),
                os.path.join(home, "shot.bmp"), outside]
        self.mine(*kept)
        up = "../" * (home.count("/") + 2)
        r = self.runtrap(home, home, ["packages/base/mywork.ogz", "autoexec.cfg", up + outside.lstrip("/"),
                                      outside, "shot.bmp", "frommap"])
        self.assertmine(r, *kept)
        self.assertEqual(self.refusals(r), 4, harness.describe(r))
        self.assertIn("could not write shot.bmp: File exists", r.lines())
        self.assertEqual(harness.readbmp(os.path.join(home, "frommap.bmp"))[:2], (640, 480))

    def test_without_a_home_directory(self):
        tree = self.dirs.tree(without=harness.STARTMAPFILES)
        outside = os.path.join(self.dirs.make("kmoutside"), "x.bmp")
        self.mine(outside)
        r = self.runtrap(tree, None, [outside, "../" + os.path.basename(os.path.dirname(outside)) + "/x.bmp",
                                      "frommap.bmp"])
        self.assertmine(r, outside)
        self.assertEqual(self.refusals(r), 2, harness.describe(r))
        self.assertEqual(harness.readbmp(os.path.join(tree, "frommap.bmp"))[:2], (640, 480))


if __name__ == "__main__":
    unittest.main()
