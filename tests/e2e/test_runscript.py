"""scripts/run gives the program a home directory in the user's own home unless -q names one."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

STUB = """#!/usr/bin/env bash
printf '%s\\n' "$@" > "$(dirname "$0")/args"
"""


class RunScriptTest(unittest.TestCase):
    """Runs a copy of scripts/run in a small tree whose set-up steps do nothing and whose program only
    records its arguments, so no packages are installed and nothing is built."""

    def setUp(self):
        self.dirs = harness.TempDirs()
        self.addCleanup(self.dirs.cleanup)
        self.tree = self.dirs.make("kmruntree")
        self.home = self.dirs.make("kmuser")
        os.makedirs(os.path.join(self.tree, "scripts"))
        shutil.copy(os.path.join(harness.SOURCE_DIR, "scripts", "run"), os.path.join(self.tree, "scripts", "run"))
        for step in ("deps", "build"):
            self.writescript(os.path.join("scripts", step), "#!/usr/bin/env bash\n")
        self.writescript(os.path.join("build", "release", "kestrelmoor"), STUB)

    def writescript(self, rel, text):
        path = os.path.join(self.tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)

    def run_script(self, *args):
        env = dict(os.environ, HOME=self.home)
        r = subprocess.run([os.path.join(self.tree, "scripts", "run")] + list(args), env=env, cwd=self.dirs.make("kmcwd"),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(os.path.join(self.tree, "build", "release", "args")) as f:
            return f.read().splitlines()

    def test_home_directory_in_the_users_home_unless_given(self):
        gamehome = os.path.join(self.home, ".kestrelmoor")
        cases = [
            ((), ["-q" + gamehome]),
            (("-t", "-w800"), ["-q" + gamehome, "-t", "-w800"]),
            (("-t", "-q/tmp/elsewhere"), ["-t", "-q/tmp/elsewhere"]),
        ]
        for args, expected in cases:
            self.assertEqual(self.run_script(*args), expected, args)
        self.assertTrue(os.path.isdir(gamehome))


if __name__ == "__main__":
    unittest.main()
