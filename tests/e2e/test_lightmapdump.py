"""Lightmap page dumps of a loaded map, opened by ImageMagick's identify."""

import gzip
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

def lightmapmap(pages):
    """A version 24 map, all air, with the given pages (type, texels)."""
    header = bytearray(196)
    header[0:4] = b"VEVA"
    struct.pack_into("<9i", header, 4, 24, 196, 1024, 0, -100000, len(pages), 32, 8, 0)
    header[40] = 25  # ambient
    out = bytearray(header)
    ident = b"fps"
    out += bytes([len(ident)]) + ident + b"\0"
    out += struct.pack("<H", 0)  # entity extra size
    out += struct.pack("<H", 0)  # game data
    out += struct.pack("<H", 0)  # recent textures
    for _ in range(8):
        out += bytes([1]) + struct.pack("<6H", *([0] * 6)) + bytes([0])  # empty cube, no lightmaps
    for ptype, texels in pages:
        out += bytes([ptype]) + texels
    return gzip.compress(bytes(out), 9)


def page(colour, lastrow):
    """A page of one colour whose last row (the top row of its dump) is another."""
    return bytes(colour) * (512 * 511) + bytes(lastrow) * 512


@unittest.skipUnless(shutil.which("identify"), "ImageMagick's identify is not installed (scripts/deps --tests)")
class lightmapdump(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()

    def tearDown(self):
        self.dirs.cleanup()

    def test_pages_dump_as_512_square_bmps(self):
        home = self.dirs.home()
        os.makedirs(os.path.join(home, "packages", "base"))
        tops = [(200, 0, 0), (0, 200, 0), (0, 0, 200)]
        pages = [(0, page((10, 20, 30), tops[0])), (1, page((40, 50, 60), tops[1])), (2, page((128, 128, 255), tops[2]))]
        with open(os.path.join(home, "packages", "base", "lmdump.ogz"), "wb") as f:
            f.write(lightmapmap(pages))
        r = harness.run(["-xmap lmdump; dumplms; echo dumped; quit"], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("dumped", r.lines(), harness.describe(r))
        for i in range(3):
            path = os.path.join(home, "lightmap_lmdump_%d.bmp" % i)
            self.assertTrue(os.path.exists(path), harness.describe(r))
            info = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True, text=True)
            self.assertEqual(info.returncode, 0, info.stderr)
            kind, w, h = info.stdout.split()
            self.assertTrue(kind.startswith("BMP"), info.stdout)
            self.assertEqual((w, h), ("512", "512"))
            # page row 511 is the dump's top row, the rest below it
            for y, want in ((0, tops[i]), (511, pages[i][1][:3])):
                fx = ",".join("%%[fx:round(255*p{3,%d}.%s)]" % (y, c) for c in "rgb")
                px = subprocess.run(["identify", "-format", fx, path], capture_output=True, text=True)
                self.assertEqual(px.returncode, 0, px.stderr)
                self.assertEqual(tuple(int(round(float(v))) for v in px.stdout.split(",")), tuple(want), "%s row %d" % (path, y))
        self.assertFalse(os.path.exists(os.path.join(home, "lightmap_lmdump_3.bmp")))
        # nothing is written outside the home directory
        self.assertFalse(os.path.exists(os.path.join(harness.SOURCE_DIR, "lightmap_lmdump_0.bmp")))


if __name__ == "__main__":
    unittest.main()
