"""A block built on the default map with real key and mouse events from the X server, saved, found
again by a second run, and undone with the undo key until the world saves as it did untouched.

E enters edit mode, mouse 1 drags a selection over the floor, the wheel with F held fills layers of
cubes on it and the plain wheel then pushes the top face in a step. Edits leave the lightmaps of
the cubes they touch unlit, so both the untouched and the undone world are lit again (the same way)
before they are saved and compared. It takes the keyboard and the pointer, so it runs on its own."""

import gzip
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import editdriver  # noqa: E402
import harness  # noqa: E402
from harness import xdotool  # noqa: E402

GRID = 8  # the edit grid the program starts with
FLOORZ = 960  # the courtyard floor around the player start
FILLS = 3
DRAGDISTANCE = 40
# Lighting the default map takes a while in a sanitized build on a busy machine.
BAKEDEADLINE = 240

SETUP = ("bind F9 [savemap raised; echo saved raised]; bind F10 [calclight -2; savemap undone; echo saved undone]; "
         "calclight -2; savemap untouched")

# What cubeedges gives: the x, y and z edge words of a cube.
FULL = ("80808080",) * 3
EMPTY = ("00000000",) * 3
PUSHEDIN = ("80808080", "80808080", "70707070")  # the top corners one eighth down
# The layers above the floor that are looked at, and what the block makes of them.
LAYERS = [FLOORZ + GRID * k for k in range(FILLS + 1)]
BLOCK = [FULL] * (FILLS - 1) + [PUSHEDIN, EMPTY]


def gridcells(a, b):
    """The grid origins along one axis from one cube before a to one cube past b."""
    lo, hi = min(a, b), max(a, b)
    return range(int(math.floor(lo / GRID)) * GRID - GRID, int(math.floor(hi / GRID)) * GRID + 2 * GRID, GRID)


def near(p):
    """The columns that hold a point of the floor, or lie within a hair of it."""
    return {(int(math.floor((p[0] + dx) / GRID)) * GRID, int(math.floor((p[1] + dy) / GRID)) * GRID)
            for dx in (-0.01, 0.01) for dy in (-0.01, 0.01)}


def mapbytes(home, name):
    with gzip.open(os.path.join(home, "packages", "base", name + ".ogz")) as f:
        return f.read()


class EditRoomTest(editdriver.EditInputCase):
    def query(self, home, columns):
        """Runs the program on the saved map, then on the default map, and returns for each what
        cubeedges says about every layer of the columns: {map: {(x, y, z): words}}."""
        asks = []
        for tag in ("raised", "default"):
            for x, y in sorted(columns):
                for z in LAYERS:
                    asks.append("echo %s %d %d %d (cubeedges %d %d %d)" % (tag, x, y, z, x + GRID // 2, y + GRID // 2,
                                                                          z + GRID // 2))
            if tag == "raised":
                asks.append("map kestrelmoor")
        r = harness.run(["-lraised", "-x" + "; ".join(asks) + "; quit"], home, deadline=BAKEDEADLINE)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        found = {"raised": {}, "default": {}}
        for line in r.lines():
            words = line.split()
            if len(words) == 8 and words[0] in found:
                found[words[0]][tuple(int(v) for v in words[1:4])] = tuple(words[4:7])
        for tag in found:
            self.assertEqual(len(found[tag]), len(columns) * len(LAYERS), out)
        return found, out

    def test_build_a_block_save_it_and_undo_it(self):
        home = self.dirs.home()
        prog = self.startedit(["-x" + editdriver.script(SETUP)], home, deadline=BAKEDEADLINE)
        xdotool("key", "e")
        self.assertEqual(self.state(prog), (1, 0, 0))
        self.lookdown(prog)
        start, _, end = self.dragfloor(prog, DRAGDISTANCE)
        selected = self.state(prog)
        # Up above where the block will stand (backing up from a view straight down rises).
        self.holduntil(prog, "s", lambda p: p[2] >= FLOORZ + 5 * GRID)

        # The wheel fills whole cubes out toward the viewer (down, MOUSE5) and carves them (up,
        # MOUSE4); with F held it pushes the selected face itself in by an eighth.
        for _ in range(FILLS):
            xdotool("click", "5")
        xdotool("keydown", "f")
        xdotool("click", "4")
        xdotool("keyup", "f")
        xdotool("key", "F9")
        self.waitfor(prog, "saved raised")

        # Each undo step takes back one frame's edits: press Z until there is nothing more to undo.
        presses = 0
        while "nothing more to undo" not in prog.lines() and presses < FILLS + 2:
            xdotool("key", "z")
            presses += 1
            self.state(prog)
        xdotool("key", "F10")
        self.waitfor(prog, "saved undone", deadline=BAKEDEADLINE)
        xdotool("key", "F8")
        r = prog.finish(deadline=60)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        for refused in ("unknown command", "operation only allowed in edit mode", "selection not in view"):
            self.assertNotIn(refused, r.stdout, out)
        self.assertGreaterEqual(editdriver.across(start, end), DRAGDISTANCE, out)
        self.assertEqual(selected[:2], (1, 0), out)
        self.assertNotEqual(selected[2], 0, out)
        self.assertIn("nothing more to undo", r.lines(), out)
        self.assertGreater(presses, 1, out)

        untouched = mapbytes(home, "untouched")
        self.assertNotEqual(mapbytes(home, "raised"), untouched, out)
        self.assertTrue(mapbytes(home, "undone") == untouched, "the undone world saves other bytes\n" + out)

        # The saved map holds the block over the selected box of floor, and the default map does not.
        columns = {(x, y) for x in gridcells(start[0], end[0]) for y in gridcells(start[1], end[1])}
        found, out2 = self.query(home, columns)
        out += "\n" + out2
        raised = {(x, y) for x, y in columns if found["raised"][(x, y, FLOORZ)] == FULL}
        for x, y in columns:
            profile = [found["raised"][(x, y, z)] for z in LAYERS]
            self.assertEqual(profile, BLOCK if (x, y) in raised else [EMPTY] * len(LAYERS), "%d %d\n%s" % (x, y, out))
            self.assertEqual([found["default"][(x, y, z)] for z in LAYERS], [EMPTY] * len(LAYERS), out)
        xs, ys = {x for x, _ in raised}, {y for _, y in raised}
        self.assertEqual(raised, {(x, y) for x in xs for y in ys}, out)  # one box
        self.assertGreaterEqual(len(raised), DRAGDISTANCE // GRID, out)
        self.assertTrue(near(start) & raised, out)
        self.assertTrue(near(end) & raised, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
