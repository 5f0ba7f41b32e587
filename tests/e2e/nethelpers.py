"""Processes and sockets for the network tests: free ports and loopback addresses, a dedicated server,
clients driven step by step, the master server from KM_MASTER and a scriptable fake master.

The game module listens on fixed ports (GAMEPORT, INFOPORT) and masters always listen on port 80, so
tests that run in parallel keep apart by address: each takes its own address in 127.0.0.0/8, checked
free for the ports it needs, binds the dedicated server there with -i and the master too.
"""

import os
import random
import re
import signal
import socket
import struct
import subprocess
import threading
import time

import harness

GAMEPORT = 28701
INFOPORT = 28702
MASTERPORT = 80
MASTER = os.environ.get("KM_MASTER", "")
# A deadline for one thing to happen, generous enough for a sanitized build on a busy machine.
DEADLINE = 60


def _bindable(host, port, kind):
    s = socket.socket(socket.AF_INET, kind)
    try:
        if kind == socket.SOCK_STREAM:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def freeport(kind=socket.SOCK_DGRAM, host="127.0.0.1"):
    """A port on host that nothing holds now (the kernel picks it)."""
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind((host, 0))
        return s.getsockname()[1]
    finally:
        s.close()


def freeudpport(host="127.0.0.1"):
    return freeport(socket.SOCK_DGRAM, host)


def freetcpport(host="127.0.0.1"):
    return freeport(socket.SOCK_STREAM, host)


_taken = set()


def loopbackaddress(udp=(GAMEPORT, INFOPORT), tcp=(MASTERPORT,)):
    """An address in 127.0.0.0/8 (never 127.0.0.1, where clients' traffic comes from) on which the given
    UDP and TCP ports are free, different from every address handed out before in this process."""
    rng = random.Random()
    for _ in range(1000):
        addr = "127.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(0, 256), rng.randrange(2, 255))
        if addr in _taken:
            continue
        if all(_bindable(addr, p, socket.SOCK_DGRAM) for p in udp) and \
                all(_bindable(addr, p, socket.SOCK_STREAM) for p in tcp):
            _taken.add(addr)
            return addr
    raise RuntimeError("no free loopback address for UDP %s and TCP %s" % (udp, tcp))


# Waiting for output.

def output(prog):
    with prog.changed:
        return "".join(prog.out)


def waitmatch(prog, pattern, deadline=DEADLINE, count=1):
    """Waits until the program's standard output holds count matches of the regular expression (searched
    in the whole text, so it may span lines); returns the last match, or None when the deadline passes
    or the program ends first."""
    rx = re.compile(pattern, re.M)
    end = time.monotonic() + deadline
    with prog.changed:
        while True:
            found = list(rx.finditer("".join(prog.out)))
            if len(found) >= count:
                return found[count - 1]
            left = end - time.monotonic()
            if left <= 0 or (prog.proc.poll() is not None and not any(t.is_alive() for t in prog.readers)):
                return None
            prog.changed.wait(min(left, 0.5))


def linecount(prog, line):
    return sum(1 for l in prog.lines() if l.strip() == line)


def describerunning(prog):
    with prog.changed:
        return "running=%s\n--- stdout\n%s--- stderr\n%s" % (prog.proc.poll() is None, "".join(prog.out),
                                                             "".join(prog.err))


def sanitizerreport(text):
    """The first line of a sanitizer report in text, or None."""
    for l in text.splitlines():
        if "ERROR: AddressSanitizer" in l or "runtime error:" in l or "ERROR: LeakSanitizer" in l:
            return l
    return None


# The dedicated server.

class Server:
    """A dedicated server (-d) started by startserver(); stop() ends it like a user would."""

    def __init__(self, test, prog, address):
        self.test = test
        self.prog = prog
        self.address = address
        self.result = None

    def waitfor(self, line, count=1, deadline=DEADLINE):
        if not self.prog.waitfor(line, count, deadline=deadline):
            self.fail("the server printed no %r (x%d)" % (line, count))

    def waitmatch(self, pattern, deadline=DEADLINE, count=1):
        m = waitmatch(self.prog, pattern, deadline, count)
        if not m:
            self.fail("the server printed nothing matching %r (x%d)" % (pattern, count))
        return m

    def running(self):
        return self.prog.proc.poll() is None

    def fail(self, why):
        text = describerunning(self.prog)
        self.prog.kill()
        self.test.fail("%s\n%s" % (why, text))

    def stop(self, sig=signal.SIGINT, deadline=DEADLINE):
        """Sends sig to the server alone (not its group, as a terminal's Ctrl-C would reach only it here),
        checks that it exits with code 0 and returns its Result."""
        if self.result:
            return self.result
        if self.prog.proc.poll() is None:
            self.prog.proc.send_signal(sig)
        self.result = self.prog.finish(deadline)
        self.test.assertFalse(self.result.timedout, "the server did not end on %s\n%s" % (
            signal.Signals(sig).name, harness.describe(self.result)))
        self.test.assertEqual(self.result.code, 0, "the server's exit on %s\n%s" % (
            signal.Signals(sig).name, harness.describe(self.result)))
        report = sanitizerreport(self.result.stderr)
        self.test.assertIsNone(report, harness.describe(self.result))
        return self.result


def startserver(test, home=None, address=None, clientlimit=None, master=None, upload=None, extra=()):
    """Starts `kestrelmoor -d` bound to address (a fresh loopback address when none) with the given
    options, waits for its start-up lines and returns a Server that is stopped when the test ends.
    master is host/path; without one a bare -m names no master, so nothing is registered."""
    address = address or loopbackaddress()
    args = ["-d", "-i" + address, "-m" + (master or "")]
    if clientlimit is not None:
        args.append("-c%d" % clientlimit)
    if upload is not None:
        args.append("-u%d" % upload)
    args += list(extra)
    prog = harness.start(args, home or test.dirs.home(), window=False)
    server = Server(test, prog, address)
    test.addCleanup(prog.kill)
    server.waitfor("dedicated server started, waiting for clients...")
    server.waitfor("Ctrl-C to exit")
    return server


# Clients.

class Client:
    """A windowed client whose script polls a command file in its home directory, so the test can make
    it act when the test is ready: step() hands it commands that run exactly once."""

    POLL = "kmnetcmd.cfg"

    def __init__(self, test, prog, home):
        self.test = test
        self.prog = prog
        self.home = home
        self.steps = 0
        self.result = None

    def step(self, commands):
        """Has the client run the commands once, from its frame loop."""
        self.steps += 1
        text = "if (< $kmnetstep %d) [kmnetstep = %d; %s]\n" % (self.steps, self.steps, commands)
        path = os.path.join(self.home, self.POLL)
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)

    def waitfor(self, line, count=1, deadline=DEADLINE):
        if not self.prog.waitfor(line, count, deadline=deadline):
            self.fail("the client printed no %r (x%d)" % (line, count))

    def waitmatch(self, pattern, deadline=DEADLINE, count=1):
        m = waitmatch(self.prog, pattern, deadline, count)
        if not m:
            self.fail("the client printed nothing matching %r (x%d)" % (pattern, count))
        return m

    def lines(self):
        return self.prog.lines()

    def waitconnected(self, deadline=DEADLINE):
        """Waits for the end of a connection attempt and checks that it connected."""
        m = self.waitmatch(r"^(connected to server|could not connect to server|could not resolve server .*)$", deadline)
        if m.group(1) != "connected to server":
            self.fail("the client did not connect: %r" % m.group(1))

    def fail(self, why):
        text = describerunning(self.prog)
        self.prog.kill()
        self.test.fail("%s\n%s" % (why, text))

    def quit(self, deadline=DEADLINE):
        """Has the client quit and checks that it exits with code 0; returns its Result."""
        if self.result:
            return self.result
        self.step("quit")
        self.result = self.prog.finish(deadline)
        self.test.assertFalse(self.result.timedout, "the client did not quit\n" + harness.describe(self.result))
        self.test.assertEqual(self.result.code, 0, harness.describe(self.result))
        report = sanitizerreport(self.result.stderr)
        self.test.assertIsNone(report, harness.describe(self.result))
        return self.result


def privatedisplay(test):
    """An X server of the test's own (Xvfb on a display number it picks itself), stopped when the test
    ends. A client grabs the pointer while it runs and a second client's grab waits until the first has
    gone, so clients that run side by side, here or in other tests, need displays of their own."""
    try:
        display, stop = harness.startxvfb("800x600x24")
    except RuntimeError as e:
        test.fail(str(e))
    test.addCleanup(stop)
    return display


def startclient(test, script="", home=None, master=None, extra=()):
    """Starts a client with its own home and X server running script, then polling its command file
    every few frames; waits until it polls and returns a Client that is killed when the test ends
    (unless it quit). Without a master the client names none (a bare -m)."""
    home = home or test.dirs.home()
    with open(os.path.join(home, Client.POLL), "w") as f:
        f.write("// nothing to do yet\n")
    poll = "kmnetstep = 0; alias kmnetpoll [exec %s; sleep 20 kmnetpoll]; sleep 1 [echo kmnet polling; kmnetpoll]" \
        % Client.POLL
    args = ["-m" + (master or "")] + list(extra)
    args.append("-x" + poll + ("; " + script if script else ""))
    env = {"DISPLAY": privatedisplay(test), "XAUTHORITY": ""}
    prog = harness.start(args, home, env=env)
    client = Client(test, prog, home)
    test.addCleanup(prog.kill)
    client.waitfor("kmnet polling")
    return client


# Info-port datagrams.

def packint(n):
    """The compressed signed integer of the packet coding."""
    if -126 <= n <= 127:
        return struct.pack("<b", n)
    if -32768 <= n <= 32767:
        return b"\x80" + struct.pack("<h", n)
    return b"\x81" + struct.pack("<i", n)


class Reader:
    """Reads the packet coding from bytes; past the end it yields zeros and sets overflow."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.overflow = False

    def byte(self):
        if self.pos >= len(self.data):
            self.overflow = True
            return 0
        b = self.data[self.pos]
        self.pos += 1
        return b

    def int(self):
        c = struct.unpack("<b", bytes([self.byte()]))[0]
        if c == -128:
            return struct.unpack("<h", bytes([self.byte(), self.byte()]))[0]
        if c == -127:
            return struct.unpack("<i", bytes([self.byte() for _ in range(4)]))[0]
        return c

    def text(self, limit=5000):
        out = bytearray()
        while len(out) < limit:
            c = self.int()
            if c == 0 or self.overflow:
                break
            out.append(c & 0xFF)
        return bytes(out)

    def done(self):
        return self.pos == len(self.data)


def infoquery(address, request, deadline=20, port=INFOPORT, sock=None, resend=0.5):
    """Sends request to the info port and returns the first reply from that address, sending again every
    resend seconds (datagrams may be lost, and a server may hold back replies to a busy sender);
    None when the deadline passes."""
    own = sock is None
    if own:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
    try:
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            sock.sendto(request, (address, port))
            stop = min(end, time.monotonic() + resend)
            while True:
                left = stop - time.monotonic()
                if left <= 0:
                    break
                sock.settimeout(left)
                try:
                    data, sender = sock.recvfrom(65536)
                except socket.timeout:
                    break
                if sender == (address, port):
                    return data
        return None
    finally:
        if own:
            sock.close()


# Masters.

class Master:
    """The master server from KM_MASTER, listening on address port 80."""

    def __init__(self, prog, address):
        self.prog = prog
        self.address = address


def waitlistening(address, port=MASTERPORT, deadline=DEADLINE, prog=None):
    """Waits until a TCP connect to address:port succeeds; False at the deadline or when prog ends."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if prog is not None and prog.proc.poll() is not None:
            return False
        try:
            with socket.create_connection((address, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def startmaster(test, address=None, args=None):
    """Starts KM_MASTER on address (a fresh loopback address when none) and waits until it accepts
    connections; the master is ended with SIGTERM when the test ends."""
    if not MASTER:
        test.fail("KM_MASTER is not set: the master server tool is not built")
    address = address or loopbackaddress(udp=(), tcp=(MASTERPORT,))
    cmd = [MASTER] + (list(args) if args is not None else [address])
    env = harness.programenv()
    proc = subprocess.Popen(cmd, cwd=test.dirs.make("kmmaster"), env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
    prog = harness.Running(proc)

    def stop():
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        prog.finish(20)
    test.addCleanup(stop)
    if not waitlistening(address, prog=prog):
        text = describerunning(prog)
        prog.kill()
        test.fail("the master did not listen on %s:%d\n%s" % (address, MASTERPORT, text))
    return Master(prog, address)


class FakeMaster:
    """A tiny HTTP/1.0 responder on address port 80, run by the test: it answers every request whose
    path starts with a key of replies with that reply's body, or bodies in turn (a 404 page otherwise),
    and keeps each request's text and sender."""

    def __init__(self, address, replies):
        self.address = address
        self.replies = replies
        self.requests = []
        self.changed = threading.Condition()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, MASTERPORT))
        self.sock.listen(16)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, sender = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                data = b""
                try:
                    # The request ends with an empty line; its lines end in a single newline.
                    while b"\n\n" not in data and b"\r\n\r\n" not in data and len(data) < 65536:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                except OSError:
                    pass
                text = data.decode("latin-1")
                path = text.split(" ")[1] if text.startswith("GET ") and " " in text[4:] else ""
                body = None
                for prefix, reply in self.replies.items():
                    if path.startswith(prefix):
                        # A list of bodies is answered in turn, its last one from then on.
                        body = (reply.pop(0) if len(reply) > 1 else reply[0]) if isinstance(reply, list) else reply
                        break
                if body is None:
                    reply = b"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>not found</html>\n"
                else:
                    reply = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body
                try:
                    conn.sendall(reply)
                except OSError:
                    pass
                with self.changed:
                    self.requests.append((text, sender))
                    self.changed.notify_all()

    def waitrequests(self, count=1, deadline=DEADLINE):
        end = time.monotonic() + deadline
        with self.changed:
            while len(self.requests) < count:
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
            return True

    def close(self):
        self.sock.close()


def startfakemaster(test, replies, address=None):
    address = address or loopbackaddress(udp=(), tcp=(MASTERPORT,))
    fake = FakeMaster(address, replies)
    test.addCleanup(fake.close)
    return fake


# Watching datagrams on the loopback device.

class LoopbackWatch:
    """Sees the UDP datagrams on the loopback device to or from one address and port (a raw packet
    socket: needs the right to open one, as root has). Each datagram is kept once as
    (source, destination, payload)."""

    def __init__(self, address, port):
        self.address = socket.inet_aton(address)
        self.port = port
        self.seen = []
        self.changed = threading.Condition()
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.bind(("lo", 0))
        self.sock.settimeout(0.5)
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.running:
            try:
                frame, info = self.sock.recvfrom(70000)
            except socket.timeout:
                continue
            except OSError:
                return
            # On the loopback device every datagram passes once outgoing and once incoming.
            if info[2] == socket.PACKET_OUTGOING:
                continue
            ip = frame[14:]
            if len(frame) < 14 + 28 or frame[12:14] != b"\x08\x00" or ip[9] != 17:
                continue
            ihl = (ip[0] & 0x0F) * 4
            src, dst = ip[12:16], ip[16:20]
            sport, dport = struct.unpack(">HH", ip[ihl:ihl + 4])
            if (dst == self.address and dport == self.port) or (src == self.address and sport == self.port):
                entry = ((socket.inet_ntoa(src), sport), (socket.inet_ntoa(dst), dport), ip[ihl + 8:])
                with self.changed:
                    self.seen.append(entry)
                    self.changed.notify_all()

    def waitfor(self, predicate, deadline=DEADLINE):
        """The first datagram seen for which predicate(source, destination, payload) holds, or None."""
        end = time.monotonic() + deadline
        with self.changed:
            while True:
                for e in self.seen:
                    if predicate(*e):
                        return e
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(min(left, 0.5))

    def close(self):
        self.running = False
        self.sock.close()


def startwatch(test, address, port):
    """A LoopbackWatch closed when the test ends; None without the right to open a raw packet socket."""
    try:
        watch = LoopbackWatch(address, port)
    except PermissionError:
        return None
    test.addCleanup(watch.close)
    return watch
