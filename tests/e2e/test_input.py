"""Real key and mouse events from the X server: bound keys, the command line and its history, and
the bindings saved at exit and read back at the next start."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import XDOTOOL, findwindow, xdotool  # noqa: E402


@unittest.skipUnless(XDOTOOL, "xdotool is not installed (scripts/deps --tests)")
class InputTest(harness.ProgramTest):
    def click(self, prog, window, button, line):
        """Clicks until the program prints line. Other tests' windows on this server can be mapped
        over ours at any time, and a click over one of them never reaches us, so ours is raised and
        the pointer put inside it before each try; the extra clicks only print the line again."""
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if window:
                xdotool("windowraise", window)
                xdotool("mousemove", "--window", window, "20", "20")
            xdotool("click", button)
            if prog.waitfor(line, 1, deadline=2):
                return
        prog.kill()
        self.fail("no %r after clicks\n%s" % (line, harness.describe(prog.finish())))

    def test_keys_command_line_and_history(self):
        home = self.dirs.home()
        script = ("bind F5 [echo keyworks]; bind F6 [saycommand; echo lineopen]; bind MOUSE2 [echo mouseworks]; "
                  "echo defaults (getbind T) and (getbind W) and (getbind MOUSE1); sleep 1 [echo ready]")
        prog = harness.start(["-x" + script], home)
        self.addCleanup(prog.kill)
        self.waitfor(prog, "ready")
        # The program grabs keyboard and pointer, so the server's fake events reach it; focusing its
        # window as well keeps that true should the grab ever be refused.
        window = findwindow(prog.proc.pid)
        if window:
            subprocess.run([XDOTOOL, "windowfocus", window], timeout=30)

        xdotool("key", "F5")
        self.waitfor(prog, "keyworks")
        self.click(prog, window, "2", "mouseworks")

        xdotool("key", "F6")
        self.waitfor(prog, "lineopen")
        xdotool("type", "--delay", "30", "/echo hello")
        xdotool("key", "Return")
        self.waitfor(prog, "hello")

        # The line is closed again: F5 runs its binding; then Up recalls the entered line.
        xdotool("key", "F5")
        self.waitfor(prog, "keyworks", 2)
        xdotool("key", "F6")
        self.waitfor(prog, "lineopen", 2)
        xdotool("key", "Up")
        xdotool("key", "Return")
        self.waitfor(prog, "hello", 2)

        xdotool("key", "F6")
        self.waitfor(prog, "lineopen", 3)
        xdotool("type", "--delay", "30", "/quit")
        xdotool("key", "Return")
        r = prog.finish(deadline=60)
        self.assertEqual(r.code, 0, harness.describe(r))
        lines = [l.strip() for l in r.lines()]
        self.assertIn("defaults saycommand and forward and attack", lines, harness.describe(r))
        self.assertEqual(lines.count("hello"), 2, harness.describe(r))
        # Nothing typed while the line was open reached a binding: T, E, ESCAPE... are bound.
        self.assertNotIn("unknown command", r.stdout, harness.describe(r))

        with open(os.path.join(home, "config.cfg")) as f:
            cfg = f.read().splitlines()
        for line in ['bind "F5" [echo keyworks]', 'bind "F6" [saycommand; echo lineopen]', 'bind "W" [forward]',
                     'bind "MOUSE2" [echo mouseworks]']:
            self.assertIn(line, cfg)

    def test_saved_bindings_read_back_exactly(self):
        home = self.dirs.home()
        # Actions no plain [%s] line could carry: an unbalanced bracket, a quote, a comment, an @.
        actions = ["echo a ] ; echo injected", 'echo "x ; echo injected', "echo b // echo injected", "echo @x"]
        script = "; ".join("bind F%d (unescape \"%s\")" % (i + 1, a.replace('"', "^q")) for i, a in enumerate(actions))
        script += '; editbind F1 "echo edit"; quit'
        r = harness.run(["-x" + script], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        r = harness.run(["-x" + "; ".join("echo got%d (getbind F%d)" % (i, i + 1) for i in range(len(actions))) +
                         "; echo edit (geteditbind F1); quit"], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        lines = [l.strip() for l in r.lines()]
        for i, a in enumerate(actions):
            self.assertIn("got%d %s" % (i, a), lines, harness.describe(r))
        self.assertIn("edit echo edit", lines, harness.describe(r))
        self.assertNotIn("injected", lines, harness.describe(r))
        self.assertNotIn("unknown command", r.stdout, harness.describe(r))


if __name__ == "__main__":
    unittest.main(verbosity=2)
