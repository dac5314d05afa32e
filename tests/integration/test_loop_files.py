"""Large files kept open are sent by the connection loop as the socket takes
them: every byte arrives in order for many clients at once, a slow reader
keeps its connection while it reads (each send restarts the Timeout), and a
client that vanishes, or a file cut short while it goes out, ends only that
connection, logged with the bytes that went."""
import hashlib
import os
import socket
import threading
import time
import unittest

from harness import ServerTestCase
from http_client import header, read_head, read_response

SCALE = float(os.environ.get("BX_TIME_SCALE", "1"))
SIZE = 3 * 1024 * 1024
CONTENT = bytes(range(256)) * (SIZE // 256)
# More than the socket's send buffer and the client's receive buffer hold at
# most: the server is still sending while a slow client reads.
BIG_SIZE = 12 * 1024 * 1024
BIG = bytes(range(255, -1, -1)) * (BIG_SIZE // 256)


def site(test, timeout=30):
    s = test.make_server(config={
        "$SYS": {"Domains": ["main"], "Timeout": timeout, "TransLevel": 3, "TransLogName": "trans.log",
                 "EnableCommonLog": True, "CommonLogName": "access.log"},
        "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
    s.write_file("htdocs/file.bin", CONTENT)
    s.write_file("htdocs/big.bin", BIG)
    return s.start()


def get(path, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: main.test\r\n%s\r\n" % (path, extra)).encode()


def warm(port):
    """Once on a thread, so that the next answers find the files kept open."""
    for path, content in (("/file.bin", CONTENT), ("/big.bin", BIG)):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            c.sendall(get(path, "Connection: close\r\n"))
            status, _, body, _ = read_response(c)
        assert status.startswith("HTTP/1.1 200") and body == content


def access_lines(s):
    with open(s.path("access.log"), "rb") as f:
        return f.read().decode("latin-1").splitlines()


def slow_socket():
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    return c


def start_big_download(port):
    """A slow reader's connection asking for the big file, its head read:
    (socket, head lines, body bytes so far)."""
    c = slow_socket()
    c.settimeout(10)
    c.connect(("127.0.0.1", port))
    c.sendall(get("/big.bin"))
    head, rest = read_head(c)
    return c, head, rest


class LoopFiles(ServerTestCase):
    def test_many_clients_at_once_get_every_byte_in_order_on_kept_connections(self):
        s = site(self)
        warm(s.port)
        digest = hashlib.sha256(CONTENT).hexdigest()
        results, failures = [], []

        def client():
            try:
                with socket.create_connection(("127.0.0.1", s.port), timeout=20) as c:
                    rest = b""
                    for _ in range(3):
                        c.sendall(get("/file.bin"))
                        status, lines, body, rest = read_response(c, buffered=rest)
                        results.append((status, header(lines, "Content-Length"), hashlib.sha256(body).hexdigest()))
            except Exception as e:  # noqa: BLE001 - reported below
                failures.append(repr(e))

        threads = [threading.Thread(target=client) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(failures, [])
        self.assertEqual(len(results), 24)
        for status, length, got in results:
            self.assertEqual((status, length, got), ("HTTP/1.1 200 Document follows", str(SIZE), digest))
        s.stop()
        lines = [l for l in access_lines(s) if "GET /file.bin" in l]
        self.assertEqual(len(lines), 25)
        self.assertTrue(all(l.endswith(" 200 %d" % SIZE) for l in lines), lines[:3])

    def test_a_slow_reader_longer_than_the_timeout_gets_the_whole_file(self):
        timeout = 2
        s = site(self, timeout=timeout)
        warm(s.port)
        c, head, got = start_big_download(s.port)
        with c:
            got = bytearray(got)
            start = time.time()
            # At most 32 KiB per 20 ms: longer than the Timeout in all, but
            # never a pause near it. Each send restarts it, as on a thread.
            while len(got) < BIG_SIZE:
                chunk = c.recv(65536)
                if not chunk:
                    break
                got += chunk
                time.sleep(0.02)
            elapsed = time.time() - start
        self.assertTrue(head[0].startswith("HTTP/1.1 200 "), head)
        self.assertEqual(len(got), BIG_SIZE)
        self.assertTrue(bytes(got) == BIG)
        # The last third at most lay in the sockets' buffers after the last
        # send (the idle Timeout may end the connection then, the bytes still
        # reach the client): the server was sending for more than twice it.
        self.assertGreater(elapsed, 3 * timeout)

    def test_a_client_that_vanishes_mid_body_is_logged_with_the_bytes_that_went(self):
        s = site(self)
        warm(s.port)
        with slow_socket() as c:
            c.connect(("127.0.0.1", s.port))
            c.sendall(get("/big.bin"))
            c.recv(65536)
            time.sleep(0.3)
            # A reset, not a close: the server's next send fails at once.
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.wait_for("Session terminated", count=2, timeout=10 * SCALE)
        # The next client is served whole.
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
            c.sendall(get("/big.bin", "Connection: close\r\n"))
            status, _, body, _ = read_response(c)
        self.assertEqual((status, body == BIG), ("HTTP/1.1 200 Document follows", True))
        s.stop()
        lines = [l for l in access_lines(s) if "GET /big.bin" in l]
        self.assertEqual(len(lines), 3)
        sent = int(lines[1].rsplit(" ", 1)[1])
        self.assertTrue(0 < sent < BIG_SIZE, lines[1])

    def test_a_file_cut_short_while_it_goes_out_ends_the_connection(self):
        s = site(self)
        warm(s.port)
        c, head, rest = start_big_download(s.port)
        with c:
            self.assertTrue(head[0].startswith("HTTP/1.1 200"), head)
            self.assertEqual(header(head, "Content-Length"), str(BIG_SIZE))
            # The kept descriptor is the same file: truncated under it.
            os.truncate(s.path("htdocs/big.bin"), BIG_SIZE // 2)
            got = len(rest)
            while True:
                chunk = c.recv(65536)
                if not chunk:
                    break  # the server closed: it never pretends the rest came
                got += len(chunk)
        self.assertLess(got, BIG_SIZE)
        s.wait_for("Session terminated", count=2, timeout=10 * SCALE)


if __name__ == "__main__":
    unittest.main()
