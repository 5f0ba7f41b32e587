"""Edit mode driven by real key and mouse events from the X server: the report keys a test's script
binds, and the steps every such test takes (raise and focus the window, turn the view to the floor,
drag a selection while the player strafes). The tests take the keyboard and the pointer, so each
runs on its own."""

import re
import subprocess
import time
import unittest

import harness
from harness import XDOTOOL, findwindow, xdotool

# F5 reports the edit state, F7 where the player is; F6 stops mouse look once the view points at the
# floor; F8 quits.
REPORTBINDS = ("bind F5 [echo state edit $editing drag $dragging sel (havesel)]; bind F7 [echo pos (playerpos)]; "
               "bind F6 [sensitivity 0; echo still]; bind F8 quit")
STATE = re.compile(r"^state edit (-?\d+) drag (-?\d+) sel (-?\d+)$")
POS = re.compile(r"^pos (\S+) (\S+) (\S+)$")


def script(setup=""):
    """The start-up script: mouse look fast enough that a few pixels turn the view to the floor, the
    report keys, then setup, then "ready" once frames are drawn."""
    return "cleargui; sensitivity 1000; %s; %s sleep 1 [echo ready]" % (REPORTBINDS, setup + ";" if setup else "")


@unittest.skipUnless(XDOTOOL, "xdotool is not installed (scripts/deps --tests)")
class EditInputCase(harness.ProgramTest):
    """A test case that drives edit mode with real events."""

    def startedit(self, args, home, deadline=60):
        """Starts the program on script() in args and waits (up to deadline) for "ready" with its
        window raised and focused."""
        prog = harness.start(args, home)
        self.addCleanup(prog.kill)
        self.waitfor(prog, "ready", deadline=deadline)
        window = findwindow(prog.proc.pid)
        if window:
            xdotool("windowraise", window)
            subprocess.run([XDOTOOL, "windowfocus", window], timeout=30)
        return prog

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

    def lookdown(self, prog):
        """Turns the view straight down with relative pointer motion, then stops mouse look."""
        # The first motions after start-up are dropped; then every pixel down turns the view 30
        # degrees, so the view ends straight down, at the floor under the player, whatever got through.
        for _ in range(20):
            xdotool("mousemove_relative", "--", "0", "4")
            time.sleep(0.05)
        xdotool("key", "F6")
        self.waitfor(prog, "still")

    def holduntil(self, prog, key, done):
        """Holds key down until done(position) holds for a reported position; returns that position."""
        xdotool("keydown", key)
        end = time.monotonic() + 60
        p = self.position(prog)
        while not done(p) and time.monotonic() < end:
            p = self.position(prog)
        xdotool("keyup", key)
        return p

    def settled(self, prog):
        """The player's position once two reports in a row agree (or at a deadline)."""
        p = self.position(prog)
        end = time.monotonic() + 60
        while time.monotonic() < end:
            q = self.position(prog)
            if q == p:
                break
            p = q
        return p

    def dragfloor(self, prog, distance):
        """With the view on the floor, holds mouse 1 while the player strafes right for distance (or
        until a deadline). Returns where it started, the state while the button was down, and the
        last position reported before the button was let go. The player first steps left off the spot
        it spawned on: the view straight down would hover the spawn point's entity there, and a click on
        an entity selects it rather than cubes."""
        spawn = self.position(prog)
        self.holduntil(prog, "a", lambda p: across(spawn, p) >= 12)
        start = self.settled(prog)
        xdotool("mousedown", "1")
        dragging = self.state(prog)
        end = self.holduntil(prog, "d", lambda p: across(start, p) >= distance)
        xdotool("mouseup", "1")
        return start, dragging, end


def across(a, b):
    """How far apart two positions are on the floor plane."""
    return ((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2) ** 0.5
