"""Real pointer events driving a 2D menu: a click on a button runs its action, and dragging a slider
changes its variable."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import XDOTOOL, findwindow, xdotool  # noqa: E402


# Rows that all react the same way, so whichever is under the centred cursor is the one hit.
BUTTONS = "newgui kmclick [loop i 12 [guibutton (concat row $i) [echo clicked]]]"
# Fields of their own aliases; only the one under the cursor gets the typing.
FIELDS = ("loop i 12 [alias (concatword kmf $i) []]; newgui kmfield [loop i 12 [guifield (concatword kmf $i) 20 [echo committed]]]; "
          "bind F9 [echo got (concatword %s)]" % " ".join("$kmf%d" % i for i in range(12)))
SLIDERS = "kmslide = 50; newgui kmslide [loop i 12 [guislider kmslide 0 100 [echo slid $kmslide]]]"


@unittest.skipUnless(XDOTOOL, "xdotool is not installed (scripts/deps --tests)")
class MenuInputTest(harness.ProgramTest):
    def startmenu(self, definition):
        # The menu opens (and centres the cursor) only once the window is ours and focused.
        script = "gui2d 1; cleargui; bind F8 quit; %s; sleep 1 [echo ready]" % definition
        prog = harness.start(["-x" + script], self.dirs.home())
        self.addCleanup(prog.kill)
        self.waitfor(prog, "ready")
        window = findwindow(prog.proc.pid)
        if window:
            xdotool("windowraise", window)
            subprocess.run([XDOTOOL, "windowfocus", window], timeout=30)
        # The first few motions after start-up are dropped on purpose; these use them up (the menu,
        # opened later, centres its cursor again).
        for _ in range(8):
            xdotool("mousemove_relative", "--", "1", "0")
            time.sleep(0.05)
        return prog, window

    def test_click_runs_the_buttons_action(self):
        prog, window = self.startmenu(BUTTONS + "; bind F7 [showgui kmclick; echo shown]")
        xdotool("key", "F7")
        self.waitfor(prog, "shown")
        time.sleep(1)
        xdotool("click", "1")
        self.waitfor(prog, "clicked")
        # The click closed the menu (the action opened none): the next click reaches the bindings.
        xdotool("key", "F7")
        self.waitfor(prog, "shown", 2)
        r = self.quit(prog)
        self.assertEqual([l.strip() for l in r.lines()].count("clicked"), 1, harness.describe(r))

    def test_dragging_a_slider_changes_its_variable(self):
        prog, window = self.startmenu(SLIDERS + "; bind F7 [showgui kmslide; echo shown]")
        xdotool("key", "F7")
        self.waitfor(prog, "shown")
        time.sleep(1)
        xdotool("mousedown", "1")
        time.sleep(0.5)
        # Small steps: the value follows the cursor only while it stays over the track.
        for _ in range(8):
            xdotool("mousemove_relative", "--", "3", "0")
            time.sleep(0.3)
        xdotool("mouseup", "1")
        time.sleep(0.5)
        r = self.quit(prog)
        values = [int(m.group(1)) for m in re.finditer(r"^slid (-?\d+)$", r.stdout, re.M)]
        self.assertTrue(values, "the slider never moved\n" + harness.describe(r))
        # Dragged right from the middle: the value grows step by step and ends well above where it started.
        self.assertGreater(len(values), 2, harness.describe(r))
        self.assertGreater(values[-1], 60, harness.describe(r))
        self.assertEqual(values, sorted(values), harness.describe(r))

    def test_typing_into_a_field(self):
        prog, window = self.startmenu(FIELDS + "; bind F7 [showgui kmfield; echo shown]")
        xdotool("key", "F7")
        self.waitfor(prog, "shown")
        time.sleep(1)
        # Pressing the button over the field starts editing it; the keys then go to the field.
        xdotool("click", "1")
        time.sleep(0.5)
        xdotool("type", "--delay", "60", "hello")
        xdotool("key", "BackSpace")
        xdotool("key", "Return")
        self.waitfor(prog, "committed")
        xdotool("key", "F9")
        self.waitfor(prog, "got hell")
        self.quit(prog)

    def quit(self, prog):
        """Quits through a binding, as a user would, and returns the run's Result."""
        xdotool("key", "F8")
        r = prog.finish(deadline=60)
        self.assertEqual(r.code, 0, harness.describe(r))
        return r


if __name__ == "__main__":
    unittest.main(verbosity=2)
