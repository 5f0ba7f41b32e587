"""Each rendering path starts, prints the renderer lines and draws the HUD with a centred crosshair."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.startinemptyworld()

readbmp = harness.readbmp

GLSL = "Rendering using the OpenGL 1.5 GLSL shader path."
ASSEMBLY = "Rendering using the OpenGL 1.5 assembly shader path."
NOSHADERS = "WARNING: No shader support! Using fixed function fallback. (no fancy visuals for you)"

# The air's fog colour 0x8099B3, which clears the screen of an empty world.
BACKGROUND = (0x80, 0x99, 0xB3)


def isbackground(pixel):
    return all(abs(a - b) <= 3 for a, b in zip(pixel, BACKGROUND))


def middle(w, h):
    """The box around the screen's centre that holds nothing but the crosshair."""
    return w // 2 - 80, h // 2 - 80, w // 2 + 80, h // 2 + 80


def marked(rows, bare, x0, y0, x1, y1):
    """Pixels in [x0, x1) x [y0, y1) that differ from the shot without the HUD."""
    return [(x, y) for y in range(y0, y1) for x in range(x0, x1)
            if any(abs(a - b) > 3 for a, b in zip(rows[y][x], bare[y][x]))]


class RenderPathTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def shoot(self, script="", args=(), env=None):
        """Runs a few frames, takes a screenshot and quits; returns the run and the image."""
        home = self.dirs.home()
        # cleargui: the main menu shown at start-up would cover the crosshair.
        # The console shows a line for 20 s of real time, and the start-up lines count from SDL's
        # start, which a busy machine can take longer than that to get past: a line is printed from
        # the frame before the shot.
        # A second shot of the same view without crosshair, statistics and console lines tells the
        # HUD apart from the world behind it.
        body = ("cleargui; %s; sleep 600 [echo hud line; sleep 1 [screenshot frame.bmp; crosshairsize 0; hidestats 1; "
                "consize 0; sleep 100 [screenshot bare.bmp; echo shot taken; quit]]]" % script)
        r = harness.run(["-x" + body] + list(args), home, env=env)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("shot taken", r.lines(), harness.describe(r))
        self.bare = readbmp(os.path.join(home, "bare.bmp"))[2]
        return r, readbmp(os.path.join(home, "frame.bmp"))

    def assertcrosshaircentred(self, image, result):
        w, h, rows = image
        found = marked(rows, self.bare, *middle(w, h))
        self.assertTrue(found, "no crosshair\n" + harness.describe(result))
        xs = [x for x, _ in found]
        ys = [y for _, y in found]
        self.assertLessEqual(abs((min(xs) + max(xs)) / 2 - w / 2), 1.5, (min(xs), max(xs)))
        self.assertLessEqual(abs((min(ys) + max(ys)) / 2 - h / 2), 1.5, (min(ys), max(ys)))
        self.assertTrue(marked(rows, self.bare, w // 2, h // 2, w // 2 + 1, h // 2 + 1))

    def test_each_path_starts_and_draws_the_hud(self):
        noqueries = "WARNING: No occlusion query support! (large maps may be SLOW)"
        paths = [
            ("high-level shaders", [], {}, GLSL, []),
            ("assembly programs", [], {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_fragment_shader"}, ASSEMBLY, []),
            ("fixed function without shader extensions", [], {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_shader_objects"}, NOSHADERS, []),
            ("fixed function by choice", ["-f0"], {}, None, []),
            # The query extension is found by its name's prefix, so both names must go.
            ("no occlusion queries", [], {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_occlusion_query -GL_ARB_occlusion_query2"}, GLSL,
             [noqueries]),
        ]
        for label, args, env, pathline, warnings in paths:
            with self.subTest(label):
                r, image = self.shoot(args=args, env=env)
                lines = r.lines()
                renderer = [l for l in lines if l.startswith("Renderer: ")]
                self.assertEqual(len(renderer), 1, harness.describe(r))
                self.assertRegex(renderer[0], r"^Renderer: .+ \(.+\)$")
                driver = lines.index(renderer[0]) + 1
                self.assertTrue(lines[driver].startswith("Driver: "), harness.describe(r))
                for other in (GLSL, ASSEMBLY, NOSHADERS):
                    if other == pathline:
                        self.assertIn(other, lines, harness.describe(r))
                    else:
                        self.assertNotIn(other, lines, harness.describe(r))
                for warning in warnings:
                    self.assertIn(warning, lines, harness.describe(r))
                if not warnings:
                    self.assertNotIn(noqueries, lines, harness.describe(r))
                if pathline is None:
                    self.assertNotIn("WARNING: Disabling shaders for extra performance.", r.stdout)
                w, h, rows = image
                self.assertEqual((w, h), (640, 480))
                # The empty world's floor is drawn below the horizon, not the clear colour.
                self.assertFalse(isbackground(rows[h - 20][20]), rows[h - 20][20])
                self.assertcrosshaircentred(image, r)
                # The console shows its recent lines at the top, the frame rate sits at the bottom right.
                self.assertTrue(marked(rows, self.bare, 0, 0, w // 2, 40), "no console text")
                self.assertTrue(marked(rows, self.bare, w - 160, h - 60, w, h), "no frame-rate line")

    def test_hidden_hud_and_statistics(self):
        r, (w, h, rows) = self.shoot("hidehud 1")
        self.assertFalse(marked(rows, self.bare, *middle(w, h)), "the crosshair shows with hidehud 1")
        self.assertFalse(marked(rows, self.bare, w - 160, h - 60, w, h), "the frame rate shows with hidehud 1")
        self.assertFalse(marked(rows, self.bare, 0, 0, w // 2, 40), "the console shows with hidehud 1")
        r, (w, h, rows) = self.shoot("hidestats 1")
        self.assertFalse(marked(rows, self.bare, w - 160, h - 60, w, h), "the frame rate shows with hidestats 1")
        self.assertTrue(marked(rows, self.bare, *middle(w, h)), "the crosshair is hidden by hidestats")

    def test_large_crosshair_and_range_line(self):
        r, image = self.shoot("crosshairsize 50; showfpsrange 1")
        self.assertcrosshaircentred(image, r)
        w, h, rows = image
        found = marked(rows, self.bare, *middle(w, h))
        # 50 × 640 ÷ 300 units of a space three times the text screen: about 35 pixels across.
        width = max(x for x, _ in found) - min(x for x, _ in found) + 1
        self.assertGreater(width, 25)
        self.assertLess(width, 45)

    def test_crosshair_setting_is_saved(self):
        home = self.dirs.home()
        r = harness.run(["-xloadcrosshair data/nosuchcrosshair.png; quit"], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("could not load texture data/nosuchcrosshair.png", r.stdout)
        with open(os.path.join(home, "config.cfg")) as f:
            self.assertIn('loadcrosshair "data/crosshair.png"\n', f.read())

        r = harness.run(["-xloadcrosshair data/guicursor.png; quit"], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        with open(os.path.join(home, "config.cfg")) as f:
            self.assertIn('loadcrosshair "data/guicursor.png"\n', f.read())
        # The saved line is run at the next start; it is kept on the next save.
        r = harness.run(["-xquit"], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        with open(os.path.join(home, "config.cfg")) as f:
            self.assertIn('loadcrosshair "data/guicursor.png"\n', f.read())


if __name__ == "__main__":
    unittest.main()
