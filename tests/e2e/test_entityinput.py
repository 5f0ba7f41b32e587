"""Entities edited on the default map with real key and mouse events from the X server: an entity
placed under the player is hovered by the edit cursor, mouse 1 selects it and drags it while the
player strafes, and the undo key puts it back. The saved maps show where it stood each time. It takes
the keyboard and the pointer, so it runs on its own."""

import gzip
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import editdriver  # noqa: E402
import harness  # noqa: E402
from harness import xdotool  # noqa: E402

DRAGDISTANCE = 24
# A particle emitter with an attribute no map entity of the default map has, found again by it.
MARK = 77
SETUP = ("entdrop 1; "
         "bind F9 [newent particles 0 0 0 %d; savemap placed; echo placed]; "
         "bind F10 [savemap moved; echo saved moved]; bind F11 [savemap undone; echo saved undone]; "
         "bind F12 [echo hover (enthavesel) (entget)]" % MARK)
HOVER = re.compile(r"^hover (\d+) ?(.*)$")


def mapentities(home, name):
    """(x, y, z, attrs, type) of every entity of a saved map."""
    with gzip.open(os.path.join(home, "packages", "base", name + ".ogz")) as f:
        data = f.read()
    headersize, _, count = struct.unpack_from("<3i", data, 8)
    p = headersize
    p += 1 + data[p] + 1  # game identity and its terminator
    extrasize, = struct.unpack_from("<H", data, p)
    p += 2
    gamedata, = struct.unpack_from("<H", data, p)
    p += 2 + gamedata
    ntex, = struct.unpack_from("<H", data, p)
    p += 2 + 2 * ntex
    found = []
    for _ in range(count):
        x, y, z, a1, a2, a3, a4, a5, kind = struct.unpack_from("<3f5hB", data, p)
        found.append((x, y, z, (a1, a2, a3, a4, a5), kind))
        p += 24 + extrasize
    return found


class EntityInputTest(editdriver.EditInputCase):
    def hover(self, prog):
        return self.ask(prog, "F12", HOVER, str)

    def marked(self, home, name):
        found = [e for e in mapentities(home, name) if e[4] == 5 and e[3][3] == MARK]
        self.assertEqual(len(found), 1, "%s: %r" % (name, found))
        return found[0][:3]

    def test_hover_select_drag_and_undo_an_entity(self):
        home = self.dirs.home()
        prog = self.startedit(["-x" + editdriver.script(SETUP)], home)
        xdotool("key", "e")
        self.assertEqual(self.state(prog), (1, 0, 0))
        self.lookdown(prog)
        # Off the spawn point first: its player start would stand in the same spot as the new entity.
        spawn = self.position(prog)
        self.holduntil(prog, "a", lambda p: editdriver.across(spawn, p) >= 12)
        start = self.settled(prog)
        xdotool("key", "F9")
        self.waitfor(prog, "placed")
        # Straight down from the eye the cursor meets the new entity's box before the floor.
        hovered = self.hover(prog)

        xdotool("mousedown", "1")
        dragging = self.state(prog)
        # On along the same side, away from the spawn point: however far the player slides, the drag
        # never ends over the player start, whose box would then be hovered as well.
        end = self.holduntil(prog, "a", lambda p: editdriver.across(start, p) >= DRAGDISTANCE)
        xdotool("mouseup", "1")
        after = self.settled(prog)
        selected = self.hover(prog)
        xdotool("key", "F10")
        self.waitfor(prog, "saved moved")
        xdotool("key", "z")
        self.state(prog)
        xdotool("key", "F11")
        self.waitfor(prog, "saved undone")
        xdotool("key", "F8")
        r = prog.finish(deadline=60)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        for refused in ("unknown command", "operation only allowed in edit mode", "unknown entity type"):
            self.assertNotIn(refused, r.stdout, out)

        self.assertEqual(hovered, ("1", "particles 0 0 0 %d" % MARK), out)
        # The press took the entity, not a cube selection.
        self.assertEqual(dragging[1], 0, out)
        self.assertEqual(selected, ("1", "particles 0 0 0 %d" % MARK), out)

        placed, moved, undone = (self.marked(home, n) for n in ("placed", "moved", "undone"))
        self.assertGreaterEqual(editdriver.across(start, end), DRAGDISTANCE, out)
        # The entity followed the cursor across the plane of its top face; its height stayed. The
        # player may still slide a little between the last report and the button's release.
        slack = editdriver.across(end, after) + 2
        for axis in (0, 1):
            self.assertAlmostEqual(moved[axis] - placed[axis], after[axis] - start[axis], delta=slack, msg=out)
        self.assertEqual(moved[2], placed[2], out)
        self.assertEqual(undone, placed, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
