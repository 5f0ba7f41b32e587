"""The dedicated server on its own: it starts with no display, prints each line as it happens, answers
info pings (a limited number per source address) and ends with exit code 0 on SIGINT and SIGTERM.

The module's ports are fixed, so each run binds its own address in 127.0.0.0/8 with -i; a bare -m names
no master, so nothing is registered.
"""

import os
import random
import signal
import socket
import subprocess
import unittest

import harness

GAMEPORT = 28701
INFOPORT = 28702
# Replies one source address gets in a second.
INFOPERSOURCE = 5


def bindable(host, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def freeaddress():
    rng = random.Random()
    for _ in range(1000):
        addr = "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(0, 256), rng.randrange(2, 255))
        if bindable(addr, GAMEPORT) and bindable(addr, INFOPORT):
            return addr
    raise RuntimeError("no loopback address with the game and info ports free")


def startserver(address, home):
    """kestrelmoor -d with no display at all and no window options."""
    env = harness.programenv()
    env.pop("DISPLAY", None)
    env.pop("XAUTHORITY", None)
    cmd = [harness.BINARY, "-d", "-i" + address, "-m", "-q" + home]
    proc = subprocess.Popen(cmd, cwd=harness.SOURCE_DIR, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    return harness.Running(proc)


def pingsocket(source):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.settimeout(30)
    return s


class DedicatedServerTest(harness.ProgramTest):
    def startserver(self):
        if not harness.BINARY:
            self.skipTest("KM_BINARY is not set")
        address = freeaddress()
        prog = startserver(address, self.dirs.home())
        self.addCleanup(prog.kill)
        # Both lines arrive while the server runs: its output is flushed line by line.
        self.waitfor(prog, "dedicated server started, waiting for clients...")
        self.waitfor(prog, "Ctrl-C to exit")
        return prog, address

    def stopwith(self, prog, sig):
        os.kill(prog.proc.pid, sig)
        result = prog.finish(deadline=60)
        self.assertFalse(result.timedout, harness.describe(result))
        self.assertEqual(result.code, 0, harness.describe(result))
        self.assertNotIn("ERROR: AddressSanitizer", result.stderr)
        self.assertNotIn("runtime error:", result.stderr)
        return result

    def test_info_ping_and_sigint(self):
        prog, address = self.startserver()
        s = pingsocket("127.0.0.1")
        self.addCleanup(s.close)
        # The browser's ping: the sender's clock as one compressed integer.
        for request in (b"\x05", bytes(range(1, 11)), b"\x80\x10\x27"):
            s.sendto(request, (address, INFOPORT))
            reply, sender = s.recvfrom(6000)
            self.assertEqual(sender, (address, INFOPORT))
            self.assertEqual(reply[:len(request)], request)
        result = self.stopwith(prog, signal.SIGINT)
        self.assertIn("Ctrl-C to exit", result.lines())

    def test_replies_are_limited_per_source_and_sigterm(self):
        prog, address = self.startserver()
        flood = pingsocket("127.0.0.2")
        self.addCleanup(flood.close)
        for i in range(40):
            flood.sendto(bytes([i + 1]), (address, INFOPORT))
        # A ping from another address is answered after the flood was read, so every reply the flood
        # will ever get has been sent when this one arrives.
        marker = pingsocket("127.0.0.3")
        self.addCleanup(marker.close)
        marker.sendto(b"\x07", (address, INFOPORT))
        reply, _ = marker.recvfrom(6000)
        self.assertEqual(reply[:1], b"\x07")
        flood.setblocking(False)
        answered = []
        while True:
            try:
                answered.append(flood.recvfrom(6000)[0][0])
            except BlockingIOError:
                break
        # Reading the flood may straddle one second boundary, never more.
        self.assertGreaterEqual(len(answered), INFOPERSOURCE)
        self.assertLessEqual(len(answered), 2 * INFOPERSOURCE)
        self.assertEqual(answered[:INFOPERSOURCE], list(range(1, INFOPERSOURCE + 1)))
        self.stopwith(prog, signal.SIGTERM)

    def test_taken_ports_are_fatal(self):
        if not harness.BINARY:
            self.skipTest("KM_BINARY is not set")
        for port, message in ((GAMEPORT, "could not create server host"),
                              (INFOPORT, "could not create server info socket")):
            address = freeaddress()
            holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            holder.bind((address, port))
            try:
                result = startserver(address, self.dirs.home()).finish(deadline=60)
            finally:
                holder.close()
            self.assertEqual(result.code, 1, harness.describe(result))
            self.assertIn(message, result.lines(), harness.describe(result))
            self.assertNotIn("Ctrl-C to exit", result.lines())


if __name__ == "__main__":
    unittest.main()
