#!/usr/bin/env python3
"""Whole-program load benchmark of the shooter's dedicated server: one `kestrelmoor -d` on a loopback
address, first idle, then with the load client's connections sending positions every 33 ms, chat and
shots. Prints the server's CPU time per second in each phase (from /proc/<pid>/stat), their ratio, the
bytes each client got and sent per second and the largest interval between world updates a client saw.

    bench/serverload.py [--clients 128] [--seconds 60] [--idle 10] [--build build/release]

It runs on demand, never in CI, and asserts nothing: the goal it prints (a quarter of one core at 128
clients) is read off, not checked.
"""

import argparse
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GAMEPORT, INFOPORT = 28701, 28702
TICKS = os.sysconf("SC_CLK_TCK")


def cputicks(pid):
    """utime + stime of a process, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def freeaddress():
    """A loopback address other than 127.0.0.1 with the game and info ports free."""
    rng = random.Random()
    for _ in range(1000):
        addr = "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(0, 256), rng.randrange(2, 255))
        ok = True
        for port in (GAMEPORT, INFOPORT):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                s.bind((addr, port))
            except OSError:
                ok = False
            finally:
                s.close()
        if ok:
            return addr
    sys.exit("no free loopback address")


class Lines:
    """Collects a process's output lines as they come."""

    def __init__(self, stream):
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.changed.notify_all()

    def wait(self, pattern, deadline):
        rx = re.compile(pattern)
        end = time.monotonic() + deadline
        with self.changed:
            while True:
                for l in self.lines:
                    m = rx.search(l)
                    if m:
                        return m
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(min(left, 0.5))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--clients", type=int, default=128)
    ap.add_argument("--seconds", type=float, default=60, help="length of the loaded phase")
    ap.add_argument("--idle", type=float, default=10, help="length of the idle phase")
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    binary = os.path.join(args.build, "kestrelmoor")
    loadclient = os.path.join(args.build, "loadclient")
    for path in (binary, loadclient):
        if not os.access(path, os.X_OK):
            sys.exit("%s is not built (scripts/build release)" % path)

    address = freeaddress()
    home = tempfile.mkdtemp(prefix="kmbench")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["SDL_AUDIODRIVER"] = "dummy"
    server = subprocess.Popen([binary, "-d", "-i" + address, "-m", "-c%d" % args.clients, "-q" + home], cwd=ROOT,
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = Lines(server.stdout)
    try:
        if not out.wait(r"^Ctrl-C to exit$", 60):
            sys.exit("the server did not start:\n" + "\n".join(out.lines))

        # Idle: the same server with nobody on it.
        t0, c0 = time.monotonic(), cputicks(server.pid)
        time.sleep(args.idle)
        idlecpu = (cputicks(server.pid) - c0) / TICKS / (time.monotonic() - t0)

        load = subprocess.Popen([loadclient, "-a" + address, "-n%d" % args.clients, "-s%d" % args.seed,
                                 "-t%d" % int((args.seconds + 30) * 1000)],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lout = Lines(load.stdout)
        # Connecting takes a while (a few at a time); the measured phase starts once all are in.
        if not lout.wait(r"^all \d+ connected$", 60):
            load.kill()
            sys.exit("the clients did not all connect:\n" + "\n".join(lout.lines[-20:]))
        t0, c0 = time.monotonic(), cputicks(server.pid)
        time.sleep(args.seconds)
        loadcpu = (cputicks(server.pid) - c0) / TICKS / (time.monotonic() - t0)
        load.terminate()
        load.wait(60)
        if load.returncode != 0:
            print("the load client ended with %s" % load.returncode)
    finally:
        if server.poll() is None:
            server.terminate()
        server.wait(60)

    summary = lout.wait(r"^steady for (\d+) ms: per connection per second (\d+) bytes in, (\d+) bytes out$", 5)
    gap = lout.wait(r"^largest gap between world updates: (\d+) ms$", 5)
    honest = lout.wait(r"^honest still connected: (\d+)/(\d+)$", 5)
    print("server CPU idle:   %7.1f ms per second" % (idlecpu * 1000))
    print("server CPU loaded: %7.1f ms per second with %d clients (%.1f%% of one core)" % (
        loadcpu * 1000, args.clients, loadcpu * 100))
    if idlecpu > 0:
        print("loaded / idle:     %7.1f" % (loadcpu / idlecpu))
    if summary:
        print("per client per second: %s bytes received, %s bytes sent" % (summary.group(2), summary.group(3)))
    if gap:
        print("largest world update interval seen by a client: %s ms" % gap.group(1))
    if honest:
        print("clients still connected at the end: %s/%s" % honest.groups())
    if args.clients >= 128:
        print("goal: at most 25%% of one core at 128 clients: %s" % ("met" if loadcpu <= 0.25 else "not met"))
    else:
        print("goal: judged at 128 clients only")


if __name__ == "__main__":
    main()
