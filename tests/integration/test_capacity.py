"""Sizes an administrator meets: MaxClients, not the thread table, limits
the simultaneous clients; the system's own limits are named when they fall
short; the request line and host patterns keep their full fields."""
import os
import selectors
import socket
import time
import unittest

from harness import ServerTestCase, raise_own_descriptor_limit

CLIENTS = 1000
IDLE_CLIENTS = 10000
IDLE_TIMEOUT = 15  # seconds: low, so that the whole test stays short
# Threads the server may have while every idle connection waits: its own
# few and the session threads that linger after a burst, never one each.
MAX_THREADS_WHILE_IDLE = 200
SLOW_HEADS = 400  # more than the session threads there can be at once
SLOW_BYTE_INTERVAL = 0.2  # seconds between a slow client's bytes


def read_one_response(c, deadline):
    data = b""
    while b"\r\n\r\n" not in data:
        c.settimeout(max(0.1, deadline - time.time()))
        chunk = c.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
    while length and len(body) < length[0]:
        chunk = c.recv(65536)
        if not chunk:
            break
        body += chunk
    return head


class ManyClients(ServerTestCase):
    def start_quiet_server(self, max_clients, timeout):
        """One page for every host, no transaction log, and a per-address
        limit as high as MaxClients: every client here comes from 127.0.0.1."""
        s = self.make_server(config={"$SYS": {"MaxClients": max_clients, "MaxClientsPerHost": max_clients,
                                              "Timeout": timeout, "TransLevel": 0, "Domains": ["main"]},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        s.write_file("htdocs/index.html", "<p>page</p>")
        s.start(wait_for=None)  # TransLevel 0 logs no banner: the port tells
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", s.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        return s

    def test_a_thousand_keep_alive_clients_are_all_served(self):
        if not raise_own_descriptor_limit(CLIENTS + 100):
            self.skipTest("this test process cannot open %d sockets" % CLIENTS)
        s = self.start_quiet_server(max_clients=2000, timeout=120)
        clients = []
        request = b"GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n"
        deadline = time.time() + 180
        try:
            # One after another, each answered before the next connects (the
            # listen queue is not what is tested), and every one kept open.
            for _ in range(CLIENTS):
                c = socket.create_connection(("127.0.0.1", s.port), timeout=20)
                clients.append(c)
                c.sendall(request)
                self.assertTrue(read_one_response(c, deadline).startswith(b"HTTP/1.1 200 "),
                                "client %d was not served" % len(clients))
            # All of them at once, on the connections they hold.
            for c in clients:
                c.sendall(request)
            answered = sum(read_one_response(c, deadline).startswith(b"HTTP/1.1 200 ") for c in clients)
            self.assertEqual(answered, CLIENTS)
        finally:
            for c in clients:
                c.close()

    def test_ten_thousand_idle_connections_are_held_without_a_thread_each_and_closed_on_time(self):
        if not raise_own_descriptor_limit(IDLE_CLIENTS + 200):
            self.skipTest("this test process cannot open %d sockets" % IDLE_CLIENTS)
        s = self.start_quiet_server(max_clients=20000, timeout=IDLE_TIMEOUT)
        request = b"GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n"
        clients, answered_at = [], {}
        try:
            deadline = time.time() + 120
            for _ in range(IDLE_CLIENTS):
                c = socket.create_connection(("127.0.0.1", s.port), timeout=20)
                clients.append(c)
                c.sendall(request)
                self.assertTrue(read_one_response(c, deadline).startswith(b"HTTP/1.1 200 "),
                                "client %d was not served" % len(clients))
                answered_at[c] = time.monotonic()
            # The 10,001st is served while the others are held, and none of
            # them holds a thread.
            with socket.create_connection(("127.0.0.1", s.port), timeout=20) as extra:
                extra.sendall(request)
                self.assertTrue(read_one_response(extra, time.time() + 20).startswith(b"HTTP/1.1 200 "))
            with open("/proc/%d/status" % s.proc.pid) as f:
                threads = int([l for l in f if l.startswith("Threads:")][0].split()[1])
            self.assertLessEqual(threads, MAX_THREADS_WHILE_IDLE)

            # Each is closed by the Timeout after its answer: not before
            # (the watchdog counts whole seconds), and not long after.
            selector = selectors.DefaultSelector()
            for c in clients:
                c.setblocking(False)
                selector.register(c, selectors.EVENT_READ)
            closed_at = {}
            served_while_closing = None
            end = time.monotonic() + IDLE_TIMEOUT + 30
            while len(closed_at) < len(clients) and time.monotonic() < end:
                # A new client is served while the time-outs are closing the others.
                if served_while_closing is None and len(closed_at) >= len(clients) // 2:
                    with socket.create_connection(("127.0.0.1", s.port), timeout=20) as extra:
                        extra.sendall(request)
                        served_while_closing = read_one_response(extra, time.time() + 20)
                for key, _ in selector.select(timeout=1):
                    try:
                        data = key.fileobj.recv(4096)
                    except (BlockingIOError, InterruptedError):
                        continue
                    except OSError:
                        data = b""
                    if not data:
                        closed_at[key.fileobj] = time.monotonic()
                        selector.unregister(key.fileobj)
            selector.close()
            self.assertEqual(len(closed_at), len(clients), "connections still open after the Timeout")
            self.assertTrue(served_while_closing.startswith(b"HTTP/1.1 200 "))
            early = [closed_at[c] - answered_at[c] for c in clients if closed_at[c] - answered_at[c] < IDLE_TIMEOUT - 1.5]
            self.assertEqual(early, [], "closed before the Timeout")
            late = max(closed_at[c] - answered_at[c] for c in clients)
            self.assertLess(late, IDLE_TIMEOUT + 10)
        finally:
            for c in clients:
                c.close()

    def test_heads_sent_a_byte_at_a_time_hold_no_thread_and_another_client_is_served(self):
        if not raise_own_descriptor_limit(SLOW_HEADS + 200):
            self.skipTest("this test process cannot open %d sockets" % SLOW_HEADS)
        s = self.start_quiet_server(max_clients=2000, timeout=120)
        request = b"GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n"
        slow = []
        try:
            for _ in range(SLOW_HEADS):
                slow.append(socket.create_connection(("127.0.0.1", s.port), timeout=20))
            # Every other client first sends a whole request with the first
            # byte of the next behind it (pipelined): that head trickles too.
            for c in slow[1::2]:
                c.sendall(request + request[:1])
                self.assertTrue(read_one_response(c, time.time() + 20).startswith(b"HTTP/1.1 200 "))
            for c in slow[0::2]:
                c.sendall(request[:1])
            # Half of each head, a byte at a time from every client in turn.
            for i in range(1, len(request) // 2):
                for c in slow:
                    c.sendall(request[i:i + 1])
                time.sleep(SLOW_BYTE_INTERVAL)
            with open("/proc/%d/status" % s.proc.pid) as f:
                threads = int([l for l in f if l.startswith("Threads:")][0].split()[1])
            self.assertLessEqual(threads, MAX_THREADS_WHILE_IDLE)
            # A client with its whole head is answered while every slow head is incomplete.
            with socket.create_connection(("127.0.0.1", s.port), timeout=20) as normal:
                normal.sendall(request)
                self.assertTrue(read_one_response(normal, time.time() + 20).startswith(b"HTTP/1.1 200 "))
            # The rest of the slow heads, still a byte at a time: each is answered.
            for i in range(len(request) // 2, len(request)):
                for c in slow:
                    c.sendall(request[i:i + 1])
                time.sleep(SLOW_BYTE_INTERVAL)
            deadline = time.time() + 60
            answered = sum(read_one_response(c, deadline).startswith(b"HTTP/1.1 200 ") for c in slow)
            self.assertEqual(answered, SLOW_HEADS)
        finally:
            for c in slow:
                c.close()

    def test_limits_below_what_max_clients_needs_are_named(self):
        # Three descriptors per client are needed, but threads only for the
        # requests in progress: the pool's 256 and the server's own 32.
        s = self.make_server(config={"$SYS": {"MaxClients": 100000, "TransLevel": 2}},
                             prefix=["prlimit", "--nofile=4096:4096", "--"]).start()
        s.wait_for("MaxClients 100000 needs about ")
        self.assertIn("MaxClients 100000 needs about 300064 descriptors and 288 threads; "
                      "the system allows only descriptors 4096", s.screen_text())
        self.assertNotIn("descriptors 4096, threads", s.screen_text())
        s.write_config({"$SYS": {"MaxClients": 200000, "TransLevel": 2}})
        self.assertEqual(s.ctl("reload").returncode, 0)
        s.wait_for("MaxClients 200000 needs about ")
        s.write_config({"$SYS": {"MaxClients": 100, "TransLevel": 2}})
        self.assertEqual(s.ctl("reload").returncode, 0)
        self.assertEqual(s.screen_text().count(" needs about "), 2)


class FieldSizes(ServerTestCase):
    def answer(self, s, request):
        return s.raw(request, timeout=10).split(b"\r\n", 1)[0]

    def test_the_request_line_keeps_512_bytes(self):
        first, second = "a" * 250, "b" * 250
        # A short root: the file name (root and path) must stay within its own 512 bytes.
        s = self.make_server(config={"$SYS": {"Domains": ["main"]}, "main": {"HTMLRoot": "w", "names": ["*"]}})
        s.write_file("w/%s/%s/cccc" % (first, second), "full line")
        s.write_file("w/%s/%s/ccccc" % (first, second), "one more")
        s.start()
        # No version: the second blank, which the line needs, is its last byte.
        for name, url, status in (("512 bytes", "/%s/%s/cccc" % (first, second), b"HTTP/1.1 200 Document follows"),
                                  ("513 bytes", "/%s/%s/ccccc" % (first, second), b"HTTP/1.1 400 Bad Request")):
            with self.subTest(name):
                line = "GET %s " % url
                self.assertEqual(len(line), int(name.split()[0]))
                self.assertEqual(self.answer(s, line + "\r\nHost: a\r\nConnection: close\r\n\r\n"), status)

    def test_host_patterns_keep_256_bytes(self):
        host = "h" * 250 + ".test1"
        self.assertEqual(len(host), 256)
        s = self.make_server(config={"$SYS": {"Domains": ["main"]}, "main": {"HTMLRoot": "htdocs", "names": [host]}})
        s.write_file("htdocs/index.html", "<p>page</p>")
        s.start()
        for name, sent, status in (("whole pattern", host, b"HTTP/1.1 200 Document follows"),
                                   ("one byte short", host[:-1], b"HTTP/1.1 400 Invalid Host specification")):
            with self.subTest(name):
                request = "GET /index.html HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % sent
                self.assertEqual(self.answer(s, request), status)


if __name__ == "__main__":
    unittest.main()
