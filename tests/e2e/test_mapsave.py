"""Maps load by -l and map, and a save killed half way leaves the old map loadable."""

import gzip
import hashlib
import os
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PAGEBYTES = 512 * 512 * 3


def writebigmap(path, pages, title, announced=None):
    """A version 24 map, all air, with pages of random texels (slow to compress); announced, when
    given, is the page count its header claims."""
    header = bytearray(196)
    header[0:4] = b"VEVA"
    struct.pack_into("<9i", header, 4, 24, 196, 1024, 0, -100000, pages if announced is None else announced, 32, 8, 0)
    header[40] = 25
    header[68:68 + len(title)] = title.encode()
    out = bytearray(header)
    out += bytes([3]) + b"fps\0"
    out += struct.pack("<HHH", 0, 0, 0)  # entity extra size, game data, recent textures
    for _ in range(8):
        out += bytes([1]) + bytes(12) + bytes([0])  # empty cube, six textures, no faces
    for _ in range(pages):
        out += bytes([0]) + os.urandom(PAGEBYTES)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with gzip.open(path, "wb", compresslevel=1) as f:
        f.write(out)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class MapSave(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.home = self.dirs.home()
        self.mapfile = os.path.join(self.home, "packages", "base", "big.ogz")

    def tearDown(self):
        self.dirs.cleanup()

    def test_load_by_name_and_refused_names(self):
        writebigmap(self.mapfile, 1, "small and big")
        r = harness.run(["-lbig", "-xecho loaded; map ../../etc/passwd; echo after; quit"], self.home)
        self.assertEqual(r.code, 0, harness.describe(r))
        lines = r.lines()
        self.assertIn("small and big", lines, harness.describe(r))
        self.assertIn("invalid map name: ../../etc/passwd", lines, harness.describe(r))
        self.assertIn("after", lines, harness.describe(r))
        # The map as the user names it, not where it was found.
        self.assertTrue(any(l.startswith("read map packages/base/big.ogz (") for l in lines), harness.describe(r))

    def test_start_up_world_saves_default_settings(self):
        # No map of that name: the empty world made at start-up stays.
        r = harness.run(["-lnosuchmap", "-xsavemap fresh; quit"], self.home)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("wrote map file packages/base/fresh.ogz", r.lines(), harness.describe(r))
        with gzip.open(os.path.join(self.home, "packages", "base", "fresh.ogz")) as f:
            header = f.read(196)
        precision, error = struct.unpack_from("<2i", header, 28)
        self.assertEqual((precision, error, header[48]), (32, 8, 3))  # lightprecision, lighterror, bumperror

    def test_map_announcing_too_many_pages_is_refused(self):
        writebigmap(self.mapfile, 0, "greedy", announced=1300)
        r = harness.run(["-lbig", "-xecho still here; quit"], self.home)
        self.assertEqual(r.code, 0, harness.describe(r))
        lines = r.lines()
        self.assertIn("map packages/base/big.ogz has too many lightmap pages (1300, at most 256)", lines,
                      harness.describe(r))
        self.assertNotIn("greedy", lines, harness.describe(r))
        self.assertIn("still here", lines, harness.describe(r))

    def test_killed_save_leaves_old_map(self):
        writebigmap(self.mapfile, 40, "old map")
        old = digest(self.mapfile)
        tmp = self.mapfile + ".tmp"
        proc = harness.spawn(["-lbig", "-xsavemap big; echo saved; quit"], self.home, None, None, True)
        seen = False
        deadline = time.monotonic() + 240
        try:
            while proc.poll() is None and time.monotonic() < deadline:
                if os.path.exists(tmp):
                    seen = True
                    os.killpg(proc.pid, signal.SIGKILL)
                    break
                time.sleep(0.001)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
        self.assertTrue(seen, "the save never began writing its temporary file")
        if os.path.exists(tmp):
            # Killed while writing: the old file is untouched.
            self.assertEqual(digest(self.mapfile), old)
        r = harness.run(["-lbig", "-xecho loaded; quit"], self.home)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("old map", r.lines(), harness.describe(r))
        self.assertTrue(any(l.startswith("read map") for l in r.lines()), harness.describe(r))


if __name__ == "__main__":
    unittest.main()
