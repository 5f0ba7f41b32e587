"""Start-up, quit, the configuration files written at exit and the fatal start-up errors."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

HEADINGS = ["init: sdl", "init: enet", "init: video: mode", "init: video: misc", "init: gl", "init: console",
            "init: gl: effects", "init: world", "init: sound", "init: cfg", "init: localconnect", "init: mainloop"]


def readtext(path):
    with open(path) as f:
        return f.read()


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def run_ok(self, script, home=None, args=(), cwd=None):
        home = home or self.dirs.home()
        r = harness.run(["-x" + script] + list(args), home, cwd=cwd)
        self.assertEqual(r.code, 0, harness.describe(r))
        return r

    def test_starts_in_order_runs_script_and_quits(self):
        # -x runs before the main loop; the sleep's body runs from the loop's frames.
        r = self.run_ok("echo hello; sleep 1 [echo looped; quit]")
        lines = r.lines()
        positions = []
        for h in HEADINGS:
            self.assertIn(h, lines, harness.describe(r))
            positions.append(lines.index(h))
        self.assertEqual(positions, sorted(positions), harness.describe(r))
        self.assertIn("hello", lines[positions[-2]:positions[-1]], harness.describe(r))
        self.assertIn("looped", lines[positions[-1]:], harness.describe(r))
        self.assertNotIn("could not read", r.stdout)
        self.assertNotIn("unknown command", r.stdout)

    def test_stdlib_helpers(self):
        home = self.dirs.home()
        r = self.run_ok('n = 4; inc n; inc n; dec n; echo n $n; '
                        'echo found (listfind "a bc d" d) (listfind "a bc" a) (listfind "" x) (listfind "a" x); quit', home)
        self.assertIn("n 5", r.lines(), harness.describe(r))
        self.assertIn("found 2 0 -1 -1", r.lines(), harness.describe(r))
        # The helpers leave nothing of their own behind in the saved configuration.
        aliases = [l for l in readtext(os.path.join(home, "config.cfg")).splitlines() if " = " in l]
        self.assertEqual(aliases, ['"n" = [5]'])

    def test_saved_configuration_restores_aliases_and_variables(self):
        home = self.dirs.home()
        # A quoted word holds the brackets, ";" and "//" that a plain [%s] line could not carry.
        wild = "a ] [ ; echo injected // x"
        self.run_ok('plain = [echo plain body]; wild = "%s"; clockerror 1000007; maxfps 77; '
                    'nextmap_x = [echo no]; empty = ""; quit' % wild, home)
        cfg = readtext(os.path.join(home, "config.cfg"))
        self.assertTrue(cfg.startswith("// automatically written on exit, DO NOT MODIFY\n"), cfg)
        self.assertIn('"plain" = [echo plain body]\n', cfg)
        self.assertIn("clockerror 1000007\n", cfg)
        self.assertNotIn("maxfps", cfg)
        self.assertNotIn("nextmap_x", cfg)
        self.assertNotIn('"empty"', cfg)
        self.assertNotIn('"inc"', cfg)  # defined by data/stdlib.cfg

        r = self.run_ok("echo got $clockerror; plain; echo $wild; quit", home)
        lines = [l.strip() for l in r.lines()]
        self.assertIn("got 1000007", lines, harness.describe(r))
        self.assertIn("plain body", lines, harness.describe(r))
        self.assertIn(wild, lines, harness.describe(r))
        self.assertNotIn("injected", lines, harness.describe(r))
        self.assertNotIn("unknown command", r.stdout)

    def test_aliases_the_assignment_cannot_name_survive_a_restart(self):
        # A statement's first word loses a leading "/" and an empty one is skipped.
        home = self.dirs.home()
        self.run_ok('alias "/ab" [echo slash]; alias "" [echo empty]; quit', home)
        r = self.run_ok('echo got (getalias "/ab") (getalias "") (getalias ab) end; quit', home)
        self.assertIn("got echo slash echo empty  end", r.lines(), harness.describe(r))

    def test_identity_is_saved_only_once_set(self):
        home = self.dirs.home()
        self.run_ok("quit", home)
        r = self.run_ok("echo name (getname) team (getteam) end; quit", home)
        self.assertNotIn("your team is", r.stdout, harness.describe(r))
        self.assertNotIn("your name is", r.stdout, harness.describe(r))
        self.assertIn("name unnamed team  end", r.lines(), harness.describe(r))
        self.run_ok("team red; quit", home)
        r = self.run_ok("echo team (getteam); quit", home)
        self.assertIn("team red", r.lines(), harness.describe(r))
        self.assertNotIn("your team is", r.stdout, harness.describe(r))

    def test_saved_files_left_in_the_working_directory_are_not_read(self):
        # A run without -q writes them where it starts; with a home directory they are not the user's.
        tree = self.dirs.tree()
        for name in ("config.cfg", "servers.cfg"):
            with open(os.path.join(tree, name), "w") as f:
                f.write("echo stale %s\n" % name)
        r = self.run_ok("echo started; quit", cwd=tree)
        self.assertIn("started", r.lines(), harness.describe(r))
        self.assertNotIn("stale", r.stdout, harness.describe(r))

    def test_home_directory_too_long_for_its_files_is_refused(self):
        base = self.dirs.home()

        def padded(length):
            return os.path.join(base, "h" * (length - len(base) - 1))

        long = padded(129)
        r = harness.run(["-xquit"], long)
        self.assertEqual(r.code, 1, harness.describe(r))
        self.assertIn("home directory path too long: 129 characters, at most 128", r.lines(), harness.describe(r))
        self.assertNotIn("Using home directory", r.stdout, harness.describe(r))
        self.assertFalse(os.path.exists(long))

        # The longest name written under it fits: a second save of a 99-character map makes a backup.
        home = padded(128)
        mapname = "m" * 99
        r = self.run_ok("savemap %s; savemap %s; quit" % (mapname, mapname), home)
        self.assertIn("Using home directory: " + home, r.lines(), harness.describe(r))
        written = harness.listfiles(home)
        self.assertIn("config.cfg", written)
        self.assertIn(os.path.join("packages", "base", mapname + ".ogz"), written)
        self.assertTrue([n for n in written if n.endswith(".BAK")], written)
        self.assertFalse([n for n in written if n.endswith(".tmp")], written)

    def test_init_cfg_has_fourteen_lines_and_is_read_with_r(self):
        home = self.dirs.home()
        self.run_ok("quit", home)
        path = os.path.join(home, "init.cfg")
        lines = readtext(path).splitlines()
        self.assertEqual(len(lines), 14, lines)
        self.assertEqual(lines[:2], ["// automatically written on exit, DO NOT MODIFY", "// modify settings in game"])
        self.assertEqual([l.split()[0] for l in lines[2:]],
                         ["scr_w", "scr_h", "colorbits", "depthbits", "stencilbits", "fsaa", "vsync", "shaders",
                          "shaderprecision", "soundchans", "soundfreq", "soundbufferlen"])
        self.assertIn("scr_w 640", lines)
        # -r comes after the harness's -w640 -h480, so the file's size wins, silently.
        text = readtext(path).replace("scr_w 640", "scr_w 800").replace("scr_h 480", "scr_h 600")
        with open(path, "w") as f:
            f.write(text)
        r = self.run_ok("echo size $scr_w $scr_h; quit", home, args=["-r"])
        self.assertIn("size 800 600", r.lines(), harness.describe(r))
        self.assertNotIn("Please restart", r.stdout)

    def test_r_file_settings_wait_for_the_window(self):
        # gamma's hook needs the window and a font's texture needs GL: both are read before either exists.
        home = self.dirs.home()
        path = os.path.join(home, "early.cfg")
        with open(path, "w") as f:
            f.write('gamma 150\nfont default "data/font.png" 17 64 0 0 0 0\nscr_w 800\n')
        r = self.run_ok("consize 5; cleargui; echo gamma $gamma; "
                        "sleep 300 [screenshot text.bmp; echo shot; quit]", home, args=["-r" + path])
        self.assertIn("gamma 150", r.lines(), harness.describe(r))
        self.assertNotIn("Please restart", r.stdout)
        # The console lines are drawn with the font whose texture the file asked for first.
        w, h, rows = harness.readbmp(os.path.join(home, "text.bmp"))
        bright = sum(1 for y in range(h // 8) for p in rows[y] if min(p) > 200)
        self.assertGreater(bright, 50, "no console text: the font's texture was never made")

    def test_window_larger_than_the_screen_is_cut_to_fit(self):
        r = self.run_ok("echo size $scr_w $scr_h; quit", args=["-w50000", "-h50000"])
        self.assertIn("window size 50000x50000 is larger than the screen allows, using 1280x1024", r.lines(),
                      harness.describe(r))
        self.assertIn("size 1280 1024", r.lines(), harness.describe(r))

    def test_missing_stdlib_is_fatal(self):
        tree = self.dirs.tree(without=["data/stdlib.cfg"])
        r = harness.run(["-xquit"], self.dirs.home(), cwd=tree)
        self.assertEqual(r.code, 1, harness.describe(r))
        self.assertIn("cannot find data files (you are running from the wrong folder, try .bat file in the main folder)",
                      r.stdout)

    def test_unknown_game_module_is_fatal(self):
        r = harness.run(["-gnosuchmodule", "-xquit"], self.dirs.home())
        self.assertEqual(r.code, 1, harness.describe(r))
        self.assertIn("cannot start game module: nosuchmodule", r.stdout)

    def test_unknown_options_are_reported_in_order(self):
        r = self.run_ok("quit", args=["-y3", "stray"])
        lines = r.lines()
        first = "unknown command-line option: -y3"
        second = "unknown command-line option: stray"
        self.assertIn(first, lines, harness.describe(r))
        self.assertIn(second, lines, harness.describe(r))
        self.assertLess(lines.index(first), lines.index(second))

    def test_read_only_tree_writes_only_the_home_directory(self):
        tree = self.dirs.tree()
        home = self.dirs.home()
        harness.makereadonly(tree)
        before = harness.listfiles(tree)
        self.run_ok("writecfg; quit", home, cwd=tree)
        self.assertEqual(harness.listfiles(tree), before)
        written = harness.listfiles(home)
        self.assertIn("config.cfg", written)
        self.assertIn("init.cfg", written)
        self.assertFalse([n for n in written if n.endswith(".tmp")], written)


if __name__ == "__main__":
    unittest.main()
