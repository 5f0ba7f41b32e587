"""The default map: the game starts on it, it loads cleanly, and on every rendering path the view from
its player start shows lit, textured walls and floor under the sky."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MAPFILE = os.path.join("packages", "base", "kestrelmoor.ogz")
MAPCFG = os.path.join("packages", "base", "kestrelmoor.cfg")

PATHS = [
    ("high-level shaders", {}, "Rendering using the OpenGL 1.5 GLSL shader path."),
    ("assembly programs", {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_fragment_shader"},
     "Rendering using the OpenGL 1.5 assembly shader path."),
    ("fixed function", {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_shader_objects"},
     "WARNING: No shader support! Using fixed function fallback. (no fancy visuals for you)"),
]

# Lines that mean something of the map, its settings or its textures went wrong.
TROUBLE = ("could not", "cannot", "no such", "unknown", "invalid", "error", "damaged", "not found",
           "loading map from", "no skybox")

MESANOTE = re.compile(r"^Warning: extension '[A-Za-z0-9_]+' cannot be disabled$")

# The fog colour of the map's settings, which is also what the screen is cleared to.
FOGCOLOUR = (0x8F, 0xA3, 0xB8)


def near(p, q, by=12):
    return all(abs(a - b) <= by for a, b in zip(p, q))


def luminance(p):
    return (p[0] * 299 + p[1] * 587 + p[2] * 114) // 1000


def isfallback(p):
    """A texel of the fallback checkerboard (magenta and dark grey), whatever the light on it."""
    r, g, b = p
    return r > 40 and b > 40 and abs(r - b) <= r // 6 + 6 and g * 2 < min(r, b)


def band(rows, w, y0, y1, skip=()):
    """The pixels of rows y0..y1-1, leaving out the boxes (x0, y0, x1, y1) in skip."""
    out = []
    for y in range(y0, y1):
        for x in range(w):
            if any(bx0 <= x < bx1 and by0 <= y < by1 for bx0, by0, bx1, by1 in skip):
                continue
            out.append(rows[y][x])
    return out


def colours(pixels, bits=4):
    shift = 8 - bits
    return len({(r >> shift, g >> shift, b >> shift) for r, g, b in pixels})


class DefaultMapTest(harness.ProgramTest):
    def start(self, env):
        """Runs the program on its start map, takes a screenshot from the spawn point and quits."""
        home = self.dirs.home()
        # consize 0: no console lines over the picture; cleargui: no main menu over it.
        body = "consize 0; cleargui; sleep 300 [screenshot spawn.bmp; echo shot taken; quit]"
        r = harness.run(["-x" + body], home, env=env)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("shot taken", r.lines(), harness.describe(r))
        return r, home

    def assertloaded(self, r):
        lines = r.lines()
        read = [l for l in lines if l.startswith("read map ")]
        self.assertEqual(len(read), 1, harness.describe(r))
        self.assertIn(MAPFILE, read[0])
        # the title follows the line of the file
        self.assertEqual(lines[lines.index(read[0]) + 1], "Kestrel Moor", harness.describe(r))
        # Mesa's own note that it cannot hide an extension the override names is not ours
        trouble = [l for l in lines + r.stderr.splitlines()
                   if any(t in l.lower() for t in TROUBLE) and not MESANOTE.match(l)]
        self.assertEqual(trouble, [], harness.describe(r))

    def assertspawnview(self, path):
        w, h, rows = harness.readbmp(path)
        self.assertEqual((w, h), (640, 480))
        # the crosshair in the middle and the frame rate in the bottom right corner
        skip = [(w // 2 - 12, h // 2 - 12, w // 2 + 12, h // 2 + 12), (w - 160, h - 40, w, h)]

        # From the spawn point the courtyard's walls end about a fifth of the screen above the middle;
        # everything above that is sky.
        sky = band(rows, w, 0, h // 4, skip)
        cleared = sum(1 for p in sky if near(p, FOGCOLOUR, 6))
        self.assertLess(cleared, len(sky) // 10, "the sky is the clear colour: no sky box drawn")
        self.assertGreaterEqual(colours(sky), 8, "the sky is one flat colour")
        self.assertGreater(sum(p[2] for p in sky), sum(p[0] for p in sky), "the sky is not bluish")

        # The lower half is the lit grass floor, the pool and the far wall: textured and varied.
        ground = band(rows, w, h // 2 + 16, h, skip)
        self.assertGreaterEqual(colours(ground), 40, "the floor and walls show no texture")
        self.assertLess(sum(1 for p in ground if isfallback(p)), len(ground) // 50, "the fallback texture is drawn")
        light = sorted(luminance(p) for p in ground)
        low, median, high = light[len(light) // 20], light[len(light) // 2], light[len(light) * 19 // 20]
        self.assertGreater(median, 40, "the floor is dark: unlit")
        self.assertLess(median, 235, "the floor is white")
        self.assertGreater(high - low, 30, "the floor is one flat brightness")
        self.assertLess(sum(1 for p in ground if near(p, FOGCOLOUR, 6)), len(ground) // 20,
                        "the clear colour shows through the floor")

        # The walls, from the ground band up to the sky band, are neither sky nor uniform.
        walls = band(rows, w, h // 2 - 24, h // 2 + 8, skip)
        self.assertGreaterEqual(colours(walls), 20, "the walls show no texture")

    def test_map_and_its_settings_are_generated(self):
        for rel in (MAPFILE, MAPCFG):
            with self.subTest(rel):
                full = os.path.join(harness.SOURCE_DIR, rel)
                self.assertTrue(os.path.isfile(full), "%s is not built" % rel)
        with open(os.path.join(harness.SOURCE_DIR, MAPFILE), "rb") as f:
            self.assertEqual(f.read(2), b"\x1f\x8b", "the map file is not gzip")

    def test_start_map_loads_and_draws_on_each_path(self):
        for label, env, pathline in PATHS:
            with self.subTest(label):
                r, home = self.start(env)
                self.assertIn(pathline, r.lines(), harness.describe(r))
                self.assertloaded(r)
                self.assertspawnview(os.path.join(home, "spawn.bmp"))

    def test_main_menu_stands_in_front_of_the_player_at_the_map_start(self):
        home = self.dirs.home()
        # The menu opens before the start map moves the player to its start, so it must come along.
        script = ("consize 0; sleep 1000 [screenshot menu.bmp; echo open (cleargui); "
                  "sleep 100 [screenshot plain.bmp; echo shots taken; quit]]")
        r = harness.run(["-x" + script], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("shots taken", r.lines(), harness.describe(r))
        self.assertIn("open 1", r.lines(), harness.describe(r))
        w, h, menu = harness.readbmp(os.path.join(home, "menu.bmp"))
        _, _, plain = harness.readbmp(os.path.join(home, "plain.bmp"))
        changed = harness.differentpixels(menu, plain, (w // 4, h // 4, 3 * w // 4, 3 * h // 4))
        self.assertGreater(changed, (w // 2) * (h // 2) // 10, "the main menu is not in front of the player")


if __name__ == "__main__":
    unittest.main()
