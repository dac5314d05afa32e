"""HTTP behaviour of the real server: keep-alive, methods, conditional
requests, error pages, virtual domains, the common log and header logging."""
import os
import re
import socket
import time
import unittest

from harness import ServerTestCase
from http_client import exchange, header, read_response


def site_config(extra_sys=None, domains=None):
    sys_items = {"Domains": ["main", "other"], "Timeout": 5, "TransLevel": 2}
    sys_items.update(extra_sys or {})
    config = {"$SYS": sys_items,
              "main": {"HTMLRoot": "HTMLRoot", "names": ["main.test", "127.0.0.1*"]},
              "other": {"HTMLRoot": "OtherRoot", "names": ["other.*"]}}
    config.update(domains or {})
    return config


class HTTPTest(ServerTestCase):
    def start_site(self, **kw):
        s = self.make_server(config=site_config(**kw))
        s.write_file("HTMLRoot/a.html", "<p>hello</p>")
        s.write_file("HTMLRoot/index.html", "index page")
        s.write_file("HTMLRoot/notes.txt", "plain")
        s.write_file("HTMLRoot/docs/index.htm", "docs index")
        s.write_file("HTMLRoot/big.bin", bytes(range(256)) * 2000)
        s.write_file("OtherRoot/a.html", "other site")
        s.start()
        return s

    def get(self, s, path, host="main.test", method="GET", extra=""):
        return exchange(s.port, "%s %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (method, path, host, extra),
                        head_request=(method == "HEAD"))

    def test_keep_alive_several_requests_on_one_connection(self):
        s = self.start_site()
        with s.connect() as c:
            rest = b""
            for path, body in (("/a.html", b"<p>hello</p>"), ("/notes.txt", b"plain"), ("/", b"index page")):
                c.sendall(("GET %s HTTP/1.1\r\nHost: main.test\r\n\r\n" % path).encode())
                status, lines, got, rest = read_response(c, buffered=rest)
                self.assertEqual(status, "HTTP/1.1 200 Document follows")
                self.assertEqual(header(lines, "Connection"), "keep-alive")
                self.assertEqual(got, body)

    def test_pipelined_requests_are_answered_in_order(self):
        s = self.start_site()
        with s.connect() as c:
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\nGET /notes.txt HTTP/1.1\r\nHost: main.test\r\n\r\n")
            _, _, first, rest = read_response(c)
            _, _, second, _ = read_response(c, buffered=rest)
            self.assertEqual((first, second), (b"<p>hello</p>", b"plain"))

    def test_header_lines_in_order(self):
        s = self.start_site()
        status, lines, body = self.get(s, "/a.html")
        names = [l.split(":")[0] for l in lines[1:]]
        self.assertEqual(names, ["Server", "Date", "Accept-Ranges", "Connection", "Content-Type",
                                 "Last-Modified", "Content-Length"])
        self.assertEqual(lines[1], "Server: Bramblex/2.0")
        self.assertRegex(lines[2], r"^Date: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$")
        self.assertEqual(header(lines, "Content-Type"), "text/html")
        self.assertEqual(header(lines, "Content-Length"), "12")

    def test_http10_connection_stays_open_when_asked(self):
        s = self.start_site()
        with s.connect() as c:
            c.sendall(b"GET /a.html HTTP/1.0\r\nHost: main.test\r\nConnection: keep-alive\r\n\r\n")
            _, lines, body, rest = read_response(c)
            self.assertEqual(body, b"<p>hello</p>")
            self.assertEqual(header(lines, "Connection"), "keep-alive")
            c.sendall(b"GET /notes.txt HTTP/1.0\r\nHost: main.test\r\n\r\n")
            _, lines, body, rest = read_response(c, buffered=rest)
            self.assertEqual(body, b"plain")
            # Not asked this time: the connection ends after the response.
            self.assertEqual(header(lines, "Connection"), "close")
            self.assertEqual(rest + c.recv(100), b"")

    def test_connection_close_is_honoured(self):
        s = self.start_site()
        data = s.raw("GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n", timeout=5)
        self.assertIn(b"\r\nConnection: close\r\n", data)
        self.assertTrue(data.endswith(b"<p>hello</p>"))

    def test_head_has_length_and_no_body(self):
        s = self.start_site()
        with s.connect() as c:
            c.sendall(b"HEAD /a.html HTTP/1.1\r\nHost: main.test\r\n\r\nGET /notes.txt HTTP/1.1\r\nHost: main.test\r\n\r\n")
            status, lines, _, rest = read_response(c, head_request=True)
            self.assertEqual(header(lines, "Content-Length"), "12")
            # The next bytes are the next response, not a body.
            status, _, body, _ = read_response(c, buffered=rest)
            self.assertEqual((status, body), ("HTTP/1.1 200 Document follows", b"plain"))

    def test_large_file_arrives_whole(self):
        s = self.start_site()
        status, lines, body = self.get(s, "/big.bin")
        self.assertEqual(body, bytes(range(256)) * 2000)
        self.assertEqual(header(lines, "Content-Type"), "application/octet-stream")

    def test_if_modified_since_gives_304(self):
        s = self.start_site()
        _, lines, _ = self.get(s, "/a.html")
        modified = header(lines, "Last-Modified")
        data = s.raw("GET /a.html HTTP/1.1\r\nHost: main.test\r\nIf-Modified-Since: %s\r\nConnection: close\r\n\r\n"
                     % modified, timeout=5)
        self.assertEqual(data, b"HTTP/1.1 304 Not Modified\r\n\r\n")
        status, _, body = self.get(s, "/a.html", extra="If-Modified-Since: Mon, 01 Jan 1990 00:00:00 GMT\r\n")
        self.assertEqual((status, body), ("HTTP/1.1 200 Document follows", b"<p>hello</p>"))

    def test_builtin_and_custom_404(self):
        s = self.start_site()
        status, lines, body = self.get(s, "/missing.html")
        self.assertEqual(status, "HTTP/1.1 404 Not Found")
        self.assertEqual([l.split(":")[0] for l in lines[1:]], ["Date", "Content-Type", "Content-Length"])
        self.assertEqual((header(lines, "Content-Type"), body), ("text/plain", b"404 Not Found\r\n"))
        s.write_file("HTMLRoot/404-custom.html", "<h1>lost</h1>")
        status, lines, body = self.get(s, "/missing.html")
        self.assertEqual((status, header(lines, "Content-Type"), body),
                         ("HTTP/1.1 404 Not Found", "text/html", b"<h1>lost</h1>"))

    def test_invalid_host(self):
        s = self.start_site()
        data = s.raw("GET / HTTP/1.1\r\nHost: nowhere.example\r\nConnection: close\r\n\r\n", timeout=5)
        self.assertTrue(data.startswith(b"HTTP/1.1 400 Invalid Host specification\r\nContent-Length: 0\r\n\r\n"))

    def test_unknown_and_lower_case_methods_get_501(self):
        s = self.start_site()
        with s.connect(timeout=5) as c:
            c.sendall(b"DELETE / HTTP/1.1\r\nHost: main.test\r\n\r\nget / HTTP/1.1\r\n\r\n")
            expected = b"HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n" * 2
            data = b""
            while len(data) < len(expected):  # both answers, or whatever came before the end
                chunk = c.recv(65536)
                if not chunk:
                    break
                data += chunk
        self.assertEqual(data, expected)

    def test_virtual_domains_by_host(self):
        s = self.start_site()
        self.assertEqual(self.get(s, "/a.html", host="other.example")[2], b"other site")
        self.assertEqual(self.get(s, "/a.html", host="main.test")[2], b"<p>hello</p>")
        self.assertEqual(self.get(s, "http://other.x/a.html", host="main.test")[2], b"other site")

    def test_default_documents_and_wildcard(self):
        s = self.start_site()
        self.assertEqual(self.get(s, "/")[2], b"index page")
        self.assertEqual(self.get(s, "/docs/")[2], b"docs index")
        self.assertEqual(self.get(s, "/no*.txt")[2], b"plain")
        status, lines, body = self.get(s, "/docs")
        self.assertEqual((status, header(lines, "Content-Length"), body), ("HTTP/1.1 200 Document follows", "0", b""))

    def test_common_log_lines(self):
        s = self.start_site(extra_sys={"EnableCommonLog": True, "CommonLogName": "access.log"})
        self.get(s, "/a.html")
        self.get(s, "/missing.html", method="HEAD")
        deadline = time.time() + 5
        lines = []
        while time.time() < deadline and len(lines) < 2:
            try:
                with open(s.path("access.log"), "rb") as f:
                    lines = f.read().split(b"\r\n")[:-1]
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        self.assertEqual(len(lines), 2)
        stamp = rb"\[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "
        self.assertRegex(lines[0], rb"^\[127\.0\.0\.1\] - - " + stamp + rb'"GET /a\.html HTTP/1\.1" 200 12$')
        self.assertRegex(lines[1], rb"^\[127\.0\.0\.1\] - - " + stamp + rb'"HEAD /missing\.html HTTP/1\.1" 404 0$')

    def read_log(self, s, name, count):
        return s.file_lines(name, count)

    def reload(self, s, extra_sys, count):
        s.write_config(site_config(extra_sys=extra_sys))
        s.ctl("reload")  # returns once the server has put the file in force
        s.wait_for("Reloading the INI data", count=count)

    def test_reload_keeps_log_name_and_can_disable_the_log(self):
        s = self.start_site(extra_sys={"EnableCommonLog": True, "CommonLogName": "access.log"})
        self.get(s, "/a.html")
        # Without "CommonLogName" the previous file stays in use.
        self.reload(s, {"EnableCommonLog": True}, 1)
        self.get(s, "/notes.txt")
        self.assertEqual(len(self.read_log(s, "access.log", 2)), 2)
        # Without "EnableCommonLog" the log stops.
        self.reload(s, {"CommonLogName": "access.log"}, 2)
        self.get(s, "/a.html")
        s.wait_for("Session terminated", count=3)  # the request is over: a line would be written by now
        self.assertEqual(len(self.read_log(s, "access.log", 3)), 2)

    def test_request_and_status_lines_logged(self):
        s = self.start_site()
        self.get(s, "/a.html")
        s.wait_for("< GET /a.html HTTP/1.1")
        s.wait_for("> HTTP/1.1 200 Document follows")
        s.wait_for("Session terminated")  # every line of the response is logged before the session ends
        self.assertFalse(any("> Server: Bramblex/2.0" in m for m in s.messages()))

    def test_header_logging_above_level_15(self):
        s = self.start_site(extra_sys={"TransLevel": 18})
        self.get(s, "/a.html", extra="X-Probe: 1\r\n")
        s.wait_for("< X-Probe: 1")
        s.wait_for("> Server: Bramblex/2.0")
        s.wait_for("> Content-Length: 12")


if __name__ == "__main__":
    unittest.main()
