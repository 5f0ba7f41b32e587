"""The generated md3 models: the trooper as lower, upper and head parts linked by its md3.cfg at the
tags the parts carry, and the world weapons for tag_weapon; assimp reads every md3 and finds the
surfaces, vertices, triangles and tags our reader makes of it."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MODELS = os.path.join(harness.SOURCE_DIR, "packages", "models")
BUILD = os.environ.get("KM_BUILD_DIR", os.path.join(harness.SOURCE_DIR, "build", "debug"))
GUNS = ["fist", "shotg", "chaing", "rocket", "rifle", "gl", "pistol"]
BODY = os.path.join(MODELS, "md3", "trooper")


def md3files():
    found = []
    for top, _, files in os.walk(MODELS):
        found += [os.path.join(top, f) for f in files if f.endswith(".md3")]
    return sorted(found)


def ourcounts(paths):
    """What the engine's reader makes of each file: surfaces, vertices, triangles, frames, tags."""
    r = subprocess.run([os.path.join(BUILD, "md3check")] + paths, capture_output=True, text=True, timeout=120,
                       env=harness.programenv({"ASAN_OPTIONS": "detect_leaks=0"}))
    counts = {}
    for line in r.stdout.splitlines():
        path, *numbers = line.rsplit(" ", 5)
        counts[path] = tuple(int(n) for n in numbers)
    return r, counts


class Md3ModelsTest(unittest.TestCase):
    def test_the_body_and_weapons_are_written(self):
        files = md3files()
        for part in ("lower", "upper", "head"):
            self.assertIn(os.path.join(BODY, part + ".md3"), files)
        for gun in GUNS:
            self.assertIn(os.path.join(MODELS, "md3", "vwep", gun, "tris.md3"), files)
        with open(os.path.join(BODY, "md3.cfg")) as f:
            cfg = f.read()
        self.assertEqual(re.findall(r"^md3load (\S+)", cfg, re.M), ["lower.md3", "upper.md3", "head.md3"])
        self.assertEqual(re.findall(r"^md3link (.*)$", cfg, re.M), ["0 1 tag_torso", "1 2 tag_head"])
        # md3load parts have no skin until md3skin gives one: every part of every folder gets one that exists.
        for folder in [BODY] + [os.path.join(MODELS, "md3", "vwep", g) for g in GUNS]:
            with open(os.path.join(folder, "md3.cfg")) as f:
                lines = f.read().splitlines()
            loads = [i for i, l in enumerate(lines) if l.startswith("md3load ")]
            for k, i in enumerate(loads):
                part = lines[i:loads[k + 1] if k + 1 < len(loads) else len(lines)]
                skins = [l.split()[2] for l in part if l.startswith("md3skin * ")]
                self.assertEqual(len(skins), 1, folder)
                self.assertTrue(os.path.isfile(os.path.join(folder, skins[0])), skins[0])

    def test_assimp_reads_every_md3_with_our_counts(self):
        files = md3files()
        r, ours = ourcounts(files)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(sorted(ours), files)
        # Every frame of the body is there, and every part of it has the tags its links and weapon use.
        self.assertEqual([ours[os.path.join(BODY, p + ".md3")][3] for p in ("lower", "upper", "head")], [198] * 3)
        with tempfile.TemporaryDirectory() as tmp:
            for path in files:
                with self.subTest(os.path.relpath(path, MODELS)):
                    surfaces, verts, tris, _, tags = ours[path]
                    # assimp joins lower, upper and head into one body when it sees their names together:
                    # each file is read on its own under a neutral name.
                    alone = os.path.join(tmp, "part.md3")
                    shutil.copyfile(path, alone)
                    r = subprocess.run(["assimp", "info", alone], capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    self.assertEqual(int(re.search(r"^Meshes:\s+(\d+)", r.stdout, re.M).group(1)), surfaces)
                    self.assertEqual(int(re.search(r"^Faces:\s+(\d+)", r.stdout, re.M).group(1)), tris)
                    out = os.path.join(tmp, "dump.assxml")
                    r = subprocess.run(["assimp", "dump", alone, out, "-jiv"], capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    with open(out) as f:
                        dump = f.read()
                    self.assertEqual(sum(int(n) for n in re.findall(r'<Positions num="(\d+)"', dump)), verts)
                    # Tags come out as nodes under the root.
                    nodes = [n for n in re.findall(r'<Node name="([^"]*)"', dump) if n != "&lt;MD3Root&gt;"]
                    self.assertEqual(len(nodes), tags)
                    if path == os.path.join(BODY, "upper.md3"):
                        self.assertEqual(nodes, ["tag_head", "tag_weapon"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
