"""Hostile and malformed requests against the real server: over-long
lines, bad escapes, path traversal in every encoding, absolute URLs, NUL
bytes and a client that stops reading in the middle of a file."""
import socket
import time
import unittest

from harness import ServerTestCase
from http_client import exchange, read_response

SECRET = b"top secret"


class BadInputTest(ServerTestCase):
    def start_site(self, timeout=5):
        s = self.make_server(config={
            "$SYS": {"Domains": ["main"], "Timeout": timeout, "TransLevel": 2},
            "main": {"HTMLRoot": "HTMLRoot", "names": ["main.test"]}})
        s.write_file("HTMLRoot/a.html", "<p>hello</p>")
        s.write_file("HTMLRoot/sub/b.html", "sub page")
        s.write_file("secret.html", SECRET)
        s.write_file("HTMLRootx/secret.html", SECRET)
        s.start()
        return s

    def responses(self, s, data, wait=0.5):
        """Sends data, collects what arrives within the wait (connection left open)."""
        with s.connect(timeout=5) as c:
            c.sendall(data)
            time.sleep(wait)
            c.setblocking(False)
            out = b""
            try:
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        break
                    out += chunk
            except BlockingIOError:
                pass
            return out

    def assert_still_serving(self, s):
        status, _, body = exchange(s.port, "GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n")
        self.assertEqual((status, body), ("HTTP/1.1 200 Document follows", b"<p>hello</p>"))

    def test_overlong_request_line(self):
        s = self.start_site()
        line = b"GET /" + b"a" * 5000 + b" HTTP/1.1\r\n"
        out = self.responses(s, line + b"Host: main.test\r\n\r\n")
        # The line is cut before its second space: one 400, and its header
        # lines are never taken for requests (the connection ends).
        self.assertEqual(out, b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        self.assert_still_serving(s)

    def test_overlong_header_line_is_refused_never_cut(self):
        s = self.start_site()
        status, _, body = exchange(s.port, "GET /a.html HTTP/1.1\r\nX-Long: %s\r\nHost: main.test\r\n\r\n" % ("v" * 20000))
        self.assertEqual((status, body), ("HTTP/1.1 431 Request Header Fields Too Large", b""))
        self.assert_still_serving(s)

    def test_many_header_lines_overflowing_the_environment(self):
        s = self.start_site()
        headers = "".join("Content-Type: %s\r\n" % ("t" * 400) for _ in range(40))
        status, _, body = exchange(s.port, "GET /a.html HTTP/1.1\r\nHost: main.test\r\n%s\r\n" % headers)
        self.assertEqual(body, b"<p>hello</p>")

    def test_malformed_request_lines(self):
        s = self.start_site()
        for line in (b"GARBAGE", b"GET", b"GET /a.html", b"\x01\x02 \xff", b"GET /a\x00.html HTTP/1.1"):
            with self.subTest(line=line):
                out = self.responses(s, line + b"\r\n", wait=0.3)
                self.assertEqual(out, b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        self.assert_still_serving(s)

    def test_line_starting_with_nul_counts_as_empty(self):
        # A NUL ends the text, so such a line is skipped like an empty one.
        s = self.start_site()
        out = self.responses(s, b"\x00junk\r\nGET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n")
        self.assertTrue(out.startswith(b"HTTP/1.1 200 Document follows\r\n"))
        self.assertTrue(out.endswith(b"<p>hello</p>"))

    def test_bad_percent_escapes_and_nul(self):
        s = self.start_site()
        for url in ("/a%zz.html", "/a%4", "/a.html%", "/a%00.html", "/%00", "/a%0"):
            with self.subTest(url=url):
                out = self.responses(s, ("GET %s HTTP/1.1\r\nHost: main.test\r\n\r\n" % url).encode(), wait=0.3)
                self.assertEqual(out, b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")

    def test_traversal_in_every_encoding(self):
        s = self.start_site()
        urls = ["/../secret.html", "/%2e%2e/secret.html", "/%2E%2E/secret.html", "/%2E./secret.html",
                "/.%2e/secret.html", "/..%2fsecret.html", "/..%2Fsecret.html", "/..\\secret.html",
                "/..%5csecret.html", "/sub/../../secret.html", "/sub/%2e%2e%2f%2e%2e%2fsecret.html",
                "/....//secret.html", "/%252e%252e/secret.html", "http://main.test/../secret.html",
                "HTTP://main.test/%2e%2e/secret.html", "x/secret.html", "x%2fsecret.html",
                "/../HTMLRootx/secret.html"]
        for url in urls:
            with self.subTest(url=url):
                status, _, body = exchange(s.port, "GET %s HTTP/1.1\r\nHost: main.test\r\n\r\n" % url)
                self.assertNotIn(SECRET, body)
                self.assertIn(status.split(" ")[1], ("400", "404"))

    def test_sibling_root_is_not_reachable(self):
        # "x" appended to the root "HTMLRoot" must not name the sibling "HTMLRootx".
        s = self.start_site()
        with s.connect(timeout=5) as c:
            c.sendall(b"GET x/secret.html HTTP/1.1\r\nHost: main.test\r\n\r\n")
            status, _, body, _ = read_response(c)
        self.assertNotIn(SECRET, body)
        self.assertEqual(status, "HTTP/1.1 404 Not Found")

    def test_absolute_url_forms(self):
        s = self.start_site()
        cases = [("http://main.test/a.html", "nowhere", b"<p>hello</p>"),
                 ("HTTP://main.test/a.html", "", b"<p>hello</p>"),
                 ("http://%20main.test/a.html", "", b"<p>hello</p>")]
        for url, host, body in cases:
            with self.subTest(url=url):
                self.assertEqual(exchange(s.port, "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (url, host))[2], body)
        out = self.responses(s, b"GET http://unknown.example/a.html HTTP/1.1\r\nHost: main.test\r\n\r\n")
        self.assertEqual(out, b"HTTP/1.1 400 Invalid Host specification\r\nContent-Length: 0\r\n\r\n")

    def test_client_that_stops_reading_mid_file(self):
        s = self.start_site(timeout=2)
        s.write_file("HTMLRoot/huge.bin", b"z" * (64 * 1024 * 1024))
        c = s.connect(timeout=10)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.sendall(b"GET /huge.bin HTTP/1.1\r\nHost: main.test\r\n\r\n")
        c.recv(1000)  # a little, then nothing more
        start = time.time()
        s.wait_for("Timed out", timeout=15)
        self.assertLess(time.time() - start, 12)
        self.assert_still_serving(s)
        c.close()


if __name__ == "__main__":
    unittest.main()
