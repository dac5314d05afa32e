"""Documents kept in memory and fixed answers are written without waiting
for the client: a client that reads slowly, or not at all, gets every answer
whole and in order, holds up nobody else, and still ends at its Timeout."""
import os
import re
import socket
import threading
import time
import unittest

from harness import ServerTestCase
from http_client import read_response

SCALE = float(os.environ.get("BX_TIME_SCALE", "1"))
KEPT = bytes(range(256)) * 256  # 64 KiB: the largest document kept in memory
SMALL = b"<p>small</p>\n"
LARGE = bytes(range(256)) * 400  # sent from a kept descriptor, by a thread
PIPELINED = 50


def site(test, timeout=30):
    s = test.make_server(config={
        "$SYS": {"Domains": ["main"], "Timeout": timeout, "TransLevel": 3, "TransLogName": "trans.log",
                 "EnableCommonLog": True, "CommonLogName": "access.log"},
        "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
    s.write_file("htdocs/kept.bin", KEPT)
    s.write_file("htdocs/small.html", SMALL)
    s.write_file("htdocs/large.bin", LARGE)
    return s.start()


def get(path, method="GET", extra=""):
    return ("%s %s HTTP/1.1\r\nHost: main.test\r\n%s\r\n" % (method, path, extra)).encode()


def warm(port):
    """Each document once, so that the next requests find them kept."""
    for path in ("/kept.bin", "/small.html", "/large.bin"):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            c.sendall(get(path, extra="Connection: close\r\n"))
            read_response(c)


def without_warm_up(lines):
    """The access lines after the warm-up's: those may come among the first of
    the next connection's, as sessions on other threads write theirs once
    their answer is out. Any line of the same request will do."""
    rest = list(lines)
    for path in ("/kept.bin", "/small.html", "/large.bin"):
        rest.remove(next(line for line in rest if '"GET %s HTTP/1.1"' % path in line))
    return rest


def small_receive_buffer():
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    return c


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        return int([l for l in f if l.startswith("Threads:")][0].split()[1])


def access_lines(s):
    with open(s.path("access.log"), "rb") as f:
        return f.read().decode("latin-1").splitlines()


class UnwaitedAnswers(ServerTestCase):
    def test_pipelined_requests_read_late_come_whole_and_in_order(self):
        s = site(self)
        warm(s.port)
        # Answers from memory, fixed answers and answers a thread gives, mixed.
        cases = [("/kept.bin", "GET", KEPT), ("/small.html", "HEAD", b""), ("/missing", "GET", None),
                 ("/large.bin", "GET", LARGE), ("/small.html", "GET", SMALL)]
        sent = [cases[i % len(cases)] for i in range(PIPELINED)]
        with socket.create_connection(("127.0.0.1", s.port), timeout=30) as c:
            c.sendall(b"".join(get(path, method) for path, method, _ in sent))
            time.sleep(1.0)  # nothing read meanwhile: the server's writes find the socket full
            rest = b""
            for i, (path, method, body) in enumerate(sent):
                status, _, got, rest = read_response(c, head_request=method == "HEAD", buffered=rest)
                if body is None:
                    self.assertEqual(status, "HTTP/1.1 404 Not Found", i)
                else:
                    self.assertEqual(status, "HTTP/1.1 200 Document follows", i)
                    self.assertEqual(got, body, "answer %d (%s %s)" % (i, method, path))
            self.assertEqual(rest, b"")
        s.stop()
        logged = without_warm_up(line for line in access_lines(s) if "HTTP/1.1\" " in line)
        for line, (path, method, body) in zip(logged, sent):
            size = 0 if method == "HEAD" else len(body) if body is not None else len(b"404 Not Found\r\n")
            self.assertIn('"%s %s HTTP/1.1" %s %d' % (method, path, "404" if body is None else "200", size), line)

    def test_a_client_that_reads_nothing_holds_up_nobody(self):
        s = site(self)
        warm(s.port)
        stuck = []
        for _ in range(3):
            c = small_receive_buffer()
            c.connect(("127.0.0.1", s.port))
            c.sendall(get("/kept.bin") * PIPELINED)
            stuck.append(c)
        try:
            time.sleep(0.5)
            with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
                for _ in range(20):
                    start = time.time()
                    c.sendall(get("/small.html"))
                    _, _, body, _ = read_response(c)
                    self.assertEqual(body, SMALL)
                    self.assertLess(time.time() - start, 2 * SCALE)
        finally:
            for c in stuck:
                c.close()

    def test_a_reader_that_stops_ends_at_its_timeout(self):
        timeout = 2
        s = site(self, timeout=timeout)
        warm(s.port)
        with small_receive_buffer() as c:
            c.connect(("127.0.0.1", s.port))
            # More than the socket's buffers hold: an answer stays unsent.
            c.sendall(get("/kept.bin") * (PIPELINED * 2))
            start = time.time()
            c.recv(1024)
            s.wait_for("Timed out", timeout=(timeout + 10) * SCALE)
            ended = time.time() - start
        # Each answer's send restarts the Timeout, as it always did.
        self.assertGreater(ended, timeout - 0.5)
        s.stop()
        lines = access_lines(s)
        # The answer that never went out is logged with no bytes, as a failed send logs it.
        self.assertTrue(lines[-1].endswith('"GET /kept.bin HTTP/1.1" 200 0'), lines[-1])
        rest = without_warm_up(lines[:-1])
        self.assertTrue(rest)
        self.assertTrue(all(line.endswith(" 200 %d" % len(KEPT)) for line in rest), rest[:4])


    def test_not_found_answers_in_the_loop_are_those_a_thread_gives(self):
        """A 404 needs no thread when the domain has no page of its own or
        its page is kept in memory (a HEAD needs only its size): the same
        bytes and log lines as a thread's answer. A directory listing not
        yet kept, or a page not yet kept, is left to a thread."""
        page = b"<h1>not here</h1>\n"
        s = self.make_server(config={
            "$SYS": {"Domains": ["main", "own"], "TransLevel": 2 + 16, "EnableCommonLog": True,
                     "CommonLogName": "access.log"},
            "main": {"HTMLRoot": "htdocs", "names": ["main.test"]},
            "own": {"HTMLRoot": "own", "names": ["own.test"]}})
        s.write_file("htdocs/a.html", SMALL)
        s.write_file("own/404-own.html", page)
        # A listing of a directory changed within the second is never kept.
        old = time.time() - 100
        for d in ("htdocs", "own"):
            os.utime(s.path(d), (old, old))
        s.start()
        pid = s.proc.pid
        # The server's own threads, once those of its start have ended.
        idle = thread_count(pid)
        for _ in range(int(25 * SCALE)):
            time.sleep(0.1)
            idle = min(idle, thread_count(pid))
        builtin = b"404 Not Found\r\n"
        cases = [  # name, host, method, body, answered in the loop
            ("built-in, the listing not yet kept", "main.test", "GET", builtin, False),
            ("built-in", "main.test", "GET", builtin, True),
            ("built-in HEAD", "main.test", "HEAD", b"", True),
            ("own page HEAD, the listing not yet kept", "own.test", "HEAD", b"", False),
            ("own page HEAD", "own.test", "HEAD", b"", True),
            ("own page not yet kept", "own.test", "GET", page, False),
            ("own page kept", "own.test", "GET", page, True),
            ("own page, its directory just changed", "own.test", "GET", page, False),
        ]
        date = re.compile(r"Date: .*$", re.M)
        answers = {}
        for name, host, method, body, in_loop in cases:
            with self.subTest(name):
                if name.endswith("just changed"):
                    s.write_file("own/new.html", SMALL)
                # Idle pool threads end after a while: a thread count that
                # grows shows a thread was needed.
                deadline = time.time() + 20 * SCALE
                while thread_count(pid) > idle and time.time() < deadline:
                    time.sleep(0.1)
                before = len(s.log_lines())
                with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
                    c.sendall(("%s /missing.html HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n"
                               % (method, host)).encode())
                    status, lines, got, _ = read_response(c, head_request=method == "HEAD")
                    grew = thread_count(pid) > idle
                self.assertEqual(status, "HTTP/1.1 404 Not Found")
                self.assertEqual(got, body)
                self.assertEqual(grew, not in_loop, "a thread answered" if grew else "no thread answered")
                deadline = time.time() + 10
                while time.time() < deadline and not any(
                        "Session terminated" in l for l in s.log_lines()[before:]):
                    time.sleep(0.05)
                # Without time stamps and session numbers.
                logged = [date.sub("Date: -", l[20:].split("  ", 1)[1]) for l in s.log_lines()[before:]
                          if "New client" not in l]
                head = date.sub("Date: -", "\n".join(lines))
                answers.setdefault((host, method), []).append((head, logged))
        for key, seen in answers.items():
            for other in seen[1:]:
                self.assertEqual(other, seen[0], key)
        s.stop()
        logged = [line.split('"', 1)[1] for line in access_lines(s) if "missing.html" in line]
        expected = ['%s /missing.html HTTP/1.1" 404 %d' % (method, len(body)) for _, _, method, body, _ in cases]
        self.assertEqual(logged, expected)


if __name__ == "__main__":
    unittest.main()
