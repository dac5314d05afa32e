"""Clients that trickle their request heads (slowloris) or send nothing at
all, on the real server with its default Timeout of 120 s: a connection's
first head must arrive within 20 s of the accept (more for a long one, at
most 40 s), and one address cannot take every place, so other clients are
served during the attack. The attack itself is Debian's slowhttptest.
Clients that are slow in the middle of a request (a body that trickles, a
download nobody reads) never keep another client's request waiting."""
import os
import shutil
import socket
import subprocess
import threading
import time
import unittest

from cgi_support import children, fd_count, wait_until
from harness import ServerTestCase, raise_own_descriptor_limit

REQUEST = b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


def site(test):
    # No Timeout and no MaxClients: the defaults (120 s, 100 clients) are what is attacked.
    s = test.make_server(config={"$SYS": {"Domains": ["main"], "TransLevel": 3, "TransLogName": "trans.log"},
                                 "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
    s.write_file("htdocs/index.html", "<p>served</p>")
    return s.start()


def disk_log(s):
    """The transaction log as committed when the server ended."""
    s.stop()
    with open(s.path("trans.log"), "rb") as f:
        return f.read().decode("utf-8", "replace")


def served_within(port, source, limit):
    """One request from source; True when the whole answer came within limit seconds."""
    start = time.time()
    try:
        with socket.socket() as c:
            c.settimeout(limit)
            c.bind((source, 0))
            c.connect(("127.0.0.1", port))
            c.sendall(REQUEST)
            data = b""
            while time.time() - start < limit:
                chunk = c.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data.endswith(b"<p>served</p>") and time.time() - start <= limit
    except OSError:
        return False


class SlowClientTest(ServerTestCase):
    def test_a_trickled_head_ends_20_s_after_its_first_byte(self):
        s = site(self)
        ended = {}

        def trickler():
            with s.connect(timeout=60) as c:
                c.sendall(b"GET /index.html HTTP/1.1\r\n")
                start = time.time()
                try:
                    while time.time() - start < 40:
                        c.sendall(b"X")
                        time.sleep(1)
                except OSError:
                    pass
                ended["trickler"] = time.time() - start

        def long_head():
            # 1000 bytes a second: each 500 bytes buy one more second, so a
            # 25-second head of 25 KB is within its (40-second) limit.
            with s.connect(timeout=60) as c:
                c.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n")
                start = time.time()
                n = 0
                while time.time() - start < 25:
                    c.sendall(b"X-Pad-%04d: %s\r\n" % (n, b"p" * 84))
                    n += 1
                    time.sleep(0.1)
                c.sendall(b"\r\n")
                c.settimeout(10)
                data = b""
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                ended["long head"] = data

        idle = s.connect(timeout=60)  # sends nothing at all
        threads = [threading.Thread(target=trickler), threading.Thread(target=long_head)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertGreaterEqual(ended["trickler"], 18)
        self.assertLessEqual(ended["trickler"], 26)
        self.assertTrue(ended["long head"].endswith(b"<p>served</p>"), ended["long head"][:200])
        # Closed at the head's deadline, counted from the accept, without a word.
        idle.settimeout(5)
        self.assertEqual(idle.recv(10), b"")
        idle.close()
        self.assertIn("Timed out", disk_log(s))

    def test_connections_that_never_send_a_byte_are_closed_20_s_after_the_accept(self):
        s = site(self)
        # Spread over four addresses, as an attacker past the per-address limit would.
        idle = []
        for i in range(16):
            c = socket.socket()
            c.bind(("127.0.0.%d" % (2 + i % 4), 0))
            c.connect(("127.0.0.1", s.port))
            idle.append(c)
        start = time.time()
        ends = []
        for c in idle:
            c.settimeout(max(1, 35 - (time.time() - start)))
            try:
                self.assertEqual(c.recv(10), b"")
            except socket.timeout:
                self.fail("an idle connection was still open 35 s after the accept")
            ends.append(time.time() - start)
            c.close()
        self.assertGreaterEqual(min(ends), 18)
        self.assertTrue(served_within(s.port, "127.0.0.7", 5))
        self.assertGreaterEqual(disk_log(s).count("Timed out"), 16)

    def test_slowhttptest_from_one_address_does_not_stop_another(self):
        self.assertTrue(shutil.which("slowhttptest"), "slowhttptest missing: run scripts/install-deps.sh")
        s = site(self)
        attack = subprocess.Popen(
            ["slowhttptest", "-H", "-c", "200", "-r", "200", "-i", "10", "-l", "30", "-x", "24", "-p", "3",
             "-t", "GET", "-u", "http://127.0.0.1:%d/index.html" % s.port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            time.sleep(3)  # every attacking connection is open
            # (The attack ends early: its held connections are closed 20 s
            # after their first byte, well before its own 30 s.)
            served = 0
            for _ in range(30):
                start = time.time()
                if served_within(s.port, "127.0.0.2", 2):
                    served += 1
                time.sleep(max(0, 1 - (time.time() - start)))
        finally:
            attack.terminate()
            try:
                attack.wait(10)
            except subprocess.TimeoutExpired:
                attack.kill()
                attack.wait()
        self.assertGreaterEqual(served, 29)
        log = disk_log(s)
        self.assertIn("Too many simultaneous clients", log)
        self.assertIn("Timed out", log)  # the held ones end at their head's deadline


POOL_BOUND = 256  # session threads that may work at once
HELD = 300  # more clients than that
HELD_WAIT = 8  # seconds the server may take to hold as many (within a body's 10 s of grace)
ANSWER_LIMIT = 2  # seconds for a plain request while they are held
LARGE_FILE = 10 * 1024 * 1024
SLOW_IN = "#!/bin/sh\ncat >/dev/null\nprintf 'Content-Type: text/plain\\r\\n\\r\\nread\\n'\n"
# Past the 32 KiB of head that the connection loop gathers before a thread takes it.
LONG_HEAD = (b"GET /index.html HTTP/1.1\r\nHost: x\r\n"
             + b"".join(b"X-Pad-%04d: %s\r\n" % (n, b"p" * 84) for n in range(340)))
HELD_CASES = (
    # name, what each client sends at once, what it then sends once a second
    ("program bodies that trickle",
     b"POST /cgi-bin/slow-in.sh HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\nx", b"x"),
    ("downloads nobody reads", b"GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n", b""),
    ("heads past 32 KiB that trickle", LONG_HEAD, b"y"),
    ("unread bodies of document requests",
     b"GET /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\nx", b"x"),
)


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        return int([l for l in f if l.startswith("Threads:")][0].split()[1])


def trickle(clients, data):
    for c in clients:
        try:
            c.sendall(data)
        except OSError:
            pass


class SlowInTheMiddleTest(ServerTestCase):
    def test_clients_slow_in_the_middle_of_a_request_keep_no_other_waiting(self):
        if not raise_own_descriptor_limit(HELD + 200):
            self.skipTest("this test process cannot open %d sockets" % HELD)
        s = self.make_server(config={"$SYS": {"Domains": ["main"], "MaxClients": 2000, "MaxClientsPerHost": 2000,
                                              "TransLevel": 2},
                                     "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}})
        s.write_file("htdocs/index.html", "<p>served</p>")
        s.write_file("htdocs/large.bin", os.urandom(1024) * (LARGE_FILE // 1024))
        s.write_file("htdocs/cgi-bin/slow-in.sh", SLOW_IN, mode=0o755)
        s.start()
        pid = s.proc.pid
        own_threads = thread_count(pid)
        # Each path once, so that what the server keeps open for them is in the counts before.
        for path in ("/index.html", "/large.bin"):
            self.assertTrue(s.raw("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path,
                                  timeout=20).startswith(b"HTTP/1.1 200 "))
        wait_until(lambda: not children(pid))
        fds_before, threads_before = fd_count(pid), thread_count(pid)
        for name, first, then in HELD_CASES:
            with self.subTest(name):
                clients = []
                try:
                    for _ in range(HELD):
                        c = socket.socket()
                        # A small window and small segments: a download fills the
                        # server's send buffer soon, and that buffer stays small.
                        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
                        c.settimeout(20)
                        c.connect(("127.0.0.1", s.port))
                        c.sendall(first)
                        clients.append(c)
                    # As many threads wait for them as may work at once: a
                    # request that had to wait for one of those would wait now.
                    end, next_byte = time.time() + HELD_WAIT, 0
                    while thread_count(pid) < own_threads + POOL_BOUND and time.time() < end:
                        if time.time() >= next_byte:
                            trickle(clients, then)
                            next_byte = time.time() + 1
                        time.sleep(0.05)
                    held_threads = thread_count(pid)
                    served = served_within(s.port, "127.0.0.2", ANSWER_LIMIT)
                    self.assertTrue(served, "not answered within %d s while %d threads were held"
                                    % (ANSWER_LIMIT, held_threads))
                finally:
                    for c in clients:
                        c.close()
                # Nothing stays behind them: programs, descriptors, threads.
                self.assertTrue(wait_until(lambda: not children(pid), 20), children(pid))
                self.assertTrue(wait_until(lambda: fd_count(pid) <= fds_before, 20),
                                "descriptors: %d, before: %d" % (fd_count(pid), fds_before))
                self.assertTrue(wait_until(lambda: thread_count(pid) <= threads_before, 20),
                                "threads: %d, before: %d" % (thread_count(pid), threads_before))


if __name__ == "__main__":
    unittest.main()
