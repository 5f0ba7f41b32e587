"""The map-model pass on screen, from the default map's player start: showboundingbox outlines the
barrel by the pool, and a draw distance too short for it leaves it out while the rest of the picture
stays as it was."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Where the barrel stands in the 640 x 480 view from the start (as in test_mapmodels), and the middle
# of the view, where no map model stands.
BARREL = (0, 255, 40, 315)
MIDDLE = (100, 0, 540, 480)

# Rendering paths: a label, the environment and the arguments that select it (as in test_worldscreens).
PATHS = [
    ("high-level shaders", {}, []),
    ("assembly programs", {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_fragment_shader"}, []),
    ("fixed function", {}, ["-f0"]),
]


class ModelPassScreenTest(harness.ProgramTest):
    def test_outlines_and_the_distance_cull(self):
        for label, env, args in PATHS:
            with self.subTest(path=label):
                self.check(env, args)

    def check(self, env, args):
        home = self.dirs.home()
        body = (harness.NOEFFECTS + "; consize 0; cleargui; sleep 1500 [screenshot base.bmp; showboundingbox 2; "
                "sleep 50 [screenshot boxes.bmp; showboundingbox 0; maxmodelradiusdistance 10; "
                "sleep 50 [screenshot culled.bmp; maxmodelradiusdistance 100; mapmodelreset; "
                "sleep 50 [screenshot none.bmp; echo shots taken; quit]]]]")
        r = harness.run(args + ["-x" + body], home, env=env)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        self.assertIn("shots taken", r.lines(), out)
        shots = {}
        for name in ("base", "boxes", "culled", "none"):
            _, _, shots[name] = harness.readbmp(os.path.join(home, name + ".bmp"))
        # The barrel is there to begin with.
        self.assertGreater(harness.differentpixels(shots["base"], shots["none"], BARREL), 1000, out)
        # Its box is outlined over it, and nothing is outlined where no model stands.
        self.assertGreater(harness.differentpixels(shots["base"], shots["boxes"], BARREL), 100)
        self.assertEqual(harness.differentpixels(shots["base"], shots["boxes"], MIDDLE), 0)
        # Ten times its radius is nearer than it stands: it goes as if it were not in the map, and
        # nothing else in the view changes.
        self.assertEqual(harness.differentpixels(shots["culled"], shots["none"], BARREL), 0)
        self.assertEqual(harness.differentpixels(shots["culled"], shots["base"], MIDDLE), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
