"""Client sessions: the client limit, the idle time-out and the session threads."""
import os
import re
import select
import socket
import threading
import time
import unittest

from harness import ServerTestCase


def closed_by_peer(sock, timeout):
    """True when the server ends the connection within timeout (EOF or reset)."""
    sock.settimeout(timeout)
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def read_response(sock, timeout=5):
    """One response with Content-Length; returns the raw bytes."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return data


class ClientLimit(ServerTestCase):
    def test_client_over_the_limit_gets_no_bytes(self):
        s = self.make_server(config={"$SYS": {"MaxClients": 2, "Timeout": 30}}).start()
        first, second = s.connect(), s.connect()
        s.wait_for("New client", count=2)
        third = s.connect()
        s.wait_for("Too many simultaneous clients")
        third.settimeout(5)
        try:
            self.assertEqual(third.recv(100), b"")
        except ConnectionResetError:
            pass
        third.close()
        first.close()
        s.wait_for("Session terminated")
        with s.connect() as fourth:
            fourth.sendall(b"GET / HTTP/1.0\r\n\r\n")
            self.assertTrue(read_response(fourth).startswith(b"HTTP/1."))
        self.assertEqual(s.screen_text().count("Too many simultaneous clients"), 1)
        second.close()


class QuietAtFirst(ServerTestCase):
    def test_clients_that_wait_before_their_request_are_served_and_logged(self):
        # The kernel hands a connection over with its first bytes, or after
        # about a second without them: both are served, and each is a client.
        s = self.make_server(config={"$SYS": {"Timeout": 10}}).start()
        for pause in (0.3, 2.0):
            with s.connect() as c:
                time.sleep(pause)
                start = time.time()
                c.sendall(b"GET / HTTP/1.0\r\n\r\n")
                self.assertTrue(read_response(c).startswith(b"HTTP/1."), pause)
                self.assertLess(time.time() - start, 2.0, pause)
        s.wait_for("Session terminated", count=2)
        self.assertEqual(s.screen_text().count("New client"), 2)


class IdleTimeout(ServerTestCase):
    def test_idle_connection_is_cut_after_the_timeout(self):
        s = self.make_server(config={"$SYS": {"Timeout": 5}}).start()
        with s.connect() as c:
            start = time.time()
            self.assertTrue(closed_by_peer(c, 10))
            self.assertTrue(4.0 <= time.time() - start <= 6.0, time.time() - start)
        s.wait_for("Timed out")

    def test_idle_keep_alive_connection_is_cut_after_its_last_response(self):
        s = self.make_server(config={"$SYS": {"Timeout": 5}}).start()
        with s.connect() as c:
            c.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertTrue(read_response(c).startswith(b"HTTP/1.1"))
            start = time.time()
            self.assertTrue(closed_by_peer(c, 10))
            self.assertTrue(4.0 <= time.time() - start <= 6.0, time.time() - start)
        s.wait_for("Timed out")

    def test_client_that_closes_ends_its_session_normally(self):
        s = self.make_server(config={"$SYS": {"Timeout": 5}}).start()
        s.connect().close()
        s.wait_for("Session terminated")
        self.assertNotIn("Timed out", s.screen_text())


class ClientNames(ServerTestCase):
    def test_numeric_address_without_name_lookup(self):
        s = self.make_server(config={"$SYS": {}}).start()
        s.connect().close()
        s.wait_for("New client [127.0.0.1]")

    def test_name_is_shown_once_the_lookup_has_ended(self):
        if socket.getfqdn("127.0.0.1") in ("127.0.0.1", ""):
            self.skipTest("no reverse name for 127.0.0.1")
        s = self.make_server(config={"$SYS": {"ResolveIP": True}}).start()
        s.connect().close()
        s.wait_for("Session terminated")
        time.sleep(1.5)
        s.connect().close()
        s.wait_for("Session terminated", count=2)
        names = re.findall(r"New client (\S+)", s.screen_text())
        self.assertEqual(len(names), 2)
        self.assertFalse(names[1].startswith("["), names)


class SlowClients(ServerTestCase):
    COUNT = 200
    TIMEOUT = 3

    def test_silent_and_trickling_clients_are_all_ended(self):
        s = self.make_server(config={"$SYS": {"MaxClients": self.COUNT, "MaxClientsPerHost": 0,
                                                            "Timeout": self.TIMEOUT}}).start()
        time.sleep(0.5)
        idle_threads = thread_count(s.proc.pid)
        socks, opened, ended = [], {}, {}
        lock = threading.Lock()

        def connector():
            # Connects one after the other; a full backlog of 5 delays some by a SYN retry.
            for i in range(self.COUNT):
                c = s.connect()
                c.setblocking(False)
                with lock:
                    opened[c] = time.time()
                    socks.append(c)

        t = threading.Thread(target=connector, daemon=True)
        t.start()
        deadline = time.time() + 60
        next_byte = 0.0
        while time.time() < deadline:
            with lock:
                live = [c for c in socks if c not in ended]
                done = len(ended) == self.COUNT
            if done:
                break
            if time.time() >= next_byte:
                for c in live[::2]:  # every other one sends one byte at a time, never a full line
                    try:
                        c.send(b"G")
                    except OSError:
                        ended[c] = time.time()
                next_byte = time.time() + 0.4
            if not live:
                time.sleep(0.05)
                continue
            readable, _, _ = select.select(live, [], [], 0.05)
            for c in readable:
                try:
                    data = c.recv(4096)
                except OSError:
                    data = b""
                if not data and c not in ended:
                    ended[c] = time.time()
        t.join(5)
        self.assertEqual(len(ended), self.COUNT, "connections still open")
        # An instrumented build (ThreadSanitizer) starts 200 session threads
        # several times slower; the test command widens the slack there only.
        slack = 1.5 * float(os.environ.get("BX_TIME_SCALE", "1"))
        late = [round(ended[c] - opened[c], 2) for c in socks if ended[c] - opened[c] > self.TIMEOUT + slack]
        self.assertEqual(late, [])
        for c in socks:
            c.close()
        s.wait_for("Timed out", count=self.COUNT, timeout=10)
        self.assertNotIn("Too many simultaneous clients", s.screen_text())
        deadline = time.time() + 5
        while thread_count(s.proc.pid) > idle_threads and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(thread_count(s.proc.pid), idle_threads)


if __name__ == "__main__":
    unittest.main()
