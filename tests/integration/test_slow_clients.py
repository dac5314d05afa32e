"""Clients that trickle their request heads (slowloris) or send nothing at
all, on the real server with its default Timeout of 120 s: a connection's
first head must arrive within 20 s of the accept (more for a long one, at
most 40 s), and one address cannot take every place, so other clients are
served during the attack. The attack itself is Debian's slowhttptest."""
import shutil
import socket
import subprocess
import threading
import time
import unittest

from harness import ServerTestCase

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


if __name__ == "__main__":
    unittest.main()
