"""The world texture slots every map starts with, and the normal-map tools writing into the home directory."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class WorldTexturesTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def test_start_up_map_has_the_texture_slots(self):
        # Start-up makes an empty map, whose settings run the texture script.
        r = harness.run(["-xecho slots $slotcount; quit"], self.dirs.home())
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertEqual([l for l in r.lines() if l.startswith("slots ")], ["slots 12"], harness.describe(r))
        self.assertNotIn("could not read", r.stdout, harness.describe(r))

    def test_normal_map_tools_write_only_into_the_home_directory(self):
        root = self.dirs.make("kmnest")
        home = os.path.join(root, "home")
        os.mkdir(home)
        r = harness.run(['-xflipnormalmapy "maps/flipped.tga" "packages/textures/stone_normal.png"; '
                         'flipnormalmapy "../escaped.tga" "packages/textures/stone_normal.png"; quit'], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        out = os.path.join(home, "maps", "flipped.tga")
        self.assertTrue(os.path.isfile(out), harness.describe(r))
        self.assertEqual(os.path.getsize(out), 18 + 256 * 256 * 3)
        self.assertFalse(os.path.exists(os.path.join(root, "escaped.tga")))
        self.assertIn("can only write .tga files inside the home directory: ../escaped.tga", r.stdout, harness.describe(r))


if __name__ == "__main__":
    unittest.main()
