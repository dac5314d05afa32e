"""A program's output that its client takes slowly, or not at all, goes to
the client through the connection loop: the program waits on its full
pipe, no thread waits for the client, other clients are served, and every
byte arrives in the end. A client that goes, or stops reading until its
Timeout, ends the program and leaves nothing behind."""
import os
import selectors
import socket
import time
import unittest

from cgi_support import children, dechunk, fd_count, split_response, wait_until
from harness import ServerTestCase, raise_own_descriptor_limit

SCALE = float(os.environ.get("BX_TIME_SCALE", "1"))
CLIENTS = 250
OUTPUT = 2 * 1024 * 1024  # far more than a small window and the pipe hold
THREADS_LEFT = CLIENTS // 5  # well under one a client
ANSWER_LIMIT = 2  # seconds for another client's request while they are held
SMALL = b"<p>served</p>"
BIG_SH = "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\nexec cat %s\n"


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        return int([l for l in f if l.startswith("Threads:")][0].split()[1])


def site(test, timeout=120):
    s = test.make_server(config={
        "$SYS": {"Domains": ["main"], "MaxClients": 2000, "MaxClientsPerHost": 2000, "Timeout": timeout,
                 "TransLevel": 3, "TransLogName": "trans.log", "EnableCommonLog": True,
                 "CommonLogName": "access.log"},
        "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}})
    data = os.urandom(OUTPUT)
    s.write_file("output.bin", data)
    s.write_file("htdocs/index.html", SMALL)
    s.write_file("htdocs/cgi-bin/big.sh", BIG_SH % s.path("output.bin"), mode=0o755)
    return s.start(), data


def slow_client(port):
    c = socket.socket()
    # A small window and small segments: the server's send buffer fills soon and stays small.
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
    c.settimeout(30)
    c.connect(("127.0.0.1", port))
    return c


def served_within(port, limit):
    start = time.time()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as c:
            c.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while time.time() - start < limit:
                chunk = c.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data.endswith(SMALL) and time.time() - start <= limit
    except OSError:
        return False


def read_all(clients, limit):
    """Every client's bytes until it closes, read side by side."""
    received = {c: [] for c in clients}
    with selectors.DefaultSelector() as sel:
        for c in clients:
            c.setblocking(False)
            sel.register(c, selectors.EVENT_READ)
        end = time.time() + limit
        while sel.get_map() and time.time() < end:
            for key, _ in sel.select(timeout=1):
                try:
                    chunk = key.fileobj.recv(262144)
                except BlockingIOError:
                    continue
                if chunk:
                    received[key.fileobj].append(chunk)
                else:
                    sel.unregister(key.fileobj)
    return [b"".join(received[c]) for c in clients]


def session_lines(s):
    """The transaction log's lines after the session numbers, as committed when the server ended."""
    with open(s.path("trans.log"), "rb") as f:
        return f.read().decode("utf-8", "replace").splitlines()


def access_lines(s):
    with open(s.path("access.log"), "rb") as f:
        return f.read().decode("latin-1").splitlines()


class StreamedOutput(ServerTestCase):
    def test_slow_readers_of_large_outputs_hold_no_threads_and_get_every_byte(self):
        if not raise_own_descriptor_limit(CLIENTS * 2 + 100):
            self.skipTest("this test process cannot open %d sockets" % CLIENTS)
        s, data = site(self)
        pid = s.proc.pid
        self.assertTrue(s.raw("GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                              timeout=20).endswith(SMALL))
        fds_before, threads_before = fd_count(pid), thread_count(pid)
        clients = []
        try:
            for n in range(CLIENTS):
                c = slow_client(s.port)
                if n % 2:  # an HTTP/1.0 body runs until the close
                    c.sendall(b"GET /cgi-bin/big.sh HTTP/1.0\r\n\r\n")
                else:  # chunked, and the connection goes on to a second request
                    c.sendall(b"GET /cgi-bin/big.sh HTTP/1.1\r\nHost: x\r\n\r\n"
                              b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                clients.append(c)
            # Every program runs, its output waiting for a client that reads nothing.
            self.assertTrue(wait_until(lambda: len(children(pid)) >= CLIENTS, 60 * SCALE), len(children(pid)))
            held = wait_until(lambda: thread_count(pid) <= threads_before + THREADS_LEFT, 20 * SCALE)
            self.assertTrue(held, "threads: %d for %d clients (before: %d)"
                            % (thread_count(pid), CLIENTS, threads_before))
            self.assertTrue(served_within(s.port, ANSWER_LIMIT * SCALE))
            answers = read_all(clients, 240 * SCALE)
        finally:
            for c in clients:
                c.close()
        for n, answer in enumerate(answers):
            head, rest = split_response(answer)
            self.assertTrue(head[0].startswith("HTTP/1.1 200 "), head)
            if n % 2:
                self.assertIn("Connection: close", head)
                self.assertEqual(len(rest), len(data), n)
                self.assertTrue(rest == data, n)
            else:
                self.assertIn("Transfer-Encoding: chunked", head)
                body, rest = dechunk(rest)
                self.assertTrue(body == data, n)
                second, rest = split_response(rest)
                self.assertTrue(second[0].startswith("HTTP/1.1 200 "), second)
                self.assertEqual(rest, SMALL)
        self.assertTrue(wait_until(lambda: not children(pid), 20), children(pid))
        self.assertTrue(wait_until(lambda: fd_count(pid) <= fds_before, 20),
                        "descriptors: %d, before: %d" % (fd_count(pid), fds_before))
        s.stop()
        streamed = [l for l in access_lines(s) if '"GET /cgi-bin/big.sh' in l]
        self.assertEqual(len(streamed), CLIENTS)
        self.assertTrue(all(l.endswith(" 200 %d" % OUTPUT) for l in streamed), streamed[:3])

    def test_a_client_that_goes_or_stops_reading_ends_its_program(self):
        timeout = 3
        for name, ending in (("goes", "Session terminated"), ("stops reading", "Timed out")):
            with self.subTest(name):
                s, data = site(self, timeout=timeout)
                pid = s.proc.pid
                self.assertTrue(s.raw("GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                      timeout=20).endswith(SMALL))
                s.wait_for("Session terminated", timeout=10 * SCALE)  # its lines all written before
                fds_before = fd_count(pid)
                c = slow_client(s.port)
                try:
                    c.sendall(b"GET /cgi-bin/big.sh HTTP/1.1\r\nHost: x\r\n\r\n")
                    got = c.recv(4096)
                    self.assertTrue(got.startswith(b"HTTP/1.1 200 "), got[:40])
                    self.assertTrue(wait_until(lambda: len(children(pid)) == 1, 10 * SCALE))
                    time.sleep(0.5)  # the program fills its pipe, the client's window full
                    if name == "stops reading":
                        s.wait_for(ending, timeout=(timeout + 10) * SCALE)
                finally:
                    c.close()
                self.assertTrue(wait_until(lambda: not children(pid), 10 * SCALE), children(pid))
                self.assertTrue(wait_until(lambda: fd_count(pid) <= fds_before, 10 * SCALE),
                                "descriptors: %d, before: %d" % (fd_count(pid), fds_before))
                s.wait_for(ending, timeout=10 * SCALE, count=2 if ending == "Session terminated" else 1)
                s.stop()
                lines = [l[20:].strip() for l in session_lines(s)]  # past the time
                label = lines[-3].split()[0]  # the session's, on its last line
                first = lines.index(label + "  < GET /cgi-bin/big.sh HTTP/1.1")
                self.assertEqual([l.split(None, 1)[1] for l in lines[first:-2]],
                                 ["< GET /cgi-bin/big.sh HTTP/1.1", "> HTTP/1.1 200 Document follows",
                                  "> Transfer-Encoding: chunked", ending], lines)
                logged = [l for l in access_lines(s) if '"GET /cgi-bin/big.sh' in l]
                self.assertEqual(len(logged), 1)
                self.assertRegex(logged[0], r'" 200 \d+$')
                self.assertLess(int(logged[0].rsplit(" ", 1)[1]), OUTPUT)


if __name__ == "__main__":
    unittest.main()
