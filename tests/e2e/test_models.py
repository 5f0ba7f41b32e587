"""The generated md2 model set: every md2 model the data and the game modules name has a mesh (its own
or its parent folder's, as the loader falls back) and a painted skin (the player and what it carries are
md3, checked with the md3 models); assimp reads every mesh and finds the
vertex and triangle counts our reader makes of it; the animated figures move through every frame range
the md2 defaults name and end their deaths lying down; and the generator writes the same bytes every
run."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MODELS = os.path.join(harness.SOURCE_DIR, "packages", "models")
BUILD = os.environ.get("KM_BUILD_DIR", os.path.join(harness.SOURCE_DIR, "build", "debug"))

GUNS = ["fist", "shotg", "chaing", "rocket", "rifle", "gl", "pistol"]
# monster folders, and whether the monster carries a weapon model
MONSTERS = [("brute", True), ("rhino", False), ("rat", True), ("lurker", True), ("gorvul", True),
            ("tusker", False), ("knight", True), ("goblin", True)]
ITEMS = ["ammo/shells", "ammo/bullets", "ammo/rockets", "ammo/rrounds", "ammo/grenades", "ammo/cartridges",
         "health", "boost", "armor/green", "armor/yellow", "quad", "teleporter", "carrot", "checkpoint"]
PIECES = (["projectiles/grenade", "projectiles/rocket", "gibc", "gibh"]
          + ["debris/debris0%d" % i for i in range(1, 5)] + ["barreldebris/debris0%d" % i for i in range(1, 5)])
FLAGS = ["flags/neutral", "flags/blue", "flags/red"]
PLAYERS = ["monster/brute", "monster/brute/blue", "monster/brute/red"]

# Models drawn with a figure's animations, each frame in step with the figure's.
FIGURES = ["monster/%s" % m for m, _ in MONSTERS] + ["monster/%s/vwep" % m for m, armed in MONSTERS if armed]

# The frames the md2 defaults play: (animation, first frame, count).
RANGES = [("idle", 0, 40), ("run", 40, 6), ("attack", 46, 8), ("pain", 54, 4), ("lag", 72, 12), ("lose", 84, 11),
          ("taunt", 95, 17), ("win", 112, 11), ("dying", 190, 8), ("dying", 184, 6), ("dying", 178, 6)]
SINGLE = [("jump", 67), ("edit", 162)]
DEAD = [197, 189, 183]

MODELCOMMANDS = {"md2anim", "md2pitch", "mdlcullface", "mdlcollide", "mdlellipsecollide", "mdlshadow", "mdlspec",
                 "mdlambient", "mdlglow", "mdlalphatest", "mdlalphablend", "mdlenvmap", "mdltranslucent",
                 "mdlfullbright", "mdlshader", "mdlspin", "mdlscale", "mdltrans", "mdlbb"}


def mapmodelnames():
    """The models of the map-model slots in the data."""
    with open(os.path.join(harness.SOURCE_DIR, "data", "mapmodels.cfg")) as f:
        return re.findall(r'^\s*mapmodel\s+\S+\s+\S+\s+\S+\s+"([^"]+)"', f.read(), re.M)


def namedmodels():
    names = list(PLAYERS)
    for g in GUNS:
        names += ["hudguns/%s" % g, "hudguns/%s/blue" % g]
    for m, armed in MONSTERS:
        names.append("monster/%s" % m)
        if armed:
            names.append("monster/%s/vwep" % m)
    return names + ITEMS + PIECES + FLAGS + ["orlac/moneybag"] + mapmodelnames()


def parent(name):
    return name.rsplit("/", 1)[0] if "/" in name else ""


def meshfor(name):
    """The tris.md2 the loader reads for a model: its own, else its parent folder's."""
    for folder in (name, parent(name)):
        path = os.path.join(MODELS, folder, "tris.md2")
        if folder and os.path.isfile(path):
            return path
    return None


def skinfor(name):
    for folder in (name, parent(name)):
        for ext in ("jpg", "png"):
            path = os.path.join(MODELS, folder, "skin." + ext)
            if folder and os.path.isfile(path):
                return path
    return None


class md2:
    """An md2 file read as the engine reads it: vertices are the distinct (s, t, vertex) triples of the GL
    commands, triangles their strips and fans."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        h = struct.unpack_from("<4s16i", data, 0)
        (self.magic, self.version, self.skinwidth, self.skinheight, self.framesize, _, self.numxyz, _, self.numtrisfield,
         self.numglcmds, self.numframes, _, _, _, self.ofsframes, self.ofsglcmds, self.ofsend) = h
        assert self.magic == b"IDP2" and self.version == 8, path
        assert self.ofsend == len(data), "%s: end offset %d, file %d bytes" % (path, self.ofsend, len(data))
        assert self.framesize == 40 + 4 * self.numxyz
        assert self.ofsframes + self.framesize * self.numframes <= len(data)
        assert self.ofsglcmds + 4 * self.numglcmds <= len(data)
        words = struct.unpack_from("<%di" % self.numglcmds, data, self.ofsglcmds)
        triples, self.tris, i = {}, 0, 0
        self.fileverts = []
        while words[i] != 0:
            n = abs(words[i])
            i += 1
            assert n >= 3 and i + 3 * n <= len(words), path
            for k in range(n):
                s, t = struct.unpack("<2f", struct.pack("<2i", words[i], words[i + 1]))
                v = words[i + 2]
                assert 0 <= v < self.numxyz and 0 <= s <= 1 and 0 <= t <= 1, path
                if (s, t, v) not in triples:
                    triples[(s, t, v)] = len(triples)
                    self.fileverts.append(v)
                i += 3
            self.tris += n - 2
        self.verts = len(triples)

    def frame(self, f):
        """Positions and normal indices of frame f."""
        base = self.ofsframes + f * self.framesize
        scale = struct.unpack_from("<3f", self.data, base)
        move = struct.unpack_from("<3f", self.data, base + 12)
        packed = self.data[base + 40:base + 40 + 4 * self.numxyz]
        pos = [tuple(packed[4 * i + a] * scale[a] + move[a] for a in range(3)) for i in range(self.numxyz)]
        return pos, packed[3::4]


def carrier(name):
    """The figure whose skeleton a held or worn model follows."""
    if name.endswith("/vwep"):
        return name[:-len("/vwep")]
    return name


def extent(pos, axis):
    vals = [p[axis] for p in pos]
    return max(vals) - min(vals)


def moved(a, b):
    """The largest distance a vertex travels between two frames."""
    return max(((p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2) ** 0.5 for p, q in zip(a, b))


def readpng(path):
    """Width, height and RGB rows of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    i, idat = 8, b""
    while i < len(data):
        length, kind = struct.unpack_from(">I4s", data, i)
        body = data[i + 8:i + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack_from(">IIBB", body)
            assert depth == 8 and colour in (2, 6), path
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        i += 12 + length
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def allmeshes():
    out = []
    for dirpath, _, files in os.walk(MODELS):
        if "tris.md2" in files:
            out.append(os.path.join(dirpath, "tris.md2"))
    return sorted(out)


class ModelSetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isdir(MODELS):
            raise unittest.SkipTest("packages/models is not built")
        cls.meshes = {p: md2(p) for p in allmeshes()}

    def test_every_named_model_has_a_mesh_and_a_skin(self):
        for name in namedmodels():
            with self.subTest(name):
                self.assertIsNotNone(meshfor(name), "no tris.md2 for " + name)
                self.assertIsNotNone(skinfor(name), "no skin for " + name)

    def test_assimp_reads_every_mesh_with_our_counts(self):
        self.assertGreater(len(self.meshes), 50)
        engine = {}
        checker = os.path.join(BUILD, "md2check")
        # the engine's own reader gives the same counts
        r = subprocess.run([checker] + sorted(self.meshes), capture_output=True, text=True, timeout=120,
                           env=harness.programenv({"ASAN_OPTIONS": "detect_leaks=0"}))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for line in r.stdout.splitlines():
            path, verts, tris, frames = line.rsplit(" ", 3)
            engine[path] = (int(verts), int(tris), int(frames))
        self.assertEqual(sorted(engine), sorted(self.meshes))
        with tempfile.TemporaryDirectory() as tmp:
            for path, m in sorted(self.meshes.items()):
                with self.subTest(os.path.relpath(path, MODELS)):
                    self.assertEqual(m.tris, m.numtrisfield, "the triangle section disagrees with the GL commands")
                    self.assertEqual(engine[path], (m.verts, m.tris, m.numframes))
                    r = subprocess.run(["assimp", "info", path], capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    faces = re.search(r"^Faces:\s+(\d+)", r.stdout, re.M)
                    self.assertIsNotNone(faces, r.stdout)
                    self.assertEqual(int(faces.group(1)), m.tris)
                    # assimp keeps three corners per face unless told to join the identical ones
                    out = os.path.join(tmp, "dump.assxml")
                    r = subprocess.run(["assimp", "dump", path, out, "-jiv"], capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    with open(out) as f:
                        dump = f.read()
                    self.assertEqual([int(n) for n in re.findall(r'<Positions num="(\d+)"', dump)], [m.verts])

    def test_figures_move_through_every_range_and_die_lying_down(self):
        for name in FIGURES:
            with self.subTest(name):
                m = md2(meshfor(name))
                self.assertGreaterEqual(m.numframes, 198)
                frames = [m.frame(f)[0] for f in range(m.numframes)]
                height = extent(md2(meshfor(carrier(name))).frame(0)[0], 2)
                for f in DEAD:
                    pos = frames[f]
                    up, across = extent(pos, 2), max(extent(pos, 0), extent(pos, 1))
                    self.assertTrue(up < height * 0.75 and (across > up * 1.2 or carrier(name) != name),
                                    "%s is not lying down at frame %d (%.1f high, %.1f across)" % (name, f, up, across))
                if carrier(name) != name:
                    continue  # held and worn models only follow their figure
                for anim, first, count in RANGES:
                    step = max(moved(frames[f], frames[f + 1]) for f in range(first, first + count - 1))
                    self.assertGreater(step, height * 0.01, "%s does not move through %s %d-%d" % (name, anim, first, first + count - 1))
                for anim, f in SINGLE:
                    self.assertGreater(moved(frames[0], frames[f]), height * 0.05, "%s has no %s pose" % (name, anim))

    def test_hud_guns_rest_kick_and_settle(self):
        for g in GUNS:
            with self.subTest(g):
                m = md2(meshfor("hudguns/" + g))
                self.assertGreaterEqual(m.numframes, 25)
                idle = m.frame(6)[0]
                size = max(extent(idle, a) for a in range(3))
                shot = [m.frame(f)[0] for f in range(7, 25)]
                self.assertGreater(max(moved(idle, s) for s in shot), size * 0.04, "the gun does not move when it shoots")
                self.assertLess(moved(idle, shot[-1]), size * 0.03, "the shot does not end where the idle pose is")
                # in front of the eye, below and right of the view (the arm reaches back past it)
                xs, ys, zs = zip(*idle)
                self.assertGreater(sum(xs) / len(xs), 0)
                self.assertLess(sum(ys) / len(ys), 0)
                self.assertLess(sum(zs) / len(zs), 0)

    def test_meshes_are_sound(self):
        for path, m in sorted(self.meshes.items()):
            with self.subTest(os.path.relpath(path, MODELS)):
                self.assertEqual(m.verts, m.numxyz, "vertices the commands never use")
                self.assertLessEqual(len(m.data), 600 * 1024)
                for f in range(m.numframes):
                    self.assertLess(max(m.frame(f)[1]), 162)

    def test_skins_are_painted_not_flat(self):
        skins = sorted(os.path.join(d, f) for d, _, files in os.walk(MODELS) for f in files if f == "skin.png")
        self.assertGreater(len(skins), 60)
        for path in skins:
            with self.subTest(os.path.relpath(path, MODELS)):
                w, h, rows = readpng(path)
                self.assertIn(w, (64, 128, 256))
                self.assertEqual(w, h)
                pixels = [p for row in rows for p in row]
                self.assertGreater(len(set(pixels)), 64, "a handful of flat colours")
                light = [(r * 299 + g * 587 + b * 114) // 1000 for r, g, b in pixels]
                mean = sum(light) / len(light)
                spread = (sum((v - mean) ** 2 for v in light) / len(light)) ** 0.5
                self.assertGreater(spread, 8, "no shading or pattern")
                mesh = meshfor(os.path.relpath(os.path.dirname(path), MODELS))
                if mesh:  # md3 files give no skin size
                    self.assertEqual((md2(mesh).skinwidth, md2(mesh).skinheight), (w, h), "skin and mesh sizes differ")

    def test_model_settings_use_model_commands_within_the_frames(self):
        cfgs = sorted(os.path.join(d, f) for d, _, files in os.walk(MODELS) for f in files if f == "md2.cfg")
        self.assertGreater(len(cfgs), 3)
        for path in cfgs:
            with self.subTest(os.path.relpath(path, MODELS)):
                m = md2(os.path.join(os.path.dirname(path), "tris.md2"))
                with open(path) as f:
                    for line in f:
                        words = line.split("//")[0].split()
                        if not words:
                            continue
                        self.assertIn(words[0], MODELCOMMANDS)
                        if words[0] == "md2anim":
                            first, count = int(words[2]), int(words[3])
                            self.assertTrue(first >= 0 and count > 0 and first + count <= m.numframes, line)

    def test_generator_writes_the_same_bytes_every_run(self):
        generator = os.path.join(BUILD, "genmodels")
        if not os.path.isfile(generator):
            self.skipTest("genmodels is not built")
        with tempfile.TemporaryDirectory() as tmp:
            trees = []
            for run in ("a", "b"):
                root = os.path.join(tmp, run)
                os.mkdir(root)
                r = subprocess.run([generator, root], capture_output=True, text=True, timeout=240,
                                   env=harness.programenv({"ASAN_OPTIONS": "detect_leaks=0"}))
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                trees.append(os.path.join(root, "packages", "models"))
            files = sorted(os.path.relpath(os.path.join(d, f), trees[0]) for d, _, fs in os.walk(trees[0]) for f in fs)
            self.assertEqual(files, sorted(os.path.relpath(os.path.join(d, f), trees[1]) for d, _, fs in os.walk(trees[1]) for f in fs))
            for rel in files:
                with open(os.path.join(trees[0], rel), "rb") as a, open(os.path.join(trees[1], rel), "rb") as b:
                    self.assertEqual(a.read(), b.read(), rel + " differs between two runs")
                with open(os.path.join(trees[0], rel), "rb") as a, open(os.path.join(MODELS, rel), "rb") as b:
                    self.assertEqual(a.read(), b.read(), rel + " differs from the built tree")
            # a second run into a full tree rewrites nothing
            r = subprocess.run([generator, os.path.join(tmp, "a")], capture_output=True, text=True, timeout=240,
                               env=harness.programenv({"ASAN_OPTIONS": "detect_leaks=0"}))
            self.assertIn("genmodels: 0 files written", r.stdout)
            shutil.rmtree(os.path.join(tmp, "a"))


if __name__ == "__main__":
    unittest.main()
