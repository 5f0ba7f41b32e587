"""A dedicated server and clients over real ENet on loopback: connecting, the status line, the client
limit, the info port's replies, and hostile datagrams that must change nothing."""

import os
import random
import signal
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import nethelpers as net  # noqa: E402

# Clients reach a server on another loopback address from 127.0.0.1.
CLIENTHOST = "127.0.0.1"
STATUS = r"^status: %d remote clients, \d+\.\d send, \d+\.\d rec \(K/sec\)$"
FULL = "server FULL (maxclients)"


class NetworkTest(harness.ProgramTest):
    @classmethod
    def setUpClass(cls):
        harness.startinemptyworld()

    def connectclient(self, server, script=""):
        c = net.startclient(self, ("connect %s; " % server.address) + script)
        c.waitfor("attempting to connect to %s" % server.address)
        return c

    def onlyclientcomesandgoes(self, server):
        """A client connects and leaves, the server stops: that client is the only one it ever had."""
        c = self.connectclient(server)
        c.waitconnected()
        server.waitfor("client connected (%s)" % CLIENTHOST)
        c.step("disconnect")
        c.waitfor("disconnected")
        server.waitfor("disconnected client (%s)" % CLIENTHOST)
        rc = c.quit()
        rs = server.stop(signal.SIGTERM)
        self.assertNotIn("server network error", rc.stdout, harness.describe(rc))
        self.assertEqual(rs.stdout.count("client connected"), 1, harness.describe(rs))

    def test_clients_connect_are_counted_and_disconnect(self):
        server = net.startserver(self, upload=100000)
        a = self.connectclient(server)
        a.waitconnected()
        server.waitfor("client connected (%s)" % CLIENTHOST)
        b = self.connectclient(server)
        b.waitconnected()
        server.waitfor("client connected (%s)" % CLIENTHOST, count=2)
        # The first status line comes a minute after start-up, and counts both clients.
        server.waitmatch(STATUS % 2, deadline=150)
        self.assertEqual(net.waitmatch(server.prog, STATUS % 0, deadline=0), None)

        # One leaves with disconnect, waiting for the server's answer.
        a.step("disconnect")
        a.waitfor("attempting to disconnect...")
        a.waitfor("disconnected")
        server.waitfor("disconnected client (%s)" % CLIENTHOST)
        a.step("disconnect; echo kmnet second")
        a.waitfor("kmnet second")
        self.assertIn("not connected", a.lines())
        # The other quits while connected; the server sees it leave.
        rb = b.quit()
        server.waitfor("disconnected client (%s)" % CLIENTHOST, count=2)
        ra = a.quit()
        rs = server.stop(signal.SIGINT)
        for r in (ra, rb):
            self.assertNotIn("server network error", r.stdout, harness.describe(r))
            self.assertNotIn("could not connect to server", r.stdout, harness.describe(r))
        self.assertNotIn("disconnected because", rs.stdout, harness.describe(rs))
        lines = [l.strip() for l in rs.stdout.splitlines()]
        self.assertEqual(lines.count("client connected (%s)" % CLIENTHOST), 2, harness.describe(rs))
        self.assertEqual(lines.count("disconnected client (%s)" % CLIENTHOST), 2, harness.describe(rs))

    def test_client_limit_refuses_second_client_with_reason(self):
        server = net.startserver(self, clientlimit=1)
        a = self.connectclient(server)
        a.waitconnected()
        server.waitfor("client connected (%s)" % CLIENTHOST)
        b = self.connectclient(server)
        # The network host takes the client (one spare peer), then the server turns it away.
        server.waitfor("client connected (%s)" % CLIENTHOST, count=2)
        server.waitfor("client (%s) disconnected because: %s" % (CLIENTHOST, FULL))
        b.waitfor("server network error, disconnecting (%s) ..." % FULL)
        b.waitfor("disconnected")
        # The client in is still there; it leaves normally.
        a.step("disconnect")
        a.waitfor("disconnected")
        server.waitfor("disconnected client (%s)" % CLIENTHOST)
        ra, rb = a.quit(), b.quit()
        rs = server.stop(signal.SIGTERM)
        self.assertNotIn("server network error", ra.stdout, harness.describe(ra))
        self.assertEqual(rs.stdout.count("disconnected because"), 1, harness.describe(rs))

    def test_attempt_on_silent_address_gives_up(self):
        # Nothing listens there: four reminders, one every three seconds, then the attempt fails.
        address = net.loopbackaddress(tcp=())
        c = net.startclient(self, "connect %s" % address)
        c.waitfor("attempting to connect to %s" % address)
        c.waitfor("could not connect to server", deadline=90)
        c.step("disconnect; echo kmnet after")
        c.waitfor("kmnet after")
        r = c.quit()
        lines = [l.strip() for l in r.stdout.splitlines()]
        self.assertEqual(lines.count("attempting to connect..."), 4, harness.describe(r))
        self.assertLess(lines.index("attempting to connect..."), lines.index("could not connect to server"))
        self.assertNotIn("connected to server", lines, harness.describe(r))
        self.assertIn("not connected", lines, harness.describe(r))

    def test_info_port_echoes_request_then_module_reply(self):
        server = net.startserver(self)
        tails = []
        # The clock in its three compressed sizes, and a request of 10 arbitrary bytes.
        for request in (net.packint(5), net.packint(-1000), net.packint(1234567), bytes(range(200, 210))):
            reply = net.infoquery(server.address, request)
            self.assertIsNotNone(reply, "no reply to %r\n%s" % (request, net.describerunning(server.prog)))
            self.assertEqual(reply[:len(request)], request)
            tails.append(reply[len(request):])
        self.assertEqual(len(set(tails)), 1, tails)
        tail = tails[0]
        if tail:
            # players, attribute count, attributes, map, description: exactly what the reply holds.
            r = net.Reader(tail)
            players = r.int()
            count = r.int()
            self.assertTrue(0 <= count <= len(tail), tail)
            for _ in range(count):
                r.int()
            r.text()
            r.text()
            self.assertFalse(r.overflow, tail)
            self.assertTrue(r.done(), tail)
            self.assertEqual(players, 0)
        self.assertTrue(server.running())
        server.stop(signal.SIGTERM)

    def test_garbage_datagrams_change_nothing(self):
        server = net.startserver(self)
        rng = random.Random(12)
        junk = []
        for n in (0, 1, 2, 3, 4, 5, 7, 8, 12, 48, 100, 1400, 4999, 5000, 5001, 9000, 65000):
            junk.append(bytes(rng.randrange(256) for _ in range(n)))
        for _ in range(400):
            junk.append(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300))))
        junk += enetshaped(rng)
        info = [net.packint(-127)[:1], b"\x80", b"\x80\x01", b"\x81\xff\xff", b"\x00" * 4999]
        # From an address of its own: replies held back from a flooding sender must not hold back the
        # well-behaved client's below.
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sender.close)
        sender.bind((net.loopbackaddress(udp=(), tcp=()), 0))
        for data in junk:
            for port in (net.GAMEPORT, net.INFOPORT):
                try:
                    sender.sendto(data, (server.address, port))
                except OSError:
                    pass  # a datagram too large for the device
        for data in info:
            sender.sendto(data, (server.address, net.INFOPORT))
        self.assertTrue(server.running(), net.describerunning(server.prog))
        # Datagrams are read in order: an answer to this one means the junk before it was read.
        request = net.packint(77)
        reply = net.infoquery(server.address, request)
        self.assertIsNotNone(reply, net.describerunning(server.prog))
        self.onlyclientcomesandgoes(server)

    def test_abandoned_attempts_keep_no_one_out(self):
        # Each connect replaces the one before it, long before the server could answer.
        server = net.startserver(self)
        a = self.connectclient(server, "; ".join(["connect %s" % server.address] * 9))
        a.waitconnected()
        self.assertEqual(net.linecount(a.prog, "aborting connection attempt"), 9, net.describerunning(a.prog))
        b = self.connectclient(server)
        b.waitconnected()
        rb, ra = b.quit(), a.quit()
        rs = server.stop(signal.SIGTERM)
        for r in (ra, rb):
            self.assertNotIn("could not connect to server", r.stdout, harness.describe(r))
        self.assertNotIn("disconnected because", rs.stdout, harness.describe(rs))

    def test_flood_of_connect_requests_keeps_no_one_out(self):
        # From the clients' own address, so that only a bound per attempt (not per address) lets them in.
        server = net.startserver(self, clientlimit=4)
        flood = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(flood.close)
        flood.bind((CLIENTHOST, 0))
        requests = 75
        for i in range(requests):
            flood.sendto(connectrequest(0x1000 + i), (server.address, net.GAMEPORT))
        # The last request is answered: the ones before it, all read by then, did not take every peer.
        last = 0x1000 + requests - 1
        answered = set()
        end = time.monotonic() + net.DEADLINE
        while last not in answered and time.monotonic() < end:
            flood.settimeout(max(0.01, end - time.monotonic()))
            try:
                data, sender = flood.recvfrom(4096)
            except socket.timeout:
                break
            if sender == (server.address, net.GAMEPORT):
                answered |= verifiedconnects(data)
        self.assertIn(last, answered, "answered %s\n%s" % (sorted(answered), net.describerunning(server.prog)))
        self.onlyclientcomesandgoes(server)


def connectrequest(connectid):
    """A datagram holding one whole ENet connect request (no peer yet, sent time, three channels)."""
    head = struct.pack(">HH", 0x8FFF, 0)
    command = struct.pack(">BBH", 0x02, 0xFF, 1)
    command += struct.pack(">HBBIIIIIIIII", 0, 0xFF, 0xFF, 1400, 32768, 3, 0, 0, 5000, 2, 2, connectid)
    return head + command + struct.pack(">I", 0)


def verifiedconnects(data):
    """The connect ids answered by the verify commands of one datagram from the server."""
    sizes = {1: 8, 3: 44, 5: 4}
    peer = struct.unpack(">H", data[:2])[0]
    pos = 4 if peer & 0x8000 else 2
    found = set()
    while pos + 4 <= len(data):
        command = data[pos] & 0x0F
        size = sizes.get(command)
        if not size or pos + size > len(data):
            break
        if command == 3:
            found.add(struct.unpack(">I", data[pos + 40:pos + 44])[0])
        pos += size
    return found


def enetshaped(rng):
    """Datagrams shaped like ENet's: a peer word (with the sent-time flag or without), then commands of
    every number with random or truncated bodies. No connect request is complete, so no junk takes up
    one of the server's peers."""
    out = []
    for i in range(600):
        peer = rng.choice([0x0000, 0x0001, 0x0FFF, 0x0FFE, 0x7FFF, 0x8000, 0x8FFF, 0xC000, 0xFFFF, rng.randrange(0x10000)])
        head = struct.pack(">H", peer)
        if peer & 0x8000:
            head += struct.pack(">H", rng.randrange(0x10000))
        body = b""
        for _ in range(rng.randrange(1, 4)):
            cmd = rng.randrange(0, 16) | rng.choice([0, 0x80, 0x40, 0xC0])
            channel = rng.choice([0, 1, 2, 254, 255])
            body += bytes([cmd, channel]) + struct.pack(">H", rng.randrange(0x10000))
            if cmd & 0x0F == 2:
                # A connect request cut short, or with no channels: refused either way.
                body += bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40)))
            elif cmd & 0x0F == 6 or cmd & 0x0F == 7 or cmd & 0x0F == 9:
                # A send whose data length claims more than the datagram holds.
                body += struct.pack(">H", rng.choice([0, 1, 0xFFFF, rng.randrange(0x10000)]))
                body += bytes(rng.randrange(256) for _ in range(rng.randrange(0, 8)))
            elif cmd & 0x0F == 8 or cmd & 0x0F == 12:
                body += struct.pack(">HHIIII", rng.randrange(0x10000), rng.randrange(0x10000), rng.choice([0, 1, 0xFFFFFFFF]),
                                    rng.choice([0, 0xFFFFFFFF, rng.randrange(1 << 32)]), rng.randrange(1 << 32),
                                    rng.randrange(1 << 32))
            else:
                body += bytes(rng.randrange(256) for _ in range(rng.randrange(0, 24)))
        out.append(head + body)
    # A whole connect request asking for no channels.
    connect = struct.pack(">HBBH", 0x0FFF, 0x82, 0xFF, 1)
    connect += struct.pack(">HBBIIIIIIIIII", 0, 0xFF, 0xFF, 1400, 4096, 0, 0, 0, 5000, 2, 2, 0x1234, 0)
    out.append(connect)
    return out


if __name__ == "__main__":
    unittest.main()
