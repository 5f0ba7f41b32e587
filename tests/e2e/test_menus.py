"""Script menus on screen: the main menu at start-up, and a menu holding every kind of widget."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.startinemptyworld()

# Every menu command that adds a widget, in one menu with a second tab.
EVERYWIDGET = ("kmcheck = 1; kmradio = 2; kmfield = typed; kmlist = 5; addserver localhost; "
               "newgui kmall [guititle title; guitext text; guibutton button [echo x]; "
               "guiimage data/kestm_logo_512_256a.png [echo img] 2; guislider fov; guilistslider kmlist [1 5 10]; "
               "guiradio radio kmradio 2; guicheckbox check kmcheck; guifield kmfield 16; guibar; "
               "guilist [guibutton left; guibutton right]; guiservers; guitab second; guitext other]")


class MenusTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def shots(self, script, names):
        """Runs script (which takes the named screenshots and quits) and reads the shots."""
        home = self.dirs.home()
        r = harness.run(["-x" + script], home)
        self.assertEqual(r.code, 0, harness.describe(r))
        self.assertIn("shots taken", r.lines(), harness.describe(r))
        self.assertNotIn("\nmenu ", "\n" + r.stdout, harness.describe(r))
        images = []
        for n in names:
            path = os.path.join(home, n)
            self.assertTrue(os.path.exists(path), "no %s\n%s" % (n, harness.describe(r)))
            images.append(harness.readbmp(path))
        return images, r

    def test_main_menu_shows_at_start_up(self):
        # The same start, once as it is and once with the menus closed before the first frame.
        (w, h, menu), = self.shots("sleep 400 [screenshot menu.bmp; echo shots taken; quit]", ["menu.bmp"])[0]
        (_, _, plain), = self.shots("cleargui; sleep 400 [screenshot plain.bmp; echo shots taken; quit]", ["plain.bmp"])[0]
        middle = (w // 4, h // 4, 3 * w // 4, 3 * h // 4)
        changed = harness.differentpixels(menu, plain, middle)
        self.assertGreater(changed, (w // 2) * (h // 2) // 10, "the main menu covers little of the middle of the screen")

    def test_every_widget_kind_in_2d(self):
        script = ("gui2d 1; %s; showgui kmall; sleep 500 [screenshot all.bmp; cleargui; "
                  "sleep 100 [screenshot none.bmp; echo shots taken; quit]]" % EVERYWIDGET)
        (w, h, full), (_, _, none) = self.shots(script, ["all.bmp", "none.bmp"])[0]
        # The panel is centred: its rows of widgets change most lines of the middle column band.
        band = [y for y in range(h) if harness.differentpixels(full, none, (w // 3, y, 2 * w // 3, y + 1)) > 10]
        self.assertGreater(len(band), h // 3, "the panel is not drawn over a third of the screen's height")
        # The logo image brings colours no skin or text has: its amber sun.
        amber = sum(1 for y in band for p in full[y] if p[0] > 200 and 120 < p[1] < 220 and p[2] < 140)
        self.assertGreater(amber, 20, "the image widget is not drawn")


if __name__ == "__main__":
    unittest.main(verbosity=2)
