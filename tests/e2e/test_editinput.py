"""Edit mode driven by real key and mouse events from the X server on the default map: E enters it,
mouse 1 held while the player strafes drags a selection over the floor, Space cancels it, E leaves.
It takes the keyboard and the pointer, so it runs on its own."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import editdriver  # noqa: E402
import harness  # noqa: E402
from harness import xdotool  # noqa: E402

# Far enough that the selection spans more than one of the floor's leaves (64 at most there).
DRAGDISTANCE = 72


class EditInputTest(editdriver.EditInputCase):
    def test_drag_a_selection_on_the_floor_then_cancel_and_leave(self):
        prog = self.startedit(["-x" + editdriver.script()], self.dirs.home())
        self.assertEqual(self.state(prog), (0, 0, 0))

        xdotool("key", "e")
        self.assertEqual(self.state(prog), (1, 0, 0))
        self.lookdown(prog)
        # The cursor follows the floor as the player strafes with the button held.
        start, dragging, end = self.dragfloor(prog, DRAGDISTANCE)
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
        self.assertGreaterEqual(editdriver.across(start, end), DRAGDISTANCE, out)
        self.assertEqual(selected[:2], (1, 0), out)
        self.assertGreaterEqual(selected[2], 2, out)
        self.assertEqual(cancelled, (1, 0, 0), out)
        self.assertEqual(left, (0, 0, 0), out)
        self.assertNotIn("unknown command", r.stdout, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
