"""The master-server exchange over loopback: a dedicated server registers with our own master, a client
downloads the list, pings the server and saves it; the requests on the wire; and a list holding other
commands than addserver runs none of them."""

import os
import re
import selectors
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import nethelpers as net  # noqa: E402

SERVERSHEADER = "// servers connected to are added here automatically"
# The master's default number of connections.
MASTERCONNECTIONS = 64


def readtext(path):
    with open(path) as f:
        return f.read()


def addserverlines(home):
    return [l for l in readtext(os.path.join(home, "servers.cfg")).splitlines() if l.strip()]


class Holder:
    """Keeps count idle connections to a master open from one source address, opening another whenever
    the master closes one, as a host hogging the master would."""

    def __init__(self, address, source, count):
        self.address = address
        self.source = source
        self.count = count
        self.opened = 0
        self.changed = threading.Condition()
        self.running = True
        self.thread = threading.Thread(target=self._hold, daemon=True)
        self.thread.start()

    def _open(self, sel):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind((self.source, 0))
            s.settimeout(5)
            s.connect((self.address, net.MASTERPORT))
        except OSError:
            s.close()
            return False
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        with self.changed:
            self.opened += 1
            self.changed.notify_all()
        return True

    def _hold(self):
        sel = selectors.DefaultSelector()
        while self.running:
            # A few at a time, so that connections the master refuses at once do not make a storm.
            for _ in range(8):
                if len(sel.get_map()) >= self.count or not self._open(sel):
                    break
            for key, _ in sel.select(0.1):
                try:
                    data = key.fileobj.recv(4096)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        sel.close()

    def waitopened(self, count, deadline=net.DEADLINE):
        end = time.monotonic() + deadline
        with self.changed:
            while self.opened < count:
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
            return True

    def stop(self):
        self.running = False
        self.thread.join(20)


def closedunanswered(sock, deadline=net.DEADLINE):
    """Whether the master closes the connection without sending anything."""
    sock.settimeout(deadline)
    try:
        return sock.recv(4096) == b""
    except OSError:
        return False


class MasterTest(harness.ProgramTest):
    @classmethod
    def setUpClass(cls):
        harness.startinemptyworld()

    def listfrommaster(self, master, then=""):
        """A client that has downloaded the master's list of one server, then ran the commands."""
        c = net.startclient(self, master=master.address + "/")
        c.step("; ".join(["updatefrommaster"] + ([then] if then else []) + ["echo kmnet listed"]))
        c.waitfor("kmnet listed")
        if not master.prog.waitfor("list of 1 sent to 127.0.0.1", deadline=net.DEADLINE):
            self.fail(net.describerunning(master.prog))
        return c

    def test_server_registers_client_lists_pings_and_saves_it(self):
        master = net.startmaster(self)
        address = net.loopbackaddress()
        watch = net.startwatch(self, address, net.INFOPORT)
        server = net.startserver(self, address=address, master=master.address + "/")
        # The master sees the server's own address: the registration is bound to -i.
        if not master.prog.waitfor("registered %s" % address, deadline=net.DEADLINE):
            self.fail("no registration\n%s\n%s" % (net.describerunning(master.prog), net.describerunning(server.prog)))
        server.waitmatch(r"(?s)masterserver reply: .*registered %s" % re.escape(address))

        c = self.listfrommaster(master, "showgui multiplayer")
        # While the list is shown the client pings the server's info port and the server answers.
        if watch:
            ping = watch.waitfor(lambda src, dst, data: src[0] == "127.0.0.1" and dst == (address, net.INFOPORT))
            self.assertIsNotNone(ping, net.describerunning(c.prog))
            request = ping[2]
            r = net.Reader(request)
            r.int()
            self.assertTrue(r.done() and not r.overflow, "a ping is one compressed integer: %r" % request)
            answer = watch.waitfor(lambda src, dst, data: src == (address, net.INFOPORT) and dst == ping[0]
                                   and data[:len(request)] == request)
            self.assertIsNotNone(answer, net.describerunning(server.prog))

        rc = c.quit()
        self.assertNotIn("master server not replying", rc.stdout, harness.describe(rc))
        self.assertNotIn("ignored", rc.stdout, harness.describe(rc))
        self.assertEqual(addserverlines(c.home), [SERVERSHEADER, "addserver %s" % address])
        server.stop(signal.SIGINT)
        if not watch:
            self.skipTest("the pings were not watched: that needs the right to open a raw packet socket")

    def test_one_host_holding_connections_keeps_no_one_out(self):
        master = net.startmaster(self)
        holder = Holder(master.address, net.loopbackaddress(udp=(), tcp=()), MASTERCONNECTIONS)
        self.addCleanup(holder.stop)
        self.assertTrue(holder.waitopened(MASTERCONNECTIONS), net.describerunning(master.prog))
        address = net.loopbackaddress()
        server = net.startserver(self, address=address, master=master.address + "/")
        server.waitmatch(r"(?s)masterserver reply: .*registered %s" % re.escape(address))
        c = self.listfrommaster(master)
        rc = c.quit()
        self.assertNotIn("master server not replying", rc.stdout, harness.describe(rc))
        self.assertEqual(addserverlines(c.home), [SERVERSHEADER, "addserver %s" % address])
        server.stop(signal.SIGTERM)

        # A connection that sends nothing, or never ends its request, is closed with no reply.
        source = net.loopbackaddress(udp=(), tcp=())
        for start in (b"", b"GET /retrieve.do?item=list HTTP/1.0\n"):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.addCleanup(s.close)
            s.bind((source, 0))
            s.connect((master.address, net.MASTERPORT))
            s.sendall(start)
            self.assertTrue(closedunanswered(s), start)

    def test_requests_on_the_wire(self):
        fake = net.startfakemaster(self, {"/kmpath/register.do": b"thanks kmnet\n",
                                          "/kmpath/retrieve.do": b"addserver 127.9.8.7\n"})
        master = fake.address + "/kmpath/"
        server = net.startserver(self, master=master)
        self.assertTrue(fake.waitrequests(1), net.describerunning(server.prog))
        server.waitmatch(r"(?s)masterserver reply: .*thanks kmnet")
        text, sender = fake.requests[0]
        lines = text.split("\n")
        self.assertEqual(lines[:2], ["GET /kmpath/register.do?action=add HTTP/1.0", "Host: %s" % fake.address], text)
        self.assertTrue(lines[2].startswith("Referer: ") and lines[3].startswith("User-Agent: "), text)
        self.assertEqual(lines[2][len("Referer: "):], lines[3][len("User-Agent: "):], text)
        self.assertEqual(lines[4:], ["", ""], "single newlines, an empty line at the end: %r" % text)
        self.assertEqual(sender[0], server.address, "registrations come from the -i address")
        server.stop(signal.SIGTERM)

        c = net.startclient(self, master=master)
        c.step("updatefrommaster; echo kmnet updated")
        c.waitfor("kmnet updated")
        self.assertTrue(fake.waitrequests(2))
        text, sender = fake.requests[1]
        lines = text.split("\n")
        self.assertEqual(lines[:2], ["GET /kmpath/retrieve.do?item=list HTTP/1.0", "Host: %s" % fake.address], text)
        self.assertEqual(lines[4:], ["", ""], text)
        self.assertEqual(sender[0], "127.0.0.1", "list downloads bind no address")
        c.quit()
        self.assertEqual(addserverlines(c.home), [SERVERSHEADER, "addserver 127.9.8.7"])

    def test_master_list_runs_no_other_commands(self):
        hostile = (b"addserver 127.9.8.7\n"
                   b"quit\n"
                   b"exec kmevil.cfg\n"
                   b"writecfg x\n"
                   b"echo kmnet PWNED\n"
                   b"addserver \"127.1.1.1; quit\"\n"
                   b"addserver 127.1.1.2; echo kmnet INJECTED\n"
                   b"addserver [127.1.1.3] [echo kmnet BLOCK]\n"
                   b"addserver (echo kmnet GROUP)\n"
                   b"addserver @(echo kmnet AT)\n"
                   b"addserver $kmnetstep\n"
                   b"addserver 127.1.1.4\x0cquit\n"
                   b"addserver " + b"a" * 400 + b"\n"
                   b"  addserver   127.9.8.6  \r\n")
        fake = net.startfakemaster(self, {"/retrieve.do": [hostile, b"<html><body>busy</body></html>\n"]})
        home = self.dirs.home()
        with open(os.path.join(home, "kmevil.cfg"), "w") as f:
            f.write("echo kmnet EVIL\n")
        c = net.startclient(self, home=home, master=fake.address + "/")
        c.step("updatefrommaster; echo kmnet updated")
        c.waitfor("kmnet updated")
        # Still running and taking commands; nothing of the list ran, no configuration was written.
        c.step("echo kmnet alive")
        c.waitfor("kmnet alive")
        self.assertFalse(os.path.exists(os.path.join(home, "config.cfg")), "writecfg ran")
        # An HTML page in place of the list keeps the list.
        c.step("updatefrommaster; echo kmnet again")
        c.waitfor("kmnet again")
        self.assertIn("master server not replying", c.lines())
        r = c.quit()
        for word in ("PWNED", "EVIL", "INJECTED", "BLOCK", "GROUP", "AT"):
            self.assertNotIn("kmnet " + word, r.stdout, harness.describe(r))
        self.assertNotIn("could not read", r.stdout, harness.describe(r))
        self.assertEqual(r.stdout.count("kmnet alive"), 1, harness.describe(r))
        saved = addserverlines(home)
        self.assertEqual(saved[0], SERVERSHEADER)
        self.assertIn("addserver 127.9.8.7", saved)
        # Each saved line is one addserver of a plain host name: data, whatever the name says.
        for line in saved[1:]:
            self.assertTrue(re.fullmatch(r"addserver [A-Za-z0-9._:\-]{1,260}", line), line)
        # The saved list, read back at the next start, lists the same servers and runs nothing else.
        c2 = net.startclient(self, home=home, master=fake.address + "/")
        r2 = c2.quit()
        self.assertNotIn("kmnet", r2.stdout.replace("kmnet polling", ""), harness.describe(r2))
        self.assertEqual(sorted(addserverlines(home)), sorted(saved))


if __name__ == "__main__":
    unittest.main()
