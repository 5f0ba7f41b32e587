"""Map effects in the real program on every rendering path: a corridor with an explosion-sphere
emitter, a lightning emitter and a light just ahead of the player. The sphere and the bolt (straight
with lnjitterradius 0) show in play and go with their entities; in edit mode the near light carries
its label, which play does not show and particletext 0 takes away."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_worldscreens as screens  # noqa: E402
import worldmaps  # noqa: E402

W, H = screens.W, screens.H
START = screens.CORRIDORSTART
# An orange sphere (12-bit colour 0xF80) right of the view's middle. A map's sphere is made anew every
# frame, so it never grows past the smallest size, 4.
SPHERE = (200.0, 540.0, 272.0)
SPHERESIZE = 4
# A white bolt across the upper view, from BOLT along +y for BOLTLENGTH (the bolt effect draws along
# axis (attr2 + 2) mod 3, and attr2 2 is y).
BOLT = (230.0, 480.0, 300.0)
BOLTLENGTH = 64
# The light whose label is looked for: well within the 128 units of labels.
LABELLED = (185.0, 512.0, 262.0)

PATHS = [screens.GLSL, screens.ASSEMBLY, screens.FIXED]

SHOTS = ["play", "playnotext", "edit", "editnotext", "none"]


def frames(n, body):
    """body after n more frames: each nested sleep runs one frame later at the soonest."""
    for _ in range(n):
        body = "sleep 1 [%s]" % body
    return body


def box(centre, rx, ry):
    x, y = int(round(centre[0])), int(round(centre[1]))
    return (max(0, x - rx), max(0, y - ry), min(W, x + rx + 1), min(H, y + ry + 1))


class EffectScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dirs = harness.TempDirs()
        cls.addClassCleanup(cls.dirs.cleanup)
        cls.home = cls.dirs.home()
        images = [worldmaps.writepng(cls.home, "kmtest/%s.png" % n, screens.COLOURS[n]) for n in screens.SLOTS]
        slots = worldmaps.textureslots(images)
        grey = screens.slot("grey")
        fx = worldmaps.worldmap(1024, solid=True, tex=grey)
        fx.box(*screens.CORRIDOR, solid=False)
        fx.playerstart(START, 90)
        fx.particles(SPHERE, 3, 20, 0xF80)
        fx.particles(BOLT, 7, 2, BOLTLENGTH - 1, 0xFFF)
        fx.light(LABELLED, 64, (40, 40, 40))
        fx.write(cls.home, "fx", slots)

        # Emitters with the values a hostile map may hold: shapes of radius 0 (attr3 -1) of every
        # kind, negative axes, negative and huge sizes, unknown effects.
        hostile = worldmaps.worldmap(1024, solid=True, tex=grey)
        hostile.box(*screens.CORRIDOR, solid=False)
        hostile.playerstart(START, 90)
        for k, attrs in enumerate([(4, 256 + shape, -1, 0xFFF) for shape in range(0, 32, 3)] +
                                  [(7, 256 + 14, -1, 0xF00), (10, 256 + 17, -1, 0x0F0), (8, 256 + 33, -32768, 1),
                                   (4, -5, 40, 0xFFF), (9, -32768, -32768, -1), (2, -7), (1, -1), (0, -32768),
                                   (3, -1, -1), (3, 32767, 0xFFF), (5, -100, -1), (6, 32767, 0xFFF), (35, -1, -1, -1),
                                   (33, 0, 0, 0), (-1,), (32767,), (12,)]):
            hostile.particles((200.0 + 8 * (k % 8), 480.0 + 8 * (k // 8), 280.0), *attrs)
        hostile.write(cls.home, "hostile", slots)

    def shoot(self, path):
        """The eye and the rows of each shot of SHOTS on that path."""
        label, env, args = path
        for name in SHOTS:
            if os.path.exists(os.path.join(self.home, name + ".bmp")):
                os.remove(os.path.join(self.home, name + ".bmp"))
        # Particles are drawn large in play, so the bolt is wide enough to see from here; labels are
        # never scaled by it, and the edit-mode shots keep it at its default so that the small markers
        # edit mode puts on every entity stay small.
        steps = [
            "echo [eye @(playerpos)]; screenshot play.bmp; particletext 0",
            "screenshot playnotext.bmp; particletext 1; particlesize 100; edittoggle",
            "screenshot edit.bmp; particletext 0",
            "screenshot editnotext.bmp; particletext 1; entselect [strcmp (at (entget) 0) particles]; delent; "
            "edittoggle",
            "screenshot none.bmp; echo shots taken; quit",
        ]
        body = ""
        for k, step in enumerate(reversed(steps)):
            body = frames(8 if k == len(steps) - 1 else 3, step + ("; " + body if body else ""))
            if k == 0:
                # The markers edit mode bursts from every entity live up to 120 ms of game time: the
                # last shot waits them out.
                body = "sleep 300 [%s]" % body
        # Without jitter the bolt is straight, so it lies in a known band whatever the frame times.
        script = "cleargui; map fx; hidehud 1; fov %d; particlesize 500; lnjitterradius 0; %s" % (screens.FOV, body)
        r = harness.run(["-w%d" % W, "-h%d" % H] + list(args) + ["-x" + script], self.home, env=env)
        out = harness.describe(r)
        self.assertEqual(r.code, 0, out)
        self.assertIn("shots taken", r.lines(), out)
        for bad in ("could not", "unknown command", "operation only allowed in edit mode"):
            self.assertNotIn(bad, r.stdout, out)
        eyes = [l for l in r.lines() if l.startswith("eye ")]
        self.assertEqual(len(eyes), 1, out)
        eye = tuple(float(v) for v in eyes[0].split()[1:])
        shots = {}
        for name in SHOTS:
            w, h, rows = harness.readbmp(os.path.join(self.home, name + ".bmp"))
            self.assertEqual((w, h), (W, H))
            shots[name] = rows
        return eye, shots, out

    def test_sphere_bolt_and_labels(self):
        for path in PATHS:
            with self.subTest(path=path[0]):
                eye, shots, out = self.shoot(path)
                centre = screens.project(SPHERE, eye, 90)
                near = screens.project((SPHERE[0], SPHERE[1] - SPHERESIZE, SPHERE[2]), eye, 90)
                r = max(3, int(abs(centre[0] - near[0]) * 0.7))
                sphere = box(centre, r, r)
                a = screens.project(BOLT, eye, 90)
                b = screens.project((BOLT[0], BOLT[1] + BOLTLENGTH, BOLT[2]), eye, 90)
                bolt = (int(min(a[0], b[0])) + 2, int(min(a[1], b[1])) - 3, int(max(a[0], b[0])) - 2,
                        int(max(a[1], b[1])) + 4)
                above = (bolt[0], bolt[1] - 12, bolt[2], bolt[1])
                below = (bolt[0], bolt[3], bolt[2], bolt[3] + 12)
                label = box(screens.project(LABELLED, eye, 90), 40, 20)
                area = lambda bx: (bx[2] - bx[0]) * (bx[3] - bx[1])  # noqa: E731

                # Both effects light what is behind them, and leave with their entities.
                self.assertGreater(harness.differentpixels(shots["play"], shots["none"], sphere, by=30),
                                   area(sphere) // 3, "%s: no sphere\n%s" % (path[0], out))
                self.assertGreater(harness.differentpixels(shots["play"], shots["none"], bolt, by=30),
                                   (bolt[2] - bolt[0]) // 2, "%s: no bolt\n%s" % (path[0], out))
                for beside in (above, below):
                    self.assertEqual(harness.differentpixels(shots["play"], shots["none"], beside, by=30), 0,
                                     "%s: the bolt is not straight\n%s" % (path[0], out))
                # The near light's label: in edit mode only, and not with particletext 0.
                self.assertGreater(harness.differentpixels(shots["edit"], shots["editnotext"], label, by=30), 8,
                                   "%s: no label in edit mode\n%s" % (path[0], out))
                self.assertLessEqual(harness.differentpixels(shots["play"], shots["playnotext"], label, by=30), 2,
                                     "%s: a label in play\n%s" % (path[0], out))

    def test_hostile_emitters_draw_safely(self):
        """On every path, with lightning refreshed every frame (lnjittermillis 0), the hostile map runs
        for a few frames in play and in edit mode and quits cleanly: a sanitized build stops at the
        first fault."""
        for label, env, args in PATHS:
            with self.subTest(path=label):
                body = frames(10, "edittoggle; " + frames(4, "echo drawn; quit"))
                script = "cleargui; lnjittermillis 0; map hostile; %s" % body
                r = harness.run(["-w%d" % W, "-h%d" % H] + list(args) + ["-x" + script], self.home, env=env)
                out = harness.describe(r)
                self.assertEqual(r.code, 0, out)
                self.assertIn("drawn", r.lines(), out)
                self.assertNotIn("runtime error", r.stdout + r.stderr, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
