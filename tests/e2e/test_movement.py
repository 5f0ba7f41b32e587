"""The local player in the real program: placed in the start-up empty map, it falls onto the floor of
the solid lower half and stands there, as the position and the physics diagnostics show."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.startinemptyworld()

# The empty map is 1024 units wide with its lower half solid: a player standing in its middle has
# the eye 14 units above the floor at 512. A landing ends within one substep of that height.
FLOOR_EYE = 512 + 14


def position(line, prefix):
    """The x, y, z after prefix in a line printed by echo (playerpos)."""
    return [float(v) for v in line[len(prefix):].split()]


class MovementTest(harness.ProgramTest):
    def test_player_falls_onto_the_floor_and_stands(self):
        script = ("echo start (playerpos); forward; backward; left; right; "
                  "sleep 1500 [echo landed (playerpos); phystest; sleep 500 [echo still (playerpos); quit]]")
        r = harness.run(["-x" + script], self.dirs.home())
        self.assertEqual(r.code, 0, harness.describe(r))
        lines = [l.strip() for l in r.lines()]
        found = {}
        for l in lines:
            for key in ("start ", "landed ", "still "):
                if l.startswith(key):
                    found[key] = position(l, key)
        self.assertEqual(set(found), {"start ", "landed ", "still "}, harness.describe(r))
        # placed in the middle of the world by the local server's spawn grant, on the floor or above it
        sx, sy, sz = found["start "]
        self.assertEqual((sx, sy), (512, 512), harness.describe(r))
        self.assertGreaterEqual(sz, FLOOR_EYE, harness.describe(r))
        self.assertLessEqual(sz, FLOOR_EYE + 15, harness.describe(r))
        x, y, z = found["landed "]
        self.assertEqual((x, y), (512, 512), harness.describe(r))
        self.assertGreaterEqual(z, FLOOR_EYE, harness.describe(r))
        self.assertLess(z, FLOOR_EYE + 0.2, harness.describe(r))
        # movement keys run from a script see their key up: the player stays where it landed
        self.assertEqual(found["still "], found["landed "], harness.describe(r))
        phys = [l for l in lines if l.startswith("PHYS(pl): ")]
        self.assertEqual(len(phys), 1, harness.describe(r))
        self.assertTrue(phys[0].startswith("PHYS(pl): floor, air 0, floor: (0.000000, 0.000000, 1.000000), "
                                           "vel: (0.000000, 0.000000, 0.000000)"), phys[0])
        self.assertNotIn("unknown command", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
