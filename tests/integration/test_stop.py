"""Stopping within a service manager's limit: idle keep-alive connections
are closed at once, requests in progress are waited for up to the drain
bound and then cut, and the end is always the same (disk log committed,
FINISHED posted, exit status 0)."""
import re
import shutil
import signal
import time
import unittest

from cgi_support import PROBE, gone, wait_until
from harness import ServerTestCase
from http_client import read_response
from service_support import NamedEvent

REQUEST = "GET %s HTTP/1.1\r\nHost: www.example.org\r\n\r\n"


class Stop(ServerTestCase):
    def site(self, args=("-t",)):
        s = self.make_server(config={"$SYS": {"TransLevel": 3, "Timeout": 120, "Domains": ["main"]},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}}, args=args)
        s.write_file("htdocs/index.html", "<p>page</p>")
        s.write_file("htdocs/cgi-bin/.keep", "")
        shutil.copy(PROBE, s.path("htdocs", "cgi-bin", "probe.py"))
        return s

    def finish(self, s, limit):
        """SIGTERM; the server must be gone within limit seconds and have posted FINISHED."""
        finished = NamedEvent(s.instance, "FINISHED")
        self.addCleanup(finished.close)
        start = time.monotonic()
        s.signal(signal.SIGTERM)
        status = s.proc.wait(limit + 10)
        took = time.monotonic() - start
        self.assertLess(took, limit, s.screen_text()[-2000:])
        self.assertEqual(status, 0)
        self.assertTrue(finished.wait(2), "FINISHED was not posted")
        return took

    def disk_log(self, s):
        with open(s.path("BRAMBLEX.LOG"), encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\r\n") for line in f]

    def test_idle_keep_alive_connections_do_not_hold_up_the_end(self):
        s = self.site().start()
        browsers = []
        for _ in range(3):  # a browser keeps a few connections open between pages
            c = s.connect()
            c.sendall((REQUEST % "/index.html").encode())
            status, _, body, _ = read_response(c)
            self.assertIn("200", status)
            browsers.append(c)
        self.finish(s, 2.0)
        for c in browsers:
            self.assertEqual(c.recv(100), b"")
            c.close()
        log = self.disk_log(s)
        closing = [i for i, line in enumerate(log) if line.endswith("Bramblex closing down")]
        self.assertEqual(len(closing), 1, log[-10:])
        # Every session ended before the end was logged; nothing of the server follows it.
        self.assertFalse([l for l in log[closing[0] + 1:] if "*******" not in l], log[-5:])
        self.assertEqual(sum(l.endswith("Session terminated") for l in log[:closing[0]]), 3)

    def test_a_request_in_progress_is_answered_before_the_end(self):
        s = self.site().start()
        c = s.connect(timeout=20)
        c.sendall((REQUEST % "/cgi-bin/probe.py?sleep&s=2").encode())
        s.wait_for("< GET /cgi-bin/probe.py?sleep")
        idle = s.connect()  # and one idle connection beside it
        took = self.finish(s, 8.0)
        self.assertGreater(took, 1.0)  # it waited for the program
        data = b""
        while not data.endswith(b"0\r\n\r\n"):
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
        self.assertIn(b"slept", data)
        c.close()
        idle.close()

    def test_the_drain_bound_cuts_what_is_left(self):
        s = self.site(args=("-t", "--drain-seconds", "1")).start()
        c = s.connect(timeout=20)
        c.sendall((REQUEST % "/cgi-bin/probe.py?forever").encode())
        s.wait_for("< GET /cgi-bin/probe.py?forever")
        deadline = time.time() + 10
        data = b""
        while b"started" not in data and time.time() < deadline:
            data += c.recv(65536)
        child = int(re.search(rb"started (\d+)", data).group(1))
        self.finish(s, 1.0 + 4.0)  # the bound, then the cut sessions' end
        self.assertTrue(wait_until(lambda: gone(child), 5), "the CGI program is still running")
        self.assertTrue(any("Cutting 1 connections still open after 1 s" in l for l in self.disk_log(s)))
        c.close()


if __name__ == "__main__":
    unittest.main()
