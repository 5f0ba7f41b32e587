"""OBJ export read back by a third-party reader (assimp), of the start-up world and of an imported older
map: the renderer's triangles, merged faces merged and corners shared."""

import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.startinemptyworld()


def oldmap():
    """A 32 x 32 older-format map (version 5), solid but for one open square at (10, 10), floor 0, ceiling 16."""
    head = bytearray(916)
    head[0:4] = b"BRDL"
    struct.pack_into("<iiii", head, 4, 5, 916, 5, 0)
    body = bytearray(head) + bytes(64)

    def runs(count):
        out = bytearray()
        while count > 0:
            out += bytes([255, min(count, 255)])
            count -= 255
        return out

    open_at = 10 + 10 * 32
    body += bytes([0, 1, 0]) + runs(open_at - 1)
    body += bytes([4, 0, 16, 5, 6, 7, 0, 8, 0])
    body += bytes([0, 1, 0]) + runs(32 * 32 - open_at - 2)
    return gzip.compress(bytes(body))


def assimpinfo(path, raw=False):
    args = ["assimp", "info", path] + (["-r"] if raw else [])
    out = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise AssertionError("assimp failed: %s%s" % (out.stdout, out.stderr))
    info = {}
    for key in ("Vertices", "Faces", "Meshes"):
        m = re.search(r"^%s:\s+(\d+)" % key, out.stdout, re.M)
        info[key] = int(m.group(1)) if m else None
    for key in ("Minimum point", "Maximum point"):
        m = re.search(r"^%s\s+\(([-\d.]+) ([-\d.]+) ([-\d.]+)\)" % key, out.stdout, re.M)
        info[key] = tuple(float(v) for v in m.groups()) if m else None
    return info


def objtriangles(path):
    """The corner positions of every face line, relative vertex numbers resolved; the vertex count."""
    verts, tris = [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "v":
                verts.append(tuple(float(v) for v in parts[1:4]))
            elif parts and parts[0] == "f":
                tris.append(tuple(verts[len(verts) + int(i)] for i in parts[1:]))
    return tris, len(verts)


def degenerate(tri):
    (ax, ay, az), (bx, by, bz), (cx, cy, cz) = tri
    u, v = (bx - ax, by - ay, bz - az), (cx - ax, cy - ay, cz - az)
    return (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]) == (0, 0, 0)


@unittest.skipUnless(shutil.which("assimp"), "assimp-utils is not installed")
class ObjExportTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def export(self, home, script):
        r = harness.run(["-x" + script + "; echo exported; quit"], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("exported", r.lines(), harness.describe(r))
        return r

    def test_startup_world(self):
        home = self.dirs.home()
        self.export(home, "writeobj ground")
        path = os.path.join(home, "ground.obj")
        with open(path) as f:
            self.assertEqual(f.readline(), "# obj file of morvandelle level\n")
        # The start-up world is 1024 wide, its lower half solid: four 512 top faces at z 512.
        info = assimpinfo(path)
        self.assertEqual(info["Faces"], 8)
        self.assertEqual(info["Vertices"], 9)
        self.assertEqual(info["Minimum point"], (0.0, 0.0, 512.0))
        self.assertEqual(info["Maximum point"], (1024.0, 1024.0, 512.0))
        self.assertEqual(assimpinfo(path, raw=True)["Vertices"], 24)
        tris, _ = objtriangles(path)
        self.assertEqual(len(tris), 8)
        self.assertFalse([t for t in tris if degenerate(t)])

    def test_imported_map(self):
        home = self.dirs.home()
        os.makedirs(os.path.join(home, "packages", "brindle"))
        with open(os.path.join(home, "packages", "brindle", "room.bgz"), "wb") as f:
            f.write(oldmap())
        r = self.export(home, "importbrindle room; writeobj room")
        self.assertTrue(any(l.startswith("read brindle map packages/brindle/room.bgz (") for l in r.lines()),
                        harness.describe(r))
        path = os.path.join(home, "room.obj")
        tris, verts = objtriangles(path)
        # The only open space is the 4 x 4 x 64 column: its floor, ceiling and four walls, each drawn as
        # one merged face of two triangles over the box's eight shared corners.
        self.assertEqual(len(tris), 12)
        self.assertEqual(len({p for t in tris for p in t}), 8)
        self.assertFalse([t for t in tris if degenerate(t)])
        info = assimpinfo(path, raw=True)
        self.assertEqual(info["Faces"], 12)
        self.assertEqual(info["Vertices"], 3 * 12)
        self.assertEqual(info["Minimum point"][2], 2048.0)
        self.assertEqual(info["Maximum point"][2], 2112.0)
        inner = assimpinfo(path)
        self.assertEqual(inner["Vertices"], 8)
        self.assertLessEqual(inner["Vertices"], verts)


if __name__ == "__main__":
    unittest.main()
