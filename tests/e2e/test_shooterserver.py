"""The shooter's dedicated server seen from the wire: the info reply, the welcome, disconnect reasons, relay
blocks, position relaying, two real clients on one server, and hostile load clients it must survive.

Raw connections come from the load client (tools/loadclient.cpp), which sends exactly the bytes a test
gives and dumps every packet it receives."""

import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import nethelpers as net  # noqa: E402
import rawclient as raw  # noqa: E402
from rawclient import ints, packtext, packvarint, position  # noqa: E402

CLIENTHOST = "127.0.0.1"


def parsewelcome(data):
    """(client number, life sequence, gun) from a welcome that starts with serverhello and spawngrant."""
    r = net.Reader(data)
    assert r.int() == 0, data.hex()
    cn = r.int()
    r.int()
    r.int()
    assert r.int() == 14, data.hex()
    grant = [r.int() for _ in range(12)]
    return cn, grant[0], grant[5]


def relayblock(cn, body):
    return ints(78, cn) + packvarint(len(body)) + body


class ShooterServerTest(harness.ProgramTest):
    def server(self, extra=()):
        if not harness.BINARY:
            self.skipTest("KM_BINARY is not set")
        return net.startserver(self, extra=extra)

    def alive(self, client, count):
        """Opens count connections and confirms each one's spawn, so the server relays their positions;
        returns [(connection, client number)]."""
        out = []
        for i in client.open(count):
            cn, life, gun = parsewelcome(client.welcome(i))
            client.send(i, 1, ints(15, life, gun))
            out.append((i, cn))
        client.sync()
        return out

    def test_info_reply(self):
        server = self.server(extra=("-c8", "-ngolden server"))
        request = b"\x07\x2a"
        expected = lambda players: request + ints(players, 5, 255, 0, 0, 8, 0) + packtext("") + \
            packtext("golden server")
        self.assertEqual(net.infoquery(server.address, request), expected(0))
        client = raw.RawClient(self, server.address)
        client.open(1)
        self.assertEqual(net.infoquery(server.address, request), expected(1))
        client.quit()
        server.stop(signal.SIGTERM)

    def test_first_welcome_and_disconnect_reasons(self):
        server = self.server()
        client = raw.RawClient(self, server.address)
        client.open(1)
        # Mode 0 without a map: hello (client 0, protocol 255, no map), then the spawn grant of a new
        # life: life 1, health and max health 100, no armour, the pistol, a grenade and 40 rounds.
        self.assertEqual(client.welcome(0), b"\x00\x00\x80\xff\x00\x00" + ints(14, 1, 100, 100, 0, 0, 6, 0, 0, 0, 0, 1, 40))
        cases = [
            ("a server-only message", 1, ints(31) + packtext("hi"), 4, "tag type"),
            ("a type past the table", 1, ints(100), 4, "tag type"),
            ("a negative type", 1, ints(-3), 4, "tag type"),
            ("an edit outside cooperative editing", 1, ints(44) + ints(*[0] * 13), 4, "tag type"),
            ("another client's position", 0, position(7, 16, 16, 16), 2, "client num"),
            ("a message cut short", 1, ints(15, 1), 1, "end of packet"),
        ]
        for n, (what, channel, data, reason, text) in enumerate(cases):
            with self.subTest(what):
                i = client.open(1)[0]
                client.send(i, channel, data)
                client.waitline(r"disconnected %d reason %d \(%s\)" % (i, reason, re.escape(text)))
                server.waitfor("client (%s) disconnected because: %s" % (CLIENTHOST, text),
                               count=sum(1 for c in cases[:n + 1] if c[4] == text))
        # The first connection saw each of them go, and stayed.
        self.assertIsNone(net.waitmatch(client.prog, r"^disconnected 0 ", deadline=0))
        client.quit()
        server.stop(signal.SIGTERM)

    def test_chat_relay_block(self):
        server = self.server()
        client = raw.RawClient(self, server.address)
        a, b = client.open(2)
        cna = parsewelcome(client.welcome(a))[0]
        # A line longer than any name or chat buffer is cut to 259 characters, not read into the next
        # message, and its sender stays.
        client.send(a, 1, ints(3) + packtext("hello there") + ints(3) + packtext("x" * 1000) + ints(3) + packtext("after"))
        body = ints(3) + packtext("hello there") + ints(3) + packtext("x" * 259) + ints(3) + packtext("after")
        got = client.waitpacket(b, 1, lambda d: d[:1] == b"\x4e")
        self.assertEqual(got, relayblock(cna, body))
        client.sync()
        client.send(b, 1, ints(3) + packtext("back"))
        client.waitpacket(a, 1, lambda d: d[:1] == b"\x4e")
        # Nobody gets their own messages back.
        for i, cn in ((a, cna), (b, 1 - cna)):
            self.assertFalse([d for _, _, d in client.received(i, 1) if cn in [s for s, _ in raw.relayblocks(d)]])
        self.assertIsNone(net.waitmatch(client.prog, r"^disconnected ", deadline=0))
        # A leaving client is announced to the others.
        client.close(b)
        client.waitpacket(a, 1, lambda d: d == ints(5, 1 - cna))
        server.waitfor("disconnected client (%s)" % CLIENTHOST)
        client.quit()
        server.stop(signal.SIGTERM)

    def test_guns_out_of_range_are_clamped_before_they_are_relayed(self):
        server = self.server()
        client = raw.RawClient(self, server.address)
        a, b = client.open(2)
        cna, life, _ = parsewelcome(client.welcome(a))
        client.send(a, 1, ints(15, life, 77) + ints(18, 1000000) + ints(18, -7))
        got = client.waitpacket(b, 1, lambda d: d[:1] == b"\x4e")
        self.assertEqual(got, relayblock(cna, ints(15, life, 6) + ints(18, 6) + ints(18, 0)))
        client.quit()
        server.stop(signal.SIGTERM)

    def test_clients_leave_and_come_back(self):
        server = self.server()
        result = raw.loadrun(self, server.address, 6, duration=8000, extra=("-l1500", "-s3"))
        self.assertGreater(int(raw.summaryvalue(result, r"left on request: (\d+)")[0]), 0)
        self.assertEqual(raw.summaryvalue(result, r"honest disconnected by the server: (\d+)"), ("0",))
        self.assertGreater(int(raw.summaryvalue(result, r"positions received (\d+), .*")[0]), 0)
        server.stop(signal.SIGTERM)

    def test_position_relay_rewrites_state_word(self):
        server = self.server()
        client = raw.RawClient(self, server.address)
        (a, cna), (b, cnb) = self.alive(client, 2)
        # Bits 4 and up are the server's: armour, quad and health boost, none of which A has.
        client.repeat(a, 0, position(cna, 8192, 8200, 8300, state=0x7F5, yaw=90), 20)
        got = client.waitpacket(b, 0, lambda d: d.startswith(ints(2, cna)))
        self.assertEqual(got, position(cna, 8192, 8200, 8300, state=0x5, yaw=90))
        client.stop(a)
        client.quit()
        server.stop(signal.SIGTERM)

    def test_position_windows_cover_every_other_client_in_order(self):
        server = self.server()
        client = raw.RawClient(self, server.address)
        conns = self.alive(client, 3)
        records = {}
        for k, (i, cn) in enumerate(conns):
            records[i] = position(cn, 1000 + k, 2000 + k, 3000 + k, state=k + 1)
            client.repeat(i, 0, records[i], 10)
        (a, _), (b, _), (c, _) = conns
        ra, rb, rc = records[a], records[b], records[c]
        for who, window in ((a, rb + rc), (b, rc + ra), (c, ra + rb)):
            client.waitpacket(who, 0, lambda d, w=window: d == w)
        for i, _ in conns:
            client.stop(i)
        client.sync()
        for i, _ in conns:
            self.assertFalse([d for _, _, d in client.received(i, 0) if records[i] in d],
                             "connection %d got its own position back" % i)
        client.quit()
        server.stop(signal.SIGTERM)

    def test_hostile_clients_do_not_disturb_honest_ones(self):
        server = self.server(extra=("-c64",))
        result = raw.loadrun(self, server.address, 64, hostile=8, duration=15000, extra=("-s26",))
        self.assertEqual(raw.summaryvalue(result, r"honest still connected: (\d+)/(\d+)"), ("56", "56"),
                         harness.describe(result))
        self.assertEqual(raw.summaryvalue(result, r"honest disconnected by the server: (\d+)"), ("0",))
        self.assertGreater(int(raw.summaryvalue(result, r"hostile disconnected by the server: (\d+)")[0]), 0)
        positions, chats = raw.summaryvalue(result, r"positions received (\d+), relayed chat lines (\d+)")
        self.assertGreater(int(positions), 0)
        self.assertGreater(int(chats), 0)
        # The cadence held: a generous bound, as the sanitized server shares a busy machine.
        gap = int(raw.summaryvalue(result, r"largest gap between world updates: (\d+) ms")[0])
        self.assertLess(gap, 3000, harness.describe(result))
        self.assertIsNotNone(net.infoquery(server.address, b"\x01"))
        server.stop(signal.SIGTERM)


class TwoClientsTest(harness.ProgramTest):
    @classmethod
    def setUpClass(cls):
        harness.startinemptyworld()

    def test_two_clients_see_each_others_positions_and_chat(self):
        if not harness.BINARY:
            self.skipTest("KM_BINARY is not set")
        server = net.startserver(self)
        observer = raw.RawClient(self, server.address)
        observer.open(1)
        clients = []
        for name in ("alpha", "bravo"):
            c = net.startclient(self, "connect %s" % server.address)
            c.waitconnected()
            clients.append(c)
        server.waitfor("client connected (%s)" % CLIENTHOST, count=3)
        clients[0].step("say hello from alpha")
        clients[1].step("say hello from bravo")
        # The observer is client 0; the two players are 1 and 2, whichever joined first.
        for cn, name in ((1, "alpha"), (2, "bravo")):
            observer.waitpacket(0, 0, lambda d, cn=cn: cn in raw.positions(d))
            line = ints(3) + packtext("hello from %s" % name)
            observer.waitpacket(0, 1, lambda d, cn=cn, line=line: any(
                s == cn and line in body for s, body in raw.relayblocks(d)))
        for c in clients:
            c.quit()
        observer.quit()
        server.stop(signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
