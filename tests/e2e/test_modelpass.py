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

class ModelPassScreenTest(harness.ProgramTest):
    def test_outlines_and_the_distance_cull(self):
        for label, env, args in harness.RENDERPATHS:
            with self.subTest(path=label):
                self.check(env, args)

    def check(self, env, args):
        # The pool would show the barrel's reflection go too: the water is left plain.
        shots, out = self.shotsfromstart([("base", "waterreflect 0; waterrefract 0"), ("boxes", "showboundingbox 2"),
                                          ("culled", "showboundingbox 0; maxmodelradiusdistance 10"),
                                          ("none", "maxmodelradiusdistance 100; mapmodelreset")], args, env)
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
