"""Screenshots of glass across a corridor, with an env-map entity in a sealed room beside it: the glass
and an env-mapped model show the colour of that room's walls, out of the entity's reach the glass does
not, and calclight captures the maps again under the new light."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import worldmaps  # noqa: E402
import test_worldscreens as ws  # noqa: E402

ET_MAPMODEL, ET_ENVMAP = 2, 4
PATHS = [ws.GLSL, ws.ASSEMBLY, ws.FIXED]

# Glass fills the corridor a little way ahead of the start.
GLASS = ((384, 384, 256), (416, 640, 512))
GLASSFACE = (384, 512, 384)
# A room sealed off beside the corridor; its walls are one colour, the entity at its centre reaches the
# glass.
ROOM = ((128, 768, 256), (256, 896, 384))
SHELL = ((96, 736, 224), (288, 928, 416))
ENTITY = (192.0, 832.0, 320.0)


# A crate standing in the corridor instead of the glass, whose black skin reflects fully.
# The generated crate is drawn about 14 units high.
CRATE = (256.0, 512.0, 256.0)
CRATEFACE = (256, 512, 262)
SHINY = "mapmodelreset\nmapmodel 0 0 0 \"kmtest/shiny\" \"\"\n"


def shinymodel(home):
    """packages/models/kmtest/shiny: the generated crate with a black skin and a full env-map layer."""
    target = os.path.join(home, "packages", "models", "kmtest", "shiny")
    os.makedirs(target, exist_ok=True)
    shutil.copy(os.path.join(harness.SOURCE_DIR, "packages", "models", "mapmodels", "crate", "tris.md2"), target)
    with open(os.path.join(target, "skin.png"), "wb") as f:
        f.write(worldmaps.pngbytes(16, 16, (0, 0, 0)))
    with open(os.path.join(target, "md2.cfg"), "w") as f:
        f.write("mdlspec 0\nmdlenvmap 1 1\n")


def glassmap(home, name, wall, slots, radius=1000, model=False, light=None):
    m = worldmaps.worldmap(1024, solid=True, tex=ws.CORRIDORTEX)
    m.box(*ws.CORRIDOR, solid=False)
    if light:
        m.light(light, 400)
    if model:
        m.entities.append((CRATE, (0, 0, 0, 0, 0), ET_MAPMODEL))
        slots += SHINY
    else:
        m.material(GLASS[0], GLASS[1], worldmaps.MAT_GLASS)
    m.box(*SHELL, solid=True, tex=ws.slot(wall))
    m.box(*ROOM, solid=False)
    m.playerstart(ws.CORRIDORSTART, 90)
    if radius is not None:
        m.entities.append((ENTITY, (radius, 0, 0, 0, 0), ET_ENVMAP))
    m.write(home, name, slots)


class EnvmapScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dirs = harness.TempDirs()
        cls.addClassCleanup(cls.dirs.cleanup)
        cls.home = cls.dirs.home()
        images = [worldmaps.writepng(cls.home, "kmtest/%s.png" % n, ws.COLOURS[n]) for n in ws.SLOTS]
        slots = worldmaps.textureslots(images)
        glassmap(cls.home, "redroom", "red", slots)
        glassmap(cls.home, "greenroom", "green", slots)
        # The entity's radius stops short of the glass: the glass takes the default map.
        glassmap(cls.home, "farroom", "red", slots, radius=100)
        # Lit by a light in the corridor only: after calclight the sealed room is dark.
        glassmap(cls.home, "litroom", "red", slots, light=(300, 512, 400))
        with open(os.path.join(cls.home, "packages", "base", "litbaked.cfg"), "w") as f:
            f.write(slots)
        shinymodel(cls.home)
        glassmap(cls.home, "redcrate", "red", slots, model=True)
        glassmap(cls.home, "greencrate", "green", slots, model=True)

    shoot = ws.WorldScreensTest.shoot

    def glasscolour(self, mapname, path, point=GLASSFACE, settings=""):
        eye, rows, r = self.shoot(mapname, "glassenv 1; envmapmodels 1; " + settings, path=path)
        x, y = ws.project(point, eye, 90)
        return ws.mean(ws.region(rows, x, y, 2)), rows, r

    def test_glass_shows_the_walls_round_its_env_map_entity(self):
        for path in PATHS:
            with self.subTest(path[0]):
                red, _, _ = self.glasscolour("redroom", path)
                green, _, _ = self.glasscolour("greenroom", path)
                far, _, _ = self.glasscolour("farroom", path)
                self.assertGreater(red[0] - green[0], 20, "%s: red %s, green %s" % (path[0], red, green))
                self.assertGreater(green[1] - red[1], 20, "%s: red %s, green %s" % (path[0], red, green))
                # Out of the entity's reach the glass reflects no room.
                self.assertGreater(red[0] - far[0], 20, "%s: red %s, out of reach %s" % (path[0], red, far))

    def test_calclight_captures_the_maps_again(self):
        # Glass after a bake shows what it shows when the baked map is loaded afresh, and that differs
        # from the flat-lit glass before the bake.
        bake = harness.run(["-xmap litroom; calclight 0; savemap litbaked; echo baked; quit"], self.home, deadline=240)
        self.assertIn("baked", bake.lines(), harness.describe(bake))
        before, _, _ = self.glasscolour("litroom", ws.GLSL)
        after, _, r = self.glasscolour("litroom", ws.GLSL, settings="calclight 0")
        self.assertIn("generated", r.stdout, harness.describe(r))
        loaded, _, _ = self.glasscolour("litbaked", ws.GLSL)
        self.assertGreater(max(abs(a - b) for a, b in zip(before, loaded)), 40, "%s, %s" % (before, loaded))
        self.assertLessEqual(max(abs(a - b) for a, b in zip(after, loaded)), 4, "%s, %s" % (after, loaded))

    def test_an_env_mapped_model_shows_the_walls_round_the_entity(self):
        # The fixed path scales a model's reflection by its skin's alpha, which this skin has none of.
        for path in (ws.GLSL, ws.ASSEMBLY):
            with self.subTest(path[0]):
                red, _, r = self.glasscolour("redcrate", path, CRATEFACE)
                self.assertNotIn("could not load", r.stdout, harness.describe(r))
                green, _, _ = self.glasscolour("greencrate", path, CRATEFACE)
                self.assertGreater(red[0] - green[0], 20, "%s: red %s, green %s" % (path[0], red, green))
                self.assertGreater(green[1] - red[1], 20, "%s: red %s, green %s" % (path[0], red, green))


if __name__ == "__main__":
    unittest.main(verbosity=2)
