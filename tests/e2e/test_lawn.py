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

class LawnScreenTest(harness.ProgramTest):
    def test_blades_stand_on_the_lawn(self):
        for label, env, args in harness.RENDERPATHS:
            with self.subTest(path=label):
                self.check(env, args)

    def check(self, env, args):
        shots, out = self.shotsfromstart([("with", ""), ("without", "grass 0")], args, env)
        x1, y1, x2, y2 = FLOOR
        self.assertGreater(harness.differentpixels(shots["with"], shots["without"], FLOOR), (x2 - x1) * (y2 - y1) // 50,
                           "no blades over the lawn\n" + out)
        self.assertLess(harness.differentpixels(shots["with"], shots["without"], SKY), 20, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
