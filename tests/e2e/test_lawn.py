"""The default map's lawn on screen, from the player start, on every rendering path: blades stand on
the grass floor in the lower half of the view and go with grass 0, while the sky above the horizon
stays as it was."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The lower half of the 640 x 480 view from the start is floor; the top rows are sky.
FLOOR = (0, 300, 640, 480)
SKY = (0, 0, 640, 60)

# Rendering paths: a label, the environment and the arguments that select it (as in test_worldscreens).
PATHS = [
    ("high-level shaders", {}, []),
    ("assembly programs", {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_fragment_shader"}, []),
    ("fixed function", {}, ["-f0"]),
]


class LawnScreenTest(harness.ProgramTest):
    def test_blades_stand_on_the_lawn(self):
        for label, env, args in PATHS:
            with self.subTest(path=label):
                self.check(env, args)

    def check(self, env, args):
        home = self.dirs.home()
        body = (harness.NOEFFECTS + "; consize 0; cleargui; sleep 1500 [screenshot with.bmp; grass 0; "
                "sleep 100 [screenshot without.bmp; echo shots taken; quit]]")
        r = harness.run(args + ["-x" + body], home, env=env)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        self.assertIn("shots taken", r.lines(), out)
        for bad in ("could not", "not loading", "unknown command"):
            self.assertNotIn(bad, r.stdout, out)
        _, _, withgrass = harness.readbmp(os.path.join(home, "with.bmp"))
        _, _, without = harness.readbmp(os.path.join(home, "without.bmp"))
        x1, y1, x2, y2 = FLOOR
        self.assertGreater(harness.differentpixels(withgrass, without, FLOOR), (x2 - x1) * (y2 - y1) // 50,
                           "no blades over the lawn")
        self.assertLess(harness.differentpixels(withgrass, without, SKY), 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
