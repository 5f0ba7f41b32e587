"""A full disk: every file the program writes is complete or not written, and each failure prints one line.

The program runs with a file size limit (and the signal that limit raises ignored), so a write past it
fails with EFBIG as a write fails when no space is left; the files already there are untouched by it.
"""

import glob
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_lightmapdump import lightmapmap, page  # noqa: E402

LIMIT = 512

WRAPPER = """#!%s
import os, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (%d, resource.RLIM_INFINITY))
os.execv(%r, [%r] + sys.argv[1:])
"""


class FullDiskTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def limitedbinary(self):
        """A program that starts the real one with writes past LIMIT bytes failing."""
        path = os.path.join(self.dirs.make("kmlimit"), "kestrelmoor")
        with open(path, "w") as f:
            f.write(WRAPPER % (sys.executable, LIMIT, harness.BINARY, harness.BINARY))
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_old_files_survive_and_each_failure_says_so(self):
        home = self.dirs.home()
        os.makedirs(os.path.join(home, "packages", "base"))
        with open(os.path.join(home, "packages", "base", "lmdump.ogz"), "wb") as f:
            f.write(lightmapmap([(0, page((10, 20, 30), (200, 0, 0)))]))
        old = {"servers.cfg": "// servers connected to are added here automatically\n\naddserver old.example.org\n",
               "world.obj": "# an export from before\n", "config.cfg": "// a configuration from before\n"}
        for name, text in old.items():
            with open(os.path.join(home, name), "w") as f:
                f.write(text)
        # Each new file is larger than the limit: a list of 100 servers, the world's faces, a
        # 640 x 480 screenshot, a lightmap page, the configuration with its bindings.
        servers = "; ".join("addserver server%d.example.org" % i for i in range(100))
        script = ("map lmdump; %s; writeobj world; sleep 300 [screenshot shot.bmp; dumplms; echo written; quit]"
                  % servers)
        real = harness.BINARY
        harness.BINARY = self.limitedbinary()
        try:
            r = harness.run(["-x" + script], home)
        finally:
            harness.BINARY = real
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("written", r.lines(), harness.describe(r))

        for name, text in old.items():
            with open(os.path.join(home, name)) as f:
                self.assertEqual(f.read(), text, name)
        self.assertFalse(os.path.exists(os.path.join(home, "shot.bmp")), harness.describe(r))
        self.assertEqual(glob.glob(os.path.join(home, "lightmap_*")), [])
        left = [p for p in glob.glob(os.path.join(home, "**", "*.tmp*"), recursive=True)]
        self.assertEqual(left, [], "temporary files were left")
        for name in ("world.obj", "shot.bmp", "lightmap_lmdump_0.bmp", "servers.cfg", "config.cfg"):
            said = [l for l in r.lines() if l.startswith("could not write %s" % name)]
            self.assertEqual(said, ["could not write %s: File too large" % name], harness.describe(r))


if __name__ == "__main__":
    unittest.main()
