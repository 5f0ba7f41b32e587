"""Screenshots of fixture worlds with known answers, on every rendering path: solid-colour walls drawn
flat, fog beyond its end, a lit room's falloff and a pillar's shadow, the sky box faces in their
directions; and settings that must not change the picture (depth prepass, occlusion queries, buffer
sizes, vertex format, array size)."""

import math
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import worldmaps  # noqa: E402
from worldmaps import NZ, PZ  # noqa: E402

W, H = 320, 240
FOV = 105

# Rendering paths: a label, the environment and the arguments that select it.
GLSL = ("high-level shaders", {}, [])
ASSEMBLY = ("assembly programs", {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_fragment_shader"}, [])
# Chosen with -f0 on a card that has everything else: several texture units, lightmaps.
FIXED = ("fixed function", {}, ["-f0"])
# Hiding the shader objects hides the whole group with them, multitexture included: one texture
# unit, so the world is drawn without lightmaps.
OLDCARD = ("fixed function with one texture unit", {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_shader_objects"}, [])
PATHS = [GLSL, ASSEMBLY, FIXED, OLDCARD]
# The query extension is found by its name's prefix, so both names must go.
HIDEQUERIES = "-GL_ARB_occlusion_query -GL_ARB_occlusion_query2"


def withoutqueries(path):
    label, env, args = path
    hidden = (env.get("MESA_EXTENSION_OVERRIDE", "") + " " + HIDEQUERIES).strip()
    return label + " without occlusion queries", dict(env, MESA_EXTENSION_OVERRIDE=hidden), args


COLOURS = {
    "red": (255, 0, 0), "yellow": (255, 255, 0), "magenta": (255, 0, 255), "green": (0, 255, 0),
    "blue": (0, 0, 255), "white": (255, 255, 255), "cyan": (0, 255, 255), "grey": (128, 128, 128),
    "black": (0, 0, 0),
}
# Texture slots of every fixture map: slot 0 is the explicit sky slot.
SLOTS = ["black", "red", "yellow", "magenta", "green", "blue", "white", "grey"]


def slot(name):
    return SLOTS.index(name)


# A corridor along +x: the far wall (facing -x) red, the wall on the left (facing +y) yellow, the one
# on the right magenta, floor green, ceiling blue. The camera stands at its near end looking +x.
CORRIDOR = ((128, 384, 256), (768, 640, 512))
CORRIDORTEX = (slot("red"), slot("white"), slot("magenta"), slot("yellow"), slot("blue"), slot("green"))
CORRIDORSTART = (160, 512, 256)

# Water filling a pit in the corridor's floor, its top level with the floor.
POOL = ((320, 448, 224), (448, 576, 256))

# A grey room with a light near one corner and a pillar between the light and the far wall, so the
# pillar's shadow falls on the far wall beside the pillar as the camera sees it. Behind the far wall a
# closed room that no view of the lit room can see.
ROOM = ((256, 256, 256), (768, 768, 384))
PILLAR = ((544, 464, 256), (576, 496, 384))
LIGHT = (420.0, 400.0, 330.0)
LIGHTRADIUS = 900
HIDDENROOM = ((800, 288, 256), (992, 736, 384))
ROOMSTART = (288, 512, 256)
AMBIENT = 25

SKYCOLOUR = (255, 128, 0)
SKY = {"ft": "red", "bk": "green", "lf": "blue", "rt": "yellow", "dn": "magenta", "up": "cyan"}


def project(point, eye, yaw, pitch=0.0, fov=FOV, w=W, h=H):
    """The window pixel (x right, y down) a world point is drawn at, by the frame's camera matrix and
    projection; None behind the eye."""
    d = [p - e for p, e in zip(point, eye)]
    # rotate -90 about x after scaling y by -1: (x, y, z) -> (x, z, y)
    x, y, z = d[0], d[2], d[1]
    a = math.radians(yaw)
    x, z = math.cos(a) * x + math.sin(a) * z, -math.sin(a) * x + math.cos(a) * z
    b = math.radians(-pitch)
    y, z = math.cos(b) * y - math.sin(b) * z, math.sin(b) * y + math.cos(b) * z
    if z >= 0:
        return None
    fovy = fov * h / float(w)
    f = 1 / math.tan(math.radians(fovy) / 2)
    ndcx, ndcy = f / (w / float(h)) * x / -z, f * y / -z
    return (ndcx + 1) / 2 * w, (1 - ndcy) / 2 * h


def mean(pixels):
    return tuple(sum(p[i] for p in pixels) / float(len(pixels)) for i in range(3))


def brightness(pixels):
    return sum(mean(pixels)) / 3.0


def region(rows, cx, cy, r=1):
    cx, cy = int(round(cx)), int(round(cy))
    ys = range(max(0, cy - r), min(H, cy + r + 1))
    return [rows[y][x] for y in ys for x in range(max(0, cx - r), min(W, cx + r + 1))]


class WorldScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dirs = harness.TempDirs()
        cls.addClassCleanup(cls.dirs.cleanup)
        cls.home = cls.dirs.home()
        home = cls.home
        images = [worldmaps.writepng(home, "kmtest/%s.png" % n, COLOURS[n]) for n in SLOTS]
        slots = worldmaps.textureslots(images)

        corridor = worldmaps.worldmap(1024, solid=True, tex=CORRIDORTEX)
        corridor.box(*CORRIDOR, solid=False)
        corridor.playerstart(CORRIDORSTART, 90)
        corridor.write(home, "corridor", slots)

        room = worldmaps.worldmap(1024, solid=True, tex=slot("grey"), ambient=AMBIENT)
        room.box(*ROOM, solid=False)
        room.box(*PILLAR, solid=True)
        room.box(*HIDDENROOM, solid=False)
        room.light(LIGHT, LIGHTRADIUS)
        room.playerstart(ROOMSTART, 90)
        room.write(home, "room", slots)
        # the baked copy of the room is saved under its own name, which needs the same slots
        with open(os.path.join(home, "packages", "base", "litroom.cfg"), "w") as f:
            f.write(slots)

        worldmaps.writesky(home, "kmtest/sky", {k: COLOURS[v] for k, v in SKY.items()})
        for name, yaw in (("skyfront", 0), ("skyback", 180)):
            open_ = worldmaps.worldmap(1024, solid=False)
            open_.playerstart((512, 512, 512), yaw)
            open_.write(home, name, slots + "loadsky kmtest/sky\n")

        # Sky through the world: the corridor with its ceiling made of explicit sky faces (slot 0,
        # never drawn textured), and the corridor open to the top of the world.
        worldmaps.writesky(home, "kmtest/plainsky", {k: SKYCOLOUR for k in worldmaps.SKYSUFFIXES})
        skyceiling = worldmaps.worldmap(1024, solid=True, tex=CORRIDORTEX[:NZ] + (0,) + CORRIDORTEX[PZ:])
        skyceiling.box(*CORRIDOR, solid=False)
        skyceiling.playerstart(CORRIDORSTART, 90)
        skyceiling.write(home, "skyceiling", slots + "loadsky kmtest/plainsky\n")
        opentop = worldmaps.worldmap(1024, solid=True, tex=CORRIDORTEX)
        opentop.box(CORRIDOR[0], CORRIDOR[1][:2] + (1024,), solid=False)
        opentop.playerstart(CORRIDORSTART, 90)
        opentop.write(home, "opentop", slots + "loadsky kmtest/plainsky\n")

        # The corridor with a pool of water sunk into its floor a little way ahead.
        pool = worldmaps.worldmap(1024, solid=True, tex=CORRIDORTEX)
        pool.box(*CORRIDOR, solid=False)
        pool.box(POOL[0], POOL[1], solid=False)
        pool.material(POOL[0], POOL[1], 1)
        pool.playerstart(CORRIDORSTART, 90)
        pool.write(home, "pool", slots)
        pit = worldmaps.worldmap(1024, solid=True, tex=CORRIDORTEX)
        pit.box(*CORRIDOR, solid=False)
        pit.box(POOL[0], POOL[1], solid=False)
        pit.playerstart(CORRIDORSTART, 90)
        pit.write(home, "pit", slots)

        # One bake serves every view of the lit room.
        bake = harness.run(["-xmap room; calclight 0; savemap litroom; echo baked; quit"], home, deadline=240)
        cls.bake = bake
        cls.baked = bake.code == 0 and "baked" in bake.lines() and os.path.exists(
            os.path.join(home, "packages", "base", "litroom.ogz"))

    def shoot(self, mapname, settings="", path=GLSL, name="shot"):
        """The eye position and the rows of a screenshot of the map after a few frames on that
        rendering path, the HUD hidden."""
        _, env, args = path
        path = os.path.join(self.home, name + ".bmp")
        if os.path.exists(path):
            os.remove(path)
        body = "echo [eye @(playerpos)]; screenshot %s.bmp; echo shot taken; quit" % name
        # A sleep runs at the start of a frame and one made there runs a frame later at the soonest,
        # so each nested sleep is one more frame drawn, however long the frames take. The world is
        # drawn from the third frame on; the occlusion queries settle over the next ones.
        for _ in range(8):
            body = "sleep 1 [%s]" % body
        script = "cleargui; map %s; hidehud 1; fov %d; %s; %s" % (mapname, FOV, settings, body)
        r = harness.run(["-w%d" % W, "-h%d" % H] + list(args) + ["-x" + script], self.home, env=env)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("shot taken", r.lines(), harness.describe(r))
        self.assertNotIn("no skybox", r.stdout + r.stderr)
        eyes = [l for l in r.lines() if l.startswith("eye ")]
        self.assertEqual(len(eyes), 1, harness.describe(r))
        eye = tuple(float(v) for v in eyes[0].split()[1:])
        w, h, rows = harness.readbmp(path)
        self.assertEqual((w, h), (W, H))
        return eye, rows, r

    def assertcolour(self, pixels, colour, tolerance, what):
        m = mean(pixels)
        worst = max(max(abs(p[i] - colour[i]) for i in range(3)) for p in pixels)
        self.assertLessEqual(worst, tolerance, "%s: mean %s, expected %s (worst channel off by %d)" %
                             (what, tuple(round(v) for v in m), colour, worst))

    def check_corridor(self, eye, rows, farcolour, label):
        """The far wall shows farcolour; the floor below, ceiling above and the side walls their own."""
        (x0, y0, z0), (x1, y1, z1) = CORRIDOR
        a = project((x1, y0, z1), eye, 90)
        b = project((x1, y1, z0), eye, 90)
        # the far wall's rectangle on screen, less a margin for its edges
        left, right = int(min(a[0], b[0])) + 4, int(max(a[0], b[0])) - 4
        top, bottom = int(min(a[1], b[1])) + 4, int(max(a[1], b[1])) - 3
        self.assertGreater(right - left, 10)
        self.assertGreater(bottom - top, 10)
        far = [rows[y][x] for y in range(top, bottom) for x in range(left, right)]
        self.assertcolour(far, farcolour, 8, "%s: far wall" % label)
        floor = region(rows, W / 2, H - 3, 2)
        if farcolour == COLOURS["red"]:
            self.assertcolour(floor, COLOURS["green"], 8, "%s: floor" % label)
            self.assertcolour(region(rows, W / 2, 3, 2), COLOURS["blue"], 8, "%s: ceiling" % label)
            self.assertcolour(region(rows, 3, H / 2, 2), COLOURS["yellow"], 8, "%s: left wall" % label)
            self.assertcolour(region(rows, W - 4, H / 2, 2), COLOURS["magenta"], 8, "%s: right wall" % label)
        else:
            # The floor below the eye lies inside the fog start; fixed-function fog comes per vertex
            # from the floor's corners, some behind the eye, so it may be fogged a little there.
            def off(c):
                return max(abs(a - b) for a, b in zip(mean(floor), c))
            self.assertLess(off(COLOURS["green"]), off(farcolour) / 2, "%s: floor %s" % (label, mean(floor)))

    def test_flat_lit_walls_show_their_texture_colour(self):
        # A map without lightmaps is lit flat at full strength: each face shows its image's colour.
        for path in PATHS + [withoutqueries(GLSL)]:
            label = path[0]
            with self.subTest(label):
                eye, rows, _ = self.shoot("corridor", path=path)
                self.check_corridor(eye, rows, COLOURS["red"], label)

    def test_water_top_covers_the_pool(self):
        settings = "watercolour 0 0 255; waterfog 8; waterreflect 0; waterrefract 1; refractfog 1"
        # The same corridor with the pit empty and with the pit full of water: only the pool differs.
        # A card with one texture unit has no water pass.
        for path in (GLSL, ASSEMBLY, FIXED):
            label = path[0]
            with self.subTest(label):
                # Clear water shows the wall under it and mirrors the one beyond: blue water, fogged deep
                # and without reflections, does neither.
                eye, water, _ = self.shoot("pool", settings, path=path)
                _, dry, _ = self.shoot("pit", settings, path=path)
                px, py = project((384, 512, 255), eye, 90)
                fx, fy = project((600, 512, 256), eye, 90)
                covered = max(abs(a - b) for a, b in zip(mean(region(water, px, py, 1)), mean(region(dry, px, py, 1))))
                self.assertGreater(covered, 30, "%s: no water over the pool" % label)
                # rippled water reaches within three rows of that point at the pool's far edge
                self.assertEqual(region(water, fx, fy, 1), region(dry, fx, fy, 1), "%s: the floor beyond changed" % label)

    def test_fog_hides_the_far_wall_beyond_the_fog_end(self):
        fogcolour = (0x30, 0xA0, 0xD0)
        # fog channels are bytes over 256
        expected = tuple(int(c * 255 / 256.0) for c in fogcolour)
        for path in PATHS:
            label = path[0]
            with self.subTest(label):
                # the far wall is 600 units away; the floor below the eye is well inside the fog start
                eye, rows, _ = self.shoot("corridor", "fog 300; fogcolour 0x30A0D0", path=path)
                self.check_corridor(eye, rows, expected, label)

    def test_lit_room_shows_the_falloff_and_the_pillar_shadow(self):
        self.assertTrue(self.baked, harness.describe(self.bake))
        summary = [l for l in self.bake.lines() if l.startswith("generated ")]
        self.assertEqual(len(summary), 1, harness.describe(self.bake))
        self.assertTrue(re.match(r"generated [1-9]\d* lightmaps", summary[0]), summary[0])
        wallx = ROOM[1][0]
        for path in PATHS:
            label = path[0]
            with self.subTest(label):
                eye, rows, _ = self.shoot("litroom", path=path)

                def wall(y):
                    p = project((wallx, y, eye[2] + 8), eye, 90)
                    return brightness(region(rows, p[0], p[1]))

                nearest, beyond, shadow = wall(LIGHT[1]), wall(720), wall(606)
                if path is OLDCARD:
                    # no unit for the lightmaps: every surface shows its texture as it is
                    for v in (nearest, beyond, shadow):
                        self.assertLess(abs(v - COLOURS["grey"][0]), 4, "%s: %.0f" % (label, v))
                    continue
                # the wall point nearest the light is the brightest; light fades with distance
                self.assertGreater(nearest, beyond + 25, "%s: near %.0f, far %.0f" % (label, nearest, beyond))
                self.assertGreater(nearest, 110, label)
                # behind the pillar the wall has only the ambient light, darker than points farther off
                self.assertLess(shadow, AMBIENT + 15, "%s: shadow %.0f" % (label, shadow))
                self.assertGreater(beyond, shadow + 30, "%s: shadow %.0f, far %.0f" % (label, shadow, beyond))
                # the grey texture takes the lightmap's colour, so the light stays white
                r, g, b = mean(region(rows, *project((wallx, LIGHT[1], eye[2] + 8), eye, 90)))
                self.assertLess(max(r, g, b) - min(r, g, b), 6, label)

    def test_sky_box_faces_appear_in_their_directions(self):
        # A wide field of view shows five faces at once: ahead, left, right, up, down.
        probes = [("ahead", W / 2, H / 2), ("left", 4, H / 2), ("right", W - 5, H / 2), ("up", W / 2, 4),
                  ("down", W / 2, H - 5)]
        # Looking -y (yaw 0) the front face is ahead and +x to the right; yaw 180 looks the other way.
        views = [("skyfront", {"ahead": "ft", "left": "lf", "right": "rt", "up": "up", "down": "dn"}),
                 ("skyback", {"ahead": "bk", "left": "rt", "right": "lf", "up": "up", "down": "dn"})]
        for path in [GLSL, OLDCARD]:
            label = path[0]
            for mapname, faces in views:
                with self.subTest(label + ", " + mapname):
                    _, rows, _ = self.shoot(mapname, "fov 150", path=path)
                    for where, x, y in probes:
                        face = faces[where]
                        self.assertcolour(region(rows, x, y, 2), COLOURS[SKY[face]], 8,
                                          "%s %s: %s should show the %s face" % (label, mapname, where, face))

    def test_sky_shows_through_the_sky_faces_of_the_world(self):
        # Both worlds are mostly closed, so the sky goes first and shows only where the sky faces
        # are; looking up steeply (a wide field of view) the top of the screen meets them.
        for path in PATHS:
            label = path[0]
            for mapname in ("skyceiling", "opentop"):
                with self.subTest(label + ", " + mapname):
                    _, rows, _ = self.shoot(mapname, "fov 150", path=path)
                    self.assertcolour(region(rows, W / 2, 3, 2), SKYCOLOUR, 8, "%s %s: sky above" % (label, mapname))
                    self.assertcolour(region(rows, W / 2, H / 2 - 6, 2), COLOURS["red"], 8,
                                      "%s %s: far wall" % (label, mapname))
                    self.assertcolour(region(rows, W / 2, H - 3, 2), COLOURS["green"], 8,
                                      "%s %s: floor" % (label, mapname))

    def test_settings_that_do_not_change_the_picture(self):
        self.assertTrue(self.baked, harness.describe(self.bake))
        cases = [
            (GLSL, "depth prepass off", "zpass 0", None),
            (GLSL, "occlusion queries off", "oqfrags 0", None),
            (GLSL, "occlusion queries hidden", "", withoutqueries(GLSL)),
            (GLSL, "small vertex buffers", "vbosize 2048", None),
            (GLSL, "float vertices", "floatvtx 1", None),
            (GLSL, "larger arrays", "vacubesize 512", None),
            (FIXED, "depth prepass off", "zpass 0", None),
            (FIXED, "occlusion queries hidden", "", withoutqueries(FIXED)),
            (FIXED, "float vertices", "floatvtx 1", None),
            (FIXED, "larger arrays", "vacubesize 512", None),
            (OLDCARD, "float vertices", "floatvtx 1", None),
        ]
        baselines = {}
        for path, what, settings, variantpath in cases:
            label = path[0]
            with self.subTest("%s: %s" % (label, what)):
                if label not in baselines:
                    baselines[label] = self.shoot("litroom", path=path, name="base")[:2]
                eye0, base = baselines[label]
                eye, rows, _ = self.shoot("litroom", settings, path=variantpath or path, name="variant")
                self.assertEqual(eye, eye0)
                differ = [(x, y) for y in range(H) for x in range(W) if rows[y][x] != base[y][x]]
                if differ:
                    x, y = differ[0]
                    self.fail("%d pixels differ, first at %s: %s against %s" % (len(differ), (x, y), rows[y][x], base[y][x]))


if __name__ == "__main__":
    unittest.main()
