"""Edit mode driven by real key and mouse events from the X server on the default map: E enters it,
mouse 1 held while the player strafes drags a selection over the floor, Space cancels it, E leaves.
It takes the keyboard and the pointer, so it runs on its own."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import XDOTOOL, findwindow, xdotool  # noqa: E402

# F5 reports what the test checks, F7 where the player is; F6 stops mouse look once the view points
# at the floor.
SCRIPT = ("cleargui; sensitivity 1000; "
          "bind F5 [echo state edit $editing drag $dragging sel (havesel)]; bind F7 [echo pos (playerpos)]; "
          "bind F6 [sensitivity 0; echo still]; bind F8 quit; sleep 1 [echo ready]")
STATE = re.compile(r"^state edit (-?\d+) drag (-?\d+) sel (-?\d+)$")
POS = re.compile(r"^pos (\S+) (\S+) (\S+)$")
# Far enough that the selection spans more than one of the floor's leaves (64 at most there).
DRAGDISTANCE = 72


@unittest.skipUnless(XDOTOOL, "xdotool is not installed (scripts/deps --tests)")
class EditInputTest(harness.ProgramTest):
    def ask(self, prog, key, pattern, kind):
        """Presses key and returns the values of the first report matching pattern that it printed."""
        def reports():
            return [tuple(kind(v) for v in m.groups()) for m in (pattern.match(l.strip()) for l in prog.lines()) if m]
        before = len(reports())
        xdotool("key", key)
        end = time.monotonic() + 60
        while time.monotonic() < end:
            found = reports()
            if len(found) > before:
                return found[before]
            time.sleep(0.1)
        prog.kill()
        self.fail("no report after %s\n%s" % (key, harness.describe(prog.finish())))

    def state(self, prog):
        """(editing, dragging, havesel)."""
        return self.ask(prog, "F5", STATE, int)

    def position(self, prog):
        return self.ask(prog, "F7", POS, float)

    def test_drag_a_selection_on_the_floor_then_cancel_and_leave(self):
        prog = harness.start(["-x" + SCRIPT], self.dirs.home())
        self.addCleanup(prog.kill)
        self.waitfor(prog, "ready")
        window = findwindow(prog.proc.pid)
        if window:
            xdotool("windowraise", window)
            subprocess.run([XDOTOOL, "windowfocus", window], timeout=30)
        self.assertEqual(self.state(prog), (0, 0, 0))

        xdotool("key", "e")
        self.assertEqual(self.state(prog), (1, 0, 0))
        # The first motions after start-up are dropped; then every pixel down turns the view 30
        # degrees, so the view ends straight down, at the floor under the player, whatever got through.
        for _ in range(20):
            xdotool("mousemove_relative", "--", "0", "4")
            time.sleep(0.05)
        xdotool("key", "F6")
        self.waitfor(prog, "still")
        # The cursor follows the floor as the player strafes with the button held.
        start = self.position(prog)
        xdotool("mousedown", "1")
        dragging = self.state(prog)
        xdotool("keydown", "d")
        end = time.monotonic() + 60
        moved = 0
        while moved < DRAGDISTANCE and time.monotonic() < end:
            p = self.position(prog)
            moved = ((p[0] - start[0]) ** 2 + (p[1] - start[1]) ** 2) ** 0.5
        xdotool("keyup", "d")
        xdotool("mouseup", "1")
        selected = self.state(prog)
        xdotool("key", "space")
        cancelled = self.state(prog)
        xdotool("key", "e")
        left = self.state(prog)
        xdotool("key", "F8")
        r = prog.finish(deadline=60)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)

        # Pressed: dragging at once (the selection itself comes with the next frame).
        self.assertEqual(dragging[:2], (1, 1), out)
        # Released: the drag is over and the selection stays.
        self.assertGreaterEqual(moved, DRAGDISTANCE, out)
        self.assertEqual(selected[:2], (1, 0), out)
        self.assertGreaterEqual(selected[2], 2, out)
        self.assertEqual(cancelled, (1, 0, 0), out)
        self.assertEqual(left, (0, 0, 0), out)
        self.assertNotIn("unknown command", r.stdout, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
