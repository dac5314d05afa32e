"""RedirectToHTTPS on the real server: the 301's bytes, the access log line,
the challenge folder served as plain files, and the key ignored (and said
so) while the secure server is not enabled."""
import re
import socket
import time
import unittest

from tls_support import TestCA
from harness import ServerTestCase, free_port
from http_client import read_response

DATE = rb"Date: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT\r\n"
STAMP = rb"\[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "
TOKEN = b"tok3n.key-authorization"


def page(status, link):
    return ("<html><head><title>%s</title></head><body><p>%s: <a href=\"%s\">%s</a></p></body></html>\r\n"
            % (status, status, link, link)).encode()


class HTTPSRedirectTest(ServerTestCase):
    def start_site(self, enable=3):
        port = free_port()
        self.secure_port = free_port()
        s = self.make_server(port=port, config={
            "$SYS": {"ServerPort2": (port, self.secure_port), "Enable": ("byte", enable),
                     "Domains": ["plain", "main"], "Timeout": 10, "TransLevel": 2,
                     "EnableCommonLog": True, "CommonLogName": "access.log",
                     "TLSCertificate": "certs/site.pem", "TLSKey": "certs/site.key"},
            "main": {"HTMLRoot": "htdocs", "names": ["main.test", "main.test:*", "[::1]:*"],
                     "RedirectToHTTPS": True},
            "plain": {"HTMLRoot": "plain", "names": ["plain.test"]}})
        if enable & 2:
            ca = TestCA(s.path("ca"))
            ca.issue("site", ["main.test"], s.path("certs"))
        s.write_file("htdocs/a.html", "<p>secret</p>")
        s.write_file("htdocs/.well-known/acme-challenge/tok3n", TOKEN)
        s.write_file("plain/a.html", "<p>plain</p>")
        return s.start()

    def access_lines(self, s, count):
        return s.file_lines("access.log", count)

    def test_get_and_head_get_a_301_and_a_log_line(self):
        s = self.start_site()
        location = "https://main.test:%d/a.html?x=1&y=%%41" % self.secure_port
        body = page("301 Moved Permanently", location.replace("&", "&amp;"))
        got = s.raw(b"GET /a.html?x=1&y=%41 HTTP/1.1\r\nHost: main.test:8080\r\nConnection: close\r\n\r\n")
        head = (rb"HTTP/1\.1 301 Moved Permanently\r\n" + DATE + b"Location: " + re.escape(location.encode()) +
                rb"\r\nContent-Type: text/html\r\nContent-Length: " + str(len(body)).encode() + rb"\r\n\r\n")
        self.assertRegex(got, b"^" + head + re.escape(body) + b"$")
        got = s.raw(b"HEAD /a.html?x=1&y=%41 HTTP/1.1\r\nHost: main.test:8080\r\nConnection: close\r\n\r\n")
        self.assertRegex(got, b"^" + head + b"$")
        lines = self.access_lines(s, 2)
        self.assertEqual(len(lines), 2)
        self.assertRegex(lines[0], rb"^\[127\.0\.0\.1\] - - " + STAMP +
                         rb'"GET /a\.html\?x=1&y=%41 HTTP/1\.1" 301 ' + str(len(body)).encode() + b"$")
        self.assertRegex(lines[1], rb"^\[127\.0\.0\.1\] - - " + STAMP + rb'"HEAD /a\.html\?x=1&y=%41 HTTP/1\.1" 301 0$')
        s.wait_for("> HTTP/1.1 301 Moved Permanently", count=2)

    def test_ipv6_literal_kept_in_brackets(self):
        s = self.start_site()
        got = s.raw(b"GET /x HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n")
        self.assertIn(b"\r\nLocation: https://[::1]:%d/x\r\n" % self.secure_port, got)

    def test_post_gets_308_and_the_connection_goes_on(self):
        s = self.start_site()
        with s.connect() as c:
            c.sendall(b"POST /form HTTP/1.1\r\nHost: main.test\r\nContent-Length: 3\r\n\r\nabc"
                      b"GET /a.html HTTP/1.1\r\nHost: plain.test\r\n\r\n")
            status, lines, body, rest = read_response(c)
            self.assertEqual(status, "HTTP/1.1 308 Permanent Redirect")
            self.assertIn("Location: https://main.test:%d/form" % self.secure_port, lines)
            self.assertEqual(body, page("308 Permanent Redirect", "https://main.test:%d/form" % self.secure_port))
            status, _, body, _ = read_response(c, buffered=rest)
            self.assertEqual((status, body), ("HTTP/1.1 200 Document follows", b"<p>plain</p>"))

    def test_challenge_and_other_domains_served_as_today(self):
        s = self.start_site()
        got = s.raw(b"GET /.well-known/acme-challenge/tok3n HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
        self.assertTrue(got.startswith(b"HTTP/1.1 200 Document follows\r\n"), got)
        self.assertTrue(got.endswith(b"\r\n\r\n" + TOKEN), got)
        # ".." cannot climb out of the folder to reach the redirected rest.
        got = s.raw(b"GET /.well-known/acme-challenge/../../a.html HTTP/1.1\r\nHost: main.test\r\n"
                    b"Connection: close\r\n\r\n")
        self.assertTrue(got.startswith(b"HTTP/1.1 404 Not Found\r\n"), got)
        got = s.raw(b"GET /a.html HTTP/1.1\r\nHost: plain.test\r\nConnection: close\r\n\r\n")
        self.assertTrue(got.endswith(b"<p>plain</p>"), got)

    def test_hostile_hosts_are_never_put_in_a_location(self):
        s = self.start_site()
        # The pattern "main.test:*" chooses the domain; a host that makes no
        # address is answered as without the key.
        for host in (b"main.test:1 x", b"main.test:1\xff", b"main.test:<script>", b"main.test:1@evil",
                     b"main.test:1\rSet-Cookie: a=b"):
            got = s.raw(b"GET /a.html HTTP/1.1\r\nHost: " + host + b"\r\nConnection: close\r\n\r\n")
            self.assertNotIn(b"Location", got, host)
            self.assertNotIn(b"Set-Cookie", got, host)
        # A line break ends the value: what follows is a header of its own.
        got = s.raw(b"GET /a.html HTTP/1.1\r\nHost: main.test:1\nSet-Cookie: a=b\r\nConnection: close\r\n\r\n")
        self.assertIn(b"\r\nLocation: https://main.test:%d/a.html\r\n" % self.secure_port, got)
        self.assertNotIn(b"Set-Cookie", got)

    def test_pipelined_redirects_answered_in_order(self):
        s = self.start_site()
        count = 30
        with s.connect() as c:
            c.sendall(b"".join(b"GET /p%d HTTP/1.1\r\nHost: main.test\r\n\r\n" % i for i in range(count)))
            rest = b""
            for i in range(count):
                status, lines, _, rest = read_response(c, buffered=rest)
                self.assertEqual(status, "HTTP/1.1 301 Moved Permanently")
                self.assertIn("Location: https://main.test:%d/p%d" % (self.secure_port, i), lines)
        self.assertEqual(len(self.access_lines(s, count)), count)

    def test_ignored_and_said_so_without_the_secure_server(self):
        s = self.start_site(enable=1)
        s.wait_for("RedirectToHTTPS of main is ignored: the secure server (second port) is not enabled")
        got = s.raw(b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
        self.assertTrue(got.endswith(b"<p>secret</p>"), got)
        # Said again on a reload, once.
        s.ctl("reload")
        s.wait_for("RedirectToHTTPS of main is ignored", count=2)


if __name__ == "__main__":
    unittest.main()
