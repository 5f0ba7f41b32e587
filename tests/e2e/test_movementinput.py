"""The movement keys held down through real key events from the X server: the local player walks
forward, backs up and strafes in play (not only in edit mode), staying on the floor of the start-up
empty map. It takes the keyboard, so it runs on its own."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.startinemptyworld()
from harness import XDOTOOL, findwindow, xdotool  # noqa: E402

FLOOR_EYE = 512 + 14  # the empty map's floor is at 512


@unittest.skipUnless(XDOTOOL, "xdotool is not installed (scripts/deps --tests)")
class MovementInputTest(harness.ProgramTest):
    def report(self, prog, count):
        """Asks for the position with F5 and returns it once the count-th report is printed."""
        xdotool("key", "F5")
        end = time.monotonic() + 60
        while time.monotonic() < end:
            reports = [l.strip() for l in prog.lines() if l.strip().startswith("pos ")]
            if len(reports) >= count:
                return [float(v) for v in reports[count - 1][4:].split()]
            time.sleep(0.1)
        prog.kill()
        self.fail("no position report %d\n%s" % (count, harness.describe(prog.finish())))

    def hold(self, key, seconds=0.6):
        xdotool("keydown", key)
        time.sleep(seconds)
        xdotool("keyup", key)

    def test_held_keys_walk_back_up_and_strafe_in_play(self):
        # Mouse look is off so that no pointer motion turns the player away from yaw 270 (facing -x).
        script = "sensitivity 0; bind F5 [echo pos (playerpos); phystest]; bind F7 [quit]; sleep 1500 [echo ready]"
        prog = harness.start(["-x" + script], self.dirs.home())
        self.addCleanup(prog.kill)
        self.waitfor(prog, "ready")
        window = findwindow(prog.proc.pid)
        if window:
            subprocess.run([XDOTOOL, "windowfocus", window], timeout=30)

        start = self.report(prog, 1)
        self.assertEqual(start[:2], [512, 512])
        self.hold("w")
        walked = self.report(prog, 2)
        self.hold("s")
        backed = self.report(prog, 3)
        self.hold("a")
        strafed = self.report(prog, 4)
        xdotool("key", "F7")
        r = prog.finish(deadline=60)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)

        # forward along -x, backward along +x, left along +y; the height stays the floor's
        self.assertLess(walked[0], start[0] - 5, out)
        self.assertEqual(walked[1], start[1], out)
        self.assertGreater(backed[0], walked[0] + 5, out)
        self.assertEqual(backed[1], start[1], out)
        self.assertGreater(strafed[1], backed[1] + 5, out)
        for p in (start, walked, backed, strafed):
            self.assertGreaterEqual(p[2], FLOOR_EYE, out)
            self.assertLess(p[2], FLOOR_EYE + 0.2, out)
        phys = [l for l in out.splitlines() if l.startswith("PHYS(pl): ")]
        self.assertEqual(len(phys), 4, out)
        for l in phys:
            self.assertTrue(l.startswith("PHYS(pl): floor, air 0,"), out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
