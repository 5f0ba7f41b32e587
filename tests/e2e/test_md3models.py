"""The generated md3 models: the player (the trooper and its team variants) as lower, upper and head
parts linked by their md3.cfg at the tags the parts carry, and what it carries at tag_weapon, tag_shield
and tag_powerup; every script names parts, skins and frames that exist; assimp reads every md3 and finds
the surfaces, vertices, triangles and tags our reader makes of it."""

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
BODY = os.path.join(MODELS, "trooper")
# What the player carries, by the names the game draws them under.
CARRIED = ["vwep/%s" % g for g in GUNS] + ["shield/green", "shield/yellow", "quadspheres"]
# Every md3 model the game names, and the parts its md3.cfg loads.
NAMED = dict([(n, ["lower.md3", "upper.md3", "head.md3"]) for n in ("trooper", "trooper/blue", "trooper/red")]
             + [(n, ["tris.md3"]) for n in CARRIED])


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
    def test_every_named_model_has_its_parts_skins_and_frames(self):
        _, counts = ourcounts(md3files())
        for name, parts in sorted(NAMED.items()):
            with self.subTest(name):
                folder = os.path.join(MODELS, name)
                # md3 models take no md3.cfg from a parent folder: each has its own.
                with open(os.path.join(folder, "md3.cfg")) as f:
                    lines = [l.split("//")[0].strip() for l in f.read().splitlines()]
                loads = [i for i, l in enumerate(lines) if l.startswith("md3load ")]
                files = [os.path.normpath(os.path.join(folder, lines[i].split()[1])) for i in loads]
                self.assertEqual([os.path.basename(f) for f in files], parts)
                for k, i in enumerate(loads):
                    self.assertIn(files[k], counts, "md3load names a file that is not there")
                    frames = counts[files[k]][3]
                    part = lines[i:loads[k + 1] if k + 1 < len(loads) else len(lines)]
                    # md3load parts have no skin until md3skin gives one, from the script's own folder.
                    skins = [l.split()[2] for l in part if l.startswith("md3skin * ")]
                    self.assertEqual(len(skins), 1)
                    self.assertTrue(os.path.isfile(os.path.join(folder, skins[0])), skins[0])
                    for l in part:
                        if l.startswith("md3anim "):
                            first, count = [int(n) for n in re.findall(r"\s(\d+)", l)[:2]]
                            self.assertLessEqual(first + count, frames, l)
                if len(parts) == 3:
                    links = [l for l in lines if l.startswith("md3link ")]
                    self.assertEqual(links, ["md3link 0 1 tag_torso", "md3link 1 2 tag_head"])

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
                        self.assertEqual(nodes, ["tag_head", "tag_weapon", "tag_shield", "tag_powerup"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
