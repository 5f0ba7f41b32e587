"""The texture tools of edit mode in the real program: a thumbnail of the texture browser clicked with
the mouse (the browser drawn on the screen, and standing in the world) textures the selected face;
the HUD strip of recent textures shows after a step and fades out on the program's own clock; the
recent-texture order goes with the saved map.

Every run starts in a walled room whose twelve texture slots are solid colours, looking at a wall
straight ahead, so the face under the crosshair (the selection) is known without aiming. The saved
maps are read back here: the recent list and every leaf cube's textures. The tests take the
keyboard and the pointer of their own X server."""

import gzip
import math
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import editdriver  # noqa: E402
import harness  # noqa: E402
import worldmaps  # noqa: E402
from harness import xdotool  # noqa: E402

W, H = 640, 480  # the window harness opens
# One colour per slot, any two of them far apart in some channel; slot 1, a grey, is the walls.
COLOURS = [(255, 0, 0), (110, 110, 110), (0, 255, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255), (0, 255, 255),
           (255, 128, 0), (128, 0, 255), (0, 128, 255), (255, 255, 255), (255, 0, 128)]
WALL = 1
SLOTS = len(COLOURS)
# The list the fixture map stores: a few in use, the rest appended in slot order when reconciled.
STORED = (7, 3, 11, 5)
# The player stands mid-room looking along -y (yaw 0) at the wall face y = 64, the eye at z 78.
START = (132, 132, 64)
FACE = (128, 56, 72)  # the grid-8 cube of that wall under the crosshair: x 128..136, z 72..80
GRID = 8


def reconciled(stored, n):
    """What the program makes of a stored list: numbers past the slots and second copies dropped,
    then every missing slot appended in increasing order."""
    out = []
    for t in stored:
        if t < n and t not in out:
            out.append(t)
    return out + [t for t in range(n) if t not in out]


RECENT = reconciled(STORED, SLOTS)


def withrecent(data, recent):
    """Map bytes (compressed, as worldmaps writes them) with their recent-texture list replaced."""
    raw = gzip.decompress(data)
    at = struct.unpack_from("<i", raw, 8)[0]  # header size
    at += 1 + raw[at] + 1  # game ident and its terminator
    at += 2  # entity extra size
    at += 2 + struct.unpack_from("<H", raw, at)[0]  # game data
    count = struct.unpack_from("<H", raw, at)[0]
    body = raw[:at] + struct.pack("<H%dH" % len(recent), len(recent), *recent) + raw[at + 2 + 2 * count:]
    return gzip.compress(body, 6)


def writeroom(home):
    """The room map with its settings (the slots) and images under home, storing STORED."""
    images = [worldmaps.writepng(home, "tt/t%d.png" % i, c) for i, c in enumerate(COLOURS)]
    world = worldmaps.worldmap(size=256, solid=True, tex=WALL)
    world.box((64, 64, 64), (192, 192, 128), False)
    world.playerstart(START, 0)
    path = world.write(home, "room", worldmaps.textureslots(images))
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(withrecent(data, STORED))


def readmap(home, name):
    """The recent-texture list and the leaf cubes {(x, y, z, size): six textures} of a saved map."""
    with gzip.open(os.path.join(home, "packages", "base", name + ".ogz")) as f:
        raw = f.read()
    headersize, worldsize, entities = struct.unpack_from("<3i", raw, 8)
    at = headersize
    at += 1 + raw[at] + 1
    extra = struct.unpack_from("<H", raw, at)[0]
    at += 2
    at += 2 + struct.unpack_from("<H", raw, at)[0]
    count = struct.unpack_from("<H", raw, at)[0]
    recent = list(struct.unpack_from("<%dH" % count, raw, at + 2))
    at += 2 + 2 * count + entities * (12 + 10 + 2 + extra)
    leaves = {}

    def cube(x, y, z, size):
        nonlocal at
        tag = raw[at]
        at += 1
        kind = tag & 7

        def children():
            h = size // 2
            for i in range(8):
                cube(x + (i & 1) * h, y + ((i >> 1) & 1) * h, z + ((i >> 2) & 1) * h, h)
        if kind == 0:
            children()
            return
        if kind == 3:
            at += 12
        tex = struct.unpack_from("<6H", raw, at)
        at += 12
        mask = raw[at]
        at += 1
        if mask & 0x80:
            at += 1
        faces = bin(mask & 0x3F).count("1")
        at += faces * (16 + (12 if mask & 0x40 else 0))
        if tag & 0x80:
            merged = raw[at]
            at += 1
            if merged & 0x80:
                rects = raw[at] & 0x3F
                at += 1 + 8 * bin(rects).count("1")
        if kind == 4:
            children()
        else:
            leaves[(x, y, z, size)] = tex
    half = worldsize // 2
    for i in range(8):
        cube((i & 1) * half, ((i >> 1) & 1) * half, ((i >> 2) & 1) * half, half)
    return recent, leaves


def retextured(leaves):
    """The leaf cubes whose faces are not all the wall's slot."""
    return {k: t for k, t in leaves.items() if t != (WALL,) * 6}


def facewith(slot, orient=worldmaps.PY):
    """The textures of the wall cube under the crosshair with one face retextured."""
    return tuple(slot if o == orient else WALL for o in range(6))


def fontheight():
    """The default font's height, which sizes every gui widget."""
    with open(os.path.join(harness.SOURCE_DIR, "data", "font.cfg")) as f:
        for line in f:
            words = line.split()
            if words[:2] == ["font", "default"]:
                return int(words[4])
    raise AssertionError("no default font in data/font.cfg")


def browsercell(d, fh, w=W, h=H):
    """The screen pixel at the middle of cell d of the browser's first page, as the 2D gui lays it
    out: a thumbnail takes two font heights each way, ten to a row, seven rows under the tab row,
    the panel fitted to the screen and centred."""
    cell = 2 * fh
    xsize, ysize = 10 * cell, 7 * cell
    aspect = h / w
    bs = 0.04 * 0.025  # the browser's scale in 2D
    full = ysize + 168 + fh  # with the tab row
    f = 1.0
    if (xsize + 112) * aspect * bs > 1:
        f = 1 / ((xsize + 112) * aspect * bs)
    if full * bs * f > 1:
        f /= full * bs * f
    ox, oy = 0.5 - 8 * aspect * bs * f, (full / 2 - 48) * bs * f + 0.5
    gx = -(xsize // 2) + (d % 10) * cell + cell / 2
    gy = -ysize + (d // 10) * cell + cell / 2
    return (ox + gx * bs * aspect * f) * w, (oy + gy * bs * f) * h


def panelaim(d, fh, eyeheight=14, distance=40):
    """The turn in degrees (yaw, pitch up) from the start view to the middle of cell d of the
    browser standing in the world: a plane distance ahead of the eye facing it, the content's
    bottom edge one unit above the feet, 0.04 world units a gui unit, its x along the world's."""
    cell, scale = 2 * fh, 0.04
    gx = -(10 * cell // 2) + (d % 10) * cell + cell / 2
    gy = -7 * cell + (d // 10) * cell + cell / 2
    yaw = math.atan2(gx * scale, distance)
    # Up from the eye; the ray runs 1 / cos(yaw) further to the plane when turned aside.
    rise = -(eyeheight - 1) - gy * scale
    pitch = math.atan2(rise * math.cos(yaw), distance)
    return math.degrees(yaw), math.degrees(pitch)


def meancolour(rows, x, y, r=3):
    box = [rows[j][i] for j in range(int(y) - r, int(y) + r + 1) for i in range(int(x) - r, int(x) + r + 1)]
    return tuple(sum(p[k] for p in box) / len(box) for k in range(3))


def near(a, b, by=24):
    return all(abs(p - q) <= by for p, q in zip(a, b))


def slotshown(colour):
    """The slot whose colour this is, or None."""
    found = [s for s, c in enumerate(COLOURS) if near(colour, c)]
    return found[0] if found else None


def relative(dx, dy, step=3):
    """Moves the pointer by (dx, dy) in steps small enough that the server's pointer acceleration
    (past 4 pixels an event) leaves them as they are."""
    moves = []
    while dx or dy:
        sx = max(-step, min(step, dx))
        sy = max(-step, min(step, dy))
        moves += ["mousemove_relative", "--", str(sx), str(sy), "sleep", "0.01"]
        dx -= sx
        dy -= sy
    for i in range(0, len(moves), 60):
        xdotool(*moves[i:i + 60])


def stripboxes(pos, n=SLOTS, w=W, h=H):
    """The thumbnails of the HUD strip with the list at pos: (place, list position, pixel box with
    its border) for each drawn place, top down, on a projection 1800 high."""
    width = w * 1800 // h
    sx, sy = w / width, h / 1800
    y, out = 50, []
    for i in range(7):
        q = i + pos - 3
        r = 285 if i == 3 else 220
        if 0 <= q < n:
            x = width - r - 50
            out.append((i, q, (int(x * sx), int(y * sy), int((x + r) * sx), int((y + r) * sy))))
            y += r + 20
        else:
            y += r + 10
    return out


def boxcentre(box):
    return (box[0] + box[2]) / 2, (box[1] + box[3]) / 2


def stripcolumn(y1, y2, w=W, h=H):
    """The screen column the strip's places stand in, from y1 to y2."""
    width = w * 1800 // h
    return (int((width - 285 - 50) * w / width) - 2, y1, w, y2)


class TextureToolsTest(editdriver.EditInputCase):
    def shot(self, home, name):
        return harness.readbmp(os.path.join(home, name + ".bmp"))[2]

    def startroom(self, script):
        """Starts on the room with script, F9 saving (after frames drawn since the key) and F8
        quitting; returns the program and its home once the script has echoed "ready"."""
        home = self.dirs.home()
        writeroom(home)
        keys = "cleargui; bind F8 quit; bind F9 [sleep 500 [savemap clicked; echo saved]]; "
        return self.startedit(["-lroom", "-x" + keys + script], home, deadline=120), home

    def clickandsave(self, prog, home):
        """Clicks mouse 1, saves and quits; the run's description and the saved recent list and leaves."""
        xdotool("click", "1")
        xdotool("key", "F9")
        self.waitfor(prog, "saved")
        xdotool("key", "F8")
        r = prog.finish(deadline=60)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        self.assertNotIn("selection not in view", r.stdout, out)
        return (out,) + readmap(home, "clicked")

    def test_clicking_a_thumbnail_of_the_panel_on_the_screen(self):
        # The browser in 2D: the pointer moves its cursor and leaves the view (and so the face under
        # the crosshair) alone. Previews come at most one a second at first: one shot shows how
        # few are there half a second after opening, the next all of them. A key's shot waits for
        # frames drawn after the events that came before the key.
        prog, home = self.startroom(
            "gui2d 1; consize 0; hidestats 1; thumbtime 1000; bind F7 [sleep 500 [screenshot hover; echo hovered]]; "
            "sleep 500 [edittoggle; sleep 300 [showtexgui 1; sleep 500 [screenshot throttled; thumbtime 0; "
            "sleep 1000 [screenshot browser; echo ready]]]]")
        fh = fontheight()
        target = 11  # the second row: slot RECENT[11]
        cells = [browsercell(d, fh) for d in range(70)]

        throttled, browser = self.shot(home, "throttled"), self.shot(home, "browser")
        early = [slotshown(meancolour(throttled, *c)) for c in cells[:SLOTS]]
        late = [slotshown(meancolour(browser, *c)) for c in cells]
        shown = "\nearly %s\nlate %s" % (early, late)
        # Each cell shows the slot at that place in the list, or (a preview not made yet) nothing.
        self.assertTrue(all(s in (None, RECENT[d]) for d, s in enumerate(early)), shown)
        self.assertLessEqual(sum(s is not None for s in early), 2, "the wall's slot and one preview" + shown)
        self.assertEqual(late[:SLOTS], RECENT, shown)
        self.assertEqual(late[SLOTS:], [None] * (70 - SLOTS), "cells past the last slot stay empty" + shown)

        # The first motions after start-up are dropped; these are used up driving the cursor into
        # the top left corner, where it stops whatever got through. From there the cursor goes a
        # five-hundredth of the screen a pixel of motion.
        for _ in range(12):
            xdotool("mousemove_relative", "--", "-100", "-100")
            time.sleep(0.05)
        x, y = cells[target]
        relative(round(x / W * 500), round(y / H * 500))
        xdotool("key", "F7")
        self.waitfor(prog, "hovered")
        # Up and left of the pointer image, which the 2D cursor draws from its tip down and right.
        hovered = meancolour(self.shot(home, "hover"), x - 12, y - 12)
        out, recent, leaves = self.clickandsave(prog, home)

        # Under the cursor the thumbnail is drawn tinted red.
        red, green, blue = COLOURS[RECENT[target]]
        self.assertTrue(near(hovered, (red, green / 2, blue / 2)), "%s under the cursor\n%s" % (hovered, out))
        self.assertEqual(retextured(leaves), {FACE + (GRID,): facewith(RECENT[target])}, out)
        self.assertEqual(recent, RECENT, "a click chooses from the list and leaves its order\n" + out)

    def test_clicking_a_thumbnail_of_the_panel_in_the_world(self):
        # Mouse look at a degree a pixel once F6 turns it on; until then motion turns nothing. F5 and
        # F10 answer after frames drawn since their key: whether the crosshair has turned, and the
        # selection. Which panel the mouse buttons go to follows the crosshair of the last frame.
        prog, home = self.startroom(
            "consize 0; sensitivity 0; sensitivityscale 1; thumbtime 0; bind F6 [sensitivity 33; echo aiming]; "
            "bind F7 [showtexgui 1; sleep 500 [echo open]]; bind F5 [sleep 500 [echo aimed]]; "
            "bind F10 [sleep 500 [echo sel (!= (havesel) 0)]]; sleep 500 [edittoggle; sleep 300 [echo ready]]")
        # The first motions after start-up are dropped; these use them up.
        for _ in range(8):
            xdotool("mousemove_relative", "--", "1", "0")
            time.sleep(0.05)
        # Mouse 1 held on the wall for a frame selects the face ahead; the selection stays while the
        # view turns.
        xdotool("mousedown", "1")
        xdotool("key", "F10")
        self.waitfor(prog, "sel 1")
        xdotool("mouseup", "1")
        xdotool("key", "F7")
        self.waitfor(prog, "open")
        xdotool("key", "F6")
        self.waitfor(prog, "aiming")
        target = 11
        yaw, pitch = panelaim(target, fontheight())
        relative(round(yaw), -round(pitch))
        xdotool("key", "F5")
        self.waitfor(prog, "aimed")
        out, _, leaves = self.clickandsave(prog, home)
        # The click went to the panel, not to the wall behind it, and textured the selected face.
        self.assertEqual(retextured(leaves), {FACE + (GRID,): facewith(RECENT[target])}, out)

    def test_strip_of_recent_textures_shows_after_a_step_and_fades(self):
        home = self.dirs.home()
        writeroom(home)
        # The shots after the step are all timed from it on the game clock, whose frames are at most
        # 200 ms: the one at 4.5 s has between 0.3 and 0.7 s of the strip left.
        shots = "".join("sleep %d [screenshot %s]; " % (t, n) for t, n in ((500, "during"), (3500, "opaque"),
                                                                         (4500, "fading")))
        script = ("cleargui; consize 0; hidestats 1; sleep 500 [edittoggle; sleep 500 [screenshot before; edittex 1; "
                  "%s sleep 6000 [screenshot after; echo shots; quit]]]" % shots)
        r = harness.run(["-lroom", "-x" + script], home)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        self.assertIn("shots", r.lines(), out)
        before, during, opaque, fading, after = (self.shot(home, n) for n in ("before", "during", "opaque", "fading",
                                                                              "after"))
        # The step starts at the front of the list: the middle of the strip and the three below it
        # show the first four slots, the three places above stay empty.
        boxes = stripboxes(0)
        for i, q, box in boxes:
            x, y = boxcentre(box)
            self.assertTrue(near(meancolour(during, x, y), COLOURS[RECENT[q]], 8), "place %d\n%s" % (i, out))
            self.assertEqual(meancolour(opaque, x, y), meancolour(during, x, y), "still opaque at 3.5 s: %d" % i)
        top = stripcolumn(0, boxes[0][2][1])
        self.assertEqual(harness.differentpixels(before, during, top, by=8), 0, "nothing above the middle")
        whole = stripcolumn(0, H)
        self.assertEqual(harness.differentpixels(before, after, whole, by=8), 0, "the strip is gone after 6 s")

        # Fading: each picture at alpha a over its dark border at a over the world gives
        # a picture + (1 - a)^2 world; one a in the middle of the last second fits every channel.
        x, y = boxcentre(boxes[0][2])
        world, full, now = (meancolour(s, x, y) for s in (before, during, fading))
        fits = [a / 100 for a in range(101)
                if all(abs(a / 100 * p + (1 - a / 100) ** 2 * b - c) <= 10 for p, b, c in zip(full, world, now))]
        self.assertTrue(fits and 0.2 <= min(fits) and max(fits) <= 0.8,
                        "world %s picture %s fading %s: alpha %s" % (world, full, now, fits))

    def test_recent_order_is_saved_with_the_map_and_restored(self):
        home = self.dirs.home()
        writeroom(home)
        # Three steps, a new sequence (the third to the front), three places on; a coarser grid is
        # another selection, which brings that one to the front in turn.
        script = ("cleargui; sleep 500 [edittoggle; sleep 300 [edittex 1; edittex 1; edittex 1; cancelsel; edittex 1; "
                  "edittex 3; gridpower 4; sleep 300 [edittex 1; sleep 300 [savemap kept; quit]]]]")
        r = harness.run(["-lroom", "-x" + script], home)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        recent, leaves = readmap(home, "kept")
        front = [RECENT[2]] + RECENT[:2] + RECENT[3:]
        expected = [front[3]] + front[:3] + front[4:]
        self.assertEqual(recent, expected, out)
        self.assertEqual(leaves[FACE + (GRID,)], facewith(expected[0]), out)

        # A fresh program on the saved map: the face under the crosshair holds the front slot; each
        # step along the list names the next place and its image, and stops at the last.
        base = os.path.join(home, "packages", "base")
        with open(os.path.join(base, "room.cfg")) as f, open(os.path.join(base, "kept.cfg"), "w") as g:
            g.write(f.read())
        walk = ("steps = 0; alias walk [gettexname; if (< $steps %d) "
                "[steps = (+ $steps 1); edittex 1; sleep 200 [walk]] "
                "[gettex; sleep 200 [gettexname; savemap again; echo walked; quit]]]" % (SLOTS + 1))
        r = harness.run(["-lkept", "-x" + "cleargui; %s; sleep 500 [edittoggle; sleep 300 [walk]]" % walk], home)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        self.assertIn("walked", r.lines(), out)
        named = [l.strip() for l in r.lines() if " : tt/" in l]
        names = ["%d : tt/t%d.png" % (i, t) for i, t in enumerate(expected)]
        # The first look and the first step both show the front; the step past the end stays there;
        # then gettex brings the last one to the front.
        self.assertEqual(named, names[:1] + names + names[-1:] + ["0 : tt/t%d.png" % expected[-1]], out)
        recent, _ = readmap(home, "again")
        self.assertEqual(recent, expected[-1:] + expected[:-1], out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
