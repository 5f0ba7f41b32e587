"""The default map's map models on screen: the barrel by the pool stands in the view from the player
start, and goes when the map-model slots are emptied."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Where the barrel stands in the 640 x 480 view from the start, once the player has landed: the
# lower left, by the pool.
BARREL = (0, 255, 40, 315)


class MapModelScreenTest(harness.ProgramTest):
    def test_the_barrel_stands_by_the_pool(self):
        shots, out = self.shotsfromstart([("with", ""), ("without", "mapmodelreset")])
        withmodels, without = shots["with"], shots["without"]
        x1, y1, x2, y2 = BARREL
        changed = harness.differentpixels(withmodels, without, BARREL)
        self.assertGreater(changed, (x2 - x1) * (y2 - y1) // 2, "no barrel drawn where it stands")
        # The rest of the lower left is the same grass and wall either way.
        self.assertLess(harness.differentpixels(withmodels, without, (x2 + 40, y1, x2 + 150, y2)), 50)


if __name__ == "__main__":
    unittest.main(verbosity=2)
