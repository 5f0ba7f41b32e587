"""The load client (tools/loadclient.cpp) driven from tests: a raw protocol client whose connections send
exactly the bytes a test gives, with every packet it receives dumped as channel + hex, and a load run
with honest and hostile connections that ends with a summary.

Also the protocol's value coding, so tests can write the bytes they expect.
"""

import os
import re
import struct
import subprocess
import time

import harness
import nethelpers as net

BUILD_DIR = os.environ.get("KM_BUILD_DIR", "")
LOADCLIENT = os.path.join(BUILD_DIR, "loadclient") if BUILD_DIR else ""


def packint(n):
    return net.packint(n)


def packvarint(n):
    n &= 0xFFFFFFFF
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n and len(out) < 3:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def packtext(s):
    return b"".join(packint(c) for c in s.encode("latin-1")) + b"\x00"


def ints(*values):
    return b"".join(packint(v) for v in values)


def position(cn, x, y, z, state=0, yaw=0, flags=1):
    """A position record as a client sends it (no fall velocity)."""
    return ints(2, cn) + packvarint(x) + packvarint(y) + packvarint(z) + packvarint(yaw) + ints(0, 0, 0, 0, 0) + \
        packvarint(flags) + packvarint(state)


def unpackvarint(r):
    n = 0
    for k in range(4):
        b = r.byte()
        n |= (b & 0x7F) << (7 * k)
        if not b & 0x80:
            break
    return n - (1 << 28) if n & (1 << 27) else n


def positions(data):
    """The client numbers of the position records in a channel-0 packet, in order."""
    r = net.Reader(data)
    out = []
    while not r.done() and not r.overflow:
        if r.int() != 2:
            raise AssertionError("not a position record: %s" % data.hex())
        out.append(r.int())
        for _ in range(4):
            unpackvarint(r)
        for _ in range(5):
            r.int()
        flags = unpackvarint(r)
        if flags & 0x20:
            r.int()
            r.int()
        if flags & 0x10:
            r.int()
        unpackvarint(r)
    return out


def relayblocks(data):
    """[(sender, bytes)] of a world update's channel-1 packet; [] for any other packet."""
    r = net.Reader(data)
    out = []
    while not r.done():
        if r.int() != 78:
            return []
        cn = r.int()
        n = unpackvarint(r)
        out.append((cn, data[r.pos:r.pos + n]))
        r.pos += n
    return out


def env():
    return harness.programenv()


class RawClient:
    """loadclient -i -d: connections opened in order (connection i is the i-th opened), commands sent one a
    line; every received packet shows as a "recv I CH HEX" line."""

    def __init__(self, test, address, extra=()):
        if not LOADCLIENT or not os.path.exists(LOADCLIENT):
            test.fail("the load client is not built (KM_BUILD_DIR=%r)" % BUILD_DIR)
        self.test = test
        cmd = [LOADCLIENT, "-i", "-d", "-t0", "-a" + address] + list(extra)
        proc = subprocess.Popen(cmd, env=env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        self.prog = harness.Running(proc)
        self.marks = 0
        self.count = 0
        test.addCleanup(self.prog.kill)

    def command(self, line):
        self.prog.proc.stdin.write((line + "\n").encode())
        self.prog.proc.stdin.flush()

    def sync(self):
        """Waits until every command before this one has been carried out."""
        self.marks += 1
        self.command("mark sync %d" % self.marks)
        self.waitline("sync %d" % self.marks)

    def open(self, count=1):
        """Opens connections and waits until each has its welcome; returns their numbers."""
        first = self.count
        self.count += count
        self.command("open %d" % count)
        self.sync()
        for i in range(first, first + count):
            self.welcome(i)
        return list(range(first, first + count))

    def send(self, i, channel, data, reliable=True):
        self.command("send %d %d %s %s" % (i, channel, "r" if reliable else "u", data.hex()))

    def repeat(self, i, channel, data, interval, reliable=False):
        self.command("repeat %d %d %s %d %s" % (i, channel, "r" if reliable else "u", interval, data.hex()))

    def stop(self, i):
        self.command("stop %d" % i)

    def close(self, i):
        self.command("close %d" % i)

    def received(self, i=None, channel=None):
        """Every packet received so far, as (connection, channel, bytes)."""
        out = []
        for l in self.prog.lines():
            m = re.match(r"^recv (\d+) (\d+) ([0-9a-f]*)$", l)
            if m and (i is None or int(m.group(1)) == i) and (channel is None or int(m.group(2)) == channel):
                out.append((int(m.group(1)), int(m.group(2)), bytes.fromhex(m.group(3))))
        return out

    def waitpacket(self, i, channel, predicate, deadline=net.DEADLINE):
        """The first packet on connection i and channel for which predicate(bytes) holds."""
        end = time.monotonic() + deadline
        while True:
            for _, _, data in self.received(i, channel):
                if predicate(data):
                    return data
            if time.monotonic() > end or self.prog.proc.poll() is not None:
                self.test.fail("connection %d got no such packet on channel %d\n%s" % (
                    i, channel, net.describerunning(self.prog)))
            net.waitmatch(self.prog, r"^recv %d %d " % (i, channel), deadline=0.2,
                          count=len(self.received(i, channel)) + 1)

    def welcome(self, i):
        return self.waitpacket(i, 1, lambda d: d[:1] == b"\x00")

    def waitline(self, pattern, deadline=net.DEADLINE):
        m = net.waitmatch(self.prog, "^" + pattern + "$", deadline)
        if not m:
            self.test.fail("the load client printed no %r\n%s" % (pattern, net.describerunning(self.prog)))
        return m

    def quit(self):
        self.command("quit")
        self.prog.proc.stdin.close()
        result = self.prog.finish(net.DEADLINE)
        self.test.assertEqual(result.code, 0, harness.describe(result))
        self.test.assertIsNone(net.sanitizerreport(result.stderr), harness.describe(result))
        return result


def loadrun(test, address, clients, hostile=0, duration=10000, extra=(), deadline=None):
    """A load run to its end: its Result and summary lines."""
    if not LOADCLIENT or not os.path.exists(LOADCLIENT):
        test.fail("the load client is not built (KM_BUILD_DIR=%r)" % BUILD_DIR)
    cmd = [LOADCLIENT, "-a" + address, "-n%d" % clients, "-H%d" % hostile, "-t%d" % duration] + list(extra)
    proc = subprocess.Popen(cmd, env=env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    prog = harness.Running(proc)
    test.addCleanup(prog.kill)
    result = prog.finish(deadline or duration / 1000 + net.DEADLINE)
    test.assertFalse(result.timedout, harness.describe(result))
    test.assertEqual(result.code, 0, harness.describe(result))
    test.assertIsNone(net.sanitizerreport(result.stderr), harness.describe(result))
    return result


def summaryvalue(result, pattern):
    m = re.search("^" + pattern + "$", result.stdout, re.M)
    if not m:
        raise AssertionError("no summary line %r\n%s" % (pattern, harness.describe(result)))
    return m.groups()
