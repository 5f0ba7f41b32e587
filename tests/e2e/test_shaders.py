"""The shipped shaders build on every rendering path, and broken shader text is reported, not fatal."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PATHS = [
    ("high-level shaders", 2, {}),
    ("assembly programs", 1, {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_fragment_shader"}),
    ("fixed function", 0, {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_shader_objects"}),
]
DIAGNOSTICS = ("GLSL ERROR", "COMPILE ERROR", "EXCEEDED NATIVE LIMITS")
PATHLINES = {
    2: "Rendering using the OpenGL 1.5 GLSL shader path.",
    1: "Rendering using the OpenGL 1.5 assembly shader path.",
    0: "WARNING: No shader support! Using fixed function fallback. (no fancy visuals for you)",
}


def shippeddefinitions():
    """(type, name, vertex text, fragment text) of every definition in data/stdshader.cfg."""
    with open(os.path.join(harness.SOURCE_DIR, "data", "stdshader.cfg")) as f:
        text = f.read()
    defs = []
    for m in re.finditer(r'^shader (\d+) "([^"]+)" \[', text, re.M):
        pos = m.end()
        groups = []
        for _ in range(2):
            depth, start = 1, pos
            while depth:
                depth += {"[": 1, "]": -1}.get(text[pos], 0)
                pos += 1
            groups.append(text[start:pos - 1])
            pos = text.index("[", pos) + 1 if len(groups) < 2 else pos
        defs.append((int(m.group(1)), m.group(2), groups[0], groups[1]))
    return defs


def expectedvariants(defs, path):
    """Variant names that must exist on a program path: one of each family the pragma lines ask for."""
    names = []
    built = set()
    for kind, name, vs, ps in defs:
        if name in built or (path == 1 and kind & 4):
            continue
        built.add(name)
        bases = [name]
        if "#pragma BRINDLE2_water" in ps:
            bases.append("<water>" + name)
        for base in bases:
            names.append(base)
            if "#pragma BRINDLE2_shadowmap" in vs:
                names.append("<shadowmap>" + base)
                if "#pragma BRINDLE2_dynlight" in vs:
                    names.append("<dynlight 1><shadowmap>" + base)
            if "#pragma BRINDLE2_dynlight" in vs:
                names.append("<dynlight 1>" + base)
                # the high-level variants always reach five lights; assembly ones as free sets allow
                if path == 2:
                    names.append("<dynlight 5>" + base)
    return [n for n in names if n not in built]


def statescript(names):
    """Echoes one line per name: marker, index, defined, native."""
    return "; ".join('echo shaderstate %d (isshaderdefined "%s") (isshadernative "%s")' % (i, n, n)
                     for i, n in enumerate(names))


def readstates(lines):
    states = {}
    for line in lines:
        m = re.match(r"^shaderstate (\d+) (\d+) (\d+)$", line)
        if m:
            states[int(m.group(1))] = (int(m.group(2)), int(m.group(3)))
    return states


class ShaderTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def run_script(self, script, env):
        r = harness.run(["-x" + script + "; echo script done; quit"], self.dirs.home(), env=env)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("script done", r.lines(), harness.describe(r))
        return r

    def test_every_shipped_shader_builds_on_each_path(self):
        defs = shippeddefinitions()
        self.assertTrue(defs)
        for label, path, env in PATHS:
            with self.subTest(label):
                # Names that some definition can build on this path; the fixed path registers them all.
                shaders = []
                for kind, name, _, _ in defs:
                    if name not in shaders and not (path == 1 and kind & 4):
                        shaders.append(name)
                variants = expectedvariants(defs, path) if path else []
                names = shaders + variants
                r = self.run_script(statescript(names), env)
                self.assertIn(PATHLINES[path], r.lines(), harness.describe(r))
                bad = [l for l in r.lines() if any(d in l for d in DIAGNOSTICS)]
                self.assertEqual(bad, [], harness.describe(r))
                states = readstates(r.lines())
                for i, name in enumerate(names):
                    self.assertEqual(states.get(i), (1, 1), "%s on the %s path\n%s" % (name, label, harness.describe(r)))
                if path == 1:
                    # the high-level-only definitions are skipped there, not reported
                    only = {n for k, n, _, _ in defs if k & 4} - {n for k, n, _, _ in defs if not k & 4}
                    r = self.run_script(statescript(sorted(only)), env)
                    self.assertTrue(all(v == (0, 0) for v in readstates(r.lines()).values()), harness.describe(r))

    def test_broken_shader_text_is_reported_and_falls_back(self):
        goodvs = "[!!ARBvp1.0\nOPTION ARB_position_invariant;\nEND\n]"
        badps = "[!!ARBfp1.0\nMOV result.color, nosuchregister;\nEND\n]"
        goodps = "[!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n]"
        glslvs = "[void main(void) { gl_Position = ftransform(); }]"
        glslbadps = "[void main(void) { gl_FragColor = nosuchvariable; }]"
        script = "; ".join([
            # an assembly error, then the name redirected to a shader that exists
            "shader 0 brokenasm %s %s" % (goodvs, badps),
            "echo brokenasm (isshaderdefined brokenasm)",
            "altshader brokenasm default",
            "echo brokenasm after altshader (isshaderdefined brokenasm)",
            # a high-level error; the assembly definition that follows takes the name
            "shader 4 twolanguages %s %s" % (glslvs, glslbadps),
            "shader 0 twolanguages %s %s" % (goodvs, goodps),
            "echo twolanguages (isshaderdefined twolanguages)",
            "setvertexparam 8 1 1 1 1",
            "setpixelparam -1 1 1 1 1",
            "echo still running",
        ])
        for label, path, env in PATHS[:2]:
            with self.subTest(label):
                r = self.run_script(script, env)
                lines = r.lines()
                text = r.stdout
                errors = [l for l in lines if l.startswith("COMPILE ERROR (PS:brokenasm) - ")]
                self.assertEqual(len(errors), 1, harness.describe(r))
                # the program text is dumped with the marker at the error position
                marked = [l for l in lines if l.endswith(" <<HERE>> ")]
                self.assertEqual(len(marked), 1, harness.describe(r))
                dump = text[text.index("!!ARBfp1.0\nMOV result.color, nosuch"):]
                self.assertTrue(dump.replace(" <<HERE>> \n", "", 1).startswith(badps[1:-1]), harness.describe(r))
                self.assertIn("brokenasm 0", lines, harness.describe(r))
                self.assertIn("brokenasm after altshader 1", lines, harness.describe(r))
                glslerrors = [l for l in lines if l.startswith("GLSL ERROR")]
                if path == 2:
                    self.assertEqual(glslerrors, ["GLSL ERROR (PS:twolanguages)"], harness.describe(r))
                else:
                    self.assertEqual(glslerrors, [], harness.describe(r))
                self.assertIn("twolanguages 1", lines, harness.describe(r))
                self.assertEqual(lines.count("shader param index must be 0..7"), 2, harness.describe(r))
                self.assertIn("still running", lines, harness.describe(r))


if __name__ == "__main__":
    unittest.main()
