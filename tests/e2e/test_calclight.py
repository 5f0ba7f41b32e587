"""calclight bakes a room with a light and a pillar; the lightmaps survive savemap and map, and their
page dumps show light beside the lamp and the pillar's shadow."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import worldmaps  # noqa: E402

WORLD = 1024
ROOM = ((256, 768), (256, 768), (256, 384))
PILLAR = ((480, 544), (480, 544), (256, 384))
LIGHT = (400.0, 512.0, 320.0)
AMBIENT = 25


def roommap():
    """The room with one light entity and no lightmaps: rock outside the room and in the pillar."""
    world = worldmaps.worldmap(WORLD, solid=True, tex=1, ambient=AMBIENT)
    world.box(*zip(*ROOM), solid=False)
    world.box(*zip(*PILLAR), solid=True)
    world.light(LIGHT, 400)
    return world.mapbytes()


def pagetexels(home, name):
    """Every written (not black) texel's brightness, over all dumped pages of the map."""
    values = []
    i = 0
    while os.path.exists(os.path.join(home, "lightmap_%s_%d.bmp" % (name, i))):
        _, _, rows = harness.readbmp(os.path.join(home, "lightmap_%s_%d.bmp" % (name, i)))
        for row in rows:
            for r, g, b in row:
                if r or g or b:
                    values.append((r + g + b) / 3.0)
        i += 1
    return i, values


class calclight(harness.ProgramTest):
    def test_baked_lightmaps_are_saved_reloaded_and_dumped(self):
        home = self.dirs.home()
        base = os.path.join(home, "packages", "base")
        os.makedirs(base)
        with open(os.path.join(base, "room.ogz"), "wb") as f:
            f.write(roommap())

        bake = harness.run(["-xmap room; calclight 0; savemap litroom; echo saved; quit"], home, deadline=240)
        self.assertEqual(bake.code, 0, harness.describe(bake))
        self.assertIn("saved", bake.lines(), harness.describe(bake))
        summary = [l for l in bake.lines() if l.startswith("generated ")]
        self.assertEqual(len(summary), 1, harness.describe(bake))
        m = re.match(r"generated (\d+) lightmaps using (\d+)% of (\d+) textures \(\d+\.\d seconds\)$", summary[0])
        self.assertTrue(m, summary[0])
        self.assertGreater(int(m.group(1)), 0)
        self.assertGreater(int(m.group(3)), 0)
        self.assertTrue(os.path.exists(os.path.join(base, "litroom.ogz")))

        reload = harness.run(["-xmap litroom; dumplms; echo dumped; quit"], home)
        self.assertEqual(reload.code, 0, harness.describe(reload))
        self.assertIn("dumped", reload.lines(), harness.describe(reload))
        pages, lit = pagetexels(home, "litroom")
        self.assertEqual(pages, int(m.group(3)))

        # the same room without shadow rays, for comparison
        flat = harness.run(["-xmap room; calclight -2; dumplms; echo dumped; quit"], home, deadline=240)
        self.assertEqual(flat.code, 0, harness.describe(flat))
        _, unshadowed = pagetexels(home, "room")

        self.assertTrue(lit and unshadowed)
        # beside the lamp the floor is far above ambient; nothing is below it
        self.assertGreater(max(lit), 150)
        self.assertGreaterEqual(min(lit), AMBIENT - 1)

        def darkshare(values):
            return sum(1 for v in values if v <= AMBIENT + 2) / float(len(values))

        # the pillar's shadow leaves floor and walls at ambient that the unshadowed bake lights
        self.assertGreater(darkshare(lit), darkshare(unshadowed) + 0.02,
                           "dark share %.3f with shadows, %.3f without" % (darkshare(lit), darkshare(unshadowed)))


if __name__ == "__main__":
    unittest.main()
