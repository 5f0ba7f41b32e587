"""Screenshots of a corridor with a pool of water, on every rendering path: the water covers the pool
and nothing beyond it, with flat and rippled tops alike."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import worldmaps  # noqa: E402
import test_worldscreens as ws  # noqa: E402

PATHS = [ws.GLSL, ws.ASSEMBLY, ws.FIXED]
# Without framebuffers the reflections are drawn into the window before the frame. (Mesa cannot hide
# framebuffers alone: this card has one texture unit and no shaders.)
NOFBO = ("a card without framebuffers", {"MESA_EXTENSION_OVERRIDE": "-GL_EXT_framebuffer_object"}, [])


# The water switches persist in the home's configuration, so every shot sets those it depends on.
class WaterScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dirs = harness.TempDirs()
        cls.addClassCleanup(cls.dirs.cleanup)
        cls.home = cls.dirs.home()
        home = cls.home
        images = [worldmaps.writepng(home, "kmtest/%s.png" % n, ws.COLOURS[n]) for n in ws.SLOTS]
        slots = worldmaps.textureslots(images)
        pool = worldmaps.worldmap(1024, solid=True, tex=ws.CORRIDORTEX)
        pool.box(*ws.CORRIDOR, solid=False)
        pool.box(ws.POOL[0], ws.POOL[1], solid=False)
        pool.material(ws.POOL[0], ws.POOL[1], 1)
        pool.playerstart(ws.CORRIDORSTART, 90)
        pool.write(home, "pool", slots)
        pit = worldmaps.worldmap(1024, solid=True, tex=ws.CORRIDORTEX)
        pit.box(*ws.CORRIDOR, solid=False)
        pit.box(ws.POOL[0], ws.POOL[1], solid=False)
        pit.playerstart(ws.CORRIDORSTART, 90)
        pit.write(home, "pit", slots)

    shoot = ws.WorldScreensTest.shoot

    def test_water_covers_the_pool_and_nothing_beyond(self):
        # Clear water shows the wall under it and mirrors the one beyond: blue water, fogged deep and
        # without reflections, does neither.
        settings = "vertwater %d; waterreflect 0; waterrefract 1; refractfog 1; watercolour 0 0 255; waterfog 8"
        for path in PATHS:
            for vw in (0, 1):
                label = "%s, vertwater %d" % (path[0], vw)
                with self.subTest(label):
                    eye, water, _ = self.shoot("pool", settings % vw, path=path)
                    _, dry, _ = self.shoot("pit", settings % vw, path=path)
                    px, py = ws.project((384, 512, 255), eye, 90)
                    fx, fy = ws.project((600, 512, 256), eye, 90)
                    covered = max(abs(a - b) for a, b in zip(ws.mean(ws.region(water, px, py, 1)),
                                                             ws.mean(ws.region(dry, px, py, 1))))
                    self.assertGreater(covered, 30, "%s: no water over the pool" % label)
                    # ripples raise the pool's far edge to within three rows of that point
                    self.assertEqual(ws.region(water, fx, fy, 1), ws.region(dry, fx, fy, 1),
                                     "%s: the floor beyond changed" % label)

    def test_reflections_leave_the_world_above_the_water_unchanged(self):
        # The capture passes draw off screen or before the frame: the picture above the pool is the
        # same with and without them.
        for path in PATHS + [NOFBO]:
            with self.subTest(path[0]):
                _, on, r = self.shoot("pool", "vertwater 0; waterreflect 1; waterrefract 1", path=path)
                _, off, _ = self.shoot("pool", "vertwater 0; waterreflect 0; waterrefract 0", path=path)
                top = ws.H // 2 - 8
                self.assertEqual(on[:top], off[:top], "%s: the world above the water changed" % path[0])
                self.assertNotIn("water reflections are off", r.stdout)
                if path is NOFBO:
                    self.assertIn("No framebuffer object support", r.stdout + r.stderr)

    def test_the_water_colour_tints_the_floor_seen_through_it(self):
        # Blue water over the pit's red far wall: through it the wall turns towards blue, the more the
        # deeper it lies. Without reflections the pass shows only what lies under the surface (and one
        # texture unit only plain water).
        # The fixed path fogs the refraction itself, or without refractfog tints it in its combiners.
        for path, fogged in [(p, 1) for p in PATHS + [ws.OLDCARD]] + [(ws.FIXED, 0)]:
            label = "%s, refractfog %d" % (path[0], fogged)
            with self.subTest(label):
                settings = "vertwater 0; waterreflect 0; waterrefract 1; watercolour 0 0 255; waterfog 8; refractfog %d" % fogged
                eye, water, _ = self.shoot("pool", settings, path=path)
                _, dry, _ = self.shoot("pit", settings, path=path)
                x, y = ws.project((360, 512, 255), eye, 90)
                wet, bare = ws.mean(ws.region(water, x, y, 2)), ws.mean(ws.region(dry, x, y, 2))
                self.assertGreater(wet[2] - bare[2], 60, "%s: %s over the wall %s" % (label, wet, bare))
                self.assertLess(wet[0], bare[0] - 60, "%s: %s over the wall %s" % (label, wet, bare))

    def test_the_far_wall_shows_in_the_reflection(self):
        # The corridor's far wall is red: at a grazing angle the far part of the pool mirrors it.
        for path in PATHS:
            with self.subTest(path[0]):
                eye, on, _ = self.shoot("pool", "vertwater 0; waterrefract 0; waterreflect 1", path=path)
                _, off, _ = self.shoot("pool", "vertwater 0; waterrefract 0; waterreflect 0", path=path)
                x, y = ws.project((430, 512, 255), eye, 90)
                mirrored, plain = ws.mean(ws.region(on, x, y, 2)), ws.mean(ws.region(off, x, y, 2))
                self.assertGreater(mirrored[0] - plain[0], 30, "%s: %s without %s" % (path[0], mirrored, plain))
                self.assertGreater(mirrored[0], mirrored[1] + 30, "%s: %s" % (path[0], mirrored))


if __name__ == "__main__":
    unittest.main()
