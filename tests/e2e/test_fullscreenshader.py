"""The fullscreen shader "invert" turns every pixel of the frame into its opposite on both shader paths."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.startinemptyworld()


class FullscreenShaderTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def test_invert_on_each_shader_path(self):
        paths = [("high-level shaders", {}), ("assembly programs", {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_fragment_shader"})]
        for label, env in paths:
            with self.subTest(label):
                home = self.dirs.home()
                # No HUD, menu or console lines: the two shots differ only by the shader.
                body = ("cleargui; hidehud 1; consize 0; sleep 600 [screenshot plain.bmp; setfullscreenshader invert; "
                        "sleep 100 [screenshot inverted.bmp; setfullscreenshader nosuchshader; echo shot taken; quit]]")
                r = harness.run(["-x" + body], home, env=env)
                self.assertEqual(r.code, 0, harness.describe(r))
                lines = r.lines()
                self.assertIn("shot taken", lines, harness.describe(r))
                self.assertIn("now rendering with: invert", lines, harness.describe(r))
                self.assertIn("no such fullscreen shader: nosuchshader", lines, harness.describe(r))
                w, h, plain = harness.readbmp(os.path.join(home, "plain.bmp"))
                w2, h2, inverted = harness.readbmp(os.path.join(home, "inverted.bmp"))
                self.assertEqual((w, h), (w2, h2))
                wrong = [(x, y) for y in range(h) for x in range(w)
                         if any(abs(255 - a - b) > 3 for a, b in zip(plain[y][x], inverted[y][x]))]
                self.assertEqual(wrong[:10], [])


if __name__ == "__main__":
    unittest.main()
