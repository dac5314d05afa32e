"""Documents kept in memory and fixed answers are written without waiting
for the client: a client that reads slowly, or not at all, gets every answer
whole and in order, holds up nobody else, and still ends at its Timeout."""
import os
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


def small_receive_buffer():
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    return c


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
        logged = [line for line in access_lines(s) if "HTTP/1.1\" " in line][-PIPELINED:]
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
        self.assertTrue(all(line.endswith(" 200 %d" % len(KEPT)) for line in lines[3:-1]))


if __name__ == "__main__":
    unittest.main()
