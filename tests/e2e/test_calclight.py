"""calclight bakes a room with a light and a pillar; the lightmaps survive savemap and map, and their
page dumps show light beside the lamp and the pillar's shadow."""

import gzip
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

WORLD = 1024
ROOM = ((256, 768), (256, 768), (256, 384))
PILLAR = ((480, 544), (480, 544), (256, 384))
LIGHT = (400.0, 512.0, 320.0)
AMBIENT = 25


def overlaps(box, x, y, z, s):
    return all(lo < p + s and p < hi for (lo, hi), p in zip(box, (x, y, z)))


def inside(box, x, y, z, s):
    return all(lo <= p and p + s <= hi for (lo, hi), p in zip(box, (x, y, z)))


def writecube(out, x, y, z, s):
    """Rock outside the room and in the pillar, air in the rest, split where they meet."""
    solid = not overlaps(ROOM, x, y, z, s) or inside(PILLAR, x, y, z, s)
    empty = inside(ROOM, x, y, z, s) and not overlaps(PILLAR, x, y, z, s)
    if not solid and not empty:
        out.append(0)
        h = s // 2
        for i in range(8):
            writecube(out, x + (i & 1) * h, y + ((i >> 1) & 1) * h, z + ((i >> 2) & 1) * h, h)
        return
    out.append(2 if solid else 1)
    out += struct.pack("<6H", *([1] * 6))
    out.append(0)  # no material, no lightmaps


def roommap():
    """A version 24 map of the room with one light entity and no lightmaps."""
    header = bytearray(196)
    header[0:4] = b"VEVA"
    struct.pack_into("<9i", header, 4, 24, 196, WORLD, 1, -100000, 0, 32, 8, 0)
    header[40] = AMBIENT
    header[45] = 44  # lerpangle
    header[46] = 2  # lerpsubdiv
    header[47] = 4  # lerpsubdivsize
    header[48] = 3  # bumperror
    out = bytearray(header)
    out += bytes([3]) + b"fps\0"
    out += struct.pack("<HHH", 0, 0, 0)  # entity extra size, game data, recent textures
    out += struct.pack("<3f5h2B", *LIGHT, 400, 255, 255, 255, 0, 1, 0)  # the light
    half = WORLD // 2
    for i in range(8):
        writecube(out, (i & 1) * half, ((i >> 1) & 1) * half, ((i >> 2) & 1) * half, half)
    return gzip.compress(bytes(out), 6)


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
