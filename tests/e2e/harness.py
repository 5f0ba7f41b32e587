"""Runs the real program for end-to-end tests.

The binary comes from KM_BINARY and runs from KM_SOURCE_DIR (where data/ is) unless a test gives
another working directory. Every run is windowed and small, has a home directory of its own, uses
Mesa's software renderer and SDL's dummy audio, and is killed when its deadline passes. Windowed runs
use an X server of the test process's own (see owndisplay) unless a test names one.
"""

import atexit
import os
import shutil
import signal
import subprocess
import unittest
import tempfile
import time
from dataclasses import dataclass

BINARY = os.environ.get("KM_BINARY", "")
SOURCE_DIR = os.environ.get("KM_SOURCE_DIR", os.getcwd())
DEFAULT_DEADLINE = 120
# Where runs start when a test gives no working directory; startinemptyworld() changes it.
DEFAULT_CWD = None
# Leaks of system libraries that the sanitized program's leak check leaves out.
LSAN_SUPPRESSIONS = os.path.join(SOURCE_DIR, "tests", "lsan.supp")
# The default map the game starts on.
STARTMAPFILES = ("packages/base/kestrelmoor.ogz", "packages/base/kestrelmoor.cfg")


@dataclass
class Result:
    code: int
    stdout: str
    stderr: str
    timedout: bool = False

    def lines(self):
        return self.stdout.splitlines()


def programenv(extra=None):
    env = dict(os.environ)
    env["LIBGL_ALWAYS_SOFTWARE"] = "1"
    env["SDL_AUDIODRIVER"] = "dummy"
    env["KM_MESSAGEBOX"] = "0"
    # Leak checking stays on; what system libraries keep is suppressed by library name.
    lsan = env.get("LSAN_OPTIONS", "")
    if "suppressions=" not in lsan:
        env["LSAN_OPTIONS"] = ":".join(o for o in ["suppressions=" + LSAN_SUPPRESSIONS, lsan] if o)
    if extra:
        env.update(extra)
    return env


def startxvfb(screen="1280x1024x24"):
    """Starts Xvfb on a display number it picks itself; returns the display and a function that stops it.
    -noreset keeps it up when SDL's probe connection closes."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-noreset", "-nolisten", "tcp"],
                            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    os.close(w)

    def stop():
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        proc.stderr.close()
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                break
            number += c
    if not number.strip().isdigit():
        proc.kill()
        proc.wait()
        why = proc.stderr.read().decode("utf-8", "replace")
        proc.stderr.close()
        raise RuntimeError("Xvfb did not start: " + why)
    return ":" + number.decode().strip(), stop


_owndisplay = None


def owndisplay():
    """The X server of this test process, started at its first windowed run and stopped when the process
    ends; DISPLAY names it from then on, for xdotool too. A running program holds the pointer grab and
    another's grab waits until it has gone, so on one server shared by the test files that run side by
    side, their programs would queue for the grab, past their deadlines on a busy machine."""
    global _owndisplay
    if _owndisplay is None:
        _owndisplay, stop = startxvfb()
        atexit.register(stop)
        os.environ["DISPLAY"] = _owndisplay
        os.environ["XAUTHORITY"] = ""
    return _owndisplay


def spawn(args, home, cwd, env, window):
    """Starts the program with -t -w640 -h480 -q<home> (as asked) and args, output piped."""
    if not BINARY:
        raise RuntimeError("KM_BINARY is not set")
    if window and not (env and "DISPLAY" in env):
        owndisplay()
    cmd = [BINARY]
    if window:
        cmd += ["-t", "-w640", "-h480"]
    if home is not None:
        cmd.append("-q" + home)
    cmd += list(args)
    return subprocess.Popen(cmd, cwd=cwd or DEFAULT_CWD or SOURCE_DIR, env=programenv(env), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)


_emptyworlddirs = None


def startinemptyworld():
    """Runs of this test module without a working directory of their own start in the empty world: from
    a copy of the run-time tree without the default map, so the start map is not found."""
    global DEFAULT_CWD, _emptyworlddirs
    if DEFAULT_CWD:
        return
    _emptyworlddirs = TempDirs()
    atexit.register(_emptyworlddirs.cleanup)
    DEFAULT_CWD = _emptyworlddirs.tree(without=STARTMAPFILES)


def run(args, home, cwd=None, deadline=DEFAULT_DEADLINE, env=None, window=True):
    """Runs the program with -t -w640 -h480 -q<home> and args; returns a Result."""
    proc = spawn(args, home, cwd, env, window)
    try:
        out, err = proc.communicate(timeout=deadline)
        timedout = False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        timedout = True
    return Result(proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), timedout)


def describe(result):
    """Everything a failed assertion should show about a run."""
    return "exit %s%s\n--- stdout\n%s--- stderr\n%s" % (
        result.code, " (deadline passed)" if result.timedout else "", result.stdout, result.stderr)


class TempDirs:
    """Temporary directories that are removed together; use as a context or call cleanup()."""

    def __init__(self):
        self.dirs = []

    def make(self, prefix="km"):
        d = tempfile.mkdtemp(prefix=prefix + "-")
        self.dirs.append(d)
        return d

    def home(self):
        return self.make("kmhome")

    def tree(self, without=()):
        """A copy of the run-time tree (data/ and packages/) leaving out the given relative paths."""
        root = self.make("kmtree")
        for sub in ("data", "packages"):
            src = os.path.join(SOURCE_DIR, sub)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(root, sub))
        for rel in without:
            path = os.path.join(root, rel)
            if os.path.exists(path):
                os.remove(path)
        return root

    def cleanup(self):
        for d in self.dirs:
            # A read-only tree must be writable again before it can be removed.
            for path, dirnames, _ in os.walk(d):
                os.chmod(path, 0o755)
                for n in dirnames:
                    os.chmod(os.path.join(path, n), 0o755)
            shutil.rmtree(d, ignore_errors=True)
        self.dirs = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


def listfiles(root):
    """Every file and directory under root with its size and modification time."""
    found = {}
    for path, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            full = os.path.join(path, n)
            st = os.lstat(full)
            found[os.path.relpath(full, root)] = (st.st_size, st.st_mtime_ns)
    return found


def makereadonly(root):
    for path, dirnames, filenames in os.walk(root):
        for n in filenames:
            os.chmod(os.path.join(path, n), 0o444)
    for path, dirnames, _ in os.walk(root, topdown=False):
        for n in dirnames:
            os.chmod(os.path.join(path, n), 0o555)
    os.chmod(root, 0o555)


class Running:
    """A program started by start(): its output is collected as it comes, so a test can wait for a
    line it printed before acting on the program."""

    def __init__(self, proc):
        import threading
        self.proc = proc
        self.out = []
        self.err = []
        self.changed = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(proc.stdout, self.out), daemon=True),
                        threading.Thread(target=self._read, args=(proc.stderr, self.err), daemon=True)]
        for t in self.readers:
            t.start()

    def _read(self, stream, into):
        for raw in iter(stream.readline, b""):
            with self.changed:
                into.append(raw.decode("utf-8", "replace"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def lines(self):
        with self.changed:
            return [l.rstrip("\n") for l in self.out]

    def waitfor(self, line, count=1, deadline=60):
        """Waits until the program has printed line (exactly, after stripping) count times; False when
        the deadline passes or the program ends first."""
        import time
        end = time.monotonic() + deadline
        with self.changed:
            while True:
                if sum(1 for l in self.out if l.strip() == line) >= count:
                    return True
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not any(t.is_alive() for t in self.readers)):
                    return False
                self.changed.wait(min(left, 0.5))

    def finish(self, deadline=DEFAULT_DEADLINE):
        """Waits for the program to end (killing it at the deadline) and returns its Result."""
        try:
            self.proc.wait(timeout=deadline)
            timedout = False
        except subprocess.TimeoutExpired:
            self.kill()
            timedout = True
        self._close()
        with self.changed:
            return Result(self.proc.returncode, "".join(self.out), "".join(self.err), timedout)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self._close()

    def _close(self):
        for t in self.readers:
            t.join(10)
        for stream in (self.proc.stdout, self.proc.stderr):
            if not stream.closed:
                stream.close()


def start(args, home, cwd=None, env=None, window=True):
    """Starts the program like run() but returns at once with a Running."""
    proc = spawn(args, home, cwd, env, window)
    return Running(proc)


# A start-up script step that takes the map's particle emitters out (through edit mode and back),
# holds the lawn still and lays the water flat, for tests that compare screenshots taken apart in
# time: fire, sparks, waving grass and ripples move between them.
NOEFFECTS = "edittoggle; entselect [strcmp (at (entget) 0) particles]; delent; edittoggle; grassanimdist 0; vertwater 0"

XDOTOOL = shutil.which("xdotool")


def xdotool(*args):
    subprocess.run([XDOTOOL] + list(args), check=True, timeout=30, stdout=subprocess.DEVNULL)


def findwindow(pid, deadline=30):
    """Our window, told apart by the program's pid from other tests' windows of the same name on this
    server; None when it cannot be found. A search fails outright when a window vanishes under it,
    so it is tried again."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        r = subprocess.run([XDOTOOL, "search", "--all", "--pid", str(pid), "--name", "Kestrel Moor"], capture_output=True,
                           text=True, timeout=30)
        ids = r.stdout.split()
        if r.returncode == 0 and ids:
            return ids[0]
        time.sleep(0.2)
    return None


def readbmp(path):
    """Width, height and rows (top first) of (r, g, b) tuples of an uncompressed 24- or 32-bit BMP."""
    import struct
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("%s is not a BMP file" % path)
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bpp = struct.unpack_from("<iiHH", data, 18)
    if bpp not in (24, 32):
        raise ValueError("%d bits per pixel" % bpp)
    step = bpp // 8
    stride = (width * step + 3) & ~3
    rows = []
    for y in range(abs(height)):
        src = abs(height) - 1 - y if height > 0 else y
        start = offset + src * stride
        row = data[start:start + width * step]
        rows.append([(row[i + 2], row[i + 1], row[i]) for i in range(0, width * step, step)])
    return width, abs(height), rows


def differentpixels(a, b, box, by=40):
    """How many pixels of box (x1, y1, x2, y2) differ by more than by in a channel between two
    screenshots' rows."""
    x1, y1, x2, y2 = box
    n = 0
    for y in range(y1, y2):
        ra, rb = a[y], b[y]
        for x in range(x1, x2):
            p, q = ra[x], rb[x]
            if abs(p[0] - q[0]) > by or abs(p[1] - q[1]) > by or abs(p[2] - q[2]) > by:
                n += 1
    return n


# Rendering paths: a label, the environment and the arguments that select each.
RENDERPATHS = [
    ("high-level shaders", {}, []),
    ("assembly programs", {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_fragment_shader"}, []),
    ("fixed function", {}, ["-f0"]),
]


class ProgramTest(unittest.TestCase):
    """A test case with temporary directories and a deadline-bound wait for a running program's output."""

    def setUp(self):
        self.dirs = TempDirs()
        self.addCleanup(self.dirs.cleanup)

    def waitfor(self, prog, line, count=1, deadline=60):
        if not prog.waitfor(line, count, deadline=deadline):
            prog.kill()
            self.fail("no %r (x%d)\n%s" % (line, count, describe(prog.finish())))

    def shotsfromstart(self, steps, args=(), env=None):
        """Runs the default map from the player start with the effects still and the console hidden, and
        for each (name, script step) in turn runs the step, lets the picture follow (the first waits for
        the world to settle) and takes the screenshot name.bmp. Returns the pictures by name and the
        run's description."""
        home = self.dirs.home()
        body = "echo shots taken; quit"
        for k in reversed(range(len(steps))):
            step = steps[k + 1][1] if k + 1 < len(steps) else ""
            body = "screenshot %s.bmp; %ssleep 100 [%s]" % (steps[k][0], step + "; " if step else "", body)
        first = steps[0][1] + "; " if steps[0][1] else ""
        body = NOEFFECTS + "; consize 0; cleargui; " + first + "sleep 1500 [" + body + "]"
        r = run(list(args) + ["-x" + body], home, env=env)
        out = describe(r)
        self.assertEqual(r.code, 0, out)
        self.assertIn("shots taken", r.lines(), out)
        for bad in ("could not", "not loading", "unknown command"):
            self.assertNotIn(bad, r.stdout, out)
        shots = {}
        for name, _ in steps:
            _, _, shots[name] = readbmp(os.path.join(home, name + ".bmp"))
        return shots, out
