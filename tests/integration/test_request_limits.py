"""Request heads and bodies as a client behind a proxy or an attacker sends
them: Content-Length spellings that a front proxy reads differently, lines
too long to keep, a bare CR, two Host lines; bodies larger than the limit,
bodies that trickle, and program output that would fill the disk."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from cgi_support import PROBE, children, dechunk, split_response, wait_until
from harness import Server, ServerTestCase
from test_hostile_clients import read_until_closed

INNER = b"GET /secret.html HTTP/1.1\r\nHost: x\r\n\r\n"
SECRET = b"SMUGGLED-ANSWER"


def probe_site(test, extra_sys=None, directory=None, timeout=10):
    sys_items = {"Domains": ["main"], "Timeout": timeout, "TransLevel": 2}
    sys_items.update(extra_sys or {})
    s = test.make_server(directory=directory,
                         config={"$SYS": sys_items,
                                 "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}})
    s.write_file("htdocs/secret.html", SECRET)
    s.write_file("htdocs/index.html", "<p>index</p>")
    os.makedirs(s.path("htdocs", "cgi-bin"), exist_ok=True)
    shutil.copy(PROBE, s.path("htdocs", "cgi-bin", "probe.py"))
    os.chmod(s.path("htdocs", "cgi-bin", "probe.py"), 0o755)
    return s


def exchange(port, data, limit=15):
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as c:
        c.sendall(data)
        return read_until_closed(c, limit)


def statuses(data):
    return [line.split(b"\r\n", 1)[0] for line in data.split(b"HTTP/1.1 ")[1:]]


def temporary_files(s):
    return [name for name in os.listdir(s.dir) if name.endswith(".tmp")]


class SmugglingVariantsTest(ServerTestCase):
    def test_no_spelling_makes_a_body_the_next_request(self):
        s = probe_site(self).start()
        n = len(INNER)
        refused = [
            ("plus sign", b"Content-Length: +%d\r\n" % n, b"400"),
            ("minus sign", b"Content-Length: -%d\r\n" % n, b"400"),
            ("letters after the digits", b"Content-Length: %dabc\r\n" % n, b"400"),
            ("a list", b"Content-Length: %d, %d\r\n" % (n, n), b"400"),
            ("empty", b"Content-Length:\r\n", b"400"),
            ("bare CR joins two lines", b"Foo: a\rContent-Length: %d\r\n" % n, b"400"),
            ("bare CR at the end of a line", b"Content-Length: %d\r\r\n" % n, b"400"),
            ("NUL inside a line", b"Foo: a\0\r\nContent-Length: %d\r\n" % n, b"400"),
            ("two Host lines", b"Host: y\r\nContent-Length: %d\r\n" % n, b"400"),
            ("zeros past any line we keep", b"Content-Length: " + b"0" * 9000 + b"%d\r\n" % n, b"431"),
            ("a long line before the length", b"X-Pad: " + b"p" * 9000 + b"\r\nContent-Length: %d\r\n" % n,
             b"431"),
        ]
        for name, headers, code in refused:
            with self.subTest(name):
                data, closed = exchange(s.port, b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: x\r\n" + headers +
                                        b"\r\n" + INNER)
                self.assertTrue(closed, data)
                self.assertNotIn(SECRET, data)
                self.assertEqual(len(statuses(data)), 1, data)
                self.assertTrue(data.startswith(b"HTTP/1.1 " + code), data[:200])
        # Spellings that are clear: the body is the program's, whole.
        clear = [("tab before the value", b"Content-Length:\t%d\r\n" % n),
                 ("tab and space around the value", b"Content-Length: \t%d \t\r\n" % n),
                 ("zeros padded past 511 bytes", b"Content-Length: " + b"0" * 600 + b"%d\r\n" % n)]
        for name, headers in clear:
            with self.subTest(name):
                data, closed = exchange(s.port, b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: x\r\n" + headers +
                                        b"Connection: close\r\n\r\n" + INNER)
                self.assertNotIn(SECRET, data)
                self.assertEqual(len(statuses(data)), 1, data)
                self.assertIn(b"length=%d" % n, data)

    def test_a_cookie_of_several_kilobytes_is_still_served(self):
        s = probe_site(self).start()
        data, _ = exchange(s.port, b"GET /index.html HTTP/1.1\r\nHost: x\r\nCookie: " + b"c" * 6000 +
                           b"\r\nConnection: close\r\n\r\n")
        self.assertTrue(data.startswith(b"HTTP/1.1 200"), data[:200])
        self.assertTrue(data.endswith(b"<p>index</p>"))


class BodyLimitTest(ServerTestCase):
    def post_head(self, length, path="/cgi-bin/probe.py?postlen"):
        return b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
            path.encode(), length)

    def test_a_body_past_the_limit_is_refused_before_it_is_read(self):
        s = probe_site(self, {"MaxRequestBody": 1000}).start()
        # Only the head is sent: the answer must come without the body.
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
            c.sendall(self.post_head(1001))
            data, closed = read_until_closed(c, 10)
        self.assertTrue(closed)
        self.assertTrue(data.startswith(b"HTTP/1.1 413 Content Too Large\r\n"), data)
        self.assertIn(b"\r\nConnection: close\r\n", data)
        data, _ = exchange(s.port, self.post_head(1000) + b"b" * 1000)
        self.assertIn(b"length=1000", data)

    def test_the_default_limit_is_16_mib_and_0_turns_it_off(self):
        for sys_items, length, code in [({}, 16 * 1024 * 1024 + 1, b"413"), ({"MaxRequestBody": 0}, 2 ** 32 - 1, None)]:
            with self.subTest(sys_items=sys_items):
                s = probe_site(self, sys_items).start()
                with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
                    c.sendall(self.post_head(length))
                    if code is None:
                        # No limit: the program gets the body as it comes.
                        c.sendall(b"x" * 100000)
                        c.shutdown(socket.SHUT_WR)
                    data, closed = read_until_closed(c, 10)
                if code is None:
                    self.assertIn(b"length=100000", data)
                else:
                    self.assertTrue(data.startswith(b"HTTP/1.1 " + code), data)
                s.stop()

    def test_the_example_configuration_shows_the_key(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "site",
                               "Bramblex.tni")
        with open(example) as f:
            self.assertIn("MaxRequestBody = cardinal ", f.read())


class SlowBodyTest(ServerTestCase):
    def test_a_trickled_body_ends_the_session_and_its_program(self):
        s = probe_site(self, timeout=5).start()
        with socket.create_connection(("127.0.0.1", s.port), timeout=60) as c:
            c.sendall(b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n")
            start = time.time()
            ended = None
            # One byte every 4 s: each one is within the Timeout of 5 s.
            while time.time() - start < 40:
                try:
                    c.sendall(b"x")
                    c.settimeout(4)
                    if c.recv(65536) == b"":
                        ended = time.time() - start
                        break
                except socket.timeout:
                    continue
                except OSError:
                    ended = time.time() - start
                    break
        self.assertIsNotNone(ended, "the session was still open after 40 s")
        self.assertLess(ended, 25)
        s.wait_for("Timed out")
        wait_until(lambda: not children(s.proc.pid))
        self.assertFalse(children(s.proc.pid))
        self.assertFalse(temporary_files(s))

    def test_a_body_that_keeps_coming_is_taken_whole(self):
        s = probe_site(self, timeout=5).start()
        with socket.create_connection(("127.0.0.1", s.port), timeout=60) as c:
            c.sendall(b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n"
                      b"Connection: close\r\n\r\n")
            for _ in range(10):  # 2000 bytes a second, for 10 s
                c.sendall(b"y" * 2000)
                time.sleep(1)
            data, _ = read_until_closed(c, 20)
        self.assertIn(b"length=20000", data)


class ProgramOutputFileTest(ServerTestCase):
    LIMIT = 64 * 1024 * 1024

    def post(self, s, query):
        """The whole answer; a long one is collected in pieces (never grown byte string by byte string)."""
        pieces = []
        with socket.create_connection(("127.0.0.1", s.port), timeout=60) as c:
            c.sendall(b"POST /cgi-bin/probe.py?%s HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                      b"Connection: close\r\n\r\nab" % query.encode())
            while True:
                piece = c.recv(1 << 20)
                if not piece:
                    break
                pieces.append(piece)
        return b"".join(pieces)

    def test_an_output_past_its_bound_fails_cleanly(self):
        s = probe_site(self).start()
        data = self.post(s, "large&n=%d" % (self.LIMIT + 1))
        self.assertTrue(data.startswith(b"HTTP/1.1 500 "), data[:200])
        self.assertTrue(data.endswith(b"500 Internal Server Error\r\n"), data[-100:])
        s.wait_for("The program's output passed its limit of %d bytes" % self.LIMIT)
        wait_until(lambda: not children(s.proc.pid))
        self.assertFalse(temporary_files(s))
        # The bound counts the whole output, the program's header lines too.
        n = self.LIMIT - len(b"Content-Type: application/octet-stream\r\n\r\n")
        data = self.post(s, "large&n=%d" % n)
        self.assertTrue(data.startswith(b"HTTP/1.1 200 OK"), data[:200])
        head, body = data.split(b"\r\n\r\n", 1)
        self.assertIn(b"\r\nContent-Length: %d" % n, head)
        self.assertEqual(len(body), n)

    def test_a_full_disk_fails_the_response_cleanly(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        directory = tempfile.mkdtemp(prefix="bramblex-full-")
        self.addCleanup(shutil.rmtree, directory, True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", directory]).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", directory])
        s = probe_site(self, directory=directory)
        s.write_file("htdocs/big.html", ("b" * 99 + "\n") * 6000)  # 600 kB
        s.write_file("htdocs/page.shtml", "<!--#include virtual=/big.html -->\n" * 4)
        s.start()
        data = self.post(s, "large&n=%d" % (4 * 1024 * 1024))
        self.assertTrue(data.startswith(b"HTTP/1.1 500 "), data[:200])
        s.wait_for("Cannot write the program's output to a temporary file (No space left on device)")
        self.assertFalse(temporary_files(s))
        # The space is free again: the next request is served whole.
        data = self.post(s, "large&n=100000")
        self.assertTrue(data.startswith(b"HTTP/1.1 200 OK"), data[:200])
        self.assertIn(b"\r\nContent-Length: 100000\r\n", data)
        # An expanded page that does not fit is a 500 too, never a cut page.
        data, _ = exchange(s.port, b"GET /page.shtml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(data.startswith(b"HTTP/1.1 500 "), data[:200])
        s.wait_for("Cannot create or write a temporary file in the working directory (No space left on device)")
        self.assertFalse(temporary_files(s))
        s.stop()


if __name__ == "__main__":
    unittest.main()
