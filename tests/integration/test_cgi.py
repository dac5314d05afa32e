"""CGI programs on the real server: chunked GET and HEAD, POST with a
Content-Length, the request body, time-outs that kill whole process groups,
parallel runs, and nothing left behind."""
import os
import re
import socket
import subprocess
import threading
import time
import unittest

from cgi_support import SharedSiteTestCase, assert_nothing_left, children, dechunk, fd_count, gone, site, split_response, wait_until
from http_client import read_response

TIMEOUT = 4


class CGITest(SharedSiteTestCase):
    @classmethod
    def setUpClass(cls):
        s = cls.server = site(TIMEOUT)
        s.write_file("htdocs/cgi-bin/plain.sh", "#!/bin/sh\necho hi\n", mode=0o644)
        s.write_file("htdocs/page.html", "<p>page</p>")
        s.start()
        cls.get("/cgi-bin/probe.py?hello")  # the reaper thread starts with the first run
        cls.settle()

    def post(self, path, body, extra=""):
        return self.get(path, "POST", "Content-Length: %d\r\n%s" % (len(body), extra), body)

    # --- GET and HEAD ----------------------------------------------------
    def test_get_streams_the_programs_header_then_chunks(self):
        lines, rest = split_response(self.get("/cgi-bin/probe.py?hello"))
        self.assertEqual(lines[0], "HTTP/1.1 200 Document follows")
        self.assertEqual(lines[-2:], ["Transfer-Encoding: chunked", "Content-Type: text/plain"])
        self.assertEqual(rest, b"5\r\nhello\r\n0\r\n\r\n")

    def test_head_sends_only_the_header_section(self):
        data = self.get("/cgi-bin/probe.py?large&n=200000", method="HEAD")
        self.assertTrue(data.endswith(b"Transfer-Encoding: chunked\r\nContent-Type: application/octet-stream\r\n\r\n"),
                        data)

    def test_query_string_reaches_the_program_and_only_with_a_query(self):
        _, rest = split_response(self.get("/cgi-bin/probe.py?env&a=b&c"))
        env, _ = dechunk(rest)
        self.assertIn(b"\nQUERY_STRING=env&a=b&c\n", env)
        self.assertIn(b"REQUEST_METHOD=GET\n", env)
        self.assertNotIn(b"PATH=", env)
        _, rest = split_response(self.get("/cgi-bin/probe.py", extra="Accept-Language: env\r\n"))
        env, _ = dechunk(rest)
        self.assertIn(b"HTTP_ACCEPT_LANGUAGE=env", env)
        self.assertNotIn(b"QUERY_STRING", env)

    def test_query_never_reaches_a_shell(self):
        marker = self.server.path("owned")
        data = self.get("/cgi-bin/probe.py?env;touch%20" + marker + "%20`touch%20" + marker + "`")
        self.assertIn(b"200 Document follows", data)
        time.sleep(0.3)
        self.assertFalse(os.path.exists(marker))

    def test_program_that_cannot_start_ends_at_once(self):
        lines, rest = split_response(self.get("/cgi-bin/plain.sh"))
        self.assertEqual(lines[-1], "Transfer-Encoding: chunked")
        self.assertEqual(rest, b"0\r\n\r\n")
        self.assertIn("404", self.get("/cgi-bin/missing.py").decode().split("\r\n")[0])

    def test_curl_decodes_chunked_output(self):
        url = "http://127.0.0.1:%d/cgi-bin/probe.py?large&n=300000" % self.server.port
        r = subprocess.run(["curl", "-sS", "--max-time", "20", url], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = (bytes(range(256)) * 64) * 19
        self.assertEqual(r.stdout, expected[:300000])

    def test_parallel_runs_never_mix(self):
        results = {}

        def fetch(i):
            url = "http://127.0.0.1:%d/cgi-bin/probe.py?tag&t=T%02d&n=3000" % (self.server.port, i)
            r = subprocess.run(["curl", "-sS", "--max-time", "30", url], capture_output=True)
            results[i] = r.stdout

        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(40)
        for i in range(20):
            expected = b"".join(b"T%02d %d\n" % (i, n) for n in range(3000))
            self.assertEqual(results.get(i), expected, "run %d" % i)

    # --- POST ------------------------------------------------------------
    def test_post_answers_with_content_length(self):
        lines, rest = split_response(self.post("/cgi-bin/probe.py?html100", b"a=1"))
        self.assertEqual(lines[0], "HTTP/1.1 200 OK")
        self.assertEqual(lines[1], "Server: Bramblex/2.0")
        self.assertTrue(lines[2].startswith("Date: ") and lines[2].endswith(" GMT"))
        self.assertEqual(lines[3:], ["Connection: close", "Content-Length: 100", "Content-Type: text/html"])
        self.assertEqual(len(rest), 100)

    def test_post_body_of_20000_bytes_is_delivered_whole(self):
        body = bytes((i * 7) % 251 for i in range(20000))
        _, rest = split_response(self.post("/cgi-bin/probe.py?echo", body))
        self.assertEqual(rest, body)

    def test_post_to_a_document_or_a_missing_file(self):
        self.assertEqual(self.post("/page.html", b"x").split(b"\r\n")[0], b"HTTP/1.1 501 Not Implemented")
        self.assertEqual(self.post("/none.py", b"x").split(b"\r\n")[0], b"HTTP/1.1 404 Not Found")

    def test_post_without_empty_line_has_no_body(self):
        data = self.post("/cgi-bin/probe.py?noblank", b"x")
        self.assertTrue(data.endswith(b"Content-Length: 0\r\n\r\n"), data)

    def test_post_shorter_than_announced_ends_with_what_arrived(self):
        with self.server.connect(20) as c:
            c.sendall(b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: main\r\nContent-Length: 1000\r\n\r\n0123456789")
            c.shutdown(socket.SHUT_WR)
            _, lines, body, _ = read_response(c)
        # the program's header lines follow the server's
        self.assertEqual(lines[-2:], ["Content-Length: 10", "Content-Type: text/plain"])
        self.assertEqual(body, b"length=10\n")

    def test_keep_alive_stays_in_step_after_posts(self):
        big = b"y" * 100000
        with self.server.connect(20) as c:
            c.sendall(b"POST /cgi-bin/probe.py?noread HTTP/1.1\r\nHost: main\r\nContent-Length: %d\r\n\r\n" % len(big)
                      + big)
            status, lines, body, rest = read_response(c)
            self.assertEqual(body, b"ok\n")
            c.sendall(b"POST /cgi-bin/probe.py?chatty&n=300000 HTTP/1.1\r\nHost: main\r\nContent-Length: %d\r\n\r\n"
                      % len(big) + big)
            status, lines, body, rest = read_response(c, buffered=rest)
            self.assertTrue(body.endswith(b"\nlength=100000\n"))
            c.sendall(b"GET /cgi-bin/probe.py?hello HTTP/1.1\r\nHost: main\r\n\r\n")
            lines, data = read_response(c, head_request=True, buffered=rest)[1:4:2]
            while not data.endswith(b"0\r\n\r\n"):
                data += c.recv(65536)
            self.assertEqual(dechunk(data), (b"hello", b""))

    # --- time-outs -------------------------------------------------------
    def read_until_closed(self, c, limit):
        data = b""
        deadline = time.time() + limit
        c.settimeout(limit)
        while time.time() < deadline:
            chunk = c.recv(65536)
            if not chunk:
                return data, True
            data += chunk
        return data, False

    def test_never_ending_program_is_killed_after_timeout(self):
        before = self.server.screen_text().count("Timed out")
        start = time.time()
        with self.server.connect(20) as c:
            c.sendall(b"GET /cgi-bin/probe.py?forever HTTP/1.1\r\nHost: main\r\n\r\n")
            data, closed = self.read_until_closed(c, TIMEOUT + 6)
        self.assertTrue(closed)
        self.assertGreaterEqual(time.time() - start, TIMEOUT - 1)
        pid = int(re.search(rb"started (\d+)", data).group(1))
        self.assertTrue(wait_until(lambda: gone(pid)))
        self.server.wait_for("Timed out", count=before + 1)
        self.assertTrue(wait_until(lambda: not children(self.server.proc.pid)))

    def test_forked_child_holding_the_output_is_killed_with_its_group(self):
        with self.server.connect(20) as c:
            c.sendall(b"GET /cgi-bin/probe.py?fork HTTP/1.1\r\nHost: main\r\n\r\n")
            data, closed = self.read_until_closed(c, TIMEOUT + 6)
        self.assertTrue(closed)
        child = int(re.search(rb"child=(\d+)", data).group(1))
        self.assertTrue(wait_until(lambda: gone(child)))
        self.assertTrue(wait_until(lambda: not children(self.server.proc.pid)))


if __name__ == "__main__":
    unittest.main()
